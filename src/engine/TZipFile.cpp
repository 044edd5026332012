#include "engine/TZipFile.h"

#include "engine/engine_check.h"
#include "engine/local_time.h"

namespace engine {

TZipFile::TZipFile() : status_(EngineStatusFor(EngineUser::Zip)) {}

int TZipFile::Execute(int action) {
    // An event handler that calls again would have two adds share one state.
    // The outer add goes on; its result replaces this text when it ends.
    if (busy_) return Fail(kBusy, "Archivio " + lpszZipFile + ": compressione già in corso");
    errorText_.clear();
    leftOut_.clear();
    retaken_.clear();
    readBack_ = false;
    if (action != kActionAdd) return Fail(kUnknownAction, "azione " + std::to_string(action) + " non disponibile");
    busy_ = true;
    // The dates of this add are written in the zone as it is now.
    ReloadTimeZone();
    const int rc = (wMultiVolControl & MV_USEMULTI) ? AddOverMedia() : Add();
    busy_ = false;
    if (rc == 0) errorText_.clear();
    return rc;
}

}  // namespace engine
