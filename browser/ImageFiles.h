#pragma once
// Every file that belongs to one stored image, found the same way for deleting an image or a patient and for
// moving an image to another patient: the stored DICOM file (a CT's slices), its companions (JPEG copies, the
// 3D work copy, a face scan's .trd and .bmp), the project file and its raw projections.
#include "SharedRecords.h"

class CMedImage;
struct CONFIG_INFO;

#include <QString>
#include <functional>
#include <vector>

struct CONFIG_INFO;

enum class ImageKind { CtVolume, Panorama, Face, Other };

// By TYPE_NAME ("CT_3D", "PANORAMA", "3D-FACE" / "3D_FACE"); a record without a type name by TYPE_CODE ("01",
// "03", "10").
ImageKind KindOfImage(const IMAGE_TABLE& record);

enum class FileRole {
    Dicom,      // the stored file (not for a CT volume)
    Slice,      // one slice of a CT volume
    Companion,  // a copy or preview beside the stored file
    ProjectIni, // the capture or reconstruction project file
    Raw,        // a raw projection of the project
};

struct IMAGE_FILE {
    QString path; // native
    FileRole role = FileRole::Companion;
    bool operator==(const IMAGE_FILE&) const = default;
};

struct IMAGE_FILES {
    ImageKind kind = ImageKind::Other;
    QString root;   // native storage root
    QString folder; // root + FILE_PATH, native, no trailing "/"
    QString stored; // root + FILE_PATH + FILE_NAME (a CT volume's slice base)
    // Every file in a fixed order: stored file or slices, companions, raws, then the project file last (a move
    // takes the project file after its raws). Files that do not exist are listed too; no path twice.
    std::vector<IMAGE_FILE> files;

    std::vector<QString> PathsOf(FileRole role) const;
};

// Resolves the record's files below root (a native storage root). The raw projections are counted from the project
// file as it is on disk now (its [Recon] NewRecon picks "CTsettings"/"2Dsetting" or "CT settings"/"2D setting";
// a CT counts its CT section, other images their 2D section, the CT section when that says 0); a panorama also
// lists the capture leftovers beside it (<name less its last eight characters>NNNN.raw and ...CaptureInfo.ini).
// Suffixes are put on or replaced only at the end of the name, keeping its case; a name that does not end in
// ".dcm" gets no ".jpg"-style copies. False, with *why, when the root is empty or a part of the row would lead
// outside it (nothing is listed then).
bool ResolveImageFiles(const QString& root, const IMAGE_TABLE& record, IMAGE_FILES* out, QString* why = nullptr);

// The same files of the record as they will lie in another folder of the same storage (a move): the record with
// FILE_PATH newFilePath, counts taken from the source project file so that both lists pair up index by index.
bool ResolveMovedImageFiles(const QString& root, const IMAGE_TABLE& record, const QString& newFilePath,
                            IMAGE_FILES* out, QString* why = nullptr);

// The stored-row folder of a moved image: the target's ID followed by FILE_PATH from its first "\" on ("P2\20240101\"
// for "P1\20240101\"); a FILE_PATH without "\" gives ID + "\". Empty when the ID is no single safe folder name
// (empty, ".", "..", or holding "/", "\" or ":").
QString MovedFilePath(const QString& targetPatientId, const QString& filePath);

// True when text can stand as one folder or file name inside a storage.
bool IsSafeComponent(const QString& text);

// Something is at path: a file, or a link however dangling.
bool StoredFileExists(const QString& path);
// Clears a stored file's read-only and hidden marks; a link is left as it is (never followed).
void ClearStoredFileAttributes(const QString& path);
// Removes what is at path, its marks cleared first. True when nothing is left there.
bool RemoveStoredFile(const QString& path);
// Copies from over whatever is at to (its marks cleared and removed first); false when from is no file or the copy
// failed.
bool CopyFileOver(const QString& from, const QString& to);

// Loads a stored picture into image (LoadImageFile with relFolder). On a client machine (storage mode 1 with a
// TempDown folder) it reads a copy in TempDown and removes the copy again; a file in TempDown itself is read in place.
// onLoad (when set) gets the path actually read. False when nothing loaded.
bool LoadStoredPicture(CMedImage* image, const QString& path, const QString& relFolder, const CONFIG_INFO* cfg,
                       const std::function<void(const QString&)>& onLoad = {});
// The same with the storage mode and the TempDown folder given (a job's snapshot of the configuration).
bool LoadStoredPicture(CMedImage* image, const QString& path, const QString& relFolder, int fileType,
                       const QString& tempDown, const std::function<void(const QString&)>& onLoad = {});
