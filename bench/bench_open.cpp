// Opening a version-512 recording of 1,000,000 index records, measured against plainly reading the
// index file's bytes in the same run. Prints the ratio open / read (the goal is at most 1.5).
//
// Many readers of one recording: sixteen channels read by sixteen readers of its one index on a thread
// per core, against one reader reading them one after another (the goal on two cores: at least 1.8
// times its frames per second); and the heap sixteen readers hold against one (goal: at most 1.1).
//
// Reading through the mappings: one reader reading the sixteen channels with the frame records copied
// out of the mapped data file (as the program reads), against the same with positional reads (the
// plain twin, CRecordIndex::FileReads::Plain) (goal: at least 2 times its frames per second).
#include "generator.h"
#include "platform/file.h"
#include "store/record_file.h"

#include "bench_recording.h"
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include <malloc.h>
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

// The frames read: the first kReadRecords records, 16 channels at 6 frames a second.
constexpr unsigned kReadRecords = 96000;
std::shared_ptr<const CRecordIndex> g_index;
std::shared_ptr<const CRecordIndex> g_plainIndex;  // the same recording, read with positional reads
int64_t g_tReadEnd = 0;

// Reads every frame of channel c in the reader's range; returns how many were read.
size_t ReadChannel(CRecordReader& r, int c)
{
    FrameInfo info;
    size_t n = 0;
    r.Rewind();
    for (FrameRead read; !(read = r.ReadFrame(1u << c, info)).IsEnd();) {
        n += read.IsFrame() ? 1 : 0;
        benchmark::DoNotOptimize(read.pPayload);
    }
    return n;
}

void ReadSixteenChannelsOneReader(benchmark::State& state, const std::shared_ptr<const CRecordIndex>& index)
{
    CRecordReader reader(index);
    reader.SelectRange(reader.GetFirstTime(), g_tReadEnd);
    size_t frames = 0;
    for (auto _ : state)
        for (int c = 0; c < 16; ++c)
            frames += ReadChannel(reader, c);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_ReadSixteenChannelsOneReader(benchmark::State& state)
{
    ReadSixteenChannelsOneReader(state, g_index);
}

void BM_ReadSixteenChannelsOneReaderPlain(benchmark::State& state)
{
    ReadSixteenChannelsOneReader(state, g_plainIndex);
}

void BM_ReadSixteenChannelsInParallel(benchmark::State& state)
{
    std::vector<std::unique_ptr<CRecordReader>> readers;
    for (int c = 0; c < 16; ++c) {
        readers.push_back(std::make_unique<CRecordReader>(g_index));
        readers.back()->SelectRange(readers.back()->GetFirstTime(), g_tReadEnd);
    }
    const unsigned nThreads = std::max(1u, std::thread::hardware_concurrency());
    std::atomic<size_t> frames{0};
    for (auto _ : state) {
        std::atomic<int> next{0};
        std::vector<std::thread> threads;
        for (unsigned k = 0; k < nThreads; ++k)
            threads.emplace_back([&] {
                for (int c; (c = next.fetch_add(1)) < 16;)
                    frames += ReadChannel(*readers[static_cast<size_t>(c)], c);
            });
        for (std::thread& t : threads)
            t.join();
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames.load()), benchmark::Counter::kIsRate);
}

// The heap in use after opening the recording and reading a frame through it, and after fifteen more
// readers of its index have read a frame each, both above the heap before the open.
void MeasureReadersMemory(double& one, double& sixteen)
{
    const auto heap = [] { return static_cast<double>(mallinfo2().uordblks); };
    const double base = heap();
    auto rec = std::make_unique<CRecordFile>();
    if (!rec->Open(g_dataPath.c_str()))
        std::exit(1);
    ReadChannel(*rec, 0);
    one = heap() - base;
    std::vector<std::unique_ptr<CRecordReader>> readers;
    for (int c = 1; c < 16; ++c) {
        readers.push_back(std::make_unique<CRecordReader>(rec->GetIndex()));
        FrameInfo info;
        readers.back()->ReadFrame(1u << c, info);
    }
    sixteen = heap() - base;
}

BENCHMARK(BM_ReadIndexBytes)->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(5);
BENCHMARK(BM_OpenRecording)->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(5);
BENCHMARK(BM_ReadSixteenChannelsOneReader)->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_ReadSixteenChannelsInParallel)->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_ReadSixteenChannelsOneReaderPlain)->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(5)->UseRealTime();


}  // namespace

int main(int argc, char** argv)
{
    const BenchFolder folder;
    MakeRecording(folder.path());
    std::printf("recording: %zu records, index %lld bytes\n", kRecords,
                static_cast<long long>(std::filesystem::file_size(g_indexPath)));
    {
        CRecordFile rec;
        if (!rec.Open(g_dataPath.c_str()))
            return 1;
        g_index = rec.GetIndex();
        g_tReadEnd = rec.GetEntries()[kReadRecords - 1].tTime;
        auto plain = std::make_shared<CRecordIndex>();
        int nStatus = 0;
        std::string why;
        if (!plain->Build(g_dataPath.c_str(), nStatus, why, CRecordIndex::BuildSplit::Auto,
                          CRecordIndex::FileReads::Plain))
            return 1;
        g_plainIndex = std::move(plain);
    }
    if (g_index->GetFileReads() != CRecordIndex::FileReads::Mapped) {
        std::fprintf(stderr, "the recording's files could not be mapped\n");
        return 1;
    }

    // Interleaved repetitions, the best of each: the reading and the opening see the same spells of a
    // busy machine (one after the other, the ratio ranged from 2.8 to 3.6 within minutes).
    RatioReporter reporter;
    RunInterleaved(argc, argv, reporter);

    const auto read = reporter.times.find("BM_ReadIndexBytes");
    const auto open = reporter.times.find("BM_OpenRecording");
    if (read == reporter.times.end() || open == reporter.times.end() || read->second <= 0)
        return 1;
    const double ratio = open->second / read->second;
    std::printf("open / read index bytes = %.2f (goal: at most 1.50); index table: %zu bytes per entry\n", ratio,
                sizeof(IndexEntry));
    ReportRatio("bench_open", "opening a 1,000,000-record recording (time)", "reading the index file's bytes", ratio,
                "at most 1.50");

    const double serial = reporter.rates["BM_ReadSixteenChannelsOneReader"];
    const double parallel = reporter.rates["BM_ReadSixteenChannelsInParallel"];
    if (serial <= 0 || parallel <= 0)
        return 1;
    std::printf("16 channels: %.0f frames/s by 16 readers on %u threads, %.0f by one reader\n", parallel,
                std::max(1u, std::thread::hardware_concurrency()), serial);
    ReportRatio("bench_open", "16 readers of one recording reading 16 channels in parallel (frames/s)",
                "one reader reading them one after another", parallel / serial, "at least 1.80 on two cores");
    const double plain = reporter.rates["BM_ReadSixteenChannelsOneReaderPlain"];
    if (plain <= 0)
        return 1;
    std::printf("one reader: %.0f frames/s through the mappings, %.0f with positional reads\n", serial, plain);
    ReportRatio("bench_open", "one reader reading 16 channels through the mappings (frames/s)",
                "the same with positional reads", serial / plain, "at least 2.00");
    g_index.reset();
    g_plainIndex.reset();
    double one = 0, sixteen = 0;
    MeasureReadersMemory(one, sixteen);
    std::printf("heap: %.1f MiB with one reader, %.1f MiB with sixteen\n", one / (1 << 20), sixteen / (1 << 20));
    ReportRatio("bench_open", "heap held by 16 readers of one recording", "the heap held by one", sixteen / one,
                "at most 1.10");
    return 0;
}
