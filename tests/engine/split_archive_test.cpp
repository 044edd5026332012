// Archives over several removable media: the writer cuts a finished archive
// into segments, the reader joins them back; both checked against Info-ZIP and
// 7-Zip. Media are directories the drive letter is mapped onto in turn.
#include "engine/split_archive.h"
#include "engine/zip_bytes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "engine/media_texts.h"
#include "support/host_files.h"
#include "support/questions.h"
#include "support/random_bytes.h"
#include "support/removable_media.h"
#include "support/shell.h"
#include "support/temp_drives.h"
#include "system/paths.h"

namespace fs = std::filesystem;

namespace {

// A source tree of mostly incompressible files, zipped by Info-ZIP into one file.
struct Source {
    std::string dir, zip;
    std::map<std::string, std::string> content;
};

Source MakeSource(const std::string& base, const std::vector<std::size_t>& sizes) {
    Source s;
    s.dir = base + "/src";
    s.zip = base + "/local.zip";
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string name = (i % 2 ? "sub/" : "") + std::string("file") + std::to_string(i) + ".bin";
        s.content[name] = Noise(sizes[i], static_cast<unsigned>(i + 1));
        Spit(s.dir + "/" + name, s.content[name]);
    }
    EXPECT_EQ(Shell("cd '" + s.dir + "' && zip -q -r -D '" + s.zip + "' .").rc, 0);
    return s;
}

// The set's files copied into one directory. The FAT media the set lives on
// find names regardless of case, and Info-ZIP looks for "NAME.z01" literally:
// a lower-case alias of each segment stands in for that here.
std::string Together(const std::string& base, const std::vector<std::string>& media) {
    const std::string all = base + "/together";
    fs::create_directories(all);
    for (const auto& m : media)
        for (const auto& f : Entries(m)) {
            fs::copy_file(m + "/" + f, all + "/" + f);
            const auto dot = f.rfind('.');
            if (dot != std::string::npos && f[dot + 1] == 'Z' && f.substr(dot) != ".ZIP")
                fs::create_symlink(f, all + "/" + f.substr(0, dot) + ".z" + f.substr(dot + 2));
        }
    return all;
}

// Members of an archive as Info-ZIP lists them.
std::string Names(const std::string& zip) {
    const std::string out = zip + ".names";
    Shell("zipinfo -1 '" + zip + "' | sort > '" + out + "'");
    return Slurp(out);
}

}  // namespace

TEST(SplitWriter, ArchiveThatFitsIsOnePlainFile) {
    TempDrives drives("C");
    const Source src = MakeSource(drives.Base(), {30000, 20000, 5000});
    const auto media = MediaDirs(drives, 1);
    MediaOperator op(drives, media);
    InstallVolumes(1 << 20);

    const auto res = engine::WriteSplitArchive(src.zip, "A:\\PIPPO.ZIP", op.Answer());
    ASSERT_EQ(res.code, 0) << res.error;
    EXPECT_EQ(res.segments, 1);
    EXPECT_TRUE(op.prompts.empty());
    EXPECT_EQ(Entries(media[0]), std::vector<std::string>{"PIPPO.ZIP"});
    EXPECT_EQ(Slurp(media[0] + "/PIPPO.ZIP"), Slurp(src.zip));  // no split signature, nothing renumbered
    EXPECT_EQ(Shell("unzip -tq '" + media[0] + "/PIPPO.ZIP'").rc, 0);
    EXPECT_FALSE(engine::IsSplitSet("A:\\PIPPO.ZIP"));
}

TEST(SplitWriter, ArchiveOverThreeMediaReadsWithOtherTools) {
    TempDrives drives("C");
    const Source src = MakeSource(drives.Base(), {40000, 30000, 50000, 200, 20000});
    const auto media = MediaDirs(drives, 3);
    MediaOperator op(drives, media);
    op.swaps = {1, 2};
    constexpr std::uint64_t kVolume = 64 * 1024;
    InstallVolumes(kVolume);

    const auto res = engine::WriteSplitArchive(src.zip, "A:\\PIPPO.ZIP", op.Answer());
    ASSERT_EQ(res.code, 0) << res.error;
    EXPECT_EQ(res.segments, 3);
    EXPECT_EQ(op.prompts, (std::vector<std::string>{DiskPrompt(2), DiskPrompt(3)}));
    ASSERT_EQ(Entries(media[0]), std::vector<std::string>{"PIPPO.Z01"});
    ASSERT_EQ(Entries(media[1]), std::vector<std::string>{"PIPPO.Z02"});
    ASSERT_EQ(Entries(media[2]), std::vector<std::string>{"PIPPO.ZIP"});
    // Each full medium is filled up to what the next header leaves unused.
    const auto s1 = fs::file_size(media[0] + "/PIPPO.Z01"), s2 = fs::file_size(media[1] + "/PIPPO.Z02"),
               s3 = fs::file_size(media[2] + "/PIPPO.ZIP");
    EXPECT_LE(s1, kVolume);
    EXPECT_GT(s1, kVolume - 100);
    EXPECT_LE(s2, kVolume);
    EXPECT_GT(s2, kVolume - 100);
    EXPECT_EQ(s1 + s2 + s3, fs::file_size(src.zip) + 4);
    EXPECT_EQ(Slurp(media[0] + "/PIPPO.Z01").substr(0, 4), std::string("PK\x07\x08", 4));

    const std::string all = Together(drives.Base(), media);
    EXPECT_EQ(Shell("cd '" + all + "' && zip -q -s 0 PIPPO.ZIP --out merged.zip").rc, 0);
    EXPECT_EQ(Shell("unzip -tq '" + all + "/merged.zip'").rc, 0);
    EXPECT_EQ(Shell("cd '" + all + "' && 7zz t PIPPO.ZIP").rc, 0);
    EXPECT_EQ(Names(all + "/merged.zip"), Names(src.zip));
}

TEST(SplitWriter, CancelOrWriteErrorLeavesNoCompleteLookingArchive) {
    struct Case {
        const char* what;
        bool cancel;
    };
    for (const Case c : {Case{"cancel at the second prompt", true}, Case{"write error", false}}) {
        SCOPED_TRACE(c.what);
        TempDrives drives("C");
        const Source src = MakeSource(drives.Base(), {40000, 30000, 50000, 60000});
        const auto media = MediaDirs(drives, 3);
        // An archive of an earlier run on the first medium.
        Spit(media[0] + "/PIPPO.ZIP", "earlier");
        MediaOperator op(drives, media);
        op.swaps = {0, 1, 2};
        InstallVolumes(c.cancel ? 64 * 1024 : 1 << 20);
        engine::SplitWriteOutcome res;
        if (c.cancel) {
            // The operator lets the earlier archive go, then gives up.
            op.cancelAt = 3;
            res = engine::WriteSplitArchive(src.zip, "A:\\PIPPO.ZIP", op.Answer());
            EXPECT_EQ(res.code, engine::SplitResult::kCancelled);
            EXPECT_EQ(op.prompts, (std::vector<std::string>{engine::ReplaceEarlierBackupQuestion("A:\\PIPPO.ZIP"),
                                                            DiskPrompt(2), DiskPrompt(3)}));
            // Out of reach in a drawer, the first medium keeps its part; the
            // part on the medium still in the drive goes with the failed set.
            EXPECT_EQ(Entries(media[0]), std::vector<std::string>{"PIPPO.Z01"});
            EXPECT_TRUE(Entries(media[1]).empty());
        } else {
            // The medium takes 100 KB whatever its free space says.
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit saved{};
            ::getrlimit(RLIMIT_FSIZE, &saved);
            rlimit small = saved;
            small.rlim_cur = 100 * 1000;
            ::setrlimit(RLIMIT_FSIZE, &small);
            res = engine::WriteSplitArchive(src.zip, "A:\\PIPPO.ZIP", op.Answer());
            ::setrlimit(RLIMIT_FSIZE, &saved);
            EXPECT_EQ(res.code, engine::SplitResult::kWriteFailed);
            EXPECT_NE(res.error.find("file troppo grande per il disco"), std::string::npos) << res.error;
            EXPECT_NE(res.error.find("A:\\PIPPO.ZIP"), std::string::npos) << res.error;
            // The earlier archive was not given up for a file that could not be written.
            EXPECT_EQ(Slurp(media[0] + "/PIPPO.ZIP"), "earlier");
            EXPECT_EQ(Entries(media[0]), std::vector<std::string>{"PIPPO.ZIP"});
        }
        EXPECT_FALSE(res.error.empty());
        for (const auto& m : media)
            for (const auto& f : Entries(m)) EXPECT_EQ(f.find(".ZIP."), std::string::npos) << f;  // no temporary left
        EXPECT_TRUE(Entries(media[2]).empty());
    }
}

TEST(SplitWriter, SameMediumAgainIsAskedForAgainAndOldSetFilesGo) {
    TempDrives drives("C");
    const Source src = MakeSource(drives.Base(), {40000, 30000, 20000});
    const auto media = MediaDirs(drives, 2);
    // The second medium holds parts of an earlier set of the same name.
    Spit(media[1] + "/PIPPO.Z01", Noise(3000, 9));
    Spit(media[1] + "/pippo.zip", Noise(2000, 8));
    Spit(media[1] + "/PIPPO.Z01.AbC123", "left by a killed run");
    Spit(media[1] + "/OTHER.ZIP", "unrelated");
    MediaOperator op(drives, media);
    op.swaps = {0, 1};  // first OK: the operator left the same medium in
    InstallVolumes(64 * 1024);

    const auto res = engine::WriteSplitArchive(src.zip, "A:\\PIPPO.ZIP", op.Answer());
    ASSERT_EQ(res.code, 0) << res.error;
    // The second request says why disk 2 is asked for again.
    EXPECT_EQ(op.prompts,
              (std::vector<std::string>{
                  DiskPrompt(2),
                  "Nell'unità A:\\ c'è ancora un disco già scritto dell'archivio PIPPO.ZIP.\n" + DiskPrompt(2)}));
    EXPECT_EQ(Entries(media[0]), std::vector<std::string>{"PIPPO.Z01"});
    // The old last segment is replaced under its own name; the stale parts are gone.
    EXPECT_EQ(Entries(media[1]), (std::vector<std::string>{"OTHER.ZIP", "pippo.zip"}));
    EXPECT_TRUE(engine::IsSplitSet("A:\\PIPPO.ZIP"));
}

namespace {

// Every file on the media with its size and a hash of its bytes.
std::map<std::string, std::string> Snapshot(const std::vector<std::string>& media) {
    std::map<std::string, std::string> all;
    for (const auto& m : media)
        for (const auto& f : Entries(m)) {
            const std::string bytes = Slurp(m + "/" + f);
            all[m + "/" + f] = std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>{}(bytes));
        }
    return all;
}

}  // namespace

// An update written over the media of the earlier set: its first part would
// replace the earlier set's first disk, so the operator decides, once.
TEST(SplitWriter, AnEarlierSetOnTheMediaStaysWholeUnlessTheOperatorLetsItGo) {
    for (const bool agree : {false, true}) {
        SCOPED_TRACE(agree ? "OK" : "Cancel");
        TempDrives drives("C");
        const auto media = MediaDirs(drives, 3);
        {
            const Source earlier = MakeSource(drives.Base() + "/earlier", {40000, 40000, 60000});
            MediaOperator writer(drives, media);
            writer.swaps = {1, 2};
            InstallVolumes(64 * 1024);
            ASSERT_EQ(engine::WriteSplitArchive(earlier.zip, "A:\\PIPPO.ZIP", writer.Answer()).segments, 3);
        }
        const auto before = Snapshot(media);
        const Source src = MakeSource(drives.Base(), {45000, 45000, 50000});
        MediaOperator op(drives, media);
        op.swaps = {0, 1, 2};  // the question; the next disk; the next disk
        op.cancelAt = agree ? 0 : 1;
        InstallVolumes(64 * 1024);

        const auto res = engine::WriteSplitArchive(src.zip, "A:\\PIPPO.ZIP", op.Answer());
        const std::string question = engine::ReplaceEarlierBackupQuestion("A:\\PIPPO.ZIP");
        if (!agree) {
            EXPECT_EQ(res.code, engine::SplitResult::kCancelled);
            EXPECT_EQ(res.error, engine::EarlierBackupKeptText());
            EXPECT_EQ(op.prompts, std::vector<std::string>{question});
            EXPECT_EQ(Snapshot(media), before);
            EXPECT_EQ(Shell("cd '" + Together(drives.Base(), media) + "' && 7zz t PIPPO.ZIP").rc, 0);
            continue;
        }
        ASSERT_EQ(res.code, 0) << res.error;
        // Asked once, although every medium held a part of the earlier set.
        EXPECT_EQ(op.prompts, (std::vector<std::string>{question, DiskPrompt(2), DiskPrompt(3)}));
        const std::string all = Together(drives.Base(), media);
        EXPECT_EQ(Shell("cd '" + all + "' && zip -q -s 0 PIPPO.ZIP --out merged.zip").rc, 0);
        EXPECT_EQ(Names(all + "/merged.zip"), Names(src.zip));
        EXPECT_EQ(Shell("unzip -tq '" + all + "/merged.zip'").rc, 0);
    }
}

// A single-file earlier archive that the new one cannot stand beside.
TEST(SplitWriter, AnEarlierArchiveWithoutRoomBesideItGoesOnlyWithTheOperatorsAnswer) {
    struct Case {
        const char* what;
        std::uint64_t newSize;  // of the one file of the new archive
        bool agree;
    };
    for (const Case c : {Case{"one file, Cancel", 40000, false}, Case{"one file, OK", 40000, true},
                         Case{"two media, Cancel", 90000, false}}) {
        SCOPED_TRACE(c.what);
        TempDrives drives("C");
        const auto media = MediaDirs(drives, 2);
        const Source earlier = MakeSource(drives.Base() + "/earlier", {35000});
        Spit(media[0] + "/PIPPO.ZIP", Slurp(earlier.zip));
        const Source src = MakeSource(drives.Base(), {c.newSize});
        MediaOperator op(drives, media);
        op.swaps = {0, 1};
        op.cancelAt = c.agree ? 0 : 1;
        InstallVolumes(64 * 1024);

        const auto res = engine::WriteSplitArchive(src.zip, "A:\\PIPPO.ZIP", op.Answer());
        EXPECT_EQ(op.prompts.at(0), engine::ReplaceEarlierBackupQuestion("A:\\PIPPO.ZIP"));
        if (c.agree) {
            ASSERT_EQ(res.code, 0) << res.error;
            EXPECT_EQ(Slurp(media[0] + "/PIPPO.ZIP"), Slurp(src.zip));
        } else {
            EXPECT_EQ(res.code, engine::SplitResult::kCancelled);
            EXPECT_EQ(op.prompts.size(), 1u);
            EXPECT_EQ(Entries(media[0]), std::vector<std::string>{"PIPPO.ZIP"});
            EXPECT_EQ(Slurp(media[0] + "/PIPPO.ZIP"), Slurp(earlier.zip));
        }
        EXPECT_TRUE(Entries(media[1]).empty());
    }
}

// The command-line driver's media: one directory. The new set's files wait
// under temporary names, so at any moment before the set is complete the
// earlier set is there as it was, and a failure leaves only the earlier set.
TEST(SplitWriter, InOneDirectoryTheEarlierSetStaysUntilTheNewSetIsComplete) {
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancel at the second disk" : "complete");
        TempDrives drives("C");
        const auto media = MediaDirs(drives, 1);
        const std::string dir = media[0];
        engine::SplitMedia oneDir;
        oneDir.capacity = [](const std::string&) { return std::optional<std::uint64_t>(64 * 1024); };
        oneDir.requireNewMedium = false;
        {
            MediaOperator writer(drives, media);
            engine::InstallSplitMedia(oneDir);
            const Source earlier = MakeSource(drives.Base() + "/earlier", {60000, 60000, 60000, 20000});
            ASSERT_EQ(engine::WriteSplitArchive(earlier.zip, "A:\\PIPPO.ZIP", writer.Answer()).segments, 4);
        }
        const auto before = Snapshot(media);
        MediaOperator op(drives, media);
        engine::InstallSplitMedia(oneDir);

        const Source src = MakeSource(drives.Base(), {50000, 50000, 40000});
        op.cancelAt = cancel ? 2 : 0;
        int ticks = 0;
        const engine::ZipCallback watch = [&](const std::string&, int, bool&) {
            ++ticks;
            const auto now = Snapshot({dir});
            for (const auto& [path, digest] : before) {
                const auto it = now.find(path);
                ASSERT_TRUE(it != now.end() && it->second == digest) << path << " at tick " << ticks;
            }
        };
        const auto res = engine::WriteSplitArchive(src.zip, "A:\\PIPPO.ZIP", op.Answer(), watch);
        EXPECT_GT(ticks, 2);
        if (cancel) {
            EXPECT_EQ(res.code, engine::SplitResult::kCancelled);
            EXPECT_EQ(Snapshot(media), before);  // no temporary file left either
            continue;
        }
        ASSERT_EQ(res.code, 0) << res.error;
        EXPECT_EQ(op.prompts, (std::vector<std::string>{DiskPrompt(2), DiskPrompt(3)}));
        // The earlier set's fourth part is gone with the rest of it.
        EXPECT_EQ(Entries(dir), (std::vector<std::string>{"PIPPO.Z01", "PIPPO.Z02", "PIPPO.ZIP"}));
        EXPECT_EQ(Shell("cd '" + dir + "' && 7zz t PIPPO.ZIP").rc, 0);
        engine::SplitArchiveReader reader;
        std::string local, error;
        ASSERT_EQ(
            reader.Prepare("A:\\PIPPO.ZIP", engine::SplitArchiveReader::Purpose::Extract, local, error, op.Answer())
                .value_or(-1),
            0)
            << error;
        EXPECT_EQ(Slurp(local), Slurp(src.zip));
    }
}

// Killed while the files of the complete new set take their names one by one
// (the earlier set is broken by then): the next look at the set finishes it.
TEST(SplitWriter, AKillWhileTheNewSetTakesItsNamesIsFinishedByTheNextLookAtIt) {
    for (const int killAfter : {0, 1, 3}) {  // renames made before the kill
        SCOPED_TRACE(killAfter);
        TempDrives drives("C");
        const auto media = MediaDirs(drives, 1);
        MediaOperator op(drives, media);
        engine::SplitMedia oneDir;
        oneDir.capacity = [](const std::string&) { return std::optional<std::uint64_t>(64 * 1024); };
        oneDir.requireNewMedium = false;
        engine::InstallSplitMedia(oneDir);
        const Source earlier = MakeSource(drives.Base() + "/earlier", {60000, 60000, 60000, 20000});
        ASSERT_EQ(engine::WriteSplitArchive(earlier.zip, "A:\\PIPPO.ZIP", op.Answer()).segments, 4);
        const Source src = MakeSource(drives.Base(), {50000, 50000, 40000});

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const auto kill = engine::seams::AfterPlacing.Replace([killAfter](int placed) {
                if (placed == killAfter) ::raise(SIGKILL);
            });
            engine::WriteSplitArchive(src.zip, "A:\\PIPPO.ZIP", op.Answer());
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        EXPECT_TRUE(fs::exists(media[0] + "/PIPPO.ZIP.journal"));

        // The restore reads it as the new set, and only the new set stays.
        engine::SplitArchiveReader reader;
        std::string local, error;
        ASSERT_EQ(
            reader.Prepare("A:\\PIPPO.ZIP", engine::SplitArchiveReader::Purpose::Extract, local, error, op.Answer())
                .value_or(-1),
            0)
            << error;
        EXPECT_EQ(Slurp(local), Slurp(src.zip));
        EXPECT_EQ(Entries(media[0]), (std::vector<std::string>{"PIPPO.Z01", "PIPPO.Z02", "PIPPO.ZIP"}));
    }
}

TEST(SplitReader, ListsFromTheLastMediumAndExtractsAfterAskingForTheOthers) {
    struct Case {
        const char* what;
        bool infoZip;  // the set made by `zip -s 64k`, else by our writer
    };
    for (const Case c : {Case{"our set", false}, Case{"Info-ZIP set", true}}) {
        SCOPED_TRACE(c.what);
        TempDrives drives("C");
        const Source src = MakeSource(drives.Base(), {40000, 30000, 50000, 200, 20000});
        const auto media = MediaDirs(drives, 3);
        {
            MediaOperator writer(drives, media);
            writer.swaps = {1, 2};
            if (c.infoZip) {
                const std::string tmp = drives.Base() + "/izip";
                fs::create_directories(tmp);
                ASSERT_EQ(Shell("cd '" + src.dir + "' && zip -q -r -D -s 64k '" + tmp + "/PIPPO.ZIP' .").rc, 0);
                ASSERT_EQ(Entries(tmp), (std::vector<std::string>{"PIPPO.ZIP", "PIPPO.z01", "PIPPO.z02"}));
                fs::rename(tmp + "/PIPPO.z01", media[0] + "/PIPPO.z01");
                fs::rename(tmp + "/PIPPO.z02", media[1] + "/PIPPO.z02");
                fs::rename(tmp + "/PIPPO.ZIP", media[2] + "/PIPPO.ZIP");
            } else {
                InstallVolumes(64 * 1024);
                ASSERT_EQ(engine::WriteSplitArchive(src.zip, "A:\\PIPPO.ZIP", writer.Answer()).segments, 3);
            }
        }
        // The prompt names the segment as the script writes the archive.
        const std::string first = "PIPPO.Z01", second = "PIPPO.Z02";
        MediaOperator op(drives, {media[2], media[0], media[1]});
        ASSERT_TRUE(engine::IsSplitSet("A:\\PIPPO.ZIP"));

        engine::SplitArchiveReader reader;
        std::string local, error;
        auto rc = reader.Prepare("A:\\PIPPO.ZIP", engine::SplitArchiveReader::Purpose::List, local, error, op.Answer());
        ASSERT_TRUE(rc.has_value());
        ASSERT_EQ(*rc, 0) << error;
        EXPECT_TRUE(op.prompts.empty());
        EXPECT_EQ(Names(local), Names(src.zip));
        EXPECT_EQ(Shell("zipinfo '" + local + "'").rc, 0);

        op.swaps = {1, 2};
        rc = reader.Prepare("A:\\PIPPO.ZIP", engine::SplitArchiveReader::Purpose::Extract, local, error, op.Answer());
        ASSERT_EQ(rc.value_or(-1), 0) << error;
        EXPECT_EQ(op.prompts, (std::vector<std::string>{SegmentPrompt(1, first), SegmentPrompt(2, second)}));
        EXPECT_EQ(Shell("unzip -tq '" + local + "'").rc, 0);
        if (!c.infoZip) {
            EXPECT_EQ(Slurp(local), Slurp(src.zip));  // the very archive that was cut
        }
        for (const auto& [name, bytes] : src.content) {
            const std::string out = drives.Base() + "/member";
            ASSERT_EQ(Shell("unzip -p '" + local + "' '" + name + "' > '" + out + "'").rc, 0);
            EXPECT_EQ(Slurp(out), bytes) << name;
        }
        // The next batch of the same extraction asks for nothing, whatever medium is in.
        op.prompts.clear();
        rc = reader.Prepare("A:\\PIPPO.ZIP", engine::SplitArchiveReader::Purpose::Extract, local, error, op.Answer());
        EXPECT_EQ(rc.value_or(-1), 0) << error;
        EXPECT_TRUE(op.prompts.empty());
    }
}

TEST(SplitReader, SegmentsBesideTheLastAreUsedWithoutAsking) {
    TempDrives drives("C");
    const Source src = MakeSource(drives.Base(), {40000, 30000, 50000});
    const std::string dir = drives.Base() + "/medium1";
    fs::create_directories(dir);
    ASSERT_EQ(Shell("cd '" + src.dir + "' && zip -q -r -D -s 64k '" + dir + "/pippo.zip' .").rc, 0);
    MediaOperator op(drives, {dir});
    engine::SplitArchiveReader reader;
    std::string local, error;
    const auto rc =
        reader.Prepare("A:\\PIPPO.ZIP", engine::SplitArchiveReader::Purpose::Extract, local, error, op.Answer());
    ASSERT_EQ(rc.value_or(-1), 0) << error;
    EXPECT_TRUE(op.prompts.empty());
    EXPECT_EQ(Shell("unzip -tq '" + local + "'").rc, 0);
    EXPECT_EQ(Names(local), Names(src.zip));
}

TEST(SplitReader, CancelOrWrongMediumFailsWithoutAnArchive) {
    TempDrives drives("C");
    const Source src = MakeSource(drives.Base(), {40000, 30000, 50000, 30000});
    const auto media = MediaDirs(drives, 4);
    {
        MediaOperator writer(drives, media);
        writer.swaps = {1, 2};
        InstallVolumes(64 * 1024);
        ASSERT_EQ(engine::WriteSplitArchive(src.zip, "A:\\PIPPO.ZIP", writer.Answer()).segments, 3);
    }
    // A medium holding a PIPPO.Z01 of another set.
    Spit(media[3] + "/PIPPO.Z01", std::string("PK\x07\x08", 4) + Noise(60000, 77));
    MediaOperator op(drives, {media[2], media[3], media[1]});
    op.swaps = {1, 1, 2};
    op.cancelAt = 3;
    engine::SplitArchiveReader reader;
    std::string local, error;
    const auto rc =
        reader.Prepare("A:\\PIPPO.ZIP", engine::SplitArchiveReader::Purpose::Extract, local, error, op.Answer());
    ASSERT_TRUE(rc.has_value());
    EXPECT_EQ(*rc, engine::SplitResult::kCancelled);
    // The wrong medium is not taken: the same segment is asked for again.
    EXPECT_EQ(op.prompts, (std::vector<std::string>(3, SegmentPrompt(1, "PIPPO.Z01"))));
    EXPECT_NE(error.find("segmento 1"), std::string::npos) << error;
}

TEST(SplitReader, PlainArchivesAreLeftToTheEngine) {
    TempDrives drives("C");
    const Source src = MakeSource(drives.Base(), {1000});
    fs::copy_file(src.zip, drives.Root('C') + "/PLAIN.ZIP");
    engine::SplitArchiveReader reader;
    std::string local, error;
    EXPECT_FALSE(
        reader.Prepare("C:\\PLAIN.ZIP", engine::SplitArchiveReader::Purpose::List, local, error, NoQuestions()));
    EXPECT_FALSE(
        reader.Prepare("C:\\MISSING.ZIP", engine::SplitArchiveReader::Purpose::List, local, error, NoQuestions()));
}

TEST(SplitWriter, Zip64EndRecordsAreRenumbered) {
    // 70,000 members need the zip64 end records.
    TempDrives drives("C");
    const std::string zip = drives.Base() + "/many.zip";
    ASSERT_EQ(Shell("python3 -c \"import zipfile\nwith zipfile.ZipFile('" + zip +
                    "', 'w') as z:\n    for i in range(70000): z.writestr('d/%05d.txt' % i, 'x' * (i % 7))\"")
                  .rc,
              0);
    const auto media = MediaDirs(drives, 8);
    MediaOperator op(drives, media);
    op.swaps = {1, 2, 3, 4, 5, 6, 7};
    InstallVolumes(1600 * 1024);
    const auto res = engine::WriteSplitArchive(zip, "A:\\MANY.ZIP", op.Answer());
    ASSERT_EQ(res.code, 0) << res.error;
    ASSERT_GT(res.segments, 3);
    const std::string all = Together(drives.Base(), media);
    EXPECT_EQ(Shell("cd '" + all + "' && 7zz t MANY.ZIP").rc, 0);
    EXPECT_EQ(Shell("cd '" + all + "' && zip -q -s 0 MANY.ZIP --out merged.zip && unzip -tq merged.zip").rc, 0);

    // And back through the reader, beside each other.
    drives.Map('A', all);
    engine::SplitArchiveReader reader;
    std::string local, error;
    ASSERT_EQ(reader.Prepare("A:\\MANY.ZIP", engine::SplitArchiveReader::Purpose::Extract, local, error, op.Answer())
                  .value_or(-1),
              0)
        << error;
    // The same bytes, but that the set's records say they were made on Unix
    // like every other record the engine writes (Python says 4.5 on MS-DOS).
    std::string expected = Slurp(zip);
    const std::size_t z64 = expected.rfind("PK\x06\x06");
    ASSERT_NE(z64, std::string::npos);
    expected[z64 + 12] = static_cast<char>(engine::kMadeByUnix & 0xFF);
    expected[z64 + 13] = static_cast<char>(engine::kMadeByUnix >> 8);
    EXPECT_TRUE(Slurp(local) == expected);
}

TEST(SplitNames, SegmentPathsFollowTheArchiveName) {
    EXPECT_EQ(engine::SegmentWinPath("A:\\PIPPO.ZIP", 1), "A:\\PIPPO.Z01");
    EXPECT_EQ(engine::SegmentWinPath("A:\\DATI\\pippo.zip", 12), "A:\\DATI\\pippo.z12");
    EXPECT_EQ(engine::SegmentWinPath("A:\\ARCHIVIO", 3), "A:\\ARCHIVIO.Z03");
    EXPECT_EQ(engine::DriveRootText("a:\\X\\PIPPO.ZIP"), "A:\\");
}

TEST(SplitReader, ListingAsksForTheMediaTheDirectoryStartsOn) {
    // Many long names: the central directory fills several media of its own.
    TempDrives drives("C");
    Source src;
    src.dir = drives.Base() + "/src";
    src.zip = drives.Base() + "/local.zip";
    for (int i = 0; i < 300; ++i)
        Spit(src.dir + "/" + std::string(90, 'n') + std::to_string(i) + ".txt", Noise(50, static_cast<unsigned>(i)));
    ASSERT_EQ(Shell("cd '" + src.dir + "' && zip -q -r -D '" + src.zip + "' .").rc, 0);
    const auto media = MediaDirs(drives, 12);
    int count = 0;
    {
        MediaOperator writer(drives, media);
        for (std::size_t i = 1; i < media.size(); ++i) writer.swaps.push_back(i);
        InstallVolumes(16 * 1024);
        const auto res = engine::WriteSplitArchive(src.zip, "A:\\PIPPO.ZIP", writer.Answer());
        ASSERT_EQ(res.code, 0) << res.error;
        count = res.segments;
    }
    ASSERT_GT(count, 4);
    ASSERT_LT(count, 12);
    // Where the directory starts, as the last segment says.
    std::string last = Slurp(media[count - 1] + "/PIPPO.ZIP");
    const std::size_t eocd = last.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(eocd, std::string::npos);
    const int cdDisk = static_cast<unsigned char>(last[eocd + 6]) | (static_cast<unsigned char>(last[eocd + 7]) << 8);
    ASSERT_LT(cdDisk, count - 1);

    // The operator holds the media in reverse order of the requests below.
    std::vector<std::string> order{media[count - 1]};
    for (int k = cdDisk; k < count - 1; ++k) order.push_back(media[k]);
    for (int k = 0; k < cdDisk; ++k) order.push_back(media[k]);
    MediaOperator op(drives, order);
    for (std::size_t i = 1; i < order.size(); ++i) op.swaps.push_back(i);
    engine::SplitArchiveReader reader;
    std::string local, error;
    ASSERT_EQ(reader.Prepare("A:\\PIPPO.ZIP", engine::SplitArchiveReader::Purpose::List, local, error, op.Answer())
                  .value_or(-1),
              0)
        << error;
    std::vector<std::string> want;
    for (int k = cdDisk; k < count - 1; ++k)
        want.push_back(SegmentPrompt(k + 1, platform::WinFileNamePart(engine::SegmentWinPath("A:\\PIPPO.ZIP", k + 1))));
    EXPECT_EQ(op.prompts, want);
    EXPECT_EQ(Names(local), Names(src.zip));

    // Extraction asks only for the media not read yet.
    op.prompts.clear();
    ASSERT_EQ(reader.Prepare("A:\\PIPPO.ZIP", engine::SplitArchiveReader::Purpose::Extract, local, error, op.Answer())
                  .value_or(-1),
              0)
        << error;
    want.clear();
    for (int k = 0; k < cdDisk; ++k)
        want.push_back(SegmentPrompt(k + 1, platform::WinFileNamePart(engine::SegmentWinPath("A:\\PIPPO.ZIP", k + 1))));
    EXPECT_EQ(op.prompts, want);
    EXPECT_EQ(Slurp(local), Slurp(src.zip));
}
