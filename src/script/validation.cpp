#include <vector>

#include "app/TBaseMainForm.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "script/validation_rules.h"

bool TBaseMainForm::ControlloValiditaDati() {
    std::vector<ScriptRow> rows;
    rows.reserve(static_cast<size_t>(std::max(0, StringGrid1->RowCount() - 1)));
    for (int r = 1; r < StringGrid1->RowCount(); ++r)
        rows.push_back({StringGrid1->Cell(0, r), StringGrid1->Cell(1, r), StringGrid1->Cell(2, r)});

    ValidationTests tests;
    tests.DirectoryExists = [](const std::string& p) { return platform::DirectoryExists(p); };
    tests.FileExists = [](const std::string& p) { return platform::FileExists(p); };
    // The probe leaves the process in the directory it entered; a drive that
    // cannot be entered only fails the test.
    tests.ProbeDrive = [this](const std::string& p) {
        try {
            DirectoryListBox1->SetDirectory(p);
            return true;
        } catch (const platform::EInOutError&) {
            return false;
        }
    };
    return ScriptRowsValid(rows, tests);
}
