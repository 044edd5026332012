/*
 * Keeps a text record of past runs for each workspace, in one log file whose name is derived from
 * the workspace path. Appending reads the whole log, parses it into runs, adds the new one, and
 * replaces the file with the newest runs; looking up the last run uses the same path, reader and
 * parser. Formatting and parsing share the heading and exit-line prefixes, so the two must change
 * together. Errors come back as text.
 */
#include "app/runner_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "system/error_causes.h"
#include "system/fd.h"
#include "system/io.h"
#include "system/temp_file.h"

namespace {

constexpr const char* kRunHeading = "=== esecuzione del ";
constexpr const char* kExitLine = "codice di uscita: ";

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Creates every missing level of an absolute host path; 0 or the error.
int MakeDirectories(const std::string& path) {
    // Starts after the leading slash, so /a/b creates /a and then /a/b: at the last round find
    // gives npos and substr yields the whole path. A level that already exists is no error.
    for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
        if (at == std::string::npos) return 0;
    }
}

}  // namespace

std::string RunLogDirectory() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // A relative or empty XDG_STATE_HOME is passed over in favour of HOME.
    if (state && *state == '/') return std::string(state) + "/vermanto";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "") + "/.local/state/vermanto";
}

std::string RunLogPath(const std::string& workspace) {
    std::string trimmed = workspace;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    size_t from = 0;
    while (from < trimmed.size() && trimmed[from] == '/') ++from;
    // Outer slashes are dropped, so /srv/data and /srv/data/ share one log; the root alone becomes
    // empty and is named "-" below.
    trimmed = trimmed.substr(from);
    std::string name;
    for (size_t i = 0; i < trimmed.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(trimmed[i]);
        // A hyphen is not plain, because it stands for a slash: /srv/my-data gives
        // srv-my\x2ddata.log, distinct from the name for /srv/my/data. A leading dot is escaped
        // too.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
                           c == '_' || (c == '.' && i > 0);
        if (c == '/') {
            name += '-';
        } else if (plain) {
            name += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            name += escaped;
        }
    }
    return RunLogDirectory() + "/" + (name.empty() ? "-" : name) + ".log";
}

std::string RunLogEntry(const LoggedRun& run) {
    std::string text = kRunHeading + run.started + "\n";
    for (const std::string& line : run.lines) text += line + "\n";
    return text + kExitLine + std::to_string(run.code) + "\n";
}

std::vector<LoggedRun> ParseRunLog(const std::string& text) {
    std::vector<LoggedRun> runs;
    std::optional<LoggedRun> open;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // A run counts only once its exit line is read: a new heading discards an unfinished one,
        // and lines outside a run are skipped.
        if (StartsWith(line, kRunHeading)) {
            open = LoggedRun{line.substr(std::string(kRunHeading).size()), {}, 0};
        } else if (open && StartsWith(line, kExitLine)) {
            open->code = std::atoi(line.c_str() + std::string(kExitLine).size());
            runs.push_back(std::move(*open));
            open.reset();
        } else if (open) {
            open->lines.push_back(line);
        }
    }
    return runs;
}

namespace {

// The whole file; empty when there is none. False with errno on a read error.
bool ReadWhole(const std::string& path, std::string& text) {
    text.clear();
    platform::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // A missing file is success with empty text, so a first run can start its log.
    if (!fd.ok()) return errno == ENOENT;
    const int e = platform::ReadUntilEnd(fd.get(), text);
    if (e != 0) errno = e;
    return e == 0;
}

}  // namespace

std::string AppendRunLog(const std::string& workspace, const LoggedRun& run) {
    const std::string path = RunLogPath(workspace);
    auto failed = [&](int e) { return "registro delle esecuzioni " + path + ": " + platform::ErrorCause(e); };
    if (const int e = MakeDirectories(RunLogDirectory())) return failed(e);
    std::string earlier;
    if (!ReadWhole(path, earlier)) return failed(errno);
    std::vector<LoggedRun> runs = ParseRunLog(earlier);
    runs.push_back(run);
    std::string text;
    // The comparison keeps the unsigned subtraction from wrapping when there are fewer runs than
    // the limit; one run over it starts at 1, dropping the oldest.
    for (size_t i = runs.size() > kKeptRuns ? runs.size() - kKeptRuns : 0; i < runs.size(); ++i)
        text += RunLogEntry(runs[i]);

    platform::RemoveTempLeftovers(path);
    std::string tmp;
    platform::Fd out(platform::CreateTempBeside(path, tmp));
    if (!out.ok()) return failed(errno);
    // Each step runs only if those before it succeeded, so the rename replaces the earlier log
    // only with a fully written, synced file, and err keeps the first failure.
    int err = platform::WriteFull(out.get(), text.data(), text.size());
    if (err == 0 && ::fdatasync(out.get()) != 0) err = errno;
    if (err == 0 && !out.Close()) err = errno;
    if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        return failed(err);
    }
    return {};
}

// Writes to error only when it returns nothing, so error must not be null.
std::optional<LoggedRun> LastLoggedRun(const std::string& workspace, std::string* error) {
    const std::string path = RunLogPath(workspace);
    std::string text;
    if (!ReadWhole(path, text)) {
        *error = path + ": " + platform::ErrorCause(errno);
        return std::nullopt;
    }
    std::vector<LoggedRun> runs = ParseRunLog(text);
    if (runs.empty()) {
        *error = "nessuna esecuzione registrata per la cartella di lavoro " + workspace + " (" + path + ")";
        return std::nullopt;
    }
    return std::move(runs.back());
}
