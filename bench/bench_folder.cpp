// Opening a folder of backups until the calendar can be drawn, against opening its file pairs one after
// another on one core, in one run (repetitions interleaved, the best of each):
//  - the folder: 48 file pairs, three recorders' backups of 16 channels (bench_open's recording of
//    1,000,000 records each: 352 x 288 at 6 frames a second, three periods over two days), each backup
//    split into 16 file pairs of 62,500 records;
//  - BM_OpenFolder: what the player does before it draws the calendar: the data files found
//    (FindDataFiles), opened, grouped by recorder and each recorder's pairs joined (OpenRecorderGroups
//    with GroupJoin::Each), and the recorded days of the first recording's month asked of each joined
//    index (GetRecordedDays); BM_OpenFolderOnePicked the same with the first recorder joined alone
//    (CRecordIndex::Join), as the player joins the recorder the user picks (printed, no goal);
//  - BM_BuildOneAfterAnother (the reference): CRecordIndex::Build of each of the 48 data files in turn
//    on the calling thread, all kept open until the last is.
// Goal: the folder in at most 0.8 of the reference's time on two cores.
#include "generator.h"
#include "platform/localtime.h"
#include "store/record_index.h"
#include "store/recorder_groups.h"

#include "bench_recording.h"
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRecorders = 3;
constexpr int kPairsPerRecorder = 16;
constexpr size_t kRecordsPerRecorder = 1000000;
std::string g_folder;
std::vector<std::string> g_dataFiles;  // as FindDataFiles gives them

// Recorder r's backup, written as kPairsPerRecorder file pairs NAME-1.vok .. NAME-16.vok.
void WriteRecorder(int r)
{
    static const char* const kNames[kRecorders] = {"Gate", "Yard", "Hall"};
    mkrec::Plan plan;
    plan.version = 512;
    plan.syntheticPayload = true;
    for (int c = 0; c < 16; ++c)
        plan.channels.push_back(mkrec::MakeChannel(c, 352, 288, 6, 12));
    const int64_t day = 1715644800;  // 2024-05-14 00:00:00 UTC
    plan.segments = {{day + 8 * 3600, 3600}, {day + 10 * 3600, 3600}, {day + 86400 + 6 * 3600, 3300}};
    mkrec::Recording rec = mkrec::BuildRecording(plan);
    if (rec.frames.size() < kRecordsPerRecorder) {
        std::fprintf(stderr, "plan made only %zu frames\n", rec.frames.size());
        std::exit(1);
    }
    rec.frames.resize(kRecordsPerRecorder);
    std::fill(std::begin(rec.identifier), std::end(rec.identifier), uint8_t{0});
    std::copy_n(kNames[r], 4, rec.identifier);
    const std::vector<mkrec::Recording> parts = mkrec::SplitRecording(rec, {kPairsPerRecorder, false, 0, 1});
    for (size_t k = 0; k < parts.size(); ++k) {
        const std::string path = g_folder + "/" + kNames[r] + "-" + std::to_string(k + 1) + ".vok";
        std::string err;
        if (!mkrec::WriteRecording(parts[k], path, &err)) {
            std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), err.c_str());
            std::exit(1);
        }
    }
}

// The folder opened until the calendar can be drawn; the recorders joined (all, or the first only, as
// the player joins the one the user picks), or none when anything failed.
std::vector<std::shared_ptr<const CRecordIndex>> OpenFolder(uint32_t& dayMask, bool bAll = true)
{
    std::vector<std::string> notFound;
    const std::vector<std::string> files = FindDataFiles({g_folder}, notFound);
    // All recorders joined by OpenRecorderGroups, on its threads; the first alone by Join afterwards, as
    // the player does.
    const RecorderGroups groups = OpenRecorderGroups(files, bAll ? GroupJoin::Each : GroupJoin::None);
    std::vector<std::shared_ptr<const CRecordIndex>> joined;
    if (!groups.failures.empty())
        return joined;
    dayMask = 0;
    for (const RecorderGroup& g : groups.recorders) {
        std::string why;
        auto index = bAll ? g.joined : CRecordIndex::Join(g.parts, why);
        if (!index)
            return {};
        platform::LocalTm lt;
        if (!platform::BreakLocal(index->GetEntries()[0].tTime, lt))
            return {};
        dayMask |= index->GetRecordedDays(lt.year, lt.month);
        joined.push_back(std::move(index));
        if (!bAll)
            break;
    }
    return joined;
}

void BM_OpenFolder(benchmark::State& state)
{
    for (auto _ : state) {
        uint32_t dayMask = 0;
        const auto joined = OpenFolder(dayMask);
        if (joined.size() != kRecorders || joined[0]->GetEntryCount() != kRecordsPerRecorder || dayMask == 0) {
            state.SkipWithError("the folder did not open as three whole recorders");
            return;
        }
        benchmark::DoNotOptimize(dayMask);
    }
}

void BM_OpenFolderOnePicked(benchmark::State& state)
{
    for (auto _ : state) {
        uint32_t dayMask = 0;
        const auto joined = OpenFolder(dayMask, false);
        if (joined.size() != 1 || joined[0]->GetEntryCount() != kRecordsPerRecorder || dayMask == 0) {
            state.SkipWithError("the folder's first recorder did not open whole");
            return;
        }
        benchmark::DoNotOptimize(dayMask);
    }
}

void BM_BuildOneAfterAnother(benchmark::State& state)
{
    for (auto _ : state) {
        // Each kept open, as the folder's are: a table freed before the next Build is made would hand
        // its pages, already in the process, to the next (39 ms here against 62 ms kept).
        std::vector<std::unique_ptr<CRecordIndex>> opened;
        size_t entries = 0;
        for (const std::string& path : g_dataFiles) {
            auto index = std::make_unique<CRecordIndex>();
            int nStatus = 0;
            std::string why;
            if (!index->Build(path.c_str(), nStatus, why)) {
                state.SkipWithError("a file pair did not open");
                return;
            }
            entries += index->GetEntryCount();
            opened.push_back(std::move(index));
        }
        if (entries != kRecorders * kRecordsPerRecorder) {
            state.SkipWithError("the file pairs do not hold every record");
            return;
        }
    }
}

// The three recorders' joins alone (CRecordIndex::Join of each), their pairs opened
// once beforehand: what the folder's open adds to the pairs' (printed, no goal).
void BM_JoinRecorders(benchmark::State& state)
{
    const RecorderGroups groups = OpenRecorderGroups(g_dataFiles);
    for (auto _ : state) {
        size_t entries = 0;
        for (const RecorderGroup& g : groups.recorders) {
            std::string why;
            const auto index = CRecordIndex::Join(g.parts, why);
            if (!index) {
                state.SkipWithError("a recorder did not join");
                return;
            }
            entries += index->GetEntryCount();
        }
        if (entries != kRecorders * kRecordsPerRecorder) {
            state.SkipWithError("the joined recorders do not hold every record");
            return;
        }
    }
}

BENCHMARK(BM_BuildOneAfterAnother)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(7)->UseRealTime();
BENCHMARK(BM_OpenFolder)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(7)->UseRealTime();
BENCHMARK(BM_OpenFolderOnePicked)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(7)->UseRealTime();
BENCHMARK(BM_JoinRecorders)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(7)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    const BenchFolder folder;
    g_folder = folder.path();
    for (int r = 0; r < kRecorders; ++r)
        WriteRecorder(r);
    std::vector<std::string> notFound;
    g_dataFiles = FindDataFiles({g_folder}, notFound);
    if (g_dataFiles.size() != kRecorders * kPairsPerRecorder) {
        std::fprintf(stderr, "found %zu data files\n", g_dataFiles.size());
        return 1;
    }
    std::printf("folder: %zu file pairs of %d recorders, %zu records each\n", g_dataFiles.size(), kRecorders,
                kRecordsPerRecorder / kPairsPerRecorder);

    RatioReporter reporter;
    RunInterleaved(argc, argv, reporter);

    const auto serial = reporter.times.find("BM_BuildOneAfterAnother");
    const auto opened = reporter.times.find("BM_OpenFolder");
    if (serial == reporter.times.end() || opened == reporter.times.end() || serial->second <= 0)
        return 1;
    const double ratio = opened->second / serial->second;
    std::printf("folder opened, joined and its days known in %.1f ms; the 48 Builds one after another %.1f ms "
                "(%.2f, goal at most 0.80; %u hardware threads)\n",
                opened->second, serial->second, ratio, std::max(1u, std::thread::hardware_concurrency()));
    const auto picked = reporter.times.find("BM_OpenFolderOnePicked");
    if (picked != reporter.times.end())
        std::printf("the same with one recorder joined, as the player joins the one picked: %.1f ms (%.2f)\n",
                    picked->second, picked->second / serial->second);
    const auto joins = reporter.times.find("BM_JoinRecorders");
    if (joins != reporter.times.end())
        std::printf("the three recorders' joins alone, their pairs open: %.1f ms\n", joins->second);
    ReportRatio("bench_folder", "opening a folder of 48 file pairs of 3 recorders until the calendar can be drawn (time)",
                "the 48 file pairs opened one after another on one core", ratio, "at most 0.80 on two cores");
    return 0;
}
