#pragma once
// The patient a chart program hands over: read from its patient file, written for Tesk-Zirure (the chart hand-off
// file), for the chart program (the search result) and for the capture programs (the capture hand-off file); and
// the bridge's connection to the database.
#include "BridgeState.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

class CDBConnection;

// Eight texts: patient id, name, sex, birth date, address, doctor, phone, exam name.
using PatientFieldList = QStringList;
enum PatientField : int {
    kFieldId = 0, kFieldName, kFieldSex, kFieldBirthDate, kFieldAddress, kFieldDoctor, kFieldPhone, kFieldExamName,
    kPatientFieldCount
};

// Appends the eight fields of a chart patient file (section PatientInfo; VDDS: section PATIENT of vddspat.ini);
// a missing file gives eight empty fields.
void GetInputInfo(const BridgeState& state, const QString& path, PatientFieldList& list, bool vdds);
// Mode 0: the chart hand-off file for Tesk-Zirure ("Patient Info = 00" of Argument.ini in the image store's main
// folder, or the server's DICOM share); the id's blanks become "_" in the list too. Any other mode: the search
// result file at resultFile. False when nothing was written (no patient id, no store folder, a failed write).
bool SetInputInfo(const BridgeState& state, PatientFieldList& list, int mode, const QString& resultFile);
// The capture hand-off file, section "Patient Info" of Argument.ini in the program folder.
bool WriteArgumentIni(const BridgeState& state, const PatientFieldList& list);
// Whole years from an eight-digit birth date (year, month, day run together) to today; 0 for an empty, malformed
// or future date.
int CalcAgeFromBirthDate(const QString& birthDate, const QDate& today = QDate::currentDate());
QByteArray WideToUtf8CStringA(const QString& text);
// The 16-character application number of a moment: year to millisecond run together, the first digit dropped.
QString MakeApplyNo(const QDateTime& at);
// Where the chart hand-off file goes (native path); empty, with the reason told and logged, when it cannot be known.
QString ChartHandOffPath(const BridgeState& state);

// The database the bridge reads: "virivedoza", or $TESK_ZIRURE_DATABASE when set.
QString BridgeDatabaseName();
// The server kind of [SETTING] "DB(MySQL,MSSQL)" of the program folder's ViriVedoza.ini (default "MSSQL").
int BridgeDbKind();
// Connects to the server of ViriVedoza.ini with the account of its settings; a failure is told in a box. The
// caller learns of it from its first query. Returns 0.
int ConnectBridgeDatabase(CDBConnection* connection);
// The texts the bridge shows for the empty patient id.
QString EmptyPatientIdText();
