#pragma once
// The CT series writer and the cephalometric projections of a CT volume. A series is written by putting the header
// common to all its slices once into a working DICOM object, then adding each slice's own attributes and pixels to
// that object and writing it as one JPEG-lossless CT Image Storage file. The projections are the means of every
// slice along each of its two in-plane axes, one row per slice.
#include "ImageInfo.h"

#include <QString>

#include <functional>

class DcmFileFormat;

namespace ctdicom {

using LogLine = std::function<void(const QString&)>;

// Puts the header common to a CT series into work, replacing what an earlier series put there. stamp: the local
// time as "yyyyMMddhhmmsszzz". An empty accession number of the record becomes the stamp without its first digit,
// and the record keeps it; empty study or series UIDs get new ones in the file. Texts go in as the record has them
// and are converted into characterSet, which (0008,0005) names ("ISO_IR 192" when the set cannot carry them).
// log gets the writer's progress lines.
void PutCommonInfo(DcmFileFormat& work, IMAGE_INFO& info, const QString& characterSet, const QString& stamp,
                   const LogLine& log = LogLine());

enum class SliceStatus {
    Written,
    SourceMissing,     // the source file cannot be opened
    SourceShort,       // fewer than width x height samples in it
    SourceUnreadable,  // a DICOM source whose pixels cannot be read
    NotEncodable,      // the pixels cannot be written JPEG-lossless
    WriteFailed,       // the file cannot be written
};
// Adds slice index (from 0) of the series to work and writes it to target. The source is a raw file of 16-bit
// little-endian samples, or a DICOM file whose pixel data are taken (8-bit samples widened); width x height samples
// are used. Slice Location and Image Position come from the record's row count (ImageHeight), column count
// (ImageWidth) and pixel spacing (VoxelX); the SOP Instance UID is the record's, a new one when it has none. Nothing
// is written unless Written; the reason goes to *error.
SliceStatus SaveSlice(DcmFileFormat& work, const IMAGE_INFO& info, const QString& source, const QString& target,
                      int index, int width, int height, QString* error = nullptr);

// A decimal string (DS) of at most 16 characters that keeps the value as exactly as that allows.
QString DecimalString(double value);

// The cephalometric projections of the slices in folder: "ceph/0000.raw" (one row of R means per slice, the mean
// over c < C of the value at c x R + x) and "ceph/0001.raw" (one row of C means per slice, the mean over r < R of
// the value at r + x x R), raw 16-bit little-endian, truncated means of 64-bit sums; R rows and C columns of the
// first slice. The slices are the folder's "*.dcm" files in name order, the first being "0000.dcm", each also
// written decompressed into "uncomp"; without a "0000.dcm" they are its "*.raw" files of rawWidth x rawHeight
// 16-bit samples when both are given and "0000.raw" exists. A slice whose pixels cannot be read adds zeros (logged
// " Image load fail"). 1 when both files were made (or one could not be created), 0 when there is no first slice
// or it cannot be read ("status bad"); *sliceCount gets the number of slices used.
int MakeCephProjections(const QString& folder, int rawWidth, int rawHeight, int* sliceCount,
                        const LogLine& log = LogLine());

} // namespace ctdicom
