// The DICOM sends in the real main view against an Orthanc server of the test's own: the viewer's Image > DICOM
// send of two panes, and the image list's send of a CT volume.
#include "SendE2ECommon.h"

#include "CToolbarDlg.h"
#include "DicomSend.h"
#include "DicomStoreClient.h"
#include "ImageData.h"
#include "common/OrthancPeer.h"
#include "common/RunTool.h"

#include <QProgressBar>
#include <gtest/gtest.h>

namespace {
using e2e::PointNode;

void SetIni(const QString& section, const QString& key, const QString& value)
{
    tz::IniFile::WriteString(GetMainIniPath(), section, key, value);
    tz::ImageSettings::Reload();
}

QStringList BoxTextsOf(const RecordBoxes& boxes)
{
    QStringList texts;
    for (const auto& c : boxes.calls())
        texts << c.text;
    return texts;
}

} // namespace

TEST(DicomSendEndToEnd, ImageMenuSendsTwoPanesToThePacsAndMarksTheirMemos)
{
    OrthancPeer pacs;
    ASSERT_TRUE(pacs.Start());
    e2e::EndToEnd e;
    // A panorama and an intra-oral image: two types, two nodes.
    e.images = {e.images[0], e.images[3]};
    ASSERT_TRUE(e.Build());
    SetIni(QStringLiteral("Dicom_Setting"), QStringLiteral("markdicomsend"), QStringLiteral("1"));
    SetIni(QStringLiteral("Dicom_Panorama"), QStringLiteral("Modality"), QStringLiteral("PX"));
    ASSERT_NE(e.OpenPatientPage(QStringLiteral("P1")), nullptr);
    PointNode(e.view->m_Cfg, 1, pacs.DicomPort());
    PointNode(e.view->m_Cfg, 3, pacs.DicomPort());
    e.view->m_Cfg.m_nAuthority = 1;

    e.ClickTab(1);  // every image
    ASSERT_EQ(e.grid->m_nViewMode, kModeAll);
    e.grid->SetLayout(2, 1, 0, 0);
    QCoreApplication::processEvents();
    const std::vector<CImageWnd*> panes = e.FilledPanes();
    ASSERT_EQ(panes.size(), 2u);
    QTest::mouseClick(panes[0], Qt::LeftButton, {}, panes[0]->rect().center());
    QTest::mouseClick(panes[1], Qt::LeftButton, Qt::ControlModifier, panes[1]->rect().center());
    QCoreApplication::processEvents();
    ASSERT_TRUE(panes[0]->m_bActive && panes[1]->m_bActive);
    std::vector<QString> uids;
    QStringList types;
    for (CImageWnd* pane : panes) {
        uids.push_back(pane->Image()->m_Info.SOPInstanceUID);
        types << pane->Image()->m_strTypeCode;
    }
    types.sort();
    ASSERT_EQ(types, (QStringList{QStringLiteral("03"), QStringLiteral("05")}));

    RecordBoxes boxes;
    ASSERT_TRUE(e.grid->OnCommand(kCmdDicomSend));
    EXPECT_EQ(BoxTextsOf(boxes), QStringList{GetMultiString(19, 12)});
    EXPECT_TRUE(e.grid->HasTimer(2));

    ASSERT_TRUE(QTest::qWaitFor([&] { return pacs.Instances().size() == 2; }, 20000));
    // New instances of the images' studies, with the node's modality for the panorama.
    QStringList modalities;
    for (const QString& id : pacs.Instances()) {
        const QJsonObject tags = pacs.Tags(id);
        EXPECT_EQ(tags.value(QStringLiteral("PatientID")).toString(), QStringLiteral("P1"));
        EXPECT_FALSE(uids[0] == tags.value(QStringLiteral("SOPInstanceUID")).toString());
        EXPECT_FALSE(uids[1] == tags.value(QStringLiteral("SOPInstanceUID")).toString());
        modalities << tags.value(QStringLiteral("Modality")).toString();
    }
    // The panorama's node names its modality; the intra-oral node names none, so that file keeps its own.
    modalities.sort();
    EXPECT_EQ(modalities, (QStringList{QStringLiteral("DX"), QStringLiteral("PX")}));
    // One association per pane (the server's log may come a little later than its index).
    EXPECT_TRUE(QTest::qWaitFor([&] { return pacs.AssociationsFrom(QStringLiteral("TESKWS")) == 2; }, 10000))
        << pacs.Log().right(3000).toStdString();
    for (const QString& uid : uids)
        EXPECT_TRUE(e.bdb.Value("SELECT MEMO FROM image WHERE SOPINSTANCE_UID = ?", {uid}).endsWith(QStringLiteral(" [Dicom Send]")))
            << uid.toStdString();
    SetIni(QStringLiteral("Dicom_Setting"), QStringLiteral("markdicomsend"), QStringLiteral("0"));
    SetIni(QStringLiteral("Dicom_Panorama"), QStringLiteral("Modality"), QString());
}

TEST(DicomSendEndToEnd, ImageListSendsACtVolumeAsAllItsSlices)
{
    OrthancPeer pacs;
    ASSERT_TRUE(pacs.Start());
    e2e::EndToEnd e;
    e.images.resize(1);
    ASSERT_TRUE(e.Build());
    // A CT volume of four slices beside the panorama.
    const int slices = 4;
    QStringList slicePaths;
    ASSERT_TRUE(e2e::AddCtVolume(e, slices, &slicePaths));
    CSelPatForm* form = e.OpenPatientPage(QStringLiteral("P1"));
    ASSERT_NE(form, nullptr);
    PointNode(e.view->m_Cfg, kDicomCtNode, pacs.DicomPort());

    CListCtrlImg* list = form->ImageList();
    int row = -1;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->Record(i) && list->Record(i)->TYPE_NAME == QLatin1String("CT_3D"))
            row = i;
    ASSERT_GE(row, 0);
    list->clearSelection();
    list->topLevelItem(row)->setSelected(true);

    RecordBoxes boxes;
    list->OnSendDicom();
    const tz::JobHandle job = LastDicomSendJob();
    ASSERT_TRUE(job.IsValid());
    ASSERT_TRUE(QTest::qWaitFor([&] { return job.IsSettled(); }, 60000));
    EXPECT_EQ(BoxTextsOf(boxes), QStringList{GetMultiString(19, 12)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return pacs.Instances().size() == slices; }, 20000));
    QStringList expected;
    for (int k = 0; k < slices; ++k)
        expected << QStringLiteral("1.2.826.0.1.3680043.9.7.%1").arg(k + 1);
    EXPECT_EQ(pacs.InstanceUids(), expected);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pacs.AssociationsFrom(QStringLiteral("TESKWS")) >= 1; }, 10000));
    EXPECT_EQ(pacs.AssociationsFrom(QStringLiteral("TESKWS")), 1);
    // The progress display is gone once the send is over.
    QCoreApplication::processEvents();
    ASSERT_NE(e.grid->Toolbar(), nullptr);
    EXPECT_FALSE(e.grid->Toolbar()->ProgressBar()->isVisible());
}
