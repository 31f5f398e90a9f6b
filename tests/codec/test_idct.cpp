/*
 * Checks the integer inverse DCT: the scale table and quantiser rounding, flat output for DC-only
 * blocks, and byte-for-byte agreement of the vector kernels, single and paired, with the scalar
 * transform. Every transform writes into a buffer prefilled with 0xEE at a stride wider than 8, so
 * a write into a gap shows up as a changed byte. Random inputs come from fixed-seed generators, so
 * a failing iteration repeats.
 */
#include "codec/idct.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

TEST(Idct, ScaleFactorsAndQuantScaling)
{
    EXPECT_EQ(idct::kAanScale[0], 16384);
    EXPECT_EQ(idct::kAanScale[1], 22725);
    EXPECT_EQ(idct::kAanScale[9], 31521);
    EXPECT_EQ(idct::kAanScale[63], 1247);
    EXPECT_EQ(idct::kAanScale[8], idct::kAanScale[1]);  // symmetric in row and column
    EXPECT_EQ(idct::ScaleQuant(16, 0), 64);               // (16 * 16384 + 2048) >> 12
    EXPECT_EQ(idct::ScaleQuant(10, 63), 3);               // (12470 + 2048) >> 12
    // 255 x 31521 = 8037855; adding 2048 and shifting right by 12 gives 1962.
    EXPECT_EQ(idct::ScaleQuant(255, 9), 1962);
    // The rounded, shifted product here is 504328, beyond int16_t, so the expected value is that
    // result cut to 16 bits by the cast.
    EXPECT_EQ(idct::ScaleQuant(65535, 9), static_cast<int16_t>((65535u * 31521u + 2048u) >> 12));  // wraps
}

// The kernels of the highest level this build and processor run (the scalar ones where there is no
// vector kernel: the comparisons then hold trivially and the tests say so).
idct::Kernels VectorKernels()
{
    // Tests detect a scalar fallback by comparing the inverse pointer with InverseScalar, or the
    // pair pointer with null.
    return idct::KernelsFor(codec::SimdLevel::Avx2);
}

std::vector<uint8_t> Transform(idct::InverseFn fn, const int16_t* coef, const int16_t* quant)
{
    std::vector<uint8_t> out(8 * 11, 0xEE);  // stride 11: rows must land exactly, gaps untouched
    fn(coef, quant, out.data(), 11);
    return out;
}

TEST(Idct, DcOnlyBlocksAreFlat)
{
    // Expected bytes sit at 128 plus the scaled DC, clamped to 0..255: plus or minus 500
    // saturates, and at quant 31 a DC of +1 stays at 128 while -1 drops to 127.
    const struct {
        int16_t dc;
        int16_t q;
        uint8_t expected;
    } cases[] = {{0, 64, 128}, {10, 64, 148}, {-10, 64, 108}, {500, 64, 255}, {-500, 64, 0}, {1, 31, 128},
                 {-1, 31, 127}};
    for (const auto& c : cases) {
        // Only coefficient 0 is set; the aggregate initialiser zeroes the other 63.
        alignas(16) int16_t coef[64] = {c.dc};
        alignas(16) int16_t quant[64];
        for (int16_t& q : quant)
            q = c.q;
        std::vector<uint8_t> filled(8 * 11, 0xEE);
        // FillDc is the shortcut for a flat block and must write the same bytes as the full
        // transform, gap bytes included.
        idct::FillDc(c.dc, c.q, filled.data(), 11);
        // Both kernels must meet the same expectations; without a vector kernel the second pass
        // repeats the first.
        for (idct::InverseFn fn : {&idct::InverseScalar, VectorKernels().inverse}) {
            const std::vector<uint8_t> out = Transform(fn, coef, quant);
            for (int r = 0; r < 8; ++r) {
                for (int x = 0; x < 8; ++x)
                    ASSERT_EQ(out[r * 11 + x], c.expected) << c.dc << " " << c.q;
                // The three bytes after column 8 keep the 0xEE fill on rows 0 to 6.
                for (int x = 8; x < 11 && r < 7; ++x)
                    ASSERT_EQ(out[r * 11 + x], 0xEE);
            }
            EXPECT_EQ(filled, out) << "the DC fill differs from the transform: " << c.dc << " " << c.q;
        }
    }
}

// The vector transform must agree with the scalar one bit for bit, wrapping included.
TEST(Idct, VectorAgreesWithScalar)
{
    const idct::InverseFn vector = VectorKernels().inverse;
    if (vector == &idct::InverseScalar)
        GTEST_SKIP() << "no vector transform in this build or on this processor";
    std::mt19937 rng(1234);
    struct Mode {
        const char* what;
        int coefRange;
        int quantRange;
        int density;  // percent of non-zero coefficients
    };
    const Mode modes[] = {
        {"typical", 200, 100, 20}, {"dense", 1023, 255, 100}, {"wide", 32767, 32767, 50}, {"sparse", 60, 40, 5}};
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.what);
        for (int iter = 0; iter < 4000; ++iter) {
            alignas(16) int16_t coef[64];
            alignas(16) int16_t quant[64];
            for (int k = 0; k < 64; ++k) {
                // About density percent of coefficients take a value in -coefRange..coefRange and
                // the rest are zero; the condition draw comes before the value draw.
                coef[k] = static_cast<int16_t>(static_cast<int>(rng() % 100) < m.density
                                                   ? static_cast<int>(rng() % (2 * m.coefRange + 1)) - m.coefRange
                                                   : 0);
                quant[k] = static_cast<int16_t>(rng() % (m.quantRange + 1));
            }
            ASSERT_EQ(Transform(&idct::InverseScalar, coef, quant), Transform(vector, coef, quant)) << iter;
        }
    }
    // Extremes that wrap in every add and multiply.
    const int16_t extremes[] = {-32768, -32767, -1, 0, 1, 32767, 16384, -16384};
    for (int16_t a : extremes) {
        for (int16_t b : extremes) {
            alignas(16) int16_t coef[64];
            alignas(16) int16_t quant[64];
            for (int k = 0; k < 64; ++k) {
                // Coefficients are a except at multiples of 3 and quantisers b except at multiples
                // of 5, so each block mixes both values.
                coef[k] = (k % 3) ? a : b;
                quant[k] = (k % 5) ? b : a;
            }
            ASSERT_EQ(Transform(&idct::InverseScalar, coef, quant), Transform(vector, coef, quant)) << a << " " << b;
        }
    }
}

}  // namespace

namespace {

// Two blocks at once: each half must equal the single-block transform.
TEST(Idct, PairAgreesWithSingle)
{
    const idct::InversePairFn pair = VectorKernels().pair;
    if (!pair)
        GTEST_SKIP() << "no AVX2 transform in this build or on this processor";
    std::mt19937 rng(99);
    for (int iter = 0; iter < 3000; ++iter) {
        alignas(16) int16_t coef[2][64];
        alignas(16) int16_t quant[2][64];
        // Every third iteration uses the whole int16_t range for coefficients and quantisers up to
        // 65535, which the cast turns negative above 32767.
        const int range = iter % 3 == 0 ? 32767 : 300;
        for (int b = 0; b < 2; ++b)
            for (int k = 0; k < 64; ++k) {
                // Three draws in four give zero.
                coef[b][k] = static_cast<int16_t>(rng() % 4 ? 0 : static_cast<int>(rng() % (2 * range + 1)) - range);
                quant[b][k] = static_cast<int16_t>(rng() % (iter % 3 == 0 ? 65536 : 256));
            }
        // Strides 9 and 13 show each half uses its own stride; whole buffers are compared, so gap
        // bytes count too.
        std::vector<uint8_t> a(8 * 9, 0xEE), b(8 * 13, 0xEE);
        pair(coef[0], quant[0], a.data(), 9, coef[1], quant[1], b.data(), 13);
        std::vector<uint8_t> wantA(8 * 9, 0xEE), wantB(8 * 13, 0xEE);
        idct::InverseScalar(coef[0], quant[0], wantA.data(), 9);
        idct::InverseScalar(coef[1], quant[1], wantB.data(), 13);
        ASSERT_EQ(a, wantA) << iter;
        ASSERT_EQ(b, wantB) << iter;
    }
}

}  // namespace
