/*
 * Assembles an archive in memory in a single pass over the members, growing the local entries and
 * the central directory side by side. The directory is appended once the last member is in place,
 * because only then is its offset known. The end record and the comment close the archive.
 */
#include "support/zip_builder.h"

#include <zlib.h>

#include "engine/zip_bytes.h"

using namespace engine;
using namespace engine;

namespace {
std::uint32_t Crc(const std::string& s) {
    return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}
}  // namespace

std::string BuildZip(const std::vector<BuiltMember>& members, const std::string& comment, std::uint64_t base) {
    std::string out, cd;
    for (const BuiltMember& m : members) {
        // Taken before the local header is appended, so it points at the signature. With base 100
        // and one member "a" holding "hi", this is 100 and the directory starts at 100 + 30 + 1 +
        // 2 = 133.
        const auto offset = static_cast<std::uint32_t>(base + out.size());
        const std::uint32_t crc = Crc(m.data);
        // Serves as both compressed and uncompressed size, since the data is stored.
        const auto size = static_cast<std::uint32_t>(m.data.size());
        Put32(out, kLocalSig);
        Put16(out, 10);
        Put16(out, m.flags);
        Put16(out, 0);  // stored
        Put16(out, 0);
        Put16(out, 0x5021);  // 2020-01-01
        Put32(out, crc);
        Put32(out, size);
        Put32(out, size);
        Put16(out, static_cast<std::uint16_t>(m.name.size()));
        Put16(out, static_cast<std::uint16_t>(m.extra.size()));
        out += m.name + m.extra + m.data;

        Put32(cd, kCentralSig);
        // Host 3 gives 0x031E: the upper byte tells a reader how to interpret the external
        // attributes.
        Put16(cd, static_cast<std::uint16_t>(m.host << 8 | 30));
        Put16(cd, 10);
        Put16(cd, m.flags);
        Put16(cd, 0);
        Put16(cd, 0);
        Put16(cd, 0x5021);
        Put32(cd, crc);
        Put32(cd, size);
        Put32(cd, size);
        Put16(cd, static_cast<std::uint16_t>(m.name.size()));
        Put16(cd, static_cast<std::uint16_t>(m.extra.size()));
        Put16(cd, 0);
        Put16(cd, 0);
        Put16(cd, 0);
        Put32(cd, m.externalAttr);
        Put32(cd, offset);
        cd += m.name + m.extra;
    }
    const auto cdOffset = static_cast<std::uint32_t>(base + out.size());
    out += cd;
    Put32(out, kEndSig);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<std::uint16_t>(members.size()));
    Put16(out, static_cast<std::uint16_t>(members.size()));
    Put32(out, static_cast<std::uint32_t>(cd.size()));
    Put32(out, cdOffset);
    Put16(out, static_cast<std::uint16_t>(comment.size()));
    return out + comment;
}

std::string UnicodePathField(const std::string& raw, const std::string& utf8) {
    std::string f;
    Put16(f, 0x7075);
    // The length covers the version byte, the 4-byte CRC and the name: 6 bytes of UTF-8 give 11.
    Put16(f, static_cast<std::uint16_t>(5 + utf8.size()));
    f += '\x01';
    // The CRC is of the raw name, so `raw` must match the member's stored name byte for byte or
    // readers ignore the field as stale.
    Put32(f, Crc(raw));
    return f + utf8;
}
