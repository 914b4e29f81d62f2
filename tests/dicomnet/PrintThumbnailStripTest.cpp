// The film print dialog's thumbnail strip offscreen: the wheel's scrolling with its bar, clicks that select a row
// and tell the dialog, the wheel's CT slice steps on real slice files (pydicom-written) with the thumbnails the
// strip makes and frees, and what it paints, grabbed to PNG.
#include "dicom_print_thumbnail.h"

#include "CMedImage.h"
#include "CThumb.h"
#include "ImageSettings.h"
#include "common/ProgramHome.h"
#include "common/RunTool.h"
#include "common/TestApp.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A program folder whose settings the strip reads through the settings object.
struct StripHome {
    ProgramHome home;
    StripHome()
    {
        TestApp();
        tz::ImageSettings::Reload();
    }
    ~StripHome() { tz::ImageSettings::Reload(); }
    void Set(const QString& section, const QString& key, const QString& value)
    {
        home.Set(section, key, value);
        tz::ImageSettings::Reload();
    }
};

QColor RowColour(int i) { return QColor(20 + 20 * i, 150, 40); }

// Thumbnails of plain colours, one per image, owned by the test as the dialog's images own theirs.
struct ThumbSet {
    std::vector<std::unique_ptr<CThumb>> thumbs;
    explicit ThumbSet(int n)
    {
        for (int i = 0; i < n; ++i) {
            auto t = std::make_unique<CThumb>();
            t->m_bitmap = QImage(122, 80, QImage::Format_RGB32);
            t->m_bitmap.fill(RowColour(i));
            t->m_nWidth = 122;
            t->m_nHeight = 80;
            t->m_strTypeCode = QStringLiteral("03");
            t->m_strFileName = QStringLiteral("img%1.dcm").arg(i);
            t->m_strDate = QStringLiteral("2024-01-0%1 10:15").arg(i % 9 + 1);
            thumbs.push_back(std::move(t));
        }
    }
    CThumb* operator[](int i) const { return thumbs[size_t(i)].get(); }
    void AddTo(dicom_print_thumbnail& strip)
    {
        for (auto& t : thumbs)
            strip.AddThumb(t.get());
    }
};

void ShowStrip(QWidget& strip, int height)
{
    strip.resize(150, height);
    strip.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip));
    ASSERT_EQ(strip.height(), height);
}

void Wheel(QWidget* w, int delta)
{
    const QPointF pos(60, 40);
    QWheelEvent e(pos, w->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

QString ShotPath(const QString& name)
{
    const QString dir = QCoreApplication::applicationDirPath() + "/dicomnet_shots";
    QDir().mkpath(dir);
    return dir + "/" + name + ".png";
}

int PixelsOf(const QImage& img, const QRect& r, const QColor& c)
{
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += QColor(img.pixel(x, y)) == c;
    return n;
}

int DarkPixels(const QImage& img, const QRect& r)
{
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += qGray(img.pixel(x, y)) < 50;
    return n;
}

const QColor kGreen(0, 255, 0);
const QColor kBackground(219, 224, 209);

// ---- scrolling ----

TEST(PrintThumbStrip, WheelScrollsOneRowANotchAndPutsTheBarOneRowAhead)
{
    StripHome home;
    dicom_print_thumbnail strip;
    ShowStrip(strip, 320);
    ThumbSet set(10);
    set.AddTo(strip);
    EXPECT_EQ(strip.VisibleRows(), 3);
    EXPECT_TRUE(strip.Scrollable());
    EXPECT_EQ(strip.ScrollBar()->maximum(), 7);

    struct Step { int delta, scrollY, bar; };
    const Step steps[] = {
        // Down to the end: the offset stops at (10 - 3) rows, the bar at its maximum.
        {-120, 100, 2}, {-120, 200, 3}, {-120, 300, 4}, {-120, 400, 5}, {-120, 500, 6}, {-120, 600, 7},
        {-120, 700, 7}, {-120, 700, 7}, {-240, 700, 7},
        // Back up to the top; the bar stays a row ahead.
        {120, 600, 7}, {360, 500, 6}, {120, 400, 5}, {120, 300, 4}, {120, 200, 3}, {120, 100, 2}, {120, 0, 1},
        {120, 0, 1},
        // Less than a notch either way counts as a turn down.
        {60, 100, 2}, {-30, 200, 3},
    };
    int n = 0;
    for (const Step& s : steps) {
        Wheel(&strip, s.delta);
        EXPECT_EQ(strip.ScrollY(), s.scrollY) << "step " << n;
        EXPECT_EQ(strip.ScrollBar()->value(), s.bar) << "step " << n;
        ++n;
    }

    // The pictures follow the offset: at 200 the third image is in the first row.
    const QImage shot = strip.grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(100, 60)), RowColour(2));
    EXPECT_EQ(QColor(shot.pixel(100, 160)), RowColour(3));
}

TEST(PrintThumbStrip, WheelLeavesAStripThatFitsAndAnIndexPastTheListAlone)
{
    StripHome home;
    struct Case { int thumbs, current; bool scrollable; int scrollY; };
    // 320 pixels: three rows. Two thumbnails fit, three fill the strip exactly; with ten, a current index on or
    // past the end stops the wheel before it scrolls.
    const Case table[] = {{2, 0, false, 0}, {3, 0, true, 0}, {10, 0, true, 100}, {10, 9, true, 100},
                          {10, 10, true, 0}, {10, 14, true, 0}, {10, -1, true, 100}};
    for (const Case& c : table) {
        SCOPED_TRACE(testing::Message() << c.thumbs << " thumbnails, current " << c.current);
        dicom_print_thumbnail strip;
        ShowStrip(strip, 320);
        ThumbSet set(c.thumbs);
        set.AddTo(strip);
        EXPECT_EQ(strip.Scrollable(), c.scrollable);
        strip.SetCurrentIndex(c.current);
        Wheel(&strip, -120);
        EXPECT_EQ(strip.ScrollY(), c.scrollY);
    }
}

// ---- clicks ----

TEST(PrintThumbStrip, EitherButtonSelectsTheRowUnderThePointerAndTellsTheDialog)
{
    StripHome home;
    dicom_print_thumbnail strip;
    ShowStrip(strip, 320);
    ThumbSet set(10);
    set[5]->m_strTypeCode = QStringLiteral("01");  // a CT volume: selected, but the dialog is not told
    set[5]->m_nSliceCount = 20;
    set.AddTo(strip);
    std::vector<int> told;
    strip.m_onCurrentThumb = [&told](int row) { told.push_back(row); };

    struct Case { Qt::MouseButton button; int notchesDown; int y; int row; bool tell; };
    const Case table[] = {
        {Qt::LeftButton, 0, 70, 0, true},
        {Qt::RightButton, 0, 150, 1, true},
        {Qt::LeftButton, 0, 10, 0, true},     // the top margin belongs to the first visible row
        {Qt::LeftButton, 3, 10, 3, true},     // scrolled by 300: the fourth image
        {Qt::RightButton, 3, 219, 4, true},
        {Qt::LeftButton, 3, 225, 5, false},   // the CT volume
        {Qt::RightButton, 7, 300, 9, true},   // scrolled to the end: the last image
    };
    for (const Case& c : table) {
        SCOPED_TRACE(testing::Message() << "y " << c.y << " after " << c.notchesDown << " notches");
        strip.SetTopRow(0);
        strip.SetCurrentIndex(0);
        for (int i = 0; i < c.notchesDown; ++i)
            Wheel(&strip, -120);
        ASSERT_EQ(strip.ScrollY(), 100 * c.notchesDown);
        told.clear();
        QTest::mouseClick(&strip, c.button, {}, QPoint(60, c.y));
        EXPECT_EQ(strip.CurrentIndex(), c.row);
        EXPECT_EQ(told, c.tell ? std::vector<int>{c.row} : std::vector<int>{});
        EXPECT_EQ(strip.ScrollY(), 100 * c.notchesDown);  // a click does not scroll
    }

    // The press itself takes the focus, inside the list and below it.
    for (const int y : {70, 1000}) {
        strip.clearFocus();
        ASSERT_FALSE(strip.hasFocus());
        strip.OnButtonDown(QPoint(60, y));
        EXPECT_TRUE(strip.hasFocus()) << y;
    }

    // A double click is nothing more than its first press: no second selection, no second call.
    strip.SetTopRow(0);
    QTest::mouseClick(&strip, Qt::LeftButton, {}, QPoint(60, 70));
    told.clear();
    const QPointF at(60, 170);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at, strip.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(&strip, &dbl);
    EXPECT_EQ(strip.CurrentIndex(), 0);
    EXPECT_TRUE(told.empty());
}

TEST(PrintThumbStrip, ClickBelowTheLastRowMovesOnlyTheFrame)
{
    StripHome home;
    home.Set("DISPLAY", "ShowThumbnailDate", "1");
    dicom_print_thumbnail strip;
    ShowStrip(strip, 320);
    ThumbSet set(2);
    set.AddTo(strip);
    std::vector<int> told;
    strip.m_onCurrentThumb = [&told](int row) { told.push_back(row); };
    QTest::mouseClick(&strip, Qt::LeftButton, {}, QPoint(60, 150));
    ASSERT_EQ(told, std::vector<int>{1});

    QTest::mouseClick(&strip, Qt::LeftButton, {}, QPoint(60, 260));
    EXPECT_EQ(strip.CurrentIndex(), 2);
    EXPECT_EQ(told, std::vector<int>{1});  // the dialog keeps its current image

    const QImage shot = strip.grab().toImage();
    shot.save(ShotPath("print_strip_empty_row"));
    // The frame stands on the empty third row, from its top to the date line's bottom edge.
    EXPECT_EQ(QColor(shot.pixel(10, 270)), kGreen);
    EXPECT_EQ(QColor(shot.pixel(132, 270)), kGreen);
    EXPECT_EQ(QColor(shot.pixel(70, 220)), kGreen);
    // Row 1 lost its frame; nothing is drawn inside the empty row.
    EXPECT_NE(QColor(shot.pixel(10, 170)), kGreen);
    EXPECT_NE(QColor(shot.pixel(70, 120)), kGreen);
    const QRect inside(14, 225, 110, 80);
    EXPECT_EQ(PixelsOf(shot, inside, kBackground), inside.width() * inside.height());
}

// ---- CT volumes ----

// A CT volume's slice files "<base>_NNNN.dcm" written by pydicom: 122 x 80 8-bit pictures, dark with a bright band
// three rows high at rows 2 + 3 s, so that a thumbnail tells which slice it shows.
struct CtVolume {
    QTemporaryDir dir;
    QString base;
    explicit CtVolume(const QString& name = QStringLiteral("CT_1")) { base = dir.filePath("ct/" + name); }
    static int BandTop(int slice) { return 2 + 3 * slice; }
    ::testing::AssertionResult Write(const std::vector<int>& slices)
    {
        QDir().mkpath(QFileInfo(base).path());
        QStringList args{base};
        for (int s : slices)
            args << QString::number(s);
        static const char* script =
            "import sys, numpy as np, pydicom\n"
            "from pydicom.dataset import Dataset, FileMetaDataset\n"
            "from pydicom.uid import ExplicitVRLittleEndian, generate_uid\n"
            "base=sys.argv[1]\n"
            "for s in [int(a) for a in sys.argv[2:]]:\n"
            "    a=np.full((80,122),20,np.uint8); a[2+3*s:5+3*s,:]=235\n"
            "    meta=FileMetaDataset(); meta.MediaStorageSOPClassUID='1.2.840.10008.5.1.4.1.1.2'\n"
            "    meta.MediaStorageSOPInstanceUID=generate_uid(); meta.TransferSyntaxUID=ExplicitVRLittleEndian\n"
            "    ds=Dataset(); ds.file_meta=meta; ds.is_little_endian=True; ds.is_implicit_VR=False\n"
            "    ds.SOPClassUID=meta.MediaStorageSOPClassUID; ds.SOPInstanceUID=meta.MediaStorageSOPInstanceUID\n"
            "    ds.Modality='CT'; ds.PatientName='Test^Ct'; ds.PatientID='P1'; ds.InstanceNumber=s+1\n"
            "    ds.StudyDate='20240304'; ds.StudyTime='093015'\n"
            "    ds.Rows=80; ds.Columns=122; ds.SamplesPerPixel=1; ds.PhotometricInterpretation='MONOCHROME2'\n"
            "    ds.BitsAllocated=8; ds.BitsStored=8; ds.HighBit=7; ds.PixelRepresentation=0\n"
            "    ds.PixelData=a.tobytes()\n"
            "    ds.save_as('%s_%04d.dcm'%(base,s), write_like_original=False)\n";
        const ToolResult r = Python(QString::fromLatin1(script), args);
        if (r.code != 0)
            return ::testing::AssertionFailure() << "pydicom: " << r.out.toStdString();
        for (int s : slices)
            if (!QFile::exists(CThumb::SliceFile(base, s)))
                return ::testing::AssertionFailure() << "no slice " << s;
        return ::testing::AssertionSuccess();
    }
};

// The slice a thumbnail shows: its brightest row, back to the band it lies in.
int ShownSlice(const QImage& bitmap)
{
    int best = -1, bestSum = -1;
    for (int y = 0; y < bitmap.height(); ++y) {
        int sum = 0;
        for (int x = 0; x < bitmap.width(); ++x)
            sum += qGray(bitmap.pixel(x, y));
        if (sum > bestSum) {
            bestSum = sum;
            best = y;
        }
    }
    return (best - 2) / 3;
}

TEST(PrintThumbStrip, WheelStepsACtVolumeTenSlicesAndOwnsTheThumbnailsItMakes)
{
    StripHome home;
    CThumb::InstallHooks();
    CtVolume ct;
    std::vector<int> all;
    for (int s = 0; s < 20; ++s)
        all.push_back(s);
    ASSERT_TRUE(ct.Write(all));

    // The volume's image as the viewer loads it: its thumbnail keeps the bare file name, the image the stored
    // base beside the picture it was loaded from.
    auto* image = new CMedImage;
    ASSERT_TRUE(image->LoadImageFile(CThumb::SliceFile(ct.base, 10), ct.base));
    image->m_strTypeCode = "01";
    image->m_strFileName = "CT_1";
    image->m_nImageNum = 20;
    image->m_nImageNumHalf = 10;
    image->m_Info.SOPInstanceUID = "1.2.840.113";
    ASSERT_TRUE(image->CreateThumbnail());
    CThumb* own = image->m_pThumb;
    ASSERT_NE(own, nullptr);
    ASSERT_EQ(own->m_strSliceBase, "CT_1");
    ASSERT_EQ(ShownSlice(own->m_bitmap), 10);
    EXPECT_EQ(dicom_print_thumbnail::SliceBaseOf(own), ct.base);
    const QImage ownPicture = own->m_bitmap;

    dicom_print_thumbnail strip;
    ShowStrip(strip, 320);
    ThumbSet others(9);
    strip.AddThumb(others[0]);
    strip.AddThumb(own);
    for (int i = 1; i < 9; ++i)
        strip.AddThumb(others[i]);
    std::vector<int> told;
    strip.m_onCurrentThumb = [&told](int row) { told.push_back(row); };
    QTest::mouseClick(&strip, Qt::LeftButton, {}, QPoint(60, 170));
    ASSERT_EQ(strip.CurrentIndex(), 1);
    EXPECT_TRUE(told.empty());  // a CT volume is not the dialog's current image
    const int live = CThumb::LiveCount();

    struct Step { int from, delta, slice; };
    // From 5 a turn up goes to the first slice; turns down go ten on and stop at the last.
    const Step steps[] = {{5, 120, 0}, {5, -120, 15}, {15, -120, 19}, {12, 240, 2}, {0, 120, 0}, {9, -1, 19}};
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "from " << s.from << " by " << s.delta);
        strip.Thumb(1)->m_nSlice = s.from;
        Wheel(&strip, s.delta);
        const CThumb* shown = strip.Thumb(1);
        ASSERT_NE(shown, nullptr);
        EXPECT_NE(shown, own);
        EXPECT_EQ(shown->m_nSlice, s.slice);
        EXPECT_EQ(shown->m_nSliceCount, 20);
        EXPECT_EQ(shown->m_strTypeCode, "01");
        EXPECT_EQ(shown->m_strSliceBase, ct.base);
        EXPECT_EQ(shown->m_pImage, image);
        EXPECT_EQ(shown->m_bitmap.size(), QSize(122, 80));
        EXPECT_EQ(shown->m_strDate, "2024-03-04 09:30");  // the slice file's study date
        EXPECT_EQ(ShownSlice(shown->m_bitmap), s.slice);
        // One thumbnail of the strip's own at a time; a slice step is no scroll.
        EXPECT_EQ(strip.OwnedCount(), 1);
        EXPECT_EQ(CThumb::LiveCount(), live + 1);
        EXPECT_EQ(strip.ScrollY(), 0);
        EXPECT_EQ(strip.Count(), 10);
    }
    EXPECT_TRUE(told.empty());
    // The image's own thumbnail is left as it was but for the slice it was stepped from.
    EXPECT_EQ(image->m_pThumb, own);
    EXPECT_EQ(own->m_bitmap, ownPicture);
    EXPECT_EQ(own->m_strSliceBase, "CT_1");

    // The strip shows the slice in the CT's row.
    const QImage shot = strip.grab().toImage();
    shot.save(ShotPath("print_strip_ct_slice"));
    const int bandY = 120 + CtVolume::BandTop(19) + 1;
    EXPECT_GT(qGray(shot.pixel(100, bandY)), 150);
    EXPECT_LT(qGray(shot.pixel(100, bandY - 20)), 60);

    // Emptied, the strip frees what it made and nothing else.
    strip.ClearThumbs();
    EXPECT_EQ(CThumb::LiveCount(), live);
    EXPECT_EQ(strip.OwnedCount(), 0);

    // Filled again and stepped, then the image goes: its thumbnails leave the strip, the slice one freed.
    own->m_nSlice = 10;
    strip.AddThumb(others[0]);
    strip.AddThumb(own);
    QTest::mouseClick(&strip, Qt::LeftButton, {}, QPoint(60, 170));
    Wheel(&strip, 120);
    ASSERT_EQ(strip.OwnedCount(), 1);
    ASSERT_EQ(ShownSlice(strip.Thumb(1)->m_bitmap), 0);
    delete image;
    EXPECT_EQ(strip.Count(), 1);
    EXPECT_EQ(strip.OwnedCount(), 0);
    EXPECT_EQ(CThumb::LiveCount(), live - 1);
}

TEST(PrintThumbStrip, DestroyingTheStripFreesTheSliceThumbnailItHolds)
{
    StripHome home;
    CtVolume ct;
    ASSERT_TRUE(ct.Write({15}));
    ThumbSet set(1);
    set[0]->m_strTypeCode = "01";
    set[0]->m_nSliceCount = 20;
    set[0]->m_nSlice = 5;
    set[0]->m_strSliceBase = ct.base;
    const int live = CThumb::LiveCount();
    {
        dicom_print_thumbnail strip;
        ShowStrip(strip, 320);
        set.AddTo(strip);
        Wheel(&strip, -120);
        ASSERT_EQ(strip.OwnedCount(), 1);
        EXPECT_EQ(strip.Thumb(0)->m_nSlice, 15);
        EXPECT_EQ(CThumb::LiveCount(), live + 1);
    }
    EXPECT_EQ(CThumb::LiveCount(), live);
    EXPECT_EQ(set[0]->m_nSlice, 15);  // the slice it was stepped to stays on the image's thumbnail
}

TEST(PrintThumbStrip, SliceFileThatIsNotThereOrUnreadable)
{
    StripHome home;
    CtVolume ct;
    ASSERT_TRUE(ct.Write({0, 5}));
    {
        QFile bad(CThumb::SliceFile(ct.base, 15));  // there, but no picture
        ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
        bad.write("not a dicom file");
    }
    enum Base { Folder, Bare, Elsewhere };
    struct Case {
        const char* what;
        Base base;
        int sliceCount, from, delta, slice, scrollY, bar;
    };
    const Case table[] = {
        // Not there: the slice stays changed and the wheel scrolls the strip.
        {"missing slice 25 capped to 19", Folder, 20, 15, -120, 19, 100, 2},
        {"missing folder", Elsewhere, 20, 5, -120, 15, 100, 2},
        {"bare name, no image", Bare, 20, 5, -120, 15, 100, 2},
        // There but unreadable: the old thumbnail stays and nothing scrolls.
        {"unreadable slice 15", Folder, 20, 5, -120, 15, 0, 0},
        // Type "01" without slices scrolls like any other thumbnail.
        {"no slices", Folder, 0, 5, -120, 5, 100, 2},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.what);
        dicom_print_thumbnail strip;
        ShowStrip(strip, 320);
        ThumbSet set(10);
        CThumb* t = set[0];
        t->m_strTypeCode = "01";
        t->m_nSliceCount = c.sliceCount;
        t->m_nSlice = c.from;
        t->m_strSliceBase = c.base == Folder ? ct.base : c.base == Bare ? QStringLiteral("CT_1")
                                                                           : ct.dir.filePath("none/CT_1");
        set.AddTo(strip);
        const int live = CThumb::LiveCount();
        Wheel(&strip, c.delta);
        EXPECT_EQ(strip.Thumb(0), t);
        EXPECT_EQ(t->m_nSlice, c.slice);
        EXPECT_EQ(strip.ScrollY(), c.scrollY);
        EXPECT_EQ(strip.ScrollBar()->value(), c.bar);
        EXPECT_EQ(strip.OwnedCount(), 0);
        EXPECT_EQ(CThumb::LiveCount(), live);
    }
}

// ---- painting ----

TEST(PrintThumbStrip, PaintsPicturesNumbersDatesAndTheFrameButNoBrowserLabels)
{
    StripHome home;
    // The browser would draw tooth numbers and extension labels with these: the print strip never does.
    home.Set("SETTING", "useIntraoralnumber", "1");
    dicom_print_thumbnail strip;
    ShowStrip(strip, 320);
    ThumbSet set(3);
    set[0]->m_strTypeCode = "05";
    set[0]->m_strExamName = "11 12";
    set[1]->m_strTypeCode = "12";
    set[1]->m_strFileName = "scan.stl";
    set.AddTo(strip);
    EXPECT_EQ(set[0]->m_strExamName, "11 12");  // taken as given
    QTest::mouseClick(&strip, Qt::LeftButton, {}, QPoint(60, 150));
    ASSERT_EQ(strip.CurrentIndex(), 1);

    struct Case { const char* showDate; int frameBottom; };
    for (const Case c : {Case{"1", 100}, Case{"0", 80}}) {
        SCOPED_TRACE(c.showDate);
        home.Set("DISPLAY", "ShowThumbnailDate", c.showDate);
        const bool dates = c.frameBottom == 100;
        const QImage shot = strip.grab().toImage();
        shot.save(ShotPath(dates ? "print_strip_dates" : "print_strip_no_dates"));
        EXPECT_EQ(QColor(shot.pixel(5, 5)), kBackground);
        const QColor paper = strip.palette().color(QPalette::Base);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const int y = 20 + 100 * i;
            // The picture at (10, y), whole but for its number in the top-left corner: no tooth numbers on the
            // intra-oral one, no extension on the "12" one.
            const QRect picture(36, y + 4, 92, 74);
            EXPECT_EQ(PixelsOf(shot, picture, RowColour(i)), picture.width() * picture.height());
            const QRect lower(13, y + 40, 21, 38);
            EXPECT_EQ(PixelsOf(shot, lower, RowColour(i)), lower.width() * lower.height());
            // The number on its own opaque background at (13, y + 2).
            EXPECT_GT(PixelsOf(shot, QRect(13, y + 2, 8, 12), paper), 5);
            EXPECT_GT(DarkPixels(shot, QRect(13, y + 2, 8, 12)), 3);
            // The date under the picture, on the strip's background.
            const QRect date(14, y + 81, 100, 13);
            if (dates)
                EXPECT_GT(DarkPixels(shot, date), 10);
            else
                EXPECT_EQ(DarkPixels(shot, date), 0);
        }
        // The green frame of row 1, down to the date line or to the picture's bottom.
        EXPECT_EQ(QColor(shot.pixel(10, 150)), kGreen);
        EXPECT_EQ(QColor(shot.pixel(132, 150)), kGreen);
        EXPECT_EQ(QColor(shot.pixel(70, 120)), kGreen);
        EXPECT_EQ(QColor(shot.pixel(70, 120 + c.frameBottom)), kGreen);
        EXPECT_NE(QColor(shot.pixel(70, 120 + (dates ? 80 : 100))), kGreen);
        EXPECT_NE(QColor(shot.pixel(10, 50)), kGreen);  // row 0 is not framed
    }

    // Emptied, only the background is left: no picture and no frame.
    strip.ClearThumbs();
    const QImage empty = strip.grab().toImage();
    const QRect body(0, 0, 130, 320);
    EXPECT_EQ(PixelsOf(empty, body, kBackground), body.width() * body.height());
}

}  // namespace
