#pragma once
// Deflates the files of an add on worker threads, before the archive is
// written: every file's outcome (data, CRC, or why it could not be read) is
// known when the archive's member list is built, so a file that cannot be read
// leaves the others untouched. Small files are one task each (whole buffer,
// libdeflate); large files are cut into chunks, each deflated by zlib with the
// previous 32 KiB as dictionary and ended by a sync flush, so their streams join
// into one. Results stay in memory up to a budget and go to an unlinked spill
// file beyond it, so memory stays bounded whatever the files' sizes.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/zip_scan.h"

namespace platform::zipadd {

// Compressed bytes kept for the writer: in memory or in the spill file.
struct Segment {
    std::string bytes;             // when in memory
    std::uint64_t spillOffset = 0;  // when spilled
    std::uint32_t length = 0;
    bool spilled = false;
};

struct Compressed {
    bool ok = false;
    std::string cause;  // why not, in the operator's words
    bool stored = false;  // kept as it is (incompressible or empty) rather than deflated
    std::uint64_t size = 0;
    std::uint64_t compSize = 0;
    std::uint32_t crc = 0;
    std::int64_t mtime = 0;
    std::vector<Segment> segments;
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
};

// Progress seen from the calling thread, in archive order: the file at hand,
// its percentage, and the bytes of all files finished or in hand so far.
// Returning false cancels.
using DeflateTick = std::function<bool(std::size_t file, int percent, std::uint64_t bytesDone)>;

// Deflates `files` (in archive order). Returns false when cancelled or when the
// spill file failed (its errno in `spillError`); per-file failures are in the results.
bool DeflateAll(const std::vector<const ScanEntry*>& files, const DeflateSettings& settings, SpillFile& spill,
                const DeflateTick& tick, std::vector<Compressed>& results, int& spillError);

}  // namespace platform::zipadd
