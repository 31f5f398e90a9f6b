// The inverse DCT of the JPEG decoder: the Arai-Agui-Nakajima fast transform in 16-bit fixed point
// with the AAN scale factors folded into the quantisation tables.
//
// Arithmetic (defines every result bit for bit): additions and subtractions wrap modulo 2^16;
// M(x, C) = ((x << 2) * C) >> 16 with the left shift wrapping in 16 bits and the product taken in
// 32 bits; dequantisation keeps the low 16 bits of coefficient x table value; each result is shifted
// right arithmetically by 5, 128 is added with signed 16-bit saturation and the sum is saturated to
// 0..255 (DescaleSample).
//
// Kernels: InverseScalar is the plain version; the vector kernels (SSE2 one block, AVX2 two blocks)
// produce the same bytes and exist only in a build with QUORVIN_WITH_SIMD. KernelsFor hands out the
// kernels of a level. All functions are pure and may be called from any thread.
#pragma once

#include "codec/cpu_features.h"

#include <cstdint>
#include <cstring>

namespace idct {

// The multipliers C of M(x, C), in Q14.
constexpr int kC1414 = 23170;   // sqrt(2)
constexpr int kC0765 = -12540;  // -0.7654
constexpr int kC1848 = 30273;   // 1.8477
constexpr int kC1853 = -30353;  // -1.8526

// The AAN scale factor of natural index k = 8u + v: round(16384 a(u) a(v)), a(0) = 1,
// a(i) = sqrt(2) cos(i pi / 16).
extern const uint16_t kAanScale[64];

// A quantisation value q of natural index k as the transform uses it: (q * kAanScale[k] + 2048) >> 12,
// kept in 16 bits.
int16_t ScaleQuant(unsigned q, int k);

// One output sample from a value after both passes: >> 5, + 128 with signed 16-bit saturation, then
// saturated to 0..255.
inline uint8_t DescaleSample(int16_t v)
{
    int s = (v >> 5) + 128;
    if (s > 32767)
        s = 32767;
    return static_cast<uint8_t>(s < 0 ? 0 : s > 255 ? 255 : s);
}

// The samples of a block whose only non-zero coefficient is the DC coefficient dc, with scaled
// quantisation value quant0: the dequantised DC passes both one-dimensional passes unchanged, so all
// 64 samples are DescaleSample(dc x quant0) — what every kernel computes for such a block, without
// the passes. Writes 8 rows of 8 bytes, `stride` bytes apart.
inline void FillDc(int16_t dc, int16_t quant0, uint8_t* out, int stride)
{
    const int16_t d = static_cast<int16_t>(static_cast<uint16_t>(dc * quant0));
    const uint64_t fill = 0x0101010101010101ull * DescaleSample(d);
    for (int r = 0; r < 8; ++r)
        std::memcpy(out + r * stride, &fill, 8);
}

// Dequantises coef (natural order) with quant (natural order, scaled), transforms it and writes the
// 8 x 8 samples to out, rows `stride` bytes apart.
using InverseFn = void (*)(const int16_t* coef, const int16_t* quant, uint8_t* out, int stride);
// Two blocks at once, each with the arithmetic of one.
using InversePairFn = void (*)(const int16_t* coefA, const int16_t* quantA, uint8_t* outA, int strideA,
                               const int16_t* coefB, const int16_t* quantB, uint8_t* outB, int strideB);

void InverseScalar(const int16_t* coef, const int16_t* quant, uint8_t* out, int stride);
#if QUORVIN_WITH_SIMD
void InverseSse2(const int16_t* coef, const int16_t* quant, uint8_t* out, int stride);
// Needs AVX2.
void InversePairAvx2(const int16_t* coefA, const int16_t* quantA, uint8_t* outA, int strideA, const int16_t* coefB,
                     const int16_t* quantB, uint8_t* outB, int strideB);
#endif

// The transform kernels of a level.
struct Kernels {
    codec::SimdLevel level;  // the level asked for, or lower where the build or the processor lacks it
    InverseFn inverse;       // InverseScalar (None) or InverseSse2 (Sse2 and Avx2)
    InversePairFn pair;      // InversePairAvx2 (Avx2); null below
};
Kernels KernelsFor(codec::SimdLevel level);

}  // namespace idct
