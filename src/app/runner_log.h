#pragma once
// The runner's own record of its runs, one small file per workspace under the
// user's state directory, so that a run nobody watched can be read later
// (vermanto-esegui --ultimo): each run's start, its closing summary (or what
// refused or stopped it) and its exit code, the last kKeptRuns runs only.
#include <optional>
#include <string>
#include <vector>

inline constexpr size_t kKeptRuns = 10;

// $XDG_STATE_HOME/vermanto, or ~/.local/state/vermanto.
std::string RunLogDirectory();

// The workspace's file in that directory: its absolute path escaped as
// systemd-escape --path does, so that the name matches the unit's instance.
std::string RunLogPath(const std::string& workspace);

struct LoggedRun {
    std::string started;  // "05/03/2024 19:30:00"
    std::vector<std::string> lines;
    int code = 0;
};

// One run as it stands in the file.
std::string RunLogEntry(const LoggedRun& run);
// The runs a file's text holds, oldest first; text that is not a run is passed over.
std::vector<LoggedRun> ParseRunLog(const std::string& text);

// Adds the run to the workspace's file, keeping the last kKeptRuns runs; the
// file is replaced whole, never left half written. Empty, or why it failed.
std::string AppendRunLog(const std::string& workspace, const LoggedRun& run);

// The latest run recorded for the workspace; empty with *error set when
// there is none or the file cannot be read.
std::optional<LoggedRun> LastLoggedRun(const std::string& workspace, std::string* error);
