#include "platform/localtime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace platform;

namespace {

// The tests run under TZ=UTC and TZ=Europe/Berlin; the standard bias tells which.
bool InBerlin() { return StandardBias() == -60; }

}  // namespace

TEST(LocalTime, StandardBiasIsTheZonesStandardOffset)
{
    const int bias = StandardBias();
    ASSERT_TRUE(bias == 0 || bias == -60) << bias;
    // A missing zone database would quietly turn the Berlin run into a second UTC run.
    const char* tz = std::getenv("TZ");
    if (tz && std::string(tz) == "Europe/Berlin") {
        EXPECT_EQ(bias, -60);
    } else if (tz && std::string(tz) == "UTC") {
        EXPECT_EQ(bias, 0);
    }
    // Asking about a summer time first must not turn the answer into the daylight offset.
    LocalTm summer;
    ASSERT_TRUE(BreakLocal(MakeLocal(2024, 7, 1, 12), summer));
    EXPECT_EQ(StandardBias(), bias);
}

TEST(LocalTime, BreakAndMakeRoundTrip)
{
    struct Case {
        int y, mo, d, h, mi, s, wday;
    };
    const Case cases[] = {
        {1970, 1, 2, 0, 0, 0, 5},     {2008, 2, 29, 23, 59, 59, 5}, {2009, 3, 7, 8, 0, 0, 6},
        {2024, 7, 15, 12, 30, 45, 1}, {2024, 12, 31, 0, 0, 1, 2},   {2037, 12, 31, 23, 0, 0, 4},
    };
    for (const Case& c : cases) {
        int64_t t = MakeLocal(c.y, c.mo, c.d, c.h, c.mi, c.s);
        ASSERT_NE(t, -1) << c.y << "-" << c.mo << "-" << c.d;
        LocalTm lt;
        ASSERT_TRUE(BreakLocal(t, lt));
        EXPECT_EQ(lt.year, c.y);
        EXPECT_EQ(lt.month, c.mo);
        EXPECT_EQ(lt.day, c.d);
        EXPECT_EQ(lt.hour, c.h);
        EXPECT_EQ(lt.minute, c.mi);
        EXPECT_EQ(lt.second, c.s);
        EXPECT_EQ(lt.wday, c.wday) << c.y << "-" << c.mo << "-" << c.d;
    }
}

TEST(LocalTime, KnownInstantInEachZone)
{
    // 2009-03-07 08:00:00 UTC is 09:00 in Berlin (winter time); 2024-07-01 10:00 UTC is 12:00 there.
    const int64_t winter = 1236412800;
    const int64_t summer = 1719828000;
    const int offsetWinter = InBerlin() ? 1 : 0;
    const int offsetSummer = InBerlin() ? 2 : 0;
    EXPECT_EQ(MakeLocal(2009, 3, 7, 8 + offsetWinter), winter);
    EXPECT_EQ(MakeLocal(2024, 7, 1, 10 + offsetSummer), summer);
    EXPECT_EQ(FormatLocal(winter), InBerlin() ? "2009-03-07 09:00:00" : "2009-03-07 08:00:00");
    EXPECT_EQ(FormatLocalDate(summer), "2024-07-01");
}

TEST(LocalTime, DaylightSavingDayLength)
{
    // The clocks in Berlin skip an hour on 2024-03-31 and repeat one on 2024-10-27.
    const int64_t springDay = MakeLocal(2024, 4, 1) - MakeLocal(2024, 3, 31);
    const int64_t autumnDay = MakeLocal(2024, 10, 28) - MakeLocal(2024, 10, 27);
    const int64_t plainDay = MakeLocal(2024, 3, 30) - MakeLocal(2024, 3, 29);
    EXPECT_EQ(plainDay, 86400);
    if (InBerlin()) {
        EXPECT_EQ(springDay, 82800);
        EXPECT_EQ(autumnDay, 90000);
    } else {
        EXPECT_EQ(springDay, 86400);
        EXPECT_EQ(autumnDay, 86400);
    }
    // Midnight of the short day still breaks back to midnight.
    LocalTm lt;
    ASSERT_TRUE(BreakLocal(MakeLocal(2024, 3, 31), lt));
    EXPECT_EQ(lt.day, 31);
    EXPECT_EQ(lt.hour, 0);
}

TEST(LocalTime, MakeNormalisesOutOfRangeFields)
{
    EXPECT_EQ(MakeLocal(2024, 1, 32), MakeLocal(2024, 2, 1));
    EXPECT_EQ(MakeLocal(2023, 13, 1), MakeLocal(2024, 1, 1));
    EXPECT_EQ(MakeLocal(2024, 3, 1, 0, 0, -1), MakeLocal(2024, 2, 29, 23, 59, 59));
}

TEST(LocalTime, ParseAcceptsDateTimeAndDate)
{
    int64_t t = 0;
    ASSERT_TRUE(ParseLocal("2024-03-31 04:05:06", t));
    EXPECT_EQ(t, MakeLocal(2024, 3, 31, 4, 5, 6));
    EXPECT_EQ(FormatLocal(t), "2024-03-31 04:05:06");

    ASSERT_TRUE(ParseLocal("2009-03-07", t));
    EXPECT_EQ(t, MakeLocal(2009, 3, 7));
    EXPECT_EQ(FormatLocal(t), "2009-03-07 00:00:00");
}

TEST(LocalTime, ParseRejectsBadText)
{
    const char* bad[] = {
        "",
        "junk",
        "2024-04-31",           // no such day
        "2023-02-29",           // not a leap year
        "2024-13-01",
        "2024-00-10",
        "2024-01-01 24:00:00",
        "2024-01-01 12:60:00",
        "2024-01-01 12:00",     // time without seconds
        "2024-01-01 12:00:00x", // trailing text
        "2024-01-01 junk",
        "2024-01-01x",
    };
    for (const char* text : bad) {
        int64_t t = 12345;
        EXPECT_FALSE(ParseLocal(text, t)) << '"' << text << '"';
        EXPECT_EQ(t, 12345) << '"' << text << '"';
    }
}
