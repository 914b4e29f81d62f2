// What a storage peer receives of a file: the data set exactly as it lies in the file, whatever its syntax, its
// length against the PDU size and undefined-length sequences; a value of odd length (not valid DICOM) padded. storescp in bit-preserving mode (+B)
// writes what came over the wire; store_status_scp answers with a chosen status; dcmdump reads what arrived.
#include "DicomStore.h"
#include "common/DicomPeer.h"
#include "common/RunTool.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdint>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <vector>

using namespace dicomkit;

namespace {

const QByteArray kCt = "1.2.840.10008.5.1.4.1.1.2";
const QByteArray kExplicitLe = "1.2.840.10008.1.2.1";
const QByteArray kImplicitLe = "1.2.840.10008.1.2";
const QByteArray kExplicitBe = "1.2.840.10008.1.2.2";
// storescp's default largest PDU, less the PDU and PDV headers: the data each fragment carries.
constexpr int kFragment = 16384 - 12;

enum class Syntax
{
    ExplicitLe,
    ImplicitLe,
    ExplicitBe
};

// Data set elements written by hand, so the bytes on disk are known to the byte.
class DataSetWriter
{
public:
    explicit DataSetWriter(Syntax syntax) : m_syntax(syntax) {}

    void Element(uint16_t group, uint16_t element, const char* vr, const QByteArray& value)
    {
        Tag(group, element);
        const bool longForm = QByteArray("OB OW SQ UN UT").contains(vr);
        if (m_syntax == Syntax::ImplicitLe) {
            U32(uint32_t(value.size()));
        } else if (longForm) {
            m_bytes.append(vr, 2);
            m_bytes.append(2, '\0');
            U32(uint32_t(value.size()));
        } else {
            m_bytes.append(vr, 2);
            U16(uint16_t(value.size()));
        }
        m_bytes.append(value);
    }
    // A sequence of undefined length holding one item of undefined length with a UID in it.
    void UndefinedLengthSequence(uint16_t group, uint16_t element, const QByteArray& uid)
    {
        Tag(group, element);
        if (m_syntax != Syntax::ImplicitLe) {
            m_bytes.append("SQ", 2);
            m_bytes.append(2, '\0');
        }
        U32(0xFFFFFFFF);
        Tag(0xFFFE, 0xE000);
        U32(0xFFFFFFFF);
        Element(0x0008, 0x1155, "UI", uid);
        Tag(0xFFFE, 0xE00D);
        U32(0);
        Tag(0xFFFE, 0xE0DD);
        U32(0);
    }
    const QByteArray& Bytes() const { return m_bytes; }
    qsizetype Size() const { return m_bytes.size(); }

private:
    bool Big() const { return m_syntax == Syntax::ExplicitBe; }
    void U16(uint16_t v)
    {
        const char b[2] = {char(Big() ? v >> 8 : v & 0xFF), char(Big() ? v & 0xFF : v >> 8)};
        m_bytes.append(b, 2);
    }
    void U32(uint32_t v)
    {
        U16(uint16_t(Big() ? v >> 16 : v & 0xFFFF));
        U16(uint16_t(Big() ? v & 0xFFFF : v >> 16));
    }
    void Tag(uint16_t group, uint16_t element)
    {
        U16(group);
        U16(element);
    }

    Syntax m_syntax;
    QByteArray m_bytes;
};

QByteArray Uid(QByteArray uid)
{
    if (uid.size() % 2)
        uid.append('\0');
    return uid;
}

// A part-10 file: preamble, "DICM", the meta group (explicit little endian, with its group length), the data set.
QByteArray Part10(const QByteArray& syntaxUid, const QByteArray& instanceUid, const QByteArray& dataSet)
{
    DataSetWriter meta(Syntax::ExplicitLe);
    meta.Element(0x0002, 0x0001, "OB", QByteArray("\0\1", 2));
    meta.Element(0x0002, 0x0002, "UI", Uid(kCt));
    meta.Element(0x0002, 0x0003, "UI", Uid(instanceUid));
    meta.Element(0x0002, 0x0010, "UI", Uid(syntaxUid));
    meta.Element(0x0002, 0x0012, "UI", Uid("1.2.826.0.1.3680043.9.7777.1"));
    DataSetWriter length(Syntax::ExplicitLe);
    const uint32_t n = uint32_t(meta.Size());
    length.Element(0x0002, 0x0000, "UL", QByteArray(reinterpret_cast<const char*>(&n), 4));
    return QByteArray(128, '\0') + "DICM" + length.Bytes() + meta.Bytes() + dataSet;
}

struct FileCase
{
    const char* name;
    Syntax syntax;
    QByteArray syntaxUid;
    int targetSize;     // the data set's length in bytes; 0: no bulk element
    bool sequence;      // an undefined-length sequence before the bulk data
};

// The data set of a case: the UIDs and a name, maybe a sequence, then a bulk value (pixel data when the length is
// even, an odd-length private OB value otherwise) that brings the data set to its target length.
QByteArray CaseDataSet(const FileCase& c, const QByteArray& instanceUid)
{
    DataSetWriter ds(c.syntax);
    ds.Element(0x0008, 0x0016, "UI", Uid(kCt));
    ds.Element(0x0008, 0x0018, "UI", Uid(instanceUid));
    if (c.sequence)
        ds.UndefinedLengthSequence(0x0008, 0x1140, Uid(instanceUid + ".9"));
    ds.Element(0x0010, 0x0010, "PN", "BYTES^CASE");
    if (c.targetSize == 0)
        return ds.Bytes();
    const bool odd = c.targetSize % 2 != 0;
    if (odd)
        ds.Element(0x0029, 0x0010, "LO", "TZ BYTES");
    const int header = c.syntax == Syntax::ImplicitLe ? 8 : 12;
    const qsizetype bulk = c.targetSize - ds.Size() - header;
    QByteArray value(bulk, Qt::Uninitialized);
    for (qsizetype i = 0; i < bulk; ++i)
        value[i] = char((i * 131 + 7) & 0xFF);
    if (odd)
        ds.Element(0x0029, 0x1010, "OB", value);
    else
        ds.Element(0x7FE0, 0x0010, "OW", value);
    return ds.Bytes();
}

// The data set storescp wrote after its own meta group, found through that group's length.
QByteArray ReceivedDataSet(const QByteArray& file)
{
    if (file.size() < 144 || file.mid(128, 4) != "DICM")
        return "(not a part-10 file)";
    uint32_t group = 0;
    std::memcpy(&group, file.constData() + 140, 4);
    return file.mid(144 + qsizetype(group));
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QString DumpOfDataSet(const QString& path)
{
    const QString out = RunTool(QStringLiteral("dcmdump"), {path}).out;
    const int at = out.indexOf(QStringLiteral("# Dicom-Data-Set"));
    // The syntax line differs: storescp names the syntax of the wire, the file states its own.
    return at < 0 ? QStringLiteral("(no data set) ") + out : out.mid(out.indexOf(QLatin1Char('\n'), at));
}

std::unique_ptr<Association> OpenTo(int port, Outcome* opened)
{
    auto a = std::make_unique<Association>(StoreAssociationConfig(QStringLiteral("127.0.0.1"), port,
                                                                  QStringLiteral("STORESCP"),
                                                                  QStringLiteral("TESKCLIENT")));
    EXPECT_TRUE(ProposeStoreContexts(*a));
    *opened = a->Open();
    return a;
}

// Reads, writes the request and reads the response, as the storage client does.
Outcome SendOne(Association& a, const QString& path, uint16_t* messageId)
{
    StoreFile file;
    QString why;
    if (!file.Read(path, &why)) {
        Outcome o;
        o.conditionText = QStringLiteral("not read: ") + why;
        return o;
    }
    const ContextInfo pc = FindStoreContext(a, FindUidCode(file.SopClassUid()), file.TransferSyntaxUid());
    if (pc.id == 0) {
        Outcome o;
        o.kind = OutcomeKind::NoPresentationContext;
        return o;
    }
    const Outcome w = WriteStoreRequest(a, pc.id, file, messageId);
    return w.Ok() ? ReadStoreResponse(a, *messageId) : w;
}

// The sockets of this process connected to the loopback port, with their TCP_NODELAY setting.
std::vector<int> NoDelayOfConnectionsTo(int port)
{
    std::vector<int> found;
    for (const QString& fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System)) {
        const int s = fd.toInt();
        sockaddr_in peer{};
        socklen_t len = sizeof(peer);
        if (::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET
            || ntohs(peer.sin_port) != port)
            continue;
        int on = -1;
        socklen_t size = sizeof(on);
        if (::getsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, &size) == 0)
            found.push_back(on);
    }
    return found;
}

} // namespace

TEST(StoreFileBytesTest, PeerReceivesTheDataSetExactlyAsItLiesInTheFile)
{
    const FileCase cases[] = {
        {"explicit-le, small", Syntax::ExplicitLe, kExplicitLe, 0, false},
        {"explicit-le, one fragment less two bytes", Syntax::ExplicitLe, kExplicitLe, kFragment - 2, false},
        {"explicit-le, odd, one fragment less one byte", Syntax::ExplicitLe, kExplicitLe, kFragment - 1, false},
        {"explicit-le, exactly one fragment", Syntax::ExplicitLe, kExplicitLe, kFragment, false},
        {"explicit-le, odd, one fragment and one byte", Syntax::ExplicitLe, kExplicitLe, kFragment + 1, false},
        {"explicit-le, exactly three fragments", Syntax::ExplicitLe, kExplicitLe, 3 * kFragment, false},
        {"explicit-le, a 512x512 16-bit slice", Syntax::ExplicitLe, kExplicitLe, 512 * 512 * 2 + 200, false},
        {"explicit-le, undefined-length sequence", Syntax::ExplicitLe, kExplicitLe, 2 * kFragment + 6, true},
        {"implicit-le, odd", Syntax::ImplicitLe, kImplicitLe, kFragment + 7, false},
        {"implicit-le, two fragments", Syntax::ImplicitLe, kImplicitLe, 2 * kFragment, false},
        {"explicit-be, undefined-length sequence", Syntax::ExplicitBe, kExplicitBe, kFragment + 2, true},
    };
    QTemporaryDir files;
    QTemporaryDir received;
    DicomPeer storescp;
    // +B: the data set is written as it came over the wire.
    ASSERT_TRUE(storescp.Start(QStringLiteral("storescp"), {QStringLiteral("+B"), QStringLiteral("-od"),
                                                            received.path()}));
    Outcome opened;
    auto a = OpenTo(storescp.Port(), &opened);
    ASSERT_TRUE(opened.Ok()) << opened.Describe().toStdString();

    std::vector<QByteArray> instances, dataSets;
    int n = 0;
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray instance = "1.2.826.0.1.3680043.9.7777.91." + QByteArray::number(++n);
        const QByteArray dataSet = CaseDataSet(c, instance);
        if (c.targetSize != 0)
            ASSERT_EQ(dataSet.size(), c.targetSize);
        const QString path = files.filePath(QStringLiteral("case%1.dcm").arg(n));
        ASSERT_TRUE(WriteAll(path, Part10(c.syntaxUid, instance, dataSet)));
        uint16_t id = 0;
        const Outcome o = SendOne(*a, path, &id);
        ASSERT_TRUE(o.Ok()) << o.Describe().toStdString();
        EXPECT_EQ(o.status, 0x0000);
        instances.push_back(instance);
        dataSets.push_back(dataSet);
    }
    EXPECT_TRUE(a->Release().Ok());
    storescp.Stop();

    for (size_t i = 0; i < instances.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const QStringList hits = QDir(received.path()).entryList({QStringLiteral("*.") + instances[i]}, QDir::Files);
        ASSERT_EQ(hits.size(), 1) << "nothing arrived for " << instances[i].constData();
        const QString got = QDir(received.path()).filePath(hits.first());
        const QByteArray arrived = ReceivedDataSet(ReadAll(got));
        if (cases[i].targetSize % 2 == 0) {
            EXPECT_EQ(arrived.size(), dataSets[i].size());
            EXPECT_TRUE(arrived == dataSets[i]) << "the data set arrived changed";
        } else {
            // The odd value goes out padded to even length, as the toolkit encodes it.
            EXPECT_EQ(arrived.size() % 2, 0);
        }
        // An independent reader sees the same elements in the received file and in the sent one.
        EXPECT_EQ(DumpOfDataSet(got), DumpOfDataSet(files.filePath(QStringLiteral("case%1.dcm").arg(i + 1))));
    }
}

TEST(StoreFileBytesTest, OurConnectionSendsWithoutWaitingForAcknowledgements)
{
    QTemporaryDir received;
    DicomPeer storescp;
    ASSERT_TRUE(storescp.Start(QStringLiteral("storescp"), {QStringLiteral("--ignore")}));
    ASSERT_TRUE(NoDelayOfConnectionsTo(storescp.Port()).empty());
    Outcome opened;
    auto a = OpenTo(storescp.Port(), &opened);
    ASSERT_TRUE(opened.Ok()) << opened.Describe().toStdString();
    EXPECT_EQ(NoDelayOfConnectionsTo(storescp.Port()), std::vector<int>{1}) << "TCP_NODELAY on our one connection";
    EXPECT_TRUE(a->Release().Ok());
    EXPECT_TRUE(NoDelayOfConnectionsTo(storescp.Port()).empty());
}

TEST(StoreFileBytesTest, PeersFailureStatusOnAFileOfManyFragmentsReachesTheOutcome)
{
    QTemporaryDir files;
    DicomPeer peer;
    ASSERT_TRUE(peer.Start(QStringLiteral(TZ_STORE_STATUS_SCP),
                           {QStringLiteral("--status"), QStringLiteral("A700"), QStringLiteral("--comment"),
                            QStringLiteral("out of resources")}));
    Outcome opened;
    auto a = OpenTo(peer.Port(), &opened);
    ASSERT_TRUE(opened.Ok()) << opened.Describe().toStdString();
    std::vector<uint16_t> ids;
    std::vector<QByteArray> instances;
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const QByteArray instance = "1.2.826.0.1.3680043.9.7777.92." + QByteArray::number(k + 1);
        const FileCase c{"large", Syntax::ExplicitLe, kExplicitLe, 4 * kFragment + 100, false};
        const QString path = files.filePath(QStringLiteral("f%1.dcm").arg(k));
        ASSERT_TRUE(WriteAll(path, Part10(kExplicitLe, instance, CaseDataSet(c, instance))));
        uint16_t id = 0;
        const Outcome o = SendOne(*a, path, &id);
        // The response arrived: the exchange worked, the status is the peer's, as it sent it.
        ASSERT_EQ(o.kind, OutcomeKind::Success) << o.Describe().toStdString();
        EXPECT_TRUE(o.hasStatus);
        EXPECT_EQ(o.status, 0xA700);
        EXPECT_EQ(o.errorComment, QStringLiteral("out of resources"));
        EXPECT_FALSE(IsStoreStatusSent(o.status));
        EXPECT_TRUE(a->IsOpen());
        ids.push_back(id);
        instances.push_back(instance);
    }
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_TRUE(a->Release().Ok());
    ASSERT_TRUE(peer.WaitForOutput(QStringLiteral("released")));
    const QString log = peer.Output();
    for (size_t k = 0; k < ids.size(); ++k) {
        const QString line = QStringLiteral("store %1 %2 %3 %4 0")
                                 .arg(ids[k])
                                 .arg(QString::fromLatin1(kCt), QString::fromLatin1(instances[k]),
                                      QString::fromLatin1(kExplicitLe));
        EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\n" << log.toStdString();
    }
}
