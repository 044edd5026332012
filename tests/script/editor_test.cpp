/*
 * Drives the script editor through the main window and compares the file's bytes, the grid's rows
 * and the message boxes afterwards. A test first writes the script to a temporary drive, because
 * the main form loads it into its grid when constructed. It then queues the dialog steps in a
 * ModalDriver and clicks the edit button, which blocks until the editor closes. Saving rewrites
 * the file and reloads the grid, while the other ways out must leave both alone. A few tests look
 * at the editor or its memo without the main form.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QTest>
#include <QTextCursor>

#include "app/TBaseMainForm.h"
#include "script/TFormEdit.h"
#include "script/THelp1Form.h"
#include "script/editor_text.h"
#include "script/script_file.h"
#include "support/temp_drives.h"
#include "support/unprivileged.h"
#include "support/widgets/box_recorder.h"
#include "support/widgets/grid_rows.h"
#include "support/widgets/modal_driver.h"

namespace {

const char* kScript = "C:\\VERMANTO.TXT";

// A wrong window is reported with its class name, but the failure does not stop the test and the
// result is then null.
TFormEdit* Editor(QWidget* w) {
    auto* editor = qobject_cast<TFormEdit*>(w);
    EXPECT_NE(editor, nullptr) << "expected the editor, got " << (w ? w->metaObject()->className() : "nothing");
    return editor;
}

// The text is taken from the document because Qt's toPlainText turns no-break spaces into ordinary
// ones. Line breaks come out as CR LF.
QString MemoText(TFormEdit* editor) { return EditorDocumentText(*editor->Memo1->document()); }

// Replaces the memo's whole text as typing would.
void Type(TFormEdit* editor, const QString& text) {
    editor->Memo1->selectAll();
    editor->Memo1->insertPlainText(text);
}

struct RoundTrip {
    const char* name;
    std::string file;   // bytes on disk before
    std::string saved;  // bytes after "&Si" without a change
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of its raw bytes.
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class EditorRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

}  // namespace

TEST_P(EditorRoundTrip, SavingWithoutAChangeGivesBackTheBytes) {
    const RoundTrip& c = GetParam();
    TempDrives drives;
    drives.WriteFile(kScript, c.file);
    BoxRecorder boxes;
    TBaseMainForm form;
    boxes.boxes.clear();
    QString caption;
    // The caption is read inside the step, while the dialog is still open.
    ModalDriver driver({[&](QWidget* w) {
        caption = w->windowTitle();
        Editor(w)->ButtonSi->click();
    }});
    form.ButtonEdita1->click();
    EXPECT_EQ(caption, QStringLiteral("Editazione script operazioni di salvataggio"));
    EXPECT_EQ(drives.ReadFile(kScript), c.saved);
}

// CR LF, a lone LF and a lone CR each count as one break and are saved as CR LF: "B\r\r\nC" holds
// two breaks after B. Nothing is added after a last line without a break. U+2028 and U+2029 are
// kept as characters, though Qt uses them as separators inside a document. The literals are split
// where a letter such as D or B would otherwise be read as part of the hex escape, and the control
// character case gives its length because it holds a NUL.
INSTANTIATE_TEST_SUITE_P(
    Editor, EditorRoundTrip,
    ::testing::Values(
        RoundTrip{"crlf", "OPZIONE = A\r\nCOMPRIMI IN = C:\\B.ZIP\r\n", "OPZIONE = A\r\nCOMPRIMI IN = C:\\B.ZIP\r\n"},
        RoundTrip{"lone_lf", "OPZIONE = A\nCOMPRIMI IN = B\n", "OPZIONE = A\r\nCOMPRIMI IN = B\r\n"},
        RoundTrip{"lone_cr", "OPZIONE = A\rCOMPRIMI IN = B", "OPZIONE = A\r\nCOMPRIMI IN = B"},
        RoundTrip{"mixed_and_blank_lines", "A\r\n\nB\r\r\nC\n\r", "A\r\n\r\nB\r\n\r\nC\r\n\r\n"},
        RoundTrip{"no_final_break", "OPZIONE = A", "OPZIONE = A"}, RoundTrip{"empty", "", ""},
        RoundTrip{"latin1_nbsp_and_accent",
                  "DIRECTORY ORIGINE = C:\\PERCH\xe9\xa0"
                  "DATI\r\n",
                  "DIRECTORY ORIGINE = C:\\PERCH\xe9\xa0"
                  "DATI\r\n"},
        RoundTrip{"utf8_nbsp_and_accent",
                  "DIRECTORY ORIGINE = C:\\PERCH\xc3\xa9\xc2\xa0"
                  "DATI\r\n",
                  "DIRECTORY ORIGINE = C:\\PERCH\xc3\xa9\xc2\xa0"
                  "DATI\r\n"},
        RoundTrip{"tabs_and_control_characters", std::string("\tOPZIONE\t= A\x01\x1f\x7f\x0b\x0c\x00Z\r\n\x1a", 23),
                  std::string("\tOPZIONE\t= A\x01\x1f\x7f\x0b\x0c\x00Z\r\n\x1a", 23)},
        RoundTrip{"utf8_byte_order_mark",
                  "\xef\xbb\xbf"
                  "OPZIONE = \xc3\xa0\n",
                  "\xef\xbb\xbf"
                  "OPZIONE = \xc3\xa0\r\n"},
        RoundTrip{"utf8_paragraph_separator",
                  "A\xe2\x80\xa9"
                  "B\xc3\xa9\n",
                  "A\xe2\x80\xa9"
                  "B\xc3\xa9\r\n"},
        RoundTrip{"utf8_line_separator",
                  "A\xe2\x80\xa8"
                  "B",
                  "A\xe2\x80\xa8"
                  "B"}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

// The stale cell shows that the grid was reloaded, and the new inode shows that the file was
// replaced, which equal bytes alone could not tell.
TEST(Editor, SiWithoutAChangeStillRewritesAndReloads) {
    TempDrives drives;
    const std::string host = drives.WriteFile(kScript, "OPZIONE = X\r\n");
    struct stat st {};
    ::stat(host.c_str(), &st);
    // The number is copied now because the same struct is filled again after the save.
    const ino_t inode = st.st_ino;
    BoxRecorder boxes;
    TBaseMainForm form;
    form.StringGrid1->SetCell(2, 1, "STALE");
    ModalDriver driver({[&](QWidget* w) { Editor(w)->ButtonSi->click(); }});
    form.ButtonEdita1->click();
    ::stat(host.c_str(), &st);
    EXPECT_NE(st.st_ino, inode);
    EXPECT_EQ(ScriptRows(*form.StringGrid1), std::vector<std::string>{"2|OPZIONE|X"});
}

TEST(Editor, ShowsTheScriptAsItsCodecReadsIt) {
    struct Case {
        std::string file;
        QString memo;
    };
    // A lone E9 or A0 byte is not valid UTF-8, so the file is read as Latin-1, while C3 A9 is read
    // as UTF-8 and gives a single character. The first case also shows its LF as CR LF.
    for (const Case& c : {Case{"C:\\PERCH\xe9\n", QStringLiteral("C:\\PERCHé\r\n")},
                          Case{"C:\\PERCH\xc3\xa9", QStringLiteral("C:\\PERCHé")},
                          Case{"A\xa0"
                               "B",
                               QString::fromUtf16(u"A\u00a0B")}}) {
        TempDrives drives;
        drives.WriteFile(kScript, c.file);
        BoxRecorder boxes;
        TBaseMainForm form;
        QString shown;
        ModalDriver driver({[&](QWidget* w) {
            shown = MemoText(Editor(w));
            Editor(w)->ButtonNo->click();
        }});
        form.ButtonEdita1->click();
        EXPECT_EQ(shown, c.memo);
    }
}

TEST(Editor, EditorIsDesignedAsAPlainMemoOverItsPanel) {
    TFormEdit editor(nullptr);
    // This is the answer the form holds before any button is pressed, and closing the window
    // leaves it at 2.
    EXPECT_EQ(editor.Risposta, 2);
    EXPECT_EQ(editor.Memo1->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(editor.Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(editor.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // The memo does not take part in the Tab order, yet it must have the focus once the window is
    // active, as checked below.
    EXPECT_FALSE(editor.Memo1->focusPolicy() & Qt::TabFocus);
    EXPECT_EQ(editor.font().pixelSize(), 11);
    EXPECT_TRUE(editor.font().bold());
    // The positions are read only after the window is shown, when its layout has been applied.
    // Memo and panel together fill 323 + 40 = 363 pixels of height.
    editor.show();
    EXPECT_EQ(editor.Memo1->geometry(), QRect(0, 0, 632, 323));
    EXPECT_EQ(editor.Panel1->geometry(), QRect(0, 323, 632, 40));
    EXPECT_EQ(editor.Label1->text(), QStringLiteral("Salva modifiche ?"));
    EXPECT_EQ(editor.Label1->pos(), QPoint(51, 14));
    EXPECT_EQ(editor.ButtonSi->geometry(), QRect(209, 8, 81, 25));
    EXPECT_EQ(editor.ButtonNo->geometry(), QRect(305, 8, 81, 25));
    EXPECT_EQ(editor.ButtonHelp1->geometry(), QRect(496, 8, 121, 25));
    EXPECT_EQ(editor.ButtonSi->text(), QStringLiteral("&Si"));
    EXPECT_EQ(editor.ButtonNo->text(), QStringLiteral("&No"));
    EXPECT_EQ(editor.ButtonHelp1->text(), QStringLiteral("&Help"));
    // Qt reports a focus widget only for the active window, so the focus check has to wait for the
    // activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
    EXPECT_EQ(QApplication::focusWidget(), editor.Memo1);
    // Resizing gives the memo the room; the panel keeps its height along the bottom.
    editor.resize(800, 500);
    // Pending layout events are handled before the new sizes are read: 500 less the panel's 40
    // leaves 460 for the memo.
    QApplication::processEvents();
    EXPECT_EQ(editor.Memo1->geometry(), QRect(0, 0, 800, 460));
    EXPECT_EQ(editor.Panel1->geometry(), QRect(0, 460, 800, 40));
}

TEST(Editor, KeyboardAloneOpensEditsAndSavesTheScript) {
    TempDrives drives;
    drives.WriteFile(kScript, "OPZIONE = X\r\n");
    BoxRecorder boxes;
    TBaseMainForm form;
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    bool focusInText = false;
    ModalDriver driver({[&](QWidget* w) {
        // The focus is taken as the editor sets it, without clicking into the memo, since the test
        // is about using the keyboard alone.
        QWidget* focusInEditor = QApplication::focusWidget();
        focusInText = focusInEditor == Editor(w)->Memo1;
        ASSERT_NE(focusInEditor, nullptr);
        // Typing goes where the focus is: at the start of the text.
        QTest::keyClicks(focusInEditor, QStringLiteral("COMPRIMI IN = C:\\A.ZIP"));
        QTest::keyClick(focusInEditor, Qt::Key_Return);
        // The key goes to the window rather than to the memo, so that Qt matches it against the
        // "&Si" shortcut.
        QTest::keyClick(w->windowHandle(), Qt::Key_S, Qt::AltModifier);
    }});
    QTest::keyClick(form.windowHandle(), Qt::Key_E, Qt::AltModifier);
    // The test waits both for the step to have run and for the modal window to be gone, because
    // the step ends before the dialog has closed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return driver.StepsRun() == 1 && !QApplication::activeModalWidget(); }, 5000));
    EXPECT_TRUE(focusInText);
    // The save follows the closing of the dialog, so the file is polled for up to two seconds. The
    // typed line and its Return stand before the old text.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return drives.ReadFile(kScript) == "COMPRIMI IN = C:\\A.ZIP\r\nOPZIONE = X\r\n"; }, 2000))
        << drives.ReadFile(kScript);
    EXPECT_EQ(ScriptRows(*form.StringGrid1), (std::vector<std::string>{"3|COMPRIMI IN|C:\\A.ZIP", "2|OPZIONE|X"}));
    EXPECT_TRUE(boxes.boxes.empty());
}

// In a plain QPlainTextEdit this key inserts U+2028, which would be saved as a character within
// the line and not as the end of a script row.
TEST(Editor, ShiftEnterInTheMemoMakesARealLineBreak) {
    TMemo memo;
    QTest::keyClicks(&memo, QStringLiteral("A"));
    QTest::keyClick(&memo, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(&memo, QStringLiteral("B"));
    QTest::keyClick(&memo, Qt::Key_Return);
    EXPECT_EQ(EditorDocumentText(*memo.document()), QStringLiteral("A\r\nB\r\n"));
}

TEST(Editor, SiWritesTheTypedTextAndReloadsTheGrid) {
    TempDrives drives;
    drives.WriteFile(kScript, "OPZIONE = VECCHIA\r\n");
    BoxRecorder boxes;
    TBaseMainForm form;
    ModalDriver driver({[&](QWidget* w) {
        // The typed LF and the no-break space show the conversion on saving: CR LF in the file and
        // C2 A0 as UTF-8, although the old script was plain ASCII.
        Type(Editor(w), QString::fromUtf16(u"file origine = c:\\a\u00a0b\ncomprimi in = c:\\x.zip"));
        Editor(w)->ButtonSi->click();
    }});
    form.ButtonEdita1->click();
    EXPECT_EQ(drives.ReadFile(kScript),
              "file origine = c:\\a\xc2\xa0"
              "b\r\ncomprimi in = c:\\x.zip");
    // The file keeps the lower case as typed. Only the grid shows the rows in capitals.
    EXPECT_EQ(ScriptRows(*form.StringGrid1), (std::vector<std::string>{"1|FILE ORIGINE|C:\\A\xc2\xa0"
                                                                       "B",
                                                                       "3|COMPRIMI IN|C:\\X.ZIP"}));
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST(Editor, SiOnAnEmptyTextKeepsRowOne) {
    TempDrives drives;
    drives.WriteFile(kScript, "OPZIONE = X\r\nCOMPRIMI IN = C:\\A.ZIP\r\n");
    BoxRecorder boxes;
    TBaseMainForm form;
    ModalDriver driver({[&](QWidget* w) {
        // This text has line breaks and blanks but no command, so the reload finds no row to show.
        Type(Editor(w), QStringLiteral("\r\n   \r\n"));
        Editor(w)->ButtonSi->click();
    }});
    form.ButtonEdita1->click();
    EXPECT_EQ(drives.ReadFile(kScript), "\r\n   \r\n");
    // Of the two rows loaded at the start, the second is gone and the first keeps its old content.
    EXPECT_EQ(ScriptRows(*form.StringGrid1), std::vector<std::string>{"2|OPZIONE|X"});
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST(Editor, NoCloseBoxAndEscapeLeaveFileAndGridAlone) {
    struct Case {
        const char* name;
        std::function<void(TFormEdit*)> answer;
    };
    const std::string before = "OPZIONE = X\r\n";
    for (const Case& c :
         {Case{"no", [](TFormEdit* e) { e->ButtonNo->click(); }}, Case{"close box", [](TFormEdit* e) { e->close(); }},
          Case{"escape does nothing, then no", [](TFormEdit* e) {
                   QTest::keyClick(e, Qt::Key_Escape);
                   EXPECT_TRUE(e->isVisible());
                   e->ButtonNo->click();
               }}}) {
        SCOPED_TRACE(c.name);
        TempDrives drives;
        const std::string host = drives.WriteFile(kScript, before);
        BoxRecorder boxes;
        TBaseMainForm form;
        struct stat st {};
        ::stat(host.c_str(), &st);
        // A save replaces the file and so changes its inode. An equal number at the end shows that
        // none took place, even if the bytes were the same.
        const ino_t inode = st.st_ino;
        short answer = 0;
        ModalDriver driver({[&](QWidget* w) {
            Type(Editor(w), QStringLiteral("FILE ORIGINE = C:\\NUOVO"));
            // A reload would show this; nothing may reload.
            drives.WriteFile(kScript, before);
            drives.WriteFile("C:\\SPIA", "");
            c.answer(Editor(w));
            // The answer is read here because the editor may no longer exist once the click on the
            // main form returns.
            answer = Editor(w)->Risposta;
        }});
        form.ButtonEdita1->click();
        // Closing the window leaves the initial 2, while the No button sets 7. The Escape case
        // also ends with No, as Escape itself must leave the editor open.
        EXPECT_EQ(answer, std::string(c.name) == "close box" ? 2 : 7);
        EXPECT_EQ(drives.ReadFile(kScript), before);
        ::stat(host.c_str(), &st);
        EXPECT_EQ(st.st_ino, inode);
        EXPECT_EQ(ScriptRows(*form.StringGrid1), std::vector<std::string>{"2|OPZIONE|X"});
        EXPECT_TRUE(boxes.boxes.empty());
    }
}

TEST(Editor, HelpOpensOverTheEditorAndEnterReturnsToIt) {
    TempDrives drives;
    drives.WriteFile(kScript, "OPZIONE = X\r\n");
    BoxRecorder boxes;
    TBaseMainForm form;
    QString before, after, helpCaption;
    bool editorBlocked = false;
    // Three steps are needed for two windows: the editor, the help opened from it, and the editor
    // again after the help has closed.
    ModalDriver driver({[&](QWidget* w) {
                            // The no-break space, the blank and the tab at the end of a line would
                            // show any loss or change of text while the help was open.
                            Type(Editor(w), QString::fromUtf16(u"DIGITATO\u00a0 \t\r\nRIGA"));
                            before = MemoText(Editor(w));
                            Editor(w)->ButtonHelp1->click();
                        },
                        [&](QWidget* w) {
                            ASSERT_NE(qobject_cast<THelp1Form*>(w), nullptr);
                            helpCaption = w->windowTitle();
                            // The active modal window gets the input, so while this is the help
                            // the editor beneath it cannot be used.
                            editorBlocked = QApplication::activeModalWidget() == w;
                            // Return goes to the widget with the focus, or to the help window
                            // itself when none has it.
                            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w,
                                            Qt::Key_Return);
                        },
                        [&](QWidget* w) {
                            after = MemoText(Editor(w));
                            Editor(w)->ButtonNo->click();
                        }});
    form.ButtonEdita1->click();
    EXPECT_EQ(driver.StepsRun(), 3);
    EXPECT_EQ(helpCaption, QStringLiteral("Help1Form"));
    EXPECT_TRUE(editorBlocked);
    EXPECT_EQ(after, before);
    EXPECT_EQ(drives.ReadFile(kScript), "OPZIONE = X\r\n");
}

TEST(Editor, ScriptThatCannotBeOpenedOrIsTooLargeShowsNoEditor) {
    struct Case {
        const char* name;
        std::function<void(TempDrives&)> prepare;
        QString box;
    };
    for (const Case& c : {
             Case{"missing", [](TempDrives&) {}, QStringLiteral("Cannot open file C:\\VERMANTO.TXT.")},
             Case{"a directory", [](TempDrives& d) { d.MakeDir(kScript); },
                  QStringLiteral("Cannot open file C:\\VERMANTO.TXT.")},
             Case{"too large", [](TempDrives& d) { d.WriteFile(kScript, std::string(kMaxEditorBytes + 1, 'A')); },
                  QStringLiteral("Il file C:\\VERMANTO.TXT supera la dimensione massima dell'editor (16 MiB)")},
         }) {
        SCOPED_TRACE(c.name);
        TempDrives drives;
        // A valid script must exist while the form is built, so that the grid holds a row which
        // the failed opening could disturb. It is deleted afterwards, which also frees the name
        // for the directory case.
        drives.WriteFile(kScript, "OPZIONE = X\r\n");
        BoxRecorder boxes;
        TBaseMainForm form;
        ::unlink(drives.Host(kScript).c_str());
        c.prepare(drives);
        // Only boxes raised by the click below may count, so earlier ones are dropped.
        boxes.boxes.clear();
        // With no steps queued, the count of zero checked below shows that no editor appeared.
        ModalDriver driver({});
        form.ButtonEdita1->click();
        EXPECT_EQ(driver.StepsRun(), 0);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].kind, platform::BoxKind::Error);
        EXPECT_EQ(boxes.boxes[0].caption, QStringLiteral("ZEDIZURE VOREDADAZO"));
        EXPECT_EQ(boxes.boxes[0].text, c.box);
        EXPECT_EQ(ScriptRows(*form.StringGrid1), std::vector<std::string>{"2|OPZIONE|X"});
    }
}

TEST(Editor, RefusedWhileAnotherOperationRuns) {
    TempDrives drives;
    drives.WriteFile(kScript, "OPZIONE = X\r\n");
    BoxRecorder boxes;
    TBaseMainForm form;
    ModalDriver driver({});
    {
        // The guard keeps the form busy until the end of this block, and its value as a bool tells
        // whether it was obtained.
        TBaseMainForm::OperationGuard running(form);  // a backup or a restore in progress
        ASSERT_TRUE(running);
        // The handler is called directly, so it must refuse by itself. It does so without a box or
        // a change to the grid.
        form.ButtonEdita1Click();  // as a click queued during a progress handler arrives
    }
    EXPECT_EQ(driver.StepsRun(), 0);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(ScriptRows(*form.StringGrid1), std::vector<std::string>{"2|OPZIONE|X"});
}

TEST(Editor, FailedSaveKeepsTheFileAndShowsTheTypedTextAgain) {
    struct Case {
        const char* name;
        mode_t fileMode, dirMode;
    };
    // Saving puts a new file in place of the old one, which a writable directory would allow even
    // for a read-only file, so the first case needs the file's own mode to be respected. In the
    // second the file is writable but its directory accepts no new entry.
    for (const Case& c : {Case{"read-only file", 0444, 0777}, Case{"read-only directory", 0666, 0555}}) {
        SCOPED_TRACE(c.name);
        TempDrives drives;
        const std::string host = drives.WriteFile(kScript, "OPZIONE = X\r\n");
        ::chmod(host.c_str(), c.fileMode);
        Unprivileged::OpenUp(drives.Base());
        Unprivileged::OpenUp(drives.Root('C'), c.dirMode);
        BoxRecorder boxes;
        // Root ignores permission bits, so the test gives up its rights once the files are
        // prepared. The second step takes them back before it changes the modes.
        Unprivileged user;
        TBaseMainForm form;
        const QString typed = QStringLiteral("FILE ORIGINE = C:\\DIGITATO\r\nCOMPRIMI IN = C:\\A.ZIP");
        QString shownAgain;
        size_t boxesAtSecondShow = 0;
        // The first step's save fails, and the second step meets the editor that is opened again
        // after the error.
        ModalDriver driver({[&](QWidget* w) {
                                Type(Editor(w), typed);
                                Editor(w)->ButtonSi->click();
                            },
                            [&](QWidget* w) {
                                boxesAtSecondShow = boxes.boxes.size();
                                shownAgain = MemoText(Editor(w));
                                EXPECT_EQ(drives.ReadFile(kScript), "OPZIONE = X\r\n");
                                // The cause removed, the second "&Si" saves.
                                user.Restore();
                                ::chmod(drives.Root('C').c_str(), 0777);
                                ::chmod(host.c_str(), 0666);
                                Editor(w)->ButtonSi->click();
                            }});
        form.ButtonEdita1->click();
        // One box at this point means that the error was shown before the editor came back.
        EXPECT_EQ(boxesAtSecondShow, 1u);
        ASSERT_FALSE(boxes.boxes.empty());
        EXPECT_EQ(boxes.boxes[0].kind, platform::BoxKind::Error);
        EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Cannot create file C:\\VERMANTO.TXT."));
        EXPECT_EQ(shownAgain, typed);
        // The typed text already has CR LF between its lines and no final break, so the saved
        // bytes equal it exactly.
        EXPECT_EQ(drives.ReadFile(kScript), typed.toStdString());
        EXPECT_EQ(ScriptRows(*form.StringGrid1),
                  (std::vector<std::string>{"1|FILE ORIGINE|C:\\DIGITATO", "3|COMPRIMI IN|C:\\A.ZIP"}));
        ::chmod(drives.Root('C').c_str(), 0755);
    }
}
