// Annotation marks of the image object: drawing tools, counts, undo, selection and deletion.
#include "CMedImage.h"

#include "AppConfig.h"
#include "ImageMarks.h"

#include <QPainter>
#include <QWidget>
#include <QtEndian>
#include <cstring>

namespace {

// Four 32-bit words of header, the 8-bit text and its terminating zero, padded to len + 20 bytes.
QByteArray TextBlock(const QByteArray& text)
{
    // The text begins at byte 16, so the 20 extra bytes leave four zeros after it, and the first
    // of them ends the text. The 7 characters of "%d mm  " give a block of 27 bytes.
    QByteArray block(text.size() + 20, '\0');
    // The length word sits in the fourth header word, at byte 12, and holds the text size plus
    // five: 12 for a text of 7 characters. The three words before it stay zero.
    qToLittleEndian<qint32>(qint32(text.size() + 5), block.data() + 12);
    std::memcpy(block.data() + 16, text.constData(), size_t(text.size()));
    return block;
}

// Writes the head values as little-endian words and leaves the rest of the block zero. The loop
// doesn't compare the two counts, so head must not hold more values than words.
QByteArray IntBlock(std::initializer_list<qint32> head, int words)
{
    QByteArray block(words * 4, '\0');
    int i = 0;
    for (qint32 v : head)
        qToLittleEndian<qint32>(v, block.data() + 4 * i++);
    return block;
}

// Callers add line width, font or second colour to the returned record before they hand it to
// SetTool; what they don't set stays zero.
mk::MarkAttributes BaseTool(uint32_t type, COLORREF firstColor)
{
    mk::MarkAttributes a;  // zeroed
    a.type = type;
    mk::SetColor(a.color1, firstColor);
    a.visible = 1;
    return a;
}

// The height goes into the font as given, sign included: the ruler passes -15, the other tools
// their font size. The face is a byte string, so a QString name has to be converted by the caller.
void SetFont(mk::LogFontA* f, int height, bool bold, bool italic, const QByteArray& face)
{
    f->height = height;
    f->weight = bold ? 700 : 400;
    f->italic = italic ? 255 : 0;
    f->charSet = uint8_t(GetFontCharsetForLangId(GetSystemUILanguageId()));
    f->outPrecision = 7;
    f->clipPrecision = 0;
    f->quality = 0;
    f->pitchAndFamily = 32;
    std::memset(f->faceName, 0, sizeof f->faceName);
    // at most 31 bytes so that the face name stays terminated
    std::memcpy(f->faceName, face.constData(), size_t(std::min<qsizetype>(face.size(), sizeof f->faceName - 1)));
}

// Resolution denominators of the image, as the tools pass them.
void ResolutionDenominators(HIGEAR image, long* dx, long* dy)
{
    const ik::Resolution r = ik::GetResolution(image);
    *dx = r.xDen;
    *dy = r.yDen;
}

// The named data blocks are created before the tool is set, so they are already in place when the
// tool record takes effect. An empty list just sets the tool.
void SetTool(HIGEAR image, const mk::MarkAttributes& a, std::initializer_list<std::pair<const char*, QByteArray>> blocks)
{
    for (const auto& b : blocks)
        mk::GlobalBlockCreate(image, b.first, b.second.constData(), int(b.second.size()));
    mk::ToolSet(image, &a);
}

// The ids are gathered before anything is done to the marks, so callers can delete or change marks
// in their loop without disturbing the first/next walk.
std::vector<int> AllMarkIds(HIGEAR image)
{
    std::vector<int> ids;
    // -1 means "no mark". Presetting it makes an image without marks give an empty list.
    int id = -1;
    mk::MarkFirst(image, &id);
    while (id != -1) {
        ids.push_back(id);
        mk::MarkNext(image, &id);
    }
    return ids;
}

}  // namespace

// The sum covers the marks the image kit holds and the overlay's own objects. An invalid image
// gives 0 even when the overlay holds objects.
int CMedImage::GetAnnotationMarkCount()
{
    if (!ik::ImageIsValid(m_hImage))
        return 0;
    int count = 0;
    for (int id : AllMarkIds(m_hImage)) {
        // Hidden marks, and marks whose attributes can't be queried, are left out of the count.
        mk::MarkAttributes a;
        if (mk::MarkQuery(m_hImage, id, &a) == 0 && a.type != mk::kMarkHidden)
            ++count;
    }
    return count + int(m_Overlay.m_objects.size());
}

void CMedImage::SetArrowTool(COLORREF lineColor, int lineWidth, int arrowSize, int arrowAngle)
{
    mk::MarkAttributes a = BaseTool(mk::kMarkArrow, lineColor);
    a.lineWidth = uint32_t(lineWidth);
    // The angle comes before the size in the block, the reverse of the parameter order. The
    // remaining 11 of the 14 words stay zero.
    SetTool(m_hImage, a, {{mk::kBlockToolData, IntBlock({3, arrowAngle, arrowSize}, 14)}});
}

void CMedImage::SetRectangleTool(COLORREF lineColor, int lineWidth)
{
    mk::MarkAttributes a = BaseTool(mk::kMarkRectangle, lineColor);
    a.lineWidth = uint32_t(lineWidth);
    SetTool(m_hImage, a, {});
}

void CMedImage::SetEllipseTool(COLORREF lineColor, int lineWidth)
{
    mk::MarkAttributes a = BaseTool(mk::kMarkEllipse, lineColor);
    a.lineWidth = uint32_t(lineWidth);
    SetTool(m_hImage, a, {});
}

void CMedImage::SetPolygonTool(COLORREF lineColor, int lineWidth)
{
    mk::MarkAttributes a = BaseTool(mk::kMarkPolygon, lineColor);
    a.lineWidth = uint32_t(lineWidth);
    SetTool(m_hImage, a, {});
}

void CMedImage::SetTextTool(bool bold, COLORREF textColor, int fontSize, const QString& fontName, bool italic)
{
    mk::MarkAttributes a = BaseTool(mk::kMarkText, textColor);
    SetFont(&a.font, fontSize, bold, italic, fontName.toLocal8Bit());
    // An all-zero block of 20 bytes is as long as the one TextBlock makes for an empty text, but
    // its length word is 0 instead of 5.
    SetTool(m_hImage, a, {{mk::kBlockText, QByteArray(20, '\0')}});
}

void CMedImage::SetAngleTool(bool bold, COLORREF lineColor, int fontSize, int lineWidth, const QString& /*fontName*/,
                             COLORREF textColor, bool italic)
{
    long dx = 0, dy = 0;
    ResolutionDenominators(m_hImage, &dx, &dy);
    mk::MarkAttributes a = BaseTool(mk::kMarkAngle, lineColor);
    mk::SetColor(a.color2, textColor);
    a.flags = 1000;
    a.lineWidth = uint32_t(lineWidth);
    SetFont(&a.font, dx == 1 ? fontSize + 50 : fontSize, bold, italic, QByteArrayLiteral("Symbol"));
    // Only a zero denominator is replaced here. A value of 1 passes unchanged, while the ruler
    // tool turns it into 10.
    const qint32 wx = dx == 0 ? 11811 : qint32(dx), wy = dy == 0 ? 11811 : qint32(dy);
    SetTool(m_hImage, a, {{mk::kBlockToolData, IntBlock({1000, wx, 1000, wy, 50, 2}, 16)}});
}

// With a known pixel spacing the ruler is set up for millimetres, otherwise for pixels. The data
// block and the caption format must change together, or the number shown would carry the wrong
// unit.
void CMedImage::SetCalibrationRulerTool(bool bold, COLORREF color, int lineWidth, const QString& /*fontName*/,
                                        bool italic)
{
    mk::MarkAttributes a = BaseTool(mk::kMarkRuler, color);
    a.lineWidth = uint32_t(lineWidth);
    SetFont(&a.font, -15, bold, italic, QByteArrayLiteral("Arial"));
    QByteArray data;
    QByteArray format;
    if (m_bHasPixelSpacing) {
        // The spacing is an integer in units of 1/100000 mm, so it goes in as a fraction: 0.1 mm
        // is 10000 over 100000.
        data = IntBlock({m_nPixelSpacingX, 100000, m_nPixelSpacingY, 100000, 10, 10, 3}, 15);
        format = "%d mm  ";
    } else {
        long dx = 0, dy = 0;
        ResolutionDenominators(m_hImage, &dx, &dy);
        auto fix = [](long d) { return qint32(d == 1 ? 10 : d == 0 ? 11811 : d); };
        data = IntBlock({1, fix(dx), 1, fix(dy), 10, 10, 3}, 15);
        format = "%d px  ";
    }
    SetTool(m_hImage, a, {{mk::kBlockToolData, data}, {mk::kBlockText, TextBlock(format)}});
}

void CMedImage::ClearMarkTool() { mk::ToolSet(m_hImage, nullptr); }

void CMedImage::DeleteAllAnnotations(QWidget* window)
{
    for (int id : AllMarkIds(m_hImage))
        mk::MarkDelete(m_hImage, id);
    if (window)
        window->update();
    m_Overlay.Attach(window, true);
}

// m_AnnotationIds lists the annotations in the order they were made. An entry with a dash stands
// for an overlay object, any other is the decimal id of a mark: "12" deletes mark 12, "3-" drops
// the overlay's last object.
void CMedImage::UndoLastAnnotation()
{
    if (m_AnnotationIds.isEmpty())
        return;
    const QString last = m_AnnotationIds.last();
    if (last.contains(QLatin1Char('-')))
        m_Overlay.RemoveLastObject();
    else
        mk::MarkDelete(m_hImage, last.toInt());
    m_AnnotationIds.removeLast();
}

void CMedImage::DeleteSelectedMarks()
{
    int id = -1;
    mk::MarkSelectedFirst(m_hImage, &id);
    while (id != -1) {
        // The walk moves on before the delete, because finding the next selected mark starts from
        // the current id, which must still exist then.
        const int current = id;
        mk::MarkSelectedNext(m_hImage, &id);
        mk::MarkDelete(m_hImage, current);
        // overlay entries ("n-") never stand for a mark, whatever their number
        for (int i = 0; i < m_AnnotationIds.size(); ++i) {
            const QString& e = m_AnnotationIds.at(i);
            bool ok = false;
            // toInt returns 0 for text that is no number, which would match a mark with id 0; the
            // ok flag rules that out.
            if (!e.contains(QLatin1Char('-')) && e.trimmed().toInt(&ok) == current && ok) {
                // Without this the undo list would keep the id of a deleted mark, and a later undo
                // would spend its step on it.
                m_AnnotationIds.removeAt(i);
                break;
            }
        }
    }
}

void CMedImage::DeselectAllMarks()
{
    for (int id : AllMarkIds(m_hImage))
        mk::MarkSelect(m_hImage, id, false);
}

void CMedImage::DeselectAllMarksAndPaint(QWidget* window)
{
    DeselectAllMarks();
    if (window)
        window->update();
}

QTransform CMedImage::ImageToClientTransform(HIGEAR image, const QRect& client)
{
    const ik::DisplayState* d = ik::Display(image);
    int w = 0, h = 0;
    // Without a display state or image size the identity transform is returned, so marks are then
    // drawn at image coordinates.
    if (!d || !ik::ImageInfo(image, &w, &h, nullptr))
        return QTransform();
    const double sw = w * d->zoomX, sh = h * d->zoomY;
    // An image smaller than the client area is centred, a larger one is shifted by the scroll
    // position, and each axis decides for itself. 1000 pixels at zoom 0.5 in a client 800 wide
    // start at (800 - 500) / 2 = 150; at zoom 1.0 with scroll 120 they start at -120.
    const double x = sw < client.width() ? client.x() + (client.width() - sw) / 2.0 : client.x() - d->scroll.h.pos;
    const double y = sh < client.height() ? client.y() + (client.height() - sh) / 2.0 : client.y() - d->scroll.v.pos;
    QTransform t;
    // QTransform applies the later call to a point first, so points are scaled and then moved, and
    // the offset stays in client pixels. With x = 150 and zoom 0.5, image column 200 lands at 250.
    t.translate(x, y);
    t.scale(d->zoomX, d->zoomY);
    return t;
}

void CMedImage::PaintAnnotationMarks(QPainter& painter, HIGEAR image, const QRect& client)
{
    painter.save();
    painter.setClipRect(client);
    mk::Paint(image, painter, ImageToClientTransform(image, client));
    painter.restore();
}
