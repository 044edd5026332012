#pragma once
// The earlier archive of an update, read by the one reader of an archive's
// directory (zip_central.h) and held against the engine's reading of the same
// file: the members an update keeps are then the members a restore lists, with
// the names it lists them under.
#include <zip.h>

#include <string>

#include "engine/zip_central.h"

namespace engine::zipadd {

// Checks that the engine's handle `za` sees the members of the directory `cd`
// read from the same file, in the same order: names, sizes, CRCs. Empty when
// they agree; else why the archive cannot be updated (Italian): read two ways,
// or holding a name the engine cannot carry over unchanged (a NUL byte).
std::string CheckEarlierArchive(const CentralDirectory& cd, zip_t* za);

// The name a kept member must have in the engine to keep the name it is
// listed and restored under: its stored bytes, or the Unicode path field's
// name where that field gave the name (the engine writes it flagged as UTF-8).
const std::string& KeptName(const ZipMember& m);

}  // namespace engine::zipadd
