#pragma once
// Rows of table orderlist: the pending orders that the order intake turns into patients.
#include "DataAccess.h"
#include "SharedRecords.h"

#include <QString>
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
