// Motion search of a recorder's backup in several file pairs, read as one recording, from its motion
// cache, against searching each file pair alone from its own cache, in one run:
//  - the backup: 20 minutes of bench_motion's recording (16 channels of 704 x 576 at 6 frames a second,
//    115,200 frames with their block lists), split as a recorder splits it into 4 file pairs;
//  - each pair opened alone with its cache made and saved, and the pairs opened as one recording
//    (CRecordFile::OpenJoined) with its cache made and saved (one cache, named by every pair's files);
//  - measured, five repetitions interleaved, the best of each: the joined recording's cache read from
//    its file and searched (CMotionCache::Load, SearchMotionCached), against the same for each pair
//    alone, the four times added up; the same query (all channels, two regions, three blocks at least).
// Goal: the joined search in at most 1.2 times the sum of the single searches. The results are checked
// first: each search from a cache against the same search without one.
#include "generator.h"
#include "search/motion_cache.h"
#include "search/motion_search.h"
#include "store/record_file.h"

#include "bench_recording.h"
#include "motion_recording.h"
#include "report_line.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr int kSeconds = 1200;
constexpr int kPairs = 4;

double Seconds(const std::function<void()>& work)
{
    const auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Makes rec's cache, checks that a search from it gives the search without it, and saves it to path.
bool MakeCache(const CRecordFile& rec, const MotionQuery& query, const std::string& path)
{
    CMotionCache cache;
    std::string why;
    if (!cache.Build(rec) || !cache.Save(path, &why)) {
        std::fprintf(stderr, "cannot make the cache %s: %s\n", path.c_str(), why.c_str());
        return false;
    }
    const MotionResult plain = SearchMotion(rec, query);
    if (!(SearchMotionCached(rec, cache, query) == plain) || plain.events.empty()) {
        std::fprintf(stderr, "the search from the cache %s differs from the search without it\n", path.c_str());
        return false;
    }
    return true;
}

// The cache at path read and searched; the frames the search went through (0 when the cache is refused).
int64_t SearchFromCache(const CRecordFile& rec, const std::string& path, const MotionQuery& query)
{
    CMotionCache cache;
    if (!cache.Load(path, rec))
        return 0;
    return SearchMotionCached(rec, cache, query).nFrames;
}

}  // namespace

int main()
{
    const BenchFolder folder;
    const std::vector<std::string> pairs = WriteSplitRecording(
        folder.path(), motion_bench::Frames().Make(1715677200, kSeconds), {kPairs, false, 0, 1}, "backup");
    ::sync();  // written back before measuring (see bench_motion)

    std::vector<std::unique_ptr<CRecordFile>> singles;
    for (const std::string& path : pairs) {
        singles.push_back(std::make_unique<CRecordFile>());
        if (!singles.back()->Open(path.c_str()))
            return 1;
    }
    CRecordFile joined;
    if (!joined.OpenJoined(pairs) || joined.GetIndex()->GetPartCount() != kPairs) {
        std::fprintf(stderr, "the pairs do not open as one recording: %s\n", joined.GetOpenFailure().c_str());
        return 1;
    }

    MotionQuery query;
    query.nMinBlocks = 3;
    query.regions = {{100, 80, 300, 250}, {500, 400, 150, 100}};
    const std::string joinedCache = folder.path() + "/joined.qmc";
    std::vector<std::string> singleCaches;
    if (!MakeCache(joined, query, joinedCache))
        return 1;
    int64_t singleFrames = 0;
    for (size_t k = 0; k < singles.size(); ++k) {
        singleCaches.push_back(folder.path() + "/pair-" + std::to_string(k + 1) + ".qmc");
        if (!MakeCache(*singles[k], query, singleCaches.back()))
            return 1;
        singleFrames += SearchFromCache(*singles[k], singleCaches.back(), query);
    }
    const int64_t joinedFrames = SearchFromCache(joined, joinedCache, query);
    if (joinedFrames == 0 || joinedFrames != singleFrames) {
        std::fprintf(stderr, "the joined search went through %lld frames, the single ones %lld\n",
                     static_cast<long long>(joinedFrames), static_cast<long long>(singleFrames));
        return 1;
    }
    std::printf("backup: %d s of %d channels in %d file pairs, %u frames; caches made and checked\n", kSeconds,
                motion_bench::kChannels, kPairs, joined.GetEntryCount());

    double joinedBest = 1e9, singlesBest = 1e9;
    int64_t sink = 0;
    for (int r = 0; r < 5; ++r) {
        joinedBest = std::min(joinedBest, Seconds([&] { sink += SearchFromCache(joined, joinedCache, query); }));
        singlesBest = std::min(singlesBest, Seconds([&] {
                                   for (size_t k = 0; k < singles.size(); ++k)
                                       sink += SearchFromCache(*singles[k], singleCaches[k], query);
                               }));
    }
    if (sink != 5 * (joinedFrames + singleFrames))
        return 1;
    const double ratio = joinedBest / singlesBest;
    std::printf("with the caches (read and searched): the joined recording %.2f ms, the %d pairs alone %.2f ms "
                "in all (%.2f, goal at most 1.20)\n",
                joinedBest * 1000, kPairs, singlesBest * 1000, ratio);
    ReportRatio("bench_motion_pairs",
                "motion search of a backup in 4 file pairs read as one, with its cache, its reading included (time)",
                "the 4 pairs searched alone with their caches, added up", ratio, "at most 1.20");
    return 0;
}
