/*
 * Keeps the view state (zoom, scroll origin, drawing style) and gives overlay objects their shared
 * geometry, picking, resizing, selection drawing and byte records. Objects read the view through
 * m_pWorld and fall back to built-in defaults when it is null. The base code treats m_rect and
 * m_path as unrotated world coordinates: drawing scales them by the zoom, subtracts the origin and
 * lets ApplyRotation turn the painter, while path picking turns the point back with ToObjectFrame.
 * Resizing depends on m_nHitHandle, which must hold the grabbed handle's number before ResizeBy
 * runs.
 */
#include "IAPObject.h"

#include <QPainter>
#include <QPainterPathStroker>
#include <QPolygonF>
#include <QtEndian>
#include <cmath>
#include <cstring>

// ---------------------------------------------------------------- world

IAPWorldInterface::IAPWorldInterface()
{
    SetDrawStyle(0xFFFF0000, 1.0f, QStringLiteral("Arial"), 0xFF0000FF, 0xFFFFFFFF, 12.0f, 10.0f, 6.0f, 15.0f);
}

void IAPWorldInterface::SetDrawStyle(uint32_t lineColor, float lineWidth, const QString& fontName,
                                     uint32_t textColor, uint32_t spareColor, float fontSize, float spareSize,
                                     float handleSize, float rotateHandleSize)
{
    m_pFontFamily = fontName;
    // The style is not a parameter, so each call puts it back to regular; a caller that wants bold
    // or italic must set m_nFontStyle afterwards.
    m_nFontStyle = 0;
    m_lineColor = lineColor;
    m_fLineWidth = lineWidth;
    m_textColor = textColor;
    m_spareColor = spareColor;
    m_fFontSize = fontSize;
    m_fSpareSize = spareSize;
    m_fHandleSize = handleSize;
    m_fRotateHandleSize = rotateHandleSize;
}

// Must run after a change of zoom, view size or image size, because the origin is derived from all
// three. The range is symmetric about 0, and position 0 puts world 0 in the middle of the view.
// With image 1000, zoom 1 and view 400 the excess is 600, the range -300..300, and position 0
// gives origin -200, so world 0 lands on client 200.
void IAPWorldInterface::UpdateScrollRange()
{
    auto axis = [this](float image, float view, int* info, float* origin) {
        int excess = int(image * m_fZoom - view);
        int half = excess / 2;
        // An image smaller than the view would give a negative half and a minimum above the
        // maximum; 0 pins the position to the centre instead.
        if (half < 0)
            half = 0;
        info[0] = -half;
        info[1] = half;
        info[2] = int(view);
        if (info[3] < info[0])
            info[3] = info[0];
        if (info[3] > info[1])
            info[3] = info[1];
        *origin = float(info[3] - (info[2] >> 1));
    };
    axis(m_fImageWidth, m_fViewWidth, &m_scrollInfo[0], &m_fOriginX);
    axis(m_fImageHeight, m_fViewHeight, &m_scrollInfo[4], &m_fOriginY);
}

// Takes over range, page and position but ignores the block's own originX and originY, recomputing
// both from the clamped position so that origin and scroll state cannot disagree. A null block
// changes nothing.
void IAPWorldInterface::SetScrollInfo(const IAPScrollBlock* block)
{
    if (!block)
        return;
    IAPScrollBlock b = *block;
    for (int base : {0, 4}) {
        if (b.info[base + 3] < b.info[base + 0])
            b.info[base + 3] = b.info[base + 0];
        if (b.info[base + 3] > b.info[base + 1])
            b.info[base + 3] = b.info[base + 1];
    }
    std::memcpy(m_scrollInfo, b.info, sizeof m_scrollInfo);
    m_fOriginX = float(m_scrollInfo[3] - (m_scrollInfo[2] >> 1));
    m_fOriginY = float(m_scrollInfo[7] - (m_scrollInfo[6] >> 1));
}

IAPScrollBlock IAPWorldInterface::GetScrollBlock() const
{
    IAPScrollBlock b;
    b.originX = m_fOriginX;
    b.originY = m_fOriginY;
    std::memcpy(b.info, m_scrollInfo, sizeof b.info);
    return b;
}

PointF IAPWorldInterface::ClientToWorld(float cx, float cy) const
{
    // Needs a non-zero m_fZoom.
    return PointF{(cx + m_fOriginX) / m_fZoom, (cy + m_fOriginY) / m_fZoom};
}

PointF IAPWorldInterface::WorldToClient(float wx, float wy) const
{
    return PointF{wx * m_fZoom - m_fOriginX, wy * m_fZoom - m_fOriginY};
}

// ---------------------------------------------------------------- helpers

bool IsOutlineVisible(const QPainterPath& path, const QPointF& p, float penWidth)
{
    if (path.isEmpty())
        return false;
    QPainterPathStroker stroker;
    // The stroke spreads half the width to each side of the path, so a width of 6 accepts points
    // up to 3 units from a straight edge. Zero or negative widths fall back to 1.
    stroker.setWidth(penWidth > 0 ? penWidth : 1.0);
    stroker.setCapStyle(Qt::FlatCap);
    stroker.setJoinStyle(Qt::MiterJoin);
    QPainterPath outline = stroker.createStroke(path);
    // A stroke outline can overlap itself at joins and crossings; odd-even filling would turn
    // those overlaps into holes that miss the point.
    outline.setFillRule(Qt::WindingFill);
    return outline.contains(p);
}

void AppendU32(QByteArray* rec, uint32_t v)
{
    // Bytes are written lowest first whatever the host order, so records are the same on every
    // platform.
    char b[4];
    qToLittleEndian<uint32_t>(v, b);
    rec->append(b, 4);
}

void AppendF32(QByteArray* rec, float v)
{
    uint32_t u;
    std::memcpy(&u, &v, 4);
    AppendU32(rec, u);
}

void AppendNameBlock(QByteArray* rec, const char* name, int blockSize, int offset)
{
    QByteArray block(blockSize, '\0');
    int n = int(std::strlen(name));
    // A name that does not fit with its terminating zero is left out, not cut short. The block
    // keeps its full size either way, so the fields after it stay at their offsets.
    if (offset + n + 1 <= blockSize)
        std::memcpy(block.data() + offset, name, size_t(n));
    rec->append(block);
}

// ---------------------------------------------------------------- object

IAPObject::IAPObject()
{
    m_path.setFillRule(Qt::OddEvenFill);
    Reset();
}

IAPObject::IAPObject(int left, int top, int right, int bottom)
{
    m_path.setFillRule(Qt::OddEvenFill);
    SetRect(left, top, right, bottom);
    Reset();
}

IAPObject::~IAPObject() = default;

// Leaves m_rect, m_path, m_pWorld and m_nHitHandle alone, which is why the rectangle constructor
// can set the box before calling it.
void IAPObject::Reset()
{
    m_fScale = 1.0f;
    m_nFlag = 1;
    m_fAngle = 0.0f;
    m_nOrder = 1;
    m_bVisible = true;
    m_bResizable = true;
    m_bRotatable = true;
    m_color = 0xFFFF0000;
    m_bSelected = false;
    m_bImplant = false;
    m_linked.clear();
    m_szText.clear();
}

// Edges are not sorted: left 10 with right 0 stores a width of -10.
void IAPObject::SetRect(int left, int top, int right, int bottom)
{
    m_rect = RectF{float(left), float(top), float(right - left), float(bottom - top)};
}

float IAPObject::Zoom() const { return m_pWorld ? m_pWorld->m_fZoom : 1.0f; }
float IAPObject::OriginX() const { return m_pWorld ? m_pWorld->m_fOriginX : 0.0f; }
float IAPObject::OriginY() const { return m_pWorld ? m_pWorld->m_fOriginY : 0.0f; }

PointF IAPObject::BoxCentre() const
{
    return PointF{m_rect.X + m_rect.Width / 2.0f, m_rect.Y + m_rect.Height / 2.0f};
}

void IAPObject::SetAngle(float degrees)
{
    float a = std::trunc(degrees);
    if (std::fmod(std::fabs(a), 90.0f) < 3.0f)
        a = std::trunc(a / 90.0f) * 90.0f;
    m_fAngle = a;
}

static QPolygonF TurnedBox(const RectF& r, float angle)
{
    const float a = angle * kOverlayPi / 180.0f;
    const float c = std::cos(a), s = std::sin(a);
    const float cx = r.X + r.Width / 2.0f, cy = r.Y + r.Height / 2.0f;
    QPolygonF poly;
    const float xs[4] = {r.X, r.X + r.Width, r.X + r.Width, r.X};
    const float ys[4] = {r.Y, r.Y, r.Y + r.Height, r.Y + r.Height};
    for (int i = 0; i < 4; ++i) {
        float dx = xs[i] - cx, dy = ys[i] - cy;
        // clockwise on a y-down surface
        poly << QPointF(cx + dx * c - dy * s, cy + dx * s + dy * c);
    }
    return poly;
}

bool IAPObject::HitTest(float x, float y)
{
    if (!m_bVisible || !m_bSelected)
        return false;
    QPolygonF poly = TurnedBox(m_rect, m_fAngle);
    QPainterPath path;
    path.addPolygon(poly);
    // addPolygon leaves the shape open; closing it adds the left edge, which could not be picked
    // otherwise.
    path.closeSubpath();
    return IsOutlineVisible(path, QPointF(x, y), m_pWorld ? m_pWorld->m_fHandleSize : 6.0f);
}

bool IAPObject::IsInsideRect(float l, float t, float r, float b)
{
    if (!m_bVisible)
        return false;
    // Strict comparisons: a box that touches the selection border is outside. The test uses the
    // unrotated box, whatever m_fAngle is.
    return m_rect.X > l && m_rect.Y > t && m_rect.X + m_rect.Width < r && m_rect.Y + m_rect.Height < b;
}

bool IAPObject::HitTestOutline(float x, float y)
{
    if (!m_bVisible)
        return false;
    PointF p = ToObjectFrame(PointF{x, y});
    return IsOutlineVisible(m_path, QPointF(p.X, p.Y), m_pWorld ? m_pWorld->m_fHandleSize : 6.0f);
}

bool IAPObject::ContainsPoint(float x, float y)
{
    if (!m_bVisible)
        return false;
    PointF p = ToObjectFrame(PointF{x, y});
    return m_path.contains(QPointF(p.X, p.Y));
}

void IAPObject::GetHandlePoint(int n, RectF* out)
{
    if (!out)
        return;
    const RectF& r = m_rect;
    PointF p;
    switch (n) {
    case 1: p = {r.X, r.Y}; break;
    case 2: p = {r.X + r.Width / 2.0f, r.Y}; break;
    case 3: p = {r.X + r.Width, r.Y}; break;
    case 4: p = {r.X, r.Y + r.Height / 2.0f}; break;
    case 5: p = {r.X + r.Width, r.Y + r.Height / 2.0f}; break;
    case 6: p = {r.X, r.Y + r.Height}; break;
    case 7: p = {r.X + r.Width / 2.0f, r.Y + r.Height}; break;
    case 8: p = {r.X + r.Width, r.Y + r.Height}; break;
    // Any number outside 1 to 8 gets the rotate position. Dividing 30 by the zoom keeps it 30
    // client pixels above the box, where DrawSelection paints the round handle.
    default: p = {r.X + r.Width / 2.0f, r.Y - 30.0f / Zoom()}; break;
    }
    const float handle = m_pWorld ? m_pWorld->m_fHandleSize : 6.0f;
    const float rotate = m_pWorld ? m_pWorld->m_fRotateHandleSize : 15.0f;
    // s is half the side, so a handle size of 6 gives a pick box 12 wide, and a rotate size of 15
    // gives one 60 wide for handle 9.
    const float s = (n == 9) ? 2.0f * rotate : handle;
    *out = RectF{p.X - s, p.Y - s, 2.0f * s, 2.0f * s};
}

// Returns the first match in ascending order, or 0 for a miss, so where handles overlap on a small
// box the lower number wins and the rotate handle comes last. The result is only returned;
// m_nHitHandle is not set here.
int IAPObject::HitTestHandle(float x, float y)
{
    for (int n = 1; n <= 9; ++n) {
        RectF r;
        GetHandlePoint(n, &r);
        if (m_fAngle == 0.0f) {
            if (r.X <= x && x < r.X + r.Width && r.Y <= y && y < r.Y + r.Height)
                return n;
            continue;
        }
        // corners of the handle rectangle turned about the box centre
        const float a = m_fAngle * kOverlayPi / 180.0f;
        const float c = std::cos(a), s = std::sin(a);
        const PointF ctr = BoxCentre();
        QPolygonF quad;
        const float xs[4] = {r.X, r.X + r.Width, r.X + r.Width, r.X};
        const float ys[4] = {r.Y, r.Y, r.Y + r.Height, r.Y + r.Height};
        for (int i = 0; i < 4; ++i) {
            float dx = xs[i] - ctr.X, dy = ys[i] - ctr.Y;
            quad << QPointF(ctr.X + dx * c - dy * s, ctr.Y + dx * s + dy * c);
        }
        if (quad.containsPoint(QPointF(x, y), Qt::OddEvenFill))
            return n;
    }
    return 0;
}

bool IAPObject::CanInteract(uint32_t, uint32_t) { return true; }

void IAPObject::ApplyRotation(QPainter& g)
{
    const PointF c = BoxCentre();
    const float z = Zoom();
    const float cx = c.X * z - OriginX(), cy = c.Y * z - OriginY();
    // Qt applies the last call first: the box centre moves to the client origin, the turn happens,
    // and the centre moves back. The final false replaces the painter's transform, so rotations of
    // successive objects do not add up.
    QTransform t;
    t.translate(cx, cy);
    t.rotate(m_fAngle);
    t.translate(-cx, -cy);
    g.setWorldTransform(t, false);
}

// Inverse of the turn in TurnedBox. At 90 degrees about (0,0), the corner (10,0) is shown at
// (0,10), and this maps (0,10) back to (10,0), ready to compare with the unrotated path.
PointF IAPObject::ToObjectFrame(PointF p) const
{
    const PointF c = BoxCentre();
    const float a = m_fAngle * kOverlayPi / 180.0f;
    const float dx = p.X - c.X, dy = p.Y - c.Y;
    const float ca = std::cos(a), sa = std::sin(a);
    return PointF{c.X + dx * ca + dy * sa, c.Y - dx * sa + dy * ca};
}

void IAPObject::ResizeBy(float dx, float dy, float dw, float dh)
{
    // Both sizes are checked before anything changes, so a refused drag leaves the box whole. A
    // delta is refused even on an axis the handle does not use.
    if (!m_bResizable || m_rect.Width + dw < 0.0f || m_rect.Height + dh < 0.0f)
        return;
    switch (m_nHitHandle) {
    case 1: case 3: case 6: case 8:
        m_rect.X += dx; m_rect.Y += dy; m_rect.Width += dw; m_rect.Height += dh;
        break;
    case 2: case 7:
        m_rect.Y += dy; m_rect.Height += dh;
        break;
    case 4: case 5:
        m_rect.X += dx; m_rect.Width += dw;
        break;
    default:
        break;
    }
    // A width of 10 with dw -10 passes the check above as 0 and is raised to 1 here, so the box
    // never collapses.
    if (m_rect.Width < 1.0f)
        m_rect.Width = 1.0f;
    if (m_rect.Height < 1.0f)
        m_rect.Height = 1.0f;
}

void IAPObject::DrawSquareHandle(QPainter& g, PointF centre, float size, uint32_t fillColor)
{
    QRectF r(centre.X - size / 2.0f, centre.Y - size / 2.0f, size, size);
    g.fillRect(r, QColor::fromRgba(fillColor));
    QPen pen(QColor::fromRgba(m_pWorld ? m_pWorld->m_lineColor : 0xFFFF0000), m_pWorld ? m_pWorld->m_fLineWidth : 1.0f);
    g.setPen(pen);
    g.setBrush(Qt::NoBrush);
    g.drawRect(r);
}

void IAPObject::DrawRoundHandle(QPainter& g, PointF centre, float size)
{
    QRectF r(centre.X - size / 2.0f, centre.Y - size / 2.0f, size, size);
    QPen pen(QColor::fromRgba(m_pWorld ? m_pWorld->m_lineColor : 0xFFFF0000), m_pWorld ? m_pWorld->m_fLineWidth : 1.0f);
    g.setPen(Qt::NoPen);
    g.setBrush(QColor::fromRgba(0xFFFFFFFF));
    g.drawEllipse(r);
    g.setPen(pen);
    g.setBrush(Qt::NoBrush);
    g.drawEllipse(r);
}

void IAPObject::DrawSelection(QPainter& g)
{
    // Runs for unselected objects too. The path overrides the box, so code that changes m_rect
    // must rebuild m_path before this call or the change is lost.
    if (!m_path.isEmpty())
        m_rect = RectF::FromQRectF(m_path.boundingRect());
    const float z = Zoom();
    const QRectF R(m_rect.X * z - OriginX(), m_rect.Y * z - OriginY(), m_rect.Width * z, m_rect.Height * z);
    if (!m_bSelected)
        return;
    const float hs = m_pWorld ? m_pWorld->m_fHandleSize : 6.0f;
    if (m_bResizable) {
        QPen pen(QColor::fromRgba(m_pWorld ? m_pWorld->m_lineColor : 0xFFFF0000), m_pWorld ? m_pWorld->m_fLineWidth : 1.0f);
        g.setPen(pen);
        g.setBrush(Qt::NoBrush);
        g.drawRect(R);
        const float l = float(R.left()), t = float(R.top()), r = float(R.right()), b = float(R.bottom());
        const float mx = float(R.center().x()), my = float(R.center().y());
        const PointF pts[8] = {{l, t}, {l, b}, {r, t}, {r, b}, {mx, t}, {mx, b}, {l, my}, {r, my}};
        for (const PointF& p : pts)
            DrawSquareHandle(g, p, hs, 0xFFFFFFFF);
    }
    if (m_bRotatable)
        DrawRoundHandle(g, PointF{float(R.center().x()), float(R.top()) - 30.0f},
                        m_pWorld ? m_pWorld->m_fRotateHandleSize : 15.0f);
}

// Thirteen 4-byte fields make 52 bytes. Their order is the record layout, and derived records
// embed it unchanged, so a reordered or added field shifts everything behind it.
QByteArray IAPObject::BaseRecord() const
{
    QByteArray rec;
    AppendU32(&rec, m_color);
    AppendU32(&rec, uint32_t(m_nFlag));
    AppendU32(&rec, uint32_t(m_nOrder));
    AppendF32(&rec, m_fAngle);
    AppendF32(&rec, m_fScale);
    AppendU32(&rec, m_bVisible ? 1u : 0u);
    AppendU32(&rec, m_bSelected ? 1u : 0u);
    AppendU32(&rec, m_bResizable ? 1u : 0u);
    AppendU32(&rec, m_bRotatable ? 1u : 0u);
    AppendF32(&rec, m_rect.X);
    AppendF32(&rec, m_rect.Y);
    AppendF32(&rec, m_rect.Width);
    AppendF32(&rec, m_rect.Height);
    return rec;
}

int IAPObject::Serialize(uint32_t, QByteArray* out)
{
    QByteArray rec = BaseRecord();
    // A null out still yields the length, so a caller can ask for the size alone.
    if (out)
        *out = rec;
    return int(rec.size());
}
