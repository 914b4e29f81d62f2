// The signature upload against a loopback receiver (QTcpServer) on the server's port, and the phone update from
// the hand-off file, both against a scratch database.
#include "app_ui/UiTestCommon.h"

#include "Encoding.h"
#include "IniFile.h"
#include "JobRunner.h"
#include "PatientData.h"
#include "SignatureUpload.h"
#include "common/FreePort.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A hang of the code under test ends the test here instead of at the ctest limit.
constexpr int kHangBoundMs = 120000;

// Builds a length field of the expected stream byte by byte, lowest byte first, so the result does
// not depend on the byte order of the machine. For example, 13 gives 0D 00 00 00. The cast to
// unsigned makes the shifts well defined for negative values too.
QByteArray Int32Le(qint32 v)
{
    const unsigned u = unsigned(v);
    const char bytes[4] = {char(u & 0xFF), char((u >> 8) & 0xFF), char((u >> 16) & 0xFF), char((u >> 24) & 0xFF)};
    return QByteArray(bytes, 4);
}

// This process's loopback address: the receivers listen there on the fixed port, apart from other test programs.
const QString kOwnServer = testnet::OwnLoopbackAddress();

// Loopback receiver on the signature server's port: keeps every connection's bytes until the sender closes it.
// With cutAfterFirstBytes it drops each connection (reset) as soon as anything arrived.
class Receiver {
public:
    // All handlers run on the thread that processes the events, so a test must keep serving events
    // while a sender is at work, as RunUpload and ServeUntil do.
    explicit Receiver(bool cutAfterFirstBytes = false) : m_cut(cutAfterFirstBytes)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                // The handlers keep the index and not a reference, because a later push_back may
                // move the elements of the vector.
                const size_t index = m_connections.size();
                m_connections.push_back({});
                // A small read buffer keeps the socket from taking in much of the stream before
                // the cut, so a large send is still under way when the connection drops.
                if (m_cut)
                    socket->setReadBufferSize(4096);
                QObject::connect(socket, &QTcpSocket::readyRead, [this, socket, index] {
                    m_connections[index].bytes += socket->readAll();
                    if (m_cut && !m_connections[index].bytes.isEmpty()) {
                        // Marked before abort, which itself brings on the disconnected handler
                        // below.
                        m_connections[index].ended = true;
                        socket->abort();
                    }
                });
                QObject::connect(socket, &QTcpSocket::disconnected, [this, socket, index] {
                    // After abort the socket is already closed and cannot be read; after a normal
                    // close by the sender the last bytes may still be waiting in it.
                    if (socket->isOpen())
                        m_connections[index].bytes += socket->readAll();
                    m_connections[index].ended = true;
                    // Deleted later because this runs inside a signal of the socket itself, which
                    // must outlive the handler.
                    socket->deleteLater();
                });
            }
        });
    }
    // At address (this process's own unless the test needs the usual one).
    bool Listen(const QString& address = kOwnServer)
    {
        // Returns false when the port is already taken at that address; Error() then has the
        // reason for the test's message.
        return m_server.listen(QHostAddress(address), quint16(kSignatureServerPort));
    }
    QString Error() const { return m_server.errorString(); }

    // The bytes are in the order of arrival. ended is set by the sender's close as well as by the
    // receiver's own cut.
    struct Connection {
        QByteArray bytes;
        bool ended = false;
    };
    const std::vector<Connection>& Connections() const { return m_connections; }

private:
    QTcpServer m_server;
    bool m_cut;
    // In the order the connections were accepted; a test checks the size before it uses the first
    // one.
    std::vector<Connection> m_connections;
};

struct UploadOutcome {
    bool ok = false;
    QString error;
};

// UploadSignature on a job's thread while this thread serves the receiver's events; returns once the work ended
// and every event it caused was handled.
UploadOutcome RunUpload(CDBConnection& db, const QString& server, const SIGNATURE_UPLOAD& values)
{
    // Shared with the job, so the result still exists for the job if this function gives up
    // waiting and returns.
    auto outcome = std::make_shared<UploadOutcome>();
    // The server and the values are copied into the job, but the database is held by reference:
    // the caller's connection has to live until the job has ended.
    const tz::JobHandle job = tz::JobRunner::Instance().Start(QStringLiteral("signature upload"),
                                                              [&db, server, values, outcome](tz::JobContext&) {
                                                                  outcome->ok = UploadSignature(db, server, values, &outcome->error);
                                                                  return QVariant();
                                                              });
    EXPECT_TRUE(job.IsValid());
    QElapsedTimer t;
    t.start();
    // Waits in steps of 10 ms and serves events in between. The receiver lives on this thread, so
    // one long wait would leave its bytes unread, and a large upload would stall once the socket
    // buffers are full.
    while (!job.Wait(10) && t.elapsed() < kHangBoundMs)
        QCoreApplication::processEvents();
    // A wait of 0 only asks whether the job has ended, which tells a finished upload from a loop
    // that ran out of time.
    EXPECT_TRUE(job.Wait(0)) << "the upload did not end";
    // Bytes and the close already on their way to the receiver.
    for (int i = 0; i < 20; ++i) {
        // Twenty rounds with 5 ms each give about 100 ms for what is still on its way. A test that
        // needs the close itself waits for it with ServeUntil.
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    return *outcome;
}

// Serves events until pred holds (bounded: a receiver that never gets there fails the test's own checks).
template <typename Pred>
void ServeUntil(Pred pred)
{
    QElapsedTimer t;
    t.start();
    // Running out of time is not reported here; the caller's checks that follow have to notice it.
    while (!pred() && t.elapsed() < kHangBoundMs) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
}

// The fixed seed gives the same bytes in every run, so a failure can be repeated. The values run
// from 0 to 255, and the loop writes each byte of the uninitialized array.
QByteArray RandomBytes(qsizetype n)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator gen(20261216);
    for (qsizetype i = 0; i < n; ++i)
        b[i] = char(gen.bounded(256));
    return b;
}

// Makes the folder first, since the patient's folder in the store does not exist yet. A write that
// takes fewer bytes than given counts as a failure.
bool WriteBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Gives each test a scratch database and a temporary picture store. The two patients start
// unsigned and with the same phone number, so whichever one a test leaves alone shows whether a
// statement reached beyond its own row.
class SignatureUpload : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sdb.ready) << sdb.tdb.error.toStdString();
        ASSERT_TRUE(store.isValid());
        for (const char* id : {"C-1001", "C-1002"}) {
            PATIENT_TABLE p;
            p.PATIENT_ID = QLatin1String(id);
            p.PATIENT_NAME = QStringLiteral("Hong Gildong");
            p.PATIENT_SEX = QStringLiteral("M");
            p.PATIENT_PHON2 = QStringLiteral("010-0000-0000");
            QString error;
            ASSERT_TRUE(InsertPatient(sdb.db, p, QStringLiteral("2026-12-16 10:00:00"), &error)) << error.toStdString();
        }
    }

    // A missing row fails the test here, so an empty result means a patient who is there but has
    // no signature mark.
    QString Sign(const QString& id)
    {
        QString sign;
        EXPECT_EQ(ReadPatientSign(sdb.db, id, &sign), DB_FOUND);
        return sign;
    }

    // The four values as the hand-off prepares them: the file named with the store's separators of the other
    // system ("<store>\<id>\<text 2>").
    SIGNATURE_UPLOAD Values(const QString& id = QStringLiteral("C-1001"))
    {
        // For C-1001 the first text is "C-1001_Hong Gildong\" and the second "Clinic_C-1001_Hong
        // Gildong.png"; the file is the second text below "<store>\C-1001\".
        SIGNATURE_UPLOAD v;
        v.patientId = id;
        v.text1 = id + QStringLiteral("_Hong Gildong\\");
        v.text2 = QStringLiteral("Clinic_") + id + QStringLiteral("_Hong Gildong.png");
        v.file = store.path() + QLatin1Char('\\') + id + QLatin1Char('\\') + v.text2;
        return v;
    }
    // The same path with forward slashes, where the tests put the picture. The upload is given the
    // backslash form, so it finds the file only if it converts the separators.
    QString NativeFile(const SIGNATURE_UPLOAD& v) const
    {
        return store.path() + QLatin1Char('/') + v.patientId + QLatin1Char('/') + v.text2;
    }

    SchemaDb sdb;
    QTemporaryDir store;
};

} // namespace

TEST(SignatureStreamHeader, IsKindThenEachTextWithItsNulAndItsLength)
{
    // Debian runs the program under a UTF-8 locale: the 8-bit code page is UTF-8 there.
    ASSERT_EQ(tz::LocaleCharset(), QByteArray("UTF-8"));
    // The expected bytes are written out by hand with explicit sizes, since a plain C string would
    // end at the first NUL. "C-1001_Hong\" has 12 characters and its NUL, so the length is 13, or
    // 0D; the file name has 22 and its NUL, so 23, or 17. The Korean texts reach the same lengths
    // with three bytes for each syllable.
    const struct {
        const char* what;
        QString text1, text2;
        QByteArray expected;
    } cases[] = {
        {"plain",
         QStringLiteral("C-1001_Hong\\"),
         QStringLiteral("Clinic_C-1001_Hong.png"),
         QByteArray("\x01\x00\x00\x00", 4) + QByteArray("\x0D\x00\x00\x00", 4) + QByteArray("C-1001_Hong\\\0", 13) +
             QByteArray("\x17\x00\x00\x00", 4) + QByteArray("Clinic_C-1001_Hong.png\0", 23)},
        {"Korean name: its bytes counted, not its characters",
         QStringLiteral("7_홍길동\\"),
         QStringLiteral("치과_7_홍길동.png"),
         QByteArray("\x01\x00\x00\x00", 4) + QByteArray("\x0D\x00\x00\x00", 4) +
             QByteArray("7_\xED\x99\x8D\xEA\xB8\xB8\xEB\x8F\x99\\\0", 13) + QByteArray("\x17\x00\x00\x00", 4) +
             QByteArray("\xEC\xB9\x98\xEA\xB3\xBC_7_\xED\x99\x8D\xEA\xB8\xB8\xEB\x8F\x99.png\0", 23)},
        {"empty texts are their NUL alone",
         QString(),
         QString(),
         QByteArray("\x01\x00\x00\x00\x01\x00\x00\x00\x00\x01\x00\x00\x00\x00", 14)},
    };
    for (const auto& c : cases) {
        SIGNATURE_UPLOAD v;
        v.text1 = c.text1;
        v.text2 = c.text2;
        // The expected bytes contain nothing of this path: the header is made from the two texts
        // alone.
        v.file = QStringLiteral("/nowhere.png");
        // Compared as spaced hex, so a failure shows the bytes readably, NULs included.
        EXPECT_EQ(SignatureStreamHeader(v).toHex(' '), c.expected.toHex(' ')) << c.what;
    }
}

TEST(SignatureServer, IsTheFaceSendSetAddressOrNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ini = dir.filePath(QStringLiteral("ViriVedoza.ini"));
    EXPECT_EQ(SignatureServer(ini), QString()) << "no file";
    ASSERT_TRUE(tz::IniFile::WriteString(ini, QStringLiteral("FaceSendSet"), QStringLiteral("UseTrdSend"), QStringLiteral("1")));
    EXPECT_EQ(SignatureServer(ini), QString()) << "no key: no built-in server";
    // Written with the section in lower case and still found: the case of the section name does
    // not matter.
    ASSERT_TRUE(tz::IniFile::WriteString(ini, QStringLiteral("facesendset"), QStringLiteral("TCPServerIP"), QStringLiteral("10.1.2.3")));
    EXPECT_EQ(SignatureServer(ini), QStringLiteral("10.1.2.3"));
    // A longer value is cut, not refused: of 300 characters the first 255 come back.
    ASSERT_TRUE(tz::IniFile::WriteString(ini, QStringLiteral("FaceSendSet"), QStringLiteral("TCPServerIP"), QString(300, QLatin1Char('h'))));
    EXPECT_EQ(SignatureServer(ini), QString(255, QLatin1Char('h')));
}

TEST_F(SignatureUpload, SendsTheHeaderAndTheWholeFileThenMarksThePatientSigned)
{
    const SIGNATURE_UPLOAD v = Values();
    // Several chunks, every byte value, NULs inside.
    const QByteArray picture = RandomBytes(300 * 1024 + 17);
    ASSERT_TRUE(WriteBytes(NativeFile(v), picture));
    Receiver receiver;
    ASSERT_TRUE(receiver.Listen()) << receiver.Error().toStdString();
    ASSERT_EQ(Sign(QStringLiteral("C-1001")), QString());

    const UploadOutcome out = RunUpload(sdb.db, kOwnServer, v);
    ASSERT_TRUE(out.ok) << out.error.toStdString();
    // The upload may have returned before the receiver saw the close, so the end of the connection
    // is waited for separately.
    ServeUntil([&] { return !receiver.Connections().empty() && receiver.Connections()[0].ended; });

    ASSERT_EQ(receiver.Connections().size(), 1u);
    EXPECT_TRUE(receiver.Connections()[0].ended) << "the sender closes the stream";
    // Latin-1 is enough because both texts are plain ASCII. Each length counts the NUL, hence the
    // + 1. The picture has no length of its own; the close of the stream marks its end.
    const QByteArray expected = Int32Le(1) + Int32Le(qint32(v.text1.size() + 1)) + v.text1.toLatin1() + '\0' +
                                Int32Le(qint32(v.text2.size() + 1)) + v.text2.toLatin1() + '\0' + picture;
    const QByteArray& got = receiver.Connections()[0].bytes;
    // The sizes are compared first and the contents as a plain condition, so a failure does not
    // print 300 KB of bytes.
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the stream differs from the header and the file";
    EXPECT_EQ(Sign(QStringLiteral("C-1001")), QStringLiteral("1"));
    EXPECT_EQ(Sign(QStringLiteral("C-1002")), QString()) << "only the signing patient";
}

TEST_F(SignatureUpload, ServerByNameIsResolved)
{
    const SIGNATURE_UPLOAD v = Values(QStringLiteral("C-1002"));
    ASSERT_TRUE(WriteBytes(NativeFile(v), QByteArray("\x89PNG\r\n\x1a\n", 8)));
    Receiver receiver;
    // The name resolves to the usual loopback address: this test alone shares the port (a CTest resource lock).
    ASSERT_TRUE(receiver.Listen(QStringLiteral("127.0.0.1"))) << receiver.Error().toStdString();

    // The blanks around the name are intended: they have to be trimmed before the name is
    // resolved.
    const UploadOutcome out = RunUpload(sdb.db, QStringLiteral(" localhost "), v);
    ASSERT_TRUE(out.ok) << out.error.toStdString();
    ServeUntil([&] { return !receiver.Connections().empty() && receiver.Connections()[0].ended; });
    ASSERT_EQ(receiver.Connections().size(), 1u);
    // The last 12 bytes cover the seam: "png" and the NUL that end the second text, followed
    // directly by the 8 bytes of the picture.
    EXPECT_TRUE(receiver.Connections()[0].bytes.endsWith(QByteArray("png\0\x89PNG\r\n\x1a\n", 12)));
    EXPECT_EQ(Sign(QStringLiteral("C-1002")), QStringLiteral("1"));
}

TEST_F(SignatureUpload, FailuresLeaveThePatientUnsigned)
{
    // Each row breaks one condition and leaves the others in order, so the expected part of the
    // error text belongs to that one cause.
    const struct {
        const char* what;
        QString server;
        bool listening;  // a receiver on the port
        bool fileThere;
        const char* errorHas;
    } cases[] = {
        {"no server set", QString(), true, true, "TCPServerIP"},
        {"a blank server", QStringLiteral("   "), true, true, "TCPServerIP"},
        {"the connection refused", kOwnServer, false, true, "refused"},
        {"the picture missing", kOwnServer, true, false, "cannot read the signature"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SIGNATURE_UPLOAD v = Values();
        // Removes the picture of the row before; otherwise the row without a picture would still
        // find one.
        QFile::remove(NativeFile(v));
        if (c.fileThere) {
            ASSERT_TRUE(WriteBytes(NativeFile(v), RandomBytes(5000)));
        }
        // Lives for one row only. The row with the refused connection depends on this, as the
        // receivers before it must have given up the port.
        std::unique_ptr<Receiver> receiver;
        if (c.listening) {
            receiver = std::make_unique<Receiver>();
            ASSERT_TRUE(receiver->Listen()) << receiver->Error().toStdString();
        }
        const UploadOutcome out = RunUpload(sdb.db, c.server, v);
        EXPECT_FALSE(out.ok);
        EXPECT_TRUE(out.error.contains(QLatin1String(c.errorHas), Qt::CaseInsensitive)) << out.error.toStdString();
        if (receiver) {
            // The missing picture is noticed before any connection is made, so the server never
            // gets a header without its file.
            EXPECT_TRUE(receiver->Connections().empty()) << "no stream without a server and a picture";
        }
        EXPECT_EQ(Sign(QStringLiteral("C-1001")), QString());
    }
}

TEST_F(SignatureUpload, ASendCutShortLeavesThePatientUnsigned)
{
    // Larger than anything the two sockets' buffers can take in while the receiver reads nothing: the sender is
    // still sending when the receiver drops the connection.
    const auto maxOf = [](const char* file) {
        // Each of these files holds a minimum, a default and a maximum separated by tabs, and
        // field 2 is the maximum. A file that cannot be read counts as 0.
        QFile f{QString::fromLatin1(file)};
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).split(QLatin1Char('\t')).value(2).trimmed().toLongLong() : 0LL;
    };
    const qint64 buffers = maxOf("/proc/sys/net/ipv4/tcp_rmem") + maxOf("/proc/sys/net/ipv4/tcp_wmem");
    // With maxima of 6291456 and 4194304 the sum is 10485760 and the picture gets twice that,
    // 20971520 bytes. With small or unreadable limits it is 16 MiB.
    const qsizetype size = qsizetype(std::max<qint64>(2 * buffers, 16 * 1024 * 1024));
    const SIGNATURE_UPLOAD v = Values();
    {
        // In a block of its own, so this large array is freed before the upload starts.
        QByteArray big(size, 'S');
        ASSERT_TRUE(WriteBytes(NativeFile(v), big));
    }
    Receiver receiver(true);
    ASSERT_TRUE(receiver.Listen()) << receiver.Error().toStdString();

    const UploadOutcome out = RunUpload(sdb.db, kOwnServer, v);
    EXPECT_FALSE(out.ok);
    EXPECT_FALSE(out.error.isEmpty());
    ASSERT_EQ(receiver.Connections().size(), 1u);
    const QByteArray& got = receiver.Connections()[0].bytes;
    EXPECT_FALSE(got.isEmpty());
    const QByteArray header = SignatureStreamHeader(v);
    // Rebuilds the stream as far as it arrived: the header and then as many 'S' as are needed. If
    // less than the header came, the maximum keeps the count at 0, and the comparison by
    // startsWith still works.
    const QByteArray start = header + QByteArray(std::max<qsizetype>(0, got.size() - header.size()), 'S');
    EXPECT_TRUE(start.startsWith(got)) << "what came is the start of the stream";
    // Shows that the stream really was cut; a complete one would have exactly this size.
    EXPECT_LT(got.size(), header.size() + size);
    EXPECT_EQ(Sign(QStringLiteral("C-1001")), QString());
}

TEST_F(SignatureUpload, PhoneComesFromTheUnicodeArgumentFileAsBoundValues)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString argumentIni = dir.filePath(QStringLiteral("Argument.ini"));
    // The rows run in order on the same table. The last one finds the Korean phone number of
    // C-1001 still there, so an empty result shows that the empty value was written and not
    // skipped.
    const struct {
        const char* what;
        QString chartNo;
        QString phone;
    } cases[] = {
        {"plain", QStringLiteral("C-1001"), QStringLiteral("010-9876-5432")},
        {"quotes in the phone", QStringLiteral("C-1001"), QStringLiteral("010'12\"34'); DROP TABLE patient; --")},
        {"Korean in the phone", QStringLiteral("C-1001"), QStringLiteral("집 02-123-4567")},
        {"a chart number with a quote", QStringLiteral("O'Neil-7"), QStringLiteral("02-555-0101")},
        {"an empty phone is written too", QStringLiteral("C-1001"), QString()},
    };
    {
        PATIENT_TABLE p;
        p.PATIENT_ID = QStringLiteral("O'Neil-7");
        p.PATIENT_NAME = QStringLiteral("O'Neil");
        ASSERT_TRUE(InsertPatient(sdb.db, p, QString()));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts from a new file, so no key of the row before can be left in it.
        QFile::remove(argumentIni);
        // As the hand-off makes it: a UTF-16 file first, then the keys written into it.
        ASSERT_TRUE(tz::IniFile::CreateUnicodeFile(argumentIni));
        ASSERT_TRUE(tz::IniFile::WriteString(argumentIni, QStringLiteral("Software Info"), QStringLiteral("NowCalled"), QStringLiteral("TeskSign.exe")));
        ASSERT_TRUE(tz::IniFile::WriteString(argumentIni, QStringLiteral("Patient Info"), QStringLiteral("ChartNo"), c.chartNo));
        ASSERT_TRUE(tz::IniFile::WriteString(argumentIni, QStringLiteral("Patient Info"), QStringLiteral("Name"), QStringLiteral("Hong")));
        ASSERT_TRUE(tz::IniFile::WriteString(argumentIni, QStringLiteral("Patient Info"), QStringLiteral("Phone"), c.phone));
        {
            QFile f(argumentIni);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            // FF FE is the byte order mark of little-endian UTF-16. Checking it after the writes
            // shows that adding keys has kept the encoding, which the Korean phone number needs.
            ASSERT_TRUE(f.read(2) == QByteArray("\xFF\xFE", 2)) << "a UTF-16 file";
        }
        QString error;
        ASSERT_TRUE(UpdatePatientPhoneFromArgument(sdb.db, argumentIni, &error)) << error.toStdString();
        PATIENT_TABLE row;
        ASSERT_EQ(ReadPatient(sdb.db, c.chartNo, &row), DB_FOUND);
        // The quotes and the SQL text must come back unchanged, character for character.
        EXPECT_EQ(row.PATIENT_PHON2, c.phone);
        PATIENT_TABLE other;
        ASSERT_EQ(ReadPatient(sdb.db, QStringLiteral("C-1002"), &other), DB_FOUND);
        EXPECT_EQ(other.PATIENT_PHON2, QStringLiteral("010-0000-0000")) << "no other row";
    }
    // The two patients of SetUp and the one added here: the table and all its rows outlasted the
    // phone text with DROP TABLE.
    EXPECT_EQ(sdb.Count(QStringLiteral("SELECT PATIENT_ID FROM patient")), 3);
}

TEST_F(SignatureUpload, PhoneUpdateWithoutChartNumberOrFileChangesNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString argumentIni = dir.filePath(QStringLiteral("Argument.ini"));
    QString error;
    EXPECT_FALSE(UpdatePatientPhoneFromArgument(sdb.db, argumentIni, &error)) << "no file";
    EXPECT_FALSE(error.isEmpty());

    // Now the file is there and has a phone number, so the missing chart number is the only cause
    // left for the failure.
    ASSERT_TRUE(tz::IniFile::CreateUnicodeFile(argumentIni));
    ASSERT_TRUE(tz::IniFile::WriteString(argumentIni, QStringLiteral("Patient Info"), QStringLiteral("Phone"), QStringLiteral("010-1111-2222")));
    // Emptied so that the message of the first call cannot satisfy the check on the second.
    error.clear();
    EXPECT_FALSE(UpdatePatientPhoneFromArgument(sdb.db, argumentIni, &error)) << "no chart number";
    EXPECT_TRUE(error.contains(QLatin1String("chart number"))) << error.toStdString();
    // Both patients still have the phone number they were inserted with.
    EXPECT_EQ(sdb.Count(QStringLiteral("SELECT PATIENT_ID FROM patient WHERE PATIENT_PHON2 = ?"), {QStringLiteral("010-0000-0000")}), 2);
}

TEST_F(SignatureUpload, SignedAndPhoneStatementsTouchOnlyTheirRow)
{
    QString error;
    ASSERT_TRUE(SetPatientPhone2(sdb.db, QStringLiteral("C-1002"), QStringLiteral("x' OR '1'='1"), &error)) << error.toStdString();
    // No patient has this id, yet the call succeeds: an update that matches no row is not an
    // error. Pasted into the statement, the text would make the condition true for every row and
    // mark both patients.
    ASSERT_TRUE(SetPatientSigned(sdb.db, QStringLiteral("C-1002' OR '1'='1"), &error)) << error.toStdString();
    EXPECT_EQ(Sign(QStringLiteral("C-1001")), QString());
    EXPECT_EQ(Sign(QStringLiteral("C-1002")), QString()) << "the id is a value, never part of the statement";
    // The same call with the real id does set the mark, so the empty results above were not due to
    // a statement that has no effect.
    ASSERT_TRUE(SetPatientSigned(sdb.db, QStringLiteral("C-1002"), &error)) << error.toStdString();
    EXPECT_EQ(Sign(QStringLiteral("C-1002")), QStringLiteral("1"));
    EXPECT_EQ(Sign(QStringLiteral("C-1001")), QString());
    PATIENT_TABLE a, b;
    ASSERT_EQ(ReadPatient(sdb.db, QStringLiteral("C-1001"), &a), DB_FOUND);
    ASSERT_EQ(ReadPatient(sdb.db, QStringLiteral("C-1002"), &b), DB_FOUND);
    EXPECT_EQ(a.PATIENT_PHON2, QStringLiteral("010-0000-0000"));
    // The phone text is stored as it was given, while the other patient keeps the number from
    // SetUp.
    EXPECT_EQ(b.PATIENT_PHON2, QStringLiteral("x' OR '1'='1"));
}
