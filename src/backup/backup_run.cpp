#include "app/TBaseMainForm.h"
#include "backup/backup_rows.h"
#include "platform/dialogs.h"
#include "system/stop_signals.h"

void TBaseMainForm::ButtonEffettuaSalvataggioClick() {
    OperationGuard guard(*this);
    if (!guard) return;
    if (!platform::MessageConfirm("Attivare la procedure di compressione?")) return;
    const auto lock = BloccaCartellaDiLavoro();
    if (!lock) return;
    if (!ControlloValiditaDati()) {
        platform::ShowMessage("Attenzione: Riscontrato errore durante il controllo di validità dei dati!");
        return;
    }
    const BackupOutcome outcome = AvviaCompressione();
    // The session is ending (a stop signal): what was being written is gone,
    // the program is quitting, and no box would be seen.
    if (platform::StopSignal() != 0) return;
    if (!outcome.Interruption.empty()) {
        platform::ShowError(outcome.Interruption);
        if (!outcome.Failures.empty()) {
            const platform::SummaryBox box = InterruptionFailuresMessage(outcome.Failures);
            platform::ShowMessage(box.text, box.details);
        }
        return;
    }
    const platform::SummaryBox box = CompletionMessage(outcome.Failures, outcome.Notes);
    platform::ShowMessage(box.text, box.details);
}

BackupOutcome TBaseMainForm::AvviaCompressione() {
    MostraStatus();
    BackupRowsSeams seams;
    seams.ResetProgress = [this] { AzzeraStatus(); };
    seams.CopyLine = [this](bool on) { MessaggioCopia(on); };
    seams.CopyProgress = [this](const std::string& destination, int percent) { StatoCopia(destination, percent); };
    seams.Stop = [] { return platform::StopSignal() != 0; };
    seams.Notice = [](const std::string& text) {
        platform::ShowMessage(text);
        return true;
    };
    // The run walks this copy: the progress handlers let input through, and
    // the grid may change meanwhile.
    const SequenceRows rows = RigheSequenza();
    const BackupOutcome outcome = RunBackupRows(rows, ZipFile1, UltimaCartellaData, seams);
    NascondiStatus();
    repaint();
    return outcome;
}
