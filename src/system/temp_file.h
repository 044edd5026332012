#pragma once
// Temporary files that a killed program leaves behind, and how the next run
// tells them from files still being written: a writer holds an exclusive
// advisory lock (flock) on its temporary file until the file is renamed or
// removed; the lock goes with the process, so a file nobody holds is a leftover.
#include <sys/types.h>

#include <string>

#include "system/fd.h"
#include "system/test_seam.h"

namespace platform {

// Takes the lock that marks `fd`'s file as being written. Without lock support
// on the file system nothing can be taken for a leftover there either.
void HoldWhileWritten(int fd);

// Removes the regular file at `path` when no live process holds its lock.
// True when it was removed.
bool RemoveIfLeftover(const std::string& path);

// Creates a new hidden file beside a host path, `.NAME.xxxxxxxx.tmp`, with
// O_EXCL and mode 0666 under the umask (the mode of any new file), so that a
// rename puts it in place on the same file system. It is returned held
// (HoldWhileWritten) for as long as the descriptor, or a dup of it, is open.
// Returns its descriptor and name, or -1 with errno set.
int CreateTempBeside(const std::string& hostTarget, std::string& tempPath);

// Brings the names in the directory `hostDir` to its disk (fsync of the
// directory). A file renamed into place, or a file or folder created, is only
// as safe as its name: after a power cut or a medium pulled out, a name not
// yet synced can be lost with the file behind it. 0, or the system error.
int SyncDirectory(const std::string& hostDir);
// The same for the directory that holds the host path `hostPath`.
int SyncDirectoryOf(const std::string& hostPath);

// Creates a new file at `pathTemplate`, whose last six characters "XXXXXX"
// are replaced in place by letters and digits, as CreateTempBeside does: with
// O_EXCL, close-on-exec, readable and writable, `mode` under the umask, and
// held for as long as its descriptor is open. -1 with errno set on failure.
int CreateHeldTemp(std::string& pathTemplate, mode_t mode = 0666);

// A file in `dir` for scratch data, with no name, gone when its descriptor is
// closed (O_TMPFILE, or on a file system without it a named file removed at
// once). Close-on-exec, private. -1 with errno set on failure.
int CreateScratchFile(const std::string& dir);

// Removes what CreateTempBeside made for `hostTarget` and nobody holds: the
// temporary files of a copy or save to that very name that was killed.
void RemoveTempLeftovers(const std::string& hostTarget);

// Directories work the same way: the process working in one holds it.

// Removes the directory at `path`, with all it holds, when no live process
// holds its lock. A symbolic link is never followed. True when it was removed.
bool RemoveDirIfLeftover(const std::string& path);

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

private:
    std::string path_;
    Fd fd_;
};

// A file written in a directory held open (`dirFd`), which takes its name
// there only once complete, and never in place of an entry already there: an
// unnamed file (O_TMPFILE) where the file system offers one and `unnamed` is
// asked for (nothing is left behind if the process dies), otherwise a hidden
// name `.vmz-PID-N.tmp`. Made close-on-exec, mode 0666 under the umask.
struct DirectoryTemp {
    int fd = -1;
    std::string name;  // empty for an unnamed file
};
// 0, or the errno of the failure.
int CreateTempIn(int dirFd, DirectoryTemp& t, bool unnamed);
// Gives the file `name` in its directory and closes it: 0, or the errno of
// the failure (EEXIST when the name is taken).
int NameTempIn(int dirFd, DirectoryTemp& t, const std::string& name);
// Closes and removes the file.
void DiscardTempIn(int dirFd, DirectoryTemp& t);

// The temporary files' test seams (system/test_seam.h).
namespace seams {
// Whether CreateTempIn may make unnamed files (true), or named ones only, in
// place of taking them wherever the file system offers them.
inline constinit TestSeam<bool()> UnnamedTempFiles;
}  // namespace seams

}  // namespace platform
