// The session ends (SIGTERM) while the window's backup updates an archive:
// the zip stops at its next progress event and removes its temporary file,
// the earlier archive and its copy stay as they were, and no box is raised
// for a program that is quitting.
#include <gtest/gtest.h>
#include <utime.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "support/host_files.h"
#include "support/random_bytes.h"
#include "support/widgets/main_form.h"
#include "system/stop_signals.h"

namespace fs = std::filesystem;

TEST(BackupStopSignal, TheWindowsRunStopsAndLeavesNoTemporaryFile) {
    ASSERT_TRUE(platform::CatchStopSignals());
    FormOnDrives env(
        "DIRECTORY ORIGINE = C:\\DATI\r\n"
        "COMPRIMI IN = C:\\BK\\DATI.ZIP\r\n"
        "COPIA FILE COMPRESSO IN = D:\\COPIE\r\n");
    env.drives.WriteFile("C:\\DATI\\A.BIN", Noise(200000, 1));
    env.form->ButtonEffettuaSalvataggio->click();
    ASSERT_EQ(env.boxes->Texts().back(), QStringLiteral("Compressione dati Completata"));
    const std::string archive = Slurp(env.drives.Host("C:\\BK\\DATI.ZIP"));
    const std::string copy = Slurp(env.drives.Host("D:\\COPIE\\DATI.ZIP"));

    env.drives.WriteFile("C:\\DATI\\B.BIN", Noise(200000, 2));
    env.boxes->boxes.clear();
    {
        const auto scan = engine::seams::AfterScan.Replace([] { ::raise(SIGTERM); });
        env.form->ButtonEffettuaSalvataggio->click();
    }
    const int signal = platform::StopSignal();
    platform::ResetStopSignalForTests();

    EXPECT_EQ(signal, SIGTERM);
    EXPECT_EQ(env.boxes->Texts(), std::vector<QString>{QStringLiteral("Attivare la procedure di compressione?")});
    EXPECT_EQ(Slurp(env.drives.Host("C:\\BK\\DATI.ZIP")), archive);
    EXPECT_EQ(Slurp(env.drives.Host("D:\\COPIE\\DATI.ZIP")), copy);
    for (const auto& e : fs::recursive_directory_iterator(env.drives.Base()))
        EXPECT_EQ(e.path().filename().string().find(".vmz-"), std::string::npos) << e.path();
}
