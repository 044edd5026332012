#pragma once
// The main window on temporary drives, as the tests of the windows start it.
#include <QString>
#include <memory>
#include <ostream>
#include <string>

#include "app/TBaseMainForm.h"
#include "support/temp_drives.h"
#include "support/widgets/box_recorder.h"

// Writes the script, unless empty, as C:\VERMANTO.TXT (the current directory)
// and builds the main window, which loads it.
std::unique_ptr<TBaseMainForm> MakeMainForm(TempDrives& drives, const std::string& script);

// A main window with drives of its own (C: and D: mapped unless told
// otherwise) and its boxes recorded from the start; the boxes of its loading
// are forgotten.
struct FormOnDrives {
    explicit FormOnDrives(const std::string& script = {}, const std::string& letters = "CD");
    TempDrives drives;
    std::unique_ptr<BoxRecorder> boxes;
    std::unique_ptr<TBaseMainForm> form;
};

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
