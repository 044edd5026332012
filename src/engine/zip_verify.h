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

// What is kept of each member of an archive opened for checking: the
// numbers an update goes by, and where its record is. Its name and the rest
// of its record are read from the directory when asked for.
// (Its flags, method and version needed are read from its record: see Method.)
struct CheckedMember {
    std::uint64_t localOffset = 0;  // of the local header within the file (prefix included)
    std::uint64_t size = 0, compSize = 0;
    std::uint64_t extentLength = 0;  // from the engine's check field, when it has one
    std::int64_t mtime = 0;          // from the time fields, when it has one
    std::uint64_t record : 60 = 0;   // where its central record starts in the directory
    bool encrypted : 1 = false;
    bool haveMtime : 1 = false;
    bool haveExtentCheck : 1 = false;
    bool nameFromField : 1 = false;  // listed under the Unicode path field's name
    std::uint32_t crc = 0, extentCrc = 0;
};
static_assert(sizeof(CheckedMember) == 56);

// An archive opened for checking its members, from any number of threads.
// Its directory is read once and not held: a member is made from its record
// (read again) when one is checked, and the directory is read whole only for
// a member of another tool that the extractor's own reading must judge.
class ArchiveCheck {
public:
    ArchiveCheck();
    ~ArchiveCheck();
    // Opens the file and reads its directory; false with the reason (Italian).
    bool Open(const std::string& host, std::string& why);
    std::size_t Count() const { return members_.size(); }
    const CheckedMember& At(std::uint32_t index) const { return members_[index]; }
    // The archive's comment, as stored.
    const std::string& Comment() const { return cd_.comment; }
    // The member's name as stored, and the name it is listed and restored
    // under (the Unicode path field's, where that field gives it); on the
    // calling thread only, valid until the next call. Read in index order,
    // the records cost one read per window of the directory.
    std::string_view RawName(std::uint32_t index) const;
    std::string_view ListedName(std::uint32_t index) const;
    // Member `index`'s central record, as it stands (the same terms as RawName).
    std::string_view Record(std::uint32_t index) const;
    // The method and version needed its record states (the same terms as
    // RawName; 0 when it cannot be read).
    std::uint16_t Method(std::uint32_t index) const { return RecordField(index, 10); }
    std::uint16_t VersionNeeded(std::uint32_t index) const { return RecordField(index, 6); }
    // The whole member, made from its record; false when it cannot be read.
    // From any thread.
    bool Full(std::uint32_t index, ZipMember& m) const;
    // The directory read whole, members and all (read on the first call).
    const CentralDirectory& Whole() const;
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
    // Whether member `index` carries the CRC of its bytes as written, within
    // the file: a copy of it is then proved by that CRC when it is read back
    // (a damaged one then shows as a copy that differs, and Member says what
    // is wrong with it here), without reading it first. Its extent is then
    // where the directory puts it (its dataStart left unknown, at its start).
    bool Recorded(std::uint32_t index) const;
    KeptExtent RecordedExtent(std::uint32_t index) const;
    const ArchiveFile& File() const { return file_; }
    // Hands the file's descriptor over (-1 when none): the archive can no
    // longer be checked, nor its records read.
    int ReleaseFile() { return file_.fd.Release(); }

private:
    struct Window;
    std::string KnownExtent(const ZipMember& m, KeptExtent& extent) const;
    // The same for a member whose bytes are at hand.
    static bool KnownExtentIn(const ZipMember& m, const unsigned char* bytes, KeptExtent& extent);
    std::uint64_t RecordLength(std::uint32_t index) const;
    std::uint16_t RecordField(std::uint32_t index, std::size_t at) const;
    ArchiveFile file_;
    CentralDirectory cd_;  // its place and comment; no members
    std::vector<CheckedMember> members_;
    std::unique_ptr<Window> window_;  // the records read on the calling thread
    mutable std::once_flag wholeOnce_;
    mutable CentralDirectory whole_;
    mutable std::vector<std::pair<std::uint64_t, std::uint32_t>> byOffset_;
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
    // On the writing thread, before Member: while a great many members wait
    // to be checked (the writer copying kept members far faster than they
    // are read back), waits until the threads have taken half of them,
    // `poll` handing all that is written on to the file and telling Flushed
    // how far it is there (false once it cannot: the writer then goes on,
    // and fails).
    void KeepUp(const std::function<bool()>& poll);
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
    // What is kept of each member until Finish: a few numbers, packed into
    // a dozen bytes or so (ItemStream) and read back in order.
    struct Item {
        std::uint64_t start = 0;  // of its data; of its bytes, header on, for a copy of checked bytes
        std::uint64_t compSize = 0;
        std::uint64_t size = 0;
        std::uint32_t crc = 0;
        std::uint16_t method = 0;
        bool haveRawCrc = false;
        // Checked chunk by chunk: whether the chunks' sums make up the
        // member's CRC and size, and their lengths its compressed size.
        bool byChunks = false, chunksMakeData = true, chunksSpanData = true;
    };
    // What a thread does: a whole member, or one chunk of it. Kept only
    // until a thread takes it.
    struct Task {
        Item it;  // of its member
        std::size_t item = 0;
        std::uint64_t start = 0, compSize = 0;
        std::uint32_t chunk = 0;
        bool lastChunk = false;
        std::uint32_t rawCrc = 0;  // a copy: of the bytes it covers
        ChunkSum sum;              // a chunk: of its data
    };
    // Empty when sound, otherwise why not.
    std::string Check(const Item& it, const Task& t) const;
    // A task taken by a thread.
    struct Taken {
        Task task;
    };
    // A task that failed (rare): its member, its chunk, and why.
    struct Failure {
        std::size_t item;
        std::uint32_t chunk;
        std::string why;
        bool copy;  // of checked bytes
    };
    // The items, in order: each one's numbers as variable-length integers
    // (its start as the distance from the one before).
    class ItemStream {
    public:
        void Add(const Item& it);
        std::size_t Size() const { return count_; }
        // Reads the items from the first on, one a call.
        class Reader {
        public:
            explicit Reader(const ItemStream& s) : s_(s) {}
            Item Next();

        private:
            const ItemStream& s_;
            std::size_t block_ = 0, at_ = 0;
            std::uint64_t start_ = 0;
        };

    private:
        // In blocks that are never moved: no copy of it all as it grows.
        static constexpr std::size_t kBlock = 64u << 10;
        static constexpr unsigned char kEnd = 0xFF;
        std::vector<std::unique_ptr<unsigned char[]>> blocks_;
        std::size_t used_ = kBlock;  // of the last block
        std::size_t count_ = 0;
        std::uint64_t lastStart_ = 0;
    };
    // `n` copies lying side by side, `span` bytes from the first one's start,
    // read at once; the failures go to `failed`.
    void CheckCopies(const Taken* copies, std::size_t n, std::uint64_t span, std::vector<Failure>& failed) const;
    // The directory of the finished archive at `host`, read a member at a
    // time, against the members given (see Finish).
    std::string CheckDirectory(const std::string& host);
    static constexpr std::uint64_t kCopiesRead = 1u << 20;
    void Work();
    void Stop();

    unsigned threads_;
    ArchiveFile file_;
    std::string openFailure_;
    std::mutex mu_;
    std::condition_variable cv_, doneCv_;
    ItemStream items_;
    std::deque<Task> tasks_;         // not taken yet, in file order
    std::vector<Failure> failures_;  // in the order they were found
    std::size_t busy_ = 0;
    std::size_t headerFailedCopy_ = SIZE_MAX;  // a copy whose local header disagrees with its record
    std::uint64_t flushed_ = 0;
    bool stop_ = false;
    std::vector<std::thread> pool_;
};

}  // namespace engine::zipadd
