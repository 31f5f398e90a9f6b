// The activity strip: how much changed in each channel over a stretch of time, in equal buckets (one
// per screen pixel of the time bar). A bucket of a channel holds the changed blocks (of the whole
// picture, each block once a frame) of the channel's changed-block frames whose recorded instant falls
// in it; key frames and frames whose block list cannot be read add nothing.
//
// BuildActivity reads the motion cache (search/motion_cache.h) on two threads, BuildActivityPlain reads
// every frame whole through a reader; they give the same strip.
//
// Threads: both are called on one thread and return when done; the cache and the recording are only
// read.
#pragma once

#include "search/motion_cache.h"

#include <cstdint>
#include <vector>

struct ActivityStrip {
    int64_t tFrom = 0;     // recorded instants, microseconds: bucket b covers
    int64_t tTo = 0;       //   [tFrom + b (tTo - tFrom) / n, tFrom + (b + 1) (tTo - tFrom) / n)
    int nBuckets = 0;
    std::vector<uint32_t> counts;  // kRecordChannels rows of nBuckets, channel c's row at c * nBuckets

    uint32_t At(int nChannel, int nBucket) const
    {
        return counts[static_cast<size_t>(nChannel) * static_cast<size_t>(nBuckets) + static_cast<size_t>(nBucket)];
    }
    bool operator==(const ActivityStrip&) const = default;
};

// The strip of the channels of dwChannels (others stay 0) over [tFrom, tTo) in nBuckets buckets, from
// the cache of rec's recording (which must be ready). An empty strip (no buckets) for nBuckets < 1 or
// tTo <= tFrom.
ActivityStrip BuildActivity(const CRecordReader& rec, const CMotionCache& cache, int64_t tFrom, int64_t tTo,
                            int nBuckets, uint32_t dwChannels);
ActivityStrip BuildActivityPlain(const CRecordReader& rec, int64_t tFrom, int64_t tTo, int nBuckets,
                                 uint32_t dwChannels);
