/*
 * Tells abandoned temporary directories from live ones by an flock and removes the abandoned ones.
 * HeldTempDir::Create makes a directory and locks it through an open descriptor, which it keeps
 * until Remove. RemoveLeftoverDirs finds directories by name and passes them to RemoveUnlessHeld,
 * which deletes what it can lock itself. Both sides go through TryHold, so a lock taken by one
 * makes the other step back.
 */
#include "platform/leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace platform {

namespace {

bool IsMkdtempSuffix(const std::string& s) {
    if (s.size() != 6) return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

}  // namespace

bool TryHold(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

bool RemoveUnlessHeld(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    const bool dir = S_ISDIR(st.st_mode);
    if (!dir && !S_ISREG(st.st_mode)) return false;
    // O_NOFOLLOW and O_NONBLOCK cover a change since lstat: a link put there makes the open fail,
    // and a FIFO does not make it wait.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (dir ? O_DIRECTORY : 0));
    if (fd < 0) return false;
    bool removed = false;
    // Held while it goes, so that nobody takes it up half removed.
    if (TryHold(fd)) {
        std::error_code ec;
        removed = dir ? std::filesystem::remove_all(path, ec) > 0 && !ec : ::unlink(path.c_str()) == 0;
    }
    ::close(fd);
    return removed;
}

void RemoveLeftoverDirs(const std::string& parent, const std::string& prefix) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(parent.c_str()), ::closedir);
    if (!dir) return;
    // Paths are gathered first and removed after the directory is closed, so the removals do not
    // disturb the readdir walk.
    std::vector<std::string> found;
    while (dirent* e = ::readdir(dir.get())) {
        const std::string name = e->d_name;
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0 &&
            IsMkdtempSuffix(name.substr(prefix.size())))
            found.push_back(parent + "/" + name);
    }
    dir.reset();
    for (const std::string& path : found) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) RemoveUnlessHeld(path);
    }
}

std::string TempRoot() {
    const char* base = std::getenv("TMPDIR");
    return base && *base ? base : "/tmp";
}

HeldTempDir::~HeldTempDir() { Remove(); }

void HeldTempDir::Remove() {
    // The tree goes before the descriptor is closed, so the lock covers the whole removal.
    // Clearing path_ and fd_ makes a second call, such as the destructor's, do nothing.
    if (!path_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
        path_.clear();
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool HeldTempDir::Create(const std::string& parent, const std::string& prefix) {
    Remove();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string pattern = parent + "/" + prefix + "XXXXXX";
        // mkdtemp writes the final name into pattern; when it fails, its errno is what the caller
        // gets.
        if (!::mkdtemp(pattern.data())) return false;
        const int fd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;  // taken for a leftover before it was held
        // Between mkdtemp and the lock another process may have found the new
        // directory unheld and removed it: only one still in place is ours.
        struct stat held {}, now {};
        if (TryHold(fd) && ::fstat(fd, &held) == 0 && ::lstat(pattern.c_str(), &now) == 0 &&
            held.st_dev == now.st_dev && held.st_ino == now.st_ino) {
            path_ = pattern;
            fd_ = fd;
            return true;
        }
        ::close(fd);
    }
    // A hundred directories in a row were lost before they could be held; errno is set here
    // because the last failed step may have left none.
    errno = EEXIST;
    return false;
}

}  // namespace platform
