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

// The reason without the row's value, which the line names already: a
// component's text usually starts with or mentions the archive it wrote.
std::string WithoutValue(std::string reason, const std::string& value) {
    if (value.empty()) return reason;
    if (reason.rfind(value + ": ", 0) == 0) return reason.substr(value.size() + 2);
    for (size_t at = reason.find(" " + value); at != std::string::npos; at = reason.find(" " + value, at)) {
        const size_t end = at + 1 + value.size();
        if (end == reason.size() || reason[end] == ':' || reason[end] == ' ' || reason[end] == '\n') {
            reason.erase(at, 1 + value.size());
        } else {
            at = end;
        }
    }
    return reason;
}

platform::SummaryBox ListWithHeading(std::string_view heading, const std::vector<BackupFailure>& failures,
                                     const std::vector<BackupFailure>& notes = {}) {
    std::vector<std::string> shown, whole;
    for (const auto* list : {&failures, &notes})
        for (const BackupFailure& f : *list) {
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

platform::SummaryBox CompletionMessage(const std::vector<BackupFailure>& failures,
                                       const std::vector<BackupFailure>& notes) {
    if (failures.empty() && notes.empty()) return {"Compressione dati Completata", {}};
    return ListWithHeading(
        failures.empty() ? "Compressione dati Completata" : "Compressione dati completata con errori:", failures,
        notes);
}

platform::SummaryBox InterruptionFailuresMessage(const std::vector<BackupFailure>& failures) {
    if (failures.empty()) return {};
    return ListWithHeading("Compressione dati interrotta, errori precedenti:", failures);
}
