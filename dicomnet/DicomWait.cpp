#include "DicomWait.h"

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

// ---- progress ----
#include "CToolbarDlg.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>

namespace SendProgress {
namespace {
void OnToolbar(CToolbarDlg* toolbar, std::function<void(CToolbarDlg*)> call)
{
    if (!toolbar)
        return;
    QPointer<CToolbarDlg> guard(toolbar);
    auto run = [guard, call] {
        if (guard)
            call(guard.data());
    };
    if (QThread::currentThread() == toolbar->thread())
        run();
    else
        QMetaObject::invokeMethod(toolbar, run, Qt::QueuedConnection);
}
} // namespace

void Begin(CToolbarDlg* toolbar, int total, const QString& caption)
{
    OnToolbar(toolbar, [total, caption](CToolbarDlg* t) { t->BeginProgress(total, caption); });
}

void Step(CToolbarDlg* toolbar)
{
    OnToolbar(toolbar, [](CToolbarDlg* t) {
        if (QProgressBar* bar = t->ProgressBar())
            bar->setValue(std::min(bar->maximum(), bar->value() + 1));
    });
}

void Caption(CToolbarDlg* toolbar, const QString& caption)
{
    OnToolbar(toolbar, [caption](CToolbarDlg* t) {
        if (QLabel* label = t->ProgressText())
            label->setText(caption);
    });
}

void Hide(CToolbarDlg* toolbar)
{
    OnToolbar(toolbar, [](CToolbarDlg* t) { t->ShowProgress(false); });
}

QString Text(const QString& text, int index, int count)
{
    return QStringLiteral("%1 ( %2 / %3 )").arg(text).arg(index).arg(count);
}
} // namespace SendProgress
