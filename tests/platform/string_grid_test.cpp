#include "platform/string_grid.h"

#include <gtest/gtest.h>

#include <QApplication>

using platform::TStringGrid;

TEST(StringGrid, RowSemantics) {
    TStringGrid grid(nullptr, 3);
    EXPECT_EQ(grid.RowCount(), 2);
    EXPECT_EQ(grid.Cell(1, 1), "");
    grid.SetCell(2, 1, "uno");
    grid.SetRowCount(4);
    grid.SetCell(2, 3, "tre");
    EXPECT_EQ(grid.Cell(2, 3), "tre");
    EXPECT_EQ(grid.Cell(2, 2), "");  // raised rows are empty
    EXPECT_EQ(grid.Cell(2, 4), "");  // at RowCount
    EXPECT_EQ(grid.Cell(3, 1), "");  // beyond ColCount
    grid.SetCell(2, 9, "ignored");   // beyond RowCount: nothing stored
    grid.SetRowCount(2);             // lowering discards the rows beyond
    grid.SetRowCount(4);
    EXPECT_EQ(grid.Cell(2, 3), "");
    EXPECT_EQ(grid.Cell(2, 1), "uno");
    EXPECT_EQ(grid.editTriggers(), QAbstractItemView::NoEditTriggers);
}

TEST(StringGrid, ViewFollowsBurstsOfAppendsAndRemovals) {
    TStringGrid grid(nullptr, 3);
    grid.resize(300, 200);
    grid.show();
    for (int r = 1; r <= 1000; ++r) {
        if (r > 1) grid.SetRowCount(r + 1);
        grid.SetCell(1, r, "riga " + std::to_string(r));
    }
    // Lowering in the middle of a burst, before the view heard of it.
    grid.SetRowCount(501);
    QApplication::processEvents();
    EXPECT_EQ(grid.model()->rowCount(), 500);
    EXPECT_EQ(grid.model()->data(grid.model()->index(499, 0)).toString(), QStringLiteral("riga 500"));
    grid.SetRowCount(2);
    EXPECT_EQ(grid.model()->rowCount(), 1);
    grid.SetCurrentCell(2, 1);
    EXPECT_EQ(grid.Row(), 1);
    EXPECT_EQ(grid.Col(), 2);
}
