#include "system/taking_turns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using platform::TakingTurns;

}  // namespace

// Threads offering pieces at once: every piece runs exactly once, never more
// than `atOnce` at a time, and each has run by the time the last offer returns
// (a piece left to another thread just as that one stops would be lost).
class TakingTurnsAtOnce : public ::testing::TestWithParam<int> {};

TEST_P(TakingTurnsAtOnce, EveryPieceRunsOnceAndNoMoreAtATime) {
    constexpr int kThreads = 8, kEach = 2000;
    const int atOnce = GetParam();
    TakingTurns turns;
    std::vector<std::atomic<int>> runs(kThreads * kEach);
    std::atomic<int> inside{0}, most{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                turns.Run(
                    [&, k = t * kEach + i] {
                        const int now = inside.fetch_add(1) + 1;
                        for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
                        }
                        if (k % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
                        runs[k].fetch_add(1);
                        inside.fetch_sub(1);
                    },
                    atOnce);
        });
    for (auto& th : threads) th.join();
    for (std::size_t k = 0; k < runs.size(); ++k) ASSERT_EQ(runs[k].load(), 1) << "piece " << k;
    EXPECT_LE(most.load(), atOnce);
}

INSTANTIATE_TEST_SUITE_P(OneOrTwo, TakingTurnsAtOnce, ::testing::Values(1, 2));

// A piece offered while two run is run by one of them, on its thread; the
// offering thread returns at once, before the piece has run.
TEST(TakingTurns, AThirdThreadLeavesItsPieceToTheOthers) {
    TakingTurns turns;
    std::atomic<bool> release{false};
    std::atomic<int> started{0};
    std::thread::id ranOn;
    const auto hold = [&] {
        started.fetch_add(1);
        while (!release.load()) std::this_thread::yield();
    };
    std::thread a([&] { turns.Run(hold, 2); });
    std::thread b([&] { turns.Run(hold, 2); });
    while (started.load() < 2) std::this_thread::yield();
    bool ran = false;
    turns.Run(
        [&] {
            ran = true;
            ranOn = std::this_thread::get_id();
        },
        2);
    EXPECT_FALSE(ran);
    const std::thread::id ids[] = {a.get_id(), b.get_id()};
    release.store(true);
    a.join();
    b.join();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(ranOn == ids[0] || ranOn == ids[1]);
}
