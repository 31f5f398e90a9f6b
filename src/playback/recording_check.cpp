#include "playback/recording_check.h"

#include "codec/frame_decoder.h"
#include "store/frame_damage.h"
#include "store/record_file.h"
#include "store/record_reader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

// The first table index to read for channel c so that the range's first frame of c decodes: that frame,
// or the channel's key frame before it when it is a changed-block frame. -1 when the range holds no frame
// of c.
int FirstToRead(const CRecordReader& rec, int c)
{
    const IndexEntry* entries = rec.GetEntries();
    const int nEntries = static_cast<int>(rec.GetEntryCount());
    int first = -1;
    for (int j = std::max(rec.m_nRangeFirst, 0); j < nEntries && entries[j].tTime <= rec.m_tRangeEnd; ++j) {
        if (entries[j].byChannel == c) {
            first = j;
            break;
        }
    }
    if (first < 0 || (entries[first].bySubSecond & 0x80))
        return first;
    for (int j = first - 1; j >= 0; --j)
        if (entries[j].byChannel == c && (entries[j].bySubSecond & 0x80))
            return j;
    return first;
}

// Reads and decodes channel c's frames of the selected range (after the frames it needs from before).
void CheckChannel(CRecordReader& rec, CFrameDecoder& decoder, int c, ChannelCheck& result, std::atomic<int>& done)
{
    result = ChannelCheck();
    result.nChannel = c;
    const int start = FirstToRead(rec, c);
    if (start < 0)
        return;
    const int rangeFirst = rec.m_nRangeFirst;
    const uint32_t dwMask = 1u << c;
    rec.SetCursorBefore(0, start);

    CDamageRule rule;
    bool bReady = false;  // the decoder is set up for nWidth x nHeight
    int nWidth = 0, nHeight = 0;
    bool bHavePrev = false;
    int32_t tPrev = 0;
    FrameInfo info;
    char reason[256];

    // Notes a frame of the range in the timeline (gaps, backward times); frames read only to build the
    // picture are not part of the report. Times are subtracted in 64 bits: an index may hold any 32-bit
    // time.
    const auto inRange = [&](int nIndex, int32_t t) {
        if (nIndex < rangeFirst)
            return false;
        ++result.nFrames;
        done.fetch_add(1, std::memory_order_relaxed);
        if (bHavePrev && t < tPrev)
            result.backward.push_back({nIndex, t, tPrev});
        else if (bHavePrev && int64_t{t} - tPrev > kCheckGapSeconds)
            result.gaps.push_back({tPrev, t});
        bHavePrev = true;
        tPrev = t;
        return true;
    };
    // Files the frame by its fate; only frames of the range are reported.
    const auto note = [&](FrameFate fate, bool bReport, int nIndex, int32_t t, const char* pszReason) {
        if (!bReport)
            return;
        switch (fate) {
        case FrameFate::Damaged:
            result.damaged.push_back({nIndex, t, pszReason});
            break;
        case FrameFate::NoKeyFrame:
            result.noKeyFrame.push_back({nIndex, t, kNoKeyFrameReason});
            break;
        case FrameFate::KeptAfterDamage:
            result.afterDamage.push_back({nIndex, t, kAfterDamageNote});
            break;
        case FrameFate::Kept:
            break;
        }
    };

    for (;;) {
        const FrameRead read = rec.ReadFrame(dwMask, info);
        if (read.IsEnd())
            break;
        if (read.IsUnreadable()) {
            std::snprintf(reason, sizeof reason, "cannot read: %s", read.pszWhy);
            note(rule.Damaged(), inRange(read.nIndex, read.tTime), read.nIndex, read.tTime, reason);
            continue;
        }
        const bool bReport = inRange(info.nIndex, info.tTime);
        if (!info.bKeyFrame && !rule.CanPatch()) {
            note(rule.NoKeyFrame(), bReport, info.nIndex, info.tTime, "");
            continue;
        }
        if (info.nWidth != nWidth || info.nHeight != nHeight || !bReady) {
            if (!info.bKeyFrame) {
                std::snprintf(reason, sizeof reason, "its header declares %d x %d, not the picture's %d x %d",
                              info.nWidth, info.nHeight, nWidth, nHeight);
                note(rule.Damaged(), bReport, info.nIndex, info.tTime, reason);
                continue;
            }
            // A key frame of another size starts a new picture: the old one, which changed-block frames
            // patched, is gone.
            bReady = decoder.Init(info.nWidth, info.nHeight, 0) != FALSE;
            nWidth = info.nWidth;
            nHeight = info.nHeight;
            rule.Restart();
            if (!bReady) {
                std::snprintf(reason, sizeof reason, "its picture size %d x %d cannot be set up", info.nWidth,
                              info.nHeight);
                note(rule.Damaged(), bReport, info.nIndex, info.tTime, reason);
                continue;
            }
        }
        decoder.Decode(read.pPayload, info.nLength, info.bKeyFrame, info.nBlocks);
        if (!decoder.m_bApplied) {
            std::snprintf(reason, sizeof reason, "cannot decode: %s", decoder.GetLastFailure());
            note(rule.Damaged(), bReport, info.nIndex, info.tTime, reason);
            continue;
        }
        note(rule.Decoded(info.bKeyFrame != 0), bReport, info.nIndex, info.tTime, "");
    }
    decoder.Release();
}

}  // namespace

bool CheckChannels(const CheckRequest& request, std::vector<ChannelCheck>& results,
                   const std::function<void(int nDone)>& progress, std::string* pWhy)
{
    const int nChannels = static_cast<int>(request.channels.size());
    results.assign(request.channels.size(), ChannelCheck());
    int nWorkers = request.nWorkers > 0 ? request.nWorkers : static_cast<int>(std::thread::hardware_concurrency());
    nWorkers = std::clamp(nWorkers, 1, std::max(nChannels, 1));

    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::mutex lock;  // guards running
    std::condition_variable finished;
    int running = nWorkers;

    // The recording is opened once (or not at all, when the caller has it open); each worker reads
    // through a reader of its own on its index.
    CRecordFile opened;
    if (request.index) {
        opened.Attach(request.index);
    } else if (!opened.Open(request.path.c_str())) {
        if (pWhy)
            *pWhy = request.path + ": cannot be opened (" +
                    (opened.GetOpenFailure().empty() ? "" : opened.GetOpenFailure() + "; ") + "code " +
                    std::to_string(opened.m_nStatus) + ")";
        return false;
    }
    // Each worker writes only the results of the channels it took; the caller reads them after the join.
    const auto work = [&]() {
        CRecordReader rec(opened.GetIndex());
        CFrameDecoder decoder;
        // A range that holds no frame leaves the whole recording selected: nothing is read then.
        const bool bEmpty = request.bRange &&
                            (!rec.SelectRange(request.tFrom, request.tTo - 1) || rec.GetRangeStart() >= request.tTo);
        for (int k; (k = next.fetch_add(1)) < nChannels;) {
            if (bEmpty)
                results[k].nChannel = request.channels[k];
            else
                CheckChannel(rec, decoder, request.channels[k], results[k], done);
        }
        std::lock_guard<std::mutex> guard(lock);
        --running;
        finished.notify_all();
    };

    std::vector<std::thread> threads;
    for (int i = 0; i < nWorkers; ++i)
        threads.emplace_back(work);
    {
        std::unique_lock<std::mutex> guard(lock);
        while (running > 0) {
            finished.wait_for(guard, std::chrono::milliseconds(100));
            if (progress) {
                guard.unlock();
                progress(done.load(std::memory_order_relaxed));
                guard.lock();
            }
        }
    }
    for (std::thread& t : threads)
        t.join();
    if (progress)
        progress(done.load());
    return true;
}
