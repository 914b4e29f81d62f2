// The storage client's pieces against real peers: DCMTK's storescp (its debug log shows the association request
// as it arrived), the status-answering store_status_scp (it prints each request and answers with a chosen
// status), and dcmdump as the independent reader of what was sent and what arrived.
#include "DicomStore.h"
#include "LoopbackPeer.h"
#include "common/DicomPeer.h"
#include "common/RunTool.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

using namespace dicomkit;

namespace {

// TZ_STORE_STATUS_SCP has to expand to a string literal, because QStringLiteral takes nothing
// else. DicomPeer::Start gets it where the other tests pass a tool name such as storescp.
const QString kStatusScp = QStringLiteral(TZ_STORE_STATUS_SCP);
// The class of the pictures img2dcm makes here, code 65 in the table. Tests compare it with the
// class read from a file and the class the peer reports.
const QByteArray kSecondaryCapture = UID_SecondaryCaptureImageStorage;

// ---- files made with DCMTK's own tools ----

// A 16 x 12 colour picture as a 24-bit BMP, the input img2dcm takes.
QByteArray SmallBmp()
{
    // A BMP row must fill a multiple of four bytes. 16 pixels of 3 bytes make 48, so the pixel
    // loop writes no padding; a width that is not a multiple of 4 would need it.
    const int w = 16, h = 12, row = w * 3;
    QByteArray bmp;
    // Appends the lowest byte first, as BMP wants: 54 goes out as 36 00 00 00 in hex.
    auto le32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bmp.append(char((v >> (8 * i)) & 0xFF));
    };
    auto le16 = [&](uint16_t v) {
        bmp.append(char(v & 0xFF));
        bmp.append(char(v >> 8));
    };
    bmp.append("BM");
    // Total file size: 14 bytes of file header, 40 of info header and 12 rows of 48 bytes, so 54 +
    // 576 = 630.
    le32(uint32_t(54 + row * h));
    le32(0);
    // Offset of the first pixel byte, right behind the two headers. It must grow if a header field
    // or a palette is added.
    le32(54);
    le32(40);
    le32(uint32_t(w));
    // A positive height means the rows are stored from the bottom up, so y = 0 below is the lowest
    // row of the picture.
    le32(uint32_t(h));
    // One plane and, in the next field, 24 bits per pixel, which is why no palette follows the
    // headers.
    le16(1);
    le16(24);
    le32(0);
    le32(uint32_t(row * h));
    le32(2835);
    le32(2835);
    le32(0);
    le32(0);
    // Each pixel is written blue, green, red. The largest values are 15 * 16 = 240, 11 * 20 = 220
    // and (15 + 11) * 9 = 234, so no channel overflows a byte, and the gradients give the
    // compressors a picture that is not flat.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bmp.append(char(x * 16));
            bmp.append(char(y * 20));
            bmp.append(char((x + y) * 9));
        }
    return bmp;
}

// One transfer syntax under test and the recipe for its file. The name doubles as the fixture's
// file name and as the trace label in failures. A null tool means the base file is copied as it
// is, and a null option means the tool runs with its defaults.
struct SyntaxCase
{
    const char* name;
    int code;            // the toolkit code of the file's transfer syntax
    const char* tool;    // DCMTK tool that makes it from the explicit little endian file, or none
    const char* option;
};

// Every syntax a storage association proposes, each made by DCMTK from a fresh picture (fresh UIDs).
const std::vector<SyntaxCase> kSyntaxes = {
    {"explicit-le", 3, nullptr, nullptr},     {"implicit-le", 2, "dcmconv", "+ti"},
    {"explicit-be", 4, "dcmconv", "+tb"},     {"rle", 522, "dcmcrle", nullptr},
    {"jpeg-baseline", 5, "dcmcjpeg", "+eb"},  {"jpeg-extended", 6, "dcmcjpeg", "+ee"},
    {"jpeg-process14", 12, "dcmcjpeg", "+el"}, {"jpeg-lossless-sv1", 22, "dcmcjpeg", "+e1"},
};

// Builds the input files once, in a temporary directory that lives until the process ends.
// Construction does not stop at a failed tool: messages pile up in m_error, and
// DicomStoreTest::SetUp turns them into a failure of each test.
class Fixtures
{
public:
    // The local static is built on the first call, so the tools run once per process however many
    // tests ask. The tests share the files, so a test must not change them.
    static Fixtures& Get()
    {
        static Fixtures f;
        return f;
    }
    // Pure name building with no check that the file exists. The reading test relies on that when
    // it asks for "missing", which the constructor does not create.
    QString Path(const QString& name) const { return m_dir.filePath(name + QStringLiteral(".dcm")); }
    const QString& Error() const { return m_error; }

private:
    // The order matters: the picture comes first, then the syntax files, then the damaged and odd
    // variants, which are derived from the finished explicit little endian file.
    Fixtures()
    {
        const QString bmp = m_dir.filePath(QStringLiteral("pic.bmp"));
        QFile f(bmp);
        f.open(QIODevice::WriteOnly);
        f.write(SmallBmp());
        f.close();
        for (const SyntaxCase& s : kSyntaxes) {
            // Each syntax starts from its own img2dcm run instead of sharing one base. The
            // instances then have different UIDs, so a received file can be matched to its source
            // by UID alone.
            const QString base = m_dir.filePath(QStringLiteral("base-%1.dcm").arg(QLatin1String(s.name)));
            Run(QStringLiteral("img2dcm"), {QStringLiteral("-i"), QStringLiteral("BMP"), bmp, base});
            // Options go in front of the input and output paths, for example "+ti
            // base-implicit-le.dcm implicit-le.dcm" for dcmconv.
            QStringList args;
            if (s.option)
                args << QLatin1String(s.option);
            if (s.tool)
                Run(QLatin1String(s.tool), args << base << Path(QLatin1String(s.name)));
            else
                QFile::copy(base, Path(QLatin1String(s.name)));
        }
        // The explicit little endian file is the source for the variants below. They work on
        // copies or write to a new path, so this file stays intact for the other tests.
        const QString el = Path(QStringLiteral("explicit-le"));
        // Classes outside the proposed fourteen: one in the code table, one not.
        Dump(QStringLiteral("rt-plan"), "(0008,0016) UI =RTPlanStorage\n"
                                        "(0008,0018) UI [1.2.826.0.1.3680043.9.7777.30.1]\n"
                                        "(0010,0010) PN [Test^Plan]\n(300a,0002) SH [PLAN1]\n");
        Dump(QStringLiteral("pdf"), "(0008,0016) UI =EncapsulatedPDFStorage\n"
                                    "(0008,0018) UI [1.2.826.0.1.3680043.9.7777.30.2]\n"
                                    "(0010,0010) PN [Test^Pdf]\n");
        // Files that cannot be sent although they read.
        QFile::copy(el, Path(QStringLiteral("no-instance")));
        // -nb keeps dcmodify from leaving a backup file, and -ea erases the SOP Instance UID. The
        // result is still a readable part-10 file, but there is no instance to name in a store
        // request.
        Run(QStringLiteral("dcmodify"), {QStringLiteral("-nb"), QStringLiteral("-ea"), QStringLiteral("(0008,0018)"),
                                         Path(QStringLiteral("no-instance"))});
        QFile::copy(el, Path(QStringLiteral("long-instance")));
        // The new UID has 72 characters: 26 up to 7777, four groups of 10 and a last one of 6.
        // DICOM allows 64, so the file reads but its UID does not fit a request.
        Run(QStringLiteral("dcmodify"),
            {QStringLiteral("-nb"), QStringLiteral("-m"),
             QStringLiteral("(0008,0018)=1.2.826.0.1.3680043.9.7777.123456789.123456789.123456789.123456789.12345"),
             Path(QStringLiteral("long-instance"))});
        // Files that do not read as part-10 files.
        Write(QStringLiteral("text"), "this is a letter, not an image\n");
        Write(QStringLiteral("empty"), QByteArray());
        QFile whole(el);
        whole.open(QIODevice::ReadOnly);
        // Cutting 20 bytes off the end leaves the last element shorter than its declared length,
        // so the header looks good and the damage shows when the data set is parsed to its end.
        Write(QStringLiteral("truncated"), whole.readAll().chopped(20));
        // -F writes the bare data set without preamble and meta header. The content is valid
        // DICOM, but it is not a part-10 file.
        Run(QStringLiteral("dcmconv"), {QStringLiteral("-F"), el, Path(QStringLiteral("no-meta"))});
    }

    // A non-zero exit code adds the command line and the tool's output to m_error instead of
    // asserting, so a single failing test run can show several broken steps.
    void Run(const QString& tool, const QStringList& args)
    {
        const ToolResult r = RunTool(tool, args);
        if (r.code != 0)
            m_error += tool + QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QStringLiteral(": ") + r.out;
    }
    // Compares the written count with the size, so a short write is reported as well as a file
    // that cannot be opened. An empty array passes, since 0 bytes written equals size 0.
    void Write(const QString& name, const QByteArray& bytes)
    {
        QFile f(Path(name));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            m_error += QStringLiteral("cannot write ") + f.fileName();
    }
    // Goes through a text file because dump2dcm reads its dump from disk. +te makes the result
    // explicit little endian, which the class tests need: these files then match the syntax of a
    // proposed context and differ in class alone.
    void Dump(const QString& name, const char* text)
    {
        const QString txt = m_dir.filePath(name + QStringLiteral(".txt"));
        QFile f(txt);
        f.open(QIODevice::WriteOnly);
        f.write(text);
        f.close();
        Run(QStringLiteral("dump2dcm"), {QStringLiteral("+te"), txt, Path(name)});
    }

    // Removes the directory with all fixtures when the static object is destroyed. Paths handed
    // out by Path() are valid until then.
    QTemporaryDir m_dir;
    QString m_error;
};

// An unreadable file gives an empty array, the same as an empty file. Callers that need to tell
// them apart must check the reading separately.
QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// dcmdump's view of the data set of a file (its transfer syntax line included), without the meta header.
QString DataSetDump(const QString& path)
{
    // The meta header is cut off because the receiver writes its own, so it may differ although
    // the data set arrived unchanged.
    const QString out = RunTool(QStringLiteral("dcmdump"), {path}).out;
    const int at = out.indexOf(QStringLiteral("# Dicom-Data-Set"));
    // Without the marker the whole output is returned behind a label, so a failed comparison shows
    // what dcmdump had to say.
    return at < 0 ? QStringLiteral("(no data set) ") + out : out.mid(at);
}

// The file storescp wrote for an instance, empty when none.
QString ReceivedFile(const QString& dir, const QByteArray& instanceUid)
{
    // storescp puts a short prefix and a dot before the instance UID in its file names, hence the
    // "*." in front of the UID.
    const QStringList hits = QDir(dir).entryList({QStringLiteral("*.") + QString::fromLatin1(instanceUid)},
                                                 QDir::Files);
    // Two or more matches also give an empty path, so an ambiguous result counts as nothing
    // received instead of picking one at random.
    return hits.size() == 1 ? QDir(dir).filePath(hits.first()) : QString();
}

// A storescp negotiation profile that accepts each of the fourteen classes with any of the eight syntaxes
// (storescp's own "accept all" leaves out JPEG process 14).
QString WriteAcceptAllProfile(const QString& dir)
{
    // The profile has three layers: a list of syntaxes, contexts that pair a class with that list,
    // and a profile that names the context group. The names Proposed and Store tie them together,
    // and callers pass "Store" after the file path to select the profile.
    QString text = QStringLiteral("[[TransferSyntaxes]]\n[Proposed]\n");
    int n = 0;
    for (int ts : StoreTransferCodes())
        text += QStringLiteral("TransferSyntax%1 = %2\n").arg(++n).arg(QString::fromLatin1(UidOfCode(ts)));
    text += QStringLiteral("[[PresentationContexts]]\n[Store]\n");
    // The key numbers start again at 1 in this section. The first line becomes
    // "PresentationContext1 = 1.2.840.10008.1.1\Proposed", as code 1 leads the class list.
    n = 0;
    for (int sop : StoreSopCodes())
        text += QStringLiteral("PresentationContext%1 = %2\\Proposed\n")
                    .arg(++n)
                    .arg(QString::fromLatin1(UidOfCode(sop)));
    text += QStringLiteral("[[Profiles]]\n[Store]\nPresentationContexts = Store\n");
    const QString path = QDir(dir).filePath(QStringLiteral("accept-all.cfg"));
    // The file is flushed and closed when f goes out of scope at the return, before the caller
    // starts storescp with the path.
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text.toLatin1());
    return path;
}

// ---- the client's steps, as the storage client chains them ----

std::unique_ptr<Association> OpenStore(int port, Outcome* opened, int dimseTimeoutSec = 30)
{
    // The two titles are the ones the association test looks for again in storescp's log, so they
    // must change in both places.
    AssociationConfig c = StoreAssociationConfig(QStringLiteral("127.0.0.1"), port, QStringLiteral("STORESCP"),
                                                 QStringLiteral("TESKCLIENT"));
    // Replaces the configured timeout. The default argument equals the configuration's own 30
    // seconds; the test with a silent peer passes 2 so that it ends quickly.
    c.dimseTimeoutSec = dimseTimeoutSec;
    auto a = std::make_unique<Association>(c);
    // The contexts are part of the association request, so they have to be in place before Open. A
    // failure here is recorded but does not stop the helper.
    EXPECT_TRUE(ProposeStoreContexts(*a));
    *opened = a->Open();
    // The association is returned even if opening failed. Callers must look at *opened first, and
    // some tests go on to use the closed object on purpose.
    return a;
}

// What one Send got done. Members are filled in the order of the steps, and those behind the step
// that stopped keep their initial values, so check read, context.id and write before trusting
// response.
struct Sent
{
    bool read = false;
    QString readError;
    QByteArray instanceUid;
    QByteArray transferSyntax;
    ContextInfo context;
    Outcome write;
    uint16_t messageId = 0;
    Outcome response;
};

// Runs one file through read, context lookup, request and response, and stops at the first step
// that cannot go on. It asserts nothing itself, since several tests want to see exactly where it
// stopped.
Sent Send(Association& a, const QString& path)
{
    Sent s;
    StoreFile file;
    s.read = file.Read(path, &s.readError);
    if (!s.read)
        return s;
    s.instanceUid = file.SopInstanceUid();
    s.transferSyntax = file.TransferSyntaxUid();
    // The lookup uses the file's own class and syntax. A class the table lacks becomes code 0, for
    // which FindStoreContext finds nothing, and so it ends in the return below.
    s.context = FindStoreContext(a, FindUidCode(file.SopClassUid()), s.transferSyntax);
    if (s.context.id == 0)
        return s;
    s.write = WriteStoreRequest(a, s.context.id, file, &s.messageId);
    if (!s.write.Ok())
        return s;
    // The response is read before another request can go out, so one request is open at a time.
    // The Message ID from the write tells the reader which answer to accept.
    s.response = ReadStoreResponse(a, s.messageId);
    return s;
}

// One "store" line of store_status_scp.
struct PeerStore
{
    int messageId = -1;
    QString sopClass, sopInstance, transferSyntax;
    int priority = -1;
};

// Picks the requests out of the peer's output in the order they were printed. A line counts if it
// has six words and starts with "store": id, class, instance, syntax, priority. Other lines, such
// as "released" or "aborted", are skipped.
std::vector<PeerStore> PeerStores(const QString& output)
{
    std::vector<PeerStore> list;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        const QStringList f = line.trimmed().split(QLatin1Char(' '));
        if (f.size() == 6 && f[0] == QLatin1String("store"))
            list.push_back({f[1].toInt(), f[2], f[3], f[4], f[5].toInt()});
    }
    return list;
}

class DicomStoreTest : public ::testing::Test
{
protected:
    // A fatal assertion in SetUp keeps the test body from running, so a missing DCMTK tool shows
    // up as a setup error with its message and not as a strange failure later.
    void SetUp() override { ASSERT_TRUE(Fixtures::Get().Error().isEmpty()) << Fixtures::Get().Error().toStdString(); }
    static QString F(const char* name) { return Fixtures::Get().Path(QLatin1String(name)); }
};

// ---- the code table ----

TEST_F(DicomStoreTest, CodeTableHasTheToolkitsNumbering)
{
    const std::vector<UidCode>& table = UidCodeTable();
    ASSERT_EQ(table.size(), 97u);

    // The codes: the named rows and the ranges of the other kinds, nothing else.
    std::set<int> expected = {1, 2, 3, 4, 5, 6, 12, 22, 522, 49, 116, 23, 85};
    // Both ends belong to the range: 59 to 65 adds seven codes. The 13 single codes and the 84
    // from the ranges make up the 97 rows.
    auto range = [&](int from, int to) {
        for (int c = from; c <= to; ++c)
            expected.insert(c);
    };
    for (auto [from, to] : std::vector<std::pair<int, int>>{{59, 65}, {79, 84}, {66, 69}, {90, 94}, {98, 99},
                                                            {100, 105}, {106, 108}, {109, 112}, {70, 78}, {25, 28},
                                                            {39, 43}, {113, 115}, {44, 48}, {50, 58}, {95, 97},
                                                            {117, 121}, {86, 89}})
        range(from, to);
    // insert().second is false for a value already there. Both columns must be unique, because the
    // table is searched by code in one direction and by UID in the other.
    std::set<int> codes;
    std::set<QByteArray> uids;
    for (const UidCode& row : table) {
        // FindUidCode answers 0 for an unknown UID, so a row with code 0 could not be told from a
        // miss.
        EXPECT_NE(row.code, 0);
        EXPECT_TRUE(codes.insert(row.code).second) << "code twice: " << row.code;
        EXPECT_TRUE(uids.insert(QByteArray(row.uid)).second) << "UID twice: " << row.uid;
    }
    EXPECT_EQ(codes, expected);

    // The rows the associations use, exactly.
    const std::map<int, const char*> named = {
        {1, "1.2.840.10008.1.1"},
        {2, "1.2.840.10008.1.2"},
        {3, "1.2.840.10008.1.2.1"},
        {4, "1.2.840.10008.1.2.2"},
        {5, "1.2.840.10008.1.2.4.50"},
        {6, "1.2.840.10008.1.2.4.51"},
        {12, "1.2.840.10008.1.2.4.57"},
        {22, "1.2.840.10008.1.2.4.70"},
        {522, "1.2.840.10008.1.2.5"},
        {59, "1.2.840.10008.5.1.4.1.1.1"},
        {60, "1.2.840.10008.5.1.4.1.1.2"},
        {61, "1.2.840.10008.5.1.4.1.1.3"},
        {62, "1.2.840.10008.5.1.4.1.1.4"},
        {63, "1.2.840.10008.5.1.4.1.1.5"},
        {64, "1.2.840.10008.5.1.4.1.1.6"},
        {65, "1.2.840.10008.5.1.4.1.1.7"},
        {79, "1.2.840.10008.5.1.4.1.1.20"},
        {80, "1.2.840.10008.5.1.4.1.1.6.1"},
        {81, "1.2.840.10008.5.1.4.1.1.3.1"},
        {82, "1.2.840.10008.5.1.4.1.1.12.1"},
        {83, "1.2.840.10008.5.1.4.1.1.12.2"},
        {84, "1.2.840.10008.5.1.4.1.1.12.3"},
        {49, "1.2.840.10008.5.1.1.9"},
        {116, "1.2.840.10008.5.1.4.31"},
    };
    // Checks both directions for each pair, so that a code and its UID lead back to each other.
    for (const auto& [code, uid] : named) {
        EXPECT_EQ(UidOfCode(code), QByteArray(uid)) << "code " << code;
        EXPECT_EQ(FindUidCode(QByteArray(uid)), code) << uid;
    }

    // Every other row is a standard UID (DCMTK knows its name) of the kind its code range stands for.
    const std::vector<std::pair<std::vector<int>, const char*>> kinds = {
        {{66, 67, 68, 69}, "^(RETIRED_)?Standalone(Overlay|Curve|ModalityLUT|VOILUT)Storage$"},
        {{70, 71, 72, 73, 74, 75, 76, 77, 78}, "(FIND|MOVE|GET).*QueryRetrieveInformationModel$"},
        {{25, 26, 27, 28, 39, 40, 41, 42, 43}, "^RETIRED_(Detached|StudyComponent).*Management"},
        {{113, 114, 115}, "^ModalityPerformedProcedureStep"},
        {{44, 45, 46, 47, 48, 50, 51, 52, 53, 54, 55, 56, 57, 58, 95, 96, 97, 117, 118, 119, 120, 121},
         "Film|ImageBox|Print|Annotation|LUTBox|PresentationLUT|OverlayBox|Hardcopy"},
        {{23}, "BasicStudyContentNotification"},
        {{85}, "^MediaStorageDirectoryStorage$"},
        {{86, 87, 88, 89}, "StorageCommitment(Push|Pull)Model"},
        {{90, 91, 92, 93, 94}, "^RT.*Storage$"},
        {{98, 99}, "^(RETIRED_)?(PositronEmissionTomographyImage|StandalonePETCurve)Storage$"},
        {{100, 101, 102, 103, 104, 105},
         "^Digital(|Mammography|IntraOral)XRayImageStorageFor(Presentation|Processing)$"},
        {{106, 107, 108}, "ECGWaveformStorage$"},
        {{109, 110, 111, 112}, "^VL.*ImageStorage$"},
    };
    // These 73 codes and the 24 named above cover the whole table. The patterns are searched for
    // anywhere in DCMTK's name unless ^ or $ ties them down, which lets the RETIRED_ prefix
    // through where it is not spelled out.
    for (const auto& [kindCodes, pattern] : kinds) {
        const QRegularExpression re{QString::fromLatin1(pattern)};
        for (int code : kindCodes) {
            const QByteArray uid = UidOfCode(code);
            // Returns null for a UID the toolkit does not know. The check after it has to be fatal
            // because the name is used right away.
            const char* name = dcmFindNameOfUID(uid.constData());
            ASSERT_NE(name, nullptr) << "code " << code << ": " << uid.constData() << " is no standard UID";
            EXPECT_TRUE(re.match(QLatin1String(name)).hasMatch()) << "code " << code << " is " << name;
        }
    }
    // Within the X-ray range each of the three kinds comes once for presentation and once for processing.
    std::set<QByteArray> xray;
    for (int code = 100; code <= 105; ++code)
        xray.insert(UidOfCode(code));
    // The pattern above allows six names, and the UIDs are known to be distinct, so six matching
    // codes must cover all six. These lines confirm four of them directly.
    EXPECT_EQ(xray.count(UID_DigitalIntraOralXRayImageStorageForPresentation), 1u);
    EXPECT_EQ(xray.count(UID_DigitalIntraOralXRayImageStorageForProcessing), 1u);
    EXPECT_EQ(xray.count(UID_DigitalMammographyXRayImageStorageForPresentation), 1u);
    EXPECT_EQ(xray.count(UID_DigitalXRayImageStorageForProcessing), 1u);
}

TEST_F(DicomStoreTest, FindUidCodeTrimsSpacesOnlyAndComparesByteForByte)
{
    // The case with length 18 is the 17 characters of a listed UID plus a zero byte. QByteArray
    // counts that byte, so the lookup must miss; a comparison as C strings would stop at the zero
    // and match.
    const struct
    {
        QByteArray uid;
        int code;
    } cases[] = {
        {"1.2.840.10008.1.2.4.70", 22},
        {"   1.2.840.10008.1.2.4.70", 22},
        {"1.2.840.10008.1.2.4.70  ", 22},
        {"  1.2.840.10008.5.1.4.1.1.7 ", 65},
        {"1.2.840.10008.1.2.5", 522},
        {"1.2.840.10008.1.2.4", 0},          // a prefix of listed UIDs
        {"1.2.840.10008.1.2.4.700", 0},      // a listed UID with more after it
        {"1.2.840.10008. 1.1", 0},           // spaces inside are kept
        {"\t1.2.840.10008.1.1", 0},          // only spaces are trimmed
        {QByteArray("1.2.840.10008.1.1\0", 18), 0},
        {"1.2.840.10008.5.1.4.1.1.104.1", 0}, // a storage class the table does not have
        {"", 0},
        {"   ", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindUidCode(c.uid), c.code) << '[' << c.uid.toStdString() << ']';
    // The lookup can be called with a QString too, and trims it the same way.
    EXPECT_EQ(FindUidCode(QStringLiteral(" 1.2.840.10008.1.1 ")), 1);
    // Codes without a row give an empty UID: 0 stands for "not found", and 7 lies in a gap between
    // the listed codes.
    EXPECT_TRUE(UidOfCode(0).isEmpty());
    EXPECT_TRUE(UidOfCode(7).isEmpty());
}

// ---- the association ----

TEST_F(DicomStoreTest, StorageAssociationGoesOutWithItsValuesAndThe112ContextsInOrder)
{
    // Nothing connects to this address. The configuration is only inspected here; the association
    // opened below has its own.
    const AssociationConfig c = StoreAssociationConfig(QStringLiteral("pacs.example"), 11112,
                                                       QStringLiteral("ARCHIVE"), QStringLiteral("TESKCLIENT"));
    EXPECT_EQ(c.peerAddress, QStringLiteral("pacs.example"));
    EXPECT_EQ(c.peerPort, 11112);
    EXPECT_EQ(c.calledAeTitle, QStringLiteral("ARCHIVE"));
    EXPECT_EQ(c.callingAeTitle, QStringLiteral("TESKCLIENT"));
    EXPECT_EQ(c.acseTimeoutSec, 45);
    EXPECT_EQ(c.dimseTimeoutSec, 30);
    EXPECT_EQ(c.connectTimeoutSec, 15);

    DicomPeer storescp;
    // -d makes storescp log the request and the acknowledgement in full, which the rest of the
    // test parses. --ignore lets it run without writing received files.
    ASSERT_TRUE(storescp.Start(QStringLiteral("storescp"), {QStringLiteral("-d"), QStringLiteral("--ignore")}));
    Outcome opened;
    auto a = OpenStore(storescp.Port(), &opened);
    ASSERT_TRUE(opened.Ok()) << opened.Describe().toStdString();
    // Has to be taken before Release, since the list is empty once the association is closed.
    const std::vector<ContextInfo> infos = ContextInfoList(*a);
    ASSERT_TRUE(a->Release().Ok());
    EXPECT_TRUE(ContextInfoList(*a).empty()); // closed: nothing to list
    const QString log = storescp.Output();

    // What storescp read from the request.
    // The association first checks that the peer answers by a bare connection, which storescp logs as an empty
    // request: the last request before the acknowledgement is the one.
    const int acAt = log.indexOf(QStringLiteral("BEGIN A-ASSOCIATE-AC"));
    const int rqAt = log.lastIndexOf(QStringLiteral("BEGIN A-ASSOCIATE-RQ"), acAt);
    ASSERT_GE(rqAt, 0) << log.toStdString();
    // If no acknowledgement was logged, acAt is -1 and lastIndexOf searches from the end of the
    // log, so it may still find a request. This comparison catches that case.
    ASSERT_GT(acAt, rqAt) << log.toStdString();
    const QString rq = log.mid(rqAt, acAt - rqAt);
    const QString ac = log.mid(acAt);
    // Gives the rest of the line behind the first occurrence of the label, or an empty string if
    // the label is absent. The blanks are matched without line breaks, so an empty field cannot
    // pick up the next line.
    auto field = [&](const QString& text, const char* name) {
        const QRegularExpression re(QStringLiteral("%1:[ \\t]*([^\\n]*)").arg(QLatin1String(name)));
        return re.match(text).captured(1).trimmed();
    };
    // "Their" is meant from storescp's side of the connection, so these are the values the client
    // sent.
    EXPECT_EQ(field(rq, "Their Implementation Class UID"), QStringLiteral("1.2.840.1015.1.27.1.2"));
    EXPECT_EQ(field(rq, "Their Implementation Version Name"), QStringLiteral("Tesk-Zirure"));
    EXPECT_EQ(field(rq, "Application Context Name"), QStringLiteral("1.2.840.10008.3.1.1.1"));
    EXPECT_EQ(field(rq, "Calling Application Name"), QStringLiteral("TESKCLIENT"));
    EXPECT_EQ(field(rq, "Called Application Name"), QStringLiteral("STORESCP"));
    EXPECT_EQ(field(rq, "Their Max PDU Receive Size"), QStringLiteral("16384"));

    // The proposed contexts in the order they arrived: id, abstract syntax, the one transfer syntax.
    struct Wire
    {
        int id;
        QByteArray abstractSyntax;
        // A list, although one syntax is expected, so that a context proposing a second one fails
        // the comparison instead of being overlooked.
        QList<QByteArray> syntaxes;
    };
    // storescp prints a UID it knows as "=Name", which is turned back into the number. A name
    // without a UID is returned as text, so it fails the comparison and appears in the message.
    auto uidOf = [](QString text) {
        text = text.trimmed();
        if (!text.startsWith(QLatin1Char('=')))
            return text.toLatin1();
        const char* uid = dcmFindUIDFromName(text.mid(1).toLatin1().constData());
        return uid ? QByteArray(uid) : text.toLatin1();
    };
    // The log is read line by line with one piece of state, inSyntaxes. A "Context ID" line starts
    // a new entry, and the lines after it fill the entry last added.
    std::vector<Wire> wire;
    bool inSyntaxes = false;
    for (const QString& logLine : rq.split(QLatin1Char('\n'))) {
        const QString raw = logLine.startsWith(QLatin1String("D: ")) ? logLine.mid(3) : logLine;
        // Takes what follows the first colon. A context line ends in something like "1
        // (Proposed)", of which the first word is the id.
        const QString line = raw.mid(raw.indexOf(QLatin1Char(':')) + 1).trimmed();
        if (raw.contains(QLatin1String("Context ID:"))) {
            wire.push_back({line.section(QLatin1Char(' '), 0, 0).toInt(), {}, {}});
            inSyntaxes = false;
        } else if (!wire.empty() && raw.contains(QLatin1String("Abstract Syntax:"))) {
            wire.back().abstractSyntax = uidOf(line);
        } else if (!wire.empty() && raw.contains(QLatin1String("Proposed Transfer Syntax(es):"))) {
            inSyntaxes = true;
        } else if (inSyntaxes && !wire.empty() && raw.startsWith(QLatin1String("      "))) {
            // Syntax lines have no label in front, so the raw line is used. A deep indent of six
            // blanks marks them; a line with less indent ends the list in the branch below.
            wire.back().syntaxes.push_back(uidOf(raw));
        } else {
            inSyntaxes = false;
        }
    }
    // 14 classes times 8 syntaxes. Both sizes are asserted fatally because the loop indexes wire
    // and infos without further checks.
    ASSERT_EQ(wire.size(), 112u) << rq.toStdString();
    ASSERT_EQ(infos.size(), 112u);
    size_t i = 0;
    // Classes form the outer loop and syntaxes the inner one. Entry 9 is therefore class 59 with
    // syntax 2, and its id is 2 * 9 + 1 = 19, as DICOM context ids are odd. With one syntax per
    // context the peer can accept or refuse each pair on its own.
    for (int sop : {1, 59, 60, 62, 65, 81, 80, 61, 64, 84, 82, 83, 79, 63})
        for (int ts : {3, 2, 4, 522, 5, 6, 12, 22}) {
            SCOPED_TRACE(testing::Message() << "context " << i << ": sop " << sop << ", syntax " << ts);
            EXPECT_EQ(wire[i].id, int(2 * i + 1));
            EXPECT_EQ(wire[i].abstractSyntax, UidOfCode(sop));
            EXPECT_EQ(wire[i].syntaxes, QList<QByteArray>{UidOfCode(ts)});
            // The client's list: same order, and the result storescp says it sent.
            EXPECT_EQ(infos[i].id, wire[i].id);
            EXPECT_EQ(infos[i].sopCode, sop);
            EXPECT_EQ(infos[i].abstractSyntax.toLatin1(), UidOfCode(sop));
            EXPECT_EQ(infos[i].transferSyntax.toLatin1(), UidOfCode(ts));
            const QRegularExpression result(
                QStringLiteral("Context ID:\\s+%1 \\(([^)]*)\\)").arg(wire[i].id));
            // Searches the acknowledgement part alone, where the text in brackets is the peer's
            // result. In the request part the same ids would appear with the proposal.
            const QString peerResult = result.match(ac).captured(1);
            ASSERT_FALSE(peerResult.isEmpty());
            EXPECT_EQ(infos[i].accepted, peerResult == QLatin1String("Accepted")) << peerResult.toStdString();
            ++i;
        }
    // The public lists must agree with the order on the wire, since the accept-all profile is
    // generated from them.
    EXPECT_TRUE(StoreSopCodes() == (std::vector<int>{1, 59, 60, 62, 65, 81, 80, 61, 64, 84, 82, 83, 79, 63}));
    EXPECT_TRUE(StoreTransferCodes() == (std::vector<int>{3, 2, 4, 522, 5, 6, 12, 22}));
}

TEST_F(DicomStoreTest, RefusedAssociationAndClosedPortLeaveNothingToSendOn)
{
    DicomPeer storescp;
    ASSERT_TRUE(storescp.Start(QStringLiteral("storescp"), {QStringLiteral("--refuse")}));
    Outcome opened;
    auto refused = OpenStore(storescp.Port(), &opened);
    EXPECT_EQ(opened.kind, OutcomeKind::AssociationRejected) << opened.Describe().toStdString();
    EXPECT_FALSE(refused->IsOpen());
    EXPECT_TRUE(ContextInfoList(*refused).empty());
    EXPECT_EQ(FindStoreContext(*refused, 65, UID_LittleEndianExplicitTransferSyntax).id, 0);

    StoreFile file;
    ASSERT_TRUE(file.Read(F("explicit-le")));
    // A value other than 0 shows that a failed write resets the id and does not merely leave it
    // alone.
    uint16_t id = 77;
    EXPECT_EQ(WriteStoreRequest(*refused, 1, file, &id).kind, OutcomeKind::NotOpen);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(ReadStoreResponse(*refused, 1).kind, OutcomeKind::NotOpen);

    // The same Outcome is used again and overwritten. A port without a listener must be reported
    // as failed, which is a different kind from a peer that answered and refused.
    auto closed = OpenStore(DicomPeer::FreePort(), &opened);
    EXPECT_EQ(opened.kind, OutcomeKind::AssociationFailed) << opened.Describe().toStdString();
    EXPECT_FALSE(closed->IsOpen());
    EXPECT_TRUE(ContextInfoList(*closed).empty());
}

// ---- sending files as they lie on disk ----

TEST_F(DicomStoreTest, EverySyntaxArrivesUnchangedInItsOwnSyntax)
{
    QTemporaryDir received;
    QTemporaryDir config;
    DicomPeer storescp;
    // +B writes the data set exactly as it came over the wire.
    ASSERT_TRUE(storescp.Start(QStringLiteral("storescp"),
                               {QStringLiteral("-xf"), WriteAcceptAllProfile(config.path()), QStringLiteral("Store"),
                                QStringLiteral("+B"), QStringLiteral("-od"), received.path()}));
    Outcome opened;
    auto a = OpenStore(storescp.Port(), &opened);
    ASSERT_TRUE(opened.Ok()) << opened.Describe().toStdString();

    // Collects the Message IDs across the loop, because the eight files go over one association
    // and each must get its own.
    std::set<int> ids;
    for (const SyntaxCase& s : kSyntaxes) {
        SCOPED_TRACE(s.name);
        const QString path = Fixtures::Get().Path(QLatin1String(s.name));
        const QByteArray before = ReadBytes(path);
        const Sent sent = Send(*a, path);
        ASSERT_TRUE(sent.read) << sent.readError.toStdString();
        EXPECT_EQ(sent.transferSyntax, UidOfCode(s.code));
        ASSERT_NE(sent.context.id, 0) << "no context for the file's own syntax";
        EXPECT_EQ(sent.context.sopCode, 65);
        EXPECT_EQ(sent.context.transferSyntax.toLatin1(), UidOfCode(s.code));
        ASSERT_TRUE(sent.write.Ok()) << sent.write.Describe().toStdString();
        EXPECT_TRUE(ids.insert(sent.messageId).second) << "Message ID used twice: " << sent.messageId;
        ASSERT_TRUE(sent.response.Ok()) << sent.response.Describe().toStdString();
        // Status 0x0000 means success, so the value alone could not show whether a status came at
        // all; hasStatus carries that.
        EXPECT_TRUE(sent.response.hasStatus);
        EXPECT_EQ(sent.response.status, 0x0000);
        EXPECT_EQ(ReadBytes(path), before) << "the file on disk changed";
    }
    EXPECT_TRUE(a->Release().Ok());
    // The peer is stopped before its output directory is examined, so the files are compared after
    // it has finished with them.
    storescp.Stop();

    for (const SyntaxCase& s : kSyntaxes) {
        SCOPED_TRACE(s.name);
        const QString path = Fixtures::Get().Path(QLatin1String(s.name));
        StoreFile file;
        ASSERT_TRUE(file.Read(path));
        // Looks up the arrived file by the UID read from the source, because storescp chooses the
        // file name.
        const QString got = ReceivedFile(received.path(), file.SopInstanceUid());
        ASSERT_FALSE(got.isEmpty()) << "nothing arrived for " << file.SopInstanceUid().constData();
        const QString dump = DataSetDump(got);
        // The dump includes the syntax line, so equal text means equal elements in the same
        // encoding. The check below searches for the UID with its closing bracket, as the implicit
        // syntax's UID is a prefix of the other seven and would match them too.
        EXPECT_EQ(dump, DataSetDump(path));
        // The received file is in the syntax of the context, which is the file's own.
        EXPECT_TRUE(RunTool(QStringLiteral("dcmdump"), {QStringLiteral("-M"), QStringLiteral("+P"),
                                                        QStringLiteral("0002,0010"), QStringLiteral("-Un"), got})
                        .out.contains(QString::fromLatin1(UidOfCode(s.code)) + QLatin1Char(']')))
            << RunTool(QStringLiteral("dcmdump"), {QStringLiteral("-M"), got}).out.toStdString();
    }
}

TEST_F(DicomStoreTest, SyntaxThePeerRefusedIsNotConvertedButLeftUnsent)
{
    QTemporaryDir received;
    DicomPeer storescp;
    // storescp taking implicit little endian only.
    ASSERT_TRUE(storescp.Start(QStringLiteral("storescp"),
                               {QStringLiteral("+xi"), QStringLiteral("-od"), received.path()}));
    Outcome opened;
    auto a = OpenStore(storescp.Port(), &opened);
    ASSERT_TRUE(opened.Ok()) << opened.Describe().toStdString();

    int implicitContext = 0;
    for (const ContextInfo& info : ContextInfoList(*a)) {
        if (info.accepted) {
            EXPECT_EQ(info.transferSyntax.toLatin1(), QByteArray(UID_LittleEndianImplicitTransferSyntax));
        }
        // At most one context per class can be accepted here, as each class proposes implicit
        // little endian once, so the id found is unambiguous.
        if (info.accepted && info.sopCode == 65)
            implicitContext = info.id;
    }
    ASSERT_NE(implicitContext, 0);

    // One compressed file and one uncompressed. For the second, switching to implicit encoding
    // would lose nothing, and still the client must not do it.
    for (const char* name : {"jpeg-lossless-sv1", "explicit-le"}) {
        SCOPED_TRACE(name);
        const QByteArray before = ReadBytes(F(name));
        const Sent sent = Send(*a, F(name));
        ASSERT_TRUE(sent.read);
        EXPECT_EQ(sent.context.id, 0) << "a context for a syntax the peer refused";
        // Even on the accepted context of its class the file is not re-encoded to fit.
        StoreFile file;
        ASSERT_TRUE(file.Read(F(name)));
        uint16_t id = 0;
        // Bypasses the lookup and names the accepted context directly, which shows that
        // WriteStoreRequest compares the file's syntax with the context itself and does not depend
        // on the caller's choice.
        const Outcome w = WriteStoreRequest(*a, implicitContext, file, &id);
        EXPECT_EQ(w.kind, OutcomeKind::NoPresentationContext) << w.Describe().toStdString();
        EXPECT_EQ(id, 0);
        EXPECT_TRUE(a->IsOpen()) << "nothing was written, the association stays usable";
        EXPECT_EQ(ReadBytes(F(name)), before);
    }
    // The implicit file goes on that context: the peer is a working one.
    const Sent implicitSent = Send(*a, F("implicit-le"));
    EXPECT_EQ(implicitSent.context.id, implicitContext);
    EXPECT_TRUE(implicitSent.response.Ok()) << implicitSent.response.Describe().toStdString();
    EXPECT_TRUE(a->Release().Ok());
    storescp.Stop();
    // One file for three attempts: the two refused ones left no trace at the peer.
    EXPECT_EQ(QDir(received.path()).entryList(QDir::Files).size(), 1)
        << QDir(received.path()).entryList(QDir::Files).join(QLatin1Char(' ')).toStdString();
    StoreFile implicitFile;
    ASSERT_TRUE(implicitFile.Read(F("implicit-le")));
    EXPECT_FALSE(ReceivedFile(received.path(), implicitFile.SopInstanceUid()).isEmpty());
}

TEST_F(DicomStoreTest, ClassOutsideTheProposedFourteenHasNoContext)
{
    QTemporaryDir received;
    DicomPeer storescp;
    ASSERT_TRUE(storescp.Start(QStringLiteral("storescp"),
                               {QStringLiteral("+xa"), QStringLiteral("-od"), received.path()}));
    Outcome opened;
    auto a = OpenStore(storescp.Port(), &opened);
    ASSERT_TRUE(opened.Ok()) << opened.Describe().toStdString();
    // An accepted context of another class with the same syntax as the two files below. When they
    // are refused on it, the class is the one thing that differs.
    const ContextInfo scExplicit = FindStoreContext(*a, 65, UID_LittleEndianExplicitTransferSyntax);
    ASSERT_NE(scExplicit.id, 0);

    const struct
    {
        const char* name;
        QByteArray sopClass;
        int code;
    } cases[] = {
        {"rt-plan", UID_RTPlanStorage, 94},             // in the code table, not proposed
        {"pdf", UID_EncapsulatedPDFStorage, 0},         // not in the code table at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFile file;
        ASSERT_TRUE(file.Read(F(c.name)));
        EXPECT_EQ(file.SopClassUid(), c.sopClass);
        EXPECT_EQ(FindUidCode(file.SopClassUid()), c.code);
        // Covers two ways to find nothing: 94 is a valid code that was not proposed, and 0 stands
        // for a class without a code.
        EXPECT_EQ(FindStoreContext(*a, c.code, file.TransferSyntaxUid()).id, 0);
        for (const ContextInfo& info : ContextInfoList(*a)) {
            EXPECT_NE(info.abstractSyntax.toLatin1(), c.sopClass);
        }
        // Nor does it go on a context of another class.
        uint16_t id = 0;
        EXPECT_EQ(WriteStoreRequest(*a, scExplicit.id, file, &id).kind, OutcomeKind::NoPresentationContext);
        EXPECT_TRUE(a->IsOpen());
    }
    EXPECT_TRUE(a->Release().Ok());

    // Beside a context of a class the table lacks (code 0), code 0 still finds nothing.
    Outcome extraOpened;
    Association extra(StoreAssociationConfig(QStringLiteral("127.0.0.1"), storescp.Port(), QStringLiteral("STORESCP"),
                                             QStringLiteral("TESKCLIENT")));
    // Added before the storage contexts, so it comes first in the list, and the total is 1 + 112 =
    // 113.
    ASSERT_NE(extra.AddPresentationContext(QString::fromLatin1(UID_EncapsulatedPDFStorage),
                                           {QString::fromLatin1(UID_LittleEndianExplicitTransferSyntax)}),
              0);
    ASSERT_TRUE(ProposeStoreContexts(extra));
    extraOpened = extra.Open();
    ASSERT_TRUE(extraOpened.Ok()) << extraOpened.Describe().toStdString();
    const std::vector<ContextInfo> infos = ContextInfoList(extra);
    ASSERT_EQ(infos.size(), 113u);
    EXPECT_EQ(infos[0].sopCode, 0);
    EXPECT_TRUE(infos[0].accepted);
    // Code 0 is shared by all classes the table lacks. If it matched this accepted context, a file
    // of any such class would be sent as an encapsulated PDF.
    EXPECT_EQ(FindStoreContext(extra, 0, UID_LittleEndianExplicitTransferSyntax).id, 0);
    EXPECT_TRUE(extra.Release().Ok());

    storescp.Stop();
    EXPECT_TRUE(QDir(received.path()).entryList(QDir::Files).isEmpty());
}

// ---- the peer's status ----

TEST_F(DicomStoreTest, PeersStatusAndCommentAreKeptExactly)
{
    const struct
    {
        const char* status;
        uint16_t value;
        const char* comment;
        bool sent;
        bool warning;
    } cases[] = {
        {"0000", 0x0000, nullptr, true, false},
        {"B000", 0xB000, "coercion of data elements", true, true},
        {"B007", 0xB007, nullptr, true, true},
        {"A700", 0xA700, "out of resources", false, false},
        {"A900", 0xA900, nullptr, false, false},
        {"C000", 0xC000, "cannot understand", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        QStringList args{QStringLiteral("--status"), QLatin1String(c.status)};
        if (c.comment)
            args << QStringLiteral("--comment") << QLatin1String(c.comment);
        // A new peer for each case, because the status it answers with is fixed by its command
        // line.
        DicomPeer peer;
        ASSERT_TRUE(peer.Start(kStatusScp, args));
        Outcome opened;
        auto a = OpenStore(peer.Port(), &opened);
        ASSERT_TRUE(opened.Ok()) << opened.Describe().toStdString();

        const Sent sent = Send(*a, F("jpeg-baseline"));
        ASSERT_TRUE(sent.write.Ok()) << sent.write.Describe().toStdString();
        // A response arrived: its status, whatever it is, is the peer's.
        ASSERT_EQ(sent.response.kind, OutcomeKind::Success) << sent.response.Describe().toStdString();
        EXPECT_TRUE(sent.response.hasStatus);
        EXPECT_EQ(sent.response.status, c.value);
        EXPECT_EQ(sent.response.errorComment, c.comment ? QLatin1String(c.comment) : QString());
        // The kind above says that an answer came; whether the file counts as stored is decided
        // here from the status. A700 is thus a successful exchange and a failed store.
        EXPECT_EQ(IsStoreStatusSent(sent.response.status), c.sent);
        EXPECT_EQ(IsStoreWarning(sent.response.status), c.warning);
        // A failure status concerns one file. The association stays open so that others could
        // follow.
        EXPECT_TRUE(a->IsOpen());
        EXPECT_TRUE(a->Release().Ok());

        // The peer is a separate process whose output arrives with a delay. Waiting for its last
        // line makes sure the "store" line is there to be parsed.
        ASSERT_TRUE(peer.WaitForOutput(QStringLiteral("released")));
        const std::vector<PeerStore> got = PeerStores(peer.Output());
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].messageId, int(sent.messageId));
        EXPECT_EQ(got[0].sopClass.toLatin1(), kSecondaryCapture);
        EXPECT_EQ(got[0].sopInstance.toLatin1(), sent.instanceUid);
        EXPECT_EQ(got[0].transferSyntax.toLatin1(), QByteArray(UID_JPEGProcess1TransferSyntax));
        EXPECT_EQ(got[0].priority, 0) << "priority MEDIUM";
    }
}

TEST_F(DicomStoreTest, FilesOverOneAssociationCarryFreshMessageIds)
{
    DicomPeer peer;
    ASSERT_TRUE(peer.Start(kStatusScp, {QStringLiteral("--status"), QStringLiteral("0000")}));
    Outcome opened;
    auto a = OpenStore(peer.Port(), &opened);
    ASSERT_TRUE(opened.Ok()) << opened.Describe().toStdString();
    // The first file is sent again at the end, so the instance UID repeats while the Message ID
    // must still be new.
    const char* names[] = {"explicit-le", "rle", "explicit-le"};
    std::vector<Sent> sent;
    for (const char* name : names) {
        sent.push_back(Send(*a, F(name)));
        ASSERT_TRUE(sent.back().response.Ok()) << name << ": " << sent.back().response.Describe().toStdString();
    }
    EXPECT_TRUE(a->Release().Ok());
    ASSERT_TRUE(peer.WaitForOutput(QStringLiteral("released")));
    const std::vector<PeerStore> got = PeerStores(peer.Output());
    ASSERT_EQ(got.size(), sent.size());
    std::set<int> ids;
    // Pairs both lists by position, which works because each file was answered before the next was
    // sent.
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].messageId, int(sent[i].messageId));
        EXPECT_EQ(got[i].sopInstance.toLatin1(), sent[i].instanceUid);
        EXPECT_EQ(got[i].transferSyntax.toLatin1(), sent[i].transferSyntax);
        EXPECT_TRUE(ids.insert(got[i].messageId).second) << "Message ID " << got[i].messageId << " used twice";
    }
}

TEST_F(DicomStoreTest, ResponseToAnotherRequestOrNoneAbortsTheAssociation)
{
    // In the first case the peer adds 1 to the Message ID in its answer; in the second it stays
    // silent until the client's timeout runs out.
    const struct
    {
        const char* name;
        QStringList args;
    } cases[] = {
        {"wrong Message ID", {QStringLiteral("--reply-id-offset"), QStringLiteral("1")}},
        {"no response", {QStringLiteral("--no-reply")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DicomPeer peer;
        ASSERT_TRUE(peer.Start(kStatusScp, c.args));
        Outcome opened;
        // Two seconds instead of 30, since the silent peer makes the client wait for the full
        // time.
        auto a = OpenStore(peer.Port(), &opened, 2);
        ASSERT_TRUE(opened.Ok()) << opened.Describe().toStdString();
        const Sent sent = Send(*a, F("explicit-le"));
        ASSERT_TRUE(sent.write.Ok()) << sent.write.Describe().toStdString();
        EXPECT_EQ(sent.response.kind, OutcomeKind::NoResponse) << sent.response.Describe().toStdString();
        // The wrongly numbered answer did carry a status, but it belongs to another request and
        // must not be passed on as this file's.
        EXPECT_FALSE(sent.response.hasStatus);
        EXPECT_FALSE(a->IsOpen());
        // The client ends with an abort, not a release: a late answer could otherwise be taken for
        // the reply to a later request.
        EXPECT_TRUE(peer.WaitForOutput(QStringLiteral("aborted"))) << peer.Output().toStdString();
        // The request itself did arrive, so NoResponse does not mean that the peer has not stored
        // the file.
        EXPECT_EQ(PeerStores(peer.Output()).size(), 1u);
    }
}

TEST_F(DicomStoreTest, StatusesThatCountAsSent)
{
    // Four values count as sent: 0000, B000, B006 and B007, the last three with a warning. B001
    // shows that the rest of the B range is not included, and FF00, the pending status, shows that
    // unfinished is not sent.
    const struct
    {
        uint16_t status;
        bool sent;
        bool warning;
    } cases[] = {
        {0x0000, true, false}, {0xB000, true, true},   {0xB006, true, true},   {0xB007, true, true},
        {0xB001, false, false}, {0x0001, false, false}, {0x0107, false, false}, {0xA700, false, false},
        {0xA7FF, false, false}, {0xA900, false, false}, {0xA9FF, false, false}, {0xC000, false, false},
        {0xCFFF, false, false}, {0x0110, false, false}, {0x0122, false, false}, {0x0211, false, false},
        {0xFF00, false, false}, {0xFE00, false, false}, {0xFFFF, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsStoreStatusSent(c.status), c.sent) << std::hex << c.status;
        EXPECT_EQ(IsStoreWarning(c.status), c.warning) << std::hex << c.status;
    }
}

// ---- files ----

TEST_F(DicomStoreTest, WhatIsNotAPart10FileDoesNotRead)
{
    // Each name fails for its own reason: not DICOM at all, no bytes, a cut-off end, no meta
    // header, and a path where no file was made.
    for (const char* name : {"text", "empty", "truncated", "no-meta", "missing"}) {
        SCOPED_TRACE(name);
        StoreFile file;
        QString error;
        EXPECT_FALSE(file.Read(F(name), &error));
        EXPECT_FALSE(file.IsRead());
        // The message must name the path, so that a user sending many files can tell which one
        // failed.
        EXPECT_TRUE(error.contains(F(name))) << error.toStdString();
        EXPECT_TRUE(file.SopClassUid().isEmpty());
        EXPECT_TRUE(file.SopInstanceUid().isEmpty());
        EXPECT_TRUE(file.TransferSyntaxUid().isEmpty());
    }
    // A good file read after a failed one is read in full.
    StoreFile file;
    // The error pointer may be left out. The same object is then read again to show that a failure
    // leaves nothing behind that spoils the next reading.
    ASSERT_FALSE(file.Read(F("text")));
    ASSERT_TRUE(file.Read(F("rle")));
    EXPECT_EQ(file.SopClassUid(), kSecondaryCapture);
    EXPECT_EQ(file.TransferSyntaxUid(), QByteArray(UID_RLELosslessTransferSyntax));
}

TEST_F(DicomStoreTest, FileWithoutAUsableInstanceUidReadsButIsNotSent)
{
    DicomPeer peer;
    ASSERT_TRUE(peer.Start(kStatusScp, {}));
    Outcome opened;
    auto a = OpenStore(peer.Port(), &opened);
    ASSERT_TRUE(opened.Ok()) << opened.Describe().toStdString();
    // The context fits both files in class and syntax, so the refusal below can come only from
    // their instance UIDs.
    const ContextInfo context = FindStoreContext(*a, 65, UID_LittleEndianExplicitTransferSyntax);
    ASSERT_NE(context.id, 0);

    StoreFile noInstance;
    ASSERT_TRUE(noInstance.Read(F("no-instance")));
    EXPECT_TRUE(noInstance.SopInstanceUid().isEmpty());
    EXPECT_EQ(noInstance.SopClassUid(), kSecondaryCapture);
    EXPECT_EQ(noInstance.TransferSyntaxUid(), QByteArray(UID_LittleEndianExplicitTransferSyntax));

    StoreFile longInstance;
    ASSERT_TRUE(longInstance.Read(F("long-instance")));
    // The reader hands over the 72 characters uncut. Rejecting them is left to WriteStoreRequest;
    // shortening them here would name a different instance.
    EXPECT_EQ(longInstance.SopInstanceUid().size(), 72);

    for (StoreFile* file : {&noInstance, &longInstance}) {
        // Starts at a value other than 0, so that the check below proves the id was reset.
        uint16_t id = 5;
        const Outcome w = WriteStoreRequest(*a, context.id, *file, &id);
        EXPECT_EQ(w.kind, OutcomeKind::IncompleteInput) << w.Describe().toStdString();
        EXPECT_EQ(id, 0);
        // The UID is checked before anything goes on the wire, so the peer sees no half-sent
        // request and the association remains usable.
        EXPECT_TRUE(a->IsOpen());
    }
    // The association is still good for a proper file.
    EXPECT_TRUE(Send(*a, F("explicit-le")).response.Ok());
    EXPECT_TRUE(a->Release().Ok());
    ASSERT_TRUE(peer.WaitForOutput(QStringLiteral("released")));
    // One request for three attempts: the peer received the proper file and nothing of the two
    // refused ones.
    EXPECT_EQ(PeerStores(peer.Output()).size(), 1u);
}

} // namespace
