#include "output/redaction.h"

#include "platform/localtime.h"

#include <algorithm>

const char* MaskFillName(MaskFill fill)
{
    return fill == MaskFill::Pixelate ? "pixelate" : "black";
}

std::string CheckMask(const RedactionMask& mask)
{
    const auto rectWhy = [](const PixelRect& r) -> std::string {
        if (r.x < 0 || r.y < 0)
            return "the rectangle must lie at x and y of at least 0";
        if (r.w < 1 || r.h < 1)
            return "the rectangle needs a width and a height of at least 1 pixel";
        return {};
    };
    if (std::string why = rectWhy(mask.rect); !why.empty())
        return why;
    if (mask.nChannel < -1 || mask.nChannel > 15)
        return "the channel must be 1 to 16, or every channel";
    if (mask.fill == MaskFill::Pixelate && (mask.nBlock < kMaskMinBlock || mask.nBlock > kMaskMaxBlock))
        return "the pixelate block must be " + std::to_string(kMaskMinBlock) + " to " + std::to_string(kMaskMaxBlock) +
               " pixels";
    if (mask.bTimed && mask.tTo < mask.tFrom)
        return "the time range ends before it begins";
    for (size_t i = 0; i < mask.path.size(); ++i) {
        if (std::string why = rectWhy(mask.path[i].rect); !why.empty())
            return "key " + std::to_string(i + 1) + " of the path: " + why;
        if (i > 0 && mask.path[i].tInstant <= mask.path[i - 1].tInstant)
            return "the path's keys are not in time order";
    }
    return {};
}

bool MaskOnChannel(const RedactionMask& mask, int nChannel)
{
    return mask.nChannel < 0 || mask.nChannel == nChannel;
}

PixelRect MaskRectAt(const RedactionMask& mask, int64_t tInstant)
{
    if (mask.bTimed) {
        const int64_t second = platform::FloorSeconds(tInstant);
        if (second < mask.tFrom || second > mask.tTo)
            return PixelRect();
    }
    if (mask.path.empty())
        return mask.rect;
    // The last key at or before the instant; before the first key, the first key's rectangle.
    const auto after = std::upper_bound(mask.path.begin(), mask.path.end(), tInstant,
                                        [](int64_t t, const MaskKey& key) { return t < key.tInstant; });
    return after == mask.path.begin() ? mask.path.front().rect : std::prev(after)->rect;
}

PixelRect AppliedMaskRect(const PixelRect& rect, bool bOutside, int nWidth, int nHeight)
{
    if (!rect.IsSet() || nWidth <= 0 || nHeight <= 0)
        return PixelRect();
    // 64-bit edges: a rectangle may reach to the end of the int range.
    const auto down = [](int64_t v) { return v & ~int64_t{1}; };
    const auto up = [](int64_t v) { return (v + 1) & ~int64_t{1}; };
    const int64_t x = std::max(rect.x, 0), y = std::max(rect.y, 0);
    const int64_t xEnd = static_cast<int64_t>(rect.x) + rect.w, yEnd = static_cast<int64_t>(rect.y) + rect.h;
    int64_t x0, y0, x1, y1;
    if (!bOutside) {
        x0 = down(x);
        y0 = down(y);
        x1 = up(xEnd);
        y1 = up(yEnd);
    } else {
        // What stays visible shrinks; an edge at or past the picture's stays there (nothing lies beyond).
        x0 = up(x);
        y0 = up(y);
        x1 = xEnd >= nWidth ? nWidth : down(xEnd);
        y1 = yEnd >= nHeight ? nHeight : down(yEnd);
    }
    x0 = std::min<int64_t>(x0, nWidth);
    y0 = std::min<int64_t>(y0, nHeight);
    x1 = std::min<int64_t>(x1, nWidth);
    y1 = std::min<int64_t>(y1, nHeight);
    if (x1 <= x0 || y1 <= y0)
        return PixelRect();
    return PixelRect{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
}

namespace {

// One sample plane: nStep bytes from a sample to the next on a row (3 for a colour of BGR).
struct Plane {
    BYTE* p;
    size_t nStride;
    size_t nStep;
    int nWidth;
    int nHeight;

    BYTE& At(int x, int y) const { return p[static_cast<size_t>(y) * nStride + static_cast<size_t>(x) * nStep]; }
};

// The hidden part of a plane: the box [x0, x1) x [y0, y1), or with bOutside everything but it.
struct Area {
    int x0, y0, x1, y1;
    bool bOutside;

    bool Hides(int x, int y) const { return (x >= x0 && x < x1 && y >= y0 && y < y1) != bOutside; }
};

// Fills the hidden part of a plane with black, or each block of nBlock samples (counted from the box's
// top left corner, or the plane's for an outside area) with the mean of its hidden samples.
void Hide(const Plane& plane, const Area& area, MaskFill fill, int nBlock, BYTE black)
{
    const int left = area.bOutside ? 0 : area.x0, top = area.bOutside ? 0 : area.y0;
    const int right = area.bOutside ? plane.nWidth : area.x1, bottom = area.bOutside ? plane.nHeight : area.y1;
    // Black is one block over the whole box.
    const int step = std::max(1, fill == MaskFill::Pixelate ? nBlock : std::max(right - left, bottom - top));
    for (int by = top; by < bottom; by += step) {
        const int ey = std::min(bottom, by + step);
        for (int bx = left; bx < right; bx += step) {
            const int ex = std::min(right, bx + step);
            BYTE value = black;
            if (fill == MaskFill::Pixelate) {
                uint64_t sum = 0, count = 0;
                for (int y = by; y < ey; ++y)
                    for (int x = bx; x < ex; ++x)
                        if (area.Hides(x, y)) {
                            sum += plane.At(x, y);
                            ++count;
                        }
                if (count == 0)
                    continue;
                value = static_cast<BYTE>((sum + count / 2) / count);
            }
            for (int y = by; y < ey; ++y)
                for (int x = bx; x < ex; ++x)
                    if (area.Hides(x, y))
                        plane.At(x, y) = value;
        }
    }
}

// What a mask hides of an nWidth x nHeight picture at an instant, in picture pixels; false when nothing.
bool PictureArea(const RedactionMask& mask, int nWidth, int nHeight, int64_t tInstant, Area& area)
{
    const PixelRect at = MaskRectAt(mask, tInstant);
    if (!at.IsSet())
        return false;  // outside its time range
    const PixelRect r = AppliedMaskRect(at, mask.bOutside, nWidth, nHeight);
    if (!mask.bOutside && !r.IsSet())
        return false;  // nothing of it in the picture
    if (mask.bOutside && r.x == 0 && r.y == 0 && r.w == nWidth && r.h == nHeight)
        return false;  // everything stays visible
    area = r.IsSet() ? Area{r.x, r.y, r.x + r.w, r.y + r.h, mask.bOutside} : Area{0, 0, 0, 0, true};
    return true;
}

}  // namespace

void ApplyMasks(BYTE* pY, BYTE* pU, BYTE* pV, int nWidth, int nHeight, const std::vector<RedactionMask>& masks,
                int64_t tInstant, std::vector<bool>* pApplied)
{
    if (pApplied)
        pApplied->assign(masks.size(), false);
    if (nWidth <= 0 || nHeight <= 0)
        return;
    const int cw = nWidth / 2, ch = nHeight / 2;
    const Plane luma{pY, static_cast<size_t>(nWidth), 1, nWidth, nHeight};
    const Plane u{pU, static_cast<size_t>(cw), 1, cw, ch};
    const Plane v{pV, static_cast<size_t>(cw), 1, cw, ch};
    for (size_t i = 0; i < masks.size(); ++i) {
        const RedactionMask& mask = masks[i];
        Area area;
        if (!PictureArea(mask, nWidth, nHeight, tInstant, area))
            continue;
        if (pApplied)
            (*pApplied)[i] = true;
        Hide(luma, area, mask.fill, mask.nBlock, kMaskBlackLuma);
        // The chroma samples of the hidden pixels: the box's edges are even and halve exactly, but for a
        // right or bottom edge that is an odd picture's own, whose last column or row has no chroma sample
        // (the planes are (w / 2) x (h / 2)), so halving it gives the plane's edge all the same.
        const Area chroma{area.x0 / 2, area.y0 / 2, area.x1 / 2, area.y1 / 2, area.bOutside};
        const int chromaBlock = (mask.nBlock + 1) / 2;
        Hide(u, chroma, mask.fill, chromaBlock, kMaskBlackChroma);
        Hide(v, chroma, mask.fill, chromaBlock, kMaskBlackChroma);
    }
}

void ApplyMasksBgr(BYTE* pPicture, size_t nStride, int nWidth, int nHeight, const std::vector<RedactionMask>& masks,
                   int64_t tInstant, std::vector<bool>* pApplied)
{
    if (pApplied)
        pApplied->assign(masks.size(), false);
    if (nWidth <= 0 || nHeight <= 0)
        return;
    for (size_t i = 0; i < masks.size(); ++i) {
        const RedactionMask& mask = masks[i];
        Area area;
        if (!PictureArea(mask, nWidth, nHeight, tInstant, area))
            continue;
        if (pApplied)
            (*pApplied)[i] = true;
        for (size_t colour = 0; colour < 3; ++colour)
            Hide(Plane{pPicture + colour, nStride, 3, nWidth, nHeight}, area, mask.fill, mask.nBlock, 0);
    }
}
