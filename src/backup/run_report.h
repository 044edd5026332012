#pragma once
// What a backup run tells the operator at its end, without any widget: the
// failures it collected and the closing message built from them.
#include <string>
#include <string_view>
#include <vector>

#include "system/failure_summary.h"

// One thing a row of the script did not do.
struct BackupFailure {
    int Row = 0;      // grid row
    std::string Key;  // the instruction as the grid holds it
    std::string Value;
    std::string Reason;  // the component's or the system's words
    std::string Item;    // the file it concerns, when not the row's value (a file left out of an archive)
};

struct BackupOutcome {
    std::vector<BackupFailure> Failures;
    // Rows carried out in a way the operator should know of (a copy written
    // over the earlier one for want of room), with the same parts as a
    // failure; not failures.
    std::vector<BackupFailure> Notes;
    // The text of the error that ended the run before its last row; empty
    // when every row was visited.
    std::string Interruption;
};

// "riga 3, COMPRIMI IN = C:\B\A.ZIP, C:\DATI\X.DBF: accesso negato", on one
// line: a reason that begins with the row's value ("C:\B\A.ZIP: ...") loses
// that beginning, any other reason stays whole; its line breaks become "; ".
// With `whole` false (the box's own lines) long paths lose middle components
// and a reason longer than kMaxReasonLength is cut; with `whole` (the box's
// details) nothing is.
inline constexpr size_t kMaxReasonLength = 300;
std::string FailureLine(const BackupFailure& failure, bool whole = false);

// The closing information box of a run that visited every row:
// "Compressione dati Completata" when nothing failed, otherwise the heading
// and one line per failure (at most platform::kMaxSummaryLines, then how many
// more there were), with every line whole in the details. Several failures of
// one row (the files an archive left out) name the row once, on a line of its
// own, and follow it with one indented line each: "    ITEM: cause". The
// notes follow, a line each, under either heading.
platform::SummaryBox CompletionMessage(const std::vector<BackupFailure>& failures,
                                       const std::vector<BackupFailure>& notes = {});

// The same for the failures met before an I/O error ended the run (an empty
// text when there were none); shown after the error box.
platform::SummaryBox InterruptionFailuresMessage(const std::vector<BackupFailure>& failures);
