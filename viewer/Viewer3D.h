#pragma once
// What the image grid asks of the outside 3D work: the grid's 3D members (m_3DPatient, m_3DImage, the loading
// window's flags) are filled by the callers, and these start the one job that opens them. The 3D work installs
// its implementation at start-up; without one each request shows that no 3D viewer is available.
#include <QString>

class CImageViewWnd;

class IViewer3D {
public:
    virtual ~IViewer3D() = default;
    // The CT-volume job of a viewer kind (variant 1: the importing variant of kinds 0, 1 and 8).
    virtual void Start3DViewerThread(CImageViewWnd* grid, int kind, int variant) = 0;
    // The job that opens the saved 3D project m_3DImage in the viewer of entry m_nCur3DViewer.
    virtual void Start3DProjectThread(CImageViewWnd* grid) = 0;
    // The chart bridge's request: the patient's CT of that file name in the first configured viewer.
    virtual void OpenCTIn3DViewer(CImageViewWnd* grid, const QString& patientId, const QString& fileName) = 0;
};

// The installed implementation, or null.
IViewer3D* Viewer3D();
void SetViewer3D(IViewer3D* services);
