// The restore end to end: a script in temporary drives, archives where it
// says, the chooser windows answered as an operator would.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QLocale>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "app/TBaseMainForm.h"
#include "backup/TVStatusForm.h"
#include "restore/TListFileForm.h"
#include "restore/TListaZipForm.h"
#include "restore/selection_mark.h"
#include "restore_support.h"
#include "support/host_files.h"
#include "support/temp_drives.h"
#include "support/widgets/box_recorder.h"
#include "support/widgets/modal_driver.h"
#include "support/zip_damage.h"

namespace fs = std::filesystem;

namespace {

const QString kNoArchive = QString::fromUtf8("Non è stato trovato nessun file con dati da recuperare");
const QString kFloppy = QStringLiteral("Inserire floppy nel'unita a:\\");
const QString kOverwrite =
    QString::fromUtf8("Attenzione: non è possibile effettuare il recupero dati con sovrascrittura di file presenti!");

// Every row of a chooser's grid, columns 1 .. n.
std::vector<std::vector<std::string>> Rows(const platform::TStringGrid& g) {
    // The mark column 0 is left out, so the result does not depend on which rows are ticked.
    std::vector<std::vector<std::string>> out;
    for (int r = 1; r < g.RowCount(); ++r) {
        std::vector<std::string> row;
        for (int c = 1; c < g.ColCount(); ++c) row.push_back(g.Cell(c, r));
        out.push_back(row);
    }
    return out;
}

// Marks row r of the archive chooser with F3 and confirms it.
void ChooseArchive(TListaZipForm& w, int r) {
    // F3 marks whichever row is current, so the row has to be selected first. The button handler
    // is then called directly, and once it accepts the mark the modal window closes and the
    // restore goes on.
    w.StringGrid1->SetCurrentCell(1, r);
    QTest::keyRelease(w.StringGrid1, Qt::Key_F3);
    w.ButtonElaboraClick();
}

// Takes a host path, not a Windows one. The expected date is worked out from the file's time and
// the system locale, because the short format differs from one machine to another and a literal
// would fail on some.
std::string ShortDate(const std::string& host) {
    const QDate d = QDateTime::fromSecsSinceEpoch(Mtime(host)).date();
    return QLocale::system().toString(d, QLocale::ShortFormat).toStdString();
}

// Counts the showings of the progress window: one per extraction batch.
class ShowCounter : public QObject {
public:
    // Watches the window from outside as an event filter. Qt drops the filter when this object is
    // destroyed, so a counter declared after the form can go before it.
    explicit ShowCounter(QWidget* w) { w->installEventFilter(this); }
    int shows = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Show) ++shows;
        // False passes the event on; true would keep it from the window itself.
        return false;
    }
};

TEST(RestoreDriver, NoGroupSaysSoAndNothingElse) {
    TempDrives drives("C");
    // There is a source row but no COMPRIMI IN row, and that does not make a group.
    auto form = MakeMainForm(drives, "DIRECTORY ORIGINE = C:\\DATI\r\nOPZIONE = RICORSIVO\r\n");
    BoxRecorder boxes;
    // A driver with no steps queued, as no window is expected to open.
    ModalDriver none;
    form->ButtonAvviaRecuperoDatiClick();
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{"Attenzione: Non sono stati rilevati gruppi di salvataggio"});
}

TEST(RestoreDriver, CancelledGroupIsSkippedAndFailedGroupsAreReported) {
    TempDrives drives("C");
    // The contents are no zip data. That is enough here, because each chooser is closed before an
    // archive is read.
    for (const char* g : {"G1", "G2", "G3"}) drives.WriteFile(std::string("C:\\B\\") + g + ".ZIP", g);
    auto form = MakeMainForm(drives,
                             "DIRECTORY ORIGINE = C:\\D1\r\nCOMPRIMI IN = C:\\B\\G1.ZIP\r\n"
                             "DIRECTORY ORIGINE = C:\\D2\r\nCOMPRIMI IN = C:\\B\\G2.ZIP\r\n"
                             "DIRECTORY ORIGINE = C:\\D3\r\nCOMPRIMI IN = C:\\B\\G3.ZIP\r\n"
                             "DIRECTORY ORIGINE = Q:\\D4\r\nCOMPRIMI IN = C:\\B\\G4.ZIP\r\n"
                             "DIRECTORY ORIGINE = C:\\D5\r\nCOMPRIMI IN = C:\\B\\G5.ZIP\r\n");
    BoxRecorder boxes;
    // One answer for each group in order; the false declines group 2. Groups 4 and 5 are accepted
    // but fail: drive Q: does not exist among the temporary drives, and G5.ZIP was not written.
    boxes.QueueAnswers({true, false, true, true, true});
    std::vector<std::string> listed;
    ModalDriver responder;
    // Two steps for five groups: only 1 and 3 get as far as the archive chooser.
    for (int i = 0; i < 2; ++i)
        responder.Then<TListaZipForm>([&](TListaZipForm& w) {
            listed.push_back(w.StringGrid1->Cell(1, 1));
            w.ButtonChiudiClick();
        });
    form->ButtonAvviaRecuperoDatiClick();
    EXPECT_EQ(listed, (std::vector<std::string>{"G1.ZIP", "G3.ZIP"}));
    // Nothing pending means that each queued window did open; a step that was not reached would
    // otherwise go unnoticed.
    EXPECT_EQ(responder.Pending(), 0u);
    const std::vector<QString> expected{
        QString::fromUtf8("Avviare procedura per elaborazione gruppo N° 1?"),
        QString::fromUtf8("Avviare procedura per elaborazione gruppo N° 2?"),
        QString::fromUtf8("Avviare procedura per elaborazione gruppo N° 3?"),
        QString::fromUtf8("Avviare procedura per elaborazione gruppo N° 4?"),
        QString::fromUtf8("Attenzione: Riscontrato errore durante il controllo di validità dei dati!"),
        QString::fromUtf8("Avviare procedura per elaborazione gruppo N° 5?"),
        kNoArchive,
    };
    // The order matters as much as the texts. The error of group 4 comes before the question for
    // group 5, so a failed group does not end the press.
    EXPECT_EQ(boxes.Texts(), expected);
}

TEST(RestoreDriver, ArchiveChooserListsEveryPlaceInScriptOrder) {
    TempDrives drives("CD");
    // The content of nine characters is what the size column must show for this row.
    const std::string own = drives.WriteFile("C:\\BACKUP\\DATI.ZIP", "own place");
    // An archive without members: the content chooser opens on it.
    const std::string copy1 =
        drives.WriteFile("D:\\COPIA1\\DATI.ZIP", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    const std::string copy2 = drives.WriteFile("D:\\copia2\\dati.zip", "2");  // found regardless of case
    // The time is chosen for the check below that looks for "23": the hour would bring it in,
    // while the date 4 March 2021 does not contain it.
    SetMtime(copy1, QDateTime(QDate(2021, 3, 4), QTime(23, 59, 58)).toSecsSinceEpoch());
    // COPIA1 is written without a closing backslash and COPIA2 with one, yet both are listed with
    // it. NESSUNA does not exist and must add no row.
    auto form = MakeMainForm(drives,
                             "DIRECTORY ORIGINE = C:\\DATI\\\r\nOPZIONE = RICORSIVO\r\n"
                             "COMPRIMI IN = C:\\BACKUP\\DATI.ZIP\r\n"
                             "COPIA FILE COMPRESSO IN = D:\\COPIA1\r\n"
                             "COPIA FILE COMPRESSO IN = D:\\COPIA2\\\r\n"
                             "COPIA FILE COMPRESSO IN = D:\\NESSUNA\r\n");
    BoxRecorder boxes;
    std::vector<std::vector<std::string>> rows;
    std::string destination;
    ModalDriver responder;
    responder
        .Then<TListaZipForm>([&](TListaZipForm& w) {
            rows = Rows(*w.StringGrid1);
            // Row 2 is the archive without members, the only one of the three that can be opened.
            ChooseArchive(w, 2);
        })
        .Then<TListFileForm>([&](TListFileForm& w) {
            destination = w.CartellaDestinazione;
            w.ButtonChiudiClick();
        });
    form->ButtonAvviaRecuperoDatiClick();
    EXPECT_EQ(responder.Pending(), 0u);
    // The name and directory are shown as the script writes them, even for the copy stored as
    // copia2\dati.zip. The middle size is 4 + 18 = 22 bytes.
    const std::vector<std::vector<std::string>> expected{
        {"DATI.ZIP", "C:\\BACKUP\\", "9", ShortDate(own)},
        {"DATI.ZIP", "D:\\COPIA1\\", "22", ShortDate(copy1)},
        {"DATI.ZIP", "D:\\COPIA2\\", "1", ShortDate(copy2)},
    };
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(rows[1][3].find("23"), std::string::npos) << "date only, no time";
    EXPECT_EQ(destination, "C:\\DATI\\");
    // A script with a single group asks for no confirmation, so the list of boxes stays empty.
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST(RestoreDriver, FloppyMessageBeforeEveryTestOfTheFloppyPlace) {
    TempDrives drives("CA");
    drives.WriteFile("A:\\X.ZIP", "x");
    drives.WriteFile("C:\\B\\Y.ZIP", "y");
    auto form = MakeMainForm(drives,
                             "DIRECTORY ORIGINE = C:\\DATI\r\nOPZIONE = RICORSIVO\r\n"
                             "COMPRIMI IN = a:\\X.ZIP\r\nCREA CARTELLA DATA IN = C:\\STORICO\r\n"
                             // An option row after the archive row lists it again.
                             "DIRECTORY ORIGINE = C:\\DATI2\r\nCOMPRIMI IN = C:\\B\\Y.ZIP\r\nOPZIONE = RICORSIVO\r\n"
                             // An archive found only in a copy directory.
                             "DIRECTORY ORIGINE = C:\\DATI3\r\nCOMPRIMI IN = C:\\NO\\Y.ZIP\r\n"
                             "COPIA FILE COMPRESSO IN = C:\\B\r\n");
    BoxRecorder boxes;
    std::vector<std::vector<std::vector<std::string>>> listed;
    std::vector<size_t> boxesBefore;
    ModalDriver responder;
    for (int i = 0; i < 3; ++i)
        responder.Then<TListaZipForm>([&](TListaZipForm& w) {
            listed.push_back(Rows(*w.StringGrid1));
            // The count is taken while the chooser is open, which shows that the floppy messages
            // came before it and not after.
            boxesBefore.push_back(boxes.boxes.size());
            w.ButtonChiudiClick();
        });
    form->ButtonAvviaRecuperoDatiClick();
    ASSERT_EQ(listed.size(), 3u);
    // Group 1: the archive row and the date-folder row after it.
    EXPECT_EQ(listed[0].size(), 1u);
    // The script writes the drive as "a:", and the list shows it in upper case.
    EXPECT_EQ(listed[0][0][1], "A:\\");
    EXPECT_EQ(boxesBefore[0], 3u);  // the confirmation and two floppy messages
    EXPECT_EQ(boxes.Texts()[1], kFloppy);
    EXPECT_EQ(boxes.Texts()[2], kFloppy);
    // The archive row lists Y.ZIP once and the option row after it once more. In group 1 the
    // option row stands before the archive row and adds nothing.
    EXPECT_EQ(listed[1].size(), 2u);
    ASSERT_EQ(listed[2].size(), 1u);
    // C:\NO\Y.ZIP does not exist, so the only row comes from the copy directory.
    EXPECT_EQ(listed[2][0][1], "C:\\B\\");
    EXPECT_EQ(boxes.boxes.size(), 5u);  // three confirmations, two floppy messages
}

// A source tree, its archive made by Info-ZIP zip at the script's place.
struct RestoreScene {
    // Fill files first and then call Make, which writes them, zips them and empties the source
    // again. Afterwards the drives hold what an operator has after losing the data: the archive
    // and an empty C:\DATI.
    TempDrives drives{"CD"};
    std::vector<std::pair<std::string, std::string>> files;  // member name -> content
    // The seconds are even because a zip's DOS time counts in steps of two; an odd value might not
    // come back unchanged.
    long long mtime = QDateTime(QDate(2024, 2, 29), QTime(10, 20, 30)).toSecsSinceEpoch();

    void Make(const std::string& archiveWin = "C:\\BACKUP\\DATI.ZIP") {
        for (const auto& [name, content] : files) {
            std::string win = "C:\\DATI\\" + name;
            for (char& c : win)
                if (c == '/') c = '\\';
            // The time has to be set before MakeZip runs, because the archive records the time it
            // finds on the file. Member names use "/", which the loop above has turned into "\"
            // for the Windows path.
            SetMtime(drives.WriteFile(win, content), mtime);
        }
        // Names are passed in the order of files, and the chooser lists them in that order, so a
        // test may compare row i with files[i].
        std::vector<std::string> names;
        for (const auto& f : files) names.push_back(f.first);
        drives.MakeDir(platform::WinDirectoryPart(archiveWin));
        MakeZip(drives.Host(archiveWin), drives.Host("C:\\DATI"), names);
        // The operator lost the files: the source directory is empty again.
        for (const auto& e : fs::directory_iterator(drives.Host("C:\\DATI"))) fs::remove_all(e.path());
    }
    // Joins the path by hand, so a member name can be given with the "/" it has in the archive.
    std::string Host(const std::string& name) const { return drives.Root('C') + "/DATI/" + name; }
};

const char* const kOneGroup =
    "DIRECTORY ORIGINE = C:\\DATI\r\nCOMPRIMI IN = C:\\BACKUP\\DATI.ZIP\r\n"
    "COPIA FILE COMPRESSO IN = D:\\COPIE\r\n";

TEST(RestoreDriver, RestoresTickedMembersWithContentAndTimes) {
    RestoreScene scene;
    // The names cover a space, a subdirectory two levels deep and double quotes, each of which
    // must survive both the archive and the restore.
    scene.files = {{"a.txt", "alpha"},
                   {"Relazione finale.docx", "report"},
                   {"sub/dir/b.txt", "beta"},
                   {"skip.txt", "not ticked"},
                   {"say \"hi\".txt", "quoted"}};
    scene.Make();
    // The archive is copied to the second place so that the test can choose row 2 and restore from
    // a copy instead of from the script's own archive.
    fs::create_directories(scene.drives.Host("D:\\COPIE"));
    fs::copy_file(scene.drives.Host("C:\\BACKUP\\DATI.ZIP"), scene.drives.Host("D:\\COPIE\\DATI.ZIP"));
    auto form = MakeMainForm(scene.drives, kOneGroup);
    BoxRecorder boxes;
    std::vector<std::vector<std::string>> members;
    ModalDriver responder;
    responder.Then<TListaZipForm>([&](TListaZipForm& w) { ChooseArchive(w, 2); })
        .Then<TListFileForm>([&](TListFileForm& w) {
            members = Rows(*w.StringGrid1);
            // The rows start out ticked, so a single F3 on "skip.txt" unticks it. It is searched
            // for by name, so the step does not depend on its position.
            for (int r = 1; r < w.StringGrid1->RowCount(); ++r)
                if (w.StringGrid1->Cell(1, r) == "skip.txt") {
                    w.StringGrid1->SetCurrentCell(1, r);
                    QTest::keyRelease(w.StringGrid1, Qt::Key_F3);
                }
            w.ButtonAvviaDecompressioneClick();
        });
    form->ButtonAvviaRecuperoDatiClick();
    EXPECT_EQ(responder.Pending(), 0u);
    // The streamed text is evaluated only when the check fails, and then there is a first box to
    // read.
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.Texts()[0].toStdString();

    ASSERT_EQ(members.size(), scene.files.size());
    for (size_t i = 0; i < members.size(); ++i) {
        EXPECT_EQ(members[i][0], scene.files[i].first);
        EXPECT_EQ(members[i][1], std::to_string(scene.files[i].second.size()));
        // The date is day, month and two-digit year with a trailing space, unlike the archive
        // chooser, which uses the system's short format.
        EXPECT_EQ(members[i][2], "29/02/24 ");
    }
    for (const auto& [name, content] : scene.files) {
        SCOPED_TRACE(name);
        if (name == "skip.txt") {
            EXPECT_FALSE(fs::exists(scene.Host(name)));
            continue;
        }
        EXPECT_EQ(scene.drives.ReadFile("C:\\DATI\\" + name), content);
        // The restored file carries the time of the lost original, not the time of the extraction.
        EXPECT_EQ(Mtime(scene.Host(name)), scene.mtime);
    }
}

TEST(RestoreDriver, ExtractsInBatchesOfOneHundredRows) {
    // 250 leaves a partial last batch, while 100 fills one batch exactly. The second case shows
    // what happens at the boundary.
    for (int n : {250, 100}) {
        SCOPED_TRACE(n);
        RestoreScene scene;
        for (int i = 1; i <= n; ++i) scene.files.push_back({"f" + std::to_string(i) + ".txt", std::to_string(i)});
        scene.Make();
        auto form = MakeMainForm(scene.drives, kOneGroup);
        BoxRecorder boxes;
        // The counter is attached before the press, so that the first showing is counted too.
        ShowCounter counter(form->VStatusForm);
        ModalDriver responder;
        responder.Then<TListaZipForm>([&](TListaZipForm& w) { ChooseArchive(w, 1); })
            .Then<TListFileForm>([&](TListFileForm& w) { w.ButtonAvviaDecompressioneClick(); });
        form->ButtonAvviaRecuperoDatiClick();
        EXPECT_TRUE(boxes.boxes.empty());
        // 250 rows: 1-100, 101-200, 201-250; 100 rows: one batch and an empty last showing.
        EXPECT_EQ(counter.shows, n == 250 ? 3 : 2);
        EXPECT_FALSE(form->VStatusForm->isVisible());
        // Each file contains its own number, so a member that was skipped between batches or
        // written under another name is found. The assertion stops at the first failure instead of
        // reporting hundreds.
        for (int i = 1; i <= n; ++i)
            ASSERT_EQ(scene.drives.ReadFile("C:\\DATI\\f" + std::to_string(i) + ".txt"), std::to_string(i));
    }
}

TEST(RestoreDriver, ExistingMemberStopsTheWholeGroup) {
    RestoreScene scene;
    scene.files = {{"a.txt", "alpha"}, {"b.txt", "beta"}};
    scene.Make();
    auto form = MakeMainForm(scene.drives, kOneGroup);
    BoxRecorder boxes;
    {
        // The chooser itself refuses while the file is there.
        scene.drives.WriteFile("C:\\DATI\\B.TXT", "already here");
        ModalDriver responder;
        responder.Then<TListaZipForm>([&](TListaZipForm& w) { ChooseArchive(w, 1); })
            .Then<TListFileForm>([&](TListFileForm& w) {
                // A refusal leaves the chooser open, so the step has to close it itself; otherwise
                // the modal call would not return.
                w.ButtonAvviaDecompressioneClick();
                EXPECT_TRUE(w.isVisible());
                w.ButtonChiudiClick();
            });
        form->ButtonAvviaRecuperoDatiClick();
        EXPECT_EQ(boxes.Texts(), std::vector<QString>{kOverwrite});
        // Removed so that the second part starts with no existing member and gets past the
        // chooser's own check.
        fs::remove(scene.Host("B.TXT"));
    }
    {
        // A file that appears after the chooser closed: the restore checks again.
        boxes.boxes.clear();
        ModalDriver responder;
        responder.Then<TListaZipForm>([&](TListaZipForm& w) { ChooseArchive(w, 1); })
            .Then<TListFileForm>([&](TListFileForm& w) {
                w.ButtonAvviaDecompressioneClick();
                // The chooser has accepted by now, but this step is still running inside its modal
                // call. The file therefore appears between the chooser's check and the one made by
                // the restore.
                scene.drives.WriteFile("C:\\DATI\\b.txt", "already here");
            });
        form->ButtonAvviaRecuperoDatiClick();
        EXPECT_EQ(boxes.Texts(), std::vector<QString>{kOverwrite});
        // a.txt was not in the way, yet it is not extracted either: the check covers the whole
        // group before anything is written.
        EXPECT_FALSE(fs::exists(scene.Host("a.txt")));
        EXPECT_EQ(scene.drives.ReadFile("C:\\DATI\\b.txt"), "already here");
    }
}

TEST(RestoreDriver, HostileArchiveWritesNothingOutsideAndSaysWhatItRefused) {
    TempDrives drives("C");
    // The destination lies two levels deep, so a member that climbs out of it would still land
    // inside the temporary drive, where the checks below can look for it.
    drives.MakeDir("C:\\SITO\\DATI");
    drives.MakeDir("C:\\BACKUP");
    fs::copy_file(std::string(VERMANTO_FIXTURES_DIR) + "/generated/inner-dotdot.zip",
                  drives.Host("C:\\BACKUP\\DATI.ZIP"));
    auto form = MakeMainForm(drives, "DIRECTORY ORIGINE = C:\\SITO\\DATI\r\nCOMPRIMI IN = C:\\BACKUP\\DATI.ZIP\r\n");
    BoxRecorder boxes;
    ModalDriver responder;
    responder.Then<TListaZipForm>([&](TListaZipForm& w) { ChooseArchive(w, 1); })
        .Then<TListFileForm>([&](TListFileForm& w) { w.ButtonAvviaDecompressioneClick(); });
    form->ButtonAvviaRecuperoDatiClick();
    // The ordinary member of the same archive is restored; refusing one does not stop the others.
    EXPECT_TRUE(fs::exists(drives.Host("C:\\SITO\\DATI\\ok.txt")));
    // From C:\SITO\DATI the name a/../../b.txt goes down into a, back up to DATI and up again to
    // SITO, which gives C:\SITO\b.txt.
    EXPECT_FALSE(fs::exists(drives.Root('C') + "/SITO/b.txt"));
    EXPECT_FALSE(fs::exists(drives.Root('C') + "/b.txt"));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    // An extraction that finishes with refused members ends in an information box listing them,
    // not in an error box.
    EXPECT_EQ(boxes.boxes[0].kind, platform::BoxKind::Information);
    EXPECT_TRUE(boxes.boxes[0].text.startsWith("Recupero dati completato con errori:\n"));
    EXPECT_TRUE(boxes.boxes[0].text.contains("a/../../b.txt")) << boxes.boxes[0].text.toStdString();
}

}  // namespace

namespace {

// A one-member archive at C:\B\A.ZIP, made by zip from a scratch directory.
void MakeOneMemberArchive(TempDrives& drives, const std::string& member, const std::string& content) {
    const std::string scratch = drives.Base() + "/scratch";
    fs::create_directories(scratch);
    { std::ofstream(scratch + "/" + member) << content; }
    fs::create_directories(drives.Host("C:\\B"));
    // The stream above is a temporary, so the file has been written out and closed before zip
    // reads it.
    MakeZip(drives.Host("C:\\B\\A.ZIP"), scratch, {member});
}

TEST(RestoreDriver, WhereEachKindOfSourceRowRestoresTo) {
    // The destination is what the chooser shows and restored is where the file must really appear.
    // Both are checked, since one could be right without the other.
    struct Case {
        const char* sourceRow;
        const char* restored;     // Windows form of the restored member
        const char* destination;  // the content chooser's directory
    };
    const Case cases[] = {
        // Missing directories are created, whole path; a trailing "\" changes nothing.
        {"DIRECTORY ORIGINE = C:\\NUOVA\\DATI\\", "C:\\NUOVA\\DATI\\M.TXT", "C:\\NUOVA\\DATI\\"},
        {"DIRECTORY ORIGINE = C:\\NUOVA\\DATI", "C:\\NUOVA\\DATI\\M.TXT", "C:\\NUOVA\\DATI\\"},
        // A file source restores beside where the file was.
        {"FILE ORIGINE = C:\\CONTI\\M.TXT", "C:\\CONTI\\M.TXT", "C:\\CONTI\\"},
        // A bare drive root is the root, not the drive's current directory.
        {"DIRECTORY ORIGINE = C:\\", "C:\\M.TXT", "C:\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sourceRow);
        // New drives for each case. The first two restore to the same path, so with shared drives
        // the second would be refused because the file exists.
        TempDrives drives("C");
        MakeOneMemberArchive(drives, "M.TXT", "member");
        fs::create_directories(drives.Host("C:\\ALTROVE"));
        auto form = MakeMainForm(drives, std::string(c.sourceRow) + "\r\nCOMPRIMI IN = C:\\B\\A.ZIP\r\n");
        // The current directory must not decide where a root restores.
        ASSERT_EQ(::chdir(drives.Host("C:\\ALTROVE").c_str()), 0);
        BoxRecorder boxes;
        std::string destination;
        ModalDriver responder;
        responder.Then<TListaZipForm>([&](TListaZipForm& w) { ChooseArchive(w, 1); })
            .Then<TListFileForm>([&](TListFileForm& w) {
                destination = w.CartellaDestinazione;
                w.ButtonAvviaDecompressioneClick();
            });
        form->ButtonAvviaRecuperoDatiClick();
        EXPECT_TRUE(boxes.boxes.empty());
        // The directory ends in a backslash whether or not the source row does, and for a FILE
        // ORIGINE row it is the part before the file name.
        EXPECT_EQ(destination, c.destination);
        EXPECT_EQ(drives.ReadFile(c.restored), "member");
    }
}

// An archive that cannot be read is said to be so, with the cause; the
// content chooser does not open and the destination is not created.
TEST(RestoreDriver, AnArchiveThatCannotBeReadIsReportedAndNothingIsCreated) {
    TempDrives drives("C");
    // A file of 4000 equal letters has the right name but no zip structure, so it is listed by the
    // first chooser and fails only when it is opened.
    drives.WriteFile("C:\\B\\A.ZIP", std::string(4000, 'x'));
    auto form = MakeMainForm(drives, "DIRECTORY ORIGINE = C:\\DATI\\NUOVA\r\nCOMPRIMI IN = C:\\B\\A.ZIP\r\n");
    BoxRecorder boxes;
    ModalDriver responder;
    // Only the archive chooser gets a step, as the content chooser must not open.
    responder.Then<TListaZipForm>([&](TListaZipForm& w) { ChooseArchive(w, 1); });
    form->ButtonAvviaRecuperoDatiClick();
    EXPECT_EQ(responder.Pending(), 0u);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    const std::string text = boxes.boxes[0].text.toStdString();
    EXPECT_EQ(text,
              "Impossibile leggere l'archivio C:\\B\\A.ZIP: non è un archivio zip "
              "(manca il record finale della directory centrale)");
    // Not even the parent of the destination exists, so the archive is read before any directory
    // is made.
    EXPECT_FALSE(fs::exists(drives.Host("C:\\DATI")));
}

// An archive cut short (a stick that failed during the copy) is said to be
// damaged before the chooser opens, which lists the members its local headers
// show; of those ticked, the sound ones are restored and one that fails its
// CRC is named.
TEST(RestoreDriver, ADamagedArchiveIsSaidSoAndWhatCanBeRestoredIs) {
    TempDrives drives("C");
    const std::string scratch = drives.Base() + "/scratch";
    fs::create_directories(scratch);
    std::string noise(5000, '\0');
    // A fixed formula gives the same bytes on each run. They show little repetition, so deflate
    // can hardly shrink them and c.bin stays long enough to be cut in the middle.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    { std::ofstream(scratch + "/a.txt") << std::string(3000, 'a'); }
    { std::ofstream(scratch + "/b.txt") << "beta\n"; }
    { std::ofstream(scratch + "/c.bin", std::ios::binary) << noise; }
    const std::string archive = drives.Host("C:\\B") + "/A.ZIP";
    fs::create_directories(drives.Host("C:\\B"));
    MakeZip(archive, scratch, {"a.txt", "b.txt", "c.bin"});
    // The first member is damaged in place and the last is cut off below, which leaves b.txt as
    // the only sound one.
    ASSERT_TRUE(DamageZipMember(archive, "a.txt"));
    // Read only to find where to cut. Local headers come before the central directory, so the
    // first "c.bin" is the one in its local header.
    std::string bytes;
    {
        std::ifstream in(archive, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Cut inside c.bin's data: its name in its local header, then at least 100 bytes on.
    fs::resize_file(archive, bytes.find("c.bin") + 200);

    auto form = MakeMainForm(drives, "DIRECTORY ORIGINE = C:\\DATI\r\nCOMPRIMI IN = C:\\B\\A.ZIP\r\n");
    BoxRecorder boxes;
    std::vector<std::vector<std::string>> members;
    ModalDriver responder;
    responder.Then<TListaZipForm>([&](TListaZipForm& w) { ChooseArchive(w, 1); })
        .Then<TListFileForm>([&](TListFileForm& w) {
            members = Rows(*w.StringGrid1);
            // Both rows are ticked, including the damaged a.txt: that its data are bad comes out
            // only during the extraction.
            EXPECT_TRUE(IsMarked(*w.StringGrid1, 1) && IsMarked(*w.StringGrid1, 2));
            w.ButtonAvviaDecompressioneClick();
        });
    form->ButtonAvviaRecuperoDatiClick();
    EXPECT_EQ(responder.Pending(), 0u);
    // c.bin is missing from the list because its data run past the end of the file. The first box
    // names it instead.
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0][0], "a.txt");
    EXPECT_EQ(members[1][0], "b.txt");
    // One box comes before the content chooser and tells what was found; the other comes after the
    // extraction and tells what failed.
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].kind, platform::BoxKind::Information);
    EXPECT_EQ(boxes.boxes[0].text.toStdString(),
              "Attenzione: C:\\B\\A.ZIP: archivio danneggiato o troncato (manca il record finale della directory "
              "centrale).\nFile ritrovati ed elencati: 2; saranno recuperati solo quelli integri.\nNon "
              "recuperabili:\nc.bin: dati oltre la fine dell'archivio");
    EXPECT_TRUE(boxes.boxes[1].text.startsWith("Recupero dati completato con errori:\na.txt: "))
        << boxes.boxes[1].text.toStdString();
    EXPECT_EQ(drives.ReadFile("C:\\DATI\\b.txt"), "beta\n");
    // A member that fails its check must leave no file behind, not even a partial one that could
    // be taken for a good copy.
    EXPECT_FALSE(fs::exists(drives.Host("C:\\DATI") + "/a.txt"));
    EXPECT_FALSE(fs::exists(drives.Host("C:\\DATI") + "/c.bin"));
}

// The progress handlers let input through while the unzip works; whatever
// happens to the grid meanwhile (here: a reload in which group 2's source
// drive does not exist), the later groups are checked and listed from the
// rows as they were when the restore started.
TEST(RestoreDriver, GridChangedDuringAnExtractionLeavesTheLaterGroupsAsTheyWere) {
    TempDrives drives("C");
    MakeOneMemberArchive(drives, "M.TXT", "member");
    drives.WriteFile("C:\\B\\G2.ZIP", "not read: the chooser is closed");
    auto form = MakeMainForm(drives,
                             "DIRECTORY ORIGINE = C:\\D1\r\nCOMPRIMI IN = C:\\B\\A.ZIP\r\n"
                             "DIRECTORY ORIGINE = C:\\D2\r\nCOMPRIMI IN = C:\\B\\G2.ZIP\r\n");
    bool reloaded = false;
    // The form's own handler is kept and called at the end of the replacement, so the progress
    // display and the cancel flag work as usual.
    auto inner = form->UnzipFile1.OnMinorCallback;
    form->UnzipFile1.OnMinorCallback = [&](const std::string& item, int percent, bool& cancel) {
        // The handler may be called many times during an extraction; the flag lets the reload
        // happen only once.
        if (!reloaded) {
            reloaded = true;
            // The new script points group 2 at a drive that does not exist and at another archive,
            // and has one row more. If the restore read the live grid, each of these would show in
            // the checks below.
            drives.WriteFile("C:\\VERMANTO.TXT",
                             "DIRECTORY ORIGINE = C:\\D1\r\nCOMPRIMI IN = C:\\B\\A.ZIP\r\n"
                             "DIRECTORY ORIGINE = Q:\\D2\r\nCOMPRIMI IN = C:\\ALTRO.ZIP\r\n"
                             "OPZIONE = COMPRIMI SOTTODIRECTORY\r\n");
            form->AggiornaScript();
        }
        inner(item, percent, cancel);
    };
    BoxRecorder boxes;
    boxes.QueueAnswers({true, true});
    std::vector<std::vector<std::string>> secondGroup;
    ModalDriver responder;
    responder.Then<TListaZipForm>([&](TListaZipForm& w) { ChooseArchive(w, 1); })
        .Then<TListFileForm>([&](TListFileForm& w) { w.ButtonAvviaDecompressioneClick(); })
        .Then<TListaZipForm>([&](TListaZipForm& w) {
            secondGroup = Rows(*w.StringGrid1);
            w.ButtonChiudiClick();
        });
    form->ButtonAvviaRecuperoDatiClick();
    EXPECT_TRUE(reloaded);
    EXPECT_EQ(responder.Pending(), 0u);
    EXPECT_EQ(drives.ReadFile("C:\\D1\\M.TXT"), "member");
    // No validity error appears between or after the questions, so group 2 was checked with its
    // original source on C: and not with the reloaded one on Q:.
    EXPECT_EQ(boxes.Texts(),
              (std::vector<QString>{QString::fromUtf8("Avviare procedura per elaborazione gruppo N° 1?"),
                                    QString::fromUtf8("Avviare procedura per elaborazione gruppo N° 2?")}));
    ASSERT_EQ(secondGroup.size(), 1u);
    // G2.ZIP comes from the rows taken at the start; the reloaded grid would have led to
    // ALTRO.ZIP.
    EXPECT_EQ(secondGroup[0][0], "G2.ZIP");
    // Five script rows and the heading make 6; the first script had four rows and would give 5.
    EXPECT_EQ(form->StringGrid1->RowCount(), 6);  // the grid itself shows the reloaded script
}

TEST(RestoreDriver, DestinationThatCannotBeMadeEndsThePress) {
    TempDrives drives("C");
    MakeOneMemberArchive(drives, "M.TXT", "member");
    // SUB cannot be created below a path that is a file, so making the destination fails whatever
    // the user's rights are.
    drives.WriteFile("C:\\FILE.TXT", "a file where a directory should be");
    auto form = MakeMainForm(drives,
                             "DIRECTORY ORIGINE = C:\\FILE.TXT\\SUB\r\nCOMPRIMI IN = C:\\B\\A.ZIP\r\n"
                             "DIRECTORY ORIGINE = C:\\DATI\r\nCOMPRIMI IN = C:\\B\\A.ZIP\r\n");
    BoxRecorder boxes;
    ModalDriver responder;
    responder.Then<TListaZipForm>([&](TListaZipForm& w) { ChooseArchive(w, 1); })
        .Then<TListFileForm>([&](TListFileForm& w) { w.ButtonAvviaDecompressioneClick(); });
    form->ButtonAvviaRecuperoDatiClick();
    // There is one confirmation and one error. Group 2 is sound, but it is not even asked about:
    // unlike a missing archive, this failure ends the whole press.
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].kind, platform::BoxKind::Confirmation);
    EXPECT_EQ(boxes.boxes[1].kind, platform::BoxKind::Error);
    EXPECT_TRUE(boxes.boxes[1].text.contains("FILE.TXT")) << boxes.boxes[1].text.toStdString();
    // The failure must also undo the state of a running restore. A progress window left open or a
    // button left disabled would keep the operator from trying again.
    EXPECT_FALSE(form->VStatusForm->isVisible());
    EXPECT_TRUE(form->ButtonAvviaRecuperoDati->isEnabled());
}

TEST(RestoreDriver, HoldsOffOtherOperationsWhileItRuns) {
    TempDrives drives("C");
    drives.WriteFile("C:\\B\\A.ZIP", "x");
    // Archive A.ZIP holds no zip data, which does not matter because the chooser is closed without
    // choosing it.
    auto form = MakeMainForm(drives, "DIRECTORY ORIGINE = C:\\DATI\r\nCOMPRIMI IN = C:\\B\\A.ZIP\r\n");
    BoxRecorder boxes;
    {
        // Another operation is running: the press does nothing.
        TBaseMainForm::OperationGuard other(*form);
        ModalDriver none;
        form->ButtonAvviaRecuperoDatiClick();
        // The press returns without a message and without opening a window, as the guard above is
        // still held.
        EXPECT_TRUE(boxes.boxes.empty());
    }
    bool disabled = false;
    bool refused = false;
    ModalDriver responder;
    responder.Then<TListaZipForm>([&](TListaZipForm& w) {
        // Read while the chooser is open, which is in the middle of the restore. The backup button
        // is checked too, since both operations share the guard.
        disabled = !form->ButtonAvviaRecuperoDati->isEnabled() && !form->ButtonEffettuaSalvataggio->isEnabled();
        // The temporary guard is false when another operation holds the form. It is gone at the
        // end of the statement, so the attempt does not outlast the check.
        refused = !TBaseMainForm::OperationGuard(*form);
        w.ButtonChiudiClick();
    });
    form->ButtonAvviaRecuperoDatiClick();
    EXPECT_TRUE(disabled);
    EXPECT_TRUE(refused);
    // The buttons come back when the restore ends, even though the operator closed the chooser
    // without restoring anything.
    EXPECT_TRUE(form->ButtonAvviaRecuperoDati->isEnabled());
}

}  // namespace
