/*
 * Checks CMosaicTimeline against plain walks over the opened recording's index table. The fixture
 * builds a recording from the plan, appends a late channel, moves one frame's time back, writes
 * and opens the file, then builds the timeline. The first test compares each tile query with a
 * table walk every 10 ms. The second test checks that NextInstant steps through the sorted union
 * of every channel's instants, both forward and backward.
 */
#include "playback/mosaic_timeline.h"

#include "store/recorded_time.h"
#include "support/tempdir.h"
#include "support/test_recording.h"
#include "generator.h"
#include "platform/localtime.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

// Four channels at 2, 4, 6 and 25 frames a second for 6 s, a gap of a minute, 4 s more; channel 5 has
// no frames and channel 9 records only after the gap. A time running backward in channel 1.
class MosaicTimelineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mkrec::Plan plan;
        plan.syntheticPayload = true;
        plan.channels = {mkrec::MakeChannel(0, 64, 48, 2, 4), mkrec::MakeChannel(1, 64, 48, 4, 4),
                         mkrec::MakeChannel(2, 64, 48, 6, 4), mkrec::MakeChannel(3, 64, 48, 25, 4)};
        start = platform::MakeLocal(2024, 5, 14, 10, 0, 0);
        // The first segment ends at start + 6 and the second begins at start + 66, which leaves
        // the 60 s gap.
        plan.segments = {{start, 6}, {start + 66, 4}};
        mkrec::Recording r = mkrec::BuildRecording(plan);
        mkrec::Plan late;
        late.syntheticPayload = true;
        late.channels = {mkrec::MakeChannel(9, 64, 48, 2, 4)};
        // Channel 9 starts one second into the second segment and records for 2 s.
        late.segments = {{start + 67, 2}};
        const mkrec::Recording more = mkrec::BuildRecording(late);
        // Channel 9's frames come after every frame of the main recording in the list that is
        // written.
        r.frames.insert(r.frames.end(), more.frames.begin(), more.frames.end());
        // At 4 frames a second, sub-second 2 is start + 3.5 s; moved to start + 1, the frame sits
        // at 1.5 s after frames that are later in time. The break keeps the change to one frame.
        for (mkrec::Frame& f : r.frames)
            if (f.channel == 1 && f.time == start + 3 && f.subSecond == 2) {
                f.time = start + 1;  // backward
                break;
            }
        std::string err;
        ASSERT_TRUE(mkrec::WriteRecording(r, dir.file("m.vok"), &err)) << err;
        ASSERT_TRUE(rec.Open(dir.file("m.vok").c_str()));
        timeline.Build(rec, 0xFFFFu);
    }

    // The plain twin: a walk over the whole table.
    int Latest(int c, int64_t t) const
    {
        // The walk compares times rather than table order, so the frame moved backward is found at
        // its recorded instant.
        const int clock = ChannelClock(rec, c);
        int best = -1;
        int64_t bestAt = 0;
        for (unsigned i = 0; i < rec.GetEntryCount(); ++i) {
            const IndexEntry& e = rec.GetEntries()[i];
            if (e.byChannel != c)
                continue;
            const int64_t at = RecordedMicros(e.tTime, e.bySubSecond, clock);
            // With >= on equal times, the later table index wins.
            if (at <= t && (best < 0 || at >= bestAt)) {
                best = static_cast<int>(i);
                bestAt = at;
            }
        }
        return best;
    }
    std::set<int64_t> AllInstants() const
    {
        // The set sorts the instants and keeps an instant shared by several channels only once, as
        // a single step would.
        std::set<int64_t> all;
        for (int c : timeline.GetChannels())
            for (unsigned i = 0; i < rec.GetEntryCount(); ++i)
                if (rec.GetEntries()[i].byChannel == c)
                    all.insert(RecordedMicros(rec.GetEntries()[i].tTime, rec.GetEntries()[i].bySubSecond, ChannelClock(rec, c)));
        return all;
    }

    TempDir dir;
    CRecordFile rec;
    CMosaicTimeline timeline;
    int64_t start = 0;
};

TEST_F(MosaicTimelineTest, EachTileShowsItsLatestFrameAtOrBeforeTheMasterTime)
{
    EXPECT_EQ(timeline.GetChannels(), (std::vector<int>{0, 1, 2, 3, 9}));
    EXPECT_EQ(timeline.GetFirst(), start * 1'000'000);
    // Channel 5 is missing from GetChannels, yet a query for it answers -1 rather than failing.
    EXPECT_EQ(timeline.LatestAtOrBefore(5, start * 1'000'000 + 5'000'000), -1);
    // Every 10 ms over the whole span and a little before and after, every channel agrees with the walk.
    for (int64_t t = timeline.GetFirst() - 500'000; t <= timeline.GetLast() + 500'000; t += 10'000) {
        for (int c : timeline.GetChannels()) {
            const int index = timeline.LatestAtOrBefore(c, t);
            ASSERT_EQ(index, Latest(c, t)) << "channel " << c << " at " << t;
            if (index >= 0) {
                // Never more than one source frame behind the master time: the channel's next frame is
                // after it.
                EXPECT_LE(timeline.InstantAtOrBefore(c, t), t);
            }
            // Only about one time in seven also runs the count check, since each check walks the
            // whole table. The window excludes t - 700 ms and includes t.
            if ((t / 10'000) % 7 == 0) {
                int count = 0;
                const int clock = ChannelClock(rec, c);
                for (unsigned i = 0; i < rec.GetEntryCount(); ++i) {
                    const IndexEntry& e = rec.GetEntries()[i];
                    const int64_t at = RecordedMicros(e.tTime, e.bySubSecond, clock);
                    count += e.byChannel == c && at > t - 700'000 && at <= t ? 1 : 0;
                }
                ASSERT_EQ(timeline.CountBetween(c, t - 700'000, t), count) << "channel " << c << " at " << t;
            }
        }
    }
}

TEST_F(MosaicTimelineTest, StepsVisitEveryInstantOfEveryChannelOnceEachWay)
{
    const std::set<int64_t> all = AllInstants();
    // NextInstant yields only instants after t, so the walk is seeded with the first instant
    // itself.
    std::vector<int64_t> forward{timeline.GetFirst()};
    for (int64_t t = timeline.GetFirst(), next; timeline.NextInstant(t, true, next); t = next)
        forward.push_back(next);
    EXPECT_EQ(forward, std::vector<int64_t>(all.begin(), all.end()));
    std::vector<int64_t> backward{timeline.GetLast()};
    for (int64_t t = timeline.GetLast(), prev; timeline.NextInstant(t, false, prev); t = prev)
        backward.push_back(prev);
    EXPECT_EQ(backward, std::vector<int64_t>(all.rbegin(), all.rend()));
    int64_t none = 0;
    // There is no step past either end.
    EXPECT_FALSE(timeline.NextInstant(timeline.GetLast(), true, none));
    EXPECT_FALSE(timeline.NextInstant(timeline.GetFirst(), false, none));
}

}  // namespace
