// Temporary files made by the kit: named after their template, of the mode any
// new file gets, held while open (so no clean-up takes them), or unnamed.
#include "system/temp_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include "support/temp_dir.h"

namespace fs = std::filesystem;

TEST(TempFile, HeldTempIsNamedByItsTemplateAndTakenOnlyOnceLetGo) {
    TempDir dir;
    const std::string base = dir.Path();
    const mode_t mask = ::umask(022);
    std::string a = base + "/PIPPO.ZIP.XXXXXX", b = a;
    const int fa = platform::CreateHeldTemp(a), fb = platform::CreateHeldTemp(b, 0600);
    ::umask(mask);
    ASSERT_GE(fa, 0);
    ASSERT_GE(fb, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.substr(0, a.size() - 6), base + "/PIPPO.ZIP.");
    // The six letters were filled in (a filled-in letter may itself be an X).
    EXPECT_NE(a.substr(a.size() - 6), "XXXXXX");
    struct stat st {};
    ASSERT_EQ(::fstat(fa, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(::fstat(fb, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(::fcntl(fa, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(::write(fa, "x", 1), 1);
    char back = 0;
    EXPECT_EQ(::pread(fa, &back, 1, 0), 1);  // readable too
    EXPECT_EQ(back, 'x');

    EXPECT_FALSE(platform::RemoveIfLeftover(a));  // its writer is at work
    ::close(fa);
    EXPECT_TRUE(platform::RemoveIfLeftover(a));
    ::close(fb);

    std::string bad = base + "/no-template";
    EXPECT_EQ(platform::CreateHeldTemp(bad), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST(TempFile, ScratchFileLeavesNoName) {
    TempDir dir;
    const std::string base = dir.Path();
    const int fd = platform::CreateScratchFile(base);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    char c = 0;
    EXPECT_EQ(::pwrite(fd, "y", 1, 4096), 1);
    EXPECT_EQ(::pread(fd, &c, 1, 4096), 1);
    EXPECT_EQ(c, 'y');
    EXPECT_TRUE(fs::is_empty(base));
    ::close(fd);
    EXPECT_EQ(platform::CreateScratchFile(base + "/missing"), -1);
}
