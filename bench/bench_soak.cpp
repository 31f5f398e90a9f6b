// Soak benchmark: a 200,000-frame, 16-channel recording is played through the video panel (its
// playback thread, the view's composition and hand-over, the posted reports), stepped backward and
// exported (AVI and MP4 of one channel, and all channels at once), round after round. The heap in use
// (glibc's mallinfo2, all arenas) and the resident set (/proc/self/statm) are read before the first
// round and after each. What the program keeps between rounds does not change, so the figures after
// the warm-up rounds and after the last round must agree: the ratios last / after warm-up are printed
// (goal: at most 1.02 for the heap, 1.05 for the resident set).
//
// Why three warm-up rounds: the resident set also holds what glibc keeps for later threads — the stacks
// of ended threads (a cache of up to 40 MiB) and one malloc arena per thread up to 8 per core — and
// every round starts new export threads. Measured on 2 cores: 67.3, 68.6, 71.3, 70.7, 70.7, 70.5,
// 70.9 MiB after rounds 1-7 while the heap in use stayed at 6.7 MiB: the cache is full after the third.
//
// Usage: bench_soak [ROUNDS] (default 6, at least 4). Runs offscreen without a display. Exits 2 when
// a goal is missed.

#include "bench_recording.h"
#include "report_line.h"
#include "export/avi_writer.h"
#include "export/channel_export.h"
#include "playback/playback_engine.h"
#include "playback/video_panel.h"
#include "platform/qt/qt_message.h"
#include "platform/message.h"
#include "store/record_file.h"

#include <QApplication>
#include <QEventLoop>

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

// 16 channels x 5 frames a second x 2,500 seconds = 200,000 frames of 176 x 144, a key frame every
// 10 frames of a channel.
constexpr int kChannels = 16;
constexpr int kWidth = 176;
constexpr int kHeight = 144;
constexpr int kFps = 5;
constexpr int kKeyInterval = 10;
constexpr int kSeconds = 2500;
constexpr int kFrames = kChannels * kFps * kSeconds;
constexpr int kBackwardSteps = 3000;  // per round, on one channel
constexpr int kWarmUpRounds = 3;

struct Memory {
    double heapMiB = 0;      // bytes handed out by malloc and not freed
    double residentMiB = 0;  // pages of the process in memory
};

Memory Measure()
{
    // Freed memory the allocator still holds is not in use; trimming first makes the resident set
    // comparable between two points.
    malloc_trim(0);
    Memory m;
    const struct mallinfo2 info = mallinfo2();
    m.heapMiB = static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    m.residentMiB = static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
    return m;
}

// The player window's part: notes the end of play.
class PlayerStandIn : public CWndBase {
public:
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM) override
    {
        if (msg == WM_PANEL_NOTIFY && wParam == PANEL_END_OF_RANGE && loop)
            loop->quit();
        return 0;
    }
    QEventLoop* loop = nullptr;
};

class NullSink : public CPlaybackSink {
public:
    void ShowFrame(const BYTE*, int, int, int32_t, int) override {}
    void FrameRead(int32_t) override {}
    void PictureSizeChanged(int, int) override {}
};

struct RoundCounts {
    int played = 0;
    int backward = 0;
    int exported = 0;
};

// One round: every channel played to its end at delay 0, one channel stepped backward, and exports.
bool Round(CRecordFile& rec, PlayerStandIn& window, CVideoPanel& panel, const std::string& outDir, int round,
           RoundCounts& counts)
{
    for (int c = 0; c < kChannels; ++c) {
        panel.SelectChannel(c);
        panel.GoToStart();
        QEventLoop loop;
        window.loop = &loop;
        panel.PlayForward();
        loop.exec();
        window.loop = nullptr;
        counts.played += kFps * kSeconds;
    }
    panel.Pause();

    // Backward steps through the engine, as the step button does (each decodes from the key frame).
    {
        NullSink sink;
        CPlaybackEngine engine(&sink);
        engine.SetRecording(&rec);
        engine.SelectChannel(round % kChannels);
        engine.GoToEnd();
        for (int i = 0; i < kBackwardSteps && engine.Step(FALSE); ++i)
            counts.backward += 1;
    }

    // An AVI and an MP4 of one channel, then every channel at once, into a fresh folder each time.
    const std::string folder = outDir + "/round" + std::to_string(round);
    std::filesystem::create_directories(folder);
    for (ExportFormat format : {ExportFormat::Avi, ExportFormat::Mp4}) {
        ExportPlan plan;
        plan.recording = rec.GetDataPath();
        plan.wholeTime = true;
        plan.tStart = rec.GetRangeStart();
        plan.tEnd = rec.GetRangeEnd();
        plan.format = format;
        plan.recordingId = rec.GetRecordingIdHex();
        auto one = PlanChannelExports(rec, plan, round % kChannels, folder);
        if (RunChannelExports(rec, plan, one, 1, nullptr) != kExportOk) {
            std::fprintf(stderr, "export failed: %s\n", one.empty() ? "" : one[0]->err.c_str());
            return false;
        }
        counts.exported += one[0]->written.load();
    }
    {
        ExportPlan plan;
        plan.recording = rec.GetDataPath();
        plan.wholeTime = false;
        plan.tStart = rec.GetRangeStart();
        plan.tEnd = rec.GetRangeStart() + 600;
        plan.format = ExportFormat::Avi;
        plan.recordingId = rec.GetRecordingIdHex();
        auto all = PlanChannelExports(rec, plan, -1, folder + "/all");
        std::filesystem::create_directories(folder + "/all");
        if (RunChannelExports(rec, plan, all, std::max(1u, std::thread::hardware_concurrency()), nullptr) != kExportOk) {
            std::fprintf(stderr, "export of all channels failed\n");
            return false;
        }
        for (const auto& ch : all)
            counts.exported += ch->written.load();
    }
    std::filesystem::remove_all(folder);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(kWarmUpRounds + 1, std::atoi(argv[1])) : 6;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    CQtMessageScope messages;
    AVIFileInit();  // FFmpeg's own log down to errors, as the player has it
    const BenchFolder folder;
    const std::string& dirPath = folder.path();

    const auto t0 = std::chrono::steady_clock::now();
    const std::string path = WriteBenchRecording(dirPath, kChannels, kWidth, kHeight, kFps, kKeyInterval, kSeconds, kFrames);
    const double makeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("recording: %d channels, %d frames of %dx%d (made in %.0f s); %d rounds\n", kChannels, kFrames, kWidth,
                kHeight, makeSeconds, rounds);

    CRecordFile rec;
    if (!rec.Open(path.c_str()) || !rec.SelectRange(rec.GetEntries()[0].tTime, rec.GetEntries()[kFrames - 1].tTime)) {
        std::fprintf(stderr, "cannot open the recording\n");
        return 1;
    }
    PlayerStandIn window;
    window.resize(640, 480);
    window.show();
    CVideoPanel panel;
    const RECT r{18, 16, 460, 348};
    panel.Create(r, &window, 3020);
    panel.SetRecording(&rec);
    panel.SetDelay(0);
    QApplication::processEvents();

    const Memory before = Measure();
    Memory first;
    for (int round = 0; round < rounds; ++round) {
        RoundCounts counts;
        const auto start = std::chrono::steady_clock::now();
        if (!Round(rec, window, panel, dirPath, round, counts))
            return 1;
        QApplication::processEvents();
        const Memory now = Measure();
        if (round + 1 == kWarmUpRounds)
            first = now;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("round %d: played %d, stepped back %d, exported %d frames in %.1f s; heap %.2f MiB, resident %.1f MiB\n",
                    round + 1, counts.played, counts.backward, counts.exported, seconds, now.heapMiB, now.residentMiB);
        std::fflush(stdout);
    }
    const Memory last = Measure();
    panel.DestroyWindow();

    std::printf("before the first round: heap %.1f MiB, resident %.1f MiB\n", before.heapMiB, before.residentMiB);
    const double heapRatio = last.heapMiB / first.heapMiB;
    const double residentRatio = last.residentMiB / first.residentMiB;
    std::printf("heap after the last round / after warm-up = %.3f (goal: at most 1.02)\n", heapRatio);
    std::printf("resident after the last round / after warm-up = %.3f (goal: at most 1.05)\n", residentRatio);
    ReportRatio("bench_soak", "heap in use after the last round (200,000 frames, 16 channels)",
                "after the warm-up rounds", heapRatio, "at most 1.02");
    ReportRatio("bench_soak", "resident set after the last round", "after the warm-up rounds", residentRatio,
                "at most 1.05");
    return heapRatio <= 1.02 && residentRatio <= 1.05 ? 0 : 2;
}
