// Motion search from the recording's own block lists. Every changed-block frame starts its payload with
// the numbers of the 16 x 16 blocks that changed since the channel's previous frame: motion
// information that needs no decoding. A search reads, for each frame of the asked channels in the
// asked time range, only its frame header and that list, and finds the events: runs of frames in which
// at least a number of changed blocks fall inside the regions looked at.
//
// What counts:
//  - A block falls inside a region when the part of the block inside the picture (bottom and right
//    blocks may be cut) and the region share at least one pixel. A block is counted once per frame,
//    however many regions it falls in and however often the list names it. No region: the whole picture.
//  - A frame is a motion frame when at least nMinBlocks of its changed blocks fall inside the regions.
//  - Key frames carry the whole picture and no block list: they are no motion information. They neither
//    start, lengthen nor end an event (an event spans them when motion frames lie on both sides).
//  - A frame whose header or block list cannot be read, or whose list names blocks outside its picture,
//    is no motion information either and is listed among the damaged frames with why.
//  - Motion frames of one channel less than nGapMicros apart (by recorded instant: second + sub-second /
//    the channel's clock, as paced play and the MP4 export count) make one event; an event is kept when
//    its last motion frame lies at least nMinDurationMicros after its first.
//
// Two implementations give the same result: SearchMotion (the files mapped, the table's entries scanned
// in chunks on two threads for every channel at once, only the frame header and the block list of each
// frame touched, the regions as ranges of block columns and rows) and SearchMotionPlain (each channel's
// frames read one by one through a reader, whole payloads, each block tested against each region). The
// plain one is the reference the tests and the benchmark hold the fast one to.
//
// Threads: both are called on one thread and return when done; SearchMotion runs its chunks on a pool
// of two threads, the caller's one of them. Both only read the recording; any number of searches may
// run at once on one index. A search can be stopped from another thread through MotionProgress::pStop.
#pragma once

#include "manifest/manifest.h"
#include "platform/pixel_rect.h"
#include "store/record_reader.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>


struct MotionQuery {
    uint32_t dwChannels = 0xFFFF;  // bit c: channel c (zero-based)
    // The time range in calendar seconds, as CRecordReader::SelectRange takes it (clamped to the
    // recording; from its first entry at or after tFrom up to tTo).
    int64_t tFrom = std::numeric_limits<int32_t>::min();
    int64_t tTo = std::numeric_limits<int32_t>::max();
    std::vector<PixelRect> regions;  // empty: the whole picture
    int nMinBlocks = 1;
    int64_t nGapMicros = 2'000'000;
    int64_t nMinDurationMicros = 0;
};

struct MotionEvent {
    int nChannel = 0;      // zero-based
    int64_t tStart = 0;    // recorded instants (microseconds since the epoch) of its first and last motion frame
    int64_t tEnd = 0;
    int nPeakBlocks = 0;   // the most changed blocks inside the regions in one of its frames
    int nFrames = 0;       // its motion frames
    int nFirstIndex = -1;  // table indexes of its first and last motion frame
    int nLastIndex = -1;
    bool operator==(const MotionEvent&) const = default;
};

struct MotionDamage {
    int nIndex = -1;
    int32_t tTime = 0;
    std::string why;  // as the reader or the block check words it
    bool operator==(const MotionDamage&) const = default;
};

struct MotionResult {
    // Channel by channel (ascending), each channel's events in the order of their first frame.
    std::vector<MotionEvent> events;
    int64_t nFrames = 0;     // frames of the asked channels in the range
    int64_t nKeyFrames = 0;  // of which key frames
    int64_t nDamaged = 0;    // of which damaged (no motion information)
    // The first kMaxDamageListed damaged frames by table index.
    static constexpr size_t kMaxDamageListed = 1000;
    std::vector<MotionDamage> damaged;
    bool bStopped = false;   // stopped through MotionProgress::pStop: the events found so far
    bool operator==(const MotionResult&) const = default;
};

// Progress and stopping. fnProgress runs on the thread that called the search, before every batch of
// chunks (about every 100,000 table entries) and at the end, with the entries passed and the range's
// entries; it must return quickly (post, do not wait). pStop is read at the same points.
struct MotionProgress {
    const std::atomic<bool>* pStop = nullptr;
    std::function<void(int64_t nDone, int64_t nTotal)> fnProgress;
};

// rec gives the recording (its index; its own range and cursor are not used or changed). nChunkEntries:
// the table entries a thread scans at a time (tests make it small to cross many chunk borders).
constexpr int kMotionChunkEntries = 1 << 14;
MotionResult SearchMotion(const CRecordReader& rec, const MotionQuery& query, const MotionProgress* pProgress = nullptr,
                          int nChunkEntries = kMotionChunkEntries);
MotionResult SearchMotionPlain(const CRecordReader& rec, const MotionQuery& query);

// The indexes of events in order of their start over all channels (a search gives them channel by
// channel), events that start together in the search's order.
std::vector<int> MotionEventsByStart(const std::vector<MotionEvent>& events);

// A stretch of one channel to export for events: calendar seconds [tFrom, tTo].
struct MotionClip {
    int nChannel = 0;
    int64_t tFrom = 0;
    int64_t tTo = 0;
    bool operator==(const MotionClip&) const = default;
};
// The clips of events (as a search gives them: channel by channel, each in time order): each event's
// instants widened by aroundMicros on both sides, to whole seconds and to at least 10 seconds (the
// shortest export); clips of one channel that meet or overlap made one. In channel order, then time.
// With pRec (the recording searched), a clip also begins no later than the second of the channel's key
// frame before the event's first frame (found within kKeyFrameReach seconds): an export begins at its
// first key frame, and a key frame after the event's start would leave its first pictures out.
constexpr int kKeyFrameReach = 600;
std::vector<MotionClip> MotionClips(const std::vector<MotionEvent>& events, int64_t aroundMicros,
                                    const CRecordReader* pRec = nullptr);

// A channel's events as one stretch, for an export that marks them as chapters: from its first clip's
// start to its last clip's end (MotionClips), each event a chapter "motion N: YYYY-MM-DD HH:MM:SS, peak K
// blocks" (N counted from 1 within the channel) tagged "motion", so that the export's manifest names
// them. One per channel with events, in channel order.
struct MotionReel {
    MotionClip clip;
    std::vector<ManifestBookmark> chapters;
};
std::vector<MotionReel> MotionReels(const std::vector<MotionEvent>& events, int64_t aroundMicros,
                                    const CRecordReader* pRec = nullptr);

// Why the block list of a changed-block frame (nBlocks numbers at pBlocks, little-endian 16-bit, in a
// payload of nLength bytes) of a width x height picture is not motion information, or "" when it is:
// "negative block count -1", "block list longer than the payload", "the picture size 0 x 288 has no
// blocks", "100 blocks, more than the picture's 99", "block 0x0203 outside the 11 x 9 block grid" (the
// frame decoder's words for the same faults).
std::string CheckBlockList(const BYTE* pBlocks, int nBlocks, int nLength, int nWidth, int nHeight);
