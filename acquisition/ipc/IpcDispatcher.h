#pragma once
// The main view's dispatcher of the texts the capture programs, the reconstructions and the chart bridge write into
// the channel: it acknowledges a finished capture and starts its import as a job, shows an outside reconstruction's
// progress, reloads the database, and hands the order, chart and 3D-viewer texts to their subsystems. The imports
// themselves are entries the program hands to the dispatcher when it makes a view's panels.
#include "JobRunner.h"

#include <QString>
#include <QStringList>

#include <functional>

class CJobSession;
class CViriVedozaView;

// An import's work on its job thread, with the view's session as it was when the job started; its result is the
// import's own (0 done, -1 nothing or failed).
using ImportEntry = std::function<int(const CJobSession& js, const tz::CancelToken& token)>;
// The 2D import, with the capture kind it was started for ("PANO", "CEP", "INTR", "CAM", "TMJ").
using Import2DEntry = std::function<int(const CJobSession& js, const QString& kind, const tz::CancelToken& token)>;

struct IpcEntries {
    Import2DEntry import2D;        // "[IPC_MULTI_PANO]" ... and the panorama reconstruction's 100 %
    ImportEntry importCT;          // "[IPC_FALMERO]"
    ImportEntry importMultiCT;     // "[IPC_MULTI_CT__]"
    ImportEntry importMultiCT1;    // "[IPC_MULTI_CT_1]" and the CT reconstruction's 100 %
    ImportEntry importMultiTmj;    // "[IPC_MULTI_TMJ2]"
    // "[IPC_CALL_3DVIEWER_<ID>_<file>]" on the GUI thread.
    std::function<void(CViriVedozaView* view, const QString& patientId, const QString& fileName)> open3DViewer;
    // Unloads the toolbar's TWAIN source manager before an intra-oral import ([Setting] ReleaseTwain=0 of
    // ./info_INTRA.ini), on the GUI thread.
    std::function<void(CViriVedozaView* view)> releaseTwain;
};
// The capture imports' entries it lacks, by the texts they serve (empty when it has them all).
QStringList MissingCaptureEntries(const IpcEntries& entries);

// Makes the view's channel handler the dispatcher over these entries (given when the view's panels are made).
// Without every capture import it installs nothing, logs what is missing and answers false: the program would
// otherwise drop those captures unseen. The 3D-viewer and TWAIN entries may be left out (their texts are logged).
bool InstallIpcDispatcher(CViriVedozaView* view, IpcEntries entries);
// One text, as the view's handler gets it (GUI thread; the view has logged it already).
void DispatchIpcText(CViriVedozaView* view, const IpcEntries& entries, const QString& text);

// Starts an import as a job of the view's session (GUI thread): counted in m_nImportJobsRunning, kept in
// m_importJobs (joined at shutdown), run only after any other import of the session has ended, on a connection of
// its own. ownsBusy: the caller set m_bImportBusy for it, and the job clears it when it ends (a job never clears a
// flag it does not own).
tz::JobHandle StartImportJob(CViriVedozaView* view, const QString& name, bool ownsBusy, ImportEntry entry);
// Starts other work of the view's session as a job kept in m_importJobs (joined at shutdown), on a connection of its
// own (GUI thread).
tz::JobHandle StartViewJob(CViriVedozaView* view, const QString& name,
                           std::function<void(const CJobSession& js, const tz::CancelToken&)> work);

// "[IPC_CALL_3DVIEWER_<ID>_<file>]": the text before the first "]" without its prefix, split at its last "_" (a
// chart number holding "_" arrives whole); without "_" it is all patient ID.
void Parse3DViewerRequest(const QString& text, QString* patientId, QString* fileName);
// The number of a progress text: the leading digits between the first ":" and the first "]" (0 without them).
int ProgressPercent(const QString& text);
