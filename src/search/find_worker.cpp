/*
 * Runs the find worker's two queues, each drained by its own thread, and posts every result back
 * through the Post function with a guard on the recording's generation. Push adds a job to a lane;
 * a waiting activity or thumbnail job of the same kind is replaced instead. Run pops the jobs and
 * runs them in order. SetRecording clears both lanes and queues a reader change on each, ahead of
 * any later request. Find-lane jobs share m_pFindReader and m_pCache, and thumbnail-lane jobs
 * share m_pThumbReader and m_thumbs; each set is touched only on its own lane's thread.
 */
#include "search/find_worker.h"

#include <algorithm>
#include <utility>

namespace {

// Activity and thumbnail jobs replace a waiting one of their kind; the others queue.
enum JobKind : int { kOnce = 0, kActivity = 1, kThumbnail = 2, kSearch = 3 };

}  // namespace

CFindWorker::CFindWorker(Post post) : m_post(std::move(post))
{
    // Both threads capture this and start only after every member has been built, so the lanes'
    // mutexes and condition variables are ready when Run first waits.
    m_find.thread = std::thread([this] { Run(m_find); });
    m_thumb.thread = std::thread([this] { Run(m_thumb); });
}

CFindWorker::~CFindWorker()
{
    // The search is flagged to stop before the lanes are told to quit, so a running search returns
    // soon and join does not wait for a whole search; jobs still queued are cleared and never run.
    StopSearch();
    for (Lane* lane : {&m_find, &m_thumb}) {
        {
            std::lock_guard<std::mutex> lock(lane->lock);
            lane->bQuit = true;
            lane->jobs.clear();
        }
        lane->wake.notify_all();
    }
    m_find.thread.join();
    m_thumb.thread.join();
}

void CFindWorker::Push(Lane& lane, int nKind, Job job)
{
    {
        std::lock_guard<std::mutex> lock(lane.lock);
        // Only activity and thumbnail jobs coalesce: the first waiting job of the same kind is
        // overwritten in place and keeps its queue position. kOnce and kSearch jobs are always
        // appended.
        if (nKind == kActivity || nKind == kThumbnail)
            for (auto& waiting : lane.jobs)
                if (waiting.first == nKind) {
                    waiting.second = std::move(job);
                    // Emptying job marks it as placed, so the append below is skipped.
                    job = nullptr;
                    break;
                }
        if (job)
            lane.jobs.emplace_back(nKind, std::move(job));
    }
    // Each lane has a single thread, so waking one waiter is enough.
    lane.wake.notify_one();
}

void CFindWorker::Run(Lane& lane)
{
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(lane.lock);
            // The predicate guards against spurious wakeups. bQuit is checked before the queue, so
            // the destructor's quit drops anything still waiting.
            lane.wake.wait(lock, [&] { return lane.bQuit || !lane.jobs.empty(); });
            if (lane.bQuit)
                return;
            job = std::move(lane.jobs.front().second);
            lane.jobs.pop_front();
        }
        // The job runs with the lock released, so Push on the GUI thread never waits behind a long
        // search.
        job();
    }
}

void CFindWorker::PostIf(uint64_t nGeneration, std::function<void()> fn)
{
    // The current number is read where the result lands (the GUI thread), which is also where
    // SetRecording changes it: a result made for a replaced recording never reaches its callback.
    std::weak_ptr<uint64_t> current = m_pCurrent;
    // The callback holds only a weak pointer, so if the worker is destroyed before the GUI thread
    // runs it, lock yields null and the result is dropped.
    m_post([current, nGeneration, fn = std::move(fn)] {
        const std::shared_ptr<uint64_t> now = current.lock();
        if (now && *now == nGeneration)
            fn();
    });
}

void CFindWorker::SetRecording(std::shared_ptr<const CRecordIndex> index, const std::string& strCachePath,
                               std::function<void(bool bReady, const std::string& notice)> fnReady)
{
    StopSearch();
    // Raising the generation here on the GUI thread means that results of jobs already running for
    // the old recording are dropped when they arrive.
    const uint64_t nGeneration = ++m_nGeneration;
    *m_pCurrent = nGeneration;
    for (Lane* lane : {&m_find, &m_thumb}) {
        std::lock_guard<std::mutex> lock(lane->lock);
        // Search jobs removed from the queue never run their own decrement, so it is done here;
        // otherwise IsSearching would stay true forever.
        for (const auto& waiting : lane->jobs)
            if (waiting.first == kSearch)
                m_nSearchesPending.fetch_sub(1, std::memory_order_acq_rel);
        lane->jobs.clear();
    }
    // Reader changes are queued as kOnce so they are never replaced, and each lane applies its own
    // before any request asked later.
    Push(m_thumb, kOnce, [this, index] {
        m_pThumbReader = index ? std::make_unique<CRecordReader>(index) : nullptr;
        m_thumbs.SetRecording(m_pThumbReader.get());
    });
    Push(m_find, kOnce, [this, index, strCachePath, nGeneration, fnReady = std::move(fnReady)] {
        m_pCache.reset();
        m_pFindReader = index ? std::make_unique<CRecordReader>(index) : nullptr;
        // With no recording both reader and cache stay null, and fnReady is not posted at all.
        if (!m_pFindReader)
            return;
        auto cache = std::make_unique<CMotionCache>();
        // A cache that cannot be kept still serves this session.
        std::string notice;
        // This runs on the find thread, so strip and search jobs queued after it wait until the
        // cache is loaded or built.
        const bool bReady = cache->LoadOrBuild(strCachePath, *m_pFindReader, nullptr, &notice);
        if (!bReady)
            notice = "the motion cache cannot be made" + (notice.empty() ? std::string() : " (" + notice + ")");
        // A failed cache is discarded, leaving m_pCache null, so searches fall back to
        // SearchMotion and strips stay empty.
        if (bReady)
            m_pCache = std::move(cache);
        PostIf(nGeneration, [fnReady, bReady, notice] {
            if (fnReady)
                fnReady(bReady, notice);
        });
    });
}

void CFindWorker::RequestActivity(int64_t tFrom, int64_t tTo, int nBuckets, uint32_t dwChannels,
                                  std::function<void(const ActivityStrip&)> fnDone)
{
    // The generation is read now on the GUI thread rather than in the job, so the strip carries
    // the recording it was asked for.
    const uint64_t nGeneration = m_nGeneration;
    Push(m_find, kActivity, [=, this] {
        ActivityStrip strip;
        // Without a reader or a ready cache the strip stays empty but is still posted, so fnDone
        // gets an answer.
        if (m_pFindReader && m_pCache)
            strip = BuildActivity(*m_pFindReader, *m_pCache, tFrom, tTo, nBuckets, dwChannels);
        PostIf(nGeneration, [fnDone, strip = std::move(strip)] { fnDone(strip); });
    });
}

MotionResult MergeMotionResults(std::vector<MotionResult> parts)
{
    // A single part is returned as it is, without the sorting or the cap on damaged entries.
    if (parts.size() == 1)
        return std::move(parts[0]);
    MotionResult all;
    for (MotionResult& r : parts) {
        all.events.insert(all.events.end(), r.events.begin(), r.events.end());
        all.damaged.insert(all.damaged.end(), r.damaged.begin(), r.damaged.end());
        all.nFrames += r.nFrames;
        all.nKeyFrames += r.nKeyFrames;
        all.nDamaged += r.nDamaged;
        all.bStopped = all.bStopped || r.bStopped;
    }
    // stable_sort groups events by channel and keeps each part's order within a channel: parts
    // [ch2 t5, ch2 t9] and [ch1 t3] give ch1 t3, ch2 t5, ch2 t9.
    std::stable_sort(all.events.begin(), all.events.end(),
                     [](const MotionEvent& a, const MotionEvent& b) { return a.nChannel < b.nChannel; });
    std::sort(all.damaged.begin(), all.damaged.end(),
              [](const MotionDamage& a, const MotionDamage& b) { return a.nIndex < b.nIndex; });
    if (all.damaged.size() > MotionResult::kMaxDamageListed)
        all.damaged.resize(MotionResult::kMaxDamageListed);
    return all;
}

int CFindWorker::Search(const std::vector<MotionQuery>& queries,
                        std::function<void(int nSearch, int nPermille)> fnProgress,
                        std::function<void(int nSearch, const MotionResult&)> fnDone)
{
    // The previous search's job sees its flag and ends with bStopped, so this search, queued
    // behind it on the same lane, does not wait for a full run.
    StopSearch();
    const int nSearch = ++m_nSearches;
    const uint64_t nGeneration = m_nGeneration;
    // Counted before the job is queued, so IsSearching cannot read zero between this call and the
    // start of the job.
    m_nSearchesPending.fetch_add(1, std::memory_order_acq_rel);
    // Each search has a stop flag of its own: a stop asked before its job starts is not lost.
    auto pStop = std::make_shared<std::atomic<bool>>(false);
    m_pStop = pStop;
    Push(m_find, kSearch, [=, this] {
        std::vector<MotionResult> parts;
        for (size_t k = 0; k < queries.size(); ++k) {
            MotionProgress progress;
            progress.pStop = pStop.get();
            progress.fnProgress = [&](int64_t nDone, int64_t nTotal) {
                // Query k's progress is scaled into its share of the whole. With 4 queries, query
                // 1 half done gives (1000*1 + 500) / 4 = 375. A zero total counts the query as
                // complete.
                const int nPermille = static_cast<int>(
                    (1000 * k + (nTotal > 0 ? 1000 * nDone / nTotal : 1000)) / static_cast<int64_t>(queries.size()));
                PostIf(nGeneration, [fnProgress, nSearch, nPermille] {
                    if (fnProgress)
                        fnProgress(nSearch, nPermille);
                });
            };
            MotionResult part;
            // A stop seen between queries marks this part as stopped without searching it, and the
            // break below leaves the later queries unsearched.
            if (pStop->load(std::memory_order_acquire))
                part.bStopped = true;
            else if (m_pFindReader)
                part = m_pCache ? SearchMotionCached(*m_pFindReader, *m_pCache, queries[k], &progress)
                                : SearchMotion(*m_pFindReader, queries[k], &progress);
            parts.push_back(std::move(part));
            if (parts.back().bStopped)
                break;
        }
        // Parts is empty only when queries is empty, and that gives an empty result.
        MotionResult result = parts.empty() ? MotionResult{} : MergeMotionResults(std::move(parts));
        // Lowered before posting, so IsSearching can read false while the result is still on its
        // way to the GUI thread.
        m_nSearchesPending.fetch_sub(1, std::memory_order_acq_rel);
        PostIf(nGeneration, [fnDone, nSearch, result = std::move(result)] { fnDone(nSearch, result); });
    });
    return nSearch;
}

void CFindWorker::StopSearch()
{
    // Only the latest search's flag is set here; each earlier one was set when the search after it
    // started.
    if (m_pStop)
        m_pStop->store(true, std::memory_order_release);
}

void CFindWorker::RequestThumbnail(
    int nChannel, int64_t t,
    std::function<void(int nChannel, int64_t t, const Thumbnail&, const std::string& why)> fnDone, bool bLatestOnly)
{
    const uint64_t nGeneration = m_nGeneration;
    // All latest-only requests share one coalescing kind, so a moving hover overwrites its waiting
    // request; the other requests are kOnce and each is made.
    Push(m_thumb, bLatestOnly ? kThumbnail : kOnce, [=, this] {
        Thumbnail thumb;
        std::string why;
        // The reader is checked on the thumbnail thread, where its own queued kOnce job set it, so
        // the check sees the reader as it is at this point in the queue.
        if (!m_pThumbReader)
            why = "no recording is open";
        else
            m_thumbs.Make(nChannel, t, thumb, &why);
        PostIf(nGeneration, [fnDone, nChannel, t, thumb = std::move(thumb), why] { fnDone(nChannel, t, thumb, why); });
    });
}
