/*
 * Implements the concrete overlay kinds: a rectangle, a picture, a freehand stroke and a ruler
 * with a caption. Each keeps its own geometry in world coordinates, converts it to client pixels
 * while drawing under ApplyRotation, and picks by turning the point into the object's frame or
 * through the base tests. Rectangle and picture derive m_path from m_rect, whereas the stroke
 * derives its path from its point list. The ruler must be hit-tested before it is moved, because
 * the hit part decides which points follow. Every Serialize puts a fixed-size name block first and
 * embeds the 52-byte base record.
 */
#include "IAPObjectKinds.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImageReader>
#include <QPainter>
#include <cmath>
#include <cstring>

namespace {

QPen MakePen(uint32_t argb, float width)
{
    QPen pen(QColor::fromRgba(argb));
    pen.setWidthF(width > 0 ? width : 1.0f);
    return pen;
}

// Text path with its layout box's top-left corner at origin (GDI+ AddString semantics).
QPainterPath TextPath(const QString& text, const QString& family, int style, float emSize, QPointF origin)
{
    QFont font(family.isEmpty() ? QStringLiteral("Arial") : family);
    // Qt needs a pixel size above 0, so tiny sizes are raised to 1.
    font.setPixelSize(std::max(1, int(std::lround(emSize))));
    // The style is a pair of bits: 1 is bold, 2 is italic, and 3 sets both.
    font.setBold(style & 1);
    font.setItalic(style & 2);
    QFontMetricsF fm(font);
    QPainterPath path;
    // addText places the baseline, so the ascent is added to bring the top of the text line down
    // to origin.y.
    path.addText(QPointF(origin.x(), origin.y() + fm.ascent()), font, text);
    return path;
}

// The box moves by whole units, with fractions dropped toward zero: 0.9 moves it by 0 and -1.7 by
// -1. A drag sent as many steps below one unit does not move it.
void MoveBoxWhole(RectF* r, float dx, float dy)
{
    r->X += std::trunc(dx);
    r->Y += std::trunc(dy);
}

QPainterPath BoxPath(const RectF& r)
{
    QPainterPath p;
    p.addRect(r.ToQRectF());
    return p;
}

}  // namespace

// ---------------------------------------------------------------- IAPRect

void IAPRect::UpdatePath()
{
    m_path = BoxPath(m_rect);
}

void IAPRect::Draw(QPainter& g)
{
    ApplyRotation(g);
    const float lw = m_pWorld ? m_pWorld->m_fLineWidth : 1.0f;
    // The path must be rebuilt before DrawSelection, which copies the path's bounds back into
    // m_rect.
    UpdatePath();
    m_rect = RectF::FromQRectF(m_path.boundingRect());
    const float z = Zoom();
    g.setPen(MakePen(m_frameColor, lw));
    g.setBrush(Qt::NoBrush);
    g.drawRect(QRectF(m_rect.X * z - OriginX(), m_rect.Y * z - OriginY(), m_rect.Width * z, m_rect.Height * z));
    DrawSelection(g);
}

// The path follows the box at once, so picking works before the next paint.
void IAPRect::Move(float dx, float dy)
{
    MoveBoxWhole(&m_rect, dx, dy);
    UpdatePath();
}

void IAPRect::Resize(float dx, float dy, float dw, float dh)
{
    ResizeBy(dx, dy, dw, dh);
    UpdatePath();
}

int IAPRect::Serialize(uint32_t, QByteArray* out)
{
    QByteArray rec;
    // 260 bytes of name and 52 of base record make 312.
    AppendNameBlock(&rec, GetTypeName(), 260);
    rec.append(BaseRecord());
    if (out)
        *out = rec;
    return int(rec.size());
}

// ---------------------------------------------------------------- IAPImage

IAPImage::IAPImage(int x, int y, const QString& path) : IAPObject(x, y, 0, 0)
{
    // the rectangle constructor's right and bottom are 0: a failed load keeps that box
    LoadBitmapFile(path);
}

// A null path or a failed read returns early and keeps the former picture, box and path. On
// success only the size changes, to one world unit per picture pixel; X and Y stay.
void IAPImage::LoadBitmapFile(const QString& path)
{
    if (path.isNull())
        return;
    QImage img;
    {
        QImageReader reader(path);
        img = reader.read();  // the reader closes the file when it goes out of scope
    }
    if (img.isNull())
        return;
    m_pPicture = img.copy();
    m_rect.Width = float(m_pPicture.width());
    m_rect.Height = float(m_pPicture.height());
    UpdatePath();
}

void IAPImage::UpdatePath()
{
    m_path = BoxPath(m_rect);
}

void IAPImage::Draw(QPainter& g)
{
    ApplyRotation(g);
    UpdatePath();
    if (!m_pPicture.isNull()) {
        const float z = Zoom();
        QRectF target(m_rect.X * z - OriginX(), m_rect.Y * z - OriginY(), m_rect.Width * z, m_rect.Height * z);
        g.drawImage(target, m_pPicture, QRectF(0, 0, m_pPicture.width(), m_pPicture.height()));
    }
    DrawSelection(g);
}

void IAPImage::Move(float dx, float dy)
{
    MoveBoxWhole(&m_rect, dx, dy);
    UpdatePath();
}

// With the aspect kept, one size delta is derived from the other through r = width / height, and
// the box is shifted by half the derived delta to grow evenly on that axis. A 200 by 100 box
// dragged at corner 8 by dw 30 and dh 10 has r = 2: dh is smaller, so dw becomes 20 and dx -10,
// giving 220 by 110. ResizeBy still applies only the axes that m_nHitHandle allows.
void IAPImage::Resize(float dx, float dy, float dw, float dh)
{
    if (dx == 0 && dy == 0 && dw == 0 && dh == 0)
        return;
    const float r = m_rect.Height != 0.0f ? m_rect.Width / m_rect.Height : 1.0f;
    // Without a size change there is nothing to derive, so the deltas go through as they are.
    if (!m_bKeepAspect || (dw == 0 && dh == 0)) {
        ResizeBy(dx, dy, dw, dh);
        UpdatePath();
        return;
    }
    if (dw == 0) {
        dw = r * dh;
        dx = -dw / 2.0f;
    } else if (dh == 0) {
        dh = dw / r;
        dy = -dh / 2.0f;
    } else if (dh < dw) {
        dw = r * dh;
        dx = -dw / 2.0f;
    } else {
        dh = dw / r;
        dy = -dh / 2.0f;
    }
    ResizeBy(dx, dy, dw, dh);
    UpdatePath();
}

bool IAPImage::HitTest(float x, float y)
{
    if (!m_bVisible || !m_bSelected)
        return false;
    PointF p = ToObjectFrame(PointF{x, y});
    // Unlike the base test, the whole area counts and not just the border, edges included.
    return p.X >= m_rect.X && p.X <= m_rect.X + m_rect.Width && p.Y >= m_rect.Y && p.Y <= m_rect.Y + m_rect.Height;
}

bool IAPImage::HitTestOutline(float x, float y)
{
    if (!m_bVisible)
        return false;
    PointF p = ToObjectFrame(PointF{x, y});
    // Relies on m_path matching the box, which is why Move and Resize rebuild it at once.
    return m_path.contains(QPointF(p.X, p.Y));
}

int IAPImage::Serialize(uint32_t, QByteArray* out)
{
    QByteArray rec;
    AppendNameBlock(&rec, GetTypeName(), 260);
    const uint32_t w = uint32_t(m_pPicture.width()), h = uint32_t(m_pPicture.height());
    AppendU32(&rec, w);
    AppendU32(&rec, h);
    // 260 bytes of name and 8 of width and height reach 268; 12 zero bytes pad the header so that
    // the base record starts at 280.
    rec.append(QByteArray(280 - 268, '\0'));
    rec.append(BaseRecord());
    if (!m_pPicture.isNull()) {
        // Converting first guarantees 4 bytes per pixel. Rows follow from top to bottom after byte
        // 332, so a 2 by 3 picture adds 24 bytes and the record is 356 long. Without a picture
        // both sizes are 0 and no pixels follow.
        QImage argb = m_pPicture.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < argb.height(); ++y)
            rec.append(reinterpret_cast<const char*>(argb.constScanLine(y)), argb.width() * 4);
    }
    if (out)
        *out = rec;
    return int(rec.size());
}

// ---------------------------------------------------------------- IAPFree

IAPFree::IAPFree(float x, float y, uint32_t argb, int penWidth)
    : m_ptLast{x, y}, m_penColor(argb), m_fPenWidth(float(penWidth))
{
}

void IAPFree::AddPoint(PointF p)
{
    // The constructor keeps the start point only in m_ptLast. The first added point brings it
    // along, so the list goes from empty straight to two points, the least that can be drawn or
    // picked.
    if (m_points.empty())
        m_points.push_back(m_ptLast);
    m_points.push_back(p);
    m_ptLast = p;
    RebuildPath();
}

// m_points is the source and m_path a copy made from it, so every change to the points has to end
// here for picking to see it.
void IAPFree::RebuildPath()
{
    m_path = QPainterPath();
    m_path.setFillRule(Qt::OddEvenFill);
    if (m_points.empty())
        return;
    m_path.moveTo(m_points[0].X, m_points[0].Y);
    for (size_t i = 1; i < m_points.size(); ++i)
        m_path.lineTo(m_points[i].X, m_points[i].Y);
}

void IAPFree::Draw(QPainter& g)
{
    if (m_points.size() < 2)
        return;
    ApplyRotation(g);
    const float z = Zoom();
    QPainterPath client;
    for (size_t i = 0; i < m_points.size(); ++i) {
        QPointF c(m_points[i].X * z - OriginX(), m_points[i].Y * z - OriginY());
        if (i == 0)
            client.moveTo(c);
        else
            client.lineTo(c);
    }
    g.setBrush(Qt::NoBrush);
    if (m_bSelected && !m_bDrawing) {
        // The halo is twice as wide as the stroke and drawn first, so it shows on both sides. The
        // opaque background fills the gaps of the pattern with white, and save/restore keeps that
        // mode from reaching later drawing.
        QBrush hatch(QColor::fromRgba(0xFF0000FF), Qt::Dense5Pattern);
        QPen halo(hatch, 2.0f * m_fPenWidth * z, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        g.save();
        g.setBackgroundMode(Qt::OpaqueMode);
        g.setBackground(QColor::fromRgba(0xFFFFFFFF));
        g.setPen(halo);
        g.drawPath(client);
        g.restore();
    }
    QPen pen(QColor::fromRgba(m_penColor), m_fPenWidth * z, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    g.setPen(pen);
    g.drawPath(client);
}

void IAPFree::Move(float dx, float dy)
{
    for (PointF& p : m_points) {
        p.X += dx;
        p.Y += dy;
    }
    // m_ptLast moves too, because it becomes the start of the stroke when the list is still empty.
    m_ptLast.X += dx;
    m_ptLast.Y += dy;
    RebuildPath();
    MoveBoxWhole(&m_rect, dx, dy);
}

bool IAPFree::HitTest(float x, float y)
{
    if (!m_bSelected)
        return false;
    return HitTestOutline(x, y);
}

bool IAPFree::HitTestOutline(float x, float y)
{
    if (!m_bVisible || m_points.size() < 2)
        return false;
    // The point is turned about the centre of the present m_rect, before the next line refreshes
    // the box from the path; swapping the two would change the centre of rotation.
    PointF p = ToObjectFrame(PointF{x, y});
    m_rect = RectF::FromQRectF(m_path.boundingRect());
    return IsOutlineVisible(m_path, QPointF(p.X, p.Y), 2.0f * m_fPenWidth * Zoom());
}

int IAPFree::Serialize(uint32_t, QByteArray* out)
{
    QByteArray rec;
    // The name block is 268 bytes here, so the record is 320 bytes long.
    AppendNameBlock(&rec, GetTypeName(), 268);
    rec.append(BaseRecord());
    if (out)
        *out = rec;
    return int(rec.size());
}

// ---------------------------------------------------------------- IAPRulerLabel

IAPRulerLabel::IAPRulerLabel(float sx, float sy, float ex, float ey, float cx, float cy)
    : m_ptStart{sx, sy}, m_ptEnd{ex, ey}, m_ptCaption{cx, cy}
{
}

// Each axis is scaled by its own spacing before the lengths are combined, as pixels need not be
// square. Offsets of 30 and 40 at a spacing of 0.1 give 3 and 4, hence 5.00 mm. Without a world
// both spacings are 0 and so is the length.
double IAPRulerLabel::LengthMm() const
{
    const float psx = m_pWorld ? m_pWorld->m_fPixelSpacingX : 0.0f;
    const float psy = m_pWorld ? m_pWorld->m_fPixelSpacingY : 0.0f;
    const float dy = (m_ptStart.Y - m_ptEnd.Y) * psy;
    const float dx = (m_ptStart.X - m_ptEnd.X) * psx;
    return std::sqrt(double(dy) * dy + double(dx) * dx);
}

QString IAPRulerLabel::Caption() const
{
    return QString::asprintf("%.02f mm", LengthMm());
}

void IAPRulerLabel::Draw(QPainter& g)
{
    ApplyRotation(g);
    const uint32_t lineColor = m_pWorld ? m_pWorld->m_lineColor : 0xFFFF0000;
    const float lw = m_pWorld ? m_pWorld->m_fLineWidth : 1.0f;
    const float fs = m_pWorld ? m_pWorld->m_fFontSize : 12.0f;
    const uint32_t textColor = m_pWorld ? m_pWorld->m_textColor : 0xFF0000FF;
    QPen solid = MakePen(lineColor, lw);
    const float z = Zoom();
    const QPointF S(m_ptStart.X * z - OriginX(), m_ptStart.Y * z - OriginY());
    const QPointF E(m_ptEnd.X * z - OriginX(), m_ptEnd.Y * z - OriginY());
    const QPointF C(m_ptCaption.X * z - OriginX(), m_ptCaption.Y * z - OriginY());
    const QPointF M = (S + E) / 2.0;
    const QString text = Caption();

    // m_path serves three times: as text to measure, as the frame, and at the end as text again to
    // be filled. m_rect takes client coordinates here, while HitTestOutline fills it with world
    // coordinates.
    m_path = TextPath(text, QStringLiteral("Arial"), 1, fs, C);
    const QRectF tb = m_path.boundingRect();
    m_rect = RectF{float(C.x()), float(C.y()), float(tb.width()) + 30.0f, float(tb.height()) + 20.0f};
    m_path = BoxPath(m_rect);
    g.setBrush(Qt::NoBrush);
    if (m_bSelected) {
        g.setPen(solid);
        g.drawPath(m_path);
        g.setPen(MakePen(0xFFFF0000, 1.0f));
        for (const QPointF& p : {S, E}) {
            g.drawLine(QPointF(p.x() - 5, p.y()), QPointF(p.x() + 5, p.y()));
            g.drawLine(QPointF(p.x(), p.y() - 5), QPointF(p.x(), p.y() + 5));
        }
    }
    g.setPen(solid);
    g.drawLine(S, E);
    QPen dashed = solid;
    dashed.setStyle(Qt::DashLine);
    g.setPen(dashed);
    // The leader from the caption to the ruler's midpoint is drawn before the text, so the letters
    // lie on top of it.
    g.drawLine(m_rect.ToQRectF().center(), M);

    m_path = TextPath(text, QStringLiteral("Arial"), 1, fs, C);
    g.setPen(Qt::NoPen);
    g.setBrush(QColor::fromRgba(textColor));
    g.drawPath(m_path);
    g.setBrush(Qt::NoBrush);
}

bool IAPRulerLabel::HitTest(float x, float y)
{
    if (!m_bSelected)
        return false;
    return HitTestOutline(x, y);
}

// Tests caption, start, end and line in that order and records the first hit in m_nHitPart as 1 to
// 4, or 0 for a miss. The ends must precede the line, or grabbing an end would drag the whole
// ruler. m_rect is left as the bounds of the last part tested, even on a miss.
bool IAPRulerLabel::HitTestOutline(float x, float y)
{
    if (!m_bVisible)
        return false;
    const PointF p = ToObjectFrame(PointF{x, y});
    const QPointF q(p.X, p.Y);
    m_nHitPart = 0;
    const float z = Zoom();
    const float hs = m_pWorld ? m_pWorld->m_fHandleSize : 6.0f;
    const QString family = m_pWorld ? m_pWorld->m_pFontFamily : QStringLiteral("Arial");
    const int style = m_pWorld ? m_pWorld->m_nFontStyle : 0;
    const float fs = m_pWorld ? m_pWorld->m_fFontSize : 12.0f;

    const QRectF tb = TextPath(Caption(), family, style, fs, QPointF(m_ptCaption.X, m_ptCaption.Y)).boundingRect();
    // The text is measured in pixels, so its padded size is divided by the zoom: 80 wide at zoom 2
    // gives (80 + 20) / 2 = 50 world units.
    const QRectF cap(tb.x() - 10.0, tb.y() - 10.0, (tb.width() + 20.0) / z, (tb.height() + 20.0) / z);
    m_rect = RectF::FromQRectF(cap);
    if (cap.contains(q)) {
        m_nHitPart = 1;
        return true;
    }
    auto inCircle = [&](const PointF& c) {
        // hs is the diameter, so a handle size of 6 accepts points within 3 units of the end.
        const QRectF box(c.X - hs / 2.0f, c.Y - hs / 2.0f, hs, hs);
        m_rect = RectF::FromQRectF(box);
        QPainterPath e;
        e.addEllipse(box);
        return e.contains(q);
    };
    if (inCircle(m_ptStart)) {
        m_nHitPart = 2;
        return true;
    }
    if (inCircle(m_ptEnd)) {
        m_nHitPart = 3;
        return true;
    }
    QPainterPath line;
    line.moveTo(m_ptStart.X, m_ptStart.Y);
    line.lineTo(m_ptEnd.X, m_ptEnd.Y);
    m_rect = RectF::FromQRectF(line.boundingRect());
    if (IsOutlineVisible(line, q, hs)) {
        m_nHitPart = 4;
        return true;
    }
    return false;
}

void IAPRulerLabel::Move(float dx, float dy)
{
    auto shift = [&](PointF& p) {
        p.X += dx;
        p.Y += dy;
    };
    // Acts on the part found by the last hit test. Dragging one end changes the measured length;
    // dragging the line shifts both ends and keeps it. After a miss nothing moves.
    switch (m_nHitPart) {
    case 1: shift(m_ptCaption); break;
    case 2: shift(m_ptStart); break;
    case 3: shift(m_ptEnd); break;
    case 4: shift(m_ptStart); shift(m_ptEnd); break;
    default: return;
    }
    MoveBoxWhole(&m_rect, dx, dy);
}

int IAPRulerLabel::Serialize(uint32_t, QByteArray* out)
{
    QByteArray rec;
    // The name starts at byte 4, behind four zero bytes. Three points add 24 bytes to the 264, and
    // the base record brings the total to 340.
    AppendNameBlock(&rec, GetTypeName(), 264, 4);
    for (const PointF& p : {m_ptStart, m_ptEnd, m_ptCaption}) {
        AppendF32(&rec, p.X);
        AppendF32(&rec, p.Y);
    }
    rec.append(BaseRecord());
    if (out)
        *out = rec;
    return int(rec.size());
}
