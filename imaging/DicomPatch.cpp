/*
 * Copies DICOM files with changed header texts, or reads such texts without writing. The copying
 * functions share one path: Load brings the whole file into memory, the data set is edited there,
 * and Save writes a temporary file and renames it over the destination. A failure before the
 * rename therefore leaves the destination as it was. Reading element texts takes its own shorter
 * path, which stops before the pixels. The state kept between calls is the one-time decoder
 * registration and the random salt behind replacement UIDs, which makes the UIDs of separately
 * exported slices agree within one run.
 */
#include "DicomPatch.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>

#include <QCryptographicHash>
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUuid>
#include <cstdio>
#include <mutex>

namespace DicomPatch {

namespace {

void RegisterDecoders()
{
    // Registration is process-wide and never undone: other threads may be decoding.
    static std::once_flag once;
    // A second thread arriving during the first registration waits here until it is complete, so
    // Load does not go on with half the decoders in place.
    std::call_once(once, [] {
        DJDecoderRegistration::registerCodecs();
        DJLSDecoderRegistration::registerCodecs();
    });
}

OFFilename Native(const QString& path) { return OFFilename(QFile::encodeName(path).constData()); }

// Gives the first value of the element, trimmed. A missing element and an empty one both come back
// empty, and the callers treat them alike. Latin-1 is enough because it is used for dates, times
// and UIDs, which are ASCII.
QString Text(DcmItem* item, const DcmTagKey& key)
{
    OFString v;
    if (item->findAndGetOFString(key, v).good())
        return QString::fromLatin1(v.c_str()).trimmed();
    return {};
}

// Replaces the element when the data set has it and inserts it otherwise. An empty value gives an
// empty element rather than removing it.
void Put(DcmItem* item, const DcmTagKey& key, const QString& value)
{
    item->putAndInsertString(key, value.toUtf8().constData());
}

// A missing or empty UID is left alone, so no UID is made up for a file that had none.
void ReplaceUid(DcmItem* item, const DcmTagKey& key)
{
    const QString old = Text(item, key);
    if (!old.isEmpty())
        Put(item, key, ReplacementUid(old));
}


Result Load(const QString& source, DcmFileFormat& ff)
{
    Result r;
    RegisterDecoders();
    // The transfer syntax is detected from the file. Values longer than 4096 bytes, typically the
    // pixels, are not read yet but stay behind in the file until they are needed.
    const OFCondition c = ff.loadFile(Native(source), EXS_Unknown, EGL_noChange, 4096);
    if (c.bad()) {
        r.error = QStringLiteral("cannot read %1 as DICOM: %2").arg(source, QString::fromLatin1(c.text()));
        return r;
    }
    // Pulls in those long values now. The destination may be the source itself, as in
    // PutNumericTexts, and a value fetched later would then be looked for in a file that has been
    // replaced.
    ff.loadAllDataIntoMemory();
    // Bytes without a meta header parse as a data set of whatever they hold: a truncated file's zero preamble
    // becomes group-0000 elements only. That is no image.
    DcmDataset* ds = ff.getDataset();
    // One element outside group 0000 is enough to accept the file, and the loop stops at it. An
    // empty data set fails the same test.
    bool anyElement = false;
    for (unsigned long i = 0; ds && i < ds->card() && !anyElement; ++i)
        anyElement = ds->getElement(i)->getGTag() != 0x0000;
    if (!anyElement) {
        r.error = QStringLiteral("no DICOM data set in %1").arg(source);
        return r;
    }
    r.ok = true;
    return r;
}

// Writes next to the destination and renames over it, so an old file is only
// replaced by a complete new one.
Result Save(DcmFileFormat& ff, const QString& destination, E_TransferSyntax xfer)
{
    Result r;
    // The temporary name extends the destination's own path, so both lie in the same directory and
    // the rename does not have to cross file systems. The random part keeps two saves to one
    // destination from sharing a temporary file.
    const QString tmp = destination + QStringLiteral(".part-") + QUuid::createUuid().toString(QUuid::Id128);
    // EWM_updateMeta brings the SOP class and instance UIDs of the meta header into line with the
    // data set, which matters after HideIdentity has replaced the instance UID. Group lengths are
    // recalculated because edited texts change them.
    const OFCondition c = ff.saveFile(Native(tmp), xfer, EET_UndefinedLength, EGL_recalcGL, EPD_noChange, 0, 0,
                                      EWM_updateMeta);
    if (c.bad()) {
        QFile::remove(tmp);
        r.error = QStringLiteral("cannot write %1: %2").arg(destination, QString::fromLatin1(c.text()));
        return r;
    }
    if (std::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(destination).constData()) != 0) {
        QFile::remove(tmp);
        r.error = QStringLiteral("cannot replace %1").arg(destination);
        return r;
    }
    r.ok = true;
    return r;
}

} // namespace

void HideIdentity(DcmDataset* ds)
{
    Put(ds, DCM_PatientName, HiddenIdentity::Name());
    Put(ds, DCM_PatientID, HiddenIdentity::Id());
    // The study date is read from the data set, so a caller that fills in a missing one has to do
    // so before this call. Otherwise the birth date becomes the fixed 19000101.
    Put(ds, DCM_PatientBirthDate, HiddenIdentity::BirthDate(Text(ds, DCM_StudyDate)));
    Put(ds, DCM_PatientAge, HiddenIdentity::Age());
    // remove() detaches the element and hands it to the caller, hence the delete. It returns null
    // for an element the file lacks, and deleting null does nothing.
    for (const DcmTagKey& k : {DCM_OtherPatientIDsSequence, DCM_RETIRED_OtherPatientIDs, DCM_OtherPatientNames,
                               DCM_PatientAddress, DCM_PatientTelephoneNumbers, DCM_PatientMotherBirthName})
        delete ds->remove(k);
    // A de-identified copy must not be linkable to the original through its UIDs.
    for (const DcmTagKey& k : {DCM_StudyInstanceUID, DCM_SeriesInstanceUID, DCM_SOPInstanceUID, DCM_FrameOfReferenceUID})
        ReplaceUid(ds, k);
}

static void WriteUtf8Name(DcmDataset* ds, const QString& name)
{
    // Move the other texts to UTF-8 too, so the new character set is true for all of them.
    ds->convertToUTF8();
    ds->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    // The name goes in after the conversion. Set earlier, its UTF-8 bytes would be taken for text
    // in the old character set and converted a second time.
    ds->putAndInsertString(DCM_PatientName, name.toUtf8().constData());
}

QString HiddenIdentity::BirthDate(const QString& studyDate)
{
    const QString d = ValidDate(studyDate);
    if (d.isEmpty())
        return QStringLiteral("19000101");
    // Study date 20240315 gives 2024 - 32 = 1992, so "19920101", which makes the patient 32 on the
    // study date as the hidden age says. The lower bound of 1 and the padding keep the year at
    // four digits for very early study years.
    return QString::number(std::max(1, d.left(4).toInt() - 32)).rightJustified(4, QLatin1Char('0')) +
           QStringLiteral("0101");
}

// "7" becomes "007Y" and "045M" stays as it is. "32Y" and "1234" match neither pattern and give an
// empty text.
QString AgeString(const QString& ageIn)
{
    const QString age = ageIn.trimmed();
    static const QRegularExpression full(QStringLiteral("^\\d{3}[DWMY]$"));
    static const QRegularExpression digits(QStringLiteral("^\\d{1,3}$"));
    if (full.match(age).hasMatch())
        return age;
    if (digits.match(age).hasMatch())
        return age.rightJustified(3, QLatin1Char('0')) + QLatin1Char('Y');
    return {};
}

QString ValidDate(const QString& date)
{
    const QString d = date.trimmed();
    // The length is checked first, so only the compact eight-character form reaches the parser.
    // "20230229" has the right length but is no calendar day and gives an empty text.
    if (d.length() != 8)
        return {};
    const QDate q = QDate::fromString(d, QStringLiteral("yyyyMMdd"));
    return q.isValid() ? d : QString();
}

QString ReplacementUid(const QString& uid)
{
    // Drawn once per run from the system's random generator. It is part of every hash, so the same
    // UID maps to the same replacement during the run but to another one after a restart.
    static const QByteArray salt = [] {
        QByteArray b(32, 0);
        for (char& c : b)
            c = char(QRandomGenerator::system()->generate() & 0xFF);
        return b;
    }();
    const QByteArray h = QCryptographicHash::hash(salt + uid.toLatin1(), QCryptographicHash::Sha256);
    unsigned __int128 v = 0;
    // Takes the first 16 bytes of the hash as one big-endian 128-bit number. That has at most 39
    // decimal digits, so with the five characters of "2.25." the result is at most 44 long, within
    // the 64 a UID may have.
    for (int i = 0; i < 16; ++i)
        v = (v << 8) | uint8_t(h[i]);
    QString digits;
    // Digits come out lowest first and are put in front: 305 yields 5, then 0, then 3. The test at
    // the end makes zero come out as "0" instead of nothing.
    do {
        digits.prepend(QChar('0' + int(v % 10)));
        v /= 10;
    } while (v != 0);
    return QStringLiteral("2.25.") + digits;
}

Result ExportCtSlice(const QString& source, const QString& destination, bool hide, const PatientFields& patient,
                     const QString& newSeriesUid)
{
    const QFileInfo fi(source);
    if (!fi.exists() || fi.size() == 0)
        return {false, QStringLiteral("CT slice missing or empty: %1").arg(source)};
    DcmFileFormat ff;
    Result r = Load(source, ff);
    if (!r.ok)
        return r;
    DcmDataset* ds = ff.getDataset();
    // Remembered before the representation may change below, since it decides whether the slice is
    // decompressed and is the fallback for writing.
    const E_TransferSyntax original = ds->getOriginalXfer();
    // Hiding wins over the name rule. With neither flag set the name in the file stays untouched,
    // and patient.name is not used.
    if (hide)
        HideIdentity(ds);
    else if (patient.utf8Name)
        WriteUtf8Name(ds, patient.name);
    // Skipped for a hidden copy, whose series and instance UIDs HideIdentity has already replaced.
    if (!newSeriesUid.isEmpty() && !hide) {
        // A slice of a new series is a new instance too; the same source slice gets the same new UID in this run.
        Put(ds, DCM_SeriesInstanceUID, newSeriesUid);
        ReplaceUid(ds, DCM_SOPInstanceUID);
        const QString sop = Text(ds, DCM_SOPInstanceUID);
        if (!sop.isEmpty())
            ff.getMetaInfo()->putAndInsertString(DCM_MediaStorageSOPInstanceUID, sop.toLatin1().constData());
    }

    E_TransferSyntax xfer = original;
    // A slice in JPEG Process 14 keeps its compressed pixels. Any other is turned into explicit
    // little endian where its pixels can be decoded, and is otherwise written in the syntax it
    // came in.
    if (original != EXS_JPEGProcess14) {
        ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
        if (ds->canWriteXfer(EXS_LittleEndianExplicit))
            xfer = EXS_LittleEndianExplicit;
    }
    return Save(ff, destination, xfer);
}

Result PatchPatientInfo(const QString& source, const QString& destination, bool hide, const PatientFields& patient)
{
    if (!QFileInfo::exists(source))
        return {false, QStringLiteral("file not found: %1").arg(source)};
    DcmFileFormat ff;
    Result r = Load(source, ff);
    if (!r.ok)
        return r;
    DcmDataset* ds = ff.getDataset();
    // Age and birth date are written even when they fail their checks, which leaves the elements
    // empty. With hide set, HideIdentity overwrites both further down.
    Put(ds, DCM_PatientAge, AgeString(patient.age));
    Put(ds, DCM_PatientBirthDate, ValidDate(patient.birthDate));
    // Fills a gap only: a study date already in the file is kept. This comes before HideIdentity,
    // which works out the hidden birth date from it.
    if (!patient.studyDate.isEmpty() && Text(ds, DCM_StudyDate).isEmpty())
        Put(ds, DCM_StudyDate, ValidDate(patient.studyDate));
    if (!patient.studyTime.isEmpty() && Text(ds, DCM_StudyTime).isEmpty())
        Put(ds, DCM_StudyTime, patient.studyTime);
    if (hide)
        HideIdentity(ds);
    else if (patient.utf8Name)
        WriteUtf8Name(ds, patient.name);
    return Save(ff, destination, ds->getOriginalXfer());
}

} // namespace DicomPatch

// ===== numeric texts of an exported copy (dose and exposure time)
namespace DicomPatch {

Result PutNumericTexts(const QString& path, std::vector<NumericText>& values)
{
    for (NumericText& v : values)
        v.written = false;
    if (!QFileInfo::exists(path))
        return {false, QStringLiteral("file not found: %1").arg(path)};
    DcmFileFormat ff;
    Result r = Load(path, ff);
    if (!r.ok)
        return r;
    DcmDataset* ds = ff.getDataset();
    int count = 0;
    for (NumericText& v : values) {
        // The tag takes its value representation from the toolkit's dictionary, not from the file.
        // A tag that is neither DS nor IS there fails the test below and is skipped.
        const DcmTag tag(v.group, v.element);
        const OFString text(v.text.toLatin1().constData());
        bool valid = false;
        // The element's own check, so a text that reads as a number elsewhere but breaks the element stays out.
        if (tag.getEVR() == EVR_DS)
            valid = !v.text.isEmpty() && DcmDecimalString::checkStringValue(text, "1").good();
        else if (tag.getEVR() == EVR_IS)
            valid = !v.text.isEmpty() && DcmIntegerString::checkStringValue(text, "1").good();
        if (!valid)
            continue;
        if (ds->putAndInsertOFStringArray(tag, text).bad())
            return {false, QStringLiteral("cannot set (%1,%2) in %3")
                               .arg(v.group, 4, 16, QLatin1Char('0'))
                               .arg(v.element, 4, 16, QLatin1Char('0'))
                               .arg(path)};
        v.written = true;
        ++count;
    }
    // With no usable text the file is not rewritten at all, and this counts as success. The
    // written flags tell the caller that nothing went in.
    if (count == 0)
        return {true, QString()};
    r = Save(ff, path, ds->getOriginalXfer());
    // The flags were set while editing in memory. After a failed save the file still has its old
    // contents, so they are taken back.
    if (!r.ok)
        for (NumericText& v : values)
            v.written = false;
    return r;
}

} // namespace DicomPatch
// ===== end of numeric texts block

// ===== patient identity of a moved image
#include "ImageKit.h"
#include "ImageSettings.h"

namespace DicomPatch {

Result RewriteElements(const QString& source, const QString& destination, const std::vector<ElementText>& values,
                       bool* readFailed)
{
    // Set up front so that each early return up to the end of Load reports a reading failure. It
    // is cleared once the file is in memory, and later errors then count as failures of the
    // conversion or the writing.
    if (readFailed)
        *readFailed = true;
    const QFileInfo fi(source);
    if (!fi.isFile() || fi.size() == 0)
        return {false, QStringLiteral("file missing or empty: %1").arg(source)};
    DcmFileFormat ff;
    Result r = Load(source, ff);
    if (!r.ok)
        return r;
    if (readFailed)
        *readFailed = false;
    DcmDataset* ds = ff.getDataset();

    bool ascii = true;
    // One character outside ASCII in any value switches all of them to UTF-8, because the data set
    // has a single character set for its texts. Pure ASCII reads the same under the file's present
    // set, which is then left alone.
    for (const ElementText& v : values)
        for (const QChar c : v.value)
            ascii = ascii && c.unicode() < 0x80;
    if (!ascii) {
        OFString charset;
        ds->findAndGetOFStringArray(DCM_SpecificCharacterSet, charset);
        if (!QString::fromLatin1(charset.c_str()).contains(QLatin1String("ISO_IR 192"))) {
            // Converts the old texts before the new ones go in, so only those in the file's former
            // character set are converted. A failure stops the copy, as the file would otherwise
            // declare UTF-8 over texts that are not.
            if (ds->convertToUTF8().bad())
                return {false, QStringLiteral("cannot convert the texts of %1 to UTF-8").arg(source)};
            ds->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
        }
    }
    for (const ElementText& v : values) {
        const QByteArray bytes = ascii ? v.value.toLatin1() : v.value.toUtf8();
        if (ds->putAndInsertString(DcmTagKey(v.group, v.element), bytes.constData()).bad())
            return {false, QStringLiteral("cannot set (%1,%2) in %3")
                               .arg(v.group, 4, 16, QLatin1Char('0'))
                               .arg(v.element, 4, 16, QLatin1Char('0'))
                               .arg(source)};
    }
    // Writing in the original transfer syntax keeps the pixels as they are stored.
    r = Save(ff, destination, ds->getOriginalXfer());
    if (!r.ok)
        return r;
    const tz::SaveSettings flags = tz::ImageSettings::Current()->save;
    // Applied only after a successful save, because the rename puts a newly created file in place
    // of the old one and its attributes have to be set anew.
    if (flags.fileReadOnly || flags.fileHidden)
        ik::SetFileAttributes(destination, flags.fileReadOnly, flags.fileHidden);
    return r;
}

Result RewritePatientIdentity(const QString& source, const QString& destination, const PatientIdentity& patient,
                              bool* readFailed)
{
    // Date and age pass through their checks first, so a birth date of "19850231" empties the
    // element and an age of "7" is stored as "007Y". The sex is only trimmed, not compared with a
    // list of codes.
    return RewriteElements(source, destination,
                           {{0x0010, 0x0010, patient.name},
                            {0x0010, 0x0020, patient.id},
                            {0x0010, 0x0030, ValidDate(patient.birthDate)},
                            {0x0010, 0x0040, patient.sex.trimmed()},
                            {0x0010, 0x1010, AgeString(patient.age)}},
                           readFailed);
}

} // namespace DicomPatch
// ===== end of patient identity block

// ===== element texts of a file's header
#include "IkDicom.h"

namespace DicomPatch {

Result ReadElementTexts(const QString& path, std::vector<ElementText>& values)
{
    // The kit's one-time set-up: it also keeps the toolkit's note about stopping at Pixel Data out of the log.
    ik::RegisterCodecs();
    // Clearing first means that an early return cannot leave texts from a previous file in the
    // list.
    for (ElementText& v : values)
        v.value.clear();
    const QFileInfo fi(path);
    if (!fi.isFile() || fi.size() == 0)
        return {false, QStringLiteral("file missing or empty: %1").arg(path)};
    DcmFileFormat ff;
    // Stopping at Pixel Data keeps this cheap for large images, since no pixels are read or
    // decoded.
    const OFCondition c = ff.loadFileUntilTag(Native(path), EXS_Unknown, EGL_noChange, DCM_MaxReadLength,
                                              ERM_autoDetect, DCM_PixelData);
    if (c.bad())
        return {false, QStringLiteral("cannot read %1 as DICOM: %2").arg(path, QString::fromLatin1(c.text()))};
    DcmDataset* ds = ff.getDataset();
    // A file without the preamble and meta header still reads; one whose data set holds nothing is no DICOM.
    if (!ds || ds->card() == 0)
        return {false, QStringLiteral("no DICOM data set in %1").arg(path)};
    OFString charset;
    ds->findAndGetOFStringArray(DCM_SpecificCharacterSet, charset);
    // The tests run in order, and the conversion is tried only when a set other than UTF-8 is
    // declared. A file that declares none holds ASCII by the standard, which decodes as UTF-8
    // unchanged. If the conversion fails, the texts are read as Latin-1, one character per byte.
    const bool utf8 = QString::fromLatin1(charset.c_str()).trimmed().isEmpty() ||
                      QString::fromLatin1(charset.c_str()).contains(QLatin1String("ISO_IR 192")) ||
                      ds->convertToUTF8().good();
    for (ElementText& v : values) {
        OFString text;
        if (ds->findAndGetOFStringArray(DcmTagKey(v.group, v.element), text).good())
            v.value = (utf8 ? QString::fromUtf8(text.c_str()) : QString::fromLatin1(text.c_str())).trimmed();
    }
    return {true, QString()};
}

} // namespace DicomPatch
// ===== end of element texts block
