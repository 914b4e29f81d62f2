#pragma once
// A small CT volume in an image store, laid out as the store keeps it (<root>/<FILE_PATH>/<FILE_NAME>_NNNN.dcm) and
// made by the DICOM toolkit's command-line tools: img2dcm turns a grey picture written by Qt into a DICOM frame,
// dcmodify makes it a 12-bit CT slice of a patient and study with its own pixels, and for a lossy volume dcmcjpeg
// compresses each slice with the extended lossy process (which marks (0028,2110) "01").
#include "common/RunTool.h"

#include "SharedRecords.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <vector>

namespace ctseries {

struct Volume {
    QString root;                                  // the storage root (native)
    QString filePath = QStringLiteral("P1\\20240301\\CT\\");  // FILE_PATH as stored
    QString fileName = QStringLiteral("CT_1");
    int slices = 6;
    int size = 64;
    QString patientId = QStringLiteral("P1");
    QString patientName = QStringLiteral("Old^Name");
    QString studyUid = QStringLiteral("1.2.826.0.1.3680043.9.7777.3.1");
    QString seriesUid = QStringLiteral("1.2.826.0.1.3680043.9.7777.3.1.1");
    // Written in ISO_IR 100 (Latin-1) when set, with the character set declared.
    QString institutionLatin1;
    QString studyDescriptionLatin1;
    bool lossy = false;
};

// The stored value of pixel (x, y) of slice i: 12 bits, different in every slice.
inline uint16_t PixelValue(int x, int y, int i) { return uint16_t((x * 37 + y * 101 + i * 211) % 4096); }

inline QString Native(const Volume& s)
{
    QString rel = s.filePath;
    rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::cleanPath(s.root + QLatin1Char('/') + rel);
}

inline QString SliceName(const Volume& s, int i)
{
    return s.fileName + QStringLiteral("_%1.dcm").arg(i, 4, 10, QLatin1Char('0'));
}

inline QString SlicePath(const Volume& s, int i) { return Native(s) + QLatin1Char('/') + SliceName(s, i); }

// The image row of the volume in storage "0".
inline IMAGE_TABLE Row(const Volume& s)
{
    IMAGE_TABLE r;
    r.SOPINSTANCE_UID = s.seriesUid + QStringLiteral(".1");
    r.STUDY_UID = s.studyUid;
    r.SERIES_UID = s.seriesUid;
    r.PATIENT_ID = s.patientId;
    r.IMAGE_NUM = QString::number(s.slices);
    r.FILE_NAME = s.fileName;
    r.FILE_PATH = s.filePath;
    r.STORAGE_NUM = QStringLiteral("0");
    r.TYPE_CODE = QStringLiteral("01");
    r.TYPE_CODE_SUB = QStringLiteral("00");
    r.MODALITY = QStringLiteral("CT");
    return r;
}

namespace detail {
inline bool WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}
inline QString Failed(const QString& what, const ToolResult& r)
{
    return QStringLiteral("%1 failed (exit %2): %3").arg(what).arg(r.code).arg(r.out);
}
} // namespace detail

// Makes the volume; empty text on success, else what failed.
inline QString Make(const Volume& s)
{
    QTemporaryDir work;
    if (!work.isValid())
        return QStringLiteral("no work folder");
    const QString folder = Native(s);
    if (!QDir().mkpath(folder))
        return QStringLiteral("cannot create %1").arg(folder);

    // One frame from a grey picture; its pixels are replaced by each slice's own.
    QImage picture(s.size, s.size, QImage::Format_Grayscale8);
    picture.fill(128);
    const QString bmp = work.filePath(QStringLiteral("frame.bmp"));
    const QString frame = work.filePath(QStringLiteral("frame.dcm"));
    if (!picture.save(bmp, "BMP"))
        return QStringLiteral("cannot write %1").arg(bmp);
    ToolResult r = RunTool(QStringLiteral("img2dcm"), {QStringLiteral("-i"), QStringLiteral("BMP"), bmp, frame});
    if (r.code != 0)
        return detail::Failed(QStringLiteral("img2dcm"), r);

    QStringList args{QStringLiteral("-nb"),
                     QStringLiteral("-m"), QStringLiteral("(0028,0100)=16"),
                     QStringLiteral("-m"), QStringLiteral("(0028,0101)=12"),
                     QStringLiteral("-m"), QStringLiteral("(0028,0102)=11"),
                     QStringLiteral("-e"), QStringLiteral("(7fe0,0010)"),
                     QStringLiteral("-i"), QStringLiteral("(0008,0060)=CT"),
                     QStringLiteral("-i"), QStringLiteral("(0010,0010)=") + s.patientName,
                     QStringLiteral("-i"), QStringLiteral("(0010,0020)=") + s.patientId,
                     QStringLiteral("-i"), QStringLiteral("(0020,000d)=") + s.studyUid,
                     QStringLiteral("-i"), QStringLiteral("(0020,000e)=") + s.seriesUid,
                     QStringLiteral("-i"), QStringLiteral("(0020,0011)=1")};
    // Latin-1 bytes cannot travel in an argument: they come from files.
    const bool latin1 = !s.institutionLatin1.isEmpty() || !s.studyDescriptionLatin1.isEmpty();
    if (latin1) {
        args << QStringLiteral("-i") << QStringLiteral("(0008,0005)=ISO_IR 100");
        // Texts have even lengths, padded with a space.
        auto padded = [](const QString& text) {
            QByteArray b = text.toLatin1();
            if (b.size() % 2)
                b.append(' ');
            return b;
        };
        const QString inst = work.filePath(QStringLiteral("institution.txt"));
        const QString desc = work.filePath(QStringLiteral("description.txt"));
        if (!s.institutionLatin1.isEmpty()) {
            if (!detail::WriteBytes(inst, padded(s.institutionLatin1)))
                return QStringLiteral("cannot write %1").arg(inst);
            args << QStringLiteral("-if") << QStringLiteral("(0008,0080)=") + inst;
        }
        if (!s.studyDescriptionLatin1.isEmpty()) {
            if (!detail::WriteBytes(desc, padded(s.studyDescriptionLatin1)))
                return QStringLiteral("cannot write %1").arg(desc);
            args << QStringLiteral("-if") << QStringLiteral("(0008,1030)=") + desc;
        }
    }
    r = RunTool(QStringLiteral("dcmodify"), args << frame);
    if (r.code != 0)
        return detail::Failed(QStringLiteral("dcmodify of the frame"), r);

    for (int i = 0; i < s.slices; ++i) {
        QByteArray pixels(s.size * s.size * 2, Qt::Uninitialized);
        auto* p = reinterpret_cast<uchar*>(pixels.data());
        for (int y = 0; y < s.size; ++y)
            for (int x = 0; x < s.size; ++x) {
                const uint16_t v = PixelValue(x, y, i);
                const size_t at = (size_t(y) * size_t(s.size) + size_t(x)) * 2;
                p[at] = uchar(v & 0xff);  // little endian, as the frame's transfer syntax
                p[at + 1] = uchar(v >> 8);
            }
        const QString raw = work.filePath(QStringLiteral("pixels%1.raw").arg(i));
        const QString plain = work.filePath(QStringLiteral("slice%1.dcm").arg(i));
        if (!detail::WriteBytes(raw, pixels) || !QFile::copy(frame, plain))
            return QStringLiteral("cannot write slice %1 in %2").arg(i).arg(work.path());
        r = RunTool(QStringLiteral("dcmodify"),
                    {QStringLiteral("-nb"), QStringLiteral("-gin"),
                     QStringLiteral("-if"), QStringLiteral("(7fe0,0010)=") + raw,
                     QStringLiteral("-i"), QStringLiteral("(0020,0013)=%1").arg(i + 1), plain});
        if (r.code != 0)
            return detail::Failed(QStringLiteral("dcmodify of slice %1").arg(i), r);
        const QString stored = SlicePath(s, i);
        QFile::remove(stored);
        if (s.lossy) {
            // Extended sequential (12 bits), keeping the slice's UIDs.
            r = RunTool(QStringLiteral("dcmcjpeg"), {QStringLiteral("+ee"), QStringLiteral("+un"), plain, stored});
            if (r.code != 0)
                return detail::Failed(QStringLiteral("dcmcjpeg of slice %1").arg(i), r);
        } else if (!QFile::copy(plain, stored)) {
            return QStringLiteral("cannot store slice %1 at %2").arg(i).arg(stored);
        }
    }
    return QString();
}

// The bytes of a file (empty when it cannot be read).
inline QByteArray Bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace ctseries

#include "ImageData.h"

namespace ctseries {

// The CT study of patient P1 that the main-view tests open: volume "CT_1" in "P1\20240105\CT3D\" of the store at
// root, its row (study "1.2.3.1", taken 2024-01-05 10:15:00) in db. Empty, or what failed.
inline QString MakeStoredStudy(Volume& v, const QString& root, CDBConnection& db)
{
    v.root = root;
    v.filePath = QStringLiteral("P1\\20240105\\CT3D\\");
    v.fileName = QStringLiteral("CT_1");
    v.patientId = QStringLiteral("P1");
    v.studyUid = QStringLiteral("1.2.3.1");
    const QString made = Make(v);
    if (!made.isEmpty())
        return made;
    IMAGE_TABLE row = Row(v);
    row.STUDY_DATE = QStringLiteral("20240105");
    row.STUDY_TIME = QStringLiteral("101500");
    QString error;
    return InsertImage(db, row, &error) ? QString() : QStringLiteral("the CT row: ") + error;
}

} // namespace ctseries
