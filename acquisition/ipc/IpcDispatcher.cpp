/*
 * Routes the texts of the capture channel by the marker they contain to view actions, progress
 * display or background jobs. InstallIpcDispatcher ties DispatchIpcText to the view, and the
 * entries given there do the imports. Two guards work together: m_bImportBusy is taken at dispatch
 * and makes further capture texts drop out, while m_importRunLock is taken inside the job and
 * makes imports wait for each other. Whoever starts a job with ownsBusy hands it the duty to clear
 * the flag. Job handles stay in the session until a finished job's end call removes them.
 */
#include "IpcDispatcher.h"

#include "CTwain.h"

#include "CPatSearchForm.h"
#include "CSelPatForm.h"
#include "CToolbarDlg.h"
#include "CViriVedozaView.h"
#include "AppConfig.h"
#include "IniFile.h"
#include "LogFile.h"
#include "MessageBox.h"
#include "Paths.h"
#include "SignatureUpload.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>

#include <mutex>

namespace {

// How long the panorama reconstruction may take to signal its end after its 100 %.
constexpr int kPanoReconDoneWaitMs = 5000;
// An import waiting for the one running looks at its token this often.
constexpr int kImportWaitPollMs = 50;

void LogInfo(CViriVedozaView* view, const QString& text)
{
    view->WriteLog(QStringLiteral("[INF]%1 %2").arg(GetViewLogTimeStamp(), text), 0);
}

// The marker may stand anywhere in the text and case counts. The leading bracket in the markers
// matters: it keeps "[IPC_AWAITER_ORDERLIST]" from matching "[IPC_ORDERLIST]".
bool Contains(const QString& text, const char* marker)
{
    return text.contains(QLatin1String(marker));
}

// The capture texts whose imports share the busy flag, in the order they are tested.
struct GatedText {
    const char* marker;
    const char* kind;  // 2D kind, or null for a CT import
    // Picks the import by member pointer; null in the 2D rows, which share import2D and differ by
    // kind.
    ImportEntry IpcEntries::*entry;
    bool reply;
};

// Null when the view has no toolbar or one of another class, so callers test the result.
CToolbarDlg* Toolbar(CViriVedozaView* view)
{
    return dynamic_cast<CToolbarDlg*>(view->ToolbarDlg());
}

void StartImport2D(CViriVedozaView* view, const IpcEntries& entries, const QString& kind, bool ownsBusy)
{
    // The entry is copied so that the job does not depend on the caller's reference, which it may
    // outlive.
    const Import2DEntry entry = entries.import2D;
    StartImportJob(view, QStringLiteral("2D capture import"), ownsBusy,
                   [entry, kind](const CJobSession& js, const tz::CancelToken& token) { return entry(js, kind, token); });
}

// Shows the percentage and, at exactly 100, may start the import of what was reconstructed. The
// display is optional: without a toolbar or bar the import part still runs.
void OnProgress(CViriVedozaView* view, const IpcEntries& entries, const QString& text, bool ctProgress)
{
    const int n = ProgressPercent(text);
    CToolbarDlg* toolbar = Toolbar(view);
    if (toolbar && toolbar->ProgressBar()) {
        QProgressBar* bar = toolbar->ProgressBar();
        // A hidden bar marks the start of a new run, so range, value and text are reset just then
        // and not at each step.
        if (bar->isHidden()) {
            toolbar->ShowProgress(true);
            bar->setRange(0, 100);
            bar->setValue(0);
            if (toolbar->ProgressText())
                toolbar->ProgressText()->clear();
        }
        if (toolbar->ProgressText())
            toolbar->ProgressText()->setText(QStringLiteral("Loading Images ( %1% )").arg(n));
        bar->setValue(n);
    }
    if (n != 100)
        return;
    // The CT import depends on the bar's range ending at 100; without a bar that is assumed.
    const int upper = toolbar && toolbar->ProgressBar() ? toolbar->ProgressBar()->maximum() : 100;
    if (view->Session().m_bCTReconBusy && ctProgress && upper == 100) {
        const QString mode = view->m_Cfg.m_strMode;
        const bool known = mode.contains(QLatin1String("FALMERO")) || mode.contains(QLatin1String("KALSEN"))
            || mode.contains(QLatin1String("V-LUMA")) || mode.contains(QLatin1String("ARC-Z"));
        // For another mode the 100 % is only shown and no import starts.
        if (!known)
            return;
        if (!entries.importMultiCT1) {
            LogInfo(view, QStringLiteral("CT reconstruction done; no CT import is installed"));
            return;
        }
        // The import does not own the busy flag here, because this path never took it; the run
        // lock alone keeps it from running beside another import.
        StartImportJob(view, QStringLiteral("multi CT capture import"), false, entries.importMultiCT1);
        return;
    }
    if (view->Session().m_bPanoReconBusy && !ctProgress) {
        // The 100 % can arrive before the reconstruction has signalled its end. The wait holds up
        // the calling thread for at most 5 seconds, and its result is not used: the import starts
        // either way.
        view->Session().m_hPanoReconDone.Wait(kPanoReconDoneWaitMs);
        if (entries.import2D)
            StartImport2D(view, entries, view->Session().m_strCaptureKind, false);
        // From here on a plain "[IPC_RECON:" text counts as CT progress again.
        view->Session().m_bReconProgressIsPano = 0;
    }
}

void OnThreeDViewerRequest(CViriVedozaView* view, const IpcEntries& entries, const QString& text)
{
    QString id, file;
    Parse3DViewerRequest(text, &id, &file);
    const auto& open = entries.open3DViewer;
    if (!open) {
        LogInfo(view, QStringLiteral("3D viewer request for %1 not handled: no 3D viewer launch is installed").arg(id));
        return;
    }
    open(view, id, file);
}

void OnSelectPatientFromChart(CViriVedozaView* view)
{
    // Only one of the two modes is left per call, single image mode first.
    if (view->m_bSingleImageMode)
        view->SetSingleImageMode(0);
    else if (view->m_bViewerOnlyMode)
        view->SetViewerOnlyMode(0);
    // The tab is switched only when another one is current, which spares a needless selection.
    if (IMainTabPanel* tabs = view->MainWnd(); tabs && tabs->CurrentTab() != 0)
        tabs->SelectTab(0, 0, 0);
    if (auto* search = dynamic_cast<CPatSearchForm*>(view->Panels().patSearch))
        search->SelectPatientFromChart();
}

// Stores the form's signature data in the session and starts two independent jobs, one for the
// patient's phone and one for the upload. Without the form the session's earlier values are used.
// The phone job is started even when no signature server is set.
void OnSignature(CViriVedozaView* view)
{
    if (auto* form = qobject_cast<CSelPatForm*>(view->Panels().selPatForm)) {
        view->Session().m_strSignFile = form->m_strSignImagePath;
        view->Session().m_strSignText1 = form->m_strSignSubFolder;
        view->Session().m_strSignText2 = form->m_strSignFileName;
        view->Session().m_strSignPatientID = form->m_strSignPatientID;
    }
    const QString argumentIni = tz::JoinPath(tz::ProgramFolder(), QStringLiteral("Argument.ini"));
    StartViewJob(view, QStringLiteral("patient phone from the capture"),
                 [argumentIni](const CJobSession& js, const tz::CancelToken&) {
                     QString error;
                     if (!UpdatePatientPhoneFromArgument(js.Db(), argumentIni, &error))
                         js.WriteLog(QStringLiteral("[INF]%1 phone not updated : %2").arg(GetViewLogTimeStamp(), error),
                                     0);
                 });
    // The send works on copies taken now; a second signature starts a second send.
    SIGNATURE_UPLOAD values;
    values.file = view->Session().m_strSignFile;
    values.text1 = view->Session().m_strSignText1;
    values.text2 = view->Session().m_strSignText2;
    values.patientId = view->Session().m_strSignPatientID;
    const QString server = SignatureServer(GetMainIniPath());
    if (server.trimmed().isEmpty()) {
        LogInfo(view, QStringLiteral("signature not sent: no signature server is set ([FaceSendSet] TCPServerIP)"));
        return;
    }
    StartViewJob(view, QStringLiteral("signature upload"), [server, values](const CJobSession& js, const tz::CancelToken&) {
        QString error;
        if (UploadSignature(js.Db(), server.trimmed(), values, &error))
            return;
        js.WriteLog(QStringLiteral("[ERR]%1 signature upload : %2").arg(GetViewLogTimeStamp(), error), 0);
        // Only an error that starts with this text is also shown to the user; the others are just
        // logged.
        if (error.startsWith(QLatin1String("UPDATE patient")))
            js.Screen()->ShowMessage(error, QString(), MB_OK);
    });
}

} // namespace

// Names each missing import by a marker that needs it. import2D is reported once under the
// panorama marker although it serves the other 2D kinds as well. releaseTwain and open3DViewer are
// optional and not listed; their users test them before the call.
QStringList MissingCaptureEntries(const IpcEntries& entries)
{
    QStringList missing;
    if (!entries.import2D)
        missing << QStringLiteral("[IPC_MULTI_PANO]");
    if (!entries.importCT)
        missing << QStringLiteral("[IPC_FALMERO]");
    if (!entries.importMultiCT)
        missing << QStringLiteral("[IPC_MULTI_CT__]");
    if (!entries.importMultiCT1)
        missing << QStringLiteral("[IPC_MULTI_CT_1]");
    if (!entries.importMultiTmj)
        missing << QStringLiteral("[IPC_MULTI_TMJ2]");
    return missing;
}

// All or nothing: one missing import leaves the view's handler as it was and returns false. On
// success the handler owns the entries, and as a member of the view it can hold the plain view
// pointer.
bool InstallIpcDispatcher(CViriVedozaView* view, IpcEntries entries)
{
    if (!view)
        return false;
    if (const QStringList missing = MissingCaptureEntries(entries); !missing.isEmpty()) {
        view->WriteLog(QStringLiteral("[ERR]%1 no capture import for %2").arg(GetViewLogTimeStamp(), missing.join(' ')),
                       0);
        return false;
    }
    view->m_ipcTextHandler = [view, entries = std::move(entries)](const QString& text) {
        DispatchIpcText(view, entries, text);
    };
    return true;
}

// Reads the number between the first colon and the first closing bracket: "[IPC_RECON: 45%]" gives
// 45. A text without that pair, with the bracket first or with no leading digit gives 0.
int ProgressPercent(const QString& text)
{
    const int colon = text.indexOf(QLatin1Char(':'));
    const int close = text.indexOf(QLatin1Char(']'));
    if (colon < 0 || close < 0 || close < colon)
        return 0;
    const QString between = text.mid(colon + 1, close - colon - 1).trimmed();
    int digits = 0;
    // Nine digits at most, so the value fits an int.
    while (digits < between.size() && between.at(digits).isDigit() && digits < 9)
        ++digits;
    return between.left(digits).toInt();
}

// Splits at the last underscore: "[IPC_CALL_3DVIEWER_A_12_scan.dcm]" gives the id "A_12" and the
// file "scan.dcm". An id may therefore contain underscores, but a file name with one is cut
// inside. Without an underscore the whole body is the id; without the bracket or prefix both
// results are empty.
void Parse3DViewerRequest(const QString& text, QString* patientId, QString* fileName)
{
    static const QString prefix = QStringLiteral("[IPC_CALL_3DVIEWER_");
    const int close = text.indexOf(QLatin1Char(']'));
    QString body = close < 0 ? QString() : text.left(close);
    const int at = body.indexOf(prefix);
    body = at < 0 ? QString() : body.mid(at + prefix.size());
    const int cut = body.lastIndexOf(QLatin1Char('_'));
    *patientId = cut < 0 ? body : body.left(cut);
    *fileName = cut < 0 ? QString() : body.mid(cut + 1);
}

namespace {
// A job's end on the GUI thread: the view's session lets go of the jobs that have ended.
std::function<void(const QVariant&)> ForgetFinishedJobs(CViriVedozaView* view)
{
    // The view may be destroyed before a job ends, so the call holds a guarded pointer and does
    // nothing once it is null.
    return [guard = QPointer<CViriVedozaView>(view)](const QVariant&) {
        if (guard)
            guard->Session().m_importJobs.removeIf([](const tz::JobHandle& j) { return j.IsFinished(); });
    };
}
} // namespace

// Runs an import on a worker, one at a time. With ownsBusy the caller has already set
// m_bImportBusy, and every way out of here has to clear it, or later capture texts would be
// ignored for good.
tz::JobHandle StartImportJob(CViriVedozaView* view, const QString& name, bool ownsBusy, ImportEntry entry)
{
    if (!view || !entry) {
        if (view && ownsBusy)
            view->Session().m_bImportBusy = 0;
        return tz::JobHandle();
    }
    CSession& session = view->Session();
    // Counted before the start, since the job may end, and count down, before Start returns.
    ++session.m_nImportJobsRunning;
    // The job's session is made here, on the GUI thread, with the configuration as it is now.
    auto js = std::make_shared<const CJobSession>(view->SessionPtr());
    tz::JobHandle job = tz::JobRunner::Instance().Start(
        name,
        [js, entry, ownsBusy](tz::JobContext& job) {
            CSession& s = js->Session();
            int result = -1;
            // The lock is not taken yet: a blocking lock could not be cancelled, so the loop below
            // tries and sleeps in turn.
            std::unique_lock<std::mutex> running(*s.m_importRunLock, std::defer_lock);
            // A later capture text waits for the import on the same folders rather than running beside it.
            bool mine = running.try_lock();
            // SleepFor returns false on cancel, which ends the wait without the lock; the entry is
            // then not called and the result stays -1.
            while (!mine && job.Token().SleepFor(kImportWaitPollMs))
                mine = running.try_lock();
            if (mine && !job.IsCancelled())
                result = entry(*js, job.Token());
            // Released before the busy flag is cleared, so that an import started on the cleared
            // flag does not first wait for this one.
            if (mine)
                running.unlock();
            if (ownsBusy)
                s.m_bImportBusy = 0;
            --s.m_nImportJobsRunning;
            return QVariant(result);
        },
        view, ForgetFinishedJobs(view));
    // The job never ran, so its count and the busy flag are put back here instead.
    if (!job.IsValid()) {
        --session.m_nImportJobsRunning;
        if (ownsBusy)
            session.m_bImportBusy = 0;
        return job;
    }
    session.m_importJobs << job;
    return job;
}

// For work that is no import: it takes neither the run lock nor the busy flag and is not counted,
// so it may run beside an import. Its handle is still kept in m_importJobs.
tz::JobHandle StartViewJob(CViriVedozaView* view, const QString& name,
                           std::function<void(const CJobSession& js, const tz::CancelToken&)> work)
{
    if (!view || !work)
        return tz::JobHandle();
    auto js = std::make_shared<const CJobSession>(view->SessionPtr());
    tz::JobHandle job = tz::JobRunner::Instance().Start(
        name,
        [js, work](tz::JobContext& job) {
            work(*js, job.Token());
            return QVariant();
        },
        view, ForgetFinishedJobs(view));
    if (job.IsValid())
        view->Session().m_importJobs << job;
    return job;
}

// Tests the markers in a fixed order, and after the order list the first match ends the call. The
// order decides what happens to a text with several markers: progress comes before any command,
// and a capture import before the view commands.
void DispatchIpcText(CViriVedozaView* view, const IpcEntries& entries, const QString& text)
{
    if (!view || view->IsDestroyed())
        return;
    // 3. the order list runs whatever else the text holds
    if (Contains(text, "[IPC_ORDERLIST]")) {
        // No return follows: the same text may hold a further command.
        if (auto* search = dynamic_cast<CPatSearchForm*>(view->Panels().patSearch))
            search->OnBnClickedReserveSearch();
    }
    // 4-5. progress
    bool ct = Contains(text, "[IPC_CT__RECON:") || Contains(text, "[IPC_TESKRECON:");
    bool pano = !ct && Contains(text, "[IPC_PANORECON:");
    // This marker does not say which reconstruction it reports, so m_bReconProgressIsPano decides.
    // If a CT marker is present as well, ct stays set and OnProgress treats the text as CT.
    if (Contains(text, "[IPC_RECON:")) {
        if (view->Session().m_bReconProgressIsPano)
            pano = true;
        else
            ct = true;
        view->WriteLog(QStringLiteral("[INF]%1 IPC RECV : %2").arg(GetViewLogTimeStamp(), text), 0);
    }
    if (ct || pano) {
        OnProgress(view, entries, text, ct);
        return;
    }
    // 6. the first command the text holds
    static const GatedText gated[] = {
        {"[IPC_FALMERO]", nullptr, &IpcEntries::importCT, false},
        {"[IPC_MULTI_CT__]", nullptr, &IpcEntries::importMultiCT, true},
        {"[IPC_MULTI_CT_1]", nullptr, &IpcEntries::importMultiCT1, true},
        {"[IPC_MULTI_PANO]", "PANO", nullptr, true},
        {"[IPC_MULTI_CEP_]", "CEP", nullptr, true},
        {"[IPC_MULTI_INTR]", "INTR", nullptr, true},
        {"[IPC_MULTI_CAM_]", "CAM", nullptr, true},
    };
    for (const GatedText& g : gated) {
        if (!Contains(text, g.marker))
            continue;
        // Tested before the busy flag is taken, so a refused text does not leave the flag set
        // without a job to clear it.
        const bool installed = g.kind ? bool(entries.import2D) : bool(entries.*(g.entry));
        if (!installed) {
            LogInfo(view, QStringLiteral("%1 not handled: its import is not installed").arg(QLatin1String(g.marker)));
            return;
        }
        // Test and set are one atomic step, because a worker clears the flag while this code may
        // be testing it.
        int expected = 0;
        // A capture text while an import runs gets no reply and starts nothing.
        if (!view->Session().m_bImportBusy.compare_exchange_strong(expected, 1))
            return;
        // Set only once the flag is won, so a dropped text does not change the kind.
        if (g.kind)
            view->Session().m_strCaptureKind = QLatin1String(g.kind);
        if (g.reply)
            view->SendIPCMessage(QStringLiteral("[IPC_TESK_RECV]"));
        // Done before the import starts, and only if ReadReleaseTwain gives 0 and a release entry
        // is installed.
        if (g.kind && QLatin1String(g.kind) == QLatin1String("INTR")) {
            if (CTwain::ReadReleaseTwain() == 0 && entries.releaseTwain)
                entries.releaseTwain(view);
        }
        // The flag taken above passes to the job, which clears it at its end.
        if (g.kind)
            StartImport2D(view, entries, view->Session().m_strCaptureKind, true);
        else
            StartImportJob(view, QLatin1String(g.marker), true, entries.*(g.entry));
        return;
    }
    if (Contains(text, "[IPC_MULTI_TMJ_]")) {
        if (!entries.import2D) {
            LogInfo(view, QStringLiteral("[IPC_MULTI_TMJ_] not handled: its import is not installed"));
            return;
        }
        view->Session().m_strCaptureKind = QStringLiteral("TMJ");
        view->SendIPCMessage(QStringLiteral("[IPC_TESK_RECV]"));
        // Not gated by the busy flag: it waits for the import running, and leaves the flag to its owner.
        StartImport2D(view, entries, view->Session().m_strCaptureKind, false);
        return;
    }
    if (Contains(text, "[IPC_MULTI_SIGN]")) {
        view->Session().m_strCaptureKind = QStringLiteral("SIGN");
        view->SendIPCMessage(QStringLiteral("[IPC_TESK_RECV]"));
        OnSignature(view);
        return;
    }
    if (Contains(text, "[IPC_MULTI_TMJ2]")) {
        if (!entries.importMultiTmj) {
            LogInfo(view, QStringLiteral("[IPC_MULTI_TMJ2] not handled: its import is not installed"));
            return;
        }
        // Like the other TMJ text it leaves the busy flag alone, but it sends no reply and sets no
        // capture kind.
        StartImportJob(view, QStringLiteral("multi TMJ capture import"), false, entries.importMultiTmj);
        return;
    }
    if (Contains(text, "[IPC_CHDB_RELOAD]")) {
        if (IMainTabPanel* tabs = view->MainWnd())
            tabs->SelectTab(0, 0, 0);
        if (auto* form = qobject_cast<CSelPatForm*>(view->Panels().selPatForm))
            form->ReloadDatabase();
        return;
    }
    if (Contains(text, "[IPC_AWAITER_ORDERLIST]")) {
        if (auto* search = dynamic_cast<CPatSearchForm*>(view->Panels().patSearch); search && search->OrderDesk())
            search->OrderDesk()->ClearAwaiterOrderList();
        return;
    }
    if (Contains(text, "[IPC_SELECT_PATIENT_CHART]")) {
        OnSelectPatientFromChart(view);
        return;
    }
    // The marker has no closing bracket because the patient id and the file name follow inside the
    // brackets.
    if (Contains(text, "[IPC_CALL_3DVIEWER_"))
        OnThreeDViewerRequest(view, entries, text);
}
