/*
 * Carries out one DICOM association as the requesting side on top of DCMTK. Contexts are first
 * collected as proposals, Open turns them and the configuration into an association request, and
 * each operation then picks an accepted context, exchanges DIMSE messages and packs the answer
 * into an Outcome. The shared state sits in Impl, where a non-null assoc is the sign that the
 * association is open. An exchange that fails on the network aborts and closes the association, so
 * the caller has to call Open again before the next operation. Proposals outlive a close, so a
 * repeated Open offers the same contexts under the same ids.
 */
#include "DicomAssociation.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dcmtrans.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/ofstd/ofsockad.h>
#include <dcmtk/ofstd/ofstd.h>

#include <QFile>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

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

// Fills a fixed-size character field of a DCMTK structure. One byte is kept back for the
// terminating zero, so a 17-byte field takes at most 16 bytes of text; dstSize must be at least 1.
void CopyField(char* dst, size_t dstSize, const QString& text)
{
    const QByteArray bytes = Fit(text, int(dstSize) - 1);
    std::memset(dst, 0, dstSize);
    std::memcpy(dst, bytes.constData(), size_t(bytes.size()));
}

// A null pointer becomes an empty string, so DCMTK texts can be passed in unchecked.
QString Local(const char* text)
{
    return QString::fromLocal8Bit(text ? text : "");
}

// For failures found here rather than in the network layer: module and code stay 0, and Describe
// still prints the text, as in "create failed; condition 0/0x0000: invalid port 0".
Outcome Fail(OutcomeKind kind, const QString& text)
{
    Outcome o;
    o.kind = kind;
    o.conditionText = text;
    return o;
}

// Copies module, code and text out of the condition, so the Outcome does not depend on the
// condition or the association that produced it.
Outcome Fail(OutcomeKind kind, const OFCondition& cond)
{
    Outcome o;
    o.kind = kind;
    o.conditionModule = int(cond.module());
    o.conditionCode = int(cond.code());
    o.conditionText = Local(cond.text());
    return o;
}

T_ASC_SC_ROLE ToDcmRole(ContextRole role)
{
    switch (role) {
    case ContextRole::Scu: return ASC_SC_ROLE_SCU;
    case ContextRole::Scp: return ASC_SC_ROLE_SCP;
    case ContextRole::ScuScp: return ASC_SC_ROLE_SCUSCP;
    case ContextRole::Default: break;
    }
    return ASC_SC_ROLE_DEFAULT;
}

// The network layer's own TCP connect waits as long as a setting shared by the whole process says, so two
// associations could not keep different waits there. Each association therefore first makes the connection
// itself, bounded by its own wait, and closes it again; the network layer connects only to a peer that answered.
// Name resolution and its failure text follow the network layer's.
OFCondition BoundedConnect(const char* host, int port, int timeoutSec)
{
    // A numeric IPv4 text is used directly, without a name lookup; everything inet_addr does not
    // take goes to the resolver.
    OFSockAddr server;
    const in_addr_t v4 = inet_addr(host);
    if (v4 != INADDR_NONE) {
        server.setFamily(AF_INET);
        server.getSockaddr_in()->sin_addr.s_addr = v4;
    } else {
        OFStandard::getAddressByHostname(host, server);
        // A family still at 0 means the lookup filled in no address.
        if (server.getFamily() == 0) {
            const std::string text = std::string("Attempt to connect to unknown host: ") + host;
            return makeDcmnetCondition(DULC_UNKNOWNHOST, OF_error, text.c_str());
        }
    }
    // The port goes in after the family is known, because its place in the address structure
    // depends on the family.
    server.setPort(htons(uint16_t(port)));

    // Takes the error number as an argument instead of reading errno, since errno may have changed
    // by the time the text is built.
    auto tcpError = [](int err, bool timedOut) {
        char buf[256];
        std::string text = "TCP Initialization Error: ";
        text += OFStandard::strerror(err, buf, sizeof(buf));
        if (timedOut)
            text += " (Timeout)";
        return makeDcmnetCondition(DULC_TCPINITERROR, OF_error, text.c_str());
    };

    // Non-blocking, so that connect returns at once and the waiting is done by poll below, under
    // our own deadline. Close-on-exec keeps the descriptor out of programs started meanwhile.
    const int s = ::socket(server.getFamily(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0)
        return tcpError(errno, false);
    int rc;
    do {
        rc = ::connect(s, server.getSockaddr(), server.size());
    } while (rc < 0 && errno == EINTR);
    // EINPROGRESS is the normal answer of a non-blocking connect and leads to the wait below. A
    // connect that succeeds at once, with rc 0, skips the wait.
    if (rc < 0 && errno != EINPROGRESS) {
        // Saved before close, which may overwrite errno.
        const int err = errno;
        ::close(s);
        return tcpError(err, false);
    }
    if (rc < 0) {
        using Clock = std::chrono::steady_clock;
        // A fixed deadline on the steady clock: neither signals nor a change of the system time
        // can lengthen the wait.
        const auto deadline = Clock::now() + std::chrono::seconds(timeoutSec);
        pollfd pfd{s, POLLOUT, 0};
        for (;;) {
            // The remaining time is computed anew after an interruption. With 15 s allowed and a
            // signal after 4 s, the next poll gets about 11000 ms. It is held at 0 or above,
            // because a negative timeout would make poll wait without limit.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            rc = ::poll(&pfd, 1, int(std::max<long long>(0, left.count())));
            if (rc >= 0 || errno != EINTR)
                break;
        }
        // poll reports a timeout without an error number, so ETIMEDOUT is supplied for the text.
        if (rc == 0) {
            ::close(s);
            return tcpError(ETIMEDOUT, true);
        }
        int err = rc < 0 ? errno : 0;
        // A ready socket only means that the attempt has ended, also when it was refused. SO_ERROR
        // tells whether it succeeded, with 0 for connected.
        if (rc > 0) {
            socklen_t len = sizeof(err);
            ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
        }
        if (err != 0) {
            ::close(s);
            return tcpError(err, false);
        }
    }
    ::close(s);
    // The peer sees this connection open and close without data before the real one arrives.
    return EC_Normal;
}

// The network layer hands out a connection's socket only to classes of its own kind.
struct SocketOf : DcmTransportConnection
{
    // The member pointer is formed through the derived class, which gives access to the protected
    // getSocket, yet its type belongs to the base class. It can therefore be applied to any
    // connection object without casting that object to SocketOf.
    static DcmNativeSocketType Get(DcmTransportConnection& link) { return (link.*&SocketOf::getSocket)(); }
};

// Without a positive timeout the call blocks until the peer answers, and DCMTK ignores the timeout
// value passed beside the mode.
T_DIMSE_BlockingMode BlockMode(int timeoutSec)
{
    return timeoutSec > 0 ? DIMSE_NONBLOCKING : DIMSE_BLOCKING;
}

// Gives -1 both for a null association and for one that has no transport connection.
int SocketOfAssociation(T_ASC_Association* assoc)
{
    DcmTransportConnection* link = assoc ? DUL_getTransportConnection(assoc->DULassociation) : nullptr;
    return link ? int(SocketOf::Get(*link)) : -1;
}


// Keeps the UIDs as byte arrays, because Open hands DCMTK plain pointers into them.
struct Proposal
{
    int id = 0;
    QByteArray abstractSyntax;
    std::vector<QByteArray> transferSyntaxes;
    ContextRole role = ContextRole::Default;
};

// A C-FIND request with a data set, medium priority, under the information model.
void FillFindRequest(T_DIMSE_C_FindRQ& rq, uint16_t messageId, const QString& abstractSyntax)
{
    // Sets just these fields, so the caller must have zeroed the request first; otherwise the
    // remaining ones would be sent with stray values.
    rq.MessageID = messageId;
    const QByteArray model = abstractSyntax.toLatin1();
    OFStandard::strlcpy(rq.AffectedSOPClassUID, model.constData(), sizeof(rq.AffectedSOPClassUID));
    rq.DataSetType = DIMSE_DATASET_PRESENT;
    rq.Priority = DIMSE_PRIORITY_MEDIUM;
}

} // namespace

// Warnings count as StatusNotSuccess too: 0xB000 gives that kind, and IsWarningStatus tells it
// apart from a failure. The detail data set is only read here and stays with the caller.
void KeepResponseStatus(Outcome& o, uint16_t status, DcmDataset* statusDetail)
{
    o.hasStatus = true;
    o.status = status;
    o.kind = status == 0 ? OutcomeKind::Success : OutcomeKind::StatusNotSuccess;
    if (statusDetail) {
        const char* comment = nullptr;
        // An Error Comment that is present but empty can be found successfully and still give a
        // null pointer, hence the second test. The pointer refers into the data set, so the text
        // is copied at once.
        if (statusDetail->findAndGetString(DCM_ErrorComment, comment).good() && comment)
            o.errorComment = Local(comment);
        std::ostringstream text;
        statusDetail->print(text);
        o.statusDetail = QString::fromLocal8Bit(text.str().c_str()).trimmed();
    }
}

bool Outcome::IsWarningStatus() const
{
    // Without a response, status holds just its initial 0xFFFF and says nothing about the peer.
    return hasStatus && DICOM_WARNING_STATUS(status);
}

QString Outcome::Describe() const
{
    // Indexed by the value of OutcomeKind, so the order must match the enumeration. A new kind
    // needs its name at the same position, or the lookup picks a wrong text or reads past the end.
    static const char* const names[] = {"success",        "incomplete input",       "create failed",
                                        "association failed", "association rejected", "no presentation context",
                                        "not open",       "no response",            "status not success"};
    // Parts are appended only when they hold something. A store answered with 0xA700 and no
    // comment reads "status not success; status 0xa700".
    QString text = QString::fromLatin1(names[int(kind)]);
    if (conditionCode != 0 || !conditionText.isEmpty())
        text += QStringLiteral("; condition %1/0x%2: %3")
                    .arg(conditionModule)
                    .arg(conditionCode, 4, 16, QLatin1Char('0'))
                    .arg(conditionText);
    // The readable reject text can span several lines; its line breaks become spaces to keep the
    // description on one line.
    if (kind == OutcomeKind::AssociationRejected)
        text += QStringLiteral("; reject %1/%2/%3: %4")
                    .arg(rejectResult)
                    .arg(rejectSource)
                    .arg(rejectReason)
                    .arg(QString(rejectText).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    if (hasStatus)
        text += QStringLiteral("; status 0x%1").arg(uint(status), 4, 16, QLatin1Char('0'));
    if (!errorComment.isEmpty())
        text += QStringLiteral("; %1").arg(errorComment);
    return text;
}

// Owns both DCMTK handles. Between calls they are either both set, while the association is open,
// or both null.
struct Association::Impl
{
    AssociationConfig config;
    std::vector<Proposal> proposals;
    T_ASC_Network* net = nullptr;
    T_ASC_Association* assoc = nullptr;

    // The common end of every path that gives up the association. With abort false nothing is
    // sent, which suits a finished release or a request that failed. The association goes before
    // the network it was made on. Both pointers end up null, so a further call does nothing.
    void Close(bool abort)
    {
        if (assoc) {
            if (abort) {
                // After sending the A-ABORT the network layer reads on until the peer closes, for as long as
                // its negotiation wait: a peer that fell silent would hold the caller that long once more. With
                // the read side shut that read ends at once, and the connection is closed after the A-ABORT.
                if (DcmTransportConnection* link = DUL_getTransportConnection(assoc->DULassociation))
                    ::shutdown(SocketOf::Get(*link), SHUT_RD);
                ASC_abortAssociation(assoc);
            }
            ASC_destroyAssociation(&assoc);
            assoc = nullptr;
        }
        if (net)
            ASC_dropNetwork(&net);
        net = nullptr;
    }

    // The counter belongs to the DCMTK association, so assoc must not be null. It is 16 bits wide
    // and continues at 0 after 65535.
    DIC_US NextMessageId() { return assoc->nextMsgID++; }

    // A failed exchange leaves the association in no known state: it is aborted.
    Outcome Lost(const OFCondition& cond)
    {
        // The condition is the caller's own object and stays readable after the close. From here
        // on IsOpen is false and further operations return NotOpen.
        Close(true);
        return Fail(OutcomeKind::NoResponse, cond);
    }

    // Call it for accepted contexts only; for others the accepted transfer syntax has no meaning.
    AcceptedContext Describe(const T_ASC_PresentationContext& pc) const
    {
        AcceptedContext a;
        a.id = pc.presentationContextID;
        a.abstractSyntax = QString::fromLatin1(pc.abstractSyntax);
        a.transferSyntax = QString::fromLatin1(pc.acceptedTransferSyntax);
        return a;
    }

    // Built afresh from the negotiated parameters on each call, so nothing has to be reset when
    // the association closes; without one the list is empty. Contexts the peer refused are left
    // out.
    std::vector<AcceptedContext> AcceptedList() const
    {
        std::vector<AcceptedContext> list;
        if (!assoc)
            return list;
        const int n = ASC_countPresentationContexts(assoc->params);
        for (int i = 0; i < n; ++i) {
            T_ASC_PresentationContext pc;
            if (ASC_getPresentationContext(assoc->params, i, &pc).good()
                && pc.resultReason == ASC_P_ACCEPTANCE)
                list.push_back(Describe(pc));
        }
        return list;
    }
};

// Keeps a copy of the configuration and makes no connection; later changes to the caller's object
// have no effect.
Association::Association(const AssociationConfig& config) : d(std::make_unique<Impl>())
{
    d->config = config;
}

// Aborts instead of releasing, because a release would have to wait for the peer's answer.
Association::~Association()
{
    d->Close(true);
}

const AssociationConfig& Association::Config() const
{
    return d->config;
}

int Association::AddPresentationContext(const QString& abstractSyntax, const QStringList& transferSyntaxes,
                                        ContextRole role)
{
    // An empty abstract syntax is turned down with 0 as well. The limit of 128 follows from the
    // ids, which are odd and must fit in one byte.
    if (d->assoc || d->proposals.size() >= 128 || abstractSyntax.isEmpty())
        return 0;
    Proposal p;
    // The id follows from the position: the first proposal gets 1, the third 5 and the 128th 255.
    // This holds because proposals are only appended and not removed.
    p.id = int(d->proposals.size()) * 2 + 1;
    p.abstractSyntax = abstractSyntax.toLatin1();
    for (const QString& ts : transferSyntaxes)
        p.transferSyntaxes.push_back(ts.toLatin1());
    if (p.transferSyntaxes.empty())
        p.transferSyntaxes = {UID_LittleEndianExplicitTransferSyntax, UID_BigEndianExplicitTransferSyntax,
                              UID_LittleEndianImplicitTransferSyntax};
    p.role = role;
    d->proposals.push_back(p);
    return p.id;
}

// Checks the input before touching the network, then builds the parameters, tests the TCP
// connection and sends the request. Every failure after the network is set up closes it again, so
// Open can be retried on the same object.
Outcome Association::Open()
{
    const AssociationConfig& c = d->config;
    // Returns without disturbing the association that is open.
    if (d->assoc)
        return Fail(OutcomeKind::CreateFailed, QStringLiteral("association already open"));
    const QString peer = c.peerAddress.trimmed();
    if (peer.isEmpty() || c.calledAeTitle.trimmed().isEmpty())
        return Fail(OutcomeKind::IncompleteInput, QStringLiteral("peer address or called AE title empty"));
    if (c.peerPort <= 0 || c.peerPort > 65535)
        return Fail(OutcomeKind::CreateFailed, QStringLiteral("invalid port %1").arg(c.peerPort));
    if (d->proposals.empty())
        return Fail(OutcomeKind::CreateFailed, QStringLiteral("no presentation context proposed"));

    d->Close(false);
    // A requestor listens on no port, hence the 0. The timeout given here bounds the negotiation.
    OFCondition cond = ASC_initializeNetwork(NET_REQUESTOR, 0, c.acseTimeoutSec, &d->net);
    if (cond.bad()) {
        d->Close(false);
        return Fail(OutcomeKind::CreateFailed, cond);
    }
    T_ASC_Parameters* params = nullptr;
    cond = ASC_createAssociationParameters(&params, c.maxPduLength);
    if (cond.bad()) {
        d->Close(false);
        return Fail(OutcomeKind::CreateFailed, cond);
    }
    // Owned here until an association takes them.
    struct ParamsGuard
    {
        // A reference to the local pointer, not a copy: setting params to null further down
        // disarms the guard. Until then each early return frees the parameters through it.
        T_ASC_Parameters*& p;
        ~ParamsGuard()
        {
            if (p)
                ASC_destroyAssociationParameters(&p);
        }
    } guard{params};

    const QByteArray calling = Fit(c.callingAeTitle, 16);
    const QByteArray called = Fit(c.calledAeTitle, 16);
    ASC_setAPTitles(params, calling.constData(), called.constData(), nullptr);
    // Replaces the implementation identity that DCMTK put into the new parameters with the
    // configured one.
    CopyField(params->ourImplementationClassUID, sizeof(params->ourImplementationClassUID),
              c.implementationClassUid);
    CopyField(params->ourImplementationVersionName, sizeof(params->ourImplementationVersionName),
              c.implementationVersionName);
    CopyField(params->DULparams.applicationContextName, sizeof(params->DULparams.applicationContextName),
              c.applicationContextName);
    // The cut host name serves both the connection test and the request, so both go to the same
    // peer. The address has the form host:port, for example "archive:104".
    const QByteArray host = Fit(peer, 40);
    const QByteArray peerAddr = host + ':' + QByteArray::number(c.peerPort);
    ASC_setPresentationAddresses(params, OFStandard::getHostName().c_str(), peerAddr.constData());

    for (const Proposal& p : d->proposals) {
        // Holds pointers into the proposal's byte arrays, which stay unchanged during the call.
        std::vector<const char*> ts;
        for (const QByteArray& t : p.transferSyntaxes)
            ts.push_back(t.constData());
        cond = ASC_addPresentationContext(params, T_ASC_PresentationContextID(p.id), p.abstractSyntax.constData(),
                                          ts.data(), int(ts.size()), ToDcmRole(p.role));
        if (cond.bad()) {
            d->Close(false);
            return Fail(OutcomeKind::CreateFailed, cond);
        }
    }

    // With 0 or less the test is skipped, and the TCP connect is bounded only by the process-wide
    // setting.
    if (c.connectTimeoutSec > 0) {
        cond = BoundedConnect(host.constData(), c.peerPort, c.connectTimeoutSec);
        if (cond.bad()) {
            d->Close(false);
            return Fail(OutcomeKind::AssociationFailed, cond);
        }
    }

    // A second pointer to the parameters, because params may be set to null below while the reject
    // values still have to be read from them.
    T_ASC_Parameters* sent = params;
    cond = ASC_requestAssociation(d->net, params, &d->assoc);
    // Tested before the condition: a failed request can also leave an association object that
    // holds the parameters, and the guard would then free them a second time.
    if (d->assoc)
        params = nullptr; // the association owns the parameters now
    if (cond.bad()) {
        Outcome o = Fail(OutcomeKind::AssociationFailed, cond);
        // A rejection is an answer from the peer, so it gets its own kind. The values must be read
        // before Close, which destroys the association and its parameters.
        if (cond == DUL_ASSOCIATIONREJECTED) {
            T_ASC_RejectParameters rej;
            ASC_getRejectParameters(sent, &rej);
            OFString text;
            ASC_printRejectParameters(text, &rej);
            o.kind = OutcomeKind::AssociationRejected;
            o.rejectResult = int(rej.result);
            o.rejectSource = int(rej.source);
            // For example, source 1 with reason 7 arrives as 0x0107 and is kept as 7.
            o.rejectReason = int(rej.reason) & 0xFF; // the network layer adds the source in the high byte
            o.rejectText = Local(text.c_str());
        }
        d->Close(false); // no association exists: nothing to abort
        return o;
    }
    // The peer can accept the association and still refuse every context. No operation could run
    // then, so it is released; the result of the release does not matter, as the close follows
    // anyway.
    if (ASC_countAcceptedPresentationContexts(d->assoc->params) == 0) {
        ASC_releaseAssociation(d->assoc);
        d->Close(false);
        return Fail(OutcomeKind::NoPresentationContext, QStringLiteral("no presentation context accepted"));
    }
    // The last, short piece of a message must not wait for the peer's acknowledgement of the one before it.
    const int s = SocketOfAssociation(d->assoc);
    // A missing socket or a failed setsockopt does not fail Open, since only the timing depends on
    // this option.
    const int on = 1;
    if (s >= 0)
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    Outcome o;
    o.kind = OutcomeKind::Success;
    return o;
}

// When the release fails, the connection is aborted instead. On both paths assoc is null
// afterwards, so a second Release returns NotOpen.
Outcome Association::Release()
{
    if (!d->assoc)
        return Fail(OutcomeKind::NotOpen, QStringLiteral("association not open"));
    const OFCondition cond = ASC_releaseAssociation(d->assoc);
    if (cond.bad()) {
        d->Close(true);
        return Fail(OutcomeKind::AssociationFailed, cond);
    }
    d->Close(false);
    Outcome o;
    o.kind = OutcomeKind::Success;
    return o;
}

void Association::Abort()
{
    d->Close(true);
}

bool Association::IsOpen() const
{
    return d->assoc != nullptr;
}

// A borrowed pointer: it is invalid after Release, Abort or an exchange that failed and closed the
// association.
T_ASC_Association* Association::Native() const
{
    return d->assoc;
}

int Association::Socket() const
{
    return SocketOfAssociation(d->assoc);
}

uint16_t Association::NextMessageId()
{
    // Returns 0 when not open instead of reaching through a null association.
    return d->assoc ? d->NextMessageId() : 0;
}

// Compares UIDs as exact text. Naming the transfer syntax matters when the same abstract syntax
// was accepted in several contexts. The result is a copy and stays usable after a close.
AcceptedContext Association::FindAccepted(const QString& abstractSyntax, const QString& transferSyntax) const
{
    for (const AcceptedContext& a : d->AcceptedList())
        if (a.abstractSyntax == abstractSyntax && (transferSyntax.isEmpty() || a.transferSyntax == transferSyntax))
            return a;
    return {};
}

// Gives id 0 for a proposal the peer refused, for an unknown id and when not open.
AcceptedContext Association::Accepted(int id) const
{
    for (const AcceptedContext& a : d->AcceptedList())
        if (a.id == id)
            return a;
    return {};
}

Outcome Association::Echo()
{
    if (!d->assoc)
        return Fail(OutcomeKind::NotOpen, QStringLiteral("association not open"));
    // A verification context must have been proposed before Open; a missing one is reported
    // without sending anything, and the association stays open.
    const AcceptedContext pc = FindAccepted(QString::fromLatin1(UID_VerificationSOPClass));
    if (pc.id == 0)
        return Fail(OutcomeKind::NoPresentationContext, QStringLiteral("no presentation context for verification"));

    DIC_US status = 0xFFFF;
    DcmDataset* statusDetail = nullptr;
    const int timeout = d->config.dimseTimeoutSec;
    const OFCondition cond =
        DIMSE_echoUser(d->assoc, d->NextMessageId(), BlockMode(timeout), timeout, &status, &statusDetail);
    // The detail data set is handed over to the caller. It gets its owner before the condition is
    // tested, so it is freed on the failing path too.
    std::unique_ptr<DcmDataset> detailOwner(statusDetail);
    if (cond.bad())
        return d->Lost(cond);
    Outcome o;
    KeepResponseStatus(o, status, statusDetail);
    return o;
}

Outcome Association::Store(DcmDataset& dataset)
{
    if (!d->assoc)
        return Fail(OutcomeKind::NotOpen, QStringLiteral("association not open"));
    DIC_UI sopClass;
    DIC_UI sopInstance;
    // The request has to name both UIDs, so they are read from the data set first. A failure here
    // uses no Message ID and leaves the association open.
    if (!DU_findSOPClassAndInstanceInDataSet(&dataset, sopClass, sizeof(sopClass), sopInstance, sizeof(sopInstance)))
        return Fail(OutcomeKind::IncompleteInput, QStringLiteral("dataset without SOP class or instance UID"));

    // The dataset's own transfer syntax when accepted, else the first accepted one it can be written in.
    const QString cls = QString::fromLatin1(sopClass);
    const E_TransferSyntax own = dataset.getCurrentXfer();
    AcceptedContext pc;
    // An unknown syntax has no UID to look for, so the choice is left to the search below.
    if (own != EXS_Unknown)
        pc = FindAccepted(cls, QString::fromLatin1(DcmXfer(own).getXferID()));
    if (pc.id == 0) {
        for (const AcceptedContext& a : d->AcceptedList()) {
            if (a.abstractSyntax != cls)
                continue;
            const E_TransferSyntax xfer = DcmXfer(a.transferSyntax.toLatin1().constData()).getXfer();
            // chooseRepresentation works on the caller's data set and fails when no suitable codec
            // is registered. If the data set is in JPEG and the peer took only explicit little
            // endian, this step must decompress it before canWriteXfer can agree. The first
            // context passing both tests is used.
            if (dataset.chooseRepresentation(xfer, nullptr).good() && dataset.canWriteXfer(xfer)) {
                pc = a;
                break;
            }
        }
    }
    if (pc.id == 0)
        return Fail(OutcomeKind::NoPresentationContext,
                    QStringLiteral("no accepted presentation context for %1 the dataset can be sent in").arg(cls));

    T_DIMSE_C_StoreRQ req;
    // Zero marks the optional fields as absent; only those set below are sent.
    std::memset(&req, 0, sizeof(req));
    req.MessageID = d->NextMessageId();
    OFStandard::strlcpy(req.AffectedSOPClassUID, sopClass, sizeof(req.AffectedSOPClassUID));
    OFStandard::strlcpy(req.AffectedSOPInstanceUID, sopInstance, sizeof(req.AffectedSOPInstanceUID));
    req.DataSetType = DIMSE_DATASET_PRESENT;
    req.Priority = DIMSE_PRIORITY_MEDIUM;
    T_DIMSE_C_StoreRSP rsp;
    std::memset(&rsp, 0, sizeof(rsp));
    DcmDataset* statusDetail = nullptr;
    const int timeout = d->config.dimseTimeoutSec;
    // The null arguments mean no file name and no progress callback: the data come from memory,
    // and the data set stays the caller's.
    const OFCondition cond =
        DIMSE_storeUser(d->assoc, T_ASC_PresentationContextID(pc.id), &req, nullptr, &dataset, nullptr, nullptr,
                        BlockMode(timeout), timeout, &rsp, &statusDetail);
    std::unique_ptr<DcmDataset> detailOwner(statusDetail);
    if (cond.bad())
        return d->Lost(cond);
    Outcome o;
    KeepResponseStatus(o, rsp.DimseStatus, statusDetail);
    return o;
}

Outcome Association::StoreFile(const QString& path)
{
    if (!d->assoc)
        return Fail(OutcomeKind::NotOpen, QStringLiteral("association not open"));
    DcmFileFormat file;
    // Loaded completely or refused before anything is sent, so an unreadable file leaves the
    // association open. The path is put in front of the condition text to show which file failed.
    const OFCondition cond = file.loadFile(OFFilename(QFile::encodeName(path).constData()));
    if (cond.bad()) {
        Outcome o = Fail(OutcomeKind::IncompleteInput, cond);
        o.conditionText = QStringLiteral("%1: %2").arg(path, o.conditionText);
        return o;
    }
    // The data set belongs to the local file object; Store returns only after the exchange is
    // over, so it lives long enough.
    return Store(*file.getDataset());
}

Outcome Association::Find(const QString& abstractSyntax, DcmDataset& query,
                          const std::function<bool(DcmDataset&)>& onResponse)
{
    if (!d->assoc)
        return Fail(OutcomeKind::NotOpen, QStringLiteral("association not open"));
    const AcceptedContext pc = FindAccepted(abstractSyntax);
    if (pc.id == 0)
        return Fail(OutcomeKind::NoPresentationContext,
                    QStringLiteral("no presentation context for %1").arg(abstractSyntax));

    T_DIMSE_C_FindRQ req;
    std::memset(&req, 0, sizeof(req));
    FillFindRequest(req, d->NextMessageId(), abstractSyntax);

    // DCMTK takes a plain function pointer, so the lambda cannot capture anything and gets its
    // state through this structure. It lives on the stack, which is enough because the callback
    // runs inside DIMSE_findUser.
    struct Context
    {
        T_ASC_Association* assoc;
        T_ASC_PresentationContextID id;
        const std::function<bool(DcmDataset&)>* onResponse;
        bool cancelled;
    } ctx{d->assoc, T_ASC_PresentationContextID(pc.id), &onResponse, false};
    auto callback = [](void* data, T_DIMSE_C_FindRQ* request, int, T_DIMSE_C_FindRSP*, DcmDataset* identifier) {
        auto* c = static_cast<Context*>(data);
        // Responses already on their way still arrive after a cancel and are dropped here. An
        // empty onResponse is allowed and just skips the identifiers.
        if (c->cancelled || !identifier || !*c->onResponse)
            return;
        if (!(*c->onResponse)(*identifier)) {
            // The cancel does not end the loop in DIMSE_findUser, which reads on to the final
            // response. A peer that honours it answers 0xFE00, so a cancelled query comes back as
            // StatusNotSuccess with the association still open.
            c->cancelled = true;
            DIMSE_sendCancelRequest(c->assoc, c->id, request->MessageID);
        }
    };

    int responses = 0;
    T_DIMSE_C_FindRSP rsp;
    std::memset(&rsp, 0, sizeof(rsp));
    DcmDataset* statusDetail = nullptr;
    const int timeout = d->config.dimseTimeoutSec;
    const OFCondition cond = DIMSE_findUser(d->assoc, ctx.id, &req, &query, responses, callback, &ctx,
                                            BlockMode(timeout), timeout, &rsp, &statusDetail);
    std::unique_ptr<DcmDataset> detailOwner(statusDetail);
    if (cond.bad())
        return d->Lost(cond);
    Outcome o;
    KeepResponseStatus(o, rsp.DimseStatus, statusDetail);
    return o;
}

// Sends the request and reads the responses itself, where Find leaves the loop to DCMTK; this way
// the caller also sees the final response and the status detail of each one.
Outcome Association::FindResponses(const QString& abstractSyntax, DcmDataset& query,
                                   const std::function<bool(const FindReply&)>& onReply)
{
    if (!d->assoc)
        return Fail(OutcomeKind::NotOpen, QStringLiteral("association not open"));
    const AcceptedContext pc = FindAccepted(abstractSyntax);
    if (pc.id == 0)
        return Fail(OutcomeKind::NoPresentationContext,
                    QStringLiteral("no presentation context for %1").arg(abstractSyntax));

    T_DIMSE_Message req;
    std::memset(&req, 0, sizeof(req));
    req.CommandField = DIMSE_C_FIND_RQ;
    T_DIMSE_C_FindRQ& rq = req.msg.CFindRQ;
    FillFindRequest(rq, d->NextMessageId(), abstractSyntax);
    OFCondition cond = DIMSE_sendMessageUsingMemoryData(d->assoc, T_ASC_PresentationContextID(pc.id), &req, nullptr,
                                                        &query, nullptr, nullptr);
    if (cond.bad())
        return d->Lost(cond);

    const int timeout = d->config.dimseTimeoutSec;
    // One pass reads one response, and the timeout starts anew each time. With 30 s allowed, ten
    // responses 20 s apart take 200 s without a timeout.
    for (;;) {
        T_DIMSE_Message rsp;
        std::memset(&rsp, 0, sizeof(rsp));
        T_ASC_PresentationContextID rspId = 0;
        DcmDataset* statusDetail = nullptr;
        cond = DIMSE_receiveCommand(d->assoc, BlockMode(timeout), timeout, &rspId, &rsp, &statusDetail);
        // Owned for this pass only, like the identifier below, which is why the pointers in the
        // reply expire with the callback.
        std::unique_ptr<DcmDataset> detailOwner(statusDetail);
        if (cond.bad())
            return d->Lost(cond);
        // After an unexpected command the exchange can no longer be followed, so the association
        // is aborted. The text is built before Close and names the command received.
        if (rsp.CommandField != DIMSE_C_FIND_RSP) {
            const QString text = QStringLiteral("the peer sent command 0x%1 instead of a C-FIND response")
                                     .arg(uint(rsp.CommandField), 4, 16, QLatin1Char('0'));
            d->Close(true);
            return Fail(OutcomeKind::NoResponse, text);
        }
        const T_DIMSE_C_FindRSP& r = rsp.msg.CFindRSP;
        // A response to another request would mix foreign results into this query.
        if (r.MessageIDBeingRespondedTo != rq.MessageID) {
            const QString text = QStringLiteral("C-FIND response to message %1, expected %2")
                                     .arg(r.MessageIDBeingRespondedTo)
                                     .arg(rq.MessageID);
            d->Close(true);
            return Fail(OutcomeKind::NoResponse, text);
        }
        std::unique_ptr<DcmDataset> identifier;
        // The data set follows its command on the connection and must be read even if nobody wants
        // it, or the next read would not find a command.
        if (r.DataSetType != DIMSE_DATASET_NULL) {
            DcmDataset* ds = nullptr;
            cond = DIMSE_receiveDataSetInMemory(d->assoc, BlockMode(timeout), timeout, &rspId, &ds, nullptr, nullptr);
            // Takes ownership before the condition is tested, so a partly received data set is
            // freed as well.
            identifier.reset(ds);
            if (cond.bad())
                return d->Lost(cond);
        }
        FindReply reply;
        reply.status = r.DimseStatus;
        // The flag tells whether the peer sent the UID; without it the reply keeps an empty
        // string.
        if (r.opts & O_FIND_AFFECTEDSOPCLASSUID)
            reply.affectedSopClass = QString::fromLatin1(r.AffectedSOPClassUID);
        reply.identifier = identifier.get();
        reply.statusDetail = statusDetail;
        // Called before the status is examined, so false on the final response aborts too, and its
        // status is not returned.
        if (onReply && !onReply(reply)) {
            d->Close(true);
            return Fail(OutcomeKind::NoResponse, QStringLiteral("C-FIND stopped by the caller; association aborted"));
        }
        // 0xFF00 and 0xFF01 mean more responses follow. Any other status is final and ends the
        // loop, leaving the association open for the next operation.
        if (!DICOM_PENDING_STATUS(r.DimseStatus)) {
            Outcome o;
            KeepResponseStatus(o, r.DimseStatus, statusDetail);
            return o;
        }
    }
}

} // namespace dicomkit
