#pragma once
// What the two chooser windows share in their design: caption, outer size
// 640 x 380, bold black text 12 pixels high, centred on the screen; and a grid
// whose column 0 holds the selection mark, with rows 17 pixels high.
#include <QDialog>
#include <QString>
#include <vector>

#include "platform/string_grid.h"

void SetUpChooserWindow(QDialog& window, const QString& caption);

// The grid of a chooser window as designed: its place, the width of each
// column, the headers of columns 1 onwards, and the name it is read by.
struct ChooserGridDesign {
    int top = 0;
    int height = 0;
    std::vector<int> colWidths;
    std::vector<const char*> headers;
    QString accessibleName;
};

// The grid alone, without its events.
platform::TStringGrid* MakeChooserGridControl(QDialog& window, const ChooserGridDesign& design);

// Builds the grid in `window`; the double click, key and drawing events go
// to the window's own handlers, as its design assigns them.
template <class Form>
platform::TStringGrid* MakeChooserGrid(Form* window, const ChooserGridDesign& design) {
    platform::TStringGrid* grid = MakeChooserGridControl(*window, design);
    grid->OnDblClick = [window] { window->StringGrid1DblClick(); };
    grid->OnKeyUp = [window](int key, Qt::KeyboardModifiers m) { window->StringGrid1KeyUp(key, m); };
    grid->OnDrawCell = [window](QPainter& c, int col, int row, const QRect& r) {
        window->StringGrid1DrawCell(c, col, row, r);
    };
    return grid;
}
