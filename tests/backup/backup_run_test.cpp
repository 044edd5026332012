// The backup run end to end: the main window offscreen, a drive map onto
// temporary directories, a fixed day, real files and real archives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <filesystem>
#include <set>

#include "backup/TVStatusForm.h"
#include "backup/backup_rows.h"
#include "backup/file_ops.h"
#include "platform/clock.h"
#include "support/other_readers.h"
#include "support/random_bytes.h"
#include "support/script_text.h"
#include "support/shell.h"
#include "support/unprivileged.h"
#include "support/widgets/main_form.h"
#include "support/zip_damage.h"
#include "system/paths.h"

namespace fs = std::filesystem;

namespace {

// Member names as Info-ZIP lists them.
std::set<std::string> ZipNames(const std::string& host) {
    std::set<std::string> names;
    std::string out = Shell("unzip -Z1 " + Quote(host), false).out;
    size_t start = 0;
    for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
        names.insert(out.substr(start, nl - start));
    return names;
}

class BackupRun : public ::testing::Test {
protected:
    const platform::TestSeam<QDate()>::Replacement today_ =
        platform::seams::Today.Replace([] { return QDate(2024, 3, 5); });

    // Sources present in every test.
    void WriteSources(TempDrives& d) {
        d.WriteFile("C:\\DATI\\A.TXT", "alfa");
        d.WriteFile("C:\\DATI\\B.TXT", "beta");
        d.WriteFile("C:\\DATI\\SUB\\C.TXT", "gamma");
        d.WriteFile("C:\\DOC\\R.TXT", "erre");
        d.WriteFile("C:\\DOC\\SUB\\S.TXT", "esse");
        d.WriteFile("C:\\REPORT.TXT", "rapporto");
        d.MakeDir("D:\\ARCHIVIO");
    }

    std::unique_ptr<FormOnDrives> Start(std::initializer_list<const char*> script) {
        auto env = std::make_unique<FormOnDrives>(CrLf({script.begin(), script.end()}));
        WriteSources(env->drives);
        return env;
    }

    static void Press(FormOnDrives& env) { env.form->ButtonEffettuaSalvataggio->click(); }

    // One group (C:\DATI into C:\BACKUP\DATI.ZIP, copied to D:\COPIE) backed
    // up once; B.TXT holds enough data to damage.
    std::unique_ptr<FormOnDrives> BackedUpOnce() {
        auto env = Start({
            "DIRECTORY ORIGINE = C:\\DATI",
            "COMPRIMI IN = C:\\BACKUP\\DATI.ZIP",
            "COPIA FILE COMPRESSO IN = D:\\COPIE",
        });
        env->drives.WriteFile("C:\\DATI\\B.TXT", std::string(2000, 'b') + "beta");
        Press(*env);
        EXPECT_EQ(env->boxes->Texts().back(), "Compressione dati Completata");
        return env;
    }
};

TEST_F(BackupRun, TwoGroupsWithCopiesAndDateFolders) {
    auto env = Start({
        "DIRECTORY ORIGINE = C:\\DATI",
        "OPZIONE = COMPRIMI SOTTODIRECTORY",
        "COMPRIMI IN = C:\\BACKUP\\NUOVA\\DATI.ZIP",
        "COPIA FILE COMPRESSO IN = D:\\COPIE",
        "DIRECTORY ORIGINE = C:\\DOC\\",
        "OPZIONE = COMPRIMI SOLO DIRECTORY",
        "COMPRIMI IN = D:\\DOC.ZIP",
        "CREA CARTELLA DATA IN = D:\\ARCHIVIO",
        "COPIA FILE IN CARTELLA DATA = C:\\REPORT.TXT",
        "CREA CARTELLA DATA IN = D:\\ARCHIVIO\\",
        "COPIA FILE IN CARTELLA DATA = C:\\DOC\\R.TXT",
    });
    TBaseMainForm& f = *env->form;
    TempDrives& d = env->drives;
    // Each zip starts from a reset progress window, which is showing.
    std::vector<QString> firstSeen;
    int calls = 0;
    bool visibleThroughout = true;
    auto inner = f.ZipFile1.OnMinorCallback;
    f.ZipFile1.OnMinorCallback = [&](const std::string& item, int p, bool& c) {
        if (calls++ == 0 || f.VStatusForm->Label3->text() == "...")
            firstSeen.push_back(f.VStatusForm->Label3->text() + "|" + f.VStatusForm->Label4->text());
        visibleThroughout = visibleThroughout && f.VStatusForm->isVisible();
        inner(item, p, c);
    };
    f.VStatusForm->Label3->setText("left over");
    // The copy line as painted: on for each copy, off after it, shown at once.
    struct PaintLog : QObject {
        std::vector<QString> texts;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Paint) {
                const QString t = static_cast<QLabel*>(o)->text();
                if (texts.empty() || texts.back() != t) texts.push_back(t);
            }
            return false;
        }
    } copyLine;
    f.VStatusForm->Label1->installEventFilter(&copyLine);

    Press(*env);

    EXPECT_EQ(env->boxes->Texts(),
              (std::vector<QString>{"Attivare la procedure di compressione?", "Compressione dati Completata"}));
    const std::string dati = d.Host("C:\\BACKUP\\NUOVA\\DATI.ZIP");
    EXPECT_TRUE(UnzipTestPasses(dati));
    EXPECT_EQ(ZipNames(dati), (std::set<std::string>{"A.TXT", "B.TXT", "SUB/C.TXT"}));
    EXPECT_EQ(d.ReadFile("D:\\COPIE\\DATI.ZIP"), d.ReadFile("C:\\BACKUP\\NUOVA\\DATI.ZIP"));
    const std::string doc = d.Host("D:\\DOC.ZIP");
    EXPECT_TRUE(UnzipTestPasses(doc));
    EXPECT_EQ(ZipNames(doc), std::set<std::string>{"R.TXT"});
    EXPECT_EQ(d.ReadFile("D:\\ARCHIVIO\\20240305\\REPORT.TXT"), "rapporto");
    EXPECT_EQ(d.ReadFile("D:\\ARCHIVIO\\20240305_1\\R.TXT"), "erre");
    EXPECT_EQ(f.UltimaCartellaData, "D:\\ARCHIVIO\\\\20240305_1");

    f.VStatusForm->Label1->removeEventFilter(&copyLine);
    const QString on = "Copia del file in corso";
    EXPECT_EQ(copyLine.texts, (std::vector<QString>{"...", on, "...", on, "...", on, "..."}));
    EXPECT_GE(calls, 2);
    EXPECT_TRUE(visibleThroughout);
    ASSERT_FALSE(firstSeen.empty());
    EXPECT_EQ(firstSeen.front(), "...|...");
    EXPECT_FALSE(f.VStatusForm->isVisible());
    EXPECT_EQ(f.VStatusForm->Label1->text(), "...");
    EXPECT_TRUE(f.ButtonEffettuaSalvataggio->isEnabled());
}

// RecurseFlag lives in the component: a group without an option row takes
// the last one's, in the same run and in the next; a single-file source
// clears it whatever its option says.
TEST_F(BackupRun, RecurseFlagCarriesOver) {
    auto env = Start({
        "DIRECTORY ORIGINE = C:\\DATI",
        "OPZIONE = COMPRIMI SOTTODIRECTORY",
        "COMPRIMI IN = C:\\B\\1.ZIP",
        "DIRECTORY ORIGINE = C:\\DOC",
        "COMPRIMI IN = C:\\B\\2.ZIP",
    });
    TBaseMainForm& f = *env->form;
    TempDrives& d = env->drives;
    Press(*env);
    EXPECT_EQ(ZipNames(d.Host("C:\\B\\1.ZIP")), (std::set<std::string>{"A.TXT", "B.TXT", "SUB/C.TXT"}));
    EXPECT_EQ(ZipNames(d.Host("C:\\B\\2.ZIP")), (std::set<std::string>{"R.TXT", "SUB/S.TXT"}));

    // The next run, with a script whose only group has no option row.
    auto setRows = [&f](const std::vector<std::array<const char*, 3>>& rows) {
        f.StringGrid1->SetRowCount(static_cast<int>(rows.size()) + 1);
        for (size_t i = 0; i < rows.size(); ++i)
            for (int c = 0; c < 3; ++c) f.StringGrid1->SetCell(c, static_cast<int>(i) + 1, rows[i][c]);
    };
    setRows({{"1", "DIRECTORY ORIGINE", "C:\\DOC"}, {"3", "COMPRIMI IN", "C:\\B\\3.ZIP"}});
    Press(*env);
    EXPECT_EQ(ZipNames(d.Host("C:\\B\\3.ZIP")), (std::set<std::string>{"R.TXT", "SUB/S.TXT"}));

    // A file source's option row clears it for the groups after it.
    setRows({
        {"1", "FILE ORIGINE", "C:\\DATI\\A.TXT"},
        {"2", "OPZIONE", "COMPRIMI SOTTODIRECTORY"},
        {"3", "COMPRIMI IN", "C:\\B\\4.ZIP"},
        {"1", "DIRECTORY ORIGINE", "C:\\DOC"},
        {"3", "COMPRIMI IN", "C:\\B\\5.ZIP"},
    });
    env->boxes->boxes.clear();
    Press(*env);
    EXPECT_EQ(env->boxes->Texts().back(), "Compressione dati Completata");
    EXPECT_EQ(ZipNames(d.Host("C:\\B\\4.ZIP")), std::set<std::string>{"A.TXT"});
    EXPECT_EQ(ZipNames(d.Host("C:\\B\\5.ZIP")), std::set<std::string>{"R.TXT"});
    EXPECT_FALSE(f.ZipFile1.Options.RecurseFlag);
    EXPECT_EQ(f.ZipFile1.lpszItemList, "C:\\DOC\\*.*");
}

// The progress handlers let input through while the zip works; a grid
// reloaded and edited meanwhile changes nothing of the run under way: it
// carries out the rows as they were when it started.
TEST_F(BackupRun, GridChangedDuringTheRunLeavesTheRunAsItStarted) {
    auto env = Start({
        "DIRECTORY ORIGINE = C:\\DATI",
        "OPZIONE = COMPRIMI SOTTODIRECTORY",
        "COMPRIMI IN = C:\\B\\1.ZIP",
        "COPIA FILE COMPRESSO IN = D:\\COPIE",
        "DIRECTORY ORIGINE = C:\\DOC",
        "COMPRIMI IN = C:\\B\\2.ZIP",
    });
    TBaseMainForm& f = *env->form;
    TempDrives& d = env->drives;
    bool changed = false;
    auto inner = f.ZipFile1.OnMinorCallback;
    f.ZipFile1.OnMinorCallback = [&](const std::string& item, int p, bool& c) {
        if (!changed) {
            changed = true;
            d.WriteFile("C:\\VERMANTO.TXT", CrLf({"FILE ORIGINE = C:\\REPORT.TXT", "COMPRIMI IN = C:\\ALTRO.ZIP"}));
            f.AggiornaScript();
            f.StringGrid1->SetCell(2, 2, "C:\\ANCORA.ZIP");
        }
        inner(item, p, c);
    };
    Press(*env);
    ASSERT_TRUE(changed);
    EXPECT_EQ(env->boxes->Texts(),
              (std::vector<QString>{"Attivare la procedure di compressione?", "Compressione dati Completata"}));
    EXPECT_EQ(ZipNames(d.Host("C:\\B\\1.ZIP")), (std::set<std::string>{"A.TXT", "B.TXT", "SUB/C.TXT"}));
    EXPECT_EQ(d.ReadFile("D:\\COPIE\\1.ZIP"), d.ReadFile("C:\\B\\1.ZIP"));
    EXPECT_EQ(ZipNames(d.Host("C:\\B\\2.ZIP")), (std::set<std::string>{"R.TXT", "SUB/S.TXT"}));
    EXPECT_FALSE(fs::exists(d.Host("C:\\ALTRO.ZIP")));
    EXPECT_FALSE(fs::exists(d.Host("C:\\ANCORA.ZIP")));
    EXPECT_EQ(f.StringGrid1->RowCount(), 3);  // the grid itself shows the reloaded script
}

TEST_F(BackupRun, MissingFileForTheDateFolderIsReportedAndTheRunGoesOn) {
    auto env = Start({
        "CREA CARTELLA DATA IN = D:\\ARCHIVIO",
        "COPIA FILE IN CARTELLA DATA = C:\\MANCA.TXT",
        "COPIA FILE IN CARTELLA DATA = C:\\REPORT.TXT",
    });
    Press(*env);
    EXPECT_EQ(env->boxes->Texts(), (std::vector<QString>{"Attivare la procedure di compressione?", "File non trovato",
                                                         "Compressione dati Completata"}));
    EXPECT_EQ(env->drives.ReadFile("D:\\ARCHIVIO\\20240305\\REPORT.TXT"), "rapporto");
}

// Every failure is collected, the run goes on, and the closing box names
// each failed row; what was saved before stays as it was.
TEST_F(BackupRun, FailuresAreNamedAndEarlierCopiesKept) {
    auto env = Start({
        "DIRECTORY ORIGINE = C:\\DATI",                  // 1: holds a file that cannot be read
        "COMPRIMI IN = C:\\BACKUP\\DATI.ZIP",            // 2
        "COPIA FILE COMPRESSO IN = D:\\COPIE",           // 3: keeps the earlier, complete copy
        "DIRECTORY ORIGINE = C:\\DOC",                   // 4
        "COMPRIMI IN = E:\\DOC.ZIP",                     // 5: a directory nothing can be written to
        "COMPRIMI IN = C:\\BACKUP\\ROTTO.ZIP",           // 6: a damaged earlier archive stands there
        "COPIA FILE COMPRESSO IN = D:\\COPIE",           // 7: must not copy the damaged file
        "COMPRIMI IN = C:\\BACKUP\\DOC.ZIP",             // 8
        "COPIA FILE COMPRESSO IN = D:\\COPIE",           // 9
        "COPIA FILE COMPRESSO IN = D:\\BLOCCATA",        // 10: a directory stands at the copy's name
        "CREA CARTELLA DATA IN = D:\\ARCHIVIO",          // 11: a plain file has the folder's name
        "COPIA FILE IN CARTELLA DATA = C:\\REPORT.TXT",  // 12: so the copy has nowhere to go
    });
    TBaseMainForm& f = *env->form;
    TempDrives& d = env->drives;
    const std::string dati = d.Host("C:\\DATI");
    ASSERT_EQ(::symlink((dati + "/perso.txt").c_str(), (dati + "/LINK.TXT").c_str()), 0);
    // No file can be created in /proc, not even by root.
    d.Map('E', "/proc/self");
    d.WriteFile("C:\\BACKUP\\ROTTO.ZIP", "not an archive");
    d.WriteFile("D:\\COPIE\\ROTTO.ZIP", "the last good copy");
    d.WriteFile("D:\\COPIE\\DATI.ZIP", "the last complete copy");
    d.MakeDir("D:\\BLOCCATA\\DOC.ZIP");
    d.WriteFile("D:\\ARCHIVIO\\20240305", "a plain file");

    Press(*env);

    const auto texts = env->boxes->Texts();
    ASSERT_EQ(texts.size(), 2u);
    const QStringList lines = texts[1].split('\n');
    ASSERT_EQ(lines.size(), 9) << texts[1].toStdString();
    EXPECT_EQ(lines[0], "Compressione dati completata con errori:");
    const char* starts[] = {"riga 2, COMPRIMI IN = C:\\BACKUP\\DATI.ZIP, C:\\DATI\\LINK.TXT: collegamento non valido",
                            "riga 3, COPIA FILE COMPRESSO IN = D:\\COPIE: archivio incompleto, non copiato",
                            "riga 5, COMPRIMI IN = E:\\DOC.ZIP: ",
                            "riga 6, COMPRIMI IN = C:\\BACKUP\\ROTTO.ZIP: ",
                            "riga 7, COPIA FILE COMPRESSO IN = D:\\COPIE: archivio non creato",
                            "riga 10, COPIA FILE COMPRESSO IN = D:\\BLOCCATA: ",
                            "riga 11, CREA CARTELLA DATA IN = D:\\ARCHIVIO: ",
                            "riga 12, COPIA FILE IN CARTELLA DATA = C:\\REPORT.TXT: "};
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(lines[i + 1].startsWith(starts[i])) << lines[i + 1].toStdString();
    EXPECT_TRUE(lines[1].contains("LINK.TXT")) << lines[1].toStdString();

    // The readable files were still saved; the earlier copies stand.
    EXPECT_EQ(ZipNames(d.Host("C:\\BACKUP\\DATI.ZIP")), (std::set<std::string>{"A.TXT", "B.TXT"}));
    EXPECT_EQ(d.ReadFile("D:\\COPIE\\DATI.ZIP"), "the last complete copy");
    EXPECT_EQ(d.ReadFile("D:\\COPIE\\ROTTO.ZIP"), "the last good copy");
    EXPECT_EQ(d.ReadFile("C:\\BACKUP\\ROTTO.ZIP"), "not an archive");
    EXPECT_EQ(d.ReadFile("D:\\COPIE\\DOC.ZIP"), d.ReadFile("C:\\BACKUP\\DOC.ZIP"));
    EXPECT_TRUE(fs::is_directory(d.Host("D:\\BLOCCATA\\DOC.ZIP")));
    EXPECT_FALSE(f.VStatusForm->isVisible());
}

// Files that cannot be read under a long path: the box names their row once,
// then each file with its file name and its cause; its details hold every
// path whole, one failure a line.
TEST_F(BackupRun, UnreadableFilesUnderALongPathAreNamedWhole) {
    std::string dir = "C:\\DATI";
    while (dir.size() < 190) dir += "\\ARCHIVIO CLIENTI " + std::to_string(dir.size());
    auto env = Start(
        {"DIRECTORY ORIGINE = C:\\DATI", "OPZIONE = COMPRIMI SOTTODIRECTORY", "COMPRIMI IN = D:\\ARCHIVIO\\DATI.ZIP"});
    TempDrives& d = env->drives;
    const char* names[] = {"segreto.dbf", "stipendi.xls", "contratti.doc"};
    for (const char* n : names) ::chmod(d.WriteFile(dir + "\\" + n, "riservato").c_str(), 0);
    // As root every file can be read: the run goes as an ordinary user.
    Unprivileged::OpenUp(d.Base(), 0777);
    for (const std::string& p : {d.Root('C'), d.Root('D'), d.Host("D:\\ARCHIVIO")}) Unprivileged::OpenUp(p, 0777);
    {
        Unprivileged user;
        Press(*env);
    }
    const auto& boxes = env->boxes->boxes;
    ASSERT_EQ(boxes.size(), 2u);
    const QStringList lines = boxes[1].text.split('\n');
    ASSERT_EQ(lines.size(), 5) << boxes[1].text.toStdString();
    EXPECT_EQ(lines[0], "Compressione dati completata con errori:");
    EXPECT_EQ(lines[1], "riga 3, COMPRIMI IN = D:\\ARCHIVIO\\DATI.ZIP:");
    const QStringList details = boxes[1].details.split('\n');
    ASSERT_EQ(details.size(), 3) << boxes[1].details.toStdString();
    // The component lists them in name order.
    const char* sorted[] = {"contratti.doc", "segreto.dbf", "stipendi.xls"};
    for (int i = 0; i < 3; ++i) {
        const std::string line = lines[i + 2].toStdString();
        EXPECT_TRUE(line.starts_with("    C:\\DATI\\")) << line;
        EXPECT_TRUE(line.ends_with(std::string("\\") + sorted[i] + ": accesso negato")) << line;
        EXPECT_NE(line.find("\\...\\"), std::string::npos) << line;
        EXPECT_EQ(details[i].toStdString(),
                  "riga 3, COMPRIMI IN = D:\\ARCHIVIO\\DATI.ZIP, " + dir + "\\" + sorted[i] + ": accesso negato");
    }
    EXPECT_EQ(ZipNames(d.Host("D:\\ARCHIVIO\\DATI.ZIP")), (std::set<std::string>{"A.TXT", "B.TXT", "SUB/C.TXT"}));
    if (std::getenv("VERMANTO_SHOW_SUMMARY"))
        std::printf("TEXT:\n%s\nDETAILS:\n%s\n", boxes[1].text.toStdString().c_str(),
                    boxes[1].details.toStdString().c_str());
}

// A large archive copied to another place: the progress window is painted
// while the copy runs, its gauge rising with the bytes copied.
TEST_F(BackupRun, ACopyShowsItsProgress) {
    auto env = Start({"FILE ORIGINE = C:\\GRANDE.BIN", "COMPRIMI IN = C:\\BACKUP\\GRANDE.ZIP",
                      "COPIA FILE COMPRESSO IN = D:\\COPIE"});
    env->drives.WriteFile("C:\\GRANDE.BIN", Noise(24u << 20, 5));
    TBaseMainForm& f = *env->form;
    struct PaintLog : QObject {
        TBaseMainForm* form = nullptr;
        std::vector<int> duringCopy;  // gauge values painted while the copy line is on
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Paint && form->VStatusForm->Label1->text() == "Copia del file in corso")
                duringCopy.push_back(static_cast<platform::TGauge*>(o)->Progress());
            return false;
        }
    } log;
    log.form = &f;
    f.VStatusForm->Gauge2->installEventFilter(&log);
    Press(*env);
    f.VStatusForm->Gauge2->removeEventFilter(&log);
    EXPECT_EQ(env->boxes->Texts().back(), "Compressione dati Completata");
    EXPECT_TRUE(env->drives.ReadFile("D:\\COPIE\\GRANDE.ZIP") == env->drives.ReadFile("C:\\BACKUP\\GRANDE.ZIP"));
    ASSERT_FALSE(log.duringCopy.empty()) << "nothing was painted during the copy";
    // The copy line comes on over what the zip left; from the copy's 0 on the gauge only rises.
    const auto start = std::find(log.duringCopy.begin(), log.duringCopy.end(), 0);
    ASSERT_NE(start, log.duringCopy.end());
    EXPECT_TRUE(std::is_sorted(start, log.duringCopy.end()));
    EXPECT_TRUE(std::any_of(log.duringCopy.begin(), log.duringCopy.end(), [](int v) { return v > 0 && v < 100; }))
        << "no intermediate value was shown";
}

// Rows the run cannot carry out are failures of that row, not zips of the
// wrong thing into the wrong place.
TEST_F(BackupRun, UnworkableRowsAreFailures) {
    auto env = Start({"DIRECTORY ORIGINE = C:\\DATI",
                      "COMPRIMI IN = ", "COPIA FILE COMPRESSO IN = ", "DIRECTORY ORIGINE = C:\\LUNGA",
                      "COMPRIMI IN = C:\\B\\L.ZIP", "CREA CARTELLA DATA IN = D:\\ARCHIVIO"});
    // A source directory whose pattern does not fit the component's 2047 characters.
    std::string longDir = "C:\\LUNGA";
    for (int i = 0; i < 11; ++i) longDir += "\\" + std::string(190, 'A' + i);
    env->drives.MakeDir(longDir);
    env->form->StringGrid1->SetCell(2, 4, longDir);
    Press(*env);
    const auto texts = env->boxes->Texts();
    ASSERT_EQ(texts.size(), 2u);
    const QStringList lines = texts[1].split('\n');
    ASSERT_EQ(lines.size(), 5) << texts[1].toStdString();
    EXPECT_TRUE(lines[1].startsWith("riga 2, COMPRIMI IN = : ")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith("riga 3, COPIA FILE COMPRESSO IN = : ")) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].startsWith("riga 4, DIRECTORY ORIGINE = C:\\...\\KKK")) << lines[3].toStdString();
    EXPECT_TRUE(lines[4].startsWith("riga 5, COMPRIMI IN = C:\\B\\L.ZIP: ")) << lines[4].toStdString();
    EXPECT_FALSE(fs::exists(env->drives.Host("C:\\B")));
    // Nothing was written into the directory current at the time.
    EXPECT_TRUE(fs::is_directory(env->drives.Host("D:\\ARCHIVIO\\20240305")));
}

// An I/O error ends the run at its row: the error box, then the failures met
// before it; no later row runs and the progress window is hidden.
TEST_F(BackupRun, DirectoryThatCannotBeEnteredEndsTheRun) {
    auto env = Start({"DIRECTORY ORIGINE = C:\\DATI", "COMPRIMI IN = ", "COMPRIMI IN = C:\\FILE\\SUB\\B.ZIP",
                      "CREA CARTELLA DATA IN = D:\\ARCHIVIO"});
    env->drives.WriteFile("C:\\FILE", "a plain file");
    Press(*env);
    const auto& boxes = env->boxes->boxes;
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[1].kind, platform::BoxKind::Error);
    EXPECT_TRUE(boxes[1].text.contains("C:\\FILE\\SUB\\")) << boxes[1].text.toStdString();
    EXPECT_TRUE(boxes[2].text.startsWith("Compressione dati interrotta, errori precedenti:\nriga 2, "))
        << boxes[2].text.toStdString();
    EXPECT_TRUE(fs::is_empty(env->drives.Host("D:\\ARCHIVIO")));
    EXPECT_FALSE(env->form->VStatusForm->isVisible());
    EXPECT_TRUE(env->form->ButtonEffettuaSalvataggio->isEnabled());
}

TEST_F(BackupRun, RefusedOrInvalidWritesNothing) {
    struct Case {
        const char* what;
        bool confirm;
        std::initializer_list<const char*> script;
        std::vector<QString> boxes;
    };
    const Case cases[] = {
        {"confirmation refused",
         false,
         {"DIRECTORY ORIGINE = C:\\DATI", "COMPRIMI IN = C:\\BACKUP\\A.ZIP", "CREA CARTELLA DATA IN = D:\\ARCHIVIO"},
         {"Attivare la procedure di compressione?"}},
        {"validation failed",
         true,
         {"CREA CARTELLA DATA IN = D:\\ARCHIVIO", "COPIA FILE IN CARTELLA DATA = C:\\REPORT.TXT",
          "COMPRIMI IN = C:\\BACKUP\\A.ZIP"},
         {"Attivare la procedure di compressione?",
          QString::fromUtf8("Attenzione: Riscontrato errore durante il controllo di validità dei dati!")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto env = Start(c.script);
        env->boxes->QueueAnswers({c.confirm});
        Press(*env);
        EXPECT_EQ(env->boxes->Texts(), c.boxes);
        EXPECT_FALSE(fs::exists(env->drives.Host("C:\\BACKUP")));
        EXPECT_TRUE(fs::is_empty(env->drives.Host("D:\\ARCHIVIO")));
        EXPECT_FALSE(env->form->VStatusForm->isVisible());
    }
}

}  // namespace

// A member found damaged in the earlier archive and taken again from its file
// leaves a complete archive: the run says so, and the copy row copies it.
TEST_F(BackupRun, DamagedEarlierMemberIsReportedAndTheArchiveCopied) {
    auto env = BackedUpOnce();
    TempDrives& d = env->drives;
    const std::string archive = d.Host("C:\\BACKUP\\DATI.ZIP");
    ASSERT_TRUE(DamageZipMember(archive, "B.TXT"));
    d.WriteFile("D:\\COPIE\\DATI.ZIP", "yesterday's copy");
    d.WriteFile("C:\\DATI\\C.TXT", "gamma");  // a new file: the archive is written again

    env->boxes->boxes.clear();
    Press(*env);

    EXPECT_EQ(env->boxes->Texts().back(),
              "Compressione dati completata con errori:\n"
              "riga 2, COMPRIMI IN = C:\\BACKUP\\DATI.ZIP, C:\\DATI\\B.TXT: "
              "membro danneggiato nell'archivio precedente, ripreso dal file");
    EXPECT_TRUE(UnzipTestPasses(archive));
    EXPECT_EQ(d.ReadFile("D:\\COPIE\\DATI.ZIP"), d.ReadFile("C:\\BACKUP\\DATI.ZIP"));
}

// A run that both retakes a damaged member and leaves out a file it cannot
// read: each is a line of its own, neither hides the other, and the archive
// that lacks a file does not replace the earlier copy.
TEST_F(BackupRun, RetakenMemberAndLeftOutFileAreBothNamed) {
    auto env = BackedUpOnce();
    TempDrives& d = env->drives;
    ASSERT_TRUE(DamageZipMember(d.Host("C:\\BACKUP\\DATI.ZIP"), "B.TXT"));
    const std::string dati = d.Host("C:\\DATI");
    ASSERT_EQ(::symlink((dati + "/CICLO").c_str(), (dati + "/CICLO").c_str()), 0);  // never readable
    d.WriteFile("C:\\DATI\\NUOVO.TXT", "nuovo");  // the archive is written again, its kept members checked
    const std::string earlierCopy = d.ReadFile("D:\\COPIE\\DATI.ZIP");

    env->boxes->boxes.clear();
    Press(*env);

    const QStringList lines = env->boxes->Texts().back().split('\n');
    ASSERT_EQ(lines.size(), 5) << env->boxes->Texts().back().toStdString();
    EXPECT_EQ(lines[0], "Compressione dati completata con errori:");
    EXPECT_EQ(lines[1], "riga 2, COMPRIMI IN = C:\\BACKUP\\DATI.ZIP:");
    EXPECT_EQ(lines[2], "    C:\\DATI\\CICLO: troppi collegamenti simbolici");
    EXPECT_EQ(lines[3], "    C:\\DATI\\B.TXT: membro danneggiato nell'archivio precedente, ripreso dal file");
    EXPECT_EQ(lines[4], "riga 3, COPIA FILE COMPRESSO IN = D:\\COPIE: archivio incompleto, non copiato");
    EXPECT_TRUE(UnzipTestPasses(d.Host("C:\\BACKUP\\DATI.ZIP")));
    EXPECT_EQ(d.ReadFile("D:\\COPIE\\DATI.ZIP"), earlierCopy);
}

// The window's run, with no verification asked for, checks an archive it
// left untouched before it copies it: a member that decayed on the disk
// fails the copy row, naming the member, and yesterday's copy stays. Where
// the copy's medium has room for one copy only, the box says that the
// earlier copy was replaced in place.
TEST_F(BackupRun, AnUntouchedArchiveIsCheckedBeforeItsCopy) {
    auto env = BackedUpOnce();
    TempDrives& d = env->drives;
    const std::string archive = d.Host("C:\\BACKUP\\DATI.ZIP");
    struct stat written {};
    ASSERT_EQ(::stat(archive.c_str(), &written), 0);
    ASSERT_TRUE(DamageZipMember(archive, "B.TXT"));
    const struct timespec times[2] = {written.st_mtim, written.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, archive.c_str(), times, 0), 0);  // as bit rot leaves it
    d.WriteFile("D:\\COPIE\\DATI.ZIP", "yesterday's copy");

    env->boxes->boxes.clear();
    Press(*env);
    const QString box = env->boxes->Texts().back();
    EXPECT_TRUE(
        box.startsWith("Compressione dati completata con errori:\n"
                       "riga 3, COPIA FILE COMPRESSO IN = D:\\COPIE: copia non eseguita: archivio "
                       "C:\\BACKUP\\DATI.ZIP, B.TXT: "))
        << box.toStdString();
    EXPECT_EQ(box.count('\n'), 1) << box.toStdString();
    EXPECT_EQ(d.ReadFile("D:\\COPIE\\DATI.ZIP"), "yesterday's copy");

    // Taken again from its file, the archive is whole: the copy goes in place.
    d.WriteFile("C:\\DATI\\C.TXT", "gamma");
    env->boxes->boxes.clear();
    {
        const auto freeSpace = backup::seams::FreeSpace.Replace([](const std::string&) { return std::uint64_t{10}; });
        Press(*env);
    }
    EXPECT_EQ(env->boxes->Texts().back(),
              QString::fromStdString("Compressione dati completata con errori:\n"
                                     "riga 2, COMPRIMI IN = C:\\BACKUP\\DATI.ZIP, C:\\DATI\\B.TXT: "
                                     "membro danneggiato nell'archivio precedente, ripreso dal file\n"
                                     "riga 3, COPIA FILE COMPRESSO IN = D:\\COPIE: " +
                                     std::string(kReplacedInPlace)));
    EXPECT_TRUE(UnzipTestPasses(archive));
    EXPECT_EQ(d.ReadFile("D:\\COPIE\\DATI.ZIP"), d.ReadFile("C:\\BACKUP\\DATI.ZIP"));
}
