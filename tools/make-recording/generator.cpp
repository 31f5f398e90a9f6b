/*
 * Turns a Plan into the ordered frame records of a Recording, and cuts a Recording into parts for
 * split backups. BuildRecording walks the segments in start order, each second of a segment, and
 * within a second the slot order from SecondOrder. Per channel it keeps the previous and the
 * current picture in ChannelState, so changed-block frames are computed against that channel's
 * last frame. Each frame's running index decides its leading block and whether it is counted or
 * surplus. SplitRecording slices the finished frame list by count or by local day, and
 * SplitPartPath names the resulting files.
 */
#include "generator.h"

#include "picture.h"
#include "platform/localtime.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace mkrec {

namespace {

// Largest payload a frame header can describe: frame size = payload + 32 must fit 16 bits.
constexpr size_t kMaxPayload = 65535 - 32;

// These size codes are used in turn. A non-positive LeadingBlockSize selects kScannedLeadingBytes
// instead.
const int kLeadingCodes[4] = {1, 3, 5, 6};
// Size of the leading blocks with code 6, which have no fixed size.
constexpr size_t kScannedLeadingBytes = 646;

// Payload of synthetic frames: no block list and no JPEG, so a decoder leaves its picture alone.
const std::vector<uint8_t> kSyntheticPayload = {'Q', 'V', 'S', 'Y', 'N', 'T', 'H', '0'};

struct Slot {
    size_t channel;  // index into Plan::channels
    int sub;
};

// The order of the frames within one second.
std::vector<Slot> SecondOrder(const std::vector<ChannelPlan>& channels, const std::vector<int>& fps)
{
    std::vector<Slot> slots;
    for (size_t c = 0; c < channels.size(); ++c)
        for (int s = 0; s < fps[c]; ++s)
            slots.push_back({c, s});
    // Sorts by sub-second position sub/fps, cross-multiplied to stay in integers, and the stable
    // sort keeps plan order for equal positions. fps must be positive. Example with fps 2 and 4:
    // c0s0, c1s0, c1s1, c0s1, c1s2, c1s3.
    std::stable_sort(slots.begin(), slots.end(), [&](const Slot& a, const Slot& b) {
        return static_cast<int64_t>(a.sub) * fps[b.channel] < static_cast<int64_t>(b.sub) * fps[a.channel];
    });
    return slots;
}

struct ChannelState {
    std::vector<uint8_t> prev;  // the picture of the channel's previous frame
    std::vector<uint8_t> cur;
    int frameNumber = 0;        // frames of the channel so far
    // Reset at each segment, so the first frame of every segment is a key frame.
    int inSegment = 0;          // frames of the channel in the current segment
};

// A key-frame payload that fits the frame header, lowering the quality if it must.
std::vector<uint8_t> FittingKeyPayload(const std::vector<uint8_t>& rgb, int width, int height, int quality)
{
    // Quality drops by 10 per try. Starting at 75, the tries are 75, 65, … 15 and 5, and the
    // payload of the last try is returned as it is.
    for (int q = quality;; q -= 10) {
        std::vector<uint8_t> payload = KeyPayload(rgb, width, height, q);
        if (payload.size() <= kMaxPayload || q <= 10)
            return payload;
    }
}

}  // namespace

// Clamps fps to at least 1 and negative seconds to 0, the same way BuildRecording counts them. The
// demo gives 16 frames per second x 465 s = 7440.
int64_t PlannedFrames(const Plan& plan)
{
    int64_t perSecond = 0;
    for (const ChannelPlan& c : plan.channels)
        perSecond += std::max(c.fps, 1);
    int64_t seconds = 0;
    for (const SegmentPlan& s : plan.segments)
        seconds += std::max(s.seconds, 0);
    return perSecond * seconds;
}

Recording BuildRecording(const Plan& plan)
{
    Recording rec;
    rec.version = plan.version;
    rec.writeKif = plan.writeKif;
    rec.kifBias = plan.kifBias;
    rec.broken = plan.broken;

    std::vector<int> fps;
    for (const ChannelPlan& c : plan.channels)
        fps.push_back(std::max(c.fps, 1));
    const std::vector<Slot> order = SecondOrder(plan.channels, fps);

    // Frames come out in time order even when the plan lists segments otherwise.
    std::vector<SegmentPlan> segments = plan.segments;
    std::stable_sort(segments.begin(), segments.end(),
                     [](const SegmentPlan& a, const SegmentPlan& b) { return a.start < b.start; });

    const int64_t total = PlannedFrames(plan);
    // The surplus is clamped to [0, total]. With 7440 frames and surplus 2, 7438 frames are
    // counted and the last two go to rec.surplus.
    const int64_t counted = total - std::clamp<int64_t>(plan.surplus, 0, total);
    const bool v512 = plan.version != 256;
    const bool withEmpties = plan.emptyEvery >= 2;
    rec.frames.reserve(static_cast<size_t>(counted + (withEmpties ? counted / (plan.emptyEvery - 1) + 1 : 0)));
    rec.surplus.reserve(static_cast<size_t>(total - counted));

    std::vector<std::vector<uint8_t>> leading;
    for (int code : kLeadingCodes) {
        const int size = LeadingBlockSize(code);
        leading.push_back(MakeLeadingBlock(size > 0 ? static_cast<size_t>(size) : kScannedLeadingBytes));
    }

    std::vector<ChannelState> state(plan.channels.size());
    int64_t frameIndex = 0;
    int64_t leadingCount = 0;
    std::vector<uint16_t> blocks;

    for (const SegmentPlan& segment : segments) {
        for (ChannelState& s : state)
            s.inSegment = 0;
        for (int second = 0; second < segment.seconds; ++second) {
            const int64_t time = segment.start + second;
            for (const Slot& slot : order) {
                const ChannelPlan& cp = plan.channels[slot.channel];
                ChannelState& st = state[slot.channel];

                // With keyInterval 8, frames 0, 8, 16, … of the channel in the segment are key
                // frames.
                bool key = st.inSegment == 0 || (cp.keyInterval > 0 && st.inSegment % cp.keyInterval == 0);
                FrameHeader header;
                header.width = static_cast<uint32_t>(cp.width);
                header.height = static_cast<uint32_t>(cp.height);
                std::vector<uint8_t> payload;
                // Synthetic frames render nothing and leave prev and cur untouched. frameNumber
                // still advances.
                if (plan.syntheticPayload) {
                    payload = kSyntheticPayload;
                } else {
                    RenderScene(cp.channel, cp.width, cp.height, time, st.frameNumber, st.cur);
                    if (!key) {
                        payload = ChangedPayload(st.prev, st.cur, cp.width, cp.height, cp.quality, &blocks);
                        // A strip JPEG that failed or does not fit: send the whole picture instead.
                        if (payload.size() > kMaxPayload || (!blocks.empty() && payload.size() <= 2 * blocks.size()))
                            key = true;
                        else
                            header.blocks = static_cast<uint32_t>(blocks.size());
                    }
                    if (key)
                        payload = FittingKeyPayload(st.cur, cp.width, cp.height, cp.quality);
                    // After the swap, prev holds this frame's picture, and the old buffer is
                    // overwritten by the next RenderScene.
                    std::swap(st.prev, st.cur);
                }
                header.frameType = key ? 1 : kChangedFrameType;

                Frame frame;
                frame.channel = cp.channel;
                frame.time = time;
                frame.subSecond = slot.sub;
                // With fps 4 this gives 0, 25, 50, 75. With fps 3 it gives 0, 33, 66.
                frame.hundredths = v512 ? slot.sub * 100 / fps[slot.channel] : 0;
                frame.key = key;
                // frameIndex counts every frame, surplus included. With leadingEvery 3, frames 3,
                // 6, 9, … (counted from 1) get leading blocks with codes 1, 3, 5, 6, then 1 again.
                if (v512 && plan.leadingEvery > 0 && (frameIndex + 1) % plan.leadingEvery == 0) {
                    const size_t which = static_cast<size_t>(leadingCount++ % 4);
                    frame.leadingFlag = 16;
                    frame.leadingCode = kLeadingCodes[which];
                    frame.record = BuildFrameRecord(header, payload, leading[which]);
                } else {
                    frame.record = BuildFrameRecord(header, payload);
                }

                if (frameIndex < counted) {
                    // Tests the position the next record would take. With emptyEvery 3, records 3,
                    // 6, 9, … are empty, each followed by the frame.
                    if (withEmpties && (rec.frames.size() + 1) % static_cast<size_t>(plan.emptyEvery) == 0) {
                        Frame empty;
                        empty.empty = true;
                        rec.frames.push_back(std::move(empty));
                    }
                    rec.frames.push_back(std::move(frame));
                } else {
                    rec.surplus.push_back(std::move(frame));
                }
                ++frameIndex;
                ++st.frameNumber;
                ++st.inSegment;
            }
        }
    }

    if (plan.breakSurplusChain && rec.surplus.size() >= 2) {
        // Its position counted from 1 is frames + 2; one more breaks the chain.
        rec.surplus[1].sequence = static_cast<uint32_t>(rec.frames.size() + 3);
    }
    return rec;
}

std::vector<Recording> SplitRecording(const Recording& rec, const SplitPlan& split)
{
    // Where each part begins in rec.frames.
    std::vector<size_t> starts = {0};
    const size_t n = rec.frames.size();
    // The day key is year*10000 + month*100 + day in local time, or 0 when BreakLocal fails. Empty
    // records neither start nor affect a part, and a new part begins at the first frame of each
    // new day.
    if (split.byDay) {
        int64_t day = INT64_MIN;
        for (size_t i = 0; i < n; ++i) {
            if (rec.frames[i].empty)
                continue;
            platform::LocalTm lt;
            const int64_t d = platform::BreakLocal(rec.frames[i].time, lt) ? int64_t{lt.year} * 10000 + lt.month * 100 + lt.day : 0;
            if (day != INT64_MIN && d != day && i > starts.back())
                starts.push_back(i);
            day = d;
        }
    } else {
        // Cuts at n*k/parts and drops repeated cuts. n = 96 with 3 parts gives 0, 32, 64. n = 2
        // with 3 parts gives 0 and 1, so only two parts.
        const size_t parts = static_cast<size_t>(std::max(1, split.parts));
        for (size_t k = 1; k < parts; ++k)
            if (n * k / parts > starts.back())
                starts.push_back(n * k / parts);
    }
    std::vector<Recording> out;
    for (size_t k = 0; k < starts.size(); ++k) {
        Recording part = rec;
        part.frames.clear();
        part.surplus.clear();
        part.pairing = split.firstPairing + static_cast<int32_t>(k);
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : n;
        // Backs up by the overlap, never before frame 0, and a negative overlap counts as 0. With
        // 96 frames, 3 parts and overlap 2, the parts are [0,32), [30,64) and [62,96).
        const size_t from = k == 0 ? 0 : starts[k] - std::min(starts[k], static_cast<size_t>(std::max(0, split.overlap)));
        part.frames.assign(rec.frames.begin() + static_cast<std::ptrdiff_t>(from),
                           rec.frames.begin() + static_cast<std::ptrdiff_t>(end));
        if (k + 1 == starts.size())
            part.surplus = rec.surplus;
        out.push_back(std::move(part));
    }
    return out;
}

std::string SplitPartPath(const std::string& vokPath, int k)
{
    const size_t dot = vokPath.rfind('.');
    const size_t slash = vokPath.find_last_of('/');
    // A dot counts as an extension only after the last slash. "gate/gate.vok" gives
    // "gate/gate-1.vok", and "a.b/cam" gives "a.b/cam-2.vok".
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExt ? vokPath.substr(0, dot) : vokPath) + "-" + std::to_string(k) + (hasExt ? vokPath.substr(dot) : ".vok");
}

Plan DemoPlan()
{
    Plan plan;
    plan.version = 512;
    for (int c = 0; c < 4; ++c) {
        ChannelPlan cp = MakeChannel(c, c < 2 ? 352 : 704, c < 2 ? 288 : 576, 4, 8);
        cp.quality = 75;
        plan.channels.push_back(cp);
    }
    plan.segments = {
        {platform::MakeLocal(2024, 5, 14, 9, 0, 0), 90},
        {platform::MakeLocal(2024, 5, 14, 9, 4, 0), 60},
        {platform::MakeLocal(2024, 5, 14, 14, 30, 0), 120},
        {platform::MakeLocal(2024, 5, 15, 8, 15, 0), 120},
        {platform::MakeLocal(2024, 5, 15, 18, 2, 30), 75},
    };
    plan.writeKif = true;
    plan.kifBias = platform::StandardBias();
    return plan;
}

}  // namespace mkrec
