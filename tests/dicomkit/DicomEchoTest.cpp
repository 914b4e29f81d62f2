/*
 * Runs VerifyEcho, a whole echo exchange in one call, against storescp, wlmscpfs, a silent server
 * and a closed port. Each request comes from Loopback, and a test changes just the fields it is
 * about. The result tells whether the exchange worked and, if not, whether it failed on the input
 * or on the association. What was sent cannot be seen in the result, so two tests read it from the
 * peer's debug log. The tests share no state, and a peer has to be started before its port can go
 * into a request.
 */
#include "DicomEcho.h"
#include "LoopbackPeer.h"
#include "common/DicomPeer.h"

#include <QCoreApplication>
#include <QDir>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using dicomkit::EchoOutcome;
using dicomkit::EchoRequest;
using dicomkit::VerifyEcho;

TEST(DicomEcho, SucceedsAgainstStorescpAndSendsOurAssociationValues)
{
    QTemporaryDir dir;
    DicomPeer peer;
    // The -d option makes storescp print the association parameters it received, which the
    // searches below depend on.
    ASSERT_TRUE(peer.Start(QStringLiteral("storescp"), {QStringLiteral("-d"), QStringLiteral("-od"), dir.path()}));
    const auto result = VerifyEcho(Loopback(peer.Port()));
    EXPECT_EQ(result.outcome, EchoOutcome::Success) << result.detail.toStdString();
    EXPECT_EQ(result.status, 0);

    const QString log = peer.Output();
    EXPECT_TRUE(log.contains(QStringLiteral("1.2.840.1015.1.27.1.2"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Tesk-Zirure")));
    EXPECT_TRUE(log.contains(QStringLiteral("1.2.840.10008.3.1.1.1")));
    EXPECT_TRUE(log.contains(QStringLiteral("TESKCLIENT")));
    EXPECT_TRUE(log.contains(QStringLiteral("16384")));
}

TEST(DicomEcho, RefusedAssociationIsReportedWithItsCode)
{
    QTemporaryDir dir;
    DicomPeer peer;
    ASSERT_TRUE(peer.Start(QStringLiteral("storescp"), {QStringLiteral("--refuse"), QStringLiteral("-od"), dir.path()}));
    const auto result = VerifyEcho(Loopback(peer.Port()));
    EXPECT_EQ(result.outcome, EchoOutcome::AssociationFailed);
    // The refusal has to carry a code besides the general outcome, so that a caller can tell it
    // from other association failures.
    EXPECT_NE(result.errorCode, 0);
    EXPECT_TRUE(result.detail.contains(QStringLiteral("Rejected"), Qt::CaseInsensitive)) << result.detail.toStdString();
}

TEST(DicomEcho, ClosedPortFailsTheAssociation)
{
    const auto result = VerifyEcho(Loopback(DicomPeer::FreePort()));
    EXPECT_EQ(result.outcome, EchoOutcome::AssociationFailed);
    EXPECT_NE(result.errorCode, 0);
}

TEST(DicomEcho, SilentPeerEndsWithinTheAssociationWait)
{
    // The kernel accepts the connection without an event loop, so the 1 s association wait is what
    // ends the call.
    QTcpServer silent; // accepts the connection but never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    auto request = Loopback(silent.serverPort());
    request.acseTimeoutSec = 1;
    const auto result = VerifyEcho(request);
    EXPECT_EQ(result.outcome, EchoOutcome::AssociationFailed);
}

// No peer is started, so these outcomes have to come from checking the input. Missing text gives
// IncompleteInput, and an address of two blanks counts as missing. A port outside 1 to 65535, such
// as 0, 70000 or -5, gives CreateFailed.
TEST(DicomEcho, IncompleteOrInvalidInputIsRefusedBeforeAnyConnection)
{
    struct Case { const char* ip; const char* called; int port; EchoOutcome expected; };
    const Case cases[] = {
        {"", "STORESCP", 104, EchoOutcome::IncompleteInput},
        {"127.0.0.1", "", 104, EchoOutcome::IncompleteInput},
        {"  ", "STORESCP", 104, EchoOutcome::IncompleteInput},
        {"127.0.0.1", "STORESCP", 0, EchoOutcome::CreateFailed},
        {"127.0.0.1", "STORESCP", 70000, EchoOutcome::CreateFailed},
        {"127.0.0.1", "STORESCP", -5, EchoOutcome::CreateFailed},
    };
    for (const Case& c : cases) {
        EchoRequest r = Loopback(c.port, QString::fromUtf8(c.called));
        r.peerAddress = QString::fromUtf8(c.ip);
        EXPECT_EQ(VerifyEcho(r).outcome, c.expected) << c.ip << "/" << c.called << "/" << c.port;
    }
}

TEST(DicomEcho, SucceedsAgainstWorklistServer)
{
    QTemporaryDir dir;
    // The server knows a called title by its subdirectory. An empty one is enough here, because an
    // echo reads no worklist.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("WLMSCP")));
    DicomPeer peer;
    ASSERT_TRUE(peer.Start(QStringLiteral("wlmscpfs"), {QStringLiteral("-dfp"), dir.path()}));
    const auto result = VerifyEcho(Loopback(peer.Port(), QStringLiteral("WLMSCP")));
    EXPECT_EQ(result.outcome, EchoOutcome::Success) << result.detail.toStdString();
}

// AE titles hold at most 16 bytes. The called title is cut after P, the 16th letter, and
// CALLING_AE_TITLE is exactly 16 long. Finding the 16 bytes and not the 17th shows where the cut
// falls.
TEST(DicomEcho, LongTitlesAreCutToSixteenBytes)
{
    QTemporaryDir dir;
    DicomPeer peer;
    ASSERT_TRUE(peer.Start(QStringLiteral("storescp"), {QStringLiteral("-d"), QStringLiteral("-od"), dir.path()}));
    auto request = Loopback(peer.Port(), QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ"));
    request.callingAeTitle = QStringLiteral("CALLING_AE_TITLE_TOO_LONG");
    EXPECT_EQ(VerifyEcho(request).outcome, EchoOutcome::Success);
    const QString log = peer.Output();
    EXPECT_TRUE(log.contains(QStringLiteral("ABCDEFGHIJKLMNOP")));
    EXPECT_FALSE(log.contains(QStringLiteral("ABCDEFGHIJKLMNOPQ")));
    EXPECT_TRUE(log.contains(QStringLiteral("CALLING_AE_TITLE")));
    EXPECT_FALSE(log.contains(QStringLiteral("CALLING_AE_TITLE_")));
}
