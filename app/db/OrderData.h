#pragma once
// Rows of table orderlist: the pending orders that the order intake turns into patients.
#include "DataAccess.h"
#include "SharedRecords.h"

#include <QString>
#include <QStringList>
#include <vector>

// The four columns the search form's reservation list shows.
struct ORDER_ROW {
    QString applyNo;   // PATIENT_APPLYNO
    QString patientId; // PATIENT_ID
    QString name;      // PATIENT_NAME
    QString examName;  // PATIENT_EXAMNAME
};

// Orders whose INPUT_DATE lies in from..to ("yyyyMMdd", bounds included, used as given), highest order number
// first. False, with *error, when the statement failed.
bool ReadOrdersByInputDate(CDBConnection& db, const QString& from, const QString& to, std::vector<ORDER_ROW>* orders,
                           QString* error = nullptr);

// One new order from a registration: the fourteen columns PATIENT_APPLYNO, PATIENT_ID, PATIENT_NAME, PATIENT_SEX,
// PATIENT_AGE, PATIENT_BIRTH_DATE, PATIENT_ADDR, PATIENT_PID, PATIENT_IPDOPD, PATIENT_DOCTOR, PATIENT_PHON1,
// PATIENT_PHON2, PATIENT_EXAMNAME and INPUT_DATE of the record. False, with *error, when the insert failed;
// *duplicateKey then tells whether the server refused it because the order number is in use.
bool InsertOrder(CDBConnection& db, const PATIENT_TABLE& order, QString* error = nullptr, bool* duplicateKey = nullptr);
// The order with that number, its columns in the record's fields (NULL as empty): DB_FOUND, DB_NOT_FOUND or
// DB_READ_ERROR with *error.
int ReadOrder(CDBConnection& db, const QString& applyNo, PATIENT_TABLE* order, QString* error = nullptr);

// Cuts every value of the order that is longer than its column in orderlist and patient (the widths the program
// creates them with, in characters) to that width, so that a long value from a sender cannot fail the order. The
// cut values, "COLUMN (n characters, kept m)", for the log; empty when none was too long.
QStringList FitOrderToColumns(PATIENT_TABLE* order);

// ---- order intake ----
// Every order, highest order number first (the list the order-list clearing rebuilds).
bool ReadAllOrders(CDBConnection& db, std::vector<ORDER_ROW>* orders, QString* error = nullptr);
// Every order with its fifteen columns PATIENT_APPLYNO .. INPUT_DATE in the record's fields (NULL as empty; the
// rest cleared): newestFirst by PATIENT_APPLYNO descending, else in the server's order.
bool ReadOrderRecords(CDBConnection& db, bool newestFirst, std::vector<PATIENT_TABLE>* orders,
                      QString* error = nullptr);
// The order of that number for its registration as a patient: the fifteen columns, and with withStudy also
// STUDY_INSTANCE_UID and PHYSICIAN_ID_SEQUENCE. DB_FOUND, DB_NOT_FOUND or DB_READ_ERROR with *error.
int ReadOrderForRegistration(CDBConnection& db, const QString& applyNo, bool withStudy, PATIENT_TABLE* order,
                             QString* error = nullptr);
// Deletes the orders of that number (none is no failure).
bool DeleteOrder(CDBConnection& db, const QString& applyNo, QString* error = nullptr);
// Deletes every order.
bool DeleteAllOrders(CDBConnection& db, QString* error = nullptr);
// Whether an order of that chart number exists: 1, 0, or -1 with *error.
int HasOrderOfPatient(CDBConnection& db, const QString& patientId, QString* error = nullptr);
// Every order of the record's chart number takes its name, English name, sex, age, birth date, address, PID,
// in/out, doctor, phones, exam name and INPUT_DATE; the order numbers stay.
bool UpdateOrdersOfPatient(CDBConnection& db, const PATIENT_TABLE& order, QString* error = nullptr);
// One order with the fifteen columns PATIENT_APPLYNO .. INPUT_DATE of the record (PATIENT_ENAME included).
bool InsertOrderRecord(CDBConnection& db, const PATIENT_TABLE& order, QString* error = nullptr,
                       bool* duplicateKey = nullptr);
// The same row for a chart number that neither a patient nor an order holds, in one exchange with the server:
// DB_FOUND when it was stored, DB_NOT_FOUND when the chart number is held (nothing written), DB_READ_ERROR with
// *error (and *duplicateKey when the order number is in use) when it failed or the server kind has no such form.
int InsertOrderOfNewPatient(CDBConnection& db, const PATIENT_TABLE& order, QString* error = nullptr,
                            bool* duplicateKey = nullptr);
// PATIENT_DOCTOR of orderlist and patient made 255 characters wide (NULL allowed) in the server's own dialect,
// each only when it is narrower. False, with *error, when a look-up or a change failed.
bool EnsureDoctorColumnsWide(CDBConnection& db, QString* error = nullptr);

// ---- worklist orders ----
// Whether an order number is taken: a row of orderlist, else a patient, with that PATIENT_APPLYNO. DB_FOUND,
// DB_NOT_FOUND, or DB_READ_ERROR with *error and *statement (the statement that failed, "?" for the value).
int FindOrderNumberInUse(CDBConnection& db, const QString& applyNo, QString* error = nullptr,
                         QString* statement = nullptr);
// Every order number from `from` on (text order) that a row of orderlist or a patient holds. False with *error.
bool ReadOrderNumbersFrom(CDBConnection& db, const QString& from, QStringList* numbers, QString* error = nullptr);
// Whether orderlist holds the step of a response that came without order number: a row with the same PATIENT_ID
// and INPUT_DATE and, when studyUid is not empty, the same STUDY_INSTANCE_UID, else the same PATIENT_EXAMNAME.
// DB_FOUND, DB_NOT_FOUND, or DB_READ_ERROR with *error and *statement.
int FindUnnumberedOrder(CDBConnection& db, const QString& patientId, const QString& inputDate,
                        const QString& studyUid, const QString& examName, QString* error = nullptr,
                        QString* statement = nullptr);
// One order of a worklist response: the twelve columns PATIENT_APPLYNO, PATIENT_ID, PATIENT_NAME, PATIENT_SEX,
// PATIENT_AGE, PATIENT_BIRTH_DATE, PATIENT_IPDOPD, PATIENT_DOCTOR, PATIENT_EXAMNAME, INPUT_DATE,
// STUDY_INSTANCE_UID and PHYSICIAN_ID_SEQUENCE of the record. False with *error and *statement when it failed.
bool InsertWorklistOrder(CDBConnection& db, const PATIENT_TABLE& order, QString* error = nullptr,
                         QString* statement = nullptr);
