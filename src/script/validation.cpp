/*
 * Runs the validity check on the form's sequence rows, probing drives through DirectoryListBox1.
 */
#include "app/TBaseMainForm.h"
#include "script/script_load.h"

bool TBaseMainForm::ControlloValiditaDati() {
    return SequenceRowsValid(RigheSequenza(), [this](const std::string& p) { return DirectoryListBox1->Enters(p); });
}
