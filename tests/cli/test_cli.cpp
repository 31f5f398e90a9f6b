#include "support/cli_run.h"
#include "cli/cli.h"

#include "app/texts.h"
#include "app/version.h"
#include "codec/frame_decoder.h"
#include "support/tempdir.h"
#include "support/test_recording.h"
#include "generator.h"
#include "support/bmp_check.h"
#include "platform/localtime.h"
#include "store/clip_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using Result = CliResult;

class Cli : public ::testing::Test {
protected:
    TestRecording r{512};
    std::string path = r.Path();
    TempDir& dir = r.dir;
    int64_t midnight = platform::MakeLocal(2024, 5, 14, 0, 0, 0);
    int64_t nextMidnight = platform::MakeLocal(2024, 5, 15, 0, 0, 0);

    void SetUp() override
    {
        r.rec.writeKif = true;
        r.rec.kifBias = platform::StandardBias();
        r.Add(0, midnight + 5, true, 0);
        r.Add(2, midnight + 5, true, 0);
        r.Add(0, midnight + 6, false, 24);
        r.Add(0, midnight + 8, false, 1).length = 1000000;  // unreadable
        r.Add(2, nextMidnight + 3600, false, 3);
        r.Write();
    }
};

TEST_F(Cli, InfoJson)
{
    Result r = RunCli({"info", path, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string expected =
        "{\"version\":512,\"entries\":5,\"passed_over\":0,\"bias\":" + std::to_string(platform::StandardBias()) +
        ",\"first\":\"2024-05-14 00:00:05\",\"first_epoch\":" + std::to_string(midnight + 5) +
        ",\"channels\":["
        "{\"channel\":1,\"frames\":3,\"frame_rate\":25,\"days\":[{\"date\":\"2024-05-14\",\"periods\":[-5,2,-1,1]}]},"
        "{\"channel\":3,\"frames\":2,\"frame_rate\":3,\"days\":[{\"date\":\"2024-05-14\",\"periods\":[-5,1]},"
        "{\"date\":\"2024-05-15\",\"periods\":[-3600,1]}]}]}\n";
    EXPECT_EQ(r.out, expected);
}

TEST_F(Cli, InfoTable)
{
    Result r = RunCli({"info", path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("C01"), std::string::npos);
    EXPECT_NE(r.out.find("2024-05-15"), std::string::npos);
    EXPECT_NE(r.out.find("-5 2 -1 1"), std::string::npos);
    EXPECT_EQ(r.out.find("C02"), std::string::npos);
}

TEST_F(Cli, FramesJsonCountsUnreadableFrames)
{
    Result r = RunCli({"frames", path, "--channel", "1", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string expected =
        "{\"frames\":["
        "{\"index\":0,\"epoch\":" + std::to_string(midnight + 5) +
        ",\"time\":\"2024-05-14 00:00:05\",\"key\":1,\"key_distance\":0,\"sub_second\":0,\"width\":352,"
        "\"height\":288,\"blocks\":3,\"length\":48},"
        "{\"index\":2,\"epoch\":" + std::to_string(midnight + 6) +
        ",\"time\":\"2024-05-14 00:00:06\",\"key\":0,\"key_distance\":2,\"sub_second\":24,\"width\":352,"
        "\"height\":288,\"blocks\":3,\"length\":48}"
        "],\"unreadable\":1}\n";
    EXPECT_EQ(r.out, expected);
    // Which frame could not be read, and why.
    EXPECT_EQ(r.err, "quorvin-cli: frame 3 (2024-05-14 00:00:08): cannot read: its frame record is longer than the "
                     "reader's frame buffer\n");
}

TEST_F(Cli, FramesInARange)
{
    Result r = RunCli({"frames", path, "--channel", "3", "--from", "2024-05-15 00:00:00", "--to", "2024-05-15 23:59:59",
                    "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"index\":4"), std::string::npos);
    EXPECT_EQ(r.out.find("\"index\":1,"), std::string::npos);

    r = RunCli({"frames", path, "--channel", "3", "--from", "2025-01-01 00:00:00", "--json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\"frames\":[],\"unreadable\":0}\n");
}

// The text of the code, and what the system said of the file that could not be opened: a missing file
// and one that is no file are told apart.
TEST_F(Cli, OpenErrorsExitWith3AndTheText)
{
    Result r = RunCli({"info", dir.file("none.vok")});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "quorvin-cli: " + dir.file("none.vok") + ": " + get_text(64) + " (" + dir.file("none.vok") +
                         ": No such file or directory; code 1)\n");
    // A folder is searched for recordings, whatever its name.
    std::filesystem::create_directory(dir.file("folder.vok"));
    r = RunCli({"info", dir.file("folder.vok")});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "quorvin-cli: " + dir.file("folder.vok") + ": no recording found\n");

    std::filesystem::remove(dir.file("rec.vkx"));
    r = RunCli({"frames", path, "--channel", "1"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find(get_text(65)), std::string::npos);
    EXPECT_NE(r.err.find(dir.file("rec.vkx") + ": No such file or directory; code 2)"), std::string::npos) << r.err;

    r = RunCli({"snapshot", path, "--channel", "1", "--at", "2024-05-14 00:00:05", "--out", dir.path()});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("code 2"), std::string::npos);
}

TEST_F(Cli, BadArgumentsExitWith2)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"play", path},
        {"info"},
        {"info", path, "--bogus"},
        {"frames", path},
        {"frames", path, "--channel", "0"},
        {"frames", path, "--channel", "17"},
        {"frames", path, "--channel", "x"},
        {"frames", path, "--channel"},
        {"frames", path, "--channel", "1", "--from", "yesterday"},
        {"frames", path, "--channel", "1", "--from", "2024-05-15 00:00:00", "--to", "2024-05-14 00:00:00"},
        {"frames", path, "--channel", "1", "--out", "x"},
        {"snapshot", path, "--at", "2024-05-14 00:00:05"},
        {"snapshot", path, "--channel", "1"},
        {"snapshot", path, "--channel", "0", "--at", "2024-05-14 00:00:05"},
        {"snapshot", path, "--channel", "17", "--at", "2024-05-14 00:00:05"},
        {"snapshot", path, "--channel", "1", "--at", "14.05.2024 00:00:05"},
        {"snapshot", path, "--channel", "1", "--at"},
        {"snapshot", path, "--channel", "1", "--at", "2024-05-14 00:00:05", "--out"},
        {"snapshot", path, "--channel", "1", "--at", "2024-05-14 00:00:05", "--json"},
        {"snapshot", path, "--channel", "1", "--at", "2024-05-14 00:00:05", "--from", "2024-05-14 00:00:00"},
    };
    for (const auto& args : cases) {
        Result r = RunCli(args);
        EXPECT_EQ(r.status, 2) << (args.empty() ? "(none)" : args[0]) << " " << args.size();
        EXPECT_NE(r.err.find("usage"), std::string::npos);
    }
}

TEST_F(Cli, VersionAndHelp)
{
    Result v = RunCli({"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, std::string("quorvin-cli ") + program_version() + "\n");
    EXPECT_EQ(v.err, "");

    // --help, also after a command and its arguments, prints the whole help on stdout: every command
    // and every option the commands take.
    const std::vector<std::vector<std::string>> asks = {
        {"--help"}, {"-h"}, {"export", "--help"}, {"check", path, "--channel", "1", "-h"}, {"verify", "--help"}};
    for (const auto& args : asks) {
        Result r = RunCli(args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(r.err, "") << args[0];
        for (const char* word : {"info", "frames", "snapshot", "export", "verify", "check", "--json", "--channel",
                                 "--from", "--to", "--at", "--day", "--out", "--format", "--captions", "--rate",
                                 "--yes", "--help", "--version", "exit status"})
            EXPECT_NE(r.out.find(word), std::string::npos) << args[0] << ": " << word;
    }
}

// Snapshots of a recording with real pictures: channels 1 (2 frames a second) and 2 (3 a second) at
// 176 x 144, a key frame every 4 frames of a channel; on 14 May 10:00:00-10:00:05 and
// 10:00:20-10:00:23, and on 16 May 07:30:00-07:30:02. Within a second the index holds
// ch1 sub 0, ch2 sub 0, ch2 sub 1, ch1 sub 1, ch2 sub 2.
class CliSnapshot : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.file("rec.vok");
    std::string shots = dir.file("shots");
    int64_t day1 = platform::MakeLocal(2024, 5, 14, 10, 0, 0);
    int64_t day3 = platform::MakeLocal(2024, 5, 16, 7, 30, 0);
    mkrec::Recording rec;

    void SetUp() override
    {
        mkrec::Plan plan;
        for (int c = 0; c < 2; ++c) {
            plan.channels.push_back(mkrec::MakeChannel(c, 176, 144, c == 0 ? 2 : 3, 4));
        }
        plan.segments = {{day1, 6}, {day1 + 20, 4}, {day3, 3}};
        plan.writeKif = true;
        plan.kifBias = platform::StandardBias();
        rec = mkrec::BuildRecording(plan);
        std::string err;
        ASSERT_TRUE(mkrec::WriteRecording(rec, path, &err)) << err;
        std::filesystem::create_directories(shots);
    }

    int FrameIndex(int channel, int64_t t, int sub) const
    {
        for (size_t i = 0; i < rec.frames.size(); ++i) {
            const mkrec::Frame& f = rec.frames[i];
            if (f.channel == channel && f.time == t && f.subSecond == sub)
                return static_cast<int>(i);
        }
        ADD_FAILURE() << "no such frame";
        return 0;
    }

    // The picture the channel shows at frame k: decoded from the channel's key frame before it on.
    std::vector<uint8_t> PictureAt(int k) const
    {
        const int channel = rec.frames[k].channel;
        int key = k;
        while (key > 0 && !(rec.frames[key].channel == channel && rec.frames[key].key))
            --key;
        CFrameDecoder d;
        EXPECT_TRUE(d.Init(176, 144, 1));
        for (int i = key; i <= k; ++i) {
            const mkrec::Frame& f = rec.frames[i];
            if (f.channel != channel)
                continue;
            const std::vector<uint8_t>& r = f.record;
            const int blocks = static_cast<int>(bmpcheck::Le(r, 16, 4));
            const BOOL isKey = bmpcheck::Le(r, 12, 4) == 1;
            d.Decode(r.data() + 40, static_cast<int>(r.size() - 40), isKey, blocks);
        }
        EXPECT_TRUE(d.m_bHavePicture);
        return std::vector<uint8_t>(d.m_pPicture, d.m_pPicture + 176 * 144 * 3);
    }

    // The snapshot written into folder shows frame k of its channel, captions included.
    void ExpectSnapshotOf(const Result& r, int k, const std::string& folder)
    {
        ASSERT_EQ(r.status, 0) << r.err;
        const mkrec::Frame& f = rec.frames[k];
        platform::LocalTm lt;
        ASSERT_TRUE(platform::BreakLocal(f.time, lt));
        char name[64];
        std::snprintf(name, sizeof name, "C%02d-%04d%02d%02d(%02d%02d%02d-%d).bmp", f.channel + 1, lt.year, lt.month,
                      lt.day, lt.hour, lt.minute, lt.second, f.subSecond);
        const std::string file = folder + "/" + name;
        EXPECT_EQ(r.out, file + "\n");
        const bmpcheck::BmpFile bmp = bmpcheck::ReadBmp(file);
        ASSERT_TRUE(bmp.ok) << bmp.error;
        ASSERT_EQ(bmp.biWidth, 176);
        ASSERT_EQ(bmp.biHeight, 144);
        const std::vector<uint8_t> picture = PictureAt(k);
        EXPECT_EQ(bmpcheck::PixelDifference(bmp.pixels,
                                            bmpcheck::ExpectedSnapshot(picture.data(), 176, 144, 1, f.channel,
                                                                       f.time, f.subSecond),
                                            176),
                  "");
    }
};

TEST_F(CliSnapshot, ShowsTheFrameTheSeekShows)
{
    // The seek puts the read cursor before the first index entry at or after the time (before the day's
    // first entry when the time is earlier, on its last entry when later). The backward step shows the
    // channel's nearest frame before the cursor, not counting the entry the cursor is on; when the day
    // has none, the forward step shows the channel's first key frame after the cursor.
    struct Case {
        const char* at;
        int channel;           // 0-based
        int64_t shownSecond;   // expected frame: its time and sub-second number
        int shownSub;
    } cases[] = {
        {"2024-05-14 10:00:03", 0, day1 + 2, 1},  // the channel's last frame before the time
        {"2024-05-14 10:00:03", 1, day1 + 2, 1},  // ch2 sub 2 of 10:00:02 is the cursor's entry: passed over
        {"2024-05-14 10:00:10", 0, day1 + 5, 1},  // in the gap between the two periods
        {"2024-05-14 10:00:10", 1, day1 + 5, 1},
        {"2024-05-14 08:00:00", 1, day1, 0},      // before the day's first frame: forward to its first key frame
        {"2024-05-14 10:00:00", 1, day1, 0},      // at the day's first entry: nothing before it
        {"2024-05-14 23:00:00", 0, day1 + 23, 1}, // after the day's last frame
        {"2024-05-14 23:00:00", 1, day1 + 23, 1},
        {"2024-05-16 07:30:01", 0, day3, 1},
        {"2024-05-16 07:30:00", 0, day3, 0},      // the frames of 14 May lie outside the day
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.at) + " channel " + std::to_string(c.channel + 1));
        std::filesystem::remove_all(shots);
        std::filesystem::create_directories(shots);
        const Result r = RunCli({"snapshot", path, "--channel", std::to_string(c.channel + 1), "--at", c.at,
                                 "--out", shots});
        ExpectSnapshotOf(r, FrameIndex(c.channel, c.shownSecond, c.shownSub), shots);
    }
}

TEST_F(CliSnapshot, NoPictureOrNoFileGiveTheirExitCodes)
{
    struct Case {
        const char* at;
        const char* channel;
        int status;
        const char* message;
    } cases[] = {
        {"2024-05-14 10:00:03", "5", 6, "channel 5 shows no picture"},  // the channel has no frame that day
        {"2024-05-15 12:00:00", "1", 6, "shows no picture"},            // a day without frames inside the recording
        {"2024-05-17 12:00:00", "1", 6, "no frame on 2024-05-17"},      // after the recording
        {"2024-05-13 12:00:00", "1", 6, "no frame on 2024-05-13"},      // before it
    };
    for (const Case& c : cases) {
        const Result r = RunCli({"snapshot", path, "--channel", c.channel, "--at", c.at, "--out", shots});
        EXPECT_EQ(r.status, c.status) << c.at;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(std::filesystem::is_empty(shots));

    const Result r = RunCli({"snapshot", path, "--channel", "1", "--at", "2024-05-14 10:00:03", "--out",
                             dir.file("missing")});
    EXPECT_EQ(r.status, 7);
    // The writer's reason comes with the file it could not create.
    EXPECT_EQ(r.err, "quorvin-cli: the snapshot cannot be saved: cannot create " + dir.file("missing") +
                         "/C01-20240514(100002-1).bmp: No such file or directory\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

// The shown frame's header declares a picture size no decoder can be set up for: no picture, exit 6,
// and the message says why.
TEST_F(CliSnapshot, APictureSizeThatCannotBeSetUpGivesNoPicture)
{
    const int k = FrameIndex(0, day1 + 2, 1);  // what channel 1 shows at 10:00:03
    ASSERT_TRUE(mkrec::SetDeclaredSize(rec.frames[k].record, 65535, 65535));
    std::string err;
    ASSERT_TRUE(mkrec::WriteRecording(rec, path, &err)) << err;
    const Result r = RunCli({"snapshot", path, "--channel", "1", "--at", "2024-05-14 10:00:03", "--out", shots});
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.err, "quorvin-cli: channel 1 shows no picture at 2024-05-14 10:00:03: frame " + std::to_string(k) +
                         " (" + platform::FormatLocal(rec.frames[k].time) +
                         "): its picture size 65535 x 65535 cannot be set up\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::filesystem::is_empty(shots));
}

// The frame to show, or the key frame it builds on, cannot be read or decoded: no picture, exit 6, and
// the message names the frame to blame and why.
TEST_F(CliSnapshot, AFrameThatCannotBeReadOrDecodedIsNamedWithItsReason)
{
    const auto cutMidScan = [](mkrec::Frame& f) {
        // A key frame's payload is its JPEG alone; two thirds of it end inside the scan.
        ASSERT_TRUE(f.key);
        const std::vector<uint8_t>& r = f.record;
        mkrec::FrameHeader h;
        h.width = 176;
        h.height = 144;
        const size_t jpegAt = 40;  // after the frame header
        f.record = mkrec::BuildFrameRecord(
            h, std::vector<uint8_t>(r.begin() + jpegAt, r.begin() + jpegAt + (r.size() - jpegAt) * 2 / 3));
    };
    const auto unreadable = [](mkrec::Frame& f) { f.dataOffset = 0x7FFFFFF0; };
    struct Case {
        const char* what;
        const char* at;
        int channel;  // 0-based
        int damagedFrame;
        std::function<void(mkrec::Frame&)> damage;
        std::string reason;
    } cases[] = {
        // Channel 1 at 10:00:03 shows 10:00:02 sub 1, a changed-block frame on the key frame 10:00:02 sub 0.
        {"key frame cut off mid-scan", "2024-05-14 10:00:03", 0, FrameIndex(0, day1 + 2, 0), cutMidScan,
         "cannot decode: JPEG: truncated entropy data"},
        {"unreadable key frame", "2024-05-14 10:00:03", 0, FrameIndex(0, day1 + 2, 0), unreadable,
         "cannot read: its frame record reaches past the end of the data file"},
        // Before the day's first frame the channel's first key frame is shown: no step reads a frame.
        {"unreadable first key frame", "2024-05-14 08:00:00", 1, FrameIndex(1, day1, 0), unreadable,
         "cannot read: its frame record reaches past the end of the data file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mkrec::Recording damaged = rec;
        c.damage(damaged.frames[c.damagedFrame]);
        std::string err;
        ASSERT_TRUE(mkrec::WriteRecording(damaged, path, &err)) << err;
        const Result r = RunCli({"snapshot", path, "--channel", std::to_string(c.channel + 1), "--at", c.at, "--out",
                                 shots});
        EXPECT_EQ(r.status, 6);
        EXPECT_EQ(r.err, "quorvin-cli: channel " + std::to_string(c.channel + 1) + " shows no picture at " + c.at +
                             ": frame " + std::to_string(c.damagedFrame) + " (" +
                             platform::FormatLocal(rec.frames[c.damagedFrame].time) + "): " + c.reason + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(std::filesystem::is_empty(shots));
    }
}

// Without --out the snapshot goes to the configured output folder, else to the documents folder, which
// is made if needed.
TEST_F(CliSnapshot, TimesWithAnOffsetPickTheRepeatedHour)
{
    // Channel 1 recorded 02:35:00-02:35:03 Berlin time twice on 2013-10-27: at 00:35 UTC in summer time
    // (+02:00) and, after the clocks went back, at 01:35 UTC (+01:00).
    const int64_t first = 1382834100;
    const int64_t second = first + 3600;
    mkrec::Plan plan;
    plan.channels = {mkrec::MakeChannel(0, 176, 144, 2, 4)};
    plan.segments = {{first, 4}, {second, 4}};
    rec = mkrec::BuildRecording(plan);
    std::string err;
    ASSERT_TRUE(mkrec::WriteRecording(rec, path, &err)) << err;

    struct Case {
        const char* at;
        int64_t shownSecond;  // the seek's cursor lies on sub-second 1 of the second before --at; the
                              // backward step shows the frame before that one, sub-second 0
    } cases[] = {
        {"2013-10-27 02:35:02+02:00", first + 1},
        {"2013-10-27 02:35:02+01:00", second + 1},
        {"2013-10-27T01:35:02Z", second + 1},
        {"2013-10-27 01:35:02+01:00", first + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        std::filesystem::remove_all(shots);
        std::filesystem::create_directories(shots);
        ExpectSnapshotOf(RunCli({"snapshot", path, "--channel", "1", "--at", c.at, "--out", shots}),
                         FrameIndex(0, c.shownSecond, 0), shots);
    }

    // --from and --to: the first period ends, the second begins, at the given instant.
    const std::string epoch = "\"epoch\":";
    Result r = RunCli({"frames", path, "--channel", "1", "--from", "2013-10-27 02:35:03+01:00", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find(epoch + std::to_string(first + 3)), std::string::npos);
    EXPECT_EQ(r.out.find(epoch + std::to_string(second + 2)), std::string::npos);
    EXPECT_NE(r.out.find(epoch + std::to_string(second + 3)), std::string::npos);
    r = RunCli({"frames", path, "--channel", "1", "--to", "2013-10-27 02:35:00+01:00", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(epoch + std::to_string(first + 3)), std::string::npos);
    EXPECT_NE(r.out.find(epoch + std::to_string(second) + ","), std::string::npos);
    EXPECT_EQ(r.out.find(epoch + std::to_string(second + 1)), std::string::npos);

    r = RunCli({"frames", path, "--channel", "1", "--from", "2013-10-27 02:35:00+1:00"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("+HH:MM"), std::string::npos);
}

TEST_F(CliSnapshot, AClipOpensLikeAnyRecording)
{
    CRecordFile source;
    ASSERT_TRUE(source.Open(path.c_str()));
    const std::string folder = dir.file("clip");
    std::filesystem::create_directories(folder);
    ClipResult clip;
    std::string why;
    ASSERT_TRUE(WriteClip(source, 1, day1 + 3, day1 + 21, folder, "C02-clip", &clip, &why)) << why;

    Result r = RunCli({"info", clip.dataPath, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"entries\":" + std::to_string(clip.nFrames) + ","), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("{\"channel\":2,\"frames\":" + std::to_string(clip.nFrames) + ","), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("{\"channel\":1,"), std::string::npos) << r.out;

    // The clip's snapshot at a time shows what the recording's does.
    ExpectSnapshotOf(RunCli({"snapshot", clip.dataPath, "--channel", "2", "--at", "2024-05-14 10:00:21", "--out",
                             shots}),
                     FrameIndex(1, day1 + 20, 1), shots);
}

TEST_F(CliSnapshot, DefaultFolders)
{
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
        const char* v = std::getenv(name);
        saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
    }
    const std::string home = dir.file("home");
    const std::string config = dir.file("config");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const int k = FrameIndex(0, day1 + 2, 1);

    Result r = RunCli({"snapshot", path, "--channel", "1", "--at", "2024-05-14 10:00:03"});
    ExpectSnapshotOf(r, k, home + "/Documents");

    // The GUI's settings: the group is text 32, its first level the INI section.
    const std::string group = get_text(32);
    std::string rest = group.substr(group.find('/') + 1);
    for (char& ch : rest)
        ch = ch == '/' ? '\\' : ch;
    std::filesystem::create_directories(config + "/Quorvin");
    std::filesystem::create_directories(shots + "/configured");
    std::ofstream(config + "/Quorvin/Quorvin.conf")
        << "[" << group.substr(0, group.find('/')) << "]\n" << rest << "\\Output%20path=" << shots << "/configured\n";
    r = RunCli({"snapshot", path, "--channel", "1", "--at", "2024-05-14 10:00:03"});
    ExpectSnapshotOf(r, k, shots + "/configured");

    for (const auto& [name, value] : saved) {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
}

}  // namespace
