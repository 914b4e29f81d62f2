// What the multi-layer view of a panorama needs of the image object: the companion's name, the stored 16-bit
// pixels, writing changed pixels back into the image, and a save that never leaves the stored file half written.
#include "CMedImage.h"

#include "IkDicom.h"
#include "StoredFileTurn.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>


// Links an image file, its stored samples and the companion file beside it. Samples are read from
// disk with DCMTK, apart from the image held in memory, and come out as plain 16-bit values.
// Changed samples go back into m_hImage in the form the kit holds them, after which the object can
// be saved over its stored file through a temporary one. Replacing pixels alone changes memory,
// not the file.
QString CMedImage::MultiLayerFilePath(const QString& imagePath)
{
    const QFileInfo fi(imagePath);
    QString name = fi.fileName();
    // "P1_0001.dcm" gives "P1_Multi-Layer.raw". A name without this exact suffix stays whole, so
    // "scan.dcm" gives "scan.dcm_Multi-Layer.raw".
    name.remove(QStringLiteral("_0001.dcm"));
    return fi.dir().filePath(name + QStringLiteral("_Multi-Layer.raw"));
}

bool CMedImage::ReadStoredGray16(const QString& path, std::vector<uint16_t>* pixels, int* width, int* height,
                                 QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    if (!pixels || !width || !height)
        return fail(QStringLiteral("no output"));
    // Outputs are cleared before anything can fail, so a failed read leaves no pixels or size from
    // an earlier call.
    pixels->clear();
    *width = *height = 0;
    // The decoders must be registered before chooseRepresentation is asked to unpack compressed
    // pixel data.
    ik::RegisterCodecs();
    DcmFileFormat ff;
    if (ff.loadFile(QFile::encodeName(path).constData(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength,
                    ERM_autoDetect)
            .bad())
        return fail(QStringLiteral("%1 cannot be read as DICOM").arg(path));
    DcmDataset* ds = ff.getDataset();
    Uint16 rows = 0, cols = 0, samples = 1, allocated = 0;
    ds->findAndGetUint16(DCM_Rows, rows);
    ds->findAndGetUint16(DCM_Columns, cols);
    ds->findAndGetUint16(DCM_SamplesPerPixel, samples);
    ds->findAndGetUint16(DCM_BitsAllocated, allocated);
    Sint32 frames = 1;
    // A file without a Number of Frames counts as one frame; the value is set again because the
    // failed lookup may have changed it.
    if (ds->findAndGetSint32(DCM_NumberOfFrames, frames).bad())
        frames = 1;
    if (rows == 0 || cols == 0 || samples != 1 || allocated != 16 || frames > 1)
        return fail(QStringLiteral("%1 holds no single 16-bit gray frame (%2x%3, %4 samples, %5 bits, %6 frames)")
                        .arg(path)
                        .arg(cols)
                        .arg(rows)
                        .arg(samples)
                        .arg(allocated)
                        .arg(frames));
    // Compressed pixel data is unpacked in memory first; native data skips this step.
    if (DcmXfer(ds->getOriginalXfer()).isEncapsulated() &&
        ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad())
        return fail(QStringLiteral("the pixel data of %1 cannot be decoded").arg(path));
    const Uint16* data = nullptr;
    unsigned long count = 0;
    if (ds->findAndGetUint16Array(DCM_PixelData, data, &count).bad() || !data)
        return fail(QStringLiteral("%1 has no pixel data").arg(path));
    const size_t n = size_t(rows) * size_t(cols);
    // Too few values are refused, since the copy below would read past the end. Extra values are
    // tolerated and dropped: only the first rows times cols are taken.
    if (count < n)
        return fail(QStringLiteral("the pixel data of %1 is short: %2 of %3 values").arg(path).arg(count).arg(n));
    // The data pointer belongs to the dataset inside ff and dies with it, so the values are copied
    // out before returning.
    pixels->assign(data, data + n);
    *width = cols;
    *height = rows;
    return true;
}

bool CMedImage::ReplaceGray16Pixels(const uint16_t* pixels, int width, int height)
{
    // The checks here and on the size come before the first write, so a refused call leaves the
    // image unchanged.
    if (!pixels || !ik::ImageIsValid(m_hImage) || ik::ImageFormat(m_hImage) != ik::PixelFormat::Gray16)
        return false;
    int w = 0, h = 0;
    ik::ImageInfo(m_hImage, &w, &h, nullptr);
    if (w != width || h != height)
        return false;
    // The kit holds signed samples shifted by half their range; stored values come back to that form.
    const int offset = ik::PixelOffset(m_hImage);
    // The mask drops the sign extension of negative samples. With 12 bits and an offset of 2048, a
    // stored -1 arrives as 65535; 65535 + 2048 = 67583, and masked with 4095 that is 2047, one
    // below the shifted zero.
    const uint16_t mask = uint16_t((1u << ik::SignificantBits(m_hImage)) - 1u);
    std::vector<uint16_t> row(static_cast<size_t>(width));
    for (int y = 0; y < height; ++y) {
        const uint16_t* src = pixels + size_t(y) * size_t(width);
        if (offset == 0) {
            ik::RowSet(m_hImage, y, src);
            continue;
        }
        for (int x = 0; x < width; ++x)
            row[size_t(x)] = uint16_t((src[x] + offset) & mask);
        ik::RowSet(m_hImage, y, row.data());
    }
    // A processed display copy would go on showing the old pixels.
    if (m_hDisplayImage != m_hImage) {
        // The two handles may be the same image, so only a separate copy is deleted; afterwards
        // both name m_hImage.
        ik::ImageDelete(m_hDisplayImage);
        m_hDisplayImage = m_hImage;
    }
    return true;
}

bool CMedImage::SaveDicomFileReplacing(const QString& path, QString* error)
{
    // The callback writes the image to the temporary path it is given and reports success;
    // ReplaceStoredFile handles the exchange and tells a failed write from a failed replacement.
    const TurnFileResult result = ReplaceStoredFile(path, QStringLiteral("saving"), [this](const QString& temp) {
        return SaveDicomFile(temp, false, false, false, false);
    });
    if (result == TurnFileResult::Done)
        return true;
    if (error)
        *error = result == TurnFileResult::WriteFailed
                     ? QStringLiteral("the image could not be written beside %1").arg(path)
                     : QStringLiteral("%1 could not be replaced").arg(path);
    return false;
}
