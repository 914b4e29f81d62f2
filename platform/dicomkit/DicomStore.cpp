#include "DicomStore.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcstack.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/ofstd/ofstd.h>

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace dicomkit {

// The storage exchange's way to the association's network state.
struct StoreAccess
{
    static T_ASC_Association* Native(const Association& a) { return a.Native(); }
    static uint16_t NextMessageId(Association& a) { return a.NextMessageId(); }
    static DcmDataset* Dataset(StoreFile& f) { return f.m_file ? f.m_file->getDataset() : nullptr; }
    static int Socket(const Association& a) { return a.Socket(); }
    // The data set's bytes as they lie in the file; null when only the parsed data set can be sent.
    static const char* DataSetBytes(const StoreFile& f, qsizetype* size)
    {
        if (f.m_dataSetAt < 0)
            return nullptr;
        *size = f.m_bytes.size() - f.m_dataSetAt;
        return f.m_bytes.constData() + f.m_dataSetAt;
    }
};

namespace {

// clang-format off
// Codes and UIDs as the toolkit numbers them, by code. Rows outside the storage and print associations complete
// the numbering so every code maps to the standard UID of its kind.
const std::vector<UidCode> kUidCodes = {
    {1, "1.2.840.10008.1.1"},                      // Verification
    {2, "1.2.840.10008.1.2"},                      // Implicit VR Little Endian
    {3, "1.2.840.10008.1.2.1"},                    // Explicit VR Little Endian
    {4, "1.2.840.10008.1.2.2"},                    // Explicit VR Big Endian
    {5, "1.2.840.10008.1.2.4.50"},                 // JPEG Baseline (Process 1)
    {6, "1.2.840.10008.1.2.4.51"},                 // JPEG Extended (Process 2 and 4)
    {12, "1.2.840.10008.1.2.4.57"},                // JPEG Lossless, Non-Hierarchical (Process 14)
    {22, "1.2.840.10008.1.2.4.70"},                // JPEG Lossless, first-order prediction
    {23, "1.2.840.10008.1.9"},                     // Basic Study Content Notification
    {25, "1.2.840.10008.3.1.2.1.1"},               // Detached Patient Management
    {26, "1.2.840.10008.3.1.2.1.4"},               // Detached Patient Management Meta
    {27, "1.2.840.10008.3.1.2.2.1"},               // Detached Visit Management
    {28, "1.2.840.10008.3.1.2.3.1"},               // Detached Study Management
    {39, "1.2.840.10008.3.1.2.3.2"},               // Study Component Management
    {40, "1.2.840.10008.3.1.2.5.1"},               // Detached Results Management
    {41, "1.2.840.10008.3.1.2.5.4"},               // Detached Results Management Meta
    {42, "1.2.840.10008.3.1.2.5.5"},               // Detached Study Management Meta
    {43, "1.2.840.10008.3.1.2.6.1"},               // Detached Interpretation Management
    {44, "1.2.840.10008.5.1.1.1"},                 // Basic Film Session
    {45, "1.2.840.10008.5.1.1.2"},                 // Basic Film Box
    {46, "1.2.840.10008.5.1.1.4"},                 // Basic Grayscale Image Box
    {47, "1.2.840.10008.5.1.1.4.1"},               // Basic Color Image Box
    {48, "1.2.840.10008.5.1.1.4.2"},               // Referenced Image Box
    {49, "1.2.840.10008.5.1.1.9"},                 // Basic Grayscale Print Management Meta
    {50, "1.2.840.10008.5.1.1.9.1"},               // Referenced Grayscale Print Management Meta
    {51, "1.2.840.10008.5.1.1.14"},                // Print Job
    {52, "1.2.840.10008.5.1.1.15"},                // Basic Annotation Box
    {53, "1.2.840.10008.5.1.1.16"},                // Printer
    {54, "1.2.840.10008.5.1.1.17"},                // Printer SOP Instance
    {55, "1.2.840.10008.5.1.1.18"},                // Basic Color Print Management Meta
    {56, "1.2.840.10008.5.1.1.18.1"},              // Referenced Color Print Management Meta
    {57, "1.2.840.10008.5.1.1.22"},                // VOI LUT Box
    {58, "1.2.840.10008.5.1.1.24"},                // Image Overlay Box
    {59, "1.2.840.10008.5.1.4.1.1.1"},             // Computed Radiography Image Storage
    {60, "1.2.840.10008.5.1.4.1.1.2"},             // CT Image Storage
    {61, "1.2.840.10008.5.1.4.1.1.3"},             // Ultrasound Multi-frame Image Storage (retired)
    {62, "1.2.840.10008.5.1.4.1.1.4"},             // MR Image Storage
    {63, "1.2.840.10008.5.1.4.1.1.5"},             // Nuclear Medicine Image Storage (retired)
    {64, "1.2.840.10008.5.1.4.1.1.6"},             // Ultrasound Image Storage (retired)
    {65, "1.2.840.10008.5.1.4.1.1.7"},             // Secondary Capture Image Storage
    {66, "1.2.840.10008.5.1.4.1.1.8"},             // Standalone Overlay Storage
    {67, "1.2.840.10008.5.1.4.1.1.9"},             // Standalone Curve Storage
    {68, "1.2.840.10008.5.1.4.1.1.10"},            // Standalone Modality LUT Storage
    {69, "1.2.840.10008.5.1.4.1.1.11"},            // Standalone VOI LUT Storage
    {70, "1.2.840.10008.5.1.4.1.2.1.1"},           // Patient Root Query/Retrieve - FIND
    {71, "1.2.840.10008.5.1.4.1.2.1.2"},           // Patient Root Query/Retrieve - MOVE
    {72, "1.2.840.10008.5.1.4.1.2.1.3"},           // Patient Root Query/Retrieve - GET
    {73, "1.2.840.10008.5.1.4.1.2.2.1"},           // Study Root Query/Retrieve - FIND
    {74, "1.2.840.10008.5.1.4.1.2.2.2"},           // Study Root Query/Retrieve - MOVE
    {75, "1.2.840.10008.5.1.4.1.2.2.3"},           // Study Root Query/Retrieve - GET
    {76, "1.2.840.10008.5.1.4.1.2.3.1"},           // Patient/Study Only Query/Retrieve - FIND
    {77, "1.2.840.10008.5.1.4.1.2.3.2"},           // Patient/Study Only Query/Retrieve - MOVE
    {78, "1.2.840.10008.5.1.4.1.2.3.3"},           // Patient/Study Only Query/Retrieve - GET
    {79, "1.2.840.10008.5.1.4.1.1.20"},            // Nuclear Medicine Image Storage
    {80, "1.2.840.10008.5.1.4.1.1.6.1"},           // Ultrasound Image Storage
    {81, "1.2.840.10008.5.1.4.1.1.3.1"},           // Ultrasound Multi-frame Image Storage
    {82, "1.2.840.10008.5.1.4.1.1.12.1"},          // X-Ray Angiographic Image Storage
    {83, "1.2.840.10008.5.1.4.1.1.12.2"},          // X-Ray Radiofluoroscopic Image Storage
    {84, "1.2.840.10008.5.1.4.1.1.12.3"},          // X-Ray Angiographic Bi-Plane Image Storage (retired)
    {85, "1.2.840.10008.1.3.10"},                  // Media Storage Directory Storage
    {86, "1.2.840.10008.1.20.1"},                  // Storage Commitment Push Model
    {87, "1.2.840.10008.1.20.1.1"},                // Storage Commitment Push Model SOP Instance
    {88, "1.2.840.10008.1.20.2"},                  // Storage Commitment Pull Model
    {89, "1.2.840.10008.1.20.2.1"},                // Storage Commitment Pull Model SOP Instance
    {90, "1.2.840.10008.5.1.4.1.1.481.1"},         // RT Image Storage
    {91, "1.2.840.10008.5.1.4.1.1.481.2"},         // RT Dose Storage
    {92, "1.2.840.10008.5.1.4.1.1.481.3"},         // RT Structure Set Storage
    {93, "1.2.840.10008.5.1.4.1.1.481.4"},         // RT Beams Treatment Record Storage
    {94, "1.2.840.10008.5.1.4.1.1.481.5"},         // RT Plan Storage
    {95, "1.2.840.10008.5.1.1.23"},                // Presentation LUT
    {96, "1.2.840.10008.5.1.1.24.1"},              // Basic Print Image Overlay Box
    {97, "1.2.840.10008.5.1.1.26"},                // Print Queue Management
    {98, "1.2.840.10008.5.1.4.1.1.128"},           // Positron Emission Tomography Image Storage
    {99, "1.2.840.10008.5.1.4.1.1.129"},           // Standalone PET Curve Storage
    {100, "1.2.840.10008.5.1.4.1.1.1.1"},          // Digital X-Ray Image Storage - For Presentation
    {101, "1.2.840.10008.5.1.4.1.1.1.1.1"},        // Digital X-Ray Image Storage - For Processing
    {102, "1.2.840.10008.5.1.4.1.1.1.2"},          // Digital Mammography X-Ray Image Storage - For Presentation
    {103, "1.2.840.10008.5.1.4.1.1.1.2.1"},        // Digital Mammography X-Ray Image Storage - For Processing
    {104, "1.2.840.10008.5.1.4.1.1.1.3"},          // Digital Intra-Oral X-Ray Image Storage - For Presentation
    {105, "1.2.840.10008.5.1.4.1.1.1.3.1"},        // Digital Intra-Oral X-Ray Image Storage - For Processing
    {106, "1.2.840.10008.5.1.4.1.1.9.1.1"},        // 12-lead ECG Waveform Storage
    {107, "1.2.840.10008.5.1.4.1.1.9.1.2"},        // General ECG Waveform Storage
    {108, "1.2.840.10008.5.1.4.1.1.9.1.3"},        // Ambulatory ECG Waveform Storage
    {109, "1.2.840.10008.5.1.4.1.1.77.1.1"},       // VL Endoscopic Image Storage
    {110, "1.2.840.10008.5.1.4.1.1.77.1.2"},       // VL Microscopic Image Storage
    {111, "1.2.840.10008.5.1.4.1.1.77.1.3"},       // VL Slide-Coordinates Microscopic Image Storage
    {112, "1.2.840.10008.5.1.4.1.1.77.1.4"},       // VL Photographic Image Storage
    {113, "1.2.840.10008.3.1.2.3.3"},              // Modality Performed Procedure Step
    {114, "1.2.840.10008.3.1.2.3.4"},              // Modality Performed Procedure Step Retrieve
    {115, "1.2.840.10008.3.1.2.3.5"},              // Modality Performed Procedure Step Notification
    {116, "1.2.840.10008.5.1.4.31"},               // Modality Worklist Information Model - FIND
    {117, "1.2.840.10008.5.1.1.27"},               // Stored Print Storage
    {118, "1.2.840.10008.5.1.1.29"},               // Hardcopy Grayscale Image Storage
    {119, "1.2.840.10008.5.1.1.30"},               // Hardcopy Color Image Storage
    {120, "1.2.840.10008.5.1.1.31"},               // Pull Print Request
    {121, "1.2.840.10008.5.1.1.32"},               // Pull Stored Print Management Meta
    {522, "1.2.840.10008.1.2.5"},                  // RLE Lossless
};
// clang-format on

const std::vector<int> kStoreSopCodes = {1, 59, 60, 62, 65, 81, 80, 61, 64, 84, 82, 83, 79, 63};
const std::vector<int> kStoreTransferCodes = {3, 2, 4, 522, 5, 6, 12, 22};

// The longest UID a DICOM UI value holds.
constexpr int kMaxUidLength = 64;

Outcome Fail(OutcomeKind kind, const QString& text)
{
    Outcome o;
    o.kind = kind;
    o.conditionText = text;
    return o;
}

Outcome Fail(OutcomeKind kind, const OFCondition& cond, const QString& what)
{
    Outcome o;
    o.kind = kind;
    o.conditionModule = int(cond.module());
    o.conditionCode = int(cond.code());
    o.conditionText = what + QStringLiteral(": ") + QString::fromLocal8Bit(cond.text());
    return o;
}

// A failed or garbled exchange leaves the association in no known state: it is aborted.
Outcome Lost(Association& association, Outcome o)
{
    association.Abort();
    return o;
}

T_DIMSE_BlockingMode BlockMode(int timeoutSec)
{
    return timeoutSec > 0 ? DIMSE_NONBLOCKING : DIMSE_BLOCKING;
}

// Where the data set of a part-10 file begins: after the preamble, "DICM" and the group 0002 elements, which are
// always explicit VR little endian. -1 when the header is not laid out so plainly (it is then left to the toolkit).
qsizetype DataSetOffset(const QByteArray& bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype size = bytes.size();
    if (size < 132 || std::memcmp(b + 128, "DICM", 4) != 0)
        return -1;
    auto le16 = [&](qsizetype at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8; };
    auto le32 = [&](qsizetype at) { return le16(at) | le16(at + 2) << 16; };
    static const char* const kLongVrs[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
    qsizetype at = 132;
    qint64 groupEnd = -1;
    while (at + 8 <= size && le16(at) == 0x0002) {
        const char vr[2] = {char(b[at + 4]), char(b[at + 5])};
        if (vr[0] < 'A' || vr[0] > 'Z' || vr[1] < 'A' || vr[1] > 'Z')
            return -1;
        const bool isLong = std::any_of(std::begin(kLongVrs), std::end(kLongVrs),
                                        [&](const char* v) { return v[0] == vr[0] && v[1] == vr[1]; });
        qint64 length = 0;
        qsizetype header = 8;
        if (isLong) {
            if (at + 12 > size)
                return -1;
            length = le32(at + 8);
            header = 12;
            if (length == 0xFFFFFFFF)
                return -1;
        } else {
            length = le16(at + 6);
        }
        if (le16(at + 2) == 0x0000 && length == 4 && !isLong && at + 12 <= size)
            groupEnd = at + header + 4 + qint64(le32(at + 8));
        at += header + length;
    }
    if (at > size || at == 132 || (groupEnd >= 0 && groupEnd != at))
        return -1;
    return at;
}

// An element of odd length is not valid DICOM; the toolkit pads it when it encodes the data set.
bool HasOddLength(DcmItem* dataSet)
{
    DcmStack stack;
    while (dataSet && dataSet->nextObject(stack, OFTrue).good()) {
        const Uint32 length = stack.top()->getLengthField();
        if (length != DCM_UndefinedLength && (length & 1))
            return true;
    }
    return false;
}

// The C-STORE request's command set, implicit VR little endian as every command set travels.
QByteArray StoreCommand(const QByteArray& sopClass, const QByteArray& sopInstance, uint16_t messageId)
{
    QByteArray body;
    auto element = [&body](uint16_t tag, const QByteArray& value) {
        const uint32_t length = uint32_t(value.size());
        const char head[8] = {0, 0, char(tag & 0xFF), char(tag >> 8), char(length & 0xFF), char((length >> 8) & 0xFF),
                              char((length >> 16) & 0xFF), char(length >> 24)};
        body.append(head, 8);
        body.append(value);
    };
    auto us = [](uint16_t v) {
        const char bytes[2] = {char(v & 0xFF), char(v >> 8)};
        return QByteArray(bytes, 2);
    };
    auto ui = [](QByteArray uid) {
        if (uid.size() % 2)
            uid.append('\0');
        return uid;
    };
    element(0x0002, ui(sopClass));        // Affected SOP Class UID
    element(0x0100, us(0x0001));          // C-STORE-RQ
    element(0x0110, us(messageId));
    element(0x0700, us(0x0000));          // priority MEDIUM
    element(0x0800, us(0x0001));          // a data set follows
    element(0x1000, ui(sopInstance));     // Affected SOP Instance UID
    const uint32_t n = uint32_t(body.size());
    QByteArray group;
    const char head[12] = {0, 0, 0, 0, 4, 0, 0, 0, char(n & 0xFF), char((n >> 8) & 0xFF), char((n >> 16) & 0xFF),
                           char(n >> 24)};
    group.append(head, 12);
    return group + body;
}

// P-DATA-TF header with one PDV: PDU type, length, PDV length, context and the command/last bits.
std::array<char, 12> PdvHeader(uint32_t dataLength, int contextId, bool command, bool last)
{
    const uint32_t pdv = dataLength + 2, pdu = pdv + 4;
    return {0x04, 0, char(pdu >> 24), char((pdu >> 16) & 0xFF), char((pdu >> 8) & 0xFF), char(pdu & 0xFF),
            char(pdv >> 24), char((pdv >> 16) & 0xFF), char((pdv >> 8) & 0xFF), char(pdv & 0xFF), char(contextId),
            char((command ? 0x01 : 0x00) | (last ? 0x02 : 0x00))};
}

// Writes every piece, as few system calls as the socket takes; false (and *why) when the connection failed or
// took nothing for timeoutSec.
bool SendPieces(int socket, std::vector<iovec>& pieces, int timeoutSec, QString* why)
{
    size_t next = 0;
    while (next < pieces.size()) {
        msghdr m{};
        m.msg_iov = &pieces[next];
        m.msg_iovlen = std::min<size_t>(pieces.size() - next, IOV_MAX);
        const ssize_t n = ::sendmsg(socket, &m, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd p{socket, POLLOUT, 0};
                if (::poll(&p, 1, timeoutSec > 0 ? timeoutSec * 1000 : -1) > 0)
                    continue;
            }
            *why = QString::fromLocal8Bit(std::strerror(errno == 0 ? ETIMEDOUT : errno));
            return false;
        }
        size_t left = size_t(n);
        while (next < pieces.size() && left >= pieces[next].iov_len)
            left -= pieces[next++].iov_len;
        if (left > 0) {
            pieces[next].iov_base = static_cast<char*>(pieces[next].iov_base) + left;
            pieces[next].iov_len -= left;
        }
    }
    return true;
}

QByteArray TrimmedUid(DcmItem* item, const DcmTagKey& tag)
{
    OFString value;
    if (!item || item->findAndGetOFStringArray(tag, value).bad())
        return {};
    // A UI value is padded with NUL to even length; spaces are a common fault of writers.
    QByteArray uid(value.c_str(), int(value.length()));
    while (!uid.isEmpty() && (uid.back() == '\0' || uid.back() == ' '))
        uid.chop(1);
    return uid.trimmed();
}

} // namespace

// ---- the toolkit's numbering ----

const std::vector<UidCode>& UidCodeTable()
{
    return kUidCodes;
}

int FindUidCode(const QByteArray& uid)
{
    qsizetype begin = 0;
    qsizetype end = uid.size();
    while (begin < end && uid[begin] == ' ')
        ++begin;
    while (end > begin && uid[end - 1] == ' ')
        --end;
    const QByteArray key = uid.mid(begin, end - begin);
    for (const UidCode& row : kUidCodes)
        if (key == QByteArray(row.uid))
            return row.code;
    return 0;
}

QByteArray UidOfCode(int code)
{
    for (const UidCode& row : kUidCodes)
        if (row.code == code)
            return QByteArray(row.uid);
    return {};
}

// ---- the storage association ----

const std::vector<int>& StoreSopCodes()
{
    return kStoreSopCodes;
}

const std::vector<int>& StoreTransferCodes()
{
    return kStoreTransferCodes;
}

AssociationConfig StoreAssociationConfig(const QString& peerHost, int peerPort, const QString& calledAeTitle,
                                         const QString& callingAeTitle)
{
    AssociationConfig c;
    c.peerAddress = peerHost;
    c.peerPort = peerPort;
    c.calledAeTitle = calledAeTitle;
    c.callingAeTitle = callingAeTitle;
    c.applicationContextName = QStringLiteral("1.2.840.10008.3.1.1.1");
    c.implementationClassUid = QStringLiteral("1.2.840.1015.1.27.1.2");
    c.implementationVersionName = QStringLiteral("Tesk-Zirure");
    c.maxPduLength = 16384;
    c.acseTimeoutSec = 45;
    c.dimseTimeoutSec = 30;
    c.connectTimeoutSec = 15;
    return c;
}

bool ProposeStoreContexts(Association& association)
{
    for (int sop : kStoreSopCodes) {
        const QString abstractSyntax = QString::fromLatin1(UidOfCode(sop));
        for (int ts : kStoreTransferCodes)
            if (association.AddPresentationContext(abstractSyntax, {QString::fromLatin1(UidOfCode(ts))}) == 0)
                return false;
    }
    return true;
}

std::vector<ContextInfo> ContextInfoList(const Association& association)
{
    std::vector<ContextInfo> list;
    T_ASC_Association* assoc = StoreAccess::Native(association);
    if (!assoc)
        return list;
    const int n = ASC_countPresentationContexts(assoc->params);
    for (int i = 0; i < n; ++i) {
        T_ASC_PresentationContext pc;
        if (ASC_getPresentationContext(assoc->params, i, &pc).bad())
            continue;
        ContextInfo info;
        info.id = pc.presentationContextID;
        info.abstractSyntax = QString::fromLatin1(pc.abstractSyntax);
        info.sopCode = FindUidCode(QByteArray(pc.abstractSyntax));
        info.accepted = pc.resultReason == ASC_P_ACCEPTANCE;
        if (info.accepted)
            info.transferSyntax = QString::fromLatin1(pc.acceptedTransferSyntax);
        else if (pc.transferSyntaxCount > 0)
            info.transferSyntax = QString::fromLatin1(pc.proposedTransferSyntaxes[0]);
        list.push_back(info);
    }
    return list;
}

// ---- a file to send ----

StoreFile::StoreFile() = default;
StoreFile::~StoreFile() = default;

bool StoreFile::Read(const QString& path, QString* error)
{
    m_read = false;
    m_file = std::make_unique<DcmFileFormat>();
    auto fail = [&](const QString& why) {
        m_file.reset();
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, why);
        return false;
    };
    m_bytes.clear();
    m_dataSetAt = -1;
    // Only part-10 files: without the meta header the transfer syntax would be a guess, and a guess is not
    // "as it lies on disk". Long values are left in the file: the parse checks the layout and gives the UIDs.
    OFCondition cond = m_file->loadFile(OFFilename(QFile::encodeName(path).constData()), EXS_Unknown,
                                        EGL_noChange, DCM_MaxReadLength, ERM_fileOnly);
    if (cond.bad())
        return fail(QString::fromLocal8Bit(cond.text()));
    // The bytes stay in memory, so the send does not depend on the file after this; the data set goes out as
    // they are, without being parsed and encoded again.
    QFile raw(path);
    if (raw.open(QIODevice::ReadOnly)) {
        m_bytes = raw.readAll();
        m_dataSetAt = DataSetOffset(m_bytes);
        if (m_dataSetAt >= 0 && ((m_bytes.size() - m_dataSetAt) % 2 || HasOddLength(m_file->getDataset())))
            m_dataSetAt = -1;
    }
    if (m_dataSetAt < 0) {
        m_bytes.clear();
        cond = m_file->loadAllDataIntoMemory();
        if (cond.bad())
            return fail(QString::fromLocal8Bit(cond.text()));
    }
    if (TransferSyntaxUid().isEmpty())
        return fail(QStringLiteral("unknown transfer syntax"));
    m_read = true;
    return true;
}

bool StoreFile::IsRead() const
{
    return m_read;
}

QByteArray StoreFile::SopClassUid() const
{
    return m_read ? TrimmedUid(m_file->getDataset(), DCM_SOPClassUID) : QByteArray();
}

QByteArray StoreFile::SopInstanceUid() const
{
    return m_read ? TrimmedUid(m_file->getDataset(), DCM_SOPInstanceUID) : QByteArray();
}

QByteArray StoreFile::TransferSyntaxUid() const
{
    if (!m_file)
        return {};
    QByteArray uid = TrimmedUid(m_file->getMetaInfo(), DCM_TransferSyntaxUID);
    if (uid.isEmpty()) {
        const E_TransferSyntax xfer = m_file->getDataset()->getOriginalXfer();
        if (xfer != EXS_Unknown)
            uid = QByteArray(DcmXfer(xfer).getXferID());
    }
    return uid;
}

// ---- the exchange ----

ContextInfo FindStoreContext(const Association& association, int sopCode, const QByteArray& transferSyntaxUid)
{
    // Code 0 is every class outside the table: it never selects a context.
    if (sopCode == 0)
        return {};
    for (const ContextInfo& info : ContextInfoList(association))
        if (info.accepted && info.sopCode == sopCode && info.transferSyntax.toLatin1() == transferSyntaxUid)
            return info;
    return {};
}

Outcome WriteStoreRequest(Association& association, int contextId, StoreFile& file, uint16_t* messageId)
{
    if (messageId)
        *messageId = 0;
    T_ASC_Association* assoc = StoreAccess::Native(association);
    if (!assoc)
        return Fail(OutcomeKind::NotOpen, QStringLiteral("association not open"));
    DcmDataset* dataset = StoreAccess::Dataset(file);
    if (!file.IsRead() || !dataset)
        return Fail(OutcomeKind::IncompleteInput, QStringLiteral("no file read"));
    const QByteArray sopClass = file.SopClassUid();
    const QByteArray sopInstance = file.SopInstanceUid();
    if (sopClass.isEmpty() || sopInstance.isEmpty())
        return Fail(OutcomeKind::IncompleteInput, QStringLiteral("file without SOP class or instance UID"));
    // Cut to the field's size, a long UID would name another instance.
    if (sopClass.size() > kMaxUidLength || sopInstance.size() > kMaxUidLength)
        return Fail(OutcomeKind::IncompleteInput, QStringLiteral("SOP class or instance UID longer than 64"));

    // The context must carry the file's class in the file's own syntax: anything else would make the network
    // layer re-encode the data set.
    const AcceptedContext pc = association.Accepted(contextId);
    const QByteArray fileSyntax = file.TransferSyntaxUid();
    if (pc.id == 0)
        return Fail(OutcomeKind::NoPresentationContext,
                    QStringLiteral("presentation context %1 not accepted").arg(contextId));
    if (pc.abstractSyntax.toLatin1() != sopClass || pc.transferSyntax.toLatin1() != fileSyntax)
        return Fail(OutcomeKind::NoPresentationContext,
                    QStringLiteral("presentation context %1 carries %2 in %3, the file is %4 in %5")
                        .arg(contextId)
                        .arg(pc.abstractSyntax, pc.transferSyntax, QString::fromLatin1(sopClass),
                             QString::fromLatin1(fileSyntax)));

    qsizetype dataSetSize = 0;
    const char* dataSet = StoreAccess::DataSetBytes(file, &dataSetSize);
    const int socket = StoreAccess::Socket(association);
    const size_t chunk = assoc->sendPDVLength;
    if (dataSet && socket >= 0 && chunk > 0) {
        // The command, then the file's data set cut into the largest fragments the peer takes, each PDU one
        // header and one piece of the file's bytes, written together.
        const uint16_t id = StoreAccess::NextMessageId(association);
        const QByteArray command = StoreCommand(sopClass, sopInstance, id);
        const std::array<char, 12> commandHeader = PdvHeader(uint32_t(command.size()), pc.id, true, true);
        const size_t fragments = std::max<size_t>(1, (size_t(dataSetSize) + chunk - 1) / chunk);
        std::vector<std::array<char, 12>> headers(fragments);
        std::vector<iovec> pieces;
        pieces.reserve(2 + 2 * fragments);
        pieces.push_back({const_cast<char*>(commandHeader.data()), commandHeader.size()});
        pieces.push_back({const_cast<char*>(command.constData()), size_t(command.size())});
        for (size_t i = 0; i < fragments; ++i) {
            const size_t at = i * chunk;
            const size_t length = std::min(chunk, size_t(dataSetSize) - std::min(at, size_t(dataSetSize)));
            headers[i] = PdvHeader(uint32_t(length), pc.id, false, i + 1 == fragments);
            pieces.push_back({headers[i].data(), headers[i].size()});
            if (length > 0)
                pieces.push_back({const_cast<char*>(dataSet + at), length});
        }
        QString why;
        if (!SendPieces(socket, pieces, association.Config().dimseTimeoutSec, &why))
            return Lost(association, Fail(OutcomeKind::NoResponse, QStringLiteral("C-STORE request not written: %1")
                                                                       .arg(why)));
        if (messageId)
            *messageId = id;
        Outcome o;
        o.kind = OutcomeKind::Success;
        return o;
    }

    T_DIMSE_Message msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.CommandField = DIMSE_C_STORE_RQ;
    T_DIMSE_C_StoreRQ& req = msg.msg.CStoreRQ;
    req.MessageID = StoreAccess::NextMessageId(association);
    OFStandard::strlcpy(req.AffectedSOPClassUID, sopClass.constData(), sizeof(req.AffectedSOPClassUID));
    OFStandard::strlcpy(req.AffectedSOPInstanceUID, sopInstance.constData(), sizeof(req.AffectedSOPInstanceUID));
    req.DataSetType = DIMSE_DATASET_PRESENT;
    req.Priority = DIMSE_PRIORITY_MEDIUM;
    req.opts = 0;
    const OFCondition cond = DIMSE_sendMessageUsingMemoryData(assoc, T_ASC_PresentationContextID(pc.id), &msg,
                                                              nullptr, dataset, nullptr, nullptr);
    if (cond.bad())
        return Lost(association, Fail(OutcomeKind::NoResponse, cond, QStringLiteral("C-STORE request not written")));
    if (messageId)
        *messageId = req.MessageID;
    Outcome o;
    o.kind = OutcomeKind::Success;
    return o;
}

Outcome ReadStoreResponse(Association& association, uint16_t messageId)
{
    T_ASC_Association* assoc = StoreAccess::Native(association);
    if (!assoc)
        return Fail(OutcomeKind::NotOpen, QStringLiteral("association not open"));

    T_DIMSE_Message rsp;
    std::memset(&rsp, 0, sizeof(rsp));
    T_ASC_PresentationContextID pcId = 0;
    DcmDataset* statusDetail = nullptr;
    int timeout = association.Config().dimseTimeoutSec;
    // A peer that writes its response in pieces and waits for each to be acknowledged would otherwise wait for
    // the delayed acknowledgement of every response. Quick acknowledgement is asked for once the response has
    // begun to arrive: asked for earlier, the tail of our request still going out turns the delay back on.
    const int socket = StoreAccess::Socket(association);
    if (socket >= 0) {
        pollfd p{socket, POLLIN, 0};
        QElapsedTimer waited;
        waited.start();
        int ready;
        do
            ready = ::poll(&p, 1, timeout > 0 ? timeout * 1000 : -1);
        while (ready < 0 && errno == EINTR);
        const int on = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof(on));
        // The toolkit keeps its own time limit; what is left of ours, at least a second, goes to it.
        if (timeout > 0)
            timeout = std::max(1, timeout - int(waited.elapsed() / 1000));
    }
    const OFCondition cond = DIMSE_receiveCommand(assoc, BlockMode(timeout), timeout, &pcId, &rsp, &statusDetail);
    std::unique_ptr<DcmDataset> detailOwner(statusDetail);
    if (cond.bad())
        return Lost(association, Fail(OutcomeKind::NoResponse, cond, QStringLiteral("no C-STORE response")));
    if (rsp.CommandField != DIMSE_C_STORE_RSP)
        return Lost(association, Fail(OutcomeKind::NoResponse,
                                      QStringLiteral("the peer sent command 0x%1 instead of a C-STORE response")
                                          .arg(uint(rsp.CommandField), 4, 16, QLatin1Char('0'))));
    const T_DIMSE_C_StoreRSP& r = rsp.msg.CStoreRSP;
    if (r.MessageIDBeingRespondedTo != messageId)
        return Lost(association,
                    Fail(OutcomeKind::NoResponse, QStringLiteral("C-STORE response to message %1, expected %2")
                                                      .arg(r.MessageIDBeingRespondedTo)
                                                      .arg(messageId)));
    // A data set after a C-STORE response has no place in the exchange; what follows it is unknown.
    if (r.DataSetType != DIMSE_DATASET_NULL)
        return Lost(association,
                    Fail(OutcomeKind::NoResponse, QStringLiteral("C-STORE response with a data set")));

    Outcome o;
    KeepResponseStatus(o, r.DimseStatus, statusDetail);
    // Any status a response carries is the exchange's success here; the caller judges the status.
    o.kind = OutcomeKind::Success;
    return o;
}

bool IsStoreStatusSent(uint16_t status)
{
    return status == 0x0000 || IsStoreWarning(status);
}

bool IsStoreWarning(uint16_t status)
{
    return status == 0xB000 || status == 0xB006 || status == 0xB007;
}

} // namespace dicomkit
