/*
 * Exercises CSkinSlider through a recording parent. Presses on the track jump to a rounded value,
 * drags from the thumb follow the pointer with truncation, and keys step the value; each change is
 * reported as WM_SLIDER_MOVED with the control id in the high word of wParam and the value in the
 * low word. Owner calls to SetRange and SetPos are validated and send nothing. Further checks
 * cover a slider no wider than its thumb and the groove drawn when there is no track image.
 */
#include "controls/skin_slider.h"

#include "support/qt_env.h"

#include <gtest/gtest.h>

namespace {

// The player's delay slider: 82 x 16, thumb 7 x 16, range 0-80, at 20.
struct Slider {
    CRecordingParent parent;
    CSkinSlider slider;

    // The range is set before the position, so SetPos is checked against the intended range.
    explicit Slider(int width = 82, int thumb = 7, int min = 0, int max = 80, int pos = 20)
    {
        EXPECT_TRUE(slider.Create(MakeRect(482, 453, width, 16), &parent, 3024));
        // The first two arguments are the thumb's width and its height of 16.
        slider.SetBitmaps(thumb, 16, 215, 0, 216);
        slider.SetRange(min, max);
        slider.SetPos(pos);
        parent.ShowActive();
    }
    std::vector<Msg> Moves() const { return parent.Of(WM_SLIDER_MOVED); }
};

// The travel is the width minus the thumb (82 − 7 = 75), and the pointer is offset by half the
// thumb (3). So x = 41 gives 38 / 75 × 80 = 40.53, which rounds to 41. In the stepping cases,
// range 0 to 2 with x = 33 gives 0.8, which rounds to 1, the current value, so the slider steps
// toward the pointer instead.
TEST(Slider, PressOnTheTrack)
{
    struct Case {
        const char* what;
        int width, thumb, min, max, pos;
        int x;
        int value;  // after the press; the notification carries it
    } cases[] = {
        {"left of the thumb's half: minimum", 82, 7, 0, 80, 20, 2, 0},
        {"right end: maximum", 82, 7, 0, 80, 20, 80, 80},
        {"(40 - 3) / 75 * 80 = 39.47", 82, 7, 0, 80, 20, 40, 39},
        {"(41 - 3) / 75 * 80 = 40.53 rounds up", 82, 7, 0, 80, 20, 41, 41},
        {"an exact half rounds down: (8 - 3) / 80 * 40 = 2.5", 87, 7, 0, 40, 20, 8, 2},
        {"same value, pointer left of the thumb: one step down", 82, 7, 0, 2, 1, 33, 0},
        {"same value, pointer right of the thumb: one step up", 82, 7, 0, 2, 1, 50, 2},
        {"step past the end is refused, the value still reported", 100, 4, 0, 10, 10, 96, 10},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Slider s(k.width, k.thumb, k.min, k.max, k.pos);
        Press(&s.slider, QPoint(k.x, 8));
        Release(&s.slider, QPoint(k.x, 8));
        EXPECT_EQ(s.slider.GetPos(), k.value);
        ASSERT_EQ(s.Moves().size(), 1u);
        // The id sits in the high 16 bits and the value in the low ones.
        EXPECT_EQ(s.Moves()[0].wParam, (3024u << 16) | static_cast<unsigned>(k.value));
        EXPECT_EQ(s.Moves()[0].lParam, reinterpret_cast<LPARAM>(&s.slider));
    }
}

TEST(Slider, DragFromTheThumbTruncates)
{
    Slider s;
    // 20 / 80 × 75 = 18.75, truncated to 18.
    EXPECT_EQ(s.slider.GetThumbX(), 18);
    Press(&s.slider, QPoint(21, 8));  // inside the thumb (18-25): no jump, nothing sent
    EXPECT_EQ(s.slider.GetPos(), 20);
    EXPECT_TRUE(s.Moves().empty());

    // A drag moves only when the left button is held alone with no modifier, so these two moves
    // send nothing.
    Move(&s.slider, QPoint(40, 8), Qt::LeftButton | Qt::RightButton);  // another button too
    Move(&s.slider, QPoint(40, 8), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_TRUE(s.Moves().empty());

    Move(&s.slider, QPoint(40, 8), Qt::LeftButton);  // 39.47 truncated
    Move(&s.slider, QPoint(40, 8), Qt::LeftButton);  // unchanged: nothing more
    // Far past the right end, the value clamps to the maximum of 80.
    Move(&s.slider, QPoint(200, 8), Qt::LeftButton);
    ASSERT_EQ(s.Moves().size(), 2u);
    EXPECT_EQ(LOWORD(s.Moves()[0].wParam), 39);
    EXPECT_EQ(LOWORD(s.Moves()[1].wParam), 80);
    Release(&s.slider, QPoint(200, 8));
    EXPECT_TRUE(s.slider.hasFocus());
    // The release ended the drag, so a later left-button move leaves the value at 80.
    Move(&s.slider, QPoint(10, 8), Qt::LeftButton);  // no longer dragging
    EXPECT_EQ(s.slider.GetPos(), 80);
}

TEST(Slider, KeysStepAndStopAtTheEnds)
{
    Slider s(82, 7, 0, 80, 1);
    Key(&s.slider, Qt::Key_Left);
    Key(&s.slider, Qt::Key_Left);  // at the minimum: nothing
    Key(&s.slider, Qt::Key_Home);
    Key(&s.slider, Qt::Key_End);
    Key(&s.slider, Qt::Key_Up);
    // Only two reports arrive: Left from 1 to 0, then Up to 1. The second Left, Home and End send
    // nothing here.
    ASSERT_EQ(s.Moves().size(), 2u);
    EXPECT_EQ(LOWORD(s.Moves()[0].wParam), 0);
    EXPECT_EQ(LOWORD(s.Moves()[1].wParam), 1);
}

TEST(Slider, OwnerChangesAreSilentAndChecked)
{
    Slider s;
    // Both calls are rejected because min is not below max, so the range stays 0 to 80.
    s.slider.SetRange(50, 50);  // min >= max: ignored
    s.slider.SetRange(60, 40);
    EXPECT_EQ(s.slider.GetRangeMin(), 0);
    EXPECT_EQ(s.slider.GetRangeMax(), 80);
    // 81 is outside 0 to 80, so the position stays 20.
    s.slider.SetPos(81);
    EXPECT_EQ(s.slider.GetPos(), 20);
    s.slider.SetRange(30, 60);  // the position moves into the new range
    EXPECT_EQ(s.slider.GetPos(), 30);
    // At the minimum the thumb is at 0, and at the maximum (next) it is at 75 = 82 − 7.
    EXPECT_EQ(s.slider.GetThumbX(), 0);
    s.slider.SetPos(60);
    EXPECT_EQ(s.slider.GetThumbX(), 75);
    EXPECT_TRUE(s.Moves().empty());
}

TEST(Slider, AControlNoWiderThanItsThumbStaysAtTheMinimum)
{
    // The width equals the thumb, so the travel is zero.
    Slider s(7, 7, 0, 80, 20);
    Press(&s.slider, QPoint(3, 8));  // on the thumb
    Move(&s.slider, QPoint(3, 8), Qt::LeftButton);
    // The move drops the value from 20 to 0, and that one change is reported.
    EXPECT_EQ(s.slider.GetPos(), 0);
    ASSERT_EQ(s.Moves().size(), 1u);
    EXPECT_EQ(LOWORD(s.Moves()[0].wParam), 0);
}

TEST(Slider, GrooveWithoutATrackImage)
{
    CRecordingParent parent;
    CSkinSlider slider;
    ASSERT_TRUE(slider.Create(MakeRect(0, 0, 82, 16), &parent, 1));
    // Track image 0 makes the slider draw its own groove.
    slider.SetBitmaps(7, 16, 0, 0, 0);
    parent.ShowActive();
    const QImage img = Render(&slider);
    const QColor face(192, 192, 192);
    // h = 16: the groove's top line at y0 = 5, white bottom line at 8, grey middle at 7.
    EXPECT_EQ(img.pixelColor(40, 2), face);
    EXPECT_EQ(img.pixelColor(40, 5), QColor(Qt::black));
    // The leftmost column of the groove is black even on the grey middle row.
    EXPECT_EQ(img.pixelColor(0, 7), QColor(Qt::black));
    EXPECT_EQ(img.pixelColor(40, 8), QColor(Qt::white));
    // The right end column is white.
    EXPECT_EQ(img.pixelColor(81, 6), QColor(Qt::white));
    EXPECT_EQ(img.pixelColor(40, 7), QColor(95, 95, 95));
    EXPECT_EQ(img.pixelColor(40, 12), face);
}

}  // namespace
