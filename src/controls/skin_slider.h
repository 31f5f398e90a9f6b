// CSkinSlider: a horizontal slider drawn from a track and a thumb bitmap over an integer range (the
// player's delay slider, control id 3024). Every change the user makes (press, drag, arrow keys) is
// sent to the parent as 0x412; changes made by the owner are not.
#pragma once

#include "controls/ctrl_wnd.h"

#include <QPen>
#include <QPixmap>

class CSkinSlider : public CCtrlWnd {
public:
    CSkinSlider();

    BOOL Create(const RECT& rect, QWidget* pParent, UINT nID);
    // Thumb size and bitmap, an unused id, and the track bitmap (0 = a plain groove).
    void SetBitmaps(int nThumbWidth, int nThumbHeight, UINT nThumbID, UINT nUnused, UINT nTrackID);
    void SetRange(int nMin, int nMax);
    void SetPos(int nPos);

    int GetPos() const { return m_nPos; }
    int GetRangeMin() const { return m_nMin; }
    int GetRangeMax() const { return m_nMax; }
    int GetThumbX() const { return m_xThumb; }

protected:
    int ThumbXFor(int nPos) const;
    int ValueAt(int x, bool bRound) const;
    void Notify();

    void OnLButtonDown(UINT nFlags, POINT pt) override;
    void OnMouseMove(UINT nFlags, POINT pt) override;
    void OnLButtonUp(UINT nFlags, POINT pt) override;
    void OnKeyDown(int key);
    void OnPaint() override;

    void OnSize(UINT nType, int cx, int cy) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    UINT m_nID = 0;
    RECT m_rcClient;
    BOOL m_bDragging = FALSE;
    UINT m_nThumbID = 0;
    UINT m_nTrackID = 0;
    int m_nThumbWidth = 0;
    int m_nThumbHeight = 0;
    int m_nMin = 0;
    int m_nMax = 100;
    int m_nPos = 0;
    int m_xThumb = 0;
    QColor m_brFace;
    QPen m_penGroove;
    QPixmap m_bmpTrack;
    QPixmap m_bmpThumb;
};
