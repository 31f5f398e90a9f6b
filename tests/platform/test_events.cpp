/*
 * Exercises CEventSet, a fixed set of signals numbered 0 to Count()-1 that WaitAny hands out one
 * at a time. WaitAny returns the lowest signalled index and clears it. A repeated Set before a
 * wait counts once, Reset and indices outside the range change nothing, and kTimeout comes back
 * when nothing is signalled within the given milliseconds. The last test shows a Set on another
 * thread waking a waiter, with or without a time limit.
 */
#include "platform/events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono;

TEST(EventSet, LowestSignalledIndexWinsAndAutoResets)
{
    CEventSet events(4);
    EXPECT_EQ(events.Count(), 4);
    events.Set(3);
    events.Set(1);
    events.Set(2);
    // Indices 1, 2 and 3 are signalled; the wait takes 1 and clears only that one.
    EXPECT_EQ(events.WaitAny(0), 1);
    EXPECT_FALSE(events.IsSet(1));
    EXPECT_TRUE(events.IsSet(2));
    EXPECT_TRUE(events.IsSet(3));
    EXPECT_EQ(events.WaitAny(0), 2);
    EXPECT_EQ(events.WaitAny(0), 3);
    // Each Set was taken once: the next wait times out.
    EXPECT_EQ(events.WaitAny(0), CEventSet::kTimeout);

    // Setting twice before a wait still signals once.
    events.Set(0);
    events.Set(0);
    EXPECT_EQ(events.WaitAny(0), 0);
    EXPECT_EQ(events.WaitAny(10), CEventSet::kTimeout);
}

TEST(EventSet, ResetAndOutOfRangeIndices)
{
    CEventSet events(2);
    events.Set(1);
    events.Reset(1);
    EXPECT_FALSE(events.IsSet(1));
    events.Set(-1);
    events.Set(2);
    EXPECT_FALSE(events.IsSet(-1));
    EXPECT_FALSE(events.IsSet(2));
    EXPECT_EQ(events.WaitAny(0), CEventSet::kTimeout);
}

TEST(EventSet, TimeoutWaitsAboutTheGivenTime)
{
    CEventSet events(1);
    auto start = steady_clock::now();
    EXPECT_EQ(events.WaitAny(50), CEventSet::kTimeout);
    EXPECT_GE(steady_clock::now() - start, milliseconds(45));
}

TEST(EventSet, SetFromAnotherThreadWakesAWaiter)
{
    CEventSet events(3);
    std::thread setter([&] {
        std::this_thread::sleep_for(milliseconds(30));
        events.Set(2);
    });
    // Without a time limit the wait returns only once the other thread has signalled.
    EXPECT_EQ(events.WaitAny(), 2);
    setter.join();
    // The wait that returned 2 also cleared it.
    EXPECT_FALSE(events.IsSet(2));

    std::thread second([&] { events.Set(0); });
    EXPECT_EQ(events.WaitAny(5000), 0);
    second.join();
}
