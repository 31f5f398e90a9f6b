// CTimeBar: the 24-hour time bar under the video panel (control id 3018). Three bands of fixed height:
// a minute ruler (top 16 pixels), a detail band with the recorded spans of the shown hour, and an hour
// band (bottom 20 pixels) with the recorded hours of the day. Red cursors mark the playback position
// and the mouse pointer. A press picks a moment of the day and reports it to the parent as 0x414.
#pragma once

#include "controls/ctrl_wnd.h"
#include "store/record_file.h"

class CTimeBar : public CCtrlWnd {
public:
    CTimeBar();

    virtual BOOL Create(const RECT& rect, QWidget* pParent, UINT nID);
    void SetDate(int nYear, int nMonth, int nDay);
    void SetTime(int nHour, int nMinute, int nSecond);
    void SetPeriods(const PeriodSpan* pPeriods);
    void ClearPeriods();

    // Read access for the owner and for tests.
    DWORD GetHourMask() const { return m_dwHourMask; }
    int GetHour() const { return m_nHour; }
    int GetPosMinute() const { return m_nPosMinute; }
    int GetPosSecond() const { return m_nPosSecond; }
    int GetPointerMinute() const { return m_nPointerMinute; }
    int GetPointerSecond() const { return m_nPointerSecond; }
    int GetHoursCursor() const { return m_xHours; }
    int GetRulerCursor() const { return m_xRuler; }
    int GetDetailCursor() const { return m_xDetail; }
    QRect GetRulerRect() const { return ToQRect(m_rcRuler); }
    QRect GetDetailRect() const { return ToQRect(m_rcDetail); }
    QRect GetHoursRect() const { return ToQRect(m_rcHours); }

    // The hour mask of a span chain: bit h set when a recorded span touches hour h.
    static DWORD HourMaskOf(const PeriodSpan* pPeriods);

protected:
    void HoverAt(int x);
    void PickAt(int x, bool bDayScale);
    void UpdateCursors();
    int HoursX() const;
    int RulerX() const;
    int DetailX() const;

    void OnSize(UINT nType, int cx, int cy) override;
    void OnPaint() override;
    void DrawHourBand(QPainter& p);
    void DrawMinuteRuler(QPainter& p);
    void DrawPeriods(QPainter& p);
    void OnMouseMove(UINT nFlags, POINT pt) override;
    void OnLButtonDown(UINT nFlags, POINT pt) override;
    void OnLButtonUp(UINT nFlags, POINT pt) override;


private:
    UINT m_nID = 0;
    bool m_bCreated = false;
    RECT m_rcClient;
    RECT m_rcRuler;
    RECT m_rcHours;
    RECT m_rcDetail;
    RECT m_rcPointer;
    int m_nYear = 0;
    int m_nMonth = 0;
    int m_nDay = 0;
    int m_nHour = 0;
    int m_nPointerMinute = 0;
    int m_nPointerSecond = 0;
    int m_nPosMinute = 0;
    int m_nPosSecond = 0;
    int m_xHours = 0;
    int m_xRuler = 0;
    int m_xDetail = 0;
    BOOL m_bDragging = FALSE;
    BOOL m_bDraggingHours = FALSE;
    QFont m_font;
    const PeriodSpan* m_pPeriods = nullptr;
    DWORD m_dwHourMask = 0;
};
