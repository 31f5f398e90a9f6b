// Opening a version-512 recording of 1,000,000 index records, measured against plainly reading the
// index file's bytes in the same run. Prints the ratio open / read (the goal is at most 3).
#include "generator.h"
#include "platform/file.h"
#include "store/record_file.h"

#include "bench_recording.h"
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr size_t kRecords = 1000000;
std::string g_dataPath;
std::string g_indexPath;

void MakeRecording(const std::string& folder)
{
    mkrec::Plan plan;
    plan.version = 512;
    plan.syntheticPayload = true;
    for (int c = 0; c < 16; ++c)
        plan.channels.push_back(mkrec::MakeChannel(c, 352, 288, 6, 12));
    // Three periods over two days, 96 frames a second in all.
    const int64_t day = 1715644800;  // 2024-05-14 00:00:00 UTC
    plan.segments = {{day + 8 * 3600, 3600}, {day + 10 * 3600, 3600}, {day + 86400 + 6 * 3600, 3300}};
    mkrec::Recording rec = mkrec::BuildRecording(plan);
    if (rec.frames.size() < kRecords) {
        std::fprintf(stderr, "plan made only %zu frames\n", rec.frames.size());
        std::exit(1);
    }
    rec.frames.resize(kRecords);
    g_dataPath = folder + "/bench.vok";
    g_indexPath = folder + "/bench.vkx";
    std::string err;
    if (!mkrec::WriteRecording(rec, g_dataPath, &err)) {
        std::fprintf(stderr, "%s\n", err.c_str());
        std::exit(1);
    }
}

void BM_ReadIndexBytes(benchmark::State& state)
{
    std::vector<char> buffer(1 << 20);
    size_t total = 0;
    for (auto _ : state) {
        CFile f;
        if (!f.Open(g_indexPath)) {
            state.SkipWithError("cannot open the index");
            return;
        }
        size_t n;
        total = 0;
        while ((n = f.Read(buffer.data(), buffer.size())) > 0)
            total += n;
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}

void BM_OpenRecording(benchmark::State& state)
{
    for (auto _ : state) {
        CRecordFile rec;
        if (!rec.Open(g_dataPath.c_str()) || rec.m_nEntries != kRecords) {
            state.SkipWithError("the recording did not open with every record");
            return;
        }
        benchmark::DoNotOptimize(rec.GetEntries());
    }
    state.counters["entries"] = static_cast<double>(kRecords);
    state.counters["table_bytes_per_entry"] = static_cast<double>(sizeof(IndexEntry));
}

BENCHMARK(BM_ReadIndexBytes)->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(5);
BENCHMARK(BM_OpenRecording)->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(5);


}  // namespace

int main(int argc, char** argv)
{
    const BenchFolder folder;
    MakeRecording(folder.path());
    std::printf("recording: %zu records, index %lld bytes\n", kRecords,
                static_cast<long long>(std::filesystem::file_size(g_indexPath)));

    // Interleaved repetitions, the best of each: the reading and the opening see the same spells of a
    // busy machine (one after the other, the ratio ranged from 2.8 to 3.6 within minutes).
    RatioReporter reporter;
    RunInterleaved(argc, argv, reporter);

    const auto read = reporter.times.find("BM_ReadIndexBytes");
    const auto open = reporter.times.find("BM_OpenRecording");
    if (read == reporter.times.end() || open == reporter.times.end() || read->second <= 0)
        return 1;
    const double ratio = open->second / read->second;
    std::printf("open / read index bytes = %.2f (goal: at most 3.00); index table: %zu bytes per entry\n", ratio,
                sizeof(IndexEntry));
    ReportRatio("bench_open", "opening a 1,000,000-record recording (time)", "reading the index file's bytes", ratio,
                "at most 3.00");
    return 0;
}
