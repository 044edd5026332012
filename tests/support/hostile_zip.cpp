/*
 * Writes one well-formed stored member and its central directory record, then end records whose
 * disk numbers, entry count and zip64 record offset come from the caller. The directory's size and
 * offset are still measured from the bytes written, so only the fields taken from `h` can mislead
 * a reader.
 */
#include "support/hostile_zip.h"

#include <algorithm>

#include "engine/zip_bytes.h"

// One stored member, its directory record, then the end records of `h`. About 190 bytes.
std::string HostileArchive(const HostileEnd& h) {
    using namespace engine;
    using namespace engine;
    const std::string name = "a.txt", data = "hello, world";
    std::string z;
    Put32(z, kLocalSig);
    Put16(z, 10);
    Put16(z, 0);
    Put16(z, 0);
    Put32(z, 0);
    Put32(z, 0xFFAB723A);  // CRC of the data
    Put32(z, static_cast<std::uint32_t>(data.size()));
    Put32(z, static_cast<std::uint32_t>(data.size()));
    Put16(z, static_cast<std::uint16_t>(name.size()));
    Put16(z, 0);
    z += name + data;
    const std::uint64_t cdOffset = z.size();
    Put32(z, kCentralSig);
    Put16(z, 0x031E);
    Put16(z, 10);
    Put16(z, 0);
    Put16(z, 0);
    Put32(z, 0);
    Put32(z, 0xFFAB723A);
    Put32(z, static_cast<std::uint32_t>(data.size()));
    Put32(z, static_cast<std::uint32_t>(data.size()));
    Put16(z, static_cast<std::uint16_t>(name.size()));
    Put16(z, 0);
    Put16(z, 0);
    Put16(z, 0);  // disk of the member
    Put16(z, 0);
    Put32(z, 0100644u << 16);
    Put32(z, 0);
    z += name;
    const std::uint64_t cdSize = z.size() - cdOffset;
    // Clamps instead of truncating: 70000 entries become 0xFFFF, the value that points a reader to
    // the zip64 record, where a plain cast would give 4464.
    auto c16 = [](std::uint64_t v) { return static_cast<std::uint16_t>(std::min<std::uint64_t>(v, 0xFFFF)); };
    if (h.zip64) {
        const std::uint64_t recordAt = z.size();
        Put32(z, kZip64EndSig);
        // The size field leaves out the 4-byte signature and its own 8 bytes.
        Put64(z, kZip64EndFixedSize - 12);
        Put16(z, 45);
        Put16(z, 45);
        Put32(z, h.thisDisk);
        Put32(z, h.cdDisk);
        Put64(z, h.entries);
        Put64(z, h.entries);
        Put64(z, cdSize);
        Put64(z, cdOffset);
        Put32(z, kZip64LocatorSig);
        Put32(z, h.thisDisk);
        Put64(z, h.recordAt == ~0ull ? recordAt : h.recordAt);
        // A totalDisks of 0 cannot be written as such: with thisDisk 2 it becomes 3.
        Put32(z, h.totalDisks ? h.totalDisks : h.thisDisk + 1);
    }
    Put32(z, kEndSig);
    Put16(z, c16(h.thisDisk));
    Put16(z, c16(h.cdDisk));
    Put16(z, c16(h.entries));
    Put16(z, c16(h.entries));
    Put32(z, static_cast<std::uint32_t>(cdSize));
    Put32(z, static_cast<std::uint32_t>(cdOffset));
    Put16(z, 0);
    return z;
}
