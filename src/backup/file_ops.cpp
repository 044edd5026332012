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
#include "platform/error_causes.h"
#include "platform/errors.h"
#include "platform/fd.h"
#include "platform/paths.h"
#include "platform/temp_file.h"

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
        const ssize_t n = ::read(in, buf.get(), kFallbackBuffer);
        if (n == 0) {
            if (progress) progress(done);
            return 0;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = ::write(out, buf.get() + written, static_cast<size_t>(n - written));
            if (w < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            written += w;
            done += static_cast<std::uint64_t>(w);
        }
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

std::function<std::uint64_t(const std::string&)>& FreeSpaceSeam() {
    static std::function<std::uint64_t(const std::string&)> seam;
    return seam;
}

// What the file system says is free for this process in `hostDir`; when it
// cannot say, as much as anything needs (the copy's own failure tells then).
std::uint64_t FreeSpace(const std::string& hostDir) {
    if (FreeSpaceSeam()) return FreeSpaceSeam()(hostDir);
    struct statvfs v {};
    if (::statvfs(hostDir.c_str(), &v) != 0) return UINT64_MAX;
    return static_cast<std::uint64_t>(v.f_bavail) * v.f_frsize;
}

std::string DirectoryOf(const std::string& host) {
    const size_t slash = host.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
}

bool NoSpace(int err) { return err == ENOSPC || err == EDQUOT; }

// Reads exactly `n` bytes at `offset`: 0, the system's error code, or -1 when
// the file ends first (it shrank meanwhile).
int ReadExactly(int fd, char* buf, size_t n, std::uint64_t offset) {
    for (size_t got = 0; got < n;) {
        const ssize_t r = ::pread(fd, buf + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return errno;
        if (r == 0) return -1;
        got += static_cast<size_t>(r);
    }
    return 0;
}

constexpr std::uint64_t kTailBytes = std::uint64_t{64} << 10;
constexpr size_t kCompareChunk = size_t{1} << 20;
constexpr unsigned kCompareThreads = 4;

}  // namespace

void SetFreeSpaceForTests(std::function<std::uint64_t(const std::string&)> freeSpace) {
    FreeSpaceSeam() = std::move(freeSpace);
}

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
        if (const int e = ReadExactly(a, x.data(), tail, size - tail)) return e < 0 ? 0 : e;
        if (const int e = ReadExactly(b, y.data(), tail, size - tail)) return e < 0 ? 0 : e;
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
            int e = ReadExactly(a, x.get(), n, at);
            if (e == 0) e = ReadExactly(b, y.get(), n, at);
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

bool CopyFileReplacing(const std::string& Origine, const std::string& Destinazione, std::string* Errore,
                       const CopySettings& settings, CopyDone* done) {
    auto fail = [Errore](std::string reason) {
        if (Errore) *Errore = std::move(reason);
        return false;
    };
    if (Errore) Errore->clear();

    const auto hostSrc = platform::HostPath(Origine);
    if (!hostSrc) return fail("origine su un'unità non disponibile: " + Origine);
    // Not blocking on open: a pipe would wait for a writer that never comes.
    Fd in(::open(hostSrc->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (in.get() < 0) return fail("origine " + Origine + ": " + SystemReason(errno));
    struct stat srcStat {};
    if (::fstat(in.get(), &srcStat) != 0) return fail("origine " + Origine + ": " + SystemReason(errno));
    if (S_ISDIR(srcStat.st_mode)) return fail("origine " + Origine + ": " + SystemReason(EISDIR));
    if (!S_ISREG(srcStat.st_mode)) return fail("origine " + Origine + ": non è un file ordinario");
    ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);

    const auto hostDst = platform::HostPath(Destinazione);
    if (!hostDst) return fail("destinazione su un'unità non disponibile: " + Destinazione);
    struct stat dstStat {};
    const bool replacing = ::stat(hostDst->c_str(), &dstStat) == 0;
    if (replacing) {
        if (dstStat.st_dev == srcStat.st_dev && dstStat.st_ino == srcStat.st_ino)
            return fail("origine e destinazione sono lo stesso file: " + Destinazione);
        if (S_ISDIR(dstStat.st_mode)) return fail("destinazione " + Destinazione + ": " + SystemReason(EISDIR));
    }
    // Only a plain file (not a link to one) is compared or overwritten where it lies.
    struct stat ownStat {};
    const bool plainFile = replacing && ::lstat(hostDst->c_str(), &ownStat) == 0 && S_ISREG(ownStat.st_mode);
    const std::string cantCopy = "copia in " + Destinazione + ": ";

    // The copy reports its progress (on the progress window, which lets the
    // windows repaint, as the components do while they work).
    const std::uint64_t total = static_cast<std::uint64_t>(srcStat.st_size);
    std::function<void(std::uint64_t)> bytesDone;
    if (settings.progress) {
        bytesDone = [&](std::uint64_t n) {
            settings.progress(total == 0 ? 100 : static_cast<int>(std::min<std::uint64_t>(n, total) * 100 / total));
        };
        settings.progress(0);
    }
    auto finished = [&](CopyDone how) {
        if (done) *done = how;
        return true;
    };

    // What a killed copy to this name left there (the archive's full size,
    // often on a small stick) goes first; a copy still at work holds its file.
    platform::RemoveTempLeftovers(*hostDst);

    // A destination that holds the same bytes already is not written again
    // (a stick is worn, and slow, by each write): it only gets the times a
    // fresh copy would have, which operators look at to see that the backup
    // ran. Unreadable, it is written again.
    if (plainFile && ownStat.st_size == srcStat.st_size) {
        const Fd old(::open(hostDst->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        bool same = false;
        if (old.ok() && SameContents(in.get(), old.get(), total, same, bytesDone) == 0 && same) {
            if (::futimens(old.get(), nullptr) != 0 || ::fsync(old.get()) != 0)
                return fail(cantCopy + SystemReason(errno));
            return finished(CopyDone::Unchanged);
        }
    }
    if (settings.beforeWriting)
        if (std::string why = settings.beforeWriting(); !why.empty()) return fail(std::move(why));

    const std::string dirHost = DirectoryOf(*hostDst);
    const std::optional<std::uint64_t> oldBytes =
        plainFile ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(ownStat.st_blocks) * 512) : std::nullopt;
    // At most `limit` counts as free (what the medium has shown it holds).
    auto route = [&](std::uint64_t limit) {
        return ChooseCopyRoute(total, oldBytes, std::min(FreeSpace(dirHost), limit), settings.inPlaceWhenNoRoom);
    };
    const std::string noRoom =
        cantCopy + SystemReason(ENOSPC) + " (nemmeno al posto della copia precedente, che resta com'era)";

    const CopyRoute first = route(UINT64_MAX);
    if (first == CopyRoute::NoRoom) return fail(noRoom);
    if (first == CopyRoute::Beside) {
        // The copy is written beside the destination under a temporary name
        // and renamed over it only when complete: the destination is usually
        // the earlier copy of an archive, the last good one until this copy
        // is whole. Created with 0666 so the umask gives it the mode of any
        // new file.
        std::string tmp;
        Fd out(platform::CreateTempBeside(*hostDst, tmp));
        if (out.get() < 0) return fail("destinazione " + Destinazione + ": " + SystemReason(errno));
        int err = CopyFileContents(in.get(), out.get(), true, bytesDone);
        // On the medium before it takes the name, and the name after: a crash
        // or a stick pulled out right after the run must leave the copy whole,
        // or the earlier one.
        if (err == 0 && ::fdatasync(out.get()) != 0) err = errno;
        // The close reports its own failure before the rename; a duplicate
        // keeps the file held until it is in place.
        Fd held(::fcntl(out.get(), F_DUPFD_CLOEXEC, 0));
        const int closeErr = out.Close() ? 0 : errno;
        if (err == 0) err = closeErr;
        if (err == 0 && ::rename(tmp.c_str(), hostDst->c_str()) != 0) err = errno;
        if (err == 0) {
            if (const int e = platform::SyncDirectory(dirHost); e != 0) return fail(cantCopy + SystemReason(e));
            return finished(CopyDone::Written);
        }
        ::unlink(tmp.c_str());
        // The medium held less than it said: with the room of one, the
        // earlier copy makes way after all.
        if (!NoSpace(err) || route(total) != CopyRoute::InPlace) return fail(cantCopy + SystemReason(err));
        ::lseek(in.get(), 0, SEEK_SET);
        if (bytesDone) bytesDone(0);
    }

    // In place: the earlier copy is overwritten where it lies, its blocks
    // used again. The source, just verified, stays on its own disk meanwhile;
    // the copy is synced, then read back from the medium.
    // Neither the earlier copy nor this one, when it fails or the progress
    // leaves it (a stop): no file that looks like a copy stays.
    auto remove = [&] {
        ::unlink(hostDst->c_str());
        (void)platform::SyncDirectory(dirHost);
    };
    Fd out(::open(hostDst->c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!out.ok()) return fail(cantCopy + SystemReason(errno) + " (la copia precedente resta com'era)");
    int err = 0;
    bool same = false;
    try {
        err = CopyFileContents(in.get(), out.get(), true, bytesDone);
        if (err == 0 && ::ftruncate(out.get(), static_cast<off_t>(total)) != 0) err = errno;
        if (err == 0 && ::fsync(out.get()) != 0) err = errno;
        if (!out.Close() && err == 0) err = errno;
        if (err == 0) {
            const Fd back(::open(hostDst->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
            if (!back.ok()) err = errno;
            // Synced, the cached pages are clean: dropped, the reads come from the medium.
            if (err == 0) ::posix_fadvise(back.get(), 0, 0, POSIX_FADV_DONTNEED);
            if (err == 0) err = SameContents(in.get(), back.get(), total, same, bytesDone);
        }
    } catch (...) {
        out.Reset();
        remove();
        throw;
    }
    if (err != 0 || !same) {
        remove();
        return fail(cantCopy +
                    (err != 0 ? SystemReason(err) : std::string("la copia riletta non è uguale all'originale")) +
                    "; la copia precedente, già sovrascritta, è stata tolta");
    }
    return finished(CopyDone::InPlace);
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
