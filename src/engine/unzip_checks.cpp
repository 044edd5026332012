/*
 * Decides whether a ZIP member's data can be trusted to match its directory entry, without writing
 * it out. CheckMemberData first tests the declared fields and finds where the data starts. If the
 * reader has an offset index, it then refuses a member whose bytes run into a neighbour's or the
 * central directory. Only then is the data decompressed and its CRC compared. CheckDeflatedPart
 * does the same for one slice of a deflate stream, using buffers and a zlib state reused between
 * calls. The check functions return an empty string for success and otherwise the reason for
 * refusal.
 */
#include "engine/unzip_parts.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "engine/zip_bytes.h"

namespace engine {

namespace extraction {

namespace {

// The end of the space member `index` may fill: the next local header or the
// central directory. 0, with the reason, when another member shares its header.
std::uint64_t SpaceEnd(const ArchiveReader& r, const ZipMember& m, std::string& why) {
    const auto& sorted = *r.byOffset;
    // Index 0 in the key makes this land on the first entry at that offset, so the loop below
    // counts every member sharing it.
    auto it = std::lower_bound(sorted.begin(), sorted.end(), std::make_pair(m.localOffset, std::uint32_t(0)));
    auto after = it;
    while (after != sorted.end() && after->first == m.localOffset) ++after;
    if (after - it > 1) {
        why = "elementi che condividono gli stessi dati (possibile zip bomb)";
        return 0;
    }
    // The minimum keeps the limit at the central directory even when the next listed header lies
    // beyond it.
    return after == sorted.end() ? r.cd->cdStart : std::min(after->first, r.cd->cdStart);
}

}  // namespace

std::string OwnOverlapRefusal(const ArchiveReader& r, const ZipMember& m, std::uint64_t dataStart) {
    std::string why;
    const std::uint64_t limit = SpaceEnd(r, m, why);
    if (!why.empty()) return why;
    // Subtracting after the first test avoids both underflow and a wrapped sum: with data at 140
    // and a limit of 200, 60 compressed bytes pass and 61 are refused.
    if (dataStart > limit || m.compSize > limit - dataStart)
        return "dati sovrapposti ad altri elementi o alla directory centrale (possibile zip bomb)";
    return {};
}

}  // namespace extraction

using namespace extraction;

// The result refers either to the directory's own list or to `room`, so `room` must outlive it and
// not be reused meanwhile.
const ZipMember& ArchiveReader::Member(std::uint32_t index, ZipMember& room) const {
    if (!starts) return cd->members[index];
    MemberOfRecord(*file, *cd, (*starts)[index], room);
    return room;
}

std::uint64_t ArchiveReader::Size(std::uint32_t index) const {
    if (!starts) return cd->members[index].size;
    const std::uint64_t at = (*starts)[index];
    CentralRecord rec;
    // The view runs to the end of all records, since this record's length is not known before
    // decoding.
    DecodeCentralRecord(
        std::string_view(reinterpret_cast<const char*>(cd->records.data()) + at, cd->records.size() - at), rec);
    return rec.size;
}

bool CanCheckMemberData(const ZipMember& m) {
    // Bit 0 of the flags marks an encrypted member, whose data cannot be checked without a
    // password.
    return !(m.flags & 1) && (m.method == 0 || m.method == 8 || m.method == 12);
}

std::string CheckMemberData(ArchiveReader& r, std::uint32_t index) {
    ZipMember room;
    const ZipMember& m = r.Member(index, room);
    if (!CanCheckMemberData(m)) return "metodo di compressione " + std::to_string(m.method) + " non verificabile";
    if (m.zip64Missing) return "intestazione zip64 incompleta";
    if (m.method == 0 && m.compSize != m.size) return "dimensioni incoerenti";
    const std::uint64_t dataStart = LocalDataStart(*r.file, m.localOffset);
    if (dataStart == 0) return "intestazione locale non valida";
    // Without the offset index both overlap checks are skipped.
    if (r.byOffset) {
        if (std::string overlap = OwnOverlapRefusal(r, m, dataStart); !overlap.empty()) return overlap;
        if (std::string overlap = PreviousOverlapRefusal(r, m, nullptr); !overlap.empty()) return overlap;
    }
    if (m.method != 12) return CheckOwnData(*r.file, m, dataStart);
    Output out;  // no file: the data is inflated and counted only
    std::string failure = CopyEngineData(r, index, m, out, [](std::uint64_t) { return true; });
    if (failure.empty() && out.crc != m.crc) failure = "CRC errato: dati danneggiati";
    return failure;
}

std::string CheckOwnData(const ArchiveFile& file, const ZipMember& m, std::uint64_t dataStart) {
    ArchiveReader r;
    // Only the file is set on this reader; it has no directory or offset index.
    r.file = &file;
    Output out;
    std::string failure = CopyOwnData(r, m, dataStart, nullptr, out, [](std::uint64_t) { return true; });
    if (failure.empty() && out.crc != m.crc) failure = "CRC errato: dati danneggiati";
    return failure;
}

std::string CheckDeflatedPart(const ArchiveFile& file, std::uint64_t start, std::uint64_t compSize, std::uint32_t size,
                              std::uint32_t crc, bool last) {
    // zlib rather than libdeflate: a part other than the last has no final block.
    struct Inflater {
        z_stream zs{};
        bool ok = false;
        // Negative window bits select raw deflate, without a zlib header or checksum.
        Inflater() { ok = inflateInit2(&zs, -MAX_WBITS) == Z_OK; }
        ~Inflater() {
            if (ok) inflateEnd(&zs);
        }
    };
    // One state per thread; inflateReset readies it for each part, whatever the last one left
    // behind.
    thread_local Inflater inf;
    if (!inf.ok || inflateReset(&inf.zs) != Z_OK) return "memoria insufficiente";
    // This bound also keeps the cast to uInt below lossless.
    if (compSize > std::numeric_limits<uInt>::max() / 2) return "dimensioni incoerenti";
    unsigned char* in = Scratch(0, static_cast<std::size_t>(compSize) + 1);
    if (compSize > 0 && !file.ReadAt(start, in, static_cast<std::size_t>(compSize)))
        return "lettura dell'archivio non riuscita";
    // Room for one byte past the declared size: enough to tell a lie.
    unsigned char* out = Scratch(1, std::size_t{size} + 1);
    z_stream& zs = inf.zs;
    zs.next_in = in;
    zs.avail_in = static_cast<uInt>(compSize);
    zs.next_out = out;
    zs.avail_out = size + 1;
    const int rc = inflate(&zs, Z_SYNC_FLUSH);
    const std::size_t produced = static_cast<std::size_t>(zs.next_out - out);
    if (produced > size) return "i dati superano la dimensione dichiarata";
    // Z_BUF_ERROR only means no further progress was possible; the checks that follow decide
    // whether the part is complete.
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return "dati compressi danneggiati";
    if (zs.avail_in != 0) return "dati compressi danneggiati";
    // The last part ends the stream; any other stops right after a block, on
    // a byte boundary, outside the last block (zlib's data_type says so).
    if (last ? rc != Z_STREAM_END : (rc == Z_STREAM_END || zs.data_type != 128)) return "dati compressi danneggiati";
    if (produced != size) return "dati più corti della dimensione dichiarata";
    if (libdeflate_crc32(0, out, produced) != crc) return "CRC errato: dati danneggiati";
    return {};
}

// Looks only at the nearest member with a lower offset. A start of 0 from `knownDataStart` means
// unknown, and the local header is read instead; if that fails too, nothing is refused here.
std::string PreviousOverlapRefusal(const ArchiveReader& r, const ZipMember& m,
                                   const std::function<std::uint64_t(std::uint32_t)>& knownDataStart) {
    const auto& sorted = *r.byOffset;
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), std::make_pair(m.localOffset, std::uint32_t(0)));
    if (it == sorted.begin()) return {};
    const auto& prev = *(it - 1);
    std::uint64_t prevStart = knownDataStart ? knownDataStart(prev.second) : 0;
    if (prevStart == 0) prevStart = LocalDataStart(*r.file, prev.first);
    if (prevStart == 0) return {};
    // Separate from the caller's storage, so decoding the neighbour cannot overwrite `m`.
    thread_local ZipMember room;
    const std::uint64_t prevCompSize = r.Member(prev.second, room).compSize;
    // With the neighbour's data at 50 and this header at 200, 150 compressed bytes fit and 151
    // overlap.
    if (prevStart > m.localOffset || prevCompSize > m.localOffset - prevStart)
        return "dati sovrapposti ad altri elementi (possibile zip bomb)";
    return {};
}

}  // namespace engine
