// The playback path of the video panel at 704 x 576, measured against the engine alone in one run:
//  - BM_EngineForward: the engine stepping through 2,000 frames with no view (the reference);
//  - BM_PanelPlaying: the panel's playback thread playing the same frames at delay 0 with the view
//    presenting (decode, captions, hand-over) while the GUI thread takes the frame notifications as the
//    player does and paints the newest picture whenever it gets to it; goal: at least 0.8 of the
//    engine's rate;
//  - BM_PaintScaled: one paint of a 704 x 576 picture scaled into a 1280 x 1024 view (offscreen),
//    against one frame of a 60 Hz screen (16.7 ms); goal: at most 0.25;
//  - BM_BackwardStep: a backward step (decode from the key frame up to the frame) with a key frame
//    every 100 frames and no checkpoints, against one forward frame; no goal, it shows the cost of
//    decoding from the key.
//  - backward steps with checkpoints (the panel's 256 MB): every backward step from the last frame to
//    the first, timed one by one; goal: the p95 at most 1.2 forward steps. The memory the checkpoints
//    held at most, against the budget; goal: at most 1. And paced play backward at 1x on the skipping
//    clock: each picture's lateness; goal: the p95 at most one 60 Hz refresh, no picture key frames only.
//  - paced play (not a Google benchmark: it runs on a clock of its own, whose waits take no time while
//    the work, decoding included, takes its real time): the same recording played at 1x, 2x, 4x and 8x
//    by CPacedPlay and the engine; each picture's lateness is the clock when its decode has ended less
//    its due time; goal: the p95 of the worst speed at most one 60 Hz refresh (16.7 ms). And an hour of a
//    176 x 144 channel at 6 frames/s played at 1x: the drift, the clock's run from the first frame to the
//    last less the recording's, against 20 ms; goal: at most 1.
//    And the recording split into three file pairs, as a recorder splits its backup, played as one at
//    1x: the p95 lateness of the pictures within a second of a seam between pairs; goal: at most one
//    60 Hz refresh.
//  - the mosaic (also on its own loop): 16 channels of 704 x 576 at 6 frames/s played at 8x, the master
//    clock moving one 60 Hz refresh's worth of recording (133 ms) per turn, as fast as the tiles decode
//    on two threads. The recorded time played per wall time against 8x; goal: at least 1. The pictures
//    shown per second against twice the single-channel engine's rate over the same frames (each channel
//    alone in turn); goal: at least 0.8. And an hour of 16 channels of 176 x 144 at 6 frames/s played the
//    same way: at every turn, how many frames each tile's picture lies behind its channel's latest frame
//    at the master time; goal: at most one.
//  - hover thumbnails, cold: 200 thumbnails at random channels and times, each made by a CThumbnails
//    fresh from SetRecording (so each first finds its channel's key frames in the index table), on the
//    16-channel D1 recording (the decode's share) and on the hour of 16 channels (the table's share);
//    goal: the p95 at most 50 ms.
#include "generator.h"
#include "output/channel_view.h"
#include "platform/qt/qt_message.h"
#include "playback/mosaic_playback.h"
#include "playback/pacing.h"
#include "playback/playback_engine.h"
#include "playback/thumbnail.h"
#include "playback/video_panel.h"
#include "store/record_file.h"

#include "bench_recording.h"
#include "ratio_reporter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 704;
constexpr int kHeight = 576;
constexpr int kFps = 25;
constexpr int kFrames = 2000;
constexpr int kKeyInterval = 100;
std::string g_folder;
std::string g_recording;
int32_t g_lastTime = 0;

void MakeRecording()
{
    g_recording = WriteBenchRecording(g_folder, 1, kWidth, kHeight, kFps, kKeyInterval, kFrames / kFps, kFrames);
    g_lastTime = 1715677200 + kFrames / kFps - 1;  // the last frame's second
}

class CountingSink : public CPlaybackSink {
public:
    void ShowFrame(const BYTE*, int, int, int32_t, int) override { ++shown; }
    void FrameRead(int32_t) override { ++read; }
    void PictureSizeChanged(int, int) override {}
    int shown = 0;
    int read = 0;
};

void BM_EngineForward(benchmark::State& state)
{
    CRecordFile rec;
    if (!rec.Open(g_recording.c_str())) {
        state.SkipWithError("cannot open the recording");
        return;
    }
    for (auto _ : state) {
        CountingSink sink;
        CPlaybackEngine engine(&sink);
        engine.SetRecording(&rec);
        engine.SelectChannel(0);
        engine.GoToStart();
        while (engine.Step(TRUE)) {
        }
        if (sink.read != kFrames) {
            state.SkipWithError("the engine did not step every frame");
            return;
        }
    }
    state.counters["fps"] = benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
}

// The player window's part: it takes every 0x41C as the player does (the time is broken into local
// fields) and notes the end.
class PlayerStandIn : public CWndBase {
public:
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg != WM_PANEL_NOTIFY)
            return 0;
        if (wParam == PANEL_FRAME_READ) {
            lastTime = static_cast<int32_t>(lParam);
            const time_t t = static_cast<time_t>(lParam);
            struct tm lt;
            localtime_r(&t, &lt);
            lastHour = lt.tm_hour;
        } else if (wParam == PANEL_END_OF_RANGE) {
            ended = true;
            if (loop)
                loop->quit();
        }
        return 0;
    }
    int32_t lastTime = 0;
    int lastHour = 0;
    bool ended = false;
    QEventLoop* loop = nullptr;
};

void BM_PanelPlaying(benchmark::State& state)
{
    CRecordFile rec;
    if (!rec.Open(g_recording.c_str())) {
        state.SkipWithError("cannot open the recording");
        return;
    }
    PlayerStandIn window;
    window.resize(640, 480);
    window.show();
    CVideoPanel panel;
    RECT r;
    r.left = 18;
    r.top = 16;
    r.right = 460;
    r.bottom = 348;
    panel.Create(r, &window, 3020);
    panel.SetRecording(&rec);
    panel.SelectChannel(0);
    panel.SetDelay(0);
    QApplication::processEvents();
    for (auto _ : state) {
        panel.GoToStart();
        QApplication::processEvents();
        window.lastTime = 0;
        window.ended = false;
        // The GUI thread runs its event loop as the player's does: it sleeps until an event comes.
        QEventLoop loop;
        window.loop = &loop;
        panel.PlayForward();
        loop.exec();
        window.loop = nullptr;
        // The end comes only after every frame has been stepped; the last one was reported before it.
        if (window.lastTime != g_lastTime || panel.GetEngine().GetInfo().tTime != g_lastTime) {
            state.SkipWithError("the panel did not play to the last frame");
            return;
        }
    }
    // The frames after the first one (GoToStart shows it before the clock runs).
    state.counters["fps"] = benchmark::Counter(kFrames - 1, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PaintScaled(benchmark::State& state)
{
    CRecordFile rec;
    if (!rec.Open(g_recording.c_str())) {
        state.SkipWithError("cannot open the recording");
        return;
    }
    CWndBase window;
    window.resize(1280, 1024);
    window.show();
    CChannelView view;
    RECT r;
    r.right = 1280;
    r.bottom = 1024;
    view.Create(r, FALSE, &window, 0);
    // The engine presents its first picture straight into the view.
    class ToView : public CPlaybackSink {
    public:
        explicit ToView(CChannelView& v) : view(v) {}
        void ShowFrame(const BYTE* p, int w, int h, int32_t t, int sub) override { view.ShowFrame(p, w, h, t, sub); }
        void FrameRead(int32_t) override {}
        void PictureSizeChanged(int, int) override {}
        CChannelView& view;
    } sink(view);
    CPlaybackEngine engine(&sink);
    engine.SetRecording(&rec);
    engine.SelectChannel(0);
    engine.GoToStart();
    QApplication::processEvents();
    for (auto _ : state)
        view.repaint();
}

void BM_BackwardStep(benchmark::State& state)
{
    CRecordFile rec;
    if (!rec.Open(g_recording.c_str())) {
        state.SkipWithError("cannot open the recording");
        return;
    }
    CountingSink sink;
    CPlaybackEngine engine(&sink);
    engine.SetRecording(&rec);
    engine.SelectChannel(0);
    engine.GoToEnd();
    for (auto _ : state) {
        if (!engine.Step(FALSE)) {
            state.PauseTiming();
            engine.GoToEnd();
            state.ResumeTiming();
        }
    }
}

// The clock of the paced runs: a wait jumps ahead at once, everything else takes its real time.
class SkippingClock {
public:
    int64_t Now() const
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
                   .count() +
               m_nSkipped;
    }
    void WaitUntil(int64_t t)
    {
        const int64_t now = Now();
        if (t > now)
            m_nSkipped += t - now;
    }

private:
    int64_t m_nSkipped = 0;
};

struct PacedRun {
    std::vector<int64_t> lateness;  // microseconds, one per picture decoded
    std::vector<int> parts;         // the file pair each picture came from, one per picture decoded
    int keyOnly = 0;                // pictures decoded while only key frames were shown
    int64_t firstClock = 0, lastClock = 0;
    int64_t firstRecorded = 0, lastRecorded = 0;
};

PacedRun RunPacedOn(CRecordFile& rec, int nSpeed, bool bForward);

// Plays channel 0 of the recording forward from its start at the speed, on a skipping clock.
PacedRun RunPaced(const std::string& path, int nSpeed, bool bForward = true)
{
    CRecordFile rec;
    if (!rec.Open(path.c_str()))
        return {};
    return RunPacedOn(rec, nSpeed, bForward);
}

// The same on a recording of several file pairs, opened as one.
PacedRun RunPacedJoined(const std::vector<std::string>& paths, int nSpeed)
{
    CRecordFile rec;
    if (!rec.OpenJoined(paths) || rec.GetIndex()->GetPartCount() != static_cast<int>(paths.size()))
        return {};
    return RunPacedOn(rec, nSpeed, true);
}

PacedRun RunPacedOn(CRecordFile& rec, int nSpeed, bool bForward)
{
    PacedRun run;
    CountingSink sink;
    CPlaybackEngine engine(&sink);
    engine.SetRecording(&rec);
    engine.SelectChannel(0);
    engine.SetCheckpointBudget(CVideoPanel::kDefaultCheckpointBytes);
    if (bForward)
        engine.GoToStart();
    else
        engine.GoToEnd();
    CPacedPlay play(engine);
    SkippingClock clock;
    play.Start(clock.Now(), nSpeed, bForward);
    const FrameInfo first = engine.GetInfo();
    run.firstClock = run.lastClock = clock.Now();
    run.firstRecorded = run.lastRecorded = RecordedMicros(first.tTime, first.nSubSecond, play.GetClock());
    for (;;) {
        const PacedAction action = play.Next(clock.Now());
        if (action.kind == PacedAction::End)
            break;
        if (action.kind == PacedAction::Wait) {
            clock.WaitUntil(action.tUntil);
            continue;
        }
        const bool keyOnly = play.IsKeyFramesOnly();
        play.Carry(action, clock.Now());
        const int64_t shown = clock.Now();
        run.lateness.push_back(shown - action.tDue);
        run.keyOnly += keyOnly ? 1 : 0;
        const FrameInfo info = engine.GetInfo();
        run.parts.push_back(rec.GetIndex()->GetPartOf(info.nIndex));
        run.lastClock = shown;
        run.lastRecorded = RecordedMicros(info.tTime, info.nSubSecond, play.GetClock());
    }
    return run;
}

// Every backward step from the channel's last frame to its first, each timed, with the panel's
// checkpoint budget; the most memory the checkpoints held.
std::vector<int64_t> TimeBackwardSteps(const std::string& path, size_t& mostBytes)
{
    std::vector<int64_t> times;
    CRecordFile rec;
    if (!rec.Open(path.c_str()))
        return times;
    CountingSink sink;
    CPlaybackEngine engine(&sink);
    engine.SetRecording(&rec);
    engine.SelectChannel(0);
    engine.SetCheckpointBudget(CVideoPanel::kDefaultCheckpointBytes);
    engine.GoToEnd();
    mostBytes = 0;
    for (;;) {
        const auto t0 = std::chrono::steady_clock::now();
        const BOOL stepped = engine.Step(FALSE);
        const auto t1 = std::chrono::steady_clock::now();
        if (!stepped)
            break;
        times.push_back(std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count());
        mostBytes = std::max(mostBytes, engine.GetCheckpointBytes());
    }
    return times;
}

int64_t Percentile95(std::vector<int64_t> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[(v.size() - 1) * 95 / 100];
}

// The mosaic: every tile's picture by the time and sub-second number it came with, as a player's sink
// keeps them (written on the pool's threads, read between two ShowAt calls).
class MosaicSink : public CMosaicSink {
public:
    struct Shown {
        int32_t time = 0;
        int sub = 0;
        bool valid = false;
    };
    void ShowTile(int n, const BYTE*, int, int, int32_t t, int sub) override { shown[static_cast<size_t>(n)] = {t, sub, true}; }
    void ClearTile(int n, const std::string&) override { shown[static_cast<size_t>(n)].valid = false; }
    std::vector<Shown> shown = std::vector<Shown>(kRecordChannels);
};

struct MosaicRun {
    double wallSeconds = 0;
    int64_t shown = 0;        // pictures the tiles showed
    int64_t recorded = 0;     // the recorded span played (microseconds)
    int mostApart = 0;        // the most frames a tile's picture was behind its latest frame at the master time
    int64_t checks = 0;       // tile positions compared
};

// Plays the recording's channels in the mosaic on nThreads threads, the master clock moving by
// stepMicros of recorded time each turn (one 60 Hz refresh at the speed), as fast as the tiles decode.
MosaicRun RunMosaic(const std::string& path, int nThreads, int64_t stepMicros)
{
    MosaicRun run;
    CRecordFile rec;
    if (!rec.Open(path.c_str()))
        return run;
    MosaicSink sink;
    CMosaicPlayback mosaic(&sink, nThreads);
    mosaic.SetRecording(&rec, 0xFFFFu);
    const CMosaicTimeline& timeline = mosaic.GetTimeline();
    std::vector<int> clocks;
    for (int n = 0; n < mosaic.GetTileCount(); ++n)
        clocks.push_back(ChannelClock(rec, mosaic.GetTileChannel(n)));
    QElapsedTimer timer;
    int64_t nsecs = 0;  // the time in ShowAt: the comparisons below are the benchmark's, not the mosaic's
    for (int64_t t = timeline.GetFirst();; t = std::min(t + stepMicros, timeline.GetLast())) {
        timer.start();
        mosaic.ShowAt(t);
        nsecs += timer.nsecsElapsed();
        for (int n = 0; n < mosaic.GetTileCount(); ++n) {
            const MosaicSink::Shown& s = sink.shown[static_cast<size_t>(n)];
            const int64_t at = s.valid ? RecordedMicros(s.time, s.sub, clocks[static_cast<size_t>(n)]) : INT64_MIN;
            run.mostApart = std::max(run.mostApart, timeline.CountBetween(mosaic.GetTileChannel(n), at, t));
            run.checks += 1;
        }
        if (t == timeline.GetLast())
            break;
    }
    run.wallSeconds = static_cast<double>(nsecs) / 1e9;
    run.shown = mosaic.GetShownPictures();
    run.recorded = timeline.GetLast() - timeline.GetFirst();
    return run;
}

// Microseconds for each of n thumbnails at random channels and instants of the recording, each by a
// CThumbnails fresh from SetRecording; empty when one fails.
std::vector<int64_t> TimeColdThumbnails(const std::string& path, int n)
{
    std::vector<int64_t> times;
    CRecordFile rec;
    if (!rec.Open(path.c_str()))
        return times;
    uint32_t seed = 7;
    const int64_t first = int64_t{rec.GetRangeStart()} * 1'000'000, last = int64_t{rec.GetRangeEnd()} * 1'000'000;
    for (int k = 0; k < n; ++k) {
        seed = seed * 1664525u + 1013904223u;
        const int channel = static_cast<int>(seed >> 28);
        seed = seed * 1664525u + 1013904223u;
        const int64_t t = first + static_cast<int64_t>((seed >> 8) % static_cast<uint32_t>(std::max<int64_t>(1, (last - first) / 1000))) * 1000;
        Thumbnail thumbnail;
        std::string why;
        const auto t0 = std::chrono::steady_clock::now();
        CThumbnails thumbs;
        thumbs.SetRecording(&rec);
        const bool made = thumbs.Make(channel, t, thumbnail, &why);
        const auto t1 = std::chrono::steady_clock::now();
        if (!made) {
            std::fprintf(stderr, "no thumbnail of channel %d: %s\n", channel + 1, why.c_str());
            return {};
        }
        times.push_back(std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count());
    }
    return times;
}

// The single-channel engine's rate over the same frames: each channel played forward alone, one after
// the other, on one thread (frames/s).
double EngineRate(const std::string& path)
{
    CRecordFile rec;
    if (!rec.Open(path.c_str()))
        return 0;
    CountingSink sink;
    CPlaybackEngine engine(&sink);
    engine.SetRecording(&rec);
    QElapsedTimer timer;
    timer.start();
    for (int c = 0; c < kRecordChannels; ++c) {
        engine.SelectChannel(c);
        if (engine.GoToStart())
            while (engine.Step(TRUE)) {
            }
    }
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    return seconds > 0 ? sink.shown / seconds : 0;
}

BENCHMARK(BM_EngineForward)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(5);
BENCHMARK(BM_PanelPlaying)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(5);
BENCHMARK(BM_PaintScaled)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50)->Repetitions(3);
BENCHMARK(BM_BackwardStep)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(300)->Repetitions(3);

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    CQtMessageScope messages;
    const BenchFolder folder;
    g_folder = folder.path();
    MakeRecording();
    std::printf("recording: %d frames of %dx%d, a key frame every %d\n", kFrames, kWidth, kHeight, kKeyInterval);

    // The repetitions of the benchmarks run interleaved, so that a reference and what is measured against
    // it see the same spells of a busy machine (the engine alone varied from 47 to 68 ms on one run).
    RatioReporter reporter;
    RunInterleaved(argc, argv, reporter);

    auto best = [&](const char* name) {
        const auto it = reporter.times.find(name);
        return it == reporter.times.end() ? 0.0 : it->second;
    };
    const double engine = best("BM_EngineForward"), panel = best("BM_PanelPlaying");
    const double paint = best("BM_PaintScaled"), backward = best("BM_BackwardStep");
    if (engine <= 0 || panel <= 0 || paint <= 0 || backward <= 0)
        return 1;
    const double engineFps = kFrames / (engine / 1000.0);
    const double panelFps = (kFrames - 1) / (panel / 1000.0);
    std::printf("engine %.0f frames/s, panel playing %.0f frames/s\n", engineFps, panelFps);
    std::printf("ratio panel / engine = %.2f (goal: at least 0.80)\n", panelFps / engineFps);
    std::printf("paint 704x576 -> 1280x1024: %.2f ms = %.2f of a 60 Hz frame (goal: at most 0.25)\n", paint,
                paint / (1000.0 / 60.0));
    ReportRatio("bench_playback", "video panel playing at delay 0, view presenting (frames/s)",
                "the engine stepping alone", panelFps / engineFps, "at least 0.80");
    ReportRatio("bench_playback", "paint of 704x576 scaled to 1280x1024 (time)", "one 60 Hz frame (16.7 ms)",
                paint / (1000.0 / 60.0), "at most 0.25");
    const double forwardMs = engine / kFrames;
    std::printf("backward step %.2f ms = %.1f forward frames (key frame every %d)\n", backward, backward / forwardMs,
                kKeyInterval);
    ReportRatio("bench_playback", "plain backward step without checkpoints, key frame every 100 (time)",
                "one forward step", backward / forwardMs, "none");

    // Backward steps with checkpoints: the p95 of each step's time. The best of three walks, as the
    // benchmarks above take the best of their repetitions.
    size_t mostBytes = 0;
    double backP95 = 0;
    for (int k = 0; k < 3; ++k) {
        size_t most = 0;
        const std::vector<int64_t> steps = TimeBackwardSteps(g_recording, most);
        if (steps.size() + 1 != static_cast<size_t>(kFrames))
            return 1;
        const double p95 = Percentile95(steps) / 1000.0;
        backP95 = k == 0 ? p95 : std::min(backP95, p95);
        mostBytes = std::max(mostBytes, most);
    }
    std::printf("backward step with checkpoints: p95 %.3f ms = %.2f forward steps; checkpoints held %.1f MB at most\n",
                backP95, backP95 / forwardMs, mostBytes / 1048576.0);
    ReportRatio("bench_playback", "backward step with checkpoints, key frame every 100 (time, p95)", "one forward step",
                backP95 / forwardMs, "at most 1.20");
    ReportRatio("bench_playback", "memory held by checkpoints (bytes, most)", "the setting (256 MB)",
                static_cast<double>(mostBytes) / static_cast<double>(CVideoPanel::kDefaultCheckpointBytes),
                "at most 1.00");
    {
        const PacedRun back = RunPaced(g_recording, kRealTimeSpeed, false);
        if (back.lateness.empty())
            return 1;
        const double p95 = Percentile95(back.lateness) / 1000.0;
        std::printf("paced 1x backward: %zu pictures, %d of them key frames only, lateness p95 %.2f ms\n",
                    back.lateness.size(), back.keyOnly, p95);
        ReportRatio("bench_playback", "paced play backward at 1x, 25 fps 704x576, p95 lateness (time)",
                    "one 60 Hz refresh (16.7 ms)", back.keyOnly > 0 ? 99.0 : p95 / (1000.0 / 60.0), "at most 1.00");
    }

    // Paced play at the speeds that decode every frame.
    double worstP95 = 0;
    for (int nSpeed = kRealTimeSpeed; nSpeed <= kLastEveryFrameSpeed; ++nSpeed) {
        const PacedRun run = RunPaced(g_recording, nSpeed);
        if (run.lateness.empty())
            return 1;
        const double p95 = Percentile95(run.lateness) / 1000.0;
        worstP95 = std::max(worstP95, p95);
        std::printf("paced %s: %zu pictures, %d of them key frames only, lateness p95 %.2f ms, largest %.2f ms\n",
                    SpeedLabel(nSpeed).c_str(), run.lateness.size(), run.keyOnly, p95,
                    *std::max_element(run.lateness.begin(), run.lateness.end()) / 1000.0);
    }
    ReportRatio("bench_playback", "paced play 1x to 8x, p95 lateness of a picture (time, worst speed)",
                "one 60 Hz refresh (16.7 ms)", worstP95 / (1000.0 / 60.0), "at most 1.00");

    // Across the seams of a recorder's backup in three file pairs (the recording above, split as the
    // recorder splits it: a pair may begin with a changed-block frame), played as one at 1x: the lateness
    // of the pictures within a second (25 pictures) of a change of file pair, where the reads go to
    // another pair's files (their first pages of the data file touched then). The best of three plays.
    {
        const std::string seamFolder = g_folder + "/seams";
        mkrec::Plan plan;
        plan.version = 512;
        plan.channels.push_back(mkrec::MakeChannel(0, kWidth, kHeight, kFps, kKeyInterval));
        plan.segments = {{1715677200, kFrames / kFps}};
        const std::vector<std::string> pairs =
            WriteSplitRecording(seamFolder, mkrec::BuildRecording(plan), {3, false, 0, 1});
        double seamP95 = 0, wholeP95 = 0;
        int64_t seamMost = 0;
        size_t nearSeams = 0;
        for (int k = 0; k < 3; ++k) {
            const PacedRun run = RunPacedJoined(pairs, kRealTimeSpeed);
            if (run.lateness.size() + 1 != static_cast<size_t>(kFrames))
                return 1;
            constexpr size_t kNear = 25;
            std::vector<int64_t> near;
            for (size_t i = 0; i < run.lateness.size(); ++i) {
                bool bNear = false;
                for (size_t j = i >= kNear ? i - kNear : 0; j < std::min(run.parts.size(), i + kNear + 1) && !bNear; ++j)
                    bNear = j > 0 && run.parts[j] != run.parts[j - 1];
                if (bNear)
                    near.push_back(run.lateness[i]);
            }
            if (near.empty() || run.keyOnly > 0)
                return 1;
            const double p95 = Percentile95(near) / 1000.0;
            if (k == 0 || p95 < seamP95) {
                seamP95 = p95;
                wholeP95 = Percentile95(run.lateness) / 1000.0;
                seamMost = *std::max_element(near.begin(), near.end());
                nearSeams = near.size();
            }
        }
        std::printf("paced 1x across 2 seams of 3 file pairs: %zu pictures within a second of a seam, lateness p95 "
                    "%.2f ms, largest %.2f ms; p95 of the whole play %.2f ms\n",
                    nearSeams, seamP95, seamMost / 1000.0, wholeP95);
        ReportRatio("bench_playback",
                    "paced play at 1x across the seams of 3 file pairs, 25 fps 704x576, p95 lateness within a second "
                    "of a seam (time)",
                    "one 60 Hz refresh (16.7 ms)", seamP95 / (1000.0 / 60.0), "at most 1.00");
    }

    // An hour at 1x: how far the clock has drifted from the recording by its last frame.
    const std::string hourFolder = g_folder + "/hour";
    std::filesystem::create_directory(hourFolder);
    const std::string hour = WriteBenchRecording(hourFolder, 1, 176, 144, 6, 12, 3600, 3600 * 6);
    const PacedRun run = RunPaced(hour, kRealTimeSpeed);
    const int64_t drift = (run.lastClock - run.firstClock) - (run.lastRecorded - run.firstRecorded);
    std::printf("paced 1x over %.0f s of recording: the clock ran %.3f s, drift %.3f ms\n",
                (run.lastRecorded - run.firstRecorded) / 1e6, (run.lastClock - run.firstClock) / 1e6, drift / 1000.0);
    ReportRatio("bench_playback", "paced play drift after an hour at 1x (time)", "20 ms",
                std::abs(static_cast<double>(drift)) / 20000.0, "at most 1.00");

    // The mosaic: 16 channels of 704x576 at 6 frames/s, a key frame every 2 s, played at 8x (the master
    // clock moving 133 ms of recording per 60 Hz refresh) on two threads, as fast as it goes.
    const std::string mosaicFolder = g_folder + "/mosaic";
    std::filesystem::create_directory(mosaicFolder);
    constexpr int kMosaicSeconds = 120;
    const std::string mosaicPath = WriteBenchRecording(mosaicFolder, 16, kWidth, kHeight, 6, 12, kMosaicSeconds,
                                                       16 * 6 * kMosaicSeconds);
    double engineRate = 0;
    MosaicRun best8;
    for (int k = 0; k < 5; ++k) {
        // Interleaved, so that both see the same spells of a busy machine; the best of five each (of three,
        // the ratio ranged 0.79-0.88 over five runs of the same build).
        engineRate = std::max(engineRate, EngineRate(mosaicPath));
        const MosaicRun m = RunMosaic(mosaicPath, 2, 1'000'000 * 8 / 60);
        if (m.shown == 0)
            return 1;
        if (k == 0 || m.wallSeconds < best8.wallSeconds)
            best8 = m;
    }
    const double mosaicSpeed = static_cast<double>(best8.recorded) / 1e6 / best8.wallSeconds;
    const double mosaicRate = static_cast<double>(best8.shown) / best8.wallSeconds;
    std::printf("mosaic 16 x 704x576 at 6 fps: %lld pictures in %.2f s (%.0f frames/s on two threads), %.1fx real time; "
                "single engine %.0f frames/s; tiles at most %d frames behind (%lld checks)\n",
                static_cast<long long>(best8.shown), best8.wallSeconds, mosaicRate, mosaicSpeed, engineRate,
                best8.mostApart, static_cast<long long>(best8.checks));
    ReportRatio("bench_playback", "mosaic of 16 channels 704x576 at 6 fps, speed reached playing every frame (recorded time / wall time)",
                "8x real time", mosaicSpeed / 8.0, "at least 1.00");
    ReportRatio("bench_playback", "mosaic decoding on two threads (frames/s)", "the single-channel engine's rate x 2",
                mosaicRate / (2.0 * engineRate), "at least 0.80");

    // Sync over an hour: 16 channels of 176x144 at 6 frames/s played at 8x; each tile's picture is
    // compared with its channel's latest frame at the master time at every refresh.
    const std::string syncFolder = g_folder + "/mosaic-hour";
    std::filesystem::create_directory(syncFolder);
    const std::string syncPath = WriteBenchRecording(syncFolder, 16, 176, 144, 6, 12, 3600, 16 * 6 * 3600);
    const MosaicRun sync = RunMosaic(syncPath, 2, 1'000'000 * 8 / 60);
    std::printf("mosaic sync over %.0f s of 16 channels: %lld tile positions, a tile at most %d frames behind its latest frame\n",
                static_cast<double>(sync.recorded) / 1e6, static_cast<long long>(sync.checks), sync.mostApart);
    if (sync.checks == 0)
        return 1;
    ReportRatio("bench_playback", "mosaic sync over an hour of 16 channels, frames a tile is behind the master time (most)",
                "one source frame", sync.mostApart / 1.0, "at most 1.00");

    int64_t worstHover = 0;
    for (const std::string& path : {mosaicPath, syncPath}) {
        const std::vector<int64_t> times = TimeColdThumbnails(path, 200);
        if (times.empty())
            return 1;
        const int64_t p95 = Percentile95(times);
        std::printf("hover thumbnails, cold, %s: p95 %.2f ms, most %.2f ms\n", path.c_str(), p95 / 1000.0,
                    *std::max_element(times.begin(), times.end()) / 1000.0);
        worstHover = std::max(worstHover, p95);
    }
    ReportRatio("bench_playback", "hover thumbnail from a cold start, p95 (time)", "50 ms", worstHover / 50000.0,
                "at most 1.00");
    return 0;
}
