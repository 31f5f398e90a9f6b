#include "output/caption.h"

#include "output/glyphs.h"
#include "platform/localtime.h"
#include "store/record_file.h"

namespace {

constexpr int kLeft = 4;
constexpr int kSuffixMinWidth = 171;

GlyphRef Digit(int d)
{
    return {g_glyphDigits[d % 10], kDigitWidth};
}

}  // namespace

int BuildChannelCaption(int nChannel, GlyphRef* out)
{
    const int n = (nChannel + 1) % 100;
    out[0] = {g_glyphC, kLetterCWidth};
    out[1] = Digit(n / 10);
    out[2] = Digit(n % 10);
    return 3;
}

int BuildTimeCaption(int64_t t, int nSubSecond, bool bSuffix, GlyphRef* out)
{
    platform::LocalTm lt;
    if (!platform::BreakLocal(t, lt))
        lt = platform::LocalTm{};
    const GlyphRef slash{g_glyphSlash, kPunctWidth};
    const GlyphRef colon{g_glyphColon, kPunctWidth};
    const GlyphRef blank{g_glyphBlank, kPunctWidth};
    const int year = lt.year < 0 ? 0 : lt.year % 10000;
    int n = 0;
    out[n++] = Digit(year / 1000);
    out[n++] = Digit(year / 100);
    out[n++] = Digit(year / 10);
    out[n++] = Digit(year);
    out[n++] = slash;
    out[n++] = Digit(lt.month / 10);
    out[n++] = Digit(lt.month);
    out[n++] = slash;
    out[n++] = Digit(lt.day / 10);
    out[n++] = Digit(lt.day);
    out[n++] = blank;
    out[n++] = Digit(lt.hour / 10);
    out[n++] = Digit(lt.hour);
    out[n++] = colon;
    out[n++] = Digit(lt.minute / 10);
    out[n++] = Digit(lt.minute);
    out[n++] = colon;
    out[n++] = Digit(lt.second / 10);
    out[n++] = Digit(lt.second);
    if (bSuffix) {
        // The caption has room for two digits: larger numbers show their last two.
        const int sub = (nSubSecond < 0 ? -nSubSecond : nSubSecond) % 100;
        out[n++] = {g_glyphDash, kPunctWidth};
        out[n++] = sub / 10 ? Digit(sub / 10) : blank;
        out[n++] = Digit(sub);
    }
    return n;
}

void DrawGlyphs(const CaptionTarget& target, int x, int top, const GlyphRef* glyphs, int count)
{
    for (int g = 0; g < count; ++g) {
        const GlyphRef& glyph = glyphs[g];
        for (int row = 0; row < kGlyphHeight; ++row) {
            const int y = top + row;
            if (y < 0 || y >= target.nHeight)
                continue;
            BYTE* line = target.pOrigin + y * target.nRowStep;
            const BYTE* mask = glyph.mask + row * glyph.width;
            for (int col = 0; col < glyph.width; ++col) {
                const int px = x + col;
                if (!mask[col] || px < 0 || px >= target.nWidth)
                    continue;
                BYTE* p = line + static_cast<ptrdiff_t>(px) * target.nPixelBytes;
                for (int b = 0; b < target.nPixelBytes; ++b)
                    p[b] = mask[col];
            }
        }
        x += glyph.width;
    }
}

void StampCaption(BYTE* pBits, const FrameInfo& rec, int nFactor)
{
    const int width = rec.nWidth;
    const int height = nFactor * rec.nHeight;
    if (width <= 0 || height <= 0)
        return;
    const ptrdiff_t rowBytes = ((static_cast<ptrdiff_t>(width) * 3 + 3) / 4) * 4;
    // Bottom-up: display row r is buffer row height - 1 - r.
    const CaptionTarget target{pBits + (height - 1) * rowBytes, width, height, -rowBytes, 3};

    GlyphRef glyphs[22];
    int n = BuildChannelCaption(rec.nChannel, glyphs);
    DrawGlyphs(target, kLeft, 3, glyphs, n);
    n = BuildTimeCaption(rec.tTime, rec.nSubSecond, width >= kSuffixMinWidth, glyphs);
    DrawGlyphs(target, kLeft, height - 17, glyphs, n);
}

void StampLumaCaptions(BYTE* pLuma, int nStride, int nWidth, int nHeight, int nChannel, int64_t t,
                       int64_t nClockOffsetMs)
{
    if (nWidth <= 0 || nHeight <= 0)
        return;
    const CaptionTarget target{pLuma, nWidth, nHeight, nStride, 1};
    GlyphRef glyphs[24];
    int n = BuildChannelCaption(nChannel, glyphs);
    DrawGlyphs(target, kLeft, 4, glyphs, n);
    n = BuildTimeCaption(t, 0, false, glyphs);
    DrawGlyphs(target, kLeft, nHeight - 16, glyphs, n);
    if (nClockOffsetMs != 0) {
        // The corrected second: the floor of the recorded second's corrected instant.
        const int64_t ms = t * 1000 + nClockOffsetMs;
        const int64_t corrected = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
        glyphs[0] = {g_glyphC, kLetterCWidth};
        glyphs[1] = {g_glyphBlank, kPunctWidth};
        n = 2 + BuildTimeCaption(corrected, 0, false, glyphs + 2);
        DrawGlyphs(target, kLeft, nHeight - 32, glyphs, n);
    }
}
