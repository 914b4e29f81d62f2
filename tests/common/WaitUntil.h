#pragma once
// Runs the event loop until a condition holds, for tests that wait on jobs, other processes or the channel.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace testwait {

// False when ms passed before pred held.
template <typename Pred>
bool WaitUntil(Pred pred, int ms = 15000)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    return true;
}

} // namespace testwait
