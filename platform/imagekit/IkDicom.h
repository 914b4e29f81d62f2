// DICOM side of the image kit: the dataset an image carries, element access by 32-bit tag
// (group in the high half), DICOM file load and save through DCMTK.
#pragma once

#include "ImageKit.h"

class DcmDataset;
class DcmMetaInfo;
class DcmFileFormat;

namespace ik {

// Value representations, numbered alphabetically from AE = 0.
enum VrCode : int {
    kVrAE = 0, kVrAS, kVrAT, kVrCS, kVrDA, kVrDS, kVrDT, kVrFD, kVrFL, kVrIS, kVrLO, kVrLT, kVrOB,
    kVrOF, kVrOW, kVrPN, kVrSH, kVrSL, kVrSQ, kVrSS, kVrST, kVrTM, kVrUI, kVrUL, kVrUN, kVrUS, kVrUT
};

constexpr quint32 MakeTag(quint16 group, quint16 element) { return (quint32(group) << 16) | element; }

// Registers the DCMTK decoders and encoders once for the process.
void RegisterCodecs();

bool DicomDatasetExists(Handle h);
int DicomDatasetCreate(Handle h);
DcmDataset* DicomDataset(Handle h);  // the image's dataset (no pixel data), null when none
DcmMetaInfo* DicomMeta(Handle h);    // its file meta information, null when none
// Sets one file meta field: the number is the meta element (2, 3, 12, 13, 16 ...).
int DicomPart10Set(Handle h, int field, const QByteArray& value);
int DicomElementCount(Handle h);

// Finds an element; value gets its raw bytes (trailing padding removed). False when absent.
bool DicomFind(Handle h, quint32 tag, QByteArray* value);
// The same, numeric values rendered as text (US, SS, UL, FD ...); several values joined by '\'.
bool DicomFindValueString(Handle h, quint32 tag, QByteArray* value);
// The first value of a numeric or number-holding text element ("2048\\1024" gives 2048); false when the element is
// absent, empty or holds no finite number.
bool DicomFindNumber(Handle h, quint32 tag, double* value);
// Makes the dataset's Pixel Padding Value (0028,0120) the value shown black whatever the window; without one (or
// without a dataset) no value is.
void ApplyPixelPadding(Handle h);
// Values of every occurrence of a tag, nested sequences included, in dataset order.
QList<QByteArray> DicomFindAll(Handle h, quint32 tag);
// Inserts or replaces an element; bytes are taken as they are (text already in the dataset's set).
int DicomInsert(Handle h, quint32 tag, int vr, const QByteArray& bytes);
int DicomRemove(Handle h, quint32 tag);

// Loads a DICOM file: decoded pixels (first frame) and the dataset without pixel data.
int LoadDicomFile(const QString& path, Handle* out);
// Writes the image with its dataset. compression: 0 none, 5 JPEG-LS lossless, 12 JPEG lossless.
int SaveDicomFile(Handle h, const QString& path, int compression);

// Writes a file format object to path: compression 0 explicit little endian, 5 JPEG-LS lossless,
// 12 JPEG lossless (first-order prediction); the dataset is converted first. 0 on success.
int WriteFileFormat(DcmFileFormat& ff, const QString& path, int compression, QString* error);

// Converts a dataset's texts from UTF-8 into the named character set and sets (0008,0005).
// Sets we cannot produce, or texts they cannot hold, leave UTF-8 with "ISO_IR 192".
// Returns the character set written.
QString EncodeDatasetTexts(DcmDataset* ds, const QString& charset);

// Adds what a storage file needs and the dataset lacks: class and instance identity, the
// attributes every file must carry (empty when unknown), the conversion type of a secondary
// capture and the frame of reference of a CT slice (one per series).
void CompleteForStorage(DcmDataset* ds);

}  // namespace ik
