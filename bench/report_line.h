// The one line per measured ratio that scripts/bench.sh collects into docs/performance.md:
//   REPORT|benchmark|what is measured|its reference|ratio|goal
// printed beside each benchmark's own words. The fields hold no '|'.
#pragma once

#include <cstdio>

inline void ReportRatio(const char* pszBenchmark, const char* pszWhat, const char* pszReference, double ratio,
                        const char* pszGoal)
{
    std::printf("REPORT|%s|%s|%s|%.3f|%s\n", pszBenchmark, pszWhat, pszReference, ratio, pszGoal);
    std::fflush(stdout);
}
