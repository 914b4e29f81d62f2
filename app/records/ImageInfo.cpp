/*
 * Gives the text fields of IMAGE_INFO a numeric index, so that clearing and comparing can walk
 * them without naming them. TextField maps a position to a member through a table of member
 * pointers; Clear and operator== loop over the positions and then handle the two integers and two
 * floats by hand. A new text field therefore needs a table entry and a higher kTextFieldCount,
 * while a new number needs a line in both methods.
 */
#include "ImageInfo.h"

QString* IMAGE_INFO::TextField(int index)
{
    // Built once and shared by all objects, since it holds member pointers rather than addresses.
    // The order follows the declarations in the struct: entry 0 is SOPClassUID, 21 is SpareText1,
    // 68 is CaptureGeometry. Surplus entries would not compile, but a missing one would leave a
    // null member pointer at the end.
    static QString IMAGE_INFO::* const kFields[kTextFieldCount] = {
        &IMAGE_INFO::SOPClassUID,
        &IMAGE_INFO::SOPInstanceUID,
        &IMAGE_INFO::MediaStorageSOPClassUID,
        &IMAGE_INFO::StudyInstanceUID,
        &IMAGE_INFO::SeriesInstanceUID,
        &IMAGE_INFO::AccessionNumber,
        &IMAGE_INFO::ManufacturerModelName,
        &IMAGE_INFO::InstitutionName,
        &IMAGE_INFO::PatientName,
        &IMAGE_INFO::PatientID,
        &IMAGE_INFO::PatientSex,
        &IMAGE_INFO::PatientAge,
        &IMAGE_INFO::PatientBirthDate,
        &IMAGE_INFO::ReferringPhysicianName,
        &IMAGE_INFO::PhysicianIdSequence,
        &IMAGE_INFO::StudyDate,
        &IMAGE_INFO::StudyTime,
        &IMAGE_INFO::SeriesDate,
        &IMAGE_INFO::SeriesTime,
        &IMAGE_INFO::ContentDate,
        &IMAGE_INFO::ContentTime,
        &IMAGE_INFO::SpareText1,
        &IMAGE_INFO::AcquisitionDate,
        &IMAGE_INFO::AcquisitionTime,
        &IMAGE_INFO::SeriesNumber,
        &IMAGE_INFO::AcquisitionNumber,
        &IMAGE_INFO::InstanceNumber,
        &IMAGE_INFO::Modality,
        &IMAGE_INFO::StudyDescription,
        &IMAGE_INFO::SeriesDescription,
        &IMAGE_INFO::BodyPartExamined,
        &IMAGE_INFO::RequestedProcedureDescription,
        &IMAGE_INFO::ImageOrientationPatient,
        &IMAGE_INFO::ImagePositionPatient,
        &IMAGE_INFO::PixelSpacing,
        &IMAGE_INFO::BitsAllocated,
        &IMAGE_INFO::ProtocolName,
        &IMAGE_INFO::FlipAngle,
        &IMAGE_INFO::NumberOfFrames,
        &IMAGE_INFO::ImageAndFluoroscopyAreaDoseProduct,
        &IMAGE_INFO::LossyImageCompression,
        &IMAGE_INFO::LossyImageCompressionRatio,
        &IMAGE_INFO::LossyImageCompressionMethod,
        &IMAGE_INFO::Manufacturer,
        &IMAGE_INFO::DistanceSourceToDetector,
        &IMAGE_INFO::DistanceSourceToPatient,
        &IMAGE_INFO::KVP,
        &IMAGE_INFO::ExposureTime,
        &IMAGE_INFO::FieldOfViewDimensions,
        &IMAGE_INFO::ReconstructionFieldOfView,
        &IMAGE_INFO::XZorTubeCurrent,
        &IMAGE_INFO::SpareText2,
        &IMAGE_INFO::Rows,
        &IMAGE_INFO::Columns,
        &IMAGE_INFO::SliceThickness,
        &IMAGE_INFO::SliceLocation,
        &IMAGE_INFO::WindowCenter,
        &IMAGE_INFO::WindowWidth,
        &IMAGE_INFO::RescaleIntercept,
        &IMAGE_INFO::RescaleSlope,
        &IMAGE_INFO::SamplesPerPixel,
        &IMAGE_INFO::PhotometricInterpretation,
        &IMAGE_INFO::BitsStored,
        &IMAGE_INFO::HighBit,
        &IMAGE_INFO::PixelRepresentation,
        &IMAGE_INFO::InstanceNumber2,
        &IMAGE_INFO::SpecificCharacterSet,
        &IMAGE_INFO::InstitutionAddress,
        &IMAGE_INFO::CaptureGeometry,
    };
    // Must come before the table is read; 69 is the first index refused at the upper end.
    if (index < 0 || index >= kTextFieldCount)
        return nullptr;
    return &(this->*kFields[index]);
}

const QString* IMAGE_INFO::TextField(int index) const
{
    // The cast lets both overloads share one table. The other overload only forms an address and
    // changes nothing, and the result is const again on return.
    return const_cast<IMAGE_INFO*>(this)->TextField(index);
}

void IMAGE_INFO::Clear()
{
    // TextField cannot return nullptr within this range, so its result is used unchecked.
    for (int i = 0; i < kTextFieldCount; ++i)
        TextField(i)->clear();
    ImageWidth = 0;
    ImageHeight = 0;
    VoxelX = 0.0f;
    VoxelY = 0.0f;
}

bool IMAGE_INFO::operator==(const IMAGE_INFO& other) const
{
    for (int i = 0; i < kTextFieldCount; ++i)
        if (*TextField(i) != *other.TextField(i))
            return false;
    // The floats are compared exactly, without a tolerance, so the slightest rounding difference
    // in VoxelX or VoxelY makes two headers unequal.
    return ImageWidth == other.ImageWidth && ImageHeight == other.ImageHeight && VoxelX == other.VoxelX
        && VoxelY == other.VoxelY;
}
