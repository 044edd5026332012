/*
 * Wraps the platform's read and write calls so that they return a bool and leave the cause in
 * errno, where the split layer's messages pick it up. CopyRange builds on WriteAll to move segment
 * data in bounded chunks. Reads take explicit offsets, whereas WriteAll continues at the
 * descriptor's own position, so successive copies to one output land end to end.
 */
#include "engine/split_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "system/io.h"
#include "system/temp_file.h"

namespace engine::split {

Fd OpenRead(const std::string& host) { return Fd(::open(host.c_str(), O_RDONLY | O_CLOEXEC)); }

bool ReadAt(int fd, std::uint64_t offset, std::size_t len, std::string& out) {
    out.resize(len);
    const int e = platform::PreadFull(fd, out.data(), len, offset);
    // A short file is no system error: errno becomes 0 so that no stale cause is reported. `out`
    // keeps its full length even on failure, so its content counts only after true.
    if (e != 0) errno = e == platform::kEndOfFile ? 0 : e;
    return e == 0;
}

bool WriteAll(int fd, const char* data, std::size_t len) {
    const int e = platform::WriteFull(fd, data, len);
    if (e != 0) errno = e;
    return e == 0;
}

bool PwriteAll(int fd, std::uint64_t at, const std::string& bytes) {
    const int e = platform::PwriteFull(fd, bytes.data(), bytes.size(), at);
    if (e != 0) errno = e;
    return e == 0;
}

// `writeErr` is set only on failure; after success it keeps the caller's value.
bool CopyRange(int in, std::uint64_t offset, std::uint64_t len, int out, bool& writeErr,
               const std::function<bool(std::uint64_t)>& tick) {
    std::uint64_t done = 0;
    static constexpr std::size_t kChunk = 1 << 20;
    // At most 1 MiB is held, less for a short range; a zero `len` allocates nothing and skips the
    // loop.
    std::vector<char> buf(static_cast<std::size_t>(std::min<std::uint64_t>(len, kChunk)));
    while (len > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(len, buf.size()));
        std::size_t n = 0;
        const int e = platform::PreadSome(in, buf.data(), want, offset, n);
        // No bytes while some are still due means the input ended early: errno is then 0.
        if (e != 0 || n == 0) {
            errno = e;
            writeErr = false;
            return false;
        }
        if (!WriteAll(out, buf.data(), n)) {
            writeErr = true;
            return false;
        }
        // Advances by what was read, not by what was wanted, so a partial read loses nothing.
        offset += static_cast<std::uint64_t>(n);
        len -= static_cast<std::uint64_t>(n);
        done += static_cast<std::uint64_t>(n);
        // Runs after the chunk is written, so a cancelled copy leaves those bytes in `out` for the
        // caller to remove.
        if (tick && !tick(done)) {
            writeErr = false;
            errno = ECANCELED;
            return false;
        }
    }
    return true;
}

void SyncDir(const std::string& hostDir) { (void)platform::SyncDirectory(hostDir); }

// Follows symbolic links and accepts regular files only; on false, `id` and `size` are left
// untouched.
bool IdOf(const std::string& host, FileId& id, std::uint64_t* size) {
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    id = {st.st_dev, st.st_ino};
    if (size) *size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

}  // namespace engine::split
