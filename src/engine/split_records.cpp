/*
 * Decodes and re-encodes the zip records whose disk numbers and local header offsets depend on how
 * an archive is cut into segments. FindEndOf reads the file's tail and passes it to FindEnd;
 * EndIsPossible then tests the resulting EndInfo against the place where the record stood.
 * ParseCentralDirectory yields CdEntry values that point into the directory by position, so
 * PatchLocation, RebuildForSingleFile and LocalHeaderFor must get the same directory bytes that
 * were parsed. No state is kept between calls.
 */
#include "engine/split_records.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/split_io.h"
#include "system/error_causes.h"

namespace engine::split {

namespace {

// In zip records a field filled with ones means that the real value is in the zip64 extra field,
// so the largest value itself can't be stored directly.
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint16_t kMax16 = 0xFFFFu;
constexpr std::uint16_t kZip64ExtraId = 0x0001;

const unsigned char* U(std::string_view s, std::size_t at) {
    return reinterpret_cast<const unsigned char*>(s.data()) + at;
}

// The extra fields of a record without its zip64 field.
std::string ExtrasWithoutZip64(std::string_view extra) {
    std::string out;
    std::size_t i = 0;
    // Each field has a 4-byte header, id then length, so fewer than 4 bytes left can't start one.
    while (i + 4 <= extra.size()) {
        const std::uint16_t id = Get16(U(extra, i));
        const std::size_t len = Get16(U(extra, i + 2));
        if (i + 4 + len > extra.size()) break;  // a torn field is dropped, as readers do
        if (id != kZip64ExtraId) out.append(extra.substr(i, 4 + len));
        i += 4 + len;
    }
    return out;
}

// The caller sets the order of the values, which carry no tags. Two values give a stated length of
// 16 and 20 bytes in all; no values give no field, not an empty one.
std::string Zip64Extra(const std::vector<std::uint64_t>& values) {
    std::string out;
    if (values.empty()) return out;
    Put16(out, kZip64ExtraId);
    Put16(out, static_cast<std::uint16_t>(values.size() * 8));
    for (std::uint64_t v : values) Put64(out, v);
    return out;
}

}  // namespace

// The low half goes first: 0x100000002 is stored as 2 at `at` and 1 at `at + 4`.
void Set64(std::string& buf, std::size_t at, std::uint64_t v) {
    Set32(buf, at, static_cast<std::uint32_t>(v & kMax32));
    Set32(buf, at + 4, static_cast<std::uint32_t>(v >> 32));
}

std::optional<EndInfo> FindEnd(std::string_view tail, std::uint64_t fileSize, const ReadAtFn& readOutside,
                               std::string& why) {
    EndRecord r;
    if (!FindEndRecord(tail, fileSize, readOutside, r, why)) return std::nullopt;
    EndInfo e;
    e.start = r.pos;
    e.zip64 = r.zip64;
    e.thisDisk = r.disk;
    e.cdDisk = r.cdDisk;
    e.entriesOnDisk = r.entriesOnDisk;
    e.entriesTotal = r.entries;
    e.cdSize = r.cdSize;
    e.cdOffset = r.cdOffset;
    // Disks count from 0, so a last disk numbered 4 means 5 disks when no zip64 total is given.
    e.totalDisks = r.zip64 && r.totalDisks != 0 ? r.totalDisks : r.disk + 1;
    e.recordDisk = r.zip64 ? r.locatorDisk : r.disk;
    e.comment = std::move(r.comment);
    return e;
}

std::optional<EndInfo> FindEndOf(int fd, std::uint64_t size, std::string& tail, std::string& why) {
    // The minimum keeps `size - span` from wrapping below zero on a file shorter than the search
    // span.
    const std::uint64_t span = std::min(size, EndSearchSpan());
    if (!ReadAt(fd, size - span, static_cast<std::size_t>(span), tail)) {
        why = platform::ErrorCause(errno);
        return std::nullopt;
    }
    // Serves reads that fall before the tail; `fd` must stay open until FindEnd returns.
    const ReadAtFn outside = [fd](std::uint64_t offset, void* buf, std::size_t n) {
        std::string bytes;
        if (!ReadAt(fd, offset, n, bytes)) return false;
        std::memcpy(buf, bytes.data(), n);
        return true;
    };
    return FindEnd(tail, size, outside, why);
}

// The order matters: the early limits on the disk numbers keep the later `+ 1` and the disk
// subtraction from wrapping.
bool EndIsPossible(const EndInfo& e, std::string& why) {
    auto no = [&why](const std::string& what) {
        why = "record di fine directory incoerente (" + what + ")";
        return false;
    };
    if (e.thisDisk > kMaxDiskNumber) return no("disco " + std::to_string(e.thisDisk));
    if (e.cdDisk > e.thisDisk)
        return no("directory sul disco " + std::to_string(e.cdDisk) + " dopo il disco " + std::to_string(e.thisDisk));
    if (e.totalDisks != e.thisDisk + 1 || e.recordDisk != e.thisDisk) return no("numero di dischi");
    // Every entry takes at least its fixed part of the directory.
    if (e.entriesOnDisk > e.entriesTotal || e.entriesTotal > e.cdSize / kCentralFixedSize)
        return no("numero di elementi");
    // On a single disk, start 1000 and offset 900 leave room for 100 bytes; the offset is compared
    // first so the subtraction can't wrap. Across disks, a directory from disk 2 to disk 5 with
    // its end records at 300 needs at least 302 bytes: 300 here and one on each of disks 3 and 4.
    if (e.cdDisk == e.thisDisk) {
        if (e.cdOffset > e.start || e.cdSize > e.start - e.cdOffset) return no("directory fuori dal file");
    } else if (e.cdSize < e.start || e.cdSize - e.start < e.thisDisk - e.cdDisk - 1) {
        // A directory begun on an earlier disk fills this one up to the end
        // records, and a part of it is on each disk in between.
        return no("directory più corta dei dischi che occupa");
    }
    return true;
}

// Records must follow one another up to the end of `cd`, so bytes after the last one make it fail.
// An empty `cd` with `expected` 0 gives an empty vector, which is a success.
std::optional<std::vector<CdEntry>> ParseCentralDirectory(std::string_view cd, std::uint64_t expected,
                                                          std::string& why) {
    std::vector<CdEntry> entries;
    std::size_t i = 0;
    while (i < cd.size()) {
        CentralRecord r;
        if (!DecodeCentralRecord(cd.substr(i), r)) {
            // The size test comes first so that the signature is read only when the bytes are
            // there.
            why = cd.size() - i >= kCentralFixedSize && Get32(U(cd, i)) == kCentralSig
                      ? "directory centrale troncata"
                      : "directory centrale danneggiata";
            return std::nullopt;
        }
        CdEntry e;
        e.pos = i;
        e.len = r.len;
        e.flags = Get16(U(cd, i + 8));
        e.compSize = r.compSize;
        e.uncompSize = r.size;
        e.disk = r.disk;
        e.offset = r.localOffset;
        e.name = std::string(r.name);
        // Slots count from the start of the record, not of the buffer; PatchLocation adds `pos`.
        e.offsetSlot = r.offsetSlot;
        e.diskSlot = r.diskSlot;
        // The segment layout is rewritten from these values: none may be a guess.
        if (r.zip64Missing || (r.disk == kMax16 && r.diskSlot == 0)) {
            why = "campo zip64 incompleto per " + e.name;
            return std::nullopt;
        }
        entries.push_back(std::move(e));
        i += r.len;
    }
    if (entries.size() != expected) {
        why = "numero di elementi incoerente con la directory centrale";
        return std::nullopt;
    }
    return entries;
}

// A slot of 0 can stand for "none" because extra fields come after the fixed part. The offset is
// written before the disk is checked, so `cd` may already be changed when this returns false.
bool PatchLocation(std::string& cd, const CdEntry& e, std::uint32_t disk, std::uint64_t offset) {
    if (e.offsetSlot) {
        Set64(cd, e.pos + e.offsetSlot, offset);
    } else {
        if (offset >= kMax32) return false;
        Set32(cd, e.pos + 42, static_cast<std::uint32_t>(offset));
    }
    if (e.diskSlot) {
        Set32(cd, e.pos + e.diskSlot, disk);
    } else {
        if (disk >= kMax16) return false;
        Set16(cd, e.pos + 34, static_cast<std::uint16_t>(disk));
    }
    return true;
}

std::string RebuildForSingleFile(std::string_view cd, const CdEntry& e, std::uint64_t offset) {
    const unsigned char* r = U(cd, e.pos);
    // Lengths of the name, the extra fields and the comment, which follow the fixed part in that
    // order.
    const std::size_t n = Get16(r + 28), m = Get16(r + 30), k = Get16(r + 32);
    std::string rec(cd.substr(e.pos, kCentralFixedSize));
    std::vector<std::uint64_t> z64;
    // Zip64 values must come as uncompressed size, compressed size, offset, each present only if
    // its 32-bit field holds the marker. The size fields are copied unchanged, so their markers
    // decide here.
    if (Get32(r + 24) == kMax32) z64.push_back(e.uncompSize);
    if (Get32(r + 20) == kMax32) z64.push_back(e.compSize);
    if (offset >= kMax32) {
        z64.push_back(offset);
        Set32(rec, 42, kMax32);
    } else {
        Set32(rec, 42, static_cast<std::uint32_t>(offset));
    }
    Set16(rec, 34, 0);
    // The zip64 field goes first, so the cut at 65535 bytes can only reach the other fields. The
    // stored length and the appended bytes use the same limit, which keeps the comment where
    // readers look for it.
    const std::string extra = Zip64Extra(z64) + ExtrasWithoutZip64(cd.substr(e.pos + kCentralFixedSize + n, m));
    Set16(rec, 30, static_cast<std::uint16_t>(std::min<std::size_t>(extra.size(), kMax16)));
    rec.append(cd.substr(e.pos + kCentralFixedSize, n));
    rec.append(extra.substr(0, kMax16));
    rec.append(cd.substr(e.pos + kCentralFixedSize + n + m, k));
    return rec;
}

std::string LocalHeaderFor(std::string_view cd, const CdEntry& e) {
    const unsigned char* r = U(cd, e.pos);
    const std::size_t n = Get16(r + 28), m = Get16(r + 30);
    // A local header's zip64 field must hold both sizes, so one large size moves both. With
    // 5368709120 bytes packed into 10, both 32-bit fields hold the marker and the extra field
    // holds 5368709120, then 10.
    const bool big = Get32(r + 20) == kMax32 || Get32(r + 24) == kMax32;
    std::string h;
    Put32(h, kLocalSig);
    Put16(h, Get16(r + 6));                                        // version needed
    // Only bit 3 is cleared: flags 0x0808 become 0x0800.
    Put16(h, static_cast<std::uint16_t>(Get16(r + 8) & ~0x0008));  // no data descriptor follows
    Put16(h, Get16(r + 10));                                       // method
    Put16(h, Get16(r + 12));                                       // time
    Put16(h, Get16(r + 14));                                       // date
    Put32(h, Get32(r + 16));                                       // CRC
    Put32(h, big ? kMax32 : static_cast<std::uint32_t>(e.compSize));
    Put32(h, big ? kMax32 : static_cast<std::uint32_t>(e.uncompSize));
    std::string extra = (big ? Zip64Extra({e.uncompSize, e.compSize}) : std::string()) +
                        ExtrasWithoutZip64(cd.substr(e.pos + kCentralFixedSize + n, m));
    // Past the 16-bit limit the other extra fields are dropped whole, and the sizes are kept.
    if (extra.size() > kMax16) extra = big ? Zip64Extra({e.uncompSize, e.compSize}) : std::string();
    Put16(h, static_cast<std::uint16_t>(n));
    Put16(h, static_cast<std::uint16_t>(extra.size()));
    h.append(cd.substr(e.pos + kCentralFixedSize, n));
    h += extra;
    return h;
}

// Only the fixed part has to be in `head`, so the result may be larger than `head`: a name of 8
// and extras of 20 give 58.
std::uint64_t LocalHeaderLength(std::string_view head) {
    if (head.size() < kLocalFixedSize || Get32(U(head, 0)) != kLocalSig) return 0;
    return kLocalFixedSize + Get16(U(head, 26)) + Get16(U(head, 28));
}

}  // namespace engine::split
