// The processor features the codec's vector kernels need, detected once, and the level of kernels the
// codec uses: the detected level, capped by the environment variable QUORVIN_SIMD.
//
//   QUORVIN_SIMD=none   the scalar kernels everywhere (the plain twin of every vector kernel)
//   QUORVIN_SIMD=sse2   the 128-bit kernels: the SSE2 transform and, where the processor has SSE4.1,
//                       the SSE4.1 colour conversion; no AVX2 two-block transform
//   QUORVIN_SIMD=avx2   everything the processor runs (the same as leaving the variable unset)
//
// The variable only lowers the level: it never enables what the processor or the build lacks. An
// empty or unknown value is ignored and the detected level kept; case does not matter. A build
// configured with -DQUORVIN_SIMD=OFF, and every build for a processor other than x86-64, holds no
// vector kernels (QUORVIN_WITH_SIMD is 0): its level is always None.
//
// Each decoder asks for the level once, when it is constructed, and keeps the kernels of that level;
// nothing checks features per block or per image.
//
// Threads: any thread may call these functions. The detection runs once (a function-local static).
// ActiveSimdLevel reads the environment at every call, so that a decoder constructed after a change
// of the variable follows it; changing the variable while another thread reads it is not allowed.
#pragma once

#ifndef QUORVIN_WITH_SIMD
#define QUORVIN_WITH_SIMD 0
#endif

namespace codec {

enum class SimdLevel { None = 0, Sse2 = 1, Avx2 = 2 };

struct CpuFeatures {
    bool sse2 = false;
    bool sse41 = false;
    bool avx2 = false;  // AVX2 instructions and an operating system that saves their registers
};

// The processor's features as far as this build can use them: all false without vector kernels.
const CpuFeatures& DetectCpuFeatures();

// The highest level the features allow.
SimdLevel LevelOf(const CpuFeatures& cpu);

// The level detected capped by a value of QUORVIN_SIMD ("none", "sse2", "avx2"); null, empty or any
// other value leaves detected as it is.
SimdLevel CapLevel(SimdLevel detected, const char* pszCap);

// CapLevel(LevelOf(DetectCpuFeatures()), the current value of QUORVIN_SIMD).
SimdLevel ActiveSimdLevel();

// "none", "sse2" or "avx2".
const char* SimdLevelName(SimdLevel level);

}  // namespace codec
