/*
 * Follows a drawn mark through export, painting, colouring and reset. A mark is attached to an
 * image handle and kept apart from its pixels, so the tests look for red in what is produced and
 * count the marks still on the handle. The base image is plain gray, which means that red can come
 * only from the mark.
 */
#include "DrawTestUtil.h"
#include "ImageMarks.h"

#include <QDir>
#include <QPainter>
#include <QWidget>

using drawtest::HomeFixture;

class MedImageMarks : public HomeFixture {
protected:
    // A red filled-width rectangle outline across the middle of the image.
    int AddRectangle(HIGEAR img)
    {
        mk::MarkAttributes a;
        a.type = mk::kMarkRectangle;
        mk::SetColor(a.color1, 0x000000FF); // red
        a.lineWidth = 3;
        a.visible = 1;
        int id = 0;
        // A non-fatal check, because the ASSERT macros cannot be used in a function that returns a
        // value.
        EXPECT_EQ(mk::MarkCreate(img, a, {QPointF(2, 2), QPointF(17, 7)}, QString(), &id), 0);
        return id;
    }
    // Gray has equal channels and cannot pass, while the margins still accept a red slightly
    // changed by scaling or blending.
    static bool HasRed(const QImage& img)
    {
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb c = img.pixel(x, y);
                if (qRed(c) > 180 && qGreen(c) < 80 && qBlue(c) < 80)
                    return true;
            }
        return false;
    }
};

TEST_F(MedImageMarks, ExportBurnsMarksAndKeepsThemSeparate)
{
    mk::Install();
    CMedImage m;
    Load(m, drawtest::Gray8(20, 10, 40));
    AddRectangle(m.m_hImage);
    const QString out = home.filePath(QStringLiteral("marked.bmp"));
    QDir(home.path()).mkpath(QStringLiteral("Temp"));
    ASSERT_TRUE(m.ExportImageFile(out, false, QString(), false, false, false));
    QImage written(out);
    ASSERT_FALSE(written.isNull());
    EXPECT_TRUE(HasRed(written));
    int count = 0;
    mk::MarkCount(m.m_hImage, &count);
    EXPECT_EQ(count, 1); // still a separate mark on the object
    // The object's own pixels must stay gray; the mark is burnt into the exported copy alone.
    EXPECT_FALSE(HasRed(ik::ToQImage(m.m_hImage).convertToFormat(QImage::Format_RGB32)));
}

TEST_F(MedImageMarks, DrawColouringAndResetKeepOrDropMarks)
{
    mk::Install();
    CMedImage m;
    Load(m, drawtest::Gray8(20, 10, 40));
    AddRectangle(m.m_hImage);
    QWidget w;
    w.resize(40, 20);
    m.m_pWnd = &w;
    m.m_bShowInfoText = false;
    QImage target(40, 20, QImage::Format_RGB32);
    QPainter p(&target);
    m.Draw(&p);
    EXPECT_TRUE(HasRed(target));

    m.ApplyFilmColoring();
    int count = 0;
    // Counts on the display image, which colouring may have replaced, so the marks must have been
    // carried along.
    mk::MarkCount(m.m_hDisplayImage, &count);
    EXPECT_EQ(count, 1);

    // With no file to reload, the reset must still end the film colouring and drop the marks.
    m.m_strFilePath = home.filePath(QStringLiteral("missing.dcm"));
    m.ResetToOriginal();
    EXPECT_FALSE(m.m_bFilmColoring);
    count = 0;
    mk::MarkCount(m.m_hImage, &count);
    EXPECT_EQ(count, 0);
}
