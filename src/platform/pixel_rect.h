// A rectangle of whole picture pixels, (x, y) its top left corner: a region looked at by the motion
// search, the part of the picture an export crops to, the part a zoom shows. Unset (no width or height)
// stands for the whole picture where a caller gives it that meaning.
#pragma once

struct PixelRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool IsSet() const { return w > 0 && h > 0; }
    bool operator==(const PixelRect&) const = default;
};
