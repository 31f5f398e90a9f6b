/*
 * Shows a balloon tip whose tail points at a screen point. ShowTip stores the anchor and text and
 * starts a single-shot show timer; when it fires, OnTimer masks the window to BuildShape's region,
 * places it so the tail's tip lands on the anchor, shows it and starts a repeating leave timer.
 * That timer hides the balloon once the cursor is no longer exactly on the anchor. HideTip stops
 * both timers at once. OnPaint fills the same region in layers: body, a 3-pixel border, and a
 * 1-pixel outline on top of it.
 */
#include "controls/tip_wnd.h"

#include "controls/ctrl_wnd.h"

#include <QCursor>
#include <QFontMetrics>
#include <QPainter>
#include <QPolygon>

namespace {

// The region's border band: the pixels of r within cx of its left or right edge or within cy of its
// top or bottom edge (what FrameRgn paints).
QRegion FrameOf(const QRegion& r, int cx, int cy)
{
    // Erosion: a pixel stays in inner only if r also holds the pixels d steps away on both sides,
    // for every d up to cx and cy. Example: cx 1 on a 10-pixel row keeps columns 1..8, so the
    // frame is columns 0 and 9.
    QRegion inner = r;
    for (int d = 1; d <= cx; ++d)
        inner &= r.translated(d, 0) & r.translated(-d, 0);
    for (int d = 1; d <= cy; ++d)
        inner &= r.translated(0, d) & r.translated(0, -d);
    return r - inner;
}

// A rounded rectangle (0, 0)-(w, h) with corner ellipses ew x eh.
QRegion RoundRect(int w, int h, int ew, int eh)
{
    // Two crossing rectangles cover all but the corners, and four ellipses round them. Example:
    // 100 x 40 with 12 x 10 corners: one rectangle spans x 6..94 at full height, the other y 5..35
    // at full width.
    QRegion body(ew / 2, 0, w - ew, h);
    body += QRegion(0, eh / 2, w, h - eh);
    body += QRegion(0, 0, ew, eh, QRegion::Ellipse);
    body += QRegion(w - ew, 0, ew, eh, QRegion::Ellipse);
    body += QRegion(0, h - eh, ew, eh, QRegion::Ellipse);
    body += QRegion(w - ew, h - eh, ew, eh, QRegion::Ellipse);
    return body;
}

}  // namespace

CTipWnd::CTipWnd()
{
    m_showTimer.setSingleShot(true);
    // The leave timer repeats every kLeavePeriod until OnTimer finds the cursor away.
    m_leaveTimer.setInterval(kLeavePeriod);
    QObject::connect(&m_showTimer, &QTimer::timeout, [this] { OnTimer(SHOW_TIMER); });
    QObject::connect(&m_leaveTimer, &QTimer::timeout, [this] { OnTimer(LEAVE_TIMER); });
}

BOOL CTipWnd::Create(QWidget* pOwner)
{
    // A frameless popup above its owner that never takes the focus.
    setParent(pOwner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    m_font = GuiFont();
    hide();
    return TRUE;
}

void CTipWnd::ShowTip(const char* text, const QPoint* pt)
{
    m_ptAnchor = pt ? *pt : QCursor::pos();
    m_strText = QString::fromUtf8(text ? text : "");
    // A repeated call restarts the show timer, so the balloon appears m_nDelay after the last
    // call.
    m_showTimer.start(m_nDelay);
    m_nTimer = SHOW_TIMER;
}

void CTipWnd::HideTip()
{
    m_showTimer.stop();
    m_leaveTimer.stop();
    m_nTimer = 0;
    hide();
}

QRegion CTipWnd::BuildShape(QSize* pSize) const
{
    const QRect text = QFontMetrics(m_font).boundingRect(QRect(0, 0, 0, 0), 0, m_strText);
    // 12 pixels of padding left and right, 10 above and below, matching the text's offset in
    // OnPaint.
    const int w = text.width() + 24;
    const int h = text.height() + 20;
    const QRegion body = RoundRect(w, h, 12, 10);
    // The tail hangs below the body's bottom edge; its tip at (w - 12, h + 15) is why the window
    // is h + 25 high.
    const QRegion tail(QPolygon({QPoint(w - 12, h - 10), QPoint(w - 12, h + 15), QPoint(w - 37, h - 10)}),
                       Qt::OddEvenFill);
    if (pSize)
        *pSize = QSize(w, h + 25);
    return body | tail;
}

void CTipWnd::OnTimer(UINT nIDEvent)
{
    if (nIDEvent == SHOW_TIMER) {
        m_showTimer.stop();
        QSize size;
        const QRegion shape = BuildShape(&size);
        setMask(shape);
        // The tail's tip, (w - 12, h + 15) in the window, lands on the anchor.
        const int h = size.height() - 25;
        setGeometry(m_ptAnchor.x() - size.width() + 12, m_ptAnchor.y() - (h + 25) + 10, size.width(), size.height());
        show();
        raise();
        update();
        // The leave check starts only once the balloon is visible.
        m_leaveTimer.start();
        m_nTimer = LEAVE_TIMER;
    } else if (nIDEvent == LEAVE_TIMER) {
        // Exact equality: any move off the anchor hides the balloon at the next check, up to five
        // seconds later; while the cursor stays put, the timer keeps running.
        if (QCursor::pos() != m_ptAnchor) {
            m_leaveTimer.stop();
            hide();
        }
    }
}

void CTipWnd::OnPaint()
{
    QPainter p(this);
    const QRegion shape = BuildShape(nullptr);
    p.setClipRegion(shape);
    p.fillRect(rect(), QColor(255, 255, 225));
    // Each fill is clipped to a thinner band than the one before, so the 1-pixel outline covers
    // the outer pixel of the 3-pixel border, leaving 2 pixels of that colour inside it.
    p.setClipRegion(FrameOf(shape, 3, 3));
    p.fillRect(rect(), ColorOf(GetSysColor(COLOR_SCROLLBAR)));
    p.setClipRegion(FrameOf(shape, 1, 1));
    p.fillRect(rect(), ColorOf(GetSysColor(COLOR_WINDOWTEXT)));
    p.setClipping(false);
    p.setFont(m_font);
    p.setPen(ColorOf(GetSysColor(COLOR_WINDOWTEXT)));
    p.drawText(rect().adjusted(12, 10, 0, 0), Qt::AlignLeft | Qt::AlignTop, m_strText);
}

void CTipWnd::paintEvent(QPaintEvent*)
{
    OnPaint();
}
