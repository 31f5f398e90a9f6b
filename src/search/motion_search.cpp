#include "search/motion_search.h"
#include "search/motion_scan.h"

#include "platform/byte_order.h"
#include "platform/localtime.h"
#include "store/recorded_time.h"
#include "platform/worker_pool.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <memory>
#include <set>
#include <utility>

using namespace motion_detail;

namespace {




void AddDamage(MotionResult& result, int nIndex, int32_t tTime, std::string why)
{
    result.nDamaged += 1;
    if (result.damaged.size() < MotionResult::kMaxDamageListed)
        result.damaged.push_back({nIndex, tTime, std::move(why)});
}

void Gather(MotionResult& result, std::vector<CEventBuilder>& builders)
{
    for (CEventBuilder& b : builders) {
        b.Close();
        result.events.insert(result.events.end(), b.Events().begin(), b.Events().end());
    }
}

// Inside: the block's part in the picture and the region share a pixel.
bool BlockInRegion(int bx, int by, int nWidth, int nHeight, const PixelRect& r)
{
    const int64_t x0 = int64_t{bx} * kBlockSize, y0 = int64_t{by} * kBlockSize;
    const int64_t x1 = std::min<int64_t>(x0 + kBlockSize, nWidth), y1 = std::min<int64_t>(y0 + kBlockSize, nHeight);
    const int64_t rx1 = int64_t{r.x} + r.w, ry1 = int64_t{r.y} + r.h;
    return std::max<int64_t>(x0, r.x) < std::min(x1, rx1) && std::max<int64_t>(y0, r.y) < std::min(y1, ry1);
}

bool BlockInRegions(int bx, int by, int nWidth, int nHeight, const std::vector<PixelRect>& regions)
{
    if (regions.empty())
        return true;
    for (const PixelRect& r : regions)
        if (BlockInRegion(bx, by, nWidth, nHeight, r))
            return true;
    return false;
}


}  // namespace

std::string CheckBlockList(const BYTE* pBlocks, int nBlocks, int nLength, int nWidth, int nHeight)
{
    char text[96];
    if (nBlocks < 0) {
        std::snprintf(text, sizeof text, "negative block count %d", nBlocks);
        return text;
    }
    if (int64_t{nBlocks} * 2 > nLength)
        return "block list longer than the payload";
    if (nWidth <= 0 || nHeight <= 0 || int64_t{nWidth} * nHeight > INT_MAX) {
        std::snprintf(text, sizeof text, "the picture size %d x %d has no blocks", nWidth, nHeight);
        return text;
    }
    // In 64 bits: a frame header may declare a width near 2^31 with a height of 1.
    const int64_t blocksX = BlocksAcross(nWidth);
    const int64_t blocksY = BlocksAcross(nHeight);
    if (nBlocks > blocksX * blocksY) {
        std::snprintf(text, sizeof text, "%d blocks, more than the picture's %lld", nBlocks,
                      static_cast<long long>(blocksX * blocksY));
        return text;
    }
    for (int i = 0; i < nBlocks; ++i) {
        const unsigned block = platform::LoadLe16(pBlocks + 2 * i);
        if ((block & 0xFF) >= blocksX || (block >> 8) >= blocksY) {
            std::snprintf(text, sizeof text, "block 0x%04X outside the %lld x %lld block grid", block,
                          static_cast<long long>(blocksX), static_cast<long long>(blocksY));
            return text;
        }
    }
    return "";
}

MotionResult SearchMotionPlain(const CRecordReader& rec, const MotionQuery& query)
{
    MotionResult result;
    std::vector<CEventBuilder> builders;
    for (int c = 0; c < kRecordChannels; ++c) {
        if (!((query.dwChannels >> c) & 1u))
            continue;
        CRecordReader reader;
        if (!SelectQueryRange(rec, query, reader))
            return result;
        const int clock = ChannelClock(reader, c);
        builders.emplace_back(c, query);
        FrameInfo info;
        for (FrameRead read = reader.ReadFrame(1u << c, info); !read.IsEnd(); read = reader.ReadFrame(1u << c, info)) {
            result.nFrames += 1;
            if (read.IsUnreadable()) {
                AddDamage(result, read.nIndex, read.tTime, read.pszWhy);
                continue;
            }
            if (info.bKeyFrame) {
                result.nKeyFrames += 1;
                continue;
            }
            const std::string why = CheckBlockList(read.pPayload, info.nBlocks, info.nLength, info.nWidth, info.nHeight);
            if (!why.empty()) {
                AddDamage(result, read.nIndex, read.tTime, why);
                continue;
            }
            std::set<unsigned> inside;
            for (int i = 0; i < info.nBlocks; ++i) {
                const unsigned block = platform::LoadLe16(read.pPayload + 2 * i);
                if (BlockInRegions(static_cast<int>(block & 0xFF), static_cast<int>(block >> 8), info.nWidth, info.nHeight,
                                   query.regions))
                    inside.insert(block);
            }
            if (static_cast<int>(inside.size()) >= query.nMinBlocks && !inside.empty())
                builders.back().Add(read.nIndex, RecordedMicros(info.tTime, info.nSubSecond, clock),
                                    static_cast<int>(inside.size()));
        }
    }
    Gather(result, builders);
    std::sort(result.damaged.begin(), result.damaged.end(),
              [](const MotionDamage& a, const MotionDamage& b) { return a.nIndex < b.nIndex; });
    return result;
}

namespace {


// One scanning thread's scratch: the region masks of the picture sizes met so far, and which block
// numbers the frame at hand has counted already: a bit per 16-bit block number (8 KB, which stays in the
// first-level cache; a 32-bit stamp per number, 256 KB, was evicted by the frame data streaming past:
// 0.165 s against 0.10 s for the hour of the benchmark on one thread), cleared again after each frame.
struct ScanScratch {
    RegionMasks masks;
    std::vector<uint64_t> counted = std::vector<uint64_t>((1u << 16) / 64, 0u);
};

// What SearchMotion's chunks share.
struct ScanContext {
    CMappedScan scan;
    const MotionQuery& query;
    std::array<int, kRecordChannels> clock;
};

// Scans the entries [nFrom, nTo) as the plain walk reads each of them.
void ScanChunk(const ScanContext& ctx, int nFrom, int nTo, ScanScratch& scratch, ChunkScan& out)
{
    std::vector<BYTE> buffer;
    const IndexEntry* entries = ctx.scan.entries;
    ctx.scan.ForEach(nFrom, nTo, [&](int i) {
        out.nFrames += 1;
        const auto damage = [&](std::string why) {
            out.nDamaged += 1;
            if (out.damaged.size() < MotionResult::kMaxDamageListed)
                out.damaged.push_back({i, entries[i].tTime, std::move(why)});
        };
        FrameInfo info;
        const BYTE* pBlocks = nullptr;
        if (const char* why = ctx.scan.Read(i, info, pBlocks, buffer); *why) {
            damage(why);
            return;
        }
        if (info.bKeyFrame) {
            out.nKeyFrames += 1;
            return;
        }
        const int nBlocks = info.nBlocks;
        // CheckBlockList's checks, made on the way (its words are asked for only when one fails).
        bool usable = nBlocks >= 0 && int64_t{nBlocks} * 2 <= info.nLength && info.nWidth > 0 && info.nHeight > 0 &&
                      int64_t{info.nWidth} * info.nHeight <= INT_MAX;
        if (!usable) {
            damage(CheckBlockList(pBlocks, nBlocks, info.nLength, info.nWidth, info.nHeight));
            return;
        }
        const RegionMask& grid = scratch.masks.MaskOf(info.nWidth, info.nHeight, ctx.query.regions);
        usable = int64_t{nBlocks} <= int64_t{grid.nBlocksX} * grid.nBlocksY;
        int inside = 0;
        int k = 0;
        for (; usable && k < nBlocks; ++k) {
            const unsigned block = platform::LoadLe16(pBlocks + 2 * k);
            const int bx = static_cast<int>(block & 0xFF), by = static_cast<int>(block >> 8);
            if (bx >= grid.nBlocksX || by >= grid.nBlocksY) {
                usable = false;
                break;
            }
            uint64_t& word = scratch.counted[block >> 6];
            const uint64_t bit = uint64_t{1} << (block & 63);
            if (grid.inside[block >> 6] & bit & ~word) {
                word |= bit;
                ++inside;
            }
        }
        for (int j = 0; j < k; ++j) {
            const unsigned block = platform::LoadLe16(pBlocks + 2 * j);
            scratch.counted[block >> 6] = 0;
        }
        if (!usable) {
            damage(CheckBlockList(pBlocks, nBlocks, info.nLength, info.nWidth, info.nHeight));
            return;
        }
        if (inside >= ctx.query.nMinBlocks && inside > 0) {
            const int c = entries[i].byChannel;
            out.moving.push_back({i, c, inside, RecordedMicros(info.tTime, info.nSubSecond, ctx.clock[static_cast<size_t>(c)])});
        }
    });
}

}  // namespace

namespace motion_detail {

MotionResult RunChunks(const CRecordReader& range, const MotionQuery& query, const MotionProgress* pProgress,
                       int nChunkEntries, const ChunkScanner& scan)
{
    MotionResult result;
    const uint32_t dwChannels = query.dwChannels & 0xFFFFu;
    std::array<int, kRecordChannels> builderOf{};
    std::vector<CEventBuilder> builders;
    for (int c = 0; c < kRecordChannels; ++c) {
        builderOf[static_cast<size_t>(c)] = -1;
        if ((dwChannels >> c) & 1u) {
            builderOf[static_cast<size_t>(c)] = static_cast<int>(builders.size());
            builders.emplace_back(c, query);
        }
    }

    // The entries a reader's forward reads pass through.
    const int first = range.GetRangeFirst();
    const int end = range.GetForwardEnd();
    const int64_t total = end - first;

    // The entries go in chunks to the pool's threads, a batch of chunks at a time, and what each chunk
    // found is taken in table order, as one pass would. Two threads: the waits for memory and the
    // kernel's mapping of the data file's pages (a quarter of the time) overlap; the hour of the
    // benchmark took 0.165 s on one thread, 0.10 s on two.
    const int kChunk = std::max(1, nChunkEntries);
    CWorkerPool pool(2);
    const int nThreads = pool.GetThreadCount();
    const int nBatch = 4 * nThreads;
    // Two sets of chunks: while the pool scans a batch into one, one of its parts takes the previous
    // batch's findings from the other into the events (that taking is one thread's work; done after each
    // batch it left the other thread idle: the cached search of the benchmark's hour took 6.1 ms so and
    // 5.0 ms this way).
    std::vector<ChunkScan> chunks[2] = {std::vector<ChunkScan>(static_cast<size_t>(nBatch)),
                                        std::vector<ChunkScan>(static_cast<size_t>(nBatch))};
    int nPending = 0;  // chunks of the previous batch not yet taken
    int pendingSet = 0;
    const auto take = [&](std::vector<ChunkScan>& set, int nParts) {
        for (int n = 0; n < nParts; ++n) {
            ChunkScan& c = set[static_cast<size_t>(n)];
            result.nFrames += c.nFrames;
            result.nKeyFrames += c.nKeyFrames;
            result.nDamaged += c.nDamaged;
            for (MotionDamage& d : c.damaged)
                if (result.damaged.size() < MotionResult::kMaxDamageListed)
                    result.damaged.push_back(std::move(d));
            for (const MotionFrame& f : c.moving)
                builders[static_cast<size_t>(builderOf[static_cast<size_t>(f.nChannel)])].Add(f.nIndex, f.t, f.nBlocks);
        }
    };
    for (int from = first, batch = 0; from < end; ++batch) {
        if (StopOrReport(pProgress, from - first, total)) {
            result.bStopped = true;
            break;
        }
        const int nParts = static_cast<int>(std::min<int64_t>(nBatch, (int64_t{end} - from + kChunk - 1) / kChunk));
        std::vector<ChunkScan>& set = chunks[batch & 1];
        // Parts 0 .. nParts - 1 scan this batch's chunks; part nParts, when there is one, takes the
        // previous batch's.
        pool.RunAll(nParts + (nPending > 0 ? 1 : 0), [&](int n, int nThread) {
            if (n == nParts) {
                take(chunks[pendingSet], nPending);
                return;
            }
            ChunkScan& out = set[static_cast<size_t>(n)];
            out = ChunkScan();
            const int64_t a = int64_t{from} + int64_t{n} * kChunk;
            scan(static_cast<int>(a), static_cast<int>(std::min<int64_t>(end, a + kChunk)), nThread, out);
        });
        nPending = nParts;
        pendingSet = batch & 1;
        from = static_cast<int>(std::min<int64_t>(end, int64_t{from} + int64_t{nParts} * kChunk));
    }
    take(chunks[pendingSet], nPending);
    if (pProgress && pProgress->fnProgress && !result.bStopped)
        pProgress->fnProgress(total, total);
    for (CEventBuilder& b : builders) {
        b.Close();
        result.events.insert(result.events.end(), b.Events().begin(), b.Events().end());
    }
    return result;
}

}  // namespace motion_detail

MotionResult SearchMotion(const CRecordReader& rec, const MotionQuery& query, const MotionProgress* pProgress,
                          int nChunkEntries)
{
    CRecordReader range;
    if (!SelectQueryRange(rec, query, range))
        return MotionResult();
    const CRecordIndex& index = *rec.GetIndex();
    // The frame headers and block lists are read in place from mappings of the files. A file cut short
    // while it was mapped (a disk pulled out, a file truncated) turns what lay past its new end into
    // zeros, which are no block lists: the search is then made again with positional reads, which see
    // the files as they are now (the frames cut off are unreadable, and named so).
    MotionResult result;
    for (const CRecordIndex::FileReads reads : {CRecordIndex::FileReads::Mapped, CRecordIndex::FileReads::Plain}) {
        const std::unique_ptr<CRecordIndex::Mapped> mapped = index.MapFiles(reads);
        const ScanContext ctx{{index, *mapped, range.GetEntries(), query.dwChannels & 0xFFFFu}, query, ChannelClocks(range)};
        std::vector<ScanScratch> scratch(2);
        result = RunChunks(range, query, pProgress, nChunkEntries, [&](int nFrom, int nTo, int nThread, ChunkScan& out) {
            ScanChunk(ctx, nFrom, nTo, scratch[static_cast<size_t>(nThread)], out);
        });
        if (!mapped->WasCut() || result.bStopped)
            break;
    }
    return result;
}

std::vector<int> MotionEventsByStart(const std::vector<MotionEvent>& events)
{
    std::vector<int> order(events.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    std::stable_sort(order.begin(), order.end(), [&events](int a, int b) {
        return events[static_cast<size_t>(a)].tStart < events[static_cast<size_t>(b)].tStart;
    });
    return order;
}

namespace {

// The second of channel e.nChannel's key frame (by the index's key flag) at or before the event's first
// frame, walking the table back from it; INT64_MAX when none lies within kKeyFrameReach seconds.
int64_t KeySecondBefore(const CRecordReader& rec, const MotionEvent& e)
{
    const IndexEntry* entries = rec.GetEntries();
    const int n = static_cast<int>(rec.GetEntryCount());
    if (!entries || e.nFirstIndex < 0 || e.nFirstIndex >= n)
        return INT64_MAX;
    const int64_t tEvent = entries[e.nFirstIndex].tTime;
    for (int i = e.nFirstIndex; i >= 0; --i) {
        const IndexEntry& entry = entries[i];
        if (tEvent - entry.tTime > kKeyFrameReach)
            break;
        if (entry.byChannel == e.nChannel && (entry.bySubSecond & 0x80) != 0)
            return entry.tTime <= tEvent ? entry.tTime : INT64_MAX;
    }
    return INT64_MAX;
}

}  // namespace

std::vector<MotionClip> MotionClips(const std::vector<MotionEvent>& events, int64_t aroundMicros, const CRecordReader* pRec)
{
    using platform::FloorSeconds;
    std::vector<MotionClip> clips;
    for (const MotionEvent& e : events) {
        int64_t from = FloorSeconds(e.tStart - aroundMicros);
        if (pRec)
            from = std::min(from, KeySecondBefore(*pRec, e));
        const int64_t to = std::max(-FloorSeconds(-(e.tEnd + aroundMicros)), from + 10);  // rounded up
        if (!clips.empty() && clips.back().nChannel == e.nChannel && from <= clips.back().tTo)
            clips.back().tTo = std::max(clips.back().tTo, to);
        else
            clips.push_back({e.nChannel, from, to});
    }
    return clips;
}

std::vector<MotionReel> MotionReels(const std::vector<MotionEvent>& events, int64_t aroundMicros, const CRecordReader* pRec)
{
    std::vector<MotionReel> reels;
    for (size_t i = 0; i < events.size();) {
        const int nChannel = events[i].nChannel;
        std::vector<MotionEvent> ofChannel;
        for (; i < events.size() && events[i].nChannel == nChannel; ++i)
            ofChannel.push_back(events[i]);
        const std::vector<MotionClip> clips = MotionClips(ofChannel, aroundMicros, pRec);
        MotionReel reel;
        reel.clip = {nChannel, clips.front().tFrom, clips.back().tTo};
        for (size_t k = 0; k < ofChannel.size(); ++k) {
            const MotionEvent& e = ofChannel[k];
            ManifestBookmark m;
            m.nId = static_cast<int>(k + 1);
            m.tStart = e.tStart;
            m.tEnd = e.tEnd;
            m.channels = {e.nChannel + 1};
            m.title = "motion " + std::to_string(k + 1) + ": " +
                      platform::FormatLocal(platform::FloorSeconds(e.tStart)) + ", peak " +
                      std::to_string(e.nPeakBlocks) + " blocks";
            m.tags = {"motion"};
            reel.chapters.push_back(std::move(m));
        }
        reels.push_back(std::move(reel));
    }
    return reels;
}
