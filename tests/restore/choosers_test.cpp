/*
 * Drives the two chooser windows of the restore, one that picks a single archive and one that
 * ticks members to extract, with simulated keys, mouse events and direct calls of their button
 * handlers. Both keep their marks in column 0 of a grid whose row 0 is the heading, and the tests
 * read them back through MarkedRows. The outcome is read from Risposta, which stays 2 until a
 * confirmation is accepted and sets it to 1. Messages are collected by a BoxRecorder, and the
 * overwrite test adds temporary drives because confirming looks for files already present.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QTest>

#include "restore/TListFileForm.h"
#include "restore/TListaZipForm.h"
#include "restore/selection_mark.h"
#include "support/temp_drives.h"
#include "support/widgets/box_recorder.h"
#include "system/paths.h"

namespace {

using platform::TStringGrid;

// Fills data rows the way the restore does: row 1 first, then new last rows.
void Fill(TStringGrid& grid, const std::vector<std::vector<std::string>>& rows) {
    // A new grid already has RowCount 2, the heading and one blank row, so the first row is
    // written in place and each later one raises the count: three rows end at RowCount 4. With no
    // rows the blank one remains, as it does for an archive without members.
    for (size_t i = 0; i < rows.size(); ++i) {
        const int r = static_cast<int>(i) + 1;
        if (r > 1) grid.SetRowCount(r + 1);
        for (size_t c = 0; c < rows[i].size(); ++c) grid.SetCell(static_cast<int>(c) + 1, r, rows[i][c]);
    }
}

// Starts at 1 to pass over the heading. The rows come out in ascending order, so a test can
// compare them with a literal list.
std::vector<int> MarkedRows(const TStringGrid& grid) {
    std::vector<int> out;
    for (int r = 1; r < grid.RowCount(); ++r)
        if (IsMarked(grid, r)) out.push_back(r);
    return out;
}

// Grid cells count the heading row and the mark column as 0, while the model holds neither. Cell
// column 2, row 3 is therefore model row 2, column 1.
QPoint CellCentre(TStringGrid& grid, int col, int row) {
    return grid.visualRect(grid.model()->index(row - 1, col - 1)).center();
}

// The single click has to come first: a Qt item view takes a double click on an index that was not
// pressed before as a mere press, and no double click would be reported.
void DoubleClickCell(TStringGrid& grid, int col, int row) {
    QWidget* vp = grid.viewport();
    const QPoint p = CellCentre(grid, col, row);
    QTest::mouseClick(vp, Qt::LeftButton, {}, p);
    QTest::mouseDClick(vp, Qt::LeftButton, {}, p);
}

// The heading is a widget of its own, so the events go to its viewport. The point lies 20 pixels
// from the left, at half height.
void DoubleClickHeading(TStringGrid& grid) {
    QWidget* vp = grid.horizontalHeader()->viewport();
    const QPoint p(20, grid.horizontalHeader()->height() / 2);
    QTest::mouseClick(vp, Qt::LeftButton, {}, p);
    QTest::mouseDClick(vp, Qt::LeftButton, {}, p);
}

// Samples near the right edge at half height, away from text that starts at the left. A rectangle
// at left 10 and 50 wide is read at x = 57. The rectangle must be in the coordinates of w, since w
// is what is grabbed.
QColor PixelIn(QWidget& w, const QRect& rect) {
    return w.grab().toImage().pixelColor(rect.left() + rect.width() - 3, rect.top() + rect.height() / 2);
}

TEST(ArchiveChooser, DesignAndHeadings) {
    TListaZipForm form(nullptr);
    EXPECT_EQ(form.windowTitle(), "Lista dei File .Zip trovati");
    TStringGrid& g = *form.StringGrid1;
    EXPECT_EQ(g.ColCount(), 5);
    EXPECT_EQ(g.RowCount(), 2);
    EXPECT_EQ(g.ColWidth(2), 309);
    EXPECT_EQ(g.Cell(1, 0), "Nome file");
    EXPECT_EQ(g.Cell(4, 0), "Data");
    // Without focus by Tab or click the button leaves the keyboard to the grid, where F3 is
    // handled.
    EXPECT_EQ(form.ButtonElabora->focusPolicy(), Qt::NoFocus);
}

TEST(ArchiveChooser, MarkingKeepsExactlyOneMarkAndNeverTheHeading) {
    BoxRecorder boxes;
    TListaZipForm form(nullptr);
    TStringGrid& g = *form.StringGrid1;
    Fill(g, {{"A.ZIP", "C:\\B\\"}, {"A.ZIP", "D:\\C1\\"}, {"A.ZIP", "D:\\C2\\"}});
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    // F3 marks on release, whatever modifiers are held.
    g.SetCurrentCell(1, 2);
    QTest::keyPress(&g, Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_TRUE(MarkedRows(g).empty()) << "marked on press";
    QTest::keyRelease(&g, Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(MarkedRows(g), std::vector<int>{2});
    // Each release has to move the mark from the other row, so a modifier that blocked F3 would
    // show. The loop ends with row 2 marked, which the next check relies on.
    for (auto mod : {Qt::ControlModifier, Qt::AltModifier}) {
        g.SetCurrentCell(1, 1);
        QTest::keyRelease(&g, Qt::Key_F3, mod);
        EXPECT_EQ(MarkedRows(g), std::vector<int>{1});
        g.SetCurrentCell(1, 2);
        QTest::keyRelease(&g, Qt::Key_F3, mod);
        EXPECT_EQ(MarkedRows(g), std::vector<int>{2});
    }
    // Other keys do nothing.
    g.SetCurrentCell(1, 3);
    // Row 3 is current and row 2 marked, so a key wrongly taken for F3 would move the mark.
    QTest::keyRelease(&g, Qt::Key_F2);
    QTest::keyRelease(&g, Qt::Key_Shift);
    EXPECT_EQ(MarkedRows(g), std::vector<int>{2});

    // A double click on a cell moves the mark there.
    DoubleClickCell(g, 2, 3);
    EXPECT_EQ(MarkedRows(g), std::vector<int>{3});
    // On the heading it marks the current data row, never the heading row.
    g.SetCurrentCell(1, 1);
    DoubleClickHeading(g);
    EXPECT_EQ(MarkedRows(g), std::vector<int>{1});
    EXPECT_EQ(g.Cell(0, 0), "");
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST(ArchiveChooser, KeyboardAloneMarksAndConfirms) {
    BoxRecorder boxes;
    TListaZipForm form(nullptr);
    TStringGrid& g = *form.StringGrid1;
    Fill(g, {{"A.ZIP", "C:\\B\\"}, {"A.ZIP", "D:\\C1\\"}});
    form.show();
    form.activateWindow();
    // Focus and shortcuts need an active window, not just a visible one.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    // The grid has the focus as soon as the window opens, so the operator needs no mouse click
    // first.
    ASSERT_EQ(QApplication::focusWidget(), &g);
    g.SetCurrentCell(1, 1);
    QTest::keyClick(&g, Qt::Key_Down);
    QTest::keyClick(&g, Qt::Key_F3);
    EXPECT_EQ(MarkedRows(g), std::vector<int>{2});
    // Sent to the window and not to the grid, so that it passes through Qt's shortcut handling as
    // a real key would.
    QTest::keyClick(form.windowHandle(), Qt::Key_E, Qt::AltModifier);  // "Estrai dal file selezionato"
    // A mnemonic starts an animated click, whose clicked signal comes after a short timer;
    // checking Risposta at once would be too early.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.Risposta == 1; }, 2000));
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST(ArchiveChooser, ConfirmNeedsExactlyOneMark) {
    BoxRecorder boxes;
    TListaZipForm form(nullptr);
    TStringGrid& g = *form.StringGrid1;
    Fill(g, {{"A.ZIP"}, {"A.ZIP"}, {"A.ZIP"}});
    form.show();
    // 7 is a value the window does not set itself in these tests, so finding 2 afterwards proves
    // that FormActivate wrote it.
    form.Risposta = 7;
    form.FormActivate();
    EXPECT_EQ(form.Risposta, 2);

    form.ButtonElaboraClick();
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{"Selezionare un file per proseguire"});
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.Risposta, 2);

    // Marks set behind the window's back: one message per mark after the first.
    for (int r = 1; r <= 3; ++r) g.SetCell(0, r, "S");
    boxes.boxes.clear();
    form.ButtonElaboraClick();
    EXPECT_EQ(boxes.Texts(),
              (std::vector<QString>{"Selezionare solamente un file!", "Selezionare solamente un file!"}));
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(MarkedRows(g), (std::vector<int>{1, 2, 3}));

    // A mark other than exactly "S" is no mark.
    g.SetCell(0, 1, "s");
    g.SetCell(0, 2, "");
    boxes.boxes.clear();
    form.ButtonElaboraClick();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(form.Risposta, 1);
    EXPECT_FALSE(form.isVisible());
}

TEST(ArchiveChooser, EmptyRowCanBeChosenAndClosingLeavesTwo) {
    BoxRecorder boxes;
    {
        TListaZipForm form(nullptr);
        form.show();
        // Nothing was filled in and no cell was selected: F3 acts on the blank row 1, which is
        // current from the start.
        QTest::keyRelease(form.StringGrid1, Qt::Key_F3);
        form.ButtonElaboraClick();
        EXPECT_EQ(form.Risposta, 1);
    }
    {
        TListaZipForm form(nullptr);
        Fill(*form.StringGrid1, {{"A.ZIP"}});
        form.show();
        QTest::keyRelease(form.StringGrid1, Qt::Key_F3);
        form.close();  // the title-bar close box
        // Marking a row is no answer by itself; only an accepted confirmation changes Risposta
        // from 2.
        EXPECT_EQ(form.Risposta, 2);
        EXPECT_EQ(MarkedRows(*form.StringGrid1), std::vector<int>{1});
    }
}

TEST(ArchiveChooser, MarkedRowIsPaintedInTheDesktopColourEvenWhenCurrent) {
    TListaZipForm form(nullptr);
    TStringGrid& g = *form.StringGrid1;
    Fill(g, {{"A.ZIP", "C:\\B\\", "10", "01/01/2026"}, {"A.ZIP", "D:\\C\\", "10", "01/01/2026"}});
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    g.SetCurrentCell(2, 1);
    QTest::keyRelease(&g, Qt::Key_F3);
    QApplication::processEvents();
    // Column 2 holds the current cell and column 4 does not, so both the current cell and the rest
    // of the row must show the colour over any highlight. Row 2 is the unmarked counterpart.
    EXPECT_EQ(PixelIn(g, g.CellRect(2, 1)), DesktopColour());
    EXPECT_EQ(PixelIn(g, g.CellRect(4, 1)), DesktopColour());
    EXPECT_NE(PixelIn(g, g.CellRect(2, 2)), DesktopColour());
}

TEST(ContentChooser, DesignAndActivationMarksEveryRow) {
    TListFileForm form(nullptr, "C:\\DATI\\");
    EXPECT_EQ(form.windowTitle(), "Lista dei File contenuti nell'archivio compresso.");
    TStringGrid& g = *form.StringGrid1;
    EXPECT_EQ(g.ColCount(), 4);
    EXPECT_EQ(g.ColWidth(1), 392);
    EXPECT_EQ(g.Cell(1, 0), "nome file:");
    EXPECT_EQ(g.Cell(3, 0), "data file:");
    EXPECT_EQ(form.CartellaDestinazione, "C:\\DATI\\");
    // The middle row has no name, yet activation marks it too.
    Fill(g, {{"A.TXT", "1", "01/01/26 "}, {""}, {"B.TXT", "2", "01/01/26 "}});
    // A leftover value in the mark column must be replaced by a proper mark on activation.
    g.SetCell(0, 3, "x");
    form.show();
    EXPECT_EQ(form.Risposta, 2);
    EXPECT_EQ(MarkedRows(g), (std::vector<int>{1, 2, 3}));
}

TEST(ContentChooser, TogglingAndSelectAll) {
    BoxRecorder boxes;
    TListFileForm form(nullptr, "C:\\DATI\\");
    TStringGrid& g = *form.StringGrid1;
    Fill(g, {{"A.TXT"}, {""}, {"B.TXT"}});
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    g.SetCurrentCell(1, 3);
    QTest::keyPress(&g, Qt::Key_F3, Qt::ControlModifier);
    EXPECT_EQ(MarkedRows(g), (std::vector<int>{1, 2, 3})) << "toggled on press";
    QTest::keyRelease(&g, Qt::Key_F3, Qt::ControlModifier);
    EXPECT_EQ(MarkedRows(g), (std::vector<int>{1, 2}));
    // The second release toggles the same row back on, again regardless of the modifiers held.
    QTest::keyRelease(&g, Qt::Key_F3, Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_EQ(MarkedRows(g), (std::vector<int>{1, 2, 3}));
    DoubleClickCell(g, 1, 1);
    EXPECT_EQ(MarkedRows(g), (std::vector<int>{2, 3}));
    // A row without a name cannot be toggled, by key or by mouse.
    DoubleClickCell(g, 1, 2);
    g.SetCurrentCell(1, 2);
    QTest::keyRelease(&g, Qt::Key_F3);
    EXPECT_EQ(MarkedRows(g), (std::vector<int>{2, 3}));

    // The bulk buttons differ from F3 and the double click: they also change the nameless row 2,
    // as the full list after selecting everything shows.
    form.ButtonDeselezionaTuttoClick();
    EXPECT_TRUE(MarkedRows(g).empty());
    EXPECT_EQ(g.Row(), 2) << "the current cell survives a bulk change";
    form.ButtonAvviaDecompressioneClick();
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{"Selezionare almeno file per proseguire"});
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.Risposta, 2);
    form.ButtonSelezionaTuttoClick();
    EXPECT_EQ(MarkedRows(g), (std::vector<int>{1, 2, 3}));
}

// Typing a letter leaves the current row where it is in both grids, so a
// following F3 acts on the row the operator chose.
TEST(Choosers, TypingALetterDoesNotMoveTheCurrentRow) {
    BoxRecorder boxes;
    TListaZipForm archives(nullptr);
    TListFileForm members(nullptr, "C:\\DATI\\");
    Fill(*archives.StringGrid1, {{"A.ZIP", "C:\\"}, {"B.ZIP", "D:\\"}, {"BB.ZIP", "E:\\"}});
    Fill(*members.StringGrid1, {{"A.TXT"}, {"B.TXT"}, {"BB.TXT"}});
    for (QDialog* form : {static_cast<QDialog*>(&archives), static_cast<QDialog*>(&members)}) {
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    }
    // Only one window can be active at a time, so activation is called by hand to make sure that
    // the members are all marked before the loop.
    members.FormActivate();
    for (TStringGrid* g : {archives.StringGrid1, members.StringGrid1}) {
        g->setFocus();
        g->SetCurrentCell(1, 1);
        // The default keyboard search of a Qt item view would jump to the row starting with "BB".
        QTest::keyClicks(g, "bb");
        EXPECT_EQ(g->Row(), 1);
        QTest::keyRelease(g, Qt::Key_F3);
    }
    // The same F3 on row 1 sets the only mark in the archive grid, but clears one of three in the
    // member grid.
    EXPECT_EQ(MarkedRows(*archives.StringGrid1), std::vector<int>{1});
    EXPECT_EQ(MarkedRows(*members.StringGrid1), (std::vector<int>{2, 3}));
}

TEST(ContentChooser, RefusesToOverwriteAnExistingFile) {
    const QString overwrite = QString::fromUtf8(
        "Attenzione: non è possibile effettuare il recupero dati con sovrascrittura di file presenti!");
    // The names on disk are chosen to test the comparison: another case, a directory in place of a
    // file, a literal "?" and a name that a wildcard would match.
    TempDrives drives("C");
    drives.WriteFile("C:\\DATI\\A.TXT", "a");
    drives.WriteFile("C:\\DATI\\SUB\\b.txt", "b");  // a case variant of a member
    drives.MakeDir("C:\\DATI\\DIR.TXT");            // a directory named like a member
    drives.WriteFile("C:\\DATI\\d?", "d");
    drives.WriteFile("C:\\DATI\\ab.txt", "ab");
    BoxRecorder boxes;

    // The rows are the member names, unmarked lists the grid rows to untick before confirming, and
    // refused tells whether the overwrite message must appear.
    struct Case {
        const char* what;
        std::vector<std::vector<std::string>> rows;
        std::vector<int> unmarked;
        bool refused;
    };
    const Case cases[] = {
        {"two existing members: one message", {{"A.TXT"}, {"NEW.TXT"}, {"sub/B.TXT"}}, {}, true},
        {"existing members unticked", {{"A.TXT"}, {"NEW.TXT"}, {"sub/B.TXT"}}, {1, 3}, false},
        {"a directory is not a file", {{"DIR.TXT"}, {"DIR.TXT/X"}}, {}, false},
        {"an archive without members", {}, {}, false},
        // Names are literal: "?" and "*" are no wildcards.
        {"an existing member named d?", {{"NEW.TXT"}, {"d?"}}, {}, true},
        {"a?.txt and *.txt are not ab.txt", {{"a?.txt"}, {"*.txt"}, {"D*"}}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.boxes.clear();
        TListFileForm form(nullptr, "C:\\DATI\\");
        Fill(*form.StringGrid1, c.rows);
        form.show();
        // Must follow show(), since activation marks every row and would undo an earlier untick.
        for (int r : c.unmarked) form.StringGrid1->SetCell(0, r, "");
        form.ButtonAvviaDecompressioneClick();
        if (c.refused) {
            // The message appears once even where two ticked members exist. "sub/B.TXT" finds
            // SUB\b.txt, so neither the slash nor the case hides a file.
            EXPECT_EQ(boxes.Texts(), std::vector<QString>{overwrite});
            EXPECT_TRUE(form.isVisible());
            EXPECT_EQ(form.Risposta, 2);
        } else {
            EXPECT_TRUE(boxes.boxes.empty());
            EXPECT_EQ(form.Risposta, 1);
            EXPECT_FALSE(form.isVisible());
        }
    }
}

}  // namespace
