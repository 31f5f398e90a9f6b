// The private-message protocol between controls, worker threads and windows.
// A receiving window implements OnMessage. SendMessage calls it at once on the caller's thread;
// PostMessage hands the three values to a poster that delivers them later, in posting order, on the
// receiver's thread. The GUI installs a poster that turns posts into Qt events; without one, posts go
// to a CMessageQueue that the receiving thread pumps (the command-line tool works this way).
#pragma once

#include "platform/types.h"

#include <condition_variable>
#include <deque>
#include <mutex>

class CMsgTarget {
public:
    virtual ~CMsgTarget() = default;
    virtual LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) = 0;
};

// Delivers posted messages. Post may be called from any thread.
class CMessagePoster {
public:
    virtual ~CMessagePoster() = default;
    virtual bool Post(CMsgTarget* target, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
};

// A thread-safe queue of posted messages, delivered by whichever thread calls Pump.
class CMessageQueue : public CMessagePoster {
public:
    bool Post(CMsgTarget* target, UINT msg, WPARAM wParam, LPARAM lParam) override;
    // Delivers every message queued so far; returns how many.
    int Pump();
    // Waits up to timeoutMs (negative: no limit) for a message, then delivers what is queued.
    int WaitAndPump(int timeoutMs);

private:
    struct Item {
        CMsgTarget* target;
        UINT msg;
        WPARAM wParam;
        LPARAM lParam;
    };
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<Item> m_items;
};

LRESULT SendMessage(CMsgTarget* target, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL PostMessage(CMsgTarget* target, UINT msg, WPARAM wParam, LPARAM lParam);

// Installs the poster PostMessage uses (null restores the process-wide default queue) and returns the
// previous one.
CMessagePoster* SetMessagePoster(CMessagePoster* poster);
// The process-wide default queue.
CMessageQueue& DefaultMessageQueue();
