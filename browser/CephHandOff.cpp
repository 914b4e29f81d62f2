/*
 * Prepares patients' images for two cephalometric programs, each with its own text format and
 * image codes. A hand-off text is a head, one section per image and a tail, which the caller joins
 * and writes; the code functions turn an image's type and subtype into the numbers for those
 * sections. ExportCephImage produces the image file that a section's path names, and falls back to
 * a plain copy when loading or exporting fails. The pixel spacing it reports is text, with "0"
 * standing for unknown.
 */
#include "CephHandOff.h"

#include "CMedImage.h"
#include "IkDicom.h"
#include "ImageFiles.h"

#include <QFile>
#include <QFileInfo>

// Reads a leading whole number and ignores what follows: " 12a" gives 12, "-07" gives -7, and text
// without leading digits gives 0.
int CephCodeNumber(const QString& text)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-')))
        negative = t[i++] == QLatin1Char('-');
    long long value = 0;
    // isDigit also accepts digits of other scripts, for which subtracting '0' would give a wrong
    // value; the limit of 128 keeps the loop to ASCII.
    for (; i < t.size() && t[i].isDigit() && t[i].unicode() < 128; ++i) {
        value = value * 10 + (t[i].unicode() - '0');
        if (value > 1000000000LL)
            break;
    }
    return int(negative ? -value : value);
}

// Combinations without a rule return previous, so the caller decides what an unmatched image gets.
// carpus and tmj are passed through unchanged for type 4 with subtype 3 and for type 8.
int DarivModality(int type, int sub, int carpus, int tmj, int previous)
{
    auto in = [sub](int lo, int hi) { return sub >= lo && sub <= hi; };
    switch (type) {
    case 3:
        return 3;
    case 4:
        // Subtypes 0, 1 and 2 become 4, 5 and 6.
        if (in(0, 2))
            return 4 + sub;
        if (sub == 3)
            return carpus;
        break;
    case 5:
        // The subtypes form two runs, 0 to 7 and 8 to 14, each split into the same three groups: 4
        // and 11 both give 21. A subtype above 14 falls through to previous.
        if (in(0, 2) || in(8, 9))
            return 22;
        if (in(3, 5) || in(10, 12))
            return 21;
        if (in(6, 7) || in(13, 14))
            return 20;
        break;
    case 6:
        // The order is reversed: subtype 1 gives 18, 2 gives 17 and 3 gives 16.
        if (in(1, 3))
            return 19 - sub;
        break;
    case 8:
        return tmj;
    default:
        break;
    }
    return previous;
}

// Here previous is used only for a type without a case. An unlisted subtype of type 4 or 5 gets
// that type's general pair instead, {1, 1} or {9, 3}, unlike in DarivModality.
TESKCEPH_CODES TeskCephCodes(int type, int sub, TESKCEPH_CODES previous)
{
    auto in = [sub](int lo, int hi) { return sub >= lo && sub <= hi; };
    switch (type) {
    case 3:
        return {7, 1};
    case 4:
        if (sub == 1)
            return {2, 1};
        if (sub == 2)
            return {3, 1};
        if (sub == 3)
            return {10, 0};
        return {1, 1};
    case 5:
        if (in(3, 5) || in(10, 12))
            return {9, 2};
        if (in(6, 7) || in(13, 14))
            return {9, 1};
        return {9, 3};
    case 6:
        return {6, 1};
    default:
        return previous;
    }
}

// Expects eight digits without separators: "20240315" gives 2024, 3 and 15. The parts are cut by
// position, so "2024-03-15" would read its month from "-0" and give 0. An empty date gives three
// zeros, which Dotted prints as "0000.00.00".
CEPH_DATE CephDate(const QString& d)
{
    CEPH_DATE out;
    out.year = CephCodeNumber(d.left(4));
    out.month = CephCodeNumber(d.mid(4, 2));
    out.day = CephCodeNumber(d.right(2));
    return out;
}

namespace {

const QString kEol = QStringLiteral("\r\n");

QString Line(const QString& text) { return text + kEol; }

QString Dotted(const CEPH_DATE& d) { return QString::asprintf("%04d.%02d.%02d", d.year, d.month, d.day); }

} // namespace

QString DarivHeadText(const PATIENT_TABLE& patient, const QString& anchorStudyDate)
{
    const QString study = Dotted(CephDate(anchorStudyDate));
    QString out;
    // The width of five pads "1.01" with a blank, so two blanks follow the equals sign.
    out += Line(QString::asprintf("[Version] = %5.2f", 1.01));
    out += Line(QString());
    out += Line(QStringLiteral("[Patient ID] = ") + patient.PATIENT_ID);
    out += Line(QStringLiteral("[Patient Name] = ") + patient.PATIENT_NAME);
    out += Line(QStringLiteral("[Gender] = ") +
                (patient.PATIENT_SEX == QLatin1String("M") ? QStringLiteral("Male") : QStringLiteral("Female")));
    out += Line(QStringLiteral("[BirthDay] = ") + Dotted(CephDate(patient.PATIENT_BIRTH_DATE)));
    // The anchor image's study date fills all three date entries of the head, this one,
    // InitialDate and Record Date.
    out += Line(QStringLiteral("[DxDate] = ") + study);
    out += Line(QStringLiteral("[InitialDate] = ") + study);
    out += Line(QStringLiteral(" "));
    out += Line(QStringLiteral("[Record Date] = ") + study);
    out += Line(QStringLiteral("[Main Path] = c:\\temp"));
    out += Line(QStringLiteral(" "));
    return out;
}

QString DarivImageText(int modality, const QString& exportedPath)
{
    return Line(QStringLiteral("[Modality] = %1").arg(modality)) + Line(QStringLiteral("[Path] = ") + exportedPath);
}

QString DarivTailText() { return Line(QStringLiteral(" ")) + Line(QStringLiteral("[end of file]")); }

QString TeskCephHeadText(const PATIENT_TABLE& patient, int imageCount)
{
    const CEPH_DATE birth = CephDate(patient.PATIENT_BIRTH_DATE);
    const CEPH_DATE input = CephDate(patient.INPUT_DATE);
    QString out;
    out += Line(QStringLiteral("[Delete after work] = Y"));
    out += Line(QStringLiteral("[Patient ID] = ") + patient.PATIENT_ID);
    out += Line(QStringLiteral("[Patient Name] = ") + patient.PATIENT_NAME);
    out += Line(QStringLiteral("[Gender] = ") + patient.PATIENT_SEX);
    // This format wants the birth date as eight plain digits but the initial date with hyphens and
    // a fixed midnight time.
    out += Line(QString::asprintf("[BirthDay] = %04d%02d%02d", birth.year, birth.month, birth.day));
    out += Line(QString::asprintf("[InitialDate] = %04d-%02d-%02d 00:00:00", input.year, input.month, input.day));
    // imageCount is written as given, so it has to equal the number of image sections the caller
    // adds; 3 is written as "0003".
    out += Line(QString::asprintf("[ImageCount] = %04d", imageCount));
    return out;
}

QString TeskCephImageText(int index, TESKCEPH_CODES codes, const QString& pitch, const QString& exportedPath)
{
    QString out;
    out += Line(QString::asprintf("[Main_%04d] = %d", index, codes.main));
    out += Line(QString::asprintf("[Sub_%04d] = %d", index, codes.sub));
    // Only the number goes through the format string. Pitch and path are appended as they are, so
    // a percent sign in a path is not taken for a placeholder.
    out += Line(QString::asprintf("[Pitch_%04d] = ", index) + pitch);
    out += Line(QString::asprintf("[Path_%04d] = ", index) + exportedPath);
    return out;
}

QString TeskCephTailText() { return DarivTailText(); }

// These two bytes are the UTF-16 little-endian byte order mark; they belong at the very start of
// the file, and the text after them must be in that encoding.
QByteArray TeskCephFileMark() { return QByteArrayLiteral("\xFF\xFE"); }

// The match ignores case and the ending is replaced whole: "a.DCM" with ".dcm" and "_raw" gives
// "a_raw", without an extension. A path with another ending gives a null string, which makes
// CopyCompanion skip the copy.
QString ReplaceEnding(const QString& path, const QString& ending, const QString& suffix)
{
    if (!path.endsWith(ending, Qt::CaseInsensitive))
        return QString();
    return path.left(path.size() - ending.size()) + suffix;
}

namespace {

void CopyCompanion(const QString& source, const QString& destination, const QString& suffix)
{
    const QString from = ReplaceEnding(source, QStringLiteral(".dcm"), suffix);
    const QString to = ReplaceEnding(destination, QStringLiteral(".bmp"), suffix);
    // The copy's outcome is not looked at: a companion that cannot be copied does not affect the
    // export's result.
    if (!from.isEmpty() && !to.isEmpty())
        CopyFileOver(from, to);
}

} // namespace

CEPH_EXPORT_RESULT ExportCephImage(const CEPH_EXPORT& job)
{
    CEPH_EXPORT_RESULT r;
    r.spacing = QStringLiteral("0");
    if (job.teskCephCompanions)
        CopyCompanion(job.source, job.destination, QStringLiteral("_raw"));

    // A client loads a local copy; it keeps the source's own ending so that it is read as what it is.
    QString loadFrom = job.source;
    QString workCopy;
    if (job.clientCopy && !job.source.isEmpty()) {
        const QString ending = QFileInfo(job.source).suffix();
        // For a source "x.dcm" and a destination "y.bmp" the work copy is "y.bmp.dcm"; with equal
        // endings it is the destination itself.
        workCopy = QFileInfo(job.destination).suffix().compare(ending, Qt::CaseInsensitive) == 0
                       ? job.destination
                       : job.destination + QLatin1Char('.') + ending;
        // A failed copy leaves loadFrom empty, so nothing is loaded and the plain copy from the
        // source is tried further down.
        loadFrom = CopyFileOver(job.source, workCopy) ? workCopy : QString();
    }

    {
        CMedImage image;
        if (!loadFrom.isEmpty() && QFileInfo(loadFrom).isFile())
            r.loaded = image.LoadImageFile(loadFrom, QString());
        if (r.loaded) {
            // Taken before the looked-up value can replace it, so the caller gets the file's own
            // spacing as well as the one used.
            r.fileSpacing = image.m_Info.PixelSpacing;
            if (job.lookupSpacing) {
                const QString known = job.lookupSpacing(image.m_Info.SOPInstanceUID);
                r.spacing = known.isEmpty() ? QStringLiteral("0") : known;
            }
            if (r.spacing != QLatin1String("0")) {
                image.m_Info.PixelSpacing = r.spacing;
                // Tag (0028,0030) is DICOM's Pixel Spacing. It is set in the image handle as well
                // as in m_Info so that the two agree when the export runs.
                CMedImage::InsertDicomStringToHandle(&image.m_hImage, ik::MakeTag(0x0028, 0x0030), ik::kVrDS,
                                                     r.spacing, true);
            }
        }
        // The work copy has to go before the export: where it is the destination itself, removing
        // it afterwards would delete the exported file.
        if (!workCopy.isEmpty())
            RemoveStoredFile(workCopy);
        if (r.loaded)
            r.exported = image.ExportImageFile(job.destination, job.printHospitalName, job.hospitalName, false,
                                               false, true);
        image.ReleaseImage(false);
    }
    // The fallback copies the source's bytes unchanged under the destination's name, so it has no
    // looked-up spacing or hospital name in it. The caller can tell the cases apart by exported
    // and copied.
    if (!r.exported)
        r.copied = CopyFileOver(job.source, job.destination);
    // Runs after a failed export too; "x.dcm" looks for "x.auto" beside it.
    if (job.teskCephCompanions)
        CopyCompanion(job.source, job.destination, QStringLiteral(".auto"));
    return r;
}
