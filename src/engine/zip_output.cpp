#include "engine/zip_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "system/io.h"
#include "system/temp_file.h"

namespace engine::zipadd {

using platform::RemoveIfLeftover;

namespace {
constexpr std::size_t kBufferBytes = 4u << 20;
constexpr std::uint64_t kReportStep = 1u << 20;
}  // namespace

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
        std::size_t r = 0;
        if (const int e = platform::PreadSome(in, buf.data(), buf.size(), from, r)) return e;
        if (r == 0) return EIO;  // the source ended early
        if (const int e = platform::PwriteFull(out, buf.data(), r, to)) return e;
        from += r, to += r;
        n -= r;
    }
    return 0;
}

}  // namespace

// Once the first copy is asked for, every part of the output goes through
// here, copies and written bytes alike, in output order: the writer hands
// each over and goes on, and never waits for the file (whose writes the
// kernel takes one at a time) but when too many bytes are on their way.
// A thread does the parts, each at the place it was given, and says how far
// the output is complete; another one asks for that to be written out.
class ArchiveOutput::Copier {
public:
    Copier(int out, bool early, std::uint64_t complete) : out_(out), early_(early), end_(complete) {
        complete_.store(complete);
        synced_ = complete;
        for (int i = 0; i < kThreads; ++i) pool_.emplace_back([this] { Work(); });
        if (early_) pool_.emplace_back([this] { WriteOut(); });
    }
    ~Copier() {
        {
            std::lock_guard lk(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        roomCv_.notify_all();
        writeOutCv_.notify_all();
        for (auto& t : pool_) t.join();
    }

    void Add(int fd, std::uint64_t from, std::uint64_t to, std::uint64_t n) {
        constexpr std::uint64_t kPiece = 16u << 20;  // a long run in pieces, the read-back and write-out behind each
        {
            std::lock_guard lk(mu_);
            for (std::uint64_t at = 0; at < n; at += kPiece)
                jobs_.push_back({fd, from + at, to + at, std::min(kPiece, n - at), {}, false, false});
            end_ = to + n;
        }
        cv_.notify_one();
    }
    // Writes `bytes` at `to`; waits while more than a few buffers are on their way.
    void AddBytes(std::string bytes, std::uint64_t to) {
        const std::uint64_t n = bytes.size();
        {
            std::unique_lock lk(mu_);
            roomCv_.wait(lk, [&] { return stop_ || error_.load() != 0 || queuedBytes_ <= kQueuedBytes; });
            queuedBytes_ += n;
            jobs_.push_back({-1, 0, to, n, std::move(bytes), false, false});
            end_ = to + n;
        }
        cv_.notify_one();
    }
    // Puts `bytes` at `to`, over bytes handed over before: they are written
    // after those, so that the file ends up holding what the writer meant
    // whatever the order the threads run in, and nothing from `to` on counts
    // as complete until they are.
    void Rewrite(std::string bytes, std::uint64_t to) {
        const std::uint64_t n = bytes.size();
        {
            std::lock_guard lk(mu_);
            queuedBytes_ += n;
            rewrites_.insert(to);
            jobs_.push_back({-1, 0, to, n, std::move(bytes), false, true});
        }
        cv_.notify_one();
    }
    // Every byte below the result is in place.
    std::uint64_t Complete() const { return complete_.load(std::memory_order_acquire); }
    // Waits for every part; 0, or the first error.
    int Wait() {
        std::unique_lock lk(mu_);
        doneCv_.wait(lk, [&] { return error_.load() != 0 || jobs_.empty(); });
        return error_.load();
    }
    int Error() const { return error_.load(); }

private:
    // The kernel writes into one file one call at a time: a second thread
    // only spins on the file's lock.
    // One thread also keeps the parts in order: a rewrite of a header must
    // land after the bytes it replaces.
    static constexpr int kThreads = 1;
    static constexpr std::uint64_t kQueuedBytes = 4 * kBufferBytes;
    // Written out in steps of this much: a step per part would cost a call
    // per small member.
    static constexpr std::uint64_t kWriteOutStep = 8u << 20;

    struct Job {
        int fd;  // -1: `bytes` are written
        std::uint64_t from, to, n;
        std::string bytes;
        bool done;
        bool rewrite;  // over bytes of an earlier part
    };
    int Do(const Job& j) const {
        if (j.fd >= 0) return CopyRange(j.fd, j.from, out_, j.to, j.n);
        return platform::PwriteFull(out_, j.bytes.data(), j.bytes.size(), j.to);
    }
    void Work() {
        std::unique_lock lk(mu_);
        for (;;) {
            cv_.wait(lk, [&] { return stop_ || taken_ < jobs_.size(); });
            if (stop_) return;
            Job& j = jobs_[taken_++];  // references into the deque stay valid as jobs come and go
            lk.unlock();
            const int err = Do(j);
            lk.lock();
            j.done = true;
            if (err && !error_.load()) error_.store(err);
            if (j.rewrite) rewrites_.erase(rewrites_.find(j.to));
            if (j.fd < 0) {
                queuedBytes_ -= j.n;
                std::string().swap(j.bytes);
                roomCv_.notify_one();
            }
            // The parts done at the front are the complete output.
            bool advanced = false;
            while (!jobs_.empty() && jobs_.front().done) {
                jobs_.pop_front();
                --taken_;
                advanced = true;
            }
            if (!advanced) continue;
            std::uint64_t complete = jobs_.empty() ? end_ : jobs_.front().to;
            if (!rewrites_.empty()) complete = std::min(complete, *rewrites_.begin());
            complete_.store(complete, std::memory_order_release);
            if (jobs_.empty() || error_.load()) doneCv_.notify_all();
            if (early_ && complete - synced_ >= kWriteOutStep) writeOutCv_.notify_one();
        }
    }
    // Asks the kernel to write out what is complete, step by step, on a
    // thread of its own: the request may wait for the disk, the copies not.
    void WriteOut() {
        std::unique_lock lk(mu_);
        for (;;) {
            writeOutCv_.wait(lk, [&] { return stop_ || complete_.load() - synced_ >= kWriteOutStep; });
            if (stop_) return;
            const std::uint64_t from = synced_, to = complete_.load();
            synced_ = to;
            lk.unlock();
            ::sync_file_range(out_, static_cast<off_t>(from), static_cast<off_t>(to - from), SYNC_FILE_RANGE_WRITE);
            lk.lock();
        }
    }

    const int out_;
    const bool early_;
    std::mutex mu_;
    std::condition_variable cv_, doneCv_, roomCv_, writeOutCv_;
    std::deque<Job> jobs_;                   // in output order; the done ones at the front are dropped
    std::multiset<std::uint64_t> rewrites_;  // where the rewrites not done yet start
    std::size_t taken_ = 0;                  // jobs_[0, taken_) are taken or done
    std::uint64_t end_;                      // where the last part ends
    std::uint64_t queuedBytes_ = 0;
    std::uint64_t synced_;  // write-out asked for below this
    std::atomic<std::uint64_t> complete_{0};
    std::atomic<int> error_{0};
    bool stop_ = false;
    std::vector<std::thread> pool_;
};

ArchiveOutput::ArchiveOutput(std::string dirHost, std::string archiveBaseName, std::size_t bufferBytes)
    : dir_(std::move(dirHost)),
      base_(std::move(archiveBaseName)),
      bufferBytes_(std::max<std::size_t>(bufferBytes, 1)) {}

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
    buf_.reserve(bufferBytes_);
    bufStart_ = reported_ = 0;
    return true;
}

void ArchiveOutput::Report(bool all) {
    const std::uint64_t complete = copier_ ? copier_->Complete() : bufStart_;
    // Parts done by the copier come small and many: told in steps.
    if (complete <= reported_ || (!all && copier_ && complete - reported_ < kReportStep)) return;
    reported_ = complete;
    if (OnFlushed) OnFlushed(complete);
}

bool ArchiveOutput::Poll() {
    if (!Flush()) return false;
    Report(true);
    return true;
}

bool ArchiveOutput::Flush() {
    if (copier_) {
        if (const int e = copier_->Error()) return Fail(e);
        if (!buf_.empty()) {
            const std::uint64_t n = buf_.size();
            copier_->AddBytes(std::move(buf_), bufStart_);
            buf_ = std::string();
            bufStart_ += n;
        }
        Report();
        return true;
    }
    if (const int e = platform::PwriteFull(fd_, buf_.data(), buf_.size(), bufStart_)) return Fail(e);
    const std::uint64_t at = bufStart_ + buf_.size();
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
        if (buf_.size() >= bufferBytes_ && !Flush()) return false;
        const std::size_t take = std::min(n, bufferBytes_ - buf_.size());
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
    if (at < bufStart_) {  // the part handed over already
        const std::size_t before = static_cast<std::size_t>(std::min<std::uint64_t>(n, bufStart_ - at));
        if (copier_) {
            // That part may still be on its way to the file: the new bytes
            // go behind it, never straight in (it would land over them).
            if (const int e = copier_->Error()) return Fail(e);
            copier_->Rewrite(std::string(c, before), at);
        } else {
            if (const int e = platform::PwriteFull(fd_, c, before, at)) return Fail(e);
        }
        c += before, n -= before, at += before;
    }
    if (n > 0) std::memcpy(buf_.data() + (at - bufStart_), c, n);
    return true;
}

bool ArchiveOutput::Copy(int fd, std::uint64_t offset, std::uint64_t n) {
    if (fd_ < 0) return Fail(EBADF);
    if (!Flush()) return false;
    if (!copier_) copier_ = std::make_unique<Copier>(fd_, early_, bufStart_);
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
        if (e) {
            copier_.reset();
            return Fail(e);
        }
        Report(true);
        copier_.reset();
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return Fail(errno);
    buf_.clear();
    buf_.shrink_to_fit();
    return true;
}

}  // namespace engine::zipadd
