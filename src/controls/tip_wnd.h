// CTipWnd: a balloon-shaped popup that shows a short text with its tail's tip on a point of the screen.
// It appears after a delay and hides once a check (every five seconds) finds the mouse away from that
// point.
#pragma once

#include "platform/qt/qt_message.h"

#include <QFont>
#include <QPoint>
#include <QRegion>
#include <QString>
#include <QTimer>

class CTipWnd : public CWndBase {
public:
    enum : UINT { SHOW_TIMER = 100, LEAVE_TIMER = 101 };
    static constexpr int kLeavePeriod = 5000;

    CTipWnd();

    // Makes the hidden popup, owned by pOwner (may be null).
    BOOL Create(QWidget* pOwner);
    // Points the balloon at pt (screen coordinates), or at the cursor position when pt is null, with
    // text; it appears after m_nDelay milliseconds.
    void ShowTip(const char* text, const QPoint* pt);
    // Takes the balloon away now (also one still waiting to appear).
    void HideTip();

    // The balloon's region and window size for the current text: the rounded body and the tail.
    QRegion BuildShape(QSize* pSize) const;

    int m_nDelay = 500;

    QPoint GetAnchor() const { return m_ptAnchor; }
    UINT GetTimer() const { return m_nTimer; }

protected:
    void OnTimer(UINT nIDEvent);
    void OnPaint();
    void paintEvent(QPaintEvent*) override;

private:
    QPoint m_ptAnchor;
    QString m_strText;
    UINT m_nTimer = 0;
    QFont m_font;
    QTimer m_showTimer;
    QTimer m_leaveTimer;
};
