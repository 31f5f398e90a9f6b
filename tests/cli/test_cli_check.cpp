#include "cli/cli_check.h"

#include "codec/frame_decoder.h"
#include "platform/localtime.h"
#include "support/cli_run.h"
#include "support/export_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

uint32_t Field(const std::vector<uint8_t>& r, size_t at)
{
    return r[at] | r[at + 1] << 8 | r[at + 2] << 16 | static_cast<uint32_t>(r[at + 3]) << 24;
}

// Cuts a key frame's JPEG off in the middle of its scan; the record is rebuilt around the shorter
// payload, so the reader hands it over whole and the JPEG decoder runs out of data. Returns why the
// frame decoder refuses the cut JPEG on its own.
std::string CutMidScan(mkrec::Frame& f)
{
    EXPECT_TRUE(f.key);
    const std::vector<uint8_t> jpeg(f.record.begin() + 40, f.record.end());
    size_t scan = 0;
    while (scan + 1 < jpeg.size() && !(jpeg[scan] == 0xFF && jpeg[scan + 1] == 0xDA))
        ++scan;
    EXPECT_LT(scan + 1, jpeg.size()) << "no scan";
    mkrec::FrameHeader h;
    h.frameType = 1;
    h.width = Field(f.record, 28);
    h.height = Field(f.record, 32);
    f.record = mkrec::BuildFrameRecord(h, std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + (scan + jpeg.size()) / 2));
    CFrameDecoder d;
    EXPECT_TRUE(d.Init(static_cast<int>(h.width), static_cast<int>(h.height), 0));
    d.Decode(f.record.data() + 40, static_cast<int>(f.record.size() - 40), TRUE, 0);
    EXPECT_FALSE(d.m_bApplied);
    return d.GetLastFailure();
}

// "    frame 12 (2024-05-14 10:00:06): reason\n" for the recording's frame at that table index.
std::string DamagedLine(const mkrec::Recording& rec, size_t index, const std::string& reason)
{
    return "    frame " + std::to_string(index) + " (" + platform::FormatLocal(rec.frames[index].time) +
           "): " + reason + "\n";
}

// Two channels, 30 seconds at two frames a second, a key frame every 4 frames; channel frames alternate,
// so channel 1's frames are the even table indexes and channel 2's the odd ones.
mkrec::Recording TwoChannels()
{
    return Build({mkrec::MakeChannel(0, 176, 144, 2, 4), mkrec::MakeChannel(1, 176, 144, 2, 4)}, {{TestStart(), 30}});
}

TEST(CliCheck, ACleanRecordingExitsZero)
{
    OpenRecording r;
    ASSERT_TRUE(r.Open(TwoChannels()));
    const CliResult result = RunCli({"check", r.Path()});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "C01: 60 frames, 0 damaged, 0 after damage, 0 without key frame, 0 gaps, 0 backward times\n"
              "C02: 60 frames, 0 damaged, 0 after damage, 0 without key frame, 0 gaps, 0 backward times\n"
              "clean: 120 frames in 2 channels\n");
    EXPECT_EQ(result.err, "");  // no progress bar when err is no terminal
}

// Two kinds of damage, each with the changed-block frames after it, which decode and are kept, and a
// channel whose first key frame is missing.
TEST(CliCheck, NamesEveryDamagedFrameWithItsReasonAndExitsTen)
{
    mkrec::Recording rec = TwoChannels();
    // Channel 2's first key frame is gone: its next three frames have no key frame before them.
    ASSERT_TRUE(rec.frames[1].key && rec.frames[1].channel == 1);
    rec.frames.erase(rec.frames.begin() + 1);
    // Table indexes from here on: channel 1 at 0, 1, 3, 5, ...; channel 2 at 2, 4, 6, ...
    // Channel 1's key frame 4 (table index 7) is cut mid-scan; it takes its three followers along.
    ASSERT_TRUE(rec.frames[7].key && rec.frames[7].channel == 0);
    const std::string jpegReason = CutMidScan(rec.frames[7]);
    // Channel 1's frame 13 (table index 25), a changed-block frame, points past the end of the data file;
    // frames 14 and 15 build on it.
    ASSERT_TRUE(!rec.frames[25].key && rec.frames[25].channel == 0 && rec.frames[31].key);
    rec.frames[25].dataOffset = 0x7FFFFF00u;
    OpenRecording r;
    ASSERT_TRUE(r.Open(rec));

    const CliResult result = RunCli({"check", r.Path()});
    EXPECT_EQ(result.status, kExitDamagedFound) << result.err;
    const std::string after = "may show stale blocks until the next key frame";
    const std::string noKey = "no key frame before it";
    const std::string expected =
        "C01: 60 frames, 2 damaged, 5 after damage, 0 without key frame, 0 gaps, 0 backward times\n"
        "  damaged (cannot be read or decoded; left out of exports):\n" +
        DamagedLine(rec, 7, "cannot decode: " + jpegReason) +
        DamagedLine(rec, 25, "cannot read: its frame record reaches past the end of the data file") +
        "  after damage (kept; may show stale blocks until the next key frame):\n" + DamagedLine(rec, 9, after) +
        DamagedLine(rec, 11, after) + DamagedLine(rec, 13, after) + DamagedLine(rec, 27, after) +
        DamagedLine(rec, 29, after) +
        "C02: 59 frames, 0 damaged, 0 after damage, 3 without key frame, 0 gaps, 0 backward times\n"
        "  without key frame (no key frame before them; left out of exports):\n" + DamagedLine(rec, 2, noKey) +
        DamagedLine(rec, 4, noKey) + DamagedLine(rec, 6, noKey) +
        "damaged: 2 frames of 119 in 1 of 2 channels, 5 after damage, 3 without key frame\n";
    EXPECT_EQ(result.out, expected);

    // The workers share nothing: one worker and four give the same results.
    CheckRequest request;
    request.path = r.Path();
    request.channels = {1, 0};
    std::vector<ChannelCheck> one, four;
    std::string why;
    request.nWorkers = 1;
    ASSERT_TRUE(CheckChannels(request, one, nullptr, &why)) << why;
    request.nWorkers = 4;
    int lastProgress = -1;
    ASSERT_TRUE(CheckChannels(request, four, [&](int done) { lastProgress = done; }, &why)) << why;
    EXPECT_EQ(lastProgress, 119);
    ASSERT_EQ(one.size(), 2u);
    ASSERT_EQ(four.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(one[k].nChannel, request.channels[k]);
        EXPECT_EQ(four[k].nChannel, request.channels[k]);
        EXPECT_EQ(one[k].nFrames, four[k].nFrames);
        for (auto list : {&ChannelCheck::damaged, &ChannelCheck::afterDamage, &ChannelCheck::noKeyFrame}) {
            ASSERT_EQ((one[k].*list).size(), (four[k].*list).size());
            for (size_t i = 0; i < (one[k].*list).size(); ++i) {
                EXPECT_EQ((one[k].*list)[i].nIndex, (four[k].*list)[i].nIndex);
                EXPECT_EQ((one[k].*list)[i].reason, (four[k].*list)[i].reason);
            }
        }
    }
}

// Gaps of more than ten seconds and backward times are reported, but are no damage.
TEST(CliCheck, ReportsGapsAndBackwardTimesWithoutCallingThemDamage)
{
    const int64_t t0 = TestStart();
    // 10:00:00-10:00:09, a pause of exactly 10 seconds (no gap), 10:00:19-10:00:28, a pause of 22
    // seconds, 10:00:50-10:00:54.
    mkrec::Recording rec = Build({mkrec::MakeChannel(0, 176, 144, 1, 4)}, {{t0, 10}, {t0 + 19, 10}, {t0 + 50, 5}});
    // The frame of 10:00:24 says 10:00:21: its time runs backward from 10:00:23.
    ASSERT_EQ(rec.frames[15].time, t0 + 24);
    rec.frames[15].time = t0 + 21;
    OpenRecording r;
    ASSERT_TRUE(r.Open(rec));
    const CliResult result = RunCli({"check", r.Path(), "--channel", "1"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "C01: 25 frames, 0 damaged, 0 after damage, 0 without key frame, 1 gap, 1 backward time\n"
                          "  gap of 22 seconds: 2024-05-14 10:00:28 to 2024-05-14 10:00:50\n"
                          "  frame 15 (2024-05-14 10:00:21): its time runs backward from 2024-05-14 10:00:23\n"
                          "clean: 25 frames in 1 channel\n");
}

// An index time field at its extreme (day 0x7fff, 89 years after day zero) reads as a time that does not
// fit 32 bits and wraps far into the past: the times around it are subtracted in 64 bits, so the gap
// after it has its true length rather than overflowing.
TEST(CliCheck, ExtremeTimesAreSubtractedWithoutOverflow)
{
    mkrec::Recording rec = Build({mkrec::MakeChannel(0, 176, 144, 1, 1)}, {{TestStart(), 3}});
    rec.frames[1].rawDay = 0x7fff;
    OpenRecording r;
    ASSERT_TRUE(r.Open(rec));
    const int32_t tExtreme = r.file.GetEntries()[1].tTime;
    ASSERT_LT(tExtreme, TestStart() - (int64_t{1} << 31));  // far enough back that t - tExtreme overflows int
    const CliResult result = RunCli({"check", r.Path()});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "C01: 3 frames, 0 damaged, 0 after damage, 0 without key frame, 1 gap, 1 backward time\n"
              "  gap of " + std::to_string(TestStart() + 2 - int64_t{tExtreme}) + " seconds: " +
                  platform::FormatLocal(tExtreme) + " to " + platform::FormatLocal(TestStart() + 2) + "\n" +
                  "  " + DescribeFrame(1, tExtreme, "its time runs backward from " + platform::FormatLocal(TestStart())) +
                  "\nclean: 3 frames in 1 channel\n");
}

// Index records beyond the header's count whose data lies past the end of the data file are passed
// over, and info and check say how many.
TEST(CliCheck, SaysHowManyIndexRecordsBeyondTheCountWerePassedOver)
{
    mkrec::Recording rec = Build({mkrec::MakeChannel(0, 176, 144, 2, 4)}, {{TestStart(), 5}});
    for (int i = 0; i < 3; ++i) {
        rec.surplus.insert(rec.surplus.begin(), rec.frames.back());
        rec.frames.pop_back();
    }
    rec.surplus[1].dataOffset = 0x7FFFFF00u;  // the second lies past the end: it and the third are passed over
    OpenRecording r;
    ASSERT_TRUE(r.Open(rec));
    const CliResult checked = RunCli({"check", r.Path()});
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_NE(checked.out.find("C01: 8 frames,"), std::string::npos) << checked.out;
    EXPECT_NE(checked.out.find("passed over: 2 index records beyond the header's count (they do not continue the "
                               "index, or their data lies past the end of the data file)\n"),
              std::string::npos)
        << checked.out;
    const CliResult info = RunCli({"info", r.Path()});
    EXPECT_NE(info.out.find("Entries     8\nPassed over 2 index records beyond the header's count"), std::string::npos)
        << info.out;
    EXPECT_NE(RunCli({"info", r.Path(), "--json"}).out.find("\"entries\":8,\"passed_over\":2,"), std::string::npos);
}

// A day that begins between a key frame and its changed-block frames: the frames before midnight are
// decoded to build the picture but not reported, and the day's first frames are not damaged.
TEST(CliCheck, ADayStartingBetweenAKeyFrameAndItsFollowersIsClean)
{
    const int64_t beforeMidnight = platform::MakeLocal(2024, 5, 14, 23, 59, 55);
    // Two frames a second, a key frame every 8 frames (4 seconds): 23:59:55 is a key frame, the next
    // one is at 23:59:59, and 00:00:00 to 00:00:02 build on it.
    OpenRecording r;
    ASSERT_TRUE(r.Open(Build({mkrec::MakeChannel(2, 176, 144, 2, 8)}, {{beforeMidnight, 15}})));
    CliResult result = RunCli({"check", r.Path(), "--day", "2024-05-15"});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "C03: 20 frames, 0 damaged, 0 after damage, 0 without key frame, 0 gaps, 0 backward times\n"
                          "clean: 20 frames in 1 channel\n");

    // The arguments and what the recording does not hold.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"check", r.Path(), "--channel", "1"}, 6, "quorvin-cli: channel 1 recorded nothing\n"},
        {{"check", r.Path(), "--day", "2024-05-16"}, 6, "quorvin-cli: the recording holds no frame on 2024-05-16\n"},
        {{"check", r.Path(), "--day", "2024-02-30"}, 2, "quorvin-cli: not a date \"YYYY-MM-DD\": 2024-02-30\n"},
        {{"check", r.Path(), "--channel", "17"}, 2, "quorvin-cli: the channel must be a number from 1 to 16\n"},
        {{"check", r.Path(), "--fast"}, 2, "quorvin-cli: unknown option --fast\n"},
        {{"check"}, 2, "quorvin-cli: no recording given\n"},
        {{"check", r.Path() + ".none"}, 3, "quorvin-cli: " + r.Path() + ".none: "},
    };
    for (const auto& c : cases) {
        result = RunCli(c.args);
        EXPECT_EQ(result.status, c.status) << c.err;
        EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << result.err;
    }
}

}  // namespace
