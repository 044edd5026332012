/*
 * Converts modification times between seconds since 1970 and the bytes of two extra fields,
 * assembled byte by byte in little-endian order so that the host's own order does not matter. The
 * decoders check lengths before reading and return empty when no time is found.
 */
#include "engine/zip_ut.h"

#include "engine/local_time.h"

namespace engine {

bool EncodeUtField(std::int64_t mtime, std::uint8_t out[kUtFieldSize]) {
    if (mtime < INT32_MIN || mtime > INT32_MAX) return false;
    const auto v = static_cast<std::uint32_t>(static_cast<std::int32_t>(mtime));
    out[0] = 1;
    for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<std::uint8_t>(v >> (8 * i));
    return true;
}

std::optional<std::int64_t> DecodeUtField(const unsigned char* data, std::size_t len, std::uint32_t dosDateTime) {
    if (!data || len < kUtFieldSize || (data[0] & 1) == 0) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(data[1 + i]) << (8 * i);
    const std::int64_t signedTime = static_cast<std::int32_t>(v);
    // Bytes 00 00 00 80 read as -2147483648; beside a DOS year of 2038 they give 2147483648
    // instead.
    if (signedTime < 0 && DosFields(dosDateTime).year >= 2038) return static_cast<std::int64_t>(v);
    return signedTime;
}

namespace {
constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kSecondsFrom1601 = 11644473600;  // to 1 January 1970
}  // namespace

std::optional<std::int64_t> DecodeNtfsField(const unsigned char* data, std::size_t len) {
    if (!data) return std::nullopt;
    for (std::size_t i = 4; i + 4 <= len;) {
        const unsigned tag = data[i] | data[i + 1] << 8, size = data[i + 2] | data[i + 3] << 8;
        // An attribute running past the field ends the search, so the eight bytes read below stay
        // inside `data`.
        if (i + 4 + size > len) break;
        if (tag == 1 && size >= 8) {
            std::uint64_t ticks = 0;
            for (int k = 0; k < 8; ++k) ticks |= static_cast<std::uint64_t>(data[i + 4 + k]) << (8 * k);
            // Past the year 30,000 the value is nobody's time: no time.
            if (ticks > static_cast<std::uint64_t>(INT64_MAX / 2)) return std::nullopt;
            const auto t = static_cast<std::int64_t>(ticks);
            // `t` is never negative here, so the division rounds down: 116444736000000000 ticks
            // give 0, fewer a negative time.
            return t / kTicksPerSecond - kSecondsFrom1601;
        }
        i += 4 + size;
    }
    return std::nullopt;
}

namespace zipadd {

// Exact: one second apart is already a different time.
bool SameUtTime(std::int64_t stored, std::int64_t fileMtime) { return stored == fileMtime; }

}  // namespace zipadd

}  // namespace engine
