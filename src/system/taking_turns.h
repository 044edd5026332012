#pragma once
// Work that the kernel does one piece at a time (it adds names to a directory
// so), offered by several threads. At most two threads are at it at once: one
// in the kernel and one ready to follow it, so that the kernel never waits for
// us. A third thread leaves its piece to those two and goes on with its own
// work: more threads at once each mostly spin on the kernel's lock, and a
// batch of a restore, whose files mostly go into one directory, burnt twice
// the processor time for the same result.
#include <functional>
#include <mutex>
#include <vector>

namespace platform {

class TakingTurns {
public:
    // Runs `piece` now on this thread, and then any that others left meanwhile,
    // unless two threads are running pieces: then one of those runs it, before
    // it returns. Each piece runs once, on one thread.
    void Run(std::function<void()> piece);

private:
    static constexpr int kAtOnce = 2;
    std::mutex mu_;
    std::vector<std::function<void()>> left_;
    int running_ = 0;
};

}  // namespace platform
