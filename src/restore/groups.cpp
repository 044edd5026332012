#include "restore/groups.h"

#include "app/TBaseMainForm.h"
#include "platform/dialogs.h"
#include "platform/errors.h"
#include "platform/paths.h"

namespace {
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
    for (int i = 1; i <= rowCount; ++i) {
        const std::string& code = CodeAt(rows, i);
        if (code == "1") {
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

bool CheckGroupRange(const SequenceRows& rows, GroupRange range, const DriveProbe& probe) {
    bool ok = true;
    bool sourceSeen = false;
    bool archiveSeen = false;
    const int lastRow = std::min(range.last, static_cast<int>(rows.size()) - 1);
    for (int r = std::max(range.first, 1); r <= lastRow; ++r) {
        const SequenceRow& row = rows[static_cast<size_t>(r)];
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
    return ok && sourceSeen && archiveSeen;
}

std::string SourceDirectoryOf(const SequenceRow& row) {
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
    std::string dest = sourceDirectory.substr(0, sourceDirectory.size() - 1);
    // "C:" alone would name that drive's current directory, not its root.
    if (dest.size() == 2 && dest[1] == ':') return sourceDirectory;
    return dest;
}

// --- the main window's side: the grid's rows, the question, the drive probe ---

SequenceRows TBaseMainForm::RigheSequenza() const {
    SequenceRows rows(static_cast<size_t>(StringGrid1->RowCount()));
    for (int r = 1; r < StringGrid1->RowCount(); ++r)
        rows[static_cast<size_t>(r)] = {StringGrid1->Cell(0, r), StringGrid1->Cell(1, r), StringGrid1->Cell(2, r)};
    return rows;
}

bool TBaseMainForm::ConfermaRecuperoGruppo(int Gruppo, bool PiuGruppi) {
    if (!PiuGruppi) return true;
    return platform::MessageConfirm("Avviare procedura per elaborazione gruppo N° " + std::to_string(Gruppo) + "?");
}

bool TBaseMainForm::TestRecuperoGruppo(int Gruppo, int& PrimaRiga, int& UltimaRiga) {
    const SequenceRows rows = RigheSequenza();
    const GroupRange range = FindGroupRange(rows, Gruppo);
    PrimaRiga = range.first;
    UltimaRiga = range.last;
    return CheckGroupRange(rows, range, [this](const std::string& drive) {
        try {
            DirectoryListBox1->SetDirectory(drive);
            return true;
        } catch (const std::exception&) {
            // The operator is told by the caller that the group failed its check.
            return false;
        }
    });
}
