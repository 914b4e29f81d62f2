// The free-FOV geometry of the patient's newest panorama: the parameter files read back by Python's configparser,
// their bytes where the form matters, the picture by ImageMagick and Pillow, the DICOM element set by DCMTK's
// dcmodify, the panorama rows in a scratch MariaDB database.
#include "app_ui/UiTestCommon.h"
#include "common/DicomFixtures.h"
#include "common/RunTool.h"

#include "AppConfig.h"
#include "CONFIG_INFO.h"
#include "CSelPatForm.h"
#include "CaptureLaunch.h"
#include "ImageData.h"
#include "ImageSettings.h"
#include "IniFile.h"
#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

// Runs PreparePanoFreeFOV on a scratch database and program folder and checks what it leaves
// there: info_CT.ini, GeoCal.ini and panorama.jpg. The tests seed image rows with AddRow, put a
// DICOM file and a project INI into the folder the row names, make the call and compare Written()
// with Expect(). The call returns 1 once a panorama row has been read, even if nothing could be
// written, and 0 when none was read. Cases of one test share the program folder, so the tables
// clear earlier output before a case. The mode in the main INI chooses the device family.
const char* const kModeKey = "MODE(FALMERO,KALSEN-C,KALSEN,BREVON-C,BREVON,TMJ)";

// Path of a name in the program folder, taken literally: no file of another case is looked for, so
// a test can tell GeoCal.ini from GEOCAL.INI.
QString Home(const QString& name)
{
    return tz::ProgramFolder() + QLatin1Char('/') + name;
}

// Every "[section] key=value" of an INI file in file order, as Python's configparser reads it (the file's own
// encoding by its byte-order mark); {"<none>"} when there is no file.
QStringList IniLines(const QString& path)
{
    // A missing file gets a line of its own, equal to the default in Files, so "not written" stays
    // distinct from "written but empty".
    if (!QFileInfo::exists(path))
        return {QStringLiteral("<none>")};
    // The parser is set to change as little as it can: optionxform=str keeps the case of the keys,
    // which configparser would lower, and with "=" as the one delimiter a colon does not split a
    // line. strict=False accepts a repeated section or key, where the last value stands.
    static const char* script =
        "import sys, codecs, configparser\n"
        "raw=open(sys.argv[1],'rb').read()\n"
        "if raw.startswith(codecs.BOM_UTF16_LE): t=raw[2:].decode('utf-16-le')\n"
        "elif raw.startswith(codecs.BOM_UTF8): t=raw[3:].decode('utf-8')\n"
        "else: t=raw.decode('latin-1')\n"
        "c=configparser.RawConfigParser(strict=False, delimiters=('=',), interpolation=None)\n"
        "c.optionxform=str\n"
        "c.read_string(t)\n"
        "for s in c.sections():\n"
        "    for k,v in c.items(s): print('[%s] %s=%s' % (s,k,v))\n";
    const ToolResult r = Python(QString::fromLatin1(script), {path});
    // A parser failure becomes a line that no expectation holds, so the comparison fails and shows
    // Python's own output.
    if (r.code != 0)
        return {QStringLiteral("<unreadable> ") + r.out};
    return r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QByteArray Bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}

// What a call should leave in info_CT.ini and GeoCal.ini: W the section, the arch key in info_CT.ini on a Kalsen
// device, and the initial position before the arch key when it came from the image's own record.
struct Files {
    // Both defaults say "no such file", so a plain Files{} is the expectation that nothing was
    // written.
    QStringList ct{QStringLiteral("<none>")};
    QStringList geo{QStringLiteral("<none>")};
};

Files Expect(const QString& w, bool archInCt, const QString& t, const QString& init, const QString& frames,
             const QString& width, bool fromDicom = false)
{
    const QString arch = QStringLiteral("[%1] USING_PANO_FREEFOV_ARCH=%2").arg(w, t);
    const QString pinit = QStringLiteral("[%1] FREE_FOV_P_INIT_PANO=%2").arg(w, init);
    const QStringList rest{QStringLiteral("[%1] FREE_FOV_PANO_TOTAL_FRAME=%2").arg(w, frames),
                           QStringLiteral("[%1] FREE_FOV_PANO_PROJ_WIDTH=%2").arg(w, width)};
    Files f;
    if (archInCt) {
        f.ct = {arch};
        f.geo = QStringList{pinit} + rest;
    } else {
        // The lists are compared in file order, so the order in which the keys were written
        // matters here. With archInCt the two keys lie in different files, and fromDicom makes no
        // difference.
        f.geo = (fromDicom ? QStringList{pinit, arch} : QStringList{arch, pinit}) + rest;
    }
    return f;
}

// The program folder's picture: its name(s) whatever the case.
QStringList PanoramaNames()
{
    // QDir's name filters ignore case unless QDir::CaseSensitive is set, so a leftover
    // PANORAMA.JPG would be listed too, under its real name. An empty list means there is no
    // picture.
    return QDir(tz::ProgramFolder()).entryList({QStringLiteral("panorama.jpg")}, QDir::Files);
}

// ImageMagick's identify of a file with a format ("%z %[colorspace]", "%w %h").
QString Identify(const QString& path, const QString& format)
{
    const ToolResult r = RunTool(QStringLiteral("identify"), {QStringLiteral("-format"), format, path});
    return r.code == 0 ? r.out.trimmed() : QStringLiteral("<identify failed> ") + r.out;
}

// Mean grey of a rectangle of a picture, as Pillow reads it.
double MeanGrey(const QString& path, int x0, int y0, int x1, int y1)
{
    // The corners go to Pillow's crop as left, top, right and bottom; the right column and the
    // bottom row are not part of the rectangle.
    const ToolResult r = Python(QStringLiteral("import sys\nfrom PIL import Image, ImageStat\n"
                                               "im=Image.open(sys.argv[1]).convert('L').crop(tuple(int(a) for a in "
                                               "sys.argv[2:6]))\nprint(ImageStat.Stat(im).mean[0])\n"),
                                {path, QString::number(x0), QString::number(y0), QString::number(x1),
                                 QString::number(y1)});
    bool ok = false;
    const double v = r.out.trimmed().toDouble(&ok);
    return r.code == 0 && ok ? v : -1.0;
}

// A DCMTK dictionary that knows (8587,0001) as an integer string, the form the program's own datasets carry it in,
// and dcmodify run with it (with the standard dictionary, where one is installed).
QString DictionaryPath(const QString& dir)
{
    const QString priv = dir + QStringLiteral("/capture.dic");
    QFile f(priv);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write("(8587,0001)\tIS\tCaptureGeometry\t1\tPrivateTag\n");
    // DCMDICTPATH takes several files separated by colons. The first standard dictionary found
    // comes before the private one; when none is installed, mid(0, 1) is empty and the private
    // file stands alone.
    QStringList paths;
    for (const QString& d : QDir(QStringLiteral("/usr/share")).entryList({QStringLiteral("libdcmtk*")}, QDir::Dirs))
        if (QFileInfo::exists(QStringLiteral("/usr/share/%1/dicom.dic").arg(d)))
            paths << QStringLiteral("/usr/share/%1/dicom.dic").arg(d);
    return (paths.mid(0, 1) << priv).join(QLatin1Char(':'));
}

// Returns an empty string on success and the tool's output otherwise, so ASSERT_EQ(QString(), ...)
// prints the reason. The env program sets the dictionary path for this one run and leaves the
// test's own environment alone. -nb stops dcmodify from leaving a backup file beside the image,
// and --no-reserv-check lets it insert a private element for which the dataset holds no
// reservation.
QString SetGeometryElement(const QString& file, const QString& value, const QString& dir)
{
    const ToolResult r =
        RunTool(QStringLiteral("env"), {QStringLiteral("DCMDICTPATH=") + DictionaryPath(dir), QStringLiteral("dcmodify"),
                                        QStringLiteral("-nb"), QStringLiteral("--no-reserv-check"),
                                        QStringLiteral("-i"), QStringLiteral("(8587,0001)=") + value, file});
    return r.code == 0 ? QString() : r.out;
}

// A 16-bit panorama of three bands (100, 1000, 3000) whose dataset windows them at 1000 / 400.
dcmfix::Fixture BandedPanorama()
{
    dcmfix::Fixture f;
    f.rows = 32;
    f.cols = 96;
    f.bitsAllocated = 16;
    f.bitsStored = 14;
    // Columns 0 to 31 hold 100, columns 32 to 63 hold 1000 and columns 64 to 95 hold 3000. The
    // window of 1000 / 400 covers about 800 to 1200, so the first band lies below it, the second
    // at its centre and the third above it.
    f.values = QStringLiteral("np.where(x < 32, 100, np.where(x < 64, 1000, 3000))");
    f.extra = QStringLiteral("ds.WindowCenter='1000'; ds.WindowWidth='400'");
    return f;
}

// A picture of a single colour, red 200 with green and blue 30. The channels differ so widely that
// a conversion to grey on the way would show at once in their means.
dcmfix::Fixture ColourPanorama()
{
    dcmfix::Fixture f;
    f.rows = 24;
    f.cols = 48;
    f.samples = 3;
    f.bitsAllocated = 8;
    f.bitsStored = 8;
    f.photometric = QStringLiteral("RGB");
    f.values = QStringLiteral("np.where(c == 0, 200, 30)");
    return f;
}

// Gives each test its own database, settings and selected-patient form. The form is handed the
// addresses of sdb.db and cfg; both are declared before it and so outlive it, and a change a test
// makes to cfg after SetUp still reaches the call.
class PanoFreeFov : public ::testing::Test {
protected:
    SchemaDb sdb;
    CONFIG_INFO cfg;
    std::unique_ptr<CSelPatForm> form;

    void SetUp() override
    {
        ASSERT_TRUE(sdb.ready) << sdb.tdb.error.toStdString();
        tz::ImageSettings::Reload();
        // Stored paths are of the Windows form; the drive maps below the program folder.
        cfg.m_strImagePath = QStringLiteral("D:\\images");
        cfg.m_strNfsPath = cfg.m_strImagePath;
        form = std::make_unique<CSelPatForm>();
        form->SetContext(&sdb.db, &cfg);
        // The mode for tests that set none: the section is then KALSEN and the arch key belongs in
        // info_CT.ini.
        SetMode(QStringLiteral("KALSEN"));
        // Shares are mounted inside the program folder, whatever the environment says.
        tz::IniFile::WriteString(GetMainIniPath(), QStringLiteral("LOCAL"), QStringLiteral("ShareMountRoot"),
                                 Home(QStringLiteral("shares")));
    }

    // Takes effect at the next PreparePanoFreeFOV, without a new form: the tables switch the
    // device between cases in this way.
    static void SetMode(const QString& mode)
    {
        tz::IniFile::WriteString(GetMainIniPath(), QStringLiteral("LOCAL"), QString::fromLatin1(kModeKey), mode);
    }

    static void WriteText(const QString& path, const QByteArray& text) { WriteFile(path, text); }

    // A panorama row (TYPE_CODE '03' unless told otherwise) of patient in folder filePath of storage number.
    bool AddRow(const QString& patient, const QString& fileName, const QString& date, const QString& time,
                const QString& projectIni = QString(), const QString& filePath = QStringLiteral("P1\\20240105\\MULTI_2D\\"),
                const QString& storage = QStringLiteral("0"), const QString& type = QStringLiteral("03"))
    {
        // Counts on through the whole test process, so no two rows share a UID. The first row gets
        // the instance UID ending in 77.1, the study UID ending in 78.1 and the series UID ending
        // in 78.1.1.
        static int n = 0;
        IMAGE_TABLE r;
        r.SOPINSTANCE_UID = QStringLiteral("1.2.826.0.1.3680043.10.77.%1").arg(++n);
        r.STUDY_UID = QStringLiteral("1.2.826.0.1.3680043.10.78.%1").arg(n);
        r.SERIES_UID = r.STUDY_UID + QStringLiteral(".1");
        r.PATIENT_ID = patient;
        r.SERIES_NUM = QStringLiteral("1");
        r.IMAGE_NUM = QStringLiteral("1");
        r.FILE_NAME = fileName;
        r.FILE_PATH = filePath;
        r.STORAGE_NUM = storage;
        r.TYPE_CODE = type;
        r.TYPE_CODE_SUB = QStringLiteral("00");
        r.STUDY_DATE = date;
        r.STUDY_TIME = time;
        r.MODALITY = QStringLiteral("PX");
        r.PROJECTINI = projectIni;
        QString error;
        const bool ok = InsertImage(sdb.db, r, &error);
        // Reports the database's error text without ending the function, since gtest's fatal
        // assertions need a function that returns void. The caller stops by its own ASSERT_TRUE on
        // the result.
        EXPECT_TRUE(ok) << error.toStdString();
        return ok;
    }

    // The native folder of a stored FILE_PATH below a Windows-form root.
    static QString Folder(const QString& root, const QString& filePath)
    {
        QString rel = filePath;
        rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
        // Only the root goes through the drive and share mapping; the stored path is relative and
        // just has its backslashes turned. cleanPath drops the trailing slash, so callers put "/"
        // before a file name.
        const QString dir = QDir::cleanPath(tz::ToNativePath(root) + QLatin1Char('/') + rel);
        // The folder is created as a side effect, so even a test that leaves the image out has the
        // folder its row names.
        QDir().mkpath(dir);
        return dir;
    }

    // The folder below the main store, where the files of a row with storage number 0 are looked
    // for.
    QString MainFolder(const QString& filePath = QStringLiteral("P1\\20240105\\MULTI_2D\\")) const
    {
        return Folder(cfg.m_strNfsPath, filePath);
    }

    // Hands on the result of the fixture writer, which the callers require to be empty; any other
    // text is shown as the reason of the failure.
    static QString WritePanorama(const QString& path, const dcmfix::Fixture& f = BandedPanorama())
    {
        return dcmfix::Write(path, f);
    }

    // Reads back the two parameter files under their usual names. It knows nothing of earlier
    // content, so a test that calls PreparePanoFreeFOV more than once has to remove the files in
    // between.
    static Files Written()
    {
        Files f;
        f.ct = IniLines(Home(QStringLiteral("info_CT.ini")));
        f.geo = IniLines(Home(QStringLiteral("GeoCal.ini")));
        return f;
    }
};

// Both checks are non-fatal, so a wrong info_CT.ini does not hide what happened to GeoCal.ini.
void ExpectFiles(const Files& want, const Files& got)
{
    EXPECT_EQ(want.ct, got.ct) << "info_CT.ini";
    EXPECT_EQ(want.geo, got.geo) << "GeoCal.ini";
}

// ---- no panorama: the device's defaults ----

struct DefaultsCase {
    const char* name;
    const char* mode;
    QByteArray infoPano; // empty: no info_PANO.ini
    // The name the content is stored under; one case varies its upper and lower case to show that
    // the file is still found.
    const char* infoPanoName;
    Files want;
};

// No image row exists here, so each call returns 0 and the values come from info_PANO.ini.
// Trajectory_Mode picks the number at the end of the other keys: for the Kalsen names these are
// PInitValueN and PanoTotalFrameCountN in [PANO Setting], for ARC-Z PInitValueN and
// TotalFrameCountN in [TeethSetting]. CountOfLine gives the width for both.
TEST_F(PanoFreeFov, WithoutPanoramaTheDeviceDefaultsAreWritten)
{
    // Decoys in the section the device does not read, and for trajectory modes it does not use.
    const QByteArray kalsenValues = "[TeethSetting]\r\nTrajectory_Mode=5\r\nPInitValue3=111\r\nTotalFrameCount3=1111\r\n"
                                    "[PANO Setting]\r\nTrajectory_Mode=3\r\nPInitValue2=999\r\nPInitValue3=187\r\n"
                                    "PanoTotalFrameCount2=9999\r\nPanoTotalFrameCount3=3100\r\nTotalFrameCount3=4444\r\n"
                                    "[Detector]\r\nCountOfLine=72\r\n";
    // Trajectory_Mode=1 in [TeethSetting] leads to PInitValue1=205, written as 20.5 because the
    // value is in tenths, and to TotalFrameCount1=2600. The values 111, 1111 and 7777 would show a
    // read from the wrong section or key.
    const QByteArray arczValues = "[PANO Setting]\r\nTrajectory_Mode=5\r\nPInitValue1=111\r\nPanoTotalFrameCount1=1111\r\n"
                                  "[TeethSetting]\r\nTrajectory_Mode=1\r\nPInitValue1=205\r\nPInitValue2=230\r\n"
                                  "TotalFrameCount1=2600\r\nPanoTotalFrameCount1=7777\r\n[Detector]\r\nCountOfLine=64\r\n";
    // Without an info_PANO.ini the built-in values appear: trajectory mode 2, position 22.0, 2800
    // frames and width 60.
    const DefaultsCase cases[] = {
        {"Kalsen, no info_PANO.ini", "KALSEN", {}, "info_PANO.ini",
         Expect("KALSEN", true, "2", "22.0", "2800", "60")},
        {"Kalsen-C reads PANO Setting", "KALSEN-C", kalsenValues, "info_PANO.ini",
         Expect("KALSEN", true, "3", "18.7", "3100", "72")},
        {"info_PANO.ini of another case", "KALSEN", kalsenValues, "INFO_pano.INI",
         Expect("KALSEN", true, "3", "18.7", "3100", "72")},
        {"ARC-Z, no info_PANO.ini", "ARC-Z_S", {}, "info_PANO.ini", Expect("arc-z", false, "2", "22.0", "2800", "60")},
        {"ARC-Z reads TeethSetting", "ARC-Z_S", arczValues, "info_PANO.ini",
         Expect("arc-z", false, "1", "20.5", "2600", "64")},
        {"ARC-Z_ALL is ARC-Z", "ARC-Z_ALL", arczValues, "info_PANO.ini",
         Expect("arc-z", false, "1", "20.5", "2600", "64")},
        // Neither family: the Kalsen names, but every key in GeoCal.ini.
        {"another device", "BREVON", kalsenValues, "info_PANO.ini",
         Expect("KALSEN", false, "3", "18.7", "3100", "72")},
    };
    for (const DefaultsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The main INI has to stay, as it holds the mode and the share root. The filter ignores
        // case, so the INFO_pano.INI of an earlier case goes too and cannot serve the next one.
        for (const QString& f : QDir(tz::ProgramFolder()).entryList({QStringLiteral("*.ini")}, QDir::Files))
            if (f != QLatin1String("ViriVedoza.ini"))
                QFile::remove(Home(f));
        SetMode(QString::fromLatin1(c.mode));
        if (!c.infoPano.isEmpty())
            WriteText(Home(QString::fromLatin1(c.infoPanoName)), c.infoPano);
        RecordBoxes boxes;
        EXPECT_EQ(0, PreparePanoFreeFOV(form.get(), QStringLiteral("P1")));
        ExpectFiles(c.want, Written());
        EXPECT_TRUE(PanoramaNames().isEmpty());
        EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join(QLatin1Char('|')).toStdString();
    }
}

// Compares bytes, because a parser would not show a moved line, a changed line end or a new
// encoding. A key that exists gets its value replaced where it stands, a new key goes to the end
// of its section, and the rest stays as it was.
TEST_F(PanoFreeFov, WritesChangeOnlyTheirLinesAndKeepTheFilesEncoding)
{
    // An existing GeoCal.ini of another case in UTF-16 with other sections and an old value; info_CT.ini in 8 bits.
    const QString geo = Home(QStringLiteral("GEOCAL.INI"));
    {
        QFile f(geo);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const QString text = QStringLiteral("[Geometry]\r\nSID=650.5\r\n[KALSEN]\r\nFREE_FOV_P_INIT_PANO=19.0\r\n"
                                            "OTHER=stay\r\n");
        // The byte-order mark FF FE announces little-endian UTF-16; the code units follow as they
        // lie in memory, two bytes each, hence size() * 2.
        f.write("\xFF\xFE");
        f.write(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    }
    const QString ct = Home(QStringLiteral("info_CT.ini"));
    WriteText(ct, "[KALSEN]\r\nUSING_PANO_FREEFOV_ARCH=1\r\nCT_MODE=4\r\n");
    ASSERT_TRUE(AddRow(QStringLiteral("P1"), QStringLiteral("pano.dcm"), QStringLiteral("20240105"),
                       QStringLiteral("101010"), QStringLiteral("20240105101010")));
    const QString folder = MainFolder();
    ASSERT_EQ(QString(), WritePanorama(folder + QStringLiteral("/pano.dcm")));
    WriteText(folder + QStringLiteral("/20240105101010.ini"), "[2D Setting]\r\nTraj_Mode=2\r\nPInitValue=215\r\n"
                                                              "ImageCountForRecon=2700\r\nProjWidth=64\r\n");

    // The project INI supplies each value: PInitValue=215 replaces 19.0 by 21.5, the frame count
    // 2700 and the width 64 are added after OTHER, and Traj_Mode=2 replaces the 1 in info_CT.ini.
    EXPECT_EQ(1, PreparePanoFreeFOV(form.get(), QStringLiteral("P1")));

    EXPECT_FALSE(QFileInfo::exists(Home(QStringLiteral("GeoCal.ini")))) << "the file of another case is the one";
    const QByteArray bytes = Bytes(geo);
    ASSERT_TRUE(bytes.startsWith("\xFF\xFE"));
    // Skips the two bytes of the mark and counts the remainder in 16-bit units.
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2),
                                            (bytes.size() - 2) / 2);
    EXPECT_EQ(QStringLiteral("[Geometry]\r\nSID=650.5\r\n[KALSEN]\r\nFREE_FOV_P_INIT_PANO=21.5\r\nOTHER=stay\r\n"
                             "FREE_FOV_PANO_TOTAL_FRAME=2700\r\nFREE_FOV_PANO_PROJ_WIDTH=64\r\n"),
              text);
    EXPECT_EQ(QByteArray("[KALSEN]\r\nUSING_PANO_FREEFOV_ARCH=2\r\nCT_MODE=4\r\n"), Bytes(ct));
}

// ---- a panorama with its project INI ----

struct ProjectCase {
    const char* name;
    const char* mode;
    QByteArray projectIni;
    Files want;
};

// One row and one image serve all cases; the device mode and the content of the project INI
// change. A key missing from [2D Setting] is filled from the device's info_PANO.ini, for the
// trajectory mode the project names or, if it names none, for the device's own.
TEST_F(PanoFreeFov, ProjectValuesWithTheDeviceValuesAsFallback)
{
    // The two sections hold different numbers throughout, so a result tells which section and
    // which trajectory mode it was taken from.
    const QByteArray infoPano = "[PANO Setting]\r\nTrajectory_Mode=2\r\nPInitValue1=205\r\nPInitValue2=230\r\n"
                                "PanoTotalFrameCount1=2900\r\nPanoTotalFrameCount2=3000\r\n"
                                "[TeethSetting]\r\nTrajectory_Mode=3\r\nPInitValue1=195\r\nPInitValue3=240\r\n"
                                "TotalFrameCount1=2500\r\nTotalFrameCount3=2550\r\n[Detector]\r\nCountOfLine=66\r\n";
    // In the last case the project gives just the frame count 2222. The device's Trajectory_Mode=3
    // in [TeethSetting] then leads to PInitValue3=240, so 24.0, and CountOfLine to 66. For
    // trajectory mode 0 info_PANO.ini has no frame count, and the built-in 2800 is used.
    const ProjectCase cases[] = {
        {"Traj_Mode 1 without PInitValue takes PInitValue1", "KALSEN",
         "[2D Setting]\r\nTraj_Mode=1\r\nImageCountForRecon=2750\r\nProjWidth=80\r\n",
         Expect("KALSEN", true, "1", "20.5", "2750", "80")},
        {"PInitValue in tenths", "KALSEN",
         "[2D Setting]\r\nTraj_Mode=2\r\nPInitValue=215\r\nImageCountForRecon=2700\r\nProjWidth=64\r\n",
         Expect("KALSEN", true, "2", "21.5", "2700", "64")},
        {"no frame count or width: the device's for that mode", "KALSEN",
         "[2D Setting]\r\nTraj_Mode=1\r\nPInitValue=218\r\n", Expect("KALSEN", true, "1", "21.8", "2900", "66")},
        {"no 2D Setting at all", "KALSEN", "[Other]\r\nTraj_Mode=1\r\n",
         Expect("KALSEN", true, "2", "23.0", "3000", "66")},
        {"a trajectory mode of 0 is a value", "KALSEN", "[2D Setting]\r\nTraj_Mode=0\r\nPInitValue=200\r\n",
         Expect("KALSEN", true, "0", "20.0", "2800", "66")},
        {"ARC-Z falls back to TeethSetting", "ARC-Z", "[2D Setting]\r\nTraj_Mode=1\r\nProjWidth=70\r\n",
         Expect("arc-z", false, "1", "19.5", "2500", "70")},
        {"ARC-Z without Traj_Mode", "ARC-Z_ALL", "[2D Setting]\r\nImageCountForRecon=2222\r\n",
         Expect("arc-z", false, "3", "24.0", "2222", "66")},
    };
    const QString folder = MainFolder();
    // The project INI is found by the row's PROJECTINI, here 20240105101010, and not by the
    // image's file name, which has three more digits.
    ASSERT_TRUE(AddRow(QStringLiteral("P1"), QStringLiteral("20240105101010000.dcm"), QStringLiteral("20240105"),
                       QStringLiteral("101010"), QStringLiteral("20240105101010")));
    ASSERT_EQ(QString(), WritePanorama(folder + QStringLiteral("/20240105101010000.dcm")));
    WriteText(Home(QStringLiteral("info_PANO.ini")), infoPano);
    for (const ProjectCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The call edits files that exist, so lines left by the case before would keep their place
        // and upset the comparison.
        QFile::remove(Home(QStringLiteral("info_CT.ini")));
        QFile::remove(Home(QStringLiteral("GeoCal.ini")));
        QFile::remove(Home(QStringLiteral("panorama.jpg")));
        SetMode(QString::fromLatin1(c.mode));
        WriteText(folder + QStringLiteral("/20240105101010.ini"), c.projectIni);
        RecordBoxes boxes;
        EXPECT_EQ(1, PreparePanoFreeFOV(form.get(), QStringLiteral("P1")));
        ExpectFiles(c.want, Written());
        EXPECT_EQ(QStringList{QStringLiteral("panorama.jpg")}, PanoramaNames());
        EXPECT_TRUE(boxes.Texts().isEmpty());
    }
}

// ---- a panorama without a project INI: the image's own element ----

struct ElementCase {
    const char* name;
    const char* mode;
    // Five fields separated by "/": initial position in tenths, trajectory mode, frame count,
    // projection width and a flag. "215/1/2700/64/1" becomes 21.5, 1, 2700 and 64.
    const char* element;  // null: none set
    bool implicitVr;      // the file converted to implicit VR, where the element's type is not in the file
    bool projectRowOnly;  // PROJECTINI set in the row, but no file
    std::optional<Files> want; // nullopt: nothing written
};

// The call returns 1 in each case, since the row is found whether or not its element can be used.
// A flag of 0, a flag that is no number or a missing fifth field leaves both files and the picture
// unwritten, while a flag of 7 counts as set.
TEST_F(PanoFreeFov, WithoutProjectIniTheImagesGeometryElementDecides)
{
    // In "215.4/02/2700x/64/1" the first field is read as a number, divided by ten and written
    // with one decimal, 21.5. The mode "02" and the count "2700x" are copied as text.
    const ElementCase cases[] = {
        {"the five fields", "KALSEN", "215/1/2700/64/1", false, false,
         Expect("KALSEN", true, "1", "21.5", "2700", "64", true)},
        {"ARC-Z order", "ARC-Z_S", "215/1/2700/64/1", false, false,
         Expect("arc-z", false, "1", "21.5", "2700", "64", true)},
        {"implicit VR file", "KALSEN", "215/1/2700/64/1", true, false,
         Expect("KALSEN", true, "1", "21.5", "2700", "64", true)},
        {"project named in the row but absent", "KALSEN", "198/3/2650/72/7", false, true,
         Expect("KALSEN", true, "3", "19.8", "2650", "72", true)},
        {"the first field as a number, the others as they stand", "ARC-Z", "215.4/02/2700x/64/1", false, false,
         Expect("arc-z", false, "02", "21.5", "2700x", "64", true)},
        {"flag 0", "KALSEN", "215/1/2700/64/0", false, false, std::nullopt},
        {"flag not a number", "KALSEN", "215/1/2700/64/x", false, false, std::nullopt},
        {"four fields", "KALSEN", "215/1/2700/64", false, false, std::nullopt},
        {"no element", "KALSEN", nullptr, false, false, std::nullopt},
    };
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    int n = 0;
    for (const ElementCase& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(Home(QStringLiteral("info_CT.ini")));
        QFile::remove(Home(QStringLiteral("GeoCal.ini")));
        QFile::remove(Home(QStringLiteral("panorama.jpg")));
        SetMode(QString::fromLatin1(c.mode));
        // One patient per case: his only panorama.
        const QString patient = QStringLiteral("E%1").arg(++n);
        const QString filePath = patient + QStringLiteral("\\20240105\\MULTI_2D\\");
        ASSERT_TRUE(AddRow(patient, QStringLiteral("pano.dcm"), QStringLiteral("20240105"), QStringLiteral("101010"),
                           c.projectRowOnly ? QStringLiteral("20240105101010") : QString(), filePath));
        const QString file = MainFolder(filePath) + QStringLiteral("/pano.dcm");
        const QString source = work.filePath(QStringLiteral("source%1.dcm").arg(n));
        // The image is prepared in a work folder and reaches the patient's folder in its final
        // form. QFile::copy does not overwrite, so the separate folder for each patient is needed
        // here.
        ASSERT_EQ(QString(), WritePanorama(source));
        if (c.element) {
            ASSERT_EQ(QString(), SetGeometryElement(source, QString::fromLatin1(c.element), work.path()));
        }
        if (c.implicitVr) {
            const ToolResult r = RunTool(QStringLiteral("dcmconv"), {QStringLiteral("+ti"), source, file});
            ASSERT_EQ(0, r.code) << r.out.toStdString();
            ASSERT_TRUE(RunTool(QStringLiteral("dcmdump"), {file}).out.contains(QLatin1String("(8587,0001) ??")))
                << "the element's type is no longer in the file";
        } else {
            ASSERT_TRUE(QFile::copy(source, file));
        }
        RecordBoxes boxes;
        EXPECT_EQ(1, PreparePanoFreeFOV(form.get(), patient));
        ExpectFiles(c.want.value_or(Files{}), Written());
        EXPECT_EQ(c.want ? QStringList{QStringLiteral("panorama.jpg")} : QStringList{}, PanoramaNames());
        EXPECT_TRUE(boxes.Texts().isEmpty());
    }
}

// ---- which row, and where its files are ----

TEST_F(PanoFreeFov, TheNewestPanoramaOfThePatientIsUsed)
{
    // The projection width tells the rows apart.
    struct Seed {
        const char* patient;
        const char* file;
        const char* date;
        const char* time;
        const char* type;
        int width;
    };
    // A patient id that reads like a path and holds a quote: only ever a bound value.
    const QString patient = QStringLiteral("../O'Brien\\1");
    const Seed seeds[] = {
        {"me", "zz.dcm", "20240104", "235959", "03", 101}, // older date, later time, greater name
        {"me", "yy.dcm", "20240105", "080000", "03", 102}, // newest date, earlier time
        {"me", "aa.dcm", "20240105", "090000", "03", 103}, // newest date and time
        {"me", "ab.dcm", "20240105", "090000", "03", 104}, // the same, greater name: this one
        {"me", "zz9.dcm", "20240201", "120000", "04", 105}, // newer, but a cephalogram
        {"O'Brien", "zz8.dcm", "20240301", "120000", "03", 106}, // newer, another patient
    };
    int i = 0;
    for (const Seed& s : seeds) {
        const QString who = QLatin1String(s.patient) == QLatin1String("me") ? patient : QString::fromLatin1(s.patient);
        const QString filePath = QStringLiteral("S%1\\").arg(++i);
        const QString project = QStringLiteral("proj%1").arg(i);
        ASSERT_TRUE(AddRow(who, QString::fromLatin1(s.file), QString::fromLatin1(s.date), QString::fromLatin1(s.time),
                           project, filePath, QStringLiteral("0"), QString::fromLatin1(s.type)));
        const QString folder = MainFolder(filePath);
        ASSERT_EQ(QString(), WritePanorama(folder + QLatin1Char('/') + QString::fromLatin1(s.file)));
        WriteText(folder + QLatin1Char('/') + project + QStringLiteral(".ini"),
                  QStringLiteral("[2D Setting]\r\nTraj_Mode=2\r\nPInitValue=220\r\nImageCountForRecon=2800\r\n"
                                 "ProjWidth=%1\r\n")
                      .arg(s.width)
                      .toLatin1());
    }
    EXPECT_EQ(1, PreparePanoFreeFOV(form.get(), patient));
    // Width 104 belongs to the fourth seed. Date decides first, then time, and between the two
    // rows of 09:00 the greater file name.
    ExpectFiles(Expect("KALSEN", true, "2", "22.0", "2800", "104"), Written());

    IMAGE_TABLE row;
    ASSERT_EQ(DB_FOUND, ReadNewestPanorama(sdb.db, patient, &row));
    EXPECT_EQ(QStringLiteral("ab.dcm"), row.FILE_NAME);
    EXPECT_EQ(QStringLiteral("S4\\"), row.FILE_PATH);
    EXPECT_EQ(QStringLiteral("0"), row.STORAGE_NUM);
    EXPECT_EQ(QStringLiteral("proj4"), row.PROJECTINI);
    EXPECT_EQ(DB_NOT_FOUND, ReadNewestPanorama(sdb.db, QStringLiteral("nobody"), &row));
    // A cephalogram alone is no panorama: the defaults.
    QFile::remove(Home(QStringLiteral("GeoCal.ini")));
    // The row points at the files of the fifth seed, which do exist. If the type code were
    // ignored, the width would be 105 and the result 1, not the default 60 and 0.
    ASSERT_TRUE(AddRow(QStringLiteral("C1"), QStringLiteral("c.dcm"), QStringLiteral("20240105"), QStringLiteral("1"),
                       QStringLiteral("proj5"), QStringLiteral("S5\\"), QStringLiteral("0"), QStringLiteral("04")));
    EXPECT_EQ(0, PreparePanoFreeFOV(form.get(), QStringLiteral("C1")));
    EXPECT_EQ(Expect("KALSEN", true, "2", "22.0", "2800", "60").geo, Written().geo);
}

TEST_F(PanoFreeFov, TheStorageNumberChoosesTheRoot)
{
    // The two lists run in parallel: the path at an index belongs to the number at the same index.
    // Storage 3 is at index 1, so using the number itself as an index would miss its path.
    cfg.m_arrStorageNo = {QStringLiteral("2"), QStringLiteral("3")};
    cfg.m_arrStoragePath = {QStringLiteral("\\\\nas\\other"), QStringLiteral("\\\\nas\\pano")};
    struct Case {
        const char* storage;
        const char* root; // where the files are put; the same files with another width under the other roots
        const char* width; // null: nothing written
    };
    const Case cases[] = {
        {"0", "D:\\images", "90"},
        {"00", "D:\\images", "90"},     // reads as 0
        {"3", "\\\\nas\\pano", "93"},
        {"2", "\\\\nas\\other", "92"},
        {"7", nullptr, nullptr},        // names no storage: no root, even though the main store has the files
    };
    const QString filePath = QStringLiteral("P1\\20240105\\MULTI_2D\\");
    const std::pair<QString, int> roots[] = {
        {QStringLiteral("D:\\images"), 90}, {QStringLiteral("\\\\nas\\other"), 92}, {QStringLiteral("\\\\nas\\pano"), 93}};
    // The same file names lie under each root and only ProjWidth differs, so the width in
    // GeoCal.ini names the root that was used.
    for (const auto& [root, width] : roots) {
        const QString folder = Folder(root, filePath);
        ASSERT_EQ(QString(), WritePanorama(folder + QStringLiteral("/pano.dcm")));
        WriteText(folder + QStringLiteral("/proj.ini"),
                  QStringLiteral("[2D Setting]\r\nTraj_Mode=1\r\nPInitValue=210\r\nImageCountForRecon=2600\r\n"
                                 "ProjWidth=%1\r\n")
                      .arg(width)
                      .toLatin1());
    }
    // Checks the setup itself: \\nas\pano must map to nas/pano below the share mount root, or the
    // cases for storages 2 and 3 would not test what they claim.
    ASSERT_TRUE(QFileInfo::exists(tz::ShareMountRoot() + QStringLiteral("/nas/pano/P1/20240105/MULTI_2D/proj.ini")));
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.storage);
        QFile::remove(Home(QStringLiteral("info_CT.ini")));
        QFile::remove(Home(QStringLiteral("GeoCal.ini")));
        QFile::remove(Home(QStringLiteral("panorama.jpg")));
        const QString patient = QStringLiteral("T%1").arg(++n);
        ASSERT_TRUE(AddRow(patient, QStringLiteral("pano.dcm"), QStringLiteral("20240105"), QStringLiteral("101010"),
                           QStringLiteral("proj"), filePath, QString::fromLatin1(c.storage)));
        // Still 1 for storage 7: the row was found, though no root could be named for its files.
        EXPECT_EQ(1, PreparePanoFreeFOV(form.get(), patient));
        if (c.width) {
            ExpectFiles(Expect("KALSEN", true, "1", "21.0", "2600", QString::fromLatin1(c.width)), Written());
            EXPECT_EQ(QStringList{QStringLiteral("panorama.jpg")}, PanoramaNames());
        } else {
            ExpectFiles(Files{}, Written());
            EXPECT_TRUE(PanoramaNames().isEmpty());
        }
    }
}

// A query that fails must not be taken for a patient without a panorama. Both return 0, but only
// the second may write the device defaults; the info_PANO.ini put here would make such a write
// visible.
TEST_F(PanoFreeFov, AFailingQueryWritesNothing)
{
    const QByteArray geo = "[KALSEN]\r\nFREE_FOV_P_INIT_PANO=19.0\r\n";
    WriteText(Home(QStringLiteral("GeoCal.ini")), geo);
    WriteText(Home(QStringLiteral("info_PANO.ini")), "[PANO Setting]\r\nTrajectory_Mode=1\r\n");
    ASSERT_TRUE(AddRow(QStringLiteral("P1"), QStringLiteral("pano.dcm"), QStringLiteral("20240105"),
                       QStringLiteral("101010")));
    // Dropped after the row has been inserted, so that the failure comes from the read and not
    // from a missing row.
    ASSERT_TRUE(sdb.Exec(QStringLiteral("DROP TABLE image_type")));
    IMAGE_TABLE row;
    QString error;
    EXPECT_EQ(DB_READ_ERROR, ReadNewestPanorama(sdb.db, QStringLiteral("P1"), &row, &error));
    EXPECT_FALSE(error.isEmpty());

    RecordBoxes boxes;
    EXPECT_EQ(0, PreparePanoFreeFOV(form.get(), QStringLiteral("P1")));
    EXPECT_EQ(geo, Bytes(Home(QStringLiteral("GeoCal.ini"))));
    EXPECT_FALSE(QFileInfo::exists(Home(QStringLiteral("info_CT.ini"))));
    EXPECT_TRUE(PanoramaNames().isEmpty());
    EXPECT_TRUE(boxes.Texts().isEmpty());
}

// ---- the picture ----

TEST_F(PanoFreeFov, ThePictureIsAnEightBitJpegThroughTheDisplayWindow)
{
    const QString folder = MainFolder();
    ASSERT_TRUE(AddRow(QStringLiteral("P1"), QStringLiteral("pano.dcm"), QStringLiteral("20240105"),
                       QStringLiteral("101010"), QStringLiteral("proj")));
    ASSERT_EQ(QString(), WritePanorama(folder + QStringLiteral("/pano.dcm")));
    // A project INI that exists is enough to reach the picture step, so the image needs no
    // geometry element.
    WriteText(folder + QStringLiteral("/proj.ini"), "[2D Setting]\r\nTraj_Mode=1\r\n");
    // An old picture of another patient, under another case.
    WriteText(Home(QStringLiteral("PANORAMA.JPG")), "old picture");

    EXPECT_EQ(1, PreparePanoFreeFOV(form.get(), QStringLiteral("P1")));

    // A single name in the list also shows that PANORAMA.JPG is gone; on a case-sensitive file
    // system it could otherwise stay beside the new picture.
    ASSERT_EQ(QStringList{QStringLiteral("panorama.jpg")}, PanoramaNames());
    const QString jpg = Home(QStringLiteral("panorama.jpg"));
    EXPECT_EQ(QStringLiteral("JPEG 96 32"), Identify(jpg, QStringLiteral("%m %w %h")));
    EXPECT_EQ(QStringLiteral("8 Gray"), Identify(jpg, QStringLiteral("%z %[colorspace]")));
    // Window 1000 / 400: the 100 band black, the 1000 band mid-grey, the 3000 band white (a plain scaling of the
    // stored range would make the middle band dark).
    EXPECT_LT(MeanGrey(jpg, 4, 4, 28, 28), 12.0);
    // 1000 is the centre of the window, so the band should come out near 128; the limits allow 18
    // either way. The rectangles stay 4 pixels away from the band edges, where JPEG compression
    // smears the step.
    const double mid = MeanGrey(jpg, 36, 4, 60, 28);
    EXPECT_GT(mid, 110.0);
    EXPECT_LT(mid, 146.0);
    EXPECT_GT(MeanGrey(jpg, 68, 4, 92, 28), 243.0);
}

TEST_F(PanoFreeFov, AColourPanoramaStaysColour)
{
    const QString folder = MainFolder();
    ASSERT_TRUE(AddRow(QStringLiteral("P1"), QStringLiteral("pano.dcm"), QStringLiteral("20240105"),
                       QStringLiteral("101010"), QStringLiteral("proj")));
    ASSERT_EQ(QString(), WritePanorama(folder + QStringLiteral("/pano.dcm"), ColourPanorama()));
    WriteText(folder + QStringLiteral("/proj.ini"), "[2D Setting]\r\nTraj_Mode=1\r\n");
    WriteText(Home(QStringLiteral("panorama.jpg")), "old picture");

    EXPECT_EQ(1, PreparePanoFreeFOV(form.get(), QStringLiteral("P1")));

    const QString jpg = Home(QStringLiteral("panorama.jpg"));
    EXPECT_EQ(QStringLiteral("JPEG 48 24"), Identify(jpg, QStringLiteral("%m %w %h")));
    EXPECT_EQ(QStringLiteral("8 sRGB"), Identify(jpg, QStringLiteral("%z %[colorspace]")));
    const ToolResult red = Python(QStringLiteral("import sys\nfrom PIL import Image, ImageStat\n"
                                                 "print(' '.join('%d' % round(v) for v in "
                                                 "ImageStat.Stat(Image.open(sys.argv[1]).convert('RGB')).mean))\n"),
                                  {jpg});
    // The means of red, green and blue. The tolerance of 8 leaves room for the loss of JPEG
    // compression and its colour conversion.
    const QStringList rgb = red.out.trimmed().split(QLatin1Char(' '));
    ASSERT_EQ(3, rgb.size()) << red.out.toStdString();
    EXPECT_NEAR(200, rgb[0].toInt(), 8);
    EXPECT_NEAR(30, rgb[1].toInt(), 8);
    EXPECT_NEAR(30, rgb[2].toInt(), 8);
}

// The picture and the parameter keys fail separately. An image that cannot be decoded still lets
// the project INI supply the keys, but an image file that is absent stops both, even with the
// project INI in place.
TEST_F(PanoFreeFov, AnUnreadableOrMissingImageMakesNoPictureAndNoMessage)
{
    struct Case {
        const char* name;
        QByteArray image; // empty: no image file
        bool projectIni;
        std::optional<Files> want;
    };
    const Case cases[] = {
        {"corrupt image with project INI: the keys, no picture", "DICM? not an image at all", true,
         Expect("KALSEN", true, "1", "20.0", "2600", "70")},
        {"missing image with project INI: nothing", {}, true, std::nullopt},
        {"corrupt image without project INI: nothing", "garbage", false, std::nullopt},
        {"missing image without project INI: nothing", {}, false, std::nullopt},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(Home(QStringLiteral("info_CT.ini")));
        QFile::remove(Home(QStringLiteral("GeoCal.ini")));
        const QString patient = QStringLiteral("U%1").arg(++n);
        const QString filePath = patient + QStringLiteral("\\");
        // The row names the project "proj" in each case, so whether a project INI counts depends
        // on the file being there and not on the row.
        ASSERT_TRUE(AddRow(patient, QStringLiteral("pano.dcm"), QStringLiteral("20240105"), QStringLiteral("101010"),
                           QStringLiteral("proj"), filePath));
        const QString folder = MainFolder(filePath);
        if (!c.image.isEmpty())
            WriteText(folder + QStringLiteral("/pano.dcm"), c.image);
        if (c.projectIni)
            WriteText(folder + QStringLiteral("/proj.ini"), "[2D Setting]\r\nTraj_Mode=1\r\nPInitValue=200\r\n"
                                                            "ImageCountForRecon=2600\r\nProjWidth=70\r\n");
        RecordBoxes boxes;
        // The result is 1 in all four cases, so it tells a caller that a panorama row exists and
        // not that files were written.
        EXPECT_EQ(1, PreparePanoFreeFOV(form.get(), patient));
        ExpectFiles(c.want.value_or(Files{}), Written());
        EXPECT_TRUE(PanoramaNames().isEmpty());
        EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join(QLatin1Char('|')).toStdString();
    }
}

} // namespace
