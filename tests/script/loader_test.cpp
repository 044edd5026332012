/*
 * Each test writes a script as C:\VERMANTO.TXT on temporary drives, builds the main form, whose
 * construction loads that script, and compares the rows in the grid with the expected ones. The
 * file and the box recorder have to exist before the form, or the load would find no script and
 * its message would go unrecorded. Later tests call AttivazioneDati on the same form to reload,
 * each time after cutting the grid to two rows, and look at what the earlier load left behind.
 */
#include <gtest/gtest.h>

#include <QString>
#include <filesystem>

#include "app/TBaseMainForm.h"
#include "script/script_file.h"
#include "support/script_read_fault.h"
#include "support/temp_drives.h"
#include "support/widgets/box_recorder.h"
#include "support/widgets/grid_rows.h"

namespace {

// Expected for a malformed line as well as for a missing file: the loader gives the same text in
// both cases.
const char* kNotFound = "File di configurazione vermanto.txt non trovato!";

struct LoadCase {
    const char* name;
    // A std::string rather than a C string, so that a case can hold NUL bytes; such a case must
    // pass its length.
    std::string bytes;
    // A load that stores nothing still leaves row 1 in the grid with blank cells, which is listed
    // here as "||".
    std::vector<std::string> rows;  // code|key|value of rows 1..RowCount-1
    bool message;                   // the "not found" box is shown
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class LoaderTable : public ::testing::TestWithParam<LoadCase> {};

}  // namespace

TEST_P(LoaderTable, StoresTheRowsOfTheFile) {
    const LoadCase& c = GetParam();
    TempDrives drives;
    drives.WriteFile("C:\\VERMANTO.TXT", c.bytes);
    BoxRecorder boxes;
    TBaseMainForm form;
    // The constructor has already loaded the file, so the grid can be compared without any further
    // call.
    EXPECT_EQ(ScriptRows(*form.StringGrid1), c.rows);
    EXPECT_EQ(boxes.boxes.size(), c.message ? 1u : 0u);
    // EXPECT_EQ lets the test go on after a wrong count, so the emptiness check keeps boxes[0]
    // from being read when no box was shown.
    if (c.message && !boxes.boxes.empty()) {
        EXPECT_EQ(boxes.boxes[0].text, QString::fromLatin1(kNotFound));
        EXPECT_EQ(boxes.boxes[0].caption, QStringLiteral("ZEDIZURE VOREDADAZO"));
    }
}

// The key ends before the first equals sign and the value starts after the last, so "OPZIONE = A =
// B" stores B. One space before the sign is dropped; a second stays in the key, which then matches
// no keyword and gets code 0. A line with nothing before or after the sign, or with no sign, ends
// the load with the message, keeping earlier rows: "no_equals" stores its first line but never
// reaches OPZIONE. A lone LF does not end a line, so "lone_lf_is_ordinary" yields one row with the
// value after the second sign, its final LF included.
INSTANTIATE_TEST_SUITE_P(
    Loader, LoaderTable,
    ::testing::Values(
        LoadCase{"lower_case_keyword", "directory origine = c:\\dati\r\n", {"1|DIRECTORY ORIGINE|C:\\DATI"}, false},
        LoadCase{"no_spaces", "DIRECTORY ORIGINE=C:\\DATI", {"1|DIRECTORY ORIGINE|C:\\DATI"}, false},
        LoadCase{"two_spaces_before_equals", "DIRECTORY ORIGINE  = C:\\DATI", {"0|DIRECTORY ORIGINE |C:\\DATI"}, false},
        LoadCase{"tab_in_key", "DIRECTORY ORIGINE\t= C:\\DATI", {"0|DIRECTORY ORIGINE\t|C:\\DATI"}, false},
        LoadCase{"text_between_equals_dropped", "OPZIONE = A = B", {"2|OPZIONE|B"}, false},
        LoadCase{"value_of_one_space", "COMPRIMI IN = ", {"3|COMPRIMI IN|"}, false},
        LoadCase{
            "ends_with_equals", "FILE ORIGINE = C:\\A\r\nCOMPRIMI IN =\r\nOPZIONE = X", {"1|FILE ORIGINE|C:\\A"}, true},
        LoadCase{"no_equals", "FILE ORIGINE = C:\\A\r\nsenza uguale\r\nOPZIONE = X", {"1|FILE ORIGINE|C:\\A"}, true},
        LoadCase{"begins_with_equals", "= C:\\A", {"||"}, true},
        LoadCase{"indented_and_blank_lines",
                 "\r\n\r\n  \t FILE ORIGINE = C:\\A.TXT\r\n\r\n \x01\x1f\r\nCOMPRIMI IN = C:\\B.ZIP",
                 {"1|FILE ORIGINE|C:\\A.TXT", "3|COMPRIMI IN|C:\\B.ZIP"},
                 false},
        LoadCase{"accents_stay_lower",
                 "DIRECTORY ORIGINE = c:\\perch\xc3\xa9",
                 {"1|DIRECTORY ORIGINE|C:\\PERCH\xc3\xa9"},
                 false},
        LoadCase{"lone_lf_is_ordinary",
                 "FILE ORIGINE = C:\\A\nCOMPRIMI IN = C:\\B.ZIP\n",
                 {"1|FILE ORIGINE|C:\\B.ZIP\n"},
                 false},
        LoadCase{"lone_cr_ends_a_line",
                 "FILE ORIGINE = C:\\A\rCOMPRIMI IN = C:\\B.ZIP",
                 {"1|FILE ORIGINE|C:\\A", "3|COMPRIMI IN|C:\\B.ZIP"},
                 false},
        LoadCase{"cr_lf_cr", "FILE ORIGINE = C:\\A\r\r\nOPZIONE = X", {"1|FILE ORIGINE|C:\\A", "2|OPZIONE|X"}, false},
        LoadCase{"code_26_ends_the_file",
                 std::string("OPZIONE = X\r\n\x1a"
                             "COMPRIMI IN = Y\r\n"),
                 {"2|OPZIONE|X"},
                 false},
        LoadCase{"code_26_inside_a_line",
                 std::string("OPZIONE = X\x1a"
                             "Y"),
                 {"2|OPZIONE|X"},
                 false},
        LoadCase{"nul_bytes_are_blanks", std::string("\0\0OPZIONE = X", 13), {"2|OPZIONE|X"}, false},
        LoadCase{"all_keywords",
                 "DIRECTORY ORIGINE=a\r\nFILE ORIGINE=b\r\nOPZIONE=c\r\nCOMPRIMI IN=d\r\n"
                 "COMPRIMI MULTIDISCO IN=e\r\nCOPIA FILE COMPRESSO IN=f\r\nCREA CARTELLA DATA IN=g\r\n"
                 "COPIA FILE IN CARTELLA DATA=h\r\nALTRO=i\r\n",
                 {"1|DIRECTORY ORIGINE|A", "1|FILE ORIGINE|B", "2|OPZIONE|C", "3|COMPRIMI IN|D",
                  "3|COMPRIMI MULTIDISCO IN|E", "4|COPIA FILE COMPRESSO IN|F", "5|CREA CARTELLA DATA IN|G",
                  "5|COPIA FILE IN CARTELLA DATA|H", "0|ALTRO|I"},
                 false},
        LoadCase{"empty_file", "", {"||"}, false}, LoadCase{"only_blanks", " \r\n\t\r\n", {"||"}, false}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

TEST(Loader, MissingFileShowsTheMessageAndLeavesTheGridEmpty) {
    TempDrives drives;
    BoxRecorder boxes;
    TBaseMainForm form;
    ASSERT_EQ(boxes.Texts().size(), 1u);
    EXPECT_EQ(boxes.Texts()[0], QString::fromLatin1(kNotFound));
    // Row 0 is not script data and row 1 is there even with nothing loaded, hence two.
    EXPECT_EQ(form.StringGrid1->RowCount(), 2);
    EXPECT_EQ(form.StringGrid1->Cell(1, 1), "");
}

// A read that fails part-way: the rows of the lines read whole before it stay,
// and the operator is told.
TEST(Loader, ReadErrorPartWayKeepsTheRowsReadBeforeIt) {
    TempDrives drives;
    const std::string script =
        "DIRECTORY ORIGINE = C:\\DATI\r\nCOMPRIMI IN = C:\\A.ZIP\r\nCOPIA FILE COMPRESSO IN = D:\\X\r\n";
    // The file on disk is whole; the failure comes from the replaced read function alone, so the
    // form's own first load succeeds.
    drives.WriteFile("C:\\VERMANTO.TXT", script);
    BoxRecorder boxes;
    TBaseMainForm form;
    // Drops whatever construction recorded, so that the final check counts the reload's box alone.
    boxes.boxes.clear();
    // The first read stops in the middle of the third line; the next one fails.
    {
        // The replacement is held in a block of its own, around the reload and nothing else.
        const auto read = script::seams::Read.Replace(ScriptReadFailingAfter(script, "COPIA"));
        form.StringGrid1->SetRowCount(2);
        form.AttivazioneDati(form.NomeFileScript);
    }
    // The third line was cut after "COPIA", so it gives no row, not even one with code 0.
    EXPECT_EQ(ScriptRows(*form.StringGrid1),
              (std::vector<std::string>{"1|DIRECTORY ORIGINE|C:\\DATI", "3|COMPRIMI IN|C:\\A.ZIP"}));
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{"File di configurazione vermanto.txt non trovato!"});
}

// Cutting the grid to two rows does not blank row 1, and a load that stores nothing does not blank
// it either, so the old cells stay visible.
TEST(Loader, ReloadThatStoresNothingKeepsRowOne) {
    TempDrives drives;
    drives.WriteFile("C:\\VERMANTO.TXT", "OPZIONE = X\r\nCOMPRIMI IN = C:\\A.ZIP\r\n");
    BoxRecorder boxes;
    TBaseMainForm form;
    ASSERT_EQ(form.StringGrid1->RowCount(), 3);
    // Two ways to store nothing: no bytes at all, and a first line with no key before its equals
    // sign.
    for (const std::string& next : {std::string(""), std::string("= malformed first line")}) {
        drives.WriteFile("C:\\VERMANTO.TXT", next);
        form.StringGrid1->SetRowCount(2);
        form.AttivazioneDati(form.NomeFileScript);
        EXPECT_EQ(form.StringGrid1->RowCount(), 2);
        // Cell takes the column first: column 2 of row 1 is the value from "OPZIONE = X", loaded
        // by the constructor.
        EXPECT_EQ(form.StringGrid1->Cell(2, 1), "X") << next;
        // The flag tells whether this load filled row 1, not whether the row shows text: it is
        // false here although X is still there.
        EXPECT_FALSE(form.PrimaRigaOccupata);
    }
    // A later good script overwrites the leftover row 1 instead of being added below it.
    drives.WriteFile("C:\\VERMANTO.TXT", "FILE ORIGINE = C:\\B\r\n");
    form.StringGrid1->SetRowCount(2);
    form.AttivazioneDati(form.NomeFileScript);
    EXPECT_EQ(ScriptRows(*form.StringGrid1), std::vector<std::string>{"1|FILE ORIGINE|C:\\B"});
    // The last line read is kept without its CR LF.
    EXPECT_EQ(form.RigaLetta, "FILE ORIGINE = C:\\B");
}
