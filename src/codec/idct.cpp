#include "codec/idct.h"

#include <emmintrin.h>
#include <immintrin.h>

namespace idct {

const uint16_t kAanScale[64] = {
    16384, 22725, 21407, 19266, 16384, 12873, 8867,  4520,  //
    22725, 31521, 29692, 26722, 22725, 17855, 12299, 6270,  //
    21407, 29692, 27969, 25172, 21407, 16819, 11585, 5906,  //
    19266, 26722, 25172, 22654, 19266, 15137, 10426, 5315,  //
    16384, 22725, 21407, 19266, 16384, 12873, 8867,  4520,  //
    12873, 17855, 16819, 15137, 12873, 10114, 6967,  3552,  //
    8867,  12299, 11585, 10426, 8867,  6967,  4799,  2446,  //
    4520,  6270,  5906,  5315,  4520,  3552,  2446,  1247,
};

int16_t ScaleQuant(unsigned q, int k)
{
    return static_cast<int16_t>(static_cast<uint16_t>((q * kAanScale[k] + 2048u) >> 12));
}

namespace {

constexpr int kC1414 = 23170;   // sqrt(2), Q14
constexpr int kC0765 = -12540;  // -0.7654
constexpr int kC1848 = 30273;   // 1.8477
constexpr int kC1853 = -30353;  // -1.8526

// 16-bit wrapping arithmetic, exactly as the vector version computes it.
inline int16_t W(int v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
inline int16_t M(int16_t x, int c) { return static_cast<int16_t>((W(x * 4) * c) >> 16); }

void Pass(int16_t* v0, int16_t* v1, int16_t* v2, int16_t* v3, int16_t* v4, int16_t* v5, int16_t* v6, int16_t* v7)
{
    const int16_t c0 = *v0, c1 = *v1, c2 = *v2, c3 = *v3, c4 = *v4, c5 = *v5, c6 = *v6, c7 = *v7;
    const int16_t t0 = W(c0 + c4), t1 = W(c0 - c4);
    const int16_t t13 = W(c2 + c6);
    const int16_t t12 = W(M(W(c2 - c6), kC1414) - t13);
    const int16_t e0 = W(t0 + t13), e3 = W(t0 - t13), e1 = W(t1 + t12), e2 = W(t1 - t12);

    const int16_t z13 = W(c5 + c3), z10 = W(c5 - c3), z11 = W(c1 + c7), z12 = W(c1 - c7);
    const int16_t o7 = W(z11 + z13);
    const int16_t o11 = M(W(z11 - z13), kC1414);
    const int16_t o10 = W(M(z10, kC1853) + M(z12, kC0765));
    const int16_t o12 = W(M(z10, kC0765) + M(z12, kC1848));
    const int16_t o6 = W(o12 - o7), o5 = W(o11 - o6), o4 = W(o10 + o5);

    *v0 = W(e0 + o7);
    *v7 = W(e0 - o7);
    *v1 = W(e1 + o6);
    *v6 = W(e1 - o6);
    *v2 = W(e2 + o5);
    *v5 = W(e2 - o5);
    *v4 = W(e3 + o4);
    *v3 = W(e3 - o4);
}

inline uint8_t Descale(int16_t v)
{
    int s = (v >> 5) + 128;  // signed 16-bit saturation, then 0..255
    if (s > 32767)
        s = 32767;
    return static_cast<uint8_t>(s < 0 ? 0 : s > 255 ? 255 : s);
}

}  // namespace

void InverseScalar(const int16_t* coef, const int16_t* quant, uint8_t* out, int stride)
{
    int16_t b[64];
    for (int k = 0; k < 64; ++k)
        b[k] = W(coef[k] * quant[k]);
    for (int c = 0; c < 8; ++c)
        Pass(&b[c], &b[8 + c], &b[16 + c], &b[24 + c], &b[32 + c], &b[40 + c], &b[48 + c], &b[56 + c]);
    for (int r = 0; r < 8; ++r) {
        int16_t* p = &b[8 * r];
        Pass(p, p + 1, p + 2, p + 3, p + 4, p + 5, p + 6, p + 7);
        for (int c = 0; c < 8; ++c)
            out[r * stride + c] = Descale(p[c]);
    }
}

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

InverseFn Best()
{
    // SSE2 is part of every x86-64 processor.
    return &InverseSse2;
}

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

InversePairFn BestPair()
{
    static const InversePairFn fn = __builtin_cpu_supports("avx2") ? &InversePairAvx2 : nullptr;
    return fn;
}

}  // namespace idct
