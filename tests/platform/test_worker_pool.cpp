#include "platform/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Every part runs once, on a thread numbered below the pool's count that runs no other part meanwhile
// (the parts use that thread's scratch).
TEST(WorkerPool, RunsEveryPartOnceOnOneThreadAtATime)
{
    for (const int threads : {1, 2, 4}) {
        CWorkerPool pool(threads);
        EXPECT_EQ(pool.GetThreadCount(), threads);
        std::vector<std::atomic<int>> busy(static_cast<size_t>(threads));
        std::atomic<int> badThread{0}, overlaps{0};
        for (const int parts : {0, 1, 2, 17, 300}) {
            std::vector<std::atomic<int>> runs(static_cast<size_t>(parts));
            pool.RunAll(parts, [&](int n, int nThread) {
                if (nThread < 0 || nThread >= threads) {
                    badThread++;
                    return;
                }
                if (busy[static_cast<size_t>(nThread)].exchange(1) != 0)
                    overlaps++;
                runs[static_cast<size_t>(n)]++;
                std::this_thread::yield();  // a moment in which another thread could take the same number
                busy[static_cast<size_t>(nThread)].store(0);
            });
            for (int n = 0; n < parts; ++n)
                ASSERT_EQ(runs[static_cast<size_t>(n)].load(), 1) << threads << " threads, part " << n << " of " << parts;
        }
        EXPECT_EQ(badThread.load(), 0) << threads << " threads";
        EXPECT_EQ(overlaps.load(), 0) << threads << " threads";
    }
}

}  // namespace
