// A recorder's clock offset converts between its recorded times and the corrected ones at the edges:
// times typed (corrected) become the recorded seconds that meet them, times shown carry both.
#include "store/recorder_clock.h"

#include "platform/localtime.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

TEST(RecorderClock, TypedCorrectedSecondsBecomeTheRecordedSecondsThatMeetThem)
{
    const int64_t t = platform::MakeLocal(2024, 5, 14, 10, 0, 0);
    struct Case {
        int64_t offsetMs, from, to, recordedFrom, recordedTo;
    } cases[] = {
        {0, t + 10, t + 20, t + 10, t + 20},
        {83'500, t + 90, t + 92, t + 6, t + 9},   // recorded 6 is corrected 89.5..90.5, 9 is 92.5..93.5
        {83'000, t + 90, t + 92, t + 7, t + 9},   // whole seconds: one recorded second each
        {-500, t + 10, t + 20, t + 10, t + 21},   // recorded 21 is corrected 20.5..21.5
        {-86'400'000, t, t + 1, t + 86'400, t + 86'401},
        {1, t, t, t - 1, t},                      // recorded t-1 ends 1 ms into corrected t
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offsetMs);
        const RecorderClock clock{"Gate", c.offsetMs};
        int64_t from = 0, to = 0;
        clock.RecordedSeconds(c.from, c.to, from, to);
        EXPECT_EQ(from - t, c.recordedFrom - t);
        EXPECT_EQ(to - t, c.recordedTo - t);
        // Every recorded second chosen meets the range, and the ones just outside do not.
        const auto meets = [&](int64_t s) {
            const int64_t ms = clock.CorrectedMillis(s);
            return ms + 1000 > c.from * 1000 && ms < (c.to + 1) * 1000;
        };
        EXPECT_TRUE(meets(from) && meets(to));
        EXPECT_FALSE(meets(from - 1) || meets(to + 1));
    }
    // Open ends stay open.
    int64_t from = 0, to = 0;
    RecorderClock{"Gate", 5'000}.RecordedSeconds(INT64_MIN, INT64_MAX, from, to);
    EXPECT_EQ(from, INT64_MIN);
    EXPECT_EQ(to, INT64_MAX);
}

TEST(RecorderClock, TimesShownCarryBothWhereTheyDiffer)
{
    const int64_t t = platform::MakeLocal(2024, 5, 14, 10, 0, 0);
    EXPECT_EQ(FormatRecordedAndCorrected(t, RecorderClock{}), "2024-05-14 10:00:00");
    EXPECT_EQ(FormatRecordedAndCorrected(t, RecorderClock{"Gate", 83'456}),
              "2024-05-14 10:01:23.456 (recorded 2024-05-14 10:00:00)");
    EXPECT_EQ(FormatRecordedAndCorrected(t, RecorderClock{"Gate", -250}),
              "2024-05-14 09:59:59.750 (recorded 2024-05-14 10:00:00)");
    EXPECT_EQ(FormatClockOffset(83'456), "+83.456 s");
    EXPECT_EQ(FormatClockOffset(-250), "-0.250 s");
    EXPECT_EQ(FormatClockOffset(INT64_MIN), "-9223372036854775.808 s");
}
