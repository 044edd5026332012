#pragma once
// Deflates the files of an add on worker threads, in archive order, while the
// calling thread writes the archive behind them (kept members' checks share
// the workers): each file's outcome (sizes, CRC, or why it could not be read)
// is kept until the end, so that an archive can be written again without a
// file that proved unreadable; its data only until it is written. Small files
// are one task each (whole buffer); large files are cut into chunks, each
// deflated on its own (no dictionary: a chunked file grows by about 0.1%, under
// 1% even for repetitive text, and each chunk can then be checked on its own)
// and ended on a byte boundary outside a final block, so that their streams
// join into one. Results stay in memory up to a budget, given
// back as they are written, and go to an unlinked spill file beyond it, so
// memory stays bounded whatever the files' sizes.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "engine/zip_scan.h"
#include "system/test_seam.h"

// The deflation's test seams (system/test_seam.h).
namespace engine::seams {
// Runs on the worker once file `file` (its index in the jobs) is open, before
// its data (chunk `chunk` of it, 0 for a file of one task) is read.
inline constinit platform::TestSeam<void(std::size_t file, std::uint32_t chunk)> BeforeDeflateRead;
}  // namespace engine::seams

namespace engine::zipadd {

// Compressed bytes kept for the writer: in memory or in the spill file.
struct Segment {
    std::string bytes;              // when in memory
    std::uint64_t spillOffset = 0;  // when spilled
    std::uint32_t length = 0;
    bool spilled = false;
};

// One chunk of a large file: its size and CRC before deflation; and when the
// worker inflated its deflated bytes back to it (as a chunk that others
// follow), the CRC of those bytes, so that a copy of them is proved sound by
// that CRC alone.
struct ChunkSum {
    std::uint32_t size = 0;
    std::uint32_t crc = 0;
    bool proven = false;
    std::uint32_t rawCrc = 0;
};

// A text most holders never have: the size of a pointer until it is set.
class RareText {
public:
    RareText() = default;
    RareText(const RareText& o) : text_(o.text_ ? std::make_unique<std::string>(*o.text_) : nullptr) {}
    RareText(RareText&&) noexcept = default;
    RareText& operator=(const RareText& o) { return *this = o.str(); }
    RareText& operator=(RareText&&) noexcept = default;
    RareText& operator=(std::string s) {
        text_ = s.empty() ? nullptr : std::make_unique<std::string>(std::move(s));
        return *this;
    }
    RareText& operator=(const char* s) { return *this = std::string(s); }
    bool empty() const { return !text_; }
    const std::string& str() const { return text_ ? *text_ : Empty(); }
    operator const std::string&() const { return str(); }
    friend bool operator==(const RareText& a, const std::string& b) { return a.str() == b; }
    friend std::ostream& operator<<(std::ostream& o, const RareText& t) { return o << t.str(); }

private:
    static const std::string& Empty() {
        static const std::string empty;
        return empty;
    }
    std::unique_ptr<std::string> text_;
};

// A list that costs the size of a pointer while empty, as most are once
// their member is written.
template <class T>
class RareList {
public:
    RareList() = default;
    RareList(const RareList& o) : list_(o.list_ ? std::make_unique<std::vector<T>>(*o.list_) : nullptr) {}
    RareList(RareList&&) noexcept = default;
    RareList& operator=(const RareList& o) {
        list_ = o.list_ ? std::make_unique<std::vector<T>>(*o.list_) : nullptr;
        return *this;
    }
    RareList& operator=(RareList&&) noexcept = default;
    bool empty() const { return !list_ || list_->empty(); }
    std::size_t size() const { return list_ ? list_->size() : 0; }
    T& operator[](std::size_t i) { return (*list_)[i]; }
    const T& back() const { return list_->back(); }
    const T& operator[](std::size_t i) const { return (*list_)[i]; }
    const T* begin() const { return list_ ? list_->data() : nullptr; }
    const T* end() const { return list_ ? list_->data() + list_->size() : nullptr; }
    T* begin() { return list_ ? list_->data() : nullptr; }
    T* end() { return list_ ? list_->data() + list_->size() : nullptr; }
    void push_back(T v) { Made().push_back(std::move(v)); }
    void resize(std::size_t n) { Made().resize(n); }
    // Empties it and gives its memory back.
    void Free() { list_.reset(); }

private:
    std::vector<T>& Made() {
        if (!list_) list_ = std::make_unique<std::vector<T>>();
        return *list_;
    }
    std::unique_ptr<std::vector<T>> list_;
};

// One per file of the add, kept to the end: small, its fields ordered to pack.
struct Compressed {
    bool ok = false;
    // The data was written and its memory given back: the sizes and CRCs
    // stay, the segments are gone, and another write needs the file deflated again.
    bool released = false;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::uint64_t compSize = 0;
    RareText cause;  // why not, in the operator's words
    RareList<Segment> segments;
    // A file deflated in chunks: chunk j's data is segments[j]. Empty otherwise.
    RareList<ChunkSum> chunks;
};

// An unlinked temporary file in a given directory (nothing is left behind by a
// killed process); appended to from any thread, read back from one.
class SpillFile {
public:
    explicit SpillFile(std::string dirHost) : dir_(std::move(dirHost)) {}
    ~SpillFile();
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;

    // Stores the bytes; false (and Error() set) when the file cannot be written.
    bool Append(const void* data, std::uint32_t length, std::uint64_t& offset);
    // Reads back; false on a read error.
    bool Read(std::uint64_t offset, void* out, std::size_t length);
    int Error() const { return error_.load(); }
    std::uint64_t Size() const { return end_.load(); }

private:
    bool EnsureOpen();
    std::string dir_;
    std::mutex openMu_;
    std::atomic<int> fd_{-1};
    std::atomic<int> error_{0};
    std::atomic<std::uint64_t> end_{0};
};

struct DeflateSettings {
    unsigned workers = 1;
    int level = 5;
    std::uint32_t chunkBytes = 1u << 20;
    std::size_t memoryBudget = 16u << 20;
    bool zlibOnly = false;
    // The check of a job without a file, given its `check`: empty when
    // sound, otherwise why not.
    std::function<std::string(std::uint32_t check)> check;
    // Its share of the progress.
    std::function<std::uint64_t(std::uint32_t check)> checkBytes;
};

// Progress seen from the calling thread, in archive order: the file at hand,
// its percentage, and the bytes of all files finished or in hand so far.
// Returning false cancels.
using DeflateTick = std::function<bool(std::size_t file, int percent, std::uint64_t bytesDone)>;

// One item of the work, in archive order: a file to deflate, or a check of
// data that is already compressed (a member kept from the earlier archive),
// run on the same workers. A check's result has `ok` and `cause` only.
struct Job {
    const ScanEntry* file = nullptr;
    std::uint32_t check = 0;  // without a file: what DeflateSettings::check and checkBytes are given
};

namespace detail {
class Run;
}

// Does `jobs` (in archive order) on worker threads from construction on; the
// calling thread follows in archive order. Results stay valid after the
// workers are done; destruction stops and joins them.
class Deflater {
public:
    Deflater(const std::vector<Job>& jobs, const DeflateSettings& settings, SpillFile& spill,
             std::vector<Compressed>& results);
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Waits until results[file] (and every result before it) is final, calling
    // `tick` meanwhile. False when cancelled or when the spill file failed.
    bool WaitFor(std::size_t file, const DeflateTick& tick);
    bool WaitAll(const DeflateTick& tick);
    // A file deflated in chunks can be written as they come: how many it has
    // (0 for a file of one task), waiting for one (and every task before
    // it), its data once done (null when it could not be made: the file's
    // result then says why), and its memory given back once it is written.
    std::uint32_t Chunks(std::size_t file) const;
    bool WaitForChunk(std::size_t file, std::uint32_t chunk, const DeflateTick& tick);
    const Segment* Chunk(std::size_t file, std::uint32_t chunk);
    void ReleaseChunk(std::size_t file, std::uint32_t chunk);
    // Once results[file] has been written: its bytes held in memory are freed
    // and their share of the budget given back, so that the files after it are
    // kept in memory rather than spilled. Only after WaitFor(file).
    void Release(std::size_t file);
    bool Cancelled() const;
    int SpillError() const;
    std::uint64_t BytesDone() const;  // of the files final so far, plus finished chunks

private:
    SpillFile& spill_;
    std::unique_ptr<detail::Run> run_;
};

}  // namespace engine::zipadd
