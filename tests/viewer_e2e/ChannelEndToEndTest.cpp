// The capture-program channel in the real main view against the channel peer, a second process: the greeting at
// start-up, a capture text reaching the view's handler and its day log, the replies carrying the selected patient
// (also when a capture import's worker sends them), a capture dialog's greeting from inside the program, and the
// close.
#include "ViewerE2ECommon.h"

#include "IPC_Handler.h"
#include "JobRunner.h"

#include "common/ChannelPeer.h"
#include "common/DayLog.h"

namespace {

const QString kChannel = QStringLiteral("IPC_TEST_SHARED_MEMORY");
constexpr int kBoundMs = 10000;

bool LogHasLineEnding(const QString& logPath, const QString& tail)
{
    for (const QString& line : ReadLogLines(logPath))
        if (line.endsWith(tail))
            return true;
    return false;
}

} // namespace

TEST(ChannelEndToEnd, CaptureProgramsAndTheViewTalkThroughTheChannel)
{
    e2e::EndToEnd e;
    RecordBoxes boxes;
    QTemporaryDir peers;
    channel_peer::Peer listener("listen", kChannel, peers.filePath("listener"));
    ASSERT_TRUE(listener.WaitReady(kBoundMs));
    ASSERT_TRUE(e.Build());
    EXPECT_TRUE(listener.WaitForLine(QStringLiteral("[IPC_MULTI_INTR]"), kBoundMs));
    QStringList handled;
    e.view->m_ipcTextHandler = [&handled](const QString& text) { handled << text; };
    const QString log = e.view->LogFilePath();

    // A capture program's text.
    channel_peer::Peer pano("send", kChannel, peers.filePath("pano"), QStringLiteral("[IPC_MULTI_PANO]"));
    ASSERT_EQ(pano.WaitExit(kBoundMs), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled.contains(QStringLiteral("[IPC_MULTI_PANO]")); }, kBoundMs));
    EXPECT_TRUE(LogHasLineEnding(log, QStringLiteral(" IPC RECV : [IPC_MULTI_PANO]")));

    // The replies name the selected patient, from the interface thread and from a worker.
    ASSERT_NE(e.OpenPatientPage("P1"), nullptr);
    EXPECT_TRUE(e.view->SendIPCMessage(QStringLiteral("[IPC_TESK_END]")));
    EXPECT_TRUE(listener.WaitForLine(QStringLiteral("[IPC_TESK_END] Patient ID = P1"), kBoundMs));
    EXPECT_TRUE(LogHasLineEnding(log, QStringLiteral(" IPC Send : [IPC_TESK_END] Patient ID = P1")));
    CViriVedozaView* view = e.view;
    tz::JobHandle import = tz::JobRunner::Instance().Start(QStringLiteral("capture import stand-in"), [view](tz::JobContext&) {
        return QVariant(view->SendIPCMessage(QStringLiteral("[IPC_TESK_RECV]")));
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return import.IsFinished(); }, kBoundMs));
    EXPECT_TRUE(listener.WaitForLine(QStringLiteral("[IPC_TESK_RECV] Patient ID = P1"), kBoundMs));
    // The view does not act on its own replies.
    QTest::qWait(200);
    EXPECT_FALSE(handled.contains(QStringLiteral("[IPC_TESK_END] Patient ID = P1")));

    // The intra-oral review dialog's end, inside the program.
    handled.clear();
    {
        IPC_Handler dialogEnd;
        ASSERT_EQ(dialogEnd.IsConnected(), 1);
        dialogEnd.SendMultiIntraMessage();
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return handled.contains(QStringLiteral("[IPC_MULTI_INTR]")); }, kBoundMs));

    e.frame->close();
    ASSERT_TRUE(e.view->IsDestroyed());
    EXPECT_TRUE(listener.WaitForLine(QStringLiteral("[IPC_CHDB_CLOSE]"), kBoundMs));
    EXPECT_TRUE(boxes.calls().empty());
}
