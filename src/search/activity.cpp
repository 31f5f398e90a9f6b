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
    q.tFrom = FloorDiv(tFrom, 1'000'000);
    q.tTo = FloorDiv(tTo - 1, 1'000'000);
    return SelectQueryRange(rec, q, range);
}

ActivityStrip EmptyStrip(int64_t tFrom, int64_t tTo, int nBuckets)
{
    ActivityStrip strip;
    if (nBuckets < 1 || tTo <= tFrom)
        return strip;
    strip.tFrom = tFrom;
    strip.tTo = tTo;
    strip.nBuckets = nBuckets;
    strip.counts.assign(static_cast<size_t>(kRecordChannels) * static_cast<size_t>(nBuckets), 0);
    return strip;
}

// The bucket of instant t, or -1 outside the strip.
int BucketOf(const ActivityStrip& s, int64_t t)
{
    if (t < s.tFrom || t >= s.tTo)
        return -1;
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
        CRecordReader reader;
        if (!SelectStripRange(rec, tFrom, tTo, reader))
            return strip;
        const int clock = ChannelClock(reader, c);
        FrameInfo info;
        for (FrameRead read = reader.ReadFrame(1u << c, info); !read.IsEnd(); read = reader.ReadFrame(1u << c, info)) {
            if (!read.IsFrame() || info.bKeyFrame ||
                !CheckBlockList(read.pPayload, info.nBlocks, info.nLength, info.nWidth, info.nHeight).empty())
                continue;
            const int b = BucketOf(strip, RecordedMicros(info.tTime, info.nSubSecond, clock));
            if (b < 0)
                continue;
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
    if (strip.nBuckets == 0 || !cache.IsReady() || cache.GetEntryCount() != rec.GetEntryCount() ||
        !SelectStripRange(rec, tFrom, tTo, range))
        return strip;
    const IndexEntry* entries = range.GetEntries();
    const std::array<int, kRecordChannels> clock = ChannelClocks(range);
    const int first = range.GetRangeFirst();
    const int end = range.GetForwardEnd();

    // The entries in chunks on two threads, each adding into counts of its own; the sums are the same
    // in any order.
    constexpr int kChunk = 1 << 15;
    CWorkerPool pool(2);
    std::vector<std::vector<uint32_t>> sums(static_cast<size_t>(pool.GetThreadCount()),
                                            std::vector<uint32_t>(strip.counts.size(), 0));
    const int nParts = static_cast<int>((int64_t{end} - first + kChunk - 1) / kChunk);
    pool.RunAll(nParts, [&](int n, int nThread) {
        std::vector<uint32_t>& sum = sums[static_cast<size_t>(nThread)];
        const int to = static_cast<int>(std::min<int64_t>(end, int64_t{first} + int64_t{n + 1} * kChunk));
        for (int i = first + n * kChunk; i < to; ++i) {
            const unsigned c = entries[i].byChannel;
            if (c >= kRecordChannels || !((dwChannels >> c) & 1u))
                continue;
            const uint8_t* r = cache.Record(i);
            if (!r || *r != CMotionCache::kChanged)
                continue;
            const CMotionCache::Changed changed = CMotionCache::ReadChanged(r);
            if (changed.nSize >= cache.Sizes().size())
                continue;
            const int b = BucketOf(strip, RecordedMicros(entries[i].tTime, changed.nSubSecond, clock[c]));
            if (b < 0)
                continue;
            const int words = CMotionCache::RowWords(cache.Sizes()[changed.nSize].first);
            uint32_t blocks = 0;
            const uint8_t* row = changed.pRows;
            for (int k = 0; k < changed.nRows; ++k, row += 1 + 8 * words)
                for (int x = 0; x < words; ++x)
                    blocks += static_cast<uint32_t>(std::popcount(platform::LoadLe64(row + 1 + 8 * x)));
            sum[c * static_cast<size_t>(nBuckets) + static_cast<size_t>(b)] += blocks;
        }
    });
    for (const std::vector<uint32_t>& sum : sums)
        for (size_t k = 0; k < sum.size(); ++k)
            strip.counts[k] += sum[k];
    return strip;
}
