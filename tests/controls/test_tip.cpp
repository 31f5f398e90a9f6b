/*
 * Exercises CTipWnd, a balloon tip whose shape is a rounded body plus a tail pointing at an
 * anchor. ShowTip arms SHOW_TIMER while the tip is still hidden. Handling that timer shows the tip
 * and switches to LEAVE_TIMER, whose check hides the tip once the cursor is no longer on the
 * anchor. `CTestTip` lets the tests fire the timers directly instead of waiting.
 */
#include "controls/tip_wnd.h"

#include "support/qt_env.h"

#include <QCursor>

#include <gtest/gtest.h>

namespace {

// Makes OnTimer public so tests can drive both timers by hand.
class CTestTip : public CTipWnd {
public:
    using CTipWnd::OnTimer;
};

TEST(TipWnd, AppearsAfterTheDelayWithTheTailOnTheAnchor)
{
    CRecordingParent owner;
    CTestTip tip;
    ASSERT_TRUE(tip.Create(&owner));
    tip.m_nDelay = 50;
    const QPoint anchor(481, 147);
    tip.ShowTip("Pick a day with recordings", &anchor);
    EXPECT_FALSE(tip.isVisible());
    EXPECT_EQ(tip.GetTimer(), CTipWnd::SHOW_TIMER);

    tip.OnTimer(CTipWnd::SHOW_TIMER);
    EXPECT_TRUE(tip.isVisible());
    EXPECT_EQ(tip.GetTimer(), CTipWnd::LEAVE_TIMER);
    QSize size;
    const QRegion shape = tip.BuildShape(&size);
    EXPECT_EQ(tip.size(), size);
    // The height minus the 25-pixel strip that holds the tail gives the body height.
    const int w = size.width(), h = size.height() - 25;
    // The tail's point, at (w − 12, h + 15) inside the window, lands exactly on the anchor.
    EXPECT_EQ(tip.pos() + QPoint(w - 12, h + 15), anchor);
    EXPECT_EQ(tip.mask(), shape);
    // The body's rounded corners and the tail that runs down to the anchor.
    EXPECT_TRUE(shape.contains(QPoint(w / 2, h / 2)));
    EXPECT_FALSE(shape.contains(QPoint(0, 0)));
    // This point lies in the tail near the right; the next one, 17 pixels further left, lies
    // outside it.
    EXPECT_TRUE(shape.contains(QPoint(w - 13, h + 12)));
    EXPECT_FALSE(shape.contains(QPoint(w - 30, h + 12)));
    EXPECT_FALSE(shape.contains(QPoint(5, h + 5)));
    SaveRendering(Render(&tip), "tip");
}

TEST(TipWnd, TwoLinesMakeTheBalloonOneLineTaller)
{
    CTipWnd tip;
    ASSERT_TRUE(tip.Create(nullptr));
    QSize one, two;
    tip.ShowTip("Pick a day", nullptr);
    tip.BuildShape(&one);
    tip.ShowTip("Pick a day\nwith recordings", nullptr);
    tip.BuildShape(&two);
    // A one-line tip's height minus 20 for the body and 25 for the tail leaves one line's height.
    const int line = one.height() - 20 - 25;
    EXPECT_GT(line, 0);
    EXPECT_EQ(two.height(), 2 * line + 20 + 25);
    EXPECT_GT(two.width(), one.width());
}

TEST(TipWnd, LeaveCheckHidesOnceTheCursorMoved)
{
    CTestTip tip;
    ASSERT_TRUE(tip.Create(nullptr));
    QCursor::setPos(300, 200);
    // With no anchor given, the cursor position becomes the anchor.
    tip.ShowTip("Hint", nullptr);  // anchored at the cursor
    EXPECT_EQ(tip.GetAnchor(), QPoint(300, 200));
    tip.OnTimer(CTipWnd::SHOW_TIMER);
    tip.OnTimer(CTipWnd::LEAVE_TIMER);
    EXPECT_TRUE(tip.isVisible());  // the mouse has not moved at all
    // A one-pixel move is enough to hide the tip at the next check.
    QCursor::setPos(301, 200);
    tip.OnTimer(CTipWnd::LEAVE_TIMER);
    EXPECT_FALSE(tip.isVisible());

    // An explicit anchor elsewhere: hidden at the first check.
    const QPoint anchor(50, 60);
    // The cursor is still at (301, 200), away from this anchor.
    tip.ShowTip("Hint", &anchor);
    tip.OnTimer(CTipWnd::SHOW_TIMER);
    EXPECT_TRUE(tip.isVisible());
    tip.OnTimer(CTipWnd::LEAVE_TIMER);
    EXPECT_FALSE(tip.isVisible());
}

}  // namespace
