#include "support/cli_run.h"
#include "cli/cli.h"

#include "app/texts.h"
#include "support/avi_probe.h"
#include "export/avi_writer.h"
#include "support/export_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Result = CliResult;

class CliExport : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Channel 1: 10:00:00-10:00:29, two frames a second, a key frame every 2 seconds. Channel 2:
        // 176 x 144 for 3 seconds, then 352 x 288 from 10:00:40.
        const int64_t t0 = TestStart();
        mkrec::Recording rec = Build({ChannelOf(0, 176, 144, 2, 4), ChannelOf(1, 176, 144, 2, 4)}, {{t0, 30}});
        rec.frames.erase(std::remove_if(rec.frames.begin(), rec.frames.end(),
                                        [&](const mkrec::Frame& f) { return f.channel == 1 && f.time >= t0 + 3; }),
                         rec.frames.end());
        const mkrec::Recording later = Build({ChannelOf(1, 352, 288, 2, 4)}, {{t0 + 40, 2}});
        rec.frames.insert(rec.frames.end(), later.frames.begin(), later.frames.end());
        s_recording = new OpenRecording;
        ASSERT_TRUE(s_recording->Open(rec));
    }
    static void TearDownTestSuite()
    {
        delete s_recording;
        s_recording = nullptr;
    }

    std::string Vok() const { return s_recording->Path(); }
    TempDir out;
    static OpenRecording* s_recording;
};

OpenRecording* CliExport::s_recording = nullptr;

TEST_F(CliExport, ExportsTheWholeDayOrARangeOfIt)
{
    Result r = RunCli({"export", Vok(), "--channel", "1", "--day", "2024-05-14", "--out", out.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string whole = out.file("C01-20240514(100000-100041).avi");
    EXPECT_EQ(r.out, whole + "\n");
    AviProbe avi = ProbeAvi(whole);
    EXPECT_EQ(avi.codecTag, kFourccMP42);
    EXPECT_EQ(avi.Frames(), 60);
    EXPECT_EQ(avi.frameRate.num, 1);  // estimate 1: sub-second numbers 0 and 1

    // 10 seconds from 10:00:05: the first key frame after it is at 10:00:06.
    r = RunCli({"export", Vok(), "--channel", "1", "--day", "2024-05-14", "--from", "10:00:05", "--to", "10:00:15",
                "--rate", "25", "--out", out.path() + "/"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string part = out.file("C01-20240514(100005-100015).avi");
    EXPECT_EQ(r.out, part + "\n");
    avi = ProbeAvi(part);
    EXPECT_EQ(avi.Frames(), 20);
    EXPECT_EQ(avi.frameRate.num, 25);

    // 9 seconds are too short.
    r = RunCli({"export", Vok(), "--channel", "1", "--day", "2024-05-14", "--from", "10:00:05", "--to", "10:00:14",
                "--out", out.path()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(get_text(51)), std::string::npos) << r.err;
}

TEST_F(CliExport, ReplacesAnExistingFileOnlyWhenAsked)
{
    const std::string path = out.file("C01-20240514(100000-100041).avi");
    {
        std::ofstream f(path);
        f << "keep me";
    }
    const std::vector<std::string> args = {"export", Vok(), "--channel", "1", "--day", "2024-05-14", "--out", out.path()};
    Result r = RunCli(args);
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(std::filesystem::file_size(path), 7u);

    std::vector<std::string> yes = args;
    yes.push_back("--yes");
    r = RunCli(yes);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ProbeAvi(path).Frames(), 60);
}

TEST_F(CliExport, ReportsWhatEndedTheExport)
{
    // The picture size changes at 10:00:40: the 6 frames before stay in the file.
    Result r = RunCli({"export", Vok(), "--channel", "2", "--day", "2024-05-14", "--out", out.path()});
    EXPECT_EQ(r.status, 4);
    char message[200];
    std::snprintf(message, sizeof message, get_text(54), 10, 0, 40);
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    const std::string path = out.file("C02-20240514(100000-100041).avi");
    EXPECT_EQ(r.out, path + "\n");
    EXPECT_EQ(ProbeAvi(path).Frames(), 6);

    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{"--channel", "3", "--day", "2024-05-14"}, 6},  // nothing recorded on channel 3
        {{"--channel", "1", "--day", "2024-05-15"}, 6},  // nor on the next day
        {{"--channel", "1", "--day", "2024-02-30"}, 2},  // no such day
        {{"--channel", "1", "--day", "2024-05-14", "--rate", "26"}, 2},
        {{"--channel", "1", "--day", "2024-05-14", "--from", "10:00"}, 2},
        {{"--channel", "1"}, 2},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"export", Vok(), "--out", out.path()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        r = RunCli(args);
        EXPECT_EQ(r.status, c.status) << r.err;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), std::filesystem::directory_iterator()), 1);
}

// Damaged frames do not stop the export: it ends as done, and the count of frames left out is printed.
TEST(CliExportDamaged, PrintsHowManyDamagedFramesWereLeftOut)
{
    // 30 seconds, two frames a second, a key frame every 4 frames: frame 5's JPEG is broken, so it and
    // frames 6 and 7, which build on it, are left out.
    mkrec::Recording rec = Build({ChannelOf(0, 176, 144, 2, 4)}, {{TestStart(), 30}});
    ASSERT_TRUE(!rec.frames[5].key && !rec.frames[6].key && !rec.frames[7].key && rec.frames[8].key);
    std::vector<uint8_t>& record = rec.frames[5].record;
    const size_t jpegAt = 40 + 2 * (record[16] | record[17] << 8);
    ASSERT_EQ(record.at(jpegAt), 0xFF);
    record[jpegAt] = 0;
    OpenRecording r;
    ASSERT_TRUE(r.Open(rec));
    TempDir out;
    const Result result = RunCli({"export", r.Path(), "--channel", "1", "--day", "2024-05-14", "--out", out.path()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("quorvin-cli: 3 damaged frames could not be decoded and were left out\n"),
              std::string::npos)
        << result.err;
    const std::string path = out.file("C01-20240514(100000-100029).avi");
    EXPECT_EQ(result.out, path + "\n");
    EXPECT_EQ(ProbeAvi(path).Frames(), 57);
}

}  // namespace
