// Motion search from the stored block lists, on an hour of a 16-channel 704 x 576 recording at 6 frames
// a second (345,600 frames, about 1.4 GB): frames as the recorder stores them, a key frame of about
// 28 KB every 2 s and changed-block frames listing 5 to 40 blocks with a strip of about 75 bytes a block
// (the sizes of the benchmark recordings' real JPEGs), their blocks a blob that wanders over the picture.
// The payloads are filler: the search never looks at them.
//
// Measured in one run, five repetitions interleaved, the best of each (the machine's page cache holds the
// files throughout: "cold" means without Quorvin's own cache of block lists):
//  - reading the data file once (plain reads of 1 MiB), the reference;
//  - the search of one channel and of all sixteen over the hour; a channel-day and sixteen channel-days
//    are 24 times these (the search's work grows with the frames it reads);
//  - the plain walk over all sixteen (reads every frame whole through a reader), for comparison;
//  - with the cache of block lists (made once, saved): reading the cache file and the search of all
//    sixteen from it;
//  - the activity strip of the sixteen channels over the hour in 1,920 buckets (a screen's width) from
//    the cache; a day is 24 times it.
// The fast search's and the cached search's results are checked against the plain walk's first.
#include "generator.h"
#include "platform/file.h"
#include "search/activity.h"
#include "search/motion_cache.h"
#include "search/motion_search.h"
#include "store/record_file.h"

#include "bench_recording.h"
#include "motion_recording.h"
#include "report_line.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace motion_bench;
constexpr int kSeconds = 3600;

std::string MakeRecording(const std::string& folder)
{
    const mkrec::Recording rec = Frames().Make(1715677200, kSeconds);  // from 2024-05-14 09:00:00 UTC
    const std::string path = folder + "/motion.vok";
    std::string err;
    if (!mkrec::WriteRecording(rec, path, &err)) {
        std::fprintf(stderr, "cannot make the recording: %s\n", err.c_str());
        std::exit(1);
    }
    return path;
}

double Seconds(const std::function<void()>& work)
{
    const auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main()
{
    const BenchFolder folder;
    double made = 0;
    std::string path;
    made = Seconds([&] { path = MakeRecording(folder.path()); });
    // Written back before measuring: the writing back of 1.4 GB competed with the first measurements
    // (the plain read's best of three took 0.075 s in one run and 0.199 s in the next).
    ::sync();
    CRecordFile rec;
    if (!rec.Open(path.c_str()))
        return 1;
    CFile data;
    if (!data.Open(path))
        return 1;
    std::printf("recording: %d channels of %dx%d at %d fps for %d s, %u frames, data file %.0f MB (made in %.0f s)\n",
                kChannels, kWidth, kHeight, kFps, kSeconds, rec.GetEntryCount(), data.GetLength() / 1e6, made);

    MotionQuery all;
    all.nMinBlocks = 3;
    all.regions = {{100, 80, 300, 250}, {500, 400, 150, 100}};
    MotionQuery one = all;
    one.dwChannels = 1u << 5;

    const MotionResult fast = SearchMotion(rec, all);
    const MotionResult plain = SearchMotionPlain(rec, all);
    if (!(fast == plain) || fast.events.empty()) {
        std::fprintf(stderr, "the search (%zu events) differs from the plain walk (%zu events)\n", fast.events.size(),
                     plain.events.size());
        return 1;
    }
    CMotionCache cacheMade;
    const double build = Seconds([&] { cacheMade.Build(rec); });
    const std::string cachePath = folder.path() + "/motion.qmc";
    std::string why;
    if (!cacheMade.Save(cachePath, &why)) {
        std::fprintf(stderr, "cannot save the cache: %s\n", why.c_str());
        return 1;
    }
    if (!(SearchMotionCached(rec, cacheMade, all) == plain)) {
        std::fprintf(stderr, "the search from the cache differs from the plain walk\n");
        return 1;
    }
    std::printf("%zu events in %lld frames, equal to the plain walk's, with and without the cache (made in %.3f s, "
                "%.1f MB)\n",
                fast.events.size(), static_cast<long long>(fast.nFrames), build,
                std::filesystem::file_size(cachePath) / 1e6);

    std::vector<uint8_t> buffer(1 << 20);
    const int64_t tFirst = int64_t{rec.GetRangeStart()} * 1'000'000, tLast = (int64_t{rec.GetRangeEnd()} + 1) * 1'000'000;
    if (!(BuildActivity(rec, cacheMade, tFirst, tLast, 1920, 0xFFFF) == BuildActivityPlain(rec, tFirst, tLast, 1920, 0xFFFF))) {
        std::fprintf(stderr, "the activity strip from the cache differs from the plain walk's\n");
        return 1;
    }
    double read = 1e9, searchOne = 1e9, searchAll = 1e9, walkAll = 1e9, cachedAll = 1e9, strip = 1e9;
    int64_t sink = 0, bytes = 0;
    for (int k = 0; k < 5; ++k) {
        read = std::min(read, Seconds([&] {
            data.Seek(0);
            bytes = 0;
            for (size_t got; (got = data.Read(buffer.data(), buffer.size())) > 0;) {
                sink += buffer[got - 1];
                bytes += static_cast<int64_t>(got);
            }
        }));
        searchOne = std::min(searchOne, Seconds([&] { sink += SearchMotion(rec, one).nFrames; }));
        searchAll = std::min(searchAll, Seconds([&] { sink += SearchMotion(rec, all).nFrames; }));
        cachedAll = std::min(cachedAll, Seconds([&] {
            CMotionCache cache;
            if (cache.Load(cachePath, rec))
                sink += SearchMotionCached(rec, cache, all).nFrames;
        }));
        strip = std::min(strip, Seconds([&] { sink += BuildActivity(rec, cacheMade, tFirst, tLast, 1920, 0xFFFF).nBuckets; }));
        if (k == 0)
            walkAll = Seconds([&] { sink += SearchMotionPlain(rec, all).nFrames; });
    }
    if (bytes != data.GetLength()) {
        std::fprintf(stderr, "read %lld of the data file's %lld bytes\n", static_cast<long long>(bytes),
                     static_cast<long long>(data.GetLength()));
        return 1;
    }
    std::printf("read the data file once %.3f s; search of one channel %.3f s, of sixteen %.3f s; plain walk of "
                "sixteen %.3f s (%lld)\n",
                read, searchOne, searchAll, walkAll, static_cast<long long>(sink % 10));
    std::printf("with the cache (read and searched): %.4f s; the activity strip of the hour: %.4f s\n", cachedAll, strip);
    constexpr double kHoursPerDay = 24.0 * 3600 / kSeconds;
    std::printf("a channel-day: %.2f s; sixteen channel-days: %.2f s\n", searchOne * kHoursPerDay,
                searchAll * kHoursPerDay);
    ReportRatio("bench_motion", "motion search of one channel-day, cold (time)", "1 s", searchOne * kHoursPerDay / 1.0,
                "at most 1.00");
    ReportRatio("bench_motion", "motion search of sixteen channel-days, cold (time)", "3 s",
                searchAll * kHoursPerDay / 3.0, "at most 1.00");
    ReportRatio("bench_motion", "motion search of all channels, cold (time)", "reading the data file once",
                searchAll / read, "at most 0.50");
    ReportRatio("bench_motion", "activity strip of 16 channels over a day from the cache (time)", "1 s",
                strip * kHoursPerDay / 1.0, "at most 1.00");
    ReportRatio("bench_motion", "motion search of all channels with the cache, its reading included (time)",
                "reading the data file once", cachedAll / read, "at most 0.05");
    return 0;
}
