// CWorkerPool: a fixed set of threads that run the parts of one batch of work at a time, the calling
// thread taking its share, so that a batch of n parts on a pool made for two cores keeps both busy
// without a thread switch per part. Used by the mosaic, whose tiles decode in parallel on every step,
// and by the motion search and the activity strip, which scan parts of the index table.
//
// Threads: RunAll may be called from one thread at a time (the pool's owner); it returns when every part
// has run, and everything the parts wrote is then visible to the caller (the completion is handed over
// under the pool's lock). A part runs on any of the pool's threads or on the caller's, never on two at
// once; parts of one batch must not wait for each other. Each part is told the number of the thread
// that runs it (0 the caller, 1 .. GetThreadCount() - 1 the pool's own), so that it can use that
// thread's scratch: one thread runs one part at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class CWorkerPool {
public:
    // nThreads threads in all, the caller of RunAll counted: nThreads - 1 are started (none for 1).
    // 0 takes the machine's hardware threads.
    explicit CWorkerPool(int nThreads = 0);
    ~CWorkerPool();
    CWorkerPool(const CWorkerPool&) = delete;
    CWorkerPool& operator=(const CWorkerPool&) = delete;

    // Runs part(0, thread) .. part(nParts - 1, thread) and returns when all have returned.
    void RunAll(int nParts, const std::function<void(int nPart, int nThread)>& part);
    // The threads that run parts, the caller counted.
    int GetThreadCount() const { return static_cast<int>(m_threads.size()) + 1; }

private:
    void Worker(int nThread);
    // Takes and runs parts of the current batch until none is left; m_lock is held on entry and exit.
    // The caller of RunAll takes parts from the front and the pool's threads from the back, so that a
    // part tends to run on the same thread batch after batch (the mosaic's tiles keep their decoder's
    // picture in that core's cache): 0.777-0.785 of twice the single engine's rate against 0.773 when
    // both took from the front.
    void RunParts(std::unique_lock<std::mutex>& lock, int nThread);

    std::mutex m_lock;  // guards every member below but m_threads
    std::condition_variable m_work;  // a batch began, or the pool is closing
    std::condition_variable m_done;  // the last part of a batch returned
    const std::function<void(int, int)>* m_pPart = nullptr;
    int m_nNext = 0;      // the next part to hand out from the front
    int m_nEnd = 0;       // one past the next part to hand out from the back
    int m_nRunning = 0;   // parts handed out that have not returned
    unsigned m_nBatch = 0;
    bool m_bClosing = false;
    // Copies for the spin before a sleep, read without the lock: m_nBatch as last posted, whether the
    // batch has parts not yet returned, m_bClosing.
    std::atomic<unsigned> m_nPosted{0};
    std::atomic<int> m_nUnfinished{0};
    std::atomic<bool> m_bClosingFlag{false};
    std::vector<std::thread> m_threads;  // set in the constructor only
};
