/*
 * Reads the processor's vector features once and turns them into the kernel level the codec uses,
 * lowered when QUORVIN_SIMD names a known level.
 */
#include "codec/cpu_features.h"

#include <algorithm>
#include <cstdlib>
#include <strings.h>

namespace codec {

namespace {

CpuFeatures Detect()
{
    CpuFeatures cpu;
#if QUORVIN_WITH_SIMD && defined(__x86_64__)
    // The compiler's run-time checks read CPUID once; AVX2 counts only when the operating system
    // saves the 256-bit registers (they check XGETBV for that).
    __builtin_cpu_init();
    cpu.sse2 = __builtin_cpu_supports("sse2");
    cpu.sse41 = __builtin_cpu_supports("sse4.1");
    cpu.avx2 = __builtin_cpu_supports("avx2");
#endif
    return cpu;
}

}  // namespace

const CpuFeatures& DetectCpuFeatures()
{
    static const CpuFeatures cpu = Detect();
    return cpu;
}

SimdLevel LevelOf(const CpuFeatures& cpu)
{
    // Avx2 also needs sse2, so a set with avx2 but no sse2 falls to None.
    if (cpu.avx2 && cpu.sse2)
        return SimdLevel::Avx2;
    if (cpu.sse2)
        return SimdLevel::Sse2;
    return SimdLevel::None;
}

SimdLevel CapLevel(SimdLevel detected, const char* pszCap)
{
    if (!pszCap)
        return detected;
    SimdLevel cap;
    if (strcasecmp(pszCap, "none") == 0)
        cap = SimdLevel::None;
    else if (strcasecmp(pszCap, "sse2") == 0)
        cap = SimdLevel::Sse2;
    else if (strcasecmp(pszCap, "avx2") == 0)
        cap = SimdLevel::Avx2;
    else
        return detected;
    // min compares the enum's values (None 0, Sse2 1, Avx2 2), so a cap only lowers: detected Sse2
    // with "avx2" stays Sse2.
    return std::min(detected, cap);
}

SimdLevel ActiveSimdLevel()
{
    return CapLevel(LevelOf(DetectCpuFeatures()), std::getenv("QUORVIN_SIMD"));
}

const char* SimdLevelName(SimdLevel level)
{
    switch (level) {
    case SimdLevel::Sse2:
        return "sse2";
    case SimdLevel::Avx2:
        return "avx2";
    case SimdLevel::None:
        break;
    }
    // Reached for None and for any value outside the three enumerators.
    return "none";
}

}  // namespace codec
