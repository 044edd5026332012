#include "app/TBaseMainForm.h"
#include "platform/dialogs.h"
#include "script/script_load.h"

void TBaseMainForm::AttivazioneDati(const std::string& Path) {
    PrimaRigaOccupata = false;
    // The script of this window is read where it was found at start-up, by
    // its host path, whether or not a drive holds that directory.
    LoadedScript loaded = LoadScript(Path, Path == NomeFileScript ? PercorsoHostScript : std::string());
    if (loaded.status == ScriptLoadStatus::Missing) {
        platform::ShowMessage("File di configurazione vermanto.txt non trovato!");
        return;
    }
    if (!loaded.lastLine.empty()) RigaLetta = loaded.lastLine;
    StringGrid1->BeginUpdate();
    for (ScriptRow& row : loaded.rows) {
        const int r = LoadedRowPlace(StringGrid1->RowCount(), PrimaRigaOccupata);
        if (r == StringGrid1->RowCount()) StringGrid1->SetRowCount(r + 1);
        StringGrid1->SetCell(0, r, std::move(row.code));
        StringGrid1->SetCell(1, r, std::move(row.key));
        StringGrid1->SetCell(2, r, std::move(row.value));
    }
    StringGrid1->EndUpdate();
    if (loaded.status != ScriptLoadStatus::Ok)
        platform::ShowMessage("File di configurazione vermanto.txt non trovato!");
}
