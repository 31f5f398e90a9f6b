// CChannelSelector: a grid of image cells, one per camera channel (the player's control 3021). Each
// cell shows image i of one of four image lists by its look: normal, hot (under the mouse), selected,
// unavailable. A click on an available cell is sent to the parent as 0x410 (and, in toggle mode, the
// release as 0x411).
#pragma once

#include "controls/ctrl_wnd.h"
#include "controls/image_list.h"

#include <QTimer>

#include <memory>

class CChannelSelector : public CCtrlWnd {
public:
    enum : BYTE { CELL_SELECTED = 0x01, CELL_HOT = 0x02, CELL_AVAILABLE = 0x10 };
    enum : UINT { LEAVE_TIMER = 1 };

    CChannelSelector();
    ~CChannelSelector() override;

    BOOL Create(const RECT& rect, QWidget* pParent, UINT nID);
    // Image count, cell size, then the bitmaps of the normal, selected, hot and unavailable looks
    // (0 = none: selected falls back to normal, hot to selected, unavailable to normal).
    void SetImages(int nCount, int cx, int cy, UINT nNormal, UINT nSelected, UINT nHot, UINT nUnavailable);
    void SetLayout(int nRows, int nCols, int cxGap, int cyGap, int xOrigin, int yOrigin, int nRowShift);
    void SetMode(int nMode) { m_nMode = static_cast<BYTE>(nMode); }
    void SetCellSelected(int nCell, int nState);
    void SetCellAvailable(int nCell, int nState);

    int HitTestCell(int x, int y) const;
    BYTE GetCellFlags(int nCell) const;
    int GetCellCount() const { return m_nRows * m_nCols; }
    int GetCurCell() const { return m_nCurCell; }
    int GetHotCell() const { return m_nHotCell; }
    BOOL IsTimerOn() const { return m_bTimerOn; }

protected:
    void OnPaint() override;
    void OnSize(UINT nType, int cx, int cy) override;
    void OnMouseMove(UINT nFlags, POINT pt) override;
    void OnLButtonDown(UINT nFlags, POINT pt) override;
    void OnLButtonUp(UINT nFlags, POINT pt) override;
    void OnTimer(UINT nIDEvent);
    // The cell under a point of the control, -1 outside the control or between cells.
    int CellAt(POINT pt) const;
    bool IsAvailable(int nCell) const;
    void Notify(UINT msg, int nCell);
    void StopTimer();

    void moveEvent(QMoveEvent*) override;

private:
    UINT m_nID = 0;
    RECT m_rcClient;
    BOOL m_bTimerOn = FALSE;
    QTimer m_timer;
    // The looks; a look without its own bitmap points at another look's list.
    CImageList* m_pImgNormal = nullptr;
    CImageList* m_pImgUnavailable = nullptr;
    CImageList* m_pImgSelected = nullptr;
    CImageList* m_pImgHot = nullptr;
    CImageList m_ilNormal;
    CImageList m_ilUnavailable;
    CImageList m_ilSelected;
    CImageList m_ilHot;
    int m_nRows = 0;
    int m_nCols = 0;
    int m_cxCell = 0;
    int m_cyCell = 0;
    int m_nCurCell = -1;
    int m_nHotCell = -1;
    int m_cxGap = 0;
    int m_cyGap = 0;
    int m_nRowShift = 0;
    int m_xOrigin = 0;
    int m_yOrigin = 0;
    std::unique_ptr<BYTE[]> m_pCells;
    BYTE m_nMode = 0;
};
