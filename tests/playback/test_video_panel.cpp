// The video panel with its playback thread and the channel view, on the offscreen platform: what the
// parent window is told, which picture ends up on show, and the thread under pauses, seeks, steps
// and destruction.
#include "playback/video_panel.h"

#include "support/test_recording.h"
#include "support/qt_env.h"
#include "generator.h"
#include "output/channel_view.h"
#include "platform/localtime.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QThread>

#include <QLabel>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {


// A sink that keeps every picture, for the pictures the panel should show.
class Collector : public CPlaybackSink {
public:
    void ShowFrame(const BYTE* p, int w, int h, int32_t t, int) override
    {
        width = w;
        height = h;
        last.assign(p, p + static_cast<size_t>(w) * h * 3);
        lastTime = t;
    }
    void FrameRead(int32_t) override {}
    void PictureSizeChanged(int, int) override {}
    std::vector<uint8_t> last;
    int width = 0, height = 0;
    int32_t lastTime = 0;
};

// True when the RGB32 picture equals the BGR picture in the rows between the captions.
bool SameMiddleRows(const QImage& shown, const std::vector<uint8_t>& bgr, int w, int h)
{
    if (shown.width() != w || shown.height() != h)
        return false;
    for (int y = 24; y < h - 24; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(shown.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &bgr[(static_cast<size_t>(y) * w + x) * 3];
            const uint32_t want = 0xFF000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
            if (row[x] != want)
                return false;
        }
    }
    return true;
}

class VideoPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        mkrec::Plan plan;
        plan.version = 512;
        for (int c = 0; c < 2; ++c) {
            plan.channels.push_back(mkrec::MakeChannel(c, 176, 144, 4, 6));
        }
        start = platform::MakeLocal(2024, 5, 14, 10, 0, 0);
        plan.segments = {{start, 10}};
        std::string err;
        ASSERT_TRUE(mkrec::WriteRecording(mkrec::BuildRecording(plan), dir.file("p.vok"), &err)) << err;
        ASSERT_TRUE(rec.Open(dir.file("p.vok").c_str()));
        ASSERT_TRUE(rec.SelectRange(start, start + 86400));
        panel = std::make_unique<CVideoPanel>();
        ASSERT_TRUE(panel->Create(MakeRect(18, 16, 442, 332), &parent, 3020));
    }

    // Times of the 0x41C wParam 1 notifications received so far.
    std::vector<int32_t> Reported() const
    {
        std::vector<int32_t> v;
        for (const Msg& m : parent.Of(WM_PANEL_NOTIFY))
            if (m.wParam == PANEL_FRAME_READ)
                v.push_back(static_cast<int32_t>(m.lParam));
        return v;
    }
    int Count(WPARAM code) const
    {
        int n = 0;
        for (const Msg& m : parent.Of(WM_PANEL_NOTIFY))
            n += m.wParam == code;
        return n;
    }
    std::vector<int32_t> TimesOf(int c) const { return ::TimesOf(rec, c); }
    // The picture an independent engine shows for channel c after n forward steps from the start.
    Collector Expected(int c, int steps)
    {
        CRecordFile other;
        EXPECT_TRUE(other.Open(dir.file("p.vok").c_str()));
        other.SelectRange(start, start + 86400);
        Collector sink;
        CPlaybackEngine engine(&sink);
        engine.SetRecording(&other);
        engine.SelectChannel(c);
        engine.GoToStart();
        for (int i = 1; i < steps; ++i)
            engine.Step(TRUE);
        return sink;
    }

    TempDir dir;
    int64_t start = 0;
    CRecordFile rec;
    CRecordingParent parent;
    std::unique_ptr<CVideoPanel> panel;
};

TEST_F(VideoPanel, GoToStartShowsTheFirstKeyFrameAndReportsItsTime)
{
    panel->SetRecording(&rec);
    panel->SelectChannel(1);
    ASSERT_TRUE(panel->GoToStart());
    Pump();
    const std::vector<int32_t> times = TimesOf(1);
    EXPECT_EQ(Reported(), std::vector<int32_t>{times.front()});
    const Collector want = Expected(1, 1);
    EXPECT_TRUE(SameMiddleRows(panel->GetView()->FrontImage(), want.last, want.width, want.height));
    // The view is laid out for the picture: 176 x 144 fitted into 442 x 332 keeps the aspect ratio.
    EXPECT_EQ(panel->GetView()->geometry(), QRect(18, 0, 405, 332));
}

TEST_F(VideoPanel, PlayingForwardAtFullSpeedReportsFramesInOrderThenTheEndAndShowsTheLastPicture)
{
    panel->SetRecording(&rec);
    panel->SelectChannel(0);
    panel->SetDelay(0);
    ASSERT_TRUE(panel->GoToStart());
    panel->PlayForward();
    ASSERT_TRUE(PumpUntil([&] { return Count(PANEL_END_OF_RANGE) == 1; }));
    // Reports of frames that a newer one overtook may be merged; the last frame is reported, in
    // order, before the end.
    const std::vector<int32_t> r = Reported();
    ASSERT_FALSE(r.empty());
    EXPECT_TRUE(std::is_sorted(r.begin(), r.end()));
    EXPECT_EQ(r.back(), TimesOf(0).back());
    const std::vector<Msg> all = parent.Of(WM_PANEL_NOTIFY);
    EXPECT_EQ(all.back().wParam, static_cast<WPARAM>(PANEL_END_OF_RANGE));
    EXPECT_EQ(all[all.size() - 2].lParam, TimesOf(0).back());
    // Pictures skipped while the screen could not keep up do not matter; the last one must be shown.
    ASSERT_TRUE(PumpUntil([&] { return !panel->IsRunning(); }));
    const Collector want = Expected(0, static_cast<int>(TimesOf(0).size()));
    EXPECT_TRUE(SameMiddleRows(panel->GetView()->FrontImage(), want.last, want.width, want.height));
    // After the end the thread waits for the next command: nothing more is reported.
    QThread::msleep(30);
    Pump();
    EXPECT_EQ(Count(PANEL_END_OF_RANGE), 1);
}

// At 16x only key frames are shown, a gap of five minutes is crossed at once (waiting it out would
// take 19 s), and the label over the picture says so.
TEST_F(VideoPanel, AtASpeedAbove8xKeyFramesAreShownAndAGapIsCrossedAtOnce)
{
    mkrec::Plan plan;
    plan.channels = {mkrec::MakeChannel(0, 176, 144, 4, 6)};
    plan.segments = {{start, 4}, {start + 300, 4}};
    std::string err;
    ASSERT_TRUE(mkrec::WriteRecording(mkrec::BuildRecording(plan), dir.file("gap.vok"), &err)) << err;
    CRecordFile gap;
    ASSERT_TRUE(gap.Open(dir.file("gap.vok").c_str()));
    ASSERT_TRUE(gap.SelectRange(start, start + 86400));
    panel->SetRecording(&gap);
    panel->SelectChannel(0);
    ASSERT_TRUE(panel->GoToStart());
    panel->SetSpeed(8);
    const QLabel* label = panel->findChild<QLabel*>(QStringLiteral("paceLabel"));
    ASSERT_NE(label, nullptr);
    EXPECT_FALSE(label->isHidden());
    EXPECT_EQ(label->text(), QStringLiteral("16\u00d7"));
    panel->PlayForward();
    QStringList texts;
    ASSERT_TRUE(PumpUntil([&] {
        texts << label->text();
        return Count(PANEL_END_OF_RANGE) == 1;
    }, 10000));
    ASSERT_TRUE(PumpUntil([&] { return !panel->IsRunning(); }));
    Pump();
    texts << label->text();
    EXPECT_TRUE(texts.filter(QStringLiteral("key frames only")).size() > 0) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.filter(QStringLiteral("gap crossed to 10:05:00")).size() > 0) << texts.join('|').toStdString();
    // Play ended on the last key frame of the channel, and that is the picture on show.
    int lastKey = -1;
    for (int i : EntriesOf(gap, 0))
        lastKey = (gap.GetEntries()[i].bySubSecond & 0x80) ? i : lastKey;
    EXPECT_EQ(panel->GetEngine().GetInfo().nIndex, lastKey);
    EXPECT_TRUE(panel->GetEngine().GetInfo().bKeyFrame);
    // Back to the delay: the label goes.
    panel->SetSpeed(CVideoPanel::kDelayMode);
    EXPECT_TRUE(label->isHidden());
    EXPECT_TRUE(panel->GetPaceText().isEmpty());
}

TEST_F(VideoPanel, PlayingBackwardIntoTheStartRetriesSilently)
{
    panel->SetRecording(&rec);
    panel->SelectChannel(0);
    panel->SetDelay(1);
    ASSERT_TRUE(panel->GoToStart());
    ASSERT_TRUE(panel->StepForward());
    panel->PlayBackward();
    int first = 0;
    while (rec.GetEntries()[first].byChannel != 0)
        ++first;
    ASSERT_TRUE(PumpUntil([&] { return panel->GetEngine().GetInfo().nIndex == first; }));
    QThread::msleep(30);
    Pump();
    EXPECT_TRUE(panel->IsRunning());
    EXPECT_EQ(Count(PANEL_END_OF_RANGE), 0);
    EXPECT_EQ(panel->GetEngine().GetInfo().nIndex, first);
    EXPECT_EQ(Reported().back(), TimesOf(0).front());
    panel->Pause();
    EXPECT_FALSE(panel->IsRunning());
}

TEST_F(VideoPanel, AStepWhilePlayingComesAfterTheThreadHasParked)
{
    panel->SetRecording(&rec);
    panel->SelectChannel(0);
    panel->SetDelay(2);
    ASSERT_TRUE(panel->GoToStart());
    panel->PlayForward();
    ASSERT_TRUE(PumpUntil([&] { return Reported().size() >= 4; }));
    ASSERT_TRUE(panel->StepForward());
    EXPECT_FALSE(panel->IsRunning());
    const FrameInfo info = panel->GetEngine().GetInfo();
    Pump();
    QThread::msleep(20);
    Pump();
    // Nothing was stepped after the single step: it is the last frame reported, and the picture on
    // show is that frame's.
    const std::vector<int32_t> r = Reported();
    EXPECT_EQ(r.back(), info.tTime);
    int steps = 0;  // frames of channel 0 up to the one on show
    for (int i = 0; i <= info.nIndex; ++i)
        steps += rec.GetEntries()[i].byChannel == 0;
    const Collector want = Expected(0, steps);
    EXPECT_EQ(want.lastTime, info.tTime);
    EXPECT_TRUE(SameMiddleRows(panel->GetView()->FrontImage(), want.last, want.width, want.height));
}

// A playback thread that cannot park in time (its step is held up): Pause says so, and says it parked
// once the step could end.
TEST_F(VideoPanel, PauseSaysWhenTheThreadDidNotParkInTime)
{
    panel->SetRecording(&rec);
    panel->SelectChannel(0);
    panel->SetDelay(1);
    panel->SetParkWait(std::chrono::milliseconds(50));
    ASSERT_TRUE(panel->GoToStart());
    panel->PlayForward();
    ASSERT_TRUE(PumpUntil([&] { return Reported().size() >= 2; }));
    {
        const auto held = panel->GetEngine().HoldSteps();  // the thread's next step waits for it
        QThread::msleep(20);
        EXPECT_FALSE(panel->Pause());
        EXPECT_TRUE(panel->IsRunning());
    }
    panel->SetParkWait(std::chrono::milliseconds(5000));
    EXPECT_TRUE(panel->Pause());
    EXPECT_FALSE(panel->IsRunning());
}

// Played to the end, started again from the start: play goes through an unreadable frame as the first
// pass did, and stops only at the real end of the range.
TEST_F(VideoPanel, ASecondPassPlaysThroughAnUnreadableFrameToTheEnd)
{
    mkrec::Plan plan;
    plan.version = 512;
    plan.channels.push_back(mkrec::MakeChannel(0, 176, 144, 4, 6));
    plan.segments = {{start, 5}};
    mkrec::Recording damaged = mkrec::BuildRecording(plan);
    damaged.frames[7].length = 1000000;  // cannot be read
    std::string err;
    ASSERT_TRUE(mkrec::WriteRecording(damaged, dir.file("d.vok"), &err)) << err;
    CRecordFile d;
    ASSERT_TRUE(d.Open(dir.file("d.vok").c_str()));
    ASSERT_TRUE(d.SelectRange(start, start + 86400));
    const int32_t last = d.GetEntries()[d.GetEntryCount() - 1].tTime;
    panel->SetRecording(&d);
    panel->SelectChannel(0);
    panel->SetDelay(0);
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass);
        ASSERT_TRUE(panel->GoToStart());
        panel->PlayForward();
        ASSERT_TRUE(PumpUntil([&] { return Count(PANEL_END_OF_RANGE) == pass; }));
        ASSERT_TRUE(PumpUntil([&] { return !panel->IsRunning(); }));
        EXPECT_EQ(Reported().back(), last);
        EXPECT_EQ(panel->GetEngine().GetInfo().nIndex, static_cast<int>(d.GetEntryCount()) - 1);
    }
    panel->SetRecording(nullptr);
}

TEST_F(VideoPanel, ASeekWhilePlayingGoesOnPlayingAndWhilePausedStaysPaused)
{
    panel->SetRecording(&rec);
    panel->SelectChannel(0);
    panel->SetDelay(5);
    ASSERT_TRUE(panel->GoToStart());
    panel->PlayForward();
    ASSERT_TRUE(PumpUntil([&] { return panel->IsRunning(); }));
    ASSERT_TRUE(panel->SeekTo(start + 5));
    ASSERT_TRUE(PumpUntil([&] { return panel->IsRunning(); }));
    EXPECT_TRUE(panel->IsForward());

    panel->Pause();
    EXPECT_FALSE(panel->IsRunning());
    ASSERT_TRUE(panel->SeekTo(start + 2));
    QThread::msleep(30);
    EXPECT_FALSE(panel->IsRunning());
    // The seek shows the channel's last frame before start + 2 (a backward step from the cursor).
    EXPECT_LT(panel->GetEngine().GetInfo().tTime, start + 2);
    EXPECT_GE(panel->GetEngine().GetInfo().tTime, start + 1);
}

TEST_F(VideoPanel, WithoutARecordingOrAChannelPlayDoesWhatItShould)
{
    // No recording: play is not even signalled.
    EXPECT_FALSE(panel->PlayForward());
    QThread::msleep(20);
    EXPECT_FALSE(panel->IsRunning());

    // A recording but no channel: forward play finds no frame and reports the end at once.
    panel->SetRecording(&rec);
    panel->SetDelay(0);
    panel->PlayForward();
    ASSERT_TRUE(PumpUntil([&] { return Count(PANEL_END_OF_RANGE) == 1; }));
    EXPECT_TRUE(Reported().empty());
}

TEST_F(VideoPanel, DestroyingThePanelWhilePlayingStopsTheThread)
{
    for (int delay : {0, 3}) {
        auto p = std::make_unique<CVideoPanel>();
        ASSERT_TRUE(p->Create(MakeRect(0, 0, 320, 240), &parent, 3020));
        p->SetRecording(&rec);
        p->SelectChannel(0);
        p->SetDelay(delay);
        p->PlayBackward();
        p->PlayForward();
        QThread::msleep(5);
        p.reset();  // must join the thread while it steps
        Pump();
    }
}

TEST_F(VideoPanel, DoubleClickOnThePictureTellsTheParentOnce)
{
    panel->SetRecording(&rec);
    panel->SelectChannel(0);
    panel->GoToStart();
    DoubleClick(panel->GetView(), QPoint(20, 20));
    EXPECT_EQ(Count(PANEL_DOUBLE_CLICK), 1);
    DoubleClick(panel.get(), QPoint(2, 2));  // the black border beside the picture
    EXPECT_EQ(Count(PANEL_DOUBLE_CLICK), 2);
}

TEST_F(VideoPanel, ZoomModesLayTheViewOut)
{
    panel->SetRecording(&rec);
    panel->SelectChannel(0);
    panel->GoToStart();
    EXPECT_EQ(panel->GetZoom(), 3);
    panel->ZoomIn();  // stays at 3
    EXPECT_EQ(panel->GetZoom(), 3);
    panel->ZoomOut();
    EXPECT_EQ(panel->GetView()->geometry(), QRect(45, 22, 352, 288));  // double size, shrunk to fit
    panel->ZoomOut();
    EXPECT_EQ(panel->GetZoom(), 1);
    EXPECT_EQ(panel->GetView()->geometry(), QRect(133, 94, 176, 144));
    panel->ZoomOut();
    EXPECT_EQ(panel->GetZoom(), 1);
}

TEST(ChannelView, CaptionsShowTheChannelAndTheTimeWithTheSubSecond)
{
    const int64_t t = platform::MakeLocal(2009, 3, 7, 8, 5, 9);
    struct Case {
        int channel;
        int sub;
        const char* channelText;
        const char* timeText;
    };
    const Case cases[] = {
        {0, 7, "C01", "2009/03/07 08:05:09- 7"},
        {15, 12, "C16", "2009/03/07 08:05:09-12"},
        {4, 0, "C05", "2009/03/07 08:05:09- 0"},
    };
    for (const Case& c : cases) {
        char ch[16], tt[64];
        CChannelView::FormatCaptions(c.channel, static_cast<time_t>(t), c.sub, ch, sizeof ch, tt, sizeof tt);
        EXPECT_STREQ(ch, c.channelText);
        EXPECT_STREQ(tt, c.timeText);
    }
}

TEST(ChannelView, AShownPictureIsThePictureWithRedCaptionsAtTheCorners)
{
    CRecordingParent parent;
    CChannelView view;
    ASSERT_TRUE(view.Create(MakeRect(0, 0, 352, 288), FALSE, &parent, 0));
    EXPECT_TRUE(view.FrontImage().isNull());
    EXPECT_EQ(view.Clear(), S_OK);  // nothing to clear yet

    std::vector<uint8_t> bgr(352 * 288 * 3);
    for (size_t i = 0; i < bgr.size(); ++i)
        bgr[i] = static_cast<uint8_t>(i * 13 / 7);
    view.SetChannel(2);
    EXPECT_EQ(view.ShowFrame(bgr.data(), 352, 288, 1236413109, 3), S_OK);
    const QImage shown = view.FrontImage();
    ASSERT_EQ(shown.size(), QSize(352, 288));
    EXPECT_TRUE(SameMiddleRows(shown, bgr, 352, 288));
    // Both captions put pure red pixels (the text) and black ones (its outline) into their corner.
    auto countRed = [&](int y0, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < 180; ++x)
                n += shown.pixel(x, y) == qRgb(255, 0, 0);
        return n;
    };
    EXPECT_GT(countRed(0, 20), 10);
    EXPECT_GT(countRed(288 - 20, 288), 40);
    EXPECT_EQ(countRed(40, 240), 0);

    // A picture of the same size again is drawn into the same images; Clear turns it black.
    EXPECT_EQ(view.ShowFrame(bgr.data(), 352, 288, 1236413109, 4), S_OK);
    EXPECT_EQ(view.Clear(), S_OK);
    EXPECT_EQ(view.FrontImage().pixel(100, 100), qRgb(0, 0, 0));
}

// The wheel zooms into the picture at the cursor, with the overview at the top right; the zoom stays
// while new pictures come, a drag moves it, and a reset shows the whole picture again.
TEST(ChannelView, TheWheelZoomsAtTheCursorAndTheZoomStaysWhilePicturesChange)
{
    CRecordingParent parent;
    parent.resize(400, 320);
    parent.show();
    CChannelView view;
    ASSERT_TRUE(view.Create(MakeRect(0, 0, 352, 288), FALSE, &parent, 0));
    // Left half red, right half blue (BGR).
    std::vector<uint8_t> bgr(352 * 288 * 3);
    for (int y = 0; y < 288; ++y)
        for (int x = 0; x < 352; ++x) {
            uint8_t* p = &bgr[(static_cast<size_t>(y) * 352 + x) * 3];
            p[0] = x < 176 ? 0 : 255;
            p[2] = x < 176 ? 255 : 0;
        }
    ASSERT_EQ(view.ShowFrame(bgr.data(), 352, 288, 1236413109, 0), S_OK);
    const auto at = [&](int x, int y) { return view.grab().toImage().pixel(x, y); };
    EXPECT_EQ(at(60, 144), qRgb(255, 0, 0));

    view.ZoomWheel(6, QPoint(300, 144));  // 1.25^6 = 3.8 times, in the blue half
    ASSERT_TRUE(view.GetZoom().IsZoomed());
    EXPECT_NEAR(view.GetZoom().scale, std::pow(1.25, 6), 1e-9);
    EXPECT_EQ(at(60, 144), qRgb(0, 0, 255));  // the blue part fills the view
    EXPECT_EQ(at(200, 250), qRgb(0, 0, 255));
    // The overview shows the whole picture, red on its left.
    EXPECT_EQ(at(352 - 6 - 70 + 5, 6 + 20), qRgb(255, 0, 0));

    // A new picture keeps the zoom.
    ASSERT_EQ(view.ShowFrame(bgr.data(), 352, 288, 1236413110, 1), S_OK);
    EXPECT_NEAR(view.GetZoom().scale, std::pow(1.25, 6), 1e-9);
    EXPECT_EQ(at(60, 144), qRgb(0, 0, 255));

    // Dragging to the right brings the red half in from the left.
    const double cx = view.GetZoom().cx;
    Press(&view, QPoint(50, 200));
    Move(&view, QPoint(350, 200), Qt::LeftButton);
    Release(&view, QPoint(350, 200));
    EXPECT_LT(view.GetZoom().cx, cx);
    EXPECT_EQ(at(10, 200), qRgb(255, 0, 0));

    view.ResetZoom();
    EXPECT_FALSE(view.GetZoom().IsZoomed());
    EXPECT_EQ(at(60, 144), qRgb(255, 0, 0));
    EXPECT_EQ(at(300, 144), qRgb(0, 0, 255));
}

// A Shift drag draws a region: the picture pixels under it go to the callback (through the zoom); a
// plain drag does not; regions given back are framed over the picture.
TEST(ChannelView, AShiftDragDrawsARegionInPicturePixels)
{
    CRecordingParent parent;
    parent.resize(400, 320);
    parent.show();
    CChannelView view;
    ASSERT_TRUE(view.Create(MakeRect(0, 0, 352, 288), FALSE, &parent, 0));
    std::vector<PixelRect> drawn;
    view.m_fnRegionDrawn = [&](const PixelRect& r) { drawn.push_back(r); };
    const auto mouse = [&](QEvent::Type type, QPoint pt, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
        QMouseEvent e(type, QPointF(pt), QPointF(view.mapToGlobal(pt)), Qt::LeftButton, buttons, mods);
        QCoreApplication::sendEvent(&view, &e);
    };
    const auto shiftDrag = [&](QPoint from, QPoint to) {
        mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::ShiftModifier);
        mouse(QEvent::MouseMove, to, Qt::LeftButton, Qt::ShiftModifier);
        mouse(QEvent::MouseButtonRelease, to, Qt::NoButton, Qt::ShiftModifier);
    };
    shiftDrag(QPoint(10, 20), QPoint(30, 50));
    EXPECT_TRUE(drawn.empty());  // no picture yet: nothing to draw on

    // 704 x 576, black, in 352 x 288: two picture pixels a view pixel.
    std::vector<uint8_t> bgr(704 * 576 * 3, 0);
    ASSERT_EQ(view.ShowFrame(bgr.data(), 704, 576, 1236413109, 0), S_OK);
    shiftDrag(QPoint(30, 50), QPoint(10, 20));
    mouse(QEvent::MouseButtonPress, QPoint(100, 100), Qt::LeftButton, Qt::NoModifier);  // no Shift: no region
    mouse(QEvent::MouseMove, QPoint(200, 200), Qt::LeftButton, Qt::NoModifier);
    mouse(QEvent::MouseButtonRelease, QPoint(200, 200), Qt::NoButton, Qt::NoModifier);
    view.ZoomWheel(6, QPoint(176, 144));  // about the centre
    const PictureZoom z = view.GetZoom();
    shiftDrag(QPoint(0, 0), QPoint(352, 288));
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0].x, 20);
    EXPECT_EQ(drawn[0].y, 40);
    EXPECT_EQ(drawn[0].w, 40);
    EXPECT_EQ(drawn[0].h, 60);
    EXPECT_EQ(drawn[1].x, ZoomPixels(z, 704, 576).x);  // zoomed: the part shown
    EXPECT_EQ(drawn[1].w, ZoomPixels(z, 704, 576).w);
    EXPECT_TRUE(view.GetZoom().cx == z.cx && view.GetZoom().cy == z.cy);  // the Shift drag did not pan

    view.ResetZoom();
    view.SetRegions({PixelRect{100, 100, 200, 100}});
    const QImage img = view.grab().toImage();
    SaveRendering(img, "channel_view_region");
    // In the view: x 50..150, y 50..100.
    EXPECT_EQ(img.pixel(100, 50), qRgb(0, 230, 255));   // the top edge
    EXPECT_EQ(img.pixel(50, 75), qRgb(0, 230, 255));    // the left edge
    EXPECT_EQ(img.pixel(100, 75), qRgb(0, 0, 0));       // inside: the picture
}

TEST(ChannelView, EveryPicturePresentedFromAnotherThreadGetsPainted)
{
    CRecordingParent parent;
    parent.show();
    CChannelView view;
    ASSERT_TRUE(view.Create(MakeRect(0, 0, 176, 144), FALSE, &parent, 0));
    Pump();
    std::vector<uint8_t> bgr(176 * 144 * 3, 0x40);
    // Each round presents on a thread of its own and waits for the paint: a repaint request that
    // stayed marked as in flight after its paint would leave the second and third pictures unpainted.
    for (int round = 0; round < 3; ++round) {
        std::thread composer([&] { EXPECT_EQ(view.ShowFrame(bgr.data(), 176, 144, 1236413109, round), S_OK); });
        composer.join();
        EXPECT_FALSE(view.IsPainted()) << "round " << round;
        EXPECT_TRUE(PumpUntil([&] { return view.IsPainted(); }, 5000)) << "round " << round;
    }
}

TEST(ChannelView, MouseMessagesGoToTheNotifyWindowInTheViewsCoordinates)
{
    CRecordingParent parent;
    CRecordingParent notify;
    CChannelView view;
    ASSERT_TRUE(view.Create(MakeRect(10, 10, 100, 80), FALSE, &parent, 0));
    DoubleClick(&view, QPoint(30, 40));  // no notify window: nothing is sent
    EXPECT_TRUE(notify.log.empty());
    view.SetNotifyWindow(&notify);
    Press(&view, QPoint(30, 40), Qt::RightButton);
    ASSERT_EQ(notify.log.size(), 1u);
    EXPECT_EQ(notify.log[0].msg, WM_RBUTTONDOWN);
    EXPECT_EQ(notify.log[0].lParam, (40 << 16) | 30);
    DoubleClick(&view, QPoint(5, 6));
    EXPECT_EQ(notify.Of(WM_LBUTTONDBLCLK).size(), 1u);
    EXPECT_EQ(notify.Of(WM_LBUTTONDBLCLK)[0].lParam, (6 << 16) | 5);
}

TEST(ChannelView, BgrToRgb32IsExact)
{
    const BYTE bgr[] = {1, 2, 3, 255, 0, 128, 0, 0, 0};
    uint32_t out[3];
    CFrameRenderer::ConvertBgrToRgb32(bgr, out, 3);
    EXPECT_EQ(out[0], 0xFF030201u);
    EXPECT_EQ(out[1], 0xFF8000FFu);
    EXPECT_EQ(out[2], 0xFF000000u);
}

}  // namespace
