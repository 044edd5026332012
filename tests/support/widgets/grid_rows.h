#pragma once
// What the main window's grid (or the editor's) shows of a script.
#include <string>
#include <vector>

#include "platform/string_grid.h"

// Rows 1 .. RowCount-1 as "code|key|value".
inline std::vector<std::string> ScriptRows(const platform::TStringGrid& g) {
    std::vector<std::string> rows;
    for (int r = 1; r < g.RowCount(); ++r) rows.push_back(g.Cell(0, r) + "|" + g.Cell(1, r) + "|" + g.Cell(2, r));
    return rows;
}
