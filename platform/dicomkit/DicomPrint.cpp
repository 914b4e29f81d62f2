/*
 * Carries out the service-user side of DICOM Basic Grayscale Print: builds request data sets and
 * runs N-CREATE, N-SET, N-ACTION and N-DELETE over one association. The four request functions
 * only fill in a DIMSE message; a shared exchange then numbers it, writes it, reads the response
 * and checks that it belongs to the request. The print context must be proposed before the
 * association is opened and accepted by the peer, or the exchange stops before writing. A response
 * that cannot be read or does not match aborts the association, so one such failure ends the whole
 * print sequence.
 */
#include "DicomPrint.h"
#include "DicomStore.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcvrus.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/ofstd/ofstd.h>

#include <QFile>

#include <cstring>

namespace dicomkit {

// The print exchange's way to the association's network state and to the data sets behind PrintData.
struct PrintAccess
{
    static T_ASC_Association* Native(const Association& a) { return a.Native(); }
    static uint16_t NextMessageId(Association& a) { return a.NextMessageId(); }
    static DcmItem* Item(const PrintData& p) { return p.m_item.get(); }
    static std::unique_ptr<DcmItem>& Owner(PrintData& p) { return p.m_item; }
};

namespace {

DcmTagKey Key(uint32_t tag)
{
    // The upper 16 bits become the group and the lower 16 the element: 0x20200010 gives
    // (2020,0010), the reverse of PrintTag.
    return DcmTagKey(uint16_t(tag >> 16), uint16_t(tag & 0xFFFF));
}

// Strips NULs and spaces from the end but only spaces from the front, and leaves inner spaces
// alone: two spaces, "AB", a space and a NUL come out as "AB". A value made of padding alone is
// already empty after the first loop, so the second one does not run.
QByteArray Unpadded(const char* text, size_t length)
{
    QByteArray value(text, qsizetype(length));
    while (!value.isEmpty() && (value.back() == '\0' || value.back() == ' '))
        value.chop(1);
    int begin = 0;
    while (begin < value.size() && value[begin] == ' ')
        ++begin;
    return value.mid(begin);
}

QByteArray UidField(const char* uid)
{
    return Unpadded(uid, std::strlen(uid));
}

// A positive wait needs the non-blocking mode, because DCMTK applies the timeout only there. Zero
// or less selects blocking mode, in which the read waits without limit.
T_DIMSE_BlockingMode BlockMode(int timeoutSec)
{
    return timeoutSec > 0 ? DIMSE_NONBLOCKING : DIMSE_BLOCKING;
}

// A read that failed, in the three cases the print client tells apart: nothing in time, the connection gone,
// anything else.
int ReadFailureCode(const OFCondition& cond)
{
    if (cond == DIMSE_NODATAAVAILABLE || cond == DUL_READTIMEOUT)
        return kPrintNothingInTime;
    // A release request from the peer while a response is due counts as a lost connection too,
    // since no answer will follow it.
    if (cond == DUL_PEERABORTEDASSOCIATION || cond == DUL_NETWORKCLOSED || cond == DUL_PEERREQUESTEDRELEASE)
        return kPrintConnectionReset;
    // The peer sent a data set fragment where a command was due, or the other way round, so the
    // message order is broken although the connection still works.
    if (cond == DIMSE_UNEXPECTEDPDVTYPE)
        return kPrintOutOfSequence;
    return kPrintReadFailed;
}

void SetCondition(Outcome& o, OutcomeKind kind, const OFCondition& cond, const QString& what)
{
    o.kind = kind;
    o.conditionModule = int(cond.module());
    o.conditionCode = int(cond.code());
    o.conditionText = what + QStringLiteral(": ") + QString::fromLocal8Bit(cond.text());
}

void SetText(Outcome& o, OutcomeKind kind, const QString& text)
{
    o.kind = kind;
    o.conditionText = text;
}

// Turns the expected response command into the service name used in error texts. The default is a
// fallback: the four request functions pass just the commands listed here.
const char* CommandName(T_DIMSE_Command command)
{
    switch (command) {
    case DIMSE_N_CREATE_RSP: return "N-CREATE";
    case DIMSE_N_SET_RSP: return "N-SET";
    case DIMSE_N_ACTION_RSP: return "N-ACTION";
    case DIMSE_N_DELETE_RSP: return "N-DELETE";
    default: return "N-service";
    }
}

// The response fields the print client reads, whatever the command.
struct ResponseFields
{
    uint16_t messageIdBeingRespondedTo = 0;
    uint16_t status = 0xFFFF;
    T_DIMSE_DataSetType dataSetType = DIMSE_DATASET_NULL;
    bool hasInstance = false;
    const char* instance = "";
    bool hasClass = false;
    const char* sopClass = "";
};

// Copies the common fields out of whichever response the union holds; false means the command is
// none of the four N-service responses. The two UID pointers point into m itself, so the message
// has to outlive the ResponseFields.
bool Fields(const T_DIMSE_Message& m, ResponseFields* f)
{
    // A generic lambda, because the four response structs are unrelated types that merely share
    // member names. The option bits differ for each command and are therefore passed in.
    auto take = [f](const auto& r, unsigned classOpt, unsigned instanceOpt) {
        f->messageIdBeingRespondedTo = r.MessageIDBeingRespondedTo;
        f->status = r.DimseStatus;
        f->dataSetType = r.DataSetType;
        // The opts bit tells whether the peer sent the optional field at all; the UID text alone
        // does not show that.
        f->hasClass = (r.opts & classOpt) != 0;
        f->sopClass = r.AffectedSOPClassUID;
        f->hasInstance = (r.opts & instanceOpt) != 0;
        f->instance = r.AffectedSOPInstanceUID;
    };
    switch (m.CommandField) {
    case DIMSE_N_CREATE_RSP:
        take(m.msg.NCreateRSP, O_NCREATE_AFFECTEDSOPCLASSUID, O_NCREATE_AFFECTEDSOPINSTANCEUID);
        return true;
    case DIMSE_N_SET_RSP:
        take(m.msg.NSetRSP, O_NSET_AFFECTEDSOPCLASSUID, O_NSET_AFFECTEDSOPINSTANCEUID);
        return true;
    case DIMSE_N_ACTION_RSP:
        take(m.msg.NActionRSP, O_NACTION_AFFECTEDSOPCLASSUID, O_NACTION_AFFECTEDSOPINSTANCEUID);
        return true;
    case DIMSE_N_DELETE_RSP:
        take(m.msg.NDeleteRSP, O_NDELETE_AFFECTEDSOPCLASSUID, O_NDELETE_AFFECTEDSOPINSTANCEUID);
        return true;
    default:
        return false;
    }
}

// A read that went wrong leaves the association in no known state: it is aborted, so later steps fail at once.
void Lose(Association& association, PrintResponse& r, int code)
{
    r.readCode = code;
    association.Abort();
}

// Runs one request and response for all four services. messageId points into the request's own
// union member, so the number can be written there without knowing which service it is, and is
// compared with the response later. Each early return leaves its reason in outcome, and Read() is
// true only when the end is reached.
PrintResponse Exchange(Association& association, T_DIMSE_Message& request, uint16_t* messageId,
                       const PrintData* data, T_DIMSE_Command expected)
{
    PrintResponse r;
    T_ASC_Association* assoc = PrintAccess::Native(association);
    // Both codes keep their default kPrintNotOpen here, so the caller sees that nothing was
    // written or read.
    if (!assoc) {
        SetText(r.outcome, OutcomeKind::NotOpen, QStringLiteral("association not open"));
        return r;
    }
    const AcceptedContext pc = FindPrintContext(association);
    // Valid presentation context IDs are odd numbers from 1 to 255, so 0 can stand for "none
    // accepted". The association stays open in this case.
    if (pc.id == 0) {
        r.writeCode = r.readCode = kPrintNoContext;
        SetText(r.outcome, OutcomeKind::NoPresentationContext,
                QStringLiteral("no accepted context for %1").arg(QLatin1String(kPrintMetaSopClass)));
        return r;
    }

    *messageId = PrintAccess::NextMessageId(association);
    // The number has to be in the message before it is sent, as the peer repeats it in its
    // response.
    r.messageId = *messageId;
    DcmDataset* dataset = nullptr;
    // An empty data set is handled like none at all. The cast works because a PrintData holds a
    // DcmDataset both when constructed and when filled from a response; the send call needs that
    // type, not the DcmItem base.
    if (data && !data->IsEmpty())
        dataset = dynamic_cast<DcmDataset*>(PrintAccess::Item(*data));
    OFCondition cond = DIMSE_sendMessageUsingMemoryData(assoc, T_ASC_PresentationContextID(pc.id), &request,
                                                        nullptr, dataset, nullptr, nullptr);
    // The write result has its own code, which the read below does not touch. A failed write
    // followed by a readable response therefore still shows kPrintWriteFailed.
    r.writeCode = cond.good() ? kPrintWritten : kPrintWriteFailed;
    if (cond.bad())
        SetCondition(r.outcome, OutcomeKind::NoResponse, cond, QStringLiteral("request not written"));

    // The response is read whatever the write gave: a broken connection shows there as well.
    const int timeout = association.Config().dimseTimeoutSec;
    T_DIMSE_Message rsp;
    std::memset(&rsp, 0, sizeof(rsp));
    T_ASC_PresentationContextID rspId = 0;
    DcmDataset* statusDetail = nullptr;
    cond = DIMSE_receiveCommand(assoc, BlockMode(timeout), timeout, &rspId, &rsp, &statusDetail);
    // The receive call hands over the status detail, so it is owned from here on and freed on
    // every return. The raw pointer stays valid for KeepResponseStatus at the end.
    std::unique_ptr<DcmDataset> detailOwner(statusDetail);
    if (cond.bad()) {
        SetCondition(r.outcome, OutcomeKind::NoResponse, cond, QStringLiteral("no response read"));
        Lose(association, r, ReadFailureCode(cond));
        return r;
    }
    ResponseFields f;
    // Fields runs first, so f is filled before it is used below. A response of the wrong service
    // is refused as well: an N-SET response does not answer an N-CREATE.
    if (!Fields(rsp, &f) || rsp.CommandField != expected) {
        SetText(r.outcome, OutcomeKind::NoResponse,
                QStringLiteral("the peer sent command 0x%1 instead of an %2 response")
                    .arg(uint(rsp.CommandField), 4, 16, QLatin1Char('0'))
                    .arg(QLatin1String(CommandName(expected))));
        Lose(association, r, kPrintOutOfSequence);
        return r;
    }
    // A response to another request, say to message 5 when 6 was just sent, would pair this
    // request with a foreign status. From then on the order of answers cannot be relied on, hence
    // the abort.
    if (f.messageIdBeingRespondedTo != *messageId) {
        SetText(r.outcome, OutcomeKind::NoResponse,
                QStringLiteral("%1 response to message %2, expected %3")
                    .arg(QLatin1String(CommandName(expected)))
                    .arg(f.messageIdBeingRespondedTo)
                    .arg(*messageId));
        Lose(association, r, kPrintOutOfSequence);
        return r;
    }
    // The data set follows its command on the same connection and must be read now; left there,
    // its fragments would be the first thing the next exchange meets when it expects a command.
    if (f.dataSetType != DIMSE_DATASET_NULL) {
        DcmDataset* ds = nullptr;
        cond = DIMSE_receiveDataSetInMemory(assoc, BlockMode(timeout), timeout, &rspId, &ds, nullptr, nullptr);
        std::unique_ptr<DcmDataset> owner(ds);
        if (cond.bad()) {
            SetCondition(r.outcome, OutcomeKind::NoResponse, cond, QStringLiteral("response data set not read"));
            Lose(association, r, ReadFailureCode(cond));
            return r;
        }
        r.dataset = std::make_unique<PrintData>();
        // Replaces the empty data set made by PrintData's constructor with the received one, which
        // the response owns from now on.
        PrintAccess::Owner(*r.dataset) = std::move(owner);
    }

    // Set only after command and data set have both arrived, so Read() stands for a whole
    // response. The status may still be a failure.
    r.readCode = kPrintPartRead;
    r.status = f.status;
    // An instance field that is present but empty counts as not sent, so a true flag means the
    // peer named an instance.
    r.hasAffectedInstance = f.hasInstance && f.instance[0] != '\0';
    if (r.hasAffectedInstance)
        r.affectedSopInstanceUid = UidField(f.instance);
    if (f.hasClass)
        r.affectedSopClassUid = UidField(f.sopClass);
    // Starts from a fresh outcome, because a failed write may have left its error text there
    // although a response did arrive.
    r.outcome = Outcome();
    KeepResponseStatus(r.outcome, f.status, statusDetail);
    return r;
}

// Copies into a fixed array of the message. size is the full array size including the terminator;
// strlcpy writes at most size - 1 characters and ends them with a NUL.
void CopyUid(char* dst, size_t size, const QByteArray& uid)
{
    OFStandard::strlcpy(dst, uid.constData(), size);
}

} // namespace

// ---- the association ----

AssociationConfig PrintAssociationConfig(const QString& host, int port, const QString& calledAeTitle,
                                         const QString& callingAeTitle)
{
    // The storage association's values (one program, one implementation class UID) with the print's PDU and waits.
    AssociationConfig c = StoreAssociationConfig(host, port, calledAeTitle, callingAeTitle);
    // These four replace the storage values, so they must come after the call that fills the
    // configuration.
    c.maxPduLength = 32768;
    c.acseTimeoutSec = 60;
    c.dimseTimeoutSec = 45;
    c.connectTimeoutSec = 30;
    return c;
}

bool ProposePrintContext(Association& association)
{
    return association.AddPresentationContext(QLatin1String(kPrintMetaSopClass)) != 0;
}

AcceptedContext FindPrintContext(const Association& association)
{
    return association.FindAccepted(QLatin1String(kPrintMetaSopClass));
}

// ---- data sets ----

PrintData::PrintData() : m_item(std::make_unique<DcmDataset>()) {}
// The destructor and the moves are defined here because the header only forward-declares DcmItem,
// and unique_ptr needs the complete type to delete it.
PrintData::~PrintData() = default;
PrintData::PrintData(PrintData&&) noexcept = default;
PrintData& PrintData::operator=(PrintData&&) noexcept = default;

// Sets a text element and replaces one that is already there. DcmTag looks the VR up in the data
// dictionary; without a VR the element type would be undetermined, so unknown tags are refused
// before anything is inserted.
bool PrintData::PutText(uint32_t tag, const QByteArray& value)
{
    if (!m_item)
        return false;
    const DcmTag t(Key(tag));
    if (t.getEVR() == EVR_UNKNOWN || t.getEVR() == EVR_UNKNOWN2B)
        return false;
    return m_item->putAndInsertOFStringArray(t, OFString(value.constData(), size_t(value.size()))).good();
}

bool PrintData::PutUShort(uint32_t tag, uint16_t value)
{
    return m_item && m_item->putAndInsertUint16(Key(tag), value).good();
}

bool PrintData::PutItem(uint32_t sequenceTag, PrintData item)
{
    // Either side is without a data set once it has been moved from.
    if (!m_item || !item.m_item)
        return false;
    DcmSequenceOfItems* seq = nullptr;
    // Also taken when the tag exists but is no sequence; the insert with replacement then puts a
    // new sequence in its place.
    if (m_item->findAndGetSequence(Key(sequenceTag), seq).bad() || !seq) {
        seq = new DcmSequenceOfItems(Key(sequenceTag));
        if (m_item->insert(seq, true).bad()) {
            // A failed insert does not take ownership, so the sequence is still ours to delete.
            delete seq;
            return false;
        }
    }
    // A data set is no sequence item: its elements move into a plain item.
    auto target = std::make_unique<DcmItem>();
    // Removing shifts the rest forward, so index 0 is always the next element and the loop ends
    // when the source is empty. Each element is moved, which spares a copy of large pixel data;
    // between remove and insert nobody else owns it, hence the delete on failure.
    while (item.m_item->card() > 0) {
        DcmElement* e = item.m_item->remove(0UL);
        if (!e || target->insert(e, true).bad()) {
            delete e;
            return false;
        }
    }
    if (seq->append(target.get()).bad())
        return false;
    // Only after a successful append does the sequence own the item. Releasing earlier would leak
    // it on failure, and not releasing would free it twice.
    target.release();
    return true;
}

// Returns all values of the element as one string without outer padding. An absent and an empty
// element both give an empty result; only found separates them.
QByteArray PrintData::Text(uint32_t tag, bool* found) const
{
    OFString value;
    const bool ok = m_item && m_item->findAndGetOFStringArray(Key(tag), value).good();
    if (found)
        *found = ok;
    return ok ? Unpadded(value.c_str(), value.length()) : QByteArray();
}

bool PrintData::Has(uint32_t tag) const
{
    return m_item && m_item->tagExists(Key(tag));
}

// A sequence that is present without items gives 0, which callers can tell from the -1 of an
// absent one.
int PrintData::ItemCount(uint32_t sequenceTag) const
{
    DcmSequenceOfItems* seq = nullptr;
    if (!m_item || m_item->findAndGetSequence(Key(sequenceTag), seq).bad() || !seq)
        return -1;
    return int(seq->card());
}

QByteArray PrintData::ItemText(uint32_t sequenceTag, int item, uint32_t tag, bool* found) const
{
    // Cleared first, so that each early return below reports absence without setting it again.
    if (found)
        *found = false;
    DcmItem* it = nullptr;
    // The check for a negative index matters because DCMTK takes -1 as the last item, which would
    // return a text from the wrong place.
    if (!m_item || item < 0 || m_item->findAndGetSequenceItem(Key(sequenceTag), it, item).bad() || !it)
        return {};
    OFString value;
    if (it->findAndGetOFStringArray(Key(tag), value).bad())
        return {};
    if (found)
        *found = true;
    return Unpadded(value.c_str(), value.length());
}

bool PrintData::IsEmpty() const
{
    return !m_item || m_item->card() == 0;
}

std::vector<uint32_t> PrintData::Tags() const
{
    std::vector<uint32_t> tags;
    if (!m_item)
        return tags;
    for (unsigned long i = 0; i < m_item->card(); ++i) {
        const DcmTagKey k = m_item->getElement(i)->getTag();
        tags.push_back(PrintTag(k.getGroup(), k.getElement()));
    }
    return tags;
}

// ---- the image box ----

const std::vector<uint32_t>& ImageBoxPixelTags()
{
    // Built once, on the first call. Pixel Aspect Ratio (0028,0034) is left out on purpose of the
    // check: a file without it still passes, and the item gets a value of its own.
    static const std::vector<uint32_t> tags = {
        PrintTag(0x0028, 0x0002), PrintTag(0x0028, 0x0004), PrintTag(0x0028, 0x0010),
        PrintTag(0x0028, 0x0011), PrintTag(0x0028, 0x0100), PrintTag(0x0028, 0x0101),
        PrintTag(0x0028, 0x0102), PrintTag(0x0028, 0x0103), PrintTag(0x7FE0, 0x0010)};
    return tags;
}

ImageBoxBuild BuildImageBoxSet(const QString& path, int position, const QByteArray& requestedImageSize,
                               PrintData* out, std::vector<uint32_t>* missing)
{
    if (missing)
        missing->clear();
    DcmFileFormat file;
    OFCondition cond = file.loadFile(OFFilename(QFile::encodeName(path).constData()));
    // DCMTK may leave large values in the file until they are used. Loading them now makes a
    // truncated or unreadable file fail here, and not later while the request is being written.
    if (cond.good())
        cond = file.loadAllDataIntoMemory();
    if (cond.bad())
        return ImageBoxBuild::FileUnreadable;
    DcmDataset* source = file.getDataset();

    std::vector<uint32_t> lacking;
    for (uint32_t tag : ImageBoxPixelTags()) {
        DcmElement* e = nullptr;
        // An element that is present but has no value counts as missing, since an image box cannot
        // be built from empty pixel data.
        if (source->findAndGetElement(Key(tag), e).bad() || !e || e->getLength() == 0)
            lacking.push_back(tag);
    }
    if (missing)
        *missing = lacking;
    // All tags are checked before the first one is moved, so the caller gets the complete list: a
    // file without Rows and Pixel Data reports 0x00280010 and then 0x7FE00010.
    if (!lacking.empty())
        return ImageBoxBuild::PixelsMissing;

    PrintData item;
    DcmItem* target = PrintAccess::Item(item);
    for (uint32_t tag : ImageBoxPixelTags()) {
        // remove takes the element out of the file's data set and passes its ownership to this
        // loop, and insert passes it on to the item. The pixels thus outlive file, which goes away
        // at the end of the function.
        DcmElement* e = source->remove(Key(tag));
        if (!e || target->insert(e, true).bad()) {
            delete e;
            return ImageBoxBuild::FileUnreadable;
        }
    }
    // The printer is told square pixels: the film layout has sized the picture already.
    if (target->putAndInsertString(DCM_PixelAspectRatio, "1\\1").bad())
        return ImageBoxBuild::FileUnreadable;

    // Assembled in a local object and moved to out only when all three parts are in, so a failure
    // leaves the caller's data set as it was.
    PrintData set;
    if (!set.PutUShort(PrintTag(0x2020, 0x0010), uint16_t(position))
        || !set.PutText(PrintTag(0x2020, 0x0030), requestedImageSize)
        || !set.PutItem(PrintTag(0x2020, 0x0110), std::move(item)))
        return ImageBoxBuild::FileUnreadable;
    // out may be null; the call then only tells whether the file can be turned into an image box.
    if (out)
        *out = std::move(set);
    return ImageBoxBuild::Built;
}

// ---- the exchanges ----

PrintResponse::PrintResponse() = default;
PrintResponse::~PrintResponse() = default;
PrintResponse::PrintResponse(PrintResponse&&) noexcept = default;
PrintResponse& PrintResponse::operator=(PrintResponse&&) noexcept = default;

// Needs a response that was read, as the default status 0xFFFF would otherwise pass for a failure
// sent by the peer. With a response, 0x0000 and 0xB600 give false and 0xC600 gives true.
bool PrintResponse::FailureStatus() const
{
    return Read() && status != 0 && !WarningStatus();
}

bool PrintResponse::WarningStatus() const
{
    return Read() && DICOM_WARNING_STATUS(status);
}

// Sends an N-CREATE. The message is zeroed first, so optional fields count as absent until their
// opts bit is set.
PrintResponse PrintCreate(Association& association, const QByteArray& sopClass, const QByteArray& sopInstance,
                          const PrintData* data)
{
    T_DIMSE_Message msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.CommandField = DIMSE_N_CREATE_RQ;
    T_DIMSE_N_CreateRQ& rq = msg.msg.NCreateRQ;
    CopyUid(rq.AffectedSOPClassUID, sizeof(rq.AffectedSOPClassUID), sopClass);
    if (!sopInstance.isEmpty()) {
        CopyUid(rq.AffectedSOPInstanceUID, sizeof(rq.AffectedSOPInstanceUID), sopInstance);
        // Without this bit the UID copied above would not be sent, and the peer would choose the
        // instance UID itself; the caller then finds it in affectedSopInstanceUid.
        rq.opts = O_NCREATE_AFFECTEDSOPINSTANCEUID;
    }
    // Uses the same test as Exchange does for the data set pointer. The two must agree, because
    // this field announces to the peer whether a data set follows the command.
    rq.DataSetType = data && !data->IsEmpty() ? DIMSE_DATASET_PRESENT : DIMSE_DATASET_NULL;
    return Exchange(association, msg, &rq.MessageID, data, DIMSE_N_CREATE_RSP);
}

// Sends an N-SET for an existing instance. It is addressed by Requested UIDs, which are mandatory
// in this command and so need no opts bit, unlike the Affected instance UID of an N-CREATE.
PrintResponse PrintSet(Association& association, const QByteArray& sopClass, const QByteArray& sopInstance,
                       const PrintData& data)
{
    T_DIMSE_Message msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.CommandField = DIMSE_N_SET_RQ;
    T_DIMSE_N_SetRQ& rq = msg.msg.NSetRQ;
    CopyUid(rq.RequestedSOPClassUID, sizeof(rq.RequestedSOPClassUID), sopClass);
    CopyUid(rq.RequestedSOPInstanceUID, sizeof(rq.RequestedSOPInstanceUID), sopInstance);
    rq.DataSetType = DIMSE_DATASET_PRESENT;
    return Exchange(association, msg, &rq.MessageID, &data, DIMSE_N_SET_RSP);
}

// Sends an N-ACTION; actionTypeId goes out unchanged, and its meaning depends on the SOP class.
// Null or empty data both result in a command without a data set.
PrintResponse PrintAction(Association& association, const QByteArray& sopClass, const QByteArray& sopInstance,
                          uint16_t actionTypeId, const PrintData* data)
{
    T_DIMSE_Message msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.CommandField = DIMSE_N_ACTION_RQ;
    T_DIMSE_N_ActionRQ& rq = msg.msg.NActionRQ;
    CopyUid(rq.RequestedSOPClassUID, sizeof(rq.RequestedSOPClassUID), sopClass);
    CopyUid(rq.RequestedSOPInstanceUID, sizeof(rq.RequestedSOPInstanceUID), sopInstance);
    rq.ActionTypeID = actionTypeId;
    rq.DataSetType = data && !data->IsEmpty() ? DIMSE_DATASET_PRESENT : DIMSE_DATASET_NULL;
    return Exchange(association, msg, &rq.MessageID, data, DIMSE_N_ACTION_RSP);
}

PrintResponse PrintDelete(Association& association, const QByteArray& sopClass, const QByteArray& sopInstance)
{
    T_DIMSE_Message msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.CommandField = DIMSE_N_DELETE_RQ;
    T_DIMSE_N_DeleteRQ& rq = msg.msg.NDeleteRQ;
    CopyUid(rq.RequestedSOPClassUID, sizeof(rq.RequestedSOPClassUID), sopClass);
    CopyUid(rq.RequestedSOPInstanceUID, sizeof(rq.RequestedSOPInstanceUID), sopInstance);
    rq.DataSetType = DIMSE_DATASET_NULL;
    // With no data set passed, Exchange sends the command alone, which matches the
    // DIMSE_DATASET_NULL announced above.
    return Exchange(association, msg, &rq.MessageID, nullptr, DIMSE_N_DELETE_RSP);
}

} // namespace dicomkit
