#pragma once
// vermanto-esegui: the backup of a workspace without windows or operator, for
// cron and systemd timers. It loads and checks the script as the main window
// does and runs the same rows (backup/backup_rows.h); only what the operator
// would have seen differs: lines on the output instead of boxes, and Cancel
// for every question.
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "app/runner_help.h"

// Runs with the program's arguments (without its name), writing the run's
// lines to `out` and errors to `err`; returns the exit code (RunnerExit).
// Leaves the process in the workspace's directory or wherever the rows took
// it. Shows no box: the engine's questions are answered Cancel.
int RunUnattended(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Seam for tests: runs after the rows and before --verifica reads the archives
// back (an empty function removes it).
void SetBeforeVerificationForTests(std::function<void()> hook);

// Seam for tests: hears each progress event of the run ("zip" from the zip
// component, "copia" from a copy, "riga" after each row carried out), so that
// a test can send a signal at a chosen moment (an empty function removes it).
void SetRunnerProgressForTests(std::function<void(const std::string& event)> hook);
