/*
 * Turns a script's rows into backup groups by walking their codes: "1" opens a group and the next
 * "3" completes it. The restore first counts the groups, then for each number finds its rows and
 * checks them before anything is listed. The path helpers serve both that check and the restore,
 * and pass an empty directory on as empty so that the check can reject it. Each walk starts at row
 * 1, leaving row 0 out.
 */
#include "restore/groups.h"

#include <algorithm>

#include "system/paths.h"

namespace {
// CodeAt returns a reference, so its fallback must outlive the call.
const std::string kNoCode;

// The code at a walk position; the position one past the last data row has
// no row and counts as no code at all.
const std::string& CodeAt(const SequenceRows& rows, int i) {
    return i >= 1 && i < static_cast<int>(rows.size()) ? rows[static_cast<size_t>(i)].code : kNoCode;
}
}  // namespace

int CountGroups(const SequenceRows& rows) {
    int count = 0;
    bool open = false;
    for (size_t r = 1; r < rows.size(); ++r) {
        // Codes 1, 1, 3, 3 give one group: the second "1" changes nothing and the second "3" finds
        // none open.
        if (rows[r].code == "1") open = true;
        if (rows[r].code == "3" && open) {
            ++count;
            open = false;
        }
    }
    return count;
}

GroupRange FindGroupRange(const SequenceRows& rows, int n) {
    const int rowCount = static_cast<int>(rows.size());
    GroupRange range{1, rowCount - 1};
    int lastSource = 1;
    int completed = 0;
    bool open = false;
    // One step past the last row closes a final group that no source row follows. With codes 1, 3,
    // 4, 1, 3 in rows 1 to 5, group 1 is set at i = 4 as rows 1-3, and group 2 at i = 6 as rows
    // 4-5.
    for (int i = 1; i <= rowCount; ++i) {
        const std::string& code = CodeAt(rows, i);
        if (code == "1") {
            // Must run before lastSource moves on to the new source row.
            if (completed == n) range = {lastSource, i - 1};
            lastSource = i;
            open = true;
        }
        if (code == "3" && open) {
            ++completed;
            open = false;
        }
        if (completed == n && i == rowCount) range = {lastSource, rowCount - 1};
    }
    return range;
}

bool CheckGroupRange(const SequenceRows& rows, GroupRange range, const platform::EntersDrive& probe) {
    bool ok = true;
    bool sourceSeen = false;
    bool archiveSeen = false;
    const int lastRow = std::min(range.last, static_cast<int>(rows.size()) - 1);
    for (int r = std::max(range.first, 1); r <= lastRow; ++r) {
        const ScriptRow& row = rows[static_cast<size_t>(r)];
        if (row.code == "1") {
            if (!probe(row.value.substr(0, 3))) ok = false;
            if (SourceDirectoryOf(row).empty()) ok = false;
            sourceSeen = true;
        }
        if (row.code == "0") ok = false;
        if (row.code == "3") {
            if (sourceSeen)
                archiveSeen = true;
            else
                ok = false;
            if (SplitArchivePath(row.value).directory.empty()) ok = false;
        }
        if (row.code == "4" && (!archiveSeen || row.value.empty())) ok = false;
    }
    // An empty range leaves ok true; the two flags make it fail.
    return ok && sourceSeen && archiveSeen;
}

std::string SourceDirectoryOf(const ScriptRow& row) {
    const std::string dir = row.key == "FILE ORIGINE" ? platform::WinDirectoryPart(row.value) : row.value;
    return dir.empty() ? std::string{} : platform::WithTrailingBackslash(dir);
}

ArchiveLocation SplitArchivePath(const std::string& value) {
    ArchiveLocation loc{platform::WinDirectoryPart(value), platform::WinFileNamePart(value)};
    if (!loc.directory.empty()) loc.directory = platform::WithTrailingBackslash(loc.directory);
    return loc;
}

std::string DestinationOf(const std::string& sourceDirectory) {
    if (sourceDirectory.empty()) return {};
    // Relies on the trailing "\" that SourceDirectoryOf adds: "C:\Dati\" gives "C:\Dati".
    std::string dest = sourceDirectory.substr(0, sourceDirectory.size() - 1);
    // "C:" alone would name that drive's current directory, not its root.
    if (dest.size() == 2 && dest[1] == ':') return sourceDirectory;
    return dest;
}
