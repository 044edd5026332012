// vermanto-esegui through its entry function: workspaces on temporary drives,
// the exit code and the lines it writes, and the archives it leaves compared
// with those of the main window's run of the same script.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "app/TBaseMainForm.h"
#include "app/runner.h"
#include "app/runner_log.h"
#include "app/runner_notify.h"
#include "engine/split_archive.h"
#include "platform/clock.h"
#include "runner_run.h"
#include "script/script_file.h"
#include "support/host_files.h"
#include "support/other_readers.h"
#include "support/random_bytes.h"
#include "support/script_read_fault.h"
#include "support/temp_drives.h"
#include "support/widgets/box_media_operator.h"
#include "support/widgets/box_recorder.h"
#include "support/zip_damage.h"
#include "system/stop_signals.h"
#include "system/workspace_lock.h"

namespace fs = std::filesystem;

namespace {

// The files most workspaces here start from. STORICO must exist beforehand because scripts create
// their date folders inside it; BK and COPIE are left out, so a run has to make them itself.
void Sources(TempDrives& d) {
    d.WriteFile("C:\\DATI\\A.TXT", "alfa");
    d.WriteFile("C:\\DATI\\SUB\\B.TXT", "beta");
    d.WriteFile("C:\\NOTE.TXT", "note");
    d.MakeDir("C:\\STORICO");
}

// The date matches the day fixed by the fixture below. What follows it in the line is not fixed,
// so this text is used as a prefix.
const std::string kStart = "Avvio salvataggio 05/03/2024 ";

// Holds the replaced date for the whole of each test, so that log lines say 05/03/2024 and date
// folders are called 20240305 on whatever day the tests run.
class Runner : public ::testing::Test {
protected:
    const platform::TestSeam<QDate()>::Replacement today_ =
        platform::seams::Today.Replace([] { return QDate(2024, 3, 5); });
};

}  // namespace

// Each workspace: the script, what else it holds, the options, then the exit
// code, every line of the output (a line ending in "*" is a prefix) and a
// text the errors must hold.
TEST_F(Runner, WorkspacesExitCodesAndLines) {
    // Rows are numbered from 1 as they stand in the script. Rows 1 and 2 set the origin and an
    // option and get no outcome line, so the first outcome of this script is for row 3.
    const std::string full =
        CrLf({"DIRECTORY ORIGINE = C:\\DATI", "OPZIONE = COMPRIMI SOTTODIRECTORY", "COMPRIMI IN = C:\\BK\\DATI.ZIP",
              "COPIA FILE COMPRESSO IN = C:\\COPIE", "CREA CARTELLA DATA IN = C:\\STORICO",
              "COPIA FILE IN CARTELLA DATA = C:\\NOTE.TXT"});
    auto none = [](TempDrives&) {};
    struct Case {
        const char* what;
        // An empty text means that no script file is written at all, not that an empty one is.
        std::string script;
        std::function<void(TempDrives&)> prepare;
        std::vector<std::string> args;
        // The fields below are all checked exactly: an empty err demands that nothing is written
        // to the error stream, and archive set to false demands that the file is absent.
        int code;
        std::vector<std::string> out;
        std::string err;
        bool archive = false;  // C:\BK\DATI.ZIP is written
    };
    const Case cases[] = {
        {"every kind of row",
         full,
         none,
         {},
         kRunnerCompleted,
         {kStart + "*", "riga 3, COMPRIMI IN = C:\\BK\\DATI.ZIP: eseguita",
          "riga 4, COPIA FILE COMPRESSO IN = C:\\COPIE: eseguita",
          "riga 5, CREA CARTELLA DATA IN = C:\\STORICO: eseguita",
          "riga 6, COPIA FILE IN CARTELLA DATA = C:\\NOTE.TXT: eseguita", "Compressione dati Completata"},
         "",
         true},
        {"quiet, nothing failed",
         full,
         none,
         {"--quiet"},
         kRunnerCompleted,
         {"Compressione dati Completata"},
         "",
         true},
        {"an unreadable file is named, the rest is saved",
         CrLf({"DIRECTORY ORIGINE = C:\\DATI", "COMPRIMI IN = C:\\BK\\DATI.ZIP"}),
         [](TempDrives& d) {
             // The link made next points to itself, so opening it fails with too many symbolic
             // links. Removing read permission would not do, since root may read such a file
             // anyway.
             const std::string dati = d.Host("C:\\DATI");
             ::symlink((dati + "/ciclo").c_str(), (dati + "/ciclo").c_str());  // never readable, even by root
         },
         {"--quiet"},
         kRunnerFailures,
         {"riga 2, COMPRIMI IN = C:\\BK\\DATI.ZIP, C:\\DATI\\ciclo: troppi collegamenti simbolici",
          "Compressione dati completata con errori:",
          "riga 2, COMPRIMI IN = C:\\BK\\DATI.ZIP, C:\\DATI\\ciclo: troppi collegamenti simbolici"},
         "",
         true},
        {"a missing file for the date folder fails its row: nobody sees a box",
         CrLf({"CREA CARTELLA DATA IN = C:\\STORICO", "COPIA FILE IN CARTELLA DATA = C:\\MANCA.TXT"}),
         none,
         {"--quiet"},
         kRunnerFailures,
         {"riga 2, COPIA FILE IN CARTELLA DATA = C:\\MANCA.TXT: File non trovato",
          "Compressione dati completata con errori:",
          "riga 2, COPIA FILE IN CARTELLA DATA = C:\\MANCA.TXT: File non trovato"},
         ""},
        {"a copy folder that cannot be made interrupts the run",
         CrLf({"DIRECTORY ORIGINE = C:\\DATI", "COMPRIMI IN = C:\\BK\\DATI.ZIP",
               "COPIA FILE COMPRESSO IN = C:\\NOTE.TXT\\SUB", "CREA CARTELLA DATA IN = C:\\STORICO"}),
         none,
         {"--quiet"},
         kRunnerRefused,
         {},
         "C:\\NOTE.TXT\\SUB",
         true},
        {"a malformed script",
         CrLf({"DIRECTORY ORIGINE = C:\\DATI", "COMPRIMI IN"}),
         none,
         {},
         kRunnerRefused,
         {kStart + "*"},
         "File di configurazione vermanto.txt non trovato!"},
        {"no script", "", none, {}, kRunnerRefused, {kStart + "*"}, "File di configurazione vermanto.txt non trovato!"},
        {"a script that fails the check",
         CrLf({"DIRECTORY ORIGINE = C:\\MANCANTE", "COMPRIMI IN = C:\\BK\\DATI.ZIP"}),
         none,
         {},
         kRunnerRefused,
         {kStart + "*"},
         "Attenzione: Riscontrato errore durante il controllo di validità dei dati!"},
        {"an archive drive without its medium fails the check",
         CrLf({"DIRECTORY ORIGINE = C:\\DATI", "COMPRIMI IN = A:\\DATI.ZIP"}),
         [](TempDrives& d) {
             // The target directory is never created, so drive A is mapped but leads nowhere, like
             // a drive whose medium has not been mounted.
             fs::create_directory_symlink(d.Base() + "/non-montato", d.Base() + "/a");
             d.Map('A', d.Base() + "/a");
         },
         {},
         kRunnerRefused,
         {kStart + "*"},
         "Attenzione: Riscontrato errore durante il controllo di validità dei dati!"},
        {"check only, valid",
         full,
         none,
         {"--solo-controllo"},
         kRunnerCompleted,
         {"Controllo di validità superato: C:\\VERMANTO.TXT"},
         ""},
        {"check only, not valid",
         CrLf({"COMPRIMI IN = C:\\BK\\DATI.ZIP"}),
         none,
         {"--solo-controllo"},
         kRunnerRefused,
         {},
         "Attenzione: Riscontrato errore"},
        {"another operation holds the workspace",
         full,
         [](TempDrives&) {},
         {"--busy-marker"},
         kRunnerBusy,
         {kStart + "*"},
         "in corso su questa cartella di lavoro"},
        {"an unknown option", full, none, {"--presto"}, kRunnerUsage, {}, "opzione sconosciuta: --presto"},
        {"two workspaces", full, none, {"/tmp"}, kRunnerUsage, {}, "una sola cartella di lavoro"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDrives d;
        Sources(d);
        if (!c.script.empty()) d.WriteFile("C:\\VERMANTO.TXT", c.script);
        c.prepare(d);
        std::vector<std::string> args = c.args;
        std::optional<platform::WorkspaceLock> other;
        // The marker is a signal to this loop and never reaches the runner: it is cleared from the
        // arguments and replaced by a lock taken here. It is recognised only as the first
        // argument.
        if (!args.empty() && args[0] == "--busy-marker") {
            args.clear();
            // The lock must be held before the run starts and until it has returned. It is
            // declared after the drives, so it is also released before they go.
            other.emplace(d.Root('C'));
            ASSERT_TRUE(*other);
        }
        // RunIn appends the workspace after the given arguments. In the case with /tmp the runner
        // therefore sees two directories and refuses them.
        const RunnerRun r = RunIn(d.Root('C'), args);
        EXPECT_EQ(r.code, c.code) << r.err;
        // Stops here on a different number of lines, because the loop below indexes the output by
        // the expected positions.
        ASSERT_EQ(r.out.size(), c.out.size()) << ::testing::PrintToString(r.out);
        for (size_t i = 0; i < c.out.size(); ++i) {
            const std::string& want = c.out[i];
            // For a prefix the star is dropped and both sides are cut to the same length. An
            // output line shorter than the prefix stays short and fails the comparison.
            if (!want.empty() && want.back() == '*')
                EXPECT_EQ(r.out[i].substr(0, want.size() - 1), want.substr(0, want.size() - 1));
            else
                EXPECT_EQ(r.out[i], want);
        }
        if (c.err.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // Also holds for runs that end badly: when the copy folder cannot be made the run is
        // refused, yet the archive of the earlier row is already there and stays.
        EXPECT_EQ(fs::exists(d.Host("C:\\BK\\DATI.ZIP")), c.archive);
    }
}

TEST_F(Runner, CompletedRunLeavesArchivesThatPassAnotherTool) {
    TempDrives d;
    Sources(d);
    d.WriteFile("C:\\VERMANTO.TXT", CrLf({"DIRECTORY ORIGINE = C:\\DATI", "OPZIONE = COMPRIMI SOTTODIRECTORY",
                                          "COMPRIMI IN = C:\\BK\\DATI.ZIP", "COPIA FILE COMPRESSO IN = C:\\COPIE"}));
    // Runs without --quiet, because the check below looks for a success line, and a quiet run
    // prints failures and the summary but not those.
    const RunnerRun r = RunIn(d.Root('C'), {"--verifica"});
    EXPECT_EQ(r.code, kRunnerCompleted) << r.err;
    // The archive and its copy are tested separately, as a fault in copying would leave the first
    // one whole.
    EXPECT_TRUE(UnzipTestPasses(d.Host("C:\\BK\\DATI.ZIP")));
    EXPECT_TRUE(UnzipTestPasses(d.Host("C:\\COPIE\\DATI.ZIP")));
    EXPECT_NE(std::find(r.out.begin(), r.out.end(),
                        "riga 4, COPIA FILE COMPRESSO IN = C:\\COPIE: verifica di C:\\COPIE\\DATI.ZIP superata"),
              r.out.end());
    // The lock went with the run.
    EXPECT_TRUE(platform::WorkspaceLock(d.Root('C')));
}

// Every archive the run wrote is read back from where it lies: a copy that
// its medium spoiled after it was written fails its row and the run.
TEST_F(Runner, VerificationFindsACopySpoiledOnItsMedium) {
    TempDrives d;
    d.WriteFile("C:\\DATI\\X.TXT", std::string(3000, 'x') + "fine");
    d.WriteFile("C:\\VERMANTO.TXT", CrLf({"DIRECTORY ORIGINE = C:\\DATI", "COMPRIMI IN = C:\\BK\\DATI.ZIP",
                                          "COPIA FILE COMPRESSO IN = C:\\COPIE"}));
    // Proves that the hook ran and that the damage took hold. Without it a seam that is never
    // called would look like a verification that found nothing.
    bool damaged = false;
    // The hook fires after the copy has been written and before anything is read back, so the row
    // itself still succeeds and only the verification can notice the damage.
    const auto spoil = app::seams::BeforeVerification.Replace(
        [&] { damaged = DamageZipMember(d.Host("C:\\COPIE\\DATI.ZIP"), "X.TXT"); });
    const RunnerRun r = RunIn(d.Root('C'), {"--verifica"});
    ASSERT_TRUE(damaged);
    EXPECT_EQ(r.code, kRunnerFailures);
    const std::string failure =
        "riga 3, COPIA FILE COMPRESSO IN = C:\\COPIE: verifica: archivio C:\\COPIE\\DATI.ZIP, X.TXT: ";
    // The lines in order are the start, the outcomes of rows 2 and 3, the verification of row 2 at
    // index 3, the failed one of row 3 at index 4, and the summary's heading at index 5. The
    // summary then repeats the failure, which is why the last line equals the one at index 4.
    ASSERT_GE(r.out.size(), 6u) << ::testing::PrintToString(r.out);
    EXPECT_EQ(r.out[3], "riga 2, COMPRIMI IN = C:\\BK\\DATI.ZIP: verifica di C:\\BK\\DATI.ZIP superata");
    EXPECT_EQ(r.out[4].rfind(failure, 0), 0u) << r.out[4];
    EXPECT_EQ(r.out[5], "Compressione dati completata con errori:");
    EXPECT_EQ(r.out.back(), r.out[4]);
}

// A set that needs a second medium asks for it; nobody answers, so the row
// fails saying an operator is needed, and no set is left half written.
// The runner reads the script as the window does: the file of that name in
// any case of its letters, and one cut short by a read error is refused
// rather than run without its later rows.
TEST_F(Runner, ScriptIsReadLikeTheWindowReadsIt) {
    const std::string script =
        CrLf({"DIRECTORY ORIGINE = C:\\DATI", "COMPRIMI IN = C:\\BK\\DATI.ZIP", "COPIA FILE COMPRESSO IN = C:\\COPIE"});
    {
        SCOPED_TRACE("a lower-case name");
        TempDrives d;
        Sources(d);
        // The host's file system tells upper from lower case, so this is a different name from
        // VERMANTO.TXT and must be found by a search that ignores case.
        d.WriteFile("C:\\vermanto.txt", script);
        const RunnerRun r = RunIn(d.Root('C'), {"--quiet"});
        EXPECT_EQ(r.code, kRunnerCompleted) << r.err;
        EXPECT_TRUE(fs::exists(d.Host("C:\\COPIE\\DATI.ZIP")));
    }
    {
        SCOPED_TRACE("a read error after the first rows");
        TempDrives d;
        Sources(d);
        d.WriteFile("C:\\VERMANTO.TXT", script);
        // The read breaks at the third row. The first two rows alone would make a valid script, so
        // a runner that ignored the error would write the archive, and the check that it is
        // missing would fail.
        const auto read = script::seams::Read.Replace(ScriptReadFailingAfter(script, "COPIA"));
        const RunnerRun r = RunIn(d.Root('C'), {"--quiet"});
        EXPECT_EQ(r.code, kRunnerRefused);
        EXPECT_NE(r.err.find("errore di lettura"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(d.Host("C:\\BK\\DATI.ZIP")));
    }
}

TEST_F(Runner, NextDiskQuestionIsAnsweredCancel) {
    TempDrives d;
    // Three files of 35,000 bytes of noise, which hardly compresses, make about 105,000 bytes. A
    // medium of 64 * 1024 = 65,536 bytes cannot hold them, so the run has to ask for disk 2.
    for (int i = 0; i < 3; ++i) d.WriteFile("C:\\DATI\\F" + std::to_string(i) + ".BIN", Noise(35000, i));
    d.WriteFile("C:\\VERMANTO.TXT", CrLf({"DIRECTORY ORIGINE = C:\\DATI", "COMPRIMI MULTIDISCO IN = A:\\PIPPO.ZIP"}));
    const auto media = MediaDirs(d, 1);
    d.Map('A', media[0]);
    InstallVolumes(64 * 1024);
    const RunnerRun r = RunIn(d.Root('C'), {"--quiet"});
    // The installed volumes belong to the process, not to this test's drives, so they are removed
    // before the first check that can leave the test early.
    engine::InstallSplitMedia({});
    EXPECT_EQ(r.code, kRunnerFailures) << r.err;
    ASSERT_FALSE(r.out.empty());
    // The row's line quotes the question and the answer it was given. It is compared only up to
    // the colon, as the text after it is not part of this check.
    EXPECT_EQ(
        r.out[0].rfind("riga 2, COMPRIMI MULTIDISCO IN = A:\\PIPPO.ZIP: serve un operatore (alla domanda "
                       "\"Inserire il disco 2 dell'archivio PIPPO.ZIP nell'unità A:\\ e premere OK\" è stato risposto "
                       "Annulla): ",
                       0),
        0u)
        << r.out[0];
    // The first medium had already been filled when the question came, and nothing under the
    // archive's name may remain on it.
    EXPECT_FALSE(fs::exists(media[0] + "/PIPPO.ZIP"));
}

namespace {

// Every file under a directory, by relative path, with its bytes.
std::map<std::string, std::string> Tree(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // Paths are taken relative to the root because the two runs being compared live under
        // different temporary directories.
        const std::string rel = fs::relative(e.path(), root).string();
        if (e.is_directory()) {
            // Directories are recorded too, with a trailing slash and no bytes, so that an empty
            // one counts. STORICO/20240305_1/ in the comparison below is seen only thanks to this.
            files[rel + "/"] = "";
            continue;
        }
        // Binary mode and a plain byte copy, since archives are compared byte for byte.
        std::ifstream in(e.path(), std::ios::binary);
        files[rel] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

// The same sources, each with the same modification time, on fresh drives.
void SameSources(TempDrives& d, const std::string& script) {
    d.WriteFile("C:\\VERMANTO.TXT", script);
    const std::pair<const char*, std::string> files[] = {{"C:\\DATI\\A.TXT", "alfa"},
                                                         {"C:\\DATI\\SUB\\B.TXT", Noise(70000, 3)},
                                                         {"C:\\DOC\\R.TXT", std::string(50000, 'r')},
                                                         {"C:\\NOTE.TXT", "note"}};
    d.MakeDir("C:\\STORICO");
    for (const auto& [win, bytes] : files) {
        // The time is set after the file has been written, because writing would move it again.
        const std::string host = d.WriteFile(win, bytes);
        // A ZIP entry stores its file's modification time. If the two runs saw different times,
        // their archives would differ although the contents are equal.
        const utimbuf times{1700000000, 1700000000};
        ::utime(host.c_str(), &times);
    }
}

}  // namespace

TEST_F(Runner, WritesTheSameArchivesAsTheWindow) {
    // Takes in a plain archive with its copy, a multi-disk archive and two date folders on the
    // same day. The second folder cannot reuse the first one's name, so it becomes 20240305_1.
    const std::string script =
        CrLf({"DIRECTORY ORIGINE = C:\\DATI", "OPZIONE = COMPRIMI SOTTODIRECTORY", "COMPRIMI IN = C:\\BK\\DATI.ZIP",
              "COPIA FILE COMPRESSO IN = C:\\COPIE", "FILE ORIGINE = C:\\DOC\\R.TXT",
              "COMPRIMI MULTIDISCO IN = C:\\DISCHI\\DOC.ZIP", "CREA CARTELLA DATA IN = C:\\STORICO",
              "COPIA FILE IN CARTELLA DATA = C:\\NOTE.TXT", "CREA CARTELLA DATA IN = C:\\STORICO"});
    std::map<std::string, std::string> byWindow, byRunner;
    {
        TempDrives d;
        SameSources(d, script);
        BoxRecorder boxes;
        TBaseMainForm form;
        form.ButtonEffettuaSalvataggio->click();
        // An unfinished run by the window would make the comparison meaningless, so the test stops
        // here.
        ASSERT_EQ(boxes.Texts().back(), QStringLiteral("Compressione dati Completata"));
        // The tree is read into memory while the drives still exist, because they go at the end of
        // this block.
        byWindow = Tree(d.Root('C'));
    }
    {
        TempDrives d;
        SameSources(d, script);
        const RunnerRun r = RunIn(d.Root('C'), {});
        ASSERT_EQ(r.code, kRunnerCompleted) << r.err;
        byRunner = Tree(d.Root('C'));
    }
    // Names the results that must be there, so that two runs which both wrote nothing cannot pass
    // as equal.
    EXPECT_TRUE(byWindow.count("BK/DATI.ZIP") && byWindow.count("DISCHI/DOC.ZIP") &&
                byWindow.count("STORICO/20240305/NOTE.TXT") && byWindow.count("STORICO/20240305_1/"));
    // Equal counts, together with finding each of the window's paths in the runner's tree below,
    // mean that neither side has a file the other lacks.
    EXPECT_EQ(byWindow.size(), byRunner.size());
    for (const auto& [path, bytes] : byWindow) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(byRunner.count(path));
        // Written as a comparison inside EXPECT_TRUE so that a mismatch does not print whole
        // archives.
        EXPECT_TRUE(byRunner[path] == bytes);
    }
}

// A script the check refuses: the window's text, then, for a nightly run's
// log, the row, its instruction and the rule it breaks; the start line comes
// first, before the script is read.
TEST_F(Runner, RefusalSaysWhichRowBreaksWhichRule) {
    struct Case {
        const char* what;
        std::string script;
        std::string reason;
    };
    // The error output must be exactly this line followed by the reason on its own prefixed line,
    // so any additional message fails the case as well.
    const std::string box =
        "vermanto-esegui: Attenzione: Riscontrato errore durante il controllo di validità dei dati!\n";
    // Some values need care. A lone line feed does not end a row, since rows end with CR LF, so it
    // stays in the path. The byte CC is not valid UTF-8 here and is shown as the Latin-1 letter,
    // whose UTF-8 form is C3 8C. The NUL is appended as a character, because a string literal
    // converted to std::string would end at it.
    const Case cases[] = {
        {"a drive that does not exist", CrLf({"DIRECTORY ORIGINE = C:\\DATI", "COMPRIMI IN = Q:\\DATI.ZIP"}),
         "riga 2, COMPRIMI IN = Q:\\DATI.ZIP: l'unità Q:\\ dell'archivio non esiste o non è pronta"},
        {"a line feed inside a path", CrLf({"DIRECTORY ORIGINE = C:\\DA\nTI", "COMPRIMI IN = C:\\BK\\DATI.ZIP"}),
         "riga 1, DIRECTORY ORIGINE = C:\\DA\nTI: la cartella di origine non esiste (il valore contiene il carattere "
         "di controllo di codice 10)"},
        {"a name that is not UTF-8, shown as Latin-1",
         CrLf({"DIRECTORY ORIGINE = C:\\DAT\xCC", "COMPRIMI IN = C:\\BK\\DATI.ZIP"}),
         "riga 1, DIRECTORY ORIGINE = C:\\DAT\xC3\x8C: la cartella di origine non esiste"},
        {"a NUL byte in the archive's name",
         CrLf({"DIRECTORY ORIGINE = C:\\DATI", std::string("COMPRIMI IN = C:\\BK\\DATI.ZIP") + '\0' + "X"}),
         std::string("riga 2, COMPRIMI IN = C:\\BK\\DATI.ZIP") + '\0' +
             "X: il valore contiene un byte NUL (codice 0), che nessun percorso può contenere"},
        {"a copy before any archive",
         CrLf(
             {"DIRECTORY ORIGINE = C:\\DATI", "COPIA FILE COMPRESSO IN = C:\\COPIE", "COMPRIMI IN = C:\\BK\\DATI.ZIP"}),
         "riga 2, COPIA FILE COMPRESSO IN = C:\\COPIE: nessuna riga COMPRIMI IN o COMPRIMI MULTIDISCO IN prima della "
         "copia"},
        {"an unknown instruction", CrLf({"DIRECTORY ORIGINE = C:\\DATI", "COMPRIMI FUORI = C:\\X"}),
         "riga 2, COMPRIMI FUORI = C:\\X: istruzione non riconosciuta"},
        {"nothing to do", CrLf({"DIRECTORY ORIGINE = C:\\DATI"}),
         "script C:\\VERMANTO.TXT: lo script non ha né un archivio dopo un'origine né una riga CREA CARTELLA DATA IN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDrives d;
        Sources(d);
        d.WriteFile("C:\\VERMANTO.TXT", c.script);
        const RunnerRun r = RunIn(d.Root('C'), {});
        EXPECT_EQ(r.code, kRunnerRefused);
        EXPECT_EQ(r.err, box + "vermanto-esegui: " + c.reason + "\n");
        // The refused run prints its start line and nothing else: no row was begun.
        ASSERT_EQ(r.out.size(), 1u) << ::testing::PrintToString(r.out);
        EXPECT_EQ(r.out[0].rfind(kStart, 0), 0u) << r.out[0];
        // The refusal comes before any writing, so not even the archive's folder has been created.
        EXPECT_FALSE(fs::exists(d.Host("C:\\BK")));
        // Checking only says the same.
        const RunnerRun check = RunIn(d.Root('C'), {"--solo-controllo"});
        EXPECT_EQ(check.code, kRunnerRefused);
        EXPECT_EQ(check.err, r.err);
    }
}

namespace {

// What a run may leave when it is stopped badly: an archive's NAME.vmz-XXXXXX
// and a copy's .NAME.xxxxxxxx.tmp.
std::vector<std::string> TemporaryFiles(const std::string& root) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string name = e.path().filename().string();
        // Matches the archive pattern anywhere in the name, and the copy pattern by its leading
        // dot and ending, as in .DATI.ZIP.0a1b2c3d.tmp. The length test comes before the
        // subtraction, which would wrap round for a name of fewer than four characters.
        if (name.find(".vmz-") != std::string::npos ||
            (name.size() > 4 && name[0] == '.' && name.substr(name.size() - 4) == ".tmp"))
            found.push_back(e.path().string());
    }
    return found;
}

}  // namespace

// SIGTERM (systemctl stop, a shutdown), SIGINT and SIGHUP at several moments
// of a run that updates an archive and its copy: the run stops at its next
// safe point, removes what it was writing, keeps what it had not replaced,
// says which rows it did and where it stopped, and ends with 2.
TEST_F(Runner, StopSignalEndsTheRunAtASafePoint) {
    const std::string script = CrLf({"DIRECTORY ORIGINE = C:\\DATI", "COMPRIMI IN = C:\\BK\\DATI.ZIP",
                                     "COPIA FILE COMPRESSO IN = C:\\COPIE", "CREA CARTELLA DATA IN = C:\\STORICO"});
    const std::string archive = "riga 2, COMPRIMI IN = C:\\BK\\DATI.ZIP: ";
    const std::string copy = "riga 3, COPIA FILE COMPRESSO IN = C:\\COPIE: ";
    // One point at which the signal arrives, and what must be true afterwards. A false in the last
    // two fields demands that the file has changed, not merely that it may have.
    struct Moment {
        const char* event;  // the first event of this kind raises the signal
        std::vector<std::string> args;
        std::vector<std::string> rows;  // the summary's lines after its heading
        bool archiveKept;               // the earlier archive stays as it was
        bool copyKept;
    };
    // The rows show how far the run got. At "zip" the archive itself is cut off, so both old files
    // stay. At "copia" and at "riga" the new archive is in place and the copy is the row
    // interrupted. At "verifica" each row is done, and the interruption is reported against the
    // verification of row 2.
    const Moment moments[] = {
        {"zip", {}, {archive + "esecuzione interrotta"}, true, true},
        {"copia", {}, {archive + "eseguita", copy + "esecuzione interrotta"}, false, true},
        {"riga", {}, {archive + "eseguita", copy + "esecuzione interrotta"}, false, true},
        {"verifica",
         {"--verifica"},
         {archive + "eseguita", copy + "eseguita", "riga 4, CREA CARTELLA DATA IN = C:\\STORICO: eseguita",
          archive + "verifica di C:\\BK\\DATI.ZIP: esecuzione interrotta"},
         false,
         false},
    };
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        for (const Moment& m : moments) {
            const std::string name = platform::StopSignalName(signal);
            SCOPED_TRACE(name + " at " + m.event);
            TempDrives d;
            Sources(d);
            // 3 << 20 is 3,145,728 bytes of noise, which hardly compresses, so both the archive
            // and the copy have a good deal of data to write.
            d.WriteFile("C:\\DATI\\GRANDE.BIN", Noise(3 << 20, 7));
            d.WriteFile("C:\\VERMANTO.TXT", script);
            // A complete first run leaves an archive and a copy. The second run must either
            // replace them whole or leave them as they are.
            ASSERT_EQ(RunIn(d.Root('C'), {"--quiet"}).code, kRunnerCompleted);
            const std::string earlierArchive = Slurp(d.Host("C:\\BK\\DATI.ZIP"));
            const std::string earlierCopy = Slurp(d.Host("C:\\COPIE\\DATI.ZIP"));
            // The source changes in content and length, and its time is then set far ahead, so the
            // second run has a reason to rewrite the archive.
            d.WriteFile("C:\\DATI\\A.TXT", "alfa, cambiato");
            const utimbuf later{1900000000, 1900000000};
            ::utime(d.Host("C:\\DATI\\A.TXT").c_str(), &later);

            bool raised = false;
            // An event can occur many times in a run, so the flag lets only the first one raise
            // the signal. A call to raise returns after the handler has run, so the stop is
            // already recorded when the runner goes on.
            auto raiseOnce = [&] {
                if (!raised) ::raise(signal);
                raised = true;
            };
            const auto progress = app::seams::RunnerProgress.Replace([&](const std::string& event) {
                if (event == m.event) raiseOnce();
            });
            // The verification has a seam of its own and is not reached through a progress event.
            // The cast gives both branches of the conditional one type; for the other moments an
            // empty function is installed.
            const auto beforeVerification = app::seams::BeforeVerification.Replace(
                std::string(m.event) == "verifica" ? std::function<void()>(raiseOnce) : nullptr);
            const RunnerRun r = RunIn(d.Root('C'), m.args);
            // The received signal is remembered for the whole process. It is cleared before the
            // assertion that could leave the test, since otherwise the next run would find a stop
            // already requested.
            platform::ResetStopSignalForTests();
            ASSERT_TRUE(raised);

            EXPECT_EQ(r.code, kRunnerRefused);
            EXPECT_EQ(r.err, "vermanto-esegui: esecuzione interrotta (" + name + ")\n");
            // The output before the heading differs with the moment, so the heading is searched
            // for, and everything after it must equal the expected rows exactly.
            const auto heading =
                std::find(r.out.begin(), r.out.end(), "Compressione dati interrotta dal segnale " + name + ":");
            ASSERT_NE(heading, r.out.end()) << ::testing::PrintToString(r.out);
            EXPECT_EQ(std::vector<std::string>(heading + 1, r.out.end()), m.rows);
            EXPECT_EQ(Slurp(d.Host("C:\\BK\\DATI.ZIP")) == earlierArchive, m.archiveKept);
            EXPECT_EQ(Slurp(d.Host("C:\\COPIE\\DATI.ZIP")) == earlierCopy, m.copyKept);
            // Whichever version was kept, old or new, the file under the final name must be a
            // complete archive that another tool accepts.
            EXPECT_TRUE(UnzipTestPasses(d.Host("C:\\BK\\DATI.ZIP")));
            EXPECT_TRUE(UnzipTestPasses(d.Host("C:\\COPIE\\DATI.ZIP")));
            // Searches the base directory and so all the drives, not just the workspace's own.
            // Comparing with an empty list makes a failure print the names of the files left.
            EXPECT_EQ(TemporaryFiles(d.Base()), std::vector<std::string>());
            // The record of the run says the same.
            std::string problem;
            const auto logged = LastLoggedRun(d.Root('C'), &problem);
            ASSERT_TRUE(logged) << problem;
            EXPECT_EQ(logged->code, kRunnerRefused);
            // The recorded text is the message without the program's name that stands before it on
            // the error stream.
            EXPECT_EQ(logged->lines.front(), "esecuzione interrotta (" + name + ")");
            EXPECT_EQ(logged->lines.back(), m.rows.back());
        }
    }
}

// The record of the runs: one file per workspace, named as the unit's
// instance, the last runs only, and --ultimo reading the latest back.
TEST_F(Runner, RunsAreRecordedPerWorkspaceAndTheLastOneIsPrinted) {
    // The leading slash is dropped, the other slashes become hyphens, and a trailing one makes no
    // difference. A real hyphen must then be escaped, as must a space: /srv/a-b/c d gives
    // srv-a\x2db-c\x20d. The root alone becomes a single hyphen.
    const std::pair<std::string, std::string> names[] = {
        {"/home/ufficio/dati", "home-ufficio-dati.log"},
        {"/home/ufficio/dati/", "home-ufficio-dati.log"},
        {"/srv/a-b/c d", "srv-a\\x2db-c\\x20d.log"},
        {"/srv/.nascosta", "srv-.nascosta.log"},
        {"/", "-.log"},
    };
    for (const auto& [workspace, file] : names) EXPECT_EQ(RunLogPath(workspace), RunLogDirectory() + "/" + file);

    TempDrives d;
    Sources(d);
    // This script is refused because it copies into a date folder that no row creates. It provides
    // the oldest record of the series.
    d.WriteFile("C:\\VERMANTO.TXT", CrLf({"DIRECTORY ORIGINE = C:\\DATI", "COMPRIMI IN = C:\\BK\\DATI.ZIP",
                                          "COPIA FILE IN CARTELLA DATA = C:\\NOTE.TXT"}));
    std::string problem;
    EXPECT_FALSE(LastLoggedRun(d.Root('C'), &problem));
    // Asking for the last run when there is none is an error with its own message, not an empty
    // answer.
    const RunnerRun none = RunIn(d.Root('C'), {"--ultimo"});
    EXPECT_EQ(none.code, kRunnerRefused);
    EXPECT_NE(none.err.find("nessuna esecuzione registrata"), std::string::npos) << none.err;

    // A refused run, then more than the file keeps of completed ones with a failure.
    RunIn(d.Root('C'), {});
    d.WriteFile("C:\\VERMANTO.TXT",
                CrLf({"DIRECTORY ORIGINE = C:\\DATI", "COMPRIMI IN = C:\\BK\\DATI.ZIP",
                      "CREA CARTELLA DATA IN = C:\\STORICO", "COPIA FILE IN CARTELLA DATA = C:\\MANCA.TXT"}));
    // With the refused run this makes kKeptRuns + 3 records for a file that keeps kKeptRuns. The
    // refused run and the first two failed ones must therefore have been dropped.
    for (size_t i = 0; i < kKeptRuns + 2; ++i) ASSERT_EQ(RunIn(d.Root('C'), {"--quiet"}).code, kRunnerFailures);
    std::ifstream in(RunLogPath(d.Root('C')));
    const std::vector<LoggedRun> runs = ParseRunLog(std::string(std::istreambuf_iterator<char>(in), {}));
    // Reads the file itself rather than using --ultimo, which would show only the newest record
    // and not how many are kept.
    ASSERT_EQ(runs.size(), kKeptRuns);
    const std::vector<std::string> summary = {"Compressione dati completata con errori:",
                                              "riga 4, COPIA FILE IN CARTELLA DATA = C:\\MANCA.TXT: File non trovato"};
    EXPECT_EQ(runs.back().lines, summary);
    EXPECT_EQ(runs.back().code, kRunnerFailures);

    const RunnerRun last = RunIn(d.Root('C'), {"--ultimo"});
    // The code tells whether the record could be read, so it is kRunnerCompleted although the run
    // being reported had failures. That run's own code is printed in the last line.
    EXPECT_EQ(last.code, kRunnerCompleted) << last.err;
    // Four lines: the heading with date and workspace, the two lines of the summary, and the exit
    // code.
    ASSERT_EQ(last.out.size(), 4u) << ::testing::PrintToString(last.out);
    EXPECT_EQ(last.out[0].rfind("Ultima esecuzione: 05/03/2024 ", 0), 0u) << last.out[0];
    EXPECT_NE(last.out[0].find(", cartella di lavoro " + d.Root('C')), std::string::npos) << last.out[0];
    EXPECT_EQ(std::vector<std::string>(last.out.begin() + 1, last.out.end() - 1), summary);
    EXPECT_EQ(last.out.back(), "Codice di uscita: 1");
    // The help says how many runs are kept.
    EXPECT_NE(RunnerHelp().find("le ultime " + std::to_string(kKeptRuns) + " esecuzioni"), std::string::npos);
}

// The title depends on the code and, for a refused run, on whether a signal stopped it: the same
// code gives "non eseguito" or "interrotto". The body is the same in all cases, the workspace on
// one line and the failure on the next.
TEST(RunnerNotice, TitleWorkspaceAndFirstFailure) {
    struct Case {
        int code;
        bool stopped;
        const char* title;
    };
    const Case cases[] = {
        {kRunnerFailures, false, "Salvataggio completato con errori"},
        {kRunnerRefused, false, "Salvataggio non eseguito"},
        {kRunnerRefused, true, "Salvataggio interrotto"},
        {kRunnerBusy, false, "Salvataggio non eseguito"},
        {kRunnerUsage, false, "Salvataggio non eseguito"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const RunnerNotice n = NoticeForRun(c.code, c.stopped, "/home/ufficio/dati", "riga 2, COMPRIMI IN = X: guasto");
        EXPECT_EQ(n.title, c.title);
        EXPECT_EQ(n.body, "Cartella di lavoro /home/ufficio/dati\nriga 2, COMPRIMI IN = X: guasto");
    }
}

namespace {

// A box the window raised: its text and its details.
struct Box {
    std::string text;
    std::string details;
};

// The window's run of the script already on the drives, every box answered OK.
std::vector<Box> WindowBoxes(TempDrives&) {
    // The drives are not used directly: the form finds the script through the current directory,
    // which the caller has set. The parameter is there so that the function fits the window field
    // of the cases below.
    BoxRecorder boxes;
    TBaseMainForm form;
    form.ButtonEffettuaSalvataggio->click();
    std::vector<Box> shown;
    // Copies the texts out, because the recorder ends with this function.
    for (const platform::BoxCall& b : boxes.boxes) shown.push_back({b.text.toStdString(), b.details.toStdString()});
    return shown;
}

// Removes the prefix the runner puts before its error messages. A line without it is returned
// unchanged.
std::string WithoutProgram(const std::string& line) {
    const std::string prefix = "vermanto-esegui: ";
    return line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line;
}

// The lines of the runner's output from the one that starts with `heading` on, joined.
std::string OutputFrom(const RunnerRun& r, const std::string& heading) {
    // Gives an empty text when no line starts with the heading, so the comparison then fails
    // instead of the test stopping. Line breaks go between lines and not after the last one.
    std::string text;
    for (auto l =
             std::find_if(r.out.begin(), r.out.end(), [&](const std::string& s) { return s.rfind(heading, 0) == 0; });
         l != r.out.end(); ++l)
        text += (text.empty() ? "" : "\n") + *l;
    return text;
}

std::string Joined(const std::string& text) {
    std::string line = text;
    // Replaces each line break by one space, so two in a row become two spaces.
    std::replace(line.begin(), line.end(), '\n', ' ');
    return line;
}

}  // namespace

// The same event, seen by the operator in a box of the window and read later
// in the runner's log: the runner writes the box's text. A box's line breaks
// become spaces where the runner must keep a text on one line.
TEST_F(Runner, EveryTextMatchesTheWindowsBoxForTheSameEvent) {
    struct Case {
        const char* what;
        std::string script;
        std::function<void(TempDrives&)> prepare;
        std::function<std::vector<Box>(TempDrives&)> window;
        // The window's text for the event, from its boxes, and the runner's.
        std::function<std::string(const std::vector<Box>&)> windowText;
        // Each side is reduced to one string, and the case passes when the two are equal. The
        // extractors remove only what the other side does not have, such as the program's name or
        // a final detail in brackets.
        std::function<std::string(const RunnerRun&)> runnerText;
        bool busy = false;  // another process holds the workspace
    };
    auto none = [](TempDrives&) {};
    // The placeholder makes a run without boxes fail with a readable text, where taking the last
    // element of an empty list would be undefined.
    auto lastBox = [](const std::vector<Box>& b) { return b.empty() ? std::string("(nessun box)") : b.back().text; };
    auto firstError = [](const RunnerRun& r) { return WithoutProgram(Lines(r.err).empty() ? "" : Lines(r.err)[0]); };
    const std::string group = CrLf({"DIRECTORY ORIGINE = C:\\DATI", "COMPRIMI IN = C:\\BK\\DATI.ZIP"});
    const std::vector<Case> cases = {
        {"completed", group, none, WindowBoxes, lastBox, [](const RunnerRun& r) { return r.out.back(); }},
        {"completed with failures: the heading, then every line whole", group,
         [](TempDrives& d) {
             const std::string dati = d.Host("C:\\DATI");
             ::symlink((dati + "/ciclo").c_str(), (dati + "/ciclo").c_str());
         },
         WindowBoxes,
         [](const std::vector<Box>& b) {
             // The box has its heading on the first line of its text and the complete list in its
             // details. Joined by a line break, they have the same form as the runner's summary
             // from its heading on.
             return b.back().text.substr(0, b.back().text.find('\n')) + "\n" + b.back().details;
         },
         [](const RunnerRun& r) { return OutputFrom(r, "Compressione dati completata con errori:"); }},
        {"the check fails", CrLf({"DIRECTORY ORIGINE = C:\\MANCA", "COMPRIMI IN = C:\\BK\\DATI.ZIP"}), none,
         WindowBoxes, lastBox, firstError},
        {"no script", "", none,
         [](TempDrives&) {
             // This box appears while the form is being constructed, so no button is pressed and
             // the first box is the one wanted.
             BoxRecorder boxes;
             TBaseMainForm form;
             return std::vector<Box>{{boxes.Texts().at(0).toStdString(), {}}};
         },
         lastBox, firstError},
        {"another operation holds the workspace", group, none, WindowBoxes, lastBox,
         [](const RunnerRun& r) {
             // Cuts the line at its last opening bracket, since the runner adds a detail there
             // that the window's box does not have.
             const std::string line = Lines(r.err).at(0);
             return WithoutProgram(line.substr(0, line.rfind(" (")));
         },
         true},
        {"a copy folder that cannot be made ends the run",
         CrLf({"DIRECTORY ORIGINE = C:\\DATI", "COMPRIMI IN = C:\\BK\\DATI.ZIP",
               "COPIA FILE COMPRESSO IN = C:\\NOTE.TXT\\SUB"}),
         none, WindowBoxes, lastBox, firstError},
        {"the earlier backup on the medium would have to go: the question, on one line",
         CrLf({"DIRECTORY ORIGINE = C:\\DATI", "COMPRIMI MULTIDISCO IN = A:\\PIPPO.ZIP"}),
         [](TempDrives& d) {
             // Makes an earlier backup through the window: one file of 35,000 bytes, which fits on
             // a medium of 65,536. Adding a second of the same size brings the total to 70,000,
             // too much for one medium, so the next run has to ask about the disk that already
             // holds a backup.
             d.WriteFile("C:\\DATI\\UNO.BIN", Noise(35000, 1));
             const auto media = MediaDirs(d, 2);
             {
                 // This operator serves the first backup only. It must be gone before drive A is
                 // mapped again to the first medium, with the volumes installed afresh.
                 BoxMediaOperator op(d, media);
                 InstallVolumes(64 * 1024);
                 TBaseMainForm form;
                 form.ButtonEffettuaSalvataggio->click();
             }
             d.WriteFile("C:\\DATI\\DUE.BIN", Noise(35000, 2));
             d.Map('A', media[0]);
             InstallVolumes(64 * 1024);
         },
         [](TempDrives& d) {
             BoxMediaOperator op(d, MediaDirs(d, 2));
             InstallVolumes(64 * 1024);
             op.cancelAt = 2;  // the run's own confirmation is the first
             TBaseMainForm form;
             form.ButtonEffettuaSalvataggio->click();
             std::vector<Box> shown;
             for (const std::string& p : op.prompts) shown.push_back({p, {}});
             return shown;
         },
         [](const std::vector<Box>& b) {
             // Other prompts come before the question, such as the confirmation of the run, so it
             // is recognised by how it begins. The result is put in the words the runner uses when
             // it quotes a question and its answer.
             for (const Box& q : b)
                 if (q.text.rfind("Il disco nell'unità", 0) == 0)
                     return "alla domanda \"" + Joined(q.text) + "\" è stato risposto Annulla";
             return std::string("(nessuna domanda)");
         },
         [](const RunnerRun& r) {
             const std::string& line = r.out.at(0);
             // Takes the part of the row's line from "alla domanda" through "Annulla", the 7 in
             // the length being the letters of that last word. If either is missing the whole line
             // is returned, so a failure shows what was written.
             const size_t from = line.find("alla domanda"), to = line.find("Annulla");
             return from == std::string::npos || to == std::string::npos ? line : line.substr(from, to + 7 - from);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same workspace, fresh, for each side; `side` runs in it.
        auto inWorkspace = [&](const std::function<std::string(TempDrives&)>& side) {
            TempDrives d;
            Sources(d);
            if (!c.script.empty()) d.WriteFile("C:\\VERMANTO.TXT", c.script);
            c.prepare(d);
            std::optional<platform::WorkspaceLock> other;
            // Taken after the workspace has been prepared and held while the side runs. Window and
            // runner thus meet the same occupied workspace.
            if (c.busy) other.emplace(d.Root('C'));
            // Each starts in the workspace, wherever an earlier run left the process.
            EXPECT_EQ(::chdir(d.Root('C').c_str()), 0);
            // Runs while the drives and the lock still exist, and its result is a plain string
            // that can outlive them.
            std::string text = side(d);
            // Removes the volumes that a multi-disk case installed, so that neither the other side
            // nor the next case starts with them.
            engine::InstallSplitMedia({});
            return text;
        };
        const std::string windowText = inWorkspace([&](TempDrives& d) { return c.windowText(c.window(d)); });
        const std::string runnerText =
            inWorkspace([&](TempDrives& d) { return c.runnerText(RunIn(d.Root('C'), {"--quiet"})); });
        EXPECT_EQ(runnerText, windowText);
        // A box text that ends in a full stop must not be followed directly by a semicolon where
        // the runner joins texts on one line.
        EXPECT_EQ(runnerText.find(".;"), std::string::npos) << runnerText;
    }
}
