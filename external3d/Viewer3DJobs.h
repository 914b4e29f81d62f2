#pragma once
// The 3D jobs: one at a time per viewer grid, guarded by its loading window's busy flag and stopped by its Cancel.
// A starter (GUI thread) sets the flags, shows the loading window, copies what the job needs and starts the job;
// the job downloads on its own thread and calls the launcher of the viewer kind; every end of the job hides the
// window and clears both flags. The job's logic runs without a thread too (RunViewer3DJob), so tests call it.
#include "Job3D.h"
#include "Viewer3D.h"

#include <QString>
#include <functional>

class CImageViewWnd;

// The job of a viewer kind and variant; None for kinds without one (5, 7, unknown).
enum class Job3DWork {
    None,
    OnDemandImport,  // kinds 0, 1 variant 1: project or CT download, LaunchScriptViewer (0, import)
    OnDemandPlain,   // kinds 0, 1 variant 0: CT download, LaunchScriptViewer (0)
    Tesk3DImport,    // kind 8 variant 1
    Tesk3DOutput,    // kind 8 variant 0
    Xelis,           // kind 2
    Vura,            // kind 3
    InVivo,          // kind 6
    Face,            // kind 9: face download, LaunchTesk3DFaceViewer
    R2Gate,          // kind 4: the implant-planning link
};
Job3DWork JobOfKind(int kind, int variant);
// The job's name as the logs and the job runner show it ("DownloadCTForOnDemandThreadProc", ...).
QString JobName(Job3DWork work);

// A CT-volume (or face) job of job.kind and job.variant: the download, then the launch unless cancelled; a failed
// CT download shows (19,0) in a box titled (19,1).
void RunViewer3DJob(JOB3D_CONTEXT& job, IJob3DHost& host);
// The launcher of a kind after a successful download (nothing when the job was cancelled).
void Launch3DViewerByKind(JOB3D_CONTEXT& job, IJob3DHost& host, int kind, bool import);
// The project job: the viewer of entry cfg.m_nCur3DViewer opens the saved project job.image.
void RunProject3DJob(JOB3D_CONTEXT& job, IJob3DHost& host);

// The saved-project downloads and launchers and the VURA and InVivoDental modules: the program's own by default
// (DefaultViewer3DHooks); one set empty says that this viewer is not available ((20,108)) and counts as failed.
struct VIEWER3D_HOOKS {
    std::function<int(JOB3D_CONTEXT&, IJob3DHost&)> downloadCTProject;
    std::function<int(JOB3D_CONTEXT&, IJob3DHost&)> downloadTesk3DProject;
    std::function<int(JOB3D_CONTEXT&, IJob3DHost&)> downloadVuraProject;
    std::function<bool(JOB3D_CONTEXT&, IJob3DHost&, int kind)> launchProjectViewer;
    std::function<bool(JOB3D_CONTEXT&, IJob3DHost&)> launchXelisProjectViewer;
    std::function<bool(JOB3D_CONTEXT&, IJob3DHost&)> launchVuraModule;
    std::function<bool(JOB3D_CONTEXT&, IJob3DHost&)> launchInVivoDental;
};
VIEWER3D_HOOKS DefaultViewer3DHooks();
VIEWER3D_HOOKS& Viewer3DHooks();

// The own viewer's waiting window: the bar moves 5 per 200 ms; it ends when the frame's "Tesk3DOpen" flag was read
// set, or after six sweeps of 0..100. Returns the sweeps done.
struct TESK3D_WAIT_IO {
    std::function<void(int)> setProgressPos;
    std::function<bool()> opened;        // reads the frame's m_bTesk3DOpened
    std::function<void(int ms)> sleep;
};
int RunTesk3DWait(const TESK3D_WAIT_IO& io);

// The program's implementation on the grids: starters, the bridge's request, the host of the real program.
class Viewer3DJobs final : public IViewer3D {
public:
    void Start3DViewerThread(CImageViewWnd* grid, int kind, int variant) override;
    void Start3DProjectThread(CImageViewWnd* grid) override;
    void OpenCTIn3DViewer(CImageViewWnd* grid, const QString& patientId, const QString& fileName) override;
};

// Installs Viewer3DJobs as the grids' 3D work and the browser's 3D openings (start-up).
void InstallViewer3D();
// The view's part: the registrations of saved projects and the viewers' output watcher (when its panels are made).
class CViriVedozaView;
void InstallViewer3DOn(CViriVedozaView* view);
