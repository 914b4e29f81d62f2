// The image object keeps what it loaded: the copies it holds of the loaded picture keep the loaded pixels
// after the shown image is changed, and going back to the original gives them back byte for byte.
#include "ImagingTestUtil.h"

#include "IkDicom.h"

using namespace imgtest;

class LoadedOriginalTest : public ImagingTest {};

namespace {

QByteArray Bytes(HIGEAR h) {
    int w = 0, hh = 0;
    ik::ImageInfo(h, &w, &hh, nullptr);
    QByteArray out(ik::RowBytes(h) * hh, '\0');
    for (int y = 0; y < hh; ++y) ik::RowGet(h, y, out.data() + qsizetype(y) * ik::RowBytes(h));
    return out;
}

}  // namespace

TEST_F(LoadedOriginalTest, ChangedImageLeavesTheLoadedCopiesAndResetRestoresIt) {
    struct Case {
        QString path;
        bool color;
    };
    const Case cases[] = {
        {MakeGray16(QStringLiteral("deep.dcm"), 41, 27), false},
        {MakeImg2Dcm(QStringLiteral("gray.dcm")), false},
        {MakeImg2Dcm(QStringLiteral("color.dcm"), {}, true), true},
        {MakeRaster(QStringLiteral("pic.bmp"), 40, 30, true), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        HIGEAR file = 0;
        ASSERT_EQ(ik::LoadFile(c.path, 1, &file), 0);
        const QByteArray loaded = Bytes(file);
        ik::ImageDelete(file);

        CMedImage img;
        ASSERT_TRUE(img.LoadImageFile(c.path, QString()));
        ASSERT_EQ(Bytes(img.m_hImage), loaded);
        ASSERT_EQ(ik::Invert(img.m_hImage), 0);
        ASSERT_EQ(ik::FlipVertical(img.m_hImage), 0);
        EXPECT_NE(Bytes(img.m_hImage), loaded);
        EXPECT_EQ(Bytes(img.m_hLoadedCopy), loaded);
        if (c.color) {
            EXPECT_EQ(Bytes(img.m_hColorBase), loaded);
            // Colour steps restart from the loaded picture, not from the changed one.
            ASSERT_TRUE(img.AdjustColorBrightness(nullptr, true));
            HIGEAR expect = 0;
            ASSERT_EQ(ik::LoadFile(c.path, 1, &expect), 0);
            ik::ColorContrastBrightness(expect, img.m_dContrast, double(img.m_nBrightness));
            EXPECT_EQ(Bytes(img.m_hImage), Bytes(expect));
            ik::ImageDelete(expect);
            EXPECT_EQ(Bytes(img.m_hColorBase), loaded);
        }
        ASSERT_TRUE(img.ResetToOriginal());
        EXPECT_EQ(Bytes(img.m_hImage), loaded);
    }
}
