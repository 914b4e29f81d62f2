/*
 * Sends a stored 3D face scan and its thumbnail, with the patient's data, to a configured server
 * as one HTTPS multipart form. OnSend3DFace takes record and file pair from the list's selection,
 * Start3DFaceUpload checks the signed consent and starts a job, and FaceUploadThreadProc builds
 * address and body in that job and posts them. The job works on its own FACE_UPLOAD copy; the list
 * is held by a QPointer and, once the job runs, used only on the GUI thread. The boundary drawn
 * while the body is built must also go into the request header, so the two travel together.
 */
#include "FaceUpload.h"

#include "AppConfig.h"
#include "CDBConnection.h"
#include "CListCtrlImg.h"
#include "CONFIG_INFO.h"
#include "DicomWait.h"
#include "ImageStore.h"
#include "IniFile.h"
#include "LogFile.h"
#include "MessageBox.h"
#include "PatientData.h"
#include "StoreContext.h"
#include "WindowMessage.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// The section of the main ini file that holds all settings read here: server, object name,
// hospital ID and the switch TrdSendTread.
const QString kSection = QStringLiteral("FaceSendSet");

// A part's header line. A quote, CR or LF in a name is sent percent-encoded: none may end the quoted value or
// start a header line of its own.
QByteArray DispositionLine(const QByteArray& name, const QByteArray& fileName = QByteArray())
{
    // The value is taken by copy because replace() changes it in place. A name such as a"b goes
    // out as "a%22b".
    const auto quoted = [](QByteArray value) {
        return '"' + value.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A") + '"';
    };
    QByteArray line = "Content-Disposition: form-data; name=" + quoted(name);
    // Null, not empty, means no file name: the form's text fields leave the argument out and get
    // no filename attribute.
    if (!fileName.isNull())
        line += "; filename=" + quoted(fileName);
    return line;
}

// The usual boundary, unless a part holds it (a patient's text or a scan's bytes could): then a drawn one that none
// holds, so no text can end its part or forge another.
QByteArray FreeBoundary(const std::vector<QByteArray>& parts)
{
    // The search runs over whole parts, header lines included, and for the boundary without its
    // leading dashes, so a match refuses more than strictly needed but misses none.
    QByteArray boundary = kFaceUploadBoundary;
    const auto held = [&parts](const QByteArray& b) {
        return std::any_of(parts.begin(), parts.end(), [&b](const QByteArray& p) { return p.contains(b); });
    };
    while (held(boundary))
        boundary = QUuid::createUuid().toByteArray(QUuid::WithoutBraces).toUpper();
    return boundary;
}

// Lets callers pass a null error pointer when they do not want the reason.
void SetError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// The whole file; false with *error when it is missing, unreadable or empty.
bool ReadWholeFile(const QString& path, QByteArray* data, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        SetError(error, QStringLiteral("%1 cannot be read: %2").arg(path, f.errorString()));
        return false;
    }
    QByteArray bytes = f.readAll();
    // readAll() has no failure result of its own; a read that broke off shows only in error().
    // Without this check a truncated scan would be sent as if whole.
    if (f.error() != QFileDevice::NoError) {
        SetError(error, QStringLiteral("%1 cannot be read: %2").arg(path, f.errorString()));
        return false;
    }
    if (bytes.isEmpty()) {
        SetError(error, QStringLiteral("%1 is empty").arg(path));
        return false;
    }
    *data = std::move(bytes);
    return true;
}

// A box owned by the host, shown on the GUI thread (the host is looked at there only).
void HostBox(const QPointer<CListCtrlImg>& host, const QString& text, const QString& caption)
{
    tz::RunOnGuiThread([&] { ::MessageBox(host.data(), text, caption, MB_OK); });
}

// The reason goes to the day log only, while the user sees a general text. It returns false so
// that a caller can report and leave in one statement.
bool UploadFailed(const QString& why)
{
    WriteDayLog(QStringLiteral("3D-face upload failed: %1").arg(why), 0);
    AfxMessageBox(FaceUploadFailedText(), MB_OK);
    return false;
}

// Labels joined by single dots, with one closing dot allowed; a dotted IPv4 address passes too. An
// empty host, "a..b", or anything with a slash, "@" or space is refused, so the host part cannot
// bring in a path or user info.
bool IsHostName(const QString& host)
{
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9_-]+(\\.[A-Za-z0-9_-]+)*\\.?$"));
    return name.match(host).hasMatch();
}

bool IsIpv6Literal(const QString& host)
{
    // Text that QHostAddress cannot parse has no IPv6 protocol, so one comparison refuses both
    // garbage and IPv4 addresses.
    return !host.isEmpty() && QHostAddress(host).protocol() == QAbstractSocket::IPv6Protocol;
}

} // namespace

// Fixed Korean text ("sending failed"), not looked up through GetMultiString, so it does not
// follow the interface language.
QString FaceUploadFailedText()
{
    return QString::fromUtf8("전송실패");
}

// Fixed Korean text as well: the consent to collecting and using personal data has to be signed.
QString FaceConsentMissingText()
{
    return QString::fromUtf8("개인정보 수집 활용 동의서 서명이 필요합니다.");
}

QString FaceBasePathOf(const QString& imageFile)
{
    // The imports store a face scan under a name without extension and its pair as that name + ".trd" / ".bmp"; a
    // row that names a DICOM file has its pair in that file's place. A dot that starts the name is no extension.
    const qsizetype slash = imageFile.lastIndexOf(QLatin1Char('/'));
    // Where the dot of a four-character ".dcm" would be. For "/a/face.dcm" it is 7, beyond slash +
    // 1 = 3, giving "/a/face"; for "/a/.dcm" it is 3, so the name stays whole.
    const qsizetype dot = imageFile.size() - 4;
    const bool dicom = imageFile.endsWith(QLatin1String(".dcm"), Qt::CaseInsensitive) && dot > slash + 1;
    return dicom ? imageFile.left(dot) : imageFile;
}

// Accepts a host name or IPv4 address with or without a port, a bracketed IPv6 literal with or
// without a port, and a bare IPv6 literal. "[::1]:8443" keeps host "[::1]" and port 8443; "::1"
// becomes "[::1]" with port 443. Returns an empty string with the reason in *error when a check
// fails; on success *error is left as it was.
QString FaceUploadUrl(const QString& server, const QString& objectName, QString* error)
{
    const QString s = server.trimmed();
    const auto fail = [&](const QString& why) {
        SetError(error, why);
        return QString();
    };
    if (s.isEmpty())
        return fail(QStringLiteral("no upload server is set ([FaceSendSet] TCPServerIP)"));
    QString host;     // as it goes into the address
    QString portText;
    // Kept apart from portText so that "host:" with nothing after the colon is refused as a bad
    // port instead of quietly getting 443.
    bool hasPort = false;
    if (s.startsWith(QLatin1Char('['))) {
        const qsizetype close = s.indexOf(QLatin1Char(']'));
        // For "[::1]" close is 4 and the three characters between the brackets are checked. "[]"
        // yields an empty text, which is no literal.
        if (close < 0 || !IsIpv6Literal(s.mid(1, close - 1)))
            return fail(QStringLiteral("not a server address: %1").arg(s));
        host = s.left(close + 1);
        const QString rest = s.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':')))
                return fail(QStringLiteral("not a server address: %1").arg(s));
            hasPort = true;
            portText = rest.mid(1);
        }
    } else if (s.count(QLatin1Char(':')) > 1) {
        // An IPv6 literal without brackets carries no port.
        if (!IsIpv6Literal(s))
            return fail(QStringLiteral("not a server address: %1").arg(s));
        host = QLatin1Char('[') + s + QLatin1Char(']');
    } else {
        const qsizetype colon = s.indexOf(QLatin1Char(':'));
        host = colon < 0 ? s : s.left(colon);
        if (colon >= 0) {
            hasPort = true;
            portText = s.mid(colon + 1);
        }
        if (!IsHostName(host))
            return fail(QStringLiteral("not a server address: %1").arg(s));
    }
    int port = 443;
    if (hasPort) {
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
        // Five digits at most keep toInt() from overflowing; 99999 still passes the pattern and
        // falls to the range check. Anything else becomes 0 and is refused there too.
        port = digits.match(portText).hasMatch() ? portText.toInt() : 0;
        if (port < 1 || port > 65535)
            return fail(QStringLiteral("not a server port: %1").arg(s));
    }
    QString object = objectName;
    // Without the slash the object name would run into the port number.
    if (!object.startsWith(QLatin1Char('/')))
        object.prepend(QLatin1Char('/'));
    const QUrl url(QStringLiteral("https://%1:%2%3").arg(host).arg(port).arg(object), QUrl::TolerantMode);
    // A last check on what QUrl made of the pieces: the port must come back unchanged and no user
    // info may have appeared.
    if (!url.isValid() || !url.userInfo().isEmpty() || url.port() != port)
        return fail(QStringLiteral("not an upload address: %1 %2").arg(s, objectName));
    return url.toString(QUrl::FullyEncoded);
}

// Builds the complete form in memory: seven text fields, then scan and thumbnail. On failure *body
// and *boundary stay untouched and *error names the file; on success *error is cleared. All three
// outputs may be null, but a caller that sends the body needs the boundary for its Content-Type
// header.
bool BuildFaceUploadBody(const QString& hospitalId, const QString& name, const QString& gender, const QString& birth,
                         const QString& phone, const QString& captureDate, const QString& captureTime,
                         const QString& trdPath, const QString& bmpPath, QByteArray* body, QString* error,
                         QByteArray* boundary)
{
    QByteArray scan, thumb;
    if (!ReadWholeFile(trdPath, &scan, error) || !ReadWholeFile(bmpPath, &thumb, error))
        return false;
    const std::pair<const char*, const QString*> fields[] = {
        {"hospID", &hospitalId}, {"userName", &name},       {"userGender", &gender},     {"userBirth", &birth},
        {"userTel", &phone},     {"captureDate", &captureDate}, {"captureTime", &captureTime},
    };
    std::vector<QByteArray> parts;
    // A part is its header line, an empty line and the value. The line break that ends it is added
    // when the parts are joined, as it belongs to the delimiter and not to the value.
    for (const auto& [key, value] : fields)
        parts.push_back(DispositionLine(key) + "\r\n\r\n" + value->toUtf8());
    // Fixed file names are sent, so the local path and name of the scan stay out of the request.
    parts.push_back(DispositionLine("faceFile", "face.trd") + "\r\n\r\n" + scan);
    parts.push_back(DispositionLine("thumbFile", "thumb.bmp") + "\r\n\r\n" + thumb);
    // Chosen only now, since it has to be compared with every finished part.
    const QByteArray free = FreeBoundary(parts);
    QByteArray out;
    for (const QByteArray& part : parts)
        out += "--" + free + "\r\n" + part + "\r\n";
    // The two dashes after the boundary mark the end of the form.
    out += "--" + free + "--";
    if (body)
        *body = std::move(out);
    if (boundary)
        *boundary = free;
    SetError(error, QString());
    return true;
}

// Sends the request as well as reading the answer. The boundary must be the one
// BuildFaceUploadBody returned with this body, or the server cannot split the parts.
bool ReadFaceUploadResponse(const QString& url, const QByteArray& body, const QByteArray& boundary,
                            tz::HttpsAnswer* answer, QString* error, const tz::CancelToken& cancel)
{
    tz::HttpsPost post;
    post.body = body;
    post.userAgent = "Vamo/1.0";
    post.headers = {QByteArray("Content-Type: multipart/form-data; boundary=") + boundary + "; charset=utf-8",
                    "Connection: Keep-Alive",
                    // The body goes at once, without waiting for a "100 Continue".
                    "Expect:"};
    post.maxHeaderBytes = 2048;
    post.maxBodyBytes = 1024;
    // The token is captured by value, so the callback does not depend on the caller's reference.
    post.cancelled = [cancel] { return cancel.IsCancelled(); };
    tz::HttpsOptions options;
    options.caFile = tz::CaFileFromEnvironment();
    // 15 seconds to connect and 3 minutes for the whole exchange.
    options.connectTimeoutMs = 15000;
    options.totalTimeoutMs = 180000;
    return tz::PostHttps(url, post, options, answer, error);
}

// The job's body. The address is worked out before the files are read, so a wrong setting is
// reported without loading a scan. Failures are logged and shown in a box, whereas a cancelled
// upload ends without one.
bool FaceUploadThreadProc(const FACE_UPLOAD& upload, QPointer<CListCtrlImg> host, const tz::CancelToken& cancel)
{
    const QString ini = GetMainIniPath();
    const QString server = tz::IniFile::ReadString(ini, kSection, QStringLiteral("TCPServerIP"));
    const QString object =
        tz::IniFile::ReadString(ini, kSection, QStringLiteral("TCPObjectName"), QStringLiteral("/app/upload/face"));
    QString why;
    const QString url = FaceUploadUrl(server, object, &why);
    if (url.isEmpty())
        return UploadFailed(why);
    // An empty or relative base would name files of whatever folder the program runs in.
    if (upload.faceBasePath.isEmpty() || !QDir::isAbsolutePath(upload.faceBasePath))
        return UploadFailed(QStringLiteral("the image has no stored file pair"));
    QByteArray body, boundary;
    if (!BuildFaceUploadBody(upload.hospitalId, upload.name, upload.gender, upload.birth, upload.phone,
                             upload.captureDate, upload.captureTime, upload.faceBasePath + QStringLiteral(".trd"),
                             upload.faceBasePath + QStringLiteral(".bmp"), &body, &why, &boundary))
        return UploadFailed(why);
    if (cancel.IsCancelled())
        return false;
    tz::HttpsAnswer answer;
    if (!ReadFaceUploadResponse(url, body, boundary, &answer, &why, cancel)) {
        // A cancelled post also comes back as a failure; asking the token tells the two apart, so
        // a deliberate stop is only logged.
        if (cancel.IsCancelled()) {
            WriteDayLog(QStringLiteral("3D-face upload stopped: %1").arg(why), 0);
            return false;
        }
        return UploadFailed(why);
    }
    WriteDayLog(QStringLiteral("3D-face upload: %1 answered %2").arg(url).arg(answer.status), 1);
    // The box closes itself: timer 2 of the host looks for its caption a second after it comes up.
    tz::RunOnGuiThread([&] {
        // Started before the box, because the statements after MessageBox run only once it has
        // closed. With the list gone, the box comes up without owner or timer.
        if (host)
            host->SetTimer(2, 1000);
        ::MessageBox(host.data(), GetMultiString(19, 12), GetMultiString(19, 13), MB_OK);
    });
    return true;
}

// True means only that the job was started; the outcome of the upload is reported later by the job
// itself. False covers a missing list or database, a failed read, a missing consent and a job that
// did not start.
bool Start3DFaceUpload(CListCtrlImg* host, const QString& patientID, const QString& name, const QString& gender,
                       const QString& birth, const QString& phone, const QString& captureDate,
                       const QString& captureTime, const QString& faceBasePath)
{
    if (!host)
        return false;
    const QPointer<CListCtrlImg> guard(host);
    FACE_UPLOAD upload;
    upload.hospitalId = tz::IniFile::ReadString(GetMainIniPath(), kSection, QStringLiteral("HospitalID"),
                                                QStringLiteral("999999999"));
    upload.name = name;
    upload.gender = gender;
    upload.birth = birth;
    // Only hyphens are dropped: "010-1234-5678" is sent as "01012345678", while spaces or a plus
    // sign would stay.
    upload.phone = QString(phone).remove(QLatin1Char('-'));
    upload.captureDate = captureDate;
    upload.captureTime = captureTime;
    upload.faceBasePath = faceBasePath;

    // Stays null when the list has gone by the time the GUI thread looks, which ends the call
    // below. The block writes to this local by reference, so it has to be finished before the next
    // statement reads it.
    CDBConnection* db = nullptr;
    tz::RunOnGuiThread([&] {
        if (!guard)
            return;
        guard->m_strHospitalID = upload.hospitalId;
        guard->m_strFaceUserName = upload.name;
        guard->m_strFaceUserGender = upload.gender;
        guard->m_strFaceUserBirth = upload.birth;
        guard->m_strFaceUserTel = upload.phone;
        guard->m_strFaceCaptureDate = upload.captureDate;
        guard->m_strFaceCaptureTime = upload.captureTime;
        guard->m_strFaceBasePath = upload.faceBasePath;
        db = guard->Database();
    });
    if (!db)
        return false;

    // Nothing about the patient leaves before the consent is known to be signed.
    QString sign, error;
    if (ReadPatientSign(*db, patientID, &sign, &error) == DB_READ_ERROR) {
        HostBox(guard, GetMultiString(20, 79) + error, GetMultiString(20, 22));
        return false;
    }
    // Anything but exactly "1" counts as unsigned, an empty value included.
    if (sign != QLatin1String("1")) {
        AfxMessageBox(FaceConsentMissingText(), MB_OK);
        return false;
    }

    // Data and list pointer are captured by value, since the job outlives this call. Later changes
    // to the list's face fields therefore do not reach a running upload.
    const tz::JobHandle job = tz::JobRunner::Instance().Start(
        QStringLiteral("3D-face upload"), [upload, guard](tz::JobContext& context) {
            return QVariant(FaceUploadThreadProc(upload, guard, context.Token()));
        });
    if (!job.IsValid())
        return UploadFailed(QStringLiteral("the upload job could not start"));
    // The job may already be running, or even finished, when its handle is stored with the list.
    tz::RunOnGuiThread([&] {
        if (guard)
            guard->m_faceUploadJob = job;
    });
    return true;
}

// Handles the send command for the list's selection: one upload at most, however many rows are
// selected. The output rights are checked before any storage or patient data is touched.
void OnSend3DFace(CListCtrlImg* list)
{
    if (!list)
        return;
    CONFIG_INFO* cfg = list->Config();
    CDBConnection* db = list->Database();
    if (!cfg || !db)
        return;
    if (RefuseWithoutOutputRights(list, cfg))
        return;

    // Every selected row's storage is reached in turn; the bottom one's record and file pair are used.
    IMAGE_TABLE record;
    bool any = false;
    for (int row : list->SelectedRows()) {
        const IMAGE_TABLE* r = list->Record(row);
        if (!r)
            continue;
        bool shareFailed = false;
        const QString root = DialogStorageRoot(list, *cfg, r->STORAGE_NUM, DayLogPath(), &shareFailed);
        // One unreachable share ends the whole command, even if an earlier row had already given a
        // usable record.
        if (shareFailed)
            return;
        record = *r;
        any = true;
        const QString stored = tz::store::StoredPath(root, r->FILE_PATH, r->FILE_NAME);
        // An empty path is passed on as it is; FaceUploadThreadProc refuses it as an image without
        // a file pair.
        list->m_strFaceBasePath = stored.isEmpty() ? QString() : FaceBasePathOf(stored);
    }
    if (!any)
        return;

    PATIENT_TABLE patient;
    QString error;
    // Only a failed read stops here; any other result goes on with what the patient record then
    // holds.
    if (ReadPatient(*db, record.PATIENT_ID, &patient, &error) == DB_READ_ERROR) {
        MessageBox(list, GetMultiString(20, 79) + error, GetMultiString(20, 22), MB_OK);
        return;
    }
    // Off unless configured: with the setting missing or 0 the command ends here without a
    // message, though the list's base path has already been updated.
    if (tz::IniFile::ReadInt(GetMainIniPath(), kSection, QStringLiteral("TrdSendTread"), 0) == 0)
        return;
    // The phone sent is the patient's second number, and the capture date and time are the
    // study's.
    Start3DFaceUpload(list, record.PATIENT_ID, patient.PATIENT_NAME, patient.PATIENT_SEX, patient.PATIENT_BIRTH_DATE,
                      patient.PATIENT_PHON2, record.STUDY_DATE, record.STUDY_TIME, list->m_strFaceBasePath);
}
