// The print exchanges against DCMTK's print server dcmprscp: the one proposed context, the N-CREATE, N-SET,
// N-ACTION and N-DELETE responses with their statuses as sent, the image box data set built from a file, and what
// the server stored, read back with dcmdump.
#include "DicomPrint.h"
#include "DicomStore.h"
#include "common/PrintPeer.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

using namespace dicomkit;

namespace {

// The film box response lists its image boxes as items that hold a class and an instance UID; the
// tests read both with these tags to address the image box in the next request.
constexpr uint32_t kRefImageBoxSeq = PrintTag(0x2010, 0x0510);
constexpr uint32_t kRefFilmSessionSeq = PrintTag(0x2010, 0x0500);
constexpr uint32_t kRefSopClass = PrintTag(0x0008, 0x1150);
constexpr uint32_t kRefSopInstance = PrintTag(0x0008, 0x1155);
constexpr uint32_t kGrayImageSeq = PrintTag(0x2020, 0x0110);

// Returns an association that is prepared but not yet open: the caller still has to call Open, and
// gets null when the context could not be proposed. Without a title the server's own is used, and
// the same title serves as called and calling.
std::unique_ptr<Association> OpenTo(const PrintPeer& peer, const QString& called = QString())
{
    const QString ae = called.isEmpty() ? peer.AeTitle() : called;
    auto a = std::make_unique<Association>(PrintAssociationConfig(QStringLiteral("127.0.0.1"), peer.Port(), ae, ae));
    if (!ProposePrintContext(*a))
        return nullptr;
    return a;
}

// The attributes of a film session. The medium is a parameter so that a test can ask for one the
// printer does not offer while the rest stays valid.
PrintData SessionData(const QByteArray& medium = "BLUE FILM")
{
    PrintData d;
    d.PutText(PrintTag(0x2000, 0x0010), "1");
    d.PutText(PrintTag(0x2000, 0x0020), "MED");
    d.PutText(PrintTag(0x2000, 0x0030), medium);
    d.PutText(PrintTag(0x2000, 0x0040), "PROCESSOR");
    d.PutText(PrintTag(0x2000, 0x0050), "Dicom Printer");
    return d;
}

// The film box names the session it belongs to by class and instance UID. The session therefore
// has to be created first, and the instance UID from its response is passed in here.
PrintData FilmBoxData(const QByteArray& format, const QByteArray& session)
{
    PrintData d;
    d.PutText(PrintTag(0x2010, 0x0010), format);
    d.PutText(PrintTag(0x2010, 0x0040), "PORTRAIT");
    d.PutText(PrintTag(0x2010, 0x0050), "11INX14IN");
    d.PutText(PrintTag(0x2010, 0x0060), "CUBIC");
    d.PutText(PrintTag(0x2010, 0x0100), "BLACK");
    d.PutText(PrintTag(0x2010, 0x0110), "BLACK");
    PrintData ref;
    ref.PutText(kRefSopClass, kFilmSessionSopClass);
    ref.PutText(kRefSopInstance, session);
    // The item is moved into the sequence, so ref must not be used after this line.
    d.PutItem(kRefFilmSessionSeq, std::move(ref));
    return d;
}

} // namespace

// Checks the values without a network first, then the negotiation. Film session, film box and
// image box requests all travel in the context of the one print meta class, so a single proposal
// has to be enough.
TEST(DicomPrint, AssociationValuesAndTheOneProposedContext)
{
    const AssociationConfig c = PrintAssociationConfig(QStringLiteral("printer.local"), 10400, QStringLiteral("CALLED"),
                                                       QStringLiteral("CALLING"));
    EXPECT_EQ(c.peerAddress, QStringLiteral("printer.local"));
    EXPECT_EQ(c.peerPort, 10400);
    EXPECT_EQ(c.calledAeTitle, QStringLiteral("CALLED"));
    EXPECT_EQ(c.callingAeTitle, QStringLiteral("CALLING"));
    EXPECT_EQ(c.maxPduLength, 32768);
    EXPECT_EQ(c.acseTimeoutSec, 60);
    EXPECT_EQ(c.dimseTimeoutSec, 45);
    EXPECT_EQ(c.connectTimeoutSec, 30);
    EXPECT_EQ(c.applicationContextName, QStringLiteral("1.2.840.10008.3.1.1.1"));
    EXPECT_EQ(c.implementationVersionName, QStringLiteral("Tesk-Zirure"));
    // A valid UID: numeric components without leading zeros, and the same as the storage client's.
    const QRegularExpression uid(QStringLiteral("^(0|[1-9][0-9]*)(\\.(0|[1-9][0-9]*))+$"));
    EXPECT_TRUE(uid.match(c.implementationClassUid).hasMatch()) << c.implementationClassUid.toStdString();
    // DICOM limits a UID to 64 characters.
    EXPECT_LE(c.implementationClassUid.size(), 64);
    // The arguments are placeholders; only the implementation class UID, which should be shared by
    // both clients, is compared.
    EXPECT_EQ(c.implementationClassUid,
              StoreAssociationConfig(QStringLiteral("h"), 1, QStringLiteral("A"), QStringLiteral("B")).implementationClassUid);

    PrintPeer peer;
    ASSERT_TRUE(peer.Start());
    auto a = OpenTo(peer);
    ASSERT_TRUE(a);
    EXPECT_EQ(FindPrintContext(*a).id, 0); // not open yet
    const Outcome o = a->Open();
    ASSERT_TRUE(o.Ok()) << o.Describe().toStdString();
    const std::vector<ContextInfo> contexts = ContextInfoList(*a);
    ASSERT_EQ(contexts.size(), 1u);
    EXPECT_EQ(contexts[0].abstractSyntax, QLatin1String(kPrintMetaSopClass));
    EXPECT_TRUE(contexts[0].accepted);
    const AcceptedContext pc = FindPrintContext(*a);
    EXPECT_EQ(pc.id, contexts[0].id);
    EXPECT_EQ(pc.abstractSyntax, QLatin1String(kPrintMetaSopClass));
    EXPECT_TRUE(a->Release().Ok());
}

// The complete print job in the order the service requires: session, film box, image box content,
// print, delete. Each step takes its UIDs from the response before it, so the early checks are
// assertions that stop the test. Afterwards the server's files show whether the values arrived.
TEST(DicomPrint, FilmSessionFilmBoxImageBoxPrintAndDelete)
{
    PrintPeer peer;
    ASSERT_TRUE(peer.Start());
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("img.dcm"));
    // WriteImage reports success with an empty string. The 20 rows and 30 columns are looked up
    // again in the stored image at the end.
    ASSERT_EQ(PrintPeer::WriteImage(image, 20, 30, 5), QString());

    auto a = OpenTo(peer);
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->Open().Ok());

    const PrintData session = SessionData();
    // The instance UID is left empty, so the server chooses one and returns it as the affected
    // instance. Without it, the film box could not refer to the session.
    PrintResponse s = PrintCreate(*a, kFilmSessionSopClass, QByteArray(), &session);
    EXPECT_EQ(s.writeCode, kPrintWritten);
    ASSERT_EQ(s.readCode, kPrintPartRead) << s.outcome.Describe().toStdString();
    ASSERT_EQ(s.status, 0) << peer.Output().toStdString();
    EXPECT_TRUE(s.outcome.Ok());
    EXPECT_TRUE(s.outcome.hasStatus);
    EXPECT_FALSE(s.FailureStatus());
    ASSERT_TRUE(s.hasAffectedInstance);
    EXPECT_FALSE(s.affectedSopInstanceUid.isEmpty());
    EXPECT_NE(s.messageId, 0);

    // The format asks for 2 columns and 3 rows, so the server has to create 2 x 3 = 6 image boxes
    // and list them in its response.
    const PrintData box = FilmBoxData("STANDARD\\2,3", s.affectedSopInstanceUid);
    PrintResponse b = PrintCreate(*a, kFilmBoxSopClass, QByteArray(), &box);
    ASSERT_TRUE(b.Read()) << b.outcome.Describe().toStdString();
    EXPECT_EQ(b.status, 0);
    // Each request needs its own message id, because a response refers to its request by that
    // number.
    EXPECT_NE(b.messageId, s.messageId);
    ASSERT_TRUE(b.hasAffectedInstance);
    ASSERT_TRUE(b.dataset);
    ASSERT_EQ(b.dataset->ItemCount(kRefImageBoxSeq), 6);
    for (int j = 0; j < 6; ++j) {
        bool found = false;
        // The class of a grayscale image box. The found flag separates an element that is missing
        // from one that is merely empty.
        EXPECT_EQ(b.dataset->ItemText(kRefImageBoxSeq, j, kRefSopClass, &found), QByteArray("1.2.840.10008.5.1.1.4"));
        EXPECT_TRUE(found);
        EXPECT_FALSE(b.dataset->ItemText(kRefImageBoxSeq, j, kRefSopInstance).isEmpty());
    }

    PrintData set;
    std::vector<uint32_t> missing;
    // Position 1 is the first of the six boxes. The other five stay empty, which is why one stored
    // image is expected later.
    ASSERT_EQ(BuildImageBoxSet(image, 1, "0.00", &set, &missing), ImageBoxBuild::Built);
    EXPECT_TRUE(missing.empty());
    const QByteArray boxClass = b.dataset->ItemText(kRefImageBoxSeq, 0, kRefSopClass);
    const QByteArray boxInstance = b.dataset->ItemText(kRefImageBoxSeq, 0, kRefSopInstance);
    // The image box already exists on the server, so it is filled with N-SET under the UIDs from
    // the film box response instead of being created.
    PrintResponse n = PrintSet(*a, boxClass, boxInstance, set);
    ASSERT_TRUE(n.Read()) << n.outcome.Describe().toStdString();
    EXPECT_EQ(n.status, 0);

    // Action type 1 on a film box is the print request. It comes after the image box is filled,
    // since it prints what the box holds at that moment.
    PrintResponse p = PrintAction(*a, kFilmBoxSopClass, b.affectedSopInstanceUid, 1);
    ASSERT_TRUE(p.Read()) << p.outcome.Describe().toStdString();
    EXPECT_EQ(p.status, 0);
    PrintResponse d = PrintDelete(*a, kFilmBoxSopClass, b.affectedSopInstanceUid);
    ASSERT_TRUE(d.Read()) << d.outcome.Describe().toStdString();
    EXPECT_EQ(d.status, 0);
    EXPECT_TRUE(a->Release().Ok());
    // Stopped before its files are counted, so that the stored print and its image are no longer
    // being written.
    peer.Stop();

    // One printed film box with one image: the server's stored print and its hardcopy image.
    const QStringList prints = peer.StoredPrints();
    const QStringList images = peer.StoredImages();
    // An assertion, because prints[0] is read below.
    ASSERT_EQ(prints.size(), 1) << peer.Output().toStdString() << peer.AllFiles().toStdString();
    // The film session as the server's message dump shows it.
    const QString dump = peer.Output();
    EXPECT_TRUE(dump.contains(QStringLiteral("(2000,0030) CS [BLUE FILM]"))) << dump.toStdString();
    EXPECT_TRUE(dump.contains(QStringLiteral("(2000,0020) CS [MED]")));
    // The server's own list of requests shows that each call sent exactly one message, in this
    // order.
    EXPECT_EQ(peer.Incoming(), (QStringList{QStringLiteral("N-CREATE RQ"), QStringLiteral("N-CREATE RQ"),
                                            QStringLiteral("N-SET RQ"), QStringLiteral("N-ACTION RQ"),
                                            QStringLiteral("N-DELETE RQ")}));
    ASSERT_EQ(images.size(), 1);
    EXPECT_EQ(PrintPeer::Value(prints[0], QStringLiteral("2010,0010")), QStringLiteral("STANDARD\\2,3"));
    // The path leads into the first item of the sequence, where the stored print keeps the values
    // set for image box 1.
    EXPECT_EQ(PrintPeer::Value(prints[0], QStringLiteral("2130,0040[0].2020,0030")), QStringLiteral("0.00"));
    EXPECT_EQ(PrintPeer::Value(prints[0], QStringLiteral("2130,0040[0].2020,0010")), QStringLiteral("1"));
    EXPECT_EQ(PrintPeer::Value(images[0], QStringLiteral("0028,0010")), QStringLiteral("20"));
    EXPECT_EQ(PrintPeer::Value(images[0], QStringLiteral("0028,0011")), QStringLiteral("30"));
}

// Three requests that the server refuses for different reasons, all on one association. Read()
// stays true each time, since a refusal is a complete response; the failure shows in the status.
TEST(DicomPrint, FailureStatusesAreKeptAsSent)
{
    PrintPeer peer;
    ASSERT_TRUE(peer.Start());
    auto a = OpenTo(peer);
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->Open().Ok());

    // A medium the printer does not offer.
    const PrintData badSession = SessionData("GOLD FILM");
    PrintResponse s = PrintCreate(*a, kFilmSessionSopClass, QByteArray(), &badSession);
    ASSERT_TRUE(s.Read()) << s.outcome.Describe().toStdString();
    EXPECT_TRUE(s.FailureStatus()) << std::hex << s.status;
    EXPECT_FALSE(s.WarningStatus());
    EXPECT_EQ(s.outcome.kind, OutcomeKind::StatusNotSuccess);
    EXPECT_TRUE(s.outcome.hasStatus);
    // The status is kept both in the response and in its outcome, and the two have to agree.
    EXPECT_EQ(s.outcome.status, s.status);
    EXPECT_TRUE(a->IsOpen()); // a clean answer keeps the association

    // A valid session on the same association, which the next request needs: with a proper session
    // reference, only the display format is left to refuse.
    const PrintData session = SessionData();
    PrintResponse ok = PrintCreate(*a, kFilmSessionSopClass, QByteArray(), &session);
    ASSERT_TRUE(ok.Read());
    ASSERT_EQ(ok.status, 0);

    // A display format the printer does not list.
    const PrintData box = FilmBoxData("STANDARD\\5,5", ok.affectedSopInstanceUid);
    PrintResponse b = PrintCreate(*a, kFilmBoxSopClass, QByteArray(), &box);
    ASSERT_TRUE(b.Read());
    EXPECT_TRUE(b.FailureStatus()) << std::hex << b.status;

    // Print of a film box that does not exist.
    PrintResponse p = PrintAction(*a, kFilmBoxSopClass, "1.2.3.4.5", 1);
    ASSERT_TRUE(p.Read());
    EXPECT_TRUE(p.FailureStatus()) << std::hex << p.status;
    EXPECT_TRUE(a->Release().Ok());
}

// Three ways to be without a usable association: rejected by the peer, no context accepted, and
// the connection lost while open. The print calls have to report each by their codes and must not
// invent a status.
TEST(DicomPrint, RefusedAndClosedAssociations)
{
    {
        // storescp refusing every association.
        DicomPeer refusing;
        ASSERT_TRUE(refusing.Start(QStringLiteral("storescp"), {QStringLiteral("--refuse")}));
        Association a(PrintAssociationConfig(QStringLiteral("127.0.0.1"), refusing.Port(), QStringLiteral("PRINTER"),
                                             QStringLiteral("PRINTER")));
        // Proposing is local and succeeds before any connection exists; the refusal comes with
        // Open.
        ASSERT_TRUE(ProposePrintContext(a));
        const Outcome o = a.Open();
        EXPECT_EQ(o.kind, OutcomeKind::AssociationRejected) << o.Describe().toStdString();
        EXPECT_EQ(FindPrintContext(a).id, 0);
        const PrintData session = SessionData();
        PrintResponse s = PrintCreate(a, kFilmSessionSopClass, QByteArray(), &session);
        // With no open association neither half of the exchange takes place, so the write and the
        // read carry the same code.
        EXPECT_EQ(s.writeCode, kPrintNotOpen);
        EXPECT_EQ(s.readCode, kPrintNotOpen);
        EXPECT_FALSE(s.outcome.hasStatus);
        EXPECT_FALSE(s.dataset);
    }
    {
        // A storage server accepts no print context.
        DicomPeer store;
        QTemporaryDir out;
        ASSERT_TRUE(store.Start(QStringLiteral("storescp"), {QStringLiteral("-od"), out.path()}));
        Association a(PrintAssociationConfig(QStringLiteral("127.0.0.1"), store.Port(), QStringLiteral("STORESCP"),
                                             QStringLiteral("STORESCP")));
        ASSERT_TRUE(ProposePrintContext(a));
        // The print context is the only one proposed, so once the peer turns it down nothing is
        // left to use and Open fails.
        const Outcome o = a.Open();
        EXPECT_FALSE(o.Ok());
        EXPECT_EQ(FindPrintContext(a).id, 0);
    }
    {
        // The server goes away while the association is open: the read sees the connection gone.
        PrintPeer peer;
        ASSERT_TRUE(peer.Start());
        auto a = OpenTo(peer);
        ASSERT_TRUE(a);
        ASSERT_TRUE(a->Open().Ok());
        // Ends the server without a release, so this side still believes the association to be
        // open when it sends the next request.
        peer.Stop();
        const PrintData session = SessionData();
        PrintResponse s = PrintCreate(*a, kFilmSessionSopClass, QByteArray(), &session);
        // The write code is not checked: TCP can take a write although the other side has gone,
        // and the loss then appears at the read.
        EXPECT_FALSE(s.Read());
        EXPECT_EQ(s.readCode, kPrintConnectionReset) << s.outcome.Describe().toStdString();
        EXPECT_FALSE(a->IsOpen()); // aborted after a failed read
        PrintResponse again = PrintDelete(*a, kFilmBoxSopClass, "1.2.3");
        EXPECT_EQ(again.writeCode, kPrintNotOpen);
        EXPECT_EQ(again.readCode, kPrintNotOpen);
    }
}

// Builds the image box data set without a server: first from a complete file, then from files
// lacking pixel elements, and last from files that cannot be read. When building fails, the output
// has to stay empty.
TEST(DicomPrint, ImageBoxSetFromAFile)
{
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("img.dcm"));
    ASSERT_EQ(PrintPeer::WriteImage(image, 8, 12), QString());
    PrintData set;
    // Filled beforehand, so the check for empty below shows that the function clears the list and
    // does not just leave it alone.
    std::vector<uint32_t> missing{1, 2};
    ASSERT_EQ(BuildImageBoxSet(image, 4, "120.50", &set, &missing), ImageBoxBuild::Built);
    EXPECT_TRUE(missing.empty());
    // Compares the complete list, so an additional or misplaced element fails the test too.
    EXPECT_EQ(set.Tags(), (std::vector<uint32_t>{PrintTag(0x2020, 0x0010), PrintTag(0x2020, 0x0030), kGrayImageSeq}));
    EXPECT_EQ(set.Text(PrintTag(0x2020, 0x0010)), QByteArray("4"));
    EXPECT_EQ(set.Text(PrintTag(0x2020, 0x0030)), QByteArray("120.50"));
    ASSERT_EQ(set.ItemCount(kGrayImageSeq), 1);
    const struct
    {
        uint32_t tag;
        QByteArray value;
    } expected[] = {
        {PrintTag(0x0028, 0x0002), "1"},   {PrintTag(0x0028, 0x0004), "MONOCHROME2"},
        {PrintTag(0x0028, 0x0010), "8"},   {PrintTag(0x0028, 0x0011), "12"},
        {PrintTag(0x0028, 0x0034), "1\\1"}, // its own value, not the file's 2\3
        {PrintTag(0x0028, 0x0100), "8"},   {PrintTag(0x0028, 0x0101), "8"},
        {PrintTag(0x0028, 0x0102), "7"},   {PrintTag(0x0028, 0x0103), "0"},
    };
    for (const auto& e : expected) {
        bool found = false;
        EXPECT_EQ(set.ItemText(kGrayImageSeq, 0, e.tag, &found), e.value) << std::hex << e.tag;
        EXPECT_TRUE(found);
    }
    // Only the presence of the pixel data is checked, through the flag; its content is not
    // compared.
    bool pixels = false;
    set.ItemText(kGrayImageSeq, 0, PrintTag(0x7FE0, 0x0010), &pixels);
    EXPECT_TRUE(pixels);

    // Missing pixel elements are listed in the item's order; nothing is built.
    const struct
    {
        const char* name;
        // Names of the elements to leave out of the written file, deliberately not in tag order.
        // In the second row Rows is dropped first, yet (0028,0004) is expected before (0028,0010),
        // so the order has to come from the item.
        QStringList drop;
        std::vector<uint32_t> missing;
    } cases[] = {
        {"no pixel data", {QStringLiteral("PixelData")}, {PrintTag(0x7FE0, 0x0010)}},
        {"no rows, no photometric",
         {QStringLiteral("Rows"), QStringLiteral("PhotometricInterpretation")},
         {PrintTag(0x0028, 0x0004), PrintTag(0x0028, 0x0010)}},
        {"no bits",
         {QStringLiteral("HighBit"), QStringLiteral("BitsStored"), QStringLiteral("BitsAllocated"),
          QStringLiteral("PixelRepresentation"), QStringLiteral("SamplesPerPixel"), QStringLiteral("Columns")},
         {PrintTag(0x0028, 0x0002), PrintTag(0x0028, 0x0011), PrintTag(0x0028, 0x0100), PrintTag(0x0028, 0x0101),
          PrintTag(0x0028, 0x0102), PrintTag(0x0028, 0x0103)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".dcm"));
        ASSERT_EQ(PrintPeer::WriteImage(path, 8, 12, 0, c.drop), QString());
        PrintData out;
        std::vector<uint32_t> got;
        EXPECT_EQ(BuildImageBoxSet(path, 1, "", &out, &got), ImageBoxBuild::PixelsMissing);
        EXPECT_EQ(got, c.missing);
        EXPECT_TRUE(out.IsEmpty());
    }

    // An existing file with other content and a file that does not exist have to give the same
    // result.
    const QString junk = dir.filePath(QStringLiteral("junk.dcm"));
    {
        // The inner scope closes the file, so its text is on disk before it is read.
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("this is not a DICOM file");
    }
    PrintData out;
    EXPECT_EQ(BuildImageBoxSet(junk, 1, "", &out, &missing), ImageBoxBuild::FileUnreadable);
    EXPECT_EQ(BuildImageBoxSet(dir.filePath(QStringLiteral("absent.dcm")), 1, "", &out, &missing),
              ImageBoxBuild::FileUnreadable);
    // Checked after both calls, so neither of them may have left a partly built set.
    EXPECT_TRUE(out.IsEmpty());
}
