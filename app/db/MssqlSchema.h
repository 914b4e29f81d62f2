#pragma once
// SQL Server side of the schema upgrade.
#include <QString>

// The date-time text of a study for a datetime column on SQL Server: study date "YYYYMMDD" and study time
// "hhmmss" (fewer digits padded with zeros, fractions dropped) as "YYYY-MM-DD hh:mm:ss", the form the rest of
// the program writes. SQL Server does not read the fourteen digits run together that MySQL accepts.
// A date that is not eight digits gives date + time unchanged.
QString MssqlStudyDateTime(const QString& date, const QString& time);
