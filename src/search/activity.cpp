/*
 * Counts the changed blocks of each channel in time buckets for the activity strip, in two ways
 * that share the same bucketing. BuildActivityPlain reads each asked channel's frames through a
 * reader and counts the distinct block numbers of each changed-block frame. BuildActivity walks
 * the motion cache's frame heads on a two-thread pool and adds up the set bits of each changed
 * frame's segments. Both start from EmptyStrip, limit the recording to the strip's seconds with
 * SelectStripRange, and place each frame by its recorded microsecond instant with BucketOf.
 */
#include "search/activity.h"

#include "platform/byte_order.h"
#include "store/recorded_time.h"
#include "platform/worker_pool.h"
#include "search/motion_scan.h"

#include <algorithm>
#include <bit>
#include <set>

using namespace motion_detail;

namespace {

// The reader's range for the seconds the strip covers; false when it holds no entry.
bool SelectStripRange(const CRecordReader& rec, int64_t tFrom, int64_t tTo, CRecordReader& range)
{
    MotionQuery q;
    // Reader queries use whole seconds. FloorDiv rounds negative instants down as well, and tTo -
    // 1 turns the half-open end into the last second it covers. Example: [1 500 000, 3 000 000)
    // selects seconds 1 to 2.
    q.tFrom = FloorDiv(tFrom, 1'000'000);
    q.tTo = FloorDiv(tTo - 1, 1'000'000);
    return SelectQueryRange(rec, q, range);
}

ActivityStrip EmptyStrip(int64_t tFrom, int64_t tTo, int nBuckets)
{
    ActivityStrip strip;
    // Bad arguments give a default strip with nBuckets 0, which both builders check so they can
    // return at once.
    if (nBuckets < 1 || tTo <= tFrom)
        return strip;
    strip.tFrom = tFrom;
    strip.tTo = tTo;
    strip.nBuckets = nBuckets;
    // Every channel gets a row, asked or not, so At works for any channel; rows of channels that
    // were not asked stay 0.
    strip.counts.assign(static_cast<size_t>(kRecordChannels) * static_cast<size_t>(nBuckets), 0);
    return strip;
}

// The bucket of instant t, or -1 outside the strip.
int BucketOf(const ActivityStrip& s, int64_t t)
{
    if (t < s.tFrom || t >= s.tTo)
        return -1;
    // The product goes through 128 bits because (t - tFrom) * nBuckets can pass 64 bits for long
    // spans. Example: tFrom 0, tTo 10 000 000 and 100 buckets put t 2 550 000 in bucket 25.
    return static_cast<int>(static_cast<__int128>(t - s.tFrom) * s.nBuckets / (s.tTo - s.tFrom));
}

}  // namespace

ActivityStrip BuildActivityPlain(const CRecordReader& rec, int64_t tFrom, int64_t tTo, int nBuckets,
                                 uint32_t dwChannels)
{
    ActivityStrip strip = EmptyStrip(tFrom, tTo, nBuckets);
    if (strip.nBuckets == 0)
        return strip;
    for (int c = 0; c < kRecordChannels; ++c) {
        if (!((dwChannels >> c) & 1u))
            continue;
        // Each channel gets a fresh reader, so its pass starts at the beginning of the range.
        CRecordReader reader;
        // The range is the same for every channel, so when it is empty nothing has been counted
        // yet and the strip is returned all zero.
        if (!SelectStripRange(rec, tFrom, tTo, reader))
            return strip;
        const int clock = ChannelClock(reader, c);
        FrameInfo info;
        for (FrameRead read = reader.ReadFrame(1u << c, info); !read.IsEnd(); read = reader.ReadFrame(1u << c, info)) {
            // Key frames are skipped. So is any frame for which CheckBlockList returns a reason,
            // that is, a non-empty string.
            if (!read.IsFrame() || info.bKeyFrame ||
                !CheckBlockList(read.pPayload, info.nBlocks, info.nLength, info.nWidth, info.nHeight).empty())
                continue;
            const int b = BucketOf(strip, RecordedMicros(info.tTime, info.nSubSecond, clock));
            if (b < 0)
                continue;
            // The set counts each block once per frame even when the list repeats it, which
            // matches the bit count used with the cache.
            std::set<unsigned> blocks;
            for (int k = 0; k < info.nBlocks; ++k)
                blocks.insert(platform::LoadLe16(read.pPayload + 2 * k));
            strip.counts[static_cast<size_t>(c) * static_cast<size_t>(nBuckets) + static_cast<size_t>(b)] +=
                static_cast<uint32_t>(blocks.size());
        }
    }
    return strip;
}

ActivityStrip BuildActivity(const CRecordReader& rec, const CMotionCache& cache, int64_t tFrom, int64_t tTo,
                            int nBuckets, uint32_t dwChannels)
{
    ActivityStrip strip = EmptyStrip(tFrom, tTo, nBuckets);
    CRecordReader range;
    // A cache that is not ready, or whose entry count differs from the recording's, gives no
    // counts at all.
    if (strip.nBuckets == 0 || !cache.IsReady() || cache.GetEntryCount() != rec.GetEntryCount() ||
        !SelectStripRange(rec, tFrom, tTo, range))
        return strip;
    // The clocks are read once, before the threads start, and are then only read by them.
    const std::array<int, kRecordChannels> clock = ChannelClocks(range);
    const int first = range.GetRangeFirst();
    const int end = range.GetForwardEnd();

    // Each asked channel's frames from the cache, the channels on two threads, each adding into its own
    // row of counts: the blocks of a frame's segments.
    using Field = CMotionCache::HeadField;
    std::vector<int> asked;
    for (int c = 0; c < kRecordChannels; ++c)
        if ((dwChannels >> c) & 1u)
            asked.push_back(c);
    // Each task adds only into its own channel's row, so the two threads never write the same
    // counts.
    CWorkerPool pool(2);
    pool.RunAll(static_cast<int>(asked.size()), [&](int n, int) {
        const int c = asked[static_cast<size_t>(n)];
        uint32_t* sum = &strip.counts[static_cast<size_t>(c) * static_cast<size_t>(nBuckets)];
        const uint8_t* heads = cache.Heads(c);
        const int nHeads = cache.HeadCount(c);
        // The walk starts at the head FirstHead gives for the range's first entry. It stops at the
        // first head whose entry is at or past the forward end, which relies on heads being in
        // entry order.
        for (int k = cache.FirstHead(c, first); k < nHeads; ++k) {
            const uint8_t* h = heads + CMotionCache::kHeadSize * static_cast<size_t>(k);
            const uint32_t i = platform::LoadLe32(h + Field::kEntry);
            if (i >= static_cast<uint32_t>(end))
                break;
            int nSegments = 0;
            // Only heads of kind kChanged have segments; heads of other kinds, or ones where
            // SegmentsOf returns null, add nothing.
            const uint8_t* seg = h[Field::kKind] == CMotionCache::kChanged ? cache.SegmentsOf(h, &nSegments) : nullptr;
            if (!seg)
                continue;
            const int b = BucketOf(strip, RecordedMicros(static_cast<int32_t>(platform::LoadLe32(h + Field::kTime)),
                                                         h[Field::kSubSecond], clock[static_cast<size_t>(c)]));
            if (b < 0)
                continue;
            // Each segment adds the set bits of its 16-bit bits field, one per changed block.
            for (int k = 0; k < nSegments; ++k)
                sum[b] += static_cast<uint32_t>(
                    std::popcount(platform::LoadLe16(seg + CMotionCache::kSegmentSize * static_cast<size_t>(k) +
                                                     CMotionCache::SegmentField::kBits)));
        }
    });
    return strip;
}
