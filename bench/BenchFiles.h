#pragma once
// The DICOM files the benchmarks read: 16-bit gray gradients written through the image object.
#include "CMedImage.h"
#include "SharedRecords.h"

#include <QDir>
#include <QFile>
#include <QStringList>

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

// A CT volume "CT_1" in folder: count copies of one slice file, CT_1_0000.dcm and on (their paths added to files).
inline bool LayCtSlices(const QString& slice, const QString& folder, int count, QStringList* files = nullptr)
{
    QDir().mkpath(folder);
    for (int k = 0; k < count; ++k) {
        const QString f = folder + QString::asprintf("/CT_1_%04d.dcm", k);
        if (!QFile::copy(slice, f))
            return false;
        if (files)
            *files << f;
    }
    return true;
}

// The image row of that volume: patient P1, folder P1\20240101\ of the main storage.
inline IMAGE_TABLE BenchCtRow(const QString& uid, int slices)
{
    IMAGE_TABLE row;
    row.SOPINSTANCE_UID = uid;
    row.PATIENT_ID = QStringLiteral("P1");
    row.IMAGE_NUM = QString::number(slices);
    row.FILE_NAME = QStringLiteral("CT_1");
    row.FILE_PATH = QStringLiteral("P1\\20240101\\");
    row.STORAGE_NUM = QStringLiteral("0");
    row.TYPE_CODE = QStringLiteral("01");
    row.TYPE_CODE_SUB = QStringLiteral("00");
    return row;
}
