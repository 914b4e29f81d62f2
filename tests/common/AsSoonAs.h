#pragma once
// Event-loop helpers for tests that answer a window whenever it opens, or check that a timer did not act.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>
#include <memory>

namespace testwait {

// Retries the attempt on the event loop (also inside the modal loop a dialog or box runs) until it returns true or
// the bound passes. attempt returns false while what it acts on is not there yet; context ends the retries when it goes.
inline void AsSoonAs(std::function<bool()> attempt, QObject* context = nullptr, int boundMs = 60000)
{
    auto* timer = new QTimer(context ? context : QCoreApplication::instance());
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, clock, attempt = std::move(attempt), boundMs] {
        // Stopped while it acts: the attempt may run a modal loop of its own.
        timer->stop();
        if (attempt() || clock->elapsed() > boundMs)
            timer->deleteLater();
        else
            timer->start();
    });
    timer->start();
}

// Runs the event loop until a timer started now for ms fires. Timers fire in the order they fall due, so every
// timer due before then has fired too, however slow the machine: a check that something did not happen within ms
// cannot pass because the event loop was starved.
inline void RunTimersDueWithin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace testwait
