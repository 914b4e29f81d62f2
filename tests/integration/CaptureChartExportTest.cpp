// A capture's JPEG copies for the outside chart programs, taken from the main view's configuration: the I-Pro folder
// on the local drive or on the image share, the CT copy's own name, the patient's Dr.Pad folder, the resolution
// ImageMagick reads back, and the linker's arguments as a stand-in linker records them.
#include "app_ui/UiTestCommon.h"

#include "CMedImage.h"
#include "CViriVedozaView.h"
#include "CaptureHandOuts.h"
#include "ChartExport.h"
#include "ImageInfo.h"
#include "Paths.h"
#include "common/ProgramHome.h"
#include "common/RunTool.h"
#include "common/ViewJobs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QThread>

namespace {

struct ChartHome {
    ProgramHome home;
    QString argsFile = home.filePath(QStringLiteral("linker-args.txt"));
    QTemporaryDir work;

    ChartHome()
    {
        EnsureApp();
        // The stand-in linker at the place the program maps the linker's Windows path to: one line per argument,
        // "--" after each run. A run is appended in one write, so runs that overlap never mix their lines.
        const QString linker = ChartLinkerPath();
        QDir().mkpath(QFileInfo(linker).path());
        WriteFile(linker, "#!/bin/sh\nrun=''\nfor a in \"$@\"; do run=\"$run$a\n\"; done\nprintf '%s--\\n' \"$run\" >> '" +
                              argsFile.toUtf8() + "'\n");
        QFile::setPermissions(linker, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // The linker's runs once `runs` of them have ended (each run's arguments, in the order they ended).
    QList<QStringList> LinkerRuns(int runs) const
    {
        QList<QStringList> out;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000) {
            out.clear();
            QFile f(argsFile);
            if (f.open(QIODevice::ReadOnly)) {
                QStringList run;
                for (const QString& line : QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)) {
                    if (line == QLatin1String("--")) {
                        out << run;
                        run.clear();
                    } else {
                        run << line;
                    }
                }
            }
            if (out.size() >= runs)
                break;
            QThread::msleep(50);
        }
        return out;
    }

    // A grey capture of that size loaded into image, with the record's patient and the spacing text.
    bool Load(CMedImage& image, IMAGE_INFO& info, QSize size, const QString& spacing, const QString& id,
              const QString& name)
    {
        QImage picture(size, QImage::Format_Grayscale8);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                picture.scanLine(y)[x] = uchar((x / 7 + y / 5) % 256);
        const QString jpeg = work.filePath(QStringLiteral("capture%1x%2.jpg").arg(size.width()).arg(size.height()));
        if (!picture.save(jpeg, "JPG", 90) || !image.LoadImageFile(jpeg, QString()))
            return false;
        image.m_Info.PixelSpacing = spacing;
        info.PatientID = id;
        info.PatientName = name;
        return true;
    }
};

QString Density(const QString& jpeg)
{
    return RunTool("identify", {"-units", "PixelsPerInch", "-format", "%x %y", jpeg}).out.trimmed();
}

QStringList Files(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

TEST(CaptureChartExport, BothSwitchesOffWriteAndStartNothing)
{
    ChartHome h;
    CViriVedozaView view;
    CMedImage image;
    IMAGE_INFO info;
    ASSERT_TRUE(h.Load(image, info, {200, 100}, "0.1\\0.1", "123", "Kim"));
    EXPECT_TRUE(ExportToIPro(JobOf(&view), &image, &info, "PA", 2));
    EXPECT_TRUE(ExportCTToIPro(JobOf(&view), &image, &info, "3DCT", "20240615093000000"));
    EXPECT_FALSE(QFileInfo::exists(tz::ToNativePath("D:\\DICOM")));
    QThread::msleep(300);
    EXPECT_FALSE(QFileInfo::exists(h.argsFile));
}

TEST(CaptureChartExport, IProCopiesByStorageModeWithTheirLinkerArguments)
{
    ChartHome h;
    const QString share = h.work.filePath("share");
    QDir().mkpath(share);
    const struct {
        int fileType;
        QString folder;  // where the I-Pro copies go
    } modes[] = {{0, tz::ToNativePath("D:\\DICOM\\I-Pro")}, {1, share + "/I-Pro"}};
    int runs = 0;
    QList<QStringList> expected;
    for (const auto& m : modes) {
        SCOPED_TRACE(m.fileType);
        CViriVedozaView view;
        view.m_Cfg.m_bIPro = 1;
        view.m_Cfg.m_nFileType = m.fileType;
        view.m_Cfg.m_strNfsPath = tz::ToWindowsPath(share);
        CMedImage image;
        IMAGE_INFO info;
        // A name with blanks and quotes reaches the linker as one argument.
        const QString name = QStringLiteral("Kim \"Jr\" Lee");
        ASSERT_TRUE(h.Load(image, info, {2000, 1000}, "0.1\\0.1", "123", name));

        EXPECT_TRUE(ExportToIPro(JobOf(&view), &image, &info, "PA", 2));
        const QString first = m.folder + "/1232.jpg";
        ASSERT_TRUE(QFileInfo::exists(first)) << Files(m.folder).join(' ').toStdString();
        EXPECT_EQ(Density(first), "254 254");
        EXPECT_EQ(RunTool("identify", {"-format", "%m %w %h", first}).out.trimmed(), "JPEG 2000 1000");
        expected << QStringList{"123", name, "PA", first};

        // Patient "12" with number 32 would have the same name: the earlier copy stays, the number moves on.
        const QByteArray before = [&] { QFile f(first); return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray(); }();
        info.PatientID = "12";
        EXPECT_TRUE(ExportToIPro(JobOf(&view), &image, &info, "IO", 32));
        const QString other = m.folder + "/1233.jpg";
        EXPECT_TRUE(QFileInfo::exists(other));
        QFile again(first);
        ASSERT_TRUE(again.open(QIODevice::ReadOnly));
        EXPECT_EQ(again.readAll(), before);
        expected << QStringList{"12", name, "IO", other};

        // The CT copy: the ID alone, a second one beside the first; the linker gets the import's text last.
        info.PatientID = "123";
        EXPECT_TRUE(ExportCTToIPro(JobOf(&view), &image, &info, "3DCT", "20240615093000123"));
        EXPECT_TRUE(ExportCTToIPro(JobOf(&view), &image, &info, "3DCT", "20240615093500456"));
        EXPECT_TRUE(QFileInfo::exists(m.folder + "/123.jpg"));
        EXPECT_TRUE(QFileInfo::exists(m.folder + "/123_2.jpg"));
        expected << QStringList{"123", name, "3DCT", m.folder + "/123.jpg", "20240615093000123"};
        expected << QStringList{"123", name, "3DCT", m.folder + "/123_2.jpg", "20240615093500456"};
        runs += 4;
    }
    // The linker is not waited for: runs may end in any order.
    QList<QStringList> got = h.LinkerRuns(runs);
    ASSERT_EQ(got.size(), runs);
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
}

TEST(CaptureChartExport, DrPadCopyInThePatientsFolderAndNoResolutionWithoutSpacing)
{
    ChartHome h;
    const QString drPad = h.work.filePath("drpad");
    h.home.Set("Dicom_Setting", "Dr.Pad Path", tz::ToWindowsPath(drPad));
    CViriVedozaView view;
    view.m_Cfg.m_bDrPad = 1;
    view.m_Cfg.m_bIPro = 1;
    CMedImage image;
    IMAGE_INFO info;
    // A spacing without its second value gives no resolution; the name and ID make one folder, slashes and all.
    ASSERT_TRUE(h.Load(image, info, {300, 200}, "0.1", "P/7", "Lee"));
    EXPECT_TRUE(ExportToIPro(JobOf(&view), &image, &info, "VI", 1));
    const QString folder = drPad + "/LeeP_7";
    const QStringList copies = Files(folder);
    ASSERT_EQ(copies.size(), 1) << QDir(drPad).entryList().join(' ').toStdString();
    EXPECT_TRUE(QRegularExpression("^\\d{8}_\\d{9}\\.jpg$").match(copies[0]).hasMatch()) << copies[0].toStdString();
    EXPECT_NE(Density(folder + "/" + copies[0]), "254 254");
    EXPECT_EQ(RunTool("identify", {"-format", "%m %w %h", folder + "/" + copies[0]}).out.trimmed(), "JPEG 300 200");
    // An ID that would reach another folder gets no I-Pro copy and no linker.
    EXPECT_TRUE(Files(tz::ToNativePath("D:\\DICOM\\I-Pro")).isEmpty());
    QThread::msleep(300);
    EXPECT_FALSE(QFileInfo::exists(h.argsFile));

    // Without the resolution the I-Pro copy is still written and its linker started.
    info.PatientID = "P8";
    EXPECT_TRUE(ExportToIPro(JobOf(&view), &image, &info, "VI", 1));
    const QString iPro = tz::ToNativePath("D:\\DICOM\\I-Pro\\P81.jpg");
    EXPECT_TRUE(QFileInfo::exists(iPro));
    EXPECT_NE(Density(iPro), "254 254");
    const QList<QStringList> runs = h.LinkerRuns(1);
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0], (QStringList{"P8", "Lee", "VI", iPro}));
    EXPECT_EQ(Files(drPad + "/LeeP8").size(), 1);
}

} // namespace
