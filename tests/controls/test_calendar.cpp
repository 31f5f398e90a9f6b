#include "controls/calendar_ctrl.h"
#include "controls/skin.h"

#include "support/qt_env.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The calendar as the player sets it up.
struct Calendar {
    CRecordingParent parent;
    CCalendarCtrl cal;

    explicit Calendar(int year = 2009, int month = 3, int day = 1)
    {
        cal.SetButtonImages(13, 12, 201);
        cal.SetDigitImages(12, 10, 202);
        cal.SetBackground(200);
        cal.SetFillColors(0x87652F, 0x87652F);
        cal.SetTextColors(0x167DD5, 0x808080, 0xD3D516);
        cal.SetFrameColors(0xC79F5C, 0x5F4721);
        cal.SetAreas(MakeRect(0, 0, 154, 21), MakeRect(4, 33, 149, 113));
        EXPECT_TRUE(cal.Create(MakeRect(471, 107, 154, 148), &parent, 3017));
        cal.SetDate(year, month, day);
        parent.ShowActive();
    }
    QPoint DayCentre(int day) const { return cal.GetDayRect(day).center(); }
    QPoint Button(int b) const { return cal.GetButtonRect(b).center(); }
    void ClickDay(int day) { Click(&cal, DayCentre(day)); }
    std::vector<Msg> Picks() const { return parent.Of(WM_CALENDAR_PICK); }
};

TEST(Calendar, MonthGridAndTitleButtons)
{
    struct Case {
        int year, month, days;
        int day, col, row;  // where this day's cell lies
    } cases[] = {
        {2009, 3, 31, 1, 0, 0},   // March 2009 starts on a Sunday
        {2009, 3, 31, 31, 2, 4},  // ... and ends on a Tuesday of the fifth row
        {2009, 8, 31, 1, 6, 0},   // August 2009 starts on a Saturday ...
        {2009, 8, 31, 31, 1, 5},  // ... so its 31 days need a sixth row
        {2009, 2, 28, 28, 6, 3},  // February 2009 fills exactly four rows
        {2008, 2, 29, 29, 5, 4},  // leap year
        {2000, 2, 29, 29, 2, 4},
        {1900, 2, 28, 28, 3, 4},  // not a leap year
        {2009, 4, 30, 30, 4, 4},
    };
    Calendar c;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.year << "-" << k.month);
        c.cal.SetDate(k.year, k.month, 1);
        EXPECT_EQ(CCalendarCtrl::DaysInMonth(k.year, k.month), k.days);
        EXPECT_EQ(c.cal.GetDayCount(), k.days);
        EXPECT_EQ(c.cal.GetDayRect(k.day), QRect(4 + 21 * k.col, 33 + 18 * k.row, 21, 18));
    }
    EXPECT_EQ(c.cal.GetButtonRect(0), QRect(11, 4, 13, 12));
    EXPECT_EQ(c.cal.GetButtonRect(1), QRect(130, 4, 13, 12));
}

TEST(Calendar, PickingADayNotifiesAndGetDateFollows)
{
    Calendar c(2009, 3, 17);
    c.ClickDay(3);
    ASSERT_EQ(c.Picks().size(), 1u);
    EXPECT_EQ(c.Picks()[0].wParam, (3017u << 16) | 2009u);
    EXPECT_EQ(c.Picks()[0].lParam, (3 << 16) | 3);
    int y = 0, m = 0, d = 0;
    c.cal.GetDate(&y, &m, &d);
    EXPECT_EQ(y * 10000 + m * 100 + d, 20090303);
    c.cal.GetDate(nullptr, nullptr, nullptr);  // every pointer may be null

    // SetDate clears the selection: the day of the date comes back.
    c.cal.SetDate(2009, 3, 17);
    c.cal.GetDate(nullptr, nullptr, &d);
    EXPECT_EQ(d, 17);
    EXPECT_EQ(c.cal.GetSelectedDay(), -1);
}

TEST(Calendar, GreyDaysAndMovedReleasesSelectNothing)
{
    Calendar c(2009, 3, 10);
    c.cal.SetDayMask(~(DWORD(1) << 4));  // 5 March has no recordings
    c.ClickDay(5);
    Press(&c.cal, c.DayCentre(3));
    Release(&c.cal, c.DayCentre(4));
    Press(&c.cal, c.DayCentre(3));
    Release(&c.cal, c.DayCentre(5));  // a grey day under the release
    EXPECT_TRUE(c.Picks().empty());
    EXPECT_EQ(c.cal.GetSelectedDay(), -1);
    int d = 0;
    c.cal.GetDate(nullptr, nullptr, &d);
    EXPECT_EQ(d, 10);
}

TEST(Calendar, TitleButtonsTurnTheMonth)
{
    Calendar c(2009, 1, 31);
    c.ClickDay(12);
    c.parent.log.clear();

    Click(&c.cal, c.Button(1));  // next: February keeps the day inside its 28 days
    int y = 0, m = 0, d = 0;
    c.cal.GetDate(&y, &m, &d);
    EXPECT_EQ(y * 10000 + m * 100 + d, 20090228);
    EXPECT_EQ(c.cal.GetSelectedDay(), -1);
    ASSERT_EQ(c.Picks().size(), 1u);
    EXPECT_EQ(c.Picks()[0].wParam, (3017u << 16) | 2009u);
    EXPECT_EQ(c.Picks()[0].lParam, 2 << 16);

    Click(&c.cal, c.Button(0));
    Click(&c.cal, c.Button(0));  // back over the turn of the year
    c.cal.GetDate(&y, &m, &d);
    EXPECT_EQ(y * 10000 + m * 100 + d, 20081228);
    ASSERT_EQ(c.Picks().size(), 3u);
    EXPECT_EQ(c.Picks()[2].wParam, (3017u << 16) | 2008u);
    EXPECT_EQ(c.Picks()[2].lParam, 12 << 16);

    // A press on a button released elsewhere turns nothing; a double click turns twice.
    Press(&c.cal, c.Button(1));
    Release(&c.cal, QPoint(70, 80));
    EXPECT_EQ(c.Picks().size(), 3u);
    Press(&c.cal, c.Button(1));
    Release(&c.cal, c.Button(1));
    DoubleClick(&c.cal, c.Button(1));
    Release(&c.cal, c.Button(1));
    c.cal.GetDate(&y, &m, nullptr);
    EXPECT_EQ(y * 100 + m, 200902);
}

TEST(Calendar, FramesShowSelectionHoverAndPress)
{
    const QColor light(0x5C, 0x9F, 0xC7), dark(0x21, 0x47, 0x5F);
    Calendar c(2009, 3, 1);
    c.ClickDay(10);
    struct Case {
        const char* what;
        std::function<void()> act;
        int day;
        QColor topLeft, bottomRight;
    } cases[] = {
        {"selected: sunken", [] {}, 10, dark, light},
        {"hover: raised", [&] { Move(&c.cal, c.DayCentre(11)); }, 11, light, dark},
        {"pressed: sunken", [&] { Press(&c.cal, c.DayCentre(12)); }, 12, dark, light},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        k.act();
        const QImage img = Render(&c.cal);
        const QRect cell = c.cal.GetDayRect(k.day);
        EXPECT_EQ(img.pixelColor(cell.left(), cell.top() + 5), k.topLeft);
        EXPECT_EQ(img.pixelColor(cell.left() + 5, cell.top()), k.topLeft);
        EXPECT_EQ(img.pixelColor(cell.right(), cell.top() + 5), k.bottomRight);
        EXPECT_EQ(img.pixelColor(cell.left() + 5, cell.bottom()), k.bottomRight);
    }
    // Once the mouse has left the control, the day it was over loses its raised frame.
    Release(&c.cal, c.DayCentre(12));
    Leave(&c.cal);
    const QImage img = Render(&c.cal);
    const QRect left = c.cal.GetDayRect(11);
    EXPECT_NE(img.pixelColor(left.left(), left.top() + 5), light);
    EXPECT_EQ(c.cal.GetSelectedDay(), 11);  // the last press and release were on day 12
}

TEST(Calendar, TitleButtonsLookAndReleaseOverADay)
{
    Calendar c(2009, 3, 1);
    const QImage strip = LoadSkinImage(201).convertToFormat(QImage::Format_RGB32);
    auto shows = [&](int button, int image) {
        const QRect r = c.cal.GetButtonRect(button);
        return Render(&c.cal).copy(r) == strip.copy(13 * image, 0, 13, 12);
    };
    EXPECT_TRUE(shows(0, 0));
    Move(&c.cal, c.Button(0));
    EXPECT_TRUE(shows(0, 2));  // under the mouse
    Press(&c.cal, c.Button(0));
    EXPECT_TRUE(shows(0, 4));  // pressed
    // Dragged straight onto a day and released there: no month turn, no day picked, and the button
    // does not stay pressed or lit.
    Move(&c.cal, c.DayCentre(9), Qt::LeftButton);
    Release(&c.cal, c.DayCentre(9));
    EXPECT_TRUE(shows(0, 0));
    EXPECT_TRUE(c.Picks().empty());
    int m = 0;
    c.cal.GetDate(nullptr, &m, nullptr);
    EXPECT_EQ(m, 3);
}

TEST(Calendar, OnlyRealDatesAreTakenAndABackgroundIsOptional)
{
    Calendar c(2009, 2, 31);  // 31 February: kept inside the month
    int y = 0, m = 0, d = 0;
    c.cal.GetDate(&y, &m, &d);
    EXPECT_EQ(y * 10000 + m * 100 + d, 20090228);
    c.cal.SetDate(2009, 13, 1);  // no such month: the date stays
    c.cal.GetDate(&y, &m, &d);
    EXPECT_EQ(y * 10000 + m * 100 + d, 20090228);

    // Without a background bitmap the area outside the days shows the back colour.
    c.cal.SetBackground(0);
    c.cal.SetFillColors(RGB(10, 20, 30), RGB(47, 101, 135));
    const QImage img = Render(&c.cal);
    EXPECT_EQ(img.pixelColor(2, 140), QColor(10, 20, 30));
    EXPECT_EQ(img.pixelColor(70, 25), QColor(10, 20, 30));
}

}  // namespace
