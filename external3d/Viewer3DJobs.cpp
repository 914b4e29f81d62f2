/*
 * Turns a viewer kind and variant into a job, runs its download and then calls the launcher that
 * fits. Volume and face jobs go through RunViewer3DJob and Launch3DViewerByKind, while saved
 * projects go through RunProject3DJob, which picks a download and a launcher from the shared hook
 * table. The code reaches the program through the host interface, so it needs no window of its
 * own. The launch depends on the download's result and on the cancel state read after it.
 */
#include "Viewer3DJobs.h"

#include "AppConfig.h"
#include "CtDownload.h"
#include "Modules3D.h"
#include "ProjectDownload.h"
#include "ProjectLaunch.h"
#include "R2GateLink.h"
#include "ViewerLaunch.h"

// The variant matters for kinds 0, 1 and 8 alone, and a value other than 1 counts as 0. Kinds 0
// and 1 share their jobs: kind 1 with variant 1 gives OnDemandImport, which LaunchOfWork later
// launches as kind 0.
Job3DWork JobOfKind(int kind, int variant)
{
    switch (kind) {
    case 0:
    case 1:
        return variant == 1 ? Job3DWork::OnDemandImport : Job3DWork::OnDemandPlain;
    case 2:
        return Job3DWork::Xelis;
    case 3:
        return Job3DWork::Vura;
    case 4:
        return Job3DWork::R2Gate;
    case 6:
        return Job3DWork::InVivo;
    case 8:
        return variant == 1 ? Job3DWork::Tesk3DImport : Job3DWork::Tesk3DOutput;
    case 9:
        return Job3DWork::Face;
    default:
        return Job3DWork::None;
    }
}

QString JobName(Job3DWork work)
{
    switch (work) {
    case Job3DWork::OnDemandImport: return QStringLiteral("DownloadForOnDemandImportThreadProc");
    case Job3DWork::OnDemandPlain: return QStringLiteral("DownloadCTForOnDemandThreadProc");
    case Job3DWork::Tesk3DImport: return QStringLiteral("DownloadCTForTesk3DThreadProc");
    case Job3DWork::Tesk3DOutput: return QStringLiteral("DownloadCTForTesk3DOutputThreadProc");
    case Job3DWork::Xelis: return QStringLiteral("DownloadCTForXelisThreadProc");
    case Job3DWork::Vura: return QStringLiteral("DownloadCTForVuraThreadProc");
    case Job3DWork::InVivo: return QStringLiteral("DownloadCTForInVivoThreadProc");
    case Job3DWork::Face: return QStringLiteral("DownloadCTWithFaceThreadProc");
    case Job3DWork::R2Gate: return QStringLiteral("R2GateLinkThreadProc");
    case Job3DWork::None: break;
    }
    return QString();
}

int RunTesk3DWait(const TESK3D_WAIT_IO& io)
{
    // The bar reaches 100 on the 20th step, so a sweep lasts 20 x 200 ms = 4 s. Without the opened
    // flag the loop ends after the sixth sweep, about 24 s in all.
    int pos = 0;
    int sweeps = 0;
    for (;;) {
        pos += 5;
        if (io.setProgressPos)
            io.setProgressPos(pos);
        // Read before the sleep, so a flag set during the sleep is noticed one step later. If it
        // is found on step 3, the result is 0, because no sweep was completed.
        const bool opened = io.opened && io.opened();
        if (io.sleep)
            io.sleep(200);
        if (pos > 99) {
            ++sweeps;
            pos = 0;
        }
        if (sweeps > 5 || opened)
            return sweeps;
    }
}

// ---- the jobs' logic (any thread) ----

namespace {

QString ModuleOf(const CONFIG_INFO& cfg, int kind)
{
    const int i = cfg.FindViewerIndex(kind);
    return i >= 0 ? cfg.m_strViewerModule[i] : QString();
}

// A viewer whose work is not in this installation.
int Unavailable(IJob3DHost& host)
{
    host.ShowMessage(GetMultiString(20, 108), GetMultiString(20, 3));
    // Zero lets this call stand in for a missing download hook, whose callers take 0 as failure.
    return 0;
}

// Runs an installed hook, or says that its viewer is not available.
template <typename Hook, typename... Extra>
void CallHook(const Hook& hook, JOB3D_CONTEXT& job, IJob3DHost& host, Extra... extra)
{
    // The launcher's bool result is dropped here, so a launcher has to report its own failure
    // through the host.
    if (hook)
        hook(job, host, extra...);
    else
        Unavailable(host);
}

void ShowCtDownloadFailed(IJob3DHost& host, const QString& loadError)
{
    const QString text = GetMultiString(19, 0);
    host.ShowMessage(loadError.isEmpty() ? text : text + QStringLiteral("\r\n") + loadError, GetMultiString(19, 1));
}

// The kind and import flag a job's launch uses.
struct LaunchOf {
    int kind;
    bool import;
};
LaunchOf LaunchOfWork(Job3DWork work)
{
    switch (work) {
    case Job3DWork::OnDemandImport: return {0, true};
    case Job3DWork::OnDemandPlain: return {0, false};
    case Job3DWork::Tesk3DImport: return {8, true};
    case Job3DWork::Tesk3DOutput: return {8, false};
    case Job3DWork::Xelis: return {2, false};
    case Job3DWork::Vura: return {3, false};
    case Job3DWork::InVivo: return {6, false};
    case Job3DWork::Face: return {9, false};
    // Kind -1 matches no case in Launch3DViewerByKind, so such a job would launch nothing.
    default: return {-1, false};
    }
}

} // namespace

VIEWER3D_HOOKS DefaultViewer3DHooks()
{
    VIEWER3D_HOOKS hooks;
    hooks.downloadCTProject = DownloadCTProject;
    hooks.downloadTesk3DProject = DownloadTesk3DProject;
    hooks.downloadVuraProject = DownloadVuraProject;
    hooks.launchProjectViewer = LaunchProjectViewer;
    hooks.launchXelisProjectViewer = LaunchXelisProjectViewer;
    hooks.launchVuraModule = LaunchVuraModule;
    hooks.launchInVivoDental = LaunchInVivoDental;
    return hooks;
}

VIEWER3D_HOOKS& Viewer3DHooks()
{
    // Filled on the first call and handed out by reference, so a replaced hook takes effect for
    // later lookups. Jobs read it without a lock; replace hooks only while no job is running.
    static VIEWER3D_HOOKS hooks = DefaultViewer3DHooks();
    return hooks;
}

void Launch3DViewerByKind(JOB3D_CONTEXT& job, IJob3DHost& host, int kind, bool import)
{
    // The download may have finished after the user pressed Cancel, so the state is read once more
    // before a program is started.
    if (host.IsCancelled())
        return;
    VIEWER3D_HOOKS& hooks = Viewer3DHooks();
    switch (kind) {
    case 0:
    case 1:
    case 2:
        LaunchScriptViewer(job, host, ModuleOf(job.cfg, kind), kind, import);
        break;
    case 3:
        CallHook(hooks.launchVuraModule, job, host);
        break;
    case 6:
        CallHook(hooks.launchInVivoDental, job, host);
        break;
    case 8:
        LaunchTesk3DViewer(job, host, ModuleOf(job.cfg, 8), 8, import);
        break;
    case 9:
        // The face viewer is launched with the module path configured for kind 8, though the kind
        // passed on is 9.
        LaunchTesk3DFaceViewer(job, host, ModuleOf(job.cfg, 8), 9, import);
        break;
    default:
        break;
    }
}

void RunViewer3DJob(JOB3D_CONTEXT& job, IJob3DHost& host)
{
    const Job3DWork work = JobOfKind(job.kind, job.variant);
    if (work == Job3DWork::None)
        return;
    host.WriteLog(QStringLiteral("%1 : %2 %3").arg(JobName(work), job.image.PATIENT_ID, job.image.FILE_NAME), 2);
    if (work == Job3DWork::R2Gate) {
        RunR2GateLink(job, host);
        return;
    }
    if (work == Job3DWork::Face) {
        // The face download reports its own failure.
        if (DownloadFace3D(job, host, QString(), false) == 1)
            Launch3DViewerByKind(job, host, 9, false);
        return;
    }
    bool downloaded = false;
    if (work == Job3DWork::OnDemandImport && job.image.TYPE_CODE == QLatin1String("02")) {
        // A saved project goes through the project download, which reports its own failures.
        VIEWER3D_HOOKS& hooks = Viewer3DHooks();
        // A missing hook shows its message and yields 0, so both kinds of failure leave here
        // without the CT failure box below.
        if (!(hooks.downloadCTProject ? hooks.downloadCTProject(job, host) : Unavailable(host)))
            return;
        downloaded = true;
    } else {
        downloaded = DownloadCT3D(job, host, QString(), false) == 1;
    }
    if (!downloaded) {
        ShowCtDownloadFailed(host, job.loadError);
        return;
    }
    const LaunchOf launch = LaunchOfWork(work);
    Launch3DViewerByKind(job, host, launch.kind, launch.import);
}

void RunProject3DJob(JOB3D_CONTEXT& job, IJob3DHost& host)
{
    const int entry = job.cfg.m_nCur3DViewer;
    // The index is checked before the array is read. An entry of -1, or one at kMaxViewers or
    // above, gives kind -1 and ends in the default case without a log line.
    const int kind = entry >= 0 && entry < kMaxViewers ? job.cfg.m_nViewerKind[entry] : -1;
    VIEWER3D_HOOKS& hooks = Viewer3DHooks();
    std::function<int(JOB3D_CONTEXT&, IJob3DHost&)> download;
    switch (kind) {
    case 0:
    case 1:
    case 2:
        download = hooks.downloadCTProject;
        break;
    case 8:
        download = hooks.downloadTesk3DProject;
        break;
    case 3:
        download = hooks.downloadVuraProject;
        break;
    default:
        return;  // kinds without a project viewer: nothing to download or launch
    }
    host.WriteLog(QStringLiteral("Download3DProjectThreadProc : %1 kind %2").arg(job.image.FILE_NAME).arg(kind), 2);
    // The launchers below are called directly and not through Launch3DViewerByKind, so the cancel
    // check has to be made here.
    if (!(download ? download(job, host) : Unavailable(host)) || host.IsCancelled())
        return;
    switch (kind) {
    case 0:
    case 1:
    case 8:
        CallHook(hooks.launchProjectViewer, job, host, kind);
        break;
    case 2:
        CallHook(hooks.launchXelisProjectViewer, job, host);
        break;
    case 3:
        CallHook(hooks.launchVuraModule, job, host);
        break;
    default:
        break;
    }
}
