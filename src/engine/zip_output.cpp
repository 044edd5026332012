#include "engine/zip_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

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

ArchiveOutput::ArchiveOutput(std::string dirHost, std::string archiveBaseName)
    : dir_(std::move(dirHost)), base_(std::move(archiveBaseName)) {
    zip_error_init(&error_);
}

ArchiveOutput::~ArchiveOutput() {
    if (fd_ >= 0) ::close(fd_);
    zip_error_fini(&error_);
}

zip_source_t* ArchiveOutput::Source(zip_error_t* error) {
    return zip_source_function_create(&ArchiveOutput::Callback, this, error);
}

void ArchiveOutput::Discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
    committed_ = false;
}

bool ArchiveOutput::Fail(int err) {
    if (errno_ == 0) errno_ = err;
    zip_error_set(&error_, ZIP_ER_WRITE, err);
    return false;
}

bool ArchiveOutput::Begin() {
    Discard();
    std::string templ = dir_ + "/" + TempPrefix(base_) + "XXXXXX";
    // Held while this add writes, so that another add to the same archive
    // does not take the file for a leftover; the mode of any new file.
    const int fd = platform::CreateHeldTemp(templ);
    if (fd < 0) {
        errno_ = errno;
        zip_error_set(&error_, ZIP_ER_TMPOPEN, errno_);
        return false;
    }
    fd_ = fd;
    path_ = templ;
    buf_.resize(kBufferBytes);
    bufLen_ = 0;
    bufStart_ = pos_ = 0;
    return true;
}

bool ArchiveOutput::Flush() {
    const char* p = buf_.data();
    std::size_t left = bufLen_;
    zip_uint64_t at = bufStart_;
    while (left > 0) {
        const ssize_t n = ::pwrite(fd_, p, left, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Fail(n < 0 ? errno : ENOSPC);
        p += n;
        left -= static_cast<std::size_t>(n);
        at += static_cast<zip_uint64_t>(n);
    }
    bufStart_ += bufLen_;
    bufLen_ = 0;
    if (OnFlushed) OnFlushed(bufStart_);
    return true;
}

// Appends go to the buffer; the engine's rewrites of a local header just
// written land in the buffer too, or straight in the file when already flushed.
bool ArchiveOutput::Write(const char* p, std::size_t n) {
    if (pos_ >= bufStart_ && pos_ <= bufStart_ + bufLen_ && pos_ - bufStart_ + n <= buf_.size()) {
        const std::size_t at = static_cast<std::size_t>(pos_ - bufStart_);
        std::memcpy(buf_.data() + at, p, n);
        bufLen_ = std::max(bufLen_, at + n);
        pos_ += n;
        return true;
    }
    if (!Flush()) return false;
    bufStart_ = pos_;
    if (n <= buf_.size()) {
        std::memcpy(buf_.data(), p, n);
        bufLen_ = n;
        pos_ += n;
        return true;
    }
    while (n > 0) {
        const ssize_t w = ::pwrite(fd_, p, n, static_cast<off_t>(pos_));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return Fail(w < 0 ? errno : ENOSPC);
        p += w;
        n -= static_cast<std::size_t>(w);
        pos_ += static_cast<zip_uint64_t>(w);
    }
    bufStart_ = pos_;
    if (OnFlushed) OnFlushed(pos_);
    return true;
}

zip_int64_t ArchiveOutput::Callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<ArchiveOutput*>(state)->Handle(data, len, cmd);
}

zip_int64_t ArchiveOutput::Handle(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                                  ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                                                  ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE,
                                                  ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
        case ZIP_SOURCE_STAT:
            // There is never an earlier archive to read here: the output starts empty.
            zip_error_set(&error_, ZIP_ER_READ, ENOENT);
            return -1;
        case ZIP_SOURCE_OPEN:
        case ZIP_SOURCE_READ:
        case ZIP_SOURCE_SEEK:
        case ZIP_SOURCE_TELL:
            zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&error_, data, len);
        case ZIP_SOURCE_BEGIN_WRITE:
            return Begin() ? 0 : -1;
        case ZIP_SOURCE_WRITE:
            return Write(static_cast<const char*>(data), static_cast<std::size_t>(len))
                       ? static_cast<zip_int64_t>(len)
                       : -1;
        case ZIP_SOURCE_TELL_WRITE:
            return static_cast<zip_int64_t>(pos_);
        case ZIP_SOURCE_SEEK_WRITE: {
            auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &error_);
            if (!args) return -1;
            zip_int64_t base = 0;
            if (args->whence == SEEK_CUR)
                base = static_cast<zip_int64_t>(pos_);
            else if (args->whence == SEEK_END)
                base = static_cast<zip_int64_t>(std::max(pos_, bufStart_ + bufLen_));
            const zip_int64_t to = base + args->offset;
            if (to < 0) {
                zip_error_set(&error_, ZIP_ER_INVAL, 0);
                return -1;
            }
            pos_ = static_cast<zip_uint64_t>(to);
            return 0;
        }
        case ZIP_SOURCE_COMMIT_WRITE: {
            if (!Flush()) return -1;
            const int fd = fd_;
            fd_ = -1;
            if (::close(fd) != 0) return Fail(errno) ? 0 : -1;
            committed_ = true;
            buf_.clear();
            buf_.shrink_to_fit();
            return 0;
        }
        case ZIP_SOURCE_ROLLBACK_WRITE:
            Discard();
            return 0;
        case ZIP_SOURCE_REMOVE:
            Discard();
            return 0;
        default:
            zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

// ---------------------------------------------------------------- input

ArchiveInput::~ArchiveInput() {
    if (fd_ >= 0) ::close(fd_);
    zip_error_fini(&error_);
}

bool ArchiveInput::Open(const std::string& host) {
    fd_ = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return false;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return false;
    size_ = static_cast<zip_uint64_t>(st.st_size);
    mtime_ = st.st_mtime;
    return true;
}

zip_source_t* ArchiveInput::Source(zip_error_t* error) {
    return zip_source_function_create(&ArchiveInput::Callback, this, error);
}

zip_int64_t ArchiveInput::Callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<ArchiveInput*>(state)->Handle(data, len, cmd);
}

zip_int64_t ArchiveInput::Handle(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                                  ZIP_SOURCE_SUPPORTS, -1);
        case ZIP_SOURCE_STAT: {
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &error_);
            if (!st) return -1;
            zip_stat_init(st);
            st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
            st->size = size_;
            st->mtime = mtime_;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_OPEN:
            pos_ = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            char* out = static_cast<char*>(data);
            zip_uint64_t given = 0;
            while (given < len && pos_ < size_) {
                if (pos_ < bufStart_ || pos_ >= bufStart_ + bufLen_) {
                    if (buf_.empty()) buf_.resize(1u << 20);
                    const std::size_t want =
                        static_cast<std::size_t>(std::min<zip_uint64_t>(buf_.size(), size_ - pos_));
                    ssize_t n;
                    do n = ::pread(fd_, buf_.data(), want, static_cast<off_t>(pos_));
                    while (n < 0 && errno == EINTR);
                    if (n <= 0) {
                        zip_error_set(&error_, ZIP_ER_READ, n < 0 ? errno : EIO);
                        return -1;
                    }
                    bufStart_ = pos_;
                    bufLen_ = static_cast<std::size_t>(n);
                }
                const std::size_t at = static_cast<std::size_t>(pos_ - bufStart_);
                const std::size_t n = static_cast<std::size_t>(std::min<zip_uint64_t>(len - given, bufLen_ - at));
                std::memcpy(out + given, buf_.data() + at, n);
                given += n;
                pos_ += n;
            }
            return static_cast<zip_int64_t>(given);
        }
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&error_, data, len);
        case ZIP_SOURCE_SEEK: {
            const zip_int64_t to = zip_source_seek_compute_offset(pos_, size_, data, len, &error_);
            if (to < 0) return -1;
            pos_ = static_cast<zip_uint64_t>(to);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(pos_);
        default:
            zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

}  // namespace engine::zipadd
