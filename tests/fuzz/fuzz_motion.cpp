// Searches a whole recording made from fuzzed files for motion, every way the program does: from the
// mapped files (SearchMotion), frame by frame through a reader (SearchMotionPlain), and from a motion
// cache built of it (SearchMotionCached), also after the cache went through its file (Save, Load); and
// builds the activity strip from the cache (BuildActivity) and through a reader (BuildActivityPlain).
// The ways must agree (motion_search.h, motion_cache.h and activity.h promise the same result), the
// results must be what any search gives, and the events' clips and reels are listed.
//
// Input: a 7-byte head, the query head (motion_query.h, kQueryHeadSize bytes), then the index file, the
// side file and the data file:
//   byte 0      bit 0: write the side file (ksinfo.kif)
//   bytes 1..4  the index file's size (32-bit little-endian; at most what follows)
//   bytes 5..6  the side file's size (16-bit little-endian; at most what follows)
// The data file is the rest. The files go to a folder of the process's own and are rewritten for each
// input, the cache file beside them.
#include "fuzz_files.h"
#include "motion_query.h"
#include "search/activity.h"
#include "search/motion_cache.h"
#include "search/motion_search.h"
#include "store/record_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

constexpr size_t kHeadSize = 7;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kHeadSize + kQueryHeadSize)
        return 0;
    const uint8_t options = data[0];
    size_t rest = size - kHeadSize - kQueryHeadSize;
    const size_t indexSize = std::min<size_t>(static_cast<uint32_t>(FuzzLe32(data + 1)), rest);
    rest -= indexSize;
    const size_t sideSize = std::min<size_t>(data[5] | (data[6] << 8), rest);
    rest -= sideSize;
    const uint8_t* queryHead = data + kHeadSize;
    const uint8_t* index = queryHead + kQueryHeadSize;
    const uint8_t* side = index + indexSize;
    const uint8_t* dataFile = side + sideSize;

    const std::string vok = WriteFuzzRecording(index, indexSize, side, sideSize, dataFile, rest, (options & 1) != 0);

    CRecordFile rec;
    if (!rec.Open(vok.c_str()))
        return 0;
    const FuzzMotionQuery q = FuzzQueryOf(queryHead, rec);

    const MotionResult fast = SearchMotion(rec, q.query, nullptr, q.nChunkEntries);
    CheckMotionResult(fast, q.query);
    if (SearchMotionPlain(rec, q.query) != fast)
        std::abort();
    (void)MotionEventsByStart(fast.events);
    (void)MotionClips(fast.events, q.aroundMicros, &rec);
    (void)MotionReels(fast.events, q.aroundMicros, &rec);

    // The cache of an open recording can always be built, and gives what the files give.
    CMotionCache cache;
    if (!cache.Build(rec) || SearchMotionCached(rec, cache, q.query, nullptr, q.nChunkEntries) != fast)
        std::abort();
    const ActivityStrip strip = BuildActivity(rec, cache, q.tStripFrom, q.tStripTo, q.nBuckets, q.query.dwChannels);
    CheckStrip(strip, q);
    if (BuildActivityPlain(rec, q.tStripFrom, q.tStripTo, q.nBuckets, q.query.dwChannels) != strip)
        std::abort();

    // Through its file: taken back for the same recording, and still the same.
    const std::string path = FuzzFolder() + "/motion.qmc";
    CMotionCache loaded;
    std::string why;
    if (!cache.Save(path, &why) || !loaded.Load(path, rec, &why) ||
        SearchMotionCached(rec, loaded, q.query, nullptr, q.nChunkEntries) != fast ||
        BuildActivity(rec, loaded, q.tStripFrom, q.tStripTo, q.nBuckets, q.query.dwChannels) != strip)
        std::abort();
    return 0;
}
