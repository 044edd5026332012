#pragma once
// Small archives whose end records lie, for the tests of the readers.
#include <cstdint>
#include <string>

// The end records a hostile archive ends with, written field by field.
struct HostileEnd {
    const char* what;
    bool zip64;
    std::uint32_t thisDisk, cdDisk;
    std::uint64_t entries;           // on this disk and in total
    std::uint32_t totalDisks = 0;    // zip64 locator; 0: thisDisk + 1
    std::uint64_t recordAt = ~0ull;  // zip64 locator's offset of the record; ~0: where it is
};

// One stored member, its directory record, then the end records of `h`. About 190 bytes.
std::string HostileArchive(const HostileEnd& h);
