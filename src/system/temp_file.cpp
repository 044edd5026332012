#include "system/temp_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

namespace platform {

namespace {

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

struct Beside {
    std::string dir;  // with its trailing "/"
    std::string name;
};

Beside Split(const std::string& hostTarget) {
    const size_t slash = hostTarget.rfind('/');
    if (slash == std::string::npos) return {"./", hostTarget};
    return {hostTarget.substr(0, slash + 1), hostTarget.substr(slash + 1)};
}

constexpr int kSuffixDigits = 8;

bool IsTempOf(const std::string& entry, const std::string& name) {
    const std::string prefix = "." + name + ".", suffix = ".tmp";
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

namespace {

// Opens `path` without following a link and takes its lock without waiting;
// the descriptor, or -1 when it is held (or is not of the kind wanted). The
// name must still be the file locked: its writer may have renamed it into
// place (and let go) between the open and the lock.
Fd TakeLeftover(const std::string& path, bool directory) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (directory ? O_DIRECTORY : 0)));
    if (!fd.ok()) return fd;
    struct stat held {
    }, named{};
    if (::fstat(fd.get(), &held) == 0 && (directory ? S_ISDIR(held.st_mode) : S_ISREG(held.st_mode)) &&
        ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &named) == 0 && SameFile(held, named))
        return fd;
    return Fd();
}

}  // namespace

bool RemoveIfLeftover(const std::string& path) {
    const Fd held = TakeLeftover(path, false);
    return held.ok() && ::unlink(path.c_str()) == 0;
}

bool RemoveDirIfLeftover(const std::string& path) {
    const Fd held = TakeLeftover(path, true);
    if (!held.ok()) return false;
    // Held while it goes, so that nobody takes it up half removed.
    std::error_code ec;
    return std::filesystem::remove_all(path, ec) > 0 && !ec;
}

void RemoveLeftoverDirs(const std::string& parent, const std::string& prefix) {
    std::vector<std::string> found;
    {
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(parent.c_str()), ::closedir);
        if (!dir) return;
        while (const dirent* e = ::readdir(dir.get())) {
            const std::string name = e->d_name;
            if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
            if (std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
                    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                }))
                found.push_back(parent + "/" + name);
        }
    }
    for (const std::string& path : found) RemoveDirIfLeftover(path);
}

std::string TempRoot() {
    const char* base = std::getenv("TMPDIR");
    return base && *base ? base : "/tmp";
}

HeldTempDir::~HeldTempDir() { Remove(); }

void HeldTempDir::Remove() {
    if (!path_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
        path_.clear();
    }
    fd_.Reset();
}

bool HeldTempDir::Create(const std::string& parent, const std::string& prefix) {
    Remove();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string pattern = parent + "/" + prefix + "XXXXXX";
        if (!::mkdtemp(pattern.data())) return false;
        Fd fd(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.ok()) continue;  // taken for a leftover before it was held
        HoldWhileWritten(fd.get());
        // As for a file: another run's clean-up may have taken the new
        // directory in the moment before it was held.
        struct stat held {
        }, named{};
        if (::fstat(fd.get(), &held) == 0 && ::lstat(pattern.c_str(), &named) == 0 && SameFile(held, named)) {
            path_ = pattern;
            fd_ = std::move(fd);
            return true;
        }
    }
    errno = EEXIST;
    return false;
}

namespace {

// Creates the file `name(seed)` names, held; tries other names while one is
// taken. The descriptor, or -1 with errno set.
template <class Name>
int CreateHeld(int flags, mode_t mode, std::string& path, Name name) {
    std::random_device seed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = name(seed);
        Fd fd(::open(path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!fd.ok()) {
            if (errno == EEXIST) continue;
            return -1;
        }
        HoldWhileWritten(fd.get());
        // Another run's clean-up may have taken the file in the moment before
        // it was held: then it is gone from its name, and another is made.
        struct stat held {
        }, named{};
        if (::fstat(fd.get(), &held) == 0 && ::lstat(path.c_str(), &named) == 0 && SameFile(held, named))
            return fd.Release();
    }
    errno = EEXIST;
    return -1;
}

// `pattern` with its trailing "XXXXXX" made six letters and digits.
std::string FillTemplate(std::string pattern, std::random_device& seed) {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (std::size_t i = pattern.size() - 6; i < pattern.size(); ++i) pattern[i] = kChars[seed() % (sizeof kChars - 1)];
    return pattern;
}

}  // namespace

int CreateTempBeside(const std::string& hostTarget, std::string& tempPath) {
    const Beside at = Split(hostTarget);
    return CreateHeld(O_WRONLY, 0666, tempPath, [&](std::random_device& seed) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(seed()));
        return at.dir + "." + at.name + suffix + ".tmp";
    });
}

int SyncDirectory(const std::string& hostDir) {
    const Fd dir(::open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) return errno;
    return ::fsync(dir.get()) == 0 ? 0 : errno;
}

int SyncDirectoryOf(const std::string& hostPath) { return SyncDirectory(Split(hostPath).dir); }

int CreateHeldTemp(std::string& pathTemplate, mode_t mode) {
    if (pathTemplate.size() < 6 || pathTemplate.compare(pathTemplate.size() - 6, 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return -1;
    }
    const std::string pattern = pathTemplate;
    return CreateHeld(O_RDWR, mode, pathTemplate,
                      [&](std::random_device& seed) { return FillTemplate(pattern, seed); });
}

int CreateScratchFile(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // File systems without unnamed files: a named one, removed at once.
    std::string path = dir + "/.vmz-scratch-XXXXXX";
    const int named = CreateHeldTemp(path, 0600);
    if (named >= 0) ::unlink(path.c_str());
    return named;
}

void RemoveTempLeftovers(const std::string& hostTarget) {
    const Beside at = Split(hostTarget);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(at.dir.c_str()), ::closedir);
    if (!dir) return;
    while (const dirent* e = ::readdir(dir.get()))
        if (IsTempOf(e->d_name, at.name)) RemoveIfLeftover(at.dir + e->d_name);
}

// Files written in a directory held open, to take a name there only once complete.

namespace {

std::string DirectoryTempName() {
    static std::atomic<unsigned> counter{0};
    char buf[64];
    std::snprintf(buf, sizeof buf, ".vmz-%ld-%u.tmp", static_cast<long>(::getpid()), counter++);
    return buf;
}

}  // namespace

int CreateTempIn(int dirFd, DirectoryTemp& t, bool unnamed) {
    if (unnamed && (!seams::UnnamedTempFiles || seams::UnnamedTempFiles())) {
        t.fd = ::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (t.fd >= 0) return 0;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        t.name = DirectoryTempName();
        t.fd = ::openat(dirFd, t.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (t.fd >= 0) return 0;
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

int NameTempIn(int dirFd, DirectoryTemp& t, const std::string& name) {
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
        const int err = rc == 0 ? 0 : errno;
        ::close(t.fd);
        t.fd = -1;
        return err;
    }
    // A named file may have been closed already, while it waited.
    if (t.fd >= 0 && ::close(t.fd) != 0) {
        t.fd = -1;
        return errno;
    }
    t.fd = -1;
    if (::renameat2(dirFd, t.name.c_str(), dirFd, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::linkat(dirFd, t.name.c_str(), dirFd, name.c_str(), 0) != 0) return errno;
    ::unlinkat(dirFd, t.name.c_str(), 0);
    return 0;
}

void DiscardTempIn(int dirFd, DirectoryTemp& t) {
    if (t.fd >= 0) ::close(t.fd);
    t.fd = -1;
    if (!t.name.empty()) ::unlinkat(dirFd, t.name.c_str(), 0);
}

}  // namespace platform
