/*
 * Turns the toolbar's command ids, timers, keys and window messages into calls on the grid, the
 * view, the browser link and the acquisition work. OnCommand is the switchboard: capture ids go to
 * the acquisition work, the others to the grid or to a method that drives it. Grid, view, browser
 * and acquisition work may each be null, so handlers test them before use. Handlers that change
 * the mouse or drawing tool also update the pressed flags, clearing them all before setting one,
 * so that a single mode button shows the active tool.
 */
#include "CToolbarDlg.h"
#include "AppConfig.h"
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CViriVedozaView.h"
#include "HistogramDlg.h"
#include "IniFile.h"
#include "LinkedPrograms.h"
#include "MessageBox.h"
#include "RemoteSupport.h"
#include "ToolbarAcquisition.h"
#include "ViewerBrowser.h"
#include "WindowMessage.h"

#include <QKeyEvent>
#include <QPointer>
#include <QTimerEvent>
#include <QVariant>

// The id passed on is all that tells the acquisition work which capture is wanted, so each of
// these methods must keep its own constant.
void CToolbarDlg::OnCaptureCT() { if (m_pAcquisition) m_pAcquisition->OnCaptureCommand(kTbCT); }
void CToolbarDlg::OnCaptureCTEnhanced() { if (m_pAcquisition) m_pAcquisition->OnCaptureCommand(kTbCTEnhanced); }
void CToolbarDlg::OnCapturePano() { if (m_pAcquisition) m_pAcquisition->OnCaptureCommand(kTbPano); }
void CToolbarDlg::OnCapturePanoMultiLayer() { if (m_pAcquisition) m_pAcquisition->OnCaptureCommand(kTbPanoMulti); }
void CToolbarDlg::OnCaptureCeph() { if (m_pAcquisition) m_pAcquisition->OnCaptureCommand(kTbCeph); }
void CToolbarDlg::OnCaptureModel() { if (m_pAcquisition) m_pAcquisition->OnCaptureCommand(kTbModel); }
void CToolbarDlg::OnLaunchPenwick() { if (m_pAcquisition) m_pAcquisition->OnCaptureCommand(kTbPenwick); }
void CToolbarDlg::OnCaptureCamera() { if (m_pAcquisition) m_pAcquisition->OnCaptureCommand(kTbCamera); }
void CToolbarDlg::OnCaptureTMJ() { if (m_pAcquisition) m_pAcquisition->OnCaptureCommand(kTbTmj); }
void CToolbarDlg::OnIntraOralCamera() { if (m_pAcquisition) m_pAcquisition->OnCaptureCommand(kCmdIntraCamera); }
void CToolbarDlg::OnDigitalCamera() { if (m_pAcquisition) m_pAcquisition->OnCaptureCommand(kCmdDigitalCamera); }

// Without acquisition work the answer is true as well, so a caller that waits for the viewers to
// be gone is not held up.
bool CToolbarDlg::Close3DViewers()
{
    return m_pAcquisition ? m_pAcquisition->Close3DViewers() : true;
}

// True means only that the id is known: a grid command returns true even when there is no grid and
// nothing was done. The acquisition ids are handled in a first switch and return there; what is
// left falls through to the second.
bool CToolbarDlg::OnCommand(int id)
{
    switch (id) {
    case kTbCT: OnCaptureCT(); return true;
    case kTbCTEnhanced: OnCaptureCTEnhanced(); return true;
    case kTbPano: OnCapturePano(); return true;
    case kTbPanoMulti: OnCapturePanoMultiLayer(); return true;
    case kTbCeph: OnCaptureCeph(); return true;
    case kTbModel: OnCaptureModel(); return true;
    case kTbPenwick: OnLaunchPenwick(); return true;
    case kTbCamera: OnCaptureCamera(); return true;
    case kTbTmj: OnCaptureTMJ(); return true;
    case kCmdIntraCamera: OnIntraOralCamera(); return true;
    case kCmdDigitalCamera: OnDigitalCamera(); return true;
    case kTbXzor:
        // The sensor acquisition's button.
        if (m_pAcquisition)
            m_pAcquisition->OnCaptureCommand(id);
        return true;
    default: break;
    }
    // Draw tool n, measure tool n: the grid's tool, then the button that shows it.
    auto tool = [this](int t, int button) {
        // The false marks an ordinary tool; OnEraser is the one caller here that passes true.
        if (m_pGrid)
            m_pGrid->SetDrawTool(t, false);
        ReleaseModeButtons();
        SetModePressed(button);
    };
    switch (id) {
    case kTbViewer0: OnLinkButton(0); return true;
    case kTbViewer1: OnLinkButton(1); return true;
    case kTbViewer2: OnLinkButton(2); return true;
    case kTbViewer3: OnLinkButton(3); return true;
    case kTbViewer4: OnLinkButton(4); return true;
    case kTbCompare: OnCompare(); return true;
    case kTbExit: OnExit(); return true;
    case kTbAdjust: OnAdjust(); return true;
    // A toolbar button and a menu entry have separate ids but share one handler, here and for
    // zoom, so both routes leave the same button pressed.
    case kTbSelect: case kCmdSelect: OnSelect(); return true;
    case kTbReset: OnReset(); return true;
    case kTbZoom: case kCmdZoom: OnZoom(); return true;
    case kTbMove: OnMove(); return true;
    case kTbHelp: OnRemoteSupport(); return true;
    case kCmdArrow: tool(kToolArrow, kTbDraw); return true;
    case kCmdRectangle: tool(kToolRect, kTbDraw); return true;
    case kCmdCircle: tool(kToolEllipse, kTbDraw); return true;
    case kCmdFreehand: tool(kToolFreehand, kTbDraw); return true;
    case kCmdPolygon: tool(kToolPolygon, kTbDraw); return true;
    case kCmdText: tool(kToolText, kTbDraw); return true;
    case kCmdImplantAdd: OnToolImplant(); return true;
    case kCmdImplantList: OnImplantList(); return true;
    case kCmdEraser: OnEraser(); return true;
    // The four annotation commands from here on act at once and are no tools, so the pressed mode
    // button stays as it was.
    case kCmdDeleteSelected:
        if (m_pGrid)
            m_pGrid->DeleteSelectedAnnotations();
        return true;
    case kCmdDeleteAll:
        if (m_pGrid)
            m_pGrid->DeleteAllAnnotations();
        return true;
    case kCmdSaveAnnotated:
        if (m_pGrid)
            m_pGrid->SaveAnnotatedImage();
        return true;
    case kCmdAnnotationSettings:
        if (m_pGrid)
            m_pGrid->ApplyOverlayAppearance(true);
        return true;
    case kCmdLength: tool(kToolLength, kTbMeasure); return true;
    case kCmdAngle: tool(kToolAngle, kTbMeasure); return true;
    case kCmdCalibration: tool(kToolCalibration, kTbMeasure); return true;
    case kCmdLayout1x1: OnLayout(1, 1); return true;
    // OnLayout takes the columns first: 1x2 becomes (2, 1), two panes side by side, and 2x1
    // becomes (1, 2), two panes one above the other.
    case kCmdLayout1x2: OnLayout(2, 1); return true;
    case kCmdLayout2x1: OnLayout(1, 2); return true;
    case kCmdLayout2x2: OnLayout(2, 2); return true;
    case kCmdLayout3x3: OnLayout(3, 3); return true;
    case kCmdLayout4x4: OnLayout(4, 4); return true;
    case kCmdLayout5x3: OnLayout(5, 3); return true;
    default: return false;
    }
}

// The answer is 0 while no acquisition work is installed to take the image.
int CToolbarDlg::CopyImage(TW_HANDLE dib, TW_IMAGEINFO& info)
{
    return m_pAcquisition ? m_pAcquisition->CopyImage(dib, info) : 0;
}

bool CToolbarDlg::CanStartCapture()
{
    // The pair names a text of the language table; a negative section means that nothing stands in
    // the way. Without a grid the check still runs, with a null configuration.
    const auto [section, index] = CImageViewWnd::CaptureRefusalText(View(), m_pGrid ? m_pGrid->Config() : nullptr);
    if (section < 0)
        return true;
    MessageBox(this, GetMultiString(section, index), QString(), MB_OK);
    return false;
}

void CToolbarDlg::OnLinkButton(int index)
{
    // The check comes first, so its message box can appear even when there is no grid to start the
    // viewer with.
    if (!CanStartCapture() || !m_pGrid)
        return;
    CallLinkedProgram(m_pGrid, Browser(), index);
}

void CToolbarDlg::OnCompare()
{
    // Only a busy session or a running capture conversion stops the comparison; unlike
    // CanStartCapture, this path does not ask for the image store.
    if (const CViriVedozaView* view = View()) {
        const auto [section, index] = view->Session().BusyRefusalText();
        if (section >= 0) {
            MessageBox(this, GetMultiString(section, index), QString(), MB_OK);
            return;
        }
    }
    IViewerBrowser* browser = Browser();
    if (browser && browser->IsConvertingCapture()) {
        MessageBox(this, QStringLiteral("캡처된 영상을 변환하고 있습니다.\n작업종료후 다시 시도하십시오."), QString(), MB_OK);
        MessageBox(this, GetMultiString(20, 7), QString(), MB_OK);
        return;
    }
    if (!m_pGrid)
        return;
    // The overlay is cleared before the switch, on the pane that is active at that moment. The
    // same ToggleCompareView call also leaves the compare view, see OnExit.
    m_pGrid->ClearActivePaneOverlay();
    ToggleCompareView(m_pGrid, browser);
}

void CToolbarDlg::OnExit()
{
    if (!m_pGrid)
        return;
    CViriVedozaView* view = View();
    // Exit undoes whichever view is open: compare mode is toggled off, otherwise the single-image
    // view is ended in both the grid and the view.
    if (m_pGrid->m_nViewMode == kModeCompare) {
        ToggleCompareView(m_pGrid, Browser());
    } else {
        m_pGrid->m_bSingleView = false;
        if (view)
            view->SetSingleImageMode(0);
    }
    // This runs after either branch: a view that was opened directly in full screen also gives way
    // to the browser's first tab.
    if (view && view->m_bDirectFullScreen && Browser())
        Browser()->SelectTab(0);
}

void CToolbarDlg::OnAdjust()
{
    ReleaseModeButtons();
    SetModePressed(kTbAdjust);
    if (m_pGrid)
        m_pGrid->SetMouseMode(kMouseWindowLevel);
    const QString ini = GetMainIniPath();
    // The key is read again at each press, so a changed setting counts from the next press on; a
    // missing key reads as 0, no window.
    m_bHistogramFlag = GetPrivateProfileInt(QStringLiteral("HISTOGRAM"), QStringLiteral("ShowWindow"), 0, ini) != 0;
    if (!m_bHistogramFlag)
        return;
    // The window is made once and kept for later presses. It gets no Qt parent, so Qt does not
    // delete it along with the toolbar.
    if (!m_pHistogram)
        m_pHistogram = new HistogramDlg(nullptr);
    // Grid and owner are set at each press, not just at creation, so a grid exchanged through
    // SetGrid reaches an existing window too. The histogram is updated last, once grid and range
    // are in place.
    m_pHistogram->SetGrid(m_pGrid);
    m_pHistogram->SetOwner(this);
    m_pHistogram->show();
    m_pHistogram->LoadPlacement(ini);
    m_pHistogram->ApplyPlacement();
    m_pHistogram->setFocus();
    m_pHistogram->SetRangeFromImage();
    m_pHistogram->UpdateHistogram();
}

void CToolbarDlg::OnSelect()
{
    ReleaseModeButtons();
    SetModePressed(kTbSelect);
    // Selecting is a drawing tool of the grid, whereas Adjust, Zoom and Move are mouse modes;
    // hence the different call.
    if (m_pGrid)
        m_pGrid->SetDrawTool(kToolSelect, false);
}

void CToolbarDlg::OnReset()
{
    ReleaseModeButtons();
    // Reset does not stay on as a mode: the select tool follows at once, and Select is the button
    // left pressed.
    if (m_pGrid)
        m_pGrid->SetMouseMode(kMouseReset);
    ReleaseModeButtons();
    SetModePressed(kTbSelect);
    if (m_pGrid)
        m_pGrid->SetDrawTool(kToolSelect, false);
}

void CToolbarDlg::OnZoom()
{
    ReleaseModeButtons();
    SetModePressed(kTbZoom);
    if (m_pGrid)
        m_pGrid->SetMouseMode(kMouseZoom);
}

void CToolbarDlg::OnMove()
{
    ReleaseModeButtons();
    SetModePressed(kTbMove);
    if (m_pGrid)
        m_pGrid->SetMouseMode(kMousePan);
}

void CToolbarDlg::OnRemoteSupport()
{
    const QString folder = GetExeFolder();
    const QString ini = GetMainIniPath();
    // The work takes both paths by value and uses nothing of the toolbar; the view is touched only
    // in the result function below. A second press replaces the stored handle, so RemoteSupportJob
    // gives the newest job.
    m_remoteJob = tz::JobRunner::Instance().Start(
        QStringLiteral("remote support"),
        [folder, ini](tz::JobContext&) {
            const RemoteSupportOutcome outcome = RunRemoteSupport(folder, ini);
            return QVariant(outcome.error);
        },
        this,
        [this](const QVariant& result) {
            // An empty text means success and is not logged. The view is looked up only now,
            // because it may have changed or gone since the button was pressed.
            const QString error = result.toString();
            if (!error.isEmpty())
                if (CViriVedozaView* view = View())
                    view->WriteLog(QStringLiteral("Remote support: %1").arg(error), 0);
        });
}

void CToolbarDlg::OnToolImplant()
{
    if (m_pGrid)
        m_pGrid->SetDrawTool(kToolImplant, false);
    ReleaseModeButtons();
    SetModePressed(kTbDraw);
}

void CToolbarDlg::OnImplantList()
{
    // The list sets no tool here, yet Draw is shown as pressed afterwards, as it is for the
    // implant tool.
    if (m_pGrid)
        m_pGrid->OnImplantList();
    ReleaseModeButtons();
    SetModePressed(kTbDraw);
}

void CToolbarDlg::OnEraser()
{
    // The eraser is the select tool with the flag set to true. No mode button stands for it, so
    // all six are left released.
    if (m_pGrid)
        m_pGrid->SetDrawTool(kToolSelect, true);
    ReleaseModeButtons();
}

void CToolbarDlg::OnLayout(int cols, int rows)
{
    if (!m_pGrid)
        return;
    // The loaded range and the first pane's overlay objects are cleared before SetLayout
    // rearranges the panes.
    m_pGrid->m_nLoadedFrom = 0;
    m_pGrid->m_nLoadedTo = 0;
    if (CImageWnd* first = m_pGrid->Pane(0))
        first->RemoveOverlayObjects();
    m_pGrid->SetLayout(cols, rows, 0, 0);
    // Choosing 1x1 also makes it the remembered previous layout; for another size, such as 2x2,
    // these two fields are not written here.
    if (cols == 1 && rows == 1) {
        m_pGrid->m_nPrevCols = 1;
        m_pGrid->m_nPrevRows = 1;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Timers, keys and messages

void CToolbarDlg::SetTimer(int id, int ms)
{
    // Setting an id that is still running restarts it. The old Qt timer must be killed first: once
    // its number is overwritten in the map, nothing could find it to stop it.
    const auto it = m_timers.find(id);
    if (it != m_timers.end())
        killTimer(it->second);
    // A negative delay counts as 0, so SetTimer(1, -5) fires as soon as the event loop gets to it.
    m_timers[id] = startTimer(std::max(0, ms));
}

void CToolbarDlg::timerEvent(QTimerEvent* e)
{
    for (const auto& t : m_timers)
        if (t.second == e->timerId()) {
            // OnTimer erases this entry from the map, so the loop must not go on afterwards: its
            // iterator is no longer valid.
            OnTimer(t.first);
            return;
        }
    QWidget::timerEvent(e);
}

void CToolbarDlg::OnTimer(int id)
{
    // One-shot: the timer goes before its work runs.
    const auto it = m_timers.find(id);
    // Qt timers repeat until killed. Removing the entry beforehand also lets the work call
    // SetTimer with the same id without its new timer being lost. A direct call with no timer
    // running is fine too.
    if (it != m_timers.end()) {
        killTimer(it->second);
        m_timers.erase(it);
    }
    IToolbarAcquisition* acq = m_pAcquisition.get();
    if (!acq)
        return;
    switch (id) {
    case 1: acq->ReCaptureIntra(); break;
    case 2: acq->CaptureForCarestreamSensor(); break;
    // Timer 3 does the work of timer 2, but only if the acquisition object is still held when it
    // fires; otherwise it lapses.
    case 3:
        if (acq->HoldsAcquisitionObject())
            acq->CaptureForCarestreamSensor();
        break;
    default: break;
    }
}

LRESULT CToolbarDlg::WindowProc(UINT message, WPARAM, LPARAM)
{
    // The import runs before the patient is sent again, and the resend happens even without
    // acquisition work. Other messages are ignored; the result is 0 in every case.
    if (message == WM_TOOLBAR_IMPORT_CAPTURES) {
        if (m_pAcquisition)
            m_pAcquisition->SearchIncomeFolderForPanoCepIntraCamera();
        if (IViewerBrowser* browser = Browser())
            browser->ResendCurrentPatient();
    }
    return 0;
}

bool CToolbarDlg::event(QEvent* e)
{
    if (e->type() == WindowMessageEvent::EventType()) {
        auto* m = static_cast<WindowMessageEvent*>(e);
        // The result is stored in the event, where the sender can read it, and the event ends here
        // instead of reaching QWidget.
        m->SetResult(WindowProc(m->message(), m->wParam(), m->lParam()));
        return true;
    }
    // The camera menu is refreshed each time the toolbar is shown; the event then goes on to
    // QWidget as usual.
    if (e->type() == QEvent::Show)
        UpdateCameraMenu();
    return QWidget::event(e);
}

bool CToolbarDlg::eventFilter(QObject* watched, QEvent* e)
{
    // Keys are checked for every watched object, not just the toolbar, so a focused button that is
    // watched does not get them first. A key consumed here does not reach ProcessMessage below.
    if (e->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent*>(e)->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
        case Qt::Key_Space:
            // Neither closes the toolbar nor presses a button.
            return true;
        case Qt::Key_F11:
            if (m_pGrid)
                m_pGrid->ToggleActivePaneView();
            return true;
        default:
            break;
        }
    }
    // The scanner source sees every other message of the toolbar first (a key a button leaves comes up to the
    // toolbar, so it is seen once); its answer does not matter here.
    if (watched == this)
        ProcessMessage(e);
    return QWidget::eventFilter(watched, e);
}
