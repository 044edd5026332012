#pragma once
// Reads an archive's central directory: finds the end record (zip64 included),
// tolerates bytes prepended to the archive (self-extractors) by taking the
// offsets the end record implies, and yields one record per member. It is the
// one reader of an archive's directory: the restore lists and extracts through
// it, and an update holds the engine's reading of the earlier archive against it.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/fd.h"

namespace engine {

// The bytes of one archive, opened once and kept while it is unchanged.
struct ArchiveFile {
    platform::Fd fd;
    std::uint64_t size = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    std::int64_t mtimeNs = 0;

    ArchiveFile() = default;
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    // Reads exactly `n` bytes at `offset`; false on a short read or an error.
    [[nodiscard]] bool ReadAt(std::uint64_t offset, void* buf, std::size_t n) const;
};

// Where a member's data starts, from its local header at `localOffset`; 0 when
// no local header is there.
std::uint64_t LocalDataStart(const ArchiveFile& f, std::uint64_t localOffset);

// The one place where an archive's bytes are opened: a host path of a single
// file. An archive spread over several volumes is to be joined into one file
// before it reaches this reader. False, with the reason (Italian), on failure.
[[nodiscard]] bool OpenArchiveFile(const std::string& hostPath, ArchiveFile& out, std::string& why);

// Whether `hostPath` still names the file `file` was opened from, unchanged.
bool SameArchiveFile(const std::string& hostPath, const ArchiveFile& file);

// What the end records of an archive, or of the last file of a set over
// several volumes, say.
struct EndRecord {
    std::uint64_t pos = 0;  // where the end records begin: the zip64 record when there is one
    std::uint32_t disk = 0, cdDisk = 0;
    std::uint64_t entriesOnDisk = 0, entries = 0;
    std::uint64_t cdSize = 0;
    std::uint64_t cdOffset = 0;  // as stated: on the disk cdDisk, bytes in front not counted
    bool zip64 = false;
    std::uint32_t locatorDisk = 0;  // the disk the zip64 locator puts the zip64 record on
    std::uint32_t totalDisks = 0;   // the zip64 locator's count of disks; 0 without a locator
    std::uint64_t zip64Prefix = 0;  // bytes in front of the archive, as the zip64 locator implies them
    std::uint64_t prefix = 0;       // bytes in front of the archive, as the directory was found after them
    std::string comment;
};

// Reads exactly `n` bytes at `offset` of a file; false when it cannot.
using ReadAtFn = std::function<bool(std::uint64_t offset, void* buf, std::size_t n)>;

// How many of a file's last bytes FindEndRecord is to be given.
std::uint64_t EndSearchSpan();

// The one rule that picks an archive's end record, for a plain archive and for
// the last file of a set alike. `tail` is the last bytes of a file of
// `fileSize` bytes; `readOutside` (may be empty) reads the file's bytes before
// the tail (a directory's start, a zip64 record far back).
// A signature may also stand inside a comment (which can hold a whole second
// archive) or in data, so the record is chosen as the careful readers choose
// it: the one whose comment ends exactly at the end of the file, with its
// directory where it says; failing that, one that needs prepended bytes to find
// its directory; only when no record ends the file (junk after the archive, a
// comment cut short), the last one whose directory is found. A record that
// puts its directory on other volumes is taken as it stands (the caller judges
// it). Two candidates of the same rank make the archive ambiguous: no reader
// could tell which members it holds. False, with the reason (Italian).
[[nodiscard]] bool FindEndRecord(std::string_view tail, std::uint64_t fileSize, const ReadAtFn& readOutside,
                                 EndRecord& e, std::string& why);

// One record of a central directory as its bytes state it: the fields that
// the zip64 extra field may extend, with that field's values taken where the
// fixed ones are saturated (in the format's order: size, compressed size,
// offset, disk). Shared by the directory reader below and the split layer.
struct CentralRecord {
    std::size_t len = 0;  // the whole record
    std::string_view name, extra, comment;
    std::uint64_t size = 0, compSize = 0, localOffset = 0;
    std::uint32_t disk = 0;  // 0xFFFF when saturated without its zip64 value
    // Where in the record the zip64 field holds the offset / the disk; 0 when
    // the fixed part holds it.
    std::size_t offsetSlot = 0, diskSlot = 0;
    bool zip64Missing = false;  // a saturated size or offset without its zip64 value
};

// Decodes the record at the start of `bytes`; false when no whole record
// (signature, fixed part, name, extra fields and comment) starts there.
bool DecodeCentralRecord(std::string_view bytes, CentralRecord& r);

struct ZipMember {
    std::string name;        // as listed and extracted (see DecodeMemberName)
    std::string raw;         // the name's bytes as stored
    std::uint64_t size = 0;  // uncompressed
    std::uint64_t compSize = 0;
    std::uint64_t localOffset = 0;  // of the local header within the file (prefix included)
    std::uint32_t crc = 0;
    std::uint32_t dosDateTime = 0;  // date << 16 | time, local time
    std::uint32_t externalAttr = 0;
    // From the UT extra field, or else the engine's own time field, or else the NTFS one (UTC seconds).
    std::optional<std::int64_t> utMtime;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint16_t versionNeeded = 0;  // "version needed to extract", as the record states it
    bool extraWhole = true;           // the record's extra fields add up to its extra length
    std::uint8_t hostSystem = 0;
    bool nameHadNul = false;     // the bytes the name came from hold a NUL
    bool nameFromField = false;  // the name is the Unicode path field's
    bool zip64Missing = false;   // a 0xFFFFFFFF field without its zip64 value
    std::uint64_t record = 0;    // where its central record starts in CentralDirectory::records
    // From the engine's own check field (kCheckFieldId), when the member has
    // one: the length and CRC of its local header, data and descriptor as
    // they were written and read back.
    bool haveExtentCheck = false;
    std::uint32_t extentCrc = 0;
    std::uint64_t extentLength = 0;
};

// The extra field, in the central directory only, in which the engine
// records a member's extent check: CRC (4 bytes), then length (8 bytes).
inline constexpr std::uint16_t kCheckFieldId = 0x6d76;
inline constexpr std::uint16_t kCheckFieldSize = 12;

// The extra field, in the central directory only, in which the engine
// records a modification time that the UT field cannot hold (before 1970,
// after January 2038): signed seconds since the epoch, 64 bits.
inline constexpr std::uint16_t kTimeFieldId = 0x6d74;
inline constexpr std::uint16_t kTimeFieldSize = 8;

struct CentralDirectory {
    std::uint64_t prefix = 0;       // bytes in front of the archive proper
    std::uint64_t cdStart = 0;      // absolute offset of the central directory
    std::uint64_t cdSize = 0;       // its length, as the end record states it
    std::uint64_t recordsSize = 0;  // the length of the records it was found to hold
    std::uint64_t endAt = 0;        // where the end records begin (the zip64 one when there is one)
    std::vector<ZipMember> members;
    std::string comment;  // the archive's, as stored
    // The central directory's bytes, when asked for: an update copies the
    // records of the members it keeps.
    std::vector<unsigned char> records;
};

// Whether `why`, a reason ReadCentralDirectory gave, is damage to an archive
// (a file cut short, a directory spoiled) that a reading of its local headers
// may get round: not a file that is no archive, nor a directory on other
// volumes, nor an archive that two directories make ambiguous (which members
// it holds would depend on the reader).
[[nodiscard]] bool DirectoryDamaged(std::string_view why);

// False, with the reason (Italian), when the file is not a zip archive or its
// directory is damaged. With `keepRecords` the directory's bytes stay in `records`.
[[nodiscard]] bool ReadCentralDirectory(const ArchiveFile& file, CentralDirectory& out, std::string& why,
                                        bool keepRecords = false);

// The directory as ReadCentralDirectory reads and checks it, through a
// window of its bytes, each member made in turn into one ZipMember (its
// strings' room used again) and handed to `each` with the bytes of its record
// and its index; nothing is kept of it (`out.members` and `out.records` stay
// empty), so that a directory of any size costs the same memory. A false from
// `each` stops the reading, which then returns true. `count`, when given, is
// told first how many records the end record announces.
using EachCentralMember = std::function<bool(std::uint64_t index, const ZipMember& m, std::string_view record)>;
[[nodiscard]] bool ReadCentralMembers(const ArchiveFile& file, CentralDirectory& out, std::string& why,
                                      const EachCentralMember& each,
                                      const std::function<void(std::uint64_t)>& count = {});

// The directory as ReadCentralDirectory reads and checks it, but only its
// bytes kept (in `records`, where each record starts in `starts`) and no
// member made of them: a listing makes its members one at a time.
[[nodiscard]] bool ReadCentralRecords(const ArchiveFile& file, CentralDirectory& out,
                                      std::vector<std::uint64_t>& starts, std::string& why);
// The member of the record at `start` of `cd.records` (one ReadCentralRecords
// found), as ReadCentralDirectory makes it; into `m`, whose strings' room is
// used again.
void MemberOfRecord(const ArchiveFile& file, const CentralDirectory& cd, std::uint64_t start, ZipMember& m);

// The same for a record whose bytes the caller read (`at` bytes into the
// directory of `cd`, of which only the place is used); false when they hold
// no whole record.
[[nodiscard]] bool MemberOfRecordBytes(const ArchiveFile& file, const CentralDirectory& cd, std::string_view record,
                                       std::uint64_t at, ZipMember& m);

// Whether the member stands for a directory though its name may lack the
// trailing separator: an empty member whose Unix mode says so, or one that a
// Windows host marked with the MS-DOS directory attribute (0x10).
bool MarkedAsDirectory(const ZipMember& m);

// The member's date-and-time text "DD/MM/YY HH:MM" (local time).
std::string MemberDateTimeText(const ZipMember& m);
// The member's modification time as seconds since the epoch.
std::int64_t MemberMtime(const ZipMember& m);

}  // namespace engine
