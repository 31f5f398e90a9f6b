#include "output/zoom.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The picture point (in picture pixels) under view point (vx, vy).
void Under(const PictureZoom& z, double vx, double vy, int vw, int vh, int pw, int ph, double& px, double& py)
{
    const ZoomRect r = ZoomSource(z, pw, ph);
    px = r.x + vx / vw * r.w;
    py = r.y + vy / vh * r.h;
}

TEST(Zoom, TheWheelKeepsThePointUnderTheCursorAndThePartInsideThePicture)
{
    const int pw = 704, ph = 576, vw = 442, vh = 332;
    struct Case {
        double vx, vy;  // the cursor in the view
        double factor;
        int times;
    };
    const Case cases[] = {{221, 166, 1.25, 1}, {40, 300, 1.25, 6}, {430, 10, 2.0, 3}, {100, 100, 1.25, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vx);
        PictureZoom z;
        for (int i = 0; i < c.times; ++i) {
            double bx, by, ax, ay;
            Under(z, c.vx, c.vy, vw, vh, pw, ph, bx, by);
            const PictureZoom n = ZoomAt(z, c.factor, c.vx, c.vy, vw, vh, pw);
            Under(n, c.vx, c.vy, vw, vh, pw, ph, ax, ay);
            const ZoomRect r = ZoomSource(n, pw, ph);
            // Inside the picture, never more than 16 screen pixels per picture pixel.
            EXPECT_GE(r.x, -1e-9);
            EXPECT_GE(r.y, -1e-9);
            EXPECT_LE(r.x + r.w, pw + 1e-9);
            EXPECT_LE(r.y + r.h, ph + 1e-9);
            EXPECT_LE(vw / r.w, 16.0 + 1e-9);
            // The point under the cursor stays, unless the edge of the picture or the largest scale
            // stops it.
            const bool atEdge = r.x < 1e-9 || r.y < 1e-9 || r.x + r.w > pw - 1e-9 || r.y + r.h > ph - 1e-9;
            const bool atMost = std::abs(n.scale - MaxZoomScale(pw, vw)) < 1e-9;
            if (!atEdge && !atMost) {
                EXPECT_NEAR(ax, bx, 1e-6);
                EXPECT_NEAR(ay, by, 1e-6);
            }
            z = n;
        }
    }
    // All the way out: the whole picture.
    PictureZoom z = ZoomAt(PictureZoom(), 8.0, 100, 100, vw, vh, pw);
    z = ZoomAt(z, 1.0 / 64, 300, 20, vw, vh, pw);
    const ZoomRect whole = ZoomSource(z, pw, ph);
    EXPECT_FALSE(z.IsZoomed());
    EXPECT_DOUBLE_EQ(whole.w, pw);
    EXPECT_DOUBLE_EQ(whole.x, 0);
    EXPECT_DOUBLE_EQ(MaxZoomScale(pw, vw), 16.0 * pw / vw);
}

TEST(Zoom, ADragMovesThePictureWithTheMouseUpToItsEdge)
{
    const int pw = 704, ph = 576, vw = 440, vh = 360;
    PictureZoom z;
    z.scale = 4;
    const ZoomRect before = ZoomSource(z, pw, ph);
    // Dragging right by 44 view pixels shows what lay 44 / 440 of the part's width to the left.
    const ZoomRect after = ZoomSource(PanBy(z, 44, 0, vw, vh), pw, ph);
    EXPECT_NEAR(after.x, before.x - before.w * 0.1, 1e-9);
    EXPECT_DOUBLE_EQ(after.y, before.y);
    // A long drag stops at the picture's corner.
    const ZoomRect corner = ZoomSource(PanBy(z, 10000, 10000, vw, vh), pw, ph);
    EXPECT_DOUBLE_EQ(corner.x, 0);
    EXPECT_DOUBLE_EQ(corner.y, 0);
    // Without zoom nothing moves.
    const ZoomRect still = ZoomSource(PanBy(PictureZoom(), 50, 50, vw, vh), pw, ph);
    EXPECT_DOUBLE_EQ(still.x, 0);
    EXPECT_DOUBLE_EQ(still.w, pw);
}

TEST(Zoom, ThePixelsAZoomShowsAreWidenedToWholePixels)
{
    EXPECT_FALSE(ZoomPixels(PictureZoom(), 352, 288).IsSet());
    PictureZoom centre;
    centre.scale = 2.0;
    const PixelRect half = ZoomPixels(centre, 352, 288);
    EXPECT_EQ(half.x, 88);
    EXPECT_EQ(half.y, 72);
    EXPECT_EQ(half.w, 176);
    EXPECT_EQ(half.h, 144);
    // A third of 352 x 288 at the top left corner: 117.33 x 96 from (0, 0), widened to 118.
    PictureZoom corner;
    corner.scale = 3.0;
    corner.cx = 0.0;
    corner.cy = 0.0;
    const PixelRect c = ZoomPixels(corner, 352, 288);
    EXPECT_EQ(c.x, 0);
    EXPECT_EQ(c.y, 0);
    EXPECT_EQ(c.w, 118);
    EXPECT_EQ(c.h, 96);
}

}  // namespace

TEST(Zoom, ARectangleDrawnOnTheViewIsThePicturePixelsUnderIt)
{
    // 704 x 576 shown in 352 x 288: two picture pixels a view pixel; zoomed 4x around the centre, the view
    // shows x 264..440, y 216..360 at two view pixels a picture pixel.
    PictureZoom whole;
    PictureZoom in;
    in.scale = 4;
    struct Case {
        PictureZoom z;
        double x0, y0, x1, y1;
        PixelRect expected;
    } cases[] = {
        {whole, 10, 20, 30, 50, {20, 40, 40, 60}},
        {whole, 30, 50, 10, 20, {20, 40, 40, 60}},       // drawn from the other corner
        {whole, 10.25, 20, 10.75, 20.5, {20, 40, 2, 1}}, // widened to whole pixels
        {whole, -40, -40, 5, 5, {0, 0, 10, 10}},         // clipped to the picture
        {whole, 400, 300, 500, 400, {}},                 // outside: unset
        {in, 0, 0, 352, 288, {264, 216, 176, 144}},
        {in, 10, 10, 11, 12, {269, 221, 1, 1}},
    };
    for (const Case& c : cases) {
        const PixelRect r = ViewRectToPicture(c.z, 704, 576, 352, 288, c.x0, c.y0, c.x1, c.y1);
        EXPECT_EQ(r.x, c.expected.x) << c.x0 << "," << c.y0;
        EXPECT_EQ(r.y, c.expected.y) << c.x0 << "," << c.y0;
        EXPECT_EQ(r.w, c.expected.w) << c.x0 << "," << c.y0;
        EXPECT_EQ(r.h, c.expected.h) << c.x0 << "," << c.y0;
        EXPECT_EQ(r.IsSet(), c.expected.IsSet());
        // And back: the pixels found cover the rectangle drawn, as far as it lies on the view.
        if (r.IsSet()) {
            const ZoomRect v = PictureRectToView(c.z, 704, 576, 352, 288, r);
            EXPECT_LE(v.x, std::max(0.0, std::min(c.x0, c.x1)) + 1e-9);
            EXPECT_LE(v.y, std::max(0.0, std::min(c.y0, c.y1)) + 1e-9);
            EXPECT_GE(v.x + v.w, std::min(352.0, std::max(c.x0, c.x1)) - 1e-9);
            EXPECT_GE(v.y + v.h, std::min(288.0, std::max(c.y0, c.y1)) - 1e-9);
        }
    }
    const ZoomRect v = PictureRectToView(in, 704, 576, 352, 288, PixelRect{264, 216, 10, 20});
    EXPECT_DOUBLE_EQ(v.x, 0);
    EXPECT_DOUBLE_EQ(v.y, 0);
    EXPECT_DOUBLE_EQ(v.w, 20);
    EXPECT_DOUBLE_EQ(v.h, 40);
}
