// In-place pixel filters of the intra-oral review: gray pictures are Format_Grayscale16 (8-bit family: samples
// 0..255 as TWAIN delivers them; 14-bit family: 0..16383), colour pictures Format_ARGB32. A filter handed a picture
// of another format leaves it alone. Every filter walks the picture row by row, so padded rows are safe.
#pragma once

#include <QImage>
#include <QRect>

#include <memory>

// The first scan line when the picture has that format, else null.
uchar* LockWholeBitmap(QImage& image, QImage::Format format);

// Gray samples 0..255.
void AdjustBrightness8(QImage& image, int brightness);  // -255..255
void AdjustContrast8(QImage& image, int contrast);      // -100..100
void AdjustGamma8(QImage& image, int gamma);            // 110..290, 200 neutral

// Blue, green and red of ARGB32 pixels; alpha becomes opaque.
void AdjustBrightnessArgb(QImage& image, int brightness);
void AdjustContrastArgb(QImage& image, int contrast);
void AdjustGammaArgb(QImage& image, int gamma);

// Gray samples 0..16383.
void NormalizeGray14(QImage& image);
void AdjustBrightness14(QImage& image, int brightness);  // scaled from 8 to 14 bits
void AdjustContrast14(QImage& image, int contrast);
void AdjustGamma14(QImage& image, int gamma);
// Through an image object: automatic window, unsharp mask (radius level, amount level x 100, threshold 10), automatic
// window, read back as shown. Level 0 still stretches the picture to the full range.
void SharpenGray14(QImage& image, int level);

// r quarter turns clockwise (any sign), then mirrored left-right when h, then top-bottom when v.
void RotateFlipByState(QImage& image, int h, int v, int r);

// A copy of the picture with pixels of its own; null for a null picture.
std::unique_ptr<QImage> CloneBitmapPixels(const QImage& image);
// Opaque gray of (v * 255 / 16383); null unless the picture is Format_Grayscale16.
std::unique_ptr<QImage> Gray14ToArgb(const QImage& gray);

// Where a w x h picture goes in a 120 x 120 thumbnail, aspect kept.
QRect ThumbnailFitRect(int w, int h);
// Where a w x h picture goes in the raw view's cw x ch client area, aspect kept, centred on the free axis.
QRect RawViewFitRect(int w, int h, int cw, int ch);
// A gray picture as opaque ARGB32 stretched from its own minimum to its maximum (black when flat); null unless
// Format_Grayscale16.
QImage GrayToDisplay(const QImage& gray16);
// The 120 x 120 ARGB32 thumbnail (transparent where the picture does not reach) of an ARGB32 picture or, through
// GrayToDisplay, of a Format_Grayscale16 one.
QImage MakeThumbnailPicture(const QImage& picture);
