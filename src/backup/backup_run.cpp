#include <exception>

#include "app/TBaseMainForm.h"
#include "backup/file_ops.h"
#include "platform/dialogs.h"
#include "platform/errors.h"
#include "platform/paths.h"

namespace {

// Texts handed to the zip component travel through a 2048-byte buffer with
// its terminating NUL; a longer one would be cut, so its row fails instead.
constexpr size_t kMaxComponentText = 2047;

bool EndsWithBackslash(const std::string& s) { return !s.empty() && s.back() == '\\'; }

}  // namespace

void TBaseMainForm::ButtonEffettuaSalvataggioClick() {
    OperationGuard guard(*this);
    if (!guard) return;
    if (!platform::MessageConfirm("Attivare la procedure di compressione?")) return;
    if (!ControlloValiditaDati()) {
        platform::ShowMessage(
            "Attenzione: Riscontrato errore durante il controllo di validità dei dati!");
        return;
    }
    const BackupOutcome outcome = AvviaCompressione();
    if (!outcome.Interruption.empty()) {
        platform::ShowError(outcome.Interruption);
        if (!outcome.Failures.empty()) {
            const platform::SummaryBox box = InterruptionFailuresMessage(outcome.Failures);
            platform::ShowMessage(box.text, box.details);
        }
        return;
    }
    const platform::SummaryBox box = CompletionMessage(outcome.Failures);
    platform::ShowMessage(box.text, box.details);
}

BackupOutcome TBaseMainForm::AvviaCompressione() {
    BackupOutcome outcome;
    MostraStatus();

    // State of this run only; what outlives it sits in ZipFile1 and UltimaCartellaData.
    std::string itemList;
    std::string archivePath;
    bool sourceUsable = false;   // the latest source row gave an item list
    bool archiveWritten = false;     // the latest archive row's zip succeeded
    bool archiveIncomplete = false;  // it was written without the files it could not read
    bool archiveSpread = false;      // it lies on several media, not in one file

    try {
        for (int r = 1; r < StringGrid1->RowCount(); ++r) {
            const std::string& code = StringGrid1->Cell(0, r);
            const std::string& key = StringGrid1->Cell(1, r);
            const std::string& value = StringGrid1->Cell(2, r);
            auto failed = [&](std::string reason, std::string item = {}) {
                outcome.Failures.push_back({r, key, value, std::move(reason), std::move(item)});
            };

            if (code == "1") {
                if (key == "DIRECTORY ORIGINE")
                    itemList = value + (EndsWithBackslash(value) ? "*.*" : "\\*.*");
                else if (key == "FILE ORIGINE")
                    itemList = value;
                else
                    continue;
                sourceUsable = itemList.size() <= kMaxComponentText;
                if (!sourceUsable) {
                    // The next archive must not take the previous group's source instead.
                    failed("origine più lunga di 2047 caratteri");
                    itemList.clear();
                }
                ZipFile1.lpszItemList = itemList;
            } else if (code == "2") {
                if (itemList.find("*.*") == std::string::npos)
                    ZipFile1.Options.RecurseFlag = false;
                else if (value == "COMPRIMI SOLO DIRECTORY")
                    ZipFile1.Options.RecurseFlag = false;
                else if (value == "COMPRIMI SOTTODIRECTORY")
                    ZipFile1.Options.RecurseFlag = true;
            } else if (code == "3") {
                if (key == "COMPRIMI MULTIDISCO IN")
                    ZipFile1.wMultiVolControl |= platform::MV_USEMULTI;
                else
                    ZipFile1.wMultiVolControl &= ~platform::MV_USEMULTI;
                archivePath = value;
                archiveWritten = false;
                archiveIncomplete = false;
                archiveSpread = false;
                std::string dir = platform::WinDirectoryPart(archivePath);
                if (archivePath.empty() || dir.empty() || platform::WinFileNamePart(archivePath).empty()) {
                    failed("percorso dell'archivio senza cartella o senza nome");
                    continue;
                }
                if (archivePath.size() > kMaxComponentText) {
                    failed("percorso dell'archivio più lungo di 2047 caratteri");
                    continue;
                }
                if (!sourceUsable) {
                    failed("nessuna origine valida da comprimere");
                    continue;
                }
                dir = platform::WithTrailingBackslash(dir);
                if (dir.size() > 3 && !platform::DirectoryExists(dir)) CreaPercorsoTotale(dir);
                ZipFile1.lpszZipFile = archivePath;
                AzzeraStatus();
                const int rc = ZipFile1.Execute(platform::TZipFile::kActionAdd);
                archiveWritten = rc == 0;
                archiveIncomplete = rc == platform::TZipFile::kFilesLeftOut;
                archiveSpread = (ZipFile1.wMultiVolControl & platform::MV_USEMULTI) &&
                                ZipFile1.LastAddSpreadOverMedia();
                if (rc != 0) {
                    // Each file left out is a line of its own; the archive
                    // itself fails only when nothing went into it.
                    const auto& leftOut = ZipFile1.LeftOutFiles();
                    for (const platform::TZipLeftOut& l : leftOut) failed(l.Cause, l.Path);
                    if (leftOut.empty())
                        failed(ZipFile1.ErrorText());
                    else if (rc != platform::TZipFile::kFilesLeftOut)
                        failed("nessun file aggiunto, archivio non scritto");
                }
            } else if (code == "4") {
                if (value.empty()) {
                    failed("cartella di destinazione vuota");
                    continue;
                }
                if (!archiveWritten) {
                    // Whatever stands at the archive path is not this run's
                    // archive, or lacks files that the copy may still hold.
                    failed(archiveIncomplete ? "archivio incompleto, non copiato" : "archivio non creato");
                    continue;
                }
                if (archiveSpread) {
                    // Its last medium holds only the last segment: a copy of that
                    // alone would look like an archive and restore nothing.
                    failed("archivio su più dischi: copia non eseguita");
                    continue;
                }
                const std::string dir = platform::WithTrailingBackslash(value);
                if (dir.size() > 3 && !platform::DirectoryExists(dir)) CreaPercorsoTotale(dir);
                const std::string name = platform::WinFileNamePart(archivePath);
                std::string reason;
                MessaggioCopia(true);
                const bool copied = CopiaFile(archivePath, dir + name, &reason);
                MessaggioCopia(false);
                if (!copied) failed(reason);
            } else if (code == "5") {
                if (key == "CREA CARTELLA DATA IN") {
                    std::string reason;
                    UltimaCartellaData = CreaCartellaData(value, &reason);
                    if (!reason.empty()) failed(reason);
                } else if (key == "COPIA FILE IN CARTELLA DATA") {
                    if (!platform::FileExists(value)) {
                        platform::ShowMessage("File non trovato");
                        continue;
                    }
                    const std::string name = platform::WinFileNamePart(value);
                    std::string reason;
                    MessaggioCopia(true);
                    const bool copied = CopiaFile(value, UltimaCartellaData + "\\" + name, &reason);
                    MessaggioCopia(false);
                    if (!copied) failed(reason);
                }
            }
        }
    } catch (const std::exception& e) {
        // An I/O error (a directory that cannot be made current) ends the run:
        // the rows after it are not executed.
        outcome.Interruption = e.what();
        MessaggioCopia(false);
    }

    NascondiStatus();
    repaint();
    return outcome;
}
