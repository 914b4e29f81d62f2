#pragma once
// Whole-file DICOM re-saves: the capture import's copy under its final name with the "IsChild" private entry known
// to the toolkit, and a copy whose patient name is UTF-8. Both write beside the destination and rename over it, so
// the source may be the destination.
#include "DicomPatch.h"

#include <QString>

namespace DicomPatch {

// Adds (0029,1000) "PrivateText" of the private creator "IsChild" (VR UT, VM 1, version "private") to the toolkit's
// global data dictionary under its write lock; an equal entry already there is replaced. Only the first call does
// anything. Thread-safe.
void RegisterChildPrivateTag();

// Copies source to destination with the private entry registered first, so that the element is read as UT. A file
// in implicit VR little endian is written as explicit VR little endian (the element's VR then stands in the file);
// any other transfer syntax is kept. Meta header written.
Result ResaveWithChildTag(const QString& source, const QString& destination);

// Copies source to destination with Specific Character Set "ISO_IR 192" and Patient's Name = name (UTF-8), in the
// file's own transfer syntax. The data set's other texts are converted to UTF-8 first unless the file declares
// "ISO_IR 192" already; a text that cannot be converted fails the copy (nothing written).
Result WritePatientNameUtf8(const QString& source, const QString& destination, const QString& name);

} // namespace DicomPatch
