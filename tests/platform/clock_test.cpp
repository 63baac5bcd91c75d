/*
 * Checks the replaceable clock: a VirtualClock installed through ScopedClock serves the free time
 * functions, advances only when slept, yielded or advanced by hand, and nested ScopedClocks
 * restore the clock they replaced.
 */
#include "ozm/platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

using namespace ozm::platform;

TEST(VirtualClock, SleepsAdvanceTimeAtOnceWithoutRealWaiting) {
    // 5'000'000'000 ns is 5000 ms of ticks; the second argument is the wall time in seconds.
    VirtualClock vc(5'000'000'000ull, 1'700'000'000);
    ScopedClock scoped(vc);
    const auto realStart = std::chrono::steady_clock::now();
    EXPECT_EQ(tickCountMs(), 5000u);
    sleepMs(3'600'000); // an hour
    EXPECT_EQ(tickCountMs(), 5000u + 3'600'000u);
    EXPECT_EQ(time64(), 1'700'000'000 + 3600);
    // The frequency is 1'000'000'000, so the counter is the virtual nanoseconds themselves.
    EXPECT_EQ(performanceCounter(), static_cast<int64_t>(vc.nowNs()));
    EXPECT_EQ(performanceFrequency(), 1'000'000'000);
    EXPECT_EQ(vc.sleepCount(), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(5));
}

TEST(VirtualClock, YieldAndZeroSleepAdvanceByTheQuantum) {
    VirtualClock vc(0, 0);
    ScopedClock scoped(vc);
    vc.setYieldQuantumNs(250);
    yieldProcessor();
    EXPECT_EQ(vc.nowNs(), 250u);
    sleepMs(0);
    EXPECT_EQ(vc.nowNs(), 500u);
    // A poll loop waiting for a deadline ends.
    const uint64_t deadline = ozm::platform::clock().nowNs() + 1'000'000;
    int polls = 0;
    while (ozm::platform::clock().nowNs() < deadline)
        yieldProcessor(), ++polls;
    // Each yield advances 250 ns, so 1'000'000 ns take 1'000'000 / 250 = 4000 polls.
    EXPECT_EQ(polls, 4000);
}

TEST(VirtualClock, WallTimeFollowsMonotonicTimeAndCanBeSet) {
    VirtualClock vc(0, 100);
    vc.advanceMs(1999);
    // 1999 ms after 100 s gives 101: only whole elapsed seconds count.
    EXPECT_EQ(vc.wallTime(), 101);
    vc.setWallTime(-5);
    EXPECT_EQ(vc.wallTime(), -5);
    vc.advanceMs(500);
    // After setWallTime, seconds count from that moment: 500 ms leaves -5, and 1000 ms gives -4.
    EXPECT_EQ(vc.wallTime(), -5);
    vc.advanceMs(500);
    EXPECT_EQ(vc.wallTime(), -4);
}

TEST(VirtualClock, ConcurrentSleepsAllCount) {
    VirtualClock vc(0, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                vc.sleepMs(1);
        });
    for (auto& t : threads)
        t.join();
    // No sleep is lost across threads: 4 × 1000 sleeps of 1 ms make 4'000'000'000 ns.
    EXPECT_EQ(vc.nowNs(), 4000u * 1'000'000u);
    EXPECT_EQ(vc.sleepCount(), 4000u);
}

TEST(Clock, ScopedClockRestoresThePreviousClock) {
    Clock* system = &ozm::platform::clock();
    {
        VirtualClock outer;
        // Scoped clocks nest, and each one restores the clock it replaced, back down to the system
        // clock.
        ScopedClock a(outer);
        EXPECT_EQ(&ozm::platform::clock(), &outer);
        {
            VirtualClock inner;
            ScopedClock b(inner);
            EXPECT_EQ(&ozm::platform::clock(), &inner);
        }
        EXPECT_EQ(&ozm::platform::clock(), &outer);
    }
    EXPECT_EQ(&ozm::platform::clock(), system);
    // The system clock is monotonic and its wall time is today's.
    const uint64_t a = ozm::platform::clock().nowNs();
    EXPECT_LE(a, ozm::platform::clock().nowNs());
    EXPECT_GT(time64(), 1'600'000'000);
}
