// The reading of quorvin-cli's command lines: the checked value functions, and what each command says
// (exit 2, one line, its usage) for each way a command line can be wrong.
#include "support/cli_run.h"
#include "support/test_recording.h"

#include "cli/cli_values.h"
#include "platform/localtime.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(CliValues, NumbersAndChannelsTakeDigitsInRangeOnly)
{
    EXPECT_EQ(ParseWhole("0", 0, 25), 0);
    EXPECT_EQ(ParseWhole("25", 0, 25), 25);
    EXPECT_EQ(ParseWhole("007", 0, 25), 7);
    EXPECT_EQ(ParseChannel("1"), 0);
    EXPECT_EQ(ParseChannel("16"), 15);
    EXPECT_EQ(ParseChannelOrAll("all"), -1);
    EXPECT_EQ(ParseChannelOrAll("3"), 2);
    for (const char* bad : {"", "26", "-1", "-0", "+3", " 3", "3 ", "3x", "0x3", "3.0", "99999999999999999999"})
        EXPECT_EQ(ParseWhole(bad, 0, 25), std::nullopt) << "'" << bad << "'";
    for (const char* bad : {"0", "17", "all", "ALL", "1,2"})
        EXPECT_EQ(ParseChannel(bad), std::nullopt) << bad;
    EXPECT_EQ(ParseChannelOrAll("All"), std::nullopt);
}

TEST(CliValues, DaysAndClockTimesTakeTheirOneForm)
{
    const std::optional<CalendarDay> leap = ParseDay("2024-02-29");
    ASSERT_TRUE(leap);
    EXPECT_EQ(leap->year, 2024);
    EXPECT_EQ(leap->month, 2);
    EXPECT_EQ(leap->day, 29);
    for (const char* bad : {"2023-02-29", "2024-02-30", "2024-13-01", "2024-00-10", "2024-5-14", "2024-05-14x",
                            "2024-05-14 ", "+024-05-14", "2024/05/14", "20240514", ""})
        EXPECT_FALSE(ParseDay(bad)) << "'" << bad << "'";

    const std::optional<ClockTime> late = ParseClock("23:59:59");
    ASSERT_TRUE(late);
    EXPECT_EQ(late->hour * 3600 + late->minute * 60 + late->second, 86399);
    EXPECT_TRUE(ParseClock("00:00:00"));
    for (const char* bad : {"24:00:00", "10:60:00", "10:00:60", "10:00", "1:00:00", "10:00:00x", "10:00:0x",
                            "-1:00:00", "10-00-00", ""})
        EXPECT_FALSE(ParseClock(bad)) << "'" << bad << "'";

    EXPECT_EQ(ParseInstant("2024-05-14 10:00:05"), platform::MakeLocal(2024, 5, 14, 10, 0, 5));
    EXPECT_EQ(ParseInstant("2024-05-14 10:00:05x"), std::nullopt);
}

TEST(CliValues, RectanglesSecondsAndFormats)
{
    EXPECT_EQ(ParseRect("0,0,1,1"), (PixelRect{0, 0, 1, 1}));
    EXPECT_EQ(ParseRect("16,32,704,576"), (PixelRect{16, 32, 704, 576}));
    for (const char* bad : {"1,2,0,4", "1,2,3,0", "-1,0,1,1", "1,2,3", "1,2,3,4,5", "1,2,3,4x", "1,,3,4", ",1,2,3,4",
                            "1, 2,3,4", "99999999999,0,1,1", ""})
        EXPECT_EQ(ParseRect(bad), std::nullopt) << "'" << bad << "'";

    EXPECT_EQ(ParseSeconds("2", 86400), 2'000'000);
    EXPECT_EQ(ParseSeconds("0.5", 86400), 500'000);
    EXPECT_EQ(ParseSeconds(".25", 86400), 250'000);
    EXPECT_EQ(ParseSeconds("3600", 3600), 3'600'000'000);
    for (const char* bad : {"3600.5", "-1", "1e3", "inf", "nan", "2s", " 2", "+2", "", "."})
        EXPECT_EQ(ParseSeconds(bad, 3600), std::nullopt) << "'" << bad << "'";

    EXPECT_EQ(ParseExportFormat("avi"), ExportFormat::Avi);
    EXPECT_EQ(ParseExportFormat("mp4"), ExportFormat::Mp4);
    EXPECT_EQ(ParseExportFormat("native"), ExportFormat::Native);
    EXPECT_EQ(ParseExportFormat("MP4"), std::nullopt);
    EXPECT_EQ(ParseExportFormat("mkv"), std::nullopt);
}

// Every command refuses a bad command line before it opens anything: exit 2, "quorvin-cli: why" as the
// first line on stderr, the command's usage after it, nothing on stdout. The file need not exist.
TEST(CliCommandLine, EachKindOfMistakeGivesExitTwoAndItsLine)
{
    const std::string f = "missing.vok";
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
        SCOPED_TRACE(c.args[0] + ": " + c.said);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("quorvin-cli: " + c.said + "\nusage", 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// An option given twice counts with its last value, as it always has; a good command line gets as far as
// opening the recording.
TEST(CliCommandLine, AnOptionGivenTwiceTakesItsLastValue)
{
    TestRecording rec;
    const int64_t t = platform::MakeLocal(2024, 5, 14, 10, 0, 0);
    rec.Add(0, t, true);
    rec.Add(4, t + 1, true);
    rec.Write();
    CliResult r = RunCli({"frames", rec.Path(), "--channel", "1", "--channel=5", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("\"index\":0,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"index\":1,"), std::string::npos) << r.out;

    r = RunCli({"check", rec.dir.file("none.vok"), "--channel", "1", "--channel", "2"});
    EXPECT_EQ(r.status, 3) << r.err;
}

}  // namespace
