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

// The reason without the row's value where it begins with it ("C:\B\A.ZIP:
// file inesistente"), since the line names the value just before. Anywhere
// else the value is part of what the reason says ("Errore di I/O su D:\A:
// ...", "origine C:\DATI\X.TXT: ...") and the reason stays whole.
std::string WithoutValue(const std::string& reason, const std::string& value) {
    if (!value.empty() && reason.starts_with(value + ": ")) return reason.substr(value.size() + 2);
    return reason;
}

platform::SummaryBox ListWithHeading(std::string_view heading, const std::vector<BackupFailure>& failures) {
    std::vector<std::string> shown, whole;
    for (const BackupFailure& f : failures) {
        shown.push_back(FailureLine(f, false));
        whole.push_back(FailureLine(f, true));
    }
    return platform::FailureSummary(heading, shown, whole);
}

}  // namespace

std::string FailureLine(const BackupFailure& f, bool whole) {
    std::string reason;
    for (char c : WithoutValue(f.Reason, f.Value)) {
        if (c == '\n')
            reason += "; ";
        else if (c != '\r')
            reason += c;
    }
    auto path = [whole](const std::string& p) { return whole ? p : platform::ShortenedPath(p); };
    std::string line = "riga " + std::to_string(f.Row) + ", " + f.Key + " = " + path(f.Value);
    if (!f.Item.empty()) line += ", " + path(f.Item);
    return line + ": " + (whole ? reason : Shortened(reason, kMaxReasonLength));
}

platform::SummaryBox CompletionMessage(const std::vector<BackupFailure>& failures) {
    if (failures.empty()) return {"Compressione dati Completata", {}};
    return ListWithHeading("Compressione dati completata con errori:", failures);
}

platform::SummaryBox InterruptionFailuresMessage(const std::vector<BackupFailure>& failures) {
    if (failures.empty()) return {};
    return ListWithHeading("Compressione dati interrotta, errori precedenti:", failures);
}
