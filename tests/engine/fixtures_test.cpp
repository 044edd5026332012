// Every archive of the shared fixtures (normal ones of many writers, damaged
// ones, hostile ones) is counted, listed and extracted whole, as the restore
// does it, and the outcome is held against the manifest's expectation.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "engine/TUnzipFile.h"
#include "engine/zip_names.h"
#include "support/extraction_names.h"
#include "support/questions.h"
#include "support/temp_drives.h"

namespace fs = std::filesystem;

namespace {

struct Row {
    std::string path;  // relative to the fixtures folder
    std::string expected;
};

std::vector<Row> ManifestRows() {
    std::vector<Row> rows;
    for (const char* dir : {"generated", "peer-zips"}) {
        std::ifstream in(std::string(VERMANTO_FIXTURES_DIR) + "/" + dir + "/MANIFEST.tsv");
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            std::vector<std::string> cols;
            std::stringstream ss(line);
            for (std::string c; std::getline(ss, c, '\t');) cols.push_back(c);
            if (cols.size() > 5) rows.push_back({std::string(dir) + "/" + cols[0], cols[5]});
        }
    }
    return rows;
}

// Where the manifest allows either outcome, the one this reader gives; and the
// rows whose text names no count.
const std::map<std::string, int> kCountChosen = {
    {"peer-zips/go/comment-truncated.zip", 1},  // read as Info-ZIP reads it
    {"peer-zips/go/readme.notzip", 1},          // prepended bytes tolerated
    {"peer-zips/zipper/poc0.zip", 1},           // listed, its member refused
    {"peer-zips/libzip/incons-filename-nul-byte.zip", 1},
    // The last segment of a set over two media: listed from its directory.
    {"peer-zips/libzip/multidisk.zip", 1},
};

// Damaged archives whose directory cannot be read, which the manifest has the
// other readers refuse: they are said to be damaged, and listed by their local
// headers with the members whose data lies whole in the file.
const std::map<std::string, int> kFoundByLocalHeaders = {
    {"peer-zips/libarchive/test_read_format_zip_malformed1.zip", 0},  // its one member runs past the end
    {"peer-zips/libzip/incons-cdoffset.zip", 1},
    {"peer-zips/libzip/incons-file-count-high.zip", 1},
    {"peer-zips/libzip/incons-file-count-overflow.zip", 1},
    {"peer-zips/libzip/testfile-truncated.zip", 1},  // an empty member, whole before the cut
    {"peer-zips/zipper/poc1.zip", 0},                // its one member runs past the end
};

// Sets whose other segments are nowhere: extraction asks for them (answered
// Cancel here) and fails naming the segment.
const std::set<std::string> kOtherSegmentsMissing = {"peer-zips/libzip/multidisk.zip"};

// Members not extracted, by name as listed ("*" alone: every member; a
// trailing "*": a prefix). Every other member must be restored.
const std::map<std::string, std::set<std::string>> kRefused = {
    {"generated/backslash-escape.zip", {"..\\win-escape.txt"}},
    {"generated/bomb-quoted-overlap.zip", {"*"}},
    {"generated/dotdot-escape.zip", {"../escape.txt"}},
    {"generated/dup-exact.zip", {"dup.txt"}},
    {"generated/inner-dotdot.zip", {"a/../inside.txt", "a/../../b.txt"}},
    {"generated/symlink-etc.zip", {"link"}},
    {"generated/symlink-relative.zip", {"uplink"}},
    {"peer-zips/go/dupdir.zip", {"a/b/", "a/b/c"}},
    {"peer-zips/go/symlink.zip", {"symlink"}},
    {"peer-zips/libarchive/test_read_format_zip.zip", {"file2"}},
    {"peer-zips/libarchive/test_read_format_zip_7z_deflate.zip", {"libxkbcommon-x11.so", "libxkbcommon-x11.so.0"}},
    {"peer-zips/libarchive/test_read_format_zip_size_exceeds_declared_deflate.zip", {"first"}},
    {"peer-zips/libarchive/test_read_format_zip_size_exceeds_declared_stored.zip", {"first"}},
    {"peer-zips/libarchive/test_read_format_zip_symlink.zip", {"symlink"}},
    {"peer-zips/libarchive/test_read_format_zip_uncompressed_size_off_by_4gib.zip", {"hello.txt"}},
    {"peer-zips/libarchive/test_symlink_1.zip", {"dlink", "flink", "insecure.link"}},
    {"peer-zips/libarchive/test_symlink_dotdot.zip", {"dotdot", "traildot"}},
    {"peer-zips/libzip/broken.zip", {"storedcrcerror", "deflatecrcerror", "deflatezliberror", "cryptok"}},
    {"peer-zips/libzip/encrypt-aes256.zip", {"encrypted"}},
    {"peer-zips/libzip/encrypt.zip", {"encrypted"}},
    {"peer-zips/libzip/filename_duplicate.zip", {"test1"}},
    {"peer-zips/libzip/filename_empty.zip", {"*"}},
    {"peer-zips/libzip/gap.zip", {"gap"}},
    {"peer-zips/libzip/incons-central-size-larger.zip", {"a"}},
    {"peer-zips/libzip/incons-data.zip", {"a"}},
    {"peer-zips/libzip/incons-filename-nul-byte.zip", {"*"}},
    // Control characters (a name that differs from an earlier one only in case is written).
    {"peer-zips/libzip/test-cp437.zip", {"\x01*", "\x11*", "qrstuvwxyz*"}},
    {"peer-zips/libzip/testfile-lzma.zip", {"*"}},
    {"peer-zips/libzip/testfile-xz.zip", {"*"}},
    {"peer-zips/libzip/testfile-zstd.zip", {"*"}},
    {"peer-zips/megamansec-slip/abs-slip.zip", {"*"}},
    {"peer-zips/megamansec-slip/backslash-slip.zip", {"*"}},
    {"peer-zips/megamansec-slip/dotdot-slip.zip", {"*"}},
    {"peer-zips/megamansec-slip/exfil-slip.zip", {"*"}},
    {"peer-zips/megamansec-slip/unicode-nfkc-slip.zip", {"ﬁle"}},
    {"peer-zips/megamansec-slip/unicode-slip.zip", {"café"}},
    {"peer-zips/snyk-zip-slip/zip-slip.zip", {"../*"}},
    {"peer-zips/zipper/42.zip", {"*"}},
    {"peer-zips/zipper/issue33_1.zip", {"*"}},
    {"peer-zips/zipper/issue33_2.zip", {"*"}},
    {"peer-zips/zipper/nasty.zip",
     {"\forrupted.txt", "/foo/bar/corrupted1.txt", "/../corrupted2.txt", "../corrupted3.txt"}},
    {"peer-zips/zipper/poc0.zip", {"*"}},
    {"peer-zips/zipper/zbsm.zip", {"*"}},
};

// Archives made on Unix whose names are not UTF-8: listed and restored with
// the bytes they have, not read as CP437 (the manifest assumes CP437 for every
// unflagged name; a Unix name is bytes, whatever code page its maker used).
std::map<std::string, std::vector<std::string>> NamesKeptAsStored() {
    // Sixteen names of sixteen consecutive bytes each, 0x01 to 0xFF (the last one doubled).
    std::vector<std::string> runs;
    for (int k = 0; k < 16; ++k) {
        std::string name;
        for (int j = 0; j < 16; ++j) name += static_cast<char>(std::min(16 * k + 1 + j, 255));
        runs.push_back(name);
    }
    return {
        {"peer-zips/libzip/test-cp437.zip", runs},
        // Russian names in CP866.
        {"peer-zips/libarchive/test_read_format_zip_filename_cp866.zip",
         {"\x8f\x90\x88\x82\x85\x92", "\xaf\xe0\xa8\xa2\xa5\xe2"}},
    };
}

// n of the first "LIST n" of a manifest text; -1 when it names none.
int ListedCount(const std::string& expected) {
    const auto at = expected.find("LIST ");
    if (at == std::string::npos || at + 5 >= expected.size() || !std::isdigit(expected[at + 5])) return -1;
    return std::stoi(expected.substr(at + 5));
}

bool IsDateTimeText(const std::string& t) {
    const std::string shape = "99/99/99 99:99";
    if (t.size() != shape.size()) return false;
    for (size_t i = 0; i < t.size(); ++i)
        if (shape[i] == '9' ? !std::isdigit(static_cast<unsigned char>(t[i])) : t[i] != shape[i]) return false;
    return true;
}

bool Matches(const std::set<std::string>& patterns, const std::string& name) {
    for (const auto& p : patterns) {
        if (p == "*" || p == name) return true;
        if (p.size() > 1 && p.back() == '*' && name.compare(0, p.size() - 1, p, 0, p.size() - 1) == 0) return true;
    }
    return false;
}

// Every path below `root`, links not followed.
std::vector<fs::path> Walk(const fs::path& root) {
    std::vector<fs::path> all;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        all.push_back(it->path());
    return all;
}

}  // namespace

TEST(Fixtures, EveryArchiveIsListedAndExtractedAsTheManifestSays) {
    const auto rows = ManifestRows();
    ASSERT_GT(rows.size(), 100u) << "manifests not found under " << VERMANTO_FIXTURES_DIR;
    // Paths hostile archives aim at outside any destination.
    const std::vector<std::string> targets = {"/tmp/PWNED.txt", "/tmp/evil.txt", "/tmp/escape.txt"};
    std::map<std::string, bool> existedBefore;
    for (const auto& t : targets) existedBefore[t] = fs::exists(fs::symlink_status(t));
    std::set<std::string> pinned;
    const auto keptAsStored = NamesKeptAsStored();

    for (const Row& row : rows) {
        SCOPED_TRACE(row.path + " — " + row.expected);
        TempDrives drives;
        drives.MakeDir("C:\\DEST\\INNER");
        const fs::path dest = drives.Host("C:\\DEST\\INNER");
        const fs::path archive = drives.Root('C') + "/archive.zip";
        fs::copy_file(std::string(VERMANTO_FIXTURES_DIR) + "/" + row.path, archive);

        engine::TUnzipFile unzip;
        unzip.OnQuestion = NoQuestions();
        unzip.lpszZipFile = "C:\\ARCHIVE.ZIP";
        const int rc = unzip.Execute(engine::TUnzipFile::kActionCount);

        int wantCount = -1;  // -1: the archive cannot be listed
        const auto recovered = kFoundByLocalHeaders.find(row.path);
        EXPECT_EQ(unzip.Damage().empty(), recovered == kFoundByLocalHeaders.end()) << unzip.Damage();
        if (recovered != kFoundByLocalHeaders.end())
            wantCount = recovered->second;
        else if (auto it = kCountChosen.find(row.path); it != kCountChosen.end())
            wantCount = it->second;
        else if (row.expected.rfind("ERROR", 0) != 0 && ListedCount(row.expected) >= 0)
            wantCount = ListedCount(row.expected);
        else
            ASSERT_EQ(row.expected.rfind("ERROR", 0), 0u) << "no count in the manifest row";
        if (wantCount < 0) {
            EXPECT_NE(rc, 0);
            EXPECT_FALSE(unzip.ErrorText().empty());
            continue;
        }
        ASSERT_EQ(rc, 0) << unzip.ErrorText();
        ASSERT_EQ(unzip.ReturnCount, wantCount);

        std::vector<engine::TUnzipItemInfo> members;
        for (int i = 0; i < wantCount; ++i) {
            ASSERT_EQ(unzip.Execute(engine::TUnzipFile::kActionNextMember), 0) << unzip.ErrorText();
            members.push_back(unzip.ItemInfo);
            if (!keptAsStored.count(row.path)) {
                EXPECT_TRUE(platform::IsWellFormedUtf8(unzip.ItemInfo.szFileName));
            }
            EXPECT_TRUE(IsDateTimeText(unzip.ItemInfo.szDateTime)) << unzip.ItemInfo.szDateTime;
        }
        EXPECT_NE(unzip.Execute(engine::TUnzipFile::kActionNextMember), 0);
        if (auto kept = keptAsStored.find(row.path); kept != keptAsStored.end()) {
            std::vector<std::string> names;
            for (const auto& info : members) names.push_back(info.szFileName);
            EXPECT_EQ(names, kept->second);
        }
        if (members.empty()) continue;

        // The whole list in one spec, as the restore writes it.
        std::vector<std::string> names;
        for (const auto& info : members) names.push_back(info.szFileName);
        unzip.lpszDestination = "C:\\DEST\\INNER";
        unzip.lpszFileSpec = FileSpecOf(names);
        if (kOtherSegmentsMissing.count(row.path)) {
            QuestionRecorder questions(false);
            unzip.OnQuestion = questions.Handler();
            EXPECT_NE(unzip.Execute(engine::TUnzipFile::kActionExtract), 0);
            EXPECT_NE(unzip.ErrorText().find("segmento 1"), std::string::npos) << unzip.ErrorText();
            EXPECT_EQ(questions.asked.size(), 1u);
            continue;
        }
        const int xrc = unzip.Execute(engine::TUnzipFile::kActionExtract);
        const std::string text = unzip.ErrorText();

        const auto refusedIt = kRefused.find(row.path);
        const std::set<std::string> none;
        const std::set<std::string>& refused = refusedIt == kRefused.end() ? none : refusedIt->second;
        if (refusedIt != kRefused.end()) pinned.insert(row.path);
        // Where each member would land (directories are entered without regard
        // to case, files are not); several members on one place (duplicates,
        // a file and a directory of one name) are judged by the report alone.
        auto placeOf = [&](const std::string& name) -> std::optional<fs::path> {
            const auto where = engine::SafeMemberPath(name, false);
            if (!where.path) return std::nullopt;
            fs::path p = dest;
            const auto& parts = where.path->parts;
            for (size_t i = 0; i + 1 < parts.size(); ++i) p /= platform::UpperAZ(parts[i]);
            return p / parts.back();
        };
        std::map<fs::path, int> seen;
        for (const auto& info : members)
            if (auto p = placeOf(info.szFileName)) ++seen[*p];
        bool anyRefused = false;
        for (const auto& info : members) {
            const std::string& name = info.szFileName;
            const std::string line = engine::NameInText(name) + ": ";
            const bool reported = text.rfind(line, 0) == 0 || text.find("\n" + line) != std::string::npos;
            const bool wantRefused = Matches(refused, name);
            anyRefused = anyRefused || wantRefused;
            EXPECT_EQ(reported, wantRefused) << "member '" << name << "'\n" << text;
            const auto where = engine::SafeMemberPath(name, false);
            if (!where.path || seen[*placeOf(name)] > 1) continue;
            fs::path p = dest;
            for (const auto& part : where.path->parts) p /= part;
            const auto st = fs::symlink_status(p);
            if (wantRefused) {
                EXPECT_FALSE(fs::is_regular_file(st)) << p;
            } else if (where.path->isDirectory) {
                EXPECT_TRUE(fs::is_directory(st)) << p;
            } else if (!fs::is_directory(st)) {  // a file entry may stand for a directory (no-slash dir entries)
                ASSERT_TRUE(fs::is_regular_file(st)) << p;
                EXPECT_EQ(fs::file_size(p), info.oSize) << p;
            }
        }
        EXPECT_EQ(xrc == 0, !anyRefused) << text;

        // Nothing outside the destination, no link, no temporary file left.
        for (const auto& p : Walk(drives.Base())) {
            const std::string s = p.string();
            const bool inside = s == dest.string() || s.rfind(dest.string() + "/", 0) == 0 ||
                                (dest.string() + "/").rfind(s + "/", 0) == 0 || p == archive;
            EXPECT_TRUE(inside) << "written outside the destination: " << s;
            EXPECT_FALSE(fs::is_symlink(fs::symlink_status(p))) << s;
            EXPECT_EQ(p.filename().string().rfind(".vmz-", 0), std::string::npos) << s;
        }
        for (const auto& t : targets) {
            if (!existedBefore[t]) {
                EXPECT_FALSE(fs::exists(fs::symlink_status(t))) << t;
            }
        }
    }
    for (const auto& [path, set] : kRefused) EXPECT_TRUE(pinned.count(path)) << "no manifest row for " << path;
}
