/*
 * These tests run the alarm against the real system clock with short waits. The callback runs on
 * the alarm's thread while the test polls, hence the atomics.
 */
#include "stores/wake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qv {
namespace {

using namespace std::chrono;

int64_t now_ms() { return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count(); }

// Polls every 10 ms for up to 300 rounds, about 3 seconds, so a missing alarm fails instead of
// hanging.
bool wait_for(const std::atomic<int>& count, int want) {
    for (int i = 0; i < 300 && count.load() < want; ++i) std::this_thread::sleep_for(10ms);
    return count.load() >= want;
}

TEST(WakeClock, FiresOnceAtTheArmedTimeAndOnlyForTheNewestAlarm) {
    std::atomic<int> fired{0};
    std::atomic<int64_t> last{0};
    WakeClock clock([&](int64_t at) {
        // Stored before the count rises, so a test that sees the count also sees this value.
        last = at;
        ++fired;
    });
    const int64_t far = now_ms() + 60'000;
    clock.arm(far);
    const int64_t soon = now_ms() + 80;
    clock.arm(soon);  // replaces the far one
    ASSERT_TRUE(wait_for(fired, 1));
    EXPECT_GE(now_ms(), soon);
    EXPECT_EQ(last.load(), soon);
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(fired.load(), 1);
    EXPECT_EQ(clock.armed(), 0);
}

TEST(WakeClock, ATimeAlreadyPastFiresAtOnceAndZeroDisarms) {
    std::atomic<int> fired{0};
    WakeClock clock([&](int64_t) { ++fired; });
    clock.arm(now_ms() + 100);
    clock.arm(0);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(fired.load(), 0);
    clock.arm(now_ms() - 5'000);
    EXPECT_TRUE(wait_for(fired, 1));
}

TEST(WakeClock, EndsWhileAnAlarmIsPending) {
    std::atomic<int> fired{0};
    {
        WakeClock clock([&](int64_t) { ++fired; });
        // An hour ahead: unless destruction wakes the thread, the join blocks here.
        clock.arm(now_ms() + 3'600'000);
    }
    EXPECT_EQ(fired.load(), 0);
}

}  // namespace
}  // namespace qv
