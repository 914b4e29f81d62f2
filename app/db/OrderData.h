#pragma once
// Rows of table orderlist: the pending orders that the order intake turns into patients.
#include "DataAccess.h"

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
