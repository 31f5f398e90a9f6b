// CFindWorker: the player's background work for finding what happened, off the GUI thread so that it
// never holds up playback or the window: the motion cache of the open recording (loaded from the
// user's cache folder, else built and saved there), the activity strip of a day, motion searches with
// progress and stop, and hover thumbnails.
//
// Two threads: the find thread takes the cache, the strips and the searches in the order asked (a strip
// or a search asked before the cache is ready waits for it, since it reads it); the thumbnail thread
// takes thumbnails only, so a hover never waits behind a search. Each works through a reader of its own
// on the recording's shared index; the caller's readers are never touched.
//
// Results come back through the Post function given at construction: the worker hands it a function
// to run on the GUI thread; Post must queue it and return at once (the player posts it to its window's
// event loop). Every callback given below therefore runs on the thread that runs what Post queues,
// never on a worker. A result of a recording that has been replaced since (SetRecording) is dropped
// before it is posted.
//
// Threads: every member function is for one thread (the GUI's); the destructor stops a running search,
// waits for both threads and drops what they had not posted.
#pragma once

#include "playback/thumbnail.h"
#include "search/activity.h"
#include "search/motion_cache.h"
#include "search/motion_search.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// The results of searches of different channels as one: events channel by channel (a channel's events
// from one part keep their order), counts summed, damaged frames by table index (the first
// MotionResult::kMaxDamageListed), stopped when any part was.
MotionResult MergeMotionResults(std::vector<MotionResult> parts);

class CFindWorker {
public:
    using Post = std::function<void(std::function<void()>)>;
    explicit CFindWorker(Post post);
    ~CFindWorker();
    CFindWorker(const CFindWorker&) = delete;
    CFindWorker& operator=(const CFindWorker&) = delete;

    // The recording from now on (null: none). Stops a running search, forgets what was asked of the
    // previous one and starts on this one's motion cache: loaded from strCachePath when that holds the
    // recording's cache, else built from the recording and saved there (strCachePath "" keeps it in memory
    // only; CMotionCache::LoadOrBuild). fnReady (posted) tells whether the cache is ready (if not,
    // searches read the recording itself and strips stay empty) and what the user should be told: why
    // it could not be made, where a damaged cache file was put, why it is not kept; "" when nothing.
    void SetRecording(std::shared_ptr<const CRecordIndex> index, const std::string& strCachePath,
                      std::function<void(bool bReady, const std::string& notice)> fnReady);

    // The activity strip (BuildActivity), once the cache is ready; an empty strip when it cannot be
    // made. A request asked while an earlier strip request still waits replaces it.
    void RequestActivity(int64_t tFrom, int64_t tTo, int nBuckets, uint32_t dwChannels,
                         std::function<void(const ActivityStrip&)> fnDone);

    // A motion search (from the cache when it is ready, else from the recording): the queries one after
    // the other (channels with regions of their own take a query each), their results made one
    // (MergeMotionResults); fnProgress gets a part of 1,000 now and then. Stops a search still running
    // first (its result comes back with bStopped). Returns the search's number, which its callbacks are
    // given.
    int Search(const std::vector<MotionQuery>& queries, std::function<void(int nSearch, int nPermille)> fnProgress,
               std::function<void(int nSearch, const MotionResult&)> fnDone);
    // Asks the running search (if any) to stop; its result comes back with what it found so far.
    void StopSearch();
    // True from Search until its result has been made (the result may still be on its way).
    bool IsSearching() const { return m_nSearchesPending.load(std::memory_order_acquire) > 0; }

    // The thumbnail of channel nChannel at instant t (microseconds). With bLatestOnly only the latest such
    // request waiting is made (a hover moving over the time bar asks often, and only where it stops
    // matters); other requests (a list's pictures) are each made, in order.
    void RequestThumbnail(int nChannel, int64_t t,
                          std::function<void(int nChannel, int64_t t, const Thumbnail&, const std::string& why)> fnDone,
                          bool bLatestOnly = true);

private:
    using Job = std::function<void()>;
    struct Lane {
        std::mutex lock;
        std::condition_variable wake;
        std::deque<std::pair<int, Job>> jobs;  // (kind, job); kinds 0 = once, others replace their kind
        bool bQuit = false;
        std::thread thread;
    };
    void Push(Lane& lane, int nKind, Job job);
    void Run(Lane& lane);
    // Queues fn to the GUI thread, where it runs unless the recording changed from nGeneration meanwhile.
    void PostIf(uint64_t nGeneration, std::function<void()> fn);

    Post m_post;
    Lane m_find;
    Lane m_thumb;
    // The recording's number, raised by SetRecording (GUI thread); a posted result carries the number it
    // was made for and is dropped on the GUI thread when that is no longer the current one.
    uint64_t m_nGeneration = 0;
    std::shared_ptr<uint64_t> m_pCurrent = std::make_shared<uint64_t>(0);  // GUI thread only
    // Set by jobs on their own threads, in the order asked (SetRecording queues the change on both):
    // the find thread's reader and cache (ready or not), the thumbnail thread's reader and thumbnails.
    std::unique_ptr<CRecordReader> m_pFindReader;
    std::unique_ptr<CMotionCache> m_pCache;
    std::unique_ptr<CRecordReader> m_pThumbReader;
    CThumbnails m_thumbs;
    // The last search's stop flag (GUI thread; shared with that search's job); searches asked and not
    // yet done (raised on the GUI thread, lowered by the find thread).
    std::shared_ptr<std::atomic<bool>> m_pStop;
    std::atomic<int> m_nSearchesPending{0};
    int m_nSearches = 0;
};
