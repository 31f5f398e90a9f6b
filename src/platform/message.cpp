/*
 * Posts go to the poster installed through SetMessagePoster, or to the process-wide CMessageQueue
 * when none is installed. The queue stores each post under its mutex and delivers it on whichever
 * thread calls Pump or WaitAndPump, while SendMessage calls the target at once on the caller's
 * thread.
 */
#include "platform/message.h"

#include <atomic>
#include <chrono>

bool CMessageQueue::Post(CMsgTarget* target, UINT msg, WPARAM wParam, LPARAM lParam)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_items.push_back({target, msg, wParam, lParam});
    }
    m_cond.notify_all();
    return true;
}

int CMessageQueue::Pump()
{
    std::deque<Item> items;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Taking the whole queue under the lock lets OnMessage run unlocked, so a handler may post
        // again; those posts wait for the next Pump.
        items.swap(m_items);
    }
    for (const Item& it : items)
        if (it.target)
            it.target->OnMessage(it.msg, it.wParam, it.lParam);
    return static_cast<int>(items.size());
}

int CMessageQueue::WaitAndPump(int timeoutMs)
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        auto ready = [this] { return !m_items.empty(); };
        // The predicate ignores spurious wakeups; after a timeout Pump still runs and may deliver
        // nothing.
        if (timeoutMs < 0)
            m_cond.wait(lock, ready);
        else
            m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    }
    return Pump();
}

namespace {
std::atomic<CMessagePoster*> g_poster{nullptr};
}

CMessageQueue& DefaultMessageQueue()
{
    static CMessageQueue queue;
    return queue;
}

CMessagePoster* SetMessagePoster(CMessagePoster* poster)
{
    return g_poster.exchange(poster);
}

LRESULT SendMessage(CMsgTarget* target, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return target ? target->OnMessage(msg, wParam, lParam) : 0;
}

BOOL PostMessage(CMsgTarget* target, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (!target)
        return FALSE;
    CMessagePoster* poster = g_poster.load();
    if (!poster)
        poster = &DefaultMessageQueue();
    return poster->Post(target, msg, wParam, lParam) ? TRUE : FALSE;
}
