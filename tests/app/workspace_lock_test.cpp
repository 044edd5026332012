// One operation per workspace: the window's operations and vermanto-esegui
// take the same lock on the workspace directory and refuse while it is held.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>

#include "app/TBaseMainForm.h"
#include "app/runner.h"
#include "platform/workspace_lock.h"
#include "support/box_recorder.h"
#include "support/temp_drives.h"

namespace fs = std::filesystem;

namespace {
const char* kScript =
    "DIRECTORY ORIGINE = C:\\DATI\r\n"
    "COMPRIMI IN = C:\\BK\\DATI.ZIP\r\n";
}

// While a scheduled run holds the workspace, each button that would read or
// write it says so and does nothing else.
TEST(WorkspaceLock, WindowOperationsRefuseAHeldWorkspace) {
    struct Case {
        const char* button;
        std::vector<QString> boxes;
    };
    const QString busy = QString::fromUtf8(platform::kWorkspaceBusy);
    const Case cases[] = {
        {"salvataggio", {QStringLiteral("Attivare la procedure di compressione?"), busy}},
        {"recupero", {busy}},
        {"editor", {busy}},  // the editor would open modal: the test would hang
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        TempDrives d;
        d.WriteFile("C:\\VERMANTO.TXT", kScript);
        d.WriteFile("C:\\DATI\\A.TXT", "alfa");
        BoxRecorder boxes;
        TBaseMainForm form;
        platform::WorkspaceLock other(d.Root('C'));
        ASSERT_TRUE(other);
        const std::string name = c.button;
        if (name == "salvataggio") form.ButtonEffettuaSalvataggio->click();
        if (name == "recupero") form.ButtonAvviaRecuperoDati->click();
        if (name == "editor") form.ButtonEdita1->click();
        EXPECT_EQ(boxes.Texts(), c.boxes);
        EXPECT_FALSE(fs::exists(d.Host("C:\\BK\\DATI.ZIP")));
        EXPECT_TRUE(form.ButtonEffettuaSalvataggio->isEnabled());
    }
}

// The window's run holds the lock from start to end: a scheduled run in the
// middle of it is refused (exit 3), and one after it works.
TEST(WorkspaceLock, WindowRunHoldsTheWorkspaceUntilItEnds) {
    TempDrives d;
    d.WriteFile("C:\\VERMANTO.TXT", kScript);
    d.WriteFile("C:\\DATI\\A.TXT", "alfa");
    BoxRecorder boxes;
    TBaseMainForm form;
    std::optional<int> during;
    std::string duringErr;
    form.ZipFile1.Tuning.AfterScan = [&] {
        std::ostringstream out, err;
        during = RunUnattended({"--quiet", d.Root('C')}, out, err);
        duringErr = err.str();
    };
    form.ButtonEffettuaSalvataggio->click();
    ASSERT_TRUE(during.has_value());
    EXPECT_EQ(*during, kRunnerBusy);
    EXPECT_NE(duringErr.find(platform::kWorkspaceBusy), std::string::npos) << duringErr;
    EXPECT_EQ(boxes.Texts().back(), QStringLiteral("Compressione dati Completata"));

    form.ZipFile1.Tuning.AfterScan = {};
    std::ostringstream out, err;
    EXPECT_EQ(RunUnattended({"--quiet", d.Root('C')}, out, err), kRunnerCompleted) << err.str();
}
