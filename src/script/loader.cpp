#include <cstdint>

#include "app/TBaseMainForm.h"
#include "platform/dialogs.h"
#include "script/script_file.h"
#include "script/script_line.h"

void TBaseMainForm::AttivazioneDati(const std::string& Path) {
    PrimaRigaOccupata = false;
    std::string data;
    // The script of this window is read where it was found at start-up, by
    // its host path, whether or not a drive holds that directory.
    const ScriptReadStatus status = Path == NomeFileScript && !PercorsoHostScript.empty()
                                        ? ReadScriptHostFile(PercorsoHostScript, SIZE_MAX, data)
                                        : ReadScriptFile(Path, SIZE_MAX, data);
    if (status == ScriptReadStatus::ReadError) {
        // The rows read before the error stay; a line cut by it is no row.
        const size_t end = data.rfind('\r');
        data.resize(end == std::string::npos ? 0 : end + 1);
    } else if (status != ScriptReadStatus::Ok) {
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
    if (malformed || status == ScriptReadStatus::ReadError)
        platform::ShowMessage("File di configurazione vermanto.txt non trovato!");
}
