#pragma once
// vermanto-esegui: the backup of a workspace without windows or operator, for
// cron and systemd timers. It loads and checks the script as the main window
// does and runs the same rows (backup/backup_rows.h); only what the operator
// would have seen differs: lines on the output instead of boxes, and Cancel
// for every question.
#include <ostream>
#include <string>
#include <vector>

#include "app/runner_help.h"
#include "system/test_seam.h"

// Runs with the program's arguments (without its name), writing the run's
// lines to `out` and errors to `err`; returns the exit code (RunnerExit).
// Leaves the process in the workspace's directory or wherever the rows took
// it. Shows no box: the engine's questions are answered Cancel.
int RunUnattended(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The runner's test seams (system/test_seam.h).
namespace app::seams {
// Runs after the rows and before --verifica reads the archives back.
inline constinit platform::TestSeam<void()> BeforeVerification;
// Hears each progress event of the run ("zip" from the zip component, "copia"
// from a copy, "riga" after each row carried out), so that a test can send a
// signal at a chosen moment.
inline constinit platform::TestSeam<void(const std::string& event)> RunnerProgress;
}  // namespace app::seams
