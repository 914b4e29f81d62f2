/*
 * Carries window messages as Qt events and runs calls on the GUI thread. PostMessage queues an
 * event and returns, while SendMessage delivers one and waits for its result, crossing to the
 * receiver's thread when needed.
 */
#include "WindowMessage.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

WindowMessageEvent::WindowMessageEvent(UINT message, WPARAM wParam, LPARAM lParam)
    : QEvent(EventType()), m_message(message), m_wParam(wParam), m_lParam(lParam)
{
}

QEvent::Type WindowMessageEvent::EventType()
{
    // Registered once, on first use, so events and the handlers comparing types agree on the
    // number.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

namespace tz {

bool PostMessage(QObject* receiver, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!receiver)
        return false;
    // The event must be on the heap, since postEvent takes ownership and deletes it.
    QCoreApplication::postEvent(receiver, new WindowMessageEvent(message, wParam, lParam));
    return true;
}

LRESULT SendMessage(QObject* receiver, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!receiver)
        return 0;
    WindowMessageEvent ev(message, wParam, lParam);
    // A thread that is not running cannot serve a queued call, and blocking on it would hang.
    if (receiver->thread() == QThread::currentThread() || !receiver->thread()->isRunning()) {
        QCoreApplication::sendEvent(receiver, &ev);
        return ev.result();
    }
    QPointer<QObject> guard(receiver);
    QMetaObject::invokeMethod(
        receiver, [&] {
            if (guard)
                QCoreApplication::sendEvent(guard, &ev);
        },
        Qt::BlockingQueuedConnection);
    return ev.result();
}

bool IsGuiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void RunOnGuiThread(const std::function<void()>& call)
{
    if (IsGuiThread()) {
        call();
        return;
    }
    // The caller blocks until the call has run, so it must not hold a lock the GUI thread needs.
    QMetaObject::invokeMethod(QCoreApplication::instance(), call, Qt::BlockingQueuedConnection);
}

} // namespace tz
