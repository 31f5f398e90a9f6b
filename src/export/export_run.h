// CExportRun: one run of exports on a thread of its own, as the windows that start exports use it (the
// Convert dialog, the player's export of events). What runs is the exports the command line runs too
// (RunChannelExports, RunEventExports: export/channel_export.h, search/event_exports.h); the command
// line runs them on its own thread and needs no CExportRun.
//
// Use (the owner's thread, the GUI's): Start(fn) runs fn on the run's thread. fn does the exports and
// looks at Stopping() between frames (the exports' poll); it tells its owner of progress and of its end
// by posting (PostMessage) or through atomics, and never waits for the owner's thread. Stop() asks the
// run to stop before its next frame; Join() waits for the thread, and returns at once once fn has
// returned. The destructor stops and joins a run still in hand.
//
// Threads: Start, Join, IsStarted and the destructor on the owner's thread; Stop, Stopping and
// m_bRunning on any thread. No lock: the owner leaves what fn uses alone until it has joined the run.
#pragma once

#include "platform/events.h"
#include "platform/types.h"

#include <atomic>
#include <functional>
#include <thread>

class CExportRun {
public:
    CExportRun() = default;
    ~CExportRun();
    CExportRun(const CExportRun&) = delete;
    CExportRun& operator=(const CExportRun&) = delete;

    // Starts fn on a thread of its own. False when a run is still in hand (started, not joined) or no
    // thread could be made (nothing runs then).
    bool Start(std::function<void()> fn);
    // Asks the run to stop before its next frame; what was written is completed and kept.
    void Stop() { m_hAbort.Set(0); }
    bool Stopping() const { return m_hAbort.IsSet(0); }
    // Waits for the run's thread; no-op without one.
    void Join();
    // A run was started and has not been joined yet.
    bool IsStarted() const { return m_thread.joinable(); }

    // Set by Start before the thread starts, so that Stop and Close see the run at once; cleared by the
    // thread as its very last action.
    std::atomic<BOOL> m_bRunning{FALSE};
    // Event 0 asks the run to stop; Start resets it (a stop asked after the last run had ended must not
    // stop the next).
    CEventSet m_hAbort{1};

private:
    std::thread m_thread;
};
