#pragma once
// A main window on temporary drives: C: and D: mapped, the script written
// to C:\VERMANTO.TXT before the window loads it, boxes recorded.
#include <QString>
#include <memory>
#include <ostream>
#include <string>

#include "app/TBaseMainForm.h"
#include "support/temp_drives.h"
#include "support/widgets/box_recorder.h"

struct FormOnDrives {
    explicit FormOnDrives(const std::string& script = {}, const std::string& letters = "CD") : drives(letters) {
        if (!script.empty()) drives.WriteFile("C:\\VERMANTO.TXT", script);
        boxes = std::make_unique<BoxRecorder>();
        form = std::make_unique<TBaseMainForm>();
        boxes->boxes.clear();
    }
    TempDrives drives;
    std::unique_ptr<BoxRecorder> boxes;
    std::unique_ptr<TBaseMainForm> form;
};

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
