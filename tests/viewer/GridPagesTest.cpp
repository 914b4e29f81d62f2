// The grid's image arrays, paging, single view and page memory window, on real images in memory and on disk.
#include "RecordingBrowser.h"
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "common/TestApp.h"

#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace {

// The strip and tab window as the grid sees them, kept in plain members.

CMedImage* MemImage(const QString& code, const QString& sub, int n) {
    // The pixels live only in memory and no file path is set. The shade is n * 20 % 255, so n = 13
    // gives 260 % 255 = 5.
    auto* image = new CMedImage;
    QImage q(16, 12, QImage::Format_Grayscale8);
    q.fill(n * 20 % 255);
    image->m_hImage = ik::FromQImage(q);
    image->m_strTypeCode = code;
    image->m_strTypeCodeSub = sub;
    image->m_Info.SOPInstanceUID = QStringLiteral("1.2.3.%1").arg(n);
    return image;
}

// Lays the grid out cols by rows; a grid that builds no panes of its own gets plain ones.
void Layout(CImageViewWnd& grid, int cols, int rows) {
    // The counts are written again after SetLayout, so the page size the tests reckon with is cols
    // * rows whatever SetLayout did with them.
    grid.SetLayout(cols, rows, 0, 0);
    grid.m_nCols = cols;
    grid.m_nRows = rows;
    // Tops up the missing panes and removes none. The index is read before the push, so it equals
    // the pane's position in m_pPanes.
    while (grid.PaneCount() < cols * rows) {
        auto* pane = new CImageWnd(&grid, &grid);
        pane->m_nIndex = grid.PaneCount();
        grid.m_pPanes.push_back(pane);
    }
}

// A fresh grid and browser for each test. The grid holds a plain pointer to the browser, which is
// declared first and so outlives it.
struct Grid : ::testing::Test {
    void SetUp() override {
        // Qt needs an application object before the first widget, so the grid is built here after
        // TestApp() and not as a plain member.
        TestApp();
        grid = std::make_unique<CImageViewWnd>();
        grid->SetBrowser(&browser);
        grid->resize(400, 300);
    }
    // A test must not delete an image it has filed, since the grid's destruction does that.
    void TearDown() override {
        grid.reset();  // frees the images it loaded
    }
    RecordingBrowser browser;
    std::unique_ptr<CImageViewWnd> grid;
};

} // namespace

TEST_F(Grid, FilingByTypeAndSubCode) {
    // The position in this table is the index into made used below: 0 is the CT volume, 1 the 3D
    // face, 2 to 5 intra-oral, 6 and 7 camera, and 8 to 14 one image for each remaining type.
    struct Case { const char* code; const char* sub; } cases[] = {
        {"01", "00"}, {"10", "00"}, {"05", "00"}, {"05", "03"}, {"05", "14"}, {"05", "xx"}, {"06", "02"},
        {"06", "04"}, {"03", "00"}, {"04", "00"}, {"07", "00"}, {"02", "00"}, {"08", "00"}, {"09", "00"}, {"11", "00"},
    };
    std::vector<CMedImage*> made;
    for (const Case& c : cases) {
        made.push_back(MemImage(QString::fromLatin1(c.code), QString::fromLatin1(c.sub), int(made.size())));
        grid->FileImage(made.back());
    }
    const auto& g = *grid;
    // Filing keeps the order of arrival, and images of all types land in m_arrLoaded.
    EXPECT_EQ(g.m_arrLoaded, made);
    EXPECT_EQ(g.m_arrCtVolume, std::vector<CMedImage*>{made[0]});
    EXPECT_EQ(g.m_arrAll.size(), made.size() - 1);  // every type but the CT volume
    EXPECT_EQ(std::count(g.m_arrAll.begin(), g.m_arrAll.end(), made[1]), 1);  // a 3D face is in all images
    EXPECT_EQ(g.m_arrIntra, (std::vector<CMedImage*>{made[2], made[3], made[4], made[5]}));
    // A sub-code counts from one and its position from zero: "03" goes to index 2 and "14" to
    // index 13.
    EXPECT_EQ(g.m_arrIntraPos[2], std::vector<CMedImage*>{made[3]});
    EXPECT_EQ(g.m_arrIntraPos[13], std::vector<CMedImage*>{made[4]});
    size_t inPositions = 0;
    for (const auto& a : g.m_arrIntraPos) inPositions += a.size();
    EXPECT_EQ(inPositions, 2u);  // '00' and an unknown sub-code join no position
    // Camera sub-code "02" goes to index 1. The "04" image still counts in m_arrCamera but leaves
    // positions 0 and 2 empty.
    EXPECT_EQ(g.m_arrCameraPos[1], std::vector<CMedImage*>{made[6]});
    EXPECT_EQ(g.m_arrCamera.size(), 2u);
    EXPECT_TRUE(g.m_arrCameraPos[0].empty() && g.m_arrCameraPos[2].empty());
    EXPECT_EQ(g.m_arrPano, std::vector<CMedImage*>{made[8]});
    EXPECT_EQ(g.m_arrCeph, std::vector<CMedImage*>{made[9]});
    EXPECT_EQ(g.m_arrCtCapture, std::vector<CMedImage*>{made[10]});
    EXPECT_EQ(g.m_arrCtProjection, std::vector<CMedImage*>{made[11]});
    EXPECT_EQ(g.m_arrTmj, std::vector<CMedImage*>{made[12]});
    EXPECT_EQ(g.m_arrDynTmj, std::vector<CMedImage*>{made[13]});
    // Overview counts all 15 loaded images and compare the 14 without the CT volume. kModeAll
    // gives 0 although m_arrAll is filled, so this count cannot stand in for the array's size.
    EXPECT_EQ(grid->GetTypeImageCount(kModeOverview), int(made.size()));
    EXPECT_EQ(grid->GetTypeImageCount(kModeAll), 0);
    EXPECT_EQ(grid->GetTypeImageCount(kModeCompare), int(made.size()) - 1);
    EXPECT_EQ(grid->GetTypeImageCount(kModeIntra), 4);
    // Consultation has no single array behind it, so callers of ModeArray must be ready for null.
    EXPECT_EQ(grid->ModeArray(kModeConsult), nullptr);
}

// Four panes a page and nine images: two full pages and a third with one image, so the count has
// to round up.
TEST_F(Grid, NineImagesTwoByTwoGiveThreePages) {
    grid->m_nViewMode = kModeAll;
    Layout(*grid, 2, 2);
    for (int i = 0; i < 9; ++i) grid->FileImage(MemImage(QStringLiteral("03"), QStringLiteral("00"), i));
    browser.m_thumbs = grid->m_arrAll;  // the strip lists the mode's images
    grid->UpdatePageCount();
    ASSERT_EQ(grid->m_nPageCount, 3);

    // Page 3 starts at (3 - 1) * 4 = 8. Just one image is left, and the other three panes must be
    // emptied and not keep older ones.
    grid->ShowPage(3, 0);
    EXPECT_EQ(grid->m_nCurPage, 3);
    EXPECT_EQ(grid->m_nFirstIndex, 8);
    EXPECT_EQ(grid->Pane(0)->Image(), grid->m_arrAll[8]);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(grid->Pane(i)->Image(), nullptr) << i;

    grid->NextPage();  // the last page: nothing moves
    EXPECT_EQ(grid->m_nCurPage, 3);
    EXPECT_EQ(grid->m_nFirstIndex, 8);

    grid->ShowPage(4, 0);  // above the page count: ignored
    EXPECT_EQ(grid->m_nCurPage, 3);
    grid->ShowPage(0, 0);  // page 0 shows page 1 from index 0
    EXPECT_EQ(grid->m_nCurPage, 1);
    EXPECT_EQ(grid->m_nFirstIndex, 0);
    EXPECT_EQ(grid->Pane(3)->Image(), grid->m_arrAll[3]);

    grid->NextPage();
    EXPECT_EQ(grid->m_nCurPage, 2);
    EXPECT_EQ(grid->Pane(0)->Image(), grid->m_arrAll[4]);
    // The strip follows the page: its scroll position is the index of the page's first image, 4
    // for page 2 and 0 for page 1.
    EXPECT_EQ(browser.m_scroll, 4);
    grid->PrevPage();
    EXPECT_EQ(grid->m_nCurPage, 1);
    EXPECT_EQ(browser.m_scroll, 0);
    grid->PrevPage();  // the first page: nothing moves
    EXPECT_EQ(grid->m_nCurPage, 1);
}

TEST_F(Grid, DoubleClickOnAThumbShowsItAloneAndBack) {
    grid->m_nViewMode = kModeAll;
    Layout(*grid, 2, 2);
    for (int i = 0; i < 9; ++i) grid->FileImage(MemImage(QStringLiteral("05"), QStringLiteral("00"), i));
    grid->UpdatePageCount();
    grid->ShowPage(1, 0);

    // The argument is an index into the mode's images, not a pane number. Image 5 is not on page
    // 1, which is showing now.
    grid->ToggleSingleView(5);
    EXPECT_EQ(grid->Columns(), 1);
    EXPECT_EQ(grid->Rows(), 1);
    EXPECT_EQ(grid->m_nFirstIndex, 5);
    EXPECT_EQ(grid->Pane(0)->Image(), grid->m_arrAll[5]);
    EXPECT_TRUE(grid->Pane(0)->m_bActive);

    // Going back does not return to page 1, where the test began, but to the page that holds image
    // 5: 5 / 4 + 1 = 2, starting at 4, with the image in pane 5 - 4 = 1. That pane becomes the
    // active one.
    grid->ToggleSingleView(5);
    EXPECT_EQ(grid->Columns(), 2);
    EXPECT_EQ(grid->Rows(), 2);
    EXPECT_EQ(grid->m_nCurPage, 2);
    EXPECT_EQ(grid->m_nFirstIndex, 4);
    EXPECT_EQ(grid->Pane(1)->Image(), grid->m_arrAll[5]);
    EXPECT_TRUE(grid->Pane(1)->m_bActive);
    EXPECT_FALSE(grid->Pane(0)->m_bActive);
}

TEST_F(Grid, ShowImageByTypeFindsTheRecordInItsTab) {
    grid->m_nViewMode = kModeAll;
    Layout(*grid, 2, 2);
    for (int i = 0; i < 6; ++i) grid->FileImage(MemImage(QStringLiteral("03"), QStringLiteral("00"), i));
    // UID and type code are all the record carries. The type picks the tab, and the UID picks
    // image 5 among the six, which were filed in order from 0.
    IMAGE_TABLE record;
    record.SOPINSTANCE_UID = QStringLiteral("1.2.3.5");
    record.TYPE_CODE = QStringLiteral("03");
    grid->ShowImageByType(record);
    EXPECT_EQ(browser.m_tab, 5);  // the panorama tab
    EXPECT_EQ(grid->m_nCurImage, 5);
    EXPECT_EQ(browser.m_current, 5);
}

TEST_F(Grid, MemoryWindowKeepsThePageAroundTheIndex) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    MedImageArray& array = grid->m_arrAll;
    for (int i = 0; i < 10; ++i) {
        QImage q(20, 10, QImage::Format_RGB32);
        // The images come from files because pixels that have been released must be loaded again
        // from disk.
        q.fill(qRgb(i * 20, 40, 60));
        const QString path = dir.filePath(QStringLiteral("img%1.png").arg(i));
        ASSERT_TRUE(q.save(path));
        auto* image = new CMedImage;
        ASSERT_TRUE(image->LoadImageFile(path, QString()));
        // FileImage is bypassed, so both arrays are filled by hand. m_arrLoaded is the one through
        // which the grid frees the images.
        grid->m_arrLoaded.push_back(image);
        array.push_back(image);
    }
    // Drops the pixels but keeps the image objects, so the array stays valid and its entries can
    // be loaded again.
    grid->ReleaseAllPixelData();
    // Lists the indexes whose pixels are in memory. It looks at the handle alone and so loads
    // nothing itself.
    auto loaded = [&] {
        std::vector<int> in;
        for (int i = 0; i < 10; ++i)
            if (ik::ImageIsValid(array[size_t(i)]->m_hImage)) in.push_back(i);
        return in;
    };
    EXPECT_TRUE(loaded().empty());

    // A 2 by 2 page holds four images, and the one with index 5 gives 4 to 7. m_nLoadedTo is one
    // past the last, so it is 8.
    grid->LoadPageImages(5, 2, array, 2);
    EXPECT_EQ(loaded(), (std::vector<int>{4, 5, 6, 7}));
    EXPECT_EQ(grid->m_nLoadedFrom, 4);
    EXPECT_EQ(grid->m_nLoadedTo, 8);

    // Index 9 is the last of ten, so the window is pulled back to 6 to 9 to stay four long. Images
    // 4 and 5 fall outside it and are released.
    grid->LoadPageImages(9, 2, array, 2);  // the last page is filled from its end
    EXPECT_EQ(loaded(), (std::vector<int>{6, 7, 8, 9}));

    grid->LoadPageImages(1, 2, array, 2);
    EXPECT_EQ(loaded(), (std::vector<int>{0, 1, 2, 3}));

    // A call inside the window changes nothing: an image loaded outside it stays loaded.
    ASSERT_TRUE(array[9]->EnsureImageLoaded());
    grid->LoadPageImages(2, 2, array, 2);
    EXPECT_EQ(loaded(), (std::vector<int>{0, 1, 2, 3, 9}));

    // A window made for a smaller grid does not pass for a larger page: the rest of that page is loaded.
    grid->ReleaseAllPixelData();
    // Two by one gives the window 0 to 2. Index 0 lies inside it on the next call too, but a 2 by
    // 2 page reaches to 4, so testing the index alone would leave images 2 and 3 unloaded.
    grid->LoadPageImages(0, 2, array, 1);
    EXPECT_EQ(loaded(), (std::vector<int>{0, 1}));
    grid->LoadPageImages(0, 2, array, 2);
    EXPECT_EQ(loaded(), (std::vector<int>{0, 1, 2, 3}));

    // The window belongs to its array: the same index in another array loads that one.
    MedImageArray other(array.begin() + 5, array.end());
    // The other array holds the same image pointers from index 5 on, so other[1] is array[6],
    // which the last window left unloaded. Index 2 is inside the old window, and just the change
    // of array forces the load.
    grid->LoadPageImages(2, 2, other, 2);
    EXPECT_EQ(grid->m_pLoadedArray, &other);
    EXPECT_TRUE(ik::ImageIsValid(other[1]->m_hImage));
}

TEST_F(Grid, CalibrationOfATypeReachesItsImagesAndTheirOverlayOnly) {
    grid->m_nViewMode = kModeCtCapture;
    Layout(*grid, 2, 1);
    CMedImage* capture1 = MemImage(QStringLiteral("07"), QStringLiteral("00"), 0);
    CMedImage* capture2 = MemImage(QStringLiteral("07"), QStringLiteral("00"), 1);
    CMedImage* pano = MemImage(QStringLiteral("03"), QStringLiteral("00"), 2);
    for (CMedImage* image : {capture1, capture2, pano}) grid->FileImage(image);
    // The spacing is given in hundred-thousandths of the overlay's unit: 12500 becomes 0.125 and
    // 25000 becomes 0.25. Image and overlay hold separate copies, and both must be set.
    grid->ApplyCalibrationToType(QStringLiteral("07"), 12500, 25000);
    for (CMedImage* image : {capture1, capture2}) {
        EXPECT_EQ(image->m_nPixelSpacingX, 12500);
        EXPECT_EQ(image->m_nPixelSpacingY, 25000);
        EXPECT_FLOAT_EQ(image->m_Overlay.m_fPixelSpacingX, 0.125f);
        EXPECT_FLOAT_EQ(image->m_Overlay.m_fPixelSpacingY, 0.25f);
    }
    EXPECT_EQ(pano->m_nPixelSpacingX, 0);
    EXPECT_FLOAT_EQ(pano->m_Overlay.m_fPixelSpacingX, 0.0f);
    grid->ApplyCalibrationToType(QStringLiteral("99"), 1, 1);  // no array: nothing changes
    EXPECT_EQ(capture1->m_nPixelSpacingX, 12500);
}

TEST_F(Grid, ClearingTheActivePaneOverlayRemovesTheFirstPanesTemporaryObjectsAndTheMemoryWindow) {
    grid->m_nViewMode = kModeAll;
    Layout(*grid, 2, 1);
    for (int i = 0; i < 2; ++i) grid->FileImage(MemImage(QStringLiteral("03"), QStringLiteral("00"), i));
    grid->UpdatePageCount();
    grid->ShowPage(1, 0);
    CImageWnd* first = grid->Pane(0);
    ASSERT_NE(first->Image(), nullptr);
    IAPController& overlay = first->Image()->m_Overlay;
    IAPObject* frame = overlay.AddRect(QRect(1, 1, 8, 8), 0xFF00FF00u, 0.0f);
    // Being listed in m_CropFrames is what marks the rectangle as temporary. The second one is
    // added to the same overlay but not listed.
    first->m_CropFrames.push_back(frame);
    IAPObject* kept = overlay.AddRect(QRect(3, 3, 4, 4), 0xFF00FF00u, 0.0f);  // drawn by the user: stays
    // A window of two images is set by hand, so that its reset shows in m_nLoadedTo.
    grid->m_nLoadedFrom = 0;
    grid->m_nLoadedTo = 2;
    grid->ClearActivePaneOverlay();
    EXPECT_TRUE(first->m_CropFrames.empty());
    // The frame may have been freed by now, so its address is compared and the pointer is not
    // followed.
    EXPECT_EQ(std::count(overlay.m_objects.begin(), overlay.m_objects.end(), frame), 0);
    EXPECT_EQ(std::count(overlay.m_objects.begin(), overlay.m_objects.end(), kept), 1);
    EXPECT_EQ(grid->m_nLoadedTo, 0);
}
