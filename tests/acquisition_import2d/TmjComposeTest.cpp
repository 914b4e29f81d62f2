// The cover of a TMJ capture: the two first frames side by side on a black canvas with the caption band under them,
// read back sample by sample, turned into a PNG by ImageMagick straight from the raw bytes, and its failures.
#include "ImportTestCommon.h"
#include "TmjCompose.h"
#include "common/RunTool.h"
#include "common/TestApp.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace {

bool Write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

std::vector<quint16> ReadSamples(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray b = f.readAll();
    std::vector<quint16> s(size_t(b.size() / 2));
    memcpy(s.data(), b.constData(), s.size() * 2);
    return s;
}

QString ShotFolder()
{
    const QString dir = QCoreApplication::applicationDirPath() + "/import2d_shots";
    QDir().mkpath(dir);
    return dir;
}

// The rectangle of ink (white pixels) of a rendered band; null when there is none.
QRect Ink(const QImage& band)
{
    QRect r;
    for (int y = 0; y < band.height(); ++y)
        for (int x = 0; x < band.width(); ++x)
            if (qBlue(band.pixel(x, y)) != 0)
                r |= QRect(x, y, 1, 1);
    return r;
}

struct Compose : ::testing::Test {
    QTemporaryDir dir;
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(dir.isValid());
    }
    QString Path(const QString& name) const { return dir.filePath(name); }
};

} // namespace

TEST_F(Compose, PicturesSitOnABlackCanvasWithTheCaptionBandUnderThem)
{
    const int w = 600, h = 500;
    const QString caption = QStringLiteral("2026-12-16 / 10:10:10");
    struct Case {
        const char* name;
        bool withB;
        int canvasWidth, canvasHeight, bandWidth;
    } cases[] = {{"pair", true, 1215, 615, 1205}, {"side A alone", false, 610, 615, 600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QByteArray a = imp::RawImage(w, h, 1), b = imp::RawImage(w, h, 2000);
        ASSERT_TRUE(Write(folder.filePath("0000A.raw"), a));
        if (c.withB) {
            ASSERT_TRUE(Write(folder.filePath("0000B.raw"), b));
        }
        // An older, larger cover is replaced, not overlaid.
        ASSERT_TRUE(Write(folder.filePath("0000.raw"), QByteArray(4 * 1024 * 1024, '\x7f')));

        int cw = -1, ch = -1;
        const QString out = ComposeTmjRaw(folder.path(), caption, w, h, &cw, &ch);
        ASSERT_EQ(out, folder.filePath("0000.raw"));
        EXPECT_EQ(cw, c.canvasWidth);
        EXPECT_EQ(ch, c.canvasHeight);
        const std::vector<quint16> s = ReadSamples(out);
        ASSERT_EQ(s.size(), size_t(c.canvasWidth) * size_t(c.canvasHeight));
        const auto at = [&](int x, int y) { return s[size_t(y) * size_t(c.canvasWidth) + size_t(x)]; };
        const auto* pa = reinterpret_cast<const quint16*>(a.constData());
        const auto* pb = reinterpret_cast<const quint16*>(b.constData());

        // Every sample by the region it lies in: picture A, picture B, the band, or black.
        const QImage band = RenderTmjCaption(caption, c.bandWidth);
        ASSERT_EQ(band.size(), QSize(c.bandWidth, 100));
        int wrong = 0, white = 0;
        for (int y = 0; y < c.canvasHeight; ++y) {
            for (int x = 0; x < c.canvasWidth; ++x) {
                quint16 want = 0;
                if (y >= 5 && y < h + 5 && x >= 5 && x < w + 5)
                    want = pa[size_t(y - 5) * w + size_t(x - 5)];
                else if (c.withB && y >= 5 && y < h + 5 && x >= w + 10 && x < 2 * w + 10)
                    want = pb[size_t(y - 5) * w + size_t(x - w - 10)];
                else if (y >= h + 10 && y < h + 110 && x >= 5 && x < 5 + c.bandWidth)
                    want = qBlue(band.pixel(x - 5, y - h - 10)) == 255 ? 16383 : 0;
                if (at(x, y) != want && ++wrong < 5)
                    ADD_FAILURE() << "sample " << x << "," << y << " is " << at(x, y) << ", not " << want;
                if (y >= h + 10 && y < h + 110 && at(x, y) == 16383)
                    ++white;
            }
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(white, 500) << "the caption left no white in the band";
        // Picture B begins at column 610, the band at row 510.
        if (c.withB) {
            EXPECT_EQ(at(610, 5), pb[0]);
        }
        EXPECT_EQ(at(5, 5), pa[0]);
    }
}

TEST_F(Compose, TheCaptionIsWhiteItalicTextOfOneHundredPixelsCentredOnBlack)
{
    // Single-bit text: black or white, nothing between.
    const QImage band = RenderTmjCaption(QStringLiteral("2026-12-16 / 10:10:10"), 1205);
    ASSERT_EQ(band.size(), QSize(1205, 100));
    for (int y = 0; y < band.height(); ++y)
        for (int x = 0; x < band.width(); ++x) {
            const QRgb p = band.pixel(x, y);
            ASSERT_TRUE(p == qRgb(0, 0, 0) || p == qRgb(255, 255, 255)) << x << "," << y << " " << std::hex << p;
        }
    const QRect ink = Ink(band);
    ASSERT_FALSE(ink.isNull());
    // Left-aligned, and no wider than its text; vertically about the middle of the band.
    EXPECT_LT(ink.left(), 30);
    EXPECT_LT(ink.right(), 1100);
    EXPECT_GT(ink.top(), 0);
    EXPECT_LT(ink.bottom(), 99);
    EXPECT_NEAR((ink.top() + ink.bottom()) / 2.0, 50.0, 12.0);

    // An upright stroke leans right: a capital I of a 100-pixel sans-serif stands some 70 pixels tall, its top
    // further right than its foot.
    const QImage i = RenderTmjCaption(QStringLiteral("I"), 200);
    const QRect stroke = Ink(i);
    ASSERT_FALSE(stroke.isNull());
    EXPECT_GE(stroke.height(), 60);
    EXPECT_LE(stroke.height(), 85);
    const auto leftmost = [&i](int y) {
        for (int x = 0; x < i.width(); ++x)
            if (qBlue(i.pixel(x, y)) != 0)
                return x;
        return -1;
    };
    EXPECT_GT(leftmost(stroke.top()), leftmost(stroke.bottom()) + 8) << "not italic";

    // No caption, no band width.
    const QImage empty = RenderTmjCaption(QString(), 300);
    ASSERT_EQ(empty.size(), QSize(300, 100));
    EXPECT_TRUE(Ink(empty).isNull());
    EXPECT_TRUE(RenderTmjCaption(QStringLiteral("x"), 0).isNull());
}

TEST_F(Compose, AnEmptyCaptionLeavesTheBandBlack)
{
    ASSERT_TRUE(Write(Path("0000A.raw"), imp::RawImage(40, 30, 3)));
    ASSERT_TRUE(Write(Path("0000B.raw"), imp::RawImage(40, 30, 4)));
    int cw = 0, ch = 0;
    const QString out = ComposeTmjRaw(dir.path(), QString(), 40, 30, &cw, &ch);
    ASSERT_FALSE(out.isEmpty());
    ASSERT_EQ(cw, 95);
    ASSERT_EQ(ch, 145);
    const std::vector<quint16> s = ReadSamples(out);
    ASSERT_EQ(s.size(), size_t(95 * 145));
    for (int y = 35; y < 145; ++y)
        for (int x = 0; x < 95; ++x)
            ASSERT_EQ(s[size_t(y) * 95 + size_t(x)], 0) << x << "," << y;
}

TEST_F(Compose, ShortAndEmptyInputsLeaveZerosWhereTheyEnd)
{
    const int w = 32, h = 20;
    const QByteArray a = imp::RawImage(w, h, 5);
    // Side A holds its first 7 rows and half of the 8th; side B is an empty file; names in other cases are found.
    ASSERT_TRUE(Write(Path("0000a.RAW"), a.left(w * 2 * 7 + w)));
    ASSERT_TRUE(Write(Path("0000b.raw"), QByteArray()));
    int cw = 0, ch = 0;
    const QString out = ComposeTmjRaw(dir.path(), QString(), w, h, &cw, &ch);
    ASSERT_FALSE(out.isEmpty());
    ASSERT_EQ(cw, 2 * w + 15);
    const std::vector<quint16> s = ReadSamples(out);
    ASSERT_EQ(s.size(), size_t(cw) * size_t(ch));
    const auto* pa = reinterpret_cast<const quint16*>(a.constData());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + size_t(x);
            const quint16 want = i < size_t(w * 7 + w / 2) ? pa[i] : 0;
            ASSERT_EQ(s[size_t(y + 5) * size_t(cw) + size_t(x + 5)], want) << "A " << x << "," << y;
            ASSERT_EQ(s[size_t(y + 5) * size_t(cw) + size_t(x + w + 10)], 0) << "B " << x << "," << y;
        }
}

TEST_F(Compose, NothingIsWrittenWhenACoverCannotBeMadeWhole)
{
    struct Case {
        const char* name;
        int width, height;
        std::function<bool(const QString&)> prepare;  // the capture folder as the case leaves it
        bool leavesNoCoverFile;
    } cases[] = {
        {"no 0000A.raw", 16, 8, [](const QString& f) { return Write(f + "/0000B.raw", imp::RawImage(16, 8, 1)); }, true},
        {"no size", 0, 8, [](const QString& f) { return Write(f + "/0000A.raw", imp::RawImage(16, 8, 1)); }, true},
        {"negative height", 16, -8, [](const QString& f) { return Write(f + "/0000A.raw", imp::RawImage(16, 8, 1)); }, true},
        {"absurd size", 1 << 15, 1 << 15, [](const QString& f) { return Write(f + "/0000A.raw", imp::RawImage(16, 8, 1)); }, true},
        // 0000.raw cannot be opened for writing.
        {"0000.raw a folder", 16, 8,
         [](const QString& f) { return Write(f + "/0000A.raw", imp::RawImage(16, 8, 1)) && QDir().mkpath(f + "/0000.raw"); },
         false},
        // Every write to 0000.raw fails: the device that is always full.
        {"0000.raw on a full device", 16, 8,
         [](const QString& f) {
             return Write(f + "/0000A.raw", imp::RawImage(16, 8, 1)) && QFile::link("/dev/full", f + "/0000.raw");
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(c.prepare(folder.path()));
        int cw = -1, ch = -1;
        EXPECT_EQ(ComposeTmjRaw(folder.path(), QStringLiteral("2026-12-16 / 10:10:10"), c.width, c.height, &cw, &ch),
                  QString());
        EXPECT_EQ(cw, -1);
        EXPECT_EQ(ch, -1);
        const QFileInfo cover(folder.filePath("0000.raw"));
        if (c.leavesNoCoverFile)
            EXPECT_FALSE(cover.exists() || cover.isSymLink());
        else
            EXPECT_TRUE(cover.isDir());
    }
}

TEST_F(Compose, ImageMagickReadsTheCoverAsTheCanvasItIs)
{
    const int w = 600, h = 500;
    ASSERT_TRUE(Write(Path("0000A.raw"), imp::RawImage(w, h, 1)));
    ASSERT_TRUE(Write(Path("0000B.raw"), imp::RawImage(w, h, 2000)));
    int cw = 0, ch = 0;
    const QString out = ComposeTmjRaw(dir.path(), QStringLiteral("2026-12-16 / 10:10:10"), w, h, &cw, &ch);
    ASSERT_FALSE(out.isEmpty());
    // The raw bytes as 16-bit little-endian grey, the 14-bit range stretched to 16 bits, written as an 8-bit PNG.
    const QString png = ShotFolder() + "/tmj_cover.png";
    QFile::remove(png);
    const ToolResult r = RunTool("convert", {"-size", QStringLiteral("%1x%2").arg(cw).arg(ch), "-depth", "16",
                                             "-endian", "LSB", "gray:" + out, "-evaluate", "multiply", "4", "-depth",
                                             "8", png});
    ASSERT_EQ(r.code, 0) << r.out.toStdString();
    QImage picture(png);
    ASSERT_EQ(picture.size(), QSize(cw, ch));
    const std::vector<quint16> s = ReadSamples(out);
    int differ = 0;
    for (int y = 0; y < ch; y += 3)
        for (int x = 0; x < cw; x += 3) {
            const int want = std::min(65535, s[size_t(y) * size_t(cw) + size_t(x)] * 4) * 255 / 65535;
            if (std::abs(qGray(picture.pixel(x, y)) - want) > 1)
                ++differ;
        }
    EXPECT_EQ(differ, 0);
    // The caption shows white where ImageMagick reads the band.
    bool white = false;
    for (int y = h + 10; y < h + 110 && !white; ++y)
        for (int x = 5; x < 5 + 1205 && !white; ++x)
            white = qGray(picture.pixel(x, y)) >= 250;
    EXPECT_TRUE(white);
}
