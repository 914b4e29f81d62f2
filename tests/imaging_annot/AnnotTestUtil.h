// Helpers of the annotation and cell tests: an image object over a temporary program folder.
#pragma once

#include "imaging/CMedImage.h"
#include "imaging/ImagingTestUtil.h"
#include "platform/imagemarks/ImageMarks.h"

namespace annottest {

using imgtest::RunTool;
using imgtest::ToolResult;

// Error lines of a dciodvfy report.
inline QStringList Errors(const QString& report)
{
    QStringList out;
    for (const QString& line : report.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("Error")))
            out << line;
    return out;
}

// Value of one element as dcmdump prints it ("[text]" or the number), empty when absent.
inline QString DumpValue(const QString& path, const char* tag)
{
    const ToolResult r = RunTool(QStringLiteral("dcmdump"), {QStringLiteral("+P"), QString::fromLatin1(tag), path});
    const QString line = r.out.section(QLatin1Char('\n'), 0, 0);
    const int open = line.indexOf(QLatin1Char('[')), close = line.indexOf(QLatin1Char(']'));
    if (open >= 0 && close > open)
        return line.mid(open + 1, close - open - 1);
    const QStringList parts = line.simplified().split(QLatin1Char(' '));
    return parts.size() > 2 ? parts[2] : QString();
}

class AnnotTest : public imgtest::ImagingTest {
protected:
    // A gray 8-bit image with a horizontal ramp and a DICOM dataset of its own.
    void MakeImage(CMedImage& img, int w, int h, const char* modality = "IO")
    {
        img.m_hImage = ik::ImageCreate(ik::PixelFormat::Gray8, w, h);
        std::vector<uint8_t> row(static_cast<size_t>(w));
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
                row[size_t(x)] = uint8_t((x * 255) / std::max(1, w - 1));
            ik::RowSet(img.m_hImage, y, row.data());
        }
        img.m_nWidth = w;
        img.m_nHeight = h;
        img.m_nBitsPerPixel = 8;
        img.m_bLoaded = true;
        img.m_dZoom = 1.0;
        img.m_dFitZoom = 1.0;
        IMAGE_INFO rec = imgtest::SampleRecord(QString::fromLatin1(modality));
        img.m_Info = rec;
        img.CreateDicomDataset(&rec, false);
    }
};

}  // namespace annottest
