/*
 * Holds the header of one image as 69 texts and four numbers, and lets the texts be reached by
 * name or by position. A new object starts cleared, and a copy is an independent value. The member
 * order matters, because TextField numbers the texts in declaration order through a table in the
 * source file that has to be kept in step.
 */
#pragma once
// The DICOM header of one image as plain fields (texts keep the element's DICOM text form).
#include <QString>
#include <cstdint>

struct IMAGE_INFO {
    QString SOPClassUID;
    QString SOPInstanceUID;
    QString MediaStorageSOPClassUID;
    QString StudyInstanceUID;
    QString SeriesInstanceUID;
    QString AccessionNumber;
    QString ManufacturerModelName;
    QString InstitutionName;
    QString PatientName;
    QString PatientID;
    QString PatientSex;
    QString PatientAge;
    QString PatientBirthDate;
    QString ReferringPhysicianName;
    QString PhysicianIdSequence;
    QString StudyDate;
    QString StudyTime;
    QString SeriesDate;
    QString SeriesTime;
    QString ContentDate;
    QString ContentTime;
    // Position 21. It takes up a place in the numbering, so removing it would shift the texts
    // after it down by one.
    QString SpareText1;
    QString AcquisitionDate;
    QString AcquisitionTime;
    QString SeriesNumber;
    QString AcquisitionNumber;
    QString InstanceNumber;
    QString Modality;
    QString StudyDescription;
    QString SeriesDescription;
    QString BodyPartExamined;
    QString RequestedProcedureDescription;
    QString ImageOrientationPatient;
    QString ImagePositionPatient;
    QString PixelSpacing;
    QString BitsAllocated;
    QString ProtocolName;
    QString FlipAngle;
    QString NumberOfFrames;
    QString ImageAndFluoroscopyAreaDoseProduct;
    QString LossyImageCompression;
    QString LossyImageCompressionRatio;
    QString LossyImageCompressionMethod;
    QString Manufacturer;
    QString DistanceSourceToDetector;
    QString DistanceSourceToPatient;
    QString KVP;
    QString ExposureTime;
    QString FieldOfViewDimensions;
    QString ReconstructionFieldOfView;
    QString XZorTubeCurrent;
    // Position 51; like SpareText1 it holds a place, which keeps Rows at 52.
    QString SpareText2;
    // Rows and Columns are texts, separate from the integers ImageWidth and ImageHeight; nothing
    // in this type keeps the two pairs in step.
    QString Rows;
    QString Columns;
    QString SliceThickness;
    QString SliceLocation;
    QString WindowCenter;
    QString WindowWidth;
    QString RescaleIntercept;
    QString RescaleSlope;
    QString SamplesPerPixel;
    QString PhotometricInterpretation;
    QString BitsStored;
    QString HighBit;
    QString PixelRepresentation;
    QString InstanceNumber2;
    QString SpecificCharacterSet;
    QString InstitutionAddress;
    // The last text, position 68. One added after it needs kTextFieldCount raised to 70 and its
    // own table entry.
    QString CaptureGeometry;
    // From here on the fields have no position: TextField does not reach them, so Clear and
    // operator== name them one by one.
    int32_t ImageWidth = 0;
    int32_t ImageHeight = 0;
    float VoxelX = 0.0f;
    float VoxelY = 0.0f;

    // Number of text fields; TextField(i) addresses them in declaration order.
    static constexpr int kTextFieldCount = 69;

    IMAGE_INFO() { Clear(); }
    IMAGE_INFO(const IMAGE_INFO&) = default;
    IMAGE_INFO& operator=(const IMAGE_INFO&) = default;
    ~IMAGE_INFO() = default;

    // Every text empty, both integers 0, both floats 0.0.
    void Clear();
    // Text field by position 0..68 (nullptr outside that range).
    QString* TextField(int index);
    const QString* TextField(int index) const;
    bool operator==(const IMAGE_INFO& other) const;
};
