#pragma once
// DICOM storage as a service user: the storage association's values and its 112 presentation contexts, files
// sent exactly as they lie on disk, and the toolkit's integer codes for SOP classes and transfer syntaxes.
// The exchange is split in a request written and a response read, so a caller can tell the two failures apart.
#include "DicomAssociation.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class DcmFileFormat;

namespace dicomkit {

// ---- the toolkit's numbering ----
// Results the storage client reports, in the toolkit's numbering.
enum StoreResult : int
{
    kStoreOk = 0,
    kStoreUidMissing = 6146,        // the file has no SOP Class or SOP Instance UID
    kStoreNoContext = 11271,        // no accepted context for the file's class and transfer syntax (0x2C07)
    kStoreNotOpen = 11265,          // an operation on an association that is not open
    kStoreWriteFailed = 11273,      // the request could not be written
    kStoreReadFailed = 11274,       // no response could be read (connection lost, nothing in time)
    kStoreReadLimit = 11280,        // read results at or above this value count as completed
    kStoreAssocAccepted = 11346,    // the association was accepted
    kStoreResponseRead = 11349      // a response was read (its status is another matter)
};

struct UidCode
{
    int code = 0;
    const char* uid = "";
};

// The 97 rows of the toolkit's code table, in its order. No row has code 0.
const std::vector<UidCode>& UidCodeTable();
// The table code of a UID after trimming spaces at both ends (byte for byte), 0 when absent.
int FindUidCode(const QByteArray& uid);
inline int FindUidCode(const QString& uid) { return FindUidCode(uid.toLatin1()); }
// The UID of a code, empty when the table has none.
QByteArray UidOfCode(int code);

// ---- the storage association ----
// SOP class codes proposed by a storage association (Verification first), in proposal order.
const std::vector<int>& StoreSopCodes();          // 1, 59, 60, 62, 65, 81, 80, 61, 64, 84, 82, 83, 79, 63
// Transfer syntax codes proposed with each class, one per context, in proposal order.
const std::vector<int>& StoreTransferCodes();     // 3, 2, 4, 522, 5, 6, 12, 22

// The association values of a storage association to a node: peer, port, called and calling titles, and the
// fixed values (application context, implementation class and version, PDU 16384, waits 45/30/15 s).
AssociationConfig StoreAssociationConfig(const QString& peerHost, int peerPort, const QString& calledAeTitle,
                                         const QString& callingAeTitle);
// Proposes the 112 storage contexts on an association not yet open: every class of StoreSopCodes with every
// syntax of StoreTransferCodes, class outer and syntax inner, one syntax per context. False when one could not be
// proposed.
bool ProposeStoreContexts(Association& association);

// One proposed context after negotiation, in proposal order.
struct ContextInfo
{
    int id = 0;
    int sopCode = 0;           // FindUidCode of the abstract syntax
    QString abstractSyntax;
    QString transferSyntax;    // the accepted syntax; for a refused context the proposed one
    bool accepted = false;
};
// Every proposed context of an open association with its result; empty when the association is not open.
std::vector<ContextInfo> ContextInfoList(const Association& association);

// ---- a file to send ----
// A DICOM part-10 file read for sending: its data set and its transfer syntax, nothing converted.
class StoreFile
{
public:
    StoreFile();
    ~StoreFile();
    StoreFile(const StoreFile&) = delete;
    StoreFile& operator=(const StoreFile&) = delete;

    // Reads a part-10 file (meta header required) into memory, its data set kept as the bytes that lie on disk;
    // false (and *error says why) when it is not a readable DICOM file.
    bool Read(const QString& path, QString* error = nullptr);
    bool IsRead() const;
    // (0008,0016) and (0008,0018) of the data set, trimmed; empty when absent.
    QByteArray SopClassUid() const;
    QByteArray SopInstanceUid() const;
    // The transfer syntax UID the data set is encoded in (from the file's meta header, else as read).
    QByteArray TransferSyntaxUid() const;

private:
    friend struct StoreAccess;
    std::unique_ptr<DcmFileFormat> m_file;
    bool m_read = false;
    // The whole file and where its data set begins; offset -1 when only the parsed data set can be sent.
    QByteArray m_bytes;
    qsizetype m_dataSetAt = -1;
};

// ---- the exchange ----
// The first accepted context, in proposal order, whose SOP code equals sopCode and whose transfer syntax equals
// the given UID character for character; id 0 when none.
ContextInfo FindStoreContext(const Association& association, int sopCode, const QByteArray& transferSyntaxUid);

// Writes the C-STORE request of the file on the context: Affected SOP Class and Instance UID from the file,
// priority MEDIUM, a fresh Message ID (returned in *messageId), the data set as stored. Nothing is written (and
// the association stays open) when the file lacks a UID (IncompleteInput) or the context is not an accepted one
// for the file's class in the file's own syntax (NoPresentationContext). A failed write aborts the association
// (NoResponse). The outcome's kind is Success when written.
Outcome WriteStoreRequest(Association& association, int contextId, StoreFile& file, uint16_t* messageId);
// Reads the C-STORE response to messageId, waiting at most the association's DIMSE wait. Success with hasStatus,
// the peer's status (any value: judge it with IsStoreStatusSent) and its error comment when a response to that
// request arrived; otherwise NoResponse (nothing in time, the connection lost, another command or a response to
// another Message ID), and the association is aborted then.
Outcome ReadStoreResponse(Association& association, uint16_t messageId);

// Statuses under which a stored instance counts as sent: 0000 and the storage warnings B000, B006 and B007.
bool IsStoreStatusSent(uint16_t status);
// The storage warnings among them (B000, B006, B007).
bool IsStoreWarning(uint16_t status);

} // namespace dicomkit
