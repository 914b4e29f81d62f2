// The chart programs' JPEG copies of a moved 2D image: names, folders, the resolution ImageMagick reads back, and the
// linker's argument vector as a stand-in linker records it.
#include "ChartExport.h"
#include "ImageFiles.h"
#include "ImageMoveTestCommon.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QThread>

namespace {

// Several codes share a modality: 02 and 07 are both CT, 03 and 08 both PA. Codes without one, and
// an empty code, give an empty text.
TEST(ChartExport, ModalityCodes)
{
    const std::pair<const char*, const char*> cases[] = {{"02", "CT"}, {"07", "CT"}, {"03", "PA"}, {"08", "PA"},
                                                         {"04", "DX"}, {"05", "IO"}, {"06", "VI"}, {"01", ""},
                                                         {"10", ""},   {"", ""}};
    for (const auto& [code, modality] : cases)
        EXPECT_EQ(ChartModalityCode(code), QString::fromLatin1(modality)) << code;
}

TEST(ChartExport, DpiFromPixelSpacing)
{
    // The value is 25.4 mm per inch divided by the first spacing number, rounded: 25.4 / 0.2 = 127
    // and 25.4 / 0.085 = 298.8, so 299. Zero, negative, unreadable or empty first numbers give 0,
    // even when a second number follows, as in "\0.1".
    const std::pair<const char*, int> cases[] = {{"0.1\\0.1", 254}, {"0.2", 127}, {"0.085\\0.085", 299},
                                                 {"0", 0},          {"", 0},      {"abc", 0},
                                                 {"-0.1", 0},       {"\\0.1", 0}};
    for (const auto& [spacing, dpi] : cases)
        EXPECT_EQ(ChartDpiOfSpacing(spacing), dpi) << spacing;
}

TEST(ChartExport, DrPadFolderIsOneSafeName)
{
    // Name and ID are joined without a separator, and slash, backslash and colon each become an
    // underscore. Names made only of dots would mean the current or parent folder, so they turn
    // into underscores, one more than there were dots.
    const struct {
        const char* name;
        const char* id;
        const char* folder;
    } cases[] = {{"Kim", "P1", "KimP1"}, {"a/b\\c", "x:y", "a_b_cx_y"}, {".", "", "__"}, {"..", "", "___"}};
    for (const auto& c : cases) {
        const QString folder = DrPadFolderName(QString::fromUtf8(c.name), QString::fromUtf8(c.id));
        EXPECT_EQ(folder, QString::fromUtf8(c.folder));
        EXPECT_TRUE(IsSafeComponent(folder)) << c.name;
    }
}

// The units option makes identify report both densities per inch, whatever unit the JPEG stores.
QString ReadDensity(const QString& jpeg)
{
    return RunTool("identify", {"-units", "PixelsPerInch", "-format", "%x %y", jpeg}).out.trimmed();
}

// An unreadable file gives an empty array, and two of those compare equal, so the caller has to
// know by other means that the file exists.
QByteArray Hash(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256) : QByteArray();
}

TEST(ChartExport, MovedImagesGoToBothChartFoldersAndTheLinkerGetsOneArgumentPerItem)
{
    MoveStore s;
    ASSERT_TRUE(s.ready());
    // The stand-in linker at the place the program maps the linker's Windows path to.
    const QString linker = ChartLinkerPath();
    const QString argsFile = s.bdb.tdb.home() + "/linker-args.txt";
    QDir().mkpath(QFileInfo(linker).path());
    // Writes one line per argument and a "--" line after each run. A name with spaces or quotes
    // stays on one line only if it arrived as a single argument. The script appends, so the second
    // run does not wipe the record of the first.
    WriteFile(linker, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + argsFile.toUtf8() +
                          "'\nprintf '%s\\n' '--' >> '" + argsFile.toUtf8() + "'\n");
    QFile::setPermissions(linker, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString drPad = s.bdb.tdb.home() + "/drpad";

    const IMAGE_TABLE a = StoredImage("1.2.60", "a.dcm", "03");
    const IMAGE_TABLE b = StoredImage("1.2.61", "b.dcm", "05");
    ASSERT_TRUE(s.MakeDicom("P1/20240101/a.dcm", "0.1\\0.1"));
    // A spacing of 0 gives no usable resolution, so this image's copies must not show the 254 dpi
    // of the first.
    ASSERT_TRUE(s.MakeDicom("P1/20240101/b.dcm", "0"));
    ASSERT_TRUE(InsertImage(s.bdb.db, a));
    ASSERT_TRUE(InsertImage(s.bdb.db, b));
    // The quotes and spaces test both uses of the name, as part of a folder name and as a linker
    // argument.
    const PATIENT_TABLE target = Target("P2", "Kim \"Jr\" Lee");

    // Moves one row at a time, so the second move meets the files that the first one exported.
    auto move = [&](const IMAGE_TABLE& row) {
        IMAGE_MOVE_REQUEST req = s.Request({row}, target);
        req.chart.iPro = req.chart.drPad = true;
        req.chart.iProSaveDriver = "D:";
        req.chart.drPadPath = tz::ToWindowsPath(drPad);
        return RunImageMove(s.bdb.db, req);
    };
    const IMAGE_MOVE_RESULT first = move(a);
    ASSERT_EQ(first.movedUids, QStringList{"1.2.60"});
    const QString iPro = tz::ToNativePath("D:\\DICOM\\I-Pro");
    const QString drPadFolder = drPad + "/Kim \"Jr\" LeeP2";
    ASSERT_EQ(first.chartFiles.size(), 2);
    // P21 is the patient ID P2 followed by the number 1, so the next export for the same patient
    // is P22.
    EXPECT_EQ(first.chartFiles[0], iPro + "/P21.jpg");
    EXPECT_TRUE(first.chartFiles[1].startsWith(drPadFolder + "/"));
    for (const QString& jpeg : first.chartFiles)
        EXPECT_EQ(ReadDensity(jpeg), "254 254") << jpeg.toStdString();
    // Taken before the second move, to show afterwards that the first export was not overwritten.
    const QByteArray firstIPro = Hash(iPro + "/P21.jpg");

    const IMAGE_MOVE_RESULT second = move(b);
    ASSERT_EQ(second.chartFiles.size(), 2);
    EXPECT_EQ(second.chartFiles[0], iPro + "/P22.jpg");   // the first export stays as it was
    EXPECT_EQ(Hash(iPro + "/P21.jpg"), firstIPro);
    EXPECT_NE(ReadDensity(second.chartFiles[0]), "254 254");
    EXPECT_EQ(QDir(drPadFolder).entryList(QDir::Files).size(), 2);
    EXPECT_EQ(RunTool("identify", {"-format", "%m %w %h", second.chartFiles[1]}).out.trimmed(), "JPEG 64 48");

    // The linker is not waited for: its record arrives when it has run.
    QElapsedTimer t;
    t.start();
    QStringList lines;
    // Reads the whole record again each time until both end marks are there, or gives up after 20
    // seconds.
    while (t.elapsed() < 20000) {
        QFile f(argsFile);
        if (f.open(QIODevice::ReadOnly))
            lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
        if (lines.count("--") >= 2)
            break;
        QThread::msleep(50);
    }
    const QStringList run1{"P2", "Kim \"Jr\" Lee", "PA", iPro + "/P21.jpg", "--"};
    const QStringList run2{"P2", "Kim \"Jr\" Lee", "IO", iPro + "/P22.jpg", "--"};
    // Two runs of four arguments and an end mark make ten lines; the split into halves below
    // relies on that.
    ASSERT_EQ(lines.size(), 10) << lines.join('|').toStdString();
    // Two linkers may finish in either order.
    const QStringList a1 = lines.mid(0, 5), a2 = lines.mid(5, 5);
    EXPECT_TRUE((a1 == run1 && a2 == run2) || (a1 == run2 && a2 == run1)) << lines.join('|').toStdString();
}

TEST(ChartExport, ClientWritesIProBelowTheStoreAndAMissingLinkerIsOnlyLogged)
{
    MoveStore s;
    ASSERT_TRUE(s.ready());
    // With this file type the I-Pro folder lies directly below the store, and no save drive has to
    // be set.
    s.cfg.m_nFileType = 2;
    QFile::remove(ChartLinkerPath());
    const IMAGE_TABLE a = StoredImage("1.2.70", "c.dcm", "04");
    ASSERT_TRUE(s.MakeDicom("P1/20240101/c.dcm"));
    ASSERT_TRUE(InsertImage(s.bdb.db, a));
    IMAGE_MOVE_REQUEST req = s.Request({a}, Target());
    req.chart.iPro = true;
    const IMAGE_MOVE_RESULT res = RunImageMove(s.bdb.db, req);
    // A linker that cannot be started must not turn into a message for the user; the copy is still
    // made and listed.
    EXPECT_TRUE(res.messages.empty());
    EXPECT_EQ(res.chartFiles, QStringList{s.Path("I-Pro/P21.jpg")});
    // A drive without its DICOM folder gets the whole I-Pro folder made.
    CHART_EXPORT_SETTINGS noFolder;
    noFolder.iPro = true;
    noFolder.iProSaveDriver = "Q:";
    // The case only means something if the folder is absent beforehand.
    ASSERT_FALSE(QFileInfo::exists(tz::ToNativePath("Q:\\DICOM")));
    QStringList logged;
    // Uses the file that the move above placed in the target patient's folder, so this call has to
    // come after it.
    const CHART_EXPORT_RESULT made = ExportChartImages(s.Path("P2/20240101/c.dcm"), Target(), "04", noFolder,
                                                       [&](const QString& l) { logged << l; });
    EXPECT_EQ(made.written, QStringList{tz::ToNativePath("Q:\\DICOM\\I-Pro\\P21.jpg")});
    EXPECT_FALSE(made.linkerStarted);
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0].startsWith("[I-Pro] linker not started")) << logged[0].toStdString();
}

} // namespace
