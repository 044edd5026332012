#include "engine/zip_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/temp_file.h"

namespace engine::zipadd {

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

namespace {

// Copies `n` bytes of `in` at `from` to `out` at `to`; 0, or the error.
int CopyRange(int in, std::uint64_t from, int out, std::uint64_t to, std::uint64_t n) {
    bool kernel = true;
    std::vector<char> buf;
    while (n > 0) {
        if (kernel) {
            auto f = static_cast<off_t>(from), t = static_cast<off_t>(to);
            const ssize_t c =
                ::copy_file_range(in, &f, out, &t, static_cast<std::size_t>(std::min<std::uint64_t>(n, 1u << 30)), 0);
            if (c > 0) {
                from += static_cast<std::uint64_t>(c), to += static_cast<std::uint64_t>(c);
                n -= static_cast<std::uint64_t>(c);
                continue;
            }
            if (c < 0 && errno == EINTR) continue;
            // Across file systems, or where the kernel cannot: through user space.
            if (c < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
                kernel = false;
                continue;
            }
            return c < 0 ? errno : EIO;  // 0: the source ended early
        }
        buf.resize(static_cast<std::size_t>(std::min<std::uint64_t>(n, kBufferBytes)));
        ssize_t r;
        do r = ::pread(in, buf.data(), buf.size(), static_cast<off_t>(from));
        while (r < 0 && errno == EINTR);
        if (r <= 0) return r < 0 ? errno : EIO;
        for (std::size_t done = 0; done < static_cast<std::size_t>(r);) {
            const ssize_t w =
                ::pwrite(out, buf.data() + done, static_cast<std::size_t>(r) - done, static_cast<off_t>(to + done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return w < 0 ? errno : ENOSPC;
            done += static_cast<std::size_t>(w);
        }
        from += static_cast<std::uint64_t>(r), to += static_cast<std::uint64_t>(r);
        n -= static_cast<std::uint64_t>(r);
    }
    return 0;
}

}  // namespace

// Copies ranges into the output on a few threads, each range at the place it
// was given, and says how far the output is complete.
class ArchiveOutput::Copier {
public:
    Copier(int out, bool early) : out_(out), early_(early) {
        for (int i = 0; i < 4; ++i) pool_.emplace_back([this] { Work(); });
    }
    ~Copier() {
        {
            std::lock_guard lk(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        for (auto& t : pool_) t.join();
    }

    void Add(int fd, std::uint64_t from, std::uint64_t to, std::uint64_t n) {
        constexpr std::uint64_t kPiece = 16u << 20;  // a long run is shared out
        {
            std::lock_guard lk(mu_);
            for (std::uint64_t at = 0; at < n; at += kPiece)
                jobs_.push_back({fd, from + at, to + at, std::min(kPiece, n - at), false});
        }
        cv_.notify_all();
    }
    // Every byte below the result is in place, of the copies and of what
    // was written below `end` (the output's end) meanwhile.
    std::uint64_t Complete(std::uint64_t end) {
        std::lock_guard lk(mu_);
        while (!jobs_.empty() && jobs_.front().done) jobs_.pop_front(), --taken_;
        return jobs_.empty() ? end : jobs_.front().to;
    }
    // Waits for every copy; 0, or the first error.
    int Wait() {
        std::unique_lock lk(mu_);
        doneCv_.wait(lk, [&] {
            return error_ != 0 || std::all_of(jobs_.begin(), jobs_.end(), [](const Job& j) { return j.done; });
        });
        return error_;
    }
    int Error() {
        std::lock_guard lk(mu_);
        return error_;
    }

private:
    struct Job {
        int fd;
        std::uint64_t from, to, n;
        bool done;
    };
    void Work() {
        std::unique_lock lk(mu_);
        for (;;) {
            cv_.wait(lk, [&] { return stop_ || taken_ < jobs_.size(); });
            if (stop_) return;
            Job& j = jobs_[taken_++];  // references into the deque stay valid as jobs are added
            lk.unlock();
            const int err = CopyRange(j.fd, j.from, out_, j.to, j.n);
            if (err == 0 && early_)
                ::sync_file_range(out_, static_cast<off_t>(j.to), static_cast<off_t>(j.n), SYNC_FILE_RANGE_WRITE);
            lk.lock();
            j.done = true;
            if (err && !error_) error_ = err;
            doneCv_.notify_all();
        }
    }

    const int out_;
    const bool early_;
    std::mutex mu_;
    std::condition_variable cv_, doneCv_;
    std::deque<Job> jobs_;   // in output order; the done ones at the front are dropped
    std::size_t taken_ = 0;  // jobs_[0, taken_) are taken or done
    int error_ = 0;
    bool stop_ = false;
    std::vector<std::thread> pool_;
};

ArchiveOutput::ArchiveOutput(std::string dirHost, std::string archiveBaseName)
    : dir_(std::move(dirHost)), base_(std::move(archiveBaseName)) {}

ArchiveOutput::~ArchiveOutput() {
    StopCopies();
    if (fd_ >= 0) ::close(fd_);
}

void ArchiveOutput::StopCopies() {
    if (!copier_) return;
    copier_->Wait();
    copier_.reset();
}

void ArchiveOutput::Discard() {
    StopCopies();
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
    // Held while this add writes, so that another add to the same archive
    // does not take the file for a leftover; the mode of any new file.
    const int fd = platform::CreateHeldTemp(templ);
    if (fd < 0) return Fail(errno);
    fd_ = fd;
    path_ = templ;
    buf_.clear();
    buf_.reserve(kBufferBytes);
    bufStart_ = reported_ = 0;
    return true;
}

void ArchiveOutput::Report() {
    const std::uint64_t complete = copier_ ? copier_->Complete(bufStart_) : bufStart_;
    if (complete <= reported_) return;
    reported_ = complete;
    if (OnFlushed) OnFlushed(complete);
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
    if (early_ && at > bufStart_)
        ::sync_file_range(fd_, static_cast<off_t>(bufStart_), static_cast<off_t>(at - bufStart_),
                          SYNC_FILE_RANGE_WRITE);
    bufStart_ = at;
    buf_.clear();
    Report();
    return true;
}

bool ArchiveOutput::Write(const void* p, std::size_t n) {
    if (fd_ < 0) return Fail(EBADF);
    if (copier_) {
        if (const int e = copier_->Error()) return Fail(e);
        Report();
    }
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

bool ArchiveOutput::Overwrite(std::uint64_t at, const void* p, std::size_t n) {
    if (fd_ < 0) return Fail(EBADF);
    if (at + n > Position()) return Fail(EINVAL);
    const char* c = static_cast<const char*>(p);
    while (n > 0 && at < bufStart_) {  // the part already in the file
        const ssize_t w = ::pwrite(fd_, c, static_cast<std::size_t>(std::min<std::uint64_t>(n, bufStart_ - at)),
                                   static_cast<off_t>(at));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return Fail(w < 0 ? errno : ENOSPC);
        c += w, n -= static_cast<std::size_t>(w), at += static_cast<std::uint64_t>(w);
    }
    if (n > 0) std::memcpy(buf_.data() + (at - bufStart_), c, n);
    return true;
}

bool ArchiveOutput::Copy(int fd, std::uint64_t offset, std::uint64_t n) {
    if (fd_ < 0) return Fail(EBADF);
    if (!Flush()) return false;
    if (!copier_) copier_ = std::make_unique<Copier>(fd_, early_);
    if (const int e = copier_->Error()) return Fail(e);
    copier_->Add(fd, offset, bufStart_, n);
    bufStart_ += n;
    Report();
    return true;
}

bool ArchiveOutput::Commit() {
    if (fd_ < 0) return Fail(EBADF);
    if (!Flush()) return false;
    if (copier_) {
        const int e = copier_->Wait();
        copier_.reset();
        if (e) return Fail(e);
        Report();
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return Fail(errno);
    buf_.clear();
    buf_.shrink_to_fit();
    return true;
}

}  // namespace engine::zipadd
