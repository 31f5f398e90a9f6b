// The kernels behind ConvertYuvToRgb24, visible so that they can be compared with each other and chosen
// by level: the table-driven loop and, in a build with QUORVIN_WITH_SIMD, an SSE4.1 version that
// produces the same bytes. Every kernel has ConvertYuvToRgb24's contract and needs BuildColorTables to
// have run; they are pure and may run on any thread.
#pragma once

#include "codec/cpu_features.h"
#include "platform/types.h"

namespace codec_detail {

using ConvertFn = void (*)(const BYTE* pY, const BYTE* pCb, const BYTE* pCr, BYTE* pOut, int width, int height);

// The table-driven conversion.
void ConvertYuvToRgb24Scalar(const BYTE* pY, const BYTE* pCb, const BYTE* pCr, BYTE* pOut, int width, int height);
// Pixels (2r, 2c) .. (2r + 1, 2c + 1) of one row pair for the column pairs c0 .. c1 - 1, through the
// tables: the scalar loop's body, and the vector kernel's columns past its last 16-pixel step.
void ConvertColumnsScalar(const BYTE* pY0, const BYTE* pCb, const BYTE* pCr, BYTE* pOut0, int width, int c0, int c1);

#if QUORVIN_WITH_SIMD
// Needs SSE4.1.
void ConvertYuvToRgb24Sse41(const BYTE* pY, const BYTE* pCb, const BYTE* pCr, BYTE* pOut, int width, int height);
#endif

// The conversion of a level: the SSE4.1 one at Sse2 and above where the processor has SSE4.1, else
// the table-driven one.
ConvertFn ColorKernelFor(codec::SimdLevel level);

}  // namespace codec_detail
