/*
 * Carries out the two steps that follow a consent signature: a phone number goes from an INI file
 * into the patient row, and the signature picture goes to a server over TCP. The two steps do not
 * depend on each other; both work on the caller's database connection and report failure as false
 * with a reason. In the upload the order matters: file opened, connection made, header, picture,
 * end of stream, and the database update last, so a failure before that update leaves the patient
 * unmarked.
 */
#include "SignatureUpload.h"

#include "Encoding.h"
#include "IniFile.h"
#include "PatientData.h"
#include "Paths.h"
#include "TcpSocket.h"

#include <QFile>
#include <QtEndian>

namespace {

// Texts of the INI files are read into buffers of this many characters, the end mark included.
constexpr int kArgumentValueChars = 259;
constexpr int kServerChars = 255;
// A server that takes neither the connection nor more bytes within these times is given up.
constexpr int kConnectMs = 5000;
// Passed anew to every WriteAll, so the limit applies to the header and to each chunk, not to the
// picture as a whole.
constexpr int kSendWaitMs = 10000;
constexpr qint64 kChunkBytes = 64 * 1024;

// Returns false in every case, so a caller can report and leave in one statement; with a null
// error the reason is dropped.
bool Fail(QString* error, const QString& reason)
{
    if (error)
        *error = reason;
    return false;
}

void AppendInt32(QByteArray* out, qint32 value)
{
    // Fixes the byte order whatever the machine: 1 goes out as 01 00 00 00.
    const qint32 le = qToLittleEndian(value);
    out->append(reinterpret_cast<const char*>(&le), sizeof le);
}

} // namespace

QString SignatureServer(const QString& mainIni)
{
    return tz::CutToChars(
        tz::IniFile::ReadString(mainIni, QStringLiteral("FaceSendSet"), QStringLiteral("TCPServerIP")), kServerChars);
}

bool UpdatePatientPhoneFromArgument(CDBConnection& db, const QString& argumentIni, QString* error)
{
    tz::IniFile::Contents ini;
    if (!ini.Load(argumentIni))
        return Fail(error, QStringLiteral("cannot read %1").arg(argumentIni));
    const QString section = QStringLiteral("Patient Info");
    const QString chartNo = tz::CutToChars(ini.String(section, QStringLiteral("ChartNo")), kArgumentValueChars);
    const QString phone = tz::CutToChars(ini.String(section, QStringLiteral("Phone")), kArgumentValueChars);
    // Only the chart number is required, as it picks the row; an empty phone is not refused here.
    if (chartNo.isEmpty())
        return Fail(error, QStringLiteral("no chart number in %1").arg(argumentIni));
    return SetPatientPhone2(db, chartNo, phone, error);
}

QByteArray SignatureStreamHeader(const SIGNATURE_UPLOAD& values)
{
    QByteArray out;
    AppendInt32(&out, 1);
    for (const QString* text : {&values.text1, &values.text2}) {
        // The count is taken after conversion and with the NUL, so it is in bytes, not characters:
        // "AB" gives 3, then 41 42 00. With "AB" and "C" the whole header is 4 + (4 + 3) + (4 + 2)
        // = 17 bytes.
        QByteArray bytes = tz::UnicodeToLocal(*text);
        bytes.append('\0');
        AppendInt32(&out, qint32(bytes.size()));
        out.append(bytes);
    }
    return out;
}

bool UploadSignature(CDBConnection& db, const QString& server, const SIGNATURE_UPLOAD& values, QString* error)
{
    // A value of blanks alone counts as no server.
    const QString host = server.trimmed();
    if (host.isEmpty())
        return Fail(error, QStringLiteral("no signature server is set ([FaceSendSet] TCPServerIP)"));
    // The picture is opened first: a server must not get a signature without its picture.
    QFile file(tz::ToNativePath(values.file));
    if (!file.open(QIODevice::ReadOnly))
        return Fail(error, QStringLiteral("cannot read the signature %1: %2").arg(file.fileName(), file.errorString()));
    QString why;
    const std::unique_ptr<tz::TcpConnection> connection =
        tz::TcpConnection::Connect(host, kSignatureServerPort, kConnectMs, &why);
    if (!connection)
        return Fail(error, QStringLiteral("signature server %1: %2").arg(host, why));
    if (!connection->WriteAll(SignatureStreamHeader(values), kSendWaitMs, &why))
        return Fail(error, QStringLiteral("signature server %1: %2").arg(host, why));
    for (;;) {
        // An empty read means either the end of the file or an error, so the file's error state
        // decides. A picture of 150000 bytes goes out as 65536, 65536 and 18928 bytes, and the
        // fourth read is empty.
        const QByteArray chunk = file.read(kChunkBytes);
        if (chunk.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                return Fail(error, QStringLiteral("reading the signature %1: %2").arg(file.fileName(), file.errorString()));
            break;
        }
        if (!connection->WriteAll(chunk, kSendWaitMs, &why))
            return Fail(error, QStringLiteral("signature server %1: %2").arg(host, why));
    }
    // The end of the stream tells the server the picture is whole.
    if (!connection->ShutdownSend(&why))
        return Fail(error, QStringLiteral("signature server %1: %2").arg(host, why));
    connection->Close();
    QString dbError;
    // The picture has been sent by now; a failed statement still answers false, and calling again
    // would send the picture a second time.
    if (SetPatientSigned(db, values.patientId, &dbError))
        return true;
    // The statement leads the reason: the caller shows it.
    return Fail(error, QStringLiteral("UPDATE patient SET PATIENT_SIGN = '1' WHERE PATIENT_ID = '%1' : %2")
                           .arg(values.patientId, dbError));
}
