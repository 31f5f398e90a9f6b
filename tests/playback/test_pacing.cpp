#include "playback/pacing.h"

#include "support/tempdir.h"
#include "support/test_recording.h"
#include "generator.h"
#include "platform/localtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

TEST(Pacer, DueTimesFollowTheRecordedTimesAtTheSpeed)
{
    struct Case {
        int speed;
        bool forward;
        int64_t recorded;  // microseconds after the anchor's recorded instant (before it when backward)
        int64_t due;       // microseconds after the anchor's clock time
    };
    const Case cases[] = {
        {kRealTimeSpeed, true, 1'000'000, 1'000'000}, {0, true, 250'000, 4'000'000},   // 1/16x
        {3, true, 500'000, 1'000'000},                {7, true, 8'000'000, 1'000'000}, // 1/2x, 8x
        {10, true, 64'000'000, 1'000'000},            {kRealTimeSpeed, false, 750'000, 750'000},
        {6, false, 4'000'000, 1'000'000},             // 4x backward
    };
    const int64_t clock0 = 5'000'000;
    const int64_t rec0 = RecordedMicros(1715680800, 0, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(SpeedLabel(c.speed) + (c.forward ? " forward" : " backward"));
        CPacer pacer;
        pacer.Anchor(clock0, rec0, c.speed, c.forward);
        const int64_t recorded = c.forward ? rec0 + c.recorded : rec0 - c.recorded;
        EXPECT_EQ(pacer.DueAt(recorded), clock0 + c.due);
        EXPECT_EQ(pacer.RecordedAt(clock0 + c.due), recorded);
    }
    EXPECT_EQ(SpeedLabel(0), "1/16\u00d7");
    EXPECT_EQ(SpeedLabel(kRealTimeSpeed), "1\u00d7");
    EXPECT_EQ(SpeedLabel(99), "64\u00d7");
    // The sub-second number counts in the channel's clock; a number beyond it stays in its second.
    EXPECT_EQ(RecordedMicros(10, 3, 4), 10'750'000);
    EXPECT_EQ(RecordedMicros(10, 9, 4), 10'750'000);
    EXPECT_EQ(RecordedMicros(10, 0x81, 4), 10'250'000);  // the key-frame bit is no part of it
}

class CountingSink : public CPlaybackSink {
public:
    void ShowFrame(const BYTE*, int, int, int32_t, int) override { ++shown; }
    void FrameRead(int32_t) override {}
    void PictureSizeChanged(int, int) override {}
    int shown = 0;
};

struct Carried {
    int index;
    int64_t clock;     // when it was carried
    int64_t due;
    bool key;
    bool gap;
    bool keyOnly;
};

// Channel 0 at 4 frames a second with a key frame every 4 frames, and channel 1 beside it: 5 seconds,
// a gap of 60 seconds, 5 more seconds.
class PacedPlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mkrec::Plan plan;
        plan.channels = {mkrec::MakeChannel(0, 64, 48, 4, 4), mkrec::MakeChannel(1, 64, 48, 2, 2)};
        start = platform::MakeLocal(2024, 5, 14, 10, 0, 0);
        plan.segments = {{start, 5}, {start + 65, 5}};
        std::string err;
        ASSERT_TRUE(mkrec::WriteRecording(mkrec::BuildRecording(plan), dir.file("p.vok"), &err)) << err;
        ASSERT_TRUE(rec.Open(dir.file("p.vok").c_str()));
        engine.SetRecording(&rec);
        engine.SelectChannel(0);
        frames = EntriesOf(rec, 0);
    }

    bool IsKey(int i) const { return (rec.GetEntries()[i].bySubSecond & 0x80) != 0; }
    int64_t Recorded(int i) const { return RecordedMicros(rec.GetEntries()[i].tTime, rec.GetEntries()[i].bySubSecond, 4); }

    // Plays from the frame on show with a clock that only waits move, plus fnCost(step) microseconds per
    // carried step; returns every step carried.
    std::vector<Carried> Play(int speed, bool forward, const std::function<int64_t(size_t)>& fnCost = {})
    {
        CPacedPlay play(engine);
        int64_t now = 1'000'000;
        play.Start(now, speed, forward);
        std::vector<Carried> carried;
        for (int guard = 0; guard < 10000; ++guard) {
            const PacedAction a = play.Next(now);
            if (a.kind == PacedAction::End)
                break;
            if (a.kind == PacedAction::Wait) {
                EXPECT_GT(a.tUntil, now);
                now = a.tUntil;
                continue;
            }
            const bool keyOnly = play.IsKeyFramesOnly();
            EXPECT_TRUE(play.Carry(a, now));
            carried.push_back({engine.GetInfo().nIndex, now, a.tDue, IsKey(engine.GetInfo().nIndex), a.bGapCrossed, keyOnly});
            if (fnCost)
                now += fnCost(carried.size() - 1);
        }
        return carried;
    }

    TempDir dir;
    CRecordFile rec;
    CountingSink sink;
    CPlaybackEngine engine{&sink};
    int64_t start = 0;
    std::vector<int> frames;
};

TEST_F(PacedPlayTest, AtRealTimeEveryFrameIsShownAtItsRecordedInstantAndTheGapIsCrossedAtOnce)
{
    ASSERT_TRUE(engine.GoToStart());
    const std::vector<Carried> carried = Play(kRealTimeSpeed, true);
    ASSERT_EQ(carried.size() + 1, frames.size());
    int gaps = 0;
    for (size_t k = 0; k < carried.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(carried[k].index, frames[k + 1]);
        EXPECT_EQ(carried[k].clock, carried[k].due);  // nothing costs time here: every frame on time
        EXPECT_FALSE(carried[k].keyOnly);
        const int64_t step = k == 0 ? carried[0].clock - 1'000'000 : carried[k].clock - carried[k - 1].clock;
        if (carried[k].gap) {
            gaps += 1;
            EXPECT_EQ(step, 0) << "the gap is not waited out";
        } else {
            EXPECT_EQ(step, Recorded(frames[k + 1]) - Recorded(frames[k]));
        }
    }
    EXPECT_EQ(gaps, 1);
    EXPECT_EQ(sink.shown, static_cast<int>(frames.size()));
}

TEST_F(PacedPlayTest, BackwardEveryFrameIsShownInReverseAtItsInstant)
{
    ASSERT_TRUE(engine.GoToEnd());
    const std::vector<Carried> carried = Play(5, false);  // 2x
    ASSERT_EQ(carried.size() + 1, frames.size());
    for (size_t k = 0; k < carried.size(); ++k) {
        SCOPED_TRACE(k);
        const int expected = frames[frames.size() - 2 - k];
        EXPECT_EQ(carried[k].index, expected);
        if (k > 0 && !carried[k].gap) {
            EXPECT_EQ(carried[k].clock - carried[k - 1].clock, (Recorded(carried[k - 1].index) - Recorded(expected)) / 2);
        }
    }
}

TEST_F(PacedPlayTest, FasterThan8xShowsOnlyTheNewestKeyFrameDue)
{
    ASSERT_TRUE(engine.GoToStart());
    // Each shown key frame costs 300 ms of the clock: at 16x that is 4.8 s of recording, so some key
    // frames (one a second) are passed over, and each one shown is the newest due at its time.
    const std::vector<Carried> carried = Play(8, true, [](size_t) { return 300'000; });
    ASSERT_GE(carried.size(), 2u);
    std::vector<int> keys;
    for (int i : frames)
        if (IsKey(i))
            keys.push_back(i);
    for (const Carried& c : carried) {
        SCOPED_TRACE(c.index);
        EXPECT_TRUE(c.key);
        EXPECT_TRUE(c.keyOnly);
        EXPECT_LE(c.due, c.clock);
        // The key frame after it (in the same period) was not due yet: it is the newest due.
        const auto next = std::upper_bound(keys.begin(), keys.end(), c.index);
        if (next != keys.end() && Recorded(*next) - Recorded(c.index) < kGapMicros) {
            EXPECT_GT(c.due + (Recorded(*next) - Recorded(c.index)) / 16, c.clock);
        }
    }
    // Ten key frames, one a second; 300 ms at 16x passes over four of them after each one shown.
    EXPECT_EQ(keys.size(), 10u);
    EXPECT_LE(carried.size(), 4u);
    int lastKey = -1;
    for (int i : frames)
        lastKey = IsKey(i) ? i : lastKey;
    EXPECT_EQ(carried.back().index, lastKey);  // play ends on the last key frame
}

TEST_F(PacedPlayTest, FallingBehindShowsKeyFramesUntilOnTimeAgain)
{
    ASSERT_TRUE(engine.GoToStart());
    // Steps 3 to 5 cost 600 ms each (more than two frames' time at 1x), the others nothing.
    const std::vector<Carried> carried = Play(kRealTimeSpeed, true, [](size_t k) { return k >= 3 && k <= 5 ? 600'000 : 0; });
    size_t firstKeyOnly = carried.size();
    size_t backToEvery = carried.size();
    for (size_t k = 0; k < carried.size(); ++k) {
        if (carried[k].keyOnly && firstKeyOnly == carried.size())
            firstKeyOnly = k;
        if (firstKeyOnly < k && !carried[k].keyOnly && backToEvery == carried.size())
            backToEvery = k;
        if (carried[k].keyOnly) {
            EXPECT_TRUE(carried[k].key) << k;
        }
    }
    ASSERT_LT(firstKeyOnly, carried.size()) << "decoding fell behind, yet every frame was still decoded";
    EXPECT_LT(backToEvery, carried.size()) << "on time again, yet key frames only";
    EXPECT_EQ(carried.back().index, frames.back());
}

}  // namespace
