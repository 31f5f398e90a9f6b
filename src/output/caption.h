// Caption layout and drawing: the channel caption ("C" and the two digits of the 1-based channel) and
// the time caption (YYYY/MM/DD HH:MM:SS, optionally "-" and the sub-second number), drawn glyph by
// glyph from x = 4. Pixels that fall outside the picture are skipped.
#pragma once

#include "platform/types.h"

#include <cstddef>
#include <cstdint>

struct FrameInfo;

struct GlyphRef {
    const BYTE* mask;
    int width;
};

// A picture to draw into, in display coordinates (row 0 at the top). Display row r starts at
// pOrigin + r * nRowStep (negative for bottom-up pictures); each pixel has nPixelBytes bytes, all of
// which take the mask value.
struct CaptionTarget {
    BYTE* pOrigin;
    int nWidth;
    int nHeight;
    ptrdiff_t nRowStep;
    int nPixelBytes;
};

// "C", tens, units of nChannel + 1. Returns the glyph count (3).
int BuildChannelCaption(int nChannel, GlyphRef* out);
// Date and time of t in local time; with the suffix, "-", the tens of the sub-second number (a blank
// when they are 0) and its units. Only the last two digits of a sub-second number are shown. Returns
// the glyph count (19, or 22 with the suffix).
int BuildTimeCaption(int64_t t, int nSubSecond, bool bSuffix, GlyphRef* out);

// Draws glyphs side by side from (x, top).
void DrawGlyphs(const CaptionTarget& target, int x, int top, const GlyphRef* glyphs, int count);

// Both captions into a bottom-up 24-bit picture of rec.nWidth x (nFactor x rec.nHeight) pixels whose
// rows are rec.nWidth * 3 bytes rounded up to a multiple of 4: the channel caption on display rows 3..16,
// the time caption on rows H' - 17 .. H' - 4, the sub-second suffix only from a width of 171.
void StampCaption(BYTE* pBits, const FrameInfo& rec, int nFactor);

// Both captions into a luma plane of nWidth x nHeight (stride nStride): the channel caption from row 4,
// the date and time (no suffix) from row nHeight - 16. With a clock offset (ms, not 0), the corrected
// time goes above it from row nHeight - 32, after a "C" and a blank ("C 2024/05/14 09:01:35", the
// corrected second), so that the recorded time stays where the recorder put it.
void StampLumaCaptions(BYTE* pLuma, int nStride, int nWidth, int nHeight, int nChannel, int64_t t,
                       int64_t nClockOffsetMs = 0);
