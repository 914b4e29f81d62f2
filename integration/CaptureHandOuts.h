#pragma once
// What a capture import hands out once it has stored an image: JPEG copies for the outside chart programs, and an
// imported DICOM file written under its final name and sent to the first storage node. They run on the import's
// worker; the only boxes are the storage client's own failure boxes.
#include <QString>

class CJobSession;
class CMedImage;
struct IMAGE_INFO;

// The 2D imports and the 3D-viewer captures: "<ID><number>.jpg" in the I-Pro folder (a name already taken is never
// overwritten: the number moves on) with the linker started on [ID, name, imageType, path], and the time-stamped
// copy in the patient's Dr.Pad folder, each when switched on in the job's configuration. Failures are logged; the
// result is always true (the import goes on whatever the charts get).
bool ExportToIPro(const CJobSession& js, CMedImage* image, IMAGE_INFO* info, const QString& imageType, int number);
// The CT imports: the I-Pro copy is "<ID>.jpg" ("<ID>_<k>.jpg" when taken) and the linker gets extra after the
// path.
bool ExportCTToIPro(const CJobSession& js, CMedImage* image, IMAGE_INFO* info, const QString& imageType,
                    const QString& extra);

// The file name of an imported DICOM file: "<namePrefix>_%04d.dcm" of number; empty when that is no single safe
// file name.
QString ImportedDicomName(const QString& namePrefix, int number);
// The folder it is written to: the image folder when images are stored locally (FILE_TYPE 0), else the
// program's TempDown folder.
QString ImportedDicomFolder(const CJobSession& js);
// Writes sourceFile as that file, with a study date and time (the call's when it has none) and, when the interface
// language is not Korean, the patient name in UTF-8 under "ISO_IR 192", then sends it to storage node 0. True at
// once when not enabled; else true only when the file was written and sent. A load or write that fails sends
// nothing.
bool SaveImportedDicom(const CJobSession& js, const QString& sourceFile, const QString& namePrefix, int number,
                       bool enabled, const QString& patientName);
