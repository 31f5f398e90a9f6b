/*
 * Sets up Qt for the gtest widget tests. A global environment makes one QApplication and one
 * CQtMessageScope before the first test, and deletes them in reverse order after the last. The
 * input helpers build mouse, enter, leave and key events and deliver them synchronously through
 * sendEvent, so the handlers have run by the time a helper returns. CRecordingParent logs each
 * message reaching OnMessage, and tests filter that log with Of. Pump and PumpUntil drain queued
 * events, while Render and SaveRendering capture what a widget paints.
 */
#include "support/qt_env.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QKeyEvent>
#include <QMouseEvent>

#include <gtest/gtest.h>

namespace {

// One application object for all tests, with the Qt message poster installed.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Static because QApplication keeps referring to argc and argv for its whole life; locals
        // would dangle once SetUp returns.
        static int argc = 1;
        static char name[] = "test_controls";
        static char* argv[] = {name, nullptr};
        m_app = new QApplication(argc, argv);
        m_scope = new CQtMessageScope;
    }
    void TearDown() override
    {
        // The scope was made after the application, so it is deleted first and never outlives it.
        delete m_scope;
        delete m_app;
    }

private:
    QApplication* m_app = nullptr;
    CQtMessageScope* m_scope = nullptr;
};

// Registered during static initialisation so that gtest runs SetUp before any test; gtest owns and
// deletes the environment.
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

void SendMouse(QWidget* w, QEvent::Type type, QPoint pt, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // The global point comes from the widget's own mapping, so the local and global positions
    // agree.
    QMouseEvent e(type, QPointF(pt), QPointF(w->mapToGlobal(pt)), button, buttons, modifiers);
    QCoreApplication::sendEvent(w, &e);
}

}  // namespace

CRecordingParent::CRecordingParent()
{
    resize(640, 480);
}

LRESULT CRecordingParent::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    log.push_back({msg, wParam, lParam});
    return 0;
}

std::vector<Msg> CRecordingParent::Of(UINT msg) const
{
    std::vector<Msg> out;
    for (const Msg& m : log)
        if (m.msg == msg)
            out.push_back(m);
    return out;
}

void CRecordingParent::ShowActive()
{
    // The mouse starts far from the window, so that no control begins under it.
    QCursor::setPos(5000, 5000);
    show();
    activateWindow();
    QApplication::setActiveWindow(this);
    Pump();
}

RECT MakeRect(int x, int y, int w, int h)
{
    RECT r;
    r.left = x;
    r.top = y;
    // Right and bottom are exclusive: MakeRect(10, 20, 30, 40) gives left 10, top 20, right 40,
    // bottom 60.
    r.right = x + w;
    r.bottom = y + h;
    return r;
}

void Press(QWidget* w, QPoint pt, Qt::MouseButton button)
{
    SendMouse(w, QEvent::MouseButtonPress, pt, button, button);
}

void Release(QWidget* w, QPoint pt, Qt::MouseButton button)
{
    // After a release no button is held, unlike Press, where the pressed button is also reported
    // as held.
    SendMouse(w, QEvent::MouseButtonRelease, pt, button, Qt::NoButton);
}

void DoubleClick(QWidget* w, QPoint pt)
{
    SendMouse(w, QEvent::MouseButtonDblClick, pt, Qt::LeftButton, Qt::LeftButton);
}

void Move(QWidget* w, QPoint pt, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    SendMouse(w, QEvent::MouseMove, pt, Qt::NoButton, buttons, modifiers);
}

void Click(QWidget* w, QPoint pt)
{
    Press(w, pt);
    Release(w, pt);
}

void Enter(QWidget* w, QPoint pt)
{
    const QPointF local(pt);
    QEnterEvent e(local, local, QPointF(w->mapToGlobal(pt)));
    QCoreApplication::sendEvent(w, &e);
}

void Leave(QWidget* w)
{
    QEvent e(QEvent::Leave);
    QCoreApplication::sendEvent(w, &e);
}

void Key(QWidget* w, int key, bool press, bool autoRepeat)
{
    QKeyEvent e(press ? QEvent::KeyPress : QEvent::KeyRelease, key, Qt::NoModifier, QString(), autoRepeat);
    QCoreApplication::sendEvent(w, &e);
}

void Pump()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

QImage Render(QWidget* w)
{
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

bool SaveRendering(const QImage& img, const QString& name)
{
    const QString dir = QStringLiteral(QUORVIN_RENDER_DIR);
    return QDir().mkpath(dir) && img.save(dir + "/" + name + ".png", "PNG");
}

bool PumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // done() is checked before the clock, so a condition that already holds returns true even with
    // a zero timeout.
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        // Handles events for up to 5 ms, then sleeps 1 ms so that the loop yields the CPU between
        // checks.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}
