// The transform's tables, its plain kernel and the choice of kernels by level.
#include "codec/idct.h"

#include <algorithm>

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

// Worked example: q = 16 at k = 0 gives (16 x 16384 + 2048) >> 12 = 64. The +2048 rounds half up,
// and the cast keeps only the low 16 bits, so large 16-bit table values wrap.
int16_t ScaleQuant(unsigned q, int k)
{
    return static_cast<int16_t>(static_cast<uint16_t>((q * kAanScale[k] + 2048u) >> 12));
}

namespace {

// 16-bit wrapping arithmetic, exactly as the vector version computes it.
inline int16_t W(int v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
// Example: M(1000, kC1414) = (4000 x 23170) >> 16 = 1414, about x times sqrt(2). The shift by 2
// wraps in 16 bits before the 32-bit product, matching a vector high-half multiply.
inline int16_t M(int16_t x, int c) { return static_cast<int16_t>((W(x * 4) * c) >> 16); }

// Takes eight pointers so that one routine serves both a column (elements 8 apart) and a row
// (adjacent elements).
void Pass(int16_t* v0, int16_t* v1, int16_t* v2, int16_t* v3, int16_t* v4, int16_t* v5, int16_t* v6, int16_t* v7)
{
    // All eight inputs are read before any write, because the results go back into the same slots.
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
    // The order matters here: o6 feeds o5, which feeds o4.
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

}  // namespace

void InverseScalar(const int16_t* coef, const int16_t* quant, uint8_t* out, int stride)
{
    int16_t b[64];
    for (int k = 0; k < 64; ++k)
        b[k] = W(coef[k] * quant[k]);
    // Columns first, then rows, as the vector kernels do. With truncating M and wrapping sums, the
    // other order could give different bytes.
    for (int c = 0; c < 8; ++c)
        Pass(&b[c], &b[8 + c], &b[16 + c], &b[24 + c], &b[32 + c], &b[40 + c], &b[48 + c], &b[56 + c]);
    for (int r = 0; r < 8; ++r) {
        int16_t* p = &b[8 * r];
        Pass(p, p + 1, p + 2, p + 3, p + 4, p + 5, p + 6, p + 7);
        for (int c = 0; c < 8; ++c)
            out[r * stride + c] = DescaleSample(p[c]);
    }
}

Kernels KernelsFor(codec::SimdLevel level)
{
    // Capped by what this processor runs, so that no caller can pick a kernel it lacks.
    level = std::min(level, codec::LevelOf(codec::DetectCpuFeatures()));
#if QUORVIN_WITH_SIMD
    if (level == codec::SimdLevel::Avx2)
        return {level, &InverseSse2, &InversePairAvx2};
    if (level == codec::SimdLevel::Sse2)
        return {level, &InverseSse2, nullptr};
#endif
    // No pair kernel at this level, so callers must check pair for null, as DecodeScan does.
    return {codec::SimdLevel::None, &InverseScalar, nullptr};
}

}  // namespace idct
