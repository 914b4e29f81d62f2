// The association class against DCMTK's own storescp and wlmscpfs, a silent peer and a peer that never answers
// the TCP handshake.
#include "DicomAssociation.h"
#include "LoopbackPeer.h"
#include "SmallImage.h"
#include "common/DicomPeer.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/cond.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace dicomkit;

namespace {

// DCMTK defines these UIDs as plain C strings; they are converted once here because the
// association's interface takes QString.
const QString kVerification = QString::fromLatin1(UID_VerificationSOPClass);
const QString kSecondaryCapture = QString::fromLatin1(UID_SecondaryCaptureImageStorage);
const QString kWorklist = QString::fromLatin1(UID_FINDModalityWorklistInformationModel);

// Runs dcmdump from the search path and waits up to 30 s for it. Error output is merged into the
// returned text, so a failed dump shows up in the message of the test that searches it. If the
// program cannot be started the result is empty, and a caller's search for a value fails.
QString Dump(const QString& path)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("dcmdump"), {path});
    p.waitForFinished(30000);
    return QString::fromLocal8Bit(p.readAll());
}

// The steady clock keeps the measured waits independent of adjustments to the system time, on
// which the upper and lower bounds in the tests would otherwise depend.
double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A loopback port whose accept queue is full: the kernel drops further handshakes, so a connect there waits
// until its own bound ends.
class UnansweredPeer
{
public:
    // Binds a listener, reads back its port and then opens connections that are not accepted until
    // one stays pending. True means that a connect to Port() will now hang; false means that the
    // port could not be set up or that sixteen connects did not fill the queue.
    bool Start()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0 from this initialisation, so bind picks a free one. getsockname then
        // writes the chosen port back into the same structure, which the connects below use as
        // their target.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        // The calls depend on one another from left to right, and the first failure ends the
        // chain. A backlog of 0 keeps the accept queue as short as the kernel allows, so few
        // fillers are needed.
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), len) != 0
            || ::listen(m_listener, 0) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return false;
        m_port = ntohs(addr.sin_port);
        // Fill the queue until a handshake no longer completes.
        for (int i = 0; i < 16; ++i) {
            // Non-blocking, so that connect returns at once and the wait for the handshake can be
            // bounded by poll.
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            // Stored before the connect, so the destructor closes it whichever way the loop is
            // left.
            m_fillers.push_back(s);
            if (::connect(s, reinterpret_cast<sockaddr*>(&addr), len) == 0)
                continue;
            // A pending connect reports its end through POLLOUT. No event within 300 ms means that
            // the handshake was not answered, which is the state wanted. If an event does arrive,
            // this filler is finished and the next one is tried.
            pollfd pfd{s, POLLOUT, 0};
            if (::poll(&pfd, 1, 300) == 0)
                return true;
        }
        return false;
    }
    // The object has to outlive the connects aimed at its port: once the listener is closed, the
    // kernel refuses new connections instead of leaving them unanswered.
    ~UnansweredPeer()
    {
        for (int s : m_fillers)
            ::close(s);
        if (m_listener >= 0)
            ::close(m_listener);
    }
    int Port() const { return m_port; }

private:
    // -1 marks that no socket was made, so the destructor skips the close.
    int m_listener = -1;
    int m_port = 0;
    std::vector<int> m_fillers;
};

// Result of one run on its own thread. The thread fills it and the test reads it after join, so it
// needs no lock.
struct Timed
{
    Outcome outcome;
    double seconds = 0;
};

// Opens, echoes and releases; the time is that of the whole run.
Timed OpenEchoRelease(const AssociationConfig& config)
{
    // Taken before the association is constructed, so that setup counts as part of the run.
    const auto start = std::chrono::steady_clock::now();
    Association a(config);
    a.AddPresentationContext(kVerification);
    Timed t;
    // Each step overwrites the outcome and runs only after the previous one succeeded. The result
    // is therefore that of the first failing step, or of the release when the whole run went well.
    // Against a silent peer, the time is that of Open alone.
    t.outcome = a.Open();
    if (t.outcome.Ok()) {
        t.outcome = a.Echo();
        if (t.outcome.Ok())
            t.outcome = a.Release();
    }
    // Read while the association still exists, so whatever its destructor does is not part of the
    // measured time.
    t.seconds = SecondsSince(start);
    return t;
}

} // namespace

// The plain life of an association: closed after construction, open after Open, and closed again
// after Release, when further calls return NotOpen without ending the test in an error. The peer's
// log confirms that the messages really arrived.
TEST(DicomAssociation, OpensEchoesAndReleasesAgainstStorescp)
{
    QTemporaryDir dir;
    DicomPeer peer;
    // The -v option makes storescp log the echo requests and the release that are looked up at the
    // end.
    ASSERT_TRUE(peer.Start(QStringLiteral("storescp"), {QStringLiteral("-v"), QStringLiteral("-od"), dir.path()}));
    Association a(Loopback(peer.Port()));
    // With a single transfer syntax proposed, the peer has no choice, so the accepted syntax below
    // can be compared with a fixed value.
    const int echoId = a.AddPresentationContext(kVerification, {QString::fromLatin1(UID_LittleEndianImplicitTransferSyntax)});
    EXPECT_EQ(echoId, 1);
    EXPECT_FALSE(a.IsOpen());

    const Outcome open = a.Open();
    ASSERT_TRUE(open.Ok()) << open.Describe().toStdString();
    EXPECT_TRUE(a.IsOpen());
    const AcceptedContext pc = a.FindAccepted(kVerification);
    EXPECT_EQ(pc.id, echoId);
    EXPECT_EQ(pc.transferSyntax, QString::fromLatin1(UID_LittleEndianImplicitTransferSyntax));
    // The lookup by class and the lookup by id have to lead to the same context.
    EXPECT_EQ(a.Accepted(echoId).abstractSyntax, kVerification);
    EXPECT_EQ(a.AddPresentationContext(kSecondaryCapture), 0); // no proposals once open

    // The second echo shows that the first one left the association usable. Both are counted again
    // in the peer's log.
    for (int i = 0; i < 2; ++i) {
        const Outcome echo = a.Echo();
        EXPECT_TRUE(echo.Ok()) << echo.Describe().toStdString();
        EXPECT_TRUE(echo.hasStatus);
        EXPECT_EQ(echo.status, 0);
    }
    EXPECT_TRUE(a.Release().Ok());
    EXPECT_FALSE(a.IsOpen());
    EXPECT_EQ(a.Echo().kind, OutcomeKind::NotOpen);
    EXPECT_EQ(a.Release().kind, OutcomeKind::NotOpen);

    // The peer is a separate process and may write its log after Release has returned here, so the
    // test waits for the line before it takes the text.
    EXPECT_TRUE(peer.WaitForOutput(QStringLiteral("Association Release")));
    const QString log = peer.Output();
    EXPECT_EQ(log.count(QStringLiteral("Received Echo Request")), 2) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Association Release")));
}

TEST(DicomAssociation, RejectionKeepsTheRejectValues)
{
    struct Case
    {
        QStringList args;
        QString applicationContext;
        int reason;
        // Serves both as the label of the failing row and as the text expected in rejectText.
        const char* text;
    };
    const Case cases[] = {
        {{QStringLiteral("--refuse")}, QStringLiteral("1.2.840.10008.3.1.1.1"), 1, "No Reason"},
        {{}, QStringLiteral("1.2.3.4"), 2, "App Context Name Not Supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QTemporaryDir dir;
        DicomPeer peer;
        // The row's own options come first; the output directory is added for both rows.
        ASSERT_TRUE(peer.Start(QStringLiteral("storescp"), c.args + QStringList{QStringLiteral("-od"), dir.path()}));
        AssociationConfig config = Loopback(peer.Port());
        config.applicationContextName = c.applicationContext;
        Association a(config);
        a.AddPresentationContext(kVerification);
        const Outcome o = a.Open();
        EXPECT_EQ(o.kind, OutcomeKind::AssociationRejected) << o.Describe().toStdString();
        EXPECT_EQ(o.conditionCode, DULC_ASSOCIATIONREJECTED);
        EXPECT_EQ(o.rejectResult, 1); // permanent
        EXPECT_EQ(o.rejectSource, 1); // service user
        EXPECT_EQ(o.rejectReason, c.reason);
        EXPECT_TRUE(o.rejectText.contains(QString::fromLatin1(c.text), Qt::CaseInsensitive)) << o.rejectText.toStdString();
        EXPECT_TRUE(o.Describe().contains(QStringLiteral("rejected")));
        EXPECT_FALSE(a.IsOpen());
    }
}

// Covers three degrees of a missing context: one of two refused, the only one refused, and none
// proposed. In the first case Open succeeds and only the refused class is unusable; in the other
// two Open fails, each with its own kind.
TEST(DicomAssociation, ContextThePeerDoesNotAcceptIsNotUsed)
{
    QTemporaryDir dir;
    DicomPeer peer;
    ASSERT_TRUE(peer.Start(QStringLiteral("storescp"), {QStringLiteral("-od"), dir.path()}));
    const QString unknown = QStringLiteral("1.2.826.0.1.3680043.9.7777.99");
    {
        Association a(Loopback(peer.Port()));
        a.AddPresentationContext(kVerification);
        // Presentation context ids are odd numbers in DICOM, so the second proposal gets 3 after
        // 1. The id is given on proposing and says nothing yet about acceptance, which the lookups
        // after Open report as id 0.
        const int unknownId = a.AddPresentationContext(unknown);
        EXPECT_EQ(unknownId, 3);
        ASSERT_TRUE(a.Open().Ok());
        EXPECT_EQ(a.FindAccepted(unknown).id, 0);
        EXPECT_EQ(a.Accepted(unknownId).id, 0);
        // A dataset of a class without an accepted context is not sent; the association stays usable.
        auto ds = SmallImage("1.2.826.0.1.3680043.9.7777.3");
        // Replaces the class that SmallImage set, so that Store looks for a context of the refused
        // class.
        ds->putAndInsertString(DCM_SOPClassUID, unknown.toLatin1().constData());
        const Outcome store = a.Store(*ds);
        EXPECT_EQ(store.kind, OutcomeKind::NoPresentationContext) << store.Describe().toStdString();
        // A status comes from the peer. Nothing was sent here, so there must be none.
        EXPECT_FALSE(store.hasStatus);
        EXPECT_TRUE(a.IsOpen());
        EXPECT_TRUE(a.Echo().Ok());
        EXPECT_TRUE(a.Release().Ok());
    }
    {
        // Nothing accepted at all: Open fails and leaves nothing open.
        Association a(Loopback(peer.Port()));
        a.AddPresentationContext(unknown);
        EXPECT_EQ(a.Open().kind, OutcomeKind::NoPresentationContext);
        EXPECT_FALSE(a.IsOpen());
    }
    {
        Association a(Loopback(peer.Port()));
        EXPECT_EQ(a.Open().kind, OutcomeKind::CreateFailed); // nothing proposed
    }
}

// Ends one association by Abort and one by leaving the scope. The peer has to see an abort both
// times and no release, so code that lets an open association go out of scope does not end it in
// the orderly way.
TEST(DicomAssociation, AbortAndDestructionAbortTheAssociation)
{
    QTemporaryDir dir;
    DicomPeer peer;
    ASSERT_TRUE(peer.Start(QStringLiteral("storescp"), {QStringLiteral("-v"), QStringLiteral("-od"), dir.path()}));
    {
        Association a(Loopback(peer.Port()));
        a.AddPresentationContext(kVerification);
        ASSERT_TRUE(a.Open().Ok());
        a.Abort();
        EXPECT_FALSE(a.IsOpen());
        EXPECT_EQ(a.Echo().kind, OutcomeKind::NotOpen);
        // A second Abort has to be harmless, because the destructor still runs afterwards on an
        // association that is already closed.
        a.Abort(); // nothing left to abort
    }
    {
        Association a(Loopback(peer.Port()));
        a.AddPresentationContext(kVerification);
        ASSERT_TRUE(a.Open().Ok());
    } // destroyed while open
    EXPECT_TRUE(peer.WaitForOutput(QStringLiteral("Association Aborted"), 2));
    const QString log = peer.Output();
    EXPECT_EQ(log.count(QStringLiteral("Association Aborted")), 2) << log.toStdString();
    // Rules out that the destructor sent a release before closing.
    EXPECT_FALSE(log.contains(QStringLiteral("Association Release")));
}

// Sends one dataset from memory and one from a file over the same association, with two unusable
// inputs before the release. The successful release shows that those inputs did not cost the
// association, and the two stored files show that they were not sent.
TEST(DicomAssociation, StoresADatasetAndAFileInAnAcceptedTransferSyntax)
{
    QTemporaryDir dir;
    QTemporaryDir out;
    DicomPeer peer;
    ASSERT_TRUE(peer.Start(QStringLiteral("storescp"), {QStringLiteral("-od"), out.path()}));
    Association a(Loopback(peer.Port()));
    // Only implicit little endian: the explicit-syntax file is converted on the way.
    a.AddPresentationContext(kSecondaryCapture, {QString::fromLatin1(UID_LittleEndianImplicitTransferSyntax)});
    ASSERT_TRUE(a.Open().Ok());

    auto ds = SmallImage("1.2.826.0.1.3680043.9.7777.10");
    const Outcome first = a.Store(*ds);
    EXPECT_TRUE(first.Ok()) << first.Describe().toStdString();
    EXPECT_EQ(first.status, 0);

    const QString path = dir.filePath(QStringLiteral("in.dcm"));
    // DcmFileFormat copies the dataset it is given by default, so the temporary image may be
    // destroyed at the end of this statement.
    DcmFileFormat file(SmallImage("1.2.826.0.1.3680043.9.7777.11").get());
    // Written as explicit little endian on purpose: the one accepted context is implicit, so
    // storing this file requires a conversion.
    ASSERT_TRUE(file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good());
    const Outcome second = a.StoreFile(path);
    EXPECT_TRUE(second.Ok()) << second.Describe().toStdString();
    EXPECT_EQ(a.StoreFile(dir.filePath(QStringLiteral("missing.dcm"))).kind, OutcomeKind::IncompleteInput);
    // Has a SOP class but no SOP instance UID. Without the instance the request cannot name what
    // it stores, so the input counts as incomplete.
    DcmDataset noInstance;
    noInstance.putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    EXPECT_EQ(a.Store(noInstance).kind, OutcomeKind::IncompleteInput);
    EXPECT_TRUE(a.Release().Ok());
    // Stopped before the directory is listed, so that the peer writes nothing more while the files
    // are counted and dumped.
    peer.Stop();

    const QStringList stored = QDir(out.path()).entryList(QDir::Files);
    ASSERT_EQ(stored.size(), 2) << stored.join(QLatin1Char(' ')).toStdString();
    QString dumps;
    // The dumps are joined into one text, because the order in which the directory lists the files
    // does not matter to the checks.
    for (const QString& f : stored)
        dumps += Dump(out.filePath(f));
    // dcmdump prints values in brackets. Searching with both brackets matches the whole UID and
    // not the beginning of a longer one.
    EXPECT_TRUE(dumps.contains(QStringLiteral("[1.2.826.0.1.3680043.9.7777.10]"))) << dumps.toStdString();
    EXPECT_TRUE(dumps.contains(QStringLiteral("[1.2.826.0.1.3680043.9.7777.11]")));
    // dcmdump shows this name for the transfer syntax UID in the file header, so two matches mean
    // that both files arrived as implicit, including the one saved as explicit.
    EXPECT_EQ(dumps.count(QStringLiteral("LittleEndianImplicit")), 2);
    EXPECT_TRUE(dumps.contains(QStringLiteral("[Doe^Jane]")));
}

// Makes the storage fail on the peer's side and checks that its status reaches the caller
// unchanged as StatusNotSuccess, a kind apart from the failures in which no answer arrived.
TEST(DicomAssociation, ErrorStatusOfTheStorageIsKeptAsSent)
{
    QTemporaryDir dir;
    // A subdirectory, so that it can be removed while the temporary directory itself remains.
    const QString out = dir.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    DicomPeer peer;
    ASSERT_TRUE(peer.Start(QStringLiteral("storescp"), {QStringLiteral("-od"), out}));
    // The order matters: storescp is started while the directory exists and loses it afterwards,
    // so it accepts the association and fails only at writing.
    ASSERT_TRUE(QDir(out).removeRecursively()); // the peer cannot write what it receives
    Association a(Loopback(peer.Port()));
    a.AddPresentationContext(kSecondaryCapture);
    // Needed for the echo after the refused store, which travels in a context of its own.
    a.AddPresentationContext(kVerification);
    ASSERT_TRUE(a.Open().Ok());
    auto ds = SmallImage("1.2.826.0.1.3680043.9.7777.20");
    const Outcome o = a.Store(*ds);
    EXPECT_EQ(o.kind, OutcomeKind::StatusNotSuccess) << o.Describe().toStdString();
    EXPECT_TRUE(o.hasStatus);
    EXPECT_EQ(o.status, 0xA700); // refused: out of resources
    // Warnings of the storage service lie in the 0xB000 range, so 0xA700 must not be taken for
    // one.
    EXPECT_FALSE(o.IsWarningStatus());
    EXPECT_TRUE(o.Describe().contains(QStringLiteral("0xa700"))) << o.Describe().toStdString();
    // A refusal is an answer: the association goes on.
    EXPECT_TRUE(a.IsOpen());
    EXPECT_TRUE(a.Echo().Ok());
    EXPECT_TRUE(a.Release().Ok());
}

// The peer sleeps much longer than the DIMSE wait, so Store has to give up by itself. Unlike an
// error status, a missing response leaves the association closed, since a late answer could no
// longer be matched to a new request.
TEST(DicomAssociation, MissingResponseAbortsAfterTheDimseWait)
{
    QTemporaryDir dir;
    DicomPeer peer;
    ASSERT_TRUE(peer.Start(QStringLiteral("storescp"),
                           {QStringLiteral("--sleep-during"), QStringLiteral("10"), QStringLiteral("-od"), dir.path()}));
    AssociationConfig config = Loopback(peer.Port());
    config.dimseTimeoutSec = 1;
    config.acseTimeoutSec = 2; // bounds the wait for the peer to close after the abort
    Association a(config);
    a.AddPresentationContext(kSecondaryCapture);
    ASSERT_TRUE(a.Open().Ok());
    auto ds = SmallImage("1.2.826.0.1.3680043.9.7777.30");
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = a.Store(*ds);
    const double seconds = SecondsSince(start);
    EXPECT_EQ(o.kind, OutcomeKind::NoResponse) << o.Describe().toStdString();
    EXPECT_FALSE(o.hasStatus);
    EXPECT_NE(o.conditionCode, 0);
    EXPECT_FALSE(a.IsOpen());
    // With the waits set above, the store should take about 1 s for the response plus at most 2 s
    // for the close, 3 s in all. The bound of 8 s leaves room for a slow machine and still lies
    // below the peer's first sleep.
    EXPECT_LT(seconds, 8.0); // the peer sleeps 10 s at each step of the transfer
}

// Builds a small worklist for wlmscpfs and sends three queries over one association: one answered
// in full, one refused with a comment, and one stopped by the callback. Each relies on the
// previous one having left the association open.
TEST(DicomAssociation, WorklistQueryDeliversEachResponseAndKeepsTheErrorComment)
{
    QTemporaryDir dir;
    // wlmscpfs looks for its worklist files in a subdirectory named after the called AE title, so
    // this name has to match the title passed to Loopback below.
    const QString ae = dir.filePath(QStringLiteral("WLMSCP"));
    ASSERT_TRUE(QDir().mkpath(ae));
    // wlmscpfs expects a file of this name in the directory and locks it while reading; its
    // content does not matter.
    QFile lock(ae + QStringLiteral("/lockfile"));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.close();
    for (const char* name : {"Doe^Jane", "Roe^Rick"}) {
        DcmFileFormat wl;
        DcmDataset* ds = wl.getDataset();
        ds->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 100");
        ds->putAndInsertString(DCM_PatientName, name);
        // Chosen by the first letter of the name: Doe^Jane gets P001 and Roe^Rick gets P002.
        ds->putAndInsertString(DCM_PatientID, name[0] == 'D' ? "P001" : "P002");
        ds->putAndInsertString(DCM_AccessionNumber, "ACC1");
        ds->putAndInsertString(DCM_RequestedProcedureID, "RP1");
        ds->putAndInsertString(DCM_RequestedProcedureDescription, "Panoramic");
        // Present though empty, because wlmscpfs by default rejects worklist files that lack the
        // attributes it has to return.
        ds->insertEmptyElement(DCM_ReferencedStudySequence);
        ds->insertEmptyElement(DCM_ReferencedPatientSequence);
        ds->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.9.7777.40");
        DcmItem* step = nullptr;
        // Creates the sequence with its first item. The item belongs to the dataset, so step must
        // not be deleted and is valid only as long as wl.
        ASSERT_TRUE(ds->findOrCreateSequenceItem(DCM_ScheduledProcedureStepSequence, step).good());
        step->putAndInsertString(DCM_Modality, "PX");
        step->putAndInsertString(DCM_ScheduledStationAETitle, "TESKCLIENT");
        step->putAndInsertString(DCM_ScheduledProcedureStepStartDate, "20250101");
        step->putAndInsertString(DCM_ScheduledProcedureStepStartTime, "090000");
        step->putAndInsertString(DCM_ScheduledProcedureStepID, "SPS1");
        step->putAndInsertString(DCM_ScheduledProcedureStepDescription, "Pano");
        // The first three letters give Doe.wl and Roe.wl, which keeps the caret out of the file
        // names.
        const QString path = ae + QStringLiteral("/%1.wl").arg(QString::fromLatin1(name).left(3));
        ASSERT_TRUE(wl.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good());
    }
    DicomPeer peer;
    ASSERT_TRUE(peer.Start(QStringLiteral("wlmscpfs"), {QStringLiteral("-dfp"), dir.path()}));

    // Builds a query whose empty elements match any value and ask for it to be returned. The
    // parameter sets how many items the step sequence gets: 1 is a proper query, 2 provokes the
    // error.
    auto query = [](int items) {
        auto q = std::make_unique<DcmDataset>();
        q->insertEmptyElement(DCM_PatientName);
        q->insertEmptyElement(DCM_PatientID);
        for (int i = 0; i < items; ++i) {
            DcmItem* step = nullptr;
            // The item number -2 appends a new item on each pass. The default would find the first
            // item again, and the query could not grow to two.
            q->findOrCreateSequenceItem(DCM_ScheduledProcedureStepSequence, step, -2);
            step->insertEmptyElement(DCM_Modality);
        }
        return q;
    };

    Association a(Loopback(peer.Port(), QStringLiteral("WLMSCP")));
    a.AddPresentationContext(kWorklist);
    ASSERT_TRUE(a.Open().Ok());

    QStringList names;
    auto q = query(1);
    // The callback runs for each match and copies the name out of the identifier. Returning true
    // asks for the next one.
    Outcome o = a.Find(kWorklist, *q, [&names](DcmDataset& identifier) {
        OFString name;
        identifier.findAndGetOFString(DCM_PatientName, name);
        names << QString::fromLatin1(name.c_str());
        return true;
    });
    EXPECT_TRUE(o.Ok()) << o.Describe().toStdString();
    // The order of the answers follows the server's reading of its directory, so the names are
    // sorted before they are compared.
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Doe^Jane"), QStringLiteral("Roe^Rick")}));

    // Two items in the step sequence: the peer answers with an error status and says why.
    q = query(2);
    int calls = 0;
    o = a.Find(kWorklist, *q, [&calls](DcmDataset&) {
        ++calls;
        return true;
    });
    EXPECT_EQ(o.kind, OutcomeKind::StatusNotSuccess) << o.Describe().toStdString();
    EXPECT_EQ(o.status, 0xA900);
    // A refused query has no matches, so the callback must not be called for the final response.
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(o.errorComment.contains(QStringLiteral("More than 1 item"))) << o.errorComment.toStdString();
    // (0000,0902) is the tag of the error comment; the detail text lists the element itself beside
    // the extracted comment.
    EXPECT_TRUE(o.statusDetail.contains(QStringLiteral("(0000,0902)"))) << o.statusDetail.toStdString();
    EXPECT_TRUE(o.Describe().contains(o.errorComment));
    EXPECT_TRUE(a.IsOpen());

    // Stopping after the first response sends a cancel; the final status says so.
    q = query(1);
    calls = 0;
    o = a.Find(kWorklist, *q, [&calls](DcmDataset&) {
        ++calls;
        return false;
    });
    // Two entries match, so a second call would be possible. Once the callback has returned false,
    // matches still on their way must not be delivered.
    EXPECT_EQ(calls, 1);
    // Cancelled, or complete when the peer had sent every match before the cancel reached it.
    EXPECT_TRUE(o.hasStatus && (o.status == 0xFE00 || o.status == 0)) << o.Describe().toStdString();
    EXPECT_TRUE(a.Release().Ok());
}

// Runs associations with waits of 2, 6 and 60 s at the same time in one process. Had one run's
// setting reached another, a failing run would end too early or too late.
TEST(DicomAssociation, ParallelAssociationsKeepTheirOwnAssociationWaits)
{
    QTemporaryDir dir;
    DicomPeer live;
    ASSERT_TRUE(live.Start(QStringLiteral("storescp"), {QStringLiteral("-od"), dir.path()}));
    // The kernel completes the TCP handshake for a listening socket without the server's event
    // loop, so the connect succeeds and the wait under test is the one for the association answer.
    QTcpServer silent; // accepts connections and never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));

    AssociationConfig shortWait = Loopback(silent.serverPort());
    shortWait.acseTimeoutSec = 2;
    AssociationConfig longerWait = shortWait;
    longerWait.acseTimeoutSec = 6;
    AssociationConfig liveConfig = Loopback(live.Port());
    liveConfig.acseTimeoutSec = 60;
    liveConfig.dimseTimeoutSec = 60;
    liveConfig.connectTimeoutSec = 60;

    Timed a, b;
    std::vector<Timed> liveRuns;
    std::thread ta([&] { a = OpenEchoRelease(shortWait); });
    std::thread tb([&] { b = OpenEchoRelease(longerWait); });
    std::thread tl([&] {
        // Associations to the live peer one after another while the others wait.
        const auto start = std::chrono::steady_clock::now();
        // Runs at least once. Going on for 3 s takes it past the end of the 2 s wait, so
        // associations to the live peer also start after one of the others has failed; 50 runs are
        // the limit on a fast machine.
        do
            liveRuns.push_back(OpenEchoRelease(liveConfig));
        while (SecondsSince(start) < 3.0 && liveRuns.size() < 50);
    });
    ta.join();
    tb.join();
    tl.join();

    EXPECT_EQ(a.outcome.kind, OutcomeKind::AssociationFailed) << a.outcome.Describe().toStdString();
    EXPECT_EQ(b.outcome.kind, OutcomeKind::AssociationFailed) << b.outcome.Describe().toStdString();
    // The ranges do not overlap: the 2 s run must end before 5 s and the 6 s run no sooner than
    // 5.5 s, so neither can pass with the other's wait.
    EXPECT_GE(a.seconds, 1.5);
    EXPECT_LT(a.seconds, 5.0);
    EXPECT_GE(b.seconds, 5.5);
    EXPECT_LT(b.seconds, 20.0);
    // Without this, the loop below would pass on an empty list.
    ASSERT_FALSE(liveRuns.empty());
    for (const Timed& t : liveRuns)
        EXPECT_TRUE(t.outcome.Ok()) << t.outcome.Describe().toStdString();
}

// The same separation for the TCP connect. The two failing runs do not get past the handshake,
// while a third association to a live peer has to succeed during their waits.
TEST(DicomAssociation, ParallelAssociationsKeepTheirOwnConnectWaits)
{
    UnansweredPeer unanswered;
    ASSERT_TRUE(unanswered.Start());
    QTemporaryDir dir;
    DicomPeer live;
    ASSERT_TRUE(live.Start(QStringLiteral("storescp"), {QStringLiteral("-od"), dir.path()}));

    AssociationConfig shortWait = Loopback(unanswered.Port());
    shortWait.connectTimeoutSec = 2;
    AssociationConfig longerWait = shortWait;
    longerWait.connectTimeoutSec = 6;
    AssociationConfig liveConfig = Loopback(live.Port());
    liveConfig.connectTimeoutSec = 60;

    Timed a, b, l;
    std::thread ta([&] { a = OpenEchoRelease(shortWait); });
    std::thread tb([&] { b = OpenEchoRelease(longerWait); });
    std::thread tl([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // while both others wait for their connect
        l = OpenEchoRelease(liveConfig);
    });
    ta.join();
    tb.join();
    tl.join();

    for (const Timed* t : {&a, &b}) {
        EXPECT_EQ(t->outcome.kind, OutcomeKind::AssociationFailed) << t->outcome.Describe().toStdString();
        // A refused connect gives the same code, as the closed port test shows, so the text has to
        // tell that this one ran into its time limit.
        EXPECT_EQ(t->outcome.conditionCode, DULC_TCPINITERROR);
        EXPECT_TRUE(t->outcome.conditionText.contains(QStringLiteral("Timeout"))) << t->outcome.conditionText.toStdString();
    }
    EXPECT_GE(a.seconds, 1.5);
    EXPECT_LT(a.seconds, 5.0);
    EXPECT_GE(b.seconds, 5.5);
    EXPECT_LT(b.seconds, 20.0);
    EXPECT_TRUE(l.outcome.Ok()) << l.outcome.Describe().toStdString();
    // This run starts 0.5 s after the others, when the longer connect still has about 5.5 s to go.
    // Finishing in under 5 s shows that it did not queue behind that one.
    EXPECT_LT(l.seconds, 5.0);
}

// Nothing listens on the port, so the connect is refused without any wait, and the reason given by
// the system has to survive in conditionText.
TEST(DicomAssociation, ClosedPortFailsTheConnectWithTheNetworkLayersCode)
{
    Association a(Loopback(DicomPeer::FreePort()));
    a.AddPresentationContext(kVerification);
    const Outcome o = a.Open();
    EXPECT_EQ(o.kind, OutcomeKind::AssociationFailed);
    EXPECT_EQ(o.conditionCode, DULC_TCPINITERROR);
    EXPECT_TRUE(o.conditionText.contains(QStringLiteral("refused"), Qt::CaseInsensitive)) << o.conditionText.toStdString();
    EXPECT_FALSE(a.IsOpen());
}
