/*
 * Builds the Italian wording of the multi-disk prompts and failure causes as plain strings;
 * nothing here shows a prompt or touches a disk. Texts about a disk take the archive's Windows
 * path and draw the drive from DriveRootText, so a path without a drive letter still names the
 * current drive. Three of them explain a repeated request and are meant for the last argument of
 * InsertDiskPrompt.
 */
#include "engine/media_texts.h"

#include "engine/split_archive.h"
#include "system/paths.h"

namespace engine {

using platform::WinFileNamePart;

std::string ReplaceEarlierBackupQuestion(const std::string& archiveWin) {
    return "Il disco nell'unità " + DriveRootText(archiveWin) + " contiene il salvataggio precedente " +
           WinFileNamePart(archiveWin) +
           " e non c'è posto per tenerlo accanto al nuovo.\n"
           "Continuando, il salvataggio precedente su questi dischi viene sostituito dal nuovo: "
           "se il nuovo salvataggio non arriva alla fine, non resterà alcun salvataggio utilizzabile.\n"
           "Premere OK per continuare, Cancel per conservare il salvataggio precedente "
           "(il nuovo salvataggio non verrà eseguito).";
}

// A lower-case fragment without a full stop, since it is reported as the cause of a failure and
// not shown as a question.
std::string EarlierBackupKeptText() {
    return "salvataggio precedente conservato, il nuovo salvataggio non è stato scritto";
}

std::string IncompleteSetQuestion(const std::string& archiveWin) {
    return "Il disco nell'unità " + DriveRootText(archiveWin) + " contiene solo una parte dell'archivio " +
           WinFileNamePart(archiveWin) +
           ", senza il suo ultimo disco: è un salvataggio incompleto, che non "
           "si può recuperare.\n"
           "Premere OK per eseguire il nuovo salvataggio al suo posto, Cancel per annullare.";
}

std::string IncompleteSetKeptText() {
    return "archivio incompleto sul disco (manca l'ultimo disco), salvataggio annullato";
}

// The brackets keep the choice to the optional first line: without them everything after it would
// belong to the second branch, and an empty `again` would yield an empty prompt. The line break is
// added here, so the reasons passed in carry none.
std::string InsertDiskPrompt(const std::string& archiveWin, int disk, const std::string& again) {
    return (again.empty() ? std::string() : again + "\n") + "Inserire il disco " + std::to_string(disk) +
           " dell'archivio " + WinFileNamePart(archiveWin) + " nell'unità " + DriveRootText(archiveWin) +
           " e premere OK";
}

std::string SameDiskAgainText(const std::string& archiveWin) {
    return "Nell'unità " + DriveRootText(archiveWin) + " c'è ancora un disco già scritto dell'archivio " +
           WinFileNamePart(archiveWin) + ".";
}

std::string NoUsableDiskText(const std::string& archiveWin) {
    return "Nell'unità " + DriveRootText(archiveWin) + " non c'è un disco utilizzabile.";
}

// Names the archive as well as the drive, because the disk was readable and only lacks space for
// this set's part.
std::string DiskWithoutRoomText(const std::string& archiveWin) {
    return "Il disco nell'unità " + DriveRootText(archiveWin) + " non ha spazio per una parte dell'archivio " +
           WinFileNamePart(archiveWin) + ".";
}

}  // namespace engine
