/*
 * Checks archives by reading their data back. ArchiveCheck opens a finished archive and checks
 * single members on request. WrittenArchiveCheck works while an archive is still being written:
 * Member queues what was written, Flushed says how far the file can be read, and worker threads
 * check each item once its bytes are there. Finish, called when the archive is complete, waits for
 * the workers and then compares the archive's directory with the queue.
 */
#include "platform/zip_verify.h"

#include <algorithm>

#include "platform/unzip_extract.h"
#include "platform/zip_bytes.h"

namespace platform::zipadd {

// Builds byOffset_ as (offset, index) pairs in file order: members at offsets 500 and 0 give (0,
// 1), (500, 0).
bool ArchiveCheck::Open(const std::string& host, std::string& why) {
    if (!OpenArchiveFile(host, file_, why) || !ReadCentralDirectory(file_, cd_, why)) return false;
    byOffset_.reserve(cd_.members.size());
    for (std::uint32_t i = 0; i < cd_.members.size(); ++i) byOffset_.emplace_back(cd_.members[i].localOffset, i);
    std::sort(byOffset_.begin(), byOffset_.end());
    return true;
}

// The index must be below the directory's member count; it is not tested here. The engine belongs
// to this one call, so concurrent calls do not share it.
std::string ArchiveCheck::Member(std::uint32_t index) const {
    if (!CanCheckMemberData(cd_.members[index])) return {};
    zip_t* engine = nullptr;  // only members of other methods need it: rare enough to open each time
    ArchiveReader r{&file_, &cd_, const_cast<std::vector<std::pair<std::uint64_t, std::uint32_t>>*>(&byOffset_),
                    &engine};
    std::string why = CheckMemberData(r, index);
    CloseEngine(engine);
    return why;
}

// At least one worker is needed, or queued data would go unchecked.
WrittenArchiveCheck::WrittenArchiveCheck(unsigned threads) : threads_(std::max(1u, threads)) {}

WrittenArchiveCheck::~WrittenArchiveCheck() { Stop(); }

// Checks in progress are finished, but items not yet started are dropped. A second call does
// nothing more, so the destructor can follow Finish.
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
        // The readable end only moves forward; a late, smaller offset must not hide data already
        // released.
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
        items_.push_back({dataStart, compSize, method, expected, {}});
    }
    cv_.notify_one();
}

void WrittenArchiveCheck::Work() {
    std::unique_lock lk(mu_);
    for (;;) {
        // Items are taken in order, each when its last byte is readable: start 38 and 100
        // compressed bytes need flushed_ to reach 138.
        cv_.wait(lk, [&] {
            return stop_ || (next_ < items_.size() && items_[next_].start + items_[next_].compSize <= flushed_);
        });
        if (stop_) return;
        // Advancing next_ under the lock gives each item to one worker. busy_ counts checks still
        // running after next_ has reached the end of the queue.
        Item& it = items_[next_++];
        ++busy_;
        lk.unlock();
        // Stored and deflated data is checked here; other methods wait for Finish, which has a
        // directory to work from.
        if (it.method == 0 || it.method == 8) {
            ZipMember m;
            m.method = it.method;
            m.size = it.expected.size;
            m.compSize = it.compSize;
            m.crc = it.expected.crc;
            it.failure = CheckOwnData(file_, m, it.start);
        }
        lk.lock();
        --busy_;
        doneCv_.notify_all();
    }
}

std::string WrittenArchiveCheck::Finish(const std::string& host) {
    if (!openFailure_.empty()) return openFailure_;
    {
        // Everything is in the file now: the workers take the rest, then stop.
        std::unique_lock lk(mu_);
        // The largest value lets every remaining item pass the workers' size test.
        flushed_ = UINT64_MAX;
        cv_.notify_all();
        doneCv_.wait(lk, [&] { return pool_.empty() || (next_ == items_.size() && busy_ == 0); });
    }
    // Once the workers are joined, items_ and the failures they wrote can be read without the
    // lock.
    Stop();

    ArchiveFile f;
    CentralDirectory cd;
    std::string why;
    if (!OpenArchiveFile(host, f, why) || !ReadCentralDirectory(f, cd, why)) return why;
    if (cd.members.size() != items_.size())
        return std::to_string(cd.members.size()) + " file elencati invece di " + std::to_string(items_.size());
    zip_t* engine = nullptr;
    ArchiveReader reader{&f, &cd, nullptr, &engine};
    std::string failure;
    for (std::uint32_t i = 0; i < cd.members.size() && failure.empty(); ++i) {
        const ZipMember& m = cd.members[i];
        const Item& it = items_[i];
        unsigned char h[kLocalFixedSize];
        const bool header = m.localOffset + sizeof h <= f.size && f.ReadAt(m.localOffset, h, sizeof h) &&
                            Get32(h) == kLocalSig;
        // The data follows the fixed header, the name and the extra field: offset 0, 30 fixed
        // bytes, an 8-byte name and no extra field give 38. An unreadable header gives 0, which
        // cannot equal a real data start, so it is reported as a wrong position.
        const std::uint64_t dataStart = header ? m.localOffset + kLocalFixedSize + Get16(h + 26) + Get16(h + 28) : 0;
        if (dataStart != it.start || m.compSize != it.compSize || m.method != it.method)
            failure = "posizione o dimensione diverse da quelle scritte";
        else if (m.size != it.expected.size || m.crc != it.expected.crc)
            failure = "dimensione o CRC diversi da quelli scritti";
        else if (!it.failure.empty())
            failure = it.failure;
        else if (it.method != 0 && it.method != 8 && CanCheckMemberData(m))
            failure = CheckMemberData(reader, i);
        if (!failure.empty()) failure = m.name + ": " + failure;
    }
    CloseEngine(engine);
    return failure;
}

}  // namespace platform::zipadd
