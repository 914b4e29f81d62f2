// The film of the film print dialog: the cells' geometry, the film and page layout worked out by hand, the composed
// greyscale page read pixel by pixel, the settings read from the INI file, and the DICOM file read back by dcmdump,
// pydicom and dciodvfy.
#include "FilmCompose.h"

#include "ImageKit.h"
#include "common/DcmDumpTags.h"
#include "common/ProgramHome.h"
#include "common/RunTool.h"
#include "common/TestApp.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using film::CellGeometry;
using film::CellInput;
using film::FilmRequest;

// The grey value of a page pixel; -1 outside the page.
int At(const QImage& page, int x, int y)
{
    // The format is checked together with the bounds because the lookup below takes one byte per
    // pixel. A null page or one in another format therefore reads as -1, which no grey from 0 to
    // 255 equals, so a comparison with an expected grey fails instead of reading foreign memory.
    if (x < 0 || y < 0 || x >= page.width() || y >= page.height() || page.format() != QImage::Format_Grayscale8)
        return -1;
    return page.constScanLine(y)[x];
}

// How many pixels of value v the rectangle holds (clipped to the page).
int CountValue(const QImage& page, const QRect& r, int v)
{
    int n = 0;
    // Clipping means that an expected count of width * height also proves the rectangle lies fully
    // on the page. An expected count of 0 proves less: a rectangle that misses the page altogether
    // also gives 0, so those checks rely on the page size being asserted elsewhere.
    const QRect c = r.intersected(page.rect());
    // QRect's bottom() and right() are the last row and column inside the rectangle, hence <=. For
    // an empty intersection they lie before top() and left(), and the loops do not run.
    for (int y = c.top(); y <= c.bottom(); ++y)
        for (int x = c.left(); x <= c.right(); ++x)
            n += At(page, x, y) == v;
    return n;
}

// The rectangles in which two pages of one size differ (the bounding box; empty when equal).
QRect DifferingBox(const QImage& a, const QImage& b)
{
    // Starts as a null rectangle, which the union below replaces with the first differing pixel.
    // The loops run over a's size: where b is smaller, At gives -1 and the pixel counts as
    // different, but extra rows or columns of b go unnoticed.
    QRect box;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (At(a, x, y) != At(b, x, y))
                box |= QRect(x, y, 1, 1);
    return box;
}

QImage Flat(int w, int h, QRgb c)
{
    // RGB32 and not greyscale, so that a test can pass a colour and see how the composition turns
    // it into grey.
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

// Columns before `split` in one grey, the rest in another.
QImage Halves(int w, int h, int split, int left, int right)
{
    QImage img(w, h, QImage::Format_RGB32);
    // The column at split already has the right grey. With w = 100 and split = 50, columns 0..49
    // are left and 50..99 right, so the border lies exactly at x = 50 before any scaling.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, x < split ? qRgb(left, left, left) : qRgb(right, right, right));
    return img;
}

CellInput Cell(const QImage& picture, int cw, int ch, int iw, int ih, double zoom = 1.0, int scrollX = 0,
               int scrollY = 0)
{
    // The picture and the source size are set independently. The geometry tests pass a null
    // picture with a source size alone, while tests that read pixels need a picture to draw. The
    // cell size comes before the source size in the arguments, and swapping the pairs compiles
    // without complaint.
    CellInput c;
    c.picture = picture;
    c.cellWidth = cw;
    c.cellHeight = ch;
    c.sourceWidth = iw;
    c.sourceHeight = ih;
    c.zoom = zoom;
    c.scrollX = scrollX;
    c.scrollY = scrollY;
    return c;
}

// A request with no band at all: every line switched off, equal sizes (tH = 0), no logo. A size of 1 keeps the
// labels to a corner of their cells.
FilmRequest Bare(int layout, int fontSize = 10)
{
    FilmRequest r;
    r.layout = layout;
    r.fontSize = fontSize;
    // The text height is (lines - 1) * fontSize + hospitalSize, so with no lines it is
    // hospitalSize - fontSize. Equal sizes make that 0 and leave the 5 rows above the film as the
    // page's sole addition. A test that changes fontSize to a smaller value afterwards gets a band
    // back.
    r.hospitalSize = fontSize;
    // The switches stand in the order name, id, hospital, date, age, birth. The braces in the
    // tests below rely on this order, so a switch inserted in the middle would silently shift
    // their meaning.
    r.show = {false, false, false, false, false, false};
    return r;
}

// ---- cells ----

TEST(FilmCompose, CellCountOfEachLayout)
{
    EXPECT_EQ(film::CellCount(film::k1x1), 1);
    EXPECT_EQ(film::CellCount(film::k1x2), 2);
    EXPECT_EQ(film::CellCount(film::k2x1), 2);
    // Three cells over one wide cell, hence 4 and not 3. Numbers that are no layout give 0, so a
    // loop over the cells does nothing for them.
    EXPECT_EQ(film::CellCount(film::k3x1), 4);
    EXPECT_EQ(film::CellCount(film::k3x2), 6);
    EXPECT_EQ(film::CellCount(5), 0);
    EXPECT_EQ(film::CellCount(-1), 0);
}

TEST(FilmCompose, CellGeometryByLayoutZoomAndPan)
{
    struct Case {
        const char* what;
        int layout, index;
        int cw, ch, iw, ih;
        double zoom;
        int scrollX, scrollY;
        // expected
        int eiw, eih;
        // In the cases below s is the smaller of cw / iw and ch / ih, and W = cw / s, H = ch / s
        // is the cell measured in source pixels. For 400 x 200 over 800 x 600: min(0.5, 1/3) =
        // 1/3, so W = 1200 and H = 600. One of the two sides then matches the picture and the
        // other is at least as long.
        double s, W, H, z;
        // The zoomed picture: the reduced source size times z, where z is the zoom held at 3.0. A
        // source of 100 at zoom 4.5 gives 300, not 450.
        int bw, bh;
        // Where the cell's top left corner lies on the bitmap: (bw - W) / 2 plus the pan, and the
        // same for y. Negative values mean a black margin: (800 - 1200) / 2 = -200 leaves 200
        // black columns on the left. A positive scroll moves towards later bitmap columns.
        double sx, sy;
    };
    // The comments in the table use rw = cw / iw and rh = ch / ih. The pan is the scroll divided
    // by s (ax, ay), and hx, hy are half of what the bitmap exceeds the cell by. A pan beyond that
    // half is pulled back by the excess, cut to a whole number.
    const Case cases[] = {
        // rw = 0.5, rh = 1/3: the cell is wider than the picture, W grows beyond the source.
        {"1X1 unchanged", film::k1x1, 0, 400, 200, 800, 600, 1.0, 0, 0, 800, 600, 1.0 / 3, 1200, 600, 1, 800, 600, -200, 0},
        // (1001 * 601 / 2) / 601 = 300800 / 601 = 500; 601 / 2 = 300. rw = 0.6 < rh = 1.
        {"1X2 halves", film::k1x2, 1, 300, 300, 1001, 601, 1.0, 0, 0, 500, 300, 0.6, 500, 500, 1, 500, 300, 0, -100},
        // (1000 * 500 / 2) / 1000 = 250; 1000 / 2 = 500. rw = rh = 0.4 takes the second branch.
        {"2X1 halves", film::k2x1, 0, 200, 100, 1000, 500, 1.0, 0, 0, 500, 250, 0.4, 500, 250, 1, 500, 250, 0, 0},
        // (900 * 600 / 3) / 900 = 200; 900 / 3 = 300. rw = 1, rh = 3.
        {"3x1 upper cell", film::k3x1, 1, 300, 600, 900, 600, 1.0, 0, 0, 300, 200, 1, 300, 600, 1, 300, 200, 0, -200},
        // The wide cell keeps its source: rw = 1, rh = 0.5.
        {"3x1 wide cell", film::k3x1, 3, 900, 300, 900, 600, 1.0, 0, 0, 900, 600, 0.5, 1800, 600, 1, 900, 600, -450, 0},
        {"3X2 lower cell", film::k3x2, 4, 300, 600, 900, 600, 1.0, 0, 0, 300, 200, 1, 300, 600, 1, 300, 200, 0, -200},
        // 60000 * 50000 is past 32 bits: 1e9 / 60000 = 16666.
        {"3X2 large source", film::k3x2, 0, 200, 200, 60000, 50000, 1.0, 0, 0, 20000, 16666, 0.01, 20000, 20000, 1,
         20000, 16666, 0, -1667},
        {"zoom 4.5 renders at 3.0", film::k1x1, 0, 100, 100, 100, 100, 4.5, 0, 0, 100, 100, 1, 100, 100, 3, 300, 300,
         100, 100},
        {"zoom 0.5", film::k1x1, 0, 100, 100, 100, 100, 0.5, 0, 0, 100, 100, 1, 100, 100, 0.5, 50, 50, -25, -25},
        // hx = hy = 50: both offsets within it.
        {"pan within the margin", film::k1x1, 0, 100, 100, 100, 100, 2.0, 30, -40, 100, 100, 1, 100, 100, 2, 200, 200,
         80, 10},
        // 50 - 80 = -30: ax = 80 - 30; 50 - 70 = -20: ay = -70 + 20.
        {"pan held at the margin", film::k1x1, 0, 100, 100, 100, 100, 2.0, 80, -70, 100, 100, 1, 100, 100, 2, 200, 200,
         100, 0},
        // s = 0.5: ax = 14, hx = 12.5, int(12.5 - 14) = -1: ax = 13; ay = -6 stays.
        {"pan truncated toward zero", film::k1x1, 0, 50, 50, 100, 100, 1.25, 7, -3, 100, 100, 0.5, 100, 100, 1.25, 125,
         125, 25.5, 6.5},
        // No zoom: no margin, any scroll is taken back.
        {"pan without margin", film::k1x1, 0, 100, 100, 100, 100, 1.0, 25, -25, 100, 100, 1, 100, 100, 1, 100, 100, 0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The picture is null on purpose: a cell counts as valid by its sizes alone, so the
        // geometry can be worked out without any pixels.
        const CellGeometry g =
            film::CellGeometryOf(c.layout, c.index, Cell(QImage(), c.cw, c.ch, c.iw, c.ih, c.zoom, c.scrollX, c.scrollY));
        EXPECT_TRUE(g.valid);
        EXPECT_EQ(g.iw, c.eiw);
        EXPECT_EQ(g.ih, c.eih);
        // s, W and the offsets come out of divisions such as 1/3 and are compared with a
        // tolerance. The reduced source and the bitmap sizes are whole numbers and must match
        // exactly, because a different rounding there would shift pixels.
        EXPECT_NEAR(g.s, c.s, 1e-9);
        EXPECT_NEAR(g.W, c.W, 1e-6);
        EXPECT_NEAR(g.H, c.H, 1e-6);
        EXPECT_DOUBLE_EQ(g.z, c.z);
        EXPECT_EQ(g.bw, c.bw);
        EXPECT_EQ(g.bh, c.bh);
        EXPECT_NEAR(g.sx, c.sx, 1e-6);
        EXPECT_NEAR(g.sy, c.sy, 1e-6);
    }
}

// Each row has one zero that would end up in a division: a source side of 0 in cw / iw, or a cell
// side of 0 that makes s = 0 and then W = cw / s undefined. The last two rows get their zero from
// integer halving, 1 / 2 = 0.
TEST(FilmCompose, CellsWithoutSizeAreBlank)
{
    struct Case {
        const char* what;
        int layout, cw, ch, iw, ih;
    };
    const Case cases[] = {
        {"no cell width", film::k1x1, 0, 100, 100, 100},
        {"no cell height", film::k1x1, 100, 0, 100, 100},
        {"no source width", film::k2x1, 100, 100, 0, 100},
        {"no source height", film::k3x2, 100, 100, 100, 0},
        {"one row halved to none", film::k1x2, 100, 100, 100, 1},
        {"one column halved to none", film::k2x1, 100, 100, 1, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Here the picture is a real one, so the missing size is the reason for the cell being
        // blank and not a missing picture.
        const CellGeometry g = film::CellGeometryOf(c.layout, 0, Cell(Flat(10, 10, qRgb(200, 200, 200)), c.cw, c.ch, c.iw, c.ih));
        EXPECT_FALSE(g.valid);
        // W and H have to be 0 and not leftovers, because the film's size is summed from them.
        // EmptyCellsLeaveTheirPlaceBlack shows the result: 100 + 5 + 0 = 105 columns.
        EXPECT_EQ(g.W, 0.0);
        EXPECT_EQ(g.H, 0.0);
    }
}

// ---- film ----

TEST(FilmCompose, FilmSizeOriginsAndLabelsByLayout)
{
    // Fractional W and H show where the film's size truncates and where the points keep the fractions.
    const double W[6] = {100.5, 200.25, 300.75, 150.5, 120.25, 130.5};
    const double H[6] = {80.5, 90.25, 70.75, 60.5, 50.25, 40.5};
    // All six cells are handed over for each layout, so a layout with fewer cells has to stop at
    // its own count. The values differ from cell to cell, which lets a sum that uses the wrong
    // cell show up in the expected numbers.
    QVector<CellGeometry> cells(6);
    for (int i = 0; i < 6; ++i) {
        cells[i].valid = true;
        cells[i].W = W[i];
        cells[i].H = H[i];
    }
    struct Case {
        const char* what;
        int layout;
        // The sums are made with the fractions and truncated once at the end. For 2X1: 100.5 + 5 +
        // 200.25 = 305.75 gives 305. The height comes from the first cell of each row, and the
        // width from the top row: 1X2 is 100 wide although its second cell has W = 200.25.
        int width, height;
        QVector<QPointF> origins, labels;
    };
    // A label's x is the middle of its cell and its y is 10, the font size, above the bottom. Some
    // labels leave the 5-pixel gaps out where the origins include them: the second label of 1X2 is
    // at 80.5 + 90.25 - 10 = 160.75, while its cell starts at 85.5. The lower label of 3x1 adds
    // the third cell's height, 70.75 + 60.5 - 10 = 121.25. Take new expected values from these
    // sums, not from origin plus size.
    const Case cases[] = {
        {"1X1", film::k1x1, 100, 80, {{0, 0}}, {{50, 70}}},
        {"1X2", film::k1x2, 100, 175, {{0, 0}, {0, 85.5}}, {{50.25, 70.5}, {100.125, 160.75}}},
        {"2X1", film::k2x1, 305, 80, {{0, 0}, {105.5, 0}}, {{50.25, 70.5}, {205.625, 80.25}}},
        {"3x1", film::k3x1, 611, 146, {{0, 0}, {105.5, 0}, {310.75, 0}, {0, 85.5}},
         {{50.25, 70.5}, {205.625, 80.25}, {461.125, 60.75}, {75.25, 121.25}}},
        {"3X2", film::k3x2, 611, 146, {{0, 0}, {105.5, 0}, {310.75, 0}, {0, 85.5}, {155.5, 85.5}, {280.75, 85.5}},
         {{50.25, 70.5}, {200.625, 80.25}, {451.125, 60.75}, {75.25, 131}, {210.625, 130.5}, {336, 101.25}}},
        {"no layout", 9, 0, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const film::FilmGeometry f = film::FilmGeometryOf(c.layout, cells, 10);
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.height, c.height);
        // Fatal checks, because the loop below indexes the computed lists with the expected count.
        ASSERT_EQ(f.origins.size(), c.origins.size());
        ASSERT_EQ(f.labels.size(), c.labels.size());
        for (int i = 0; i < c.origins.size(); ++i) {
            EXPECT_DOUBLE_EQ(f.origins[i].x(), c.origins[i].x()) << "origin " << i;
            EXPECT_DOUBLE_EQ(f.origins[i].y(), c.origins[i].y()) << "origin " << i;
            EXPECT_DOUBLE_EQ(f.labels[i].x(), c.labels[i].x()) << "label " << i;
            EXPECT_DOUBLE_EQ(f.labels[i].y(), c.labels[i].y()) << "label " << i;
        }
    }
}

// ---- patient lines ----

TEST(FilmCompose, StudyDateIsCutByPosition)
{
    // The parts are the first four characters, the two from position 4 and the last two, joined by
    // underscores. Nothing is checked for being a date, so for "240131" the year becomes 2401 and
    // both other parts are 31. An empty date still leaves the two underscores.
    const struct {
        const char* date;
        const char* text;
    } cases[] = {
        {"20240131", "2024_01_31"},
        {"240131", "2401_31_31"},      // short: the month overlaps the day
        {"2024013", "2024_01_13"},     // seven characters
        {"20240131123", "2024_01_23"}, // long: characters between month and day are left out
        {"", "__"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(film::StudyDateText(QString::fromLatin1(c.date)), QString::fromLatin1(c.text)) << c.date;
}

TEST(FilmCompose, LinesInCollectingOrderWhenSwitchedOn)
{
    film::PatientText t;
    t.name = QStringLiteral("HONG^GILDONG");
    t.id = QStringLiteral("C-1001");
    t.age = QStringLiteral("34");
    t.birthDate = QStringLiteral("19900102");
    t.studyDate = QStringLiteral("20240131");
    t.hospitalName = QStringLiteral("Sunrise Dental");

    // The hospital name stands third and is the one line without a label. The study date goes
    // through StudyDateText, while the birth date is printed as it was given. The order matters
    // beyond looks: with the hospital name taken as the last line, the page layout treats it apart
    // from the rest.
    const QStringList all{QStringLiteral("Name : HONG^GILDONG"), QStringLiteral("CharNo. : C-1001"),
                          QStringLiteral("Sunrise Dental"), QStringLiteral("StudyDate. : 2024_01_31"),
                          QStringLiteral("Age : 34"), QStringLiteral("BirthDate : 19900102")};
    EXPECT_EQ(film::CollectLines({true, true, true, true, true, true}, t), all);
    // The defaults leave the hospital name out.
    EXPECT_EQ(film::CollectLines(film::LineSwitches(), t),
              (QStringList{all[0], all[1], all[3], all[4], all[5]}));
    // Lines that are switched off leave no empty entry behind, so the size of the list can serve
    // as the line count that sets the band's height.
    EXPECT_EQ(film::CollectLines({false, true, false, false, true, false}, t), (QStringList{all[1], all[4]}));
    EXPECT_TRUE(film::CollectLines({false, false, false, false, false, false}, t).isEmpty());
}

// ---- page ----

film::FilmGeometry FilmOf(int width, int height)
{
    // The cells' origins and labels stay empty; the page layout is tested here with nothing but
    // the film's size.
    film::FilmGeometry f;
    f.width = width;
    f.height = height;
    return f;
}

QVector<QPoint> Column(int x, int y0, int step, int count)
{
    // The expected places of text lines: one x, with y growing by the font size. Column(5, 0, 52,
    // 5) gives y = 0, 52, 104, 156 and 208, and a count of 0 gives an empty list.
    QVector<QPoint> v;
    for (int k = 0; k < count; ++k)
        v << QPoint(x, y0 + k * step);
    return v;
}

TEST(FilmCompose, PageGeometryOfTheBand)
{
    // A 2000 x 1000 film, fs = hs = 52, the longest line 20 characters: tW = int(52 * 20 / 1.5) = 693.
    const film::FilmGeometry f = FilmOf(2000, 1000);
    struct Case {
        const char* what;
        std::function<void(FilmRequest&)> setUp;
        // The line count is passed separately from the switches and has to agree with them: 5 for
        // the defaults, 6 with the hospital name switched on. The logo sizes are those of the
        // picture before it is fitted to the band.
        int lineCount, logoW, logoH;
        // expected
        int tH, lw, lh, height, filmY;
        // The page height is the film, the bands and 5 rows. With the text at the top the film
        // starts at tH + 5 = 265; with the bands all at the bottom it starts at 5. Content at both
        // ends adds the second band as well: 1000 + 260 + 100 + 5 = 1365 with a 100-pixel logo.
        QRect logo;
        // The offset is how far the block is pushed down by a hospital name standing above it in
        // the same band. It stays 0 when the name is at the other end of the page, in the block,
        // or switched off.
        int textX, offset;
        bool hospitalInBand;
        QPoint hospital;
        QVector<QPoint> lines;
    };
    // The positions are {logo, text, hospital name}: 0 to 2 are top left, center and right, 3 to 5
    // the same at the bottom, and 6 puts the hospital name into the block. The logo is at most a
    // quarter of the film wide. Text at the left starts at the logo's width when both share the
    // corner, and at 5 when there is a logo somewhere else.
    const Case cases[] = {
        {"defaults: five lines at the top left, no logo", [](FilmRequest&) {}, 5, 0, 0,
         260, 0, 0, 1265, 265, QRect(), 0, 0, false, QPoint(), Column(0, 0, 52, 5)},
        {"a 1000-pixel logo on a 2000-pixel film is 500 wide; text top right",
         [](FilmRequest& r) { r.positions = {0, 2, 0}; }, 5, 1000, 100,
         260, 500, 100, 1265, 265, QRect(0, 0, 500, 100), 2000 - 693, 0, false, QPoint(), Column(1307, 0, 52, 5)},
        {"a logo taller than the block is tH - 5 high at the top",
         [](FilmRequest& r) { r.positions = {2, 0, 0}; }, 5, 300, 400,
         260, 300, 255, 1265, 265, QRect(1700, 0, 300, 255), 5, 0, false, QPoint(), Column(5, 0, 52, 5)},
        {"at the bottom its rectangle is tH - 10 high; logo and text share the bottom left",
         [](FilmRequest& r) { r.positions = {3, 3, 0}; }, 5, 300, 400,
         260, 300, 255, 1265, 5, QRect(0, 1015, 300, 250), 300, 0, false, QPoint(),
         Column(300, 1265 - 260, 52, 5)},
        {"logo and text sharing the top left: logo at 0, text at lw'",
         [](FilmRequest& r) { r.positions = {0, 0, 0}; }, 5, 200, 100,
         260, 200, 100, 1265, 265, QRect(0, 0, 200, 100), 200, 0, false, QPoint(), Column(200, 0, 52, 5)},
        // Lx = 1000 - (693 + 200) / 2 = 554, Tx = 754.
        {"logo and text sharing the top center",
         [](FilmRequest& r) { r.positions = {1, 1, 0}; }, 5, 200, 100,
         260, 200, 100, 1265, 265, QRect(554, 0, 200, 100), 754, 0, false, QPoint(), Column(754, 0, 52, 5)},
        {"logo at the bottom right, text at the top center: both bands",
         [](FilmRequest& r) { r.positions = {5, 1, 0}; }, 5, 200, 100,
         260, 200, 100, 1365, 265, QRect(1800, 1365 - 100 + 5, 200, 95), 1000 - 693 / 2, 0, false, QPoint(),
         Column(654, 0, 52, 5)},
        {"logo at the top center, text at the bottom right: both bands",
         [](FilmRequest& r) { r.positions = {1, 5, 0}; }, 5, 200, 100,
         260, 200, 100, 1365, 105, QRect(900, 0, 200, 100), 2000 - 693, 0, false, QPoint(),
         Column(1307, 1365 - 260, 52, 5)},
        {"the hospital name inside the block is its last line",
         [](FilmRequest& r) { r.show.hospital = true; r.positions = {0, 0, 6}; }, 6, 0, 0,
         312, 0, 0, 1317, 317, QRect(), 0, 0, false, QPoint(), Column(0, 0, 52, 6)},
        {"the hospital name at the top pushes the block down by hs",
         [](FilmRequest& r) { r.show.hospital = true; r.hospitalSize = 60; r.positions = {0, 0, 2}; }, 6, 0, 0,
         320, 0, 0, 1325, 325, QRect(), 0, 60, true, QPoint(2000 - 693, 0), Column(0, 60, 52, 5)},
        {"the hospital name at the bottom leaves a block at the top in place and gets a band of its own",
         [](FilmRequest& r) { r.show.hospital = true; r.positions = {0, 0, 4}; }, 6, 0, 0,
         312, 0, 0, 1369, 317, QRect(), 0, 0, true, QPoint(1000 - 346, 1369 - 52), Column(0, 0, 52, 5)},
        {"the hospital name at the top over a block at the bottom gets a band of its own",
         [](FilmRequest& r) { r.show.hospital = true; r.positions = {3, 3, 1}; }, 6, 0, 0,
         312, 0, 0, 1369, 57, QRect(), 0, 0, true, QPoint(1000 - 346, 0), Column(0, 1369 - 312, 52, 5)},
        {"the hospital name and the block at the bottom",
         [](FilmRequest& r) { r.show.hospital = true; r.positions = {3, 3, 5}; }, 6, 0, 0,
         312, 0, 0, 1317, 5, QRect(), 0, 0, true, QPoint(2000 - 693, 1317 - 52), Column(0, 1317 - 312, 52, 5)},
        {"a hospital name switched off takes no offset",
         [](FilmRequest& r) { r.positions = {0, 0, 1}; }, 5, 0, 0,
         260, 0, 0, 1265, 265, QRect(), 0, 0, false, QPoint(), Column(0, 0, 52, 5)},
        {"positions -1 count as 0",
         [](FilmRequest& r) { r.show.hospital = true; r.positions = {-1, -1, -1}; }, 6, 200, 100,
         312, 200, 100, 1317, 317, QRect(0, 0, 200, 100), 200, 52, true, QPoint(200, 0), Column(200, 52, 52, 5)},
        {"no line and fs = hs: no band and no logo height",
         [](FilmRequest& r) { r.show = {false, false, false, false, false, false}; r.positions = {3, 0, 0}; }, 0,
         200, 100, 0, 200, 0, 1005, 5, QRect(), 5, 0, false, QPoint(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh request for each case, so setUp names just what differs from the defaults and
        // nothing carries over from the case before.
        FilmRequest r;
        c.setUp(r);
        const film::PageGeometry g = film::PageGeometryOf(f, r, c.lineCount, 20, c.logoW, c.logoH);
        // The hospital name counts towards tH even when it is drawn outside the block. With six
        // lines and hs = 60 that is 5 * 52 + 60 = 320, although the block itself then holds five
        // lines.
        EXPECT_EQ(g.textHeight, c.tH);
        // One constant serves all the cases because they share the font size of 52 and the longest
        // line of 20 characters. The hospital name's size has no part in it. A case that changes
        // fontSize needs an expected width of its own.
        EXPECT_EQ(g.textWidth, 693);
        EXPECT_EQ(g.logoWidth, c.lw);
        EXPECT_EQ(g.logoHeight, c.lh);
        EXPECT_EQ(g.width, 2000);
        EXPECT_EQ(g.height, c.height);
        EXPECT_EQ(g.filmY, c.filmY);
        EXPECT_EQ(g.logoRect, c.logo);
        EXPECT_EQ(g.textX, c.textX);
        EXPECT_EQ(g.lineOffset, c.offset);
        EXPECT_EQ(g.hospitalInBand, c.hospitalInBand);
        // Without a band for the hospital name its point has no meaning, so the table's
        // placeholder is not compared.
        if (c.hospitalInBand)
            EXPECT_EQ(g.hospitalPoint, c.hospital);
        EXPECT_EQ(g.linePoints, c.lines);
    }
}

TEST(FilmCompose, PageGeometryWithoutLines)
{
    FilmRequest r;
    r.fontSize = 52;
    r.hospitalSize = 70;
    // The switches are left at their defaults; the line count of 0 is what decides. This is the
    // case of a request whose sizes differ while there is no text, so the band's height is made of
    // the difference between the sizes alone.
    const film::PageGeometry g = film::PageGeometryOf(FilmOf(400, 300), r, 0, 0, 0, 0);
    EXPECT_EQ(g.textHeight, 18) << "(0 - 1) * 52 + 70";
    EXPECT_EQ(g.textWidth, 0);
    EXPECT_EQ(g.height, 300 + 18 + 5);
    r.hospitalSize = 30;
    // (0 - 1) * 52 + 30 = -22 is raised to 0. A negative height would otherwise make the page
    // shorter than the film with its 5 rows.
    EXPECT_EQ(film::PageGeometryOf(FilmOf(400, 300), r, 0, 0, 0, 0).textHeight, 0) << "never below 0";
}

// ---- composition ----

class FilmPage : public ::testing::Test {
protected:
    // Qt needs an application object before it can draw text. The composing tests therefore use
    // this fixture, while the tests that merely calculate are plain TESTs.
    void SetUp() override { TestApp(); }
};

TEST_F(FilmPage, TwoCellsSideBySideWithGapLabelsAndBlackOutsideTheBitmaps)
{
    // Each cell: 200 x 100 halved to 100 x 50 in a 100 x 100 cell: W = H = 100, the bitmap 100 x 50 at sy = -25.
    FilmRequest r = Bare(film::k2x1);
    // Two different greys, so that swapped cells would be noticed. Both pictures are flat, which
    // keeps the scaling to half size from blending anything, and each pixel can be expected
    // exactly.
    r.cells = {Cell(Flat(200, 100, qRgb(200, 200, 200)), 100, 100, 200, 100),
               Cell(Flat(200, 100, qRgb(100, 100, 100)), 100, 100, 200, 100)};
    const film::FilmResult res = film::ComposeFilm(r);
    const QImage& p = res.page;
    ASSERT_EQ(p.format(), QImage::Format_Grayscale8);
    // 100 + 5 + 100 columns, and 100 rows of film under 5 rows without text. The assertion is
    // fatal because the counts below are worked out from this size.
    ASSERT_EQ(p.size(), QSize(205, 105));
    EXPECT_EQ(res.geometry.filmY, 5);
    EXPECT_EQ(CountValue(p, QRect(0, 0, 205, 5), 0), 205 * 5) << "the 5 rows above the film";
    // The gap columns are black from top to bottom.
    EXPECT_EQ(CountValue(p, QRect(100, 0, 5, 105), 0), 5 * 105);
    // Each bitmap fills rows 25..74 of its cell, unscaled and unshifted; the rest of the cell is black.
    for (int cell = 0; cell < 2; ++cell) {
        SCOPED_TRACE(cell);
        // The second cell starts after the first and the gap, at 100 + 5 = 105.
        const int x0 = cell * 105, grey = cell == 0 ? 200 : 100;
        EXPECT_EQ(CountValue(p, QRect(x0, 5, 100, 25), 0), 100 * 25);
        EXPECT_EQ(CountValue(p, QRect(x0, 5 + 25, 100, 50), grey), 100 * 50);
        // Below the bitmap: black, but for the label from y = 100 - fs.
        EXPECT_EQ(CountValue(p, QRect(x0, 5 + 75, 100, 15), 0), 100 * 15);
    }
    // The labels: white pixels right of the label points (50, 90) and (155, 90), none left of them.
    EXPECT_GT(CountValue(p, QRect(50, 95, 50, 10), 255), 0);
    // The number of white pixels depends on the font in use, so the tests ask for some and not for
    // a given count. The checks for 0 on the left half show that a label starts at its point and
    // is not centred on it.
    EXPECT_GT(CountValue(p, QRect(155, 95, 50, 10), 255), 0);
    EXPECT_EQ(CountValue(p, QRect(0, 95, 50, 10), 255), 0);
    EXPECT_EQ(CountValue(p, QRect(105, 95, 50, 10), 255), 0);
}

TEST_F(FilmPage, GreyIsTheMeanOfRedGreenAndBlue)
{
    // Font size 1 puts the label on the last row of the film, far from the pixel that is read at
    // (30, 30).
    FilmRequest r = Bare(film::k1x1, 1);
    r.cells = {Cell(Flat(60, 60, qRgb(255, 0, 0)), 60, 60, 60, 60)};
    const QImage p = film::ComposeFilm(r).page;
    ASSERT_EQ(p.size(), QSize(60, 65));
    EXPECT_EQ(At(p, 30, 30), 85) << "(255 + 0 + 0) / 3, not a luminance";
    // The second colour tells the mean from a weighting more clearly. The mean is (10 + 200 + 60)
    // / 3 = 90, while Qt's qGray would give (10 * 11 + 200 * 16 + 60 * 5) / 32 = 112.
    r.cells = {Cell(Flat(60, 60, qRgb(10, 200, 60)), 60, 60, 60, 60)};
    EXPECT_EQ(At(film::ComposeFilm(r).page, 30, 30), 90);
}

TEST_F(FilmPage, SingleCellIsStretchedPannedAndTrimmed)
{
    struct Case {
        const char* what;
        CellInput cell;
        int sideCut;
        // film columns (at row 50 of the film) and their expected grey
        QVector<QPair<int, int>> columns;
    };
    // Both the border's place and the order of the greys can be read from this one picture, so a
    // mirrored or wrongly shifted bitmap fails in at least one of the listed columns.
    const QImage halves = Halves(100, 100, 50, 200, 100);
    const Case cases[] = {
        // Zoom 2: bitmap 200 wide, hx = 50; scroll 30 shows bitmap columns 80..179, the border at film x 20.
        {"panned", Cell(halves, 100, 100, 100, 100, 2.0, 30), 0, {{10, 200}, {30, 100}, {99, 100}}},
        // Scroll 80 is held at the margin: bitmap columns 100..199, all of the right half.
        // (The columns next to the border are left out: the bitmap's smooth scaling blends them.)
        {"pan held", Cell(halves, 100, 100, 100, 100, 2.0, 80), 0, {{2, 100}, {50, 100}, {99, 100}}},
        {"pan left held", Cell(halves, 100, 100, 100, 100, 2.0, -80), 0, {{0, 200}, {50, 200}, {97, 200}}},
        // Side cut 10: source columns 10..89 over 100 film columns; the border at (30 - 10) * 1.25 = 25, no margins.
        {"trimmed", Cell(Halves(100, 100, 30, 200, 100), 100, 100, 100, 100), 10,
         {{0, 200}, {20, 200}, {30, 100}, {99, 100}}},
        // A cell twice as wide as the picture: the bitmap at sx = -50 stays in the middle, black both sides.
        {"narrow bitmap", Cell(halves, 200, 100, 100, 100), 0,
         {{0, 0}, {49, 0}, {50, 200}, {99, 200}, {100, 100}, {149, 100}, {150, 0}, {199, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FilmRequest r = Bare(film::k1x1, 1);
        // The cut is a setting of the request and takes columns off each side of the source. What
        // is left is stretched back over the full width: 80 columns over 100 give the factor of
        // 1.25 used in the table.
        r.sideCut = c.sideCut;
        r.cells = {c.cell};
        // The columns are read at row 50 of the film, the middle of the 100 rows, where all the
        // bitmaps have pixels and the label at the bottom does not reach.
        const film::FilmResult res = film::ComposeFilm(r);
        for (const auto& [x, grey] : c.columns)
            EXPECT_EQ(At(res.page, x, res.geometry.filmY + 50), grey) << "x " << x;
    }
}

TEST_F(FilmPage, ThreeOverOneHasItsWideCellBelow)
{
    // Upper cells: 300 x 300 cut to 100 x 100 in 100 x 100 cells; the wide cell 310 x 100 as it is.
    FilmRequest r = Bare(film::k3x1, 1);
    for (int i = 0; i < 3; ++i)
        r.cells << Cell(Flat(300, 300, qRgb(200, 200, 200)), 100, 100, 300, 300);
    r.cells << Cell(Flat(310, 100, qRgb(100, 100, 100)), 310, 100, 310, 100);
    const film::FilmResult res = film::ComposeFilm(r);
    ASSERT_EQ(res.film.width, 310);
    ASSERT_EQ(res.film.height, 205);
    const QImage& p = res.page;
    const int y0 = res.geometry.filmY;
    // (The last rows of each cell hold its label.)
    for (int x0 : {0, 105, 210})
        EXPECT_EQ(CountValue(p, QRect(x0, y0, 100, 95), 200), 100 * 95) << x0;
    for (int gap : {100, 205})
        EXPECT_EQ(CountValue(p, QRect(gap, y0, 5, 100), 0), 5 * 100) << gap;
    EXPECT_EQ(CountValue(p, QRect(0, y0 + 100, 310, 5), 0), 310 * 5) << "the gap between the rows";
    // Only 90 of the wide cell's 100 rows are counted because its label starts higher than those
    // above. Its y on the film is 100 + 100 - 1 = 199, and the cell begins at 105, so the label is
    // at row 94 of the cell.
    EXPECT_EQ(CountValue(p, QRect(0, y0 + 105, 310, 90), 100), 310 * 90) << "the wide cell, under the gaps too";
}

TEST_F(FilmPage, ZoomAboveThreeIsDrawnAndLabelledAsThree)
{
    FilmRequest r = Bare(film::k1x1);
    r.fontSize = 20;
    // The picture is flat, so the bitmap looks the same at each zoom that fills the cell. Any
    // difference between two of these pages has to come from the label, which is what the last
    // part of the test builds on.
    r.cells = {Cell(Flat(100, 100, qRgb(120, 120, 120)), 100, 100, 100, 100, 3.0)};
    const QImage at3 = film::ComposeFilm(r).page;
    r.cells[0].zoom = 4.5;
    const film::FilmResult at45 = film::ComposeFilm(r);
    EXPECT_EQ(at45.cells[0].z, 3.0);
    // The whole page is compared, so the label has to show the limited zoom and not the 4.5 of the
    // request.
    EXPECT_EQ(at45.page, at3);
    // Another zoom changes the label only: the label point is (50, 80) on the film, 5 rows down on the page.
    r.cells[0].zoom = 2.0;
    const QImage at2 = film::ComposeFilm(r).page;
    const QRect box = DifferingBox(at2, at3);
    // Without this check, a label that ignored the zoom would go unnoticed. The rectangle below
    // starts at the label point and is one font size, 20 rows, high, which ends at the bottom of
    // the page.
    ASSERT_FALSE(box.isEmpty());
    EXPECT_TRUE(QRect(50, 85, 50, 20).contains(box)) << box.x() << "," << box.y() << " " << box.width() << "x"
                                                       << box.height();
}

TEST_F(FilmPage, LogoIsDrawnStretchedWhereItsRectangleIs)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString logoPath = dir.filePath(QStringLiteral("logo.png"));
    ASSERT_TRUE(Flat(40, 20, qRgb(255, 0, 0)).save(logoPath));

    FilmRequest r = Bare(film::k1x1);
    r.cells = {Cell(Flat(200, 100, qRgb(30, 30, 30)), 200, 100, 200, 100)};
    // Two lines at font size 10 give tH = (2 - 1) * 10 + 10 = 20, exactly the logo's height, so
    // the logo is not reduced.
    r.show = {true, true, false, false, false, false};
    r.text.name = QStringLiteral("A");
    r.text.id = QStringLiteral("1");
    r.positions = {0, 2, 0};
    r.logoPath = logoPath;
    const film::FilmResult res = film::ComposeFilm(r);
    const film::PageGeometry& g = res.geometry;
    // Two lines, fs = hs = 10: tH = 20; the logo (40 <= 200 / 4, 20 <= tH) at its own size top left.
    ASSERT_EQ(g.textHeight, 20);
    ASSERT_EQ(g.logoRect, QRect(0, 0, 40, 20));
    // Pure red becomes 255 / 3 = 85, a grey that neither the film (30) nor the black ground has.
    // The next count stops before the text at the right, since the smoothed edges of letters could
    // contain any grey.
    EXPECT_EQ(CountValue(res.page, g.logoRect, 85), 40 * 20);
    EXPECT_EQ(CountValue(res.page, QRect(40, 0, 200 - 40 - g.textWidth, 20), 85), 0);

    // Stretched: a logo 100 x 60 becomes 200 / 4 = 50 wide and tH - 5 = 15 high.
    ASSERT_TRUE(Flat(100, 60, qRgb(0, 0, 255)).save(logoPath));
    // The path is the same as before with another picture behind it, so the logo has to be read
    // again for each film. Width and height are limited separately and the proportions are not
    // kept: 100 x 60 becomes 50 x 15. Blue gives the grey 85 just as red did.
    const film::FilmResult big = film::ComposeFilm(r);
    ASSERT_EQ(big.geometry.logoRect, QRect(0, 0, 50, 15));
    EXPECT_EQ(CountValue(big.page, QRect(0, 0, 50, 15), 85), 50 * 15);
    EXPECT_EQ(CountValue(big.page, QRect(0, 15, 50, 5), 85), 0);
}

TEST_F(FilmPage, LogoThatCannotBeReadDrawsNothingAndTakesNoRoom)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString notAnImage = dir.filePath(QStringLiteral("logo.png"));
    QFile f(notAnImage);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is no picture\n");
    f.close();

    FilmRequest r = Bare(film::k1x1);
    r.cells = {Cell(Flat(200, 100, qRgb(30, 30, 30)), 200, 100, 200, 100)};
    r.show = {true, false, false, false, false, false};
    r.text.name = QStringLiteral("A");
    // The logo's band differs from the text's: a logo would add its height.
    r.positions = {3, 0, 0};
    // The page without a logo is the reference for the three paths below: a missing file, a file
    // that holds no picture, and a folder. Its height is 100 for the film, 10 for the single line
    // and 5.
    const film::FilmResult none = film::ComposeFilm(r);
    ASSERT_FALSE(none.page.isNull());
    EXPECT_EQ(none.page.height(), 100 + 10 + 5);
    for (const QString& path : {dir.filePath(QStringLiteral("missing.png")), notAnImage, dir.path()}) {
        SCOPED_TRACE(path.toStdString());
        r.logoPath = path;
        const film::FilmResult res = film::ComposeFilm(r);
        EXPECT_TRUE(res.geometry.logoRect.isEmpty());
        EXPECT_EQ(res.geometry.logoHeight, 0);
        // Comparing whole pages covers what the geometry fields do not: no trace of a failed logo
        // may appear anywhere, nor may the film or the text move.
        EXPECT_EQ(res.page, none.page);
    }
}

TEST_F(FilmPage, PatientLinesGoInTheBandAndTheHospitalLineInItsOwnSize)
{
    FilmRequest r = Bare(film::k1x1);
    r.cells = {Cell(Flat(300, 100, qRgb(30, 30, 30)), 300, 100, 300, 100)};
    r.fontSize = 10;
    r.hospitalSize = 24;
    r.show = {true, true, true, false, false, false};
    r.text.name = QStringLiteral("NAME");
    r.text.id = QStringLiteral("ID");
    r.text.hospitalName = QStringLiteral("HHHHHH");
    r.positions = {0, 0, 6};
    const film::FilmResult res = film::ComposeFilm(r);
    const film::PageGeometry& g = res.geometry;
    // Three lines: tH = 2 * 10 + 24 = 44, the hospital name third at y = 20, the film at 49.
    ASSERT_EQ(g.textHeight, 44);
    // The lines advance by the font size of 10, and the taller hospital line stands last, so its
    // 24 rows run from 20 to 44 without covering another line.
    ASSERT_EQ(g.linePoints, (QVector<QPoint>{{0, 0}, {0, 10}, {0, 20}}));
    ASSERT_EQ(g.filmY, 49);
    for (int k = 0; k < 2; ++k)
        EXPECT_GT(CountValue(res.page, QRect(0, 10 * k, 300, 10), 255), 0) << "line " << k;
    // Capitals of 24 pixels reach well below 10 pixels under their line's top; those of 10 pixels would not.
    EXPECT_GT(CountValue(res.page, QRect(0, 20 + 12, 300, 8), 255), 0);
    EXPECT_EQ(CountValue(res.page, QRect(0, 44, 300, 5), 255), 0) << "nothing between the band and the film";
    // The film down to its label at (150, 90 + 49).
    EXPECT_EQ(CountValue(res.page, QRect(0, 49, 300, 85), 30), 300 * 85) << "the film is untouched";

    // The same name on a band of its own, at the bottom right: the block above keeps two lines.
    r.positions = {0, 0, 5};
    // The text height still counts three lines, 44, and the name's own band adds 24 more. The page
    // is therefore 100 + 44 + 24 + 5 = 173 high and the name starts at 149.
    const film::FilmResult own = film::ComposeFilm(r);
    EXPECT_TRUE(own.geometry.hospitalInBand);
    EXPECT_EQ(own.geometry.linePoints.size(), 2);
    EXPECT_EQ(own.geometry.hospitalPoint.y(), own.page.height() - 24);
    // The rectangle is as wide as the film and runs past the right edge, since the name starts
    // near that edge. CountValue clips it to the page.
    EXPECT_GT(CountValue(own.page, QRect(own.geometry.hospitalPoint, QSize(300, 24)), 255), 0);
}

TEST_F(FilmPage, EmptyCellsLeaveTheirPlaceBlack)
{
    FilmRequest r = Bare(film::k2x1, 1);
    r.cells = {Cell(Flat(100, 100, qRgb(200, 200, 200)), 100, 100, 200, 100),
               Cell(QImage(), 0, 0, 0, 0)};
    const film::FilmResult res = film::ComposeFilm(r);
    EXPECT_FALSE(res.cells[1].valid);
    // The film is the first cell and the gap only.
    ASSERT_EQ(res.film.width, 105);
    EXPECT_EQ(CountValue(res.page, QRect(100, 0, 5, res.page.height()), 0), 5 * res.page.height());
    // The filled cell's source is 200 x 100, halved to 100 x 50, so its bitmap covers rows 25 to
    // 74 of the cell. Row 50 lies inside it.
    EXPECT_EQ(At(res.page, 50, res.geometry.filmY + 50), 200);
}

// ---- settings ----

TEST(FilmCompose, SettingsFromTheIniFile)
{
    ProgramHome home;
    ASSERT_TRUE(home.isValid());
    FilmRequest r;
    // The request starts with a cut of 99 and with each switch set opposite to its default. Values
    // that the reading merely left alone would therefore fail the checks below; a missing file has
    // to write the defaults and not keep what was there.
    r.sideCut = 99;
    r.show = {false, false, true, false, false, false};
    film::ReadFilmSettings(home.ini(), &r);  // no file: the defaults
    EXPECT_EQ(r.sideCut, 0);
    EXPECT_EQ(r.fontSize, 52);
    EXPECT_EQ(r.hospitalSize, 52);
    EXPECT_TRUE(r.show.name);
    EXPECT_TRUE(r.show.id);
    EXPECT_FALSE(r.show.hospital);
    EXPECT_TRUE(r.show.date);
    EXPECT_TRUE(r.show.age);
    EXPECT_TRUE(r.show.birth);

    // Each value differs from its default, so a key or section read under a wrong name would fall
    // back to the default and be caught. The same request is read into again, which also shows
    // that the earlier result is overwritten.
    ASSERT_TRUE(home.WriteIni(QStringLiteral("[dicom_print]\r\nside_cut_size=12\r\nFONTSIZE=30\r\nhosnamesize=44\r\n"
                                             "[PATIENT_INFO]\r\nShowName=0\r\nShowID=0\r\nShowHosName=2\r\n"
                                             "ShowDate=0\r\nShowAge=0\r\nShowBirth=0\r\n")));
    film::ReadFilmSettings(home.ini(), &r);
    EXPECT_EQ(r.sideCut, 12);
    EXPECT_EQ(r.fontSize, 30);
    EXPECT_EQ(r.hospitalSize, 44);
    EXPECT_FALSE(r.show.name);
    EXPECT_FALSE(r.show.id);
    EXPECT_TRUE(r.show.hospital) << "any non-zero value";
    EXPECT_FALSE(r.show.date);
    EXPECT_FALSE(r.show.age);
    EXPECT_FALSE(r.show.birth);
}

// ---- DICOM file ----

class FilmFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can take the
        // folders and the page as given.
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(dir.isValid());
        info.PatientName = QStringLiteral("FILM^TEST");
        info.PatientID = QStringLiteral("F-123");
        info.Modality = QStringLiteral("PX");
        info.StudyDate = QStringLiteral("20240131");
        info.StudyTime = QStringLiteral("101500");
        info.StudyInstanceUID = QStringLiteral("1.2.826.0.1.3680043.9.7777.36.1");
        info.SeriesInstanceUID = QStringLiteral("1.2.826.0.1.3680043.9.7777.36.2");
        info.SOPInstanceUID = QStringLiteral("1.2.826.0.1.3680043.9.7777.36.3");
        // The window and the spacing describe the source picture and must not turn up in the
        // film's file. They are set here so that the pydicom check can tell a dropped value from
        // one that was never there.
        info.WindowCenter = QStringLiteral("2048");
        info.WindowWidth = QStringLiteral("4096");
        info.PixelSpacing = QStringLiteral("0.1\\0.1");
        // The page is 80 + 5 + 80 = 165 columns wide and 90 + 30 + 5 = 125 rows high, with three
        // lines of text at size 10. Both numbers are odd, which exercises the padding of rows in
        // the picture and of the pixel data in the file.
        FilmRequest r = Bare(film::k2x1);
        r.show = {true, true, false, true, false, false};
        r.text.name = info.PatientName;
        r.text.id = info.PatientID;
        r.text.studyDate = info.StudyDate;
        r.cells = {Cell(Halves(160, 90, 40, 220, 90), 80, 90, 160, 90),
                   Cell(Halves(160, 90, 120, 60, 180), 80, 90, 160, 90)};
        page = film::ComposeFilm(r).page;
        ASSERT_FALSE(page.isNull());
    }
    QString Md5OfPage() const
    {
        QCryptographicHash h(QCryptographicHash::Md5);
        // QImage pads its rows to a multiple of four bytes, so a width of 165 takes 168 bytes in
        // memory. Just the first width bytes of each row are hashed, to match the array from
        // pydicom, which has no padding.
        for (int y = 0; y < page.height(); ++y)
            h.addData(QByteArrayView(reinterpret_cast<const char*>(page.constScanLine(y)), page.width()));
        return QString::fromLatin1(h.result().toHex());
    }
    ProgramHome home;
    QTemporaryDir dir;
    IMAGE_INFO info;
    QImage page;
};

TEST_F(FilmFile, WrittenAsEightBitMonochromeWithTheRecordsPatient)
{
    const QString path = dir.filePath(QStringLiteral("film.dcm"));
    QString error;
    ASSERT_TRUE(film::WriteFilmDicom(page, info, path, &error)) << error.toStdString();

    const auto tags = DumpTags(path);
    // An absent tag gives an empty string, so the expectation fails with a message and at() is
    // never asked for a missing key.
    auto value = [&](const char* tag) { return tags.count(QLatin1String(tag)) ? tags.at(QLatin1String(tag)) : QString(); };
    // The dumped text goes on after the value, which is why the start is compared. A prefix would
    // also accept a longer number; the exact sizes are checked in the pydicom output.
    EXPECT_TRUE(value("(0028,0010)").startsWith(QStringLiteral("US %1").arg(page.height()))) << value("(0028,0010)").toStdString();
    EXPECT_TRUE(value("(0028,0011)").startsWith(QStringLiteral("US %1").arg(page.width()))) << value("(0028,0011)").toStdString();
    EXPECT_TRUE(value("(0028,0100)").startsWith(QStringLiteral("US 8"))) << value("(0028,0100)").toStdString();
    EXPECT_TRUE(value("(0028,0004)").startsWith(QStringLiteral("CS [MONOCHROME2]"))) << value("(0028,0004)").toStdString();
    EXPECT_TRUE(value("(0010,0010)").startsWith(QStringLiteral("PN [FILM^TEST]"))) << value("(0010,0010)").toStdString();
    EXPECT_TRUE(value("(0010,0020)").startsWith(QStringLiteral("LO [F-123]"))) << value("(0010,0020)").toStdString();

    // pydicom: the same header, and the pixel bytes are the page's.
    const ToolResult py = Python(QStringLiteral(
        "import sys, hashlib, pydicom\n"
        "ds = pydicom.dcmread(sys.argv[1])\n"
        "px = ds.pixel_array\n"
        "print(ds.Rows, ds.Columns, ds.BitsAllocated, ds.SamplesPerPixel, ds.PhotometricInterpretation)\n"
        "print(str(ds.PatientName), ds.PatientID, ds.StudyInstanceUID, ds.SOPInstanceUID)\n"
        "print(ds.get('WindowCenter'), ds.get('WindowWidth'), 'PixelSpacing' in ds)\n"
        "print(hashlib.md5(px.astype('uint8').tobytes()).hexdigest())\n"),
        {path});
    ASSERT_EQ(py.code, 0) << py.out.toStdString();
    const QStringList out = py.out.trimmed().split(QLatin1Char('\n'));
    // One line for each print of the script. The check is fatal because the lines are taken by
    // index below.
    ASSERT_EQ(out.size(), 4) << py.out.toStdString();
    EXPECT_EQ(out[0], QStringLiteral("%1 %2 8 1 MONOCHROME2").arg(page.height()).arg(page.width()));
    // The split relies on the name and the identifiers having no spaces in them. A patient name
    // with a space would give more than four parts.
    const QStringList ids = out[1].split(QLatin1Char(' '));
    ASSERT_EQ(ids.size(), 4);
    EXPECT_EQ(ids[0], QStringLiteral("FILM^TEST"));
    EXPECT_EQ(ids[1], QStringLiteral("F-123"));
    EXPECT_EQ(ids[2], info.StudyInstanceUID) << "the film belongs to the record's study";
    EXPECT_NE(ids[3], info.SOPInstanceUID) << "but is an instance of its own";
    EXPECT_FALSE(ids[3].isEmpty());
    // 128 and 256 cover the full range of 8-bit greys. The record's 2048 and 4096 belong to deeper
    // pixels and would show this page almost black.
    EXPECT_EQ(out[2], QStringLiteral("128 256 False")) << "the source's window and spacing do not apply";
    // Equal hashes show that the greys were stored row by row without being changed, scaled or
    // compressed with loss.
    EXPECT_EQ(out[3], Md5OfPage());

    // The second run of the tool is part of the failure message and is evaluated only when the
    // comparison fails.
    EXPECT_EQ(DciodvfyErrors(path), QSet<QString>()) << RunTool(QStringLiteral("dciodvfy"), {path}).out.toStdString();
}

TEST_F(FilmFile, CtRecordGivesASecondaryCaptureWithThePatient)
{
    // A record with little more than the patient: no window, rescale or UIDs to take over.
    info = IMAGE_INFO();
    info.PatientName = QStringLiteral("FILM^TEST");
    info.PatientID = QStringLiteral("F-123");
    info.Modality = QStringLiteral("CT");
    const QString path = dir.filePath(QStringLiteral("ct_film.dcm"));
    QString error;
    ASSERT_TRUE(film::WriteFilmDicom(page, info, path, &error)) << error.toStdString();
    const auto tags = DumpTags(path);
    ASSERT_TRUE(tags.count(QStringLiteral("(0008,0016)")));
    // dcmdump prints a known UID by name with an equals sign in front. The modality CT in the
    // record must not lead to a CT image class, as a film is a picture of images and not a slice.
    EXPECT_TRUE(tags.at(QStringLiteral("(0008,0016)")).contains(QStringLiteral("=SecondaryCaptureImageStorage")))
        << tags.at(QStringLiteral("(0008,0016)")).toStdString();
    ASSERT_TRUE(tags.count(QStringLiteral("(0010,0010)")));
    EXPECT_TRUE(tags.at(QStringLiteral("(0010,0010)")).startsWith(QStringLiteral("PN [FILM^TEST]")));
    EXPECT_EQ(DciodvfyErrors(path), QSet<QString>()) << RunTool(QStringLiteral("dciodvfy"), {path}).out.toStdString();
}

TEST_F(FilmFile, ColourPictureIsStoredAsItsGrey)
{
    // Width and height differ so that exchanged rows and columns would be seen: 40 x 30 has to
    // come back as 30 rows and 40 columns.
    QImage colour(40, 30, QImage::Format_RGB32);
    colour.fill(qRgb(255, 0, 0));
    // A single pixel with three different channels: (30 + 60 + 90) / 3 = 60. The rest is red and
    // gives 85. In numpy the row comes first, so px[15, 20] is x = 20, y = 15.
    colour.setPixel(0, 0, qRgb(30, 60, 90));
    const QString path = dir.filePath(QStringLiteral("colour.dcm"));
    QString error;
    ASSERT_TRUE(film::WriteFilmDicom(colour, info, path, &error)) << error.toStdString();
    const ToolResult py = Python(QStringLiteral("import sys, pydicom\n"
                                                "ds = pydicom.dcmread(sys.argv[1])\n"
                                                "px = ds.pixel_array\n"
                                                "print(ds.Rows, ds.Columns, ds.BitsAllocated, ds.SamplesPerPixel,\n"
                                                "      ds.PhotometricInterpretation, px[0, 0], px[15, 20])\n"),
                                 {path});
    ASSERT_EQ(py.code, 0) << py.out.toStdString();
    EXPECT_EQ(py.out.trimmed(), QStringLiteral("30 40 8 1 MONOCHROME2 60 85"));
}

TEST_F(FilmFile, ReadOnlyFileIsReplaced)
{
    const QString path = dir.filePath(QStringLiteral("film.dcm"));
    {
        // The inner block closes the file before its attributes change, so the text is on disk and
        // no handle is left open when the film is written.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older print file\n");
    }
    ASSERT_TRUE(ik::SetFileAttributes(path, true, false));
    // Confirms the starting condition. If the attribute had not taken effect, the test would pass
    // without having replaced a read-only file.
    ASSERT_TRUE(ik::IsFileReadOnly(path));
    QString error;
    ASSERT_TRUE(film::WriteFilmDicom(page, info, path, &error)) << error.toStdString();
    const auto tags = DumpTags(path);
    ASSERT_TRUE(tags.count(QStringLiteral("(0028,0010)"))) << "dcmdump reads the new file";
    EXPECT_TRUE(tags.at(QStringLiteral("(0028,0010)")).startsWith(QStringLiteral("US %1").arg(page.height())));
}

TEST_F(FilmFile, NothingWrittenGivesFalseAndTheReason)
{
    // An existing plain file that the first path uses as if it were a folder, so creating anything
    // below it has to fail on any system.
    QFile plain(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString paths[] = {
        dir.filePath(QStringLiteral("plain/film.dcm")),     // the folder is a file
        dir.filePath(QStringLiteral("missing/film.dcm")),   // no such folder
    };
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        QString error;
        EXPECT_FALSE(film::WriteFilmDicom(page, info, path, &error));
        // The message has to name the target file, so that whoever reads it can tell which path
        // could not be written.
        EXPECT_TRUE(error.contains(path)) << error.toStdString();
        EXPECT_FALSE(QFile::exists(path));
    }
    QString error;
    // The folder is writable here, so the missing picture is the one cause of the failure. It has
    // to be reported like the others, and no empty file may be left behind.
    EXPECT_FALSE(film::WriteFilmDicom(QImage(), info, dir.filePath(QStringLiteral("none.dcm")), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("none.dcm"))));
}

} // namespace
