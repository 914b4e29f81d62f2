/*
 * Writes the slices of a CT series as JPEG lossless DICOM files and makes two averaged projections
 * of a slice folder. For a series, PutCommonInfo must run first: it empties the shared work object
 * and fills in what the slices have in common. SaveSlice then runs once per slice on that same
 * object, replacing the number, position, UID and pixels before it encodes and writes the file, so
 * calls on one object must not overlap. MakeCephProjections needs neither of them; it shares with
 * SaveSlice the DICOM loading and pixel access, where samples stay in the buffer of the object
 * that loaded them.
 */
#include "CtSeriesDicom.h"

#include "DicomPatch.h"
#include "IkDicom.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmjpeg/djrplol.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUuid>
#include <QtEndian>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace ctdicom {

namespace {

constexpr const char* kCtImageStorage = UID_CTImageStorage;  // 1.2.840.10008.5.1.4.1.1.2

// DCMTK and std::rename take paths as char strings, so the name is put into the file system's
// encoding first. The result must outlive the call that uses its constData(), which a temporary in
// the same expression does.
QByteArray Native(const QString& path) { return QFile::encodeName(path); }

QString NewUid()
{
    // A DICOM UID has at most 64 characters plus the terminator, so the buffer has room to spare.
    char uid[100];
    dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT);
    return QString::fromLatin1(uid);
}

void PutText(DcmItem* item, const DcmTagKey& key, const QString& value)
{
    // Values go in as UTF-8. PutCommonInfo hands the dataset to EncodeDatasetTexts together with
    // the character set once its texts are in.
    item->putAndInsertString(key, value.toUtf8().constData());
}

// An integer string (IS) of a capture's value: a decimal is rounded, as IS carries no fraction; a text that is no
// number is left out.
QString IntegerString(const QString& text)
{
    const QString t = text.trimmed();
    static const QRegularExpression integer(QStringLiteral("^[+-]?\\d{1,12}$"));
    if (t.isEmpty() || integer.match(t).hasMatch())
        return t;
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v) || std::fabs(v) > 2147483647.0)
        return QString();
    // Halves round away from zero: "12.5" gives "13" and "-12.5" gives "-13".
    return QString::number(std::llround(v));
}

// The float as the decimal it was written as: 0.2f is taken as 0.2, not as 0.20000000298...
double Widened(float value)
{
    if (!std::isfinite(value))
        return double(value);
    char buf[64];
    // to_chars without a precision writes the shortest decimal that reads back as the same float.
    // Parsing that text as a double then gives the double nearest to the decimal, not to the
    // float's binary value.
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    // Preset because from_chars leaves its output alone when it fails.
    double out = double(value);
    std::from_chars(buf, r.ptr, out);
    return out;
}

// "%4.2f" without a negative zero.
QString Fixed2(double value)
{
    QString s = QString::asprintf("%4.2f", value);
    // A small negative such as -0.004 rounds to "-0.00"; it is written as "0.00" instead.
    if (s.trimmed() == QLatin1String("-0.00"))
        s = QString::asprintf("%4.2f", 0.0);
    return s;
}

// Scientific parts made short: no '+' or leading zeros in the exponent, no trailing zeros in the mantissa.
std::string Compact(std::string s)
{
    // Shortens "1.500e+07" to "1.5e7" and "1e-05" to "1e-5". Text without an exponent comes back
    // unchanged.
    const size_t e = s.find_first_of("eE");
    if (e == std::string::npos)
        return s;
    std::string mant = s.substr(0, e), exp = s.substr(e + 1);
    // Zeros may go only after a decimal point: in "100e5" they are part of the number.
    if (mant.find('.') != std::string::npos) {
        while (!mant.empty() && mant.back() == '0')
            mant.pop_back();
        if (!mant.empty() && mant.back() == '.')
            mant.pop_back();
    }
    std::string sign;
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
        if (exp[0] == '-')
            sign = "-";
        exp.erase(0, 1);
    }
    // Keeps the last digit, so an exponent of "00" becomes "0" and not an empty text.
    while (exp.size() > 1 && exp[0] == '0')
        exp.erase(0, 1);
    return mant + "e" + sign + exp;
}

// A slice's samples: raw (16-bit little endian) or a DICOM file's pixels. Either keeps its buffer alive.
struct Samples {
    std::unique_ptr<DcmFileFormat> file;  // owns the pixels of a DICOM source
    std::vector<Uint16> raw;
    // Tells the sample depth as well: readers test words first and turn to bytes when it is null.
    // The pointer leads into raw or into the dataset of file, so it must not be used after either
    // is released.
    const Uint16* words = nullptr;
    const Uint8* bytes = nullptr;  // 8-bit samples
    size_t count = 0;

    Uint16 At(size_t i) const { return words ? words[i] : Uint16(bytes[i]); }
};

bool LooksLikeDicom(const QString& path)
{
    // The ending alone decides here; other names are judged by content, where a DICOM file has a
    // 128-byte preamble followed by the letters DICM.
    if (path.endsWith(QLatin1String(".dcm"), Qt::CaseInsensitive))
        return true;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(128))
        return false;
    return f.read(4) == "DICM";
}

// The decoded pixels of a loaded dataset (first samples on), taken where they lie. False when there are none a
// gray 8- or 16-bit reader can take.
bool DatasetPixels(DcmDataset* ds, Samples* out, QString* why)
{
    // The codecs must be known before chooseRepresentation below, or compressed pixels could not
    // be decoded.
    ik::RegisterCodecs();
    Uint16 bits = 0, spp = 1;
    if (ds->findAndGetUint16(DCM_BitsAllocated, bits).bad() || (bits != 8 && bits != 16)) {
        *why = QStringLiteral("bits allocated %1 is neither 8 nor 16").arg(bits);
        return false;
    }
    ds->findAndGetUint16(DCM_SamplesPerPixel, spp);
    if (spp != 1) {
        *why = QStringLiteral("%1 samples per pixel").arg(spp);
        return false;
    }
    // Changes the dataset itself to uncompressed little endian. The sample pointers are fetched
    // afterwards, so they refer to the decoded pixels.
    const OFCondition c = ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
    if (c.bad() || !ds->canWriteXfer(EXS_LittleEndianExplicit)) {
        *why = QStringLiteral("pixels cannot be decompressed: %1").arg(QString::fromLatin1(c.bad() ? c.text()
                                                                                               : "unknown syntax"));
        return false;
    }
    DcmElement* el = nullptr;
    if (ds->findAndGetElement(DCM_PixelData, el).bad() || !el) {
        *why = QStringLiteral("no pixel data");
        return false;
    }
    // The length is in bytes and spans all frames, so count may exceed one slice; callers use just
    // the leading samples they need.
    const Uint32 length = el->getLength();
    if (bits == 16) {
        Uint16* w = nullptr;
        // A null array is accepted when the element is empty. The count is then 0, and it is left
        // to the caller to treat the slice as too short.
        if (el->getUint16Array(w).bad() || (!w && length)) {
            *why = QStringLiteral("pixel data not readable as 16-bit samples");
            return false;
        }
        out->words = w;
        out->count = length / 2;
    } else {
        Uint8* b = nullptr;
        if (el->getUint8Array(b).bad() || (!b && length)) {
            *why = QStringLiteral("pixel data not readable as 8-bit samples");
            return false;
        }
        out->bytes = b;
        out->count = length;
    }
    return true;
}

// Loads a DICOM file whole. False when it is no readable DICOM file.
bool LoadDicom(const QString& path, DcmFileFormat& ff, QString* why)
{
    ik::RegisterCodecs();
    // ERM_autoDetect also takes a bare dataset that has no file header.
    const OFCondition c = ff.loadFile(Native(path).constData(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength,
                                      ERM_autoDetect);
    if (c.bad()) {
        *why = QString::fromLatin1(c.text());
        return false;
    }
    return true;
}

// Makes at least count samples available in out, or returns the reason with a text in why. Written
// serves as the success value here, although nothing has been written yet; SaveSlice goes on with
// that value alone.
SliceStatus ReadSource(const QString& path, size_t count, Samples* out, QString* why)
{
    QFile f(path);
    if (!QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot open %1").arg(path);
        return SliceStatus::SourceMissing;
    }
    if (LooksLikeDicom(path)) {
        f.close();
        // The file object is stored in out, not in a local, because the sample pointers set by
        // DatasetPixels lead into its dataset.
        out->file = std::make_unique<DcmFileFormat>();
        QString reason;
        if (!LoadDicom(path, *out->file, &reason) || !DatasetPixels(out->file->getDataset(), out, &reason)) {
            *why = QStringLiteral("cannot read the pixels of %1: %2").arg(path, reason);
            return SliceStatus::SourceUnreadable;
        }
        if (out->count < count) {
            *why = QStringLiteral("%1 holds %2 samples, %3 needed").arg(path).arg(out->count).arg(count);
            return SliceStatus::SourceShort;
        }
        return SliceStatus::Written;
    }
    // Raw samples take two bytes each: 512 x 512 pixels need 524288 bytes. A longer file is
    // accepted and its surplus is not read.
    if (size_t(f.size()) < count * 2) {
        *why = QStringLiteral("%1 holds %2 bytes, %3 needed").arg(path).arg(f.size()).arg(count * 2);
        return SliceStatus::SourceShort;
    }
    out->raw.resize(count);
    const qint64 want = qint64(count * 2);
    // The size was checked above, but a read can still fail or end early, so the byte count is
    // compared again.
    if (f.read(reinterpret_cast<char*>(out->raw.data()), want) != want) {
        *why = QStringLiteral("%1 ended before %2 bytes").arg(path).arg(want);
        return SliceStatus::SourceShort;
    }
    // Raw files are little endian, so the samples are swapped on a big-endian host and left as
    // they are elsewhere.
    if constexpr (QSysInfo::ByteOrder != QSysInfo::LittleEndian)
        for (Uint16& v : out->raw)
            v = qFromLittleEndian(v);
    out->words = out->raw.data();
    out->count = count;
    return SliceStatus::Written;
}

} // namespace

// Writes a double as a DICOM decimal string (DS), which may hold at most 16 characters, losing as
// little precision as that allows. An empty result means there is no such form.
QString DecimalString(double value)
{
    // Not a number nor an infinity has a decimal form.
    if (!std::isfinite(value))
        return QString();
    // Also catches negative zero, which would otherwise come out as "-0".
    if (value == 0)
        return QStringLiteral("0");
    constexpr size_t kMax = 16;
    char buf[64];
    // The shortest text that reads back as the same double, when it fits.
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    std::string s = Compact(std::string(buf, r.ptr));
    if (s.size() <= kMax)
        return QString::fromStdString(s);
    // Otherwise as many significant digits as fit, fixed or scientific.
    for (int digits = 17; digits >= 1; --digits) {
        // Precision drops one digit per round, fixed form tried first. 1/3 has 18 characters at
        // its shortest and ends as "0.33333333333333" with 14 digits.
        r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, digits);
        s = Compact(std::string(buf, r.ptr));
        if (s.size() <= kMax)
            return QString::fromStdString(s);
        // Scientific form can save a digit for small values: 0.00012345678901234567 fits as
        // "1.23456789012e-4" with 12 digits, where the fixed form of 12 digits takes 17
        // characters. The precision here counts digits after the point, hence digits - 1.
        r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, digits - 1);
        s = Compact(std::string(buf, r.ptr));
        if (s.size() <= kMax)
            return QString::fromStdString(s);
    }
    return QString();
}

// Resets work and fills in the elements shared by the slices of a series; SaveSlice adds the rest.
// It may change info: an empty accession number is filled in. The log target may be empty, in
// which case the progress lines are dropped.
void PutCommonInfo(DcmFileFormat& work, IMAGE_INFO& info, const QString& characterSet, const QString& stamp,
                   const LogLine& log)
{
    auto say = [&log](const char* line) {
        if (log)
            log(QString::fromLatin1(line));
    };
    DcmMetaInfo* meta = work.getMetaInfo();
    DcmDataset* ds = work.getDataset();
    // A new series starts on an empty object: nothing of the last one may stay behind, its frame of reference least
    // of all.
    meta->clear();
    ds->clear();

    meta->putAndInsertString(DCM_MediaStorageSOPClassUID, kCtImageStorage);
    // A generated UID goes into work alone and info keeps its empty field, so another call with
    // the same record makes a different one. The same holds for the study UID below.
    PutText(ds, DCM_SeriesInstanceUID, info.SeriesInstanceUID.isEmpty() ? NewUid() : info.SeriesInstanceUID);
    ds->putAndInsertString(DCM_ImageType, "ORIGINAL\\PRIMARY\\AXIAL");
    PutText(ds, DCM_SpecificCharacterSet, characterSet);
    PutText(ds, DCM_InstitutionAddress, info.InstitutionAddress);
    PutText(ds, DCM_ImageAndFluoroscopyAreaDoseProduct, info.ImageAndFluoroscopyAreaDoseProduct);
    say("CreateDicomCommonInfo 1");

    ds->putAndInsertString(DCM_SOPClassUID, kCtImageStorage);
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    PutText(ds, DCM_DistanceSourceToDetector, info.DistanceSourceToDetector);
    PutText(ds, DCM_DistanceSourceToPatient, info.DistanceSourceToPatient);
    // Exposure time and, further down, tube current are IS elements, so decimals from the record
    // are rounded first.
    PutText(ds, DCM_ExposureTime, IntegerString(info.ExposureTime));
    PutText(ds, DCM_FieldOfViewDimensions, info.FieldOfViewDimensions);
    PutText(ds, DCM_PatientName, info.PatientName);
    PutText(ds, DCM_PatientID, info.PatientID);
    PutText(ds, DCM_PatientBirthDate, info.PatientBirthDate);
    PutText(ds, DCM_PatientSex, info.PatientSex);
    // The record's age may be plain years ("46"); the element takes the "046Y" form.
    PutText(ds, DCM_PatientAge, DicomPatch::AgeString(info.PatientAge));
    PutText(ds, DCM_StudyInstanceUID, info.StudyInstanceUID.isEmpty() ? NewUid() : info.StudyInstanceUID);
    PutText(ds, DCM_StudyDate, info.StudyDate);
    PutText(ds, DCM_StudyTime, info.StudyTime);
    PutText(ds, DCM_InstitutionName, info.InstitutionName);
    PutText(ds, DCM_ReferringPhysicianName, info.ReferringPhysicianName);
    say("CreateDicomCommonInfo 2");

    // (0008,0096) is a sequence: the record's text for it has no place in the file.
    PutText(ds, DCM_StudyDescription, info.StudyDescription);
    // The number is the stamp without its first character: "12345" gives "2345". Storing it in
    // info lets the caller see the number that went into the file.
    if (info.AccessionNumber.isEmpty())
        info.AccessionNumber = stamp.mid(1);
    PutText(ds, DCM_AccessionNumber, info.AccessionNumber);
    PutText(ds, DCM_Modality, info.Modality);
    PutText(ds, DCM_SeriesNumber, info.SeriesNumber);
    // The study's date and time stand in for those of the series, the content and the acquisition.
    PutText(ds, DCM_SeriesDate, info.StudyDate);
    PutText(ds, DCM_SeriesTime, info.StudyTime);
    PutText(ds, DCM_ContentDate, info.StudyDate);
    PutText(ds, DCM_ContentTime, info.StudyTime);
    PutText(ds, DCM_AcquisitionDate, info.StudyDate);
    PutText(ds, DCM_AcquisitionTime, info.StudyTime);
    ds->putAndInsertString(DCM_Manufacturer, "QMZTESK");
    PutText(ds, DCM_ManufacturerModelName, info.ManufacturerModelName);
    // Rows run along x and columns along y, so the slices stack along z. SaveSlice relies on this:
    // between slices of a series only the z of the position changes.
    ds->putAndInsertString(DCM_ImageOrientationPatient, "1\\0.0\\0.0\\0.0\\1\\0.0");
    // A window is a centre and a width: half of one, or an empty one, is no window and is left out.
    if (!info.WindowCenter.trimmed().isEmpty() && !info.WindowWidth.trimmed().isEmpty()) {
        PutText(ds, DCM_WindowCenter, info.WindowCenter);
        PutText(ds, DCM_WindowWidth, info.WindowWidth);
    }
    PutText(ds, DCM_RescaleIntercept, info.RescaleIntercept);
    PutText(ds, DCM_RescaleSlope, info.RescaleSlope);
    PutText(ds, DCM_KVP, info.KVP);
    PutText(ds, DCM_XRayTubeCurrent, IntegerString(info.XZorTubeCurrent));
    // Widened keeps the float's own digits: 0.2f is written as "0.2", not as 0.2000000029.... The
    // backslash separates the two values of the element.
    PutText(ds, DCM_PixelSpacing,
            DecimalString(Widened(info.VoxelX)) + QLatin1Char('\\') + DecimalString(Widened(info.VoxelY)));
    PutText(ds, DCM_SliceThickness, info.SliceThickness);
    say("CreateDicomCommonInfo 3");

    // A starting value; SaveSlice replaces it with the slice's own number.
    ds->putAndInsertString(DCM_InstanceNumber, "1");
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    // Unsigned 16-bit samples, in step with SaveSlice, which stores Uint16 pixels for 8-bit
    // sources too. HighBit has to stay one below BitsStored.
    ds->putAndInsertUint16(DCM_BitsAllocated, 16);
    ds->putAndInsertUint16(DCM_BitsStored, 16);
    ds->putAndInsertUint16(DCM_HighBit, 15);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);

    // Comes last so that the texts put in above are all there to be encoded. What SaveSlice
    // inserts itself later are numbers and a UID.
    ik::EncodeDatasetTexts(ds, characterSet);
}

// Writes one slice of the series; index counts from 0. The elements set here replace those of the
// previous slice, so work can be reused call after call, but after a failure it may hold part of
// the new slice. error may be null; otherwise it is set on each return and is empty on success.
SliceStatus SaveSlice(DcmFileFormat& work, const IMAGE_INFO& info, const QString& source, const QString& target,
                      int index, int width, int height, QString* error)
{
    auto done = [error](SliceStatus status, const QString& why) {
        if (error)
            *error = why;
        return status;
    };
    // Rows and Columns are unsigned 16-bit elements, so 65535 is the largest side they can hold.
    if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF)
        return done(SliceStatus::NotEncodable, QStringLiteral("no slice of %1 x %2 pixels").arg(width).arg(height));
    // Widened before multiplying, since 65535 * 65535 would overflow an int.
    const size_t count = size_t(width) * size_t(height);
    Samples samples;
    QString why;
    // The source is read before the dataset is touched, so a missing or short source leaves work
    // as it was.
    const SliceStatus read = ReadSource(source, count, &samples, &why);
    if (read != SliceStatus::Written)
        return done(read, why);

    DcmDataset* ds = work.getDataset();
    ds->putAndInsertUint16(DCM_Rows, Uint16(height));
    ds->putAndInsertUint16(DCM_Columns, Uint16(width));
    ds->putAndInsertString(DCM_InstanceNumber, QByteArray::number(index + 1).constData());
    // A caller that records the image under a UID of its own hands it in; the file must carry the same one.
    const QString sop = info.SOPInstanceUID.trimmed().isEmpty() ? NewUid() : info.SOPInstanceUID.trimmed();
    ds->putAndInsertString(DCM_SOPInstanceUID, sop.toLatin1().constData());
    const double sp = Widened(info.VoxelX);
    // Integer halving: a height of 401 gives 200. This is the index of the slice that lies at z =
    // 0.
    const int h = info.ImageHeight / 2;
    const double x = sp * 0.5 * info.ImageWidth;
    // VoxelX serves as the step between slices. With 0.2 and an ImageHeight of 400, index 0 lies
    // at z = 40.00 and index 1 at 39.80; the slice location is the negative of that, -40.00 and
    // -39.80.
    const double z = h * sp - index * sp;
    ds->putAndInsertString(DCM_SliceLocation, Fixed2(index * sp - h * sp).toLatin1().constData());
    const QString position = Fixed2(x) + QLatin1Char('\\') + Fixed2(-x) + QLatin1Char('\\') + Fixed2(z);
    ds->putAndInsertString(DCM_ImagePositionPatient, position.toLatin1().constData());

    // Belongs to this method until the insert below hands it to the dataset, so the failure path
    // in between has to delete it.
    auto* pixels = new DcmPixelData(DCM_PixelData);
    Uint16* dst = nullptr;
    if (pixels->createUint16Array(Uint32(count), dst).bad() || !dst) {
        delete pixels;
        return done(SliceStatus::NotEncodable, QStringLiteral("no memory for %1 samples").arg(count));
    }
    // 8-bit samples are widened without scaling: 200 stays 200.
    if (samples.words)
        std::copy(samples.words, samples.words + count, dst);
    else
        std::copy(samples.bytes, samples.bytes + count, dst);
    samples = Samples();  // the source's memory goes before the encoder takes its own
    // OFTrue replaces the pixel element left by the previous slice, whose compressed data goes
    // with it.
    ds->insert(pixels, OFTrue);
    ik::CompleteForStorage(ds);
    // The CT series asks for a laterality even when there is none to give.
    if (!ds->tagExists(DCM_Laterality))
        ds->insertEmptyElement(DCM_Laterality);

    ik::RegisterCodecs();
    // Predictor 1 is what the SV1 transfer syntax prescribes, and a point transform of 0 drops no
    // bits, so the pixels come back exactly.
    DJ_RPLossless params(1, 0);
    const OFCondition c = ds->chooseRepresentation(EXS_JPEGProcess14SV1, &params);
    // The result code alone is not relied on: canWriteXfer confirms that the dataset can really be
    // written in this syntax.
    if (c.bad() || !ds->canWriteXfer(EXS_JPEGProcess14SV1))
        return done(SliceStatus::NotEncodable,
                    QStringLiteral("cannot encode JPEG lossless: %1")
                        .arg(QString::fromLatin1(c.bad() ? c.text() : "no encoder took the pixels")));

    // A complete file takes the target's name, or nothing does.
    const QString part = target + QStringLiteral(".part-") + QUuid::createUuid().toString(QUuid::Id128);
    QString err;
    if (ik::WriteFileFormat(work, part, 12, &err) != 0) {
        QFile::remove(part);
        return done(SliceStatus::WriteFailed, QStringLiteral("cannot write %1: %2").arg(target, err));
    }
    // On POSIX systems std::rename replaces an existing target in one step, whereas QFile::rename
    // refuses when the name is taken.
    if (std::rename(Native(part).constData(), Native(target).constData()) != 0) {
        QFile::remove(part);
        return done(SliceStatus::WriteFailed, QStringLiteral("cannot write %1").arg(target));
    }
    return done(SliceStatus::Written, QString());
}

namespace {

// Adds one slice's row to each projection: row0 (R means, each over C values) and row1 (C means, each over R
// values). Samples past what the slice holds count as 0.
void Project(const Samples& v, size_t rows, size_t cols, Uint16* row0, Uint16* row1)
{
    // The slice is walked as cols runs of rows samples, sample r of run b being at b * rows + r.
    // With rows = 2, cols = 3 and samples 1 to 6, the runs are (1,2), (3,4) and (5,6): row1
    // becomes 1, 3, 5 and row0 becomes 3, 4.
    std::vector<uint64_t> sum0(rows, 0);
    // Samples beyond one slice, such as further frames, are left out.
    const size_t n = std::min(v.count, rows * cols);
    for (size_t b = 0; b < cols; ++b) {
        uint64_t sum1 = 0;
        const size_t base = b * rows;
        // The test comes before the subtraction because size_t would wrap when base lies past n.
        // With n = 5 and rows = 4, run 1 has one sample and run 2 has none.
        const size_t end = std::min(rows, n > base ? n - base : 0);
        if (v.words) {
            const Uint16* p = v.words + base;
            for (size_t r = 0; r < end; ++r) {
                sum0[r] += p[r];
                sum1 += p[r];
            }
        } else {
            const Uint8* p = v.bytes + base;
            for (size_t r = 0; r < end; ++r) {
                sum0[r] += p[r];
                sum1 += p[r];
            }
        }
        // Divides by the full run length even when samples are missing, which is what makes them
        // count as 0. The fraction is dropped, and a mean of 16-bit samples fits 16 bits again.
        row1[b] = Uint16(sum1 / rows);
    }
    for (size_t r = 0; r < rows; ++r)
        row0[r] = Uint16(sum0[r] / cols);
}

bool WriteWhole(const QString& path, const std::vector<Uint16>& values)
{
    // QSaveFile writes to a temporary file and renames it in commit(), so a failed write leaves an
    // earlier file of that name intact.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray bytes(qsizetype(values.size() * 2), Qt::Uninitialized);
    // The output is little endian on any host, like the raw slices that are read.
    qToLittleEndian<Uint16>(values.data(), qsizetype(values.size()), bytes.data());
    return f.write(bytes) == bytes.size() && f.commit();
}

// The folder's files of the pattern in name order (no hidden files, no folders).
QStringList Slices(const QDir& dir, const QString& pattern)
{
    QStringList names = dir.entryList({pattern}, QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    // Plain text order, in which "10.raw" comes before "2.raw"; numbered names need leading zeros.
    // The place in this list becomes the slice's line in the projections.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// Reduces each slice of the folder to one line in each of two images, written to the subfolder
// ceph. Returns 0 when slice 0000 is missing or gives no usable size, otherwise 1; later slices
// that fail to load and outputs that fail to write are reported through the log alone. sliceCount
// may be null and counts the files found, including those that fail to load.
int MakeCephProjections(const QString& folder, int rawWidth, int rawHeight, int* sliceCount, const LogLine& log)
{
    auto say = [&log](const QString& line) {
        if (log)
            log(line);
    };
    // Set first, so the early returns below report 0 slices.
    if (sliceCount)
        *sliceCount = 0;
    const QDir dir(folder);
    // The first slice decides the kind for the whole folder, and DICOM wins when both kinds are
    // there. Raw files carry no size, so they also need a positive one from the caller.
    const bool dicom = QFileInfo(dir.filePath(QStringLiteral("0000.dcm"))).isFile();
    const bool raw = !dicom && rawWidth > 0 && rawHeight > 0 &&
                     QFileInfo(dir.filePath(QStringLiteral("0000.raw"))).isFile();
    if (!dicom && !raw)
        return 0;
    const QString ceph = dir.filePath(QStringLiteral("ceph"));
    const QString uncomp = dir.filePath(QStringLiteral("uncomp"));
    dir.mkpath(QStringLiteral("ceph"));
    if (dicom)
        dir.mkpath(QStringLiteral("uncomp"));

    size_t rows = 0, cols = 0;
    if (dicom) {
        DcmFileFormat first;
        QString why;
        Uint16 r = 0, c = 0;
        // Zero sizes are refused because Project divides by both. The size of this slice is then
        // applied to all the others.
        if (!LoadDicom(dir.filePath(QStringLiteral("0000.dcm")), first, &why) ||
            first.getDataset()->findAndGetUint16(DCM_Rows, r).bad() ||
            first.getDataset()->findAndGetUint16(DCM_Columns, c).bad() || r == 0 || c == 0) {
            say(QStringLiteral("status bad"));
            return 0;
        }
        rows = r;
        cols = c;
    } else {
        // Opened just to see that it can be read; the samples are read in the loop below.
        if (!QFile(dir.filePath(QStringLiteral("0000.raw"))).open(QIODevice::ReadOnly)) {
            say(QStringLiteral("status bad"));
            return 0;
        }
        rows = size_t(rawHeight);
        cols = size_t(rawWidth);
    }

    const QStringList names = Slices(dir, dicom ? QStringLiteral("*.dcm") : QStringLiteral("*.raw"));
    const size_t n = size_t(names.size());
    if (sliceCount)
        *sliceCount = int(n);
    // One line per slice: 200 slices of 512 x 512 give two images of 200 lines with 512 values
    // each. The zero fill is what stays for slices that cannot be loaded.
    std::vector<Uint16> lateral(n * rows, 0), frontal(n * cols, 0);
    const size_t perSlice = rows * cols;

    for (size_t s = 0; s < n; ++s) {
        const QString path = dir.filePath(names[int(s)]);
        Samples v;
        QString why;
        bool ok = false;
        if (dicom) {
            const QString copy = QDir(uncomp).filePath(names[int(s)]);
            auto ff = std::make_unique<DcmFileFormat>();
            // DatasetPixels also decompresses the dataset, so the copy saved next holds plain
            // pixels.
            ok = LoadDicom(path, *ff, &why) && DatasetPixels(ff->getDataset(), &v, &why);
            if (ok) {
                const OFCondition c = ff->saveFile(Native(copy).constData(), EXS_LittleEndianExplicit,
                                                   EET_ExplicitLength, EGL_recalcGL, EPD_noChange);
                if (c.bad()) {
                    // Removes an incomplete copy, but the slice still counts: its pixels are in
                    // memory and go into the projections.
                    QFile::remove(copy);
                    say(QStringLiteral("cannot write %1: %2").arg(copy, QString::fromLatin1(c.text())));
                }
                // The dataset must outlive the block, as v points into it. Moving the pointer does
                // not move the object, so v.words and v.bytes stay valid.
                v.file = std::move(ff);
            } else {
                QFile::remove(copy);  // a copy of an earlier run is not this slice
            }
        } else {
            QFile f(path);
            if (f.open(QIODevice::ReadOnly)) {
                // Zeroed before reading, so a file that ends early leaves zeros in the remaining
                // samples.
                v.raw.assign(perSlice, 0);
                const qint64 got = f.read(reinterpret_cast<char*>(v.raw.data()), qint64(perSlice * 2));
                // A negative result is a read error; a short or even empty file still counts as
                // loaded.
                ok = got >= 0;
                if (ok) {
                    if constexpr (QSysInfo::ByteOrder != QSysInfo::LittleEndian)
                        for (Uint16& x : v.raw)
                            x = qFromLittleEndian(x);
                    v.words = v.raw.data();
                    // The full size even after a short read, as the rest holds zeros. The check
                    // after the loading therefore does not report a raw slice a second time.
                    v.count = perSlice;
                    if (size_t(got) < perSlice * 2)
                        say(QStringLiteral("%1 holds %2 of %3 bytes; the rest counts as 0")
                                .arg(path)
                                .arg(got)
                                .arg(perSlice * 2));
                }
            }
        }
        if (!ok) {
            say(QStringLiteral(" Image load fail"));
            continue;  // its rows stay 0
        }
        if (v.count < perSlice)
            say(QStringLiteral("%1 holds %2 of %3 samples; the rest counts as 0").arg(path).arg(v.count).arg(perSlice));
        // Each slice writes its own line s, so a skipped slice does not shift the ones after it.
        Project(v, rows, cols, lateral.data() + s * rows, frontal.data() + s * cols);
    }

    const QString lateralPath = QDir(ceph).filePath(QStringLiteral("0000.raw"));
    const QString frontalPath = QDir(ceph).filePath(QStringLiteral("0001.raw"));
    // The two images are written independently: when the first fails, the second is still tried.
    if (!WriteWhole(lateralPath, lateral))
        say(QStringLiteral("cannot write %1").arg(lateralPath));
    if (!WriteWhole(frontalPath, frontal))
        say(QStringLiteral("cannot write %1").arg(frontalPath));
    return 1;
}

} // namespace ctdicom
