// How a copy meets what already stands at its destination: the same bytes
// (nothing written), a medium with room for one copy only (written in place),
// and a check of the source that must pass before anything is touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "backup/file_ops.h"
#include "support/host_files.h"
#include "support/random_bytes.h"
#include "support/temp_drives.h"
#include "system/error_causes.h"
#include "system/fd.h"

namespace fs = std::filesystem;

namespace {

struct stat StatOf(const std::string& host) {
    struct stat st {};
    EXPECT_EQ(::stat(host.c_str(), &st), 0) << host;
    return st;
}

// Sets a file's times to a day long past, so that a renewed time shows.
void MakeOld(const std::string& host) {
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, host.c_str(), old, 0), 0);
}

// The free space every copy sees while it lives.
class FreeSpaceSeam {
public:
    explicit FreeSpaceSeam(std::uint64_t bytes)
        : replacement_(backup::seams::FreeSpace.Replace([bytes](const std::string&) { return bytes; })) {}

private:
    platform::TestSeam<std::uint64_t(const std::string&)>::Replacement replacement_;
};

}  // namespace

// Two files told equal or different, wherever a difference lies: before,
// inside and after the end that is compared first, on either side of a
// chunk's edge, and in files shorter than that end.
TEST(SameContents, FindsEveryDifference) {
    constexpr size_t kChunk = size_t{1} << 20, kTail = size_t{64} << 10;
    struct Case {
        size_t size;
        std::optional<size_t> differAt;
    };
    const Case cases[] = {
        {0, std::nullopt},
        {1, std::nullopt},
        {1, 0},
        {kTail, kTail / 2},
        {kTail + 1, 0},
        {kTail + 1, std::nullopt},
        {5 * kChunk + 3, std::nullopt},
        {5 * kChunk + 3, 0},
        {5 * kChunk + 3, kChunk - 1},
        {5 * kChunk + 3, kChunk},
        {5 * kChunk + 3, 5 * kChunk + 3 - kTail - 1},  // the last byte before the end compared first
        {5 * kChunk + 3, 5 * kChunk + 2},
    };
    TempDrives d;
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, different at " +
                     (c.differAt ? std::to_string(*c.differAt) : std::string("none")));
        std::string a = Noise(c.size, seed++), b = a;
        if (c.differAt) b[*c.differAt] ^= 1;
        const std::string ha = d.WriteFile("C:\\A", a), hb = d.WriteFile("C:\\B", b);
        const platform::Fd fa(::open(ha.c_str(), O_RDONLY)), fb(::open(hb.c_str(), O_RDONLY));
        std::vector<std::uint64_t> heard;
        bool same = !c.differAt;
        EXPECT_EQ(SameContents(fa.get(), fb.get(), c.size, same, [&](std::uint64_t n) { heard.push_back(n); }), 0);
        EXPECT_EQ(same, !c.differAt);
        EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));
        if (!c.differAt && c.size > kTail) {
            EXPECT_EQ(heard.back(), c.size);
        }
    }
}

// A destination that holds the same bytes is not written again: the same
// file stays (its inode, its mode), with the times of a fresh copy, and the
// check of the source is not asked for. Any difference, in size or in any
// byte, makes a new copy, checked first.
TEST(CopyFileReplacing, AnIdenticalCopyIsNotWrittenAgain) {
    const std::string data = Noise((3u << 20) + 5, 7);
    struct Case {
        const char* what;
        std::string earlier;
        CopyDone done;
    };
    std::string lastByte = data, firstByte = data, middle = data;
    lastByte.back() ^= 1;
    firstByte.front() ^= 1;
    middle[data.size() / 2] ^= 1;
    const Case cases[] = {
        {"the same bytes", data, CopyDone::Unchanged},
        {"last byte differs", lastByte, CopyDone::Written},
        {"first byte differs", firstByte, CopyDone::Written},
        {"a byte in the middle differs", middle, CopyDone::Written},
        {"shorter", data.substr(0, data.size() - 1), CopyDone::Written},
        {"empty", "", CopyDone::Written},
    };
    TempDrives d("CD");
    d.WriteFile("C:\\BK\\A.ZIP", data);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string copy = d.WriteFile("D:\\COPIE\\A.ZIP", c.earlier);
        ::chmod(copy.c_str(), 0600);
        MakeOld(copy);
        const struct stat before = StatOf(copy);
        int checks = 0;
        CopySettings settings;
        settings.beforeWriting = [&] {
            ++checks;
            return std::string();
        };
        std::vector<int> heard;
        settings.progress = [&](int percent) { heard.push_back(percent); };
        CopyDone done = CopyDone::InPlace;
        std::string reason = "stale";
        ASSERT_TRUE(CopyFileReplacing("C:\\BK\\A.ZIP", "D:\\COPIE\\A.ZIP", &reason, settings, &done)) << reason;
        EXPECT_EQ(reason, "");
        EXPECT_EQ(done, c.done);
        EXPECT_TRUE(Slurp(copy) == data);
        const struct stat after = StatOf(copy);
        EXPECT_GT(after.st_mtime, before.st_mtime);  // the time of a fresh copy either way
        EXPECT_EQ(after.st_ino == before.st_ino, c.done == CopyDone::Unchanged);
        EXPECT_EQ((after.st_mode & 0777) == 0600, c.done == CopyDone::Unchanged);
        EXPECT_EQ(checks, c.done == CopyDone::Unchanged ? 0 : 1);
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard.back(), 100);
        EXPECT_EQ(Entries(d.Host("D:\\COPIE")), std::vector<std::string>{"A.ZIP"});
    }
}

// A source that fails its check is not copied, and the earlier copy stays as
// it was: whether it would have been replaced beside or in place, or the
// destination was still free.
TEST(CopyFileReplacing, ASourceThatFailsItsCheckTouchesNothing) {
    TempDrives d("CD");
    d.WriteFile("C:\\BK\\A.ZIP", Noise(200000, 1));
    const std::string earlier = Noise(150000, 2);
    for (const bool roomForOne : {false, true}) {
        for (const bool hadCopy : {true, false}) {
            SCOPED_TRACE(std::string(roomForOne ? "room for one" : "room for two") + (hadCopy ? ", earlier copy" : ""));
            fs::remove_all(d.Host("D:\\COPIE"));
            if (hadCopy)
                d.WriteFile("D:\\COPIE\\A.ZIP", earlier);
            else
                d.MakeDir("D:\\COPIE");
            std::optional<FreeSpaceSeam> seam;
            if (roomForOne) seam.emplace(100000);
            CopySettings settings;
            settings.inPlaceWhenNoRoom = true;
            settings.beforeWriting = [] { return std::string("archivio C:\\BK\\A.ZIP, X.TXT: CRC errato"); };
            std::string reason;
            EXPECT_FALSE(CopyFileReplacing("C:\\BK\\A.ZIP", "D:\\COPIE\\A.ZIP", &reason, settings));
            EXPECT_EQ(reason, "archivio C:\\BK\\A.ZIP, X.TXT: CRC errato");
            EXPECT_EQ(Entries(d.Host("D:\\COPIE")),
                      hadCopy ? std::vector<std::string>{"A.ZIP"} : std::vector<std::string>{});
            if (hadCopy) {
                EXPECT_TRUE(d.ReadFile("D:\\COPIE\\A.ZIP") == earlier);
            }
        }
    }
}

// The way a copy takes, from the room on its medium.
TEST(CopyFileReplacing, ChooseCopyRouteTable) {
    constexpr std::uint64_t MB = 1000000;
    struct Case {
        const char* what;
        std::uint64_t newSize;
        std::optional<std::uint64_t> oldBytes;
        std::uint64_t freeBytes;
        bool inPlaceAllowed;
        CopyRoute route;
    };
    const Case cases[] = {
        {"room for both", 3500000, 3500000, 10 * MB, true, CopyRoute::Beside},
        {"the 6 MB stick with a 3.5 MB copy on it", 3500000, 3500000, 2500000, true, CopyRoute::InPlace},
        {"the same, in place not allowed", 3500000, 3500000, 2500000, false, CopyRoute::Beside},
        {"nothing to overwrite: the copy's own failure tells", 3500000, std::nullopt, 2500000, true, CopyRoute::Beside},
        {"a larger archive than the earlier copy, still fits in place", 4 * MB, 3500000, 600000, true,
         CopyRoute::InPlace},
        {"not even in place", 4 * MB, 3500000, 400000, true, CopyRoute::NoRoom},
        {"exactly the data free: no margin for the file system", 3500000, 3500000, 3500000, true, CopyRoute::InPlace},
        {"an empty file", 0, 0, 0, true, CopyRoute::InPlace},
        {"an empty file with a little room", 0, 0, 1 << 20, true, CopyRoute::Beside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ChooseCopyRoute(c.newSize, c.oldBytes, c.freeBytes, c.inPlaceAllowed), c.route);
    }
}

// With room for one copy only, the earlier copy is overwritten where it lies
// (the same file), to the new size whether larger or smaller; without leave
// to do so, or room even for that, the copy fails and the earlier one stays.
TEST(CopyFileReplacing, RoomForOneCopyOnlyOverwritesTheEarlierOne) {
    TempDrives d("CD");
    struct Case {
        const char* what;
        size_t earlier, fresh;
        std::uint64_t freeBytes;
        bool allowed;
        std::optional<CopyDone> done;  // none: the copy fails
    };
    const Case cases[] = {
        {"larger than the earlier copy", 300000, 400000, 200000, true, CopyDone::InPlace},
        {"smaller than the earlier copy", 400000, 300000, 100000, true, CopyDone::InPlace},
        {"in place not allowed: tried beside (the seam's room is not the disk's)", 300000, 400000, 100000, false,
         CopyDone::Written},
        {"no room even in place", 300000, 400000, 50000, true, std::nullopt},
    };
    unsigned seed = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string data = Noise(c.fresh, seed++), earlier = Noise(c.earlier, seed++);
        d.WriteFile("C:\\BK\\A.ZIP", data);
        const std::string copy = d.WriteFile("D:\\COPIE\\A.ZIP", earlier);
        const FreeSpaceSeam seam(c.freeBytes);
        const struct stat before = StatOf(copy);
        CopySettings settings;
        settings.inPlaceWhenNoRoom = c.allowed;
        CopyDone done = CopyDone::Unchanged;
        std::string reason;
        const bool ok = CopyFileReplacing("C:\\BK\\A.ZIP", "D:\\COPIE\\A.ZIP", &reason, settings, &done);
        EXPECT_EQ(ok, c.done.has_value()) << reason;
        if (c.done) {
            EXPECT_EQ(done, *c.done);
            EXPECT_TRUE(Slurp(copy) == data);
            EXPECT_EQ(StatOf(copy).st_ino == before.st_ino, *c.done == CopyDone::InPlace);
        } else {
            EXPECT_EQ(reason, "copia in D:\\COPIE\\A.ZIP: " + platform::ErrorCause(ENOSPC) +
                                  " (nemmeno al posto della copia precedente, che resta com'era)");
            EXPECT_TRUE(Slurp(copy) == earlier);
        }
        EXPECT_EQ(Entries(d.Host("D:\\COPIE")), std::vector<std::string>{"A.ZIP"});
    }
}

namespace {

// A tmpfs of `bytes` mounted on a directory of the test's own, unmounted when
// it goes; Mounted() is false where this process may not mount.
class SmallMedium {
public:
    SmallMedium(const std::string& dir, std::uint64_t bytes) : dir_(dir) {
        fs::create_directories(dir);
        const std::string options = "size=" + std::to_string(bytes);
        mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        if (!mounted_) why_ = platform::ErrorCause(errno);
    }
    ~SmallMedium() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }

private:
    std::string dir_, why_;
    bool mounted_ = false;
};

}  // namespace

// A real medium of 6 MB holding a 3.5 MB copy: the new 3.5 MB copy goes in
// place of the earlier one, whether the free space says so at once or the
// medium says it only by filling up; without leave, the copy fails full
// and the earlier copy stays.
TEST(CopyFileReplacing, ASixMegabyteMediumTakesANewCopyInPlace) {
    TempDrives d("C");
    const std::string stick = d.Base() + "/stick";
    const SmallMedium medium(stick, 6000000);
    if (!medium.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << medium.Why();
    d.Map('A', stick);
    const std::string earlier = Noise(3500000, 1), data = Noise(3500000, 2);
    d.WriteFile("C:\\BK\\A.ZIP", data);
    struct Case {
        const char* what;
        bool allowed;
        std::optional<std::uint64_t> claimedFree;  // what the free space is said to be, when not the medium's
    };
    const Case cases[] = {
        {"in place not allowed", false, std::nullopt},
        {"the free space tells", true, std::nullopt},
        {"the medium fills up first", true, std::uint64_t{1} << 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Spit(stick + "/COPIE/A.ZIP", earlier);
        std::optional<FreeSpaceSeam> seam;
        if (c.claimedFree) seam.emplace(*c.claimedFree);
        CopySettings settings;
        settings.inPlaceWhenNoRoom = c.allowed;
        CopyDone done = CopyDone::Unchanged;
        std::string reason;
        const bool ok = CopyFileReplacing("C:\\BK\\A.ZIP", "A:\\COPIE\\A.ZIP", &reason, settings, &done);
        EXPECT_EQ(ok, c.allowed) << reason;
        if (c.allowed) {
            EXPECT_EQ(done, CopyDone::InPlace);
            EXPECT_TRUE(Slurp(stick + "/COPIE/A.ZIP") == data);
        } else {
            EXPECT_EQ(reason, "copia in A:\\COPIE\\A.ZIP: " + platform::ErrorCause(ENOSPC));
            EXPECT_TRUE(Slurp(stick + "/COPIE/A.ZIP") == earlier);
        }
        EXPECT_EQ(Entries(stick + "/COPIE"), std::vector<std::string>{"A.ZIP"});
    }
}

// A copy whose progress leaves it by an exception (the run asked to stop)
// leaves no file that looks like a copy: while it compares, the destination
// stays as it was; while it overwrites the earlier copy in place, that copy
// is gone. The threads comparing are done by then.
TEST(CopyFileReplacing, LeftThroughItsProgressItLeavesNoHalfCopy) {
    struct Stop {};
    struct Case {
        const char* what;
        bool sameBytes;    // the destination holds the source's bytes: it is compared only, else not at all
        bool roomForOne;   // it is overwritten in place
        bool copyRemains;  // the earlier copy is still there, as it was
    };
    const Case cases[] = {
        {"stopped while comparing", true, false, true},
        {"stopped while writing in place", false, true, false},
    };
    TempDrives d("CD");
    const std::string data = Noise(6u << 20, 3);
    d.WriteFile("C:\\BK\\A.ZIP", data);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string earlier = c.sameBytes ? data : data + "x";
        d.WriteFile("D:\\COPIE\\A.ZIP", earlier);
        std::optional<FreeSpaceSeam> seam;
        if (c.roomForOne) seam.emplace(1000);
        CopySettings settings;
        settings.inPlaceWhenNoRoom = true;
        int calls = 0;
        // The first call comes before any byte; the second, from the work.
        settings.progress = [&](int) {
            if (++calls == 2) throw Stop{};
        };
        EXPECT_THROW(CopyFileReplacing("C:\\BK\\A.ZIP", "D:\\COPIE\\A.ZIP", nullptr, settings), Stop);
        if (c.copyRemains) {
            EXPECT_TRUE(d.ReadFile("D:\\COPIE\\A.ZIP") == earlier);
        } else {
            EXPECT_EQ(Entries(d.Host("D:\\COPIE")), std::vector<std::string>{});
        }
    }
}
