#pragma once
// The local header in front of each member's data, held against the member's
// central record as the strict readers hold it. Our own reader goes by the
// central directory alone, but others do not: a reader of a stream (bsdtar
// from a pipe) has only the local headers, and Info-ZIP unzip and 7-Zip
// refuse or warn where the two disagree. An archive is placed, kept or copied
// only when every reader would take it as we do.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/zip_central.h"

namespace engine {

// Whether the extra fields of a block (id, length, data; ...) add up exactly
// to the block's `len` bytes.
bool ExtraFieldsWhole(const unsigned char* p, std::size_t len);

// What a member's local header says.
struct LocalHeader {
    std::uint16_t needed = 0, flags = 0, method = 0;
    std::uint32_t crc = 0;
    std::uint32_t dosDateTime = 0;         // date << 16 | time, local time
    std::uint64_t compSize = 0, size = 0;  // from the zip64 field where the fixed ones are saturated
    bool zip64Missing = false;             // a saturated size without its zip64 value
    std::size_t length = 0;                // fixed part, name and extra field
    std::string_view name, extra;
};

// The longest a local header can be: its fixed part, then a name and an
// extra field of up to 65,535 bytes each.
inline constexpr std::size_t kLocalHeaderMax = 30 + 0xFFFF + 0xFFFF;

// Decodes the header at the start of the `n` bytes at `p`; false when no whole
// header (signature, fixed part, name and extra field) starts there.
[[nodiscard]] bool DecodeLocalHeader(const unsigned char* p, std::size_t n, LocalHeader& h);

// Reads and decodes the header at `at` of `f` into `buf` (which `h` then
// points into); false when no whole header is there.
[[nodiscard]] bool ReadLocalHeader(const ArchiveFile& f, std::uint64_t at, std::vector<unsigned char>& buf,
                                   LocalHeader& h);

// The member that the header at `at` describes, as a reading without the
// central directory has it (zip_recover.h): name, method, flags, CRC, sizes
// and times from the header and its extra fields; the attributes and host
// the header does not carry are those of a Unix file without mode bits, so
// that the name's bytes come back as they are.
void MemberOfLocalHeader(const LocalHeader& h, std::uint64_t at, ZipMember& m);

// Empty when the header agrees with the member's central record on the
// version needed (unless not `versionToo`), the flags, the method, the CRC and
// both sizes, the name's bytes and well-formed extra fields; otherwise what
// differs (Italian). With a data descriptor flagged, the header may leave the
// CRC and either size at 0. (A member kept from an earlier archive has its
// record take the version its header states: that difference is not damage.)
[[nodiscard]] std::string HeaderDisagreement(const ZipMember& m, const LocalHeader& h, bool versionToo = true);

// The length of the data descriptor that follows a member's data at `at`:
// with or without its signature, with 32- or 64-bit sizes, whichever repeats
// the directory's CRC and sizes. 0 when none does.
std::uint64_t DescriptorLength(const ArchiveFile& f, const ZipMember& m, std::uint64_t at);

// CheckMemberHeaders' check of one member, for a reader that makes the
// members one at a time: its header, read through a window of the file
// (members side by side cost no read each), against its record; where its
// data starts and where it ends (past its data descriptor, when flagged).
// Empty when sound, otherwise the reason (Italian, without the name).
class HeaderWindow {
public:
    explicit HeaderWindow(const ArchiveFile& f);
    [[nodiscard]] std::string Check(const ZipMember& m, std::uint64_t& dataStart, std::uint64_t& end);

private:
    static constexpr std::size_t kWindow = 256u << 10;
    const ArchiveFile& f_;
    std::vector<unsigned char> buf_;
    std::uint64_t winStart_ = 0, winEnd_ = 0;
};

// The rest of CheckMemberHeaders' rules: a member that ends at `end` is
// followed, in file order, by the next one's header (or the directory) at
// `next`; the directory's records make up its stated length up to the end
// records. Empty when so, otherwise the reason (Italian).
[[nodiscard]] std::string MembersSideBySide(std::uint64_t end, std::uint64_t next);
[[nodiscard]] std::string DirectoryWhole(const CentralDirectory& cd);

// The outcome of CheckMemberHeaders.
struct HeadersCheck {
    std::string failure;                // empty when sound, otherwise "NAME: reason"
    std::uint32_t member = UINT32_MAX;  // the member it names, when one
    bool ok() const { return failure.empty(); }
};

// Every member of `cd` (read from `f`) against its local header as
// HeaderDisagreement holds it, a data descriptor after its data when one is
// flagged and only then, and the members side by side without overlap or gap
// from the first local header to the directory, which runs to the end
// records. `threads` share the headers out. With `dataStarts`, where each
// member's data starts (by index) once sound.
[[nodiscard]] HeadersCheck CheckMemberHeaders(const ArchiveFile& f, const CentralDirectory& cd, unsigned threads,
                                              std::vector<std::uint64_t>* dataStarts = nullptr);

}  // namespace engine
