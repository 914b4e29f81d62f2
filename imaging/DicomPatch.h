// File-level copies of DICOM files with their patient fields rewritten:
// one slice of a CT series, or any DICOM file, optionally de-identified.
#pragma once

#include <QString>
#include <vector>

class DcmDataset;

namespace DicomPatch {

// Values written in place of the patient's identity.
struct HiddenIdentity {
    static QString Name() { return QStringLiteral("QMZTESK"); }
    static QString Id() { return QStringLiteral("000001"); }
    static QString Age() { return QStringLiteral("032Y"); }
    // 1 January of the study year minus 32 (consistent with the age), or 19000101.
    static QString BirthDate(const QString& studyDate);
};

struct PatientFields {
    QString name;      // written as UTF-8 when utf8Name is set
    QString age;       // "32" or "032Y"
    QString birthDate; // YYYYMMDD
    bool utf8Name = false; // interface language is not the first one
    // PatchPatientInfo writes these only into a file that has none (empty: nothing written).
    QString studyDate;     // YYYYMMDD
    QString studyTime;     // hhmmss
};

// "32" -> "032Y"; a value already in the nnnD/W/M/Y form is kept; anything else -> empty.
QString AgeString(const QString& age);
// YYYYMMDD of a real calendar date, otherwise empty.
QString ValidDate(const QString& date);

// Consistent replacement for a UID within this run of the program ("2.25." form).
QString ReplacementUid(const QString& uid);

struct Result {
    bool ok = false;
    QString error;
};

// Copies one slice file. A missing or empty slice is an error (nothing is written).
// hide: de-identified copy with new UIDs; otherwise the name character-set rule applies, and a newSeriesUid makes the
// copy a slice of that series with a new SOP Instance UID.
Result ExportCtSlice(const QString& source, const QString& destination, bool hide, const PatientFields& patient,
                     const QString& newSeriesUid = QString());

// A dataset with the hidden-identity values in place of the patient's, his other identifying elements removed, and
// new UIDs for study, series, instance and frame of reference (the same new UID for the same old one in this run).
void HideIdentity(DcmDataset* ds);

// Copies any DICOM file with age and birth date from `patient`, in its own transfer syntax.
Result PatchPatientInfo(const QString& source, const QString& destination, bool hide, const PatientFields& patient);

} // namespace DicomPatch

// ===== numeric texts of an exported copy (dose and exposure time)
namespace DicomPatch {

struct NumericText {
    quint16 group = 0;
    quint16 element = 0;
    QString text;
    bool written = false;  // set when the text went into the file
};
// Writes each text into its element of the file, in place and in the file's own transfer syntax. Only elements
// whose dictionary value representation is DS or IS are written, and only with a text that representation can
// hold; any other text leaves its element as the file had it.
Result PutNumericTexts(const QString& path, std::vector<NumericText>& values);

} // namespace DicomPatch
// ===== end of numeric texts block

// ===== patient identity of a moved image
namespace DicomPatch {

// The patient an image now belongs to, as the patient row holds it.
struct PatientIdentity {
    QString name;
    QString id;
    QString birthDate; // YYYYMMDD; anything else is written empty
    QString sex;
    QString age;       // "32" or "032Y"; anything else is written empty
};

// Copies a DICOM file to destination (written beside it and renamed over it) in the file's own transfer syntax, with
// patient name, ID, birth date, sex and age set from patient; an empty value becomes an empty element, so nothing
// of the previous patient stays. A text that is not plain ASCII is written as UTF-8 ("ISO_IR 192", the dataset's
// other texts converted first) unless the file is UTF-8 already. Every other element keeps its value. The copy then
// gets the read-only and hidden attributes the settings ask for stored files. *readFailed (when given) tells a source
// that could not be read apart from a destination that could not be written.
// A thin caller of RewriteElements.
Result RewritePatientIdentity(const QString& source, const QString& destination, const PatientIdentity& patient,
                              bool* readFailed = nullptr);

// One text element of the data set, by tag.
struct ElementText {
    quint16 group = 0;
    quint16 element = 0;
    QString value; // empty: the element is written empty
};

// Copies a DICOM file to destination (may be the source itself) with each given element set and every other element
// kept, in the file's own transfer syntax, written beside the destination and renamed over it. Texts that are not
// plain ASCII are written as UTF-8 ("ISO_IR 192", the data set's other texts converted first) unless the file is
// UTF-8 already. The written file gets the read-only and hidden attributes the settings ask for stored files.
// *readFailed (when given) tells a source that could not be read apart from a destination that could not be written.
Result RewriteElements(const QString& source, const QString& destination, const std::vector<ElementText>& values,
                       bool* readFailed = nullptr);

} // namespace DicomPatch
// ===== end of patient identity block

// ===== element texts of a file's header
namespace DicomPatch {

// Reads the file's header only (parsing stops before Pixel Data) and sets each value to the text of its element,
// all values of it joined by "\", decoded by the file's Specific Character Set (a set the decoder does not know
// leaves the bytes read as Latin-1). An element the file lacks gives an empty value. Fails (values emptied) when
// the file is missing, empty or no DICOM.
Result ReadElementTexts(const QString& path, std::vector<ElementText>& values);

} // namespace DicomPatch
// ===== end of element texts block
