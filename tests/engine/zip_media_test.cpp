// The components with MV_USEMULTI: an add spread over three media, listed and
// extracted by the unzip component, then updated from the set it left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "engine/TUnzipFile.h"
#include "engine/TZipFile.h"
#include "engine/media_texts.h"
#include "engine/split_archive.h"
#include "engine/zip_names.h"
#include "support/extraction_names.h"
#include "support/host_files.h"
#include "support/hostile_zip.h"
#include "support/questions.h"
#include "support/random_bytes.h"
#include "support/removable_media.h"
#include "support/temp_drives.h"
#include "system/temp_file.h"

namespace fs = std::filesystem;

namespace {

// The reader's request for segment n (n < 10) of A:\\PIPPO.ZIP.
std::string Segment(int n) { return SegmentPrompt(n, "PIPPO.Z0" + std::to_string(n)); }

int Add(engine::TZipFile& zip) {
    zip.lpszItemList = "C:\\DATI\\*.*";
    zip.lpszZipFile = "A:\\PIPPO.ZIP";
    zip.Options.RecurseFlag = true;
    zip.wMultiVolControl |= engine::MV_USEMULTI;
    return zip.Execute(engine::TZipFile::kActionAdd);
}

std::vector<std::string> List(engine::TUnzipFile& unzip) {
    std::vector<std::string> names;
    unzip.lpszZipFile = "A:\\PIPPO.ZIP";
    if (unzip.Execute(engine::TUnzipFile::kActionCount) != 0) return {"count failed: " + unzip.ErrorText()};
    for (int i = 0; i < unzip.ReturnCount; ++i) {
        if (unzip.Execute(engine::TUnzipFile::kActionNextMember) != 0) return {"next failed"};
        names.push_back(unzip.ItemInfo.szFileName);
    }
    std::sort(names.begin(), names.end());
    return names;
}

int ExtractAll(engine::TUnzipFile& unzip, const std::vector<std::string>& names, const std::string& dest) {
    unzip.lpszDestination = dest;
    unzip.lpszFileSpec = FileSpecOf(names);
    return unzip.Execute(engine::TUnzipFile::kActionExtract);
}

}  // namespace

TEST(ZipOverMedia, AddListExtractAndUpdateASetOfThreeMedia) {
    TempDrives drives("C");
    drives.WriteFile("C:\\DATI\\UNO.BIN", Noise(35000, 1));
    drives.WriteFile("C:\\DATI\\DUE.BIN", Noise(35000, 2));
    drives.WriteFile("C:\\DATI\\SUB\\TRE.BIN", Noise(35000, 3));
    drives.WriteFile("C:\\DATI\\Relazione finale.txt", Noise(35000, 4));
    const auto media = MediaDirs(drives, 3);
    {
        MediaOperator op(drives, media);
        InstallVolumes(64 * 1024);
        op.swaps = {1, 2};
        engine::TZipFile zip;
        zip.OnQuestion = op.Answer();
        ASSERT_EQ(Add(zip), 0) << zip.ErrorText();
        EXPECT_TRUE(zip.LastAddSpreadOverMedia());
        EXPECT_EQ(op.prompts, (std::vector<std::string>{DiskPrompt(2), DiskPrompt(3)}));
        EXPECT_EQ(Entries(media[0]), std::vector<std::string>{"PIPPO.Z01"});
        EXPECT_EQ(Entries(media[1]), std::vector<std::string>{"PIPPO.Z02"});
        EXPECT_EQ(Entries(media[2]), std::vector<std::string>{"PIPPO.ZIP"});
    }
    // An update writes its segments with the mode a new set gets, not the
    // private mode of the copies it was built from.
    auto modeOf = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    const unsigned freshMode = modeOf(media[0] + "/PIPPO.Z01");
    ASSERT_NE(freshMode, 0u);
    const std::vector<std::string> names{"DUE.BIN", "Relazione finale.txt", "SUB/TRE.BIN", "UNO.BIN"};
    {
        // The last medium is in the drive: the list needs nothing else.
        MediaOperator op(drives, {media[2], media[0], media[1]});
        engine::TUnzipFile unzip;
        unzip.OnQuestion = op.Answer();
        EXPECT_EQ(List(unzip), names);
        EXPECT_TRUE(op.prompts.empty());
        op.swaps = {1, 2};
        drives.MakeDir("C:\\OUT");
        std::set<std::string> items;  // what the progress window shows while media are read
        unzip.OnMajorCallback = [&](const std::string& item, int, bool&) { items.insert(item); };
        ASSERT_EQ(ExtractAll(unzip, names, "C:\\OUT"), 0) << unzip.ErrorText();
        EXPECT_EQ(op.prompts, (std::vector<std::string>{Segment(1), Segment(2)}));
        EXPECT_TRUE(items.count("A:\\PIPPO.Z01") && items.count("A:\\PIPPO.Z02")) << items.size();
        for (const char* f : {"UNO.BIN", "DUE.BIN", "SUB\\TRE.BIN", "Relazione finale.txt"})
            EXPECT_EQ(drives.ReadFile(std::string("C:\\OUT\\") + f), drives.ReadFile(std::string("C:\\DATI\\") + f))
                << f;
    }
    {
        // Next run, a file changed and one more: the second medium is still in
        // the drive, so the last is asked for, then the others to read the set,
        // then the first again to write the new one, which replaces the
        // earlier set on its own media once the operator agrees.
        drives.WriteFile("C:\\DATI\\DUE.BIN", Noise(36000, 22));
        drives.WriteFile("C:\\DATI\\QUATTRO.TXT", "nuovo");
        MediaOperator op(drives, {media[1], media[2], media[0]});
        InstallVolumes(64 * 1024);
        op.swaps = {1, 2, 0, 2, 2, 0, 1};  // last; 1; 2; first; replace; next; next
        engine::TZipFile zip;
        zip.OnQuestion = op.Answer();
        ASSERT_EQ(Add(zip), 0) << zip.ErrorText();
        EXPECT_EQ(
            op.prompts,
            (std::vector<std::string>{
                "Inserire l'ultimo disco dell'archivio PIPPO.ZIP nell'unità A:\\ e premere OK", Segment(1), Segment(2),
                DiskPrompt(1), engine::ReplaceEarlierBackupQuestion("A:\\PIPPO.ZIP"), DiskPrompt(2), DiskPrompt(3)}));
        EXPECT_EQ(Entries(media[0]), std::vector<std::string>{"PIPPO.Z01"});
        EXPECT_EQ(Entries(media[1]), std::vector<std::string>{"PIPPO.Z02"});
        EXPECT_EQ(Entries(media[2]), std::vector<std::string>{"PIPPO.ZIP"});
        EXPECT_EQ(modeOf(media[0] + "/PIPPO.Z01"), freshMode);
        EXPECT_EQ(modeOf(media[1] + "/PIPPO.Z02"), freshMode);
        EXPECT_EQ(modeOf(media[2] + "/PIPPO.ZIP"), freshMode);
    }
    {
        MediaOperator op(drives, {media[2], media[0], media[1]});
        op.swaps = {1, 2};
        engine::TUnzipFile unzip;
        unzip.OnQuestion = op.Answer();
        std::vector<std::string> more = names;
        more.insert(more.begin() + 1, "QUATTRO.TXT");
        EXPECT_EQ(List(unzip), more);
        drives.MakeDir("C:\\OUT2");
        ASSERT_EQ(ExtractAll(unzip, {"DUE.BIN", "QUATTRO.TXT"}, "C:\\OUT2"), 0) << unzip.ErrorText();
        EXPECT_EQ(drives.ReadFile("C:\\OUT2\\DUE.BIN"), Noise(36000, 22));
        EXPECT_EQ(drives.ReadFile("C:\\OUT2\\QUATTRO.TXT"), "nuovo");
    }
}

TEST(ZipOverMedia, AnArchiveThatFitsStaysOneFileAndAGrownOneReplacesItOnlyWhenAllowed) {
    TempDrives drives("C");
    drives.WriteFile("C:\\DATI\\UNO.BIN", Noise(35000, 1));
    drives.WriteFile("C:\\DATI\\DUE.BIN", Noise(35000, 2));
    const auto media = MediaDirs(drives, 2);
    {
        MediaOperator op(drives, media);
        InstallVolumes(1 << 20);
        engine::TZipFile zip;
        zip.OnQuestion = op.Answer();
        ASSERT_EQ(Add(zip), 0) << zip.ErrorText();
        EXPECT_FALSE(zip.LastAddSpreadOverMedia());
        EXPECT_TRUE(op.prompts.empty());
        EXPECT_EQ(Entries(media[0]), std::vector<std::string>{"PIPPO.ZIP"});
        EXPECT_FALSE(engine::IsSplitSet("A:\\PIPPO.ZIP"));
    }
    const std::string earlier = drives.ReadFile("A:\\PIPPO.ZIP");
    {
        // Grown past the medium, which has no room for a part of the new
        // archive beside the earlier one: the operator keeps the earlier one.
        drives.WriteFile("C:\\DATI\\TRE.BIN", Noise(35000, 3));
        MediaOperator op(drives, media);
        InstallVolumes(64 * 1024);
        op.cancelAt = 1;
        engine::TZipFile zip;
        zip.OnQuestion = op.Answer();
        EXPECT_EQ(Add(zip), engine::TZipFile::kCancelled);
        EXPECT_EQ(zip.ErrorText(), "Impossibile scrivere l'archivio A:\\PIPPO.ZIP: " + engine::EarlierBackupKeptText());
        EXPECT_EQ(op.prompts, std::vector<std::string>{engine::ReplaceEarlierBackupQuestion("A:\\PIPPO.ZIP")});
        EXPECT_EQ(Entries(media[0]), std::vector<std::string>{"PIPPO.ZIP"});
        EXPECT_EQ(drives.ReadFile("A:\\PIPPO.ZIP"), earlier);
        EXPECT_TRUE(Entries(media[1]).empty());
    }
    {
        // Let go, then Cancel at the next disk: a first part alone is no
        // backup, and it does not stay to be taken for one.
        MediaOperator op(drives, media);
        InstallVolumes(64 * 1024);
        op.cancelAt = 2;
        engine::TZipFile zip;
        zip.OnQuestion = op.Answer();
        EXPECT_EQ(Add(zip), engine::TZipFile::kCancelled);
        EXPECT_EQ(op.prompts,
                  (std::vector<std::string>{engine::ReplaceEarlierBackupQuestion("A:\\PIPPO.ZIP"), DiskPrompt(2)}));
        EXPECT_TRUE(Entries(media[0]).empty());
        EXPECT_TRUE(Entries(media[1]).empty());
    }
}

// A run that failed half-way left the first part of a set and nothing else.
TEST(ZipOverMedia, PartsOfASetWithoutItsLastDiskAreToldOnceAndReplacedOnlyWhenAllowed) {
    const std::string lastDisk = "Inserire l'ultimo disco dell'archivio PIPPO.ZIP nell'unità A:\\ e premere OK";
    const std::string incomplete = engine::IncompleteSetQuestion("A:\\PIPPO.ZIP");
    for (const bool agree : {true, false}) {
        SCOPED_TRACE(agree ? "OK" : "Cancel");
        TempDrives drives("C");
        drives.WriteFile("C:\\DATI\\UNO.BIN", Noise(20000, 1));
        const auto media = MediaDirs(drives, 1);
        // The operator has no other disk: every box is answered with the same one in.
        MediaOperator op(drives, media);
        const std::string leftover = std::string("PK\x07\x08", 4) + Noise(30000, 9);
        drives.WriteFile("A:\\PIPPO.Z01", leftover);
        InstallVolumes(1 << 20);
        op.cancelAt = agree ? 0 : 2;
        engine::TZipFile zip;
        zip.OnQuestion = op.Answer();
        const int rc = Add(zip);
        EXPECT_EQ(op.prompts, (std::vector<std::string>{lastDisk, incomplete}));
        if (agree) {
            ASSERT_EQ(rc, 0) << zip.ErrorText();
            EXPECT_EQ(Entries(media[0]), std::vector<std::string>{"PIPPO.ZIP"});
            engine::TUnzipFile unzip;
            unzip.OnQuestion = op.Answer();
            EXPECT_EQ(List(unzip), std::vector<std::string>{"UNO.BIN"});
        } else {
            EXPECT_EQ(rc, engine::TZipFile::kCancelled);
            EXPECT_NE(zip.ErrorText().find(engine::IncompleteSetKeptText()), std::string::npos) << zip.ErrorText();
            EXPECT_EQ(Entries(media[0]), std::vector<std::string>{"PIPPO.Z01"});
            EXPECT_EQ(drives.ReadFile("A:\\PIPPO.Z01"), leftover);
        }
    }
}

// Written onto a medium that is part of its own source tree, the archive
// never takes itself in.
TEST(ZipOverMedia, ASetInsideItsOwnSourceTreeIsNotAddedToItself) {
    TempDrives drives("C");
    drives.WriteFile("C:\\DATI\\UNO.TXT", "uno");
    QuestionRecorder questions(false);  // a fixed disk: no medium is ever asked for
    engine::TUnzipFile unzip;
    unzip.OnQuestion = questions.Handler();
    for (int run = 0; run < 2; ++run) {
        engine::TZipFile zip;
        zip.OnQuestion = questions.Handler();
        zip.lpszItemList = "C:\\DATI\\*.*";
        zip.lpszZipFile = "C:\\DATI\\PIPPO.ZIP";
        zip.wMultiVolControl |= engine::MV_USEMULTI;
        ASSERT_EQ(zip.Execute(engine::TZipFile::kActionAdd), 0) << run << ": " << zip.ErrorText();
        drives.WriteFile("C:\\DATI\\DUE.TXT", "due");
        unzip.lpszZipFile = "C:\\DATI\\PIPPO.ZIP";
        ASSERT_EQ(unzip.Execute(engine::TUnzipFile::kActionCount), 0) << unzip.ErrorText();
        std::set<std::string> names;
        for (int i = 0; i < unzip.ReturnCount; ++i) {
            ASSERT_EQ(unzip.Execute(engine::TUnzipFile::kActionNextMember), 0);
            names.insert(unzip.ItemInfo.szFileName);
        }
        const std::set<std::string> expected =
            run == 0 ? std::set<std::string>{"UNO.TXT"} : std::set<std::string>{"UNO.TXT", "DUE.TXT"};
        EXPECT_EQ(names, expected);
    }
    EXPECT_TRUE(questions.asked.empty());
}

// A killed run leaves its working directory (about twice the archive's size)
// in the temporary directory: the next multi-disk add removes such leftovers,
// but never one that a live run holds, nor anything a link points to.
TEST(ZipOverMedia, LeftoversOfKilledRunsGoButNotWhatALiveRunHolds) {
    TempDrives drives("C");
    drives.WriteFile("C:\\DATI\\UNO.BIN", Noise(20000, 1));
    const std::string tmp = drives.Base() + "/tmp";
    fs::create_directories(tmp);
    struct TmpDir {
        std::string saved;
        bool had;
        explicit TmpDir(const std::string& dir) : had(std::getenv("TMPDIR") != nullptr) {
            if (had) saved = std::getenv("TMPDIR");
            ::setenv("TMPDIR", dir.c_str(), 1);
        }
        ~TmpDir() { had ? ::setenv("TMPDIR", saved.c_str(), 1) : ::unsetenv("TMPDIR"); }
    } tmpdir(tmp);

    enum Kind { Dir, HeldDir, File, Link };
    struct Entry {
        const char* name;
        Kind kind;
        bool goes;
    };
    const Entry entries[] = {
        {"vermanto-multi-AbC123", Dir, true},       // a killed add's
        {"vermanto-split-Xy9876", Dir, true},       // a killed reading of a set
        {"vermanto-multi-HeLd01", HeldDir, false},  // a live run's
        {"vermanto-multi-FiLe01", File, false},    {"vermanto-multi-LiNk01", Link, false},
        {"vermanto-multi-longer1", Dir, false},  // not a name mkdtemp gives
        {"vermanto-other-AbC123", Dir, false},
    };
    drives.WriteFile("C:\\KEEP.TXT", "keep");
    std::vector<int> held;
    for (const Entry& e : entries) {
        const std::string path = tmp + "/" + e.name;
        if (e.kind == File) {
            std::ofstream(path) << "x";
        } else if (e.kind == Link) {
            fs::create_directory_symlink(drives.Root('C'), path);
        } else {
            fs::create_directories(path);
            std::ofstream(path + "/PIPPO.ZIP") << Noise(1000, 5);
        }
        if (e.kind == HeldDir) {
            held.push_back(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            ASSERT_EQ(::flock(held.back(), LOCK_EX | LOCK_NB), 0);
        }
    }
    auto ours = [&] {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(tmp)) {
            const std::string name = e.path().filename().string();
            if (std::none_of(std::begin(entries), std::end(entries), [&](const Entry& x) { return name == x.name; }))
                found.push_back(e.path().string());
        }
        return found;
    };

    MediaOperator op(drives, MediaDirs(drives, 1));
    InstallVolumes(1 << 20);
    engine::TZipFile zip;
    zip.OnQuestion = op.Answer();
    bool heldWhileWorking = false;
    const auto scan = engine::seams::AfterScan.Replace([&] {
        // The add's own directory: in use, and held against removal.
        const auto mine = ours();
        heldWhileWorking = mine.size() == 1 && mine[0].find("/vermanto-multi-") != std::string::npos &&
                           !platform::RemoveDirIfLeftover(mine[0]) && fs::is_directory(mine[0]);
    });
    ASSERT_EQ(Add(zip), 0) << zip.ErrorText();
    EXPECT_TRUE(heldWhileWorking);
    for (const Entry& e : entries) EXPECT_EQ(fs::exists(fs::symlink_status(tmp + "/" + e.name)), !e.goes) << e.name;
    EXPECT_TRUE(ours().empty());
    EXPECT_EQ(drives.ReadFile("C:\\KEEP.TXT"), "keep");
    for (int fd : held) ::close(fd);
}

// The media's own failures reach the caller as the add's codes: an earlier
// set that cannot be read leaves it as it was, a medium that cannot be
// examined is a write that failed; neither is taken for the operator's Cancel.
TEST(ZipOverMedia, FailuresOfTheMediaAreTheAddsOwnCodes) {
    struct Case {
        const char* what;
        bool hostileEarlierSet;
        int code;
        const char* cause;
    };
    for (const Case& c :
         {Case{"earlier set with impossible end records", true, engine::TZipFile::kArchiveUnreadable,
               "record di fine directory incoerente"},
          Case{"medium that cannot be examined", false, engine::TZipFile::kWriteFailed, "non leggibile"}}) {
        SCOPED_TRACE(c.what);
        TempDrives drives("C");
        drives.WriteFile("C:\\DATI\\UNO.TXT", "uno");
        const auto media = MediaDirs(drives, 1);
        MediaOperator op(drives, media);
        std::string earlier;
        if (c.hostileEarlierSet) {
            earlier = HostileArchive({"", false, 2, 5, 1});
            drives.WriteFile("A:\\PIPPO.ZIP", earlier);
        } else {
            engine::SplitMedia unreadable;
            unreadable.capacity = [](const std::string&) { return std::optional<std::uint64_t>{}; };
            engine::InstallSplitMedia(unreadable);
        }
        engine::TZipFile zip;
        zip.OnQuestion = op.Answer();
        EXPECT_EQ(Add(zip), c.code);
        EXPECT_NE(zip.ErrorText().find(c.cause), std::string::npos) << zip.ErrorText();
        if (c.hostileEarlierSet)
            EXPECT_EQ(drives.ReadFile("A:\\PIPPO.ZIP"), earlier);
        else
            EXPECT_EQ(Entries(media[0]), std::vector<std::string>{});
    }
}
