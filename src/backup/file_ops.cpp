#include "backup/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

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
    return CopyFileReplacing(Origine, Destinazione, Errore,
                             [this, &Destinazione](int percent) { StatoCopia(Destinazione, percent); });
}

bool CopyFileReplacing(const std::string& Origine, const std::string& Destinazione, std::string* Errore,
                       const std::function<void(int)>& progress) {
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

    // The copy is written beside the destination under a temporary name and
    // renamed over it only when complete: the destination is usually the
    // earlier copy of an archive, the last good one until this copy is whole.
    // Created with 0666 so the umask gives it the mode of any new file. What
    // a killed copy to this name left there (the archive's full size, often
    // on a small stick) goes first; a copy still at work holds its file.
    platform::RemoveTempLeftovers(*hostDst);
    std::string tmp;
    Fd out;
    out.Reset(platform::CreateTempBeside(*hostDst, tmp));
    if (out.get() < 0) return fail("destinazione " + Destinazione + ": " + SystemReason(errno));

    // The copy reports its progress (on the progress window, which lets the
    // windows repaint, as the components do while they work).
    const std::uint64_t total = static_cast<std::uint64_t>(srcStat.st_size);
    std::function<void(std::uint64_t)> bytesCopied;
    if (progress) {
        bytesCopied = [&](std::uint64_t done) {
            progress(total == 0 ? 100 : static_cast<int>(std::min<std::uint64_t>(done, total) * 100 / total));
        };
        progress(0);
    }
    int err = CopyFileContents(in.get(), out.get(), true, bytesCopied);
    // When an earlier file is replaced, the rename must not put in its place
    // a copy that is still in the cache only: a crash right after it would
    // leave neither. A new destination replaces nothing and needs no wait.
    if (err == 0 && replacing && ::fdatasync(out.get()) != 0) err = errno;
    // The close reports its own failure before the rename; a duplicate keeps
    // the file held until it is in place.
    Fd held(::fcntl(out.get(), F_DUPFD_CLOEXEC, 0));
    const int closeErr = out.Close() ? 0 : errno;
    if (err == 0) err = closeErr;
    if (err == 0 && ::rename(tmp.c_str(), hostDst->c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        return fail("copia in " + Destinazione + ": " + SystemReason(err));
    }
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
        // change of directory tells whether the path is there.
        platform::CreateDir(path.substr(0, i));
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
    if (Errore) *Errore = problem;
    return Directory + "\\" + candidate;
}
