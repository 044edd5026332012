/*
 * Makes hidden temporary files beside a target and clears away those left by writers that are
 * gone. The two sides agree through a lock: CreateTempBeside returns a descriptor that it has put
 * under an exclusive flock, and the clean-up deletes a file only if it can take that lock itself
 * without waiting. Closing the descriptor drops the lock, so the caller keeps it open until the
 * file has been renamed; closed earlier, a file still under its temporary name may be deleted by
 * another run.
 */
#include "platform/temp_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>

namespace platform {

namespace {

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

struct Beside {
    std::string dir;   // with its trailing "/"
    std::string name;
};

// "/a/b.zip" gives "/a/" and "b.zip"; a bare "b.zip" gives "./", a directory that opendir can
// read.
Beside Split(const std::string& hostTarget) {
    const size_t slash = hostTarget.rfind('/');
    if (slash == std::string::npos) return {"./", hostTarget};
    return {hostTarget.substr(0, slash + 1), hostTarget.substr(slash + 1)};
}

constexpr int kSuffixDigits = 8;

bool IsTempOf(const std::string& entry, const std::string& name) {
    const std::string prefix = "." + name + ".", suffix = ".tmp";
    // For "b.zip" that is 7 + 8 + 4 = 19 characters; the exact length also keeps the digit loop
    // inside the entry.
    if (entry.size() != prefix.size() + kSuffixDigits + suffix.size()) return false;
    if (entry.compare(0, prefix.size(), prefix) != 0 ||
        entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    for (int i = 0; i < kSuffixDigits; ++i) {
        const char c = entry[prefix.size() + i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

void HoldWhileWritten(int fd) { ::flock(fd, LOCK_EX); }

bool RemoveIfLeftover(const std::string& path) {
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps a FIFO of that name from stalling
    // the open before S_ISREG can reject it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat held {}, named {};
    // The name must still be the file locked: its writer may have renamed it
    // into place (and let go) between the open and the lock.
    const bool removed = ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                         ::lstat(path.c_str(), &named) == 0 && SameFile(held, named) && ::unlink(path.c_str()) == 0;
    ::close(fd);
    return removed;
}

int CreateTempBeside(const std::string& hostTarget, std::string& tempPath) {
    const Beside at = Split(hostTarget);
    std::random_device seed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(seed()));
        tempPath = at.dir + "." + at.name + suffix + ".tmp";
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            // Only a taken name is worth another try; any other failure returns with the errno
            // that open set.
            if (errno == EEXIST) continue;
            return -1;
        }
        HoldWhileWritten(fd);
        // Another run's clean-up may have taken the file in the moment before
        // it was held: then it is gone from its name, and another is made.
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && ::lstat(tempPath.c_str(), &named) == 0 && SameFile(held, named)) return fd;
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

void RemoveTempLeftovers(const std::string& hostTarget) {
    const Beside at = Split(hostTarget);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(at.dir.c_str()), ::closedir);
    if (!dir) return;
    while (const dirent* e = ::readdir(dir.get()))
        if (IsTempOf(e->d_name, at.name)) RemoveIfLeftover(at.dir + e->d_name);
}

}  // namespace platform
