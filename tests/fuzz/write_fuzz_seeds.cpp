// Writes seed inputs for the fuzz targets: for the JPEG and frame targets real key frames and
// changed-block strips as the recorder makes them, and JPEGs with restart intervals, 16-bit tables,
// optimised Huffman tables, a comment segment, and the kinds the decoder turns down (progressive,
// 4:2:2); for the recording targets small recordings of both versions, with and without a side file,
// leading blocks and empty records, packed into each target's input format.
// Usage: write_fuzz_seeds CORPUS_FOLDER  (writes CORPUS_FOLDER/<target>/seed-* for fuzz_jpeg, fuzz_frame,
// fuzz_record and fuzz_recording)
#include "generator.h"
#include "jpeg_encoder.h"
#include "picture.h"
#include "recording_writer.h"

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

// Builds the plan's recording and reads its files back, through a scratch folder in `scratch`.
RecordingFiles MakeFiles(const mkrec::Plan& plan, const std::filesystem::path& scratch)
{
    std::filesystem::remove_all(scratch);
    std::filesystem::create_directories(scratch);
    std::string err;
    if (!mkrec::WriteRecording(mkrec::BuildRecording(plan), (scratch / "rec.vok").string(), &err)) {
        std::fprintf(stderr, "cannot write a seed recording: %s\n", err.c_str());
        std::exit(1);
    }
    RecordingFiles files{ReadFile(scratch / "rec.vok"), ReadFile(scratch / "rec.vkx"), {}};
    if (plan.writeKif)
        files.side = ReadFile(scratch / "ksinfo.kif");
    std::filesystem::remove_all(scratch);
    return files;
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

    std::printf("seeds written to %s\n", argv[1]);
    return 0;
}
