#pragma once
// A grid over a scratch database, with images loaded from DICOM files that img2dcm and dcmodify make and image rows
// of their own: the ground of the true-size, zoom-area, export and dose tests.
#include "RecordingBrowser.h"
#include "CDBConnection.h"
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "CONFIG_INFO.h"
#include "ImageSettings.h"
#include "MessageBox.h"
#include "common/ProgramSchema.h"
#include "common/RunTool.h"
#include "common/TestApp.h"
#include "common/TestDb.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

struct MeasureFixture : ::testing::Test {
    void SetUp() override
    {
        TestApp();
        tz::SetMessageBoxRecording(true, [](const tz::MessageBoxCall&) { return 1; });
        tz::ClearRecordedMessageBoxes();
        ASSERT_TRUE(tdb.ok()) << tdb.error.toStdString();
        ASSERT_TRUE(tdb.Connect(db));
        QString err;
        ASSERT_TRUE(CreateProgramSchema(db, tdb.database, &err)) << err.toStdString();
        ASSERT_TRUE(store.isValid());
        tz::ImageSettings::Reload();
        grid = std::make_unique<CImageViewWnd>();
        grid->SetDatabase(&db);
        grid->SetBrowser(&browser);
        grid->resize(400, 300);
        CONFIG_INFO* cfg = grid->Config();
        ASSERT_NE(cfg, nullptr);
        cfg->m_strAppPath = tdb.home();
        cfg->m_strImagePath = store.path();
        // A plain fit: zoom percentages of 100 keep the arithmetic of the tests exact.
        cfg->m_nDefaultDisplay = cfg->m_nPanoramaDisplay = cfg->m_nSensorDisplay = 100;
        cfg->m_nCameraDisplay = cfg->m_nTmjDisplay = 100;
        grid->m_nViewMode = kModeAll;
        grid->SetLayout(1, 1, 0, 0);
        grid->m_nCols = grid->m_nRows = 1;
        while (grid->PaneCount() < 2) {
            auto* pane = new CImageWnd(grid.get(), grid.get());
            pane->m_nIndex = grid->PaneCount();
            grid->m_pPanes.push_back(pane);
        }
        for (CImageWnd* pane : grid->m_pPanes)
            pane->setGeometry(0, 0, 400, 300);
    }
    void TearDown() override
    {
        if (grid)
            grid->UnbindAllPanes();
        grid.reset();
        tz::SetMessageBoxRecording(false);
    }

    // Appends lines to the program's main settings file and reloads the settings snapshot.
    void AddIni(const QString& text)
    {
        QFile f(tdb.home() + QStringLiteral("/ViriVedoza.ini"));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(text.toUtf8());
        f.close();
        tz::ImageSettings::Reload();
    }

    // A DICOM file "<uid>.dcm" in the store (folder P1) from a gradient picture, its SOP instance UID the row's,
    // with dcmodify insertions ("(gggg,eeee)=v").
    QString Dicom(const QString& uid, int width, int height, const QStringList& extra = {})
    {
        const QString name = uid + QStringLiteral(".dcm");
        QStringList inserts = extra;
        inserts << QStringLiteral("(0008,0018)=") + uid;
        QDir().mkpath(store.filePath(QStringLiteral("P1")));
        const QString path = store.filePath(QStringLiteral("P1/") + name);
        const QString bmp = path + QStringLiteral(".src.bmp");
        QImage q(width, height, QImage::Format_Grayscale8);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const int v = (x * 255 / width + y) % 256;
                q.setPixelColor(x, y, QColor(v, v, v));
            }
        EXPECT_TRUE(q.save(bmp));
        ToolResult r = RunTool(QStringLiteral("img2dcm"), {QStringLiteral("-i"), QStringLiteral("BMP"), bmp, path});
        EXPECT_EQ(r.code, 0) << r.out.toStdString();
        QFile::remove(bmp);
        {
            QStringList args{QStringLiteral("-nb")};
            for (const QString& i : inserts)
                args << QStringLiteral("-i") << i;
            args << path;
            r = RunTool(QStringLiteral("dcmodify"), args);
            EXPECT_EQ(r.code, 0) << r.out.toStdString();
        }
        return path;
    }

    // An image row for the file; spacings as stored texts (NULL when empty).
    void Row(const QString& uid, const QString& type, const QString& sx = QString(),
             const QString& sy = QString(), const QString& dose = QString(), const QString& exposure = QString())
    {
        auto lit = [](const QString& v) { return v.isNull() ? QStringLiteral("NULL") : QStringLiteral("'%1'").arg(v); };
        ASSERT_TRUE(db.Execute(QStringLiteral("INSERT INTO image (SOPINSTANCE_UID, PATIENT_ID, TYPE_CODE, TYPE_CODE_SUB, "
                                              "FILE_NAME, FILE_PATH, STORAGE_NUM, PIXELSPACING_X, PIXELSPACING_Y, "
                                              "xray_dose, exposure_time) VALUES ('%1', 'P1', '%2', '00', '%3', "
                                              "'P1\\\\', '0', %4, %5, %6, %7)")
                                   .arg(uid, type, uid + QStringLiteral(".dcm"), lit(sx), lit(sy), lit(dose),
                                        lit(exposure))))
            << db.GetDBErrorText().toStdString();
    }
    QString Column(const QString& uid, const QString& column)
    {
        CDBQuery q(db);
        if (!q.Open(QStringLiteral("SELECT %1 FROM image WHERE SOPINSTANCE_UID = ?").arg(column), {uid}) || !q.MoveNext())
            return QStringLiteral("<none>");
        return q.GetFieldValue(0);
    }

    // Loads the row's file into the grid as the loader does (header spacing, UID and type) and returns the image.
    CMedImage* Load(const QString& uid, const QString& type)
    {
        const QString file = uid + QStringLiteral(".dcm");
        IMAGE_TABLE r;
        r.SOPINSTANCE_UID = uid;
        r.PATIENT_ID = QStringLiteral("P1");
        r.TYPE_CODE = type;
        r.TYPE_CODE_SUB = QStringLiteral("00");
        r.FILE_NAME = file;
        r.FILE_PATH = QStringLiteral("P1\\");
        r.STORAGE_NUM = QStringLiteral("0");
        r.STUDY_DATE = QStringLiteral("20240102");
        r.STUDY_TIME = QStringLiteral("101500");
        const size_t before = grid->m_arrLoaded.size();
        EXPECT_TRUE(grid->LoadImageRecord(r, false));
        if (grid->m_arrLoaded.size() == before)
            return nullptr;
        CMedImage* image = grid->m_arrLoaded.back();
        // The loader leaves the small side copy in memory; the page brings the full file back, as here.
        image->ReleaseImage(false);
        EXPECT_TRUE(image->EnsureImageLoaded());
        return image;
    }
    CImageWnd* Show(CMedImage* image, int pane = 0)
    {
        CImageWnd* p = grid->Pane(pane);
        grid->PlaceInPane(p, image);
        return p;
    }

    // The image in a first pane of its own size (the grid resized to it), painted once as on screen so that its
    // overlay takes the display's scroll state.
    CImageWnd* ShowAtImageSize(CMedImage* image, int width, int height)
    {
        grid->resize(width, height);
        grid->Pane(0)->setGeometry(0, 0, width, height);
        CImageWnd* p = Show(image);
        QImage once(p->size(), QImage::Format_ARGB32);
        p->render(&once);
        return p;
    }

    static void Send(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held)
    {
        QMouseEvent e(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }

    static QByteArray Sha(const QString& path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    }

    TestDb tdb;
    CDBConnection db{DB_KIND_MYSQL};
    QTemporaryDir store;
    RecordingBrowser browser;
    std::unique_ptr<CImageViewWnd> grid;
};
