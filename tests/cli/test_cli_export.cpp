#include "support/cli_run.h"
#include "cli/cli.h"

#include "app/texts.h"
#include "codec/frame_decoder.h"
#include "support/avi_probe.h"
#include "export/avi_writer.h"
#include "manifest/manifest.h"
#include "output/redaction.h"
#include "support/video_probe.h"
#include "support/bmp_check.h"
#include "support/export_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Result = CliResult;

// The names in a folder, sorted.
std::vector<std::string> FolderNames(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class CliExport : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Channel 1: 10:00:00-10:00:29, two frames a second, a key frame every 2 seconds. Channel 2:
        // 176 x 144 for 3 seconds, then 352 x 288 from 10:00:40.
        const int64_t t0 = TestStart();
        mkrec::Recording rec = Build({mkrec::MakeChannel(0, 176, 144, 2, 4), mkrec::MakeChannel(1, 176, 144, 2, 4)}, {{t0, 30}});
        rec.frames.erase(std::remove_if(rec.frames.begin(), rec.frames.end(),
                                        [&](const mkrec::Frame& f) { return f.channel == 1 && f.time >= t0 + 3; }),
                         rec.frames.end());
        const mkrec::Recording later = Build({mkrec::MakeChannel(1, 352, 288, 2, 4)}, {{t0 + 40, 2}});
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

    // Long enough as asked, but the recording ends 6 seconds into it: said so, with the seconds it holds.
    r = RunCli({"export", Vok(), "--channel", "2", "--day", "2024-05-14", "--from", "10:00:35", "--to", "10:00:55",
                "--out", out.path()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "quorvin-cli: the recording holds only 6 seconds of 2024-05-14 10:00:35 to 2024-05-14 10:00:55 "
                     "(2024-05-14 10:00:35 to 2024-05-14 10:00:41); an export needs at least 10 seconds\n");

    // A range after the day's last frame holds no recording: said so, with what was recorded.
    r = RunCli({"export", Vok(), "--channel", "1", "--day", "2024-05-14", "--from", "10:00:45", "--to", "10:01:00",
                "--out", out.path()});
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.err, "quorvin-cli: 2024-05-14 10:00:45 to 2024-05-14 10:01:00 holds no recording of channel 1; it was "
                     "recorded from 2024-05-14 10:00:00 to 2024-05-14 10:00:29\n");
    r = RunCli({"export", Vok(), "--channel", "all", "--day", "2024-05-14", "--from", "09:00:00", "--to", "09:30:00",
                "--out", out.path()});
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.err, "quorvin-cli: 2024-05-14 09:00:00 to 2024-05-14 09:30:00 holds no recording of any channel; it "
                     "was recorded from 2024-05-14 10:00:00 to 2024-05-14 10:00:41\n");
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
        {{"--channel", "all", "--day", "2024-05-15"}, 6},
        {{"--channel", "0", "--day", "2024-05-14"}, 2},
        {{"--channel", "1", "--day", "2024-05-14", "--format", "mkv"}, 2},
        {{"--channel", "1", "--day", "2024-05-14", "--format", "mp4", "--rate", "25"}, 2},  // mp4 keeps the clock
        {{"--channel", "1", "--day", "2024-05-14", "--format", "native", "--captions", "none"}, 2},
        {{"--channel", "1", "--day", "2024-05-14", "--captions", "off"}, 2},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"export", Vok(), "--out", out.path()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        r = RunCli(args);
        EXPECT_EQ(r.status, c.status) << r.err;
    }
    // Only the export that kept frames is there, with its manifest.
    EXPECT_EQ(FolderNames(out.path()),
              (std::vector<std::string>{"C02-20240514(100000-100041).avi", "C02-20240514(100000-100041).avi.manifest.json"}));
}

// Every channel with frames in the range goes to its own file with its own manifest; the exit status is
// the worst of the channels'.
TEST_F(CliExport, ChannelAllExportsEachChannelWithFramesInTheRange)
{
    // Channel 2's picture size changes at 10:00:40: its export ends there with status 4, channel 1's
    // ends well, so the command ends with 4.
    Result r = RunCli({"export", Vok(), "--channel", "all", "--day", "2024-05-14", "--out", out.path()});
    EXPECT_EQ(r.status, 4) << r.err;
    const std::string c1 = out.file("C01-20240514(100000-100041).avi");
    const std::string c2 = out.file("C02-20240514(100000-100041).avi");
    EXPECT_EQ(r.out, c1 + "\n" + c2 + "\n");
    char message[200];
    std::snprintf(message, sizeof message, get_text(54), 10, 0, 40);
    EXPECT_NE(r.err.find(std::string("quorvin-cli: channel 2: ") + message), std::string::npos) << r.err;
    EXPECT_EQ(ProbeAvi(c1).Frames(), 60);
    EXPECT_EQ(ProbeAvi(c2).Frames(), 6);
    for (const std::string& path : {c1, c2}) {
        ExportManifest m;
        std::string why;
        ASSERT_TRUE(ReadManifest(path + ".manifest.json", m, &why)) << why;
        EXPECT_EQ(m.nChannel, path == c1 ? 0 : 1);
        EXPECT_EQ(m.nFrames, path == c1 ? 60 : 6);
        ASSERT_EQ(m.outputs.size(), 1u);
        EXPECT_EQ(m.outputs[0].path, path);
    }

    // From 10:00:10 to 10:00:29 only channel 1 has frames: one MP4 and its manifest.
    TempDir mp4;
    r = RunCli({"export", Vok(), "--channel", "all", "--day", "2024-05-14", "--from", "10:00:10", "--to", "10:00:29",
                "--format", "mp4", "--out", mp4.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(FolderNames(mp4.path()), (std::vector<std::string>{"C01-20240514(100010-100029).mp4",
                                                                 "C01-20240514(100010-100029).mp4.manifest.json"}));
    const VideoProbe video = ProbeVideo(mp4.file("C01-20240514(100010-100029).mp4"));
    EXPECT_EQ(video.codec, "h264");
    EXPECT_EQ(video.pictures.size(), 40u);
}

// The SHA-256 of a file as coreutils' sha256sum computes it: a check independent of the program's own.
std::string Sha256Sum(const std::string& path)
{
    const std::string command = "sha256sum '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "";
    char hex[65] = "";
    const bool ok = std::fscanf(pipe, "%64s", hex) == 1;
    pclose(pipe);
    return ok ? hex : "";
}

void ExpectFilesDescribed(const std::vector<ManifestFile>& described, const std::vector<std::string>& paths)
{
    ASSERT_EQ(described.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        EXPECT_EQ(described[i].path, paths[i]);
        EXPECT_EQ(described[i].size, std::filesystem::file_size(paths[i]));
        EXPECT_EQ(described[i].sha256, Sha256Sum(paths[i]));
    }
}

// The payload hash of channel 0's frames of a recording, skipping the index numbers in leftOut.
std::string PayloadHash(const std::string& recording, const std::vector<int>& leftOut)
{
    CRecordFile file;
    EXPECT_TRUE(file.Open(recording.c_str()));
    CPayloadHasher hasher;
    FrameInfo info;
    while (const BYTE* payload = file.ReadNextFrame(1, info))
        if (std::find(leftOut.begin(), leftOut.end(), info.nIndex) == leftOut.end())
            hasher.Add(info.nIndex, info.tTime, info.nSubSecond, payload, static_cast<size_t>(info.nLength));
    return hasher.FinishHex();
}

// Two periods 19 seconds apart, two frames a second, key frames every 4 frames; frame 5's JPEG is
// broken, so frames 5, 6 and 7 cannot be shown.
mkrec::Recording GapAndDamage()
{
    mkrec::Recording rec = Build({mkrec::MakeChannel(0, 176, 144, 2, 4)}, {{TestStart(), 12}, {TestStart() + 30, 5}});
    std::vector<uint8_t>& record = rec.frames[5].record;
    const size_t jpegAt = 40 + 2 * (record[16] | record[17] << 8);
    record.at(jpegAt) = 0;
    return rec;
}

TEST(CliExportManifest, DescribesAnAviExport)
{
    OpenRecording r;
    ASSERT_TRUE(r.Open(GapAndDamage()));
    TempDir out;
    const Result result = RunCli({"export", r.Path(), "--channel", "1", "--day", "2024-05-14", "--out", out.path()});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string avi = out.file("C01-20240514(100000-100034).avi");
    ExportManifest m;
    std::string why;
    ASSERT_TRUE(ReadManifest(avi + ".manifest.json", m, &why)) << why;

    const int64_t t0 = TestStart();
    EXPECT_EQ(m.programVersion, get_text(74));
    EXPECT_EQ(m.format, "avi");
    EXPECT_EQ(m.nChannel, 0);
    EXPECT_TRUE(m.bWholeTime);
    EXPECT_EQ(m.tRequestedStart, t0);
    EXPECT_EQ(m.tRequestedEnd, t0 + 34);
    EXPECT_EQ(m.nRate, 1);  // the channel's estimate: sub-second numbers 0 and 1
    EXPECT_EQ(m.captions, "burn");
    EXPECT_EQ(m.recordingId, "51756f7276696e2d7465737400000001");  // "Quorvin-test" 0 0 0 1
    ExpectFilesDescribed(m.sources, {r.Path(), r.dir.file("rec.vkx"), r.dir.file("ksinfo.kif")});

    // Frame 5 does not decode and is left out; frames 6 and 7 decode onto the picture it left and are
    // kept, named as kept after damage.
    EXPECT_EQ(m.nFrames, 33);
    EXPECT_EQ(m.nDamaged, 1);
    EXPECT_EQ(m.nNoKeyFrame, 0);
    EXPECT_EQ(m.damagedIndexes, (std::vector<int>{5}));
    ASSERT_EQ(m.leftOut.size(), 1u);
    EXPECT_EQ(m.leftOut[0].nIndex, 5);
    EXPECT_EQ(m.leftOut[0].tTime, t0 + 2);
    EXPECT_EQ(m.leftOut[0].reason, "cannot decode: no JPEG image after the block list");
    ASSERT_EQ(m.afterDamage.size(), 2u);
    EXPECT_EQ(m.afterDamage[0].nIndex, 6);
    EXPECT_EQ(m.afterDamage[0].tTime, t0 + 3);
    EXPECT_EQ(m.afterDamage[1].nIndex, 7);
    EXPECT_EQ(m.nRetimed, 0);
    EXPECT_EQ(m.first.nIndex, 0);
    EXPECT_EQ(m.first.tTime, t0);
    EXPECT_EQ(m.first.nSubSecond, 0);
    EXPECT_EQ(m.last.nIndex, 33);
    EXPECT_EQ(m.last.tTime, t0 + 34);
    EXPECT_EQ(m.last.nSubSecond, 1);
    ASSERT_EQ(m.gaps.size(), 1u);
    EXPECT_EQ(m.gaps[0].tFrom, t0 + 11);
    EXPECT_EQ(m.gaps[0].tTo, t0 + 30);
    EXPECT_EQ(m.payloadSha256, PayloadHash(r.Path(), {5}));
    ExpectFilesDescribed(m.outputs, {avi});
}

// A native export copies the frames into a recording of their own, in a folder named like the export;
// the manifest beside the folder lists the clip's files.
TEST(CliExportManifest, NativeCopiesTheFramesIntoARecordingOfTheirOwn)
{
    OpenRecording r;
    ASSERT_TRUE(r.Open(GapAndDamage()));
    TempDir out;
    const std::vector<std::string> args = {"export", r.Path(), "--channel", "1", "--day", "2024-05-14",
                                           "--format", "native", "--out", out.path()};
    Result result = RunCli(args);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string folder = out.file("C01-20240514(100000-100034)");
    EXPECT_EQ(result.out, folder + "\n");
    const std::string vok = folder + "/C01-20240514(100000-100034).vok";
    CRecordFile clip;
    ASSERT_TRUE(clip.Open(vok.c_str()));
    EXPECT_EQ(clip.GetFrameCount(0), 34);  // copied as recorded, the broken JPEG too

    ExportManifest m;
    std::string why;
    ASSERT_TRUE(ReadManifest(folder + ".manifest.json", m, &why)) << why;
    EXPECT_EQ(m.format, "native");
    EXPECT_EQ(m.nRate, 0);
    EXPECT_EQ(m.captions, "");
    EXPECT_EQ(m.nFrames, 34);
    EXPECT_EQ(m.nDamaged, 0);
    EXPECT_EQ(m.last.nIndex, 33);
    EXPECT_EQ(m.gaps.size(), 1u);
    // One channel: the clip's index numbers are the source's, so its payloads hash the same.
    EXPECT_EQ(m.payloadSha256, PayloadHash(r.Path(), {}));
    EXPECT_EQ(m.payloadSha256, PayloadHash(vok, {}));
    ExpectFilesDescribed(m.outputs, {vok, folder + "/C01-20240514(100000-100034).vkx", folder + "/ksinfo.kif"});

    // The folder is replaced only when asked.
    result = RunCli(args);
    EXPECT_EQ(result.status, 7) << result.err;
    std::vector<std::string> yes = args;
    yes.push_back("--yes");
    result = RunCli(yes);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(FolderNames(folder), (std::vector<std::string>{"C01-20240514(100000-100034).vkx",
                                                             "C01-20240514(100000-100034).vok", "ksinfo.kif"}));
}

// An index whose times run out of order: frames of the range's span dated hours earlier belong elsewhere.
// The clip holds exactly the frames its manifest lists, all of the range, and the export verifies.
TEST(CliExportManifest, ANativeClipHoldsOnlyTheRangesFramesWhenTimesRunOutOfOrder)
{
    const int64_t t0 = platform::MakeLocal(2024, 5, 14, 12, 0, 0);
    mkrec::Recording rec = Build({mkrec::MakeChannel(0, 176, 144, 2, 4)}, {{t0, 20}});
    ASSERT_EQ(rec.frames[6].time, t0 + 3);
    rec.frames[6].time = t0 - 7200;  // two hours earlier
    rec.frames[9].time = t0 - 3600;  // an hour earlier
    OpenRecording r;
    ASSERT_TRUE(r.Open(rec));
    TempDir out;
    const Result result = RunCli({"export", r.Path(), "--channel", "1", "--day", "2024-05-14", "--from", "12:00:00",
                                  "--to", "12:00:10", "--format", "native", "--out", out.path()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("quorvin-cli: 2 frames of the range's span with times outside the range were left out\n"),
              std::string::npos)
        << result.err;
    const std::string folder = out.file("C01-20240514(120000-120010)");
    CRecordFile clip;
    ASSERT_TRUE(clip.Open((folder + "/C01-20240514(120000-120010).vok").c_str()));
    ExportManifest m;
    std::string why;
    ASSERT_TRUE(ReadManifest(folder + ".manifest.json", m, &why)) << why;
    // The 11 seconds 12:00:00 to 12:00:10 at two frames a second, less the two moved away.
    EXPECT_EQ(m.nFrames, 20);
    EXPECT_EQ(static_cast<int>(clip.GetEntryCount()), m.nFrames);
    for (unsigned i = 0; i < clip.GetEntryCount(); ++i) {
        EXPECT_GE(clip.GetEntries()[i].tTime, t0) << i;
        EXPECT_LE(clip.GetEntries()[i].tTime, t0 + 10) << i;
    }
    EXPECT_EQ(m.damagedIndexes, (std::vector<int>{6, 9}));
    const Result verified = RunCli({"verify", folder + ".manifest.json"});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
}

// An index whose last entry is earlier than the one before it (two records swapped): every export that
// ends well is verified right after, in every format, whole day and a range reaching the end.
TEST(CliExportManifest, AnExportOfAnIndexEndingOutOfOrderVerifies)
{
    const int64_t t0 = platform::MakeLocal(2024, 5, 14, 12, 0, 0);
    mkrec::Recording rec = Build({mkrec::MakeChannel(0, 176, 144, 2, 4), mkrec::MakeChannel(2, 176, 144, 2, 4)}, {{t0, 20}});
    const size_t n = rec.frames.size();
    ASSERT_LT(rec.frames[n - 2].time, rec.frames[n - 1].time + 1);
    std::swap(rec.frames[n - 2].time, rec.frames[n - 1].time);
    rec.frames[n - 1].time -= 1;
    OpenRecording r;
    ASSERT_TRUE(r.Open(rec));
    for (const char* format : {"native", "avi", "mp4"})
        for (const std::vector<std::string>& range : {std::vector<std::string>{},
                                                      std::vector<std::string>{"--from", "12:00:08", "--to", "12:00:19"}})
            for (const char* channel : {"3", "all"}) {
                SCOPED_TRACE(std::string(format) + " channel " + channel + (range.empty() ? " whole day" : " range"));
                TempDir out;
                std::vector<std::string> args = {"export", r.Path(), "--channel", channel, "--day", "2024-05-14",
                                                 "--format", format, "--out", out.path()};
                args.insert(args.end(), range.begin(), range.end());
                const Result exported = RunCli(args);
                ASSERT_EQ(exported.status, 0) << exported.err;
                int manifests = 0;
                for (const auto& entry : std::filesystem::directory_iterator(out.path())) {
                    const std::string path = entry.path().string();
                    if (path.size() < 14 || path.compare(path.size() - 14, 14, ".manifest.json") != 0)
                        continue;
                    ++manifests;
                    const Result verified = RunCli({"verify", path});
                    EXPECT_EQ(verified.status, 0) << path << "\n" << verified.out << verified.err;
                }
                EXPECT_EQ(manifests, std::string(channel) == "all" ? 2 : 1);
            }
}

// Damaged frames do not stop the export: it ends as done, the damaged frame alone is left out, and every
// frame that decodes after it is kept, in every format, with the counts printed.
TEST(CliExportDamaged, LeavesOutOnlyTheDamagedFrameAndKeepsTheFramesAfterIt)
{
    // 30 seconds, two frames a second, a key frame every 4 frames: frame 5's JPEG is broken; frames 6
    // and 7 decode onto the picture it leaves.
    mkrec::Recording rec = Build({mkrec::MakeChannel(0, 176, 144, 2, 4)}, {{TestStart(), 30}});
    ASSERT_TRUE(!rec.frames[5].key && !rec.frames[6].key && !rec.frames[7].key && rec.frames[8].key);
    std::vector<uint8_t>& record = rec.frames[5].record;
    const size_t jpegAt = 40 + 2 * (record[16] | record[17] << 8);
    ASSERT_EQ(record.at(jpegAt), 0xFF);
    record[jpegAt] = 0;
    OpenRecording r;
    ASSERT_TRUE(r.Open(rec));
    TempDir out;
    for (const char* format : {"avi", "mp4"}) {
        SCOPED_TRACE(format);
        const Result result = RunCli(
            {"export", r.Path(), "--channel", "1", "--day", "2024-05-14", "--format", format, "--out", out.path()});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.err.find("quorvin-cli: 1 damaged frame could not be read or decoded and was left out\n"),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("quorvin-cli: frame 6 (2024-05-14 10:00:03): kept after damage\n"
                                  "quorvin-cli: frame 7 (2024-05-14 10:00:03): kept after damage\n"
                                  "quorvin-cli: 2 frames after a damaged frame were kept and may show stale blocks "
                                  "until the next key frame\n"),
                  std::string::npos)
            << result.err;
        const std::string path = out.file(std::string("C01-20240514(100000-100029).") + format);
        EXPECT_EQ(result.out, path + "\n");
        EXPECT_EQ(std::string(format) == "avi" ? ProbeAvi(path).Frames() : static_cast<int>(ProbeVideo(path).pictures.size()), 59);
    }
}

// The key frame's JPEG cut off in the middle of its scan: the record is rebuilt around the shorter
// payload, so the reader hands it over whole and the JPEG decoder runs out of data.
void TruncateMidScan(mkrec::Frame& f)
{
    ASSERT_TRUE(f.key);
    const std::vector<uint8_t>& r = f.record;
    ASSERT_EQ(bmpcheck::Le(r, 16, 4), 0u);  // a key frame names no blocks: the payload is the JPEG
    const std::vector<uint8_t> jpeg(r.begin() + 40, r.end());
    size_t scan = 0;
    while (scan + 1 < jpeg.size() && !(jpeg[scan] == 0xFF && jpeg[scan + 1] == 0xDA))
        ++scan;
    ASSERT_LT(scan + 1, jpeg.size()) << "no scan";
    mkrec::FrameHeader h;
    h.frameType = 1;
    h.width = bmpcheck::Le(r, 28, 4);
    h.height = bmpcheck::Le(r, 32, 4);
    f.record = mkrec::BuildFrameRecord(h, std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + (scan + jpeg.size()) / 2));
}

// Why the frame decoder skips a key frame on its own: the reason the command line must print.
std::string DecoderFailure(const mkrec::Frame& f)
{
    const std::vector<uint8_t>& r = f.record;
    CFrameDecoder d;
    EXPECT_TRUE(d.Init(static_cast<int>(bmpcheck::Le(r, 28, 4)), static_cast<int>(bmpcheck::Le(r, 32, 4)), 0));
    d.Decode(r.data() + 40, static_cast<int>(r.size() - 40), TRUE, 0);
    EXPECT_FALSE(d.m_bApplied);
    return d.GetLastFailure();
}

// Each damaged frame is named with its index, time and reason: the first ten, then how many more.
TEST(CliExportDamaged, PrintsWhyEachDamagedFrameWasLeftOut)
{
    // Key frames 4, 16, 24, 32 and 40 do not decode; the three changed-block frames after each are kept.
    mkrec::Recording rec = Build({mkrec::MakeChannel(0, 176, 144, 2, 4)}, {{TestStart(), 30}});
    for (size_t k : {4, 16, 24, 32, 40})
        TruncateMidScan(rec.frames[k]);
    const std::string reason = DecoderFailure(rec.frames[4]);
    EXPECT_EQ(reason.rfind("JPEG: ", 0), 0u) << reason;  // the JPEG decoder's own reason
    OpenRecording r;
    ASSERT_TRUE(r.Open(rec));
    TempDir out;
    const Result result = RunCli({"export", r.Path(), "--channel", "1", "--day", "2024-05-14", "--out", out.path()});
    ASSERT_EQ(result.status, 0) << result.err;
    std::string expected;
    for (int k : {4, 16, 24, 32, 40})
        expected += "quorvin-cli: " + DescribeFrame(k, TestStart() + k / 2, "cannot decode: " + reason) + "\n";
    expected += "quorvin-cli: 5 damaged frames could not be read or decoded and were left out\n";
    for (int k : {5, 6, 7, 17, 18, 19, 25, 26, 27, 33})
        expected += "quorvin-cli: " + DescribeFrame(k, TestStart() + k / 2, "kept after damage") + "\n";
    expected += "quorvin-cli: ... and 5 more\n"
                "quorvin-cli: 15 frames after a damaged frame were kept and may show stale blocks until the next "
                "key frame\n";
    EXPECT_EQ(result.err, expected);
    EXPECT_EQ(ProbeAvi(out.file("C01-20240514(100000-100029).avi")).Frames(), 55);
}

// No frame of the range can be read: every format ends the same way, no picture (6), nothing written.
TEST(CliExportDamaged, NoReadableFrameIsNoPictureInEveryFormat)
{
    mkrec::Recording rec = Build({mkrec::MakeChannel(0, 176, 144, 2, 4)}, {{TestStart(), 12}});
    for (mkrec::Frame& f : rec.frames)
        f.length = 1000000;  // no record can be read
    OpenRecording r;
    ASSERT_TRUE(r.Open(rec));
    for (const char* format : {"avi", "mp4", "native"}) {
        SCOPED_TRACE(format);
        TempDir out;
        const Result result = RunCli(
            {"export", r.Path(), "--channel", "1", "--day", "2024-05-14", "--format", format, "--out", out.path()});
        EXPECT_EQ(result.status, 6) << result.err;
        EXPECT_NE(result.err.find("channel 1 has no picture in the range"), std::string::npos) << result.err;
        EXPECT_TRUE(FolderNames(out.path()).empty());
    }
}

// A file that refuses data: the export fails with the writer's reason and leaves nothing behind.
TEST(CliExportDamaged, AWriteFailurePrintsTheWritersReason)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    OpenRecording r;
    ASSERT_TRUE(r.Open(Build({mkrec::MakeChannel(0, 176, 144, 2, 4)}, {{TestStart(), 30}})));
    TempDir out;
    // The output's name leads to /dev/full, where every write fails for want of space.
    const std::string path = out.file("C01-20240514(100000-100029).avi");
    std::filesystem::create_symlink("/dev/full", path);
    const Result result =
        RunCli({"export", r.Path(), "--channel", "1", "--day", "2024-05-14", "--out", out.path(), "--yes"});
    EXPECT_EQ(result.status, 5);
    const std::string prefix = "quorvin-cli: " + path + ": cannot write ";
    EXPECT_NE(result.err.find(prefix), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(": No space left on device\n"), std::string::npos) << result.err;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    EXPECT_EQ(result.out, "");
}

}  // namespace

namespace {

// The mean of a w x h window of a plane of stride bytes a row.
double WindowMean(const std::vector<uint8_t>& plane, size_t at, int stride, int x, int y, int w, int h)
{
    double sum = 0;
    for (int r = y; r < y + h; ++r)
        for (int c = x; c < x + w; ++c)
            sum += plane[at + static_cast<size_t>(r) * stride + c];
    return sum / (w * h);
}

}  // namespace

// End to end: an MP4 with a black mask over a time range verifies against its manifest (the payload
// hash is the source frames'), its manifest names the mask and the frames it hid, and the decoded video
// shows black there only in that time. A snapshot takes the same --mask.
TEST(CliExportMasks, AMaskedExportVerifiesAndShowsTheMaskWhereAndWhenAsked)
{
    OpenRecording r;
    ASSERT_TRUE(r.Open(Build({mkrec::MakeChannel(0, 176, 144, 2, 4)}, {{TestStart(), 12}})));
    TempDir out;
    Result result = RunCli({"export", r.Path(), "--channel", "1", "--day", "2024-05-14", "--format", "mp4", "--mask",
                            "41,31,61,41@10:00:04-10:00:07", "--mask", "0,0,16,16:pixelate=8:outside", "--out", out.path()});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string mp4 = out.file("C01-20240514(100000-100011).mp4");
    EXPECT_EQ(result.out, mp4 + "\n");

    result = RunCli({"verify", mp4 + ".manifest.json"});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("verified"), std::string::npos) << result.out;

    ExportManifest m;
    std::string why;
    ASSERT_TRUE(ReadManifest(mp4 + ".manifest.json", m, &why)) << why;
    ASSERT_EQ(m.masks.size(), 2u);
    EXPECT_EQ(m.masks[0].rect, (PixelRect{41, 31, 61, 41}));
    EXPECT_EQ(m.masks[0].applied, (PixelRect{40, 30, 62, 42}));
    EXPECT_EQ(m.masks[0].tFrom, TestStart() + 4);
    EXPECT_EQ(m.masks[0].tTo, TestStart() + 7);
    EXPECT_EQ(m.masks[0].nFrames, 8);
    EXPECT_EQ(m.masks[1].fill, "pixelate");
    EXPECT_EQ(m.masks[1].nBlockSize, 8);
    EXPECT_TRUE(m.masks[1].bOutside);
    EXPECT_EQ(m.masks[1].nFrames, 24);

    // The 24 pictures decoded: seconds 4 to 7 black inside the mask (but for the encoder's ringing at its
    // edges), the others not.
    const VideoProbe video = ProbeVideo(mp4);
    ASSERT_EQ(video.pictures.size(), 24u);
    for (size_t k = 0; k < video.pictures.size(); ++k) {
        const bool masked = k >= 8 && k < 16;
        const double luma = WindowMean(video.pictures[k], 0, 176, 44, 34, 56, 36);
        const double u = WindowMean(video.pictures[k], 176 * 144, 88, 22, 17, 28, 18);
        if (masked) {
            EXPECT_NEAR(luma, kMaskBlackLuma, 2) << "picture " << k;
            EXPECT_NEAR(u, kMaskBlackChroma, 2) << "picture " << k;
        } else {
            EXPECT_GT(luma, kMaskBlackLuma + 30) << "picture " << k;
        }
    }

    // A snapshot with a mask: black inside it, the caption still over it.
    result = RunCli({"snapshot", r.Path(), "--channel", "1", "--at", "2024-05-14 10:00:05", "--mask", "0,0,64,40",
                     "--out", out.path()});
    ASSERT_EQ(result.status, 0) << result.err;
    const bmpcheck::BmpFile bmp = bmpcheck::ReadBmp(result.out.substr(0, result.out.size() - 1));
    ASSERT_TRUE(bmp.ok) << bmp.error;
    // Every pixel there is black or the caption's (grey 255 strokes, 63 outlines).
    int black = 0, caption = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 64; ++x) {
            const uint8_t* p = &bmp.pixels[(static_cast<size_t>(y) * 176 + x) * 3];
            ASSERT_TRUE(p[0] == p[1] && p[1] == p[2] && (p[0] == 0 || p[0] == 255 || p[0] == 63)) << x << "," << y;
            (p[0] == 0 ? black : caption) += 1;
        }
    EXPECT_GT(caption, 20);
    EXPECT_GT(black, 64 * 40 * 3 / 4);
}
