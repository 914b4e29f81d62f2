#pragma once
// The capture imports and other connection jobs of a main view, as tests wait for them: the view's greeting import
// at its start, and every job of the view ended.
#include "CViriVedozaView.h"
#include "common/DayLog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

// A job's session of the view, as the dispatcher makes one when it starts an import (GUI thread).
inline CJobSession JobOf(const CViriVedozaView* view)
{
    return CJobSession(view->SessionPtr());
}

// An import or another job of the view's connection still runs.
inline bool ViewJobsBusy(const CViriVedozaView* view)
{
    if (view->Session().m_nImportJobsRunning > 0)
        return true;
    for (const tz::JobHandle& j : view->Session().m_importJobs)
        if (!j.IsFinished())
            return true;
    return false;
}

// Serves events until no job of the view runs (at most ms).
inline void WaitViewJobs(const CViriVedozaView* view, int ms = 60000)
{
    QElapsedTimer t;
    t.start();
    while (view && ViewJobsBusy(view) && t.elapsed() < ms) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    QCoreApplication::processEvents();
}

// The view greets the channel with an intra-oral text and imports what waits: true once that text was handled
// and its import has ended, so that a test's own import never runs beside it.
inline bool WaitForGreetingImport(const CViriVedozaView* view, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    bool greeted = false;
    while (!greeted && t.elapsed() < ms) {
        for (const QString& l : ReadLogLines(view->LogFilePath()))
            greeted = greeted || l.contains(QLatin1String("IPC RECV : [IPC_MULTI_INTR]"));
        if (!greeted) {
            QCoreApplication::processEvents();
            QThread::msleep(5);
        }
    }
    WaitViewJobs(view);
    return greeted;
}
