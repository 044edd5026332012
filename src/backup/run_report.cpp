#include "backup/run_report.h"

namespace {

// Cut to `limit` bytes plus " ...", never inside a UTF-8 sequence, which
// would spoil the decoding of the whole message.
std::string Shortened(std::string text, size_t limit) {
    if (text.size() <= limit) return text;
    // text[cut] is the first byte dropped. With a two-byte letter at 299 and 300 and a limit of
    // 300, cut steps back to 299 and the letter goes entirely.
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

// Before each item of a row named once.
constexpr const char* kRowItemIndent = "    ";

// "riga 3, COMPRIMI IN = C:\B\A.ZIP"
std::string RowText(const BackupFailure& f, bool whole) {
    return "riga " + std::to_string(f.Row) + ", " + f.Key + " = " +
           (whole ? f.Value : platform::ShortenedPath(f.Value));
}

// What a line says after its row: the item, when there is one, and the cause.
std::string ItemAndCause(const BackupFailure& f, bool whole) {
    std::string reason;
    for (char c : WithoutValue(f.Reason, f.Value)) {
        if (c == '\n')
            reason += "; ";
        else if (c != '\r')
            reason += c;
    }
    std::string out;
    if (!f.Item.empty()) out = (whole ? f.Item : platform::ShortenedPath(f.Item)) + ": ";
    return out + (whole ? reason : Shortened(reason, kMaxReasonLength));
}

// The box's lines name a row once when several failures follow from it (the
// files one archive left out): the row, then each item with its cause on a
// line of its own. The details keep one whole line per failure, to be read
// (or searched) one by one. The notes follow, a line each.
platform::SummaryBox ListWithHeading(std::string_view heading, const std::vector<BackupFailure>& failures,
                                     const std::vector<BackupFailure>& notes = {}) {
    std::vector<std::string> shown, whole;
    for (size_t i = 0; i < failures.size(); ++i) {
        const BackupFailure& f = failures[i];
        const bool afterItsRow = i > 0 && failures[i - 1].Row == f.Row;
        const bool beforeItsRow = i + 1 < failures.size() && failures[i + 1].Row == f.Row;
        if (!afterItsRow && !beforeItsRow)
            shown.push_back(FailureLine(f, false));
        else
            shown.push_back((afterItsRow ? "" : RowText(f, false) + ":\n") + kRowItemIndent + ItemAndCause(f, false));
        whole.push_back(FailureLine(f, true));
    }
    for (const BackupFailure& n : notes) {
        shown.push_back(FailureLine(n, false));
        whole.push_back(FailureLine(n, true));
    }
    return platform::FailureSummary(heading, shown, whole);
}

}  // namespace

std::string FailureLine(const BackupFailure& f, bool whole) {
    std::string line = RowText(f, whole);
    return line + (f.Item.empty() ? ": " : ", ") + ItemAndCause(f, whole);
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
