/*
 * Compares FileExistsCache with platform::FileExists on real files, directories and symbolic links
 * under temporary drives. The first test puts one list of paths to both and then pins some answers
 * outright. The second relies on fixed answers alone, because the plain function treats question
 * marks and stars as patterns. Both build their tree before creating the cache and leave it
 * unchanged while asking.
 */
#include "system/file_exists_cache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_drives.h"
#include "system/paths.h"

namespace {

// The cache must answer exactly as the plain test does.
TEST(FileExistsCache, AnswersAsFileExists) {
    TempDrives drives("CD");
    drives.WriteFile("C:\\DATI\\A.TXT", "a");
    drives.WriteFile("C:\\DATI\\Sub\\b.txt", "b");
    // Differs from b.txt by case alone, so a request for B.txt matches neither name exactly and
    // needs the case-insensitive lookup.
    drives.WriteFile("C:\\DATI\\Sub\\B.TXT", "B");
    drives.WriteFile("C:\\DATI\\name with space.txt", "s");
    drives.MakeDir("C:\\DATI\\DIR.TXT");
    std::filesystem::create_symlink(drives.Host("C:\\DATI\\A.TXT"), drives.Root('C') + "/DATI/link.txt");
    std::filesystem::create_symlink(drives.Host("C:\\DATI\\Sub"), drives.Root('C') + "/DATI/linkdir");
    std::filesystem::create_symlink("nowhere", drives.Root('C') + "/DATI/dangling");
    // Keep wildcards out of this list: the two functions are meant to differ on them.
    const char* paths[] = {
        "C:\\DATI\\A.TXT",
        "C:\\DATI\\a.txt",
        "C:\\dati\\sub\\B.txt",
        "C:\\DATI\\Sub/b.txt",
        "C:\\DATI\\SUB\\C.TXT",
        "C:\\DATI\\DIR.TXT",
        "C:\\DATI\\DIR.TXT\\X",
        "C:\\DATI\\",
        "C:\\DATI",
        "C:\\DATI\\link.txt",
        "C:\\DATI\\LINKDIR",
        "C:\\DATI\\dangling",
        "C:\\DATI\\linkdir/b.txt",
        "C:\\DATI\\Sub\\..\\A.TXT",
        "C:\\DATI\\..",
        "C:\\DATI\\NAME WITH SPACE.TXT",
        "C:\\NOPE\\A.TXT",
        "Q:\\DATI\\A.TXT",
        "D:A.TXT",
        "DATI\\A.TXT",
        "C:\\DATI\\a/../../DATI/A.TXT",
    };
    // One cache serves the whole list, so later paths in a directory are asked after earlier ones
    // have been looked up there.
    platform::FileExistsCache cache;
    for (const char* p : paths) EXPECT_EQ(cache.FileExists(p), platform::FileExists(p)) << p;
    // And the answers are the expected ones, not merely equal.
    EXPECT_TRUE(cache.FileExists("C:\\dati\\sub\\B.txt"));
    EXPECT_FALSE(cache.FileExists("C:\\DATI\\DIR.TXT"));
    EXPECT_TRUE(cache.FileExists("C:\\DATI\\link.txt"));
    EXPECT_FALSE(cache.FileExists("C:\\DATI\\dangling"));
}

// Member names are what they say: "?" and "*" match themselves only.
TEST(FileExistsCache, NamesAreLiteral) {
    TempDrives drives("C");
    drives.WriteFile("C:\\DEST\\d?", "1");
    drives.WriteFile("C:\\DEST\\ab.txt", "2");
    drives.WriteFile("C:\\DEST\\x*y", "3");
    drives.WriteFile("C:\\DEST\\q?\\f.txt", "4");
    drives.WriteFile("C:\\DEST\\qa\\g.txt", "5");
    // The false cases would be true if patterns were expanded: a?.txt would find ab.txt, and
    // q?/g.txt would reach g.txt through qa. D? is still found as d?, since letter case is
    // ignored.
    const struct {
        const char* path;
        bool exists;
    } cases[] = {
        {"C:\\DEST\\d?", true},       {"C:\\DEST\\D?", true},        {"C:\\DEST\\a?.txt", false},
        {"C:\\DEST\\*.txt", false},   {"C:\\DEST\\x*y", true},       {"C:\\DEST\\d*", false},
        {"C:\\DEST\\q?/f.txt", true}, {"C:\\DEST\\q?/g.txt", false}, {"C:\\DEST\\??.txt", false},
        {"C:\\DEST\\ab.txt", true},
    };
    platform::FileExistsCache cache;
    for (const auto& c : cases) EXPECT_EQ(cache.FileExists(c.path), c.exists) << c.path;
}

}  // namespace
