/*
 * Tests the channel selector by feeding it synthetic mouse events and timer calls, then reading
 * the notifications its parent logged, the cell flags, and the current and hot cell. Each fixture
 * calls Create first, then SetImages, SetLayout and SetMode, and only then shows the parent, which
 * is the order the tests rely on. Going by the test names and comments, mode 0 acts as push
 * buttons, mode 1 as toggles and mode 2 as single selection. WM_CELL_CHOSEN and WM_CELL_RELEASED
 * carry the control id in the high word of wParam and the cell index in the low word.
 */
#include "controls/channel_selector.h"
#include "controls/skin.h"

#include "support/qt_env.h"

#include <QCursor>

#include <gtest/gtest.h>

namespace {

// The using declaration makes OnTimer public, so a test can run the leave check itself instead of
// waiting for a real timer.
class CTestSelector : public CChannelSelector {
public:
    using CChannelSelector::OnTimer;
};

// The player's selector: 2 rows of 8 cells of 17 x 17, 2 pixels apart across and 4 down.
struct Selector {
    CRecordingParent parent;
    CTestSelector sel;

    // The defaults give single selection with hot image 207; passing 0 as hot leaves the selector
    // without a hot bitmap.
    explicit Selector(int mode = 2, UINT hot = 207)
    {
        EXPECT_TRUE(sel.Create(MakeRect(472, 267, 150, 38), &parent, 3021));
        // Each strip holds one 17 x 17 image per cell, and cell i is taken from x = 17 * i, as
        // CellsShowTheirLook checks.
        sel.SetImages(16, 17, 17, 206, 208, hot, 209);
        sel.SetLayout(2, 8, 2, 4, 0, 0, 0);
        sel.SetMode(mode);
        parent.ShowActive();
    }
    // The pitch is 19 across (17 + 2) and 21 down (17 + 4), and the offset of 8 lands inside the
    // image; cell 9 gives (27, 29).
    static QPoint Cell(int i) { return QPoint(19 * (i % 8) + 8, 21 * (i / 8) + 8); }
    std::vector<Msg> Chosen() const { return parent.Of(WM_CELL_CHOSEN); }
    std::vector<Msg> Released() const { return parent.Of(WM_CELL_RELEASED); }
};

// A cell's hit area is its image plus one extra column and row, so x = 17 still hits cell 0, x =
// 18 falls in the gap and x = 19 hits cell 1. Cell 15 reaches from x 133 and y 21 to the control's
// far corner.
TEST(ChannelSelector, HitTestIncludesOnePixelPastEachImage)
{
    Selector s;
    struct Case {
        int x, y, cell;
    } cases[] = {
        {0, 0, 0},   {16, 16, 0}, {17, 0, 0},   {18, 0, -1}, {19, 0, 1},  {0, 17, 0},
        {0, 18, -1}, {0, 20, -1}, {0, 21, 8},   {149, 37, 15}, {151, 5, -1}, {152, 5, -1},
        {0, 39, -1}, {-1, 5, -1}, {5, -1, -1},
    };
    for (const Case& k : cases)
        EXPECT_EQ(s.sel.HitTestCell(k.x, k.y), k.cell) << k.x << "," << k.y;

    // With a row shift the second row starts further right.
    s.sel.SetLayout(2, 8, 2, 4, 3, 0, 5);
    // With the shifted layout, x = 3 on the second row misses while the first row is unchanged.
    EXPECT_EQ(s.sel.HitTestCell(3, 21), -1);
    EXPECT_EQ(s.sel.HitTestCell(8, 21), 8);
    EXPECT_EQ(s.sel.HitTestCell(3, 0), 0);
}

TEST(ChannelSelector, SingleSelectionMode)
{
    Selector s(2);
    s.sel.SetCellAvailable(6, 0);
    Click(&s.sel, Selector::Cell(3));
    ASSERT_EQ(s.Chosen().size(), 1u);
    // The high word holds the control id 3021 and the low word holds cell 3; lParam carries the
    // selector itself.
    EXPECT_EQ(s.Chosen()[0].wParam, (3021u << 16) | 3u);
    EXPECT_EQ(s.Chosen()[0].lParam, reinterpret_cast<LPARAM>(&s.sel));
    Click(&s.sel, Selector::Cell(3));  // the selected cell again: nothing
    Click(&s.sel, Selector::Cell(6));  // unavailable: nothing
    DoubleClick(&s.sel, Selector::Cell(5));  // a double click presses too
    ASSERT_EQ(s.Chosen().size(), 2u);
    EXPECT_EQ(LOWORD(s.Chosen()[1].wParam), 5);
    // Choosing cell 5 cleared cell 3's selection bit, which leaves only the available bit.
    EXPECT_EQ(s.sel.GetCellFlags(3), CChannelSelector::CELL_AVAILABLE);
    EXPECT_EQ(s.sel.GetCurCell(), 5);

    // The owner moves the selection without a notification.
    s.sel.SetCellSelected(9, 1);
    // SetCellSelected moves the current cell and clears the old one but sends no WM_CELL_CHOSEN.
    EXPECT_EQ(s.sel.GetCurCell(), 9);
    EXPECT_EQ(s.sel.GetCellFlags(5) & CChannelSelector::CELL_SELECTED, 0);
    EXPECT_EQ(s.Chosen().size(), 2u);

    // A selected cell made unavailable keeps its selection bit but cannot be pressed.
    s.sel.SetCellAvailable(9, 0);
    // Only the selection bit is left, so the available bit is gone.
    EXPECT_EQ(s.sel.GetCellFlags(9), CChannelSelector::CELL_SELECTED);
    Click(&s.sel, Selector::Cell(9));
    EXPECT_EQ(s.Chosen().size(), 2u);
    EXPECT_TRUE(s.Released().empty());
}

TEST(ChannelSelector, PushAndToggleModes)
{
    Selector push(0);
    Press(&push.sel, Selector::Cell(2));
    // In push mode the report comes on release over the same cell, and no selection bit is kept.
    EXPECT_TRUE(push.Chosen().empty());  // a push cell reports on release
    Release(&push.sel, Selector::Cell(2));
    ASSERT_EQ(push.Chosen().size(), 1u);
    EXPECT_EQ(push.sel.GetCellFlags(2) & CChannelSelector::CELL_SELECTED, 0);
    Press(&push.sel, Selector::Cell(2));
    Release(&push.sel, Selector::Cell(3));  // released over another cell
    EXPECT_EQ(push.Chosen().size(), 1u);
    push.sel.SetCellSelected(4, 1);  // ignored in mode 0
    EXPECT_EQ(push.sel.GetCellFlags(4), CChannelSelector::CELL_AVAILABLE);

    Selector toggle(1);
    toggle.sel.SetCellSelected(4, 1);
    Press(&toggle.sel, Selector::Cell(4));
    ASSERT_EQ(toggle.Chosen().size(), 1u);
    EXPECT_EQ(toggle.sel.GetCellFlags(4) & CChannelSelector::CELL_SELECTED, 0);
    // The release at y = 60 lies below the 38-pixel-high control; in toggle mode a release
    // anywhere still reports the held cell.
    Release(&toggle.sel, QPoint(149, 60));
    ASSERT_EQ(toggle.Released().size(), 1u);
    EXPECT_EQ(toggle.Released()[0].wParam, (3021u << 16) | 4u);
}

// Moving over a cell makes it hot and starts the leave timer. Each LEAVE_TIMER tick checks where
// the real cursor is: while it is over the control nothing changes, and once it is off the control
// the hot cell is cleared, the timer stops and a held toggle cell gets WM_CELL_RELEASED.
TEST(ChannelSelector, HotCellAndLeaveCheck)
{
    Selector s(1);
    Move(&s.sel, Selector::Cell(4));
    EXPECT_EQ(s.sel.GetHotCell(), 4);
    EXPECT_TRUE(s.sel.IsTimerOn());
    Press(&s.sel, Selector::Cell(4));  // pressed in toggle mode and held

    QCursor::setPos(s.sel.mapToGlobal(Selector::Cell(4)));
    s.sel.OnTimer(CChannelSelector::LEAVE_TIMER);  // still over the control: nothing
    EXPECT_EQ(s.sel.GetHotCell(), 4);
    EXPECT_TRUE(s.Released().empty());

    QCursor::setPos(s.sel.mapToGlobal(QPoint(400, 400)));
    s.sel.OnTimer(CChannelSelector::LEAVE_TIMER);
    EXPECT_EQ(s.sel.GetHotCell(), -1);
    EXPECT_EQ(s.sel.GetCellFlags(4) & CChannelSelector::CELL_HOT, 0);
    EXPECT_FALSE(s.sel.IsTimerOn());
    ASSERT_EQ(s.Released().size(), 1u);  // the held toggle cell is let go
    EXPECT_EQ(LOWORD(s.Released()[0].wParam), 4);
}

// A parent that answers a pick by selecting another cell itself.
class CRedirectingParent : public CRecordingParent {
public:
    // The override selects cell 12 while the selector is still handling the click that chose cell
    // 3, which is a call back into the selector.
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_CELL_CHOSEN && redirect)
            redirect->SetCellSelected(12, 1);
        return CRecordingParent::OnMessage(msg, wParam, lParam);
    }
    CChannelSelector* redirect = nullptr;
};

TEST(ChannelSelector, SelectionStaysSingleWhenTheParentChangesItOnAPick)
{
    CRedirectingParent parent;
    CChannelSelector sel;
    ASSERT_TRUE(sel.Create(MakeRect(0, 0, 150, 38), &parent, 3021));
    sel.SetImages(16, 17, 17, 206, 208, 207, 209);
    sel.SetLayout(2, 8, 2, 4, 0, 0, 0);
    sel.SetMode(2);
    parent.redirect = &sel;
    parent.ShowActive();
    Click(&sel, Selector::Cell(3));
    int selected = 0;
    for (int i = 0; i < 16; ++i)
        selected += sel.GetCellFlags(i) & CChannelSelector::CELL_SELECTED;
    EXPECT_EQ(selected, 1);
    // The parent's choice wins, and cell 3 gives up its bit.
    EXPECT_EQ(sel.GetCurCell(), 12);
    EXPECT_TRUE(sel.GetCellFlags(12) & CChannelSelector::CELL_SELECTED);
}

// SetLayout resets the current and hot cells and makes every cell available again. The click on
// cell 1 that follows leaves cell 2 hot, because it came without a move.
TEST(ChannelSelector, ANewLayoutForgetsTheOldCells)
{
    Selector s(2);
    Move(&s.sel, Selector::Cell(14));
    Click(&s.sel, Selector::Cell(15));
    s.sel.SetLayout(1, 4, 2, 4, 0, 0, 0);
    EXPECT_EQ(s.sel.GetCurCell(), -1);
    EXPECT_EQ(s.sel.GetHotCell(), -1);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(s.sel.GetCellFlags(i), CChannelSelector::CELL_AVAILABLE);
    Move(&s.sel, Selector::Cell(2));
    Click(&s.sel, Selector::Cell(1));
    EXPECT_EQ(s.sel.GetCurCell(), 1);
    EXPECT_EQ(s.sel.GetHotCell(), 2);
    EXPECT_EQ(s.sel.GetCellFlags(2), CChannelSelector::CELL_AVAILABLE | CChannelSelector::CELL_HOT);
}

TEST(ChannelSelector, CellsShowTheirLook)
{
    Selector s(2, 0);  // no hot bitmap: hot cells take the selected images
    s.sel.SetCellAvailable(1, 0);
    s.sel.SetCellSelected(2, 1);
    Move(&s.sel, Selector::Cell(0));
    const QImage img = Render(&s.sel);
    auto cell = [](UINT id, int i) { return LoadSkinImage(id).convertToFormat(QImage::Format_RGB32).copy(17 * i, 0, 17, 17); };
    // These offsets omit the +8 that Selector::Cell adds, so they pick each image's top-left
    // corner.
    auto shown = [&](int i) { return img.copy(19 * (i % 8), 21 * (i / 8), 17, 17); };
    EXPECT_EQ(shown(0), cell(208, 0));  // hot, drawn selected
    EXPECT_EQ(shown(1), cell(209, 1));  // unavailable
    EXPECT_EQ(shown(2), cell(208, 2));  // selected
    EXPECT_EQ(shown(3), cell(206, 3));  // normal
    EXPECT_EQ(shown(15), cell(206, 15));
}

}  // namespace
