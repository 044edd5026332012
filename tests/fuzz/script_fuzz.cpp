// Loading and checking any script: the input is VERMANTO.TXT. The main
// window's loader fills the sequence grid from it and the validation runs over
// the rows, probing drives and paths of a small fixed tree on drive C: (D: is
// a drive whose medium is missing).
#include <QApplication>
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/TBaseMainForm.h"
#include "fuzz_support.h"
#include "platform/dialogs.h"
#include "system/paths.h"

namespace {

TBaseMainForm& Form() {
    static TBaseMainForm* form = [] {
        fuzz::Setup();
        const std::string c = fuzz::DriveC();
        platform::InstallDriveMap({{'C', c}, {'D', c + "/no-medium"}});
        // Every box is answered without a display, a confirmation as the input's questions are.
        static const auto boxes = platform::seams::ShowBox.Replace([](const platform::BoxCall& call) {
            return call.kind != platform::BoxKind::Confirmation || fuzz::Confirm();
        });
        static fuzz::WorkDir tree;  // lives as long as the process
        tree.Write("DATI/A.TXT", "a");
        tree.Write("DATI/SOTTO/B.TXT", "b");
        tree.MakeDir("ARCHIVI");
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "script_fuzz";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
        return new TBaseMainForm;
    }();
    return *form;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TBaseMainForm& form = Form();
    fuzz::BeginInput();
    fuzz::WorkDir work;
    work.Write("VERMANTO.TXT", {reinterpret_cast<const char*>(data), size});
    form.StringGrid1->SetRowCount(2);
    for (int col = 0; col < 3; ++col) form.StringGrid1->SetCell(col, 1, "");
    form.AttivazioneDati(work.Win("VERMANTO.TXT"));
    for (int r = 1; r < form.StringGrid1->RowCount(); ++r) {
        const std::string code = form.StringGrid1->Cell(0, r);
        if (r == 1 && !form.PrimaRigaOccupata) continue;
        FUZZ_CHECK(code.size() == 1 && code[0] >= '0' && code[0] <= '5', "row code '" + code + "'");
        // A value may be empty ("KEY= " loses its one space), a key never.
        FUZZ_CHECK(!form.StringGrid1->Cell(1, r).empty(), "a row without a key");
    }
    form.ControlloValiditaDati();
    return 0;
}
