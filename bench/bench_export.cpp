// Exporting a channel of 2,000 frames at 704 x 576, each figure against a reference in the same run:
// - AVI: the whole job (read, decode, caption, compress, write) against the `ffmpeg` command encoding
//   the same decoded and captioned I420 pictures from a raw file with msmpeg4v2 at the same quantiser
//   and key-frame interval (goal: job / ffmpeg at least 0.9);
// - MP4: the job with the H.264 writer against `ffmpeg -c:v libx264` with the writer's settings (preset,
//   constant quality, key interval, one thread, faststart) on the same pictures (goal: at least 0.9);
// - manifest: the AVI job with everything the manifest needs (the payload hash fed by the job, the
//   source files hashed beside it as the command line does, the output hashed, the manifest written)
//   against the job alone (goal: at most 10 % more time).
// Prints the frame rates and the ratios.
#include "codec/frame_decoder.h"
#include "export/avi_writer.h"
#include "export/convert_job.h"
#include "export/export_manifest.h"
#include "manifest/manifest.h"
#include "export/mp4_writer.h"
#include "export/video_output.h"
#include "generator.h"
#include "output/caption.h"
#include "platform/events.h"
#include "platform/message.h"
#include "store/record_file.h"

#include "bench_recording.h"
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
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
    g_recording = WriteBenchRecording(g_folder, 1, kWidth, kHeight, kFps, kFps, kFrames / kFps, kFrames);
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

// One export of the whole recording through output, as the command line runs it; with bManifest also
// everything its manifest needs. False (and the benchmark skipped) when the job did not write every frame.
bool RunJob(benchmark::State& state, CRecordFile& rec, VideoOutput& output, const std::string& out, bool bManifest)
{
    DiscardPoster poster;
    CFrameDecoder decoder;
    CEventSet abort(1);
    if (!output.Open(out)) {
        state.SkipWithError("cannot create the file");
        return false;
    }
    // The command line hashes the sources on a thread of their own while the job runs.
    std::vector<ManifestFile> sources;
    std::thread sourceHasher;
    if (bManifest)
        sourceHasher = std::thread([&] { DescribeSources(rec, sources, nullptr); });
    rec.Rewind();
    CPayloadHasher hasher;
    CConvertJob job;
    job.m_pRecord = &rec;
    job.m_pDecoder = &decoder;
    job.m_pOutput = &output;
    job.m_pAbort = &abort;
    job.m_nChannel = 0;
    job.m_bWholeTime = TRUE;
    job.m_nRateSel = kFps;
    job.m_pHasher = bManifest ? &hasher : nullptr;
    job.m_pPoster = &poster;
    ConvertThread(&job);
    output.Close();
    if (bManifest) {
        sourceHasher.join();
        ExportManifest manifest;
        manifest.format = "avi";
        manifest.sources = sources;
        FillManifestFromJob(job, true, manifest);
        manifest.payloadSha256 = hasher.FinishHex();
        if (!AddManifestOutput(out, manifest, nullptr) || !WriteManifest(manifest, out + ".manifest.json", nullptr)) {
            state.SkipWithError("cannot write the manifest");
            return false;
        }
    }
    if (job.m_nWritten != kFrames) {
        state.SkipWithError("the job did not write every frame");
        return false;
    }
    return true;
}

// The export job into a new Output (AviOutput or Mp4Writer) each iteration, written to fileName in
// the benchmark's folder, whose size is reported as the counter sizeName.
template <class Output>
void RunExportJob(benchmark::State& state, const char* fileName, const char* sizeName, bool bManifest)
{
    CRecordFile rec;
    if (!rec.Open(g_recording.c_str())) {
        state.SkipWithError("cannot open the recording");
        return;
    }
    const std::string out = g_folder + "/" + fileName;
    for (auto _ : state) {
        Output output;
        if (!RunJob(state, rec, output, out, bManifest))
            return;
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(kFrames), benchmark::Counter::kIsIterationInvariantRate);
    state.counters[sizeName] = static_cast<double>(std::filesystem::file_size(out));
}

void BM_ExportJob(benchmark::State& state)
{
    RunExportJob<AviOutput>(state, "job.avi", "avi_bytes", false);
}

void BM_ExportJobWithManifest(benchmark::State& state)
{
    RunExportJob<AviOutput>(state, "job.avi", "avi_bytes", true);
}

void BM_Mp4ExportJob(benchmark::State& state)
{
    RunExportJob<Mp4Writer>(state, "job.mp4", "mp4_bytes", false);
}

void BM_FfmpegX264(benchmark::State& state)
{
    const std::string out = g_folder + "/ffmpeg.mp4";
    char command[1024];
    std::snprintf(command, sizeof command,
                  "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt yuv420p -s %dx%d -r %d -i '%s' -c:v libx264 "
                  "-preset %s -crf %d -g %d -threads 1 -color_range tv -colorspace smpte170m -movflags +faststart '%s'",
                  kWidth, kHeight, kFps, g_raw.c_str(), kMp4Preset, kMp4Crf, kMp4KeyInterval, out.c_str());
    for (auto _ : state) {
        if (std::system(command) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(kFrames), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["mp4_bytes"] = static_cast<double>(std::filesystem::file_size(out));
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

BENCHMARK(BM_FfmpegEncode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(BM_ExportJob)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(BM_ExportJobWithManifest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(BM_FfmpegX264)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(BM_Mp4ExportJob)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);


}  // namespace

int main(int argc, char** argv)
{
    AVIFileInit();
    const BenchFolder folder;
    g_folder = folder.path();
    g_quantiser = QuantiserForQuality(9000);  // the export's quality
    MakeRecording();
    WriteRawPictures();
    std::printf("recording: %d frames of %dx%d, %d per second, quantiser %d\n", kFrames, kWidth, kHeight, kFps,
                g_quantiser);

    // The repetitions run interleaved, so that each figure and its reference see the same spells of a
    // busy machine (the job alone varied from 1.32 to 1.53 s between two runs on a shared machine).
    RatioReporter reporter;
    RunInterleaved(argc, argv, reporter);

    // Each ratio whose two benchmarks ran (a --benchmark_filter may leave some out).
    const auto time = [&reporter](const char* name) {
        const auto it = reporter.times.find(name);
        return it == reporter.times.end() ? 0.0 : it->second;
    };
    bool any = false;
    if (time("BM_FfmpegEncode") > 0 && time("BM_ExportJob") > 0) {
        std::printf("AVI: job %.0f frames/s, ffmpeg encode %.0f frames/s\n", kFrames / (time("BM_ExportJob") / 1000.0),
                    kFrames / (time("BM_FfmpegEncode") / 1000.0));
        std::printf("ratio job / ffmpeg encode = %.2f (goal: at least 0.90)\n",
                    time("BM_FfmpegEncode") / time("BM_ExportJob"));
        ReportRatio("bench_export", "AVI export job (frames/s)", "ffmpeg msmpeg4v2 encode of the decoded pictures",
                    time("BM_FfmpegEncode") / time("BM_ExportJob"), "at least 0.90");
        any = true;
    }
    if (time("BM_FfmpegX264") > 0 && time("BM_Mp4ExportJob") > 0) {
        std::printf("MP4: job %.0f frames/s, ffmpeg libx264 %.0f frames/s\n",
                    kFrames / (time("BM_Mp4ExportJob") / 1000.0), kFrames / (time("BM_FfmpegX264") / 1000.0));
        std::printf("ratio MP4 job / ffmpeg libx264 = %.2f (goal: at least 0.90)\n",
                    time("BM_FfmpegX264") / time("BM_Mp4ExportJob"));
        ReportRatio("bench_export", "MP4 export job (frames/s)", "ffmpeg -c:v libx264, same settings and pictures",
                    time("BM_FfmpegX264") / time("BM_Mp4ExportJob"), "at least 0.90");
        any = true;
    }
    if (time("BM_ExportJob") > 0 && time("BM_ExportJobWithManifest") > 0) {
        std::printf("ratio job with manifest / job alone = %.3f (goal: at most 1.10)\n",
                    time("BM_ExportJobWithManifest") / time("BM_ExportJob"));
        ReportRatio("bench_export", "AVI export with manifest hashing (time)", "the same export without",
                    time("BM_ExportJobWithManifest") / time("BM_ExportJob"), "at most 1.10");
        any = true;
    }
    return any ? 0 : 1;
}
