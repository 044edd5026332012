#pragma once
// Writes archive members below a destination directory without ever leaving
// it, following a link or replacing anything: every directory is entered with
// openat(O_NOFOLLOW) from the one before, every file is written under a
// temporary name and moved into place only where no entry of that name exists.
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/zip_central.h"
#include "engine/zip_library.h"
#include "engine/zip_names.h"
#include "system/fd.h"

typedef struct zip zip_t;

namespace engine {

// What a directory holds: its names, and by name folded to upper case the
// first entry in byte order of each folding. Kept from one extraction to the
// next (a restore runs in batches) for as long as the directory's modification
// time is the one recorded at the end of the last extraction that added to it;
// a batch then need not list a directory of 100,000 files again.
struct FoldListing {
    std::mutex mu;  // guards the rest while threads add to the directory
    std::unordered_set<std::string> names;
    std::unordered_map<std::string, std::string> byFold;
    std::int64_t mtimeNs = -1;
    std::uint64_t used = 0;  // FoldListings::clock when last entered (under the tree's lock)
};
// Listings are only an aid (one dropped is read again when needed): those
// entered least lately go when all hold more names than a few directories
// have, so that what an extraction of a million members keeps of them stays
// the same as for a thousand. A directory in use keeps its own.
struct FoldListings {
    std::map<std::pair<dev_t, ino_t>, std::shared_ptr<FoldListing>> byDir;
    std::uint64_t clock = 0;
    void Trim();
};

// The destination tree of one extraction, shared by the threads that write
// into it. Directories are looked up as the rest of the program looks up
// paths: an exact match first, else the first entry in byte order that matches
// without regard to the case of a-z. Files are not: a name that differs from
// an existing one only in case is another file on this platform, and is
// written beside it.
class DestinationTree {
public:
    // Opens the destination (following links: it is the operator's own path).
    // False, with the reason, when it is not an enterable directory.
    bool Open(const std::string& hostDir, std::string& why);
    // `listings` outlives the tree and carries directory listings to the next one.
    explicit DestinationTree(FoldListings& listings);
    // Records the modification time of each directory this extraction added to.
    ~DestinationTree();
    DestinationTree(const DestinationTree&) = delete;
    DestinationTree& operator=(const DestinationTree&) = delete;

    // The directory that holds `path.parts.back()` (missing directories above it
    // are created), or null with the reason. It stays open while it is held.
    // `nameTaken`, when given, tells whether an entry of exactly that last name
    // is known there (from its listing: the placing of a file is what refuses a
    // name taken meanwhile).
    struct Dir;
    std::shared_ptr<Dir> ParentOf(const MemberPath& path, std::string& why, bool* nameTaken = nullptr);
    // Creates the directory named by the whole path (for directory entries).
    bool MakeDirectory(const MemberPath& path, std::string& why);

    // Records an entry this extraction created.
    void Created(Dir& dir, const std::string& name);
    static int Fd(const Dir& dir);

private:
    // The actual name an entry `name` of `dir` has (exact, else case-folded), or empty.
    std::string ExistingName(Dir& dir, const std::string& name);
    // Enters (creating it when missing) `name` of `parent`; `key` is the parent's
    // relative path as the archive spells it on entry, and the child's on return.
    std::shared_ptr<Dir> Enter(const std::shared_ptr<Dir>& parent, std::string& key, const std::string& name,
                               std::string& why);
    std::shared_ptr<Dir> Walk(const MemberPath& path, std::size_t depth, std::string& why);
    // The directory `depth` parts down `path` when it is entered already, or null.
    std::shared_ptr<Dir> Entered(const MemberPath& path, std::size_t depth) const;
    void Trim();
    void EnsureListed(Dir& d);
    void Settle(Dir& d);

    // Guards everything below and which listing a directory has (a listing's
    // names are guarded by its own lock).
    std::shared_mutex mu_;
    FoldListings& listings_;
    std::shared_ptr<Dir> root_;
    std::unordered_map<std::string, std::shared_ptr<Dir>> dirs_;  // by relative path as the archive spells it
};

// Bytes of member data held in memory at once by the threads of one
// extraction; a member that needs more than what is left waits for it.
class MemoryBudget {
public:
    explicit MemoryBudget(std::size_t bytes) : left_(bytes), whole_(bytes) {}
    void Take(std::size_t n);
    void Give(std::size_t n);

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::size_t left_, whole_;
};

// Reading member data: the archive's own bytes for stored and deflated data,
// the engine for the other methods it knows (opened on first need). One reader
// per thread: the engine handle is its own.
struct ArchiveReader {
    const ArchiveFile* file = nullptr;
    const CentralDirectory* cd = nullptr;
    const std::vector<std::pair<std::uint64_t, std::uint32_t>>* byOffset = nullptr;  // sorted (localOffset, index)
    ZipHandle* engine = nullptr;     // lazily opened libzip handle over `file`
    MemoryBudget* budget = nullptr;  // when several threads read at once
    // Where each record starts in cd->records, when the members are made from
    // their records as they are needed (cd->members then empty): a member
    // object for each of a million members would cost a kilobyte apiece.
    const std::vector<std::uint64_t>* starts = nullptr;

    std::size_t Count() const { return starts ? starts->size() : cd->members.size(); }
    // Member `index`: the directory's own, or made of its record into `room`.
    const ZipMember& Member(std::uint32_t index, ZipMember& room) const;
    // Its uncompressed size alone (cheaper than the whole member).
    std::uint64_t Size(std::uint32_t index) const;
};

// Progress of the member being written: bytes done so far. False asks to stop.
using ByteProgress = std::function<bool(std::uint64_t done)>;

// A member whose data is written to a file without a name yet, in the
// directory that is to hold it.
struct PreparedMember {
    std::string failure;                        // why it went no further (Italian); empty otherwise
    std::shared_ptr<DestinationTree::Dir> dir;  // set while the file waits for its name
    std::string name;
    int fd = -1;                  // an unnamed file's, while it waits (a named one waits closed)
    std::string tempName;         // empty for an unnamed file
    std::uint64_t dataStart = 0;  // from the local header, once read
    bool Waiting() const { return dir != nullptr; }
};

// Reads, checks and writes member `index` (any thread, one reader each): a
// directory entry is made at once; a file is left waiting for PlaceMember.
// Without `mayHoldDescriptor` the waiting file is a named temporary one,
// closed (a caller bounds the descriptors held by files that wait long).
PreparedMember PrepareMember(ArchiveReader& reader, std::uint32_t index, DestinationTree& tree,
                             const ByteProgress& progress, bool mayHoldDescriptor = true);
// Gives the waiting file its name, only where no entry of that name exists.
// Empty on success, otherwise the reason (Italian).
std::string PlaceMember(PreparedMember& p, DestinationTree& tree);
// The same, where threads name files in one directory at once: the kernel
// adds names to a directory one at a time, and threads that each name their
// own files there mostly spin on its lock (most of a restore's batch of a
// hundred names is one directory). At most `namers` threads name files in one
// directory at once; the name is given on this thread, or on one of those,
// and `placed` is then called there with the result, before that thread's own
// call returns.
void PlaceMemberInTurn(PreparedMember& p, DestinationTree& tree, int namers,
                       std::function<void(std::string failure)> placed);
// Throws the waiting file away.
void DropMember(PreparedMember& p);

// Why member `index` may not be read because the member whose header comes
// before its own (by offset) runs into it, or empty. That member's data
// start, when already known, spares reading its header.
std::string PreviousOverlapRefusal(const ArchiveReader& reader, const ZipMember& m,
                                   const std::function<std::uint64_t(std::uint32_t)>& knownDataStart);

// Whether CheckMemberData can judge the member: not encrypted, stored,
// deflated or bzip2.
bool CanCheckMemberData(const ZipMember& m);

// Reads member `index`'s data as an extraction would, writing it nowhere, and
// checks its length and CRC. Empty when sound, otherwise the reason (Italian).
// Safe on several threads at once when each has its own reader's engine.
std::string CheckMemberData(ArchiveReader& reader, std::uint32_t index);

// The same for stored or deflated data known to start at `dataStart` of `file`
// (method, sizes and CRC as `m` gives them).
std::string CheckOwnData(const ArchiveFile& file, const ZipMember& m, std::uint64_t dataStart);

// One part of a deflated member, cut where the writer flushed to a byte
// boundary and deflated without reference to the data before it: the
// `compSize` bytes at `start` must inflate, on their own, to exactly `size`
// bytes of CRC `crc`, ending the member's stream when `last` and ending on a
// block boundary otherwise (so that the parts joined read as one stream).
// Empty when sound, otherwise the reason (Italian). Safe on several threads.
std::string CheckDeflatedPart(const ArchiveFile& file, std::uint64_t start, std::uint64_t compSize, std::uint32_t size,
                              std::uint32_t crc, bool last);

}  // namespace engine
