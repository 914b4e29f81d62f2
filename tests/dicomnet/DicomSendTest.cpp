// The viewer's and the image list's DICOM sends below the window: nodes by image type, the 2D preparation read
// back by pydicom and dciodvfy, the memo mark in the test database, and the image list's send of CT, dynamic-TMJ and
// 2D records to storescp.
#include "SendTestCommon.h"

#include "DicomSend.h"
#include "ImageData.h"
#include "ImageSettings.h"

#include <gtest/gtest.h>

namespace {

// Writes a main-settings value (the program folder's ViriVedoza.ini) and reloads the settings snapshot.
void SetIni(const QString& section, const QString& key, const QString& value)
{
    tz::IniFile::WriteString(GetMainIniPath(), section, key, value);
    // Without the reload the code under test would go on using the values read earlier. The ini
    // outlives a single call, so tests that change a setting put it back at their end.
    tz::ImageSettings::Reload();
}

// The list of languages in brackets is part of the key's name and must be written exactly so. The
// language matters to the CT sends below: under KOREA the slices go out as plain copies, under USA
// they are rewritten with the patient's data.
void SetLanguage(const char* language)
{
    SetIni(QStringLiteral("LOCAL"), QStringLiteral("LANGUAGE(KOREA,JAPAN,USA,RUSSIA)"), QString::fromLatin1(language));
}

// pydicom's reading of the character set and the patient's name.
QStringList PydicomNames(const QString& path)
{
    const ToolResult r = Python(QStringLiteral("import sys, pydicom\n"
                                                 "d = pydicom.dcmread(sys.argv[1])\n"
                                                 "sys.stdout.buffer.write((str(d.get('SpecificCharacterSet', '')) + '\\n' + "
                                                 "str(d.PatientName) + '\\n').encode('utf-8'))\n"),
                                {path});
    return QString::fromUtf8(r.out.toUtf8()).split(QLatin1Char('\n'));
}

// Adds to SendFixture the records that the image list sends: a CT series, made by MakeCt and
// described by CtRecord, and single 2D files from TwoD. Send then passes such records through the
// same two steps for every test. MakeCt has to run before a CT record is sent, because CtRecord
// only describes the slices and creates no file.
struct ListSend : SendFixture {
    QString ctBase;  // root/P1/ct1 (slices ct1_0000.dcm ...)
    QStringList slices;

    // A gray CT series of n slices, each with its own instance UID, uncompressed and marked as never lossy.
    bool MakeCt(int n)
    {
        // A horizontal ramp: the largest value is 47 * 5 = 235, so it stays within eight bits.
        QImage gray(48, 40, QImage::Format_Grayscale8);
        for (int y = 0; y < gray.height(); ++y)
            for (int x = 0; x < gray.width(); ++x)
                gray.setPixel(x, y, qRgb(x * 5, x * 5, x * 5));
        const QString jpeg = store.work.filePath(QStringLiteral("ct.jpg"));
        const QString packed = store.work.filePath(QStringLiteral("ct_packed.dcm"));
        const QString plain = store.work.filePath(QStringLiteral("ct_plain.dcm"));
        // img2dcm wraps the JPEG data as it is, so the first file is still compressed; dcmdjpeg
        // then turns it into the uncompressed file that every slice is copied from.
        if (!gray.save(jpeg, "JPG") || !Tool(QStringLiteral("img2dcm"), {jpeg, packed})
            || !Tool(QStringLiteral("dcmdjpeg"), {packed, plain}))
            return false;
        ctBase = store.root + QStringLiteral("/P1/ct1");
        QDir().mkpath(store.root + QStringLiteral("/P1"));
        for (int k = 0; k < n; ++k) {
            // The number is padded to four digits and counts from 0, while the UID's last part
            // counts from 1: k = 2 gives ct1_0002.dcm with a UID ending in .3.
            const QString slice = ctBase + QStringLiteral("_%1.dcm").arg(k, 4, 10, QLatin1Char('0'));
            // QFile::copy refuses to overwrite, so an existing slice has to go first.
            QFile::remove(slice);
            // "-nb" keeps dcmodify from leaving a backup file beside the slice. The SOP class is
            // CT Image Storage, and the name OLD^NAME is there so that a rewritten file can be
            // told from an untouched one.
            if (!QFile::copy(plain, slice)
                || !Tool(QStringLiteral("dcmodify"),
                         {QStringLiteral("-nb"), QStringLiteral("-i"), QStringLiteral("(0008,0018)=1.2.826.0.1.3680043.9.8.%1").arg(k + 1),
                          QStringLiteral("-i"), QStringLiteral("(0008,0016)=1.2.840.10008.5.1.4.1.1.2"),
                          QStringLiteral("-i"), QStringLiteral("(0008,0060)=CT"), QStringLiteral("-i"),
                          QStringLiteral("(0028,2110)=00"), QStringLiteral("-i"), QStringLiteral("(0010,0010)=OLD^NAME"), slice}))
                return false;
            slices << slice;
        }
        return true;
    }

    // One record stands for the whole series. Its file name is the bare base "ct1", without slice
    // number or extension, and IMAGE_NUM carries the number of slices, so n should be the count
    // given to MakeCt. TYPE_NAME "CT_3D" is what leads it to the CT node. The record's UID is none
    // of the slices' own.
    IMAGE_TABLE CtRecord(int n) const
    {
        IMAGE_TABLE r = ImportStore::Image(QStringLiteral("P1"), QStringLiteral("1.2.826.0.1.3680043.9.8.100"),
                                           QStringLiteral("P1\\"), QStringLiteral("ct1"), QStringLiteral("01"),
                                           QStringLiteral("00"), QStringLiteral("20240105"));
        r.TYPE_NAME = QStringLiteral("CT_3D");
        r.IMAGE_NUM = QString::number(n);
        return r;
    }

    // A 2D record of P1 whose file is a copy of the explicit test file.
    IMAGE_TABLE TwoD(const QString& name, const QString& code, const QString& uid,
                     const QString& storage = QStringLiteral("0"))
    {
        // The type name becomes, for example, "TYPE_05", which is neither CT_3D nor DYNAMIC-TMJ,
        // so the record is handled as a plain 2D image. A test that needs another kind changes
        // TYPE_NAME afterwards.
        IMAGE_TABLE r = ImportStore::Image(QStringLiteral("P1"), uid, QStringLiteral("P1\\"), name, code,
                                           QStringLiteral("00"), QStringLiteral("20240106"), QStringLiteral("101500"), storage);
        r.TYPE_NAME = QStringLiteral("TYPE_") + code;
        // The file must lie where the record's storage number points: "2" is the annex folder, and
        // the default "0" is the main root.
        const QString base = storage == QLatin1String("2") ? store.annex : store.root;
        const QString path = base + QStringLiteral("/P1/") + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile::remove(path);
        QFile::copy(explicitFile, path);
        return r;
    }

    bool Send(const std::vector<IMAGE_TABLE>& records)
    {
        // Returns after the send has run, so tests look at the boxes at once. Only what the
        // receiving process logs or writes has to be waited for.
        return SendDicomAll(&grid, TakeDicomSendInput(&grid, records));
    }
};

} // namespace

TEST(DicomSendNodes, ByTypeCodeAndRecordKind)
{
    // typeNode is the answer for the bare type code, recordNode the one for the whole record. They
    // part only for CT_3D: code "01" alone has no node, but the record goes to node 6. Dynamic TMJ
    // shares node 5 with the still TMJ images, and -1 means that the type has no node of its own.
    struct Case {
        const char* code;
        const char* typeName;
        int typeNode;
        int recordNode;
    } cases[] = {
        {"07", "CT_CAPTURE", 0, 0}, {"03", "PANORAMA", 1, 1}, {"04", "CEPHALO", 2, 2}, {"05", "INTRA_ORAL", 3, 3},
        {"06", "CAMERA", 4, 4},     {"08", "PANO_TMJ", 5, 5}, {"09", "TMJ", 5, 5},     {"01", "CT_3D", -1, 6},
        {"09", "DYNAMIC-TMJ", 5, 5}, {"02", "CT_PROJECT", -1, -1}, {"10", "3D_FACE", -1, -1}, {"", "", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " " + c.typeName);
        EXPECT_EQ(DicomNodeOfType(QString::fromLatin1(c.code)), c.typeNode);
        IMAGE_TABLE r;
        r.TYPE_CODE = QString::fromLatin1(c.code);
        r.TYPE_NAME = QString::fromLatin1(c.typeName);
        EXPECT_EQ(DicomNodeOfRecord(r), c.recordNode);
    }
}

TEST(DicomSendNodes, ConfiguredNeedsAddressAndBothTitlesButNoPort)
{
    // A port of 0 still counts as configured; an empty address or an empty title on either side
    // does not.
    struct Case {
        const char* ip;
        const char* server;
        const char* mine;
        int port;
        bool configured;
    } cases[] = {
        {"10.0.0.5", "PACS", "WS1", 104, true}, {"10.0.0.5", "PACS", "WS1", 0, true},
        {"", "PACS", "WS1", 104, false},        {"10.0.0.5", "", "WS1", 104, false},
        {"10.0.0.5", "PACS", "", 104, false},
    };
    for (const Case& c : cases) {
        CONFIG_INFO cfg;
        cfg.m_strDicomServerIP[2] = QString::fromLatin1(c.ip);
        cfg.m_strDicomServerAE[2] = QString::fromLatin1(c.server);
        cfg.m_strDicomMyAE[2] = QString::fromLatin1(c.mine);
        cfg.m_nDicomServerPort[2] = c.port;
        EXPECT_EQ(IsDicomNodeConfigured(cfg, 2), c.configured) << c.ip << "|" << c.server << "|" << c.mine;
        // Only node 2 was filled, so a true here would mean that the index is ignored.
        EXPECT_FALSE(IsDicomNodeConfigured(cfg, 1));
    }
    // The node numbers in use run from 0 to 6. Both neighbours of that range must give false and
    // not index the arrays; -1 is also what the node lookup returns for a type without a node.
    EXPECT_FALSE(IsDicomNodeConfigured(CONFIG_INFO(), -1));
    EXPECT_FALSE(IsDicomNodeConfigured(CONFIG_INFO(), 7));
}

TEST(DicomSendPreparation, NewInstanceOfTheSourcesStudyWithModalityAndCharacterSet)
{
    SendFixture fx;
    ASSERT_TRUE(fx.ready) << fx.error.toStdString();
    // Fixed study, series and instance UIDs let the checks below tell what is kept from what is
    // new. The name is Korean in UTF-8, so a wrong conversion of the character set would show.
    const QString source = fx.Modified(fx.explicitFile, QStringLiteral("named.dcm"),
                                       {QStringLiteral("-i"), QStringLiteral("(0008,0005)=ISO_IR 192"), QStringLiteral("-i"),
                                        QString::fromUtf8("(0010,0010)=홍^길동"), QStringLiteral("-i"),
                                        QStringLiteral("(0020,000D)=1.2.826.0.1.3680043.9.9.1"), QStringLiteral("-i"),
                                        QStringLiteral("(0020,000E)=1.2.826.0.1.3680043.9.9.2"), QStringLiteral("-i"),
                                        QStringLiteral("(0008,0018)=1.2.826.0.1.3680043.9.9.3")});
    ASSERT_FALSE(source.isEmpty()) << fx.error.toStdString();
    // An unreadable file would give an empty array here; the comparison at the end of the test
    // therefore asserts the open once more.
    const QByteArray before = [&] {
        QFile f(source);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    // The first case asks for UTF-8 and a new modality. The second asks for neither, and its empty
    // modality means that no particular value is expected in the file.
    struct Case {
        const char* language;
        bool characterSet;
        const char* modality;
    } cases[] = {{"USA", true, "PX"}, {"KOREA", false, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        SetLanguage(c.language);
        PreparedDicom prepared;
        ASSERT_TRUE(PrepareDicomForSend(fx.store.tempDown, source, nullptr, QString::fromLatin1(c.modality),
                                        c.characterSet, &prepared))
            << prepared.error.toStdString();
        // The result is named after the source, named.dcm giving named_send.dcm, and lies directly
        // in the download folder.
        EXPECT_EQ(QFileInfo(prepared.path).fileName(), QStringLiteral("named_send.dcm"));
        EXPECT_EQ(QFileInfo(prepared.path).absolutePath(), QDir(fx.store.tempDown).absolutePath());
        EXPECT_EQ(prepared.sourceUid, QStringLiteral("1.2.826.0.1.3680043.9.9.3"));
        // The prepared file is a new instance within the old study and series: the instance UID
        // must change, while the study and series UIDs below stay those of the source.
        EXPECT_NE(prepared.sopInstanceUid, prepared.sourceUid);
        EXPECT_EQ(DumpValue(prepared.path, QStringLiteral("0008,0018")), prepared.sopInstanceUid);
        EXPECT_EQ(DumpValue(prepared.path, QStringLiteral("0020,000d")), QStringLiteral("1.2.826.0.1.3680043.9.9.1"));
        EXPECT_EQ(DumpValue(prepared.path, QStringLiteral("0020,000e")), QStringLiteral("1.2.826.0.1.3680043.9.9.2"));
        if (*c.modality)
            EXPECT_EQ(DumpValue(prepared.path, QStringLiteral("0008,0060")), QString::fromLatin1(c.modality));
        const QStringList names = PydicomNames(prepared.path);
        ASSERT_GE(names.size(), 2);
        if (c.characterSet)
            EXPECT_EQ(names[0], QStringLiteral("ISO_IR 192"));
        else
            EXPECT_NE(names[0], QStringLiteral("ISO_IR 192"));
        // pydicom decodes the name by the character set the file declares. The same name in both
        // cases shows that the declared set and the name's bytes agree, although the second file
        // is not ISO_IR 192.
        EXPECT_EQ(names[1], QString::fromUtf8("홍^길동"));
        EXPECT_EQ(DciodvfyErrors(prepared.path), QSet<QString>());
    }
    SetLanguage("USA");
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);  // the source is only read
}

TEST(DicomSendPreparation, AFileThatCannotBeLoadedWritesNothing)
{
    SendFixture fx;
    ASSERT_TRUE(fx.ready) << fx.error.toStdString();
    RecordBoxes boxes;
    PreparedDicom prepared;
    EXPECT_FALSE(PrepareDicomForSend(fx.store.tempDown, fx.store.work.filePath(QStringLiteral("none.dcm")), nullptr,
                                     QString(), false, &prepared));
    EXPECT_FALSE(prepared.error.isEmpty());
    EXPECT_TRUE(prepared.path.isEmpty());
    // A failed load must not leave a partial file under the name the result would have had.
    EXPECT_FALSE(QFileInfo::exists(QDir(fx.store.tempDown).filePath(QStringLiteral("none_send.dcm"))));
}

TEST(DicomSendMark, AppendsTheMarkOnlyWhenSetAndKeepsTheMemo)
{
    SendFixture fx;
    ASSERT_TRUE(fx.ready) << fx.error.toStdString();
    IMAGE_TABLE r = ImportStore::Image(QStringLiteral("P1"), QStringLiteral("1.2.3.55"), QStringLiteral("P1\\"),
                                       QStringLiteral("m.dcm"), QStringLiteral("03"), QStringLiteral("00"),
                                       QStringLiteral("20240101"));
    // The apostrophe would end a string literal early if the memo were pasted into the SQL text.
    r.MEMO = QStringLiteral("it's the left side");
    ASSERT_TRUE(fx.store.Add(r)) << fx.store.error.toStdString();
    // Queries the database on each call, so every check sees the row as it is after the latest
    // mark.
    auto memo = [&] { return fx.store.sdb.Value("SELECT MEMO FROM image WHERE SOPINSTANCE_UID = ?", {r.SOPINSTANCE_UID}); };

    SetIni(QStringLiteral("Dicom_Setting"), QStringLiteral("markdicomsend"), QStringLiteral("0"));
    RecordBoxes boxes;
    MarkDicomSent(&fx.grid, r.SOPINSTANCE_UID, 0);
    EXPECT_EQ(memo(), QStringLiteral("it's the left side"));

    SetIni(QStringLiteral("Dicom_Setting"), QStringLiteral("markdicomsend"), QStringLiteral("1"));
    MarkDicomSent(&fx.grid, r.SOPINSTANCE_UID, 0);
    EXPECT_EQ(memo(), QStringLiteral("it's the left side [Dicom Send]"));
    // The mark is not looked for first: each send appends another one, so two sends leave two
    // marks.
    MarkDicomSent(&fx.grid, r.SOPINSTANCE_UID, 0);
    EXPECT_EQ(memo(), QStringLiteral("it's the left side [Dicom Send] [Dicom Send]"));
    // A UID that names no row changes nothing.
    MarkDicomSent(&fx.grid, QStringLiteral("1.2.3.56' OR '1'='1"), 0);
    EXPECT_EQ(memo(), QStringLiteral("it's the left side [Dicom Send] [Dicom Send]"));
    // Neither the switched-off mark nor the unknown UID is reported to the user.
    EXPECT_TRUE(boxes.calls().empty());
    SetIni(QStringLiteral("Dicom_Setting"), QStringLiteral("markdicomsend"), QStringLiteral("0"));
}

TEST(DicomSendList, CtSeriesIsCopiedSliceBySliceAndSentOverOneAssociation)
{
    ListSend fx;
    ASSERT_TRUE(fx.ready) << fx.error.toStdString();
    ASSERT_TRUE(fx.MakeCt(3)) << fx.error.toStdString();
    // KOREA selects the path that copies the slices unchanged, which is what the byte comparison
    // below relies on.
    SetLanguage("KOREA");
    SetIni(QStringLiteral("Dicom_Setting"), QStringLiteral("markdicomsend"), QStringLiteral("1"));
    const IMAGE_TABLE ct = fx.CtRecord(3);
    // The row has to exist because the mark is written to it after the send; a send by itself does
    // not need it, as the next test shows.
    ASSERT_TRUE(fx.store.Add(ct)) << fx.store.error.toStdString();
    DicomPeer peer;
    ASSERT_TRUE(fx.StartStorescp(peer));
    fx.Node(kDicomCtNode, peer.Port(), QStringLiteral("CTPACS"));

    RecordBoxes boxes;
    EXPECT_TRUE(fx.Send({ct}));
    EXPECT_EQ(BoxTexts(boxes), QStringList{GetMultiString(19, 12)});
    // storescp is a process of its own. Its log and its folder are complete only after the
    // release, so this wait must come before both are read.
    ASSERT_TRUE(peer.WaitForOutput(QStringLiteral("Association Release")));
    const QString log = peer.Output();
    // One acknowledgement for three files shows that the slices share an association and do not
    // open one each.
    EXPECT_EQ(log.count(QStringLiteral("Association Acknowledged")), 1) << log.toStdString();
    EXPECT_EQ(ReceivedFiles(fx.received.path()).size(), 3);
    // Plain copies in the download folder, byte for byte the slices.
    for (int k = 0; k < 3; ++k) {
        QFile a(fx.slices[k]);
        QFile b(fx.store.tempDown + QStringLiteral("/P1/ct1_%1.dcm").arg(k, 4, 10, QLatin1Char('0')));
        ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly)) << k;
        EXPECT_EQ(a.readAll(), b.readAll()) << k;
    }
    // The record had no memo, so what is left is the mark with its leading space.
    EXPECT_EQ(fx.store.sdb.Value("SELECT MEMO FROM image WHERE SOPINSTANCE_UID = ?", {ct.SOPINSTANCE_UID}),
              QStringLiteral(" [Dicom Send]"));
    SetIni(QStringLiteral("Dicom_Setting"), QStringLiteral("markdicomsend"), QStringLiteral("0"));
    SetLanguage("USA");
}

TEST(DicomSendList, CtRewriteTakesTheRecordsOwnPatientAndTheSwitches)
{
    ListSend fx;
    ASSERT_TRUE(fx.ready) << fx.error.toStdString();
    ASSERT_TRUE(fx.MakeCt(2)) << fx.error.toStdString();
    SetLanguage("USA");
    // The two switches let the configured modality and the patient's study UID replace those in
    // the slices. The values set here differ from what MakeCt wrote, for example CBCT instead of
    // CT.
    SetIni(QStringLiteral("Dicom_CT"), QStringLiteral("ChangeModality"), QStringLiteral("1"));
    SetIni(QStringLiteral("Dicom_CT"), QStringLiteral("ChangeStudyUID"), QStringLiteral("1"));
    SetIni(QStringLiteral("Dicom_CT"), QStringLiteral("Modality"), QStringLiteral("CBCT"));
    ASSERT_TRUE(fx.store.sdb.Exec(QStringLiteral("UPDATE patient SET PATIENT_DOCTOR = ?, PATIENT_EXAMNAME = ?, "
                                                 "STUDY_INSTANCE_UID = ? WHERE PATIENT_ID = 'P1'"),
                                  {QStringLiteral("DR^KIM"), QStringLiteral("IMPLANT 36"), QStringLiteral("1.2.826.0.1.3680043.9.8.500")}));
    DicomPeer peer;
    ASSERT_TRUE(fx.StartStorescp(peer));
    fx.Node(kDicomCtNode, peer.Port());

    RecordBoxes boxes;
    EXPECT_TRUE(fx.Send({fx.CtRecord(2)}));
    ASSERT_TRUE(peer.WaitForOutput(QStringLiteral("Association Release")));
    const QStringList got = ReceivedFiles(fx.received.path());
    ASSERT_EQ(got.size(), 2);
    for (const QString& file : got) {
        // The name comes from the row of patient P1 and replaces OLD^NAME. Doctor and examination
        // name come from the columns updated above.
        EXPECT_EQ(DumpValue(file, QStringLiteral("0010,0010")), QStringLiteral("HONG^GILDONG"));
        EXPECT_EQ(DumpValue(file, QStringLiteral("0008,0090")), QStringLiteral("DR^KIM"));
        EXPECT_EQ(DumpValue(file, QStringLiteral("0008,1030")), QStringLiteral("IMPLANT 36"));
        EXPECT_EQ(DumpValue(file, QStringLiteral("0008,0060")), QStringLiteral("CBCT"));
        EXPECT_EQ(DumpValue(file, QStringLiteral("0020,000d")), QStringLiteral("1.2.826.0.1.3680043.9.8.500"));
    }
    // The stored slices are only read.
    EXPECT_EQ(DumpValue(fx.slices[0], QStringLiteral("0010,0010")), QStringLiteral("OLD^NAME"));
    // Emptied so that later tests do not inherit the rewrite.
    for (const char* key : {"ChangeModality", "ChangeStudyUID", "Modality"})
        SetIni(QStringLiteral("Dicom_CT"), QString::fromLatin1(key), QString());
}

TEST(DicomSendList, UnconfiguredOrUnlocatedRecordsAreSkippedAndLaterOnesStillSent)
{
    ListSend fx;
    ASSERT_TRUE(fx.ready) << fx.error.toStdString();
    SetLanguage("USA");
    DicomPeer peer;
    ASSERT_TRUE(fx.StartStorescp(peer));
    // The panorama's type leads to node 1, which is left without an address, while both intra-oral
    // records lead to node 3.
    fx.Node(3, peer.Port(), QStringLiteral("INTRA"));  // intra-oral only; panoramas have no node
    const IMAGE_TABLE pano = fx.TwoD(QStringLiteral("pano.dcm"), QStringLiteral("03"), QStringLiteral("1.2.3.61"));
    IMAGE_TABLE lost = fx.TwoD(QStringLiteral("lost.dcm"), QStringLiteral("05"), QStringLiteral("1.2.3.62"));
    lost.STORAGE_NUM = QStringLiteral("9");  // no storage row of that number
    const IMAGE_TABLE intra = fx.TwoD(QStringLiteral("intra.dcm"), QStringLiteral("05"), QStringLiteral("1.2.3.63"));

    RecordBoxes boxes;
    // One skipped record is enough for false, even though the last one is sent. The order matters:
    // the good record comes after both bad ones, so stopping at the first problem would leave the
    // receiver empty.
    EXPECT_FALSE(fx.Send({pano, lost, intra}));
    const QStringList texts = BoxTexts(boxes);
    // One box for each skipped record, in the order of the records. Neither the general failure
    // text nor the text of a completed send may follow.
    ASSERT_EQ(texts.size(), 2) << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(texts[0], GetMultiString(19, 7));
    EXPECT_TRUE(texts[1].contains(QStringLiteral("lost.dcm")));
    EXPECT_FALSE(texts.contains(QStringLiteral("Dicom Send Fail")));
    EXPECT_FALSE(texts.contains(GetMultiString(19, 12)));
    ASSERT_TRUE(peer.WaitForOutput(QStringLiteral("Association Release")));
    const QStringList got = ReceivedFiles(fx.received.path());
    ASSERT_EQ(got.size(), 1);
    EXPECT_NE(DumpValue(got[0], QStringLiteral("0008,0018")), QStringLiteral("1.2.3.63"));  // a new instance
    EXPECT_TRUE(QFileInfo::exists(fx.store.tempDown + QStringLiteral("/intra_send.dcm")));
}

TEST(DicomSendList, TypesWithoutANodeGoToNodeZeroWithoutModality)
{
    ListSend fx;
    ASSERT_TRUE(fx.ready) << fx.error.toStdString();
    ASSERT_TRUE(fx.MakeCt(1)) << fx.error.toStdString();
    SetLanguage("KOREA");
    // Node 0 belongs to the CT captures. Giving it a modality of its own makes it visible if that
    // value is wrongly written into a file which only falls back to this node.
    SetIni(QStringLiteral("Dicom_CTCapture"), QStringLiteral("Modality"), QStringLiteral("CTCAP"));
    DicomPeer ctPeer, zeroPeer;
    QTemporaryDir zeroOut;
    ASSERT_TRUE(fx.StartStorescp(ctPeer));
    // The second receiver writes to its own folder, so each file can be traced to the node it was
    // sent to.
    ASSERT_TRUE(zeroPeer.Start(QStringLiteral("storescp"), {QStringLiteral("-v"), QStringLiteral("-od"), zeroOut.path()}));
    fx.Node(kDicomCtNode, ctPeer.Port());
    fx.Node(0, zeroPeer.Port(), QStringLiteral("ZERO"));
    // Type code "10" has no node, the lookup giving -1, so the record falls back to node 0.
    const IMAGE_TABLE face = fx.TwoD(QStringLiteral("face.dcm"), QStringLiteral("10"), QStringLiteral("1.2.3.71"));

    RecordBoxes boxes;
    // One call serves both nodes: the CT slice goes to one receiver and the 2D file to the other.
    EXPECT_TRUE(fx.Send({fx.CtRecord(1), face}));
    ASSERT_TRUE(zeroPeer.WaitForOutput(QStringLiteral("Association Release")));
    const QStringList got = ReceivedFiles(zeroOut.path());
    ASSERT_EQ(got.size(), 1);
    // The node's modality is not written; the file keeps its own.
    EXPECT_NE(DumpValue(got[0], QStringLiteral("0008,0060")), QStringLiteral("CTCAP"));
    ASSERT_TRUE(ctPeer.WaitForOutput(QStringLiteral("Association Release")));
    EXPECT_EQ(ReceivedFiles(fx.received.path()).size(), 1);
    SetIni(QStringLiteral("Dicom_CTCapture"), QStringLiteral("Modality"), QString());
    SetLanguage("USA");
}

TEST(DicomSendList, ADynamicTmjRecordWithoutSelectedCinePanesSendsNothingAndIsNoFailure)
{
    ListSend fx;
    ASSERT_TRUE(fx.ready) << fx.error.toStdString();
    DicomPeer peer;
    ASSERT_TRUE(fx.StartStorescp(peer));
    // The node is configured, so an empty receiver cannot be put down to a missing address.
    fx.Node(5, peer.Port());
    IMAGE_TABLE tmj = fx.TwoD(QStringLiteral("tmj.dcm"), QStringLiteral("09"), QStringLiteral("1.2.3.81"));
    // Set after TwoD, which would otherwise leave the record a plain 2D image that is sent as a
    // file.
    tmj.TYPE_NAME = QStringLiteral("DYNAMIC-TMJ");
    RecordBoxes boxes;
    // With no cine pane selected in the grid there is nothing to send, yet the result is true and
    // the usual completion text appears.
    EXPECT_TRUE(fx.Send({tmj}));
    EXPECT_EQ(BoxTexts(boxes), QStringList{GetMultiString(19, 12)});
    EXPECT_TRUE(ReceivedFiles(fx.received.path()).isEmpty());
}

TEST(DicomSendList, AUserWithoutAuthorityIsRefusedBeforeAnythingStarts)
{
    ListSend fx;
    ASSERT_TRUE(fx.ready) << fx.error.toStdString();
    fx.grid.Config()->m_nAuthority = 0;
    RecordBoxes boxes;
    // The refusal comes before a job is created, so the handle is invalid and there is nothing to
    // wait for.
    const tz::JobHandle job = StartDicomSendAll(&fx.grid, {fx.TwoD(QStringLiteral("a.dcm"), QStringLiteral("05"), QStringLiteral("1.2.3.91"))});
    EXPECT_FALSE(job.IsValid());
    EXPECT_EQ(BoxTexts(boxes), QStringList{GetMultiString(20, 25)});
    // A second recorder keeps this box apart from the first. The viewer's own send must refuse
    // with the same text as the image list's.
    RecordBoxes again;
    OnImageDicomSend(&fx.grid);
    EXPECT_EQ(BoxTexts(again), QStringList{GetMultiString(20, 25)});
}
