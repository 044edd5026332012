#include "backup/backup_rows.h"

#include <chrono>
#include <exception>
#include <future>
#include <optional>

#include "backup/file_ops.h"
#include "engine/TZipFile.h"
#include "engine/archive_verify.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/temp_file.h"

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
    BackupOutcome outcome;
    auto copyLine = [&](bool on) {
        if (seams.CopyLine) seams.CopyLine(on);
    };
    auto stopping = [&] { return seams.Stop && seams.Stop(); };
    struct CopyStopped {};
    auto copy = [&](const std::string& from, const std::string& to, std::string* reason, bool& stopped,
                    CopySettings settings = {}, CopyDone* how = nullptr) {
        if (seams.CopyProgress || seams.Stop)
            settings.progress = [&](int percent) {
                if (seams.CopyProgress) seams.CopyProgress(to, percent);
                if (stopping()) throw CopyStopped{};
            };
        try {
            return CopyFileReplacing(from, to, reason, settings, how);
        } catch (const CopyStopped&) {
            // Leaving the copy through its progress closed its files: its
            // temporary one, held by nobody now, goes; the destination is as
            // it was (or gone, when it was being overwritten in place).
            if (const auto host = platform::HostPath(to)) platform::RemoveTempLeftovers(*host);
            stopped = true;
            return false;
        }
    };
    auto takeQuestion = [&]() -> std::string {
        return seams.UnansweredQuestion ? seams.UnansweredQuestion() : std::string();
    };

    // State of this run only; what outlives it sits in `zip` and `lastDateFolder`.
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

    try {
        for (int r = 1; r < static_cast<int>(rows.size()); ++r) {
            const ScriptRow& line = rows[static_cast<size_t>(r)];
            const std::string& code = line.code;
            const std::string& key = line.key;
            const std::string& value = line.value;
            BackupRowResult result;
            result.Row = r;
            result.Line = &line;
            bool carriedOut = false;
            takeQuestion();  // a question of an earlier row belongs to it
            auto failed = [&](std::string reason, std::string item = {}) {
                if (const std::string q = takeQuestion(); !q.empty()) reason = OperatorNeededReason(q, reason);
                outcome.Failures.push_back({r, key, value, std::move(reason), std::move(item)});
                result.Failures.push_back(outcome.Failures.back());
                carriedOut = true;
            };
            auto noted = [&](std::string text) {
                outcome.Notes.push_back({r, key, value, std::move(text), {}});
                result.Notes.push_back(outcome.Notes.back());
            };
            auto done = [&] {
                if ((carriedOut || result.Stopped) && seams.RowDone) seams.RowDone(result);
            };
            if (stopping()) {
                result.Stopped = true;
                done();
                break;
            }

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
                zip.lpszItemList = itemList;
            } else if (code == "2") {
                if (itemList.find("*.*") == std::string::npos)
                    zip.Options.RecurseFlag = false;
                else if (value == "COMPRIMI SOLO DIRECTORY")
                    zip.Options.RecurseFlag = false;
                else if (value == "COMPRIMI SOTTODIRECTORY")
                    zip.Options.RecurseFlag = true;
            } else if (code == "3") {
                carriedOut = true;
                if (key == "COMPRIMI MULTIDISCO IN")
                    zip.wMultiVolControl |= engine::MV_USEMULTI;
                else
                    zip.wMultiVolControl &= ~engine::MV_USEMULTI;
                archivePath = value;
                archiveWritten = false;
                archiveIncomplete = false;
                archiveSpread = false;
                archiveProblem.reset();
                std::string dir = platform::WinDirectoryPart(archivePath);
                if (archivePath.empty() || dir.empty() || platform::WinFileNamePart(archivePath).empty()) {
                    failed("percorso dell'archivio senza cartella o senza nome");
                } else if (archivePath.size() > kMaxComponentText) {
                    failed("percorso dell'archivio più lungo di 2047 caratteri");
                } else if (!sourceUsable) {
                    failed("nessuna origine valida da comprimere");
                } else {
                    dir = platform::WithTrailingBackslash(dir);
                    if (dir.size() > 3 && !platform::DirectoryExists(dir)) CreateFullPath(dir);
                    zip.lpszZipFile = archivePath;
                    if (seams.ResetProgress) seams.ResetProgress();
                    const int rc = zip.Execute(engine::TZipFile::kActionAdd);
                    result.Stopped = rc == engine::TZipFile::kCancelled && stopping();
                    // Members of the earlier archive that were damaged and taken again
                    // leave a complete archive: it is copied, and the operator told.
                    archiveWritten = rc == 0 || rc == engine::TZipFile::kMembersRetaken;
                    archiveIncomplete = rc == engine::TZipFile::kFilesLeftOut;
                    archiveSpread = (zip.wMultiVolControl & engine::MV_USEMULTI) && zip.LastAddSpreadOverMedia();
                    if (zip.LastAddReadBack()) archiveProblem = std::string();
                    if (archiveWritten || archiveIncomplete) result.Written = archivePath;
                    if (rc != 0 && !result.Stopped) {
                        // Each file left out, and each damaged member taken
                        // again, is a line of its own; the archive itself
                        // fails only when nothing went into it.
                        const auto& leftOut = zip.LeftOutFiles();
                        const auto& retaken = zip.RetakenFiles();
                        for (const engine::TZipLeftOut& l : leftOut) failed(l.Cause, l.Path);
                        for (const engine::TZipLeftOut& l : retaken) failed(l.Cause, l.Path);
                        if (leftOut.empty() && retaken.empty())
                            failed(zip.ErrorText());
                        else if (rc == engine::TZipFile::kNothingToAdd)
                            failed("nessun file aggiunto, archivio non scritto");
                        else if (rc != engine::TZipFile::kFilesLeftOut && rc != engine::TZipFile::kMembersRetaken)
                            failed(zip.ErrorText());  // the files were listed, the archive then failed
                    }
                }
            } else if (code == "4") {
                carriedOut = true;
                if (value.empty()) {
                    failed("cartella di destinazione vuota");
                } else if (!archiveWritten) {
                    // Whatever stands at the archive path is not this run's
                    // archive, or lacks files that the copy may still hold.
                    failed(archiveIncomplete ? "archivio incompleto, non copiato" : "archivio non creato");
                } else if (archiveSpread) {
                    // Its last medium holds only the last segment: a copy of that
                    // alone would look like an archive and restore nothing.
                    failed("archivio su più dischi: copia non eseguita");
                } else {
                    const std::string dir = platform::WithTrailingBackslash(value);
                    if (dir.size() > 3 && !platform::DirectoryExists(dir)) CreateFullPath(dir);
                    const std::string name = platform::WinFileNamePart(archivePath);
                    // An archive this run did not write and read back (left as
                    // it was, nothing having changed) may have decayed on its
                    // disk since: it is checked before it replaces an earlier
                    // copy, which otherwise would take its damage.
                    CopySettings settings;
                    settings.beforeWriting = [&]() -> std::string {
                        if (!archiveProblem)
                            archiveProblem = VerifyWhileWaiting(archivePath, [&] {
                                if (seams.CopyProgress) seams.CopyProgress(dir + name, 0);
                                if (stopping()) throw CopyStopped{};
                            });
                        return archiveProblem->empty() ? std::string() : "copia non eseguita: " + *archiveProblem;
                    };
                    // The archive stays whole on its own disk: a medium with
                    // room for one copy only may lose the earlier copy to it.
                    settings.inPlaceWhenNoRoom = true;
                    std::string reason;
                    CopyDone how = CopyDone::Written;
                    copyLine(true);
                    const bool copied = copy(archivePath, dir + name, &reason, result.Stopped, settings, &how);
                    copyLine(false);
                    if (copied) {
                        result.Written = dir + name;
                        if (how == CopyDone::InPlace) noted(kReplacedInPlace);
                    } else if (!result.Stopped) {
                        failed(reason);
                    }
                }
            } else if (code == "5") {
                if (key == "CREA CARTELLA DATA IN") {
                    carriedOut = true;
                    std::string reason;
                    lastDateFolder = CreaCartellaData(value, &reason);
                    if (!reason.empty()) failed(reason);
                } else if (key == "COPIA FILE IN CARTELLA DATA") {
                    carriedOut = true;
                    if (!platform::FileExists(value)) {
                        if (!seams.Notice || !seams.Notice("File non trovato")) failed("File non trovato");
                        done();
                        continue;
                    }
                    const std::string name = platform::WinFileNamePart(value);
                    std::string reason;
                    copyLine(true);
                    const bool copied = copy(value, lastDateFolder + "\\" + name, &reason, result.Stopped);
                    copyLine(false);
                    if (!copied && !result.Stopped) failed(reason);
                }
            }
            done();
            if (result.Stopped) break;
        }
    } catch (const std::exception& e) {
        // An I/O error (a directory that cannot be made current) ends the run:
        // the rows after it are not executed.
        outcome.Interruption = e.what();
        copyLine(false);
    }
    return outcome;
}
