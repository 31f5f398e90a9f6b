#include "controls/skin_slider.h"

#include "controls/skin.h"

#include <QKeyEvent>
#include <QPainter>

#include <cmath>

CSkinSlider::CSkinSlider() : m_brFace(192, 192, 192), m_penGroove(QColor(95, 95, 95), 2)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Reached by the Tab key; a click gives it the focus only on release.
    setFocusPolicy(Qt::TabFocus);
}

BOOL CSkinSlider::Create(const RECT& rect, QWidget* pParent, UINT nID)
{
    m_rcClient = rect;
    if (!CreateChild(rect, pParent))
        return FALSE;
    m_nID = nID;
    m_bDragging = FALSE;
    m_rcClient = ToRect(this->rect());
    m_xThumb = ThumbXFor(m_nPos);
    return TRUE;
}

void CSkinSlider::SetBitmaps(int nThumbWidth, int nThumbHeight, UINT nThumbID, UINT, UINT nTrackID)
{
    m_nThumbWidth = nThumbWidth;
    m_nThumbHeight = nThumbHeight;
    m_nThumbID = nThumbID;
    m_nTrackID = nTrackID;
    if (nTrackID != 0)
        m_bmpTrack = LoadSkinBitmap(nTrackID);
    if (nThumbID != 0)
        m_bmpThumb = LoadSkinBitmap(nThumbID);
    m_xThumb = ThumbXFor(m_nPos);
}

void CSkinSlider::SetRange(int nMin, int nMax)
{
    if (nMin >= nMax)
        return;
    m_nMin = nMin;
    m_nMax = nMax;
    if (m_nPos < nMin)
        m_nPos = nMin;
    else if (m_nPos > nMax)
        m_nPos = nMax;
    const int xOld = m_xThumb;
    m_xThumb = ThumbXFor(m_nPos);
    // A new range moves the thumb (the player switches the slider between the delay and the speed):
    // the old thumb must not stay drawn.
    if (m_xThumb != xOld)
        Invalidate();
}

int CSkinSlider::ThumbXFor(int nPos) const
{
    const double span = static_cast<double>(m_nMax) - m_nMin;
    return static_cast<int>((nPos - m_nMin) / span * (m_rcClient.right - m_nThumbWidth));
}

void CSkinSlider::SetPos(int nPos)
{
    if (nPos == m_nPos || nPos < m_nMin || nPos > m_nMax)
        return;
    m_nPos = nPos;
    const int xOld = m_xThumb;
    m_xThumb = ThumbXFor(nPos);
    if (m_xThumb == xOld)
        return;
    if (m_nTrackID == 0)
        Invalidate();
    else
        // The track under the old thumb and the thumb at its new place.
        InvalidateRect(QRect(xOld, 0, m_nThumbWidth, height()) | QRect(m_xThumb, 0, m_nThumbWidth, m_nThumbHeight));
}

int CSkinSlider::ValueAt(int x, bool bRound) const
{
    const int half = m_nThumbWidth / 2;
    const int w = m_rcClient.right;
    const int travel = w - m_nThumbWidth;
    if (x < half || travel <= 0)  // a control no wider than its thumb has only its minimum
        return m_nMin;
    if (x > w - half)
        return m_nMax;
    const double v = static_cast<double>(x - half) / travel * (static_cast<double>(m_nMax) - m_nMin) + m_nMin;
    if (!bRound)
        return static_cast<int>(static_cast<float>(v));
    // Nearest, with an exact half rounded down.
    const double whole = std::floor(v);
    return static_cast<int>(whole) + (v - whole > 0.5 ? 1 : 0);
}

void CSkinSlider::Notify()
{
    NotifyParent(WM_SLIDER_MOVED, MAKEWPARAM(static_cast<unsigned>(m_nPos), m_nID), reinterpret_cast<LPARAM>(this));
}

void CSkinSlider::OnLButtonDown(UINT, POINT pt)
{
    const int x = static_cast<int>(pt.x);
    m_bDragging = TRUE;
    if (m_xThumb < x && x < m_xThumb + m_nThumbWidth)
        return;  // on the thumb: a drag starts from here without a jump
    int value = ValueAt(x, true);
    if (value == m_nPos)
        value += x < m_xThumb ? -1 : 1;
    SetPos(value);
    Notify();
}

void CSkinSlider::OnMouseMove(UINT nFlags, POINT pt)
{
    // A drag with the left button alone, and no Shift or Ctrl.
    if (!m_bDragging || (nFlags & (MK_LBUTTON | MK_RBUTTON)) != MK_LBUTTON || (nFlags & (MK_SHIFT | MK_CONTROL)))
        return;
    const int x = static_cast<int>(pt.x);
    const int value = ValueAt(x, false);
    if (value != m_nPos) {
        SetPos(value);
        Notify();
    }
}

void CSkinSlider::OnLButtonUp(UINT, POINT)
{
    m_bDragging = FALSE;
    setFocus(Qt::MouseFocusReason);
}

void CSkinSlider::OnKeyDown(int key)
{
    if (key == Qt::Key_Up || key == Qt::Key_Right) {
        if (m_nPos < m_nMax) {
            SetPos(m_nPos + 1);
            Notify();
        }
    } else if (key == Qt::Key_Down || key == Qt::Key_Left) {
        if (m_nPos > m_nMin) {
            SetPos(m_nPos - 1);
            Notify();
        }
    }
}

void CSkinSlider::OnPaint()
{
    QPainter p(this);
    const int w = m_rcClient.right;
    const int h = m_rcClient.bottom;
    if (m_nTrackID != 0) {
        p.fillRect(rect(), m_brFace);  // where the track image falls short
        p.drawPixmap(0, 0, m_bmpTrack, 0, 0, w, h);
    } else {
        const int m = h / 2 - 2;
        const int y0 = m + m % 2 - 1;
        p.fillRect(QRect(QPoint(0, 0), QPoint(w - 1, y0 - 1)), m_brFace);
        p.fillRect(QRect(QPoint(0, y0 + 4), QPoint(w - 1, h - 1)), m_brFace);
        p.setPen(Qt::black);
        LineNoEnd(p, w - 1, y0, 0, y0);
        LineNoEnd(p, 0, y0, 0, y0 + 4);
        p.setPen(Qt::white);
        LineNoEnd(p, 1, y0 + 3, w - 1, y0 + 3);
        LineNoEnd(p, w - 1, y0 + 3, w - 1, y0 - 1);
        p.setPen(m_penGroove);
        p.drawLine(2, y0 + 2, w - 3, y0 + 2);
    }
    if (m_nThumbID != 0)
        p.drawPixmap(m_xThumb, 0, m_bmpThumb, 0, 0, m_nThumbWidth, m_nThumbHeight);
}

void CSkinSlider::OnSize(UINT, int, int)
{
    m_rcClient = ToRect(rect());
    m_xThumb = ThumbXFor(m_nPos);
}

void CSkinSlider::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
        // The slider keeps these keys: the dialog around it never moves the focus with them.
        OnKeyDown(e->key());
        e->accept();
        break;
    default:
        CCtrlWnd::keyPressEvent(e);
    }
}
