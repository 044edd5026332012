#include "restore/selection_mark.h"

#include <QScrollBar>

bool IsMarked(const platform::TStringGrid& grid, int row) { return grid.Cell(0, row) == kSelectionMark; }

QColor DesktopColour() { return QColor(0xA6, 0xCA, 0xF0); }

void DrawMarkedCell(const platform::TStringGrid& grid, QPainter& canvas, int col, int row, const QRect& rect) {
    if (col == 0 || !IsMarked(grid, row)) return;
    canvas.fillRect(rect, DesktopColour());
    canvas.setPen(Qt::black);
    platform::TStringGrid::DrawCellText(canvas, rect, grid.Cell(col, row));
}

void SetAllMarks(platform::TStringGrid& grid, bool marked) {
    const int col = grid.Col();
    const int row = grid.Row();
    const bool hadCurrent = grid.currentIndex().isValid();
    const int vScroll = grid.verticalScrollBar()->value();
    const int hScroll = grid.horizontalScrollBar()->value();
    grid.BeginUpdate();
    for (int r = 1; r < grid.RowCount(); ++r) grid.SetCell(0, r, marked ? kSelectionMark : "");
    grid.EndUpdate();
    // The grid tells the view of a bulk change as a new model, which forgets
    // the current cell and the scroll position: put both back.
    if (hadCurrent) grid.SetCurrentCell(col, row);
    grid.verticalScrollBar()->setValue(vScroll);
    grid.horizontalScrollBar()->setValue(hScroll);
}
