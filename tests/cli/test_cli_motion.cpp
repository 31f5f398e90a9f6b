#include "support/cli_run.h"
#include "support/test_recording.h"
#include "support/avi_probe.h"
#include "support/video_probe.h"

#include "generator.h"
#include "picture.h"
#include "platform/localtime.h"
#include "search/motion_search.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Channel 2 (zero-based 1) of 352 x 288 at 2 frames a second from 2024-05-14 10:00:00 for 20 s, a key
// frame every 10 frames. Block (3, 3) changes in frames 4..9 (seconds 2..4.5), blocks (10..13, 8) in
// frames 24..29 (12..14.5 s); frame 31 lists a block outside the grid.
class CliMotion : public ::testing::Test {
protected:
    void SetUp() override
    {
        start = platform::MakeLocal(2024, 5, 14, 10, 0, 0);
        for (int n = 0; n < 40; ++n) {
            std::vector<uint16_t> blocks;
            if (n >= 4 && n <= 9)
                blocks = {mkrec::BlockNumber(3, 3)};
            if (n >= 24 && n <= 29)
                blocks = {mkrec::BlockNumber(10, 8), mkrec::BlockNumber(11, 8), mkrec::BlockNumber(12, 8),
                          mkrec::BlockNumber(13, 8)};
            if (n == 31)
                blocks = {mkrec::BlockNumber(30, 0)};
            mkrec::FrameHeader h;
            h.frameType = n % 10 == 0 ? 1 : 2;
            h.blocks = static_cast<uint32_t>(blocks.size());
            std::vector<uint8_t> payload;
            for (uint16_t b : blocks) {
                payload.push_back(static_cast<uint8_t>(b & 0xFF));
                payload.push_back(static_cast<uint8_t>(b >> 8));
            }
            payload.resize(payload.size() + 30, 0x55);
            mkrec::Frame f;
            f.channel = 1;
            f.time = start + n / 2;
            f.subSecond = n % 2;
            f.key = n % 10 == 0;
            f.record = mkrec::BuildFrameRecord(h, payload);
            rec.rec.frames.push_back(f);
        }
        rec.Write();
        // The motion cache goes into the test's own folder.
        setenv("XDG_CACHE_HOME", rec.dir.file("cache").c_str(), 1);
    }
    void TearDown() override { unsetenv("XDG_CACHE_HOME"); }

    int64_t start = 0;
    TestRecording rec;
};

TEST_F(CliMotion, PrintsTheEventsAndNamesTheDamagedFrame)
{
    const CliResult r = RunCli({"motion", rec.Path(), "--channel", "2", "--gap", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "C02  2024-05-14 10:00:02.000 - 10:00:04.500     2.500 s  peak   1 blocks  6 frames\n"
              "C02  2024-05-14 10:00:12.000 - 10:00:14.500     2.500 s  peak   4 blocks  6 frames\n"
              "2 events in 40 frames (4 key frames carry no block list; 1 damaged)\n");
    EXPECT_EQ(r.err, "quorvin-cli: frame 31 (2024-05-14 10:00:15): cannot read its block list: block 0x001E outside "
                     "the 22 x 18 block grid\n");

    // A region over the second event's blocks only, at least two blocks, from a time on the day.
    const CliResult json = RunCli({"motion", rec.Path(), "--channel", "all", "--day", "2024-05-14", "--from",
                                   "10:00:01", "--to", "2024-05-14 10:00:30", "--region", "170,130,20,10",
                                   "--min-blocks", "2", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const nlohmann::json doc = nlohmann::json::parse(json.out);
    ASSERT_EQ(doc["events"].size(), 1u);
    const nlohmann::json& e = doc["events"][0];
    EXPECT_EQ(e["channel"], 2);
    EXPECT_EQ(e["start"], "2024-05-14 10:00:12.000");
    EXPECT_EQ(e["end"], "2024-05-14 10:00:14.500");
    EXPECT_EQ(e["startMicros"], (start + 12) * 1'000'000);
    EXPECT_EQ(e["peakBlocks"], 2);  // columns 10 and 11 (160..175, 176..191) reach into 170..189
    EXPECT_EQ(e["frames"], 6);
    EXPECT_EQ(e["firstIndex"], 24);
    EXPECT_EQ(e["lastIndex"], 29);
    EXPECT_EQ(doc["frames"], 38);  // from 10:00:01
    EXPECT_EQ(doc["damagedFrames"], 1);
    EXPECT_EQ(doc["damaged"][0]["index"], 31);
    EXPECT_EQ(doc["regions"][0]["width"], 20);

    // --min-duration leaves out what is shorter.
    const CliResult longOnes = RunCli({"motion", rec.Path(), "--channel", "2", "--min-duration", "3"});
    ASSERT_EQ(longOnes.status, 0);
    EXPECT_EQ(longOnes.out.substr(0, 8), "0 events");
}

// The first search makes the recording's cache in the user's cache folder, the next reads it, and all
// three ways give the same lines; --no-cache neither reads nor makes one; a cache that cannot be kept is
// said and the search still answers.
TEST_F(CliMotion, TheCacheIsMadeOnceAndGivesTheSameEvents)
{
    const std::vector<std::string> args = {"motion", rec.Path(), "--channel", "all", "--gap", "1"};
    std::vector<std::string> uncached = args;
    uncached.push_back("--no-cache");
    const CliResult plain = RunCli(uncached);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_FALSE(std::filesystem::exists(rec.dir.file("cache/quorvin/motion")));
    const CliResult first = RunCli(args);
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_TRUE(std::filesystem::is_directory(rec.dir.file("cache/quorvin/motion")));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(rec.dir.file("cache/quorvin/motion")),
                            std::filesystem::directory_iterator()),
              1);
    const CliResult second = RunCli(args);
    EXPECT_EQ(first.out, plain.out);
    EXPECT_EQ(second.out, plain.out);
    EXPECT_EQ(second.err, plain.err);

    // The cache folder is a file: the cache cannot be kept.
    std::filesystem::remove_all(rec.dir.file("cache"));
    std::FILE* f = std::fopen(rec.dir.file("cache").c_str(), "w");
    std::fclose(f);
    const CliResult unkept = RunCli(args);
    EXPECT_EQ(unkept.status, 0);
    EXPECT_EQ(unkept.out, plain.out);
    EXPECT_NE(unkept.err.find("quorvin-cli: the motion cache cannot be kept: "), std::string::npos) << unkept.err;
}

TEST_F(CliMotion, BadArgumentsAndEmptyRangesAreRefused)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string said;
    };
    const std::vector<Case> cases = {
        {{"--channel", "2", "--region", "1,2,0,4"}, 2, "--region takes X,Y,W,H"},
        {{"--channel", "2", "--region", "1,2,3"}, 2, "--region takes X,Y,W,H"},
        {{"--channel", "2", "--min-blocks", "0"}, 2, "--min-blocks must be a number from 1 to 65535"},
        {{"--channel", "2", "--gap", "-1"}, 2, "--gap takes seconds"},
        {{"--channel", "2", "--min-duration", "x"}, 2, "--min-duration takes seconds"},
        {{"--channel", "17"}, 2, "the channel must be a number from 1 to 16 or all"},
        {{}, 2, "--channel is required"},
        {{"--channel", "2", "--from", "10:00:05"}, 2, "not a time"},
        {{"--channel", "2", "--from", "2024-05-14 10:00:09", "--to", "2024-05-14 10:00:01"}, 2,
         "--from lies after --to"},
        {{"--channel", "2", "--format", "mp4"}, 2, "--format, --around, --one-file and --yes go with --export"},
        {{"--channel", "2", "--one-file"}, 2, "--format, --around, --one-file and --yes go with --export"},
        {{"--channel", "2", "--export", "x", "--one-file", "--format", "avi"}, 2, "--one-file writes an MP4"},
        {{"--channel", "2", "--export", "x", "--around", "4000"}, 2, "--around takes seconds from 0 to 3600"},
        {{"--channel", "2", "--export", "x", "--format", "gif"}, 2, "the format must be avi, mp4 or native"},
        {{"--channel", "3"}, 6, "channel 3 recorded nothing in the range"},
        {{"--channel", "all", "--day", "2024-05-15"}, 6, "the recording holds no frame in the range"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"motion", rec.Path()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.status, c.status) << c.said;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    const CliResult missing = RunCli({"motion", rec.dir.file("none.vok"), "--channel", "1"});
    EXPECT_EQ(missing.status, 3);
}

// --export writes each event with some seconds around it as a clip of its own, with its manifest, as the
// export command writes them; the clips verify.
TEST(CliMotionExport, EachEventBecomesAClipThatVerifies)
{
    TempDir dir;
    mkrec::Plan plan;
    plan.channels = {mkrec::MakeChannel(0, 176, 144, 4, 8)};
    const int64_t start = platform::MakeLocal(2024, 5, 14, 10, 0, 0);
    plan.segments = {{start, 12}, {start + 60, 12}};
    std::string why;
    ASSERT_TRUE(mkrec::WriteRecording(mkrec::BuildRecording(plan), dir.file("rec.vok"), &why)) << why;
    setenv("XDG_CACHE_HOME", dir.file("cache").c_str(), 1);

    // The two periods, 48 s apart, give an event each; with 2 s around they stay two clips, each as long
    // as the recording lets it be (no frame lies in the seconds around them).
    const std::vector<std::string> args = {"motion", dir.file("rec.vok"), "--channel", "1", "--gap", "5",
                                           "--export", dir.file("out"), "--format", "native", "--around", "2"};
    const CliResult r = RunCli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("quorvin-cli: event C01 2024-05-14 10:00:"), std::string::npos) << r.err;
    std::vector<std::string> clips;
    for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
        clips.push_back(r.out.substr(at, end - at));
    ASSERT_EQ(clips.size(), 2u) << r.out;
    EXPECT_EQ(clips[0], dir.file("out") + "/C01-20240514(100000-100011)");
    EXPECT_EQ(clips[1], dir.file("out") + "/C01-20240514(100100-100111)");
    for (const std::string& clip : clips) {
        ASSERT_TRUE(std::filesystem::exists(clip)) << clip;
        const CliResult v = RunCli({"verify", clip + ".manifest.json"});
        EXPECT_EQ(v.status, 0) << v.err << v.out;
    }
    // Again: the clips exist; --yes replaces them.
    EXPECT_EQ(RunCli(args).status, 7);
    std::vector<std::string> again = args;
    again.push_back("--yes");
    EXPECT_EQ(RunCli(again).status, 0);
    // --one-file: the channel's two events as one MP4 from the first clip's start to the last clip's end,
    // a chapter each (the stretches outside them untitled); it verifies.
    const CliResult reel = RunCli({"motion", dir.file("rec.vok"), "--channel", "1", "--gap", "5", "--export",
                                   dir.file("reel"), "--around", "2", "--one-file"});
    ASSERT_EQ(reel.status, 0) << reel.err;
    const std::string mp4 = dir.file("reel") + "/C01-20240514(100000-100111).mp4";
    EXPECT_EQ(reel.out, mp4 + "\n");
    EXPECT_EQ(RunCli({"verify", mp4 + ".manifest.json"}).status, 0);
    AVFormatContext* fmt = OpenMediaFile(mp4);
    ASSERT_NE(fmt, nullptr);
    std::vector<std::string> titles;
    for (unsigned i = 0; i < fmt->nb_chapters; ++i) {
        const AVDictionaryEntry* title = av_dict_get(fmt->chapters[i]->metadata, "title", nullptr, 0);
        titles.push_back(title ? title->value : "");
    }
    avformat_close_input(&fmt);
    // The first event begins with the first changed-block frame, after the key frame that opens the file.
    ASSERT_EQ(titles.size(), 4u);
    EXPECT_EQ(titles[0], "");
    EXPECT_EQ(titles[1].rfind("motion 1: 2024-05-14 10:00:", 0), 0u) << titles[1];
    EXPECT_EQ(titles[2], "");
    EXPECT_EQ(titles[3].rfind("motion 2: 2024-05-14 10:01:", 0), 0u) << titles[3];
    EXPECT_EQ(ProbeVideo(mp4).pictures.size(), 2u * 12 * 4);

    // Where nothing moves, nothing is written.
    const CliResult still = RunCli({"motion", dir.file("rec.vok"), "--channel", "1", "--min-blocks", "60000",
                                    "--export", dir.file("none")});
    EXPECT_EQ(still.status, 0);
    EXPECT_NE(still.err.find("nothing moved; nothing was written"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.file("none")));
    unsetenv("XDG_CACHE_HOME");
}

}  // namespace
