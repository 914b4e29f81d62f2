// A peer that falls silent, before or after accepting the association: the failure comes back within the wait
// configured for the step that went unanswered, names the time-out, and the connection is closed without waiting
// for the peer to close it.
#include "DicomAssociation.h"
#include "DicomStore.h"
#include "LoopbackPeer.h"
#include "SmallImage.h"
#include "common/WaitUntil.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace dicomkit;

namespace {

// The peer script: "mute" never answers anything, "accept" accepts the association and then never answers.
class SilentPeer
{
public:
    ~SilentPeer()
    {
        m_proc.kill();
        m_proc.waitForFinished(10000);
    }

    bool Start(const QString& mode)
    {
        m_proc.setProcessChannelMode(QProcess::SeparateChannels);
        m_proc.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-u"), QStringLiteral(TZ_SOURCE_DIR "/tests/dicomkit/silent_peer.py"), mode});
        if (!m_proc.waitForStarted(20000))
            return false;
        if (!testwait::WaitUntil([this] { return Read(), m_lines.size() >= 1 || m_proc.state() != QProcess::Running; },
                                 30000)
            || m_lines.isEmpty())
            return false;
        m_port = m_lines.takeFirst().toInt();
        return m_port > 0;
    }

    int Port() const { return m_port; }

    // Waits until the peer reported the event; the events so far otherwise.
    bool Saw(const QString& event, int waitMs = 15000)
    {
        return testwait::WaitUntil([&] { return Read(), m_lines.contains(event); }, waitMs);
    }
    QString Events() const { return m_lines.join(QLatin1Char(' ')); }

private:
    void Read()
    {
        if (m_proc.bytesAvailable() == 0)
            m_proc.waitForReadyRead(50);
        m_out += m_proc.readAllStandardOutput();
        qsizetype end;
        while ((end = m_out.indexOf('\n')) >= 0) {
            m_lines << QString::fromLatin1(m_out.left(end)).trimmed();
            m_out.remove(0, end + 1);
        }
    }

    QProcess m_proc;
    QByteArray m_out;
    QStringList m_lines;
    int m_port = 0;
};

// The small secondary capture as a file, written where the test says.
bool WriteSmallImage(const QString& path)
{
    DcmFileFormat file(SmallImage("1.2.826.0.1.3680043.9.7777.89.1").get());
    return file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good();
}

enum class Step
{
    Negotiation, // the peer never answers the association request
    Echo,        // C-ECHO on an accepted association
    Store,       // C-STORE of a stored file, request then response, as the send does it
};

struct SilentCase
{
    const char* name;
    const char* peerMode;
    Step step;
    int acseTimeoutSec;
    int dimseTimeoutSec;
    OutcomeKind expected;
};

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

TEST(SilentPeer, FailureComesBackWithinTheUnansweredStepsWaitAndTheConnectionIsClosed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("small.dcm"));
    ASSERT_TRUE(WriteSmallImage(file));

    // After the association the negotiation wait stays at the program's 45 s: the abort must not wait that long
    // again for a peer that does not answer.
    const SilentCase cases[] = {
        {"silent before the association", "mute", Step::Negotiation, 3, 2, OutcomeKind::AssociationFailed},
        {"silent on C-ECHO", "accept", Step::Echo, 45, 2, OutcomeKind::NoResponse},
        {"silent on C-STORE", "accept", Step::Store, 45, 2, OutcomeKind::NoResponse},
    };
    for (const SilentCase& c : cases) {
        SCOPED_TRACE(c.name);
        SilentPeer peer;
        ASSERT_TRUE(peer.Start(QString::fromLatin1(c.peerMode)));

        AssociationConfig config = StoreAssociationConfig(QStringLiteral("127.0.0.1"), peer.Port(),
                                                          QStringLiteral("SILENT"), QStringLiteral("TESKCLIENT"));
        config.acseTimeoutSec = c.acseTimeoutSec;
        config.dimseTimeoutSec = c.dimseTimeoutSec;
        Association a(config);
        a.AddPresentationContext(QString::fromLatin1(UID_VerificationSOPClass));
        ASSERT_TRUE(ProposeStoreContexts(a));

        const auto start = std::chrono::steady_clock::now();
        Outcome o = a.Open();
        int boundSec = c.acseTimeoutSec;
        if (c.step != Step::Negotiation) {
            ASSERT_TRUE(o.Ok()) << o.Describe().toStdString();
            boundSec = c.dimseTimeoutSec;
            if (c.step == Step::Echo) {
                o = a.Echo();
            } else {
                StoreFile stored;
                QString why;
                ASSERT_TRUE(stored.Read(file, &why)) << why.toStdString();
                const ContextInfo pc =
                    FindStoreContext(a, FindUidCode(stored.SopClassUid()), stored.TransferSyntaxUid());
                ASSERT_NE(pc.id, 0);
                uint16_t messageId = 0;
                o = WriteStoreRequest(a, pc.id, stored, &messageId);
                ASSERT_TRUE(o.Ok()) << o.Describe().toStdString();
                o = ReadStoreResponse(a, messageId);
            }
        }
        const double seconds = SecondsSince(start);

        EXPECT_EQ(o.kind, c.expected) << o.Describe().toStdString();
        EXPECT_FALSE(o.hasStatus);
        EXPECT_TRUE(o.Describe().contains(QStringLiteral("timeout"), Qt::CaseInsensitive)) << o.Describe().toStdString();
        EXPECT_FALSE(a.IsOpen());
        // The one bound of the exchange: the configured wait of the unanswered step and a generous margin.
        EXPECT_LT(seconds, boundSec + 5.0) << o.Describe().toStdString();

        // The peer saw the request, then (after an association) the A-ABORT, and the connection closed.
        EXPECT_TRUE(peer.Saw(QStringLiteral("request"))) << peer.Events().toStdString();
        if (c.step != Step::Negotiation) {
            EXPECT_TRUE(peer.Saw(QStringLiteral("abort"))) << peer.Events().toStdString();
        }
        EXPECT_TRUE(peer.Saw(QStringLiteral("closed"))) << peer.Events().toStdString();
    }
}
