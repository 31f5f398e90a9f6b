// Loads a motion cache file of fuzzed bytes for a recording (CMotionCache::Load) and, when it is taken,
// searches through it (SearchMotionCached), builds the activity strip from it (BuildActivity), lists the
// events' clips and reels, and saves it again (the same bytes must come out).
//
// Load takes a file only when its header names the open recording as it is now (identifier, pairing,
// index version and entries, the files' sizes and modification times) and the payload's XXH3 checksum
// matches, neither of which a fuzzer can find: so the input is mostly the payload alone, behind a header
// the target writes for its recording with the payload's size and checksum.
//
// Input: byte 0, the query head (motion_query.h, kQueryHeadSize bytes), then the payload:
//   byte 0  bit 0: the rest is the whole file as it is, header included (the header checks);
//           bit 1: the payload is cut, or padded with zero bytes, so that the file ends where a page of
//           memory ends: a read past the end of the mapped file then faults rather than finding the
//           page's zero fill
// The recording is small_recording.h's, written once into the process's own folder; the header is the
// one a cache the target builds and saves of it at start carries, its payload size and checksum then
// replaced for each input.
#include "fuzz_files.h"
#include "motion_query.h"
#include "small_recording.h"
#include "platform/byte_order.h"
#include "search/activity.h"
#include "search/motion_cache.h"
#include "store/record_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

std::vector<uint8_t> ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The recording, opened once, and the header of a cache of it as Save writes it.
struct Fixture {
    CRecordFile rec;
    std::vector<uint8_t> header;
};

const Fixture& Setup()
{
    static Fixture* fixture = [] {
        const std::string& folder = FuzzFolder();
        std::string err;
        if (!mkrec::WriteRecording(small_recording::Make(), folder + "/rec.vok", &err))
            std::abort();
        auto* f = new Fixture;
        CMotionCache built;
        if (!f->rec.Open((folder + "/rec.vok").c_str()) || !built.Build(f->rec) ||
            !built.Save(folder + "/built.qmc", &err))
            std::abort();
        f->header = ReadWhole(folder + "/built.qmc");
        if (f->header.size() < CMotionCache::Header::kSize)
            std::abort();
        f->header.resize(CMotionCache::Header::kSize);
        return f;
    }();
    return *fixture;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 + kQueryHeadSize)
        return 0;
    const Fixture& fixture = Setup();
    const CRecordFile& rec = fixture.rec;
    const uint8_t options = data[0];
    const FuzzMotionQuery q = FuzzQueryOf(data + 1, rec);
    data += 1 + kQueryHeadSize;
    size -= 1 + kQueryHeadSize;

    std::vector<uint8_t> file;
    if (options & 1) {
        file.assign(data, data + size);
    } else {
        std::vector<uint8_t> payload(data, data + size);
        if (options & 2) {
            const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
            const size_t whole = CMotionCache::Header::kSize + payload.size();
            payload.resize(whole <= page ? page - CMotionCache::Header::kSize : whole / page * page - CMotionCache::Header::kSize, 0);
        }
        file = fixture.header;
        platform::StoreLe64(file.data() + CMotionCache::Header::kPayloadSize, payload.size());
        platform::StoreLe64(file.data() + CMotionCache::Header::kChecksum, CMotionCache::Checksum(payload.data(), payload.size()));
        file.insert(file.end(), payload.begin(), payload.end());
    }
    const std::string path = FuzzFolder() + "/cache.qmc";
    WriteAll(path, file.data(), file.size());

    CMotionCache cache;
    std::string why;
    if (!cache.Load(path, rec, &why)) {
        if (why.empty() || cache.IsReady())
            std::abort();  // a file turned down says why and leaves the cache empty
        return 0;
    }
    if (cache.GetEntryCount() != rec.GetEntryCount())
        std::abort();

    const MotionResult result = SearchMotionCached(rec, cache, q.query, nullptr, q.nChunkEntries);
    CheckMotionResult(result, q.query);
    (void)MotionEventsByStart(result.events);
    (void)MotionReels(result.events, q.aroundMicros, &rec);
    CheckStrip(BuildActivity(rec, cache, q.tStripFrom, q.tStripTo, q.nBuckets, q.query.dwChannels), q);

    // A loaded cache saved again is the file it was loaded from.
    const std::string saved = FuzzFolder() + "/saved.qmc";
    if (!cache.Save(saved, &why) || ReadWhole(saved) != file)
        std::abort();
    unlink(saved.c_str());
    return 0;
}
