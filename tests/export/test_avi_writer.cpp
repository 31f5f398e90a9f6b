/*
 * Exercises CAviWriter and CVideoCompressor in the order the writer needs: Open a file,
 * CreateVideoStream with an I420 picture header and a rate, WriteFrame repeatedly, then Close. The
 * finished file is read back with ProbeAvi to check its stream, codec, size, rate, frame count and
 * key frames. Other cases check how a rate is clamped, how a quality maps to a quantiser, and how
 * refused formats and files that reject writes are reported through GetLastError.
 */
#include "export/avi_writer.h"

#include "support/avi_probe.h"
#include "support/export_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// Builds a planar 4:2:0 header: 8 bits of luma plus two quarter-size chroma planes average 12 bits
// a pixel, so the image size is w*h*3/2, e.g. 176 x 144 gives 38016 bytes.
BITMAPINFOHEADER I420Header(int w, int h)
{
    BITMAPINFOHEADER b = {};
    b.biSize = sizeof b;
    b.biWidth = w;
    b.biHeight = h;
    b.biPlanes = 1;
    b.biBitCount = 12;
    b.biCompression = kFourccI420;
    b.biSizeImage = static_cast<DWORD>(w * h * 3 / 2);
    return b;
}

// Compresses pictures with the export's parameters and returns the key flags.
std::vector<int> KeyFlags(CVideoCompressor& c, const std::vector<std::vector<uint8_t>>& pictures)
{
    std::vector<int> keys;
    for (const auto& p : pictures) {
        BYTE key = 0;
        LONG size = 0;
        EXPECT_NE(c.CompressFrame(p.data(), &key, &size), nullptr);
        EXPECT_GT(size, 0);
        // Frame indexes are taken as m_nFrameIndex - 1, so the first key frame appears as 0.
        if (key)
            keys.push_back(c.m_nFrameIndex - 1);
    }
    return keys;
}

// One writer is reused across all cases, so each case also checks that Close resets the writer
// fully for the next Open.
TEST(AviWriter, WritesOneMp42StreamAtTheGivenRate)
{
    struct Case {
        int rate;
        int expectedFps;
    };
    // A rate below 1 (a channel whose estimate is 0) becomes 1 frame per second.
    const Case cases[] = {{25, 25}, {7, 7}, {0, 1}, {-2, 1}};
    TempDir dir;
    const std::string path = dir.file("out.avi");
    CAviWriter writer;  // reused for every file, as the Convert dialog reuses its writer
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        {
            // Pre-filling the path with 5000 bytes shows that Open truncates. Left-over bytes from
            // the previous case's file would otherwise follow the new one.
            std::ofstream junk(path, std::ios::binary);
            junk << std::string(5000, 'x');  // replaced by Open
        }
        const BITMAPINFOHEADER in = I420Header(176, 144);
        ASSERT_TRUE(writer.Open(path.c_str()));
        ASSERT_TRUE(writer.CreateVideoStream(kFourccMP42, &in, c.rate));
        EXPECT_EQ(writer.m_info.fccType, kFourccVids);
        EXPECT_EQ(writer.m_info.fccHandler, kFourccMP42);
        // The rate is stored as dwRate/dwScale: 25 fps becomes 250000/10000, and a clamped rate of
        // 0 becomes 10000/10000.
        EXPECT_EQ(writer.m_info.dwScale, 10000u);
        EXPECT_EQ(writer.m_info.dwRate, static_cast<DWORD>(c.expectedFps) * 10000);
        EXPECT_EQ(writer.m_info.rcFrame.right, 176);
        EXPECT_EQ(writer.m_info.rcFrame.bottom, 144);
        // The frame duration follows the clamped rate: 1000000/25 = 40000 microseconds, and
        // 1000000/1 for rates 0 and -2.
        EXPECT_EQ(writer.m_pCompressor->m_nMicrosecondsPerFrame, 1000000 / c.expectedFps);
        EXPECT_EQ(writer.m_pCompressor->m_nKeyInterval, 100);
        EXPECT_EQ(writer.m_pCompressor->m_nQuality, 9000);
        EXPECT_EQ(writer.m_pCompressor->m_nFrameBudget, 0);
        for (int n = 0; n < 3; ++n)
            EXPECT_TRUE(writer.WriteFrame(MovingPicture(176, 144, n).data()));
        EXPECT_EQ(writer.m_nNextFrame, 3);
        EXPECT_TRUE(writer.Close());
        EXPECT_STREQ(writer.GetLastError(), "");
        EXPECT_FALSE(writer.m_bOpen);
        // Close releases the compressor as well as the file.
        EXPECT_EQ(writer.m_pCompressor, nullptr);

        const AviProbe p = ProbeAvi(path);
        ASSERT_TRUE(p.opened);
        EXPECT_EQ(p.videoStreams, 1);
        EXPECT_EQ(p.otherStreams, 0);
        EXPECT_EQ(p.codec, "msmpeg4v2");
        EXPECT_EQ(p.codecTag, kFourccMP42);
        EXPECT_EQ(p.title, kAviStreamName);
        EXPECT_EQ(p.width, 176);
        EXPECT_EQ(p.height, 144);
        EXPECT_EQ(p.frameRate.num, c.expectedFps);
        EXPECT_EQ(p.frameRate.den, 1);
        EXPECT_EQ(p.Frames(), 3);
        EXPECT_EQ(p.decoded, 3);
        // Three frames are far below the key interval of 100, so only the first is a key frame.
        EXPECT_EQ(p.KeyIndexes(), std::vector<int>{0});
        // A PSNR above 35 dB shows that the decoded first picture matches the source, not just
        // that something was written.
        EXPECT_GT(Psnr(MovingPicture(176, 144, 0), p.firstPicture), 35.0);
    }
}

// With 250 frames and an interval of 100, key frames are forced at 0, 100 and 200.
TEST(AviWriter, ForcesAKeyFrameEveryHundredFrames)
{
    TempDir dir;
    const std::string path = dir.file("keys.avi");
    CAviWriter writer;
    const BITMAPINFOHEADER in = I420Header(96, 64);
    ASSERT_TRUE(writer.Open(path.c_str()));
    ASSERT_TRUE(writer.CreateVideoStream(kFourccMP42, &in, 25));
    for (int n = 0; n < 250; ++n)
        writer.WriteFrame(MovingPicture(96, 64, n).data());
    EXPECT_EQ(writer.m_nNextFrame, 250);
    ASSERT_TRUE(writer.Close());

    const AviProbe p = ProbeAvi(path);
    EXPECT_EQ(p.Frames(), 250);
    EXPECT_EQ(p.decoded, 250);
    EXPECT_EQ(p.KeyIndexes(), (std::vector<int>{0, 100, 200}));
}

TEST(VideoCompressor, AKeyFrameOfTheEncoderRestartsTheCount)
{
    // A scene cut at frame 37 makes the encoder code an intra frame by itself.
    const BITMAPINFOHEADER in = I420Header(176, 144);
    CVideoCompressor c;
    ASSERT_TRUE(c.OpenCompressor(kFourccMP42, &in));
    // The values match the writer's defaults (quality 9000, 40000 microseconds a frame, key
    // interval 100), except for the second argument.
    c.SetParameters(9000, 64000, 40000, 100);
    ASSERT_TRUE(c.Start());
    std::vector<std::vector<uint8_t>> pictures;
    const auto sceneA = NoisePicture(176, 144, 1);
    const auto sceneB = NoisePicture(176, 144, 2);
    for (int n = 0; n < 250; ++n) {
        pictures.push_back(n < 37 ? sceneA : sceneB);
        // Flipping one byte per frame makes no two pictures identical, so no frame is coded as a
        // plain repeat.
        pictures.back()[n] ^= 1;  // a small change in every frame
    }
    // Frame 37 is the encoder's own key frame, and the count restarts there: forced key frames
    // follow at 137 and 237, not at 100 and 200.
    EXPECT_EQ(KeyFlags(c, pictures), (std::vector<int>{0, 37, 137, 237}));
    c.Finish();
    EXPECT_FALSE(c.m_bRunning);
}

TEST(VideoCompressor, QualitySelectsAFixedQuantiser)
{
    struct Case {
        LONG quality;
        int quantiser;
    };
    // Out-of-range qualities clamp: -1 gives the coarsest quantiser, 31, and 12000 gives the same
    // as 10000, which is 3.
    const Case cases[] = {{10000, 3}, {9000, 4}, {8000, 5}, {5000, 8}, {2500, 20}, {0, 31}, {-1, 31}, {12000, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(QuantiserForQuality(c.quality), c.quantiser) << c.quality;

    // The quantiser reaches every frame: a coarser one gives smaller frames, key or not. (An encoder
    // that ignored it would code every frame at its finest quantiser, all of the same size.)
    const BITMAPINFOHEADER in = I420Header(176, 144);
    std::vector<LONG> keySizes, deltaSizes;
    for (LONG quality : {10000, 9000, 5000}) {
        CVideoCompressor comp;
        ASSERT_TRUE(comp.OpenCompressor(kFourccMP42, &in));
        // A second argument of 0 matches the writer's own frame budget, so only the quality
        // differs between runs.
        comp.SetParameters(quality, 0, 40000, 100);
        ASSERT_TRUE(comp.Start());
        BYTE key = 0;
        LONG size = 0;
        ASSERT_NE(comp.CompressFrame(NoisePicture(176, 144, 3).data(), &key, &size), nullptr);
        keySizes.push_back(size);
        auto next = NoisePicture(176, 144, 3);
        // Rewrites the first 40 luma rows (176 bytes each) so the second frame differs from the
        // first and is coded as a delta frame with real content.
        for (size_t i = 0; i < 176 * 40; ++i)
            next[i] = static_cast<uint8_t>(next[i] / 2 + 60);
        ASSERT_NE(comp.CompressFrame(next.data(), &key, &size), nullptr);
        EXPECT_EQ(key, 0);
        deltaSizes.push_back(size);
    }
    // Sizes must fall strictly as quality falls from 10000 to 5000, for both the key frame and the
    // delta frame.
    EXPECT_GT(keySizes[0], keySizes[1]);
    EXPECT_GT(keySizes[1], keySizes[2]);
    EXPECT_GT(deltaSizes[0], deltaSizes[1]);
    EXPECT_GT(deltaSizes[1], deltaSizes[2]);
}

TEST(AviWriter, RefusedStreamsAreReportedAndNothingIsWritten)
{
    TempDir dir;
    const std::string path = dir.file("refused.avi");
    BITMAPINFOHEADER odd = I420Header(175, 144);
    BITMAPINFOHEADER rgb = I420Header(176, 144);
    // 24-bit RGB with compression 0 is not planar 4:2:0, so the format check refuses it.
    rgb.biCompression = 0;
    rgb.biBitCount = 24;
    BITMAPINFOHEADER empty = I420Header(0, 144);
    const BITMAPINFOHEADER good = I420Header(176, 144);
    struct Case {
        const char* what;
        FOURCC handler;
        const BITMAPINFOHEADER* in;
        const char* reason;
    };
    const Case cases[] = {
        {"odd width", kFourccMP42, &odd,
         "the compressor refuses the picture format: the picture size 175 x 144 is not even or not within "
         "2..16384"},
        {"RGB input", kFourccMP42, &rgb,
         "the compressor refuses the picture format: the input is not planar 4:2:0 (\"I420\" or \"IYUV\", 12 bits)"},
        {"no width", kFourccMP42, &empty,
         "the compressor refuses the picture format: the picture size 0 x 144 is not even or not within 2..16384"},
        {"no such compressor", mmioFOURCC('Q', 'Z', 'Q', 'Z'), &good,
         "the compressor refuses the picture format: no encoder for the handler code \"QZQZ\""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CAviWriter writer;
        ASSERT_TRUE(writer.Open(path.c_str()));
        EXPECT_STREQ(writer.GetLastError(), "");
        EXPECT_FALSE(writer.CreateVideoStream(c.handler, c.in, 25));
        EXPECT_STREQ(writer.GetLastError(), c.reason);
        EXPECT_FALSE(writer.m_bStream);
        // Writing goes on without writing: the position still advances.
        const auto picture = MovingPicture(176, 144, 0);
        EXPECT_FALSE(writer.WriteFrame(picture.data()));
        EXPECT_FALSE(writer.WriteFrame(picture.data()));
        // m_nNextFrame advances even when nothing is written, so frame positions stay in step with
        // the caller.
        EXPECT_EQ(writer.m_nNextFrame, 2);
        // Closing a file without a stream only releases the file; the first failure stays the reason.
        EXPECT_TRUE(writer.Close());
        EXPECT_STREQ(writer.GetLastError(), c.reason);
        // The file created by Open stays on disk even though no stream was added.
        EXPECT_TRUE(std::filesystem::exists(path));
    }

    // A writer that was never opened refuses to create a stream and reports that no file is open.
    CAviWriter closed;
    EXPECT_FALSE(closed.CreateVideoStream(kFourccMP42, &good, 25));
    EXPECT_STREQ(closed.GetLastError(), "no file is open");
    EXPECT_FALSE(closed.Open(dir.file("no-such-folder/x.avi").c_str()));
    EXPECT_STREQ(closed.GetLastError(), "cannot create the file: No such file or directory");
    EXPECT_FALSE(closed.m_bOpen);
    // Close on a writer with no open file still returns true.
    EXPECT_TRUE(closed.Close());
}

TEST(AviWriter, AFileThatRefusesDataIsReported)
{
    // /dev/full opens normally, but every write to it fails with ENOSPC.
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    CAviWriter writer;
    ASSERT_TRUE(writer.Open("/dev/full"));
    const BITMAPINFOHEADER in = I420Header(176, 144);
    // The header write may already fail here, so the frame loop runs only if the stream was
    // created. In both cases m_bWriteError must end up set.
    if (writer.CreateVideoStream(kFourccMP42, &in, 25)) {
        // Stops at the first write error, after at most 100 frames.
        for (int n = 0; n < 100 && !writer.m_bWriteError; ++n)
            writer.WriteFrame(NoisePicture(176, 144, n).data());
    }
    EXPECT_TRUE(writer.m_bWriteError);
    // What the file refused, with the system's words for it; closing (whose trailer fails as well)
    // keeps that first reason.
    const std::string reason = writer.GetLastError();
    EXPECT_EQ(reason.rfind("cannot write ", 0), 0u) << reason;
    EXPECT_NE(reason.find(": No space left on device"), std::string::npos) << reason;
    // Close returns false because the trailer write also fails, but it does not overwrite the
    // first reason.
    EXPECT_FALSE(writer.Close());
    EXPECT_EQ(writer.GetLastError(), reason);
}

}  // namespace
