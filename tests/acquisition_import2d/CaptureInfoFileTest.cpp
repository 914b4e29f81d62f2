// CaptureInfo.ini as the capture programs leave it: files written by Python in 8-bit and UTF-16 forms, read through
// our readers, and the keys we write (the sizes, the failure mark) read back by Python's configparser.
#include "IniReadBack.h"
#include "common/RunTool.h"

#include "CaptureInfoFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

namespace {

// Writes text as a file in one of Python's encodings ("utf-8", "utf-16" with its mark, "utf-16-le" without, ...);
// lines end with CR LF as the capture programs write them.
void WritePy(const QString& path, const QString& text, const char* encoding = "utf-8")
{
    // Python encodes the text so that the bytes come from an implementation independent of the
    // readers under test. The LF to CR LF step runs on the text before it is encoded, so in the
    // UTF-16 forms both characters become two-byte units, and the binary mode "wb" keeps Python
    // from translating line ends a second time.
    const ToolResult w = Python(QStringLiteral("import sys\n"
                                               "t=sys.argv[2].replace('\\n','\\r\\n')\n"
                                               "open(sys.argv[1],'wb').write(t.encode(sys.argv[3]))\n"),
                                {path, text, QString::fromLatin1(encoding)});
    // A failed ASSERT returns only from this helper, not from the calling test. The failure is
    // recorded, but the test runs on and reads whatever file is or isn't there.
    ASSERT_EQ(w.code, 0) << w.out.toStdString();
}

// Reads the raw bytes for checks on byte order marks and unchanged content. A file that cannot be
// opened gives "<missing>", so it is not mistaken for an empty one.
QByteArray Bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class CaptureInfoFileTest : public ::testing::Test {
protected:
    // Only joins the name to the folder and creates nothing. Tests therefore use it for files
    // meant to be absent, and must call mkpath before writing into a subfolder.
    QString Path(const QString& name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

} // namespace

// The names are compared exactly, including case: the joined form has a small s in "CTsettings"
// but a capital in "ReconSettings". The flag decides whether the space is there.
TEST_F(CaptureInfoFileTest, SectionNamesInBothSpellings)
{
    struct Case {
        capinfo::Section section;
        bool newRecon;
        const char* name;
    };
    const Case cases[] = {
        {capinfo::Section::CT, true, "CTsettings"},         {capinfo::Section::CT, false, "CT settings"},
        {capinfo::Section::Recon, true, "ReconSettings"},   {capinfo::Section::Recon, false, "Recon Settings"},
        {capinfo::Section::TwoD, true, "2Dsetting"},        {capinfo::Section::TwoD, false, "2D setting"},
        {capinfo::Section::Patient, true, "PatientInfo"},   {capinfo::Section::Patient, false, "Patient Info"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(capinfo::SectionName(c.section, c.newRecon), QLatin1String(c.name)) << c.name;
}

// The NewRecon value picks the spelling; the file's own spelling of a section may differ in case only.
TEST_F(CaptureInfoFileTest, NewReconSelectsTheSpellingTheKeysAreFoundUnder)
{
    struct Case {
        const char* newRecon;  // null: no key
        const char* ctHeader;  // as the capture program spelled it
        bool expectNew;
    };
    // The value is matched as text once quotes and outer spaces are gone, so "\"1\"" and " 1 "
    // select the joined spelling. "01" and "1x" do not, although a reader taking the leading
    // number would get 1 from both. An empty value, another number and a missing key all select
    // the spelling with the space.
    const Case cases[] = {
        {"1", "CTSettings", true},     {"1", "ctsettings", true},   {"\"1\"", "CTsettings", true},
        {" 1 ", "CTsettings", true},   {"0", "CT settings", false}, {"0", "CT Settings", false},
        {"01", "CT Settings", false},  {"1x", "CT settings", false}, {"", "CT settings", false},
        {nullptr, "CT settings", false}, {"2", "CT Settings", false},
    };
    for (const Case& c : cases) {
        // Each pass overwrites the same path, so a reader that held on to the previous case's
        // content would give the wrong answer here.
        const QString path = Path(QStringLiteral("CaptureInfo.ini"));
        QString text;
        if (c.newRecon)
            text += QStringLiteral("[Recon]\nNewRecon=%1\n").arg(QLatin1String(c.newRecon));
        text += QStringLiteral("[%1]\nKVP=90\nDSD=598.5\n").arg(QLatin1String(c.ctHeader));
        WritePy(path, text);
        const bool isNew = capinfo::IsNewRecon(path);
        EXPECT_EQ(isNew, c.expectNew) << (c.newRecon ? c.newRecon : "<none>");
        // The name comes from the flag just read, as "CTsettings" or "CT settings", while the file
        // may say "CTSettings" or "CT Settings". The reads below succeed only if the section
        // lookup ignores case.
        const QString section = capinfo::SectionName(capinfo::Section::CT, isNew);
        EXPECT_EQ(capinfo::ReadText(path, section, QStringLiteral("KVP"), QString(), 256), QStringLiteral("90"))
            << c.ctHeader;
        EXPECT_EQ(capinfo::ReadDecimal(path, section, QStringLiteral("DSD"), 256), 598.5) << c.ctHeader;
        // The other spelling names another section, which the file does not have.
        const QString other = capinfo::SectionName(capinfo::Section::CT, !isNew);
        // Case is ignored but the space is not: with the wrong spelling the lookup misses the
        // section and returns the default.
        EXPECT_EQ(capinfo::ReadText(path, other, QStringLiteral("KVP"), QStringLiteral("none"), 256),
                  QStringLiteral("none"))
            << c.ctHeader;
    }
    // A file that does not exist counts as not NewRecon, the same as a file without the key.
    EXPECT_FALSE(capinfo::IsNewRecon(Path(QStringLiteral("absent.ini"))));
}

TEST_F(CaptureInfoFileTest, TextsAreCutToTheirBuffers)
{
    const QString path = Path(QStringLiteral("CaptureInfo.ini"));
    // The padded KVP, the quoted Name and the present but empty key are there for the trimming and
    // default rules checked below.
    WritePy(path, QStringLiteral("[2D setting]\nExposure_time=12.3456789\nKVP=  85  \nEmpty=\n"
                                 "[Patient Info]\nChartNo=C-0042\nName=\"Doe^Jane\"\n"));
    struct Case {
        const char* section;
        const char* key;
        const char* def;
        int buffer;
        const char* expect;
    };
    // The buffer size counts a closing null, so size n leaves n - 1 characters. "12.3456789" has
    // 10: size 11 keeps it whole, 10 drops the 9, 8 leaves "12.3456", and 1 or 0 leaves nothing.
    // The default is cut the same way, "-1" at size 2 becoming "-". A key that is present but
    // empty gives empty text, not the default "x"; only a missing key or section gives the
    // default.
    const Case cases[] = {
        {"2D setting", "Exposure_time", "0", 8, "12.3456"},
        {"2D setting", "Exposure_time", "0", 260, "12.3456789"},
        {"2D setting", "Exposure_time", "0", 11, "12.3456789"},
        {"2D setting", "Exposure_time", "0", 10, "12.345678"},
        {"2D setting", "Exposure_time", "0", 1, ""},
        {"2D setting", "Exposure_time", "0", 0, ""},
        {"2d SETTING", "exposure_TIME", "0", 8, "12.3456"},
        {"2D setting", "KVP", "", 256, "85"},
        {"2D setting", "Empty", "x", 256, ""},
        {"2D setting", "Missing", "0", 260, "0"},
        {"2D setting", "TeethMode", "-1", 256, "-1"},
        {"2D setting", "TeethMode", "-1", 2, "-"},
        {"Patient Info", "ChartNo", "", 260, "C-0042"},
        {"Patient Info", "ChartNo", "", 4, "C-0"},
        {"Patient Info", "Name", "", 128, "Doe^Jane"},
        {"Image Info = 00", "Position", "00", 128, "00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(capinfo::ReadText(path, QLatin1String(c.section), QLatin1String(c.key), QLatin1String(c.def),
                                    c.buffer),
                  QString::fromUtf8(c.expect))
            << c.key << " " << c.buffer;
    // A missing file behaves like a missing key and gives the default.
    EXPECT_EQ(capinfo::ReadText(Path(QStringLiteral("none.ini")), QStringLiteral("2D setting"),
                                QStringLiteral("Exposure_time"), QStringLiteral("0"), 260),
              QStringLiteral("0"));
}

TEST_F(CaptureInfoFileTest, IntegersFollowTheProfileRule)
{
    const QString path = Path(QStringLiteral("CaptureInfo.ini"));
    WritePy(path, QStringLiteral("[2D setting]\nA=12abc\nB=\nC=abc\nD=-15\nE=+8\nF=  42  \nG=1316\nH=7.9\n"));
    struct Case {
        const char* key;
        int def;
        int expect;
    };
    // The number is read from the start of the value and stops at the first character that does
    // not fit: "12abc" gives 12 and "7.9" gives 7, without rounding. Text with no leading digits
    // gives 0, not the default. An empty value does give the default, unlike in ReadText, and B is
    // read with two defaults to show that the result follows the argument.
    const Case cases[] = {
        {"A", 5, 12}, {"B", 5, 5}, {"B", -1, -1}, {"C", 5, 0}, {"D", 5, -15}, {"E", 5, 8},
        {"F", 5, 42}, {"G", 0, 1316}, {"H", 5, 7}, {"Missing", 1316, 1316}, {"a", 5, 12},
    };
    for (const Case& c : cases)
        EXPECT_EQ(capinfo::ReadInt(path, QStringLiteral("2D setting"), QLatin1String(c.key), c.def), c.expect) << c.key;
    EXPECT_EQ(capinfo::ReadInt(Path(QStringLiteral("none.ini")), QStringLiteral("2D setting"), QStringLiteral("A"), 9), 9);
}

TEST_F(CaptureInfoFileTest, DecimalsAreTheLeadingNumberOfTheirText)
{
    const QString path = Path(QStringLiteral("CaptureInfo.ini"));
    WritePy(path, QStringLiteral("[2D setting]\nSpacingX=0.1\nSpacingY=0.125mm\nA=\nB=abc\nC=1e2\nD= 3.5\n"
                                 "E=-0.5\nF=1,5\nG=12.3456789\nH=.75\nI=7\n"));
    struct Case {
        const char* key;
        int buffer;
        double expect;
    };
    // The text is cut to the buffer before it is converted: G at size 8 is read as "12.3456", and
    // SpacingX at size 2 keeps only "0", hence 0.0. A comma ends the number, so "1,5" gives 1.0.
    // There is no default to pass: missing, empty and non-numeric values all give 0.0.
    const Case cases[] = {
        {"SpacingX", 128, 0.1}, {"SpacingY", 128, 0.125}, {"A", 128, 0.0},  {"B", 128, 0.0},
        {"C", 128, 100.0},      {"D", 128, 3.5},          {"E", 128, -0.5}, {"F", 128, 1.0},
        {"G", 8, 12.3456},      {"G", 128, 12.3456789},   {"H", 128, 0.75}, {"I", 128, 7.0},
        {"Missing", 128, 0.0},  {"SpacingX", 2, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(capinfo::ReadDecimal(path, QStringLiteral("2D setting"), QLatin1String(c.key), c.buffer),
                         c.expect)
            << c.key << " " << c.buffer;
}

// A decimal comma of the user's locale does not change how the capture programs' points are read: a German locale
// is compiled for the test (glibc's localedef) and made the process's numeric locale.
TEST_F(CaptureInfoFileTest, DecimalsIgnoreTheProcessLocale)
{
    const QString path = Path(QStringLiteral("CaptureInfo.ini"));
    WritePy(path, QStringLiteral("[2D setting]\nSpacingX=0.125\nSpacingY=2.5e-1\n"));
    const QString locales = Path(QStringLiteral("locales"));
    ASSERT_TRUE(QDir().mkpath(locales));
    // The locale is compiled into the test's own folder, so the test does not depend on de_DE
    // being installed, but it does need the localedef tool and its source definitions.
    const ToolResult made = RunTool(QStringLiteral("localedef"),
                                    {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                                     QStringLiteral("UTF-8"), locales + QStringLiteral("/de_DE.UTF-8")});
    ASSERT_EQ(made.code, 0) << made.out.toStdString();
    // With a null argument setlocale only reports the current setting. The name is copied into a
    // string because a later setlocale call may overwrite the storage the returned pointer refers
    // to.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    // glibc looks in LOCPATH for compiled locales, so it must be set before the setlocale call
    // that asks for the German one.
    ASSERT_EQ(setenv("LOCPATH", QFile::encodeName(locales).constData(), 1), 0);
    const bool set = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    // In that locale the plain conversion stops at the point.
    const double plain = std::strtod("0.125", nullptr);
    // Both values are read while the German locale is in force and checked only after it has been
    // put back. An ASSERT between the two would leave the test early and let the locale leak into
    // later tests of the same process.
    const double x = capinfo::ReadDecimal(path, QStringLiteral("2D setting"), QStringLiteral("SpacingX"), 128);
    const double y = capinfo::ReadDecimal(path, QStringLiteral("2D setting"), QStringLiteral("SpacingY"), 128);
    std::setlocale(LC_NUMERIC, before.c_str());
    unsetenv("LOCPATH");
    // These two checks prove that the test had something to test. If the locale had not taken
    // effect, strtod would have read 0.125, and the expectations below would pass without showing
    // anything about the locale.
    ASSERT_TRUE(set);
    ASSERT_EQ(plain, 0.0);
    EXPECT_DOUBLE_EQ(x, 0.125);
    EXPECT_DOUBLE_EQ(y, 0.25);
}

// The file in each form a capture program or the review dialog may write it.
TEST_F(CaptureInfoFileTest, ReadsEightBitAndUtf16Files)
{
    const QString text = QStringLiteral("[Patient Info]\nChartNo=홍길동-7\nName=Müller^Zoë\n[2D setting]\n"
                                        "Width=2800\nSpacingX=0.1\nExposure_time=12.3456789\n");
    // "utf-8-sig" and "utf-16" start with a byte order mark. "utf-8", "utf-16-le" and "utf-16-be"
    // have none, so for these the reader has to tell the form and byte order from the content
    // alone.
    const char* encodings[] = {"utf-8", "utf-8-sig", "utf-16", "utf-16-le", "utf-16-be"};
    for (const char* enc : encodings) {
        const QString path = Path(QStringLiteral("CaptureInfo_%1.ini").arg(QLatin1String(enc)));
        WritePy(path, text, enc);
        // The QByteArray makes this a comparison of contents; two plain char pointers would be
        // compared by address.
        if (QByteArray(enc) == "utf-16") {
            // Python's "utf-16" uses the byte order of the machine, so this holds on a
            // little-endian one. It confirms the file really has the mark before the readers are
            // judged on it.
            ASSERT_TRUE(Bytes(path).startsWith(QByteArray("\xff\xfe", 2))) << "Python's utf-16 is little-endian with a mark";
        }
        EXPECT_EQ(capinfo::ReadText(path, QStringLiteral("Patient Info"), QStringLiteral("ChartNo"), QString(), 260),
                  QStringLiteral("홍길동-7"))
            << enc;
        // The cut counts characters of the decoded text, not bytes of the file. Size 3 leaves two
        // Hangul characters in every encoding, though each takes three bytes in UTF-8 and two in
        // UTF-16.
        EXPECT_EQ(capinfo::ReadText(path, QStringLiteral("Patient Info"), QStringLiteral("ChartNo"), QString(), 3),
                  QStringLiteral("홍길"))
            << enc;
        EXPECT_EQ(capinfo::ReadText(path, QStringLiteral("Patient Info"), QStringLiteral("Name"), QString(), 128),
                  QStringLiteral("Müller^Zoë"))
            << enc;
        EXPECT_EQ(capinfo::ReadInt(path, QStringLiteral("2D setting"), QStringLiteral("Width"), 0), 2800) << enc;
        EXPECT_DOUBLE_EQ(capinfo::ReadDecimal(path, QStringLiteral("2D setting"), QStringLiteral("SpacingX"), 128), 0.1)
            << enc;
        EXPECT_EQ(capinfo::ReadText(path, QStringLiteral("2D setting"), QStringLiteral("Exposure_time"),
                                    QStringLiteral("0"), 8),
                  QStringLiteral("12.3456"))
            << enc;
    }
}

TEST_F(CaptureInfoFileTest, ImageSectionsAreNumberedByTheFourCharactersBeforeTheExtension)
{
    struct Case {
        const char* file;
        const char* section;
    };
    // The four characters must all be digits; otherwise the section is 00. "+003" and " 003" are
    // listed because a lenient number conversion would accept them as 3. "x12" is too short to
    // have four. The number is printed with at least two digits, so 0003 gives "03" and 0123 gives
    // "123". Digits in the folder name, as in "P1[20240102_101112]", play no part.
    const Case cases[] = {
        {"intra_oral_0003.raw", "Image Info = 03"},
        {"camera_0003.bmp", "Image Info = 03"},
        {"camera_abcd.bmp", "Image Info = 00"},
        {"Intra_oral_0000.jpg", "Image Info = 00"},
        {"Intra_oral_0002.RAW", "Image Info = 02"},
        {"camera_0012.bmp", "Image Info = 12"},
        {"camera_0a03.bmp", "Image Info = 00"},
        {"camera_+003.bmp", "Image Info = 00"},
        {"camera_ 003.bmp", "Image Info = 00"},
        {"intra_oral_0123.raw", "Image Info = 123"},
        {"x12.raw", "Image Info = 00"},
        {"/work/slice/P1[20240102_101112]/intra_oral_0001.raw", "Image Info = 01"},
        {"/work/slice/P1[2024]/intra_oral_0001.raw", "Image Info = 01"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(capinfo::ImageSectionName(QString::fromUtf8(c.file)), QLatin1String(c.section)) << c.file;
}

// The review dialog's capture of three images: every file finds its own section.
TEST_F(CaptureInfoFileTest, EachImageFileReadsItsOwnSection)
{
    const QString path = Path(QStringLiteral("CaptureInfo.ini"));
    // No value is repeated between the three sections, so reading from the wrong one shows up in
    // each field. The headers themselves contain " = ", which must be taken as part of the section
    // name and not as a key with a value.
    WritePy(path,
            QStringLiteral("[Patient Info]\nChartNo=P7\nImageCount=3\n"
                           "[Image Info = 00]\nPosition=03\nWidth=1000\nHeight=1300\nSpacingX=0.02\nStudyName=11,12\n"
                           "[Image Info = 01]\nPosition=07\nWidth=1100\nHeight=1400\nSpacingX=0.025\nStudyName=36\n"
                           "[Image Info = 02]\nPosition=14\nWidth=1200\nHeight=1500\nSpacingX=0.03\nStudyName=48\n"),
            "utf-16");
    struct Case {
        const char* file;
        const char* position;
        int width;
        double spacing;
        const char* study;
    };
    const Case cases[] = {
        {"Intra_oral_0000.raw", "03", 1000, 0.02, "11,12"},
        {"Intra_oral_0001.raw", "07", 1100, 0.025, "36"},
        {"Intra_oral_0002.raw", "14", 1200, 0.03, "48"},
    };
    for (const Case& c : cases) {
        // Only the name is used: the image files are never created here, and the full path goes in
        // as it stands.
        const QString section = capinfo::ImageSectionName(m_dir.filePath(QLatin1String(c.file)));
        EXPECT_EQ(capinfo::ReadText(path, section, QStringLiteral("Position"), QString(), 128), QLatin1String(c.position));
        EXPECT_EQ(capinfo::ReadInt(path, section, QStringLiteral("Width"), 0), c.width);
        EXPECT_DOUBLE_EQ(capinfo::ReadDecimal(path, section, QStringLiteral("SpacingX"), 128), c.spacing);
        EXPECT_EQ(capinfo::ReadText(path, section, QStringLiteral("StudyName"), QString(), 256), QLatin1String(c.study));
    }
}

// The sizes the import writes back, in the file's own form, read by configparser.
TEST_F(CaptureInfoFileTest, WriteIntWritesDecimalDigitsInTheFilesForm)
{
    struct Case {
        const char* encoding;
        QByteArray mark;
    };
    // For UTF-8 the mark is empty and the startsWith check below is trivially true; it has force
    // only for UTF-16, where the rewritten file must still begin with FF FE.
    const Case cases[] = {{"utf-8", QByteArray()}, {"utf-16", QByteArray("\xff\xfe", 2)}};
    for (const Case& c : cases) {
        const QString path = Path(QStringLiteral("CaptureInfo_%1.ini").arg(QLatin1String(c.encoding)));
        WritePy(path, QStringLiteral("[Patient Info]\nChartNo=P1\n[2D setting]\nWidth=1001\nProjHeight=1400\n"),
                c.encoding);
        QString error;
        // Width exists already, so its value is replaced where it stands: 1001 becomes 1008 and
        // the key stays ahead of ProjHeight.
        ASSERT_TRUE(capinfo::WriteInt(path, QStringLiteral("2D setting"), QStringLiteral("Width"), 1008, &error))
            << error.toStdString();
        // The section is given with a capital S, yet the new key must join the existing "[2D
        // setting]", after its last key, and not start a second section.
        ASSERT_TRUE(capinfo::WriteInt(path, QStringLiteral("2D Setting"), QStringLiteral("Height"), 1316, &error));
        // Neither section nor key exists yet, so both are added at the end of the file. The value
        // also covers the minus sign.
        ASSERT_TRUE(capinfo::WriteInt(path, QStringLiteral("Error"), QStringLiteral("Code"), -3, &error));
        EXPECT_TRUE(Bytes(path).startsWith(c.mark)) << c.encoding;
        // The list is compared in order, so it checks that the keys not written to survive and
        // that each new key lands in the right place, as well as the values.
        EXPECT_EQ(IniLines(path), (QStringList{QStringLiteral("[Patient Info] ChartNo=P1"),
                                               QStringLiteral("[2D setting] Width=1008"),
                                               QStringLiteral("[2D setting] ProjHeight=1400"),
                                               QStringLiteral("[2D setting] Height=1316"),
                                               QStringLiteral("[Error] Code=-3")}))
            << c.encoding;
    }
    // A new file is made.
    const QString fresh = Path(QStringLiteral("fresh.ini"));
    // The error argument may be left out.
    ASSERT_TRUE(capinfo::WriteInt(fresh, QStringLiteral("2D setting"), QStringLiteral("Width"), 2800));
    EXPECT_EQ(IniLines(fresh), QStringList{QStringLiteral("[2D setting] Width=2800")});
}

TEST_F(CaptureInfoFileTest, FailedCaptureIsMarkedAndRenamed)
{
    EXPECT_EQ(capinfo::ErrorFileName(), QStringLiteral("Error_CaptureInfo.ini"));
    struct Case {
        const char* name;       // the capture file's own name
        const char* encoding;
        const char* reason;
        const char* query;
        const char* older;      // an older mark in the folder, null for none
    };
    // The cases vary the letter case of the capture file's name and of an older mark. On a
    // case-sensitive file system "ERROR_captureinfo.ini" is a different file from the new mark, so
    // a plain rename would leave both. The queries contain "=" and quotes, which must come back
    // unchanged as part of the value.
    const Case cases[] = {
        {"CaptureInfo.ini", "utf-8", "Dicom file save failed", "", nullptr},
        {"CaptureInfo.ini", "utf-16", "Query Error", "INSERT INTO image (PATIENT_ID) VALUES (?)", nullptr},
        {"captureinfo.INI", "utf-8", "Dicom save failed", "", "Error_CaptureInfo.ini"},
        {"CaptureInfo.ini", "utf-8", "Query Error", "UPDATE patient SET PATIENT_MATCH='Y'", "ERROR_captureinfo.ini"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets a folder of its own, because the listing below expects exactly one file
        // and would trip over the mark left by the case before.
        const QString folder = Path(QStringLiteral("P%1[20240102101112]").arg(n++));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + QLatin1Char('/') + QLatin1String(c.name);
        WritePy(path, QStringLiteral("[Patient Info]\nChartNo=P1\n[CT settings]\nKVP=90\n"), c.encoding);
        if (c.older)
            WritePy(folder + QLatin1Char('/') + QLatin1String(c.older), QStringLiteral("[Error]\nReason=old\n"));
        QString error;
        // The failure is written into the capture file and the file then takes the error name, so
        // one call must produce both effects checked below.
        ASSERT_TRUE(capinfo::MarkCaptureFailed(path, QLatin1String(c.reason), QLatin1String(c.query), &error))
            << error.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path)) << c.name;
        const QString marked = folder + QStringLiteral("/Error_CaptureInfo.ini");
        // One entry with the exact spelling shows three things at once: the capture file is gone,
        // an older mark was replaced whatever its case, and no temporary file was left behind.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("Error_CaptureInfo.ini")}) << c.name;
        // The original keys come first and the [Error] section follows. The older mark's
        // "Reason=old" must not appear, since that file is replaced and not merged.
        QStringList expect{QStringLiteral("[Patient Info] ChartNo=P1"), QStringLiteral("[CT settings] KVP=90"),
                           QStringLiteral("[Error] Reason=") + QLatin1String(c.reason)};
        // An empty query writes no Query key at all, instead of a key with an empty value.
        if (*c.query)
            expect << QStringLiteral("[Error] Query=") + QLatin1String(c.query);
        EXPECT_EQ(IniLines(marked), expect) << c.name;
        // Adding the section must not change the file's form: a UTF-16 capture file is still
        // UTF-16, with its mark, after it has been renamed.
        if (QByteArray(c.encoding) == "utf-16") {
            EXPECT_TRUE(Bytes(marked).startsWith(QByteArray("\xff\xfe", 2)));
        }
    }
}

TEST_F(CaptureInfoFileTest, RenameOnlyKeepsTheFileAsItWas)
{
    const QString folder = Path(QStringLiteral("C9[20240102]"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/CaptureInfo.ini");
    WritePy(path, QStringLiteral("[Patient Info]\nChartNo=unknown-chart\n[2D setting]\nWidth=2800\n"), "utf-16");
    // Comparing raw bytes is stricter than comparing keys: it would also catch an added [Error]
    // section, a changed encoding or altered line ends.
    const QByteArray before = Bytes(path);
    QString error;
    ASSERT_TRUE(capinfo::RenameToErrorFile(path, &error)) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(Bytes(folder + QStringLiteral("/Error_CaptureInfo.ini")), before);

    // Nothing to rename: refused with the name in the reason.
    error.clear();
    // The first call has already moved the file away, so the same path now names nothing and the
    // call must return false.
    EXPECT_FALSE(capinfo::RenameToErrorFile(path, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("CaptureInfo.ini"))) << error.toStdString();
    // Cleared so that the text left by the refused rename cannot satisfy the check on the next
    // call's error.
    error.clear();
    // Here even the folder is absent. Marking must report failure with a reason, and not create a
    // new file to hold the mark, as WriteInt does for a path that does not exist yet.
    EXPECT_FALSE(capinfo::MarkCaptureFailed(Path(QStringLiteral("none/CaptureInfo.ini")), QStringLiteral("Query Error"),
                                            QString(), &error));
    EXPECT_FALSE(error.isEmpty());
}
