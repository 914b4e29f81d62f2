#include "DicomEcho.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <cstring>

namespace dicomkit {
namespace {

// Texts go to the network as 8-bit text in the locale's encoding, cut to the field size.
QByteArray Fit(const QString& text, int maxBytes)
{
    QByteArray bytes = text.toLocal8Bit();
    if (bytes.size() > maxBytes)
        bytes.truncate(maxBytes);
    return bytes;
}

void CopyField(char* dst, size_t dstSize, const QString& text)
{
    const QByteArray bytes = Fit(text, int(dstSize) - 1);
    std::memset(dst, 0, dstSize);
    std::memcpy(dst, bytes.constData(), size_t(bytes.size()));
}

struct NetworkGuard
{
    T_ASC_Network* net = nullptr;
    T_ASC_Association* assoc = nullptr;
    T_ASC_Parameters* params = nullptr; // owned until handed to an association
    ~NetworkGuard()
    {
        if (assoc) {
            ASC_abortAssociation(assoc);
            ASC_destroyAssociation(&assoc);
        } else if (params) {
            ASC_destroyAssociationParameters(&params);
        }
        if (net)
            ASC_dropNetwork(&net);
    }
};

} // namespace

EchoResult VerifyEcho(const EchoRequest& request)
{
    EchoResult result;
    const QString peer = request.peerAddress.trimmed();
    if (peer.isEmpty() || request.calledAeTitle.trimmed().isEmpty()) {
        result.outcome = EchoOutcome::IncompleteInput;
        return result;
    }
    if (request.peerPort <= 0 || request.peerPort > 65535) {
        result.outcome = EchoOutcome::CreateFailed;
        result.detail = QStringLiteral("invalid port %1").arg(request.peerPort);
        return result;
    }

    NetworkGuard g;
    OFCondition cond = ASC_initializeNetwork(NET_REQUESTOR, 0, request.acseTimeoutSec, &g.net);
    if (cond.bad()) {
        result.outcome = EchoOutcome::CreateFailed;
        result.detail = QString::fromLocal8Bit(cond.text());
        return result;
    }
    cond = ASC_createAssociationParameters(&g.params, request.maxPduLength);
    if (cond.bad()) {
        result.outcome = EchoOutcome::CreateFailed;
        result.detail = QString::fromLocal8Bit(cond.text());
        return result;
    }

    const QByteArray calling = Fit(request.callingAeTitle, 16);
    const QByteArray called = Fit(request.calledAeTitle, 16);
    ASC_setAPTitles(g.params, calling.constData(), called.constData(), nullptr);
    CopyField(g.params->ourImplementationClassUID, sizeof(g.params->ourImplementationClassUID),
              request.implementationClassUid);
    CopyField(g.params->ourImplementationVersionName, sizeof(g.params->ourImplementationVersionName),
              request.implementationVersionName);
    CopyField(g.params->DULparams.applicationContextName, sizeof(g.params->DULparams.applicationContextName),
              request.applicationContextName);

    const QByteArray peerAddr = Fit(peer, 40) + ':' + QByteArray::number(request.peerPort);
    ASC_setPresentationAddresses(g.params, OFStandard::getHostName().c_str(), peerAddr.constData());

    const char* transferSyntaxes[] = {UID_LittleEndianExplicitTransferSyntax,
                                      UID_BigEndianExplicitTransferSyntax,
                                      UID_LittleEndianImplicitTransferSyntax};
    cond = ASC_addPresentationContext(g.params, 1, UID_VerificationSOPClass, transferSyntaxes, 3);
    if (cond.bad()) {
        result.outcome = EchoOutcome::CreateFailed;
        result.detail = QString::fromLocal8Bit(cond.text());
        return result;
    }

    // The connect wait is a process-wide setting of the network layer; set it for this request.
    dcmConnectionTimeout.set(request.connectTimeoutSec);

    T_ASC_Parameters* params = g.params;
    cond = ASC_requestAssociation(g.net, params, &g.assoc);
    if (g.assoc)
        g.params = nullptr; // the association owns the parameters now
    if (cond.bad()) {
        result.outcome = EchoOutcome::AssociationFailed;
        result.errorCode = int(cond.code());
        if (cond == DUL_ASSOCIATIONREJECTED) {
            T_ASC_RejectParameters rej;
            ASC_getRejectParameters(params, &rej);
            OFString text;
            ASC_printRejectParameters(text, &rej);
            result.detail = QString::fromLocal8Bit(text.c_str());
        } else {
            result.detail = QString::fromLocal8Bit(cond.text());
        }
        if (g.assoc) {
            ASC_destroyAssociation(&g.assoc); // nothing to abort: no association exists
            g.assoc = nullptr;
        }
        return result;
    }
    if (ASC_countAcceptedPresentationContexts(g.assoc->params) == 0) {
        result.outcome = EchoOutcome::AssociationFailed;
        result.errorCode = 0;
        result.detail = QStringLiteral("no presentation context for verification accepted");
        ASC_releaseAssociation(g.assoc);
        ASC_destroyAssociation(&g.assoc);
        g.assoc = nullptr;
        return result;
    }

    DIC_US status = 0xFFFF;
    DcmDataset* statusDetail = nullptr;
    cond = DIMSE_echoUser(g.assoc, g.assoc->nextMsgID++, DIMSE_NONBLOCKING, request.dimseTimeoutSec, &status,
                          &statusDetail);
    delete statusDetail;
    if (cond.bad()) {
        result.outcome = EchoOutcome::NoResponse;
        result.detail = QString::fromLocal8Bit(cond.text());
        return result; // the guard aborts without release
    }
    result.status = status;
    ASC_releaseAssociation(g.assoc);
    ASC_destroyAssociation(&g.assoc);
    g.assoc = nullptr;
    result.outcome = status == 0 ? EchoOutcome::Success : EchoOutcome::StatusNotSuccess;
    return result;
}

} // namespace dicomkit
