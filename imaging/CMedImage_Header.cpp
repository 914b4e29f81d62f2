// Copies the DICOM header of a loaded image into its record, repairing a missing Study Date,
// a missing Specific Character Set and the storage class of CT images on the way.
#include "CMedImage.h"

#include "ImageSettings.h"
#include "FileUtil.h"
#include "IkDicom.h"

#include <cstdlib>

namespace {

// Fills the m_Info record tag by tag from the dataset attached to m_hImage. Plain tags are read
// through a small lambda, while some fields keep a value they already hold, fall back to a second
// tag or are tidied after reading. Some repairs go into the dataset as well as the record, so the
// loaded image itself changes. Values derived from others, such as the age, come last, once their
// sources have been read.
constexpr quint32 T(quint16 g, quint16 e) { return ik::MakeTag(g, e); }

struct FieldTag {
    QString IMAGE_INFO::*field;
    quint32 tag;
    bool asValue;  // numbers rendered as text
};

}  // namespace

// Without a dataset the method returns before touching the record, so its fields keep whatever
// they held. The load methods call it as soon as m_hImage is valid.
void CMedImage::ReadDicomInfo() {
    m_bHasDataset = ik::DicomDatasetExists(m_hImage);
    if (!m_bHasDataset) return;
    // The settings snapshot is held for the whole method, so the name rule and the character set
    // below follow the same language.
    const std::shared_ptr<const tz::ImageSettings> settings = tz::ImageSettings::Current();
    const bool korean = settings->language.Index() == 0;
    IMAGE_INFO& r = m_Info;
    auto get = [this](QString& field, quint32 tag) { GetDicomString(tag, field); };

    get(r.SOPClassUID, T(0x0008, 0x0016));
    get(r.SOPInstanceUID, T(0x0008, 0x0018));
    get(r.MediaStorageSOPClassUID, T(0x0002, 0x0002));
    get(r.StudyInstanceUID, T(0x0020, 0x000D));
    get(r.SeriesInstanceUID, T(0x0020, 0x000E));
    get(r.ManufacturerModelName, T(0x0008, 0x1090));
    // With language index 0 the name in the file replaces the one in the record. With another
    // language a name already present is kept, and an empty one goes through GetDicomPatientName
    // instead.
    if (korean)
        GetDicomString(T(0x0010, 0x0010), r.PatientName);
    else if (r.PatientName.isEmpty())
        GetDicomPatientName(r.PatientName);
    get(r.InstitutionName, T(0x0008, 0x0080));
    get(r.ReferringPhysicianName, T(0x0008, 0x0090));
    if (r.PatientID.isEmpty()) get(r.PatientID, T(0x0010, 0x0020));
    get(r.PatientSex, T(0x0010, 0x0040));
    // Korean words for male and female are turned into the DICOM codes M and F; other values stay
    // as read.
    if (r.PatientSex == QStringLiteral("남자"))
        r.PatientSex = QStringLiteral("M");
    else if (r.PatientSex == QStringLiteral("여자"))
        r.PatientSex = QStringLiteral("F");
    get(r.PatientAge, T(0x0010, 0x1010));
    get(r.PatientBirthDate, T(0x0010, 0x0030));
    get(r.AccessionNumber, T(0x0008, 0x0050));

    // An absent or empty Study Date takes the Content Date or, if that cannot be read, the current
    // date. The dataset receives the substitute too, so both agree on having a date.
    if (!GetDicomString(T(0x0008, 0x0020), r.StudyDate) || r.StudyDate.isEmpty()) {
        if (!GetDicomString(T(0x0008, 0x0023), r.StudyDate)) r.StudyDate = GetCurrentDateTimeString(0);
        InsertDicomString(T(0x0008, 0x0020), ik::kVrDA, r.StudyDate, true);
    }
    if (r.StudyDate.size() > 8) r.StudyDate.truncate(8);

    // Study Time falls back to the Content Time in the record alone; unlike the date, it is not
    // written into the dataset.
    if (!GetDicomString(T(0x0008, 0x0030), r.StudyTime) || r.StudyTime.isEmpty())
        GetDicomString(T(0x0008, 0x0033), r.StudyTime);
    // Trimming must come before the length tests. "93015 " has six characters with its pad and
    // would miss the leading zero; trimmed to five it becomes "093015". A longer "093015.123" is
    // cut to "093015".
    r.StudyTime = r.StudyTime.trimmed();
    if (r.StudyTime.size() > 6)
        r.StudyTime.truncate(6);
    else if (r.StudyTime.size() == 5)
        r.StudyTime.prepend(QLatin1Char('0'));

    get(r.SeriesDate, T(0x0008, 0x0021));
    get(r.SeriesTime, T(0x0008, 0x0031));
    get(r.ContentDate, T(0x0008, 0x0023));
    get(r.ContentTime, T(0x0008, 0x0033));
    get(r.AcquisitionDate, T(0x0008, 0x0022));
    get(r.AcquisitionTime, T(0x0008, 0x0032));
    get(r.SeriesNumber, T(0x0020, 0x0011));
    get(r.AcquisitionNumber, T(0x0020, 0x0012));
    get(r.InstanceNumber2, T(0x0020, 0x0013));
    get(r.InstanceNumber, T(0x0020, 0x0013));
    get(r.Modality, T(0x0008, 0x0060));
    // The storage class in the file meta group is set to CT Image Storage. The record's
    // MediaStorageSOPClassUID was read earlier and keeps the value the file came with.
    if (r.Modality == QLatin1String("CT"))
        InsertDicomStringToHandle(&m_hImage, T(0x0002, 0x0002), ik::kVrUI, QStringLiteral("1.2.840.10008.5.1.4.1.1.2"),
                                  true);
    get(r.SpecificCharacterSet, T(0x0008, 0x0005));
    if (r.SpecificCharacterSet.isEmpty())
        InsertDicomString(T(0x0008, 0x0005), ik::kVrCS, settings->language.DicomCharacterSet(), true);
    get(r.Manufacturer, T(0x0008, 0x0070));
    get(r.StudyDescription, T(0x0008, 0x1030));
    get(r.SeriesDescription, T(0x0008, 0x103E));
    get(r.ImageOrientationPatient, T(0x0020, 0x0037));
    get(r.ImagePositionPatient, T(0x0020, 0x0032));

    // The record keeps both values of an anisotropic spacing; a single value stands for both axes.
    QString spacing;
    GetDicomString(T(0x0028, 0x0030), spacing);
    // Splitting an empty string still gives one empty part, which parses as 0, so a missing
    // spacing is recorded as "0.00000\0.00000". A lone "0.14" becomes "0.14000\0.14000", and
    // "0.2\0.3" becomes "0.20000\0.30000".
    const QStringList parts = spacing.split(QLatin1Char('\\'));
    const float row = std::strtof(parts.value(0).trimmed().toLatin1().constData(), nullptr);
    const float col = parts.size() > 1 ? std::strtof(parts.value(1).trimmed().toLatin1().constData(), nullptr) : row;
    r.PixelSpacing = QString::asprintf("%0.5f\\%0.5f", double(row), double(col));

    get(r.ProtocolName, T(0x0018, 0x1030));
    get(r.FlipAngle, T(0x0018, 0x1314));
    get(r.LossyImageCompression, T(0x0028, 0x2110));
    get(r.LossyImageCompressionRatio, T(0x0028, 0x2112));
    get(r.LossyImageCompressionMethod, T(0x0028, 0x2114));
    get(r.DistanceSourceToDetector, T(0x0018, 0x1110));
    get(r.DistanceSourceToPatient, T(0x0018, 0x1111));
    if (r.ExposureTime.isEmpty()) get(r.ExposureTime, T(0x0018, 0x1150));
    get(r.FieldOfViewDimensions, T(0x0018, 0x1149));
    get(r.ReconstructionFieldOfView, T(0x0018, 0x9317));
    get(r.KVP, T(0x0018, 0x0060));
    get(r.XZorTubeCurrent, T(0x0018, 0x1151));
    get(r.SliceThickness, T(0x0018, 0x0050));
    get(r.BodyPartExamined, T(0x0018, 0x0015));
    get(r.ImageAndFluoroscopyAreaDoseProduct, T(0x0018, 0x115E));
    // The second tag holds a binary number rather than text, hence the other getter, as for the
    // image dimensions below.
    if (r.ImageAndFluoroscopyAreaDoseProduct.isEmpty())
        GetDicomStringValue(T(0x0018, 0x9473), r.ImageAndFluoroscopyAreaDoseProduct);
    get(r.RequestedProcedureDescription, T(0x0032, 0x1060));
    get(r.SliceLocation, T(0x0020, 0x1041));
    get(r.PhotometricInterpretation, T(0x0028, 0x0004));
    GetDicomStringValue(T(0x0028, 0x0010), r.Rows);
    GetDicomStringValue(T(0x0028, 0x0011), r.Columns);
    GetDicomStringValue(T(0x0028, 0x0002), r.SamplesPerPixel);
    GetDicomStringValue(T(0x0028, 0x0100), r.BitsAllocated);
    GetDicomStringValue(T(0x0028, 0x0101), r.BitsStored);
    GetDicomStringValue(T(0x0028, 0x0102), r.HighBit);
    GetDicomStringValue(T(0x0028, 0x0103), r.PixelRepresentation);
    // The flag is only raised here, never cleared. A missing or unreadable count converts to 0 and
    // leaves it as it was.
    if (GetDicomString(T(0x0028, 0x0008), r.NumberOfFrames) && r.NumberOfFrames.trimmed().toInt() > 1)
        m_bMultiFrame = true;
    get(r.CaptureGeometry, T(0x8587, 0x0001));

    // An age given by the file wins; the birth date is used only when there is none.
    if (r.PatientAge.isEmpty() && !r.PatientBirthDate.isEmpty()) r.PatientAge = GetAgeFromBirthDate(r.PatientBirthDate);
    r.PatientID = r.PatientID.trimmed();
    r.Modality = r.Modality.trimmed();
}
