// The channel with real peer processes killed at the points where a peer can die: holding the senders' lock,
// waiting for a text, in the middle of a send; and a mapping of another layout left under the channel's name.
#include "IpcChannel.h"
#include "common/ChannelPeer.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>

using namespace tz;
using channel_peer::Peer;

namespace {

const QString kName = QStringLiteral("CHANNEL");

// A generous bound on every step that must finish; none of them should take more than a fraction of it.
constexpr int kBoundMs = 10000;

mode_t ModeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// A text that is one of the flood's, whole.
bool IsWholeFloodText(const QString& line)
{
    return line.size() == 120 && line.count(line.front()) == 120 && line.front() >= QLatin1Char('a')
        && line.front() <= QLatin1Char('z');
}

// After a peer's death: senders in other processes get their texts out one after another (as the program sends
// one at its start and one at its close), and readers in other processes receive each of them: one that waited
// through the death and one that starts afterwards.
void ExpectChannelWorks(const QTemporaryDir& dir, Peer& waitedThrough)
{
    QElapsedTimer t;
    t.start();
    Peer late("listen", kName, dir.filePath(QStringLiteral("late")));
    ASSERT_TRUE(late.WaitReady(kBoundMs));
    for (const char* text : {"[IPC_MULTI_INTR]", "[IPC_MULTI_SIGN]", "[IPC_CHDB_CLOSE]"}) {
        SCOPED_TRACE(text);
        Peer sender("send", kName, dir.filePath(QStringLiteral("sender")), QString::fromLatin1(text));
        ASSERT_TRUE(sender.Started());
        ASSERT_EQ(sender.WaitExit(kBoundMs), 0) << "the send did not succeed in time";
        EXPECT_TRUE(waitedThrough.WaitForLine(QString::fromLatin1(text), kBoundMs));
        EXPECT_TRUE(late.WaitForLine(QString::fromLatin1(text), kBoundMs));
    }
    EXPECT_LT(t.elapsed(), 3 * kBoundMs);
}

} // namespace

TEST(IpcChannel, APeerKilledAnywhereLeavesSendersAndReadersWorking)
{
    struct Case {
        const char* role;  // the victim's
        int runs;
    } cases[] = {
        {"hold", 2},    // killed holding the senders' lock
        {"listen", 2},  // killed while waiting for a text
        {"flood", 6},   // killed somewhere in a send, most likely
    };
    for (const Case& c : cases) {
        for (int run = 0; run < c.runs; ++run) {
            SCOPED_TRACE(QStringLiteral("%1, run %2").arg(QLatin1String(c.role)).arg(run).toStdString());
            channel_peer::Namespace ns("ipck");
            QTemporaryDir dir;
            IpcChannel own;
            ASSERT_TRUE(own.Open(kName));
            Peer waiting("listen", kName, dir.filePath(QStringLiteral("waiting")));
            ASSERT_TRUE(waiting.WaitReady(kBoundMs));
            Peer victim(c.role, kName, dir.filePath(QStringLiteral("victim")));
            ASSERT_TRUE(victim.Started());
            ASSERT_TRUE(victim.WaitReady(kBoundMs));
            const QByteArray role(c.role);
            if (role == "hold") {
                // The lock is really held: a send gives up after its bound, while readers need no lock at all.
                EXPECT_FALSE(own.Send(QStringLiteral("blocked"), 100));
                uint64_t gen = own.Generation();
                QString text;
                QElapsedTimer t;
                t.start();
                EXPECT_FALSE(own.Wait(&gen, &text, 200));
                EXPECT_GE(t.elapsed(), 150);
                EXPECT_LT(t.elapsed(), kBoundMs);
            } else if (role == "listen") {
                // Once it has reported a text it is back in its wait a moment later.
                ASSERT_TRUE(own.Send(QStringLiteral("ping")));
                ASSERT_TRUE(victim.WaitForLine(QStringLiteral("ping"), kBoundMs));
                QThread::msleep(300);
            } else {
                QThread::msleep(3 + 7 * run);
            }
            victim.Kill();
            ExpectChannelWorks(dir, waiting);
            if (role == "flood") {
                // Whatever the reader took from the flood was whole: a send cut short is never read.
                for (const QString& line : waiting.Lines()) {
                    if (line != QLatin1String("ready") && !line.startsWith(QLatin1String("[IPC_"))) {
                        EXPECT_TRUE(IsWholeFloodText(line)) << line.toStdString();
                    }
                }
            }
        }
    }
}

TEST(IpcChannel, AMappingOfAnotherLayoutUnderTheNameIsReplaced)
{
    channel_peer::Namespace ns("ipcm");
    // The size of this build's block.
    qint64 blockSize = 0;
    {
        IpcChannel probe;
        ASSERT_TRUE(probe.Open(QStringLiteral("PROBE")));
        blockSize = QFileInfo(ns.MappingFile(QStringLiteral("PROBE"))).size();
        ASSERT_GT(blockSize, 0);
    }
    // The block of the earlier layout: its mark, a mutex and a condition variable, counters and the text.
    constexpr int kOldSize = 240;
    QByteArray oldLayout(kOldSize, '\xFF');
    oldLayout.replace(0, 4, QByteArray("\x50\x49\x5A\x54", 4));
    const struct Case {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"earlier layout", oldLayout},
        {"earlier layout, creator killed before its mark", QByteArray(kOldSize, '\0')},
        {"empty, creator killed before sizing", QByteArray()},
        {"this size, garbage", QByteArray(int(blockSize), '\xA5')},
        {"this size, creator killed before its mark", QByteArray(int(blockSize), '\0')},
        {"a page of garbage", QByteArray(4096, '\xFF')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString file = ns.MappingFile(kName);
        QFile::remove(file);
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_EQ(f.write(c.bytes), c.bytes.size());
            f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                             | QFileDevice::ReadOther);
        }
        // Several processes find it at once; they must all end up on one new block.
        Peer a("listen", kName, dir.filePath(QStringLiteral("a")));
        Peer b("listen", kName, dir.filePath(QStringLiteral("b")));
        Peer d("listen", kName, dir.filePath(QStringLiteral("d")));
        QElapsedTimer t;
        t.start();
        IpcChannel own;
        ASSERT_TRUE(own.Open(kName));
        EXPECT_LT(t.elapsed(), kBoundMs);
        for (Peer* p : {&a, &b, &d})
            ASSERT_TRUE(p->WaitReady(kBoundMs));
        EXPECT_EQ(QFileInfo(file).size(), blockSize);
        EXPECT_EQ(ModeOf(file), mode_t(0600));
        EXPECT_EQ(own.Generation(), 0u);
        ASSERT_TRUE(own.Send(QStringLiteral("[IPC_MULTI_INTR]")));
        for (Peer* p : {&a, &b, &d})
            EXPECT_TRUE(p->WaitForLine(QStringLiteral("[IPC_MULTI_INTR]"), kBoundMs));
        // A channel of this layout is kept as it is by later openers.
        IpcChannel later;
        ASSERT_TRUE(later.Open(kName));
        EXPECT_EQ(later.Generation(), 1u);
    }
}
