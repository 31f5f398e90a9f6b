#include "platform/events.h"

#include <chrono>

CEventSet::CEventSet(int count) : m_signalled(count > 0 ? count : 0, false) {}

void CEventSet::Set(int index)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (index < 0 || index >= Count())
            return;
        m_signalled[index] = true;
    }
    m_cond.notify_all();
}

void CEventSet::Reset(int index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (index >= 0 && index < Count())
        m_signalled[index] = false;
}

bool CEventSet::IsSet(int index) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return index >= 0 && index < Count() && m_signalled[index];
}

int CEventSet::WaitAny(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    auto take = [this]() -> int {
        for (int i = 0; i < Count(); ++i) {
            if (m_signalled[i]) {
                m_signalled[i] = false;
                return i;
            }
        }
        return kTimeout;
    };
    auto anySet = [this] {
        for (bool b : m_signalled)
            if (b)
                return true;
        return false;
    };
    if (timeoutMs == 0) {
        // A zero time-out only looks. Through the condition variable it would still enter the kernel
        // with an expired deadline and sleep out the timer slack: about 60 us per call, which held the
        // playback thread at delay 0 to a fifth of the decoder's rate.
        return take();
    }
    if (timeoutMs < 0) {
        m_cond.wait(lock, anySet);
    } else if (!m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), anySet)) {
        return kTimeout;
    }
    return take();
}
