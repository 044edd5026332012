/*
 * Builds the main window on temporary drives and checks what the user would meet: the script it
 * finds, the boxes it raises, the colours, shortcuts and layout. The form reads the script and the
 * current directory while it is constructed, so a test prepares both before declaring the form.
 * Message boxes go to a recorder, and seams replaced for one scope simulate a failing engine.
 * Tests that measure pixels, sizes or key presses also show the form and let Qt process its events
 * first.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QImage>
#include <QTest>

#include "app/TBaseMainForm.h"
#include "app/application.h"
#include "app/main_layout.h"
#include "engine/engine_check.h"
#include "support/temp_drives.h"
#include "support/widgets/box_recorder.h"
#include "system/errors.h"

namespace {

// Searches Qt's list of top-level widgets, so it also works where no pointer to the form is at
// hand: inside a box handler while the form is still being constructed, or after RunApplication
// has returned.
bool MainWindowVisible() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<TBaseMainForm*>(w) && w->isVisible()) return true;
    return false;
}

}  // namespace

TEST(StartUp, MissingScriptIsReportedBeforeTheWindowOpens) {
    TempDrives drives;
    drives.MakeDir("C:\\ARCHIVI");
    platform::SetCurrentDir("C:\\ARCHIVI");
    BoxRecorder boxes;
    // Starts as true so that the final check fails if the handler never runs.
    bool visibleDuringBox = true;
    const auto box = platform::seams::ShowBox.Replace([&](const platform::BoxCall& call) {
        // The handler appends to the recorder's own list, so the checks below still find the box
        // there.
        boxes.boxes.push_back(call);
        visibleDuringBox = MainWindowVisible();
        return true;
    });
    TBaseMainForm form;
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("File di configurazione vermanto.txt non trovato!"));
    EXPECT_FALSE(visibleDuringBox);
    EXPECT_EQ(form.NomeFileScript, "C:\\ARCHIVI\\VERMANTO.TXT");
    EXPECT_EQ(form.DirectoryCorrente, "C:\\ARCHIVI");
    form.show();
    // Without a script the grid still has two rows, and the window opens and stays usable rather
    // than ending the program.
    EXPECT_EQ(form.StringGrid1->RowCount(), 2);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Gestione salvataggi archivi"));
    for (QPushButton* b : {static_cast<QPushButton*>(form.ButtonEdita1), static_cast<QPushButton*>(form.ButtonChiudi),
                           static_cast<QPushButton*>(form.ButtonEffettuaSalvataggio),
                           static_cast<QPushButton*>(form.ButtonAvviaRecuperoDati)}) {
        EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
        EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
    }
    EXPECT_FALSE(form.DirectoryListBox1->isVisible());
}

TEST(StartUp, ScriptPathFollowsTheCurrentDirectory) {
    TempDrives drives;
    drives.WriteFile("C:\\VERMANTO.TXT", "OPZIONE = RADICE\r\n");
    drives.WriteFile("C:\\SUB\\VERMANTO.TXT", "OPZIONE = SOTTO\r\n");
    BoxRecorder boxes;
    {
        TBaseMainForm form;
        EXPECT_EQ(form.NomeFileScript, "C:\\VERMANTO.TXT");
        // Cell takes column first, then row: column 2 of row 1 holds the value after the equals
        // sign, here RADICE from "OPZIONE = RADICE".
        EXPECT_EQ(form.StringGrid1->Cell(2, 1), "RADICE");
    }
    // The first form has been destroyed by now. The directory must change before the second form
    // is built, because the path is settled during construction.
    platform::SetCurrentDir("C:\\SUB");
    TBaseMainForm form;
    EXPECT_EQ(form.NomeFileScript, "C:\\SUB\\VERMANTO.TXT");
    EXPECT_EQ(form.StringGrid1->Cell(2, 1), "SOTTO");
    EXPECT_TRUE(boxes.boxes.empty());
}

// A start-up directory under no drive (C: mapped elsewhere): the script is
// found where it is, not at "\\VERMANTO.TXT" of the current drive.
TEST(StartUp, ScriptUnderNoDriveIsFoundByItsHostPath) {
    TempDrives drives;
    // A decoy: if the form looked on drive C instead of in the current directory, the grid would
    // show RADICE DI C.
    drives.WriteFile("C:\\VERMANTO.TXT", "OPZIONE = RADICE DI C\r\n");
    const std::string outside = drives.Base() + "/fuori";
    std::filesystem::create_directories(outside);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the form reads the file.
    std::ofstream(outside + "/vermanto.txt") << "OPZIONE = FUORI\r\n";
    ASSERT_EQ(::chdir(outside.c_str()), 0);
    BoxRecorder boxes;
    TBaseMainForm form;
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(form.StringGrid1->Cell(2, 1), "FUORI");
    EXPECT_EQ(form.NomeFileScript, outside + "/vermanto.txt");
    // A reload after a save reads the same file.
    std::ofstream(outside + "/vermanto.txt") << "OPZIONE = DOPO\r\n";
    // The file was overwritten on disk but the form is the same one, so DOPO can appear only if
    // the script is read again from the host path.
    form.AggiornaScript();
    EXPECT_EQ(form.StringGrid1->Cell(2, 1), "DOPO");
}

TEST(StartUp, EngineThatCannotWorkEndsTheProgramWithCodeOne) {
    TempDrives drives;
    drives.WriteFile("C:\\VERMANTO.TXT", "OPZIONE = X\r\n");
    struct Case {
        engine::EngineStatus zip, unzip;
        const char* text;
    };
    using S = engine::EngineStatus;
    // Each case breaks one half of the engine and leaves the other Ready, so the text of the box
    // shows which check produced it.
    for (const Case& c : {Case{S::LibraryMissing, S::Ready, "Could not load DZIP32.DLL!"},
                          Case{S::EntryMissing, S::Ready, "Could not load dzip function!"},
                          Case{S::Ready, S::LibraryMissing, "Could not load DUNZIP32.DLL!"},
                          Case{S::Ready, S::EntryMissing, "Could not load dunzip function!"}}) {
        // Both replacements live for one pass of the loop, and the lambdas refer to the case of
        // that pass.
        const auto zip = engine::seams::ZipEngineCheck.Replace([&] { return c.zip; });
        const auto unzip = engine::seams::UnzipEngineCheck.Replace([&] { return c.unzip; });
        BoxRecorder boxes;
        EXPECT_EQ(RunApplication(), 1);
        ASSERT_EQ(boxes.boxes.size(), 1u) << c.text;  // no script message: nothing was loaded
        EXPECT_EQ(boxes.boxes[0].kind, platform::BoxKind::Warning);
        EXPECT_EQ(boxes.boxes[0].caption, QStringLiteral("Warning"));
        EXPECT_EQ(boxes.boxes[0].text, QString::fromLatin1(c.text));
        EXPECT_FALSE(MainWindowVisible());
    }
}

// No seam is replaced here, so the statuses come from the engine itself, unlike in the test above.
TEST(StartUp, RealEngineIsReady) {
    EXPECT_EQ(engine::TZipFile().Status(), engine::EngineStatus::Ready);
    EXPECT_EQ(engine::TUnzipFile().Status(), engine::EngineStatus::Ready);
}

TEST(MainWindow, ClosingFreesTheProgressWindow) {
    TempDrives drives;
    BoxRecorder boxes;
    for (bool viaButton : {true, false}) {
        TBaseMainForm form;
        form.show();
        // Without this check a progress window that was never created would satisfy the null test
        // after closing.
        ASSERT_NE(form.VStatusForm, nullptr);
        if (viaButton)
            QTest::mouseClick(form.ButtonChiudi, Qt::LeftButton);
        else
            form.close();
        EXPECT_EQ(form.VStatusForm, nullptr);
        EXPECT_FALSE(form.isVisible());
    }
}

TEST(SequenceGrid, RowsArePaintedInTheColourOfTheirCode) {
    TempDrives drives;
    // The order of these rows is the order of the expected colours: row 1 pairs with expected[0],
    // red, and row 3, COMPRIMI IN, with expected[2], cyan. Row 6 is an unknown instruction and
    // must stay uncoloured.
    drives.WriteFile("C:\\VERMANTO.TXT",
                     "DIRECTORY ORIGINE = C:\\DATI\r\nOPZIONE = COMPRIMI SOTTODIRECTORY\r\n"
                     "COMPRIMI IN = C:\\B\\P.ZIP\r\nCOPIA FILE COMPRESSO IN = D:\\C\r\n"
                     "CREA CARTELLA DATA IN = D:\\A\r\nALTRO = X\r\n");
    BoxRecorder boxes;
    TBaseMainForm form;
    form.show();
    platform::TStringGrid& grid = *form.StringGrid1;
    grid.SetCurrentCell(2, 1);  // a selected cell of a source row
    // The model does not count the fixed row and column, so grid cell (2, 1) is model row 0,
    // column 1. The selection must be real, or the test would not show that the row colour wins
    // over the highlight.
    ASSERT_TRUE(grid.selectionModel()->isSelected(grid.model()->index(0, 1)));
    QApplication::processEvents();
    const QImage image = grid.grab().toImage();
    auto pixel = [&](int col, int row) {
        const QRect r = grid.CellRect(col, row);
        // Samples near the lower right corner, since a point in the middle could land on a letter
        // instead of the background.
        return image.pixelColor(r.right() - 4, r.bottom() - 3);
    };
    const QColor expected[] = {QColor(255, 0, 0), QColor(255, 255, 0), QColor(0, 255, 255), QColor(0, 255, 0),
                               QColor(255, 0, 255)};
    for (int row = 1; row <= 5; ++row)
        for (int col = 1; col <= 2; ++col) EXPECT_EQ(pixel(col, row), expected[row - 1]) << col << "," << row;
    const QColor base = grid.palette().base().color();
    EXPECT_EQ(pixel(1, 6), base);  // code "0": standard look
    EXPECT_EQ(pixel(2, 6), base);
    const QColor fixed = pixel(0, 1);
    for (int row = 1; row <= 6; ++row) EXPECT_EQ(pixel(0, row), fixed) << row;  // column 0 keeps its look
    EXPECT_NE(fixed, expected[0]);
    EXPECT_EQ(grid.Cell(0, 3), "3");
    EXPECT_EQ(grid.Cell(0, grid.RowCount()), "");
}

TEST(MainWindow, AltMnemonicsPressTheButtons) {
    TempDrives drives;
    BoxRecorder boxes;
    TBaseMainForm form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.activateWindow();
    // Shortcuts are delivered to the active window, so a key sent earlier could be lost.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    struct Case {
        Qt::Key key;
        QPushButton* button;
    };
    for (const Case& c :
         {Case{Qt::Key_S, form.ButtonEffettuaSalvataggio}, Case{Qt::Key_R, form.ButtonAvviaRecuperoDati},
          Case{Qt::Key_E, form.ButtonEdita1}, Case{Qt::Key_I, form.ButtonChiudi}}) {
        int clicks = 0;
        // This connection has no receiver object, so the disconnect below, which names the form as
        // receiver, removes the form's own handler and leaves the counter attached.
        const auto conn = QObject::connect(c.button, &QPushButton::clicked, [&] { ++clicks; });
        // Keep the window open: only count the click.
        QObject::disconnect(c.button, &QPushButton::clicked, &form, nullptr);
        QTest::keyClick(form.windowHandle(), c.key, Qt::AltModifier);  // through the shortcut map
        // A mnemonic animates the press, so the click arrives a moment later.
        EXPECT_TRUE(QTest::qWaitFor([&] { return clicks == 1; }, 2000)) << c.button->text().toStdString();
        // The lambda refers to clicks, which ends with this pass, so the connection must go first.
        QObject::disconnect(conn);
    }
}

TEST(MainWindow, EnlargedTheGridGrowsAndTheButtonsKeepToTheEdges) {
    TempDrives drives;
    BoxRecorder boxes;
    TBaseMainForm form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    struct Case {
        QSize client;
        MainFormGeometry expected;
    };
    // Growth goes to the grid and its value column, while the buttons only move. At 932 by 653,
    // 300 wider and 200 taller than designed, the grid goes from 617 by 385 to 917 by 585, the
    // value column from 289 to 589, and the bottom buttons from y 424 to 624.
    const Case cases[] = {
        // As designed, to the pixel.
        {QSize(632, 453),
         {QRect(8, 8, 232, 12), QRect(496, 3, 121, 25), QRect(8, 32, 617, 385), QRect(8, 424, 225, 25),
          QRect(233, 424, 225, 25), QRect(504, 424, 121, 25), 289}},
        {QSize(932, 653),
         {QRect(8, 8, 232, 12), QRect(796, 3, 121, 25), QRect(8, 32, 917, 585), QRect(8, 624, 225, 25),
          QRect(233, 624, 225, 25), QRect(804, 624, 121, 25), 589}},
        // Only taller.
        {QSize(632, 700),
         {QRect(8, 8, 232, 12), QRect(496, 3, 121, 25), QRect(8, 32, 617, 632), QRect(8, 671, 225, 25),
          QRect(233, 671, 225, 25), QRect(504, 671, 121, 25), 289}},
        // Smaller than designed: the controls stay where they were designed.
        {QSize(400, 300),
         {QRect(8, 8, 232, 12), QRect(496, 3, 121, 25), QRect(8, 32, 617, 385), QRect(8, 424, 225, 25),
          QRect(233, 424, 225, 25), QRect(504, 424, 121, 25), 289}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.client.width()) + "x" + std::to_string(c.client.height()));
        form.resize(c.client);
        QApplication::processEvents();
        // If the window refused the size, the geometry below would be compared with the wrong
        // case.
        ASSERT_EQ(form.size(), c.client);
        EXPECT_EQ(form.Label1->geometry(), c.expected.Label1);
        EXPECT_EQ(form.ButtonEdita1->geometry(), c.expected.ButtonEdita1);
        EXPECT_EQ(form.StringGrid1->geometry(), c.expected.StringGrid1);
        EXPECT_EQ(form.ButtonEffettuaSalvataggio->geometry(), c.expected.ButtonEffettuaSalvataggio);
        EXPECT_EQ(form.ButtonAvviaRecuperoDati->geometry(), c.expected.ButtonAvviaRecuperoDati);
        EXPECT_EQ(form.ButtonChiudi->geometry(), c.expected.ButtonChiudi);
        EXPECT_EQ(form.StringGrid1->ColWidth(0), 15);
        EXPECT_EQ(form.StringGrid1->ColWidth(1), 289);
        EXPECT_EQ(form.StringGrid1->ColWidth(2), c.expected.ValueColumnWidth);
        // The header does not count the fixed column, so its section 1 is grid column 2.
        EXPECT_EQ(form.StringGrid1->horizontalHeader()->sectionSize(1), c.expected.ValueColumnWidth);
    }
}

TEST(MainWindow, DriveProbeStartsOnTheStartUpDirectory) {
    TempDrives drives;
    drives.MakeDir("C:\\ARCHIVI");
    drives.MakeDir("C:\\ALTRO");
    platform::SetCurrentDir("C:\\ARCHIVI");
    BoxRecorder boxes;
    TBaseMainForm form;
    EXPECT_EQ(form.DirectoryListBox1->Directory(), "C:\\ARCHIVI");
    // Moves the process away without telling the list box, so that a needless directory change by
    // the next call would show.
    platform::SetCurrentDir("C:\\ALTRO");
    form.DirectoryListBox1->SetDirectory("C:\\ARCHIVI");  // the text it holds: nothing changes
    EXPECT_EQ(platform::GetCurrentDir(), "C:\\ALTRO");
    form.DirectoryListBox1->SetDirectory("C:\\");
    EXPECT_EQ(platform::GetCurrentDir(), "C:\\");
    EXPECT_THROW(form.DirectoryListBox1->SetDirectory("C:\\MANCA"), platform::EInOutError);
    // The failed change leaves the previous directory in place.
    EXPECT_EQ(form.DirectoryListBox1->Directory(), "C:\\");
    // What the checks ask: a directory that cannot be entered is a failed probe, nothing more.
    EXPECT_FALSE(form.DirectoryListBox1->Enters("C:\\MANCA"));
    // A probe that succeeds has a side effect: it moves the process's current directory, as the
    // next check shows.
    EXPECT_TRUE(form.DirectoryListBox1->Enters("C:\\ALTRO"));
    EXPECT_EQ(platform::GetCurrentDir(), "C:\\ALTRO");
}
