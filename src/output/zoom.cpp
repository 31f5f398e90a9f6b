/*
 * Maps between a picture, the part of it that a zoomed view shows, and view pixels. ZoomSource,
 * ZoomAt and PanBy first pass the zoom through Clamped, so a centre that a caller or a change of
 * scale left too near an edge is pulled back before use. ZoomAt and PanBy clamp again on return.
 * ZoomSource gives the shown part in fractional picture pixels, and ZoomPixels, ViewRectToPicture
 * and PictureRectToView convert rectangles through it.
 */
#include "output/zoom.h"

#include <algorithm>
#include <cmath>

namespace {

// Keeps the centre where the part shown stays inside the picture.
PictureZoom Clamped(PictureZoom z)
{
    // Half the shown span as a fraction: at scale 4 it is 0.125, so the centre stays in [0.125,
    // 0.875]. At scale 1 the centre is forced to 0.5.
    const double half = 0.5 / z.scale;
    z.cx = std::clamp(z.cx, half, 1.0 - half);
    z.cy = std::clamp(z.cy, half, 1.0 - half);
    return z;
}

}  // namespace

double MaxZoomScale(int nPictureWidth, int nViewWidth)
{
    if (nPictureWidth <= 0 || nViewWidth <= 0)
        return 1.0;
    // A 704-pixel picture in a 352-pixel view gives 16 * 704 / 352 = 32. At that scale 22 picture
    // pixels fill 352 view pixels, which is 16 screen pixels each.
    return std::max(1.0, 16.0 * nPictureWidth / nViewWidth);
}

ZoomRect ZoomSource(const PictureZoom& z, int nPictureWidth, int nPictureHeight)
{
    const PictureZoom c = Clamped(z);
    ZoomRect r;
    r.w = nPictureWidth / c.scale;
    r.h = nPictureHeight / c.scale;
    r.x = c.cx * nPictureWidth - r.w / 2;
    r.y = c.cy * nPictureHeight - r.h / 2;
    return r;
}

PictureZoom ZoomAt(const PictureZoom& z, double factor, double vx, double vy, int nViewWidth, int nViewHeight,
                   int nPictureWidth)
{
    if (nViewWidth <= 0 || nViewHeight <= 0 || factor <= 0)
        return z;
    const PictureZoom c = Clamped(z);
    // The point under the cursor, as fractions of the picture.
    const double fx = c.cx + (vx / nViewWidth - 0.5) / c.scale;
    const double fy = c.cy + (vy / nViewHeight - 0.5) / c.scale;
    PictureZoom n;
    n.scale = std::clamp(c.scale * factor, 1.0, MaxZoomScale(nPictureWidth, nViewWidth));
    // The same relation, solved with the new scale, keeps fx under vx; the final clamp may still
    // move it near an edge.
    n.cx = fx - (vx / nViewWidth - 0.5) / n.scale;
    n.cy = fy - (vy / nViewHeight - 0.5) / n.scale;
    return Clamped(n);
}

PictureZoom PanBy(const PictureZoom& z, double dx, double dy, int nViewWidth, int nViewHeight)
{
    if (nViewWidth <= 0 || nViewHeight <= 0)
        return z;
    PictureZoom n = Clamped(z);
    // A 100-pixel drag in a 400-pixel view at scale 2 moves the centre 0.125 the opposite way.
    n.cx -= dx / nViewWidth / n.scale;
    n.cy -= dy / nViewHeight / n.scale;
    return Clamped(n);
}

PixelRect ZoomPixels(const PictureZoom& z, int nPictureWidth, int nPictureHeight)
{
    if (!z.IsZoomed() || nPictureWidth <= 0 || nPictureHeight <= 0)
        return PixelRect();
    const ZoomRect r = ZoomSource(z, nPictureWidth, nPictureHeight);
    // Floor and ceil widen to whole pixels; clamping the far edge to at least the near one keeps
    // the size from going negative.
    const int x0 = std::clamp(static_cast<int>(std::floor(r.x)), 0, nPictureWidth);
    const int y0 = std::clamp(static_cast<int>(std::floor(r.y)), 0, nPictureHeight);
    const int x1 = std::clamp(static_cast<int>(std::ceil(r.x + r.w)), x0, nPictureWidth);
    const int y1 = std::clamp(static_cast<int>(std::ceil(r.y + r.h)), y0, nPictureHeight);
    return PixelRect{x0, y0, x1 - x0, y1 - y0};
}

PixelRect ViewRectToPicture(const PictureZoom& z, int nPictureWidth, int nPictureHeight, int nViewWidth, int nViewHeight,
                            double x0, double y0, double x1, double y1)
{
    if (nPictureWidth <= 0 || nPictureHeight <= 0 || nViewWidth <= 0 || nViewHeight <= 0)
        return {};
    const ZoomRect src = ZoomSource(z, nPictureWidth, nPictureHeight);
    const double sx = src.w / nViewWidth, sy = src.h / nViewHeight;
    const double px0 = src.x + std::min(x0, x1) * sx, px1 = src.x + std::max(x0, x1) * sx;
    const double py0 = src.y + std::min(y0, y1) * sy, py1 = src.y + std::max(y0, y1) * sy;
    const int left = std::clamp(static_cast<int>(std::floor(px0)), 0, nPictureWidth);
    const int top = std::clamp(static_cast<int>(std::floor(py0)), 0, nPictureHeight);
    const int right = std::clamp(static_cast<int>(std::ceil(px1)), left, nPictureWidth);
    const int bottom = std::clamp(static_cast<int>(std::ceil(py1)), top, nPictureHeight);
    // A drag that covers no whole pixel yields an unset rectangle.
    if (right == left || bottom == top)
        return {};
    return PixelRect{left, top, right - left, bottom - top};
}

ZoomRect PictureRectToView(const PictureZoom& z, int nPictureWidth, int nPictureHeight, int nViewWidth, int nViewHeight,
                           const PixelRect& r)
{
    if (nPictureWidth <= 0 || nPictureHeight <= 0)
        return {};
    const ZoomRect src = ZoomSource(z, nPictureWidth, nPictureHeight);
    // The inverse of ViewRectToPicture's scaling, without clipping.
    const double sx = nViewWidth / src.w, sy = nViewHeight / src.h;
    return ZoomRect{(r.x - src.x) * sx, (r.y - src.y) * sy, r.w * sx, r.h * sy};
}
