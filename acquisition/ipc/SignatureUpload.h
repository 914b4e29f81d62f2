#pragma once
// What follows a patient's consent signature ("[IPC_MULTI_SIGN]"): the phone number the capture program left in
// Argument.ini goes into the patient row, and the signature picture goes to the signature server of [FaceSendSet]
// as one TCP stream, after which the patient counts as having signed.
#include <QByteArray>
#include <QString>

class CDBConnection;

// The four values the hand-off prepared for the selected patient, copied when the text arrives.
struct SIGNATURE_UPLOAD {
    QString file;      // the signature picture
    QString text1;     // "<ID>_<name>\"
    QString text2;     // "<hospital>_<ID>_<name>.png"
    QString patientId;
};

// The port of the signature server.
constexpr int kSignatureServerPort = 10947;

// [FaceSendSet] TCPServerIP of the main INI (at most 255 characters): the signature server, empty when none is set.
// There is no built-in server: a signature goes nowhere the clinic did not name.
QString SignatureServer(const QString& mainIni);

// [Patient Info] Phone into PATIENT_PHON2 of the row whose PATIENT_ID is [Patient Info] ChartNo of the file
// (values bound). False (reason in *error) when the file has no chart number or the statement failed.
bool UpdatePatientPhoneFromArgument(CDBConnection& db, const QString& argumentIni, QString* error = nullptr);

// The stream before the file's bytes: 32-bit little-endian 1, then for text 1 and text 2 each its byte count with
// the terminating NUL (32-bit little-endian) and its bytes in the interface's 8-bit code page with the NUL.
QByteArray SignatureStreamHeader(const SIGNATURE_UPLOAD& values);

// Sends the header and the whole file to server:kSignatureServerPort and closes the connection; only when all of
// it was sent PATIENT_SIGN of values.patientId becomes '1'. An empty server sends nothing (false, logged by the
// caller). False with the reason in *error on any failure (no server, no connection, the file unreadable, a send
// cut short, the statement failed).
bool UploadSignature(CDBConnection& db, const QString& server, const SIGNATURE_UPLOAD& values, QString* error = nullptr);
