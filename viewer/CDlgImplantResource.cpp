/*
 * Shows either a crown above an implant (mode 1) or one single picture (mode 2), and saves the
 * same arrangement as an image file. The picture objects belong to the controller; the widget
 * keeps pointers to them and the pixel sizes that both the screen layout and the saved picture are
 * built from. Each paint places the objects anew and lets the controller draw them, while saving
 * draws the pictures straight onto its own bitmap. Setting a picture stores its scale, which the
 * size conversion needs, so the picture comes before its size.
 */
#include "CDlgImplantResource.h"

#include "IAPController.h"

#include <QImageWriter>
#include <QPainter>
#include <QPalette>
#include <QTimerEvent>

#include <cmath>

CDlgImplantResource::CDlgImplantResource(QWidget* parent)
    : QWidget(parent), m_pController(std::make_unique<IAPController>())
{
    setObjectName(QStringLiteral("211"));
    // Attaching with clearing also starts the controller's 500 ms timer on this widget.
    m_pController->Attach(this, true);
    m_fOverlap = 0.1f;
    m_nMode = 0;
    update();
    m_fPixelSpacing = 0.2f;
}

CDlgImplantResource::~CDlgImplantResource() { m_pController->ReleaseAll(); }

// The scale enters squared: 10 at spacing 0.2 and scale 0.5 gives 10 * 0.2 / 0.25 = 8. A zero
// scale gives size 0 instead of a division by zero.
float CDlgImplantResource::ToPixels(float mm, float scale) const
{
    if (scale == 0.0f)
        return 0.0f;
    return mm * m_fPixelSpacing / (scale * scale);
}

// The picture is added at 0, 0 and gets its real place in the next paint. It is left unselected,
// both in its own flag and in the controller.
IAPImage* CDlgImplantResource::AddPicture(const QString& path)
{
    IAPImage* picture = m_pController->AddImage(path, 0, 0);
    picture->m_bSelected = false;
    m_pController->Deselect();
    return picture;
}

// Takes the pointer by reference so that the member itself becomes null; a second call then does
// nothing and no paint reaches a deleted object.
void CDlgImplantResource::Free(IAPImage*& picture)
{
    if (picture)
        m_pController->DeleteObject(picture);
    picture = nullptr;
}

// Drops a single picture and the former crown but keeps the implant, so the two halves can be set
// in either order and replaced one at a time.
void CDlgImplantResource::SetCrownPicture(const QString& path, float scale)
{
    m_nMode = 1;
    Free(m_pSingle);
    Free(m_pCrown);
    m_fCrownScale = scale;
    m_pCrown = AddPicture(path);
    update();
}

void CDlgImplantResource::SetImplantPicture(const QString& path, float scale)
{
    m_nMode = 1;
    Free(m_pSingle);
    Free(m_pImplant);
    m_fImplantScale = scale;
    m_pImplant = AddPicture(path);
    update();
}

void CDlgImplantResource::ShowSinglePicture(const QString& path, float scale)
{
    m_fSingleScale = scale;
    m_nMode = 2;
    IAPImage* picture = AddPicture(path);
    Free(m_pSingle);
    Free(m_pImplant);
    Free(m_pCrown);
    // Assigned only after the Free calls; set earlier, the new picture would be the one deleted.
    m_pSingle = picture;
    update();
}

void CDlgImplantResource::SetSingleSize(float widthMm, float heightMm)
{
    m_fSingleWidth = ToPixels(widthMm, m_fSingleScale);
    m_fSingleHeight = ToPixels(heightMm, m_fSingleScale);
    update();
}

void CDlgImplantResource::RemoveAllObjects()
{
    m_pController->RemoveAllObjects();
    // The controller has dropped its objects, so the pointers must not outlive them. Mode and
    // sizes stay as they were; painting skips null pictures.
    m_pCrown = m_pImplant = m_pSingle = nullptr;
    update();
}

// With a crown 40 high, an implant 60 high and an overlap of 0.1 the height is 40 + 60 - 4 = 96,
// or 100 with noOverlap. In mode 0, or in mode 2 without a picture, *rect is left untouched.
void CDlgImplantResource::GetComposedSize(QRectF* rect, bool noOverlap) const
{
    if (!rect)
        return;
    if (m_nMode == 1) {
        const float width = m_fCrownWidth > m_fImplantWidth ? m_fCrownWidth : m_fImplantWidth;
        const float overlap = noOverlap ? 0.0f : m_fOverlap * m_fCrownHeight;
        *rect = QRectF(0, 0, width, m_fCrownHeight + m_fImplantHeight - overlap);
    } else if (m_nMode == 2 && m_pSingle) {
        *rect = QRectF(0, 0, m_fSingleWidth, m_fSingleHeight);
    }
}

bool CDlgImplantResource::SaveComposedPicture(const QString& path, bool noOverlap)
{
    // Starts as 0 x 0, so when GetComposedSize sets nothing the size test below returns false and
    // no file is written.
    QRectF size;
    GetComposedSize(&size, noOverlap);
    const int width = int(std::lround(size.width()));
    const int height = int(std::lround(size.height()));
    if (width <= 0 || height <= 0 || m_nMode == 0)
        return false;
    QImage bitmap(width, height, QImage::Format_ARGB32);
    QPainter g(&bitmap);
    g.setRenderHint(QPainter::SmoothPixmapTransform, true);
    g.setRenderHint(QPainter::Antialiasing, true);
    if (m_nMode == 1) {
        // A new QImage holds undefined pixels. Source mode overwrites them, alpha included; with
        // SourceOver a fill of alpha 0 would change nothing.
        g.setCompositionMode(QPainter::CompositionMode_Source);
        g.fillRect(bitmap.rect(), QColor(255, 255, 255, 0));
        g.setCompositionMode(QPainter::CompositionMode_SourceOver);
        const float overlap = noOverlap ? 0.0f : m_fOverlap * m_fCrownHeight;
        if (m_pCrown && !m_pCrown->m_pPicture.isNull())
            g.drawImage(QRectF(width / 2 - m_fCrownWidth / 2, 0, m_fCrownWidth, m_fCrownHeight), m_pCrown->m_pPicture);
        // Drawn after the crown, so the implant covers it in the overlapping strip.
        if (m_pImplant && !m_pImplant->m_pPicture.isNull())
            g.drawImage(QRectF(width / 2 - m_fImplantWidth / 2, m_fCrownHeight - overlap, m_fImplantWidth,
                               m_fImplantHeight),
                        m_pImplant->m_pPicture);
    } else {
        // A fresh bitmap starts transparent black; the single picture is drawn over it without another clear.
        bitmap.fill(Qt::transparent);
        if (m_pSingle && !m_pSingle->m_pPicture.isNull())
            g.drawImage(QRectF(0, 0, width, height), m_pSingle->m_pPicture);
    }
    g.end();
    return SaveImageByExtension(bitmap, path);
}

void CDlgImplantResource::paintEvent(QPaintEvent*)
{
    QPainter dc(this);
    dc.fillRect(rect(), palette().color(QPalette::Button));
    const int w = width(), h = height();
    // Turns a place in widget pixels into the controller's world coordinates. Dividing by the zoom
    // keeps the size on screen independent of it: 80 pixels at zoom 2 are stored as 40. A zoom of
    // 0 counts as 1.
    auto place = [this](IAPImage* object, float x, float y, float cw, float ch) {
        if (!object)
            return;
        const PointF world = m_pController->ClientToWorld(x, y);
        const float zoom = m_pController->m_fZoom != 0.0f ? m_pController->m_fZoom : 1.0f;
        object->m_rect = RectF{world.X, world.Y, cw / zoom, ch / zoom};
        object->UpdatePath();
    };
    if (m_nMode == 2 && m_pSingle) {
        place(m_pSingle, float(w / 2) - m_fSingleWidth / 2, float(h / 2) - m_fSingleHeight / 2, m_fSingleWidth,
              m_fSingleHeight);
    } else if (m_nMode == 1) {
        const float overlap = m_fOverlap * m_fCrownHeight;
        const float total = m_fCrownHeight + m_fImplantHeight - overlap;
        // Centres the pair vertically: a widget 200 high and a total of 96 give 100 - 48 = 52 as
        // the crown's top.
        const float y0 = float(h / 2) - total / 2;
        place(m_pCrown, float(w / 2) - m_fCrownWidth / 2, y0, m_fCrownWidth, m_fCrownHeight);
        // On screen the implant sits 4 pixels lower than in the saved picture.
        place(m_pImplant, float(w / 2) - m_fImplantWidth / 2, y0 + 4 + m_fCrownHeight - overlap, m_fImplantWidth,
              m_fImplantHeight);
    }
    m_pController->DrawOnDC(dc);
}

bool CDlgImplantResource::event(QEvent* e)
{
    // Only the overlay timer is consumed here, and each tick frees what the controller has
    // discarded; other timers go on to QWidget.
    if (e->type() == QEvent::Timer && static_cast<QTimerEvent*>(e)->timerId() == kOverlayTimerId) {
        m_pController->FreeDiscarded();
        return true;
    }
    return QWidget::event(e);
}

// The format follows the last three letters, compared case-sensitively: "a.png" is written,
// "a.PNG" returns false with no file made.
bool SaveImageByExtension(const QImage& image, const QString& path)
{
    QByteArray format;
    if (path.endsWith(QStringLiteral("bmp")))
        format = "bmp";
    else if (path.endsWith(QStringLiteral("png")))
        format = "png";
    else if (path.endsWith(QStringLiteral("jpg")))
        format = "jpg";
    else
        return false;
    QImageWriter writer(path, format);
    writer.setQuality(100);
    return writer.write(image);
}
