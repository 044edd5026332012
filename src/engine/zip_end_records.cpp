/*
 * Builds the bytes that close a zip archive: the classic end record and, ahead of it when needed,
 * the zip64 record and its locator. EndLength and BuildEnd ask the same NeedsZip64, so a length
 * computed beforehand matches the bytes built later.
 */
#include "engine/zip_end_records.h"

#include <algorithm>

#include "engine/zip_bytes.h"

namespace engine {

namespace {

constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint16_t kMax16 = 0xFFFFu;
constexpr std::uint16_t kNeededZip64 = 45;

// A value at a classic field's largest is taken for "see the zip64 record".
bool NeedsZip64(const EndInfo& e) {
    // The flag forces the zip64 records even when each value fits; otherwise 65534 entries stay
    // classic and 65535 do not.
    return e.zip64 || e.thisDisk >= kMax16 || e.cdDisk >= kMax16 || e.entriesOnDisk >= kMax16 ||
           e.entriesTotal >= kMax16 || e.cdSize >= kMax32 || e.cdOffset >= kMax32;
}

}  // namespace

std::uint64_t EndLength(const EndInfo& e) {
    return (NeedsZip64(e) ? kZip64EndFixedSize + kZip64LocatorSize : 0) + kEndFixedSize + e.comment.size();
}

std::string BuildEnd(const EndInfo& e, std::uint64_t position) {
    std::string out;
    if (NeedsZip64(e)) {
        Put32(out, kZip64EndSig);
        // The size field leaves out the 4-byte signature and its own 8 bytes.
        Put64(out, kZip64EndFixedSize - 12);
        Put16(out, kMadeByUnix);
        Put16(out, kNeededZip64);
        Put32(out, e.thisDisk);
        Put32(out, e.cdDisk);
        Put64(out, e.entriesOnDisk);
        Put64(out, e.entriesTotal);
        Put64(out, e.cdSize);
        Put64(out, e.cdOffset);
        Put32(out, kZip64LocatorSig);
        Put32(out, e.thisDisk);  // the zip64 record's disk
        // The locator points at the zip64 record, which opens this output, so `position` must be
        // the archive offset where the output is written.
        Put64(out, position);
        Put32(out, e.totalDisks);
    }
    // Clamps instead of truncating: 70000 entries become 65535, which sends readers to the zip64
    // record, where a plain cast would give 4464.
    auto c16 = [](std::uint64_t v) { return static_cast<std::uint16_t>(std::min<std::uint64_t>(v, kMax16)); };
    auto c32 = [](std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, kMax32)); };
    Put32(out, kEndSig);
    Put16(out, c16(e.thisDisk));
    Put16(out, c16(e.cdDisk));
    Put16(out, c16(e.entriesOnDisk));
    Put16(out, c16(e.entriesTotal));
    Put32(out, c32(e.cdSize));
    Put32(out, c32(e.cdOffset));
    Put16(out, static_cast<std::uint16_t>(e.comment.size()));
    out += e.comment;
    return out;
}

std::string EndRecords(std::uint64_t entries, std::uint64_t cdStart, std::uint64_t cdSize, std::string_view comment) {
    EndInfo e;
    e.entriesOnDisk = e.entriesTotal = entries;
    e.cdSize = cdSize;
    e.cdOffset = cdStart;
    e.comment = comment;
    // The records must directly follow the central directory, as their position is taken to be its
    // end.
    return BuildEnd(e, cdStart + cdSize);
}

}  // namespace engine
