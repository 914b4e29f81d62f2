#include "PatientDelete.h"

#include "CDBConnection.h"
#include "DataAccess.h"
#include "FileUtil.h"
#include "ImageData.h"
#include "ImageFiles.h"
#include "ImageStore.h"
#include "PatientData.h"
#include "Paths.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

// The first folder of a row's FILE_PATH ("P1" of "P1\20240101\"); empty when the path has none.
QString FirstFolderOf(const QString& filePath)
{
    QString p = filePath;
    p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    const qsizetype at = p.indexOf(QLatin1Char('\\'));
    return at > 0 ? p.left(at) : QString();
}

// The folder of the patient below root, when the row lies in it: only a folder named exactly his ID, directly
// below the image's own root. Empty otherwise, so that a row without a folder or in someone else's never leads
// to removing the root or another folder.
QString PatientFolderOf(const QString& root, const PATIENT_TABLE& patient, const IMAGE_TABLE& record)
{
    const QString id = patient.PATIENT_ID;
    if (root.trimmed().isEmpty() || !IsSafeComponent(id) || FirstFolderOf(record.FILE_PATH) != id)
        return QString();
    const QString cleanRoot = QDir::cleanPath(tz::ToNativePath(root));
    const QString folder = QDir::cleanPath(cleanRoot + QLatin1Char('/') + id);
    if (folder == cleanRoot || QFileInfo(folder).path() != cleanRoot)
        return QString();
    return folder;
}

// The root a log line names for a row, without connecting a share for it.
QString LogRootOf(const STORE_CONTEXT& store, const QString& storageNum)
{
    if (storageNum.trimmed() == QLatin1String("0"))
        return tz::ToNativePath(store.mainRoot);
    const qsizetype i = store.storageNo.indexOf(storageNum);
    return i < 0 ? QString() : tz::ToNativePath(store.storagePath.value(i));
}

QString LoggedPathOf(const QString& root, const IMAGE_TABLE& record)
{
    const QString stored = tz::store::StoredPath(root, record.FILE_PATH, record.FILE_NAME);
    return stored.isEmpty() ? root + QLatin1Char('\\') + record.FILE_PATH + record.FILE_NAME : stored;
}

void NoteShareFailure(PATIENT_DELETE_RESULT& result, int index)
{
    if (index >= 0 && std::find(result.shareFailures.begin(), result.shareFailures.end(), index) ==
                          result.shareFailures.end())
        result.shareFailures.push_back(index);
}

// The files of one image (deleteDay < 1); the patient folder it lies in joins *patientFolders.
void RemoveImageFiles(PATIENT_DELETE_REQUEST& request, const PATIENT_TABLE& patient, const IMAGE_TABLE& record,
                      const QString& root, PATIENT_DELETE_RESULT& result, QStringList* patientFolders)
{
    IMAGE_FILES files;
    QString why;
    if (!ResolveImageFiles(root, record, &files, &why)) {
        request.store.Log(QStringLiteral("The files of image %1 of patient %2 were left: %3")
                              .arg(record.SOPINSTANCE_UID, patient.PATIENT_ID, why));
        return;
    }
    for (const IMAGE_FILE& f : files.files)
        if (!RemoveStoredFile(f.path))
            result.filesLeft << f.path;
    const QString patientFolder = PatientFolderOf(root, patient, record);
    if (patientFolder.isEmpty())
        return;
    // Empty folders of the image, only inside the patient's own folder.
    if (files.folder.startsWith(patientFolder + QLatin1Char('/')) || files.folder == patientFolder)
        RemoveEmptySubFolders(files.folder);
    if (!patientFolders->contains(patientFolder))
        patientFolders->append(patientFolder);
}

} // namespace

PATIENT_DELETE_RESULT RunPatientDelete(CDBConnection& db, PATIENT_DELETE_REQUEST& request)
{
    PATIENT_DELETE_RESULT result;
    const bool removeFiles = request.deleteDay < 1;
    const QString logPrefix = request.store.fileType == 0
                                  ? QStringLiteral("[DELETE_FILE_SERVER In Patient Delete]")
                                  : QStringLiteral("[DELETE_FILE_CLIENT In Patient Delete]");
    for (const PATIENT_TABLE& patient : request.patients) {
        if (request.token.IsCancelled())
            break;
        const QString id = patient.PATIENT_ID;
        // Read just before the delete, so that the files removed are those of the rows it archives.
        std::vector<IMAGE_TABLE> images;
        QString error;
        if (!ReadPatientImageRows(db, id, &images, &error)) {
            result.dbError = error;
            result.failedPatientId = id;
            break;
        }
        const int deleted = DeletePatient(db, id, request.deleteDay, &error);
        if (deleted == DB_READ_ERROR) {
            result.dbError = error;
            result.failedPatientId = id;
            break;
        }
        if (request.onPatientDeleted)
            request.onPatientDeleted(patient);
        if (deleted == DB_NOT_FOUND) {
            // Someone else deleted him meanwhile: his rows were not archived here, so nothing of his is touched.
            request.store.Log(QStringLiteral("Patient %1 was not deleted: no longer in the database").arg(id));
            continue;
        }
        result.deletedIds << id;

        QStringList patientFolders;
        for (const IMAGE_TABLE& record : images) {
            QString root;
            STORE_CONTEXT::Root found = STORE_CONTEXT::Root::Unknown;
            int index = -1;
            if (removeFiles)
                found = request.store.RootOf(record.STORAGE_NUM, &root, &index);
            const QString logRoot = found == STORE_CONTEXT::Root::Ok ? root : LogRootOf(request.store, record.STORAGE_NUM);
            request.store.Log(logPrefix + LoggedPathOf(logRoot, record));
            if (!removeFiles)
                continue;
            if (found == STORE_CONTEXT::Root::ShareFailed) {
                NoteShareFailure(result, index);
                continue;
            }
            if (found == STORE_CONTEXT::Root::Unknown) {
                request.store.Log(QStringLiteral("The files of image %1 were left: storage %2 is not known")
                                      .arg(record.SOPINSTANCE_UID, record.STORAGE_NUM));
                continue;
            }
            RemoveImageFiles(request, patient, record, root, result, &patientFolders);
        }
        for (const QString& folder : patientFolders) {
            DeleteFolderByPattern(folder);
            if (StoredFileExists(folder))
                result.filesLeft << folder;
        }
    }
    return result;
}
