// The two implementations behind ConvertYuvToRgb24, visible so that they can be compared with each
// other: the table-driven loop and an SSE4.1 version that produces the same bytes. ConvertYuvToRgb24
// uses the fast one when the processor supports it.
#pragma once

#include "platform/types.h"

namespace codec_detail {

// The table-driven conversion (BuildColorTables must have run). Same contract as ConvertYuvToRgb24.
void ConvertYuvToRgb24Scalar(const BYTE* pY, const BYTE* pCb, const BYTE* pCr, BYTE* pOut, int width, int height);

// True when this processor runs the SSE4.1 conversion.
bool HaveFastColorPath();

// The SSE4.1 conversion; does nothing and returns false when HaveFastColorPath() is false.
bool ConvertYuvToRgb24Fast(const BYTE* pY, const BYTE* pCb, const BYTE* pCr, BYTE* pOut, int width, int height);

}  // namespace codec_detail
