#include "codec/color.h"
#include "codec/frame_decoder.h"
#include "codec/jpeg_decoder.h"
#include "picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kQuality = 85;

std::vector<uint8_t> Scene(int channel, int w, int h, int frame = 0)
{
    std::vector<uint8_t> rgb;
    mkrec::RenderScene(channel, w, h, 1715689805, frame, rgb);
    return rgb;
}

// The planes of a JPEG as our JPEG decoder delivers them, cut to the image's rows.
struct Planes {
    int w = 0;
    int h = 0;
    std::vector<BYTE> y, c1, c2;
};

Planes DecodePlanes(const uint8_t* jpeg, size_t size)
{
    Planes p;
    CJpegDecoder d;
    d.BeginImage();
    int n = 0;
    if (!d.DecodeImage(jpeg, static_cast<int>(size), &n)) {
        ADD_FAILURE() << "the JPEG decoder rejects the test image";
        d.EndImage();
        return p;
    }
    p.w = d.m_nWidth;
    p.h = d.m_nHeight;
    const size_t luma = static_cast<size_t>(p.w) * p.h, chroma = static_cast<size_t>(p.w / 2) * (p.h / 2);
    p.y.assign(d.GetPlane(0), d.GetPlane(0) + luma);
    p.c1.assign(d.GetPlane(1), d.GetPlane(1) + chroma);
    p.c2.assign(d.GetPlane(2), d.GetPlane(2) + chroma);
    d.EndImage();
    return p;
}

Planes DecodePlanes(const std::vector<uint8_t>& jpeg, size_t at = 0)
{
    return DecodePlanes(jpeg.data() + at, jpeg.size() - at);
}

std::vector<BYTE> ToRgb(const Planes& p)
{
    std::vector<BYTE> out(static_cast<size_t>(p.w) * p.h * 3);
    ConvertYuvToRgb24(p.y.data(), p.c1.data(), p.c2.data(), out.data(), p.w, p.h);
    return out;
}

std::vector<BYTE> Picture(const CFrameDecoder& d)
{
    return std::vector<BYTE>(d.m_pPicture, d.m_pPicture + d.m_nBufSize);
}

// "" when equal, else where the first difference is.
std::string Difference(const std::vector<BYTE>& actual, const std::vector<BYTE>& expected)
{
    if (actual.size() != expected.size())
        return "size " + std::to_string(actual.size()) + " instead of " + std::to_string(expected.size());
    const auto m = std::mismatch(actual.begin(), actual.end(), expected.begin());
    if (m.first == actual.end())
        return "";
    return "byte " + std::to_string(m.first - actual.begin()) + " is " + std::to_string(*m.first) + ", not " +
           std::to_string(*m.second);
}

// A block's place in the picture, written out in pixels.
struct Place {
    int x, y, rows;
};

// The picture after the strip's blocks are put at their places: 48-byte rows in mode 1, 16-byte
// luma rows and 8-byte rows of both chroma planes in mode 0.
std::vector<BYTE> Patched(std::vector<BYTE> pic, int mode, int width, int height, const std::vector<Place>& places,
                          const Planes& strip)
{
    if (mode == 1) {
        const std::vector<BYTE> rgb = ToRgb(strip);
        for (size_t i = 0; i < places.size(); ++i)
            for (int r = 0; r < places[i].rows; ++r)
                std::copy_n(&rgb[(16 * i + r) * 48], 48, &pic[((places[i].y + r) * width + places[i].x) * 3]);
        return pic;
    }
    const size_t luma = static_cast<size_t>(width) * height, chroma = luma / 4;
    for (size_t i = 0; i < places.size(); ++i) {
        const Place& p = places[i];
        for (int r = 0; r < p.rows; ++r)
            std::copy_n(&strip.y[(16 * i + r) * 16], 16, &pic[(p.y + r) * width + p.x]);
        for (int r = 0; r < p.rows / 2; ++r) {
            const size_t at = (p.y / 2 + r) * (width / 2) + p.x / 2;
            std::copy_n(&strip.c1[(8 * i + r) * 8], 8, &pic[luma + at]);
            std::copy_n(&strip.c2[(8 * i + r) * 8], 8, &pic[luma + chroma + at]);
        }
    }
    return pic;
}

// Mean absolute difference between a decoded BGR picture and the RGB source, the source first
// stretched as the studio-range conversion stretches it (1.164 x (v - 16)).
double MeanError(const std::vector<BYTE>& bgr, const std::vector<uint8_t>& rgb)
{
    double sum = 0;
    for (size_t i = 0; i < rgb.size(); i += 3)
        for (int c = 0; c < 3; ++c) {
            const double expected = std::clamp(1.164 * (rgb[i + c] - 16), 0.0, 255.0);
            sum += std::abs(bgr[i + 2 - c] - expected);
        }
    return sum / static_cast<double>(rgb.size());
}

std::vector<uint8_t> StripJpeg(int w, int h)
{
    return mkrec::EncodeJpeg(Scene(5, w, h).data(), w, h, kQuality);
}

void AppendBlock(std::vector<uint8_t>& payload, uint16_t block)
{
    payload.push_back(static_cast<uint8_t>(block & 0xFF));
    payload.push_back(static_cast<uint8_t>(block >> 8));
}

TEST(FrameDecoder, InitSetsUpBuffersForTheSizeAndMode)
{
    CFrameDecoder d;
    ASSERT_EQ(d.Init(160, 120, 1), TRUE);
    EXPECT_TRUE(d.m_bReady);
    EXPECT_EQ(d.m_nBufSize, 160 * 120 * 3);
    EXPECT_EQ(d.m_nBlocksX, 10);
    EXPECT_EQ(d.m_nBlocksY, 8);
    EXPECT_EQ(d.m_nBlockCapacity, 80);
    EXPECT_NE(d.m_pPicture, nullptr);
    EXPECT_NE(d.m_pWork, nullptr);
    EXPECT_NE(d.m_pBlockList, nullptr);

    // A second Init replaces the buffers (an ASan build reports the first ones if they leak).
    ASSERT_EQ(d.Init(352, 288, 0), TRUE);
    EXPECT_EQ(d.m_nBufSize, 152064);
    EXPECT_EQ(d.m_nBlockCapacity, 22 * 18);

    EXPECT_EQ(d.Release(), TRUE);
    EXPECT_FALSE(d.m_bReady);
    EXPECT_EQ(d.m_pPicture, nullptr);
    EXPECT_EQ(d.m_nBufSize, 0);
    EXPECT_EQ(d.m_nBlockCapacity, 0);
}

// Damaged frame headers declare any size: Init refuses what it cannot index with int (or allocate)
// without throwing or overflowing, holds no buffers afterwards, and can be set up again.
TEST(FrameDecoder, InitRefusesSizesItCannotSetUp)
{
    const struct {
        int w, h;
    } sizes[] = {
        {0, 0}, {0, 288}, {352, 0}, {-352, 288}, {352, -288}, {INT_MIN, INT_MIN},
        {65535, 65535},        // 4.3 G pixels
        {INT_MAX, INT_MAX},    // the products of both sides and the buffer sizes overflow 64 bits
        {46341, 46341},        // the smallest square above INT_MAX pixels
        {INT_MAX, 1},          // INT_MAX pixels: mode 0 needs 1.5 bytes, mode 1 3 bytes per pixel
    };
    const std::vector<uint8_t> key = mkrec::KeyPayload(Scene(0, 176, 144), 176, 144, kQuality);
    for (int mode : {0, 1}) {
        CFrameDecoder d;
        for (const auto& s : sizes) {
            SCOPED_TRACE(testing::Message() << s.w << " x " << s.h << ", mode " << mode);
            ASSERT_EQ(d.Init(176, 144, mode), TRUE);
            ASSERT_EQ(d.Decode(key.data(), static_cast<int>(key.size()), TRUE, 0), d.m_pPicture);
            ASSERT_TRUE(d.m_bHavePicture);

            EXPECT_EQ(d.Init(s.w, s.h, mode), FALSE);
            EXPECT_FALSE(d.m_bReady);
            EXPECT_FALSE(d.m_bHavePicture);
            EXPECT_EQ(d.m_pPicture, nullptr);
            EXPECT_EQ(d.m_pWork, nullptr);
            EXPECT_EQ(d.m_pBlockList, nullptr);
            EXPECT_EQ(d.m_nBufSize, 0);
            EXPECT_EQ(d.m_nBlockCapacity, 0);
            EXPECT_EQ(d.Decode(key.data(), static_cast<int>(key.size()), TRUE, 0), nullptr);
            EXPECT_FALSE(d.m_bApplied);
            EXPECT_STREQ(d.GetLastFailure(), "decoder not set up");
        }
        // Still usable: set up again, it decodes.
        ASSERT_EQ(d.Init(176, 144, mode), TRUE);
        EXPECT_EQ(d.Decode(key.data(), static_cast<int>(key.size()), TRUE, 0), d.m_pPicture);
        EXPECT_TRUE(d.m_bApplied);
        EXPECT_STREQ(d.GetLastFailure(), "");
        EXPECT_TRUE(d.m_bHavePicture);
    }
}

TEST(FrameDecoder, DecodeWithoutBuffersReturnsNull)
{
    const std::vector<uint8_t> key = mkrec::KeyPayload(Scene(0, 32, 32), 32, 32, kQuality);
    CFrameDecoder d;
    EXPECT_EQ(d.Decode(key.data(), static_cast<int>(key.size()), TRUE, 0), nullptr);
    d.Init(32, 32, 1);
    EXPECT_NE(d.Decode(key.data(), static_cast<int>(key.size()), TRUE, 0), nullptr);
    d.Release();
    EXPECT_EQ(d.Decode(key.data(), static_cast<int>(key.size()), TRUE, 0), nullptr);
}

// Mode 1: the key frame is our conversion of the JPEG's planes (Cb from the second component, Cr
// from the third) and resembles the source picture in blue, green, red byte order.
TEST(FrameDecoder, RgbKeyFrameIsTheConversionOfTheJpegPlanes)
{
    for (const auto& size : {std::pair{352, 288}, std::pair{160, 120}}) {
        const auto [w, h] = size;
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        const std::vector<uint8_t> rgb = Scene(3, w, h);
        const std::vector<uint8_t> key = mkrec::KeyPayload(rgb, w, h, kQuality);
        CFrameDecoder d;
        d.Init(w, h, 1);
        const BYTE* pic = d.Decode(key.data(), static_cast<int>(key.size()), TRUE, 0);
        ASSERT_EQ(pic, d.m_pPicture);
        EXPECT_TRUE(d.m_bApplied);
        const std::vector<BYTE> got = Picture(d);
        EXPECT_EQ(Difference(got, ToRgb(DecodePlanes(key))), "");
        EXPECT_LT(MeanError(got, rgb), 6.0);
    }
}

TEST(FrameDecoder, SolidColoursComeOutInBlueGreenRedOrder)
{
    struct Case {
        uint8_t r, g, b;
    } cases[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "RGB " << int(c.r) << "," << int(c.g) << "," << int(c.b));
        std::vector<uint8_t> rgb;
        for (int i = 0; i < 32 * 16; ++i)
            rgb.insert(rgb.end(), {c.r, c.g, c.b});
        const std::vector<uint8_t> key = mkrec::KeyPayload(rgb, 32, 16, kQuality);
        CFrameDecoder d;
        d.Init(32, 16, 1);
        const BYTE* p = d.Decode(key.data(), static_cast<int>(key.size()), TRUE, 0);
        ASSERT_NE(p, nullptr);
        const BYTE* centre = p + (8 * 32 + 16) * 3;
        const uint8_t expected[3] = {c.b, c.g, c.r};
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(centre[i], expected[i], 40) << "byte " << i;
    }
}

// Mode 0: luma, first chroma plane, second chroma plane, each the picture's rows only.
TEST(FrameDecoder, YuvKeyFrameCopiesThePlanes)
{
    for (const auto& size : {std::pair{352, 288}, std::pair{160, 120}}) {
        const auto [w, h] = size;
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        const std::vector<uint8_t> key = mkrec::KeyPayload(Scene(2, w, h), w, h, kQuality);
        CFrameDecoder d;
        d.Init(w, h, 0);
        ASSERT_EQ(d.m_nBufSize, w * h * 3 / 2);
        ASSERT_EQ(d.Decode(key.data(), static_cast<int>(key.size()), TRUE, 0), d.m_pPicture);
        const Planes p = DecodePlanes(key);
        std::vector<BYTE> expected = p.y;
        expected.insert(expected.end(), p.c1.begin(), p.c1.end());
        expected.insert(expected.end(), p.c2.begin(), p.c2.end());
        EXPECT_EQ(Difference(Picture(d), expected), "");
    }
    // The CIF layout: 101,376 luma bytes and two chroma planes of 25,344.
    const Planes cif = DecodePlanes(mkrec::KeyPayload(Scene(2, 352, 288), 352, 288, kQuality));
    EXPECT_EQ(cif.y.size() + cif.c1.size() + cif.c2.size(), 152064u);
    EXPECT_EQ(cif.y.size(), 101376u);
    EXPECT_EQ(cif.c1.size(), 25344u);
}

// A key frame, then a changed-block frame: exactly the listed blocks take the strip's content.
struct ChangedCase {
    const char* name;
    int width, height;
    std::vector<uint16_t> blocks;
    std::vector<Place> places;
};

std::vector<ChangedCase> ChangedCases()
{
    std::vector<ChangedCase> cases = {
        // 0x0102 is column 2, row 1: x 32, y 16.
        {"three blocks", 176, 144, {0x0000, 0x0305, 0x0102}, {{0, 0, 16}, {80, 48, 16}, {32, 16, 16}}},
        // 120 rows: the bottom block row (row 7) has 8 rows, 112 to 119.
        {"bottom row of 160x120", 160, 120, {0x0703, 0x0609}, {{48, 112, 8}, {144, 96, 16}}},
        {"all blocks of 160x120", 160, 120, {}, {}},
    };
    for (int by = 0; by < 8; ++by)
        for (int bx = 0; bx < 10; ++bx) {
            cases.back().blocks.push_back(mkrec::BlockNumber(bx, by));
            cases.back().places.push_back({16 * bx, 16 * by, by == 7 ? 8 : 16});
        }
    return cases;
}

TEST(FrameDecoder, ChangedBlocksReplaceExactlyTheirBlocks)
{
    for (int mode : {1, 0})
        for (const ChangedCase& c : ChangedCases()) {
            SCOPED_TRACE(testing::Message() << c.name << ", mode " << mode);
            const int n = static_cast<int>(c.blocks.size());
            const std::vector<uint8_t> key = mkrec::KeyPayload(Scene(1, c.width, c.height), c.width, c.height, kQuality);
            const std::vector<uint8_t> next = Scene(6, c.width, c.height, 9);
            const std::vector<uint8_t> blocks = mkrec::BlocksPayload(next, c.width, c.height, c.blocks, kQuality);
            const Planes strip = DecodePlanes(blocks, 2 * n);
            ASSERT_EQ(strip.w, 16);
            ASSERT_EQ(strip.h, 16 * n);

            CFrameDecoder d;
            d.Init(c.width, c.height, mode);
            d.Decode(key.data(), static_cast<int>(key.size()), TRUE, 0);
            const std::vector<BYTE> before = Picture(d);
            ASSERT_EQ(d.Decode(blocks.data(), static_cast<int>(blocks.size()), FALSE, n), d.m_pPicture);
            EXPECT_TRUE(d.m_bApplied);
            EXPECT_STREQ(d.GetLastFailure(), "");
            const std::vector<BYTE> after = Picture(d);
            EXPECT_EQ(Difference(after, Patched(before, mode, c.width, c.height, c.places, strip)), "");
            EXPECT_NE(Difference(after, before), "");
            if (mode == 1 && n == 80) {  // the whole picture was replaced: it now shows the new scene
                EXPECT_LT(MeanError(after, next), 6.0);
            }
        }
}

// Frames that do not fit the buffers, or carry no usable JPEG, leave the picture byte-identical.
TEST(FrameDecoder, UnusableFramesLeaveThePictureAsItWas)
{
    const int w = 176, h = 144;  // 11 x 9 blocks
    const std::vector<uint8_t> strip16 = StripJpeg(16, 16), strip32 = StripJpeg(16, 32);

    struct Case {
        std::string name;
        std::vector<uint8_t> payload;
        BOOL key;
        int n;
        std::optional<int> length;  // the payload's size when not given
        std::string failure;        // GetLastFailure afterwards
    };
    const auto withList = [](std::vector<uint16_t> list, const std::vector<uint8_t>& jpeg) {
        std::vector<uint8_t> p;
        for (uint16_t b : list)
            AppendBlock(p, b);
        p.insert(p.end(), jpeg.begin(), jpeg.end());
        return p;
    };
    const std::string noJpeg = "no JPEG image after the block list";
    std::vector<Case> cases = {
        {"block list without JPEG", withList({0x0000}, {}), FALSE, 1, {}, noJpeg},
        {"no JPEG after the list", withList({0x0000}, {'J', 'F', 'I', 'F', 0, 0}), FALSE, 1, {}, noJpeg},
        {"JPEG cut short", withList({0x0000}, std::vector<uint8_t>(strip16.begin(), strip16.begin() + 40)), FALSE, 1,
         {}, "JPEG: truncated headers"},
        {"column outside the grid", withList({0x000B}, strip16), FALSE, 1, {},
         "block 0x000B outside the 11 x 9 block grid"},
        {"row outside the grid", withList({0x0900}, strip16), FALSE, 1, {},
         "block 0x0900 outside the 11 x 9 block grid"},
        {"one good block, one outside", withList({0x0000, 0x0900}, strip32), FALSE, 2, {},
         "block 0x0900 outside the 11 x 9 block grid"},
        {"more blocks than the grid", withList(std::vector<uint16_t>(100, 0x0000), StripJpeg(16, 1600)), FALSE, 100, {},
         "100 blocks, more than the picture's 99"},
        {"strip 32 pixels wide", withList({0x0000}, StripJpeg(32, 16)), FALSE, 1, {},
         "strip is 32 pixels wide, not 16"},
        {"strip shorter than its blocks", withList({0x0000, 0x0101, 0x0202}, strip32), FALSE, 3, {},
         "strip has 32 rows, 3 blocks need 48"},
        {"key frame of another size", mkrec::KeyPayload(Scene(4, 352, 288), 352, 288, kQuality), TRUE, 0, {},
         "key frame JPEG is 352 x 288, not 176 x 144"},
        {"block list longer than the payload", withList({0x0000, 0x0101, 0x0202}, strip16), FALSE, 3, 4,
         "block list longer than the payload"},
        {"negative length", withList({0x0000}, strip16), FALSE, 1, -5, "negative payload length -5"},
        {"negative block count", withList({0x0000}, strip16), FALSE, -1, {}, "negative block count -1"},
    };
    for (int mode : {1, 0}) {
        CFrameDecoder d;
        d.Init(w, h, mode);
        const std::vector<uint8_t> key = mkrec::KeyPayload(Scene(0, w, h), w, h, kQuality);
        d.Decode(key.data(), static_cast<int>(key.size()), TRUE, 0);
        const std::vector<BYTE> before = Picture(d);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", mode " << mode);
            const int length = c.length.value_or(static_cast<int>(c.payload.size()));
            EXPECT_EQ(d.Decode(c.payload.data(), length, c.key, c.n), d.m_pPicture);
            EXPECT_FALSE(d.m_bApplied);
            EXPECT_EQ(d.GetLastFailure(), c.failure);
            EXPECT_EQ(Difference(Picture(d), before), "");
        }

        // A changed-block frame that names no block (nothing changed) is applied and changes nothing,
        // with or without bytes after its empty list.
        for (const std::vector<uint8_t>& payload : {std::vector<uint8_t>{}, strip16}) {
            SCOPED_TRACE(testing::Message() << "no blocks, " << payload.size() << " bytes, mode " << mode);
            EXPECT_EQ(d.Decode(payload.data(), static_cast<int>(payload.size()), FALSE, 0), d.m_pPicture);
            EXPECT_TRUE(d.m_bApplied);
            EXPECT_STREQ(d.GetLastFailure(), "");
            EXPECT_EQ(Difference(Picture(d), before), "");
        }
    }
}

// Decoders that share one JPEG decoder, used in turn, give the pictures and failures of decoders with
// their own: two channels of different sizes interleaved, with a frame that fails on the way and a
// change back to the decoder's own JPEG decoder.
TEST(FrameDecoder, ASharedJpegDecoderGivesThePicturesOfOwnOnes)
{
    struct Channel {
        int w, h;
        std::vector<std::vector<uint8_t>> payloads;
        std::vector<BOOL> keys;
        std::vector<int> blocks;
    };
    std::vector<Channel> channels = {{176, 144, {}, {}, {}}, {352, 288, {}, {}, {}}};
    for (size_t c = 0; c < channels.size(); ++c) {
        Channel& ch = channels[c];
        const int channel = static_cast<int>(c);
        ch.payloads.push_back(mkrec::KeyPayload(Scene(channel, ch.w, ch.h), ch.w, ch.h, kQuality));
        ch.keys.push_back(TRUE);
        ch.blocks.push_back(0);
        for (int f = 1; f <= 3; ++f) {
            const std::vector<uint16_t> list = {mkrec::BlockNumber(f, 1), mkrec::BlockNumber(2, f + channel)};
            std::vector<uint8_t> p = mkrec::BlocksPayload(Scene(channel + 2, ch.w, ch.h, f), ch.w, ch.h, list, kQuality);
            if (f == 2 && c == 0)
                p.resize(p.size() - 200);  // fails: its JPEG stops short
            ch.payloads.push_back(p);
            ch.keys.push_back(FALSE);
            ch.blocks.push_back(static_cast<int>(list.size()));
        }
    }
    for (int mode : {1, 0}) {
        CJpegDecoder shared;
        CFrameDecoder own[2], sharing[2];
        for (int c = 0; c < 2; ++c) {
            own[c].Init(channels[c].w, channels[c].h, mode);
            sharing[c].Init(channels[c].w, channels[c].h, mode);
            sharing[c].UseJpegDecoder(&shared);
        }
        for (size_t f = 0; f < channels[0].payloads.size(); ++f)
            for (int c = 0; c < 2; ++c) {
                SCOPED_TRACE(testing::Message() << "mode " << mode << ", channel " << c << ", frame " << f);
                if (f == 3 && c == 1)
                    sharing[c].UseJpegDecoder(nullptr);
                const std::vector<uint8_t>& p = channels[c].payloads[f];
                const int n = static_cast<int>(p.size());
                own[c].Decode(p.data(), n, channels[c].keys[f], channels[c].blocks[f]);
                sharing[c].Decode(p.data(), n, channels[c].keys[f], channels[c].blocks[f]);
                EXPECT_EQ(sharing[c].m_bApplied, own[c].m_bApplied);
                EXPECT_STREQ(sharing[c].GetLastFailure(), own[c].GetLastFailure());
                EXPECT_EQ(Difference(Picture(sharing[c]), Picture(own[c])), "");
                EXPECT_EQ(own[c].m_bApplied, f == 2 && c == 0 ? FALSE : TRUE);  // the cut frame fails
            }
    }
}

}  // namespace
