#pragma once
// The system kit's handles: an open file descriptor and an open zip archive,
// each closed exactly once when it goes. Every descriptor the program opens is
// opened close-on-exec (O_CLOEXEC, mkostemp(O_CLOEXEC), F_DUPFD_CLOEXEC), so
// that no program it starts inherits an archive or a file being written.
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace platform {

// An open file descriptor, closed when it goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& o) noexcept : fd_(o.Release()) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) Reset(o.Release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Closes what it holds (a failure of that close unreported) and takes `fd`.
    void Reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Gives the descriptor up without closing it.
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now; false (errno set) when the close reports a failure, which for
    // a file just written can be the first news of a full disk.
    bool Close() {
        if (fd_ < 0) return true;
        return ::close(Release()) == 0;
    }

private:
    int fd_ = -1;
};

}  // namespace platform
