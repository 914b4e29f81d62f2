// The pane paints only the pixels that show: what it shows must be, pixel for pixel, the whole image put through
// the display transform and then scaled into the pane, whatever the zoom, pan, turn, inversion, colour map or
// window; and a window set after another must show the new window, not the one before.
#include "CImageWnd.h"
#include "CMedImage.h"
#include "ImageKit.h"
#include "ImageSettings.h"

#include "imaging/ImagingTestUtil.h"

#include <QImage>
#include <QPainter>
#include <QPen>
#include <functional>
#include <memory>

namespace {

class ShownPixelsTest : public imgtest::ImagingTest {
protected:
    void SetUp() override
    {
        imgtest::EnsureApp();
        ImagingTest::SetUp();
        tz::ImageSettings::Reload();
        // 600 x 300 in a 320 x 200 pane: fit zoom about 0.53, as a panoramic in a viewer pane.
        file = MakeGray16(QStringLiteral("shown.dcm"), 600, 300, {}, 40, 13);
        Open();
    }
    void TearDown() override
    {
        holder.reset();
        owned.reset();
        tz::ImageSettings::Reload();
        ImagingTest::TearDown();
    }
    // A fresh image in a fresh pane.
    void Open()
    {
        holder.reset();
        owned = std::make_unique<CMedImage>();
        ASSERT_TRUE(image().LoadImageFile(file, QString()));
        holder = std::make_unique<QWidget>();
        holder->resize(320, 200);
        pane = new CImageWnd(holder.get());
        pane->setGeometry(0, 0, 320, 200);
        holder->show();
        pane->SetImage(&image(), false, false);
        image().m_bShowInfoText = false;
        image().SetWindowLevel(2000, 3000);
    }
    CMedImage& image() const { return *owned; }

    // The whole displayed image, windowed, then drawn where the pane puts it.
    QImage Expected() const
    {
        const ik::Handle h = image().m_hDisplayImage ? image().m_hDisplayImage : image().m_hImage;
        const ik::DisplayState* d = ik::Display(h);
        int iw = 0, ih = 0, bpp = 0;
        ik::ImageInfo(h, &iw, &ih, &bpp);
        QImage out(pane->size(), QImage::Format_RGB32);
        out.fill(d->background);
        const double w = iw * d->zoomX, hh = ih * d->zoomY;
        const double x = w < out.width() ? (out.width() - w) / 2.0 : -d->scroll.h.pos;
        const double y = hh < out.height() ? (out.height() - hh) / 2.0 : -d->scroll.v.pos;
        QPainter p(&out);
        p.setRenderHint(QPainter::SmoothPixmapTransform, d->qualityA != 0 || d->qualityB != 0);
        // The window through a table of its own, built apart from the one the paint keeps between frames.
        const ik::Handle whole = ik::ImageDuplicate(h);
        if (ik::ImageFormat(h) == ik::PixelFormat::Gray16 && d->grayParamsSet && d->grayLut.empty()) {
            ik::GrayLutParams lut;
            lut.slope = d->slope;
            lut.intercept = d->intercept;
            lut.center = d->center;
            lut.width = d->width;
            lut.contrast = d->contrast;
            lut.offset = ik::PixelOffset(h);
            ik::ApplyGrayDisplayLut(whole, 16, lut);
        }
        p.drawImage(QRectF(x, y, w, hh), ik::RenderDisplayImage(whole));
        ik::ImageDelete(whole);
        // The pane's frame goes over the picture's edge.
        QPen frame(pane->m_bActive ? QColor(0, 255, 0) : QColor(20, 20, 20), 2);
        frame.setJoinStyle(Qt::MiterJoin);
        p.setPen(frame);
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(out.rect()).adjusted(1, 1, -1, -1));
        return out;
    }

    // Pixels of the pane that differ from the expected picture.
    int Differences(const QImage& shot, const QImage& want, QString* first) const
    {
        int n = 0;
        for (int y = 0; y < want.height(); ++y)
            for (int x = 0; x < want.width(); ++x)
                if (shot.pixel(x, y) != want.pixel(x, y)) {
                    if (n++ == 0)
                        *first = QStringLiteral("(%1,%2) shown %3 expected %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(shot.pixel(x, y), 8, 16)
                                     .arg(want.pixel(x, y), 8, 16);
                }
        return n;
    }

    void Sharp(bool sharp)
    {
        for (ik::Handle h : {image().m_hImage, image().m_hDisplayImage})
            if (ik::DisplayState* d = ik::Display(h))
                d->qualityA = d->qualityB = sharp ? 0 : 61440;
    }

    QString file;
    std::unique_ptr<CMedImage> owned;
    std::unique_ptr<QWidget> holder;
    CImageWnd* pane = nullptr;
};

TEST_F(ShownPixelsTest, PaneShowsTheWholeWindowedImageScaled)
{
    struct Case {
        const char* name;
        bool sharp;
        std::function<void(CMedImage&, CImageWnd*)> set;
    };
    const auto zoom = [](double z, bool farEdge) {
        return [z, farEdge](CMedImage& m, CImageWnd* w) {
            m.m_dZoom = z;
            m.m_ScrollInfo.h.pos = farEdge ? std::max(0, int(m.m_nWidth * z) - w->width()) : 0;
            m.m_ScrollInfo.v.pos = farEdge ? std::max(0, int(m.m_nHeight * z) - w->height()) : 0;
        };
    };
    const auto fit = [](CMedImage& m, CImageWnd* w) { m.ZoomToFit(w, true); };
    const Case cases[] = {
        {"fit", true, fit},
        {"fit smoothed", false, fit},
        {"1:1 top left", true, zoom(1.0, false)},
        {"1:1 bottom right", true, zoom(1.0, true)},
        {"2x top left", true, zoom(2.0, false)},
        {"2x bottom right", true, zoom(2.0, true)},
        {"2x smoothed, bottom right", false, zoom(2.0, true)},
        {"3.3x near the far edge", true, zoom(3.3, true)},
        {"flipped", true, [&](CMedImage& m, CImageWnd* w) { m.Flip(false); m.Flip(true); fit(m, w); }},
        {"turned", true, [&](CMedImage& m, CImageWnd* w) { m.Rotate(true); fit(m, w); }},
        {"turned at 2x", true, [&](CMedImage& m, CImageWnd* w) { m.Rotate(false); zoom(2.0, true)(m, w); }},
        {"inverted", true, [&](CMedImage& m, CImageWnd* w) { m.Invert(); fit(m, w); }},
        {"colour map", true, [&](CMedImage& m, CImageWnd* w) { m.ApplyMultiColoring(); fit(m, w); }},
        {"narrow window", true, [&](CMedImage& m, CImageWnd* w) { m.SetWindowLevel(1200, 40); fit(m, w); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        Sharp(c.sharp);
        c.set(image(), pane);
        pane->update();
        const QImage shot = pane->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QString first;
        EXPECT_EQ(Differences(shot, Expected(), &first), 0) << first.toStdString();
        // Painted into an image (the pane printed or saved as shown) the pixels go straight into it.
        QImage rendered(pane->size(), QImage::Format_RGB32);
        pane->render(&rendered);
        EXPECT_EQ(Differences(rendered, Expected(), &first), 0) << first.toStdString();
    }
}

TEST_F(ShownPixelsTest, WindowChangedAfterAPaintShowsTheNewWindow)
{
    Sharp(true);
    image().ZoomToFit(pane, true);
    const QImage before = pane->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QString first;
    ASSERT_EQ(Differences(before, Expected(), &first), 0) << first.toStdString();
    // The same window once more, then others: each paint shows the window set last.
    for (const auto& [centre, width] : {std::pair{2000, 3000}, std::pair{2100, 3000}, std::pair{2100, 500},
                                        std::pair{2000, 3000}}) {
        SCOPED_TRACE(centre);
        SCOPED_TRACE(width);
        image().SetWindowLevel(centre, width);
        pane->update();
        const QImage shot = pane->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(Differences(shot, Expected(), &first), 0) << first.toStdString();
    }
    image().SetWindowLevel(2100, 500);
    EXPECT_NE(Differences(pane->grab().toImage().convertToFormat(QImage::Format_RGB32), before, &first), 0);
}

} // namespace
