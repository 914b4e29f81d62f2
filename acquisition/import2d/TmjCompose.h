#pragma once
// The cover picture of a TMJ capture: its first frames of side A and B side by side on a black canvas with a
// caption band under them, written as 16-bit raw samples.
#include <QImage>
#include <QString>

// Reads folder/0000A.raw (and folder/0000B.raw when present, width x height 16-bit samples each) and writes
// folder/0000.raw: W = 2 * width + 15 (width + 10 with side A alone), H = height + 115. The path of 0000.raw and
// the canvas size; an empty text (nothing written) when 0000A.raw is missing, the size is not valid or the
// canvas cannot be written whole.
QString ComposeTmjRaw(const QString& folder, const QString& caption, int width, int height, int* outWidth,
                      int* outHeight);
// The caption band: bandWidth x 100 pixels, white italic 100-pixel "Arial" on black, vertically centred (RGB32).
QImage RenderTmjCaption(const QString& caption, int bandWidth);
