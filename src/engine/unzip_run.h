#pragma once
// An extraction on every core the process may use. Members are read, checked,
// inflated and written on worker threads, each by the thread that took it; the
// calling thread sees their progress in member order (its events may run the
// window system), and a file is given its name only once the calling thread
// has passed its events without a cancel, so that nothing appears after the
// operator asked to stop. Files that wait for their names, and member data
// held in memory, are bounded.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/unzip_extract.h"

namespace engine {

// On the calling thread, in list order: member `position` of the list has
// `done` of its bytes written (0 as it starts). False cancels it and the rest.
using MemberProgress = std::function<bool(std::size_t position, std::uint64_t done)>;

// Threads kept from one extraction to the next (a restore extracts in batches
// of a hundred names, and starting a dozen threads for each costs more than
// the batch): started when first needed, joined when the pool goes.
class ExtractionPool {
public:
    ExtractionPool() = default;
    ~ExtractionPool();
    ExtractionPool(const ExtractionPool&) = delete;
    ExtractionPool& operator=(const ExtractionPool&) = delete;

    // Runs `work` on `n` threads of the pool at once (starting those missing);
    // `work` lives until Join returns.
    void Start(const std::function<void()>& work, unsigned n);
    // Waits until every thread of the last Start has returned from its work.
    void Join();

private:
    void Loop(unsigned id, std::uint64_t seen);

    std::mutex mu_;
    std::condition_variable wake_, done_;
    std::vector<std::thread> threads_;
    const std::function<void()>* work_ = nullptr;
    std::uint64_t generation_ = 0;  // one more for each Start
    unsigned wanted_ = 0;           // the threads that take part in this one
    unsigned running_ = 0;          // of those, the ones not yet back
    bool stop_ = false;
};

// Extracts the members `chosen` (indices into the reader's directory, in
// archive order, whose `byOffset` must be set) into `tree` on up to `threads`
// threads of `pool`. The members not restored, by position, and why (Italian),
// in list order; what is held meanwhile does not grow with the list.
std::vector<std::pair<std::size_t, std::string>> ExtractMembers(const ArchiveReader& reader,
                                                                const std::vector<std::uint32_t>& chosen,
                                                                DestinationTree& tree, ExtractionPool& pool,
                                                                unsigned threads, const MemberProgress& progress);

}  // namespace engine
