// Feeds arbitrary bytes to the readers of a 2D capture's files: the first part is its CaptureInfo.ini, the rest
// its raw image. The sizes come from the file as a capture program leaves them, and the raw file is loaded,
// measured, widened and turned into a picture as the import does.
#include "CMedImage.h"
#include "CaptureInfoFile.h"
#include "ImageKit.h"
#include "MessageBox.h"
#include "RawCapture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

bool Save(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir* dir = [] {
        tz::SetMessageBoxRecording(true, [](const tz::MessageBoxCall&) { return 1; });
        auto* d = new QTemporaryDir();
        qputenv("TESK_ZIRURE_HOME", d->path().toUtf8());
        return d;
    }();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    // The two files are cut at the first "\n\n\n" (or all of it is the capture file).
    const qsizetype cut = bytes.indexOf("\n\n\n");
    const QString folder = dir->filePath(QStringLiteral("incoming"));
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString info = QDir(folder).filePath(QStringLiteral("CaptureInfo.ini"));
    const QString raw = QDir(folder).filePath(QStringLiteral("0000.raw"));
    if (!Save(info, cut < 0 ? bytes : bytes.left(cut)) || !Save(raw, cut < 0 ? QByteArray() : bytes.mid(cut + 3)))
        return 0;

    const QString section = capinfo::SectionName(capinfo::Section::TwoD, capinfo::IsNewRecon(info));
    const int width = capinfo::ReadInt(info, section, QStringLiteral("Width"), 0);
    const int height = capinfo::ReadInt(info, section, QStringLiteral("Height"), 0);
    capinfo::ReadText(info, section, QStringLiteral("Position"), QString(), capinfo::ReadInt(info, section,
                                                                                             QStringLiteral("Buffer"), 128));
    capinfo::ReadDecimal(info, section, QStringLiteral("SpacingX"), 128);
    capinfo::ImageSectionName(QStringLiteral("intra_oral_0001.raw"));

    int derivedWidth = 0, derivedHeight = 0;
    rawcap::DerivePanoramaSize(QFileInfo(raw).size(), capinfo::ReadInt(info, section, QStringLiteral("ProjHeight"), 0),
                               &derivedWidth, &derivedHeight);
    rawcap::GetRawMaxValue(raw, width, height);
    rawcap::GrayPictureFromRaw(raw, width, height);
    if (width > 0 && height > 0 && qint64(width) * height <= (qint64(1) << 20))
        rawcap::PadRawImageWidth(raw, width, height, rawcap::AlignedWidth(width));

    IMAGE_INFO record;
    record.ImageWidth = width;
    record.ImageHeight = height;
    CMedImage image;
    image.LoadImageFromRaw(&record, raw, true);
    tz::ClearRecordedMessageBoxes();

    rawcap::PrepareReconstructedPanorama(folder);
    return 0;
}
