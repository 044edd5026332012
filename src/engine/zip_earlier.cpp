/*
 * Hands the opening of the earlier archive, and any failure reason, to ArchiveCheck::Open.
 */
#include "engine/zip_earlier.h"

namespace engine::zipadd {

bool OpenEarlierArchive(const std::string& host, ArchiveCheck& earlier, std::string& why) {
    return earlier.Open(host, why);
}

}  // namespace engine::zipadd
