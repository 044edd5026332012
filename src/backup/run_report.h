#pragma once
// What a backup run tells the operator at its end, without any widget: the
// failures it collected and the closing message built from them.
#include <string>
#include <string_view>
#include <vector>

// One row of the script that did not do its job.
struct BackupFailure {
    int Row = 0;          // grid row
    std::string Key;      // the instruction as the grid holds it
    std::string Value;
    std::string Reason;   // the component's or the system's words
};

struct BackupOutcome {
    std::vector<BackupFailure> Failures;
    // The text of the error that ended the run before its last row; empty
    // when every row was visited.
    std::string Interruption;
};

// "riga 3, COMPRIMI IN = C:\B\A.ZIP: <reason>", on one line: the reason's
// line breaks become "; ", and a key or value longer than kMaxValueLength or
// a reason longer than kMaxReasonLength is cut.
inline constexpr size_t kMaxValueLength = 200;
inline constexpr size_t kMaxReasonLength = 300;
std::string FailureLine(const BackupFailure& failure);

// The closing information box of a run that visited every row:
// "Compressione dati Completata" when nothing failed, otherwise the heading
// and one line per failure, the first kMaxFailureLines of them, then how many
// more there were.
inline constexpr size_t kMaxFailureLines = 20;
std::string CompletionMessage(const std::vector<BackupFailure>& failures);

// The heading and lines of the failures met before an I/O error ended the
// run (empty when there were none); shown after the error box.
std::string InterruptionFailuresMessage(const std::vector<BackupFailure>& failures);
