#include "platform/worker_pool.h"

#include <algorithm>
#include <chrono>

CWorkerPool::CWorkerPool(int nThreads)
{
    if (nThreads <= 0)
        nThreads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (int i = 1; i < nThreads; ++i)
        m_threads.emplace_back([this, i] { Worker(i); });
}

CWorkerPool::~CWorkerPool()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bClosing = true;
        m_bClosingFlag.store(true);
    }
    m_work.notify_all();
    for (std::thread& t : m_threads)
        t.join();
}

void CWorkerPool::RunParts(std::unique_lock<std::mutex>& lock, int nThread)
{
    const bool bFromBack = nThread != 0;
    while (m_pPart && m_nNext < m_nEnd) {
        const int n = bFromBack ? --m_nEnd : m_nNext++;
        ++m_nRunning;
        const std::function<void(int, int)>* part = m_pPart;
        lock.unlock();
        (*part)(n, nThread);
        lock.lock();
        if (--m_nRunning == 0 && m_nNext >= m_nEnd) {
            m_nUnfinished.store(0, std::memory_order_release);
            m_done.notify_all();
        }
    }
}

// Spins for at most kSpin before sleeping while pred() is false. The mosaic hands out a batch per
// screen refresh, or back to back when it plays as fast as it decodes; there the sleep and wake-up of
// the other thread for each batch (some tens of microseconds) held the mosaic of 16 D1 channels on two
// threads at 0.759 of twice the single engine's rate, the spin at 0.773.
template <typename Pred>
static void SpinFor(Pred pred)
{
    constexpr auto kSpin = std::chrono::microseconds(200);
    const auto until = std::chrono::steady_clock::now() + kSpin;
    while (!pred() && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
}

void CWorkerPool::Worker(int nThread)
{
    std::unique_lock<std::mutex> lock(m_lock);
    unsigned nSeen = m_nBatch;
    for (;;) {
        lock.unlock();
        SpinFor([&] { return m_nPosted.load(std::memory_order_acquire) != nSeen || m_bClosingFlag.load(); });
        lock.lock();
        m_work.wait(lock, [&] { return m_bClosing || (m_nBatch != nSeen && m_pPart && m_nNext < m_nEnd); });
        if (m_bClosing)
            return;
        nSeen = m_nBatch;
        RunParts(lock, nThread);
    }
}

void CWorkerPool::RunAll(int nParts, const std::function<void(int, int)>& part)
{
    if (nParts <= 0)
        return;
    std::unique_lock<std::mutex> lock(m_lock);
    m_pPart = &part;
    m_nNext = 0;
    m_nEnd = nParts;
    m_nRunning = 0;
    m_nUnfinished.store(1, std::memory_order_relaxed);
    ++m_nBatch;
    m_nPosted.store(m_nBatch, std::memory_order_release);
    if (nParts > 1)
        m_work.notify_all();
    RunParts(lock, 0);
    if (m_nRunning != 0) {
        lock.unlock();
        SpinFor([&] { return m_nUnfinished.load(std::memory_order_acquire) == 0; });
        lock.lock();
    }
    m_done.wait(lock, [&] { return m_nRunning == 0 && m_nNext >= m_nEnd; });
    m_pPart = nullptr;
}
