// The unzip component against archives that other tools write, and the rules a
// restore relies on: nothing is overwritten, links are never followed, the
// opened archive is kept between batches, progress arrives and may stop it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "engine/TUnzipFile.h"
#include "engine/unzip_extract.h"
#include "engine/zip_names.h"
#include "support/extraction_names.h"
#include "support/host_files.h"
#include "support/other_readers.h"
#include "support/shell.h"
#include "support/temp_drives.h"
#include "support/zip_builder.h"
#include "system/temp_file.h"

namespace fs = std::filesystem;
using engine::TUnzipFile;

namespace {

// Compressible but not trivial bytes.
std::string Semi(size_t n, unsigned seed) {
    // The result depends only on n and seed, so a test can build the expected bytes again instead
    // of keeping them. A linear congruential step gives x, and its higher bits choose one of ten
    // characters, which leaves text that deflates well. In the first 64 bytes of each 4096 the top
    // byte of x is added too, so any byte value can turn up there and the data is not pure text.
    std::string s(n, '\0');
    unsigned x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>("abcdefgh \n"[(x >> 16) % 10] + ((i % 4096) < 64 ? (x >> 24) : 0));
    }
    return s;
}

// The tree both foreign writers archive: awkward names, an empty file, and one
// file larger than what is inflated in one piece.
std::map<std::string, std::string> SourceTree() {
    // Being a std::map, the tree is walked in byte order of the names, so ".hidden" comes first
    // and "say \"hi\".txt" last, whatever order they are written in here.
    return {
        {"plain.txt", "plain text\n"},
        {"Documenti/Relazione finale.docx", Semi(5000, 1)},
        {"città/perché.txt", "accenti\n"},
        {"say \"hi\".txt", "quoted\n"},
        {"empty.txt", ""},
        {".hidden", "dot file\n"},
        {"deep/a/b/c/d.bin", Semi(100000, 2)},
        {"big/big.bin", Semi(9u << 20, 3)},
    };
}

// Gives each file its own modification time, one hour after the one before it in map order:
// 1700003600 for the first, 1700007200 for the second. A time restored to the wrong member
// therefore shows up as a difference of at least an hour, far beyond the 2 seconds allowed for DOS
// times.
void WriteTree(const fs::path& root, const std::map<std::string, std::string>& tree) {
    time_t t = 1700000000;
    for (const auto& [name, bytes] : tree) {
        Spit(root / name, bytes);
        SetMtime(root / name, t += 3600);
    }
}

// Runs the component's listing protocol: kActionCount sets ReturnCount and starts again from the
// first member, then each kActionNextMember puts one member into ItemInfo. ItemInfo is reused by
// the next call, so it is copied out each time. The checks are EXPECT because the ASSERT macros
// only work in functions that return void.
std::vector<engine::TUnzipItemInfo> ListAll(TUnzipFile& unzip) {
    std::vector<engine::TUnzipItemInfo> out;
    EXPECT_EQ(unzip.Execute(TUnzipFile::kActionCount), 0) << unzip.ErrorText();
    for (int i = 0; i < unzip.ReturnCount; ++i) {
        EXPECT_EQ(unzip.Execute(TUnzipFile::kActionNextMember), 0) << unzip.ErrorText();
        out.push_back(unzip.ItemInfo);
    }
    return out;
}

// An Info-ZIP archive of `tree`, written at C:\A.ZIP.
void MakeInfoZip(TempDrives& drives, const std::map<std::string, std::string>& tree) {
    const fs::path src = drives.Base() + "/src";
    // Files left from an earlier call would otherwise be archived along with the new tree.
    fs::remove_all(src);
    WriteTree(src, tree);
    // zip adds to an archive that already exists, so without this the members of the previous one
    // would stay in it.
    fs::remove(drives.Root('C') + "/A.ZIP");
    // Running inside the source directory and archiving "." keeps the names relative, as in
    // "a.txt" or "big/big.bin", with no trace of the host path.
    ASSERT_EQ(Shell("cd '" + src.string() + "' && zip -q -r '" + drives.Root('C') + "/A.ZIP' .").rc, 0);
}

}  // namespace

// Each writer goes through the same round: list, extract in batches, compare contents and times
// with the source, then list again. One TUnzipFile serves the whole round, since the count of
// directory readings at the end is part of what is tested.
TEST(UnzipInterop, ForeignArchivesOfOneTreeAreListedAndExtractedIdentically) {
    const auto tree = SourceTree();
    struct Writer {
        const char* name;
        std::string command;  // run in the source directory, the archive path appended
        bool exactTimes;      // the UT field carries seconds; otherwise DOS time (2 s steps)
    };
    const Writer writers[] = {
        {"zip -r", "zip -q -r", true},
        {"7zz a -tzip", "7zz a -tzip -bd -y", false},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        TempDrives drives;
        const fs::path src = drives.Base() + "/src";
        WriteTree(src, tree);
        const std::string archive = drives.Root('C') + "/ARCHIVIO.ZIP";
        ASSERT_EQ(Shell("cd '" + src.string() + "' && " + w.command + " '" + archive + "' .").rc, 0) << w.name;

        TUnzipFile unzip;
        unzip.lpszZipFile = "C:\\ARCHIVIO.ZIP";
        std::vector<std::string> files;
        const std::vector<engine::TUnzipItemInfo> listed = ListAll(unzip);
        // Looking each name up in the tree catches names that were decoded wrongly or invented;
        // the comparison of the counts afterwards catches members that were left out.
        for (const auto& info : listed) {
            if (info.szFileName.back() == '/') continue;  // the writer's directory entries
            const auto it = tree.find(info.szFileName);
            ASSERT_NE(it, tree.end()) << info.szFileName;
            EXPECT_EQ(info.oSize, it->second.size()) << info.szFileName;
            files.push_back(info.szFileName);
        }
        EXPECT_EQ(files.size(), tree.size());

        // In batches, as the restore extracts, into a destination that exists.
        drives.MakeDir("C:\\RIPRISTINO");
        unzip.lpszDestination = "C:\\RIPRISTINO";
        // The eight files go in batches of 3, 3 and 2: at i = 6 the end is min(8, 9) = 8, so the
        // last slice stays within the vector. Names such as "Relazione finale.docx" hold a space,
        // which also separates names in a specification, so the text is built by FileSpecOf and
        // not by simple joining.
        for (size_t i = 0; i < files.size(); i += 3) {
            unzip.lpszFileSpec = FileSpecOf({files.begin() + i, files.begin() + std::min(files.size(), i + 3)});
            EXPECT_EQ(unzip.Execute(TUnzipFile::kActionExtract), 0) << unzip.ErrorText();
        }
        // One reading covers the first listing and all three batches.
        EXPECT_EQ(unzip.DirectoryReadsForTests(), 1);
        const fs::path dest = drives.Host("C:\\RIPRISTINO");
        for (const auto& [name, bytes] : tree) {
            ASSERT_TRUE(fs::is_regular_file(dest / name)) << name;
            EXPECT_EQ(Slurp(dest / name), bytes) << name;
            // The source files still carry the times WriteTree gave them, so they serve as the
            // reference for the extracted ones.
            const time_t want = Mtime(src / name), got = Mtime(dest / name);
            if (w.exactTimes)
                EXPECT_EQ(got, want) << name;
            else
                EXPECT_LE(std::llabs(static_cast<long long>(got - want)), 2) << name;
        }
        // Listed again after the extraction, from the same reading: the same items.
        const std::vector<engine::TUnzipItemInfo> again = ListAll(unzip);
        // Must be fatal, because the loop below indexes both vectors with the same i.
        ASSERT_EQ(again.size(), listed.size());
        for (size_t i = 0; i < again.size(); ++i) {
            EXPECT_EQ(again[i].szFileName, listed[i].szFileName);
            EXPECT_EQ(again[i].oSize, listed[i].oSize) << listed[i].szFileName;
            EXPECT_EQ(again[i].szDateTime, listed[i].szDateTime) << listed[i].szFileName;
        }
        EXPECT_EQ(unzip.DirectoryReadsForTests(), 1);
    }
}

// The two counts in a row must share one reading. MakeInfoZip then puts a new file at the same
// path, and the next count must notice it without being told, giving two members and a second
// reading.
TEST(UnzipInterop, ChangedArchiveIsReadAgainAndUnchangedOneIsKept) {
    TempDrives drives;
    MakeInfoZip(drives, {{"a.txt", "a\n"}});
    TUnzipFile unzip;
    unzip.lpszZipFile = "C:\\A.ZIP";
    ASSERT_EQ(unzip.Execute(TUnzipFile::kActionCount), 0);
    ASSERT_EQ(unzip.Execute(TUnzipFile::kActionCount), 0);
    EXPECT_EQ(unzip.DirectoryReadsForTests(), 1);
    MakeInfoZip(drives, {{"a.txt", "a\n"}, {"b.txt", "b\n"}});
    ASSERT_EQ(unzip.Execute(TUnzipFile::kActionCount), 0);
    EXPECT_EQ(unzip.ReturnCount, 2);
    EXPECT_EQ(unzip.DirectoryReadsForTests(), 2);

    // A set, because zip -r stores the members in the order the file system returns them, which is
    // not fixed.
    std::set<std::string> names;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(unzip.Execute(TUnzipFile::kActionNextMember), 0);
        names.insert(unzip.ItemInfo.szFileName);
    }
    EXPECT_EQ(names, (std::set<std::string>{"a.txt", "b.txt"}));
    // Both members have been handed out, so a further request is answered with a code of its own
    // and not with the last item again.
    EXPECT_EQ(unzip.Execute(TUnzipFile::kActionNextMember), engine::TUnzipFile::kNoMoreMembers);
}

TEST(UnzipSafety, NothingIsOverwrittenNotEvenAFileThatAppearsMeanwhile) {
    // With no interval between events the callback below is sure to be offered percentages in the
    // middle of the big member; paced events could miss them on a fast machine.
    const auto everyEvent = engine::seams::EventInterval.Replace([] { return 0; });
    // Unnamed files linked into place, then hidden temporary names renamed into place.
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed temporary files" : "named temporary files");
        const auto temps = platform::seams::UnnamedTempFiles.Replace([unnamed] { return unnamed; });
        TempDrives drives;
        // 9 MiB is more than is inflated in one piece, so this member is streamed and its progress
        // passes through values between 0 and 100.
        const std::string big = Semi(9u << 20, 7);
        MakeInfoZip(drives, {{"plain.txt", "from the archive\n"},
                             {"Other.txt", "other\n"},
                             {"new.txt", "new\n"},
                             {"big/big.bin", big}});
        drives.MakeDir("C:\\DEST");
        const fs::path dest = drives.Host("C:\\DEST");
        // Two files are there beforehand: one with exactly a member's name, and one whose name
        // differs from a member's only in case.
        Spit(dest / "plain.txt", "mine\n");
        Spit(dest / "OTHER.TXT", "mine too\n");

        TUnzipFile unzip;
        unzip.lpszZipFile = "C:\\A.ZIP";
        unzip.lpszDestination = "C:\\DEST";
        // Each name tests a different path: a file already present, one present in another case, a
        // request in another case than the archive's, a backslash for the archive's slash, and a
        // name that is not in the archive.
        unzip.lpszFileSpec = "plain.txt Other.txt NEW.TXT big\\big.bin missing.txt";
        bool planted = false;
        // The event names the member as the archive spells it, with a slash, although the
        // specification asked for it with a backslash. The strict bounds on percent place the new
        // file after writing has begun and before the finished data is put under its final name.
        unzip.OnMinorCallback = [&](const std::string& item, int percent, bool&) {
            // Someone else creates the file while its data is being written.
            if (item == "big/big.bin" && percent > 0 && percent < 100 && !planted) {
                Spit(dest / "big" / "big.bin", "appeared\n");
                planted = true;
            }
        };
        EXPECT_EQ(unzip.Execute(TUnzipFile::kActionExtract), engine::TUnzipFile::kIncomplete);
        // If the callback never planted the file, the checks on big.bin below would fail for a
        // misleading reason, so the test stops here.
        ASSERT_TRUE(planted);
        const std::string text = unzip.ErrorText();
        EXPECT_NE(text.find("plain.txt: esiste già"), std::string::npos) << text;
        EXPECT_NE(text.find("big/big.bin: esiste già"), std::string::npos) << text;
        EXPECT_NE(text.find("missing.txt: non presente nell'archivio"), std::string::npos) << text;
        // Two line breaks separate three lines, with none after the last. This also shows that
        // Other.txt and new.txt, which were extracted, are not reported.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;  // one line per member
        EXPECT_EQ(Slurp(dest / "plain.txt"), "mine\n");
        EXPECT_EQ(Slurp(dest / "big" / "big.bin"), "appeared\n");
        // A name that differs only in case is another file: written beside the one there.
        EXPECT_EQ(Slurp(dest / "OTHER.TXT"), "mine too\n");
        EXPECT_EQ(Slurp(dest / "Other.txt"), "other\n");
        // Matched without regard to case, written under the archive's name.
        EXPECT_EQ(Slurp(dest / "new.txt"), "new\n");
        // Neither the refused members nor the written ones may leave a temporary file behind, at
        // any depth. rfind with position 0 only matches at the start of the name, so it works as a
        // test for the prefix.
        for (const auto& e : fs::recursive_directory_iterator(dest))
            EXPECT_EQ(e.path().filename().string().rfind(".vmz-", 0), std::string::npos) << e.path();
    }
}

TEST(UnzipSafety, LinksInTheDestinationAreNeverFollowed) {
    TempDrives drives;
    MakeInfoZip(drives, {{"sub/x.txt", "x\n"}, {"ok.txt", "ok\n"}});
    drives.MakeDir("C:\\DEST");
    drives.MakeDir("C:\\OUTSIDE");
    const fs::path dest = drives.Host("C:\\DEST"), outside = drives.Host("C:\\OUTSIDE");
    // The link stands exactly where the member's directory would be, so following it would write
    // x.txt into OUTSIDE.
    fs::create_directory_symlink(outside, dest / "sub");

    TUnzipFile unzip;
    unzip.lpszZipFile = "C:\\A.ZIP";
    unzip.lpszDestination = "C:\\DEST";
    unzip.lpszFileSpec = "sub\\x.txt ok.txt";
    EXPECT_EQ(unzip.Execute(TUnzipFile::kActionExtract), engine::TUnzipFile::kIncomplete);
    EXPECT_NE(unzip.ErrorText().find("sub/x.txt: il percorso passa per un collegamento simbolico"), std::string::npos)
        << unzip.ErrorText();
    // The refusal must come before anything is created: not even an empty or temporary file may
    // reach the link's target. The other member of the batch is still extracted.
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(Slurp(dest / "ok.txt"), "ok\n");
}

// One object goes through all the failures in turn, so each call must also replace the code and
// text of the one before.
TEST(UnzipComponent, ErrorsNameTheirCause) {
    TempDrives drives;
    TUnzipFile unzip;
    unzip.lpszZipFile = "C:\\NONE.ZIP";
    EXPECT_EQ(unzip.Execute(TUnzipFile::kActionCount), engine::TUnzipFile::kArchiveError);
    EXPECT_EQ(unzip.ErrorText(), "C:\\NONE.ZIP: file inesistente");
    drives.WriteFile("C:\\TEXT.ZIP", "not an archive at all, just text");
    unzip.lpszZipFile = "C:\\TEXT.ZIP";
    EXPECT_EQ(unzip.Execute(TUnzipFile::kActionCount), engine::TUnzipFile::kArchiveError);
    EXPECT_NE(unzip.ErrorText().find("non è un archivio zip"), std::string::npos);
    // A FIFO in an archive's place is refused at once, not waited on.
    ASSERT_EQ(::mkfifo(drives.Host("C:\\FIFO.ZIP").c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer comes. None comes here, so a plain
    // open would hang the test instead of failing it.
    unzip.lpszZipFile = "C:\\FIFO.ZIP";
    EXPECT_EQ(unzip.Execute(TUnzipFile::kActionCount), engine::TUnzipFile::kArchiveError);
    EXPECT_EQ(unzip.ErrorText(), "C:\\FIFO.ZIP: non è un file");

    MakeInfoZip(drives, {{"a.txt", "a\n"}});
    unzip.lpszZipFile = "C:\\A.ZIP";
    // The archive is now a good one, so only the destination can be at fault, and that has a
    // different code from an archive error.
    unzip.lpszDestination = "C:\\NOWHERE";
    unzip.lpszFileSpec = "a.txt";
    EXPECT_EQ(unzip.Execute(TUnzipFile::kActionExtract), engine::TUnzipFile::kDestinationError);
    EXPECT_NE(unzip.ErrorText().find("C:\\NOWHERE"), std::string::npos);
    EXPECT_EQ(unzip.Execute(3), engine::TUnzipFile::kBadAction);
}

// The first extraction runs with the normal pacing and checks the overall progress; the second
// reports every event and cancels partway. The interval is replaced only between the two, as the
// count of paced events would mean nothing otherwise.
TEST(UnzipComponent, ProgressReachesTheEndAndCancelStopsTheRest) {
    TempDrives drives;
    std::map<std::string, std::string> tree;
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        // Starting at 100 keeps all the numbers at three digits, so the names run from f100.txt to
        // f139.txt and the map's order agrees with that of the vector.
        const std::string n = "f" + std::to_string(100 + i) + ".txt";
        tree[n] = Semi(2000, static_cast<unsigned>(i));
        names.push_back(n);
    }
    MakeInfoZip(drives, tree);
    drives.MakeDir("C:\\DEST");
    TUnzipFile unzip;
    unzip.lpszZipFile = "C:\\A.ZIP";
    unzip.lpszDestination = "C:\\DEST";
    unzip.lpszFileSpec = FileSpecOf(names);
    // Starting at -1 lets a first event of 0 percent pass the check that progress never goes back.
    int lastMajor = -1, majors = 0;
    bool reentered = false;
    unzip.OnMajorCallback = [&](const std::string& item, int percent, bool&) {
        EXPECT_EQ(item, "C:\\A.ZIP");
        EXPECT_GE(percent, lastMajor);
        lastMajor = percent;
        ++majors;
        // A click that reaches the restore again while it runs is refused.
        reentered = unzip.Execute(TUnzipFile::kActionCount) == engine::TUnzipFile::kBusy;
    };
    ASSERT_EQ(unzip.Execute(TUnzipFile::kActionExtract), 0) << unzip.ErrorText();
    EXPECT_EQ(lastMajor, 100);
    EXPECT_TRUE(reentered);
    EXPECT_LT(majors, 40);  // paced, not one per member

    const auto everyEvent = engine::seams::EventInterval.Replace([] { return 0; });
    // The files of the first run would otherwise be refused as already existing, and the result
    // would be kIncomplete even without a cancellation.
    fs::remove_all(drives.Host("C:\\DEST"));
    drives.MakeDir("C:\\DEST");
    int seen = 0;
    unzip.OnMajorCallback = nullptr;
    // The flag is set only on the fifth event and would be cleared again by a sixth, so a single
    // request has to be enough to stop the batch.
    unzip.OnMinorCallback = [&](const std::string&, int, bool& cancel) { cancel = ++seen == 5; };
    EXPECT_EQ(unzip.Execute(TUnzipFile::kActionExtract), engine::TUnzipFile::kIncomplete);
    const std::string text = unzip.ErrorText();
    // f139.txt is last in the specification, so finding it reported as cancelled shows that the
    // members never reached are named too, not just the one in progress.
    EXPECT_NE(text.find("f139.txt: estrazione annullata"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(drives.Host("C:\\DEST") + "/f139.txt"));
}

TEST(UnzipSafety, NeverMoreThanTheDeclaredSizeIsWritten) {
    // One deflated 10 MiB member whose central record lies about its size:
    // smaller (inflated in one piece, or streamed), or larger (streamed).
    struct Case {
        std::uint32_t declared;
        const char* reason;
    };
    const Case cases[] = {
        {5u << 20, "i dati superano la dimensione dichiarata"},
        {9u << 20, "i dati superano la dimensione dichiarata"},
        {11u << 20, "dati più corti della dimensione dichiarata"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.declared);
        TempDrives drives;
        MakeInfoZip(drives, {{"big.bin", Semi(10u << 20, 9)}});
        const fs::path archive = drives.Root('C') + "/A.ZIP";
        std::string bytes = Slurp(archive);
        // Searching from the end finds the central record even if the same four bytes occur in the
        // compressed data before it. With a single member there is just one such record.
        const size_t cd = bytes.rfind("PK\x01\x02");
        ASSERT_NE(cd, std::string::npos);
        // In a central record the uncompressed size is at offset 24, four bytes with the lowest
        // first. 11 MiB is 0x00B00000 and is written as 00 00 B0 00. The local header and the
        // checksum are left as zip wrote them.
        for (int i = 0; i < 4; ++i) bytes[cd + 24 + i] = static_cast<char>(c.declared >> (8 * i));
        Spit(archive, bytes);
        drives.MakeDir("C:\\DEST");
        TUnzipFile unzip;
        unzip.lpszZipFile = "C:\\A.ZIP";
        unzip.lpszDestination = "C:\\DEST";
        unzip.lpszFileSpec = "big.bin";
        EXPECT_EQ(unzip.Execute(TUnzipFile::kActionExtract), engine::TUnzipFile::kIncomplete);
        EXPECT_EQ(unzip.ErrorText(), std::string("big.bin: ") + c.reason);
        // The failure shows only after data has been inflated, so this checks that no partial file
        // remains.
        EXPECT_TRUE(fs::is_empty(drives.Host("C:\\DEST")));
    }
}

TEST(UnzipSafety, ADirectoryMadeBetweenBatchesIsSeenByTheNextBatch) {
    TempDrives drives;
    MakeInfoZip(drives, {{"a/x.txt", "x\n"}, {"b/y.txt", "y\n"}});
    drives.MakeDir("C:\\DEST");
    const fs::path dest = drives.Host("C:\\DEST");
    TUnzipFile unzip;
    unzip.lpszZipFile = "C:\\A.ZIP";
    unzip.lpszDestination = "C:\\DEST";
    unzip.lpszFileSpec = "a\\x.txt";
    ASSERT_EQ(unzip.Execute(TUnzipFile::kActionExtract), 0) << unzip.ErrorText();
    // Past the file system's clock step, so the directory's time tells the change.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // The archive spells the directory "b". If the second batch relied on what the first had seen
    // in DEST, it would miss "B" and create "b" next to it.
    fs::create_directory(dest / "B");
    unzip.lpszFileSpec = "b\\y.txt";
    ASSERT_EQ(unzip.Execute(TUnzipFile::kActionExtract), 0) << unzip.ErrorText();
    // Entered without regard to case, as any path of the program is.
    EXPECT_EQ(Slurp(dest / "B" / "y.txt"), "y\n");
    EXPECT_FALSE(fs::exists(dest / "b"));
}

TEST(UnzipNames, NamesComeBackWithTheBytesTheyHad) {
    TempDrives drives;
    const std::string emoji = "\xF0\x9F\x98\x8A";
    // Four ways of storing a name. Bytes from a Unix host are kept as they are, even when they are
    // not UTF-8; those from MS-DOS and NTFS hosts are converted from cp437, where 0x82 is é and
    // 0x8A is è; and a Unicode path field takes precedence over the plain name "dg".
    drives.WriteFile("C:\\A.ZIP",
                     BuildZip({
                         {"caf\xe9.txt", "latin-1 name from Unix\n"},  // host 3: bytes
                         {"perch\x82.txt", "cp437 name from MS-DOS\n", 0, 0x20},
                         {"nt\x8a.txt", "cp437 name from NTFS\n", 11, 0x20},
                         {"dg", "named by its Unicode path field\n", 3, 0100644u << 16, UnicodePathField("dg", emoji)},
                     }));
    TUnzipFile unzip;
    unzip.lpszZipFile = "C:\\A.ZIP";
    std::vector<std::string> names;
    for (const auto& info : ListAll(unzip)) names.push_back(info.szFileName);
    const std::vector<std::string> want = {"caf\xe9.txt", "perché.txt", "ntè.txt", emoji};
    // Fatal, because these same names build the specification for the extraction below.
    ASSERT_EQ(names, want);

    drives.MakeDir("C:\\DEST");
    const fs::path dest = drives.Host("C:\\DEST");
    unzip.lpszDestination = "C:\\DEST";
    unzip.lpszFileSpec = FileSpecOf(names);
    ASSERT_EQ(unzip.Execute(TUnzipFile::kActionExtract), 0) << unzip.ErrorText();
    EXPECT_EQ(Slurp(dest / "caf\xe9.txt"), "latin-1 name from Unix\n");
    EXPECT_EQ(Slurp(dest / "perché.txt"), "cp437 name from MS-DOS\n");
    EXPECT_EQ(Slurp(dest / "ntè.txt"), "cp437 name from NTFS\n");
    EXPECT_EQ(Slurp(dest / emoji), "named by its Unicode path field\n");
    // Exactly four entries, so no member was also written under a second spelling such as "dg".
    EXPECT_EQ(std::distance(fs::directory_iterator(dest), fs::directory_iterator()), 4);

    // A message names a name that is not UTF-8 as the windows show it, and stays UTF-8.
    unzip.lpszFileSpec = "caf\xe9.txt";
    // The file exists from the extraction above, which is an easy way to get a message with this
    // name in it. The byte 0xE9 appears there as a UTF-8 é.
    EXPECT_EQ(unzip.Execute(TUnzipFile::kActionExtract), engine::TUnzipFile::kIncomplete);
    EXPECT_EQ(unzip.ErrorText(), "café.txt: esiste già");
}

TEST(UnzipNames, DirectoriesMarkedOnlyByTheDosAttribute) {
    TempDrives drives;
    // None of these names ends in a slash, and four of the five members are empty, so only host
    // and attributes tell a directory from an empty file. The low byte holds the DOS attributes,
    // where 0x10 means directory; the upper 16 bits hold the Unix mode, and 0100644 is a regular
    // file.
    drives.WriteFile("C:\\A.ZIP", BuildZip({
                                      {"DATI", "", 0, 0x10},  // MS-DOS directory, no "/"
                                      {"DATI\\lettera.txt", "dentro\n", 0, 0x20},
                                      {"VUOTA", "", 11, 0x10},                  // NTFS
                                      {"ARCHIVIO", "", 0, 0x20},                // an empty file
                                      {"unix0", "", 3, 0100644u << 16 | 0x10},  // Unix mode wins
                                  }));
    TUnzipFile unzip;
    unzip.lpszZipFile = "C:\\A.ZIP";
    drives.MakeDir("C:\\DEST");
    const fs::path dest = drives.Host("C:\\DEST");
    unzip.lpszDestination = "C:\\DEST";
    // DATI and a file inside it are in the same batch: had DATI been written as an empty file,
    // lettera.txt would have nowhere to go.
    unzip.lpszFileSpec = "DATI DATI\\lettera.txt VUOTA ARCHIVIO unix0";
    ASSERT_EQ(unzip.Execute(TUnzipFile::kActionExtract), 0) << unzip.ErrorText();
    EXPECT_TRUE(fs::is_directory(dest / "DATI"));
    EXPECT_EQ(Slurp(dest / "DATI" / "lettera.txt"), "dentro\n");
    EXPECT_TRUE(fs::is_directory(dest / "VUOTA"));
    EXPECT_TRUE(fs::is_regular_file(dest / "ARCHIVIO"));
    EXPECT_TRUE(fs::is_regular_file(dest / "unix0"));
}

// A member read in one piece whose local header is longer than the read that
// brings header and data together guesses: the rest is read in place, behind
// what the first read brought, whether the member is small or large enough to
// be given space of its own.
TEST(UnzipArchive, ALongExtraFieldBeforeTheDataIsReadWhole) {
    std::string extra = "\xfe\xca";  // a field no reader knows, of 3996 bytes
    // The length comes with its lowest byte first: 9C 0F is 0x0F9C, or 3996. With the four bytes
    // of identifier and length, the field takes up 4000 bytes in front of the data.
    extra += std::string("\x9c\x0f", 2) + std::string(3996, 'x');
    const std::vector<BuiltMember> members = {
        {"piccolo.txt", Semi(10'000, 7), 3, 0100644u << 16, extra},
        {"grande.txt", Semi(300'000, 8), 3, 0100644u << 16, extra},
        {"medio.txt", Semi(40'000, 9), 3, 0100644u << 16, extra},
    };
    TempDrives drives;
    drives.WriteFile("C:\\A.ZIP", BuildZip(members));
    // Other readers must accept the archive first, so that a failure below points to the component
    // and not to the way BuildZip made the file.
    ASSERT_EQ(OtherReadersRefusal(drives.Host("C:\\A.ZIP")), "");
    drives.MakeDir("C:\\DEST");
    TUnzipFile unzip;
    unzip.lpszZipFile = "C:\\A.ZIP";
    unzip.lpszDestination = "C:\\DEST";
    unzip.lpszFileSpec = "piccolo.txt grande.txt medio.txt";
    ASSERT_EQ(unzip.Execute(TUnzipFile::kActionExtract), 0) << unzip.ErrorText();
    for (const BuiltMember& m : members) EXPECT_EQ(Slurp(fs::path(drives.Host("C:\\DEST")) / m.name), m.data) << m.name;
}

// An archive whose comment holds a second, smaller archive: the members are
// the real ones, whichever way the hidden one is placed.
TEST(UnzipArchive, TheEndRecordThatEndsTheFileNamesTheMembers) {
    const std::vector<BuiltMember> real = {{"real1.txt", "uno\n"}, {"real2.txt", "due\n"}};
    const std::vector<BuiltMember> hidden = {{"hidden.txt", "nascosto\n"}};
    // Without a comment the archive ends where a comment would begin, so its size is the file
    // offset at which the hidden archive will start.
    const std::uint64_t commentAt = BuildZip(real).size();
    struct Case {
        const char* what;
        std::string comment;
        bool ambiguous;
    };
    // The third argument of BuildZip moves the offsets the hidden archive records. With 4 they
    // allow for the word "text" in front of it but still do not count from the start of the whole
    // file; with commentAt they do, and its directory becomes as plausible as the real one.
    const Case cases[] = {
        {"hidden archive ends the comment", BuildZip(hidden), false},
        {"hidden archive inside the comment", BuildZip(hidden) + "tail", false},
        {"text before the hidden archive", "text" + BuildZip(hidden, {}, 4), false},
        // Its offsets counted from the file's start: two directories where they say.
        {"hidden archive placed absolutely", BuildZip(hidden, {}, commentAt), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDrives drives;
        drives.WriteFile("C:\\A.ZIP", BuildZip(real, c.comment));
        TUnzipFile unzip;
        unzip.lpszZipFile = "C:\\A.ZIP";
        // With two directories that both fit, the archive is refused as a whole: choosing either
        // could restore the wrong files.
        if (c.ambiguous) {
            EXPECT_EQ(unzip.Execute(TUnzipFile::kActionCount), engine::TUnzipFile::kArchiveError);
            EXPECT_EQ(unzip.ErrorText(), "C:\\A.ZIP: archivio danneggiato (più di una directory centrale possibile)");
            continue;
        }
        std::vector<std::string> names;
        for (const auto& info : ListAll(unzip)) names.push_back(info.szFileName);
        EXPECT_EQ(names, (std::vector<std::string>{"real1.txt", "real2.txt"}));
        drives.MakeDir("C:\\DEST");
        unzip.lpszDestination = "C:\\DEST";
        // Asking for the hidden member by name must fail as for any absent one, while the real
        // member in the same batch is still written.
        unzip.lpszFileSpec = "real1.txt hidden.txt";
        EXPECT_EQ(unzip.Execute(TUnzipFile::kActionExtract), engine::TUnzipFile::kIncomplete);
        EXPECT_EQ(unzip.ErrorText(), "hidden.txt: non presente nell'archivio");
        EXPECT_EQ(Slurp(drives.Host("C:\\DEST\\real1.txt")), "uno\n");
    }
}
