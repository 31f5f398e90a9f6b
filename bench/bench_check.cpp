// `quorvin-cli check` of a recording of four channels (2,000 frames at 704 x 576: open, read, decode,
// report) measured against the frame decoder alone decoding the same frames from memory on one thread,
// in the same run. The check runs one worker per core; prints the frame rates and the ratio
// check / decoder alone (the goal on two cores is at most 0.6).
#include "cli/cli.h"
#include "codec/frame_decoder.h"
#include "generator.h"
#include "store/record_file.h"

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

constexpr int kChannels = 4;
constexpr int kWidth = 704;
constexpr int kHeight = 576;
constexpr int kFps = 4;
constexpr int kSeconds = 125;
constexpr int kFrames = kChannels * kFps * kSeconds;
std::string g_folder;
std::string g_recording;

struct PayloadCopy {
    std::vector<BYTE> payload;
    int bKeyFrame = 0;
    int nBlocks = 0;
};
// The payloads of each channel's frames, in recording order: what the reference decodes.
std::vector<PayloadCopy> g_frames[kChannels];

void MakeRecording()
{
    g_recording = WriteBenchRecording(g_folder, kChannels, kWidth, kHeight, kFps, 8, kSeconds, kFrames);
}

void LoadPayloads()
{
    CRecordFile rec;
    if (!rec.Open(g_recording.c_str()))
        std::exit(1);
    FrameInfo info;
    int n = 0;
    while (const BYTE* payload = rec.ReadNextFrame((1u << kChannels) - 1, info)) {
        g_frames[info.nChannel].push_back({std::vector<BYTE>(payload, payload + info.nLength), info.bKeyFrame, info.nBlocks});
        ++n;
    }
    if (n != kFrames) {
        std::fprintf(stderr, "read %d frames\n", n);
        std::exit(1);
    }
}

// The whole command, its report written to /dev/null.
void BM_Check(benchmark::State& state)
{
    FILE* sink = std::fopen("/dev/null", "w");
    std::string args[] = {"quorvin-cli", "check", g_recording};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data()};
    for (auto _ : state) {
        if (CliMain(3, argv, sink, sink) != 0) {
            state.SkipWithError("check did not find the recording clean");
            break;
        }
    }
    std::fclose(sink);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(kFrames), benchmark::Counter::kIsIterationInvariantRate);
}

// The same frames decoded one channel after another on this thread, as the check decodes them (planar
// output), from memory.
void BM_DecoderAlone(benchmark::State& state)
{
    for (auto _ : state) {
        for (const std::vector<PayloadCopy>& frames : g_frames) {
            CFrameDecoder decoder;
            decoder.Init(kWidth, kHeight, 0);
            for (const PayloadCopy& f : frames) {
                decoder.Decode(f.payload.data(), static_cast<int>(f.payload.size()), f.bKeyFrame, f.nBlocks);
                if (!decoder.m_bApplied) {
                    state.SkipWithError("a frame did not decode");
                    return;
                }
            }
        }
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(kFrames), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_DecoderAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(7);
BENCHMARK(BM_Check)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(7);

}  // namespace

int main(int argc, char** argv)
{
    const BenchFolder folder;
    g_folder = folder.path();
    MakeRecording();
    LoadPayloads();
    const unsigned cores = std::thread::hardware_concurrency();
    std::printf("recording: %d channels, %d frames of %dx%d; %u cores\n", kChannels, kFrames, kWidth, kHeight, cores);

    // The repetitions run interleaved, so that the check and its reference see the same spells of a busy
    // machine; the reporter keeps the best of each.
    RatioReporter reporter;
    RunInterleaved(argc, argv, reporter);

    const auto check = reporter.times.find("BM_Check");
    const auto alone = reporter.times.find("BM_DecoderAlone");
    if (check == reporter.times.end() || alone == reporter.times.end() || alone->second <= 0)
        return 1;
    std::printf("check %.0f frames/s, decoder alone %.0f frames/s\n", kFrames / (check->second / 1000.0),
                kFrames / (alone->second / 1000.0));
    std::printf("ratio check / decoder alone = %.2f (goal on two cores: at most 0.60)\n", check->second / alone->second);
    ReportRatio("bench_check", "check of a 4-channel recording (time)", "the frame decoder alone on one core",
                check->second / alone->second, "at most 0.60 on two cores");
    return 0;
}
