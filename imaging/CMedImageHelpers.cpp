/*
 * Moves pixels between kit images and QImage, keeps overlay objects in step with a flipped or
 * turned picture, and renders a picture with its marks. A caller can take a copy with Pixels,
 * change it and write it back with StorePixels. Overlay coordinates start at the image centre, so
 * a flip is a change of sign and a quarter turn swaps x and y.
 */
#include "CMedImageHelpers.h"

#include "IAPObjectKinds.h"
#include "Paths.h"

#include <cstring>

namespace MedImageHelpers {

QString LogoPath() { return tz::JoinPath(tz::ProgramFolder(), QStringLiteral("Company_Logo.jpg")); }

// A COLORREF has red in its lowest byte, QRgb has blue there: 0x0000FF becomes qRgb(255, 0, 0).
QRgb ColorRefToRgb(COLORREF c) { return qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

QImage Pixels(HIGEAR h) { return ik::ImageIsValid(h) ? ik::ToQImage(h) : QImage(); }

bool StorePixels(HIGEAR h, const QImage& in)
{
    int w = 0, hh = 0, bpp = 0;
    if (!ik::ImageInfo(h, &w, &hh, &bpp) || in.width() != w || in.height() != hh)
        return false;
    // Read only to learn which QImage format matches the handle's rows.
    const QImage ref = ik::ToQImage(h);
    const QImage img = in.format() == ref.format() ? in : in.convertToFormat(ref.format());
    const int rowBytes = ik::RowBytes(h);
    for (int y = 0; y < hh; ++y) {
        // The length check stops RowSet from reading past a short scan line. A failure part-way
        // leaves the rows already written changed.
        if (img.bytesPerLine() < rowBytes || !ik::RowSet(h, y, img.constScanLine(y)))
            return false;
    }
    return true;
}

void FlipOverlayObjects(IAPController& overlay, bool vertical)
{
    auto mirror = [vertical](PointF& p) {
        if (vertical)
            p.Y = -p.Y;
        else
            p.X = -p.X;
    };
    for (IAPObject* o : overlay.m_objects) {
        const QByteArray type = o->GetTypeName();
        if (type == "IAPRulerLabel") {
            auto* r = static_cast<IAPRulerLabel*>(o);
            mirror(r->m_ptStart);
            mirror(r->m_ptEnd);
            mirror(r->m_ptCaption);
        } else if (type == "IAPFree") {
            auto* f = static_cast<IAPFree*>(o);
            for (PointF& p : f->m_points)
                mirror(p);
            mirror(f->m_ptLast);
            // Only the centre is mirrored, the size stays: a centre x of 30 with width 40 becomes
            // -30, so X becomes -50.
            PointF c = o->BoxCentre();
            mirror(c);
            o->m_rect.X = c.X - o->m_rect.Width / 2.0f;
            o->m_rect.Y = c.Y - o->m_rect.Height / 2.0f;
            f->Move(0.0f, 0.0f); // rebuilds the stroke's path
        } else {
            PointF c = o->BoxCentre();
            mirror(c);
            o->m_rect.X = c.X - o->m_rect.Width / 2.0f;
            o->m_rect.Y = c.Y - o->m_rect.Height / 2.0f;
            // Mirroring about either axis reverses the sense of rotation, so 30 degrees becomes
            // -30.
            o->SetAngle(-o->m_fAngle);
            o->UpdatePath();
        }
    }
    overlay.Invalidate();
}

void TurnFreehandStrokes(IAPController& overlay, int degrees)
{
    const bool clockwise = degrees == 90;
    if (!clockwise && degrees != 270)
        return;
    // world (0, 0) is the image centre: a quarter turn clockwise takes (x, y) to (-y, x)
    auto turn = [clockwise](PointF& p) { p = clockwise ? PointF{-p.Y, p.X} : PointF{p.Y, -p.X}; };
    for (IAPObject* o : overlay.m_objects) {
        if (QByteArray(o->GetTypeName()) != "IAPFree")
            continue;
        auto* f = static_cast<IAPFree*>(o);
        for (PointF& p : f->m_points)
            turn(p);
        turn(f->m_ptLast);
        // A quarter turn swaps width and height: clockwise, a 40 x 20 box centred on (30, 10)
        // becomes 20 x 40 centred on (-10, 30), with its corner at (-20, 10).
        PointF c = o->BoxCentre();
        turn(c);
        o->m_rect = RectF{c.X - o->m_rect.Height / 2.0f, c.Y - o->m_rect.Width / 2.0f, o->m_rect.Height, o->m_rect.Width};
        f->Move(0.0f, 0.0f); // rebuilds the stroke's path
    }
    overlay.Invalidate();
}

QImage RenderWithMarks(CMedImage* image, HIGEAR shown)
{
    QImage picture = ik::RenderDisplayImage(shown);
    if (picture.isNull() || !image->HasShownMarks(image->m_hImage))
        return picture;
    picture = picture.convertToFormat(QImage::Format_RGB32);
    image->BurnShownMarks(image->m_hImage, picture);
    return picture;
}

} // namespace MedImageHelpers
