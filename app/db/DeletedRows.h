#pragma once
// Copies of rows kept before a delete, read later by the retention by days.
#include <QString>

class CDBConnection;

// Copies the image row into deleteimage (named columns), and when deleteDay > 0 stamps its
// DELETE_DATE with today (YYYYMMDD). False when the copy failed: the caller must not delete the row.
bool CopyImageToDeleteImage(CDBConnection& db, const QString& sopInstanceUid, int deleteDay,
                            QString* error = nullptr);
// Copies the whole patient row into deletepatient. False when the copy failed.
bool CopyPatientToDeletePatient(CDBConnection& db, const QString& patientId, QString* error = nullptr);
