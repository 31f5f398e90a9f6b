// `quorvin-cli export --channel all` on a recording of four channels (500 frames each at 704 x 576):
// its wall time against the four single-channel exports run one after another, in the same run, for
// the default AVI and for MP4. Prints the ratios all / singles (goal on two cores: at most 0.6).
#include "cli/cli.h"
#include "export/avi_writer.h"
#include "generator.h"

#include "bench_recording.h"
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 704;
constexpr int kHeight = 576;
constexpr int kChannels = 4;
constexpr int kFps = 25;
constexpr int kSeconds = 20;  // 500 frames a channel
std::string g_folder;
std::string g_recording;
FILE* g_null = nullptr;

void MakeRecording()
{
    g_recording = WriteBenchRecording(g_folder, kChannels, kWidth, kHeight, kFps, kFps, kSeconds, 0);
}

// quorvin-cli export with the given channel argument; false when it did not end well.
bool Export(const char* format, const std::string& channel)
{
    std::vector<std::string> args = {"quorvin-cli", "export", g_recording, "--channel", channel, "--day",
                                     "2024-05-14", "--format", format, "--out", g_folder, "--yes"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    return CliMain(static_cast<int>(argv.size()), argv.data(), g_null, g_null) == 0;
}

void SingleExports(benchmark::State& state, const char* format)
{
    for (auto _ : state) {
        for (int c = 1; c <= kChannels; ++c) {
            if (!Export(format, std::to_string(c))) {
                state.SkipWithError("an export failed");
                return;
            }
        }
    }
}

void ChannelAll(benchmark::State& state, const char* format)
{
    for (auto _ : state) {
        if (!Export(format, "all")) {
            state.SkipWithError("the export failed");
            return;
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    AVIFileInit();
    const BenchFolder folder;
    g_folder = folder.path();
    g_null = std::fopen("/dev/null", "w");
    if (!g_null)
        return 1;
    MakeRecording();
    std::printf("recording: %d channels of %d frames at %dx%d; %u cores\n", kChannels, kFps * kSeconds, kWidth,
                kHeight, std::thread::hardware_concurrency());

    // Registered under their own names, one per format, so that the reporter keeps each figure apart.
    for (const char* format : {"avi", "mp4"}) {
        benchmark::RegisterBenchmark((std::string("BM_SingleExports_") + format).c_str(), SingleExports, format)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
        benchmark::RegisterBenchmark((std::string("BM_ChannelAll_") + format).c_str(), ChannelAll, format)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
    }
    // The repetitions run interleaved, so that both figures see the same spells of a busy machine.
    RatioReporter reporter;
    RunInterleaved(argc, argv, reporter);

    bool any = false;
    for (const char* format : {"avi", "mp4"}) {
        const auto singles = reporter.times.find(std::string("BM_SingleExports_") + format);
        const auto all = reporter.times.find(std::string("BM_ChannelAll_") + format);
        if (singles == reporter.times.end() || all == reporter.times.end() || singles->second <= 0)
            continue;
        std::printf("%s: --channel all %.0f ms, four single exports %.0f ms: ratio %.2f (goal: at most 0.60)\n",
                    format, all->second, singles->second, all->second / singles->second);
        const std::string what = std::string("export --channel all, ") + format + ", 4 channels (time)";
        ReportRatio("bench_export_all", what.c_str(), "the four single exports one after another",
                    all->second / singles->second, "at most 0.60 on two cores");
        any = true;
    }
    return any ? 0 : 1;
}
