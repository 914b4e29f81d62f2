// The panoramic multi-layer view: the arithmetic as tables, then the pick on a pane of a 1 by 2 grid over a
// pydicom-made 16-bit panorama "PANO_0001.dcm" and its synthetic companion "PANO_Multi-Layer.raw" (31 layers whose
// values say layer, row and column), the layer view in the second pane, the wheel, and the Apply read back by pydicom.
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "CONFIG_INFO.h"
#include "GridPanes.h"
#include "ImageSettings.h"
#include "LogFile.h"
#include "MessageBox.h"
#include "MultiLayer.h"
#include "RecordingBrowser.h"
#include "common/RunTool.h"
#include "common/TestApp.h"
#include "common/ShotPath.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>

#include <memory>

namespace {

using MultiLayer::ShownWidth;

// ---------------------------------------------------------------- the arithmetic

TEST(MultiLayerMath, ShownWidthIsAMultipleOfEightAndNeverPositiveBelowSixteenUnlessEight)
{
    // A width that is a multiple of 8 is kept; any other is rounded down to one and loses 8 more.
    // So 101 gives 96 - 8 = 88, 17 gives 16 - 8 = 8, 15 gives 8 - 8 = 0 and 7 gives 0 - 8 = -8.
    struct Case {
        int region, shown;
        bool usable;
    };
    const Case cases[] = {{101, 88, true}, {100, 88, true}, {96, 96, true}, {97, 88, true}, {24, 24, true},
                          {17, 8, true},   {16, 16, true},  {8, 8, true},   {15, 0, false}, {9, 0, false},
                          {7, -8, false},  {1, -8, false},  {0, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.region);
        EXPECT_EQ(ShownWidth(c.region), c.shown);
        // The cut is shown minus region, so it is zero or negative: 88 - 101 = -13.
        EXPECT_EQ(MultiLayer::WidthCut(c.region), c.shown - c.region);
        EXPECT_EQ(MultiLayer::RegionUsable(c.region, 10), c.usable);
    }
    // A good width does not help a region without rows.
    EXPECT_FALSE(MultiLayer::RegionUsable(24, 0));
    // 31 layers of two-byte pixels at 2900 by 1400 make 251,720,000 bytes.
    EXPECT_EQ(MultiLayer::LayerFileBytes(2900, 1400), qint64(31) * 2900 * 1400 * 2);
}

TEST(MultiLayerMath, CopyLayerRegionTakesRowsAndColumnsAndZeroesWhatLiesOutside)
{
    const int w = 10, h = 6;
    // The + 1 keeps every source value above zero, so a zero in the output can only mean a place
    // outside the layer.
    std::vector<uint16_t> layer(size_t(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            layer[size_t(y * w + x)] = uint16_t(100 * y + x + 1);
    // In turn: a region inside, the whole layer, one past the bottom right corner, one before the
    // top left corner, and one wholly outside.
    const QRect regions[] = {QRect(2, 1, 4, 3), QRect(0, 0, 10, 6), QRect(7, 4, 5, 4), QRect(-2, -1, 3, 3),
                             QRect(20, 20, 2, 2)};
    for (const QRect& r : regions) {
        SCOPED_TRACE(QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString());
        // Filled with 0xFFFF, a value the layer does not contain, so a pixel the copy skips fails
        // instead of passing as zero.
        std::vector<uint16_t> out(size_t(r.width() * r.height()), 0xFFFF);
        MultiLayer::CopyLayerRegion(layer.data(), w, h, r, out.data());
        for (int y = 0; y < r.height(); ++y)
            for (int x = 0; x < r.width(); ++x) {
                const int sx = r.x() + x, sy = r.y() + y;
                // For the region at (-2, -1), output pixel (2, 1) is source (0, 0) and must be 1,
                // while output (0, 0) lies outside and must be 0.
                const uint16_t want = sx >= 0 && sx < w && sy >= 0 && sy < h ? uint16_t(100 * sy + sx + 1) : 0;
                ASSERT_EQ(out[size_t(y * r.width() + x)], want) << x << "," << y;
            }
    }
}

// Layers of a 20 x 5 region whose values are 1000 * layer + 10 * row + column.
std::vector<std::vector<uint16_t>> SmallLayers(int w, int h)
{
    // The largest value for 20 by 5 is 30000 + 40 + 19 = 30059, which fits 16 bits. Columns from
    // 10 up repeat values of the next row, but the 8 shown columns stay distinct.
    std::vector<std::vector<uint16_t>> layers(31, std::vector<uint16_t>(size_t(w * h)));
    for (int l = 0; l < 31; ++l)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                layers[size_t(l)][size_t(y * w + x)] = uint16_t(1000 * l + 10 * y + x);
    return layers;
}

TEST(MultiLayerMath, ComposeLayerJoinsTheBorderToTheStandardLayer)
{
    const int w = 20, h = 5;  // 20 columns show 8
    const auto layers = SmallLayers(w, h);
    struct Case {
        int layer;
        int borderSource;  // -1: mean of the layer and layer 15
    };
    // Layers 14 and 16 are the special neighbours of layer 15; the rest take the mean. For layer
    // 15 the mean with itself changes nothing.
    const Case cases[] = {{15, -1}, {14, 14}, {16, 15}, {0, -1}, {30, -1}, {20, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layer);
        EXPECT_EQ(MultiLayer::BorderSourceLayer(c.layer), c.borderSource);
        const std::vector<uint16_t> shown = MultiLayer::ComposeLayer(layers, c.layer, w, h);
        const int sw = ShownWidth(w);
        ASSERT_EQ(sw, 8);
        ASSERT_EQ(shown.size(), size_t(sw * h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < sw; ++x) {
                const int own = 1000 * c.layer + 10 * y + x;
                // The border is one pixel wide and runs round the shown part, so its right edge is
                // column 7 and not column 19 of the region.
                const bool border = y == 0 || y == h - 1 || x == 0 || x == sw - 1;
                // The top left pixel of layer 20 is 20000 in its own layer and 15000 in layer 15,
                // so the joined value is 17500; for layer 0 it is 7500.
                int want = own;
                if (border)
                    want = c.borderSource >= 0 ? 1000 * c.borderSource + 10 * y + x : (own + 15000 + 10 * y + x) / 2;
                ASSERT_EQ(shown[size_t(y * sw + x)], want) << x << "," << y;
            }
    }
    // No layers (an unusable layer file): a black region of the shown size; an unusable width: nothing.
    const auto black = MultiLayer::ComposeLayer({}, 15, w, h);
    ASSERT_EQ(black.size(), size_t(8 * h));
    EXPECT_TRUE(std::all_of(black.begin(), black.end(), [](uint16_t v) { return v == 0; }));
    // 12 columns round down to 8 and lose 8 more, which leaves nothing to show even though layers
    // are given.
    EXPECT_TRUE(MultiLayer::ComposeLayer(layers, 15, 12, h).empty());
}

TEST(MultiLayerMath, WriteRegionBackReplacesOnlyTheShownColumns)
{
    const int fw = 12, fh = 6;
    struct Case {
        int left, top, sw, h;
    };
    // The first region lies inside the 12 by 6 image. The second reaches past its right and bottom
    // edges, so only columns 6 to 11 of rows 4 and 5 may change. The third is a single row in the
    // corner.
    const Case cases[] = {{2, 1, 8, 3}, {6, 4, 8, 3}, {0, 0, 8, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left * 100 + c.top);
        // The image holds 7 everywhere and the region counts up from 500, so a replaced pixel
        // cannot be mistaken for an untouched one.
        std::vector<uint16_t> full(size_t(fw * fh), 7);
        std::vector<uint16_t> shown(size_t(c.sw * c.h));
        for (size_t i = 0; i < shown.size(); ++i)
            shown[i] = uint16_t(500 + i);
        MultiLayer::WriteRegionBack(full, fw, fh, c.left, c.top, shown, c.sw, c.h);
        for (int y = 0; y < fh; ++y)
            for (int x = 0; x < fw; ++x) {
                const bool in = x >= c.left && x < c.left + c.sw && y >= c.top && y < c.top + c.h;
                // The source row length stays sw even where the region is clipped: for the second
                // case, pixel (11, 5) takes index 1 * 8 + 5 and must be 513.
                const uint16_t want = in ? uint16_t(500 + (y - c.top) * c.sw + (x - c.left)) : uint16_t(7);
                ASSERT_EQ(full[size_t(y * fw + x)], want) << x << "," << y;
            }
    }
}

// ---------------------------------------------------------------- the pane and the grid

constexpr int kW = 240;  // panorama size; the panes are as large, so the image is shown at zoom 1 from (0, 0)
constexpr int kH = 120;

// Layer file values: the layer in the top five bits, then row (mod 32) and column (mod 64).
uint16_t LayerValue(int layer, int row, int col) { return uint16_t(layer * 2048 + (row % 32) * 64 + (col % 64)); }
// The same formula stands in the Python script of SetUp, so the two must change together. Values
// run from 1000 to 1899.
uint16_t PanoValue(int row, int col) { return uint16_t(1000 + (row * 7 + col * 3) % 900); }

// Lays the layers end to end, each row by row, as two-byte values in the host's byte order; 31
// layers make 1,785,600 bytes. The bias shifts every value, which makes a second file that can be
// told from the first.
QByteArray LayerFile(int layers = 31, int bias = 0)
{
    QByteArray raw;
    raw.resize(qsizetype(layers) * kW * kH * 2);
    auto* p = reinterpret_cast<uint16_t*>(raw.data());
    for (int l = 0; l < layers; ++l)
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                *p++ = uint16_t(LayerValue(l, y, x) + bias);
    return raw;
}

// The pixels of a DICOM file as pydicom reads them, row by row.
std::vector<uint16_t> PydicomPixels(const QString& dcm, const QString& dump)
{
    // Reading through pydicom keeps the check independent of the viewer's own DICOM code. The
    // pixels travel through a dump file as little-endian 16-bit values, and the printed line
    // carries the columns, the rows and the type.
    const ToolResult r = Python(QStringLiteral("import sys, pydicom\n"
                                               "a = pydicom.dcmread(sys.argv[1]).pixel_array\n"
                                               "open(sys.argv[2], 'wb').write(a.astype('<u2').tobytes())\n"
                                               "print(a.shape[1], a.shape[0], a.dtype)\n"),
                                {dcm, dump});
    EXPECT_EQ(r.code, 0) << r.out.toStdString();
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("%1 %2 uint16").arg(kW).arg(kH))) << r.out.toStdString();
    QFile f(dump);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // The bytes are copied into a vector of 16-bit values; two bytes make one pixel, so the caller
    // can compare the length with kW * kH.
    const QByteArray b = f.readAll();
    std::vector<uint16_t> px(size_t(b.size() / 2));
    std::memcpy(px.data(), b.constData(), px.size() * 2);
    return px;
}

// Hashes the whole file, header included, so an equal hash means that no byte of the stored file
// changed. A file that cannot be opened gives an empty array.
QByteArray Sha(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Builds a temporary patient folder with the panorama and its layer file, and a grid whose first
// pane shows the panorama. Drag makes a pick there, Wheel changes the layer over the second pane,
// and RefreshLayerView rebuilds the region image. It is a struct so that the case tables can reach
// its members from their lambdas.
struct MultiLayerView : ::testing::Test {
    void SetUp() override
    {
        TestApp();
        tz::SetMessageBoxRecording(true, [](const tz::MessageBoxCall&) { return IDOK; });
        tz::ClearRecordedMessageBoxes();
        ASSERT_TRUE(store.isValid());
        tz::ImageSettings::Reload();
        // The log path is global to the program, so the old one is kept for TearDown to restore.
        previousLog = DayLogPath();
        logPath = store.filePath(QStringLiteral("day.txt"));
        SetDayLogPath(logPath);
        folder = store.filePath(QStringLiteral("P1"));
        ASSERT_TRUE(QDir().mkpath(folder));
        pano = folder + QStringLiteral("/PANO_0001.dcm");
        raw = folder + QStringLiteral("/PANO_Multi-Layer.raw");
        // The script gets the path, width and height as arguments and writes an uncompressed
        // 16-bit DICOM file whose pixels follow PanoValue.
        const ToolResult r = Python(
            QStringLiteral(
                "import sys, numpy, pydicom\n"
                "from pydicom.dataset import Dataset, FileMetaDataset\n"
                "from pydicom.uid import ExplicitVRLittleEndian, generate_uid\n"
                "w, h = int(sys.argv[2]), int(sys.argv[3])\n"
                "y, x = numpy.mgrid[0:h, 0:w]\n"
                "px = (1000 + (y * 7 + x * 3) % 900).astype(numpy.uint16)\n"
                "m = FileMetaDataset()\n"
                "m.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.1.1'\n"
                "m.MediaStorageSOPInstanceUID = generate_uid()\n"
                "m.TransferSyntaxUID = ExplicitVRLittleEndian\n"
                "ds = Dataset()\n"
                "ds.file_meta = m\n"
                "ds.SOPClassUID = m.MediaStorageSOPClassUID\n"
                "ds.SOPInstanceUID = m.MediaStorageSOPInstanceUID\n"
                "ds.StudyInstanceUID = generate_uid()\n"
                "ds.SeriesInstanceUID = generate_uid()\n"
                "ds.Modality = 'PX'\n"
                "ds.PatientName = 'Layer^Test'\n"
                "ds.PatientID = 'P1'\n"
                "ds.Rows, ds.Columns = h, w\n"
                "ds.SamplesPerPixel = 1\n"
                "ds.PhotometricInterpretation = 'MONOCHROME2'\n"
                "ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 0\n"
                "ds.PixelSpacing = ['0.1', '0.1']\n"
                "ds.WindowCenter, ds.WindowWidth = 1450, 900\n"
                "ds.PixelData = px.tobytes()\n"
                "ds.is_little_endian, ds.is_implicit_VR = True, False\n"
                "ds.save_as(sys.argv[1], write_like_original=False)\n"),
            {pano, QString::number(kW), QString::number(kH)});
        ASSERT_EQ(r.code, 0) << r.out.toStdString();
        WriteRaw(raw, LayerFile());

        grid = std::make_unique<CImageViewWnd>();
        grid->SetBrowser(&browser);
        grid->Config()->m_strImagePath = store.path();
        AddGridPanes(grid.get(), 1, 2);
        // One by two here means two rows, and the layer view needs the second one.
        ASSERT_EQ(grid->m_nRows, 2);
        // The panorama layout of a multi-layer panorama: 1 by 2, shown in the first pane.
        grid->m_nViewMode = kModePano;
        grid->m_bTempLayout = true;
        // Pane and image have the same size, so pane coordinates are image coordinates. The tests
        // rely on this when they pass a region straight to Drag.
        grid->Pane(0)->setGeometry(0, 0, kW, kH);
        grid->Pane(1)->setGeometry(0, kH + 2, kW, kH);
        auto* image = new CMedImage;
        ASSERT_TRUE(image->LoadImageFile(pano, QString())) << image->m_strMessage.toStdString();
        // From here the grid holds the image and frees it at its own end; the fixture keeps no
        // pointer and reaches it through m_arrLoaded.
        grid->m_arrLoaded.push_back(image);
        grid->Pane(0)->SetImage(image, true, false);
        // At another zoom the regions expected by the tests would not match the dragged points.
        ASSERT_DOUBLE_EQ(image->m_dZoom, 1.0);
        // The grid's drop handler makes the layer view on the release that ends a pick (loading guard set).
        grid->m_onWindowProc = [this](UINT message, WPARAM wParam, LPARAM) {
            // The hook counts the layer steps that wheel turns send and, below, the Apply
            // messages; the tests compare both counts.
            if (message == WM_CONSULT_STEP && wParam == 99)
                ++layerSteps;
            if (message == WM_PANE_APPLY_LAYER)
                ++applies;
        };
    }
    void TearDown() override
    {
        // The hook refers to the fixture's counters, so it is removed before the grid is destroyed
        // and can send last messages.
        if (grid) {
            grid->m_onWindowProc = nullptr;
            grid.reset();
        }
        // A test that stops early may leave the folder read-only, and then the temporary directory
        // could not be removed.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        SetDayLogPath(previousLog);
        tz::SetMessageBoxRecording(false);
    }

    // The ASSERTs end just this helper when they fail; the test is marked as failed, but its body
    // goes on.
    static void WriteRaw(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    CImageWnd* First() const { return grid->Pane(0); }
    CImageWnd* Second() const { return grid->Pane(1); }
    CMedImage* Panorama() const { return grid->m_arrLoaded.front(); }

    static void Mouse(QWidget* w, QEvent::Type type, QPoint at)
    {
        // As Qt reports it, the held buttons are those after the event: the left one on a press,
        // none on a release.
        const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
        QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton, held, Qt::NoModifier);
        // sendEvent delivers at once, so the effect can be checked as soon as the call returns.
        QApplication::sendEvent(w, &e);
    }
    // A left drag on the first pane from a to b.
    void Drag(QPoint a, QPoint b)
    {
        // No move events are sent; the press and release points alone decide the region. A release
        // at top left plus (101, 50) gives 101 columns and 50 rows.
        Mouse(First(), QEvent::MouseButtonPress, a);
        Mouse(First(), QEvent::MouseButtonRelease, b);
    }
    // A wheel turn over the second pane (away from the user raises the layer).
    void Wheel(bool away)
    {
        const QPointF at(20, 20);
        // 120 is the angle delta of one wheel notch, so each call is one step.
        QWheelEvent e(at, Second()->mapToGlobal(at), QPoint(), QPoint(0, away ? 120 : -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(Second(), &e);
    }
    QPushButton* ApplyButton() const
    {
        // The button is found by its object name, the command id, among the direct children of the
        // second pane; null means the pane has no such button.
        return Second()->findChild<QPushButton*>(QString::number(kCmdApplyLayer), Qt::FindDirectChildrenOnly);
    }
    // Deferred deletions wait for an event loop, which these tests do not run, so objects given up
    // earlier go only when this is called.
    static void FlushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // The region shown for a layer: columns [left, left + shown) of rows [top, top + height), border joined.
    static std::vector<uint16_t> Expected(int layer, const QRect& region)
    {
        const int w = region.width();
        // The width rule is written out again instead of calling ShownWidth, so a mistake there
        // cannot hide in the expected values too. 101 columns give 88.
        const int sw = w % 8 == 0 ? w : w / 8 * 8 - 8;
        std::vector<uint16_t> out(size_t(sw * region.height()));
        // Layers 14 and 16 take their border from layers 14 and 15; every other one from the mean with layer 15.
        const int src = layer == 14 ? 14 : layer == 16 ? 15 : -1;
        for (int y = 0; y < region.height(); ++y)
            for (int x = 0; x < sw; ++x) {
                // The pixel values encode panorama rows and columns, so the region's offset has to
                // be added before LayerValue is asked.
                const int r = region.top() + y, c = region.left() + x;
                uint16_t v = LayerValue(layer, r, c);
                // The frame follows the shown width, not the dragged one. The mean is taken in
                // int, because the sum of two layers, such as 61440 + 30720, does not fit 16 bits.
                if (y == 0 || y == region.height() - 1 || x == 0 || x == sw - 1)
                    v = src >= 0 ? LayerValue(src, r, c) : uint16_t((LayerValue(layer, r, c) + LayerValue(15, r, c)) / 2);
                out[size_t(y * sw + x)] = v;
            }
        return out;
    }
    static std::vector<uint16_t> Pixels(HIGEAR h)
    {
        int w = 0, hh = 0;
        // An invalid image gives an empty vector, which then fails the comparison with the
        // expected pixels.
        if (!ik::ImageInfo(h, &w, &hh, nullptr))
            return {};
        std::vector<uint16_t> px(size_t(w * hh));
        // Rows are fetched one at a time into a buffer without gaps, so pixel (x, y) is at y * w +
        // x, as in Expected.
        for (int y = 0; y < hh; ++y)
            ik::RowGet(h, y, px.data() + size_t(y * w));
        return px;
    }
    QString Log() const
    {
        QFile f(logPath);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const QByteArray b = f.readAll();
        // The log is read as UTF-16, so the length is half the number of bytes.
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(b.constData()), b.size() / 2);
    }
    QStringList FolderEntries() const
    {
        // Hidden entries are listed too, since a leftover temporary file may start with a dot.
        // Sorting by name makes two listings comparable.
        return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Declared before the grid and so destroyed after it; the folder outlasts whatever uses its
    // files.
    QTemporaryDir store;
    QString folder, pano, raw, logPath, previousLog;
    RecordingBrowser browser;
    std::unique_ptr<CImageViewWnd> grid;
    int layerSteps = 0;
    int applies = 0;
};

TEST_F(MultiLayerView, PickShowsLayerFifteenOfTheRegionInTheSecondPaneWithItsApplyButton)
{
    // Listed after the panorama was loaded, so files made by the load are already in it and a
    // difference later comes from the pick.
    const QStringList before = FolderEntries();
    const QRect region(23, 11, 101, 50);
    Drag(region.topLeft(), region.topLeft() + QPoint(101, 50));

    CImageWnd* first = First();
    EXPECT_TRUE(first->m_bMultiLayerActive);
    EXPECT_TRUE(first->m_bMultiLayerShown);
    EXPECT_FALSE(first->m_bLayerLoading);
    EXPECT_EQ(first->m_nCurrentLayer, 15);
    EXPECT_EQ(first->m_nLayerCount, 31);
    EXPECT_EQ(first->m_rcLayerImage, region);
    EXPECT_EQ(first->m_nRegionWidth, 101);
    EXPECT_EQ(first->m_nRegionHeight, 50);
    // The cut is kept as a negative number, here -13, while m_nRegionWidth keeps the full 101
    // columns that were dragged.
    EXPECT_EQ(first->m_nWidthCut, 88 - 101);
    EXPECT_EQ(first->m_LayerBuffers.size(), 31u);

    // The region image is the panorama's: 88 columns of layer 15 (its border joined to itself).
    CMedImage* image = Panorama();
    ASSERT_TRUE(ik::ImageIsValid(image->m_hLayerImage));
    int w = 0, h = 0;
    ik::ImageInfo(image->m_hLayerImage, &w, &h, nullptr);
    EXPECT_EQ(w, 88);
    EXPECT_EQ(h, 50);
    EXPECT_EQ(Pixels(image->m_hLayerImage), Expected(15, region));
    // Its window is the region's own range.
    const ik::DisplayState* d = ik::Display(image->m_hLayerImage);
    ASSERT_NE(d, nullptr);
    const auto expected = Expected(15, region);
    const auto [lo, hi] = std::minmax_element(expected.begin(), expected.end());
    // The shown part crosses rows 31 and 32 and columns 63 and 64, so it holds both ends of layer
    // 15: 30720 and 32767. The width is 2047 and the centre (32767 + 30720 + 1) / 2 = 31744.
    EXPECT_EQ(d->width, *hi - *lo);
    EXPECT_EQ(d->center, (*hi + *lo + 1) / 2);

    // The layer view shows that image in the second pane, with "Apply" at its bottom right.
    CMedImage* view = grid->m_pLayerView;
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(Second()->Image(), view);
    EXPECT_TRUE(view->m_bLayerView);
    // Both images hold the same handle. The panorama owns it, and the view must not free it.
    EXPECT_EQ(view->m_hImage, image->m_hLayerImage);
    EXPECT_TRUE(view->m_strFilePath.isEmpty());
    EXPECT_EQ(Second()->m_nRegionWidth, 101);
    EXPECT_FALSE(Second()->m_bMultiLayerActive);
    QPushButton* apply = ApplyButton();
    ASSERT_NE(apply, nullptr);
    EXPECT_EQ(apply, grid->m_pApplyButton);
    EXPECT_EQ(apply->text(), QStringLiteral("Apply"));
    // The button is 65 by 25 and keeps 5 pixels from the right and bottom edges, so in this pane
    // it starts at (170, 90).
    EXPECT_EQ(apply->geometry(), QRect(kW - 70, kH - 30, 65, 25));

    // Logged; nothing written beside the stored file.
    EXPECT_TRUE(Log().contains(QStringLiteral("LB1 multi"))) << Log().toStdString();
    EXPECT_EQ(FolderEntries(), before);

    // The layer view paints the region in the middle of the second pane; the first pane labels the layer.
    const QString shot = TestShotPath(QStringLiteral("tz_multilayer_view.png"));
    EXPECT_TRUE(Second()->grab().save(shot));
    EXPECT_TRUE(First()->grab().save(TestShotPath(QStringLiteral("tz_multilayer_pick.png"))));
    const QImage grabbed(shot);
    ASSERT_EQ(grabbed.size(), QSize(kW, kH));
    EXPECT_NE(grabbed.pixelColor(kW / 2, kH / 2), QColor(Qt::black));
    // Two different colours inside the region show that an image was painted and not a flat fill.
    EXPECT_NE(grabbed.pixelColor(kW / 2, kH / 2), grabbed.pixelColor(kW / 2 + 9, kH / 2 + 7));
}

TEST_F(MultiLayerView, WheelOnTheLayerViewStepsTheLayerAndStopsAtZeroAndThirty)
{
    const QRect region(40, 30, 64, 40);
    // 64 is a multiple of 8, so no column is cut and the shown region equals the dragged one.
    Drag(region.topLeft(), region.topLeft() + QPoint(64, 40));
    ASSERT_NE(grid->m_pLayerView, nullptr);
    CMedImage* image = Panorama();

    Wheel(true);
    // The turn changes the number in the second pane; RefreshLayerView then carries it to the
    // first pane and composes the region image again.
    EXPECT_EQ(Second()->m_nCurrentLayer, 16);
    EXPECT_EQ(layerSteps, 1);
    grid->RefreshLayerView();
    EXPECT_EQ(First()->m_nCurrentLayer, 16);
    // Layer 16 inside, its border from layer 15.
    EXPECT_EQ(Pixels(image->m_hLayerImage), Expected(16, region));
    EXPECT_EQ(grid->m_pLayerView->m_hImage, image->m_hLayerImage);

    // While a refresh runs, another is ignored.
    grid->m_bLayerBusy = true;
    Wheel(true);
    grid->RefreshLayerView();
    EXPECT_EQ(First()->m_nCurrentLayer, 16);
    grid->m_bLayerBusy = false;

    // Twenty turns are more than layer 30 is away, so the surplus has to be swallowed at the top;
    // the forty turns down do the same at layer 0.
    for (int i = 0; i < 20; ++i)
        Wheel(true);
    EXPECT_EQ(Second()->m_nCurrentLayer, 30);
    grid->RefreshLayerView();
    EXPECT_EQ(First()->m_nCurrentLayer, 30);
    EXPECT_EQ(Pixels(image->m_hLayerImage), Expected(30, region));

    for (int i = 0; i < 40; ++i)
        Wheel(false);
    EXPECT_EQ(Second()->m_nCurrentLayer, 0);
    grid->RefreshLayerView();
    EXPECT_EQ(Pixels(image->m_hLayerImage), Expected(0, region));
    // Each turn sends a step, also while busy or at an end: 1 + 1 + 20 + 40 = 62.
    EXPECT_EQ(layerSteps, 62);

    // The pick pane's own wheel steps its layer within the layers while the pick lasts, and nothing else.
    Wheel(true);
    grid->RefreshLayerView();
    ASSERT_TRUE(First()->m_bMultiLayerActive);
    // Kept to show that the wheel changes the layer and not the zoom while the pick is active.
    const double zoom = image->m_dZoom;
    for (int i = 0; i < 40; ++i) {
        const QPointF at(10, 10);
        QWheelEvent e(at, First()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(First(), &e);
    }
    EXPECT_EQ(First()->m_nCurrentLayer, 30);
    EXPECT_EQ(image->m_dZoom, zoom);

    // A click ends the pick and leaves the region and its layer as they are.
    const std::vector<uint16_t> shown = Pixels(image->m_hLayerImage);
    // Press and release at the same point make a click, not a new region.
    Drag(QPoint(50, 50), QPoint(50, 50));
    EXPECT_FALSE(First()->m_bMultiLayerActive);
    EXPECT_TRUE(First()->m_bMultiLayerShown);
    EXPECT_EQ(First()->m_nCurrentLayer, 30);
    EXPECT_EQ(Pixels(image->m_hLayerImage), shown);
}

TEST_F(MultiLayerView, ApplyWritesTheShownRegionIntoThePanoramaFile)
{
    const std::vector<uint16_t> original = PydicomPixels(pano, store.filePath(QStringLiteral("before.raw")));
    ASSERT_EQ(original.size(), size_t(kW * kH));
    // Checks that script and PanoValue agree before the test builds on them: 1000 + 35 + 27 =
    // 1062.
    ASSERT_EQ(original[size_t(5 * kW + 9)], PanoValue(5, 9));

    const QRect region(30, 20, 101, 60);
    Drag(region.topLeft(), region.topLeft() + QPoint(101, 60));
    // Five turns lead from layer 15 to 20, whose values lie far above the panorama's 1000 to 1899.
    for (int i = 0; i < 5; ++i)
        Wheel(true);
    grid->RefreshLayerView();
    ASSERT_EQ(First()->m_nCurrentLayer, 20);
    const std::vector<uint16_t> shown = Expected(20, region);

    QPushButton* apply = ApplyButton();
    ASSERT_NE(apply, nullptr);
    apply->click();
    EXPECT_EQ(applies, 1);
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());

    const std::vector<uint16_t> after = PydicomPixels(pano, store.filePath(QStringLiteral("after.raw")));
    ASSERT_EQ(after.size(), original.size());
    const int sw = 88;  // 101 columns show 88
    int inside = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // Only the 88 shown columns, 30 to 117, are written; the other 13 that were dragged
            // keep the panorama's pixels.
            const bool in = x >= region.left() && x < region.left() + sw && y >= region.top() &&
                            y < region.top() + region.height();
            const uint16_t want = in ? shown[size_t((y - region.top()) * sw + (x - region.left()))]
                                     : original[size_t(y * kW + x)];
            ASSERT_EQ(after[size_t(y * kW + x)], want) << x << "," << y;
            inside += in;
        }
    // Counting the replaced pixels makes sure that the whole region lay inside the image and was
    // compared: 5280 of them.
    EXPECT_EQ(inside, 88 * 60);

    // The view, its button and the region image are gone; the panorama shows the new pixels.
    FlushDeletes();
    // The view and its button are checked after the deferred deletions have run.
    EXPECT_EQ(grid->m_pLayerView, nullptr);
    EXPECT_EQ(grid->m_pApplyButton, nullptr);
    EXPECT_EQ(ApplyButton(), nullptr);
    EXPECT_EQ(Second()->Image(), nullptr);
    EXPECT_EQ(Panorama()->m_hLayerImage, 0u);
    EXPECT_TRUE(First()->m_LayerBuffers.empty());
    EXPECT_FALSE(First()->m_bMultiLayerShown);
    // The image in memory must match the file, or the pane would show something other than what
    // was stored.
    const std::vector<uint16_t> held = Pixels(Panorama()->m_hImage);
    EXPECT_EQ(held, after);
    // Nothing left beside the stored file but the file, its companion and the side copies the load made.
    for (const QString& name : FolderEntries())
        EXPECT_FALSE(name.startsWith(QLatin1Char('.'))) << name.toStdString();
}

TEST_F(MultiLayerView, FailedApplySaveIsReportedAndTheStoredFileStaysAsItWas)
{
    const QByteArray sha = Sha(pano);
    const QRect region(10, 10, 48, 30);
    Drag(region.topLeft(), region.topLeft() + QPoint(48, 30));
    ASSERT_NE(ApplyButton(), nullptr);
    // Nothing can be written beside the file: the folder is read-only, and (as root ignores that) no file may grow
    // past 16 KB while the Apply runs; the panorama takes more than 57 KB.
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // Only the soft limit is lowered; the hard limit stays, so the old value can be set again
    // afterwards.
    small.rlim_cur = 16 * 1024;
    // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit fail with an
    // error that the save can report.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    ApplyButton()->click();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit, signal handler and permissions are restored before the first ASSERT that follows,
    // since an early return would leave them changed for later tests.
    std::signal(SIGXFSZ, previous);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    ASSERT_EQ(tz::RecordedMessageBoxes().size(), 1u);
    EXPECT_TRUE(tz::RecordedMessageBoxes().front().text.contains(QStringLiteral("could not be saved")))
        << tz::RecordedMessageBoxes().front().text.toStdString();
    EXPECT_TRUE(Log().contains(QStringLiteral("Multi-Layer apply"))) << Log().toStdString();
    EXPECT_EQ(Sha(pano), sha);
    for (const QString& name : FolderEntries())
        EXPECT_FALSE(name.startsWith(QLatin1Char('.')) || name.contains(QStringLiteral("_Temp"))) << name.toStdString();
}

TEST_F(MultiLayerView, LayerFileOfTheWrongSizeLeavesTheRegionBlackAndCannotBeApplied)
{
    // One value short of 31 layers.
    QByteArray bytes = LayerFile();
    // One value is two bytes. The size must match exactly, so even this small loss rejects the
    // whole file.
    bytes.chop(2);
    WriteRaw(raw, bytes);
    const QByteArray sha = Sha(pano);
    const QRect region(20, 20, 64, 32);
    Drag(region.topLeft(), region.topLeft() + QPoint(64, 32));

    EXPECT_TRUE(First()->m_LayerBuffers.empty());
    EXPECT_EQ(First()->m_nLayerCount, 0);
    const std::vector<uint16_t> black = Pixels(Panorama()->m_hLayerImage);
    ASSERT_EQ(black.size(), size_t(64 * 32));
    EXPECT_TRUE(std::all_of(black.begin(), black.end(), [](uint16_t v) { return v == 0; }));
    EXPECT_TRUE(Log().contains(QStringLiteral("31 layers of %1x%2 need").arg(kW).arg(kH))) << Log().toStdString();
    // With no layers loaded, a wheel turn and a refresh must get by without any buffers to read.
    Wheel(true);
    grid->RefreshLayerView();

    ASSERT_NE(ApplyButton(), nullptr);
    ApplyButton()->click();
    // Apply answers with one refusal, so the black region is not written into the panorama.
    ASSERT_EQ(tz::RecordedMessageBoxes().size(), 1u);
    EXPECT_TRUE(tz::RecordedMessageBoxes().front().text.contains(QStringLiteral("cannot be applied")));
    EXPECT_EQ(Sha(pano), sha);
}

TEST_F(MultiLayerView, TheCompanionIsTheExactNameNotAnyLayerFileNamedAlike)
{
    // A file that sorts first and carries the base name, with other values: not the companion.
    WriteRaw(folder + QStringLiteral("/A_PANO_Multi-Layer.raw"), LayerFile(31, 5));
    const QRect region(16, 8, 32, 16);
    Drag(region.topLeft(), region.topLeft() + QPoint(32, 16));
    // The other file's values are 5 higher, so picking it would show in every pixel.
    EXPECT_EQ(Pixels(Panorama()->m_hLayerImage), Expected(15, region));

    // Without the companion, a panorama is no multi-layer panorama: no pick.
    ASSERT_TRUE(QFile::remove(raw));
    // The flag is still set from the pick above; it is cleared by hand so that the drag below has
    // to set it for the check to fail.
    First()->m_bMultiLayerShown = false;
    Drag(QPoint(50, 50), QPoint(100, 90));
    EXPECT_FALSE(First()->m_bMultiLayerActive);
    EXPECT_FALSE(First()->m_bMultiLayerShown);
}

TEST_F(MultiLayerView, PickNeedsTheSelectToolTwoRowsAndADrag)
{
    struct Case {
        const char* name;
        // Breaks one condition of a pick and leaves the others in order. The first two cases
        // change nothing, because there the drag itself is at fault.
        std::function<void(MultiLayerView&)> arrange;
        QPoint a, b;
    };
    const Case cases[] = {
        {"a click", [](MultiLayerView&) {}, QPoint(40, 40), QPoint(40, 40)},
        {"a flat drag", [](MultiLayerView&) {}, QPoint(40, 40), QPoint(140, 40)},
        {"one row", [](MultiLayerView& f) { f.grid->m_nRows = 1; }, QPoint(40, 40), QPoint(140, 80)},
        {"a layer view", [](MultiLayerView& f) { f.Panorama()->m_bLayerView = true; }, QPoint(40, 40), QPoint(140, 80)},
        {"the zoom mode", [](MultiLayerView& f) { f.First()->m_nMouseMode = kMouseZoom; }, QPoint(40, 40), QPoint(140, 80)},
        {"the arrow tool", [](MultiLayerView& f) { f.First()->m_nTool = kToolArrow; }, QPoint(40, 40), QPoint(140, 80)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round restores what an earlier case may have changed, so one case cannot make the
        // next one pass.
        First()->m_nTool = kToolSelect;
        First()->m_nMouseMode = kMouseDraw;
        grid->m_nRows = 2;
        Panorama()->m_bLayerView = false;
        c.arrange(*this);
        Drag(c.a, c.b);
        EXPECT_FALSE(First()->m_bMultiLayerShown);
        EXPECT_FALSE(ik::ImageIsValid(Panorama()->m_hLayerImage));
        EXPECT_EQ(grid->m_pLayerView, nullptr);
    }
}

TEST_F(MultiLayerView, RegionUnderSixteenColumnsIsRefusedNeverShownZeroWide)
{
    // These widths show 0 or -8 columns by the rule of ShownWidth. 8 is left out because it is a
    // multiple and can be shown.
    for (int width : {1, 5, 9, 12, 15}) {
        SCOPED_TRACE(width);
        Drag(QPoint(30, 30), QPoint(30 + width, 70));
        EXPECT_FALSE(First()->m_bMultiLayerShown);
        EXPECT_FALSE(First()->m_bLayerLoading);
        EXPECT_FALSE(ik::ImageIsValid(Panorama()->m_hLayerImage));
        EXPECT_EQ(grid->m_pLayerView, nullptr);
    }
    EXPECT_TRUE(Log().contains(QStringLiteral("too small"))) << Log().toStdString();
    // Eight columns show as they are; sixteen too.
    for (int width : {8, 16}) {
        SCOPED_TRACE(width);
        Drag(QPoint(30, 30), QPoint(30 + width, 70));
        // The fixture is the same, so this also shows that refused drags do not block a later
        // pick.
        ASSERT_TRUE(First()->m_bMultiLayerShown);
        int w = 0, h = 0;
        ik::ImageInfo(Panorama()->m_hLayerImage, &w, &h, nullptr);
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, 40);
    }
}

TEST_F(MultiLayerView, EachPickReplacesTheViewAndButtonAndTheRegionImageKeepsOneOwner)
{
    // The second and third regions are equal, so picking the same place again is covered as well.
    // The last one is 33 wide and shows 32 - 8 = 24 columns.
    const QRect regions[] = {QRect(10, 10, 64, 40), QRect(20, 30, 101, 50), QRect(20, 30, 101, 50),
                             QRect(5, 5, 200, 100), QRect(60, 40, 33, 20)};
    for (const QRect& r : regions) {
        Drag(r.topLeft(), r.topLeft() + QPoint(r.width(), r.height()));
        // Each pick starts at layer 15 again, so one turn leads to 16 whatever the round before
        // did.
        Wheel(true);
        grid->RefreshLayerView();
        FlushDeletes();
        ASSERT_NE(grid->m_pLayerView, nullptr);
        EXPECT_EQ(grid->m_pLayerView->m_hImage, Panorama()->m_hLayerImage);
        // More than one button would mean that an earlier pick left its own behind.
        EXPECT_EQ(Second()->findChildren<QPushButton*>().size(), 1);
        EXPECT_EQ(ApplyButton(), grid->m_pApplyButton);
        EXPECT_EQ(Pixels(Panorama()->m_hLayerImage),
                  Expected(16, QRect(r.topLeft(), QSize(r.width(), r.height()))));
    }
    // Letting the view go leaves the panorama's region image alone.
    const HIGEAR region = Panorama()->m_hLayerImage;
    grid->ReleaseLayerView();
    FlushDeletes();
    EXPECT_TRUE(ik::ImageIsValid(region));
    EXPECT_EQ(Second()->Image(), nullptr);
    EXPECT_EQ(ApplyButton(), nullptr);
    // A second release finds no view and must do nothing.
    grid->ReleaseLayerView();

    // A last pick whose view lives on into the grid's end: the panorama and the view are freed once each.
    Drag(QPoint(10, 10), QPoint(74, 50));
    ASSERT_NE(grid->m_pLayerView, nullptr);
    grid.reset();
    FlushDeletes();
}

TEST_F(MultiLayerView, ALayoutChangeThatTakesThePanesLeavesNoDanglingButton)
{
    Drag(QPoint(10, 10), QPoint(74, 50));
    ASSERT_NE(grid->m_pApplyButton, nullptr);
    // The new layout has a single pane, so the second pane goes and takes its child button with
    // it; the grid's pointer to the button must be cleared by then.
    grid->SetLayout(1, 1, 0, 0);
    EXPECT_EQ(grid->m_pApplyButton, nullptr);
    // Releasing the view afterwards must cope with the pane and the button being gone already.
    grid->ReleaseLayerView();
    EXPECT_EQ(grid->m_pLayerView, nullptr);
}

} // namespace
