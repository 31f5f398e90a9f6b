/*
 * Runs a grid of channel cells. Each cell has one flag byte in m_pCells (selected, hot,
 * available), and OnPaint turns that byte into image i of one of four image lists. SetLayout must
 * come before any cell access, because it sizes the flag array and marks every cell available.
 * m_nMode chooses the click behaviour. In mode 0 a press marks a cell, and only a release over
 * that same cell notifies the parent. In mode 1 a press toggles the cell and notifies, and the
 * release sends WM_CELL_RELEASED. In mode 2 a press moves the single selection. A 150 ms timer,
 * started by mouse moves, watches for the cursor leaving the window.
 */
#include "controls/channel_selector.h"

#include "controls/skin.h"

#include <QCursor>
#include <QPainter>

CChannelSelector::CChannelSelector()
{
    setMouseTracking(true);
    m_timer.setInterval(150);
    // The timer is only set up here; OnMouseMove starts it.
    QObject::connect(&m_timer, &QTimer::timeout, [this] { OnTimer(LEAVE_TIMER); });
}

CChannelSelector::~CChannelSelector() = default;

BOOL CChannelSelector::Create(const RECT& rect, QWidget* pParent, UINT nID)
{
    m_rcClient = rect;
    if (!CreateChild(rect, pParent))
        return FALSE;
    m_nID = nID;
    m_bTimerOn = FALSE;
    // After creation, hit tests use the widget's own rectangle with origin 0, 0, the same
    // coordinates the mouse points arrive in.
    m_rcClient = ToRect(this->rect());
    return TRUE;
}

void CChannelSelector::SetImages(int nCount, int cx, int cy, UINT nNormal, UINT nSelected, UINT nHot,
                                 UINT nUnavailable)
{
    (void)nCount;  // the lists take as many images as their bitmaps hold
    m_cxCell = cx;
    m_cyCell = cy;
    auto load = [&](CImageList& list, UINT id) -> CImageList* {
        list.DeleteImageList();
        if (id == 0)
            return nullptr;
        // A failed load counts as no bitmap, so that look falls back below.
        return list.Create(cx, cy, LoadSkinBitmap(id)) ? &list : nullptr;
    };
    m_pImgNormal = load(m_ilNormal, nNormal);
    m_pImgSelected = load(m_ilSelected, nSelected);
    m_pImgHot = load(m_ilHot, nHot);
    m_pImgUnavailable = load(m_ilUnavailable, nUnavailable);
    // Selected is resolved before hot, so a hot look without a bitmap ends at the normal list when
    // selected has no bitmap either.
    if (!m_pImgSelected)
        m_pImgSelected = m_pImgNormal;
    if (!m_pImgHot)
        m_pImgHot = m_pImgSelected;
    if (!m_pImgUnavailable)
        m_pImgUnavailable = m_pImgNormal;
    Invalidate();
}

void CChannelSelector::SetLayout(int nRows, int nCols, int cxGap, int cyGap, int xOrigin, int yOrigin, int nRowShift)
{
    m_nRows = nRows > 0 ? nRows : 0;
    m_nCols = nCols > 0 ? nCols : 0;
    m_cxGap = cxGap;
    m_cyGap = cyGap;
    m_xOrigin = xOrigin;
    m_yOrigin = yOrigin;
    m_nRowShift = nRowShift;
    // Every cell starts as available only, so any selection or hot mark is lost.
    m_pCells.reset(new BYTE[static_cast<size_t>(m_nRows) * m_nCols]);
    for (int i = 0; i < m_nRows * m_nCols; ++i)
        m_pCells[i] = CELL_AVAILABLE;
    // The old cell numbers mean nothing in the new grid.
    m_nCurCell = -1;
    m_nHotCell = -1;
    Invalidate();
}

BYTE CChannelSelector::GetCellFlags(int nCell) const
{
    return nCell >= 0 && nCell < GetCellCount() ? m_pCells[nCell] : 0;
}

bool CChannelSelector::IsAvailable(int nCell) const
{
    return nCell >= 0 && nCell < GetCellCount() && (m_pCells[nCell] & CELL_AVAILABLE);
}

void CChannelSelector::SetCellSelected(int nCell, int nState)
{
    // In mode 0 the press and release own the selection. Asking for the state a cell already has
    // changes nothing.
    if (m_nMode == 0 || nCell < 0 || nCell >= GetCellCount())
        return;
    const bool state = nState != 0;
    if (((m_pCells[nCell] & CELL_SELECTED) != 0) == state)
        return;
    if (m_nMode == 2) {
        // Mode 2 keeps one selected cell: selecting clears the previous current cell, and clearing
        // any cell forgets the current cell.
        if (state) {
            if (m_nCurCell >= 0 && m_nCurCell < GetCellCount())
                m_pCells[m_nCurCell] &= ~CELL_SELECTED;
            m_nCurCell = nCell;
        } else {
            m_nCurCell = -1;
        }
    }
    // The checks above make sure the bit differs from nState, so the XOR sets it to nState. No
    // notification is sent.
    m_pCells[nCell] ^= CELL_SELECTED;
    Invalidate();
}

void CChannelSelector::SetCellAvailable(int nCell, int nState)
{
    if (nCell < 0 || nCell >= GetCellCount())
        return;
    if (((m_pCells[nCell] & CELL_AVAILABLE) != 0) == (nState != 0))
        return;
    m_pCells[nCell] ^= CELL_AVAILABLE;
    Invalidate();
}

int CChannelSelector::HitTestCell(int x, int y) const
{
    // Before SetImages the cell size is 0, so nothing is hit and the divisions below are never
    // reached.
    if (m_cxCell == 0 || m_cyCell == 0)
        return -1;
    const int yy = y - m_yOrigin;
    if (yy < 0)
        return -1;
    // Example with 20 x 16 cells, gaps 4 and 2, origin (10, 5) and row shift 3: point (40, 25)
    // gives yy 20, so row 1 with ry 2; then xx is 40 − 3 − 10 = 27, so column 1 with rx 3; the
    // result is cell nCols + 1.
    const int row = yy / (m_cyCell + m_cyGap);
    const int ry = yy % (m_cyCell + m_cyGap);
    if (row >= m_nRows)
        return -1;
    const int xx = x - row * m_nRowShift - m_xOrigin;
    if (xx < 0)
        return -1;
    const int col = xx / (m_cxCell + m_cxGap);
    const int rx = xx % (m_cxCell + m_cxGap);
    if (col >= m_nCols || rx > m_cxCell || ry > m_cyCell)
        return -1;
    return row * m_nCols + col;
}

int CChannelSelector::CellAt(POINT pt) const
{
    // The control takes no capture: a point outside it is over some other window.
    if (!m_rcClient.PtInRect(pt))
        return -1;
    return HitTestCell(pt.x, pt.y);
}

void CChannelSelector::Notify(UINT msg, int nCell)
{
    // wParam has the cell in its low word and the control id in its high word; lParam is the
    // control itself.
    NotifyParent(msg, MAKEWPARAM(static_cast<unsigned>(nCell), m_nID), reinterpret_cast<LPARAM>(this));
}

void CChannelSelector::StopTimer()
{
    m_timer.stop();
    m_bTimerOn = FALSE;
}

void CChannelSelector::OnPaint()
{
    // Without the normal list, the unavailable look has no list either, so nothing is drawn.
    if (!m_pImgNormal || !m_pImgUnavailable || !m_pImgSelected || !m_pImgHot)
        return;
    QPainter p(this);
    int i = 0;
    int y = m_yOrigin;
    for (int row = 0; row < m_nRows; ++row) {
        int x = m_xOrigin + row * m_nRowShift;
        for (int col = 0; col < m_nCols; ++col, ++i) {
            const BYTE flags = m_pCells[i];
            const CImageList* look = m_pImgNormal;
            // The unavailable look wins over selected, and selected wins over hot.
            if (!(flags & CELL_AVAILABLE))
                look = m_pImgUnavailable;
            else if (flags & CELL_SELECTED)
                look = m_pImgSelected;
            else if (flags & CELL_HOT)
                look = m_pImgHot;
            look->Draw(p, i, x, y);
            x += m_cxCell + m_cxGap;
        }
        y += m_cyCell + m_cyGap;
    }
}

void CChannelSelector::OnMouseMove(UINT, POINT pt)
{
    // Each move keeps the leave timer running, so OnTimer can notice the cursor going out of the
    // window without a leave event.
    if (!m_bTimerOn) {
        m_timer.start();
        m_bTimerOn = TRUE;
    }
    const int cell = CellAt(pt);
    if (cell == m_nHotCell)
        return;
    if (m_nHotCell >= 0 && m_nHotCell < GetCellCount())
        m_pCells[m_nHotCell] &= ~CELL_HOT;
    // Hot marks any cell under the mouse, available or not; OnPaint lets the unavailable look win.
    if (cell >= 0)
        m_pCells[cell] |= CELL_HOT;
    m_nHotCell = cell;
    Invalidate();
}

void CChannelSelector::OnLButtonDown(UINT, POINT pt)
{
    const int cell = CellAt(pt);
    if (!IsAvailable(cell))
        return;
    // In mode 0 the press only marks the cell; the parent hears of it on release.
    switch (m_nMode) {
    case 0:
        m_pCells[cell] |= CELL_SELECTED;
        m_nCurCell = cell;
        Invalidate();
        break;
    case 1:
        m_pCells[cell] ^= CELL_SELECTED;
        m_nCurCell = cell;
        Invalidate();
        Notify(WM_CELL_CHOSEN, cell);
        break;
    case 2:
        // Pressing the current cell again in mode 2 sends nothing.
        if (cell == m_nCurCell)
            break;
        if (m_nCurCell >= 0 && m_nCurCell < GetCellCount())
            m_pCells[m_nCurCell] &= ~CELL_SELECTED;
        m_pCells[cell] |= CELL_SELECTED;
        // The selection is complete before the parent hears of it, so that the parent may change it.
        m_nCurCell = cell;
        Invalidate();
        Notify(WM_CELL_CHOSEN, cell);
        break;
    default:
        break;
    }
}

void CChannelSelector::OnLButtonUp(UINT, POINT pt)
{
    if (m_nMode == 0) {
        // Mode 0 notifies only when the release lands on the pressed cell while it is still
        // available; the leave timer is stopped before the parent is told.
        if (m_nCurCell != -1 && CellAt(pt) == m_nCurCell && IsAvailable(m_nCurCell)) {
            StopTimer();
            Notify(WM_CELL_CHOSEN, m_nCurCell);
        }
        // Whatever the release point, the pressed cell goes back to its normal look.
        if (m_nCurCell >= 0 && m_nCurCell < GetCellCount()) {
            m_pCells[m_nCurCell] &= ~(CELL_SELECTED | CELL_HOT);
            m_nCurCell = -1;
            m_nHotCell = -1;
            Invalidate();
        }
    } else if (m_nMode == 1) {
        // Mode 1 reports the release of the pressed cell wherever the mouse is, and only once per
        // press.
        if (IsAvailable(m_nCurCell)) {
            const int cell = m_nCurCell;
            m_nCurCell = -1;
            Notify(WM_CELL_RELEASED, cell);
        }
    }
}

void CChannelSelector::OnTimer(UINT nIDEvent)
{
    if (nIDEvent != LEAVE_TIMER)
        return;
    const QRect window(mapToGlobal(QPoint(0, 0)), size());
    // While the cursor is inside the window's on-screen rectangle, the timer keeps running.
    if (window.contains(QCursor::pos()))
        return;
    if (m_nHotCell >= 0 && m_nHotCell < GetCellCount()) {
        m_pCells[m_nHotCell] &= ~CELL_HOT;
        m_nHotCell = -1;
        Invalidate();
    }
    // Once the cursor is outside, a mode 0 press is dropped without notice, while in mode 1 the
    // parent gets the release that the mouse button would have sent.
    if (m_nMode == 0 && m_nCurCell >= 0 && m_nCurCell < GetCellCount()) {
        m_pCells[m_nCurCell] &= ~CELL_SELECTED;
        m_nCurCell = -1;
        Invalidate();
    } else if (m_nMode == 1 && IsAvailable(m_nCurCell)) {
        const int cell = m_nCurCell;
        m_nCurCell = -1;
        Notify(WM_CELL_RELEASED, cell);
    }
    // The next mouse move starts the timer again.
    StopTimer();
}

void CChannelSelector::OnSize(UINT, int, int)
{
    // Keeps CellAt's bounds equal to the widget's current local rectangle.
    m_rcClient = ToRect(rect());
}

void CChannelSelector::moveEvent(QMoveEvent*)
{
    m_rcClient = ToRect(rect());
}

