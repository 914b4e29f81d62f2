#pragma once
// DICOM verification (C-ECHO) as a service user: one association, one echo, release.
#include "DicomAssociation.h"

#include <QString>
#include <cstdint>

namespace dicomkit {

// Peer, titles, association values and the bounded waits of the echo's association.
using EchoRequest = AssociationConfig;

enum class EchoOutcome
{
    Success,              // association established, C-ECHO status 0
    IncompleteInput,      // peer address or called AE title empty
    CreateFailed,         // network or association parameters could not be set up (bad port included)
    AssociationFailed,    // connection refused, timed out, association rejected, verification not accepted
    NoResponse,           // no C-ECHO response arrived
    StatusNotSuccess      // a response arrived with a non-zero status
};

struct EchoResult
{
    EchoOutcome outcome = EchoOutcome::CreateFailed;
    int errorCode = 0;        // for AssociationFailed: the network layer's condition code
    uint16_t status = 0xFFFF; // C-ECHO status when a response arrived
    QString detail;           // readable cause: the network layer's text, or the reject reason
    Outcome association;      // everything the association said
};

// Runs one association and one C-ECHO exchange; blocks the caller until done or timed out.
EchoResult VerifyEcho(const EchoRequest& request);

} // namespace dicomkit
