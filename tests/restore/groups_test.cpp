/*
 * Checks how the grid rows of a backup script are split into restore groups and whether a group
 * can be restored. The table tests build rows in memory, count the groups, find the range of each
 * one and check that range with a drive probe passed in as a function, so no disk is needed. The
 * last test repeats the walk through the main window, with a script on temporary drives and
 * recorded message boxes.
 */
#include "restore/groups.h"

#include <gtest/gtest.h>

#include "app/TBaseMainForm.h"
#include "restore_support.h"
#include "support/temp_drives.h"
#include "support/widgets/box_recorder.h"

namespace {

// Rows from their codes, with values that name real-looking places.
SequenceRows RowsOf(const std::string& codes) {
    // Row 0 stands for the grid's heading, so the code at position n of the string, counted from
    // 1, lands in row n and the expected ranges can be read straight off the string.
    SequenceRows rows(1);
    for (char c : codes) {
        switch (c) {
            case '1': rows.push_back({"1", "DIRECTORY ORIGINE", "C:\\DATI"}); break;
            case '2': rows.push_back({"2", "OPZIONE", "RICORSIVO"}); break;
            case '3': rows.push_back({"3", "COMPRIMI IN", "C:\\BACKUP\\DATI.ZIP"}); break;
            case '4': rows.push_back({"4", "COPIA FILE COMPRESSO IN", "D:\\COPIE"}); break;
            case '5': rows.push_back({"5", "CREA CARTELLA DATA IN", "D:\\STORICO"}); break;
            case '0': rows.push_back({"0", "RIGA IGNOTA", "X"}); break;
            case '-': rows.push_back({}); break;  // the empty row of an empty grid
        }
    }
    return rows;
}

// With a probe that accepts any drive, a false result can come only from the rows themselves.
const platform::EntersDrive kAllDrivesReady = [](const std::string&) { return true; };

struct GroupCase {
    const char* what;
    const char* codes;
    int groups;
    // Expected range and check result of each group 1 .. groups.
    std::vector<std::pair<GroupRange, bool>> expected;
};

TEST(Groups, CountRangeAndCheckTable) {
    // A group runs from the last source row before its archive row up to the row before the next
    // source. In "1234513" the second '1' is row 6, so group 1 is 1..5 and group 2 is 6..7. In
    // "113" the first source is passed over and the range is 2..3.
    const GroupCase cases[] = {
        {"usual order, two groups", "1234513", 2, {{{1, 5}, true}, {{6, 7}, true}}},
        {"unrecognised row between groups spoils the first", "13013", 2, {{{1, 3}, false}, {{4, 5}, true}}},
        {"unrecognised row before the first source harms no group", "013", 1, {{{2, 3}, true}}},
        {"copy row before the archive row", "143", 1, {{{1, 3}, false}}},
        {"second archive row after one source is the same group", "133", 1, {{{1, 3}, true}}},
        {"no archive row", "12", 0, {}},
        {"archive rows only before the first source", "331", 0, {}},
        {"empty grid", "-", 0, {}},
        // A trailing source row without archive drags group 1's range onto it.
        {"trailing incomplete group", "131", 1, {{{3, 3}, false}}},
        {"two sources before one archive", "113", 1, {{{2, 3}, true}}},
        {"option and date rows after the archive belong to the group", "12355", 1, {{{1, 5}, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SequenceRows rows = RowsOf(c.codes);
        EXPECT_EQ(CountGroups(rows), c.groups);
        // Groups are numbered from 1 while the expected list starts at 0, hence n - 1. Cases with
        // no group have an empty list and check the count alone.
        for (size_t n = 1; n <= c.expected.size(); ++n) {
            SCOPED_TRACE("group " + std::to_string(n));
            const GroupRange range = FindGroupRange(rows, static_cast<int>(n));
            EXPECT_EQ(range, c.expected[n - 1].first) << range.first << ".." << range.last;
            EXPECT_EQ(CheckGroupRange(rows, range, kAllDrivesReady), c.expected[n - 1].second);
        }
    }
    // A range without an archive row fails.
    EXPECT_FALSE(CheckGroupRange(RowsOf("12"), {1, 2}, kAllDrivesReady));
}

// The check needs a directory in the source, archive and copy rows. "C:A.ZIP" passes although it
// has no backslash, because a bare drive prefix counts as a location, whereas "A.ZIP" fails.
TEST(Groups, RowsThatNameNoDirectoryFailTheCheck) {
    struct Case {
        const char* what;
        SequenceRows rows;
        bool ok;
    };
    const Case cases[] = {
        {"file source in a directory",
         {{}, {"1", "FILE ORIGINE", "C:\\DATI\\A.TXT"}, {"3", "COMPRIMI IN", "C:\\B\\A.ZIP"}},
         true},
        {"file source without directory",
         {{}, {"1", "FILE ORIGINE", "A.TXT"}, {"3", "COMPRIMI IN", "C:\\B\\A.ZIP"}},
         false},
        {"empty source", {{}, {"1", "DIRECTORY ORIGINE", ""}, {"3", "COMPRIMI IN", "C:\\B\\A.ZIP"}}, false},
        {"archive without directory",
         {{}, {"1", "DIRECTORY ORIGINE", "C:\\DATI"}, {"3", "COMPRIMI IN", "A.ZIP"}},
         false},
        {"archive on a drive's current directory",
         {{}, {"1", "DIRECTORY ORIGINE", "C:\\DATI"}, {"3", "COMPRIMI IN", "C:A.ZIP"}},
         true},
        {"empty copy directory",
         {{},
          {"1", "DIRECTORY ORIGINE", "C:\\DATI"},
          {"3", "COMPRIMI IN", "C:\\B\\A.ZIP"},
          {"4", "COPIA FILE COMPRESSO IN", ""}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The range starts at 1 to step over the blank heading row: with three rows in the case it
        // is 1..2.
        EXPECT_EQ(CheckGroupRange(c.rows, {1, static_cast<int>(c.rows.size()) - 1}, kAllDrivesReady), c.ok);
    }
}

TEST(Groups, EverySourceRowIsProbedEvenAfterAFailure) {
    // Not a range the walk would give, but the check must not stop early.
    SequenceRows rows = RowsOf("0131");
    // Rows 2 and 4 are the two sources of "0131". Row 1 is unrecognised and already spoils the
    // result before either source is reached, yet both must still be probed.
    rows[2].value = "Q:\\NOPE";
    rows[4].value = "C";
    std::vector<std::string> probed;
    // The probe receives the drive part of a source, "Q:\" for "Q:\NOPE". The archive row between
    // the sources adds nothing to the list.
    const bool ok = CheckGroupRange(rows, {1, 4}, [&](const std::string& d) {
        probed.push_back(d);
        return d != "Q:\\";
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(probed, (std::vector<std::string>{"Q:\\", "C"}));
}

// A source directory ends in exactly one backslash, and a file source loses its last component,
// wildcard included. DestinationOf takes the backslash off again except for a root, since "C:"
// without it would mean the drive's current directory.
TEST(Groups, DirectoriesOfRows) {
    EXPECT_EQ(SourceDirectoryOf({"1", "DIRECTORY ORIGINE", "C:\\DATI"}), "C:\\DATI\\");
    EXPECT_EQ(SourceDirectoryOf({"1", "DIRECTORY ORIGINE", "C:\\DATI\\"}), "C:\\DATI\\");
    EXPECT_EQ(SourceDirectoryOf({"1", "FILE ORIGINE", "C:\\DATI\\*.TXT"}), "C:\\DATI\\");
    EXPECT_EQ(SplitArchivePath("C:\\BACKUP\\DATI.ZIP"), (ArchiveLocation{"C:\\BACKUP\\", "DATI.ZIP"}));
    EXPECT_EQ(SplitArchivePath("C:DATI.ZIP"), (ArchiveLocation{"C:\\", "DATI.ZIP"}));
    EXPECT_EQ(SplitArchivePath("DATI.ZIP"), (ArchiveLocation{"", "DATI.ZIP"}));
    EXPECT_EQ(DestinationOf("C:\\DATI\\"), "C:\\DATI");
    EXPECT_EQ(DestinationOf("C:\\"), "C:\\");
}

TEST(Groups, MainWindowAsksOnlyWhenThereAreSeveralGroupsAndProbesDrives) {
    TempDrives drives("CD");
    drives.MakeDir("D:\\DATI");
    auto form = MakeMainForm(drives,
                             "DIRECTORY ORIGINE = d:\\dati\r\nCOMPRIMI IN = C:\\B\\A.ZIP\r\n"
                             "DIRECTORY ORIGINE = Q:\\DATI\r\nCOMPRIMI IN = C:\\B\\B.ZIP\r\n");
    BoxRecorder boxes;
    // The answers go to the calls that pass true, in order: group 2 is refused and group 12
    // accepted. The call for group 1 passes false and must return true without using up an answer.
    boxes.QueueAnswers({false, true});
    EXPECT_TRUE(form->ConfermaRecuperoGruppo(1, false));
    EXPECT_FALSE(form->ConfermaRecuperoGruppo(2, true));
    EXPECT_TRUE(form->ConfermaRecuperoGruppo(12, true));
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].kind, platform::BoxKind::Confirmation);
    EXPECT_EQ(boxes.boxes[1].text, QString::fromUtf8("Avviare procedura per elaborazione gruppo N° 12?"));

    int first = 0, last = 0;
    EXPECT_TRUE(form->TestRecuperoGruppo(form->RigheSequenza(), 1, first, last));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 2);
    // The probe leaves the process on the probed drive's root.
    EXPECT_EQ(platform::GetCurrentDir(), "D:\\");
    // There is no drive Q here, so the check fails, but first and last are still set to the
    // group's rows.
    EXPECT_FALSE(form->TestRecuperoGruppo(form->RigheSequenza(), 2, first, last));
    EXPECT_EQ(first, 3);
    EXPECT_EQ(last, 4);
    EXPECT_EQ(boxes.boxes.size(), 2u);  // a failed probe is told to nobody here
}

}  // namespace
