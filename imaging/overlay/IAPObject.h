#pragma once
// Overlay world (view state) and the abstract overlay object.
#include <QByteArray>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <cstdint>
#include <vector>

class QPainter;

struct PointF {
    float X = 0.0f;
    float Y = 0.0f;
};

struct RectF {
    float X = 0.0f;
    float Y = 0.0f;
    float Width = 0.0f;
    float Height = 0.0f;
    QRectF ToQRectF() const { return QRectF(X, Y, Width, Height); }
    static RectF FromQRectF(const QRectF& r)
    {
        return RectF{float(r.x()), float(r.y()), float(r.width()), float(r.height())};
    }
};

// Float value of pi used by every angle conversion of the overlay.
constexpr float kOverlayPi = 3.1415927f;

// The ten words a scroll block holds: origin X/Y (float) then h-min, h-max, h-page, h-pos, v-min, v-max, v-page, v-pos.
struct IAPScrollBlock {
    float originX = 0.0f;
    float originY = 0.0f;
    int info[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};

class IAPWorldInterface {
public:
    IAPWorldInterface();

    void SetDrawStyle(uint32_t lineColor, float lineWidth, const QString& fontName, uint32_t textColor,
                      uint32_t spareColor, float fontSize, float spareSize, float handleSize,
                      float rotateHandleSize);
    void UpdateScrollRange();
    void SetScrollInfo(const IAPScrollBlock* block);
    IAPScrollBlock GetScrollBlock() const;

    // client = world * zoom - origin; world = (client + origin) / zoom
    PointF ClientToWorld(float cx, float cy) const;
    PointF WorldToClient(float wx, float wy) const;

    float m_fPixelSpacingX = 0.0f;
    float m_fPixelSpacingY = 0.0f;
    float m_fViewWidth = 0.0f;
    float m_fViewHeight = 0.0f;
    float m_fImageWidth = 0.0f;
    float m_fImageHeight = 0.0f;
    float m_fOriginX = 0.0f;
    float m_fOriginY = 0.0f;
    int m_scrollInfo[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    uint32_t m_textColor = 0xFF0000FF;
    uint32_t m_spareColor = 0xFFFFFFFF;
    uint32_t m_lineColor = 0xFFFF0000;
    QString m_pFontFamily;  // font family name of the ruler caption's hit area
    int m_nFontStyle = 0;   // 0 regular, 1 bold, 2 italic, 3 bold italic
    float m_fFontSize = 12.0f;
    float m_fLineWidth = 1.0f;
    float m_fHandleSize = 6.0f;
    float m_fSpareSize = 10.0f;
    float m_fRotateHandleSize = 15.0f;
    float m_fZoom = 1.0f;
};

class IAPObject {
public:
    IAPObject();
    IAPObject(int left, int top, int right, int bottom);
    virtual ~IAPObject();
    IAPObject(const IAPObject&) = delete;
    IAPObject& operator=(const IAPObject&) = delete;

    virtual void Draw(QPainter& g) = 0;
    virtual void UpdatePath() = 0;
    virtual void Move(float dx, float dy) = 0;
    virtual void Resize(float dx, float dy, float dw, float dh) = 0;
    virtual const char* GetTypeName() const = 0;
    virtual void SetAngle(float degrees);
    virtual bool HitTest(float x, float y);
    virtual bool IsInsideRect(float left, float top, float right, float bottom);
    virtual bool HitTestOutline(float x, float y);
    virtual void GetHandlePoint(int n, RectF* out);
    virtual int HitTestHandle(float x, float y);
    virtual bool CanInteract(uint32_t a, uint32_t b);
    virtual void DrawSelection(QPainter& g);
    // Packs the object into a new record (caller owns *out); returns its length.
    virtual int Serialize(uint32_t ignored, QByteArray* out);

    void Reset();
    void SetRect(int left, int top, int right, int bottom);
    bool ContainsPoint(float x, float y);
    void ApplyRotation(QPainter& g);
    PointF ToObjectFrame(PointF p) const;
    void ResizeBy(float dx, float dy, float dw, float dh);
    void DrawSquareHandle(QPainter& g, PointF centre, float size, uint32_t fillColor);
    void DrawRoundHandle(QPainter& g, PointF centre, float size);

    float Zoom() const;
    float OriginX() const;
    float OriginY() const;
    PointF BoxCentre() const;
    // The 52-byte base record.
    QByteArray BaseRecord() const;

    std::vector<IAPObject*> m_linked;
    RectF m_rect;
    uint32_t m_color = 0xFFFF0000;
    int m_nFlag = 1;
    IAPWorldInterface* m_pWorld = nullptr;
    QString m_szText;
    int m_nOrder = 1;
    QPainterPath m_path;
    float m_fAngle = 0.0f;
    float m_fScale = 1.0f;
    bool m_bVisible = true;
    bool m_bSelected = false;
    bool m_bResizable = true;
    bool m_bRotatable = true;
    bool m_bImplant = false;
    uint32_t m_backColor = 0xFF000000;
    int m_nHitHandle = 0;
};

// True when p lies within width/2 of the outline of path.
bool IsOutlineVisible(const QPainterPath& path, const QPointF& p, float penWidth);
// Appends a name block of blockSize bytes holding the zero-terminated name at offset.
void AppendNameBlock(QByteArray* rec, const char* name, int blockSize, int offset = 0);
void AppendU32(QByteArray* rec, uint32_t v);
void AppendF32(QByteArray* rec, float v);
