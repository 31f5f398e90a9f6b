#include "export/convert_job.h"

#include "support/avi_probe.h"
#include "codec/frame_decoder.h"
#include "export/avi_writer.h"
#include "support/export_fixture.h"
#include "support/bmp_check.h"
#include "support/video_probe.h"
#include "output/caption.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct Message {
    WPARAM wParam;
    LPARAM lParam;
    bool operator==(const Message& o) const { return wParam == o.wParam && lParam == o.lParam; }
};

// Takes the job's posts on the job's own thread, in order; can set the abort event after a number of
// progress messages, so that the job stops at a known frame.
class RecordingPoster : public CMessagePoster {
public:
    bool Post(CMsgTarget*, UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (msg == WM_CONVERT_PROGRESS)
            m_messages.push_back({wParam, lParam});
        if (wParam == CONVERT_PROGRESS && ++m_nProgress == m_nAbortAfter && m_pAbort)
            m_pAbort->Set(0);
        return true;
    }
    std::vector<Message> m_messages;
    int m_nProgress = 0;
    int m_nAbortAfter = -1;
    CEventSet* m_pAbort = nullptr;
    std::mutex m_mutex;
};

// A frame the job reported as left out, with its reason, or as kept after damage (reason "").
struct DamagedFrame {
    int index;
    int64_t time;
    std::string reason;
    bool operator==(const DamagedFrame& o) const { return index == o.index && time == o.time && reason == o.reason; }
};

struct JobRun {
    std::vector<Message> messages;
    std::vector<DamagedFrame> damagedFrames;  // left out, as m_fnFrameFate reported them, in order
    std::vector<DamagedFrame> afterDamage;    // kept after damage, as m_fnFrameFate reported them
    int noKeyFrame = 0;
    int result = -1;
    LPARAM lParam = 0;
    int written = 0;
    int damaged = 0;
    std::vector<int> progress;
    AviProbe avi;
};

struct JobSetup {
    int channel = 0;
    BOOL wholeTime = TRUE;
    int64_t end = 0;
    int rateSel = 0;
    int abortAfter = -1;  // progress messages before the abort event is set; 0 = before the start
    bool openWriter = true;
    std::string output;   // default: a file in the recording's folder
};

// Runs the job on a thread of its own as the Convert dialog does: the writer opened first, the cursor
// before the range (whole time) or at the start time, and the writer closed after the final message.
JobRun Export(OpenRecording& r, const JobSetup& s, int64_t start = 0)
{
    JobRun run;
    const std::string out = s.output.empty() ? r.dir.file("out.avi") : s.output;
    CAviWriter writer;
    if (s.openWriter && !writer.Open(out.c_str())) {
        ADD_FAILURE() << "cannot open " << out;
        return run;
    }
    if (s.wholeTime)
        r.file.Rewind();
    else
        r.file.SeekToTime(start);
    CFrameDecoder decoder;
    CEventSet abort(1);
    RecordingPoster poster;
    poster.m_nAbortAfter = s.abortAfter;
    poster.m_pAbort = &abort;
    if (s.abortAfter == 0)
        abort.Set(0);

    CConvertJob job;
    job.m_pRecord = &r.file;
    job.m_pDecoder = &decoder;
    job.m_pWriter = &writer;
    job.m_pAbort = &abort;
    job.m_nChannel = s.channel;
    job.m_bWholeTime = s.wholeTime;
    job.m_tEnd = static_cast<int32_t>(s.end);
    job.m_nRateSel = s.rateSel;
    job.m_pPoster = &poster;
    const std::thread::id caller = std::this_thread::get_id();
    job.m_fnFrameFate = [&run, caller](int nIndex, int32_t tTime, FrameFate fate, const char* pszReason) {
        EXPECT_NE(std::this_thread::get_id(), caller);  // on the job's thread
        (fate == FrameFate::KeptAfterDamage ? run.afterDamage : run.damagedFrames).push_back({nIndex, tTime, pszReason});
    };
    std::thread thread(ConvertThread, &job);
    thread.join();
    EXPECT_FALSE(job.m_bRunning);
    EXPECT_FALSE(decoder.m_bReady);  // the job released the decoder's buffers
    writer.Close();

    run.messages = poster.m_messages;
    run.written = job.m_nWritten;
    run.damaged = job.m_nDamaged;
    run.noKeyFrame = job.m_nNoKeyFrame;
    // Each counted frame is reported, and kept in the job's results as reported.
    EXPECT_EQ(run.damagedFrames.size(), static_cast<size_t>(run.damaged + run.noKeyFrame));
    EXPECT_EQ(job.m_leftOut.size(), run.damagedFrames.size());
    EXPECT_EQ(job.m_afterDamage.size(), run.afterDamage.size());
    for (const Message& m : run.messages)
        if (m.wParam == CONVERT_PROGRESS)
            run.progress.push_back(static_cast<int>(m.lParam));
    // Exactly one final message, and it comes last.
    int finals = 0;
    for (const Message& m : run.messages)
        finals += m.wParam != CONVERT_PROGRESS;
    EXPECT_EQ(finals, 1);
    if (!run.messages.empty()) {
        run.result = static_cast<int>(run.messages.back().wParam);
        run.lParam = run.messages.back().lParam;
    }
    std::error_code ec;
    if (s.openWriter && std::filesystem::is_regular_file(out, ec) && std::filesystem::file_size(out, ec) > 0)
        run.avi = ProbeAvi(out);
    return run;
}

TEST(ConvertJob, ExportsTheChannelFromItsFirstKeyFrame)
{
    // Channel 3 at 704 x 240 (a key frame every 3 frames) among the frames of channel 6. Its first key
    // frame is taken out, so 2 changed-block frames come before the first key frame; 200 frames remain.
    mkrec::Recording rec = Build({mkrec::MakeChannel(2, 704, 240, 4, 3), mkrec::MakeChannel(5, 176, 144, 2, 4)}, {{TestStart(), 51}});
    std::vector<size_t> own = FramesOf(rec, 2);
    ASSERT_EQ(own.size(), 204u);
    const std::vector<size_t> drop = {own[0], own[201], own[202], own[203]};
    for (auto it = drop.rbegin(); it != drop.rend(); ++it)
        rec.frames.erase(rec.frames.begin() + static_cast<std::ptrdiff_t>(*it));
    OpenRecording r;
    ASSERT_TRUE(r.Open(rec));
    ASSERT_EQ(r.file.GetFrameCount(2), 200);
    ASSERT_EQ(r.file.GetFrameRate(2), 3);  // the largest sub-second number seen

    JobSetup s;
    s.channel = 2;
    const JobRun run = Export(r, s);
    EXPECT_EQ(run.result, CONVERT_DONE);
    EXPECT_EQ(run.written, 198);
    // The two frames before the first key frame are left out, each named, none silently.
    EXPECT_EQ(run.noKeyFrame, 2);
    EXPECT_EQ(run.damaged, 0);
    ASSERT_EQ(run.damagedFrames.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(run.damagedFrames[k].index, static_cast<int>(FramesOf(rec, 2)[k]));
        EXPECT_EQ(run.damagedFrames[k].reason, kNoKeyFrameReason);
    }
    // Progress counts the skipped frames: the first message reports the 2 of 200 frames skipped.
    ASSERT_FALSE(run.progress.empty());
    EXPECT_EQ(run.progress.front(), 10);
    EXPECT_EQ(run.progress.back(), 1000);
    for (size_t i = 1; i < run.progress.size(); ++i)
        EXPECT_GT(run.progress[i], run.progress[i - 1]);

    const AviProbe& avi = run.avi;
    ASSERT_TRUE(avi.opened);
    EXPECT_EQ(avi.videoStreams, 1);
    EXPECT_EQ(avi.codec, "msmpeg4v2");
    EXPECT_EQ(avi.codecTag, kFourccMP42);
    EXPECT_EQ(avi.width, 704);
    EXPECT_EQ(avi.height, 480);
    EXPECT_EQ(avi.frameRate.num, 3);
    EXPECT_EQ(avi.frameRate.den, 1);
    EXPECT_EQ(avi.Frames(), 198);
    EXPECT_EQ(avi.decoded, 198);
    EXPECT_EQ(avi.KeyIndexes(), (std::vector<int>{0, 100}));
    EXPECT_GT(Psnr(ExpectedPicture(r.Path(), 2, 0), avi.firstPicture), 30.0);
}

TEST(ConvertJob, LineDoublesOnlyHalfHeightPictures)
{
    struct Case {
        int width, height;
        int outHeight;
    };
    const Case cases[] = {{720, 240, 240}, {352, 120, 240}, {352, 288, 288}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        OpenRecording r;
        ASSERT_TRUE(r.Open(Build({mkrec::MakeChannel(0, c.width, c.height, 4, 4)}, {{TestStart(), 2}})));
        const JobRun run = Export(r, JobSetup());
        EXPECT_EQ(run.result, CONVERT_DONE);
        EXPECT_EQ(run.avi.width, c.width);
        EXPECT_EQ(run.avi.height, c.outHeight);
        EXPECT_EQ(run.avi.Frames(), 8);
        EXPECT_GT(Psnr(ExpectedPicture(r.Path(), 0, 0), run.avi.firstPicture), 30.0);
    }
}

TEST(ConvertJob, StopsAtTheEndTime)
{
    // Two frames a second: 10:00:00-10:00:02 and 10:00:10-10:00:12.
    const int64_t t0 = TestStart();
    OpenRecording r;
    ASSERT_TRUE(r.Open(Build({mkrec::MakeChannel(0, 176, 144, 2, 4)}, {{t0, 3}, {t0 + 10, 3}})));
    struct Case {
        BOOL wholeTime;
        int64_t end;
        int frames;
    };
    const Case cases[] = {
        {TRUE, 0, 12},       // the whole range, whatever the end time
        {FALSE, t0 + 6, 6},  // an end time between two frames
        {FALSE, t0 + 9, 6},  // the first frame after it lies one second later and is not written
        {FALSE, t0 + 10, 8}, // frames at the end time are written
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end - t0);
        JobSetup s;
        s.wholeTime = c.wholeTime;
        s.end = c.end;
        const JobRun run = Export(r, s, t0);
        EXPECT_EQ(run.result, CONVERT_DONE);
        EXPECT_EQ(run.written, c.frames);
        EXPECT_EQ(run.avi.Frames(), c.frames);
    }
}

TEST(ConvertJob, AbortKeepsAPlayableFile)
{
    OpenRecording r;
    ASSERT_TRUE(r.Open(Build({mkrec::MakeChannel(0, 176, 144, 4, 8)}, {{TestStart(), 10}})));
    JobSetup s;
    s.abortAfter = 5;  // set while the job posts the progress of its fifth frame
    const JobRun run = Export(r, s);
    EXPECT_EQ(run.result, CONVERT_ABORTED);
    EXPECT_EQ(run.lParam, 0);
    EXPECT_EQ(run.written, 5);
    EXPECT_EQ(run.avi.Frames(), 5);
    EXPECT_EQ(run.avi.decoded, 5);

    // An abort before the first frame: no stream, only the result.
    s.abortAfter = 0;
    const JobRun early = Export(r, s);
    EXPECT_EQ(early.messages, (std::vector<Message>{{CONVERT_ABORTED, 0}}));
    EXPECT_EQ(early.written, 0);
}

TEST(ConvertJob, APictureSizeChangeEndsTheExportAndKeepsTheFramesBefore)
{
    const int64_t t0 = TestStart();
    mkrec::Recording rec = Build({mkrec::MakeChannel(0, 176, 144, 2, 4)}, {{t0, 3}});
    const mkrec::Recording later = Build({mkrec::MakeChannel(0, 352, 288, 2, 4)}, {{t0 + 10, 2}});
    rec.frames.insert(rec.frames.end(), later.frames.begin(), later.frames.end());
    OpenRecording r;
    ASSERT_TRUE(r.Open(rec));
    const JobRun run = Export(r, JobSetup());
    EXPECT_EQ(run.result, CONVERT_SIZE_CHANGED);
    EXPECT_EQ(run.lParam, t0 + 10);
    EXPECT_EQ(run.written, 6);
    EXPECT_EQ(run.damaged, 0);
    EXPECT_EQ(run.avi.width, 176);
    EXPECT_EQ(run.avi.Frames(), 6);
    EXPECT_EQ(run.avi.decoded, 6);
}

// The first frame's header declares a size its JPEG does not have, or one no decoder can be set up
// for: it is damaged, not the export's size. The export sets up on the next frame and writes every
// sound frame (all frames here are key frames, so none depends on the damaged one).
TEST(ConvertJob, ADamagedFirstFrameDoesNotFixTheExportsSize)
{
    for (const auto& [w, h] : {std::pair{352u, 288u}, std::pair{65535u, 65535u}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        mkrec::Recording rec = Build({mkrec::MakeChannel(0, 176, 144, 2, 1)}, {{TestStart(), 4}});
        ASSERT_TRUE(mkrec::SetDeclaredSize(rec.frames[0].record, w, h));
        OpenRecording r;
        ASSERT_TRUE(r.Open(rec));
        const JobRun run = Export(r, JobSetup());
        EXPECT_EQ(run.result, CONVERT_DONE);
        EXPECT_EQ(run.written, 7);
        EXPECT_EQ(run.damaged, 1);
        EXPECT_EQ(run.avi.width, 176);
        EXPECT_EQ(run.avi.height, 144);
        EXPECT_EQ(run.avi.Frames(), 7);
        EXPECT_GT(Psnr(ExpectedPicture(r.Path(), 0, 1), run.avi.firstPicture), 30.0);
    }
}

// Why the frame decoder, set up for the frame's declared size, skips the frame on its own: the reason
// the job must pass on for a frame that does not decode.
std::string DecoderFailure(const mkrec::Frame& f)
{
    const std::vector<uint8_t>& r = f.record;  // no leading block: the 40-byte header, then the payload
    CFrameDecoder d;
    EXPECT_TRUE(d.Init(static_cast<int>(bmpcheck::Le(r, 28, 4)), static_cast<int>(bmpcheck::Le(r, 32, 4)), 0));
    d.Decode(r.data() + 40, static_cast<int>(r.size() - 40), bmpcheck::Le(r, 12, 4) == 1,
             static_cast<int>(bmpcheck::Le(r, 16, 4)));
    EXPECT_FALSE(d.m_bApplied);
    EXPECT_STRNE(d.GetLastFailure(), "");
    return d.GetLastFailure();
}

// A damaged frame after the set-up is left out; the changed-block frames after it up to the next key
// frame decode and are kept, as the player shows them, and noted as kept after damage. A wrong declared
// size there is damage, not a size change. Twelve frames, key frames 0, 4 and 8.
TEST(ConvertJob, ADamagedFrameIsLeftOutAndTheFramesAfterItAreKeptAndNoted)
{
    const auto breakJpeg = [](mkrec::Frame& f) {
        const size_t at = 40 + 2 * bmpcheck::Le(f.record, 16, 4);  // the JPEG after the block list
        ASSERT_EQ(f.record.at(at), 0xFF);
        f.record[at] = 0;
    };
    const auto declare = [](uint32_t w, uint32_t h) {
        return [w, h](mkrec::Frame& f) { ASSERT_TRUE(mkrec::SetDeclaredSize(f.record, w, h)); };
    };
    // The damaged frame is reported with why it was left out (null: the frame decoder's reason), the
    // frames after it up to the next key frame as kept after damage.
    struct Case {
        const char* name;
        size_t frame;
        std::function<void(mkrec::Frame&)> damage;
        int after;  // frames kept after it
        const char* reason;
    } cases[] = {
        {"changed-block frame whose JPEG is broken", 5, breakJpeg, 2, nullptr},
        {"changed-block frame declaring 352 x 288", 5, declare(352, 288), 2,
         "its header declares 352 x 288, not the export's 176 x 144"},
        {"unreadable changed-block frame", 5, [](mkrec::Frame& f) { f.length = 1000000; }, 2,
         "cannot read: its frame record is longer than the reader's frame buffer"},
        {"key frame declaring 352 x 288 over a 176 x 144 JPEG", 4, declare(352, 288), 3,
         "its header declares 352 x 288, not the export's 176 x 144"},
        {"key frame declaring 65535 x 65535", 4, declare(65535, 65535), 3,
         "its header declares 65535 x 65535, not the export's 176 x 144"},
        {"last key frame whose JPEG is broken", 8, breakJpeg, 3, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mkrec::Recording rec = Build({mkrec::MakeChannel(0, 176, 144, 2, 4)}, {{TestStart(), 6}});
        ASSERT_EQ(rec.frames.size(), 12u);
        for (size_t i = 0; i < rec.frames.size(); ++i)
            ASSERT_EQ(rec.frames[i].key, i % 4 == 0) << i;
        ASSERT_GT(bmpcheck::Le(rec.frames[5].record, 16, 4), 0u);  // frame 5 names blocks
        c.damage(rec.frames[c.frame]);
        OpenRecording r;
        ASSERT_TRUE(r.Open(rec));
        const JobRun run = Export(r, JobSetup());
        EXPECT_EQ(run.result, CONVERT_DONE);
        EXPECT_EQ(run.damaged, 1);
        EXPECT_EQ(run.noKeyFrame, 0);
        EXPECT_EQ(run.written, 11);
        EXPECT_EQ(run.avi.Frames(), 11);
        EXPECT_EQ(run.avi.decoded, 11);
        EXPECT_EQ(run.avi.width, 176);
        // One channel: table index = frame number.
        const std::string reason = c.reason ? c.reason : "cannot decode: " + DecoderFailure(rec.frames[c.frame]);
        EXPECT_EQ(run.damagedFrames,
                  (std::vector<DamagedFrame>{{static_cast<int>(c.frame), rec.frames[c.frame].time, reason}}));
        std::vector<DamagedFrame> after;
        for (size_t k = c.frame + 1; k <= c.frame + static_cast<size_t>(c.after); ++k)
            after.push_back({static_cast<int>(k), rec.frames[k].time, ""});
        EXPECT_EQ(run.afterDamage, after);
    }
}

TEST(ConvertJob, NoKeyFrameInTheRangeEndsAtOnce)
{
    mkrec::Recording rec = Build({mkrec::MakeChannel(0, 176, 144, 2, 4)}, {{TestStart(), 3}});
    for (mkrec::Frame& f : rec.frames)
        f.key = false;  // the index marks no key frame
    OpenRecording r;
    ASSERT_TRUE(r.Open(rec));
    const JobRun run = Export(r, JobSetup());
    EXPECT_EQ(run.messages, (std::vector<Message>{{CONVERT_DONE, 0}}));
    EXPECT_EQ(run.written, 0);
    // Every frame is left out and named, none silently.
    EXPECT_EQ(run.noKeyFrame, 6);
    EXPECT_EQ(run.damaged, 0);
    EXPECT_EQ(std::filesystem::file_size(r.dir.file("out.avi")), 0u);
}

TEST(ConvertJob, AnUnreadableFrameIsSkippedEvenAfterAnEarlierEndOfRange)
{
    mkrec::Recording rec = Build({mkrec::MakeChannel(0, 176, 144, 2, 4)}, {{TestStart(), 4}});
    rec.frames[5].length = 1000000;  // its record cannot be read
    OpenRecording r;
    ASSERT_TRUE(r.Open(rec));
    // An earlier read ran to the end of the range, and the status still says so.
    FrameInfo info;
    while (r.file.ReadNextFrame(1, info) || r.file.m_nStatus != RECORD_END_OF_RANGE) {
    }
    ASSERT_EQ(r.file.m_nStatus, RECORD_END_OF_RANGE);
    const JobRun run = Export(r, JobSetup());
    EXPECT_EQ(run.result, CONVERT_DONE);
    // Frames 6 and 7 decode onto what frame 5 would have patched: they are kept after damage.
    EXPECT_EQ(run.written, 7);
    EXPECT_EQ(run.damaged, 1);
    EXPECT_EQ(run.afterDamage.size(), 2u);
    EXPECT_EQ(run.avi.Frames(), 7);

    // An unreadable frame after the end time ends the export; it is not counted as left out.
    mkrec::Recording endRec = Build({mkrec::MakeChannel(0, 176, 144, 2, 4)}, {{TestStart(), 4}});
    endRec.frames[4].length = 1000000;  // 10:00:02, the first frame after the end time
    OpenRecording e;
    ASSERT_TRUE(e.Open(endRec));
    JobSetup s;
    s.wholeTime = FALSE;
    s.end = TestStart() + 1;
    const JobRun ended = Export(e, s, TestStart());
    EXPECT_EQ(ended.result, CONVERT_DONE);
    EXPECT_EQ(ended.written, 4);
    EXPECT_EQ(ended.damaged, 0);
}

TEST(ConvertJob, FramesBeforeTheFirstDecodableKeyFrameAreNotWritten)
{
    // The first key frame's JPEG is damaged: until the next key frame there is no picture to write.
    mkrec::Recording rec = Build({mkrec::MakeChannel(0, 176, 144, 2, 4)}, {{TestStart(), 6}});
    ASSERT_EQ(rec.frames[0].record[40], 0xFF);  // the payload's JPEG starts after the 40-byte header
    rec.frames[0].record[40] = 0;
    OpenRecording r;
    ASSERT_TRUE(r.Open(rec));
    const JobRun run = Export(r, JobSetup());
    EXPECT_EQ(run.result, CONVERT_DONE);
    EXPECT_EQ(run.written, 8);
    // The key frame is damaged; the three changed-block frames after it have no picture to patch.
    EXPECT_EQ(run.damaged, 1);
    EXPECT_EQ(run.noKeyFrame, 3);
    ASSERT_EQ(run.damagedFrames.size(), 4u);
    for (size_t k = 1; k < 4; ++k)
        EXPECT_EQ(run.damagedFrames[k], (DamagedFrame{static_cast<int>(k), rec.frames[k].time, kNoKeyFrameReason}));
    EXPECT_TRUE(run.afterDamage.empty());
    EXPECT_EQ(run.avi.Frames(), 8);
    EXPECT_GT(Psnr(ExpectedPicture(r.Path(), 0, 4), run.avi.firstPicture), 30.0);
}

TEST(ConvertJob, AStreamThatCannotBeMadeOrWrittenEndsWithAnError)
{
    OpenRecording r;
    ASSERT_TRUE(r.Open(Build({mkrec::MakeChannel(0, 352, 288, 4, 8)}, {{TestStart(), 4}})));
    JobSetup closed;
    closed.openWriter = false;  // no file: no stream
    const JobRun noFile = Export(r, closed);
    EXPECT_EQ(noFile.messages, (std::vector<Message>{{CONVERT_ERROR, 0}}));

    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    JobSetup full;
    full.output = "/dev/full";  // every write fails
    const JobRun diskFull = Export(r, full);
    EXPECT_EQ(diskFull.result, CONVERT_ERROR);
    EXPECT_LT(diskFull.written, 16);
}

TEST(ConvertJob, FrameRateChoice)
{
    struct Case {
        int fps;      // frames per second recorded
        int rateSel;
        int aviFps;
    };
    const Case cases[] = {
        {4, 0, 3},    // the channel's estimate: its largest sub-second number
        {1, 0, 1},    // an estimate of 0 becomes 1 frame per second
        {4, 25, 25},  // the chosen rate, whatever the recording
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rateSel);
        OpenRecording r;
        ASSERT_TRUE(r.Open(Build({mkrec::MakeChannel(0, 176, 144, c.fps, 4)}, {{TestStart(), 3}})));
        JobSetup s;
        s.rateSel = c.rateSel;
        const JobRun run = Export(r, s);
        EXPECT_EQ(run.result, CONVERT_DONE);
        EXPECT_EQ(run.avi.frameRate.num, c.aviFps);
        EXPECT_EQ(run.avi.frameRate.den, 1);
    }
}

TEST(ConvertJob, FileName)
{
    EXPECT_EQ(MakeConvertFileName(1, platform::MakeLocal(2009, 3, 7, 8, 0, 0), platform::MakeLocal(2009, 3, 7, 9, 30, 15)),
              "C02-20090307(080000-093015).avi");
    EXPECT_EQ(MakeConvertFileName(15, platform::MakeLocal(2024, 12, 31, 23, 59, 50), platform::MakeLocal(2025, 1, 1, 0, 0, 5)),
              "C16-20241231(235950-000005).avi");
}

}  // namespace
