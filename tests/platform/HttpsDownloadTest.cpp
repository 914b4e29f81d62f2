// Downloads over HTTPS against a real loopback TLS server with a throw-away CA.
#include "HttpsDownload.h"

#include "common/HttpsTestServer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// The marker for a file that cannot be opened differs from an empty result, so a comparison tells
// a missing file from an emptied one.
QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The ASSERTs need a function returning void. A failure leaves only this helper, and the calling
// test goes on with the failure recorded.
void WriteFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(data), data.size());
}

// Gives each test a running TLS server with one known file, and a folder whose target already has
// content. Success is then seen as the old bytes being replaced, failure as their staying.
class HttpsDownload : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(server.Start(&error)) << error.toStdString();
        ASSERT_TRUE(server.PutFile(QStringLiteral("files/note.txt"), note));
        ASSERT_TRUE(work.isValid());
        target = work.filePath(QStringLiteral("target.bin"));
        WriteFile(target, old);
        // Trusts the CA that signed the test server's certificate; without this the handshake
        // fails, as the tests with an empty caFile show.
        options.caFile = server.CaFile();
        // Limits how long a stuck transfer can hold up the test run.
        options.connectTimeoutMs = 5000;
        options.totalTimeoutMs = 20000;
    }

    // The target still holds its old bytes and no temporary file was left beside it.
    void ExpectTargetUntouched()
    {
        EXPECT_EQ(ReadFile(target), old);
        // Hidden and system entries are listed too, since a temporary file with a leading dot
        // would otherwise go unnoticed.
        EXPECT_EQ(QDir(work.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                  QStringList{QStringLiteral("target.bin")});
    }

    HttpsTestServer server;
    QTemporaryDir work;
    QString target;
    tz::HttpsOptions options;
    // 30 bytes of text and 3000 of filler make 3030, which lies between the limits of 1000 and
    // 100000 used in the size test.
    const QByteArray note = QByteArray("[info]\r\navailable_version=12\r\n") + QByteArray(3000, 'n');
    const QByteArray old = "the old content";
};

TEST_F(HttpsDownload, FetchesIntoMemoryAndFileWithTheTestCa)
{
    QByteArray body;
    // The old text must be gone after a success, so a caller can reuse one error string.
    QString error = QStringLiteral("stale");
    ASSERT_TRUE(tz::DownloadHttps(server.Url(QStringLiteral("/files/note.txt")), &body, options, &error))
        << error.toStdString();
    EXPECT_EQ(body, note);
    EXPECT_TRUE(error.isEmpty());

    // By host name too (the certificate names both), with the scheme in capitals.
    const QString byName = QStringLiteral("HTTPS://localhost:%1/files/note.txt").arg(server.Port());
    ASSERT_TRUE(tz::DownloadHttpsFile(byName, target, options, &error)) << error.toStdString();
    EXPECT_EQ(ReadFile(target), note);
    EXPECT_EQ(QDir(work.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList{QStringLiteral("target.bin")});
}

TEST_F(HttpsDownload, FollowsARedirectThatStaysOnHttps)
{
    const QString to = server.Url(QStringLiteral("/files/note.txt"));
    // The inner address is percent-encoded so that its own colon and slashes stay part of the one
    // query value.
    const QString url = server.Url(QStringLiteral("/redirect?to=") + QString::fromLatin1(QUrl::toPercentEncoding(to)));
    QString error;
    ASSERT_TRUE(tz::DownloadHttpsFile(url, target, options, &error)) << error.toStdString();
    EXPECT_EQ(ReadFile(target), note);
    // One request for the redirect and one for the file it points to.
    EXPECT_EQ(server.Requests().size(), 2);
}

TEST_F(HttpsDownload, RefusesAServerItCannotVerify)
{
    tz::HttpsOptions noCa = options;
    noCa.caFile.clear();  // the system's store does not know the test CA
    QString error;
    EXPECT_FALSE(tz::DownloadHttpsFile(server.Url(QStringLiteral("/files/note.txt")), target, noCa, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("certificate"), Qt::CaseInsensitive)) << error.toStdString();
    ExpectTargetUntouched();
    // A failed download into memory leaves the caller's buffer as it was, just as the file variant
    // leaves the target.
    QByteArray body = "kept";
    EXPECT_FALSE(tz::DownloadHttps(server.Url(QStringLiteral("/files/note.txt")), &body, noCa, &error));
    EXPECT_EQ(body, QByteArray("kept"));
    // The handshake failed: no request was ever read.
    EXPECT_TRUE(server.Requests().isEmpty());
}

TEST_F(HttpsDownload, RefusesEveryAddressThatIsNotHttpsBeforeConnecting)
{
    HttpsTestServer plain(HttpsTestServer::Mode::PlainHttp);
    QString startError;
    ASSERT_TRUE(plain.Start(&startError)) << startError.toStdString();
    // The file really exists on the plain server, so a client that went there would get it; the
    // empty request list at the end shows that none did.
    ASSERT_TRUE(plain.PutFile(QStringLiteral("files/note.txt"), note));
    const QString hostPort = QStringLiteral("127.0.0.1:%1").arg(plain.Port());
    // Covers other schemes in both cases, a local file that exists, an address without a scheme, a
    // leading space, which is not trimmed away, and an empty string.
    const QStringList urls{QStringLiteral("http://") + hostPort + QStringLiteral("/files/note.txt"),
                           QStringLiteral("HTTP://") + hostPort + QStringLiteral("/files/note.txt"),
                           QStringLiteral("ftp://") + hostPort + QStringLiteral("/files/note.txt"),
                           QStringLiteral("file://") + plain.Root() + QStringLiteral("/files/note.txt"),
                           hostPort + QStringLiteral("/files/note.txt"),
                           QStringLiteral(" https://") + hostPort + QStringLiteral("/files/note.txt"),
                           QString()};
    for (const QString& url : urls) {
        SCOPED_TRACE(url.toStdString());
        QString error;
        EXPECT_FALSE(tz::DownloadHttpsFile(url, target, options, &error));
        EXPECT_TRUE(error.startsWith(QStringLiteral("not an https address"))) << error.toStdString();
        QByteArray body;
        EXPECT_FALSE(tz::DownloadHttps(url, &body, options, &error));
        EXPECT_TRUE(body.isEmpty());
    }
    ExpectTargetUntouched();
    EXPECT_TRUE(plain.Requests().isEmpty());
}

TEST_F(HttpsDownload, RefusesARedirectToPlainHttp)
{
    HttpsTestServer plain(HttpsTestServer::Mode::PlainHttp);
    QString startError;
    ASSERT_TRUE(plain.Start(&startError)) << startError.toStdString();
    // The content differs from the note, so the target would give away a fetch from the wrong
    // server.
    ASSERT_TRUE(plain.PutFile(QStringLiteral("files/note.txt"), "from the plain server"));
    const QString to = plain.Url(QStringLiteral("/files/note.txt"));
    const QString url = server.Url(QStringLiteral("/redirect?to=") + QString::fromLatin1(QUrl::toPercentEncoding(to)));
    QString error;
    EXPECT_FALSE(tz::DownloadHttpsFile(url, target, options, &error));
    EXPECT_FALSE(error.isEmpty());
    ExpectTargetUntouched();
    // The first hop is allowed and answered; the refusal falls on the second, before the plain
    // server sees a request.
    EXPECT_EQ(server.Requests().size(), 1);
    EXPECT_TRUE(plain.Requests().isEmpty());
}

TEST_F(HttpsDownload, AStatusOtherThan200LeavesTheTargetAlone)
{
    QString error;
    EXPECT_FALSE(tz::DownloadHttpsFile(server.Url(QStringLiteral("/files/missing.txt")), target, options, &error));
    // The error names the status, and the body of the error page must not end up in the target.
    EXPECT_TRUE(error.contains(QStringLiteral("status 404"))) << error.toStdString();
    ExpectTargetUntouched();
    QByteArray body;
    EXPECT_FALSE(tz::DownloadHttps(server.Url(QStringLiteral("/files/missing.txt")), &body, options, &error));
    EXPECT_TRUE(body.isEmpty());
}

TEST_F(HttpsDownload, ABodyOverTheLimitIsRefused)
{
    struct Case {
        const char* path;
        qint64 maxBytes;
        bool ok;
    };
    // A file the server announces with its length, and a stream without one that passes the limit on the way.
    const Case cases[] = {
        {"/files/note.txt", 1000, false},
        {"/files/note.txt", 100000, true},
        {"/stream?n=300000", 100000, false},
        {"/stream?n=300000", 300000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + std::string(" limit ") + std::to_string(c.maxBytes));
        // A case that succeeds replaces the target, so the old content is put back before each
        // one.
        WriteFile(target, old);
        tz::HttpsOptions limited = options;
        // The limit is inclusive: the stream with n=300000 is refused at 100000 and passes at
        // 300000.
        limited.maxBytes = c.maxBytes;
        QString error;
        const bool ok = tz::DownloadHttpsFile(server.Url(QString::fromLatin1(c.path)), target, limited, &error);
        EXPECT_EQ(ok, c.ok) << error.toStdString();
        if (c.ok) {
            // Checks only that the target was replaced, since the cases serve different content.
            EXPECT_NE(ReadFile(target), old);
        } else {
            EXPECT_TRUE(error.contains(QStringLiteral("larger than %1 bytes").arg(c.maxBytes))) << error.toStdString();
            ExpectTargetUntouched();
        }
    }
}

TEST_F(HttpsDownload, AServerThatIsDownOrAFolderThatIsMissingFails)
{
    const QString url = server.Url(QStringLiteral("/files/note.txt"));
    QString error;
    // The target's folder has to exist; the download does not create it.
    EXPECT_FALSE(tz::DownloadHttpsFile(url, work.filePath(QStringLiteral("no/such/folder/x.bin")), options, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("cannot be written"))) << error.toStdString();

    // The address was built while the server was running, so it still names the port that now
    // refuses connections.
    server.Stop();
    error.clear();
    EXPECT_FALSE(tz::DownloadHttpsFile(url, target, options, &error));
    EXPECT_FALSE(error.isEmpty());
    ExpectTargetUntouched();
}

} // namespace

// ---- POST ----
namespace {

// Reuses the server and options of the download fixture and adds a request that is awkward to
// carry: binary content and a header without a value.
class HttpsPostTest : public HttpsDownload {
protected:
    // Returns a new request by value, so a test can change limits or set a cancel callback on its
    // own copy.
    tz::HttpsPost Post() const
    {
        tz::HttpsPost post;
        post.body = body;
        post.userAgent = "TestAgent/2";
        // "Expect:" has nothing after the colon; such an entry keeps the header out of the
        // request, which the first test checks.
        post.headers = {"Content-Type: application/octet-stream", "X-Probe: one two", "Expect:"};
        return post;
    }
    // Bytes that look like protocol: line ends, a NUL, dashes.
    const QByteArray body = QByteArray("first\r\n--second\r\n\0third", 23) + QByteArray(70000, 'b');
};

TEST_F(HttpsPostTest, SendsTheBodyAndHeadersAsGivenAndKeepsTheAnswer)
{
    ASSERT_TRUE(server.SetPostAnswer(201, "taken", {"X-Answer: fine"}));
    tz::HttpsAnswer answer;
    QString error = QStringLiteral("stale");
    ASSERT_TRUE(tz::PostHttps(server.Url(QStringLiteral("/up/load?x=1")), Post(), options, &answer, &error))
        << error.toStdString();
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(answer.status, 201);
    EXPECT_EQ(answer.body, QByteArray("taken"));
    // The status line is kept as the first line of the headers, and the lines keep their CR LF
    // ends.
    EXPECT_TRUE(answer.headers.startsWith("HTTP/1.0 201")) << answer.headers.toStdString();
    EXPECT_TRUE(answer.headers.contains("X-Answer: fine\r\n")) << answer.headers.toStdString();

    const auto posts = server.Posts();
    // Must be an ASSERT, because front() on an empty list is undefined.
    ASSERT_EQ(posts.size(), 1u);
    const HttpsTestServer::Post& p = posts.front();
    EXPECT_TRUE(p.head.startsWith("POST /up/load?x=1 HTTP/1.1\r\n")) << p.head.toStdString();
    // The body is 70023 bytes with a NUL after the first 17; comparing it whole shows that the
    // length, not the NUL, decides where it ends.
    EXPECT_EQ(p.body, body);
    EXPECT_EQ(p.Header("Content-Length"), QByteArray::number(body.size()));
    EXPECT_EQ(p.Header("Content-Type"), QByteArray("application/octet-stream"));
    EXPECT_EQ(p.Header("X-Probe"), QByteArray("one two"));
    EXPECT_EQ(p.Header("User-Agent"), QByteArray("TestAgent/2"));
    EXPECT_FALSE(p.HeaderNames().contains("Expect")) << p.head.toStdString();
    EXPECT_EQ(server.Requests(), QStringList{QStringLiteral("POST /up/load?x=1")});
}

TEST_F(HttpsPostTest, OnlyA2xxAnswerCountsAndARedirectIsNotFollowed)
{
    struct Case {
        int status;
        QList<QByteArray> headers;
        bool ok;
    };
    const QByteArray elsewhere = server.Url(QStringLiteral("/elsewhere")).toLatin1();
    const Case cases[] = {
        {200, {}, true},
        {204, {}, true},
        {299, {}, true},
        {302, {"Location: " + elsewhere}, false},
        {404, {}, false},
        {500, {}, false},
    };
    // Counts the requests the server should have seen so far: one for each case, including those
    // that fail.
    size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // A 204 answer has no body by the HTTP standard, so it is set up without one.
        ASSERT_TRUE(server.SetPostAnswer(c.status, c.status == 204 ? QByteArray() : QByteArray("answer"), c.headers));
        tz::HttpsAnswer answer;
        QString error;
        EXPECT_EQ(tz::PostHttps(server.Url(QStringLiteral("/up")), Post(), options, &answer, &error), c.ok)
            << error.toStdString();
        // The status is filled in on failure too, so a caller can tell a 404 from a 500.
        EXPECT_EQ(answer.status, c.status);
        if (!c.ok) {
            EXPECT_TRUE(error.contains(QStringLiteral("status %1").arg(c.status))) << error.toStdString();
        }
        EXPECT_EQ(server.Posts().size(), ++sent);
    }
    // The redirect's target was never asked for.
    EXPECT_FALSE(server.Requests().join(' ').contains(QStringLiteral("elsewhere")));
}

TEST_F(HttpsPostTest, KeepsOnlyTheFirstBytesOfALongAnswer)
{
    QByteArray longBody;
    // Running numbers make each stretch of the body different, so a piece taken from the wrong
    // place would not compare equal.
    for (int i = 0; longBody.size() < 300000; ++i)
        longBody += QByteArray::number(i) + ' ';
    // Pushes the headers well past the 2048 bytes that are kept.
    const QByteArray filler(5000, 'h');
    ASSERT_TRUE(server.SetPostAnswer(200, longBody, {"X-Filler: " + filler}));
    tz::HttpsAnswer answer;
    QString error;
    ASSERT_TRUE(tz::PostHttps(server.Url(QStringLiteral("/up")), Post(), options, &answer, &error))
        << error.toStdString();
    EXPECT_EQ(answer.status, 200);
    // The default limits keep 1024 bytes of body and 2048 of headers. An answer that is longer is
    // cut and still a success, while a download over maxBytes fails.
    EXPECT_EQ(answer.body, longBody.left(1024));
    EXPECT_EQ(answer.headers.size(), 2048);
    EXPECT_TRUE(answer.headers.startsWith("HTTP/1.0 200")) << answer.headers.left(100).toStdString();

    // Other limits as given; a body within the limit is kept whole.
    tz::HttpsPost small = Post();
    small.maxBodyBytes = 10;
    // 12 is exactly the length of "HTTP/1.0 200", so the cut falls right after the status.
    small.maxHeaderBytes = 12;
    ASSERT_TRUE(tz::PostHttps(server.Url(QStringLiteral("/up")), small, options, &answer, &error));
    EXPECT_EQ(answer.body, longBody.left(10));
    EXPECT_EQ(answer.headers, QByteArray("HTTP/1.0 200"));
    ASSERT_TRUE(server.SetPostAnswer(200, "short"));
    // The answer object is reused, so this also shows that the earlier, longer body is replaced.
    ASSERT_TRUE(tz::PostHttps(server.Url(QStringLiteral("/up")), Post(), options, &answer, &error));
    EXPECT_EQ(answer.body, QByteArray("short"));
}

TEST_F(HttpsPostTest, RefusesAServerItCannotVerifyAndAddressesThatAreNotHttps)
{
    tz::HttpsOptions noCa = options;
    noCa.caFile.clear();
    tz::HttpsAnswer answer;
    // A leftover status must be reset to 0 when no answer arrives, or a caller could read the
    // previous one as the result.
    answer.status = 77;
    QString error;
    EXPECT_FALSE(tz::PostHttps(server.Url(QStringLiteral("/up")), Post(), noCa, &answer, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("certificate"), Qt::CaseInsensitive)) << error.toStdString();
    EXPECT_EQ(answer.status, 0);
    // The handshake failed: nothing was read.
    EXPECT_TRUE(server.Posts().empty());
    EXPECT_TRUE(server.Requests().isEmpty());

    HttpsTestServer plain(HttpsTestServer::Mode::PlainHttp);
    QString startError;
    ASSERT_TRUE(plain.Start(&startError)) << startError.toStdString();
    // A plain http address, one without a scheme, and an empty one.
    for (const QString& url : {plain.Url(QStringLiteral("/up")), QStringLiteral("127.0.0.1:%1/up").arg(plain.Port()),
                               QString()}) {
        SCOPED_TRACE(url.toStdString());
        EXPECT_FALSE(tz::PostHttps(url, Post(), options, &answer, &error));
        EXPECT_TRUE(error.startsWith(QStringLiteral("not an https address"))) << error.toStdString();
    }
    EXPECT_TRUE(plain.Requests().isEmpty());
}

TEST_F(HttpsPostTest, ACancelStopsTheTransfer)
{
    tz::HttpsPost post = Post();
    // Asks for the stop from its first call, so the outcome does not depend on how fast the
    // transfer runs.
    post.cancelled = [] { return true; };
    tz::HttpsAnswer answer;
    QString error;
    EXPECT_FALSE(tz::PostHttps(server.Url(QStringLiteral("/up")), post, options, &answer, &error));
    EXPECT_FALSE(error.isEmpty());
    // Status 0 marks that no answer was taken, as after a failed handshake.
    EXPECT_EQ(answer.status, 0);
}

TEST(HttpsTrustStore, TheEnvironmentNamesAReadableFileOrNothing)
{
    // Noted apart from the value because qgetenv() gives an empty array both for an unset and for
    // an empty variable; only one that was set is restored at the end.
    const bool had = qEnvironmentVariableIsSet("SSL_CERT_FILE");
    const QByteArray old = qgetenv("SSL_CERT_FILE");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ca = dir.filePath(QStringLiteral("ca.pem"));
    // One line is enough, as the file is a truncated certificate and still has to be accepted: the
    // lookup does not judge the content.
    WriteFile(ca, "-----BEGIN CERTIFICATE-----\n");
    struct Case {
        QString value;
        QString expected;
    };
    const Case cases[] = {
        {ca, ca},
        {dir.filePath(QStringLiteral("missing.pem")), QString()},
        {dir.path(), QString()},  // a folder
        {QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        // The variable belongs to the whole process, and other code that reads it would see these
        // values until it is restored.
        qputenv("SSL_CERT_FILE", QFile::encodeName(c.value));
        EXPECT_EQ(tz::CaFileFromEnvironment(), c.expected);
    }
    qunsetenv("SSL_CERT_FILE");
    EXPECT_EQ(tz::CaFileFromEnvironment(), QString());
    if (had)
        qputenv("SSL_CERT_FILE", old);
}

} // namespace
