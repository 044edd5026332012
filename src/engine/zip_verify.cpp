#include "engine/zip_verify.h"
#include "engine/zip_library.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>

#include "engine/unzip_extract.h"
#include "engine/zip_bytes.h"
#include "engine/zip_headers.h"

namespace engine::zipadd {

namespace {

// The CRC of `length` bytes at `start`, as they stand in the file; and, when
// asked for, their first kLocalFixedSize bytes (as many as there are).
bool RawCrc(const ArchiveFile& f, std::uint64_t start, std::uint64_t length, std::uint32_t& crc,
            unsigned char* head = nullptr) {
    thread_local std::vector<unsigned char> buf(1u << 20);
    crc = 0;
    for (bool first = true; length > 0; first = false) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, buf.size()));
        if (!f.ReadAt(start, buf.data(), n)) return false;
        if (first && head) std::copy_n(buf.data(), std::min(n, kLocalFixedSize), head);
        crc = static_cast<std::uint32_t>(libdeflate_crc32(crc, buf.data(), n));
        start += n, length -= n;
    }
    return true;
}

// What is wrong with a copy of kept bytes, read back: `length` bytes starting
// with `head`, whose CRC is `crc`, holding a member of `compSize` bytes of
// data. They must have the CRC they were copied with, and start with a local
// header that puts the data within them. Empty when sound.
std::string CopyFailure(const unsigned char* head, std::uint64_t length, std::uint32_t crc, std::uint32_t expected,
                        std::uint64_t compSize) {
    if (crc != expected) return "dati copiati diversi da quelli verificati";
    if (length < kLocalFixedSize || Get32(head) != kLocalSig ||
        kLocalFixedSize + Get16(head + 26) + Get16(head + 28) + compSize > length)
        return "intestazione locale non valida";
    return {};
}

// Empty when the local header at `p` (`n` bytes there) of a member kept
// from an earlier archive agrees with the member's central record; sets
// where the data starts and the version the header says is needed.
std::string HeaderAt(const ZipMember& m, const unsigned char* p, std::size_t n, std::uint64_t at,
                     std::uint64_t& dataStart, std::uint16_t& needed) {
    LocalHeader h;
    if (!DecodeLocalHeader(p, n, h)) return "intestazione locale non valida";
    dataStart = at + h.length;
    needed = h.needed;
    return HeaderDisagreement(m, h, false);
}

}  // namespace

std::string ArchiveCheck::KnownExtent(const ZipMember& m, KeptExtent& extent) const {
    if (m.localOffset > file_.size || file_.size - m.localOffset < m.extentLength || m.extentLength < kLocalFixedSize ||
        m.extentLength > (std::uint64_t{1} << 40))
        return "dati oltre la fine dell'archivio";
    extent.start = m.localOffset;
    extent.end = m.localOffset + m.extentLength;
    thread_local std::vector<unsigned char> buf;
    std::uint32_t crc = 0;
    std::uint64_t at = extent.start;
    while (at < extent.end) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(extent.end - at, 4u << 20));
        if (buf.size() < n) buf.resize(n);
        if (!file_.ReadAt(at, buf.data(), n)) return "lettura dell'archivio non riuscita";
        if (at == extent.start)
            if (std::string why = HeaderAt(m, buf.data(), n, at, extent.dataStart, extent.needed); !why.empty())
                return why;
        crc = static_cast<std::uint32_t>(libdeflate_crc32(crc, buf.data(), n));
        at += n;
    }
    if (crc != m.extentCrc) return "CRC errato: dati danneggiati";
    // What the local header and the directory say must agree on where the data is.
    if (extent.dataStart + m.compSize > extent.end) return "intestazione locale non valida";
    extent.rawCrc = crc;
    return {};
}

bool ArchiveCheck::KnownExtentIn(const ZipMember& m, const unsigned char* bytes, KeptExtent& extent) {
    extent.start = m.localOffset;
    extent.end = m.localOffset + m.extentLength;
    if (!HeaderAt(m, bytes, static_cast<std::size_t>(m.extentLength), extent.start, extent.dataStart, extent.needed)
             .empty())
        return false;
    extent.rawCrc = static_cast<std::uint32_t>(libdeflate_crc32(0, bytes, static_cast<std::size_t>(m.extentLength)));
    return extent.rawCrc == m.extentCrc && extent.dataStart + m.compSize <= extent.end;
}

struct ArchiveCheck::Window {
    std::vector<unsigned char> bytes;
    std::uint64_t start = 0, end = 0;  // the directory's bytes held: [start, end) of it
    ZipMember member;                  // the last one made for its listed name
};

ArchiveCheck::ArchiveCheck() : window_(std::make_unique<Window>()) {}
ArchiveCheck::~ArchiveCheck() = default;

bool ArchiveCheck::Open(const std::string& host, std::string& why) {
    members_.clear();
    if (!OpenArchiveFile(host, file_, why)) return false;
    return ReadCentralMembers(
        file_, cd_, why,
        [this](std::uint64_t, const ZipMember& m, std::string_view) {
            CheckedMember c;
            c.localOffset = m.localOffset;
            c.size = m.size;
            c.compSize = m.compSize;
            c.record = m.record;
            c.extentLength = m.extentLength;
            c.mtime = m.utMtime.value_or(0);
            c.crc = m.crc;
            c.extentCrc = m.extentCrc;
            c.encrypted = (m.flags & 1) != 0;
            c.haveMtime = m.utMtime.has_value();
            c.haveExtentCheck = m.haveExtentCheck;
            c.nameFromField = m.nameFromField;
            members_.push_back(c);
            return true;
        },
        [this](std::uint64_t count) { members_.reserve(count); });
}

std::uint64_t ArchiveCheck::RecordLength(std::uint32_t index) const {
    const std::uint64_t next = index + 1 < members_.size() ? members_[index + 1].record : cd_.recordsSize;
    return next - members_[index].record;
}

std::string_view ArchiveCheck::Record(std::uint32_t index) const {
    constexpr std::uint64_t kWindow = 1u << 20;
    Window& w = *window_;
    const std::uint64_t at = members_[index].record, length = RecordLength(index);
    if (at < w.start || at + length > w.end) {
        const auto n = static_cast<std::size_t>(std::min(std::max(kWindow, length), cd_.recordsSize - at));
        w.bytes.resize(n);
        w.start = w.end = 0;
        if (!file_.ReadAt(cd_.cdStart + at, w.bytes.data(), n)) return {};
        w.start = at, w.end = at + n;
    }
    return {reinterpret_cast<const char*>(w.bytes.data() + (at - w.start)), static_cast<std::size_t>(length)};
}

std::uint16_t ArchiveCheck::RecordField(std::uint32_t index, std::size_t at) const {
    const std::string_view r = Record(index);
    return r.size() < kCentralFixedSize ? 0 : Get16(reinterpret_cast<const unsigned char*>(r.data()) + at);
}

std::string_view ArchiveCheck::RawName(std::uint32_t index) const {
    const std::string_view r = Record(index);
    if (r.size() < kCentralFixedSize) return {};
    return r.substr(kCentralFixedSize, Get16(reinterpret_cast<const unsigned char*>(r.data()) + 28));
}

std::string_view ArchiveCheck::ListedName(std::uint32_t index) const {
    if (!members_[index].nameFromField) return RawName(index);
    ZipMember& m = window_->member;
    if (!MemberOfRecordBytes(file_, cd_, Record(index), members_[index].record, m)) return {};
    return m.name;
}

bool ArchiveCheck::Full(std::uint32_t index, ZipMember& m) const {
    thread_local std::vector<unsigned char> buf;
    buf.resize(static_cast<std::size_t>(RecordLength(index)));
    return file_.ReadAt(cd_.cdStart + members_[index].record, buf.data(), buf.size()) &&
           MemberOfRecordBytes(file_, cd_, std::string_view(reinterpret_cast<const char*>(buf.data()), buf.size()),
                               members_[index].record, m);
}

const CentralDirectory& ArchiveCheck::Whole() const {
    std::call_once(wholeOnce_, [this] {
        std::string why;
        if (!ReadCentralDirectory(file_, whole_, why) || whole_.members.size() != members_.size()) {
            whole_.members.clear();
            return;
        }
        byOffset_.reserve(whole_.members.size());
        for (std::uint32_t i = 0; i < whole_.members.size(); ++i)
            byOffset_.emplace_back(whole_.members[i].localOffset, i);
        std::sort(byOffset_.begin(), byOffset_.end());
    });
    return whole_;
}

void ArchiveCheck::CheckKnownExtents(const std::vector<std::uint32_t>& indices, std::vector<KeptExtent>& extents,
                                     std::vector<char>& sound, unsigned threads) const {
    constexpr std::uint64_t kBlock = 8u << 20;
    // Units of work: members side by side, up to a block together; a larger
    // member makes a unit of its own.
    struct Unit {
        std::size_t first, last;  // into indices
        std::uint64_t start, end;
    };
    std::vector<Unit> units;
    for (std::size_t k = 0; k < indices.size(); ++k) {
        const CheckedMember& m = members_[indices[k]];
        if (!m.haveExtentCheck || m.localOffset > file_.size || file_.size - m.localOffset < m.extentLength) continue;
        const std::uint64_t end = m.localOffset + m.extentLength;
        if (!units.empty()) {
            Unit& u = units.back();
            if (u.last == k && u.end == m.localOffset && end - u.start <= kBlock) {
                u.last = k + 1;
                u.end = end;
                continue;
            }
        }
        units.push_back({k, k + 1, m.localOffset, end});
    }
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        std::vector<unsigned char> buf;
        ZipMember m;
        for (std::size_t u; (u = next.fetch_add(1)) < units.size();) {
            const Unit& unit = units[u];
            if (unit.end - unit.start > kBlock) {  // one large member, read piece by piece
                const std::uint32_t i = indices[unit.first];
                sound[i] = Full(i, m) && KnownExtent(m, extents[i]).empty();
                continue;
            }
            buf.resize(static_cast<std::size_t>(unit.end - unit.start));
            if (!file_.ReadAt(unit.start, buf.data(), buf.size())) continue;
            for (std::size_t k = unit.first; k < unit.last; ++k) {
                const std::uint32_t i = indices[k];
                sound[i] = Full(i, m) && KnownExtentIn(m, buf.data() + (m.localOffset - unit.start), extents[i]);
            }
        }
    };
    std::vector<std::thread> pool;
    const std::size_t n = std::min<std::size_t>(std::max(1u, threads), units.size());
    for (std::size_t t = 1; t < n; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
}

bool ArchiveCheck::Recorded(std::uint32_t index) const {
    const CheckedMember& m = members_[index];
    return m.haveExtentCheck && m.localOffset <= file_.size && file_.size - m.localOffset >= m.extentLength &&
           m.extentLength >= kLocalFixedSize;
}

KeptExtent ArchiveCheck::RecordedExtent(std::uint32_t index) const {
    const CheckedMember& m = members_[index];
    KeptExtent e;
    e.start = m.localOffset;
    e.end = m.localOffset + m.extentLength;
    e.dataStart = e.start;  // not known until the header is read; the copy's check reads it
    e.rawCrc = m.extentCrc;
    return e;
}

std::string ArchiveCheck::Member(std::uint32_t index, KeptExtent* kept) const {
    thread_local ZipMember m;
    if (!Full(index, m)) return "lettura dell'archivio non riuscita";
    // A member this engine wrote and read back: its bytes, header to end of
    // data, are proved unchanged since by the CRC it recorded for them.
    if (kept && m.haveExtentCheck) return KnownExtent(m, *kept);
    if (CanCheckMemberData(m)) {
        const CentralDirectory& whole = Whole();
        if (index >= whole.members.size()) return "lettura dell'archivio non riuscita";
        ZipHandle engine;  // only members of other methods need it: rare enough to open each time
        ArchiveReader r{&file_, &whole, &byOffset_, &engine};
        std::string why = CheckMemberData(r, index);
        if (!why.empty()) return why;
    }
    if (!kept) return {};
    // Kept as it stands, its local header goes with it: other readers hold
    // that against the record.
    LocalHeader h;
    thread_local std::vector<unsigned char> head;
    if (!ReadLocalHeader(file_, m.localOffset, head, h)) return "intestazione locale non valida";
    if (std::string why = HeaderDisagreement(m, h, false); !why.empty()) {
        kept->dataSound = true;
        return why;
    }
    const std::uint64_t start = m.localOffset + h.length;
    KeptExtent& extent = *kept;
    extent.needed = h.needed;
    if (start > file_.size || file_.size - start < m.compSize) return "dati oltre la fine dell'archivio";
    extent.start = m.localOffset;
    extent.dataStart = start;
    extent.end = start + m.compSize;
    if (m.flags & 8) {
        const std::uint64_t n = DescriptorLength(file_, m, extent.end);
        if (n == 0) return "descrittore dei dati non valido";
        extent.end += n;
    }
    if (!RawCrc(file_, extent.start, extent.end - extent.start, extent.rawCrc))
        return "lettura dell'archivio non riuscita";
    return {};
}

namespace {

unsigned char* PutVarint(unsigned char* out, std::uint64_t v) {
    while (v >= 0x80) {
        *out++ = static_cast<unsigned char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    *out++ = static_cast<unsigned char>(v);
    return out;
}

std::uint64_t GetVarint(const unsigned char*& in) {
    std::uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
        const unsigned char b = *in++;
        v |= std::uint64_t{b & 0x7Fu} << shift;
        if (!(b & 0x80)) return v;
    }
}

// The most an item takes: its flags, four numbers and a CRC.
constexpr std::size_t kItemMost = 1 + 4 * 10 + 4;

}  // namespace

void WrittenArchiveCheck::ItemStream::Add(const Item& it) {
    unsigned char one[kItemMost];
    unsigned char* p = one;
    *p++ = static_cast<unsigned char>((it.haveRawCrc ? 1u : 0u) | (it.byChunks ? 2u : 0u) |
                                      (it.chunksMakeData ? 4u : 0u) | (it.chunksSpanData ? 8u : 0u));
    p = PutVarint(p, it.method);
    // Zigzag, so that a start before the one before costs no more than one after it.
    const std::uint64_t delta = it.start - lastStart_;
    p = PutVarint(p, delta << 1 ^ (it.start < lastStart_ ? ~std::uint64_t{0} : 0));
    lastStart_ = it.start;
    p = PutVarint(p, it.compSize);
    p = PutVarint(p, it.size);
    for (int k = 0; k < 4; ++k) *p++ = static_cast<unsigned char>(it.crc >> (8 * k));
    // An item never straddles two blocks: a block ends at its size, or where
    // a byte no item starts with (kEnd) says so.
    const auto n = static_cast<std::size_t>(p - one);
    if (used_ + n > kBlock) {
        if (used_ < kBlock) blocks_.back()[used_] = kEnd;
        blocks_.push_back(std::make_unique_for_overwrite<unsigned char[]>(kBlock));
        used_ = 0;
    }
    std::copy(one, p, blocks_.back().get() + used_);
    used_ += n;
    ++count_;
}

WrittenArchiveCheck::Item WrittenArchiveCheck::ItemStream::Reader::Next() {
    // Past the last item of a block: the next one.
    if (s_.blocks_.size() > 0 && (at_ == kBlock || s_.blocks_[block_][at_] == kEnd)) {
        ++block_;
        at_ = 0;
    }
    const unsigned char* b = s_.blocks_[block_].get() + at_;
    const unsigned char* const from = b;
    Item it;
    const unsigned char flags = *b++;
    it.haveRawCrc = flags & 1;
    it.byChunks = flags & 2;
    it.chunksMakeData = flags & 4;
    it.chunksSpanData = flags & 8;
    it.method = static_cast<std::uint16_t>(GetVarint(b));
    const std::uint64_t z = GetVarint(b);
    start_ += (z >> 1) ^ (~(z & 1) + 1);
    it.start = start_;
    it.compSize = GetVarint(b);
    it.size = GetVarint(b);
    for (int k = 0; k < 4; ++k) it.crc |= std::uint32_t{*b++} << (8 * k);
    at_ += static_cast<std::size_t>(b - from);
    return it;
}

WrittenArchiveCheck::WrittenArchiveCheck(unsigned threads) : threads_(std::max(1u, threads)) {}

WrittenArchiveCheck::~WrittenArchiveCheck() { Stop(); }

void WrittenArchiveCheck::Stop() {
    {
        std::lock_guard lk(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : pool_) t.join();
    pool_.clear();
}

void WrittenArchiveCheck::Flushed(std::uint64_t offset) {
    {
        std::lock_guard lk(mu_);
        if (offset <= flushed_) return;
        flushed_ = offset;
    }
    cv_.notify_all();
}

void WrittenArchiveCheck::Member(const std::string& host, std::uint64_t dataStart, std::uint64_t compSize,
                                 std::uint16_t method, ExpectedMember expected) {
    if (pool_.empty() && openFailure_.empty()) {
        // The workers read through a descriptor of their own: the writer's is
        // closed when the archive is complete.
        if (OpenArchiveFile(host, file_, openFailure_))
            for (unsigned i = 0; i < threads_; ++i) pool_.emplace_back([this] { Work(); });
    }
    std::lock_guard lk(mu_);
    const std::size_t item = items_.Size();
    const Compressed* c = expected.chunked;
    Item it;
    it.start = expected.haveRawCrc ? expected.rawStart : dataStart;
    it.compSize = compSize;
    it.size = expected.size;
    it.crc = expected.crc;
    it.method = method;
    it.haveRawCrc = expected.haveRawCrc;
    it.byChunks =
        c && method == 8 && !expected.haveRawCrc && !c->chunks.empty() && c->chunks.size() == c->segments.size();
    if (it.byChunks) {
        // The whole made of the chunks' sums, to be held against the directory.
        std::uint32_t crc = 0;
        std::uint64_t size = 0, length = 0, at = dataStart;
        for (std::uint32_t k = 0; k < c->chunks.size(); ++k) {
            const ChunkSum& sum = c->chunks[k];
            crc = static_cast<std::uint32_t>(crc32_combine64(crc, sum.crc, sum.size));
            size += sum.size;
            Task t;
            t.item = item;
            t.start = at;
            t.compSize = c->segments[k].length;
            t.chunk = k;
            t.lastChunk = k + 1 == c->chunks.size();
            t.sum = sum;
            tasks_.push_back(t);
            at += t.compSize;
            length += t.compSize;
        }
        it.chunksMakeData = crc == expected.crc && size == expected.size;
        it.chunksSpanData = length == compSize;
        for (std::size_t k = tasks_.size() - c->chunks.size(); k < tasks_.size(); ++k) tasks_[k].it = it;
    } else {
        Task t;
        t.it = it;
        t.item = item;
        t.start = it.start;
        t.compSize = expected.haveRawCrc ? expected.rawLength : compSize;
        t.rawCrc = expected.rawCrc;
        tasks_.push_back(t);
    }
    items_.Add(it);
    // Nothing to wake: the task can start only once its bytes are flushed.
}

void WrittenArchiveCheck::KeepUp(const std::function<bool()>& poll) {
    constexpr std::size_t kMost = 1u << 14;  // members waiting: about a MiB of tasks
    std::unique_lock lk(mu_);
    if (tasks_.size() < kMost || pool_.empty()) return;
    while (tasks_.size() > kMost / 2 && !stop_) {
        lk.unlock();
        const bool polled = poll();
        lk.lock();
        if (!polled) return;
        doneCv_.wait_for(lk, std::chrono::milliseconds(1));
    }
}

std::string WrittenArchiveCheck::Check(const Item& it, const Task& t) const {
    if (it.haveRawCrc) {
        std::uint32_t crc = 0;
        unsigned char head[kLocalFixedSize] = {};
        if (!RawCrc(file_, t.start, t.compSize, crc, head)) return "lettura dell'archivio non riuscita";
        return CopyFailure(head, t.compSize, crc, t.rawCrc, it.compSize);
    }
    if (it.byChunks) {
        const ChunkSum& sum = t.sum;
        // A chunk the worker inflated back from the very bytes it kept: those
        // bytes, found again in the file, need no second inflating.
        if (sum.proven) {
            std::uint32_t crc = 0;
            if (!RawCrc(file_, t.start, t.compSize, crc)) return "lettura dell'archivio non riuscita";
            if (crc != sum.rawCrc) return "CRC errato: dati danneggiati";
            return {};
        }
        return CheckDeflatedPart(file_, t.start, t.compSize, sum.size, sum.crc, t.lastChunk);
    }
    if (it.method == 0 || it.method == 8) {
        ZipMember m;
        m.method = it.method;
        m.size = it.size;
        m.compSize = it.compSize;
        m.crc = it.crc;
        return CheckOwnData(file_, m, it.start);
    }
    return {};
}

void WrittenArchiveCheck::CheckCopies(const Taken* copies, std::size_t n, std::uint64_t span,
                                      std::vector<Failure>& failed) const {
    thread_local std::vector<unsigned char> buf;
    buf.resize(static_cast<std::size_t>(span));
    const std::uint64_t start = copies[0].task.start;
    const bool read = file_.ReadAt(start, buf.data(), buf.size());
    for (std::size_t k = 0; k < n; ++k) {
        const Task& t = copies[k].task;
        const Item& it = t.it;
        if (!read) {
            failed.push_back({t.item, t.chunk, "lettura dell'archivio non riuscita", true});
            continue;
        }
        const unsigned char* bytes = buf.data() + (t.start - start);
        const auto crc = static_cast<std::uint32_t>(libdeflate_crc32(0, bytes, static_cast<std::size_t>(t.compSize)));
        if (std::string why = CopyFailure(bytes, t.compSize, crc, t.rawCrc, it.compSize); !why.empty())
            failed.push_back({t.item, t.chunk, std::move(why), true});
    }
}

std::vector<std::size_t> WrittenArchiveCheck::FailedCopies() const {
    std::vector<std::size_t> failed;
    for (const Failure& f : failures_)
        if (f.copy) failed.push_back(f.item);
    if (headerFailedCopy_ != SIZE_MAX) failed.push_back(headerFailedCopy_);
    std::sort(failed.begin(), failed.end());
    failed.erase(std::unique(failed.begin(), failed.end()), failed.end());
    return failed;
}

void WrittenArchiveCheck::Work() {
    std::vector<Taken> batch;
    std::vector<Failure> failed;
    std::unique_lock lk(mu_);
    const auto ready = [&] { return !tasks_.empty() && tasks_.front().start + tasks_.front().compSize <= flushed_; };
    for (;;) {
        cv_.wait(lk, [&] { return stop_ || ready(); });
        if (stop_) return;
        // Small members come many at a time: a thread takes a batch of them,
        // up to about 1 MiB, so that the lock is not taken per member.
        // (References into the items stay valid while the writer adds to them.)
        batch.clear();
        std::uint64_t bytes = 0;
        do {
            const Task& t = tasks_.front();
            batch.push_back({t});
            bytes += t.compSize;
            tasks_.pop_front();
        } while (batch.size() < 256 && bytes < (1u << 20) && ready());
        ++busy_;
        lk.unlock();
        for (std::size_t k = 0; k < batch.size();) {
            // Copies side by side, as most kept members are, are read together.
            std::size_t end = k + 1;
            std::uint64_t span = batch[k].task.compSize;
            if (batch[k].task.it.haveRawCrc)
                for (; end < batch.size() && batch[end].task.it.haveRawCrc &&
                       batch[end].task.start == batch[end - 1].task.start + batch[end - 1].task.compSize &&
                       span + batch[end].task.compSize <= kCopiesRead;
                     ++end)
                    span += batch[end].task.compSize;
            if (end - k == 1) {
                const Task& t = batch[k].task;
                if (std::string why = Check(t.it, t); !why.empty())
                    failed.push_back({t.item, t.chunk, std::move(why), t.it.haveRawCrc});
            } else {
                CheckCopies(batch.data() + k, end - k, span, failed);
            }
            k = end;
        }
        lk.lock();
        for (auto& f : failed) failures_.push_back(std::move(f));
        failed.clear();
        --busy_;
        doneCv_.notify_all();
    }
}

std::string WrittenArchiveCheck::Finish(const std::string& host, const std::function<bool()>& tick, bool& cancelled) {
    cancelled = false;
    if (!openFailure_.empty()) return openFailure_;
    {
        // Everything is in the file now: the workers take the rest, then stop.
        std::unique_lock lk(mu_);
        flushed_ = UINT64_MAX;
        cv_.notify_all();
        const auto done = [&] { return pool_.empty() || (tasks_.empty() && busy_ == 0); };
        while (!doneCv_.wait_for(lk, std::chrono::milliseconds(20), done)) {
            lk.unlock();
            cancelled = !tick();
            lk.lock();
            if (cancelled) break;
        }
    }
    Stop();
    if (cancelled) return "verifica interrotta";
    return CheckDirectory(host);
}

// The directory is read back a member at a time, never held whole: the
// archive was written in file order, so that each member's header is checked
// as CheckMemberHeaders checks it, the one before it ending where it starts.
// What is said is what CheckMemberHeaders and then the members' own checks
// would say, in that order: a directory that lists another number of
// members, then the first header found wrong in file order, then the first
// member (by its place) that is not as it was written.
std::string WrittenArchiveCheck::CheckDirectory(const std::string& host) {
    ArchiveFile f;
    CentralDirectory cd;
    std::string why;
    if (!OpenArchiveFile(host, f, why)) return why;
    // The reasons, in task order: a member's first one is the one it is failed with.
    std::sort(failures_.begin(), failures_.end(), [](const Failure& a, const Failure& b) {
        return a.item != b.item ? a.item < b.item : a.chunk < b.chunk;
    });
    auto reason = failures_.begin();
    HeaderWindow headers(f);
    std::string headerFailure, failure;
    std::uint64_t count = 0, lastEnd = 0, lastOffset = 0;
    std::string lastName;
    bool lastCopy = false;
    ItemStream::Reader items(items_);
    ZipHandle engine;
    // Members of other methods are judged by the extractor's reading of the
    // whole directory: none of the add's own, so never read in practice.
    std::optional<CentralDirectory> whole;
    const bool read = ReadCentralMembers(f, cd, why, [&](std::uint64_t i, const ZipMember& m, std::string_view) {
        ++count;
        if (!headerFailure.empty() || i >= items_.Size()) return true;
        const Item it = items.Next();
        if (i > 0 && m.localOffset < lastOffset) {
            // Out of file order: not as written, wherever its header is.
            if (failure.empty()) failure = m.name + ": posizione o dimensione diverse da quelle scritte";
            headerFailure = failure;
            return true;
        }
        if (i > 0)
            if (std::string bad = MembersSideBySide(lastEnd, m.localOffset); !bad.empty()) {
                headerFailure = lastName + ": " + bad;
                if (lastCopy) headerFailedCopy_ = i - 1;
                return true;
            }
        std::uint64_t dataStart = 0;
        if (std::string bad = headers.Check(m, dataStart, lastEnd); !bad.empty()) {
            headerFailure = m.name + ": " + bad;
            if (it.haveRawCrc) headerFailedCopy_ = i;
            return true;
        }
        lastOffset = m.localOffset;
        lastName = m.name;
        lastCopy = it.haveRawCrc;
        if (!failure.empty()) return true;
        std::string taskFailure;
        for (; reason != failures_.end() && reason->item <= i; ++reason)
            if (reason->item == i && taskFailure.empty()) taskFailure = reason->why;
        // Where each member's data starts is what its header says (checked above).
        if (m.compSize != it.compSize || m.method != it.method ||
            (it.haveRawCrc ? m.localOffset != it.start : dataStart != it.start || !it.chunksSpanData))
            failure = "posizione o dimensione diverse da quelle scritte";
        else if (m.size != it.size || m.crc != it.crc)
            failure = "dimensione o CRC diversi da quelli scritti";
        else if (!taskFailure.empty())
            failure = taskFailure;
        else if (!it.chunksMakeData)
            failure = "CRC errato: dati danneggiati";
        else if (!it.haveRawCrc && it.method != 0 && it.method != 8 && CanCheckMemberData(m)) {
            if (!whole) {
                whole.emplace();
                std::string ignored;
                if (!ReadCentralDirectory(f, *whole, ignored)) whole->members.clear();
            }
            if (i < whole->members.size()) {
                ArchiveReader reader{&f, &*whole, nullptr, &engine};
                failure = CheckMemberData(reader, static_cast<std::uint32_t>(i));
            }
        }
        if (!failure.empty()) failure = m.name + ": " + failure;
        return true;
    });
    if (!read) return why;
    if (count != items_.Size())
        return std::to_string(count) + " file elencati invece di " + std::to_string(items_.Size());
    if (!headerFailure.empty()) return headerFailure;
    if (count > 0)
        if (std::string bad = MembersSideBySide(lastEnd, cd.cdStart); !bad.empty()) {
            if (lastCopy) headerFailedCopy_ = count - 1;
            return lastName + ": " + bad;
        }
    if (std::string bad = DirectoryWhole(cd); !bad.empty()) return bad;
    return failure;
}

}  // namespace engine::zipadd
