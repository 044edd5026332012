#include "system/test_seam.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

using platform::TestSeam;

// Declared as the modules declare theirs: constant-initialized, nothing to
// destroy at exit.
constinit TestSeam<int()> Number;
static_assert(std::is_trivially_destructible_v<TestSeam<int()>>);

// What a call site sees: the replacement, or the program's own value (0).
int Seen() { return Number ? Number() : 0; }

}  // namespace

// Each replacement holds for its scope and gives back the one before it,
// whether that was another replacement or the program's own behaviour. An
// empty replacement is the program's behaviour for its scope.
TEST(TestSeam, EachReplacementGivesBackTheOneBeforeIt) {
    EXPECT_FALSE(Number);
    {
        const auto outer = Number.Replace([] { return 1; });
        EXPECT_EQ(Seen(), 1);
        {
            const auto inner = Number.Replace([] { return 2; });
            EXPECT_EQ(Seen(), 2);
            {
                const auto none = Number.Replace({});
                EXPECT_FALSE(Number);
            }
            EXPECT_EQ(Seen(), 2);
        }
        EXPECT_EQ(Seen(), 1);
    }
    EXPECT_FALSE(Number);
}

// A test that stops early (a failed ASSERT returns from the test body) still
// gives the seam back: the guard goes with the scope it leaves.
TEST(TestSeam, AnEarlyReturnGivesTheSeamBack) {
    const auto stopsEarly = [](bool stop) {
        const auto r = Number.Replace([] { return 7; });
        if (stop) return Seen();
        return Seen() + 1;
    };
    EXPECT_EQ(stopsEarly(true), 7);
    EXPECT_FALSE(Number);
}

// A moved guard holds the replacement in its new place (the function does not
// move with it), and only the last holder gives the seam back, once.
TEST(TestSeam, AMovedGuardRestoresOnceWhenItsLastHolderGoes) {
    const auto outer = Number.Replace([] { return 1; });
    const auto make = [] { return Number.Replace([n = std::string("22")] { return std::stoi(n); }); };
    std::optional<TestSeam<int()>::Replacement> held;
    {
        auto first = make();
        held.emplace(std::move(first));
    }  // the moved-from guard goes: nothing changes
    EXPECT_EQ(Seen(), 22);
    std::vector<TestSeam<int()>::Replacement> moved;
    moved.push_back(std::move(*held));
    held.reset();
    EXPECT_EQ(Seen(), 22);
    moved.clear();
    EXPECT_EQ(Seen(), 1);
}

// Arguments reach the replacement as the call site passes them (references
// stay references) and its result comes back.
TEST(TestSeam, ArgumentsAndResultPassThrough) {
    TestSeam<std::size_t(const std::string& text, int& calls)> seam;
    const auto r = seam.Replace([](const std::string& text, int& calls) {
        ++calls;
        return text.size();
    });
    int calls = 0;
    EXPECT_EQ(seam("quattro", calls), 7u);
    EXPECT_EQ(seam("", calls), 0u);
    EXPECT_EQ(calls, 2);
}

// The action's threads read the seam the test's thread replaced before it
// started them (ThreadSanitizer checks the ordering in build/tsan).
TEST(TestSeam, ThreadsStartedAfterTheReplacementSeeIt) {
    std::atomic<int> calls{0};
    const auto r = Number.Replace([&] {
        calls.fetch_add(1, std::memory_order_relaxed);
        return 3;
    });
    std::atomic<int> seen{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) seen.fetch_add(Seen(), std::memory_order_relaxed);
        });
    for (std::thread& w : workers) w.join();
    EXPECT_EQ(seen.load(), 4 * 1000 * 3);
    EXPECT_EQ(calls.load(), 4 * 1000);
}
