// A tree that a Linux user backs up comes back whole: names that differ only
// in case, names that are not UTF-8, through a first backup and an update.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/TUnzipFile.h"
#include "engine/TZipFile.h"
#include "engine/zip_names.h"
#include "support/engine_backup.h"
#include "support/extraction_names.h"
#include "support/temp_drives.h"

namespace fs = std::filesystem;
using engine::TUnzipFile;
using engine::TZipFile;

namespace {

// Host paths: a Windows-form path would find a case variant in place of a new name.
void Write(const fs::path& root, const std::map<std::string, std::string>& tree) {
    for (const auto& [name, bytes] : tree) {
        fs::create_directories((root / name).parent_path());
        std::ofstream(root / name, std::ios::binary) << bytes;
    }
}

std::map<std::string, std::string> TreeAt(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        tree[fs::relative(e.path(), root).string()] = ss.str();
    }
    return tree;
}

// Lists the archive and extracts every member it lists into `dest`, as the restore does.
std::vector<std::string> Restore(const std::string& archive, const std::string& dest, std::string& why, int& rc) {
    TUnzipFile unzip;
    unzip.lpszZipFile = archive;
    std::vector<std::string> names;
    rc = unzip.Execute(TUnzipFile::kActionCount);
    for (int i = 0; rc == 0 && i < unzip.ReturnCount; ++i) {
        if ((rc = unzip.Execute(TUnzipFile::kActionNextMember)) == 0) names.push_back(unzip.ItemInfo.szFileName);
    }
    unzip.lpszDestination = dest;
    unzip.lpszFileSpec = FileSpecOf(names);
    if (rc == 0) rc = unzip.Execute(TUnzipFile::kActionExtract);
    why = unzip.ErrorText();
    return names;
}

}  // namespace

TEST(ZipRoundTrip, ALinuxTreeComesBackWhole) {
    TempDrives d("CD");
    std::map<std::string, std::string> tree = {
        {"netfilter/xt_TCPMSS.h", "#define XT_TCPMSS_H\n"},
        {"netfilter/xt_tcpmss.h", "#define XT_tcpmss_H\n"},
        {"caf\xe9.txt", "Latin-1 name\n"},  // not UTF-8: bytes, not CP437
        {"citt\xc3\xa0/perch\xc3\xa9.txt", "UTF-8 names\n"},
        {"Makefile", "all:\n"},
        {"makefile", "lower case\n"},
    };
    d.MakeDir("C:\\SRC");
    const fs::path src = d.Host("C:\\SRC");
    Write(src, tree);
    std::string why;
    ASSERT_EQ(Backup("C:\\SRC\\*.*", "D:\\BACKUP.ZIP", why), 0) << why;

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first backup" : "after an update");
        const std::string dest = round == 0 ? "C:\\RIPRISTINO" : "C:\\RIPRISTINO2";
        d.MakeDir(dest);
        int rc = 0;
        const auto names = Restore("D:\\BACKUP.ZIP", dest, why, rc);
        EXPECT_EQ(rc, 0) << why;
        EXPECT_EQ(names.size(), tree.size());
        EXPECT_EQ(TreeAt(d.Host(dest)), tree);

        // An update: one file changed, one new; every kept name stays as it was.
        const std::map<std::string, std::string> changes = {{"Makefile", "all: more\n"},
                                                            {"nuov\xe8.txt", "new Latin-1 name\n"}};
        Write(src, changes);
        for (const auto& [name, bytes] : changes) tree[name] = bytes;
        const timespec later[2] = {{1900000000, 0}, {1900000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (src / "Makefile").c_str(), later, 0), 0);
        if (round == 0) {
            ASSERT_EQ(Backup("C:\\SRC\\*.*", "D:\\BACKUP.ZIP", why), 0) << why;
        }
    }
}

// Times outside the unsigned 32-bit range either way: before 1970 the
// extended timestamp holds them (signed), after January 2038 it cannot, and
// the DOS time (local, to two seconds) brings the file's time back alone.
TEST(ZipRoundTrip, FileTimesBefore1970AndAfter2038ComeBack) {
    struct Case {
        const char* name;
        std::int64_t mtime;
        const char* listed;  // as the restore lists it, the local time's year two digits
    };
    const Case cases[] = {
        {"luna.txt", -14182940, "69"},     // 20 July 1969, 15:37:40 UTC
        {"oggi.txt", 1600000000, "20"},    // September 2020
        {"futuro.txt", 2222164800, "40"},  // 1 June 2040, past the signed 32 bits
    };
    TempDrives d("CD");
    d.MakeDir("C:\\SRC");
    const fs::path src = d.Host("C:\\SRC");
    for (const Case& c : cases) {
        Write(src, {{c.name, c.name}});
        const timespec times[2] = {{c.mtime, 0}, {c.mtime, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (src / c.name).c_str(), times, 0), 0);
    }
    std::string why;
    ASSERT_EQ(Backup("C:\\SRC\\*.*", "D:\\BACKUP.ZIP", why), 0) << why;
    // An update that adds a file keeps the others as they are.
    Write(src, {{"nuovo.txt", "nuovo"}});
    ASSERT_EQ(Backup("C:\\SRC\\*.*", "D:\\BACKUP.ZIP", why), 0) << why;

    TUnzipFile unzip;
    unzip.lpszZipFile = "D:\\BACKUP.ZIP";
    ASSERT_EQ(unzip.Execute(TUnzipFile::kActionCount), 0) << unzip.ErrorText();
    std::map<std::string, std::string> listed;
    while (unzip.Execute(TUnzipFile::kActionNextMember) == 0)
        listed[unzip.ItemInfo.szFileName] = unzip.ItemInfo.szDateTime;
    d.MakeDir("C:\\RIPRISTINO");
    int rc = 0;
    Restore("D:\\BACKUP.ZIP", "C:\\RIPRISTINO", why, rc);
    ASSERT_EQ(rc, 0) << why;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct stat st {};
        ASSERT_EQ(::stat((d.Host("C:\\RIPRISTINO") + "/" + c.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, c.mtime);
        EXPECT_EQ(listed[c.name].substr(6, 2), c.listed) << listed[c.name];
    }
}
