#include "platform/localtime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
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

namespace {

// 2013-10-27 00:35:00 UTC: 02:35 summer time in Berlin, an hour before the clocks went back to 02:00,
// so that 02:35 came again at 01:35 UTC.
const int64_t kAutumnFirst = 1382834100;
const int64_t kAutumnSecond = kAutumnFirst + 3600;

}  // namespace

TEST(LocalTime, TimeArgumentWithAnOffsetNamesOneInstant)
{
    struct Case {
        const char* text;
        int64_t expected;
    };
    const Case cases[] = {
        {"2013-10-27 02:35:00+02:00", kAutumnFirst},   // the first 02:35 in Berlin
        {"2013-10-27 02:35:00+01:00", kAutumnSecond},  // the repeated one
        {"2013-10-27 00:35:00Z", kAutumnFirst},
        {"2013-10-27T01:35:00Z", kAutumnSecond},       // as FormatUtc writes it
        {"2013-10-26 19:35:00-05:00", kAutumnFirst},   // west of UTC, the day before
        {"2013-10-27 00:35:00-00:00", kAutumnFirst},
        {"2024-02-29 23:30:00+23:30", 1709164800},     // 2024-02-29 00:00 UTC: leap day, largest offset
        {"1969-12-31 23:59:59Z", -1},
    };
    for (const Case& c : cases) {
        int64_t t = 0;
        EXPECT_TRUE(ParseTimeArgument(c.text, t)) << c.text;
        EXPECT_EQ(t, c.expected) << c.text;
    }
}

TEST(LocalTime, TimeArgumentWithoutAnOffsetIsLocal)
{
    int64_t t = 0;
    ASSERT_TRUE(ParseTimeArgument("2013-10-27 02:35:00", t));
    EXPECT_EQ(t, MakeLocal(2013, 10, 27, 2, 35, 0));
    // In the repeated hour the C library picks one of the two instants.
    if (InBerlin()) {
        EXPECT_TRUE(t == kAutumnFirst || t == kAutumnSecond) << t;
    } else {
        EXPECT_EQ(t, kAutumnFirst + 2 * 3600);  // 02:35 UTC
    }
    ASSERT_TRUE(ParseTimeArgument("2013-10-27", t));
    EXPECT_EQ(t, MakeLocal(2013, 10, 27));
}

TEST(LocalTime, TimeArgumentRejectsBadOffsets)
{
    const char* bad[] = {
        "2013-10-27 02:35:00+25:00",  // no such hour
        "2013-10-27 02:35:00+02:60",  // no such minute
        "2013-10-27 02:35:00+02",     // minutes missing
        "2013-10-27 02:35:00+0200",   // colon missing
        "2013-10-27 02:35:00+2:00",   // one-digit hour
        "02:35:00+02:00",             // date missing
        "2013-10-27+02:00",           // time missing
        "2013-10-27 02:35+02:00",     // seconds missing
        "2013-10-27 02:35:00 +02:00", // space before the offset
        "2013-10-27 02:35:00+02:00Z", // two offsets
        "2013-10-27 02:35:00z",
        "2013-02-29 02:35:00Z",       // not a leap year
        "2013-10-27 24:00:00Z",
        "Z",
    };
    for (const char* text : bad) {
        int64_t t = 12345;
        EXPECT_FALSE(ParseTimeArgument(text, t)) << '"' << text << '"';
        EXPECT_EQ(t, 12345) << '"' << text << '"';
    }
}

TEST(LocalTime, FormatsWithOffsetAndInUtcAndParsesThemBack)
{
    EXPECT_EQ(FormatUtc(kAutumnFirst), "2013-10-27T00:35:00Z");
    EXPECT_EQ(FormatUtc(kAutumnSecond), "2013-10-27T01:35:00Z");
    if (InBerlin()) {
        EXPECT_EQ(FormatLocalWithOffset(kAutumnFirst), "2013-10-27 02:35:00+02:00");
        EXPECT_EQ(FormatLocalWithOffset(kAutumnSecond), "2013-10-27 02:35:00+01:00");
    } else {
        EXPECT_EQ(FormatLocalWithOffset(kAutumnFirst), "2013-10-27 00:35:00+00:00");
    }
    for (int64_t t : {kAutumnFirst - 1, kAutumnFirst, kAutumnSecond - 1, kAutumnSecond, int64_t{1709208000}}) {
        int64_t back = 0;
        ASSERT_TRUE(ParseTimeArgument(FormatLocalWithOffset(t), back)) << FormatLocalWithOffset(t);
        EXPECT_EQ(back, t) << FormatLocalWithOffset(t);
        ASSERT_TRUE(ParseTimeArgument(FormatUtc(t), back)) << FormatUtc(t);
        EXPECT_EQ(back, t) << FormatUtc(t);
    }
}

TEST(LocalTime, FormatsAnOffsetWestOfUtc)
{
    // The zone is switched for this test only and put back afterwards.
    const char* previous = std::getenv("TZ");
    const std::string saved = previous ? previous : "";
    setenv("TZ", "America/New_York", 1);
    tzset();
    const int64_t t = 1705338000;  // 2024-01-15 17:00:00 UTC
    const std::string text = FormatLocalWithOffset(t);
    int64_t back = 0;
    const bool parsed = ParseTimeArgument(text, back);
    if (previous)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    EXPECT_EQ(text, "2024-01-15 12:00:00-05:00");
    EXPECT_TRUE(parsed);
    EXPECT_EQ(back, t);
}

// Instants in microseconds come from files (bookmarks, manifests): every int64 is rounded down to its
// second and formatted without overflow, the ends of the range included.
TEST(LocalTime, FloorSecondsAndFormatMicrosHoldForEveryInstant)
{
    struct Case {
        int64_t micros;
        int64_t seconds;
    };
    const Case cases[] = {
        {0, 0},
        {999'999, 0},
        {-1, -1},
        {-1'000'000, -1},
        {-1'000'001, -2},
        {INT64_MAX, INT64_MAX / 1'000'000},
        {INT64_MIN, INT64_MIN / 1'000'000 - 1},
        {INT64_MIN + 1, INT64_MIN / 1'000'000 - 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::FloorSeconds(c.micros), c.seconds) << c.micros;
        const std::string text = platform::FormatLocalMicros(c.micros);
        EXPECT_FALSE(text.empty()) << c.micros;
    }
    // The milliseconds are those past the second rounded down, before the epoch as after it.
    const auto millis = [](int64_t t) { const std::string s = platform::FormatLocalMicros(t); return s.substr(s.size() - 4); };
    EXPECT_EQ(millis(-1), ".999");
    EXPECT_EQ(millis(1'500'000), ".500");
    EXPECT_EQ(millis(INT64_MIN), ".224");
    EXPECT_EQ(millis(INT64_MAX), ".775");
}
