// What assistive technology reads of every window, in-process through
// QAccessible (no screen reader or bus needed).
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <set>

#include "app/TBaseMainForm.h"
#include "app/row_colours.h"
#include "backup/TVStatusForm.h"
#include "restore/TListFileForm.h"
#include "restore/TListaZipForm.h"
#include "restore/selection_mark.h"
#include "script/TFormEdit.h"
#include "script/THelp1Form.h"
#include "support/temp_drives.h"
#include "support/widgets/box_recorder.h"

namespace {

using Named = std::pair<QAccessible::Role, QString>;

// Words for the failure message only. The four cases are the roles NamedControls keeps, so a bare
// number would mean that the two lists no longer agree.
QString RoleName(QAccessible::Role role) {
    switch (role) {
        case QAccessible::PushButton: return QStringLiteral("button");
        case QAccessible::ProgressBar: return QStringLiteral("gauge");
        case QAccessible::Table: return QStringLiteral("grid");
        case QAccessible::EditableText: return QStringLiteral("text");
        default: return QString::number(role);
    }
}

// Every control an operator acts on or reads a state from, with its name;
// a table's cells are looked at by the grid tests below.
std::set<Named> NamedControls(QAccessibleInterface* iface) {
    std::set<Named> out;
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface* child = iface->child(i);
        // A hidden control is passed over with everything inside it, so a window has to be shown
        // before its controls are collected.
        if (!child || child->state().invisible) continue;
        const QAccessible::Role role = child->role();
        if (role == QAccessible::PushButton || role == QAccessible::ProgressBar || role == QAccessible::Table ||
            role == QAccessible::EditableText)
            out.insert({role, child->text(QAccessible::Name)});
        // Goes down into every other visible child, whatever its role, to reach controls nested in
        // panels. Being a set, the result holds two controls of the same role and name as one
        // entry.
        if (role != QAccessible::Table) out.merge(NamedControls(child));
    }
    return out;
}

std::string Describe(const std::set<Named>& controls) {
    std::string s;
    for (const auto& [role, name] : controls) s += (RoleName(role) + " \"" + name + "\"; ").toStdString();
    return s;
}

// Qt's accessibility cache owns the interface: callers use it while the widget lives and do not
// delete it.
QAccessibleInterface* Accessible(QWidget* w) { return QAccessible::queryAccessibleInterface(w); }

// The names of a grid's column headings and, for each data row, its heading's
// name and the descriptions of its heading and of its first cell.
struct GridReading {
    std::vector<QString> columns;
    std::vector<QString> rowNames;
    std::vector<QString> rowDescriptions;
    std::vector<QString> cellDescriptions;
};

// Headings are found by role among the table's children, cells through the table interface, which
// the grid must offer. Its rows are data rows only: six script lines give six cell descriptions,
// with none for the heading row.
GridReading Read(platform::TStringGrid& grid) {
    GridReading out;
    QAccessibleInterface* table = Accessible(&grid);
    QAccessibleTableInterface* t = table->tableInterface();
    for (int i = 0; i < table->childCount(); ++i) {
        QAccessibleInterface* child = table->child(i);
        if (child->role() == QAccessible::ColumnHeader) out.columns.push_back(child->text(QAccessible::Name));
        if (child->role() == QAccessible::RowHeader) {
            out.rowNames.push_back(child->text(QAccessible::Name));
            out.rowDescriptions.push_back(child->text(QAccessible::Description));
        }
    }
    for (int r = 0; r < t->rowCount(); ++r)
        out.cellDescriptions.push_back(t->cellAt(r, 0)->text(QAccessible::Description));
    return out;
}

}  // namespace

TEST(Accessibility, EveryWindowNamesItsControlsInItalian) {
    TempDrives drives;
    // Written before the main form is built, because a missing script makes the form open a box.
    drives.WriteFile("C:\\VERMANTO.TXT", "OPZIONE = X\r\n");
    BoxRecorder boxes;
    TBaseMainForm main;
    TFormEdit editor(&main);
    THelp1Form help(&editor);
    TListaZipForm archives(&main);
    TListFileForm members(&main, "C:\\");
    struct Case {
        QWidget* window;
        std::set<Named> expected;
    };
    using R = QAccessible::Role;
    // The sets are compared whole: a control that is added, renamed or left without a name fails
    // the test just as a missing one does. A new button in one of these windows therefore needs
    // its line here.
    const Case cases[] = {
        {&main,
         {{R::PushButton, "Edita Script"},
          {R::PushButton, "Avvia salvataggio dati"},
          {R::PushButton, "Avvia recupero dati"},
          {R::PushButton, "Chiudi"},
          {R::Table, "Sequenza di salvataggio dati"}}},
        {main.VStatusForm, {{R::ProgressBar, "Avanzamento del file"}, {R::ProgressBar, "Avanzamento totale"}}},
        {&editor,
         {{R::EditableText, "Testo dello script"},
          {R::PushButton, "Si"},
          {R::PushButton, "No"},
          {R::PushButton, "Help"}}},
        {&help, {{R::PushButton, "OK"}}},
        {&archives,
         {{R::Table, "File generati dal salvataggio"},
          {R::PushButton, "Estrai dal file selezionato"},
          {R::PushButton, "Chiudi"}}},
        {&members,
         {{R::Table, "File contenuti nell'archivio"},
          {R::PushButton, "Avvia decompressione"},
          {R::PushButton, "Seleziona tutto"},
          {R::PushButton, "Deseleziona tutto"},
          {R::PushButton, "Chiudi"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window->metaObject()->className());
        // Shown for the reading and hidden again after it: the children of a window not yet shown
        // count as invisible, and the set would come out empty.
        c.window->show();
        const std::set<Named> found = NamedControls(Accessible(c.window));
        EXPECT_EQ(found, c.expected) << Describe(found);
        c.window->hide();
    }
}

// Two captions are drawn as designed, with no letter underlined, yet Alt+E
// presses their buttons (speed buttons take no focus: it is the keyboard's
// only way to them); a screen reader reads the keys as the description.
TEST(Accessibility, CaptionsWithoutAMnemonicStillAnswerAltE) {
    TempDrives drives;
    BoxRecorder boxes;
    TBaseMainForm main;
    TListaZipForm archives(nullptr);
    struct Case {
        QWidget* window;
        QPushButton* button;
        const char* caption;
    };
    for (const Case& c : {Case{&main, main.ButtonEdita1, "Edita Script"},
                          Case{&archives, archives.ButtonElabora, "Estrai dal file selezionato"}}) {
        SCOPED_TRACE(c.caption);
        // In Qt an "&" in the text would both underline a letter and create the shortcut. The
        // plain caption and the empty shortcut together show that Alt+E has to come from
        // elsewhere.
        EXPECT_EQ(c.button->text().toStdString(), c.caption);
        EXPECT_TRUE(c.button->shortcut().isEmpty());
        QAccessibleInterface* iface = Accessible(c.button);
        EXPECT_EQ(iface->text(QAccessible::Name).toStdString(), c.caption);
        EXPECT_EQ(iface->text(QAccessible::Description).toStdString(), "Alt+E");

        c.window->show();
        c.window->activateWindow();
        // A shortcut answers only in the active window, so without activation the key press below
        // would prove nothing; the test ends here instead.
        ASSERT_TRUE(QTest::qWaitForWindowActive(c.window));
        int clicks = 0;
        // Only count the click: the editor would open modal.
        QObject::disconnect(c.button, &QPushButton::clicked, c.window, nullptr);
        // The lambda holds a reference to `clicks`, which lives for one turn of the loop; the
        // connection is therefore cut before the turn ends, as the button outlives it.
        const auto counted = QObject::connect(c.button, &QPushButton::clicked, [&] { ++clicks; });
        // Sent to the window and not to the button, so that a click is counted only if the window
        // itself carries Alt+E to it.
        QTest::keyClick(c.window->windowHandle(), Qt::Key_E, Qt::AltModifier);
        // Returns at the first click, or fails after two seconds. Two clicks from one press, seen
        // together, fail as well.
        EXPECT_TRUE(QTest::qWaitFor([&] { return clicks == 1; }, 2000));
        QObject::disconnect(counted);
        c.window->hide();
    }
}

TEST(Accessibility, MainWindowIsAFrameNamedByItsTitle) {
    TempDrives drives;
    BoxRecorder boxes;
    TBaseMainForm form;
    form.show();
    QAccessibleInterface* iface = Accessible(&form);
    EXPECT_EQ(iface->role(), QAccessible::Window);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Gestione salvataggi archivi"));
}

TEST(Accessibility, SequenceGridReadsColumnNamesAndWhatEachRowIs) {
    TempDrives drives;
    // One line for each known instruction, in the order of their codes 1 to 5, then an unknown
    // key, which gets code 0.
    drives.WriteFile("C:\\VERMANTO.TXT",
                     "DIRECTORY ORIGINE = C:\\DATI\r\nOPZIONE = COMPRIMI SOTTODIRECTORY\r\nCOMPRIMI IN = C:\\A.ZIP\r\n"
                     "COPIA FILE COMPRESSO IN = C:\\COPIE\r\nCREA CARTELLA DATA IN = C:\\STORICO\r\n"
                     "ALTRO = X\r\n");
    BoxRecorder boxes;
    TBaseMainForm form;
    form.show();
    QApplication::processEvents();
    const GridReading g = Read(*form.StringGrid1);
    // The heading row shows no text, yet each column is named.
    EXPECT_EQ(form.StringGrid1->Cell(1, 0), "");
    // The grid's first column is not among these: it serves as the heading of the rows, and its
    // own name, "Codice", opens each row's name below.
    EXPECT_EQ(g.columns, (std::vector<QString>{"Istruzione", "Valore"}));
    EXPECT_EQ(g.rowNames,
              (std::vector<QString>{"Codice 1", "Codice 2", "Codice 3", "Codice 4", "Codice 5", "Codice 0"}));
    const std::vector<QString> meanings{"origine",        "opzione",       "archivio",
                                        "copia archivio", "cartella data", "non riconosciuta"};
    // The meaning is given on the row's heading and again on its first cell, so it is read
    // whichever of the two is reached.
    EXPECT_EQ(g.rowDescriptions, meanings);
    EXPECT_EQ(g.cellDescriptions, meanings);
}

TEST(Accessibility, EmptySequenceGridRowHasNoMeaning) {
    TempDrives drives;
    BoxRecorder boxes;  // the missing script's box
    TBaseMainForm form;
    form.show();
    const GridReading g = Read(*form.StringGrid1);
    // With no script the grid still has one blank data row. Its name is the column's alone, with
    // no code after it, and its description stays empty.
    EXPECT_EQ(g.rowNames, std::vector<QString>{"Codice"});
    EXPECT_EQ(g.cellDescriptions, std::vector<QString>{""});
    // Asked directly, as no script line here yields such a code: a code without a meaning of its
    // own is called unrecognised, while a blank cell is given no description.
    EXPECT_EQ(RowCodeMeaning("9"), QStringLiteral("non riconosciuta"));
}

TEST(Accessibility, ChooserColumnsAreNamedAndTheMarkIsRead) {
    TListaZipForm archives(nullptr);
    // SetCell takes the column first, then the row: this is "Nome file" in the first data row, and
    // the mark goes into column 0 of the same row.
    archives.StringGrid1->SetCell(1, 1, "A.ZIP");
    archives.StringGrid1->SetCell(0, 1, kSelectionMark);
    archives.show();
    const GridReading a = Read(*archives.StringGrid1);
    EXPECT_EQ(a.columns, (std::vector<QString>{"Nome file", "Percorso file", "Dimensione", "Data"}));
    // The mark is read as the letter S after the column's name, so a selected row can be told by
    // ear.
    EXPECT_EQ(a.rowNames, std::vector<QString>{"Selezione S"});

    TListFileForm members(nullptr, "C:\\");
    members.show();
    const GridReading m = Read(*members.StringGrid1);
    EXPECT_EQ(m.columns, (std::vector<QString>{"nome file:", "dim file:", "data file:"}));
    // No mark is set by the test here, unlike in the archive list above: the window puts it there
    // itself.
    EXPECT_EQ(m.rowNames, std::vector<QString>{"Selezione S"});  // all ticked when it opens
}
