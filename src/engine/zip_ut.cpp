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

bool ReadUtMtime(zip_t* za, zip_uint64_t index, std::int64_t& mtime) {
    zip_uint16_t len = 0;
    const zip_uint8_t* d = zip_file_extra_field_get_by_id(za, index, kUtFieldId, 0, &len, ZIP_FL_CENTRAL);
    if (!d || len < 5 || (d[0] & 1) == 0) return false;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(d[1 + i]) << (8 * i);
    mtime = v;
    return true;
}

bool SameUtTime(std::int64_t stored, std::int64_t fileMtime) {
    return static_cast<std::uint32_t>(stored) == static_cast<std::uint32_t>(fileMtime) &&
           fileMtime >= INT32_MIN && fileMtime <= static_cast<std::int64_t>(UINT32_MAX);
}

}  // namespace engine::zipadd
