/*
 * Checks how a CMedImage is presented: the zoom that fits it to a widget, the gray window,
 * scrolling, the thumbnail and the painted picture. Tests bind a widget through m_pWnd where a
 * view size is needed, and check that the overlay and the ik::Display record follow the image's
 * own zoom and window. The histogram pointer and the thumbnail callback are static and outlive the
 * local images, so the tests that set them put them back to null.
 */
#include "DrawTestUtil.h"
#include "IAPObjectKinds.h"

#include <QPainter>
#include <QWidget>

using drawtest::HomeFixture;

class MedImageView : public HomeFixture {};

TEST_F(MedImageView, FitByTypeWithAndWithoutWindow)
{
    CMedImage m;
    Load(m, drawtest::Gray8(2000, 1000, 10));
    QWidget w;
    w.resize(1000, 800);
    m.m_pWnd = &w;
    m.m_strTypeCode = QStringLiteral("03");
    m.m_nZoomPercentPano = 120;
    m.m_dFitZoom = 1.0;
    // The width limits the fit: 1000 / 2000 = 0.5 against 800 / 1000 = 0.8. Type 03 then scales by
    // m_nZoomPercentPano, 0.5 * 120 / 100 = 0.6.
    m.ZoomToFit(&w, false);
    EXPECT_NEAR(m.m_dZoom, 0.6, 1e-12);
    EXPECT_TRUE(m.m_bFitted);
    EXPECT_DOUBLE_EQ(m.m_dFitZoom, 1.0); // a given window does not set the remembered fit
    EXPECT_FLOAT_EQ(m.m_Overlay.m_fZoom, 0.6f);
    EXPECT_DOUBLE_EQ(ik::Display(m.m_hImage)->zoomX, 0.6);

    // Without a window argument the bound one is used and the result is remembered in m_dFitZoom.
    // Passing true leaves out the 120 percent, giving the plain 0.5.
    m.ZoomToFit(nullptr, true);
    EXPECT_DOUBLE_EQ(m.m_dZoom, 0.5);
    EXPECT_DOUBLE_EQ(m.m_dFitZoom, 0.5);

    // One-shot cephalogram: fit + [DISPLAY] ONESHOTCEP_ZOOM / 100.
    CMedImage c;
    Load(c, drawtest::Gray8(1496, 1000, 10));
    c.m_pWnd = &w;
    c.m_strTypeCode = QStringLiteral("04");
    c.m_strTypeCodeSub = QStringLiteral("00");
    // The setting is added to the fit, not multiplied: 1000 / 1496 is about 0.668, and with no
    // entry in the settings 0.36 brings it to about 1.028.
    c.ZoomToFit(nullptr, false);
    EXPECT_NEAR(c.m_dZoom, 1000.0 / 1496 + 0.36, 1e-12);
    Ini("[DISPLAY]\r\nONESHOTCEP_ZOOM=10\r\n");
    c.ZoomToFit(&w, false);
    EXPECT_NEAR(c.m_dZoom, 1000.0 / 1496 + 0.10, 1e-12);

    // Neither a window nor a bound one: only the remembered fit changes.
    CMedImage n;
    Load(n, drawtest::Gray8(10, 10, 1));
    n.m_dZoom = 0.25;
    n.ZoomToFit(nullptr, false);
    EXPECT_DOUBLE_EQ(n.m_dZoom, 0.25);
    EXPECT_DOUBLE_EQ(n.m_dFitZoom, 0.25);
}

TEST_F(MedImageView, WindowLevelRulesAndHistogramImage)
{
    CMedImage m;
    Load(m, drawtest::Gray16(4, 4, 1000));
    EXPECT_TRUE(m.SetWindowLevel(500, 16380));
    // 16380 + 10 = 16390 is over the permitted width; the step is refused as a whole, not clamped
    // to the limit.
    EXPECT_FALSE(m.AdjustWindowWidth(10));
    EXPECT_EQ(m.m_nWindowWidth, 16380);
    m.SetWindowLevel(100, 400);
    EXPECT_FALSE(m.AdjustWindowCenter(-20000));
    EXPECT_EQ(m.m_nWindowCenter, 100);
    EXPECT_TRUE(m.AdjustWindowCenter(-50));
    EXPECT_EQ(m.m_nWindowCenter, 50);
    EXPECT_EQ(ik::Display(m.m_hImage)->center, 50);
    // A width of 0 or below is refused and changes nothing.
    EXPECT_FALSE(m.SetWindowLevel(10, 0));
    EXPECT_FALSE(m.AdjustWindowWidth(-400));
    EXPECT_EQ(m.m_nWindowWidth, 400);

    CMedImage colour;
    Load(colour, ik::ImageCreate(ik::PixelFormat::Rgb24, 2, 2));
    colour.m_nWindowWidth = 77;
    // For a colour image the call reports success and still leaves the width at 77.
    EXPECT_TRUE(colour.SetWindowLevel(1, 2));
    EXPECT_EQ(colour.m_nWindowWidth, 77);

    CMedImage other;
    Load(other, drawtest::Gray16(2, 2, 5));
    CMedImage::s_pHistogramImage = &other;
    CMedImage::s_nHistogramCenter = 900;
    // These two calls act on the image the histogram points to, not on the object they are called
    // on: other receives 1234 and the stored centre 900, while m keeps 400.
    EXPECT_TRUE(m.SetWindowWidth(1234));
    EXPECT_TRUE(m.SetWindowCenter());
    EXPECT_EQ(other.m_nWindowWidth, 1234);
    EXPECT_EQ(other.m_nWindowCenter, 900);
    EXPECT_EQ(m.m_nWindowWidth, 400);
    CMedImage::s_pHistogramImage = nullptr;
    EXPECT_FALSE(m.SetWindowWidth(10));

    // The histogram's image going away leaves no pointer behind.
    {
        CMedImage gone;
        Load(gone, drawtest::Gray16(2, 2, 5));
        CMedImage::s_pHistogramImage = &gone;
    }
    EXPECT_EQ(CMedImage::s_pHistogramImage, nullptr);
    EXPECT_FALSE(m.SetWindowWidth(10));
    // Another image going away does not clear it.
    CMedImage::s_pHistogramImage = &other;
    { CMedImage bystander; }
    EXPECT_EQ(CMedImage::s_pHistogramImage, &other);
    CMedImage::s_pHistogramImage = nullptr;
}

TEST_F(MedImageView, WheelAndScroll)
{
    CMedImage m;
    Load(m, drawtest::Gray8(400, 300, 9));
    QWidget w;
    w.resize(200, 100);
    m.m_pWnd = &w;
    m.ZoomToFit(nullptr, true);
    const double start = m.m_dZoom;
    for (int i = 0; i < 3; ++i)
        m.ZoomByWheel(true, &w);
    EXPECT_GT(m.m_dZoom, start);
    EXPECT_TRUE(m.m_bFitted);
    for (int i = 0; i < 3; ++i)
        m.ZoomByWheel(false, &w);
    EXPECT_NEAR(m.m_dZoom, start, 1e-6);
    EXPECT_EQ(m.m_pWheelWnd, &w);

    m.m_dZoom = 1.0;
    // Assigning m_dZoom runs no code, so one wheel step in and one out make ZoomByWheel work at
    // the intended zoom of 1.0 before scrolling.
    m.ZoomByWheel(true, &w);
    m.ZoomByWheel(false, &w);
    const QPoint delta(50, 500);
    EXPECT_TRUE(m.ScrollBy(&w, &delta));
    EXPECT_FALSE(m.m_bFitted);
    // At zoom 1 the 400 by 300 image in a 200 by 100 widget can scroll 300 - 100 = 200 down: 50
    // across is taken as it is, 500 down is cut to 200.
    EXPECT_EQ(m.m_ScrollInfo.h.pos, 50);
    EXPECT_EQ(m.m_ScrollInfo.v.pos, m.m_ScrollInfo.v.max); // clamped
    EXPECT_EQ(m.m_ScrollInfo.v.max, 200);
    // The overlay origin follows: client = world * zoom - origin puts the image's left edge at -50.
    const PointF c = m.m_Overlay.WorldToClient(-200.0f, -150.0f);
    EXPECT_NEAR(c.X, -50.0f, 1.0f);
    EXPECT_NEAR(c.Y, -200.0f, 1.0f);

    m.m_dZoom = 0.0005;
    // At so small a zoom a step out is still reported as handled but shrinks nothing further.
    EXPECT_TRUE(m.ZoomByWheel(false, &w));
    EXPECT_DOUBLE_EQ(m.m_dZoom, 0.0005);
}

TEST_F(MedImageView, ThumbnailLabelAndBitmap)
{
    CMedImage m;
    Load(m, drawtest::Gray8(244, 80, 200));
    m.m_Info.StudyDate = QStringLiteral("20230517");
    m.m_Info.StudyTime = QStringLiteral("093015");
    m.m_strFilePath = QStringLiteral("D:\\Data\\P1\\0003.dcm");
    m.m_strTypeCode = QStringLiteral("01");
    m.m_strFileName = QStringLiteral("0003.dcm");
    m.m_nImageNum = 40;
    m.m_nImageNumHalf = 20;
    int applied = 0;
    // The callback is a plain function pointer, so the lambda cannot capture; it leaves its mark
    // in the image itself, where the test can find it.
    CMedImage::s_pfnApplyThumb = [](CMedImage* img, const CMedImage::ThumbData&) { img->m_nPrintLayout1 = 42; };
    EXPECT_TRUE(m.CreateThumbnail());
    CMedImage::s_pfnApplyThumb = nullptr;
    applied = m.m_nPrintLayout1;
    EXPECT_EQ(applied, 42);
    const auto& t = m.m_ThumbData;
    // Seconds are dropped: 093015 becomes 09:30.
    EXPECT_EQ(t.dateLabel, QStringLiteral("2023-05-17 09:30"));
    EXPECT_EQ(t.fileName, QStringLiteral("0003.dcm"));
    EXPECT_EQ(t.ctFileName, QStringLiteral("0003.dcm"));
    EXPECT_EQ(t.imageNumHalf, 20);
    ASSERT_EQ(t.bitmap.size(), QSize(122, 80));
    // 244 x 80 scales by 0.5 to 122 x 40, centred: rows 20..59 hold the image, the rest is black.
    EXPECT_EQ(qGray(t.bitmap.pixel(61, 40)), 200);
    EXPECT_EQ(t.bitmap.pixel(61, 5), qRgb(0, 0, 0));

    // An empty study date keeps the previous label.
    m.m_Info.StudyDate.clear();
    m.CreateThumbnail();
    EXPECT_EQ(m.m_ThumbData.dateLabel, QStringLiteral("2023-05-17 09:30"));
}

TEST_F(MedImageView, DrawPaintsImageTextsAndHandlesMissingWindow)
{
    CMedImage m;
    QImage target(300, 200, QImage::Format_RGB32);
    QPainter p(&target);
    EXPECT_FALSE(m.Draw(&p)); // no window

    QWidget w;
    w.resize(300, 200);
    m.m_pWnd = &w;
    target.fill(qRgb(1, 2, 3));
    // An empty image counts as success, yet not even the background is painted.
    EXPECT_TRUE(m.Draw(&p)); // nothing loaded: nothing painted
    EXPECT_EQ(target.pixel(150, 100), qRgb(1, 2, 3));

    Load(m, drawtest::Gray8(100, 50, 90));
    m.SetBackgroundColor(0x00302010); // red 0x10, green 0x20, blue 0x30
    m.m_bShowInfoText = false;
    EXPECT_TRUE(m.Draw(&p));
    // 100 by 50 in 300 by 200 covers columns 100 to 199 and rows 75 to 124, so (110, 80) is inside
    // and (50, 100) shows the background.
    EXPECT_EQ(target.pixel(150, 100), qRgb(90, 90, 90)); // image centred
    EXPECT_EQ(target.pixel(50, 100), qRgb(0x10, 0x20, 0x30));
    EXPECT_EQ(target.pixel(110, 80), qRgb(90, 90, 90));

    // Information texts: the zoom line lands in the top right corner (x = CW - 90, y = 5).
    m.m_bShowInfoText = true;
    target.fill(Qt::black);
    m.Draw(&p);
    // Only exact white counts. QRect's right and bottom are the last pixels inside, hence the
    // inclusive loops.
    auto whiteIn = [&](QRect r) {
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (target.pixel(x, y) == qRgb(255, 255, 255))
                    return true;
        return false;
    };
    EXPECT_TRUE(whiteIn(QRect(210, 5, 80, 14)));
    EXPECT_FALSE(whiteIn(QRect(0, 0, 200, 40))); // no dataset: no patient lines
    m.m_bHasDataset = true;
    m.m_Info.PatientID = QStringLiteral("P-77");
    // This paints over the earlier result; the patient corner was just shown to hold no white, so
    // white there now must come from the dataset lines.
    m.Draw(&p);
    EXPECT_TRUE(whiteIn(QRect(5, 5, 60, 14)));
}

TEST_F(MedImageView, DrawGoldenTextLayout)
{
    Ini("[PATIENT_INFO]\r\nShowName=1\r\nDateSeparation=-\r\n");
    CMedImage m;
    Load(m, drawtest::Gray8(60, 40, 60));
    QWidget w;
    w.resize(320, 120);
    m.m_pWnd = &w;
    m.m_bHasDataset = true;
    m.m_Info.PatientID = QStringLiteral("A1");
    m.m_Info.PatientName = QStringLiteral("Test");
    m.m_Info.StudyDate = QStringLiteral("20240124");
    m.m_Info.StudyTime = QStringLiteral("101112");
    m.m_strToothId = QStringLiteral("11");
    m.m_bToothIdInside = true;
    QImage target(320, 120, QImage::Format_RGB32);
    QPainter p(&target);
    m.Draw(&p);
    // The painter must be finished before the image is saved or read.
    p.end();
    const QString golden = QStringLiteral(TZ_SOURCE_DIR "/tests/fixtures/imaging_draw/draw_text_layout.png");
    // Setting this variable rewrites the reference first, so that run compares the picture with
    // what it has just saved.
    if (qEnvironmentVariableIsSet("TZ_UPDATE_GOLDEN"))
        target.save(golden);
    QImage expected(golden);
    ASSERT_FALSE(expected.isNull()) << "missing golden " << golden.toStdString();
    expected = expected.convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(expected.size(), target.size());
    // Font rendering can vary slightly, so a pixel counts only when its gray differs by more than
    // 40, and fewer than 60 of 320 * 120 = 38400 may do so.
    int differing = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 320; ++x)
            if (std::abs(qGray(expected.pixel(x, y)) - qGray(target.pixel(x, y))) > 40)
                ++differing;
    EXPECT_LT(differing, 60) << "text layout differs from the golden picture";
}
