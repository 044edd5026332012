// Action 4 with MV_USEMULTI: an archive that may be spread over several
// removable media. The add works on a local copy (a medium has no room for the
// archive and its temporary file side by side), then the result is written to
// the media.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/TZipFile.h"
#include "engine/media_texts.h"
#include "engine/split_archive.h"
#include "engine/split_io.h"
#include "engine/split_set_files.h"
#include "system/error_causes.h"
#include "system/paths.h"
#include "system/temp_file.h"

namespace engine {

using platform::ErrorCause;
using platform::HeldTempDir;
using platform::HostPath;
using platform::TempRoot;
using platform::WinDirectoryPart;
using platform::WinFileNamePart;

namespace {

bool CopyFile(const std::string& from, const std::string& to, std::string& why) {
    split::Fd in = split::OpenRead(from);
    struct stat st {};
    if (!in.ok() || ::fstat(in.get(), &st) != 0) {
        why = ErrorCause(errno);
        return false;
    }
    split::Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777));
    bool writeErr = false;
    if (!out.ok() || !split::CopyRange(in.get(), 0, static_cast<std::uint64_t>(st.st_size), out.get(), writeErr) ||
        !out.Close()) {
        why = (writeErr || !out.ok() ? "copia locale: " : "") + ErrorCause(errno);
        return false;
    }
    return true;
}

// The split layer answers in codes of its own (split_archive.h); the add
// reports them in its own: the operator's Cancel stays a cancel, any other
// failure becomes `failure`.
int ZipCodeOf(int splitCode, int failure) {
    return splitCode == SplitResult::kCancelled ? TZipFile::kCancelled : failure;
}

// What a step before the add ends with: 0 to go on, or the add's result code and why.
struct MediaStep {
    int code = 0;
    std::string why;
};

// A medium holding a segment but no NAME.ZIP is not the last of its set:
// updating from it alone would lose the members the set holds. The last disk
// is asked for once; segments still without it are an incomplete set, which
// the new archive replaces only when the operator says so (`givenUp`).
MediaStep AskForLastDisk(const std::string& zipName, const QuestionHandler& onQuestion,
                         std::optional<std::string>& targetHost, bool& givenUp) {
    const std::string cantUpdate = "Impossibile aggiornare l'archivio " + zipName + ": ";
    const auto ask = [&](QuestionKind kind, const std::string& text) { return onQuestion && onQuestion({kind, text}); };
    for (int asked = 0; !givenUp; ++asked) {
        targetHost = HostPath(zipName);
        const auto dir = HostPath(WinDirectoryPart(zipName));
        struct stat st {};
        if (!targetHost || !dir || ::stat(targetHost->c_str(), &st) == 0) break;
        bool segment = false;
        for (const split::SetFile& f : split::SetFilesIn(*dir, WinFileNamePart(zipName)))
            segment = segment || (!f.isArchive && !f.isTemporary);
        if (!segment) break;
        if (asked == 0) {
            if (!ask(QuestionKind::InsertDisk, "Inserire l'ultimo disco dell'archivio " + WinFileNamePart(zipName) +
                                                   " nell'unità " + DriveRootText(zipName) + " e premere OK"))
                return {TZipFile::kCancelled, cantUpdate + "aggiornamento su più dischi annullato"};
            continue;
        }
        if (!ask(QuestionKind::IncompleteSet, IncompleteSetQuestion(zipName)))
            return {TZipFile::kCancelled, cantUpdate + IncompleteSetKeptText()};
        givenUp = true;
    }
    return {};
}

// The earlier archive, one file or a set over several media, brought to
// `local`; `wasSpread` when it was a set, `askFirst` when its media were asked for.
MediaStep BringEarlierArchive(const std::string& zipName, const std::string& targetHost, const std::string& local,
                              const QuestionHandler& onQuestion, bool& wasSpread, bool& askFirst) {
    const std::string cantUpdate = "Impossibile aggiornare l'archivio " + zipName + ": ";
    SplitArchiveReader reader;
    std::string joined, why;
    if (const auto rc = reader.Prepare(zipName, SplitArchiveReader::Purpose::Extract, joined, why, onQuestion)) {
        if (*rc != 0) return {ZipCodeOf(*rc, TZipFile::kArchiveUnreadable), cantUpdate + why};
        if (::rename(joined.c_str(), local.c_str()) != 0 && !CopyFile(joined, local, why))
            return {TZipFile::kArchiveUnreadable, cantUpdate + why};
        wasSpread = true;
        askFirst = reader.Prompts() > 0;
        return {};
    }
    struct stat st {};
    if (::stat(targetHost.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !CopyFile(targetHost, local, why))
        return {TZipFile::kArchiveUnreadable, cantUpdate + why};
    return {};
}

}  // namespace

int TZipFile::AddOverMedia() {
    lastSpread_ = false;
    const std::string zipName = lpszZipFile;
    // Without a name or a drive there is nothing to bring over: Add says why.
    auto targetHost = zipName.empty() ? std::nullopt : HostPath(zipName);
    if (!targetHost) return Add();

    // What killed multi-disk runs left in the temporary directory (each about
    // twice an archive's size) goes, unless a live run still works in it.
    RemoveMultiDiskLeftovers();
    HeldTempDir work;
    if (!work.Create(TempRoot(), kMultiDiskDirPrefix))
        return Fail(kWriteFailed,
                    "Impossibile scrivere l'archivio " + zipName + ": cartella temporanea: " + ErrorCause(errno));
    const std::string local = work.Path() + "/" + WinFileNamePart(zipName);

    CompleteInterruptedSet(zipName);
    bool givenUp = false;
    if (MediaStep s = AskForLastDisk(zipName, OnQuestion, targetHost, givenUp); s.code != 0)
        return Fail(s.code, std::move(s.why));
    if (!targetHost) return Add();
    bool wasSpread = false, askFirst = false;
    if (MediaStep s = BringEarlierArchive(zipName, *targetHost, local, OnQuestion, wasSpread, askFirst); s.code != 0)
        return Fail(s.code, std::move(s.why));

    localArchiveHost_ = local;
    placed_ = false;
    const int rc = Add();
    localArchiveHost_.clear();
    if (rc != 0 && rc != kFilesLeftOut && rc != kMembersRetaken) return rc;
    if (!placed_) {
        // Every member as it was: the media keep what they hold.
        lastSpread_ = wasSpread;
        return rc;
    }
    const std::string keptText = errorText_;
    const ZipCallback major = OnMajorCallback;
    const auto out = WriteSplitArchive(local, zipName, OnQuestion, major, askFirst, givenUp);
    if (out.code != 0)
        return Fail(ZipCodeOf(out.code, kWriteFailed), "Impossibile scrivere l'archivio " + zipName + ": " + out.error);
    lastSpread_ = out.segments > 1;
    errorText_ = keptText;
    return rc;
}

}  // namespace engine
