// CExportRun: the thread the windows run their exports on.
#include "export/export_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

TEST(ExportRun, RunsOneAtATimeStopsWhenAskedAndIsJoinedByItsOwner)
{
    CExportRun run;
    EXPECT_FALSE(run.IsStarted());
    run.Join();  // nothing to join: no-op

    // A run that goes on until it is asked to stop, as the exports do between frames.
    std::atomic<bool> bSawStop{false};
    ASSERT_TRUE(run.Start([&] {
        while (!run.Stopping())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        bSawStop = true;
    }));
    EXPECT_TRUE(run.IsStarted());
    EXPECT_TRUE(run.m_bRunning);
    // A second run while the first is in hand is refused and changes nothing.
    bool bSecondRan = false;
    EXPECT_FALSE(run.Start([&] { bSecondRan = true; }));
    run.Stop();
    run.Join();
    EXPECT_TRUE(bSawStop);
    EXPECT_FALSE(bSecondRan);
    EXPECT_FALSE(run.m_bRunning);
    EXPECT_FALSE(run.IsStarted());

    // A stop asked after the last run ended does not stop the next one.
    run.Stop();
    bool bStoppedAtStart = true;
    ASSERT_TRUE(run.Start([&] { bStoppedAtStart = run.Stopping(); }));
    run.Join();
    EXPECT_FALSE(bStoppedAtStart);
}

TEST(ExportRun, ItsEndStopsAndJoinsARunStillInHand)
{
    std::atomic<bool> bEnded{false};
    {
        CExportRun run;
        ASSERT_TRUE(run.Start([&] {
            while (!run.Stopping())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            bEnded = true;
        }));
    }
    EXPECT_TRUE(bEnded);
}
