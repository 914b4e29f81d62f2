// The remote-support command against a real loopback HTTPS server, with shell scripts as the support tool: each
// writes a marker file naming itself and its working folder when it runs.
#include "RemoteSupport.h"

#include "common/HttpsTestServer.h"
#include "common/TestApp.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// A file that cannot be opened gives the text "<missing>" instead of an empty array, so an absent
// file never compares equal to an empty one and a failed comparison says why.
QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Waits (bounded, generously) for a file to appear.
bool WaitForFile(const QString& path, int timeoutMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!QFileInfo::exists(path)) {
        // The limit is checked only after a look that found nothing, so a file that is already
        // there returns true whatever the timeout.
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(20);
    }
    return true;
}

// Each test gets two fresh temporary folders: home stands for the program folder, and markers lies
// outside it, so the scripts' marker files never disturb the check of what the program folder
// holds.
class RemoteSupport : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(markers.isValid());
        // The trailing slash is needed because the file names are appended to this string
        // directly.
        program = home.path() + QLatin1Char('/');
        tool = program + QStringLiteral("TeamViewerQS.exe");
        note = program + QStringLiteral("TeamViewerQS.ini");
        ini = program + QStringLiteral("ViriVedoza.ini");
        // The two scripts differ in version and in the marker they write, so their bytes and
        // hashes differ too. The tests read them as major versions 11 and 12.
        oldTool = Script("old", "11.0.0.0");
        newTool = Script("new", "12.0.0.0");
    }

    QByteArray Script(const char* name, const char* version) const
    {
        // The script writes its folder to a .tmp name and then renames it, so the marker appears
        // only once its text is complete. WaitForFile looks only for existence, and without the
        // rename a test could read a half-written marker. The version sits in a shell comment and
        // does not affect the run.
        return QByteArray("#!/bin/sh\n# TZ-PRODUCTVERSION=") + version + "\n" + "pwd > '"
               + QFile::encodeName(markers.filePath(QString::fromLatin1(name))) + ".tmp' && mv '"
               + QFile::encodeName(markers.filePath(QString::fromLatin1(name))) + ".tmp' '"
               + QFile::encodeName(markers.filePath(QString::fromLatin1(name))) + "'\n";
    }
    QString Marker(const char* name) const { return markers.filePath(QString::fromLatin1(name)); }

    static void Write(const QString& path, const QByteArray& data, bool executable = false)
    {
        // Opening for writing truncates, so a second call replaces the whole content. A failed
        // assertion here leaves only this function; the calling test goes on with the failure
        // recorded.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(data), data.size());
        f.close();
        if (executable) {
            // The execute bits are added to the permissions the file already has. Without the flag
            // a newly made file stays non-executable, which the last test relies on.
            ASSERT_TRUE(f.setPermissions(f.permissions() | QFile::ExeOwner | QFile::ExeUser));
        }
    }

    // Within a loop this also puts the old script back over a new one that an earlier case
    // installed.
    void InstallOldTool() { Write(tool, oldTool, true); }

    void StartServer(HttpsTestServer& server)
    {
        QString error;
        ASSERT_TRUE(server.Start(&error)) << error.toStdString();
    }

    // The server offers the new tool with a note that carries sha (the new tool's own hash when null).
    void Publish(HttpsTestServer& server, int available = 12, const char* sha = nullptr)
    {
        // The sha argument has three meanings: null writes the real hash of newTool, an empty
        // string leaves the sha256 line out, and any other text goes in unchanged.
        QByteArray text = "[info]\r\navailable_version=" + QByteArray::number(available) + "\r\n";
        if (sha)
            text += QByteArray(sha).isEmpty() ? QByteArray() : "sha256=" + QByteArray(sha) + "\r\n";
        else
            text += "sha256=" + QCryptographicHash::hash(newTool, QCryptographicHash::Sha256).toHex() + "\r\n";
        // Kept so that a test can compare the note saved in the program folder byte for byte with
        // the one served.
        servedNote = text;
        ASSERT_TRUE(server.PutFile(QStringLiteral("img/TeamViewerQS.ini"), text));
        ASSERT_TRUE(server.PutFile(QStringLiteral("img/TeamViewerQS.exe"), newTool));
    }

    void Configure(const QString& serverUrl, const QString& caFile)
    {
        QByteArray text = "[RemoteSupport]\r\n";
        // A null address leaves the Server line out, while a blank one still writes it: two spaces
        // give "Server=  ". The CAFile line is left out for both null and empty.
        if (!serverUrl.isNull())
            text += "Server=" + serverUrl.toUtf8() + "\r\n";
        if (!caFile.isEmpty())
            text += "CAFile=" + caFile.toUtf8() + "\r\n";
        Write(ini, text);
    }

    // Only the old tool ran (in the program folder), and it is still in place.
    void ExpectOldToolRan(const RemoteSupportOutcome& o)
    {
        EXPECT_TRUE(o.started);
        EXPECT_FALSE(o.toolReplaced);
        // The tool is a process of its own and may still be working when RunRemoteSupport returns,
        // so the marker has to be waited for.
        ASSERT_TRUE(WaitForFile(Marker("old")));
        // pwd ends its output with a newline, hence the trimming, and absolutePath drops the
        // trailing slash that program carries.
        EXPECT_EQ(ReadFile(Marker("old")).trimmed(), QFile::encodeName(QDir(program).absolutePath()));
        EXPECT_EQ(ReadFile(tool), oldTool);
        EXPECT_FALSE(QFileInfo::exists(Marker("new")));
    }

    // Nothing but the files the test put there (no temporary download left behind).
    void ExpectFolderHolds(QStringList names) const
    {
        names.sort();
        // Hidden and system files are listed as well, so a leftover with a leading dot would also
        // make the comparison fail. The names are sorted above because the listing comes in name
        // order.
        EXPECT_EQ(QDir(program).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name), names);
    }

    QTemporaryDir home;
    QTemporaryDir markers;
    QString program, tool, note, ini;
    QByteArray oldTool, newTool, servedNote;
};

// The folder's content once a note is in it; a run that neither fetches nor finds a note leaves
// only the tool and ViriVedoza.ini.
const QStringList kAllFiles{QStringLiteral("TeamViewerQS.exe"), QStringLiteral("TeamViewerQS.ini"),
                            QStringLiteral("ViriVedoza.ini")};

TEST_F(RemoteSupport, AnOlderToolIsReplacedByTheVerifiedDownloadWhichRuns)
{
    HttpsTestServer server;
    StartServer(server);
    Publish(server);
    // The address is given with a trailing slash here and without one in the next test. The
    // expected request paths below still begin with a single slash.
    Configure(server.BaseUrl() + QStringLiteral("/"), server.CaFile());
    InstallOldTool();

    const RemoteSupportOutcome o = RunRemoteSupport(program, ini);
    EXPECT_TRUE(o.error.isEmpty()) << o.error.toStdString();
    EXPECT_EQ(o.installedMajor, 11);
    EXPECT_EQ(o.availableMajor, 12);
    EXPECT_TRUE(o.noteFetched);
    EXPECT_TRUE(o.toolFetched);
    EXPECT_TRUE(o.toolReplaced);
    EXPECT_TRUE(o.started);
    ASSERT_TRUE(WaitForFile(Marker("new")));
    EXPECT_EQ(ReadFile(Marker("new")).trimmed(), QFile::encodeName(QDir(program).absolutePath()));
    EXPECT_FALSE(QFileInfo::exists(Marker("old")));
    EXPECT_EQ(ReadFile(tool), newTool);
    EXPECT_EQ(ReadFile(note), servedNote);
    // The note must be asked for before the tool, and each of them exactly once.
    EXPECT_EQ(server.Requests(),
              (QStringList{QStringLiteral("/img/TeamViewerQS.ini"), QStringLiteral("/img/TeamViewerQS.exe")}));
    ExpectFolderHolds(kAllFiles);
}

TEST_F(RemoteSupport, WithNoToolYetTheDownloadIsInstalledAndStarted)
{
    HttpsTestServer server;
    StartServer(server);
    Publish(server);
    Configure(server.BaseUrl(), server.CaFile());

    const RemoteSupportOutcome o = RunRemoteSupport(program, ini);
    EXPECT_TRUE(o.error.isEmpty()) << o.error.toStdString();
    // A missing tool counts as version 0, so the offered 12 is newer and gets installed.
    EXPECT_EQ(o.installedMajor, 0);
    EXPECT_TRUE(o.toolReplaced);
    EXPECT_TRUE(o.started);
    ASSERT_TRUE(WaitForFile(Marker("new")));
    // The server delivers bytes without file permissions, so the run itself has to make the
    // download executable.
    EXPECT_TRUE(QFileInfo(tool).isExecutable());
    ExpectFolderHolds(kAllFiles);
}

TEST_F(RemoteSupport, ADownloadThatDoesNotMatchTheNotesHashNeverRuns)
{
    struct Case {
        const char* name;
        const char* sha;  // "" : the note has no sha256
        bool replaced;
    };
    // These arrays must outlive the loop, because the cases hold bare pointers into them. The
    // script text is the same as newTool, so this is the hash that matches.
    const QByteArray right = QCryptographicHash::hash(Script("new", "12.0.0.0"), QCryptographicHash::Sha256).toHex();
    const QByteArray upper = right.toUpper();
    const QByteArray wrong = QCryptographicHash::hash("something else", QCryptographicHash::Sha256).toHex();
    // The first 40 of the 64 hex digits: a correct beginning alone must not pass.
    const QByteArray shortHash = right.left(40);
    const Case cases[] = {
        {"wrong hash", wrong.constData(), false},
        {"no hash", "", false},
        {"cut hash", shortHash.constData(), false},
        {"hash in capitals", upper.constData(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A marker left by the case before would satisfy WaitForFile at once, or break the check
        // that the other tool did not run.
        QFile::remove(Marker("old"));
        QFile::remove(Marker("new"));
        HttpsTestServer server;
        StartServer(server);
        Publish(server, 12, c.sha);
        Configure(server.BaseUrl(), server.CaFile());
        InstallOldTool();

        const RemoteSupportOutcome o = RunRemoteSupport(program, ini);
        EXPECT_TRUE(o.noteFetched);
        EXPECT_EQ(o.toolReplaced, c.replaced);
        // A download whose hash does not match must be reported as not fetched, not merely as not
        // installed.
        EXPECT_EQ(o.toolFetched, c.replaced);
        if (c.replaced) {
            EXPECT_TRUE(o.error.isEmpty()) << o.error.toStdString();
            ASSERT_TRUE(WaitForFile(Marker("new")));
            EXPECT_EQ(ReadFile(tool), newTool);
        } else {
            EXPECT_TRUE(o.error.contains(QStringLiteral("sha256"))) << o.error.toStdString();
            ExpectOldToolRan(o);
        }
        ExpectFolderHolds(kAllFiles);
    }
}

TEST_F(RemoteSupport, AFailedOrRefusedDownloadKeepsAndStartsTheOldTool)
{
    enum class Fault { PlainHttp, UnknownIssuer, Missing, Down };
    struct Case {
        const char* name;
        Fault fault;
        const char* why;
    };
    const Case cases[] = {
        {"plain http server", Fault::PlainHttp, "not an https address"},
        {"server certificate not trusted", Fault::UnknownIssuer, "certificate"},
        {"files missing on the server", Fault::Missing, "status 404"},
        {"server down", Fault::Down, "not downloaded"},
    };
    // This note is already in the folder and names version 12, so availableMajor is 12 even though
    // no new note arrives. The failed run must leave its bytes untouched.
    const QByteArray oldNote = "[info]\r\navailable_version=12\r\nsha256="
                               + QCryptographicHash::hash(Script("new", "12.0.0.0"), QCryptographicHash::Sha256).toHex()
                               + "\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(Marker("old"));
        HttpsTestServer server(c.fault == Fault::PlainHttp ? HttpsTestServer::Mode::PlainHttp
                                                           : HttpsTestServer::Mode::Https);
        StartServer(server);
        // With nothing published the server has no such files and answers 404.
        if (c.fault != Fault::Missing)
            Publish(server);
        // Without a CAFile line the run has no way to know the issuer of the test server's
        // certificate.
        Configure(server.BaseUrl(), c.fault == Fault::UnknownIssuer ? QString() : server.CaFile());
        // The server is stopped only after its address has gone into the settings, so the run
        // tries an address where nobody listens any more.
        if (c.fault == Fault::Down)
            server.Stop();
        InstallOldTool();
        Write(note, oldNote);

        const RemoteSupportOutcome o = RunRemoteSupport(program, ini);
        EXPECT_FALSE(o.noteFetched);
        EXPECT_FALSE(o.toolFetched);
        EXPECT_EQ(o.installedMajor, 11);
        EXPECT_EQ(o.availableMajor, 12);
        EXPECT_TRUE(o.error.contains(QString::fromLatin1(c.why))) << o.error.toStdString();
        EXPECT_EQ(ReadFile(note), oldNote);
        ExpectOldToolRan(o);
        // In these two cases the run has to give up before it sends a request: the address is not
        // https, or the TLS handshake fails on the certificate.
        if (c.fault == Fault::PlainHttp || c.fault == Fault::UnknownIssuer) {
            EXPECT_TRUE(server.Requests().isEmpty());
        }
        ExpectFolderHolds(kAllFiles);
    }
}

TEST_F(RemoteSupport, WithoutAServerNothingIsFetchedAndTheToolStarts)
{
    HttpsTestServer server;
    StartServer(server);
    Publish(server);
    // The first address is null, so there is no Server line; the second is only blanks. Both have
    // to count as no server.
    for (const QString& configured : {QString(), QStringLiteral("  ")}) {
        QFile::remove(Marker("old"));
        Configure(configured, server.CaFile());
        InstallOldTool();
        const RemoteSupportOutcome o = RunRemoteSupport(program, ini);
        EXPECT_TRUE(o.error.isEmpty()) << o.error.toStdString();
        EXPECT_FALSE(o.noteFetched);
        // No note is in the folder and none is fetched, so 12 is the version reported when there
        // is nothing to read.
        EXPECT_EQ(o.availableMajor, 12);
        ExpectOldToolRan(o);
    }
    // The server was running with both files published, so an empty list shows that the run never
    // contacted it.
    EXPECT_TRUE(server.Requests().isEmpty());
    ExpectFolderHolds({QStringLiteral("TeamViewerQS.exe"), QStringLiteral("ViriVedoza.ini")});
}

TEST_F(RemoteSupport, AToolAsNewAsTheNoteSaysIsNotDownloaded)
{
    HttpsTestServer server;
    StartServer(server);
    // The offered 11 equals the installed 11, and an equal version is no reason to download.
    Publish(server, 11);
    Configure(server.BaseUrl(), server.CaFile());
    InstallOldTool();

    const RemoteSupportOutcome o = RunRemoteSupport(program, ini);
    EXPECT_TRUE(o.error.isEmpty()) << o.error.toStdString();
    EXPECT_TRUE(o.noteFetched);
    EXPECT_EQ(o.availableMajor, 11);
    EXPECT_FALSE(o.toolFetched);
    ExpectOldToolRan(o);
    // The note alone is requested; the comparison of versions ends the matter before the tool is
    // asked for.
    EXPECT_EQ(server.Requests(), QStringList{QStringLiteral("/img/TeamViewerQS.ini")});
}

TEST_F(RemoteSupport, NoToolAndNoServerOrAToolThatCannotRunStartsNothing)
{
    Configure(QString(), QString());
    RemoteSupportOutcome o = RunRemoteSupport(program, ini);
    EXPECT_FALSE(o.started);
    EXPECT_EQ(o.installedMajor, 0);
    EXPECT_TRUE(o.error.contains(QStringLiteral("no support tool"))) << o.error.toStdString();

    // The script is complete but lacks the execute bits, so its version 11 can still be read
    // although it cannot be started.
    Write(tool, oldTool, false);
    o = RunRemoteSupport(program, ini);
    EXPECT_FALSE(o.started);
    EXPECT_EQ(o.installedMajor, 11);
    EXPECT_TRUE(o.error.contains(QStringLiteral("not executable"))) << o.error.toStdString();
    // Absence cannot be waited for, so a short pause gives a wrongly started script time to leave
    // its marker.
    QThread::msleep(300);
    EXPECT_FALSE(QFileInfo::exists(Marker("old")));
}

} // namespace
