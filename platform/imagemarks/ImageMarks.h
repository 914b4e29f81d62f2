// Annotation marks of an image: a store per image handle with mark ids, the mark kinds, the
// interactive creation steps, selection, painting, named data blocks, memory export and import,
// and burning into pixels. Coordinates are image pixels. Calls report an error count (0 = success).
#pragma once

#include "ImageKit.h"

#include <QByteArray>
#include <QPointF>
#include <QString>
#include <QTransform>
#include <cstdint>
#include <vector>

class QFont;
class QImage;
class QPainter;

namespace mk {

using Handle = ik::Handle;

// Mark types.
enum MarkType : uint32_t {
    kMarkHidden = 1,        // kept with the image, not counted as an annotation
    kMarkRectangle = 5,
    kMarkText = 7,
    kMarkPolygon = 502,
    kMarkEllipse = 505,
    kMarkArrow = 506,
    kMarkRuler = 510,
    kMarkAngle = 511,
};

// 8-bit font record (60 bytes).
#pragma pack(push, 1)
struct LogFontA {
    int32_t height = 0;
    int32_t width = 0;
    int32_t escapement = 0;
    int32_t orientation = 0;
    int32_t weight = 0;
    uint8_t italic = 0;
    uint8_t underline = 0;
    uint8_t strikeOut = 0;
    uint8_t charSet = 0;
    uint8_t outPrecision = 0;
    uint8_t clipPrecision = 0;
    uint8_t quality = 0;
    uint8_t pitchAndFamily = 0;
    char faceName[32] = {};
};

// Mark attributes (164 bytes): type, two colours as blue, green, red, a flag word, the line width,
// the font and the visible word.
struct MarkAttributes {
    uint32_t type = 0;          // 0
    uint8_t reserved1[16] = {}; // 4
    uint8_t color1[4] = {};     // 20: blue, green, red, 0
    uint8_t color2[4] = {};     // 24
    uint8_t reserved2[4] = {};  // 28
    uint32_t flags = 0;         // 32
    uint32_t lineWidth = 0;     // 36
    uint8_t reserved3[8] = {};  // 40
    LogFontA font;              // 48
    uint8_t reserved4[8] = {};  // 108
    uint32_t visible = 0;       // 116
    uint8_t reserved5[44] = {}; // 120
};
#pragma pack(pop)
static_assert(sizeof(LogFontA) == 60, "font record is 60 bytes");
static_assert(sizeof(MarkAttributes) == 164, "mark attribute record is 164 bytes");

// Colour helpers for the blue, green, red byte triples.
void SetColor(uint8_t dest[4], uint32_t colorref);  // COLORREF: red in the low byte
uint32_t GetColorRef(const uint8_t src[4]);

// Named data blocks handed with a tool.
inline constexpr const char* kBlockToolData = "OiAnoDat";
inline constexpr const char* kBlockText = "OiAnText";

struct Mark {
    int id = 0;
    MarkAttributes attr;
    std::vector<QPointF> points;  // image pixels
    QString text;                 // text of a text mark
    QByteArray toolData;          // "OiAnoDat" at creation
    QByteArray textData;          // "OiAnText" at creation
    bool selected = false;
};

// ---- enumeration and query (ids; -1 after the last) ----
int MarkFirst(Handle h, int* id);
int MarkNext(Handle h, int* id);  // *id: the current id in, the next out
int MarkQuery(Handle h, int id, MarkAttributes* attr);
bool MarkGet(Handle h, int id, Mark* out);
int MarkDelete(Handle h, int id);
int MarkCount(Handle h, int* count);
int MarkSelectedFirst(Handle h, int* id);
int MarkSelectedNext(Handle h, int* id);
int MarkSelect(Handle h, int id, bool select);
int MarkSetText(Handle h, int id, const QString& text);
// Adds a finished mark; *id gets its id.
int MarkCreate(Handle h, const MarkAttributes& attr, const std::vector<QPointF>& points, const QString& text,
               int* id);

// ---- named data blocks of one mark ----
// Replaces a block ("OiAnoDat" or "OiAnText") of an existing mark; the ruler's caption reads its words at once.
int MarkBlockCreate(Handle h, int id, const char* name, const void* data, int size);
// Word `index` of a block of 32-bit little-endian ints (def when the block is shorter), and its writer, which
// lengthens the block with zero words as needed.
int BlockWord(const QByteArray& block, int index, int def = 0);
void SetBlockWord(QByteArray& block, int index, int value);

// ---- tool and data blocks ----
// Sets the tool for the next mark; null clears it (pointer mode: pick, select and move marks).
int ToolSet(Handle h, const MarkAttributes* attr);
bool ToolGet(Handle h, MarkAttributes* attr);  // false when no tool is set
// Copies a named block; the next mark made with the tool keeps it.
int GlobalBlockCreate(Handle h, const char* name, const void* data, int size);
QByteArray GlobalBlock(Handle h, const char* name);

// ---- interaction, image coordinates ----
// Each returns the id of a mark finished by the step, or 0.
int OnButtonDown(Handle h, QPointF p, bool addToSelection = false);
int OnMouseMove(Handle h, QPointF p);
int OnButtonUp(Handle h, QPointF p);
int OnDoubleClick(Handle h, QPointF p);
bool IsCreating(Handle h);
// A text mark waits after its press (and drag) for the typed text: where its top left lies and the text it
// starts with (the tool's "OiAnText"). False when no text mark is being made.
bool PendingText(Handle h, QPointF* topLeft, QString* text = nullptr, MarkAttributes* attr = nullptr);
// Ends the waiting text mark with the text: the id of the new mark, or 0 (an empty text makes no mark).
int FinishText(Handle h, const QString& text);
// Drops the mark being made.
void CancelCreating(Handle h);
// Mark under a point (topmost), 0 when none.
int HitTest(Handle h, QPointF p, double tolerance = 4.0);

// ---- painting ----
// Paints the marks (id -1: all) with the image-to-target transform, plus the mark being made.
int Paint(Handle h, QPainter& painter, const QTransform& imageToTarget, int id = -1);
// Burns every mark into the picture at image scale (the picture is the image's size).
int BurnIn(Handle h, QImage& picture);
// Caption of a ruler or angle mark as it is drawn.
QString MarkCaption(const Mark& m);
// The font a mark's text is drawn with, at image scale.
QFont MarkFont(const MarkAttributes& attr);

// ---- memory export and import ----
int ExportMarks(Handle h, QByteArray* out);
// Adds the marks of an export; ids are kept where free. Bad data changes nothing.
int ImportMarks(Handle h, const QByteArray& data);
// Moves every mark of one image to another (a rebuilt image keeps its marks and ids).
int MoveMarks(Handle from, Handle to);
void DeleteAllMarks(Handle h);

// ---- orientation: the marks follow their image's pixels ----
// Turns the marks with an image turned by 90, 180 or 270 degrees clockwise; width and height are the image's
// size before the turn.
int TurnMarks(Handle h, int degrees, int width, int height);
// Mirrors the marks with an image mirrored left to right, or top to bottom when vertical.
int MirrorMarks(Handle h, bool vertical, int width, int height);

// Plugs the store into the image kit: mark counts for the kit, marks dropped with their image.
void Install();

}  // namespace mk
