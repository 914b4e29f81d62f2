#include "ImportDelete.h"

#include "CtSeriesCopy.h"
#include "ImageFiles.h"
#include "ImageStore.h"
#include "ImportUids.h"
#include "PatientData.h"

#include <QDateTime>
#include <QDir>

namespace {

// A CT series loaded but never registered: its slices lie in the store under the import stamp, and nothing else
// would ever remove them.
QString RemoveCopiedSlices(STORE_CONTEXT& store, const IMPORT_DELETE_ROW& row)
{
    if (row.typeCode != QLatin1String("01") || !IsImportStamp(row.fileName) || !tz::store::IsInsideRoot(row.folder))
        return QString();
    QString root;
    if (store.RootOf(QStringLiteral("0"), &root) != STORE_CONTEXT::Root::Ok || root.trimmed().isEmpty())
        return QString();
    const QString folder = QFileInfo(tz::store::StoredPath(root, row.folder, row.fileName)).path();
    if (!QFileInfo(folder).isDir())
        return QString();
    DeleteFilesByPrefix(folder, row.fileName);
    store.Log(QStringLiteral("[DeleteFile_Server In ImportDlg]") + folder + QLatin1Char('/') + row.fileName +
              QStringLiteral("_*.dcm"));
    return folder;
}

} // namespace

IMAGE_TABLE ImportRowRecord(const IMPORT_DELETE_ROW& row, const QString& patientId)
{
    IMAGE_TABLE r;
    r.SOPINSTANCE_UID = row.uid;
    r.PATIENT_ID = patientId;
    r.FILE_PATH = row.folder;
    r.FILE_NAME = row.fileName;
    r.TYPE_CODE = row.typeCode;
    // The list names CT projections "CT_PROJECT"; their files are found as any other image's.
    r.TYPE_NAME = row.typeName == QLatin1String("CT_PROJECT") ? QString() : row.typeName;
    r.IMAGE_NUM = row.imageNum;
    r.STORAGE_NUM = row.storageNum;
    r.PROJECTINI = row.projectIni;
    return r;
}

IMPORT_DELETE_RESULT RunImportDelete(CDBConnection& db, IMPORT_DELETE_REQUEST& request)
{
    IMPORT_DELETE_RESULT result;
    IMAGE_DELETE_REQUEST stored;
    stored.deleteDay = request.deleteDay;
    stored.source = ImageDeleteSource::ImportDialog;
    std::vector<const IMPORT_DELETE_ROW*> storedRows;
    for (const IMPORT_DELETE_ROW& row : request.rows) {
        if (row.state == QLatin1String("NEW"))
            continue;
        stored.records.push_back(ImportRowRecord(row, request.patientId));
        storedRows.push_back(&row);
    }
    stored.store = request.store;
    if (!stored.records.empty())
        result.stored = RunImageDelete(db, stored);
    request.store = stored.store;  // the shares it connected

    // A stop at a share ends the run at that row: rows below it stay as they are.
    const int stopRow = result.stored.stoppedAt >= 0 ? storedRows[size_t(result.stored.stoppedAt)]->row : -1;
    result.reachedEnd = stopRow < 0;
    for (const IMPORT_DELETE_ROW& row : request.rows) {
        if (stopRow >= 0 && row.row >= stopRow)
            break;
        if (row.state == QLatin1String("NEW")) {
            const QString folder = RemoveCopiedSlices(request.store, row);
            if (!folder.isEmpty())
                result.copiesRemoved << folder;
            result.removedRows.push_back(row.row);
            continue;
        }
        // A row someone else removed meanwhile is no longer stored either.
        if (result.stored.deletedUids.contains(row.uid) || result.stored.missingUids.contains(row.uid)) {
            result.removedRows.push_back(row.row);
            if (row.origin == QLatin1String("EXIST"))
                result.storedRowRemoved = true;
        }
    }

    const QDateTime now = QDateTime::currentDateTime();
    QString error;
    if (!SetPatientLastStudy(db, request.patientId, now.toString(QStringLiteral("yyyyMMdd")),
                             now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), &error))
        request.store.Log(QStringLiteral("The last study date of patient %1 was not updated: %2")
                              .arg(request.patientId, error));
    return result;
}
