#pragma once
// The pieces of an extraction that its files share (engine-internal): the
// data of a member copied to its output (unzip_data.cpp), the checks of where
// a member lies (unzip_checks.cpp), the temporary files a member is written
// to before it takes its name (unzip_temp.cpp), the destination's directories
// (unzip_destination.cpp); unzip_extract.cpp puts them together per member.
#include <libdeflate.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "engine/unzip_extract.h"
#include "system/io.h"
#include "system/taking_turns.h"
#include "system/temp_file.h"

namespace engine {

struct DestinationTree::Dir {
    int fd = -1;
    std::shared_ptr<FoldListing> listing;  // null until first needed; set once, under the tree's lock
    std::atomic<bool> touched{false};      // entries added since its time was recorded
    // Whose turn it is to give its files their names (see PlaceMemberInTurn).
    platform::TakingTurns naming;
    ~Dir() {
        if (fd >= 0) ::close(fd);
    }
};

namespace extraction {

inline constexpr std::size_t kChunk = 1 << 20;
// Smaller for the stripes of a large member: every core inflates one at once.
inline constexpr std::size_t kStripeChunk = 256 << 10;
// Members up to this size are inflated in one call into a buffer of exactly
// their declared size; larger ones stream through zlib.
inline constexpr std::uint64_t kWholeBufferLimit = 8u << 20;
// Room read beyond the central record's name for the local header's extra
// field, so that a member's header and data come in one read.
inline constexpr std::size_t kLocalExtraGuess = 256;

inline bool FitsWhole(const ZipMember& m) { return m.size <= kWholeBufferLimit && m.compSize <= 2 * kWholeBufferLimit; }

// The modification time of an open file (-1 when it cannot be read), and where the file is.
std::int64_t MtimeNs(int fd, std::pair<dev_t, ino_t>* key = nullptr);

// The output side of one member: a temporary file, its CRC and byte count.
// A sparse output leaves aligned blocks of zeros as holes, as a large disk
// image is best restored (it reads back the same, and costs no writing).
struct Output {
    static constexpr std::size_t kHole = 64 << 10;
    int fd = -1;
    bool sparse = false;
    std::uint64_t written = 0;
    std::uint64_t end = 0;  // of the bytes actually written
    std::uint32_t crc = 0;
    int err = 0;
    bool Put(const unsigned char* p, std::size_t n) {
        crc = libdeflate_crc32(crc, p, n);
        if (fd < 0) {  // no file: only checked
            written += n;
            return true;
        }
        if (!sparse) {
            written += n;
            end = written;
            return Took(platform::WriteFull(fd, p, n));
        }
        static const unsigned char zeros[kHole] = {};
        const unsigned char* run = p;
        std::uint64_t runAt = written;
        std::size_t runLen = 0;
        while (n > 0) {
            const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(n, kHole - written % kHole));
            if (piece == kHole && std::memcmp(p, zeros, kHole) == 0) {
                if (runLen > 0 && !Took(platform::PwriteFull(fd, run, runLen, runAt))) return false;
                runLen = 0;
            } else {
                if (runLen == 0) run = p, runAt = written;
                runLen += piece;
                end = written + piece;
            }
            p += piece, n -= piece, written += piece;
        }
        return runLen == 0 || Took(platform::PwriteFull(fd, run, runLen, runAt));
    }
    // True for a write that went well; otherwise keeps its error in `err`.
    bool Took(int e) {
        if (e != 0) err = e;
        return e == 0;
    }
    // A file that ends in a hole gets its whole length.
    bool Finish() {
        if (fd < 0 || end == written || ::ftruncate(fd, static_cast<off_t>(written)) == 0) return true;
        err = errno;
        return false;
    }
};

// Scratch space reused from member to member (most members are small, and
// allocating and clearing a buffer each time shows in the profile): buffer
// `which` (0 or 1) of this thread, at least `n` bytes.
unsigned char* Scratch(int which, std::size_t n);
// Gives back scratch space grown for an unusually large member, so that what
// threads hold stays within the extraction's memory budget.
void TrimScratch();

// Why the member's data may not be read: it runs into the next local header or
// the central directory, or two members share one header. Such archives are
// built to inflate far beyond their size.
std::string OwnOverlapRefusal(const ArchiveReader& r, const ZipMember& m, std::uint64_t dataStart);

// Stored or deflated data from the archive's own bytes. Empty on success.
// `data`, when given, holds the whole compressed data of a member that FitsWhole.
std::string CopyOwnData(const ArchiveReader& r, const ZipMember& m, std::uint64_t dataStart, const unsigned char* data,
                        Output& out, const ByteProgress& progress);
// Data of the other methods (bzip2) through the engine, capped at the declared size.
std::string CopyEngineData(ArchiveReader& r, std::uint32_t index, const ZipMember& m, Output& out,
                           const ByteProgress& progress);

}  // namespace extraction

}  // namespace engine
