#pragma once
// Which files an item list names: the walk behind the add action. Pure file
// system work, no archive involved, so it is tested on its own.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace engine::zipadd {

struct ScanEntry {
    std::string host;    // host path to open
    std::string member;  // member name: relative to the item's directory, "/"-separated
    std::uint64_t size = 0;
    std::int64_t mtime = 0;  // seconds since the epoch
    unsigned mode = 0;       // permission bits
};

// A file or directory that was left out, with the reason in the operator's words.
struct LeftOut {
    std::string path;   // Windows form
    std::string cause;  // e.g. "accesso negato"
};

struct ScanResult {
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
ScanResult ScanItemList(const std::string& itemList, bool recurse, const ScanExclusions& excl, unsigned threads = 1);

}  // namespace engine::zipadd
