#include "engine/zip_verify.h"
#include "engine/zip_library.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>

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
        const ZipMember& m = cd_.members[indices[k]];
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
        for (std::size_t u; (u = next.fetch_add(1)) < units.size();) {
            const Unit& unit = units[u];
            if (unit.end - unit.start > kBlock) {  // one large member, read piece by piece
                const std::uint32_t i = indices[unit.first];
                sound[i] = KnownExtent(cd_.members[i], extents[i]).empty();
                continue;
            }
            buf.resize(static_cast<std::size_t>(unit.end - unit.start));
            if (!file_.ReadAt(unit.start, buf.data(), buf.size())) continue;
            for (std::size_t k = unit.first; k < unit.last; ++k) {
                const std::uint32_t i = indices[k];
                const ZipMember& m = cd_.members[i];
                sound[i] = KnownExtentIn(m, buf.data() + (m.localOffset - unit.start), extents[i]);
            }
        }
    };
    std::vector<std::thread> pool;
    const std::size_t n = std::min<std::size_t>(std::max(1u, threads), units.size());
    for (std::size_t t = 1; t < n; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
}

void ArchiveCheck::RecordedExtents(const std::vector<std::uint32_t>& indices, std::vector<KeptExtent>& extents,
                                   std::vector<char>& sound) const {
    for (const std::uint32_t i : indices) {
        const ZipMember& m = cd_.members[i];
        if (!m.haveExtentCheck || m.localOffset > file_.size || file_.size - m.localOffset < m.extentLength ||
            m.extentLength < kLocalFixedSize)
            continue;
        KeptExtent& e = extents[i];
        e.start = m.localOffset;
        e.end = m.localOffset + m.extentLength;
        e.dataStart = e.start;  // not known until the header is read; the copy's check reads it
        e.rawCrc = m.extentCrc;
        sound[i] = 1;
    }
}

bool ArchiveCheck::Open(const std::string& host, std::string& why) {
    if (!OpenArchiveFile(host, file_, why) || !ReadCentralDirectory(file_, cd_, why, true)) return false;
    byOffset_.reserve(cd_.members.size());
    for (std::uint32_t i = 0; i < cd_.members.size(); ++i) byOffset_.emplace_back(cd_.members[i].localOffset, i);
    std::sort(byOffset_.begin(), byOffset_.end());
    return true;
}

std::string ArchiveCheck::Member(std::uint32_t index, KeptExtent* kept) const {
    const ZipMember& m = cd_.members[index];
    // A member this engine wrote and read back: its bytes, header to end of
    // data, are proved unchanged since by the CRC it recorded for them.
    if (kept && m.haveExtentCheck) return KnownExtent(m, *kept);
    if (CanCheckMemberData(m)) {
        ZipHandle engine;  // only members of other methods need it: rare enough to open each time
        ArchiveReader r{&file_, &cd_, const_cast<std::vector<std::pair<std::uint64_t, std::uint32_t>>*>(&byOffset_),
                        &engine};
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
    {
        std::lock_guard lk(mu_);
        const std::size_t item = items_.size();
        const Compressed* c = expected.chunked;
        Item it;
        it.start = dataStart;
        it.compSize = compSize;
        it.size = expected.size;
        it.crc = expected.crc;
        it.rawCrc = expected.rawCrc;
        it.method = method;
        it.haveRawCrc = expected.haveRawCrc;
        if (c && method == 8 && !expected.haveRawCrc && !c->chunks.empty() && c->chunks.size() == c->segments.size()) {
            it.chunkCount = static_cast<std::uint32_t>(c->chunks.size());
            it.chunks = std::make_unique<ChunkSum[]>(it.chunkCount);
            std::copy(c->chunks.begin(), c->chunks.end(), it.chunks.get());
        }
        const bool byChunks = it.byChunks();
        items_.push_back(std::move(it));
        if (byChunks) {
            std::uint64_t at = dataStart;
            for (std::uint32_t k = 0; k < c->chunks.size(); ++k) {
                tasks_.push_back({item, k, at, c->segments[k].length});
                at += c->segments[k].length;
            }
        } else if (expected.haveRawCrc) {
            tasks_.push_back({item, 0, expected.rawStart, expected.rawLength});
        } else {
            tasks_.push_back({item, 0, dataStart, compSize});
        }
    }
    // Nothing to wake: the task can start only once its bytes are flushed.
}

std::string WrittenArchiveCheck::Check(const Item& it, const Task& t) const {
    if (it.haveRawCrc) {
        std::uint32_t crc = 0;
        unsigned char head[kLocalFixedSize] = {};
        if (!RawCrc(file_, t.start, t.compSize, crc, head)) return "lettura dell'archivio non riuscita";
        return CopyFailure(head, t.compSize, crc, it.rawCrc, it.compSize);
    }
    if (it.byChunks()) {
        const ChunkSum& sum = it.chunks[t.chunk];
        // A chunk the worker inflated back from the very bytes it kept: those
        // bytes, found again in the file, need no second inflating.
        if (sum.proven) {
            std::uint32_t crc = 0;
            if (!RawCrc(file_, t.start, t.compSize, crc)) return "lettura dell'archivio non riuscita";
            if (crc != sum.rawCrc) return "CRC errato: dati danneggiati";
            return {};
        }
        return CheckDeflatedPart(file_, t.start, t.compSize, sum.size, sum.crc, t.chunk + 1 == it.chunkCount);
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
                                      std::vector<std::pair<std::size_t, std::string>>& failed) const {
    thread_local std::vector<unsigned char> buf;
    buf.resize(static_cast<std::size_t>(span));
    const std::uint64_t start = copies[0].task->start;
    const bool read = file_.ReadAt(start, buf.data(), buf.size());
    for (std::size_t k = 0; k < n; ++k) {
        const Item& it = *copies[k].item;
        const Task& t = *copies[k].task;
        if (!read) {
            failed.emplace_back(copies[k].index, "lettura dell'archivio non riuscita");
            continue;
        }
        const unsigned char* bytes = buf.data() + (t.start - start);
        const auto crc = static_cast<std::uint32_t>(libdeflate_crc32(0, bytes, static_cast<std::size_t>(t.compSize)));
        if (std::string why = CopyFailure(bytes, t.compSize, crc, it.rawCrc, it.compSize); !why.empty())
            failed.emplace_back(copies[k].index, std::move(why));
    }
}

std::vector<std::size_t> WrittenArchiveCheck::FailedCopies() const {
    std::vector<std::size_t> failed;
    for (const auto& [task, why] : failures_)
        if (items_[tasks_[task].item].haveRawCrc) failed.push_back(tasks_[task].item);
    if (headerFailedCopy_ != SIZE_MAX) failed.push_back(headerFailedCopy_);
    std::sort(failed.begin(), failed.end());
    failed.erase(std::unique(failed.begin(), failed.end()), failed.end());
    return failed;
}

void WrittenArchiveCheck::Work() {
    std::vector<Taken> batch;
    std::vector<std::pair<std::size_t, std::string>> failed;
    std::unique_lock lk(mu_);
    const auto ready = [&](std::size_t i) {
        return i < tasks_.size() && tasks_[i].start + tasks_[i].compSize <= flushed_;
    };
    for (;;) {
        cv_.wait(lk, [&] { return stop_ || ready(next_); });
        if (stop_) return;
        // Small members come many at a time: a thread takes a batch of them,
        // up to about 1 MiB, so that the lock is not taken per member.
        // (References into the deques stay valid while the writer adds to them.)
        batch.clear();
        std::uint64_t bytes = 0;
        do {
            const Task& t = tasks_[next_];
            batch.push_back({&items_[t.item], &t, next_++});
            bytes += t.compSize;
        } while (batch.size() < 256 && bytes < (1u << 20) && ready(next_));
        ++busy_;
        lk.unlock();
        for (std::size_t k = 0; k < batch.size();) {
            // Copies side by side, as most kept members are, are read together.
            std::size_t end = k + 1;
            std::uint64_t span = batch[k].task->compSize;
            if (batch[k].item->haveRawCrc)
                for (; end < batch.size() && batch[end].item->haveRawCrc &&
                       batch[end].task->start == batch[end - 1].task->start + batch[end - 1].task->compSize &&
                       span + batch[end].task->compSize <= kCopiesRead;
                     ++end)
                    span += batch[end].task->compSize;
            if (end - k == 1) {
                if (std::string why = Check(*batch[k].item, *batch[k].task); !why.empty())
                    failed.emplace_back(batch[k].index, std::move(why));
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
        const auto done = [&] { return pool_.empty() || (next_ == tasks_.size() && busy_ == 0); };
        while (!doneCv_.wait_for(lk, std::chrono::milliseconds(20), done)) {
            lk.unlock();
            cancelled = !tick();
            lk.lock();
            if (cancelled) break;
        }
    }
    Stop();
    if (cancelled) return "verifica interrotta";

    ArchiveFile f;
    CentralDirectory cd;
    std::string why;
    if (!OpenArchiveFile(host, f, why) || !ReadCentralDirectory(f, cd, why)) return why;
    if (cd.members.size() != items_.size())
        return std::to_string(cd.members.size()) + " file elencati invece di " + std::to_string(items_.size());
    // Every local header as other readers hold it against its record; a
    // kept member's, wrong, may have been so in the earlier archive.
    std::vector<std::uint64_t> dataStarts;
    const HeadersCheck headers = CheckMemberHeaders(f, cd, threads_, &dataStarts);
    if (!headers.ok()) {
        if (headers.member < items_.size() && items_[headers.member].haveRawCrc) headerFailedCopy_ = headers.member;
        return headers.failure;
    }
    ZipHandle engine;
    ArchiveReader reader{&f, &cd, nullptr, &engine};
    std::string failure;
    // The reasons, in task order: a member's first one is the one it is failed with.
    std::sort(failures_.begin(), failures_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    auto reason = failures_.begin();
    std::size_t task = 0;
    for (std::uint32_t i = 0; i < cd.members.size() && failure.empty(); ++i) {
        const ZipMember& m = cd.members[i];
        const Item& it = items_[i];
        // The member's tasks: the first failure among them, and for a member
        // checked by chunks, the CRC and size of the whole made from theirs.
        std::string taskFailure;
        std::uint32_t crc = 0;
        std::uint64_t size = 0, compSize = 0;
        const std::uint64_t firstStart = task < tasks_.size() ? tasks_[task].start : 0;
        for (; task < tasks_.size() && tasks_[task].item == i; ++task) {
            const Task& t = tasks_[task];
            if (reason != failures_.end() && reason->first == task) {
                if (taskFailure.empty()) taskFailure = reason->second;
                ++reason;
            }
            compSize += t.compSize;
            if (it.byChunks()) {
                const ChunkSum& sum = it.chunks[t.chunk];
                crc = static_cast<std::uint32_t>(crc32_combine64(crc, sum.crc, sum.size));
                size += sum.size;
            }
        }
        // Where each member's data starts is what its header says (checked above).
        if (m.compSize != it.compSize || m.method != it.method ||
            (it.haveRawCrc ? m.localOffset != firstStart : dataStarts[i] != it.start || compSize != it.compSize))
            failure = "posizione o dimensione diverse da quelle scritte";
        else if (m.size != it.size || m.crc != it.crc)
            failure = "dimensione o CRC diversi da quelli scritti";
        else if (!taskFailure.empty())
            failure = taskFailure;
        else if (it.byChunks() && (size != m.size || crc != m.crc))
            failure = "CRC errato: dati danneggiati";
        else if (!it.haveRawCrc && it.method != 0 && it.method != 8 && CanCheckMemberData(m))
            failure = CheckMemberData(reader, i);
        if (!failure.empty()) failure = m.name + ": " + failure;
    }
    return failure;
}

}  // namespace engine::zipadd
