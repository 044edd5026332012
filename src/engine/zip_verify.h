#pragma once
// Reading back what an add relies on: the members it keeps from the earlier
// archive, and the new archive before it replaces the earlier one. Data is
// inflated and its CRC checked by the extractor's own code, nothing written.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/zip_central.h"
#include "engine/zip_deflate.h"

namespace engine::zipadd {

// Where a member lies in its archive: local header, data and data
// descriptor, [start, end); and the CRC of those bytes.
struct KeptExtent {
    std::uint64_t start = 0, end = 0;
    std::uint64_t dataStart = 0;
    std::uint32_t rawCrc = 0;
    std::uint16_t needed = 0;  // the version its local header says is needed; 0 when not read
    // Its data read back sound, though its local header disagrees with its
    // record: not to be given up for that alone.
    bool dataSound = false;
};

// An archive opened for checking its members, from any number of threads.
class ArchiveCheck {
public:
    // Opens the file and reads its directory (its records kept with it);
    // false with the reason (Italian).
    bool Open(const std::string& host, std::string& why);
    const CentralDirectory& Directory() const { return cd_; }
    // Member `index`'s data: empty when sound or of a kind that cannot be judged
    // (a method the extractor does not know), otherwise the reason. When sound
    // and asked for, `extent` says where the member lies, so that it can be
    // copied as it stands (its data descriptor then has to be found), and the
    // CRC of those bytes, so that a copy of them can be proved the same
    // without inflating it again.
    std::string Member(std::uint32_t index, KeptExtent* extent = nullptr) const;
    // The members of `indices` (in file order) that carry the CRC of their
    // bytes as written, checked by it on `threads` threads, members lying
    // side by side read together in large blocks. For each one found sound,
    // `extents[index]` is filled and `sound[index]` set; the others are left
    // for Member, which says what is wrong.
    void CheckKnownExtents(const std::vector<std::uint32_t>& indices, std::vector<KeptExtent>& extents,
                           std::vector<char>& sound, unsigned threads) const;
    // The members of `indices` that carry the CRC of their bytes as written,
    // where the directory puts them, without reading them: a copy of them is
    // proved by that CRC when it is read back (a damaged one then shows as a
    // copy that differs, and Member says what is wrong with it here). For
    // each one within the file, `extents[index]` is filled (its dataStart
    // left unknown, at its start) and `sound[index]` set.
    void RecordedExtents(const std::vector<std::uint32_t>& indices, std::vector<KeptExtent>& extents,
                         std::vector<char>& sound) const;
    const ArchiveFile& File() const { return file_; }
    // Hands the file's descriptor over (-1 when none): the archive can no
    // longer be checked.
    int ReleaseFile() { return file_.fd.Release(); }
    // Once the new archive is written: the directory's bytes and the index
    // the checks use go; the members stay listed, and none can be checked again.
    void ForgetRecords() {
        std::vector<unsigned char>().swap(cd_.records);
        std::vector<std::pair<std::uint64_t, std::uint32_t>>().swap(byOffset_);
    }

private:
    std::string KnownExtent(const ZipMember& m, KeptExtent& extent) const;
    // The same for a member whose bytes are at hand.
    static bool KnownExtentIn(const ZipMember& m, const unsigned char* bytes, KeptExtent& extent);
    ArchiveFile file_;
    CentralDirectory cd_;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> byOffset_;
};

// What the writer put into the archive for one member.
struct ExpectedMember {
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    // A member copied as it stood: where its bytes lie (header included) and
    // the CRC they must have, found by its check or recorded when written.
    bool haveRawCrc = false;
    std::uint32_t rawCrc = 0;
    std::uint64_t rawStart = 0, rawLength = 0;
    // Fresh data deflated in chunks (read only while the member is handed
    // over): each chunk is checked on its own, so that a large member is read
    // back on every core; one the worker proved by inflating it is checked by
    // the CRC of its bytes.
    const Compressed* chunked = nullptr;
};

// Reads a new archive back while it is being written: each member's data (or
// each chunk of a member deflated in chunks) is inflated and its CRC checked
// (or, for a chunk proved when it was deflated, the CRC of its bytes taken)
// on worker threads as soon as it has reached the file (it is still in the
// page cache), so that the check costs little more than the last members'
// share. Finish() then holds the finished archive's directory against what
// was checked. Each thread holds buffers of a small member's or a chunk's size;
// what is kept of each member until Finish is a few numbers, the reasons
// apart, so that the work's own records can go before the directory is read.
class WrittenArchiveCheck {
public:
    explicit WrittenArchiveCheck(unsigned threads);
    ~WrittenArchiveCheck();
    WrittenArchiveCheck(const WrittenArchiveCheck&) = delete;
    WrittenArchiveCheck& operator=(const WrittenArchiveCheck&) = delete;

    // On the writing thread: every byte of the file below `offset` is written.
    void Flushed(std::uint64_t offset);
    // On the writing thread, in archive order: a member's data now stands at
    // [dataStart, dataStart + compSize) of the file at `host`, stored (method
    // 0), deflated (8) or of another method (checked by Finish). A copy of
    // checked bytes is compared by its raw CRC; the others are inflated.
    void Member(const std::string& host, std::uint64_t dataStart, std::uint64_t compSize, std::uint16_t method,
                ExpectedMember expected);
    // Once the archive at `host` is complete: empty when its directory lists
    // exactly the members given, where they were written, and every one read
    // back sound; otherwise the reason (Italian). While it waits for the last
    // checks, `tick` is called now and then; false from it stops them, and
    // Finish returns with `cancelled` set.
    std::string Finish(const std::string& host, const std::function<bool()>& tick, bool& cancelled);
    // After Finish: the copies of checked bytes that did not read back as
    // they were, by their place among the members given (in order).
    std::vector<std::size_t> FailedCopies() const;

private:
    struct Item {
        std::uint64_t start = 0, compSize = 0;
        std::uint64_t size = 0;
        std::uint32_t crc = 0;
        std::uint32_t rawCrc = 0;  // a copy: of the bytes its one task covers
        // Checked chunk by chunk: the sums of its chunks.
        std::unique_ptr<ChunkSum[]> chunks;
        std::uint32_t chunkCount = 0;
        std::uint16_t method = 0;
        bool haveRawCrc = false;
        bool byChunks() const { return chunkCount > 0; }
    };
    // What a thread does: a whole member, or one chunk of it.
    struct Task {
        std::size_t item = 0;
        std::uint32_t chunk = 0;
        std::uint64_t start = 0, compSize = 0;
    };
    // Empty when sound, otherwise why not.
    std::string Check(const Item& it, const Task& t) const;
    // A task taken by a thread: the item and task, and the task's index.
    struct Taken {
        const Item* item;
        const Task* task;
        std::size_t index;
    };
    // `n` copies lying side by side, `span` bytes from the first one's start,
    // read at once; the failures go to `failed`.
    void CheckCopies(const Taken* copies, std::size_t n, std::uint64_t span,
                     std::vector<std::pair<std::size_t, std::string>>& failed) const;
    static constexpr std::uint64_t kCopiesRead = 1u << 20;
    void Work();
    void Stop();

    unsigned threads_;
    ArchiveFile file_;
    std::string openFailure_;
    std::mutex mu_;
    std::condition_variable cv_, doneCv_;
    std::deque<Item> items_;  // references stay valid while items are added
    std::deque<Task> tasks_;  // in file order
    // The tasks that failed, with why (rare): in the order they were done.
    std::vector<std::pair<std::size_t, std::string>> failures_;
    std::size_t next_ = 0, busy_ = 0;
    std::size_t headerFailedCopy_ = SIZE_MAX;  // a copy whose local header disagrees with its record
    std::uint64_t flushed_ = 0;
    bool stop_ = false;
    std::vector<std::thread> pool_;
};

}  // namespace engine::zipadd
