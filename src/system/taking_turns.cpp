#include "system/taking_turns.h"

#include <utility>

namespace platform {

void TakingTurns::Run(std::function<void()> piece, int atOnce) {
    std::unique_lock lk(mu_);
    if (running_ >= atOnce) {
        left_.push_back(std::move(piece));
        return;
    }
    ++running_;
    std::vector<std::function<void()>> mine;
    mine.push_back(std::move(piece));
    // What is left while this thread runs is run by a thread that is running
    // pieces: running_ goes down only under the lock, with nothing left.
    while (!mine.empty()) {
        lk.unlock();
        for (auto& p : mine) p();
        mine.clear();
        lk.lock();
        mine.swap(left_);
    }
    --running_;
}

}  // namespace platform
