#pragma once
// What a chart program asks of the store: a patient's data, the list of his images (plain, or the VDDS picture
// file), and copies of one image as BMP files. The database is read, never written.
#include "BridgeState.h"

#include <QString>
#include <QStringList>

void SearchPatient(BridgeState& state, const QString& patientId, const QString& resultFile);
void SearchImage(BridgeState& state, const QString& patientId, const QString& resultFile, bool vdds);
// mode 0 the image, 1 the thumbnail, 2 both.
void DownloadImage(BridgeState& state, const QString& patientId, const QString& folder, const QString& fileName,
                   int mode, const QString& extension);
bool Save2DImage(BridgeState& state, const QString& source, const QString& folder, int mode, const QString& extension);
bool Save3DImage(BridgeState& state, const QString& source, const QString& folder, int mode, int sliceCount);

// The modality code (plain) or the VDDS type name of a TYPE_CODE; the VDDS form sets state.TYPENR.
QString GetImageTypeName(BridgeState& state, const QString& typeCode, bool vdds);
// One image section from file name, type, date and time.
bool WriteImageInfoToIni(const BridgeState& state, const QStringList& info, const QString& section,
                         const QString& file, bool vdds);
QString FormatDbDate(const QString& date, bool compact);
QString FormatDbTime(const QString& time, bool compact);
QString GetFileExtension(const QString& path);
QString GetFileNamePart(const QString& path);
QString GetFolderPart(const QString& path, bool withSlash);

// The storage roots of the store, in STORAGE_NO order: the main image folder first (CON_NFS_PATH when
// [LOCAL] FILE_TYPE is non-zero, else IMAGE_PATH), then each further storage's STORAGE_PATH. A row names its
// root by STORAGE_NUM, which is matched against STORAGE_NO; "0" is the main folder.
struct StorageRoots {
    QStringList numbers;
    QStringList paths;
    // The root of a STORAGE_NUM; empty when none has that number.
    QString RootOf(const QString& storageNum) const;
};
