#pragma once
// The records that close an archive or a segment of a set: the classic end
// record, with the zip64 record and its locator before it where a value
// needs them (or where the caller asks for them). One writer for the add's
// archives, the segments of a set and the file a set is joined into.
#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

// What the end of an archive (or of the last segment of a set) says.
struct EndInfo {
    std::uint64_t start = 0;  // where the end records begin (zip64 record, else classic)
    bool zip64 = false;
    std::uint32_t thisDisk = 0;
    std::uint32_t cdDisk = 0;
    std::uint64_t entriesOnDisk = 0;
    std::uint64_t entriesTotal = 0;
    std::uint64_t cdSize = 0;
    std::uint64_t cdOffset = 0;  // relative to the segment cdDisk
    std::uint32_t totalDisks = 1;
    std::uint32_t recordDisk = 0;  // the disk the zip64 locator puts the zip64 record on
    std::string comment;
};

// The end records for `e` (zip64 ones when `e.zip64` or a value needs them),
// placed at `position` of their segment. Only the classic fields that do not
// fit are saturated: the zip64 record holds their values.
std::string BuildEnd(const EndInfo& e, std::uint64_t position);
// Their length, for planning.
std::uint64_t EndLength(const EndInfo& e);
// The end records of a one-file archive whose directory of `entries` records
// is at [cdStart, cdStart + cdSize).
std::string EndRecords(std::uint64_t entries, std::uint64_t cdStart, std::uint64_t cdSize, std::string_view comment);

}  // namespace engine
