// Texts of DICOM values as the image object holds them (UTF-8 inside datasets).
#pragma once

#include <QByteArray>
#include <QString>

namespace medtext {

// Values pass through 256-byte buffers: at most 255 bytes each.
constexpr int kMaxValueBytes = 255;

// The value's bytes, cut at a character boundary to 255 bytes.
QByteArray ToDicomBytes(const QString& text);
QString FromDicomBytes(const QByteArray& bytes);

}  // namespace medtext
