// The whole-recording check: reads and decodes every frame of a recording's channels and finds what is
// damaged, what is kept after damage, what has no key frame before it, where the recording has gaps and
// where its times run backward. `quorvin-cli check` prints it; the benchmark measures it. Frames fare
// by the one damage rule (store/frame_damage.h) that the export and the playback engine follow.
//
// Threads: CheckChannels runs the channels on worker threads, each with its own reader of the
// recording's one index (CRecordReader) and its own CFrameDecoder, and returns when all have ended; progress runs on the calling thread. No exception
// leaves it: a failure is false with a reason.
#pragma once

class CRecordIndex;

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A pause between two frames of a channel longer than this many seconds is reported as a gap.
constexpr int kCheckGapSeconds = 10;

// A frame the check names: its index in the recording's index table, its time and why ("cannot read:
// ...", "cannot decode: JPEG: truncated entropy data", "no key frame before it", or for a frame kept
// after damage the note that it may show stale blocks).
struct CheckedFrame {
    int nIndex = 0;
    int32_t tTime = 0;
    std::string reason;
};

// A pause of more than kCheckGapSeconds: the times of the frames before and after it.
struct CheckGap {
    int32_t tFrom = 0;
    int32_t tTo = 0;
};

// A frame whose time lies before that of the channel's frame before it.
struct CheckBackward {
    int nIndex = 0;
    int32_t tTime = 0;
    int32_t tBefore = 0;
};

struct ChannelCheck {
    int nChannel = 0;  // zero-based
    int nFrames = 0;   // the channel's frames in the range, readable or not
    // Frames that cannot be read or decoded (left out of exports), in index order.
    std::vector<CheckedFrame> damaged;
    // Changed-block frames kept after a damaged frame, before the next key frame, in index order.
    std::vector<CheckedFrame> afterDamage;
    // Changed-block frames with no key frame decoded before them (left out of exports, not damage).
    std::vector<CheckedFrame> noKeyFrame;
    std::vector<CheckGap> gaps;
    std::vector<CheckBackward> backward;
};

struct CheckRequest {
    std::string path;           // the recording's data file, as messages name it
    // The recording's index when the caller has it open already; null: path is opened.
    std::shared_ptr<const CRecordIndex> index;
    std::vector<int> channels;  // zero-based, handed to the workers in this order
    // The range checked: frames of [tFrom, tTo) as CRecordFile::SelectRange(tFrom, tTo - 1) selects them;
    // without it, the whole recording. A channel whose range starts after its key frame is decoded from
    // that key frame on (the frames before the range are not reported), so that a range starting
    // between a key frame and its changed-block frames reports no damage that is not there.
    bool bRange = false;
    int64_t tFrom = 0;
    int64_t tTo = 0;
    int nWorkers = 0;  // 0: one per processor core; never more than the channels
};

// Checks the request's channels, one result per channel in request.channels' order. The recording is
// opened once; each worker thread reads through a reader of its own on its index and takes the next
// unchecked channel until none is left. A frame is damaged when it cannot be read or does
// not decode (or declares a picture size that cannot be set up, or, being a changed-block frame, another
// size than the picture it patches). Key frames of a new size start a new picture. progress (optional)
// is called on the calling thread about ten times a second while the workers run and once at the end,
// with the frames of the range done so far. Returns false with a reason when the recording cannot be
// opened; results are then empty. The recording is only read.
bool CheckChannels(const CheckRequest& request, std::vector<ChannelCheck>& results,
                   const std::function<void(int nDone)>& progress, std::string* pWhy);
