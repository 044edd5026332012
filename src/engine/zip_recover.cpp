#include "engine/zip_recover.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/zip_bytes.h"
#include "engine/zip_headers.h"

namespace engine {

namespace {

constexpr std::uint32_t kDescriptorSig = 0x08074b50;
constexpr std::uint16_t kDescriptorFlag = 0x0008;
constexpr std::size_t kSearchChunk = std::size_t{1} << 20;
constexpr std::size_t kSearchSlice = std::size_t{64} << 10;
constexpr const char* kBeyondEnd = "dati oltre la fine dell'archivio";
constexpr std::size_t kLostListed = 1000;

// Signatures searched for through the file a chunk at a time, the last chunk
// kept for the next search, within a budget of bytes read: a hostile file full
// of headers that promise a descriptor never found would otherwise be read
// once for each of them.
class Finder {
public:
    explicit Finder(const ArchiveFile& f) : f_(f), budget_(4 * f.size + 64 * kSearchChunk) {}

    // The first place at or after `from` where `sig` stands; the file's size
    // when there is none, or once the budget is spent (Spent() then says so).
    std::uint64_t Next(std::uint64_t from, std::uint32_t sig) {
        if (spent_) return f_.size;
        unsigned char want[4];
        for (int i = 0; i < 4; ++i) want[i] = static_cast<unsigned char>(sig >> (8 * i));
        std::uint64_t at = from;
        while (at < f_.size && f_.size - at >= 4) {
            if (at < bufStart_ || at + 4 > bufStart_ + buf_.size()) {
                const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kSearchChunk, f_.size - at));
                if (n > budget_) {
                    spent_ = true;
                    break;
                }
                budget_ -= n;
                buf_.resize(n);
                bufStart_ = at;
                if (!f_.ReadAt(at, buf_.data(), n)) {
                    buf_.clear();
                    break;
                }
            }
            // A slice at a time: where signatures stand close together, each
            // search looks no further than its slice.
            const std::size_t skip = static_cast<std::size_t>(at - bufStart_);
            const std::size_t len = std::min(buf_.size() - skip, kSearchSlice);
            if (const void* hit = ::memmem(buf_.data() + skip, len, want, sizeof want))
                return bufStart_ + static_cast<std::uint64_t>(static_cast<const unsigned char*>(hit) - buf_.data());
            at += len - 3;  // a signature across the slice's end is found in the next one
        }
        return f_.size;
    }
    bool Spent() const { return spent_; }
    // Takes `n` bytes of the budget for reading done elsewhere; false (and
    // spent) when it does not hold them.
    bool Take(std::uint64_t n) {
        if (spent_ || n > budget_) {
            spent_ = true;
            return false;
        }
        budget_ -= n;
        return true;
    }

private:
    const ArchiveFile& f_;
    std::uint64_t budget_;
    bool spent_ = false;
    std::vector<unsigned char> buf_;  // the file's bytes from bufStart_ on
    std::uint64_t bufStart_ = 0;
};

std::uint32_t SignatureAt(const ArchiveFile& f, std::uint64_t at) {
    unsigned char b[4];
    if (at > f.size || f.size - at < 4 || !f.ReadAt(at, b, 4)) return 0;
    return Get32(b);
}

// Whether a header found by searching, rather than right after the member
// before it, looks like one a writer made: bytes of compressed data that
// happen to hold a signature rarely also hold a name, whole extra fields, a
// version and a method of the format.
bool LikelyHeader(const LocalHeader& h) {
    static constexpr std::uint16_t kMethods[] = {0, 8, 9, 12, 14, 93, 95, 98, 99};
    return !h.name.empty() && (h.needed & 0xFF) <= 63 &&
           std::find(std::begin(kMethods), std::end(kMethods), h.method) != std::end(kMethods) &&
           ExtraFieldsWhole(reinterpret_cast<const unsigned char*>(h.extra.data()), h.extra.size());
}

// Whether the header's extra fields hold a zip64 field: its descriptor then
// states 64-bit sizes.
bool HasZip64Field(const LocalHeader& h) {
    const auto* x = reinterpret_cast<const unsigned char*>(h.extra.data());
    for (std::size_t i = 0; i + 4 <= h.extra.size(); i += 4 + std::size_t(Get16(x + i + 2)))
        if (Get16(x + i) == 0x0001) return true;
    return false;
}

// The signed data descriptor after the data of a member written as a stream,
// starting at `dataStart`: the first whose compressed size is its distance
// from there, 64-bit sizes first when the header has a zip64 field. Sets the
// member's CRC and sizes; the descriptor's end, or 0.
std::uint64_t FindDescriptor(const ArchiveFile& f, Finder& find, const LocalHeader& h, std::uint64_t dataStart,
                             ZipMember& m) {
    const bool wide = HasZip64Field(h);
    for (std::uint64_t q = find.Next(dataStart, kDescriptorSig); q < f.size; q = find.Next(q + 1, kDescriptorSig)) {
        unsigned char d[24] = {};
        const auto have = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof d, f.size - q));
        if (have < 16 || !f.ReadAt(q, d, have)) continue;
        const std::uint64_t distance = q - dataStart;
        for (const bool sixtyFour : {wide, !wide}) {
            if (sixtyFour && have == 24 && Get64(d + 8) == distance) {
                m.crc = Get32(d + 4), m.compSize = distance, m.size = Get64(d + 16);
                return q + 24;
            }
            if (!sixtyFour && Get32(d + 8) == distance) {
                m.crc = Get32(d + 4), m.compSize = distance, m.size = Get32(d + 12);
                return q + 16;
            }
        }
    }
    return 0;
}

// The end of a deflated member written as a stream, starting at `dataStart`,
// where its deflate stream ends: taken only when a data descriptor (signed or
// not) right after it repeats the CRC and sizes of what it inflates to, so
// that the member restored is the one written. Sets the member's CRC and
// sizes; the descriptor's end, or 0. The output is counted in the budget as
// well, so that a stream of zeros inflating without end is bounded.
// `cut`: the stream was still going at the end of the file.
std::uint64_t AfterDeflateStream(const ArchiveFile& f, Finder& budget, std::uint64_t dataStart, ZipMember& m,
                                 bool& cut) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return 0;
    std::vector<unsigned char> in(std::size_t{256} << 10), out(std::size_t{256} << 10);
    std::uint64_t at = dataStart, produced = 0;
    std::uint32_t crc = 0;
    int rc = Z_OK;
    while (rc == Z_OK) {
        if (z.avail_in == 0) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), f.size - at));
            if (n == 0 || !budget.Take(n) || !f.ReadAt(at, in.data(), n)) break;
            at += n;
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(n);
        }
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t got = out.size() - z.avail_out;
        if (!budget.Take(got / 64)) break;
        crc = static_cast<std::uint32_t>(::crc32(crc, out.data(), static_cast<uInt>(got)));
        produced += got;
    }
    const std::uint64_t consumed = at - dataStart - z.avail_in;
    inflateEnd(&z);
    cut = (rc == Z_OK || rc == Z_BUF_ERROR) && at == f.size && z.avail_in == 0;
    if (rc != Z_STREAM_END) return 0;
    m.crc = crc, m.compSize = consumed, m.size = produced;
    const std::uint64_t d = DescriptorLength(f, m, dataStart + consumed);
    return d == 0 ? 0 : dataStart + consumed + d;
}

}  // namespace

bool RecoverMembers(const ArchiveFile& f, RecoveredMembers& out) {
    out = RecoveredMembers{};
    Finder find(f);
    std::vector<unsigned char> buf;
    bool any = false;
    std::uint64_t at = find.Next(0, kLocalSig);
    // `chained`: `at` is where the member before ended (or the file's start),
    // not a place found by searching.
    bool chained = at == 0;
    // A member found by searching whose data runs past the end: the one the
    // file was cut in, unless a later member shows it was bytes of data.
    std::optional<LostMember> cut;
    std::uint64_t unlisted = 0;  // members lost beyond the first kLostListed
    while (at < f.size) {
        const std::uint32_t sig = SignatureAt(f, at);
        if (chained && (sig == kCentralSig || sig == kEndSig || sig == kZip64EndSig)) break;
        LocalHeader h;
        const bool decoded = sig == kLocalSig && ReadLocalHeader(f, at, buf, h);
        if (!decoded && chained && sig == kLocalSig) {
            break;  // the header itself runs past the end
        }
        if (!decoded || (!chained && !LikelyHeader(h))) {
            chained = false;
            at = find.Next(at + 1, kLocalSig);
            continue;
        }
        any = true;
        ZipMember m;
        MemberOfLocalHeader(h, at, m);
        const std::uint64_t dataStart = at + h.length;
        std::uint64_t end = 0;
        std::string lost;
        if (h.zip64Missing) {
            lost = "intestazione zip64 incompleta";
        } else if (m.flags & kDescriptorFlag) {
            end = FindDescriptor(f, find, h, dataStart, m);
            bool streamCut = false;
            if (end == 0 && m.method == 8) end = AfterDeflateStream(f, find, dataStart, m, streamCut);
            // Some writers state the sizes in the header too, and leave the
            // descriptor unsigned.
            if (end == 0 && h.crc != 0 && h.compSize != 0 && f.size - dataStart >= h.compSize) {
                m.crc = h.crc, m.compSize = h.compSize, m.size = h.size;
                end = dataStart + m.compSize;
                end += DescriptorLength(f, m, end);
            }
            if (end == 0)
                lost = streamCut ? kBeyondEnd : "dimensioni non determinabili: descrittore dei dati non trovato";
        } else if (f.size - dataStart < m.compSize) {
            if (chained) {
                out.lost.push_back({m.name, kBeyondEnd});
                break;
            }
            // A header that a search found may be bytes of data: the walk goes on.
            cut = LostMember{m.name, kBeyondEnd};
        } else {
            end = dataStart + m.compSize;
        }
        if (end == 0) {
            if (!lost.empty()) {
                // A hostile file may hold a header every 30 bytes: the list is bounded.
                if (out.lost.size() < kLostListed)
                    out.lost.push_back({m.name, std::move(lost)});
                else
                    ++unlisted;
            }
            chained = false;
            at = find.Next(dataStart, kLocalSig);
            continue;
        }
        out.cd.members.push_back(std::move(m));
        cut.reset();
        at = end;
        chained = true;
    }
    if (cut) out.lost.push_back(std::move(*cut));
    out.cd.cdStart = std::min(at, f.size);
    out.cd.endAt = f.size;
    if (unlisted > 0) out.lost.push_back({"", "altri " + std::to_string(unlisted) + " file non recuperabili"});
    if (find.Spent()) out.lost.push_back({"", "ricerca interrotta: il resto dell'archivio non è stato letto"});
    return any;
}

}  // namespace engine
