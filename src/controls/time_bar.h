// CTimeBar: the 24-hour time bar under the video panel (control id 3018). Three bands of fixed height:
// a minute ruler (top 16 pixels), a detail band with the recorded spans of the shown hour, and an hour
// band (bottom 20 pixels) with the recorded hours of the day. Red cursors mark the playback position
// and the mouse pointer. A press picks a moment of the day and reports it to the parent as 0x414.
//
// Two layers over the bands, both optional: the activity strip (how much changed, as bars at the bottom
// of the detail band, under the recorded spans, for the shown hour) and marks (found events and
// bookmarks: bars at the top of the detail band for the shown hour and at the bottom of the hour band
// for the day). Hovering over the ruler and detail band (the shown hour) or the hour band (the day)
// reports the moment under the pointer as 0x415; leaving the bar reports -1.
//
// Threads: GUI thread only.
#pragma once

#include "controls/ctrl_wnd.h"
#include "store/record_file.h"

#include <cstdint>
#include <vector>

class CTimeBar : public CCtrlWnd {
public:
    CTimeBar();

    virtual BOOL Create(const RECT& rect, QWidget* pParent, UINT nID);
    void SetDate(int nYear, int nMonth, int nDay);
    void SetTime(int nHour, int nMinute, int nSecond);
    void SetPeriods(const PeriodSpan* pPeriods);
    void ClearPeriods();

    // The activity strip: counts of the day from tDayStart (calendar seconds, the shown day's local
    // midnight) in counts.size() equal buckets over 86,400 s. A pixel of the detail band sums the buckets
    // that begin inside it; its bar's height grows with the logarithm of that sum against the day's
    // largest bucket. The whole day shows in the hour band's top rows too, the logarithm as opacity. An
    // empty vector shows none.
    void SetActivity(int64_t tDayStart, std::vector<uint32_t> counts);
    void ClearActivity() { SetActivity(0, {}); }
    const std::vector<uint32_t>& GetActivity() const { return m_activity; }

    // Marks over calendar seconds [tFrom, tTo] (at least a pixel wide): found events, bookmarks, the
    // current event, and conflicts (a moment two file pairs of one recorder hold different frames of).
    enum MarkKind : int { kMarkEvent = 0, kMarkBookmark = 1, kMarkCurrent = 2, kMarkConflict = 3 };
    struct Mark {
        int64_t tFrom = 0;
        int64_t tTo = 0;
        int nKind = kMarkEvent;
    };
    void SetMarks(std::vector<Mark> marks);
    const std::vector<Mark>& GetMarks() const { return m_marks; }

    // Read access for the owner and for tests.
    const PeriodSpan* GetPeriods() const { return m_pPeriods; }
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
    // The seconds into the day (day scale) or the shown hour at x of the band, as a press picks them.
    int SecondsAt(int x, bool bDayScale) const;
    void UpdateCursors();
    int HoursX() const;
    int RulerX() const;
    int DetailX() const;

    void OnSize(UINT nType, int cx, int cy) override;
    void OnPaint() override;
    void DrawHourBand(QPainter& p);
    void DrawMinuteRuler(QPainter& p);
    void DrawPeriods(QPainter& p);
    void DrawActivity(QPainter& p);
    void DrawMarks(QPainter& p);
    // Calendar seconds of the shown day's midnight.
    int64_t DayStart() const;
    // Reports the moment under x (the hour's scale, or the day's) as 0x415: the one a press there picks.
    void ReportHover(int x, bool bDayScale);
    void leaveEvent(QEvent*) override;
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
    int64_t m_tActivityDay = 0;
    std::vector<uint32_t> m_activity;
    uint32_t m_nActivityMax = 0;
    std::vector<Mark> m_marks;
    int64_t m_tHovered = -1;  // the moment reported last (-1: none)
};
