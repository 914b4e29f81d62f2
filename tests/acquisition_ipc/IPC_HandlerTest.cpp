// A capture dialog's end of the channel against the channel peer in another process: its greeting goes out and
// leaves no file behind, a peer that keeps the lock makes it tell and drop the text, and a channel that cannot be
// made is told once and leaves the handler quiet.
#include "IPC_Handler.h"

#include "IpcChannel.h"
#include "MessageBox.h"
#include "Paths.h"

#include "common/ChannelPeer.h"
#include "common/TestApp.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

namespace {

const QString kChannel = QStringLiteral("IPC_TEST_SHARED_MEMORY");
constexpr int kBoundMs = 10000;

struct Boxes {
    Boxes()
    {
        TestApp();
        tz::SetMessageBoxRecording(true);
        tz::ClearRecordedMessageBoxes();
    }
    ~Boxes() { tz::SetMessageBoxRecording(false); }
    QStringList Texts() const
    {
        QStringList texts;
        for (const tz::MessageBoxCall& c : tz::RecordedMessageBoxes())
            texts << c.text;
        return texts;
    }
};

} // namespace

TEST(IPC_Handler, TheGreetingReachesAPeerAndLeavesNoFile)
{
    channel_peer::Namespace ns("ipch");
    Boxes boxes;
    QTemporaryDir dir;
    channel_peer::Peer listener("listen", kChannel, dir.filePath("listener"));
    ASSERT_TRUE(listener.WaitReady(kBoundMs));
    IPC_Handler handler;
    ASSERT_EQ(handler.IsConnected(), 1);
    handler.SendMultiIntraMessage();
    EXPECT_TRUE(listener.WaitForLine(QStringLiteral("[IPC_MULTI_INTR]"), kBoundMs));
    EXPECT_TRUE(boxes.Texts().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(QDir(tz::ProgramFolder()).filePath("[IPC_MULTI_INTR]")));
    EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath("[IPC_MULTI_INTR]")));
}

TEST(IPC_Handler, APeerKeepingTheLockMakesItTellAndDropTheText)
{
    channel_peer::Namespace ns("ipch");
    Boxes boxes;
    QTemporaryDir dir;
    IPC_Handler handler;
    ASSERT_EQ(handler.IsConnected(), 1);
    tz::IpcChannel probe;
    ASSERT_TRUE(probe.Open(kChannel));
    channel_peer::Peer holder("hold-ms", kChannel, dir.filePath("holder"), QStringLiteral("1500"));
    ASSERT_TRUE(holder.WaitReady(kBoundMs));
    const uint64_t before = probe.Generation();
    handler.SendMultiIntraMessage();
    EXPECT_EQ(probe.Generation(), before);
    EXPECT_EQ(boxes.Texts(), QStringList{QStringLiteral("ERROR: Lock() return FALSE")});
    // Once the peer lets go the next greeting passes.
    ASSERT_EQ(holder.WaitExit(kBoundMs), 0);
    handler.SendMultiIntraMessage();
    EXPECT_EQ(probe.Generation(), before + 1);
    EXPECT_EQ(boxes.Texts().size(), 1);
}

TEST(IPC_Handler, AChannelThatCannotBeMadeIsToldOnceAndLeavesItQuiet)
{
    Boxes boxes;
    // No object of that name can exist: the name may not hold a second "/".
    qputenv("TESK_ZIRURE_IPC_NAMESPACE", "no/such");
    {
        IPC_Handler handler;
        EXPECT_EQ(handler.IsConnected(), 0);
        handler.SendMultiIntraMessage();
    }
    qunsetenv("TESK_ZIRURE_IPC_NAMESPACE");
    EXPECT_EQ(boxes.Texts(), QStringList{QStringLiteral("ERROR: Failed to create file mapping object")});
}
