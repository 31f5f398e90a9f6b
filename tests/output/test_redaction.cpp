// Redaction masks on a picture: the rectangle as applied, what is hidden and with what, the time range
// and the path, and the masks a plan may not take.
#include "output/redaction.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// A planar 4:2:0 picture of random samples, as the decoder lays it out.
struct Yuv {
    int w, h;
    std::vector<BYTE> p;
    Yuv(int width, int height, unsigned seed) : w(width), h(height), p(Size(width, height))
    {
        std::mt19937 rng(seed);
        for (BYTE& b : p)
            b = static_cast<BYTE>(rng());
    }
    static size_t Size(int w, int h) { return static_cast<size_t>(w) * h + 2 * static_cast<size_t>(w / 2) * (h / 2); }
    BYTE* Y() { return p.data(); }
    BYTE* U() { return p.data() + static_cast<size_t>(w) * h; }
    BYTE* V() { return U() + static_cast<size_t>(w / 2) * (h / 2); }
    BYTE Luma(int x, int y) const { return p[static_cast<size_t>(y) * w + x]; }
    BYTE Chroma(int plane, int x, int y) const
    {
        return p[static_cast<size_t>(w) * h + static_cast<size_t>(plane) * (w / 2) * (h / 2) + static_cast<size_t>(y) * (w / 2) + x];
    }
    void Apply(const std::vector<RedactionMask>& masks, int64_t t = 0, std::vector<bool>* pApplied = nullptr)
    {
        ApplyMasks(Y(), U(), V(), w, h, masks, t, pApplied);
    }
};

RedactionMask Mask(PixelRect r, bool outside = false, MaskFill fill = MaskFill::Black, int block = 16)
{
    RedactionMask m;
    m.rect = r;
    m.bOutside = outside;
    m.fill = fill;
    m.nBlock = block;
    return m;
}

bool Inside(const PixelRect& r, int x, int y)
{
    return r.IsSet() && x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
}

TEST(Redaction, RectanglesGoOutwardToEvenPixelsAndAreCutToThePicture)
{
    struct Case {
        PixelRect rect;
        bool outside;
        PixelRect applied;
    };
    const Case cases[] = {
        {{10, 20, 30, 40}, false, {10, 20, 30, 40}},
        {{11, 21, 30, 40}, false, {10, 20, 32, 42}},   // odd edges outward: 11..40 -> 10..41
        {{11, 21, 31, 41}, false, {10, 20, 32, 42}},
        {{170, 140, 50, 50}, false, {170, 140, 6, 4}}, // cut at 176 x 144
        {{300, 10, 5, 5}, false, {}},                  // nothing of it in the picture
        {{11, 21, 31, 41}, true, {12, 22, 30, 40}},    // outside: what stays visible goes inward
        {{11, 21, 1, 1}, true, {}},                    // nothing stays visible
        {{151, 131, 100, 100}, true, {152, 132, 24, 12}},  // an edge past the picture stays there
        {{0, 0, 176, 144}, true, {0, 0, 176, 144}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AppliedMaskRect(c.rect, c.outside, 176, 144), c.applied)
            << c.rect.x << "," << c.rect.y << "," << c.rect.w << "," << c.rect.h << (c.outside ? " outside" : "");
    // An odd picture keeps its last column: 11 x 9 with a mask to its edge.
    EXPECT_EQ(AppliedMaskRect({3, 3, 100, 100}, false, 11, 9), (PixelRect{2, 2, 9, 7}));
}

// The key property: a hidden pixel is the fill and holds nothing of the source, down to its chroma
// sample; every other sample is untouched.
TEST(Redaction, BlackHidesEveryPixelAndItsChromaAndNothingElse)
{
    struct Case {
        int w, h;
        RedactionMask mask;
    };
    const Case cases[] = {
        {64, 48, Mask({11, 7, 21, 13})},
        {64, 48, Mask({11, 7, 21, 13}, true)},
        {64, 48, Mask({50, 40, 100, 100})},
        {64, 48, Mask({5, 5, 1, 1}, true)},  // all hidden
        {31, 17, Mask({20, 9, 50, 50})},     // odd picture, mask to its edge
    };
    for (const Case& c : cases) {
        const PixelRect applied = AppliedMaskRect(c.mask.rect, c.mask.bOutside, c.w, c.h);
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.mask.bOutside ? " outside" : ""));
        const Yuv source(c.w, c.h, 7);
        Yuv pic = source;
        std::vector<bool> applies;
        pic.Apply({c.mask}, 0, &applies);
        EXPECT_EQ(applies, std::vector<bool>{true});
        const auto hidden = [&](int x, int y) { return Inside(applied, x, y) != c.mask.bOutside; };
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                ASSERT_EQ(pic.Luma(x, y), hidden(x, y) ? kMaskBlackLuma : source.Luma(x, y)) << x << "," << y;
        for (int plane = 0; plane < 2; ++plane)
            for (int y = 0; y < c.h / 2; ++y)
                for (int x = 0; x < c.w / 2; ++x) {
                    const bool anyHidden = hidden(2 * x, 2 * y) || hidden(2 * x + 1, 2 * y) || hidden(2 * x, 2 * y + 1) ||
                                           hidden(2 * x + 1, 2 * y + 1);
                    const bool allHidden = hidden(2 * x, 2 * y) && hidden(2 * x + 1, 2 * y) && hidden(2 * x, 2 * y + 1) &&
                                           hidden(2 * x + 1, 2 * y + 1);
                    // Even edges: a chroma sample's pixels are all hidden or all shown.
                    ASSERT_EQ(anyHidden, allHidden) << x << "," << y;
                    ASSERT_EQ(pic.Chroma(plane, x, y), anyHidden ? kMaskBlackChroma : source.Chroma(plane, x, y));
                }
    }
}

// Each block of the hidden part takes the rounded mean of its hidden samples, plane by plane; blocks
// count from the applied rectangle's corner (the picture's for an outside mask) and are cut to it.
TEST(Redaction, PixelateGivesEachBlockTheMeanOfItsHiddenSamples)
{
    struct Case {
        RedactionMask mask;
    };
    const Case cases[] = {
        {Mask({5, 3, 37, 29}, false, MaskFill::Pixelate, 8)},
        {Mask({5, 3, 37, 29}, false, MaskFill::Pixelate, 5)},  // odd N: chroma blocks of 3
        {Mask({10, 10, 20, 20}, true, MaskFill::Pixelate, 16)},
    };
    const int w = 64, h = 48;
    for (const Case& c : cases) {
        SCOPED_TRACE("block " + std::to_string(c.mask.nBlock) + (c.mask.bOutside ? " outside" : ""));
        const PixelRect r = AppliedMaskRect(c.mask.rect, c.mask.bOutside, w, h);
        const Yuv source(w, h, 11);
        Yuv pic = source;
        pic.Apply({c.mask});
        // One plane of pw x ph whose hidden box is `box` (the picture's rectangle scaled), blocks of n.
        const auto check = [&](int pw, int ph, PixelRect box, int n, auto get, auto got) {
            const auto hidden = [&](int x, int y) { return Inside(box, x, y) != c.mask.bOutside; };
            const int ox = c.mask.bOutside ? 0 : box.x, oy = c.mask.bOutside ? 0 : box.y;
            for (int y = 0; y < ph; ++y)
                for (int x = 0; x < pw; ++x) {
                    if (!hidden(x, y)) {
                        ASSERT_EQ(got(x, y), get(x, y)) << x << "," << y;
                        continue;
                    }
                    const int bx = ox + (x - ox) / n * n, by = oy + (y - oy) / n * n;
                    unsigned sum = 0, count = 0;
                    for (int yy = by; yy < by + n && yy < ph; ++yy)
                        for (int xx = bx; xx < bx + n && xx < pw; ++xx)
                            if (hidden(xx, yy)) {
                                sum += get(xx, yy);
                                ++count;
                            }
                    ASSERT_EQ(got(x, y), (sum + count / 2) / count) << x << "," << y;
                }
        };
        check(w, h, r, c.mask.nBlock, [&](int x, int y) { return source.Luma(x, y); },
              [&](int x, int y) { return pic.Luma(x, y); });
        const PixelRect half{r.x / 2, r.y / 2, (r.w + 1) / 2, (r.h + 1) / 2};
        for (int plane = 0; plane < 2; ++plane)
            check(w / 2, h / 2, half, (c.mask.nBlock + 1) / 2, [&](int x, int y) { return source.Chroma(plane, x, y); },
                  [&](int x, int y) { return pic.Chroma(plane, x, y); });
    }
}

TEST(Redaction, TheBgrPictureHidesTheSamePixels)
{
    const int w = 40, h = 30;
    std::vector<BYTE> source(static_cast<size_t>(w) * h * 3);
    std::mt19937 rng(3);
    for (BYTE& b : source)
        b = static_cast<BYTE>(rng());
    const RedactionMask black = Mask({3, 5, 9, 7});
    const RedactionMask pixelate = Mask({21, 1, 10, 10}, false, MaskFill::Pixelate, 10);
    std::vector<BYTE> pic = source;
    ApplyMasksBgr(pic.data(), static_cast<size_t>(w) * 3, w, h, {black, pixelate}, 0);
    const PixelRect b = AppliedMaskRect(black.rect, false, w, h);  // 2, 4, 10, 8
    const PixelRect p = AppliedMaskRect(pixelate.rect, false, w, h);  // 20, 0, 12, 12: blocks 10 and 2 wide
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) {
                const size_t at = (static_cast<size_t>(y) * w + x) * 3 + k;
                if (Inside(b, x, y)) {
                    ASSERT_EQ(pic[at], 0);
                } else if (Inside(p, x, y)) {
                    const int bx = x < 30 ? 20 : 30, bw = x < 30 ? 10 : 2, by = y < 10 ? 0 : 10, bh = y < 10 ? 10 : 2;
                    unsigned sum = 0;
                    for (int yy = by; yy < by + bh; ++yy)
                        for (int xx = bx; xx < bx + bw; ++xx)
                            sum += source[(static_cast<size_t>(yy) * w + xx) * 3 + k];
                    const unsigned n = static_cast<unsigned>(bw * bh);
                    ASSERT_EQ(pic[at], (sum + n / 2) / n) << x << "," << y;
                } else {
                    ASSERT_EQ(pic[at], source[at]);
                }
            }
}

// A time range in recorded seconds, both ends included; a path holds each key's rectangle until the
// next, and the first key's before it.
TEST(Redaction, TheTimeRangeAndThePathSayWhereTheMaskIsAtAnInstant)
{
    constexpr int64_t kSecond = 1'000'000;
    RedactionMask m = Mask({10, 10, 8, 8});
    m.bTimed = true;
    m.tFrom = 100;
    m.tTo = 102;
    EXPECT_FALSE(MaskRectAt(m, 99 * kSecond + 999'999).IsSet());
    EXPECT_EQ(MaskRectAt(m, 100 * kSecond), m.rect);
    EXPECT_EQ(MaskRectAt(m, 102 * kSecond + 999'999), m.rect);
    EXPECT_FALSE(MaskRectAt(m, 103 * kSecond).IsSet());

    m.path = {{100 * kSecond + 500'000, {20, 20, 8, 8}}, {101 * kSecond, {30, 20, 8, 8}}, {102 * kSecond, {40, 20, 8, 8}}};
    const struct {
        int64_t t;
        int x;  // -1: not applied
    } at[] = {{100 * kSecond, 20},  {100 * kSecond + 500'000, 20}, {100 * kSecond + 999'999, 20},
              {101 * kSecond, 30},  {101 * kSecond + 750'000, 30}, {102 * kSecond + 250'000, 40},
              {103 * kSecond, -1}};
    for (const auto& a : at) {
        const PixelRect r = MaskRectAt(m, a.t);
        EXPECT_EQ(r.IsSet() ? r.x : -1, a.x) << a.t;
    }

    // Outside its range a mask hides nothing and says so.
    Yuv pic(32, 32, 1);
    const Yuv before = pic;
    std::vector<bool> applied;
    pic.Apply({m}, 103 * kSecond, &applied);
    EXPECT_EQ(pic.p, before.p);
    EXPECT_EQ(applied, std::vector<bool>{false});
}

TEST(Redaction, CheckMaskNamesWhatIsWrong)
{
    const auto with = [](auto change) {
        RedactionMask m = Mask({1, 2, 3, 4});
        change(m);
        return CheckMask(m);
    };
    EXPECT_EQ(with([](RedactionMask&) {}), "");
    EXPECT_EQ(with([](RedactionMask& m) { m.rect.w = 0; }), "the rectangle needs a width and a height of at least 1 pixel");
    EXPECT_EQ(with([](RedactionMask& m) { m.rect.x = -1; }), "the rectangle must lie at x and y of at least 0");
    EXPECT_EQ(with([](RedactionMask& m) { m.fill = MaskFill::Pixelate, m.nBlock = 1; }), "the pixelate block must be 2 to 64 pixels");
    EXPECT_EQ(with([](RedactionMask& m) { m.fill = MaskFill::Pixelate, m.nBlock = 65; }), "the pixelate block must be 2 to 64 pixels");
    EXPECT_EQ(with([](RedactionMask& m) { m.nBlock = 1; }), "");  // black takes no block
    EXPECT_EQ(with([](RedactionMask& m) { m.nChannel = 16; }), "the channel must be 1 to 16, or every channel");
    EXPECT_EQ(with([](RedactionMask& m) { m.bTimed = true, m.tFrom = 5, m.tTo = 4; }), "the time range ends before it begins");
    EXPECT_EQ(with([](RedactionMask& m) { m.path = {{2, {1, 1, 1, 1}}, {2, {1, 1, 1, 1}}}; }),
              "the path's keys are not in time order");
    EXPECT_EQ(with([](RedactionMask& m) { m.path = {{2, {1, 1, 1, 1}}, {3, {1, 1, 0, 1}}}; }),
              "key 2 of the path: the rectangle needs a width and a height of at least 1 pixel");
}

}  // namespace
