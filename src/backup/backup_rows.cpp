#include "backup/backup_rows.h"

#include <chrono>
#include <exception>
#include <future>
#include <optional>

#include "backup/file_ops.h"
#include "engine/TZipFile.h"
#include "engine/archive_verify.h"
#include "system/errors.h"
#include "system/paths.h"
#include "system/temp_file.h"
namespace {

// Texts handed to the zip component travel through a 2048-byte buffer with
// its terminating NUL; a longer one would be cut, so its row fails instead.
constexpr size_t kMaxComponentText = 2047;

bool EndsWithBackslash(const std::string& s) { return !s.empty() && s.back() == '\\'; }

// The archive's check on a thread of its own, `waiting` called every 50 ms
// meanwhile: a large archive takes seconds, and the windows must not freeze.
// When `waiting` leaves by an exception (a stop), the check ends first.
std::string VerifyWhileWaiting(const std::string& archive, const std::function<void()>& waiting) {
    auto check = std::async(std::launch::async, [&archive] { return engine::VerifyArchive(archive); });
    while (check.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        if (waiting) waiting();
    return check.get();
}

// Thrown through a copy's progress when the run is asked to stop.
struct CopyStopped {};

// One run over the rows: what it was given, what it collects, and the state
// of the group at work. What outlives the run sits in `zip` and `lastDateFolder`.
struct RowsRun {
    RowsRun(engine::TZipFile& zip, std::string& lastDateFolder, const BackupRowsSeams& seams)
        : zip(zip), lastDateFolder(lastDateFolder), seams(seams) {}

    engine::TZipFile& zip;
    std::string& lastDateFolder;
    const BackupRowsSeams& seams;
    BackupOutcome outcome;

    std::string itemList;
    std::string archivePath;
    bool sourceUsable = false;       // the latest source row gave an item list
    bool archiveWritten = false;     // the latest archive row's zip succeeded
    bool archiveIncomplete = false;  // it was written without the files it could not read
    bool archiveSpread = false;      // it lies on several media, not in one file
    // What the check of the latest archive found: empty when it is whole (it
    // was read back as this run wrote it, or checked before a copy), unset
    // until a copy needs to know.
    std::optional<std::string> archiveProblem;

    bool Stopping() const { return seams.Stop && seams.Stop(); }
    void CopyLine(bool on) const {
        if (seams.CopyLine) seams.CopyLine(on);
    }
    std::string TakeQuestion() const { return seams.UnansweredQuestion ? seams.UnansweredQuestion() : std::string(); }
    // A copy with the run's progress and stop; `stopped` is set when a stop
    // left it, which is then no failure.
    bool Copy(const std::string& from, const std::string& to, std::string* reason, bool& stopped,
              CopySettings settings = {}, CopyDone* how = nullptr) const {
        if (seams.CopyProgress || seams.Stop)
            settings.progress = [this, &to](int percent) {
                if (seams.CopyProgress) seams.CopyProgress(to, percent);
                if (Stopping()) throw CopyStopped{};
            };
        CopyLine(true);
        bool copied = false;
        try {
            copied = CopyFileReplacing(from, to, reason, settings, how);
        } catch (const CopyStopped&) {
            // Leaving the copy through its progress closed its files: its
            // temporary one, held by nobody now, goes; the destination is as
            // it was (or gone, when it was being overwritten in place).
            if (const auto host = platform::HostPath(to)) platform::RemoveTempLeftovers(*host);
            stopped = true;
        }
        CopyLine(false);
        return copied;
    }
};

// One row at work: what it did, as its handler tells it.
struct RowAtWork {
    RowAtWork(RowsRun& run, int r, const ScriptRow& line) : run(run), line(line) {
        result.Row = r;
        result.Line = &line;
    }

    RowsRun& run;
    const ScriptRow& line;
    BackupRowResult result;
    bool carriedOut = false;  // the row is reported (RowDone) even without a failure

    void Failed(std::string reason, std::string item = {}) {
        if (const std::string q = run.TakeQuestion(); !q.empty()) reason = OperatorNeededReason(q, reason);
        run.outcome.Failures.push_back({result.Row, line.key, line.value, std::move(reason), std::move(item)});
        result.Failures.push_back(run.outcome.Failures.back());
        carriedOut = true;
    }
    void Noted(std::string text) {
        run.outcome.Notes.push_back({result.Row, line.key, line.value, std::move(text), {}});
        result.Notes.push_back(run.outcome.Notes.back());
    }
};

// The next archive's item list. One too long for the component fails its row
// and leaves none: the next archive must not take the previous group's source.
void TakeSource(RowAtWork& row, std::string itemList) {
    RowsRun& run = row.run;
    run.itemList = std::move(itemList);
    run.sourceUsable = run.itemList.size() <= kMaxComponentText;
    if (!run.sourceUsable) {
        row.Failed("origine più lunga di 2047 caratteri");
        run.itemList.clear();
    }
    run.zip.lpszItemList = run.itemList;
}

void DirectorySourceRow(RowAtWork& row) {
    const std::string& value = row.line.value;
    TakeSource(row, value + (EndsWithBackslash(value) ? "*.*" : "\\*.*"));
}

void FileSourceRow(RowAtWork& row) { TakeSource(row, row.line.value); }

void OptionRow(RowAtWork& row) {
    engine::TZipFile& zip = row.run.zip;
    if (row.run.itemList.find("*.*") == std::string::npos)
        zip.Options.RecurseFlag = false;
    else if (row.line.value == "COMPRIMI SOLO DIRECTORY")
        zip.Options.RecurseFlag = false;
    else if (row.line.value == "COMPRIMI SOTTODIRECTORY")
        zip.Options.RecurseFlag = true;
}

// An archive row's failures once the zip returned `rc` (not 0, not a stop).
// Each file left out, and each damaged member taken again, is a line of its
// own; the archive itself fails only when nothing went into it.
void ArchiveFailures(RowAtWork& row, int rc) {
    const engine::TZipFile& zip = row.run.zip;
    const auto& leftOut = zip.LeftOutFiles();
    const auto& retaken = zip.RetakenFiles();
    for (const engine::TZipLeftOut& l : leftOut) row.Failed(l.Cause, l.Path);
    for (const engine::TZipLeftOut& l : retaken) row.Failed(l.Cause, l.Path);
    if (leftOut.empty() && retaken.empty())
        row.Failed(zip.ErrorText());
    else if (rc == engine::TZipFile::kNothingToAdd)
        row.Failed("nessun file aggiunto, archivio non scritto");
    else if (rc != engine::TZipFile::kFilesLeftOut && rc != engine::TZipFile::kMembersRetaken)
        row.Failed(zip.ErrorText());  // the files were listed, the archive then failed
}

// The zip of the group into the row's archive, whose directory is made first.
void WriteArchive(RowAtWork& row, const std::string& dir) {
    RowsRun& run = row.run;
    engine::TZipFile& zip = run.zip;
    if (dir.size() > 3 && !platform::DirectoryExists(dir)) CreateFullPath(dir);
    zip.lpszZipFile = run.archivePath;
    if (run.seams.ResetProgress) run.seams.ResetProgress();
    const int rc = zip.Execute(engine::TZipFile::kActionAdd);
    row.result.Stopped = rc == engine::TZipFile::kCancelled && run.Stopping();
    // Members of the earlier archive that were damaged and taken again
    // leave a complete archive: it is copied, and the operator told.
    run.archiveWritten = rc == 0 || rc == engine::TZipFile::kMembersRetaken;
    run.archiveIncomplete = rc == engine::TZipFile::kFilesLeftOut;
    run.archiveSpread = (zip.wMultiVolControl & engine::MV_USEMULTI) && zip.LastAddSpreadOverMedia();
    if (zip.LastAddReadBack()) run.archiveProblem = std::string();
    if (run.archiveWritten || run.archiveIncomplete) row.result.Written = run.archivePath;
    if (rc != 0 && !row.result.Stopped) ArchiveFailures(row, rc);
}

void ArchiveRow(RowAtWork& row) {
    RowsRun& run = row.run;
    row.carriedOut = true;
    if (row.line.key == "COMPRIMI MULTIDISCO IN")
        run.zip.wMultiVolControl |= engine::MV_USEMULTI;
    else
        run.zip.wMultiVolControl &= ~engine::MV_USEMULTI;
    run.archivePath = row.line.value;
    run.archiveWritten = false;
    run.archiveIncomplete = false;
    run.archiveSpread = false;
    run.archiveProblem.reset();
    const std::string& path = run.archivePath;
    const std::string dir = platform::WinDirectoryPart(path);
    if (path.empty() || dir.empty() || platform::WinFileNamePart(path).empty())
        row.Failed("percorso dell'archivio senza cartella o senza nome");
    else if (path.size() > kMaxComponentText)
        row.Failed("percorso dell'archivio più lungo di 2047 caratteri");
    else if (!run.sourceUsable)
        row.Failed("nessuna origine valida da comprimere");
    else
        WriteArchive(row, platform::WithTrailingBackslash(dir));
}

// The copy of the group's archive into `dir`, its directory made first.
void CopyArchive(RowAtWork& row, const std::string& dir) {
    RowsRun& run = row.run;
    if (dir.size() > 3 && !platform::DirectoryExists(dir)) CreateFullPath(dir);
    const std::string to = dir + platform::WinFileNamePart(run.archivePath);
    // An archive this run did not write and read back (left as it was,
    // nothing having changed) may have decayed on its disk since: it is
    // checked before it replaces an earlier copy, which otherwise would take
    // its damage.
    CopySettings settings;
    settings.beforeWriting = [&run, &to]() -> std::string {
        if (!run.archiveProblem)
            run.archiveProblem = VerifyWhileWaiting(run.archivePath, [&run, &to] {
                if (run.seams.CopyProgress) run.seams.CopyProgress(to, 0);
                if (run.Stopping()) throw CopyStopped{};
            });
        return run.archiveProblem->empty() ? std::string() : "copia non eseguita: " + *run.archiveProblem;
    };
    // The archive stays whole on its own disk: a medium with room for one
    // copy only may lose the earlier copy to it.
    settings.inPlaceWhenNoRoom = true;
    std::string reason;
    CopyDone how = CopyDone::Written;
    if (run.Copy(run.archivePath, to, &reason, row.result.Stopped, settings, &how)) {
        row.result.Written = to;
        if (how == CopyDone::InPlace) row.Noted(kReplacedInPlace);
    } else if (!row.result.Stopped) {
        row.Failed(reason);
    }
}

void CopyArchiveRow(RowAtWork& row) {
    const RowsRun& run = row.run;
    row.carriedOut = true;
    if (row.line.value.empty())
        row.Failed("cartella di destinazione vuota");
    else if (!run.archiveWritten)
        // Whatever stands at the archive path is not this run's archive, or
        // lacks files that the copy may still hold.
        row.Failed(run.archiveIncomplete ? "archivio incompleto, non copiato" : "archivio non creato");
    else if (run.archiveSpread)
        // Its last medium holds only the last segment: a copy of that alone
        // would look like an archive and restore nothing.
        row.Failed("archivio su più dischi: copia non eseguita");
    else
        CopyArchive(row, platform::WithTrailingBackslash(row.line.value));
}

void DateFolderRow(RowAtWork& row) {
    row.carriedOut = true;
    std::string reason;
    row.run.lastDateFolder = CreaCartellaData(row.line.value, &reason);
    if (!reason.empty()) row.Failed(reason);
}

void DateFolderCopyRow(RowAtWork& row) {
    const RowsRun& run = row.run;
    const std::string& value = row.line.value;
    row.carriedOut = true;
    if (!platform::FileExists(value)) {
        if (!run.seams.Notice || !run.seams.Notice("File non trovato")) row.Failed("File non trovato");
        return;
    }
    std::string reason;
    const std::string to = run.lastDateFolder + "\\" + platform::WinFileNamePart(value);
    if (!run.Copy(value, to, &reason, row.result.Stopped) && !row.result.Stopped) row.Failed(reason);
}

// The rows the run carries out, by code and instruction (any instruction
// where none is given); a row found in none does nothing.
using RowHandler = void (*)(RowAtWork&);
struct RowKind {
    const char* code;
    const char* key;
    RowHandler handle;
};
constexpr RowKind kRowKinds[] = {
    {"1", "DIRECTORY ORIGINE", DirectorySourceRow},
    {"1", "FILE ORIGINE", FileSourceRow},
    {"2", nullptr, OptionRow},
    {"3", nullptr, ArchiveRow},
    {"4", nullptr, CopyArchiveRow},
    {"5", "CREA CARTELLA DATA IN", DateFolderRow},
    {"5", "COPIA FILE IN CARTELLA DATA", DateFolderCopyRow},
};

RowHandler HandlerOf(const ScriptRow& line) {
    for (const RowKind& kind : kRowKinds)
        if (line.code == kind.code && (!kind.key || line.key == kind.key)) return kind.handle;
    return nullptr;
}

// Carries out one row; false when the run stops there.
bool RunRow(RowsRun& run, int r, const ScriptRow& line) {
    RowAtWork row(run, r, line);
    run.TakeQuestion();  // a question of an earlier row belongs to it
    if (run.Stopping())
        row.result.Stopped = true;
    else if (const RowHandler handle = HandlerOf(line))
        handle(row);
    if ((row.carriedOut || row.result.Stopped) && run.seams.RowDone) run.seams.RowDone(row.result);
    return !row.result.Stopped;
}

}  // namespace

void ConfigureBackupZip(engine::TZipFile& zip) {
    zip.wZipSubOptions = engine::ZSO_RELATIVEPATH;
    zip.Options.NoDirectoryEntriesFlag = true;
}

std::string OperatorNeededReason(const std::string& question, const std::string& reason) {
    return "serve un operatore (alla domanda \"" + question + "\" è stato risposto Annulla): " + reason;
}

BackupOutcome RunBackupRows(const SequenceRows& rows, engine::TZipFile& zip, std::string& lastDateFolder,
                            const BackupRowsSeams& seams) {
    RowsRun run(zip, lastDateFolder, seams);
    try {
        for (int r = 1; r < static_cast<int>(rows.size()); ++r)
            if (!RunRow(run, r, rows[static_cast<size_t>(r)])) break;
    } catch (const std::exception& e) {
        // An I/O error (a directory that cannot be made current) ends the run:
        // the rows after it are not executed.
        run.outcome.Interruption = e.what();
        run.CopyLine(false);
    }
    return std::move(run.outcome);
}
