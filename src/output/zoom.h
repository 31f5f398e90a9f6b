// The digital zoom of a picture view: which part of the picture the view shows. Scale 1 shows the whole
// picture (fitted to the view, as without zoom); scale s shows 1/s of its width and height around a
// centre, up to 16 screen pixels per picture pixel. The part shown always lies inside the picture.
//
// Plain values and functions, Qt-free: the view keeps one and calls these from the GUI thread.
#pragma once

#include "platform/pixel_rect.h"

struct ZoomRect {
    double x = 0, y = 0, w = 0, h = 0;
};

struct PictureZoom {
    double scale = 1.0;  // 1: the whole picture
    double cx = 0.5;     // the centre of the part shown, as fractions of the picture's width and height
    double cy = 0.5;

    bool IsZoomed() const { return scale > 1.0; }
};


// The part of an nPictureWidth x nPictureHeight picture a zoom shows, widened to whole pixels; unset when
// the zoom shows the whole picture.
PixelRect ZoomPixels(const PictureZoom& z, int nPictureWidth, int nPictureHeight);

// The largest scale for a picture of nPicture pixels across shown nView pixels across: 16 screen pixels
// per picture pixel (never below 1).
double MaxZoomScale(int nPictureWidth, int nViewWidth);

// The part of the picture shown, in picture pixels.
ZoomRect ZoomSource(const PictureZoom& z, int nPictureWidth, int nPictureHeight);

// Zooms by factor (> 1 in, < 1 out) keeping the picture point under the view point (vx, vy) where it
// is; the scale stays within 1 .. MaxZoomScale.
PictureZoom ZoomAt(const PictureZoom& z, double factor, double vx, double vy, int nViewWidth, int nViewHeight,
                   int nPictureWidth);

// Moves the part shown by (dx, dy) view pixels, as a drag of the picture does (the picture follows the
// mouse).
PictureZoom PanBy(const PictureZoom& z, double dx, double dy, int nViewWidth, int nViewHeight);

// The picture pixels under the view rectangle with corners (x0, y0) and (x1, y1) (view pixels, in either
// order) of an nViewWidth x nViewHeight view showing the picture with zoom z: widened to whole pixels
// and clipped to the picture; unset when it covers no pixel of it.
PixelRect ViewRectToPicture(const PictureZoom& z, int nPictureWidth, int nPictureHeight, int nViewWidth, int nViewHeight,
                            double x0, double y0, double x1, double y1);
// Where picture rectangle r lies in such a view (view pixels; may reach outside the view).
ZoomRect PictureRectToView(const PictureZoom& z, int nPictureWidth, int nPictureHeight, int nViewWidth, int nViewHeight,
                           const PixelRect& r);
