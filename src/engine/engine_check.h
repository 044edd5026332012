#pragma once
#include "engine/zip_common.h"

namespace engine {

// Can the engine write (resp. read) a deflated archive? Checked in memory.
EngineStatus CheckZipEngine();
EngineStatus CheckUnzipEngine();

}  // namespace engine
