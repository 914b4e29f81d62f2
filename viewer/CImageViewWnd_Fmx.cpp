// The image menu's split and FMX commands: crop frames in the first grid pane.
#include "CImageViewWnd.h"
#include "CImageWnd.h"

#include "AppConfig.h"
#include "IniFile.h"
#include "PanoFMX.h"

PanoFMX* CImageViewWnd::FmxDialog()
{
    if (!m_pPanoFmx)
        m_pPanoFmx = new PanoFMX(this);
    return m_pPanoFmx;
}

// Only marks the first pane; the cut itself starts with a right press in a frame.
void CImageViewWnd::OnSplit()
{
    if (CImageWnd* pane = Pane(0))
        pane->m_bSplit = true;
}

void CImageViewWnd::OnFmxMouseSeries()
{
    CImageWnd* pane = Pane(0);
    if (!pane)
        return;
    // Read when the command runs, never while painting.
    const int mode = ::GetPrivateProfileInt(QStringLiteral("Setting"), QStringLiteral("ShowCrop"), 2, GetMainIniPath());
    if (mode == 1) {
        PanoFMX* dlg = FmxDialog();
        if (dlg->exec() != QDialog::Accepted)
            return;
        pane->RemoveOverlayObjects();
        pane->m_nCropKind = dlg->m_nCount;
        if (dlg->m_nSizeIndex != 5)
            pane->CreateFilmFrames(dlg->m_nSizeIndex, dlg->m_nCount);
        else
            pane->m_bCropDrawing = true;
    } else if (mode == 2) {
        pane->RemoveOverlayObjects();
        pane->CreateFmxFrames();
    }
}
