#include "output/caption.h"
#include "output/glyphs.h"
#include "platform/localtime.h"

#include "support/bmp_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace bmpcheck;

TEST(Font, MasksAreTheDrawnGlyphs)
{
    struct Case {
        char ch;
        const BYTE* mask;
        int width;
    } cases[] = {
        {':', g_glyphColon, 6}, {'/', g_glyphSlash, 6}, {'-', g_glyphDash, 6}, {' ', g_glyphBlank, 6}, {'C', g_glyphC, 9},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    for (int d = 0; d < 10; ++d)
        all.push_back({static_cast<char>('0' + d), g_glyphDigits[d], 8});
    for (const Case& c : all) {
        const Mask m = MaskOf(c.ch);
        ASSERT_EQ(m.width, c.width) << c.ch;
        EXPECT_EQ(std::vector<uint8_t>(c.mask, c.mask + 14 * c.width), m.bytes) << "glyph '" << c.ch << "'";
    }
}

// The export's captions on a luma plane: the channel caption from row 4, the date and time (never the
// sub-second suffix) from 16 rows above the bottom, both from x = 4 and clipped to the plane; bytes past
// the width in each row are left alone.
TEST(Caption, LumaCaptions)
{
    const int64_t t = platform::MakeLocal(2024, 5, 14, 9, 30, 7);
    struct Case {
        int width, height, stride, channel;
    } cases[] = {
        {200, 60, 208, 4},  // everything fits; the date and time end at x 145
        {64, 20, 64, 11},   // cut at the right; the time caption overlaps the channel caption's rows
        {10, 6, 12, 0},     // only corners of the glyphs fall inside
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        std::vector<uint8_t> plane(static_cast<size_t>(c.stride) * c.height);
        for (size_t i = 0; i < plane.size(); ++i)
            plane[i] = static_cast<uint8_t>(100 + i % 7);
        std::vector<uint8_t> expected = plane;
        DrawText(expected, c.width, c.height, static_cast<size_t>(c.stride), 1, 4, 4, ChannelText(c.channel));
        DrawText(expected, c.width, c.height, static_cast<size_t>(c.stride), 1, 4, c.height - 16, TimeText(t, 0, false));

        StampLumaCaptions(plane.data(), c.stride, c.width, c.height, c.channel, t);
        EXPECT_EQ(plane, expected);
    }
    // With the recorder's clock offset the corrected second goes above the recorded time, after "C ":
    // +83.5 s from 09:30:07 is 09:31:30.5, -0.5 s is 09:30:06.5 (the second before).
    for (const auto& [offsetMs, corrected] : {std::pair<int64_t, int64_t>{83'500, t + 83}, {-500, t - 1}}) {
        SCOPED_TRACE(offsetMs);
        std::vector<uint8_t> plane(200 * 60, 100);
        std::vector<uint8_t> expected = plane;
        DrawText(expected, 200, 60, 200, 1, 4, 4, ChannelText(0));
        DrawText(expected, 200, 60, 200, 1, 4, 60 - 16, TimeText(t, 0, false));
        DrawText(expected, 200, 60, 200, 1, 4, 60 - 32, "C " + TimeText(corrected, 0, false));
        StampLumaCaptions(plane.data(), 200, 200, 60, 0, t, offsetMs);
        EXPECT_EQ(plane, expected);
    }
    // A stroke pixel where it belongs: the 'C' of the channel caption, glyph row 1 (x 3..6 are strokes).
    std::vector<uint8_t> plane(200 * 60, 100);
    StampLumaCaptions(plane.data(), 200, 200, 60, 0, t);
    EXPECT_EQ(plane[5 * 200 + 7], 255);
    EXPECT_EQ(plane[4 * 200 + 7], 63);
    EXPECT_EQ(plane[4 * 200 + 4], 100);
}

}  // namespace
