// The chart bridge's image conversion against independent peers: DICOM fixtures written by pydicom, the
// same files rendered by DCMTK's dcmj2pnm, our output read back by ImageMagick's identify, PIL and pydicom.
#include "CBridgeImage.h"

#include "IkDicom.h"
#include "MessageBox.h"

#include "common/DicomFixtures.h"
#include "common/ProgramHome.h"
#include "common/RunTool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <ostream>

// Readable texts in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using dcmfix::Fixture;
using F = DICOM_TAG_INFO;

// GTEST_SKIP returns from the function it stands in, so this has to be a macro used in the test
// body itself; inside a helper function only the helper would end. The do-while makes it a single
// statement that takes a semicolon. Tests use it first, before any fixture is written.
#define REQUIRE_PEERS()                                                                                \
    do {                                                                                               \
        if (!dcmfix::HavePydicom()) GTEST_SKIP() << "python3 with pydicom, numpy and PIL missing";    \
    } while (0)

// Gives each test its own temporary folder, which is deleted with the fixture object, and records
// message boxes so that tests can count them and read their texts.
class BridgeImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        tz::SetMessageBoxRecording(true);
        // Boxes recorded earlier would otherwise be counted by the tests that expect exactly one.
        tz::ClearRecordedMessageBoxes();
        ASSERT_TRUE(m_dir.isValid());
    }
    void TearDown() override { tz::SetMessageBoxRecording(false); }

    // Only builds the name; nothing is created.
    QString Path(const QString& name) const { return m_dir.filePath(name); }

    // Writes a fixture; the test fails when pydicom could not.
    QString Dicom(const QString& name, const Fixture& f) {
        const QString path = Path(name);
        const QString err = dcmfix::Write(path, f);
        // The function returns a value, so a fatal assertion cannot be used here: googletest
        // allows those in void functions only. The path is returned even after a failure, and the
        // caller's check of LoadDicom then stops the test.
        EXPECT_TRUE(err.isEmpty()) << qPrintable(err);
        return path;
    }

    QTemporaryDir m_dir;
};

// The extra options go before the file name, so that settings such as the units are in force when
// the values are printed. A failure comes back as text instead of an empty string, so the
// comparison that fails also shows the tool's own message.
QString Identify(const QString& format, const QString& path, const QStringList& extra = {}) {
    const ToolResult r = RunTool(QStringLiteral("identify"), extra + QStringList{QStringLiteral("-format"), format, path});
    return r.code == 0 ? r.out.trimmed() : QStringLiteral("identify failed: ") + r.out;
}

// An unreadable file and an empty one both give an empty array, so callers compare with known
// contents or check the size.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Any older content is cut off first, and a short write counts as a failure.
bool WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The bits per pixel a BMP file's header gives.
int BmpBitsPerPixel(const QString& path) {
    const QByteArray b = ReadAll(path);
    // A BMP file holds its bit depth as a 16-bit little-endian number at offset 28, so at least 30
    // bytes are needed to read it. A file that is shorter or does not begin with "BM" gives -1.
    return b.size() >= 30 && b.startsWith("BM") ? qFromLittleEndian<quint16>(b.constData() + 28) : -1;
}

// Two pictures compared by PIL in one mode ("L" or "RGB").
struct PixelDiff {
    // Has to be checked before the numbers: the -1 that a failed comparison leaves in maxDiff
    // would pass a test such as "at most 1".
    bool ok = false;
    int maxDiff = -1;
    double meanDiff = -1;
    // Counts the different values in the reference, so that a test can tell a real match from two
    // nearly flat pictures that agree by accident.
    int distinctInReference = 0;
    QString log;
};

PixelDiff Compare(const QString& ours, const QString& reference, const char* mode) {
    // The pixels are widened to 32-bit integers before subtracting, because unsigned bytes would
    // wrap: 3 - 5 would give 254 instead of a difference of 2. Pictures of different size print
    // their shapes and no "max", which the caller treats as a failed comparison.
    static const char* script =
        "import sys, json, numpy as np\n"
        "from PIL import Image\n"
        "a=np.asarray(Image.open(sys.argv[1]).convert(sys.argv[3]),dtype=np.int32)\n"
        "b=np.asarray(Image.open(sys.argv[2]).convert(sys.argv[3]),dtype=np.int32)\n"
        "if a.shape!=b.shape: print(json.dumps({'shape':[list(a.shape),list(b.shape)]})); sys.exit(0)\n"
        "d=np.abs(a-b)\n"
        "print(json.dumps({'max':int(d.max()),'mean':float(d.mean()),'distinct':int(len(np.unique(b)))}))\n";
    PixelDiff out;
    const ToolResult r = Python(QString::fromLatin1(script), {ours, reference, QString::fromLatin1(mode)});
    out.log = r.out;
    // Only the last line is parsed as JSON, so messages that Python prints before it do no harm.
    // The full output stays in the log for the failure message.
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QJsonObject o = lines.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(lines.last().toUtf8()).object();
    if (r.code != 0 || !o.contains(QStringLiteral("max"))) return out;
    out.ok = true;
    out.maxDiff = o.value(QStringLiteral("max")).toInt();
    out.meanDiff = o.value(QStringLiteral("mean")).toDouble();
    out.distinctInReference = o.value(QStringLiteral("distinct")).toInt();
    return out;
}

// Elements of a DICOM file as pydicom reads them (null when absent), and its pixels.
QJsonObject DicomFacts(const QString& path) {
    // Values are turned into text, and an absent element becomes null, so "absent" and "empty"
    // stay apart. The decoded pixels are reduced to a hash: two files with the same pixels give
    // the same text without passing the picture through the output.
    static const char* script =
        "import sys, json, hashlib, warnings, pydicom\n"
        "warnings.simplefilter('ignore')\n"
        "ds=pydicom.dcmread(sys.argv[1]); out={}\n"
        "for k in ['WindowCenter','WindowWidth','RescaleIntercept','RescaleSlope','ContentDate','StudyDate',"
        "'PixelSpacing','ImagerPixelSpacing','Rows','Columns','BitsAllocated','PhotometricInterpretation']:\n"
        "    out[k]=str(ds[k].value) if k in ds else None\n"
        "out['pixels']=hashlib.sha1(ds.pixel_array.tobytes()).hexdigest()\n"
        "print(json.dumps(out))\n";
    const ToolResult r = Python(QString::fromLatin1(script), {path});
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Any failure gives an empty object. Two failed reads would therefore compare as equal, so a
    // test that compares two files has to check that they are not empty first.
    return r.code == 0 && !lines.isEmpty() ? QJsonDocument::fromJson(lines.last().toUtf8()).object() : QJsonObject();
}

QString Today() { return QDate::currentDate().toString(QStringLiteral("yyyyMMdd")); }

// ---- display: our 8-bit BMP beside dcmj2pnm's of the same file and window ----

struct DisplayCase {
    const char* name;
    Fixture fixture;
    QStringList dcmtkWindow;  // dcmj2pnm's window options
    // Centre and width are expected in rescaled values, after slope and intercept: a CT window of
    // 40 and 400 is compared as 40 and 400, not shifted by 1024 to the stored numbers.
    int center;
    int width;
    double slope;
    double intercept;
};

// Makes a picture of 256 x 200 with 12 bits used of 16. The values rise in both directions and
// wrap at 4096, so they stay within 12 bits and a mirrored or turned picture would show. The extra
// text is Python code run on the dataset. The fixture is returned by value, so a test can change
// its copy.
Fixture Gray16(const QString& extra) {
    Fixture f;
    f.rows = 200;
    f.cols = 256;
    f.bitsAllocated = 16;
    f.bitsStored = 12;
    f.values = QStringLiteral("(x * 37 + y * 101) % 4096");
    f.extra = extra;
    return f;
}

TEST_F(BridgeImageTest, GreyPictureMatchesDcmtkRenderingOfTheSameWindow) {
    REQUIRE_PEERS();
    Fixture gray8;
    gray8.rows = 200;
    gray8.cols = 256;
    gray8.bitsAllocated = 8;
    gray8.bitsStored = 8;
    gray8.values = QStringLiteral("(x * 7 + y * 3) % 256");
    // The values are shifted down by 2048 and run from -2048 to 2047, which suits a window centred
    // at 0. MONOCHROME1 shows the lowest value as white, so the case also covers the inverted
    // display.
    Fixture mono1 = Gray16(QStringLiteral("ds.WindowCenter='0'; ds.WindowWidth='3000'"));
    mono1.isSigned = true;
    mono1.photometric = QStringLiteral("MONOCHROME1");
    mono1.values = QStringLiteral("(x * 37 + y * 101) % 4096 - 2048");
    // This option makes dcmj2pnm take the window from the smallest and largest pixel value; it
    // serves the cases whose files carry no window.
    const QStringList minMax{QStringLiteral("+Wm")};
    auto window = [](int c, int w) { return QStringList{QStringLiteral("+Ww"), QString::number(c), QString::number(w)}; };
    // Without a window in the file, the expected one spans the rescaled value range. Stored values
    // of 0 to 4095 give centre 2048 and width 4096; with an intercept of -1024 the range is -1024
    // to 3071, so the centre moves to 1024. A slope of 0.5 shrinks it to 0 to 2047.5, expected as
    // 1024 and 2049. The 8-bit picture gives 128 and 256.
    const DisplayCase cases[] = {
        {"16-bit with its window", Gray16(QStringLiteral("ds.WindowCenter='2048'; ds.WindowWidth='4096'")),
         window(2048, 4096), 2048, 4096, 1.0, 0.0},
        {"16-bit, a narrow window", Gray16(QStringLiteral("ds.WindowCenter='1500'; ds.WindowWidth='700'")),
         window(1500, 700), 1500, 700, 1.0, 0.0},
        {"16-bit without a window", Gray16(QString()), minMax, 2048, 4096, 1.0, 0.0},
        {"CT, intercept -1024, soft-tissue window",
         Gray16(QStringLiteral("ds.RescaleIntercept='-1024'; ds.RescaleSlope='1'; ds.WindowCenter='40'; "
                               "ds.WindowWidth='400'")),
         window(40, 400), 40, 400, 1.0, -1024.0},
        {"CT, intercept -1024, no window",
         Gray16(QStringLiteral("ds.RescaleIntercept='-1024'; ds.RescaleSlope='1'")), minMax, 1024, 4096, 1.0,
         -1024.0},
        {"slope 0.5 with a window",
         Gray16(QStringLiteral("ds.RescaleIntercept='0'; ds.RescaleSlope='0.5'; ds.WindowCenter='1000'; "
                               "ds.WindowWidth='1500'")),
         window(1000, 1500), 1000, 1500, 0.5, 0.0},
        {"slope 0.5, no window", Gray16(QStringLiteral("ds.RescaleIntercept='0'; ds.RescaleSlope='0.5'")), minMax,
         1024, 2049, 0.5, 0.0},
        {"8-bit without a window", gray8, minMax, 128, 256, 1.0, 0.0},
        {"signed MONOCHROME1 with a window at 0", mono1, window(0, 3000), 0, 3000, 1.0, 0.0},
    };
    int i = 0;
    for (const DisplayCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString src = Dicom(QStringLiteral("gray%1.dcm").arg(i), c.fixture);
        const QString ours = Path(QStringLiteral("gray%1.bmp").arg(i));
        const QString ref = Path(QStringLiteral("gray%1_dcmtk.bmp").arg(i));
        ++i;
        CBridgeImage image;
        ASSERT_TRUE(image.LoadDicom(src, QString()));
        EXPECT_FALSE(image.IsColor());
        // These checks come before the pictures are compared, so a wrong window or rescale is
        // reported by its numbers and not only as a difference in pixels.
        EXPECT_EQ(image.WindowCenter(), c.center);
        EXPECT_EQ(image.WindowWidth(), c.width);
        EXPECT_DOUBLE_EQ(image.RescaleSlope(), c.slope);
        EXPECT_DOUBLE_EQ(image.RescaleIntercept(), c.intercept);
        ASSERT_TRUE(image.SaveAs(ours));
        const ToolResult r = RunTool(QStringLiteral("dcmj2pnm"),
                                     QStringList{QStringLiteral("--write-bmp")} + c.dcmtkWindow + QStringList{src, ref});
        ASSERT_EQ(r.code, 0) << qPrintable(r.out);
        // A 12-bit source ends up as an 8-bit grey BMP at its full size; the window is what maps
        // the stored range to the 256 levels.
        EXPECT_EQ(Identify(QStringLiteral("%m %wx%h %[type] %z"), ours), QStringLiteral("BMP3 256x200 Grayscale 8"));
        // DCMTK cuts the windowed value down to a grey level where our window rounds it (through a table of
        // 1024 steps): the pictures may differ by one level, and about half of the pixels do.
        const PixelDiff d = Compare(ours, ref, "L");
        ASSERT_TRUE(d.ok) << qPrintable(d.log);
        EXPECT_LE(d.maxDiff, 1);
        EXPECT_LT(d.meanDiff, 0.6);
        EXPECT_GE(d.distinctInReference, 100) << "the fixture should use the grey range";
    }
}

TEST_F(BridgeImageTest, ColourPicturesAreSavedWithoutDepthReduction) {
    REQUIRE_PEERS();
    Fixture rgb;
    rgb.rows = 120;
    rgb.cols = 160;
    rgb.samples = 3;
    rgb.bitsAllocated = 8;
    rgb.bitsStored = 8;
    rgb.photometric = QStringLiteral("RGB");
    // The three channels get different patterns, so exchanged colours would show: at x = 10 and y
    // = 1 red is 36, green 64 and blue 92.
    rgb.values = QStringLiteral("(x * (c + 1) * 3 + y * (3 - c) * 2) % 256");
    Fixture palette;
    palette.rows = 120;
    palette.cols = 160;
    palette.bitsAllocated = 8;
    palette.bitsStored = 8;
    palette.photometric = QStringLiteral("PALETTE COLOR");
    palette.values = QStringLiteral("(x + y * 2) % 256");
    // Red rises, green falls and blue wraps three times, so each table can be told from the
    // others. Multiplying by 257 spreads 8 bits over the 16 the descriptor announces: 255 becomes
    // 65535. The value representations are set by hand because the standard leaves a choice for
    // these elements.
    palette.extra = QStringLiteral(
        "i=np.arange(256)\n"
        "for name,lut in (('Red',i),('Green',255-i),('Blue',(i*3)%256)):\n"
        "    setattr(ds, name+'PaletteColorLookupTableDescriptor', [256,0,16])\n"
        "    ds[name+'PaletteColorLookupTableDescriptor'].VR='US'\n"
        "    setattr(ds, name+'PaletteColorLookupTableData', (lut*257).astype('<u2').tobytes())\n"
        "    ds[name+'PaletteColorLookupTableData'].VR='OW'\n");
    struct Case {
        const char* name;
        Fixture fixture;
    } cases[] = {{"RGB", rgb}, {"PALETTE COLOR", palette}};
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString src = Dicom(QStringLiteral("colour%1.dcm").arg(i), c.fixture);
        const QString ours = Path(QStringLiteral("colour%1.bmp").arg(i));
        const QString ref = Path(QStringLiteral("colour%1_dcmtk.bmp").arg(i));
        ++i;
        CBridgeImage image;
        ASSERT_TRUE(image.LoadDicom(src, QString()));
        EXPECT_TRUE(image.IsColor());
        EXPECT_FALSE(image.IsGrayPalette());
        ASSERT_TRUE(image.SaveAs(ours));
        const ToolResult r = RunTool(QStringLiteral("dcmj2pnm"), {QStringLiteral("--write-bmp"), src, ref});
        ASSERT_EQ(r.code, 0) << qPrintable(r.out);
        EXPECT_EQ(Identify(QStringLiteral("%m %wx%h"), ours), QStringLiteral("BMP3 160x120"));
        // The palette picture is saved with 24 bits as well: its table has been applied, unlike a
        // palette PNG, which stays at 8 bits in the general loader's test.
        EXPECT_EQ(BmpBitsPerPixel(ours), 24);
        const PixelDiff d = Compare(ours, ref, "RGB");
        ASSERT_TRUE(d.ok) << qPrintable(d.log);
        // Colour passes through no window, so there is no rounding to allow for and the pixels
        // have to be equal.
        EXPECT_EQ(d.maxDiff, 0);
    }
}

// Pictures other than DICOM come through the general loader.
TEST_F(BridgeImageTest, OtherPicturesLoadThroughTheGeneralLoader) {
    REQUIRE_PEERS();
    // The entries of "greypalette" have equal red, green and blue (20, 50 and so on up to 230), so
    // it has to count as grey although it is stored with a palette. The entries of "palette"
    // differ between the channels, so that picture is colour.
    static const char* make =
        "import sys, numpy as np\n"
        "from PIL import Image\n"
        "y,x=np.mgrid[0:90,0:130]\n"
        "kind=sys.argv[2]\n"
        "if kind=='rgb': Image.fromarray(np.dstack([(x*2)%256,(y*3)%256,(x+y)%256]).astype(np.uint8),'RGB').save(sys.argv[1])\n"
        "elif kind=='greypalette':\n"
        "    im=Image.fromarray(((x//10+y//10)%8).astype(np.uint8),'P')\n"
        "    im.putpalette(sum(([v*30+20]*3 for v in range(8)),[])); im.save(sys.argv[1])\n"
        "elif kind=='palette':\n"
        "    im=Image.fromarray(((x//10+y//10)%8).astype(np.uint8),'P')\n"
        "    im.putpalette(sum(([v*30,255-v*30,(v*70)%256] for v in range(8)),[])); im.save(sys.argv[1])\n"
        "else: Image.fromarray(((x+y*2)%256).astype(np.uint8),'L').save(sys.argv[1])\n";
    struct Case {
        const char* kind;
        bool color;
        const char* mode;
        int bits;  // of the BMP: a palette picture keeps its palette
    } cases[] = {
        {"rgb", true, "RGB", 24},
        {"palette", true, "RGB", 8},
        {"greypalette", false, "L", 8},
        // A grey picture without a dataset is shown over its value range: 0 to 255 here, so it keeps its
        // levels.
        {"gray", false, "L", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const QString png = Path(QStringLiteral("%1.png").arg(QLatin1String(c.kind)));
        const ToolResult made = Python(QString::fromLatin1(make), {png, QString::fromLatin1(c.kind)});
        ASSERT_EQ(made.code, 0) << qPrintable(made.out);
        const QString out = Path(QStringLiteral("%1.bmp").arg(QLatin1String(c.kind)));
        CBridgeImage image;
        ASSERT_TRUE(image.LoadDicom(png, QString()));
        EXPECT_EQ(image.IsColor(), c.color);
        // A PNG brings no dataset, so the record stays empty, and yet the load succeeds.
        EXPECT_TRUE(image.TagInfo()[F::kPatientName].isEmpty());
        ASSERT_TRUE(image.SaveAs(out));
        EXPECT_EQ(Identify(QStringLiteral("%m %wx%h"), out), QStringLiteral("BMP3 130x90"));
        EXPECT_EQ(BmpBitsPerPixel(out), c.bits);
        const PixelDiff d = Compare(out, png, c.mode);
        ASSERT_TRUE(d.ok) << qPrintable(d.log);
        // Even the grey picture has to come through unchanged, which it does only when the window
        // made for it covers exactly 0 to 255.
        EXPECT_EQ(d.maxDiff, 0);
    }
}

// ---- formats by extension ----

TEST_F(BridgeImageTest, TheExtensionChoosesTheFormat) {
    REQUIRE_PEERS();
    const QString src = Dicom(QStringLiteral("ct.dcm"),
                              Gray16(QStringLiteral("ds.RescaleIntercept='-1024'; ds.RescaleSlope='1'; "
                                                    "ds.WindowCenter='400'; ds.WindowWidth='2000'")));
    // The extension counts in either case of letters, and one that is not known, here png and raw,
    // gives a BMP under the name that was asked for.
    struct Case {
        const char* name;
        const char* identify;  // identify's "%m %[type] %z" of the file
    } cases[] = {
        {"out.bmp", "BMP3 Grayscale 8"},   {"OUT2.BMP", "BMP3 Grayscale 8"},
        {"out.jpg", "JPEG Grayscale 8"},  {"out3.JPG", "JPEG Grayscale 8"},
        {"out.tif", "TIFF Grayscale 8"},  {"out.png", "BMP3 Grayscale 8"},
        {"out.raw", "BMP3 Grayscale 8"},
    };
    // One load serves all the saves. Writing the 8-bit formats must not reduce the image in
    // memory, or the "dcm" saved last would no longer have its 16 bits.
    CBridgeImage image;
    ASSERT_TRUE(image.LoadDicom(src, QString()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = Path(QString::fromLatin1(c.name));
        ASSERT_TRUE(image.SaveAs(out));
        // "bmp:" makes ImageMagick read a BMP whatever the name says; a file of another format fails there.
        const bool bmp = QByteArray(c.identify).startsWith("BMP3");
        EXPECT_EQ(Identify(QStringLiteral("%m %[type] %z"), bmp ? QStringLiteral("bmp:") + out : out),
                  QString::fromLatin1(c.identify));
        EXPECT_EQ(Identify(QStringLiteral("%wx%h"), bmp ? QStringLiteral("bmp:") + out : out),
                  QStringLiteral("256x200"));
        if (QByteArray(c.identify).startsWith("JPEG")) {
            EXPECT_EQ(Identify(QStringLiteral("%Q"), out), QStringLiteral("100"));
        }
    }
    // "dcm" keeps the 16-bit image with its dataset (ImageMagick's DICOM reader is no reliable peer: pydicom).
    const QString dcm = Path(QStringLiteral("OUT4.DCM"));
    ASSERT_TRUE(image.SaveAs(dcm));
    const QJsonObject facts = DicomFacts(dcm);
    EXPECT_EQ(facts.value(QStringLiteral("BitsAllocated")).toString(), QStringLiteral("16"));
    EXPECT_EQ(facts.value(QStringLiteral("Columns")).toString(), QStringLiteral("256"));
    EXPECT_EQ(facts.value(QStringLiteral("Rows")).toString(), QStringLiteral("200"));
    // The hash of the decoded pixels has to equal the source's, so the window used for the other
    // formats has not touched the stored values.
    EXPECT_EQ(facts.value(QStringLiteral("pixels")), DicomFacts(src).value(QStringLiteral("pixels")));
    // The BMP is uncompressed: header and palette plus 256 x 200 bytes.
    const QByteArray bmp = ReadAll(Path(QStringLiteral("out.bmp")));
    // The two BMP headers take 14 + 40 = 54 bytes, so the fields read below lie within the file.
    ASSERT_GE(bmp.size(), 54);
    EXPECT_EQ(bmp.left(2), QByteArray("BM"));
    EXPECT_EQ(qFromLittleEndian<quint32>(bmp.constData() + 30), 0u) << "compression";
    // A row of 256 bytes is already a multiple of four and needs no padding, so the pixels take
    // 256 x 200 = 51200 bytes. The palette comes on top, which is why this is a lower bound.
    EXPECT_GE(bmp.size(), 54 + 256 * 200);
    EXPECT_EQ(BmpBitsPerPixel(Path(QStringLiteral("out.bmp"))), 8);
    // The JPEG, the TIFF and the BMP show the same picture.
    const PixelDiff tif = Compare(Path(QStringLiteral("out.tif")), Path(QStringLiteral("out.bmp")), "L");
    ASSERT_TRUE(tif.ok) << qPrintable(tif.log);
    // TIFF and BMP are made from the same windowed levels and neither loses any here; only the
    // JPEG below is allowed a small difference.
    EXPECT_EQ(tif.maxDiff, 0);
    const PixelDiff jpg = Compare(Path(QStringLiteral("out.jpg")), Path(QStringLiteral("out.bmp")), "L");
    ASSERT_TRUE(jpg.ok) << qPrintable(jpg.log);
    EXPECT_LE(jpg.maxDiff, 3) << "quality 100";
}

// A saved "dcm" is the stored image with the stored dataset: no window, rescale, date or spacing made
// for the display is added, and the values the file has are kept.
TEST_F(BridgeImageTest, SavedDicomCarriesTheStoredValuesOnly) {
    REQUIRE_PEERS();
    // The extra text is run as Python, so a case that adds nothing says "pass". Between them the
    // cases leave out, or leave empty, the values the display would have to make up: the window,
    // the rescale, the dates and the spacing.
    struct Case {
        const char* name;
        QString extra;
    } cases[] = {
        {"no window, no rescale, no content date", QStringLiteral("pass")},
        {"CT values", QStringLiteral("ds.RescaleIntercept='-1024'; ds.RescaleSlope='1'; ds.WindowCenter='40'; "
                                     "ds.WindowWidth='400'; ds.ContentDate='20240101'")},
        {"fractional slope, imager spacing only",
         QStringLiteral("ds.RescaleSlope='0.5'; ds.RescaleIntercept='0'; ds.ImagerPixelSpacing=['0.125','0.125']")},
        {"empty content date, no study date", QStringLiteral("ds.ContentDate=''; del ds.StudyDate")},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString src = Dicom(QStringLiteral("stored%1.dcm").arg(i), Gray16(c.extra));
        const QString out = Path(QStringLiteral("saved%1.dcm").arg(i));
        ++i;
        CBridgeImage image;
        ASSERT_TRUE(image.LoadDicom(src, QString()));
        ASSERT_TRUE(image.SaveAs(out));
        QJsonObject stored = DicomFacts(src);
        const QJsonObject saved = DicomFacts(out);
        // A failed read gives an empty object, and two of those would be equal, so both are
        // checked before the comparison.
        ASSERT_FALSE(stored.isEmpty());
        ASSERT_FALSE(saved.isEmpty());
        // The kit gives a file without a Study Date an empty one (the element a stored image must have).
        if (stored.value(QStringLiteral("StudyDate")).isNull()) stored[QStringLiteral("StudyDate")] = QString();
        // The objects hold null for absent elements, so the comparison also catches an element
        // that was added to the saved file.
        EXPECT_EQ(saved, stored);
    }
}

// ---- thumbnails ----

TEST_F(BridgeImageTest, ThumbnailIs240HighAndKeepsTheShape) {
    REQUIRE_PEERS();
    Fixture pano = Gray16(QStringLiteral("ds.PixelSpacing=['0.1','0.1']"));
    pano.rows = 1500;
    pano.cols = 3000;
    // Bars, fine stripes and a gradient: a thumbnail that samples rather than averages, or scales wrong in
    // either direction, shows.
    pano.values = QStringLiteral("((x // 230) % 2) * 2000 + ((y // 7) % 2) * 800 + y // 2");
    Fixture gray8;
    gray8.rows = 700;
    gray8.cols = 1000;
    gray8.bitsAllocated = 8;
    gray8.bitsStored = 8;
    gray8.values = QStringLiteral("(x + y) % 256");
    Fixture rgb;
    rgb.rows = 1000;
    rgb.cols = 500;
    rgb.samples = 3;
    rgb.bitsAllocated = 8;
    rgb.bitsStored = 8;
    rgb.photometric = QStringLiteral("RGB");
    rgb.values = QStringLiteral("(x * (c + 1) + y) % 256");
    // The height becomes 240 and the width follows the shape, cut down to a whole number: 1000 x
    // 240 / 700 is 342.86 and gives 342. A landscape and an upright picture show that the height
    // is fixed in both.
    struct Case {
        const char* name;
        Fixture fixture;
        const char* full;
        const char* thumb;
        const char* type;
    } cases[] = {
        {"16-bit panorama 3000 x 1500", pano, "3000x1500", "480x240", "Grayscale 8"},
        {"8-bit 1000 x 700", gray8, "1000x700", "342x240", "Grayscale 8"},
        {"RGB 500 x 1000", rgb, "500x1000", "120x240", "TrueColor 8"},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString src = Dicom(QStringLiteral("t%1.dcm").arg(i), c.fixture);
        const QString full = Path(QStringLiteral("t%1.bmp").arg(i));
        const QString thumb = Path(QStringLiteral("t%1t.bmp").arg(i));
        ++i;
        CBridgeImage image;
        ASSERT_TRUE(image.LoadDicom(src, QString()));
        // The order of a download: the full picture first, then the thumbnail from the same image.
        ASSERT_TRUE(image.SaveAs(full));
        ASSERT_TRUE(image.SaveThumbnail(thumb));
        EXPECT_EQ(Identify(QStringLiteral("%wx%h"), full), QString::fromLatin1(c.full));
        EXPECT_EQ(Identify(QStringLiteral("%wx%h %[type] %z"), thumb),
                  QString::fromLatin1(c.thumb) + QLatin1Char(' ') + QString::fromLatin1(c.type));
        // SaveThumbnail scales the loaded image itself: width and height are now those of the
        // thumbnail. A full picture saved after it would be 240 high too, so the full one has to
        // be saved first.
        EXPECT_EQ(QStringLiteral("%1x%2").arg(image.Width()).arg(image.Height()), QString::fromLatin1(c.thumb));
    }
    // The thumbnail covers the panorama's 300 x 150 mm: 480 pixels over 300 mm are 16 per cm.
    const QStringList cm{QStringLiteral("-units"), QStringLiteral("PixelsPerCentimeter")};
    // A spacing of 0.1 mm puts 100 pixels on a centimetre. The thumbnail's pixels are 300 / 480 =
    // 0.625 mm wide, which gives the 16 checked next; a resolution copied from the full picture
    // would still say 100.
    EXPECT_EQ(Identify(QStringLiteral("%x %y"), Path(QStringLiteral("t0.bmp")), cm), QStringLiteral("100 100"));
    EXPECT_EQ(Identify(QStringLiteral("%x %y"), Path(QStringLiteral("t0t.bmp")), cm), QStringLiteral("16 16"));
    // The thumbnail is the panorama's picture made smaller, averaged over the area each pixel covers as
    // ImageMagick's -scale averages.
    const ToolResult r = RunTool(QStringLiteral("/usr/bin/convert"),
                                 {Path(QStringLiteral("t0.bmp")), QStringLiteral("-scale"), QStringLiteral("480x240!"),
                                  Path(QStringLiteral("t0_im.bmp"))});
    ASSERT_EQ(r.code, 0) << qPrintable(r.out);
    const PixelDiff d = Compare(Path(QStringLiteral("t0t.bmp")), Path(QStringLiteral("t0_im.bmp")), "L");
    ASSERT_TRUE(d.ok) << qPrintable(d.log);
    // Ours averages the stored values and then windows them, ImageMagick averages the shown levels: both
    // linear here, so they agree but for the rounding.
    EXPECT_LE(d.maxDiff, 1);
}

// ---- resolution from the pixel spacing ----

TEST_F(BridgeImageTest, PixelSpacingBecomesTheResolution) {
    REQUIRE_PEERS();
    // DICOM gives the distance between rows first and between columns second, while identify
    // prints the horizontal value first. With rows 0.1 mm apart and columns 0.2 mm apart the
    // result is therefore "50 100": 10 / 0.2 across and 10 / 0.1 down.
    struct Case {
        const char* name;
        QString extra;
        int row, col;          // spacing times 100000
        const char* perCm;     // identify's "%x %y" in pixels per centimetre
    } cases[] = {
        {"Pixel Spacing 0.1", QStringLiteral("ds.PixelSpacing=['0.1','0.1']"), 10000, 10000, "100 100"},
        {"rows 0.1 apart, columns 0.2", QStringLiteral("ds.PixelSpacing=['0.1','0.2']"), 10000, 20000, "50 100"},
        {"Imager Pixel Spacing only", QStringLiteral("ds.ImagerPixelSpacing=['0.125','0.125']"), 12500, 12500,
         "80 80"},
        {"both: Pixel Spacing wins",
         QStringLiteral("ds.PixelSpacing=['0.25','0.25']; ds.ImagerPixelSpacing=['0.125','0.125']"), 25000, 25000,
         "40 40"},
    };
    const QStringList cm{QStringLiteral("-units"), QStringLiteral("PixelsPerCentimeter")};
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString src = Dicom(QStringLiteral("s%1.dcm").arg(i), Gray16(c.extra));
        CBridgeImage image;
        ASSERT_TRUE(image.LoadDicom(src, QString()));
        EXPECT_TRUE(image.HasPixelSpacing());
        // The spacing is kept as a whole number of hundred-thousandths: 0.125 mm is 12500.
        EXPECT_EQ(image.PixelSpacingRow(), c.row);
        EXPECT_EQ(image.PixelSpacingCol(), c.col);
        EXPECT_EQ(image.CalibrationRow(), c.row);
        EXPECT_EQ(image.CalibrationCol(), c.col);
        // One load is saved in both formats, so the resolution has to reach each of them.
        for (const char* ext : {"bmp", "tif"}) {
            const QString out = Path(QStringLiteral("s%1.%2").arg(i).arg(QLatin1String(ext)));
            ASSERT_TRUE(image.SaveAs(out));
            // The kit gives TIFF its resolution as a float: compared to a thousandth.
            const QStringList got = Identify(QStringLiteral("%x %y"), out, cm).split(QLatin1Char(' '));
            const QStringList want = QString::fromLatin1(c.perCm).split(QLatin1Char(' '));
            // A failed identify returns a sentence instead of two numbers; this stops the test
            // before the second element is read.
            ASSERT_EQ(got.size(), 2) << ext;
            EXPECT_NEAR(got[0].toDouble(), want[0].toDouble(), 0.001) << ext;
            EXPECT_NEAR(got[1].toDouble(), want[1].toDouble(), 0.001) << ext;
        }
        ++i;
    }
    const QString none = Dicom(QStringLiteral("nospacing.dcm"), Gray16(QString()));
    CBridgeImage image;
    ASSERT_TRUE(image.LoadDicom(none, QString()));
    // Without a spacing no resolution is made up: the numbers stay 0 and the image itself has no
    // resolution unit.
    EXPECT_FALSE(image.HasPixelSpacing());
    EXPECT_EQ(image.PixelSpacingRow(), 0);
    EXPECT_EQ(ik::GetResolution(image.Image()).unit, 0);
}

// ---- the header record ----

TEST_F(BridgeImageTest, TagRecordHoldsTheHeaderValues) {
    REQUIRE_PEERS();
    // The text is 360 characters long, more than the 255 the record keeps of it, so the expected
    // list holds its first 255.
    const QString longText = QStringLiteral("Panorama ").repeated(40);
    // The doubled backslashes let Python, not C++, read the escapes, and the character set of the
    // file is Latin-1, so the names have to be converted on loading. The blanks around the patient
    // id and the modality are there to be trimmed in the record.
    Fixture f = Gray16(QString::fromLatin1(
        "ds.SpecificCharacterSet='ISO_IR 100'\n"
        "ds.SOPInstanceUID='1.2.826.0.1.3680043.2.1125.7'; ds.StudyInstanceUID='1.2.826.0.1.3680043.2.1125.10'\n"
        "ds.SeriesInstanceUID='1.2.826.0.1.3680043.2.1125.11'; ds.AccessionNumber='ACC77'\n"
        "ds.ManufacturerModelName='PX-9000'; ds.InstitutionName='Clinic North'\n"
        "ds.PatientName='M\\u00fcller^J\\u00fcrgen'; ds.PatientID='  ID42  '; ds.PatientSex='F'\n"
        "ds.PatientAge='041Y'; ds.PatientBirthDate='19830405'\n"
        "ds.SeriesNumber='3'; ds.AcquisitionNumber='5'; ds.InstanceNumber='7'; ds.Modality=' PX '\n"
        "ds.StudyDescription='%1'\n"
        "ds.SeriesDescription='Full arch'; ds.BodyPartExamined='JAW'\n"
        "ds.ImageOrientationPatient=['1','0','0','0','1','0']; ds.ImagePositionPatient=['-12.5','3','40']\n"
        "ds.PixelSpacing=['0.1','0.1']; ds.ProtocolName='Standard'; ds.FlipAngle='90'\n"
        "ds.LossyImageCompression='01'; ds.LossyImageCompressionRatio='10'\n"
        "ds.LossyImageCompressionMethod='ISO_10918_1'\n").arg(longText));
    const QString src = Dicom(QStringLiteral("tags.dcm"), f);
    CBridgeImage image;
    ASSERT_TRUE(image.LoadDicom(src, QStringLiteral("second text")));
    EXPECT_EQ(image.SecondPath(), QStringLiteral("second text"));
    EXPECT_EQ(image.FilePath(), src);
    // Values with several parts are joined by backslashes as in the file. Study date and time are
    // not set above: they come from the fixture itself.
    const struct {
        int index;
        QString value;
    } expected[] = {
        {F::kSopInstanceUid, QStringLiteral("1.2.826.0.1.3680043.2.1125.7")},
        {F::kStudyInstanceUid, QStringLiteral("1.2.826.0.1.3680043.2.1125.10")},
        {F::kSeriesInstanceUid, QStringLiteral("1.2.826.0.1.3680043.2.1125.11")},
        {F::kAccessionNumber, QStringLiteral("ACC77")},
        {F::kModelName, QStringLiteral("PX-9000")},
        {F::kInstitutionName, QStringLiteral("Clinic North")},
        {F::kPatientName, QString::fromUtf8("M\xc3\xbcller^J\xc3\xbcrgen")},
        {F::kPatientId, QStringLiteral("ID42")},
        {F::kPatientSex, QStringLiteral("F")},
        {F::kPatientAge, QStringLiteral("041Y")},
        {F::kPatientBirthDate, QStringLiteral("19830405")},
        {F::kStudyDate, QStringLiteral("20240102")},
        {F::kStudyTime, QStringLiteral("101112")},
        {F::kSeriesNumber, QStringLiteral("3")},
        {F::kAcquisitionNumber, QStringLiteral("5")},
        {F::kInstanceNumber, QStringLiteral("7")},
        {F::kModality, QStringLiteral("PX")},
        {F::kStudyDescription, longText.left(255)},
        {F::kSeriesDescription, QStringLiteral("Full arch")},
        {F::kBodyPartExamined, QStringLiteral("JAW")},
        {F::kImageOrientation, QStringLiteral("1\\0\\0\\0\\1\\0")},
        {F::kImagePosition, QStringLiteral("-12.5\\3\\40")},
        {F::kPixelSpacing, QStringLiteral("0.1\\0.1")},
        {F::kProtocolName, QStringLiteral("Standard")},
        {F::kFlipAngle, QStringLiteral("90")},
        {F::kNumberOfFrames, QString()},
        {F::kLossyCompression, QStringLiteral("01")},
        {F::kLossyCompressionRatio, QStringLiteral("10")},
        {F::kLossyCompressionMethod, QStringLiteral("ISO_10918_1")},
    };
    // Marks the fields the list covers; the loop after it requires all others to be empty. A value
    // written to the wrong index is caught there even if its own field is right. A field newly
    // filled from this header has to be added to the list.
    std::vector<bool> filled(F::kTextCount, false);
    for (const auto& e : expected) {
        EXPECT_EQ(image.TagInfo()[e.index], e.value) << "field " << e.index;
        filled[size_t(e.index)] = true;
    }
    for (int k = 0; k < F::kTextCount; ++k)
        if (!filled[size_t(k)]) {
            EXPECT_TRUE(image.TagInfo()[k].isEmpty()) << "field " << k;
        }
    for (int n : image.TagInfo().number) EXPECT_EQ(n, 0);
    EXPECT_FALSE(image.IsMultiFrame());

    QString value;
    EXPECT_TRUE(image.GetDicomTagValue(ik::MakeTag(0x0010, 0x0010), value));
    EXPECT_EQ(value, QString::fromUtf8("M\xc3\xbcller^J\xc3\xbcrgen"));
    // The file has no Content Date. The variable still holds the patient's name from the call
    // before, so the next check shows that a failed lookup empties it.
    EXPECT_FALSE(image.GetDicomTagValue(ik::MakeTag(0x0008, 0x0023), value));
    EXPECT_TRUE(value.isEmpty());

    // A freed image leaves an empty record behind.
    image.FreeImage();
    EXPECT_FALSE(image.IsLoaded());
    EXPECT_TRUE(image.TagInfo()[F::kPatientName].isEmpty());
    EXPECT_TRUE(image.FilePath().isEmpty());
    // A lookup without an image has to report "not found" like one for a missing element.
    EXPECT_FALSE(image.GetDicomTagValue(ik::MakeTag(0x0010, 0x0010), value));
}

TEST_F(BridgeImageTest, MultiFrameFlagFollowsNumberOfFrames) {
    REQUIRE_PEERS();
    const struct {
        int frames;
        bool multi;
        const char* field;
    } cases[] = {{3, true, "3"}, {1, false, "1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        // A single frame needs the element set by hand, since the test is about a file that has it
        // with the value 1. That must not count as multi-frame, so the flag follows the number and
        // not the presence of the element.
        Fixture f = Gray16(c.frames == 1 ? QStringLiteral("ds.NumberOfFrames=1") : QString());
        f.frames = c.frames;
        const QString src = Dicom(QStringLiteral("frames%1.dcm").arg(c.frames), f);
        CBridgeImage image;
        ASSERT_TRUE(image.LoadDicom(src, QString()));
        EXPECT_EQ(image.IsMultiFrame(), c.multi);
        EXPECT_EQ(image.TagInfo()[F::kNumberOfFrames], QString::fromLatin1(c.field));
    }
}

// The study date and time of the record; the dataset is never given a date it did not have.
TEST_F(BridgeImageTest, StudyDateAndTimeFallbacks) {
    REQUIRE_PEERS();
    // Stands in the table for the date of the run, which is known only when the case is loaded.
    const QString today = QStringLiteral("today");
    // The rules these cases fix: the record takes the file's study date, cut to eight characters,
    // and today's date only when the study date is missing and the content date is present but
    // empty. A filled content date is not used in its place. The time is trimmed, loses its
    // fraction and gets a leading zero when it has five digits, so " 93000 " becomes 093000; the
    // content time does not replace it.
    const struct {
        const char* name;
        QString extra;  // on a file with Study Date 20240102 and Study Time 101112
        QString date;
        QString time;
    } cases[] = {
        {"both dates", QStringLiteral("ds.ContentDate='20230101'; ds.ContentTime='080000'"),
         QStringLiteral("20240102"), QStringLiteral("101112")},
        {"no content date", QStringLiteral("pass"), QStringLiteral("20240102"), QStringLiteral("101112")},
        {"empty study date", QStringLiteral("ds.StudyDate=''"), QString(), QStringLiteral("101112")},
        {"no dates at all", QStringLiteral("del ds.StudyDate; del ds.StudyTime"), QString(), QString()},
        {"empty content date, no study date", QStringLiteral("ds.ContentDate=''; del ds.StudyDate"), today,
         QStringLiteral("101112")},
        {"content date, no study date", QStringLiteral("ds.ContentDate='20230101'; del ds.StudyDate"), QString(),
         QStringLiteral("101112")},
        {"long study date", QStringLiteral("ds.StudyDate='20240102123'"), QStringLiteral("20240102"),
         QStringLiteral("101112")},
        {"five-digit time", QStringLiteral("ds.StudyTime=' 93000 '"), QStringLiteral("20240102"),
         QStringLiteral("093000")},
        {"time with fraction", QStringLiteral("ds.StudyTime='101112.123456'"), QStringLiteral("20240102"),
         QStringLiteral("101112")},
        {"content time only", QStringLiteral("ds.ContentTime='120000'; del ds.StudyTime"),
         QStringLiteral("20240102"), QString()},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString src = Dicom(QStringLiteral("dates%1.dcm").arg(i++), Gray16(c.extra));
        const QJsonObject before = DicomFacts(src);
        // The date is read before and after the load, so a run over midnight accepts either day.
        const QString dayBefore = Today();
        CBridgeImage image;
        ASSERT_TRUE(image.LoadDicom(src, QString()));
        const QString dayAfter = Today();
        if (c.date == today) {
            EXPECT_TRUE(image.TagInfo()[F::kStudyDate] == dayBefore || image.TagInfo()[F::kStudyDate] == dayAfter)
                << qPrintable(image.TagInfo()[F::kStudyDate]);
        } else {
            EXPECT_EQ(image.TagInfo()[F::kStudyDate], c.date);
        }
        EXPECT_EQ(image.TagInfo()[F::kStudyTime], c.time);
        // The dataset in memory keeps the file's dates.
        for (const auto& [tag, key] : {std::pair{ik::MakeTag(0x0008, 0x0023), "ContentDate"},
                                       std::pair{ik::MakeTag(0x0008, 0x0020), "StudyDate"}}) {
            QString v;
            const bool present = image.GetDicomTagValue(tag, v);
            // Even in the case where the record shows today, the dataset has to keep the study
            // date absent. Otherwise a saved "dcm" would carry a date the file never had.
            EXPECT_EQ(present, !before.value(QLatin1String(key)).isNull()) << key;
            if (present) {
                EXPECT_EQ(v, before.value(QLatin1String(key)).toString()) << key;
            }
        }
    }
}

// Patient's Age is computed from the birth date only when the file leaves it empty.
TEST_F(BridgeImageTest, AgeComesFromTheBirthDateWhenEmpty) {
    REQUIRE_PEERS();
    const QDate today = QDate::currentDate();
    auto date = [](const QDate& d) { return d.toString(QStringLiteral("yyyyMMdd")); };
    // A computed age is a plain number of full years, so a birthday that falls tomorrow still
    // gives 29. An age in the file is kept as written, even beside a birth date that contradicts
    // it. A birth date that cannot be read gives "0", a missing one leaves the age empty.
    const struct {
        const char* name;
        QString extra;
        QString age;
    } cases[] = {
        {"thirty today", QStringLiteral("ds.PatientAge=''; ds.PatientBirthDate='%1'").arg(date(today.addYears(-30))),
         QStringLiteral("30")},
        {"thirty tomorrow",
         QStringLiteral("ds.PatientAge=''; ds.PatientBirthDate='%1'").arg(date(today.addYears(-30).addDays(1))),
         QStringLiteral("29")},
        {"no age element", QStringLiteral("ds.PatientBirthDate='%1'").arg(date(today.addYears(-7))),
         QStringLiteral("7")},
        {"age given", QStringLiteral("ds.PatientAge='041Y'; ds.PatientBirthDate='19000101'"), QStringLiteral("041Y")},
        {"malformed birth date", QStringLiteral("ds.PatientAge=''; ds.PatientBirthDate='19xx0101'"),
         QStringLiteral("0")},
        {"no birth date", QStringLiteral("ds.PatientAge=''"), QString()},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString src = Dicom(QStringLiteral("age%1.dcm").arg(i++), Gray16(c.extra));
        CBridgeImage image;
        ASSERT_TRUE(image.LoadDicom(src, QString()));
        EXPECT_EQ(image.TagInfo()[F::kPatientAge], c.age);
    }
}

// Elements put into the dataset by a caller go into a saved "dcm".
TEST_F(BridgeImageTest, InsertDicomTagPutsElementsIntoTheDataset) {
    REQUIRE_PEERS();
    const QString src = Dicom(QStringLiteral("ins.dcm"), Gray16(QStringLiteral("ds.InstitutionName='Old Clinic'")));
    const QString longValue = QString::fromUtf8("\xc3\xa9").repeated(200);  // 400 bytes of UTF-8
    // The cases run in order on one image and build on each other. Both rows for (0008,1040)
    // depend on this: the ignored empty value has to come first, because after the forced one the
    // element exists. The long value is cut between characters: 127 of them take 254 bytes, and
    // the next one would need two more.
    const struct {
        const char* name;
        quint32 tag;
        QString value;
        bool always;
        bool present;
        QString stored;
    } cases[] = {
        {"a new element", ik::MakeTag(0x0008, 0x1010), QStringLiteral("STATION-2"), false, true,
         QStringLiteral("STATION-2")},
        {"a replaced element", ik::MakeTag(0x0008, 0x0080), QStringLiteral("New Clinic"), false, true,
         QStringLiteral("New Clinic")},
        {"an empty value is ignored", ik::MakeTag(0x0008, 0x1040), QString(), false, false, QString()},
        {"an empty value put anyway", ik::MakeTag(0x0008, 0x1040), QString(), true, true, QString()},
        {"at most 255 bytes", ik::MakeTag(0x0020, 0x4000), longValue, false, true, longValue.left(127)},
    };
    CBridgeImage image;
    ASSERT_TRUE(image.LoadDicom(src, QString()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        image.InsertDicomTag(c.tag, c.value, c.always);
        QString v;
        // The dataset in memory is checked right after each insert; the file saved after the loop
        // shows that the same elements are written out.
        EXPECT_EQ(image.GetDicomTagValue(c.tag, v), c.present);
        EXPECT_EQ(v, c.stored);
    }
    const QString out = Path(QStringLiteral("ins_out.dcm"));
    ASSERT_TRUE(image.SaveAs(out));
    // The saved file is read by pydicom, so an error shared by our writer and our reader would not
    // go unseen. The third value asks for presence only, as the element put there is empty.
    const ToolResult r = Python(QStringLiteral("import sys, pydicom\n"
                                               "ds=pydicom.dcmread(sys.argv[1])\n"
                                               "print(ds.StationName, '|', ds.InstitutionName, '|', "
                                               "'InstitutionalDepartmentName' in ds, '|', len(ds.ImageComments))"),
                                {out});
    ASSERT_EQ(r.code, 0) << qPrintable(r.out);
    EXPECT_EQ(r.out.trimmed(), QStringLiteral("STATION-2 | New Clinic | True | 127"));

    // A picture without a dataset takes nothing.
    const QString png = Path(QStringLiteral("plain.png"));
    QImage plain(8, 8, QImage::Format_Grayscale8);
    plain.fill(100);
    ASSERT_TRUE(plain.save(png));
    // The same object is loaded again, so this also shows that the elements inserted above are
    // gone with the old dataset.
    ASSERT_TRUE(image.LoadDicom(png, QString()));
    image.InsertDicomTag(ik::MakeTag(0x0008, 0x1010), QStringLiteral("STATION-2"), true);
    QString v;
    EXPECT_FALSE(image.GetDicomTagValue(ik::MakeTag(0x0008, 0x1010), v));
}

// ---- failures ----

TEST_F(BridgeImageTest, FailedLoadShowsTheBoxAndSavesNothing) {
    REQUIRE_PEERS();
    ASSERT_TRUE(WriteAll(Path(QStringLiteral("notes.dcm")), "this is no image\n"));
    ASSERT_TRUE(WriteAll(Path(QStringLiteral("notes.txt")), "this is no image either\n"));
    // The length is given because the data contains zero bytes, where a plain C string would end.
    // The 16 bytes are the PNG signature, a chunk length and the chunk name, so the file looks
    // like a PNG but has no header data.
    ASSERT_TRUE(WriteAll(Path(QStringLiteral("half.png")), QByteArray("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16)));
    const QString good = Dicom(QStringLiteral("good.dcm"), Gray16(QString()));
    for (const char* name : {"notes.dcm", "notes.txt", "half.png", "missing.dcm"}) {
        SCOPED_TRACE(name);
        // Cleared for each name, so the single box expected below belongs to this load.
        tz::ClearRecordedMessageBoxes();
        const QString src = Path(QString::fromLatin1(name));
        const QString target = Path(QStringLiteral("out.bmp"));
        const QString thumb = Path(QStringLiteral("outt.bmp"));
        ASSERT_TRUE(WriteAll(target, "old picture"));
        QFile::remove(thumb);
        // The list includes hidden files, so a temporary file left behind by a failed save would
        // show in the comparison at the end.
        const QStringList before = QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);

        CBridgeImage image;
        // A loaded image is let go when the next load fails.
        ASSERT_TRUE(image.LoadDicom(good, QString()));
        EXPECT_FALSE(image.LoadDicom(src, QString()));
        EXPECT_FALSE(image.IsLoaded());
        EXPECT_EQ(image.Image(), 0u);
        // The same text has to be in the error and in the box, with the path just as the caller
        // gave it.
        const QString text = QStringLiteral("Image loading failed. filename=") + src;
        EXPECT_EQ(image.LastError(), text);
        const auto boxes = tz::RecordedMessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, text);

        // After a failed load both saves have to refuse. If the good image were still held, they
        // would write it under the name of the picture that could not be read.
        EXPECT_FALSE(image.SaveAs(target));
        EXPECT_FALSE(image.SaveThumbnail(thumb));
        EXPECT_EQ(ReadAll(target), QByteArray("old picture"));
        EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), before);
    }
}

// Writes beyond a size fail (the process's file size limit), as on a full disk.
class FileSizeLimit {
public:
    // Going over the limit normally ends the process with SIGXFSZ; with the signal ignored, the
    // write fails with an error instead. Only the soft limit is lowered: the hard one stays, so
    // the destructor can raise it again without special rights. The limit holds for the whole
    // process, so objects of this class should live only as long as the save under test.
    explicit FileSizeLimit(rlim_t bytes) {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        const rlimit l{bytes, m_old.rlim_max};
        m_ok = setrlimit(RLIMIT_FSIZE, &l) == 0;
    }
    // The limit is lifted before the old handler returns, so no write in between can meet the
    // limit with the signal active.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    // Tells whether the limit was really set. Without it the save would simply succeed, so the
    // test asks before drawing a conclusion.
    bool ok() const { return m_ok; }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
    bool m_ok = false;
};

TEST_F(BridgeImageTest, FailedSaveLeavesTheOldTarget) {
    REQUIRE_PEERS();
    Fixture noisy = Gray16(QString());
    // Noisy pixels compress badly, which keeps the JPEG, too, well above the smaller limit of 4096
    // bytes.
    noisy.values = QStringLiteral("(x * 7919 + y * 104729 + x * y * 31) % 4096");
    const QString src = Dicom(QStringLiteral("src.dcm"), noisy);
    CBridgeImage image;
    ASSERT_TRUE(image.LoadDicom(src, QString()));
    for (const char* name : {"out.bmp", "out.jpg", "out.tif", "out.dcm"}) {
        SCOPED_TRACE(name);
        const QString target = Path(QString::fromLatin1(name));
        // The size of the complete file.
        const QString probe = Path(QStringLiteral("probe.") + QFileInfo(target).suffix());
        // The probe has the target's suffix and therefore its format, so its size is what the real
        // save will need. It is deleted before the folder is listed.
        ASSERT_TRUE(image.SaveAs(probe));
        const qint64 whole = QFileInfo(probe).size();
        ASSERT_TRUE(QFile::remove(probe));

        ASSERT_TRUE(WriteAll(target, "old"));
        const QStringList before = QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        // Failing early, failing at the last byte, and a thumbnail failing.
        for (const qint64 limitBytes : {qint64(4096), whole - 1}) {
            // The limit ends with each round, so the checks after the loop and the good save are
            // not held back by it. One byte less than the whole file makes even the very last
            // write count: an error there must be noticed before the old file is replaced.
            FileSizeLimit limit{rlim_t(limitBytes)};
            ASSERT_TRUE(limit.ok());
            EXPECT_FALSE(image.SaveAs(target)) << "limit " << limitBytes << " of " << whole << " bytes";
        }
        {
            FileSizeLimit limit(4096);
            // This fails only when writing, after the image has been scaled, so the object holds
            // the small picture from here on.
            EXPECT_FALSE(image.SaveThumbnail(target));  // 240 high: still above 4 KB
        }
        EXPECT_EQ(ReadAll(target), QByteArray("old"));
        // No half-written file is left beside it.
        EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), before);

        // Without the limit the same save replaces the old file with a complete picture (the thumbnail's,
        // as the failed thumbnail scaled the image).
        ASSERT_TRUE(image.SaveAs(target));
        if (target.endsWith(QLatin1String(".dcm"))) {
            EXPECT_EQ(DicomFacts(target).value(QStringLiteral("Rows")).toString(), QStringLiteral("240"));
        } else {
            // The width is read from the image: 256 x 240 / 200 is 307.2, so the picture is now
            // about 307 wide.
            EXPECT_EQ(Identify(QStringLiteral("%wx%h"), target), QStringLiteral("%1x240").arg(image.Width()));
        }
        EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), before);
        // Loads the full picture again, because the next format starts from the image the failed
        // thumbnail scaled.
        ASSERT_TRUE(image.LoadDicom(src, QString()));
    }
    // A freed image saves nothing and leaves the target alone.
    const QString target = Path(QStringLiteral("kept.bmp"));
    ASSERT_TRUE(WriteAll(target, "kept"));
    image.FreeImage();
    EXPECT_FALSE(image.SaveAs(target));
    EXPECT_FALSE(image.SaveThumbnail(target));
    EXPECT_EQ(ReadAll(target), QByteArray("kept"));
}

// The replaced file keeps the old one's mode; a new file gets the mode the process gives new files.
TEST_F(BridgeImageTest, ReplacedFileKeepsItsMode) {
    REQUIRE_PEERS();
    // The mask keeps the permission bits and drops the file type that stat returns with them. A
    // file that cannot be read gives -1, which equals no real mode.
    auto mode = [](const QString& path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    const QString src = Dicom(QStringLiteral("m.dcm"), Gray16(QString()));
    CBridgeImage image;
    ASSERT_TRUE(image.LoadDicom(src, QString()));
    const QString old = Path(QStringLiteral("old.bmp"));
    ASSERT_TRUE(WriteAll(old, "old"));
    // A mode of 0640 differs from the 0644 that new files get under the common umask, so a file
    // that was replaced without carrying the mode over would show.
    ASSERT_EQ(::chmod(QFile::encodeName(old).constData(), 0640), 0);
    ASSERT_TRUE(image.SaveAs(old));
    EXPECT_EQ(mode(old), 0640);
    EXPECT_EQ(Identify(QStringLiteral("%m"), old), QStringLiteral("BMP3"));
    const QString fresh = Path(QStringLiteral("fresh.bmp"));
    const QString probe = Path(QStringLiteral("probe"));
    ASSERT_TRUE(WriteAll(probe, "x"));  // a file made the ordinary way
    ASSERT_TRUE(image.SaveAs(fresh));
    // The new file is compared with one made the ordinary way and not with a fixed number, because
    // the result depends on the umask of the process.
    EXPECT_EQ(mode(fresh), mode(probe));
}

// Paths of the stored rows' Windows form are mapped below the program folder.
TEST_F(BridgeImageTest, WindowsFormPathsAreMapped) {
    REQUIRE_PEERS();
    ProgramHome home;
    ASSERT_TRUE(home.isValid());
    // A path on drive D is looked for in drives/D below the program folder. The folders for
    // reading and for writing are both made before the image is loaded or saved.
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("drives/D/store"))));
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("drives/D/chart"))));
    const QString err = dcmfix::Write(home.filePath(QStringLiteral("drives/D/store/a.dcm")), Gray16(QString()));
    ASSERT_TRUE(err.isEmpty()) << qPrintable(err);
    CBridgeImage image;
    ASSERT_TRUE(image.LoadDicom(QStringLiteral("D:\\store\\a.dcm"), QString()));
    // The image remembers the path as it was given; the mapped one is used only to open the file.
    EXPECT_EQ(image.FilePath(), QStringLiteral("D:\\store\\a.dcm"));
    ASSERT_TRUE(image.SaveAs(QStringLiteral("D:\\chart\\a.bmp")));
    // The check goes to the mapped place, so a file created with backslashes in its name somewhere
    // else would not pass.
    EXPECT_EQ(Identify(QStringLiteral("%m %wx%h"), home.filePath(QStringLiteral("drives/D/chart/a.bmp"))),
              QStringLiteral("BMP3 256x200"));
}

}  // namespace
