// The 3D jobs on the program's grids: the starters on the GUI thread, the host through which a job reaches the
// program, the own viewer's waiting window, the bridge's request and the panel's openings.
#include "Browser3DLink.h"
#include "CR2GateDlg.h"
#include "Modules3D.h"
#include "OutputImport.h"
#include "ProjectRegister.h"
#include "Viewer3DJobs.h"
#include "Viewer3DSession.h"

#include "AppConfig.h"
#include "CDBConnection.h"
#include "CImageViewWnd.h"
#include "CLoadingDlg.h"
#include "CMainFrame.h"
#include "CSelPatForm.h"
#include "CViriVedozaView.h"
#include "Desktop.h"
#include "ImageData.h"
#include "IniFile.h"
#include "JobRunner.h"
#include "LogFile.h"
#include "MessageBox.h"
#include "Paths.h"
#include "Process.h"
#include "SelectTrd.h"
#include "ViewerBrowser.h"
#include "WindowMessage.h"

#include <QFileInfo>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

// Runs call on the loading window's thread without waiting (progress moves while the job goes on).
void OnDialog(CLoadingDlg* dlg, std::function<void(CLoadingDlg*)> call)
{
    QPointer<CLoadingDlg> guard(dlg);
    if (!dlg)
        return;
    QMetaObject::invokeMethod(
        dlg, [guard, call] {
            // The call runs later from the window's event loop, so the pointer is tested again at
            // that point.
            if (guard)
                call(guard);
        },
        Qt::QueuedConnection);
}

// Built on the GUI thread by StartJob, then used from the job's thread. It therefore takes its
// window pointers and the log path at construction. Progress calls are queued without waiting,
// while ShowMessage and the project chooser are passed to the GUI thread.
class GridJobHost final : public IJob3DHost {
public:
    explicit GridJobHost(CImageViewWnd* grid)
        : m_grid(grid), m_dlg(grid ? grid->LoadingDlg() : nullptr), m_view(grid ? grid->View() : nullptr),
          m_logPath(grid && grid->View() ? grid->View()->LogFilePath() : QString())
    {
    }
    // A grid without a loading window has no Cancel, so its job counts as not cancelled.
    bool IsCancelled() const override { return m_dlg && m_dlg->m_bCancel.load() != 0; }
    void SetProgressRange(int count) override
    {
        // The dialog takes a 16-bit count. Clamping turns 70000 into 65535, where a plain cast
        // would wrap it to 4464, and turns a negative count into 0.
        OnDialog(m_dlg, [count](CLoadingDlg* d) { d->SetProgressRange(quint16(qBound(0, count, 65535))); });
    }
    void SetProgressPos(int pos) override
    {
        OnDialog(m_dlg, [pos](CLoadingDlg* d) { d->SetProgressPos(pos); });
    }
    void ShowMessage(const QString& text, const QString& caption) override
    {
        QPointer<CImageViewWnd> grid = m_grid;
        tz::RunOnGuiThread([&] { ::MessageBox(grid, text, caption); });
    }
    void WriteLog(const QString& text, int level) override
    {
        if (m_logPath.isEmpty())
            return;
        const QString line = FormatViewLogLine(text, level);
        // An empty result from the formatter means there is nothing to write for this text and
        // level.
        if (!line.isEmpty())
            AppendLogLine(m_logPath, line, true);
    }
    bool StartProgram(const QString& program, const QStringList& args, const QString& workDir,
                      QString* error) override
    {
        // The loading window goes before the program's own window comes.
        OnDialog(m_dlg, [](CLoadingDlg* d) { d->hide(); });
        // Without a given work folder the program runs in its own: /opt/viewer/app.exe would start
        // in /opt/viewer.
        const QString folder = workDir.isEmpty() ? QFileInfo(program).absolutePath() : workDir;
        const pid_t pid = tz::StartProcess(program, args, folder, error);
        if (pid < 0)
            return false;
        // From here true means that a process was started, not that its window is open. Waiting
        // for the own viewer's window is a separate job, requested through StartTesk3DWait.
        tz::ReleaseProcess(pid);
        return true;
    }
    int ChooseR2GateProject(const QString& caseFolder, QString* choice) override
    {
        return tz::RunOnGuiThreadResult<int>([&] {
            // The dialog is created, run and destroyed inside the lambda, so its whole life is on
            // the GUI thread. The selected text is stored for a cancelled dialog too, so the
            // caller has to look at the returned result first.
            CR2GateDlg dlg(nullptr);
            dlg.SetProjectFolder(caseFolder);
            const int result = dlg.DoModal();
            if (choice)
                *choice = dlg.GetSelectedText();
            return result;
        });
    }
    // This just records the wish. The wait uses the same loading window as the job, so EndJob
    // starts it after the job has released that window.
    void StartTesk3DWait() override { m_waitRequested = true; }
    int AskMessage(const QString& text, const QString& caption, unsigned type) override
    {
        QPointer<CImageViewWnd> grid = m_grid;
        return ::MessageBox(grid, text, caption, type);
    }
    void Sleep(int ms) override { QThread::msleep(static_cast<unsigned long>(qMax(0, ms))); }
    // Null when the grid had no view, so callers have to test it.
    CDBConnection* Database() override { return m_view ? &m_view->m_db : nullptr; }
    void RegisterVuraProjects(const IMAGE_TABLE& record) override
    {
        if (m_view)
            ::RegisterVuraProjects(m_view, record);
    }
    void Start3DModuleWatch(const IMAGE_TABLE& record) override
    {
        QPointer<CImageViewWnd> grid = m_grid;
        QPointer<CViriVedozaView> view = m_view;
        // The pointers and the record are captured by value, and the windows and the configuration
        // are tested on the GUI thread, where they are used.
        tz::RunOnGuiThread([grid, view, record] {
            if (grid && view && grid->Config())
                TheVuraModuleWatch().Start(*grid->Config(), record, view);
        });
    }

    // Written on the job's thread and read by EndJob on the GUI thread, hence atomic.
    std::atomic<bool> m_waitRequested{false};

private:
    QPointer<CImageViewWnd> m_grid;
    QPointer<CLoadingDlg> m_dlg;
    // The view outlives the jobs: shutdown waits for them before the connection closes.
    QPointer<CViriVedozaView> m_view;
    QString m_logPath;
};

// The loading window centred over the main view (over the grid without one), shown and drawn at once.
void ShowLoadingWindow(CImageViewWnd* grid, CLoadingDlg* dlg)
{
    QWidget* over = grid->View() ? static_cast<QWidget*>(grid->View()) : static_cast<QWidget*>(grid);
    const QPoint origin = over->mapToGlobal(QPoint(0, 0));
    // A 1000 wide view and a 324 wide dialog give (1000 - 324) / 2 = 338. For a view of 200 the
    // half difference is -62, and qAbs makes it 62, so the dialog starts inside the view's left
    // edge.
    const int x = origin.x() + qAbs((over->width() - dlg->width()) / 2);
    const int y = origin.y() + qAbs((over->height() - dlg->height()) / 2);
    dlg->move(x, y);
    dlg->show();
    dlg->raise();
    // Paints at once, because StartJob still has the snapshot to take before the event loop gets
    // its turn.
    dlg->repaint();
}

// Copies what the job reads from the grid, the configuration and the browser, so its thread need
// not touch them while the user goes on working. Call it on the GUI thread. The store is derived
// from the copied configuration, so cfg has to be filled before it.
JOB3D_CONTEXT SnapshotOf(CImageViewWnd* grid, int kind, int variant)
{
    JOB3D_CONTEXT job;
    job.kind = kind;
    job.variant = variant;
    job.image = grid->m_3DImage;
    job.patient = grid->m_3DPatient;
    if (const CONFIG_INFO* cfg = grid->Config())
        job.cfg = *cfg;
    job.store = STORE_CONTEXT::FromConfig(job.cfg);
    if (IViewerBrowser* browser = grid->Browser()) {
        job.imageList = browser->ImageListRecords();
        job.patientList = browser->PatientListRecords();
    }
    job.faceFileName = grid->m_strFaceFileName;
    job.facePath = grid->m_strFacePath;
    job.useImageAsIs = grid->m_bUse3DImageAsIs != 0;
    job.iniPath = GetMainIniPath();
    return job;
}

void StartTesk3DWaitJob(CImageViewWnd* grid);

// Every end of a job, on the GUI thread.
void EndJob(CImageViewWnd* grid, const JOB3D_CONTEXT& job, bool faceHandedOver, GridJobHost& host)
{
    // The job marked its connections on its own copy of the store; they go back to the live
    // configuration here.
    if (CONFIG_INFO* cfg = grid->Config())
        job.store.CopyConnectedFlagsTo(*cfg);
    // The own viewer took the chosen face: the next launch starts without one.
    if (faceHandedOver && job.faceFileName.isEmpty())
        grid->m_strFaceFileName.clear();
    // The busy flag is cleared before the wait job starts, so a new 3D job may begin during the
    // wait. The wait's completion allows for this by testing the flag before it hides the window.
    if (CLoadingDlg* dlg = grid->LoadingDlg()) {
        dlg->hide();
        dlg->m_bCancel = 0;
        dlg->m_bBusy = 0;
    }
    if (host.m_waitRequested)
        StartTesk3DWaitJob(grid);
}

// Sets the guard, shows the loading window and starts the job on copies of what it needs.
void StartJob(CImageViewWnd* grid, int kind, int variant, bool project)
{
    CLoadingDlg* dlg = grid->LoadingDlg();
    if (!dlg)
        return;
    // The starters have tested Is3DBusy just before this call, on the same thread. Setting the
    // flag first makes later requests see a running job.
    dlg->m_bBusy = 1;
    dlg->SetMessage(GetMultiString(20, 0));
    dlg->SetProgressPos(0);
    // A Cancel left from an earlier run would otherwise stop the new job before its launch.
    dlg->m_bCancel = 0;
    ShowLoadingWindow(grid, dlg);
    // Has to come before the as-is flag is cleared below, since the snapshot carries that flag
    // into the job.
    auto job = std::make_shared<JOB3D_CONTEXT>(SnapshotOf(grid, kind, variant));
    // What the viewer saves from now on belongs to this record and patient.
    SetCurrent3DSession({job->image, job->patient});
    // The bridge's flag belongs to this job alone.
    grid->m_bUse3DImageAsIs = 0;
    // Remembered now because an empty name at the end is ambiguous: it means that the viewer took
    // the face only if there was a name at the start.
    const bool faceHandedOver = !job->faceFileName.isEmpty();
    auto host = std::make_shared<GridJobHost>(grid);
    // A project job is started with kind -1, for which JobName would return an empty string, so
    // its name is given directly.
    const QString name = project ? QStringLiteral("Download3DProjectThreadProc") : JobName(JobOfKind(kind, variant));
    QPointer<CImageViewWnd> guard(grid);
    // Work and completion share the job and the host, which keeps both alive until the second one
    // is done. The completion touches the grid only if it still exists.
    tz::JobRunner::Instance().Start(
        name,
        [job, host, project](tz::JobContext&) {
            if (project)
                RunProject3DJob(*job, *host);
            else
                RunViewer3DJob(*job, *host);
            return QVariant();
        },
        grid,
        [guard, job, host, faceHandedOver](const QVariant&) {
            if (guard)
                EndJob(guard, *job, faceHandedOver, *host);
        });
}

// Shows the loading window again, now as the own viewer's waiting window, and runs RunTesk3DWait
// on a job thread. Without a loading window or a main frame there is nothing to show or to watch,
// and no wait starts.
void StartTesk3DWaitJob(CImageViewWnd* grid)
{
    CLoadingDlg* dlg = grid->LoadingDlg();
    CMainFrame* frame = FindMainFrame(grid);
    if (!dlg || !frame)
        return;
    dlg->SetProgressPos(0);
    dlg->SetMessage(GetMultiString(23, 27));
    dlg->m_bCancel = 0;
    dlg->setGeometry(798, 436, 324, 125);
    dlg->show();
    dlg->repaint();
    // Matches the positions RunTesk3DWait sends, 5 to 100.
    dlg->SetProgressRange(100);
    QPointer<CLoadingDlg> dlgGuard(dlg);
    QPointer<CMainFrame> frameGuard(frame);
    tz::JobRunner::Instance().Start(
        QStringLiteral("Tesk3DWaitThreadProc"),
        [dlgGuard, frameGuard](tz::JobContext& ctx) {
            TESK3D_WAIT_IO io;
            io.setProgressPos = [dlgGuard](int pos) {
                OnDialog(dlgGuard, [pos](CLoadingDlg* d) { d->SetProgressPos(pos); });
            };
            // The frame outlives its jobs: the runner joins them before the window goes.
            CMainFrame* f = frameGuard.data();
            io.opened = [f] { return f && f->m_bTesk3DOpened.load() != 0; };
            const tz::CancelToken token = ctx.Token();
            io.sleep = [token](int ms) { token.SleepFor(ms); };
            if (!token.IsCancelled())
                RunTesk3DWait(io);
            return QVariant();
        },
        grid,
        [dlgGuard, frameGuard](const QVariant&) {
            // Reset for the next launch; a flag left set would end the next wait on its first
            // step.
            if (frameGuard)
                frameGuard->m_bTesk3DOpened = 0;
            // A job started meanwhile owns the window now.
            if (dlgGuard && !dlgGuard->m_bBusy.load()) {
                dlgGuard->SetMessage(GetMultiString(20, 4));
                dlgGuard->hide();
            }
        });
}

// The CT row a bridge request names: the request's text may hold "_" inside the ID or the file name, so every
// split is tried and the one naming an existing CT row wins; without one, the split at the first "_".
struct BridgeTarget {
    // One split of the request with what the lookup made of it. A set failed flag means the
    // database read itself went wrong, which differs from finding no row.
    QString patientId, fileName;
    IMAGE_TABLE image;
    bool found = false;
    bool failed = false;
    QString error;
};
BridgeTarget ResolveBridgeRequest(CDBConnection& db, const QString& patientId, const QString& fileName)
{
    // The two parts are joined again because the caller's split may be wrong. ID "12" with file
    // "3_ct" gives "12_3_ct", and the loop tries "12" + "3_ct", then "12_3" + "ct".
    const QString body = fileName.isEmpty() ? patientId : patientId + QLatin1Char('_') + fileName;
    BridgeTarget first;
    bool haveFirst = false;
    for (int at = body.indexOf(QLatin1Char('_')); at >= 0; at = body.indexOf(QLatin1Char('_'), at + 1)) {
        BridgeTarget t;
        t.patientId = body.left(at);
        t.fileName = body.mid(at + 1);
        const int found = ReadCTImageRecord(db, t.patientId, t.fileName, &t.image, &t.error);
        // A read error ends the search, since a missing row can't be told from an unread one. The
        // split returned is the one that failed, which need not be the first.
        if (found < 0) {
            t.failed = true;
            return t;
        }
        if (found > 0) {
            t.found = true;
            return t;
        }
        if (!haveFirst) {
            first = t;
            haveFirst = true;
        }
    }
    // Without any "_" the loop never ran, so the whole text is taken as the patient ID and the
    // file name stays empty.
    if (!haveFirst)
        first.patientId = body;
    // No split matched a row, so the caller gets the patient ID and file name with a blank record.
    first.image = IMAGE_TABLE();
    return first;
}

} // namespace

// ---- IViewer3D on the program's grids ----

void Viewer3DJobs::Start3DViewerThread(CImageViewWnd* grid, int kind, int variant)
{
    if (!grid || grid->Is3DBusy())
        return;
    // Kinds without a job, such as 5 and 7, stop here, before a loading window is shown or a flag
    // is set.
    if (JobOfKind(kind, variant) == Job3DWork::None)
        return;
    StartJob(grid, kind, variant, false);
}

void Viewer3DJobs::Start3DProjectThread(CImageViewWnd* grid)
{
    if (!grid || grid->Is3DBusy())
        return;
    // The kind is -1 because RunProject3DJob finds it from the current viewer entry in the copied
    // configuration.
    StartJob(grid, -1, 0, true);
}

void Viewer3DJobs::OpenCTIn3DViewer(CImageViewWnd* grid, const QString& patientId, const QString& fileName)
{
    if (!grid)
        return;
    // The flag was set for this request: a request that starts nothing must not leave it to the next job.
    const int asIs = grid->m_bUse3DImageAsIs;
    grid->m_bUse3DImageAsIs = 0;
    if (grid->Is3DBusy())
        return;
    CDBConnection* db = grid->Database();
    if (!db)
        return;
    const BridgeTarget target = ResolveBridgeRequest(*db, patientId, fileName);
    PATIENT_TABLE patient;
    QString error;
    // The patient is looked up before a failed CT read is reported, so one request shows at most
    // one of the two messages. A lookup that fails without an error text ends silently.
    if (!grid->QueryPatientInfo(target.patientId, &patient, &error)) {
        if (!error.isEmpty())
            ::MessageBox(grid, GetMultiString(20, 23) + error, GetMultiString(20, 22));
        return;
    }
    if (target.failed) {
        ::MessageBox(grid, GetMultiString(20, 10), GetMultiString(20, 9));
        return;
    }
    // The ID found by the split is the one the job uses, whatever the query put into this field.
    patient.PATIENT_ID = target.patientId;
    grid->m_3DPatient = patient;
    grid->m_3DImage = target.image;
    const CONFIG_INFO* cfg = grid->Config();
    const int kind = cfg ? cfg->GetFirstViewerKind() : -1;
    if (kind == -1 || JobOfKind(kind, 0) == Job3DWork::None)
        return;
    // Put back just before StartJob, whose snapshot reads it and which then clears it again.
    grid->m_bUse3DImageAsIs = asIs;
    StartJob(grid, kind, 0, false);
}

// ---- the panel's openings ----

CImageViewWnd* Browser3DLink::GridOf(QWidget* parent) const
{
    // A panel with its own grid opens there; other parents use the link's grid.
    if (auto* form = qobject_cast<CSelPatForm*>(parent))
        if (form->Grid())
            return form->Grid();
    return m_grid;
}

// The record's type code picks the route. "01" starts a CT job, plain when the 3DView setting is 0
// and as an import otherwise; "02" starts a project job and "10" a face job. "11" is opened by the
// desktop, "12" does nothing, and the rest goes to an image pane.
void Browser3DLink::Open3DViewer(QWidget* parent, const PATIENT_TABLE& patient, const IMAGE_TABLE& record,
                                 bool copyCurrent, int kind, int faceCount)
{
    auto* form = qobject_cast<CSelPatForm*>(parent);
    CImageViewWnd* grid = GridOf(parent);
    if (!grid)
        return;
    if (form)
        form->m_bScrollToCurrent = true;
    const int view3D = tz::IniFile::ReadInt(GetMainIniPath(), QStringLiteral("SETTING"), QStringLiteral("3DView"), 0);
    const CONFIG_INFO* cfg = grid->Config();
    const int first = cfg ? cfg->GetFirstViewerKind() : -1;
    const bool loading = form && form->m_bImagesLoading;
    const auto copy = [&] {
        // With copyCurrent false the grid keeps its records, and the job runs on those instead of
        // on the arguments.
        if (copyCurrent) {
            grid->m_3DPatient = patient;
            grid->m_3DImage = record;
        }
    };
    const auto refuseLoading = [&] { ::MessageBox(nullptr, GetMultiString(20, 4), GetMultiString(20, 3)); };
    const QString& type = record.TYPE_CODE;
    // A running job keeps its records and its face; the request is dropped.
    const bool startsJob = type == QLatin1String("01") || type == QLatin1String("02") || type == QLatin1String("10");
    // Types that start no job pass this test, so a "11" record can still be opened while a job
    // runs.
    if (startsJob && grid->Is3DBusy())
        return;
    if (type == QLatin1String("01") && view3D == 0) {
        // A kind of -1 leaves the choice to the first configured viewer; if that is -1 too,
        // nothing starts.
        if (kind == -1)
            kind = first;
        if (kind == -1)
            return;
        copy();
        if (kind == 8 && faceCount > 0 && form) {
            SelectTrd* chooser = form->FaceChooser();
            chooser->m_pDB = form->Database();
            chooser->m_pConfig = form->Config();
            chooser->m_Patient = patient;
            const int answer = chooser->DoModal();
            // Cancel drops the whole request. An answer other than IDOK and IDCANCEL goes on to
            // the start below without setting a face.
            if (answer == IDCANCEL)
                return;
            if (answer == IDOK) {
                grid->SetFaceFileName(chooser->m_strFileName);
                QString folder = tz::ToNativePath(chooser->m_strStoragePath + QLatin1Char('\\') + chooser->m_strFilePath);
                // The face folder is handed over with a closing "/", added when the converted path
                // lacks one.
                if (!folder.endsWith(QLatin1Char('/')))
                    folder += QLatin1Char('/');
                grid->SetFacePath(folder);
            }
        }
        grid->Start3DViewerThread(kind, 0);
        return;
    }
    // Reached for "01" when 3DView is not 0. A first viewer other than kind 0 or 8 has no import
    // route here, so the record falls through to the image pane at the end.
    if (type == QLatin1String("01") && (first == 0 || first == 8)) {
        if (loading) {
            refuseLoading();
            return;
        }
        copy();
        grid->Start3DViewerThread(first, 1);
        return;
    }
    if (type == QLatin1String("02")) {
        copy();
        grid->Start3DProjectThread();
        return;
    }
    if (type == QLatin1String("10")) {
        // The given kind is tested just to see that some viewer is configured; the job started is
        // always kind 9.
        if (kind == -1 && first == -1)
            return;
        copy();
        grid->Start3DViewerThread(9, 0);
        return;
    }
    if (type == QLatin1String("11")) {
        CONFIG_INFO* config = grid->Config();
        bool shareFailed = false;
        const QString root =
            config ? DialogStorageRoot(parent, *config, record.STORAGE_NUM, DayLogPath(), &shareFailed) : QString();
        if (root.isEmpty())
            return;
        // Folder and file name are joined without a separator, so FILE_PATH has to end with its
        // own.
        const QString stl = tz::JoinPath(root, tz::ToNativePath(record.FILE_PATH + record.FILE_NAME));
        tz::OpenWithDesktop(stl);
        return;
    }
    if (type == QLatin1String("12"))
        return;
    if (form && form->HasLoadPatient())
        grid->ShowImageByType(record);
}

void Browser3DLink::Open3DViewerDefault(QWidget* parent, const PATIENT_TABLE& patient, const IMAGE_TABLE& record)
{
    auto* form = qobject_cast<CSelPatForm*>(parent);
    CImageViewWnd* grid = GridOf(parent);
    if (!grid)
        return;
    if (form && form->m_bImagesLoading) {
        ::MessageBox(nullptr, GetMultiString(20, 4), GetMultiString(20, 3));
        return;
    }
    // Tested before the records are stored, so a refused request leaves the grid's records as they
    // were.
    if (grid->Is3DBusy())
        return;
    grid->m_3DPatient = patient;
    grid->m_3DImage = record;
    // Kind 0 with variant 1 is the import job, in which RunViewer3DJob sends a "02" record through
    // the project download.
    grid->Start3DViewerThread(0, 1);
}

bool Browser3DLink::IsPreparing3D() const
{
    // Looks at the link's own grid, not at a grid that belongs to a panel.
    return m_grid && m_grid->Is3DBusy();
}

void Browser3DLink::StartFaceDownload(const IMAGE_TABLE& record)
{
    CImageViewWnd* grid = m_grid;
    if (!grid || grid->Is3DBusy())
        return;
    // Only the record is replaced; the job's snapshot takes the patient already set on the grid.
    grid->m_3DImage = record;
    grid->Start3DViewerThread(9, 0);
}

Browser3DLink& TheBrowser3DLink()
{
    static Browser3DLink link;
    return link;
}

void InstallViewer3D()
{
    // Static because its address is handed out below and has to stay valid after this function
    // returns.
    static Viewer3DJobs jobs;
    SetViewer3D(&jobs);
    SetBrowser3D(&TheBrowser3DLink());
}

void InstallViewer3DOn(CViriVedozaView* view)
{
    if (!view)
        return;
    // The lambdas hold a bare view pointer and are stored in that same view; a copy taken
    // elsewhere must not be called after the view is gone.
    view->m_registerOnDemandProject = [view] { return RegisterOnDemandProject(view); };
    view->m_registerTesk3DProject = [view] { return RegisterTesk3DProject(view); };
    view->m_viewerOutputWatch = [view](tz::JobContext& job) { Viewer3DOutputWatchThreadProc(view, job); };
}

void Browser3DLink::Stop3DModuleWatch()
{
    // Stops the same shared watch that the host's Start3DModuleWatch starts.
    TheVuraModuleWatch().Stop();
}
