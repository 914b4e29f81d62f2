// The viewer inside the real main view, fed as the selected-patient form feeds it: a patient with panoramas,
// intra-oral and camera images in a store made with the DICOM tools, loaded in the background, shown tab by tab,
// paged with the wheel and zoomed to one pane by a double click.
#include "BrowserTestCommon.h"

#include "CImageViewForm.h"
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CMainFrame.h"
#include "CMedImage.h"
#include "CSWMainWnd.h"
#include "CSWThumbWnd.h"
#include "CSelPatForm.h"
#include "CViriVedozaView.h"
#include "IniFile.h"

#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QSet>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

namespace {

struct StoredImage {
    QString file;  // in the patient's folder of the store
    QString type, sub;
    QSize size;
};

// A picture with enough structure that a blank pane cannot pass for it.
QImage Pattern(QSize size, int seed)
{
    QImage img(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const int v = (x * 255 / size.width() + y * 97 / size.height() + seed * 40) % 256;
            img.setPixel(x, y, qRgb(v, v, v));
        }
    return img;
}

bool Run(const QString& program, const QStringList& args, QString* output)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000))
        return false;
    *output = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A DICOM file of the picture, with the patient and the study written into its header.
::testing::AssertionResult MakeDicom(const QString& jpegSource, const QString& target, const QString& patientId,
                                     const QString& uid, const QString& modality)
{
    QString out;
    if (!Run("img2dcm", {jpegSource, target}, &out))
        return ::testing::AssertionFailure() << "img2dcm: " << out.toStdString();
    if (!Run("dcmodify", {"-nb", "-i", "(0010,0010)=Test^Patient", "-i", "(0010,0020)=" + patientId, "-i",
                          "(0008,0018)=" + uid, "-i", "(0008,0060)=" + modality, "-i", "(0008,0020)=20240105",
                          "-i", "(0008,0030)=101500", target},
             &out))
        return ::testing::AssertionFailure() << "dcmodify: " << out.toStdString();
    return ::testing::AssertionSuccess();
}

QString ShotFolder()
{
    const QString dir = QCoreApplication::applicationDirPath() + "/viewer_e2e_shots";
    QDir().mkpath(dir);
    return dir;
}

// Grabs a pane to a PNG and tells how many grey levels it shows.
int GrabLevels(QWidget* pane, const QString& name)
{
    const QImage shot = pane->grab().toImage();
    shot.save(ShotFolder() + "/" + name + ".png");
    QSet<QRgb> levels;
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2)
            levels.insert(shot.pixel(x, y));
    return int(levels.size());
}

void WheelOn(QWidget* w, int delta)
{
    const QPointF pos(w->width() / 2.0, w->height() / 2.0);
    QWheelEvent e(pos, w->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

struct EndToEnd {
    SchemaDb bdb;
    QTemporaryDir store;
    std::unique_ptr<CMainFrame> frame;
    CViriVedozaView* view = nullptr;
    CSWMainWnd* tabs = nullptr;
    CImageViewWnd* grid = nullptr;
    CSWThumbWnd* strip = nullptr;
    std::vector<StoredImage> images = {
        {"pano1.dcm", "03", "00", {640, 320}}, {"pano2.dcm", "03", "00", {600, 300}},
        {"pano3.dcm", "03", "00", {620, 310}}, {"io1.dcm", "05", "01", {300, 400}},
        {"io2.dcm", "05", "02", {300, 400}},   {"io3.dcm", "05", "03", {300, 400}},
        {"io4.dcm", "05", "04", {300, 400}},   {"io5.dcm", "05", "05", {300, 400}},
        {"cam1.dcm", "06", "01", {320, 240}},
    };

    ::testing::AssertionResult Build()
    {
        if (!bdb.ready)
            return ::testing::AssertionFailure() << "no scratch database";
        bdb.db.Execute("update setting set IMAGE_PATH=?, HOSPITAL_NAME='Clinic' where SET_ID='0'", {store.path()});
        if (!InsertPatient(bdb.db, MakePatient("P1", "Test Patient"), QString()))
            return ::testing::AssertionFailure() << "patient row";
        QDir().mkpath(store.filePath("P1"));
        for (size_t i = 0; i < images.size(); ++i) {
            const StoredImage& s = images[i];
            const QString jpeg = store.filePath(QStringLiteral("src%1.jpg").arg(i));
            if (!Pattern(s.size, int(i)).save(jpeg, "JPG", 95))
                return ::testing::AssertionFailure() << "source picture";
            const QString uid = QStringLiteral("1.2.826.0.1.3680043.9.7777.%1").arg(i + 1);
            auto made = MakeDicom(jpeg, store.filePath("P1/" + s.file), "P1", uid, s.type == "06" ? "XC" : "DX");
            if (!made)
                return made;
            QFile::remove(jpeg);
            IMAGE_TABLE row = MakeImageRow("P1", uid, s.file, s.type, s.sub, QStringLiteral("2024010%1").arg(i + 1));
            if (!InsertImage(bdb.db, row))
                return ::testing::AssertionFailure() << "image row " << s.file.toStdString();
        }
        frame = std::make_unique<CMainFrame>();
        frame->m_findOutside3DModule = [] { return false; };
        const QString mainDb = bdb.tdb.database;
        frame->m_prepareView = [mainDb](CViriVedozaView* v) {
            v->m_strMainDatabase = mainDb;
            v->m_strSecondDatabase = mainDb + "_second";
            v->m_strReservationDatabase = mainDb + "_reservation";
        };
        if (!frame->LoadFrame())
            return ::testing::AssertionFailure() << "frame";
        view = qobject_cast<CViriVedozaView*>(frame->centralWidget());
        tabs = view ? dynamic_cast<CSWMainWnd*>(view->MainWnd()) : nullptr;
        grid = tabs ? tabs->Grid() : nullptr;
        strip = view ? qobject_cast<CSWThumbWnd*>(view->ThumbWnd()) : nullptr;
        if (!grid || !strip)
            return ::testing::AssertionFailure() << "panels";
        frame->resize(1600, 1000);
        frame->show();
        if (!QTest::qWaitForWindowExposed(frame.get()))
            return ::testing::AssertionFailure() << "not exposed";
        return ::testing::AssertionSuccess();
    }

    void ClickTab(int tab)
    {
        QTabBar* bar = tabs->TabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(tab).center());
        QCoreApplication::processEvents();
    }

    // The panes of the current grid that show an image.
    std::vector<CImageWnd*> FilledPanes() const
    {
        std::vector<CImageWnd*> panes;
        for (int i = 0; i < grid->m_nCols * grid->m_nRows; ++i)
            if (CImageWnd* p = grid->Pane(i); p && p->isVisible() && p->Image())
                panes.push_back(p);
        return panes;
    }
};

TEST(ViewerEndToEnd, PatientLoadTabsPagingSingleViewAndSideCopies)
{
    EndToEnd e;
    ASSERT_TRUE(e.Build());
    CSelPatForm* form = e.tabs->SelPatForm();

    ASSERT_TRUE(form->LoadPatientImages(MakePatient("P1", "Test Patient")));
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

    WheelOn(e.grid, -120);
    QCoreApplication::processEvents();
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
