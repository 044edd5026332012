// The main window's side of the group logic: the question before each group
// and the check of its rows with the main window's drive probe.
#include "app/TBaseMainForm.h"
#include "platform/dialogs.h"
#include "restore/groups.h"

bool TBaseMainForm::ConfermaRecuperoGruppo(int Gruppo, bool PiuGruppi) {
    if (!PiuGruppi) return true;
    return platform::MessageConfirm("Avviare procedura per elaborazione gruppo N° " + std::to_string(Gruppo) + "?");
}

bool TBaseMainForm::TestRecuperoGruppo(const SequenceRows& Righe, int Gruppo, int& PrimaRiga, int& UltimaRiga) {
    const GroupRange range = FindGroupRange(Righe, Gruppo);
    PrimaRiga = range.first;
    UltimaRiga = range.last;
    // A drive that cannot be entered fails the check; the caller tells the operator.
    return CheckGroupRange(Righe, range, [this](const std::string& drive) { return DirectoryListBox1->Enters(drive); });
}
