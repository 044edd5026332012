#include "engine/zip_ut.h"

namespace engine::zipadd {

bool EncodeUtField(std::int64_t mtime, std::uint8_t out[kUtFieldSize]) {
    // Times before 1970 as signed, after 2038 as unsigned: the readers differ, the bits do not.
    if (mtime < INT32_MIN || mtime > static_cast<std::int64_t>(UINT32_MAX)) return false;
    const auto v = static_cast<std::uint32_t>(mtime);
    out[0] = 1;
    for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<std::uint8_t>(v >> (8 * i));
    return true;
}

bool SameUtTime(std::int64_t stored, std::int64_t fileMtime) {
    return static_cast<std::uint32_t>(stored) == static_cast<std::uint32_t>(fileMtime) &&
           fileMtime >= INT32_MIN && fileMtime <= static_cast<std::int64_t>(UINT32_MAX);
}

}  // namespace engine::zipadd
