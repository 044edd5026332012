#pragma once
// The windowless runner's usage text and exit codes, shared by its --help and
// its tests (the manual page is written from the same text).
#include <string>

// Exit codes of vermanto-esegui.
enum RunnerExit : int {
    kRunnerCompleted = 0,  // every row carried out, nothing failed
    kRunnerFailures = 1,   // completed, with failures
    kRunnerRefused = 2,    // script missing, malformed or not valid, or the run interrupted
    kRunnerBusy = 3,       // another operation holds the workspace
    kRunnerUsage = 64,     // wrong options or arguments
};

std::string RunnerHelp();
