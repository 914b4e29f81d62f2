#pragma once
// Overlay canvas of one image: owns the overlay objects, maps them to the owner window and edits them.
#include "IAPObject.h"
#include "IAPObjectKinds.h"
#include "OverlaySettings.h"

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QSemaphore>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

class QPainter;

// Timer id set on every window the overlay is attached to; the owner frees discarded objects on it.
constexpr int kOverlayTimerId = 57034;

// Drag state for the whole process: 0 none, 1 move, 2 resize, 3 rotate.
extern int g_nDragMode;

// Frees every object of the list and empties it.
void DeleteIAPObjects(std::vector<IAPObject*>& list);
// Sort order of the object list: higher m_nOrder first.
bool CompareObjectOrder(const IAPObject* a, const IAPObject* b);
// 32-bit ARGB copy of an image (caller owns the result).
QImage CopyToArgbBitmap(const QImage& source);
// Copies source's pixels into target from (0, 0).
void CopyHBitmap(const QImage& source, QImage& target);
// Whether a JPEG writer exists.
bool GetEncoderClsid(QByteArray* out);

class IAPControllerInterface : public IAPWorldInterface {
public:
    virtual ~IAPControllerInterface() = default;
    virtual void Hook() = 0;
};

class CBitmapSaver {};

// Use from a pane: Attach(pane, false) when the image is shown; in the pane's paintEvent draw the image, then
// DrawOnDC(painter, drawnPicture); after mouse edits call Redraw() and, in the next paintEvent, PaintStored(painter)
// instead of redrawing the image. The pane receives QTimerEvent(kOverlayTimerId) every 500 ms and may call
// FreeDiscarded() there. Objects removed by Attach(pane, true) stay owned here until ReleaseAll.
class IAPController : public IAPControllerInterface, public CBitmapSaver {
public:
    IAPController();
    ~IAPController() override;
    IAPController(const IAPController&) = delete;
    IAPController& operator=(const IAPController&) = delete;

    void Hook() override {}

    // ---- canvas
    void Attach(QWidget* owner, bool clear);
    void ReleaseAll();
    void SetZoom(float zoom);
    void SetScrollPos(float x, float y);
    void SetViewSize(float w, float h);
    void SetImageSize(float w, float h);
    // Paints the overlay onto a painter that already shows the image. Without a background the
    // image is taken from the painter's device when it is a QImage.
    void DrawOnDC(QPainter& dc);
    // Same, with the picture the caller has just drawn as the background snapshot.
    void DrawOnDC(QPainter& dc, const QImage& drawn);
    // Asks the owner to repaint; the owner's paint calls PaintStored, which composes over the stored background.
    void Redraw();
    void PaintStored(QPainter& target);
    void Invalidate();
    void Compose(QPainter& target);
    void SaveMagnifierArea(QImage* target);
    void DrawObjectsOnHBitmap(QImage& bitmap);
    void DrawObjectsOnBitmap(QImage* bitmap);
    void RotateObjects(float degrees);
    void DrawMagnifier(QWidget* owner, QPainter& g, const QImage& screen);
    // With the grid settings given by SetGridSettings, else those of the current snapshot.
    void DrawGrid(QPainter& g, int width, int height);
    void DrawGrid(QPainter& g, int width, int height, const OverlayGridSettings& grid);
    // The owner's painting passes the grid settings of the snapshot it paints with; later overlay-only repaints
    // keep them.
    void SetGridSettings(const OverlayGridSettings& grid) { m_gridSettings = grid; }
    void DrawImplantSizeCaption(QPainter& g);

    // ---- editing
    IAPObject* FindObjectAt(float x, float y);
    IAPObject* FindObjectNear(float x, float y);
    void SelectObjectsInRect(std::vector<unsigned>& out, float left, float top, float right, float bottom);
    bool UpdateCursor();
    // Cursor choice for a client point; also sets it on the owner.
    bool UpdateCursorAt(int x, int y);
    int OnLButtonDown(int x, int y);
    void OnMouseMove(int x, int y);
    void OnLButtonUp();
    void MoveCurrentObject(PointF w);
    void ResizeCurrentObject(PointF w);
    void RotateCurrentObject(PointF w);
    // client: a window rectangle; its far edges are left + width and top + height (a Windows RECT's right/bottom).
    IAPRect* AddRect(const QRect& client, uint32_t argb, float angle);
    IAPImage* AddImage(const QString& path, int x, int y);
    IAPRulerLabel* AddRulerLabel(int x, int y);
    IAPFree* BeginFreeDraw(int x, int y, uint32_t argb, int penWidth);
    bool RemoveObject(IAPObject* obj);
    bool DeleteObject(IAPObject* obj);
    void RemoveAllObjects();
    void RemoveLastObject();
    void Deselect();
    void DeselectAll();
    // Frees the discarded objects (the owner's timer tick and clean-up paths).
    void FreeDiscarded();

    // Client size of the owner, or of the view when there is none.
    QSize ClientSize() const;
    bool HasCapture() const;
    Qt::CursorShape LastCursor() const { return m_lastCursor; }

    std::vector<IAPObject*> m_objects;
    std::optional<OverlayGridSettings> m_gridSettings;
    int m_nToolMode = 0;
    QPointer<QWidget> m_hOwnerWnd;
    PointF m_ptDragLast;
    IAPObject* m_pCurrentObject = nullptr;
    std::vector<IAPObject*> m_discarded;
    int m_nGrabbedHandle = 0;
    int m_nSelectedCount = 0;
    float m_fMagnifierRatio = 2.0f;
    int m_nMagnifierWidth = 400;
    int m_nMagnifierHeight = 400;
    bool m_bMagnifierEllipse = true;
    QRect m_rcZoomArea;
    QString m_strZoomAreaFile;
    QSemaphore m_hSemaphore{1};
    QImage m_pBackground;
    QImage m_pMagnifierImage;
    QString m_strMagnifierFile;
    bool m_bMagnifierOn = false;
    int m_nImageWidth = 0;
    int m_nImageHeight = 0;
    bool m_bMagnifierFromFile = false;
    bool m_bGridOn = false;
    bool m_bRulerCreating = false;
    bool m_bFreeDrawing = false;
    IAPFree* m_pFreeObject = nullptr;
    // Cursor position in client coordinates used instead of the system cursor when set (tests, previews).
    bool m_bUseCursorOverride = false;
    QPoint m_ptCursorOverride;

private:
    void ReleaseCaptureIfHeld();
    void SetSizeKeepingScroll(float* width, float* height, float w, float h);
    void Lock();
    void Unlock();
    void ComposeObjects(QPainter& off);
    void Discard(IAPObject* obj);
    void ForgetIfCurrent(IAPObject* obj);
    QPoint CursorClientPos() const;
    void SetOwnerCursor(Qt::CursorShape shape);
    PointF ImagePointUnderCursor(QPoint c) const;

    // Objects taken out by Attach(owner, true): owned here until ReleaseAll, never freed by the caller.
    std::vector<IAPObject*> m_detached;
    Qt::CursorShape m_lastCursor = Qt::ArrowCursor;
    bool m_bOverlayOnlyPending = false;
};
