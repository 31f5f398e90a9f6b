// The Qt half of the private-message protocol (platform/message.h).
//
// A window that receives private messages is a QWidget that is also a CMsgTarget: CMsgWindow<QWidget>
// (CWndBase), or CMsgWindow<QDialog> for a dialog. SendMessage calls its OnMessage at once. PostMessage,
// with CQtMessagePoster installed, wraps the three values in a CMessageEvent and posts it with
// QCoreApplication::postEvent to the window's QObject; Qt delivers posted events of one priority in
// posting order on the thread the window lives on, and drops the events still queued for a window that
// is destroyed. Any thread may post; only the window's own thread may send.
#pragma once

#include "platform/message.h"

#include <QEvent>
#include <QWidget>

#include <utility>

// The event type that carries a posted message; registered once per process.
QEvent::Type MessageEventType();

// ThreadSanitizer does not see the hand-over of a posted event inside Qt's (uninstrumented) event
// queue, so it takes the receiving thread's first look at an event posted by another thread for a race.
// The poster releases the event before posting it and the receiver acquires it before reading it: the
// same order Qt's queue guarantees, told to the sanitizer. Nothing in other builds.
void AnnounceHandOver(const void* object);
void AcceptHandOver(const void* object);

class CMessageEvent : public QEvent {
public:
    CMessageEvent(UINT msg, WPARAM wParam, LPARAM lParam)
        : QEvent(MessageEventType()), m_msg(msg), m_wParam(wParam), m_lParam(lParam)
    {
    }
    UINT m_msg;
    WPARAM m_wParam;
    LPARAM m_lParam;
};

// Turns PostMessage into Qt events. A target is found through the registry of live message windows
// (every CMsgWindow registers itself for its lifetime), so a post never follows a raw pointer into a
// destroyed object: a post to a target that is not (or no longer) a live window fails, as posting to a
// destroyed window does.
class CQtMessagePoster : public CMessagePoster {
public:
    bool Post(CMsgTarget* target, UINT msg, WPARAM wParam, LPARAM lParam) override;

    static void Register(CMsgTarget* target, QObject* object);
    static void Unregister(CMsgTarget* target);
};

// Installs a CQtMessagePoster for its lifetime (the application object keeps one) and puts the previous
// poster back afterwards.
class CQtMessageScope {
public:
    CQtMessageScope();
    ~CQtMessageScope();
    CQtMessageScope(const CQtMessageScope&) = delete;
    CQtMessageScope& operator=(const CQtMessageScope&) = delete;

private:
    CQtMessagePoster m_poster;
    CMessagePoster* m_previous;
};

// Base for windows that receive private messages. OnMessage answers 0 unless a window overrides it.
template <class TBase>
class CMsgWindow : public TBase, public CMsgTarget {
public:
    template <class... Args>
    explicit CMsgWindow(Args&&... args) : TBase(std::forward<Args>(args)...)
    {
        CQtMessagePoster::Register(this, this);
    }
    ~CMsgWindow() override { CQtMessagePoster::Unregister(this); }

    LRESULT OnMessage(UINT, WPARAM, LPARAM) override { return 0; }

protected:
    bool event(QEvent* e) override
    {
        AcceptHandOver(e);
        if (e->type() == MessageEventType()) {
            auto* m = static_cast<CMessageEvent*>(e);
            OnMessage(m->m_msg, m->m_wParam, m->m_lParam);
            return true;
        }
        return TBase::event(e);
    }
};

using CWndBase = CMsgWindow<QWidget>;

// The message target of a window, or null when it does not take private messages.
inline CMsgTarget* MsgTargetOf(QObject* window)
{
    return dynamic_cast<CMsgTarget*>(window);
}
