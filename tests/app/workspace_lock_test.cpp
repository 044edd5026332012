// One operation per workspace: the window's operations and vermanto-esegui
// take the same lock on the workspace directory and refuse while it is held.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "app/TBaseMainForm.h"
#include "app/runner.h"
#include "restore/TListaZipForm.h"
#include "script/TFormEdit.h"
#include "support/temp_drives.h"
#include "support/widgets/box_recorder.h"
#include "support/widgets/modal_driver.h"
#include "system/workspace_lock.h"

namespace fs = std::filesystem;

namespace {
const char* kScript =
    "DIRECTORY ORIGINE = C:\\DATI\r\n"
    "COMPRIMI IN = C:\\BK\\DATI.ZIP\r\n";

// The boxes' texts, readable in a failure's report.
std::vector<std::string> Texts(const BoxRecorder& boxes) {
    std::vector<std::string> out;
    for (const QString& t : boxes.Texts()) out.push_back(t.toStdString());
    return out;
}
}  // namespace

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
    {
        std::optional<int> during;
        std::string duringErr;
        const auto scan = engine::seams::AfterScan.Replace([&] {
            std::ostringstream out, err;
            during = RunUnattended({"--quiet", d.Root('C')}, out, err);
            duringErr = err.str();
        });
        form.ButtonEffettuaSalvataggio->click();
        ASSERT_TRUE(during.has_value());
        EXPECT_EQ(*during, kRunnerBusy);
        EXPECT_NE(duringErr.find(platform::kWorkspaceBusy), std::string::npos) << duringErr;
        EXPECT_EQ(boxes.Texts().back(), QStringLiteral("Compressione dati Completata"));
    }

    std::ostringstream out, err;
    EXPECT_EQ(RunUnattended({"--quiet", d.Root('C')}, out, err), kRunnerCompleted) << err.str();
}

// Started outside every drive (C: mapped elsewhere), the window has no Windows
// form of its start-up directory; its operations lock that directory by its
// host path, as a scheduled run started there does. While it is held each
// button says so; once it is free each one does its work.
TEST(WorkspaceLock, StartedOutsideEveryDriveTheStartUpDirectoryIsTheWorkspace) {
    TempDrives d;
    d.WriteFile("C:\\DATI\\A.TXT", "alfa");
    const std::string outside = d.Base() + "/fuori";
    fs::create_directories(outside);
    std::ofstream(outside + "/vermanto.txt") << kScript;
    ASSERT_EQ(::chdir(outside.c_str()), 0);
    BoxRecorder boxes;
    TBaseMainForm form;
    ASSERT_EQ(form.DirectoryCorrente, "");
    ASSERT_EQ(form.StringGrid1->Cell(1, 2), "COMPRIMI IN");

    const std::string confirm = "Attivare la procedure di compressione?";
    const std::string busy = platform::kWorkspaceBusy;
    {
        platform::WorkspaceLock other(outside);
        ASSERT_TRUE(other);
        form.ButtonEffettuaSalvataggio->click();
        form.ButtonAvviaRecuperoDati->click();
        form.ButtonEdita1->click();
        EXPECT_EQ(Texts(boxes), (std::vector<std::string>{confirm, busy, busy, busy}));
        EXPECT_FALSE(fs::exists(d.Host("C:\\BK\\DATI.ZIP")));
    }

    boxes.boxes.clear();
    form.ButtonEffettuaSalvataggio->click();
    EXPECT_EQ(Texts(boxes), (std::vector<std::string>{confirm, "Compressione dati Completata"}));
    EXPECT_TRUE(fs::exists(d.Host("C:\\BK\\DATI.ZIP")));

    // The restore offers the archive just written, the editor opens the script.
    boxes.boxes.clear();
    bool offered = false, edited = false;
    ModalDriver driver({[&](QWidget* w) {
                            auto* chooser = qobject_cast<TListaZipForm*>(w);
                            ASSERT_NE(chooser, nullptr) << w->metaObject()->className();
                            offered = chooser->StringGrid1->Cell(1, 1) == "DATI.ZIP";
                            chooser->ButtonChiudi->click();
                        },
                        [&](QWidget* w) {
                            auto* editor = qobject_cast<TFormEdit*>(w);
                            ASSERT_NE(editor, nullptr) << w->metaObject()->className();
                            edited = editor->Memo1->toPlainText().startsWith(QStringLiteral("DIRECTORY ORIGINE"));
                            editor->ButtonNo->click();
                        }});
    form.ButtonAvviaRecuperoDati->click();
    form.ButtonEdita1->click();
    EXPECT_EQ(driver.StepsRun(), 2);
    EXPECT_TRUE(offered);
    EXPECT_TRUE(edited);
    EXPECT_EQ(Texts(boxes), std::vector<std::string>{});
}
