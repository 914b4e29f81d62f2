/*
 * Keeps the vector annotation marks of each image and turns mouse input into marks, finds them
 * under the pointer, paints them and converts them to and from bytes. Everything about one image
 * sits in one Store, in a process-wide map keyed by image handle and guarded by one mutex. With a
 * tool set, a button press copies the tool and the global blocks into a pending mark, mouse moves
 * drag its last point, and a release, a further press, a double-click or FinishText moves it into
 * the list. Without a tool the same events select and drag existing marks. Deleting an image
 * erases its store through a hook.
 */
#include "ImageMarks.h"

#include <QDataStream>
#include <QIODevice>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QtEndian>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace mk {

// Words are zero-based, signed and little-endian. Word 2 occupies bytes 8 to 11, so a block
// shorter than 12 bytes yields def for it.
int BlockWord(const QByteArray& block, int index, int def)
{
    if (index < 0 || block.size() < (index + 1) * 4)
        return def;
    return qFromLittleEndian<qint32>(block.constData() + index * 4);
}

// Grows a short block with zero bytes up to the word written. Writing word 3 into a 4-byte block
// leaves words 1 and 2 present as 0, so BlockWord no longer returns its default for them.
void SetBlockWord(QByteArray& block, int index, int value)
{
    if (index < 0)
        return;
    if (block.size() < (index + 1) * 4)
        block.append(QByteArray((index + 1) * 4 - block.size(), '\0'));
    qToLittleEndian<qint32>(value, block.data() + index * 4);
}

namespace {

struct Store {
    // Painting order: the last mark lies on top, and HitTest therefore searches from the end.
    std::vector<Mark> marks;
    // Starts at 1, so that 0 can mean "no mark" and -1 "end of the walk". It is not lowered when
    // marks are deleted, so their ids are not handed out again.
    int nextId = 1;
    // False means that the pointer selects and drags marks instead of drawing new ones.
    bool hasTool = false;
    MarkAttributes tool;
    // Global blocks by name. StartPending copies the two known ones into each new mark, so
    // replacing a block here leaves finished marks as they were.
    std::map<std::string, QByteArray> blocks;
    bool creating = false;
    // The mark being drawn; meaningful only while creating is true, and without an id until Finish
    // gives it one.
    Mark pending;
    bool dragging = false;
    // Pointer position of the previous drag event; OnMouseMove moves the marks by the difference.
    QPointF dragLast;
};

// Recursive because locked functions call each other: OnButtonDown calls HitTest, FinishText calls
// PendingText and CancelCreating, MoveMarks calls ExportMarks and ImportMarks. A plain mutex would
// deadlock there.
std::recursive_mutex g_mutex;
std::map<Handle, Store> g_stores;
std::once_flag g_installOnce;

void InstallHooks()
{
    ik::SetMarkCountHook([](Handle h) {
        std::lock_guard<std::recursive_mutex> lock(g_mutex);
        auto it = g_stores.find(h);
        return it == g_stores.end() ? 0 : int(it->second.marks.size());
    });
    // Without this hook a deleted image's marks would stay in the map for the life of the process.
    ik::SetImageDeletedHook([](Handle h) {
        std::lock_guard<std::recursive_mutex> lock(g_mutex);
        g_stores.erase(h);
    });
}

// The store of a valid image, made on first use; null for an invalid handle.
Store* Get(Handle h)
{
    // The hooks go in before the first store can exist, so the deletion hook covers every store
    // made here.
    std::call_once(g_installOnce, InstallHooks);
    if (!ik::ImageIsValid(h))
        return nullptr;
    // Map entries stay where they are when others are added, so the pointer holds until this
    // image's own store is erased. Use it only under the lock.
    return &g_stores[h];
}

// The result points into the marks vector: adding or erasing a mark can invalidate it, so callers
// must not keep it across such a change.
Mark* Find(Store* s, int id)
{
    for (Mark& m : s->marks)
        if (m.id == id)
            return &m;
    return nullptr;
}

int Word(const QByteArray& block, int index, int def = 0) { return BlockWord(block, index, def); }

// Text of an "OiAnText" block: four header words, then zero-terminated 8-bit text.
QString BlockText(const QByteArray& block)
{
    if (block.size() <= 16)
        return QString();
    const QByteArray rest = block.mid(16);
    // Text without a terminating zero runs to the end of the block.
    const int end = rest.indexOf('\0');
    return QString::fromLocal8Bit(end < 0 ? rest : rest.left(end));
}

// Mark colours are stored blue, green, red, while QColor takes red first. The fourth byte is
// ignored.
QColor Color(const uint8_t c[4]) { return QColor(c[2], c[1], c[0]); }

QFont FontOf(const MarkAttributes& a, double fallbackPixels)
{
    // A face name may fill its whole array without a terminating zero, so its length is bounded by
    // the array size.
    QFont f(QString::fromLocal8Bit(a.font.faceName, int(strnlen(a.font.faceName, sizeof a.font.faceName))));
    // The sign of the height is dropped: 16 and -16 both give 16 pixels. Height 0 takes the
    // caller's fallback.
    const int px = a.font.height != 0 ? std::abs(a.font.height) : int(fallbackPixels);
    f.setPixelSize(std::max(1, px));
    f.setBold(a.font.weight >= 600);
    f.setItalic(a.font.italic != 0);
    return f;
}

QPen PenOf(const Mark& m)
{
    QPen pen(Color(m.attr.color1));
    // Qt draws a pen of width 0 one device pixel wide at any zoom. With a minimum of 1 the line
    // scales with the image like the others.
    pen.setWidthF(std::max<uint32_t>(1, m.attr.lineWidth));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// The kinds drawn by one press, drag and release. OnButtonDown starts them and OnButtonUp finishes
// them by this same test.
bool IsTwoPointKind(uint32_t type)
{
    return type == kMarkRectangle || type == kMarkEllipse || type == kMarkArrow || type == kMarkRuler;
}

// Outline of a mark for hit tests.
QPainterPath OutlineOf(const Mark& m)
{
    // A mark with too few points for its shape returns an empty path, which HitTest skips.
    QPainterPath path;
    const auto& p = m.points;
    if (p.empty())
        return path;
    switch (m.attr.type) {
    case kMarkRectangle:
        if (p.size() >= 2)
            path.addRect(QRectF(p[0], p[1]).normalized());
        break;
    case kMarkEllipse:
        if (p.size() >= 2)
            path.addEllipse(QRectF(p[0], p[1]).normalized());
        break;
    // The box has its top left corner at the first point and uses the same font fallback as
    // PaintMark, so that the area hit matches the text drawn.
    case kMarkText: {
        const QFont f = FontOf(m.attr, 16);
        const QRectF r = QFontMetricsF(f).boundingRect(m.text.isEmpty() ? QStringLiteral(" ") : m.text);
        path.addRect(QRectF(p[0], r.size()));
        break;
    }
    case kMarkPolygon:
        path.moveTo(p[0]);
        for (size_t i = 1; i < p.size(); ++i)
            path.lineTo(p[i]);
        // Closed from three points on, as PaintMark does, so the last side can be hit too; two
        // points remain a plain line.
        if (p.size() > 2)
            path.closeSubpath();
        break;
    default:
        path.moveTo(p[0]);
        for (size_t i = 1; i < p.size(); ++i)
            path.lineTo(p[i]);
        break;
    }
    return path;
}

void DrawCaption(QPainter& g, const QString& text, QPointF at, const QFont& font, const QColor& color)
{
    g.setFont(font);
    g.setPen(color);
    g.drawText(at, text);
}

void PaintMark(QPainter& g, const Mark& m)
{
    const auto& p = m.points;
    if (p.empty())
        return;
    g.setPen(PenOf(m));
    g.setBrush(Qt::NoBrush);
    switch (m.attr.type) {
    case kMarkRectangle:
        if (p.size() >= 2)
            g.drawRect(QRectF(p[0], p[1]).normalized());
        break;
    case kMarkEllipse:
        if (p.size() >= 2)
            g.drawEllipse(QRectF(p[0], p[1]).normalized());
        break;
    case kMarkPolygon: {
        QPolygonF poly(QVector<QPointF>(p.begin(), p.end()));
        if (p.size() > 2)
            g.drawPolygon(poly);
        else
            g.drawPolyline(poly);
        break;
    }
    case kMarkArrow:
        if (p.size() >= 2) {
            g.drawLine(p[0], p[1]);
            // Word 2 is the length of the barbs and word 1 their angle to the shaft in degrees. A
            // missing, zero or negative word falls back to 15 and 30.
            const double size = Word(m.toolData, 2, 15) > 0 ? Word(m.toolData, 2, 15) : 15;
            const double spread = (Word(m.toolData, 1, 30) > 0 ? Word(m.toolData, 1, 30) : 30) * M_PI / 180.0;
            // Direction from the head p[1] back to the tail p[0]; the barbs lie on either side of
            // it. For an arrow from (0,0) to (100,0) with the defaults it is 180 degrees, and the
            // barbs end at about (87,-7.5) and (87,7.5).
            const double back = std::atan2(p[0].y() - p[1].y(), p[0].x() - p[1].x());
            for (double s : {spread, -spread})
                g.drawLine(p[1], p[1] + QPointF(std::cos(back + s) * size, std::sin(back + s) * size));
        }
        break;
    case kMarkText: {
        const QFont f = FontOf(m.attr, 16);
        g.setFont(f);
        g.setPen(Color(m.attr.color1));
        // drawText places the baseline, but the mark's point is the top of the text, hence the
        // added ascent.
        g.drawText(QPointF(p[0].x(), p[0].y() + QFontMetricsF(f).ascent()), m.text);
        break;
    }
    case kMarkRuler:
        if (p.size() >= 2) {
            g.drawLine(p[0], p[1]);
            const QPointF d = p[1] - p[0];
            const double len = std::hypot(d.x(), d.y());
            // Two equal points have no direction, and the division below would fail, so such a
            // ruler gets no end ticks.
            if (len > 0) {
                const double tick = std::max(1, Word(m.toolData, 4, 10)) / 2.0;
                // A vector across the ruler, half a tick long. From (0,0) to (100,0) with word 4
                // at 10 it is (0,5), so the first tick runs from (0,-5) to (0,5).
                const QPointF n(-d.y() / len * tick, d.x() / len * tick);
                g.drawLine(p[0] - n, p[0] + n);
                g.drawLine(p[1] - n, p[1] + n);
            }
            DrawCaption(g, MarkCaption(m), (p[0] + p[1]) / 2 + QPointF(6, -6), FontOf(m.attr, 15), Color(m.attr.color1));
        }
        break;
    case kMarkAngle:
        // p[1] is the vertex. The second arm and the caption appear only once a third point
        // exists, that is after the second press.
        g.drawLine(p[0], p.size() >= 2 ? p[1] : p[0]);
        if (p.size() >= 3) {
            g.drawLine(p[1], p[2]);
            DrawCaption(g, MarkCaption(m), p[1] + QPointF(8, -8), FontOf(m.attr, 15), Color(m.attr.color2));
        }
        break;
    default:
        break;
    }
    if (m.selected) {
        // Handles are 6 units wide in mark coordinates and so grow with the zoom, while their
        // border, a pen of width 0, stays one device pixel.
        g.setPen(QPen(Qt::black, 0));
        g.setBrush(Qt::white);
        for (const QPointF& q : p)
            g.drawRect(QRectF(q.x() - 3, q.y() - 3, 6, 6));
        g.setBrush(Qt::NoBrush);
    }
}

// Moves the pending mark to the end of the list, on top of the others, and returns its new id. The
// mouse handlers pass that id on; a 0 from them means that no mark was completed.
int Finish(Store* s)
{
    Mark m = s->pending;
    m.id = s->nextId++;
    m.selected = false;
    s->marks.push_back(std::move(m));
    s->creating = false;
    s->pending = Mark();
    return s->marks.back().id;
}

// The point is stored twice: the first copy stays where the button went down, the second is the
// loose end that OnMouseMove overwrites. A global block that was not set gives an empty block, for
// which the word defaults apply.
void StartPending(Store* s, QPointF p)
{
    s->creating = true;
    s->pending = Mark();
    s->pending.attr = s->tool;
    s->pending.points = {p, p};
    s->pending.toolData = s->blocks[kBlockToolData];
    s->pending.textData = s->blocks[kBlockText];
}

}  // namespace

// The low byte of the value is red: 0x00112233 is stored as 0x11, 0x22, 0x33, 0. GetColorRef turns
// it back.
void SetColor(uint8_t dest[4], uint32_t colorref)
{
    dest[0] = uint8_t((colorref >> 16) & 0xFF);  // blue
    dest[1] = uint8_t((colorref >> 8) & 0xFF);   // green
    dest[2] = uint8_t(colorref & 0xFF);          // red
    dest[3] = 0;
}

uint32_t GetColorRef(const uint8_t src[4]) { return uint32_t(src[2]) | (uint32_t(src[1]) << 8) | (uint32_t(src[0]) << 16); }

QFont MarkFont(const MarkAttributes& attr) { return FontOf(attr, 16); }

// Only rulers and angles have a caption; it is computed from the points on each call, so it
// follows a drag at once.
QString MarkCaption(const Mark& m)
{
    if (m.points.size() < 2)
        return QString();
    if (m.attr.type == kMarkAngle) {
        if (m.points.size() < 3)
            return QString();
        const QPointF a = m.points[0] - m.points[1], b = m.points[2] - m.points[1];
        const double la = std::hypot(a.x(), a.y()), lb = std::hypot(b.x(), b.y());
        double deg = 0;
        // Rounding can push the quotient just past 1, where acos returns NaN; the clamp prevents
        // that. Points (10,0), (0,0), (0,10) give 90.0. An arm of no length leaves the angle at
        // 0.0.
        if (la > 0 && lb > 0)
            deg = std::acos(std::clamp((a.x() * b.x() + a.y() * b.y()) / (la * lb), -1.0, 1.0)) * 180.0 / M_PI;
        return QString::number(deg, 'f', 1) + QChar(0x00B0);
    }
    if (m.attr.type != kMarkRuler)
        return QString();
    // words 0-3: units per pixel as x numerator, x denominator, y numerator, y denominator
    auto scale = [&](int num, int den) { return den != 0 ? double(Word(m.toolData, num, 1)) / Word(m.toolData, den, 1) : 1.0; };
    // The scale applies only when all four words are there, and a zero denominator counts as scale
    // 1. With words 1, 2, 1, 2 a ruler from (0,0) to (30,40) measures hypot(15,20) = 25. Each axis
    // is scaled before the length is taken, because pixels need not be square.
    const double sx = m.toolData.size() >= 16 ? scale(0, 1) : 1.0;
    const double sy = m.toolData.size() >= 16 ? scale(2, 3) : 1.0;
    const QPointF d = m.points[1] - m.points[0];
    const long value = std::lround(std::hypot(d.x() * sx, d.y() * sy));
    QString format = BlockText(m.textData);
    if (format.isEmpty())
        format = QStringLiteral("%d mm  ");
    // The format comes with the data: only its first %d is filled in, no other directive is honoured.
    const int at = format.indexOf(QLatin1String("%d"));
    if (at < 0)
        return QString::number(value) + QLatin1Char(' ') + format.remove(QLatin1Char('%'));
    // With a value of 25 the format "L=%d mm 50%" becomes "L=25 mm 50".
    return format.left(at).remove(QLatin1Char('%')) + QString::number(value) + format.mid(at + 2).remove(QLatin1Char('%'));
}

// Starts a walk in list order. An image without marks gives -1 and still returns 0; 1 means a bad
// handle or a null pointer.
int MarkFirst(Handle h, int* id)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    if (!id)
        return 1;
    Store* s = Get(h);
    *id = (s && !s->marks.empty()) ? s->marks.front().id : -1;
    return s ? 0 : 1;
}

// On entry *id is the current mark, on return the one after it, or -1 at the end. The current mark
// is looked up again each time, so a caller that deletes while walking must fetch the next id
// before deleting; a vanished id returns 1.
int MarkNext(Handle h, int* id)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    if (!id)
        return 1;
    Store* s = Get(h);
    if (!s) {
        *id = -1;
        return 1;
    }
    for (size_t i = 0; i < s->marks.size(); ++i) {
        if (s->marks[i].id == *id) {
            *id = i + 1 < s->marks.size() ? s->marks[i + 1].id : -1;
            return 0;
        }
    }
    *id = -1;
    return 1;
}

int MarkQuery(Handle h, int id, MarkAttributes* attr)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Store* s = Get(h);
    Mark* m = s ? Find(s, id) : nullptr;
    if (!m || !attr)
        return 1;
    *attr = m->attr;
    return 0;
}

bool MarkGet(Handle h, int id, Mark* out)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Store* s = Get(h);
    Mark* m = s ? Find(s, id) : nullptr;
    if (!m || !out)
        return false;
    *out = *m;
    return true;
}

int MarkDelete(Handle h, int id)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Store* s = Get(h);
    if (!s)
        return 1;
    const auto before = s->marks.size();
    s->marks.erase(std::remove_if(s->marks.begin(), s->marks.end(), [id](const Mark& m) { return m.id == id; }),
                   s->marks.end());
    // An unchanged size means that no mark had this id.
    return s->marks.size() == before ? 1 : 0;
}

int MarkCount(Handle h, int* count)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Store* s = Get(h);
    if (count)
        *count = s ? int(s->marks.size()) : 0;
    return s ? 0 : 1;
}

int MarkSelectedFirst(Handle h, int* id)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    if (!id)
        return 1;
    *id = -1;
    Store* s = Get(h);
    if (!s)
        return 1;
    for (const Mark& m : s->marks)
        if (m.selected) {
            *id = m.id;
            break;
        }
    return 0;
}

// Looks for the next selected mark behind the current one. The current mark itself need not be
// selected any more, so a caller may deselect marks while walking. Unlike MarkNext, an unknown id
// gives -1 with a return of 0.
int MarkSelectedNext(Handle h, int* id)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    if (!id)
        return 1;
    Store* s = Get(h);
    if (!s) {
        *id = -1;
        return 1;
    }
    bool after = false;
    // Saved first, because *id is preset to the "none left" answer.
    const int current = *id;
    *id = -1;
    for (const Mark& m : s->marks) {
        if (after && m.selected) {
            *id = m.id;
            return 0;
        }
        if (m.id == current)
            after = true;
    }
    return 0;
}

int MarkSelect(Handle h, int id, bool select)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Store* s = Get(h);
    Mark* m = s ? Find(s, id) : nullptr;
    if (!m)
        return 1;
    m->selected = select;
    return 0;
}

// Refuses marks of other kinds, whose text is not drawn.
int MarkSetText(Handle h, int id, const QString& text)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Store* s = Get(h);
    Mark* m = s ? Find(s, id) : nullptr;
    if (!m || m->attr.type != kMarkText)
        return 1;
    m->text = text;
    return 0;
}

// Adds a finished mark without the mouse. The global blocks are not copied into it;
// MarkBlockCreate supplies its data blocks afterwards.
int MarkCreate(Handle h, const MarkAttributes& attr, const std::vector<QPointF>& points, const QString& text, int* id)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Store* s = Get(h);
    if (!s || points.empty())
        return 1;
    Mark m;
    m.id = s->nextId++;
    m.attr = attr;
    m.points = points;
    m.text = text;
    s->marks.push_back(std::move(m));
    if (id)
        *id = s->marks.back().id;
    return 0;
}

// ---- named data blocks of one mark (true-size work) ----
int MarkBlockCreate(Handle h, int id, const char* name, const void* data, int size)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Store* s = Get(h);
    Mark* m = s ? Find(s, id) : nullptr;
    if (!m || !name || size < 0 || (size > 0 && !data))
        return 1;
    // Copies the bytes, so the caller keeps ownership of data. Only the two block names below are
    // accepted, whereas GlobalBlockCreate stores any name.
    const QByteArray block(static_cast<const char*>(data), size);
    if (qstrcmp(name, kBlockToolData) == 0)
        m->toolData = block;
    else if (qstrcmp(name, kBlockText) == 0)
        m->textData = block;
    else
        return 1;
    return 0;
}
// ---- end of named data blocks of one mark ----

int ToolSet(Handle h, const MarkAttributes* attr)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Store* s = Get(h);
    if (!s)
        return 1;
    // A null attr returns to selecting and dragging. Either way an unfinished mark and a running
    // drag are dropped, so a mark cannot begin with one tool and end with another.
    s->hasTool = attr != nullptr;
    s->tool = attr ? *attr : MarkAttributes();
    s->creating = false;
    s->pending = Mark();
    s->dragging = false;
    return 0;
}

bool ToolGet(Handle h, MarkAttributes* attr)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Store* s = Get(h);
    if (!s || !s->hasTool)
        return false;
    if (attr)
        *attr = s->tool;
    return true;
}

int GlobalBlockCreate(Handle h, const char* name, const void* data, int size)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Store* s = Get(h);
    if (!s || !name || size < 0 || (size > 0 && !data))
        return 1;
    s->blocks[name] = QByteArray(static_cast<const char*>(data), size);
    return 0;
}

QByteArray GlobalBlock(Handle h, const char* name)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Store* s = Get(h);
    if (!s || !name)
        return QByteArray();
    auto it = s->blocks.find(name);
    return it == s->blocks.end() ? QByteArray() : it->second;
}

int HitTest(Handle h, QPointF p, double tolerance)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Store* s = Get(h);
    if (!s)
        return 0;
    // Backwards, so that of overlapping marks the topmost one is found.
    for (auto it = s->marks.rbegin(); it != s->marks.rend(); ++it) {
        const QPainterPath outline = OutlineOf(*it);
        if (outline.isEmpty())
            continue;
        // Text is hit anywhere in its box; the other kinds only near their outline, so marks
        // inside a large rectangle stay reachable.
        if (it->attr.type == kMarkText && outline.contains(p))
            return it->id;
        QPainterPathStroker stroker;
        // The stroke width covers both sides of the line, hence the doubling. Tolerance 4 with
        // line width 3 gives a band 8 wide; line width 10 gives 10, so the whole drawn line can be
        // hit.
        stroker.setWidth(2 * std::max<double>(tolerance, it->attr.lineWidth / 2.0));
        QPainterPath band = stroker.createStroke(outline);
        // The band can overlap itself, and the default odd-even rule would turn the overlaps into
        // holes.
        band.setFillRule(Qt::WindingFill);
        if (band.contains(p))
            return it->id;
    }
    return 0;
}

int OnButtonDown(Handle h, QPointF p, bool addToSelection)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Store* s = Get(h);
    if (!s)
        return 0;
    if (!s->hasTool) {
        const int id = HitTest(h, p);
        // Id 0 matches no mark, so a press on empty ground clears the selection, unless
        // addToSelection is set, which leaves the other marks alone and toggles the one hit.
        for (Mark& m : s->marks)
            if (m.id == id)
                m.selected = addToSelection ? !m.selected : true;
            else if (!addToSelection)
                m.selected = false;
        s->dragging = id != 0;
        s->dragLast = p;
        return 0;
    }
    const uint32_t type = s->tool.type;
    if (type == kMarkText) {
        // the text comes later (FinishText); a drag from here chooses the corner it starts at
        StartPending(s, p);
        s->pending.text = BlockText(s->pending.textData);
        return 0;
    }
    if (IsTwoPointKind(type)) {
        StartPending(s, p);
        return 0;
    }
    if (type == kMarkPolygon || type == kMarkAngle) {
        if (!s->creating) {
            StartPending(s, p);
            return 0;
        }
        // The press fixes the loose end and adds a new one. An angle grows from {a,a} at the first
        // press to {a,b,b} at the second; the third sets the last point to c and finishes {a,b,c}.
        // A polygon goes on until a double-click.
        s->pending.points.back() = p;
        if (type == kMarkAngle && s->pending.points.size() >= 3)
            return Finish(s);
        s->pending.points.push_back(p);
    }
    return 0;
}

int OnMouseMove(Handle h, QPointF p)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Store* s = Get(h);
    if (!s)
        return 0;
    // Drawing takes precedence over dragging: only the last point of the pending mark follows the
    // pointer.
    if (s->creating && !s->pending.points.empty()) {
        s->pending.points.back() = p;
    } else if (s->dragging) {
        const QPointF d = p - s->dragLast;
        s->dragLast = p;
        for (Mark& m : s->marks)
            if (m.selected)
                for (QPointF& q : m.points)
                    q += d;
    }
    return 0;
}

int OnButtonUp(Handle h, QPointF p)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Store* s = Get(h);
    if (!s)
        return 0;
    s->dragging = false;
    if (s->creating && s->pending.attr.type == kMarkText && s->pending.points.size() >= 2) {
        // A drag in any direction is reduced to the upper left corner of its box. The mark stays
        // pending until FinishText or CancelCreating.
        const QRectF box = QRectF(s->pending.points[0], p).normalized();
        s->pending.points = {box.topLeft()};
        return 0;
    }
    // Polygons and angles are built from presses, so a release means nothing to them.
    if (!s->creating || !IsTwoPointKind(s->pending.attr.type))
        return 0;
    s->pending.points.back() = p;
    const QPointF d = s->pending.points[1] - s->pending.points[0];
    // A press at (10,10) released at (11,11) spans about 1.4 and is discarded.
    if (std::hypot(d.x(), d.y()) < 2.0) {  // a click without a drag makes no mark
        s->creating = false;
        s->pending = Mark();
        return 0;
    }
    return Finish(s);
}

int OnDoubleClick(Handle h, QPointF p)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Store* s = Get(h);
    if (!s || !s->creating || s->pending.attr.type == kMarkText)
        return 0;
    auto& pts = s->pending.points;
    // After presses at a, b and c a polygon holds {a,b,c,c}; the loop below removes the repeated
    // point, and {a,b,c} is finished.
    pts.back() = p;
    // the press before a double-click has already placed this point
    while (pts.size() >= 2 && pts[pts.size() - 1] == pts[pts.size() - 2])
        pts.pop_back();
    const size_t need = s->pending.attr.type == kMarkAngle ? 3 : 2;
    if (pts.size() < need) {
        // With too few distinct points a polygon is given up, while an angle gets a loose end
        // again and can be continued.
        if (s->pending.attr.type != kMarkAngle) {
            s->creating = false;
            s->pending = Mark();
        } else {
            pts.push_back(p);
        }
        return 0;
    }
    if (s->pending.attr.type == kMarkAngle)
        pts.resize(3);
    return Finish(s);
}

bool IsCreating(Handle h)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Store* s = Get(h);
    return s && s->creating;
}

bool PendingText(Handle h, QPointF* topLeft, QString* text, MarkAttributes* attr)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Store* s = Get(h);
    if (!s || !s->creating || s->pending.attr.type != kMarkText || s->pending.points.empty())
        return false;
    // While the button is still down the corner comes from the two drag points; after the release
    // OnButtonUp has left a single point.
    if (topLeft)
        *topLeft = s->pending.points.size() >= 2
                       ? QRectF(s->pending.points[0], s->pending.points[1]).normalized().topLeft()
                       : s->pending.points[0];
    if (text)
        *text = s->pending.text;
    if (attr)
        *attr = s->pending.attr;
    return true;
}

int FinishText(Handle h, const QString& text)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    QPointF at;
    if (!PendingText(h, &at))
        return 0;
    // Not null here: PendingText has just found the store, and the lock is still held.
    Store* s = Get(h);
    // Blank text drops the pending mark instead of leaving an invisible one in the list.
    if (text.trimmed().isEmpty()) {
        CancelCreating(h);
        return 0;
    }
    s->pending.points = {at};
    s->pending.text = text;
    return Finish(s);
}

void CancelCreating(Handle h)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    if (Store* s = Get(h)) {
        s->creating = false;
        s->pending = Mark();
    }
}

int Paint(Handle h, QPainter& painter, const QTransform& imageToTarget, int id)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Store* s = Get(h);
    if (!s)
        return 1;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    // Combined with the transform already on the painter rather than replacing it; restore() puts
    // the caller's state back.
    painter.setTransform(imageToTarget, true);
    for (const Mark& m : s->marks)
        if (id == -1 || m.id == id)
            PaintMark(painter, m);
    // The unfinished mark is drawn last, over the others, and only when all marks are asked for
    // with id -1.
    if (s->creating && id == -1)
        PaintMark(painter, s->pending);
    painter.restore();
    return 0;
}

int BurnIn(Handle h, QImage& picture)
{
    if (picture.isNull())
        return 1;
    // The identity transform takes mark coordinates as pixels of the picture, so the picture must
    // have the size of the image the marks belong to.
    QPainter p(&picture);
    return Paint(h, p, QTransform());
}

// ---- export and import

namespace {
constexpr quint32 kExportMagic = 0x4B4D5A54;  // "TZMK"
constexpr quint32 kExportVersion = 1;
constexpr quint32 kMaxPoints = 1u << 20;
}  // namespace

// Writes a header with the mark count, then each mark's fields in the order in which ImportMarks
// reads them; a change to one needs the same change in the other. The pending mark, the tool and
// the global blocks are not included.
int ExportMarks(Handle h, QByteArray* out)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Store* s = Get(h);
    if (!s || !out)
        return 1;
    out->clear();
    QDataStream ds(out, QIODevice::WriteOnly);
    // Pinned so that strings and byte arrays keep the same encoding whichever Qt release runs.
    ds.setVersion(QDataStream::Qt_6_0);
    ds << kExportMagic << kExportVersion << quint32(s->marks.size());
    for (const Mark& m : s->marks) {
        ds << qint32(m.id);
        // The attributes go out as raw memory. A change to the layout of MarkAttributes therefore
        // changes the format and needs a new kExportVersion.
        ds.writeRawData(reinterpret_cast<const char*>(&m.attr), sizeof m.attr);
        ds << quint32(m.points.size());
        for (const QPointF& q : m.points)
            ds << q.x() << q.y();
        ds << m.text << m.toolData << m.textData << quint8(m.selected ? 1 : 0);
    }
    return 0;
}

int ImportMarks(Handle h, const QByteArray& data)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Store* s = Get(h);
    if (!s)
        return 1;
    QDataStream ds(data);
    ds.setVersion(QDataStream::Qt_6_0);
    quint32 magic = 0, version = 0, count = 0;
    ds >> magic >> version >> count;
    if (ds.status() != QDataStream::Ok || magic != kExportMagic || version != kExportVersion)
        return 1;
    // All marks are read here first, so that input failing halfway leaves the image's marks
    // untouched.
    std::vector<Mark> read;
    for (quint32 i = 0; i < count; ++i) {
        Mark m;
        qint32 id = 0;
        quint32 n = 0;
        ds >> id;
        if (ds.readRawData(reinterpret_cast<char*>(&m.attr), sizeof m.attr) != int(sizeof m.attr))
            return 1;
        ds >> n;
        // Checked before the resize below: a point takes 16 bytes, so 100 points cannot come from
        // fewer than 1600 bytes, and a false count is refused before memory is taken for it.
        if (ds.status() != QDataStream::Ok || n == 0 || n > kMaxPoints || qint64(n) * 16 > data.size())
            return 1;
        m.points.resize(n);
        for (QPointF& q : m.points) {
            double x = 0, y = 0;
            ds >> x >> y;
            if (!std::isfinite(x) || !std::isfinite(y))
                return 1;
            q = QPointF(x, y);
        }
        quint8 selected = 0;
        ds >> m.text >> m.toolData >> m.textData >> selected;
        if (ds.status() != QDataStream::Ok)
            return 1;
        m.id = id;
        m.selected = selected != 0;
        read.push_back(std::move(m));
    }
    for (Mark& m : read) {
        // An id is kept when it is positive and free. With marks 1 and 2 present, imported ids 2
        // and 5 become 3 and 5, and nextId ends at 6. Callers must not assume that ids survive an
        // import.
        if (m.id <= 0 || Find(s, m.id))
            m.id = s->nextId++;
        s->nextId = std::max(s->nextId, m.id + 1);
        s->marks.push_back(std::move(m));
    }
    return 0;
}

int MoveMarks(Handle from, Handle to)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    // Without this test the marks would be imported a second time into their own image and then
    // all deleted.
    if (from == to)
        return 0;
    QByteArray data;
    if (ExportMarks(from, &data) != 0 || ImportMarks(to, data) != 0)
        return 1;
    // Reached only after a successful import, so a failure leaves the marks with the source image.
    DeleteAllMarks(from);
    return 0;
}

void DeleteAllMarks(Handle h)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    if (Store* s = Get(h)) {
        // The tool, the global blocks and nextId stay, so drawing can go on and old ids are not
        // reused.
        s->marks.clear();
        s->creating = false;
        s->pending = Mark();
    }
}

// ---- orientation

namespace {

// Moves every mark by `map`. A text keeps reading left to right: its box is placed so that the box's centre
// follows. A quarter turn swaps the axes, so a ruler's and an angle's x and y scale words swap with them.
int MapMarks(Handle h, const std::function<QPointF(QPointF)>& map, bool swapAxes)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Store* s = Get(h);
    if (!s)
        return 1;
    auto mapMark = [&](Mark& m) {
        if (m.points.empty())
            return;
        if (m.attr.type == kMarkText) {
            // On a turn of 90 degrees with height 100, a 40 x 20 text box at (0,0) has its centre
            // moved from (20,10) to (90,20), which puts its top left corner at (70,10).
            const QRectF box = OutlineOf(m).boundingRect();
            const QPointF centre = map(box.center());
            m.points[0] = centre - QPointF(box.width() / 2, box.height() / 2);
            for (size_t i = 1; i < m.points.size(); ++i)
                m.points[i] = map(m.points[i]);
        } else {
            for (QPointF& q : m.points)
                q = map(q);
        }
        if (!swapAxes)
            return;
        auto swapWords = [&m](int a, int b) {
            // A block too short to hold both words is left alone; SetBlockWord would otherwise
            // extend it and replace defaults by zeros.
            if (m.toolData.size() < (std::max(a, b) + 1) * 4)
                return;
            const int wa = Word(m.toolData, a), wb = Word(m.toolData, b);
            SetBlockWord(m.toolData, a, wb);
            SetBlockWord(m.toolData, b, wa);
        };
        if (m.attr.type == kMarkRuler) {
            // Numerator changes places with numerator and denominator with denominator: words 1,
            // 2, 1, 4 become 1, 4, 1, 2, and the ruler shows the same length after the turn.
            swapWords(0, 2);
            swapWords(1, 3);
        } else if (m.attr.type == kMarkAngle) {
            swapWords(1, 3);
        }
    };
    for (Mark& m : s->marks)
        mapMark(m);
    // The mark being drawn turns too, so that it can be finished at the right place.
    if (s->creating)
        mapMark(s->pending);
    return 0;
}

}  // namespace

// Clockwise, with width and height as they were before the turn. In a 200 x 100 image a turn of 90
// takes (10,20) to (80,10). Angles that are not multiples of 90 return 1 and move nothing.
int TurnMarks(Handle h, int degrees, int width, int height)
{
    // Brings negative and large angles into 0 to 359: -90 becomes 270.
    degrees = ((degrees % 360) + 360) % 360;
    const double w = width, hh = height;
    switch (degrees) {
    case 0: return 0;
    case 90: return MapMarks(h, [hh](QPointF p) { return QPointF(hh - p.y(), p.x()); }, true);
    case 180: return MapMarks(h, [w, hh](QPointF p) { return QPointF(w - p.x(), hh - p.y()); }, false);
    case 270: return MapMarks(h, [w](QPointF p) { return QPointF(p.y(), w - p.x()); }, true);
    default: return 1;
    }
}

// With vertical the top and bottom change places, otherwise left and right: at width 200, x 30
// becomes 170. The axes keep their roles, so no scale words are swapped.
int MirrorMarks(Handle h, bool vertical, int width, int height)
{
    const double w = width, hh = height;
    if (vertical)
        return MapMarks(h, [hh](QPointF p) { return QPointF(p.x(), hh - p.y()); }, false);
    return MapMarks(h, [w](QPointF p) { return QPointF(w - p.x(), p.y()); }, false);
}

// Shares its once flag with Get, so calling it early, late or repeatedly sets the hooks only once.
void Install() { std::call_once(g_installOnce, InstallHooks); }

}  // namespace mk
