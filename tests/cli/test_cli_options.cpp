// The reading of quorvin-cli's command lines: the checked value functions, and what each command says
// (exit 2, one line, its usage) for each way a command line can be wrong.
#include "support/cli_run.h"
#include "support/test_recording.h"

#include "cli/cli_values.h"
#include "store/recorder_clock.h"
#include "platform/localtime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

// ParseWhole accepts only decimal digits within the inclusive bounds, and leading zeros are fine
// ("007" gives 7). ParseChannel turns the 1-based channel typed by the user into a zero-based
// index (1 gives 0, 16 gives 15). ParseChannelOrAll also maps the exact word "all" to -1.
TEST(CliValues, NumbersAndChannelsTakeDigitsInRangeOnly)
{
    EXPECT_EQ(ParseWhole("0", 0, 25), 0);
    EXPECT_EQ(ParseWhole("25", 0, 25), 25);
    EXPECT_EQ(ParseWhole("007", 0, 25), 7);
    EXPECT_EQ(ParseChannel("1"), 0);
    EXPECT_EQ(ParseChannel("16"), 15);
    EXPECT_EQ(ParseChannelOrAll("all"), -1);
    EXPECT_EQ(ParseChannelOrAll("3"), 2);
    // Signs, surrounding spaces, hex, decimals, the empty string and a 20-digit number too large
    // for any integer type are all refused with nullopt, never clamped or wrapped.
    for (const char* bad : {"", "26", "-1", "-0", "+3", " 3", "3 ", "3x", "0x3", "3.0", "99999999999999999999"})
        EXPECT_EQ(ParseWhole(bad, 0, 25), std::nullopt) << "'" << bad << "'";
    for (const char* bad : {"0", "17", "all", "ALL", "1,2"})
        EXPECT_EQ(ParseChannel(bad), std::nullopt) << bad;
    EXPECT_EQ(ParseChannelOrAll("All"), std::nullopt);
}

// ParseDay checks the real calendar, not just digit ranges: 2024-02-29 exists because 2024 is a
// leap year, while 2023-02-29 and 2024-02-30 in the list below are refused.
TEST(CliValues, DaysAndClockTimesTakeTheirOneForm)
{
    const std::optional<CalendarDay> leap = ParseDay("2024-02-29");
    ASSERT_TRUE(leap);
    EXPECT_EQ(leap->year, 2024);
    EXPECT_EQ(leap->month, 2);
    EXPECT_EQ(leap->day, 29);
    // Only the one form YYYY-MM-DD is taken: two-digit month and day, hyphens as separators, no
    // sign and no trailing space.
    for (const char* bad : {"2023-02-29", "2024-02-30", "2024-13-01", "2024-00-10", "2024-5-14", "2024-05-14x",
                            "2024-05-14 ", "+024-05-14", "2024/05/14", "20240514", ""})
        EXPECT_FALSE(ParseDay(bad)) << "'" << bad << "'";

    const std::optional<ClockTime> late = ParseClock("23:59:59");
    ASSERT_TRUE(late);
    // 23 * 3600 + 59 * 60 + 59 = 82800 + 3540 + 59 = 86399, the last second of a day. ParseClock
    // must keep each field as written for this sum to hold.
    EXPECT_EQ(late->hour * 3600 + late->minute * 60 + late->second, 86399);
    EXPECT_TRUE(ParseClock("00:00:00"));
    // Hour 24 and minute or second 60 are out of range. The hour needs two digits and the seconds
    // are required.
    for (const char* bad : {"24:00:00", "10:60:00", "10:00:60", "10:00", "1:00:00", "10:00:00x", "10:00:0x",
                            "-1:00:00", "10-00-00", ""})
        EXPECT_FALSE(ParseClock(bad)) << "'" << bad << "'";

    // ParseInstant reads "date time" with one space as local time, giving the same seconds as
    // MakeLocal. Any trailing character makes the whole value invalid.
    EXPECT_EQ(ParseInstant("2024-05-14 10:00:05"), platform::MakeLocal(2024, 5, 14, 10, 0, 5));
    EXPECT_EQ(ParseInstant("2024-05-14 10:00:05x"), std::nullopt);
}

TEST(CliValues, RectanglesSecondsAndFormats)
{
    // X and Y may be 0, while W and H must be at least 1, so "0,0,1,1" is the smallest rectangle
    // accepted.
    EXPECT_EQ(ParseRect("0,0,1,1"), (PixelRect{0, 0, 1, 1}));
    EXPECT_EQ(ParseRect("16,32,704,576"), (PixelRect{16, 32, 704, 576}));
    // Refused forms include a zero size, a negative coordinate, three or five fields, an empty
    // field, a space after a comma, and an 11-digit coordinate that would overflow.
    for (const char* bad : {"1,2,0,4", "1,2,3,0", "-1,0,1,1", "1,2,3", "1,2,3,4,5", "1,2,3,4x", "1,,3,4", ",1,2,3,4",
                            "1, 2,3,4", "99999999999,0,1,1", ""})
        EXPECT_EQ(ParseRect(bad), std::nullopt) << "'" << bad << "'";

    // ParseSeconds returns microseconds: "2" gives 2,000,000, "0.5" gives 500,000, and a leading
    // dot is allowed. The second argument is an inclusive upper bound in whole seconds.
    EXPECT_EQ(ParseSeconds("2", 86400), 2'000'000);
    EXPECT_EQ(ParseSeconds("0.5", 86400), 500'000);
    EXPECT_EQ(ParseSeconds(".25", 86400), 250'000);
    // 3600 s is 3,600,000,000 µs, which is more than 32 bits can hold, so the result type must be
    // wider.
    EXPECT_EQ(ParseSeconds("3600", 3600), 3'600'000'000);
    // "3600.5" is refused because it is half a second over the bound of 3600. Exponents, inf, nan,
    // units, signs, spaces and a lone dot are refused too.
    for (const char* bad : {"3600.5", "-1", "1e3", "inf", "nan", "2s", " 2", "+2", "", "."})
        EXPECT_EQ(ParseSeconds(bad, 3600), std::nullopt) << "'" << bad << "'";

    // Format names match in lowercase only, so "MP4" fails. That is the same failure the command
    // line reports for --format MP4.
    EXPECT_EQ(ParseExportFormat("avi"), ExportFormat::Avi);
    EXPECT_EQ(ParseExportFormat("mp4"), ExportFormat::Mp4);
    EXPECT_EQ(ParseExportFormat("native"), ExportFormat::Native);
    EXPECT_EQ(ParseExportFormat("MP4"), std::nullopt);
    EXPECT_EQ(ParseExportFormat("mkv"), std::nullopt);
}

// --mask: the fills and :outside come off the end in any order, so the colons of the times are never
// taken for one; what is wrong is named.
TEST(CliValues, MasksTakeTheirSuffixesFromTheEnd)
{
    const struct {
        const char* text;
        PixelRect rect;
        const char* from;  // "" without a time range
        const char* to;
        MaskFill fill;
        int block;
        bool outside;
    } good[] = {
        {"10,20,30,40", {10, 20, 30, 40}, "", "", MaskFill::Black, 16, false},
        {"10,20,30,40:black", {10, 20, 30, 40}, "", "", MaskFill::Black, 16, false},
        {"0,0,1,1:pixelate=2", {0, 0, 1, 1}, "", "", MaskFill::Pixelate, 2, false},
        {"0,0,1,1:outside:pixelate=64", {0, 0, 1, 1}, "", "", MaskFill::Pixelate, 64, true},
        {"5,6,7,8@10:00:00-10:00:05", {5, 6, 7, 8}, "10:00:00", "10:00:05", MaskFill::Black, 16, false},
        {"5,6,7,8@10:00:05-10:00:05:pixelate=08:outside", {5, 6, 7, 8}, "10:00:05", "10:00:05", MaskFill::Pixelate, 8, true},
        {"5,6,7,8@00:00:00-23:59:59:black:outside", {5, 6, 7, 8}, "00:00:00", "23:59:59", MaskFill::Black, 16, true},
    };
    // Formats a parsed ClockTime back to HH:MM:SS, so the table's from and to strings can be
    // compared directly.
    const auto clock = [](const ClockTime& t) {
        char text[16];
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
        return std::string(text);
    };
    for (const auto& g : good) {
        // Preset to "untouched" so that a failure message shows whether ParseMask wrote a reason
        // at all.
        std::string why = "untouched";
        const std::optional<MaskOption> m = ParseMask(g.text, &why);
        ASSERT_TRUE(m) << g.text << ": " << why;
        EXPECT_EQ(m->rect, g.rect) << g.text;
        // hasTimes must be true exactly when the row gives a time range, meaning from is not "".
        EXPECT_EQ(m->hasTimes, *g.from != '\0') << g.text;
        if (m->hasTimes) {
            EXPECT_EQ(clock(m->from), g.from) << g.text;
            EXPECT_EQ(clock(m->to), g.to) << g.text;
        }
        EXPECT_EQ(m->fill, g.fill) << g.text;
        if (m->fill == MaskFill::Pixelate) {
            EXPECT_EQ(m->block, g.block) << g.text;
        }
        EXPECT_EQ(m->outside, g.outside) << g.text;
    }

    // These messages are compared whole against why, so any change in their wording must also be
    // made here.
    const std::string rect = "the rectangle must be X,Y,W,H in picture pixels (X, Y at least 0; W, H at least 1)";
    const std::string range = "the time range must be FROM-TO, two times of day HH:MM:SS-HH:MM:SS";
    const std::string block = "the pixelate block must be 2 to 64 pixels (\":pixelate=N\")";
    // "@10:00:00-10:00" is reported as a bad range, not as an unknown suffix ":00". Suffixes are
    // case-sensitive (":Black" is unknown), and even a bare ":" is named as a suffix.
    const struct {
        const char* text;
        std::string why;
    } bad[] = {
        {"", rect},
        {"1,2,3", rect},
        {"1,2,0,4", rect},
        {"-1,2,3,4", rect},
        {"1,2,3,4@", range},
        {"1,2,3,4@10:00:00", range},
        {"1,2,3,4@10:00:00-10:00", range},
        {"1,2,3,4@10:00:00-10:00:05-10:00:06", range},
        {"1,2,3,4@24:00:00-24:00:01", range},
        {"1,2,3,4@10:00:05-10:00:04", "the time range ends before it begins"},
        {"1,2,3,4:pixelate", block},
        {"1,2,3,4:pixelate=1", block},
        {"1,2,3,4:pixelate=65", block},
        {"1,2,3,4:pixelate=8x", block},
        {"1,2,3,4:black:pixelate=8", "more than one fill (\":black\" or \":pixelate=N\")"},
        {"1,2,3,4:outside:outside", "\":outside\" is given twice"},
        {"1,2,3,4:blak", "unknown suffix \":blak\" (the fills are :black and :pixelate=N; :outside hides all but the rectangle)"},
        {"1,2,3,4:", "unknown suffix \":\" (the fills are :black and :pixelate=N; :outside hides all but the rectangle)"},
        {"1,2,3,4@10:00:00-10:00:05:Black", "unknown suffix \":Black\" (the fills are :black and :pixelate=N; :outside hides all but the rectangle)"},
    };
    for (const auto& b : bad) {
        std::string why;
        // On every bad input ParseMask returns nullopt and sets why to the expected reason. This
        // sentence is what the command line later prints after "--mask TEXT: ".
        EXPECT_FALSE(ParseMask(b.text, &why)) << "'" << b.text << "'";
        EXPECT_EQ(why, b.why) << "'" << b.text << "'";
    }
}

// A mask's times are of the day given, on the corrected clock: the recorded seconds that meet them.
TEST(CliValues, AMasksTimesAreTheRecordedSecondsOfTheDaysCorrectedTimes)
{
    // Called without a reason pointer, so a why argument to ParseMask is evidently optional.
    const std::optional<MaskOption> m = ParseMask("1,2,3,4@10:00:00-10:00:05:pixelate=6:outside");
    ASSERT_TRUE(m);
    const CalendarDay day{2024, 5, 14};
    const int64_t ten = platform::MakeLocal(2024, 5, 14, 10, 0, 0);
    // With a default RecorderClock, MaskOnDay turns the day's clock times into local epoch seconds
    // unchanged. A mask from ParseMask carries no channel, so nChannel is -1, the value
    // ParseChannelOrAll gives for "all".
    RedactionMask mask = MaskOnDay(*m, day, RecorderClock{});
    EXPECT_EQ(mask.rect, (PixelRect{1, 2, 3, 4}));
    EXPECT_EQ(mask.nChannel, -1);
    EXPECT_TRUE(mask.bOutside);
    EXPECT_EQ(mask.fill, MaskFill::Pixelate);
    EXPECT_EQ(mask.nBlock, 6);
    EXPECT_TRUE(mask.bTimed);
    EXPECT_EQ(mask.tFrom, ten);
    EXPECT_EQ(mask.tTo, ten + 5);
    // The recorder runs 83.5 s ahead: corrected 10:00:00 is recorded 10:01:23.5, in second 10:01:23.
    mask = MaskOnDay(*m, day, RecorderClock{"Gate", 83'500});
    // By the assertions, the 83.5 s offset is subtracted and the result widened to whole seconds.
    // tFrom becomes ten - 83.5, rounded down to ten - 84. tTo becomes ten + 5 - 83.5 = ten - 78.5,
    // rounded up to ten - 78, which is ten + 5 - 83.
    EXPECT_EQ(mask.tFrom, ten - 84);
    EXPECT_EQ(mask.tTo, ten + 5 - 83);
    // A mask without "@FROM-TO" stays untimed whatever the clock correction is.
    EXPECT_FALSE(MaskOnDay(*ParseMask("1,2,3,4"), day, RecorderClock{}).bTimed);
}

// Every command refuses a bad command line before it opens anything: exit 2, "quorvin-cli: why" as the
// first line on stderr, the command's usage after it, nothing on stdout. The file need not exist.
TEST(CliCommandLine, EachKindOfMistakeGivesExitTwoAndItsLine)
{
    const std::string f = "missing.vok";
    // "4294967297" is 2^32 + 1. It must be refused, not wrapped to channel 1 by a 32-bit
    // conversion. The closing "99 then 1" case shows that an overridden value is still checked.
    const struct {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        // Trailing text after a value.
        {{"frames", f, "--channel", "3x"}, "the channel must be a number from 1 to 16"},
        {{"export", f, "--channel", "1", "--day", "2024-05-14", "--rate", "25x"},
         "the rate must be a number from 0 to 25"},
        {{"export", f, "--channel", "1", "--day", "2024-05-14x"}, "not a date \"YYYY-MM-DD\": 2024-05-14x"},
        {{"export", f, "--channel", "1", "--day", "2024-05-14", "--from", "10:00:00x"},
         "not a time of day \"HH:MM:SS\": 10:00:00x"},
        {{"export", f, "--channel", "1", "--day", "2024-05-14", "--crop", "0,0,8,8x"},
         "--crop takes X,Y,W,H in picture pixels (X, Y at least 0; W, H at least 1): 0,0,8,8x"},
        {{"motion", f, "--channel", "1", "--min-blocks", "4x"}, "--min-blocks must be a number from 1 to 65535"},
        {{"motion", f, "--channel", "1", "--gap", "2s"}, "--gap takes seconds from 0 to 86400: 2s"},
        {{"motion", f, "--channel", "all", "--region", "0,0,8,8,"},
         "--region takes X,Y,W,H in picture pixels (X, Y at least 0; W, H at least 1): 0,0,8,8,"},
        {{"export", f, "--channel", "1", "--day", "2024-05-14", "--mask", "0,0,8,8:blak"},
         "--mask 0,0,8,8:blak: unknown suffix \":blak\" (the fills are :black and :pixelate=N; :outside hides all but "
         "the rectangle)"},
        {{"snapshot", f, "--channel", "1", "--at", "2024-05-14 10:00:00", "--mask", "0,0,8"},
         "--mask 0,0,8: the rectangle must be X,Y,W,H in picture pixels (X, Y at least 0; W, H at least 1)"},
        {{"export", f, "--channel", "1", "--day", "2024-05-14", "--format", "native", "--mask", "0,0,8,8"},
         "--mask does not apply to native: a native clip copies the recorded frames unchanged and cannot be redacted; "
         "export avi or mp4"},
        {{"snapshot", f, "--channel", "1", "--at", "2024-05-14 10:00:00 "},
         "not a time \"YYYY-MM-DD HH:MM:SS\" (local, or ending in +HH:MM, -HH:MM or Z): 2024-05-14 10:00:00 "},
        // Out of range.
        {{"check", f, "--channel", "17"}, "the channel must be a number from 1 to 16"},
        {{"snapshot", f, "--channel", "0", "--at", "2024-05-14 10:00:00"}, "the channel must be a number from 1 to 16"},
        {{"frames", f, "--channel", "4294967297"}, "the channel must be a number from 1 to 16"},
        {{"export", f, "--channel", "-1", "--day", "2024-05-14"}, "the channel must be a number from 1 to 16, or all"},
        {{"export", f, "--channel", "1", "--day", "2024-05-14", "--rate", "26"},
         "the rate must be a number from 0 to 25"},
        {{"motion", f, "--channel", "1", "--min-blocks", "65536"}, "--min-blocks must be a number from 1 to 65535"},
        {{"motion", f, "--channel", "1", "--export", "d", "--around", "3601"},
         "--around takes seconds from 0 to 3600: 3601"},
        {{"check", f, "--day", "2024-02-30"}, "not a date \"YYYY-MM-DD\": 2024-02-30"},
        // Not one of the allowed words.
        {{"export", f, "--channel", "1", "--day", "2024-05-14", "--format", "MP4"},
         "the format must be avi, mp4 or native: MP4"},
        {{"export", f, "--channel", "1", "--day", "2024-05-14", "--captions", "off"},
         "--captions must be burn or none: off"},
        {{"motion", f, "--channel", "al"}, "the channel must be a number from 1 to 16 or all"},
        // A value missing at the end.
        {{"frames", f, "--channel", "1", "--from"}, "--from needs a value"},
        {{"check", f, "--day"}, "--day needs a value"},
        {{"snapshot", f, "--channel", "1", "--at", "2024-05-14 10:00:00", "--out"}, "--out needs a value"},
        {{"motion", f, "--channel", "1", "--region"}, "--region needs a value"},
        {{"motion", f, "--channel", "1", "--export"}, "--export needs a folder"},
        {{"export", f, "--channel", "1", "--day", "2024-05-14", "--out"}, "--out needs a folder"},
        {{"bookmarks", f, "--export"}, "--export needs a file"},
        {{"bookmarks", f, "--import", ""}, "--import needs a file"},
        // An option the command does not have, and one that takes no value given one.
        {{"info", f, "--channel", "1"}, "unknown option --channel"},
        {{"frames", f, "--channel", "1", "--at", "2024-05-14 10:00:00"}, "unknown option --at"},
        {{"bookmarks", f, "--yes"}, "unknown option --yes"},
        {{"motion", f, "--channel", "1", "-x"}, "unknown option -x"},
        {{"verify", "m.json", "--json"}, "unknown option --json"},
        {{"info", "-5"}, "unknown option -5"},
        {{"info", f, "--json=yes"}, "--json takes no value"},
        // Positional arguments: none, or one too many (a command that reads recordings takes several).
        {{"check"}, "no recording given"},
        {{"verify"}, "no manifest given"},
        {{"verify", "a.json", "b.json"}, "more than one manifest given"},
        // Required options.
        {{"snapshot", f, "--channel", "1"}, "--at is required"},
        {{"export", f, "--channel", "all"}, "--day is required"},
        {{"motion", f}, "--channel is required (a number from 1 to 16, or all)"},
        // "--x=value" is read as "--x value"; an unknown option is named before a bad value.
        {{"check", f, "--channel=17"}, "the channel must be a number from 1 to 16"},
        {{"frames", f, "--channel", "0", "--bogus"}, "unknown option --bogus"},
        // Each value of an option given twice is checked.
        {{"check", f, "--channel", "99", "--channel", "1"}, "the channel must be a number from 1 to 16"},
    };
    for (const auto& c : cases) {
        const CliResult r = RunCli(c.args);
        // Labels every failure in the loop with the command name and the expected message.
        SCOPED_TRACE(c.args[0] + ": " + c.said);
        EXPECT_EQ(r.status, 2);
        // rfind(..., 0) == 0 is a prefix test. stderr must begin with "quorvin-cli: ", then the
        // exact message, then a newline and "usage". Extra words before the newline therefore
        // fail.
        EXPECT_EQ(r.err.rfind("quorvin-cli: " + c.said + "\nusage", 0), 0u) << r.err;
        // Nothing may reach stdout, so scripts that read the output never see partial results from
        // a refused command.
        EXPECT_EQ(r.out, "");
    }
}

// An option given twice counts with its last value, as it always has; a good command line gets as far as
// opening the recording.
TEST(CliCommandLine, AnOptionGivenTwiceTakesItsLastValue)
{
    TestRecording rec;
    const int64_t t = platform::MakeLocal(2024, 5, 14, 10, 0, 0);
    // By the expectations below, frame index 0 lies on --channel 1 and index 1 on --channel 5. The
    // output therefore shows which channel value won.
    rec.Add(0, t, true);
    rec.Add(4, t + 1, true);
    rec.Write();
    // The "=" form after the spaced form tests that the last value counts, whichever syntax each
    // occurrence uses.
    CliResult r = RunCli({"frames", rec.Path(), "--channel", "1", "--channel=5", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The trailing comma in the pattern keeps "index":0 from matching a longer number such as 10.
    EXPECT_EQ(r.out.find("\"index\":0,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"index\":1,"), std::string::npos) << r.out;

    // Both channel values here are valid, so the command line passes. The run reaches the open of
    // a file that does not exist and ends with exit 3, not 2.
    r = RunCli({"check", rec.dir.file("none.vok"), "--channel", "1", "--channel", "2"});
    EXPECT_EQ(r.status, 3) << r.err;
}

}  // namespace
