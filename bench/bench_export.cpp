// Exporting a channel of 2,000 frames at 704 x 576 to AVI: the whole job (read, decode, caption,
// compress, write) measured against the `ffmpeg` command encoding the same decoded and captioned I420
// pictures from a raw file with msmpeg4v2 at the same quantiser and key-frame interval, in the same run.
// Prints the frame rates and the ratio job / ffmpeg (the goal is at least 0.9).
#include "codec/frame_decoder.h"
#include "export/avi_writer.h"
#include "export/convert_job.h"
#include "generator.h"
#include "output/caption.h"
#include "platform/events.h"
#include "platform/message.h"
#include "store/record_file.h"

#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 704;
constexpr int kHeight = 576;
constexpr int kFrames = 2000;
constexpr int kFps = 25;
constexpr int kKeyInterval = 100;  // what the writer forces; ffmpeg gets the same with -g
std::string g_folder;
std::string g_recording;
std::string g_raw;
int g_quantiser = 0;

// Drops the job's messages: the benchmark only waits for the job to return.
class DiscardPoster : public CMessagePoster {
public:
    bool Post(CMsgTarget*, UINT, WPARAM, LPARAM) override { return true; }
};

void MakeRecording()
{
    mkrec::Plan plan;
    plan.version = 512;
    mkrec::ChannelPlan ch;
    ch.channel = 0;
    ch.width = kWidth;
    ch.height = kHeight;
    ch.fps = kFps;
    ch.keyInterval = kFps;  // a key frame a second
    plan.channels.push_back(ch);
    const int64_t start = 1715677200;  // 2024-05-14 09:00:00 UTC
    plan.segments = {{start, kFrames / kFps}};
    const mkrec::Recording rec = mkrec::BuildRecording(plan);
    g_recording = g_folder + "/bench.vok";
    std::string err;
    if (rec.frames.size() != kFrames || !mkrec::WriteRecording(rec, g_recording, &err)) {
        std::fprintf(stderr, "cannot make the recording: %s\n", err.c_str());
        std::exit(1);
    }
}

// The pictures the job compresses, decoded and captioned as the job does it, into a raw I420 file.
void WriteRawPictures()
{
    CRecordFile rec;
    if (!rec.Open(g_recording.c_str()))
        std::exit(1);
    g_raw = g_folder + "/pictures.yuv";
    FILE* f = std::fopen(g_raw.c_str(), "wb");
    if (!f)
        std::exit(1);
    CFrameDecoder decoder;
    decoder.Init(kWidth, kHeight, 0);
    std::vector<BYTE> picture(kWidth * kHeight * 3 / 2);
    FrameInfo info;
    int n = 0;
    while (const BYTE* payload = rec.ReadNextFrame(1, info)) {
        const BYTE* decoded = decoder.Decode(payload, info.nLength, info.bKeyFrame, info.nBlocks);
        std::copy(decoded, decoded + picture.size(), picture.begin());
        StampLumaCaptions(picture.data(), kWidth, kWidth, kHeight, info.nChannel, info.tTime);
        std::fwrite(picture.data(), 1, picture.size(), f);
        ++n;
    }
    std::fclose(f);
    if (n != kFrames) {
        std::fprintf(stderr, "decoded %d frames\n", n);
        std::exit(1);
    }
}

void BM_ExportJob(benchmark::State& state)
{
    CRecordFile rec;
    if (!rec.Open(g_recording.c_str())) {
        state.SkipWithError("cannot open the recording");
        return;
    }
    const std::string out = g_folder + "/job.avi";
    DiscardPoster poster;
    for (auto _ : state) {
        CAviWriter writer;
        CFrameDecoder decoder;
        CEventSet abort(1);
        if (!writer.Open(out.c_str())) {
            state.SkipWithError("cannot create the AVI file");
            return;
        }
        rec.Rewind();
        CConvertJob job;
        job.m_pRecord = &rec;
        job.m_pDecoder = &decoder;
        job.m_pWriter = &writer;
        job.m_pAbort = &abort;
        job.m_nChannel = 0;
        job.m_bWholeTime = TRUE;
        job.m_nRateSel = kFps;
        job.m_pPoster = &poster;
        ConvertThread(&job);
        writer.Close();
        if (job.m_nWritten != kFrames) {
            state.SkipWithError("the job did not write every frame");
            return;
        }
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(kFrames), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["avi_bytes"] = static_cast<double>(std::filesystem::file_size(out));
}

void BM_FfmpegEncode(benchmark::State& state)
{
    const std::string out = g_folder + "/ffmpeg.avi";
    char command[1024];
    std::snprintf(command, sizeof command,
                  "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt yuv420p -s %dx%d -r %d -i '%s' -c:v msmpeg4v2 "
                  "-qscale:v %d -g %d '%s'",
                  kWidth, kHeight, kFps, g_raw.c_str(), g_quantiser, kKeyInterval, out.c_str());
    for (auto _ : state) {
        if (std::system(command) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(kFrames), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["avi_bytes"] = static_cast<double>(std::filesystem::file_size(out));
}

BENCHMARK(BM_FfmpegEncode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ExportJob)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);


}  // namespace

int main(int argc, char** argv)
{
    AVIFileInit();
    char pattern[] = "/tmp/quorvin-bench-XXXXXX";
    const char* folder = mkdtemp(pattern);
    if (!folder)
        return 1;
    g_folder = folder;
    g_quantiser = QuantiserForQuality(9000);  // the export's quality
    MakeRecording();
    WriteRawPictures();
    std::printf("recording: %d frames of %dx%d, %d per second, quantiser %d\n", kFrames, kWidth, kHeight, kFps,
                g_quantiser);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::filesystem::remove_all(g_folder);

    const auto ffmpeg = reporter.times.find("BM_FfmpegEncode");
    const auto job = reporter.times.find("BM_ExportJob");
    if (ffmpeg == reporter.times.end() || job == reporter.times.end() || job->second <= 0)
        return 1;
    const double ratio = ffmpeg->second / job->second;
    std::printf("job %.0f frames/s, ffmpeg encode %.0f frames/s\n", kFrames / (job->second / 1000.0),
                kFrames / (ffmpeg->second / 1000.0));
    std::printf("ratio job / ffmpeg encode = %.2f (goal: at least 0.90)\n", ratio);
    return 0;
}
