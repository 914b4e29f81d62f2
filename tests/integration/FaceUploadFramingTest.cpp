// The 3D-face upload of a patient whose name (or whose scan) holds the upload's boundary and line ends, sent from
// the image list's pop-up in the real main window to a loopback TLS server: the form the server's own parser reads
// from the request, by the Content-Type the request carries, has the nine parts sent with their values as they were,
// and nothing forged.
#include "FaceUploadE2ECommon.h"

#include "common/EnvVar.h"
#include "common/HttpsTestServer.h"
#include "common/RunTool.h"

#include "CListCtrlImg.h"
#include "FaceUpload.h"
#include "MessageBox.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
using namespace e2e;

// The delimiter line as it would stand in a body framed with the constant boundary; the names and
// scans below are built around it.
const QByteArray kDash = QByteArray("--") + kFaceUploadBoundary;

// One part of the form after decoding; a part without a file name has an empty filename here.
struct ParsedPart {
    QString name, filename;
    QByteArray value;
};

// The form as python's cgi.FieldStorage reads a request: its Content-Type header and its body; *problem says why
// there is none.
std::vector<ParsedPart> ServerForm(const HttpsTestServer::Post& post, QString* problem)
{
    // The parser takes the boundary from the Content-Type in argv[1], not from the program's
    // constant, so it follows whatever boundary the request declares. Blank values are kept, or an
    // empty text part would vanish from the count. The data goes out as base64 because JSON cannot
    // carry arbitrary bytes.
    static const char* const script = R"PY(import sys, json, base64, io, warnings
warnings.simplefilter('ignore')
import cgi
body = sys.stdin.buffer.read()
form = cgi.FieldStorage(fp=io.BytesIO(body), environ={'REQUEST_METHOD': 'POST', 'CONTENT_TYPE': sys.argv[1],
                        'CONTENT_LENGTH': str(len(body))}, keep_blank_values=True, encoding='utf-8')
parts = []
for item in form.list:
    data = item.file.read() if item.filename is not None else item.value.encode('utf-8')
    parts.append({'name': item.name, 'filename': item.filename or '', 'data': base64.b64encode(data).decode()})
print(json.dumps(parts))
)PY";
    const ToolResult r = RunTool(QStringLiteral("/usr/bin/python3"),
                                 {QStringLiteral("-c"), QString::fromLatin1(script),
                                  QString::fromLatin1(post.Header("Content-Type"))},
                                 post.body);
    std::vector<ParsedPart> parts;
    const QJsonDocument doc = QJsonDocument::fromJson(r.out.toUtf8());
    // A failing script and output that is no JSON array both end here, with the output as the
    // reason. An empty form is an array too and is left to the caller's count.
    if (r.code != 0 || !doc.isArray()) {
        *problem = QStringLiteral("python: ") + r.out;
        return parts;
    }
    for (const QJsonValue& v : doc.array()) {
        const QJsonObject p = v.toObject();
        parts.push_back({p.value("name").toString(), p.value("filename").toString(),
                         QByteArray::fromBase64(p.value("data").toString().toLatin1())});
    }
    return parts;
}

// The values are percent-encoded so that line ends show in a failure message, a CR LF as %0D%0A.
// The three texts go in with one arg call, so a "%" inside one of them is not taken for a
// placeholder.
QString Show(const std::vector<ParsedPart>& parts)
{
    QString out;
    for (const ParsedPart& p : parts)
        out += QStringLiteral("[%1|%2] %3\n").arg(p.name, p.filename, QString::fromUtf8(p.value.toPercentEncoding()));
    return out;
}

// Truncates, so a shorter scan of a later case leaves no tail of an earlier one. It makes no
// folder: the patient's folder must exist.
bool PutBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

TEST(FaceUploadFraming, ANameOrScanHoldingTheBoundaryAndLineEndsForgesNoPart)
{
    // One window and one server serve all the cases; just the patient's name and the scan change
    // between them. The page is opened before the first name is written, so the expected names can
    // arrive only if each upload reads the patient anew.
    EndToEnd e;
    e.images = {{"pano1.dcm", "03", "00", {640, 320}}};
    ASSERT_TRUE(e.bdb.ready);
    HttpsTestServer server;
    QString error;
    ASSERT_TRUE(server.Start(&error)) << error.toStdString();
    EnvVar certs("SSL_CERT_FILE", server.CaFile());
    PointFaceUploadAt(QStringLiteral("127.0.0.1"), server.Port());

    ASSERT_TRUE(e.Build());
    ASSERT_TRUE(AddFaceRow(e));
    // No real bitmap, merely 4 + 300 bytes with a line end near the start: the upload has to pass
    // the file on as it is.
    const QByteArray thumb = QByteArray("BM\r\n", 4) + QByteArray(300, '\x22');
    ASSERT_TRUE(PutBytes(e.store.filePath("P1/face01.bmp"), thumb));
    ASSERT_TRUE(e.bdb.Exec("UPDATE patient SET PATIENT_SIGN = '1', PATIENT_SEX = 'F', PATIENT_BIRTH_DATE = "
                           "'19800101', PATIENT_PHON2 = '010-9876-5432' WHERE PATIENT_ID = 'P1'"));

    CSelPatForm* form = e.OpenPatientPage("P1");
    ASSERT_NE(form, nullptr);
    CListCtrlImg* list = form->ImageList();

    const QByteArray plainScan = QByteArray("TRD\0\x01", 5) + QByteArray(2000, '\x5a');
    struct Case {
        const char* what;
        QByteArray name;  // UTF-8
        QByteArray scan;
    };
    // With the constant as the request's boundary, the first name would end the form early: the
    // parser would find the real hospID, a userName "Kim" and a second hospID "FORGED", then the
    // closing delimiter, so three parts instead of nine. The third case has no boundary and tests
    // that quotes and line ends alone change nothing.
    const Case cases[] = {
        {"a name that closes its part and forges the hospital's",
         "Kim\r\n" + kDash + "\r\nContent-Disposition: form-data; name=\"hospID\"\r\n\r\nFORGED\r\n" + kDash
             + "--\r\n",
         plainScan},
        {"a name with bare line ends around the boundary",
         "Lee\n" + kDash + "\nContent-Disposition: form-data; name=\"userTel\"\n\nFORGED\r" + kDash + "\r",
         plainScan},
        {"a name with line ends and quotes but no boundary",
         QString::fromUtf8("홍\r\n길동\r\n\"x\"; name=\"userTel\"\r\n\r\n").toUtf8(), plainScan},
        {"a scan that holds the closing boundary", "Park",
         plainScan + "\r\n" + kDash + "\r\nContent-Disposition: form-data; name=\"hospID\"\r\n\r\nFORGED\r\n" + kDash
             + "--\r\n" + plainScan},
    };
    RecordBoxes boxes;
    size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, or the success box of the case before would satisfy the check at
        // the end of the loop.
        tz::ClearRecordedMessageBoxes();
        // The name is bound as a parameter, so its quotes and line ends reach the column
        // unchanged.
        ASSERT_TRUE(e.bdb.Exec("UPDATE patient SET PATIENT_NAME = ? WHERE PATIENT_ID = 'P1'",
                               {QString::fromUtf8(c.name)}));
        ASSERT_TRUE(PutBytes(e.store.filePath("P1/face01.trd"), c.scan));

        // The row is looked up again in each case, so nothing depends on the list keeping its rows
        // or selection after an upload.
        int faceRow = -1;
        for (int r = 0; r < list->RecordCount(); ++r)
            if (list->Record(r)->TYPE_CODE == QLatin1String("10"))
                faceRow = r;
        ASSERT_GE(faceRow, 0);
        ClickRow(list, faceRow);
        QMenu* menu = PopUpOnRow(list, faceRow);
        ASSERT_NE(menu, nullptr);
        QAction* entry = EntryTitled(menu, GetMultiString(14, 69));
        ASSERT_NE(entry, nullptr);
        ClickEntry(menu, entry);
        // The list still holds the finished job of the case before, so IsFinished alone could be
        // true at once. The count of posts must have grown as well, which ties the wait to this
        // upload.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return server.Posts().size() > sent && list->m_faceUploadJob.IsValid()
                         && list->m_faceUploadJob.IsFinished(); },
            60000));
        ++sent;
        const auto posts = server.Posts();
        // Exactly one request per command: a repeated send would make the count exceed the number
        // of cases run.
        ASSERT_EQ(posts.size(), sent);
        QString problem;
        const std::vector<ParsedPart> parts = ServerForm(posts.back(), &problem);
        ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();

        // The parts in the order they must be sent. The phone has lost its dashes, the capture
        // date and time are those of the face row, and the name and scan are the raw bytes of the
        // case, so escaping or removing characters would fail too.
        const std::vector<ParsedPart> expected = {
            {"hospID", "", "999999999"},     {"userName", "", c.name},          {"userGender", "", "F"},
            {"userBirth", "", "19800101"},   {"userTel", "", "01098765432"},    {"captureDate", "", "20240105"},
            {"captureTime", "", "093000"},   {"faceFile", "face.trd", c.scan}, {"thumbFile", "thumb.bmp", thumb},
        };
        // The count stops the test before the loop indexes both vectors, and the message lists
        // what the parser found.
        ASSERT_EQ(parts.size(), expected.size()) << Show(parts).toStdString();
        for (size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(parts[i].name, expected[i].name) << i;
            EXPECT_EQ(parts[i].filename, expected[i].filename) << i;
            EXPECT_EQ(parts[i].value, expected[i].value) << parts[i].name.toStdString();
        }
        // The upload was taken as sent.
        EXPECT_TRUE(boxes.Shown(GetMultiString(19, 12))) << boxes.Texts().join('\n').toStdString();
    }
}

} // namespace
