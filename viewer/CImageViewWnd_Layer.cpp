// The multi-layer view of a panorama: the layer region in the second grid pane and its "Apply".
// The region image (the panorama's companion layer image) has one owner, the panorama: the layer view only shows
// it and lets go of it before it is freed.
#include "CImageViewWnd.h"
#include "AppConfig.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "CViriVedozaView.h"
#include "LogFile.h"
#include "MessageBox.h"

#include <QPushButton>

namespace {

// The layer view's window follows the one the region image was given (its automatic window).
void TakeRegionWindow(CMedImage* view)
{
    if (const ik::DisplayState* d = ik::Display(view->m_hImage)) {
        view->m_nWindowCenter = view->m_nDefaultWindowCenter = d->center;
        view->m_nWindowWidth = view->m_nDefaultWindowWidth = d->width;
        view->m_dRescaleSlope = d->slope;
        view->m_dRescaleIntercept = d->intercept;
    }
    ik::ImageInfo(view->m_hImage, &view->m_nWidth, &view->m_nHeight, &view->m_nBitsPerPixel);
}

} // namespace

void CImageViewWnd::MakeLayerView()
{
    CImageWnd* first = Pane(0);
    CImageWnd* second = Pane(1);
    CMedImage* pano = first ? first->Image() : nullptr;
    if (!second || !pano || !ik::ImageIsValid(pano->m_hLayerImage))
        return;
    ReleaseLayerView();

    auto* view = new CMedImage;
    view->Reset();
    view->ReleaseImage(false);
    // The panorama's header and display choices, never its file: nothing done on the view may reach the store.
    view->m_Info = pano->m_Info;
    view->m_pConfig = pano->m_pConfig;
    view->m_strLogPath = pano->m_strLogPath;
    view->m_strTypeCode = pano->m_strTypeCode;
    view->m_strTypeCodeSub = pano->m_strTypeCodeSub;
    view->m_nZoomPercent = pano->m_nZoomPercent;
    view->m_nZoomPercentPano = pano->m_nZoomPercentPano;
    view->m_nZoomPercentIntra = pano->m_nZoomPercentIntra;
    view->m_nZoomPercentCamera = pano->m_nZoomPercentCamera;
    view->m_nZoomPercentTmj = pano->m_nZoomPercentTmj;
    view->m_bHasPixelSpacing = pano->m_bHasPixelSpacing;
    view->m_nPixelSpacingX = pano->m_nPixelSpacingX;
    view->m_nPixelSpacingY = pano->m_nPixelSpacingY;
    view->m_hImage = pano->m_hLayerImage;
    view->m_hDisplayImage = view->m_hImage;
    view->m_bLayerView = true;
    view->m_bLoaded = true;
    TakeRegionWindow(view);
    m_pLayerView = view;

    second->m_bMultiLayerActive = false;
    second->m_nRegionWidth = first->m_nRegionWidth;
    second->m_nRegionHeight = first->m_nRegionHeight;
    second->m_nCurrentLayer = first->m_nCurrentLayer;
    second->SetImage(view, false, false);
    view->ZoomToFit(nullptr, false);

    const QRect r = second->rect();
    QPushButton* button = nullptr;
    CImageWnd::CreateKitButton(second, kCmdApplyLayer,
                               QRect(QPoint(r.width() - 70, r.height() - 30), QPoint(r.width() - 6, r.height() - 6)),
                               QStringLiteral("Apply"), nullptr, &button);
    m_pApplyButton = button;
    connect(button, &QPushButton::clicked, second, [second]() {
        if (QWidget* parent = second->parentWidget())
            tz::SendMessage(parent, WM_PANE_APPLY_LAYER, WPARAM(second->m_nIndex), 0);
    });
    // The pane may go with a layout change; the grid must not keep the button's address then.
    connect(button, &QObject::destroyed, this, [this, button]() {
        if (m_pApplyButton == button)
            m_pApplyButton = nullptr;
    });
}

void CImageViewWnd::RefreshLayerView()
{
    if (m_bLayerBusy)
        return;
    CImageWnd* first = Pane(0);
    CImageWnd* second = Pane(1);
    if (!first || !second || !m_pLayerView || second->Image() != m_pLayerView || !first->Image())
        return;
    m_bLayerBusy = true;
    first->m_nCurrentLayer = second->m_nCurrentLayer;
    first->ShowLayer();
    const HIGEAR region = first->Image()->m_hLayerImage;
    if (m_pLayerView->m_hImage != region) {
        // A new region image: the old one was the panorama's and is gone already; the view shows the new one.
        m_pLayerView->m_hImage = region;
        m_pLayerView->m_hDisplayImage = region;
        TakeRegionWindow(m_pLayerView);
        second->SetImage(m_pLayerView, false, false);
        m_pLayerView->ZoomToFit(nullptr, false);
    } else {
        TakeRegionWindow(m_pLayerView);
    }
    second->update();
    m_bLayerBusy = false;
}

void CImageViewWnd::OnApplyLayer()
{
    CImageWnd* first = Pane(0);
    CMedImage* pano = first ? first->Image() : nullptr;
    if (!pano)
        return;
    // The panorama's stored pixels are needed only now; they stay with the pane for the next Apply.
    first->LoadFullPixels();
    if (!first->CanApplyLayer()) {
        ::MessageBox(this, GetMultiString(19, 121).arg(pano->m_strFilePath));
        return;
    }
    IMAGE_INFO header = pano->m_Info;
    first->ApplyLayerToImage();
    first->FreeLayerBuffers();
    pano->InitWindowLevel();
    pano->ApplyModalityAndVoiLut();
    pano->CreateDicomDataset(&header, true);
    ik::DisplayContrast(pano->m_hImage, pano->m_dRescaleSlope, 0.0, pano->m_nWindowCenter, pano->m_nWindowWidth, 1.0);

    // The region is part of the panorama now: the view, its button and the region image go.
    ReleaseLayerView();
    ik::ImageDelete(pano->m_hLayerImage);
    pano->m_hLayerImage = 0;
    first->m_bMultiLayerShown = false;
    first->m_bMultiLayerActive = false;
    first->update();

    QString error;
    if (!pano->SaveDicomFileReplacing(pano->m_strFilePath, &error)) {
        const QString text = GetMultiString(19, 122).arg(error);
        if (m_pView)
            m_pView->WriteLog(QStringLiteral("Multi-Layer apply: ") + error, 1);
        else
            WriteDayLog(QStringLiteral("Multi-Layer apply: ") + error, 0);
        ::MessageBox(this, text);
    }
}

void CImageViewWnd::ReleaseLayerView()
{
    if (QPushButton* button = m_pApplyButton) {
        m_pApplyButton = nullptr;
        disconnect(button, &QObject::destroyed, this, nullptr);
        button->hide();
        // It may be the button whose click is being handled.
        button->deleteLater();
    }
    CMedImage* view = m_pLayerView;
    if (!view)
        return;
    m_pLayerView = nullptr;
    for (CImageWnd* pane : ModePanes())
        if (pane && pane->Image() == view)
            pane->SetImage(nullptr, false, false);
    for (CImageWnd* pane : m_pPanes)
        if (pane && pane->Image() == view)
            pane->SetImage(nullptr, false, false);
    if (CMedImage::s_pHistogramImage == view)
        CMedImage::s_pHistogramImage = nullptr;
    if (m_pComparePick == view)
        m_pComparePick = nullptr;
    // The region image is the panorama's: the view lets go of it and frees only what it made itself.
    const HIGEAR region = view->m_hImage;
    view->m_hImage = 0;
    if (view->m_hDisplayImage == region)
        view->m_hDisplayImage = 0;
    delete view;
}
