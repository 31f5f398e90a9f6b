// Redaction masks in the export: the pictures the conversion job hands its output hold the fill where a
// mask hides and the unmasked export's pictures everywhere else (crop and line doubling after the masks,
// captions on top), over the mask's time range and along its path; the manifest lists the masks while
// the payload hash stays the source's; a native export with masks is refused before anything is written.
#include "export/channel_export.h"
#include "export/convert_job.h"

#include "codec/frame_decoder.h"
#include "output/caption.h"
#include "store/recorded_time.h"
#include "support/capturing_output.h"
#include "support/export_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Written {
    int result = -1;
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<MaskFrames> maskFrames;
};

// Exports the whole range of channel 0 into a capturing output on this thread.
Written Export(OpenRecording& r, const std::vector<RedactionMask>& masks, bool captions = false,
           const PixelRect& crop = PixelRect())
{
    r.file.Rewind();
    CFrameDecoder decoder;
    CapturingOutput output;
    CConvertJob job;
    job.m_pRecord = &r.file;
    job.m_pDecoder = &decoder;
    job.m_pOutput = &output;
    job.m_bWholeTime = TRUE;
    job.m_bCaptions = captions;
    job.m_crop = crop;
    job.m_masks = masks;
    Written run;
    run.result = RunConversion(job, {}).nCode;
    run.pictures = std::move(output.pictures);
    run.maskFrames = job.m_maskFrames;
    return run;
}

RedactionMask Mask(PixelRect r, bool outside = false)
{
    RedactionMask m;
    m.rect = r;
    m.bOutside = outside;
    return m;
}

bool Inside(const PixelRect& r, int x, int y)
{
    return r.IsSet() && x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
}

// The key property, on the pictures exactly as written: every hidden sample is the fill, so nothing of
// the source is left in it, and every other sample is the unmasked export's. The output's pixels are
// mapped back to the recorded picture through the crop and the line doubling.
TEST(RedactedExport, HiddenPixelsAreTheFillAndTheRestIsTheUnmaskedExport)
{
    struct Case {
        int w, h;        // the recorded picture; 176 x 72 is written with its rows doubled
        PixelRect crop;  // unset: the whole picture
        RedactionMask mask;
    };
    const Case cases[] = {
        {176, 144, {}, Mask({21, 13, 41, 27})},
        {176, 144, {}, Mask({21, 13, 41, 27}, true)},
        {176, 144, {16, 8, 96, 64}, Mask({81, 51, 60, 60})},  // the mask reaches past the crop
        {176, 72, {}, Mask({31, 11, 50, 21})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.crop.IsSet() ? " cropped" : "") +
                     (c.mask.bOutside ? " outside" : ""));
        OpenRecording r;
        ASSERT_TRUE(r.Open(Build({mkrec::MakeChannel(0, c.w, c.h, 2, 4)}, {{TestStart(), 3}})));
        const Written plain = Export(r, {}, false, c.crop);
        const Written masked = Export(r, {c.mask}, false, c.crop);
        ASSERT_EQ(masked.result, CONVERT_DONE);
        ASSERT_EQ(plain.pictures.size(), 6u);
        ASSERT_EQ(masked.pictures.size(), plain.pictures.size());
        const PixelRect applied = AppliedMaskRect(c.mask.rect, c.mask.bOutside, c.w, c.h);
        const int factor = c.h == 72 ? 2 : 1;
        const PixelRect part = c.crop.IsSet() ? c.crop : PixelRect{0, 0, c.w, c.h};
        const int ow = part.w, oh = part.h * factor;
        const auto hidden = [&](int ox, int oy) { return Inside(applied, part.x + ox, part.y + oy / factor) != c.mask.bOutside; };
        int nHidden = 0, nShown = 0;
        for (size_t k = 0; k < plain.pictures.size(); ++k) {
            const std::vector<uint8_t>& u = plain.pictures[k];
            const std::vector<uint8_t>& m = masked.pictures[k];
            for (int y = 0; y < oh; ++y)
                for (int x = 0; x < ow; ++x) {
                    const size_t at = static_cast<size_t>(y) * ow + x;
                    const bool h = hidden(x, y);
                    (h ? nHidden : nShown) += 1;
                    ASSERT_EQ(m[at], h ? kMaskBlackLuma : u[at]) << "picture " << k << " at " << x << "," << y;
                }
            // Chroma sample (x, y) of the output covers output pixels (2x, 2y) .. (2x + 1, 2y + 1).
            const size_t chromaSize = static_cast<size_t>(ow / 2) * (oh / 2);
            for (size_t plane = 0; plane < 2; ++plane)
                for (int y = 0; y < oh / 2; ++y)
                    for (int x = 0; x < ow / 2; ++x) {
                        const size_t at = static_cast<size_t>(ow) * oh + plane * chromaSize + static_cast<size_t>(y) * (ow / 2) + x;
                        ASSERT_EQ(m[at], hidden(2 * x, 2 * y) ? kMaskBlackChroma : u[at])
                            << "picture " << k << " chroma " << plane << " at " << x << "," << y;
                    }
        }
        EXPECT_GT(nHidden, 0);
        EXPECT_GT(nShown, 0);
    }
}

// A mask over the channel caption: the caption's pixels (found by stamping it on a blank plane) are the
// captioned export's, the rest of the rectangle is black.
TEST(RedactedExport, CaptionsStayOnTopOfAMask)
{
    const mkrec::Recording rec = Build({mkrec::MakeChannel(0, 176, 144, 2, 4)}, {{TestStart(), 2}});
    OpenRecording r;
    ASSERT_TRUE(r.Open(rec));
    const RedactionMask overCaption = Mask({0, 0, 48, 24});
    const Written captioned = Export(r, {}, true);
    const Written masked = Export(r, {overCaption}, true);
    const std::vector<size_t> frames = FramesOf(rec, 0);
    ASSERT_EQ(masked.pictures.size(), frames.size());
    int nCaption = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        std::vector<BYTE> blank(176 * 144, 128);
        StampLumaCaptions(blank.data(), 176, 176, 144, 0, rec.frames[frames[k]].time);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 48; ++x) {
                const size_t at = static_cast<size_t>(y) * 176 + x;
                const bool caption = blank[at] != 128;
                nCaption += caption ? 1 : 0;
                ASSERT_EQ(masked.pictures[k][at], caption ? captioned.pictures[k][at] : kMaskBlackLuma) << x << "," << y;
            }
    }
    EXPECT_GT(nCaption, 100);
}

// Frames outside a mask's time range are the unmasked export's; inside it, and along a path, each
// picture is the plain ApplyMasks of the unmasked picture at the frame's recorded instant. The job
// counts the frames each mask hid, and leaves masks of other channels alone.
TEST(RedactedExport, TimeRangesAndPathsAreReadAtEachFramesInstant)
{
    const int64_t t0 = TestStart();
    const mkrec::Recording rec = Build({mkrec::MakeChannel(0, 176, 144, 2, 4)}, {{t0, 4}});
    OpenRecording r;
    ASSERT_TRUE(r.Open(rec));
    RedactionMask timed = Mask({40, 30, 50, 40});
    timed.fill = MaskFill::Pixelate;
    timed.nBlock = 8;
    timed.bTimed = true;
    timed.tFrom = t0 + 1;
    timed.tTo = t0 + 2;
    RedactionMask followed = Mask({100, 80, 30, 30});
    followed.path = {{t0 * 1'000'000 + 500'000, {100, 80, 30, 30}}, {(t0 + 3) * 1'000'000, {120, 90, 30, 30}}};
    RedactionMask otherChannel = Mask({0, 0, 176, 144});
    otherChannel.nChannel = 1;

    const Written plain = Export(r, {});
    const Written masked = Export(r, {timed, otherChannel, followed});
    const std::vector<size_t> frames = FramesOf(rec, 0);
    ASSERT_EQ(plain.pictures.size(), frames.size());
    ASSERT_EQ(masked.pictures.size(), frames.size());
    int nUnmasked = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        const mkrec::Frame& f = rec.frames[frames[k]];
        std::vector<uint8_t> expected = plain.pictures[k];
        BYTE* y = expected.data();
        ApplyMasks(y, y + 176 * 144, y + 176 * 144 + 88 * 72, 176, 144, {timed, followed},
                   RecordedMicros(static_cast<int32_t>(f.time), f.subSecond, 2));
        EXPECT_TRUE(masked.pictures[k] == expected) << "picture " << k;
        const bool inRange = f.time >= t0 + 1 && f.time <= t0 + 2;
        nUnmasked += inRange ? 0 : 1;
    }
    EXPECT_EQ(nUnmasked, 4);
    ASSERT_EQ(masked.maskFrames.size(), 3u);
    EXPECT_EQ(masked.maskFrames[0].nFrames, 4);
    EXPECT_EQ(masked.maskFrames[0].nFirstIndex, static_cast<int>(frames[2]));
    EXPECT_EQ(masked.maskFrames[0].nLastIndex, static_cast<int>(frames[5]));
    EXPECT_EQ(masked.maskFrames[1].nFrames, 0);
    EXPECT_EQ(masked.maskFrames[2].nFrames, 8);
}

// Through RunChannelExports: the manifest names each mask with its rectangle as applied and the frames it
// hid, and its payload hash is the unmasked export's (the source frames'); a native export with masks
// writes nothing.
class RedactedChannelExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(r.Open(Build({mkrec::MakeChannel(0, 176, 144, 2, 4)}, {{TestStart(), 12}})));
        plan.recording = r.Path();
        plan.captions = true;
        plan.programVersion = "Quorvin test";
        plan.recordingId = r.file.GetRecordingIdHex();
        plan.tStart = r.file.GetRangeStart();
        plan.tEnd = r.file.GetRangeEnd();
    }
    std::unique_ptr<ChannelExport> ExportInto(const std::string& folder, int& status)
    {
        std::filesystem::create_directories(folder);
        auto channels = PlanChannelExports(r.file, plan, 0, folder);
        EXPECT_EQ(channels.size(), 1u);
        status = RunChannelExports(r.file, plan, channels, 1, {});
        return std::move(channels.at(0));
    }
    OpenRecording r;
    ExportPlan plan;
};

TEST_F(RedactedChannelExport, TheManifestListsTheMasksAndHashesTheSourceFrames)
{
    int status = -1;
    const auto plain = ExportInto(r.dir.file("plain"), status);
    ASSERT_EQ(status, kExportOk) << plain->err;
    RedactionMask mask = Mask({11, 21, 31, 41});
    mask.bTimed = true;
    mask.tFrom = TestStart() + 2;
    mask.tTo = TestStart() + 3;
    plan.masks = {mask};
    const auto masked = ExportInto(r.dir.file("masked"), status);
    ASSERT_EQ(status, kExportOk) << masked->err;
    ASSERT_FALSE(masked->manifestPath.empty());
    EXPECT_EQ(masked->manifest.payloadSha256, plain->manifest.payloadSha256);
    EXPECT_NE(masked->manifest.outputs.at(0).sha256, plain->manifest.outputs.at(0).sha256);

    ExportManifest read;
    std::string why;
    ASSERT_TRUE(ReadManifest(masked->manifestPath, read, &why)) << why;
    ASSERT_EQ(read.masks.size(), 1u);
    const ManifestMask& m = read.masks[0];
    EXPECT_EQ(m.nChannel, -1);
    EXPECT_EQ(m.rect, mask.rect);
    EXPECT_EQ(m.applied, (PixelRect{10, 20, 32, 42}));
    EXPECT_EQ(m.fill, "black");
    EXPECT_TRUE(m.bTimed);
    EXPECT_EQ(m.tFrom, TestStart() + 2);
    EXPECT_EQ(m.nFrames, 4);  // two frames a second
    EXPECT_LT(m.nFirstIndex, m.nLastIndex);
    EXPECT_TRUE(plain->manifest.masks.empty());
}

TEST_F(RedactedChannelExport, ANativeExportWithMasksIsRefusedBeforeAnythingIsWritten)
{
    plan.format = ExportFormat::Native;
    plan.captions = false;
    plan.masks = {Mask({0, 0, 8, 8})};
    EXPECT_EQ(CheckExportPlan(plan),
              "a native clip copies the recorded frames unchanged and cannot be redacted; export avi or mp4");
    int status = -1;
    const auto ch = ExportInto(r.dir.file("native"), status);
    EXPECT_EQ(status, kExportOutput);
    EXPECT_EQ(ch->err, "a native clip copies the recorded frames unchanged and cannot be redacted; export avi or mp4\n");
    EXPECT_TRUE(std::filesystem::is_empty(r.dir.file("native")));

    plan.format = ExportFormat::Mp4;
    plan.masks.push_back(Mask({0, 0, 0, 8}));
    EXPECT_EQ(CheckExportPlan(plan), "mask 2: the rectangle needs a width and a height of at least 1 pixel");
}

}  // namespace
