#include "engine/zip_verify.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>

#include "engine/unzip_extract.h"
#include "engine/zip_bytes.h"

namespace engine::zipadd {

namespace {

// Where a member's data starts, from its local header; 0 when there is none.
std::uint64_t LocalDataStart(const ArchiveFile& f, std::uint64_t localOffset) {
    unsigned char h[kLocalFixedSize];
    if (localOffset > f.size || f.size - localOffset < sizeof h || !f.ReadAt(localOffset, h, sizeof h) ||
        Get32(h) != kLocalSig)
        return 0;
    return localOffset + kLocalFixedSize + Get16(h + 26) + Get16(h + 28);
}

// The CRC of `length` bytes at `start`, as they stand in the file.
bool RawCrc(const ArchiveFile& f, std::uint64_t start, std::uint64_t length, std::uint32_t& crc) {
    thread_local std::vector<unsigned char> buf(1u << 20);
    crc = 0;
    while (length > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, buf.size()));
        if (!f.ReadAt(start, buf.data(), n)) return false;
        crc = static_cast<std::uint32_t>(libdeflate_crc32(crc, buf.data(), n));
        start += n, length -= n;
    }
    return true;
}

}  // namespace

bool ArchiveCheck::Open(const std::string& host, std::string& why) {
    if (!OpenArchiveFile(host, file_, why) || !ReadCentralDirectory(file_, cd_, why)) return false;
    byOffset_.reserve(cd_.members.size());
    for (std::uint32_t i = 0; i < cd_.members.size(); ++i) byOffset_.emplace_back(cd_.members[i].localOffset, i);
    std::sort(byOffset_.begin(), byOffset_.end());
    return true;
}

std::string ArchiveCheck::Member(std::uint32_t index, std::uint32_t& rawCrc) const {
    const ZipMember& m = cd_.members[index];
    if (CanCheckMemberData(m)) {
        platform::ZipHandle engine;  // only members of other methods need it: rare enough to open each time
        ArchiveReader r{&file_, &cd_, const_cast<std::vector<std::pair<std::uint64_t, std::uint32_t>>*>(&byOffset_),
                        &engine};
        std::string why = CheckMemberData(r, index);
        if (!why.empty()) return why;
    }
    const std::uint64_t start = LocalDataStart(file_, m.localOffset);
    if (start == 0) return "intestazione locale non valida";
    if (!RawCrc(file_, start, m.compSize, rawCrc)) return "lettura dell'archivio non riuscita";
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

void WrittenArchiveCheck::Member(const std::string& host, std::uint64_t dataStart, std::uint64_t compSize, std::uint16_t method,
                                 ExpectedMember expected) {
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
        const bool byChunks = c && method == 8 && !expected.haveRawCrc && !c->chunks.empty() &&
                              c->chunks.size() == c->segments.size();
        items_.push_back({dataStart, compSize, method, expected, byChunks});
        if (byChunks) {
            std::uint64_t at = dataStart;
            for (std::uint32_t k = 0; k < c->chunks.size(); ++k) {
                tasks_.push_back({item, k, at, c->segments[k].length, {}});
                at += c->segments[k].length;
            }
        } else {
            tasks_.push_back({item, 0, dataStart, compSize, {}});
        }
    }
    // Only the task at the head may start, so one thread is enough to wake.
    cv_.notify_one();
}

void WrittenArchiveCheck::Check(const Item& it, Task& t) const {
    if (it.expected.haveRawCrc) {
        std::uint32_t crc = 0;
        if (!RawCrc(file_, t.start, t.compSize, crc))
            t.failure = "lettura dell'archivio non riuscita";
        else if (crc != it.expected.rawCrc)
            t.failure = "dati copiati diversi da quelli verificati";
    } else if (it.byChunks) {
        const Compressed* c = it.expected.chunked;
        const ChunkSum& sum = c->chunks[t.chunk];
        t.failure = CheckDeflatedPart(file_, t.start, t.compSize, sum.size, sum.crc, t.chunk + 1 == c->chunks.size());
    } else if (it.method == 0 || it.method == 8) {
        ZipMember m;
        m.method = it.method;
        m.size = it.expected.size;
        m.compSize = it.compSize;
        m.crc = it.expected.crc;
        t.failure = CheckOwnData(file_, m, it.start);
    }
}

void WrittenArchiveCheck::Work() {
    std::unique_lock lk(mu_);
    for (;;) {
        cv_.wait(lk, [&] {
            return stop_ || (next_ < tasks_.size() && tasks_[next_].start + tasks_[next_].compSize <= flushed_);
        });
        if (stop_) return;
        Task& t = tasks_[next_++];
        const Item& it = items_[t.item];
        ++busy_;
        lk.unlock();
        Check(it, t);
        lk.lock();
        --busy_;
        doneCv_.notify_all();
    }
}

std::string WrittenArchiveCheck::Finish(const std::string& host, const std::function<bool()>& tick,
                                        bool& cancelled) {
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
    platform::ZipHandle engine;
    ArchiveReader reader{&f, &cd, nullptr, &engine};
    std::string failure;
    std::size_t task = 0;
    for (std::uint32_t i = 0; i < cd.members.size() && failure.empty(); ++i) {
        const ZipMember& m = cd.members[i];
        const Item& it = items_[i];
        // The member's tasks: the first failure among them, and for a member
        // checked by chunks, the CRC and size of the whole made from theirs.
        std::string taskFailure;
        std::uint32_t crc = 0;
        std::uint64_t size = 0, compSize = 0;
        for (; task < tasks_.size() && tasks_[task].item == i; ++task) {
            const Task& t = tasks_[task];
            if (taskFailure.empty()) taskFailure = t.failure;
            compSize += t.compSize;
            if (it.byChunks) {
                const ChunkSum& sum = it.expected.chunked->chunks[t.chunk];
                crc = static_cast<std::uint32_t>(crc32_combine64(crc, sum.crc, sum.size));
                size += sum.size;
            }
        }
        if (LocalDataStart(f, m.localOffset) != it.start || m.compSize != it.compSize || m.method != it.method ||
            compSize != it.compSize)
            failure = "posizione o dimensione diverse da quelle scritte";
        else if (m.size != it.expected.size || m.crc != it.expected.crc)
            failure = "dimensione o CRC diversi da quelli scritti";
        else if (!taskFailure.empty())
            failure = taskFailure;
        else if (it.byChunks && (size != m.size || crc != m.crc))
            failure = "CRC errato: dati danneggiati";
        else if (!it.expected.haveRawCrc && it.method != 0 && it.method != 8 && CanCheckMemberData(m))
            failure = CheckMemberData(reader, i);
        if (!failure.empty()) failure = m.name + ": " + failure;
    }
    return failure;
}

}  // namespace engine::zipadd
