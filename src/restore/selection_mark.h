#pragma once
// The selection mark both chooser windows keep in column 0 of their grids:
// exactly "S" marks a row; the marked rows are painted in the colour that
// stands in for the desktop background.
#include <QColor>
#include <QPainter>
#include <QRect>

#include "platform/string_grid.h"

inline constexpr const char* kSelectionMark = "S";

bool IsMarked(const platform::TStringGrid& grid, int row);

// Linux has no desktop background colour: a light blue on which black text reads well.
QColor DesktopColour();

// Paints a data cell of a marked row in the desktop colour with black text;
// leaves every other cell as the grid drew it.
void DrawMarkedCell(const platform::TStringGrid& grid, QPainter& canvas, int col, int row, const QRect& rect);

// Marks (or clears) column 0 of every data row as one change of the grid, so
// that 100,000 rows take no longer than a few; the current cell stays where it was.
void SetAllMarks(platform::TStringGrid& grid, bool marked);
