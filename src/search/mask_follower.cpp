/*
 * Runs FollowMask on a worker thread, one per follow; each Start stops and joins the previous
 * thread before launching the next. The thread builds its own reader on the shared index. It
 * reports progress and the final result only through m_post. It reads m_bStop in the callback
 * FollowMask calls before each frame, and it clears m_bRunning only after the result is posted.
 */
#include "search/mask_follower.h"

#include "store/record_reader.h"

#include <algorithm>
#include <chrono>
#include <system_error>

CMaskFollower::CMaskFollower(Post post) : m_post(std::move(post)) {}

CMaskFollower::~CMaskFollower()
{
    // Joining here keeps this object alive for as long as the thread runs, since the thread uses
    // m_post and m_bStop through the captured pointer.
    Stop();
    Join();
}

void CMaskFollower::Join()
{
    if (m_thread.joinable())
        m_thread.join();
}

int CMaskFollower::Start(std::shared_ptr<const CRecordIndex> index, int64_t tRangeFrom, int64_t tRangeTo, int nChannel,
                         const PixelRect& start, int nFromIndex, int nToIndex,
                         std::function<void(int nFollow, int nPermille)> fnProgress,
                         std::function<void(int nFollow, const FollowResult&)> fnDone)
{
    Stop();
    Join();
    // The flags are reset only after the old thread has been joined, so the old thread cannot see
    // the new follow's cleared stop.
    m_bStop.store(false, std::memory_order_release);
    m_bRunning.store(true, std::memory_order_release);
    const int nFollow = ++m_nFollow;
    try {
        m_thread = std::thread([this, nFollow, index = std::move(index), tRangeFrom, tRangeTo, nChannel, start, nFromIndex,
                                nToIndex, fnProgress = std::move(fnProgress), fnDone = std::move(fnDone)] {
            CRecordReader reader(index);
            FollowResult result;
            if (!index || !reader.SelectRange(tRangeFrom, tRangeTo)) {
                result.why = "the recording holds nothing in the range";
            } else {
                // Progress by the table indexes passed, posted at most every 100 ms (a post is a wake-up of
                // the window; one per frame would only repaint the bar more often than it can be seen).
                auto tLast = std::chrono::steady_clock::now();
                // At least 1, so an empty or reversed range cannot divide by zero; from 100 to
                // 1099 the span is 1000, and index 600 gives 500 permille.
                const int64_t nSpan = std::max<int64_t>(1, int64_t{nToIndex} - nFromIndex + 1);
                result = FollowMask(reader, nChannel, start, nFromIndex, nToIndex, [&](int nIndex) {
                    const auto now = std::chrono::steady_clock::now();
                    if (fnProgress && now - tLast >= std::chrono::milliseconds(100)) {
                        tLast = now;
                        const int nPermille = static_cast<int>(std::clamp<int64_t>((int64_t{nIndex} - nFromIndex) * 1000 / nSpan, 0, 1000));
                        // Only copies go into the posted function, because it runs later on
                        // whatever thread runs the queue.
                        m_post([fnProgress, nFollow, nPermille] { fnProgress(nFollow, nPermille); });
                    }
                    return !m_bStop.load(std::memory_order_acquire);
                });
            }
            m_post([fnDone, nFollow, result = std::move(result)] {
                if (fnDone)
                    fnDone(nFollow, result);
            });
            m_bRunning.store(false, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        m_bRunning.store(false, std::memory_order_release);
        return 0;
    }
    return nFollow;
}
