// The skin bitmaps: every id the player window uses exists at the size its layout needs, the frame
// pieces cover a window at any size without gaps, and each control renders from them. The renderings
// are saved into the build tree for review.
#include "controls/calendar_ctrl.h"
#include "controls/channel_selector.h"
#include "controls/skin.h"
#include "controls/skin_button.h"
#include "controls/skin_slider.h"
#include "controls/time_bar.h"
#include "controls/tip_wnd.h"

#include "support/qt_env.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Each range is inclusive at both ends, and every id in it must load at the given size; ids 0 and
// 999 must load as null pixmaps.
TEST(Skin, EveryBitmapHasItsLayoutSize)
{
    struct Range {
        UINT first, last;
        int w, h;
    } ranges[] = {
        {128, 128, 32, 32},    // program icon
        {129, 129, 32, 16},    {130, 130, 32, 133}, {131, 131, 18, 32},   {132, 132, 20, 133},
        {133, 133, 292, 16},   {134, 134, 181, 32}, {135, 135, 181, 133}, {136, 136, 181, 258},
        {137, 151, 20, 20},    // window buttons 3000-3004
        {152, 155, 42, 24},    // go to start
        {156, 195, 34, 24},    // the ten playback buttons between
        {196, 199, 42, 24},    // export
        {200, 200, 154, 148},  // calendar background
        {201, 201, 6 * 13, 12},
        {202, 202, 11 * 12, 10},
        {203, 205, 56, 56},    // close button 3019
        {206, 209, 16 * 17, 17},
        {210, 214, 106, 38},   // Open button 3022, button 3023
        {215, 215, 7, 16},     {216, 216, 82, 16},  {217, 217, 32, 27},
    };
    // The block 137-151 holds three bitmaps for each of five buttons, matching n = 137 + 3 * (id -
    // 3000) below; 3004 uses 149, 150 and 151.
    for (const Range& r : ranges)
        for (UINT id = r.first; id <= r.last; ++id) {
            const QPixmap bmp = LoadSkinBitmap(id);
            EXPECT_EQ(bmp.size(), QSize(r.w, r.h)) << "bitmap " << id;
        }
    EXPECT_TRUE(LoadSkinBitmap(0).isNull());
    EXPECT_TRUE(LoadSkinBitmap(999).isNull());

    // The digit strip is keyed on magenta around every glyph.
    const QImage digits = LoadSkinImage(202);
    // The strip holds 11 glyphs of 12 pixels. The alpha byte is masked off, so only the colour at
    // each glyph's left column is compared.
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(digits.pixel(12 * i, 0) & 0xFFFFFF, 0xFF00FFu) << i;
}

// A window painted from the frame pieces as the player window paints itself, with its controls at
// their layout places.
class CFrameWindow : public CRecordingParent {
public:
    // A negative x or y is measured from the right or bottom edge, and a negative w or h puts that
    // edge the same distance inside the far side. On a 640-wide window, Item(-169, 107, 154, 148)
    // starts at x = 471, and Item(18, 16, -180, -132) on 640 x 480 ends at (459, 347).
    QRect Item(int x, int y, int w, int h) const
    {
        const int l = x >= 0 ? x : width() + x, t = y >= 0 ? y : height() + y;
        return QRect(QPoint(l, t), QPoint((w >= 0 ? l + w : width() + w) - 1, (h >= 0 ? t + h : height() + h) - 1));
    }

protected:
    // The tiled edge strips are drawn first and the four corner pieces afterwards, so the corners
    // paint over any tile that runs past its loop bound. The magenta fill stays visible only where
    // no piece lands.
    void paintEvent(QPaintEvent*) override
    {
        const int W = width(), H = height();
        QPainter p(this);
        p.fillRect(rect(), Qt::magenta);  // shows any pixel the pieces leave uncovered
        for (int y = 16; y < H - 134; y += 32)
            p.drawPixmap(0, y, LoadSkinBitmap(131));
        for (int x = 276; x < W - 181; x += 32)
            p.drawPixmap(x, 0, LoadSkinBitmap(129));
        for (int y = 258; y < H - 133; y += 32)
            p.drawPixmap(W - 181, y, LoadSkinBitmap(134));
        for (int x = 19; x < W - 181; x += 32)
            p.drawPixmap(x, H - 133, LoadSkinBitmap(130));
        p.drawPixmap(0, 0, LoadSkinBitmap(133));
        p.drawPixmap(0, H - 133, LoadSkinBitmap(132));
        p.drawPixmap(W - 181, 0, LoadSkinBitmap(136));
        p.drawPixmap(W - 181, H - 133, LoadSkinBitmap(135));
        p.setPen(QColor(143, 186, 226));
        p.setFont(ArialFont(13));
        p.drawText(Item(490, -44, 60, 16), Qt::AlignCenter | Qt::TextSingleLine, QStringLiteral("Delay 20"));
    }
};

class CShownTip : public CTipWnd {
public:
    void Show() { OnTimer(SHOW_TIMER); }
};

struct PlayerControls {
    CFrameWindow window;
    QWidget panel;
    CTimeBar timeBar;
    CCalendarCtrl calendar;
    CChannelSelector selector;
    std::vector<std::unique_ptr<CSkinButton>> buttons;
    CSkinSlider slider;
    CSkinButton decor;
    std::vector<PeriodSpan> spans;

    explicit PlayerControls(int w, int h)
    {
        window.resize(w, h);
        // Converts the window-relative rectangle to the form Create takes, so every control's
        // position follows the window size.
        auto rect = [&](int x, int y, int cx, int cy) { return ToRect(window.Item(x, y, cx, cy)); };
        panel.setParent(&window);
        // The panel covers the window's interior, which Uncovered leaves out of its count.
        panel.setGeometry(window.Item(18, 16, -180, -132));
        panel.setAutoFillBackground(true);
        panel.setPalette(QPalette(QColor(6, 10, 16)));

        timeBar.Create(rect(19, -121, -181, 70), &window, 3018);
        calendar.SetButtonImages(13, 12, 201);
        calendar.SetDigitImages(12, 10, 202);
        calendar.SetBackground(200);
        calendar.SetFillColors(0x87652F, 0x87652F);
        calendar.SetTextColors(0x167DD5, 0x808080, 0xD3D516);
        calendar.SetFrameColors(0xC79F5C, 0x5F4721);
        calendar.SetAreas(MakeRect(0, 0, 154, 21), MakeRect(4, 33, 149, 113));
        calendar.Create(rect(-169, 107, 154, 148), &window, 3017);
        selector.Create(rect(-168, 267, 150, 38), &window, 3021);
        selector.SetImages(16, 17, 17, 206, 208, 207, 209);
        selector.SetLayout(2, 8, 2, 4, 0, 0, 0);
        selector.SetMode(2);

        // Row i of items gives the place of button ids[i]; both tables hold 19 entries, matching
        // the loop bound.
        const int items[][4] = {{-118, 3, 20, 20}, {-97, 3, 20, 20},  {-76, 3, 20, 20},  {-55, 3, 20, 20},
                                {-34, 3, 20, 20},  {16, -36, 42, 24}, {58, -36, 34, 24}, {92, -36, 34, 24},
                                {126, -36, 34, 24}, {160, -36, 34, 24}, {194, -36, 34, 24}, {228, -36, 34, 24},
                                {262, -36, 34, 24}, {296, -36, 34, 24}, {330, -36, 34, 24}, {364, -36, 34, 24},
                                {398, -36, 42, 24}, {-65, -67, 56, 56}, {-144, 326, 106, 38}};
        const UINT ids[] = {3000, 3001, 3002, 3003, 3004, 3005, 3006, 3007, 3008, 3009,
                            3010, 3011, 3012, 3013, 3014, 3015, 3016, 3019, 3022};
        for (int i = 0; i < 19; ++i) {
            buttons.push_back(std::make_unique<CSkinButton>());
            CSkinButton& b = *buttons.back();
            const UINT id = ids[i];
            b.Create("", WS_CHILD | WS_VISIBLE | (id == 3001 ? BS_AUTOCHECKBOX : 0),
                     rect(items[i][0], items[i][1], items[i][2], items[i][3]), &window, id);
            // The playback and export buttons take four bitmaps each from 152. For example, 3005
            // uses 152-155 and 3016 uses 196-199, which are the ranges the size test checks.
            if (id <= 3004) {
                const UINT n = 137 + 3 * (id - 3000);
                b.SetBitmaps(n, n + 2, n + 1, 0, 0, 0, 0, 0, 0);
            } else if (id <= 3016) {
                const UINT n = 152 + 4 * (id - 3005);
                b.SetBitmaps(n, n + 2, n + 1, n + 3, 0, 0, 0, 0, 0);
            } else if (id == 3019) {
                b.SetBitmaps(203, 205, 204, 0, 0, 0, 0, 0, 0);
            } else {
                b.SetBitmaps(210, 210, 211, 0, 0, 0, 0, 0, 0);
            }
        }
        // The slider's first two arguments match the 7 x 16 size of bitmap 215, and bitmap 216 is
        // 82 x 16, like the slider's rectangle.
        slider.Create(rect(482, -27, 82, 16), &window, 3024);
        slider.SetBitmaps(7, 16, 215, 0, 216);
        slider.SetRange(0, 80);
        slider.SetPos(20);
        // All four looks use bitmap 217, which is 32 x 27, the same as the button's rectangle.
        decor.Create("", WS_CHILD | WS_VISIBLE, rect(449, -40, 32, 27), &window, 3025);
        decor.SetBitmaps(217, 217, 217, 217, 0, 0, 0, 0, 0);
        window.ShowActive();
    }

    // A recording on 17 March 2009: channels 1-4 and 7; channel 3 picked, playing 10:41:15.
    void ShowARecording()
    {
        calendar.SetDate(2009, 3, 1);
        // Bit d - 1 stands for day d, so this marks days 3, 4, 10, 11, 17, 18 and 24, and the
        // click on day 17 lands on a marked day.
        calendar.SetDayMask((1u << 2) | (1u << 3) | (1u << 9) | (1u << 10) | (1u << 16) | (1u << 17) | (1u << 23));
        Click(&calendar, calendar.GetDayRect(17).center());
        for (int i = 0; i < 16; ++i)
            selector.SetCellAvailable(i, i < 4 || i == 6);
        Click(&selector, QPoint(19 * 2 + 8, 8));
        const int32_t chain[] = {-(7 * 3600 + 1200), 3 * 3600 + 1500, -900, 200, -1450, 1100, -600,
                                 5 * 3600 + 300, -(4 * 3600), 2 * 3600};
        // The vector is sized before it is linked, because the pNext pointers into it stay valid
        // only while it is not resized again. Keeping it as a member keeps the nodes alive as long
        // as the controls.
        spans.resize(std::size(chain));
        for (size_t i = 0; i < spans.size(); ++i) {
            spans[i].nSeconds = chain[i];
            spans[i].pNext = i + 1 < spans.size() ? &spans[i + 1] : nullptr;
        }
        timeBar.SetPeriods(spans.data());
        timeBar.SetDate(2009, 3, 17);
        timeBar.SetTime(10, 41, 15);
    }
};

// Pixels of the window that neither a frame piece nor a control covers.
int Uncovered(const QImage& img, const QRect& panel)
{
    // Magenta is the window's first fill, so a magenta pixel outside the panel is one that no
    // frame piece or control painted over.
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (!panel.contains(x, y) && (img.pixel(x, y) & 0xFFFFFF) == 0xFF00FF)
                ++n;
    return n;
}

TEST(Skin, FramePiecesCoverTheWindowAtEverySize)
{
    for (const QSize size : {QSize(640, 480), QSize(1024, 768), QSize(1280, 1000)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        PlayerControls pc(size.width(), size.height());
        pc.ShowARecording();
        const QImage img = Render(&pc.window);
        EXPECT_EQ(Uncovered(img, pc.panel.geometry()), 0);
        EXPECT_TRUE(SaveRendering(img, QStringLiteral("window_%1x%2").arg(size.width()).arg(size.height())));
    }
}

TEST(Skin, ControlsRenderForReview)
{
    PlayerControls pc(640, 480);
    pc.ShowARecording();
    // These moves hover marked day 24, available cell 6 and a point on the time bar before the
    // controls are rendered.
    Move(&pc.calendar, pc.calendar.GetDayRect(24).center());
    Move(&pc.selector, QPoint(19 * 6 + 8, 8));
    Move(&pc.timeBar, QPoint(200, 8));

    const struct {
        QWidget* w;
        const char* name;
    } shots[] = {
        {&pc.calendar, "calendar"}, {&pc.timeBar, "time_bar"}, {&pc.selector, "channel_selector"},
        {&pc.slider, "slider"},     {&pc.decor, "button_3025"},
    };
    for (const auto& s : shots) {
        const QImage img = Render(s.w);
        EXPECT_EQ(img.size(), s.w->size()) << s.name;
        EXPECT_TRUE(SaveRendering(img, s.name)) << s.name;
    }
    // The calendar's title shows 03/2009 from the digit strip over its title bar.
    const QImage cal = Render(&pc.calendar);
    // The glyph's top-left pixel is magenta-keyed, so it must show the background bitmap at the
    // same place, here the second digit slot at x = 47.
    EXPECT_EQ(cal.copy(35 + 12, 5, 12, 10).pixel(0, 0), LoadSkinImage(200).pixel(35 + 12, 5));

    // Every button in its four looks, one row per button.
    QImage sheet(4 * 112, 19 * 60, QImage::Format_RGB32);
    sheet.fill(QColor(28, 54, 80));
    {
        QPainter p(&sheet);
        // Each button is drawn in four columns: as it is, with the mouse over it, pressed, and
        // disabled. The press is released far outside the button, so no WM_COMMAND is sent.
        for (size_t i = 0; i < pc.buttons.size(); ++i) {
            CSkinButton& b = *pc.buttons[i];
            const int y = static_cast<int>(i) * 60 + 2;
            p.drawImage(2, y, Render(&b));
            Enter(&b, QPoint(2, 2));
            p.drawImage(114, y, Render(&b));
            Press(&b, QPoint(2, 2));
            p.drawImage(226, y, Render(&b));
            Release(&b, QPoint(300, 300));
            Leave(&b);
            b.setEnabled(false);
            p.drawImage(338, y, Render(&b));
            b.setEnabled(true);
        }
    }
    EXPECT_TRUE(SaveRendering(sheet, "buttons"));
    EXPECT_TRUE(pc.window.Of(WM_COMMAND).empty());  // every press above was released elsewhere

    // The hint the player shows after opening a recording, on the window behind it.
    CShownTip tip;
    tip.Create(&pc.window);
    const QPoint anchor = pc.calendar.mapToGlobal(QPoint(10, 40));
    tip.ShowTip("Pick a day marked in the calendar,\nthen a channel.", &anchor);
    tip.Show();
    // The window's rendering does not include the tip. The code treats tip.pos() as a screen
    // position, maps it into the window, and uses the tip's mask to clip its image to the tip's
    // shape.
    QImage scene = Render(&pc.window);
    {
        QPainter p(&scene);
        const QPoint at = pc.window.mapFromGlobal(tip.pos());
        p.setClipRegion(tip.mask().translated(at));
        p.drawImage(at, Render(&tip));
    }
    EXPECT_TRUE(SaveRendering(scene, "window_with_tip"));
}

}  // namespace
