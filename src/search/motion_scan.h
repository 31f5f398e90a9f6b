// What the motion searches share (search/motion_search.cpp, search/motion_cache.cpp); not for other
// callers. The events of a channel built from its moving frames in table order, the regions as block
// ranges for a picture size, and the driver that scans a range's table entries in chunks on two threads
// and takes what each chunk found in table order.
#pragma once

#include "search/motion_search.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace motion_detail {

constexpr int kBlockSize = 16;
// The blocks along a side of nSize pixels, in 64 bits (a width from a frame header may be near 2^31).
constexpr int64_t BlocksAcross(int64_t nSize)
{
    return (nSize + kBlockSize - 1) / kBlockSize;
}

// The events of one channel, fed its motion frames in file order.
class CEventBuilder {
public:
    CEventBuilder(int nChannel, const MotionQuery& query) : m_nChannel(nChannel), m_query(query) {}

    void Add(int nIndex, int64_t t, int nBlocks)
    {
        if (m_bOpen && (t - m_event.tEnd < m_query.nGapMicros && m_event.tEnd - t < m_query.nGapMicros)) {
            // Times that run backward (a clock set back) stay in the event they come close to.
            m_event.tStart = std::min(m_event.tStart, t);
            m_event.tEnd = std::max(m_event.tEnd, t);
            m_event.nPeakBlocks = std::max(m_event.nPeakBlocks, nBlocks);
            m_event.nFrames += 1;
            m_event.nLastIndex = nIndex;
            return;
        }
        Close();
        m_bOpen = true;
        m_event = MotionEvent{m_nChannel, t, t, nBlocks, 1, nIndex, nIndex};
    }

    // Ends the open event; it is kept when it lasts long enough.
    void Close()
    {
        if (m_bOpen && m_event.tEnd - m_event.tStart >= m_query.nMinDurationMicros)
            m_events.push_back(m_event);
        m_bOpen = false;
    }

    std::vector<MotionEvent>& Events() { return m_events; }

private:
    const int m_nChannel;
    const MotionQuery& m_query;
    bool m_bOpen = false;
    MotionEvent m_event;
    std::vector<MotionEvent> m_events;
};

// A reader of the recording with the query's range selected; false when the range holds no entry.
inline bool SelectQueryRange(const CRecordReader& rec, const MotionQuery& query, CRecordReader& range)
{
    range.Attach(rec.GetIndex());
    const int64_t from = std::clamp<int64_t>(query.tFrom, INT32_MIN, INT32_MAX);
    const int64_t to = std::clamp<int64_t>(query.tTo, INT32_MIN, INT32_MAX);
    return range.m_bOpen && range.SelectRange(from, to);
}

inline int64_t FloorDiv(int64_t a, int64_t b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// The query's regions as ranges of block columns and rows for one picture size: block (bx, by) falls
// in region r when bx and by lie in r's ranges, which is BlockInRegion's rule worked out once per size
// (a block's part in the picture and the region share a pixel along both axes).
struct RegionGrid {
    struct Range {
        int64_t x0, x1, y0, y1;  // inclusive; empty when x0 > x1 or y0 > y1
    };
    int nWidth = -1;
    int nHeight = -1;
    int nBlocksX = 0;
    int nBlocksY = 0;
    bool bWhole = true;
    std::vector<Range> ranges;

    // Along one axis: the blocks whose part of [0, nSize) shares a pixel with [r0, r0 + rn).
    static void Span(int64_t r0, int64_t rn, int nSize, int64_t& lo, int64_t& hi)
    {
        const int64_t end = std::min<int64_t>(nSize, r0 + rn);
        if (rn <= 0 || r0 >= end || end <= 0) {
            lo = 1;
            hi = 0;
            return;
        }
        lo = std::max<int64_t>(0, FloorDiv(r0, kBlockSize));
        hi = FloorDiv(end - 1, kBlockSize);
    }

    void Set(int w, int h, const std::vector<PixelRect>& regions)
    {
        nWidth = w;
        nHeight = h;
        nBlocksX = static_cast<int>(BlocksAcross(w));  // fits: at most 2^27 for any int
        nBlocksY = static_cast<int>(BlocksAcross(h));
        bWhole = regions.empty();
        ranges.clear();
        for (const PixelRect& r : regions) {
            Range g;
            Span(r.x, r.w, w, g.x0, g.x1);
            Span(r.y, r.h, h, g.y0, g.y1);
            ranges.push_back(g);
        }
    }

    bool Inside(int bx, int by) const
    {
        if (bWhole)
            return true;
        for (const Range& g : ranges)
            if (bx >= g.x0 && bx <= g.x1 && by >= g.y0 && by <= g.y1)
                return true;
        return false;
    }
};

// The regions for one picture size as a bit per 16-bit block number (8 KB): set for the blocks of the
// picture's grid that fall inside (RegionGrid::Inside, worked out once per size). Block (bx, by) is bit
// (by << 8 | bx), so word by * 4 + bx / 64 is also the mask of row by's columns 64 (bx / 64) on, as the
// cache stores a frame's rows. A block is tested with one load instead of a walk over the regions'
// ranges: the benchmark's hour (two regions) took 0.044 s with the walk and 0.031 s with the mask.
//
// window: the same bits sixteen columns at a time, as the motion cache keeps a frame's changed blocks:
// entry r << 5 | k holds the bits of columns 8 k to 8 k + 15 of row r (none past column 255).
struct RegionMask {
    int nWidth = 0;
    int nHeight = 0;
    int nBlocksX = 0;
    int nBlocksY = 0;
    std::vector<uint64_t> inside;
    std::vector<uint16_t> window;

    RegionMask(int w, int h, const std::vector<PixelRect>& regions) : nWidth(w), nHeight(h), inside((1u << 16) / 64, 0u)
    {
        RegionGrid grid;
        grid.Set(w, h, regions);
        nBlocksX = grid.nBlocksX;
        nBlocksY = grid.nBlocksY;
        for (int by = 0; by < std::min(nBlocksY, 256); ++by)
            for (int bx = 0; bx < std::min(nBlocksX, 256); ++bx)
                if (grid.Inside(bx, by)) {
                    const unsigned block = static_cast<unsigned>(by) << 8 | static_cast<unsigned>(bx);
                    inside[block >> 6] |= uint64_t{1} << (block & 63);
                }
        window.assign(256 * 32, 0);
        const auto byteOf = [&](unsigned row, unsigned k) {
            return k < 32 ? static_cast<unsigned>(inside[row * 4 + k / 8] >> (8 * (k % 8))) & 0xFFu : 0u;
        };
        for (unsigned row = 0; row < 256; ++row)
            for (unsigned k = 0; k < 32; ++k)
                window[row << 5 | k] = static_cast<uint16_t>(byteOf(row, k) | byteOf(row, k + 1) << 8);
    }
};

// A scanning thread's region masks, one per picture size met (channels of different sizes take turns in
// the table, so each keeps its own rather than making it again at every change).
struct RegionMasks {
    std::vector<std::unique_ptr<RegionMask>> masks;
    const RegionMask* pMask = nullptr;

    const RegionMask& MaskOf(int w, int h, const std::vector<PixelRect>& regions)
    {
        if (pMask && pMask->nWidth == w && pMask->nHeight == h)
            return *pMask;
        for (const auto& m : masks)
            if (m->nWidth == w && m->nHeight == h)
                return *(pMask = m.get());
        masks.push_back(std::make_unique<RegionMask>(w, h, regions));
        return *(pMask = masks.back().get());
    }
};

// What a scan of a run of table entries found, for feeding the event builders in table order.
struct MotionFrame {
    int nIndex;
    int nChannel;
    int nBlocks;  // changed blocks inside the regions
    int64_t t;    // recorded instant
};
struct ChunkScan {
    std::vector<MotionFrame> moving;
    std::vector<MotionDamage> damaged;  // the first kMaxDamageListed of the chunk
    int64_t nFrames = 0;
    int64_t nKeyFrames = 0;
    int64_t nDamaged = 0;
};

// Reading the frame headers and block lists of table entries from the mapped files, the entries of the
// asked channels one after the other with their frame records fetched into the cache ahead of them.
struct CMappedScan {
    const CRecordIndex& index;
    const CRecordIndex::Mapped& mapped;
    const IndexEntry* entries;
    uint32_t dwChannels;  // the asked channels: bit c for channel c

    bool Asked(int i) const
    {
        const unsigned c = entries[i].byChannel;
        return c < kRecordChannels && ((dwChannels >> c) & 1u) != 0;
    }

    // fn(i) for every asked entry i of [nFrom, nTo), in order.
    template <typename Fn>
    void ForEach(int nFrom, int nTo, Fn fn) const
    {
        // The frame records of the asked entries this far ahead are fetched into the cache while the
        // current one is read: each lies kilobytes after the one before, a miss in the cache and the TLB
        // that the processor's own prefetcher does not foresee. The search of an hour of 16 D1 channels
        // (345,600 frames, 1.4 GB) on two threads: 0.120 s one ahead, 0.091 s 4 or 16 ahead, 0.103 s
        // 64 ahead (more fetches in flight than the core can follow).
        constexpr int kAhead = 16;
        int ahead = nFrom;  // the next entry to prefetch
        for (int n = 0; n < kAhead && ahead < nTo; ++ahead)
            if (Asked(ahead)) {
                index.PrefetchMappedEntry(mapped, ahead);
                ++n;
            }
        for (int i = nFrom; i < nTo; ++i) {
            if (!Asked(i))
                continue;
            while (ahead < nTo && !Asked(ahead))
                ++ahead;
            if (ahead < nTo)
                index.PrefetchMappedEntry(mapped, ahead++);
            fn(i);
        }
    }

    // Reads entry i as the reader would: "" with info filled and *ppBlocks at its payload (where a
    // changed-block frame's block list lies), else why. buffer serves the entries of files that could
    // not be mapped.
    const char* Read(int i, FrameInfo& info, const BYTE*& pBlocks, std::vector<BYTE>& buffer) const
    {
        const BYTE* pRecord = nullptr;
        size_t headerAt = 0;
        if ((!mapped.data.Data() || !mapped.index.Data()) && buffer.size() < static_cast<size_t>(kFrameBufferSize))
            buffer.resize(kFrameBufferSize);
        const char* why = index.ReadMappedEntry(mapped, i, buffer.data(), &pRecord, info, headerAt);
        if (!*why)
            pBlocks = pRecord + headerAt + kFrameHeaderSize;
        return why;
    }
};

// Between batches of a search, on the thread that called it: true when pProgress asks the search to
// stop; else tells it of the entries done so far (MotionProgress, motion_search.h).
inline bool StopOrReport(const MotionProgress* pProgress, int64_t nDone, int64_t nTotal)
{
    if (!pProgress)
        return false;
    if (pProgress->pStop && pProgress->pStop->load(std::memory_order_relaxed))
        return true;
    if (pProgress->fnProgress)
        pProgress->fnProgress(nDone, nTotal);
    return false;
}

// Scans the table entries [nFrom, nTo) of a chunk into out, on pool thread nThread (0 or 1: the index of
// that thread's scratch). Runs on the pool's threads, two chunks at once.
using ChunkScanner = std::function<void(int nFrom, int nTo, int nThread, ChunkScan& out)>;

// The search's driver: the entries of range's range that its forward reads pass through, in chunks of
// nChunkEntries, scanned by scan, then taken in table order into events (the query's gap and minimum
// length). Progress and stopping before each batch of chunks, as MotionProgress describes.
MotionResult RunChunks(const CRecordReader& range, const MotionQuery& query, const MotionProgress* pProgress,
                       int nChunkEntries, const ChunkScanner& scan);

}  // namespace motion_detail
