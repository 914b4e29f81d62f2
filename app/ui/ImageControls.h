#pragma once
// Image buttons, image frames, coloured edits and small bitmap helpers shared by dialogs of several subsystems.
#include <QAbstractButton>
#include <QCursor>
#include <QImage>
#include <QLineEdit>
#include <QWidget>
#include <memory>
#include <optional>

#include "SortUtil.h"

using ImageSlot = std::unique_ptr<QImage>;

// Replaces the slot's image by the file's picture; the slot stays empty when path is null or the file
// cannot be read as a picture.
void ReplaceBitmapFromFile(ImageSlot& slot, const QString* path);
// Replaces the slot's image by a full-size copy of source (empty slot for a null source).
void ReplaceBitmapWithClone(ImageSlot& slot, const QImage* source);
// The PNG resource of that id (resource ":/png/<id>.png"), detached from its data; null when missing.
std::unique_ptr<QImage> LoadPngResourceBitmap(int resourceId);
void ReplaceBitmapFromPngResource(ImageSlot& slot, int resourceId);
// Same picture as LoadPngResourceBitmap; kept for callers of the stream form.
std::unique_ptr<QImage> LoadPngResource(int resourceId);

// A blank image of a given size and pixel format, with the review state of an intra-oral capture: its second
// picture (the unprocessed samples, or the engine's processed picture), its thumbnail entry, orientation, tooth
// position and adjustments. It owns both pictures.
class BitmapEx : public QImage {
public:
    BitmapEx(int width, int height, QImage::Format format);
    std::unique_ptr<QImage> m_pSecond;
    int m_nImageListIndex = 0;
    int m_nInvert = 0;
    int m_nHFlip = 0;
    int m_nVFlip = 0;
    int m_nRotation = 0;   // quarter turns clockwise, 0 to 3
    int m_nGroup = -1;     // tooth group or last tooth index; -1 until set
    CSortStringArray m_Teeth;  // chosen tooth indices as decimal texts, in the order chosen
    int m_nBrightness = 0;
    int m_nContrast = 0;
    int m_nGamma = 200;
    int m_nSharpen = 0;
};

// Mouse cursor from a picture, pure white transparent, hot spot (0,0). Empty for a null or empty picture.
std::optional<QCursor> CreateCursorFromBitmap(const QImage* bitmap);
// Mask and colour images as the cursor is built from them (white in the mask and black in the colour
// image where the source is pure white).
void BuildCursorImages(const QImage& source, QImage* mask, QImage* color);

// [TWAIN] Spacing of the main configuration file, default "0", at most 260 characters.
void GetTwainSpacing(QString& spacing);

// Button showing one of five pictures by state and hover; it owns the pictures.
class CBitmapButtonGp : public QAbstractButton {
    Q_OBJECT
public:
    explicit CBitmapButtonGp(QWidget* parent = nullptr);
    ImageSlot m_pNormal;
    ImageSlot m_pSelected;
    ImageSlot m_pFocus;
    ImageSlot m_pHover;
    ImageSlot m_pDisabled;
    bool m_bHovering = false;
    bool m_bToggled = false;

    // The picture drawn for the current state (null without a normal picture).
    const QImage* ChooseImage() const;
    // Target rectangle of a picture of size img in a button of size btn (aspect kept, centred).
    static QRect FitRect(QSize btn, QSize img);

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
};

// Static picture stretched over the client area with a caption at (3,3).
class CImageFrame : public QWidget {
    Q_OBJECT
public:
    explicit CImageFrame(QWidget* parent = nullptr);
    ImageSlot m_pImage;
    QString m_strCaption;
protected:
    void paintEvent(QPaintEvent*) override;
};

// Edit control with its own background and text colours.
class CColorEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CColorEdit(QWidget* parent = nullptr);
    void SetBkColor(QRgb color);
    void SetTextColor(QRgb color);
    QRgb BkColor() const { return m_crBk; }
    QRgb TextColor() const { return m_crText; }
private:
    void ApplyColors();
    QRgb m_crBk = 0xFFFFFFFF;
    QRgb m_crText = 0xFF000000;
};
