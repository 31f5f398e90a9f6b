/*
 * Draws and runs a month calendar inside a skinned child window. The setters store images, colours
 * and the title and grid areas. Layout turns the grid into one rectangle per day of m_date's month
 * and places the two title buttons, but only after Create has set m_bCreated, so the setters may
 * come first. The mouse handlers keep indices of the hovered, pressed and selected day (0-based,
 * day number minus 1) and button, repaint only the rectangles whose look changes, and report a
 * picked day or a month step to the parent. Bit i of m_dwDayMask enables day i + 1; disabled days
 * are neither hit nor highlighted.
 */
#include "controls/calendar_ctrl.h"

#include "controls/skin.h"

#include <QPainter>

#include <algorithm>

// The colours start from the application palette (GetSysColor) until the Set*Colors calls replace
// them.
CCalendarCtrl::CCalendarCtrl()
    : m_date(QDate::currentDate()),
      m_crBack(GetSysColor(COLOR_BTNFACE)),
      m_crSelectedFill(GetSysColor(COLOR_BTNSHADOW)),
      m_crLight(GetSysColor(COLOR_BTNHIGHLIGHT)),
      m_crDark(GetSysColor(COLOR_3DDKSHADOW)),
      m_crText(GetSysColor(COLOR_WINDOWTEXT)),
      m_crNoRecord(GetSysColor(COLOR_GRAYTEXT)),
      m_crSelectedText(GetSysColor(COLOR_BTNHIGHLIGHT))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Mouse tracking delivers moves with no button held, which the hover looks need.
    setMouseTracking(true);
}

CCalendarCtrl::~CCalendarCtrl() = default;

void CCalendarCtrl::SetButtonImages(int cx, int cy, UINT nBitmapID)
{
    m_cxButton = cx;
    m_cyButton = cy;
    // The strip is cut into cx by cy images: OnPaint uses images 0 and 1 for the normal previous
    // and next buttons, 2 and 3 when hovered, 4 and 5 when pressed.
    m_ilButtons.Create(cx, cy, LoadSkinBitmap(nBitmapID));
}

void CCalendarCtrl::SetDigitImages(int cx, int cy, UINT nBitmapID)
{
    m_cxDigit = cx;
    m_cyDigit = cy;
    // OnPaint draws digits 0 to 9 with images 0 to 9 and puts image 10 between the month and the
    // year.
    m_ilDigits.Create(cx, cy, LoadSkinBitmap(nBitmapID), TRUE, RGB(255, 0, 255));
}

void CCalendarCtrl::SetBackground(UINT nBitmapID)
{
    // The old bitmap is cleared first, so that an ID of 0 leaves no bitmap and OnPaint fills with
    // m_crBack.
    m_bmpBack = QPixmap();
    m_nBackID = nBitmapID;
    if (nBitmapID != 0)
        m_bmpBack = LoadSkinBitmap(nBitmapID);
}

void CCalendarCtrl::SetFillColors(COLORREF crBack, COLORREF crSelectedFill)
{
    m_crBack = crBack;
    m_crSelectedFill = crSelectedFill;
}

void CCalendarCtrl::SetTextColors(COLORREF crText, COLORREF crNoRecord, COLORREF crSelectedText)
{
    m_crText = crText;
    m_crNoRecord = crNoRecord;
    m_crSelectedText = crSelectedText;
}

void CCalendarCtrl::SetFrameColors(COLORREF crLight, COLORREF crDark)
{
    m_crLight = crLight;
    m_crDark = crDark;
}

void CCalendarCtrl::SetAreas(const RECT& rcTitle, const RECT& rcGrid)
{
    m_rcTitle = rcTitle;
    m_rcGrid = rcGrid;
    Layout();
}

BOOL CCalendarCtrl::Create(const RECT& rect, QWidget* pParent, UINT nID)
{
    m_nID = nID;
    if (!CreateChild(rect, pParent))
        return FALSE;
    m_bCreated = true;
    m_font = SystemVarFont(true);
    // Layout did nothing before m_bCreated was set, so the day and button rectangles are first
    // computed here.
    Layout();
    return TRUE;
}

void CCalendarCtrl::SetDate(int nYear, int nMonth, int nDay)
{
    // A date that does not exist is not taken: the month must be 1..12 and the day is kept inside the
    // month, so that the grid and GetDate always describe a real day.
    if (nMonth < 1 || nMonth > 12 || !QDate(nYear, nMonth, 1).isValid())
        return;
    // For example, SetDate(2023, 2, 31) shows February 2023 with day 28.
    nDay = std::clamp(nDay, 1, DaysInMonth(nYear, nMonth));
    m_date = QDate(nYear, nMonth, nDay);
    // A new date clears the pick, so GetDate reports m_date's day until a day is clicked.
    m_nSelectedDay = -1;
    Layout();
}

void CCalendarCtrl::GetDate(int* pYear, int* pMonth, int* pDay) const
{
    if (pYear)
        *pYear = m_date.year();
    if (pMonth)
        *pMonth = m_date.month();
    // A picked day wins over m_date's day; both are 1-based here.
    if (pDay)
        *pDay = m_nSelectedDay != -1 ? m_nSelectedDay + 1 : m_date.day();
}

void CCalendarCtrl::SetDayMask(DWORD dwMask)
{
    m_dwDayMask = dwMask;
    // Only the grid's look depends on the mask, so only the grid is repainted; HitTestDay reads
    // the new mask on the next mouse event.
    InvalidateRect(ToQRect(m_rcGrid));
}

int CCalendarCtrl::DaysInMonth(int nYear, int nMonth)
{
    // Counts up from 28 while the next day exists: February 2024 stops at 29 and April stops at
    // 30.
    int n = 28;
    while (n < 31 && QDate::isValid(nYear, nMonth, n + 1))
        ++n;
    return n;
}

QRect CCalendarCtrl::GetDayRect(int nDay) const
{
    // nDay is 1-based; outside 1..m_nDays the result is an empty rectangle.
    if (nDay < 1 || nDay > m_nDays)
        return QRect();
    return ToQRect(m_rcDay[nDay - 1]);
}

void CCalendarCtrl::Layout()
{
    if (!m_bCreated)
        return;
    // The cells use integer division: a 140 x 120 grid gives 20 x 20 cells, and the remainder
    // pixels at the right and bottom stay outside every cell.
    const long cxCell = (m_rcGrid.right - m_rcGrid.left) / 7;
    const long cyCell = (m_rcGrid.bottom - m_rcGrid.top) / 6;

    m_nDays = 0;
    long y = m_rcGrid.top;
    const int nLength = DaysInMonth(m_date.year(), m_date.month());
    // dayOfWeek gives 1 for Monday to 7 for Sunday, so % 7 moves Sunday to column 0. Six rows
    // always suffice, because a 31-day month that starts on a Saturday ends in row 5.
    int col = QDate(m_date.year(), m_date.month(), 1).dayOfWeek() % 7;  // Sunday 0 .. Saturday 6
    for (int d = 1; d <= nLength; ++d) {
        RECT& rc = m_rcDay[d - 1];
        rc.left = m_rcGrid.left + cxCell * col;
        rc.top = y;
        rc.right = m_rcGrid.left + cxCell * (col + 1);
        rc.bottom = y + cyCell;
        ++m_nDays;
        // After Saturday, the next day starts a new row.
        if (col == 6) {
            col = 0;
            y += cyCell;
        } else {
            ++col;
        }
    }

    // Example: a title 200 wide with 20-wide buttons and 10-wide digits gives (200 − 40 − 70) / 4
    // = 22, so each button sits 22 pixels in from its end of the title.
    const long gap = (m_rcTitle.Width() - 2 * m_cxButton - 7 * m_cxDigit) / 4;
    const long top = m_rcTitle.top + (m_rcTitle.Height() - m_cyButton) / 2;
    m_rcButton[0].left = m_rcTitle.left + gap;
    m_rcButton[0].top = top;
    m_rcButton[0].right = m_rcButton[0].left + m_cxButton;
    m_rcButton[0].bottom = top + m_cyButton;
    m_rcButton[1].right = m_rcTitle.right - gap;
    m_rcButton[1].left = m_rcButton[1].right - m_cxButton;
    m_rcButton[1].top = top;
    m_rcButton[1].bottom = top + m_cyButton;

    Invalidate();
}

int CCalendarCtrl::HitTestDay(POINT pt) const
{
    for (int i = 0; i < m_nDays; ++i)
        if (m_rcDay[i].PtInRect(pt))
            return (m_dwDayMask >> i) & 1 ? i : -1;
    return -1;
}

int CCalendarCtrl::HitTestButton(POINT pt) const
{
    for (int b = 0; b < 2; ++b)
        if (m_rcButton[b].PtInRect(pt))
            return b;
    return -1;
}

void CCalendarCtrl::InvalidateDay(int index)
{
    // An index of -1 (no day) is ignored, so callers pass old and new hover or press indices
    // without checks. The cell is repainted with a 3-pixel margin on each side.
    if (index >= 0 && index < m_nDays)
        InvalidateRect(ToQRect(m_rcDay[index]).adjusted(-3, -3, 3, 3));
}

void CCalendarCtrl::InvalidateButton(int index)
{
    if (index == 0 || index == 1)
        InvalidateRect(ToQRect(m_rcButton[index]));
}

void CCalendarCtrl::StepMonth(int nButton)
{
    int year = m_date.year();
    int month = m_date.month();
    // Button 0 steps back and any other button steps forward; the year changes when the month
    // wraps past January or December.
    if (nButton == 0) {
        if (--month < 1) {
            month = 12;
            --year;
        }
    } else {
        if (++month > 12) {
            month = 1;
            ++year;
        }
    }
    // Keeps the day inside the new month: stepping back from 31 March gives 28 or 29 February.
    const int day = std::min(m_date.day(), DaysInMonth(year, month));
    SetDate(year, month, day);
    // The low word of wParam is the year and the high word is the control id. lParam has day 0 in
    // its low word, unlike a pick's 1..31, and the month in its high word.
    NotifyParent(WM_CALENDAR_PICK, MAKEWPARAM(static_cast<unsigned>(year), m_nID),
                 MAKELPARAM(0, static_cast<unsigned>(month)));
}

void CCalendarCtrl::OnPaint()
{
    QPainter p(this);
    // Without a background bitmap (or where it falls short) the control shows its back colour rather
    // than whatever the buffer held before.
    if (m_bmpBack.isNull() || m_bmpBack.width() < width() || m_bmpBack.height() < height())
        p.fillRect(rect(), ColorOf(m_crBack));
    if (!m_bmpBack.isNull())
        p.drawPixmap(0, 0, m_bmpBack, 0, 0, width(), height());

    for (int b = 0; b < 2; ++b) {
        int image = b;
        // A pressed button shows its pressed image even while it is hovered.
        if (b == m_nPressedButton)
            image = b + 4;
        else if (b == m_nHoverButton)
            image = b + 2;
        m_ilButtons.Draw(p, image, m_rcButton[b].left, m_rcButton[b].top);
    }

    int x = (m_rcTitle.right - 7 * m_cxDigit - m_rcTitle.left) / 2;
    int y = (m_rcTitle.bottom - m_cyDigit - m_rcTitle.top) / 2;
    // Clamped so that digits wider than the title start at 0 rather than at a negative offset.
    x = std::max(x, 0);
    y = std::max(y, 0);
    const int month = m_date.month();
    const int year = m_date.year();
    // The month takes two digits, then image 10, then the year takes four digits: March 2024 draws
    // images 0, 3, 10, 2, 0, 2, 4.
    const int images[7] = {month / 10 % 10, month % 10,         10,       year / 1000 % 10,
                           year / 100 % 10, year / 10 % 10, year % 10};
    for (int i = 0; i < 7; ++i)
        m_ilDigits.Draw(p, images[i], x + i * m_cxDigit, y);

    PaintDays(p);
}

void CCalendarCtrl::PaintDays(QPainter& p)
{
    p.setFont(m_font);
    for (int i = 0; i < m_nDays; ++i) {
        const QRect cell = ToQRect(m_rcDay[i]);
        COLORREF text = m_crText;
        // A disabled day gets the no-record text colour and never the selection fill, even when it
        // holds the selected index.
        if (!((m_dwDayMask >> i) & 1)) {
            text = m_crNoRecord;
        } else if (i == m_nSelectedDay) {
            p.fillRect(cell, ColorOf(m_crSelectedFill));
            text = m_crSelectedText;
        }
        p.setPen(ColorOf(text));
        p.drawText(cell, Qt::AlignCenter | Qt::TextSingleLine, QString::number(i + 1));

        // Pressed and selected days look sunk, with the dark colour at top and left, and a hovered
        // day looks raised; press and hover win over the selection frame.
        if (i == m_nPressedDay)
            Draw3dRect(p, cell, ColorOf(m_crDark), ColorOf(m_crLight));
        else if (i == m_nHoverDay)
            Draw3dRect(p, cell, ColorOf(m_crLight), ColorOf(m_crDark));
        else if (i == m_nSelectedDay)
            Draw3dRect(p, cell, ColorOf(m_crDark), ColorOf(m_crLight));
    }
}

void CCalendarCtrl::OnMouseMove(UINT, POINT pt)
{
    const int day = HitTestDay(pt);
    if (day != m_nHoverDay) {
        InvalidateDay(m_nHoverDay);
        InvalidateDay(day);
        m_nHoverDay = day;
    }
    // Days and title buttons never overlap, so over a day no button is under the mouse: a button's
    // hover look ends even when the mouse jumps from it straight onto a day.
    const int button = HitTestButton(pt);
    if (button != m_nHoverButton) {
        const int old = m_nHoverButton;
        m_nHoverButton = button;
        // While a button is held, only the held button is repainted as the hover changes, so the
        // other button keeps the look it had.
        if (m_nPressedButton == -1 || old == m_nPressedButton)
            InvalidateButton(old);
        if (m_nPressedButton == -1 || button == m_nPressedButton)
            InvalidateButton(button);
    }
}

void CCalendarCtrl::OnLButtonDown(UINT, POINT pt)
{
    // A day press wins; buttons are hit-tested only away from the days, and m_nPressedButton may
    // become -1.
    m_nPressedDay = HitTestDay(pt);
    if (m_nPressedDay == -1) {
        m_nPressedButton = HitTestButton(pt);
        InvalidateButton(m_nPressedButton);
    } else {
        InvalidateDay(m_nPressedDay);
    }
}

void CCalendarCtrl::OnLButtonUp(UINT, POINT pt)
{
    const int day = HitTestDay(pt);
    // A pick needs the press and the release on the same enabled day, so dragging off the day
    // cancels it. The parent gets the year and id in wParam, and the 1-based day and the month in
    // lParam.
    if (day != -1 && day == m_nPressedDay) {
        // The old selection is repainted without its fill and frame.
        InvalidateDay(m_nSelectedDay);
        m_nSelectedDay = day;
        NotifyParent(WM_CALENDAR_PICK, MAKEWPARAM(static_cast<unsigned>(m_date.year()), m_nID),
                     MAKELPARAM(static_cast<unsigned>(day + 1), static_cast<unsigned>(m_date.month())));
    }
    if (m_nPressedDay != -1) {
        InvalidateDay(m_nPressedDay);
        m_nPressedDay = -1;
    }
    // A pressed title button turns the month only when released over itself; in every case its
    // pressed look ends with the release.
    const int pressed = m_nPressedButton;
    const int hover = m_nHoverButton;
    if (day == -1 && pressed != -1 && HitTestButton(pt) == pressed) {
        StepMonth(pressed);
        InvalidateRect(ToQRect(m_rcTitle));
    }
    m_nPressedButton = -1;
    // Hover is cleared too, and the next mouse move sets it again.
    m_nHoverButton = -1;
    InvalidateButton(pressed);
    InvalidateButton(hover);
}

void CCalendarCtrl::OnLButtonDblClk(UINT, POINT pt)
{
    // The second click of a double click presses a title button again, so it turns the month on
    // release like the first.
    m_nPressedButton = HitTestButton(pt);
    InvalidateButton(m_nPressedButton);
}

void CCalendarCtrl::OnSize(UINT, int, int)
{
    Layout();
}

void CCalendarCtrl::leaveEvent(QEvent*)
{
    // Leaving the control is a move to a point over nothing: hover looks end.
    OnMouseMove(0, POINT{-1, -1});
}
