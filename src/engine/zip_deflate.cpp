#include "engine/zip_deflate.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <thread>

#include "system/error_causes.h"
#include "system/io.h"
#include "system/temp_file.h"

namespace engine::zipadd {

using platform::ErrorCause;

namespace {

constexpr std::uint32_t kWindow = 32 * 1024;
const char kChanged[] = "modificato durante la lettura";

// libdeflate's level for a compression factor. Its level 4 already packs as
// tightly as zlib does at 5 (the factor of an ordinary backup), in about a
// sixth less time; the other factors keep their number.
int LibdeflateLevel(int factor) { return factor == 5 ? 4 : factor; }

}  // namespace

// ---------------------------------------------------------------- spill file

SpillFile::~SpillFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool SpillFile::EnsureOpen() {
    if (fd_.load() >= 0) return true;
    std::lock_guard lk(openMu_);
    if (fd_.load() >= 0) return true;
    if (error_.load() != 0) return false;
    const int fd = platform::CreateScratchFile(dir_);
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    fd_ = fd;
    return true;
}

bool SpillFile::Append(const void* data, std::uint32_t length, std::uint64_t& offset) {
    if (!EnsureOpen()) return false;
    offset = end_.fetch_add(length);
    if (const int e = platform::PwriteFull(fd_, data, length, offset)) {
        int expected = 0;
        error_.compare_exchange_strong(expected, e);
        return false;
    }
    return true;
}

bool SpillFile::Read(std::uint64_t offset, void* out, std::size_t length) {
    if (const int e = platform::PreadFull(fd_, out, length, offset)) {
        // The spill file holds all that was appended: ending early is a fault.
        int expected = 0;
        error_.compare_exchange_strong(expected, e == platform::kEndOfFile ? EIO : e);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- the run

namespace {

struct Task {
    std::uint32_t file;
    std::uint32_t chunk;
    std::uint32_t chunks;  // of this file
    std::uint64_t offset;
    std::uint32_t length;
};

// What is kept of a task: the rest follows from its file's size.
struct TaskRef {
    std::uint32_t file;
    std::uint32_t chunk;
};

struct ChunkOut {
    Segment seg;
    std::uint32_t crc = 0;
    bool proven = false;  // seg's bytes were inflated back to the chunk
    std::uint32_t rawCrc = 0;
    bool ok = false;
    std::string cause;
};

// A file cut into chunks: opened once, so that chunks read after it vanished
// or was renamed still see the same file.
struct BigFile {
    std::mutex mu;
    bool opened = false;
    int fd = -1;
    int openErr = 0;
    bool notRegular = false;
    struct stat st {};
    bool changedAtEnd = false;
    std::atomic<std::uint32_t> remaining{0};
    std::vector<ChunkOut> chunks;
};

struct Worker {
    libdeflate_compressor* ld = nullptr;
    z_stream zs{};
    bool zinit = false;
    z_stream is{};  // inflates a chunk back to find its last block
    bool iinit = false;
    std::vector<unsigned char> in, out, back;
    // A chunk of zeros that others follow, deflated and proved once: disk
    // images and preallocated files hold long runs of them, and each such
    // chunk deflates to the same bytes.
    std::string zeros;
    std::uint32_t zerosLength = 0, zerosCrc = 0, zerosRawCrc = 0;
    std::size_t task = 0;  // the task at hand
    ~Worker() {
        if (ld) libdeflate_free_compressor(ld);
        if (zinit) deflateEnd(&zs);
        if (iinit) inflateEnd(&is);
    }
};

std::uint32_t Crc(std::uint32_t crc, const unsigned char* p, std::size_t n) {
    return static_cast<std::uint32_t>(libdeflate_crc32(crc, p, n));
}

bool AllZero(const unsigned char* p, std::size_t n) { return n > 0 && p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0; }

// Whether [offset, offset + length) of the file lies in a hole; false where
// the file system does not say, or the file no longer reaches that far.
bool InHole(int fd, std::uint64_t offset, std::uint64_t length) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) < offset + length) return false;
    const off_t data = ::lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
    if (data < 0) return errno == ENXIO;  // a hole up to the end of the file
    return static_cast<std::uint64_t>(data) >= offset + length;
}

int OpenForReading(const ScanEntry& f) {
    thread_local std::string host;
    f.HostInto(host);
    // Non-blocking, so that a FIFO put in a file's place cannot hang the add.
    return ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

// A chunk deflated by libdeflate, which always ends its stream with a final
// block and has no flush: a chunk that others follow gets the final flag of its
// last block cleared and an empty stored block after it, so that it ends on a
// byte boundary outside any final block, as a sync flush would leave it, and
// the chunks join into one stream. The last block is found by inflating the
// chunk block by block, and the fix-up is made as the inflater reaches each
// place (the bits it holds put back as they now stand), so that the one pass
// proves the bytes as they are kept: they give back `n` bytes of CRC `crc` and
// end as a joined chunk must. Returns the length written to w.out, 0 when it
// could not be made; `proven` says whether the bytes were inflated so.
std::size_t LibdeflateChunk(Worker& w, const unsigned char* data, std::uint32_t n, bool last, std::uint32_t crc,
                            bool& proven) {
    proven = false;
    const std::size_t bound = libdeflate_deflate_compress_bound(w.ld, n) + 5;
    if (w.out.size() < bound) w.out.resize(bound);
    std::size_t len = libdeflate_deflate_compress(w.ld, data, n, w.out.data(), bound - 5);
    if (len == 0 || last) return len;
    if (!w.iinit) {
        if (inflateInit2(&w.is, -MAX_WBITS) != Z_OK) return 0;
        w.iinit = true;
    } else if (inflateReset(&w.is) != Z_OK) {
        return 0;
    }
    // The inflated bytes only pass through a small buffer, for their CRC: zlib keeps its own window.
    constexpr std::size_t kBack = 64 * 1024;
    if (w.back.size() < kBack) w.back.resize(kBack);
    z_stream& is = w.is;
    unsigned char* const out = w.out.data();
    is.next_in = out;
    is.avail_in = static_cast<uInt>(len);
    is.next_out = w.back.data();
    is.avail_out = kBack;
    std::uint32_t backCrc = 0;
    auto drain = [&] {
        backCrc = Crc(backCrc, w.back.data(), static_cast<std::size_t>(is.next_out - w.back.data()));
        is.next_out = w.back.data();
        is.avail_out = kBack;
    };
    // The bits of the byte before next_in that zlib holds unread, taken again
    // from the buffer once it was changed there.
    auto reload = [&](unsigned held) {
        if (inflatePrime(&is, -1, 0) != Z_OK) return false;
        return held == 0 || inflatePrime(&is, static_cast<int>(held), is.next_in[-1] >> (8 - held)) == Z_OK;
    };
    bool finalCleared = false;
    if (out[0] & 1) {  // one block: the first is the last (zlib does not stop before it)
        out[0] &= 0xFE;
        finalCleared = true;
    }
    for (;;) {
        // Z_BLOCK stops after each block, with the bits left unused in the last
        // byte read in data_type's low bits: where the next block starts.
        if (is.avail_out == 0) drain();
        const int rc = inflate(&is, Z_BLOCK);
        if (rc != Z_OK || is.total_out > n || (is.data_type & 64)) return 0;
        if (!(is.data_type & 128)) {  // stopped inside a block: the buffer is full, or the data ends too soon
            if (is.avail_out != 0) return 0;
            continue;
        }
        const unsigned held = static_cast<unsigned>(is.data_type & 7);
        if (finalCleared) break;  // the end of the last block
        const std::uint64_t next = (static_cast<std::uint64_t>(is.next_in - out)) * 8 - held;
        if (next / 8 >= len) return 0;  // the data ends without a last block
        const unsigned char flag = static_cast<unsigned char>(1u << (next % 8));
        if (!(out[next / 8] & flag)) continue;
        out[next / 8] &= static_cast<unsigned char>(~flag);  // the last block's header: no longer the last
        finalCleared = true;
        if (held > 0 && !reload(held)) return 0;
    }
    // The padding after the last block becomes the stored block's header.
    const unsigned unused = static_cast<unsigned>(is.data_type & 7);
    if (is.avail_in != 0 || is.total_out != n) return 0;
    out[len - 1] &= static_cast<unsigned char>(0xFFu >> unused);
    const std::size_t tail = len;
    if (unused < 3) out[len++] = 0;  // the header does not fit in what is left of the byte
    for (const unsigned char b : {0x00, 0x00, 0xFF, 0xFF}) out[len++] = b;
    if (unused > 0 && !reload(unused)) return 0;
    is.next_in = out + tail;
    is.avail_in = static_cast<uInt>(len - tail);
    const int rc = inflate(&is, Z_BLOCK);
    drain();
    // Right after the stored block: every byte taken, on a byte boundary, outside a last block.
    if (rc != Z_OK || is.avail_in != 0 || is.data_type != 128 || is.total_out != n || backCrc != crc) return 0;
    proven = true;
    return len;
}

}  // namespace

namespace detail {

class Run {
public:
    Run(const std::vector<Job>& jobs, const DeflateSettings& s, SpillFile& spill, std::vector<Compressed>& results)
        : jobs_(jobs), s_(s), spill_(spill), results_(results) {
        results_.assign(jobs.size(), Compressed{});
        firstTask_.resize(jobs.size());
        std::size_t count = 0;
        for (std::uint32_t f = 0; f < jobs.size(); ++f) count += ChunksOf(f);
        tasks_.reserve(count);
        for (std::uint32_t f = 0; f < jobs.size(); ++f) {
            firstTask_[f] = tasks_.size();
            const std::uint32_t n = ChunksOf(f);
            if (IsBig(f)) {
                bigIndex_.push_back(f);
                bigFiles_.push_back(std::make_unique<BigFile>());
                bigFiles_.back()->remaining = n;
                bigFiles_.back()->chunks.resize(n);
            }
            for (std::uint32_t c = 0; c < n; ++c) tasks_.push_back({f, c});
        }
        done_ = std::make_unique<std::atomic<bool>[]>(tasks_.size());
    }

    ~Run() { Stop(); }

    void Start() {
        const unsigned nWorkers =
            static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(s_.workers, tasks_.size())));
        if (!tasks_.empty())
            for (unsigned i = 0; i < nWorkers; ++i) threads_.emplace_back([this] { WorkLoop(); });
    }

    // Advances in archive order until file `f` is final (every file before it too).
    bool WaitFor(std::size_t f, const DeflateTick& tick) {
        if (f == SIZE_MAX) draining_ = true;
        return WaitUntil(f == SIZE_MAX || f + 1 >= firstTask_.size() ? tasks_.size() : firstTask_[f + 1], tick);
    }

    // The same until chunk `chunk` of file `f` is done.
    bool WaitForChunk(std::size_t f, std::uint32_t chunk, const DeflateTick& tick) {
        return WaitUntil(firstTask_[f] + chunk + 1, tick);
    }

    // Chunk `chunk` of file `f`, once done: its data, or null when it could not be made.
    Segment* Chunk(std::size_t f, std::uint32_t chunk) {
        BigFile& b = *Big(f);
        if (!b.chunks.empty()) return b.chunks[chunk].ok ? &b.chunks[chunk].seg : nullptr;
        Compressed& r = results_[f];  // the file is final: its chunks moved to its result
        return r.ok ? &r.segments[chunk] : nullptr;
    }

    void ReleaseChunk(std::size_t f, std::uint32_t chunk) {
        Segment* seg = Chunk(f, chunk);
        if (!seg || seg->spilled) return;
        memHeld_.fetch_sub(seg->bytes.size());
        std::string().swap(seg->bytes);
        if (memHeld_.load() <= s_.memoryBudget / 4 * 3) WakeBudgetWaiters();
    }

    // Advances in archive order until every task before `end` is done.
    bool WaitUntil(std::size_t end, const DeflateTick& tick) {
        if (cancelled_) return false;
        waitEnd_.store(end);
        while (cursor_ < end && cursor_ < tasks_.size() && !failed_.load()) {
            const Task t = TaskAt(cursor_);
            if (done_[cursor_].load()) {
                bytesDone_ += jobs_[t.file].file ? t.length : s_.checkBytes(jobs_[t.file].check);
                if (t.chunk + 1 == t.chunks && IsBig(t.file)) FinishBig(t.file);
                ++cursor_;
                const int pct = static_cast<int>(100ull * (t.chunk + 1) / t.chunks);
                if (!tick(t.file, pct, bytesDone_)) cancelled_ = true;
                if (cancelled_) return false;
                continue;
            }
            waitIdx_.store(cursor_);
            WakeBudgetWaiters();  // the task waited for may be one held back
            {
                std::unique_lock lk(mu_);
                cv_.wait_for(lk, std::chrono::milliseconds(20), [&] { return done_[cursor_].load(); });
            }
            waitIdx_.store(SIZE_MAX);
            if (!tick(t.file, static_cast<int>(100ull * t.chunk / t.chunks), bytesDone_)) cancelled_ = true;
            if (cancelled_) return false;
        }
        return !failed_.load();
    }

    void Stop() {
        stop_ = true;
        WakeBudgetWaiters();
        for (auto& th : threads_) th.join();
        threads_.clear();
        for (auto& b : bigFiles_)
            if (b->fd >= 0) {
                ::close(b->fd);
                b->fd = -1;
            }
    }

    bool Cancelled() const { return cancelled_; }
    std::uint64_t BytesDone() const { return bytesDone_; }
    std::uint32_t Chunks(std::size_t f) const { return IsBig(f) ? ChunksOf(f) : 0; }

    void Release(std::size_t f) {
        Compressed& r = results_[f];
        for (Segment& seg : r.segments)
            if (!seg.spilled) memHeld_.fetch_sub(seg.bytes.size());
        r.segments.Free();
        r.released = true;
        // Woken once a quarter of the budget is free, not at every file.
        if (memHeld_.load() <= s_.memoryBudget / 4 * 3) WakeBudgetWaiters();
    }

private:
    void WorkLoop() {
        Worker w;
        w.ld = libdeflate_alloc_compressor(LibdeflateLevel(s_.level));
        while (!stop_.load() && !failed_.load()) {
            const std::size_t t = next_.fetch_add(1);
            if (t >= tasks_.size()) break;
            w.task = t;
            const Task task = TaskAt(t);
            if (const Job& j = jobs_[task.file]; !j.file) {
                Compressed& r = results_[task.file];
                r.cause = s_.check(j.check);
                r.ok = r.cause.empty();
            } else if (IsBig(task.file))
                DoChunk(w, task);
            else
                DoWhole(w, task);
            done_[t].store(true);
            if (waitIdx_.load() == t) {
                std::lock_guard lk(mu_);
                cv_.notify_one();
            }
        }
    }

    void WakeBudgetWaiters() {
        if (budgetWaiters_.load() == 0) return;
        { std::lock_guard lk(budgetMu_); }
        budgetCv_.notify_all();
    }

    // Holds task `task`'s data for the writer, in memory up to the budget. Over
    // it, a worker ahead of the writer waits for it to write and give memory
    // back rather than spill what is read again soon; what the writer waits
    // for (a whole file, or one chunk of a file it writes as its chunks come)
    // is never held back (its excess is spilled), nor is anything once the
    // caller only waits for outcomes, writing nothing (WaitAll).
    bool Keep(std::size_t task, const unsigned char* data, std::uint32_t len, Segment& seg) {
        seg.length = len;
        for (;;) {
            if (memHeld_.fetch_add(len) + len <= s_.memoryBudget) {
                seg.bytes.assign(reinterpret_cast<const char*>(data), len);
                return true;
            }
            memHeld_.fetch_sub(len);
            if (task < waitEnd_.load() || draining_.load() || stop_.load()) break;
            std::unique_lock lk(budgetMu_);
            ++budgetWaiters_;
            budgetCv_.wait_for(lk, std::chrono::milliseconds(10), [&] {
                return memHeld_.load() + len <= s_.memoryBudget || task < waitEnd_.load() || draining_.load() ||
                       stop_.load();
            });
            --budgetWaiters_;
        }
        seg.spilled = true;
        if (spill_.Append(data, len, seg.spillOffset)) return true;
        failed_ = true;
        return false;
    }

    void DoWhole(Worker& w, const Task& t) {
        Compressed& r = results_[t.file];
        const int fd = OpenForReading(*jobs_[t.file].file);
        if (fd < 0) {
            r.cause = ErrorCause(errno);
            return;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            r.cause = "non è un file regolare";
            ::close(fd);
            return;
        }
        if (seams::BeforeDeflateRead) seams::BeforeDeflateRead(t.file, 0);
        // Read to the end: a file that changed size since the walk is taken as it is now,
        // unless it grew past what a single task holds.
        const std::size_t cap = static_cast<std::size_t>(
            std::max<std::uint64_t>(jobs_[t.file].file->size, static_cast<std::uint64_t>(st.st_size)) + 65536);
        if (cap > std::size_t{4} * s_.chunkBytes + 65536) {
            r.cause = kChanged;
            ::close(fd);
            return;
        }
        if (w.in.size() < cap) w.in.resize(cap);
        std::size_t n = 0;
        const int err = platform::ReadUpTo(fd, w.in.data(), cap, n);
        ::close(fd);
        if (err != 0) {
            r.cause = ErrorCause(err);
            return;
        }
        if (n == cap) {
            r.cause = kChanged;
            return;
        }
        r.size = n;
        r.crc = Crc(0, w.in.data(), n);
        if (n == 0) {  // stored: no data at all, where deflating would give a few bytes
            r.ok = true;
            return;
        }
        // Always deflated, even when stored would be a few bytes smaller: the member's
        // method is then known before its data is, and the container can be
        // written while the workers are still busy.
        std::size_t outLen = 0;
        if (!s_.zlibOnly && w.ld) {
            const std::size_t bound = libdeflate_deflate_compress_bound(w.ld, n);
            if (w.out.size() < bound) w.out.resize(bound);
            outLen = libdeflate_deflate_compress(w.ld, w.in.data(), n, w.out.data(), bound);
        }
        if (outLen == 0) outLen = ZlibWhole(w, n);
        if (outLen == 0) {
            r.cause = "errore di compressione";
            return;
        }
        r.segments.resize(1);
        r.compSize = outLen;
        if (!Keep(w.task, w.out.data(), static_cast<std::uint32_t>(outLen), r.segments[0])) return;
        r.ok = true;
    }

    // One whole buffer through zlib, for comparing the two engines.
    std::size_t ZlibWhole(Worker& w, std::size_t n) {
        if (!w.zinit) {
            if (deflateInit2(&w.zs, s_.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
            w.zinit = true;
        } else {
            deflateReset(&w.zs);
        }
        const std::size_t bound = deflateBound(&w.zs, static_cast<uLong>(n));
        if (w.out.size() < bound) w.out.resize(bound);
        w.zs.next_in = w.in.data();
        w.zs.avail_in = static_cast<uInt>(n);
        w.zs.next_out = w.out.data();
        w.zs.avail_out = static_cast<uInt>(bound);
        if (deflate(&w.zs, Z_FINISH) != Z_STREAM_END) return 0;
        return bound - w.zs.avail_out;
    }

    void DoChunk(Worker& w, const Task& t) {
        BigFile& b = *Big(t.file);
        ChunkOut& c = b.chunks[t.chunk];
        {
            std::lock_guard lk(b.mu);
            if (!b.opened) {
                b.opened = true;
                b.fd = OpenForReading(*jobs_[t.file].file);
                if (b.fd < 0)
                    b.openErr = errno;
                else if (::fstat(b.fd, &b.st) != 0 || !S_ISREG(b.st.st_mode))
                    b.notRegular = true;
            }
        }
        Work(w, t, b, c);
        if (b.remaining.fetch_sub(1) == 1 && b.fd >= 0) {
            // The last chunk read: the file must still be the one the first chunk saw.
            struct stat now {};
            if (::fstat(b.fd, &now) != 0 || now.st_size != b.st.st_size || now.st_mtime != b.st.st_mtime ||
                now.st_mtim.tv_nsec != b.st.st_mtim.tv_nsec)
                b.changedAtEnd = true;
        }
    }

    void Work(Worker& w, const Task& t, BigFile& b, ChunkOut& c) {
        if (b.fd < 0) {
            c.cause = ErrorCause(b.openErr);
            return;
        }
        if (b.notRegular) {
            c.cause = "non è un file regolare";
            return;
        }
        if (static_cast<std::uint64_t>(b.st.st_size) != jobs_[t.file].file->size) {
            c.cause = kChanged;
            return;
        }
        if (w.in.size() < t.length) w.in.resize(t.length);
        if (seams::BeforeDeflateRead) seams::BeforeDeflateRead(t.file, t.chunk);
        const unsigned char* data = w.in.data();
        const bool last = t.chunk + 1 == t.chunks;
        const bool zerosKnown = !last && !w.zeros.empty() && t.length == w.zerosLength;
        // A hole of a sparse file reads as zeros: it need not be read at all.
        const bool hole = zerosKnown && InHole(b.fd, t.offset, t.length);
        if (const int err = hole ? 0 : platform::PreadFull(b.fd, w.in.data(), t.length, t.offset)) {
            c.cause = err == platform::kEndOfFile ? kChanged : ErrorCause(err);
            return;
        }
        if (hole || (zerosKnown && AllZero(data, t.length))) {
            c.crc = w.zerosCrc;
            c.proven = true;
            c.rawCrc = w.zerosRawCrc;
            if (!Keep(w.task, reinterpret_cast<const unsigned char*>(w.zeros.data()),
                      static_cast<std::uint32_t>(w.zeros.size()), c.seg))
                return;
            c.ok = true;
            return;
        }
        c.crc = Crc(0, data, t.length);
        if (!s_.zlibOnly && w.ld) {
            if (const std::size_t produced = LibdeflateChunk(w, data, t.length, last, c.crc, c.proven)) {
                if (c.proven) c.rawCrc = Crc(0, w.out.data(), produced);
                if (c.proven && w.zeros.empty() && AllZero(data, t.length)) {
                    w.zeros.assign(reinterpret_cast<const char*>(w.out.data()), produced);
                    w.zerosLength = t.length;
                    w.zerosCrc = c.crc;
                    w.zerosRawCrc = c.rawCrc;
                }
                if (!Keep(w.task, w.out.data(), static_cast<std::uint32_t>(produced), c.seg)) return;
                c.ok = true;
                return;
            }
        }

        if (!w.zinit) {
            if (deflateInit2(&w.zs, s_.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
                c.cause = "memoria insufficiente";
                return;
            }
            w.zinit = true;
        } else {
            deflateReset(&w.zs);
        }
        std::size_t cap = deflateBound(&w.zs, t.length) + 64;
        if (w.out.size() < cap) w.out.resize(cap);
        w.zs.next_in = const_cast<unsigned char*>(data);
        w.zs.avail_in = t.length;
        std::size_t produced = 0;
        for (;;) {
            w.zs.next_out = w.out.data() + produced;
            w.zs.avail_out = static_cast<uInt>(w.out.size() - produced);
            const int rc = deflate(&w.zs, last ? Z_FINISH : Z_SYNC_FLUSH);
            produced = w.out.size() - w.zs.avail_out;
            if (last ? rc == Z_STREAM_END : (rc == Z_OK && w.zs.avail_in == 0 && w.zs.avail_out > 0)) break;
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                c.cause = "errore di compressione";
                return;
            }
            w.out.resize(w.out.size() * 2);
        }
        if (!Keep(w.task, w.out.data(), static_cast<std::uint32_t>(produced), c.seg)) return;
        c.ok = true;
    }

    // On the calling thread, once every chunk of the file is done.
    void FinishBig(std::uint32_t f) {
        BigFile& b = *Big(f);
        Compressed& r = results_[f];
        if (b.fd >= 0) {
            ::close(b.fd);
            b.fd = -1;
        }
        for (std::size_t j = 0; j < b.chunks.size(); ++j) {
            ChunkOut& c = b.chunks[j];
            if (!c.ok) {
                r.cause = c.cause;
                break;
            }
        }
        if (r.cause.empty() && b.changedAtEnd) r.cause = kChanged;
        if (r.cause.empty()) {
            r.ok = true;
            r.size = jobs_[f].file->size;
            std::uint64_t offset = 0;
            for (std::size_t j = 0; j < b.chunks.size(); ++j) {
                ChunkOut& c = b.chunks[j];
                const std::uint64_t len = std::min<std::uint64_t>(s_.chunkBytes, r.size - offset);
                r.crc = j == 0 ? c.crc
                               : static_cast<std::uint32_t>(crc32_combine64(r.crc, c.crc, static_cast<z_off64_t>(len)));
                offset += len;
                r.compSize += c.seg.length;
                r.segments.push_back(std::move(c.seg));
                r.chunks.push_back({static_cast<std::uint32_t>(len), c.crc, c.proven, c.rawCrc});
            }
        }
        b.chunks.clear();
        b.chunks.shrink_to_fit();
    }

    const std::vector<Job>& jobs_;
    DeflateSettings s_;
    SpillFile& spill_;
    std::vector<Compressed>& results_;
    // A file larger than a chunk is cut into chunks; a check is one task.
    bool IsBig(std::size_t f) const { return jobs_[f].file && jobs_[f].file->size > s_.chunkBytes; }
    std::uint32_t ChunksOf(std::size_t f) const {
        return IsBig(f) ? static_cast<std::uint32_t>((jobs_[f].file->size + s_.chunkBytes - 1) / s_.chunkBytes) : 1;
    }
    Task TaskAt(std::size_t i) const {
        const TaskRef r = tasks_[i];
        if (!jobs_[r.file].file) return {r.file, 0, 1, 0, 0};
        const std::uint64_t size = jobs_[r.file].file->size;
        const std::uint64_t off = std::uint64_t{r.chunk} * s_.chunkBytes;
        return {r.file, r.chunk, ChunksOf(r.file), off,
                static_cast<std::uint32_t>(std::min<std::uint64_t>(s_.chunkBytes, size - off))};
    }
    // The large files' chunks, by file (sorted).
    BigFile* Big(std::size_t f) const {
        const auto at = std::lower_bound(bigIndex_.begin(), bigIndex_.end(), f);
        return bigFiles_[static_cast<std::size_t>(at - bigIndex_.begin())].get();
    }

    std::vector<TaskRef> tasks_;
    std::vector<std::size_t> firstTask_;  // each file's first task
    std::vector<std::size_t> bigIndex_;
    std::vector<std::unique_ptr<BigFile>> bigFiles_;
    std::unique_ptr<std::atomic<bool>[]> done_;
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> waitIdx_{SIZE_MAX};
    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};
    std::atomic<std::size_t> memHeld_{0};
    std::atomic<std::size_t> waitEnd_{0};  // the writer waits for every task before this one
    std::atomic<bool> draining_{false};    // outcomes awaited, nothing written: no waiting for the budget
    std::atomic<int> budgetWaiters_{0};
    std::mutex budgetMu_;
    std::condition_variable budgetCv_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::thread> threads_;
    std::size_t cursor_ = 0;
    std::uint64_t bytesDone_ = 0;
    bool cancelled_ = false;
};

}  // namespace detail

Deflater::Deflater(const std::vector<Job>& jobs, const DeflateSettings& settings, SpillFile& spill,
                   std::vector<Compressed>& results)
    : spill_(spill) {
    DeflateSettings s = settings;
    s.chunkBytes = std::max<std::uint32_t>(s.chunkBytes, 2 * kWindow);
    if (s.workers == 0) s.workers = 1;
    run_ = std::make_unique<detail::Run>(jobs, s, spill, results);
    run_->Start();
}

Deflater::~Deflater() = default;

bool Deflater::WaitFor(std::size_t file, const DeflateTick& tick) { return run_->WaitFor(file, tick); }
bool Deflater::WaitAll(const DeflateTick& tick) { return run_->WaitFor(SIZE_MAX, tick); }
bool Deflater::WaitForChunk(std::size_t file, std::uint32_t chunk, const DeflateTick& tick) {
    return run_->WaitForChunk(file, chunk, tick);
}
const Segment* Deflater::Chunk(std::size_t file, std::uint32_t chunk) { return run_->Chunk(file, chunk); }
void Deflater::ReleaseChunk(std::size_t file, std::uint32_t chunk) { run_->ReleaseChunk(file, chunk); }
std::uint32_t Deflater::Chunks(std::size_t file) const { return run_->Chunks(file); }
void Deflater::Release(std::size_t file) { run_->Release(file); }
bool Deflater::Cancelled() const { return run_->Cancelled(); }
int Deflater::SpillError() const { return spill_.Error(); }
std::uint64_t Deflater::BytesDone() const { return run_->BytesDone(); }

}  // namespace engine::zipadd
