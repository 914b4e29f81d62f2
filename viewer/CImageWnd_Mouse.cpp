// The pane's mouse and keyboard tools: window/level, zoom, pan, marks, overlay objects, eraser, magnifier, clicks.
#include "CImageWnd.h"

#include "AppConfig.h"
#include "CMedImage.h"
#include "IAPController.h"
#include "ImageMarks.h"
#include "ImageSettings.h"
#include "MessageBox.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>
#include <cmath>
#include <cstdlib>

namespace {

// Keeps the 24 colour bits and sets full alpha: 0x00102030 becomes 0xFF102030.
uint32_t OpaqueArgb(QRgb c) { return 0xFF000000u | (c & 0x00FFFFFFu); }

int SelectedObjectCount(const IAPController* c)
{
    int n = 0;
    for (const IAPObject* o : c->m_objects)
        n += o->m_bSelected ? 1 : 0;
    return n;
}

// A null object is of no kind, so callers need not test it first.
bool IsKind(const IAPObject* o, const char* kind) { return o && qstrcmp(o->GetTypeName(), kind) == 0; }

// Counts by walking the selection, which ends at id -1; without a selected mark the result is 0.
int SelectedMarkCount(HIGEAR h)
{
    int n = 0, id = -1;
    mk::MarkSelectedFirst(h, &id);
    while (id != -1) {
        ++n;
        mk::MarkSelectedNext(h, &id);
    }
    return n;
}

}  // namespace

// ---------------------------------------------------------------- drags

void CImageWnd::StartDrag()
{
    // Fast display while dragging; the release puts the quality option back.
    if (ik::DisplayState* d = ik::Display(m_pImage->m_hImage)) {
        // The image must exist here. Each start needs its EndDrag: a second start in between would
        // save the zeros set below as the quality to restore.
        m_nSavedQuality[0] = d->qualityA;
        m_nSavedQuality[1] = d->qualityB;
        d->qualityA = 0;
        d->qualityB = 0;
    }
    m_bDragging = true;
}

// Does nothing without a running drag, so release paths may call it freely; otherwise old saved
// values would overwrite the quality. The image is tested because it may have left the pane during
// the drag.
void CImageWnd::EndDrag()
{
    if (!m_bDragging)
        return;
    m_bDragging = false;
    if (m_pImage) {
        if (ik::DisplayState* d = ik::Display(m_pImage->m_hImage)) {
            d->qualityA = m_nSavedQuality[0];
            d->qualityB = m_nSavedQuality[1];
        }
    }
}

// Takes one zoom step per mouse move, from the direction alone and not the distance. The larger
// axis decides: (8,3) zooms in as a move right, (2,-5) zooms in as a move up, (2,5) zooms out.
// Equal amounts follow the vertical rule.
void CImageWnd::ZoomByDrag(int dx, int dy)
{
    if (dx == 0 && dy == 0)
        return;  // no movement, no zoom step
    const bool zoomIn = std::abs(dx) > std::abs(dy) ? dx > 0 : dy <= 0;
    if (zoomIn)
        m_pImage->ZoomByWheel(true, this);
    else if (m_pImage->m_dZoom >= 0.001)
        m_pImage->ZoomByWheel(false, this);
    else
        return;
    m_bOverlayOnly = false;
    update();
}

// Changes one value per move: the window width for a mostly horizontal move, the centre otherwise.
// Grey images get a step that grows with the value itself, colour images only the direction.
void CImageWnd::WindowLevelByDrag(int dx, int dy)
{
    const int sensitivity = tz::ImageSettings::Current()->viewer.wwlSensitivity;
    // A larger divisor means a slower drag: setting 0 gives 5000, 2 gives 1000, any other 3000.
    const double divisor = sensitivity == 0 ? 5000.0 : sensitivity == 2 ? 1000.0 : 3000.0;
    const bool horizontal = std::abs(dx) > std::abs(dy);
    const double factor = std::fabs((horizontal ? m_pImage->m_nWindowWidth : m_pImage->m_nWindowCenter) / divisor);
    // The steps are cut to int below, so anything under 1 would be lost and a slow drag would do
    // nothing. Width 1500 with divisor 3000 gives factor 0.5: a move of 1 is raised from 0.5 to 1,
    // a move of 5 gives 2.5 and is cut to 2.
    auto raise = [](double step) { return step > 0 && step < 1 ? 1.0 : step < 0 && step > -1 ? -1.0 : step; };
    const double widthStep = raise(dx * factor), centerStep = raise(dy * factor);
    bool changed = false;
    if (m_pImage->IsGrayscale()) {
        changed = horizontal ? m_pImage->AdjustWindowWidth(int(widthStep))
                             : m_pImage->AdjustWindowCenter(int(centerStep));
    } else {
        changed = horizontal ? m_pImage->AdjustColorContrast(this, dx > 0)
                             : m_pImage->AdjustColorBrightness(this, dy > 0);
    }
    if (changed) {
        m_bOverlayOnly = false;
        update();
    }
}

void CImageWnd::PanBy(int dx, int dy)
{
    // The signs turn because the view scrolls against the pointer: a drag 10 to the right scrolls
    // by -10, so the image follows the hand.
    const QPoint delta(-dx, -dy);
    if (m_pImage->ScrollBy(this, &delta)) {
        m_bOverlayOnly = false;
        update();
    }
}

// ---------------------------------------------------------------- left button

void CImageWnd::mousePressEvent(QMouseEvent* e)
{
    // A press is offered in turn to the text entry, the right button's work, crop drawing, the
    // implant tool, the magnifier, the arch handles and the overlay's objects; the first that
    // takes it returns. Only what is left over reaches the mouse mode's switch at the end.
    const QPoint pt = e->position().toPoint();
    // a left click beside an open text entry only ends the entry
    if (CloseTextEntry(true) && e->button() == Qt::LeftButton)
        return;
    if (e->button() == Qt::RightButton) {
        // The parent hears of the right press even when the pane holds no image.
        SendToParent(WM_PANE_RBUTTONDOWN, WPARAM(m_nIndex), 0);
        if (!m_pImage)
            return;
        if (!m_CropFrames.empty())
            CutCropFramesAt(pt);
        // The magnifier belongs to the zoom mode and lasts while the right button is held;
        // mouseReleaseEvent ends it.
        if (m_nMouseMode == kMouseZoom)
            BeginMagnifier();
        m_rcTracker = QRect(0, 0, 0, 0);
        m_bOverlayOnly = false;
        update();
        return;
    }
    if (e->button() != Qt::LeftButton)
        return;

    setFocus();
    // Until the release clears this, wheelEvent drops wheel turns, so the zoom cannot change under
    // a running drag.
    m_bButtonDown = true;
    // Crop drawing takes the press before m_ptPress and the pick's state are touched, and the
    // release checks the same flag.
    if (m_bCropDrawing) {
        CropFramePress(pt);
        return;
    }
    m_ptPress = e->position();
    m_rcLayerClient = QRect();
    m_bMultiLayerActive = false;  // a press ends a layer pick; its region stays shown
    if (!m_pImage)
        return;
    // Lets StartMultiLayerPick use this press; it clears the flag once a region is taken.
    m_bFirstPress = true;
    if (m_nTool == kToolImplant)
        return;  // placed on release

    if (m_nMouseMode == kMouseMagnifier && m_bMagnifierActive) {
        if (m_pOverlay && QFileInfo::exists(m_pOverlay->m_strMagnifierFile)) {
            m_bMagnifierMoved = true;
            m_bOverlayOnly = true;
            m_pOverlay->Redraw();
            return;
        }
    } else {
        m_bMagnifierMoved = false;
    }

    // Holding the shared pointer keeps this settings object alive to the end of the handler, even
    // if the current settings are exchanged meanwhile.
    const std::shared_ptr<const tz::ImageSettings> settings = tz::ImageSettings::Current();
    // Tools from arrow to angle and the calibration ruler start a new mark wherever they press, so
    // they skip the test for existing objects. The length tool skips it only with continuous
    // rulers switched on.
    const bool hitTesting = !((m_nTool >= kToolArrow && m_nTool <= kToolAngle) || m_nTool == kToolCalibration) &&
                            !(m_nTool == kToolLength && settings->viewer.continuousRuler);

    if (m_bArchShown) {
        for (int i = 0; i < 3; ++i) {
            const QRect& h = m_rcArchHandles[size_t(i)];
            if (pt.x() > h.left() && pt.x() < h.right() && pt.y() > h.top() && pt.y() < h.bottom()) {
                // The index stays set until the release, and mouseMoveEvent moves this handle
                // while it is 0 or more. The edges of a handle do not count as hits.
                m_nDraggedHandle = i;
                return;
            }
        }
    }

    if (hitTesting && m_pOverlay) {
        IAPController* c = m_pOverlay;
        // With several objects selected the selection is dropped first, so the press works on the
        // one under the pointer.
        if (SelectedObjectCount(c) > 1)
            c->DeselectAll();
        c->OnLButtonDown(pt.x(), pt.y());
        IAPObject* current = c->m_pCurrentObject;
        if (!current) {
            // A press on empty ground sets this flag. With it set, the next press on a ruler label
            // only lets go of the label and clears the flag; the press after that takes hold of
            // it. The release reads the flag too.
            m_bRulerContinuing = true;
            HideObjectSize();
        } else if (!current->m_bImplant) {
            if (IsKind(current, "IAPRulerLabel")) {
                if (!m_bRulerContinuing) {
                    c->OnLButtonUp();
                    c->OnLButtonDown(pt.x(), pt.y());
                    update();
                    if (m_bErase)
                        DeleteSelection();
                } else {
                    c->OnLButtonUp();
                    m_bRulerContinuing = false;
                }
            } else if (IsKind(current, "IAPFree")) {
                c->OnLButtonUp();
                c->OnLButtonDown(pt.x(), pt.y());
                update();
                if (m_bErase)
                    DeleteSelection();
            }
            return;
        } else if (m_nTool != kToolLength) {
            c->OnLButtonUp();
            c->OnLButtonDown(pt.x(), pt.y());
            update();
            ShowObjectSize(current);
            if (m_bErase)
                DeleteSelection();
            return;
        } else {
            // The length tool does not stop at an implant: the press falls through to the mode
            // switch, so a ruler can start on top of it.
            m_bRulerContinuing = true;
        }
    } else if (m_pOverlay) {
        // A drawing tool drops the selected object, because mouseMoveEvent returns early while one
        // is selected and the new mark would not follow the pointer.
        m_pOverlay->Deselect();
    }

    m_ptLast = pt;
    if (InSecondGroup())
        SendToParent(WM_CONSULT_PRESS, WPARAM(m_nIndex), 0);
    // With Ctrl the press only reports a selection; it starts neither a drag nor a mark.
    if (e->modifiers() & Qt::ControlModifier) {
        NotifySelect(true);
        return;
    }
    NotifySelect(false);

    // Alt (pan) or Shift (zoom) with the left button change the mode for this drag only.
    if (e->modifiers() & (Qt::AltModifier | Qt::ShiftModifier)) {
        // The release sees m_bTempPan or m_bTempZoom and goes through EndDrag and
        // RestoreMouseMode, so the mode and tool must be saved before the mode changes.
        m_nSavedMode = m_nMouseMode;
        m_nSavedTool = m_nTool;
        if (e->modifiers() & Qt::AltModifier) {
            m_bTempPan = true;
            m_nMouseMode = kMousePan;
        } else {
            m_bTempZoom = true;
            m_nMouseMode = kMouseZoom;
        }
        UpdatePaneCursor(pt);
        StartDrag();
        return;
    }

    switch (m_nMouseMode) {
    case kMouseZoom:
        // A plain zoom or pan drag sets the same flags as one by Shift or Alt, so both end on one
        // path in the release. The saved mode is then the present one, and restoring it changes
        // nothing. Window/level has its own end there.
        m_nSavedTool = m_nTool;
        m_nSavedMode = kMouseZoom;
        m_bTempZoom = true;
        m_bTempPan = false;
        StartDrag();
        break;
    case kMouseWindowLevel: StartDrag(); break;
    case kMousePan:
        m_nSavedTool = m_nTool;
        m_nSavedMode = kMousePan;
        m_bTempPan = true;
        m_bTempZoom = false;
        StartDrag();
        break;
    case kMouseDraw:
        if (m_nTool == kToolLength) {
            // A length needs a spacing on both axes. With either at 0 the user gets a message and
            // no ruler is begun.
            if (m_pImage->m_nPixelSpacingX == 0 || m_pImage->m_nPixelSpacingY == 0) {
                ::MessageBox(this, GetMultiString(20, 65));
                return;
            }
            NotifyChanged();
            if (m_pOverlay) {
                m_pOverlay->AddRulerLabel(pt.x(), pt.y());
                m_pOverlay->OnLButtonDown(pt.x(), pt.y());
            }
            update();
            // The entry ends in a dash, such as "7-" for counter 7, and so differs from a plain
            // mark number: OnCalibrationRuler, which removes "7", leaves it alone.
            m_pImage->m_AnnotationIds.append(QString::asprintf("%d-", m_nMarkCounter));
            return;
        }
        if (m_nTool == kToolFreehand) {
            NotifyChanged();
            if (m_pOverlay) {
                // While this flag is set mouseMoveEvent gives its moves to the overlay alone; the
                // release clears it and ends the stroke.
                m_pOverlay->m_bFreeDrawing = true;
                m_pOverlay->BeginFreeDraw(pt.x(), pt.y(), OpaqueArgb(m_crLine), m_nLineWidth);
            }
            update();
            m_pImage->m_AnnotationIds.append(QString::asprintf("%d-", m_nMarkCounter));
            return;
        }
        // Setting the tool again would drop a mark still taking its clicks (angle, polygon). The image may be
        // gone by now: a consultation cell's press can move it away.
        if (!(m_pImage && mk::IsCreating(m_pImage->m_hImage)))
            SetTool(m_nTool, true);
        if (!(InSecondGroup() && !m_bSeries[0])) {
            // Tells the move and release handlers that this press belongs to a mark, so that it
            // also gets its moves and its button-up.
            m_bMarkPress = true;
            RecordFinishedMark(mk::OnButtonDown(m_pImage->m_hImage, ClientToImage(m_ptPress)));
            update();
        }
        break;
    default: break;
    }
    if (m_bErase)
        DeleteSelection();
}

void CImageWnd::mouseMoveEvent(QMouseEvent* e)
{
    if (!m_pImage)
        return;
    const QPoint pt = e->position().toPoint();
    const bool leftHeld = e->buttons() & Qt::LeftButton;
    // While the overlay holds the mouse the cursor stays: its query would test the ruler's parts again under the
    // pointer, and the drag would lose the part it moves.
    if (!(m_pOverlay && m_pOverlay->HasCapture()))
        UpdatePaneCursor(pt);

    // The overlay sees the move first. A free drawing or a selected object uses it up, and marks,
    // drags and the magnifier get nothing. While erasing the overlay is left out.
    if (!m_bErase && m_pOverlay) {
        IAPController* c = m_pOverlay;
        c->OnMouseMove(pt.x(), pt.y());
        if (c->m_bFreeDrawing) {
            if (m_nTool == kToolFreehand) {
                m_bOverlayOnly = true;
                c->Redraw();
            }
            return;
        }
        if (c->m_pCurrentObject && c->m_pCurrentObject->m_bSelected) {
            if (c->m_pCurrentObject->m_bImplant) {
                m_bOverlayOnly = true;
                c->Redraw();
                ShowObjectSize(c->m_pCurrentObject);
            }
            return;
        }
    }
    // A mark taking its clicks follows the pointer between them too.
    if ((m_bMarkPress && leftHeld) || (m_nMouseMode == kMouseDraw && mk::IsCreating(m_pImage->m_hImage))) {
        mk::OnMouseMove(m_pImage->m_hImage, ClientToImage(e->position()));
        update();
    }

    // A null last point counts as no movement, so the first move cannot make the image jump by the
    // pointer's whole position.
    const bool noLast = m_ptLast.isNull();
    const int dx = noLast ? 0 : pt.x() - m_ptLast.x();
    const int dy = noLast ? 0 : pt.y() - m_ptLast.y();

    // The modifier keys are read at each move. The last point is advanced after each step, so dx
    // and dy run from one move to the next and not from the press.
    if (leftHeld && (e->modifiers() & Qt::ShiftModifier)) {
        ZoomByDrag(dx, dy);
        m_ptLast = pt;
        return;
    }
    if (leftHeld && (e->modifiers() & Qt::AltModifier)) {
        PanBy(dx, dy);
        m_ptLast = pt;
        return;
    }
    // The glass follows the pointer with or without a button held, so this stands before the test
    // for the left button. Only the overlay is redrawn.
    if (m_nMouseMode == kMouseMagnifier && !m_bMagnifierMoved) {
        if (m_pOverlay) {
            m_bOverlayOnly = true;
            m_pOverlay->Redraw();
        }
        return;
    }
    if (m_nDraggedHandle >= 0) {
        MoveArchHandle(pt);
        m_bOverlayOnly = false;
        // repaint() paints before it returns, where update() would queue, so the arch keeps up
        // with the handle.
        repaint();
        return;
    }
    if (!leftHeld)
        return;
    switch (m_nMouseMode) {
    case kMouseZoom:
        // With the fast wheel on, the wheel does the zooming and a drag in zoom mode pans instead.
        if (!tz::ImageSettings::Current()->display.fastMouseWheel)
            ZoomByDrag(dx, dy);
        else
            PanBy(dx, dy);
        break;
    case kMouseWindowLevel: WindowLevelByDrag(dx, dy); break;
    case kMousePan: PanBy(dx, dy); break;
    case kMouseCellPan: {
        if (m_pImage->ScrollCellBy(this, QPoint(-dx, -dy))) {
            m_bOverlayOnly = false;
            update();
        }
        break;
    }
    default: break;
    }
    // In mode 10 the last point stays where it was; in the other modes the next difference starts
    // here.
    if (m_nMouseMode != 10)
        m_ptLast = pt;
}

void CImageWnd::mouseReleaseEvent(QMouseEvent* e)
{
    const QPoint pt = e->position().toPoint();
    if (e->button() == Qt::MiddleButton) {
        // The notify object is preferred to the parent widget. With neither the click is dropped.
        QObject* target = m_pNotify ? m_pNotify.data() : parentWidget();
        if (target)
            tz::SendMessage(target, WM_PANE_SINGLE_VIEW, WPARAM(m_nGroup), LPARAM(m_nIndex));
        return;
    }
    if (e->button() == Qt::RightButton) {
        // The hit is worked out before the timer starts, so it is ready when OnClickTimer reports
        // the click.
        if (m_nMouseMode != kMouseMagnifier && m_pImage && m_pImage->m_bPrintZoomArea)
            CheckZoomAreaHit(pt);
        m_bMagnifierActive = false;
        // The right click is held back by the timer, which gives a double click time to cancel it.
        // A consumed click skips this once, as the flag is cleared right after.
        if (!m_bClickConsumed)
            m_pClickTimer->start();
        m_bClickConsumed = false;
        if (m_nMouseMode == kMouseMagnifier) {
            // BeginMagnifier saved the zoom mode, so the pane returns to it here.
            m_nMouseMode = m_nSavedMode;
            EndDrag();
            if (tz::ImageSettings::Current()->load.printZoomArea)
                CaptureZoomArea();
            if (m_pOverlay)
                m_pOverlay->m_bMagnifierOn = false;
            m_bOverlayOnly = false;
            update();
        }
        return;
    }
    if (e->button() != Qt::LeftButton)
        return;

    m_bButtonDown = false;
    if (m_bCropDrawing) {
        CropFrameRelease(pt);
        return;
    }
    m_bMagnifierMoved = false;

    // With the select tool the drag selects the overlay objects in the band, unless an object is
    // being handled; the eraser does it in any case and then deletes them.
    if ((m_bErase || m_nTool == kToolSelect) && m_pOverlay && (m_bErase || !m_pOverlay->m_pCurrentObject)) {
        const QPointF a = m_ptPress, b = e->position();
        std::vector<unsigned> inside;
        // The corners are sorted, so the band may be drawn in any direction.
        m_pOverlay->SelectObjectsInRect(inside, float(std::min(a.x(), b.x())), float(std::min(a.y(), b.y())),
                                        float(std::max(a.x(), b.x())), float(std::max(a.y(), b.y())));
        if (m_bErase) {
            if (a.toPoint() == pt) {
                // a click, not a band: delete what lies under the pointer
                m_pOverlay->DeselectAll();
                m_pOverlay->OnLButtonDown(pt.x(), pt.y());
                m_pOverlay->OnLButtonUp();
            }
            DeleteSelection();
        }
    }

    setFocus();
    if (m_nTool == kToolImplant)
        PlaceImplantAt(pt);
    if (m_nTool == kToolFreehand && m_pOverlay && m_pOverlay->m_bFreeDrawing) {
        m_pOverlay->m_bFreeDrawing = false;
        m_pOverlay->DeselectAll();
        m_bOverlayOnly = false;
        update();
    }
    // The parent is told before the image is tested, so the lines below see whatever image the
    // pane has after that message.
    SendToParent(WM_PANE_DROP, WPARAM(m_nIndex), 0);

    if (!m_pImage)
        return;
    if (m_nMouseMode == kMouseMagnifier) {
        if (m_bMagnifierActive) {
            if (m_pOverlay) {
                m_pOverlay->m_bMagnifierOn = true;
                m_bOverlayOnly = true;
                m_pOverlay->Redraw();
            }
        } else {
            m_nMouseMode = m_nSavedMode;
            EndDrag();
            if (m_pOverlay)
                m_pOverlay->m_bMagnifierOn = false;
        }
    }
    // A ruler still being continued is not let go with the button; the overlay holds it until a
    // later press.
    if (!(m_nTool == kToolLength && m_bRulerContinuing) && m_pOverlay)
        m_pOverlay->OnLButtonUp();
    if (m_bMarkPress) {
        m_bMarkPress = false;
        // The button-up may finish the mark, which is then recorded; the text entry is opened only
        // after that.
        RecordFinishedMark(mk::OnButtonUp(m_pImage->m_hImage, ClientToImage(e->position())));
        OpenTextEntry(e->position());
        update();
    }
    // This ends the release, so zooming or panning with the select tool never reaches the layer
    // pick below.
    if (m_bTempZoom || m_bTempPan) {
        EndDrag();
        RestoreMouseMode();
        m_bOverlayOnly = false;
        update();
        return;
    }
    if (StartMultiLayerPick(pt))
        return;
    if (m_nMouseMode == kMouseWindowLevel) {
        EndDrag();
        m_bOverlayOnly = false;
        update();
    }
    m_nDraggedHandle = -1;
}

void CImageWnd::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() == Qt::RightButton) {
        // Seen before the click timer ends: that timer sends nothing.
        m_bDoubleClick = true;
        m_pClickTimer->stop();
        if (m_pImage)
            SendToParent(WM_PANE_RDBLCLK, WPARAM(m_nIndex), 0);
        return;
    }
    // A double click during freehand drawing or under the magnifier is ignored.
    if (e->button() != Qt::LeftButton || !m_pImage || m_nTool == kToolFreehand || m_bMagnifierActive)
        return;
    if (!m_CropFrames.empty())
        RemoveCropFrames();
    const HIGEAR h = m_pImage->m_hImage;
    if (m_nMouseMode == kMouseDraw && mk::IsCreating(h)) {
        // a polygon or an angle ends with the double click
        RecordFinishedMark(mk::OnDoubleClick(h, ClientToImage(e->position())));
        m_bMarkPress = false;
        update();
        return;
    }
    // With marks selected the double click goes to them and the parent is not told.
    if (m_nMouseMode == kMouseDraw && m_nTool == kToolSelect && SelectedMarkCount(h) > 0) {
        mk::OnDoubleClick(h, ClientToImage(e->position()));
        update();
        return;
    }
    // The last value is 0 while the information text is shown and 1 while it is hidden.
    SendToParent(WM_PANE_DBLCLK, WPARAM(m_nIndex), m_pImage->m_bShowInfoText ? 0 : 1);
}

// ---------------------------------------------------------------- right click, magnifier

void CImageWnd::OnClickTimer()
{
    // The flag is cleared on each run, so a double click holds back one message at most.
    if (!m_bDoubleClick)
        SendToParent(WM_PANE_RCLICK, WPARAM(m_nIndex), 0);
    m_bDoubleClick = false;
}

void CImageWnd::BeginMagnifier()
{
    IAPController* c = m_pOverlay;
    if (!c)
        return;
    // The full-resolution side copy "<name>_ori.jpg" of a DICOM file is the magnifier's source when it exists.
    QString source = m_pImage->m_strFilePath;
    // For "a.dcm" the source becomes "a_ori.jpg". Any other file name stays unchanged, which the
    // next test takes as having no side copy.
    if (source.endsWith(QLatin1String(".dcm"), Qt::CaseInsensitive))
        source = source.left(source.size() - 4) + QStringLiteral("_ori.jpg");
    if (source != m_pImage->m_strFilePath && QFileInfo::exists(source)) {
        c->m_strMagnifierFile = source;
        c->m_bMagnifierFromFile = true;
        // Drops the picture of an earlier source, so the magnifier does not go on showing it.
        c->m_pMagnifierImage = QImage();
    } else {
        c->m_bMagnifierFromFile = false;
    }
    m_bMagnifierActive = true;
    // The press handler calls this only in zoom mode, so that is the mode to return to.
    m_nSavedMode = kMouseZoom;
    m_nMouseMode = kMouseMagnifier;
    c->m_bMagnifierEllipse = m_nMagType != 0;
    // A ratio, width or height of 0 means not set and leaves the controller's own value in place.
    if (m_dMagRatio > 0.0)
        c->m_fMagnifierRatio = float(m_dMagRatio);
    if (m_nMagWidth > 0)
        c->m_nMagnifierWidth = m_nMagWidth;
    if (m_nMagHeight > 0)
        c->m_nMagnifierHeight = m_nMagHeight;
    c->m_nImageWidth = m_pImage->m_nWidth;
    c->m_nImageHeight = m_pImage->m_nHeight;
    c->m_bMagnifierOn = true;
    c->Redraw();
}

// ---------------------------------------------------------------- wheel, keys, cursor

void CImageWnd::wheelEvent(QWheelEvent* e)
{
    // A turn the pane does not use goes on to the grid, which pages with it.
    if (!m_pImage) {
        e->ignore();
        return;
    }
    e->accept();
    if (m_bButtonDown)
        return;
    const bool away = e->angleDelta().y() > 0;
    // During a layer pick the wheel changes the layer and never zooms. The number stops at both
    // ends: a turn away at layer 30 stays at 30. With no layers loaded the turn is used up without
    // effect.
    if (m_bMultiLayerActive && !m_pImage->m_bLayerView) {
        if (!m_bLayerApplied && m_nLayerCount > 0)
            m_nCurrentLayer = std::clamp(m_nCurrentLayer + (away ? 1 : -1), 0, m_nLayerCount - 1);
        return;
    }
    if (m_pImage->m_bLayerView) {
        // The layer view has the same 31 layers, 0 to 30, but does not depend on m_nLayerCount.
        m_nCurrentLayer = std::clamp(m_nCurrentLayer + (away ? 1 : -1), 0, 30);
        SendToParent(WM_CONSULT_STEP, 99, 0);
        update();
        return;
    }
    if (!tz::ImageSettings::Current()->display.fastMouseWheel) {
        // With the fast wheel off, a pane of the second group asks its parent for a step. Any
        // other pane takes back the accept above, so the turn travels on to the grid.
        if (InSecondGroup())
            SendToParent(WM_CONSULT_STEP, WPARAM(m_nIndex), away ? 0 : 1);
        else
            e->ignore();
        return;
    }
    // A wheel zoom leaves the pane in zoom mode. Zooming in is always tried, zooming out only down
    // to a zoom of 0.001.
    m_nMouseMode = kMouseZoom;
    if (away || m_pImage->m_dZoom >= 0.001)
        m_pImage->ZoomByWheel(away, this);
    m_bOverlayOnly = false;
    update();
}

void CImageWnd::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Delete) {
        DeleteSelection();
        // Tested after DeleteSelection, so a current object that is still there goes with the same
        // key press.
        if (m_pOverlay && m_pOverlay->m_pCurrentObject)
            m_pOverlay->DeleteObject(m_pOverlay->m_pCurrentObject);
        return;
    }
    QWidget::keyPressEvent(e);
}

// The first rule that fits wins: the eraser, then the overlay's current object, then the mouse
// mode.
void CImageWnd::UpdatePaneCursor(const QPoint& client)
{
    if (!m_pImage)
        return;
    if (m_nTool == kToolSelect && m_bErase) {
        setCursor(m_Cursors[15]);
        return;
    }
    if (m_pOverlay && m_pOverlay->m_pCurrentObject) {
        m_pOverlay->UpdateCursorAt(client.x(), client.y());
        return;
    }
    switch (m_nMouseMode) {
    case kMouseWindowLevel: setCursor(m_Cursors[0]); return;
    case kMouseZoom: setCursor(m_Cursors[1]); return;
    case kMousePan: setCursor(m_Cursors[2]); return;
    case kMouseMagnifier: setCursor(Qt::BlankCursor); return;
    case kMouseDraw:
        if (m_nTool == kToolSelect && ik::ImageIsValid(m_pImage->m_hImage)) {
            // over a mark the select tool moves it
            if (mk::HitTest(m_pImage->m_hImage, ClientToImage(QPointF(client))) != 0)
                setCursor(Qt::SizeAllCursor);
            else
                setCursor(m_Cursors[3]);
            return;
        }
        // Each tool's cursor lies two places after its number, which holds only from the select to
        // the implant tool. Other tool numbers get cursor 14, as unknown modes do, and stay inside
        // the array.
        setCursor(m_nTool >= kToolSelect && m_nTool <= kToolImplant ? m_Cursors[size_t(2 + m_nTool)] : m_Cursors[14]);
        return;
    default: setCursor(m_Cursors[14]); return;
    }
}
