// YUV 4:2:0 to BGR24 conversion through lookup tables, and the choice between it and the SSE4.1
// version of the same arithmetic (color_sse41.cpp).
#include "codec/color.h"

#include "codec/color_kernels.h"

#include <mutex>

int32_t g_nYScale[256];
int32_t g_nCrToR[256];
int32_t g_nCrToG[256];
int32_t g_nCbToG[256];
int32_t g_nCbToB[256];
BYTE g_abyClamp[1024];

namespace {

// Offset that moves the reachable range of (sum >> 16), -277 .. 534, into the clamp table.
constexpr int kClampBias = 384;

std::once_flag g_tablesOnce;

void FillTables()
{
    for (int i = 0; i < 256; ++i) {
        g_nYScale[i] = (i - 16) * 76309;
        g_nCrToR[i] = (i - 128) * 104597;
        g_nCrToG[i] = (i - 128) * 53279;
        g_nCbToG[i] = (i - 128) * 25675;
        g_nCbToB[i] = (i - 128) * 132201;
    }
    for (int i = 0; i < 1024; ++i)
        g_abyClamp[i] = static_cast<BYTE>(i < kClampBias ? 0 : (i < kClampBias + 256 ? i - kClampBias : 255));
}

inline void PutPixel(BYTE* p, int32_t yt, int32_t toB, int32_t toG, int32_t toR)
{
    // >> on a negative int is an arithmetic shift (C++20), so each value is floor(sum / 65536).
    p[0] = g_abyClamp[((yt + toB) >> 16) + kClampBias];
    p[1] = g_abyClamp[((yt - toG) >> 16) + kClampBias];
    p[2] = g_abyClamp[((yt + toR) >> 16) + kClampBias];
}

}  // namespace

void BuildColorTables()
{
    std::call_once(g_tablesOnce, FillTables);
}

namespace codec_detail {

// Pixels (2r, 2c) .. (2r + 1, 2c + 1) for column pairs c0 .. c1 - 1 of one row pair.
void ConvertColumnsScalar(const BYTE* pY0, const BYTE* pCb, const BYTE* pCr, BYTE* pOut0, int width, int c0, int c1)
{
    const BYTE* pY1 = pY0 + width;
    BYTE* pOut1 = pOut0 + static_cast<size_t>(width) * 3;
    for (int c = c0; c < c1; ++c) {
        const int cb = pCb[c];
        const int cr = pCr[c];
        const int32_t toB = g_nCbToB[cb];
        const int32_t toG = g_nCrToG[cr] + g_nCbToG[cb];  // Yt - toG = Yt - CrToG - CbToG, no overflow
        const int32_t toR = g_nCrToR[cr];
        const int x = 2 * c;
        PutPixel(pOut0 + 3 * x, g_nYScale[pY0[x]], toB, toG, toR);
        PutPixel(pOut1 + 3 * x, g_nYScale[pY1[x]], toB, toG, toR);
        PutPixel(pOut0 + 3 * x + 3, g_nYScale[pY0[x + 1]], toB, toG, toR);
        PutPixel(pOut1 + 3 * x + 3, g_nYScale[pY1[x + 1]], toB, toG, toR);
    }
}

void ConvertYuvToRgb24Scalar(const BYTE* pY, const BYTE* pCb, const BYTE* pCr, BYTE* pOut, int width, int height)
{
    const int pairs = width / 2;
    for (int r = 0; r + 1 < height; r += 2) {
        ConvertColumnsScalar(pY, pCb, pCr, pOut, width, 0, pairs);
        pY += 2 * static_cast<size_t>(width);
        pOut += 6 * static_cast<size_t>(width);
        pCb += pairs;
        pCr += pairs;
    }
}

ConvertFn ColorKernelFor(codec::SimdLevel level)
{
#if QUORVIN_WITH_SIMD
    if (level >= codec::SimdLevel::Sse2 && codec::DetectCpuFeatures().sse41)
        return &ConvertYuvToRgb24Sse41;
#else
    (void)level;
#endif
    return &ConvertYuvToRgb24Scalar;
}

}  // namespace codec_detail

void ConvertYuvToRgb24(const BYTE* pY, const BYTE* pCb, const BYTE* pCr, BYTE* pOut, int width, int height)
{
    // Chosen at the first call, for the level of that moment.
    static const codec_detail::ConvertFn convert = codec_detail::ColorKernelFor(codec::ActiveSimdLevel());
    if (height <= 0 || width <= 1)
        return;
    convert(pY, pCb, pCr, pOut, width, height);
}
