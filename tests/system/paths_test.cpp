#include "system/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_drives.h"
#include "system/errors.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

// A drive C: holding Dati/Sub (mixed case on disk), ARCHIVI and archivi (both,
// to show the exact match winning), and a drive D: on a second directory.
class PathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(drives.Root('C') + "/Dati/Sub");
        fs::create_directories(drives.Root('C') + "/ARCHIVI");
        fs::create_directories(drives.Root('C') + "/archivi");
        fs::create_directories(drives.Root('C') + "/bB");
        fs::create_directories(drives.Root('C') + "/Bb");
        fs::create_directories(drives.Root('D') + "/copie");
    }
    std::string C(const std::string& rest) { return drives.Root('C') + rest; }
    TempDrives drives{"CD"};
};

}  // namespace

TEST_F(PathsTest, HostPathTable) {
    struct Case {
        const char* win;
        std::string host;  // relative to C: root unless it starts with "D"
    };
    ASSERT_EQ(0, ::chdir((C("/Dati")).c_str()));
    const std::string d = drives.Root('D');
    const std::vector<Case> cases = {
        {"C:\\", C("")},
        {"C:", C("/Dati")},                     // "X:" alone: current dir of the current drive
        {"C:\\DATI", C("/Dati")},               // case-insensitive lookup keeps the disk's case
        {"C:\\DATI\\SUB\\", C("/Dati/Sub")},    // a trailing separator names the same place
        {"C:\\\\DATI\\\\SUB", C("/Dati/Sub")},  // doubled backslashes
        {"C:/dati/sub", C("/Dati/Sub")},        // forward slashes
        {"C:\\ARCHIVI", C("/ARCHIVI")},         // exact match wins
        {"C:\\archivi", C("/archivi")},
        {"C:\\ArChIvI", C("/ARCHIVI")},  // else the first in byte order
        {"C:\\BB", C("/Bb")},
        {"C:\\DATI\\NUOVA\\X.ZIP", C("/Dati/NUOVA/X.ZIP")},  // missing parts keep their text
        {"C:\\DATI\\.\\SUB\\..\\..\\ARCHIVI", C("/ARCHIVI")},
        {"C:\\..\\..\\DATI", C("/Dati")},  // ".." never climbs above the root
        {"SUB", C("/Dati/Sub")},           // relative to the current directory
        {"C:SUB", C("/Dati/Sub")},
        {"\\ARCHIVI", C("/ARCHIVI")},  // relative to the current drive's root
        {"D:\\COPIE", d + "/copie"},
        {"d:copie", d + "/copie"},  // other drive: relative to its root
    };
    for (const auto& c : cases) {
        const auto host = HostPath(c.win);
        ASSERT_TRUE(host.has_value()) << c.win;
        EXPECT_EQ(fs::path(*host).lexically_normal(), fs::path(c.host).lexically_normal()) << c.win;
    }
}

TEST_F(PathsTest, DrivesThatCannotBeEntered) {
    drives.Map('A', drives.Base() + "/no-medium");  // a removable drive without its medium
    EXPECT_FALSE(HostPath("A:\\PIPPO.ZIP").has_value());
    EXPECT_FALSE(HostPath("Q:\\").has_value());  // no such drive
    EXPECT_FALSE(DirectoryExists("A:\\"));
    EXPECT_FALSE(FileExists("Q:\\X.TXT"));
    EXPECT_THROW(SetCurrentDir("A:\\"), EInOutError);
    EXPECT_THROW(SetCurrentDir("Q:\\"), EInOutError);
    EXPECT_THROW(SetCurrentDir("C:\\MANCANTE"), EInOutError);
}

TEST_F(PathsTest, DanglingDriveLinkFromDrivesFolder) {
    const std::string config = drives.Base() + "/config";
    fs::create_directories(config + "/vermanto/drives");
    fs::create_symlink(drives.Root('D'), config + "/vermanto/drives/d");
    fs::create_symlink(drives.Base() + "/unmounted", config + "/vermanto/drives/a");
    fs::create_directories(config + "/vermanto/drives/notaletter");
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const DriveMap map = LoadDriveMap();
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(map.at('C'), "/");
    EXPECT_EQ(map.size(), 3u);
    InstallDriveMap(map);
    EXPECT_TRUE(DirectoryExists("D:\\COPIE"));
    EXPECT_FALSE(DirectoryExists("A:\\"));
}

TEST_F(PathsTest, CurrentDirectoryInWindowsForm) {
    SetCurrentDir("C:\\DATI\\SUB");
    EXPECT_EQ(GetCurrentDir(), "C:\\Dati\\Sub");
    SetCurrentDir("C:\\");
    EXPECT_EQ(GetCurrentDir(), "C:\\");
    SetCurrentDir("D:\\COPIE");
    EXPECT_EQ(GetCurrentDir(), "D:\\copie");
    SetCurrentDir("D:\\");
    EXPECT_EQ(GetCurrentDir(), "D:\\");
}

TEST_F(PathsTest, FileAndDirectoryTests) {
    drives.WriteFile("C:\\DATI\\Report.txt", "x");
    drives.WriteFile("C:\\DATI\\SUB\\a.dbf", "x");
    EXPECT_TRUE(FileExists("C:\\DATI\\REPORT.TXT"));
    EXPECT_FALSE(FileExists("C:\\DATI"));  // a directory is not a file
    EXPECT_TRUE(DirectoryExists("C:\\DATI\\"));
    EXPECT_FALSE(DirectoryExists("C:\\DATI\\REPORT.TXT"));
    EXPECT_TRUE(FileExists("C:\\DATI\\*.TXT"));
    EXPECT_TRUE(FileExists("C:\\DATI\\SUB\\?.DBF"));
    EXPECT_FALSE(FileExists("C:\\DATI\\*.ZIP"));
    // The first match in byte order decides: "Report.txt" sorts before "Sub".
    EXPECT_TRUE(FileExists("C:\\DATI\\*"));
    EXPECT_FALSE(FileExists("C:\\DATI\\S*"));  // only the directory matches
    EXPECT_EQ(CreateDir("C:\\DATI\\NUOVA"), 0);
    EXPECT_TRUE(DirectoryExists("C:\\DATI\\NUOVA"));
    EXPECT_NE(CreateDir("C:\\MANCA\\NUOVA"), 0);
}

TEST(PathParts, DirectoryAndFileName) {
    struct Case {
        const char* path;
        const char* dir;
        const char* name;
    };
    for (const Case& c : std::vector<Case>{{"C:\\BACKUP\\PIPPO.ZIP", "C:\\BACKUP\\", "PIPPO.ZIP"},
                                           {"A:PIPPO.ZIP", "A:", "PIPPO.ZIP"},
                                           {"PIPPO.ZIP", "", "PIPPO.ZIP"},
                                           {"C:\\", "C:\\", ""},
                                           {"", "", ""}}) {
        EXPECT_EQ(WinDirectoryPart(c.path), c.dir) << c.path;
        EXPECT_EQ(WinFileNamePart(c.path), c.name) << c.path;
    }
    EXPECT_EQ(WithTrailingBackslash("C:\\A"), "C:\\A\\");
    EXPECT_EQ(WithTrailingBackslash("C:\\"), "C:\\");
}
