#pragma once
// What the multi-disk layer asks and tells the operator when an earlier
// backup on the media is at stake: the texts stand here, in one place.
#include <string>

namespace engine {

// Asked once, before any file of the earlier backup `archiveWin` is removed or
// overwritten while the new one is not yet complete.
std::string ReplaceEarlierBackupQuestion(const std::string& archiveWin);
// The cause of a failed add when the operator chose to keep the earlier backup.
std::string EarlierBackupKeptText();

// Asked when the medium holds parts of `archiveWin` but not its last disk,
// even after the operator was asked for it.
std::string IncompleteSetQuestion(const std::string& archiveWin);
// The cause of a failed add when the operator did not give up the incomplete set.
std::string IncompleteSetKeptText();

// Asks for disk `disk` (1 for the first) of the set written as `archiveWin`,
// so the operator can number the disks as the restore will ask for them.
// `again`, when given, says first why the same disk is asked for once more.
std::string InsertDiskPrompt(const std::string& archiveWin, int disk, const std::string& again = {});
// Why a disk is asked for again: OK was pressed with a disk of this set still
// in the drive, with no usable disk in it, or with one too full to take a part.
std::string SameDiskAgainText(const std::string& archiveWin);
std::string NoUsableDiskText(const std::string& archiveWin);
std::string DiskWithoutRoomText(const std::string& archiveWin);

}  // namespace engine
