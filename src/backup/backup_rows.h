#pragma once
// The backup run's rows, without any window: the one implementation of the
// rows, archives, copies, date folders and failure collection, driven by the
// main window and by the windowless runner. What differs between the two
// (the progress window, boxes for the operator, lines on a terminal) comes in
// through the seams.
#include <functional>
#include <string>
#include <vector>

#include "backup/run_report.h"
#include "script/script_line.h"

namespace engine {
class TZipFile;
}

// What one row carried out: archive, copy and date-folder rows, and any row
// that failed. `Written` is the Windows-form path of the archive or copy of an
// archive this row wrote or kept (empty otherwise).
struct BackupRowResult {
    int Row = 0;
    const ScriptRow* Line = nullptr;
    std::vector<BackupFailure> Failures;  // this row's, as collected in the outcome
    std::vector<BackupFailure> Notes;     // this row's, as collected in the outcome
    std::string Written;
    // The run was asked to stop (Stop) while this row was at work or before
    // it began: what the row did not finish was undone, and no row follows.
    bool Stopped = false;
};

struct BackupRowsSeams {
    // Before each archive is written: the progress shown goes back to zero.
    std::function<void()> ResetProgress;
    // On while a file is copied, off afterwards.
    std::function<void(bool on)> CopyLine;
    // A copy's progress: its destination and the percentage of bytes copied.
    std::function<void(const std::string& destination, int percent)> CopyProgress;
    // A notice for the operator ("File non trovato") on a row that otherwise
    // does nothing. True when somebody was shown it; false makes it the row's
    // failure instead.
    std::function<bool(const std::string& text)> Notice;
    // The question (a confirmation answered Cancel for want of an operator)
    // asked during the current row, taken so that it is not reported twice;
    // empty when none. A failing row's reason then says an operator is needed.
    std::function<std::string()> UnansweredQuestion;
    // After each row carried out, and for the row where the run stopped.
    std::function<void(const BackupRowResult&)> RowDone;
    // Asked before each row and as each copy progresses: true stops the run.
    // A copy at work is abandoned and its temporary file removed; a zip is
    // stopped by its caller through the component's own cancel flag.
    std::function<bool()> Stop;
};

// The note of a copy row whose medium had room for one copy only: the new
// copy was written over the earlier one, synced and read back.
inline constexpr const char* kReplacedInPlace =
    "copia precedente sostituita sul posto (spazio per una copia sola), nuova copia riletta";

// The zip component's settings for a backup run, as designed.
void ConfigureBackupZip(engine::TZipFile& zip);

// Runs the rows once with `zip` (whose earlier settings carry over, as the
// main window's component does between presses). `lastDateFolder` is the
// folder of the latest "CREA CARTELLA DATA IN" row, kept between runs.
BackupOutcome RunBackupRows(const SequenceRows& rows, engine::TZipFile& zip, std::string& lastDateFolder,
                            const BackupRowsSeams& seams);

// The reason of a row that failed where a question had no operator to answer it.
std::string OperatorNeededReason(const std::string& question, const std::string& reason);
