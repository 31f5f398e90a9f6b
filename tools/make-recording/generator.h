// Whole recordings from a short plan: which channels record, when, at which size and rate, and which
// peculiarities of the format the files should show (leading blocks, empty and surplus index records,
// side file, broken headers).
#pragma once

#include "recording_writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mkrec {

// Frame type written in the frame header of changed-block frames (key frames have 1).
constexpr uint32_t kChangedFrameType = 2;

struct ChannelPlan {
    int channel = 0;       // 0..15
    int width = 352;
    int height = 288;
    int fps = 4;           // frames per second; sub-second numbers 0 .. fps - 1
    int keyInterval = 10;  // a key frame every this many frames of the channel (0: only the first of a segment)
    int quality = 75;      // JPEG quality
};

// A channel of a plan at the given size, rate and key-frame interval, with the default quality.
inline ChannelPlan MakeChannel(int channel, int width, int height, int fps, int keyInterval)
{
    ChannelPlan c;
    c.channel = channel;
    c.width = width;
    c.height = height;
    c.fps = fps;
    c.keyInterval = keyInterval;
    return c;
}

// A recorded period: every channel of the plan records from `start` (calendar time) for `seconds`.
struct SegmentPlan {
    int64_t start = 0;
    int seconds = 0;
};

struct Plan {
    int version = 512;
    std::vector<ChannelPlan> channels;
    std::vector<SegmentPlan> segments;
    // Version 512: every k-th frame (k, 2k, ...) starts with a leading block; the size codes cycle
    // through 1, 3, 5 and 6 (6: no fixed size, the reader finds the frame header by its word scan).
    int leadingEvery = 0;
    // Every k-th index record (k >= 2) is an empty record (sequence number 0) placed before a frame.
    int emptyEvery = 0;
    bool writeKif = false;
    int32_t kifBias = 0;
    // The last `surplus` frames are written as index records beyond the header's record count; they
    // continue the chain of sequence numbers and data offsets.
    int surplus = 0;
    // The second surplus record carries a wrong sequence number (one too high).
    bool breakSurplusChain = false;
    BrokenHeader broken = BrokenHeader::None;
    // A tiny fixed payload (no JPEG, no block list) in place of pictures: for very large recordings.
    bool syntheticPayload = false;
};

// The frames of the plan, all channels interleaved in time order: within a second, by sub-second
// position (sub / fps), channels of equal position in plan order. The first frame of a channel in a
// segment is a key frame, then every keyInterval-th; a changed-block frame whose payload would not
// fit the frame header's 16-bit size becomes a key frame instead.
Recording BuildRecording(const Plan& plan);

// Number of frames the plan makes (surplus frames included; empty records not).
int64_t PlannedFrames(const Plan& plan);

// One recorder's backup written as several file pairs (a recorder that starts a new pair when one grows
// too large, or every day): the frames of rec in order, cut into parts of about equal numbers of frames
// (byDay: one part per local calendar day of the frames' times), each part a recording of its own with
// rec's identifier, version and side file and the pairing number firstPairing + its position. With
// overlap k, each part after the first begins with the last k frames of the part before it again (a
// frame held by two files). A part keeps the index records as they fall, so a part may begin with a
// changed-block frame. rec's surplus records go with the last part.
struct SplitPlan {
    int parts = 1;
    bool byDay = false;
    int overlap = 0;
    int32_t firstPairing = 1;
};
std::vector<Recording> SplitRecording(const Recording& rec, const SplitPlan& split);
// The path of part k (counted from 1) of a split recording written at vokPath: NAME-k.vok beside it.
std::string SplitPartPath(const std::string& vokPath, int k);

// The demo recording: channels 1 and 2 at 352 x 288, 3 and 4 at 704 x 576, 4 frames per second, a
// key frame every 8 frames, a few short periods on 14 and 15 May 2024 (local time), with a side file
// whose bias makes the times read back as written.
Plan DemoPlan();

}  // namespace mkrec
