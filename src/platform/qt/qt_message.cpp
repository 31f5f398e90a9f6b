/*
 * Keeps a mutex-guarded registry that maps each live message window to its QObject. A post becomes
 * a CMessageEvent queued with QCoreApplication::postEvent to that object, and a target missing
 * from the registry makes the post fail. CQtMessageScope installs the poster for its lifetime and
 * then restores the previous one. Under ThreadSanitizer, the hand-over functions mark the release
 * and acquire of each event.
 */
#include "platform/qt/qt_message.h"

#include <QCoreApplication>

#include <mutex>
#include <unordered_map>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUORVIN_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define QUORVIN_TSAN 1
#endif

#ifdef QUORVIN_TSAN
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);

void AnnounceHandOver(const void* object)
{
    __tsan_release(const_cast<void*>(object));
}

void AcceptHandOver(const void* object)
{
    __tsan_acquire(const_cast<void*>(object));
}
#else
void AnnounceHandOver(const void*) {}
void AcceptHandOver(const void*) {}
#endif

namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_map<CMsgTarget*, QObject*> windows;
};

Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

}  // namespace

QEvent::Type MessageEventType()
{
    // A function-local static registers the type only once, on first use, even when several
    // threads ask at the same time.
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void CQtMessagePoster::Register(CMsgTarget* target, QObject* object)
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.windows[target] = object;
}

void CQtMessagePoster::Unregister(CMsgTarget* target)
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.windows.erase(target);
}

bool CQtMessagePoster::Post(CMsgTarget* target, UINT msg, WPARAM wParam, LPARAM lParam)
{
    Registry& r = TheRegistry();
    // The lock is held across postEvent: a window unregisters (under the same lock) before its QObject
    // is destroyed, and ~QObject removes whatever was posted to it before that.
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.windows.find(target);
    if (it == r.windows.end())
        return false;
    auto* event = new CMessageEvent(msg, wParam, lParam);
    // The release comes before postEvent, because after that call the receiving thread may already
    // read and delete the event.
    AnnounceHandOver(event);
    QCoreApplication::postEvent(it->second, event);
    return true;
}

CQtMessageScope::CQtMessageScope() : m_previous(SetMessagePoster(&m_poster)) {}

CQtMessageScope::~CQtMessageScope()
{
    SetMessagePoster(m_previous);
}
