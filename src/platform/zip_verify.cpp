#include "platform/zip_verify.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <numeric>
#include <thread>

#include "platform/unzip_extract.h"

namespace platform::zipadd {

bool ArchiveCheck::Open(const std::string& host, std::string& why) {
    if (!OpenArchiveFile(host, file_, why) || !ReadCentralDirectory(file_, cd_, why)) return false;
    byOffset_.reserve(cd_.members.size());
    for (std::uint32_t i = 0; i < cd_.members.size(); ++i) byOffset_.emplace_back(cd_.members[i].localOffset, i);
    std::sort(byOffset_.begin(), byOffset_.end());
    return true;
}

std::string ArchiveCheck::Member(std::uint32_t index) const {
    if (!CanCheckMemberData(cd_.members[index])) return {};
    zip_t* engine = nullptr;  // only members of other methods need it: rare enough to open each time
    ArchiveReader r{&file_, &cd_, const_cast<std::vector<std::pair<std::uint64_t, std::uint32_t>>*>(&byOffset_),
                    &engine};
    std::string why = CheckMemberData(r, index);
    CloseEngine(engine);
    return why;
}

std::string VerifyWrittenArchive(const std::string& host, const std::vector<ExpectedMember>& expected,
                                 unsigned threads) {
    ArchiveCheck a;
    std::string why;
    if (!a.Open(host, why)) return why;
    const auto& members = a.Directory().members;
    if (members.size() != expected.size())
        return std::to_string(members.size()) + " file elencati invece di " + std::to_string(expected.size());
    for (std::size_t i = 0; i < members.size(); ++i)
        if (members[i].size != expected[i].size || members[i].crc != expected[i].crc)
            return members[i].name + ": dimensione o CRC diversi da quelli scritti";

    // Largest first, so that one big member does not finish alone at the end.
    std::vector<std::uint32_t> order(members.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t x, std::uint32_t y) { return members[x].compSize > members[y].compSize; });
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex mu;
    std::string firstFailure;
    auto work = [&] {
        while (!failed.load()) {
            const std::size_t k = next.fetch_add(1);
            if (k >= order.size()) return;
            if (std::string bad = a.Member(order[k]); !bad.empty()) {
                std::lock_guard lk(mu);
                if (!failed.exchange(true)) firstFailure = members[order[k]].name + ": " + bad;
            }
        }
    };
    const unsigned n = static_cast<unsigned>(std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(1, order.size())));
    std::vector<std::thread> pool;
    for (unsigned i = 1; i < n; ++i) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    return firstFailure;
}

}  // namespace platform::zipadd
