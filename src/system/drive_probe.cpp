/*
 * Remembers the directory last entered, so asking for the same one again makes no system call.
 */
#include "system/drive_probe.h"

#include "system/errors.h"
#include "system/paths.h"

namespace platform {

DriveProbe::DriveProbe() : directory_(GetCurrentDir()) {}

void DriveProbe::SetDirectory(const std::string& dir) {
    if (dir.empty() || dir == directory_) return;
    SetCurrentDir(dir);
    // Reached only when SetCurrentDir did not throw, so a failed entry keeps the old text.
    directory_ = dir;
}

bool DriveProbe::Enters(const std::string& dir) {
    try {
        SetDirectory(dir);
        return true;
    } catch (const EInOutError&) {
        return false;
    }
}

}  // namespace platform
