/*
 * Keeps a copy of an image or patient row in a side table before the caller deletes the original.
 * Each copy runs in the same order: remove an older copy with the same key, then insert from the
 * live table with one column list on both sides. The functions open no transaction, so a caller
 * that needs copy and delete to stand or fall together must hold one around both.
 */
#include "DeletedRows.h"

#include "CDBConnection.h"
#include "CDBQuery.h"

#include <QDate>

namespace {
// The columns the retention reads back, named on both sides so that later columns of either table
// (kVp, mA, ...) do not break the copy.
const char* const kDeleteImageColumns =
    "SOPINSTANCE_UID, STUDY_UID, SERIES_UID, PATIENT_ID, SERIES_NUM, IMAGE_NUM, FILE_NAME, FILE_PATH, STORAGE_NUM, "
    "TYPE_CODE, TYPE_CODE_SUB, STUDY_DATE, STUDY_TIME, MODALITY, EXAMNAME, MEMO, PROJECTINI, PIXELSPACING_X, "
    "PIXELSPACING_Y, BACKUP_STATE, DELETE_DATE, cap_state";

// Each name here must exist in both patient and deletepatient; a column missing from either makes
// the insert fail.
const char* const kPatientColumns =
    "PATIENT_APPLYNO, PATIENT_ID, PATIENT_NAME, PATIENT_ENAME, PATIENT_SEX, PATIENT_AGE, PATIENT_BIRTH_DATE, "
    "PATIENT_ADDR, PATIENT_PID, PATIENT_IPDOPD, PATIENT_DOCTOR, PATIENT_PHON1, PATIENT_PHON2, PATIENT_EXAMNAME, "
    "PATIENT_MATCH, LAST_STUDY_DATE, LAST_STUDY_DTTM, INPUT_DATE, INPUT_DTTM, MIGRATE_STATE, STUDY_INSTANCE_UID, "
    "PHYSICIAN_ID_SEQUENCE, PATIENT_SIGN";

bool Fail(CDBQuery& query, QString* error)
{
    if (error)
        *error = query.GetErrorMessage();
    return false;
}
} // namespace

bool CopyImageToDeleteImage(CDBConnection& db, const QString& sopInstanceUid, int deleteDay, QString* error)
{
    CDBQuery query(db);
    const QString columns = QString::fromLatin1(kDeleteImageColumns);
    // An earlier copy of the same image (deleted, restored, deleted again) is replaced.
    if (!query.Execute(QStringLiteral("DELETE FROM deleteimage WHERE SOPINSTANCE_UID = ?"), {sopInstanceUid}))
        return Fail(query, error);
    // arg() fills both %1 markers with the same list, so target and source columns cannot drift
    // apart.
    if (!query.Execute(QStringLiteral("INSERT INTO deleteimage (%1) SELECT %1 FROM image WHERE SOPINSTANCE_UID = ?")
                           .arg(columns),
                       {sopInstanceUid}))
        return Fail(query, error);
    // An INSERT ... SELECT that matches no source row still succeeds, so the count is what proves
    // that a copy exists.
    if (!query.Open(QStringLiteral("SELECT COUNT(*) FROM deleteimage WHERE SOPINSTANCE_UID = ?"), {sopInstanceUid}))
        return Fail(query, error);
    if (!query.MoveNext() || query.GetIntValue() < 1) {
        if (error)
            *error = QStringLiteral("No image row %1 to keep in deleteimage").arg(sopInstanceUid);
        return false;
    }
    query.Close();
    // deleteDay is only a switch here: 1 and 30 stamp the same date, 0 leaves DELETE_DATE as
    // copied from image.
    if (deleteDay > 0) {
        const QString today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
        if (!query.Execute(QStringLiteral("update deleteimage set DELETE_DATE = ? WHERE SOPINSTANCE_UID = ?"),
                           {today, sopInstanceUid}))
            return Fail(query, error);
    }
    return true;
}

bool CopyPatientToDeletePatient(CDBConnection& db, const QString& patientId, QString* error)
{
    CDBQuery query(db);
    const QString columns = QString::fromLatin1(kPatientColumns);
    if (!query.Execute(QStringLiteral("DELETE FROM deletepatient WHERE PATIENT_ID = ?"), {patientId}))
        return Fail(query, error);
    if (!query.Execute(
            QStringLiteral("INSERT INTO deletepatient (%1) SELECT %1 FROM patient WHERE PATIENT_ID = ?").arg(columns),
            {patientId}))
        return Fail(query, error);
    return true;
}
