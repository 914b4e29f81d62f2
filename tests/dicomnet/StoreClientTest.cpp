// The storage client against DCMTK's storescp: files arrive as they were on disk, each failure shows its boxes in
// order, and a list goes over one association.
#include "SendTestCommon.h"

#include "DicomStore.h"

#include <gtest/gtest.h>

namespace {

// Builds the box text for a failed store request, newline included. The tests compare box texts
// for equality, so the line break at the end counts: code 6146 gives "[ERR] WriteStoreRq Failed :
// 6146" and a newline.
QString WriteFailed(int code)
{
    return QStringLiteral("[ERR] WriteStoreRq Failed : %1\n").arg(code);
}

} // namespace

TEST(StoreClient, FilesArriveAsTheyLieOnDiskInTheirOwnSyntax)
{
    SendFixture fx;
    ASSERT_TRUE(fx.ready) << fx.error.toStdString();
    // The syntax is the UID expected in element (0002,0010) of the received file. The last row
    // sends the store's own file, which the fixture also uses as the source it decompresses into
    // explicitFile.
    struct Case {
        const char* name;
        QString file;
        const char* syntax;
    } cases[] = {
        {"explicit", fx.explicitFile, "1.2.840.10008.1.2.1"},
        {"implicit", fx.implicitFile, "1.2.840.10008.1.2"},
        {"jpeg lossless", fx.losslessFile, "1.2.840.10008.1.2.4.70"},
        {"jpeg baseline", fx.store.dicom, "1.2.840.10008.1.2.4.50"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps the count of one received file exact. It is declared
        // before the peer, so the peer object is destroyed first and the folder it writes to
        // afterwards.
        QTemporaryDir out;
        DicomPeer peer;
        // storescp keeps what arrives in the syntax it arrived in.
        ASSERT_TRUE(peer.Start(QStringLiteral("storescp"), {QStringLiteral("-v"), QStringLiteral("+xa"),
                                                            QStringLiteral("-od"), out.path()}));
        // The node number must match the one given to SendDicomFile below; the port is known only
        // once the peer has started.
        fx.Node(3, peer.Port());
        RecordBoxes boxes;
        EXPECT_EQ(SendDicomFile(&fx.grid, c.file, 3), 1);
        EXPECT_TRUE(boxes.calls().empty()) << BoxTexts(boxes).join(QLatin1Char('|')).toStdString();
        // The peer is a separate process, so its folder is read only after its log shows the
        // release.
        ASSERT_TRUE(peer.WaitForOutput(QStringLiteral("Association Release")));
        const QStringList got = ReceivedFiles(out.path());
        ASSERT_EQ(got.size(), 1);
        // The transfer syntax needs a check of its own, because DatasetDump drops the meta header
        // that holds it.
        EXPECT_EQ(DumpValue(got[0], QStringLiteral("0002,0010")), QString::fromLatin1(c.syntax));
        EXPECT_EQ(DatasetDump(got[0]), DatasetDump(c.file));
    }
}

TEST(StoreClient, EachFailureShowsItsBoxesInOrder)
{
    SendFixture fx;
    ASSERT_TRUE(fx.ready) << fx.error.toStdString();
    // Option -e erases the element, so this copy lacks its SOP Instance UID and the next one its
    // SOP Class UID.
    const QString noInstance = fx.Modified(fx.explicitFile, QStringLiteral("noinstance.dcm"), {QStringLiteral("-e"), QStringLiteral("(0008,0018)")});
    const QString noClass = fx.Modified(fx.explicitFile, QStringLiteral("noclass.dcm"), {QStringLiteral("-e"), QStringLiteral("(0008,0016)")});
    // An RT plan: a storage class outside the fourteen the client proposes.
    const QString rtPlan = fx.Modified(fx.explicitFile, QStringLiteral("rtplan.dcm"),
                                       {QStringLiteral("-m"), QStringLiteral("(0008,0016)=1.2.840.10008.5.1.4.1.1.481.5")});
    const QString notDicom = fx.store.work.filePath(QStringLiteral("plain.dcm"));
    {
        QFile f(notDicom);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a DICOM file at all");
    }
    // Modified returns an empty string when dcmodify fails. Without these checks a case would run
    // on an empty path and fail for a reason that has nothing to do with its name.
    ASSERT_FALSE(noInstance.isEmpty());
    ASSERT_FALSE(noClass.isEmpty());
    ASSERT_FALSE(rtPlan.isEmpty());

    // Fetched through GetMultiString instead of being spelled out, so the expectations follow
    // whatever texts it returns.
    const QString refused = GetMultiString(19, 16), unreachable = GetMultiString(19, 14), notSent = GetMultiString(19, 15);
    const QString contexts = QStringLiteral("assoInfo Failed : 112");
    // The boxes are compared as a whole list, so a missing, extra or swapped box fails the case.
    // The arguments also decide whether a peer is started at all.
    struct Case {
        const char* name;
        QStringList peerArgs; // empty: nothing listens
        QString file;
        QStringList boxes;
    } cases[] = {
        {"closed port", {}, fx.explicitFile, {refused, unreachable}},
        {"refused association", {QStringLiteral("--refuse")}, fx.explicitFile, {refused, unreachable}},
        {"not dicom", {QStringLiteral("+xa")}, notDicom, {GetMultiString(19, 9), notSent}},
        {"no instance uid", {QStringLiteral("+xa")}, noInstance, {GetMultiString(19, 11), WriteFailed(6146), notSent}},
        {"no class uid", {QStringLiteral("+xa")}, noClass, {GetMultiString(19, 10), WriteFailed(6146), notSent}},
        {"class outside the fourteen", {QStringLiteral("+xa")}, rtPlan, {contexts, WriteFailed(11271), notSent}},
        // The peer takes implicit little endian only: an explicit file is not converted.
        {"syntax refused", {QStringLiteral("+xi")}, fx.explicitFile, {contexts, WriteFailed(11271), notSent}},
        {"compressed syntax refused", {QStringLiteral("+xi")}, fx.losslessFile, {contexts, WriteFailed(11271), notSent}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir out;
        DicomPeer peer;
        // Stays in use only for the closed port case, where nobody listens on it; otherwise the
        // started peer's port replaces it.
        int port = DicomPeer::FreePort();
        if (!c.peerArgs.isEmpty()) {
            ASSERT_TRUE(peer.Start(QStringLiteral("storescp"),
                                   QStringList{QStringLiteral("-od"), out.path()} + c.peerArgs));
            port = peer.Port();
        }
        fx.Node(1, port);
        RecordBoxes boxes;
        EXPECT_EQ(SendDicomFile(&fx.grid, c.file, 1), 0);
        EXPECT_EQ(BoxTexts(boxes), c.boxes);
        // Holds for the cases with a listening peer too: even where an association was attempted,
        // no instance may be left in the folder.
        EXPECT_TRUE(ReceivedFiles(out.path()).isEmpty());
        // The file on disk is never changed.
        EXPECT_TRUE(QFileInfo::exists(c.file));
    }
}

TEST(StoreClient, AListGoesOverOneAssociationToTheCtNode)
{
    SendFixture fx;
    ASSERT_TRUE(fx.ready) << fx.error.toStdString();
    DicomPeer peer;
    ASSERT_TRUE(fx.StartStorescp(peer));
    // SendDicomFiles takes no node number, so the target has to be set up in the slot that the
    // client picks for lists.
    fx.Node(kDicomCtNode, peer.Port(), QStringLiteral("CTNODE"));
    // Node 0 points nowhere: the list must not use it.
    fx.Node(0, DicomPeer::FreePort());
    QStringList files;
    // Each copy gets its own SOP Instance UID, ending in 1, 2 and 3. storescp names its files
    // after that UID, so equal ones would overwrite each other and the count of three would fail.
    for (int i = 0; i < 3; ++i)
        files << fx.Modified(fx.explicitFile, QStringLiteral("slice%1.dcm").arg(i),
                             {QStringLiteral("-m"), QStringLiteral("(0008,0018)=1.2.826.0.1.3680043.9.7.%1").arg(i + 1)});
    RecordBoxes boxes;
    EXPECT_EQ(SendDicomFiles(&fx.grid, &files, 1), 1);
    EXPECT_TRUE(boxes.calls().empty());
    ASSERT_TRUE(peer.WaitForOutput(QStringLiteral("Association Release")));
    const QString log = peer.Output();
    // storescp logs this line once per association, so sending each file separately would give 3
    // here.
    EXPECT_EQ(log.count(QStringLiteral("Association Acknowledged")), 1) << log.toStdString();
    EXPECT_EQ(ReceivedFiles(fx.received.path()).size(), 3);
}

TEST(StoreClient, AnEmptyListOpensAndReleases)
{
    SendFixture fx;
    ASSERT_TRUE(fx.ready) << fx.error.toStdString();
    DicomPeer peer;
    ASSERT_TRUE(fx.StartStorescp(peer));
    fx.Node(kDicomCtNode, peer.Port());
    const QStringList none;
    RecordBoxes boxes;
    // An empty list counts as success: the result is 1 and no box appears, yet the peer still sees
    // an association opened and released.
    EXPECT_EQ(SendDicomFiles(&fx.grid, &none, 0), 1);
    EXPECT_TRUE(boxes.calls().empty());
    ASSERT_TRUE(peer.WaitForOutput(QStringLiteral("Association Release")));
    EXPECT_TRUE(ReceivedFiles(fx.received.path()).isEmpty());
}

TEST(StoreClient, AFailedFileInAListEndsTheListWithoutARelease)
{
    SendFixture fx;
    ASSERT_TRUE(fx.ready) << fx.error.toStdString();
    DicomPeer peer;
    ASSERT_TRUE(fx.StartStorescp(peer));
    fx.Node(kDicomCtNode, peer.Port());
    const QString missing = fx.store.work.filePath(QStringLiteral("missing.dcm"));
    // The missing file stands between two good ones. One received file at the end shows that the
    // first was stored and that the third was not tried after the failure.
    const QStringList files{fx.explicitFile, missing, fx.implicitFile};
    RecordBoxes boxes;
    EXPECT_EQ(SendDicomFiles(&fx.grid, &files, 1), 0);
    // Unlike the files without a UID, an unreadable file gives no WriteStoreRq box, only these
    // two.
    EXPECT_EQ(BoxTexts(boxes), (QStringList{GetMultiString(19, 9), GetMultiString(19, 15)}));
    ASSERT_TRUE(peer.WaitForOutput(QStringLiteral("Association Abort")));
    EXPECT_EQ(ReceivedFiles(fx.received.path()).size(), 1);
}

TEST(StoreClient, TheAssociationCarriesTheNodesTitlesAndTheProgramsValues)
{
    SendFixture fx;
    ASSERT_TRUE(fx.ready) << fx.error.toStdString();
    DicomPeer peer;
    // Started directly instead of through StartStorescp, because the -d output prints the
    // association parameters searched for below.
    ASSERT_TRUE(peer.Start(QStringLiteral("storescp"), {QStringLiteral("-d"), QStringLiteral("-od"), fx.received.path()}));
    // Both titles differ from Node's defaults, so finding them in the log shows that the values
    // configured for node 4 were used.
    fx.Node(4, peer.Port(), QStringLiteral("CAMERA_PACS"), QStringLiteral("CLINIC_WS1"));
    RecordBoxes boxes;
    ASSERT_EQ(SendDicomFile(&fx.grid, fx.explicitFile, 4), 1);
    const QString log = peer.Output();
    EXPECT_TRUE(log.contains(QStringLiteral("CAMERA_PACS"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("CLINIC_WS1")));
    EXPECT_TRUE(log.contains(QStringLiteral("1.2.840.1015.1.27.1.2")));
    EXPECT_TRUE(log.contains(QStringLiteral("Tesk-Zirure")));
    EXPECT_TRUE(log.contains(QStringLiteral("16384")));
}

#ifdef TZ_STORE_STATUS_SCP
// Compiled only when the build defines TZ_STORE_STATUS_SCP, which must be a string literal since
// QStringLiteral takes it. That program answers a store with the status it is told to.
TEST(StoreClient, OnlySuccessAndStorageWarningsCountAsSent)
{
    SendFixture fx;
    ASSERT_TRUE(fx.ready) << fx.error.toStdString();
    // The box shows the status in lower-case hex although the peer gets it in upper case: A700 is
    // expected as "(status 0xa700)".
    const QString failed = QStringLiteral("[ERR] ReadStoreRsp Failed : 11349 (status 0x%1)");
    struct Case {
        const char* status;
        int result;
        QStringList boxes;
    } cases[] = {
        {"0000", 1, {}},
        {"B000", 1, {}},
        {"B007", 1, {}},
        {"A700", 0, {failed.arg(QStringLiteral("a700")), GetMultiString(19, 15)}},
        {"C000", 0, {failed.arg(QStringLiteral("c000")), GetMultiString(19, 15)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        DicomPeer peer;
        ASSERT_TRUE(peer.Start(QStringLiteral(TZ_STORE_STATUS_SCP), {QStringLiteral("--status"), QString::fromLatin1(c.status)}));
        fx.Node(2, peer.Port());
        RecordBoxes boxes;
        EXPECT_EQ(SendDicomFile(&fx.grid, fx.explicitFile, 2), c.result);
        EXPECT_EQ(BoxTexts(boxes), c.boxes);
    }
}
#endif
