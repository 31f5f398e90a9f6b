// The transform in SSE2: eight columns (then rows) in the eight 16-bit lanes of a vector, the same
// wrapping arithmetic as InverseScalar, lane by lane. Built only with QUORVIN_WITH_SIMD; SSE2 is part
// of every x86-64 processor.
#include "codec/idct.h"

#include <emmintrin.h>

namespace idct {

namespace {

// Eight 16-bit lanes: lane j of vector i holds element (i, j).
struct Block8 {
    __m128i v[8];
};

inline __m128i Mul(__m128i x, __m128i c) { return _mm_mulhi_epi16(_mm_slli_epi16(x, 2), c); }

inline void PassSse2(Block8& b)
{
    const __m128i k1414 = _mm_set1_epi16(kC1414);
    const __m128i k0765 = _mm_set1_epi16(kC0765);
    const __m128i k1848 = _mm_set1_epi16(kC1848);
    const __m128i k1853 = _mm_set1_epi16(static_cast<int16_t>(kC1853));
    __m128i* v = b.v;
    const __m128i t0 = _mm_add_epi16(v[0], v[4]), t1 = _mm_sub_epi16(v[0], v[4]);
    const __m128i t13 = _mm_add_epi16(v[2], v[6]);
    const __m128i t12 = _mm_sub_epi16(Mul(_mm_sub_epi16(v[2], v[6]), k1414), t13);
    const __m128i e0 = _mm_add_epi16(t0, t13), e3 = _mm_sub_epi16(t0, t13);
    const __m128i e1 = _mm_add_epi16(t1, t12), e2 = _mm_sub_epi16(t1, t12);

    const __m128i z13 = _mm_add_epi16(v[5], v[3]), z10 = _mm_sub_epi16(v[5], v[3]);
    const __m128i z11 = _mm_add_epi16(v[1], v[7]), z12 = _mm_sub_epi16(v[1], v[7]);
    const __m128i o7 = _mm_add_epi16(z11, z13);
    const __m128i o11 = Mul(_mm_sub_epi16(z11, z13), k1414);
    const __m128i o10 = _mm_add_epi16(Mul(z10, k1853), Mul(z12, k0765));
    const __m128i o12 = _mm_add_epi16(Mul(z10, k0765), Mul(z12, k1848));
    const __m128i o6 = _mm_sub_epi16(o12, o7), o5 = _mm_sub_epi16(o11, o6), o4 = _mm_add_epi16(o10, o5);

    v[0] = _mm_add_epi16(e0, o7);
    v[7] = _mm_sub_epi16(e0, o7);
    v[1] = _mm_add_epi16(e1, o6);
    v[6] = _mm_sub_epi16(e1, o6);
    v[2] = _mm_add_epi16(e2, o5);
    v[5] = _mm_sub_epi16(e2, o5);
    v[4] = _mm_add_epi16(e3, o4);
    v[3] = _mm_sub_epi16(e3, o4);
}

inline void Transpose(Block8& b)
{
    __m128i* v = b.v;
    const __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpackhi_epi16(v[0], v[1]);
    const __m128i a2 = _mm_unpacklo_epi16(v[2], v[3]), a3 = _mm_unpackhi_epi16(v[2], v[3]);
    const __m128i a4 = _mm_unpacklo_epi16(v[4], v[5]), a5 = _mm_unpackhi_epi16(v[4], v[5]);
    const __m128i a6 = _mm_unpacklo_epi16(v[6], v[7]), a7 = _mm_unpackhi_epi16(v[6], v[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    v[0] = _mm_unpacklo_epi64(b0, b4);
    v[1] = _mm_unpackhi_epi64(b0, b4);
    v[2] = _mm_unpacklo_epi64(b1, b5);
    v[3] = _mm_unpackhi_epi64(b1, b5);
    v[4] = _mm_unpacklo_epi64(b2, b6);
    v[5] = _mm_unpackhi_epi64(b2, b6);
    v[6] = _mm_unpacklo_epi64(b3, b7);
    v[7] = _mm_unpackhi_epi64(b3, b7);
}

}  // namespace

void InverseSse2(const int16_t* coef, const int16_t* quant, uint8_t* out, int stride)
{
    Block8 b;
    for (int i = 0; i < 8; ++i)
        b.v[i] = _mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 8 * i)),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(quant + 8 * i)));
    PassSse2(b);  // columns: lane j is column j
    Transpose(b);
    PassSse2(b);  // rows: lane j is row j, vector i is column i
    const __m128i bias = _mm_set1_epi16(128);
    for (int i = 0; i < 8; ++i)
        b.v[i] = _mm_adds_epi16(_mm_srai_epi16(b.v[i], 5), bias);
    Transpose(b);  // back to rows
    for (int r = 0; r < 8; r += 2) {
        const __m128i packed = _mm_packus_epi16(b.v[r], b.v[r + 1]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + r * stride), packed);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (r + 1) * stride), _mm_srli_si128(packed, 8));
    }
}

}  // namespace idct
