// Writes the image as a DICOM file. A file already at the target is moved aside first and put back
// when the write fails, so a failed save never loses the previous file.
#include "CMedImage.h"

#include "LogFile.h"
#include "ImageSettings.h"
#include "IkDicom.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <vector>

namespace {

// The previous file waits beside the target under "<name>_Temp.dcm": the name keeps its own
// letter case, and never equals the target, whatever the target's extension.
QString TempNameFor(const QString& path) {
    const QFileInfo fi(path);
    QString name = fi.fileName();
    // Only a .dcm ending is cut off: "scan.DCM" waits as "scan_Temp.dcm", but "scan.img" as
    // "scan.img_Temp.dcm".
    if (name.endsWith(QLatin1String(".dcm"), Qt::CaseInsensitive)) name.chop(4);
    return fi.dir().filePath(name + QStringLiteral("_Temp.dcm"));
}

// QFile::rename does not overwrite, so a file at the destination has to go first, and its
// attributes are cleared because a read-only file may resist removal. A removal that fails shows
// up as a failed rename.
bool MoveReplacing(const QString& from, const QString& to) {
    if (QFile::exists(to)) {
        ik::ClearFileAttributes(to);
        QFile::remove(to);
    }
    return QFile::rename(from, to);
}

}  // namespace

// Writes through one of two routes: DCMTK for CT images that qualify, the imaging kit for the
// others. Both end the same way, with the previous file put back on failure or deleted on success.
// File attributes come last, when nothing more has to be written.
bool CMedImage::SaveDicomFile(const QString& path, bool compress, bool applyReadOnly, bool applyHidden,
                              bool useCompressionCode5) {
    auto info = [this](const QString& text) {
        WriteLogFile(QStringLiteral("[INF]%1 %2").arg(GetLogTimeStamp(), text), 1, m_strLogPath);
    };
    // This test precedes the move, so an invalid image leaves the file at the target alone.
    if (!ik::ImageIsValid(m_hImage)) {
        info(QStringLiteral("Invalid igear"));
        return false;
    }
    // An empty name means there was no previous file; restore and finish both rely on this and
    // then do nothing.
    QString temp;
    if (QFile::exists(path)) {
        ik::ClearFileAttributes(path);
        temp = TempNameFor(path);
        if (!MoveReplacing(path, temp)) {
            info(QStringLiteral("SaveDicomFile : cannot move the previous file aside"));
            return false;
        }
    }
    auto restore = [&]() {
        if (!temp.isEmpty()) MoveReplacing(temp, path);
    };
    auto finish = [&]() {
        if (!temp.isEmpty()) {
            ik::ClearFileAttributes(temp);
            QFile::remove(temp);
        }
    };

    const int depth = ik::ChannelDepth(m_hImage);
    const int channels = ik::ChannelCount(m_hImage);
    int width = 0, height = 0;
    ik::ImageInfo(m_hImage, &width, &height, nullptr);
    // A lossy compression value of "01" contains a 1 and therefore sends even a CT image to the
    // kit route, as do three channels.
    const bool dcmtkRoute = m_Info.Modality.contains(QLatin1String("CT")) && channels != 3 &&
                            !m_Info.LossyImageCompression.contains(QLatin1Char('1'));
    if (dcmtkRoute) {
        // The dataset pointer is fetched after this call, so it belongs to the dataset that the
        // call leaves in place.
        CreateDicomDataset(&m_Info, true);
        DcmDataset* ds = m_FileFormat->getDataset();
        const bool eight = depth <= 8 && channels == 1;
        m_Info.ImageWidth = width;
        m_Info.ImageHeight = height;
        const size_t n = size_t(width) * size_t(height);
        // These tags are filled in only where the record has no value, so values that came with
        // the image are kept. The high bit is one below the stored bits: 7 for 8 bits, 15 for 16.
        if (m_Info.SamplesPerPixel.isEmpty()) ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
        if (m_Info.BitsAllocated.isEmpty()) ds->putAndInsertUint16(DCM_BitsAllocated, eight ? 8 : 16);
        if (m_Info.BitsStored.isEmpty()) ds->putAndInsertUint16(DCM_BitsStored, eight ? 8 : 16);
        if (m_Info.HighBit.isEmpty()) ds->putAndInsertUint16(DCM_HighBit, eight ? 7 : 15);
        if (ds->tagExists(DCM_PixelRepresentation) && m_Info.PixelRepresentation.isEmpty())
            ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
        // The pixels keep their stored values; a MONOCHROME1 image is written as one.
        const char* photometric = ik::IsInverseGray(m_hImage) ? "MONOCHROME1" : "MONOCHROME2";
        if (eight) {
            std::vector<Uint8> buf(n);
            for (int y = 0; y < height; ++y) ik::RowGet(m_hImage, y, buf.data() + size_t(y) * size_t(width));
            // An image with a palette keeps the photometric interpretation already in its dataset,
            // since a MONOCHROME value would make readers ignore the palette.
            if (ik::Palette(m_hImage).isEmpty()) ds->putAndInsertString(DCM_PhotometricInterpretation, photometric);
            ds->putAndInsertUint8Array(DCM_PixelData, buf.data(), n);
        } else {
            ds->putAndInsertString(DCM_PhotometricInterpretation, photometric);
            std::vector<Uint16> buf(n);
            for (int y = 0; y < height; ++y) ik::RowGet(m_hImage, y, buf.data() + size_t(y) * size_t(width));
            if (const int offset = ik::PixelOffset(m_hImage)) {
                // Samples of a signed file go back to their stored form.
                const int bits = ik::SignificantBits(m_hImage);
                // Subtracting the offset restores the sign and the mask keeps the two's complement
                // bits. With 12 bits and an offset of 2048, a held 2043 is -5 and is stored as
                // 4091.
                for (auto& v : buf) v = Uint16((int(v) - offset) & ((1 << bits) - 1));
                // The value 1 tells readers that the samples are signed; left at 0, 4091 would be
                // read as a large positive number.
                ds->putAndInsertUint16(DCM_PixelRepresentation, 1);
            }
            ds->putAndInsertUint16Array(DCM_PixelData, buf.data(), n);
        }
        ik::CompleteForStorage(ds);
        // The character set is read from the completed dataset just before writing, so the texts
        // are encoded for the set that the file itself names.
        OFString charset;
        ds->findAndGetOFStringArray(DCM_SpecificCharacterSet, charset);
        ik::EncodeDatasetTexts(ds, QString::fromLatin1(charset.c_str()));
        QString error;
        const int rc = ik::WriteFileFormat(*m_FileFormat, path, compress ? 12 : 0, &error);
        if (rc != 0) {
            info(QStringLiteral("SaveDicomFile : ") + error);
            // A partly written file is removed before the previous one returns to its name.
            QFile::remove(path);
            restore();
            return false;
        }
        finish();
    } else {
        int rc;
        if (!compress) {
            rc = ik::SaveDicomFile(m_hImage, path, 0);
            if (rc != 0) info(QStringLiteral("ig_save_file fail"));
        } else {
            info(QStringLiteral("SaveDicomFile : DoCompress"));
            // The caller's request for code 5 comes first. Otherwise the record's window width
            // text decides: "4096" selects code 0 and "256" selects code 12. Text that is not a
            // whole number, or is empty, converts to 0 and so also selects 12.
            if (useCompressionCode5)
                rc = ik::SaveDicomFile(m_hImage, path, 5);
            else if (m_Info.WindowWidth.trimmed().toInt() > 256)
                rc = ik::SaveDicomFile(m_hImage, path, 0);
            else
                rc = ik::SaveDicomFile(m_hImage, path, 12);
        }
        if (rc != 0) {
            QFile::remove(path);
            restore();
            return false;
        }
        finish();
    }

    const tz::SaveSettings flags = tz::ImageSettings::Current()->save;
    // An attribute is set only when both the caller and the settings ask for it.
    const bool readOnly = applyReadOnly && flags.fileReadOnly;
    const bool hidden = applyHidden && flags.fileHidden;
    if (readOnly || hidden) ik::SetFileAttributes(path, readOnly, hidden);
    return true;
}
