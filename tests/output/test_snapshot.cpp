#include "codec/frame_decoder.h"
#include "output/snapshot.h"
#include "picture.h"
#include "platform/localtime.h"
#include "store/record_file.h"

#include "support/tempdir.h"
#include "support/bmp_check.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace bmpcheck;
namespace fs = std::filesystem;

const int64_t kTime = platform::MakeLocal(2009, 3, 7, 8, 5, 9);

// Gives the decoder a picture of the given size as the player would have it: the decoded key frame of a
// test scene. The recorder's sizes are multiples of 16 by 8; other sizes, which only exercise the
// snapshot's arithmetic, get a painted picture instead.
void HoldPicture(CFrameDecoder& d, int width, int height, int channel = 0)
{
    if (width % 16 == 0 && height % 8 == 0) {
        std::vector<uint8_t> rgb;
        mkrec::RenderScene(channel, width, height, kTime, 3, rgb);
        const std::vector<uint8_t> payload = mkrec::KeyPayload(rgb, width, height, 85);
        ASSERT_FALSE(payload.empty());
        ASSERT_TRUE(d.Init(width, height, 1));
        ASSERT_NE(d.Decode(payload.data(), static_cast<int>(payload.size()), TRUE, 0), nullptr);
        ASSERT_TRUE(d.m_bHavePicture) << width << "x" << height;
    } else {
        ASSERT_TRUE(d.Init(width, height, 1));
        for (size_t i = 0; i < static_cast<size_t>(width) * height * 3; ++i)
            d.m_pPicture[i] = static_cast<BYTE>(i * 7 + i / (3 * width) * 13);
        d.m_bHavePicture = TRUE;
    }
}

FrameInfo Info(int channel, int sub, int width, int height)
{
    FrameInfo rec;
    rec.nChannel = channel;
    rec.tTime = static_cast<int32_t>(kTime);
    rec.nSubSecond = sub;
    rec.nWidth = width;
    rec.nHeight = height;
    rec.bKeyFrame = 1;
    return rec;
}

std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    return names;
}

TEST(Snapshot, HeadersAndLineDoubling)
{
    // Doubling for 2.22 < width / height < 2.94, both bounds excluded.
    struct Case {
        int width, height, outHeight;
    } cases[] = {
        {352, 288, 288}, {704, 240, 480}, {352, 120, 240}, {720, 240, 240}, {704, 576, 576},
        {222, 100, 100}, {223, 100, 200}, {293, 100, 200}, {294, 100, 100},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        CFrameDecoder d;
        HoldPicture(d, c.width, c.height);
        std::string path = dir.path();
        ASSERT_TRUE(SaveSnapshot(d, path, Info(0, 0, c.width, c.height)));
        const BmpFile f = ReadBmp(path);
        ASSERT_TRUE(f.ok) << f.error;

        const uint32_t rowBytes = (static_cast<uint32_t>(c.width) * 3 + 3) / 4 * 4;  // 223 x 3 = 669 -> 672
        const uint32_t image = rowBytes * static_cast<uint32_t>(c.outHeight);
        EXPECT_EQ(f.fileSize, image + 54u);
        EXPECT_EQ(f.bfType, 0x4D42);
        EXPECT_EQ(f.bfSize, image + 54u);
        EXPECT_EQ(f.bfReserved1, 0);
        EXPECT_EQ(f.bfReserved2, 0);
        EXPECT_EQ(f.bfOffBits, 54u);
        EXPECT_EQ(f.biSize, 40u);
        EXPECT_EQ(f.biWidth, c.width);
        EXPECT_EQ(f.biHeight, c.outHeight);
        EXPECT_EQ(f.biPlanes, 1);
        EXPECT_EQ(f.biBitCount, 24);
        EXPECT_EQ(f.biCompression, 0u);
        EXPECT_EQ(f.biSizeImage, image);
        EXPECT_EQ(f.biXPelsPerMeter, 0);
        EXPECT_EQ(f.biYPelsPerMeter, 0);
        EXPECT_EQ(f.biClrUsed, 0u);
        EXPECT_EQ(f.biClrImportant, 0u);
        EXPECT_TRUE(f.paddingZero);
        if (c.width == 352 && c.height == 288) {
            EXPECT_EQ(f.fileSize, 304182u);
        }
        fs::remove(path);
    }
}

// The whole picture: the decoder's picture bottom-up (rows doubled where due) with exactly the
// caption pixels overlaid, grey 255 or 63, and nothing else changed.
TEST(Snapshot, PixelsArePictureAndCaptions)
{
    struct Case {
        int width, height, factor, channel, sub;
    } cases[] = {
        {352, 288, 1, 0, 3},
        {704, 240, 2, 15, 12},  // doubled; "C16"
        {720, 240, 1, 4, 7},    // ratio 3: not doubled; sub-second 7 is a blank and a 7
        {176, 144, 1, 9, 0},    // suffix shown (width >= 171)
        {171, 96, 1, 1, 123},   // the narrowest with the suffix; 123 shows as 2, 3; rows padded
        {170, 96, 1, 1, 45},    // no suffix
        {160, 120, 1, 2, 5},    // no suffix
        {16, 16, 1, 0, 0},      // captions clipped on every side
        {32, 8, 1, 3, 99},      // the rows of both captions overlap and leave the picture
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        CFrameDecoder d;
        HoldPicture(d, c.width, c.height, c.channel);
        const std::vector<uint8_t> expected =
            ExpectedSnapshot(d.m_pPicture, c.width, c.height, c.factor, c.channel, kTime, c.sub);
        std::string path = dir.path();
        ASSERT_TRUE(SaveSnapshot(d, path, Info(c.channel, c.sub, c.width, c.height)));
        const BmpFile f = ReadBmp(path);
        ASSERT_TRUE(f.ok) << f.error;
        ASSERT_EQ(f.biHeight, c.factor * c.height);
        EXPECT_EQ(PixelDifference(f.pixels, expected, c.width), "");
        EXPECT_TRUE(f.paddingZero);
        fs::remove(path);

        if (c.width == 352) {
            // Anchors: 'C' glyph rows 0 and 1 at display rows 3 and 4, x 7 (outline, then stroke);
            // the first year digit '2', glyph row 1, x 4 + 2, on display row 288 - 16.
            auto px = [&](int x, int y) { return &f.pixels[(static_cast<size_t>(y) * c.width + x) * 3]; };
            for (int b = 0; b < 3; ++b) {
                EXPECT_EQ(px(7, 3)[b], 63);
                EXPECT_EQ(px(7, 4)[b], 255);
                EXPECT_EQ(px(6, 272)[b], 255);
            }
        }
    }
}

// A part: that part of the picture (cut to the picture), rows doubled as the whole picture's are, with
// the captions at the part's own corners; the file name says so. A part outside the picture saves it
// whole.
TEST(Snapshot, APartIsThatPartOfThePictureWithItsOwnCaptions)
{
    struct Case {
        int width, height, factor;
        PixelRect part;
        PixelRect saved;  // unset: the whole picture
    } cases[] = {
        {352, 288, 1, {40, 30, 200, 100}, {40, 30, 200, 100}},
        {704, 240, 2, {100, 20, 300, 80}, {100, 20, 300, 80}},
        {352, 288, 1, {300, 250, 100, 100}, {300, 250, 52, 38}},
        {352, 288, 1, {400, 0, 10, 10}, {}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " part at " + std::to_string(c.part.x));
        CFrameDecoder d;
        HoldPicture(d, c.width, c.height, 2);
        const PixelRect r = c.saved.IsSet() ? c.saved : PixelRect{0, 0, c.width, c.height};
        std::vector<uint8_t> cut;
        for (int y = r.y; y < r.y + r.h; ++y) {
            const BYTE* row = d.m_pPicture + (static_cast<size_t>(y) * c.width + r.x) * 3;
            cut.insert(cut.end(), row, row + static_cast<size_t>(r.w) * 3);
        }
        const std::vector<uint8_t> expected = ExpectedSnapshot(cut.data(), r.w, r.h, c.factor, 2, kTime, 4);
        std::string path = dir.path();
        ASSERT_TRUE(SaveSnapshot(d, path, Info(2, 4, c.width, c.height), nullptr, c.part));
        EXPECT_EQ(path.find("-part.bmp") != std::string::npos, c.saved.IsSet()) << path;
        const BmpFile f = ReadBmp(path);
        ASSERT_TRUE(f.ok) << f.error;
        EXPECT_EQ(f.biWidth, r.w);
        ASSERT_EQ(f.biHeight, c.factor * r.h);
        EXPECT_EQ(PixelDifference(f.pixels, expected, r.w), "");
        fs::remove(path);
    }
}

// Masks hide their parts of the whole picture before the part is cut and the captions go on top; masks
// of other channels are passed over, and the decoder's picture stays as it was.
TEST(Snapshot, MasksHideTheirPartsUnderTheCaptions)
{
    const int width = 704, height = 240;  // rows doubled
    CFrameDecoder d;
    HoldPicture(d, width, height, 2);
    const std::vector<uint8_t> held(d.m_pPicture, d.m_pPicture + static_cast<size_t>(width) * height * 3);
    RedactionMask overCaption;  // over the channel caption and into the part
    overCaption.rect = {90, 0, 120, 40};
    overCaption.nChannel = 2;
    RedactionMask pixelate;
    pixelate.rect = {301, 51, 60, 40};
    pixelate.fill = MaskFill::Pixelate;
    pixelate.nBlock = 12;
    RedactionMask otherChannel;
    otherChannel.rect = {100, 20, 300, 80};
    otherChannel.nChannel = 3;
    const int64_t t = kTime * 1'000'000 + 250'000;

    std::vector<uint8_t> masked = held;
    ApplyMasksBgr(masked.data(), static_cast<size_t>(width) * 3, width, height, {overCaption, pixelate}, t);
    const PixelRect part{100, 20, 300, 80};
    std::vector<uint8_t> cut;
    for (int y = part.y; y < part.y + part.h; ++y) {
        const uint8_t* row = masked.data() + (static_cast<size_t>(y) * width + part.x) * 3;
        cut.insert(cut.end(), row, row + static_cast<size_t>(part.w) * 3);
    }
    const std::vector<uint8_t> expected = ExpectedSnapshot(cut.data(), part.w, part.h, 2, 2, kTime, 4);

    TempDir dir;
    std::string path = dir.path();
    ASSERT_TRUE(SaveSnapshot(d, path, Info(2, 4, width, height), nullptr, part, {overCaption, pixelate, otherChannel}, t));
    const BmpFile f = ReadBmp(path);
    ASSERT_TRUE(f.ok) << f.error;
    ASSERT_EQ(f.biHeight, 2 * part.h);
    EXPECT_EQ(PixelDifference(f.pixels, expected, part.w), "");
    // The mask reached the file: black below the caption in its rows.
    EXPECT_EQ(f.pixels[(static_cast<size_t>(2 * 18) * part.w + 50) * 3], 0);
    EXPECT_TRUE(std::equal(held.begin(), held.end(), d.m_pPicture));
}

TEST(Snapshot, BlueGreenRedBottomRowFirst)
{
    // Top half red, bottom half blue (RGB); rows 0 and 63 carry no caption.
    const int w = 64, h = 64;
    std::vector<uint8_t> rgb(w * h * 3, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            rgb[(y * w + x) * 3 + (y < h / 2 ? 0 : 2)] = 255;
    const std::vector<uint8_t> payload = mkrec::KeyPayload(rgb, w, h, 95);
    CFrameDecoder d;
    ASSERT_TRUE(d.Init(w, h, 1));
    ASSERT_NE(d.Decode(payload.data(), static_cast<int>(payload.size()), TRUE, 0), nullptr);
    TempDir dir;
    std::string path = dir.path();
    ASSERT_TRUE(SaveSnapshot(d, path, Info(0, 0, w, h)));
    const BmpFile f = ReadBmp(path);
    ASSERT_TRUE(f.ok) << f.error;
    const uint8_t* firstStored = &f.raw[54 + 40 * 3];          // bottom row, x 40: blue
    const uint8_t* lastStored = &f.raw[54 + 63 * w * 3 + 40 * 3];  // top row, x 40: red
    EXPECT_GT(firstStored[0], 245);
    EXPECT_LT(firstStored[1], 10);
    EXPECT_LT(firstStored[2], 10);
    EXPECT_LT(lastStored[0], 10);
    EXPECT_LT(lastStored[1], 10);
    EXPECT_GT(lastStored[2], 245);
}

TEST(Snapshot, FileNamesAndFolders)
{
    TempDir dir;
    CFrameDecoder d;
    HoldPicture(d, 176, 144);
    struct Case {
        int channel, sub;
        const char* name;
    } cases[] = {
        {0, 3, "C01-20090307(080509-3).bmp"},
        {15, 12, "C16-20090307(080509-12).bmp"},
        {6, 7, "C07-20090307(080509-7).bmp"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SnapshotFileName(Info(c.channel, c.sub, 176, 144)), c.name);
        for (const std::string& folder : {dir.path(), dir.path() + "/"}) {
            std::string path = folder;
            ASSERT_TRUE(SaveSnapshot(d, path, Info(c.channel, c.sub, 176, 144)));
            EXPECT_EQ(path, dir.path() + "/" + c.name);
            EXPECT_TRUE(fs::is_regular_file(path));
            fs::remove(path);
        }
    }

    // An empty folder: the name alone, relative to the current folder.
    const fs::path cwd = fs::current_path();
    fs::current_path(dir.path());
    std::string path;
    const BOOL saved = SaveSnapshot(d, path, Info(0, 3, 176, 144));
    fs::current_path(cwd);
    EXPECT_TRUE(saved);
    EXPECT_EQ(path, "C01-20090307(080509-3).bmp");
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"C01-20090307(080509-3).bmp"});
}

TEST(Snapshot, RefusedWithoutADecodedPicture)
{
    TempDir dir;
    std::vector<uint8_t> rgb;
    mkrec::RenderScene(0, 64, 64, kTime, 0, rgb);
    const std::vector<uint8_t> key = mkrec::KeyPayload(rgb, 64, 64, 85);
    const std::vector<uint8_t> blocks = mkrec::BlocksPayload(rgb, 64, 64, {mkrec::BlockNumber(1, 1)}, 85);
    auto refused = [&](CFrameDecoder& d, const char* what) {
        std::string path = dir.path();
        std::string why;
        EXPECT_FALSE(SaveSnapshot(d, path, Info(0, 0, 64, 64), &why)) << what;
        EXPECT_EQ(why, "no picture has been decoded yet") << what;
        EXPECT_TRUE(FilesIn(dir.path()).empty()) << what;
    };

    CFrameDecoder d;
    refused(d, "before Init");
    ASSERT_TRUE(d.Init(64, 64, 1));
    refused(d, "after Init");
    ASSERT_NE(d.Decode(blocks.data(), static_cast<int>(blocks.size()), FALSE, 1), nullptr);
    refused(d, "after a changed-block frame only");
    ASSERT_NE(d.Decode(key.data(), static_cast<int>(key.size()), TRUE, 0), nullptr);
    d.Release();
    refused(d, "after Release");

    CFrameDecoder planar;  // the export's decoder has no RGB picture
    ASSERT_TRUE(planar.Init(64, 64, 0));
    ASSERT_NE(planar.Decode(key.data(), static_cast<int>(key.size()), TRUE, 0), nullptr);
    refused(planar, "planar output");
}

TEST(Snapshot, UnwritableTargetLeavesNoFile)
{
    TempDir dir;
    CFrameDecoder d;
    HoldPicture(d, 352, 288);
    const FrameInfo rec = Info(0, 3, 352, 288);

    // Each failure says why, with the file it concerns.
    std::string path = dir.file("missing");
    std::string why;
    EXPECT_FALSE(SaveSnapshot(d, path, rec, &why));
    EXPECT_FALSE(fs::exists(dir.file("missing")));
    EXPECT_EQ(why, "cannot create " + path + ": No such file or directory");

    std::ofstream(dir.file("plain")) << "x";
    path = dir.file("plain");
    EXPECT_FALSE(SaveSnapshot(d, path, rec, &why));
    EXPECT_EQ(fs::file_size(dir.file("plain")), 1u);
    EXPECT_EQ(why, "cannot create " + path + ": Not a directory");

    // A file size limit lets the first bytes through and then fails the writes: no short file stays.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 10000;
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    path = dir.path();
    const BOOL saved = SaveSnapshot(d, path, rec, &why);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(saved);
    EXPECT_EQ(why, "cannot write " + path + ": File too large");
    EXPECT_EQ(path, dir.path() + "/C01-20090307(080509-3).bmp");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"plain"});
}

}  // namespace
