#pragma once
// A printed PDF file read back with poppler's tools: pages, page size, the embedded images as pdfimages lists
// them, and where the ink of a page lies.
#include "common/RunTool.h"

#include <QImage>
#include <QRect>
#include <QRegularExpression>
#include <QSizeF>
#include <QString>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace pdfread {

inline int Pages(const QString& file)
{
    const ToolResult r = RunTool(QStringLiteral("pdfinfo"), {file});
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(r.out);
    return r.code == 0 && m.hasMatch() ? m.captured(1).toInt() : -1;
}

// The first page's size in points as pdfinfo reports it.
inline QSizeF PageSizePts(const QString& file)
{
    const ToolResult r = RunTool(QStringLiteral("pdfinfo"), {file});
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Page size:\\s+([\\d.]+) x ([\\d.]+) pts")).match(r.out);
    return m.hasMatch() ? QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble()) : QSizeF();
}

inline QSizeF PageSizeMm(const QString& file)
{
    return PageSizePts(file) * (25.4 / 72);
}

struct Image {
    int page = 0, width = 0, height = 0, xppi = 0, yppi = 0;
};

// The images of the file as pdfimages -list lists them (soft masks left out).
inline std::vector<Image> Images(const QString& file)
{
    std::vector<Image> images;
    const ToolResult r = RunTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), file});
    for (const QString& line : r.out.split(QLatin1Char('\n'))) {
        const QStringList f = line.simplified().split(QLatin1Char(' '));
        if (f.size() < 14 || f[2] != QLatin1String("image"))
            continue;
        images.push_back({f[0].toInt(), f[3].toInt(), f[4].toInt(), f[12].toInt(), f[13].toInt()});
    }
    return images;
}

// A page rasterised at one pixel per millimetre, gray.
inline QImage PageRaster(const QString& file, int page, const QString& work)
{
    const QString prefix = work + QStringLiteral("/page%1").arg(page);
    const ToolResult r = RunTool(QStringLiteral("pdftoppm"),
                                 {QStringLiteral("-r"), QStringLiteral("25.4"), QStringLiteral("-gray"),
                                  QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                                  QString::number(page), QStringLiteral("-singlefile"), file, prefix});
    EXPECT_EQ(r.code, 0) << r.out.toStdString();
    return QImage(prefix + QStringLiteral(".pgm"));
}

// The bounding box of the pixels darker than the paper.
inline QRect InkBox(const QImage& page)
{
    QRect box;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            if (qGray(page.pixel(x, y)) < 200)
                box |= QRect(x, y, 1, 1);
    return box;
}

inline std::string Text(const QRect& r)
{
    return QStringLiteral("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

// Within a millimetre (a pixel of the raster) on every side.
inline void ExpectBox(const QRect& got, const QRect& want)
{
    const bool near = std::abs(got.left() - want.left()) <= 1 && std::abs(got.top() - want.top()) <= 1 &&
                      std::abs(got.right() - want.right()) <= 1 && std::abs(got.bottom() - want.bottom()) <= 1;
    EXPECT_TRUE(near) << Text(got) << " printed, " << Text(want) << " wanted (mm)";
}

} // namespace pdfread
