#pragma once
// The rules that decide whether a loaded script may run, apart from the grid
// and the file system: the caller supplies the rows and the three tests.
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "script/script_line.h"
#include "system/drive_probe.h"

struct ValidationTests {
    // True when the text names an existing directory.
    std::function<bool(const std::string&)> DirectoryExists;
    // True when the first entry matching the text (wildcards allowed) is a file.
    std::function<bool(const std::string&)> FileExists;
    // Enters the text's drive and directory; false when they cannot be entered.
    platform::EntersDrive ProbeDrive;
};

// The directory test: one trailing backslash is dropped; an empty rest fails.
bool DirectoryTest(const std::string& value, const ValidationTests& tests);
// The drive test: probes the first three characters; an empty value passes.
bool DriveTest(const std::string& value, const ValidationTests& tests);

// The first rule a script breaks: the row (1 for the first of `rows`, 0 for
// the script as a whole) and the rule, in the operator's words.
struct ValidationFailure {
    int row = 0;
    std::string rule;
};

// Examines the rows in order and stops at the first failure (no test runs on
// the rows after it). Valid when no row failed and either an archive row came
// after a source row or a "CREA CARTELLA DATA IN" row was seen; the "seen"
// state spans the whole script, not one backup group. A value holding a NUL
// byte fails its row.
std::optional<ValidationFailure> FirstRuleBroken(std::span<const ScriptRow> rows, const ValidationTests& tests);
// True when FirstRuleBroken finds nothing.
bool ScriptRowsValid(std::span<const ScriptRow> rows, const ValidationTests& tests);
