// Builds the DICOM header of an image from its information record: gray CT images into the DCMTK
// file object (the file writer stores them through DCMTK), every other image into the dataset the
// image kit keeps with the image handle.
#include "CMedImage.h"

#include "CMedImageText.h"
#include "FileUtil.h"
#include "LogFile.h"
#include "ImageSettings.h"
#include "IkDicom.h"
#include "DicomUid.h"
#include "DicomPatch.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>

namespace {

// The record holds "0.00000\0.00000" for an image without a spacing; zero is no spacing a file may carry.
bool UsableSpacing(const QString& spacing)
{
    // Each part must be a number above zero: "0.1\0.1" passes, "0.1\0" and "0.1\x" don't. An empty
    // text splits into one empty part and fails as well.
    const QStringList parts = spacing.split(QLatin1Char('\\'));
    bool ok = false;
    for (const QString& p : parts)
        if (!(p.trimmed().toDouble(&ok) > 0.0) || !ok)
            return false;
    return !spacing.trimmed().isEmpty();
}

constexpr quint32 T(quint16 g, quint16 e) { return ik::MakeTag(g, e); }

// These are the standard's SOP class UIDs for CT Image Storage and, below, Secondary Capture Image
// Storage. The class has to fit the pixels, so BuildDataset picks between them by modality and
// channel count.
const char kCtStorage[] = "1.2.840.10008.5.1.4.1.1.2";
const char kScStorage[] = "1.2.840.10008.5.1.4.1.1.7";
const char kImageType[] = "ORIGINAL\\PRIMARY\\AXIAL";
const char kManufacturer[] = "QMZTESK";

// kMain builds the header of the image object itself, kDerived that of an annotated copy, and
// kHandle that of an image the caller passes. The variant decides which record supplies the
// values, whether UIDs are kept, and which optional elements are written.
enum Variant { kMain = 0, kDerived = 1, kHandle = 2 };

// OFTrue replaces an element already present, so a second Put for the same key overrides the
// first.
void Put(DcmItem* item, const DcmTagKey& key, const QString& text) {
    item->putAndInsertString(key, medtext::ToDicomBytes(text).constData(), OFTrue);
}

// The record's text wins; the number is used only when that text is empty, and it is cut to the 16
// bits such an element can hold.
void PutUsOrText(DcmItem* item, const DcmTagKey& key, const QString& text, int fallback) {
    if (!text.isEmpty())
        Put(item, key, text);
    else
        item->putAndInsertUint16(key, Uint16(fallback & 0xFFFF), 0, OFTrue);
}

// A fresh UID for an empty one, written back so that the caller and the next build use the same.
QString EnsureUid(QString& own, IMAGE_INFO* record, QString IMAGE_INFO::*field) {
    // A UID already present is returned as it is and the caller's record is not touched. Only a
    // newly made one is written to both places.
    if (own.isEmpty()) {
        own = QString::fromLatin1(tz::NewUid());
        if (record && record != nullptr) record->*field = own;
    }
    return own;
}

}  // namespace

bool CMedImage::CreateDicomDataset(IMAGE_INFO* record, bool withGeometry) {
    if (!record) {
        LogError(QStringLiteral("DataSet is NULL"));
        return false;
    }
    // The whole record is copied before the image is checked, so m_Info holds the caller's values
    // even when the call fails. BuildDataset then writes upper-cased modality and new UIDs to both
    // records.
    m_Info = *record;
    if (!ik::ImageIsValid(m_hImage)) {
        LogError(QStringLiteral("Image is invalid"));
        LogImageGearErrors(this);
        return false;
    }
    if (!BuildDataset(m_hImage, record, withGeometry, kMain)) return false;
    // The handle is tested again because the build works on the image's own dataset, and success
    // must mean that the image is still usable.
    if (!ik::ImageIsValid(m_hImage)) {
        LogError(QStringLiteral("Image is invalid3"));
        LogImageGearErrors(this);
        return false;
    }
    return true;
}

// Unlike CreateDicomDataset it doesn't copy the record into m_Info. The result of BuildDataset
// isn't needed, since only the main variant can return false.
bool CMedImage::CreateDicomDatasetForDerivedImage(HIGEAR* copy, HIGEAR* /*source*/, IMAGE_INFO* record) {
    if (!record || !copy) return false;
    BuildDataset(*copy, record, false, kDerived);
    return true;
}

// Here the colour test looks at the passed image, whereas the other two variants count the
// channels of m_hImage.
bool CMedImage::CreateDicomDatasetForHandle(HIGEAR* handle, IMAGE_INFO* record) {
    if (!record || !handle) return false;
    BuildDataset(*handle, record, false, kHandle);
    return true;
}

// Fills one of two targets. Gray CT goes into m_FileFormat and returns early; everything else goes
// into the dataset attached to target. UIDs and the upper-cased modality are written back into
// record, so the caller's record changes.
bool CMedImage::BuildDataset(HIGEAR target, IMAGE_INFO* record, bool withGeometry, int variant) {
    const QString stamp = GetCurrentDateTimeString(1);
    // The stamp is cut by position: its first 8 characters serve as the date and its last 6 as the
    // time, the lengths DICOM uses for a date and for a time in whole seconds.
    const QString today = stamp.left(8);
    const QString now = stamp.right(6);
    // Read before anything is created, because the main variant keeps a dataset that already
    // exists.
    const bool hadDataset = ik::DicomDatasetExists(target);
    // The comparisons below are case-sensitive, so "ct" has to become "CT" first.
    record->Modality = record->Modality.toUpper();
    if (variant == kMain) m_Info.Modality = m_Info.Modality.toUpper();
    const std::shared_ptr<const tz::ImageSettings> settings = tz::ImageSettings::Current();
    const QString charset = settings->language.DicomCharacterSet();
    const int channels = ik::ChannelCount(variant == kHandle ? target : m_hImage);
    // This test accepts any modality text that contains "CT", while the storage class further down
    // needs exactly "CT". Three channels mean colour and rule out the CT route in both.
    const bool grayCt = record->Modality.contains(QLatin1String("CT")) && channels != 3;
    // A main image marked as lossy compressed, "01" in DICOM, stays on the image kit's route even
    // when it is gray CT. The other variants don't look at that flag.
    const bool dcmtkRoute = grayCt && (variant != kMain || !m_Info.LossyImageCompression.contains(QLatin1Char('1')));

    // The own record gives the values; with the main builder it is the copy of the caller's record.
    IMAGE_INFO& own = m_Info;
    // Study and series identity are shared with the caller; an empty one is made once and kept.
    EnsureUid(own.StudyInstanceUID, record, &IMAGE_INFO::StudyInstanceUID);
    EnsureUid(own.SeriesInstanceUID, record, &IMAGE_INFO::SeriesInstanceUID);

    if (dcmtkRoute) {
        // A new build starts from an empty file object: nothing of an earlier image survives.
        m_FileFormat = std::make_unique<DcmFileFormat>();
        // Both pointers belong to m_FileFormat and are not to be deleted. They must be fetched
        // again after each replacement of the file object, since the old ones go with it.
        m_pMetaInfo = m_FileFormat->getMetaInfo();
        m_pDataset = m_FileFormat->getDataset();
        DcmItem* ds = m_pDataset;
        // On this route each variant takes its values from m_Info; on the other route the derived
        // and handle variants read the caller's record.
        const IMAGE_INFO& v = own;
        // The class in the file's meta header must equal the one in the dataset, so both get the
        // same constant.
        m_pMetaInfo->putAndInsertString(DCM_MediaStorageSOPClassUID, kCtStorage);
        ds->putAndInsertString(DCM_SOPClassUID, kCtStorage);
        Put(ds, DCM_SeriesInstanceUID, v.SeriesInstanceUID);
        ds->putAndInsertString(DCM_ImageType, kImageType);
        Put(ds, DCM_SpecificCharacterSet, charset);
        Put(ds, DCM_SamplesPerPixel, v.SamplesPerPixel);
        Put(ds, DCM_DistanceSourceToDetector, v.DistanceSourceToDetector);
        Put(ds, DCM_DistanceSourceToPatient, v.DistanceSourceToPatient);
        Put(ds, DCM_ExposureTime, v.ExposureTime);
        Put(ds, DCM_FieldOfViewDimensions, v.FieldOfViewDimensions);
        Put(ds, DCM_PatientName, v.PatientName);
        Put(ds, DCM_PatientID, v.PatientID);
        Put(ds, DCM_PatientBirthDate, v.PatientBirthDate);
        Put(ds, DCM_PatientSex, v.PatientSex);
        Put(ds, DCM_PatientAge, DicomPatch::AgeString(v.PatientAge));
        Put(ds, DCM_StudyInstanceUID, v.StudyInstanceUID);
        Put(ds, DCM_StudyDate, v.StudyDate);
        Put(ds, DCM_StudyTime, v.StudyTime);
        Put(ds, DCM_AccessionNumber, v.AccessionNumber);
        QString modality = v.Modality;
        if (variant == kMain) {
            // The settings can replace the modality that is written to the file. The records keep
            // their own value, and an empty setting changes nothing.
            if (settings->load.ctChangeModality) {
                const QString m = settings->load.ctModality;
                if (!m.isEmpty()) modality = m;
            }
        }
        Put(ds, DCM_Modality, modality);
        Put(ds, DCM_SeriesNumber, v.SeriesNumber);
        Put(ds, DCM_SeriesDate, v.SeriesDate);
        Put(ds, DCM_SeriesTime, v.SeriesTime);
        Put(ds, DCM_ContentDate, v.ContentDate);
        Put(ds, DCM_ContentTime, v.ContentTime);
        Put(ds, DCM_AcquisitionDate, v.AcquisitionDate);
        Put(ds, DCM_AcquisitionTime, v.AcquisitionTime);
        ds->putAndInsertString(DCM_Manufacturer, kManufacturer);
        Put(ds, DCM_ManufacturerModelName, v.ManufacturerModelName);
        Put(ds, DCM_InstitutionName, v.InstitutionName);
        Put(ds, DCM_ReferringPhysicianName, v.ReferringPhysicianName);
        Put(ds, DCM_StudyDescription, v.StudyDescription);
        if (variant == kMain) Put(ds, DCM_BodyPartExamined, v.BodyPartExamined);
        Put(ds, DCM_ImageOrientationPatient, v.ImageOrientationPatient);
        if (!UsableSpacing(v.PixelSpacing))
            ds->findAndDeleteElement(DCM_PixelSpacing);
        else
            Put(ds, DCM_PixelSpacing, v.PixelSpacing);
        Put(ds, DCM_WindowCenter, v.WindowCenter);
        Put(ds, DCM_WindowWidth, v.WindowWidth);
        Put(ds, DCM_RescaleIntercept, v.RescaleIntercept);
        Put(ds, DCM_RescaleSlope, v.RescaleSlope);
        Put(ds, DCM_KVP, v.KVP);
        Put(ds, DCM_XRayTubeCurrent, v.XZorTubeCurrent);
        // An empty dose is left out here instead of being written as an empty element.
        if (variant == kMain && !v.ImageAndFluoroscopyAreaDoseProduct.isEmpty())
            Put(ds, DCM_ImageAndFluoroscopyAreaDoseProduct, v.ImageAndFluoroscopyAreaDoseProduct);
        Put(ds, DCM_SliceThickness, v.SliceThickness);
        Put(ds, DCM_PhotometricInterpretation, v.PhotometricInterpretation);
        Put(ds, DCM_BitsAllocated, v.BitsAllocated);
        Put(ds, DCM_BitsStored, v.BitsStored);
        Put(ds, DCM_HighBit, v.HighBit);
        Put(ds, DCM_PixelRepresentation, v.PixelRepresentation);
        // The size stated in the record comes first, the size of the loaded image second.
        PutUsOrText(ds, DCM_Rows, v.Rows, m_nHeight);
        PutUsOrText(ds, DCM_Columns, v.Columns, m_nWidth);
        // This route numbers the instance from InstanceNumber2; the other route uses
        // InstanceNumber.
        Put(ds, DCM_InstanceNumber, v.InstanceNumber2);
        if (variant == kMain) {
            // A UID made here is kept in both records, so building the same image again describes
            // the same instance.
            Put(ds, DCM_SOPInstanceUID, EnsureUid(own.SOPInstanceUID, record, &IMAGE_INFO::SOPInstanceUID));
        } else {
            // A derived copy is another instance on every build.
            ds->putAndInsertString(DCM_SOPInstanceUID, tz::NewUid().constData());
        }
        Put(ds, DCM_SliceLocation, v.SliceLocation);
        Put(ds, DCM_ImagePositionPatient, v.ImagePositionPatient);
        // The dataset attached to target has not been touched on this route; the header lies in
        // m_FileFormat until the next build.
        return true;
    }

    // Route of the kit's own dataset.
    const IMAGE_INFO& v = variant == kMain ? own : *record;
    // An existing dataset of the main image is updated in place, so elements that the code below
    // doesn't set survive. Copies and passed images start with a new one each time.
    if (variant != kMain || !hadDataset) {
        const QString& modalityForClass = variant == kMain ? m_Info.Modality : record->Modality;
        const char* cls = (modalityForClass == QLatin1String("CT") && channels != 3) ? kCtStorage : kScStorage;
        ik::DicomDatasetCreate(target);
        // The numbers are the element numbers of the file meta group: 2 is the storage class, 3
        // the instance, 12 and 13 the implementation, 16 the source application title.
        ik::DicomPart10Set(target, 2, cls);
        // Entry 3 starts with a constant. CreateAnnotatedImage sets it again to the copy's own UID
        // before saving.
        ik::DicomPart10Set(target, 3, "1.23.456.7.8.90.1234567890.2");
        ik::DicomPart10Set(target, 12, "1.2.840.1015.1.27.1.2");
        // An application entity title holds at most 16 characters.
        ik::DicomPart10Set(target, 16, QByteArray("QMZTESK ViriVedoza").left(16));
        ik::DicomPart10Set(target, 13, "1.00.000");
        if (variant == kMain) m_bHasDataset = true;
    }
    if (variant == kMain && !ik::ImageIsValid(target)) {
        LogError(QStringLiteral("Image is invalid2"));
        LogImageGearErrors(this);
        return false;
    }
    // Decides how the patient name is encoded below. For a passed image the character set counts,
    // for the others any language index except 0.
    const bool utf8Names = variant == kHandle ? charset == QLatin1String("ISO_IR 192")
                                              : settings->language.Index() != 0;
    using namespace ik;
    // The helper takes a pointer to the handle, which is why target is captured by reference.
    auto ins = [&](quint32 tag, int vr, const QString& text, bool force) {
        InsertDicomStringToHandle(&target, tag, vr, text, force);
    };
    // The main header states its character set in each case, a derived copy only when its name is
    // written as UTF-8. For a passed image the element is not written here.
    if (variant == kMain) {
        ins(T(0x0008, 0x0005), kVrCS, charset, true);
    } else if (variant == kDerived && utf8Names) {
        ins(T(0x0008, 0x0005), kVrCS, QStringLiteral("ISO_IR 192"), true);
    }
    ins(T(0x0008, 0x0008), kVrCS, QString::fromLatin1(kImageType), true);
    // The creation date and time are those of this build, and so are the content date and time
    // below. The study's date and time are taken from the record and used for the series as well.
    ins(T(0x0008, 0x0012), kVrDA, today, true);
    ins(T(0x0008, 0x0013), kVrTM, now, true);
    const QString& modalityForClass = variant == kMain ? m_Info.Modality : record->Modality;
    // Only a gray image is a CT image; a colour picture of a CT study is a secondary capture.
    const QString cls = QString::fromLatin1(
        (modalityForClass == QLatin1String("CT") && channels != 3) ? kCtStorage : kScStorage);
    ins(T(0x0008, 0x0016), kVrUI, cls, true);
    // The same class goes into the meta group, replacing the one a kept dataset brought along, so
    // the two can't differ.
    ins(T(0x0002, 0x0002), kVrUI, cls, true);
    ins(T(0x0008, 0x0070), kVrLO, QString::fromLatin1(kManufacturer), true);
    ins(T(0x0008, 0x1090), kVrLO, v.ManufacturerModelName, true);
    // A derived copy is another instance: it never shares the source's UID.
    QString sop = variant == kDerived ? QString::fromLatin1(tz::NewUid()) : v.SOPInstanceUID;
    if (sop.isEmpty()) {
        // Every file gets an instance of its own; the new UID reaches the record that asked for it.
        sop = QString::fromLatin1(tz::NewUid());
        // Only the main variant stores the new UID. For a passed image without one, each build
        // therefore gives another instance.
        if (variant == kMain) {
            own.SOPInstanceUID = sop;
            record->SOPInstanceUID = sop;
        }
    }
    ins(T(0x0008, 0x0018), kVrUI, sop, true);
    ins(T(0x0008, 0x0020), kVrDA, v.StudyDate, true);
    ins(T(0x0008, 0x0021), kVrDA, v.StudyDate, true);
    ins(T(0x0008, 0x0023), kVrDA, today, true);
    ins(T(0x0008, 0x0030), kVrTM, v.StudyTime, true);
    ins(T(0x0008, 0x0031), kVrTM, v.StudyTime, true);
    ins(T(0x0008, 0x0033), kVrTM, now, true);
    ins(T(0x0008, 0x0050), kVrSH, v.AccessionNumber, true);
    ins(T(0x0008, 0x0060), kVrCS, v.Modality, true);
    // The UTF-8 helper is used only when utf8Names is set; otherwise the name takes the same way
    // as the other texts.
    if (utf8Names)
        InsertDicomStringUtf8ToHandle(&target, T(0x0010, 0x0010), kVrPN, v.PatientName);
    else
        ins(T(0x0010, 0x0010), kVrPN, v.PatientName, true);
    ins(T(0x0008, 0x0080), kVrLO, v.InstitutionName, true);
    ins(T(0x0008, 0x0090), kVrPN, v.ReferringPhysicianName, true);
    ins(T(0x0008, 0x1030), kVrLO, v.StudyDescription, false);
    // Body part and requested procedure are written for the main image only.
    if (variant == kMain) {
        ins(T(0x0018, 0x0015), kVrCS, v.BodyPartExamined, true);
        ins(T(0x0032, 0x1060), kVrLO, v.RequestedProcedureDescription, true);
    }
    ins(T(0x0010, 0x0020), kVrLO, v.PatientID, true);
    ins(T(0x0010, 0x0030), kVrDA, v.PatientBirthDate, false);
    ins(T(0x0010, 0x0040), kVrCS, v.PatientSex, false);
    // Age strings are "nnnY"; a bare "34" is written in that form, anything else not at all.
    ins(T(0x0010, 0x1010), kVrAS, DicomPatch::AgeString(v.PatientAge), false);
    ins(T(0x0018, 0x0050), kVrDS, v.SliceThickness, true);
    ins(T(0x0018, 0x0060), kVrDS, v.KVP, true);
    ins(T(0x0018, 0x1110), kVrDS, v.DistanceSourceToDetector, true);
    ins(T(0x0018, 0x1111), kVrDS, v.DistanceSourceToPatient, true);
    ins(T(0x0018, 0x1150), kVrIS, v.ExposureTime, true);
    ins(T(0x0018, 0x1151), kVrIS, v.XZorTubeCurrent, true);
    // The dose is written for main and derived images, though with a different last argument. A
    // passed image gets none.
    if (variant == kMain)
        ins(T(0x0018, 0x115E), kVrDS, v.ImageAndFluoroscopyAreaDoseProduct, false);
    else if (variant == kDerived)
        ins(T(0x0018, 0x115E), kVrDS, v.ImageAndFluoroscopyAreaDoseProduct, true);
    ins(T(0x0020, 0x000D), kVrUI, variant == kMain ? own.StudyInstanceUID : v.StudyInstanceUID, true);
    ins(T(0x0020, 0x000E), kVrUI, variant == kMain ? own.SeriesInstanceUID : v.SeriesInstanceUID, true);
    ins(T(0x0020, 0x0011), kVrIS, v.SeriesNumber, true);
    ins(T(0x0020, 0x0013), kVrIS, v.InstanceNumber, true);
    ins(T(0x0020, 0x0032), kVrDS, v.ImagePositionPatient, true);
    ins(T(0x0020, 0x0037), kVrDS, v.ImageOrientationPatient, true);
    ins(T(0x0020, 0x1041), kVrDS, v.SliceLocation, true);
    // Pixel Spacing may be absent but never empty.
    if (!UsableSpacing(v.PixelSpacing))
        ik::DicomRemove(target, T(0x0028, 0x0030));
    else
        ins(T(0x0028, 0x0030), kVrDS, v.PixelSpacing, true);
    // Without a body part the series' laterality is unknown: present and empty. With one, it stays absent.
    if (v.BodyPartExamined.trimmed().isEmpty() && !ik::DicomFind(target, T(0x0020, 0x0060), nullptr))
        ins(T(0x0020, 0x0060), kVrCS, QString(), true);
    ins(T(0x0028, 0x1050), kVrDS, v.WindowCenter, true);
    ins(T(0x0028, 0x1051), kVrDS, v.WindowWidth, true);
    ins(T(0x0028, 0x1052), kVrDS, v.RescaleIntercept, true);
    ins(T(0x0028, 0x1053), kVrDS, v.RescaleSlope, true);
    // Group 8587 is odd and therefore private. It is written only for the main image, when the
    // caller asks for the geometry and the record has one.
    if (variant == kMain && withGeometry && !v.CaptureGeometry.isEmpty())
        ins(T(0x8587, 0x0001), kVrLO, v.CaptureGeometry, false);
    return true;
}
