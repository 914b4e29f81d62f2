// Small helpers shared by the drawing, view, processing and export members of CMedImage.
#pragma once

#include "CMedImage.h"

#include <QImage>
#include <QString>

namespace MedImageHelpers {

// The program folder's "Company_Logo.jpg".
QString LogoPath();
QRgb ColorRefToRgb(COLORREF c);
// Pixels of a kit image as a QImage and back into the same handle (same size and format).
QImage Pixels(HIGEAR h);
bool StorePixels(HIGEAR h, const QImage& img);
// Mirrors the overlay objects about the image centre.
void FlipOverlayObjects(IAPController& overlay, bool vertical);
// Turns the freehand strokes about the image centre by a quarter turn (90 or 270 degrees clockwise); the
// controller's own turn moves the other kinds.
void TurnFreehandStrokes(IAPController& overlay, int degrees);
// `shown` rendered as displayed, with what is drawn on the image burned in (RGB32 when anything is); a null
// picture when it cannot be rendered.
QImage RenderWithMarks(CMedImage* image, HIGEAR shown);

} // namespace MedImageHelpers
