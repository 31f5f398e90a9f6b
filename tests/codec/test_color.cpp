#include "codec/color.h"
#include "codec/color_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

class ColorTest : public ::testing::Test {
protected:
    void SetUp() override { BuildColorTables(); }
};

// BT.601 in 16.16 fixed point written out with the coefficients, rounded down and clamped: the
// reference both conversions must match for every input.
void Reference(int y, int cb, int cr, BYTE out[3])
{
    const auto floorClamp = [](int64_t v) {
        const int64_t q = v >= 0 ? v / 65536 : -((-v + 65535) / 65536);
        return static_cast<BYTE>(std::clamp<int64_t>(q, 0, 255));
    };
    const int64_t yt = (y - 16) * int64_t{76309};
    out[0] = floorClamp(yt + (cb - 128) * int64_t{132201});
    out[1] = floorClamp(yt - (cr - 128) * int64_t{53279} - (cb - 128) * int64_t{25675});
    out[2] = floorClamp(yt + (cr - 128) * int64_t{104597});
}

// The conversion of the highest level this build and processor run; the scalar one where there is no
// vector kernel.
codec_detail::ConvertFn FastKernel()
{
    return codec_detail::ColorKernelFor(codec::SimdLevel::Avx2);
}

bool HaveFastKernel()
{
    return FastKernel() != &codec_detail::ConvertYuvToRgb24Scalar;
}

// Index of the first byte in which a and b differ, -1 when they are equal (sizes included).
long FirstDifference(const std::vector<BYTE>& a, const std::vector<BYTE>& b)
{
    if (a.size() != b.size())
        return 0;
    const auto m = std::mismatch(a.begin(), a.end(), b.begin());
    return m.first == a.end() ? -1 : static_cast<long>(m.first - a.begin());
}

TEST_F(ColorTest, TablesHoldTheFixedPointCoefficients)
{
    EXPECT_EQ(g_nYScale[16], 0);
    EXPECT_EQ(g_nYScale[235], 219 * 76309);
    EXPECT_EQ(g_nYScale[0], -16 * 76309);
    EXPECT_EQ(g_nCrToR[255], 127 * 104597);
    EXPECT_EQ(g_nCrToG[0], -128 * 53279);
    EXPECT_EQ(g_nCbToG[128], 0);
    EXPECT_EQ(g_nCbToB[200], 72 * 132201);

    struct { int index, value; } clamp[] = {
        {0, 0}, {383, 0}, {384, 0}, {385, 1}, {500, 116}, {638, 254}, {639, 255}, {640, 255}, {1023, 255},
    };
    for (const auto& c : clamp)
        EXPECT_EQ(g_abyClamp[c.index], c.value) << "clamp index " << c.index;

    BuildColorTables();  // a second call changes nothing
    EXPECT_EQ(g_nYScale[235], 219 * 76309);
    EXPECT_EQ(g_abyClamp[500], 116);
}

TEST_F(ColorTest, UniformPicturesGiveBlueGreenRedBytes)
{
    struct Case {
        int y, cb, cr;
        BYTE b, g, r;
    } cases[] = {
        {16, 128, 128, 0, 0, 0},
        {235, 128, 128, 254, 254, 254},  // 219 * 76309 is 9 short of 255 * 65536
        {0, 128, 128, 0, 0, 0},          // below black clamps to 0
        {255, 128, 128, 255, 255, 255},  // above white clamps to 255
        {128, 128, 255, 130, 27, 255},   // red would be 333 before clamping
        {81, 90, 240, 0, 0, 254},        // pure red
        {100, 150, 100, 142, 111, 53},
        {200, 30, 220, 16, 177, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Y " << c.y << " Cb " << c.cb << " Cr " << c.cr);
        const std::vector<BYTE> y(16 * 4, static_cast<BYTE>(c.y));
        const std::vector<BYTE> cb(8 * 2, static_cast<BYTE>(c.cb));
        const std::vector<BYTE> cr(8 * 2, static_cast<BYTE>(c.cr));
        std::vector<BYTE> out(16 * 4 * 3, 0x5A);
        ConvertYuvToRgb24(y.data(), cb.data(), cr.data(), out.data(), 16, 4);
        for (size_t i = 0; i < out.size(); i += 3) {
            ASSERT_EQ(out[i], c.b) << "pixel " << i / 3;
            ASSERT_EQ(out[i + 1], c.g) << "pixel " << i / 3;
            ASSERT_EQ(out[i + 2], c.r) << "pixel " << i / 3;
        }
    }
}

TEST_F(ColorTest, TwoByTwoPictureReadsOneChromaSampleAndWritesTwelveBytes)
{
    const BYTE y[4] = {40, 90, 160, 230};  // row 0: 40, 90; row 1: 160, 230
    const BYTE cb[2] = {150, 7};            // the second samples lie outside the picture
    const BYTE cr[2] = {100, 249};
    BYTE out[16];
    std::fill(std::begin(out), std::end(out), 0x5A);
    ConvertYuvToRgb24(y, cb, cr, out, 2, 2);
    for (int i = 0; i < 4; ++i) {
        BYTE expected[3];
        Reference(y[i], 150, 100, expected);
        EXPECT_EQ(out[3 * i], expected[0]) << "pixel " << i;
        EXPECT_EQ(out[3 * i + 1], expected[1]) << "pixel " << i;
        EXPECT_EQ(out[3 * i + 2], expected[2]) << "pixel " << i;
    }
    for (int i = 12; i < 16; ++i)
        EXPECT_EQ(out[i], 0x5A) << "byte " << i;
}

TEST_F(ColorTest, EachChromaSampleServesItsTwoByTwoBlock)
{
    // 4 x 4 picture: chroma planes 2 x 2, one distinct sample per 2 x 2 block.
    const BYTE cb[4] = {20, 90, 160, 230};
    const BYTE cr[4] = {230, 160, 90, 20};
    std::vector<BYTE> y(16);
    for (int i = 0; i < 16; ++i)
        y[i] = static_cast<BYTE>(30 + 12 * i);
    std::vector<BYTE> out(16 * 3);
    ConvertYuvToRgb24(y.data(), cb, cr, out.data(), 4, 4);
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) {
            const int c = (row / 2) * 2 + col / 2;
            BYTE expected[3];
            Reference(y[row * 4 + col], cb[c], cr[c], expected);
            const BYTE* p = &out[(row * 4 + col) * 3];
            EXPECT_TRUE(p[0] == expected[0] && p[1] == expected[1] && p[2] == expected[2])
                << "pixel " << col << "," << row;
        }
}

TEST_F(ColorTest, NoRowsWritesNothing)
{
    const BYTE y[4] = {100, 100, 100, 100}, cb[1] = {100}, cr[1] = {100};
    for (int height : {0, -2}) {
        BYTE out[12];
        std::fill(std::begin(out), std::end(out), 0x5A);
        ConvertYuvToRgb24(y, cb, cr, out, 2, height);
        EXPECT_TRUE(std::all_of(std::begin(out), std::end(out), [](BYTE b) { return b == 0x5A; }))
            << "height " << height;
    }
}

// Every combination of luma and chroma: the chroma planes of a 512 x 512 picture hold each (Cb, Cr)
// pair once, and 64 luma planes give each pair's 2 x 2 block every luma value.
TEST_F(ColorTest, BothConversionsMatchTheReferenceForEveryInput)
{
    const int w = 512, h = 512;
    std::vector<BYTE> cb(256 * 256), cr(256 * 256), y(w * h);
    for (int i = 0; i < 256 * 256; ++i) {
        cb[i] = static_cast<BYTE>(i & 255);
        cr[i] = static_cast<BYTE>(i >> 8);
    }
    std::vector<BYTE> scalar(w * h * 3), fast(w * h * 3);
    const bool haveFast = HaveFastKernel();
    for (int k = 0; k < 64; ++k) {
        for (int row = 0; row < h; ++row)
            for (int col = 0; col < w; ++col)
                y[row * w + col] = static_cast<BYTE>(4 * k + 2 * (row & 1) + (col & 1));
        codec_detail::ConvertYuvToRgb24Scalar(y.data(), cb.data(), cr.data(), scalar.data(), w, h);
        for (int row = 0; row < h; ++row)
            for (int col = 0; col < w; ++col) {
                const int c = (row / 2) * 256 + col / 2;
                BYTE expected[3];
                Reference(y[row * w + col], cb[c], cr[c], expected);
                const BYTE* p = &scalar[(row * w + col) * 3];
                ASSERT_TRUE(p[0] == expected[0] && p[1] == expected[1] && p[2] == expected[2])
                    << "Y " << int(y[row * w + col]) << " Cb " << int(cb[c]) << " Cr " << int(cr[c]);
            }
        if (haveFast) {
            FastKernel()(y.data(), cb.data(), cr.data(), fast.data(), w, h);
            ASSERT_EQ(FirstDifference(fast, scalar), -1) << "luma plane " << k;
        }
    }
    if (!haveFast)
        GTEST_SKIP() << "no vector conversion in this build or on this processor: only the tables were checked";
}

// Widths that leave a remainder beside the 16-pixel steps and odd heights (the last row has no pair
// and stays unwritten); the bytes after the picture stay untouched.
TEST_F(ColorTest, FastConversionMatchesTablesOnRandomPlanesOfAnySize)
{
    if (!HaveFastKernel())
        GTEST_SKIP() << "no vector conversion in this build or on this processor";
    std::mt19937 rng(7);
    const int sizes[][2] = {{2, 2}, {6, 4}, {16, 2}, {18, 6}, {30, 5}, {46, 10}, {50, 1}, {352, 288}, {704, 14}};
    for (const auto& s : sizes) {
        const int w = s[0], h = s[1];
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        std::vector<BYTE> y(w * h), cb((w / 2) * (h / 2) + 1), cr((w / 2) * (h / 2) + 1);
        for (auto* plane : {&y, &cb, &cr})
            for (BYTE& b : *plane)
                b = static_cast<BYTE>(rng());
        const size_t bytes = static_cast<size_t>(w) * h * 3;
        std::vector<BYTE> scalar(bytes + 64, 0x5A), fast(bytes + 64, 0x5A);
        codec_detail::ConvertYuvToRgb24Scalar(y.data(), cb.data(), cr.data(), scalar.data(), w, h);
        FastKernel()(y.data(), cb.data(), cr.data(), fast.data(), w, h);
        EXPECT_EQ(FirstDifference(fast, scalar), -1);
        const size_t written = static_cast<size_t>(w) * (h & ~1) * 3;
        EXPECT_TRUE(std::all_of(fast.begin() + written, fast.end(), [](BYTE b) { return b == 0x5A; }));
    }
}

}  // namespace
