#include "backup/run_report.h"

namespace {

// Cut to `limit` bytes plus " ...", never inside a UTF-8 sequence, which
// would spoil the decoding of the whole message.
std::string Shortened(std::string text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    return text + " ...";
}

std::string ListWithHeading(std::string_view heading, const std::vector<BackupFailure>& failures) {
    std::string text(heading);
    const size_t shown = std::min(failures.size(), kMaxFailureLines);
    for (size_t i = 0; i < shown; ++i) text += "\n" + FailureLine(failures[i]);
    const size_t rest = failures.size() - shown;
    if (rest == 1) text += "\n... e un altro errore";
    if (rest > 1) text += "\n... e altri " + std::to_string(rest) + " errori";
    return text;
}

}  // namespace

std::string FailureLine(const BackupFailure& f) {
    // One line per failure: a component may name several files, one a line.
    std::string reason;
    for (char c : f.Reason) {
        if (c == '\n')
            reason += "; ";
        else if (c != '\r')
            reason += c;
    }
    return "riga " + std::to_string(f.Row) + ", " + Shortened(f.Key, kMaxValueLength) + " = " +
           Shortened(f.Value, kMaxValueLength) + ": " + Shortened(reason, kMaxReasonLength);
}

std::string CompletionMessage(const std::vector<BackupFailure>& failures) {
    if (failures.empty()) return "Compressione dati Completata";
    return ListWithHeading("Compressione dati completata con errori:", failures);
}

std::string InterruptionFailuresMessage(const std::vector<BackupFailure>& failures) {
    if (failures.empty()) return {};
    return ListWithHeading("Compressione dati interrotta, errori precedenti:", failures);
}
