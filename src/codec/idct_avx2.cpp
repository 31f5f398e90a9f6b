// The transform in AVX2, two blocks at once. Built only with QUORVIN_WITH_SIMD; every function carries
// the avx2 target attribute instead of the file being compiled with -mavx2, so that no inline function
// this file shares with others (a standard library template) can come out as AVX2 code and be picked
// by the linker for a processor without it. Called only where the processor has AVX2 (KernelsFor).
#include "codec/idct.h"

#include <immintrin.h>

namespace idct {

// AVX2: block A in the low 128-bit lane, block B in the high one. Unpacks work within lanes, so the same
// transposes and passes run on both blocks at once.
namespace {

struct Pair8 {
    __m256i v[8];
};

__attribute__((target("avx2"))) inline __m256i Mul256(__m256i x, __m256i c)
{
    return _mm256_mulhi_epi16(_mm256_slli_epi16(x, 2), c);
}

__attribute__((target("avx2"))) inline void PassAvx2(Pair8& b)
{
    const __m256i k1414 = _mm256_set1_epi16(kC1414);
    const __m256i k0765 = _mm256_set1_epi16(kC0765);
    const __m256i k1848 = _mm256_set1_epi16(kC1848);
    const __m256i k1853 = _mm256_set1_epi16(static_cast<int16_t>(kC1853));
    __m256i* v = b.v;
    const __m256i t0 = _mm256_add_epi16(v[0], v[4]), t1 = _mm256_sub_epi16(v[0], v[4]);
    const __m256i t13 = _mm256_add_epi16(v[2], v[6]);
    const __m256i t12 = _mm256_sub_epi16(Mul256(_mm256_sub_epi16(v[2], v[6]), k1414), t13);
    const __m256i e0 = _mm256_add_epi16(t0, t13), e3 = _mm256_sub_epi16(t0, t13);
    const __m256i e1 = _mm256_add_epi16(t1, t12), e2 = _mm256_sub_epi16(t1, t12);

    const __m256i z13 = _mm256_add_epi16(v[5], v[3]), z10 = _mm256_sub_epi16(v[5], v[3]);
    const __m256i z11 = _mm256_add_epi16(v[1], v[7]), z12 = _mm256_sub_epi16(v[1], v[7]);
    const __m256i o7 = _mm256_add_epi16(z11, z13);
    const __m256i o11 = Mul256(_mm256_sub_epi16(z11, z13), k1414);
    const __m256i o10 = _mm256_add_epi16(Mul256(z10, k1853), Mul256(z12, k0765));
    const __m256i o12 = _mm256_add_epi16(Mul256(z10, k0765), Mul256(z12, k1848));
    const __m256i o6 = _mm256_sub_epi16(o12, o7), o5 = _mm256_sub_epi16(o11, o6), o4 = _mm256_add_epi16(o10, o5);

    v[0] = _mm256_add_epi16(e0, o7);
    v[7] = _mm256_sub_epi16(e0, o7);
    v[1] = _mm256_add_epi16(e1, o6);
    v[6] = _mm256_sub_epi16(e1, o6);
    v[2] = _mm256_add_epi16(e2, o5);
    v[5] = _mm256_sub_epi16(e2, o5);
    v[4] = _mm256_add_epi16(e3, o4);
    v[3] = _mm256_sub_epi16(e3, o4);
}

__attribute__((target("avx2"))) inline void Transpose256(Pair8& b)
{
    __m256i* v = b.v;
    const __m256i a0 = _mm256_unpacklo_epi16(v[0], v[1]), a1 = _mm256_unpackhi_epi16(v[0], v[1]);
    const __m256i a2 = _mm256_unpacklo_epi16(v[2], v[3]), a3 = _mm256_unpackhi_epi16(v[2], v[3]);
    const __m256i a4 = _mm256_unpacklo_epi16(v[4], v[5]), a5 = _mm256_unpackhi_epi16(v[4], v[5]);
    const __m256i a6 = _mm256_unpacklo_epi16(v[6], v[7]), a7 = _mm256_unpackhi_epi16(v[6], v[7]);
    const __m256i b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
    const __m256i b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
    const __m256i b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
    const __m256i b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
    v[0] = _mm256_unpacklo_epi64(b0, b4);
    v[1] = _mm256_unpackhi_epi64(b0, b4);
    v[2] = _mm256_unpacklo_epi64(b1, b5);
    v[3] = _mm256_unpackhi_epi64(b1, b5);
    v[4] = _mm256_unpacklo_epi64(b2, b6);
    v[5] = _mm256_unpackhi_epi64(b2, b6);
    v[6] = _mm256_unpacklo_epi64(b3, b7);
    v[7] = _mm256_unpackhi_epi64(b3, b7);
}

}  // namespace

__attribute__((target("avx2"))) void InversePairAvx2(const int16_t* coefA, const int16_t* quantA, uint8_t* outA,
                                                     int strideA, const int16_t* coefB, const int16_t* quantB,
                                                     uint8_t* outB, int strideB)
{
    Pair8 b;
    for (int i = 0; i < 8; ++i) {
        const __m256i c = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coefA + 8 * i))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefB + 8 * i)), 1);
        const __m256i q = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(quantA + 8 * i))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(quantB + 8 * i)), 1);
        b.v[i] = _mm256_mullo_epi16(c, q);
    }
    PassAvx2(b);
    Transpose256(b);
    PassAvx2(b);
    const __m256i bias = _mm256_set1_epi16(128);
    for (int i = 0; i < 8; ++i)
        b.v[i] = _mm256_adds_epi16(_mm256_srai_epi16(b.v[i], 5), bias);
    Transpose256(b);
    for (int r = 0; r < 8; r += 2) {
        const __m256i packed = _mm256_packus_epi16(b.v[r], b.v[r + 1]);
        const __m128i lo = _mm256_castsi256_si128(packed);
        const __m128i hi = _mm256_extracti128_si256(packed, 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(outA + r * strideA), lo);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(outA + (r + 1) * strideA), _mm_srli_si128(lo, 8));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(outB + r * strideB), hi);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(outB + (r + 1) * strideB), _mm_srli_si128(hi, 8));
    }
}

}  // namespace idct
