// CCalendarCtrl: the player's month calendar (control id 3017). A title line with previous- and
// next-month buttons and the month and year in digit images; below it the days of the month in seven
// columns from Sunday to Saturday. Days with recordings can be picked; the others are grey and ignore
// the mouse. Picks and month changes are sent to the parent as 0x413.
#pragma once

#include "controls/ctrl_wnd.h"
#include "controls/image_list.h"

#include <QDate>
#include <QPixmap>

class CCalendarCtrl : public CCtrlWnd {
public:
    CCalendarCtrl();
    ~CCalendarCtrl() override;

    // Set-up, before Create.
    void SetButtonImages(int cx, int cy, UINT nBitmapID);
    void SetDigitImages(int cx, int cy, UINT nBitmapID);
    void SetBackground(UINT nBitmapID);
    void SetFillColors(COLORREF crBack, COLORREF crSelectedFill);
    void SetTextColors(COLORREF crText, COLORREF crNoRecord, COLORREF crSelectedText);
    void SetFrameColors(COLORREF crLight, COLORREF crDark);
    void SetAreas(const RECT& rcTitle, const RECT& rcGrid);
    virtual BOOL Create(const RECT& rect, QWidget* pParent, UINT nID);

    void SetDate(int nYear, int nMonth, int nDay);
    void GetDate(int* pYear, int* pMonth, int* pDay) const;
    void SetDayMask(DWORD dwMask);
    DWORD GetDayMask() const { return m_dwDayMask; }

    static int DaysInMonth(int nYear, int nMonth);

    // Read access for the owner and for tests.
    int GetDayCount() const { return m_nDays; }
    QRect GetDayRect(int nDay) const;  // day 1..31 of the shown month
    QRect GetButtonRect(int nButton) const { return ToQRect(m_rcButton[nButton & 1]); }
    int GetSelectedDay() const { return m_nSelectedDay; }

protected:
    void Layout();
    int HitTestDay(POINT pt) const;
    int HitTestButton(POINT pt) const;
    void StepMonth(int nButton);

    void OnPaint() override;
    void OnSize(UINT nType, int cx, int cy) override;
    void OnMouseMove(UINT nFlags, POINT pt) override;
    void OnLButtonDown(UINT nFlags, POINT pt) override;
    void OnLButtonUp(UINT nFlags, POINT pt) override;
    void OnLButtonDblClk(UINT nFlags, POINT pt) override;

    void leaveEvent(QEvent*) override;

private:
    void InvalidateDay(int index);
    void InvalidateButton(int index);
    void PaintDays(QPainter& p);

    UINT m_nID = 0;
    bool m_bCreated = false;
    QDate m_date;
    DWORD m_dwDayMask = 0xFFFFFFFF;
    int m_nDays = 0;
    RECT m_rcDay[31];
    RECT m_rcButton[2];
    RECT m_rcTitle;
    RECT m_rcGrid;
    int m_nSelectedDay = -1;
    int m_nHoverDay = -1;
    int m_nPressedDay = -1;
    int m_nHoverButton = -1;
    int m_nPressedButton = -1;
    COLORREF m_crBack;
    COLORREF m_crSelectedFill;
    COLORREF m_crLight;
    COLORREF m_crDark;
    COLORREF m_crText;
    COLORREF m_crNoRecord;
    COLORREF m_crSelectedText;
    UINT m_nBackID = 0;
    QPixmap m_bmpBack;
    CImageList m_ilButtons;
    int m_cxButton = 0;
    int m_cyButton = 0;
    CImageList m_ilDigits;
    int m_cxDigit = 0;
    int m_cyDigit = 0;
    QFont m_font;
};
