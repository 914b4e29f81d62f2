/*
 * Turns toolbar commands, wheel turns and the Delete key into changes on the window's image panes.
 * A drawing tool goes through SetDrawTool, while zoom, pan and reset go through SetMouseMode;
 * PressMode keeps the toolbar buttons in step. The panes sit in three lists: grid, consultation
 * cells and dynamic TMJ pair. Tools and the two delete commands reach all three lists, but the
 * view mode picks the list for a mouse mode or a style change. After a reset, RefitPane rebuilds
 * the display of an active pane. The window's own m_bGrid is the toggle state that SetGrid copies
 * into panes, images and overlays.
 */
#include "CImageViewWnd.h"
#include "CAnnoConfigDlg.h"
#include "CImageViewForm.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "CToolbarDlg.h"
#include "ImageSettings.h"
#include "ViewerBrowser.h"

#include <QKeyEvent>
#include <QWheelEvent>

// Drawing and measuring tools, wheel and keys of the grid.

IAPController* CImageViewWnd::PaneOverlay(CImageWnd* pane)
{
    if (!pane)
        return nullptr;
    // The controller bound by SetImage comes first; the image's own is the fallback, so null means
    // no pane, or neither a bound controller nor an image.
    if (pane->m_pOverlay)
        return pane->m_pOverlay;
    return pane->Image() ? &pane->Image()->m_Overlay : nullptr;
}

// Returns a copy of the current mode's list with the empty slots removed, so callers can use each
// pane without a null test.
std::vector<CImageWnd*> CImageViewWnd::ModePanes() const
{
    std::vector<CImageWnd*> panes;
    if (m_nViewMode == kModeConsult)
        panes.assign(m_ConsultCells.begin(), m_ConsultCells.end());
    else if (m_nViewMode == kModeDynamicTmj)
        panes.assign(m_DynPanes.begin(), m_DynPanes.end());
    else
        panes = m_pPanes;
    std::erase(panes, nullptr);
    return panes;
}

// Sets the tool on the panes of every mode, shown or not, so a later change of view mode finds
// them with the same tool. Ends any zoom or pan mode, because SetTool puts the pane back to
// drawing.
void CImageViewWnd::SetDrawTool(int tool, bool erase)
{
    m_nMouseMode = kMouseDraw;
    m_nDrawTool = tool;
    auto setUp = [&](CImageWnd* pane, bool gridPane) {
        if (!pane)
            return;
        pane->SetTool(tool, true);
        pane->m_bErase = erase;
        if (gridPane && m_bViewerOnly)
            pane->SetMouseMode(kMouseDraw);
        // A new drawing tool must not drag along what the select tool picked.
        if (tool != kToolSelect && pane->m_bActive)
            if (IAPController* overlay = PaneOverlay(pane))
                overlay->DeselectAll();
    };
    for (CImageWnd* pane : m_pPanes)
        setUp(pane, true);
    for (CImageWnd* cell : m_ConsultCells)
        setUp(cell, false);
    for (CImageWnd* pane : m_DynPanes)
        setUp(pane, false);
    if (m_pForm)
        m_pForm->ShowColorPicker(ToolUsesLineColour(tool));
}

// Brings a pane's display back to its starting state after a reset; does nothing without an image.
// The steps run in order: spacing, window level and zoom are renewed on the image before SetImage
// binds it again.
void CImageViewWnd::RefitPane(CImageWnd* pane, bool plainFit, bool rebuildThumb)
{
    CMedImage* image = pane ? pane->Image() : nullptr;
    if (!image)
        return;
    // The window's toggle is cleared as well, so the next OnToggleGrid switches the grid on.
    m_bGrid = false;
    m_bInverted = false;
    // Must be cleared before SetImage below, which copies this flag into the image.
    pane->m_bGrid = false;
    pane->m_bErase = false;
    if (IAPController* overlay = PaneOverlay(pane))
        overlay->DeselectAll();
    if (rebuildThumb && ik::ImageIsValid(image->m_hImage))
        image->CreateThumbnail();
    // The stored calibration comes back with the image's own spacing.
    image->ReadPixelSpacing();
    image->InitWindowLevel();
    image->ZoomToFit(pane, plainFit);
    pane->SetImage(image, true, false);
}

// Applies a mouse mode to the panes of the current view mode. kMouseReset acts as a one-time
// command: the panes are reset and refitted, and their own mouse mode stays as it was.
void CImageViewWnd::SetMouseMode(int mode)
{
    m_nMouseMode = mode;
    if (mode == kMouseZoom)
        LoadMagnifierSettings();
    const bool reset = mode == kMouseReset;
    auto apply = [&](CImageWnd* pane) {
        if (reset)
            pane->ResetImage();
        else
            pane->SetMouseMode(mode);
        pane->m_bErase = false;
    };
    if (m_nViewMode == kModeCompare) {
        for (CImageWnd* pane : m_pPanes) {
            if (!pane)
                continue;
            // Inactive panes are passed on too: they take a new mouse mode, while ResetImage
            // returns at once for them. RefitPane makes no such test, so the active flag is
            // checked before it.
            apply(pane);
            if (reset && pane->m_bActive)
                RefitPane(pane, false, true);
        }
    } else if (m_nViewMode == kModeConsult) {
        for (size_t i = 0; i < m_ConsultCells.size(); ++i) {
            CImageWnd* cell = m_ConsultCells[i];
            if (!cell || !cell->m_bActive)
                continue;
            apply(cell);
            // Panorama and cephalogram keep their own fit; the small cells fill themselves.
            if (reset)
                RefitPane(cell, i >= 2, false);
        }
    } else if (m_nViewMode == kModeDynamicTmj) {
        for (CImageWnd* pane : m_DynPanes) {
            if (!pane || !pane->m_bActive)
                continue;
            apply(pane);
            if (reset)
                RefitPane(pane, false, false);
        }
    } else {
        for (CImageWnd* pane : m_pPanes) {
            if (!pane)
                continue;
            if (reset)
                pane->ResetImage();
            else
                pane->SetMouseMode(mode);
            if (pane->m_bActive) {
                pane->m_bErase = false;
                if (reset)
                    RefitPane(pane, false, false);
            }
        }
    }
    if (m_pForm)
        m_pForm->ShowColorPicker(false);
    if (Browser())
        Browser()->RepaintThumbs();
}

void CImageViewWnd::SetGrid(bool on)
{
    // The dynamic pair plays series; a measuring grid has no place there.
    auto apply = [on](CImageWnd* pane) {
        if (!pane || !pane->Image())
            return;
        // The flag is kept in three places: paintEvent copies the image's into the overlay, and
        // SetImage copies the pane's into the next image. Setting just one would let the others
        // bring the old state back.
        pane->Image()->m_bGrid = on;
        pane->m_bGrid = on;
        if (IAPController* overlay = PaneOverlay(pane)) {
            overlay->m_bGridOn = on;
            overlay->Redraw();
        }
        pane->update();
    };
    for (CImageWnd* pane : m_pPanes)
        apply(pane);
    for (CImageWnd* cell : m_ConsultCells)
        apply(cell);
}

// Pushes the stored fonts, colours and sizes to the panes of the current view mode. With askFirst
// the dialog runs before that; cancelling it leaves the panes untouched, and accepting it reloads
// the settings so the new values are used.
void CImageViewWnd::ApplyOverlayAppearance(bool askFirst)
{
    std::shared_ptr<const tz::ImageSettings> settings;
    if (askFirst) {
        CAnnoConfigDlg dlg(this, [this] { LoadMagnifierSettings(); });
        if (dlg.exec() != QDialog::Accepted)
            return;
        settings = tz::ImageSettings::Reload();
    } else {
        settings = tz::ImageSettings::Current();
    }
    // The reference stays valid because the shared pointer above holds the settings until the
    // method ends.
    const tz::ViewerSettings& v = settings->viewer;
    // The settings keep colours as red | green << 8 | blue << 16.
    const auto rgb = [](std::uint32_t c) { return qRgb(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); };
    for (CImageWnd* pane : ModePanes()) {
        // "Background" colours the text labels; the picture's surround stays the pane's own (black), or every
        // image would sit on the labels' green.
        pane->m_crLabelBackground = rgb(v.backgroundColor);
        pane->SetStyle(v.fontSize, v.lineWidth, v.arrowSize, v.arrowAngle, v.fontName, rgb(v.fontColor),
                       rgb(v.lineColor), pane->m_crBackground, v.fontBold ? 1 : 0, v.fontItalic ? 1 : 0);
    }
}

// Clears the active panes of all three lists, whatever the view mode; inactive panes keep their
// annotations.
void CImageViewWnd::DeleteAllAnnotations()
{
    auto clear = [](CImageWnd* pane) {
        if (pane && pane->Image() && pane->m_bActive)
            pane->ClearAnnotations();
    };
    for (CImageWnd* pane : m_pPanes)
        clear(pane);
    for (CImageWnd* cell : m_ConsultCells)
        clear(cell);
    for (CImageWnd* pane : m_DynPanes)
        clear(pane);
}

// Makes no active test, unlike DeleteAllAnnotations: whatever is selected in a pane goes, even if
// the pane itself is inactive.
void CImageViewWnd::DeleteSelectedAnnotations()
{
    for (CImageWnd* pane : m_pPanes)
        if (pane)
            pane->DeleteSelection();
    for (CImageWnd* cell : m_ConsultCells)
        if (cell)
            cell->DeleteSelection();
    for (CImageWnd* pane : m_DynPanes)
        if (pane)
            pane->DeleteSelection();
}

namespace {
// Releases the mode buttons before pressing one, so two never stay down together. Button 0 leaves
// them all released.
void PressMode(CToolbarDlg* toolbar, int button)
{
    if (!toolbar)
        return;
    toolbar->ReleaseModeButtons();
    if (button)
        toolbar->SetModePressed(button);
}
} // namespace

void CImageViewWnd::OnToolSelect()
{
    SetDrawTool(kToolSelect, false);
    PressMode(m_pToolbar, kTbSelect);
}

void CImageViewWnd::OnToolFreehand()
{
    SetDrawTool(kToolFreehand, false);
    PressMode(m_pToolbar, kTbDraw);
}

// Erasing is the select tool with the erase flag set, so no mode button is pressed for it.
void CImageViewWnd::OnToolErase()
{
    SetDrawTool(kToolSelect, true);
    PressMode(m_pToolbar, 0);
}

void CImageViewWnd::OnDeleteSelected() { DeleteSelectedAnnotations(); }

void CImageViewWnd::OnDeleteAll() { DeleteAllAnnotations(); }

void CImageViewWnd::OnToolLength()
{
    SetDrawTool(kToolLength, false);
    PressMode(m_pToolbar, kTbMeasure);
}

void CImageViewWnd::OnToolCalibration()
{
    SetDrawTool(kToolCalibration, false);
    PressMode(m_pToolbar, kTbMeasure);
}

void CImageViewWnd::OnMouseZoom()
{
    PressMode(m_pToolbar, kTbZoom);
    SetMouseMode(kMouseZoom);
}

void CImageViewWnd::OnMousePan()
{
    PressMode(m_pToolbar, kTbMove);
    SetMouseMode(kMousePan);
}

void CImageViewWnd::OnToggleGrid()
{
    m_bGrid = !m_bGrid;
    SetGrid(m_bGrid);
}

void CImageViewWnd::wheelEvent(QWheelEvent* e)
{
    // The wheel is always taken here, whatever it does.
    e->accept();
    // While m_bClicked is set, and in compare mode, the wheel neither pages nor touches the
    // toolbar.
    if (m_bClicked || m_nViewMode == kModeCompare)
        return;
    if (tz::ImageSettings::Current()->display.fastMouseWheel) {
        // The pane under the pointer zooms by itself; the toolbar only follows.
        PressMode(m_pToolbar, kTbZoom);
        return;
    }
    // Each event turns one page however large the delta is: 120 goes back one, -120 goes forward
    // one, and a purely sideways scroll gives 0 and does nothing.
    const int delta = e->angleDelta().y();
    if (delta > 0)
        PrevPage();
    else if (delta < 0)
        NextPage();
}

void CImageViewWnd::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Delete)
        for (CImageWnd* pane : m_pPanes)
            if (pane)
                pane->DeleteSelection();
    // The base class still gets the Delete key and ignores it, so it travels on to the parent
    // widget.
    QWidget::keyPressEvent(e);
}

void CImageViewWnd::SaveAnnotatedImage()
{
    // The callback is optional; until one is set the command does nothing.
    if (m_fnSaveAnnotatedImage)
        m_fnSaveAnnotatedImage();
}

