/*
 * Packs a modification time into five bytes, a flag byte and 32 bits low byte first, and unpacks
 * it, using the DOS year to settle the sign.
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
    // Longer data passes: only the first five bytes are read.
    if (!data || len < kUtFieldSize || (data[0] & 1) == 0) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(data[1 + i]) << (8 * i);
    const std::int64_t signedTime = static_cast<std::int32_t>(v);
    // Bytes 00 00 00 80 give -2147483648, but 2147483648 when the DOS year is 2038 or later.
    if (signedTime < 0 && DosFields(dosDateTime).year >= 2038) return static_cast<std::int64_t>(v);
    return signedTime;
}

namespace zipadd {

bool SameUtTime(std::int64_t stored, std::int64_t fileMtime) { return stored == fileMtime; }

}  // namespace zipadd

}  // namespace engine
