#include "engine/split_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "system/temp_file.h"

namespace engine::split {

Fd OpenRead(const std::string& host) { return Fd(::open(host.c_str(), O_RDONLY | O_CLOEXEC)); }

bool ReadAt(int fd, std::uint64_t offset, std::size_t len, std::string& out) {
    out.resize(len);
    std::size_t done = 0;
    while (done < len) {
        const ssize_t n = ::pread(fd, out.data() + done, len - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = 0;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const char* data, std::size_t len) {
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

bool CopyRange(int in, std::uint64_t offset, std::uint64_t len, int out, bool& writeErr,
               const std::function<bool(std::uint64_t)>& tick) {
    std::uint64_t done = 0;
    static constexpr std::size_t kChunk = 1 << 20;
    std::vector<char> buf(static_cast<std::size_t>(std::min<std::uint64_t>(len, kChunk)));
    while (len > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(len, buf.size()));
        ssize_t n = ::pread(in, buf.data(), want, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = 0;
            writeErr = false;
            return false;
        }
        if (!WriteAll(out, buf.data(), static_cast<std::size_t>(n))) {
            writeErr = true;
            return false;
        }
        offset += static_cast<std::uint64_t>(n);
        len -= static_cast<std::uint64_t>(n);
        done += static_cast<std::uint64_t>(n);
        if (tick && !tick(done)) {
            writeErr = false;
            errno = ECANCELED;
            return false;
        }
    }
    return true;
}

void SyncDir(const std::string& hostDir) { (void)platform::SyncDirectory(hostDir); }

bool IdOf(const std::string& host, FileId& id, std::uint64_t* size) {
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    id = {st.st_dev, st.st_ino};
    if (size) *size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

}  // namespace engine::split
