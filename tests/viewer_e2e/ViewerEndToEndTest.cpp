// The viewer inside the real main view, fed as the selected-patient form feeds it: a patient with panoramas,
// intra-oral and camera images in a store made with the DICOM tools, loaded in the background, shown tab by tab,
// paged with the wheel and zoomed to one pane by a double click.
#include "ViewerE2ECommon.h"
#include "common/WindowWheel.h"

namespace {
using namespace e2e;

TEST(ViewerEndToEnd, PatientLoadTabsPagingSingleViewAndSideCopies)
{
    EndToEnd e;
    ASSERT_TRUE(e.Build());
    CSelPatForm* form = e.tabs->SelPatForm();

    ASSERT_TRUE(e.SelectPatient("P1"));
    EXPECT_EQ(e.grid->m_LoadList.size(), e.images.size());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->m_bImagesLoading && !e.grid->IsLoading(); }, 60000));
    ASSERT_EQ(e.grid->m_arrLoaded.size(), e.images.size());
    EXPECT_EQ(e.grid->m_arrPano.size(), 3u);
    EXPECT_EQ(e.grid->m_arrIntra.size(), 5u);
    EXPECT_EQ(e.grid->m_arrCamera.size(), 1u);
    EXPECT_EQ(e.grid->m_arrIntraPos[0].size(), 1u);
    EXPECT_EQ(e.grid->m_arrCameraPos[0].size(), 1u);
    // The overview (tab 0) lists every image in the strip.
    EXPECT_EQ(e.strip->Count(), int(e.images.size()));

    // The 80-pixel-high JPEG side copies lie beside the stored files.
    for (const StoredImage& s : e.images) {
        const QString side = e.store.filePath("P1/" + QString(s.file).replace(".dcm", ".jpg"));
        ASSERT_TRUE(QFile::exists(side)) << side.toStdString();
        QImageReader reader(side);
        EXPECT_EQ(reader.format(), "jpeg") << side.toStdString();
        EXPECT_EQ(reader.size().height(), 80) << side.toStdString();
    }

    // Panoramas.
    e.ClickTab(5);
    ASSERT_EQ(e.tabs->CurrentTab(), 5);
    EXPECT_EQ(e.grid->m_nViewMode, kModePano);
    EXPECT_EQ(e.tabs->CurrentPage(), e.tabs->ImageViewForm());
    EXPECT_EQ(e.strip->Count(), 3);
    auto panes = e.FilledPanes();
    ASSERT_FALSE(panes.empty());
    for (size_t i = 0; i < panes.size(); ++i)
        EXPECT_GT(GrabLevels(panes[i], QStringLiteral("pano_pane%1").arg(i)), 16) << i;

    // Intra-orals, two by two: five images make two pages.
    // From one by one, so the double click below zooms a pane rather than asking for the full-screen view.
    e.grid->SetLayout(1, 1, 0, 0);
    e.grid->SetLayout(2, 2, 0, 0);
    e.ClickTab(7);
    ASSERT_EQ(e.tabs->CurrentTab(), 7);
    EXPECT_EQ(e.grid->m_nViewMode, kModeIntra);
    EXPECT_EQ(e.strip->Count(), 5);
    EXPECT_EQ(e.grid->m_nPageCount, 2);
    EXPECT_EQ(e.grid->m_nCurPage, 1);
    panes = e.FilledPanes();
    ASSERT_EQ(panes.size(), 4u);
    for (size_t i = 0; i < panes.size(); ++i)
        EXPECT_GT(GrabLevels(panes[i], QStringLiteral("intra_p1_pane%1").arg(i)), 16) << i;

    // The wheel over a pane pages the grid: a notch towards the user the next page, away the previous one.
    const QPoint overPane = panes[0]->mapToGlobal(panes[0]->rect().center());
    QWidget* under = WheelAt(e.frame.get(), overPane, -120);
    EXPECT_TRUE(under == panes[0] || panes[0]->isAncestorOf(under));
    EXPECT_EQ(e.grid->m_nCurPage, 2);
    WheelAt(e.frame.get(), overPane, 120);
    EXPECT_EQ(e.grid->m_nCurPage, 1);
    WheelAt(e.frame.get(), overPane, -120);
    EXPECT_EQ(e.grid->m_nCurPage, 2);
    panes = e.FilledPanes();
    ASSERT_EQ(panes.size(), 1u);  // the fifth image alone on page 2
    EXPECT_EQ(panes[0]->Image(), e.grid->m_arrIntra[4]);
    EXPECT_GT(GrabLevels(panes[0], "intra_p2_pane0"), 16);

    // A double click zooms the pane to the whole grid; the next one brings the two by two back.
    CImageWnd* pane = panes[0];
    QTest::mouseDClick(pane, Qt::LeftButton, {}, pane->rect().center());
    QCoreApplication::processEvents();
    EXPECT_EQ(e.grid->m_nCols, 1);
    EXPECT_EQ(e.grid->m_nRows, 1);
    auto single = e.FilledPanes();
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0]->Image(), e.grid->m_arrIntra[4]);
    EXPECT_GT(GrabLevels(single[0], "intra_single"), 16);
    QTest::mouseDClick(single[0], Qt::LeftButton, {}, single[0]->rect().center());
    QCoreApplication::processEvents();
    EXPECT_EQ(e.grid->m_nCols, 2);
    EXPECT_EQ(e.grid->m_nRows, 2);

    // A click on a strip thumbnail shows that image in the grid.
    e.strip->SetTopRow(0);
    QTest::mouseClick(e.strip, Qt::LeftButton, {}, QPoint(60, 20 + 40));
    EXPECT_EQ(e.strip->CurrentIndex(), 0);
    EXPECT_EQ(e.grid->m_nCurPage, 1);
    EXPECT_EQ(e.grid->Pane(0)->Image(), e.grid->m_arrIntra[0]);
}

}  // namespace
