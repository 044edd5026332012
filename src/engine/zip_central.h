#pragma once
// Reads an archive's central directory: finds the end record (zip64 included),
// tolerates bytes prepended to the archive (self-extractors) by taking the
// offsets the end record implies, and yields one record per member. It is the
// one reader of an archive's directory: the restore lists and extracts through
// it, and an update holds the engine's reading of the earlier archive against it.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

// The bytes of one archive, opened once and kept while it is unchanged.
struct ArchiveFile {
    int fd = -1;
    std::uint64_t size = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    std::int64_t mtimeNs = 0;

    ArchiveFile() = default;
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;
    ~ArchiveFile();

    // Reads exactly `n` bytes at `offset`; false on a short read or an error.
    bool ReadAt(std::uint64_t offset, void* buf, std::size_t n) const;
};

// The one place where an archive's bytes are opened: a host path of a single
// file. An archive spread over several volumes is to be joined into one file
// before it reaches this reader. False, with the reason (Italian), on failure.
bool OpenArchiveFile(const std::string& hostPath, ArchiveFile& out, std::string& why);

// Whether `hostPath` still names the file `file` was opened from, unchanged.
bool SameArchiveFile(const std::string& hostPath, const ArchiveFile& file);

struct ZipMember {
    std::string name;        // as listed and extracted (see DecodeMemberName)
    std::string raw;         // the name's bytes as stored
    std::uint64_t size = 0;  // uncompressed
    std::uint64_t compSize = 0;
    std::uint64_t localOffset = 0;  // of the local header within the file (prefix included)
    std::uint32_t crc = 0;
    std::uint32_t dosDateTime = 0;  // date << 16 | time, local time
    std::uint32_t externalAttr = 0;
    std::int64_t utMtime = -1;  // from the UT extra field (UTC seconds); -1 when absent
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint8_t hostSystem = 0;
    bool nameHadNul = false;     // the bytes the name came from hold a NUL
    bool nameFromField = false;  // the name is the Unicode path field's
    bool zip64Missing = false;  // a 0xFFFFFFFF field without its zip64 value
    std::uint64_t record = 0;   // where its central record starts in CentralDirectory::records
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

struct CentralDirectory {
    std::uint64_t prefix = 0;   // bytes in front of the archive proper
    std::uint64_t cdStart = 0;  // absolute offset of the central directory
    std::vector<ZipMember> members;
    std::string comment;  // the archive's, as stored
    // The central directory's bytes, when asked for: an update copies the
    // records of the members it keeps.
    std::vector<unsigned char> records;
};

// False, with the reason (Italian), when the file is not a zip archive or its
// directory is damaged. With `keepRecords` the directory's bytes stay in `records`.
bool ReadCentralDirectory(const ArchiveFile& file, CentralDirectory& out, std::string& why, bool keepRecords = false);

// Whether the member stands for a directory though its name may lack the
// trailing separator: an empty member whose Unix mode says so, or one that a
// Windows host marked with the MS-DOS directory attribute (0x10).
bool MarkedAsDirectory(const ZipMember& m);

// The member's date-and-time text "DD/MM/YY HH:MM" (local time).
std::string MemberDateTimeText(const ZipMember& m);
// The member's modification time as seconds since the epoch.
std::int64_t MemberMtime(const ZipMember& m);

}  // namespace engine
