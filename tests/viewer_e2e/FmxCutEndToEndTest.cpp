// The FMX cut in the real main view: the panorama of the selected patient in the panorama tab's first pane, the
// image menu's "FMX Mouse Series" lays out fourteen frames, a right press inside one cuts them into fourteen intra-oral images stored
// under MULTI_2D in the patient's folder, and the reloaded patient shows them.
#include "ViewerE2ECommon.h"

#include "CDBQuery.h"
#include "IAPController.h"

namespace {
using namespace e2e;

TEST(FmxCutEndToEnd, RightPressInAFrameStoresFourteenIntraOralImages)
{
    EndToEnd e;
    e.images[2].size = QSize(2400, 1200);  // the newest panorama comes first
    e.grayPanoramas = true;
    ASSERT_TRUE(e.Build());
    RecordBoxes boxes;
    CSelPatForm* form = e.tabs->SelPatForm();
    ASSERT_TRUE(e.SelectPatient("P1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->m_bImagesLoading && !e.grid->IsLoading(); }, 60000));
    const size_t intraBefore = e.grid->m_arrIntra.size();
    ASSERT_EQ(intraBefore, 5u);
    e.ClickTab(5);
    ASSERT_EQ(e.grid->m_nViewMode, kModePano);
    e.grid->SetLayout(1, 1, 0, 0);
    QCoreApplication::processEvents();
    CImageWnd* pane = e.grid->Pane(0);
    ASSERT_NE(pane, nullptr);
    ASSERT_NE(pane->Image(), nullptr);
    ASSERT_EQ(pane->Image()->m_nWidth, 2400) << "the big panorama is in the first pane";

    // "FMX Mouse Series" is offered by the image menu of a right click on the selected panorama.
    ASSERT_TRUE(tz::IniFile::WriteString(GetMainIniPath(), QStringLiteral("SETTING"), QStringLiteral("ShowCrop"),
                                         QStringLiteral("2")));
    QTest::mouseClick(pane, Qt::LeftButton, {}, QPoint(5, 5));
    QCoreApplication::processEvents();
    ASSERT_TRUE(pane->m_bActive);
    QTest::mouseClick(pane, Qt::RightButton, {}, QPoint(5, 5));
    ASSERT_TRUE(QTest::qWaitFor([] { return VisibleMenu() != nullptr; }, 3000));
    QMenu* menu = VisibleMenu();
    QAction* fmx = EntryTitled(menu, QStringLiteral("FMX Mouse Series"));
    ASSERT_NE(fmx, nullptr);
    EXPECT_EQ(menu->actions().last(), fmx);
    menu->setActiveAction(fmx);
    QTest::keyClick(menu, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([] { return VisibleMenu() == nullptr; }, 3000));
    QCoreApplication::processEvents();
    ASSERT_EQ(pane->m_CropFrames.size(), 14u);
    ASSERT_TRUE(pane->m_bArchShown);
    pane->grab().save(ShotFolder() + QStringLiteral("/fmx_cut_frames.png"));

    const IAPObject* current = pane->m_pOverlay->m_pCurrentObject;
    ASSERT_NE(current, nullptr);
    const PointF c = pane->m_pOverlay->WorldToClient(current->m_rect.X + current->m_rect.Width / 2,
                                                     current->m_rect.Y + current->m_rect.Height / 2);
    QTest::mousePress(pane, Qt::RightButton, {}, QPoint(int(c.X), int(c.Y)));
    QTest::mouseRelease(pane, Qt::RightButton, {}, QPoint(int(c.X), int(c.Y)));
    EXPECT_EQ(pane->m_nCropStored, 14) << pane->m_strCropError.toStdString();
    EXPECT_TRUE(pane->m_CropFrames.empty());
    EXPECT_TRUE(boxes.calls().empty());

    const QDir folder(e.store.filePath(QStringLiteral("MULTI_2D/P1")));
    EXPECT_EQ(folder.entryList({QStringLiteral("*.dcm")}, QDir::Files).size(), 14);

    CDBQuery q(e.bdb.db);
    ASSERT_TRUE(q.Open(QStringLiteral("SELECT TYPE_CODE_SUB, FILE_PATH, MODALITY FROM image WHERE PATIENT_ID = ? "
                                      "AND FILE_PATH = ? ORDER BY TYPE_CODE_SUB"),
                       {QStringLiteral("P1"), QStringLiteral("MULTI_2D\\P1\\")}));
    QStringList subs;
    while (q.MoveNext()) {
        subs << q.GetFieldValue(0);
        EXPECT_EQ(q.GetFieldValue(2), QStringLiteral("IO"));
    }
    QStringList want;
    for (int i = 1; i <= 14; ++i)
        want << QString::asprintf("%02d", i);
    EXPECT_EQ(subs, want);

    // The patient was sent again: once loaded, the grid's intra-oral array holds the pieces.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->m_bImagesLoading && !e.grid->IsLoading(); }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return e.grid->m_arrIntra.size() == intraBefore + 14; }, 30000))
        << e.grid->m_arrIntra.size();
    int pieces = 0;
    for (CMedImage* img : e.grid->m_arrIntra)
        if (img && img->m_strFileName.endsWith(QLatin1String("_0001.dcm")))
            ++pieces;
    EXPECT_EQ(pieces, 14);
    // The intra-oral tab lists the pieces with the five earlier images.
    e.ClickTab(7);
    ASSERT_EQ(e.grid->m_nViewMode, kModeIntra);
    EXPECT_EQ(e.strip->Count(), 19);
    const auto panes = e.FilledPanes();
    ASSERT_FALSE(panes.empty());
    EXPECT_GT(GrabLevels(e.grid, QStringLiteral("fmx_cut_after")), 8);
}

}  // namespace
