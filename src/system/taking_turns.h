#pragma once
// Work that the kernel does one piece at a time (it adds names to a directory
// so), offered by several threads. A few threads are at it at once, and the
// others leave their pieces to those and go on with their own work: threads
// that all wait their turn in the kernel mostly spin on its lock, and a batch
// of a restore, whose files mostly go into one directory, burnt twice the
// processor time for the same result.
#include <functional>
#include <mutex>
#include <vector>

namespace platform {

class TakingTurns {
public:
    // Runs `piece` now on this thread, and then any that others left meanwhile,
    // unless `atOnce` threads (the same number on every call) are running
    // pieces: then one of those runs it, before it returns. Each piece runs
    // once, on one thread.
    void Run(std::function<void()> piece, int atOnce);

private:
    std::mutex mu_;
    std::vector<std::function<void()>> left_;
    int running_ = 0;
};

}  // namespace platform
