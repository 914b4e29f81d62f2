/*
 * Builds a complete image data set in memory, without file meta information; the caller owns it
 * and picks the transfer syntax when saving or sending it.
 */
#pragma once
// A small secondary capture image for the association tests.
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <memory>

// A small secondary capture image, 4 x 4 pixels of 8 bits.
inline std::unique_ptr<DcmDataset> SmallImage(const char* instanceUid)
{
    auto ds = std::make_unique<DcmDataset>();
    ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    // The instance UID comes from the caller while study and series stay fixed, so images made
    // with different UIDs belong to one series.
    ds->putAndInsertString(DCM_SOPInstanceUID, instanceUid);
    ds->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.9.7777.1");
    ds->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.9.7777.2");
    ds->putAndInsertString(DCM_PatientName, "Doe^Jane");
    ds->putAndInsertString(DCM_Modality, "OT");
    ds->putAndInsertUint16(DCM_Rows, 4);
    ds->putAndInsertUint16(DCM_Columns, 4);
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_BitsAllocated, 8);
    ds->putAndInsertUint16(DCM_BitsStored, 8);
    // The high bit is bits stored minus one: 8 - 1 = 7.
    ds->putAndInsertUint16(DCM_HighBit, 7);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    // 4 rows x 4 columns x 1 sample of one byte give 16 values, an even length that needs no
    // padding.
    const Uint8 pixels[16] = {0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 240};
    ds->putAndInsertUint8Array(DCM_PixelData, pixels, 16);
    return ds;
}
