// The thumbnail strip: rows under the pointer, the scroll range and bar, the two scroll rules the viewer calls,
// the wheel's CT slice steps on real slice files, the thumbnails it makes and frees, the clicks that reach the
// grid, the image list and the 3D services, the popup menu, and what it paints.
#include "viewer_e2e/BrowserTestCommon.h"
#include "common/RunTool.h"

#include "AppConfig.h"
#include "Browser3D.h"
#include "CImageViewWnd.h"
#include "CListCtrlImg.h"
#include "CMedImage.h"
#include "CSWThumbWnd.h"
#include "CSelPatForm.h"
#include "CThumb.h"
#include "ImageSettings.h"
#include "ViewerBrowserLink.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

namespace {

// Settings the strip reads from the program folder's INI file, written before the strip is made.
struct StripHome {
    ProgramHome home;
    StripHome()
    {
        EnsureApp();
        tz::ImageSettings::Reload();
    }
    void Set(const QString& section, const QString& key, const QString& value)
    {
        home.Set(section, key, value);
        tz::ImageSettings::Reload();
    }
};

// Records what the strip asks of the grid and of the image list.
class RecordingStrip : public CSWThumbWnd {
public:
    std::vector<int> shown, single, dropped, listRows;

protected:
    void ShowImageInGrid(int row) override { shown.push_back(row); }
    void ToggleSingleInGrid(int row) override { single.push_back(row); }
    void DropOnGrid(int row) override { dropped.push_back(row); }
    void SelectImageListRow(int row) override { listRows.push_back(row); }
};

// Thumbnails of plain colours, owned by the test as the images own them in the program.
struct ThumbSet {
    std::vector<std::unique_ptr<CThumb>> thumbs;
    explicit ThumbSet(int n, const QString& type = "03")
    {
        for (int i = 0; i < n; ++i) {
            auto t = std::make_unique<CThumb>();
            t->m_bitmap = QImage(122, 80, QImage::Format_RGB32);
            t->m_bitmap.fill(QColor(20 * i % 256, 150, 40));
            t->m_nWidth = 122;
            t->m_nHeight = 80;
            t->m_strTypeCode = type;
            t->m_strFileName = QStringLiteral("img%1.dcm").arg(i);
            t->m_strSopInstanceUid = QStringLiteral("1.2.840.9.%1").arg(i);
            t->m_strDate = QStringLiteral("2024-01-0%1 10:15").arg(i % 9 + 1);
            thumbs.push_back(std::move(t));
        }
    }
    void AddTo(CSWThumbWnd& strip)
    {
        for (auto& t : thumbs)
            strip.AddThumb(t.get());
    }
};

void Wheel(QWidget* w, int delta)
{
    const QPointF pos(40, 40);
    QWheelEvent e(pos, w->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

// A strip of the given height, shown so that it has had its first size.
void ShowStrip(CSWThumbWnd& strip, int height)
{
    strip.resize(150, height);
    strip.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip));
    ASSERT_EQ(strip.height(), height);
}

QString ShotPath(const QString& name)
{
    const QString dir = QCoreApplication::applicationDirPath() + "/browser_shots";
    QDir().mkpath(dir);
    return dir + "/" + name + ".png";
}

// ---- rows and scrolling ----

TEST(ThumbStrip, RowUnderAPointFollowsTheTopMarginAndTheOffset)
{
    struct Case { int y, scrollY, row; };
    const Case table[] = {
        {0, 0, 0},    {19, 0, 0},  {20, 0, 0},     {119, 0, 0},   {120, 0, 1},   {219, 0, 1},
        {220, 0, 2},  {5, 300, 3}, {250, 300, 5},  {119, 900, 9}, {-79, 0, 0},   {-81, 0, -1},
    };
    for (const Case& c : table)
        EXPECT_EQ(CSWThumbWnd::RowOfY(c.y, c.scrollY), c.row) << c.y << " at " << c.scrollY;

    StripHome home;
    CSWThumbWnd strip;
    ShowStrip(strip, 500);
    ThumbSet set(7);
    set.AddTo(strip);
    strip.SetTopRow(2);
    EXPECT_EQ(strip.ScrollY(), 200);
    EXPECT_EQ(strip.RowAt(QPoint(40, 10)), 2);   // the margin belongs to the first visible row
    EXPECT_EQ(strip.RowAt(QPoint(40, 480)), 6);
    strip.SetTopRow(0);
    EXPECT_EQ(strip.RowAt(QPoint(40, 720)), -1);  // below the last thumbnail
    EXPECT_EQ(strip.ThumbRect(1), QRect(10, 120, 122, 80));
}

TEST(ThumbStrip, ScrollRangeAndScrollableFlagFollowTheVisibleRows)
{
    StripHome home;
    struct Case { int thumbs; bool scrollable; int max; };
    // 500 pixels: five rows of 100.
    for (const Case c : {Case{0, false, 0}, Case{3, false, 0}, Case{5, true, 0}, Case{6, true, 1},
                         Case{12, true, 7}}) {
        SCOPED_TRACE(c.thumbs);
        CSWThumbWnd strip;
        ShowStrip(strip, 500);
        EXPECT_EQ(strip.VisibleRows(), 5);
        ThumbSet set(c.thumbs);
        set.AddTo(strip);
        EXPECT_EQ(strip.Scrollable(), c.scrollable);
        EXPECT_EQ(strip.ScrollBar()->minimum(), 0);
        EXPECT_EQ(strip.ScrollBar()->maximum(), c.max);
        // The wheel scrolls a scrollable strip by one row and leaves the others where they are.
        strip.SetCurrentIndex(c.thumbs ? 0 : -1);
        Wheel(&strip, -120);
        EXPECT_EQ(strip.ScrollY(), c.max > 0 ? 100 : 0);
    }

    // Before its first size the strip has no visible row: one thumbnail already makes it scrollable.
    CSWThumbWnd hidden;
    EXPECT_EQ(hidden.VisibleRows(), 0);
    ThumbSet one(1);
    one.AddTo(hidden);
    EXPECT_TRUE(hidden.Scrollable());
    EXPECT_EQ(hidden.ScrollBar()->maximum(), 1);
}

TEST(ThumbStrip, ScrollBarRequestsMoveTheOffsetInRows)
{
    StripHome home;
    CSWThumbWnd strip;
    ShowStrip(strip, 500);
    ThumbSet set(12);
    set.AddTo(strip);  // range 0..7
    using S = CSWThumbWnd;
    struct Case { int from, code, nPos, scrollY, pos; };
    const Case table[] = {
        {3, S::kLineUp, 0, 200, 2},       {1, S::kLineUp, 0, 0, 0},        {0, S::kPageUp, 0, 0, 0},
        {2, S::kLineDown, 0, 300, 3},     {6, S::kPageDown, 0, 700, 7},    {1, S::kThumbTrack, 5, 500, 5},
        {5, S::kThumbPosition, 2, 200, 2}, {4, S::kEndScroll, 0, 400, 4},
    };
    for (const Case& c : table) {
        strip.SetTopRow(c.from);
        strip.OnVScroll(c.code, c.nPos);
        EXPECT_EQ(strip.ScrollY(), c.scrollY) << c.from << " code " << c.code;
        EXPECT_EQ(strip.TopRow(), c.pos) << c.from << " code " << c.code;
    }
    // The bar's own arrows and drags go the same way.
    strip.SetTopRow(3);
    strip.ScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(strip.ScrollY(), 400);
    EXPECT_EQ(strip.ScrollBar()->value(), 4);
    strip.ScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_EQ(strip.ScrollY(), 300);
    strip.ScrollBar()->setSliderPosition(6);
    EXPECT_EQ(strip.ScrollY(), 600);
    EXPECT_EQ(strip.ScrollBar()->value(), 6);
}

TEST(ThumbStrip, EnsureVisibleChoosesTheTopRowByItsRule)
{
    struct Case { int index, v, l, top; };
    const Case table[] = {
        {3, 5, 20, 0},    // near the top: the first row
        {5, 5, 20, 0},    // index equal to the visible rows still counts as near the top
        {10, 5, 20, 8},   // in the middle: half a strip more than just in view
        {12, 4, 20, 11},
        {17, 5, 20, 16},  // near the end: one row past the last full page
        {18, 5, 20, 16},
        {4, 5, 4, 0},     // everything fits
        {5, 4, 4, 1},     // one more image than rows: the top equals last - rows and moves by one
        {6, 4, 9, 6},     // the middle rule landing on last - rows moves by one too
    };
    for (const Case& c : table)
        EXPECT_EQ(CSWThumbWnd::EnsureVisibleTop(c.index, c.v, c.l), c.top)
            << "index " << c.index << " rows " << c.v << " last " << c.l;

    // On the strip, without a grid, the last index is that of its own list; the offset follows the top.
    StripHome home;
    CSWThumbWnd strip;
    ShowStrip(strip, 500);
    ThumbSet set(21);
    set.AddTo(strip);
    strip.EnsureVisible(10);
    EXPECT_EQ(strip.ScrollY(), 800);
    EXPECT_EQ(strip.TopRow(), 8);
    strip.EnsureVisible(2);
    EXPECT_EQ(strip.ScrollY(), 0);
}

TEST(ThumbStrip, ScrollToThumbMovesTheOffsetTowardsTheThumbnail)
{
    struct Case { int index, p, v, count, scrollY, result; };
    const Case table[] = {
        {2, 5, 4, 20, 500, 0},      // back, among the first rows: the top
        {6, 9, 4, 20, 900, 200},    // back: the index less a strip
        {7, 3, 4, 20, 300, 700},    // forward with a full strip after it: the top row
        {16, 3, 4, 20, 300, 1600},  // exactly the last full strip
        {18, 3, 4, 20, 300, 300},   // forward past it: unchanged
        {4, 4, 4, 20, 400, 400},    // on the position: forward rule
    };
    for (const Case& c : table)
        EXPECT_EQ(CSWThumbWnd::ScrollToThumbOffset(c.index, c.p, c.v, c.count, c.scrollY), c.result)
            << "index " << c.index << " pos " << c.p;

    // On the strip the scroll position becomes the index in every case.
    StripHome home;
    CSWThumbWnd strip;
    ShowStrip(strip, 400);
    ThumbSet set(20);
    set.AddTo(strip);
    strip.SetTopRow(3);
    strip.ScrollToThumb(7);
    EXPECT_EQ(strip.ScrollY(), 700);
    EXPECT_EQ(strip.TopRow(), 7);
    strip.ScrollToThumb(18);
    EXPECT_EQ(strip.ScrollY(), 700);
    EXPECT_EQ(strip.TopRow(), 16);  // the bar stops at its end
    strip.ScrollToThumb(2);
    EXPECT_EQ(strip.ScrollY(), 0);
    EXPECT_EQ(strip.TopRow(), 2);
}

TEST(ThumbStrip, ClearingEmptiesTheListAndResetsTheScrollState)
{
    StripHome home;
    CSWThumbWnd strip;
    ShowStrip(strip, 300);
    ThumbSet set(9);
    set.AddTo(strip);
    strip.SetTopRow(4);
    strip.SetCurrentIndex(6);
    strip.ClearThumbs();
    EXPECT_EQ(strip.Count(), 0);
    EXPECT_EQ(strip.ScrollY(), 0);
    EXPECT_EQ(strip.TopRow(), 0);
    EXPECT_EQ(strip.CurrentIndex(), 0);
    EXPECT_FALSE(strip.Scrollable());
    for (auto& t : set.thumbs)
        EXPECT_FALSE(t->m_bitmap.isNull());  // the images' thumbnails are left alone
}

// ---- the wheel's CT slice steps ----

// A CT volume in a folder: slice files "<base>_NNNN.dcm" made with img2dcm, each with a bright bar at its own
// height so that a thumbnail tells which slice it shows.
struct CtSlices {
    QTemporaryDir dir;
    QString base;
    CtSlices() { base = dir.filePath("ct/CT_1"); QDir().mkpath(dir.filePath("ct")); }
    static int BarRow(int slice) { return 10 + slice * 10; }
    ::testing::AssertionResult Make(int slice)
    {
        QImage img(240, 320, QImage::Format_RGB32);
        img.fill(QColor(20, 20, 20));
        for (int y = BarRow(slice); y < BarRow(slice) + 40; ++y)
            for (int x = 0; x < img.width(); ++x)
                img.setPixel(x, y, qRgb(235, 235, 235));
        const QString jpeg = dir.filePath(QStringLiteral("s%1.jpg").arg(slice));
        if (!img.save(jpeg, "JPG", 95))
            return ::testing::AssertionFailure() << "jpeg";
        const ToolResult r = RunTool("img2dcm", {jpeg, SliceFile(slice)});
        if (r.code != 0)
            return ::testing::AssertionFailure() << "img2dcm: " << r.out.toStdString();
        return ::testing::AssertionSuccess();
    }
    QString SliceFile(int slice) const { return base + QString::asprintf("_%04d.dcm", slice); }
};

// The slice a thumbnail shows: the middle of its bright rows, scaled back to the 320 rows of the slice picture.
int ShownBarRow(const CThumb* t)
{
    std::vector<int> sums;
    for (int y = 0; y < t->m_bitmap.height(); ++y) {
        int sum = 0;
        for (int x = 0; x < t->m_bitmap.width(); ++x)
            sum += qGray(t->m_bitmap.pixel(x, y));
        sums.push_back(sum);
    }
    const int top = *std::max_element(sums.begin(), sums.end());
    int rows = 0, total = 0;
    for (int y = 0; y < int(sums.size()); ++y)
        if (sums[size_t(y)] > top / 2) {
            ++rows;
            total += y;
        }
    return rows ? total * 4 / rows : -1;  // 320 rows drawn into 80
}

TEST(ThumbStrip, WheelStepsASelectedCtThroughItsSlicesAndOwnsTheThumbnailsItMakes)
{
    StripHome home;
    CThumb::InstallHooks();
    CtSlices ct;
    for (int slice : {0, 22, 24})
        ASSERT_TRUE(ct.Make(slice));
    CSWThumbWnd strip;
    ShowStrip(strip, 300);
    ThumbSet others(4);
    strip.AddThumb(others.thumbs[0].get());
    // The CT volume's image makes its own thumbnail, as the viewer's loading does.
    auto* image = new CMedImage;
    ASSERT_TRUE(image->LoadImageFile(ct.SliceFile(0), QString()));
    image->m_strTypeCode = "01";
    image->m_strFileName = ct.base;
    image->m_nImageNum = 25;
    image->m_nImageNumHalf = 12;
    image->m_Info.SOPInstanceUID = "1.2.840.77";
    ASSERT_TRUE(image->CreateThumbnail());
    CThumb* own = image->m_pThumb;
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->m_nSliceCount, 25);
    EXPECT_EQ(own->m_nSlice, 12);
    EXPECT_EQ(own->m_strSliceBase, ct.base);
    strip.AddThumb(own);
    for (int i = 1; i < 4; ++i)
        strip.AddThumb(others.thumbs[size_t(i)].get());
    strip.SetCurrentIndex(1);
    const int liveWithImage = CThumb::LiveCount();

    struct Step { int delta, slice; };
    // Backwards twice (the second clamped at the last slice), then from 5 forward to the first.
    for (const Step s : {Step{-120, 22}, Step{-120, 24}, Step{0, 5}, Step{120, 0}}) {
        SCOPED_TRACE(s.slice);
        if (s.delta == 0) {
            strip.Thumb(1)->m_nSlice = 5;
            continue;
        }
        Wheel(&strip, s.delta);
        const CThumb* shown = strip.Thumb(1);
        ASSERT_NE(shown, nullptr);
        EXPECT_NE(shown, own);
        EXPECT_EQ(shown->m_nSlice, s.slice);
        EXPECT_EQ(shown->m_nSliceCount, 25);
        EXPECT_EQ(shown->m_strTypeCode, "01");
        EXPECT_EQ(shown->m_strSopInstanceUid, "1.2.840.77");
        EXPECT_EQ(shown->m_pImage, image);
        EXPECT_NEAR(ShownBarRow(shown), CtSlices::BarRow(s.slice) + 20, 12);
        // One strip-made thumbnail at a time: each replaced one was freed.
        EXPECT_EQ(strip.OwnedCount(), 1);
        EXPECT_EQ(CThumb::LiveCount(), liveWithImage + 1);
        EXPECT_EQ(strip.ScrollY(), 0);  // a slice step is not a scroll
    }
    EXPECT_EQ(image->m_pThumb, own);  // the image keeps its own thumbnail

    // Freeing the image takes its thumbnails off the strip, the one the strip made included.
    delete image;
    EXPECT_EQ(strip.Count(), 4);
    EXPECT_EQ(strip.OwnedCount(), 0);
    EXPECT_EQ(CThumb::LiveCount(), liveWithImage - 1);
}

TEST(ThumbStrip, SliceFilesThatAreMissingOrUnreadableKeepTheOldThumbnail)
{
    StripHome home;
    CtSlices ct;
    ASSERT_TRUE(ct.Make(22));
    {
        QFile bad(ct.SliceFile(14));  // there, but no picture
        ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
        bad.write("not a dicom file");
    }
    CSWThumbWnd strip;
    ShowStrip(strip, 300);
    ThumbSet set(8);
    CThumb* ctThumb = set.thumbs[0].get();
    ctThumb->m_strTypeCode = "01";
    ctThumb->m_nSliceCount = 25;
    ctThumb->m_nSlice = 4;
    ctThumb->m_strSliceBase = ct.base;
    set.AddTo(strip);
    strip.SetCurrentIndex(0);
    const int live = CThumb::LiveCount();

    Wheel(&strip, -120);  // slice 14 does not load: the old thumbnail stays, nothing scrolls
    EXPECT_EQ(strip.Thumb(0), ctThumb);
    EXPECT_EQ(ctThumb->m_nSlice, 14);
    EXPECT_EQ(strip.ScrollY(), 0);
    EXPECT_EQ(CThumb::LiveCount(), live);

    Wheel(&strip, 120);  // slice 4 is not there: the slice number moves, the wheel scrolls
    EXPECT_EQ(strip.Thumb(0), ctThumb);
    EXPECT_EQ(ctThumb->m_nSlice, 4);
    EXPECT_EQ(strip.ScrollY(), 0);  // already at the top
    Wheel(&strip, -120);  // 14 again: unreadable
    Wheel(&strip, -120);  // 24 is missing: scrolls down one row
    EXPECT_EQ(ctThumb->m_nSlice, 24);
    EXPECT_EQ(strip.ScrollY(), 100);
    EXPECT_EQ(strip.TopRow(), 1);

    // With the setting off a CT thumbnail scrolls like any other.
    home.Set("SETTING", "ct_wheel_slice", "0");
    CSWThumbWnd plain;
    ShowStrip(plain, 300);
    ctThumb->m_nSlice = 12;
    set.AddTo(plain);
    plain.SetCurrentIndex(0);
    Wheel(&plain, -120);
    EXPECT_EQ(ctThumb->m_nSlice, 12);
    EXPECT_EQ(plain.ScrollY(), 100);
    EXPECT_EQ(plain.Thumb(0), ctThumb);
}

TEST(ThumbStrip, EmptyingTheStripFreesOnlyTheThumbnailsItMade)
{
    StripHome home;
    CtSlices ct;
    ASSERT_TRUE(ct.Make(22));
    const int liveBefore = CThumb::LiveCount();
    {
        ThumbSet set(2);
        set.thumbs[1]->m_strTypeCode = "01";
        set.thumbs[1]->m_nSliceCount = 25;
        set.thumbs[1]->m_nSlice = 12;
        set.thumbs[1]->m_strSliceBase = ct.base;
        CSWThumbWnd strip;
        ShowStrip(strip, 300);
        set.AddTo(strip);
        strip.SetCurrentIndex(1);
        Wheel(&strip, -120);
        ASSERT_EQ(strip.OwnedCount(), 1);
        EXPECT_EQ(CThumb::LiveCount(), liveBefore + 3);
        strip.ClearThumbs();
        EXPECT_EQ(CThumb::LiveCount(), liveBefore + 2);
        // Filled again and stepped, then destroyed with a thumbnail of its own in it.
        set.thumbs[1]->m_nSlice = 12;
        set.AddTo(strip);
        strip.SetCurrentIndex(1);
        Wheel(&strip, -120);
        EXPECT_EQ(CThumb::LiveCount(), liveBefore + 3);
    }
    EXPECT_EQ(CThumb::LiveCount(), liveBefore);
}

// ---- clicks, the image list and the 3D services ----

struct FaceRecorder final : IBrowser3D {
    QStringList faces;
    bool IsPreparing3D() const override { return false; }
    void Open3DViewer(QWidget*, const PATIENT_TABLE&, const IMAGE_TABLE&, bool, int, int) override {}
    void Open3DViewerDefault(QWidget*, const PATIENT_TABLE&, const IMAGE_TABLE&) override {}
    void Stop3DModuleWatch() override {}
    int RunCTReconDialog(QWidget*) override { return -1; }
    int RunPanoReconDialog(QWidget*) override { return -1; }
    void StartCTRecon(QWidget*, const CT_RECON_REQUEST&) override {}
    void StartPanoRecon(QWidget*, const IMAGE_TABLE&, int) override {}
    void StartFaceDownload(const IMAGE_TABLE& r) override { faces << r.FILE_NAME; }
};

// A panel whose image list holds the thumbnails' records in another order than the strip.
struct PanelWithList {
    CSelPatForm form;
    explicit PanelWithList(const ThumbSet& set, const std::vector<int>& order)
    {
        for (int i : order) {
            const CThumb* t = set.thumbs[size_t(i)].get();
            IMAGE_TABLE r = MakeImageRow("P1", t->m_strSopInstanceUid, t->m_strFileName, t->m_strTypeCode, "01",
                                         "20240105");
            form.ImageList()->AddImage(r);
        }
    }
};

TEST(ThumbStrip, ClickSelectsTheImageListRowWithTheSameUid)
{
    StripHome home;
    RecordingStrip strip;
    ShowStrip(strip, 500);
    ThumbSet set(4);
    set.thumbs[3]->m_strTypeCode = "01";
    PanelWithList panel(set, {2, 3, 0, 1});  // row r shows thumbnail order[r]
    strip.SetForm(&panel.form);
    set.AddTo(strip);

    struct Case { int thumb, listRow; };
    for (const Case c : {Case{0, 2}, Case{1, 3}, Case{2, 0}, Case{3, 1}}) {
        EXPECT_EQ(strip.ImageListRowOf(strip.Thumb(c.thumb)), c.listRow) << c.thumb;
        strip.listRows.clear();
        QTest::mouseClick(&strip, Qt::LeftButton, {}, QPoint(60, 20 + 100 * c.thumb + 40));
        EXPECT_EQ(strip.CurrentIndex(), c.thumb);
        EXPECT_EQ(strip.listRows, (std::vector<int>{c.listRow})) << c.thumb;
        EXPECT_FALSE(strip.ClickInProgress());
    }
    // The CT volume (thumbnail 3) is selected in the list but never shown in the grid.
    EXPECT_EQ(strip.shown, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(strip.dropped, (std::vector<int>{0, 1, 2, 3}));

    // A thumbnail whose image is not in the list selects no row; a click below the list selects nothing.
    set.thumbs[0]->m_strSopInstanceUid = "9.9.9";
    strip.listRows.clear();
    QTest::mouseClick(&strip, Qt::LeftButton, {}, QPoint(60, 60));
    EXPECT_EQ(strip.listRows, (std::vector<int>{-1}));
    strip.shown.clear();
    strip.dropped.clear();
    QTest::mouseClick(&strip, Qt::LeftButton, {}, QPoint(60, 20 + 100 * 4 + 40));
    EXPECT_EQ(strip.CurrentIndex(), 4);  // out of the list: nothing framed, nothing asked
    EXPECT_TRUE(strip.shown.empty());
    EXPECT_TRUE(strip.dropped.empty());
    EXPECT_FALSE(strip.ClickInProgress());
}

TEST(ThumbStrip, PressMarksTheDragFromTheStripAndReleaseDropsInTheCompareView)
{
    StripHome home;
    CImageViewWnd grid;
    CSWThumbWnd strip;
    strip.SetGrid(&grid);
    ShowStrip(strip, 300);
    ThumbSet set(2);
    set.AddTo(strip);
    grid.m_nViewMode = kModeCompare;
    grid.m_nCompareSource = 3;
    grid.m_bDropPending = true;
    QTest::mousePress(&strip, Qt::LeftButton, {}, QPoint(60, 140));
    EXPECT_EQ(grid.m_nCompareSource, -1);  // the pick comes from the strip, not from a pane
    EXPECT_EQ(strip.CurrentIndex(), 1);
    // Released under the list in the compare view: the grid still takes the drop (and clears its pending mark).
    QTest::mouseRelease(&strip, Qt::LeftButton, {}, QPoint(60, 290));
    EXPECT_FALSE(grid.m_bDropPending);
    grid.m_bDropPending = true;
    grid.m_nViewMode = kModePano;
    QTest::mouseRelease(&strip, Qt::LeftButton, {}, QPoint(60, 290));
    EXPECT_TRUE(grid.m_bDropPending);  // elsewhere a release off the list reaches nobody
}

TEST(ThumbStrip, DoubleClickOpensEachKindItsOwnWay)
{
    StripHome home;
    FaceRecorder faces;
    SetBrowser3D(&faces);
    RecordingStrip strip;
    ShowStrip(strip, 500);
    ThumbSet set(4);
    set.thumbs[0]->m_strTypeCode = "02";
    set.thumbs[0]->m_strFileName = "ThumbCTProj.bmp";
    set.thumbs[0]->m_strProjectFile = "project_7.xml";
    set.thumbs[1]->m_strTypeCode = "02";
    set.thumbs[1]->m_strFileName = "proj_raw.dcm";
    set.thumbs[2]->m_strTypeCode = "10";
    set.thumbs[2]->m_strFileName = "face.trd";
    set.thumbs[3]->m_strTypeCode = "05";
    PanelWithList panel(set, {3, 2, 1, 0});
    QStringList projects;
    panel.form.m_fnOpenCTProjectByFileName = [&](const QString& f) { projects << f; };
    strip.SetForm(&panel.form);
    set.AddTo(strip);

    for (int row = 0; row < 4; ++row)
        QTest::mouseDClick(&strip, Qt::LeftButton, {}, QPoint(60, 20 + 100 * row + 40));
    QTest::mouseDClick(&strip, Qt::LeftButton, {}, QPoint(60, 480));  // under the list: nothing
    EXPECT_EQ(projects, (QStringList{"project_7.xml", "proj_raw.dcm"}));
    EXPECT_EQ(faces.faces, (QStringList{"face.trd"}));
    EXPECT_EQ(strip.single, (std::vector<int>{3}));
    SetBrowser3D(nullptr);
}

// ---- the popup menu ----

TEST(ThumbStrip, MenuOffersDeleteOnlyOnThePatientPageAndNothingWhenSwitchedOff)
{
    StripHome home;
    CImageViewWnd grid;
    struct Case { int mode; const char* thumbDelete; std::vector<int> commands; };
    const Case table[] = {
        {kModeOverview, "1", {kCmdThumbMemo, kCmdThumbDelete}},
        {kModePano, "1", {kCmdThumbMemo}},
        {kModeCompare, "1", {kCmdThumbMemo}},
        {kModeOverview, "0", {}},
        {kModeIntra, "0", {}},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(QStringLiteral("mode %1 ThumbDelete %2").arg(c.mode).arg(c.thumbDelete).toStdString());
        home.Set("SETTING", "ThumbDelete", c.thumbDelete);
        CSWThumbWnd strip;
        strip.SetGrid(&grid);
        ThumbSet set(3);
        set.AddTo(strip);
        grid.m_nViewMode = c.mode;
        std::unique_ptr<QMenu> menu(strip.BuildMenu(1));
        std::vector<int> commands;
        QStringList texts;
        if (menu)
            for (QAction* a : menu->actions()) {
                commands.push_back(a->data().toInt());
                texts << a->text();
            }
        EXPECT_EQ(commands, c.commands);
        if (!c.commands.empty()) {
            EXPECT_EQ(texts.value(0), GetMultiString(14, 61));
            if (c.commands.size() > 1) {
                EXPECT_EQ(texts.value(1), GetMultiString(14, 11));
            }
        }
        EXPECT_EQ(strip.BuildMenu(3), nullptr);  // no thumbnail there
    }
}

TEST(ThumbStrip, RightClickPopsTheMenuAndItsCommandsReachTheRowWithTheSameUid)
{
    StripHome home;
    CImageViewWnd grid;
    grid.m_nViewMode = kModeOverview;
    RecordingStrip strip;
    strip.SetGrid(&grid);
    ShowStrip(strip, 400);
    ThumbSet set(3);
    PanelWithList panel(set, {1, 2, 0});
    std::vector<std::pair<int, QString>> memos;
    std::vector<int> deletes;
    panel.form.ImageList()->m_fnEditMemoOfImage = [&](int row, const QString& uid) { memos.emplace_back(row, uid); };
    panel.form.ImageList()->m_fnDeleteImageAtRow = [&](int row) { deletes.push_back(row); };
    strip.SetForm(&panel.form);
    set.AddTo(strip);

    QTest::mouseClick(&strip, Qt::RightButton, {}, QPoint(60, 20 + 200 + 40));
    EXPECT_EQ(strip.CurrentIndex(), 2);
    EXPECT_EQ(strip.MenuRow(), 2);
    EXPECT_EQ(strip.listRows, (std::vector<int>{1}));
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->actions().size(), 2);
    popup->grab().save(ShotPath("thumb_menu"));
    popup->actions().at(1)->trigger();  // delete
    popup->close();
    EXPECT_EQ(deletes, (std::vector<int>{1}));

    strip.OnCommand(kCmdThumbMemo);
    ASSERT_EQ(memos.size(), 1u);
    EXPECT_EQ(memos[0].first, 1);
    EXPECT_EQ(memos[0].second, set.thumbs[2]->m_strSopInstanceUid);

    // Switched off: the right click still selects, but shows no menu.
    QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }, 10000);
    home.Set("SETTING", "ThumbDelete", "0");
    QTest::mouseClick(&strip, Qt::RightButton, {}, QPoint(60, 60));
    EXPECT_EQ(strip.CurrentIndex(), 0);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_FALSE(strip.ClickInProgress());
}

// ---- painting ----

// Dark pixels (text) in a rectangle of a picture.
int DarkPixels(const QImage& img, const QRect& r)
{
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (qGray(img.pixel(x, y)) < 50)
                ++n;
    return n;
}

TEST(ThumbStrip, PaintsNumbersDatesExtensionsAndTheSelectionFrame)
{
    StripHome home;
    CSWThumbWnd strip;
    ShowStrip(strip, 420);
    ThumbSet set(4);
    set.thumbs[0]->m_bitmap.fill(QColor(10, 20, 200));
    set.thumbs[2]->m_strTypeCode = "12";
    set.thumbs[2]->m_strFileName = "scan.stl";
    set.AddTo(strip);
    strip.SetCurrentIndex(1);
    const QImage shot = strip.grab().toImage();
    shot.save(ShotPath("thumb_strip_dates"));

    EXPECT_EQ(QColor(shot.pixel(5, 5)), QColor(219, 224, 209));       // background
    EXPECT_EQ(QColor(shot.pixel(100, 90)), QColor(10, 20, 200));      // first picture at (10, 20)
    EXPECT_EQ(QColor(shot.pixel(100, 190)), QColor(20, 150, 40));     // second at (10, 120)
    int paper = 0;  // the number "1" on its own opaque background
    for (int y = 22; y < 34; ++y)
        for (int x = 13; x < 20; ++x)
            paper += shot.pixel(x, y) == qRgb(255, 255, 255);
    EXPECT_GT(paper, 5);
    EXPECT_GT(DarkPixels(shot, QRect(13, 122, 8, 12)), 3);            // "2" on the green picture
    EXPECT_GT(DarkPixels(shot, QRect(14, 100, 100, 14)), 10);         // its date under the picture
    // The selection frame of row 1: green, down to the date's row.
    EXPECT_EQ(QColor(shot.pixel(10, 170)), QColor(0, 255, 0));
    EXPECT_EQ(QColor(shot.pixel(132, 170)), QColor(0, 255, 0));
    EXPECT_EQ(QColor(shot.pixel(70, 220)), QColor(0, 255, 0));
    EXPECT_NE(QColor(shot.pixel(10, 70)), QColor(0, 255, 0));          // row 0 is not framed
    // The "12" image shows its file's extension in white on near-black.
    int white = 0;
    for (int y = 245; y < 280; ++y)
        for (int x = 50; x < 110; ++x)
            white += shot.pixel(x, y) == qRgb(255, 255, 255);
    EXPECT_GT(white, 30);

    // Without dates: no date text, the frame ends at the picture's bottom.
    home.Set("DISPLAY", "ShowThumbnailDate", "0");
    const QImage plain = strip.grab().toImage();
    plain.save(ShotPath("thumb_strip_plain"));
    EXPECT_EQ(DarkPixels(plain, QRect(14, 100, 100, 14)), 0);
    EXPECT_EQ(QColor(plain.pixel(70, 200)), QColor(0, 255, 0));
    EXPECT_NE(QColor(plain.pixel(70, 220)), QColor(0, 255, 0));

    // With no thumbnails only the background shows.
    strip.ClearThumbs();
    const QImage empty = strip.grab().toImage();
    EXPECT_EQ(QColor(empty.pixel(70, 60)), QColor(219, 224, 209));
    EXPECT_EQ(QColor(empty.pixel(12, 22)), QColor(219, 224, 209));
}

TEST(ThumbStrip, IntraOralToothNumbersAreLookedUpWhenAddedAndOnTheGridsRepaint)
{
    SchemaDb bdb;  // first: the scratch database has a program folder of its own
    ASSERT_TRUE(bdb.ready);
    StripHome home;
    home.Set("SETTING", "useIntraoralnumber", "1");
    IMAGE_TABLE row = MakeImageRow("P1", "1.2.840.5", "io1.dcm", "05", "01", "20240105");
    row.EXAMNAME = "11 12";
    ASSERT_TRUE(InsertImage(bdb.db, row));
    CImageViewWnd grid;
    grid.SetDatabase(&bdb.db);
    CSWThumbWnd strip;
    strip.SetGrid(&grid);
    ViewerBrowserLink link(nullptr, nullptr, &strip);
    ShowStrip(strip, 300);
    ThumbSet set(2, "05");
    set.thumbs[0]->m_strFileName = "io1.dcm";
    set.AddTo(strip);
    EXPECT_EQ(set.thumbs[0]->m_strExamName, "11 12");
    EXPECT_EQ(set.thumbs[1]->m_strExamName, "");  // no row of that file
    const QImage shot = strip.grab().toImage();
    shot.save(ShotPath("thumb_strip_tooth"));
    int white = 0;
    for (int y = 83; y < 100; ++y)
        for (int x = 12; x < 60; ++x)
            white += shot.pixel(x, y) == qRgb(255, 255, 255);
    EXPECT_GT(white, 10);

    // Painting asks nothing of the database; the grid's repaint request looks the names up again.
    ASSERT_TRUE(bdb.db.Execute("update image set EXAMNAME='21' where FILE_NAME='io1.dcm'"));
    strip.repaint();
    EXPECT_EQ(set.thumbs[0]->m_strExamName, "11 12");
    link.RepaintThumbs();
    EXPECT_EQ(set.thumbs[0]->m_strExamName, "21");
}

// ---- the image object's thumbnail ----

TEST(ThumbStrip, ImageObjectMakesAndFreesItsThumbnailThroughTheHooks)
{
    StripHome home;
    CThumb::InstallHooks();
    QTemporaryDir dir;
    const QString path = dir.filePath("cam.jpg");
    QImage src(240, 160, QImage::Format_RGB32);
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < src.width(); ++x)
            src.setPixel(x, y, qRgb(x, y, 128));
    ASSERT_TRUE(src.save(path, "JPG", 95));

    CSWThumbWnd strip;
    ViewerBrowserLink link(nullptr, nullptr, &strip);
    auto* image = new CMedImage;
    ASSERT_TRUE(image->LoadImageFile(path, QString()));
    image->m_strTypeCode = "06";
    image->m_strTypeCodeSub = "01";
    image->m_Info.StudyDate = "20240105";
    image->m_Info.StudyTime = "101500";
    image->m_Info.SOPInstanceUID = "1.2.840.6";
    image->m_strFilePath = "P1\\cam.jpg";
    ASSERT_TRUE(image->CreateThumbnail());
    ASSERT_NE(image->m_pThumb, nullptr);
    const CThumb* t = image->m_pThumb;
    EXPECT_EQ(t->m_pImage, image);
    EXPECT_EQ(t->m_strTypeCode, "06");
    EXPECT_EQ(t->m_strTypeCodeSub, "01");
    EXPECT_EQ(t->m_strDate, "2024-01-05 10:15");
    EXPECT_EQ(t->m_strFileName, "cam.jpg");
    EXPECT_EQ(t->m_strSopInstanceUid, "1.2.840.6");
    EXPECT_EQ(t->m_bitmap.size(), QSize(122, 80));
    EXPECT_EQ(t->m_nWidth, 122);
    EXPECT_EQ(t->m_nHeight, 80);
    EXPECT_EQ(t->m_bCurrent, 0);

    // A second thumbnail of the same image refreshes the one it has; no study date leaves the date empty.
    image->m_Info.StudyDate.clear();
    ASSERT_TRUE(image->CreateThumbnail());
    EXPECT_EQ(image->m_pThumb, t);
    EXPECT_EQ(t->m_strDate, "");

    link.AddThumb(image);
    ASSERT_EQ(link.ThumbCount(), 1);
    EXPECT_EQ(link.ThumbImage(0), image);
    link.SetThumbHighlight(image, true);
    EXPECT_EQ(t->m_bCurrent, 1);
    link.SetThumbProjectFile(image, "proj.xml");
    EXPECT_EQ(t->m_strProjectFile, "proj.xml");

    // Freeing the image frees its thumbnail, and the strip lets go of it.
    delete image;
    EXPECT_EQ(strip.Count(), 0);
    EXPECT_EQ(link.ThumbImage(0), nullptr);
}

}  // namespace
