// A set of auto-reset events with wait-any: what CreateEvent + WaitForMultipleObjects gave the
// playback and conversion threads.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

class CEventSet {
public:
    static constexpr int kTimeout = -1;
    static constexpr int kInfinite = -1;

    explicit CEventSet(int count);
    int Count() const { return static_cast<int>(m_signalled.size()); }

    // Signals event index; a waiter (or the next wait) takes it.
    void Set(int index);
    void Reset(int index);
    bool IsSet(int index) const;

    // Waits until any event is signalled and returns the lowest signalled index, resetting that event
    // only (auto-reset). timeoutMs < 0 waits without limit; on time-out returns kTimeout.
    int WaitAny(int timeoutMs = kInfinite);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<bool> m_signalled;
};
