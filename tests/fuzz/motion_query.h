// What the motion fuzz targets ask of a recording, from kQueryHeadSize bytes at the head of their input:
//   byte 0      bit 0: one region (bytes 8..23), else the whole picture; bit 1: a second region, the
//               first one moved right and down by its own size; bit 2: the time range limited to the
//               seconds [first + bits 3..5, first + bits 3..5 + bits 6..7 * 3] of the recording's first
//               second (else all of it)
//   bytes 1..2  the channels (16-bit little-endian, bit c: channel c)
//   byte 3      the minimum of changed blocks inside the regions
//   byte 4      the gap that ends an event, and the time around events for their clips, in tenths of a
//               second
//   byte 5      the shortest event, in tenths of a second
//   byte 6      the table entries a thread scans at a time (0: the search's own number)
//   byte 7      the activity strip's buckets (0: an empty strip); the strip covers the time range's
//               seconds (all of the recording's when not limited)
//   bytes 8..23 the region: x, y, w, h (32-bit little-endian, signed)
#pragma once

#include "search/activity.h"
#include "search/motion_search.h"
#include "store/record_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

constexpr size_t kQueryHeadSize = 24;

struct FuzzMotionQuery {
    MotionQuery query;
    int nChunkEntries = kMotionChunkEntries;
    int nBuckets = 0;
    int64_t aroundMicros = 0;
    // The activity strip's stretch: the query's seconds, as recorded instants.
    int64_t tStripFrom = 0;
    int64_t tStripTo = 0;
};

inline int32_t FuzzLe32(const uint8_t* p)
{
    return static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

// The query of the head bytes for rec (its first and last seconds bound the time range and the strip).
inline FuzzMotionQuery FuzzQueryOf(const uint8_t* head, const CRecordReader& rec)
{
    FuzzMotionQuery q;
    const uint8_t flags = head[0];
    q.query.dwChannels = head[1] | (head[2] << 8);
    q.query.nMinBlocks = head[3];
    q.query.nGapMicros = int64_t{head[4]} * 100'000;
    q.query.nMinDurationMicros = int64_t{head[5]} * 100'000;
    q.nChunkEntries = head[6] ? head[6] : kMotionChunkEntries;
    q.nBuckets = head[7];
    q.aroundMicros = q.query.nGapMicros;
    if (flags & 1) {
        const PixelRect r{FuzzLe32(head + 8), FuzzLe32(head + 12), FuzzLe32(head + 16), FuzzLe32(head + 20)};
        q.query.regions.push_back(r);
        if (flags & 2) {
            const auto moved = [](int a, int by) { return static_cast<int>(std::clamp<int64_t>(int64_t{a} + by, INT32_MIN, INT32_MAX)); };
            q.query.regions.push_back({moved(r.x, r.w), moved(r.y, r.h), r.w, r.h});
        }
    }
    // The recording's seconds by its table (a damaged index may put them in any order).
    int64_t first = rec.GetFirstTime(), last = first;
    for (unsigned i = 0; i < rec.GetEntryCount(); ++i)
        last = std::max<int64_t>(last, rec.GetEntries()[i].tTime);
    if (flags & 4) {
        q.query.tFrom = first + ((flags >> 3) & 7);
        q.query.tTo = q.query.tFrom + 3 * (flags >> 6);
        first = q.query.tFrom;
        last = q.query.tTo;
    }
    q.tStripFrom = first * 1'000'000;
    q.tStripTo = (last + 1) * 1'000'000;
    return q;
}

// Aborts unless a search's result is what motion_search.h promises of any recording: the events of
// asked channels in channel order, each of at least one motion frame with enough blocks, lasting long
// enough, its ends in order; no more frames damaged or key than looked at; the damaged list in table
// order and no longer than the damaged frames or its limit (a cache that names a reason it does not hold
// counts that frame damaged without listing it).
inline void CheckMotionResult(const MotionResult& r, const MotionQuery& q)
{
    int lastChannel = -1;
    for (const MotionEvent& e : r.events) {
        if (e.nChannel < lastChannel || e.nChannel < 0 || e.nChannel >= kRecordChannels ||
            !((q.dwChannels >> e.nChannel) & 1u) || e.nFrames < 1 || e.tStart > e.tEnd ||
            e.tEnd - e.tStart < q.nMinDurationMicros || e.nPeakBlocks < std::max(1, q.nMinBlocks) ||
            e.nFirstIndex < 0 || e.nFirstIndex > e.nLastIndex)
            std::abort();
        lastChannel = e.nChannel;
    }
    if (r.nKeyFrames < 0 || r.nDamaged < 0 || r.nKeyFrames + r.nDamaged > r.nFrames ||
        r.damaged.size() > static_cast<size_t>(std::min<int64_t>(r.nDamaged, MotionResult::kMaxDamageListed)) ||
        r.bStopped)
        std::abort();
    for (size_t k = 1; k < r.damaged.size(); ++k)
        if (r.damaged[k - 1].nIndex >= r.damaged[k].nIndex)
            std::abort();
}

// Aborts unless an activity strip has the asked shape: no buckets when none were asked or the stretch
// is empty, else a row of nBuckets per channel with nothing in the channels not asked.
inline void CheckStrip(const ActivityStrip& s, const FuzzMotionQuery& q)
{
    const bool empty = q.nBuckets < 1 || q.tStripTo <= q.tStripFrom;
    if (s.nBuckets != (empty ? 0 : q.nBuckets) ||
        s.counts.size() != static_cast<size_t>(kRecordChannels) * static_cast<size_t>(s.nBuckets))
        std::abort();
    for (int c = 0; c < kRecordChannels; ++c)
        if (!((q.query.dwChannels >> c) & 1u))
            for (int b = 0; b < s.nBuckets; ++b)
                if (s.At(c, b) != 0)
                    std::abort();
}
