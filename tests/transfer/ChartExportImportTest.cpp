// The chart programs' JPEG copies of images held in memory, as the import hands them: file names and folders of a
// run, the linker's argument vector as a stand-in linker records it, the density exiftool reads back, and the depth
// and colour ImageMagick reads back.
#include "ChartExport.h"

#include "CMedImage.h"
#include "Paths.h"
#include "common/DicomFixtures.h"
#include "common/ProgramHome.h"
#include "common/RunTool.h"
#include "common/TestApp.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

// The stand-in linker at the place the program maps the linker's Windows path to: each start writes its arguments,
// one a line, to a file of its own in calls/ beside it (renamed into place once complete).
class LinkerStandIn {
public:
    bool Install() const
    {
        const QString path = ChartLinkerPath();
        if (!QDir().mkpath(CallsFolder()))
            return false;
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        const QByteArray text = "#!/bin/sh\n"
                                "out=\"$(dirname \"$0\")/calls/$$\"\n"
                                "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.tmp\"\n"
                                "mv \"$out.tmp\" \"$out.txt\"\n";
        if (f.write(text) != text.size())
            return false;
        f.close();
        return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    static QString CallsFolder() { return QFileInfo(ChartLinkerPath()).path() + QStringLiteral("/calls"); }
    // The argument vectors of the calls, sorted by their JPEG path. The linker is not waited for by the export, so
    // this waits (within a bound) until count calls have written their record.
    static std::vector<QStringList> Calls(int count)
    {
        const QDir dir(CallsFolder());
        for (int i = 0; i < 400 && int(dir.entryList({QStringLiteral("*.txt")}, QDir::Files).size()) < count; ++i)
            QThread::msleep(50);
        std::vector<QStringList> calls;
        for (const QString& name : dir.entryList({QStringLiteral("*.txt")}, QDir::Files)) {
            QFile f(dir.filePath(name));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
            if (!lines.isEmpty() && lines.back().isEmpty())
                lines.removeLast();
            calls.push_back(lines);
        }
        std::sort(calls.begin(), calls.end(),
                  [](const QStringList& a, const QStringList& b) { return a.value(3) < b.value(3); });
        return calls;
    }
};

QByteArray Hash(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256)
                                       : QByteArray();
}

std::string Exif(const QString& jpeg)
{
    return RunTool(QStringLiteral("exiftool"),
                   {QStringLiteral("-s"), QStringLiteral("-s"), QStringLiteral("-s"), QStringLiteral("-XResolution"),
                    QStringLiteral("-YResolution"), QStringLiteral("-ResolutionUnit"), jpeg})
        .out.trimmed()
        .replace(QLatin1Char('\n'), QLatin1Char(' '))
        .toStdString();
}

std::string DepthAndColour(const QString& jpeg)
{
    return RunTool(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%m %z %[colorspace] %w %h"),
                                                jpeg})
        .out.trimmed()
        .toStdString();
}

// A program folder of its own, images loaded as the import holds them, and the settings of an export.
class ChartImport : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(QDir().mkpath(Images()));
    }
    QString Images() const { return home.filePath(QStringLiteral("images")); }

    // A 16-bit grayscale DICOM image (12 bits stored) of 40 x 24, loaded by the image object.
    std::unique_ptr<CMedImage> Gray16()
    {
        const QString path = Images() + QStringLiteral("/gray16.dcm");
        if (!QFileInfo::exists(path)) {
            const QString why = dcmfix::Write(path, dcmfix::Fixture());
            EXPECT_TRUE(why.isEmpty()) << why.toStdString();
        }
        return Load(path);
    }
    // A picture made by ImageMagick, loaded by the image object.
    std::unique_ptr<CMedImage> Picture(const QString& name, const QStringList& convertArgs)
    {
        const QString path = Images() + QLatin1Char('/') + name;
        if (!QFileInfo::exists(path)) {
            const ToolResult r = RunTool(QStringLiteral("convert"), convertArgs + QStringList{path});
            EXPECT_EQ(r.code, 0) << r.out.toStdString();
        }
        return Load(path);
    }
    static std::unique_ptr<CMedImage> Load(const QString& path)
    {
        auto image = std::make_unique<CMedImage>();
        EXPECT_TRUE(image->LoadImageFile(path, QString())) << path.toStdString();
        return image;
    }
    static IMAGE_INFO Record(const CMedImage& image, const QString& id, const QString& name,
                             const QString& spacing = QString())
    {
        IMAGE_INFO record = image.m_Info;
        record.PatientID = id;
        record.PatientName = name;
        record.PixelSpacing = spacing;
        return record;
    }
    static CHART_EXPORT_SETTINGS Settings(int fileType, bool iPro, bool drPad)
    {
        CHART_EXPORT_SETTINGS s;
        s.fileType = fileType;
        s.iPro = iPro;
        s.drPad = drPad;
        s.iProSaveDriver = QStringLiteral("D:");
        return s;
    }

    ProgramHome home;
};

TEST_F(ChartImport, ARunNumbersItsIProFilesMakesTheWholeFolderAndStartsTheLinkerForEach)
{
    LinkerStandIn linker;
    ASSERT_TRUE(linker.Install());
    const auto image = Gray16();
    const QString iPro = tz::ToNativePath(QStringLiteral("D:\\DICOM\\I-Pro"));
    ASSERT_FALSE(QFileInfo::exists(tz::ToNativePath(QStringLiteral("D:\\DICOM"))));
    const QString name = QStringLiteral("Kim \"Jr\" Lee");
    const IMAGE_INFO record = Record(*image, QStringLiteral("P7"), name);

    int counter = 0;
    QStringList logged;
    auto log = [&](const QString& line) { logged << line; };
    for (int i = 1; i <= 3; ++i) {
        const CHART_EXPORT_RESULT r =
            ExportToOutsideCharts(*image, record, QStringLiteral("PA"), &counter, Settings(0, true, false), log);
        EXPECT_EQ(r.written, QStringList{iPro + QStringLiteral("/P7%1.jpg").arg(i)});
        EXPECT_TRUE(r.linkerStarted);
        EXPECT_TRUE(r.errors.isEmpty()) << r.errors.join('|').toStdString();
    }
    EXPECT_EQ(counter, 3);
    EXPECT_TRUE(logged.isEmpty()) << logged.join('|').toStdString();
    const std::vector<QStringList> calls = LinkerStandIn::Calls(3);
    ASSERT_EQ(calls.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(calls[i], (QStringList{"P7", name, "PA", iPro + QStringLiteral("/P7%1.jpg").arg(i + 1)}))
            << calls[i].join('|').toStdString();

    // The next run counts from 0 again; the files of the first stay as they were. A type without a chart code
    // gives the linker an empty third argument.
    const QByteArray first = Hash(iPro + "/P71.jpg");
    counter = 0;
    const CHART_EXPORT_RESULT again =
        ExportToOutsideCharts(*image, record, QString(), &counter, Settings(0, true, false), log);
    EXPECT_EQ(again.written, QStringList{iPro + "/P74.jpg"});
    EXPECT_EQ(Hash(iPro + "/P71.jpg"), first);
    const std::vector<QStringList> all = LinkerStandIn::Calls(4);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[3], (QStringList{"P7", name, "", iPro + "/P74.jpg"}));
}

TEST_F(ChartImport, EachSettingWritesToItsPlace)
{
    LinkerStandIn linker;
    ASSERT_TRUE(linker.Install());
    const auto image = Gray16();
    const QString root = home.filePath(QStringLiteral("store"));
    const QString drPad = home.filePath(QStringLiteral("dr pad"));
    const QRegularExpression stamp(QStringLiteral("^\\d{8}_\\d{9}\\.jpg$"));
    const struct {
        const char* what;
        int fileType;
        bool iPro;
        bool drPad;
        QString drPadPath;
        QString iProFile;    // empty: none expected
        QString drPadFolder; // empty: none expected
        bool linker;
        const char* error;   // the start of the one error expected, or nullptr
        int counter;         // after the export, which began at 0
    } cases[] = {
        {"client", 1, true, false, QString(), root + "/I-Pro/P81.jpg", QString(), true, nullptr, 1},
        {"Dr.Pad only", 0, false, true, tz::ToWindowsPath(drPad), QString(), drPad + "/LeeP8", false, nullptr, 1},
        {"Dr.Pad without a path", 0, false, true, QString(), QString(), QString(), false, "[Dr.Pad]", 1},
        // P81.jpg is taken: the counter moves on past it.
        {"both", 1, true, true, drPad, root + "/I-Pro/P82.jpg", drPad + "/LeeP8", true, nullptr, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CHART_EXPORT_SETTINGS s = Settings(c.fileType, c.iPro, c.drPad);
        s.mainRoot = root;
        s.drPadPath = c.drPadPath;
        const int dr = QDir(drPad + "/LeeP8").entryList(QDir::Files).size();
        int counter = 0;
        const CHART_EXPORT_RESULT r =
            ExportToOutsideCharts(*image, Record(*image, "P8", "Lee"), "DX", &counter, s);
        EXPECT_EQ(counter, c.counter);
        QStringList expected;
        if (!c.iProFile.isEmpty())
            expected << c.iProFile;
        if (!c.drPadFolder.isEmpty()) {
            ASSERT_EQ(r.written.size(), expected.size() + 1) << r.written.join('|').toStdString();
            const QFileInfo made(r.written.back());
            EXPECT_EQ(made.path(), c.drPadFolder);
            EXPECT_TRUE(stamp.match(made.fileName()).hasMatch()) << made.fileName().toStdString();
            EXPECT_EQ(QDir(c.drPadFolder).entryList(QDir::Files).size(), dr + 1);
            expected << r.written.back();
        }
        EXPECT_EQ(r.written, expected);  // the I-Pro file first
        EXPECT_EQ(r.linkerStarted, c.linker);
        if (c.error) {
            ASSERT_EQ(r.errors.size(), 1);
            EXPECT_TRUE(r.errors[0].startsWith(c.error)) << r.errors[0].toStdString();
        } else {
            EXPECT_TRUE(r.errors.isEmpty()) << r.errors.join('|').toStdString();
        }
        for (const QString& jpeg : r.written)
            EXPECT_EQ(DepthAndColour(jpeg), "JPEG 8 Gray 40 24") << jpeg.toStdString();
    }
    EXPECT_EQ(LinkerStandIn::Calls(2).size(), 2u);
}

TEST_F(ChartImport, DensityComesFromTheFirstPixelSpacingOnly)
{
    // The picture carries a density of its own (300 per inch); the spacing decides alone.
    const auto image = Picture(QStringLiteral("gray300.png"),
                               {"-size", "40x30", "gradient:", "-units", "PixelsPerInch", "-density", "300"});
    const QString drPad = home.filePath(QStringLiteral("drpad"));
    const struct {
        const char* spacing;
        const char* exif;
    } cases[] = {
        {"0.1\\0.1", "254 254 inches"},
        {"0.2\\0.1", "127 127 inches"},   // written by the writer in centimetres; the header is set to inches
        {"0.085", "299 299 inches"},
        // No density from the spacing: the header states none (aspect ratio 1:1), not the picture's own 300.
        {"0", "1 1 None"},
        {"-0.1\\0.1", "1 1 None"},
        {"abc", "1 1 None"},
        {"", "1 1 None"},
    };
    for (const auto& c : cases) {
        CHART_EXPORT_SETTINGS s = Settings(0, false, true);
        s.drPadPath = drPad;
        int counter = 0;
        const CHART_EXPORT_RESULT r =
            ExportToOutsideCharts(*image, Record(*image, "P9", "Park", c.spacing), "VI", &counter, s);
        ASSERT_EQ(r.written.size(), 1) << c.spacing;
        EXPECT_EQ(Exif(r.written[0]), c.exif) << c.spacing;
    }
}

TEST_F(ChartImport, GrayIsWrittenIn8BitsAndColourStaysColour)
{
    const auto gray = Gray16();
    ASSERT_EQ(ik::ImageFormat(gray->m_hImage), ik::PixelFormat::Gray16);
    const auto colour = Picture(QStringLiteral("colour.png"), {"-size", "32x20", "gradient:red-blue", "-define", "png:color-type=2"});
    ASSERT_TRUE(colour->m_bColor);
    const QString drPad = home.filePath(QStringLiteral("drpad"));
    CHART_EXPORT_SETTINGS s = Settings(0, false, true);
    s.drPadPath = drPad;
    int counter = 0;
    const CHART_EXPORT_RESULT g = ExportToOutsideCharts(*gray, Record(*gray, "P3", "Cho"), "PA", &counter, s);
    const CHART_EXPORT_RESULT c = ExportToOutsideCharts(*colour, Record(*colour, "P3", "Cho"), "VI", &counter, s);
    ASSERT_EQ(g.written.size(), 1);
    ASSERT_EQ(c.written.size(), 1);
    EXPECT_EQ(DepthAndColour(g.written[0]), "JPEG 8 Gray 40 24");
    EXPECT_EQ(DepthAndColour(c.written[0]), "JPEG 8 sRGB 32 20");
    // The red end stays red, the blue end blue.
    const QString top = RunTool("convert", {c.written[0], "-format", "%[fx:int(255*p{16,0}.r)] %[fx:int(255*p{16,0}.b)]",
                                            "info:"}).out.trimmed();
    const QString bottom = RunTool("convert", {c.written[0], "-format",
                                               "%[fx:int(255*p{16,19}.r)] %[fx:int(255*p{16,19}.b)]", "info:"})
                               .out.trimmed();
    const QStringList t = top.split(' '), b = bottom.split(' ');
    ASSERT_EQ(t.size(), 2) << top.toStdString();
    ASSERT_EQ(b.size(), 2) << bottom.toStdString();
    EXPECT_GT(t[0].toInt(), 200);
    EXPECT_LT(t[1].toInt(), 60);
    EXPECT_LT(b[0].toInt(), 60);
    EXPECT_GT(b[1].toInt(), 200);
    // The image in memory keeps its depth: the JPEG is made from a copy.
    EXPECT_EQ(ik::ImageFormat(gray->m_hImage), ik::PixelFormat::Gray16);
}

TEST_F(ChartImport, NoLinkerNoImageOrAnIdThatLeavesTheFolderStartNothing)
{
    const auto image = Gray16();
    const QString iPro = tz::ToNativePath(QStringLiteral("D:\\DICOM\\I-Pro"));
    ASSERT_FALSE(QFileInfo::exists(ChartLinkerPath()));

    // No linker: the JPEG is written, the result says the linker did not start.
    int counter = 0;
    const CHART_EXPORT_RESULT noLinker =
        ExportToOutsideCharts(*image, Record(*image, "P5", "Han"), "IO", &counter, Settings(0, true, false));
    EXPECT_EQ(noLinker.written, QStringList{iPro + "/P51.jpg"});
    EXPECT_FALSE(noLinker.linkerStarted);
    ASSERT_EQ(noLinker.errors.size(), 1);
    EXPECT_TRUE(noLinker.errors[0].startsWith("[I-Pro] linker not started")) << noLinker.errors[0].toStdString();

    LinkerStandIn linker;
    ASSERT_TRUE(linker.Install());
    // An image object holding no image: no file, and the linker is not told about one.
    CMedImage empty;
    const CHART_EXPORT_RESULT none =
        ExportToOutsideCharts(empty, Record(*image, "P5", "Han"), "IO", &counter, Settings(0, true, false));
    EXPECT_EQ(counter, 2);
    EXPECT_TRUE(none.written.isEmpty());
    EXPECT_FALSE(none.linkerStarted);
    EXPECT_EQ(none.errors.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(iPro + "/P52.jpg"));

    // An ID holding a folder separator would put the file elsewhere: none is written.
    const CHART_EXPORT_RESULT outside =
        ExportToOutsideCharts(*image, Record(*image, "../x", "Han"), "IO", &counter, Settings(0, true, false));
    EXPECT_TRUE(outside.written.isEmpty());
    EXPECT_FALSE(outside.linkerStarted);
    EXPECT_EQ(outside.errors.size(), 1);
    EXPECT_TRUE(QDir(QFileInfo(iPro).path()).entryList({"x*"}, QDir::Files).isEmpty());
    EXPECT_EQ(QDir(iPro).entryList(QDir::Files), QStringList{"P51.jpg"});
    EXPECT_TRUE(QDir(LinkerStandIn::CallsFolder()).entryList(QDir::Files).isEmpty());
}

TEST_F(ChartImport, SettingsReadTheMainIniAtTheMomentOfTheExport)
{
    const CHART_EXPORT_SETTINGS unset = ReadChartExportSettings(2, true, false, "/store");
    EXPECT_EQ(unset.fileType, 2);
    EXPECT_TRUE(unset.iPro);
    EXPECT_FALSE(unset.drPad);
    EXPECT_EQ(unset.mainRoot, "/store");
    EXPECT_EQ(unset.iProSaveDriver, "D:");
    EXPECT_EQ(unset.drPadPath, "");

    home.Set("Dicom_Setting", "I-Pro SaveDriver", "E:");
    home.Set("Dicom_Setting", "Dr.Pad Path", "F:\\Dr Pad");
    const CHART_EXPORT_SETTINGS set = ReadChartExportSettings(0, false, true, QString());
    EXPECT_EQ(set.iProSaveDriver, "E:");
    EXPECT_EQ(set.drPadPath, "F:\\Dr Pad");
    EXPECT_TRUE(set.drPad);

    // The paths the settings name are the ones written to.
    const auto image = Gray16();
    int counter = 0;
    CHART_EXPORT_SETTINGS both = ReadChartExportSettings(0, true, true, QString());
    const CHART_EXPORT_RESULT r = ExportToOutsideCharts(*image, Record(*image, "P6", "Yu"), "CT", &counter, both);
    ASSERT_EQ(r.written.size(), 2);
    EXPECT_EQ(r.written[0], tz::ToNativePath("E:\\DICOM\\I-Pro\\P61.jpg"));
    EXPECT_EQ(QFileInfo(r.written[1]).path(), tz::ToNativePath("F:\\Dr Pad\\YuP6"));
}

} // namespace
