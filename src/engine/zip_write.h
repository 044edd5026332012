#pragma once
// The write phase of an add: each member's local header and data, deflated
// beforehand or copied as it stood in the earlier archive, then the central
// directory and the end records, into the temporary file beside the archive.
// The records follow the usual rules: zip64 fields only where a value needs
// them, the extended timestamp beside the DOS time, names flagged as UTF-8
// when they are UTF-8 and not plain ASCII, made on Unix with the file's mode.
// Each central record also carries the CRC of its member's bytes as they
// were written (kCheckFieldId), so that a later update proves a member it
// keeps unchanged by that CRC instead of inflating it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/zip_central.h"
#include "engine/zip_deflate.h"
#include "engine/zip_end_records.h"
#include "engine/zip_output.h"
#include "engine/zip_verify.h"

namespace engine::zipadd {

// A member the add deflated: what its records say.
struct FreshRecord {
    std::string_view name;
    std::uint64_t size = 0, compSize = 0;
    std::uint32_t crc = 0;
    std::int64_t mtime = 0;  // seconds since the epoch
    unsigned mode = 0;       // permission bits
    // Of the local header and data together, for the check field of the
    // central record (written when the length is not 0).
    std::uint32_t extentCrc = 0;
    std::uint64_t extentLength = 0;
};

// Stored (method 0) when empty, deflated (8) otherwise.
std::uint16_t FreshMethod(const FreshRecord& r);
std::string FreshLocalHeader(const FreshRecord& r, std::uint64_t localOffset);
std::string FreshCentralRecord(const FreshRecord& r, std::uint64_t localOffset);
// A kept member's central record, at the start of `record` (its bytes as they stood), with its
// local header now at `localOffset`: its extra fields, comment and attributes
// as they were, the zip64 field rewritten to what the values need, and the
// check field to the extent's, the version needed to `needed` (its local
// header's). False when the fields no longer fit the record.
// `size` and `compSize` are the member's, as the record gives them.
[[nodiscard]] bool KeptCentralRecord(std::string_view record, std::uint64_t size, std::uint64_t compSize,
                                     std::uint64_t localOffset, const KeptExtent& extent, std::uint16_t needed,
                                     std::string& out);
// Writes the members in archive order, handing each to the read-back (when
// given) as soon as it is placed. Kept members that follow one another in the
// earlier archive are copied in one run by the kernel. Each member's central
// record is made as it is placed and set aside, in memory up to a MiB and
// beyond that in an unlinked file beside the archive (`dirHost`), so that
// nothing is kept per member until the directory is written. Every false is a
// write failure, and Errno() says why (EOVERFLOW when a record cannot hold
// what it must).
class ArchiveWriter {
public:
    ArchiveWriter(ArchiveOutput& out, WrittenArchiveCheck* readBack, const std::string& dirHost)
        : out_(out), readBack_(readBack), spilled_(dirHost) {}

    [[nodiscard]] bool Fresh(const ScanEntry& f, const Compressed& data, SpillFile& spill);
    // The same in steps, for a file deflated in chunks, written as they come:
    // its header (standing in for the final one when `streamed`, otherwise
    // from `data`), each segment in turn, then its records once `data` is
    // final. Streaming needs the header's form known beforehand: CanStream.
    static bool CanStream(std::uint64_t size, std::uint64_t chunks);
    [[nodiscard]] bool FreshBegin(const ScanEntry& f, bool streamed, const Compressed* data = nullptr);
    [[nodiscard]] bool FreshPart(const Segment& s, SpillFile& spill);
    [[nodiscard]] bool FreshEnd(const ScanEntry& f, const Compressed& data);
    [[nodiscard]] bool Kept(const ArchiveCheck& earlier, std::uint32_t index, const KeptExtent& extent);
    // The records are set aside in memory up to this many bytes at a time.
    static constexpr std::size_t kRecordsHeld = 1u << 20;
    // The central directory and the end records; then the file is complete.
    [[nodiscard]] bool Finish(std::string_view comment);
    int Errno() const { return error_ ? error_ : out_.Errno(); }

private:
    bool CopyPending();
    // A member's central record, set aside.
    bool Record(const std::string& record);
    // The version needed that a kept member's local header states.
    static std::uint16_t KeptNeeded(const ArchiveCheck& earlier, std::uint32_t index, const KeptExtent& extent);
    bool Fail(int e) {
        error_ = e;
        return false;
    }

    ArchiveOutput& out_;
    WrittenArchiveCheck* readBack_;
    std::string records_;  // the records set aside in memory, after those spilled
    SpillFile spilled_;
    std::uint64_t count_ = 0;  // members placed
    // A run of kept members not copied yet: [from, from + length) of `fd`.
    int runFd_ = -1;
    std::uint64_t runFrom_ = 0, runLength_ = 0;
    std::uint64_t end_ = 0;  // where the archive ends once the run is copied
    std::string segment_;    // spilled data on its way to the output
    struct {                 // the fresh member being written
        std::uint64_t offset = 0, dataStart = 0;
        std::size_t headerLength = 0;
        std::uint32_t crc = 0;  // of the header and data so far; of the data alone when streamed
        bool streamed = false;
    } fresh_;
    int error_ = 0;
};

}  // namespace engine::zipadd
