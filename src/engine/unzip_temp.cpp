/*
 * Makes the temporary that a file's data goes into, then gives it its final name or drops it.
 * CreateTemp leaves t.name empty for a file without a name, and Commit and Discard choose their
 * path by that. Commit returns 0 or an errno value, and fails with EEXIST rather than replace a
 * file that already has the name.
 */
#include "engine/unzip_parts.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>

namespace engine {

namespace extraction {

namespace {

bool& UnnamedTempFiles() {
    static bool use = true;
    return use;
}

std::string TempName() {
    static std::atomic<unsigned> counter{0};
    char buf[64];
    std::snprintf(buf, sizeof buf, ".vmz-%ld-%u.tmp", static_cast<long>(::getpid()), counter++);
    return buf;
}

}  // namespace

int CreateTemp(int dirFd, TempFile& t, bool unnamed) {
    // Any failure here, not just a missing O_TMPFILE, falls through to a named file.
    if (unnamed && UnnamedTempFiles()) {
        t.fd = ::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (t.fd >= 0) return 0;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        t.name = TempName();
        t.fd = ::openat(dirFd, t.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (t.fd >= 0) return 0;
        // Only a name collision is worth another number; other errors would repeat.
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

int Commit(int dirFd, TempFile& t, const std::string& name) {
    if (t.name.empty()) {
        // Linking by descriptor needs a privilege; the /proc link does not.
        // Once refused, it is not tried again.
        static std::atomic<bool> byDescriptor{true};
        int rc = -1;
        bool viaProc = true;
        if (byDescriptor.load(std::memory_order_relaxed)) {
            rc = ::linkat(t.fd, "", dirFd, name.c_str(), AT_EMPTY_PATH);
            if (rc == 0 || errno == EEXIST)
                viaProc = false;
            else if (errno == ENOENT || errno == EPERM)
                byDescriptor.store(false, std::memory_order_relaxed);
        }
        if (viaProc) {
            char proc[64];
            std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", t.fd);
            rc = ::linkat(AT_FDCWD, proc, dirFd, name.c_str(), AT_SYMLINK_FOLLOW);
        }
        // Taken before close, which may overwrite errno.
        const int err = rc == 0 ? 0 : errno;
        ::close(t.fd);
        t.fd = -1;
        return err;
    }
    // A named file may have been closed already, while it waited.
    if (t.fd >= 0 && ::close(t.fd) != 0) {
        // Cleared even on failure, so that a later Discard does not close the number twice; it
        // still unlinks the name.
        t.fd = -1;
        return errno;
    }
    t.fd = -1;
    if (::renameat2(dirFd, t.name.c_str(), dirFd, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // These mean that RENAME_NOREPLACE is not supported here; a hard link also refuses an existing
    // name.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::linkat(dirFd, t.name.c_str(), dirFd, name.c_str(), 0) != 0) return errno;
    ::unlinkat(dirFd, t.name.c_str(), 0);
    return 0;
}

void Discard(int dirFd, TempFile& t) {
    if (t.fd >= 0) ::close(t.fd);
    t.fd = -1;
    if (!t.name.empty()) ::unlinkat(dirFd, t.name.c_str(), 0);
}

}  // namespace extraction

void UseUnnamedTempFilesForTests(bool use) { extraction::UnnamedTempFiles() = use; }

}  // namespace engine
