#pragma once
// DICOM verification (C-ECHO) as a service user, on DCMTK dcmnet.
#include <QString>
#include <cstdint>

namespace dicomkit {

struct EchoRequest
{
    QString peerAddress;      // host name or IP text; cut to 40 bytes
    int peerPort = 104;
    QString calledAeTitle;    // cut to 16 bytes
    QString callingAeTitle;   // cut to 16 bytes
    QString applicationContextName = QStringLiteral("1.2.840.10008.3.1.1.1");
    QString implementationClassUid = QStringLiteral("1.2.840.1015.1.27.1.2");
    QString implementationVersionName = QStringLiteral("Tesk-Zirure");
    int maxPduLength = 16384;
    // Bounded waits, seconds: association negotiation, DIMSE response, TCP connect.
    int acseTimeoutSec = 45;
    int dimseTimeoutSec = 30;
    int connectTimeoutSec = 15;
};

enum class EchoOutcome
{
    Success,              // association established, C-ECHO status 0
    IncompleteInput,      // peer address or called AE title empty
    CreateFailed,         // network or association parameters could not be set up (bad port included)
    AssociationFailed,    // connection refused, timed out, or association rejected
    NoResponse,           // no C-ECHO response arrived
    StatusNotSuccess      // a response arrived with a non-zero status
};

struct EchoResult
{
    EchoOutcome outcome = EchoOutcome::CreateFailed;
    int errorCode = 0;        // for AssociationFailed: the network layer's condition code
    uint16_t status = 0xFFFF; // C-ECHO status when a response arrived
    QString detail;           // readable cause from the network layer
};

// Runs one association and one C-ECHO exchange; blocks the caller until done or timed out.
EchoResult VerifyEcho(const EchoRequest& request);

} // namespace dicomkit
