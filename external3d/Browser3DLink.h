#pragma once
// The patient panel's 3D openings: from a record's TYPE_CODE, [SETTING] "3DView" and the configured viewer kinds,
// the job to start, the STL file to hand to the desktop, or the 2D image to show in the grid. The reconstruction
// requests stay refused until their work is installed.
#include "Browser3D.h"

#include <QPointer>

class CImageViewWnd;

class Browser3DLink final : public RefusingBrowser3D {
public:
    void Open3DViewer(QWidget* parent, const PATIENT_TABLE& patient, const IMAGE_TABLE& record, bool copyCurrent,
                      int kind, int faceCount) override;
    void Open3DViewerDefault(QWidget* parent, const PATIENT_TABLE& patient, const IMAGE_TABLE& record) override;
    bool IsPreparing3D() const override;
    void Stop3DModuleWatch() override;
    void StartFaceDownload(const IMAGE_TABLE& record) override;

    // The program's grid, for requests that name no panel (the thumbnail strip's face scans).
    void SetGrid(CImageViewWnd* grid) { m_grid = grid; }

private:
    CImageViewWnd* GridOf(QWidget* parent) const;
    QPointer<CImageViewWnd> m_grid;
};

// The program's one instance (installed by InstallViewer3D).
Browser3DLink& TheBrowser3DLink();
