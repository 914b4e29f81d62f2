#pragma once
// One DICOM association as a service user, on DCMTK dcmnet: the peer and titles, the proposed presentation
// contexts, and timeouts that belong to this association alone. Verification, storage, queries and print are
// operations on it; each returns an Outcome that keeps what the network layer and the peer said.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

class DcmDataset;
struct T_ASC_Association;

namespace dicomkit {

struct AssociationConfig
{
    QString peerAddress;      // host name or IP text; cut to 40 bytes
    int peerPort = 104;
    QString calledAeTitle;    // cut to 16 bytes
    QString callingAeTitle;   // cut to 16 bytes
    QString applicationContextName = QStringLiteral("1.2.840.10008.3.1.1.1");
    QString implementationClassUid = QStringLiteral("1.2.840.1015.1.27.1.2");
    QString implementationVersionName = QStringLiteral("Tesk-Zirure");
    int maxPduLength = 16384;
    // Bounded waits, seconds, of this association only: association negotiation, release and abort; each DIMSE
    // response; TCP connect. A value <= 0 means no bound of our own (negotiation: the network layer's 100 s).
    int acseTimeoutSec = 45;
    int dimseTimeoutSec = 30;
    int connectTimeoutSec = 15;
};

// Role proposed for a presentation context (SCP/SCU role selection); Default proposes none.
enum class ContextRole
{
    Default,
    Scu,
    Scp,
    ScuScp
};

enum class OutcomeKind
{
    Success,               // done; for a DIMSE operation the (final) status was 0
    IncompleteInput,       // peer address or called AE title empty; dataset without class or instance UID
    CreateFailed,          // network or association parameters could not be set up (bad port, no context)
    AssociationFailed,     // connection refused or timed out, no answer to the request, release failed
    AssociationRejected,   // the peer rejected the association: reject result, source and reason kept
    NoPresentationContext, // the peer accepted no context, or none this operation can use
    NotOpen,               // an operation on an association that is not open
    NoResponse,            // request not sent or no response in time; the association is aborted then
    StatusNotSuccess       // a response arrived with a status other than 0 (kept as sent)
};

struct Outcome
{
    OutcomeKind kind = OutcomeKind::CreateFailed;
    // The network layer's condition (DCMTK OFCondition module and code, 0 when none) and its text.
    int conditionModule = 0;
    int conditionCode = 0;
    QString conditionText;
    // For AssociationRejected: result, source and reason as the A-ASSOCIATE-RJ carried them, and their readable
    // form.
    int rejectResult = 0;
    int rejectSource = 0;
    int rejectReason = 0;
    QString rejectText;
    // The DIMSE status exactly as the peer sent it, when a response arrived.
    bool hasStatus = false;
    uint16_t status = 0xFFFF;
    QString errorComment; // Error Comment (0000,0902) of the response, when present
    QString statusDetail; // the status detail elements of the response as text, when present

    bool Ok() const { return kind == OutcomeKind::Success; }
    // Warning statuses (0001, 0107, 0116, Bxxx): the operation was done with a remark.
    bool IsWarningStatus() const;
    // One line for a log: kind, condition, reject values, status and comment.
    QString Describe() const;
};

// Status, error comment and status detail of a response as the peer sent them; kind Success for status 0, else
// StatusNotSuccess.
void KeepResponseStatus(Outcome& o, uint16_t status, DcmDataset* statusDetail);

// An accepted presentation context: the id the caller got when proposing it and the transfer syntax the peer
// chose. id 0 when there is none.
struct AcceptedContext
{
    int id = 0;
    QString abstractSyntax;
    QString transferSyntax;
};

// One C-FIND response as it arrived: its status as sent, the Affected SOP Class UID when it carried one, its
// identifier and its status detail (each null when none came). Valid during the callback only.
struct FindReply
{
    uint16_t status = 0xFFFF;
    QString affectedSopClass;
    DcmDataset* identifier = nullptr;
    DcmDataset* statusDetail = nullptr;
};

class Association
{
public:
    explicit Association(const AssociationConfig& config);
    ~Association(); // aborts an open association
    Association(const Association&) = delete;
    Association& operator=(const Association&) = delete;

    const AssociationConfig& Config() const;

    // Proposes a context for Open; an empty list proposes explicit little, explicit big and implicit little
    // endian. Returns its id (1, 3, 5, ...), or 0 when 128 are proposed already or the association is open.
    int AddPresentationContext(const QString& abstractSyntax, const QStringList& transferSyntaxes = {},
                               ContextRole role = ContextRole::Default);

    // Connects and negotiates. Fails with NoPresentationContext (and releases) when the peer accepts none.
    Outcome Open();
    // Orderly release; the association is closed afterwards in any case.
    Outcome Release();
    // A-ABORT, then the connection is closed without waiting for the peer; nothing to do when not open.
    void Abort();
    bool IsOpen() const;

    // The first accepted context for the abstract syntax (any transfer syntax), or one with the given syntax.
    AcceptedContext FindAccepted(const QString& abstractSyntax, const QString& transferSyntax = QString()) const;
    // The context of a proposal id when the peer accepted it.
    AcceptedContext Accepted(int id) const;

    // C-ECHO on an accepted verification context.
    Outcome Echo();
    // C-STORE of a dataset under its SOP Class and Instance UIDs. The dataset is converted in place to the
    // transfer syntax of the accepted context (its own syntax preferred).
    Outcome Store(DcmDataset& dataset);
    // C-STORE of a DICOM file.
    Outcome StoreFile(const QString& path);
    // C-FIND with the query under the given information model (e.g. the worklist model). Each pending response's
    // identifier goes to onResponse; returning false there sends a C-CANCEL. The outcome is the final response.
    Outcome Find(const QString& abstractSyntax, DcmDataset& query,
                 const std::function<bool(DcmDataset& identifier)>& onResponse);
    // C-FIND that hands every response to onReply, the pending ones (FF00, FF01) and the final one. Returning false
    // there aborts the association at once (NoResponse, without status). The outcome is the final response's status;
    // NoResponse, with the association aborted, when it failed before the final response (nothing in time, the
    // connection lost, another command, a response to another request).
    Outcome FindResponses(const QString& abstractSyntax, DcmDataset& query,
                          const std::function<bool(const FindReply& reply)>& onReply);

private:
    // The storage exchange writes a request and reads its response as two steps, on the network layer's
    // association (null when not open), with Message IDs from the same counter as the other operations.
    friend struct StoreAccess;
    friend struct PrintAccess;
    T_ASC_Association* Native() const;
    // The connection's socket, -1 when not open.
    int Socket() const;
    uint16_t NextMessageId();

    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace dicomkit
