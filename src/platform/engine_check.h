#pragma once
#include "platform/zip_common.h"

namespace platform {

// Can the engine write (resp. read) a deflated archive? Checked in memory.
EngineStatus CheckZipEngine();
EngineStatus CheckUnzipEngine();

}  // namespace platform
