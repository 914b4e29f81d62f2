// Print zoom areas on a pane: which recorded area a right release lands in, and the captures when the magnifier
// ends, checked on the JPEG files with ImageMagick and on the image object's own pixels and stored file.
#include "MeasureFixture.h"

#include "IAPController.h"

#include <QFileInfo>

namespace {

struct ZoomArea : MeasureFixture {
    CImageWnd* Loaded(const QString& uid, int w, int h)
    {
        Dicom(uid, w, h);
        Row(uid, QStringLiteral("03"));
        CMedImage* image = Load(uid, QStringLiteral("03"));
        return image ? Show(image) : nullptr;
    }
    void RightRelease(CImageWnd* pane, QPointF at)
    {
        Send(pane, QEvent::MouseButtonRelease, at, Qt::RightButton, Qt::NoButton);
    }
};

}  // namespace

// Zoom 2 on a 100 x 75 image in a 400 x 300 pane: the image starts at client (100, 75). Area 0 covers image
// (10,10)-(30,30), area 2 (25,25)-(45,45); area 1 is not used and covers everything.
TEST_F(ZoomArea, AReleaseOnAnEdgeHitsAndTheLastUsedAreaWins)
{
    CImageWnd* pane = Loaded(QStringLiteral("1.2.826.0.10"), 100, 75);
    ASSERT_NE(pane, nullptr);
    CMedImage* image = pane->Image();
    image->m_bPrintZoomArea = 1;
    ik::Display(image->m_hImage)->zoomX = ik::Display(image->m_hImage)->zoomY = 2.0;
    image->m_dZoom = 2.0;
    image->m_ZoomAreaFrame[0] = {10, 10, 30, 30, 1};
    image->m_ZoomAreaFrame[1] = {0, 0, 100, 75, 0};
    image->m_ZoomAreaFrame[2] = {25, 25, 45, 45, 1};
    image->m_ZoomAreaFrame[3] = {0, 0, 0, 0, 0};
    struct Case {
        QPointF at;
        bool hit;
        int index;
    };
    const Case cases[] = {
        {{120, 95}, true, 0},    // top left corner of area 0
        {{119, 95}, false, -1},  // just left of it: only the unused area
        {{140, 100}, true, 0},
        {{160, 135}, true, 2},   // in both: the last wins
        {{190, 165}, true, 2},   // bottom right corner of area 2
        {{191, 165}, false, -1},
        {{150, 166}, false, -1},
    };
    for (const Case& c : cases) {
        pane->m_bZoomAreaHit = !c.hit;
        RightRelease(pane, c.at);
        EXPECT_EQ(pane->m_bZoomAreaHit, c.hit) << c.at.x() << "," << c.at.y();
        EXPECT_EQ(pane->m_nZoomAreaIndex, c.index) << c.at.x() << "," << c.at.y();
    }
    // Without the printing flag the release is not looked at.
    image->m_bPrintZoomArea = 0;
    pane->m_bZoomAreaHit = false;
    RightRelease(pane, {140, 100});
    EXPECT_FALSE(pane->m_bZoomAreaHit);
}

TEST_F(ZoomArea, CapturesCycleFourSlotsAndNeverTouchTheImagesPixels)
{
    AddIni(QStringLiteral("\r\n[SAVE]\r\nPrintZoomArea=1\r\n"));
    const QString uid = QStringLiteral("1.2.826.0.11");
    CImageWnd* pane = Loaded(uid, 240, 180);
    ASSERT_NE(pane, nullptr);
    CMedImage* image = pane->Image();
    ASSERT_TRUE(image->m_bPrintZoomArea);
    const QString stored = store.filePath(QStringLiteral("P1/") + uid + QStringLiteral(".dcm"));
    const QByteArray storedSha = Sha(stored);
    const HIGEAR original = image->m_hImage;
    const QImage pixels = ik::ToQImage(image->m_hImage);
    ASSERT_FALSE(pixels.isNull());
    // Slots laid out at load: 240 / 8 = 30, so squares of 15 pixels along the bottom edge.
    ASSERT_EQ(image->m_ZoomAreaFrame[0].right - image->m_ZoomAreaFrame[0].left, 15);

    const QString down = tdb.home() + QStringLiteral("/TempDown/");
    auto capture = [&](QPoint cursor) {
        pane->m_pOverlay->m_bUseCursorOverride = true;
        pane->m_pOverlay->m_ptCursorOverride = cursor;
        pane->m_pOverlay->m_bMagnifierOn = true;
        pane->m_pOverlay->m_nImageWidth = image->m_nWidth;
        pane->m_pOverlay->m_nImageHeight = image->m_nHeight;
        pane->SetMouseMode(kMouseMagnifier);
        RightRelease(pane, cursor);
    };
    HIGEAR previous = 0;
    for (int i = 0; i < 4; ++i) {
        capture(QPoint(150 + 10 * i, 150));
        const QString file = down + QStringLiteral("zoom_%1.jpg").arg(i);
        ASSERT_TRUE(QFile::exists(file)) << i;
        const ToolResult id = RunTool(QStringLiteral("identify"), {QStringLiteral("-format"),
                                                                   QStringLiteral("%m %wx%h"), file});
        EXPECT_EQ(id.out.trimmed(), QStringLiteral("JPEG 15x15")) << id.out.toStdString();
        EXPECT_TRUE(image->m_ZoomAreaFrame[i].filled);
        EXPECT_TRUE(ik::ImageIsValid(image->m_hZoomAreaImage));
        EXPECT_NE(image->m_hZoomAreaImage, image->m_hImage);
        if (previous) {
            EXPECT_FALSE(ik::ImageIsValid(previous)) << "the earlier composite is freed";
        }
        previous = image->m_hZoomAreaImage;
    }
    EXPECT_EQ(image->m_nZoomAreaNext, 0);
    const QByteArray second = Sha(down + QStringLiteral("zoom_1.jpg"));
    ASSERT_TRUE(QFile::remove(down + QStringLiteral("zoom_0.jpg")));
    capture(QPoint(120, 120));
    EXPECT_TRUE(QFile::exists(down + QStringLiteral("zoom_0.jpg"))) << "the fifth capture writes slot 0 again";
    EXPECT_EQ(Sha(down + QStringLiteral("zoom_1.jpg")), second);
    EXPECT_FALSE(QFile::exists(down + QStringLiteral("zoom_4.jpg")));
    EXPECT_EQ(image->m_nZoomAreaNext, 1);

    // The composite is an 8-bit gray picture of the image's size; the image keeps its handle, pixels and file.
    int w = 0, h = 0, bpp = 0;
    ASSERT_TRUE(ik::ImageInfo(image->m_hZoomAreaImage, &w, &h, &bpp));
    EXPECT_EQ(QSize(w, h), QSize(240, 180));
    EXPECT_EQ(ik::ChannelCount(image->m_hZoomAreaImage), 1);
    EXPECT_EQ(ik::ChannelDepth(image->m_hZoomAreaImage), 8);
    EXPECT_EQ(image->m_hImage, original);
    EXPECT_EQ(ik::ToQImage(image->m_hImage), pixels);
    EXPECT_EQ(Sha(stored), storedSha);
}
