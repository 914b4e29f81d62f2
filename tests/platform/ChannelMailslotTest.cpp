#include "IpcChannel.h"
#include "Mailslot.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tz;

namespace {

// Channel names of this test process only, removed afterwards.
struct ChannelNamespace {
    QByteArray ns = "chtest" + QByteArray::number(::getpid());
    ChannelNamespace() { qputenv("TESK_ZIRURE_IPC_NAMESPACE", ns); }
    ~ChannelNamespace()
    {
        QFile::remove(MappingFile(QStringLiteral("CHANNEL")));
        qunsetenv("TESK_ZIRURE_IPC_NAMESPACE");
    }
    QString MappingFile(const QString& name) const
    {
        return QStringLiteral("/dev/shm/tz-%1-%2-%3").arg(::getuid()).arg(QString::fromLatin1(ns), name);
    }
};

// A per-user runtime folder of the test's own, where the mailslot sockets go.
struct RuntimeFolder {
    QTemporaryDir dir;
    QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    RuntimeFolder() { qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path())); }
    ~RuntimeFolder() { qputenv("XDG_RUNTIME_DIR", saved); }
};

mode_t ModeOf(const QString& path, bool* isSocket = nullptr)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    if (isSocket)
        *isSocket = S_ISSOCK(st.st_mode);
    return st.st_mode & 0777;
}

} // namespace

TEST(IpcChannel, TextsPassBetweenObjectsAndASenderDoesNotHearItself)
{
    ChannelNamespace ns;
    IpcChannel a;
    IpcChannel b;
    EXPECT_FALSE(a.IsOpen());
    EXPECT_FALSE(a.Send(QStringLiteral("closed")));
    ASSERT_TRUE(a.Open(QStringLiteral("CHANNEL")));
    ASSERT_TRUE(b.Open(QStringLiteral("CHANNEL")));
    EXPECT_EQ(ModeOf(ns.MappingFile(QStringLiteral("CHANNEL"))), mode_t(0600));
    uint64_t genA = a.Generation();
    uint64_t genB = b.Generation();
    EXPECT_EQ(genA, genB);

    ASSERT_TRUE(a.Send(QStringLiteral("[IPC_MULTI_INTR]")));
    QString text;
    ASSERT_TRUE(b.Wait(&genB, &text, 2000));
    EXPECT_EQ(text, QStringLiteral("[IPC_MULTI_INTR]"));
    // The sender's own pulse moves its generation but brings it no text.
    text.clear();
    EXPECT_FALSE(a.Wait(&genA, &text, 50));
    EXPECT_EQ(genA, genB);
    EXPECT_TRUE(text.isEmpty());
    // A sender's own texts bring it nothing: the wait lasts its timeout and moves past them.
    ASSERT_TRUE(b.Send(QStringLiteral("[IPC_TESK_RECV]")));
    ASSERT_TRUE(a.Wait(&genA, &text, 2000));
    EXPECT_EQ(text, QStringLiteral("[IPC_TESK_RECV]"));
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(b.Wait(&genB, &text, 100));
    EXPECT_GE(t.elapsed(), 90);
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_EQ(genB, genA);
    a.Close();
    EXPECT_FALSE(a.IsOpen());
    EXPECT_FALSE(a.Wait(&genA, &text, 10));
}

// A text fits when its 8-bit form leaves room for the NUL; one that does not is refused whole, never cut (a cut
// could split a character), and the slot keeps the text before it.
TEST(IpcChannel, TextsThatDoNotFitAreRefusedWhole)
{
    ChannelNamespace ns;
    IpcChannel a;
    IpcChannel b;
    ASSERT_TRUE(a.Open(QStringLiteral("CHANNEL")));
    ASSERT_TRUE(b.Open(QStringLiteral("CHANNEL")));
    const struct Case {
        const char* what;
        QString text;
        bool fits;
    } cases[] = {
        {"127 bytes", QString(127, QLatin1Char('x')), true},
        {"128 bytes", QString(128, QLatin1Char('x')), false},
        {"300 bytes", QString(300, QLatin1Char('x')), false},
        {"42 Hangul syllables, 126 bytes", QString(42, QChar(0xD658)), true},
        {"43 Hangul syllables, 129 bytes", QString(43, QChar(0xD658)), false},
        {"a patient id after the reply", QStringLiteral("[IPC_TESK_RECV] Patient ID = 홍길동-0001"), true},
        {"a NUL inside", QStringLiteral("[IPC_TESK_END]") + QChar(0) + QStringLiteral("x"), false},
        {"empty", QString(), true},
    };
    uint64_t gen = b.Generation();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray bytes;
        EXPECT_EQ(IpcChannel::Encode(c.text, &bytes), c.fits);
        ASSERT_TRUE(a.Send(QStringLiteral("before")));
        const uint64_t sent = a.Generation();
        EXPECT_EQ(a.Send(c.text), c.fits);
        QString text;
        ASSERT_TRUE(b.Wait(&gen, &text, 2000));
        EXPECT_EQ(text, QStringLiteral("before"));
        if (c.fits) {
            ASSERT_TRUE(b.Wait(&gen, &text, 2000));
            EXPECT_EQ(text, c.text);
        } else {
            EXPECT_EQ(a.Generation(), sent);
            EXPECT_FALSE(b.Wait(&gen, &text, 50));
        }
    }
}

// Texts sent one right after another all reach a reader that was busy meanwhile, in order; one that falls
// behind by more than the ring keeps gets the newest texts, in order, and never a torn one.
TEST(IpcChannel, AReaderThatWakesLateGetsTheTextsInOrder)
{
    ChannelNamespace ns;
    IpcChannel writer;
    IpcChannel reader;
    ASSERT_TRUE(writer.Open(QStringLiteral("CHANNEL")));
    ASSERT_TRUE(reader.Open(QStringLiteral("CHANNEL")));
    for (const int sends : {2, IpcChannel::kRingSize - 1, 3 * IpcChannel::kRingSize}) {
        SCOPED_TRACE(sends);
        uint64_t gen = reader.Generation();
        for (int i = 0; i < sends; ++i)
            ASSERT_TRUE(writer.Send(QStringLiteral("[IPC_MULTI_PANO] %1").arg(i)));
        const int kept = qMin(sends, IpcChannel::kRingSize - 1);
        for (int i = sends - kept; i < sends; ++i) {
            QString text;
            ASSERT_TRUE(reader.Wait(&gen, &text, 2000));
            EXPECT_EQ(text, QStringLiteral("[IPC_MULTI_PANO] %1").arg(i));
        }
        QString text;
        EXPECT_FALSE(reader.Wait(&gen, &text, 20));
        EXPECT_EQ(gen, writer.Generation());
    }
}

TEST(Mailslot, ADatagramFromAnotherSocketArrives)
{
    RuntimeFolder runtime;
    const QString name = QStringLiteral("Slot%1").arg(::getpid());
    Mailslot slot;
    ASSERT_TRUE(slot.Open(name));
    EXPECT_EQ(slot.Path(), Mailslot::SocketPath(name));
    EXPECT_TRUE(slot.Path().startsWith(runtime.dir.path() + QLatin1Char('/')));
    bool isSocket = false;
    EXPECT_EQ(ModeOf(slot.Path(), &isSocket), mode_t(0600));
    EXPECT_TRUE(isSocket);

    // A writer of its own, as another program would have.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un to {};
    to.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(slot.Path());
    memcpy(to.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::sendto(fd, "saved", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 5);
    ASSERT_EQ(::sendto(fd, "", 0, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
    ::close(fd);
    QByteArray got;
    ASSERT_EQ(slot.Receive(&got, 2000), Mailslot::ReceiveResult::Message);
    EXPECT_EQ(got, QByteArray("saved"));
    ASSERT_EQ(slot.Receive(&got, 2000), Mailslot::ReceiveResult::Message);  // an empty datagram counts
    EXPECT_TRUE(got.isEmpty());
    ASSERT_TRUE(Mailslot::Send(name, "again"));
    ASSERT_EQ(slot.Receive(&got, 2000), Mailslot::ReceiveResult::Message);
    EXPECT_EQ(got, QByteArray("again"));

    QElapsedTimer t;
    t.start();
    EXPECT_EQ(slot.Receive(&got, 100), Mailslot::ReceiveResult::Timeout);
    EXPECT_GE(t.elapsed(), 90);
    EXPECT_LT(t.elapsed(), 5000);

    const QString file = slot.Path();
    slot.Close();
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(slot.Receive(&got, 10), Mailslot::ReceiveResult::Failed);
    EXPECT_FALSE(Mailslot::Send(name, "nobody"));
}

TEST(Mailslot, ANewOwnerTakesTheNameAndTheOldOneLeavesItsFile)
{
    RuntimeFolder runtime;
    const QString name = QStringLiteral("Taken%1").arg(::getpid());
    Mailslot first;
    ASSERT_TRUE(first.Open(name));
    Mailslot second;
    ASSERT_TRUE(second.Open(name));  // replaces the socket file
    first.Close();                   // must not remove the file the second one is bound to
    ASSERT_TRUE(QFile::exists(second.Path()));
    ASSERT_TRUE(Mailslot::Send(name, "to the second"));
    QByteArray got;
    ASSERT_EQ(second.Receive(&got, 2000), Mailslot::ReceiveResult::Message);
    EXPECT_EQ(got, QByteArray("to the second"));

    // A name too long for a socket path is refused.
    Mailslot tooLong;
    EXPECT_FALSE(tooLong.Open(QString(200, QLatin1Char('n'))));
    EXPECT_FALSE(tooLong.IsOpen());
}
