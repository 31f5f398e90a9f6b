// Writes seed inputs for the JPEG and frame fuzz targets: real key frames and changed-block strips as
// the recorder makes them, and JPEGs with restart intervals, 16-bit tables, optimised Huffman tables,
// a comment segment, and the kinds the decoder turns down (progressive, 4:2:2).
// Usage: write_fuzz_seeds CORPUS_FOLDER  (writes CORPUS_FOLDER/fuzz_jpeg/seed-* and fuzz_frame/seed-*)
#include "jpeg_encoder.h"
#include "picture.h"

#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <filesystem>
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
    std::printf("seeds written to %s and %s\n", jpegDir.c_str(), frameDir.c_str());
    return 0;
}
