#pragma once
#include <functional>

#include "engine/zip_common.h"

namespace engine {

// Can the engine write (resp. read) a deflated archive? Checked in memory.
EngineStatus CheckZipEngine();
EngineStatus CheckUnzipEngine();

// The two components, each with its own check.
enum class EngineUser { Zip, Unzip };

// What a component finds when it is built: its check above, or the one a
// test put in its place.
EngineStatus EngineStatusFor(EngineUser user);
// Seam for tests: replaces the check of `user` (an empty function restores it).
void ReplaceEngineCheck(EngineUser user, std::function<EngineStatus()> check);

}  // namespace engine
