// Turning and mirroring a stored DICOM image file from its own pixels.
#include "StoredFileTurn.h"

#include "IkDicom.h"
#include "ImageKit.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QCoreApplication>
#include <QFile>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct HandleGuard {
    ik::Handle h = 0;
    ~HandleGuard() { ik::ImageDelete(h); }
};

// The compression the file was stored with, as ik::SaveDicomFile numbers it: JPEG-LS stays JPEG-LS, any other
// compressed form is written JPEG lossless (never lossy again), an uncompressed file stays uncompressed.
int CompressionOf(ik::Handle h)
{
    DcmMetaInfo* meta = ik::DicomMeta(h);
    OFString uid;
    if (!meta || meta->findAndGetOFString(DCM_TransferSyntaxUID, uid).bad())
        return 0;
    const DcmXfer xfer(uid.c_str());
    if (!xfer.isEncapsulated())
        return 0;
    const E_TransferSyntax ts = xfer.getXfer();
    if (ts == EXS_JPEGLSLossless || ts == EXS_JPEGLSLossy)
        return 5;
    return 12;
}

// "row\column" becomes "column\row" (a quarter turn exchanges the two axes).
void SwapSpacing(ik::Handle h, quint32 tag)
{
    QByteArray value;
    if (!ik::DicomFind(h, tag, &value))
        return;
    const QList<QByteArray> parts = value.trimmed().split('\\');
    if (parts.size() != 2)
        return;
    ik::DicomInsert(h, tag, ik::kVrDS, parts[1].trimmed() + '\\' + parts[0].trimmed());
}

TurnFileResult Fail(TurnFileResult result, QString* error, const QString& text)
{
    if (error)
        *error = text;
    return result;
}

} // namespace

TurnFileResult TurnStoredDicomFile(const QString& path, int operation, QString* error)
{
    if (operation < kTurnClockwise || operation > kTurnFlipHorizontal)
        return Fail(TurnFileResult::Unreadable, error, QStringLiteral("unknown turn %1").arg(operation));
    const QFileInfo original(path);
    if (!original.isFile())
        return Fail(TurnFileResult::Unreadable, error, QStringLiteral("file missing: %1").arg(path));
    HandleGuard image;
    if (ik::LoadDicomFile(path, &image.h) != 0 || !ik::ImageIsValid(image.h))
        return Fail(TurnFileResult::Unreadable, error, QStringLiteral("not a DICOM image that can be read: %1").arg(path));
    // Only the first frame is decoded; writing it back would drop the others.
    QByteArray frames;
    if (ik::DicomFindValueString(image.h, ik::MakeTag(0x0028, 0x0008), &frames) && frames.trimmed().toInt() > 1)
        return Fail(TurnFileResult::Unreadable, error, QStringLiteral("a file of several frames is not turned: %1").arg(path));

    int rc = 0;
    switch (operation) {
    case kTurnClockwise: rc = ik::Rotate(image.h, 90); break;
    case kTurnCounterClockwise: rc = ik::Rotate(image.h, 270); break;
    case kTurnFlipVertical: rc = ik::FlipVertical(image.h); break;
    default: rc = ik::FlipHorizontal(image.h); break;
    }
    if (rc != 0)
        return Fail(TurnFileResult::Unreadable, error, QStringLiteral("the pixels could not be turned: %1").arg(path));
    if (operation == kTurnClockwise || operation == kTurnCounterClockwise) {
        SwapSpacing(image.h, ik::MakeTag(0x0028, 0x0030));  // Pixel Spacing
        SwapSpacing(image.h, ik::MakeTag(0x0018, 0x1164));  // Imager Pixel Spacing
    }

    const TurnFileResult replaced = ReplaceStoredFile(path, QStringLiteral("turning"), [&image](const QString& temp) {
        if (ik::SaveDicomFile(image.h, temp, CompressionOf(image.h)) != 0)
            return false;
        // The copy must read back as an image before it may replace the file.
        HandleGuard check;
        return ik::LoadDicomFile(temp, &check.h) == 0 && ik::ImageIsValid(check.h);
    });
    if (replaced == TurnFileResult::WriteFailed)
        return Fail(replaced, error, QStringLiteral("the turned image could not be written beside %1").arg(path));
    if (replaced == TurnFileResult::ReplaceFailed)
        return Fail(replaced, error, QStringLiteral("%1 could not be replaced").arg(path));
    return TurnFileResult::Done;
}

TurnFileResult ReplaceStoredFile(const QString& path, const QString& tag,
                                 const std::function<bool(const QString& temp)>& write)
{
    // Beside the original, so the final rename stays on one file system and replaces it in one step.
    const QFileInfo original(path);
    const QString temp = original.dir().filePath(
        QStringLiteral(".%1.%2-%3").arg(original.fileName(), tag).arg(QCoreApplication::applicationPid()));
    QFile::remove(temp);
    if (!write(temp) || QFileInfo(temp).size() <= 0) {
        QFile::remove(temp);
        return TurnFileResult::WriteFailed;
    }
    if (original.exists()) {
        // Mode bits and owner as the original's (Qt's permission flags would add the writing right root has).
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
            const QByteArray t = QFile::encodeName(temp);
            (void)!::chown(t.constData(), st.st_uid, st.st_gid);
            ::chmod(t.constData(), st.st_mode & 07777);
        }
        if (ik::IsFileHidden(path))
            ik::SetFileAttributes(temp, false, true);
    }
    if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(temp);
        return TurnFileResult::ReplaceFailed;
    }
    return TurnFileResult::Done;
}

QString JpegCopyPathOf(const QString& dicomPath)
{
    if (!dicomPath.endsWith(QLatin1String(".dcm"), Qt::CaseInsensitive))
        return {};
    const bool upper = dicomPath.endsWith(QLatin1String(".DCM"));
    return dicomPath.left(dicomPath.size() - 4) + (upper ? QStringLiteral(".JPG") : QStringLiteral(".jpg"));
}
