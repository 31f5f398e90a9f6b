#include "controls/time_bar.h"

#include "platform/localtime.h"
#include "support/qt_env.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A time bar that records what it asks to repaint.
class CWatchedTimeBar : public CTimeBar {
public:
    void InvalidateRect(const QRect& r) override
    {
        invalidated.push_back(r);
        CTimeBar::InvalidateRect(r);
    }
    std::vector<QRect> invalidated;
};

// A chain of spans from local midnight: positive = recorded seconds, negative = gap.
struct Chain {
    explicit Chain(std::vector<int32_t> seconds) : spans(seconds.size())
    {
        for (size_t i = 0; i < seconds.size(); ++i) {
            spans[i].nSeconds = seconds[i];
            spans[i].pNext = i + 1 < seconds.size() ? &spans[i + 1] : nullptr;
        }
    }
    const PeriodSpan* First() const { return spans.empty() ? nullptr : &spans[0]; }
    std::vector<PeriodSpan> spans;
};

// 600 x 70 like the player's at a wider window: ruler y 0-15, detail 16-49, hour band 50-69.
struct Bar {
    CRecordingParent parent;
    CWatchedTimeBar bar;
    Bar()
    {
        EXPECT_TRUE(bar.Create(MakeRect(19, 359, 600, 70), &parent, 3018));
        bar.SetDate(2009, 3, 15);
        parent.ShowActive();
    }
    std::vector<Msg> Picks() const { return parent.Of(WM_TIMEBAR_PICK); }
    int Seconds() const { return bar.GetHour() * 3600 + bar.GetPosMinute() * 60 + bar.GetPosSecond(); }
};

TEST(TimeBar, BandsHaveFixedHeights)
{
    Bar b;
    EXPECT_EQ(b.bar.GetRulerRect(), QRect(0, 0, 600, 16));
    EXPECT_EQ(b.bar.GetDetailRect(), QRect(0, 16, 600, 34));
    EXPECT_EQ(b.bar.GetHoursRect(), QRect(0, 50, 600, 20));
}

TEST(TimeBar, APressPicksAndReportsTheMoment)
{
    struct Case {
        QPoint at;
        int seconds;  // of the day, after the pick
    } cases[] = {
        {{599, 5}, 10 * 3600 + 3594},   // last ruler pixel: 59:54 of the shown hour
        {{0, 30}, 10 * 3600},           // the detail band picks on the hour scale too
        {{300, 8}, 10 * 3600 + 1800},
        {{599, 69}, 23 * 3600 + 3456},  // last pixel of the hour band: hour 23 (86256 s)
        {{300, 60}, 12 * 3600},
        {{0, 50}, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.at.x() << "," << k.at.y());
        Bar b;
        b.bar.SetTime(10, 20, 0);
        Press(&b.bar, k.at);
        EXPECT_EQ(b.Seconds(), k.seconds);
        EXPECT_EQ(b.bar.GetPointerMinute() * 60 + b.bar.GetPointerSecond(), k.seconds % 3600);
        ASSERT_EQ(b.Picks().size(), 1u);
        EXPECT_EQ(b.Picks()[0].wParam, 3018u);
        const int64_t t = platform::MakeLocal(2009, 3, 15, k.seconds / 3600, k.seconds / 60 % 60, k.seconds % 60);
        EXPECT_EQ(b.Picks()[0].lParam, static_cast<LPARAM>(t));
    }
}

TEST(TimeBar, OnlyThePressReportsADragMovesAndClamps)
{
    Bar b;
    b.bar.SetTime(10, 0, 0);
    Press(&b.bar, QPoint(100, 5));
    Move(&b.bar, QPoint(900, 40), Qt::LeftButton);  // dragged out to the right
    EXPECT_EQ(b.Seconds(), 10 * 3600 + 3594);
    Move(&b.bar, QPoint(-50, 40), Qt::LeftButton);
    EXPECT_EQ(b.Seconds(), 10 * 3600);
    Release(&b.bar, QPoint(-50, 40));
    EXPECT_EQ(b.Picks().size(), 1u);

    // A drag that began in the hour band changes the hour and repaints the detail band.
    Press(&b.bar, QPoint(0, 60));
    b.bar.invalidated.clear();
    Move(&b.bar, QPoint(2000, 60), Qt::LeftButton);
    EXPECT_EQ(b.bar.GetHour(), 23);
    EXPECT_NE(std::find(b.bar.invalidated.begin(), b.bar.invalidated.end(), b.bar.GetDetailRect()),
              b.bar.invalidated.end());
    Release(&b.bar, QPoint(2000, 60));
    EXPECT_EQ(b.Picks().size(), 2u);

    // After the release, moves only hover.
    Move(&b.bar, QPoint(300, 5));
    EXPECT_EQ(b.bar.GetHour(), 23);
    EXPECT_EQ(b.Picks().size(), 2u);
}

TEST(TimeBar, HoverMovesOnlyTheRulerAndHourCursors)
{
    Bar b;
    b.bar.SetTime(10, 30, 0);
    EXPECT_EQ(b.bar.GetDetailCursor(), 300);
    Move(&b.bar, QPoint(150, 30));  // 15:00 of the hour
    EXPECT_EQ(b.bar.GetPointerMinute(), 15);
    EXPECT_EQ(b.bar.GetRulerCursor(), 150);
    EXPECT_EQ(b.bar.GetHoursCursor(), 256);  // (10 h 15 min) of 600 pixels a day: 256.25
    EXPECT_EQ(b.bar.GetDetailCursor(), 300);
    EXPECT_EQ(b.Seconds(), 10 * 3600 + 1800);
    // Over the hour band the pointer does not follow.
    Move(&b.bar, QPoint(500, 60));
    EXPECT_EQ(b.bar.GetPointerMinute(), 15);
    EXPECT_TRUE(b.Picks().empty());
}

TEST(TimeBar, SetTimeRepaintsOnlyWhatChanged)
{
    Bar b;
    b.bar.SetTime(10, 30, 0);
    b.bar.invalidated.clear();
    b.bar.SetTime(10, 30, 0);
    EXPECT_TRUE(b.bar.invalidated.empty());

    b.bar.SetTime(10, 31, 0);  // the detail cursor moves from 300 to 310: two strips
    ASSERT_EQ(b.bar.invalidated.size(), 2u);
    EXPECT_EQ(b.bar.invalidated[0], QRect(299, 16, 2, 34));
    EXPECT_EQ(b.bar.invalidated[1], QRect(309, 16, 2, 34));

    b.bar.invalidated.clear();
    b.bar.SetTime(11, 31, 0);  // a new hour repaints the whole control
    EXPECT_NE(std::find(b.bar.invalidated.begin(), b.bar.invalidated.end(), QRect(0, 0, 600, 70)),
              b.bar.invalidated.end());
}

TEST(TimeBar, HourMaskOfASpanChain)
{
    struct Case {
        const char* what;
        std::vector<int32_t> spans;
        DWORD mask;
    } cases[] = {
        {"none", {}, 0},
        {"09:59:30-10:00:20 touches two hours", {-(9 * 3600 + 3570), 50}, (1u << 9) | (1u << 10)},
        {"exactly 10:00-11:00", {-36000, 3600, -3600}, 1u << 10},
        {"01:30-04:10 and a second at 23:59:59", {-5400, 9600, -(86399 - 15000), 1}, 0x1Eu | (1u << 23)},
        {"gaps mark nothing", {-86400}, 0},
        {"the whole day", {86400}, 0xFFFFFF},
        {"a chain longer than the mask holds", {40 * 3600}, 0xFFFFFFFF},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Chain c(k.spans);
        EXPECT_EQ(CTimeBar::HourMaskOf(c.First()), k.mask);
    }
}

TEST(TimeBar, PaintsHoursSpansAndCursors)
{
    const QColor recordedHour(0, 128, 255), emptyHour(51, 106, 140), span(0, 64, 128), detail(115, 172, 206),
        red(255, 0, 0);
    Bar b;
    Chain c({-(9 * 3600 + 3570), 50});  // 09:59:30-10:00:20
    b.bar.SetTime(10, 30, 0);
    QImage img = Render(&b.bar);
    EXPECT_EQ(img.pixelColor(9 * 25 + 2, 52), emptyHour);  // no chain: no blue cells, no spans
    EXPECT_EQ(img.pixelColor(1, 30), detail);
    EXPECT_EQ(img.pixelColor(300, 30), red);  // cursors are drawn anyway

    b.bar.SetPeriods(c.First());
    img = Render(&b.bar);
    EXPECT_EQ(img.pixelColor(9 * 25 + 2, 52), recordedHour);
    EXPECT_EQ(img.pixelColor(10 * 25 + 2, 52), recordedHour);
    EXPECT_EQ(img.pixelColor(11 * 25 + 2, 52), emptyHour);
    // Hour 10 shows the span's 20 seconds: lines at x = 0 to 600 * 20 / 3600 = 3.
    for (int x = 0; x <= 3; ++x)
        EXPECT_EQ(img.pixelColor(x, 30), span) << x;
    EXPECT_EQ(img.pixelColor(4, 30), detail);
    EXPECT_EQ(img.pixelColor(2, 17), detail);  // lines keep 2 pixels off the band's edges
    EXPECT_EQ(img.pixelColor(2, 18), span);
    EXPECT_EQ(img.pixelColor(2, 47), span);
    EXPECT_EQ(img.pixelColor(2, 48), detail);

    // Hour 11 holds nothing of it; a span that ends right at 11:00 leaves no line at 11:00 either.
    Chain whole({-36000, 3600, -3600});
    b.bar.SetPeriods(whole.First());
    b.bar.SetTime(11, 30, 0);
    img = Render(&b.bar);
    EXPECT_EQ(img.pixelColor(0, 30), detail);

    b.bar.ClearPeriods();
    EXPECT_EQ(b.bar.GetHourMask(), 0u);
    SaveRendering(img, "time_bar_hour11");
}

TEST(TimeBar, HoverReportsTheMomentUnderThePointerAndLeaving)
{
    Bar b;
    b.bar.SetTime(10, 30, 0);
    const int64_t day = platform::MakeLocal(2009, 3, 15);
    Move(&b.bar, QPoint(150, 30));       // the hour's scale: 10:15:00
    Move(&b.bar, QPoint(150, 5));        // the same moment over the ruler: not reported again
    Move(&b.bar, QPoint(300, 60));       // the day's scale: 12:00:00
    Leave(&b.bar);
    Leave(&b.bar);                       // once
    const std::vector<Msg> hovers = b.parent.Of(WM_TIMEBAR_HOVER);
    ASSERT_EQ(hovers.size(), 3u);
    EXPECT_EQ(hovers[0].lParam, day + 10 * 3600 + 15 * 60);
    EXPECT_EQ(hovers[1].lParam, day + 12 * 3600);
    EXPECT_EQ(hovers[2].lParam, -1);
    EXPECT_EQ(hovers[0].wParam, 3018u);
    EXPECT_TRUE(b.Picks().empty());
    // Where a press picks the moment a hover there reported, on both scales.
    for (const QPoint pt : {QPoint(377, 30), QPoint(377, 60)}) {
        Move(&b.bar, pt);
        Press(&b.bar, pt);
        Release(&b.bar, pt);
        ASSERT_FALSE(b.Picks().empty());
        EXPECT_EQ(b.Picks().back().lParam, b.parent.Of(WM_TIMEBAR_HOVER).back().lParam) << pt.y();
    }
}

TEST(TimeBar, PaintsTheActivityStripUnderTheSpansAndTheMarks)
{
    const QColor activity(255, 150, 30), span(0, 64, 128), detail(115, 172, 206), event(255, 230, 0),
        bookmark(40, 220, 90), emptyHour(51, 106, 140);
    Bar b;
    const int64_t day = platform::MakeLocal(2009, 3, 15);
    b.bar.SetTime(10, 30, 0);
    Chain c({-36000, 3600});  // hour 10 recorded
    b.bar.SetPeriods(c.First());
    // One bucket a second: at 10:00:06 a little, 10:00:30 the day's most, 10:00:59 none.
    std::vector<uint32_t> counts(86400, 0);
    counts[36006] = 2;
    counts[36030] = 1000;
    b.bar.SetActivity(day, counts);
    Move(&b.bar, QPoint(590, 30));  // the pointer's cursors away from the pixels looked at
    b.bar.SetMarks({{day + 36000 + 600, day + 36000 + 900, CTimeBar::kMarkEvent},
                    {day + 36000 + 2400, day + 36000 + 2400, CTimeBar::kMarkBookmark}});
    const QImage img = Render(&b.bar);
    SaveRendering(img, "time_bar_activity");
    // 600 pixels an hour: 6 seconds a pixel. Pixel 1 holds 10:00:06, pixel 5 10:00:30, pixel 9 nothing.
    EXPECT_EQ(img.pixelColor(5, 48), activity);   // the day's most: the whole strip's height
    EXPECT_EQ(img.pixelColor(5, 37), activity);
    EXPECT_EQ(img.pixelColor(5, 36), span);       // the spans stop above the strip
    EXPECT_EQ(img.pixelColor(1, 48), activity);   // a little: a low bar
    EXPECT_NE(img.pixelColor(1, 38), activity);
    EXPECT_EQ(img.pixelColor(9, 36), span);       // recorded without a change: the span's line, above the strip
    EXPECT_EQ(img.pixelColor(9, 48), detail);
    // Marks: the event 10:10-10:15 at the detail band's top (x 100..150) and the day's band's bottom.
    EXPECT_EQ(img.pixelColor(120, 16), event);
    EXPECT_EQ(img.pixelColor(120, 18), event);
    EXPECT_NE(img.pixelColor(120, 19), event);
    EXPECT_NE(img.pixelColor(160, 16), event);
    EXPECT_EQ(img.pixelColor(400, 16), bookmark);  // an instant (10:40): two pixels wide
    EXPECT_EQ(img.pixelColor(401, 16), bookmark);
    EXPECT_EQ(img.pixelColor(255, 67), event);     // the day's scale: 10:10-10:15 is x 254-255
    EXPECT_NE(img.pixelColor(255, 60), event);
    EXPECT_NE(img.pixelColor(252, 67), event);

    // The day in the hour band's top rows: 10:00 is x 250 (144 s a pixel), orange over the band; the
    // rows under them, and a pixel with nothing, are the band's own.
    const QColor over = img.pixelColor(250, 52);
    EXPECT_GT(over.red(), 200);
    EXPECT_NE(over, img.pixelColor(240, 52));
    EXPECT_EQ(img.pixelColor(240, 52), img.pixelColor(240, 53));  // nothing at 09:36: the band unchanged
    EXPECT_NE(img.pixelColor(250, 55), over);

    // Another hour: no strip there, the spans reach down again; cleared, nothing is drawn.
    b.bar.SetTime(11, 0, 0);
    b.bar.ClearActivity();
    b.bar.SetMarks({});
    b.bar.ClearPeriods();
    const QImage plain = Render(&b.bar);
    EXPECT_EQ(plain.pixelColor(5, 48), detail);
    EXPECT_EQ(plain.pixelColor(255, 67), emptyHour);
}

}  // namespace
