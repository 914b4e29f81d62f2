/*
 * Keeps Qt's override cursor in step with the wait cursors a thread holds, and shows message boxes
 * without it. Each DicomWaitCursor adds one to a per-thread count; Suspend removes that many
 * cursors and its destructor puts them back.
 */
#include "DicomWait.h"

#include "AppConfig.h"
#include "CONFIG_INFO.h"
#include "MessageBox.h"

#include <QApplication>
#include <QCursor>
#include <QThread>

namespace {
thread_local int t_held = 0;

void OnGui(void (*call)())
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !qobject_cast<QApplication*>(app))
        return;
    // Qt stacks override cursors, so every Show needs its Hide; a worker's calls are queued and
    // take effect later.
    if (QThread::currentThread() == app->thread())
        call();
    else
        QMetaObject::invokeMethod(app, call, Qt::QueuedConnection);  // in order with the thread's other changes
}

void Show() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
void Hide() { QApplication::restoreOverrideCursor(); }
} // namespace

DicomWaitCursor::DicomWaitCursor()
{
    ++t_held;
    OnGui(Show);
}

DicomWaitCursor::~DicomWaitCursor()
{
    --t_held;
    OnGui(Hide);
}

DicomWaitCursor::Suspend::Suspend() : m_held(t_held)
{
    // With two cursors held, a single Hide would leave the other showing. The count itself stays
    // unchanged.
    for (int i = 0; i < m_held; ++i)
        OnGui(Hide);
}

DicomWaitCursor::Suspend::~Suspend()
{
    for (int i = 0; i < m_held; ++i)
        OnGui(Show);
}

int DicomWaitCursor::Held()
{
    return t_held;
}

// ---- boxes and log ----
#include "CImageViewWnd.h"
#include "CViriVedozaView.h"
#include "MessageBox.h"

int DicomBox(QWidget* owner, const QString& text, const QString& caption)
{
    DicomWaitCursor::Suspend pause;
    return ::MessageBox(owner, text, caption);
}

int DicomPlainBox(const QString& text, unsigned type)
{
    DicomWaitCursor::Suspend pause;
    return ::AfxMessageBox(text, type);
}

bool RefuseWithoutOutputRights(QWidget* owner, const CONFIG_INFO* cfg)
{
    // A null configuration is refused just like authority 0.
    if (cfg && cfg->m_nAuthority != 0)
        return false;
    ::MessageBox(owner, GetMultiString(20, 25), GetMultiString(20, 24));
    return true;
}

void DicomLog(CImageViewWnd* viewer, const QString& text)
{
    if (viewer && viewer->View())
        viewer->View()->WriteLog(text, 0);
}
