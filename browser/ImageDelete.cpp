/*
 * Removes images from the database and then, depending on the retention setting, their files from
 * the store. RunImageDelete takes the records in order: find the storage root, resolve the files,
 * write the log line, delete the row, and only then touch the files. Failures are collected in the
 * result and the loop goes on, except for a share that cannot be connected, which stops it. At the
 * end the patient of the request's last record is read again, so the caller can show the current
 * state.
 */
#include "ImageDelete.h"

#include "CDBConnection.h"
#include "DataAccess.h"
#include "FileUtil.h"
#include "ImageData.h"
#include "ImageFiles.h"
#include "PatientData.h"

#include <QFileInfo>

// The path follows the tag without a blank: a thumbnail deletion with file type 1 starts
// "[DELETED_CLIENT In Thumbnail]". A new source needs its own case, otherwise tag stays null.
QString ImageDeleteLogText(ImageDeleteSource source, int fileType, const QString& storedFile)
{
    const bool server = fileType == 0;
    const char* tag = nullptr;
    switch (source) {
    case ImageDeleteSource::Thumbnail:
        tag = server ? "[DELETED_SERVER In Thumbnail]" : "[DELETED_CLIENT In Thumbnail]";
        break;
    case ImageDeleteSource::ImportDialog:
        tag = server ? "[DeleteFile_Server In ImportDlg]" : "[DeleteFile_Client In ImportDlg]";
        break;
    case ImageDeleteSource::ImageList:
        tag = server ? "[DeleteFile_Server In Image List]" : "[DeleteFile_Client In Image List]";
        break;
    }
    return QLatin1String(tag) + storedFile;
}

IMAGE_DELETE_RESULT RunImageDelete(CDBConnection& db, IMAGE_DELETE_REQUEST& request)
{
    IMAGE_DELETE_RESULT result;
    // 0 or less removes the files in this run; 7, for example, leaves them in place.
    const bool filesNow = request.deleteDay < 1;
    for (size_t i = 0; i < request.records.size(); ++i) {
        const IMAGE_TABLE& record = request.records[i];
        QString root;
        int index = -1;
        const STORE_CONTEXT::Root found = request.store.RootOf(record.STORAGE_NUM, &root, &index);
        if (found == STORE_CONTEXT::Root::ShareFailed) {
            // Earlier records stay deleted; this one and the rest are left as they are.
            result.shareFailedIndex = index;
            result.stoppedAt = int(i);
            break;
        }
        IMAGE_FILES files;
        QString why;
        const bool resolved = found == STORE_CONTEXT::Root::Ok && ResolveImageFiles(root, record, &files, &why);
        // For unresolved files the path is merely pieced together from the row for the log;
        // nothing is removed by it.
        const QString stored = resolved ? files.stored : root + record.FILE_PATH + record.FILE_NAME;
        // Logged before the row is tried, so the line also appears for records whose deletion then
        // fails or whose row is already gone.
        request.store.Log(ImageDeleteLogText(request.source, request.store.fileType, stored));
        // Unresolved files do not stop the deletion: the row still goes and the files stay. An
        // empty reason means that the resolver was not run because the storage is unknown.
        if (!resolved) {
            result.filesNotResolved << record.SOPINSTANCE_UID;
            request.store.Log(QStringLiteral("The files of image %1 are left in place: %2")
                                  .arg(record.SOPINSTANCE_UID,
                                       why.isEmpty() ? QStringLiteral("its storage %1 is unknown").arg(record.STORAGE_NUM)
                                                     : why));
        }

        // Swaps the four characters of the ending, so "a.dcm" adds "a.trd". Whether that file
        // exists is tested in the loop below.
        if (resolved && request.source == ImageDeleteSource::ImportDialog && files.kind != ImageKind::CtVolume &&
            files.stored.endsWith(QLatin1String(".dcm"), Qt::CaseInsensitive))
            files.files.push_back({files.stored.left(files.stored.size() - 4) + QStringLiteral(".trd"),
                                   FileRole::Companion});

        // A panorama whose stored file is already gone is archived without a deletion date: the retention worker
        // has nothing of it to remove.
        const bool missingPanorama = resolved && files.kind == ImageKind::Panorama && !StoredFileExists(files.stored);
        QString error;
        const int rows = DeleteImageRow(db, record.SOPINSTANCE_UID, missingPanorama ? 0 : request.deleteDay, &error);
        if (rows == DB_READ_ERROR) {
            result.rowFailures.push_back(
                {record.SOPINSTANCE_UID,
                 QStringLiteral("DELETE FROM image WHERE SOPINSTANCE_UID = ? [%1]").arg(record.SOPINSTANCE_UID), error});
            request.store.Log(QStringLiteral("The rows of image %1 were not deleted; its files stay: %2")
                                  .arg(record.SOPINSTANCE_UID, error));
            // The row still points at the files, so they must not be touched.
            continue;
        }
        if (rows == DB_NOT_FOUND) {
            // Deleted or moved meanwhile by someone else: its files are no longer this row's to remove.
            result.missingUids << record.SOPINSTANCE_UID;
            continue;
        }
        result.deletedUids << record.SOPINSTANCE_UID;
        if (!resolved)
            continue;

        // The rows are gone: now the files.
        for (const IMAGE_FILE& file : files.files) {
            if (!StoredFileExists(file.path))
                continue;
            // Kept files only lose their attributes, and neither removedFiles nor filesLeft
            // mentions them.
            if (!filesNow) {
                ClearStoredFileAttributes(file.path);
                continue;
            }
            if (RemoveStoredFile(file.path))
                result.removedFiles << file.path;
            else
                result.filesLeft << file.path;
        }
        // Comes after the loop because a folder can be empty only once its files are gone.
        if (filesNow)
            RemoveEmptyParentFolders(files.root, record.FILE_PATH);
    }

    // back() needs at least one record; with none, readBack stays -1. After a share failure this
    // is still the request's last record, not the last one handled.
    if (!request.records.empty()) {
        result.patientId = request.records.back().PATIENT_ID;
        result.readBack = ReadPatient(db, result.patientId, &result.patient, &result.readBackError);
    }
    return result;
}
