// The 16-bit raw images of a 2D capture: files written by numpy, widened and read by our code, and read back by numpy
// (the bytes of every row) and ImageMagick (the gray picture); the size keys by Python's configparser.
#include "IniReadBack.h"
#include "common/RunTool.h"

#include "RawCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Writes width x height little-endian 16-bit samples given by a numpy expression over the column x and row y (or
// over nothing: a list of height x width values), and extra bytes 0xEE after them.
void WriteRaw(const QString& path, int width, int height, const QString& values, int extra = 0)
{
    // The expression sees x and y as h by w index grids. A result of exactly w*h values is
    // reshaped row by row, so a flat list works; any other size is broadcast, which lets a plain
    // "0" fill the image. The '<u2' type fixes the byte order whatever the host uses.
    const ToolResult r = Python(QStringLiteral("import sys, numpy as np\n"
                                               "w,h,extra=int(sys.argv[2]),int(sys.argv[3]),int(sys.argv[5])\n"
                                               "y,x=np.meshgrid(np.arange(h),np.arange(w),indexing='ij')\n"
                                               "a=np.asarray(eval(sys.argv[4]))\n"
                                               "v=(a.reshape(h,w) if a.size==w*h else np.broadcast_to(a,(h,w)))"
                                               ".astype('<u2')\n"
                                               "open(sys.argv[1],'wb').write(v.tobytes()+b'\\xee'*extra)\n"),
                                {path, QString::number(width), QString::number(height), values, QString::number(extra)});
    // ASSERT macros return from the function they stand in and need it to be void. A failure here
    // is recorded, but the calling test carries on after the call.
    ASSERT_EQ(r.code, 0) << r.out.toStdString();
}

// The widening as numpy sees it: "size=<bytes> rows=<each row starts with the original row> pad=<the rest is zero>".
QString CheckPadded(const QString& path, int width, int height, int newWidth, const QString& values)
{
    // Evaluates the same expression as WriteRaw to rebuild the original rows, then compares them
    // with the left part of each widened row. The size printed is that of the whole file, so bytes
    // left behind the image show up there even though the comparison reads only the first nw*h*2.
    // With nw equal to w the pad slice is empty, and numpy's all() over nothing gives True.
    const ToolResult r = Python(QStringLiteral("import sys, numpy as np\n"
                                               "w,h,nw=int(sys.argv[2]),int(sys.argv[3]),int(sys.argv[4])\n"
                                               "y,x=np.meshgrid(np.arange(h),np.arange(w),indexing='ij')\n"
                                               "a=np.asarray(eval(sys.argv[5]))\n"
                                               "e=(a.reshape(h,w) if a.size==w*h else np.broadcast_to(a,(h,w)))"
                                               ".astype('<u2')\n"
                                               "b=open(sys.argv[1],'rb').read()\n"
                                               "print('size=%d' % len(b), end=' ')\n"
                                               "a=np.frombuffer(b[:nw*h*2],dtype='<u2')\n"
                                               "if a.size!=nw*h: print('short'); sys.exit()\n"
                                               "a=a.reshape(h,nw)\n"
                                               "print('rows=%s pad=%s' % (bool((a[:,:w]==e).all()), bool((a[:,w:]==0).all())))\n"),
                                {path, QString::number(width), QString::number(height), QString::number(newWidth),
                                 values});
    // A failed script comes back as text that can never equal Expected(), so the caller's
    // comparison fails and prints Python's output.
    return r.code == 0 ? r.out.trimmed() : QStringLiteral("<python failed> ") + r.out;
}

QString Expected(int newWidth, int height)
{
    // The cast comes before the multiplication so that the byte count is computed in 64 bits. For
    // a width of 1008 and 4 rows the size is 1008 * 4 * 2 = 8064.
    return QStringLiteral("size=%1 rows=True pad=True").arg(qint64(newWidth) * height * 2);
}

void WriteText(const QString& path, const QByteArray& bytes)
{
    // Writes the bytes exactly as given: without the Text flag Qt translates no line ends, so
    // callers put in their own CR LF.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray Bytes(const QString& path)
{
    QFile f(path);
    // The marker keeps an absent file apart from an empty one. Comparing two results therefore
    // also shows that a file absent before a call is still absent after it.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QStringList Entries(const QString& folder)
{
    // Hidden entries and folders are listed too, so a temporary file left under a dotted name
    // would be noticed. The order by name lets callers compare with a fixed list.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// The modulo gives 0 to 65534 and the added 1 makes that 1 to 65535, which still fits 16 bits.
// Since no sample is 0, a zero in a widened row can only be padding, and a row that starts at the
// wrong place does not match.
const char* const kRamp = "((x * 37 + y * 1009) % 65535) + 1";  // never 0, high bytes set

class RawCaptureTest : public ::testing::Test {
protected:
    QString Path(const QString& name) const { return m_dir.filePath(name); }
    // GoogleTest builds a new fixture for each test, so each one starts with an empty folder that
    // is removed at its end. The cases inside one test share it and therefore use their own
    // subfolders or file names.
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(RawCaptureTest, WidthsRoundUpToMultiplesOfEight)
{
    // Exact multiples of 8 must stay as they are (8, 1008, 3000), while one more goes to the next
    // multiple (9 to 16) and the smallest width goes to 8.
    const std::pair<int, int> cases[] = {{1001, 1008}, {2999, 3000}, {3000, 3000}, {1008, 1008},
                                         {1, 8},       {8, 8},       {9, 16},      {2882, 2888}};
    for (const auto& [width, aligned] : cases)
        EXPECT_EQ(rawcap::AlignedWidth(width), aligned) << width;
}

TEST_F(RawCaptureTest, PanoramaSizeFromTheFileLength)
{
    struct Case {
        std::int64_t length;
        int projHeight;
        bool ok;
        int width;
        int height;
    };
    // The width is the number of samples divided by the height, rounded down. For the second case
    // 3920000 / 1360 gives 2882, but 2882 * 1360 is only 3919520, so 1400 rows are tried and give
    // 2800. In the fourth, 10001 bytes hold 5000 whole samples; 50 rows leave a byte over, and 90
    // rows give 55. Ten bytes cannot fill a single column of 1400 rows, so the width would be 0
    // and the call is refused.
    const Case cases[] = {
        {2LL * 2800 * 1400, 1400, true, 2800, 1400},
        // 2 x 2882 x 1360 is not the length: 40 rows more.
        {2LL * 2800 * 1400, 1360, true, 2800, 1400},
        {2LL * 3000 * 1316, 1316, true, 3000, 1316},
        // Neither height divides: the second try stands as it is.
        {2LL * 100 * 50 + 1, 50, true, 55, 90},
        {2LL * 2800 * 1400, 0, false, 0, 0},
        {2LL * 2800 * 1400, -1400, false, 0, 0},
        {0, 1400, false, 0, 0},
        {10, 1400, false, 0, 0},
    };
    for (const Case& c : cases) {
        // No accepted case yields -7, so finding it afterwards proves that a refused call left
        // both outputs untouched.
        int width = -7, height = -7;
        EXPECT_EQ(rawcap::DerivePanoramaSize(c.length, c.projHeight, &width, &height), c.ok) << c.length << " " << c.projHeight;
        EXPECT_EQ(width, c.ok ? c.width : -7) << c.length << " " << c.projHeight;
        EXPECT_EQ(height, c.ok ? c.height : -7) << c.length << " " << c.projHeight;
    }
    // From a real file's length: 2 x 393 x 100 is not its length, 40 rows more give it.
    const QString pano = Path(QStringLiteral("panorama.raw"));
    WriteRaw(pano, 281, 140, QLatin1String(kRamp));
    int width = 0, height = 0;
    // The file holds 281 * 140 = 39340 samples. At 100 rows the width is 393, which accounts for
    // only 39300 of them; at 140 rows it is 281 with nothing over.
    ASSERT_TRUE(rawcap::DerivePanoramaSize(QFileInfo(pano).size(), 100, &width, &height));
    EXPECT_EQ(width, 281);
    EXPECT_EQ(height, 140);
}

TEST_F(RawCaptureTest, RowsArePaddedWithZeroSamples)
{
    struct Case {
        int width;
        int height;
        int newWidth;
        int extra;  // bytes after the image
    };
    // The widths 3000 to 3000 cover an image that needs no padding but must still pass. In the
    // last case the 3 extra bytes have to go: the input is 263 bytes long, the expected result 16
    // * 10 * 2 = 320.
    const Case cases[] = {{1001, 4, 1008, 0}, {2999, 3, 3000, 0}, {3000, 2, 3000, 0},
                          {7, 5, 8, 0},       {1, 3, 8, 0},       {13, 10, 16, 3}};
    for (const Case& c : cases) {
        // The widths differ from case to case, so each case has a folder to itself and the listing
        // below can demand exactly one file.
        const QString folder = Path(QStringLiteral("w%1").arg(c.width));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/panorama.raw");
        WriteRaw(path, c.width, c.height, QLatin1String(kRamp), c.extra);
        QString error;
        ASSERT_TRUE(rawcap::PadRawImageWidth(path, c.width, c.height, c.newWidth, &error)) << error.toStdString();
        EXPECT_EQ(CheckPadded(path, c.width, c.height, c.newWidth, QLatin1String(kRamp)),
                  Expected(c.newWidth, c.height))
            << c.width;
        // The new file took the old one's place; no half-written file stays beside it.
        EXPECT_EQ(Entries(folder), QStringList{QStringLiteral("panorama.raw")}) << c.width;
    }
}

TEST_F(RawCaptureTest, PaddingRefusalsLeaveTheFileAlone)
{
    struct Case {
        const char* what;
        int fileWidth;   // samples per row written
        int fileHeight;
        int extra;
        int width;       // asked for
        int height;
        int newWidth;
    };
    // Each row breaks one condition. A 10 x 4 image needs 80 bytes, and the first two files have
    // 79 and 60. The zero width and zero height come with a target that is not narrower, so it is
    // the zero itself that must be refused.
    const Case cases[] = {
        {"one byte short", 10, 4, -1, 10, 4, 16},
        {"one row short", 10, 3, 0, 10, 4, 16},
        {"narrower target", 10, 4, 0, 10, 4, 8},
        {"no width", 10, 4, 0, 0, 4, 8},
        {"no height", 10, 4, 0, 10, 0, 16},
    };
    for (const Case& c : cases) {
        const QString folder = Path(QString::fromLatin1(c.what).replace(QLatin1Char(' '), QLatin1Char('_')));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/cephalo.raw");
        WriteRaw(path, c.fileWidth, c.fileHeight, QLatin1String(kRamp));
        // WriteRaw can only add bytes, so a negative extra is applied by cutting the finished
        // file.
        if (c.extra < 0) {
            QFile f(path);
            ASSERT_TRUE(f.resize(f.size() + c.extra));
        }
        // The contents are taken after the cut, so the comparison below is with the file exactly
        // as the call finds it.
        const QByteArray before = Bytes(path);
        QString error;
        EXPECT_FALSE(rawcap::PadRawImageWidth(path, c.width, c.height, c.newWidth, &error)) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
        EXPECT_EQ(Bytes(path), before) << c.what;
        // A refusal must not leave a partly written file beside the original either.
        EXPECT_EQ(Entries(folder), QStringList{QStringLiteral("cephalo.raw")}) << c.what;
    }
    // For a file that does not exist the message has to name it, and the attempt must not create
    // it.
    QString error;
    EXPECT_FALSE(rawcap::PadRawImageWidth(Path(QStringLiteral("missing.raw")), 10, 4, 16, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("missing.raw"))) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("missing.raw"))));
}

TEST_F(RawCaptureTest, LargestSampleOfTheImage)
{
    struct Case {
        const char* what;
        int width;
        int height;
        const char* values;
        int extra;
        int askWidth;
        int askHeight;
        int max;
    };
    // The ramp peaks in the last corner: 63 * 7 + 31 * 300 = 9741, below the modulus, so nothing
    // wraps. Reading the "byte order" samples with swapped bytes would give 513 instead of 258.
    // The trailing bytes are 0xEE, so counting them as a sample would give 61166 instead of 80.
    // The "short" case asks for 24 bytes of a 16-byte file.
    const Case cases[] = {
        {"ramp", 64, 32, "(x * 7 + y * 300) % 16384", 0, 64, 32, 9741},
        // 0x0102 as little-endian bytes 02 01.
        {"byte order", 2, 1, "[258, 1]", 0, 2, 1, 258},
        {"full range", 3, 1, "[65535, 0, 7]", 0, 3, 1, 65535},
        {"zero", 4, 4, "0", 0, 4, 4, 0},
        // Samples after the asked image do not count.
        {"first rows only", 4, 3, "[1,2,3,4, 5,6,7,8, 900,900,900,900]", 0, 4, 2, 8},
        {"trailing bytes", 4, 2, "[10,20,30,40, 50,60,70,80]", 5, 4, 2, 80},
        {"short", 4, 2, "[1,2,3,4, 5,6,7,8]", 0, 4, 3, -1},
        {"no size", 4, 2, "[1,2,3,4, 5,6,7,8]", 0, 0, 2, -1},
    };
    for (const Case& c : cases) {
        const QString path = Path(QStringLiteral("%1.raw").arg(QLatin1String(c.what)));
        WriteRaw(path, c.width, c.height, QLatin1String(c.values), c.extra);
        EXPECT_EQ(rawcap::GetRawMaxValue(path, c.askWidth, c.askHeight), c.max) << c.what;
    }
    // Failure is -1 because 0 is a valid answer, that of an entirely black image.
    EXPECT_EQ(rawcap::GetRawMaxValue(Path(QStringLiteral("missing.raw")), 4, 4), -1);
}

// The program's reconstructed panorama: 0000.raw of the incoming folder, widened and renamed, its sizes written back.
TEST_F(RawCaptureTest, ReconstructedPanoramaIsWidenedAndRenamed)
{
    struct Case {
        const char* what;
        const char* rawName;
        const char* infoName;   // null: no CaptureInfo.ini
        const char* info;       // its 2D setting lines
        int width;              // samples per row in the file
        int height;             // rows in the file (the height used)
        int extra;
        int newWidth;
        bool olderPanorama;
    };
    // Without a Height key 1316 rows are used, and ProjHeight has no say in it. The width comes
    // from the file length, not from the Width key: "height key" says Width=0 and still gives
    // 1000. With trailing bytes, 263 / (2 * 10) rounds down to 13 samples per row, which is then
    // widened to 16. The last case has no capture file, and one is expected to be created.
    const Case cases[] = {
        {"no height key", "0000.raw", "CaptureInfo.ini", "ProjHeight=1400\n", 1001, 1316, 0, 1008, false},
        {"height key", "0000.raw", "CaptureInfo.ini", "Height=14\nWidth=0\n", 1000, 14, 0, 1000, false},
        {"mixed case", "0000.RAW", "captureinfo.INI", "height=10\n", 13, 10, 0, 16, false},
        {"trailing bytes", "0000.raw", "CaptureInfo.ini", "Height=10\n", 13, 10, 3, 16, false},
        {"older panorama", "0000.raw", "CaptureInfo.ini", "Height=6\n", 21, 6, 0, 24, true},
        {"no capture file", "0000.raw", nullptr, "", 5, 1316, 0, 8, false},
    };
    for (const Case& c : cases) {
        const QString incoming = Path(QString::fromLatin1(c.what).replace(QLatin1Char(' '), QLatin1Char('_')));
        ASSERT_TRUE(QDir().mkpath(incoming));
        const QString raw = incoming + QLatin1Char('/') + QLatin1String(c.rawName);
        WriteRaw(raw, c.width, c.height, QLatin1String(kRamp), c.extra);
        QString info = incoming + QStringLiteral("/CaptureInfo.ini");
        QStringList expectIni;
        if (c.infoName) {
            info = incoming + QLatin1Char('/') + QLatin1String(c.infoName);
            // ChartNo lies in another section and KVP follows the size keys in the same one, so
            // together they show that writing the sizes disturbs neither.
            WriteText(info, QByteArray("[Patient Info]\r\nChartNo=P1\r\n[2D setting]\r\n") +
                                QByteArray(c.info).replace("\n", "\r\n") + "KVP=70\r\n");
            expectIni << QStringLiteral("[Patient Info] ChartNo=P1");
        }
        // The 64 bytes of the older file match no expected size, so the check below passes only if
        // it was replaced.
        if (c.olderPanorama)
            WriteText(incoming + QStringLiteral("/panorama.raw"), QByteArray(64, 'x'));
        QString error;
        ASSERT_TRUE(rawcap::PrepareReconstructedPanorama(incoming, &error)) << c.what << ": " << error.toStdString();
        const QString panorama = incoming + QStringLiteral("/panorama.raw");
        EXPECT_EQ(CheckPadded(panorama, c.width, c.height, c.newWidth, QLatin1String(kRamp)),
                  Expected(c.newWidth, c.height))
            << c.what;
        // The whole folder must consist of the capture file, under the name it already had, and
        // panorama.raw. This also shows that 0000.raw is gone and that a "captureinfo.INI" did not
        // get a second file beside it.
        QStringList names{QFileInfo(info).fileName(), QStringLiteral("panorama.raw")};
        names.sort();
        EXPECT_EQ(Entries(incoming), names) << c.what;
        // The sizes in the capture file, other keys kept.
        QStringList lines = IniLines(info);
        // Keys are matched in any case because an existing "height" may keep its spelling. Exactly
        // two lines must remain, so a "Height" added next to "height" would fail. ProjHeight is
        // not caught, as the key has to follow the section name directly.
        const QStringList sizes = lines.filter(QRegularExpression(QStringLiteral("^\\[2D setting\\] (?i:width|height)=")));
        EXPECT_EQ(sizes.size(), 2) << c.what << ": " << lines.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(sizes.contains(QStringLiteral("[2D setting] Width=%1").arg(c.newWidth), Qt::CaseInsensitive))
            << c.what << ": " << lines.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(sizes.contains(QStringLiteral("[2D setting] Height=%1").arg(c.height), Qt::CaseInsensitive))
            << c.what << ": " << lines.join(QLatin1Char('|')).toStdString();
        if (c.infoName) {
            EXPECT_TRUE(lines.contains(QStringLiteral("[Patient Info] ChartNo=P1"))) << c.what;
            EXPECT_TRUE(lines.contains(QStringLiteral("[2D setting] KVP=70"))) << c.what;
        }
    }
}

TEST_F(RawCaptureTest, ReconstructedPanoramaRefusals)
{
    struct Case {
        const char* what;
        const char* info;      // 2D setting lines
        int rawBytes;          // -1: no 0000.raw
    };
    // The 320-byte images would be 16 samples wide at 10 rows, so only the Height value can cause
    // those refusals. In "shorter than a row", 2631 bytes are one too few for 1316 rows of one
    // sample; taking ProjHeight=10 as the height would let the image through.
    const Case cases[] = {
        {"no image", "Height=10\n", -1},
        {"zero height", "Height=0\n", 2 * 16 * 10},
        {"negative height", "Height=-5\n", 2 * 16 * 10},
        {"height without digits", "Height=abc\n", 2 * 16 * 10},
        // The default height of 1316 rows wants at least 2632 bytes.
        {"shorter than a row", "ProjHeight=10\n", 2 * 1316 - 1},
        {"empty image", "Height=10\n", 0},
    };
    for (const Case& c : cases) {
        const QString incoming = Path(QString::fromLatin1(c.what).replace(QLatin1Char(' '), QLatin1Char('_')));
        ASSERT_TRUE(QDir().mkpath(incoming));
        const QString info = incoming + QStringLiteral("/CaptureInfo.ini");
        WriteText(info, QByteArray("[2D setting]\r\n") + QByteArray(c.info).replace("\n", "\r\n"));
        const QString raw = incoming + QStringLiteral("/0000.raw");
        if (c.rawBytes >= 0)
            WriteText(raw, QByteArray(c.rawBytes, '\x11'));
        // Where 0000.raw was never written this holds the "<missing>" marker, so the later
        // comparison checks that none has appeared.
        const QByteArray rawBefore = Bytes(raw);
        const QByteArray infoBefore = Bytes(info);
        QString error;
        EXPECT_FALSE(rawcap::PrepareReconstructedPanorama(incoming, &error)) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
        EXPECT_FALSE(QFileInfo::exists(incoming + QStringLiteral("/panorama.raw"))) << c.what;
        EXPECT_EQ(Bytes(raw), rawBefore) << c.what;
        // The capture file must not change on a refusal, or it would give sizes for an image that
        // was never widened.
        EXPECT_EQ(Bytes(info), infoBefore) << c.what;
    }
    QString error;
    EXPECT_FALSE(rawcap::PrepareReconstructedPanorama(Path(QStringLiteral("no_folder")), &error));
    EXPECT_FALSE(error.isEmpty());
}

namespace {

// Both lists run row by row, so the pixel at x, y has the index y * width + x, and each needs
// width * height entries.
struct GrayCase {
    const char* what;
    int width;
    int height;
    std::vector<int> samples;
    std::vector<int> gray;
};

// The RGB bytes of a picture file as ImageMagick's stream gives them.
QByteArray MagickRgb(const QString& path)
{
    const QString out = path + QStringLiteral(".rgb");
    const ToolResult r = RunTool(QStringLiteral("stream"), {QStringLiteral("-map"), QStringLiteral("rgb"),
                                                           QStringLiteral("-storage-type"), QStringLiteral("char"),
                                                           path, out});
    // The error text takes the place of the pixels, so a failed tool shows up as a mismatch in the
    // caller's comparison.
    return r.code == 0 ? Bytes(out) : QByteArray("<stream failed> ") + r.out.toUtf8();
}

} // namespace

TEST_F(RawCaptureTest, GrayPictureByEitherRule)
{
    // The division rounds down: 255 * 255 / 16383 is 3.97 and gives 3, 8191 gives 127, and 1000
    // gives 15. The rule is chosen once for the whole image by its largest sample, so 200 turns
    // into 3 beside a 256 but stays 200 beside a 255. The sample 20000 would scale to 311 and is
    // held at 255.
    const GrayCase cases[] = {
        // Largest sample above 255: v * 255 / 16383, 255 for samples beyond 14 bits.
        {"scaled", 6, 2,
         {0, 1, 64, 255, 256, 300, 8191, 16383, 16384, 20000, 65535, 1000},
         {0, 0, 0, 3, 3, 4, 127, 255, 255, 255, 255, 15}},
        {"scaled at 256", 3, 1, {256, 200, 0}, {3, 3, 0}},
        // 255 or less: the low byte as it is.
        {"low byte", 3, 2, {0, 1, 17, 128, 254, 255}, {0, 1, 17, 128, 254, 255}},
        {"low byte at 255", 3, 1, {255, 200, 9}, {255, 200, 9}},
    };
    for (const GrayCase& c : cases) {
        const QString raw = Path(QStringLiteral("%1.raw").arg(QLatin1String(c.what)));
        QStringList list;
        for (int v : c.samples)
            list << QString::number(v);
        // The bracketed list has exactly width * height values, so WriteRaw reshapes it instead of
        // broadcasting.
        WriteRaw(raw, c.width, c.height, QLatin1Char('[') + list.join(QLatin1Char(',')) + QLatin1Char(']'));
        const QImage picture = rawcap::GrayPictureFromRaw(raw, c.width, c.height);
        ASSERT_FALSE(picture.isNull()) << c.what;
        EXPECT_EQ(picture.format(), QImage::Format_RGB888) << c.what;
        EXPECT_EQ(picture.size(), QSize(c.width, c.height)) << c.what;
        QByteArray expectRgb;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                // The cast to size_t comes after the int arithmetic, which stays tiny for these
                // pictures.
                const int g = c.gray[size_t(y * c.width + x)];
                EXPECT_EQ(picture.pixel(x, y), qRgb(g, g, g)) << c.what << " " << x << "," << y;
                // Gray means three equal channels, so each pixel adds the same byte three times,
                // in the order the rgb stream delivers.
                expectRgb += char(g);
                expectRgb += char(g);
                expectRgb += char(g);
            }
        // Saved without loss and read by ImageMagick.
        const QString png = Path(QStringLiteral("%1.png").arg(QLatin1String(c.what)));
        ASSERT_TRUE(picture.save(png, "PNG")) << c.what;
        const ToolResult id = RunTool(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%w %h"), png});
        // The size is checked separately because the byte stream carries none: a 2 x 6 picture
        // could have the same bytes as a 6 x 2 one.
        EXPECT_EQ(id.out.trimmed(), QStringLiteral("%1 %2").arg(c.width).arg(c.height)) << c.what;
        EXPECT_EQ(MagickRgb(png), expectRgb) << c.what;
    }
}

TEST_F(RawCaptureTest, GrayPictureOfAnUnreadableFileIsNull)
{
    const QString raw = Path(QStringLiteral("0001.raw"));
    WriteRaw(raw, 4, 2, QStringLiteral("[1,2,3,4,5,6,7,8]"));
    // Three rows of 4 samples need 24 bytes and the file has 16. The picture must be null, not
    // partly filled.
    EXPECT_TRUE(rawcap::GrayPictureFromRaw(raw, 4, 3).isNull());
    EXPECT_TRUE(rawcap::GrayPictureFromRaw(raw, 0, 2).isNull());
    EXPECT_TRUE(rawcap::GrayPictureFromRaw(Path(QStringLiteral("missing.raw")), 4, 2).isNull());
    // The same file read at its real size works, which shows that the first two null pictures come
    // from the sizes asked for and not from the file.
    EXPECT_FALSE(rawcap::GrayPictureFromRaw(raw, 4, 2).isNull());
}
