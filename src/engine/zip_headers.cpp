#include "engine/zip_headers.h"

#include <algorithm>
#include <thread>

#include "engine/zip_bytes.h"

namespace engine {

namespace {

constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint16_t kDescriptorFlag = 0x0008;

// What a header has found out about its member, in file order.
struct Span {
    std::uint64_t dataStart = 0, end = 0;  // end: past the data and its descriptor
};

}  // namespace

bool ExtraFieldsWhole(const unsigned char* p, std::size_t len) {
    std::size_t i = 0;
    while (i + 4 <= len) i += 4 + std::size_t(Get16(p + i + 2));
    return i == len;
}

bool DecodeLocalHeader(const unsigned char* p, std::size_t n, LocalHeader& h) {
    if (n < kLocalFixedSize || Get32(p) != kLocalSig) return false;
    const std::size_t nameLen = Get16(p + 26), extraLen = Get16(p + 28);
    if (n - kLocalFixedSize < nameLen + extraLen) return false;
    h = LocalHeader{};
    h.needed = Get16(p + 4);
    h.flags = Get16(p + 6);
    h.method = Get16(p + 8);
    h.crc = Get32(p + 14);
    h.dosDateTime = std::uint32_t(Get16(p + 12)) << 16 | Get16(p + 10);
    h.compSize = Get32(p + 18);
    h.size = Get32(p + 22);
    h.length = kLocalFixedSize + nameLen + extraLen;
    h.name = std::string_view(reinterpret_cast<const char*>(p) + kLocalFixedSize, nameLen);
    h.extra = std::string_view(reinterpret_cast<const char*>(p) + kLocalFixedSize + nameLen, extraLen);
    if (h.size != kMax32 && h.compSize != kMax32) return true;
    // In a local header the zip64 field holds both sizes, the uncompressed first.
    const auto* x = reinterpret_cast<const unsigned char*>(h.extra.data());
    for (std::size_t i = 0; i + 4 <= extraLen;) {
        const std::size_t len = Get16(x + i + 2);
        if (i + 4 + len > extraLen) break;
        if (Get16(x + i) == 0x0001) {
            if (len < 16) break;
            if (h.size == kMax32) h.size = Get64(x + i + 4);
            if (h.compSize == kMax32) h.compSize = Get64(x + i + 12);
            return true;
        }
        i += 4 + len;
    }
    h.zip64Missing = true;
    return true;
}

bool ReadLocalHeader(const ArchiveFile& f, std::uint64_t at, std::vector<unsigned char>& buf, LocalHeader& h) {
    if (at > f.size || f.size - at < kLocalFixedSize) return false;
    buf.resize(kLocalFixedSize);
    if (!f.ReadAt(at, buf.data(), kLocalFixedSize) || Get32(buf.data()) != kLocalSig) return false;
    const std::size_t rest = std::size_t(Get16(buf.data() + 26)) + Get16(buf.data() + 28);
    if (f.size - at - kLocalFixedSize < rest) return false;
    buf.resize(kLocalFixedSize + rest);
    if (rest > 0 && !f.ReadAt(at + kLocalFixedSize, buf.data() + kLocalFixedSize, rest)) return false;
    return DecodeLocalHeader(buf.data(), buf.size(), h);
}

std::string HeaderDisagreement(const ZipMember& m, const LocalHeader& h, bool versionToo) {
    const std::string local = "intestazione locale diversa dalla directory centrale ";
    if (h.name != m.raw) return local + "(nome)";
    if (versionToo && h.needed != m.versionNeeded) return local + "(versione necessaria)";
    if (h.flags != m.flags) return local + "(flag)";
    if (h.method != m.method) return local + "(metodo)";
    if (h.zip64Missing) return local + "(campo zip64 mancante)";
    // A member written as a stream may say its CRC and sizes only after its
    // data; where the header says them, they must be the directory's.
    const bool later = (m.flags & kDescriptorFlag) != 0;
    if (h.crc != m.crc && !(later && h.crc == 0)) return local + "(CRC)";
    if ((h.size != m.size && !(later && h.size == 0)) || (h.compSize != m.compSize && !(later && h.compSize == 0)))
        return local + "(dimensioni)";
    if (!ExtraFieldsWhole(reinterpret_cast<const unsigned char*>(h.extra.data()), h.extra.size()))
        return "campi extra dell'intestazione locale non validi";
    if (!m.extraWhole) return "campi extra della directory centrale non validi";
    return {};
}

std::uint64_t DescriptorLength(const ArchiveFile& f, const ZipMember& m, std::uint64_t at) {
    unsigned char d[24] = {};
    if (at > f.size) return 0;
    const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof d, f.size - at));
    if (!f.ReadAt(at, d, have)) return 0;
    for (const bool sig : {true, false}) {
        const unsigned char* p = d + (sig ? 4 : 0);
        if (sig && (have < 4 || Get32(d) != 0x08074b50)) continue;
        const std::size_t base = sig ? 4 : 0;
        if (have >= base + 20 && Get32(p) == m.crc && Get64(p + 4) == m.compSize && Get64(p + 12) == m.size)
            return base + 20;
        if (have >= base + 12 && Get32(p) == m.crc && Get32(p + 4) == m.compSize && Get32(p + 8) == m.size)
            return base + 12;
    }
    return 0;
}

namespace {

// The members by where their local headers lie.
std::vector<std::uint32_t> FileOrder(const CentralDirectory& cd) {
    std::vector<std::uint32_t> order(cd.members.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto before = [&](std::uint32_t a, std::uint32_t b) {
        return cd.members[a].localOffset < cd.members[b].localOffset;
    };
    // Written in file order as a rule: sorting is then one pass.
    if (!std::is_sorted(order.begin(), order.end(), before)) std::stable_sort(order.begin(), order.end(), before);
    return order;
}

// The first member found wrong in a stretch (by place in the file order), with why.
struct Bad {
    std::size_t k = SIZE_MAX;
    std::string why;
};

// The headers of the members order[from, to) against their records, read
// through a window, so that small members cost no read each: where each
// one's data starts and ends, into `spans`, up to the first one found wrong.
Bad CheckStretch(const ArchiveFile& f, const CentralDirectory& cd, const std::vector<std::uint32_t>& order,
                 std::size_t from, std::size_t to, std::vector<Span>& spans) {
    HeaderWindow window(f);
    for (std::size_t k = from; k < to; ++k)
        if (std::string why = window.Check(cd.members[order[k]], spans[k].dataStart, spans[k].end); !why.empty())
            return {k, std::move(why)};
    return {};
}

}  // namespace

HeaderWindow::HeaderWindow(const ArchiveFile& f) : f_(f), buf_(kWindow) {}

std::string HeaderWindow::Check(const ZipMember& m, std::uint64_t& dataStart, std::uint64_t& end) {
    static_assert(kWindow >= kLocalHeaderMax);
    const std::uint64_t at = m.localOffset;
    if (at > f_.size || f_.size - at < kLocalFixedSize) return "intestazione locale oltre la fine dell'archivio";
    // The header whole in the window, or the window moved to it.
    const std::uint64_t want = std::min<std::uint64_t>(kLocalHeaderMax, f_.size - at);
    if (at < winStart_ || at + want > winEnd_) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, f_.size - at));
        if (!f_.ReadAt(at, buf_.data(), n)) return "lettura dell'archivio non riuscita";
        winStart_ = at, winEnd_ = at + n;
    }
    LocalHeader h;
    if (!DecodeLocalHeader(buf_.data() + (at - winStart_), static_cast<std::size_t>(winEnd_ - at), h))
        return "intestazione locale non valida";
    if (std::string why = HeaderDisagreement(m, h); !why.empty()) return why;
    dataStart = at + h.length;
    if (dataStart > f_.size || f_.size - dataStart < m.compSize) return "dati oltre la fine dell'archivio";
    end = dataStart + m.compSize;
    if (m.flags & kDescriptorFlag) {
        const std::uint64_t d = DescriptorLength(f_, m, end);
        if (d == 0) return "descrittore dei dati non valido";
        end += d;
    }
    return {};
}

std::string MembersSideBySide(std::uint64_t end, std::uint64_t next) {
    if (end > next) return "dati sovrapposti a un altro file o alla directory centrale";
    if (end < next) return "byte non elencati nella directory centrale dopo i dati";
    return {};
}

std::string DirectoryWhole(const CentralDirectory& cd) {
    if (cd.recordsSize != cd.cdSize || cd.cdStart + cd.cdSize != cd.endAt)
        return "directory centrale di lunghezza diversa da quella dichiarata";
    return {};
}

HeadersCheck CheckMemberHeaders(const ArchiveFile& f, const CentralDirectory& cd, unsigned threads,
                                std::vector<std::uint64_t>* dataStarts) {
    const std::size_t count = cd.members.size();
    const std::vector<std::uint32_t> order = FileOrder(cd);
    std::vector<Span> spans(count);
    // Each thread takes a stretch of members in file order.
    const std::size_t n = std::clamp<std::size_t>(std::min<std::size_t>(threads, count / 4096 + 1), 1, 64);
    std::vector<Bad> bad(n);
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < n; ++t)
        pool.emplace_back([&, t] { bad[t] = CheckStretch(f, cd, order, count * t / n, count * (t + 1) / n, spans); });
    bad[0] = CheckStretch(f, cd, order, 0, count / n, spans);
    for (auto& t : pool) t.join();
    const Bad* first = &bad[0];
    for (const Bad& b : bad)
        if (b.k < first->k) first = &b;

    HeadersCheck out;
    auto fail = [&](std::size_t k, std::string reason) {
        out.member = order[k];
        out.failure = cd.members[order[k]].name + ": " + reason;
        return out;
    };
    // In file order: each member ends where the next one's header starts, the
    // last where the directory does.
    for (std::size_t k = 0; k < count; ++k) {
        if (k == first->k) return fail(k, first->why);
        const std::uint64_t next = k + 1 < count ? cd.members[order[k + 1]].localOffset : cd.cdStart;
        if (std::string why = MembersSideBySide(spans[k].end, next); !why.empty()) return fail(k, std::move(why));
    }
    if (std::string why = DirectoryWhole(cd); !why.empty()) {
        out.failure = std::move(why);
        return out;
    }
    if (dataStarts) {
        dataStarts->assign(count, 0);
        for (std::size_t k = 0; k < count; ++k) (*dataStarts)[order[k]] = spans[k].dataStart;
    }
    return out;
}

}  // namespace engine
