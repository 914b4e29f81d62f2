// Marks drawn with the mouse in the real main view stay on the picture: a rectangle and a freehand line turn and
// mirror with the image (the side form's L, R, H and V buttons), and both are in the JPEG the export writes and in
// the DICOM image a storescp of the test's own receives from Image > DICOM send.
#include "viewer_e2e/ViewerE2ECommon.h"

#include "DrawInput.h"

#include "CToolbarDlg.h"
#include "DicomOutput.h"
#include "common/DicomPeer.h"
#include "common/RunTool.h"

#include <QDirIterator>
#include <QFileDialog>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <cstring>
#include <functional>

namespace {
using namespace e2e;
using namespace draw_input;

// The marks in image pixels of the panorama as it was drawn on (640 x 320).
const QRectF kRect(QPointF(80, 60), QPointF(200, 140));
const QPointF kStrokeFrom(380, 200), kStrokeTo(560, 270);

bool Coloured(QRgb c)
{
    const int hi = std::max({qRed(c), qGreen(c), qBlue(c)}), lo = std::min({qRed(c), qGreen(c), qBlue(c)});
    return hi - lo > 50;  // the pictures are grey; only a mark has a colour
}

// Whether a coloured pixel lies within `radius` of the point.
bool ColouredNear(const QImage& picture, QPointF at, int radius)
{
    const QPoint c = at.toPoint();
    for (int y = c.y() - radius; y <= c.y() + radius; ++y)
        for (int x = c.x() - radius; x <= c.x() + radius; ++x)
            if (picture.valid(x, y) && Coloured(picture.pixel(x, y)))
                return true;
    return false;
}

// Points on the rectangle's outline and along the stroke.
std::vector<QPointF> RectSamples(const QRectF& r)
{
    std::vector<QPointF> s;
    for (double f : {0.25, 0.5, 0.75}) {
        s.push_back(QPointF(r.left() + f * r.width(), r.top()));
        s.push_back(QPointF(r.left() + f * r.width(), r.bottom()));
        s.push_back(QPointF(r.left(), r.top() + f * r.height()));
        s.push_back(QPointF(r.right(), r.top() + f * r.height()));
    }
    return s;
}

std::vector<QPointF> StrokeSamples(QPointF a, QPointF b)
{
    std::vector<QPointF> s;
    for (int i = 1; i < 10; ++i)
        s.push_back(a + (b - a) * (i / 10.0));
    return s;
}

// An orientation command and where it takes an image point of a width x height picture.
struct Turn {
    const char* name;
    std::vector<int> buttons;  // side form: 0 L, 1 R, 2 H, 3 V
    std::function<QPointF(QPointF, double, double)> map;
};

QPointF Clockwise(QPointF p, double, double h) { return QPointF(h - p.y(), p.x()); }

const Turn kTurns[] = {
    {"R", {1}, Clockwise},
    {"L", {0}, [](QPointF p, double w, double) { return QPointF(p.y(), w - p.x()); }},
    {"H", {2}, [](QPointF p, double w, double) { return QPointF(w - p.x(), p.y()); }},
    {"V", {3}, [](QPointF p, double, double h) { return QPointF(p.x(), h - p.y()); }},
    {"R twice", {1, 1}, [](QPointF p, double w, double h) { return QPointF(w - p.x(), h - p.y()); }},
};

// The marks' place in image pixels: rectangle corners and stroke ends.
struct Places {
    QPointF r0, r1, a, b;
    QRectF Rect() const { return QRectF(r0, r1).normalized(); }
    Places Mapped(const std::function<QPointF(QPointF)>& f) const { return {f(r0), f(r1), f(a), f(b)}; }
};

// Counts of samples with a coloured pixel near them, in a picture drawn through `toPicture`.
struct Found {
    int rect = 0, stroke = 0, total = 0;
};
Found Look(const QImage& picture, const Places& p, const QTransform& toPicture, int radius)
{
    Found f;
    for (const QPointF& s : RectSamples(p.Rect()))
        f.rect += ColouredNear(picture, toPicture.map(s), radius) ? 1 : 0;
    for (const QPointF& s : StrokeSamples(p.a, p.b))
        f.stroke += ColouredNear(picture, toPicture.map(s), radius) ? 1 : 0;
    f.total = int(RectSamples(p.Rect()).size());
    return f;
}

struct MarksE2E : ::testing::Test {
    RecordBoxes boxes;
    EndToEnd e;
    CToolbarDlg* toolbar = nullptr;
    CImageWnd* pane = nullptr;
    CMedImage* image = nullptr;

    void SetUp() override
    {
        e.grayPanoramas = true;
        e.images = {e.images[0]};  // pano1, 640 x 320
        ASSERT_TRUE(e.Build());
        ASSERT_NE(e.OpenPatientPage(QStringLiteral("P1")), nullptr);
        if (!e.grid->m_fnSaveAnnotatedImage)
            InstallDicomOutput(e.grid);
        toolbar = dynamic_cast<CToolbarDlg*>(e.view->ToolbarDlg());
        ASSERT_NE(toolbar, nullptr);
        e.ClickTab(5);
        ASSERT_EQ(e.grid->m_nViewMode, kModePano);
        e.grid->SetLayout(1, 1, 0, 0);
        QCoreApplication::processEvents();
        const auto panes = e.FilledPanes();
        ASSERT_EQ(panes.size(), 1u);
        pane = panes[0];
        image = pane->Image();
        QTest::mouseClick(pane, Qt::LeftButton, {}, pane->rect().center());
        QCoreApplication::processEvents();
        ASSERT_TRUE(pane->m_bActive);
        ASSERT_EQ(QSize(image->m_nWidth, image->m_nHeight), QSize(640, 320));
    }

    QTransform ToClient() const { return CMedImage::ImageToClientTransform(image->m_hImage, pane->rect()); }

    // A rectangle and a freehand line drawn with the mouse, each with the tool chosen in the Draw menu.
    void DrawMarks()
    {
        ASSERT_TRUE(ChooseDrawTool(toolbar, kCmdRectangle));
        ASSERT_EQ(pane->m_nTool, int(kToolRect));
        const QTransform t = ToClient();
        DragThrough(pane, {t.map(kRect.topLeft()), t.map(kRect.center()), t.map(kRect.bottomRight())});
        ASSERT_TRUE(ChooseDrawTool(toolbar, kCmdFreehand));
        ASSERT_EQ(pane->m_nTool, int(kToolFreehand));
        std::vector<QPointF> stroke;
        for (int i = 0; i <= 12; ++i)
            stroke.push_back(t.map(kStrokeFrom + (kStrokeTo - kStrokeFrom) * (i / 12.0)));
        DragThrough(pane, stroke);
        ASSERT_EQ(image->GetAnnotationMarkCount(), 2) << "the drags drew a rectangle and a freehand line";
        ASSERT_EQ(image->m_Overlay.m_objects.size(), 1u);
        // back to the pointer so that the clicks below draw nothing
        QTest::mouseClick(toolbar->Button(kTbSelect), Qt::LeftButton);
        QCoreApplication::processEvents();
    }

    QImage Shot(const QString& name)
    {
        pane->repaint();
        const QImage shot = pane->grab().toImage();
        shot.save(ShotFolder() + QLatin1Char('/') + name + QStringLiteral(".png"));
        return shot;
    }
};

// The marks as the screen shows them after each orientation command, and where they would be had they stayed.
TEST_F(MarksE2E, RectangleAndFreehandLineTurnAndMirrorWithTheImage)
{
    DrawMarks();
    Places at{kRect.topLeft(), kRect.bottomRight(), kStrokeFrom, kStrokeTo};
    {
        const QImage shot = Shot(QStringLiteral("marks_drawn"));
        const Found f = Look(shot, at, ToClient(), 3);
        ASSERT_EQ(f.rect, f.total) << "the rectangle shows where it was drawn";
        ASSERT_EQ(f.stroke, 9) << "the freehand line shows where it was drawn";
    }
    for (const Turn& turn : kTurns) {
        SCOPED_TRACE(turn.name);
        const double w = image->m_nWidth, h = image->m_nHeight;
        for (int b : turn.buttons) {
            QPushButton* button = e.tabs->ImageViewForm()->OrientationButton(b);
            ASSERT_NE(button, nullptr);
            QTest::mouseClick(button, Qt::LeftButton);
            QCoreApplication::processEvents();
        }
        const Places before = at;
        at = at.Mapped([&](QPointF p) { return turn.map(p, w, h); });
        // Had the marks stayed: the rectangle at its image pixels, the freehand line at its place from the centre.
        const QPointF shift = QPointF(image->m_nWidth - w, image->m_nHeight - h) / 2;
        const Places stale{before.r0, before.r1, before.a + shift, before.b + shift};
        const QImage shot = Shot(QStringLiteral("marks_after_%1").arg(QString::fromLatin1(turn.name).replace(' ', '_')));
        const QTransform t = ToClient();
        const Found now = Look(shot, at, t, 3);
        EXPECT_EQ(now.rect, now.total) << "the rectangle sits on the pixels it was drawn on";
        EXPECT_EQ(now.stroke, 9) << "the freehand line sits on the pixels it was drawn on";
        // Where the marks would be had they kept their image coordinates: nothing of them there.
        const Found left = Look(shot, stale, t, 1);
        EXPECT_LE(left.rect, 2) << "the rectangle stayed where it was";
        EXPECT_LE(left.stroke, 1) << "the freehand line stayed where it was";
    }
}

// Image > Save of a picture shown zoomed in and moved: the save burns the freehand line in at the image's own
// scale and shows the pane anew, and the screen goes on showing the line on the pixels it was drawn on.
TEST_F(MarksE2E, FreehandLineStaysOnItsPixelsAfterTheAnnotatedSave)
{
    DrawMarks();
    // Zoom: each step of an upward drag zooms in.
    QTest::mouseClick(toolbar->Button(kTbZoom), Qt::LeftButton);
    QCoreApplication::processEvents();
    QPointF press(pane->width() / 2.0, pane->height() * 0.8);
    SendMouse(pane, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
    for (int i = 0; i < 30 && image->m_nWidth * image->m_dZoom < pane->width() * 1.5; ++i) {
        press -= QPointF(0, 4);
        SendMouse(pane, QEvent::MouseMove, press, Qt::NoButton, Qt::LeftButton);
    }
    SendMouse(pane, QEvent::MouseButtonRelease, press, Qt::LeftButton, Qt::NoButton);
    QCoreApplication::processEvents();
    ASSERT_GT(image->m_nWidth * image->m_dZoom, pane->width() * 1.2) << "the drag zoomed past the pane";
    QTest::mouseClick(toolbar->Button(kTbMove), Qt::LeftButton);
    QCoreApplication::processEvents();
    const QPointF from(pane->width() * 0.6, pane->height() * 0.6);
    DragThrough(pane, {from, from - QPointF(40, 30), from - QPointF(80, 60)});
    QTest::mouseClick(toolbar->Button(kTbSelect), Qt::LeftButton);
    QCoreApplication::processEvents();
    const Places at{kRect.topLeft(), kRect.bottomRight(), kStrokeFrom, kStrokeTo};

    // The stroke's samples that the moved view shows, and how many of them are drawn.
    auto visibleStroke = [&](const QImage& shot, int* shown) {
        const QTransform t = ToClient();
        int inside = 0, drawn = 0;
        for (const QPointF& s : StrokeSamples(at.a, at.b)) {
            const QPointF c = t.map(s);
            if (!QRectF(pane->rect()).adjusted(4, 4, -4, -4).contains(c))
                continue;
            ++inside;
            drawn += ColouredNear(shot, c, 3) ? 1 : 0;
        }
        *shown = drawn;
        return inside;
    };
    int drawnBefore = 0;
    const int insideBefore = visibleStroke(Shot(QStringLiteral("marks_zoomed")), &drawnBefore);
    ASSERT_GE(insideBefore, 4) << "the moved view still shows part of the line";
    ASSERT_EQ(drawnBefore, insideBefore);
    const QPointF shownCentre = ToClient().map(QPointF(image->m_nWidth, image->m_nHeight) / 2);
    ASSERT_GT(std::abs(shownCentre.x() - pane->width() / 2.0), 20) << "the drag moved the picture";

    ASSERT_TRUE(e.grid->OnCommand(kCmdSaveImage));  // Image > Save
    QCoreApplication::processEvents();
    int drawnAfter = 0;
    const int insideAfter = visibleStroke(Shot(QStringLiteral("marks_zoomed_after_save")), &drawnAfter);
    ASSERT_GE(insideAfter, 4);  // the save shows the pane anew, fitted
    EXPECT_EQ(drawnAfter, insideAfter) << "the freehand line moved off its pixels";
}

// Answers the export's save dialog: the JPEG filter and the path typed in.
void AnswerSaveDialog(const QString& path, bool* answered)
{
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, path, answered] {
        QFileDialog* dlg = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
                dlg = d;
        if (!dlg)
            return;
        poll->stop();
        poll->deleteLater();
        auto* edit = dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        dlg->setDirectory(QFileInfo(path).absolutePath());
        dlg->selectNameFilter(dlg->nameFilters().value(0));
        if (edit)
            edit->setText(QFileInfo(path).fileName());
        QMetaObject::invokeMethod(dlg, "accept");
        *answered = true;
    });
    poll->start(20);
}

// The pixels of a received DICOM file, read by pydicom as RGB.
QImage DicomPixels(const QString& file, const QString& rawPath)
{
    const ToolResult r = Python(QStringLiteral(
                                    "import sys, numpy, pydicom\n"
                                    "try:\n"
                                    "    from pydicom.pixels import convert_color_space\n"
                                    "except ImportError:\n"
                                    "    from pydicom.pixel_data_handlers.util import convert_color_space\n"
                                    "ds = pydicom.dcmread(sys.argv[1])\n"
                                    "a = ds.pixel_array\n"
                                    "if a.ndim == 2: a = numpy.stack([a] * 3, axis=-1)\n"
                                    "if str(ds.PhotometricInterpretation).startswith('YBR'):\n"
                                    "    a = convert_color_space(a, str(ds.PhotometricInterpretation), 'RGB')\n"
                                    "numpy.ascontiguousarray(a.astype(numpy.uint8)).tofile(sys.argv[2])\n"
                                    "print(a.shape[1], a.shape[0])\n"),
                                {file, rawPath});
    const QStringList size = r.out.trimmed().split(QLatin1Char(' '));
    QFile raw(rawPath);
    if (size.size() != 2 || !raw.open(QIODevice::ReadOnly))
        return QImage();
    const int w = size[0].toInt(), h = size[1].toInt();
    const QByteArray bytes = raw.readAll();
    if (w <= 0 || h <= 0 || bytes.size() != qsizetype(w) * h * 3)
        return QImage();
    QImage img(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        memcpy(img.scanLine(y), bytes.constData() + qsizetype(y) * w * 3, size_t(w) * 3);
    return img;
}

// Image > Export as JPEG and Image > DICOM send after a quarter turn: both pictures hold the rectangle and the
// freehand line at their turned places, in image pixels.
TEST_F(MarksE2E, ExportedJpegAndSentImageCarryTheTurnedMarks)
{
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    const QString scpFolder = out.filePath(QStringLiteral("scp"));
    ASSERT_TRUE(QDir().mkpath(scpFolder));
    DicomPeer peer;
    ASSERT_TRUE(peer.Start(QStringLiteral("storescp"), {QStringLiteral("-v"), QStringLiteral("-od"), scpFolder}))
        << peer.Output().toStdString();
    CONFIG_INFO& cfg = e.view->m_Cfg;
    cfg.m_strDicomServerIP[1] = QStringLiteral("127.0.0.1");  // the panorama's node
    cfg.m_nDicomServerPort[1] = peer.Port();
    cfg.m_strDicomServerAE[1] = QStringLiteral("STORESCP");
    cfg.m_strDicomMyAE[1] = QStringLiteral("TESKWS");

    DrawMarks();
    QPushButton* turnRight = e.tabs->ImageViewForm()->OrientationButton(1);
    ASSERT_NE(turnRight, nullptr);
    QTest::mouseClick(turnRight, Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_EQ(QSize(image->m_nWidth, image->m_nHeight), QSize(320, 640));
    const Places at = Places{kRect.topLeft(), kRect.bottomRight(), kStrokeFrom, kStrokeTo}.Mapped(
        [](QPointF p) { return Clockwise(p, 640, 320); });

    // Image > Export, JPEG
    bool answered = false;
    const QString jpeg = out.filePath(QStringLiteral("exported.jpg"));
    AnswerSaveDialog(jpeg, &answered);
    ASSERT_TRUE(e.grid->OnCommand(kCmdExportImage));
    ASSERT_TRUE(answered);
    ASSERT_TRUE(QFileInfo(jpeg).isFile());
    const QImage exported(jpeg);
    ASSERT_EQ(exported.size(), QSize(320, 640));
    const Found inJpeg = Look(exported, at, QTransform(), 2);
    EXPECT_EQ(inJpeg.rect, inJpeg.total) << "the rectangle is in the exported JPEG";
    EXPECT_EQ(inJpeg.stroke, 9) << "the freehand line is in the exported JPEG";

    // Image > DICOM send; the send has its answer when the command returns, so the peer has written the file.
    ASSERT_TRUE(e.grid->OnCommand(kCmdDicomSend));
    ASSERT_TRUE(peer.WaitForOutput(QStringLiteral("Received Store Request"), 1, 30000)) << peer.Output().toStdString();
    QString received;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QDirIterator it(scpFolder, QDir::Files);
            while (it.hasNext())
                if (const QString f = it.next(); QFileInfo(f).size() > 0)
                    received = f;
            return !received.isEmpty();
        },
        30000));
    peer.Stop();
    const QImage sent = DicomPixels(received, out.filePath(QStringLiteral("sent.raw")));
    ASSERT_EQ(sent.size(), QSize(320, 640)) << received.toStdString();
    sent.save(ShotFolder() + QStringLiteral("/marks_sent.png"));
    const Found inSent = Look(sent, at, QTransform(), 2);
    EXPECT_EQ(inSent.rect, inSent.total) << "the rectangle is in the sent image";
    EXPECT_EQ(inSent.stroke, 9) << "the freehand line is in the sent image";
}

}  // namespace
