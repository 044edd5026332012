// The script check: a table of small scripts, rows as the loader stores them,
// against a real file system on temporary drives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "app/TBaseMainForm.h"
#include "script/script_line.h"
#include "script/validation_rules.h"
#include "support/temp_drives.h"
#include "support/widgets/box_recorder.h"
#include "system/drive_probe.h"
#include "system/errors.h"
#include "system/paths.h"

namespace {

// Throws on a line that does not parse, so a typing error in a table fails the test instead of
// quietly dropping a row. An unknown keyword still parses, as a row with code 0.
std::vector<ScriptRow> Rows(const std::vector<std::string>& lines) {
    std::vector<ScriptRow> rows;
    for (const auto& line : lines) {
        auto row = ParseScriptLine(line);
        if (!row) throw std::runtime_error("not a script line: " + line);
        rows.push_back(*row);
    }
    return rows;
}

// C: and D: as directories; A: a drive whose medium is missing (dangling
// link); B: not mapped at all.
class ValidationTest : public ::testing::Test {
protected:
    void SetUp() override {
        drives.MakeDir("C:\\DATI\\SUB");
        drives.WriteFile("C:\\DATI\\X.DBF", "x");
        // Together with the directory SUB this gives the pattern S* both a directory and a file to
        // match.
        drives.WriteFile("C:\\DATI\\SX.TXT", "x");
        drives.MakeDir("C:\\BACKUP");
        drives.MakeDir("C:\\ARCHIVI");
        drives.MakeDir("D:\\ARCHIVIO");
        // Nothing is ever created at this path, so the link made to it dangles and A: is a mapped
        // drive that cannot be entered.
        const std::string medium = drives.Base() + "/medium-not-mounted";
        std::filesystem::create_directory_symlink(medium, drives.Base() + "/a");
        drives.Map('A', drives.Base() + "/a");
    }
    // C: and D: are created with the fixture, and gtest builds a new fixture for each test, so no
    // files carry over between tests.
    TempDrives drives{"CD"};
};

TEST_F(ValidationTest, ScriptsTable) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        bool valid;
        // Empty when the check ended, or passed, without trying a drive. This pins the order of
        // the rules as well as the verdict.
        std::vector<std::string> probes;  // drive probes made, in order
    };
    const std::vector<Case> cases = {
        {"empty script", {}, false, {}},
        {"options only", {"OPZIONE = COMPRIMI SOTTODIRECTORY"}, false, {}},
        {"source then archive", {"DIRECTORY ORIGINE = C:\\DATI", "COMPRIMI IN = C:\\BACKUP\\A.ZIP"}, true, {"C:\\"}},
        {"archive before any source",
         {"COMPRIMI IN = C:\\BACKUP\\A.ZIP", "DIRECTORY ORIGINE = C:\\DATI"},
         false,
         {"C:\\"}},
        {"date folder alone, file to copy missing",
         {"CREA CARTELLA DATA IN = D:\\ARCHIVIO", "COPIA FILE IN CARTELLA DATA = C:\\NESSUNO.TXT"},
         true,
         {}},
        {"copy into date folder before it is created",
         {"COPIA FILE IN CARTELLA DATA = C:\\DATI\\X.DBF", "CREA CARTELLA DATA IN = D:\\ARCHIVIO"},
         false,
         {}},
        {"archive copy before any archive",
         {"DIRECTORY ORIGINE = C:\\DATI", "COPIA FILE COMPRESSO IN = D:\\COPIE", "COMPRIMI IN = C:\\BACKUP\\A.ZIP"},
         false,
         {}},
        {"source without archive, with a date folder",
         {"DIRECTORY ORIGINE = C:\\DATI", "CREA CARTELLA DATA IN = D:\\ARCHIVIO\\"},
         true,
         {}},
        {"source without archive nor date folder", {"DIRECTORY ORIGINE = C:\\DATI"}, false, {}},
        {"seen flags span groups",
         {"DIRECTORY ORIGINE = C:\\DATI", "COMPRIMI IN = C:\\BACKUP\\A.ZIP", "FILE ORIGINE = C:\\DATI\\X.DBF",
          "COPIA FILE COMPRESSO IN = D:\\COPIE"},
         true,
         {"C:\\"}},
        {"code 0 row stops the check",
         {"DIRECTORY ORIGINE = C:\\DATI", "COMPRIMI IN = C:\\BACKUP\\A.ZIP", "COMPRIMI FUORI = X",
          "COMPRIMI IN = A:\\B.ZIP"},
         false,
         {"C:\\"}},
        {"failed source stops before the archive's probe",
         {"DIRECTORY ORIGINE = C:\\MANCA", "COMPRIMI IN = D:\\A.ZIP"},
         false,
         {}},
        {"trailing backslash", {"DIRECTORY ORIGINE = C:\\DATI\\", "COMPRIMI IN = C:\\B.ZIP"}, true, {"C:\\"}},
        {"drive root as source", {"DIRECTORY ORIGINE = C:\\", "COMPRIMI IN = C:\\B.ZIP"}, true, {"C:\\"}},
        {"empty directory value", {"DIRECTORY ORIGINE = ", "COMPRIMI IN = C:\\B.ZIP"}, false, {}},
        {"lone backslash as directory", {"DIRECTORY ORIGINE = \\", "COMPRIMI IN = C:\\B.ZIP"}, false, {}},
        {"wildcard source, first match a file",
         {"FILE ORIGINE = C:\\DATI\\*.DBF", "COMPRIMI IN = C:\\B.ZIP"},
         true,
         {"C:\\"}},
        {"wildcard source, first match a directory",
         {"FILE ORIGINE = C:\\DATI\\S*", "COMPRIMI IN = C:\\B.ZIP"},
         false,
         {}},
        {"multi-disk archive, no disk in the drive",
         {"DIRECTORY ORIGINE = C:\\DATI", "COMPRIMI MULTIDISCO IN = A:\\PIPPO.ZIP"},
         false,
         {"A:\\"}},
        {"archive on an unmapped drive",
         {"DIRECTORY ORIGINE = C:\\DATI", "COMPRIMI IN = B:\\PIPPO.ZIP"},
         false,
         {"B:\\"}},
        {"empty archive value", {"DIRECTORY ORIGINE = C:\\DATI", "COMPRIMI IN = "}, true, {}},
        {"archive path shorter than three characters",
         {"DIRECTORY ORIGINE = C:\\DATI", "COMPRIMI IN = D:"},
         true,
         {"D:"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::SetCurrentDir("C:\\");
        platform::DriveProbe probe;
        std::vector<std::string> probes;
        ValidationTests tests;
        tests.DirectoryExists = [](const std::string& p) { return platform::DirectoryExists(p); };
        tests.FileExists = [](const std::string& p) { return platform::FileExists(p); };
        // Notes the path before trying it, so failed probes are listed too, and then enters the
        // drive for real.
        tests.ProbeDrive = [&](const std::string& p) {
            probes.push_back(p);
            return probe.Enters(p);
        };
        EXPECT_EQ(ScriptRowsValid(Rows(c.lines), tests), c.valid);
        EXPECT_EQ(probes, c.probes);
    }
}

// The check on the main window's grid, through its hidden drive probe: the
// probe leaves the process where it went.
TEST_F(ValidationTest, ProbeMovesCurrentDirectory) {
    drives.WriteFile("C:\\ARCHIVI\\VERMANTO.TXT",
                     "DIRECTORY ORIGINE = C:\\DATI\r\nCOMPRIMI IN = C:\\BACKUP\\A.ZIP\r\n");
    // Must come before the form is built: the script is looked for in the current directory, as
    // the check on NomeFileScript below confirms.
    platform::SetCurrentDir("C:\\ARCHIVI");
    BoxRecorder boxes;
    TBaseMainForm form;
    // Row 0 plus the two script lines.
    ASSERT_EQ(form.StringGrid1->RowCount(), 3);
    EXPECT_TRUE(form.ControlloValiditaDati());
    // The probe entered the root of the archive's drive and stayed there, away from C:\ARCHIVI.
    EXPECT_EQ(platform::GetCurrentDir(), "C:\\");
    // The name was stored as a full path, so it still points to the script after the current
    // directory has moved.
    EXPECT_EQ(form.NomeFileScript, "C:\\ARCHIVI\\VERMANTO.TXT");

    // The drive goes away: a failed probe leaves the current directory alone.
    form.StringGrid1->SetCell(2, 2, "A:\\A.ZIP");
    // A directory other than C:\, where the first probe ended, so that any move by the failing
    // probe would show.
    platform::SetCurrentDir("C:\\DATI");
    EXPECT_FALSE(form.ControlloValiditaDati());
    EXPECT_EQ(platform::GetCurrentDir(), "C:\\DATI");
    // The check gives its verdict by the return value alone; neither the pass nor the failure
    // shows a box.
    EXPECT_TRUE(boxes.boxes.empty());
}

}  // namespace

namespace {

// The check as the runner makes it, through the rows' first broken rule.
TEST_F(ValidationTest, FirstRuleBrokenNamesTheRowAndTheRule) {
    struct Case {
        const char* what;
        std::vector<ScriptRow> rows;
        // Counted from 1, as in the grid, so rows[1] is reported as 2.
        int row;  // 0: the script as a whole; -1: valid
        std::string rule;
    };
    auto rows = [](const std::vector<std::string>& lines) { return Rows(lines); };
    std::vector<ScriptRow> nul = rows({"DIRECTORY ORIGINE = C:\\DATI", "COMPRIMI IN = C:\\BACKUP\\A.ZIP"});
    // Added after parsing, straight into the second row's value, which becomes the archive path
    // followed by NUL and X.
    nul[1].value += std::string(1, '\0') + "X";
    std::vector<ScriptRow> nulSource = rows({"DIRECTORY ORIGINE = C:\\DATI", "COMPRIMI IN = C:\\BACKUP\\A.ZIP"});
    // The text before the NUL names a directory that exists, so the row has to be refused for the
    // byte itself and not for a missing folder.
    nulSource[0].value += std::string(1, '\0');
    std::vector<ScriptRow> lineFeed = rows({"CREA CARTELLA DATA IN = D:\\ARCHIVIO"});
    // Position 3 is just after "D:\", so the value becomes "D:\", a line feed and "ARCHIVIO". The
    // folder is reported as missing, and the message adds the character's code, 10, since it
    // cannot be seen in the printed value.
    lineFeed[0].value.insert(3, "\n");
    const std::string nulRule = "il valore contiene un byte NUL (codice 0), che nessun percorso può contenere";
    // Each broken script is paired with the row at fault and the exact message. A rule broken by
    // the script as a whole has no row to blame: with options only, every row is acceptable by
    // itself, and the failure, reported as row 0, is found once the rows are done.
    const std::vector<Case> cases = {
        {"valid", rows({"DIRECTORY ORIGINE = C:\\DATI", "COMPRIMI IN = C:\\BACKUP\\A.ZIP"}), -1, ""},
        {"a NUL byte in the archive's name", nul, 2, nulRule},
        {"a NUL byte after a directory that exists", nulSource, 1, nulRule},
        {"a line feed in a directory", lineFeed, 1,
         "la cartella in cui creare la cartella data non esiste (il valore contiene il carattere di controllo di "
         "codice 10)"},
        {"an unknown instruction", rows({"COMPRIMI FUORI = X"}), 1, "istruzione non riconosciuta"},
        {"a source file that matches nothing", rows({"FILE ORIGINE = C:\\DATI\\*.XLS", "COMPRIMI IN = C:\\B.ZIP"}), 1,
         "nessun file corrisponde all'origine"},
        {"an archive drive without its medium", rows({"DIRECTORY ORIGINE = C:\\DATI", "COMPRIMI IN = A:\\B.ZIP"}), 2,
         "l'unità A:\\ dell'archivio non esiste o non è pronta"},
        {"an archive before any source", rows({"COMPRIMI IN = C:\\B.ZIP"}), 1,
         "nessuna riga DIRECTORY ORIGINE o FILE ORIGINE prima dell'archivio"},
        {"a copy into the date folder before it", rows({"COPIA FILE IN CARTELLA DATA = C:\\DATI\\X.DBF"}), 1,
         "nessuna riga CREA CARTELLA DATA IN prima della copia"},
        {"options only", rows({"OPZIONE = COMPRIMI SOTTODIRECTORY"}), 0,
         "lo script non ha né un archivio dopo un'origine né una riga CREA CARTELLA DATA IN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Same reset as in the table above, since probes here move the current directory too.
        platform::SetCurrentDir("C:\\");
        platform::DriveProbe probe;
        ValidationTests tests;
        tests.DirectoryExists = [](const std::string& p) { return platform::DirectoryExists(p); };
        tests.FileExists = [](const std::string& p) { return platform::FileExists(p); };
        tests.ProbeDrive = [&](const std::string& p) { return probe.Enters(p); };
        const auto broken = FirstRuleBroken(c.rows, tests);
        // Both entry points must agree: a script is valid exactly when no broken rule is found.
        EXPECT_EQ(ScriptRowsValid(c.rows, tests), !broken);
        // A valid script has no broken rule to look into, so the loop moves on before the result
        // is dereferenced.
        if (c.row < 0) {
            EXPECT_FALSE(broken) << broken->rule;
            continue;
        }
        // ASSERT rather than EXPECT, because the next lines dereference the result; a failure here
        // ends the whole test, with the remaining cases not run.
        ASSERT_TRUE(broken);
        EXPECT_EQ(broken->row, c.row);
        EXPECT_EQ(broken->rule, c.rule);
    }
}

}  // namespace
