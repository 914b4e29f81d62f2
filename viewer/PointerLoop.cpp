/*
 * Runs a nested event loop with an application-wide event filter, so the caller waits inside Run
 * while mouse events still arrive. The filter passes moves to onMove and ends the loop through
 * End, which records the outcome that Run returns.
 */
#include "PointerLoop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMouseEvent>
#include <QWidget>

PointerLoop::Outcome PointerLoop::Run(QWidget* owner, QPoint* releasedAt)
{
    QEventLoop loop;
    m_loop = &loop;
    // Stays the result when the loop is quit without End, as the two connections do.
    m_outcome = Abandoned;
    m_running = true;
    // The owner going away ends the loop: nothing is left to drop on.
    const QMetaObject::Connection gone = connect(owner, &QObject::destroyed, &loop, &QEventLoop::quit);
    const QMetaObject::Connection quitting = connect(qApp, &QCoreApplication::aboutToQuit, &loop, &QEventLoop::quit);
    qApp->installEventFilter(this);
    loop.exec();
    qApp->removeEventFilter(this);
    disconnect(gone);
    disconnect(quitting);
    // The loop is a local object, so the pointer must not outlive this call.
    m_loop = nullptr;
    m_running = false;
    if (releasedAt && m_outcome == Released)
        *releasedAt = m_releasedAt;
    return m_outcome;
}

bool PointerLoop::eventFilter(QObject* watched, QEvent* e)
{
    if (!m_running || !(watched->isWidgetType() || watched->isWindowType()))
        return false;
    if (e->type() == QEvent::MouseMove) {
        if (onMove && onMove(static_cast<QMouseEvent*>(e)->globalPosition().toPoint()))
            End(Ended);
        return true;
    }
    if (e->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
        m_releasedAt = static_cast<QMouseEvent*>(e)->globalPosition().toPoint();
        End(Released);
        return true;
    }
    return false;
}

void PointerLoop::End(Outcome outcome)
{
    m_outcome = outcome;
    // Stops the filter from handling further events before exec() returns.
    m_running = false;
    if (m_loop)
        m_loop->quit();
}
