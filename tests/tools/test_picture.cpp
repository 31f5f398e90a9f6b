#include "support/jpeg_check.h"
#include "picture.h"
#include "platform/localtime.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace mkrec;

namespace {

const int64_t kNoon = platform::MakeLocal(2024, 5, 14, 12, 30, 5);

std::vector<uint8_t> Scene(int channel, int w, int h, int64_t t = kNoon, int frame = 0)
{
    std::vector<uint8_t> rgb;
    RenderScene(channel, w, h, t, frame, rgb);
    return rgb;
}

// The marker types before the first scan, and the SOF0 component table.
struct JpegLayout {
    std::vector<int> markers;
    std::vector<uint8_t> sof;  // component count, then id, sampling, table per component
};

JpegLayout Layout(const std::vector<uint8_t>& j, size_t at = 0)
{
    JpegLayout l;
    if (j.size() < at + 4 || j[at] != 0xFF || j[at + 1] != 0xD8)
        return l;
    size_t p = at + 2;
    while (p + 4 <= j.size() && j[p] == 0xFF) {
        const int marker = j[p + 1];
        const size_t len = (j[p + 2] << 8) | j[p + 3];
        l.markers.push_back(marker);
        if (marker == 0xC0 && p + 2 + len <= j.size())
            l.sof.assign(j.begin() + p + 9, j.begin() + p + 2 + len);
        if (marker == 0xDA)
            break;
        p += 2 + len;
    }
    return l;
}

void FillBlock(std::vector<uint8_t>& rgb, int width, int bx, int by, uint8_t r, uint8_t g, uint8_t b)
{
    for (int y = 16 * by; y < 16 * by + 16; ++y)
        for (int x = 16 * bx; x < 16 * bx + 16; ++x) {
            uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            p[0] = r;
            p[1] = g;
            p[2] = b;
        }
}

void Mean(const std::vector<uint8_t>& rgb, int width, int x0, int y0, double out[3])
{
    out[0] = out[1] = out[2] = 0;
    for (int y = y0; y < y0 + 16; ++y)
        for (int x = x0; x < x0 + 16; ++x)
            for (int c = 0; c < 3; ++c)
                out[c] += rgb[(static_cast<size_t>(y) * width + x) * 3 + c] / 256.0;
}

}  // namespace

TEST(Picture, JpegIsBaseline420AndDecodesToThePicture)
{
    struct Case {
        int w, h, channel;
    };
    for (const Case c : {Case{352, 288, 0}, Case{704, 576, 3}, Case{160, 120, 6}, Case{16, 48, 1}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const std::vector<uint8_t> rgb = Scene(c.channel, c.w, c.h);
        const std::vector<uint8_t> jpeg = EncodeJpeg(rgb.data(), c.w, c.h, 85);
        ASSERT_GT(jpeg.size(), 100u);

        const JpegLayout l = Layout(jpeg);
        EXPECT_NE(std::find(l.markers.begin(), l.markers.end(), 0xC0), l.markers.end());
        for (int progressiveOrOther : {0xC1, 0xC2, 0xC3})
            EXPECT_EQ(std::find(l.markers.begin(), l.markers.end(), progressiveOrOther), l.markers.end());
        ASSERT_EQ(l.sof.size(), 10u);
        EXPECT_EQ(l.sof[0], 3);     // three components
        EXPECT_EQ(l.sof[2], 0x22);  // luma 2 x 2
        EXPECT_EQ(l.sof[5], 0x11);
        EXPECT_EQ(l.sof[8], 0x11);

        const DecodedJpeg d = DecodeJpeg(jpeg.data(), jpeg.size());
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.width, c.w);
        EXPECT_EQ(d.height, c.h);
        EXPECT_EQ(d.subsamp, TJSAMP_420);
        EXPECT_EQ(d.colorspace, TJCS_YCbCr);
        EXPECT_LT(MeanDiff(d.rgb, c.w, 0, 0, rgb, c.w, 0, 0, c.w, c.h), 6.0);
    }
    // Key frames of the largest size must stay within the frame header's 16-bit size.
    const std::vector<uint8_t> big = Scene(2, 704, 576);
    EXPECT_LT(KeyPayload(big, 704, 576, 75).size() + 32, 65536u);
}

TEST(Picture, SceneIsStableAndAlive)
{
    const int w = 352, h = 288, all = 22 * 18;
    EXPECT_EQ(Scene(1, w, h, kNoon, 7), Scene(1, w, h, kNoon, 7));

    // The next frame in the same second: the square moved, a few blocks changed.
    const std::vector<uint16_t> moved = ChangedBlocks(Scene(1, w, h, kNoon, 7), Scene(1, w, h, kNoon, 8), w, h);
    EXPECT_GE(moved.size(), 2u);
    EXPECT_LT(moved.size(), static_cast<size_t>(all / 10));

    // One second later with the square still: only the clock near the top changes, below the rows a
    // player stamps its channel caption on (3..16).
    const std::vector<uint16_t> ticked = ChangedBlocks(Scene(1, w, h, kNoon, 7), Scene(1, w, h, kNoon + 1, 7), w, h);
    ASSERT_FALSE(ticked.empty());
    for (uint16_t b : ticked) {
        EXPECT_GE(b >> 8, 1) << std::hex << b;
        EXPECT_LE(b >> 8, 2) << std::hex << b;
    }
    std::vector<uint8_t> still = Scene(1, w, h, kNoon, 7);
    const std::vector<uint8_t> next = Scene(1, w, h, kNoon + 1, 7);
    for (int y = 0; y <= 16; ++y)
        EXPECT_TRUE(std::equal(still.begin() + y * w * 3, still.begin() + (y + 1) * w * 3, next.begin() + y * w * 3)) << y;

    // Channels have their own backgrounds and captions.
    EXPECT_GT(ChangedBlocks(Scene(0, w, h), Scene(1, w, h), w, h).size(), static_cast<size_t>(all / 2));
    EXPECT_FALSE(ChangedBlocks(Scene(4, w, h), Scene(8, w, h), w, h).empty());

    // The clock shows local time: noon in winter and noon in summer look alike, 13:00 does not.
    const int64_t winter = platform::MakeLocal(2024, 1, 10, 12, 0, 0);
    const int64_t summer = platform::MakeLocal(2024, 7, 10, 12, 0, 0);
    EXPECT_EQ(Scene(2, w, h, winter), Scene(2, w, h, summer));
    EXPECT_NE(Scene(2, w, h, winter), Scene(2, w, h, winter + 3600));
}

TEST(Picture, ChangedPayloadListsExactlyTheChangedBlocks)
{
    const int w = 352, h = 288;
    const std::vector<uint8_t> prev = Scene(5, w, h);
    std::vector<uint8_t> cur = prev;
    FillBlock(cur, w, 3, 2, 240, 20, 20);  // column 3, row 2
    FillBlock(cur, w, 0, 5, 20, 20, 240);  // column 0, row 5
    cur[(17 * w + 100) * 3 + 1] ^= 0x40;   // one pixel of column 6, row 1

    std::vector<uint16_t> blocks = {0xFFFF};
    const std::vector<uint8_t> payload = ChangedPayload(prev, cur, w, h, 90, &blocks);
    ASSERT_EQ(blocks, (std::vector<uint16_t>{0x0106, 0x0203, 0x0500}));
    ASSERT_GT(payload.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(payload.begin(), payload.begin() + 6),
              (std::vector<uint8_t>{0x06, 0x01, 0x03, 0x02, 0x00, 0x05}));

    const DecodedJpeg d = DecodeJpeg(payload.data() + 6, payload.size() - 6);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, 16);
    EXPECT_EQ(d.height, 48);
    EXPECT_EQ(d.subsamp, TJSAMP_420);
    // Strip block 0 is the scene around (96, 16); blocks 1 and 2 are the red and the blue block.
    EXPECT_LT(MeanDiff(d.rgb, 16, 0, 0, cur, w, 96, 16, 16, 16), 8.0);
    double m[3];
    Mean(d.rgb, 16, 0, 16, m);
    EXPECT_NEAR(m[0], 240, 10);
    EXPECT_NEAR(m[2], 20, 10);
    Mean(d.rgb, 16, 0, 32, m);
    EXPECT_NEAR(m[0], 20, 10);
    EXPECT_NEAR(m[2], 240, 10);

    // Nothing changed: no blocks, no JPEG.
    EXPECT_TRUE(ChangedPayload(cur, cur, w, h, 90, &blocks).empty());
    EXPECT_TRUE(blocks.empty());
    // Without a previous picture every block is new.
    EXPECT_EQ(ChangedBlocks({}, cur, w, h).size(), static_cast<size_t>(22 * 18));
}

TEST(Picture, BottomBlocksOfA120RowPictureAreEightRowsTall)
{
    const int w = 160, h = 120;
    const std::vector<uint8_t> prev = Scene(3, w, h);
    std::vector<uint8_t> cur = prev;
    cur[(119 * w + 5) * 3] ^= 0x80;    // row 7 (the short row), column 0
    cur[(111 * w + 150) * 3] ^= 0x80;  // row 6, column 9
    cur[(112 * w + 80) * 3 + 2] ^= 0x80;  // row 7, column 5

    std::vector<uint16_t> blocks;
    const std::vector<uint8_t> payload = ChangedPayload(prev, cur, w, h, 90, &blocks);
    ASSERT_EQ(blocks, (std::vector<uint16_t>{0x0609, 0x0700, 0x0705}));
    const DecodedJpeg d = DecodeJpeg(payload.data() + 6, payload.size() - 6);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, 16);
    EXPECT_EQ(d.height, 48);

    // The strip holds rows 112..119 of the short block, then row 119 again.
    const std::vector<uint8_t> strip = StripPicture(cur, w, h, blocks);
    ASSERT_EQ(strip.size(), 16u * 48 * 3);
    for (int r = 0; r < 16; ++r) {
        const int y = 112 + std::min(r, 7);
        EXPECT_TRUE(std::equal(&strip[(16 + r) * 48], &strip[(16 + r) * 48] + 48, &cur[(y * w + 0) * 3])) << r;
        EXPECT_TRUE(std::equal(&strip[(32 + r) * 48], &strip[(32 + r) * 48] + 48, &cur[(y * w + 80) * 3])) << r;
    }
    for (int r = 0; r < 16; ++r)
        EXPECT_TRUE(std::equal(&strip[r * 48], &strip[r * 48] + 48, &cur[((96 + r) * w + 144) * 3])) << r;
}

TEST(Picture, GivenBlocksMakeTheirStrip)
{
    // Every block has its own colour, so a block taken from the wrong place shows.
    const int w = 352, h = 288;
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            p[0] = static_cast<uint8_t>(20 + (x / 16) * 10);
            p[1] = static_cast<uint8_t>(20 + (y / 16) * 12);
            p[2] = static_cast<uint8_t>(100 + (x % 16) * 4 + (y % 16) * 4);
        }
    const std::vector<uint8_t> payload = BlocksPayload(rgb, w, h, {0x0000, 0x0102}, 90);
    ASSERT_GT(payload.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(payload.begin(), payload.begin() + 4), (std::vector<uint8_t>{0, 0, 0x02, 0x01}));
    const DecodedJpeg d = DecodeJpeg(payload.data() + 4, payload.size() - 4);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, 16);
    EXPECT_EQ(d.height, 32);
    // Block 0x0102 is column 2, row 1: the pixels from x = 32, y = 16.
    EXPECT_LT(MeanDiff(d.rgb, 16, 0, 0, rgb, w, 0, 0, 16, 16), 3.0);
    EXPECT_LT(MeanDiff(d.rgb, 16, 0, 16, rgb, w, 32, 16, 16, 16), 3.0);
    EXPECT_GT(MeanDiff(d.rgb, 16, 0, 16, rgb, w, 16, 32, 16, 16), 5.0);

    EXPECT_TRUE(BlocksPayload(rgb, w, h, {}, 90).empty());
}
