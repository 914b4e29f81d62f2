// The view's end of the capture-program channel against the channel peer, a real second process: what a send
// writes (slot text, marker file, day-log line), what a peer that holds or dies with the senders' lock does to
// it, what reaches the view's handler, and the close.
#include "UiTestCommon.h"
#include "ViewFixture.h"

#include "IpcChannel.h"
#include "LogFile.h"
#include "Paths.h"
#include "AppMessages.h"
#include "WindowMessage.h"

#include "common/ChannelPeer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>

#include <sys/stat.h>

namespace {

const QString kChannel = QStringLiteral("IPC_TEST_SHARED_MEMORY");
constexpr int kBoundMs = 10000;

// Lines of the day log that read "[INF][hh:mm:ss.zzz] IPC Send : <text>" exactly (prefix "[INF]" and " IPC Send : ")
// or the error form "[ERR][hh:mm:ss.zzz] SendIPCMessage : <text>".
int CountLogLines(const QString& logPath, const QString& head, const QString& sep, const QString& text)
{
    const QRegularExpression re(QStringLiteral("^") + QRegularExpression::escape(head)
                                + QStringLiteral("\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\]") + QRegularExpression::escape(sep)
                                + QRegularExpression::escape(text) + QStringLiteral("$"));
    int n = 0;
    for (const QString& line : ReadLogLines(logPath))
        n += re.match(line).hasMatch() ? 1 : 0;
    return n;
}

int SendLines(const QString& logPath, const QString& text)
{
    return CountLogLines(logPath, QStringLiteral("[INF]"), QStringLiteral(" IPC Send : "), text);
}

int SendErrorLines(const QString& logPath, const QString& text)
{
    return CountLogLines(logPath, QStringLiteral("[ERR]"), QStringLiteral(" SendIPCMessage : "), text);
}

int RecvLines(const QString& logPath, const QString& text)
{
    return CountLogLines(logPath, QStringLiteral("[INF]"), QStringLiteral(" IPC RECV : "), text);
}

// A loaded view whose channel texts are collected.
struct ChannelView {
    ViewFixture fx;
    QTemporaryDir peers;
    CViriVedozaView* view = nullptr;
    QStringList handled;

    ::testing::AssertionResult Load()
    {
        if (!fx.sdb.ready)
            return ::testing::AssertionFailure() << "no scratch database";
        view = fx.Load();
        if (!view || !fx.frame->m_bViewReady)
            return ::testing::AssertionFailure() << "the view did not load";
        view->m_ipcTextHandler = [this](const QString& text) { handled << text; };
        return ::testing::AssertionSuccess();
    }
    QString Report(const char* name) const { return peers.filePath(QLatin1String(name)); }
    // A listening peer, in its wait.
    std::unique_ptr<channel_peer::Peer> Listen(const char* name)
    {
        auto peer = std::make_unique<channel_peer::Peer>("listen", kChannel, Report(name));
        EXPECT_TRUE(peer->WaitReady(kBoundMs));
        return peer;
    }
    bool WaitHandled(const QString& text)
    {
        return QTest::qWaitFor([&] { return handled.contains(text); }, kBoundMs);
    }
};

mode_t ModeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

} // namespace

// Each send as a capture program sees it: the slot's text with the patient suffix only on the two replies, a
// marker file in the program folder but for the bridge's texts and for texts that are no plain file name, and
// the day-log line. No patient is selected here, so the suffix ends in nothing.
TEST(ViewChannel, SendsWriteTheSlotTheMarkerFileAndTheLog)
{
    ChannelView c;
    ASSERT_TRUE(c.Load());
    RecordBoxes boxes;
    const auto listener = c.Listen("listener");
    const QString home = tz::ProgramFolder();
    const QString text127 = QStringLiteral("[IPC_MULTI_PANO]") + QString(127 - 16, QLatin1Char('p'));
    const struct Case {
        QString text;
        QString slot;
        bool marker;
    } cases[] = {
        {"[IPC_TESK_END]", "[IPC_TESK_END] Patient ID = ", true},
        {"[IPC_TESK_RECV]", "[IPC_TESK_RECV] Patient ID = ", true},
        {"[IPC_TESK_FAIL]", "[IPC_TESK_FAIL]", true},
        {"[IPC_TESK_RECV]x", "[IPC_TESK_RECV]x", true},
        {"[IPC_CHDB_CLOSE]", "[IPC_CHDB_CLOSE]", false},
        {"[IPC_CHDB_HIDE]", "[IPC_CHDB_HIDE]", false},
        {"[IPC_CHDB_SHOW]", "[IPC_CHDB_SHOW]", false},
        {"[IPC_CHDB_RELOAD]", "[IPC_CHDB_RELOAD]", true},
        {"../[IPC_OUTSIDE]", "../[IPC_OUTSIDE]", false},
        {"sub/[IPC_DEEPER]", "sub/[IPC_DEEPER]", false},
        {"..", "..", false},
        {text127, text127, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text.toStdString());
        QFile::remove(QDir(home).filePath(k.text));
        EXPECT_TRUE(c.view->SendIPCMessage(k.text));
        EXPECT_TRUE(listener->WaitForLine(k.slot, kBoundMs));
        EXPECT_EQ(SendLines(c.view->LogFilePath(), k.slot), 1);
        if (k.marker) {
            const QFileInfo marker(QDir(home).filePath(k.text));
            EXPECT_TRUE(marker.isFile());
            EXPECT_EQ(marker.size(), 0);
        }
    }
    // Texts with a folder part left nothing anywhere.
    EXPECT_FALSE(QFileInfo::exists(QDir(home).filePath("../[IPC_OUTSIDE]")));
    EXPECT_FALSE(QFileInfo::exists(QDir(home).filePath("sub")));
    EXPECT_FALSE(QFileInfo::exists(QDir(home).filePath("[IPC_CHDB_CLOSE]")));
    EXPECT_TRUE(boxes.calls().empty());
}

// A text whose 8-bit form does not fit 127 bytes is refused like a lock failure: the box, the error line, nothing in
// the slot.
TEST(ViewChannel, ATextThatDoesNotFitIsRefusedAndTold)
{
    ChannelView c;
    ASSERT_TRUE(c.Load());
    tz::IpcChannel probe;
    ASSERT_TRUE(probe.Open(kChannel));
    RecordBoxes boxes;
    const QString tooLong = QStringLiteral("[IPC_MULTI_PANO]") + QString(38, QChar(0xD658));  // 16 + 114 bytes
    const uint64_t before = probe.Generation();
    EXPECT_FALSE(c.view->SendIPCMessage(tooLong));
    EXPECT_EQ(probe.Generation(), before);
    EXPECT_TRUE(boxes.Shown(QStringLiteral("ERROR: SendIPCMessage")));
    EXPECT_EQ(SendErrorLines(c.view->LogFilePath(), tooLong), 1);
    EXPECT_EQ(SendLines(c.view->LogFilePath(), tooLong), 0);
}

// A peer that keeps the senders' lock past the 1000 ms bound makes the send give up: the box, the error line, and
// the slot as it was. Once it lets go, sends pass again.
TEST(ViewChannel, APeerHoldingTheLockMakesTheSendGiveUp)
{
    ChannelView c;
    ASSERT_TRUE(c.Load());
    tz::IpcChannel probe;
    ASSERT_TRUE(probe.Open(kChannel));
    RecordBoxes boxes;
    const auto listener = c.Listen("listener");
    channel_peer::Peer holder("hold-ms", kChannel, c.Report("holder"), QStringLiteral("1500"));
    ASSERT_TRUE(holder.WaitReady(kBoundMs));
    const uint64_t before = probe.Generation();
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(c.view->SendIPCMessage(QStringLiteral("[IPC_TESK_FAIL]")));
    EXPECT_GE(t.elapsed(), 900);
    EXPECT_EQ(probe.Generation(), before);
    EXPECT_TRUE(boxes.Shown(QStringLiteral("ERROR: SendIPCMessage")));
    EXPECT_EQ(SendErrorLines(c.view->LogFilePath(), QStringLiteral("[IPC_TESK_FAIL]")), 1);
    EXPECT_EQ(SendLines(c.view->LogFilePath(), QStringLiteral("[IPC_TESK_FAIL]")), 0);
    EXPECT_EQ(holder.WaitExit(kBoundMs), 0);
    EXPECT_TRUE(c.view->SendIPCMessage(QStringLiteral("[IPC_CHDB_RELOAD]")));
    EXPECT_TRUE(listener->WaitForLine(QStringLiteral("[IPC_CHDB_RELOAD]"), kBoundMs));
    EXPECT_FALSE(listener->Lines().contains(QStringLiteral("[IPC_TESK_FAIL]")));
}

// A peer killed while it holds the lock blocks nobody: the next send goes out at once.
TEST(ViewChannel, APeerKilledHoldingTheLockDoesNotBlockTheNextSend)
{
    ChannelView c;
    ASSERT_TRUE(c.Load());
    RecordBoxes boxes;
    const auto listener = c.Listen("listener");
    {
        channel_peer::Peer holder("hold", kChannel, c.Report("holder"));
        ASSERT_TRUE(holder.WaitReady(kBoundMs));
        holder.Kill();
    }
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(c.view->SendIPCMessage(QStringLiteral("[IPC_TESK_FAIL]")));
    EXPECT_LT(t.elapsed(), 900);
    EXPECT_TRUE(listener->WaitForLine(QStringLiteral("[IPC_TESK_FAIL]"), kBoundMs));
    EXPECT_TRUE(boxes.calls().empty());
}

// A channel that cannot be made is told once; the view runs on, its sends leave their marker files and write
// nothing, and tell nothing more.
TEST(ViewChannel, AViewWithoutAChannelRunsOnQuietly)
{
    ViewFixture fx;
    ASSERT_TRUE(fx.sdb.ready);
    RecordBoxes boxes;
    // No object of that name can exist: the name may not hold a second "/".
    qputenv("TESK_ZIRURE_IPC_NAMESPACE", "no/such");
    CViriVedozaView* view = fx.Load();
    ASSERT_TRUE(fx.frame->m_bViewReady);
    QCoreApplication::processEvents();
    const QString marker = QDir(tz::ProgramFolder()).filePath("[IPC_TESK_FAIL]");
    QFile::remove(marker);
    EXPECT_FALSE(view->SendIPCMessage(QStringLiteral("[IPC_TESK_FAIL]")));
    EXPECT_TRUE(QFileInfo(marker).isFile());
    QStringList texts;
    for (const tz::MessageBoxCall& call : boxes.calls())
        texts << call.text;
    EXPECT_EQ(texts, QStringList{QStringLiteral("ERROR: Failed to create file mapping object")});
    EXPECT_EQ(SendLines(view->LogFilePath(), QStringLiteral("[IPC_TESK_FAIL]")), 0);
    fx.frame->close();
    qputenv("TESK_ZIRURE_IPC_NAMESPACE", QByteArray::number(QCoreApplication::applicationPid()));
}

// The channel's object is this user's alone.
TEST(ViewChannel, TheChannelObjectIsTheUsersAlone)
{
    ChannelView c;
    ASSERT_TRUE(c.Load());
    const QString file = QStringLiteral("/dev/shm/tz-%1-%2-%3")
                             .arg(::getuid())
                             .arg(QString::fromLocal8Bit(qgetenv("TESK_ZIRURE_IPC_NAMESPACE")), kChannel);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0) << file.toStdString();
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(ModeOf(file), mode_t(0600));
}

// The view's own greeting reaches its own handler once; a peer's texts reach it in order, also two sent 1 ms
// apart; capture texts are logged as received, replies and progress texts are not; a sender hears none of its
// own replies.
TEST(ViewChannel, TextsReachTheHandlerInOrderAndAreLogged)
{
    ChannelView c;
    ASSERT_TRUE(c.Load());
    RecordBoxes boxes;
    ASSERT_TRUE(c.WaitHandled(QStringLiteral("[IPC_MULTI_INTR]")));
    EXPECT_EQ(c.handled.count(QStringLiteral("[IPC_MULTI_INTR]")), 1);
    EXPECT_EQ(RecvLines(c.view->LogFilePath(), QStringLiteral("[IPC_MULTI_INTR]")), 1);
    c.handled.clear();

    const QStringList texts{"[IPC_MULTI_PANO]", "[IPC_MULTI_CEP_]", "[IPC_TESK_RECV] Patient ID = 7",
                            "[IPC_PANORECON:57]", "[IPC_RECON:40]", "[IPC_CHDB_RELOAD]"};
    channel_peer::Peer sender("send", kChannel, c.Report("sender"), texts);
    ASSERT_EQ(sender.WaitExit(kBoundMs), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.handled.size() >= texts.size(); }, kBoundMs));
    EXPECT_EQ(c.handled, texts);
    const QString log = c.view->LogFilePath();
    for (const char* logged : {"[IPC_MULTI_PANO]", "[IPC_MULTI_CEP_]", "[IPC_CHDB_RELOAD]"})
        EXPECT_EQ(RecvLines(log, QLatin1String(logged)), 1) << logged;
    for (const char* quiet : {"[IPC_TESK_RECV] Patient ID = 7", "[IPC_PANORECON:57]", "[IPC_RECON:40]"})
        EXPECT_EQ(RecvLines(log, QLatin1String(quiet)), 0) << quiet;

    // Two texts 1 ms apart, while the view's thread is busy: both, in order.
    c.handled.clear();
    channel_peer::Peer quick("send-1ms", kChannel, c.Report("quick"), QStringList{"[IPC_MULTI_PANO]", "[IPC_MULTI_INTR]"});
    // Waiting for the sender's exit keeps this thread from its events until both texts are sent.
    ASSERT_EQ(quick.WaitExit(kBoundMs), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.handled.size() >= 2; }, kBoundMs));
    EXPECT_EQ(c.handled.mid(0, 2), (QStringList{"[IPC_MULTI_PANO]", "[IPC_MULTI_INTR]"}));

    // The view's own reply is not handed back to it.
    c.handled.clear();
    ASSERT_TRUE(c.view->SendIPCMessage(QStringLiteral("[IPC_TESK_END]")));
    QTest::qWait(300);
    EXPECT_TRUE(c.handled.isEmpty()) << c.handled.join(", ").toStdString();
}

// Closing the frame tells the peers, ends the receive job before the view goes, and a text or notice that comes
// after the close does nothing.
TEST(ViewChannel, TheCloseIsToldAndEndsTheReceiving)
{
    ChannelView c;
    ASSERT_TRUE(c.Load());
    RecordBoxes boxes;
    const auto listener = c.Listen("listener");
    ASSERT_TRUE(c.WaitHandled(QStringLiteral("[IPC_MULTI_INTR]")));
    const QString log = c.view->LogFilePath();
    c.fx.frame->close();
    ASSERT_TRUE(c.view->IsDestroyed());
    EXPECT_TRUE(listener->WaitForLine(QStringLiteral("[IPC_CHDB_CLOSE]"), kBoundMs));
    EXPECT_TRUE(c.view->m_receiveJob.IsFinished());
    EXPECT_FALSE(QFileInfo::exists(QDir(tz::ProgramFolder()).filePath("[IPC_CHDB_CLOSE]")));
    EXPECT_EQ(SendLines(log, QStringLiteral("[IPC_CHDB_CLOSE]")), 1);

    c.handled.clear();
    channel_peer::Peer late("send", kChannel, c.Report("late"), QStringLiteral("[IPC_MULTI_PANO]"));
    EXPECT_EQ(late.WaitExit(kBoundMs), 0);
    c.view->OnIPCReceive(QStringLiteral("[IPC_MULTI_CEP_]"));
    tz::PostMessage(c.view, WM_IPC_RECEIVED, 0, 0);
    QTest::qWait(300);
    EXPECT_TRUE(c.handled.isEmpty()) << c.handled.join(", ").toStdString();
    EXPECT_EQ(RecvLines(log, QStringLiteral("[IPC_MULTI_PANO]")), 0);
    EXPECT_EQ(RecvLines(log, QStringLiteral("[IPC_MULTI_CEP_]")), 0);
    // With no channel left, a send writes nothing and tells nothing.
    EXPECT_FALSE(c.view->SendIPCMessage(QStringLiteral("[IPC_TESK_FAIL]")));
    EXPECT_TRUE(boxes.calls().empty());
}
