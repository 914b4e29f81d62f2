/*
 * Composes the overlay in an off-screen image and copies the finished picture to the painter, so a
 * partly drawn overlay does not show. DrawOnDC stores a snapshot of the picture beneath;
 * PaintStored later composes over that snapshot without needing the picture drawn again. Compose
 * draws the objects first, then the magnifier, grid and implant caption. The bitmap methods reuse
 * the same object drawing for images outside the window. Objects pass through three owning lists,
 * live, discarded and detached, which ReleaseAll empties together. A semaphore with a single
 * permit guards painting, attaching and rotating.
 */
#include "IAPController.h"

#include "OverlaySettings.h"

#include <QCursor>
#include <QFont>
#include <QFontMetricsF>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QTimerEvent>
#include <QCoreApplication>
#include <algorithm>
#include <cmath>

// Shared by the controllers of the process, so it means something only to the one that holds the
// mouse capture.
int g_nDragMode = 0;

namespace {

void SetQualityHints(QPainter& g)
{
    g.setRenderHint(QPainter::Antialiasing, true);
    g.setRenderHint(QPainter::TextAntialiasing, true);
    g.setRenderHint(QPainter::SmoothPixmapTransform, true);
}


}  // namespace

// The list is emptied before the first delete, so a destructor that reaches the list finds it
// empty instead of full of dying pointers.
void DeleteIAPObjects(std::vector<IAPObject*>& list)
{
    std::vector<IAPObject*> doomed;
    doomed.swap(list);
    for (IAPObject* o : doomed)
        delete o;
}

// The strict comparison makes equal orders equivalent, so a stable sort leaves such objects in
// their present sequence.
bool CompareObjectOrder(const IAPObject* a, const IAPObject* b) { return a->m_nOrder > b->m_nOrder; }

QImage CopyToArgbBitmap(const QImage& source)
{
    QImage out(source.size(), QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels; clearing them gives the source's transparent parts a
    // defined base to blend with.
    out.fill(0);
    QPainter p(&out);
    p.drawImage(QPoint(0, 0), source);
    return out;
}

void CopyHBitmap(const QImage& source, QImage& target)
{
    QPainter p(&target);
    // Source mode replaces the target's pixels, alpha included; the default mode would blend
    // transparent source pixels with what is there.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QPoint(0, 0), source, QRect(0, 0, source.width(), source.height()));
}

// Puts the MIME type in out when the JPEG plugin is present. out may be null for a plain check,
// and is left untouched when the result is false.
bool GetEncoderClsid(QByteArray* out)
{
    const auto formats = QImageWriter::supportedMimeTypes();
    if (!formats.contains("image/jpeg"))
        return false;
    if (out)
        *out = "image/jpeg";
    return true;
}

// ---------------------------------------------------------------- life

IAPController::IAPController() = default;

IAPController::~IAPController()
{
    // The capture holder is a process-wide pointer, so it is dropped before this object goes and
    // leaves nothing dangling.
    ReleaseCaptureIfHeld();
    ReleaseAll();
}

// The semaphore is not recursive: a method that holds it must not call another one that locks, or
// it waits for itself forever.
void IAPController::Lock() { m_hSemaphore.acquire(); }

void IAPController::Unlock()
{
    // Releases only a taken permit. An extra Unlock would otherwise raise the count to two and let
    // two holders in at once.
    if (m_hSemaphore.available() == 0)
        m_hSemaphore.release();
}

// Puts the tool and magnifier settings back to their defaults and switches grid and magnifier off,
// whether or not clear is set. With clear, live and discarded objects both move to m_detached, out
// of reach of FreeDiscarded.
void IAPController::Attach(QWidget* owner, bool clear)
{
    Lock();
    m_hOwnerWnd = owner;
    m_nToolMode = 0;
    m_bMagnifierOn = false;
    m_bGridOn = false;
    m_bFreeDrawing = false;
    m_fMagnifierRatio = 2.0f;
    m_nMagnifierWidth = 400;
    m_nMagnifierHeight = 400;
    m_bMagnifierEllipse = true;
    if (clear) {
        // Objects may still be referenced by the owner: keep them alive until ReleaseAll instead of freeing now.
        m_detached.insert(m_detached.end(), m_objects.begin(), m_objects.end());
        m_detached.insert(m_detached.end(), m_discarded.begin(), m_discarded.end());
        m_objects.clear();
        m_discarded.clear();
        m_pFreeObject = nullptr;
    }
    // The timer is found by its name among the owner's direct children, so attaching the same
    // window again does not start a second one. Being a child of the owner, it is destroyed with
    // it.
    if (owner && !owner->findChild<QTimer*>(QStringLiteral("IAPOverlayTimer"), Qt::FindDirectChildrenOnly)) {
        auto* timer = new QTimer(owner);
        timer->setObjectName(QStringLiteral("IAPOverlayTimer"));
        QWidget* target = owner;
        QObject::connect(timer, &QTimer::timeout, owner, [target] {
            // The timeout is turned into a QTimerEvent with the fixed id and delivered
            // synchronously, so the owner handles it in its ordinary timer event code.
            QTimerEvent ev(kOverlayTimerId);
            QCoreApplication::sendEvent(target, &ev);
        });
        timer->start(500);
    }
    Unlock();
}

void IAPController::ReleaseAll()
{
    m_pBackground = QImage();
    std::vector<IAPObject*> all;
    all.swap(m_objects);
    all.insert(all.end(), m_discarded.begin(), m_discarded.end());
    all.insert(all.end(), m_detached.begin(), m_detached.end());
    m_discarded.clear();
    m_detached.clear();
    // An object may stand in more than one of the three lists. Sorting by address and dropping
    // neighbours that are equal makes sure each one is deleted once.
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    DeleteIAPObjects(all);
    m_pMagnifierImage = QImage();
    m_pCurrentObject = nullptr;
    m_pFreeObject = nullptr;
}

void IAPController::FreeDiscarded() { DeleteIAPObjects(m_discarded); }

// ---------------------------------------------------------------- geometry

void IAPController::SetZoom(float zoom)
{
    m_fZoom = zoom;
    UpdateScrollRange();
    Invalidate();
}

void IAPController::SetScrollPos(float x, float y)
{
    // Works on a copy of the scroll block and changes just entries 3 and 7, the x and y positions,
    // so the other entries go back as they were. Fractions are cut off by the int conversion.
    IAPScrollBlock b = GetScrollBlock();
    b.info[3] = int(x);
    b.info[7] = int(y);
    SetScrollInfo(&b);
    Invalidate();
}

void IAPController::SetSizeKeepingScroll(float* width, float* height, float w, float h)
{
    // The position is read before the range is recalculated and set again afterwards, so a resize
    // keeps the view where it was scrolled to. The stored sizes are one larger than those passed
    // in; ClientSize takes that one off again.
    const int px = m_scrollInfo[3], py = m_scrollInfo[7];
    *width = w + 1.0f;
    *height = h + 1.0f;
    UpdateScrollRange();
    Invalidate();
    SetScrollPos(float(px), float(py));
}

void IAPController::SetViewSize(float w, float h) { SetSizeKeepingScroll(&m_fViewWidth, &m_fViewHeight, w, h); }

void IAPController::SetImageSize(float w, float h) { SetSizeKeepingScroll(&m_fImageWidth, &m_fImageHeight, w, h); }

// Falls back from the owner's size to the stored background and then to the view size, so
// composing also works without a window. A view width of 0 would give -1, which is raised to 0.
QSize IAPController::ClientSize() const
{
    if (m_hOwnerWnd)
        return m_hOwnerWnd->size();
    if (!m_pBackground.isNull())
        return m_pBackground.size();
    return QSize(std::max(0, int(m_fViewWidth) - 1), std::max(0, int(m_fViewHeight) - 1));
}

void IAPController::Invalidate()
{
    // update() only schedules a paint event, so calling this several times in a row is cheap and
    // nothing is drawn before control returns to the event loop.
    if (m_hOwnerWnd)
        m_hOwnerWnd->update();
}

// ---------------------------------------------------------------- painting

void IAPController::DrawOnDC(QPainter& dc)
{
    QImage drawn;
    // The cast is valid only because the device type has been checked. For a widget or another
    // device the snapshot stays null and the background becomes fully transparent.
    if (dc.device() && dc.device()->devType() == QInternal::Image)
        drawn = *static_cast<QImage*>(dc.device());
    DrawOnDC(dc, drawn);
}

void IAPController::DrawOnDC(QPainter& dc, const QImage& drawn)
{
    Lock();
    const QSize s = m_hOwnerWnd ? m_hOwnerWnd->size() : (drawn.isNull() ? ClientSize() : drawn.size());
    // The snapshot has the owner's size, not the picture's. Parts the picture does not cover stay
    // transparent, and PaintStored composes over the result until the next DrawOnDC.
    m_pBackground = QImage(s, QImage::Format_ARGB32_Premultiplied);
    m_pBackground.fill(0);
    if (!drawn.isNull()) {
        QPainter p(&m_pBackground);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(QPoint(0, 0), drawn, QRect(QPoint(0, 0), s));
    }
    Compose(dc);
    Unlock();
}

void IAPController::Redraw()
{
    Lock();
    m_bOverlayOnlyPending = true;
    if (m_hOwnerWnd)
        m_hOwnerWnd->update();
    Unlock();
}

// Needs an earlier DrawOnDC for its background; without one the overlay is composed on transparent
// white.
void IAPController::PaintStored(QPainter& target)
{
    Lock();
    m_bOverlayOnlyPending = false;
    Compose(target);
    Unlock();
}

void IAPController::ComposeObjects(QPainter& off)
{
    const size_t count = m_objects.size();
    // The size is read again on each pass so that a list that shrinks during a Draw is not indexed
    // past its end. Save and restore stop one object's transform, pen or clip from reaching the
    // next.
    for (size_t i = 0; i < count && i < m_objects.size(); ++i) {
        off.save();
        m_objects[i]->Draw(off);
        off.restore();
    }
}

void IAPController::Compose(QPainter& target)
{
    const QSize s = ClientSize();
    const int W = s.width(), H = s.height();
    if (W <= 0 || H <= 0)
        return;
    QImage off(W, H, QImage::Format_ARGB32_Premultiplied);
    if (!m_pBackground.isNull()) {
        off.fill(0);
        QPainter p(&off);
        p.drawImage(QPoint(0, 0), m_pBackground);
    } else {
        off.fill(QColor(255, 255, 255, 0));
    }
    {
        QPainter g(&off);
        SetQualityHints(g);
        g.setClipRect(QRect(0, 0, W, H));
        ComposeObjects(g);
        g.resetTransform();
        if (m_bMagnifierOn) {
            // The magnifier reads from a copy because g is painting on off at that moment. The
            // copy already holds the background and the objects, so those are enlarged too, but
            // the grid is not.
            const QImage screen = off.copy();
            DrawMagnifier(m_hOwnerWnd, g, screen);
        }
        if (m_bGridOn)
            DrawGrid(g, W, H);
        if (!m_objects.empty())
            DrawImplantSizeCaption(g);
    }
    SetQualityHints(target);
    target.save();
    // The composed image is in client pixels, so any transform the caller left on the painter is
    // lifted for the copy and restored afterwards.
    target.resetTransform();
    target.drawImage(QRect(0, 0, W, H), off, QRect(0, 0, W, H));
    target.restore();
}

QPoint IAPController::CursorClientPos() const
{
    if (m_bUseCursorOverride)
        return m_ptCursorOverride;
    if (m_hOwnerWnd)
        return m_hOwnerWnd->mapFromGlobal(QCursor::pos());
    return QPoint(0, 0);
}

// Converts a client point to a pixel of the image, which is taken to be centred in the client
// area; the zoom must not be 0. With a client width of 800, an image width of 200 and zoom 2, the
// margin is 0.5 * (800 - 400) / 2 = 100, so x = 500 gives 250 - 100 = 150.
PointF IAPController::ImagePointUnderCursor(QPoint c) const
{
    const QSize s = ClientSize();
    const float z = m_fZoom;
    const int mx = int(0.5f * (float(s.width()) - float(m_nImageWidth) * z) / z);
    const int my = int(0.5f * (float(s.height()) - float(m_nImageHeight) * z) / z);
    return PointF{float(int(float(c.x()) / z) - mx), float(int(float(c.y()) / z) - my)};
}

void IAPController::DrawMagnifier(QWidget*, QPainter& g, const QImage& screen)
{
    const int W = m_nMagnifierWidth, H = m_nMagnifierHeight;
    const float ratio = m_fMagnifierRatio, z = m_fZoom;
    const QPoint c = CursorClientPos();
    // The lens is centred on the cursor and measured in client pixels, so its size on screen does
    // not follow the zoom.
    const QRect L(c.x() - W / 2, c.y() - H / 2, W, H);
    if (m_bMagnifierEllipse) {
        QPainterPath ellipse;
        ellipse.setFillRule(Qt::WindingFill);
        ellipse.addEllipse(QRectF(L));
        g.setClipPath(ellipse, Qt::IntersectClip);
    }
    if (!m_bMagnifierFromFile) {
        g.resetTransform();
        // A smaller source area stretched to the full lens gives the enlargement: at width 400 and
        // ratio 2, 200 screen pixels fill 400. The ratio must not be 0.
        const int sw = int(float(W) / ratio), sh = int(float(H) / ratio);
        QImage mag(W, H, QImage::Format_ARGB32_Premultiplied);
        mag.fill(0);
        {
            QPainter mp(&mag);
            mp.setRenderHint(QPainter::SmoothPixmapTransform, true);
            mp.drawImage(QRect(0, 0, W, H), screen, QRect(c.x() - sw / 2, c.y() - sh / 2, sw, sh));
        }
        g.drawImage(L.topLeft(), mag);
    } else {
        // The file is loaded on first use and kept, so a changed file name has no effect until
        // m_pMagnifierImage is cleared, as ReleaseAll does. A failed load draws nothing and is
        // tried again on the next paint.
        if (m_pMagnifierImage.isNull())
            m_pMagnifierImage = QImage(m_strMagnifierFile);
        if (m_pMagnifierImage.isNull())
            return;
        g.resetTransform();
        g.setRenderHint(QPainter::SmoothPixmapTransform, true);
        const PointF p = ImagePointUnderCursor(c);
        // The file is read in image pixels, so the zoom counts as well as the ratio: width 400 at
        // zoom 2 and ratio 2 takes 100 image pixels, 50 on either side of the point.
        const int hw = int(float(W) / (2.0f * z * ratio)), hh = int(float(H) / (2.0f * z * ratio));
        const QRect src(int(p.X) - hw, int(p.Y) - hh, int(float(W) / (z * ratio)), int(float(H) / (z * ratio)));
        g.drawImage(L, m_pMagnifierImage, src);
    }
    g.setPen(QPen(QColor::fromRgba(0xFF808080), 1));
    g.setBrush(Qt::NoBrush);
    g.drawRect(L);
}

void IAPController::DrawGrid(QPainter& g, int W, int H)
{
    DrawGrid(g, W, H, m_gridSettings ? *m_gridSettings : CurrentOverlayGridSettings());
}

void IAPController::DrawGrid(QPainter& g, int W, int H, const OverlayGridSettings& s)
{
    const int cx = W / 2, cy = H / 2;
    g.save();
    g.setRenderHint(QPainter::Antialiasing, false);
    g.setPen(QPen(QColor::fromRgba(0xFFFF0000), s.thickness));
    g.drawLine(0, cy, W, cy);
    g.drawLine(cx, 0, cx, H);
    // A gap below 1 would never reach the edges: only the centre lines are drawn then.
    if (s.gap >= 1) {
        g.setPen(QPen(QColor::fromRgba(0xFF000000), s.thickness));
        // Works outwards from the centre and stops once both sides have passed the edges. With H =
        // 100 and gap 20, k = 20 and 40 draw at 70, 30, 90 and 10, and k = 60 ends the loop. Lines
        // exactly on an edge are left out.
        for (int k = s.gap; !(cy + k > H && cy - k < 0); k += s.gap) {
            if (cy + k < H)
                g.drawLine(0, cy + k, W, cy + k);
            if (cy - k > 0)
                g.drawLine(0, cy - k, W, cy - k);
        }
        for (int k = s.gap; !(cx + k > W && cx - k < 0); k += s.gap) {
            if (cx + k < W)
                g.drawLine(cx + k, 0, cx + k, H);
            if (cx - k > 0)
                g.drawLine(cx - k, 0, cx - k, H);
        }
    }
    g.restore();
}

void IAPController::DrawImplantSizeCaption(QPainter& g)
{
    if (!m_pCurrentObject || !m_pCurrentObject->m_bImplant)
        return;
    // The box size times the pixel spacing gives millimetres: a width of 100 at a spacing of 0.1
    // reads 10.0mm.
    const float wmm = m_pCurrentObject->m_rect.Width * m_fPixelSpacingX;
    const float hmm = m_pCurrentObject->m_rect.Height * m_fPixelSpacingY;
    const int Hc = ClientSize().height();
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(15);
    const float ascent = float(QFontMetricsF(font).ascent());
    QPainterPath path;
    // addText places the baseline, so the ascent is added to put the top of the text 20 pixels
    // above the bottom edge.
    path.addText(QPointF(5, Hc - 20 + ascent), font, QString::asprintf("Selected implant size   Width : %.1fmm,", wmm));
    path.addText(QPointF(285, Hc - 20 + ascent), font, QString::asprintf("Height : %.1fmm", hmm));
    g.setPen(QPen(QColor::fromRgba(0xFFFFFFFF), 1));
    g.setBrush(QColor::fromRgba(0xFFFFFFFF));
    g.drawPath(path);
}

// Draws the target and the objects into a work image, puts the enlarged area under the cursor into
// m_rcZoomArea, and writes the result back into target. The enlarged piece is also saved as a JPEG
// when a file name is set and a writer exists.
void IAPController::SaveMagnifierArea(QImage* target)
{
    if (!target || target->isNull())
        return;
    Lock();
    const int iw = m_nImageWidth > 0 ? m_nImageWidth : target->width();
    const int ih = m_nImageHeight > 0 ? m_nImageHeight : target->height();
    QImage off(iw, ih, QImage::Format_ARGB32_Premultiplied);
    off.fill(0);
    {
        QPainter g(&off);
        SetQualityHints(g);
        g.drawImage(QPoint(0, 0), *target);
        ComposeObjects(g);
        g.resetTransform();
        if (m_bMagnifierOn && m_rcZoomArea.width() > 0 && m_rcZoomArea.height() > 0) {
            const float z = m_fZoom, ratio = m_fMagnifierRatio;
            // Size of the source area in image pixels, cut to whole numbers after each division:
            // 400 at zoom 2 gives 200, and ratio 2 makes that 100.
            const int a = int(float(int(float(m_nMagnifierWidth) / z)) / ratio);
            const int b = int(float(int(float(m_nMagnifierHeight) / z)) / ratio);
            const PointF p = ImagePointUnderCursor(CursorClientPos());
            // As in Compose, the enlargement reads from a copy because a painter is active on off.
            const QImage source = off.copy();
            QImage zoom(m_rcZoomArea.size(), QImage::Format_ARGB32_Premultiplied);
            zoom.fill(0);
            {
                QPainter zp(&zoom);
                zp.setRenderHint(QPainter::SmoothPixmapTransform, true);
                zp.drawImage(QRect(QPoint(0, 0), m_rcZoomArea.size()), source,
                             QRect(int(p.X) - a / 2, int(p.Y) - b / 2, a, b));
            }
            QByteArray mime;
            if (GetEncoderClsid(&mime) && !m_strZoomAreaFile.isEmpty()) {
                QImageWriter writer(m_strZoomAreaFile, "jpeg");
                writer.setQuality(100);
                // JPEG has no alpha channel, so the piece is converted to an opaque format before
                // writing.
                writer.write(zoom.convertToFormat(QImage::Format_RGB32));
            }
            if (m_bMagnifierEllipse) {
                QPainterPath e;
                e.addEllipse(QRectF(m_rcZoomArea));
                g.setClipPath(e);
            }
            g.drawImage(m_rcZoomArea.topLeft(), zoom);
            g.setClipping(false);
            g.setPen(QPen(Qt::white, 2));
            g.setBrush(Qt::NoBrush);
            g.drawRect(m_rcZoomArea);
        }
    }
    {
        QPainter t(target);
        // Replaces the target's pixels instead of blending, since off already contains the
        // target's own picture. The target keeps its format.
        t.setCompositionMode(QPainter::CompositionMode_Source);
        t.drawImage(QPoint(0, 0), off.convertToFormat(target->format()));
    }
    Unlock();
}

void IAPController::DrawObjectsOnBitmap(QImage* bitmap)
{
    if (!bitmap || bitmap->isNull())
        return;
    // The objects draw themselves from the controller's view state, so that state is saved here,
    // set up for the bitmap and put back at the end. A new early return between the two would
    // leave the window with the bitmap's view.
    const float zoom = m_fZoom, fontSize = m_fFontSize, lineWidth = m_fLineWidth;
    const float vw = m_fViewWidth, vh = m_fViewHeight;
    const IAPScrollBlock scroll = GetScrollBlock();
    IAPObject* current = m_pCurrentObject;

    m_fViewWidth = float(bitmap->width()) + 1.0f;
    m_fViewHeight = float(bitmap->height()) + 1.0f;
    UpdateScrollRange();
    if (zoom != 0.0f) {
        // Drawing happens at zoom 1, so sizes are divided by the old zoom to keep their proportion
        // to the image: a line of width 4 at zoom 2 becomes 2. Zoom 0 skips the division.
        m_fFontSize = fontSize / zoom;
        m_fLineWidth = lineWidth / zoom;
    }
    m_fZoom = 1.0f;
    UpdateScrollRange();
    // The bitmap is the image at its own size: the image centre, world (0, 0), lies at the bitmap's centre
    // whatever the view is scrolled to.
    m_scrollInfo[3] = m_scrollInfo[7] = 0;
    m_fOriginX = float(-(m_scrollInfo[2] >> 1));
    m_fOriginY = float(-(m_scrollInfo[6] >> 1));
    if (current) {
        // The current object is drawn unselected, and is made current again once the view state is
        // back.
        current->m_bSelected = false;
        m_pCurrentObject = nullptr;
    }
    {
        QPainter g(bitmap);
        SetQualityHints(g);
        ComposeObjects(g);
    }
    m_fLineWidth = lineWidth;
    m_fFontSize = fontSize;
    m_fViewWidth = vw;
    m_fViewHeight = vh;
    UpdateScrollRange();
    m_fZoom = zoom;
    UpdateScrollRange();
    // the view goes on where it was scrolled to
    SetScrollInfo(&scroll);
    m_pCurrentObject = current;
    if (current)
        current->m_bSelected = true;
    Invalidate();
}

// Runs the drawing in a premultiplied ARGB copy, then flattens it onto opaque black, so
// transparent pixels end up black. The result returns to the caller's format and is copied into
// the same image.
void IAPController::DrawObjectsOnHBitmap(QImage& bitmap)
{
    if (bitmap.isNull())
        return;
    const QImage::Format format = bitmap.format();
    QImage work = bitmap.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    DrawObjectsOnBitmap(&work);
    QImage result(work.size(), QImage::Format_ARGB32_Premultiplied);
    result.fill(QColor::fromRgba(0xFF000000));
    {
        QPainter p(&result);
        p.drawImage(QPoint(0, 0), work);
    }
    QImage target = result.convertToFormat(format == QImage::Format_Invalid ? QImage::Format_RGB32 : format);
    CopyHBitmap(target, bitmap);
}

void IAPController::RotateObjects(float degrees)
{
    Lock();
    // Turns about the world origin, which is the image centre: at 90 degrees the point (10, 0)
    // goes to (0, 10).
    const float a = degrees * kOverlayPi / 180.0f;
    const float c = std::cos(a), s = std::sin(a);
    auto turn = [c, s](PointF& p) {
        const float x = p.X * c - p.Y * s;
        const float y = p.X * s + p.Y * c;
        p = PointF{x, y};
    };
    for (IAPObject* o : m_objects) {
        const QByteArray type = o->GetTypeName();
        if (type == "IAPRulerLabel") {
            auto* r = static_cast<IAPRulerLabel*>(o);
            turn(r->m_ptStart);
            turn(r->m_ptEnd);
            turn(r->m_ptCaption);
        } else if (type == "IAPRect" || type == "IAPImage") {
            // A box keeps its width and height: only its centre travels round the origin, the
            // corner is worked out again from it, and the box's own angle grows by the same
            // degrees. The path is rebuilt last, once position and angle are final.
            PointF centre = o->BoxCentre();
            turn(centre);
            o->m_rect.X = centre.X - o->m_rect.Width / 2.0f;
            o->m_rect.Y = centre.Y - o->m_rect.Height / 2.0f;
            o->SetAngle(o->m_fAngle + degrees);
            o->UpdatePath();
        }
    }
    Unlock();
    Invalidate();
}
