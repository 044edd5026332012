#include <cstdint>

#include "app/TBaseMainForm.h"
#include "platform/dialogs.h"
#include "script/script_file.h"
#include "script/script_line.h"

void TBaseMainForm::AttivazioneDati(const std::string& Path) {
    PrimaRigaOccupata = false;
    std::string data;
    if (ReadScriptFile(Path, SIZE_MAX, data) != ScriptReadStatus::Ok) {
        platform::ShowMessage("File di configurazione vermanto.txt non trovato!");
        return;
    }
    ScriptLineReader reader(data);
    bool malformed = false;
    StringGrid1->BeginUpdate();
    while (const auto line = reader.Next()) {
        RigaLetta.assign(line->data(), line->size());
        auto row = ParseScriptLine(*line);
        if (!row) {
            malformed = true;
            break;
        }
        int r = 1;
        if (StringGrid1->RowCount() == 2 && !PrimaRigaOccupata) {
            PrimaRigaOccupata = true;
        } else {
            r = StringGrid1->RowCount();
            StringGrid1->SetRowCount(r + 1);
        }
        StringGrid1->SetCell(0, r, std::move(row->code));
        StringGrid1->SetCell(1, r, std::move(row->key));
        StringGrid1->SetCell(2, r, std::move(row->value));
    }
    StringGrid1->EndUpdate();
    if (malformed) platform::ShowMessage("File di configurazione vermanto.txt non trovato!");
}
