/*
 * Draws a button from skin bitmaps picked by its state, and turns mouse presses and the space bar
 * into check changes and BN_CLICKED notifications. Create stores the text, style and id,
 * PreSubclassWindow derives the kind from the style, and SetBitmaps loads the looks plus an
 * optional shape that becomes the widget mask. The handlers share three flags: m_bHover;
 * m_bTracking, held from a press to its release; and m_bPushed, which selects the pressed look and
 * decides whether a release clicks. Check changes go through BM_SETCHECK, which for a radio button
 * posts an uncheck to the rest of its group.
 */
#include "controls/skin_button.h"

#include "controls/skin.h"

#include <QKeyEvent>
#include <QPaintEngine>
#include <QPainter>

#include <algorithm>
#include <vector>

CSkinButton::CSkinButton() : m_crText(GetSysColor(COLOR_BTNTEXT))
{
    // Mouse tracking delivers moves with no button held, which is how OnMouseMove sets the hover
    // look.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
}

BOOL CSkinButton::Create(const char* text, DWORD dwStyle, const RECT& rect, QWidget* pParent, UINT nID)
{
    m_nID = nID;
    m_strText = QString::fromUtf8(text ? text : "");
    m_dwStyle = dwStyle;
    PreSubclassWindow();
    if (!CreateChild(rect, pParent))
        return FALSE;
    // CreateChild makes the control visible, so a style without WS_VISIBLE hides it afterwards.
    if (!(dwStyle & WS_VISIBLE))
        hide();
    if (dwStyle & WS_DISABLED)
        setEnabled(false);
    return TRUE;
}

void CSkinButton::PreSubclassWindow()
{
    // Both bits of each mask must be set: style 0x3 gives a check button; 0x9 fails the first test
    // (0x9 & 0x3 is 0x1) and gives a radio button; 0xB passes both tests and is a check button,
    // because the first test wins.
    if ((m_dwStyle & 0x3) == 0x3)
        m_nKind = 2;  // check button (BS_AUTOCHECKBOX)
    else if ((m_dwStyle & 0x9) == 0x9)
        m_nKind = 4;  // radio button (BS_AUTORADIOBUTTON)
    else
        m_nKind = 0;
    m_dwStyle |= BS_OWNERDRAW;
}

void CSkinButton::SetBitmaps(UINT nNormal, UINT nPressed, UINT nHover, UINT nDisabled, UINT nFocus, UINT nShape,
                             int nDrawMode, int nDrawEdge, int nFocusInset)
{
    m_bmpNormal = m_bmpPressed = m_bmpDisabled = m_bmpShape = m_bmpHover = m_bmpFocus = QPixmap();
    // Only the low 16 bits of each id are used, and an id of 0 loads a null pixmap.
    nNormal &= 0xFFFF;
    nPressed &= 0xFFFF;
    nHover &= 0xFFFF;
    nDisabled &= 0xFFFF;
    nFocus &= 0xFFFF;
    nShape &= 0xFFFF;
    m_bmpNormal = LoadSkinBitmap(nNormal);
    m_bmpPressed = LoadSkinBitmap(nPressed);
    m_bmpHover = LoadSkinBitmap(nHover);
    m_bmpDisabled = LoadSkinBitmap(nDisabled != 0 ? nDisabled : nNormal);
    m_bmpFocus = LoadSkinBitmap(nFocus);

    // Truncated to short, then clamped to 0..2: 5 gives 2, -1 gives 0, and 0x10001 becomes 1.
    const short mode = static_cast<short>(nDrawMode);
    m_nDrawMode = mode >= 2 ? 2 : (mode < 0 ? 0 : mode);
    m_bDrawEdge = static_cast<short>(nDrawEdge);
    m_nFocusInset = std::max<short>(static_cast<short>(nFocusInset), 0);

    if (nShape != 0) {
        m_bmpShape = LoadSkinBitmap(nShape);
        if (!m_bmpShape.isNull()) {
            m_rgnShape = CreateRegionFromBitmap(m_bmpShape.toImage(), RGB(255, 255, 255));
            // Qt reads an empty mask as "no mask", so a shape without any inside pixel leaves the
            // button rectangular instead of making it vanish.
            if (!m_rgnShape.isEmpty())
                setMask(m_rgnShape);
            // In copy mode the bitmaps are drawn unscaled, so the button takes the shape's size to
            // match its mask.
            if (m_nDrawMode == 0)
                resize(m_bmpShape.size());
        }
    }
    Invalidate();
}

void CSkinButton::SetToolTipText(const char* text)
{
    setToolTip(QString::fromUtf8(text ? text : ""));
}

LRESULT CSkinButton::OnMessage(UINT msg, WPARAM wParam, LPARAM)
{
    switch (msg) {
    case BM_SETCHECK:
        // A push button ignores the request and always stays unchecked.
        m_bChecked = wParam != 0 && m_nKind != 0;
        // Checking a radio button posts WM_RADIO_UNCHECK to each other member of its group; the
        // walk ends at a null result or back at this button.
        if (m_nKind == 4 && m_bChecked) {
            // The others of the group repaint after the current message.
            for (QWidget* w = NextGroupItem(this); w && w != this; w = NextGroupItem(w))
                PostMessage(MsgTargetOf(w), WM_RADIO_UNCHECK, 0, 0);
        }
        Invalidate();
        return 0;
    case BM_GETCHECK:
        return m_bChecked ? 1 : 0;
    case BM_GETSTATE:
        // The value 1 means checked, 8 focused and BST_PUSHED pushed; they combine with OR.
        return (m_bPushed ? BST_PUSHED : 0) | (m_bChecked ? 1 : 0) | (hasFocus() ? 8 : 0);
    case BM_SETSTATE:
        SetPushed(wParam != 0);
        return 0;
    case WM_RADIO_UNCHECK:
        if (m_bChecked) {
            m_bChecked = false;
            Invalidate();
        }
        return 0;
    default:
        return 0;
    }
}

QWidget* CSkinButton::NextGroupItem(QWidget* from) const
{
    // A group is a run of sibling controls, in creation order, that starts with a WS_GROUP control
    // (or the first control) and ends before the next WS_GROUP control; it wraps around.
    QWidget* parent = parentWidget();
    if (!parent)
        return nullptr;
    // Siblings are the parent's non-window child widgets in children() order, whether they are
    // buttons or not.
    std::vector<QWidget*> siblings;
    for (QObject* o : parent->children())
        if (o->isWidgetType() && !static_cast<QWidget*>(o)->isWindow())
            siblings.push_back(static_cast<QWidget*>(o));
    // Only a CSkinButton with WS_GROUP starts a group; any other widget continues the current one.
    auto starts = [](QWidget* w) {
        auto* b = dynamic_cast<CSkinButton*>(w);
        return b && (b->GetStyle() & WS_GROUP);
    };
    const auto it = std::find(siblings.begin(), siblings.end(), from);
    if (it == siblings.end())
        return nullptr;
    const size_t i = static_cast<size_t>(it - siblings.begin());
    size_t first = i;
    while (first > 0 && !starts(siblings[first]))
        --first;
    // With siblings A (WS_GROUP), B, C, D (WS_GROUP): from B the result is C, and from C it is A
    // because D starts a new group, so a walk from B visits C and A and ends back at B.
    if (i + 1 < siblings.size() && !starts(siblings[i + 1]))
        return siblings[i + 1];
    return siblings[first];
}

bool CSkinButton::IsOverButton(const QPoint& pos) const
{
    // Outside the rectangle nothing counts; inside it, a button without a mask is hit everywhere
    // and a shaped one only within its mask.
    if (!rect().contains(pos))
        return false;
    return mask().isEmpty() || mask().contains(pos);
}

void CSkinButton::SetPushed(bool bPushed)
{
    if (m_bPushed == bPushed)
        return;
    m_bPushed = bPushed;
    Invalidate();
}

void CSkinButton::Click()
{
    NotifyParent(WM_COMMAND, MAKEWPARAM(m_nID, BN_CLICKED), reinterpret_cast<LPARAM>(this));
}

void CSkinButton::ToggleFromUser()
{
    // A check button flips, while a radio button only checks, so clicking a checked radio leaves
    // it checked; both go through BM_SETCHECK for the group uncheck and the repaint.
    if (m_nKind == 2)
        SendMessage(this, BM_SETCHECK, m_bChecked ? BST_UNCHECKED : BST_CHECKED, 0);
    else if (m_nKind == 4)
        SendMessage(this, BM_SETCHECK, BST_CHECKED, 0);
}

// --- drawing -------------------------------------------------------------------------------------

void CSkinButton::DrawItem(QPainter& p)
{
    // While a press is tracked, the pushed look already follows the cursor (OnMouseMove), so the
    // drawing needs no correction of its own.
    const QRect rc = rect();
    QRect rcText = rc.adjusted(m_nFocusInset + 2, 0, -(m_nFocusInset + 2), 0);
    const QColor face = ColorOf(GetSysColor(COLOR_BTNFACE));
    const bool focus = hasFocus();

    // Raised puts the highlight colours top-left and the shadows bottom-right; sunken swaps the
    // sides.
    auto edge = [&](bool raised) {
        const QColor light = ColorOf(GetSysColor(raised ? COLOR_BTNHIGHLIGHT : COLOR_BTNSHADOW));
        const QColor dark = ColorOf(GetSysColor(raised ? COLOR_3DDKSHADOW : COLOR_BTNHIGHLIGHT));
        Draw3dRect(p, rc, light, dark);
        Draw3dRect(p, rc.adjusted(1, 1, -1, -1), ColorOf(GetSysColor(raised ? COLOR_3DLIGHT : COLOR_3DDKSHADOW)),
                   ColorOf(GetSysColor(raised ? COLOR_BTNSHADOW : COLOR_3DLIGHT)));
    };

    // A disabled button ignores the pushed, checked, hover and focus states; its edge, if drawn,
    // is raised, and its text is embossed: highlight first, then gray one pixel up and left.
    if (!isEnabled()) {
        if (!m_bmpDisabled.isNull())
            DrawBitmap(p, m_bmpDisabled, rc, m_nDrawMode, m_bmpShape);
        else
            p.fillRect(rc, face);
        if (m_bDrawEdge)
            edge(true);
        if (!m_strText.isEmpty()) {
            p.setPen(ColorOf(GetSysColor(COLOR_BTNHIGHLIGHT)));
            p.drawText(rcText, Qt::AlignCenter | Qt::TextSingleLine, m_strText);
            p.setPen(ColorOf(GetSysColor(COLOR_GRAYTEXT)));
            p.drawText(rcText.translated(-1, -1), Qt::AlignCenter | Qt::TextSingleLine, m_strText);
        }
        return;
    }

    // A checked button keeps the pressed look, and the text moves 1 pixel down and right with it.
    if (m_bPushed || m_bChecked) {
        if (!m_bmpPressed.isNull())
            DrawBitmap(p, m_bmpPressed, rc, m_nDrawMode, m_bmpShape);
        else
            p.fillRect(rc, face);
        rcText.translate(1, 1);
        if (m_bDrawEdge)
            edge(false);
    } else {
        // Without a normal bitmap the face colour is used even when hover or focus bitmaps exist;
        // otherwise hover wins over focus.
        if (m_bmpNormal.isNull())
            p.fillRect(rc, face);
        else if (m_bHover && !m_bmpHover.isNull())
            DrawBitmap(p, m_bmpHover, rc, m_nDrawMode, m_bmpShape);
        else if (focus && !m_bmpFocus.isNull())
            DrawBitmap(p, m_bmpFocus, rc, m_nDrawMode, m_bmpShape);
        else
            DrawBitmap(p, m_bmpNormal, rc, m_nDrawMode, m_bmpShape);
        if (m_bDrawEdge)
            edge(true);
    }

    if (focus && m_nFocusInset > 0) {
        p.save();
        p.setPen(QPen(ColorOf(m_crText), 1, Qt::DotLine));
        p.drawRect(rc.adjusted(m_nFocusInset, m_nFocusInset, -m_nFocusInset - 1, -m_nFocusInset - 1));
        p.restore();
    }
    if (!m_strText.isEmpty()) {
        p.setPen(ColorOf(m_crText));
        p.drawText(rcText, Qt::AlignCenter | Qt::TextSingleLine, m_strText);
    }
}

void CSkinButton::DrawBitmap(QPainter& p, const QPixmap& bmp, const QRect& rect, int nMode, const QPixmap& shape)
{
    if (nMode >= 2) {
        TileBitmap(p, bmp, rect);
        return;
    }
    if (bmp.isNull())
        return;
    // Mode 1 stretches the whole source into rect; mode 0 copies rect's size from the source's
    // top-left, so a smaller source covers only part of rect.
    auto blit = [&](const QPixmap& src) {
        if (nMode == 1)
            p.drawPixmap(rect, src, src.rect());
        else
            p.drawPixmap(rect.topLeft(), src, QRect(0, 0, rect.width(), rect.height()));
    };
    if (shape.isNull()) {
        blit(bmp);
        return;
    }
    p.save();
    p.setClipRect(rect, Qt::IntersectClip);
    if (p.paintEngine() && p.paintEngine()->hasFeature(QPaintEngine::RasterOpModes)) {
        // image XOR target, AND shape, XOR image: the target where the shape is white, the image where
        // it is black.
        p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        // Where the shape is white (all ones), dest ^ img, ANDed with ones, then ^ img gives dest
        // back; where it is black, the AND gives 0 and the last XOR leaves img.
        blit(bmp);
        p.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
        blit(shape);
        p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        blit(bmp);
    } else {
        // Engines without raster operations: the image made transparent where the shape is white.
        QImage composed = bmp.toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage mask = shape.toImage().convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < composed.height() && y < mask.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(composed.scanLine(y));
            const auto* m = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
            for (int x = 0; x < composed.width() && x < mask.width(); ++x)
                if ((m[x] & 0xFFFFFF) == 0xFFFFFF)
                    row[x] = 0;
        }
        blit(QPixmap::fromImage(composed));
    }
    p.restore();
}

void CSkinButton::TileBitmap(QPainter& p, const QPixmap& bmp, const QRect& rect)
{
    if (bmp.isNull())
        return;
    const int right = rect.left() + rect.width();
    const int bottom = rect.top() + rect.height();
    // Tiles start at rect's top-left and the last row and column are cut: a width of 50 with a
    // 16-wide bitmap draws at x offsets 0, 16, 32 and 48 with widths 16, 16, 16 and 2.
    for (int y = rect.top(); y < bottom; y += bmp.height()) {
        const int h = std::min(bmp.height(), bottom - y);
        for (int x = rect.left(); x < right; x += bmp.width()) {
            const int w = std::min(bmp.width(), right - x);
            p.drawPixmap(x, y, bmp, 0, 0, w, h);
        }
    }
}

QRegion CSkinButton::CreateRegionFromBitmap(const QImage& bmp, COLORREF crKey)
{
    if (bmp.isNull())
        return QRegion();
    const QImage img = bmp.convertToFormat(QImage::Format_RGB32);
    const QRgb key = ColorOf(crKey).rgb() & 0xFFFFFF;
    const int width = img.width();
    std::vector<QRect> runs;
    runs.reserve(40);
    for (int y = img.height() - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        int x0 = -1;
        // Each run of inside pixels becomes one 1-pixel-high rectangle: a row of key, key, in, in,
        // key, in gives runs at x 2 (2 wide) and x 5 (1 wide).
        for (int x = 0; x < width; ++x) {
            const bool inside = (row[x] & 0xFFFFFF) != key;
            if (inside && x0 < 0)
                x0 = x;
            if (!inside && x0 >= 0) {
                runs.emplace_back(x0, y, x - x0, 1);
                x0 = -1;
            }
        }
        if (x0 >= 0)  // a run that reaches the row's last pixel ends at the width
            runs.emplace_back(x0, y, width - x0, 1);
    }
    QRegion region;
    for (const QRect& r : runs)
        region += r;
    return region;
}

// --- mouse, keyboard, focus ----------------------------------------------------------------------

void CSkinButton::OnMouseMove(UINT, POINT pt)
{
    const QPoint pos(static_cast<int>(pt.x), static_cast<int>(pt.y));
    // While a press is tracked, the pushed look follows whether the cursor is over the button, and
    // hover is not set.
    if (m_bTracking) {
        SetPushed(IsOverButton(pos));
    } else if (!m_bHover) {
        m_bHover = true;
        Invalidate();
    }
}

void CSkinButton::OnMouseLeave()
{
    m_bHover = false;
    Invalidate();
}

void CSkinButton::OnLButtonDown(UINT, POINT)
{
    // Hover is cleared, so after the release the normal bitmap shows until the cursor moves again.
    m_bHover = false;
    if (focusPolicy() & Qt::ClickFocus)
        setFocus(Qt::MouseFocusReason);
    SetPushed(true);
    m_bTracking = true;
    Invalidate();
}

void CSkinButton::OnLButtonUp(UINT, POINT pt)
{
    const QPoint pos(static_cast<int>(pt.x), static_cast<int>(pt.y));
    // Only a release that ends a press made on this button counts.
    const bool over = IsOverButton(pos);
    // The toggle comes before Click, so a parent that reads BM_GETCHECK on BN_CLICKED sees the new
    // state.
    if (m_bTracking && m_nKind != 0 && over)
        ToggleFromUser();
    m_bTracking = false;
    // Read before SetPushed clears it; a press cancelled by losing focus leaves it false, so its
    // release does not click.
    const bool wasPushed = m_bPushed;
    SetPushed(false);
    if (wasPushed && over)
        Click();
}

void CSkinButton::OnKillFocus()
{
    m_bTracking = false;
    SetPushed(false);
}

void CSkinButton::OnPaint()
{
    QPainter p(this);
    DrawItem(p);
}

void CSkinButton::enterEvent(QEnterEvent*)
{
    if (!m_bTracking && !m_bHover) {
        m_bHover = true;
        Invalidate();
    }
}

void CSkinButton::leaveEvent(QEvent*)
{
    OnMouseLeave();
}

void CSkinButton::keyPressEvent(QKeyEvent* e)
{
    if (e->key() != Qt::Key_Space) {
        CCtrlWnd::keyPressEvent(e);
        return;
    }
    // A held space bar repeats key presses; only the first one toggles the check state.
    if (e->isAutoRepeat())
        return;
    // Space toggles on press but clicks only on release, in keyReleaseEvent.
    ToggleFromUser();
    SetPushed(true);
}

void CSkinButton::keyReleaseEvent(QKeyEvent* e)
{
    if (e->key() != Qt::Key_Space) {
        CCtrlWnd::keyReleaseEvent(e);
        return;
    }
    if (e->isAutoRepeat())
        return;
    if (m_bPushed && !m_bTracking) {
        SetPushed(false);
        Click();
    }
}

void CSkinButton::focusOutEvent(QFocusEvent* e)
{
    OnKillFocus();
    CCtrlWnd::focusOutEvent(e);
}

void CSkinButton::changeEvent(QEvent* e)
{
    // Disabling clears all three flags, so after re-enabling the button draws unpushed and a
    // release clicks nothing.
    if (e->type() == QEvent::EnabledChange && !isEnabled()) {
        m_bTracking = false;
        m_bPushed = false;
        m_bHover = false;
    }
    CCtrlWnd::changeEvent(e);
}
