/*
 * Turns the script's bytes into rows, lays them out as the sequence grid holds them and checks
 * such a grid against the file system. LoadScript reads the file whole, then parses line by line
 * up to the first malformed one. FreshGridRows places rows through LoadedRowPlace, as the main
 * window's loader does, and SequenceRowsRuleBroken hands the data rows to FirstRuleBroken.
 */
#include "script/script_load.h"

#include <cstdint>
#include <span>

#include "script/script_file.h"
#include "script/validation_rules.h"
#include "system/paths.h"

std::string ScriptPathIn(const std::string& winDirectory) {
    return winDirectory + (!winDirectory.empty() && winDirectory.back() == '\\' ? "VERMANTO.TXT" : "\\VERMANTO.TXT");
}

LoadedScript LoadScript(const std::string& winPath, const std::string& hostPath) {
    LoadedScript loaded;
    std::string data;
    const ScriptReadStatus read =
        hostPath.empty() ? ReadScriptFile(winPath, SIZE_MAX, data) : ReadScriptHostFile(hostPath, SIZE_MAX, data);
    if (read == ScriptReadStatus::ReadError) {
        // Data cut off as "A=1\rB=2" keeps only "A=1\r", since the reader would take the half line
        // for a whole one. With no CR nothing is kept.
        const size_t end = data.rfind('\r');
        data.resize(end == std::string::npos ? 0 : end + 1);
    } else if (read != ScriptReadStatus::Ok) {
        // The status still has its initial value, Missing.
        return loaded;
    }
    loaded.status = ScriptLoadStatus::Ok;
    ScriptLineReader reader(data);
    while (const auto line = reader.Next()) {
        loaded.lastLine.assign(line->data(), line->size());
        auto row = ParseScriptLine(*line);
        if (!row) {
            loaded.status = ScriptLoadStatus::Malformed;
            break;
        }
        loaded.rows.push_back(std::move(*row));
    }
    // A malformed line met before the cut outranks the read error.
    if (read == ScriptReadStatus::ReadError && loaded.status == ScriptLoadStatus::Ok)
        loaded.status = ScriptLoadStatus::ReadError;
    return loaded;
}

int LoadedRowPlace(int rowCount, bool& firstRowFilled) {
    // After the first row went to 1 the count is still 2, so only the flag sends the second row to
    // 2 instead of over the first.
    if (rowCount == 2 && !firstRowFilled) {
        firstRowFilled = true;
        return 1;
    }
    return rowCount;
}

SequenceRows FreshGridRows(std::vector<ScriptRow> rows) {
    SequenceRows grid(2);
    bool firstRowFilled = false;
    for (ScriptRow& row : rows) {
        const size_t r = static_cast<size_t>(LoadedRowPlace(static_cast<int>(grid.size()), firstRowFilled));
        if (r == grid.size()) grid.emplace_back();
        grid[r] = std::move(row);
    }
    return grid;
}

bool SequenceRowsValid(const SequenceRows& rows, const platform::EntersDrive& probe) {
    return !SequenceRowsRuleBroken(rows, probe);
}

std::optional<ValidationFailure> SequenceRowsRuleBroken(const SequenceRows& grid, const platform::EntersDrive& probe) {
    // Element 0 is the heading row, which the check never reads.
    const std::span<const ScriptRow> rows = grid.empty() ? std::span<const ScriptRow>() : std::span(grid).subspan(1);

    ValidationTests tests;
    tests.DirectoryExists = [](const std::string& p) { return platform::DirectoryExists(p); };
    tests.FileExists = [](const std::string& p) { return platform::FileExists(p); };
    tests.ProbeDrive = probe;
    // Row 1 of the span is grid row 1: the numbers need no shift.
    return FirstRuleBroken(rows, tests);
}
