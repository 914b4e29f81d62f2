#pragma once
// The 3D-face upload: a face scan and its thumbnail, stored beside the image file as <base>.trd and <base>.bmp,
// go with the patient's name, sex, birth date and phone, the capture date and time and the clinic's hospital ID to
// the face-data server as one HTTPS POST of a multipart/form-data body. Only with the patient's signed consent
// (PATIENT_SIGN "1"), and only to the server [FaceSendSet] "TCPServerIP" names.
#include "HttpsDownload.h"
#include "JobRunner.h"

#include <QByteArray>
#include <QPointer>
#include <QString>

class CListCtrlImg;

inline constexpr char kFaceUploadBoundary[] = "B8DF58DF-8806-40ED-B2C0-810A8ED49341";

// One upload's values; the job keeps its own copy.
struct FACE_UPLOAD {
    QString hospitalId;
    QString name;
    QString gender;
    QString birth;
    QString phone;  // without "-"
    QString captureDate;
    QString captureTime;
    QString faceBasePath;  // native, without extension
};

// Command 33033 of the image list (GUI thread): rights, the bottom selected row's file pair, the patient, then
// Start3DFaceUpload when [FaceSendSet] "TrdSendTread" is set.
void OnSend3DFace(CListCtrlImg* list);

// The consent check on the host's connection, then the upload as a job. True when the job started. Any thread:
// boxes go to the GUI thread, the host's members are written there.
bool Start3DFaceUpload(CListCtrlImg* host, const QString& patientID, const QString& name, const QString& gender,
                       const QString& birth, const QString& phone, const QString& captureDate,
                       const QString& captureTime, const QString& faceBasePath);

// The job's work: the body, the POST, then the result box (timer 2 of the host closes it) or "전송실패". True when
// the server took it (2xx). Runs on any thread; the host may be gone meanwhile.
bool FaceUploadThreadProc(const FACE_UPLOAD& upload, QPointer<CListCtrlImg> host, const tz::CancelToken& cancel);

// The multipart body: seven text parts, the scan as "face.trd", the thumbnail as "thumb.bmp", the files' bytes
// unchanged, the closing boundary without a line end. The boundary (*boundary) is kFaceUploadBoundary unless a part
// holds that text; then one drawn that no part holds. False (body untouched) when either file is missing, empty or
// cannot be read.
bool BuildFaceUploadBody(const QString& hospitalId, const QString& name, const QString& gender, const QString& birth,
                         const QString& phone, const QString& captureDate, const QString& captureTime,
                         const QString& trdPath, const QString& bmpPath, QByteArray* body, QString* error = nullptr,
                         QByteArray* boundary = nullptr);

// The POST of body, a form of that boundary, to url and its answer: the status, at most 2048 bytes of the headers
// and 1024 of the body (the rest is not read). True for a 2xx answer. The trust store is the system's, or the file
// SSL_CERT_FILE names; a cancel stops the transfer.
bool ReadFaceUploadResponse(const QString& url, const QByteArray& body, const QByteArray& boundary,
                            tz::HttpsAnswer* answer, QString* error = nullptr,
                            const tz::CancelToken& cancel = tz::CancelToken());

// https://<server>:<port><object> of the settings: server "host", "host:port", "[v6]" or "[v6]:port" (port 443
// when none is given); object starting with "/" (one put in front otherwise). Empty, with *error, for an empty or
// malformed server.
QString FaceUploadUrl(const QString& server, const QString& objectName, QString* error = nullptr);

// The base path of a stored image file: a ".dcm" extension of the file name taken off (case kept); any other name
// is the base as it stands, as the imports name the pair.
QString FaceBasePathOf(const QString& imageFile);

// The texts the upload shows as they stand.
QString FaceUploadFailedText();
QString FaceConsentMissingText();
