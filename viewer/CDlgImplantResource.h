#pragma once
// The preview inside the implant library dialog: one library picture in true size, or a crown picture composed
// over an implant picture from their sizes, drawn as overlay picture objects of its own controller; it also writes
// the composed picture as a new library file.
#include <QRectF>
#include <QString>
#include <QWidget>
#include <memory>

class IAPController;
class IAPImage;
class QImage;

class CDlgImplantResource : public QWidget {
    Q_OBJECT
public:
    explicit CDlgImplantResource(QWidget* parent = nullptr);
    ~CDlgImplantResource() override;

    // The pair: each call shows the pair and replaces that part's picture.
    void SetCrownPicture(const QString& path, float scale);
    void SetImplantPicture(const QString& path, float scale);
    // One picture in true size.
    void ShowSinglePicture(const QString& path, float scale);
    void SetSingleSize(float widthMm, float heightMm);
    // Size in pixels of the picture SaveComposedPicture writes; rect is left as given in mode 0.
    void GetComposedSize(QRectF* rect, bool noOverlap) const;
    // Renders and saves that picture; false when nothing was written (no picture, empty size, other ending,
    // write error).
    bool SaveComposedPicture(const QString& path, bool noOverlap);
    // Removes every overlay object (they are freed on the next timer tick).
    void RemoveAllObjects();
    // Pixels of a size in millimetres for a picture loaded with scale: mm x spacing / scale^2.
    float ToPixels(float mm, float scale) const;

    IAPController* Controller() const { return m_pController.get(); }

    int m_nMode = 0;  // 0 nothing, 1 pair, 2 single
    float m_fOverlap = 0.1f;
    float m_fPixelSpacing = 0.2f;
    float m_fCrownWidth = 0.0f, m_fCrownHeight = 0.0f, m_fCrownScale = 1.0f;
    float m_fImplantWidth = 0.0f, m_fImplantHeight = 0.0f, m_fImplantScale = 1.0f;
    float m_fSingleWidth = 0.0f, m_fSingleHeight = 0.0f, m_fSingleScale = 1.0f;
    IAPImage* m_pCrown = nullptr;
    IAPImage* m_pImplant = nullptr;
    IAPImage* m_pSingle = nullptr;

protected:
    void paintEvent(QPaintEvent* e) override;
    bool event(QEvent* e) override;

private:
    IAPImage* AddPicture(const QString& path);
    void Free(IAPImage*& picture);
    std::unique_ptr<IAPController> m_pController;
};

// Saves an image with the writer chosen by the path's ending ("bmp", "png", "jpg", case-sensitive) at quality
// 100; any other ending saves nothing. False when nothing was written.
bool SaveImageByExtension(const QImage& image, const QString& path);
