/*
 * Reads, measures and rewrites headerless images of little-endian 16-bit samples stored row after
 * row. Such a file does not carry its own size, so width and height come from the caller, from
 * CaptureInfo.ini or from the file's length. ReadSamples loads a whole image for the two functions
 * that need its largest sample, while PadRows streams row by row for the two that widen a file.
 * Nothing is kept between calls, and failures come back as a return value, with a reason text
 * where the function takes an error pointer.
 */
#include "RawCapture.h"

#include "CaptureInfoFile.h"
#include "CaptureScan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

#include <algorithm>
#include <limits>

namespace rawcap {

namespace {

// A null error pointer means the caller wants no reason, as in GetRawMaxValue and
// GrayPictureFromRaw.
void SetError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// The first count 16-bit samples of a file as bytes; false when it cannot be read or is shorter.
bool ReadSamples(const QString& path, std::int64_t count, QByteArray* bytes, QString* error)
{
    // Dividing the limit by 4 keeps the byte count, count * 2, well inside qsizetype for the read
    // and the comparisons below.
    if (count <= 0 || count > std::numeric_limits<qsizetype>::max() / 4) {
        SetError(error, QStringLiteral("%1: no image of %2 samples").arg(path).arg(count));
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        SetError(error, QStringLiteral("%1 could not be read: %2").arg(path, file.errorString()));
        return false;
    }
    // The size a capture file claims is checked against the file before anything of that size is allocated.
    if (file.size() < qint64(count) * 2) {
        SetError(error, QStringLiteral("%1 holds fewer than %2 samples").arg(path).arg(count));
        return false;
    }
    *bytes = file.read(qint64(count) * 2);
    // The size check does not prove the read: an I/O error or a file cut meanwhile still gives
    // fewer bytes.
    if (bytes->size() != count * 2) {
        SetError(error, QStringLiteral("%1 holds fewer than %2 samples").arg(path).arg(count));
        return false;
    }
    return true;
}

// Assembles each sample from its two bytes, so the result does not depend on the host's byte
// order. A lone last byte is ignored, and an empty array gives 0.
int MaxSample(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    int max = 0;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        max = std::max<int>(max, qFromLittleEndian<quint16>(p + i));
    return max;
}

// Writes the rows of source, each widened with zero samples to newWidth, as target. Target appears (or is replaced)
// only once it was written whole, so a failure leaves both files as they were; source may be target.
bool PadRows(const QString& source, const QString& target, int width, int height, int newWidth, QString* error)
{
    if (width <= 0 || height <= 0 || newWidth < width) {
        SetError(error, QStringLiteral("%1: no widening of %2 x %3 samples to width %4")
                            .arg(source).arg(width).arg(height).arg(newWidth));
        return false;
    }
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        SetError(error, QStringLiteral("%1 could not be read: %2").arg(source, in.errorString()));
        return false;
    }
    const qint64 rowBytes = qint64(width) * 2;
    // The product is formed in 64 bits; two int factors times 2 still fit.
    if (in.size() < rowBytes * height) {
        SetError(error, QStringLiteral("%1 holds fewer than %2 x %3 samples").arg(source).arg(width).arg(height));
        return false;
    }
    // QSaveFile writes to a temporary file and puts it in the target's place only at commit(), so
    // the source stays readable even when both paths are the same.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
        SetError(error, QStringLiteral("%1 could not be written: %2").arg(target, out.errorString()));
        return false;
    }
    // Empty when newWidth equals width; the rows are then copied unchanged and the second write is
    // skipped.
    const QByteArray zeros(qsizetype(newWidth - width) * 2, '\0');
    for (int y = 0; y < height; ++y) {
        const QByteArray row = in.read(rowBytes);
        if (row.size() != rowBytes) {
            out.cancelWriting();
            SetError(error, QStringLiteral("%1 could not be read: %2").arg(source, in.errorString()));
            return false;
        }
        if (out.write(row) != rowBytes || (!zeros.isEmpty() && out.write(zeros) != zeros.size())) {
            out.cancelWriting();
            SetError(error, QStringLiteral("%1 could not be written: %2").arg(target, out.errorString()));
            return false;
        }
    }
    // Closed before the commit because source may be the target, and Windows does not replace a
    // file that is still open.
    in.close();
    if (!out.commit()) {
        SetError(error, QStringLiteral("%1 could not be written: %2").arg(target, out.errorString()));
        return false;
    }
    return true;
}

} // namespace

// For example, 1001 gives 125 * 8 + 8 = 1008, while 1000 stays. Zero and negative widths come back
// unchanged, so callers check them first.
int AlignedWidth(int width)
{
    if (width <= 0 || width % 8 == 0)
        return width;
    return (width / 8) * 8 + 8;
}

bool DerivePanoramaSize(std::int64_t fileLength, int projHeight, int* width, int* height)
{
    if (projHeight <= 0 || fileLength <= 0)
        return false;
    // With projHeight 1316 and 5424000 bytes, the first width is 2060, but 2 * 2060 * 1316 is
    // 5421920, not the length. Height 1356 then gives width 2000.
    std::int64_t h = projHeight;
    std::int64_t w = fileLength / h / 2;
    if (2 * w * h != fileLength) {
        h += 40;
        w = fileLength / h / 2;
    }
    if (w <= 0 || w > std::numeric_limits<int>::max() || h > std::numeric_limits<int>::max())
        return false;
    *width = int(w);
    *height = int(h);
    return true;
}

bool PadRawImageWidth(const QString& path, int width, int height, int newWidth, QString* error)
{
    return PadRows(path, path, width, height, newWidth, error);
}

// The result -1 stays distinct from 0, the maximum of an all-black image.
int GetRawMaxValue(const QString& path, int width, int height)
{
    QByteArray bytes;
    if (width <= 0 || height <= 0 || !ReadSamples(path, std::int64_t(width) * height, &bytes, nullptr))
        return -1;
    return MaxSample(bytes);
}

bool PrepareReconstructedPanorama(const QString& incomingFolder, QString* error)
{
    const QDir folder(incomingFolder);
    const QString raw = FindFileNoCase(incomingFolder, QStringLiteral("0000.raw"));
    if (raw.isEmpty()) {
        SetError(error, QStringLiteral("%1 does not exist").arg(folder.filePath(QStringLiteral("0000.raw"))));
        return false;
    }
    QString info = FindFileNoCase(incomingFolder, QStringLiteral("CaptureInfo.ini"));
    if (info.isEmpty())
        info = folder.filePath(QStringLiteral("CaptureInfo.ini"));
    const QString section = capinfo::SectionName(capinfo::Section::TwoD, false);
    const int height = capinfo::ReadInt(info, section, QStringLiteral("Height"), 1316);
    if (height <= 0) {
        SetError(error, QStringLiteral("%1: height %2 is not positive").arg(info).arg(height));
        return false;
    }
    QFile file(raw);
    if (!file.open(QIODevice::ReadOnly)) {
        SetError(error, QStringLiteral("%1 could not be read: %2").arg(raw, file.errorString()));
        return false;
    }
    // The width comes from the file's length, not from the ini's Width. With height 1316, 2634632
    // bytes give 1001 samples a row, later padded to 1008.
    const std::int64_t width = file.size() / height / 2;
    file.close();
    if (width <= 0 || width > std::numeric_limits<int>::max()) {
        SetError(error, QStringLiteral("%1 is shorter than one row of height %2").arg(raw).arg(height));
        return false;
    }
    const int newWidth = AlignedWidth(int(width));
    // Written before the pixels: if a later step fails, 0000.raw is still there and another call
    // derives the same sizes again, since Height is unchanged and the old Width is not read.
    if (!capinfo::WriteInt(info, section, QStringLiteral("Height"), height, error) ||
        !capinfo::WriteInt(info, section, QStringLiteral("Width"), newWidth, error))
        return false;
    const QString panorama = folder.filePath(QStringLiteral("panorama.raw"));
    if (!PadRows(raw, panorama, int(width), height, newWidth, error))
        return false;
    if (!QFile::remove(raw)) {
        // Both files would be imported again later: keep the original alone.
        QFile::remove(panorama);
        SetError(error, QStringLiteral("%1 could not be removed").arg(raw));
        return false;
    }
    return true;
}

QImage GrayPictureFromRaw(const QString& path, int width, int height)
{
    QByteArray bytes;
    if (width <= 0 || height <= 0 || !ReadSamples(path, std::int64_t(width) * height, &bytes, nullptr))
        return QImage();
    QImage picture(width, height, QImage::Format_RGB888);
    if (picture.isNull())
        return QImage();
    // A 14-bit detector's samples are scaled to 8 bits; an image that is 8-bit already keeps its values. Samples
    // above the 14-bit range would wrap around, so they saturate.
    const bool scale = MaxSample(bytes) > 255;
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    for (int y = 0; y < height; ++y) {
        // Fetched per row because QImage pads its lines to 4 bytes: 1001 pixels take 3003 bytes,
        // stored as 3004.
        uchar* line = picture.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const int v = qFromLittleEndian<quint16>(p + (qsizetype(y) * width + x) * 2);
            // For example, 8191 becomes 127 and 20000 would become 311, so it is capped at 255.
            // Unscaled samples are at most 255, so the mask loses nothing.
            const uchar g = scale ? uchar(std::min(v * 255 / 16383, 255)) : uchar(v & 0xFF);
            line[3 * x] = line[3 * x + 1] = line[3 * x + 2] = g;
        }
    }
    return picture;
}

} // namespace rawcap
