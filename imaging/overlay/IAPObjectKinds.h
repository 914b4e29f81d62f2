/*
 * Derives four drawable kinds from IAPObject, so an owner can draw, move, resize, hit-test and
 * serialize them through the base interface. The frame and the picture recompute their path in
 * UpdatePath. The stroke and the ruler keep their own points instead and leave UpdatePath empty.
 * These two also answer 0 to every handle test.
 */
#pragma once
// The four overlay object kinds: frame, picture, freehand stroke and length ruler.
#include "IAPObject.h"

#include <QImage>
#include <QString>

// Has no hit tests of its own, so the ones of IAPObject apply to a frame.
class IAPRect : public IAPObject {
public:
    IAPRect() = default;
    IAPRect(int left, int top, int right, int bottom) : IAPObject(left, top, right, bottom) {}
    void Draw(QPainter& g) override;
    void UpdatePath() override;
    void Move(float dx, float dy) override;
    void Resize(float dx, float dy, float dw, float dh) override;
    const char* GetTypeName() const override { return "IAPRect"; }
    int Serialize(uint32_t ignored, QByteArray* out) override;

    uint32_t m_frameColor = 0xFF000000;
};

class IAPImage : public IAPObject {
public:
    IAPImage(int x, int y, const QString& path);
    void Draw(QPainter& g) override;
    void UpdatePath() override;
    void Move(float dx, float dy) override;
    void Resize(float dx, float dy, float dw, float dh) override;
    const char* GetTypeName() const override { return "IAPImage"; }
    bool HitTest(float x, float y) override;
    bool HitTestOutline(float x, float y) override;
    int Serialize(uint32_t ignored, QByteArray* out) override;
    void LoadBitmapFile(const QString& path);

    float m_fSpare[3] = {1.0f, 0.0f, 0.0f};
    QImage m_pPicture;  // null when loading failed
    bool m_bKeepAspect = true;
};

class IAPFree : public IAPObject {
public:
    IAPFree(float x, float y, uint32_t argb, int penWidth);
    void Draw(QPainter& g) override;
    // Empty, so a path update through the base class leaves the stroke alone; its path comes from
    // m_points.
    void UpdatePath() override {}
    void Move(float dx, float dy) override;
    // Passes all four deltas on unchanged; the stroke adds no limit of its own here.
    void Resize(float dx, float dy, float dw, float dh) override { ResizeBy(dx, dy, dw, dh); }
    const char* GetTypeName() const override { return "IAPFree"; }
    bool HitTest(float x, float y) override;
    bool HitTestOutline(float x, float y) override;
    int HitTestHandle(float, float) override { return 0; }
    int Serialize(uint32_t ignored, QByteArray* out) override;
    // Appends a segment from m_ptLast to p.
    void AddPoint(PointF p);
    int PointCount() const { return int(m_points.size()); }

    // The next AddPoint starts its segment here, so this has to stay the end of the stroke.
    PointF m_ptLast;
    PointF m_ptSpare;
    bool m_bDrawing = false;
    // Opaque red in the constructor's argb order: alpha FF, red FF, green 00, blue 00.
    uint32_t m_penColor = 0xFFFF0000;
    float m_fPenWidth = 1.0f;
    std::vector<PointF> m_points;  // the stroke's points in world units, in order

private:
    void RebuildPath();
};

class IAPRulerLabel : public IAPObject {
public:
    IAPRulerLabel(float sx, float sy, float ex, float ey, float cx, float cy);
    void Draw(QPainter& g) override;
    void UpdatePath() override {}
    void Move(float dx, float dy) override;
    // Ignores the deltas: the measured length depends on the two end points, which a resize
    // through the base class must not shift.
    void Resize(float, float, float, float) override {}
    const char* GetTypeName() const override { return "IAPRulerLabel"; }
    bool HitTest(float x, float y) override;
    bool HitTestOutline(float x, float y) override;
    int HitTestHandle(float, float) override { return 0; }
    int Serialize(uint32_t ignored, QByteArray* out) override;
    // Length in millimetres from the world's pixel spacing.
    double LengthMm() const;
    QString Caption() const;

    int m_nHitPart = 0;  // 0 none, 1 caption, 2 start, 3 end, 4 line
    int m_nSpare = 0;
    // Start, end and caption are separate points, so the caption can sit away from the line.
    PointF m_ptStart;
    PointF m_ptEnd;
    PointF m_ptCaption;
};
