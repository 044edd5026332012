#include "engine/zip_earlier.h"

#include <cstring>

#include "engine/zip_names.h"

namespace engine::zipadd {

const std::string& KeptName(const ZipMember& m) {
    return m.nameFromField ? m.name : m.raw;
}

std::string CheckEarlierArchive(const CentralDirectory& cd, zip_t* za) {
    const std::string twoWays = "archivio danneggiato (la directory centrale si legge in due modi diversi)";
    if (zip_get_num_entries(za, 0) != static_cast<zip_int64_t>(cd.members.size())) return twoWays;
    for (zip_uint64_t i = 0; i < cd.members.size(); ++i) {
        const ZipMember& m = cd.members[i];
        // The engine takes names as C strings: a NUL would cut the name short
        // into another one, so such a member cannot be kept as it is.
        if (m.nameHadNul)
            return "il nome \"" + NameInText(m.name) + "\" contiene un carattere NUL e non può essere ricopiato";
        const char* name = zip_get_name(za, i, ZIP_FL_ENC_RAW);
        if (!name || KeptName(m) != name) return twoWays;
        if (m.flags & 1) continue;  // encrypted: refused by the update itself
        zip_stat_t st;
        if (zip_stat_index(za, i, 0, &st) != 0 || st.size != m.size || st.comp_size != m.compSize ||
            st.crc != m.crc)
            return twoWays;
    }
    return {};
}

}  // namespace engine::zipadd
