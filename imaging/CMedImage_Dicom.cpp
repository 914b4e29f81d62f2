// Single DICOM elements of the image's dataset, and the patient and study update of a loaded image.
// Texts inside datasets are held in UTF-8; the file writer converts them into the set that
// Specific Character Set names.
#include "CMedImage.h"

#include "CMedImageText.h"
#include "ImageSettings.h"
#include "IkDicom.h"

#include <QDateTime>

namespace medtext {

// Cuts long texts so that no UTF-8 character is split. Bytes of the form 10xxxxxx continue a
// character, so the cut moves back until it stands before a first byte: if byte kMaxValueBytes is
// the third byte of a character, n drops by two and the whole character is left out.
QByteArray ToDicomBytes(const QString& text) {
    QByteArray bytes = text.toUtf8();
    if (bytes.size() <= kMaxValueBytes) return bytes;
    // Longer values are cut at a character boundary.
    int n = kMaxValueBytes;
    while (n > 0 && (uchar(bytes[n]) & 0xC0) == 0x80) --n;
    return bytes.left(n);
}

QString FromDicomBytes(const QByteArray& bytes) { return QString::fromUtf8(bytes.left(kMaxValueBytes)); }

}  // namespace medtext

namespace {

// Empty text without force leaves the element as it is in the dataset; with force it is written as
// an empty value. The result tells whether an insert was called, not how it ended.
bool Insert(HIGEAR h, quint32 tag, int vr, const QString& text, bool force) {
    if (text.isEmpty() && !force) return false;
    ik::DicomInsert(h, tag, vr, medtext::ToDicomBytes(text));
    return true;
}

}  // namespace

// A missing element clears out, so a caller that reuses a string cannot keep an earlier value. An
// element that is present but empty gives true with empty text.
bool CMedImage::GetDicomString(quint32 tag, QString& out) {
    QByteArray v;
    if (!ik::DicomFind(m_hImage, tag, &v)) {
        out.clear();
        return false;
    }
    out = medtext::FromDicomBytes(v);
    return true;
}

// The limit here counts UTF-16 units after decoding, not bytes as in FromDicomBytes: 259 Hangul
// characters take 777 bytes in UTF-8 and still pass whole.
bool CMedImage::GetDicomPatientName(QString& out) {
    QByteArray v;
    if (!ik::DicomFind(m_hImage, ik::MakeTag(0x0010, 0x0010), &v)) {
        out.clear();
        return false;
    }
    out = QString::fromUtf8(v).left(259);
    return true;
}

bool CMedImage::GetDicomStringValue(quint32 tag, QString& out) {
    QByteArray v;
    if (!ik::DicomFindValueString(m_hImage, tag, &v)) {
        out.clear();
        return false;
    }
    out = medtext::FromDicomBytes(v);
    return true;
}

// Has three outcomes: no code value at all gives true with empty text, exactly one gives false,
// and two or more give true with the second. A true result therefore does not prove that a value
// was found.
bool CMedImage::GetSecondCodeValue(QString& out) {
    const QList<QByteArray> all = ik::DicomFindAll(m_hImage, ik::MakeTag(0x0008, 0x0100));
    out.clear();
    if (all.isEmpty()) return true;
    if (all.size() < 2) return false;
    out = medtext::FromDicomBytes(all.at(1));
    return true;
}

bool CMedImage::InsertDicomString(quint32 tag, int vr, const QString& text, bool force) {
    return Insert(m_hImage, tag, vr, text, force);
}

bool CMedImage::InsertDicomStringUtf8(quint32 tag, int vr, const QString& text, bool force) {
    return Insert(m_hImage, tag, vr, text, force);
}

bool CMedImage::InsertDicomStringToHandle(HIGEAR* image, quint32 tag, int vr, const QString& text, bool force) {
    if (!image) return false;
    return Insert(*image, tag, vr, text, force);
}

// Forces the insert, so empty text overwrites the element with an empty value.
bool CMedImage::InsertDicomStringUtf8ToHandle(HIGEAR* image, quint32 tag, int vr, const QString& text) {
    if (!image) return false;
    return Insert(*image, tag, vr, text, true);
}

// The settings pointer returned by Current() lives until the full expression ends, which keeps the
// reference valid for the whole call.
bool CMedImage::UpdateDicomPatientInfo(IMAGE_INFO* record) {
    return UpdateDicomPatientInfo(record, *tz::ImageSettings::Current());
}

// Works in both directions: the patient and study fields go from the record into m_Info, then all
// of m_Info is copied back, so the record also takes on the image's own fields. After that the
// record is the source for the dataset.
bool CMedImage::UpdateDicomPatientInfo(IMAGE_INFO* record, const tz::ImageSettings& settings) {
    if (!record) return true;
    m_Info.StudyDate = record->StudyDate;
    m_Info.StudyTime = record->StudyTime;
    m_Info.AcquisitionDate = record->StudyDate;
    m_Info.SeriesDate = record->StudyDate;
    m_Info.PatientID = record->PatientID;
    m_Info.PatientName = record->PatientName;
    m_Info.PatientBirthDate = record->PatientBirthDate;
    m_Info.PatientSex = record->PatientSex;
    m_Info.PatientAge = record->PatientAge;
    m_Info.ReferringPhysicianName = record->ReferringPhysicianName;
    m_Info.ImageAndFluoroscopyAreaDoseProduct = record->ImageAndFluoroscopyAreaDoseProduct;
    m_Info.ExposureTime = record->ExposureTime;
    *record = m_Info;

    record->Modality = record->Modality.toUpper();
    const int channels = ik::ChannelCount(m_hImage);
    // One clock reading supplies both parts, so date and time cannot fall on different sides of
    // midnight: 20240305142530123 gives 20240305 and 142530.
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmsszzz"));
    const QString today = now.left(8);
    const QString time = now.mid(8, 6);
    // A gray CT image is saved from a dataset built afresh from the record, unless it is marked lossy: then its own
    // dataset is saved, and must carry the patient too.
    if (record->Modality.contains(QLatin1String("CT")) && channels != 3 &&
        !record->LossyImageCompression.contains(QLatin1Char('1'))) {
        // This branch writes no elements, so the defaults must go into the record itself. The path
        // below does the reverse: it writes the defaults into the dataset and leaves empty record
        // fields empty.
        if (record->StudyDate.isEmpty()) record->StudyDate = today;
        if (record->StudyTime.isEmpty()) record->StudyTime = time;
        return true;
    }
    using namespace ik;
    Insert(m_hImage, MakeTag(0x0010, 0x0020), kVrLO, record->PatientID, false);
    if (!record->PatientName.isEmpty()) {
        // ISO_IR 192 is DICOM's name for UTF-8. With language index 0 the character set element
        // stays as it is, and so does the set the name is later written in.
        if (settings.language.Index() != 0) {
            InsertDicomStringUtf8ToHandle(&m_hImage, MakeTag(0x0008, 0x0005), kVrCS, QStringLiteral("ISO_IR 192"));
            InsertDicomStringUtf8ToHandle(&m_hImage, MakeTag(0x0010, 0x0010), kVrPN, record->PatientName);
        } else {
            InsertDicomString(MakeTag(0x0010, 0x0010), kVrPN, record->PatientName, true);
        }
    }
    Insert(m_hImage, MakeTag(0x0010, 0x0040), kVrCS, record->PatientSex, false);
    Insert(m_hImage, MakeTag(0x0010, 0x1010), kVrAS, record->PatientAge, false);
    Insert(m_hImage, MakeTag(0x0010, 0x0030), kVrDA, record->PatientBirthDate, false);
    Insert(m_hImage, MakeTag(0x0008, 0x0090), kVrPN, record->ReferringPhysicianName, false);
    Insert(m_hImage, MakeTag(0x0008, 0x1030), kVrLO, record->StudyDescription, false);
    Insert(m_hImage, MakeTag(0x0008, 0x0060), kVrCS, record->Modality, false);
    // Rescale values are written even when the record has none: slope 1.0 and intercept 0 map a
    // stored 300 to 300, so the pixel values keep their meaning.
    Insert(m_hImage, MakeTag(0x0028, 0x1052), kVrDS,
           record->RescaleIntercept.isEmpty() ? QStringLiteral("0") : record->RescaleIntercept, true);
    Insert(m_hImage, MakeTag(0x0028, 0x1053), kVrDS,
           record->RescaleSlope.isEmpty() ? QStringLiteral("1.0") : record->RescaleSlope, true);
    Insert(m_hImage, MakeTag(0x0018, 0x9473), kVrFD, record->ImageAndFluoroscopyAreaDoseProduct, false);
    Insert(m_hImage, MakeTag(0x0018, 0x1150), kVrIS, record->ExposureTime, false);
    InsertDicomStringToHandle(&m_hImage, MakeTag(0x0008, 0x0020), kVrDA,
                              record->StudyDate.isEmpty() ? today : record->StudyDate, true);
    InsertDicomStringToHandle(&m_hImage, MakeTag(0x0008, 0x0030), kVrTM,
                              record->StudyTime.isEmpty() ? time : record->StudyTime, true);
    return true;
}
