#pragma once
// The first phase of an update: the earlier archive, opened and its directory
// read by the one reader of an archive's directory (zip_central.h), so that
// the members an update keeps are the members a restore lists. It is read,
// never written: the new archive replaces it only once complete.
#include <string>

#include "engine/zip_verify.h"

namespace engine::zipadd {

// Opens the archive at `host`; false with the reason (Italian) when it
// cannot be read as an archive.
bool OpenEarlierArchive(const std::string& host, ArchiveCheck& earlier, std::string& why);

}  // namespace engine::zipadd
