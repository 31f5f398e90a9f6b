/*
 * Draws and drives the time bar: OnSize cuts the client into a minute ruler on top, a detail band
 * for the shown hour and a 24-cell hour band at the bottom. The owner feeds state through SetDate,
 * SetTime, SetPeriods, SetActivity and SetMarks; each stores it, and all but SetDate repaint once
 * Create has run. OnPaint draws the bands, then the optional activity, periods and marks layers,
 * then three red cursors whose x positions UpdateCursors keeps. Two times are kept apart: the
 * playback position (m_nPosMinute/Second) and the pointer (m_nPointerMinute/Second); the mouse
 * handlers set them through PickAt and HoverAt and report moments to the parent.
 */
#include "controls/time_bar.h"

#include "platform/localtime.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>

namespace {

// The detail band takes whatever height is left between these two.
constexpr int kRulerHeight = 16;
constexpr int kHoursHeight = 20;

const QColor kDetailFill(115, 172, 206);
const QColor kHoursFill(51, 106, 140);
const QColor kHoursPen(33, 70, 93);
const QColor kHourRecorded(0, 128, 255);
const QColor kLabel(112, 50, 23);
const QColor kRulerFill(61, 133, 175);
const QColor kRulerBottom(54, 119, 158);
const QColor kSpanPen(0, 64, 128);
const QColor kCursor(255, 0, 0);
const QColor kActivity(255, 150, 30);
// Events yellow, bookmarks green, the current one white, moments two file pairs disagree about red.
const QColor kMarkColors[4] = {QColor(255, 230, 0), QColor(40, 220, 90), QColor(255, 255, 255), QColor(255, 40, 40)};
// The strip's height at the bottom of the detail band, and the marks' at its top and the hour band's
// bottom.
constexpr int kActivityHeight = 12;
constexpr int kMarkHeight = 3;
constexpr int kDayActivityHeight = 3;

}  // namespace

CTimeBar::CTimeBar()
{
    // Starts on today's local date; if BreakLocal fails the date stays at its zero defaults until
    // SetDate.
    platform::LocalTm now;
    if (platform::BreakLocal(static_cast<int64_t>(std::time(nullptr)), now)) {
        m_nYear = now.year;
        m_nMonth = now.month;
        m_nDay = now.day;
    }
    // OnPaint fills the whole client first, so Qt need not erase; mouse tracking delivers moves
    // without a pressed button, which hovering needs.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
}

BOOL CTimeBar::Create(const RECT& rect, QWidget* pParent, UINT nID)
{
    m_nID = nID;
    m_font = ArialFont(11);
    if (!CreateChild(rect, pParent))
        return FALSE;
    m_bCreated = true;
    // m_bCreated is set first so that later setters repaint; OnSize is called here so the bands
    // and cursor positions exist before the first paint or mouse event.
    OnSize(0, width(), height());
    return TRUE;
}

void CTimeBar::SetDate(int nYear, int nMonth, int nDay)
{
    m_nYear = nYear;
    m_nMonth = nMonth;
    m_nDay = nDay;
}

void CTimeBar::SetTime(int nHour, int nMinute, int nSecond)
{
    // An unchanged position costs nothing.
    if (nHour == m_nHour && nMinute == m_nPosMinute && nSecond == m_nPosSecond)
        return;
    // Only a new hour repaints the whole bar, since the detail band, activity strip and marks all
    // depend on the shown hour; a minute or second change only moves cursors through
    // UpdateCursors' small rectangles.
    const bool bNewHour = nHour != m_nHour;
    m_nHour = nHour;
    m_nPosMinute = nMinute;
    m_nPosSecond = nSecond;
    // Before Create the rectangles are unset, so only the values are stored.
    if (!m_bCreated)
        return;
    UpdateCursors();
    if (bNewHour)
        Invalidate();
}

DWORD CTimeBar::HourMaskOf(const PeriodSpan* pPeriods)
{
    DWORD mask = 0;
    int64_t elapsed = 0;
    // Spans follow one another from midnight: each advances elapsed by |nSeconds|, and only
    // positive spans are recordings. Example: spans -3000 then +1200 give a recording over
    // 3000..4200 s, which sets bit 0, steps elapsed to 3600, sets bit 1, then stops at 7200; the
    // mask is 0b11.
    for (const PeriodSpan* s = pPeriods; s; s = s->pNext) {
        const int64_t end = elapsed + std::llabs(static_cast<int64_t>(s->nSeconds));
        if (s->nSeconds > 0) {
            while (elapsed < end) {
                const int64_t h = elapsed / 3600;
                if (h >= 32)  // past any hour the mask can hold
                    break;
                mask |= DWORD(1) << h;
                elapsed = (h + 1) * 3600;
            }
        }
        // Resets elapsed to the span's true end, dropping the loop's step to the next hour
        // boundary.
        elapsed = end;
    }
    return mask;
}

void CTimeBar::SetPeriods(const PeriodSpan* pPeriods)
{
    // Only the pointer is kept; DrawPeriods walks this chain again at every paint.
    m_pPeriods = pPeriods;
    m_dwHourMask = HourMaskOf(pPeriods);
    if (m_bCreated)
        Invalidate();
}

void CTimeBar::SetActivity(int64_t tDayStart, std::vector<uint32_t> counts)
{
    m_tActivityDay = tDayStart;
    m_activity = std::move(counts);
    // The largest bucket sets DrawActivity's logarithmic scale; 0 (empty or all-zero counts) makes
    // DrawActivity draw nothing.
    m_nActivityMax = m_activity.empty() ? 0 : *std::max_element(m_activity.begin(), m_activity.end());
    if (m_bCreated)
        Invalidate();
}

void CTimeBar::SetMarks(std::vector<Mark> marks)
{
    m_marks = std::move(marks);
    if (m_bCreated)
        Invalidate();
}

int64_t CTimeBar::DayStart() const
{
    return platform::MakeLocal(m_nYear, m_nMonth, m_nDay);
}

void CTimeBar::ClearPeriods()
{
    m_pPeriods = nullptr;
    m_dwHourMask = 0;
    if (m_bCreated)
        Invalidate();
}

int CTimeBar::HoursX() const
{
    // The hour band's cursor: the shown hour plus the pointer's minute and second, over 86,400 s
    // of band width. Example: width 480, hour 12, pointer 30:00 gives 45000 * 480 / 86400 = 250.
    const double seconds = m_nHour * 3600 + m_nPointerMinute * 60 + m_nPointerSecond;
    return static_cast<int>(seconds * (m_rcHours.Width() * (1.0 / 86400)));
}

int CTimeBar::RulerX() const
{
    // Example: ruler width 600 and pointer 15:00 give 900 * 600 / 3600 = 150.
    const double seconds = m_nPointerMinute * 60 + m_nPointerSecond;
    return static_cast<int>(seconds * (m_rcRuler.Width() * (1.0 / 3600)));
}

int CTimeBar::DetailX() const
{
    // Unlike the ruler, the detail cursor follows the playback position, not the pointer.
    const double seconds = m_nPosMinute * 60 + m_nPosSecond;
    return static_cast<int>(seconds * (m_rcDetail.Width() * (1.0 / 3600)));
}

void CTimeBar::HoverAt(int x)
{
    // A zero-width ruler would divide by zero below.
    if (m_rcRuler.Width() <= 0)
        return;
    // Example: ruler width 600, x 150 gives 900 s, so the pointer shows 15:00.
    const int seconds = static_cast<int>((3600.0 / m_rcRuler.Width()) * x);
    m_nPointerMinute = seconds / 60;
    m_nPointerSecond = seconds % 60;
}

int CTimeBar::SecondsAt(int x, bool bDayScale) const
{
    const RECT& band = bDayScale ? m_rcHours : m_rcRuler;
    // Clamping keeps the result below 3600 or 86400, so a drag past either end picks the first or
    // last pixel's second. Example: ruler width 600, x 700 becomes 599, giving 3594 s. Callers
    // check the band's width first.
    x = std::clamp<int>(x, band.left, band.right - 1);
    return static_cast<int>(((bDayScale ? 86400.0 : 3600.0) / band.Width()) * (x - band.left));
}

void CTimeBar::PickAt(int x, bool bDayScale)
{
    const RECT& band = bDayScale ? m_rcHours : m_rcRuler;
    if (band.Width() <= 0)
        return;
    // The day scale also changes the hour; the hour scale keeps it. Pointer and position are set
    // together, so the ruler and detail cursors meet after a pick.
    if (bDayScale) {
        const int seconds = SecondsAt(x, true);
        m_nHour = seconds / 3600;
        const int rest = seconds % 3600;
        m_nPointerMinute = m_nPosMinute = rest / 60;
        m_nPointerSecond = m_nPosSecond = rest % 60;
    } else {
        const int seconds = SecondsAt(x, false);
        m_nPointerMinute = m_nPosMinute = seconds / 60;
        m_nPointerSecond = m_nPosSecond = seconds % 60;
    }
}

void CTimeBar::UpdateCursors()
{
    struct Band {
        const RECT& rc;
        int& x;
        int xNew;
    } bands[3] = {{m_rcDetail, m_xDetail, DetailX()}, {m_rcHours, m_xHours, HoursX()}, {m_rcRuler, m_xRuler, RulerX()}};
    for (Band& b : bands) {
        if (b.xNew == b.x)
            continue;
        // A 2-pixel column at the old x is repainted to erase the old line, then one at the new x
        // to draw it.
        InvalidateRect(QRect(b.x - 1, b.rc.top, 2, b.rc.Height()));
        b.x = b.xNew;
        InvalidateRect(QRect(b.x - 1, b.rc.top, 2, b.rc.Height()));
    }
}

void CTimeBar::OnSize(UINT, int, int)
{
    m_rcClient = ToRect(rect());
    m_rcRuler = m_rcClient;
    m_rcRuler.bottom = m_rcClient.top + kRulerHeight;
    m_rcHours = m_rcClient;
    m_rcHours.top = m_rcClient.bottom - kHoursHeight;
    m_rcDetail = m_rcClient;
    m_rcDetail.top = m_rcClient.top + kRulerHeight;
    m_rcDetail.bottom = m_rcClient.bottom - kHoursHeight;
    // The pointer area covers the ruler and the detail band; hovering there moves the pointer
    // cursor.
    m_rcPointer = m_rcClient;
    m_rcPointer.bottom = m_rcClient.bottom - kHoursHeight;
    // Cursor positions are in pixels, so a new size recomputes them.
    m_xHours = HoursX();
    m_xRuler = RulerX();
    m_xDetail = DetailX();
}

void CTimeBar::OnPaint()
{
    QPainter p(this);
    p.fillRect(ToQRect(m_rcClient), kDetailFill);
    // Layer order is the stacking order: the activity strip also paints into the hour band's top
    // rows, so it follows DrawHourBand, and the cursors come last, over everything.
    DrawHourBand(p);
    DrawMinuteRuler(p);
    if (!m_activity.empty())
        DrawActivity(p);
    if (m_pPeriods)
        DrawPeriods(p);
    if (!m_marks.empty())
        DrawMarks(p);

    p.setPen(kCursor);
    LineNoEnd(p, m_xRuler, m_rcRuler.top, m_xRuler, m_rcRuler.bottom);
    LineNoEnd(p, m_xHours, m_rcHours.top, m_xHours, m_rcHours.bottom);
    LineNoEnd(p, m_xDetail, m_rcDetail.top, m_xDetail, m_rcDetail.bottom);
}

void CTimeBar::DrawHourBand(QPainter& p)
{
    const RECT& rc = m_rcHours;
    p.save();
    p.setFont(SystemVarFont());
    p.fillRect(ToQRect(rc), kHoursFill);
    p.setPen(kHoursPen);
    p.drawRect(rc.left, rc.top, rc.Width() - 1, rc.Height() - 1);

    const int width = rc.Width();
    // Cells get the integer step, and an accumulator of the leftover fraction (width / 24 minus
    // step) adds a pixel whenever it passes half. Example: width 490 gives step 20, fraction about
    // 0.417; the second cell's accumulator reaches 0.833, widens that cell to 21 and drops to
    // -0.167, so cells of 20 and 21 spread the 10 spare pixels.
    const int step = width / 24;
    const float fraction = width * 0.041666668f - step;
    float acc = 0.0f;
    int boundary = rc.left;
    for (int i = 0; i < 24; ++i) {
        const int cellLeft = boundary;
        boundary += step;
        acc += fraction;
        if (acc > 0.5f) {
            boundary += 1;
            acc -= 1.0f;
        }
        // The last boundary stays inside the band so its line is visible.
        if (boundary >= rc.right)
            boundary = rc.right - 1;
        p.setPen(kHoursPen);
        LineNoEnd(p, boundary, rc.top, boundary, rc.bottom);
        // A recorded hour is filled inside its boundary lines, under the two-digit label.
        if ((m_dwHourMask >> i) & 1)
            p.fillRect(QRect(QPoint(cellLeft + 1, rc.top + 1), QPoint(boundary - 1, rc.bottom - 2)), kHourRecorded);
        p.setPen(kLabel);
        p.drawText(QRect(QPoint(cellLeft, rc.top), QPoint(boundary - 1, rc.bottom - 1)),
                   Qt::AlignCenter | Qt::TextSingleLine, QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')));
    }
    p.restore();
}

void CTimeBar::DrawMinuteRuler(QPainter& p)
{
    const RECT& rc = m_rcRuler;
    p.save();
    p.fillRect(ToQRect(rc), kRulerFill);
    p.setPen(kLabel);
    LineNoEnd(p, rc.left, rc.top, rc.right, rc.top);
    p.setFont(m_font);

    const int width = rc.Width();
    // Same accumulator as the hour band, over 60 minutes; 61 ticks so that minute 60 marks the
    // right end.
    const int step = width / 60;
    const float fraction = width * 0.016666668f - step;
    float acc = 0.0f;
    int x = rc.left;
    for (int i = 0; i <= 60; ++i) {
        // Every fifth minute gets an 8-pixel tick and a label, the others 3 pixels.
        const bool major = i % 5 == 0;
        LineNoEnd(p, x, rc.top + 1, x, rc.top + (major ? 8 : 3));
        if (major)
            p.drawText(QRect(QPoint(x + 2, rc.top + 3), QPoint(x + 15, rc.top + 17)),
                       Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                       QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')));
        x += step;
        acc += fraction;
        if (acc > 0.5f) {
            x += 1;
            acc -= 1.0f;
        }
        // Keeps the final tick, minute 60, inside the ruler.
        x = std::min<int>(x, rc.right - 1);
    }
    p.setPen(kRulerBottom);
    LineNoEnd(p, rc.left, rc.bottom - 1, rc.right - 1, rc.bottom - 1);
    p.restore();
}

void CTimeBar::DrawPeriods(QPainter& p)
{
    const RECT& rc = m_rcDetail;
    p.save();
    p.setPen(kSpanPen);
    const int64_t hourStart = static_cast<int64_t>(m_nHour) * 3600;
    const int64_t width = rc.Width();
    // Above the activity strip when one is shown.
    const int spanBottom = m_activity.empty() ? rc.bottom - 2 : rc.bottom - kActivityHeight - 1;
    // spanStart holds where the current span began, in seconds from midnight, walked as in
    // HourMaskOf.
    int64_t spanStart = hourStart;
    int64_t elapsed = 0;
    for (const PeriodSpan* s = m_pPeriods; s; s = s->pNext) {
        elapsed += std::llabs(static_cast<int64_t>(s->nSeconds));
        // A span that ends at or before the hour's first second has nothing inside the hour.
        if (elapsed <= hourStart)
            continue;
        if (s->nSeconds > 0) {
            const int64_t startOffset = spanStart - hourStart;
            // Offsets are cut at the hour's end, then scaled to the band. Example: width 600, hour
            // 1 (3600 s), a recording from 3900 to 5400 s draws pixel columns 50 through 300.
            const int64_t endOffset = std::min<int64_t>(elapsed - hourStart, 3600);
            const int x1 = static_cast<int>(width * startOffset / 3600);
            const int x2 = static_cast<int>(width * endOffset / 3600);
            for (int x = x1; x <= x2; ++x)
                LineNoEnd(p, rc.left + x, rc.top + 2, rc.left + x, spanBottom);
        }
        // Nothing after a span that reaches the hour's end can fall inside it.
        if (elapsed >= hourStart + 3600)
            break;
        spanStart = elapsed;
    }
    p.restore();
}

void CTimeBar::DrawActivity(QPainter& p)
{
    const RECT& rc = m_rcDetail;
    const int width = rc.Width();
    const int64_t n = static_cast<int64_t>(m_activity.size());
    if (width <= 0 || m_nActivityMax == 0)
        return;
    // The counts of the buckets that begin in seconds [from, to) of the strip's day: bucket b begins at
    // b * 86400 / n.
    const auto sumOf = [&](int64_t from, int64_t to) {
        uint64_t sum = 0;
        // The first bucket is ceil(from * n / 86400), the first one starting at or after from.
        // Example: n 1440, from 90 gives bucket 2 (start 120 s); bucket 1 starts at 60, before it.
        for (int64_t b = from <= 0 ? 0 : (from * n + 86399) / 86400; b < n && b * 86400 < to * n; ++b)
            sum += m_activity[static_cast<size_t>(b)];
        return sum;
    };
    // The shown hour's seconds from the strip's day start (a day that is not 24 h long still maps by
    // seconds from its midnight, as the spans do).
    const int64_t hourStart = DayStart() + int64_t{m_nHour} * 3600 - m_tActivityDay;
    // The largest single bucket reaches kActivityHeight. Example: max 1000 and a sum of 10 give
    // ceil(2.398 / 6.909 * 12) = 5 pixels.
    const double scale = kActivityHeight / std::log1p(static_cast<double>(m_nActivityMax));
    p.save();
    for (int x = 0; x < width; ++x) {
        // Pixel x covers seconds [x * 3600 / width, (x + 1) * 3600 / width) of the hour.
        const uint64_t sum = sumOf(hourStart + int64_t{x} * 3600 / width, hourStart + int64_t{x + 1} * 3600 / width);
        if (sum == 0)
            continue;
        // A pixel that sums several buckets can exceed the largest bucket, hence the upper clamp;
        // any nonzero sum shows at least 1 pixel.
        const int h = std::clamp(static_cast<int>(std::ceil(std::log1p(static_cast<double>(sum)) * scale)), 1,
                                 kActivityHeight);
        p.fillRect(QRect(rc.left + x, rc.bottom - 1 - h, 1, h), kActivity);
    }
    // The whole day in the hour band's top rows, as colour: the strip's logarithm as opacity, so that a
    // day's activity shows at a glance beside the recorded hours.
    const RECT& day = m_rcHours;
    const int dayWidth = std::max(0, static_cast<int>(day.Width()));
    // All sums come first because opacity is scaled by the largest pixel sum of the day, not by
    // the largest bucket.
    std::vector<uint64_t> sums(static_cast<size_t>(dayWidth), 0);
    for (int x = 0; x < dayWidth; ++x)
        sums[static_cast<size_t>(x)] = sumOf(int64_t{x} * 86400 / dayWidth, int64_t{x + 1} * 86400 / dayWidth);
    const uint64_t dayMax = sums.empty() ? 0 : *std::max_element(sums.begin(), sums.end());
    for (int x = 0; x < dayWidth && dayMax > 0; ++x) {
        const uint64_t sum = sums[static_cast<size_t>(x)];
        if (sum == 0)
            continue;
        QColor c = kActivity;
        // Opacity runs from 0.35 for the smallest sum up to 1.0 where sum equals dayMax.
        c.setAlphaF(0.35 + 0.65 * std::log1p(static_cast<double>(sum)) / std::log1p(static_cast<double>(dayMax)));
        p.fillRect(QRect(day.left + x, day.top + 1, 1, kDayActivityHeight), c);
    }
    p.restore();
}

void CTimeBar::DrawMarks(QPainter& p)
{
    const int64_t day = DayStart();
    const int64_t hourStart = day + int64_t{m_nHour} * 3600;
    const int detailWidth = m_rcDetail.Width();
    const int dayWidth = m_rcHours.Width();
    // The current mark last, over the others.
    for (int pass = 0; pass < 2; ++pass)
        for (const Mark& m : m_marks) {
            // Pass 0 draws every other kind, pass 1 only kCurrent, so it paints over the rest.
            if ((m.nKind == kMarkCurrent) != (pass == 1))
                continue;
            // A kind outside 0..3 takes the nearest colour.
            const QColor& color = kMarkColors[std::clamp(m.nKind, 0, 3)];
            // tTo is inclusive, so a mark ending exactly at the hour's start still shows.
            if (m.tTo >= hourStart && m.tFrom < hourStart + 3600 && detailWidth > 0) {
                const int x1 = static_cast<int>(std::max<int64_t>(m.tFrom - hourStart, 0) * detailWidth / 3600);
                const int x2 = static_cast<int>(std::min<int64_t>(m.tTo - hourStart, 3600) * detailWidth / 3600);
                // At least 2 pixels wide, so a one-second mark is visible. Example: detail width
                // 600, a mark 600..610 s into the hour gives x1 100, x2 101, drawn 2 wide.
                p.fillRect(QRect(m_rcDetail.left + x1, m_rcDetail.top, std::max(x2 - x1, 2), kMarkHeight), color);
            }
            if (m.tTo >= day && m.tFrom < day + 86400 && dayWidth > 0) {
                const int x1 = static_cast<int>(std::max<int64_t>(m.tFrom - day, 0) * dayWidth / 86400);
                const int x2 = static_cast<int>(std::min<int64_t>(m.tTo - day, 86400) * dayWidth / 86400);
                p.fillRect(QRect(m_rcHours.left + x1, m_rcHours.bottom - 1 - kMarkHeight, std::max(x2 - x1, 2), kMarkHeight),
                           color);
            }
        }
}

void CTimeBar::ReportHover(int x, bool bDayScale)
{
    if ((bDayScale ? m_rcHours : m_rcRuler).Width() <= 0)
        return;
    // The moment a press at x would pick (PickAt, and the time OnLButtonDown reports).
    const int seconds = SecondsAt(x, bDayScale);
    // On the hour scale the shown hour is kept and seconds run within it.
    const int hour = bDayScale ? seconds / 3600 : m_nHour;
    const int rest = bDayScale ? seconds % 3600 : seconds;
    const int64_t t = platform::MakeLocal(m_nYear, m_nMonth, m_nDay, hour, rest / 60, rest % 60);
    // Moves within the same second send nothing.
    if (t == m_tHovered)
        return;
    m_tHovered = t;
    NotifyParent(WM_TIMEBAR_HOVER, m_nID, static_cast<LPARAM>(t));
}

void CTimeBar::leaveEvent(QEvent*)
{
    if (m_tHovered == -1)
        return;
    // Resetting to -1 makes the next hover report again, even at the same moment.
    m_tHovered = -1;
    NotifyParent(WM_TIMEBAR_HOVER, m_nID, -1);
}

void CTimeBar::OnMouseMove(UINT, POINT pt)
{
    // While the button is held, moves keep picking, on the scale the press chose.
    if (m_bDragging) {
        const int hour = m_nHour;
        PickAt(pt.x, m_bDraggingHours);
        // Crossing into another hour repaints the detail band, which shows that hour.
        if (m_bDraggingHours && m_nHour != hour)
            InvalidateRect(ToQRect(m_rcDetail));
        UpdateCursors();
    } else if (m_rcPointer.PtInRect(pt)) {
        HoverAt(pt.x - m_rcPointer.left);
        UpdateCursors();
        ReportHover(pt.x, false);
    } else if (m_rcHours.PtInRect(pt)) {
        ReportHover(pt.x, true);
    }
}

void CTimeBar::OnLButtonDown(UINT, POINT pt)
{
    // Any press starts a drag; only a press in the hour band drags on the day scale.
    m_bDragging = TRUE;
    if (m_rcPointer.PtInRect(pt)) {
        PickAt(pt.x, false);
    } else if (m_rcHours.PtInRect(pt)) {
        m_bDraggingHours = TRUE;
        const int hour = m_nHour;
        PickAt(pt.x, true);
        if (m_nHour != hour)
            InvalidateRect(ToQRect(m_rcDetail));
    }
    // The pointer's minute and second equal the position here, since PickAt set both.
    const int64_t t = platform::MakeLocal(m_nYear, m_nMonth, m_nDay, m_nHour, m_nPointerMinute, m_nPointerSecond);
    NotifyParent(WM_TIMEBAR_PICK, m_nID, static_cast<LPARAM>(static_cast<int32_t>(t)));
    UpdateCursors();
}

void CTimeBar::OnLButtonUp(UINT, POINT)
{
    // Clearing the hour-scale flag makes the next drag choose its scale from its own press.
    m_bDragging = FALSE;
    m_bDraggingHours = FALSE;
}

