#pragma once
// What the multi-disk layer asks and tells the operator when an earlier
// backup on the media is at stake: the texts stand here, in one place.
#include <string>

namespace platform {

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

}  // namespace platform
