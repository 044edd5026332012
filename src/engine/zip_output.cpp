#include "engine/zip_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>

#include "platform/temp_file.h"

namespace engine::zipadd {

using platform::HoldWhileWritten;
using platform::RemoveIfLeftover;

namespace {
constexpr std::size_t kBufferBytes = 4u << 20;
}

std::string TempPrefix(const std::string& archiveBaseName) { return archiveBaseName + ".vmz-"; }

void RemoveStaleTemps(const std::string& dirHost, const std::string& archiveBaseName) {
    const std::string prefix = TempPrefix(archiveBaseName);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(dirHost.c_str()), ::closedir);
    if (!dir) return;
    while (dirent* e = ::readdir(dir.get())) {
        const std::string name = e->d_name;
        // Exactly the names Begin() makes: prefix + six characters.
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
        // A writer that is still at work holds its file: only a leftover of
        // a failed or killed add is free to take.
        RemoveIfLeftover(dirHost + "/" + name);
    }
}

ArchiveOutput::ArchiveOutput(std::string dirHost, std::string archiveBaseName)
    : dir_(std::move(dirHost)), base_(std::move(archiveBaseName)) {}

ArchiveOutput::~ArchiveOutput() {
    if (fd_ >= 0) ::close(fd_);
}

void ArchiveOutput::Discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
}

bool ArchiveOutput::Fail(int err) {
    if (errno_ == 0) errno_ = err;
    return false;
}

bool ArchiveOutput::Begin() {
    Discard();
    errno_ = 0;
    std::string templ = dir_ + "/" + TempPrefix(base_) + "XXXXXX";
    const int fd = ::mkostemp(templ.data(), O_CLOEXEC);
    if (fd < 0) return Fail(errno);
    ::fchmod(fd, 0666 & ~[] {
        const mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }());
    // Held while this add writes, so that another add to the same archive
    // does not take the file for a leftover.
    HoldWhileWritten(fd);
    fd_ = fd;
    path_ = templ;
    buf_.clear();
    buf_.reserve(kBufferBytes);
    bufStart_ = 0;
    return true;
}

void ArchiveOutput::Written(std::uint64_t from) {
    if (bufStart_ <= from) return;
    if (early_)
        ::sync_file_range(fd_, static_cast<off_t>(from), static_cast<off_t>(bufStart_ - from), SYNC_FILE_RANGE_WRITE);
    if (OnFlushed) OnFlushed(bufStart_);
}

bool ArchiveOutput::Flush() {
    const char* p = buf_.data();
    std::size_t left = buf_.size();
    std::uint64_t at = bufStart_;
    while (left > 0) {
        const ssize_t n = ::pwrite(fd_, p, left, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Fail(n < 0 ? errno : ENOSPC);
        p += n;
        left -= static_cast<std::size_t>(n);
        at += static_cast<std::uint64_t>(n);
    }
    const std::uint64_t from = bufStart_;
    bufStart_ = at;
    buf_.clear();
    Written(from);
    return true;
}

bool ArchiveOutput::Write(const void* p, std::size_t n) {
    if (fd_ < 0) return Fail(EBADF);
    const char* c = static_cast<const char*>(p);
    while (n > 0) {
        if (buf_.size() == kBufferBytes && !Flush()) return false;
        const std::size_t take = std::min(n, kBufferBytes - buf_.size());
        buf_.append(c, take);
        c += take;
        n -= take;
    }
    return true;
}

bool ArchiveOutput::Copy(int fd, std::uint64_t offset, std::uint64_t n) {
    if (fd_ < 0) return Fail(EBADF);
    if (!Flush()) return false;
    const std::uint64_t from = bufStart_;
    bool kernel = true;
    while (n > 0) {
        if (kernel) {
            auto from = static_cast<off_t>(offset);
            auto to = static_cast<off_t>(bufStart_);
            const ssize_t c = ::copy_file_range(fd, &from, fd_, &to, static_cast<std::size_t>(std::min<std::uint64_t>(n, 1u << 30)), 0);
            if (c > 0) {
                offset += static_cast<std::uint64_t>(c);
                bufStart_ += static_cast<std::uint64_t>(c);
                n -= static_cast<std::uint64_t>(c);
                continue;
            }
            if (c < 0 && errno == EINTR) continue;
            // Across file systems, or where the kernel cannot: through user space.
            if (c < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
                kernel = false;
                continue;
            }
            return Fail(c < 0 ? errno : EIO);  // 0: the source ended early
        }
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, kBufferBytes));
        buf_.resize(take);
        ssize_t r;
        do r = ::pread(fd, buf_.data(), take, static_cast<off_t>(offset));
        while (r < 0 && errno == EINTR);
        if (r <= 0) {
            buf_.clear();
            return Fail(r < 0 ? errno : EIO);
        }
        buf_.resize(static_cast<std::size_t>(r));
        offset += static_cast<std::uint64_t>(r);
        n -= static_cast<std::uint64_t>(r);
        if (!Flush()) return false;
    }
    Written(from);
    return true;
}

bool ArchiveOutput::Commit() {
    if (fd_ < 0) return Fail(EBADF);
    if (!Flush()) return false;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return Fail(errno);
    buf_.clear();
    buf_.shrink_to_fit();
    return true;
}

}  // namespace engine::zipadd
