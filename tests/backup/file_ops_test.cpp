// The file and folder routines against real files on temporary drives.
#include "backup/file_ops.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "platform/clock.h"
#include "support/host_files.h"
#include "support/widgets/main_form.h"
#include "system/error_causes.h"
#include "system/errors.h"
#include "system/paths.h"

namespace fs = std::filesystem;

namespace {

// The standard fixes the output of mt19937, so the same seed gives the same bytes on every run.
// Each number is cut to its low eight bits. Noise makes a lost, repeated or misplaced block show
// in a comparison, which a run of equal bytes would hide.
std::string Bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

// The framework builds a new fixture for each TEST_F, so files, mapped drives and the form never
// carry over from one test to the next.
class FileOpsTest : public ::testing::Test {
protected:
    // Declared before the two references because members are initialised in declaration order and
    // both are bound to parts of it.
    FormOnDrives env;
    TBaseMainForm& form = *env.form;
    TempDrives& drives = env.drives;
};

TEST_F(FileOpsTest, CreaPercorsoTotaleTable) {
    drives.MakeDir("C:\\ESISTE\\ANCHE");
    struct Case {
        const char* path;
        std::vector<std::string> created;  // directories that must exist afterwards
        const char* current;
    };
    // A trailing backslash makes no difference to the result, a doubled one counts as one, levels
    // that already exist are simply entered, and a bare root creates nothing but still becomes the
    // current directory.
    const Case cases[] = {
        {"C:\\A\\B\\C\\", {"C:\\A", "C:\\A\\B", "C:\\A\\B\\C"}, "C:\\A\\B\\C"},
        {"C:\\DATI\\SUB", {"C:\\DATI", "C:\\DATI\\SUB"}, "C:\\DATI\\SUB"},
        {"C:\\ESISTE\\ANCHE\\", {"C:\\ESISTE\\ANCHE"}, "C:\\ESISTE\\ANCHE"},
        {"D:\\", {}, "D:\\"},
        {"D:\\DOPPIO\\\\X\\", {"D:\\DOPPIO\\X"}, "D:\\DOPPIO\\X"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Every row starts from the same place, so the check of the current directory below cannot
        // pass on what an earlier row left behind.
        platform::SetCurrentDir("C:\\");
        form.CreaPercorsoTotale(c.path);
        for (const auto& d : c.created) EXPECT_TRUE(platform::DirectoryExists(d)) << d;
        EXPECT_EQ(platform::GetCurrentDir(), c.current);
    }
    // Names keep the script's upper case on the disk.
    EXPECT_EQ(Entries(drives.Root('C') + "/A"), std::vector<std::string>{"B"});
}

TEST_F(FileOpsTest, CreaPercorsoTotaleRaisesWhenThePathCannotBeEntered) {
    drives.WriteFile("C:\\FILE", "not a directory");
    // Nothing in this test creates no-medium, so the link leads nowhere: drive A is mapped, yet
    // its root cannot be reached. That stands for a drive without a disk, as opposed to B, which
    // this test does not map at all.
    std::filesystem::create_directory_symlink(drives.Base() + "/no-medium", drives.Base() + "/a");
    drives.Map('A', drives.Base() + "/a");
    struct Case {
        const char* path;
        int code;
    };
    const Case cases[] = {
        {"C:\\FILE\\SUB\\", ENOTDIR},  // a level is a plain file
        {"A:\\BACKUP\\", ENODEV},      // no disk in the drive
        {"B:\\BACKUP", ENODEV},        // no such drive
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        platform::SetCurrentDir("C:\\");
        try {
            form.CreaPercorsoTotale(c.path);
            // Reached when the call returns normally. The try block is used instead of
            // EXPECT_THROW because the fields of the exception are examined afterwards.
            ADD_FAILURE() << "no error";
        } catch (const platform::EInOutError& e) {
            EXPECT_EQ(e.ErrorCode, c.code);
            // The path is reported in its completed form: a request for B:\BACKUP is expected back
            // as B:\BACKUP\, while the rows that already end in a backslash come back unchanged.
            EXPECT_EQ(e.Path, platform::WithTrailingBackslash(c.path));
            const std::string text = e.what();
            EXPECT_NE(text.find(e.Path), std::string::npos) << text;
            EXPECT_NE(text.find(platform::ErrorCause(c.code)), std::string::npos) << text;
        }
        // A failed call must not leave the caller part of the way down, even where the drive
        // itself exists, as with C:\FILE\SUB\.
        EXPECT_EQ(platform::GetCurrentDir(), "C:\\");
    }
}

TEST_F(FileOpsTest, CreaCartellaDataTable) {
    drives.MakeDir("D:\\ARCHIVIO");
    drives.MakeDir("D:\\ALTRO");
    drives.WriteFile("D:\\ALTRO\\20240305", "a plain file named like the folder");
    struct Case {
        QDate day;
        const char* dir;
        const char* returned;
        bool created;
    };
    // The order of the rows matters, since they share folders. The first takes 20240305, so the
    // second gets _1 and the third _2; another day starts again without a suffix. The third row
    // also shows that the separator is added without looking, which gives a doubled backslash in
    // the returned name. In the last row a plain file holds the name: no suffix is tried, and the
    // plain name is returned with a reason.
    const Case cases[] = {
        {{2024, 3, 5}, "D:\\ARCHIVIO", "D:\\ARCHIVIO\\20240305", true},
        {{2024, 3, 5}, "D:\\ARCHIVIO", "D:\\ARCHIVIO\\20240305_1", true},
        {{2024, 3, 5}, "D:\\ARCHIVIO\\", "D:\\ARCHIVIO\\\\20240305_2", true},
        {{2025, 2, 1}, "D:\\ARCHIVIO", "D:\\ARCHIVIO\\20250201", true},
        {{2024, 3, 5}, "D:\\ALTRO", "D:\\ALTRO\\20240305", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.returned);
        // The date stays fixed as long as this object lives, that is, for one row. The lambda
        // holds its own copy of the day.
        const auto today = platform::seams::Today.Replace([day = c.day] { return day; });
        platform::SetCurrentDir("C:\\");
        // Starts out filled so that a success which forgets to clear the reason is caught.
        std::string reason = "stale";
        EXPECT_EQ(CreaCartellaData(c.dir, &reason), c.returned);
        EXPECT_EQ(platform::DirectoryExists(c.returned), c.created);
        EXPECT_EQ(reason.empty(), c.created) << reason;
        // The function leaves its parent directory current, not the new folder, and does so on
        // failure too. D:\ARCHIVIO is 11 characters long, so the cut removes the trailing
        // backslash of the third row; D:\ALTRO has 8 and passes whole.
        EXPECT_EQ(platform::GetCurrentDir(), std::string(c.dir).substr(0, 11));
    }
    EXPECT_EQ(Entries(drives.Host("D:\\ARCHIVIO")),
              (std::vector<std::string>{"20240305", "20240305_1", "20240305_2", "20250201"}));
    EXPECT_TRUE(fs::is_regular_file(drives.Host("D:\\ALTRO\\20240305")));
}

// A directory that cannot be entered: no date folder anywhere, least of all in
// the directory that happens to be current, and the row says why.
TEST_F(FileOpsTest, CreaCartellaDataCreatesNothingWhenItsDirectoryCannotBeEntered) {
    drives.MakeDir("C:\\ULTIMA");
    drives.WriteFile("D:\\FILE", "a plain file");
    const auto today = platform::seams::Today.Replace([] { return QDate(2024, 3, 5); });
    // A missing directory, a plain file in its place and a drive that is not mapped.
    for (const char* dir : {"D:\\MANCA", "D:\\FILE", "Q:\\ARCHIVIO"}) {
        SCOPED_TRACE(dir);
        platform::SetCurrentDir("C:\\ULTIMA");
        std::string reason;
        // The name is returned even though nothing was created, so a caller has to look at the
        // reason, not at the returned string, to learn of the failure.
        EXPECT_EQ(CreaCartellaData(dir, &reason), std::string(dir) + "\\20240305");
        EXPECT_NE(reason.find(dir), std::string::npos) << reason;
        EXPECT_TRUE(fs::is_empty(drives.Host("C:\\ULTIMA")));
        EXPECT_FALSE(platform::DirectoryExists(std::string(dir) + "\\20240305"));
    }
}

TEST_F(FileOpsTest, CopiaFileTable) {
    struct Case {
        const char* what;
        size_t size;
        std::optional<size_t> oldDestination;  // an earlier file at the destination
    };
    const Case cases[] = {
        {"empty source", 0, std::nullopt},
        {"exactly one block", 4096, std::nullopt},
        {"several buffers and a tail", (3u << 20) + 17, std::nullopt},
        {"larger old destination is replaced, not appended to", 1000, 50000},
        {"smaller old destination is replaced", 50000, 10},
    };
    // A new seed for each row, so that bytes left from an earlier row could not pass for the new
    // copy.
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string data = Bytes(c.size, seed++);
        drives.WriteFile("C:\\DATI\\ORIG.BIN", data);
        if (c.oldDestination)
            drives.WriteFile("D:\\COPIE\\ORIG.BIN", Bytes(*c.oldDestination, 99));
        else
            drives.MakeDir("D:\\COPIE");
        std::string reason = "stale";
        EXPECT_TRUE(form.CopiaFile("C:\\DATI\\ORIG.BIN", "D:\\COPIE\\ORIG.BIN", &reason));
        EXPECT_EQ(reason, "");
        EXPECT_EQ(drives.ReadFile("D:\\COPIE\\ORIG.BIN"), data);
        EXPECT_EQ(Entries(drives.Host("D:\\COPIE")), std::vector<std::string>{"ORIG.BIN"});
        // The next row must find either no destination or just the earlier file it asks for.
        fs::remove_all(drives.Host("D:\\COPIE"));
    }
}

// The copy carries the mode of any newly created file, not the source's.
TEST_F(FileOpsTest, CopiaFileGivesANewFilesMode) {
    const std::string src = drives.WriteFile("C:\\S.BIN", "abc");
    ::chmod(src.c_str(), 0700);
    // A file made here and now shows what the current umask gives, so the test needs no fixed mode
    // and holds under any umask.
    const std::string fresh = drives.WriteFile("C:\\FRESH", "");
    ASSERT_TRUE(form.CopiaFile("C:\\S.BIN", "C:\\D.BIN"));
    struct stat a {
    }, b{};
    ::stat(drives.Host("C:\\D.BIN").c_str(), &a);
    ::stat(fresh.c_str(), &b);
    EXPECT_EQ(a.st_mode, b.st_mode);
}

// Failures leave the earlier destination as it was and no temporary file behind.
TEST_F(FileOpsTest, CopiaFileFailureKeepsTheOldDestination) {
    const std::string old = "the last good copy";
    drives.WriteFile("D:\\COPIE\\A.ZIP", old);
    drives.WriteFile("C:\\BACKUP\\A.ZIP", Bytes(1 << 20, 7));
    drives.MakeDir("C:\\BACKUP\\CARTELLA.ZIP");
    // Opening a pipe for reading normally waits for a writer. None ever comes here, so a copy that
    // opened it in the plain way would hang the test instead of failing.
    ASSERT_EQ(::mkfifo((drives.Host("C:\\BACKUP") + "/PIPE.ZIP").c_str(), 0644), 0);

    struct Case {
        const char* what;
        const char* source;
        const char* destination;
        bool sizeLimit;  // the destination's file system refuses to grow half-way
    };
    const Case cases[] = {
        {"missing source", "C:\\BACKUP\\MANCA.ZIP", "D:\\COPIE\\A.ZIP", false},
        {"source on a drive that is not there", "B:\\A.ZIP", "D:\\COPIE\\A.ZIP", false},
        {"source is a directory", "C:\\BACKUP\\CARTELLA.ZIP", "D:\\COPIE\\A.ZIP", false},
        {"source is a pipe nobody writes to", "C:\\BACKUP\\PIPE.ZIP", "D:\\COPIE\\A.ZIP", false},
        {"destination directory missing", "C:\\BACKUP\\A.ZIP", "D:\\MANCA\\A.ZIP", false},
        {"write fails half-way", "C:\\BACKUP\\A.ZIP", "D:\\COPIE\\A.ZIP", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string reason;
        bool ok;
        if (c.sizeLimit) {
            struct rlimit saved {};
            ::getrlimit(RLIMIT_FSIZE, &saved);
            // Growing a file past the limit raises SIGXFSZ, which by default ends the process.
            // With the signal ignored, the write fails with EFBIG instead, and the copy can report
            // it.
            auto* oldHandler = ::signal(SIGXFSZ, SIG_IGN);
            struct rlimit small = saved;
            // Just the soft limit is lowered, because an unprivileged process could not raise the
            // hard one again. At 256 KiB against a source of 1 MiB, the copy fails after a good
            // part has been written.
            small.rlim_cur = 256 * 1024;
            ::setrlimit(RLIMIT_FSIZE, &small);
            ok = form.CopiaFile(c.source, c.destination, &reason);
            ::setrlimit(RLIMIT_FSIZE, &saved);
            ::signal(SIGXFSZ, oldHandler);
        } else {
            ok = form.CopiaFile(c.source, c.destination, &reason);
        }
        EXPECT_FALSE(ok);
        EXPECT_FALSE(reason.empty());
        if (c.sizeLimit) {
            EXPECT_NE(reason.find(platform::ErrorCause(EFBIG)), std::string::npos) << reason;
        }
        // Checked in every row, including the one that aims at another directory.
        EXPECT_EQ(drives.ReadFile("D:\\COPIE\\A.ZIP"), old);
        EXPECT_EQ(Entries(drives.Host("D:\\COPIE")), std::vector<std::string>{"A.ZIP"});
    }
}

// A killed copy leaves its temporary file beside the destination; the next
// copy to that name removes it, unless a live process still holds it.
TEST_F(FileOpsTest, CopiaFileRemovesTheLeftoversOfItsNameThatNobodyHolds) {
    const std::string data = Bytes(100000, 4);
    drives.WriteFile("C:\\BACKUP\\A.ZIP", data);
    drives.MakeDir("D:\\COPIE");
    const std::string dir = drives.Host("D:\\COPIE") + "/";
    // Leftovers of this destination have a dot, its name, eight hexadecimal digits and .tmp. The
    // first of these six is expected to go: two are locked, one belongs to another destination,
    // and two do not have that shape.
    const std::string killed = ".A.ZIP.0badc0de.tmp", heldHere = ".A.ZIP.11111111.tmp",
                      heldByChild = ".A.ZIP.22222222.tmp", otherName = ".B.ZIP.33333333.tmp",
                      addsTemp = "A.ZIP.vmz-AbC123", notOurs = ".A.ZIP.tmp";
    for (const std::string& f : {killed, heldHere, heldByChild, otherName, addsTemp, notOurs})
        drives.WriteFile("D:\\COPIE\\" + f, "partial");

    // Held through another open file description of this process...
    const int here = ::open((dir + heldHere).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(here, 0);
    // A flock lock belongs to the open file description, so a second open of the same file
    // conflicts with it even within one process.
    ASSERT_EQ(::flock(here, LOCK_EX), 0);
    // ... and by another process.
    int ready[2];
    // The child writes one byte once it holds its lock. Without that signal the copy could run
    // before the lock was taken, and the file would rightly be removed.
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open((dir + heldByChild).c_str(), O_RDONLY);
        // _exit skips the exit handlers and the stream buffers inherited from the parent.
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
        (void)!::write(ready[1], "x", 1);
        // The lock lasts as long as the child keeps its descriptor open, so it sleeps until it is
        // killed.
        for (;;) ::pause();
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);

    ASSERT_TRUE(form.CopiaFile("C:\\BACKUP\\A.ZIP", "D:\\COPIE\\A.ZIP"));
    EXPECT_EQ(drives.ReadFile("D:\\COPIE\\A.ZIP"), data);
    std::vector<std::string> kept{
        ".A.ZIP.11111111.tmp", ".A.ZIP.22222222.tmp", ".A.ZIP.tmp", ".B.ZIP.33333333.tmp", "A.ZIP", "A.ZIP.vmz-AbC123"};
    EXPECT_EQ(Entries(dir), kept);

    // Once its holders are gone, a held file is a leftover like any other.
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(here);
    // The wait for the child comes first, since its lock is surely gone once it has been reaped.
    // The destination already holds these same bytes, and the leftovers must be cleared all the
    // same.
    ASSERT_TRUE(form.CopiaFile("C:\\BACKUP\\A.ZIP", "D:\\COPIE\\A.ZIP"));
    // The first two names in the list are the files that were held.
    kept.erase(kept.begin(), kept.begin() + 2);
    EXPECT_EQ(Entries(dir), kept);
}

TEST_F(FileOpsTest, CopiaFileOntoItselfCopiesNothing) {
    const std::string data = Bytes(10000, 3);
    drives.WriteFile("C:\\DATI\\X.ZIP", data);
    // A hard link has a path of its own but shares the inode, so comparing names, however well
    // normalised, would not find it out.
    fs::create_hard_link(drives.Host("C:\\DATI\\X.ZIP"), drives.Host("C:\\DATI") + "/LINK.ZIP");
    // The same file named in other words after mapping: case, doubled
    // backslash, "..", a second drive onto the same root, a hard link.
    drives.Map('E', drives.Root('C'));
    // SUB is not created here, so the path with ".." is recognised only if that part is resolved
    // in the text; the file system would report a missing directory.
    for (const char* dest : {"C:\\DATI\\X.ZIP", "c:\\dati\\x.zip", "C:\\DATI\\\\X.ZIP", "C:\\DATI\\SUB\\..\\X.ZIP",
                             "E:\\DATI\\X.ZIP", "C:\\DATI\\LINK.ZIP"}) {
        SCOPED_TRACE(dest);
        std::string reason;
        EXPECT_FALSE(form.CopiaFile("C:\\DATI\\X.ZIP", dest, &reason));
        // Tells this refusal from any other failure, such as a source that was not found.
        EXPECT_NE(reason.find("stesso file"), std::string::npos) << reason;
        EXPECT_EQ(drives.ReadFile("C:\\DATI\\X.ZIP"), data);
    }
    EXPECT_EQ(Entries(drives.Host("C:\\DATI")), (std::vector<std::string>{"LINK.ZIP", "X.ZIP"}));
}

// Both ways of moving the data give the same bytes, from the current offset on.
TEST(CopyFileContents, KernelCopyAndFallbackAgree) {
    TempDrives drives;
    const std::string data = Bytes((5u << 20) + 123, 11);
    const std::string src = drives.WriteFile("C:\\SRC", data);
    for (bool kernel : {true, false}) {
        SCOPED_TRACE(kernel);
        const int in = ::open(src.c_str(), O_RDONLY);
        ASSERT_GE(in, 0);
        // Starting at 100 shows that the copy goes on from the descriptor's offset instead of
        // rewinding to the beginning.
        ASSERT_EQ(::lseek(in, 100, SEEK_SET), 100);
        const std::string dst = drives.Host("C:\\DST");
        // Truncated each time, so the second round cannot pass on the bytes written by the first.
        const int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(out, 0);
        // Progress comes chunk by chunk, rising, and ends at the bytes copied.
        std::vector<std::uint64_t> heard;
        EXPECT_EQ(CopyFileContents(in, out, kernel, [&](std::uint64_t done) { heard.push_back(done); }), 0);
        ::close(in);
        ::close(out);
        // Compared inside EXPECT_TRUE so that a failure does not print megabytes of noise.
        EXPECT_TRUE(drives.ReadFile("C:\\DST") == data.substr(100));
        // Stops here if too few calls came, because back() on an empty vector is undefined and the
        // loop below needs a pair to compare.
        ASSERT_GE(heard.size(), 2u);
        EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));
        // The count is of bytes copied, not of the position in the source: 5243003 bytes less the
        // 100 skipped gives 5242903.
        EXPECT_EQ(heard.back(), data.size() - 100);
        for (size_t i = 1; i < heard.size(); ++i) EXPECT_LE(heard[i] - heard[i - 1], kCopyChunk);
    }
}

}  // namespace
