// Common base of the owner-drawn controls and the small drawing vocabulary they share.
#pragma once

#include "controls/wnd_defs.h"
#include "platform/qt/qt_message.h"

#include <QColor>
#include <QFont>
#include <QRect>

class QMouseEvent;
class QPaintEvent;
class QPainter;
class QResizeEvent;

// A control window: a QWidget that takes private messages and reports to the window given to Create.
// Repaint requests go through InvalidateRect, so that what a control asks to repaint can be observed.
class CCtrlWnd : public CWndBase {
public:
    CCtrlWnd() = default;

    // Schedules a repaint of r (client coordinates). The controls paint every pixel they own, so
    // there is no separate erase step.
    virtual void InvalidateRect(const QRect& r);
    void Invalidate() { InvalidateRect(rect()); }

protected:
    // The paint, size and mouse messages of a control, with the handler names and arguments it is
    // described with: CCtrlWnd's Qt event overrides (below) call them, once for every control. Points
    // are in client coordinates; nFlags holds MK_LBUTTON, MK_SHIFT and MK_CONTROL as the buttons and
    // keys were at the message. The defaults do nothing, but a double click, which is a second press
    // unless a control handles it.
    virtual void OnPaint() {}
    virtual void OnSize(UINT, int, int) {}
    virtual void OnLButtonDown(UINT, POINT) {}
    virtual void OnLButtonUp(UINT, POINT) {}
    virtual void OnLButtonDblClk(UINT nFlags, POINT pt) { OnLButtonDown(nFlags, pt); }
    virtual void OnMouseMove(UINT, POINT) {}

    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;

    // Places the control as a visible child of pParent at rect and remembers pParent as the receiver of
    // notifications. Returns FALSE without a parent.
    BOOL CreateChild(const RECT& rect, QWidget* pParent);
    // SendMessage to the parent given to Create (0 when it takes no private messages).
    LRESULT NotifyParent(UINT msg, WPARAM wParam, LPARAM lParam);

    QWidget* m_pParentWnd = nullptr;
};

// System colours, taken from the application's palette.
enum : int {
    COLOR_SCROLLBAR = 0,
    COLOR_WINDOWTEXT = 8,
    COLOR_BTNFACE = 15,
    COLOR_BTNSHADOW = 16,
    COLOR_GRAYTEXT = 17,
    COLOR_BTNTEXT = 18,
    COLOR_BTNHIGHLIGHT = 20,
    COLOR_3DDKSHADOW = 21,
    COLOR_3DLIGHT = 22,
};
COLORREF GetSysColor(int nIndex);

// Colour of a COLORREF (0x00BBGGRR).
inline QColor ColorOf(COLORREF c)
{
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

inline COLORREF ToColorRef(const QColor& c)
{
    return RGB(c.red(), c.green(), c.blue());
}

inline QRect ToQRect(const RECT& r)
{
    return QRect(static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right - r.left),
                 static_cast<int>(r.bottom - r.top));
}

inline RECT ToRect(const QRect& r)
{
    RECT out;
    out.left = r.left();
    out.top = r.top();
    out.right = r.left() + r.width();
    out.bottom = r.top() + r.height();
    return out;
}

// The fonts the controls ask for by face and height. "Arial" falls back to a metric-compatible or
// plain sans-serif face where it is not installed.
QFont ArialFont(int pixelSize, bool bold = false);
// The variable-pitch system font (labels of the hour band, calendar days) and the GUI font (tips).
QFont SystemVarFont(bool bold = false);
QFont GuiFont();

// A line from (x1, y1) to (x2, y2) without its end point, as LineTo draws it; horizontal and vertical
// lines only.
void LineNoEnd(QPainter& p, int x1, int y1, int x2, int y2);
// A 1-pixel frame: top and left in tl, right and bottom in br (the frame of Draw3dRect).
void Draw3dRect(QPainter& p, const QRect& r, const QColor& tl, const QColor& br);
