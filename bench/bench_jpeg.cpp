// Decoding the recorder's JPEGs with CJpegDecoder, measured against libjpeg-turbo decoding the same
// images into planar YUV without upsampling (its fast integer transform) in the same run. Prints the
// ratio ours / libjpeg-turbo of the time per image for key frames (goal at most 1.0) and for
// changed-block strips (goal at most 0.5), and the frames per second of CFrameDecoder's whole RGB path
// over a key frame and ten changed-block frames, beside libjpeg-turbo doing the same work to BGR. And the
// eighth-size decode of the key frames to BGR (a sample per block from its DC coefficient, the colour
// conversion of those) against libjpeg-turbo's own 1/8-scaled decode to BGR (goal at most 1.0).
#include "codec/color.h"
#include "codec/frame_decoder.h"
#include "codec/jpeg_decoder.h"
#include "picture.h"

#include "ratio_reporter.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int64_t kTime = 1715689800;  // 2024-05-14 12:30:00 UTC, a whole second
constexpr int kFps = 6;                // recorder frame rate for the changed-block sequence

struct Image {
    std::string name;
    bool strip = false;
    int width = 0, height = 0;
    std::vector<uint8_t> jpeg;
};

std::vector<Image> g_images;
tjhandle g_turbo = nullptr;
std::vector<uint8_t> g_turboOut;  // allocated once, large enough for every image

// Blocks of a w x h rectangle of the block grid with its top-left block at (bx, by), row by row.
std::vector<uint16_t> BlockRect(int bx, int by, int w, int h)
{
    std::vector<uint16_t> blocks;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            blocks.push_back(mkrec::BlockNumber(bx + x, by + y));
    return blocks;
}

void MakeImages()
{
    std::vector<uint8_t> big, small;
    mkrec::RenderScene(2, 704, 576, kTime, 3, big);
    mkrec::RenderScene(5, 352, 288, kTime, 3, small);
    // Changed regions as a moving object leaves them: around the middle of the picture.
    const struct {
        int blocks;
        std::vector<uint16_t> list;
    } strips[] = {{1, BlockRect(22, 18, 1, 1)}, {6, BlockRect(21, 17, 3, 2)}, {40, BlockRect(18, 16, 8, 5)}};
    for (int quality : {75, 90}) {
        const std::string q = "_q" + std::to_string(quality);
        g_images.push_back({"key704x576" + q, false, 704, 576, mkrec::EncodeJpeg(big.data(), 704, 576, quality)});
        g_images.push_back({"key352x288" + q, false, 352, 288, mkrec::EncodeJpeg(small.data(), 352, 288, quality)});
        for (const auto& s : strips) {
            const std::vector<uint8_t> rgb = mkrec::StripPicture(big, 704, 576, s.list);
            g_images.push_back({"strip" + std::to_string(s.blocks) + q, true, 16, 16 * s.blocks,
                                mkrec::EncodeJpeg(rgb.data(), 16, 16 * s.blocks, quality)});
        }
    }
}

// A key frame and ten changed-block frames of a 704 x 576 channel at 6 frames a second.
struct Sequence {
    std::vector<std::vector<uint8_t>> payloads;
    std::vector<int> blocks;  // block count per frame; the key frame has none
    int totalBlocks = 0;
};
Sequence g_sequence;

void MakeSequence()
{
    std::vector<uint8_t> prev, cur;
    mkrec::RenderScene(4, 704, 576, kTime, 0, prev);
    g_sequence.payloads.push_back(mkrec::KeyPayload(prev, 704, 576, 75));
    g_sequence.blocks.push_back(0);
    for (int f = 1; f <= 10; ++f) {
        mkrec::RenderScene(4, 704, 576, kTime + f / kFps, f, cur);
        std::vector<uint16_t> list;
        g_sequence.payloads.push_back(mkrec::ChangedPayload(prev, cur, 704, 576, 75, &list));
        g_sequence.blocks.push_back(static_cast<int>(list.size()));
        g_sequence.totalBlocks += static_cast<int>(list.size());
        prev.swap(cur);
    }
}

void BM_Ours(benchmark::State& state, const Image* image)
{
    CJpegDecoder decoder;
    const BYTE* data = image->jpeg.data();
    const int length = static_cast<int>(image->jpeg.size());
    for (auto _ : state) {
        decoder.BeginImage();
        int size = 0;
        BYTE* out = decoder.DecodeImage(data, length, &size);
        if (!out || decoder.m_nWidth != image->width || decoder.m_nHeight != image->height) {
            state.SkipWithError("CJpegDecoder did not decode the image");
            break;
        }
        benchmark::DoNotOptimize(out);
        decoder.EndImage();
    }
}

void BM_Turbo(benchmark::State& state, const Image* image)
{
    unsigned char* data = const_cast<unsigned char*>(image->jpeg.data());
    const unsigned long length = image->jpeg.size();
    for (auto _ : state) {
        if (tjDecompressToYUV2(g_turbo, data, length, g_turboOut.data(), image->width, 1, image->height,
                               TJFLAG_FASTDCT) != 0) {
            state.SkipWithError("libjpeg-turbo did not decode the image");
            break;
        }
        benchmark::ClobberMemory();
    }
}

void BM_OursReduced(benchmark::State& state, const Image* image)
{
    CJpegDecoder decoder;
    const BYTE* data = image->jpeg.data();
    const int length = static_cast<int>(image->jpeg.size());
    const int w = image->width / 8, h = 2 * ((image->height + 15) / 16);
    std::vector<BYTE> bgr(static_cast<size_t>(w) * h * 3);
    for (auto _ : state) {
        decoder.BeginImage();
        if (!decoder.DecodeImageReduced(data, length, nullptr)) {
            state.SkipWithError("CJpegDecoder did not decode the image");
            break;
        }
        ConvertYuvToRgb24(decoder.GetPlane(0), decoder.GetPlane(1), decoder.GetPlane(2), bgr.data(), w, h);
        benchmark::DoNotOptimize(bgr.data());
        decoder.EndImage();
    }
}

void BM_TurboReduced(benchmark::State& state, const Image* image)
{
    unsigned char* data = const_cast<unsigned char*>(image->jpeg.data());
    const unsigned long length = image->jpeg.size();
    const tjscalingfactor eighth = {1, 8};
    const int w = TJSCALED(image->width, eighth), h = TJSCALED(image->height, eighth);
    for (auto _ : state) {
        if (tjDecompress2(g_turbo, data, length, g_turboOut.data(), w, 0, h, TJPF_BGR, TJFLAG_FASTDCT) != 0) {
            state.SkipWithError("libjpeg-turbo did not decode the image");
            break;
        }
        benchmark::ClobberMemory();
    }
}

void BM_FrameDecoder(benchmark::State& state)
{
    CFrameDecoder decoder;
    decoder.Init(704, 576, 1);
    const size_t n = g_sequence.payloads.size();
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i) {
            const std::vector<uint8_t>& p = g_sequence.payloads[i];
            BYTE* picture = decoder.Decode(p.data(), static_cast<int>(p.size()), i == 0 ? TRUE : FALSE,
                                           g_sequence.blocks[i]);
            benchmark::DoNotOptimize(picture);
        }
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}

// The same work done with libjpeg-turbo: each JPEG to BGR (fast transform, nearest chroma like ours),
// the strips' blocks copied into the picture.
void BM_FrameTurbo(benchmark::State& state)
{
    const int width = 704, height = 576;
    std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 3);
    std::vector<uint8_t> work(picture.size());
    const size_t n = g_sequence.payloads.size();
    const int flags = TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE;
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i) {
            const std::vector<uint8_t>& p = g_sequence.payloads[i];
            const int blocks = g_sequence.blocks[i];
            unsigned char* jpeg = const_cast<unsigned char*>(p.data()) + 2 * blocks;
            const unsigned long length = p.size() - 2 * blocks;
            if (i == 0) {
                if (tjDecompress2(g_turbo, jpeg, length, picture.data(), width, 0, height, TJPF_BGR, flags) != 0) {
                    state.SkipWithError("libjpeg-turbo did not decode the key frame");
                    break;
                }
                continue;
            }
            if (tjDecompress2(g_turbo, jpeg, length, work.data(), 16, 0, 16 * blocks, TJPF_BGR, flags) != 0) {
                state.SkipWithError("libjpeg-turbo did not decode a strip");
                break;
            }
            for (int b = 0; b < blocks; ++b) {
                const int bx = p[2 * b], by = p[2 * b + 1];
                for (int r = 0; r < 16; ++r)
                    std::memcpy(&picture[((16 * by + r) * static_cast<size_t>(width) + 16 * bx) * 3],
                                &work[(16 * b + r) * 48], 48);
            }
        }
        benchmark::DoNotOptimize(picture.data());
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}


}  // namespace

int main(int argc, char** argv)
{
    MakeImages();
    MakeSequence();
    g_turbo = tjInitDecompress();
    if (!g_turbo)
        return 1;
    size_t largest = 0;
    for (const Image& image : g_images) {
        if (image.jpeg.empty())
            return 1;
        largest = std::max<size_t>(largest, tjBufSizeYUV2(image.width, 1, image.height, TJSAMP_420));
    }
    g_turboOut.assign(largest, 0);
    // Every JPEG of the sequence must decode to its expected size, or the frame decoder would skip it.
    CJpegDecoder check;
    for (size_t i = 0; i < g_sequence.payloads.size(); ++i) {
        const std::vector<uint8_t>& p = g_sequence.payloads[i];
        const int blocks = g_sequence.blocks[i];
        check.BeginImage();
        const bool ok = p.size() > 2 * static_cast<size_t>(blocks) &&
                        check.DecodeImage(p.data() + 2 * blocks, static_cast<int>(p.size()) - 2 * blocks, nullptr) &&
                        check.m_nWidth == (i == 0 ? 704 : 16) && check.m_nHeight == (i == 0 ? 576 : 16 * blocks);
        check.EndImage();
        if (!ok) {
            std::fprintf(stderr, "frame %zu of the sequence does not decode\n", i);
            return 1;
        }
    }
    std::printf("images:");
    for (const Image& image : g_images)
        std::printf(" %s %zu B;", image.name.c_str(), image.jpeg.size());
    std::printf("\nsequence: key frame %zu B, 10 changed-block frames with %d blocks in all\n",
                g_sequence.payloads[0].size(), g_sequence.totalBlocks);

    const auto registerImage = [](const std::string& name, void (*fn)(benchmark::State&, const Image*), const Image& image) {
        benchmark::RegisterBenchmark((name + "/" + image.name).c_str(), fn, &image)
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.1)
            ->Repetitions(5);
    };
    for (const Image& image : g_images) {
        registerImage("ours", BM_Ours, image);
        registerImage("turbo", BM_Turbo, image);
    }
    for (const Image& image : g_images) {
        if (image.strip)
            continue;
        registerImage("reduced-ours", BM_OursReduced, image);
        registerImage("reduced-turbo", BM_TurboReduced, image);
    }
    benchmark::RegisterBenchmark("frames/ours", BM_FrameDecoder)->Unit(benchmark::kMicrosecond)->MinTime(0.2)->Repetitions(5);
    benchmark::RegisterBenchmark("frames/turbo", BM_FrameTurbo)->Unit(benchmark::kMicrosecond)->MinTime(0.2)->Repetitions(5);

    // Interleaved repetitions: each image's two decoders see the same spells of a busy machine (run one
    // after the other, the 704x576 q75 key frame once came out at 1.09 of libjpeg-turbo instead of 0.77).
    RatioReporter reporter;
    RunInterleaved(argc, argv, reporter);
    tjDestroy(g_turbo);

    std::printf("\ntime per image, ours / libjpeg-turbo (planar YUV, fast transform):\n");
    for (const Image& image : g_images) {
        const auto ours = reporter.times.find("ours/" + image.name);
        const auto turbo = reporter.times.find("turbo/" + image.name);
        if (ours == reporter.times.end() || turbo == reporter.times.end() || turbo->second <= 0)
            continue;
        const double goal = image.strip ? 0.5 : 1.0;
        std::printf("ratio %-16s %.2f (goal: at most %.2f)  [%.1f us / %.1f us]\n", image.name.c_str(),
                    ours->second / turbo->second, goal, ours->second, turbo->second);
        const std::string what = "JPEG decode " + image.name + " (time)";
        ReportRatio("bench_jpeg", what.c_str(), "libjpeg-turbo, same image", ours->second / turbo->second,
                    image.strip ? "at most 0.50" : "at most 1.00");
    }
    for (const Image& image : g_images) {
        const auto ours = reporter.times.find("reduced-ours/" + image.name);
        const auto turbo = reporter.times.find("reduced-turbo/" + image.name);
        if (image.strip || ours == reporter.times.end() || turbo == reporter.times.end() || turbo->second <= 0)
            continue;
        std::printf("ratio reduced %-16s %.2f (goal: at most 1.00)  [%.1f us / %.1f us]\n", image.name.c_str(),
                    ours->second / turbo->second, ours->second, turbo->second);
        const std::string what = "JPEG reduced decode " + image.name + " to BGR at 1/8 (time)";
        ReportRatio("bench_jpeg", what.c_str(), "libjpeg-turbo's 1/8-scaled decode to BGR", ours->second / turbo->second,
                    "at most 1.00");
    }
    const auto ours = reporter.rates.find("frames/ours");
    const auto turbo = reporter.rates.find("frames/turbo");
    if (ours != reporter.rates.end())
        std::printf("frame decoder, RGB mode, 704x576, key frame + 10 changed-block frames: %.0f frames/s\n",
                    ours->second);
    if (ours != reporter.rates.end() && turbo != reporter.rates.end() && ours->second > 0)
        std::printf("ratio frames ours / libjpeg-turbo to BGR with the same patching: %.2f (time per frame; %.0f "
                    "frames/s)\n",
                    turbo->second / ours->second, turbo->second);
    if (ours != reporter.rates.end() && turbo != reporter.rates.end() && ours->second > 0)
        ReportRatio("bench_jpeg", "frame decoder, key + 10 changed-block frames to RGB (time)",
                    "libjpeg-turbo with the same patching", turbo->second / ours->second, "none");
    return 0;
}
