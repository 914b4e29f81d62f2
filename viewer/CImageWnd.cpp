// One image pane: binding, painting, frame, style and the shared helpers of its tools.
#include "CImageWnd.h"

#include "CImageViewForm.h"
#include "CMedImage.h"
#include "IAPController.h"
#include "ImageMarks.h"
#include "ImageSettings.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QTimerEvent>

namespace {

// Swaps the byte order: QRgb keeps red in bits 16 to 23, COLORREF in the lowest byte. Pure red
// 0xFFFF0000 becomes 0x000000FF.
COLORREF ToColorRef(QRgb c) { return COLORREF(qRed(c)) | COLORREF(qGreen(c)) << 8 | COLORREF(qBlue(c)) << 16; }

// Forces the alpha byte to 255, so a colour stored without alpha, such as 0x0000FF00, is drawn
// solid as 0xFF00FF00.
uint32_t OpaqueArgb(QRgb c) { return 0xFF000000u | (c & 0x00FFFFFFu); }

}  // namespace

CImageWnd::CImageWnd(QWidget* parent, QObject* notify) : QWidget(parent), m_pNotify(notify)
{
    setObjectName(QStringLiteral("ImageWnd"));
    // Every paint covers the whole client area, so repaints never erase first (no flashing during drags).
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, Qt reports mouse moves only while a button is held.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    m_pClickTimer = new QTimer(this);
    m_pClickTimer->setSingleShot(true);
    m_pClickTimer->setInterval(300);
    connect(m_pClickTimer, &QTimer::timeout, this, &CImageWnd::OnClickTimer);
}

CImageWnd::~CImageWnd()
{
    // The image outlives its pane; it must not keep a pointer to a destroyed window.
    if (m_pImage && m_pImage->m_pWnd == this)
        m_pImage->m_pWnd = nullptr;
    DropTextEntry();
    // These placeholders were never handed to the controller, so they are freed here. m_CropFrames
    // may point to the same ones and must not be deleted through that list as well.
    for (IAPObject* o : m_EmptyCropFrames)
        delete o;
}

// ---------------------------------------------------------------- binding

void CImageWnd::SetImage(CMedImage* image, bool drawInfoTexts, bool keepZoom)
{
    // Must run before m_pImage changes, so that the typed text finishes its mark on the old image.
    CloseTextEntry(true);
    m_pImage = image;
    // Stays null when no image is given, so the pane never keeps the controller of the image it
    // has let go.
    m_pOverlay = nullptr;
    if (image) {
        image->m_bGrid = m_bGrid;
        image->SetBackgroundColor(ToColorRef(m_crBackground));
        image->m_bShowInfoText = drawInfoTexts;
        image->InitDisplay(this, keepZoom);
        image->m_bShown = true;
        image->AttachOverlay(this);
        image->m_bShowOverlay = true;
        m_pOverlay = &image->m_Overlay;
    }
    // Forces a full draw; otherwise the next paint could reuse the stored picture from before the
    // change.
    m_bOverlayOnly = false;
    update();
}

// Binds one cell of an image instead of the whole: the cell is zoomed to the pane's client area,
// the overlay is attached to that cell, and info texts are off.
void CImageWnd::SetImageCell(CMedImage* image, int cell)
{
    CloseTextEntry(true);
    m_pImage = image;
    m_pOverlay = nullptr;
    if (image) {
        image->m_bGrid = m_bGrid;
        image->SetBackgroundColor(ToColorRef(m_crBackground));
        image->m_bShowInfoText = false;
        // Claims the image for this pane; resizeEvent and the destructor compare this pointer
        // before they touch the image.
        image->m_pWnd = this;
        MED_RECT r;
        r.right = width();
        r.bottom = height();
        image->ZoomCellToFitRect(cell, &r);
        image->m_bShown = true;
        image->AttachOverlayToCell(this, cell);
        image->m_bShowOverlay = true;
        m_pOverlay = &image->m_Overlay;
    }
    m_bOverlayOnly = false;
    update();
}

void CImageWnd::SetCursors(const std::array<QCursor, 16>& cursors) { m_Cursors = cursors; }

// Stores the values even without an image; SetImage and ConfigureTool read them later. With an
// image bound, the background and overlay style change at once and the pane repaints.
void CImageWnd::SetStyle(int fontSize, int lineWidth, int arrowSize, int arrowAngle, const QString& fontName,
                         QRgb textColor, QRgb lineColor, QRgb backgroundColor, int textOption1, int textOption2)
{
    m_nFontSize = fontSize;
    m_nLineWidth = lineWidth;
    m_nArrowSize = arrowSize;
    m_nArrowAngle = arrowAngle;
    m_strFontName = fontName;
    m_crText = textColor;
    m_crLine = lineColor;
    m_crBackground = backgroundColor;
    m_nTextOption1 = textOption1;
    m_nTextOption2 = textOption2;
    if (!m_pImage)
        return;
    const std::shared_ptr<const tz::ImageSettings> settings = tz::ImageSettings::Current();
    m_pImage->SetBackgroundColor(ToColorRef(m_crBackground));
    if (m_pOverlay)
        m_pOverlay->SetDrawStyle(OpaqueArgb(m_crLine), 1.0f, m_strFontName, OpaqueArgb(m_crText), 0xFFFFFFFFu,
                                 float(m_nFontSize), 10.0f, settings->viewer.implantSizePoint.toFloat(),
                                 settings->viewer.implantRotationPoint.toFloat());
    m_bOverlayOnly = false;
    update();
}

void CImageWnd::SetMagnifierSettings(int type, double ratio, int width, int height)
{
    m_nMagType = type;
    m_dMagRatio = ratio;
    m_nMagWidth = width;
    m_nMagHeight = height;
}

// ---------------------------------------------------------------- painting

void CImageWnd::DrawFrame()
{
    // Qt paints only inside paintEvent; the frame is part of it.
    update();
}

// Draws in layers: picture and overlay, then the frame, then the arch and the layer number on top.
// An empty pane gets a grey box and nothing else.
void CImageWnd::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect rc = rect();
    if (!m_pImage) {
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(QColor(192, 192, 192));
        p.drawRect(rc.adjusted(0, 0, -1, -1));
        return;
    }
    // The image's flag is the leading one, so the overlay follows it at every paint.
    if (m_pOverlay)
        m_pOverlay->m_bGridOn = m_pImage->m_bGrid;
    // During a freehand stroke (and after overlay-only edits) the picture is not drawn again, so the stroke stays.
    if (m_pOverlay && (m_pOverlay->m_bFreeDrawing || m_bOverlayOnly) && !m_pOverlay->m_pBackground.isNull()) {
        m_pOverlay->PaintStored(p);
    } else {
        p.fillRect(rc, QColor::fromRgb(m_crBackground));
        m_pImage->Draw(&p);
    }
    // The flag holds for a single paint; an edit that wants another overlay-only paint has to set
    // it again.
    m_bOverlayOnly = false;

    QPen frame(m_bActive ? QColor(0, 255, 0) : QColor(20, 20, 20), 2);
    frame.setJoinStyle(Qt::MiterJoin);
    p.setPen(frame);
    p.setBrush(Qt::NoBrush);
    // The two-pixel pen is centred on the line, so an inset of 1 keeps it inside: in a pane 200
    // wide it covers 0 to 2 and 198 to 200.
    p.drawRect(QRectF(rc).adjusted(1, 1, -1, -1));

    if (m_bArchShown) {
        // Points 0 and 3 are the ends of the curve; points 1 and 2 are Bezier control points,
        // which the curve generally does not pass through.
        QPainterPath arch(m_ptArch[0]);
        arch.cubicTo(m_ptArch[1], m_ptArch[2], m_ptArch[3]);
        p.setPen(QPen(QColor(92, 209, 229), 5));
        p.drawPath(arch);
        for (const QRect& h : m_rcArchHandles)
            p.fillRect(h, QColor(250, 237, 125));
    }
    if (m_bMultiLayerShown) {
        QFont f(QStringLiteral("Verdana"));
        f.setPixelSize(12);
        f.setWeight(QFont::Bold);
        p.setFont(f);
        p.setPen(QColor(0, 255, 0));
        // The layer index starts at 0, so the default 15 is shown as "16/31".
        p.drawText(QRect(rc.left() + 10, rc.bottom() - 15, rc.width(), 16), Qt::AlignLeft | Qt::AlignTop,
                   QString::asprintf("%d/%d", m_nCurrentLayer + 1, 31));
    }
}

void CImageWnd::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // An image that has since been claimed by another pane keeps the zoom made for that pane.
    if (m_pImage && m_pImage->m_pWnd == this) {
        m_pImage->ZoomToFit(this, false);
        m_bOverlayOnly = false;
    }
}

bool CImageWnd::event(QEvent* e)
{
    if (e->type() == WindowMessageEvent::EventType()) {
        auto* m = static_cast<WindowMessageEvent*>(e);
        if (m->message() == WM_PANE_CALIBRATE) {
            // The message was posted, so the tool may have changed before it arrives; it is then
            // swallowed without a calibration.
            if (m_nTool == kToolCalibration)
                OnCalibrationRuler(int(m->wParam()));
            return true;
        }
    } else if (e->type() == QEvent::Timer && static_cast<QTimerEvent*>(e)->timerId() == kOverlayTimerId) {
        // The overlay's 500 ms tick: free what was removed since the last one.
        if (m_pOverlay) {
            // The semaphore guards the controller's object list; DeleteSelection and
            // RemoveCropFrames hold it around their removals too.
            m_pOverlay->m_hSemaphore.acquire();
            m_pOverlay->FreeDiscarded();
            m_pOverlay->m_hSemaphore.release();
        }
        return true;
    }
    return QWidget::event(e);
}

// ---------------------------------------------------------------- tools and annotations

void CImageWnd::SetTool(int tool, bool configure)
{
    CloseTextEntry(true);  // before the tool set-up drops the mark that waits for its text
    // Compares with the old tool, so this must come before m_nTool is overwritten below. Choosing
    // select again keeps the current selection.
    if (tool == kToolSelect && m_nTool != kToolSelect && m_pImage)
        m_pImage->DeselectAllMarksAndPaint(this);
    m_nMouseMode = kMouseDraw;
    m_nTool = tool;
    // Without configure the pane just records the tool; the image's mark tool stays as it was set
    // up before.
    if (configure && m_pImage) {
        ConfigureTool();
        update();
    }
}

// Passes the pane's style to the image's mark tool for m_nTool. Uses m_pImage without a test, so
// the caller must make sure an image is bound.
void CImageWnd::ConfigureTool()
{
    CMedImage* m = m_pImage;
    const bool bold = m_nTextOption1 != 0, italic = m_nTextOption2 != 0;
    switch (m_nTool) {
    case kToolSelect: m->ClearMarkTool(); break;
    case kToolArrow: m->SetArrowTool(ToColorRef(m_crLine), m_nLineWidth, m_nArrowSize, m_nArrowAngle); break;
    case kToolRect: m->SetRectangleTool(ToColorRef(m_crLine), m_nLineWidth); break;
    case kToolEllipse: m->SetEllipseTool(ToColorRef(m_crLine), m_nLineWidth); break;
    case kToolPolygon: m->SetPolygonTool(ToColorRef(m_crLine), m_nLineWidth); break;
    case kToolText: m->SetTextTool(bold, ToColorRef(m_crText), m_nFontSize, m_strFontName, italic); break;
    case kToolAngle:
        // The spacing is read again before the angle and calibration tools are set up, so they
        // start from the stored value.
        ReadStoredPixelSpacing();
        m->SetAngleTool(bold, ToColorRef(m_crLine), m_nFontSize, m_nLineWidth, m_strFontName, ToColorRef(m_crText),
                        italic);
        break;
    case kToolCalibration:
        ReadStoredPixelSpacing();
        m->SetCalibrationRulerTool(bold, ToColorRef(m_crRuler), m_nLineWidth, m_strFontName, italic);
        break;
    default: break;  // freehand, length and implant are overlay objects
    }
}

// Ends a temporary zoom or pan and returns to the saved mode. A saved reset is carried out instead
// of being stored as a mode, and the saved tool comes back only when the saved mode was drawing.
void CImageWnd::RestoreMouseMode()
{
    m_bTempZoom = false;
    m_bTempPan = false;
    if (m_nSavedMode == kMouseReset)
        ResetImage();
    else
        m_nMouseMode = m_nSavedMode;
    if (m_nSavedMode == kMouseDraw && m_pImage) {
        if (m_nSavedTool == kToolSelect && m_nTool != kToolSelect)
            m_pImage->DeselectAllMarksAndPaint(this);
        m_nTool = m_nSavedTool;
        m_nMouseMode = kMouseDraw;
    }
}

// Returns the image to its original display and also deletes its annotations. Works on an active
// pane with an image only, so callers may pass any pane.
void CImageWnd::ResetImage()
{
    if (!m_bActive || !m_pImage)
        return;
    m_pImage->ResetToOriginal();
    m_bGrid = false;
    m_pImage->m_bGrid = false;
    m_bErase = false;
    if (m_pOverlay)
        m_pOverlay->DeselectAll();
    ClearAnnotations();
    m_bOverlayOnly = false;
    update();
}

void CImageWnd::ClearAnnotations()
{
    if (!m_bActive || !m_pImage)
        return;
    // Drops the unfinished text instead of keeping it, since its mark is about to be deleted
    // anyway.
    CloseTextEntry(false);
    // The controller owns the frames and RemoveAllObjects takes them away, so the pointers are
    // forgotten here, not deleted.
    m_CropFrames.clear();
    m_pImage->DeleteAllAnnotations(this);
    if (m_pOverlay)
        m_pOverlay->RemoveAllObjects();
    m_pImage->m_AnnotationIds.clear();
}

void CImageWnd::DeleteSelection()
{
    if (!m_pImage)
        return;
    m_pImage->DeleteSelectedMarks();
    if (m_pOverlay) {
        // Loops over a copy because RemoveObject changes the controller's own list.
        const std::vector<IAPObject*> objects = m_pOverlay->m_objects;
        m_pOverlay->m_hSemaphore.acquire();
        for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
            IAPObject* o = *it;
            if (!o->m_bSelected)
                continue;
            // A deleted crop frame keeps its slot so the frame list keeps its length.
            for (IAPObject*& frame : m_CropFrames) {
                // With three frames and the second one deleted, the list still holds three
                // entries, the second an empty 0 by 0 rectangle. The swap must happen before
                // FreeDiscarded, or the slot would point to a freed object.
                if (frame == o) {
                    auto* empty = new IAPRect(0, 0, 0, 0);
                    empty->m_frameColor = 0xFF000000u;
                    m_EmptyCropFrames.push_back(empty);
                    frame = empty;
                }
            }
            m_pOverlay->RemoveObject(o);
        }
        m_pOverlay->FreeDiscarded();
        m_pOverlay->m_hSemaphore.release();
        m_pOverlay->DeselectAll();
    }
    HideObjectSize();
    m_bOverlayOnly = false;
    update();
}

// Takes the crop frames off the controller and frees them at once under the semaphore, without
// waiting for the overlay's timer tick.
void CImageWnd::RemoveCropFrames()
{
    m_bArchShown = false;  // the arch belongs to the FMX frames
    m_nDraggedHandle = -1;
    if (m_pOverlay) {
        m_pOverlay->m_hSemaphore.acquire();
        for (IAPObject* o : m_CropFrames)
            m_pOverlay->RemoveObject(o);
        m_pOverlay->FreeDiscarded();
        m_pOverlay->m_hSemaphore.release();
    }
    // The pointers may refer to freed objects by now, so the list has to be emptied before anyone
    // reads it.
    m_CropFrames.clear();
    update();
}

void CImageWnd::NotifySelect(bool add) { SendToParent(WM_PANE_SELECT, WPARAM(m_nIndex), add ? 1 : 0); }

void CImageWnd::NotifyChanged() { SendToParent(WM_PANE_DROP, WPARAM(m_nIndex), 0); }

// ---------------------------------------------------------------- helpers

bool CImageWnd::InSecondGroup() const { return m_nGroup != kPaneGrid || m_bSeries[1] || m_bSeries[2]; }

// The call is synchronous: the parent has handled the message when this returns. A pane without a
// parent drops it silently.
void CImageWnd::SendToParent(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (QWidget* p = parentWidget())
        tz::SendMessage(p, message, wParam, lParam);
}

// Inverts the image-to-client mapping for the pane's present size. The point comes back unchanged
// without an image, and also when the mapping cannot be inverted, because Qt then returns the
// identity.
QPointF CImageWnd::ClientToImage(const QPointF& client) const
{
    if (!m_pImage)
        return client;
    return CMedImage::ImageToClientTransform(m_pImage->m_hImage, rect()).inverted().map(client);
}

// Notes a mark the user has just completed; an id of 0 or less means no mark was made and changes
// nothing.
void CImageWnd::RecordFinishedMark(int markId)
{
    if (markId <= 0 || !m_pImage)
        return;
    m_nMarkCounter = markId;
    m_pImage->m_AnnotationIds.append(QString::number(markId));
    m_pImage->DeselectAllMarks();
    // Posted rather than sent, so the calibration starts from the event loop after the current
    // handler has returned.
    if (m_nTool == kToolCalibration)
        tz::PostMessage(this, WM_PANE_CALIBRATE, WPARAM(markId), 0);
}

// Reports an object's size to the nearest CImageViewForm above the pane; without such a form
// nothing is shown.
void CImageWnd::ShowObjectSize(const IAPObject* object)
{
    if (!object || !m_pImage)
        return;
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* form = qobject_cast<CImageViewForm*>(w)) {
            // Spacing is stored as whole numbers scaled by 100000: a spacing of 10000 is 0.1 per
            // pixel, so a width of 250 is shown as "25.0".
            form->ShowObjectSize(
                QString::asprintf("%.1f", m_pImage->m_nPixelSpacingX / 100000.0 * object->m_rect.Width),
                QString::asprintf("%.1f", m_pImage->m_nPixelSpacingY / 100000.0 * object->m_rect.Height));
            return;
        }
    }
}

// Needs no image, so the size display can still be cleared after the pane was unbound.
void CImageWnd::HideObjectSize()
{
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* form = qobject_cast<CImageViewForm*>(w)) {
            form->HideObjectSize();
            return;
        }
    }
}
