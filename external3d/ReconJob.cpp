/*
 * Builds the input of a reconstruction job and carries the job's requests back to the program.
 * MakeReconJob copies the settings up front, so the job works from its own copy. ViewReconHost
 * turns the requests into toolbar updates, message boxes and session flags, and skips the toolbar
 * and session work once the view is gone. The functions in recon know only the IReconHost
 * interface. Before a new request, RefuseReconWhileBusy checks the job handle and a session flag.
 */
#include "ReconJob.h"

#include "AppConfig.h"
#include "Browser3DLink.h"
#include "CImageViewWnd.h"
#include "CToolbarDlg.h"
#include "CViriVedozaView.h"
#include "CaptureImport.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "Paths.h"
#include "WindowMessage.h"

#include <QLabel>
#include <QProgressBar>

#include <algorithm>
#include <filesystem>
#include <system_error>

RECON_JOB MakeReconJob(CViriVedozaView* view, const IMAGE_TABLE& record, int reconMode)
{
    RECON_JOB job;
    job.record = record;
    job.reconMode = reconMode;
    // The configuration comes first because the store, the INI path and the work folder are all
    // derived from it. Without a view they are derived from a default CONFIG_INFO.
    if (view)
        job.cfg = view->m_Cfg;
    job.store = STORE_CONTEXT::FromConfig(job.cfg);
    const QString ini = job.cfg.m_strIniPath.isEmpty() ? GetMainIniPath() : tz::ToNativePath(job.cfg.m_strIniPath);
    job.modeText = GetPrivateProfileString(QStringLiteral("LOCAL"), QString::fromLatin1(kModeKey), QString(), ini).left(256);
    job.deviceMode = GetDeviceModeFor(job.modeText);
    job.programFolder = tz::ProgramFolder();
    job.workFolder = recon::WorkFolder(job.cfg);
    return job;
}

// ---- ViewReconHost ----

namespace {

// Null for a missing view, a missing toolbar or one of another type, so callers test the result
// before use.
CToolbarDlg* ToolbarOf(CViriVedozaView* view)
{
    return view ? dynamic_cast<CToolbarDlg*>(view->ToolbarDlg()) : nullptr;
}

} // namespace

ViewReconHost::ViewReconHost(CViriVedozaView* view, QWidget* panel) : m_view(view), m_panel(panel) {}

void ViewReconHost::ShowStrip(bool show)
{
    // The toolbar is looked up inside the closure, when it runs on the GUI thread, not when the
    // job asks.
    tz::RunOnGuiThread([this, show] {
        if (CToolbarDlg* t = ToolbarOf(m_view))
            t->ShowProgress(show);
    });
}

void ViewReconHost::SetLabel(const QString& text)
{
    // Queued, in order with the steps: a projection copy does not wait for the GUI thread.
    CToolbarDlg* t = ToolbarOf(m_view);
    if (!t)
        return;
    // A queued call can run after this method has returned, so it holds the text by value and a
    // guard that turns null if the toolbar is destroyed first.
    QPointer<CToolbarDlg> guard(t);
    QMetaObject::invokeMethod(t, [guard, text] {
        if (guard && guard->ProgressText())
            guard->ProgressText()->setText(text);
    }, tz::IsGuiThread() ? Qt::DirectConnection : Qt::QueuedConnection);
}

void ViewReconHost::SetRange(int upper)
{
    tz::RunOnGuiThread([this, upper] {
        if (CToolbarDlg* t = ToolbarOf(m_view); t && t->ProgressBar()) {
            // Keeps the bound in 16 bits: 70000 becomes 65535 and -1 becomes 0. With 0 Qt shows a
            // busy indicator instead of a percentage.
            t->ProgressBar()->setRange(0, std::clamp(upper, 0, 0xFFFF));
            t->ProgressBar()->setValue(0);
        }
    });
}

void ViewReconHost::Step(const QString& label)
{
    if (CToolbarDlg* t = ToolbarOf(m_view))
        t->StepProgress(label);
}

void ViewReconHost::PanelMessage(const QString& text, const QString& caption)
{
    tz::RunOnGuiThread([this, text, caption] { ::MessageBox(m_panel, text, caption, MB_OK); });
}

void ViewReconHost::AppMessage(const QString& text)
{
    tz::RunOnGuiThread([text] { ::AfxMessageBox(text, MB_OK); });
}

void ViewReconHost::WriteLog(const QString& text, int level)
{
    if (m_view)
        m_view->WriteLog(text, level);
}

void ViewReconHost::SetCTReconBusy(bool on)
{
    if (m_view)
        m_view->Session().m_bCTReconBusy = on ? 1 : 0;
}

void ViewReconHost::SetPanoReconBusy(bool on)
{
    if (m_view)
        m_view->Session().m_bPanoReconBusy = on ? 1 : 0;
}

void ViewReconHost::SetPanoReconRunning(bool on)
{
    if (m_view)
        m_view->Session().m_bReconProgressIsPano = on ? 1 : 0;
}

void ViewReconHost::SignalPanoReconDone()
{
    if (m_view)
        m_view->Session().m_hPanoReconDone.Set();
}

void ViewReconHost::SharesConnected(const STORE_CONTEXT& store)
{
    // The closure owns its copy of the store and writes the view's configuration on the GUI
    // thread, the thread on which MakeReconJob reads it.
    const STORE_CONTEXT copy = store;
    tz::RunOnGuiThread([this, copy] {
        if (m_view)
            copy.CopyConnectedFlagsTo(m_view->m_Cfg);
    });
}

// ---- common steps ----

namespace recon {

QString WorkFolder(const CONFIG_INFO& cfg)
{
    return capimport::CaptureFolders(cfg).work;
}

bool StorageFolder(IReconHost& host, STORE_CONTEXT& store, const QString& storageNum, QString* folder)
{
    // Cleared first, so an unknown number or a failed share cannot leave the caller with an
    // earlier folder.
    folder->clear();
    int index = -1;
    QString root;
    switch (store.RootOf(storageNum, &root, &index)) {
    case STORE_CONTEXT::Root::Ok:
        *folder = root;
        // RootOf may have connected a share, so the view's flags are brought up to date at once,
        // not at the job's end.
        host.SharesConnected(store);
        return true;
    case STORE_CONTEXT::Root::Unknown:
        return true;
    case STORE_CONTEXT::Root::ShareFailed:
        break;
    }
    // The strip goes first because the box waits for an answer. The busy flags stay set here;
    // clearing them is left to the caller, for example through EndFailedJob.
    host.ShowStrip(false);
    host.PanelMessage(store.ShareFailureText(index), GetMultiString(20, 3));
    return false;
}

bool CopyOver(const QString& from, const QString& to)
{
    // With an error_code, copy_file reports a failed copy through ec instead of throwing on the
    // job's thread.
    std::error_code ec;
    return std::filesystem::copy_file(from.toStdString(), to.toStdString(),
                                      std::filesystem::copy_options::overwrite_existing, ec)
           && !ec;
}

int CopyNumbered(IReconHost& host, int count, const std::function<QString(int)>& from,
                 const std::function<QString(int)>& to, const std::function<QString(int)>& label)
{
    int copied = 0;
    for (int i = 0; i < count; ++i) {
        if (CopyOver(from(i), to(i)))
            ++copied;
        // Steps after a failed copy too, so the bar still reaches its end. With count 5 and one
        // missing source the bar moves five times and the result is 4.
        host.Step(label(i));
    }
    return copied;
}

void EndFailedJob(IReconHost& host, bool ct)
{
    if (ct) {
        host.SetCTReconBusy(false);
    } else {
        // Both flags are cleared before the signal, so whoever wakes on it finds the panorama job
        // no longer busy.
        host.SetPanoReconBusy(false);
        host.SetPanoReconRunning(false);
        host.SignalPanoReconDone();
    }
    host.ShowStrip(false);
}

} // namespace recon

// ---- the requests' one-at-a-time rule ----

bool Browser3DLink::RefuseReconWhileBusy(QWidget* parent, const tz::JobHandle& job,
                                         std::atomic<int> CSession::*busy) const
{
    CImageViewWnd* grid = GridOf(parent);
    const CViriVedozaView* view = grid ? grid->View() : nullptr;
    // Either sign is enough to refuse: a valid handle whose job has not finished, or a non-zero
    // flag in the session. Without a view only the handle counts.
    if (!(job.IsValid() && !job.IsFinished()) && !(view && (view->Session().*busy).load() != 0))
        return false;
    ::MessageBox(parent, GetMultiString(20, 6), GetMultiString(20, 3), MB_OK);
    // True means refused and the user already told, so the caller must not start the job.
    return true;
}
