// For tests of snapshots: a BMP reader, the caption font written out as pictures of its masks, and the
// picture a snapshot must hold, built from the decoder's picture and the caption layout without the
// caption code under test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace bmpcheck {

struct BmpFile {
    bool ok = false;
    std::string error;
    size_t fileSize = 0;
    // BITMAPFILEHEADER
    uint16_t bfType = 0;
    uint32_t bfSize = 0;
    uint16_t bfReserved1 = 0;
    uint16_t bfReserved2 = 0;
    uint32_t bfOffBits = 0;
    // BITMAPINFOHEADER
    uint32_t biSize = 0;
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    uint16_t biPlanes = 0;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
    // The pixels in display order (top row first), biWidth * 3 bytes per row as stored (B, G, R).
    std::vector<uint8_t> pixels;
    bool paddingZero = true;  // every byte after a row's pixels up to its 4-byte boundary is 0
    std::vector<uint8_t> raw;  // the whole file
};

inline uint32_t Le(const std::vector<uint8_t>& b, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | b[at + i];
    return v;
}

// Reads a bottom-up 24-bit BMP.
inline BmpFile ReadBmp(const std::string& path)
{
    BmpFile f;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        f.error = "cannot open " + path;
        return f;
    }
    f.raw.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const std::vector<uint8_t>& b = f.raw;
    f.fileSize = b.size();
    if (b.size() < 54) {
        f.error = "shorter than the headers";
        return f;
    }
    f.bfType = static_cast<uint16_t>(Le(b, 0, 2));
    f.bfSize = Le(b, 2, 4);
    f.bfReserved1 = static_cast<uint16_t>(Le(b, 6, 2));
    f.bfReserved2 = static_cast<uint16_t>(Le(b, 8, 2));
    f.bfOffBits = Le(b, 10, 4);
    f.biSize = Le(b, 14, 4);
    f.biWidth = static_cast<int32_t>(Le(b, 18, 4));
    f.biHeight = static_cast<int32_t>(Le(b, 22, 4));
    f.biPlanes = static_cast<uint16_t>(Le(b, 26, 2));
    f.biBitCount = static_cast<uint16_t>(Le(b, 28, 2));
    f.biCompression = Le(b, 30, 4);
    f.biSizeImage = Le(b, 34, 4);
    f.biXPelsPerMeter = static_cast<int32_t>(Le(b, 38, 4));
    f.biYPelsPerMeter = static_cast<int32_t>(Le(b, 42, 4));
    f.biClrUsed = Le(b, 46, 4);
    f.biClrImportant = Le(b, 50, 4);
    if (f.biWidth <= 0 || f.biHeight <= 0 || f.biBitCount != 24 || f.bfOffBits != 54) {
        f.error = "not a bottom-up 24-bit bitmap with its pixels at 54";
        return f;
    }
    const size_t rowBytes = (static_cast<size_t>(f.biWidth) * 3 + 3) / 4 * 4;
    const size_t width3 = static_cast<size_t>(f.biWidth) * 3;
    const size_t rows = static_cast<size_t>(f.biHeight);
    if (b.size() < 54 + rowBytes * rows) {
        f.error = "pixel data cut short";
        return f;
    }
    f.pixels.resize(width3 * rows);
    for (size_t stored = 0; stored < rows; ++stored) {
        const uint8_t* src = b.data() + 54 + stored * rowBytes;
        std::copy(src, src + width3, f.pixels.begin() + static_cast<ptrdiff_t>((rows - 1 - stored) * width3));
        for (size_t p = width3; p < rowBytes; ++p)
            f.paddingZero = f.paddingZero && src[p] == 0;
    }
    f.ok = true;
    return f;
}

// The caption font as drawn: rows top to bottom, '.' transparent, '+' outline (63), '#' stroke (255).
struct FontGlyph {
    char ch;
    const char* rows;
};

inline const FontGlyph kFont[] = {
    {'0', "..++++.. .+####+. +##++##+ +##++##+ +##++##+ +##++##+ +##++##+ +##++##+ +##++##+ +##++##+ .+####+. ..++++.. ........ ........"},
    {'1', "....++.. ..++##+. .+####+. ..++##+. ...+##+. ...+##+. ...+##+. ...+##+. ...+##+. ...+##+. ...+##+. ....++.. ........ ........"},
    {'2', "..++++.. .+####+. +##++##+ +##++##+ .++.+##+ ...+##+. ..+##+.. .+##+... +##+.... +##++++. +######+ .++++++. ........ ........"},
    {'3', "..++++.. .+####+. +##++##+ .++.+##+ ...++##+ ..+###+. ...++##+ ....+##+ .++.+##+ +##++##+ .+####+. ..++++.. ........ ........"},
    {'4', ".....++. ....+##+ ...+###+ ..+####+ ..+####+ .+##+##+ .+##+##+ +##++##+ +######+ .++++##+ ....+##+ .....++. ........ ........"},
    {'5', ".++++++. +######+ +##++++. +##+.... +##++++. +#####++ +##++##+ .++.+##+ .++.+##+ +##++##+ ++####++ .++++++. ........ ........"},
    {'6', "..++++.. .+####+. +##++##+ +##+.++. +##+++.. +#####+. +##++##+ +##++##+ +##++##+ +##++##+ .+####+. ..++++.. ........ ........"},
    {'7', ".++++++. +######+ .++++##+ ...+##+. ...+##+. ..+##+.. ..+##+.. ..+##+.. .+##+... .+##+... .+##+... ..++.... ........ ........"},
    {'8', "..++++.. .+####+. +##++##+ +##++##+ +##++##+ .+####+. +##++##+ +##++##+ +##++##+ +##++##+ .+####+. ..++++.. ........ ........"},
    {'9', "..++++.. .+####+. +##++##+ +##++##+ +##++##+ +##++##+ .+#####+ ..+++##+ .++.+##+ +##++##+ .+####+. ..++++.. ........ ........"},
    {':', "...... ..++.. .+##+. .+##+. ..++.. ...... ...... ..++.. .+##+. .+##+. ..++.. ...... ...... ......"},
    {'/', "...++. ..+##+ ..+##+ ..+##+ ..+##+ .+##+. .+##+. .+##+. .+##+. +##+.. +##+.. +##+.. +##+.. .++..."},
    {'-', "...... ...... ...... ...... ...... .++++. +####+ .++++. ...... ...... ...... ...... ...... ......"},
    {' ', "...... ...... ...... ...... ...... ...... ...... ...... ...... ...... ...... ...... ...... ......"},
    {'C', "...++++.. ..+####+. .+##++##+ +##+..+#+ +##+...+. +##+..... +##+..... +##+...+. +##+..+#+ .+##++##+ ..+####+. ...++++.. ......... ........."},
};

struct Mask {
    int width = 0;
    std::vector<uint8_t> bytes;  // 14 rows of width bytes
};

inline Mask MaskOf(char ch)
{
    Mask m;
    for (const FontGlyph& g : kFont) {
        if (g.ch != ch)
            continue;
        std::string rows = g.rows;
        m.width = static_cast<int>(rows.find(' '));
        for (char c : rows) {
            if (c == '.' || c == '+' || c == '#')
                m.bytes.push_back(c == '.' ? 0 : c == '+' ? 63 : 255);
        }
        EXPECT_EQ(m.bytes.size(), static_cast<size_t>(14 * m.width)) << "glyph " << ch;
        return m;
    }
    ADD_FAILURE() << "no glyph for '" << ch << "'";
    return m;
}

// Writes the masks of text into a picture (bytesPerPixel bytes per pixel, each set to the mask value)
// from x, top; pixels outside width x height are left out.
inline void DrawText(std::vector<uint8_t>& pic, int width, int height, size_t stride, int bytesPerPixel, int x, int top,
                     const std::string& text)
{
    for (char ch : text) {
        const Mask m = MaskOf(ch);
        for (int r = 0; r < 14; ++r) {
            for (int c = 0; c < m.width; ++c) {
                const uint8_t v = m.bytes[static_cast<size_t>(r * m.width + c)];
                const int px = x + c, py = top + r;
                if (!v || px < 0 || px >= width || py < 0 || py >= height)
                    continue;
                for (int b = 0; b < bytesPerPixel; ++b)
                    pic[static_cast<size_t>(py) * stride + static_cast<size_t>(px) * bytesPerPixel + b] = v;
            }
        }
        x += m.width;
    }
}

inline std::string ChannelText(int channel)
{
    char s[16];
    std::snprintf(s, sizeof s, "C%02d", channel + 1);
    return s;
}

// "YYYY/MM/DD HH:MM:SS" in local time; with the suffix also "-", the tens of the sub-second number's
// last two digits (a blank when 0) and its units.
inline std::string TimeText(int64_t t, int subSecond, bool suffix)
{
    const time_t tt = static_cast<time_t>(t);
    tm lt{};
    localtime_r(&tt, &lt);
    char s[32];
    std::strftime(s, sizeof s, "%Y/%m/%d %H:%M:%S", &lt);
    std::string text = s;
    if (suffix) {
        const int last = subSecond % 100;
        text += '-';
        text += last >= 10 ? static_cast<char>('0' + last / 10) : ' ';
        text += static_cast<char>('0' + last % 10);
    }
    return text;
}

// The display pixels (top row first, B, G, R, no padding) that a snapshot of the BGR picture must
// hold: every picture row `factor` times, the channel caption on rows 3..16 and the time caption on
// the last rows but 3 (17 rows from the bottom on), both from x = 4, the suffix from a width of 171.
inline std::vector<uint8_t> ExpectedSnapshot(const uint8_t* bgr, int width, int height, int factor, int channel,
                                             int64_t t, int subSecond)
{
    const size_t row = static_cast<size_t>(width) * 3;
    const int outHeight = factor * height;
    std::vector<uint8_t> pic;
    for (int y = 0; y < height; ++y)
        for (int f = 0; f < factor; ++f)
            pic.insert(pic.end(), bgr + y * row, bgr + (y + 1) * row);
    DrawText(pic, width, outHeight, row, 3, 4, 3, ChannelText(channel));
    DrawText(pic, width, outHeight, row, 3, 4, outHeight - 17, TimeText(t, subSecond, width >= 171));
    return pic;
}

// "" when equal, else the first differing pixel byte.
inline std::string PixelDifference(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected,
                                   int width)
{
    if (actual.size() != expected.size())
        return "size " + std::to_string(actual.size()) + " instead of " + std::to_string(expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        if (actual[i] != expected[i]) {
            const size_t px = i / 3;
            return "pixel (" + std::to_string(px % static_cast<size_t>(width)) + ", " +
                   std::to_string(px / static_cast<size_t>(width)) + ") byte " + std::to_string(i % 3) + " is " +
                   std::to_string(actual[i]) + ", not " + std::to_string(expected[i]);
        }
    }
    return "";
}

}  // namespace bmpcheck
