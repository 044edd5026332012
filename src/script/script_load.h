#pragma once
// Loading and checking a workspace's script without any window, for the main
// window's grid and for the windowless runner alike.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "script/script_line.h"
#include "script/validation_rules.h"
#include "system/drive_probe.h"

// The script's path in a directory given in Windows form, as the main window
// forms it: C:\ -> C:\VERMANTO.TXT, C:\UFFICIO -> C:\UFFICIO\VERMANTO.TXT.
std::string ScriptPathIn(const std::string& winDirectory);

// ReadError: a read failed part-way; the rows of the lines read whole before
// it are kept, a line cut by the error is no row.
enum class ScriptLoadStatus { Ok, Missing, Malformed, ReadError };

struct LoadedScript {
    ScriptLoadStatus status = ScriptLoadStatus::Missing;
    // The rows before the end of the file, before the malformed line, or
    // before the read error.
    std::vector<ScriptRow> rows;
    // The last line read: the malformed one when status is Malformed.
    std::string lastLine;
};

// Reads the script at `hostPath` when one is given (where it was found, whether
// or not a drive holds its directory), otherwise at the Windows-form `winPath`.
LoadedScript LoadScript(const std::string& winPath, const std::string& hostPath = {});

// Where the loader stores a row in a grid of `rowCount` rows: row 1 while the
// grid holds only that data row and no row of this load went there yet
// (`firstRowFilled`, which this sets), otherwise a new last row: `rowCount`.
int LoadedRowPlace(int rowCount, bool& firstRowFilled);

// The grid's rows once a newly created main window has loaded `rows`: the
// heading row, then the rows, and one empty row when there are none.
SequenceRows FreshGridRows(std::vector<ScriptRow> rows);

// The check that decides whether the rows may run, against the file system,
// with the drive probe of whoever runs them.
bool SequenceRowsValid(const SequenceRows& rows, const platform::EntersDrive& probe);
// The same check, saying which rule failed; its row is the grid's row.
std::optional<ValidationFailure> SequenceRowsRuleBroken(const SequenceRows& rows, const platform::EntersDrive& probe);
