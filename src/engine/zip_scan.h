#pragma once
// Which files an item list names: the walk behind the add action. Pure file
// system work, no archive involved, so it is tested on its own.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace engine::zipadd {

// Where the walk keeps the paths it found: blocks that never move, so that
// the entries can point into them, a 100,000-file walk costing one copy of
// each path and no allocation per file.
class NameArena {
public:
    // A copy of `s`, followed by a NUL.
    const char* Add(std::string_view s);
    // The same, but the copy made for the call before is given again when it holds the same.
    const char* AddOnce(std::string_view s);

private:
    std::string_view last_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* free_ = nullptr;  // the rest of the current block
    std::size_t left_ = 0;
};

struct ScanEntry {
    // The host path to open is the directory's (`dir`, ending with "/") and
    // the member name's: both NUL-terminated in the walk's NameArena, the
    // directory kept once for all the files of a walk.
    const char* dir = "";
    const char* member = "";
    std::uint64_t size = 0;
    std::int64_t mtime = 0;  // seconds since the epoch
    std::uint32_t memberLength = 0;
    std::uint16_t dirLength = 0;
    std::uint16_t mode = 0;  // permission bits

    // The member name: relative to the item's directory, "/"-separated.
    std::string_view Member() const { return {member, memberLength}; }
    std::string Host() const;
    // The host path into `out`, for a call that wants it NUL-terminated.
    void HostInto(std::string& out) const;
};

// An entry for the file at `host` whose member name is the host path's tail
// from `memberAt`, its path kept in `names` (the part before the member name
// once, as long as entries of the same directory follow one another).
ScanEntry MakeScanEntry(NameArena& names, std::string_view host, std::size_t memberAt, std::uint64_t size,
                        std::int64_t mtime, unsigned mode);

// A file or directory that was left out, with the reason in the operator's words.
struct LeftOut {
    std::string path;   // Windows form
    std::string cause;  // e.g. "accesso negato"
};

struct ScanResult {
    NameArena names;               // the files' paths
    std::vector<ScanEntry> files;  // in walk order: sorted names, depth first
    std::vector<LeftOut> leftOut;
};

// Files never taken: the archive being written, by identity, and anything in
// its directory named `tempPrefix` and six characters (its temporary files).
struct ScanExclusions {
    bool haveArchive = false;
    dev_t archiveDev = 0;
    ino_t archiveIno = 0;
    std::string archiveDirHost;  // host directory of the archive
    std::string tempPrefix;      // e.g. "PIPPO.ZIP.vmz-", followed by six characters
    // An archive written over several media is built elsewhere: its files on
    // the medium (NAME.ZIP, NAME.Znn and their temporaries) are never taken.
    std::string setDirHost;
    std::string setArchiveName;  // e.g. "PIPPO.ZIP"
};

// Walks the item list: a Windows-form directory pattern (C:\DATI\*.*) or one
// file path, wildcards allowed in its last component. With `recurse` the files
// of every subdirectory whose names match the pattern's name part are taken too.
// Links to files are taken (their target's content), links to directories are
// not followed, sockets, FIFOs and devices are passed over. What cannot be read
// is listed in leftOut. Directories are read, and their files' metadata, on up
// to `threads` threads; the result is in walk order whatever their number.
// `tick`, when given, is called on the calling thread every `tickEvery` while
// the walk goes on (a walk of a million files takes long enough for a window
// to stop repainting).
ScanResult ScanItemList(const std::string& itemList, bool recurse, const ScanExclusions& excl, unsigned threads = 1,
                        const std::function<void()>& tick = {},
                        std::chrono::milliseconds tickEvery = std::chrono::milliseconds(50));

}  // namespace engine::zipadd
