/*
 * Bridges Qt widgets and the Windows-style control interface. Qt paint, resize and mouse events
 * call the On* handlers with POINTs and MK_ flags. CreateChild places the control in its parent,
 * and NotifyParent sends messages to that parent. The free functions supply fonts, GDI-like
 * drawing helpers and palette colours.
 */
#include "controls/ctrl_wnd.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

namespace {

POINT PointOf(const QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    POINT pt;
    pt.x = p.x();
    pt.y = p.y();
    return pt;
}

// The MK_ flags of the buttons held and the keys down at the event.
UINT FlagsOf(const QMouseEvent* e)
{
    // For a release event the released button is no longer in buttons(), so OnLButtonUp gets no
    // MK_LBUTTON.
    UINT n = 0;
    if (e->buttons() & Qt::LeftButton)
        n |= MK_LBUTTON;
    if (e->buttons() & Qt::RightButton)
        n |= MK_RBUTTON;
    if (e->modifiers() & Qt::ShiftModifier)
        n |= MK_SHIFT;
    if (e->modifiers() & Qt::ControlModifier)
        n |= MK_CONTROL;
    return n;
}

}  // namespace

void CCtrlWnd::paintEvent(QPaintEvent*)
{
    OnPaint();
}

void CCtrlWnd::resizeEvent(QResizeEvent*)
{
    // The size type passed is always 0.
    OnSize(0, width(), height());
}

void CCtrlWnd::mousePressEvent(QMouseEvent* e)
{
    // Only the left button reaches the handlers, while moves pass through with any buttons held.
    if (e->button() == Qt::LeftButton)
        OnLButtonDown(FlagsOf(e), PointOf(e));
}

void CCtrlWnd::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        OnLButtonUp(FlagsOf(e), PointOf(e));
}

void CCtrlWnd::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        OnLButtonDblClk(FlagsOf(e), PointOf(e));
}

void CCtrlWnd::mouseMoveEvent(QMouseEvent* e)
{
    OnMouseMove(FlagsOf(e), PointOf(e));
}

void CCtrlWnd::InvalidateRect(const QRect& r)
{
    update(r);
}

BOOL CCtrlWnd::CreateChild(const RECT& rect, QWidget* pParent)
{
    // Without a parent nothing is created and the caller gets 0.
    if (!pParent)
        return FALSE;
    setParent(pParent);
    setGeometry(ToQRect(rect));
    // Kept for NotifyParent.
    m_pParentWnd = pParent;
    show();
    return TRUE;
}

LRESULT CCtrlWnd::NotifyParent(UINT msg, WPARAM wParam, LPARAM lParam)
{
    return SendMessage(MsgTargetOf(m_pParentWnd), msg, wParam, lParam);
}

QFont ArialFont(int pixelSize, bool bold)
{
    QFont f;
    // The first installed family is used, with the sans-serif hint as the last resort; sizes are
    // in pixels.
    f.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferFullHinting);
    return f;
}

QFont SystemVarFont(bool bold)
{
    QFont f = ArialFont(11, bold);
    f.setStretch(QFont::SemiCondensed);
    return f;
}

QFont GuiFont()
{
    QFont f = ArialFont(12);
    return f;
}

void LineNoEnd(QPainter& p, int x1, int y1, int x2, int y2)
{
    if (x1 == x2 && y1 == y2)
        return;
    // The end point is left out, one pixel back along the line: (0, 0) to (5, 0) draws x 0 to 4. A
    // line that is not vertical is shortened in x only.
    if (x1 == x2)
        y2 += (y2 > y1) ? -1 : 1;
    else
        x2 += (x2 > x1) ? -1 : 1;
    p.drawLine(x1, y1, x2, y2);
}

void Draw3dRect(QPainter& p, const QRect& r, const QColor& tl, const QColor& br)
{
    if (r.width() <= 0 || r.height() <= 0)
        return;
    const int x = r.left(), y = r.top(), cx = r.width(), cy = r.height();
    // The top and left edges in tl stop one pixel short; the right and bottom edges in br run full
    // length and own the corners.
    p.fillRect(x, y, cx - 1, 1, tl);
    p.fillRect(x, y, 1, cy - 1, tl);
    p.fillRect(x + cx - 1, y, 1, cy, br);
    p.fillRect(x, y + cy - 1, cx, 1, br);
}

COLORREF GetSysColor(int nIndex)
{
    const QPalette pal = QApplication::palette();
    switch (nIndex) {
    // COLOR_SCROLLBAR and COLOR_3DLIGHT both map to Midlight.
    case COLOR_SCROLLBAR: return ToColorRef(pal.color(QPalette::Midlight));
    case COLOR_WINDOWTEXT: return ToColorRef(pal.color(QPalette::WindowText));
    case COLOR_BTNFACE: return ToColorRef(pal.color(QPalette::Button));
    case COLOR_BTNSHADOW: return ToColorRef(pal.color(QPalette::Dark));
    case COLOR_GRAYTEXT: return ToColorRef(pal.color(QPalette::Disabled, QPalette::Text));
    case COLOR_BTNTEXT: return ToColorRef(pal.color(QPalette::ButtonText));
    case COLOR_BTNHIGHLIGHT: return ToColorRef(pal.color(QPalette::Light));
    case COLOR_3DDKSHADOW: return ToColorRef(pal.color(QPalette::Shadow));
    case COLOR_3DLIGHT: return ToColorRef(pal.color(QPalette::Midlight));
    // Unknown indices give black (0).
    default: return 0;
    }
}
