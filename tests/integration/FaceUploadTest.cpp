// The 3D-face upload: the multipart body read back by python's email parser, the server address from the settings,
// and the command of the image list against a loopback TLS server with its own CA and the test database (consent,
// rights, storage, patient read, answers, trust).
#include "common/EnvVar.h"
#include "browser/SelPatTestCommon.h"
#include "common/HttpsTestServer.h"
#include "common/RunTool.h"

#include "CListCtrlImg.h"
#include "CONFIG_INFO.h"
#include "FaceUpload.h"
#include "JobRunner.h"
#include "MessageBox.h"
#include "PatientData.h"
#include "SysUtil.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <atomic>
#include <mutex>
#include <optional>

namespace {

// The delimiter as it stands in the body, two dashes before the boundary. The scan below holds it
// less its last 8 characters, a near match that must not end the part.
const QByteArray kDash = QByteArray("--") + kFaceUploadBoundary;

// A scan and a thumbnail whose bytes look like the multipart framing around them, short of the boundary itself.
const QByteArray kScan = QByteArray("TRD\0\x01\r\n--", 10) + kDash.chopped(8) + QByteArray("\r\n\r\n")
                         + QByteArray(3000, '\xA5') + QByteArray("\r\n");
// The length 8 keeps the NUL and the byte after it. The two dashes at the end stand right before
// the line end and the closing delimiter, so a careless search for the end of the part would cut
// them off.
const QByteArray kThumb = QByteArray("BM\r\n--\0\xff", 8) + QByteArray(500, '\x10') + QByteArray("--");

// Makes the folder, then replaces the file. Empty bytes give an empty file and count as success,
// since 0 bytes written equals the size 0; the tests with empty files rely on that.
bool PutBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// One part of a multipart/form-data body as python's email parser reads it.
struct FormPart {
    QString name;
    QString filename;
    // Kept because the form sends its parts without a Content-Type, and CheckForm refuses a part
    // that has one.
    bool hasContentType = false;
    QByteArray data;
};

// The parts of a body, read by /usr/bin/python3's email package; *problem says why there are none.
std::vector<FormPart> ParseForm(const QByteArray& body, QString* problem)
{
    // The email parser expects a whole message, so a Content-Type header with the boundary and a
    // blank line are put before the body. Its list of defects tells of framing it had to repair,
    // such as a missing closing delimiter. A missing filename becomes JSON null and ends up as an
    // empty string.
    static const char* const script = R"PY(import sys, json, base64, email.parser, email.policy
boundary = sys.argv[1].encode()
data = sys.stdin.buffer.read()
msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
    b'Content-Type: multipart/form-data; boundary=' + boundary + b'\r\n\r\n' + data)
parts = []
for part in msg.iter_parts():
    parts.append({'name': part.get_param('name', header='content-disposition'),
                  'filename': part.get_filename(),
                  'hasType': part.get('content-type') is not None,
                  'data': base64.b64encode(part.get_payload(decode=True)).decode()})
print(json.dumps({'multipart': msg.is_multipart(), 'defects': [type(d).__name__ for d in msg.defects],
                  'parts': parts}))
)PY";
    // The boundary is the program's constant here, so this reader suits only bodies framed with
    // it; the files used in these tests never hold it whole.
    const ToolResult r = RunTool(QStringLiteral("/usr/bin/python3"),
                                 {QStringLiteral("-c"), QString::fromLatin1(script),
                                  QString::fromLatin1(kFaceUploadBoundary)},
                                 body);
    std::vector<FormPart> parts;
    const QJsonObject doc = QJsonDocument::fromJson(r.out.toUtf8()).object();
    if (r.code != 0 || doc.isEmpty()) {
        *problem = QStringLiteral("python: ") + r.out;
        return parts;
    }
    // A body the parser could read only with repairs is refused, although it may have yielded
    // parts. The output is cut to 500 characters because it holds the files in base64.
    if (!doc.value("multipart").toBool() || !doc.value("defects").toArray().isEmpty()) {
        *problem = QStringLiteral("not a clean multipart body: ") + r.out.left(500);
        return parts;
    }
    for (const QJsonValue& v : doc.value("parts").toArray()) {
        const QJsonObject p = v.toObject();
        parts.push_back(FormPart{p.value("name").toString(), p.value("filename").toString(),
                                 p.value("hasType").toBool(),
                                 QByteArray::fromBase64(p.value("data").toString().toLatin1())});
    }
    return parts;
}

// The seven text parts in order, then the two files; empty when the body is not that.
QString CheckForm(const QByteArray& body, const QStringList& values, const QByteArray& scan,
                  const QByteArray& thumb)
{
    // The first difference comes back as text instead of an assertion in here, so the calling test
    // fails at its own line with the reason in the message. An empty string means that the form
    // matches.
    QString problem;
    const std::vector<FormPart> parts = ParseForm(body, &problem);
    if (!problem.isEmpty())
        return problem;
    const QStringList names{"hospID",      "userName",    "userGender", "userBirth", "userTel",
                            "captureDate", "captureTime", "faceFile",   "thumbFile"};
    // This check also protects the fixed indexes 7 and 8 used for the files.
    if (parts.size() != size_t(names.size()))
        return QStringLiteral("%1 parts").arg(parts.size());
    for (int i = 0; i < names.size(); ++i) {
        const FormPart& p = parts[size_t(i)];
        if (p.name != names[i])
            return QStringLiteral("part %1 is named %2").arg(i).arg(p.name);
        if (p.hasContentType)
            return QStringLiteral("part %1 has a Content-Type").arg(p.name);
        // Indexes 0 to 6 are texts and must have no file name. A value missing from the list
        // counts as expected empty, as value() gives an empty string beyond the end.
        if (i < 7) {
            if (!p.filename.isEmpty() || QString::fromUtf8(p.data) != values.value(i))
                return QStringLiteral("%1 is \"%2\"").arg(p.name, QString::fromUtf8(p.data));
        }
    }
    if (parts[7].filename != QLatin1String("face.trd") || parts[7].data != scan)
        return QStringLiteral("face part: %1, %2 bytes").arg(parts[7].filename).arg(parts[7].data.size());
    if (parts[8].filename != QLatin1String("thumb.bmp") || parts[8].data != thumb)
        return QStringLiteral("thumbnail part: %1, %2 bytes").arg(parts[8].filename).arg(parts[8].data.size());
    return QString();
}

// Boxes recorded; for those shown on the GUI thread, whether timer 2 of the list was running as each came up.
class FaceBoxes {
public:
    // Installs a handler that answers each box with OK at once, so no command waits for a click.
    // The handler keeps this object and the list, so both must live until the destructor switches
    // recording off.
    explicit FaceBoxes(CListCtrlImg* list)
    {
        tz::SetMessageBoxRecording(true, [this, list](const tz::MessageBoxCall& call) {
            // Boxes can also come from a job's thread, so both vectors are guarded by the mutex.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back(call);
            // Per box 1 or 0 for timer 2 running or not, and -1 for a box from another thread,
            // where the list is not asked. The entry has the same index as its box in the other
            // vector.
            m_timer2.push_back(tz::IsGuiThread() ? int(list->HasTimer(2)) : -1);
            return IDOK;
        });
        tz::ClearRecordedMessageBoxes();
    }
    ~FaceBoxes() { tz::SetMessageBoxRecording(false); }
    std::vector<tz::MessageBoxCall> Calls() const
    {
        // Returns a copy made under the lock, so the caller can go through it while further boxes
        // arrive.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    std::vector<int> TimerAtBox() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_timer2;
    }
    // Both vectors are emptied together, which keeps their indexes matched.
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
        m_timer2.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<tz::MessageBoxCall> m_calls;
    std::vector<int> m_timer2;
};

// One line per box for failure messages, so an unexpected box shows its caption and text.
std::string Describe(const std::vector<tz::MessageBoxCall>& calls)
{
    QString out;
    for (const auto& c : calls)
        out += QStringLiteral("[%1] %2\n").arg(c.caption, c.text);
    return out.toStdString();
}

// ---- the body ----

TEST(FaceUploadBody, IsTheFormByteForByteAndReadsBack)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString trd = dir.filePath("scan.trd"), bmp = dir.filePath("scan.bmp");
    ASSERT_TRUE(PutBytes(trd, kScan));
    ASSERT_TRUE(PutBytes(bmp, kThumb));
    const QString name = QString::fromUtf8("홍길동");
    QByteArray body;
    // Starts with a text so that the check below proves a success empties it.
    QString error = "stale";
    ASSERT_TRUE(BuildFaceUploadBody("999999999", name, "M", "19800101", "01012345678", "20240105", "101500", trd,
                                    bmp, &body, &error))
        << error.toStdString();
    EXPECT_TRUE(error.isEmpty());

    // The boundary is spelled out instead of taken from the constant, so a changed constant fails
    // here rather than moving both sides. The name is given as its UTF-8 bytes, three for each of
    // the three syllables.
    const QByteArray expected =
        "--B8DF58DF-8806-40ED-B2C0-810A8ED49341\r\nContent-Disposition: form-data; name=\"hospID\"\r\n\r\n999999999\r\n"
        "--B8DF58DF-8806-40ED-B2C0-810A8ED49341\r\nContent-Disposition: form-data; name=\"userName\"\r\n\r\n"
        "\xED\x99\x8D\xEA\xB8\xB8\xEB\x8F\x99\r\n"
        "--B8DF58DF-8806-40ED-B2C0-810A8ED49341\r\nContent-Disposition: form-data; name=\"userGender\"\r\n\r\nM\r\n"
        "--B8DF58DF-8806-40ED-B2C0-810A8ED49341\r\nContent-Disposition: form-data; name=\"userBirth\"\r\n\r\n"
        "19800101\r\n"
        "--B8DF58DF-8806-40ED-B2C0-810A8ED49341\r\nContent-Disposition: form-data; name=\"userTel\"\r\n\r\n"
        "01012345678\r\n"
        "--B8DF58DF-8806-40ED-B2C0-810A8ED49341\r\nContent-Disposition: form-data; name=\"captureDate\"\r\n\r\n"
        "20240105\r\n"
        "--B8DF58DF-8806-40ED-B2C0-810A8ED49341\r\nContent-Disposition: form-data; name=\"captureTime\"\r\n\r\n"
        "101500\r\n"
        "--B8DF58DF-8806-40ED-B2C0-810A8ED49341\r\nContent-Disposition: form-data; name=\"faceFile\"; "
        "filename=\"face.trd\"\r\n\r\n"
        + kScan
        + "\r\n--B8DF58DF-8806-40ED-B2C0-810A8ED49341\r\nContent-Disposition: form-data; name=\"thumbFile\"; "
          "filename=\"thumb.bmp\"\r\n\r\n"
        + kThumb + "\r\n--B8DF58DF-8806-40ED-B2C0-810A8ED49341--";
    // The sizes are compared first for a readable message; the bytes are then compared as a bool,
    // so a failure does not print thousands of binary characters.
    EXPECT_EQ(body.size(), expected.size());
    EXPECT_TRUE(body == expected);
    EXPECT_TRUE(body.endsWith("--B8DF58DF-8806-40ED-B2C0-810A8ED49341--"));

    // An independent reader finds the same form.
    EXPECT_EQ(CheckForm(body, {"999999999", name, "M", "19800101", "01012345678", "20240105", "101500"}, kScan,
                        kThumb),
              QString());

    // Empty texts are parts with empty values.
    ASSERT_TRUE(BuildFaceUploadBody("", "", "", "", "", "", "", trd, bmp, &body, &error));
    // The body still held the first form when it was passed in again. Finding exactly nine parts
    // shows that the builder replaces the content and does not append.
    EXPECT_EQ(CheckForm(body, {"", "", "", "", "", "", ""}, kScan, kThumb), QString());
}

TEST(FaceUploadBody, AMissingEmptyOrUnreadableFileGivesNoBody)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString good = dir.filePath("good.bin"), empty = dir.filePath("empty.bin");
    const QString missing = dir.filePath("missing.bin"), folder = dir.filePath("folder.bin");
    ASSERT_TRUE(PutBytes(good, kScan));
    ASSERT_TRUE(PutBytes(empty, QByteArray()));
    ASSERT_TRUE(QDir().mkpath(folder));
    struct Case {
        QString trd, bmp;
    };
    // Each pair has one bad file, as scan and then as thumbnail, so neither check can hide the
    // other.
    const Case cases[] = {{missing, good}, {good, missing}, {empty, good}, {good, empty}, {folder, good},
                          {good, folder}};
    for (const Case& c : cases) {
        SCOPED_TRACE((c.trd + " " + c.bmp).toStdString());
        // The text must survive: on failure the builder reports through error and leaves the
        // caller's body as it was.
        QByteArray body = "untouched";
        QString error;
        EXPECT_FALSE(BuildFaceUploadBody("1", "n", "M", "1", "2", "3", "4", c.trd, c.bmp, &body, &error));
        EXPECT_EQ(body, QByteArray("untouched"));
        EXPECT_FALSE(error.isEmpty());
    }
}

// ---- settings and paths ----

TEST(FaceUploadUrl, TakesAHostWithOrWithoutPortAndRefusesAnythingElse)
{
    // An empty url stands for a refusal.
    struct Case {
        QString server, object, url;
    };
    // Blanks around the server are dropped, a missing slash before the object is added and port
    // 443 is the default. More than one colon without brackets is read as an IPv6 address, so
    // fe80::1 gets brackets and not a port 1. A port must be plain digits from 1 to 65535, hence
    // 0, 65536, "+443" and an empty one are refused.
    const Case cases[] = {
        {"face.example.org", "/app/upload/face", "https://face.example.org:443/app/upload/face"},
        {"192.168.0.10", "/app/upload/face", "https://192.168.0.10:443/app/upload/face"},
        {"127.0.0.1:8443", "/up", "https://127.0.0.1:8443/up"},
        {"  localhost:1  ", "app/x", "https://localhost:1/app/x"},
        {"[::1]", "/up", "https://[::1]:443/up"},
        {"[::1]:9443", "/up", "https://[::1]:9443/up"},
        {"fe80::1", "/up", "https://[fe80::1]:443/up"},
        {"host", "/a b", "https://host:443/a%20b"},
        {"", "/up", ""},
        {"   ", "/up", ""},
        {"user@host", "/up", ""},
        {"host/path", "/up", ""},
        {"host:0", "/up", ""},
        {"host:65536", "/up", ""},
        {"host:", "/up", ""},
        {"host:+443", "/up", ""},
        {"host:44a", "/up", ""},
        {"[::1", "/up", ""},
        {"[::1]x", "/up", ""},
        {"[nothost]", "/up", ""},
        {"https://host", "/up", ""},
        {"ho st", "/up", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(("'" + c.server + "' '" + c.object + "'").toStdString());
        QString error;
        EXPECT_EQ(FaceUploadUrl(c.server, c.object, &error), c.url);
        // The error text is set exactly when there is no URL, so a caller may test either one.
        EXPECT_EQ(error.isEmpty(), !c.url.isEmpty()) << error.toStdString();
    }
}

TEST(FaceBasePath, TakesOffADicomExtensionOfTheNameOnly)
{
    // Only a last ".dcm" of the file name goes, in upper or lower case. Other extensions, a "dcm"
    // inside the name and folder names stay. A name that is nothing but ".dcm" is kept too, as no
    // base name would be left.
    const std::pair<QString, QString> cases[] = {
        // As the imports store a face scan: a name without extension.
        {"/store/P1/CT3D/20240105101500123", "/store/P1/CT3D/20240105101500123"},
        {"/store/P1/face.v2", "/store/P1/face.v2"},
        {"/store/P1/face.dcm", "/store/P1/face"},
        {"/store/P1/Face.DCM", "/store/P1/Face"},
        {"/store/P1/dcm_face.dcm", "/store/P1/dcm_face"},
        {"/store/dcm.d/face", "/store/dcm.d/face"},
        {"/store/P1/face.v2.dcm", "/store/P1/face.v2"},
        {"/store/P1/face", "/store/P1/face"},
        {"/store/P1/.dcm", "/store/P1/.dcm"},
    };
    for (const auto& [file, base] : cases)
        EXPECT_EQ(FaceBasePathOf(file), base) << file.toStdString();
}

// ---- the list's timers ----

TEST(ImageListTimers, Timers1And2CloseTheirBoxAndStop)
{
    EnsureApp();
    struct Case {
        int id;
        QString title;
    };
    // Each timer is tied to one box by its title: 1 to text 20/61 and 2 to text 19/13.
    const Case cases[] = {{1, GetMultiString(20, 61)}, {2, GetMultiString(19, 13)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_FALSE(c.title.isEmpty());
        CListCtrlImg list;
        QWidget box, other, foreign;
        box.setWindowTitle(c.title);
        // This window has the title belonging to the other timer, so a timer that closed boxes of
        // both titles would be caught.
        other.setWindowTitle(c.id == 1 ? GetMultiString(19, 13) : GetMultiString(20, 61));
        foreign.setWindowTitle("Something else");
        box.show();
        other.show();
        foreign.show();
        list.SetTimer(c.id, 10);
        list.SetTimer(3, 10);
        EXPECT_TRUE(list.HasTimer(c.id));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !box.isVisible(); }, 10000));
        // The timer has to end itself once it has fired, or it would go on to close a later box
        // with the same title.
        EXPECT_FALSE(list.HasTimer(c.id));
        // Lets pending events run first, so a close still waiting for one of the other windows
        // would show in the checks below.
        QCoreApplication::processEvents();
        EXPECT_TRUE(other.isVisible());
        EXPECT_TRUE(foreign.isVisible());
        // Other ids close nothing and run on until killed.
        EXPECT_TRUE(list.HasTimer(3));
        // Called directly as well, so the check does not depend on timer 3 having fired by now.
        list.OnTimer(3);
        EXPECT_TRUE(list.HasTimer(3));
        list.KillTimer(3);
        EXPECT_FALSE(list.HasTimer(3));
    }
}

// ---- the command against the server ----

class FaceUpload : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server starts before the settings are written, as its port goes into them. The rest
        // sets up a case in which everything permits the upload; each test then changes the one
        // condition it is about.
        ASSERT_TRUE(panel.bdb.ready);
        QString error;
        ASSERT_TRUE(server.Start(&error)) << error.toStdString();
        certs.Set(server.CaFile());
        ForgetLastNetworkShare();
        const QString ini = GetMainIniPath();
        // Shares are looked for below this folder, so \\host\share becomes shares/host/share and a
        // test can stand in for a network share with plain folders.
        tz::IniFile::WriteString(ini, "LOCAL", "ShareMountRoot", tz::ProgramFolder() + "/shares");
        tz::IniFile::WriteString(ini, "FaceSendSet", "TCPServerIP", QStringLiteral("127.0.0.1:%1").arg(server.Port()));
        tz::IniFile::WriteString(ini, "FaceSendSet", "TrdSendTread", "1");

        PATIENT_TABLE p = MakePatient("P1", QString::fromUtf8("홍길동"));
        p.PATIENT_SEX = "M";
        p.PATIENT_BIRTH_DATE = "19800101";
        p.PATIENT_PHON2 = "010-1234-5678";
        ASSERT_TRUE(InsertPatient(panel.bdb.db, p, QString()));
        // Set by a statement of its own, because InsertPatient leaves the consent column NULL, as
        // the test of the consent mark shows with P2.
        ASSERT_TRUE(panel.bdb.Exec("UPDATE patient SET PATIENT_SIGN = '1' WHERE PATIENT_ID = 'P1'"));
        ASSERT_TRUE(PutBytes(Store("P1/face.trd"), kScan));
        ASSERT_TRUE(PutBytes(Store("P1/face.bmp"), kThumb));
        // The row names face.dcm while the files are face.trd and face.bmp: the command takes the
        // extension off and adds those of the pair.
        list()->AddImage(Row("1.10.1", "face.dcm", "10", "00", "20240105", "101500"));
        list()->SelectOnlyRow(0);
    }
    void TearDown() override
    {
        // No job may outlive the server and the folders; the job's last box needs this thread running.
        WaitJob();
    }

    CListCtrlImg* list() { return panel.form.ImageList(); }

    // Storage 5 only: the share \\<host>\share, not yet connected.
    void ShareStorage(const QString& host)
    {
        // The storage arrays run in parallel, with index 0 describing the same storage in each, so
        // they have to be replaced together. The "N" turns to "Y" once the share has been
        // connected.
        panel.cfg.m_arrStorageNo = QStringList{"5"};
        panel.cfg.m_arrStorageNickname = QStringList{"Faces"};
        panel.cfg.m_arrStoragePath = QStringList{"\\\\" + host + "\\share"};
        panel.cfg.m_arrStorageID = QStringList{""};
        panel.cfg.m_arrStoragePwd = QStringList{""};
        panel.cfg.m_arrStorageLocalPath = QStringList{"F:\\faces"};
        panel.cfg.m_arrStorageConnected = QStringList{"N"};
    }
    QString Store(const QString& rel) const { return panel.cfg.m_strImagePath + "/" + rel; }

    // The command, then its job (when one started) to its end.
    void RunCommand()
    {
        OnSend3DFace(list());
        WaitJob();
    }
    void WaitJob()
    {
        // The handle is copied, so the wait stays with this job even if the list gets another one.
        // An invalid handle means that no job was started, and just the pending events are run.
        const tz::JobHandle job = list()->m_faceUploadJob;
        if (job.IsValid()) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return job.IsFinished(); }, 60000));
        }
        QCoreApplication::processEvents();
    }

    // The order matters: the box recorder needs the list of the panel when it is built. Members go
    // in reverse, so recording ends first and the panel with its list goes last.
    PanelOnDb panel;
    HttpsTestServer server;
    EnvVar certs{"SSL_CERT_FILE"};
    FaceBoxes boxes{panel.form.ImageList()};
};

TEST_F(FaceUpload, TheCommandSendsThePairWithThePatientOnceConsentIsSigned)
{
    RunCommand();
    const auto calls = boxes.Calls();
    ASSERT_EQ(calls.size(), 1u) << Describe(calls);
    EXPECT_EQ(calls[0].text, GetMultiString(19, 12));
    EXPECT_EQ(calls[0].caption, GetMultiString(19, 13));
    // Timer 2 runs before the box comes up: it closes the box a second later.
    EXPECT_EQ(boxes.TimerAtBox(), std::vector<int>{1});

    const auto posts = server.Posts();
    ASSERT_EQ(posts.size(), 1u);
    const HttpsTestServer::Post& p = posts[0];
    EXPECT_TRUE(p.head.startsWith("POST /app/upload/face HTTP/1.1\r\n")) << p.head.toStdString();
    // The header is compared whole. The files here do not hold the boundary, so the constant one
    // is expected.
    EXPECT_EQ(p.Header("Content-Type"),
              QByteArray("multipart/form-data; boundary=B8DF58DF-8806-40ED-B2C0-810A8ED49341; charset=utf-8"));
    EXPECT_EQ(p.Header("Connection"), QByteArray("Keep-Alive"));
    EXPECT_EQ(p.Header("User-Agent"), QByteArray("Vamo/1.0"));
    EXPECT_EQ(p.Header("Content-Length"), QByteArray::number(p.body.size()));
    // The request must not ask for a go-ahead before its body; client libraries may add this
    // header by themselves to larger posts.
    EXPECT_FALSE(p.HeaderNames().contains("Expect")) << p.head.toStdString();
    // No HospitalID in the settings; the phone without its dashes.
    EXPECT_EQ(CheckForm(p.body,
                        {"999999999", QString::fromUtf8("홍길동"), "M", "19800101", "01012345678", "20240105",
                         "101500"},
                        kScan, kThumb),
              QString());

    // The list holds the last upload's values.
    CListCtrlImg* l = list();
    EXPECT_EQ(l->m_strFaceBasePath, Store("P1/face"));
    EXPECT_EQ(l->m_strHospitalID, "999999999");
    EXPECT_EQ(l->m_strFaceUserName, QString::fromUtf8("홍길동"));
    EXPECT_EQ(l->m_strFaceUserGender, "M");
    EXPECT_EQ(l->m_strFaceUserBirth, "19800101");
    EXPECT_EQ(l->m_strFaceUserTel, "01012345678");
    EXPECT_EQ(l->m_strFaceCaptureDate, "20240105");
    EXPECT_EQ(l->m_strFaceCaptureTime, "101500");
    EXPECT_EQ(l->m_faceUploadJob.Name(), "3D-face upload");
}

TEST_F(FaceUpload, TheSettingsGiveTheHospitalIdAndTheObjectPath)
{
    const QString ini = GetMainIniPath();
    tz::IniFile::WriteString(ini, "FaceSendSet", "HospitalID", "H-0042");
    // Without a leading slash and with a blank, so the request line shows both steps: the slash is
    // added and the blank becomes %20.
    tz::IniFile::WriteString(ini, "FaceSendSet", "TCPObjectName", "clinic/face upload");
    RunCommand();
    ASSERT_EQ(server.Posts().size(), 1u) << Describe(boxes.Calls());
    const HttpsTestServer::Post p = server.Posts()[0];
    EXPECT_TRUE(p.head.startsWith("POST /clinic/face%20upload HTTP/1.1\r\n")) << p.head.toStdString();
    EXPECT_EQ(CheckForm(p.body,
                        {"H-0042", QString::fromUtf8("홍길동"), "M", "19800101", "01012345678", "20240105", "101500"},
                        kScan, kThumb),
              QString());
}

TEST_F(FaceUpload, WithoutSignedConsentNothingLeaves)
{
    // Consent is the exact text "1", so "11" and " 1" count as unsigned, like an empty mark. The
    // nullopt stands for SQL NULL and takes a statement of its own below.
    const std::optional<QString> signs[] = {QString(""), QString("0"), std::nullopt, QString("Y"), QString("11"),
                                            QString(" 1")};
    for (const auto& sign : signs) {
        SCOPED_TRACE(sign ? sign->toStdString() : std::string("NULL"));
        boxes.Clear();
        const bool updated =
            sign ? panel.bdb.Exec("UPDATE patient SET PATIENT_SIGN = ? WHERE PATIENT_ID = 'P1'", {*sign})
                 : panel.bdb.Exec("UPDATE patient SET PATIENT_SIGN = NULL WHERE PATIENT_ID = 'P1'");
        ASSERT_TRUE(updated);
        RunCommand();
        const auto calls = boxes.Calls();
        ASSERT_EQ(calls.size(), 1u) << Describe(calls);
        EXPECT_EQ(calls[0].text, FaceConsentMissingText());
        EXPECT_EQ(calls[0].caption, QString());  // the application's title
        // No upload ran earlier in this test, so an invalid handle proves that the command stopped
        // before it started a job.
        EXPECT_FALSE(list()->m_faceUploadJob.IsValid());
    }
    // No connection was made at all.
    EXPECT_TRUE(server.Requests().isEmpty());
    EXPECT_TRUE(server.Posts().empty());
}

TEST_F(FaceUpload, OnlyA2xxAnswerCountsAsSent)
{
    struct Case {
        int status;
        bool sent;
    };
    // The 302 is among the failures because a redirect is not followed; the last check makes sure
    // that its target was never asked for.
    const Case cases[] = {{500, false}, {404, false}, {302, false}, {200, true}, {202, true}};
    size_t posts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        boxes.Clear();
        // Each status comes with 5000 bytes of answer and a Location header, so only the status
        // can decide between sent and failed.
        ASSERT_TRUE(server.SetPostAnswer(c.status, QByteArray(5000, 'r'), {"Location: /elsewhere"}));
        RunCommand();
        // The request arrives in every case, so the failure box comes from the answer and not from
        // a send that did not happen.
        EXPECT_EQ(server.Posts().size(), ++posts);
        const auto calls = boxes.Calls();
        ASSERT_EQ(calls.size(), 1u) << Describe(calls);
        if (c.sent) {
            EXPECT_EQ(calls[0].text, GetMultiString(19, 12));
            EXPECT_EQ(calls[0].caption, GetMultiString(19, 13));
        } else {
            EXPECT_EQ(calls[0].text, FaceUploadFailedText());
            EXPECT_EQ(calls[0].caption, QString());
        }
    }
    EXPECT_FALSE(server.Requests().join(' ').contains("elsewhere"));
}

TEST_F(FaceUpload, NoServerAMalformedOneOrOneNotTrustedGetsNothing)
{
    const QString ini = GetMainIniPath();
    const QString good = QStringLiteral("127.0.0.1:%1").arg(server.Port());
    // A trust store of another throw-away CA.
    HttpsTestServer otherCa;
    QString error;
    ASSERT_TRUE(otherCa.Start(&error)) << error.toStdString();
    struct Case {
        const char* what;
        std::function<void()> set;
    };
    // The cases build on each other: "untrusted" restores the good address that the earlier ones
    // spoiled, and "another CA" keeps it and changes only the trust. Run alone, the last case
    // would fail for the wrong reason.
    const Case cases[] = {
        {"no key", [&] { tz::IniFile::DeleteKey(ini, "FaceSendSet", "TCPServerIP"); }},
        {"empty", [&] { tz::IniFile::WriteString(ini, "FaceSendSet", "TCPServerIP", ""); }},
        {"user part", [&] { tz::IniFile::WriteString(ini, "FaceSendSet", "TCPServerIP", "x@" + good); }},
        {"untrusted",
         [&] {
             tz::IniFile::WriteString(ini, "FaceSendSet", "TCPServerIP", good);
             certs.Unset();
         }},
        {"another CA", [&] { certs.Set(otherCa.CaFile()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.Clear();
        c.set();
        RunCommand();
        const auto calls = boxes.Calls();
        ASSERT_EQ(calls.size(), 1u) << Describe(calls);
        EXPECT_EQ(calls[0].text, FaceUploadFailedText());
        EXPECT_TRUE(server.Posts().empty());
        // The TLS handshake fails before anything is sent, so the server sees not even a request
        // line, and no patient data has left.
        EXPECT_TRUE(server.Requests().isEmpty());
    }
}

TEST_F(FaceUpload, AMissingOrEmptyScanOrThumbnailSendsNothing)
{
    const QString files[] = {Store("P1/face.trd"), Store("P1/face.bmp")};
    for (const QString& file : files) {
        // Two files in two states give four runs. The file is removed in both states and then
        // written again with no bytes for the empty one.
        for (bool empty : {false, true}) {
            SCOPED_TRACE(file.toStdString() + (empty ? " empty" : " missing"));
            boxes.Clear();
            QFile::remove(file);
            if (empty) {
                ASSERT_TRUE(PutBytes(file, QByteArray()));
            }
            RunCommand();
            const auto calls = boxes.Calls();
            ASSERT_EQ(calls.size(), 1u) << Describe(calls);
            EXPECT_EQ(calls[0].text, FaceUploadFailedText());
            EXPECT_TRUE(server.Requests().isEmpty());
            // Put back, so that in each run just one file of the pair is bad.
            ASSERT_TRUE(PutBytes(file, file.endsWith(".trd") ? kScan : kThumb));
        }
    }
}

TEST_F(FaceUpload, RightsAndTheSendSwitchComeFirst)
{
    panel.cfg.m_nAuthority = 0;
    RunCommand();
    auto calls = boxes.Calls();
    ASSERT_EQ(calls.size(), 1u) << Describe(calls);
    EXPECT_EQ(calls[0].text, GetMultiString(20, 25));
    EXPECT_EQ(calls[0].caption, GetMultiString(20, 24));
    // The empty path shows that the rights are tested before the selected row is even looked at.
    EXPECT_TRUE(list()->m_strFaceBasePath.isEmpty());

    panel.cfg.m_nAuthority = 1;
    tz::IniFile::WriteString(GetMainIniPath(), "FaceSendSet", "TrdSendTread", "0");
    boxes.Clear();
    RunCommand();
    // A switched-off upload ends silently, unlike missing rights, which are told to the user.
    EXPECT_TRUE(boxes.Calls().empty()) << Describe(boxes.Calls());
    EXPECT_FALSE(list()->m_faceUploadJob.IsValid());
    // The pair was looked up, nothing more.
    EXPECT_EQ(list()->m_strFaceBasePath, Store("P1/face"));
    EXPECT_TRUE(list()->m_strFaceUserName.isEmpty());
    EXPECT_TRUE(server.Requests().isEmpty());
}

TEST_F(FaceUpload, AFailedPatientReadIsShownAndNothingIsSent)
{
    // The consent read fails while the patient read works; then the patient read itself fails.
    const char* breaks[] = {"ALTER TABLE patient DROP COLUMN PATIENT_SIGN",
                            "ALTER TABLE patient RENAME TO patient_gone"};
    // The damage is not undone between the rounds, so the order counts: with the table renamed
    // first, the statement that drops the column would find no table.
    for (const char* sql : breaks) {
        SCOPED_TRACE(sql);
        boxes.Clear();
        ASSERT_TRUE(panel.bdb.Exec(sql));
        RunCommand();
        const auto calls = boxes.Calls();
        ASSERT_EQ(calls.size(), 1u) << Describe(calls);
        EXPECT_TRUE(calls[0].text.startsWith(GetMultiString(20, 79))) << calls[0].text.toStdString();
        EXPECT_GT(calls[0].text.size(), GetMultiString(20, 79).size());  // the database's error follows
        EXPECT_EQ(calls[0].caption, GetMultiString(20, 22));
        EXPECT_FALSE(list()->m_faceUploadJob.IsValid());
    }
    EXPECT_TRUE(server.Requests().isEmpty());
}

TEST_F(FaceUpload, TheBottomSelectedRowIsSentFromItsOwnStorage)
{
    // A second face on storage 5, a share mounted below the share root; its name keeps its case and its inner "dcm".
    ShareStorage("faces.invalid");
    const QString share = tz::ProgramFolder() + "/shares/faces.invalid/share/";
    const QByteArray scan2 = kScan + "second", thumb2 = kThumb + "second";
    ASSERT_TRUE(PutBytes(share + "P1/Dcm_Face.V2.trd", scan2));
    ASSERT_TRUE(PutBytes(share + "P1/Dcm_Face.V2.bmp", thumb2));
    // The upper-case ".DCM" is taken off and leaves "Dcm_Face.V2", to which .trd and .bmp are
    // added. The file system may tell upper from lower case, so the rest of the name must not be
    // changed.
    IMAGE_TABLE second = Row("1.10.2", "Dcm_Face.V2.DCM", "10", "00", "20240301", "083000");
    second.STORAGE_NUM = "5";
    list()->AddImage(second);
    // With both rows selected, the added one is the lower and is the one sent. A single post shows
    // that the upper row is left out rather than sent as well.
    list()->selectAll();
    ASSERT_EQ(list()->SelectedRows().size(), 2u);
    RunCommand();
    ASSERT_EQ(server.Posts().size(), 1u) << Describe(boxes.Calls());
    EXPECT_EQ(CheckForm(server.Posts()[0].body,
                        {"999999999", QString::fromUtf8("홍길동"), "M", "19800101", "01012345678", "20240301",
                         "083000"},
                        scan2, thumb2),
              QString());
    EXPECT_EQ(list()->m_strFaceBasePath, QDir::cleanPath(share + "P1/Dcm_Face.V2"));
    // The storage began as "N"; the command connected it on the way to the files.
    EXPECT_EQ(panel.cfg.m_arrStorageConnected, QStringList{"Y"});
}

TEST_F(FaceUpload, AStorageThatCannotBeReachedSendsNothing)
{
    ShareStorage("gone.invalid");
    // The row from the setup lies on the default storage and would be found, so it is removed and
    // the only row left needs the share.
    list()->RemoveAllImages();
    IMAGE_TABLE row = Row("1.10.3", "face.dcm", "10", "00", "20240105");
    row.STORAGE_NUM = "5";
    list()->AddImage(row);
    list()->SelectOnlyRow(0);
    RunCommand();
    const auto calls = boxes.Calls();
    ASSERT_EQ(calls.size(), 1u) << Describe(calls);
    // No folder was made for this share, so connecting fails. The message names the share, its
    // local path and its nickname, and the command ends before a job exists.
    EXPECT_EQ(calls[0].text, StorageFailureText("\\\\gone.invalid\\share", "F:\\faces", "Faces"));
    EXPECT_EQ(calls[0].caption, GetMultiString(20, 3));
    EXPECT_FALSE(list()->m_faceUploadJob.IsValid());
    EXPECT_TRUE(server.Requests().isEmpty());
}

TEST_F(FaceUpload, AnUploadStartsFromAWorkerToo)
{
    // As a capture import does after its own work: from a job's thread, with the list as host.
    QPointer<CListCtrlImg> host(list());
    // Written by the job's thread and read here, hence atomic. The value -1 means the job never
    // got that far, 0 that the upload was refused and 1 that it was started.
    std::atomic<int> started{-1};
    const QString base = Store("P1/face");
    // The job uses locals by reference, so the test waits for its end before going on. All values
    // are passed in directly and differ from the stored patient, so the body below shows that they
    // are used without a database read replacing them.
    tz::JobHandle importer = tz::JobRunner::Instance().Start("test capture import", [&](tz::JobContext&) {
        started = Start3DFaceUpload(host.data(), "P1", "Kim", "F", "19900202", "02-555-0101", "20240607", "120000",
                                    base)
                      ? 1
                      : 0;
        return QVariant();
    });
    ASSERT_TRUE(importer.IsValid());
    // The wait keeps this thread's events running, so the worker can hand work to the GUI thread
    // without a deadlock.
    ASSERT_TRUE(QTest::qWaitFor([&] { return importer.IsFinished(); }, 60000));
    ASSERT_EQ(started.load(), 1) << Describe(boxes.Calls());
    ASSERT_TRUE(list()->m_faceUploadJob.IsValid());
    // The importer's end says nothing of the upload, which is a job of its own.
    WaitJob();
    ASSERT_EQ(server.Posts().size(), 1u) << Describe(boxes.Calls());
    EXPECT_EQ(CheckForm(server.Posts()[0].body,
                        {"999999999", "Kim", "F", "19900202", "025550101", "20240607", "120000"}, kScan, kThumb),
              QString());
    EXPECT_EQ(list()->m_strFaceUserTel, "025550101");
    EXPECT_EQ(list()->m_strFaceBasePath, base);
    const auto calls = boxes.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, GetMultiString(19, 12));
}

TEST_F(FaceUpload, TheConsentMarkIsReadByPatientId)
{
    ASSERT_TRUE(InsertPatient(panel.bdb.db, MakePatient("P2", "Other"), QString()));
    // Starts with a text, to show that a read replaces it even when the column is NULL or no row
    // is found.
    QString sign = "stale", error;
    EXPECT_EQ(ReadPatientSign(panel.bdb.db, "P1", &sign, &error), DB_FOUND);
    EXPECT_EQ(sign, "1");
    EXPECT_EQ(ReadPatientSign(panel.bdb.db, "P2", &sign, &error), DB_FOUND);
    EXPECT_EQ(sign, "");  // NULL
    sign = "stale";
    // The whole text is taken as one id. Were it pasted into the statement, its OR would match a
    // row and the result would be DB_FOUND.
    EXPECT_EQ(ReadPatientSign(panel.bdb.db, "P1' OR '1'='1", &sign, &error), DB_NOT_FOUND);
    EXPECT_EQ(sign, "");
    ASSERT_TRUE(panel.bdb.Exec("ALTER TABLE patient DROP COLUMN PATIENT_SIGN"));
    // A failed read has a result of its own, so the command can show the database error instead of
    // reporting a missing consent.
    EXPECT_EQ(ReadPatientSign(panel.bdb.db, "P1", &sign, &error), DB_READ_ERROR);
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
