// The grid's command map: the image menu, the consultation and zoom-area popups, the consultation group buttons
// and the playback buttons send their command ids here.
#include "CImageViewWnd.h"
#include "AppConfig.h"
#include "CONFIG_INFO.h"
#include "CViriVedozaView.h"
#include "MessageBox.h"
#include "ViewerBrowser.h"

// Returns true when the id belongs to the grid and false only for ids it does not know, so a
// caller can pass those on. True does not mean that something happened: a command whose callback
// is unset is still reported as handled.
bool CImageViewWnd::OnCommand(int id)
{
    // Library entries fill a contiguous id range instead of having one constant each, so they are
    // tested before the switch and the raw id is passed on for OnImplantEntry to turn into a
    // position.
    if (id >= kCmdImplantEntryFirst && id <= kCmdImplantEntryLast) {
        OnImplantEntry(id);
        return true;
    }
    switch (id) {
    case kCmdRotateCw:
    case kCmdPopupRotateCw: OnRotateClockwise(); return true;
    case kCmdRotateCcw:
    case kCmdPopupRotateCcw: OnRotateCounterClockwise(); return true;
    case kCmdFlipHorz:
    case kCmdPopupFlipHorz: OnFlipHorizontal(); return true;
    case kCmdFlipVert:
    case kCmdPopupFlipVert: OnFlipVertical(); return true;
    case kCmdSharpen: OnSharpen(); return true;
    case kCmdSmooth: OnSmooth(); return true;
    case kCmdInvert: OnInvert(); return true;
    case kCmdMultiColoring: OnMultiColoring(); return true;
    case kCmdFilmColoring: OnFilmColoring(); return true;
    case kCmdAdjustImage: OnAdjust(); return true;
    case kCmdImplantAdd: OnAddImplant(); return true;
    case kCmdImplantList: OnImplantList(); return true;
    case kCmdEditMemo: OnEditMemo(); return true;
    case kCmdDentalFormula: OnDentalFormula(); return true;
    // drawing and measuring entries of the image menu
    case kCmdMenuSelect: OnToolSelect(); return true;
    case kCmdMenuFreehand: OnToolFreehand(); return true;
    case kCmdMenuLength: OnToolLength(); return true;
    case kCmdMenuCalibration: OnToolCalibration(); return true;
    case kCmdMenuZoom: OnMouseZoom(); return true;
    case kCmdMenuMove: OnMousePan(); return true;
    case kCmdMenuGrid: OnToggleGrid(); return true;
    case kCmdMenuDeleteSelected: OnDeleteSelected(); return true;
    case kCmdMenuDeleteAll: OnDeleteAll(); return true;
    case kCmdPanoMultiLayer: return true;  // the menu offers it; the grid has no handler
    // image file commands served by the sending, saving and printing work
    case kCmdSaveImage: SaveAnnotatedImage(); return true;
    // The callbacks from here to the zoom-area print are optional. Each is tested before the call
    // because calling an empty function object would throw.
    case kCmdExportImage: if (m_fnExportImages) m_fnExportImages(); return true;
    case kCmdPrintImage: if (m_printSelectedImages) m_printSelectedImages(); return true;
    case kCmdDicomPrinter: if (m_fnDicomPrinter) m_fnDicomPrinter(); return true;
    case kCmdDicomSend: if (m_fnDicomSend) m_fnDicomSend(); return true;
    case kCmdZoomAreaPrint: if (m_fnZoomAreaPrint) m_fnZoomAreaPrint(); return true;
    // linked programs and the retake
    case kCmdRunDAriv: OnRunDAriv(); return true;
    case kCmdRunTeskCeph: OnRunTeskCeph(); return true;
    case kCmdRetake: OnRetake(); return true;
    // crop frames
    case kCmdSplit: OnSplit(); return true;
    case kCmdFmxMouseSeries: OnFmxMouseSeries(); return true;
    // consultation groups
    case kCmdGroupSensor: OnConsultSensorToggle(); return true;
    case kCmdGroupCamera: OnConsultCameraToggle(); return true;
    case kCmdGroupPanoCeph: OnConsultPanoCephToggle(); return true;
    // the layer view's "Apply" button
    case kCmdApplyLayer: OnApplyLayer(); return true;
    default:
        // Playback ids form two ranges, one per series. OnCineButton gets the unchanged id and has
        // to work out both the series and the button from it.
        if ((id >= kCmdCineFirstFastBack && id <= kCmdCineFirstFastPlay) ||
            (id >= kCmdCineSecondFastBack && id <= kCmdCineSecondFastPlay)) {
            OnCineButton(id);
            return true;
        }
        return false;
    }
}

void CImageViewWnd::OnRunTeskCeph()
{
    // An installed callback replaces the browser's launcher, it does not run in addition to it.
    // With neither one the command does nothing.
    if (m_fnRunTeskCeph)
        m_fnRunTeskCeph();
    else if (m_pBrowser)
        m_pBrowser->LaunchTeskCeph();
}

void CImageViewWnd::OnRunDAriv()
{
    if (m_fnRunDAriv)
        m_fnRunDAriv();
    else if (m_pBrowser)
        m_pBrowser->LaunchDAriv();
}

void CImageViewWnd::OnRetake()
{
    // Unlike the two launchers above, there is no fallback to the browser here.
    if (m_fnRetake)
        m_fnRetake();
}

// Gives the GetMultiString section and index of the reason a capture may not start, or {-1, -1}
// when nothing stands against it. A busy session is reported ahead of a missing storage path.
std::pair<int, int> CImageViewWnd::CaptureRefusalText(const CViriVedozaView* view, const CONFIG_INFO* cfg)
{
    if (view) {
        const std::pair<int, int> busy = view->Session().BusyRefusalText();
        if (busy.first >= 0)
            return busy;
    }
    // A missing configuration counts the same as an empty path.
    if (!cfg || cfg->m_strNfsPath.isEmpty())
        return {20, 87};
    return {-1, -1};
}

bool CImageViewWnd::CanStartCapture()
{
    const auto [section, index] = CaptureRefusalText(View(), Config());
    // Only the section is tested, so a refusal must carry a section of 0 or more.
    if (section < 0)
        return true;
    MessageBox(this, GetMultiString(section, index), QString(), MB_OK);
    return false;
}
