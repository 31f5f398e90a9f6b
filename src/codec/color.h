// Conversion of planar YUV 4:2:0 to 24-bit pixels: ITU-R BT.601 for the 16..235 luma range, 16.16
// fixed point through lookup tables built once, each chroma sample used for a 2 x 2 block of pixels,
// and a clamp table. Output pixels are bytes blue, green, red, top row first, no row padding.
#pragma once

#include "platform/types.h"

#include <cstdint>

extern int32_t g_nYScale[256];   // (i - 16) * 76309
extern int32_t g_nCrToR[256];    // (i - 128) * 104597
extern int32_t g_nCrToG[256];    // (i - 128) * 53279
extern int32_t g_nCbToG[256];    // (i - 128) * 25675
extern int32_t g_nCbToB[256];    // (i - 128) * 132201
extern BYTE g_abyClamp[1024];    // 0 below 384, i - 384 up to 639, 255 above

// Fills the six tables. Idempotent; the player calls it once at start-up, before any frame.
void BuildColorTables();

// Converts one picture of width x height (both even) from the luma plane pY (stride width) and the
// chroma planes pCb, pCr (stride width / 2) into pOut (width x height x 3 bytes):
//   byte 0 (blue)  = clamp((Yt + CbToB[cb]) >> 16)
//   byte 1 (green) = clamp((Yt - CrToG[cr] - CbToG[cb]) >> 16)
//   byte 2 (red)   = clamp((Yt + CrToR[cr]) >> 16)
// with Yt = YScale[y] and an arithmetic (flooring) shift. A height of 0 or less writes nothing.
// The kernel (color_kernels.h) is chosen at the first call, for codec::ActiveSimdLevel() then; the
// frame decoder chooses its own when it is constructed. Any thread may call it.
void ConvertYuvToRgb24(const BYTE* pY, const BYTE* pCb, const BYTE* pCr, BYTE* pOut, int width, int height);
