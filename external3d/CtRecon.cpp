// Placeholder: the CT reconstruction jobs are being built.
#include "Browser3DLink.h"
#include "CImageViewWnd.h"

int Browser3DLink::RunCTReconDialog(QWidget* parent)
{
    return RefusingBrowser3D::RunCTReconDialog(parent);
}

void Browser3DLink::StartCTRecon(const CT_RECON_REQUEST&) {}
