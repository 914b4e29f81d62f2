// The grid's 3D members: the requests go to the installed 3D work.
#include "CImageViewWnd.h"

#include "AppConfig.h"
#include "CLoadingDlg.h"
#include "MessageBox.h"
#include "Viewer3D.h"

namespace {
// Null until SetViewer3D is called, so the members below test it on each request.
IViewer3D* g_viewer3D = nullptr;
}

IViewer3D* Viewer3D()
{
    return g_viewer3D;
}

// Keeps the bare pointer and deletes nothing, so the object must stay alive until another pointer
// or null replaces it.
void SetViewer3D(IViewer3D* services)
{
    g_viewer3D = services;
}

bool CImageViewWnd::Is3DBusy() const
{
    // Without a loading dialog the left side is false and the flag is not read: no dialog counts
    // as not busy.
    return m_pLoadingDlg && m_pLoadingDlg->m_bBusy.load() != 0;
}

bool CImageViewWnd::Is3DCancelled() const
{
    return m_pLoadingDlg && m_pLoadingDlg->m_bCancel.load() != 0;
}

void CImageViewWnd::Start3DViewerThread(int kind, int variant)
{
    if (IViewer3D* v = Viewer3D())
        v->Start3DViewerThread(this, kind, variant);
    else
        ::MessageBox(this, GetMultiString(20, 108), GetMultiString(20, 3));
}

void CImageViewWnd::Start3DProjectThread()
{
    if (IViewer3D* v = Viewer3D())
        v->Start3DProjectThread(this);
    else
        ::MessageBox(this, GetMultiString(20, 108), GetMultiString(20, 3));
}

void CImageViewWnd::OpenCTIn3DViewer(const QString& patientId, const QString& fileName)
{
    // With no viewer installed the request is dropped silently, unlike the two starts above, which
    // show a message.
    if (IViewer3D* v = Viewer3D())
        v->OpenCTIn3DViewer(this, patientId, fileName);
}
