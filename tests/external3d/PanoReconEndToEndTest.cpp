// A stored panorama reconstructed again from the real main view: the image list's reconstruction command on the
// panorama row, OPTIMAL STITCHING in the chooser, the stand-in KALSEN library with our Lustrafix32, the library's
// 100 % on the channel starting the 2D import -> a new panorama row of the patient and the busy flag clear. A request
// while a panorama job is busy is refused before the chooser.
#include "common/AsSoonAs.h"
#include "PanoTestCommon.h"
#include "common/ChannelPeer.h"
#include "common/WaitUntil.h"
#include "viewer_e2e/ViewerE2ECommon.h"

#include "CListCtrlImg.h"
#include "CPanoReconDlg.h"
#include "ImageData.h"
#include "Paths.h"
#include "Viewer3DJobs.h"

#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

using namespace panotest;

namespace {

struct PanoE2E : ::testing::Test {
    void SetUp() override
    {
        socket.Set(QStringLiteral("tz-pano-%1").arg(QCoreApplication::applicationPid()));
        recordFile.Set(logs.filePath(QStringLiteral("calls.txt")));
        ASSERT_TRUE(e.Build());
        InstallViewer3D();
        home = tz::ProgramFolder();
        tz::IniFile::WriteString(GetMainIniPath(), QStringLiteral("LOCAL"), QString::fromLatin1(kModeKey),
                                 QStringLiteral("KALSEN"));
        ASSERT_TRUE(InstallLibraries(home, {"TeskReconKALSEN32"}, true));
        // The capture of the first panorama row: its project INI (with the patient's chart number, as the import
        // reads it) and its projections beside it in the row's folder.
        capture.filePath = QStringLiteral("P1\\");
        ASSERT_TRUE(capture.Lay(e.store.path(), 6,
                                {{"ImageCount", "6"}, {"ProjWidth", "48"}, {"ProjHeight", "96"}, {"Height", "96"},
                                 {"ImageCountForRecon", "6"}, {"Traj_Mode", "1"}, {"Sharpen", "3"}, {"Enhance", "1"}}));
        ASSERT_TRUE(e.bdb.db.Execute("update image set PROJECTINI=? where FILE_NAME='pano1.dcm'",
                                     {capture.base + QStringLiteral("_CaptureInfo")}));
        form = e.OpenPatientPage(QStringLiteral("P1"));
        ASSERT_NE(form, nullptr);
    }
    int PanoramaRows()
    {
        CDBQuery q(e.bdb.db);
        if (!q.Open("select count(*) from image where PATIENT_ID='P1' and TYPE_CODE='03'") || !q.MoveNext())
            return -1;
        return q.GetFieldValue(0).toInt();
    }
    // The image list's reconstruction command on the first panorama row, the chooser answered with button.
    bool Request(const char* button, bool* chooserShown)
    {
        CListCtrlImg* list = form->ImageList();
        int row = -1;
        for (int i = 0; list->Record(i); ++i)
            if (list->Record(i)->FILE_NAME == QLatin1String("pano1.dcm"))
                row = i;
        if (row < 0)
            return false;
        list->SelectOnlyRow(row);
        delete list->BuildPopupMenu(list);
        if (list->m_nReconRow != row)
            return false;
        *chooserShown = false;
        testwait::AsSoonAs(
            [button, chooserShown] {
                auto* dlg = qobject_cast<CPanoReconDlg*>(QApplication::activeModalWidget());
                if (!dlg)
                    return false;
                *chooserShown = true;
                QTest::mouseClick(dlg->findChild<QPushButton*>(button), Qt::LeftButton);
                return true;
            },
            list);
        list->OnCommand(kCmdImgReconstruct);
        return true;
    }

    QTemporaryDir logs;
    EnvVar socket{"TESK_ZIRURE_SOCKET"};
    EnvVar recordFile{"TZ_RECON_RECORD"};
    channel_peer::Namespace ns{"pano"};
    e2e::EndToEnd e;
    RecordBoxes boxes;
    StoredCapture capture;
    QString home;
    CSelPatForm* form = nullptr;
};

} // namespace

TEST_F(PanoE2E, OptimalStitchingReconstructsThePanoramaAndTheImportStoresItAsANewRow)
{
    const int before = PanoramaRows();
    ASSERT_GE(before, 1);
    bool chooser = false;
    ASSERT_TRUE(Request("1144", &chooser));
    EXPECT_TRUE(chooser);
    // The library's 100 % starts the 2D import, which stores the result and clears the busy flag.
    ASSERT_TRUE(testwait::WaitUntil([&] { return PanoramaRows() == before + 1; }, 60000))
        << boxes.Texts().join('|').toStdString();
    EXPECT_TRUE(testwait::WaitUntil([&] { return e.view->Session().m_bPanoReconBusy.load() == 0; }, 20000));
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('|').toStdString();

    const auto calls = ReadCalls(logs.filePath(QStringLiteral("calls.txt")));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].value("entry"), QStringLiteral("KALSENPanoRecon"));
    EXPECT_EQ(calls[0].value("optimal"), QStringLiteral("1"));
    EXPECT_EQ(calls[0].value("projections"), QStringLiteral("6"));
    EXPECT_EQ(calls[0].value("height"), QStringLiteral("96"));

    // The new row is a panorama of the patient; the stored row it came from is untouched.
    CDBQuery q(e.bdb.db);
    ASSERT_TRUE(q.Open("select FILE_PATH, FILE_NAME from image where PATIENT_ID='P1' and TYPE_CODE='03' and "
                       "FILE_NAME not like 'pano%'"));
    ASSERT_TRUE(q.MoveNext());
    const QString stored = QDir(e.store.path()).filePath(QString(q.GetFieldValue(0)).replace('\\', '/') + q.GetFieldValue(1));
    EXPECT_TRUE(QFileInfo(stored).isFile()) << stored.toStdString();
    EXPECT_TRUE(QFileInfo::exists(capture.ProjectIni(e.store.path())));
    EXPECT_TRUE(QFileInfo::exists(capture.Raw(e.store.path(), 5)));

    // While a panorama job holds the busy flag a request is refused before the chooser.
    e.view->Session().m_bPanoReconBusy = 1;
    tz::ClearRecordedMessageBoxes();
    ASSERT_TRUE(Request("3", &chooser));
    QTest::qWait(400);
    EXPECT_FALSE(chooser);
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, GetMultiString(20, 6));
    EXPECT_EQ(boxes.calls()[0].caption, GetMultiString(20, 3));
    e.view->Session().m_bPanoReconBusy = 0;
}
