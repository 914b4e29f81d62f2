// The stand-in under a capture program's name delivers a capture as the program would: its folder trees into the
// work folder, then its text on the channel, and it logs the answers it hears until the import's end.
#include "common/ChannelPeer.h"

#include "IniFile.h"
#include "IpcChannel.h"
#include "Process.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace {

const QString kChannel = QStringLiteral("IPC_TEST_SHARED_MEMORY");
const QString kCapture = QStringLiteral("P1[20261216101010]");
// Bounds on waits for the other process; reaching one fails the test's own checks.
constexpr int kBoundMs = 30000;

QByteArray RandomBytes(int n, quint32 seed)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (int i = 0; i < n; ++i)
        b[i] = char(gen.bounded(256));
    return b;
}

bool WriteBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Every file below folder: relative path -> bytes.
std::map<QString, QByteArray> Tree(const QString& folder)
{
    std::map<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        out[QDir(folder).relativeFilePath(path)] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    return out;
}

class StandInCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        program = Path(QStringLiteral("prog/TeskPano.exe"));
        QDir().mkpath(QFileInfo(program).absolutePath());
        ASSERT_TRUE(QFile::copy(QStringLiteral(TZ_STANDIN), program));
        QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("TZ_STANDIN_LOG", QFile::encodeName(Path(QStringLiteral("standins.log"))));
        qputenv("TZ_STANDIN_INI", QFile::encodeName(Path(QStringLiteral("standin.ini"))));
        qputenv("TESK_ZIRURE_HOME", QFile::encodeName(QFileInfo(program).absolutePath()));
        ASSERT_TRUE(channel.Open(kChannel)) << channel.OpenErrorText().toStdString();

        // A panorama with its projection frames, and a second capture in the same delivery.
        const QByteArray info = "[Patient Info]\r\nChartNo=P1\r\nName=Hong\r\n[2D setting]\r\nWidth=64\r\nHeight=32\r\n"
                                "ImageCount=2\r\n";
        ASSERT_TRUE(WriteBytes(Path(QStringLiteral("src/slice/%1/CaptureInfo.ini").arg(kCapture)), info));
        ASSERT_TRUE(WriteBytes(Path(QStringLiteral("src/slice/%1/panorama.raw").arg(kCapture)), RandomBytes(64 * 32 * 2, 1)));
        ASSERT_TRUE(WriteBytes(Path(QStringLiteral("src/slice/P2[20261216101500]/CaptureInfo.ini")), "[Patient Info]\r\nChartNo=P2\r\n"));
        ASSERT_TRUE(WriteBytes(Path(QStringLiteral("src/slice/P2[20261216101500]/cephalo.raw")), RandomBytes(4096, 2)));
        ASSERT_TRUE(WriteBytes(Path(QStringLiteral("src/proj/%1/0000.raw").arg(kCapture)), RandomBytes(8192, 3)));
        ASSERT_TRUE(WriteBytes(Path(QStringLiteral("src/proj/%1/0001.raw").arg(kCapture)), RandomBytes(8192, 4)));
        // The incoming folder already holds another capture, and a stale file of the same name.
        ASSERT_TRUE(WriteBytes(Path(QStringLiteral("work/slice/Old[20261201090000]/CaptureInfo.ini")), "[Patient Info]\r\nChartNo=OLD\r\n"));
        ASSERT_TRUE(WriteBytes(Path(QStringLiteral("work/slice/%1/panorama.raw").arg(kCapture)), "stale"));
    }

    void TearDown() override
    {
        if (pid > 0 && tz::WaitForProcess(pid, 0) != tz::WaitResult::Exited) {
            tz::TerminateProcess(pid, 1000);
            tz::WaitForProcess(pid, 5000);
        }
        qunsetenv("TZ_STANDIN_LOG");
        qunsetenv("TZ_STANDIN_INI");
        qunsetenv("TESK_ZIRURE_HOME");
    }

    QString Path(const QString& relative) const { return root.filePath(relative); }
    void Option(const char* key, const QString& value) const
    {
        ASSERT_TRUE(tz::IniFile::WriteString(Path(QStringLiteral("standin.ini")), QStringLiteral("TeskPano"), QLatin1String(key), value));
    }
    void CaptureOptions(const QString& send, int awaitMs) const
    {
        Option("CaptureFrom", Path(QStringLiteral("src/slice")));
        Option("CaptureTo", Path(QStringLiteral("work/slice")));
        Option("ProjFrom", Path(QStringLiteral("src/proj")));
        Option("ProjTo", Path(QStringLiteral("work/proj")));
        Option("Send", send);
        Option("AwaitMs", QString::number(awaitMs));
    }
    void Start()
    {
        generation = channel.Generation();
        pid = tz::StartProcess(program, {}, QFileInfo(program).absolutePath());
        ASSERT_GT(pid, 0);
    }
    // The exit code, or -1 when it did not end within the bound.
    int ExitCode()
    {
        int code = -1;
        if (tz::WaitForProcess(pid, kBoundMs, &code) != tz::WaitResult::Exited)
            return -1;
        pid = -1;
        return code;
    }
    // The fields after pid and name of the log lines of the process started last.
    std::vector<QStringList> LogOf(pid_t of) const
    {
        std::vector<QStringList> out;
        QFile f(Path(QStringLiteral("standins.log")));
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray& raw : f.readAll().split('\n')) {
            QStringList fields = QString::fromUtf8(raw).split(QLatin1Char('\t'));
            if (fields.size() < 2 || fields.at(0).toInt() != of)
                continue;
            EXPECT_EQ(fields.at(1), QStringLiteral("TeskPano.exe"));
            out.push_back(fields.mid(2));
        }
        return out;
    }
    // The delivered trees beside the incoming folder's earlier content.
    std::map<QString, QByteArray> ExpectedSlice() const
    {
        std::map<QString, QByteArray> t = Tree(Path(QStringLiteral("src/slice")));
        t[QStringLiteral("Old[20261201090000]/CaptureInfo.ini")] = "[Patient Info]\r\nChartNo=OLD\r\n";
        return t;
    }

    channel_peer::Namespace ns{"standin"};
    QTemporaryDir root;
    QString program;
    tz::IpcChannel channel;
    uint64_t generation = 0;
    pid_t pid = -1;
};

} // namespace

TEST_F(StandInCapture, CopiesItsTreesThenSendsItsTextAndLogsTheAnswersUntilTheEnd)
{
    CaptureOptions(QStringLiteral("[IPC_MULTI_PANO]"), kBoundMs);
    channel_peer::Peer listener("listen", kChannel, Path(QStringLiteral("listener.txt")));
    ASSERT_TRUE(listener.Started());
    ASSERT_TRUE(listener.WaitReady());
    ASSERT_NO_FATAL_FAILURE(Start());
    const pid_t standIn = pid;

    QString text;
    ASSERT_TRUE(channel.Wait(&generation, &text, kBoundMs));
    EXPECT_EQ(text, QStringLiteral("[IPC_MULTI_PANO]"));
    // Both trees are whole by the time the text is out.
    EXPECT_EQ(Tree(Path(QStringLiteral("work/slice"))), ExpectedSlice());
    EXPECT_EQ(Tree(Path(QStringLiteral("work/proj"))), Tree(Path(QStringLiteral("src/proj"))));
    EXPECT_EQ(Tree(Path(QStringLiteral("work/proj"))).size(), 2u);
    EXPECT_TRUE(listener.WaitForLine(QStringLiteral("[IPC_MULTI_PANO]"), kBoundMs)) << "another process hears it too";

    ASSERT_TRUE(channel.Send(QStringLiteral("[IPC_TESK_RECV] Patient ID = P1")));
    ASSERT_TRUE(channel.Send(QStringLiteral("[IPC_TESK_END] Patient ID = P1")));
    ASSERT_TRUE(channel.Send(QStringLiteral("[IPC_MULTI_CEP_] after the end")));
    EXPECT_EQ(ExitCode(), 0);

    const std::vector<QStringList> expected = {
        {},
        {QStringLiteral("sent"), QStringLiteral("[IPC_MULTI_PANO]")},
        {QStringLiteral("recv"), QStringLiteral("[IPC_TESK_RECV] Patient ID = P1")},
        {QStringLiteral("recv"), QStringLiteral("[IPC_TESK_END] Patient ID = P1")},
    };
    EXPECT_EQ(LogOf(standIn), expected);
}

TEST_F(StandInCapture, AFailedImportEndsTheWaitAsWellAndSilenceRunsItOut)
{
    const struct {
        const char* what;
        int awaitMs;
        QStringList replies;
        int exitCode;
        QStringList received;
    } cases[] = {
        {"the import failed", kBoundMs,
         {QStringLiteral("[IPC_TESK_RECV] Patient ID = P1"), QStringLiteral("[IPC_TESK_FAIL] Patient ID = P1")}, 0,
         {QStringLiteral("[IPC_TESK_RECV] Patient ID = P1"), QStringLiteral("[IPC_TESK_FAIL] Patient ID = P1")}},
        {"nobody answered", 300, {}, 5, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CaptureOptions(QStringLiteral("[IPC_MULTI_PANO]"), c.awaitMs);
        ASSERT_NO_FATAL_FAILURE(Start());
        const pid_t standIn = pid;
        QString text;
        ASSERT_TRUE(channel.Wait(&generation, &text, kBoundMs));
        EXPECT_EQ(text, QStringLiteral("[IPC_MULTI_PANO]"));
        for (const QString& reply : c.replies)
            ASSERT_TRUE(channel.Send(reply));
        EXPECT_EQ(ExitCode(), c.exitCode);
        QStringList received;
        for (const QStringList& fields : LogOf(standIn))
            if (fields.value(0) == QLatin1String("recv"))
                received << fields.value(1);
        EXPECT_EQ(received, c.received);
    }
}

TEST_F(StandInCapture, AMissingCaptureFolderSendsNothing)
{
    CaptureOptions(QStringLiteral("[IPC_MULTI_PANO]"), kBoundMs);
    Option("CaptureFrom", Path(QStringLiteral("src/nowhere")));
    ASSERT_NO_FATAL_FAILURE(Start());
    const pid_t standIn = pid;
    EXPECT_EQ(ExitCode(), 3);
    EXPECT_EQ(channel.Generation(), generation) << "no text on the channel";
    const std::vector<QStringList> log = LogOf(standIn);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[1].value(0).startsWith(QLatin1String("not delivered: no folder"))) << log[1].join(' ').toStdString();
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("work/slice/P2[20261216101500]"))));
}

TEST_F(StandInCapture, ATextAloneIsSentWithoutWaitingWhenAwaitIsZero)
{
    Option("Send", QStringLiteral("[IPC_MULTI_SIGN]"));
    Option("AwaitMs", QStringLiteral("0"));
    ASSERT_NO_FATAL_FAILURE(Start());
    const pid_t standIn = pid;
    QString text;
    ASSERT_TRUE(channel.Wait(&generation, &text, kBoundMs));
    EXPECT_EQ(text, QStringLiteral("[IPC_MULTI_SIGN]"));
    EXPECT_EQ(ExitCode(), 0);
    const std::vector<QStringList> expected = {{}, {QStringLiteral("sent"), QStringLiteral("[IPC_MULTI_SIGN]")}};
    EXPECT_EQ(LogOf(standIn), expected);
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("work/slice/P2[20261216101500]")))) << "no trees without CaptureFrom";
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("work/proj"))));
}
