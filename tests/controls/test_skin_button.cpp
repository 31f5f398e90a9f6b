/*
 * Exercises CSkinButton through a visible parent that records what it receives. The checks cover
 * how the style sets the button's kind, how clicks and keys toggle and report, how checking a
 * radio button unchecks the rest of its group, and how the shown image follows hover, press and
 * enabled state. They also cover the static helpers that build a region from a bitmap's non-key
 * pixels and draw a pixmap by copying, stretching or tiling it. `Buttons` owns the parent and
 * every button it adds, and shows the parent before any button exists.
 */
#include "controls/skin.h"
#include "controls/skin_button.h"

#include "support/qt_env.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

namespace {

// A parent that, on WM_COMMAND, also notes the button's check state at that moment.
class CCommandParent : public CRecordingParent {
public:
    // Checks the sender's state while the notification is still being handled, so a toggle done
    // after WM_COMMAND would show up as the old value. The message is then passed to the base so
    // it is still recorded.
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_COMMAND)
            checkAtClick.push_back(SendMessage(reinterpret_cast<CSkinButton*>(lParam), BM_GETCHECK, 0, 0));
        return CRecordingParent::OnMessage(msg, wParam, lParam);
    }
    std::vector<LRESULT> checkAtClick;
};

// The parent is declared before the buttons, so the buttons are destroyed first.
struct Buttons {
    CCommandParent parent;
    std::vector<std::unique_ptr<CSkinButton>> buttons;

    Buttons() { parent.ShowActive(); }
    // Each button sits in its own heap block, so the reference returned here stays valid when
    // later `push_back` calls grow the vector.
    CSkinButton& Add(DWORD style, UINT id, int x = 0, int y = 0, int w = 34, int h = 24)
    {
        buttons.push_back(std::make_unique<CSkinButton>());
        // WS_CHILD and WS_VISIBLE are always added to the given style, and the caption is empty.
        EXPECT_TRUE(buttons.back()->Create("", WS_CHILD | WS_VISIBLE | style, MakeRect(x, y, w, h), &parent, id));
        return *buttons.back();
    }
    // Returns a copy, so a test calls it again after each action to see new notifications.
    std::vector<Msg> Commands() const { return parent.Of(WM_COMMAND); }
};

LRESULT Check(CSkinButton& b)
{
    return SendMessage(&b, BM_GETCHECK, 0, 0);
}

TEST(SkinButton, KindFromStyleAndPushButtonsStayUnchecked)
{
    Buttons s;
    CSkinButton& push = s.Add(BS_PUSHBUTTON, 3005);
    CSkinButton& check = s.Add(BS_AUTOCHECKBOX, 3001, 40);
    CSkinButton& radio = s.Add(BS_AUTORADIOBUTTON, 3100, 80);
    EXPECT_EQ(push.GetKind(), 0);
    EXPECT_EQ(check.GetKind(), 2);
    EXPECT_EQ(radio.GetKind(), 4);

    // Gives the push button images, so the render taken next shows whether a check would have
    // changed its look.
    push.SetBitmaps(168, 170, 169, 171);
    const QImage before = Render(&push);
    SendMessage(&push, BM_SETCHECK, BST_CHECKED, 0);
    // A push button refuses the checked state: it reads 0 and renders exactly as before.
    EXPECT_EQ(Check(push), 0);
    EXPECT_EQ(Render(&push), before);
    SendMessage(&check, BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_EQ(Check(check), 1);

    push.SetToolTipText("Play");
    EXPECT_EQ(push.toolTip(), QStringLiteral("Play"));
}

TEST(SkinButton, ClickReportsAndACheckButtonTogglesFirst)
{
    Buttons s;
    CSkinButton& push = s.Add(0, 3009);
    // A 20 x 20 check box at x = 40, clear of the push button's 34-pixel width.
    CSkinButton& check = s.Add(BS_AUTOCHECKBOX, 3001, 40, 0, 20, 20);

    Click(&push, QPoint(5, 5));
    ASSERT_EQ(s.Commands().size(), 1u);
    // The low word carries the control id and the high word BN_CLICKED.
    EXPECT_EQ(s.Commands()[0].wParam, MAKEWPARAM(3009, BN_CLICKED));
    EXPECT_EQ(s.Commands()[0].lParam, reinterpret_cast<LPARAM>(&push));

    Click(&check, QPoint(10, 10));
    // Entry 0 is the push button's click, so entry 1 belongs to the check box.
    ASSERT_EQ(s.parent.checkAtClick.size(), 2u);
    EXPECT_EQ(s.parent.checkAtClick[1], 1);  // already checked when the parent hears of it
    Click(&check, QPoint(10, 10));
    EXPECT_EQ(Check(check), 0);

    // Pressed, dragged off and released elsewhere: nothing changes, nothing is sent.
    Press(&check, QPoint(10, 10));
    // x = 60 is outside the 20-pixel-wide check box.
    Move(&check, QPoint(60, 10), Qt::LeftButton);
    Release(&check, QPoint(60, 10));
    EXPECT_EQ(Check(check), 0);
    // Still 3: the push click and the two completed check-box clicks.
    EXPECT_EQ(s.Commands().size(), 3u);

    // A shaped button counts only its region as itself.
    push.setMask(QRegion(0, 0, 10, 10));
    // (5, 5) is inside the 10 x 10 mask, but (20, 5) is outside it although still within the
    // 34-pixel rectangle, so the release is not counted as a click.
    Press(&push, QPoint(5, 5));
    Release(&push, QPoint(20, 5));
    EXPECT_EQ(s.Commands().size(), 3u);
    push.clearMask();

    // A release that ends no press on this button changes nothing.
    Release(&check, QPoint(10, 10));
    EXPECT_EQ(Check(check), 0);
    EXPECT_EQ(s.Commands().size(), 3u);

    // The space bar clicks too; a held key toggles only once.
    check.setFocus();
    // Starting unchecked, the press, the repeated pair and the release leave the box checked and
    // add exactly one notification.
    Key(&check, Qt::Key_Space);
    Key(&check, Qt::Key_Space, false, true);  // the key's auto-repeat: release and press again
    Key(&check, Qt::Key_Space, true, true);
    Key(&check, Qt::Key_Space, false);
    EXPECT_EQ(Check(check), 1);
    EXPECT_EQ(s.Commands().size(), 4u);
}

TEST(SkinButton, CheckingARadioButtonUnchecksItsGroupAfterTheCurrentMessage)
{
    Buttons s;
    // WS_GROUP on `a` starts a group that runs through `c`, and WS_GROUP on `other` starts the
    // next one.
    CSkinButton& a = s.Add(BS_AUTORADIOBUTTON | WS_GROUP, 1);
    CSkinButton& b = s.Add(BS_AUTORADIOBUTTON, 2, 40);
    CSkinButton& c = s.Add(BS_AUTORADIOBUTTON, 3, 80);
    CSkinButton& other = s.Add(BS_AUTORADIOBUTTON | WS_GROUP, 4, 120);  // the next group
    SendMessage(&b, BM_SETCHECK, BST_CHECKED, 0);
    SendMessage(&other, BM_SETCHECK, BST_CHECKED, 0);
    // Delivers anything posted while setting up, so the test starts from a settled state.
    Pump();

    Click(&c, QPoint(5, 5));
    EXPECT_EQ(Check(c), 1);
    EXPECT_EQ(Check(b), 1);  // the uncheck is posted, not yet delivered
    Pump();
    EXPECT_EQ(Check(a), 0);
    EXPECT_EQ(Check(b), 0);
    EXPECT_EQ(Check(c), 1);
    EXPECT_EQ(Check(other), 1);

    // A repeated click on the checked radio button leaves it checked.
    Click(&c, QPoint(5, 5));
    // Pumped, so a posted uncheck for `c` itself would have shown.
    Pump();
    EXPECT_EQ(Check(c), 1);
}

TEST(SkinButton, LooksFollowHoverPressAndState)
{
    Buttons s;
    CSkinButton& play = s.Add(0, 3009);
    // For `play`, the cases below show the first id when normal, the second when pressed, the
    // third on hover and the fourth when disabled.
    play.SetBitmaps(168, 170, 169, 171, 0, 0, 0, 0, 0);
    CSkinButton& about = s.Add(0, 3000, 40, 0, 20, 20);
    // A 0 in the fourth place means no disabled image.
    about.SetBitmaps(137, 139, 138, 0, 0, 0, 0, 0, 0);
    auto image = [](UINT id) { return LoadSkinImage(id).convertToFormat(QImage::Format_RGB32); };

    struct Case {
        const char* what;
        CSkinButton* button;
        std::function<void()> act;
        UINT shown;
    } cases[] = {
        {"normal", &play, [] {}, 168},
        {"mouse over: hover", &play, [&] { Enter(&play, QPoint(5, 5)); }, 169},
        {"pressed: no hover look", &play, [&] { Press(&play, QPoint(5, 5)); }, 170},
        {"dragged off: normal", &play, [&] { Move(&play, QPoint(50, 5), Qt::LeftButton); }, 168},
        {"dragged back: pressed", &play, [&] { Move(&play, QPoint(6, 6), Qt::LeftButton); }, 170},
        {"released over it: hover again on the next move",
         &play, [&] { Release(&play, QPoint(6, 6)); Move(&play, QPoint(7, 7)); }, 169},
        {"left", &play, [&] { Leave(&play); }, 168},
        {"disabled", &play, [&] { play.setEnabled(false); }, 171},
        {"disabled without a disabled image: the normal one", &about, [&] { about.setEnabled(false); }, 137},
    };
    // The cases share the two buttons and run in order, each act starting from the state the
    // previous one left.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        k.act();
        EXPECT_EQ(Render(k.button), image(k.shown));
    }
}

// White is the key colour. Every other pixel joins the region, gathered row by row as horizontal
// runs.
TEST(SkinButton, RegionFromBitmap)
{
    const QRgb white = qRgb(255, 255, 255), ink = qRgb(0, 0, 0);
    auto make = [&](std::initializer_list<const char*> rows) {
        const int h = static_cast<int>(rows.size());
        // The width comes from the first row, so every row must be at least that long.
        const int w = static_cast<int>(std::strlen(*rows.begin()));
        QImage img(w, h, QImage::Format_RGB32);
        int y = 0;
        for (const char* row : rows) {
            for (int x = 0; x < w; ++x)
                img.setPixel(x, y, row[x] == '#' ? ink : white);
            ++y;
        }
        return img;
    };
    struct Case {
        const char* what;
        QImage img;
        QRegion expected;
    } cases[] = {
        {"all white: empty", make({"....", "...."}), QRegion()},
        {"only the last pixel of a row", make({"...#", "....", "...."}), QRegion(3, 0, 1, 1)},
        {"runs stop before key pixels", make({"##..#.", ".###.."}),
         QRegion(0, 0, 2, 1) + QRegion(4, 0, 1, 1) + QRegion(1, 1, 3, 1)},
        {"full rows", make({"###", "###"}), QRegion(0, 0, 3, 2)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const QRegion r = CSkinButton::CreateRegionFromBitmap(k.img, RGB(255, 255, 255));
        EXPECT_EQ(r, k.expected);
        // Emptiness is checked on its own as well, beside equality.
        EXPECT_EQ(r.isEmpty(), k.expected.isEmpty());
    }
    // A null image yields an empty region.
    EXPECT_TRUE(CSkinButton::CreateRegionFromBitmap(QImage(), RGB(255, 255, 255)).isEmpty());
}

// A picture whose every pixel tells where it came from.
QPixmap Numbered(int w, int h)
{
    // Red encodes x and green encodes y, so a pixel's source is readable from its colour, e.g. (2,
    // 3) is (26, 34, 200). Both stay distinct up to 30 pixels per side.
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb(10 + x * 8, 10 + y * 8, 200));
    return QPixmap::fromImage(img);
}

QImage Target(int w, int h, const QColor& fill)
{
    QImage t(w, h, QImage::Format_RGB32);
    t.fill(fill);
    return t;
}

TEST(SkinButton, DrawModesCopyStretchTile)
{
    const QColor sentinel(1, 2, 3);
    const QPixmap tile = Numbered(10, 10);

    // Tiling a 10 x 10 image over 25 x 12: pieces 10, 10 and 5 wide in rows 10 and 2 high.
    QImage t = Target(30, 15, sentinel);
    {
        QPainter p(&t);
        // Mode 2 tiles the image.
        CSkinButton::DrawBitmap(p, tile, QRect(0, 0, 25, 12), 2);
    }
    const QImage src = tile.toImage();
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 30; ++x) {
            // Inside the rectangle every pixel repeats the source every 10 pixels, e.g. (23, 11)
            // must equal source (3, 1). Outside it, the sentinel shows that nothing was drawn.
            const QColor expected = (x < 25 && y < 12) ? src.pixelColor(x % 10, y % 10) : sentinel;
            // ASSERT stops at the first bad pixel instead of reporting hundreds of failures.
            ASSERT_EQ(t.pixelColor(x, y), expected) << x << "," << y;
        }

    // Copy: only the top-left part of a larger image; stretch: the whole image squeezed in.
    const QPixmap big = Numbered(20, 20);
    QImage copy = Target(10, 10, sentinel), stretch = Target(10, 10, sentinel);
    {
        QPainter p(&copy);
        // Mode 0 copies without scaling, so only the 10 x 10 top-left corner of the 20 x 20 image
        // lands.
        CSkinButton::DrawBitmap(p, big, QRect(0, 0, 10, 10), 0);
        QPainter q(&stretch);
        // Mode 1 stretches the whole image into the rectangle.
        CSkinButton::DrawBitmap(q, big, QRect(0, 0, 10, 10), 1);
    }
    EXPECT_EQ(copy, big.toImage().copy(0, 0, 10, 10));
    // Halving maps the last target pixel (9, 9) onto source pixel (18, 18).
    EXPECT_EQ(stretch.pixelColor(9, 9), big.toImage().pixelColor(18, 18));
    EXPECT_EQ(stretch.pixelColor(0, 0), big.toImage().pixelColor(0, 0));
}

TEST(SkinButton, ShapeMaskKeepsTheTargetWhereWhite)
{
    const QColor old(40, 80, 120);
    const QPixmap img = Numbered(6, 4);
    QImage shape(6, 4, QImage::Format_RGB32);
    shape.fill(Qt::white);
    // Only row 1, columns 1 to 4, are black, and only those pixels take the image.
    for (int x = 1; x < 5; ++x)
        shape.setPixel(x, 1, qRgb(0, 0, 0));
    QImage t = Target(6, 4, old);
    {
        QPainter p(&t);
        // The shape goes in as the fifth argument.
        CSkinButton::DrawBitmap(p, img, QRect(0, 0, 6, 4), 0, QPixmap::fromImage(shape));
    }
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            const bool inside = y == 1 && x >= 1 && x < 5;
            EXPECT_EQ(t.pixelColor(x, y), inside ? img.toImage().pixelColor(x, y) : old) << x << "," << y;
        }
}

}  // namespace
