// Measuring in the real main view: a panorama calibrated at 0.1 mm per pixel shows an L of bars (a 40 mm
// horizontal bar, a vertical bar and a 45-degree bar from the same corner). The length and angle tools are chosen
// from the toolbar's Measure menu or the pane's image menu, and the mouse works on the pane under the pointer; the
// ruler's caption, the angle's degrees and the pane's picture are read back.
#include "ViewerE2ECommon.h"

#include "CToolbarDlg.h"
#include "IAPController.h"
#include "ImageMarks.h"

#include <QMenu>
#include <QPainter>
#include <QRegularExpression>
#include <QToolButton>
#include <cmath>
#include <map>

namespace {
using namespace e2e;

// The panorama's picture, in image pixels.
const QPoint kCorner(100, 250);
const QPoint kBarEnd(500, 250);   // 400 px = 40 mm
const QPoint kUpEnd(100, 50);     // 90 degrees from the bar
const QPoint kSlantEnd(280, 70);  // 45 degrees from the bar

QImage BarsPicture()
{
    QImage img(640, 320, QImage::Format_Grayscale8);
    img.fill(40);
    QPainter p(&img);
    p.setPen(QPen(QColor(230, 230, 230), 5, Qt::SolidLine, Qt::FlatCap));
    for (QPoint end : {kBarEnd, kUpEnd, kSlantEnd})
        p.drawLine(kCorner, end);
    return img;
}

// The number a caption starts with ("40.02 mm", "90.0°").
double Number(const QString& caption)
{
    const auto m = QRegularExpression(QStringLiteral("^\\s*(-?[0-9]+(\\.[0-9]+)?)")).match(caption);
    return m.hasMatch() ? m.captured(1).toDouble() : std::nan("");
}

// Share of the points between fractions from and to of the segment a-b whose pixels (or a neighbour's) changed.
double ChangedAlong(const QImage& before, const QImage& after, QPointF a, QPointF b, double from, double to)
{
    int changed = 0, n = 0;
    for (double t = from; t <= to + 1e-9; t += (to - from) / 20.0, ++n) {
        const QPoint c = (a + (b - a) * t).toPoint();
        bool differs = false;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (before.rect().contains(c + QPoint(dx, dy)) &&
                    before.pixel(c + QPoint(dx, dy)) != after.pixel(c + QPoint(dx, dy)))
                    differs = true;
        changed += differs ? 1 : 0;
    }
    return n ? double(changed) / n : 0.0;
}

std::vector<IAPRulerLabel*> Rulers(CMedImage* image)
{
    std::vector<IAPRulerLabel*> out;
    for (IAPObject* o : image->m_Overlay.m_objects)
        if (qstrcmp(o->GetTypeName(), "IAPRulerLabel") == 0)
            out.push_back(static_cast<IAPRulerLabel*>(o));
    return out;
}

std::vector<mk::Mark> MarksOf(CMedImage* image)
{
    std::vector<mk::Mark> out;
    int id = -1;
    mk::MarkFirst(image->m_hImage, &id);
    while (id != -1) {
        mk::Mark m;
        if (mk::MarkGet(image->m_hImage, id, &m))
            out.push_back(m);
        mk::MarkNext(image->m_hImage, &id);
    }
    return out;
}

enum class Chooser { Toolbar, PaneMenu };

struct MeasureEndToEnd : ::testing::Test {
    void SetUp() override
    {
        e.grayPanoramas = true;
        ASSERT_TRUE(e.Build());
        // The first panorama becomes the bars, calibrated in its row.
        const QString uid = QStringLiteral("1.2.826.0.1.3680043.9.7777.1");
        const QString jpeg = e.store.filePath(QStringLiteral("bars.jpg"));
        ASSERT_TRUE(BarsPicture().save(jpeg, "JPG", 98));
        ASSERT_TRUE(MakeDicom(jpeg, e.store.filePath(QStringLiteral("P1/pano1.dcm")), "P1", uid, "DX"));
        ASSERT_TRUE(e.bdb.db.Execute(
            "UPDATE image SET PIXELSPACING_X = '0.100', PIXELSPACING_Y = '0.100' WHERE SOPINSTANCE_UID = ?", {uid}));

        toolbar = dynamic_cast<CToolbarDlg*>(e.view->ToolbarDlg());
        ASSERT_NE(toolbar, nullptr);
        CSelPatForm* form = e.tabs->SelPatForm();
        ASSERT_TRUE(e.SelectPatient("P1"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->m_bImagesLoading && !e.grid->IsLoading(); }, 60000));
        e.ClickTab(5);
        for (CImageWnd* p : e.FilledPanes())
            if (p->Image()->m_Info.SOPInstanceUID == uid)
                pane = p;
        ASSERT_NE(pane, nullptr) << "no pane shows the bars";
        image = pane->Image();
        ASSERT_EQ(image->m_nPixelSpacingX, 10000);
        const QTransform toClient = CMedImage::ImageToClientTransform(image->m_hImage, pane->rect());
        for (QPoint p : {kCorner, kBarEnd, kUpEnd, kSlantEnd}) {
            const QPoint c = toClient.map(QPointF(p)).toPoint();
            ASSERT_TRUE(pane->rect().adjusted(4, 4, -4, -4).contains(c)) << "the bars lie inside the pane";
            client[p.x() * 1000 + p.y()] = c;
        }
        // The user sees the bars where he aims.
        const QImage shown = pane->grab().toImage();
        for (QPoint p : {kBarEnd, kUpEnd, kSlantEnd})
            for (double t : {0.02, 0.5, 0.98}) {
                const QPoint q = (toClient.map(QPointF(p)) + (toClient.map(QPointF(kCorner)) - toClient.map(QPointF(p))) * t).toPoint();
                EXPECT_GT(qGray(shown.pixel(q)), 150) << "bar to " << p.x() << "," << p.y() << " at " << t;
            }
    }
    void TearDown() override
    {
        if (QMenu* menu = VisibleMenu())
            menu->hide();
    }

    QPoint At(QPoint imagePoint) const { return client.at(imagePoint.x() * 1000 + imagePoint.y()); }

    // The widget the pointer is over at a point of the pane, and that point in its own coordinates.
    QWidget* Under(QPoint at, QPoint* local) const
    {
        QWidget* top = pane->window();
        QWidget* w = top->childAt(top->mapFromGlobal(pane->mapToGlobal(at)));
        if (w)
            *local = w->mapFromGlobal(pane->mapToGlobal(at));
        return w;
    }
    void Press(QPoint at)
    {
        QPoint local;
        QWidget* w = Under(at, &local);
        ASSERT_EQ(w, pane) << "the pane is under the pointer";
        QTest::mousePress(w, Qt::LeftButton, {}, local);
    }
    void Move(QPoint at)
    {
        QPoint local;
        QWidget* w = Under(at, &local);
        ASSERT_EQ(w, pane);
        QTest::mouseMove(w, local);
    }
    void Release(QPoint at)
    {
        QPoint local;
        QWidget* w = Under(at, &local);
        ASSERT_EQ(w, pane);
        QTest::mouseRelease(w, Qt::LeftButton, {}, local);
        QCoreApplication::processEvents();
    }
    void Click(QPoint at)
    {
        Press(at);
        Release(at);
    }
    // The pointer travels in steps, as a hand moves it.
    void Travel(QPoint from, QPoint to)
    {
        for (int i = 1; i <= 8; ++i)
            Move(from + (to - from) * i / 8);
    }

    void ChooseFromMeasureMenu(int command)
    {
        QTest::mouseClick(toolbar->Button(kTbMeasure), Qt::LeftButton);
        QMenu* menu = toolbar->MeasureMenu();
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 5000));
        QAction* entry = nullptr;
        for (QAction* a : menu->actions())
            if (a->data().toInt() == command)
                entry = a;
        ASSERT_NE(entry, nullptr);
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }, 3000));
        QCoreApplication::processEvents();
    }
    void ChooseFromPaneMenu(int command)
    {
        // Select the panorama, then its image menu with the right button (it opens after the click timer).
        const QPoint free = pane->rect().topLeft() + QPoint(12, 12);
        Click(free);
        ASSERT_TRUE(pane->m_bActive);
        QPoint local;
        ASSERT_EQ(Under(free, &local), pane);
        QTest::mouseClick(pane, Qt::RightButton, {}, local);
        ASSERT_TRUE(QTest::qWaitFor([] { return VisibleMenu() != nullptr; }, 3000));
        QMenu* menu = VisibleMenu();
        QAction* entry = nullptr;
        for (QAction* a : menu->actions())
            if (a->data().toInt() == command)
                entry = a;
        ASSERT_NE(entry, nullptr);
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
        ASSERT_TRUE(QTest::qWaitFor([] { return VisibleMenu() == nullptr; }, 3000));
        QCoreApplication::processEvents();
    }

    EndToEnd e;
    RecordBoxes boxes;
    CToolbarDlg* toolbar = nullptr;
    CImageWnd* pane = nullptr;
    CMedImage* image = nullptr;
    std::map<int, QPoint> client;
};

// ---------------------------------------------------------------- length

struct LengthCase {
    const char* name;
    Chooser chooser;
    bool dragged;  // press, drag, release; otherwise a click, the pointer moved, a second click
};

struct LengthEndToEnd : MeasureEndToEnd, ::testing::WithParamInterface<LengthCase> {};

TEST_P(LengthEndToEnd, TheRulerOverTheFortyMillimetreBarReadsFortyMillimetres)
{
    const LengthCase& c = GetParam();
    if (c.chooser == Chooser::Toolbar)
        ChooseFromMeasureMenu(kCmdLength);
    else
        ChooseFromPaneMenu(kCmdMenuLength);
    ASSERT_EQ(pane->m_nTool, int(kToolLength));
    ASSERT_TRUE(Rulers(image).empty());
    const QImage before = pane->grab().toImage();

    const QPoint a = At(kCorner), b = At(kBarEnd);
    if (c.dragged) {
        Press(a);
        Travel(a, b);
        Release(b);
    } else {
        Click(a);
        Travel(a, b);
    }
    ASSERT_EQ(Rulers(image).size(), 1u);
    EXPECT_NEAR(Number(Rulers(image)[0]->Caption()), 40.0, 0.5) << Rulers(image)[0]->Caption().toStdString();

    // The click at the bar's end sets the ruler down; the pointer leaving it does not change it any more.
    Click(b);
    Travel(b, b + QPoint(-60, -90));
    const std::vector<IAPRulerLabel*> rulers = Rulers(image);
    ASSERT_EQ(rulers.size(), 1u) << "one ruler, not one per click";
    const QString caption = rulers[0]->Caption();
    EXPECT_TRUE(caption.endsWith(QStringLiteral(" mm"))) << caption.toStdString();
    EXPECT_NEAR(Number(caption), 40.0, 0.5) << caption.toStdString();
    EXPECT_TRUE(boxes.calls().empty()) << "the image is calibrated";

    // The pane shows the ruler along the bar, not a mark at the press point.
    const QImage after = pane->grab().toImage();
    after.save(ShotFolder() + QStringLiteral("/measure_length_%1.png").arg(QLatin1String(c.name)));
    EXPECT_GE(ChangedAlong(before, after, a, b, 0.55, 0.9), 0.9);
}

INSTANTIATE_TEST_SUITE_P(Ways, LengthEndToEnd,
                         ::testing::Values(LengthCase{"toolbar_drag", Chooser::Toolbar, true},
                                           LengthCase{"pane_menu_drag", Chooser::PaneMenu, true},
                                           LengthCase{"toolbar_two_clicks", Chooser::Toolbar, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- angle

struct AngleCase {
    const char* name;
    QPoint first;  // the end of the first arm; the corner and the bar's end follow
    double degrees;
};

struct AngleEndToEnd : MeasureEndToEnd, ::testing::WithParamInterface<AngleCase> {};

TEST_P(AngleEndToEnd, ThreeClicksOnTheBarsDrawTheAngleWithItsDegrees)
{
    const AngleCase& c = GetParam();
    ChooseFromMeasureMenu(kCmdAngle);
    ASSERT_EQ(pane->m_nTool, int(kToolAngle));
    ASSERT_TRUE(MarksOf(image).empty());
    const QImage before = pane->grab().toImage();
    const QPoint first = At(c.first), corner = At(kCorner), last = At(kBarEnd);

    Click(first);
    Travel(first, corner);
    Click(corner);
    Travel(corner, last);
    // Before the last click the second arm already follows the pointer.
    const QImage drawing = pane->grab().toImage();
    EXPECT_GE(ChangedAlong(before, drawing, corner, last, 0.2, 0.8), 0.9) << "the second arm while drawing";
    Click(last);
    Travel(last, last + QPoint(-50, -70));

    const std::vector<mk::Mark> marks = MarksOf(image);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].attr.type, uint32_t(mk::kMarkAngle));
    EXPECT_FALSE(mk::IsCreating(image->m_hImage)) << "the third click finishes the angle";
    const QString caption = mk::MarkCaption(marks[0]);
    EXPECT_TRUE(caption.endsWith(QChar(0x00B0))) << caption.toStdString();
    EXPECT_NEAR(Number(caption), c.degrees, 1.0) << caption.toStdString();

    const QImage after = pane->grab().toImage();
    after.save(ShotFolder() + QStringLiteral("/measure_angle_%1.png").arg(QLatin1String(c.name)));
    EXPECT_GE(ChangedAlong(before, after, first, corner, 0.2, 0.8), 0.9) << "the first arm";
    EXPECT_GE(ChangedAlong(before, after, corner, last, 0.2, 0.8), 0.9) << "the second arm";
}

INSTANTIATE_TEST_SUITE_P(Bars, AngleEndToEnd,
                         ::testing::Values(AngleCase{"right", kUpEnd, 90.0}, AngleCase{"slant", kSlantEnd, 45.0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
