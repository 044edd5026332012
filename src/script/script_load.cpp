#include "script/script_load.h"

#include <cstdint>

#include "platform/errors.h"
#include "platform/paths.h"
#include "script/script_file.h"
#include "script/validation_rules.h"

std::string ScriptPathIn(const std::string& winDirectory) {
    return winDirectory + (!winDirectory.empty() && winDirectory.back() == '\\' ? "VERMANTO.TXT"
                                                                                : "\\VERMANTO.TXT");
}

LoadedScript LoadScript(const std::string& winPath, const std::string& hostPath) {
    LoadedScript loaded;
    std::string data;
    const ScriptReadStatus read = hostPath.empty() ? ReadScriptFile(winPath, SIZE_MAX, data)
                                                   : ReadScriptHostFile(hostPath, SIZE_MAX, data);
    if (read == ScriptReadStatus::ReadError) {
        const size_t end = data.rfind('\r');
        data.resize(end == std::string::npos ? 0 : end + 1);
    } else if (read != ScriptReadStatus::Ok) {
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
    if (read == ScriptReadStatus::ReadError && loaded.status == ScriptLoadStatus::Ok)
        loaded.status = ScriptLoadStatus::ReadError;
    return loaded;
}

SequenceRows FreshGridRows(const std::vector<ScriptRow>& rows) {
    SequenceRows grid(std::max<size_t>(2, rows.size() + 1));
    for (size_t i = 0; i < rows.size(); ++i) grid[i + 1] = {rows[i].code, rows[i].key, rows[i].value};
    return grid;
}

bool SequenceRowsValid(const SequenceRows& grid, const std::function<void(const std::string&)>& enterDrive) {
    std::vector<ScriptRow> rows;
    rows.reserve(grid.empty() ? 0 : grid.size() - 1);
    for (size_t r = 1; r < grid.size(); ++r) rows.push_back({grid[r].code, grid[r].key, grid[r].value});

    ValidationTests tests;
    tests.DirectoryExists = [](const std::string& p) { return platform::DirectoryExists(p); };
    tests.FileExists = [](const std::string& p) { return platform::FileExists(p); };
    // The probe leaves the process in the directory it entered; a drive that
    // cannot be entered only fails the test.
    tests.ProbeDrive = [&enterDrive](const std::string& p) {
        try {
            enterDrive(p);
            return true;
        } catch (const platform::EInOutError&) {
            return false;
        }
    };
    return ScriptRowsValid(rows, tests);
}
