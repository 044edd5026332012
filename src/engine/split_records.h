#pragma once
// The zip records a split archive rewrites: the end records (read here, built
// by BuildEnd) and the central directory entries, with the disk number and the local header
// offset that each segment layout changes. Shared by the split writer and reader.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/zip_bytes.h"
#include "engine/zip_central.h"
#include "engine/zip_end_records.h"

namespace engine::split {

// First four bytes of the first segment of a set of several.
inline constexpr std::uint32_t kSplitSig = 0x08074b50;
// Marker of a set that was begun as split but needed one segment only.
inline constexpr std::uint32_t kSingleSegmentSig = 0x30304b50;

void Set64(std::string& buf, std::size_t at, std::uint64_t v);

// The most disks a set may have: the end record of its last disk says 0xFFFE
// at most (0xFFFF in its 16-bit field means "see the zip64 record").
inline constexpr std::uint32_t kMaxDiskNumber = 0xFFFE;

// The end records in the last `tail` bytes of a file of `fileSize` bytes (the
// tail must be the file's end), as the engine's one rule picks them
// (FindEndRecord); `readOutside` reads the file before the tail, and may be
// empty. Empty, with `why`, when no end record is there.
std::optional<EndInfo> FindEnd(std::string_view tail, std::uint64_t fileSize, const ReadAtFn& readOutside,
                               std::string& why);
// FindEnd over the last bytes of the open file `fd` of `size` bytes, which
// are left in `tail`.
std::optional<EndInfo> FindEndOf(int fd, std::uint64_t size, std::string& tail, std::string& why);
// False, with `why`, when the values of `e` cannot describe an archive whose
// end records stand where they were found: a disk number past kMaxDiskNumber,
// the directory's disk after the end record's, a disk count that disagrees,
// more entries than the directory can hold, a directory that does not fit
// before the end records.
bool EndIsPossible(const EndInfo& e, std::string& why);

// One central directory record inside a buffer.
struct CdEntry {
    std::size_t pos = 0;  // first byte in the buffer
    std::size_t len = 0;  // whole record
    std::uint16_t flags = 0;
    std::uint32_t disk = 0;
    std::uint64_t offset = 0;
    std::uint64_t compSize = 0;
    std::uint64_t uncompSize = 0;
    std::string name;
    // Where the zip64 extra field holds the offset / the disk (0 when in the fixed part).
    std::size_t offsetSlot = 0;
    std::size_t diskSlot = 0;
};

// Decodes every record of a central directory. Empty, with `why`, when a
// record is truncated or misplaced.
std::optional<std::vector<CdEntry>> ParseCentralDirectory(std::string_view cd, std::uint64_t expected,
                                                          std::string& why);

// Rewrites a record's disk and offset in place (the record keeps its length:
// the caller guarantees the new values fit the slots the record has).
bool PatchLocation(std::string& cd, const CdEntry& e, std::uint32_t disk, std::uint64_t offset);

// The record re-encoded for a single-file archive: disk 0, the given offset,
// zip64 extra field rebuilt as the values need.
std::string RebuildForSingleFile(std::string_view cd, const CdEntry& e, std::uint64_t offset);

// A local header equivalent to the record (same name, method, time, sizes, CRC),
// with the record's extra fields, for an archive that is only listed.
std::string LocalHeaderFor(std::string_view cd, const CdEntry& e);

// The length of the local header at the start of `head` (30 + name + extra), 0
// when no local header starts there or `head` is shorter than its fixed part.
std::uint64_t LocalHeaderLength(std::string_view head);

}  // namespace engine::split
