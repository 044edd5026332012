#pragma once
// Temporary files and directories of a killed process. While a process works
// in one it holds an advisory lock on it (flock, released by the kernel when
// the process dies, however it dies), so the next operation of the same kind
// can tell a leftover, which nobody holds, from the work of a live process.
#include <string>

namespace platform {

// Takes the lock on the open file or directory `fd` without waiting; false
// when another open file (of this process or another) holds it.
bool TryHold(int fd);

// Removes the regular file or the directory (with all it holds) at `path`
// unless a live process holds it. A symbolic link is never followed. True
// when it was removed.
bool RemoveUnlessHeld(const std::string& path);

// Removes each directory <parent>/<prefix>XXXXXX (six letters or digits, as
// mkdtemp makes them) that no live process holds.
void RemoveLeftoverDirs(const std::string& parent, const std::string& prefix);

// The system's directory for temporary files: $TMPDIR, or /tmp.
std::string TempRoot();

// A new directory <parent>/<prefix>XXXXXX, held for as long as this object
// lives, then removed with all it holds.
class HeldTempDir {
public:
    HeldTempDir() = default;
    ~HeldTempDir();
    HeldTempDir(const HeldTempDir&) = delete;
    HeldTempDir& operator=(const HeldTempDir&) = delete;

    // False with errno set when no directory could be made.
    bool Create(const std::string& parent, const std::string& prefix);
    // Removes the directory now (nothing when there is none).
    void Remove();
    const std::string& Path() const { return path_; }
    bool Empty() const { return path_.empty(); }

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace platform
