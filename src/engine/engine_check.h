#pragma once
#include "engine/zip_common.h"
#include "system/test_seam.h"

namespace engine {

// Can the engine write (resp. read) a deflated archive? Checked in memory.
EngineStatus CheckZipEngine();
EngineStatus CheckUnzipEngine();

// The two components, each with its own check.
enum class EngineUser { Zip, Unzip };

// What a component finds when it is built: its check above, or the one a
// test put in its place.
EngineStatus EngineStatusFor(EngineUser user);

// The checks' test seams (system/test_seam.h): each replaces the check a
// component makes when it is built.
namespace seams {
inline constinit platform::TestSeam<EngineStatus()> ZipEngineCheck;
inline constinit platform::TestSeam<EngineStatus()> UnzipEngineCheck;
}  // namespace seams

}  // namespace engine
