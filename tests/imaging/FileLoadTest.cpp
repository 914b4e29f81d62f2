// Loading image files: DICOM and raster files, failures, side files, camera reduction, zoom-area
// slots and the grayscale test; the loader over a corpus of malformed files.
#include "ImagingTestUtil.h"

#include "IkDicom.h"

#include <QDir>
#include <QRandomGenerator>

using namespace imgtest;

class FileLoadTest : public ImagingTest {};

TEST_F(FileLoadTest, LoadsDicomAndRasterFilesWithTheirCopies) {
    struct Case {
        QString path;
        bool color;
    };
    const Case cases[] = {
        {MakeImg2Dcm(QStringLiteral("gray.dcm")), false},
        {MakeImg2Dcm(QStringLiteral("color.dcm"), {}, true), true},
        {MakeRaster(QStringLiteral("pic.jpg"), 40, 30, true), true},
        {MakeRaster(QStringLiteral("pic.bmp"), 40, 30, false), false},
        {MakeGray16(QStringLiteral("deep.dcm"), 20, 10), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        CMedImage img;
        ASSERT_TRUE(img.LoadImageFile(c.path, QString()));
        EXPECT_TRUE(img.m_bLoaded);
        EXPECT_EQ(img.m_bColor, c.color);
        EXPECT_EQ(img.m_hDisplayImage, img.m_hImage);
        EXPECT_TRUE(ik::ImageIsValid(img.m_hLoadedCopy));
        EXPECT_NE(img.m_hLoadedCopy, img.m_hImage);
        EXPECT_EQ(ik::ImageIsValid(img.m_hColorBase), c.color);
        EXPECT_EQ(img.m_nLastResult, 0);
        EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
        // Loading again replaces the handles instead of leaking them.
        const HIGEAR old = img.m_hLoadedCopy;
        ASSERT_TRUE(img.LoadImageFile(c.path, QString()));
        EXPECT_FALSE(ik::ImageIsValid(old));
    }
}

TEST_F(FileLoadTest, FailuresReturnFalseWithAMessage) {
    // An undecodable file is a failed load, not an empty image.
    const QString bad = Path(QStringLiteral("bad.dcm"));
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(128, '\0') + "DICM" + QByteArray(40, '\x7f'));
    f.close();
    CMedImage img;
    EXPECT_FALSE(img.LoadImageFile(bad, QString()));
    EXPECT_FALSE(img.m_bLoaded);
    EXPECT_TRUE(img.m_strMessage.startsWith(QLatin1String("ErrCnt = ")));
    EXPECT_EQ(tz::RecordedMessageBoxes().size(), 1u);

    tz::ClearRecordedMessageBoxes();
    EXPECT_FALSE(img.LoadImageFile(Path(QStringLiteral("missing.dcm")), QString()));
    EXPECT_EQ(tz::RecordedMessageBoxes().size(), 1u);

    tz::ClearRecordedMessageBoxes();
    for (const char* name : {"MIG_lost.dcm", "mig_lost.jpg"}) {
        EXPECT_FALSE(img.LoadImageFile(Path(QString::fromLatin1(name)), QString()));
    }
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
    EXPECT_FALSE(img.LoadImageFileQuick(Path(QStringLiteral("mig_none.dcm"))));
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
}

TEST_F(FileLoadTest, ModelLoadsItsPicture) {
    MakeRaster(QStringLiteral("model.jpg"), 30, 20, true);
    CMedImage img;
    ASSERT_TRUE(img.LoadImageFile(Path(QStringLiteral("model.stl")), QString()));
    EXPECT_EQ(img.m_nWidth, 30);
    EXPECT_TRUE(img.m_strFilePath.endsWith(QLatin1String("model.jpg")));
}

TEST_F(FileLoadTest, CameraPicturesAreReducedOnceAndStoredReduced) {
    SetIni(QStringLiteral("CAMERA"), QStringLiteral("ChangeResolution"), QStringLiteral("1"));
    struct Case {
        int w, h, ew, eh;
        bool saveJpg;
    };
    const Case cases[] = {{1600, 1200, 800, 600, false}, {1000, 500, 800, 400, false}, {700, 500, 700, 500, false},
                          {1600, 1200, 1600, 1200, true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        SetIni(QStringLiteral("CAMERA"), QStringLiteral("save_jpg_image"), c.saveJpg ? QStringLiteral("1") : QStringLiteral("0"));
        CMedImage src;
        QImage q(c.w, c.h, QImage::Format_RGB888);
        q.fill(QColor(10, 200, 30));
        src.m_hImage = ik::FromQImage(q);
        src.InitWindowLevel();
        IMAGE_INFO rec = SampleRecord(QStringLiteral("XC"));
        ASSERT_TRUE(src.CreateDicomDataset(&rec, false));
        const QString path = Path(QStringLiteral("Cam%1.dcm").arg(n++));
        ASSERT_TRUE(src.SaveDicomFile(path, false, false, false, false));
        CMedImage img;
        img.m_strTypeCode = QStringLiteral("06");
        ASSERT_TRUE(img.LoadImageFile(path, QString()));
        EXPECT_EQ(img.m_nWidth, c.ew);
        EXPECT_EQ(img.m_nHeight, c.eh);
        CMedImage again;
        ASSERT_TRUE(again.LoadImageFile(path, QString()));
        EXPECT_EQ(again.m_nWidth, c.ew);
        EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*_temp.dcm")}, QDir::Files).size(), 0);
    }
}

TEST_F(FileLoadTest, ZoomAreaSlots) {
    SetIni(QStringLiteral("SAVE"), QStringLiteral("PrintZoomArea"), QStringLiteral("1"));
    struct Case {
        int w;
        int side;
        int gap;
    };
    const Case cases[] = {{1600, 200 - 15, 30}, {1608, 201 - 25, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        const QString path = Path(QStringLiteral("z%1.bmp").arg(c.w));
        QImage q(c.w, 400, QImage::Format_Grayscale8);
        q.fill(5);
        ASSERT_TRUE(q.save(path));
        CMedImage img;
        ASSERT_TRUE(img.LoadImageFile(path, QString()));
        EXPECT_EQ(img.m_ZoomAreaFrame[0].left, 0);
        EXPECT_EQ(img.m_ZoomAreaFrame[0].top, 400 - c.side);
        EXPECT_EQ(img.m_ZoomAreaFrame[1].left, c.side + c.gap);
        EXPECT_EQ(img.m_ZoomAreaFrame[2].right, c.w - c.side - c.gap);
        EXPECT_EQ(img.m_ZoomAreaFrame[3].left, c.w - c.side);
        EXPECT_EQ(img.m_ZoomAreaFrame[3].bottom, 400);
    }
}

TEST_F(FileLoadTest, GrayscaleTest) {
    CMedImage img;
    QImage pal(4, 4, QImage::Format_Indexed8);
    pal.setColorTable({qRgb(0, 0, 0), qRgb(1, 1, 1)});
    pal.fill(1);
    img.m_hImage = ik::FromQImage(pal);
    EXPECT_TRUE(img.IsGrayscale());
    pal.setColorTable({qRgb(0, 0, 0), qRgb(1, 2, 1)});
    ik::ImageDelete(img.m_hImage);
    img.m_hImage = ik::FromQImage(pal);
    EXPECT_FALSE(img.IsGrayscale());
    ik::ImageDelete(img.m_hImage);
    LoadGray16(img, 4, 4);
    ik::SetSignificantBits(img.m_hImage, 12);
    EXPECT_TRUE(img.IsGrayscale());
    ik::ImageDelete(img.m_hImage);
    img.m_hImage = ik::FromQImage(QImage(4, 4, QImage::Format_RGB32));
    EXPECT_FALSE(img.IsGrayscale());
}

TEST_F(FileLoadTest, IntraOralFixedWindowAndMultiLayerCompanion) {
    SetIni(QStringLiteral("DISPLAY"), QStringLiteral("intra_fix_value"), QStringLiteral("1"));
    CMedImage img;
    img.m_strTypeCode = QStringLiteral("05");
    const QString path = MakeGray16(QStringLiteral("Pano_0001.dcm"), 8, 8);
    ASSERT_TRUE(img.LoadImageFile(path, QString()));
    EXPECT_EQ(img.m_nDefaultWindowCenter, 128);
    EXPECT_EQ(img.m_nDefaultWindowWidth, 256);
    EXPECT_FALSE(img.HasMultiLayerFile());
    QFile companion(Path(QStringLiteral("Pano_Multi-Layer.raw")));
    ASSERT_TRUE(companion.open(QIODevice::WriteOnly));
    companion.close();
    EXPECT_TRUE(img.HasMultiLayerFile());
}

TEST_F(FileLoadTest, EnsureLoadedBringsAReleasedImageBack) {
    const QString path = MakeGray16(QStringLiteral("ens.dcm"), 8, 8);
    CMedImage img;
    EXPECT_FALSE(img.EnsureImageLoaded());
    ASSERT_TRUE(img.LoadImageFile(path, QString()));
    img.ReleaseImage(false);
    EXPECT_FALSE(ik::ImageIsValid(img.m_hImage));
    EXPECT_TRUE(img.EnsureImageLoaded());
    EXPECT_TRUE(ik::ImageIsValid(img.m_hImage));
}

TEST_F(FileLoadTest, ThumbnailsAndJpegCopies) {
    const QString path = MakeGray16(QStringLiteral("th.dcm"), 160, 100);
    const QString thumb = Path(QStringLiteral("th_small.jpg"));
    CMedImage img;
    ASSERT_TRUE(img.SaveThumbnailFile(path, thumb));
    EXPECT_FALSE(ik::ImageIsValid(img.m_hImage));
    QImage t(thumb);
    EXPECT_EQ(t.height(), 80);
    EXPECT_EQ(t.width(), 128);
    CMedImage copy;
    ASSERT_TRUE(copy.SaveJpegCopyAndThumbnail(path, QString(), false, QString()));
    EXPECT_TRUE(QFile::exists(Path(QStringLiteral("th.jpg"))));
    int w = 0, h = 0;
    ik::ImageInfo(copy.m_hImage, &w, &h, nullptr);
    EXPECT_EQ(h, 80);

    const QString jpg = MakeRaster(QStringLiteral("turn.jpg"), 30, 20, true);
    ASSERT_TRUE(CMedImage::TransformImageFile(&img, jpg, 1));
    EXPECT_EQ(QImage(jpg).width(), 20);
    EXPECT_EQ(img.m_nLastResult, 0);
}

TEST_F(FileLoadTest, MalformedCorpusNeverCrashesTheLoader) {
    // Truncations and byte flips of valid files, headers with absurd sizes, and plain noise.
    QList<QByteArray> seeds;
    for (const QString& p : {MakeGray16(QStringLiteral("seed16.dcm"), 16, 8), MakeImg2Dcm(QStringLiteral("seed8.dcm")),
                             MakeImg2Dcm(QStringLiteral("seedc.dcm"), {}, true), MakeRaster(QStringLiteral("seed.jpg"), 16, 8, true),
                             MakeRaster(QStringLiteral("seed.bmp"), 16, 8, false)}) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        seeds << f.readAll();
    }
    QRandomGenerator rng(1234);
    QList<QByteArray> corpus;
    for (const QByteArray& s : seeds) {
        for (int cut : {0, 4, 131, 132, 200, int(s.size()) / 2, int(s.size()) - 1}) corpus << s.left(cut);
        for (int i = 0; i < 20; ++i) {
            QByteArray m = s;
            for (int k = 0; k < 4; ++k) m[int(rng.bounded(m.size()))] = char(rng.bounded(256));
            corpus << m;
        }
    }
    // Rows and Columns claiming a huge image over a tiny pixel element.
    {
        CMedImage img;
        const QString p = MakeGray16(QStringLiteral("huge.dcm"), 4, 4, QStringLiteral("ds.Rows=65535; ds.Columns=65535"));
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        corpus << f.readAll();
    }
    corpus << QByteArray(128, '\0') + "DICM" + QByteArray::fromHex("02001000554900FF") + QByteArray(64, 'A');
    int n = 0;
    for (const QByteArray& bytes : corpus) {
        for (const char* ext : {"dcm", "jpg"}) {
            const QString p = Path(QStringLiteral("m%1.%2").arg(n++).arg(QLatin1String(ext)));
            QFile f(p);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes);
            f.close();
            CMedImage img;
            const bool ok = img.LoadImageFile(p, QString());
            if (ok) {
                EXPECT_TRUE(ik::ImageIsValid(img.m_hImage));
                EXPECT_GT(img.m_nWidth, 0);
            }
            CMedImage quick;
            quick.LoadImageFileQuick(p);
        }
    }
}

TEST_F(FileLoadTest, VastPictureInASmallFileIsRefused) {
    // A bitmap header claiming 8 x 16777222 pixels over a few bytes of data.
    const QByteArray bytes = QByteArray::fromBase64(
        "Qk0aAQAAAAAAAIoAAAB8AAAACAAAAAYAAAEBABgAAAAAAJAAAAAAAAAAAAAAAAAAAAAA/wAAAAAAAAD/AAD/AAAAAAAA/0JHUnMAAAAAAAAAAAAAAAAA"
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAYAAAAAAAAAAAAAAAAEAAAAAAAAAAAAAAAAAAAAAAAAAAAAADMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzM2ZmZmZm"
        "ZmZmZmZmZmZmZmZmZmZmZmZmZpmZmZmZR0lGODlhmZn/////////////////");
    for (const char* name : {"vast.bmp", "vast.dcm"}) {
        const QString p = Path(QString::fromLatin1(name));
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        CMedImage img;
        EXPECT_FALSE(img.LoadImageFile(p, QString())) << name;
    }
}
