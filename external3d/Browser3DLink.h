#pragma once
// The patient panel's 3D openings: from a record's TYPE_CODE, [SETTING] "3DView" and the configured viewer kinds,
// the job to start, the STL file to hand to the desktop, or the 2D image to show in the grid; and the CT and
// panorama reconstruction requests (one job of each kind at a time).
#include "Browser3D.h"
#include "JobRunner.h"

#include <QPointer>

#include <atomic>

class CSession;

class CImageViewWnd;
class CViriVedozaView;

class Browser3DLink final : public RefusingBrowser3D {
public:
    void Open3DViewer(QWidget* parent, const PATIENT_TABLE& patient, const IMAGE_TABLE& record, bool copyCurrent,
                      int kind, int faceCount) override;
    void Open3DViewerDefault(QWidget* parent, const PATIENT_TABLE& patient, const IMAGE_TABLE& record) override;
    bool IsPreparing3D() const override;
    void Stop3DModuleWatch() override;
    void StartFaceDownload(const IMAGE_TABLE& record) override;
    // CtRecon.cpp
    int RunCTReconDialog(QWidget* parent) override;
    void StartCTRecon(QWidget* parent, const CT_RECON_REQUEST& request) override;
    // PanoRecon.cpp
    int RunPanoReconDialog(QWidget* parent) override;
    void StartPanoRecon(QWidget* parent, const IMAGE_TABLE& record, int choice) override;

    // The program's grid, for requests that name no panel (the thumbnail strip's face scans).
    void SetGrid(CImageViewWnd* grid) { m_grid = grid; }

private:
    CImageViewWnd* GridOf(QWidget* parent) const;
    // True, after (20,6) over parent, while that kind's job runs or the view's flag of it is set.
    bool RefuseReconWhileBusy(QWidget* parent, const tz::JobHandle& job, std::atomic<int> CSession::*busy) const;
    QPointer<CImageViewWnd> m_grid;
    tz::JobHandle m_ctReconJob;    // the CT reconstruction job running, if any
    tz::JobHandle m_panoReconJob;  // the panorama set-up and reconstruction, if running
};

// The program's one instance (installed by InstallViewer3D).
Browser3DLink& TheBrowser3DLink();
