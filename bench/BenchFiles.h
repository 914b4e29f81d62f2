#pragma once
// The DICOM files the benchmarks read: 16-bit gray gradients written through the image object.
#include "CMedImage.h"

#include <QString>
#include <cstdint>
#include <vector>

// index varies the pixels and the instance number; a CT slice also gets its orientation and position.
inline QString WriteBenchDicom(const QString& path, int w, int h, int index, bool ct, const QString& spacing)
{
    std::vector<uint16_t> px(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[size_t(y) * size_t(w) + size_t(x)] = uint16_t((x * 7 + y * 3 + index * 11) % 4096);
    CMedImage img;
    img.m_Info.ImageWidth = w;
    img.m_Info.ImageHeight = h;
    img.LoadImageFromBuffer(px.data(), nullptr, true);
    IMAGE_INFO rec;
    rec.Modality = ct ? QStringLiteral("CT") : QStringLiteral("PX");
    rec.PatientName = QStringLiteral("Bench^Patient");
    rec.PatientID = QStringLiteral("B1");
    rec.StudyInstanceUID = QStringLiteral("1.2.3.4.5");
    rec.SeriesInstanceUID = QStringLiteral("1.2.3.4.5.1");
    rec.WindowCenter = QStringLiteral("2048");
    rec.WindowWidth = QStringLiteral("4096");
    rec.RescaleIntercept = QStringLiteral("0");
    rec.RescaleSlope = QStringLiteral("1");
    rec.PixelSpacing = spacing;
    rec.InstanceNumber = rec.InstanceNumber2 = QString::number(index + 1);
    if (ct) {
        rec.ImageOrientationPatient = QStringLiteral("1\\0\\0\\0\\1\\0");
        rec.ImagePositionPatient = QStringLiteral("0\\0\\%1").arg(index);
    }
    img.CreateDicomDataset(&rec, false);
    img.SaveDicomFile(path, false, false, false, false);
    return path;
}
