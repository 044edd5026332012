/*
 * Runs the engine check once per component, at construction, and keeps its result; a check
 * installed beforehand for tests takes the place of CheckUnzipEngine, and an empty one restores
 * it.
 */
#include "platform/TUnzipFile.h"

#include "platform/engine_check.h"

namespace platform {

namespace {
std::function<EngineStatus()>& CheckSeam() {
    static std::function<EngineStatus()> seam;
    return seam;
}
}  // namespace

void TUnzipFile::SetEngineCheckForTests(std::function<EngineStatus()> check) {
    CheckSeam() = std::move(check);
}

TUnzipFile::TUnzipFile() : status_(CheckSeam() ? CheckSeam()() : CheckUnzipEngine()) {}

TUnzipFile::~TUnzipFile() = default;

int TUnzipFile::Execute(int action) {
    errorText_ = "azione " + std::to_string(action) + " non disponibile";
    return 1;
}

}  // namespace platform
