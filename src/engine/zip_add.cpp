// The add action, in phases: open the earlier archive (zip_earlier.h), walk the
// item list (zip_scan.h), plan each member (zip_plan.h: kept, reused or taken
// fresh), deflate the fresh ones on worker threads (zip_deflate.h), write the
// archive behind them (zip_write.h) while reading it back (zip_verify.h),
// which proves the kept ones by their copies, and place it (PlaceArchive).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "engine/TZipFile.h"
#include "engine/zip_deflate.h"
#include "engine/zip_earlier.h"
#include "engine/zip_output.h"
#include "engine/zip_place.h"
#include "engine/zip_plan.h"
#include "engine/zip_scan.h"
#include "engine/zip_verify.h"
#include "engine/zip_work.h"
#include "engine/zip_write.h"
#include "system/error_causes.h"
#include "system/paths.h"

namespace engine {

using platform::ErrorCause;
using platform::HostPath;
using platform::WinDirectoryPart;
using platform::WinFileNamePart;

using namespace zipadd;

namespace {

// Progress events, on the calling thread, at most one pair every 10 ms.
class Progress {
public:
    Progress(const TZipFile& z, std::string archive) : z_(z), archive_(std::move(archive)) {}

    void SetTotal(std::uint64_t total) { total_ = std::max<std::uint64_t>(total, 1); }

    // False once an event asked to stop.
    bool Report(const std::string& item, int minorPct, std::uint64_t done, bool force = false) {
        if (cancelled_) return false;
        if (!force && !Due()) return true;
        last_ = std::chrono::steady_clock::now();
        const int major = static_cast<int>(std::min<std::uint64_t>(100, done * 100 / total_));
        lastMajor_ = std::max(lastMajor_, major);
        bool cancel = false;
        if (z_.OnMinorCallback) z_.OnMinorCallback(item, std::clamp(minorPct, 0, 100), cancel);
        if (z_.OnMajorCallback) z_.OnMajorCallback(archive_, lastMajor_, cancel);
        if (cancel) cancelled_ = true;
        return !cancelled_;
    }
    // While no member is at work yet (the walk of a large tree): the archive
    // at 0 %, so that the window goes on repainting. False once asked to stop.
    bool Waiting() {
        if (cancelled_) return false;
        bool cancel = false;
        if (z_.OnMajorCallback) z_.OnMajorCallback(archive_, 0, cancel);
        if (cancel) cancelled_ = true;
        return !cancelled_;
    }
    bool Cancelled() const { return cancelled_; }
    // Whether Report would send events now (or has been asked to stop).
    bool Due() const { return cancelled_ || std::chrono::steady_clock::now() - last_ >= std::chrono::milliseconds(10); }

private:
    const TZipFile& z_;
    std::string archive_;
    std::uint64_t total_ = 1;
    int lastMajor_ = 0;
    bool cancelled_ = false;
    std::chrono::steady_clock::time_point last_{};
};

// The earlier archive's comment, carried over unless it holds what looks like
// the end of an archive: other readers would take that for the archive and
// list members it does not have.
std::string_view KeptComment(const std::string& comment) {
    for (const char* sig : {"PK\x05\x06", "PK\x06\x06", "PK\x06\x07"})
        if (comment.find(sig) != std::string::npos) return {};
    return comment;
}

}  // namespace

int TZipFile::Fail(int code, std::string text) {
    errorText_ = std::move(text);
    return code;
}

namespace zipadd {

// One add, phase by phase, and what the phases hand on to each other. Each
// phase returns nothing to go on, or the result the add ends with.
class AddRun {
public:
    explicit AddRun(TZipFile& z) : z_(z), zipName_(z.lpszZipFile) {}
    int Go();

private:
    using Step = std::optional<int>;
    static constexpr Step kGoOn = std::nullopt;

    Step Name();
    Step Open();
    Step Walk();
    Step PlanMembers();
    void StartWork();
    // Before a second attempt: the outcomes of every member settled.
    Step Settle();
    // Writes, verifies and places the archive once. Nothing when it is to be written again.
    Step Attempt(int attempt);
    // Each member in archive order, as its data or its check comes; `retry`
    // when one turned out unreadable or damaged.
    Step WriteMembers(ArchiveOutput& out, ArchiveWriter& writer, bool& retry);
    Step WriteMember(const Planned& p, ArchiveOutput& out, ArchiveWriter& writer, bool& retry);
    // Frees what the walk, the plan and the work kept, unless the archive may
    // have to be written again.
    void ForgetWhenFinal(int attempt);
    // What the read-back says of an attempt: place it, write it again, or end with `result`.
    struct Verdict {
        enum { kPlace, kAgain, kEnd } next;
        int result = 0;
    };
    Verdict Verify(int attempt, ArchiveOutput& out, WrittenArchiveCheck& readBack, const std::string& lastItem);
    int Place(ArchiveOutput& out, std::optional<BackgroundSync>& sync);

    int Fail(int code, std::string text) { return z_.Fail(code, std::move(text)); }
    int Stopped();
    int WriteFailed(ArchiveOutput& out, int err);
    std::string ItemOf(const Planned& p) const;
    // The list for ErrorText; the same files, one by one, for the caller.
    std::string ListText(std::string head, const std::vector<LeftOut>& list, std::vector<TZipLeftOut>& files) const;
    std::string LeftOutText(const std::string& head) { return ListText(head, leftOut_, z_.leftOut_); }
    // The result of an add that wrote or kept the archive: files left out and members retaken, if any.
    int PartialResult();

    TZipFile& z_;
    const std::string& zipName_;
    std::string cantWrite_, cantUpdate_;
    std::optional<std::string> archiveHost_;
    std::string dirHost_, baseName_;
    // Open.
    struct stat ast_ {};
    bool hadArchive_ = false, haveEarlier_ = false;
    // Every archive is synced before it takes its name; the local copy of an
    // archive over several media only when it replaces an earlier one (the
    // media themselves are synced as they are written).
    bool synced_ = false;
    ArchiveCheck earlier_;
    bool opened_ = true;
    std::string openFailure_;
    std::jthread opening_;
    // Walk and plan.
    unsigned cores_ = 1;
    ScanResult scan_;
    const ArchiveCheck* earlierOpen_ = nullptr;  // the earlier archive, when there is one
    std::vector<LeftOut> leftOut_;
    std::vector<LeftOut> retaken_;  // kept members found damaged and taken again from their files
    std::string winBase_;
    Plan planned_;
    // Work.
    std::optional<Progress> progress_;
    std::unique_ptr<SpillFile> spill_;
    std::optional<MemberWork> work_;
    std::uint64_t workDone_ = 0, written_ = 0;  // bytes the workers have done, bytes the writer has placed
};

int AddRun::Go() {
    if (Step end = Name()) return *end;
    if (Step end = Open()) return *end;
    if (Step end = Walk()) return *end;
    if (Step end = PlanMembers()) return *end;
    StartWork();
    // Write, while the workers work, each member waiting for its data or its
    // check. A file found unreadable or a kept member found damaged (by its
    // check, or as its copy is read back) then makes the archive be written a
    // second time, once every outcome is known: rare, and cheaper than
    // waiting for all outcomes before writing anything.
    for (int attempt = 0;; ++attempt) {
        if (attempt > 0)
            if (Step end = Settle()) return *end;
        if (Step end = Attempt(attempt)) return *end;
    }
}

AddRun::Step AddRun::Name() {
    if (zipName_.empty()) return Fail(TZipFile::kBadName, "Nome dell'archivio mancante");
    cantWrite_ = "Impossibile scrivere l'archivio " + zipName_ + ": ";
    cantUpdate_ = "Impossibile aggiornare l'archivio " + zipName_ + ": ";
    archiveHost_ = z_.localArchiveHost_.empty() ? HostPath(zipName_) : std::optional<std::string>(z_.localArchiveHost_);
    if (!archiveHost_) return Fail(TZipFile::kBadName, cantWrite_ + ErrorCause(ENODEV));
    const std::size_t slash = archiveHost_->find_last_of('/');
    dirHost_ = slash == 0 ? "/" : archiveHost_->substr(0, slash);
    baseName_ = archiveHost_->substr(slash + 1);
    if (baseName_.empty()) return Fail(TZipFile::kBadName, cantWrite_ + "nome non valido");
    struct stat dst {};
    if (::stat(dirHost_.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode))
        return Fail(TZipFile::kWriteFailed, cantWrite_ + "cartella non trovata");
    RemoveStaleTemps(dirHost_, baseName_);
    return kGoOn;
}

// The earlier archive, read but never touched until the new one is complete;
// its directory is read while the walk goes on.
AddRun::Step AddRun::Open() {
    hadArchive_ = ::stat(archiveHost_->c_str(), &ast_) == 0;
    synced_ = z_.localArchiveHost_.empty() || hadArchive_;
    if (hadArchive_ && S_ISDIR(ast_.st_mode))
        return Fail(TZipFile::kWriteFailed, cantWrite_ + "esiste una cartella con quel nome");
    haveEarlier_ = hadArchive_ && ast_.st_size > 0;  // an empty file holds nothing to keep
    if (haveEarlier_)
        opening_ = std::jthread([this] { opened_ = OpenEarlierArchive(*archiveHost_, earlier_, openFailure_); });
    return kGoOn;
}

AddRun::Step AddRun::Walk() {
    ScanExclusions excl;
    excl.haveArchive = hadArchive_;
    excl.archiveDev = ast_.st_dev;
    excl.archiveIno = ast_.st_ino;
    excl.archiveDirHost = dirHost_;
    excl.tempPrefix = TempPrefix(baseName_);
    if (!z_.localArchiveHost_.empty()) {
        excl.setDirHost = HostPath(WinDirectoryPart(zipName_)).value_or(std::string());
        while (excl.setDirHost.size() > 1 && excl.setDirHost.back() == '/') excl.setDirHost.pop_back();
        excl.setArchiveName = WinFileNamePart(zipName_);
    }
    cores_ = z_.Tuning.Workers ? z_.Tuning.Workers : UsableCores();
    progress_.emplace(z_, zipName_);
    const std::chrono::milliseconds every(seams::WalkEventInterval ? seams::WalkEventInterval() : 50);
    scan_ = ScanItemList(
        z_.lpszItemList, z_.Options.RecurseFlag, excl, cores_, [this] { progress_->Waiting(); }, every);
    if (progress_->Cancelled())
        return Fail(TZipFile::kCancelled, "Compressione dell'archivio " + zipName_ + " interrotta");
    return kGoOn;
}

AddRun::Step AddRun::PlanMembers() {
    if (opening_.joinable()) opening_.join();
    if (!opened_) return Fail(TZipFile::kArchiveUnreadable, cantUpdate_ + openFailure_);
    earlierOpen_ = haveEarlier_ ? &earlier_ : nullptr;
    if (seams::AfterScan) seams::AfterScan();
    leftOut_ = std::move(scan_.leftOut);
    winBase_ = WinDirectoryPart(z_.lpszItemList);
    if (!winBase_.empty() && winBase_.back() != '\\' && winBase_.back() != ':') winBase_ += '\\';

    planned_ = zipadd::PlanMembers(
        earlierOpen_ ? earlierOpen_->Count() : 0,
        [this](std::uint32_t i) {
            const CheckedMember& m = earlier_.At(i);
            return EarlierEntry{earlier_.ListedName(i), m.size,
                                m.haveMtime ? std::optional<std::int64_t>(m.mtime) : std::nullopt};
        },
        scan_.files);
    const std::string noMatch =
        "Nessun file da aggiungere all'archivio " + zipName_ + ": nessun file corrisponde a " + z_.lpszItemList;
    if (planned_.members.empty()) {
        if (!leftOut_.empty())
            return Fail(TZipFile::kNothingToAdd, LeftOutText("Nessun file aggiunto all'archivio " + zipName_ + ":"));
        return Fail(TZipFile::kNothingToAdd, noMatch);
    }
    if (scan_.files.empty() && leftOut_.empty()) return Fail(TZipFile::kNothingToAdd, noMatch);
    // Every member as it was: the archive stays untouched, its kept members
    // unread. They are checked whenever the archive is written again.
    if (!planned_.changed) return PartialResult();
    if (earlierOpen_)
        if (const std::string why = RefusedKept([this](std::uint32_t i) { return earlier_.At(i).encrypted; }, planned_);
            !why.empty())
            return Fail(TZipFile::kArchiveUnreadable, cantUpdate_ + why);
    return kGoOn;
}

// Deflate what is fresh, and check the kept members that carry no CRC of
// their bytes, on every core, in archive order.
void AddRun::StartWork() {
    DeflateSettings ds;
    ds.workers = cores_;
    ds.level = std::clamp(z_.CompFactor, 1, 9);
    ds.chunkBytes = z_.Tuning.ChunkBytes;
    ds.memoryBudget = z_.Tuning.MemoryBudget;
    ds.zlibOnly = z_.Tuning.ZlibOnly;
    spill_ = std::make_unique<SpillFile>(dirHost_);
    work_.emplace(ds, *spill_, haveEarlier_ ? &earlier_ : nullptr, scan_.files,
                  [this](const std::string& item, int pct, std::uint64_t done) {
                      workDone_ = done;
                      return progress_->Report(item, pct, workDone_ + written_);
                  });
    std::uint64_t freshBytes = 0, keptBytes = 0;
    work_->Start(planned_.members, z_.Tuning.VerifyWritten, freshBytes, keptBytes);
    progress_->SetTotal(freshBytes + keptBytes + freshBytes / 2);
    progress_->Report(ItemOf(planned_.members.front()), 0, 0, true);
}

AddRun::Step AddRun::Settle() {
    std::vector<Planned>& plan = planned_.members;
    MemberWork::Settled settled = work_->Settle(plan, winBase_);
    if (settled.stopped) return Stopped();
    if (!settled.refused.empty()) return Fail(TZipFile::kArchiveUnreadable, cantUpdate_ + settled.refused);
    leftOut_.insert(leftOut_.end(), settled.leftOut.begin(), settled.leftOut.end());
    retaken_ = std::move(settled.retaken);
    if (plan.empty())
        return Fail(TZipFile::kNothingToAdd, LeftOutText("Nessun file aggiunto all'archivio " + zipName_ + ":"));
    const bool anyFresh =
        std::any_of(plan.begin(), plan.end(), [](const Planned& p) { return p.kind == Planned::Fresh; });
    // Nothing new and nothing taken away: the earlier archive stays as it is.
    if (!anyFresh && !settled.keptDropped) return PartialResult();
    return kGoOn;
}

AddRun::Step AddRun::Attempt(int attempt) {
    written_ = 0;
    ArchiveOutput out(dirHost_, baseName_, z_.Tuning.OutputBufferBytes);
    // Read back behind the writer, while it is still in the page cache;
    // large members chunk by chunk, so that the last of them is not
    // inflated on one thread once the writer is done. Inflating is several
    // times faster than deflating: four threads keep up, and more only
    // contend for the queue when the members are many and small.
    WrittenArchiveCheck readBack(std::min(cores_, 4u));
    out.OnFlushed = [&](std::uint64_t offset) {
        if (seams::BeforeVerify) seams::BeforeVerify(out.TempPath());
        readBack.Flushed(offset);
    };
    if (!out.Begin()) return Fail(TZipFile::kWriteFailed, cantWrite_ + ErrorCause(out.Errno()));
    if (synced_) out.WriteOutEarly();  // it is synced before it takes its name
    ArchiveWriter writer(out, z_.Tuning.VerifyWritten ? &readBack : nullptr, dirHost_);
    bool retry = false;  // a fresh member unreadable, or a kept one damaged
    if (Step end = WriteMembers(out, writer, retry)) return end;
    if (retry) {
        out.Discard();
        if (attempt == 0) return kGoOn;
        return Fail(TZipFile::kWriteFailed, cantWrite_ + ErrorCause(EIO));
    }
    const std::string lastItem = ItemOf(planned_.members.back());
    if (!writer.Finish(earlierOpen_ ? KeptComment(earlierOpen_->Comment()) : std::string_view()))
        return WriteFailed(out, writer.Errno());
    // The new archive goes to the disk while it is read back, and takes
    // the name only once there; it keeps the mode of the one it replaces.
    std::optional<BackgroundSync> sync;
    if (synced_)
        sync.emplace(out.TempPath(), hadArchive_ ? std::optional<unsigned>(ast_.st_mode & 07777) : std::nullopt);
    ForgetWhenFinal(attempt);
    progress_->SetTotal(workDone_ + written_);  // the estimate gives way to what was done
    progress_->Report(lastItem, 100, workDone_ + written_, true);
    const Verdict v = Verify(attempt, out, readBack, lastItem);
    if (v.next == Verdict::kEnd) return v.result;
    if (v.next == Verdict::kAgain) return kGoOn;
    return Place(out, sync);
}

AddRun::Step AddRun::WriteMembers(ArchiveOutput& out, ArchiveWriter& writer, bool& retry) {
    for (const Planned& p : planned_.members) {
        if (Step end = WriteMember(p, out, writer, retry)) return end;
        if (retry) return kGoOn;
        // The member's name is made only for an event that is due.
        if (progress_->Due() && !progress_->Report(ItemOf(p), 100, workDone_ + written_)) {
            out.Discard();
            return Stopped();
        }
    }
    return kGoOn;
}

AddRun::Step AddRun::WriteMember(const Planned& p, ArchiveOutput& out, ArchiveWriter& writer, bool& retry) {
    MemberWork& work = *work_;
    // A file deflated in chunks is written as they come, each given back
    // once written, rather than held (or spilled) whole first.
    const std::uint32_t chunks = p.kind == Planned::Fresh ? work.Chunks(p) : 0;
    const bool streamed = chunks > 0 && ArchiveWriter::CanStream(scan_.files[p.file].size, chunks);
    if (streamed && !writer.FreshBegin(scan_.files[p.file], true)) return WriteFailed(out, writer.Errno());
    for (std::uint32_t j = 0; streamed && j < chunks && !retry; ++j) {
        if (!work.WaitChunk(p, j)) {
            out.Discard();
            return Stopped();
        }
        const Segment* s = work.Chunk(p, j);
        retry = !s;
        if (s && !writer.FreshPart(*s, *spill_)) return WriteFailed(out, writer.Errno());
        if (s) work.ReleaseChunk(p, j);
    }
    if (retry) return kGoOn;
    if (MemberWork::NeedsOutcome(p)) {
        if (!work.Wait(p)) {
            out.Discard();
            return Stopped();
        }
        if (!work.Result(p).ok) {
            retry = true;
            return kGoOn;
        }
    }
    if (p.kind == Planned::Fresh) {
        const Compressed& c = work.Result(p);
        if (!(streamed ? writer.FreshEnd(scan_.files[p.file], c) : writer.Fresh(scan_.files[p.file], c, *spill_)))
            return WriteFailed(out, writer.Errno());
        work.Release(p);
        written_ += c.compSize;
    } else {
        const KeptExtent e = work.Extent(p);
        if (!writer.Kept(earlier_, p.oldIndex, e)) return WriteFailed(out, writer.Errno());
        written_ += e.end - e.start;
    }
    return kGoOn;
}

// Written, never to be written again: what the walk, the plan and the work
// kept per file goes before the directory is read back. An update may still
// write the archive a second time (a kept member found damaged by the
// read-back), and keeps them for it.
void AddRun::ForgetWhenFinal(int attempt) {
    if (attempt == 0 && haveEarlier_) return;
    work_->Close();
    std::vector<Planned>().swap(planned_.members);
    scan_ = {};
}

// Only an archive whose every member was read back with the size and CRC it
// was written with, where the directory says, takes the archive's name.
AddRun::Verdict AddRun::Verify(int attempt, ArchiveOutput& out, WrittenArchiveCheck& readBack,
                               const std::string& lastItem) {
    if (!z_.Tuning.VerifyWritten) return {Verdict::kPlace};
    bool cancelled = false;
    const std::string bad = readBack.Finish(
        out.TempPath(), [&] { return progress_->Report(lastItem, 100, workDone_ + written_); }, cancelled);
    if (cancelled) {
        out.Discard();
        return {Verdict::kEnd, Fail(TZipFile::kCancelled, "Compressione dell'archivio " + zipName_ + " interrotta")};
    }
    if (bad.empty()) return {Verdict::kPlace};
    out.Discard();
    // A kept member whose copy differs may be damaged where it stands: the
    // archive is then written again without that damage.
    if (attempt == 0 && haveEarlier_) {
        std::vector<std::uint32_t> copies;
        for (const std::size_t i : readBack.FailedCopies()) copies.push_back(planned_.members[i].oldIndex);
        if (!copies.empty() && work_->CopiesDamaged(copies)) return {Verdict::kAgain};
    }
    return {Verdict::kEnd,
            Fail(TZipFile::kWriteFailed, cantWrite_ + "l'archivio scritto non supera la verifica (" + bad + ")")};
}

int AddRun::Place(ArchiveOutput& out, std::optional<BackgroundSync>& sync) {
    if (const int rc = z_.PlaceArchive(out.TempPath(), *archiveHost_, sync ? &*sync : nullptr); rc != 0) {
        out.Discard();
        return rc;
    }
    // The names are read from the earlier archive before it goes.
    for (const std::uint32_t i : planned_.repeated)
        leftOut_.push_back({std::string(earlier_.RawName(i)), "nome ripetuto nell'archivio"});
    if (haveEarlier_) FreeInBackground(earlier_.ReleaseFile());
    return PartialResult();
}

int AddRun::Stopped() {
    if (work_->Cancelled() || progress_->Cancelled())
        return Fail(TZipFile::kCancelled, "Compressione dell'archivio " + zipName_ + " interrotta");
    const int e = work_->SpillError();
    return Fail(TZipFile::kWriteFailed, cantWrite_ + ErrorCause(e ? e : EIO));
}

int AddRun::WriteFailed(ArchiveOutput& out, int err) {
    out.Discard();
    return Fail(TZipFile::kWriteFailed, cantWrite_ + ErrorCause(err ? err : EIO));
}

std::string AddRun::ItemOf(const Planned& p) const {
    return WinRel(p.kind == Planned::Keep ? earlierOpen_->ListedName(p.oldIndex) : scan_.files[p.file].Member());
}

std::string AddRun::ListText(std::string t, const std::vector<LeftOut>& list, std::vector<TZipLeftOut>& files) const {
    files.clear();
    for (const LeftOut& l : list) {
        t += "\n" + l.path + " (" + l.cause + ")";
        files.push_back({l.path, l.cause});
    }
    return t;
}

int AddRun::PartialResult() {
    const std::string retakenText =
        retaken_.empty()
            ? std::string()
            : ListText("Archivio " + zipName_ + ": " + std::to_string(retaken_.size()) + " file ripresi:", retaken_,
                       z_.retaken_);
    if (leftOut_.empty()) return retaken_.empty() ? 0 : Fail(TZipFile::kMembersRetaken, retakenText);
    return Fail(TZipFile::kFilesLeftOut,
                LeftOutText("Archivio " + zipName_ + ": " + std::to_string(leftOut_.size()) + " file non aggiunti:") +
                    (retaken_.empty() ? std::string() : "\n" + retakenText));
}

}  // namespace zipadd

int TZipFile::Add() { return AddRun(*this).Go(); }

}  // namespace engine
