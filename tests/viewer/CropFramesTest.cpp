// Crop frames of a pane: the FMX layout and its arch, film-size frames, frames drawn by hand with their mirror, the
// film-size chooser of the FMX command, and the upright piece a turned frame gives.
#include "MeasureFixture.h"

#include "CropGeometry.h"
#include "DicomUid.h"
#include "IAPController.h"
#include "PanoFMX.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

using namespace tz::crop;

// Checks where crop frames land and what is cut from them, first through free functions fed with
// plain numbers, then through a pane driven by commands and mouse events. The pane tests start
// from one 1800 by 700 picture at zoom 1 and 0.1 mm per pixel, so a millimetre is ten client
// pixels and client and image coordinates coincide. Settings are added to the ini before the
// command that reads them. The frames then live in the pane's slot list, where the slot number
// decides colour, angle and share in an arch drag.
QString ShotFolder()
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/viewer_shots");
    QDir().mkpath(dir);
    return dir;
}

// ---------------------------------------------------------------- pure geometry

TEST(CropGeometry, PixelScaleAndClientSizes)
{
    // An empty or zero spacing falls back to 12.5 pixels per mm, so 20 mm gives 250 and 8 mm gives
    // 100. With two values the first one counts: 31 mm / 0.125 = 248, where 0.2 would give 155. In
    // the last row 41 * 10 * 0.33 = 135.3 becomes 135.
    struct Case {
        const char* spacing;
        double mm;
        double zoom;
        int pixels;
    } cases[] = {
        {"0.1\\0.1", 20, 1.0, 200}, {"0.1\\0.1", 25, 1.0, 250}, {"0.1", 20, 0.5, 100}, {"", 20, 1.0, 250},
        {"0", 8, 1.0, 100},         {"0.125\\0.2", 31, 1.0, 248}, {"0.1\\0.1", 41, 0.33, 135},
    };
    for (const Case& c : cases) {
        const double scale = PixelScale(QString::fromLatin1(c.spacing));
        EXPECT_EQ(MmToClient(c.mm, scale, c.zoom), c.pixels) << c.spacing << " " << c.mm << " " << c.zoom;
    }
}

TEST(CropGeometry, FilmSizesByIndex)
{
    const std::pair<int, QSizeF> cases[] = {{0, {57, 76}}, {1, {27, 54}}, {2, {31, 41}}, {3, {24, 40}},
                                            {4, {22, 35}}, {5, {31, 41}}, {7, {31, 41}}, {-1, {31, 41}}};
    for (const auto& [index, size] : cases)
        EXPECT_EQ(FilmSizeMm(index), size) << index;
}

TEST(CropGeometry, FmxLayoutOfEqualFrames)
{
    std::array<QSize, kFmxFrameCount> sizes;
    sizes.fill(QSize(200, 250));
    const FmxLayout l = LayoutFmx(sizes, 1800, 700);
    // Frame 3 is centred on 900 and starts at 800. Going outward, the starts step by half a frame
    // plus 15, and by half a frame plus 20 for the outermost pair: 685, 570, 450 on the left and
    // 915, 1030, 1150 on the right. Frames are 200 wide, so neighbours overlap.
    const int lefts[7] = {900 - 100 - 100 - 100 - 100 - 50, 900 - 100 - 100 - 100 - 30, 900 - 100 - 100 - 15, 800,
                          800 + 100 + 15, 800 + 200 + 30, 800 + 200 + 100 + 50};
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(l.frames[size_t(k)], QRect(lefts[k], 100, 200, 250)) << k;
        EXPECT_EQ(l.frames[size_t(k + 7)], QRect(lefts[k], 350, 200, 250)) << k + 7;
    }
    EXPECT_EQ(l.frames[3].center().x() + 1, 900) << "frame 3 is centred";
    // The curve's ends lie 30 pixels outside the outermost frames and 15 above the centre line, at
    // (420, 335) and (1380, 335). Both inner points share the spot halfway between them and 15
    // lower, (900, 350).
    const QPoint p0(lefts[0] - 30, 350 - 15), p3(lefts[6] + 200 + 30, 350 - 15);
    EXPECT_EQ(l.arch.points[0], p0);
    EXPECT_EQ(l.arch.points[3], p3);
    EXPECT_EQ(l.arch.points[1], QPoint((p0.x() + p3.x()) / 2, p0.y() + 15));
    EXPECT_EQ(l.arch.points[2], l.arch.points[1]);
    EXPECT_EQ(l.arch.handles[0], QRect(p0.x() - 10, p0.y() - 10, 20, 20));
    EXPECT_EQ(l.arch.handles[2], QRect(p3.x() - 10, p3.y() - 10, 20, 20));
}

TEST(CropGeometry, FmxLayoutHalvesTowardZero)
{
    std::array<QSize, kFmxFrameCount> sizes;
    sizes.fill(QSize(31, 41));
    sizes[3] = QSize(33, 41);
    const FmxLayout l = LayoutFmx(sizes, 501, 301);
    // cx 250, cy 150; x3 = 250 - 16; x2 = x3 - 15 - 15; x0 = x3 - 15 - 15 - 15 - 50
    EXPECT_EQ(l.frames[3].left(), 234);
    EXPECT_EQ(l.frames[2].left(), 234 - 15 - 15);
    EXPECT_EQ(l.frames[0].left(), 234 - 45 - 50);
    // On the right the whole width of frame 3 is added, not twice its half: 234 + 33 + 15 + 50 =
    // 332, one more than 16 + 16 would give.
    EXPECT_EQ(l.frames[6].left(), 234 + 33 + 15 + 50);
    EXPECT_EQ(l.frames[3].top(), 150 - 41);
}

TEST(CropGeometry, ColoursAndAngles)
{
    const uint32_t row[7] = {kRed, kYellow, kGreen, kBlue, kGreen, kYellow, kRed};
    const float angles[7] = {5, 5, 5, 0, -5, -5, -5};
    for (int i = 0; i < kFmxFrameCount; ++i) {
        EXPECT_EQ(FmxColor(i), row[i % 7]) << i;
        EXPECT_EQ(FmxAngle(i), angles[i % 7]) << i;
    }
    EXPECT_EQ(kGreen, 0xFF7CFC00u);
}

TEST(CropGeometry, ArchHandleDrags)
{
    ArchState a;
    a.points = {QPoint(100, 300), QPoint(400, 315), QPoint(400, 315), QPoint(700, 300)};
    a.handles = {HandleAround(a.points[0]), HandleAround(a.points[1]), HandleAround(a.points[3])};

    // A drag returns a changed copy of the arch, the offset from the handle's old place, and a
    // factor per frame by which the pane multiplies that offset.
    const ArchDrag left = DragArchHandle(a, 0, QPoint(90, 280));
    EXPECT_EQ(left.d, QPoint(-10, -20));
    EXPECT_EQ(left.arch.points[0], QPoint(90, 280));
    EXPECT_EQ(left.arch.handles[0], HandleAround(QPoint(90, 280)));
    // The middle handle sits on the curve at (p0 + 2 * p1 + p3) / 4, so it follows when an end
    // moves: 1590 / 4 = 397 and 1210 / 4 = 302 in whole numbers.
    EXPECT_EQ(left.arch.handles[1], HandleAround(QPoint((90 + 800 + 700) / 4, (280 + 630 + 300) / 4)));
    // The pull fades from the dragged end to the middle: 1.8 on the outer frame, 0.8 on frame 3,
    // nothing beyond it. Handle 2 gives the mirror image, so frame 3 answers to both ends.
    const double leftFactors[7] = {1.8, 1.5, 1.2, 0.8, 0, 0, 0};
    for (int i = 0; i < kFmxFrameCount; ++i)
        EXPECT_EQ(left.factors[size_t(i)], leftFactors[i % 7]) << i;

    const ArchDrag right = DragArchHandle(a, 2, QPoint(713, 305));
    EXPECT_EQ(right.d, QPoint(13, 5));
    EXPECT_EQ(right.arch.points[3], QPoint(713, 305));
    EXPECT_EQ(right.arch.points[0], a.points[0]);
    const double rightFactors[7] = {0, 0, 0, 0.8, 1.2, 1.5, 1.8};
    for (int i = 0; i < kFmxFrameCount; ++i)
        EXPECT_EQ(right.factors[size_t(i)], rightFactors[i % 7]) << i;

    const ArchDrag mid = DragArchHandle(a, 1, QPoint(410, 340));
    EXPECT_EQ(mid.d, QPoint(10, 25));
    // This is the middle-handle formula solved for the control point, p1 = 2 * handle - (p0 + p3)
    // / 2, giving (420, 380). Put back in, (100 + 840 + 700) / 4 = 410, so the curve still runs
    // through the handle.
    EXPECT_EQ(mid.arch.points[1], QPoint(2 * 410 - 400, 2 * 340 - 300));
    EXPECT_EQ(mid.arch.points[2], mid.arch.points[1]);
    EXPECT_EQ(mid.arch.handles[1], HandleAround(QPoint(410, 340)));
    for (double f : mid.factors)
        EXPECT_EQ(f, 1.8);

    const ArchDrag none = DragArchHandle(a, -1, QPoint(1, 1));
    EXPECT_EQ(none.d, QPoint());
    EXPECT_EQ(none.arch.points, a.points);
}

TEST(CropGeometry, DrawnRectAndMirror)
{
    // Dragging up and left still gives a rectangle with positive size. Width and height are plain
    // differences, 50 - 20 = 30, not the inclusive corner count of QRect's two-point constructor,
    // which would give 31.
    EXPECT_EQ(DrawnRect(QPoint(50, 80), QPoint(20, 30)), QRect(20, 30, 30, 50));
    EXPECT_EQ(MirroredRect(QPoint(50, 80), QPoint(20, 30), 400), QRect(350, 30, 30, 50));
    EXPECT_EQ(MirroredRect(QPoint(100, 10), QPoint(150, 60), 400), QRect(250, 10, 50, 50));
    const std::vector<QRect> film = LayoutFilm(QSize(310, 410), 500, 1800, 700, 2);
    ASSERT_EQ(film.size(), 2u);
    EXPECT_EQ(film[0], QRect(400, 350 - 205, 310, 410));
    EXPECT_EQ(film[1].left() + film[1].width(), 1400);
    EXPECT_EQ(LayoutFilm(QSize(310, 410), 500, 1800, 700, 1).size(), 1u);
}

TEST(CropGeometry, SafeFolderNames)
{
    // Separators, colons, control characters and the dots of these names become one underscore
    // apiece, so "../etc" gives "___etc". Blank names are the exception: nothing at all and two
    // spaces both give a single underscore, so a folder name is left over.
    const std::pair<const char*, const char*> cases[] = {
        {"P1", "P1"},       {"../etc", "___etc"}, {"a/b\\c", "a_b_c"},  {"..", "__"},
        {".", "_"},         {"", "_"},           {"  ", "_"},          {"x\ny\t", "x_y_"},
        {"C:\\x", "C__x"},  {"a..b", "a__b"},    {"12-34 ab", "12-34 ab"},
    };
    for (const auto& [in, out] : cases) {
        const QString got = SafeFolderName(QString::fromLatin1(in));
        EXPECT_EQ(got, QString::fromLatin1(out)) << in;
        EXPECT_FALSE(got.contains(QLatin1String(".."))) << in;
        EXPECT_FALSE(got.contains(QLatin1Char('/'))) << in;
    }
}

TEST(CropGeometry, StampedUidsStayValid)
{
    // The result is root, stamp and number joined by dots, and DICOM allows a UID 64 characters.
    // 40 + 1 + 17 + 1 + 5 = 64 just fits; a sixth digit makes 65, and the answer is an empty
    // string rather than a cut one.
    const QString stamp = QStringLiteral("20240105101500123");
    EXPECT_EQ(StampedUid(QStringLiteral("1.2.3"), stamp, 7), QStringLiteral("1.2.3.20240105101500123.7"));
    const QString root40 = QStringLiteral("1.2.826.0.1.3680043.9.7777.123456.789012");
    ASSERT_EQ(root40.size(), 40);
    EXPECT_EQ(StampedUid(root40, stamp, 12345).size(), 64);
    EXPECT_TRUE(StampedUid(root40, stamp, 123456).isEmpty()) << "65 characters";
    EXPECT_TRUE(StampedUid(QStringLiteral("1.02"), stamp, 1).isEmpty()) << "leading zero";
}

// ---------------------------------------------------------------- the pane

struct CropFrames : MeasureFixture {
    CImageWnd* pane = nullptr;
    CMedImage* image = nullptr;

    // A 1800 by 700 panorama at 0.1 mm per pixel shown at zoom 1 in a pane of its size.
    void ShowPanorama(const QString& uid = QStringLiteral("1.2.826.0.1.3680043.9.7777.50"))
    {
        Dicom(uid, 1800, 700, {QStringLiteral("(0028,0030)=0.1\\0.1"), QStringLiteral("(0010,0020)=P1")});
        Row(uid, QStringLiteral("03"));
        image = Load(uid, QStringLiteral("03"));
        // gtest's ASSERT macros leave by a bare return, which is why this helper is void and hands
        // its results over in the members.
        ASSERT_NE(image, nullptr);
        pane = ShowAtImageSize(image, 1800, 700);
        ASSERT_DOUBLE_EQ(image->m_dZoom, 1.0);
    }
    QRect ClientRect(const IAPObject* o) const
    {
        const PointF lt = pane->m_pOverlay->WorldToClient(o->m_rect.X, o->m_rect.Y);
        return QRect(qRound(lt.X), qRound(lt.Y), qRound(o->m_rect.Width * image->m_dZoom),
                     qRound(o->m_rect.Height * image->m_dZoom));
    }
    // The cast is unchecked, so o must be an IAPRect; the first pane test asserts the type name
    // before it asks for a colour.
    static uint32_t Colour(const IAPObject* o) { return static_cast<const IAPRect*>(o)->m_frameColor; }
};

TEST_F(CropFrames, FmxCommandLaysOutFourteenFramesAtTrueSize)
{
    ShowPanorama();
    // ShowCrop chooses what the command does: 2 lays out the fourteen frames at once, 1 opens the
    // size chooser, 0 does nothing.
    AddIni(QStringLiteral("\n[Setting]\nShowCrop=2\n"));
    grid->OnFmxMouseSeries();
    ASSERT_EQ(pane->m_CropFrames.size(), 14u);
    const uint32_t row[7] = {kRed, kYellow, kGreen, kBlue, kGreen, kYellow, kRed};
    const float angles[7] = {5, 5, 5, 0, -5, -5, -5};
    for (int i = 0; i < 14; ++i) {
        const IAPObject* f = pane->m_CropFrames[size_t(i)];
        ASSERT_STREQ(f->GetTypeName(), "IAPRect");
        const QRect r = ClientRect(f);
        EXPECT_EQ(r.size(), QSize(200, 250)) << i;
        EXPECT_EQ(Colour(f), row[i % 7]) << i;
        EXPECT_EQ(f->m_fAngle, angles[i % 7]) << i;
        EXPECT_FALSE(f->m_bSelected) << i;
        EXPECT_EQ(r, pane->m_rcFmxFrames[size_t(i)]) << i;
    }
    const QRect f3 = ClientRect(pane->m_CropFrames[3]);
    EXPECT_EQ(f3.left() + f3.width() / 2, pane->width() / 2) << "frame 3 is centred";
    EXPECT_EQ(f3.top() + f3.height(), pane->height() / 2) << "its bottom on the centre line";
    EXPECT_EQ(ClientRect(pane->m_CropFrames[10]).top(), pane->height() / 2);
    EXPECT_TRUE(pane->m_bArchShown);
    EXPECT_EQ(pane->FrameImageRect(pane->m_CropFrames[3]), QRectF(800, 100, 200, 250)) << "in image pixels";

    // The arch is painted from the pane's members: its yellow handles show in the picture.
    QImage shot(pane->size(), QImage::Format_ARGB32);
    pane->render(&shot);
    shot.save(ShotFolder() + QStringLiteral("/fmx_frames.png"));
    EXPECT_EQ(shot.pixelColor(pane->ArchHandles()[1].center()), QColor(250, 237, 125));
}

TEST_F(CropFrames, FmxSizesComeFromTheMainIni)
{
    ShowPanorama();
    // The keys count from 1 and the slots from 0: crop_width4 sets slot 3 and crop_height11 sets
    // slot 10. A missing key keeps its own default, so slot 10 is 20 mm wide by 10 mm high.
    AddIni(QStringLiteral("\n[FMX]\ncrop_width4=30\ncrop_height4=40\ncrop_height11=10\n"));
    pane->CreateFmxFrames();
    ASSERT_EQ(pane->m_CropFrames.size(), 14u);
    EXPECT_EQ(ClientRect(pane->m_CropFrames[3]).size(), QSize(300, 400));
    EXPECT_EQ(ClientRect(pane->m_CropFrames[10]).size(), QSize(200, 100));
    EXPECT_EQ(ClientRect(pane->m_CropFrames[0]).size(), QSize(200, 250));
}

TEST_F(CropFrames, ShowCropOtherValueDoesNothing)
{
    ShowPanorama();
    AddIni(QStringLiteral("\n[Setting]\nShowCrop=0\n"));
    grid->OnFmxMouseSeries();
    EXPECT_TRUE(pane->m_CropFrames.empty());
    EXPECT_FALSE(pane->m_bCropDrawing);
    grid->OnSplit();
    EXPECT_TRUE(pane->m_bSplit);
    EXPECT_TRUE(pane->m_CropFrames.empty()) << "split only marks the pane";
}

TEST_F(CropFrames, FilmFrameIndexSevenIs31By41)
{
    ShowPanorama();
    pane->CreateFilmFrames(7, 2);
    ASSERT_EQ(pane->m_CropFrames.size(), 2u);
    const QRect a = ClientRect(pane->m_CropFrames[0]), b = ClientRect(pane->m_CropFrames[1]);
    EXPECT_EQ(a.size(), QSize(310, 410));
    EXPECT_EQ(b.size(), QSize(310, 410));
    EXPECT_EQ(a.left(), 900 - 500);
    EXPECT_EQ(b.left() + b.width(), 900 + 500);
    EXPECT_EQ(a.top(), 350 - 205);
    EXPECT_EQ(b.top(), a.top());
    for (const IAPObject* f : pane->m_CropFrames) {
        EXPECT_EQ(Colour(f), kRed);
        EXPECT_EQ(f->m_fAngle, 0.0f);
    }
    EXPECT_FALSE(pane->m_bArchShown);
}

TEST_F(CropFrames, ArchHandleDragsMoveTheirFramesAndSkipEmptySlots)
{
    ShowPanorama();
    pane->CreateFmxFrames();
    ASSERT_EQ(pane->m_CropFrames.size(), 14u);
    // Frame 2 deleted (as with the Delete key): its slot stays, empty.
    pane->m_CropFrames[2]->m_bSelected = true;
    pane->DeleteSelection();
    ASSERT_EQ(pane->m_CropFrames.size(), 14u);
    // The emptied slot reads as position zero. It has to keep its place in the list, since a
    // frame's drag factor follows from its slot number and later frames would otherwise take a
    // neighbour's.
    ASSERT_EQ(pane->m_CropFrames[2]->m_rect.X, 0.0f);

    auto positions = [&] {
        std::vector<QPointF> p;
        for (const IAPObject* f : pane->m_CropFrames)
            p.emplace_back(f->m_rect.X, f->m_rect.Y);
        return p;
    };
    struct Drag {
        int handle;
        QPoint by;
        double factors[7];
    } drags[] = {
        {0, QPoint(-10, -20), {1.8, 1.5, 1.2, 0.8, 0, 0, 0}},
        {2, QPoint(20, 10), {0, 0, 0, 0.8, 1.2, 1.5, 1.8}},
        {1, QPoint(10, 30), {1.8, 1.8, 1.8, 1.8, 1.8, 1.8, 1.8}},
    };
    for (const Drag& d : drags) {
        const std::vector<QPointF> before = positions();
        // Handles are read afresh in each round because the previous drag moved them. The offset
        // (10, 10) hits the true centre of a 20 by 20 square, where QRect::center() would answer
        // (9, 9).
        const QPoint from = pane->ArchHandles()[size_t(d.handle)].topLeft() + QPoint(10, 10);
        Send(pane, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        ASSERT_EQ(pane->m_nDraggedHandle, d.handle);
        Send(pane, QEvent::MouseMove, from + d.by, Qt::NoButton, Qt::LeftButton);
        Send(pane, QEvent::MouseButtonRelease, from + d.by, Qt::LeftButton, Qt::NoButton);
        EXPECT_EQ(pane->m_nDraggedHandle, -1);
        const std::vector<QPointF> after = positions();
        for (int i = 0; i < 14; ++i) {
            // Slot 2 is empty and must stay at zero; slot 9 below it still moves. Handle 0 pulled
            // by (-10, -20) shifts frame 0 by (-18, -36) and frame 3 by (-8, -16), while frames 4
            // to 6 stay.
            const double f = i == 2 ? 0.0 : d.factors[i % 7];
            const QPointF want = before[size_t(i)] + QPointF(std::trunc(f * d.by.x()), std::trunc(f * d.by.y()));
            EXPECT_EQ(after[size_t(i)], want) << "handle " << d.handle << " frame " << i;
        }
    }
    EXPECT_EQ(pane->m_CropFrames[2]->m_rect.X, 0.0f);
    EXPECT_EQ(pane->m_CropFrames[2]->m_rect.Y, 0.0f);
    EXPECT_EQ(pane->ArchPoints()[1], pane->ArchPoints()[2]);
}

TEST_F(CropFrames, HandDrawnFrameAndItsMirror)
{
    ShowPanorama();
    struct Case {
        int kind;
        size_t frames;
    } cases[] = {{1, 1}, {2, 2}};
    for (const Case& c : cases) {
        pane->RemoveOverlayObjects();
        pane->m_pOverlay->Deselect();
        pane->m_nCropKind = c.kind;
        pane->m_bCropDrawing = true;
        Send(pane, QEvent::MouseButtonPress, QPointF(300, 200), Qt::LeftButton, Qt::LeftButton);
        Send(pane, QEvent::MouseButtonRelease, QPointF(200, 420), Qt::LeftButton, Qt::NoButton);
        ASSERT_EQ(pane->m_CropFrames.size(), c.frames) << c.kind;
        EXPECT_FALSE(pane->m_bCropDrawing);
        EXPECT_EQ(ClientRect(pane->m_CropFrames[0]), QRect(200, 200, 100, 220));
        if (c.frames == 2) {
            EXPECT_EQ(ClientRect(pane->m_CropFrames[1]), QRect(1800 - 300, 200, 100, 220));
        }
        for (const IAPObject* f : pane->m_CropFrames) {
            EXPECT_EQ(Colour(f), kBlue);
            EXPECT_EQ(f->m_fAngle, 0.0f);
        }
    }
}

TEST_F(CropFrames, ClickWithoutDragKeepsDrawing)
{
    ShowPanorama();
    pane->m_bCropDrawing = true;
    Send(pane, QEvent::MouseButtonPress, QPointF(300, 200), Qt::LeftButton, Qt::LeftButton);
    // Equal points enclose nothing, so no frame is made and the mode stays on for the next
    // attempt.
    Send(pane, QEvent::MouseButtonRelease, QPointF(300, 200), Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(pane->m_CropFrames.empty());
    EXPECT_TRUE(pane->m_bCropDrawing);
}

TEST_F(CropFrames, FilmSizeChooserLaysOutOrStartsDrawing)
{
    ShowPanorama();
    AddIni(QStringLiteral("\n[Setting]\nShowCrop=1\n"));
    // Sizes follow the film list: row 2 is 31 by 41 mm and row 0 is 57 by 76. Row 5, "User", lays
    // out nothing and switches to drawing by hand, so its px is unused.
    struct Case {
        int count;  // combo row: 0 "2", 1 "1"
        int size;
        size_t frames;
        bool drawing;
        QSize px;
    } cases[] = {{1, 2, 1, false, {310, 410}}, {0, 0, 2, false, {570, 760}}, {0, 5, 0, true, {}}};
    for (const Case& c : cases) {
        pane->m_bCropDrawing = false;
        // The command blocks while its dialog runs, so the clicks are queued beforehand and run
        // inside the dialog's own event loop; placed after the command they would come too late.
        QTimer::singleShot(0, [&] {
            PanoFMX* dlg = grid->m_pPanoFmx;
            ASSERT_NE(dlg, nullptr);
            EXPECT_EQ(dlg->objectName(), QStringLiteral("342"));
            auto* count = dlg->findChild<QComboBox*>(QStringLiteral("1458"));
            auto* size = dlg->findChild<QComboBox*>(QStringLiteral("1395"));
            auto* apply = dlg->findChild<QPushButton*>(QStringLiteral("1459"));
            ASSERT_TRUE(count && size && apply);
            EXPECT_EQ(count->currentIndex(), 0);
            EXPECT_EQ(size->count(), 6);
            EXPECT_EQ(size->itemText(5), QStringLiteral("User"));
            count->setCurrentIndex(c.count);
            size->setCurrentIndex(c.size);
            dlg->grab().save(ShotFolder() + QStringLiteral("/fmx_dialog.png"));
            QTest::mouseClick(apply, Qt::LeftButton);
        });
        grid->OnFmxMouseSeries();
        // The counts go 1, 2, 0 over the rounds, so a new choice replaces the frames of the last
        // one instead of adding to them.
        EXPECT_EQ(pane->m_CropFrames.size(), c.frames) << c.size;
        EXPECT_EQ(pane->m_bCropDrawing, c.drawing);
        EXPECT_EQ(pane->m_nCropKind, c.count == 0 ? 2 : 1);
        for (const IAPObject* f : pane->m_CropFrames)
            EXPECT_EQ(ClientRect(f).size(), c.px);
    }
    // Closed without Apply: nothing changes.
    pane->CreateFilmFrames(0, 1);
    QTimer::singleShot(0, [&] { grid->m_pPanoFmx->reject(); });
    grid->OnFmxMouseSeries();
    EXPECT_EQ(pane->m_CropFrames.size(), 1u);
}

TEST_F(CropFrames, TurnedFrameGivesAnUprightPiece)
{
    ShowPanorama();
    QImage source(100, 100, QImage::Format_ARGB32);
    // Red and green encode x and y without repeats, since 2 * 99 fits in a byte, so a pixel taken
    // from a wrong place shows.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            source.setPixel(x, y, qRgb(x * 2, y * 2, (x * 7 + y * 3) % 256));
    struct Case {
        float angle;
    } cases[] = {{0.0f}, {90.0f}};
    for (const Case& c : cases) {
        // A frame of 40 by 20 image pixels with its centre at (40, 40) (the pane shows the image 1:1 from (0, 0)).
        IAPObject* frame = pane->m_pOverlay->AddRect(QRect(20, 30, 40, 20), kRed, c.angle);
        ASSERT_EQ(pane->FrameImageRect(frame), QRectF(20, 30, 40, 20));
        QImage piece(40, 20, QImage::Format_ARGB32);
        pane->CropToBitmap(piece, source, frame);
        for (int v = 0; v < 20; v += 3)
            for (int u = 0; u < 40; u += 3) {
                // Turned by 90 degrees about (40, 40), the frame covers x 30..49 and y 20..59. Its
                // rows then run down the source: piece (0, 0) comes from (49, 20) and piece (39,
                // 0) from (49, 59).
                const QPoint from = c.angle == 0.0f ? QPoint(20 + u, 30 + v) : QPoint(49 - v, 20 + u);
                EXPECT_EQ(piece.pixel(u, v), source.pixel(from)) << c.angle << " at " << u << "," << v;
            }
    }
}

}  // namespace
