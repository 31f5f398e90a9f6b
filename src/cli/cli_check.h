// quorvin-cli check: reads and decodes every frame of a recording's channels and reports what is
// damaged, where the recording has gaps and where its times run backward. The work (CheckChannels) runs
// the channels in parallel and is callable without the command line (the benchmark uses it).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// Exit status of check when any frame is damaged.
constexpr int kExitDamagedFound = 10;
// A pause between two frames of a channel longer than this many seconds is reported as a gap.
constexpr int kCheckGapSeconds = 10;

// A damaged frame: its index in the recording's index table, its time and why ("cannot read: ...",
// "cannot decode: JPEG: truncated entropy data", "builds on a damaged frame", "no key frame before it").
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
    std::vector<CheckedFrame> damaged;  // in index order
    std::vector<CheckGap> gaps;
    std::vector<CheckBackward> backward;
};

struct CheckRequest {
    std::string path;           // the recording's data file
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

// Checks the request's channels, one result per channel in request.channels' order. Each worker thread
// has its own CRecordFile and CFrameDecoder and takes the next unchecked channel until none is left.
// A frame is damaged when it cannot be read, when it does not decode (or declares a picture size that
// cannot be set up, or a changed-block frame another size than the picture it patches), and when it is
// a changed-block frame with no key frame applied before it, or after a damaged frame up to the next key
// frame (it would patch a picture that lacks blocks). Key frames of a new size start a new picture.
// progress (optional) is called on the calling thread about ten times a second while the workers run
// and once at the end, with the frames of the range done so far. Returns false with a reason when a
// worker cannot open the recording; results are then incomplete. The recording is only read.
bool CheckChannels(const CheckRequest& request, std::vector<ChannelCheck>& results,
                   const std::function<void(int nDone)>& progress, std::string* pWhy);

// argv[1] is "check": quorvin-cli check FILE.vok [--channel N] [--day YYYY-MM-DD]. Prints per channel its
// frames, damaged frames (index, time, reason), gaps and backward times on out, and a summary line; on a
// terminal a progress bar on err. Exit codes: 0 no frame is damaged (gaps and backward times are
// reported but are no damage), 10 a frame is damaged, 2 bad arguments, 3 the recording cannot be
// opened, 6 the channel (or any channel) recorded nothing in the range.
int RunCheck(int argc, char** argv, FILE* out, FILE* err);
