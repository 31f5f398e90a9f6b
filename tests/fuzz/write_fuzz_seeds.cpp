// Writes seed inputs for the fuzz targets: for the JPEG and frame targets real key frames and
// changed-block strips as the recorder makes them, and JPEGs with restart intervals, 16-bit tables,
// optimised Huffman tables, a comment segment, and the kinds the decoder turns down (progressive,
// 4:2:2); for the recording targets small recordings of both versions, with and without a side file,
// leading blocks and empty records, packed into each target's input format; for the bookmark target
// ExportJson's text and files of other shapes, for the motion targets small_recording.h's recording
// (and a cache built of it) with queries of every kind.
// Usage: write_fuzz_seeds CORPUS_FOLDER  (writes CORPUS_FOLDER/<target>/seed-* for fuzz_jpeg, fuzz_frame,
// fuzz_record, fuzz_recording, fuzz_bookmarks, fuzz_motion_cache and fuzz_motion)
#include "generator.h"
#include "jpeg_encoder.h"
#include "picture.h"
#include "recording_writer.h"
#include "small_recording.h"
#include "search/bookmarks.h"
#include "search/motion_cache.h"
#include "store/record_file.h"

#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int64_t kTime = 1715689800;

using Options = mkrec::JpegOptions;

Bytes Encode(const Bytes& rgb, int width, int height, const Options& o)
{
    Bytes out;
    if (!mkrec::EncodeJpegWith(rgb, width, height, o, out)) {
        std::fprintf(stderr, "libjpeg could not encode a seed\n");
        std::exit(1);
    }
    return out;
}

Bytes Scene(int channel, int width, int height, int frame)
{
    Bytes rgb;
    mkrec::RenderScene(channel, width, height, kTime, frame, rgb);
    return rgb;
}

void Write(const std::filesystem::path& path, const Bytes& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    std::fclose(f);
}

// One frame in the fuzz_frame input format: flags, block count, payload length, payload.
void AppendFrame(Bytes& input, bool key, bool reinit, int blocks, const Bytes& payload)
{
    const size_t length = std::min<size_t>(payload.size(), 0xFFFF);
    input.push_back(static_cast<uint8_t>((key ? 1 : 0) | (reinit ? 2 : 0)));
    input.push_back(static_cast<uint8_t>(blocks));
    input.push_back(static_cast<uint8_t>(blocks >> 8));
    input.push_back(static_cast<uint8_t>(length));
    input.push_back(static_cast<uint8_t>(length >> 8));
    input.insert(input.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(length));
}

// The picture sizes of fuzz_frame, in its order.
constexpr int kSizes[4][2] = {{352, 288}, {160, 120}, {64, 48}, {32, 8}};

Bytes ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Append(Bytes& to, const Bytes& from)
{
    to.insert(to.end(), from.begin(), from.end());
}

void PutLe(Bytes& to, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        to.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The three files of a recording.
struct RecordingFiles {
    Bytes data, index, side;
};

// Writes a recording into the scratch folder `scratch` (made empty first).
void WriteScratch(const mkrec::Recording& rec, const std::filesystem::path& scratch)
{
    std::filesystem::remove_all(scratch);
    std::filesystem::create_directories(scratch);
    std::string err;
    if (!mkrec::WriteRecording(rec, (scratch / "rec.vok").string(), &err)) {
        std::fprintf(stderr, "cannot write a seed recording: %s\n", err.c_str());
        std::exit(1);
    }
}

// Writes the recording and reads its files back, through a scratch folder in `scratch`.
RecordingFiles MakeFiles(const mkrec::Recording& rec, const std::filesystem::path& scratch)
{
    WriteScratch(rec, scratch);
    RecordingFiles files{ReadFile(scratch / "rec.vok"), ReadFile(scratch / "rec.vkx"), {}};
    if (rec.writeKif)
        files.side = ReadFile(scratch / "ksinfo.kif");
    std::filesystem::remove_all(scratch);
    return files;
}

RecordingFiles MakeFiles(const mkrec::Plan& plan, const std::filesystem::path& scratch)
{
    return MakeFiles(mkrec::BuildRecording(plan), scratch);
}

mkrec::ChannelPlan Channel(int channel, int width, int height, int fps, int keyInterval)
{
    mkrec::ChannelPlan c = mkrec::MakeChannel(channel, width, height, fps, keyInterval);
    c.quality = 50;
    return c;
}

// A fuzz_record input: shape byte, split, then either the whole index and data files (raw headers) or
// the index records and the data file's frame records, each without its file header.
Bytes RecordInput(uint8_t shape, const RecordingFiles& files)
{
    const bool raw = shape & 2;
    const size_t indexHead = raw ? 0 : (shape & 1) ? 1080 : 1116;
    const size_t dataHead = raw ? 0 : 32;
    const Bytes index(files.index.begin() + static_cast<std::ptrdiff_t>(indexHead), files.index.end());
    Bytes input = {shape};
    PutLe(input, static_cast<uint32_t>(index.size()), 4);
    Append(input, index);
    input.insert(input.end(), files.data.begin() + static_cast<std::ptrdiff_t>(dataHead), files.data.end());
    return input;
}

// A fuzz_recording input: its 12-byte head, then the index, side and data files.
Bytes RecordingInput(uint8_t options, uint8_t pick, uint8_t steps, uint8_t exportFrames, uint16_t seekSeconds,
                     const RecordingFiles& files)
{
    Bytes input = {options, pick, steps, exportFrames};
    PutLe(input, seekSeconds, 2);
    PutLe(input, static_cast<uint32_t>(files.index.size()), 4);
    PutLe(input, static_cast<uint32_t>(files.side.size()), 2);
    Append(input, files.index);
    Append(input, files.side);
    Append(input, files.data);
    return input;
}

// A motion query head (motion_query.h): flags, channels, minimum blocks, gap and shortest event in
// tenths of a second, chunk entries, buckets, and the region.
Bytes QueryHead(uint8_t flags, uint16_t channels, uint8_t minBlocks, uint8_t gapTenths, uint8_t durationTenths,
                uint8_t chunk, uint8_t buckets, int32_t x = 0, int32_t y = 0, int32_t w = 0, int32_t h = 0)
{
    Bytes head = {flags};
    PutLe(head, channels, 2);
    head.insert(head.end(), {minBlocks, gapTenths, durationTenths, chunk, buckets});
    for (int32_t v : {x, y, w, h})
        PutLe(head, static_cast<uint32_t>(v), 4);
    return head;
}

// The queries of the motion seeds: every channel and the whole picture; channels 1 and 3 in two regions
// (rows 1 of channel 1, and the part moved by the region's size), chunks of 3 entries; channels 3 and 6
// in a region reaching over the top left corner, in two seconds of the recording, chunks of one entry.
const Bytes kQueryAll = QueryHead(0, 0xFFFF, 1, 20, 0, 0, 16);
const Bytes kQueryRegions = QueryHead(1 | 2, 0x0005, 2, 10, 5, 3, 40, 0, 16, 48, 16);
const Bytes kQueryCorner = QueryHead(1 | 4 | (2 << 3) | (1 << 6), 0x0024, 1, 5, 0, 1, 7, -8, -8, 24, 24);

Bytes Prefixed(Bytes head, const Bytes& rest)
{
    Append(head, rest);
    return head;
}

Bytes TextBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// fuzz_bookmarks: a file of three bookmarks as ExportJson writes it (tags, a note, a title beyond
// ASCII, several channels, one entered with its ends reversed), read by Load, imported, and imported
// over bookmarks of the same ids; then files of other shapes and bookmarks of wrong or extreme values.
void WriteBookmarkSeeds(const std::filesystem::path& dir, const std::filesystem::path& scratch)
{
    std::filesystem::create_directories(dir);
    WriteScratch(small_recording::Make(), scratch);
    CRecordFile rec;
    if (!rec.Open((scratch / "rec.vok").c_str())) {
        std::fprintf(stderr, "cannot open the seed recording\n");
        std::exit(1);
    }
    const auto at = [](int64_t s) { return (small_recording::kStart + s) * 1'000'000; };
    CBookmarks marks;
    marks.Add({0, at(1), at(3) + 250'000, 0x0005, "Lieferwagen \xC3\xBC" "ber die Einfahrt", "left at 12:30:03",
               {"vehicle", "gate"}});
    marks.Add({0, at(6), at(4), 0x0020, "reversed", "", {}});
    marks.Add({0, at(7), at(7), 0x8000, "", "", {"last channel"}});
    const std::string text = marks.ExportJson(rec);
    Write(dir / "seed-load-valid", Prefixed({1}, TextBytes(text)));
    Write(dir / "seed-import-valid", Prefixed({0}, TextBytes(text)));
    Write(dir / "seed-import-over-same-ids", Prefixed({2}, TextBytes(text)));

    const std::string id = "\"" + rec.GetRecordingIdHex() + "\"";
    const auto file = [&](const std::string& recording, const std::string& pairing, const std::string& bookmarks) {
        return "{\"recording\": " + recording + ", \"pairing\": " + pairing + ", \"nextId\": 4, \"bookmarks\": " +
               bookmarks + "}\n";
    };
    const auto bookmark = [](const std::string& id, const std::string& start, const std::string& end,
                             const std::string& channels) {
        return "{\"id\": " + id + ", \"startMicros\": " + start + ", \"endMicros\": " + end + ", \"channels\": [" +
               channels + "], \"title\": \"t\", \"tags\": [\"a\"]}";
    };
    const std::string one = "[" + bookmark("1", std::to_string(at(1)), std::to_string(at(2)), "1") + "]";
    const struct {
        const char* name;
        uint8_t options;
        std::string text;
    } shapes[] = {
        {"seed-load-recording-null", 1, file("null", "1", one)},
        {"seed-load-recording-object", 1, file("{}", "1", one)},
        {"seed-load-pairing-text", 1, file(id, "\"one\"", one)},
        {"seed-load-bookmarks-object", 1, file(id, "1", "{}")},
        {"seed-import-id-max", 0,
         file(id, "1", "[" + bookmark("2147483647", std::to_string(at(1)), std::to_string(at(2)), "2") + "]")},
        {"seed-import-micros-extreme", 0,
         file(id, "1", "[" + bookmark("5", "-9223372036854775808", "9223372036854775807", "1, 16") + ", " +
                           bookmark("6", "9223372036854775000", "9223372036854775807", "3") + "]")},
        {"seed-import-channels-outside", 0,
         file(id, "1", "[" + bookmark("7", std::to_string(at(1)), std::to_string(at(2)), "0, 17") + "]")},
        {"seed-import-wrong-types", 0,
         file(id, "1", "[{\"id\": 8, \"startMicros\": 1.5, \"endMicros\": \"2\", \"channels\": 1, \"title\": 5}]")},
    };
    for (const auto& shape : shapes)
        Write(dir / shape.name, Prefixed({shape.options}, TextBytes(shape.text)));
    std::filesystem::remove_all(scratch);
}

// fuzz_motion_cache: the payload of a cache built of small_recording.h's recording under each of the
// three queries, once more ending at a page's end, the whole file with its header (which names the
// files' modification times of the run that made it: Load turns it down), a payload cut inside its
// reasons, one whose first two entries' records are swapped, one whose channel 1 has a head before the
// one ahead of it, and one whose head names segments past the last.
void WriteMotionCacheSeeds(const std::filesystem::path& dir, const std::filesystem::path& scratch)
{
    std::filesystem::create_directories(dir);
    WriteScratch(small_recording::Make(), scratch);
    CRecordFile rec;
    CMotionCache cache;
    std::string why;
    if (!rec.Open((scratch / "rec.vok").c_str()) || !cache.Build(rec) || !cache.Save((scratch / "c.qmc").string(), &why)) {
        std::fprintf(stderr, "cannot build the seed cache: %s\n", why.c_str());
        std::exit(1);
    }
    const Bytes whole = ReadFile(scratch / "c.qmc");
    const Bytes payload(whole.begin() + CMotionCache::Header::kSize, whole.end());
    Write(dir / "seed-built-all", Prefixed(Prefixed({0}, kQueryAll), payload));
    Write(dir / "seed-built-regions", Prefixed(Prefixed({0}, kQueryRegions), payload));
    Write(dir / "seed-built-corner", Prefixed(Prefixed({0}, kQueryCorner), payload));
    Write(dir / "seed-built-page-end", Prefixed(Prefixed({2}, kQueryAll), payload));
    Write(dir / "seed-whole-file", Prefixed(Prefixed({1}, kQueryAll), whole));

    // The tables' positions: sizes (count, 8 bytes each), reasons (count, length and text each), entries.
    const auto le32 = [&](size_t at) {
        return static_cast<uint32_t>(payload[at] | payload[at + 1] << 8 | payload[at + 2] << 16 | payload[at + 3] << 24);
    };
    size_t at = 4 + 8 * size_t{le32(0)};
    const size_t reasonsAt = at;
    const uint32_t reasons = le32(at);
    at += 4;
    for (uint32_t k = 0; k < reasons; ++k)
        at += 2 + (payload[at] | payload[at + 1] << 8);
    const size_t offsetsAt = at + 4;
    Write(dir / "seed-cut-in-reasons", Prefixed(Prefixed({0}, kQueryAll), Bytes(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(reasonsAt + 7))));
    Bytes swapped = payload;
    std::swap_ranges(swapped.begin() + static_cast<std::ptrdiff_t>(offsetsAt),
                     swapped.begin() + static_cast<std::ptrdiff_t>(offsetsAt + 4),
                     swapped.begin() + static_cast<std::ptrdiff_t>(offsetsAt + 4));
    Write(dir / "seed-records-swapped", Prefixed(Prefixed({0}, kQueryRegions), swapped));

    // Channel 1's heads (the first after the 16 counts): its second and third swapped, so that a head
    // comes before the one ahead of it; and its first changed-block head naming segments past the last.
    using Field = CMotionCache::HeadField;
    const size_t headsAt = offsetsAt + 4 * kRecordChannels;
    if (le32(offsetsAt) >= 3) {
        Bytes reordered = payload;
        std::swap_ranges(reordered.begin() + static_cast<std::ptrdiff_t>(headsAt + CMotionCache::kHeadSize),
                         reordered.begin() + static_cast<std::ptrdiff_t>(headsAt + 2 * CMotionCache::kHeadSize),
                         reordered.begin() + static_cast<std::ptrdiff_t>(headsAt + 2 * CMotionCache::kHeadSize));
        Write(dir / "seed-heads-out-of-order", Prefixed(Prefixed({0}, kQueryAll), reordered));
    }
    for (uint32_t k = 0; k < le32(offsetsAt); ++k) {
        const size_t head = headsAt + CMotionCache::kHeadSize * k;
        if (payload[head + Field::kKind] != CMotionCache::kChanged)
            continue;
        Bytes past = payload;
        platform::StoreLe32(&past[head + Field::kFirstSegment], 0xFFFFFFF0u);
        Write(dir / "seed-segments-past-the-last", Prefixed(Prefixed({0}, kQueryAll), past));
        break;
    }
    std::filesystem::remove_all(scratch);
}

// A fuzz_motion input: its 7-byte head, the query head, then the index, side and data files.
Bytes MotionInput(const Bytes& query, const RecordingFiles& files)
{
    Bytes input = {static_cast<uint8_t>(files.side.empty() ? 0 : 1)};
    PutLe(input, static_cast<uint32_t>(files.index.size()), 4);
    PutLe(input, static_cast<uint32_t>(files.side.size()), 2);
    Append(input, query);
    Append(input, files.index);
    Append(input, files.side);
    Append(input, files.data);
    return input;
}

// fuzz_motion: small_recording.h's recording under the three queries, as version 256 with a side file,
// and a generated one of real changed-block frames with leading blocks and empty index records.
void WriteMotionSeeds(const std::filesystem::path& dir, const std::filesystem::path& scratch)
{
    std::filesystem::create_directories(dir);
    mkrec::Recording small = small_recording::Make();
    const RecordingFiles v512 = MakeFiles(small, scratch);
    Write(dir / "seed-small-all", MotionInput(kQueryAll, v512));
    Write(dir / "seed-small-regions", MotionInput(kQueryRegions, v512));
    Write(dir / "seed-small-corner", MotionInput(kQueryCorner, v512));
    small.version = 256;
    small.writeKif = true;
    small.kifBias = 60;
    Write(dir / "seed-small-v256-side", MotionInput(kQueryAll, MakeFiles(small, scratch)));

    mkrec::Plan plan;
    plan.channels = {Channel(1, 32, 16, 2, 4)};
    plan.segments = {{kTime, 2}};
    plan.leadingEvery = 2;
    plan.emptyEvery = 3;
    Write(dir / "seed-generated-leading-empty", MotionInput(kQueryRegions, MakeFiles(plan, scratch)));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path jpegDir = std::filesystem::path(argv[1]) / "fuzz_jpeg";
    const std::filesystem::path frameDir = std::filesystem::path(argv[1]) / "fuzz_frame";
    std::filesystem::create_directories(jpegDir);
    std::filesystem::create_directories(frameDir);

    // JPEG images.
    const Bytes small = Scene(1, 64, 48, 2);
    const Bytes tiny = Scene(6, 32, 32, 5);
    Write(jpegDir / "seed-key64x48", mkrec::EncodeJpeg(small.data(), 64, 48, 75));
    Write(jpegDir / "seed-key160x120", mkrec::EncodeJpeg(Scene(2, 160, 120, 1).data(), 160, 120, 50));
    const Bytes strip = mkrec::StripPicture(Scene(3, 352, 288, 4), 352, 288,
                                            {mkrec::BlockNumber(3, 2), mkrec::BlockNumber(10, 9), mkrec::BlockNumber(21, 17)});
    Write(jpegDir / "seed-strip3", mkrec::EncodeJpeg(strip.data(), 16, 48, 90));
    Options o;
    o.restartMcus = 1;
    Write(jpegDir / "seed-restart1", Encode(tiny, 32, 32, o));
    o = Options{};
    o.restartMcus = 3;
    o.comment = "seed \xFF\xD9 comment";
    Write(jpegDir / "seed-restart3-comment", Encode(small, 64, 48, o));
    o = Options{};
    o.wideTables = true;
    Write(jpegDir / "seed-wide-tables", Encode(tiny, 32, 32, o));
    o = Options{};
    o.optimiseTables = true;
    o.quality = 95;
    Write(jpegDir / "seed-optimised", Encode(tiny, 32, 32, o));
    o = Options{};
    o.progressive = true;
    Write(jpegDir / "seed-progressive", Encode(tiny, 32, 32, o));
    o = Options{};
    o.lumaV = 1;
    Write(jpegDir / "seed-422", Encode(tiny, 32, 32, o));

    // Frame runs: a key frame and three changed-block frames per size and mode, then one that changes
    // size in the middle and one whose key frame has the wrong size.
    for (int s = 0; s < 4; ++s) {
        const int w = kSizes[s][0], h = kSizes[s][1];
        Bytes run[2];
        Bytes prev = Scene(s, w, h, 0);
        const Bytes key = mkrec::KeyPayload(prev, w, h, 75);
        for (Bytes& r : run)
            AppendFrame(r, true, false, 0, key);
        for (int f = 1; f <= 3; ++f) {
            const Bytes cur = Scene(s, w, h, 4 * f);
            std::vector<uint16_t> blocks;
            const Bytes payload = mkrec::ChangedPayload(prev, cur, w, h, 75, &blocks);
            for (Bytes& r : run)
                AppendFrame(r, false, false, static_cast<int>(blocks.size()), payload);
            prev = cur;
        }
        for (int mode = 0; mode < 2; ++mode) {
            Bytes input = {static_cast<uint8_t>(mode | (s << 1))};
            input.insert(input.end(), run[mode].begin(), run[mode].end());
            Write(frameDir / ("seed-" + std::to_string(w) + "x" + std::to_string(h) + "-mode" + std::to_string(mode)),
                  input);
        }
    }
    {
        // 64 x 48, then Init for 32 x 8 and a key frame of that size, then a 64 x 48 key frame (wrong size).
        Bytes input = {static_cast<uint8_t>(1 | (2 << 1))};
        AppendFrame(input, true, false, 0, mkrec::KeyPayload(small, 64, 48, 75));
        AppendFrame(input, true, true, 0, mkrec::KeyPayload(Scene(5, 32, 8, 1), 32, 8, 75));
        AppendFrame(input, true, false, 0, mkrec::KeyPayload(small, 64, 48, 75));
        Write(frameDir / "seed-resize", input);
    }

    // Recordings. The times lie on 14 May 2024 (UTC), one recording across midnight into the 15th.
    const std::filesystem::path recordDir = std::filesystem::path(argv[1]) / "fuzz_record";
    const std::filesystem::path recordingDir = std::filesystem::path(argv[1]) / "fuzz_recording";
    const std::filesystem::path scratch = std::filesystem::path(argv[1]) / "scratch-recording";
    std::filesystem::create_directories(recordDir);
    std::filesystem::create_directories(recordingDir);
    constexpr int64_t kMidnight = 1715731200;  // 2024-05-15 00:00:00 UTC

    // fuzz_record never decodes: tiny synthetic payloads, many frames.
    mkrec::Plan plan;
    plan.syntheticPayload = true;
    plan.channels = {Channel(0, 352, 288, 4, 5), Channel(9, 704, 240, 2, 3)};
    plan.segments = {{kTime, 3}, {kTime + 40, 2}};
    plan.writeKif = true;
    plan.kifBias = -120;
    const RecordingFiles withSide = MakeFiles(plan, scratch);
    Write(recordDir / "seed-v512-raw-side", RecordInput(2 | 4, withSide));
    Write(recordDir / "seed-v512", RecordInput(0, withSide));
    plan.writeKif = false;
    plan.leadingEvery = 3;
    plan.emptyEvery = 4;
    plan.surplus = 2;
    Write(recordDir / "seed-v512-leading-empty-surplus-raw", RecordInput(2, MakeFiles(plan, scratch)));
    plan.leadingEvery = plan.emptyEvery = plan.surplus = 0;
    plan.version = 256;
    plan.segments = {{kMidnight - 2, 4}};
    const RecordingFiles v256 = MakeFiles(plan, scratch);
    Write(recordDir / "seed-v256", RecordInput(1, v256));
    Write(recordDir / "seed-v256-raw", RecordInput(1 | 2, v256));

    // fuzz_recording decodes, steps and exports: real pictures, small ones. Channel 1 at 64 x 48 and
    // channel 4 at 80 x 32 (half height: line-doubled), two short periods on one day.
    plan = mkrec::Plan();
    plan.channels = {Channel(0, 64, 48, 2, 3), Channel(3, 80, 32, 1, 2)};
    plan.segments = {{kTime, 3}, {kTime + 30, 2}};
    plan.writeKif = true;
    plan.kifBias = 60;
    const RecordingFiles pictures = MakeFiles(plan, scratch);
    // Channel 1, AVI of ten seconds from the start of the second period; steps 3 forward, 2 back.
    const auto secondOfDay = [](int64_t t) { return static_cast<uint16_t>(((t % 86400) + 86400) % 86400); };
    Write(recordingDir / "seed-v512-avi", RecordingInput(1, 0, 3 | (2 << 3), 5, secondOfDay(kTime + 30), pictures));
    // Channel 4 (line-doubled), the whole day to MP4; steps 7 forward, 7 back.
    Write(recordingDir / "seed-v512-doubled-mp4", RecordingInput(1 | 2 | 4, 3, 0x3F, 7, secondOfDay(kTime + 1), pictures));
    // Version 256 without a side file, across midnight: channel 1's second day.
    plan.version = 256;
    plan.writeKif = false;
    plan.channels = {Channel(0, 32, 32, 2, 2)};
    plan.segments = {{kMidnight - 2, 4}};
    Write(recordingDir / "seed-v256-second-day", RecordingInput(0, 0x10, 2 | (1 << 3), 3, 1, MakeFiles(plan, scratch)));
    // Leading blocks of every kind and empty index records between the frames.
    plan.version = 512;
    plan.channels = {Channel(5, 48, 32, 2, 4)};
    plan.segments = {{kTime, 4}};
    plan.leadingEvery = 2;
    plan.emptyEvery = 3;
    Write(recordingDir / "seed-v512-leading-empty", RecordingInput(0, 5, 4 | (3 << 3), 4, secondOfDay(kTime + 2),
                                                                   MakeFiles(plan, scratch)));

    const std::filesystem::path root = argv[1];
    WriteBookmarkSeeds(root / "fuzz_bookmarks", scratch);
    WriteMotionCacheSeeds(root / "fuzz_motion_cache", scratch);
    WriteMotionSeeds(root / "fuzz_motion", scratch);

    std::printf("seeds written to %s\n", argv[1]);
    return 0;
}
