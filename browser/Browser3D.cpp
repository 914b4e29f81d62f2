/*
 * Keeps the one IBrowser3D that callers reach through Browser3D(). Until SetBrowser3D installs
 * another, and again after it is given null, that is RefusingBrowser3D, which answers each request
 * with a message box.
 */
#include "Browser3D.h"
#include "AppConfig.h"
#include "MessageBox.h"

void RefusingBrowser3D::Open3DViewer(QWidget* parent, const PATIENT_TABLE&, const IMAGE_TABLE&, bool, int, int)
{
    Refuse(parent);
}

void RefusingBrowser3D::Open3DViewerDefault(QWidget* parent, const PATIENT_TABLE&, const IMAGE_TABLE&)
{
    Refuse(parent);
}

int RefusingBrowser3D::RunCTReconDialog(QWidget* parent)
{
    Refuse(parent);
    return -1;
}

int RefusingBrowser3D::RunPanoReconDialog(QWidget* parent)
{
    Refuse(parent);
    return -1;
}

void RefusingBrowser3D::StartFaceDownload(const IMAGE_TABLE&)
{
    Refuse(nullptr);
}

void RefusingBrowser3D::Refuse(QWidget* parent)
{
    ::MessageBox(parent, GetMultiString(20, 108), GetMultiString(20, 3));
}

namespace {
RefusingBrowser3D g_none;
IBrowser3D* g_services = &g_none;
}  // namespace

IBrowser3D& Browser3D()
{
    return *g_services;
}

// The pointer is kept, not owned: the object must outlive its use here or be replaced first.
void SetBrowser3D(IBrowser3D* services)
{
    g_services = services ? services : &g_none;
}
