#include "backup/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "app/TBaseMainForm.h"
#include "platform/clock.h"
#include "system/error_causes.h"
#include "system/errors.h"
#include "system/fd.h"
#include "system/io.h"
#include "system/paths.h"
#include "system/temp_file.h"

namespace {

constexpr size_t kFallbackBuffer = 1 << 20;
static_assert(kCopyChunk % kFallbackBuffer == 0);

using platform::Fd;

std::string SystemReason(int code) { return platform::ErrorCause(code); }

int ReadWriteLoop(int in, int out, std::uint64_t& done, const std::function<void(std::uint64_t)>& progress) {
    std::unique_ptr<char[]> buf(new char[kFallbackBuffer]);
    std::uint64_t reported = done;
    for (;;) {
        if (progress && done - reported >= kCopyChunk) {
            reported = done;
            progress(done);
        }
        size_t n = 0;
        if (const int e = platform::ReadSome(in, buf.get(), kFallbackBuffer, n)) return e;
        if (n == 0) {
            if (progress) progress(done);
            return 0;
        }
        if (const int e = platform::WriteFull(out, buf.get(), n)) return e;
        done += n;
    }
}

}  // namespace

int CopyFileContents(int in, int out, bool kernelCopy, const std::function<void(std::uint64_t)>& progress) {
    std::uint64_t done = 0;
    if (kernelCopy) {
        bool first = true;
        for (;;) {
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kCopyChunk, 0);
            if (n > 0) {
                first = false;
                done += static_cast<std::uint64_t>(n);
                if (progress) progress(done);
                continue;
            }
            if (n == 0) {
                // Some file systems report 0 instead of refusing; a file that
                // claims a size gets the ordinary loop then.
                struct stat st {};
                if (first && ::fstat(in, &st) == 0 && st.st_size > 0) break;
                if (progress) progress(done);
                return 0;
            }
            if (errno == EINTR) continue;
            const bool refused =
                errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL || errno == EBADF;
            if (!(first && refused)) return errno;
            break;
        }
    }
    return ReadWriteLoop(in, out, done, progress);
}

bool TBaseMainForm::CopiaFile(const std::string& Origine, const std::string& Destinazione, std::string* Errore) {
    CopySettings settings;
    settings.progress = [this, &Destinazione](int percent) { StatoCopia(Destinazione, percent); };
    return CopyFileReplacing(Origine, Destinazione, Errore, settings);
}

namespace {

// What the file system says is free for this process in `hostDir`; when it
// cannot say, as much as anything needs (the copy's own failure tells then).
std::uint64_t FreeSpace(const std::string& hostDir) {
    if (backup::seams::FreeSpace) return backup::seams::FreeSpace(hostDir);
    struct statvfs v {};
    if (::statvfs(hostDir.c_str(), &v) != 0) return UINT64_MAX;
    return static_cast<std::uint64_t>(v.f_bavail) * v.f_frsize;
}

std::string DirectoryOf(const std::string& host) {
    const size_t slash = host.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
}

bool NoSpace(int err) { return err == ENOSPC || err == EDQUOT; }

constexpr std::uint64_t kTailBytes = std::uint64_t{64} << 10;
constexpr size_t kCompareChunk = size_t{1} << 20;
constexpr unsigned kCompareThreads = 4;

}  // namespace

CopyRoute ChooseCopyRoute(std::uint64_t newSize, std::optional<std::uint64_t> oldBytes, std::uint64_t freeBytes,
                          bool inPlaceAllowed) {
    // Besides the data the file system needs room for its own records and
    // the last part-filled block: a margin rather than a guess for each one.
    const std::uint64_t need = newSize + newSize / 256 + (std::uint64_t{256} << 10);
    if (freeBytes >= need || !oldBytes || !inPlaceAllowed) return CopyRoute::Beside;
    // Over the earlier file its blocks are used again.
    return freeBytes + *oldBytes >= newSize ? CopyRoute::InPlace : CopyRoute::NoRoom;
}

int SameContents(int a, int b, std::uint64_t size, bool& same, const std::function<void(std::uint64_t)>& progress) {
    same = false;
    const std::uint64_t tail = std::min(size, kTailBytes);
    {
        std::string x(tail, '\0'), y(tail, '\0');
        if (const int e = platform::PreadFull(a, x.data(), tail, size - tail)) return e == platform::kEndOfFile ? 0 : e;
        if (const int e = platform::PreadFull(b, y.data(), tail, size - tail)) return e == platform::kEndOfFile ? 0 : e;
        if (x != y) return 0;
    }
    // The rest in chunks, each taken by the next free thread: two files from
    // the page cache are compared at several times the speed of one thread,
    // and a slow medium still sees its file read nearly in order.
    const std::uint64_t body = size - tail;
    const std::uint64_t chunks = (body + kCompareChunk - 1) / kCompareChunk;
    std::atomic<std::uint64_t> next{0}, compared{tail};
    std::atomic<bool> stop{false}, differ{false};
    std::atomic<int> error{0};
    auto compare = [&](bool reporting) {
        std::unique_ptr<char[]> x(new char[kCompareChunk]), y(new char[kCompareChunk]);
        while (!stop.load(std::memory_order_relaxed)) {
            const std::uint64_t i = next.fetch_add(1);
            if (i >= chunks) break;
            const std::uint64_t at = i * kCompareChunk;
            const size_t n = static_cast<size_t>(std::min<std::uint64_t>(kCompareChunk, body - at));
            int e = platform::PreadFull(a, x.get(), n, at);
            if (e == 0) e = platform::PreadFull(b, y.get(), n, at);
            if (e > 0) error = e;
            if (e != 0 || std::memcmp(x.get(), y.get(), n) != 0) {
                differ = true;
                stop = true;
            }
            compared += n;
            if (reporting && progress) progress(compared.load());
        }
    };
    std::vector<std::thread> helpers;
    const std::uint64_t threads = std::min<std::uint64_t>(kCompareThreads, chunks);
    for (std::uint64_t t = 1; t < threads; ++t) helpers.emplace_back(compare, false);
    // The progress goes to the windows, on the calling thread only; it may
    // leave by an exception (the run asked to stop), once the others are done.
    std::exception_ptr left;
    try {
        compare(true);
    } catch (...) {
        left = std::current_exception();
        stop = true;
    }
    for (std::thread& t : helpers) t.join();
    if (left) std::rethrow_exception(left);
    if (error) return error;
    same = !differ;
    if (same && progress) progress(size);
    return 0;
}

namespace {

// How a copy ended: done (in the way said) or failed (with the reason).
struct CopyEnd {
    std::optional<CopyDone> done;
    std::string reason;
};

CopyEnd Finished(CopyDone how) { return {how, {}}; }
CopyEnd Failed(std::string reason) { return {std::nullopt, std::move(reason)}; }

// One copy, phase by phase: open the source, look at the destination, keep
// an identical one, write beside it or over it. A phase that ends the copy
// gives its end; one that leaves the rest to the next gives nothing.
class ReplacingCopy {
public:
    ReplacingCopy(const std::string& from, const std::string& to, const CopySettings& settings)
        : from_(from), to_(to), settings_(settings) {}

    CopyEnd Run() {
        if (auto end = OpenSource()) return *end;
        if (auto end = LookAtDestination()) return *end;
        StartProgress();
        // What a killed copy to this name left there (the archive's full size,
        // often on a small stick) goes first; a copy still at work holds its file.
        platform::RemoveTempLeftovers(hostDst_);
        if (auto end = KeepIdentical()) return *end;
        if (settings_.beforeWriting)
            if (std::string why = settings_.beforeWriting(); !why.empty()) return Failed(std::move(why));
        return Write();
    }

private:
    std::optional<CopyEnd> OpenSource() {
        const auto hostSrc = platform::HostPath(from_);
        if (!hostSrc) return Failed("origine su un'unità non disponibile: " + from_);
        // Not blocking on open: a pipe would wait for a writer that never comes.
        in_.Reset(::open(hostSrc->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (in_.get() < 0) return Failed("origine " + from_ + ": " + SystemReason(errno));
        if (::fstat(in_.get(), &srcStat_) != 0) return Failed("origine " + from_ + ": " + SystemReason(errno));
        if (S_ISDIR(srcStat_.st_mode)) return Failed("origine " + from_ + ": " + SystemReason(EISDIR));
        if (!S_ISREG(srcStat_.st_mode)) return Failed("origine " + from_ + ": non è un file ordinario");
        ::fcntl(in_.get(), F_SETFL, ::fcntl(in_.get(), F_GETFL) & ~O_NONBLOCK);
        total_ = static_cast<std::uint64_t>(srcStat_.st_size);
        return std::nullopt;
    }

    std::optional<CopyEnd> LookAtDestination() {
        const auto hostDst = platform::HostPath(to_);
        if (!hostDst) return Failed("destinazione su un'unità non disponibile: " + to_);
        hostDst_ = *hostDst;
        struct stat dstStat {};
        const bool replacing = ::stat(hostDst_.c_str(), &dstStat) == 0;
        if (replacing) {
            if (dstStat.st_dev == srcStat_.st_dev && dstStat.st_ino == srcStat_.st_ino)
                return Failed("origine e destinazione sono lo stesso file: " + to_);
            if (S_ISDIR(dstStat.st_mode)) return Failed("destinazione " + to_ + ": " + SystemReason(EISDIR));
        }
        // Only a plain file (not a link to one) is compared or overwritten where it lies.
        plainFile_ = replacing && ::lstat(hostDst_.c_str(), &ownStat_) == 0 && S_ISREG(ownStat_.st_mode);
        cantCopy_ = "copia in " + to_ + ": ";
        return std::nullopt;
    }

    // The copy reports its progress (on the progress window, which lets the
    // windows repaint, as the components do while they work).
    void StartProgress() {
        if (!settings_.progress) return;
        bytesDone_ = [this](std::uint64_t n) {
            settings_.progress(total_ == 0 ? 100 : static_cast<int>(std::min<std::uint64_t>(n, total_) * 100 / total_));
        };
        settings_.progress(0);
    }

    // A destination that holds the same bytes already is not written again
    // (a stick is worn, and slow, by each write): it only gets the times a
    // fresh copy would have, which operators look at to see that the backup
    // ran. Unreadable, it is written again.
    std::optional<CopyEnd> KeepIdentical() {
        if (!plainFile_ || ownStat_.st_size != srcStat_.st_size) return std::nullopt;
        const Fd old(::open(hostDst_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        bool same = false;
        if (!old.ok() || SameContents(in_.get(), old.get(), total_, same, bytesDone_) != 0 || !same)
            return std::nullopt;
        if (::futimens(old.get(), nullptr) != 0 || ::fsync(old.get()) != 0)
            return Failed(cantCopy_ + SystemReason(errno));
        return Finished(CopyDone::Unchanged);
    }

    // At most `limit` counts as free (what the medium has shown it holds).
    CopyRoute Route(std::uint64_t limit) const {
        const std::optional<std::uint64_t> oldBytes =
            plainFile_ ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(ownStat_.st_blocks) * 512)
                       : std::nullopt;
        return ChooseCopyRoute(total_, oldBytes, std::min(FreeSpace(dirHost_), limit), settings_.inPlaceWhenNoRoom);
    }

    CopyEnd Write() {
        dirHost_ = DirectoryOf(hostDst_);
        const CopyRoute first = Route(UINT64_MAX);
        if (first == CopyRoute::NoRoom)
            return Failed(cantCopy_ + SystemReason(ENOSPC) +
                          " (nemmeno al posto della copia precedente, che resta com'era)");
        if (first == CopyRoute::Beside)
            if (auto end = WriteBeside()) return *end;
        return WriteInPlace();
    }

    // The copy is written beside the destination under a temporary name and
    // renamed over it only when complete: the destination is usually the
    // earlier copy of an archive, the last good one until this copy is whole.
    // Created with 0666 so the umask gives it the mode of any new file.
    // Nothing when the medium held less than it said and, with the room of
    // one, the earlier copy makes way after all.
    std::optional<CopyEnd> WriteBeside() {
        std::string tmp;
        Fd out(platform::CreateTempBeside(hostDst_, tmp));
        if (out.get() < 0) return Failed("destinazione " + to_ + ": " + SystemReason(errno));
        int err = CopyFileContents(in_.get(), out.get(), true, bytesDone_);
        // On the medium before it takes the name, and the name after: a crash
        // or a stick pulled out right after the run must leave the copy whole,
        // or the earlier one.
        if (err == 0 && ::fdatasync(out.get()) != 0) err = errno;
        // The close reports its own failure before the rename; a duplicate
        // keeps the file held until it is in place.
        Fd held(::fcntl(out.get(), F_DUPFD_CLOEXEC, 0));
        const int closeErr = out.Close() ? 0 : errno;
        if (err == 0) err = closeErr;
        if (err == 0 && ::rename(tmp.c_str(), hostDst_.c_str()) != 0) err = errno;
        if (err == 0) {
            if (const int e = platform::SyncDirectory(dirHost_); e != 0) return Failed(cantCopy_ + SystemReason(e));
            return Finished(CopyDone::Written);
        }
        ::unlink(tmp.c_str());
        if (!NoSpace(err) || Route(total_) != CopyRoute::InPlace) return Failed(cantCopy_ + SystemReason(err));
        ::lseek(in_.get(), 0, SEEK_SET);
        if (bytesDone_) bytesDone_(0);
        return std::nullopt;
    }

    // In place: the earlier copy is overwritten where it lies, its blocks
    // used again. The source, just verified, stays on its own disk meanwhile;
    // the copy is synced, then read back from the medium. Neither the earlier
    // copy nor this one, when it fails or the progress leaves it (a stop): no
    // file that looks like a copy stays.
    CopyEnd WriteInPlace() {
        Fd out(::open(hostDst_.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!out.ok()) return Failed(cantCopy_ + SystemReason(errno) + " (la copia precedente resta com'era)");
        int err = 0;
        bool same = false;
        try {
            err = OverwriteAndReadBack(out, same);
        } catch (...) {
            out.Reset();
            RemoveDestination();
            throw;
        }
        if (err != 0 || !same) {
            RemoveDestination();
            return Failed(cantCopy_ +
                          (err != 0 ? SystemReason(err) : std::string("la copia riletta non è uguale all'originale")) +
                          "; la copia precedente, già sovrascritta, è stata tolta");
        }
        return Finished(CopyDone::InPlace);
    }

    // 0 or the system's error code; `same` tells whether the medium gave back the source's bytes.
    int OverwriteAndReadBack(Fd& out, bool& same) {
        int err = CopyFileContents(in_.get(), out.get(), true, bytesDone_);
        if (err == 0 && ::ftruncate(out.get(), static_cast<off_t>(total_)) != 0) err = errno;
        if (err == 0 && ::fsync(out.get()) != 0) err = errno;
        if (!out.Close() && err == 0) err = errno;
        if (err != 0) return err;
        const Fd back(::open(hostDst_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!back.ok()) return errno;
        // Synced, the cached pages are clean: dropped, the reads come from the medium.
        ::posix_fadvise(back.get(), 0, 0, POSIX_FADV_DONTNEED);
        return SameContents(in_.get(), back.get(), total_, same, bytesDone_);
    }

    void RemoveDestination() {
        ::unlink(hostDst_.c_str());
        (void)platform::SyncDirectory(dirHost_);
    }

    const std::string& from_;
    const std::string& to_;
    const CopySettings& settings_;
    Fd in_;
    struct stat srcStat_ {};
    std::uint64_t total_ = 0;
    std::string hostDst_;
    bool plainFile_ = false;  // the destination is a plain file, not a link to one
    struct stat ownStat_ {};
    std::string cantCopy_;
    std::string dirHost_;
    std::function<void(std::uint64_t)> bytesDone_;
};

}  // namespace

bool CopyFileReplacing(const std::string& Origine, const std::string& Destinazione, std::string* Errore,
                       const CopySettings& settings, CopyDone* done) {
    if (Errore) Errore->clear();
    const CopyEnd end = ReplacingCopy(Origine, Destinazione, settings).Run();
    if (!end.done) {
        if (Errore) *Errore = end.reason;
        return false;
    }
    if (done) *done = *end.done;
    return true;
}

void TBaseMainForm::CreaPercorsoTotale(const std::string& Percorso) { CreateFullPath(Percorso); }

void CreateFullPath(const std::string& Percorso) {
    const std::string path = platform::WithTrailingBackslash(Percorso);
    bool firstBackslash = true;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '\\') continue;
        if (firstBackslash) {
            firstBackslash = false;
            continue;
        }
        // Existing levels, unready drives and invalid names alike: the final
        // change of directory tells whether the path is there. A level made
        // here has its name synced, as the files that go into it will have.
        const std::string level = path.substr(0, i);
        if (platform::CreateDir(level) == 0)
            if (const auto host = platform::HostPath(level)) (void)platform::SyncDirectoryOf(*host);
    }
    platform::SetCurrentDir(path);
}

std::string DateFolderBaseName(const QDate& day) {
    char name[16];
    std::snprintf(name, sizeof name, "%d%02d%02d", day.year(), day.month(), day.day());
    return name;
}

std::string CreaCartellaData(const std::string& Directory, std::string* Errore) {
    const std::string base = DateFolderBaseName(platform::Today());
    try {
        platform::SetCurrentDir(Directory);
    } catch (const platform::EInOutError& e) {
        // Whatever directory is current now is not the one the row names:
        // nothing is created there.
        if (Errore) *Errore = e.what();
        return Directory + "\\" + base;
    }
    std::string problem;
    std::string candidate = base;
    for (int counter = 1; platform::DirectoryExists(candidate); ++counter)
        candidate = base + "_" + std::to_string(counter);
    if (const int code = platform::CreateDir(candidate); code != 0)
        problem = "cartella " + candidate + " non creata in " + Directory + ": " + platform::ErrorCause(code);
    else if (const int e = platform::SyncDirectory("."); e != 0)
        problem = "cartella " + candidate + " in " + Directory + ": " + platform::ErrorCause(e);
    if (Errore) *Errore = problem;
    return Directory + "\\" + candidate;
}
