// The inverse DCT of the JPEG decoder: the Arai-Agui-Nakajima fast transform in 16-bit fixed point
// with the AAN scale factors folded into the quantisation tables.
//
// Arithmetic (defines every result bit for bit): additions and subtractions wrap modulo 2^16;
// M(x, C) = ((x << 2) * C) >> 16 with the left shift wrapping in 16 bits and the product taken in
// 32 bits; dequantisation keeps the low 16 bits of coefficient x table value; each result is shifted
// right arithmetically by 5, 128 is added with signed 16-bit saturation and the sum is saturated to
// 0..255.
#pragma once

#include <cstdint>

namespace idct {

// The AAN scale factor of natural index k = 8u + v: round(16384 a(u) a(v)), a(0) = 1,
// a(i) = sqrt(2) cos(i pi / 16).
extern const uint16_t kAanScale[64];

// A quantisation value q of natural index k as the transform uses it: (q * kAanScale[k] + 2048) >> 12,
// kept in 16 bits.
int16_t ScaleQuant(unsigned q, int k);

// Dequantises coef (natural order) with quant (natural order, scaled), transforms it and writes the
// 8 x 8 samples to out, rows `stride` bytes apart.
void InverseScalar(const int16_t* coef, const int16_t* quant, uint8_t* out, int stride);
void InverseSse2(const int16_t* coef, const int16_t* quant, uint8_t* out, int stride);

// The fastest version this processor runs (chosen once).
using InverseFn = void (*)(const int16_t* coef, const int16_t* quant, uint8_t* out, int stride);
InverseFn Best();

// Two blocks at once (the same arithmetic per block); null when the processor has no AVX2.
using InversePairFn = void (*)(const int16_t* coefA, const int16_t* quantA, uint8_t* outA, int strideA,
                               const int16_t* coefB, const int16_t* quantB, uint8_t* outB, int strideB);
void InversePairAvx2(const int16_t* coefA, const int16_t* quantA, uint8_t* outA, int strideA, const int16_t* coefB,
                     const int16_t* quantB, uint8_t* outB, int strideB);
InversePairFn BestPair();

}  // namespace idct
