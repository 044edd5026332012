#include "backup/run_report.h"

namespace {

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
    if (reason.size() > kMaxReasonLength) {
        size_t cut = kMaxReasonLength;
        // Never inside a UTF-8 sequence, which would spoil the whole message's decoding.
        while (cut > 0 && (static_cast<unsigned char>(reason[cut]) & 0xC0) == 0x80) --cut;
        reason.resize(cut);
        reason += " ...";
    }
    return "riga " + std::to_string(f.Row) + ", " + f.Key + " = " + f.Value + ": " + reason;
}

std::string CompletionMessage(const std::vector<BackupFailure>& failures) {
    if (failures.empty()) return "Compressione dati Completata";
    return ListWithHeading("Compressione dati completata con errori:", failures);
}

std::string InterruptionFailuresMessage(const std::vector<BackupFailure>& failures) {
    if (failures.empty()) return {};
    return ListWithHeading("Compressione dati interrotta, errori precedenti:", failures);
}
