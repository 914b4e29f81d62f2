#include "TmjCompose.h"

#include "CaptureScan.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QPainter>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr int kMargin = 5;       // black border around and between the pictures
constexpr int kBandHeight = 100; // the caption band's rows
constexpr qint64 kMaxSamples = qint64(1) << 28;

// The samples of a raw file, width x height; what the file does not hold (a short or unreadable file) stays 0.
std::vector<quint16> ReadRaw(const QString& path, int width, int height)
{
    std::vector<quint16> samples(size_t(width) * size_t(height), 0);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return samples;
    const qint64 want = std::min<qint64>(qint64(samples.size()) * 2, f.size());
    if (want > 0)
        f.read(reinterpret_cast<char*>(samples.data()), want);
    return samples;
}

void Paste(std::vector<quint16>& canvas, int canvasWidth, const std::vector<quint16>& picture, int width, int height,
           int left, int top)
{
    for (int y = 0; y < height; ++y)
        std::memcpy(canvas.data() + size_t(top + y) * size_t(canvasWidth) + size_t(left),
                    picture.data() + size_t(y) * size_t(width), size_t(width) * 2);
}

// White (255) is the top of the 14-bit range, 16383. Integer arithmetic gives exactly that; the same value as
// blue * 64.24705505371094 truncated for every blue but the thirds of the range (85, 170, 255), where the float
// product falls a hair short of the whole number it stands for.
inline quint16 BandSample(QRgb pixel)
{
    return quint16(qBlue(pixel) * 16383 / 255);
}

} // namespace

QImage RenderTmjCaption(const QString& caption, int bandWidth)
{
    if (bandWidth <= 0 || qint64(bandWidth) * kBandHeight > kMaxSamples)
        return QImage();
    QImage band(bandWidth, kBandHeight, QImage::Format_RGB32);
    if (band.isNull())
        return QImage();
    band.fill(Qt::black);
    if (caption.isEmpty())
        return band;
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setItalic(true);
    font.setPixelSize(kBandHeight);
    // Single-bit, grid-fitted glyphs: every band pixel is black or white.
    font.setStyleStrategy(QFont::NoAntialias);
    font.setHintingPreference(QFont::PreferFullHinting);
    QPainter painter(&band);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, 0, bandWidth, kBandHeight), Qt::AlignVCenter | Qt::AlignLeft, caption);
    painter.end();
    return band;
}

QString ComposeTmjRaw(const QString& folder, const QString& caption, int width, int height, int* outWidth,
                      int* outHeight)
{
    if (width <= 0 || height <= 0 || qint64(width) * height > kMaxSamples)
        return QString();
    const QString pathA = FindFileNoCase(folder, QStringLiteral("0000A.raw"));
    if (pathA.isEmpty())
        return QString();
    const QString pathB = FindFileNoCase(folder, QStringLiteral("0000B.raw"));
    const bool pair = !pathB.isEmpty();

    const qint64 canvasWidth = pair ? 2 * qint64(width) + 3 * kMargin : qint64(width) + 2 * kMargin;
    const qint64 canvasHeight = qint64(height) + 2 * kMargin + kBandHeight + kMargin;
    if (canvasWidth * canvasHeight > kMaxSamples)
        return QString();
    const int W = int(canvasWidth);
    const int H = int(canvasHeight);
    const int bandWidth = pair ? 2 * width + kMargin : width;
    const int bandTop = height + 2 * kMargin;

    std::vector<quint16> canvas(size_t(W) * size_t(H), 0);
    Paste(canvas, W, ReadRaw(pathA, width, height), width, height, kMargin, kMargin);
    if (pair)
        Paste(canvas, W, ReadRaw(pathB, width, height), width, height, width + 2 * kMargin, kMargin);

    const QImage band = RenderTmjCaption(caption, bandWidth);
    if (band.isNull())
        return QString();
    for (int y = 0; y < kBandHeight; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(band.constScanLine(y));
        quint16* to = canvas.data() + size_t(bandTop + y) * size_t(W) + size_t(kMargin);
        for (int x = 0; x < bandWidth; ++x)
            to[x] = BandSample(line[x]);
    }

    // The canvas is written whole or not at all: a cover made from an older or a cut file would be wrong silently.
    const QString out = QDir(folder).filePath(QStringLiteral("0000.raw"));
    QFile f(out);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    const qint64 bytes = qint64(canvas.size()) * 2;
    const bool written = f.write(reinterpret_cast<const char*>(canvas.data()), bytes) == bytes && f.flush();
    f.close();
    if (!written || f.error() != QFileDevice::NoError) {
        QFile::remove(out);
        return QString();
    }
    if (outWidth)
        *outWidth = W;
    if (outHeight)
        *outHeight = H;
    return out;
}
