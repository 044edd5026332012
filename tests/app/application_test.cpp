// The program's process as the session ends: SIGTERM makes the window quit as
// if it were closed, and the program returns from its event loop (so that
// whatever it was writing is cleaned up) instead of dying on the spot.
#include <gtest/gtest.h>

#include <QTimer>
#include <csignal>

#include "app/application.h"
#include "support/temp_drives.h"
#include "support/widgets/box_recorder.h"
#include "system/stop_signals.h"

TEST(Application, SessionEndQuitsTheProgram) {
    TempDrives drives;
    drives.WriteFile("C:\\VERMANTO.TXT", "CREA CARTELLA DATA IN = C:\\\r\n");
    BoxRecorder boxes;
    QTimer::singleShot(0, [] { ::raise(SIGTERM); });
    EXPECT_EQ(RunApplication(), 0);
    EXPECT_EQ(platform::StopSignal(), SIGTERM);
    platform::ResetStopSignalForTests();
}
