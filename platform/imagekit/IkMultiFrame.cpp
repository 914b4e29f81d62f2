/*
 * Gathers frames into a DICOM file in two phases that share the state in Impl. The first AddFrame
 * copies the image's dataset, picks the storage class and opens the spool; each accepted frame
 * then appends its raw samples there and raises the frame and byte counts. Finish works on a copy
 * of that dataset, points its pixel element at the spool, writes a temporary file and links it to
 * the target name. After a successful Finish both calls are refused, while a failed Finish can be
 * tried again.
 */
#include "IkMultiFrame.h"

#include "IkDicom.h"
#include "IkInternal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvrus.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ik {

using detail::ImageRec;

namespace {

// The largest even value length a DICOM element can state (0xFFFFFFFF means undefined length).
constexpr quint64 kMaxElementLength = 0xFFFFFFFEull;

// lstat does not follow links, so a dangling symbolic link counts as taken too. A lookup that
// fails for another reason counts as free; the exclusive link or create in Finish has the last
// word.
bool PathTaken(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QString SysError(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// The mode a file made by open(2) would get: temporary files are made owner-only.
mode_t NewFileMode() {
    // umask(2) can only be read by setting it, which would briefly change the mask for every
    // thread, so the value comes from /proc. Without that file or its line, 022 stands.
    QFile status(QStringLiteral("/proc/self/status"));
    mode_t mask = 022;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (!line.startsWith("Umask:")) continue;
            bool ok = false;
            // The number is octal: "Umask:\t0022" leaves "0022", which makes 022 and a file mode
            // of 0644.
            const uint v = line.mid(6).trimmed().toUInt(&ok, 8);
            if (ok) mask = mode_t(v);
        }
    }
    return 0666 & ~mask;
}

// A decimal string of at most 16 characters.
void PutDs(DcmItem* ds, const DcmTagKey& key, double v) {
    // Precision drops one digit at a time until the text fits. -1/30000 takes 18 characters with
    // 12 digits and 17 with 11, so it is stored with 10 as -3.333333333e-05. Four digits fit even
    // with a sign and a three-digit exponent.
    QByteArray text;
    for (int digits = 12; digits >= 4; --digits) {
        text = QByteArray::number(v, 'g', digits);
        if (text.size() <= 16) break;
    }
    ds->putAndInsertString(key, text.constData());
}

// An absent element and one present without a value count alike, so callers fill in both.
bool Empty(DcmItem* ds, const DcmTagKey& key) {
    OFString v;
    return ds->findAndGetOFStringArray(key, v).bad() || v.empty();
}

// Where hard links cannot be made (FAT media): the finished file copied into a target created exclusively,
// so an existing file is still never replaced. 0, or an errno.
int CopyExclusive(const QString& from, const QString& to) {
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly)) return EIO;
    // O_EXCL makes the check and the creation one step, and it refuses a symbolic link at that
    // name as well.
    const int fd = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // EEXIST passes through here, and Finish turns it into its own message.
    if (fd < 0) return errno;
    QFile out;
    if (!out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        ::unlink(QFile::encodeName(to).constData());
        return EIO;
    }
    char buf[1 << 16];
    bool ok = true;
    // A read of 0 ends the loop with ok still true; a read error gives -1, which clears ok, as
    // does a short write.
    for (qint64 got; ok && (got = in.read(buf, sizeof buf)) != 0;)
        ok = got > 0 && out.write(buf, got) == got;
    // QFile buffers its writes, so a full disk may show only at the flush; close() returns nothing
    // to check.
    ok = ok && out.flush();
    out.close();
    if (!ok) {
        ::unlink(QFile::encodeName(to).constData());
        return EIO;
    }
    return 0;
}

}  // namespace

// State that lasts across calls. The layout fields and the dataset are set by Start from the first
// frame, and the later frames are checked against them.
struct MultiFrameWriter::Impl {
    QString path;
    QString error;
    int frames = 0;
    bool finished = false;
    // What every frame must share with the first.
    PixelFormat fmt = PixelFormat::Gray8;
    int width = 0, height = 0, significantBits = 0, offset = 0;
    bool inverseGray = false, hasPalette = false;
    // The samples of a word secondary capture stay unsigned: signed ones keep their offset.
    bool keepOffset = false;
    bool secondaryCapture = false;
    // Decides in Finish whether the pixel element is OW (16) or OB.
    int bitsAllocated = 8;
    std::unique_ptr<DcmFileFormat, detail::DicomDeleter> file;  // first frame's dataset with the pixel module
    std::unique_ptr<QTemporaryFile> spool;
    // Length of the accepted frames in the spool, and the point to cut back to when a write fails.
    quint64 bytes = 0;

    // The code goes only to ReportError; the caller gets 1 whatever the cause, so failures can be
    // returned in one statement.
    int Fail(int code, const QString& text) {
        error = text;
        ReportError(code, QStringLiteral("multiframe"), 0, text);
        return 1;
    }

    // For palettes only their presence is compared, not their colours.
    bool SameLayout(const ImageRec* r) const {
        return r->fmt == fmt && r->width == width && r->height == height && r->significantBits == significantBits &&
               r->offset == offset && r->inverseGray == inverseGray && r->palette.isEmpty() == !hasPalette;
    }

    int Start(const ImageRec* r);
    void ChooseClass(DcmDataset* ds);
    void CompleteSecondaryCapture(DcmDataset* ds);
};

int MultiFrameWriter::Impl::Start(const ImageRec* r) {
    // An early check that spares the caller spooling every frame for nothing. The target can still
    // appear later, which Finish handles.
    if (PathTaken(path)) return Fail(kErrFileWrite, QStringLiteral("The file %1 exists already").arg(path));
    const QFileInfo target(path);
    // Held locally until the end of Start, so a spool that cannot be opened leaves the writer's
    // state as it was.
    auto sp = std::make_unique<QTemporaryFile>(target.dir().filePath(target.fileName() + QStringLiteral(".frames.XXXXXX")));
    if (!sp->open())
        return Fail(kErrFileWrite, QStringLiteral("Cannot create a spool file in %1: %2")
                                       .arg(target.dir().path(), sp->errorString()));
    fmt = r->fmt;
    width = r->width;
    height = r->height;
    significantBits = r->significantBits;
    offset = r->offset;
    inverseGray = r->inverseGray;
    hasPalette = !r->palette.isEmpty();
    // A deep copy, so the class and rescale changes below do not touch the image's own dataset.
    file.reset(r->dicom ? new DcmFileFormat(*r->dicom) : new DcmFileFormat());
    DcmDataset* ds = file->getDataset();
    detail::PutPixelModuleHeader(ds, r);
    Uint16 alloc = 8;
    ds->findAndGetUint16(DCM_BitsAllocated, alloc);
    bitsAllocated = alloc;
    // Must follow the layout fields and the pixel module header, since it reads the former and
    // edits the elements of the dataset.
    ChooseClass(ds);
    spool = std::move(sp);
    bytes = 0;
    return 0;
}

// Single-frame image classes cannot hold frames; their multi-frame counterpart is the secondary capture of
// the same pixels. Other classes are kept.
void MultiFrameWriter::Impl::ChooseClass(DcmDataset* ds) {
    OFString cls;
    ds->findAndGetOFString(DCM_SOPClassUID, cls);
    // Taken before the class is replaced below, because the rescale type still depends on it.
    const bool ct = cls == UID_CTImageStorage;
    static const char* const singleFrame[] = {
        UID_CTImageStorage, UID_MRImageStorage, UID_ComputedRadiographyImageStorage,
        UID_DigitalXRayImageStorageForPresentation, UID_DigitalXRayImageStorageForProcessing,
        UID_DigitalIntraOralXRayImageStorageForPresentation, UID_DigitalIntraOralXRayImageStorageForProcessing,
        UID_DigitalMammographyXRayImageStorageForPresentation, UID_DigitalMammographyXRayImageStorageForProcessing,
        UID_SecondaryCaptureImageStorage};
    // A dataset without a class, such as that of an image not read from DICOM, is converted too.
    const bool convert = cls.empty() || std::any_of(std::begin(singleFrame), std::end(singleFrame),
                                                    [&](const char* uid) { return cls == uid; });
    // Gray secondary captures take MONOCHROME2 only, and bytes of 8 stored bits: other gray keeps its class.
    const bool byteGray = fmt == PixelFormat::Gray8 && !hasPalette;
    if (!convert || inverseGray || (byteGray && significantBits < 8)) return;
    secondaryCapture = true;
    // Stays the choice for colour pixels and for Gray8 with a palette; the branches below replace
    // it for plain gray.
    const char* target = UID_MultiframeTrueColorSecondaryCaptureImageStorage;
    const bool gray = fmt == PixelFormat::Gray16 || byteGray;
    if (fmt == PixelFormat::Gray16) {
        target = UID_MultiframeGrayscaleWordSecondaryCaptureImageStorage;
        if (offset != 0) {
            // The file's samples are the held ones (value + offset); the intercept takes the offset back.
            keepOffset = true;
            double slope = 1.0, intercept = 0.0;
            Float64 f = 0;
            if (ds->findAndGetFloat64(DCM_RescaleSlope, f).good() && f != 0.0) slope = f;
            if (ds->findAndGetFloat64(DCM_RescaleIntercept, f).good()) intercept = f;
            // With slope 1, intercept -1024 and offset 32768 the new intercept is -33792. A sample
            // of 100 is held as 32868, and 32868 - 33792 gives -924, the same as 100 - 1024.
            PutDs(ds, DCM_RescaleIntercept, intercept - slope * double(offset));
            ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
            // Values given in stored units move with the samples.
            for (const DcmTagKey& key : {DCM_PixelPaddingValue, DCM_PixelPaddingRangeLimit, DCM_SmallestImagePixelValue,
                                         DCM_LargestImagePixelValue, DCM_SmallestPixelValueInSeries,
                                         DCM_LargestPixelValueInSeries}) {
                // Read as text because the element may be signed or unsigned in the source; both
                // come out as a decimal number.
                OFString text;
                if (ds->findAndGetOFString(key, text).bad()) continue;
                bool ok = false;
                const int v = QString::fromLatin1(text.c_str()).trimmed().toInt(&ok);
                // Removed before the range check, so a value that cannot be moved is dropped
                // rather than left in the old units.
                ds->findAndDeleteElement(key);
                // With offset 32768 a padding value of -2000 becomes 30768. With offset 2048 a
                // value of -3000 would be -952, which US cannot hold, so the element stays out.
                if (!ok || v + offset < 0 || v + offset > 0xFFFF) continue;
                auto* el = new DcmUnsignedShort(DcmTag(key, EVR_US));
                el->putUint16(Uint16(v + offset));
                // The dataset owns the element once the insert succeeds; only a refused one is
                // freed here.
                if (ds->insert(el, OFTrue).bad()) delete el;
            }
        }
    } else if (byteGray) {
        target = UID_MultiframeGrayscaleByteSecondaryCaptureImageStorage;
    }
    if (gray) {
        // Gray secondary captures state their modality transform.
        if (Empty(ds, DCM_RescaleIntercept)) ds->putAndInsertString(DCM_RescaleIntercept, "0");
        if (Empty(ds, DCM_RescaleSlope)) ds->putAndInsertString(DCM_RescaleSlope, "1");
        if (Empty(ds, DCM_RescaleType)) ds->putAndInsertString(DCM_RescaleType, ct ? "HU" : "US");
    }
    ds->putAndInsertString(DCM_SOPClassUID, target);
}

// Runs on Finish's copy, when the number of frames is known. Apart from the page elements, it adds
// only what the dataset lacks.
void MultiFrameWriter::Impl::CompleteSecondaryCapture(DcmDataset* ds) {
    if (Empty(ds, DCM_ConversionType)) ds->putAndInsertString(DCM_ConversionType, "WSD");
    // Tests for presence, not for a value: an empty orientation is acceptable and is left alone.
    if (!ds->tagExists(DCM_PatientOrientation)) ds->insertEmptyElement(DCM_PatientOrientation);
    if (Empty(ds, DCM_BurnedInAnnotation)) ds->putAndInsertString(DCM_BurnedInAnnotation, "NO");
    OFString photo;
    ds->findAndGetOFString(DCM_PhotometricInterpretation, photo);
    if (photo != "RGB" && Empty(ds, DCM_PresentationLUTShape))
        ds->putAndInsertString(DCM_PresentationLUTShape, "IDENTITY");
    // Frames follow each other as pages, in the order they were added.
    ds->putAndInsertTagKey(DCM_FrameIncrementPointer, DCM_PageNumberVector);
    // Three frames give "1\2\3", one value per frame, as the frame increment pointer set above
    // requires.
    QByteArray pages;
    for (int i = 1; i <= frames; ++i) {
        if (i > 1) pages += '\\';
        pages += QByteArray::number(i);
    }
    ds->putAndInsertString(DCM_PageNumberVector, pages.constData());
}

MultiFrameWriter::MultiFrameWriter(const QString& path) : d(std::make_unique<Impl>()) { d->path = path; }

MultiFrameWriter::~MultiFrameWriter() = default;  // the spool is a temporary file and goes with it

int MultiFrameWriter::AddFrame(Handle h) {
    d->error.clear();
    if (d->finished) return d->Fail(kErrBadArgument, QStringLiteral("The file %1 is finished already").arg(d->path));
    const ImageRec* r = detail::Get(h);
    if (!r) return d->Fail(kErrBadHandle, QStringLiteral("Frame %1 is not a valid image").arg(d->frames + 1));
    // Start runs whenever no frame has been accepted, so it runs again after a first frame that
    // failed.
    if (d->frames == 0) {
        if (int rc = d->Start(r)) return rc;
    } else if (!d->SameLayout(r)) {
        return d->Fail(kErrFormat, QStringLiteral("Frame %1 (%2 x %3, %4 bits) differs from the first frame (%5 x %6, "
                                                  "%7 bits)")
                                       .arg(d->frames + 1)
                                       .arg(r->width)
                                       .arg(r->height)
                                       .arg(r->fmt == PixelFormat::Gray16 ? r->significantBits
                                                                          : BytesPerPixel(r->fmt) * 8)
                                       .arg(d->width)
                                       .arg(d->height)
                                       .arg(d->fmt == PixelFormat::Gray16 ? d->significantBits
                                                                          : BytesPerPixel(d->fmt) * 8));
    }
    // With keepOffset the held samples go out unchanged, matching the moved intercept; otherwise
    // StoredPixels makes the samples to be written.
    std::vector<uint8_t> stored;
    if (d->keepOffset)
        stored.assign(r->pixels.begin(), r->pixels.end());
    else
        detail::StoredPixels(r, &stored);
    // Checked before the write, so the spool is untouched. The limit is even, so an odd total
    // still has room for the padding byte added in Finish.
    if (d->bytes + stored.size() > kMaxElementLength)
        return d->Fail(kErrMemory, QStringLiteral("Frame %1 would take the pixel data past the 4 GB a DICOM file can "
                                                  "hold in one element")
                                       .arg(d->frames + 1));
    QTemporaryFile& sp = *d->spool;
    const qint64 size = qint64(stored.size());
    // Flushing per frame makes a write error show up against the frame that caused it, while that
    // frame can still be cut off.
    if (sp.write(reinterpret_cast<const char*>(stored.data()), size) != size || !sp.flush()) {
        // Saved first, as clearing the error and resizing would lose the text.
        const QString why = sp.errorString();
        sp.unsetError();
        // Back to the frames before this one.
        const bool restored = sp.resize(qint64(d->bytes)) && sp.seek(qint64(d->bytes));
        // With no earlier frame to keep, or a spool that cannot be cut back, the writer returns to
        // zero frames and the next AddFrame opens a new spool.
        if (d->frames == 0 || !restored) {
            d->spool.reset();
            d->frames = 0;
            d->bytes = 0;
        }
        return d->Fail(kErrFileWrite, QStringLiteral("Cannot write frame %1 to the spool file: %2").arg(d->frames + 1).arg(why));
    }
    d->bytes += stored.size();
    ++d->frames;
    return 0;
}

int MultiFrameWriter::FrameCount() const { return d->frames; }

QString MultiFrameWriter::Error() const { return d->error; }

// Any return before the link succeeds leaves finished unset and the spool in place, so the call
// can be repeated.
int MultiFrameWriter::Finish() {
    d->error.clear();
    if (d->finished) return d->Fail(kErrBadArgument, QStringLiteral("The file %1 is finished already").arg(d->path));
    if (d->frames == 0 || !d->spool)
        return d->Fail(kErrBadArgument, QStringLiteral("No frames to write to %1").arg(d->path));
    QTemporaryFile& sp = *d->spool;
    quint64 length = d->bytes;
    // A failed Finish leaves the spool as the frames left it, so that frames may still follow.
    struct Unpad {
        QTemporaryFile& sp;
        qint64 bytes;
        bool padded = false;
        // Runs on every return while padded is set. The seek puts the next frame right after the
        // last one instead of after the padding byte.
        ~Unpad() {
            if (padded && sp.resize(bytes)) sp.seek(bytes);
        }
    } unpad{sp, qint64(d->bytes)};
    if (length % 2 == 1) {
        // Values have even length.
        unpad.padded = true;
        // The flag is set before this write, so the cut also happens when the write or flush
        // fails.
        if (sp.write("\0", 1) != 1 || !sp.flush())
            return d->Fail(kErrFileWrite, QStringLiteral("Cannot write the spool file: %1").arg(sp.errorString()));
        ++length;
    }

    // Edits go to a copy, so a second Finish after more frames starts again from the dataset that
    // Start prepared.
    DcmFileFormat ff(*d->file);
    DcmDataset* ds = ff.getDataset();
    CompleteForStorage(ds);
    if (d->secondaryCapture) d->CompleteSecondaryCapture(ds);
    ds->putAndInsertString(DCM_NumberOfFrames, QByteArray::number(d->frames).constData());
    OFString charset;
    ds->findAndGetOFStringArray(DCM_SpecificCharacterSet, charset);
    EncodeDatasetTexts(ds, QString::fromLatin1(charset.c_str()));

    // The pixel value is read from the spool while the file is written, never held whole.
    auto* pixels = new DcmPixelData(DcmTag(DCM_PixelData, d->bitsAllocated == 16 ? EVR_OW : EVR_OB));
    // The spool is reopened by name, which is why it must be flushed by now. Its samples are in
    // the machine's byte order, and DCMTK is told so. The cast to Uint32 loses nothing, given the
    // limit kept by AddFrame.
    OFCondition c = pixels->createValueFromTempFile(
        new DcmInputFileStreamFactory(OFFilename(QFile::encodeName(sp.fileName()).constData()), 0), Uint32(length),
        gLocalByteOrder);
    // On success the dataset owns the element and frees it with ff, hence the delete only on
    // failure.
    if (c.good()) c = ds->insert(pixels, OFTrue);
    if (c.bad()) {
        delete pixels;
        return d->Fail(kErrEncode, QStringLiteral("Cannot add the pixel data: %1").arg(QString::fromLatin1(c.text())));
    }

    const QFileInfo target(d->path);
    // Created in the target's folder because a hard link cannot cross file systems.
    QTemporaryFile out(target.dir().filePath(target.fileName() + QStringLiteral(".XXXXXX.tmp")));
    if (!out.open())
        return d->Fail(kErrFileWrite, QStringLiteral("Cannot create a temporary file in %1: %2")
                                          .arg(target.dir().path(), out.errorString()));
    // Closing keeps the file and its name; it is removed when out goes out of scope, on success as
    // well as on failure.
    out.close();
    QString why;
    if (WriteFileFormat(ff, out.fileName(), 0, &why) != 0)
        return d->Fail(kErrFileWrite, QStringLiteral("Cannot write %1: %2").arg(out.fileName(), why));
    const QByteArray from = QFile::encodeName(out.fileName()), to = QFile::encodeName(d->path);
    ::chmod(from.constData(), NewFileMode());
    // Unlike rename(2), link(2) fails with EEXIST instead of replacing an existing target, and the
    // finished file appears under its name in one step.
    int err = ::link(from.constData(), to.constData()) == 0 ? 0 : errno;
    // These codes are what a file system without hard links returns. The copy's own result
    // replaces err, so 0 and EEXIST are handled below as for the link.
    if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS) err = CopyExclusive(out.fileName(), d->path);
    if (err == EEXIST) return d->Fail(kErrFileWrite, QStringLiteral("The file %1 exists already").arg(d->path));
    if (err != 0) return d->Fail(kErrFileWrite, QStringLiteral("Cannot write %1: %2").arg(d->path, SysError(err)));
    d->finished = true;
    // Must come before the reset: unpad refers to the spool object, and its destructor would
    // otherwise resize one already deleted.
    unpad.padded = false;
    d->spool.reset();
    return 0;
}

}  // namespace ik
