/*
 * Runs ReadScriptFile and ReplaceScriptFile against real files on temporary drives. Reading is
 * checked for its size limit and its status on paths that cannot be opened; replacing is checked
 * for what must survive it: the file's mode, a symbolic link, and the old content when the write
 * is refused. The functions get drive-letter paths, while modes and directory listings are checked
 * through the matching host paths.
 */
#include "script/script_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/host_files.h"
#include "support/temp_drives.h"
#include "support/unprivileged.h"

namespace fs = std::filesystem;

namespace {

const char* kScript = "C:\\VERMANTO.TXT";

// Permission bits alone, without the file type. The struct starts zeroed, so a failed stat reports
// 0 besides failing the test.
mode_t Mode(const std::string& host) {
    struct stat st {};
    EXPECT_EQ(::stat(host.c_str(), &st), 0);
    return st.st_mode & 07777;
}

}  // namespace

TEST(ScriptFile, ReadTakesTheWholeFileUpToTheLimit) {
    TempDrives drives;
    // The length is given because the second byte is NUL, which would otherwise end the string
    // after "A".
    const std::string bytes("A\0\xff\r\n", 5);
    drives.WriteFile(kScript, bytes);
    std::string got;
    // The limit is inclusive: five bytes pass with a limit of 5 and are TooLarge with 4.
    EXPECT_EQ(ReadScriptFile(kScript, 5, got), ScriptReadStatus::Ok);
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(ReadScriptFile(kScript, 4, got), ScriptReadStatus::TooLarge);
    // The string still held the five bytes of the call before, so this shows that a refused read
    // clears it.
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(ReadScriptFile("C:\\MANCA.TXT", 100, got), ScriptReadStatus::CannotOpen);
    drives.MakeDir("C:\\CARTELLA");
    EXPECT_EQ(ReadScriptFile("C:\\CARTELLA", 100, got), ScriptReadStatus::CannotOpen);
    EXPECT_EQ(ReadScriptFile("Q:\\VERMANTO.TXT", 100, got), ScriptReadStatus::CannotOpen);
}

TEST(ScriptFile, ReplaceKeepsModeAndLeavesNoTemporaryFile) {
    TempDrives drives;
    // Longer than "NEW", so that any tail of the old content left behind would show in the
    // comparison.
    const std::string host = drives.WriteFile(kScript, "OLD CONTENT THAT IS LONGER\r\n");
    ASSERT_EQ(::chmod(host.c_str(), 0640), 0);
    std::string reason;
    ASSERT_TRUE(ReplaceScriptFile(kScript, "NEW", &reason)) << reason;
    EXPECT_EQ(drives.ReadFile(kScript), "NEW");
    EXPECT_EQ(Mode(host), 0640u);
    // The file must be the sole entry in the directory, so a leftover temporary file would fail
    // here.
    EXPECT_EQ(Entries(drives.Root('C')), std::vector<std::string>{"VERMANTO.TXT"});
    ASSERT_TRUE(ReplaceScriptFile(kScript, "", &reason)) << reason;
    EXPECT_EQ(drives.ReadFile(kScript), "");
}

TEST(ScriptFile, ReplaceCreatesAMissingFileUnderTheUmask) {
    TempDrives drives;
    // The umask belongs to the whole process, so the old one is put back after the call. With 022,
    // a file created as 0666 ends up 0644.
    const mode_t old = ::umask(022);
    EXPECT_TRUE(ReplaceScriptFile(kScript, "X\r\n"));
    ::umask(old);
    EXPECT_EQ(drives.ReadFile(kScript), "X\r\n");
    EXPECT_EQ(Mode(drives.Host(kScript)), 0644u);
}

// The new content must land in the link's target; replacing the link itself by a plain file would
// leave VERO.TXT old.
TEST(ScriptFile, ReplaceWritesThroughASymbolicLink) {
    TempDrives drives;
    const std::string real = drives.WriteFile("C:\\ALTROVE\\VERO.TXT", "OLD");
    const std::string link = drives.Root('C') + "/VERMANTO.TXT";
    fs::create_symlink(real, link);
    ASSERT_TRUE(ReplaceScriptFile(kScript, "NEW"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(drives.ReadFile("C:\\ALTROVE\\VERO.TXT"), "NEW");
}

TEST(ScriptFile, ReadOnlyFileOrDirectoryIsRefusedAndKept) {
    struct Case {
        const char* name;
        mode_t fileMode, dirMode;
    };
    // Either missing permission is enough for a refusal: in the second case the file itself could
    // be written, but its directory takes no new entries.
    for (const Case& c : {Case{"read-only file in a writable directory", 0444, 0777},
                          Case{"writable file in a read-only directory", 0666, 0555}}) {
        TempDrives drives;
        const std::string host = drives.WriteFile(kScript, "KEEP\r\n");
        ASSERT_EQ(::chmod(host.c_str(), c.fileMode), 0);
        // The temporary directories must be opened to other users first, or the call could fail
        // just for not reaching the file, whatever the modes under test.
        Unprivileged::OpenUp(drives.Base());
        Unprivileged::OpenUp(drives.Root('C'), c.dirMode);
        std::string reason;
        {
            // Root is not held back by permission bits, so the replace has to run as an ordinary
            // user; the block confines that to this one call.
            Unprivileged user;
            EXPECT_FALSE(ReplaceScriptFile(kScript, "NEW", &reason)) << c.name;
        }
        EXPECT_FALSE(reason.empty()) << c.name;
        EXPECT_EQ(drives.ReadFile(kScript), "KEEP\r\n") << c.name;
        EXPECT_EQ(Mode(host), c.fileMode) << c.name;
        EXPECT_EQ(Entries(drives.Root('C')), std::vector<std::string>{"VERMANTO.TXT"}) << c.name;
        ::chmod(drives.Root('C').c_str(), 0755);
    }
}
