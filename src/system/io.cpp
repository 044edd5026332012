/*
 * Wraps the raw read and write calls in loops that hide interruptions and, except in ReadSome and
 * PreadSome, partial transfers. The longer reads are built on those two, which hold the EINTR
 * retry for them; the writers retry on their own. The functions taking an offset leave the
 * descriptor's position alone, while the others advance it.
 */
#include "system/io.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

int WriteFull(int fd, const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        // An interrupted call that returns -1 has transferred nothing, so the same pointer and
        // count are tried again.
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return errno;
        // Without this a result of 0 would loop forever, since `n` would not shrink.
        if (w == 0) return ENOSPC;
        p += w, n -= static_cast<std::size_t>(w);
    }
    return 0;
}

int PwriteFull(int fd, const void* data, std::size_t n, std::uint64_t at) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(at));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return errno;
        if (w == 0) return ENOSPC;
        // All three move together: if 4 of 10 bytes at offset 100 are written, the next call
        // writes 6 at 104.
        p += w, n -= static_cast<std::size_t>(w), at += static_cast<std::uint64_t>(w);
    }
    return 0;
}

int PreadFull(int fd, void* buf, std::size_t n, std::uint64_t at) {
    char* p = static_cast<char*>(buf);
    while (n > 0) {
        std::size_t got = 0;
        if (const int e = PreadSome(fd, p, n, at, got)) return e;
        // `n` is above 0 here, so no bytes means the end of the file. A request for 0 bytes never
        // enters the loop and returns 0.
        if (got == 0) return kEndOfFile;
        p += got, n -= got, at += got;
    }
    return 0;
}

int ReadSome(int fd, void* buf, std::size_t n, std::size_t& got) {
    got = 0;
    for (;;) {
        const ssize_t r = ::read(fd, buf, n);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return errno;
        got = static_cast<std::size_t>(r);
        return 0;
    }
}

int PreadSome(int fd, void* buf, std::size_t n, std::uint64_t at, std::size_t& got) {
    got = 0;
    for (;;) {
        const ssize_t r = ::pread(fd, buf, n, static_cast<off_t>(at));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return errno;
        got = static_cast<std::size_t>(r);
        return 0;
    }
}

int ReadUpTo(int fd, void* buf, std::size_t n, std::size_t& got) {
    char* p = static_cast<char*>(buf);
    got = 0;
    while (got < n) {
        std::size_t some = 0;
        if (const int e = ReadSome(fd, p + got, n - got, some)) return e;
        // A short file is no error here: the result is still 0, and the caller recognises it by
        // `got` being less than `n`.
        if (some == 0) break;
        got += some;
    }
    return 0;
}

int ReadUntilEnd(int fd, std::string& out) {
    char buffer[65536];
    for (;;) {
        std::size_t got = 0;
        if (const int e = ReadSome(fd, buffer, sizeof buffer, got)) return e;
        if (got == 0) return 0;
        out.append(buffer, got);
    }
}

}  // namespace platform
