// Helpers of the annotation and cell tests: an image object over a temporary program folder, and the
// DICOM tools as real peers.
#pragma once

#include "CMedImage.h"
#include "DicomUid.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "ImageMarks.h"

#include "common/ProgramHome.h"
#include "common/RunTool.h"

#include <gtest/gtest.h>

namespace annottest {

using ::RunTool;
using ::ToolResult;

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

inline IMAGE_INFO SampleRecord(const QString& modality)
{
    IMAGE_INFO r;
    r.PatientName = QStringLiteral("Hong^Gildong");
    r.PatientID = QStringLiteral("C0001");
    r.PatientSex = QStringLiteral("M");
    r.PatientBirthDate = QStringLiteral("19800101");
    r.StudyDate = QStringLiteral("20240102");
    r.StudyTime = QStringLiteral("101112");
    r.Modality = modality;
    r.SeriesNumber = QStringLiteral("1");
    r.InstanceNumber = QStringLiteral("1");
    r.InstanceNumber2 = QStringLiteral("1");
    return r;
}

class AnnotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        WritePrivateProfileString(QStringLiteral("LOCAL"), QStringLiteral("LANGUAGE(KOREA,JAPAN,USA,RUSSIA)"),
                                  QStringLiteral("USA"), Ini());
        tz::SetMessageBoxRecording(true, [](const tz::MessageBoxCall&) { return 1; });
        tz::ClearRecordedMessageBoxes();
    }
    void TearDown() override
    {
        tz::SetMessageBoxRecording(false);
        tz::SetUidRoot(QString());  // the UID root is process-wide: the next test starts from the default
    }

    QString Path(const QString& name) const { return dir.filePath(name); }
    QString Ini() const { return dir.filePath(QStringLiteral("ViriVedoza.ini")); }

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
        IMAGE_INFO rec = SampleRecord(QString::fromLatin1(modality));
        img.m_Info = rec;
        img.CreateDicomDataset(&rec, false);
    }

    ProgramHome dir;
};

}  // namespace annottest
