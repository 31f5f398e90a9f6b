// The export through the job's output interface: H.264 MP4 on the recorder's clock, captions left out
// on request, and repeatable files (AVI and MP4).
#include "export/convert_job.h"

#include "codec/frame_decoder.h"
#include "export/mp4_writer.h"
#include "verify/picture_count.h"
#include "export/video_output.h"
#include "support/avi_probe.h"
#include "support/capturing_output.h"
#include "support/export_fixture.h"
#include "support/video_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Keeps the job's final result; can set the abort event after a number of progress messages.
class ResultPoster : public CMessagePoster {
public:
    bool Post(CMsgTarget*, UINT, WPARAM wParam, LPARAM) override
    {
        if (wParam != CONVERT_PROGRESS)
            m_nResult = static_cast<int>(wParam);
        else if (++m_nProgress == m_nAbortAfter)
            m_pAbort->Set(0);
        return true;
    }
    int m_nResult = -1;
    int m_nProgress = 0;
    int m_nAbortAfter = -1;
    CEventSet* m_pAbort = nullptr;
};

enum class Format { Avi, Mp4 };

std::unique_ptr<VideoOutput> MakeOutput(Format format)
{
    if (format == Format::Mp4)
        return std::make_unique<Mp4Writer>();
    return std::make_unique<AviOutput>();
}

struct ExportRun {
    int result = -1;
    int written = 0;
    int retimed = 0;
    int rate = 0;
    std::string error;
};

// Exports the whole range of channel 0 to path on a thread of its own, as the command line does.
ExportRun Export(OpenRecording& r, Format format, const std::string& path, bool captions = true, int abortAfter = -1)
{
    ExportRun run;
    std::unique_ptr<VideoOutput> output = MakeOutput(format);
    if (!output->Open(path)) {
        ADD_FAILURE() << "cannot open " << path << ": " << output->GetLastError();
        return run;
    }
    r.file.Rewind();
    CFrameDecoder decoder;
    CEventSet abort(1);
    ResultPoster poster;
    poster.m_nAbortAfter = abortAfter;
    poster.m_pAbort = &abort;
    CConvertJob job;
    job.m_pRecord = &r.file;
    job.m_pDecoder = &decoder;
    job.m_pOutput = output.get();
    job.m_pAbort = &abort;
    job.m_bWholeTime = TRUE;
    job.m_bCaptions = captions;
    job.m_pPoster = &poster;
    std::thread thread(ConvertThread, &job);
    thread.join();
    output->Close();
    run.result = poster.m_nResult;
    run.written = job.m_nWritten;
    run.retimed = job.m_nRetimed;
    run.rate = job.m_nFrameRate;
    run.error = output->GetLastError();
    return run;
}

// Where channel 0's frames of rec lie on its clock, in seconds after the first (sub-second numbers
// counted at fps a second), in recording order.
std::vector<double> RecordedClock(const mkrec::Recording& rec, int fps)
{
    std::vector<double> times;
    for (const size_t i : FramesOf(rec, 0)) {
        const mkrec::Frame& f = rec.frames[i];
        times.push_back(static_cast<double>(f.time) + static_cast<double>(f.subSecond) / fps);
    }
    for (size_t i = times.size(); i-- > 0;)
        times[i] -= times[0];
    return times;
}

// Whether the MP4 file's index ('moov') comes before its pictures ('mdat').
testing::AssertionResult IndexBeforePictures(const std::string& path)
{
    const std::vector<std::string> boxes = TopLevelBoxes(path);
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    if (moov != boxes.end() && mdat != boxes.end() && moov < mdat)
        return testing::AssertionSuccess();
    std::string order;
    for (const std::string& b : boxes)
        order += b + " ";
    return testing::AssertionFailure() << "top-level boxes: " << order;
}

TEST(Mp4Export, KeepsEachFrameAtItsRecordedTime)
{
    // 704 x 240 at 4 frames a second (key frame every 4), two periods 15 seconds apart, with a third of
    // the changed-block frames taken out so that the frames come at uneven intervals.
    mkrec::Recording rec = Build({mkrec::MakeChannel(0, 704, 240, 4, 4)}, {{TestStart(), 5}, {TestStart() + 20, 3}});
    for (size_t i = rec.frames.size(); i-- > 0;)
        if (!rec.frames[i].key && i % 3 == 1)
            rec.frames.erase(rec.frames.begin() + static_cast<std::ptrdiff_t>(i));
    const std::vector<double> clock = RecordedClock(rec, 4);
    ASSERT_EQ(clock.size(), 24u);
    OpenRecording r;
    ASSERT_TRUE(r.Open(rec));

    const std::string path = r.dir.file("out.mp4");
    const ExportRun run = Export(r, Format::Mp4, path);
    ASSERT_EQ(run.result, CONVERT_DONE) << run.error;
    EXPECT_EQ(run.written, 24);
    EXPECT_EQ(run.retimed, 0);
    EXPECT_EQ(run.rate, 4);  // sub-second numbers 0..3

    const VideoProbe mp4 = ProbeVideo(path);
    ASSERT_TRUE(mp4.opened);
    EXPECT_EQ(mp4.codec, "h264");
    EXPECT_EQ(mp4.pixelFormat, "yuv420p");
    EXPECT_EQ(mp4.width, 704);
    EXPECT_EQ(mp4.height, 480);  // line-doubled as in the AVI
    EXPECT_EQ(mp4.packets, 24);
    ASSERT_EQ(mp4.times.size(), clock.size());
    for (size_t i = 0; i < clock.size(); ++i)
        EXPECT_NEAR(mp4.times[i], clock[i], 0.001) << "frame " << i;
    EXPECT_GT(Psnr(ExpectedPicture(r.Path(), 0, 0), mp4.pictures.front()), 30.0);

    // The index comes before the pictures, so that a browser can play while the file arrives.
    EXPECT_TRUE(IndexBeforePictures(path));
}

// Two periods five hours apart, as a day of recording has them: a player presents every picture written,
// each at its recorded time. (With x264's B-frames the long jump in time made the file's edit list
// start after the first two pictures, and FFmpeg presented 238 of these 240.)
TEST(Mp4Export, APlayerPresentsEveryPictureWritten)
{
    const mkrec::Recording rec =
        Build({mkrec::MakeChannel(0, 352, 288, 4, 8)}, {{TestStart(), 30}, {TestStart() + 5 * 3600, 30}});
    const std::vector<double> clock = RecordedClock(rec, 4);
    ASSERT_EQ(clock.size(), 240u);
    OpenRecording r;
    ASSERT_TRUE(r.Open(rec));
    const std::string path = r.dir.file("out.mp4");
    const ExportRun run = Export(r, Format::Mp4, path);
    ASSERT_EQ(run.result, CONVERT_DONE) << run.error;
    EXPECT_EQ(run.written, 240);
    const VideoProbe mp4 = ProbeVideo(path);
    ASSERT_EQ(mp4.times.size(), clock.size());
    for (size_t i = 0; i < clock.size(); ++i)
        EXPECT_NEAR(mp4.times[i], clock[i], 0.001) << "frame " << i;
    int nPresented = 0;
    std::string why;
    ASSERT_TRUE(CountPresentedPictures(path, nPresented, &why)) << why;
    EXPECT_EQ(nPresented, 240);
}

// Frames dated before 1970 and decades later in one export: the jump is more than an MP4 sample can
// span, so the later frame follows one tick after the earlier one and is counted as retimed; the
// frames after it keep their spacing. Every picture is written and presented.
TEST(Mp4Export, AJumpOfDecadesIsRetimedNotRefused)
{
    const int64_t tOld = platform::MakeLocal(1969, 12, 31, 23, 59, 50);
    ASSERT_LT(tOld + 5, 0);
    mkrec::Recording rec = Build({mkrec::MakeChannel(0, 176, 144, 2, 4)}, {{tOld, 3}, {TestStart(), 3}});
    rec.version = 256;
    OpenRecording r;
    ASSERT_TRUE(r.Open(rec));
    const std::string path = r.dir.file("out.mp4");
    const ExportRun run = Export(r, Format::Mp4, path);
    ASSERT_EQ(run.result, CONVERT_DONE) << run.error;
    EXPECT_EQ(run.written, 12);
    EXPECT_EQ(run.retimed, 1);
    const VideoProbe mp4 = ProbeVideo(path);
    ASSERT_EQ(mp4.times.size(), 12u);
    // 0, 0.5 ... 2.5 s; then one tick (0.5 s) later, 3.0 s, and on at the recorded spacing.
    for (size_t i = 0; i < 12; ++i)
        EXPECT_NEAR(mp4.times[i], 0.5 * static_cast<double>(i), 0.001) << i;
}

// An AVI output whose compressor refuses every third picture (the file keeps going).
class RefusingOutput final : public VideoOutput {
public:
    bool Open(const std::string& path) override { return m_avi.Open(path); }
    bool KeepsPresentationTimes() const override { return false; }
    bool CreateStream(const BITMAPINFOHEADER& picture, int nRate) override { return m_avi.CreateStream(picture, nRate); }
    bool HasStream() const override { return m_avi.HasStream(); }
    bool WritePicture(const uint8_t* pPicture, int64_t nTime) override
    {
        return ++m_nPictures % 3 != 0 && m_avi.WritePicture(pPicture, nTime);
    }
    bool WriteFailed() const override { return m_avi.WriteFailed(); }
    bool Close() override { return m_avi.Close(); }
    const char* GetLastError() const override { return "the compressor failed"; }

private:
    AviOutput m_avi;
    int m_nPictures = 0;
};

// A picture the output does not take is not counted or hashed as written: it is left out with why.
TEST(ConvertJobOutput, APictureTheOutputRefusesIsLeftOutNotCounted)
{
    OpenRecording r;
    ASSERT_TRUE(r.Open(Build({mkrec::MakeChannel(0, 176, 144, 2, 4)}, {{TestStart(), 6}})));
    RefusingOutput output;
    ASSERT_TRUE(output.Open(r.dir.file("out.avi")));
    r.file.Rewind();
    CFrameDecoder decoder;
    CPayloadHasher hasher;
    ResultPoster poster;
    CConvertJob job;
    job.m_pRecord = &r.file;
    job.m_pDecoder = &decoder;
    job.m_pOutput = &output;
    job.m_bWholeTime = TRUE;
    job.m_pHasher = &hasher;
    job.m_pPoster = &poster;
    ConvertThread(&job);
    output.Close();
    EXPECT_EQ(poster.m_nResult, CONVERT_DONE);
    EXPECT_EQ(job.m_nWritten, 8);
    EXPECT_EQ(hasher.Count(), 8);
    EXPECT_EQ(job.m_nDamaged, 4);
    ASSERT_EQ(job.m_leftOut.size(), 4u);
    EXPECT_EQ(job.m_leftOut[0].nIndex, 2);
    EXPECT_EQ(job.m_leftOut[0].reason, "the output refused its picture: the compressor failed");
    EXPECT_TRUE(job.m_afterDamage.empty());  // the decoded picture stayed whole
}

// The part of an I420 picture of w x h (rows doubled or not) at (x, y) of cw x ch, cut out plane by plane:
// the plain twin of the export's crop.
std::vector<uint8_t> CutI420(const std::vector<uint8_t>& pic, int w, int h, int x, int y, int cw, int ch)
{
    std::vector<uint8_t> out;
    const auto plane = [&](size_t at, int pw, int px, int py, int pcw, int pch) {
        for (int row = py; row < py + pch; ++row)
            for (int col = px; col < px + pcw; ++col)
                out.push_back(pic[at + static_cast<size_t>(row) * pw + col]);
    };
    plane(0, w, x, y, cw, ch);
    plane(static_cast<size_t>(w) * h, w / 2, x / 2, y / 2, cw / 2, ch / 2);
    plane(static_cast<size_t>(w) * h * 5 / 4, w / 2, x / 2, y / 2, cw / 2, ch / 2);
    return out;
}

TEST(ConvertJobOutput, ACropWritesThatPartOfEachPictureAsTheWholeExportHasIt)
{
    struct Case {
        int w, h;          // the recorded picture (176 x 72 is shown with its rows doubled)
        PixelRect want;
        PixelRect fitted;  // unset: the whole picture
    };
    const Case cases[] = {
        {176, 144, {16, 8, 64, 48}, {16, 8, 64, 48}},
        {176, 144, {17, 9, 63, 47}, {16, 8, 64, 48}},     // edges to even pixels, outward
        {176, 144, {150, 130, 500, 500}, {150, 130, 26, 14}},  // cut at the picture's edge
        {176, 144, {0, 0, 176, 144}, {}},                 // the whole picture
        {176, 144, {300, 10, 20, 20}, {}},                // outside it
        {176, 72, {32, 10, 48, 30}, {32, 10, 48, 30}},    // rows doubled: the part's rows too
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + std::to_string(c.want.x) + "," +
                     std::to_string(c.want.y));
        EXPECT_TRUE(FitCrop(c.want, c.w, c.h) == c.fitted);
        OpenRecording r;
        ASSERT_TRUE(r.Open(Build({mkrec::MakeChannel(0, c.w, c.h, 2, 4)}, {{TestStart(), 4}})));
        const auto run = [&](const PixelRect& crop, CapturingOutput& out, PixelRect& written) {
            r.file.Rewind();
            CFrameDecoder decoder;
            ResultPoster poster;
            CConvertJob job;
            job.m_pRecord = &r.file;
            job.m_pDecoder = &decoder;
            job.m_pOutput = &out;
            job.m_bWholeTime = TRUE;
            job.m_bCaptions = false;
            job.m_crop = crop;
            job.m_pPoster = &poster;
            ConvertThread(&job);
            EXPECT_EQ(poster.m_nResult, CONVERT_DONE);
            written = job.m_cropWritten;
        };
        CapturingOutput whole, part;
        PixelRect none, written;
        run(PixelRect(), whole, none);
        run(c.want, part, written);
        EXPECT_FALSE(none.IsSet());
        EXPECT_TRUE(written == c.fitted);
        ASSERT_EQ(part.pictures.size(), whole.pictures.size());
        ASSERT_EQ(whole.pictures.size(), 8u);
        const int k = whole.height / c.h;  // 2 when the rows are doubled
        const PixelRect f = c.fitted.IsSet() ? c.fitted : PixelRect{0, 0, c.w, c.h};
        EXPECT_EQ(part.width, f.w);
        EXPECT_EQ(part.height, f.h * k);
        for (size_t i = 0; i < whole.pictures.size(); ++i)
            EXPECT_TRUE(part.pictures[i] == CutI420(whole.pictures[i], whole.width, whole.height, f.x, f.y * k, f.w,
                                                    f.h * k))
                << "picture " << i;
    }
}

// A frame whose time does not come after the previous frame's is shown one tick (a quarter second at
// 4 frames a second) after it and counted; the frames after it keep their own times.
TEST(Mp4Export, TimesThatDoNotIncreaseAreMovedJustAfterThePreviousFrame)
{
    struct Case {
        const char* name;
        std::function<void(mkrec::Frame& f, const mkrec::Frame& previous)> change;
    } cases[] = {
        {"sub-second number repeated", [](mkrec::Frame& f, const mkrec::Frame& p) { f.subSecond = p.subSecond; }},
        {"clock set back 3 seconds", [](mkrec::Frame& f, const mkrec::Frame&) { f.time -= 3; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mkrec::Recording rec = Build({mkrec::MakeChannel(0, 176, 144, 4, 4)}, {{TestStart(), 4}});
        ASSERT_FALSE(rec.frames[6].key);
        ASSERT_EQ(rec.frames[6].subSecond, 2);
        std::vector<double> clock = RecordedClock(rec, 4);
        c.change(rec.frames[6], rec.frames[5]);
        clock[6] = clock[5] + 0.25;
        OpenRecording r;
        ASSERT_TRUE(r.Open(rec));
        const std::string path = r.dir.file("out.mp4");
        const ExportRun run = Export(r, Format::Mp4, path);
        ASSERT_EQ(run.result, CONVERT_DONE) << run.error;
        EXPECT_EQ(run.written, 16);
        EXPECT_EQ(run.retimed, 1);
        const VideoProbe mp4 = ProbeVideo(path);
        ASSERT_EQ(mp4.times.size(), clock.size());
        for (size_t i = 0; i < clock.size(); ++i)
            EXPECT_NEAR(mp4.times[i], clock[i], 0.001) << "frame " << i;
    }
}

// Without captions the file shows the decoder's picture as it is; with them the caption rows differ.
TEST(Mp4Export, CaptionsNoneLeavesTheDecodersPicture)
{
    OpenRecording r;
    ASSERT_TRUE(r.Open(Build({mkrec::MakeChannel(0, 352, 288, 2, 4)}, {{TestStart(), 3}})));
    const std::vector<uint8_t> plain = ExpectedPicture(r.Path(), 0, 0, false);
    const std::vector<uint8_t> captioned = ExpectedPicture(r.Path(), 0, 0, true);
    ASSERT_LT(Psnr(plain, captioned), 30.0);  // the captions change the picture clearly
    for (const Format format : {Format::Avi, Format::Mp4}) {
        for (const bool captions : {false, true}) {
            SCOPED_TRACE(testing::Message() << (format == Format::Mp4 ? "mp4" : "avi") << " captions " << captions);
            const std::string path = r.dir.file(format == Format::Mp4 ? "out.mp4" : "out.avi");
            const ExportRun run = Export(r, format, path, captions);
            ASSERT_EQ(run.result, CONVERT_DONE) << run.error;
            const VideoProbe video = ProbeVideo(path);
            ASSERT_EQ(video.pictures.size(), 6u);
            const double toPlain = Psnr(plain, video.pictures.front());
            const double toCaptioned = Psnr(captioned, video.pictures.front());
            EXPECT_GT(captions ? toCaptioned : toPlain, 45.0);
            EXPECT_LT(captions ? toPlain : toCaptioned, 30.0);
        }
    }
}

TEST(Mp4Export, RepeatedExportsGiveTheSameBytes)
{
    OpenRecording r;
    ASSERT_TRUE(r.Open(Build({mkrec::MakeChannel(0, 352, 288, 4, 8)}, {{TestStart(), 6}})));
    for (const Format format : {Format::Avi, Format::Mp4}) {
        const char* ext = format == Format::Mp4 ? "mp4" : "avi";
        SCOPED_TRACE(ext);
        const std::string first = r.dir.file(std::string("first.") + ext);
        const std::string second = r.dir.file(std::string("second.") + ext);
        ASSERT_EQ(Export(r, format, first).result, CONVERT_DONE);
        ASSERT_EQ(Export(r, format, second).result, CONVERT_DONE);
        const std::string bytes = FileBytes(first);
        EXPECT_GT(bytes.size(), 1000u);
        EXPECT_TRUE(bytes == FileBytes(second));
    }
}

// An abort keeps a playable file of the frames written; a file that refuses data ends the export as
// failed, with the file system's reason.
TEST(Mp4Export, AbortKeepsAPlayableFileAndAFullDiskFails)
{
    OpenRecording r;
    ASSERT_TRUE(r.Open(Build({mkrec::MakeChannel(0, 352, 288, 4, 8)}, {{TestStart(), 10}})));
    const std::string path = r.dir.file("out.mp4");
    const ExportRun aborted = Export(r, Format::Mp4, path, true, 5);
    EXPECT_EQ(aborted.result, CONVERT_ABORTED);
    EXPECT_EQ(aborted.written, 5);
    const VideoProbe mp4 = ProbeVideo(path);
    EXPECT_EQ(mp4.pictures.size(), 5u);
    EXPECT_TRUE(IndexBeforePictures(path));

    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    const ExportRun full = Export(r, Format::Mp4, "/dev/full");
    EXPECT_EQ(full.result, CONVERT_ERROR);
    EXPECT_LT(full.written, 40);
    EXPECT_NE(full.error.find("No space left on device"), std::string::npos) << full.error;
}

TEST(Mp4Writer, RefusesOddSizesAndTimesThatDoNotIncrease)
{
    TempDir dir;
    Mp4Writer writer;
    ASSERT_TRUE(writer.Open(dir.file("out.mp4")));
    BITMAPINFOHEADER header = {};
    header.biWidth = 175;
    header.biHeight = 144;
    EXPECT_FALSE(writer.CreateStream(header, 4));
    EXPECT_STREQ(writer.GetLastError(), "the picture size 175 x 144 is not even or not within 2..16384");

    header.biWidth = 176;
    ASSERT_TRUE(writer.CreateStream(header, 4));
    const std::vector<uint8_t> picture = MovingPicture(176, 144, 0);
    EXPECT_TRUE(writer.WritePicture(picture.data(), 3));
    EXPECT_FALSE(writer.WritePicture(picture.data(), 3));
    EXPECT_TRUE(writer.WritePicture(picture.data(), 4));
    EXPECT_FALSE(writer.WriteFailed());
    EXPECT_TRUE(writer.Close());
    EXPECT_EQ(ProbeVideo(dir.file("out.mp4")).pictures.size(), 2u);
}

}  // namespace
