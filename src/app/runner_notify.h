#pragma once
// Telling the user's desktop that a run nobody watched went wrong: a
// notification through the freedesktop notification service on the session
// bus. Without a session bus nothing is shown, and the caller says so.
#include <string>

struct RunnerNotice {
    std::string title;
    std::string body;
};

// What the desktop is told about a run that ended with `code` (1, 2 or 3, or
// 64 for a run that could not start): a title by the kind of ending, then the
// workspace and the run's first failure line.
RunnerNotice NoticeForRun(int code, bool stopped, const std::string& workspace, const std::string& firstFailure);

// Sends it; empty when the service took it, otherwise why not (no session
// bus, no notification service, its error), in Italian.
std::string SendDesktopNotice(const RunnerNotice& notice);
