// A recording's days on its recorder's corrected clock: without an offset exactly the index's days; with
// one, each run of pictures on the day its moved start falls on.
#include "support/test_recording.h"

#include "generator.h"
#include "platform/localtime.h"
#include "store/corrected_days.h"
#include "store/record_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Two channels (2 and 1 pictures a second) over the night of 14 to 15 May, an hour later, and the night
// the month ends.
const int64_t kNight = platform::MakeLocal(2024, 5, 14, 23, 59, 50);

mkrec::Recording MakeNights()
{
    mkrec::Plan plan;
    plan.channels = {mkrec::MakeChannel(0, 64, 48, 2, 4), mkrec::MakeChannel(2, 64, 48, 1, 3)};
    plan.segments = {{kNight, 20}, {kNight + 3600, 6}, {platform::MakeLocal(2024, 5, 31, 23, 59, 30), 40}};
    return mkrec::BuildRecording(plan);
}

std::vector<int32_t> Values(const PeriodSpan* p)
{
    std::vector<int32_t> v;
    for (; p; p = p->pNext)
        v.push_back(p->nSeconds);
    return v;
}

class CorrectedDays : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string err;
        ASSERT_TRUE(mkrec::WriteRecording(MakeNights(), dir.file("nights.vok"), &err)) << err;
        ASSERT_TRUE(rec.Open(dir.file("nights.vok").c_str()));
    }
    const CRecordIndex& Index() { return *rec.GetIndex(); }
    std::vector<int32_t> Chain(int nChannel, int nMonth, int nDay, int64_t nOffsetMs)
    {
        return Values(CorrectedDayPeriods(Index(), nChannel, 2024, nMonth, nDay, RecorderClock{"", nOffsetMs}).data());
    }

    TempDir dir;
    CRecordFile rec;
};

}  // namespace

TEST_F(CorrectedDays, WithoutAnOffsetTheyAreTheIndexsDays)
{
    const RecorderClock none;
    for (int m : {4, 5, 6}) {
        SCOPED_TRACE(m);
        EXPECT_EQ(CorrectedRecordedDays(Index(), 2024, m, none), Index().GetRecordedDays(2024, m));
        for (int d = 1; d <= 31; ++d) {
            SCOPED_TRACE(d);
            EXPECT_EQ(CorrectedDayChannels(Index(), 2024, m, d, none), Index().GetDayChannels(2024, m, d));
            for (int c = 0; c < kRecordChannels; ++c)
                EXPECT_EQ(Chain(c, m, d, 0), Values(Index().GetDayPeriods(c, 2024, m, d))) << c;
        }
    }
    // The recording holds 14, 15 and 31 May and 1 June: the test looks at days that hold something.
    EXPECT_EQ(Index().GetRecordedDays(2024, 5), (1u << 13) | (1u << 14) | (1u << 30));
}

TEST_F(CorrectedDays, AnOffsetMovesEachRunToTheDayItsMovedStartFallsOn)
{
    // Channel 0 on 15 May as recorded: ten seconds from midnight, a gap, six seconds from 00:59:50.
    ASSERT_EQ(Chain(0, 5, 15, 0), (std::vector<int32_t>{10, -3580, 6}));

    // +90 s: 14 May's last ten seconds move to 00:01:20 of the 15th and join its first run (moved to
    // 00:01:30); the 14th and the 31st hold nothing any more, their runs now begin the next day.
    EXPECT_EQ(Chain(0, 5, 15, 90'000), (std::vector<int32_t>{-80, 20, -3580, 6}));
    EXPECT_EQ(CorrectedRecordedDays(Index(), 2024, 5, RecorderClock{"", 90'000}), 1u << 14);
    EXPECT_EQ(CorrectedDayChannels(Index(), 2024, 5, 14, RecorderClock{"", 90'000}), 0u);
    EXPECT_EQ(CorrectedDayChannels(Index(), 2024, 6, 1, RecorderClock{"", 90'000}), 0b101u);

    // -0.5 s: the run that began at midnight begins half a second before it, on the 14th, where it joins
    // that day's last run; each moved run is a second longer, as it now meets one second more.
    EXPECT_EQ(Chain(0, 5, 15, -500), (std::vector<int32_t>{-3589, 7}));
    EXPECT_EQ(Chain(0, 5, 14, -500), (std::vector<int32_t>{-86389, 21}));

    // A day back: the 15th's pictures are the 14th's, the 14th's the 13th's.
    EXPECT_EQ(CorrectedRecordedDays(Index(), 2024, 5, RecorderClock{"", -86'400'000}),
              (1u << 12) | (1u << 13) | (1u << 29) | (1u << 30));
    EXPECT_EQ(Chain(2, 5, 14, -86'400'000), Values(Index().GetDayPeriods(2, 2024, 5, 15)));
    // A day that does not exist holds nothing.
    EXPECT_TRUE(Chain(0, 2, 30, 0).empty());
    EXPECT_EQ(CorrectedDayChannels(Index(), 2024, 2, 30, RecorderClock{}), 0u);
}
