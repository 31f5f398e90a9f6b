// The SSE4.1 colour conversion: the same integers as the table-driven loop, computed without the
// tables. Built only with QUORVIN_WITH_SIMD; its functions carry the sse4.1 target attribute (the file is
// not compiled with -msse4.1, so no shared inline function comes out as SSE4.1 code) and are called only
// where the processor has SSE4.1 (ColorKernelFor).
#include "codec/color.h"
#include "codec/color_kernels.h"

#include <immintrin.h>

namespace {

// The fast path computes the same integers as the tables without them, in 16-bit lanes. With
// d = y - 16, the luma term d * 76309 is d * 65536 + d * 10773, and d * 10773 = mh * 65536 + ml (the
// signed high and unsigned low halves of the product). A chroma term C (for example (cr - 128) * 104597)
// is hc * 65536 + lc in the same way. Then
//   floor((d * 76309 + C) / 65536) = d + mh + hc + (ml + lc >= 65536),
// the last term being the carry of a 16-bit addition. The results stay within -277 .. 534, where a
// saturating pack to 8 bits clamps exactly as the clamp table does.

// One chroma term for 8 chroma samples, spread over the 16 pixels that use them.
struct ChromaTerm {
    __m128i hi[2];  // hc, pixels 0-7 and 8-15
    __m128i lo[2];  // lc
};

__attribute__((target("sse4.1"))) inline ChromaTerm Spread(__m128i hc, __m128i lc)
{
    ChromaTerm t;
    t.hi[0] = _mm_unpacklo_epi16(hc, hc);
    t.hi[1] = _mm_unpackhi_epi16(hc, hc);
    t.lo[0] = _mm_unpacklo_epi16(lc, lc);
    t.lo[1] = _mm_unpackhi_epi16(lc, lc);
    return t;
}

struct ChromaTerms {
    ChromaTerm b, g, r;
};

// The three chroma terms of 8 chroma samples. With u = cb - 128 and v = cr - 128:
//   u * 132201 = (2u) * 65536 + u * 1129
//   v * 104597 = (2v) * 65536 - v * 26475
//   -(v * 53279 + u * 25675) = (-v) * 65536 + (v * 12257 - u * 25675)
// where the products with 16-bit factors split into high and low halves as the luma term does, and
// the two-product green rest is summed in 32 bits.
__attribute__((target("sse4.1"))) inline ChromaTerms MakeChromaTerms(const BYTE* pCb, const BYTE* pCr)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi16(128);
    const __m128i u = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pCb)), zero), bias);
    const __m128i v = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pCr)), zero), bias);
    const __m128i kB = _mm_set1_epi16(1129), kR = _mm_set1_epi16(-26475);
    const __m128i kG = _mm_setr_epi16(12257, -25675, 12257, -25675, 12257, -25675, 12257, -25675);
    ChromaTerms t;
    t.b = Spread(_mm_add_epi16(_mm_add_epi16(u, u), _mm_mulhi_epi16(u, kB)), _mm_mullo_epi16(u, kB));
    t.r = Spread(_mm_add_epi16(_mm_add_epi16(v, v), _mm_mulhi_epi16(v, kR)), _mm_mullo_epi16(v, kR));
    const __m128i g0 = _mm_madd_epi16(_mm_unpacklo_epi16(v, u), kG);
    const __m128i g1 = _mm_madd_epi16(_mm_unpackhi_epi16(v, u), kG);
    const __m128i mask = _mm_set1_epi32(0xFFFF);
    const __m128i gHi = _mm_packs_epi32(_mm_srai_epi32(g0, 16), _mm_srai_epi32(g1, 16));
    const __m128i gLo = _mm_packus_epi32(_mm_and_si128(g0, mask), _mm_and_si128(g1, mask));
    t.g = Spread(_mm_sub_epi16(gHi, v), gLo);
    return t;
}

// One channel of 16 pixels from the luma parts d + mh + 1 (base) and ml of pixels 0-7 and 8-15.
__attribute__((target("sse4.1"))) inline __m128i Channel16(const __m128i base[2], const __m128i ml[2],
                                                         const ChromaTerm& c)
{
    __m128i s[2];
    for (int h = 0; h < 2; ++h) {
        const __m128i low = _mm_add_epi16(ml[h], c.lo[h]);
        // All ones (-1) where the low halves did not carry, cancelling the + 1 folded into base.
        const __m128i noCarry = _mm_cmpeq_epi16(_mm_min_epu16(low, ml[h]), ml[h]);
        s[h] = _mm_add_epi16(_mm_add_epi16(base[h], c.hi[h]), noCarry);
    }
    return _mm_packus_epi16(s[0], s[1]);
}

// Interleaves 16 blue, green and red bytes into 48 bytes of B, G, R triples: first as four-byte
// B, G, R, 0 pixels, then each group of four pixels packed to 12 bytes and the groups joined.
__attribute__((target("sse4.1"))) inline void StoreBgr48(BYTE* p, __m128i b, __m128i g, __m128i r)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m128i bgLo = _mm_unpacklo_epi8(b, g), bgHi = _mm_unpackhi_epi8(b, g);
    const __m128i r0Lo = _mm_unpacklo_epi8(r, zero), r0Hi = _mm_unpackhi_epi8(r, zero);
    const __m128i c0 = _mm_shuffle_epi8(_mm_unpacklo_epi16(bgLo, r0Lo), pack);
    const __m128i c1 = _mm_shuffle_epi8(_mm_unpackhi_epi16(bgLo, r0Lo), pack);
    const __m128i c2 = _mm_shuffle_epi8(_mm_unpacklo_epi16(bgHi, r0Hi), pack);
    const __m128i c3 = _mm_shuffle_epi8(_mm_unpackhi_epi16(bgHi, r0Hi), pack);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(c0, _mm_slli_si128(c1, 12)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), _mm_or_si128(_mm_srli_si128(c1, 4), _mm_slli_si128(c2, 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32), _mm_or_si128(_mm_srli_si128(c2, 8), _mm_slli_si128(c3, 4)));
}

// 16 pixels of one row from the luma at pY and the chroma terms of their 8 chroma samples.
__attribute__((target("sse4.1"))) inline void Row16(const BYTE* pY, const ChromaTerms& t, BYTE* pOut)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pY));
    const __m128i bias = _mm_set1_epi16(16);
    const __m128i kY = _mm_set1_epi16(10773);
    const __m128i d[2] = {_mm_sub_epi16(_mm_unpacklo_epi8(y, zero), bias),
                          _mm_sub_epi16(_mm_unpackhi_epi8(y, zero), bias)};
    const __m128i one = _mm_set1_epi16(1);
    const __m128i base[2] = {_mm_add_epi16(_mm_add_epi16(d[0], one), _mm_mulhi_epi16(d[0], kY)),
                             _mm_add_epi16(_mm_add_epi16(d[1], one), _mm_mulhi_epi16(d[1], kY))};
    const __m128i ml[2] = {_mm_mullo_epi16(d[0], kY), _mm_mullo_epi16(d[1], kY)};
    StoreBgr48(pOut, Channel16(base, ml, t.b), Channel16(base, ml, t.g), Channel16(base, ml, t.r));
}

}  // namespace

namespace codec_detail {

__attribute__((target("sse4.1"))) void ConvertYuvToRgb24Sse41(const BYTE* pY, const BYTE* pCb, const BYTE* pCr,
                                                              BYTE* pOut, int width, int height)
{
    const int pairs = width / 2;
    const int blocks = width / 16;  // 16 pixels (8 column pairs) at a time, the rest pair by pair
    for (int r = 0; r + 1 < height; r += 2) {
        BYTE* pOut1 = pOut + static_cast<size_t>(width) * 3;
        for (int k = 0; k < blocks; ++k) {
            const ChromaTerms t = MakeChromaTerms(pCb + 8 * k, pCr + 8 * k);
            Row16(pY + 16 * k, t, pOut + 48 * k);
            Row16(pY + width + 16 * k, t, pOut1 + 48 * k);
        }
        if (8 * blocks < pairs)
            ConvertColumnsScalar(pY, pCb, pCr, pOut, width, 8 * blocks, pairs);
        pY += 2 * static_cast<size_t>(width);
        pOut += 6 * static_cast<size_t>(width);
        pCb += pairs;
        pCr += pairs;
    }
}

}  // namespace codec_detail
