/*
 * Builds the main window after its script is on the drive.
 */
#include "support/widgets/main_form.h"

std::unique_ptr<TBaseMainForm> MakeMainForm(TempDrives& drives, const std::string& script) {
    if (!script.empty()) drives.WriteFile("C:\\VERMANTO.TXT", script);
    return std::make_unique<TBaseMainForm>();
}

FormOnDrives::FormOnDrives(const std::string& script, const std::string& letters) : drives(letters) {
    // The recorder comes before the form, so boxes raised during construction are answered.
    boxes = std::make_unique<BoxRecorder>();
    form = MakeMainForm(drives, script);
    boxes->boxes.clear();
}
