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
#include "platform/error_causes.h"
#include "platform/paths.h"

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

int TZipFile::Add() {
    const std::string& zipName = lpszZipFile;
    if (zipName.empty()) return Fail(kBadName, "Nome dell'archivio mancante");
    const std::string cantWrite = "Impossibile scrivere l'archivio " + zipName + ": ";
    const auto archiveHost =
        localArchiveHost_.empty() ? HostPath(zipName) : std::optional<std::string>(localArchiveHost_);
    if (!archiveHost) return Fail(kBadName, cantWrite + ErrorCause(ENODEV));
    const std::size_t slash = archiveHost->find_last_of('/');
    const std::string dirHost = slash == 0 ? "/" : archiveHost->substr(0, slash);
    const std::string baseName = archiveHost->substr(slash + 1);
    if (baseName.empty()) return Fail(kBadName, cantWrite + "nome non valido");

    struct stat dst {};
    if (::stat(dirHost.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode))
        return Fail(kWriteFailed, cantWrite + "cartella non trovata");
    RemoveStaleTemps(dirHost, baseName);

    // Open: the earlier archive, read but never touched until the new one is
    // complete; its directory is read while the walk goes on.
    struct stat ast {};
    const bool hadArchive = ::stat(archiveHost->c_str(), &ast) == 0;
    // Every archive is synced before it takes its name; the local copy of an
    // archive over several media only when it replaces an earlier one (the
    // media themselves are synced as they are written).
    const bool synced = localArchiveHost_.empty() || hadArchive;
    if (hadArchive && S_ISDIR(ast.st_mode)) return Fail(kWriteFailed, cantWrite + "esiste una cartella con quel nome");
    const std::string cantUpdate = "Impossibile aggiornare l'archivio " + zipName + ": ";
    ArchiveCheck earlier;
    const bool haveEarlier = hadArchive && ast.st_size > 0;  // an empty file holds nothing to keep
    bool opened = true;
    std::string openFailure;
    std::jthread opening;
    if (haveEarlier) opening = std::jthread([&] { opened = OpenEarlierArchive(*archiveHost, earlier, openFailure); });

    // Walk.
    ScanExclusions excl;
    excl.haveArchive = hadArchive;
    excl.archiveDev = ast.st_dev;
    excl.archiveIno = ast.st_ino;
    excl.archiveDirHost = dirHost;
    excl.tempPrefix = TempPrefix(baseName);
    if (!localArchiveHost_.empty()) {
        excl.setDirHost = HostPath(WinDirectoryPart(zipName)).value_or(std::string());
        while (excl.setDirHost.size() > 1 && excl.setDirHost.back() == '/') excl.setDirHost.pop_back();
        excl.setArchiveName = WinFileNamePart(zipName);
    }
    const unsigned cores = Tuning.Workers ? Tuning.Workers : UsableCores();
    ScanResult scan = ScanItemList(lpszItemList, Options.RecurseFlag, excl, cores);
    if (opening.joinable()) opening.join();
    if (!opened) return Fail(kArchiveUnreadable, cantUpdate + openFailure);
    const CentralDirectory* earlierCd = haveEarlier ? &earlier.Directory() : nullptr;
    if (Tuning.AfterScan) Tuning.AfterScan();
    std::vector<LeftOut> leftOut = std::move(scan.leftOut);
    const std::string winBase = [&] {
        std::string d = WinDirectoryPart(lpszItemList);
        if (!d.empty() && d.back() != '\\' && d.back() != ':') d += '\\';
        return d;
    }();

    // Plan.
    Plan planned = PlanMembers(earlierCd, scan.files);
    std::vector<Planned>& plan = planned.members;
    std::vector<LeftOut> retaken;  // kept members found damaged and taken again from their files
    // The list for ErrorText; the same files, one by one, for the caller.
    auto listText = [&](std::string t, const std::vector<LeftOut>& list, std::vector<TZipLeftOut>& files) {
        files.clear();
        for (const LeftOut& l : list) {
            t += "\n" + l.path + " (" + l.cause + ")";
            files.push_back({l.path, l.cause});
        }
        return t;
    };
    auto leftOutText = [&](const std::string& head) { return listText(head, leftOut, leftOut_); };
    auto partialResult = [&]() {
        const std::string retakenText =
            retaken.empty()
                ? std::string()
                : listText("Archivio " + zipName + ": " + std::to_string(retaken.size()) + " file ripresi:", retaken,
                           retaken_);
        if (leftOut.empty()) return retaken.empty() ? 0 : Fail(kMembersRetaken, retakenText);
        return Fail(kFilesLeftOut,
                    leftOutText("Archivio " + zipName + ": " + std::to_string(leftOut.size()) + " file non aggiunti:") +
                        (retaken.empty() ? std::string() : "\n" + retakenText));
    };
    const std::string noMatch =
        "Nessun file da aggiungere all'archivio " + zipName + ": nessun file corrisponde a " + lpszItemList;
    if (plan.empty()) {
        if (!leftOut.empty())
            return Fail(kNothingToAdd, leftOutText("Nessun file aggiunto all'archivio " + zipName + ":"));
        return Fail(kNothingToAdd, noMatch);
    }
    if (scan.files.empty() && leftOut.empty()) return Fail(kNothingToAdd, noMatch);
    // Every member as it was: the archive stays untouched, its kept members
    // unread. They are checked whenever the archive is written again.
    if (!planned.changed) return partialResult();
    if (earlierCd)
        if (const std::string why = RefusedKept(*earlierCd, planned); !why.empty())
            return Fail(kArchiveUnreadable, cantUpdate + why);

    // Work: deflate what is fresh, and check the kept members that carry no
    // CRC of their bytes, on every core, in archive order.
    Progress progress(*this, zipName);
    DeflateSettings ds;
    ds.workers = cores;
    ds.level = std::clamp(CompFactor, 1, 9);
    ds.chunkBytes = Tuning.ChunkBytes;
    ds.memoryBudget = Tuning.MemoryBudget;
    ds.zlibOnly = Tuning.ZlibOnly;
    SpillFile spill(dirHost);
    std::uint64_t workDone = 0, written = 0;  // bytes the workers have done, bytes the writer has placed
    MemberWork work(ds, spill, haveEarlier ? &earlier : nullptr, scan.files,
                    [&](const std::string& item, int pct, std::uint64_t done) {
                        workDone = done;
                        return progress.Report(item, pct, workDone + written);
                    });
    std::uint64_t freshBytes = 0, keptBytes = 0;
    work.Start(plan, Tuning.VerifyWritten, freshBytes, keptBytes);
    progress.SetTotal(freshBytes + keptBytes + freshBytes / 2);
    auto itemOf = [&](const Planned& p) {
        return WinRel(p.kind == Planned::Keep ? KeptName(earlierCd->members[p.oldIndex]) : scan.files[p.file].Member());
    };
    progress.Report(itemOf(plan.front()), 0, 0, true);
    auto stopped = [&]() {
        if (work.Cancelled() || progress.Cancelled())
            return Fail(kCancelled, "Compressione dell'archivio " + zipName + " interrotta");
        const int e = work.SpillError();
        return Fail(kWriteFailed, cantWrite + ErrorCause(e ? e : EIO));
    };

    // Write, while the workers work, each member waiting for its data or its
    // check. A file found unreadable or a kept member found damaged (by its
    // check, or as its copy is read back) then makes the archive be written a
    // second time, once every outcome is known: rare, and cheaper than
    // waiting for all outcomes before writing anything.
    for (int attempt = 0;; ++attempt) {
        if (attempt > 0) {
            MemberWork::Settled settled = work.Settle(plan, winBase);
            if (settled.stopped) return stopped();
            leftOut.insert(leftOut.end(), settled.leftOut.begin(), settled.leftOut.end());
            retaken = std::move(settled.retaken);
            if (plan.empty())
                return Fail(kNothingToAdd, leftOutText("Nessun file aggiunto all'archivio " + zipName + ":"));
            const bool anyFresh =
                std::any_of(plan.begin(), plan.end(), [](const Planned& p) { return p.kind == Planned::Fresh; });
            // Nothing new and nothing taken away: the earlier archive stays as it is.
            if (!anyFresh && !settled.keptDropped) return partialResult();
        }
        written = 0;
        ArchiveOutput out(dirHost, baseName, Tuning.OutputBufferBytes);
        // Read back behind the writer, while it is still in the page cache;
        // large members chunk by chunk, so that the last of them is not
        // inflated on one thread once the writer is done. Inflating is several
        // times faster than deflating: four threads keep up, and more only
        // contend for the queue when the members are many and small.
        WrittenArchiveCheck readBack(std::min(cores, 4u));
        out.OnFlushed = [&](std::uint64_t offset) {
            if (Tuning.BeforeVerify) Tuning.BeforeVerify(out.TempPath());
            readBack.Flushed(offset);
        };
        if (!out.Begin()) return Fail(kWriteFailed, cantWrite + ErrorCause(out.Errno()));
        if (synced) out.WriteOutEarly();  // it is synced before it takes its name
        ArchiveWriter writer(out, Tuning.VerifyWritten ? &readBack : nullptr, plan.size());
        auto writeFailed = [&] {
            const int e = writer.Errno();
            out.Discard();
            return Fail(kWriteFailed, cantWrite + ErrorCause(e ? e : EIO));
        };
        bool retry = false;  // a fresh member unreadable, or a kept one damaged
        for (const Planned& p : plan) {
            // A file deflated in chunks is written as they come, each given
            // back once written, rather than held (or spilled) whole first.
            const std::uint32_t chunks = p.kind == Planned::Fresh ? work.Chunks(p) : 0;
            const bool streamed = chunks > 0 && ArchiveWriter::CanStream(scan.files[p.file].size, chunks);
            if (streamed && !writer.FreshBegin(scan.files[p.file], true)) return writeFailed();
            for (std::uint32_t j = 0; streamed && j < chunks && !retry; ++j) {
                if (!work.WaitChunk(p, j)) {
                    out.Discard();
                    return stopped();
                }
                const Segment* s = work.Chunk(p, j);
                retry = !s;
                if (s && !writer.FreshPart(*s, spill)) return writeFailed();
                if (s) work.ReleaseChunk(p, j);
            }
            if (retry) break;
            if (MemberWork::NeedsOutcome(p)) {
                if (!work.Wait(p)) {
                    out.Discard();
                    return stopped();
                }
                if (!work.Result(p).ok) {
                    retry = true;
                    break;
                }
            }
            if (p.kind == Planned::Fresh) {
                const Compressed& c = work.Result(p);
                if (!(streamed ? writer.FreshEnd(scan.files[p.file], c) : writer.Fresh(scan.files[p.file], c, spill)))
                    return writeFailed();
                work.Release(p);
                written += c.compSize;
            } else {
                const KeptExtent& e = work.Extent(p);
                if (!writer.Kept(earlier, p.oldIndex, e)) return writeFailed();
                written += e.end - e.start;
            }
            // The member's name is made only for an event that is due.
            if (progress.Due() && !progress.Report(itemOf(p), 100, workDone + written)) {
                out.Discard();
                return stopped();
            }
        }
        if (retry) {
            out.Discard();
            if (attempt == 0) continue;
            return Fail(kWriteFailed, cantWrite + ErrorCause(EIO));
        }
        const std::string lastItem = itemOf(plan.back());
        if (!writer.Finish(earlierCd ? KeptComment(earlierCd->comment) : std::string_view())) return writeFailed();
        // The new archive goes to the disk while it is read back, and takes
        // the name only once there; it keeps the mode of the one it replaces.
        std::optional<BackgroundSync> sync;
        if (synced)
            sync.emplace(out.TempPath(), hadArchive ? std::optional<unsigned>(ast.st_mode & 07777) : std::nullopt,
                         Tuning.SyncArchive);
        // Written, never to be written again: what the walk, the plan and the
        // work kept per file goes before the directory is read back. An update
        // may still write the archive a second time (a kept member found
        // damaged by the read-back), and keeps them for it.
        if (!(attempt == 0 && haveEarlier)) {
            work.Close();
            std::vector<Planned>().swap(plan);
            scan = {};
            if (haveEarlier) earlier.ForgetRecords();
        }
        progress.SetTotal(workDone + written);  // the estimate gives way to what was done
        progress.Report(lastItem, 100, workDone + written, true);

        // Verify: only an archive whose every member was read back with the
        // size and CRC it was written with, where the directory says, takes
        // the archive's name.
        bool verifyCancelled = false;
        const std::string bad =
            !Tuning.VerifyWritten
                ? std::string()
                : readBack.Finish(
                      out.TempPath(), [&] { return progress.Report(lastItem, 100, workDone + written); },
                      verifyCancelled);
        if (verifyCancelled) {
            out.Discard();
            return Fail(kCancelled, "Compressione dell'archivio " + zipName + " interrotta");
        }
        if (!bad.empty()) {
            out.Discard();
            // A kept member whose copy differs may be damaged where it stands:
            // the archive is then written again without that damage.
            if (attempt == 0 && haveEarlier) {
                std::vector<std::uint32_t> copies;
                for (const std::size_t i : readBack.FailedCopies()) copies.push_back(plan[i].oldIndex);
                if (!copies.empty() && work.CopiesDamaged(copies)) continue;
            }
            return Fail(kWriteFailed, cantWrite + "l'archivio scritto non supera la verifica (" + bad + ")");
        }

        // Place.
        if (const int rc = PlaceArchive(out.TempPath(), *archiveHost, sync ? &*sync : nullptr); rc != 0) {
            out.Discard();
            return rc;
        }
        if (haveEarlier) FreeInBackground(earlier.ReleaseFile());
        for (const std::uint32_t i : planned.repeated)
            leftOut.push_back({earlierCd->members[i].raw, "nome ripetuto nell'archivio"});
        return partialResult();
    }
}

}  // namespace engine
