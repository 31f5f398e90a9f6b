// CMaskFollower: FollowMask (search/mask_follow.h) on a thread of its own, so that following a mask over
// a long range never holds up the window: progress now and then, a stop, and the path posted back.
//
// The thread reads through a reader of its own on the recording's shared index, with the range the caller
// names selected (the player's picked day), so that the path's instants use the channel clocks that the
// player's preview and the export of that range read masks at. The caller's readers are never touched.
//
// Results come back through the Post function given at construction, as CFindWorker's do: the follower
// hands it a function to run; Post must queue it and return at once (the player posts it to its window's
// event loop). Each callback therefore runs on the thread that runs what Post queues, never on the
// follower's thread; each is given the number of the follow it belongs to, so that the caller can drop
// those of a follow it no longer waits for.
//
// Threads: every member function is for one thread (the GUI's). Start and the destructor stop a follow
// under way and join its thread; FollowMask looks at the stop before each frame, so that takes one frame's
// read. m_bStop and m_bRunning are atomics shared with the thread; nothing else is shared while it runs.
#pragma once

#include "search/mask_follow.h"
#include "store/record_index.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

class CMaskFollower {
public:
    using Post = std::function<void(std::function<void()>)>;
    explicit CMaskFollower(Post post);
    ~CMaskFollower();
    CMaskFollower(const CMaskFollower&) = delete;
    CMaskFollower& operator=(const CMaskFollower&) = delete;

    // Follows start (picture pixels at the frame nFromIndex) over channel nChannel's frames from table
    // index nFromIndex to nToIndex, with [tRangeFrom, tRangeTo] (recorded seconds) selected on the
    // thread's reader. fnProgress (posted, at most about every 100 ms) gets a part of 1,000; fnDone
    // (posted once) the result, with bStopped when Stop came first. A follow still under way is stopped
    // first (its result still comes). Returns the follow's number (from 1), 0 when no thread could be
    // made (fnDone is then never called).
    int Start(std::shared_ptr<const CRecordIndex> index, int64_t tRangeFrom, int64_t tRangeTo, int nChannel,
              const PixelRect& start, int nFromIndex, int nToIndex, std::function<void(int nFollow, int nPermille)> fnProgress,
              std::function<void(int nFollow, const FollowResult&)> fnDone);
    // Asks the follow under way to stop; its result comes back with what was followed so far.
    void Stop() { m_bStop.store(true, std::memory_order_release); }
    // True from Start until the thread has posted its result (which may still be on its way).
    bool IsFollowing() const { return m_bRunning.load(std::memory_order_acquire); }

private:
    void Join();

    Post m_post;
    std::thread m_thread;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bRunning{false};
    int m_nFollow = 0;  // the number given last; GUI thread
};
