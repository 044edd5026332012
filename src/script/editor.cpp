#include "app/TBaseMainForm.h"
#include "platform/dialogs.h"
#include "script/TFormEdit.h"
#include "script/editor_text.h"
#include "script/script_file.h"

void TBaseMainForm::ButtonEdita1Click() {
    // A save reloads the grid: never while a run or a restore walks it.
    OperationGuard guard(*this);
    if (!guard) return;
    const auto lock = BloccaCartellaDiLavoro();
    if (!lock) return;
    TFormEdit editor(this);
    editor.setWindowTitle(QStringLiteral("Editazione script operazioni di salvataggio"));

    std::string bytes;
    switch (ReadScriptHostFile(PercorsoHostScript, kMaxEditorBytes, bytes)) {
        case ScriptReadStatus::Ok: break;
        case ScriptReadStatus::CannotOpen:
        case ScriptReadStatus::ReadError: platform::ShowError("Cannot open file " + NomeFileScript); return;
        case ScriptReadStatus::TooLarge:
            platform::ShowError("Il file " + NomeFileScript + " supera la dimensione massima dell'editor (" +
                                std::to_string(kMaxEditorBytes >> 20) + " MiB)");
            return;
    }
    const EditorText loaded = DecodeEditorText(NormaliseLineBreaks(bytes));
    bytes = std::string();
    editor.Memo1->setPlainText(loaded.text);

    // A save that fails shows the editor again with what was typed, so that
    // it can be copied elsewhere or saved once the cause is removed.
    for (;;) {
        editor.Risposta = 2;
        editor.exec();
        if (editor.Risposta != 1) return;
        const std::string text = EncodeEditorText(EditorDocumentText(*editor.Memo1->document()), loaded.utf8);
        if (ReplaceScriptHostFile(PercorsoHostScript, text)) break;
        platform::ShowError("Cannot create file " + NomeFileScript);
    }
    AggiornaScript();
}

void TBaseMainForm::AggiornaScript() {
    // Row 1 keeps its cells: the loader overwrites it only when it stores a row.
    StringGrid1->SetRowCount(2);
    AttivazioneDati(NomeFileScript);
}
