// Overlay painting checked at probe pixels of offscreen renders.
#include "IAPController.h"

#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QRgb Px(const QImage& img, int x, int y) { return img.pixel(x, y); }

bool IsColour(QRgb c, int r, int g, int b, int tol = 40)
{
    return std::abs(qRed(c) - r) <= tol && std::abs(qGreen(c) - g) <= tol && std::abs(qBlue(c) - b) <= tol;
}

// A controller laid over a gray W x H picture with world (0,0) at the centre.
struct Scene {
    IAPController c;
    QImage canvas;
    Scene(int w = 200, int h = 200)
    {
        c.SetImageSize(float(w), float(h));
        c.SetViewSize(float(w), float(h));
        canvas = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(QColor(128, 128, 128));
    }
    QImage Render()
    {
        QImage out = canvas.copy();
        QPainter p(&out);
        c.DrawOnDC(p);
        p.end();
        return out;
    }
};

void WriteGridIni(const QTemporaryDir& dir, const char* gap)
{
    QFile f(dir.filePath("ViriVedoza.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("[DISPLAY]\r\nGrid Gap=") + gap + "\r\nGrid Thickness=1\r\n");
}

TEST(OverlayDraw, FrameIsStrokedInItsColourOverTheImage)
{
    Scene s;
    IAPRect* r = s.c.AddRect(QRect(50, 50, 100, 100), 0xFF00FF00, 0);  // client 50..150
    ASSERT_NE(r, nullptr);
    s.c.m_fLineWidth = 3;
    const QImage out = s.Render();
    EXPECT_TRUE(IsColour(Px(out, 50, 100), 0, 255, 0)) << std::hex << Px(out, 50, 100);
    EXPECT_TRUE(IsColour(Px(out, 100, 150), 0, 255, 0));
    EXPECT_TRUE(IsColour(Px(out, 100, 100), 128, 128, 128));  // interior keeps the image
    EXPECT_TRUE(IsColour(Px(out, 10, 10), 128, 128, 128));
}

TEST(OverlayDraw, RotatedFrameAndSelectionHandles)
{
    Scene s;
    IAPRect* r = s.c.AddRect(QRect(60, 90, 80, 20), 0xFF0000FF, 90);  // turned upright about (100,100)
    r->m_bSelected = true;
    const QImage out = s.Render();
    // the long sides now run vertically at x = 90 and x = 110
    bool side = false;
    for (int dx = -1; dx <= 1; ++dx)
        side = side || !IsColour(Px(out, 90 + dx, 120), 128, 128, 128, 5);
    EXPECT_TRUE(side);
    EXPECT_TRUE(IsColour(Px(out, 60, 90), 128, 128, 128));  // the unturned corner is empty
    // a white square handle sits at the turned top-middle point (110, 100) -> near (110,100)
    bool white = false;
    for (int dx = -2; dx <= 2; ++dx)
        for (int dy = -2; dy <= 2; ++dy)
            white = white || IsColour(Px(out, 110 + dx, 100 + dy), 255, 255, 255, 10);
    EXPECT_TRUE(white);
}

TEST(OverlayDraw, RulerLineAndCaptionWithSelectionMarkers)
{
    Scene s;
    s.c.m_fPixelSpacingX = 0.1f;
    s.c.m_fPixelSpacingY = 0.1f;
    s.c.m_fLineWidth = 3;
    IAPRulerLabel* r = s.c.AddRulerLabel(40, 100);
    r->m_ptEnd = PointF{60, 0};  // world; client 160,100
    r->m_ptCaption = PointF{-60, 40};
    const QImage out = s.Render();
    EXPECT_TRUE(IsColour(Px(out, 100, 100), 255, 0, 0));  // on the line
    EXPECT_TRUE(IsColour(Px(out, 100, 104), 128, 128, 128));
    // caption text in the blue text colour somewhere in its box below-left
    int blue = 0;
    for (int y = 140; y < 160; ++y)
        for (int x = 40; x < 110; ++x)
            blue += IsColour(Px(out, x, y), 0, 0, 255, 60) ? 1 : 0;
    EXPECT_GT(blue, 5);
    EXPECT_EQ(r->Caption(), "12.00 mm");
}

TEST(OverlayDraw, FreehandHaloOnlyForAFinishedSelectedStroke)
{
    Scene s;
    s.c.m_bFreeDrawing = true;
    IAPFree* f = s.c.BeginFreeDraw(20, 100, 0xFF00FF00, 2);
    s.c.OnMouseMove(180, 100);
    QImage drawing = s.Render();
    EXPECT_TRUE(IsColour(Px(drawing, 100, 100), 0, 255, 0));
    EXPECT_TRUE(IsColour(Px(drawing, 100, 103), 128, 128, 128));
    s.c.m_bFreeDrawing = false;
    f->m_bDrawing = false;
    f->m_bSelected = true;
    const QImage halo = s.Render();
    EXPECT_TRUE(IsColour(Px(halo, 100, 100), 0, 255, 0));
    bool changed = false;
    for (int x = 90; x < 110; ++x)
        changed = changed || IsColour(Px(halo, x, 98), 0, 0, 255, 5);
    EXPECT_TRUE(changed);
}

TEST(OverlayDraw, ImagePictureAtItsPixelSizeAndNothingWithoutOne)
{
    QTemporaryDir dir;
    QImage pic(20, 10, QImage::Format_RGB32);
    pic.fill(QColor(255, 255, 0));
    const QString path = dir.filePath("implant.png");
    ASSERT_TRUE(pic.save(path));
    Scene s;
    IAPImage* img = s.c.AddImage(path, 100, 100);
    EXPECT_FLOAT_EQ(img->m_rect.Width, 20);
    img->m_bSelected = false;
    s.c.AddImage(dir.filePath("missing.png"), 10, 10);
    const QImage out = s.Render();
    EXPECT_TRUE(IsColour(Px(out, 110, 105), 255, 255, 0, 5));
    EXPECT_TRUE(IsColour(Px(out, 121, 105), 128, 128, 128, 5));
    EXPECT_TRUE(IsColour(Px(out, 50, 50), 128, 128, 128, 5));  // a picture that failed to load draws none
}

TEST(OverlayDraw, ImplantCaptionOnlyForACurrentImplantWithObjects)
{
    QTemporaryDir dir;
    QImage pic(20, 10, QImage::Format_RGB32);
    pic.fill(Qt::black);
    ASSERT_TRUE(pic.save(dir.filePath("i.png")));
    Scene s(400, 200);
    s.canvas.fill(Qt::black);
    s.c.m_fPixelSpacingX = 0.5f;
    s.c.m_fPixelSpacingY = 0.5f;
    IAPImage* img = s.c.AddImage(dir.filePath("i.png"), 300, 20);
    auto whiteInCaptionBand = [](const QImage& out) {
        int n = 0;
        for (int y = 180; y < 200; ++y)
            for (int x = 0; x < 400; ++x)
                n += IsColour(out.pixel(x, y), 255, 255, 255, 30) ? 1 : 0;
        return n;
    };
    EXPECT_EQ(whiteInCaptionBand(s.Render()), 0);
    img->m_bImplant = true;
    EXPECT_GT(whiteInCaptionBand(s.Render()), 20);
    s.c.RemoveAllObjects();
    s.c.m_pCurrentObject = img;  // still set, but the list is empty
    EXPECT_EQ(whiteInCaptionBand(s.Render()), 0);
    s.c.m_pCurrentObject = nullptr;
}

struct GridCase {
    const char* gap;
    bool blackLines;
};
void PrintTo(const GridCase& c, std::ostream* os) { *os << "gap" << c.gap; }
class OverlayGrid : public ::testing::TestWithParam<GridCase> {};

TEST_P(OverlayGrid, LinesFromTheConfiguredGap)
{
    QTemporaryDir dir;
    qputenv("TESK_ZIRURE_HOME", dir.path().toUtf8());
    WriteGridIni(dir, GetParam().gap);
    Scene s(500, 400);
    s.canvas.fill(Qt::white);
    s.c.m_bGridOn = true;
    const QImage out = s.Render();  // finishes even with a gap of 0 or below
    EXPECT_TRUE(IsColour(Px(out, 250, 10), 255, 0, 0, 10));
    EXPECT_TRUE(IsColour(Px(out, 5, 200), 255, 0, 0, 10));
    if (GetParam().blackLines) {
        for (int y : {230, 260, 380, 170, 20})
            EXPECT_TRUE(IsColour(Px(out, 5, y), 0, 0, 0, 10)) << y;
        EXPECT_TRUE(IsColour(Px(out, 280, 5), 0, 0, 0, 10));
        EXPECT_TRUE(IsColour(Px(out, 5, 215), 255, 255, 255, 10));
    } else {
        EXPECT_TRUE(IsColour(Px(out, 5, 230), 255, 255, 255, 10));
        EXPECT_TRUE(IsColour(Px(out, 280, 5), 255, 255, 255, 10));
    }
    qunsetenv("TESK_ZIRURE_HOME");
}

INSTANTIATE_TEST_SUITE_P(Cases, OverlayGrid,
    ::testing::Values(GridCase{"30", true}, GridCase{"0", false}, GridCase{"-7", false}));

TEST(OverlayDraw, GridLineOffsetsForGap30)
{
    QTemporaryDir dir;
    qputenv("TESK_ZIRURE_HOME", dir.path().toUtf8());
    WriteGridIni(dir, "30");
    IAPController c;
    QImage out(500, 400, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::white);
    {
        QPainter p(&out);
        c.DrawGrid(p, 500, 400);
    }
    std::vector<int> rows;
    for (int y = 0; y < 400; ++y)
        if (IsColour(out.pixel(5, y), 0, 0, 0, 10))
            rows.push_back(y);
    const std::vector<int> expect{20, 50, 80, 110, 140, 170, 230, 260, 290, 320, 350, 380};
    EXPECT_EQ(rows, expect);
    qunsetenv("TESK_ZIRURE_HOME");
}

TEST(OverlayBurnIn, ObjectsAtImageScaleWithoutHandles)
{
    IAPController c;
    c.SetImageSize(100, 100);
    c.SetViewSize(400, 400);
    c.SetZoom(2);
    c.m_fLineWidth = 4;  // 2 image pixels once burned at zoom 1
    IAPRect* r = c.AddRect(QRect(0, 0, 1, 1), 0xFF00FF00, 0);
    r->m_rect = RectF{-20, -20, 40, 40};
    r->UpdatePath();
    r->m_bSelected = true;
    c.m_pCurrentObject = r;
    QImage bmp(100, 100, QImage::Format_RGB32);
    bmp.fill(QColor(50, 50, 50));
    c.DrawObjectsOnHBitmap(bmp);
    EXPECT_EQ(bmp.format(), QImage::Format_RGB32);
    EXPECT_TRUE(IsColour(bmp.pixel(30, 50), 0, 255, 0, 60));   // left edge at image x 30
    EXPECT_TRUE(IsColour(bmp.pixel(33, 50), 50, 50, 50, 10));  // line only ~2 pixels wide
    EXPECT_TRUE(IsColour(bmp.pixel(50, 50), 50, 50, 50, 10));
    EXPECT_TRUE(IsColour(bmp.pixel(50, 10), 50, 50, 50, 10));  // no rotation handle burned
    // zoom, line width and selection restored
    EXPECT_FLOAT_EQ(c.m_fZoom, 2);
    EXPECT_FLOAT_EQ(c.m_fLineWidth, 4);
    EXPECT_FLOAT_EQ(c.m_fViewWidth, 401);
    EXPECT_EQ(c.m_pCurrentObject, r);
    EXPECT_TRUE(r->m_bSelected);
}

TEST(OverlayZoomArea, SavesAJpegOfTheZoomRectangle)
{
    QTemporaryDir dir;
    IAPController c;
    c.SetImageSize(200, 200);
    c.SetViewSize(200, 200);
    c.m_nImageWidth = 200;
    c.m_nImageHeight = 200;
    c.m_bMagnifierOn = true;
    c.m_bMagnifierEllipse = false;
    c.m_nMagnifierWidth = 40;
    c.m_nMagnifierHeight = 40;
    c.m_rcZoomArea = QRect(0, 0, 64, 48);
    c.m_strZoomAreaFile = dir.filePath("zoom_0.jpg");
    c.m_bUseCursorOverride = true;
    c.m_ptCursorOverride = QPoint(100, 100);
    QImage target(200, 200, QImage::Format_RGB32);
    target.fill(QColor(0, 0, 200));
    c.SaveMagnifierArea(&target);
    QImageReader reader(c.m_strZoomAreaFile);
    EXPECT_EQ(QByteArray(reader.format()), "jpeg");
    const QImage saved = reader.read();
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.size(), QSize(64, 48));
    EXPECT_TRUE(IsColour(saved.pixel(32, 24), 0, 0, 200, 20));
    // the zoom picture is outlined in white on the target
    EXPECT_TRUE(IsColour(target.pixel(64, 20), 255, 255, 255, 30));
}

// A rectangular 40 x 40 loupe over a size x size view, the cursor at the centre.
void SetUpLoupe(IAPController& c, int size)
{
    c.SetImageSize(float(size), float(size));
    c.SetViewSize(float(size), float(size));
    c.m_bMagnifierOn = true;
    c.m_bMagnifierEllipse = false;
    c.m_nMagnifierWidth = 40;
    c.m_nMagnifierHeight = 40;
    c.m_bUseCursorOverride = true;
    c.m_ptCursorOverride = QPoint(size / 2, size / 2);
}

TEST(OverlayLoupe, ScreenLoupeMagnifiesTheComposedFrame)
{
    IAPController c;
    SetUpLoupe(c, 200);
    QImage canvas(200, 200, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    {
        QPainter p(&canvas);
        p.fillRect(QRect(98, 98, 4, 4), Qt::black);  // 4 pixels magnified 2x become 8
    }
    QImage out = canvas.copy();
    {
        QPainter p(&out);
        c.DrawOnDC(p, canvas);
    }
    EXPECT_TRUE(IsColour(out.pixel(97, 100), 0, 0, 0, 10));
    EXPECT_TRUE(IsColour(canvas.pixel(97, 100), 255, 255, 255, 0));
    EXPECT_TRUE(IsColour(out.pixel(80, 100), 160, 160, 160, 40));  // grey outline
    EXPECT_TRUE(IsColour(out.pixel(70, 100), 255, 255, 255, 0));
}

TEST(OverlayLoupe, MissingFileDrawsNoLoupe)
{
    IAPController c;
    SetUpLoupe(c, 100);
    c.m_bMagnifierFromFile = true;
    c.m_strMagnifierFile = QStringLiteral("/nonexistent/loupe.png");
    QImage out(100, 100, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::white);
    QPainter p(&out);
    c.DrawOnDC(p);
    p.end();
    EXPECT_EQ(QColor(out.pixel(30, 50)), QColor(Qt::white));  // no outline either
    EXPECT_TRUE(c.m_pMagnifierImage.isNull());
}

}  // namespace
