// Shared pieces of the widget tests: the application object, a parent window that records the
// messages its controls send, and mouse and key events delivered straight to a widget.
#pragma once

#include "platform/types.h"
#include "platform/qt/qt_message.h"

#include <QImage>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

struct Msg {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

// A window that keeps every private message it receives.
class CRecordingParent : public CWndBase {
public:
    CRecordingParent();
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    std::vector<Msg> Of(UINT msg) const;
    // Shows the window as the active one, so that its controls can take the focus.
    void ShowActive();

    std::vector<Msg> log;
};

RECT MakeRect(int x, int y, int w, int h);

void Press(QWidget* w, QPoint pt, Qt::MouseButton button = Qt::LeftButton);
void Release(QWidget* w, QPoint pt, Qt::MouseButton button = Qt::LeftButton);
void DoubleClick(QWidget* w, QPoint pt);
void Move(QWidget* w, QPoint pt, Qt::MouseButtons buttons = Qt::NoButton,
          Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void Click(QWidget* w, QPoint pt);
void Enter(QWidget* w, QPoint pt);
void Leave(QWidget* w);
void Key(QWidget* w, int key, bool press = true, bool autoRepeat = false);

// Delivers posted events.
void Pump();
// Delivers events until done() holds (true) or timeoutMs has passed (false).
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 15000);

// The widget as painted, in RGB32.
QImage Render(QWidget* w);
// Saves a rendered control for review into the build tree's folder of rendered controls.
bool SaveRendering(const QImage& img, const QString& name);
