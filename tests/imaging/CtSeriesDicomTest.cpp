// The CT series writer and the cephalometric projections, read back with pydicom, dcmdump, dcmdjpeg and dciodvfy;
// the projections are checked against python3 computing the same means from the same slices.
#include "CtSeriesDicom.h"

#include "common/DcmDumpTags.h"
#include "common/RunTool.h"
#include "common/TestApp.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <ostream>
#include <set>

// Failures show texts as texts.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// The CT image class, the transfer syntaxes of the written slices (JPEG lossless, first-order
// prediction) and of the decompressed copies, and the prefix of the UIDs that DCMTK generates, by
// which a generated UID is told from a record's own.
constexpr const char* kCtClass = "1.2.840.10008.5.1.4.1.1.2";
constexpr const char* kJpegLossless = "1.2.840.10008.1.2.4.70";
constexpr const char* kExplicitLe = "1.2.840.10008.1.2.1";
constexpr const char* kDcmtkRoot = "1.2.276.0.7230010.3.1.4.";
// Date and time down to milliseconds, 17 digits. Without the first digit it has 16, the most an
// accession number may hold.
constexpr const char* kStamp = "20240315093045123";

// Python is started once for each test program and the answer kept, so the tests that ask again
// pay nothing. Tests that read files back with pydicom skip themselves when this is false.
bool HavePython()
{
    static const bool ok = Python(QStringLiteral("import pydicom, numpy")).code == 0;
    return ok;
}

// True only when the whole array was written. An existing file is cut to nothing first, so no old
// tail can survive a shorter write.
bool WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as an empty array, the same as an empty file, so some tests
// also check the size of what they compare.
QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// w x h samples over the whole 16-bit range, little endian.
QByteArray Samples16(int w, int h, quint32 seed)
{
    QByteArray out(w * h * 2, Qt::Uninitialized);
    for (int i = 0; i < w * h; ++i) {
        // The unsigned product wraps, so the values are the same on any platform, and another seed
        // gives other samples. The shift by 7 keeps bits 7 to 22: for i = 0 and seed 1 it is 40503
        // >> 7 = 316, stored as 3C 01.
        const quint16 v = quint16((quint32(i) * 2654435761u + seed * 40503u) >> 7);
        out[2 * i] = char(v & 0xff);
        out[2 * i + 1] = char(v >> 8);
    }
    return out;
}

// A record as the CT import fills it.
IMAGE_INFO CtRecord()
{
    // The values differ from one another where a mix-up would otherwise go unseen. The 400 x 400
    // size serves only the slice positions; the tests pass the size of the small sample arrays to
    // SaveSlice separately.
    IMAGE_INFO r;
    r.StudyInstanceUID = QStringLiteral("1.2.826.0.1.3680043.9.7777.42.1");
    r.SeriesInstanceUID = QStringLiteral("1.2.826.0.1.3680043.9.7777.42.1.1");
    r.AccessionNumber = QStringLiteral("ACC4201");
    r.ManufacturerModelName = QStringLiteral("XZOR-CT 9");
    r.InstitutionName = QStringLiteral("Bright Dental Clinic");
    r.PatientName = QStringLiteral("Park^Minsu");
    r.PatientID = QStringLiteral("P4201");
    r.PatientSex = QStringLiteral("M");
    r.PatientAge = QStringLiteral("041Y");
    r.PatientBirthDate = QStringLiteral("19830214");
    r.ReferringPhysicianName = QStringLiteral("Kim^Doyun");
    r.PhysicianIdSequence = QStringLiteral("KD-77");
    r.StudyDate = QStringLiteral("20240315");
    r.StudyTime = QStringLiteral("093045");
    r.SeriesNumber = QStringLiteral("3");
    r.Modality = QStringLiteral("CT");
    r.StudyDescription = QStringLiteral("CBCT maxilla");
    r.ImageAndFluoroscopyAreaDoseProduct = QStringLiteral("412.5");
    r.DistanceSourceToDetector = QStringLiteral("640.5");
    r.DistanceSourceToPatient = QStringLiteral("420");
    r.KVP = QStringLiteral("90");
    r.ExposureTime = QStringLiteral("15");
    // One string with two values: the backslash is DICOM's separator between them.
    r.FieldOfViewDimensions = QStringLiteral("160\\100");
    r.XZorTubeCurrent = QStringLiteral("8");
    r.SliceThickness = QStringLiteral("0.2");
    r.WindowCenter = QStringLiteral("1200");
    r.WindowWidth = QStringLiteral("3000");
    r.RescaleIntercept = QStringLiteral("-1000");
    r.RescaleSlope = QStringLiteral("1");
    r.InstitutionAddress = QStringLiteral("12 Harbor Road");
    r.ImageWidth = 400;
    r.ImageHeight = 400;
    // The two spacings differ, so a pair written in the wrong order shows in PixelSpacing.
    r.VoxelX = 0.25f;
    r.VoxelY = 0.2f;
    return r;
}

// Attributes by keyword as pydicom reads them ("meta.X" for the meta header; "<absent>" when missing); several
// values joined by '\'.
std::map<QString, QString> Attrs(const QString& path, const QStringList& keywords)
{
    // The script prints one line for each keyword, the keyword and its value with a tab between,
    // as UTF-8 bytes whatever the console's own encoding, so that Korean names survive the way
    // back.
    static const QString script = QStringLiteral(
        "import sys, pydicom\n"
        "from pydicom.multival import MultiValue\n"
        "ds = pydicom.dcmread(sys.argv[1])\n"
        "out = []\n"
        "for kw in sys.argv[2:]:\n"
        "    src = ds.file_meta if kw.startswith('meta.') else ds\n"
        "    name = kw[5:] if kw.startswith('meta.') else kw\n"
        "    if name not in src:\n"
        "        out.append(kw + '\\t<absent>'); continue\n"
        "    v = src.data_element(name).value\n"
        "    if isinstance(v, MultiValue): s = '\\\\'.join(str(x) for x in v)\n"
        "    elif v is None: s = ''\n"
        "    else: s = str(v)\n"
        "    out.append(kw + '\\t' + s)\n"
        "sys.stdout.buffer.write(('\\n'.join(out) + '\\n').encode('utf-8'))\n");
    const ToolResult r = Python(script, QStringList{path} + keywords);
    std::map<QString, QString> out;
    // An expectation and not an assertion, since assertions can only return from void functions.
    // After a failure the map holds whatever lines could be read.
    EXPECT_EQ(r.code, 0) << r.out.toStdString();
    for (const QString& line : r.out.split(QLatin1Char('\n'))) {
        // Lines without a tab, or with nothing before it, are not answers and are left out.
        const int tab = line.indexOf(QLatin1Char('\t'));
        if (tab > 0)
            out[line.left(tab)] = line.mid(tab + 1);
    }
    return out;
}

// dciodvfy's errors for a file, one a line (empty when it is clean).
QString VerifyErrors(const QString& path)
{
    QStringList errors = DciodvfyErrors(path).values();
    // Sorted, so that a failure lists the same errors in the same order in repeated runs.
    errors.sort();
    return errors.join(QLatin1Char('\n'));
}

// The pixel data bytes of an uncompressed file, read by pydicom.
QByteArray PixelBytes(const QString& path, const QString& scratch)
{
    // The bytes go through a scratch file rather than the tool's text output, where binary data
    // could be changed on the way.
    const ToolResult r = Python(QStringLiteral("import sys, pydicom\n"
                                               "open(sys.argv[2], 'wb').write(pydicom.dcmread(sys.argv[1]).PixelData)\n"),
                                {path, scratch});
    EXPECT_EQ(r.code, 0) << r.out.toStdString();
    return ReadBytes(scratch);
}

// For each NNNN.dcm of plain: its copy in copies, "<name> <transfer syntax of the copy> same|differ|missing"
// (pixel data bytes of the copy against those of plain), read by pydicom.
QStringList CompareCopies(const QString& copies, const QString& plain)
{
    // The list of names is taken from plain, so a copy that was never made is reported as missing,
    // while additional files among the copies are not looked at.
    const ToolResult r = Python(QStringLiteral(
        "import sys, os, pydicom\n"
        "for n in sorted(x for x in os.listdir(sys.argv[2]) if x.endswith('.dcm')):\n"
        "    c = os.path.join(sys.argv[1], n)\n"
        "    if not os.path.exists(c):\n"
        "        print(n, 'none', 'missing'); continue\n"
        "    a = pydicom.dcmread(c); b = pydicom.dcmread(os.path.join(sys.argv[2], n))\n"
        "    print(n, a.file_meta.TransferSyntaxUID, 'same' if a.PixelData == b.PixelData else 'differ')\n"),
        {copies, plain});
    EXPECT_EQ(r.code, 0) << r.out.toStdString();
    return r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// What CompareCopies returns when the first n slices were all copied well; for the first it is
// "0000.dcm 1.2.840.10008.1.2.1 same".
QStringList SameCopies(int n)
{
    QStringList out;
    for (int s = 0; s < n; ++s)
        out << QString::asprintf("%04d.dcm %s same", s, kExplicitLe);
    return out;
}

// The pixel bytes of a JPEG-lossless file after dcmdjpeg decoded it.
QByteArray DecodedPixels(const QString& path, const QString& scratchDir)
{
    const QString plain = scratchDir + QStringLiteral("/decoded.dcm");
    // The same name serves each call. Without the removal a failed dcmdjpeg would leave the slice
    // decoded before, and its pixels would be compared instead.
    QFile::remove(plain);
    const ToolResult d = RunTool(QStringLiteral("dcmdjpeg"), {path, plain});
    EXPECT_EQ(d.code, 0) << d.out.toStdString();
    return PixelBytes(plain, scratchDir + QStringLiteral("/decoded.bin"));
}

// The value of a tag in dcmdump's line: the text between the brackets.
QString DumpValue(const std::map<QString, QString>& tags, const QString& tag)
{
    const auto it = tags.find(tag);
    if (it == tags.end())
        return QStringLiteral("<absent>");
    const QString& line = it->second;
    // dcmdump puts text values in brackets, so "[-40.00]" gives -40.00 with its closing zeros. A
    // line without brackets comes back whole.
    const int open = line.indexOf(QLatin1Char('[')), close = line.indexOf(QLatin1Char(']'));
    return open >= 0 && close > open ? line.mid(open + 1, close - open - 1) : line.trimmed();
}

// DICOM slices written by pydicom (Explicit VR Little Endian, rows x cols, numpy random values of the given bits)
// into dir as NNNN.dcm, each slice's values as 16-bit LE into expect/NNNN.u16, and the two projections computed
// with plain loops from the same values into expect/0000.raw and expect/0001.raw.
const char* kSliceScript =
    "import sys, os, numpy as np, pydicom\n"
    "from pydicom.dataset import Dataset, FileMetaDataset\n"
    "from pydicom.uid import ExplicitVRLittleEndian, generate_uid\n"
    "d, e = sys.argv[1], sys.argv[2]\n"
    "R, C, N, bits, seed = (int(a) for a in sys.argv[3:8])\n"
    "os.makedirs(d, exist_ok=True); os.makedirs(e, exist_ok=True)\n"
    "rng = np.random.default_rng(seed)\n"
    "p0, p1 = [], []\n"
    "for s in range(N):\n"
    "    v = [int(x) for x in rng.integers(0, 1 << bits, size=R * C)]\n"
    "    meta = FileMetaDataset(); meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.2'\n"
    "    meta.MediaStorageSOPInstanceUID = generate_uid(); meta.TransferSyntaxUID = ExplicitVRLittleEndian\n"
    "    ds = Dataset(); ds.file_meta = meta; ds.is_little_endian = True; ds.is_implicit_VR = False\n"
    "    ds.SOPClassUID = meta.MediaStorageSOPClassUID; ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID\n"
    "    ds.StudyInstanceUID = '1.2.826.0.1.3680043.9.7777.43'; ds.SeriesInstanceUID = '1.2.826.0.1.3680043.9.7777.43.1'\n"
    "    ds.Modality = 'CT'; ds.PatientID = 'P43'; ds.InstanceNumber = s + 1\n"
    "    ds.Rows = R; ds.Columns = C; ds.SamplesPerPixel = 1; ds.PhotometricInterpretation = 'MONOCHROME2'\n"
    "    ds.BitsAllocated = bits; ds.BitsStored = bits; ds.HighBit = bits - 1; ds.PixelRepresentation = 0\n"
    "    ds.PixelData = np.array(v, dtype=np.uint16 if bits == 16 else np.uint8).tobytes()\n"
    "    ds.save_as(os.path.join(d, '%04d.dcm' % s), write_like_original=False)\n"
    "    np.array(v, dtype='<u2').tofile(os.path.join(e, '%04d.u16' % s))\n"
    "    p0 += [sum(v[c * R + x] for c in range(C)) // C for x in range(R)]\n"
    "    p1 += [sum(v[r + x * R] for r in range(R)) // R for x in range(C)]\n"
    "np.array(p0, dtype='<u2').tofile(os.path.join(e, '0000.raw'))\n"
    "np.array(p1, dtype='<u2').tofile(os.path.join(e, '0001.raw'))\n";

// Runs kSliceScript; the order is rows, columns, slices, bits, seed. The same seed gives the same
// samples. For each slice the first projection gets rows values and the second cols values, one
// slice after the other. Values of 8 bits are kept as plain 16-bit numbers in expect, not scaled
// up.
bool MakeSlices(const QString& dir, const QString& expect, int rows, int cols, int n, int bits, int seed)
{
    const ToolResult r = Python(QString::fromLatin1(kSliceScript),
                                {dir, expect, QString::number(rows), QString::number(cols), QString::number(n),
                                 QString::number(bits), QString::number(seed)});
    EXPECT_EQ(r.code, 0) << r.out.toStdString();
    return r.code == 0;
}

// dcmcjpeg +e1: JPEG lossless, first-order prediction.
bool Compress(const QString& from, const QString& to)
{
    // The coding is lossless, so the compressed slice must still give the samples in the expect
    // folder.
    const ToolResult r = RunTool(QStringLiteral("dcmcjpeg"), {QStringLiteral("+e1"), from, to});
    EXPECT_EQ(r.code, 0) << r.out.toStdString();
    return r.code == 0;
}

// Gives each test a folder of its own, removed with the fixture, and collects what the code under
// test logs in lines.
class CtSeriesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        // A fatal failure in SetUp keeps the test body from running, so no test works on paths in
        // a folder that does not exist.
        ASSERT_TRUE(tmp.isValid());
    }
    QString Path(const QString& name) const { return tmp.filePath(name); }

    // A raw source of w x h samples; its bytes are kept in *bytes.
    QString RawSource(const QString& name, int w, int h, quint32 seed, QByteArray* bytes = nullptr)
    {
        // The samples depend only on size and seed, so a caller that wants to compare them later
        // asks for the bytes, and the others leave the pointer out.
        const QByteArray b = Samples16(w, h, seed);
        EXPECT_TRUE(WriteBytes(Path(name), b));
        if (bytes)
            *bytes = b;
        return Path(name);
    }

    QTemporaryDir tmp;
    QStringList lines;
    ctdicom::LogLine Log()
    {
        // The callback holds a pointer to the fixture and must not be used after the test. It only
        // appends, so a test with several runs clears lines between them.
        return [this](const QString& l) { lines << l; };
    }
};

// ---------------------------------------------------------------------------------------------------------------
// Decimal strings

TEST(DecimalStringTest, KeepsWhatSixteenCharactersCanHold)
{
    struct Case {
        double value;
        const char* text;
    };
    // DICOM allows a decimal string 16 characters. 1/3 fills them with "0." and 14 digits, and the
    // minus sign costs one of these. With the exponent e-8, 12 digits are left for 2/3 * 1e-7. The
    // sum 0.1 + 0.2 differs from 0.3 only beyond the digits that fit, and closing zeros are
    // dropped.
    const Case cases[] = {
        {0.25, "0.25"},          {0.2, "0.2"},
        {0.0, "0"},              {-2.5, "-2.5"},
        {400.0, "400"},          {1.0 / 3.0, "0.33333333333333"},
        {-1.0 / 3.0, "-0.3333333333333"}, {1e-20, "1e-20"},
        {123456.789, "123456.789"}, {2.0 / 3.0 * 1e-7, "6.66666666667e-8"},
        {12345678901234567890.0, "1.23456789012e19"}, {0.1 + 0.2, "0.3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ctdicom::DecimalString(c.value), QString::fromLatin1(c.text)) << c.value;
}

TEST(DecimalStringTest, EveryValueIsAValidDecimalStringCloseToIt)
{
    // The grammar of a decimal string: sign, digits with or without a point, exponent. Blanks,
    // "nan" and "inf" do not match.
    const QRegularExpression ds(QStringLiteral("^[+-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    double v = 1.2345678912345e-300;
    // The factor changes the sign at each step and raises the size about 17 times. 480 values run
    // from 1e-300 to about 1e293, so both long exponents and both signs are met without leaving
    // the range of a double.
    for (int i = 0; i < 480; ++i, v *= -17.31) {
        const QString s = ctdicom::DecimalString(v);
        ASSERT_LE(s.size(), 16) << s.toStdString();
        ASSERT_TRUE(ds.match(s).hasMatch()) << s.toStdString();
        bool ok = false;
        // The tightest case is a sign, one digit, the point, eight digits and "e-300": 1 + 1 + 1 +
        // 8 + 5 = 16. Nine digits round off at most 5e-9 of the value, within the 1e-8 allowed
        // below.
        const double back = s.toDouble(&ok);
        ASSERT_TRUE(ok);
        // Nine significant digits fit even with a sign and a three-digit negative exponent.
        EXPECT_LE(std::fabs(back - v), std::fabs(v) * 1e-8) << s.toStdString() << " for " << v;
    }
    // Values whose shortest form fits come back exactly.
    for (double exact : {0.1, 123.456, 1e300, -7.25e-5, 65535.0, 0.000244140625})
        EXPECT_EQ(ctdicom::DecimalString(exact).toDouble(), exact);
    // NaN has no decimal string, so the result is empty and not the word "nan".
    EXPECT_TRUE(ctdicom::DecimalString(std::nan("")).isEmpty());
}

// ---------------------------------------------------------------------------------------------------------------
// The series header and the slices

TEST_F(CtSeriesTest, SlicesCarryTheRecordsHeaderAndDecodeToTheRawSamples)
{
    if (!HavePython())
        GTEST_SKIP() << "python3 with pydicom and numpy missing";
    // Not const, because PutCommonInfo fills in an accession number when the record has none.
    IMAGE_INFO info = CtRecord();
    DcmFileFormat work;
    ctdicom::PutCommonInfo(work, info, QStringLiteral("ISO_IR 100"), QString::fromLatin1(kStamp), Log());
    // One call of PutCommonInfo logs exactly these three lines. It runs once for the series, and
    // SaveSlice then uses the same work object for slice after slice.
    EXPECT_EQ(lines, QStringList({"CreateDicomCommonInfo 1", "CreateDicomCommonInfo 2", "CreateDicomCommonInfo 3"}));

    // Width and height differ, so exchanged Rows and Columns cannot go unseen.
    const int w = 16, h = 12;
    std::set<QString> instanceUids, frames;
    for (int index = 0; index < 3; ++index) {
        QByteArray raw;
        // The seed follows the index and gives the slices different samples, so a slice that kept
        // the pixels of the one before would fail below.
        const QString source = RawSource(QString::asprintf("%04d.raw", index), w, h, quint32(index + 1), &raw);
        const QString target = Path(QString::asprintf("CT_%04d.dcm", index));
        QString error;
        ASSERT_EQ(ctdicom::SaveSlice(work, info, source, target, index, w, h, &error), ctdicom::SliceStatus::Written)
            << error.toStdString();

        // The series, content and acquisition dates and times all come from the study's. The
        // physician's identification sequence must be absent although the record has a value for
        // it. Rows and Columns are those passed to SaveSlice, not the record's 400.
        const std::map<QString, QString> expected{
            {"meta.MediaStorageSOPClassUID", kCtClass},
            {"meta.TransferSyntaxUID", kJpegLossless},
            {"SeriesInstanceUID", info.SeriesInstanceUID},
            {"ImageType", "ORIGINAL\\PRIMARY\\AXIAL"},
            {"SpecificCharacterSet", "ISO_IR 100"},
            {"InstitutionAddress", info.InstitutionAddress},
            {"ImageAndFluoroscopyAreaDoseProduct", info.ImageAndFluoroscopyAreaDoseProduct},
            {"SOPClassUID", kCtClass},
            {"SamplesPerPixel", "1"},
            {"DistanceSourceToDetector", info.DistanceSourceToDetector},
            {"DistanceSourceToPatient", info.DistanceSourceToPatient},
            {"ExposureTime", info.ExposureTime},
            {"FieldOfViewDimensions", info.FieldOfViewDimensions},
            {"PatientName", info.PatientName},
            {"PatientID", info.PatientID},
            {"PatientBirthDate", info.PatientBirthDate},
            {"PatientSex", info.PatientSex},
            {"PatientAge", info.PatientAge},
            {"StudyInstanceUID", info.StudyInstanceUID},
            {"StudyDate", info.StudyDate},
            {"StudyTime", info.StudyTime},
            {"InstitutionName", info.InstitutionName},
            {"ReferringPhysicianName", info.ReferringPhysicianName},
            {"ReferringPhysicianIdentificationSequence", "<absent>"},
            {"StudyDescription", info.StudyDescription},
            {"AccessionNumber", "ACC4201"},
            {"Modality", "CT"},
            {"SeriesNumber", info.SeriesNumber},
            {"SeriesDate", info.StudyDate},
            {"SeriesTime", info.StudyTime},
            {"ContentDate", info.StudyDate},
            {"ContentTime", info.StudyTime},
            {"AcquisitionDate", info.StudyDate},
            {"AcquisitionTime", info.StudyTime},
            {"Manufacturer", "QMZTESK"},
            {"ManufacturerModelName", info.ManufacturerModelName},
            {"ImageOrientationPatient", "1\\0.0\\0.0\\0.0\\1\\0.0"},
            {"WindowCenter", info.WindowCenter},
            {"WindowWidth", info.WindowWidth},
            {"RescaleIntercept", info.RescaleIntercept},
            {"RescaleSlope", info.RescaleSlope},
            {"KVP", info.KVP},
            {"XRayTubeCurrent", info.XZorTubeCurrent},
            {"PixelSpacing", "0.25\\0.2"},
            {"SliceThickness", info.SliceThickness},
            {"InstanceNumber", QString::number(index + 1)},
            {"PhotometricInterpretation", "MONOCHROME2"},
            {"BitsAllocated", "16"},
            {"BitsStored", "16"},
            {"HighBit", "15"},
            {"PixelRepresentation", "0"},
            {"Rows", QString::number(h)},
            {"Columns", QString::number(w)},
        };
        QStringList keywords;
        for (const auto& [k, v] : expected)
            keywords << k;
        // The three generated UIDs are asked for along with the rest but are not in expected,
        // because their values are new in each run; only their prefix and how they relate can be
        // checked.
        const std::map<QString, QString> got =
            Attrs(target, keywords + QStringList{"SOPInstanceUID", "FrameOfReferenceUID", "meta.MediaStorageSOPInstanceUID"});
        // "<unread>" means that the script gave no line for the keyword, "<absent>" that it looked
        // and the file has no such attribute.
        for (const auto& [k, v] : expected)
            EXPECT_EQ(got.count(k) ? got.at(k) : QStringLiteral("<unread>"), v) << k.toStdString() << " slice " << index;
        EXPECT_TRUE(got.at("SOPInstanceUID").startsWith(QLatin1String(kDcmtkRoot)));
        // DICOM wants the instance UID in the meta header to equal the one in the data set, so a
        // new UID for a slice must reach both places.
        EXPECT_EQ(got.at("meta.MediaStorageSOPInstanceUID"), got.at("SOPInstanceUID"));
        instanceUids.insert(got.at("SOPInstanceUID"));
        frames.insert(got.at("FrameOfReferenceUID"));

        // The coding is lossless, so the decoded bytes must equal the raw source exactly, not
        // nearly.
        EXPECT_EQ(DecodedPixels(target, tmp.path()), raw) << "slice " << index;
        EXPECT_EQ(VerifyErrors(target), QString()) << "slice " << index;
    }
    // Three different instance UIDs show that the shared work object gets a new one for each
    // slice, while the frame of reference stays as PutCommonInfo set it.
    EXPECT_EQ(instanceUids.size(), 3u);
    EXPECT_EQ(frames.size(), 1u);  // one frame of reference for the series
    EXPECT_FALSE(frames.begin()->isEmpty());
}

TEST_F(CtSeriesTest, PositionsFollowTheSliceIndex)
{
    struct Case {
        int rowsB, colsA;
        float sp;
        int index;
        const char *location, *position, *instance;
    };
    // The half height is 400 / 2 * 0.2 = 40. The location runs up from -40 by 0.2 a slice and the
    // z position runs down from 40, so index 399 gives -40 + 79.8 = 39.80 and -39.80. With 401
    // rows the half is 200 * 0.25 = 50, and x is 300 / 2 * 0.25 = 37.50, with y its negative.
    const Case cases[] = {
        {400, 400, 0.2f, 0, "-40.00", "40.00\\-40.00\\40.00", "1"},
        {400, 400, 0.2f, 1, "-39.80", "40.00\\-40.00\\39.80", "2"},
        {400, 400, 0.2f, 200, "0.00", "40.00\\-40.00\\0.00", "201"},
        {400, 400, 0.2f, 399, "39.80", "40.00\\-40.00\\-39.80", "400"},
        // h = B / 2 truncated; x from the column count A.
        {401, 300, 0.25f, 0, "-50.00", "37.50\\-37.50\\50.00", "1"},
        {401, 300, 0.25f, 400, "50.00", "37.50\\-37.50\\-50.00", "401"},
    };
    for (const Case& c : cases) {
        IMAGE_INFO info = CtRecord();
        info.ImageHeight = c.rowsB;
        info.ImageWidth = c.colsA;
        info.VoxelX = info.VoxelY = c.sp;
        DcmFileFormat work;
        ctdicom::PutCommonInfo(work, info, QStringLiteral("ISO_IR 100"), QString::fromLatin1(kStamp));
        // The name needs both numbers: index 0 occurs with 400 and with 401 rows.
        const QString target = Path(QStringLiteral("pos_%1_%2.dcm").arg(c.rowsB).arg(c.index));
        // A 16 x 12 source is enough, since the positions come from the record's size and spacing
        // and not from the samples.
        ASSERT_EQ(ctdicom::SaveSlice(work, info, RawSource("pos.raw", 16, 12, 5), target, c.index, 16, 12),
                  ctdicom::SliceStatus::Written);
        // The texts are compared as dcmdump shows them, so the two decimals count: "0.00" must not
        // become "0".
        const auto tags = DumpTags(target);
        EXPECT_EQ(DumpValue(tags, "(0020,1041)"), c.location) << c.index;
        EXPECT_EQ(DumpValue(tags, "(0020,0032)"), c.position) << c.index;
        EXPECT_EQ(DumpValue(tags, "(0020,0013)"), c.instance) << c.index;
    }
}

TEST_F(CtSeriesTest, EmptyUidsGetNewOnesEachTimeAndTheRecordKeepsOnlyItsAccessionStamp)
{
    if (!HavePython())
        GTEST_SKIP() << "python3 with pydicom and numpy missing";
    // With these three fields empty the writer has to supply them: the UIDs by generating them,
    // the accession number from the stamp.
    IMAGE_INFO blank = CtRecord();
    blank.StudyInstanceUID.clear();
    blank.SeriesInstanceUID.clear();
    blank.AccessionNumber.clear();
    const QString source = RawSource("uid.raw", 16, 12, 9);
    std::map<QString, QString> seen[2];
    for (int call = 0; call < 2; ++call) {
        // A new copy for each call, because PutCommonInfo writes the accession number into the
        // record, and the second call must start from an empty one again.
        IMAGE_INFO copy = blank;
        DcmFileFormat work;
        ctdicom::PutCommonInfo(work, copy, QStringLiteral("ISO_IR 100"), QString::fromLatin1(kStamp));
        // The stamp without its first digit, kept for the caller; nothing else of the record changes.
        EXPECT_EQ(copy.AccessionNumber, QStringLiteral("0240315093045123"));
        // With the accession number emptied the record must equal the blank one, so the generated
        // UIDs are in the file but are not handed back through the record.
        IMAGE_INFO rest = copy;
        rest.AccessionNumber.clear();
        EXPECT_TRUE(rest == blank);
        const QString target = Path(QStringLiteral("uid%1.dcm").arg(call));
        ASSERT_EQ(ctdicom::SaveSlice(work, copy, source, target, 0, 16, 12), ctdicom::SliceStatus::Written);
        seen[call] = Attrs(target, {"StudyInstanceUID", "SeriesInstanceUID", "SOPInstanceUID", "AccessionNumber"});
        for (const char* k : {"StudyInstanceUID", "SeriesInstanceUID", "SOPInstanceUID"})
            EXPECT_TRUE(seen[call][k].startsWith(QLatin1String(kDcmtkRoot))) << k << ": " << seen[call][k].toStdString();
        // Study and series get UIDs of their own, not one shared by both.
        EXPECT_NE(seen[call]["StudyInstanceUID"], seen[call]["SeriesInstanceUID"]);
        EXPECT_EQ(seen[call]["AccessionNumber"], QStringLiteral("0240315093045123"));
        EXPECT_EQ(VerifyErrors(target), QString());
    }
    // A second call with the same empty fields must not repeat a UID of the first, or two series
    // would pass for one.
    for (const char* k : {"StudyInstanceUID", "SeriesInstanceUID", "SOPInstanceUID"})
        EXPECT_NE(seen[0][k], seen[1][k]) << k;
}

TEST_F(CtSeriesTest, ASecondSeriesLeavesNothingOfTheFirst)
{
    if (!HavePython())
        GTEST_SKIP() << "python3 with pydicom and numpy missing";
    // One work object takes both series in turn, which is how leftovers of the first could reach
    // the second.
    DcmFileFormat work;
    IMAGE_INFO first = CtRecord();
    ctdicom::PutCommonInfo(work, first, QStringLiteral("ISO_IR 100"), QString::fromLatin1(kStamp));
    const QString source = RawSource("s.raw", 16, 12, 3);
    ASSERT_EQ(ctdicom::SaveSlice(work, first, source, Path("a.dcm"), 0, 16, 12), ctdicom::SliceStatus::Written);
    IMAGE_INFO second = CtRecord();
    second.SeriesInstanceUID = QStringLiteral("1.2.826.0.1.3680043.9.7777.42.1.2");
    // Emptied on purpose: if PutCommonInfo only skipped empty fields, the first series' -1000
    // would still stand in the second file.
    second.RescaleIntercept.clear();
    second.RescaleSlope.clear();
    ctdicom::PutCommonInfo(work, second, QStringLiteral("ISO_IR 100"), QString::fromLatin1(kStamp));
    ASSERT_EQ(ctdicom::SaveSlice(work, second, source, Path("b.dcm"), 0, 16, 12), ctdicom::SliceStatus::Written);
    const QStringList keys{"SeriesInstanceUID", "FrameOfReferenceUID", "RescaleIntercept", "RescaleSlope"};
    auto a = Attrs(Path("a.dcm"), keys), b = Attrs(Path("b.dcm"), keys);
    EXPECT_EQ(b["SeriesInstanceUID"], second.SeriesInstanceUID);
    // The frame of reference is made anew by each PutCommonInfo, so slices of the two series are
    // not taken to lie in the same space.
    EXPECT_NE(a["FrameOfReferenceUID"], b["FrameOfReferenceUID"]);
    // Without rescale values of its own the slice says the samples are the values.
    EXPECT_EQ(a["RescaleIntercept"], "-1000");
    EXPECT_EQ(b["RescaleIntercept"], "0");
    EXPECT_EQ(b["RescaleSlope"], "1");
    EXPECT_EQ(VerifyErrors(Path("b.dcm")), QString());
}

TEST_F(CtSeriesTest, RecordsWithoutOptionalValuesStillMakeValidSlices)
{
    if (!HavePython())
        GTEST_SKIP() << "python3 with pydicom and numpy missing";
    struct Case {
        const char* label;
        QString center, width;
        const char *wantCenter, *wantWidth;
    };
    // Centre and width are written only as a pair; one without the other is left out, because a
    // window needs both.
    const Case cases[] = {
        {"noWindow", "", "", "<absent>", "<absent>"},
        {"centreOnly", "400", "", "<absent>", "<absent>"},
        {"widthOnly", "", "2000", "<absent>", "<absent>"},
        {"window", "400", "2000", "400", "2000"},
    };
    const QString source = RawSource("sparse.raw", 16, 12, 11);
    for (const Case& c : cases) {
        // What every CT import knows; nothing else.
        IMAGE_INFO info;
        info.PatientName = QStringLiteral("Lee^Jiwoo");
        info.PatientID = QStringLiteral("P9");
        info.Modality = QStringLiteral("CT");
        info.StudyDate = QStringLiteral("20240101");
        info.StudyTime = QStringLiteral("101010");
        info.WindowCenter = c.center;
        info.WindowWidth = c.width;
        info.ImageWidth = info.ImageHeight = 400;
        info.VoxelX = info.VoxelY = 0.2f;
        DcmFileFormat work;
        ctdicom::PutCommonInfo(work, info, QStringLiteral("ISO_IR 100"), QString::fromLatin1(kStamp));
        const QString target = Path(QStringLiteral("%1.dcm").arg(c.label));
        ASSERT_EQ(ctdicom::SaveSlice(work, info, source, target, 7, 16, 12), ctdicom::SliceStatus::Written);
        EXPECT_EQ(VerifyErrors(target), QString()) << c.label;
        // The rescale values must be there even though the record has none: slope 1 and intercept
        // 0 leave the samples as they are.
        const auto got = Attrs(target, {"WindowCenter", "WindowWidth", "RescaleIntercept", "RescaleSlope",
                                        "FrameOfReferenceUID", "PixelSpacing"});
        EXPECT_EQ(got.at("WindowCenter"), c.wantCenter) << c.label;
        EXPECT_EQ(got.at("WindowWidth"), c.wantWidth) << c.label;
        EXPECT_EQ(got.at("RescaleIntercept"), "0") << c.label;
        EXPECT_EQ(got.at("RescaleSlope"), "1") << c.label;
        EXPECT_NE(got.at("FrameOfReferenceUID"), "") << c.label;
        // The float 0.2f becomes 0.20000000298 as a double, so a plain 0.2 here shows that the
        // spacing is written without that tail.
        EXPECT_EQ(got.at("PixelSpacing"), "0.2\\0.2") << c.label;
    }
}

TEST_F(CtSeriesTest, NamesAreStoredInTheDeclaredSetOrInUtf8)
{
    if (!HavePython())
        GTEST_SKIP() << "python3 with pydicom and numpy missing";
    struct Case {
        QString name, set, writtenSet;
        QByteArray rawPart;  // bytes the stored name must hold
    };
    const QString korean = QString::fromUtf8("홍^길동");
    const QString latin = QString::fromUtf8("Müller^Jörg");
    // A name the declared set cannot hold makes the whole file UTF-8, ISO_IR 192. Under ISO 2022
    // IR 149 the Korean name stays in the declared set, and the bytes looked for are the escape
    // sequence that switches to it. The Latin name fits ISO_IR 100 and must be stored with one
    // byte a letter.
    const Case cases[] = {
        {korean, "ISO 2022 IR 6", "ISO_IR 192", korean.toUtf8()},
        {korean, "ISO_IR 100", "ISO_IR 192", korean.toUtf8()},
        {korean, "\\ISO 2022 IR 149", "\\ISO 2022 IR 149", QByteArray("\x1b$)C")},
        {latin, "ISO_IR 100", "ISO_IR 100", latin.toLatin1()},
    };
    const QString source = RawSource("n.raw", 16, 12, 4);
    int i = 0;
    for (const Case& c : cases) {
        IMAGE_INFO info = CtRecord();
        info.PatientName = c.name;
        DcmFileFormat work;
        ctdicom::PutCommonInfo(work, info, c.set, QString::fromLatin1(kStamp));
        const QString target = Path(QStringLiteral("name%1.dcm").arg(i++));
        ASSERT_EQ(ctdicom::SaveSlice(work, info, source, target, 0, 16, 12), ctdicom::SliceStatus::Written);
        const auto got = Attrs(target, {"PatientName", "SpecificCharacterSet"});
        // The set written in the file, which may differ from the one asked for, has to match the
        // name's bytes, or readers would show other letters.
        EXPECT_EQ(got.at("SpecificCharacterSet"), c.writtenSet) << c.set.toStdString();
        EXPECT_EQ(got.at("PatientName"), c.name) << c.set.toStdString();
        // The bytes in the file, not only what a reader makes of them.
        EXPECT_TRUE(ReadBytes(target).contains(c.rawPart)) << c.set.toStdString();
        EXPECT_EQ(VerifyErrors(target), QString()) << c.set.toStdString();
    }
}

TEST_F(CtSeriesTest, SourcesThatCannotGiveTheSlicesSamplesWriteNothing)
{
    if (!HavePython())
        GTEST_SKIP() << "python3 with pydicom and numpy missing";
    const int w = 16, h = 12;
    // One sample, two bytes, less than the slice needs.
    ASSERT_TRUE(WriteBytes(Path("short.raw"), Samples16(w, h, 1).left(w * h * 2 - 2)));
    // Long enough for the 128-byte preamble, but without the "DICM" that has to follow it.
    ASSERT_TRUE(WriteBytes(Path("garbage.dcm"), QByteArray(600, 'x')));
    ASSERT_TRUE(MakeSlices(Path("small"), Path("small_e"), h - 1, w, 1, 16, 7));  // one row too few
    // A DICOM file whose pixel data were removed.
    ASSERT_TRUE(MakeSlices(Path("nopix"), Path("nopix_e"), h, w, 1, 16, 8));
    // -ea erases the element and -nb keeps dcmodify from leaving a backup file beside the slice.
    ASSERT_EQ(RunTool("dcmodify", {"-nb", "-ea", "(7fe0,0010)", Path("nopix/0000.dcm")}).code, 0);
    struct Case {
        QString source;
        ctdicom::SliceStatus status;
    };
    // Too few samples is the same status for a raw and a DICOM source. A DICOM file without pixel
    // data counts as unreadable, not as short.
    const Case cases[] = {
        {Path("none.raw"), ctdicom::SliceStatus::SourceMissing},
        {Path("short.raw"), ctdicom::SliceStatus::SourceShort},
        {Path("small/0000.dcm"), ctdicom::SliceStatus::SourceShort},
        {Path("garbage.dcm"), ctdicom::SliceStatus::SourceUnreadable},
        {Path("nopix/0000.dcm"), ctdicom::SliceStatus::SourceUnreadable},
    };
    IMAGE_INFO info = CtRecord();
    DcmFileFormat work;
    ctdicom::PutCommonInfo(work, info, QStringLiteral("ISO_IR 100"), QString::fromLatin1(kStamp));
    QByteArray good;
    const QString goodSource = RawSource("good.raw", w, h, 2, &good);
    int i = 0;
    for (const Case& c : cases) {
        const QString target = Path(QStringLiteral("out%1.dcm").arg(i++));
        QString error;
        EXPECT_EQ(ctdicom::SaveSlice(work, info, c.source, target, 0, w, h, &error), c.status)
            << c.source.toStdString();
        EXPECT_FALSE(error.isEmpty()) << c.source.toStdString();
        // A refused source must not leave even an empty or partly written target behind.
        EXPECT_FALSE(QFileInfo::exists(target)) << c.source.toStdString();
        // The working object still writes the next good slice.
        const QString next = Path(QStringLiteral("next%1.dcm").arg(i));
        // The same work object is used right after the failure, and its pixels are compared as
        // well, so a failed slice may not leave its own samples or a broken header in it.
        ASSERT_EQ(ctdicom::SaveSlice(work, info, goodSource, next, 1, w, h), ctdicom::SliceStatus::Written);
        EXPECT_EQ(DecodedPixels(next, tmp.path()), good);
    }
}

TEST_F(CtSeriesTest, WriteAndEncodeFailuresAreReported)
{
    const int w = 16, h = 12;
    const QString source = RawSource("f.raw", w, h, 6);
    IMAGE_INFO info = CtRecord();
    DcmFileFormat work;
    ctdicom::PutCommonInfo(work, info, QStringLiteral("ISO_IR 100"), QString::fromLatin1(kStamp));
    QString error;
    // SaveSlice does not create folders: it reports the failure with the path in the message, and
    // the check below makes sure that not even the first folder appeared.
    const QString inMissingFolder = Path("no/such/folder/x.dcm");
    EXPECT_EQ(ctdicom::SaveSlice(work, info, source, inMissingFolder, 0, w, h, &error),
              ctdicom::SliceStatus::WriteFailed);
    EXPECT_TRUE(error.contains(inMissingFolder)) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Path("no")));

    // Without the header that describes the pixels the encoder has nothing to go by.
    DcmFileFormat bare;
    // Emptied, so that the message checked below must come from the second failure and not from
    // the first.
    error.clear();
    // This object never went through PutCommonInfo. The source is good, so the failure comes from
    // the encoding step and not from reading.
    EXPECT_EQ(ctdicom::SaveSlice(bare, info, source, Path("bare.dcm"), 0, w, h, &error),
              ctdicom::SliceStatus::NotEncodable);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Path("bare.dcm")));
    // Neither failure may leave a file with a ".part-" name in the folder.
    EXPECT_EQ(QDir(tmp.path()).entryList({"*.part-*"}, QDir::Files), QStringList());
}

TEST_F(CtSeriesTest, DicomSourcesAreReadByTheirPixels)
{
    if (!HavePython())
        GTEST_SKIP() << "python3 with pydicom and numpy missing";
    const int w = 16, h = 12;
    // MakeSlices takes rows before columns, so h comes first here, while SaveSlice takes the width
    // first.
    ASSERT_TRUE(MakeSlices(Path("s16"), Path("s16_e"), h, w, 1, 16, 21));
    ASSERT_TRUE(MakeSlices(Path("s8"), Path("s8_e"), h, w, 1, 8, 22));
    ASSERT_TRUE(Compress(Path("s16/0000.dcm"), Path("jpeg16.dcm")));
    ASSERT_TRUE(Compress(Path("s8/0000.dcm"), Path("jpeg8.dcm")));
    // A DICOM file without the ".dcm" name is known by its "DICM".
    ASSERT_TRUE(QFile::copy(Path("s16/0000.dcm"), Path("plain16.img")));
    struct Case {
        QString source, expected;
    };
    // Compressed or not, 8 or 16 bits, the written slice must hold the source's plain values. An
    // 8-bit sample of 200 becomes the 16-bit number 200, so the expected files are twice as long
    // as the 8-bit pixel data.
    const Case cases[] = {
        {Path("jpeg16.dcm"), Path("s16_e/0000.u16")},
        {Path("plain16.img"), Path("s16_e/0000.u16")},
        {Path("s8/0000.dcm"), Path("s8_e/0000.u16")},  // 8-bit samples widened
        {Path("jpeg8.dcm"), Path("s8_e/0000.u16")},
    };
    IMAGE_INFO info = CtRecord();
    DcmFileFormat work;
    ctdicom::PutCommonInfo(work, info, QStringLiteral("ISO_IR 100"), QString::fromLatin1(kStamp));
    int i = 0;
    for (const Case& c : cases) {
        const QString target = Path(QStringLiteral("from%1.dcm").arg(i));
        QString error;
        ASSERT_EQ(ctdicom::SaveSlice(work, info, c.source, target, i, w, h, &error), ctdicom::SliceStatus::Written)
            << c.source.toStdString() << ": " << error.toStdString();
        const QByteArray want = ReadBytes(c.expected);
        // A missing expected file would read as empty, so its size is checked before the
        // comparison: 16 * 12 * 2 = 384 bytes.
        ASSERT_EQ(want.size(), w * h * 2);
        EXPECT_EQ(DecodedPixels(target, tmp.path()), want) << c.source.toStdString();
        EXPECT_EQ(VerifyErrors(target), QString()) << c.source.toStdString();
        ++i;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Cephalometric projections

class CephTest : public CtSeriesTest {
protected:
    // A skip in SetUp also skips the test body, so the tests of this class need no check for
    // Python of their own.
    void SetUp() override
    {
        CtSeriesTest::SetUp();
        if (!HavePython())
            GTEST_SKIP() << "python3 with pydicom and numpy missing";
    }
    // Projects the slices in folder. The size is needed only for raw slices, which do not carry
    // one; DICOM slices are run with the default of 0. Results go to the folder's ceph,
    // decompressed copies to its uncomp.
    int Run(const QString& folder, int rawWidth = 0, int rawHeight = 0)
    {
        // Set to -1 before the call, so a count of 0 must have been written by the call itself.
        count = -1;
        return ctdicom::MakeCephProjections(folder, rawWidth, rawHeight, &count, Log());
    }
    int count = -1;
};

TEST_F(CephTest, ProjectionsMatchPythonsMeansOverTheSameSlices)
{
    struct Case {
        const char* label;
        int rows, cols, n, bits;
        const char* syntax;  // per slice: 'j' JPEG lossless, 'e' explicit little endian
    };
    // Square, wide and tall slices, so that exchanged rows and columns show. The syntax string
    // needs one letter for each slice, since the loop below reads it by the slice's index.
    const Case cases[] = {
        {"square16Jpeg", 12, 12, 5, 16, "jjjjj"},
        {"wide16Mixed", 12, 16, 4, 16, "jeje"},
        {"tall8Explicit", 16, 10, 3, 8, "eee"},
        {"wide8Jpeg", 10, 14, 3, 8, "jjj"},
    };
    int seed = 100;
    for (const Case& c : cases) {
        // The uncompressed originals stay in a folder of their own, so the copies in uncomp can
        // later be compared with samples that the run never touched.
        const QString plain = Path(QStringLiteral("%1_plain").arg(c.label));
        const QString expect = Path(QStringLiteral("%1_expect").arg(c.label));
        const QString folder = Path(c.label);
        ASSERT_TRUE(MakeSlices(plain, expect, c.rows, c.cols, c.n, c.bits, seed++));
        ASSERT_TRUE(QDir().mkpath(folder));
        for (int s = 0; s < c.n; ++s) {
            const QString name = QString::asprintf("%04d.dcm", s);
            if (c.syntax[s] == 'j') {
                ASSERT_TRUE(Compress(plain + "/" + name, folder + "/" + name));
            } else {
                ASSERT_TRUE(QFile::copy(plain + "/" + name, folder + "/" + name));
            }
        }
        lines.clear();
        // The return value is 1 for success and not the number of slices, which comes through
        // count.
        ASSERT_EQ(Run(folder), 1) << c.label;
        EXPECT_EQ(count, c.n) << c.label;
        const QByteArray lateral = ReadBytes(folder + "/ceph/0000.raw");
        const QByteArray frontal = ReadBytes(folder + "/ceph/0001.raw");
        // Each slice adds one line of 16-bit values, also for 8-bit sources. For wide16Mixed that
        // is 4 * 12 * 2 = 96 bytes here and 4 * 16 * 2 = 128 in the other projection.
        EXPECT_EQ(lateral.size(), c.n * c.rows * 2) << c.label;
        EXPECT_EQ(frontal.size(), c.n * c.cols * 2) << c.label;
        EXPECT_EQ(lateral, ReadBytes(expect + "/0000.raw")) << c.label;
        EXPECT_EQ(frontal, ReadBytes(expect + "/0001.raw")) << c.label;
        EXPECT_FALSE(lines.join('\n').contains("fail")) << lines.join('\n').toStdString();
        // Each slice's decompressed copy: Explicit VR Little Endian with the source's samples.
        EXPECT_EQ(CompareCopies(folder + "/uncomp", plain), SameCopies(c.n)) << c.label;
    }
}

TEST_F(CephTest, MeansAreTruncated)
{
    // Rows R = 2, columns C = 3. 0000.raw: mean over c of v[c*2 + x]; 0001.raw: mean over r of v[r + x*2].
    const QString script = QStringLiteral(
        "import sys, os, pydicom\n"
        "from pydicom.dataset import Dataset, FileMetaDataset\n"
        "from pydicom.uid import ExplicitVRLittleEndian, generate_uid\n"
        "import struct\n"
        "for s, v in enumerate([[1, 5, 1, 6, 2, 8], [0, 0, 0, 0, 0, 1]]):\n"
        "    meta = FileMetaDataset(); meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.2'\n"
        "    meta.MediaStorageSOPInstanceUID = generate_uid(); meta.TransferSyntaxUID = ExplicitVRLittleEndian\n"
        "    ds = Dataset(); ds.file_meta = meta; ds.is_little_endian = True; ds.is_implicit_VR = False\n"
        "    ds.SOPClassUID = meta.MediaStorageSOPClassUID; ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID\n"
        "    ds.Rows = 2; ds.Columns = 3; ds.SamplesPerPixel = 1; ds.PhotometricInterpretation = 'MONOCHROME2'\n"
        "    ds.BitsAllocated = 16; ds.BitsStored = 16; ds.HighBit = 15; ds.PixelRepresentation = 0\n"
        "    ds.PixelData = struct.pack('<6H', *v)\n"
        "    ds.save_as(os.path.join(sys.argv[1], '%04d.dcm' % s), write_like_original=False)\n");
    // The two slices are written straight into the test's own folder, which is then projected as
    // it is.
    ASSERT_EQ(Python(script, {tmp.path()}).code, 0);
    ASSERT_EQ(Run(tmp.path()), 1);
    EXPECT_EQ(count, 2);
    auto words = [](std::initializer_list<quint16> v) {
        QByteArray b;
        for (quint16 x : v)
            b.append(char(x & 0xff)).append(char(x >> 8));
        return b;
    };
    // (1 + 1 + 2) / 3 = 1 and (5 + 6 + 8) / 3 = 6; (1 + 5) / 2 = 3, (1 + 6) / 2 = 3, (2 + 8) / 2 = 5.
    EXPECT_EQ(ReadBytes(Path("ceph/0000.raw")), words({1, 6, 0, 0}));
    // The second slice has a single 1 among zeros. Its means are 1 / 3 and 1 / 2, and both must
    // come out as 0, where rounding would make the second a 1.
    EXPECT_EQ(ReadBytes(Path("ceph/0001.raw")), words({3, 3, 5, 0, 0, 0}));
}

TEST_F(CephTest, WithoutAFirstSliceNothingIsMade)
{
    struct Case {
        const char* label;
        QStringList files;
        int rawWidth, rawHeight;
    };
    // A series must start at 0000: later slices alone are not used, whether DICOM or raw. Raw
    // slices also need both sizes, and a width of 0 is enough to refuse them.
    const Case cases[] = {
        {"onlyLater", {"0001.dcm"}, 0, 0},
        {"rawWithoutSize", {"0000.raw", "0001.raw"}, 0, 8},
        {"rawWithoutFirst", {"0001.raw"}, 4, 4},
        {"empty", {}, 4, 4},
    };
    for (const Case& c : cases) {
        const QString folder = Path(c.label);
        ASSERT_TRUE(QDir().mkpath(folder));
        if (c.files.contains("0001.dcm")) {
            // The slices are made elsewhere and only the second is copied in, so the folder really
            // lacks its first one.
            ASSERT_TRUE(MakeSlices(Path("later"), Path("later_e"), 4, 4, 2, 16, 1) &&
                        QFile::copy(Path("later/0001.dcm"), folder + "/0001.dcm"));
        }
        for (const QString& f : c.files) {
            if (f.endsWith(".raw")) {
                ASSERT_TRUE(WriteBytes(folder + "/" + f, Samples16(4, 4, 1)));
            }
        }
        lines.clear();
        EXPECT_EQ(Run(folder, c.rawWidth, c.rawHeight), 0) << c.label;
        EXPECT_EQ(count, 0) << c.label;
        // Nothing may be prepared before the first slice is found, so neither output folder exists
        // afterwards, and the log stays empty too.
        EXPECT_FALSE(QFileInfo::exists(folder + "/ceph")) << c.label;
        EXPECT_FALSE(QFileInfo::exists(folder + "/uncomp")) << c.label;
        EXPECT_TRUE(lines.isEmpty()) << c.label;
    }
}

TEST_F(CephTest, AnUnloadableFirstSliceIsAStatusBad)
{
    ASSERT_TRUE(MakeSlices(tmp.path(), Path("e"), 6, 6, 3, 16, 2));
    // Written over the good first slice, so the name is there but the file cannot be loaded. This
    // case is logged, unlike a first slice that is not there at all.
    ASSERT_TRUE(WriteBytes(Path("0000.dcm"), QByteArray("not a DICOM file at all")));
    EXPECT_EQ(Run(tmp.path()), 0);
    // The two good slices that follow are not used: a bad first slice ends the run, whereas a bad
    // later one only leaves zeros.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(lines, QStringList{"status bad"});
    EXPECT_FALSE(QFileInfo::exists(Path("ceph/0000.raw")));
    EXPECT_FALSE(QFileInfo::exists(Path("ceph/0001.raw")));
}

TEST_F(CephTest, AnUnreadableSliceAddsZeroRows)
{
    struct Case {
        const char* label;
        bool keepHeader;  // a DICOM file without pixel data, or not DICOM at all
    };
    for (const Case c : {Case{"garbage", false}, Case{"noPixels", true}}) {
        const QString folder = Path(c.label), expect = Path(QStringLiteral("%1_e").arg(c.label));
        const int rows = 6, cols = 8, n = 3;
        // Three slices, so that the bad one in the middle has good neighbours on both sides, whose
        // lines must not shift.
        ASSERT_TRUE(MakeSlices(folder, expect, rows, cols, n, 16, 30));
        if (c.keepHeader) {
            ASSERT_EQ(RunTool("dcmodify", {"-nb", "-ea", "(7fe0,0010)", folder + "/0001.dcm"}).code, 0);
        } else {
            ASSERT_TRUE(WriteBytes(folder + "/0001.dcm", QByteArray(400, '\x07')));
        }
        // A copy from an earlier run is not this slice.
        ASSERT_TRUE(QDir().mkpath(folder + "/uncomp"));
        // The planted copy is a readable slice with the wrong samples. If it were left there, a
        // later reader would take it for slice 1, so the run has to remove it.
        ASSERT_TRUE(QFile::copy(folder + "/0002.dcm", folder + "/uncomp/0001.dcm"));
        lines.clear();
        ASSERT_EQ(Run(folder), 1) << c.label;
        // The unreadable slice is counted, because it keeps its line in both projections.
        EXPECT_EQ(count, n);
        EXPECT_EQ(lines, QStringList{" Image load fail"}) << c.label;
        QByteArray lateral = ReadBytes(expect + "/0000.raw"), frontal = ReadBytes(expect + "/0001.raw");
        // Blanks slice 1 in the expected results, whose line starts after one whole line. With 6
        // rows that is 12 bytes from offset 12, and with 8 columns 16 bytes from offset 16.
        lateral.replace(rows * 2, rows * 2, QByteArray(rows * 2, '\0'));
        frontal.replace(cols * 2, cols * 2, QByteArray(cols * 2, '\0'));
        EXPECT_EQ(ReadBytes(folder + "/ceph/0000.raw"), lateral) << c.label;
        EXPECT_EQ(ReadBytes(folder + "/ceph/0001.raw"), frontal) << c.label;
        EXPECT_FALSE(QFileInfo::exists(folder + "/uncomp/0001.dcm")) << c.label;
        EXPECT_TRUE(QFileInfo::exists(folder + "/uncomp/0002.dcm")) << c.label;
    }
}

TEST_F(CephTest, SlicesAreTakenInNameOrderWithoutHiddenFilesOrFolders)
{
    const int rows = 5, cols = 7, n = 4;
    ASSERT_TRUE(MakeSlices(Path("src"), Path("e"), rows, cols, n, 16, 40));
    const QString folder = Path("slices");
    // Its name ends like a slice's, so only a check for real files keeps it out.
    ASSERT_TRUE(QDir().mkpath(folder + "/zz.dcm"));  // a folder
    // Made last-first, so that the directory's own order is not the name order.
    for (int s = n - 1; s >= 0; --s)
        ASSERT_TRUE(QFile::copy(Path(QString::asprintf("src/%04d.dcm", s)), folder + QString::asprintf("/%04d.dcm", s)));
    // A good slice under a hidden name: if it were taken, the count would be 5 and both
    // projections one line longer.
    ASSERT_TRUE(QFile::copy(Path("src/0000.dcm"), folder + "/.hidden.dcm"));
    ASSERT_TRUE(WriteBytes(folder + "/notes.txt", "x"));
    ASSERT_EQ(Run(folder), 1);
    EXPECT_EQ(count, n);
    EXPECT_EQ(ReadBytes(folder + "/ceph/0000.raw"), ReadBytes(Path("e/0000.raw")));
    EXPECT_EQ(ReadBytes(folder + "/ceph/0001.raw"), ReadBytes(Path("e/0001.raw")));
}

TEST_F(CephTest, ASecondRunOverwritesTheProjectionsAndCopies)
{
    const int rows = 6, cols = 9, n = 3;
    const QString folder = Path("vol");
    ASSERT_TRUE(MakeSlices(folder, Path("e1"), rows, cols, n, 16, 50));
    ASSERT_EQ(Run(folder), 1);
    // Makes sure that the first run wrote its own results, so that the comparison after the second
    // run proves a change.
    ASSERT_EQ(ReadBytes(folder + "/ceph/0000.raw"), ReadBytes(Path("e1/0000.raw")));
    // New slices in place of the old; longer files than the results in the way.
    ASSERT_TRUE(MakeSlices(Path("new"), Path("e2"), rows, cols, n, 16, 51));
    for (int s = 0; s < n; ++s) {
        const QString name = QString::asprintf("/%04d.dcm", s);
        // The old slice is uncompressed and the new one JPEG, so the second run also has to
        // replace a copy made from another kind of source.
        ASSERT_TRUE(QFile::remove(folder + name));
        ASSERT_TRUE(Compress(Path("new") + name, folder + name));
    }
    // Far longer than the results, 3 * 6 * 2 = 36 and 3 * 9 * 2 = 54 bytes. If the files were
    // written over without being cut, a tail of 0xff would remain.
    ASSERT_TRUE(WriteBytes(folder + "/ceph/0000.raw", QByteArray(4096, '\xff')));
    ASSERT_TRUE(WriteBytes(folder + "/ceph/0001.raw", QByteArray(4096, '\xff')));
    ASSERT_EQ(Run(folder), 1);
    EXPECT_EQ(count, n);
    EXPECT_EQ(ReadBytes(folder + "/ceph/0000.raw"), ReadBytes(Path("e2/0000.raw")));
    EXPECT_EQ(ReadBytes(folder + "/ceph/0001.raw"), ReadBytes(Path("e2/0001.raw")));
    // Guards the test itself: with equal expected results for both seeds, old output could pass
    // for new.
    EXPECT_NE(ReadBytes(Path("e1/0000.raw")), ReadBytes(Path("e2/0000.raw")));
    EXPECT_EQ(CompareCopies(folder + "/uncomp", Path("new")), SameCopies(n));
}

TEST_F(CephTest, RawSlicesStandInWhenThereIsNoDicomSlice)
{
    const int width = 10, height = 6;  // C = 10 columns, R = 6 rows
    const QString folder = Path("raw");
    ASSERT_TRUE(QDir().mkpath(folder));
    for (int s = 0; s < 4; ++s) {
        QByteArray b = Samples16(width, height, quint32(60 + s));
        // 60 of the slice's 120 bytes. The missing samples count as zeros, and the script below
        // fills them up in the same way.
        if (s == 2)
            b.truncate(width * height);  // half a slice
        ASSERT_TRUE(WriteBytes(folder + QString::asprintf("/%04d.raw", s), b));
    }
    // Another extension, so it must be neither projected nor counted.
    ASSERT_TRUE(WriteBytes(folder + "/readme.txt", "not a slice"));
    const QString script = QStringLiteral(
        "import sys, os, struct\n"
        "d, R, C = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])\n"
        "p0, p1 = [], []\n"
        "for name in sorted(n for n in os.listdir(d) if n.endswith('.raw')):\n"
        "    b = open(os.path.join(d, name), 'rb').read()[:R * C * 2]\n"
        "    b += bytes(R * C * 2 - len(b))\n"
        "    v = struct.unpack('<%dH' % (R * C), b)\n"
        "    p0 += [sum(v[c * R + x] for c in range(C)) // C for x in range(R)]\n"
        "    p1 += [sum(v[r + x * R] for r in range(R)) // R for x in range(C)]\n"
        "open(sys.argv[4], 'wb').write(struct.pack('<%dH' % len(p0), *p0))\n"
        "open(sys.argv[5], 'wb').write(struct.pack('<%dH' % len(p1), *p1))\n");
    // The script takes rows before columns, so height comes first here, while Run below takes the
    // width first.
    ASSERT_EQ(Python(script, {folder, QString::number(height), QString::number(width), Path("x0.raw"), Path("x1.raw")})
                  .code,
              0);
    ASSERT_EQ(Run(folder, width, height), 1);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(ReadBytes(folder + "/ceph/0000.raw"), ReadBytes(Path("x0.raw")));
    EXPECT_EQ(ReadBytes(folder + "/ceph/0001.raw"), ReadBytes(Path("x1.raw")));
    // Shows that the expected file is really there: 4 slices of 6 values make 48 bytes, while two
    // missing files would compare as equal.
    EXPECT_EQ(ReadBytes(Path("x0.raw")).size(), 4 * height * 2);
    // Only the short slice is reported, by its name; whole raw slices log nothing.
    EXPECT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.value(0).contains("0002.raw")) << lines.join('\n').toStdString();
    // Raw slices are not compressed, so no copies are made and the folder for them is not created.
    EXPECT_FALSE(QFileInfo::exists(folder + "/uncomp"));
}

} // namespace
