#pragma once
// Rows of table patient: look-up, searches, lists by study date, insert, update and delete.
#include "DataAccess.h"
#include "SharedRecords.h"

#include <QDateTime>
#include <vector>

// Every PATIENT_ID of table patient, in the server's order.
bool ReadAllPatientIds(CDBConnection& db, QStringList* ids, QString* error = nullptr);

// Columns a search may compare; the statement names them itself, never from outside text.
enum class PatientColumn {
    ApplyNo,
    Id,
    Name,
    EName,
    Sex,
    Age,
    BirthDate,
    Address,
    Pid,
    Doctor,
    Phone1,
    Phone2,
    Phone, // PATIENT_PHON1 or PATIENT_PHON2
    ExamName,
    LastStudyDate,
    InputDate,
};

struct PATIENT_CONDITION {
    PatientColumn column = PatientColumn::Id;
    QString text;
    TextMatch match = TextMatch::Equal;
};

// A patient search: every condition holds (AND), and with byImages the patient has an image row of one of
// imageTypeCodes (any kind when empty) whose STUDY_DATE lies in imageDateFrom..imageDateTo (when both are set).
struct PATIENT_SEARCH {
    enum Order { NoOrder, LastStudyNewestFirst, InputNewestFirst };
    std::vector<PATIENT_CONDITION> conditions;
    bool byImages = false;
    QStringList imageTypeCodes;
    QString imageDateFrom, imageDateTo;
    Order order = LastStudyNewestFirst;
};

// The patient row of patientId, every PATIENT_TABLE field from its column (NULL as empty):
// DB_FOUND, DB_NOT_FOUND or DB_READ_ERROR.
int ReadPatient(CDBConnection& db, const QString& patientId, PATIENT_TABLE* patient, QString* error = nullptr);
// PATIENT_SIGN (the consent mark) of the patient row of patientId into *sign (NULL and no row as empty):
// DB_FOUND, DB_NOT_FOUND or DB_READ_ERROR.
int ReadPatientSign(CDBConnection& db, const QString& patientId, QString* sign, QString* error = nullptr);
// The patient a typed chart number names: the row whose PATIENT_ID equals it, or, when it holds '*' (any run of
// characters; every other character plain), the first matching row in PATIENT_ID order. DB_FOUND, DB_NOT_FOUND or
// DB_READ_ERROR.
int FindPatientByChartNumber(CDBConnection& db, const QString& chartNumber, PATIENT_TABLE* patient,
                             QString* error = nullptr);
// The patients the search finds. False (and no rows) when the statement failed.
bool SearchPatients(CDBConnection& db, const PATIENT_SEARCH& search, std::vector<PATIENT_TABLE>* patients,
                    QString* error = nullptr);
// One column compared with one typed text, newest last study first.
bool SearchPatients(CDBConnection& db, PatientColumn column, const QString& text, TextMatch match,
                    std::vector<PATIENT_TABLE>* patients, QString* error = nullptr);
// Patients whose LAST_STUDY_DATE ("yyyyMMdd") lies in from..to, newest LAST_STUDY_DTTM first.
bool ReadPatientsByLastStudyDate(CDBConnection& db, const QString& from, const QString& to,
                                 std::vector<PATIENT_TABLE>* patients, QString* error = nullptr);
// The same for today.
bool ReadPatientsStudiedToday(CDBConnection& db, std::vector<PATIENT_TABLE>* patients, QString* error = nullptr);
// Patients of one day ("yyyyMMdd"): an image row of that STUDY_DATE, or LAST_STUDY_DATE or INPUT_DATE that day.
bool ReadPatientsOfDay(CDBConnection& db, const QString& day, PATIENT_SEARCH::Order order,
                       std::vector<PATIENT_TABLE>* patients, QString* error = nullptr);
// Patients of a period (bounds included): an image row whose STUDY_DATE lies in it, or LAST_STUDY_DATE in it;
// newest LAST_STUDY_DTTM first.
bool ReadPatientsOfPeriod(CDBConnection& db, const QString& from, const QString& to,
                          std::vector<PATIENT_TABLE>* patients, QString* error = nullptr);
// Whether the patient has an image row of one of typeCodes (any kind when empty) whose STUDY_DATE lies in
// from..to (when both are set): 1 yes, 0 no, -1 with *error when the statement failed.
int PatientHasImageOf(CDBConnection& db, const QString& patientId, const QStringList& typeCodes, const QString& from,
                      const QString& to, QString* error = nullptr);
// Inserts a patient row with every field of the record; an empty LAST_STUDY_DATE, INPUT_DATE, STUDY_INSTANCE_UID
// or PHYSICIAN_ID_SEQUENCE is written as NULL. INPUT_DTTM and LAST_STUDY_DTTM take inputDateTime
// ("yyyy-MM-dd hh:mm:ss"), or stay NULL when it is empty.
bool InsertPatient(CDBConnection& db, const PATIENT_TABLE& patient, const QString& inputDateTime,
                   QString* error = nullptr);
// Rewrites the row of patientId with the record's PATIENT_ID (it may change), PATIENT_APPLYNO, names, sex, age,
// birth date, address, PID, in/out, doctor, phones and exam name. Match state, dates and the rest stay.
bool UpdatePatient(CDBConnection& db, const QString& patientId, const PATIENT_TABLE& patient,
                   QString* error = nullptr);
// The panel's edit: PATIENT_ID, PATIENT_NAME, PATIENT_BIRTH_DATE, PATIENT_AGE, PATIENT_SEX, PATIENT_PID,
// PATIENT_DOCTOR, PATIENT_ADDR, PATIENT_PHON1 and PATIENT_PHON2 of the row of patientId, in one statement.
bool UpdatePatientDetails(CDBConnection& db, const QString& patientId, const PATIENT_TABLE& patient,
                          QString* error = nullptr);
// PATIENT_MATCH ("Y" or "N") of patientId.
bool SetPatientMatch(CDBConnection& db, const QString& patientId, const QString& match, QString* error = nullptr);
// PATIENT_MATCH ("Y" or "N") and MIGRATE_STATE of patientId in one statement.
bool SetPatientMatchState(CDBConnection& db, const QString& patientId, const QString& match,
                          const QString& migrateState, QString* error = nullptr);
// PATIENT_MATCH of patientId: DB_FOUND with *match, DB_NOT_FOUND, or DB_READ_ERROR.
int ReadPatientMatch(CDBConnection& db, const QString& patientId, QString* match, QString* error = nullptr);
// PATIENT_MATCH of patientId from its image rows: 'Y' when it has any, else 'N'. False on failure.
bool RecomputePatientMatch(CDBConnection& db, const QString& patientId, QString* error = nullptr);
// After a new image of the patient: PATIENT_MATCH 'Y', LAST_STUDY_DATE (yyyyMMdd) and LAST_STUDY_DTTM
// ("yyyy-MM-dd hh:mm:ss").
bool MarkPatientStudied(CDBConnection& db, const QString& patientId, const QString& lastStudyDate,
                        const QString& lastStudyDateTime, QString* error = nullptr);
// LAST_STUDY_DATE (yyyyMMdd) and LAST_STUDY_DTTM ("yyyy-MM-dd hh:mm:ss") of patientId; the match state stays.
bool SetPatientLastStudy(CDBConnection& db, const QString& patientId, const QString& lastStudyDate,
                         const QString& lastStudyDateTime, QString* error = nullptr);
// A patient made from an image file's header: inserted with its applying number, names, sex (first letter), age,
// birth date, address, PID, in/out, doctor, phones, exam name, INPUT_DTTM = LAST_STUDY_DTTM = now, INPUT_DATE
// today and MIGRATE_STATE 'N' -- unless a row of that PATIENT_ID exists already. *statement (when given) is the
// insert's text, for the log when it fails.
enum class PatientInsert { Inserted, Existed, Failed };
PatientInsert InsertPatientIfAbsent(CDBConnection& db, const PATIENT_TABLE& patient, const QDateTime& now,
                                    QString* statement = nullptr, QString* error = nullptr);
// PATIENT_AGE of patientId.
bool SetPatientAge(CDBConnection& db, const QString& patientId, const QString& age, QString* error = nullptr);
// PATIENT_PHON2 of patientId.
bool SetPatientPhone2(CDBConnection& db, const QString& patientId, const QString& phone, QString* error = nullptr);
// PATIENT_SIGN '1' of patientId: the patient has signed the consent.
bool SetPatientSigned(CDBConnection& db, const QString& patientId, QString* error = nullptr);
// Deletes the patient row and the patient's image rows, after copying the patient into deletepatient and each
// image into deleteimage (CopyImageToDeleteImage: with deleteDay > 0 the copies' DELETE_DATE is today), all in one
// transaction: any failure leaves every row in place and no new copy. DB_FOUND when deleted, DB_NOT_FOUND when there is no such patient,
// DB_READ_ERROR on a failure.
int DeletePatient(CDBConnection& db, const QString& patientId, int deleteDay, QString* error = nullptr);
// MIGRATE_STATE of patientId.
bool SetPatientMigrateState(CDBConnection& db, const QString& patientId, const QString& migrateState,
                            QString* error = nullptr);

// ---- orders ----
// The patient of the order's chart number refreshed from an order: PATIENT_APPLYNO, PATIENT_NAME, PATIENT_AGE,
// PATIENT_SEX, PATIENT_BIRTH_DATE, PATIENT_ADDR, PATIENT_PID, PATIENT_IPDOPD, PATIENT_DOCTOR, PATIENT_PHON1,
// PATIENT_PHON2, PATIENT_EXAMNAME, INPUT_DATE and PATIENT_SIGN from the order where it carries a value (an empty
// field keeps the stored one), LAST_STUDY_DATE = today ("yyyyMMdd"). PATIENT_ENAME stays.
bool RefreshPatientFromOrder(CDBConnection& db, const PATIENT_TABLE& order, const QString& today,
                             QString* error = nullptr);
// How an order becomes a patient: the double click carries the study columns, the sex on update and the study
// dates on insert; the automatic registration does not.
struct ORDER_REGISTRATION {
    bool full = true;
    QString now;    // "yyyy-MM-dd hh:mm:ss"
    QString today;  // "yyyyMMdd"
};
// Inserts the patient of a registered order. *duplicateKey tells whether the chart number was taken meanwhile.
bool InsertRegisteredPatient(CDBConnection& db, const PATIENT_TABLE& order, const ORDER_REGISTRATION& how,
                             QString* error = nullptr, bool* duplicateKey = nullptr);
// Brings the stored patient of the order's chart number up to date from a registered order (PATIENT_ENAME,
// LAST_STUDY_DATE and MIGRATE_STATE stay).
bool UpdateRegisteredPatient(CDBConnection& db, const PATIENT_TABLE& order, const ORDER_REGISTRATION& how,
                             QString* error = nullptr);
// Rows of table patient with that chart number; -1 with *error.
int CountPatientsWithId(CDBConnection& db, const QString& patientId, QString* error = nullptr);

// ---- chart hand-off ----
// The stored patient a chart hand-off compares with: PATIENT_APPLYNO, PATIENT_ID, PATIENT_NAME, PATIENT_SEX,
// PATIENT_AGE, PATIENT_BIRTH_DATE, PATIENT_ADDR, PATIENT_PID, PATIENT_DOCTOR, PATIENT_PHON1, PATIENT_PHON2,
// PATIENT_EXAMNAME, PATIENT_MATCH, LAST_STUDY_DATE and INPUT_DATE of the row of patientId (the other fields keep
// their cleared values). DB_FOUND, DB_NOT_FOUND or DB_READ_ERROR.
int ReadChartPatient(CDBConnection& db, const QString& patientId, PATIENT_TABLE* patient, QString* error = nullptr);
// Inserts a handed-over patient: PATIENT_APPLYNO to PATIENT_EXAMNAME from the record, then, unless
// onlySortByImageDate, INPUT_DTTM = LAST_STUDY_DTTM = now ("yyyy-MM-dd hh:mm:ss") and INPUT_DATE from the record
// (empty as NULL), and MIGRATE_STATE 'N'.
bool InsertChartPatient(CDBConnection& db, const PATIENT_TABLE& patient, const QString& now, bool onlySortByImageDate,
                        QString* error = nullptr);
// Brings the row of the record's chart number up to date from a hand-off: PATIENT_APPLYNO, PATIENT_NAME,
// PATIENT_AGE, PATIENT_SEX, PATIENT_BIRTH_DATE, PATIENT_ADDR, PATIENT_PID, PATIENT_IPDOPD, PATIENT_DOCTOR, the
// phones and PATIENT_EXAMNAME, and unless onlySortByImageDate LAST_STUDY_DTTM = INPUT_DTTM = now and INPUT_DATE.
// PATIENT_ENAME, PATIENT_MATCH and MIGRATE_STATE stay.
bool UpdateChartPatient(CDBConnection& db, const PATIENT_TABLE& patient, const QString& now, bool onlySortByImageDate,
                        QString* error = nullptr);
