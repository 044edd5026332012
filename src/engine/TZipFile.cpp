#include "engine/TZipFile.h"

#include "engine/engine_check.h"

namespace engine {

namespace {
std::function<EngineStatus()>& CheckSeam() {
    static std::function<EngineStatus()> seam;
    return seam;
}
}  // namespace

void TZipFile::SetEngineCheckForTests(std::function<EngineStatus()> check) {
    CheckSeam() = std::move(check);
}

TZipFile::TZipFile() : status_(CheckSeam() ? CheckSeam()() : CheckZipEngine()) {}

int TZipFile::Execute(int action) {
    errorText_.clear();
    leftOut_.clear();
    retaken_.clear();
    if (action != kActionAdd) return Fail(kUnknownAction, "azione " + std::to_string(action) + " non disponibile");
    if (wMultiVolControl & MV_USEMULTI) return AddOverMedia();
    return Add();
}

}  // namespace engine
