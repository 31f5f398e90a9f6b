// A console reporter that also keeps, per benchmark function, the best (smallest) time per iteration
// over its repetitions and the best "fps" counter, so a program can print ratios against its
// reference at the end. On a shared machine the minimum is the figure least disturbed by other work.
#pragma once

#include "report_line.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include <unistd.h>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.error_occurred || r.iterations == 0 || r.run_type != Run::RT_Iteration)
                continue;
            const std::string& name = r.run_name.function_name;
            const double t = r.GetAdjustedRealTime();
            if (!times.count(name) || t < times[name])
                times[name] = t;
            const auto fps = r.counters.find("fps");
            if (fps != r.counters.end() && fps->second.value > rates[name])
                rates[name] = fps->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> times;
    std::map<std::string, double> rates;
};

// Runs the benchmarks selected on the command line with their repetitions interleaved, so that a
// reference and what is measured against it see the same spells of a busy machine, and reports to
// reporter.
inline void RunInterleaved(int argc, char** argv, RatioReporter& reporter)
{
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int nArgs = static_cast<int>(args.size());
    benchmark::Initialize(&nArgs, args.data());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
