// The viewer menu's cephalometric hand-offs on the test server: argument files read back byte for byte, the
// exported pictures read by ImageMagick and dcmdump, and the stand-in programs' own record of how they were started.
#include "acquisition_launch/LaunchTestCommon.h"
#include "common/DcmDumpTags.h"
#include "common/EnvVar.h"
#include "common/RunTool.h"
#include "viewer_e2e/ViewerE2ECommon.h"

#include "CImageWnd.h"
#include "CMedImage.h"
#include "CephLaunch.h"
#include "Registry.h"
#include "ViewerMessages.h"

#include <QTest>

#include <tuple>

namespace {

using launch::Start;

// An unreadable file gives the same empty array as an empty one, so a missing hand-off file shows
// up as a content mismatch. The file is opened without text mode, which leaves the CR LF pairs as
// they stand.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The tests write the program path here under the value name "ExcutePath"; that spelling is part
// of the lookup and has to stay.
const QString kTeskCephKey = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\TeskCeph");

class CephViewerTest : public launch::Fixture {
protected:
    void SetUp() override
    {
        launch::Fixture::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so without this check the
        // lines below would use a grid and form that may not exist.
        if (HasFatalFailure())
            return;
        // Registry values go to a file in this test's own home, so removing that file later takes
        // the registered path away again.
        registry.Set(QDir(home).filePath(QStringLiteral("registry.ini")));
        patient = MakePatient(QStringLiteral("P1"), QStringLiteral("\uAE40\uBBFC\uC218"));
        // Sex "O" and an empty birth date exercise the substitute values: TeskCeph is given "O"
        // and 00000000, DAriv "Female" and 0000.00.00. The input date 20240315 differs from the
        // images' 20240102, so the expected texts show which date went where.
        patient.PATIENT_SEX = QStringLiteral("O");
        patient.PATIENT_BIRTH_DATE.clear();
        patient.INPUT_DATE = QStringLiteral("20240315");
        form->FillPatientList({patient});
        grid->resize(900, 600);
        InstallCephLaunch(grid, form.get());
    }
    void TearDown() override
    {
        // The panes hold plain pointers to the images, so they are unbound before the images are
        // freed. The grid is null when the base SetUp failed early.
        if (grid)
            grid->UnbindAllPanes();
        images.clear();
        launch::Fixture::TearDown();
    }

    // A DICOM file made by img2dcm from a gradient, with the SOP instance UID of its row.
    static bool MakeDicomFile(const QString& path, const QString& uid, QSize size, const QString& spacing)
    {
        // Three tools run in turn: convert draws the gradient JPEG, img2dcm wraps it with the
        // patient ID and spacing, and dcmodify sets (0008,0018), the SOP instance UID, without
        // leaving a backup file. A failing step makes the result false.
        QDir().mkpath(QFileInfo(path).path());
        const QString jpg = path + QStringLiteral(".src.jpg");
        if (RunTool("convert", {"-size", QStringLiteral("%1x%2").arg(size.width()).arg(size.height()),
                                "gradient:black-white", "-depth", "8", jpg})
                .code != 0)
            return false;
        const bool made = RunTool("img2dcm", {jpg, path, "-k", "PatientID=P1", "-k", "PixelSpacing=" + spacing}).code == 0 &&
                          RunTool("dcmodify", {"-nb", "-m", "(0008,0018)=" + uid, path}).code == 0;
        // Removed whether or not the DICOM steps worked, so no source picture is left lying in the
        // store folder.
        QFile::remove(jpg);
        return made;
    }
    // A stored image of P1 in the main store: its file, its row (with dbSpacing "x\y" unless empty).
    IMAGE_TABLE Stored(const QString& uid, const QString& name, const QString& type, const QString& sub,
                       const QString& dbSpacing, const QString& fileSpacing = QStringLiteral("0.25\\0.25"))
    {
        // The row is dated 20240102 while its folder is 20240101, so a date taken from the path
        // would not match the expected texts. The checks are EXPECTs because an ASSERT cannot be
        // used in a function that returns a value.
        IMAGE_TABLE r = MakeImageRow(QStringLiteral("P1"), uid, name, type, sub, QStringLiteral("20240102"));
        r.FILE_PATH = QStringLiteral("P1\\20240101\\");
        EXPECT_TRUE(MakeDicomFile(StorePath(r), uid, {64, 48}, fileSpacing)) << name.toStdString();
        EXPECT_TRUE(InsertImage(bdb.db, r)) << name.toStdString();
        // With "0.2\0.4" the first section goes to X and the second to Y. An empty text leaves the
        // columns as InsertImage wrote them, which is the case of no stored spacing.
        if (!dbSpacing.isEmpty()) {
            EXPECT_TRUE(bdb.Exec(QStringLiteral("UPDATE image SET PIXELSPACING_X = ?, PIXELSPACING_Y = ? WHERE SOPINSTANCE_UID = ?"),
                                 {dbSpacing.section('\\', 0, 0), dbSpacing.section('\\', 1, 1), uid}));
        }
        return r;
    }
    // Row paths use backslashes and end in one: "P1\20240101\" with "c1.dcm" becomes
    // P1/20240101/c1.dcm under the store folder.
    QString StorePath(const IMAGE_TABLE& r) const
    {
        return store.filePath(QString(r.FILE_PATH).replace(QLatin1Char('\\'), QLatin1Char('/')) + r.FILE_NAME);
    }
    // Loads a file into pane i of the layout, selects the pane, and (with a record) adds the record to the viewer.
    void Show(int pane, const QString& file, const QString& type, const QString& sub, const IMAGE_TABLE* record)
    {
        // The assertions leave only this function, so a caller goes on after a failure. They all
        // stand before PlaceInPane, so an image freed by an early return has not been given to a
        // pane.
        auto image = std::make_unique<CMedImage>();
        image->m_strTypeCode = type;
        image->m_strTypeCodeSub = sub;
        ASSERT_TRUE(image->LoadImageFile(file, QString())) << file.toStdString();
        // The viewer's own record of where the image came from, as its loader keeps it.
        image->m_strFilePath = file;
        ASSERT_NE(grid->Pane(pane), nullptr);
        grid->PlaceInPane(grid->Pane(pane), image.get());
        grid->Pane(pane)->m_bActive = true;
        // Without a record the pane shows its image, but the viewer's load list has no entry for
        // it; that is how a pane without a database row is set up.
        if (record)
            grid->AddLoadRecord(*record);
        // Ownership moves to the fixture, which keeps the image alive for as long as the pane
        // points at it.
        images.push_back(std::move(image));
    }
    void Show(int pane, const IMAGE_TABLE& r) { Show(pane, StorePath(r), r.TYPE_CODE, r.TYPE_CODE_SUB, &r); }

    // The stand-in's start of that name, waited for; pid 0 when none came.
    Start WaitStart(const QString& name, int ms = 10000)
    {
        // The program is another process that records its start in its own time, hence the
        // polling. When several starts bear the name, the last one read is returned; the wait's
        // own result is dropped, so callers must check the pid.
        Start found;
        WaitFor([&] {
            for (const Start& s : Starts())
                if (s.name == name)
                    found = s;
            return found.pid > 0;
        }, ms);
        return found;
    }
    QString Program(const QString& relative) { return Install(relative); }
    static QString Win(const QString& path) { return tz::ToWindowsPath(path); }

    EnvVar registry{"TESK_ZIRURE_REGISTRY"};
    PATIENT_TABLE patient;
    // Owns the images behind the panes' plain pointers; TearDown empties it after unbinding them.
    std::vector<std::unique_ptr<CMedImage>> images;
};

// Puts the message box texts on one line for failure output.
std::string Joined(const std::vector<QString>& texts)
{
    QStringList l;
    for (const QString& t : texts)
        l << t;
    return l.join(" | ").toStdString();
}

TEST_F(CephViewerTest, TeskCephWritesEveryImagesCodesPitchAndBitmapAndStartsWithoutArguments)
{
    // One stored image and what argument.txt should say of it. The type and sub type codes decide
    // Main and Sub: "04" with "03" gives 10 and 0, "04" with "01" gives 2 and 1. A stored spacing
    // is divided by ten and written with six decimals, so "0.2\0.4" becomes "0.020000\0.040000".
    struct Case {
        const char* uid;
        const char* name;
        const char* type;
        const char* sub;
        const char* dbSpacing;
        int main, subCode;
        const char* pitch;
    };
    // The stored spacing is scaled; where none is stored (X "0") the pitch is the spacing loading the file gives
    // (nullptr below).
    const Case cases[] = {
        {"1.2.10", "Pano_1.dcm", "03", "00", "0.1\\0.1", 7, 1, "0.010000\\0.010000"},
        {"1.2.11", "Ceph_A.DCM", "04", "03", "0.2\\0.4", 10, 0, "0.020000\\0.040000"},
        {"1.2.12", "io15.dcm", "05", "15", "0\\0.1", 9, 3, nullptr},
        {"1.2.13", "iom1.dcm", "05", "-1", "", 9, 3, nullptr},
        {"1.2.14", "cam.dcm", "06", "02", "0.5\\0.5", 6, 1, "0.050000\\0.050000"},
        {"1.2.15", "lat.dcm", "04", "01", "0.1\\0.1", 2, 1, "0.010000\\0.010000"},
    };
    // Three by two gives one pane for each of the six cases. Panes are filled in table order, and
    // the entries of the argument file are expected in that same order.
    grid->SetLayout(3, 2, 0, 0);
    int pane = 0;
    for (const Case& c : cases)
        Show(pane++, Stored(c.uid, c.name, c.type, c.sub, c.dbSpacing));
    // Companion files of Ceph_A.DCM, one continuing its base name directly and one with another
    // ending; both should be copied next to the bitmap.
    WriteFile(store.filePath("P1/20240101/Ceph_A_raw"), "raw");
    WriteFile(store.filePath("P1/20240101/Ceph_A.auto"), "auto");
    const QString program = Program(QStringLiteral("TeskCeph/TeskCeph.exe"));
    ASSERT_TRUE(tz::RegWriteString(kTeskCephKey, QStringLiteral("ExcutePath"), program));
    // The folder of the registered program receives the argument file, the bitmaps and the
    // companions.
    const QString folder = QFileInfo(program).path();

    // OnCommand returns true for a refused hand-off too, as other tests here show, so success is
    // judged by the absence of message boxes and by the files written.
    EXPECT_TRUE(grid->OnCommand(kCmdRunTeskCeph));
    EXPECT_TRUE(Boxes().empty()) << Joined(Boxes());

    // The name is spelled as its UTF-8 bytes: the first syllable, U+AE40, is EA B9 80. The image
    // count is padded to four digits.
    QByteArray expected = "[Delete after work] = Y\r\n[Patient ID] = P1\r\n"
                          "[Patient Name] = \xEA\xB9\x80\xEB\xAF\xBC\xEC\x88\x98\r\n[Gender] = O\r\n"
                          "[BirthDay] = 00000000\r\n[InitialDate] = 2024-03-15 00:00:00\r\n[ImageCount] = 0006\r\n";
    int i = 0;
    for (const Case& c : cases) {
        QString pitch = QLatin1String(c.pitch);
        if (!c.pitch) {
            // The expected text comes from loading the same stored file again. The check against
            // 0.25, the spacing given to img2dcm, keeps an empty or wrong loader result from
            // passing as the expectation. Case io15.dcm lands here although its Y is 0.1, because
            // a zero X counts as no stored spacing.
            CMedImage own;
            EXPECT_TRUE(own.LoadImageFile(store.filePath(QStringLiteral("P1/20240101/") + c.name), QString()));
            pitch = own.m_Info.PixelSpacing;
            EXPECT_EQ(pitch.section('\\', 0, 0).toDouble(), 0.25) << pitch.toStdString();
        }
        // completeBaseName cuts at the last dot, so "Ceph_A.DCM" is expected as Ceph_A.bmp.
        const QString bmp = folder + QLatin1Char('/') + QFileInfo(QLatin1String(c.name)).completeBaseName() + ".bmp";
        // The first arg fills all four %1 places with the zero-padded index, so the second case
        // gives [Main_0001] = 10 and [Sub_0001] = 0. Pitch and path go in through one call, so a
        // percent sign in the path would not be taken for a placeholder.
        expected += QStringLiteral("[Main_%1] = %2\r\n[Sub_%1] = %3\r\n[Pitch_%1] = %4\r\n[Path_%1] = %5\r\n")
                        .arg(i++, 4, 10, QLatin1Char('0'))
                        .arg(c.main)
                        .arg(c.subCode)
                        .arg(pitch, Win(bmp))
                        .toUtf8();
        // ImageMagick may name the format with a version digit after BMP, so only the beginning is
        // compared. The size 64 by 48 is that of the stored picture.
        const QString id = RunTool("identify", {"-format", "%m %w %h", bmp}).out.trimmed();
        EXPECT_TRUE(id.startsWith("BMP") && id.endsWith(" 64 48")) << c.name << " " << id.toStdString();
    }
    expected += " \r\n[end of file]\r\n";
    EXPECT_EQ(ReadAll(folder + "/argument.txt").toStdString(), expected.toStdString());
    // The companions beside the bitmap under its name, the ending matched without regard to case.
    EXPECT_EQ(ReadAll(folder + "/Ceph_A_raw"), "raw");
    EXPECT_EQ(ReadAll(folder + "/Ceph_A.auto"), "auto");
    // The start is recorded by the other process, possibly after OnCommand has returned, so it is
    // waited for. An empty argument list means the program has to find argument.txt by itself.
    const Start s = WaitStart(QStringLiteral("TeskCeph.exe"));
    ASSERT_GT(s.pid, 0);
    EXPECT_TRUE(s.args.isEmpty()) << s.args.join(' ').toStdString();
    // No wait cursor may be left on the application once the hand-off is over.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// Three panes are selected but the middle one has no load record. Both programs should get the
// first and third images only, numbered without a gap.
TEST_F(CephViewerTest, APaneWithoutRecordIsPassedOverByBothPrograms)
{
    // A value put in the settings so that it can be recognised: it should come back as the
    // [Modality] of the 04/03 image in DAriv's file.
    tz::IniFile::WriteString(GetMainIniPath(), "3D", "dariv_carpus", "45");
    const IMAGE_TABLE first = Stored("1.2.20", "c1.dcm", "04", "03", "0.1\\0.1");
    const IMAGE_TABLE third = Stored("1.2.22", "t1.dcm", "08", "00", "0.3\\0.2");
    const QString stray = store.filePath("elsewhere/stray.dcm");
    ASSERT_TRUE(MakeDicomFile(stray, "1.2.21", {64, 48}, "0.25\\0.25"));
    grid->SetLayout(3, 1, 0, 0);
    Show(0, first);
    // The null record keeps this image out of the load list although its pane is filled and
    // active.
    Show(1, stray, "03", "00", nullptr);
    Show(2, third);

    const QString ceph = Program(QStringLiteral("TeskCeph/TeskCeph.exe"));
    ASSERT_TRUE(tz::RegWriteString(kTeskCephKey, QStringLiteral("ExcutePath"), ceph));
    EXPECT_TRUE(grid->OnCommand(kCmdRunTeskCeph));
    const QString cephFolder = QFileInfo(ceph).path();
    const QByteArray argument = ReadAll(cephFolder + "/argument.txt");
    // The third pane becomes entry 0001, not 0002, and the count is 2. Its stored 0.3\0.2 is
    // scaled to 0.030000\0.020000.
    const QByteArray expectedArgument =
        "[Delete after work] = Y\r\n[Patient ID] = P1\r\n[Patient Name] = \xEA\xB9\x80\xEB\xAF\xBC\xEC\x88\x98\r\n"
        "[Gender] = O\r\n[BirthDay] = 00000000\r\n[InitialDate] = 2024-03-15 00:00:00\r\n[ImageCount] = 0002\r\n"
        "[Main_0000] = 10\r\n[Sub_0000] = 0\r\n[Pitch_0000] = 0.010000\\0.010000\r\n[Path_0000] = " +
        Win(cephFolder + "/c1.bmp").toUtf8() +
        "\r\n"
        // TMJ is no TeskCeph type: the codes of the image before.
        "[Main_0001] = 10\r\n[Sub_0001] = 0\r\n[Pitch_0001] = 0.030000\\0.020000\r\n[Path_0001] = " +
        Win(cephFolder + "/t1.bmp").toUtf8() + "\r\n \r\n[end of file]\r\n";
    EXPECT_EQ(argument.toStdString(), expectedArgument.toStdString());
    EXPECT_FALSE(QFileInfo::exists(cephFolder + "/stray.bmp"));

    const QString dariv = Program(QStringLiteral("DAriv/DAriv.exe"));
    tz::IniFile::WriteString(GetMainIniPath(), "3D", "DARIV_PATH", dariv);
    // DAriv is started in its own folder; the viewer's own working directory must be the same
    // before and after.
    const QString before = QDir::currentPath();
    EXPECT_TRUE(grid->OnCommand(kCmdRunDAriv));
    EXPECT_EQ(QDir::currentPath(), before);
    EXPECT_TRUE(Boxes().empty()) << Joined(Boxes());
    const QString darivFolder = QFileInfo(dariv).path();
    // DAriv differs from TeskCeph here: the images are exported as DICOM files to TempDown under
    // the home folder, and only test.txt goes beside the program.
    const QString tempDown = QDir(home).filePath("TempDown");
    // All three dates are the image row's 20240102; the patient's input date does not appear. The
    // two spaces before 1.01 and the lines holding a single space belong to the expected bytes.
    const QByteArray expectedTest = "[Version] =  1.01\r\n\r\n[Patient ID] = P1\r\n"
                                    "[Patient Name] = \xEA\xB9\x80\xEB\xAF\xBC\xEC\x88\x98\r\n[Gender] = Female\r\n"
                                    "[BirthDay] = 0000.00.00\r\n[DxDate] = 2024.01.02\r\n[InitialDate] = 2024.01.02\r\n"
                                    " \r\n[Record Date] = 2024.01.02\r\n[Main Path] = c:\\temp\r\n \r\n"
                                    "[Modality] = 45\r\n[Path] = " +
                                    Win(tempDown + "/c1.dcm").toUtf8() + "\r\n[Modality] = 43\r\n[Path] = " +
                                    Win(tempDown + "/t1.dcm").toUtf8() + "\r\n \r\n[end of file]\r\n";
    EXPECT_EQ(ReadAll(darivFolder + "/test.txt").toStdString(), expectedTest.toStdString());
    EXPECT_FALSE(QFileInfo::exists(tempDown + "/stray.dcm"));
    // The stored spacing, unscaled, in the exported file's header.
    const auto tags = DumpTags(tempDown + "/t1.dcm");
    // The count is asserted first because at() throws on a missing key. The stored file was made
    // with 0.25\0.25, so finding 0.3\0.2 shows that the export wrote the database value into the
    // header.
    ASSERT_EQ(tags.count("(0028,0030)"), 1u);
    EXPECT_TRUE(tags.at("(0028,0030)").contains("[0.3\\0.2]")) << tags.at("(0028,0030)").toStdString();
    // Started as its folder's file with the one argument, in its own folder.
    const Start s = WaitStart(QStringLiteral("DAriv.exe"));
    ASSERT_GT(s.pid, 0);
    EXPECT_EQ(s.args, QStringList{"test.txt"});
    EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/cwd").arg(s.pid)).canonicalFilePath(),
              QFileInfo(darivFolder).canonicalFilePath());
}

// The sources are taken away one after another, and each time the next in order must answer.
TEST_F(CephViewerTest, TeskCephIsFoundInTheRegistryThenTheSettingsThenAtItsDefault)
{
    const QString ini = GetMainIniPath();
    // Neither of these two programs exists, so the lookup is expected to return the configured
    // path without checking for the file.
    const QString fromRegistry = QDir(home).filePath("Reg/TeskCeph.exe");
    const QString fromIni = QDir(home).filePath("Ini/TeskCeph.exe");
    ASSERT_TRUE(tz::RegWriteString(kTeskCephKey, QStringLiteral("ExcutePath"), fromRegistry));
    tz::IniFile::WriteString(ini, "3D", "TeskCephPath", fromIni);
    EXPECT_EQ(TeskCephProgramPath(ini), fromRegistry);
    // Deleting the whole file removes the registered value; the next lookup has to notice this, so
    // the value must not be remembered between calls.
    QFile::remove(tz::RegistryFilePath());
    EXPECT_EQ(TeskCephProgramPath(ini), fromIni);
    // A drive letter path is mapped below the drives folder: C:\Tools\Ceph.exe becomes
    // C/Tools/Ceph.exe under it.
    tz::IniFile::WriteString(ini, "3D", "TeskCephPath", "C:\\Tools\\Ceph.exe");
    EXPECT_EQ(TeskCephProgramPath(ini), tz::DrivesRoot() + "/C/Tools/Ceph.exe");
    ASSERT_TRUE(tz::IniFile::DeleteKey(ini, "3D", "TeskCephPath"));
    const QString standard = tz::DrivesRoot() + "/C/TeskCeph/TeskCeph.exe";
    ASSERT_EQ(TeskCephProgramPath(ini), standard);

    // At the default the hand-off goes to that folder and the program there is started.
    ASSERT_FALSE(Install("drives/C/TeskCeph/TeskCeph.exe").isEmpty());
    grid->SetLayout(1, 1, 0, 0);
    Show(0, Stored("1.2.30", "p.dcm", "03", "00", ""));
    EXPECT_TRUE(grid->OnCommand(kCmdRunTeskCeph));
    EXPECT_TRUE(ReadAll(tz::DrivesRoot() + "/C/TeskCeph/argument.txt").contains("[ImageCount] = 0001\r\n"));
    EXPECT_TRUE(QFileInfo(tz::DrivesRoot() + "/C/TeskCeph/p.bmp").isFile());
    EXPECT_GT(WaitStart(QStringLiteral("TeskCeph.exe")).pid, 0);
}

// DAriv has no default place: once the list and the settings are empty, the path is empty and the
// command is refused.
TEST_F(CephViewerTest, DarivIsFoundInTheViewerListThenTheSettingsElseRefused)
{
    CONFIG_INFO& cfg = view->m_Cfg;
    const QString ini = GetMainIniPath();
    cfg.m_nViewerCount = 2;
    // The entry of another kind stands first, so the lookup has to go by kind 5 and not by
    // position.
    cfg.m_nViewerKind[0] = 7;
    cfg.m_strViewerPath[0] = QDir(home).filePath("Ceph/TeskCeph.exe");
    cfg.m_nViewerKind[1] = 5;
    cfg.m_strViewerPath[1] = QDir(home).filePath("List/DAriv.exe");
    tz::IniFile::WriteString(ini, "3D", "DARIV_PATH", QDir(home).filePath("Ini/DAriv.exe"));
    EXPECT_EQ(DarivProgramPath(cfg, ini), QDir(home).filePath("List/DAriv.exe"));
    // The entry of kind 5 stays but its path is empty, which must count as not configured and lead
    // on to the settings.
    cfg.m_strViewerPath[1].clear();
    EXPECT_EQ(DarivProgramPath(cfg, ini), QDir(home).filePath("Ini/DAriv.exe"));
    ASSERT_TRUE(tz::IniFile::DeleteKey(ini, "3D", "DARIV_PATH"));
    EXPECT_EQ(DarivProgramPath(cfg, ini), QString());

    grid->SetLayout(1, 1, 0, 0);
    Show(0, Stored("1.2.40", "d.dcm", "04", "00", ""));
    EXPECT_TRUE(grid->OnCommand(kCmdRunDAriv));
    EXPECT_EQ(Boxes(), std::vector<QString>{GetMultiString(20, 21)});
    // With no program path there is no folder to write to, so test.txt must not turn up in the
    // home folder either.
    EXPECT_TRUE(QDir(home).entryList({"test.txt"}, QDir::Files).isEmpty());

    // A folder without the program: its file is written, then the missing program is told.
    const QString folder = QDir(home).filePath("NoDAriv");
    QDir().mkpath(folder);
    tz::IniFile::WriteString(ini, "3D", "DARIV_PATH", folder + "/DAriv.exe");
    // Drops the refusal recorded above; the next comparison expects exactly one box.
    tz::ClearRecordedMessageBoxes();
    EXPECT_TRUE(grid->OnCommand(kCmdRunDAriv));
    EXPECT_EQ(Boxes(), std::vector<QString>{QStringLiteral("DAriv is not founded")});
    // The file is written before the program is looked for, so it remains after the failed start.
    EXPECT_TRUE(QFileInfo(folder + "/test.txt").isFile());
}

TEST_F(CephViewerTest, AnArgumentFileThatCannotBeWrittenIsToldAndNothingStarts)
{
    grid->SetLayout(1, 1, 0, 0);
    Show(0, Stored("1.2.50", "w.dcm", "04", "00", ""));
    const QString ceph = Program(QStringLiteral("TeskCeph/TeskCeph.exe"));
    const QString dariv = Program(QStringLiteral("DAriv/DAriv.exe"));
    ASSERT_TRUE(tz::RegWriteString(kTeskCephKey, QStringLiteral("ExcutePath"), ceph));
    tz::IniFile::WriteString(GetMainIniPath(), "3D", "DARIV_PATH", dariv);
    // A folder stands where each file should go.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(ceph).path() + "/argument.txt/x"));
    // The inner folder x keeps the blocking directory from being empty, so it cannot be cleared
    // away by a plain directory removal before the write.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(dariv).path() + "/test.txt/x"));
    struct Case {
        int command;
        QString file;
    };
    // Both commands must react alike: one box that begins with the same translated text, a line
    // break and the path of the file concerned. What follows the path is left open.
    for (const Case& c : {Case{kCmdRunTeskCeph, QFileInfo(ceph).path() + "/argument.txt"},
                          Case{kCmdRunDAriv, QFileInfo(dariv).path() + "/test.txt"}}) {
        SCOPED_TRACE(c.command);
        tz::ClearRecordedMessageBoxes();
        EXPECT_TRUE(grid->OnCommand(c.command));
        const std::vector<QString> boxes = Boxes();
        ASSERT_EQ(boxes.size(), 1u) << Joined(boxes);
        EXPECT_TRUE(boxes[0].startsWith(GetMultiString(19, 61) + "\r\n" + c.file)) << boxes[0].toStdString();
    }
    QTest::qWait(1000);
    EXPECT_TRUE(Starts().empty());
}

TEST_F(CephViewerTest, StoredFilesAreFoundByTheirStorageNumber)
{
    // Storage "1" is the first entry of the table; the second entry is where "entry number 1" would lead.
    const QString one = store.filePath("one");
    const QString four = store.filePath("four");
    CONFIG_INFO& cfg = view->m_Cfg;
    // These lists run in parallel, one position per storage. The numbers 1 and 4 differ from the
    // positions 0 and 1, which is what tells a lookup by number from one by index.
    cfg.m_arrStorageNo = QStringList{"1", "4"};
    cfg.m_arrStoragePath = QStringList{one, four};
    cfg.m_arrStorageNickname = QStringList{"one", "four"};
    cfg.m_arrStorageID = cfg.m_arrStoragePwd = cfg.m_arrStorageLocalPath = QStringList{"", ""};
    cfg.m_arrStorageConnected = QStringList{"Y", "Y"};
    IMAGE_TABLE r = MakeImageRow("P1", "1.2.60", "s.dcm", "04", "00", "20240102");
    r.FILE_PATH = "P1\\";
    r.STORAGE_NUM = "1";
    // Each copy has its own size, so the exported bitmap tells its source: 80 by 40 from storage
    // one, 30 by 20 from storage four, 50 by 50 from the copy on screen.
    ASSERT_TRUE(MakeDicomFile(one + "/P1/s.dcm", r.SOPINSTANCE_UID, {80, 40}, "0.1\\0.1"));
    ASSERT_TRUE(MakeDicomFile(four + "/P1/s.dcm", r.SOPINSTANCE_UID, {30, 20}, "0.1\\0.1"));
    // The pane shows a copy elsewhere: the export reads the stored file, not the pane's.
    const QString shown = store.filePath("shown/s.dcm");
    ASSERT_TRUE(MakeDicomFile(shown, r.SOPINSTANCE_UID, {50, 50}, "0.1\\0.1"));
    grid->SetLayout(1, 1, 0, 0);
    Show(0, shown, "04", "00", &r);
    const QString ceph = Program(QStringLiteral("TeskCeph/TeskCeph.exe"));
    ASSERT_TRUE(tz::RegWriteString(kTeskCephKey, QStringLiteral("ExcutePath"), ceph));
    EXPECT_TRUE(grid->OnCommand(kCmdRunTeskCeph));
    EXPECT_TRUE(Boxes().empty()) << Joined(Boxes());
    const QString id = RunTool("identify", {"-format", "%m %w %h", QFileInfo(ceph).path() + "/s.bmp"}).out.trimmed();
    EXPECT_TRUE(id.startsWith("BMP") && id.endsWith(" 80 40")) << id.toStdString();
}

TEST_F(CephViewerTest, AFileNameThatWouldLeaveTheFolderIsNotHandedOver)
{
    // The row names a file one folder up; the viewer loaded it by that name.
    IMAGE_TABLE evil = MakeImageRow("P1", "1.2.70", "../evil.dcm", "04", "00", "20240102");
    // Folder and name together resolve to P1/evil.dcm, one level above the row's folder. The image
    // loads and shows normally, so its being left out has to come from the hand-off.
    evil.FILE_PATH = "P1\\20240101\\";
    ASSERT_TRUE(MakeDicomFile(store.filePath("P1/evil.dcm"), evil.SOPINSTANCE_UID, {64, 48}, "0.1\\0.1"));
    // A path with ".." in it opens only while the folder before the ".." exists.
    QDir().mkpath(store.filePath("P1/20240101"));
    const IMAGE_TABLE good = Stored("1.2.71", "good.dcm", "04", "00", "");
    grid->SetLayout(2, 1, 0, 0);
    Show(0, store.filePath("P1/20240101/../evil.dcm"), "04", "00", &evil);
    Show(1, good);
    // Installed one level deeper than elsewhere, so that a bitmap named ../evil.bmp would land in
    // Progs, where the last checks look for it.
    const QString ceph = Program(QStringLiteral("Progs/TeskCeph/TeskCeph.exe"));
    ASSERT_TRUE(tz::RegWriteString(kTeskCephKey, QStringLiteral("ExcutePath"), ceph));
    EXPECT_TRUE(grid->OnCommand(kCmdRunTeskCeph));
    const QByteArray argument = ReadAll(QFileInfo(ceph).path() + "/argument.txt");
    // Leaving out one image must not stop the other: the count is 1 and names good.bmp.
    EXPECT_TRUE(argument.contains("[ImageCount] = 0001\r\n")) << argument.toStdString();
    EXPECT_TRUE(argument.contains("good.bmp")) << argument.toStdString();
    EXPECT_FALSE(argument.contains("evil")) << argument.toStdString();
    EXPECT_FALSE(QFileInfo::exists(QDir(home).filePath("Progs/TeskCeph/../evil.bmp")));
    EXPECT_FALSE(QFileInfo::exists(QDir(home).filePath("Progs/evil.bmp")));
}

TEST_F(CephViewerTest, StoredPixelSpacingAsTextScaledOrZero)
{
    struct Case {
        const char* uid;
        bool scaled;
        const char* expected;
    };
    // Rows with both values, with a zero X and with a zero Y. No files are made, because the query
    // answers from the database alone.
    for (const auto& [uid, x, y] : {std::tuple{"1.2.80", "0.1", "0.1"}, std::tuple{"1.2.81", "0", "0.2"},
                                    std::tuple{"1.2.82", "0.3", "0"}}) {
        ASSERT_TRUE(InsertImage(bdb.db, MakeImageRow("P1", uid, QStringLiteral("%1.dcm").arg(uid), "03", "00", "20240102")));
        ASSERT_TRUE(bdb.Exec("UPDATE image SET PIXELSPACING_X = ?, PIXELSPACING_Y = ? WHERE SOPINSTANCE_UID = ?", {x, y, uid}));
    }
    const Case cases[] = {
        {"1.2.80", true, "0.010000\\0.010000"}, {"1.2.80", false, "0.1\\0.1"}, {"1.2.81", false, "0"},
        {"1.2.81", true, "0"},                  {"1.2.82", false, "0"},        {"1.2.99", false, "0"},
        {"1.2.80' OR '1'='1", false, "0"},
    };
    // Unscaled, the stored text comes back as it is; scaled, 0.1 turns into 0.010000. A zero on
    // either axis, or a UID without a row, gives the plain "0". The UID with quotes must be taken
    // as one literal value that matches no row.
    for (const Case& c : cases)
        EXPECT_EQ(grid->DownloadQueryImageInfo(QLatin1String(c.uid), c.scaled), QLatin1String(c.expected))
            << c.uid << " " << c.scaled;
    // The quoted UID broke nothing: the table still answers.
    EXPECT_EQ(bdb.Value("SELECT COUNT(*) FROM image"), "3");
    // Comes last because it closes the connection: a failing query is expected to answer "0" just
    // like a missing spacing.
    view->m_db.Close();
    EXPECT_EQ(grid->DownloadQueryImageInfo("1.2.80", false), "0");
}

// The menu command in the real main view on the test server: two of the patient's images selected in the grid.
TEST(CephViewerEndToEnd, TheMenuCommandHandsTheTwoSelectedImagesToTeskCeph)
{
    // This test does not use the fixture above, so it sets up its own box recording, registry file
    // and start log.
    RecordBoxes boxes;
    e2e::EndToEnd e;
    ASSERT_TRUE(e.Build());
    EnvVar registry{"TESK_ZIRURE_REGISTRY"};
    EnvVar standinLog{"TZ_STANDIN_LOG"};
    // The home folder belongs to the test database, so both paths can be set only after Build.
    registry.Set(QDir(e.bdb.tdb.home()).filePath("registry.ini"));
    standinLog.Set(QDir(e.bdb.tdb.home()).filePath("standins.log"));
    CSelPatForm* form = e.tabs->SelPatForm();
    ASSERT_TRUE(e.SelectPatient("P1"));
    // The images arrive asynchronously; the panes can be relied on only when both the form's and
    // the grid's loading have ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->m_bImagesLoading && !e.grid->IsLoading(); }, 60000));
    e.ClickTab(5);
    const QString program = standins::InstallStandIn(tz::ProgramFolder(), QStringLiteral("TeskCeph/TeskCeph.exe"));
    ASSERT_FALSE(program.isEmpty());
    ASSERT_TRUE(tz::RegWriteString(kTeskCephKey, QStringLiteral("ExcutePath"), program));

    const std::vector<CImageWnd*> panes = e.FilledPanes();
    // The first and the last filled pane are used, and they are different panes only when there
    // are at least two.
    ASSERT_GE(panes.size(), 2u);
    // Panes may already be selected after loading; clearing them all leaves exactly the two chosen
    // below.
    for (CImageWnd* p : panes)
        p->m_bActive = false;
    std::vector<const IMAGE_TABLE*> records;
    for (size_t i : {size_t(0), panes.size() - 1}) {
        panes[i]->m_bActive = true;
        const IMAGE_TABLE* record = nullptr;
        // The first load record whose file name occurs in the pane's file path is taken. The
        // pointers lead into m_LoadList and hold only while that list is unchanged. They are kept
        // in pane order, which the numbering of the entries is checked against.
        for (const IMAGE_TABLE& r : e.grid->m_LoadList)
            if (!record && panes[i]->Image()->m_strFilePath.contains(r.FILE_NAME))
                record = &r;
        ASSERT_NE(record, nullptr);
        records.push_back(record);
    }
    EXPECT_TRUE(e.grid->OnCommand(kCmdRunTeskCeph));
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('|').toStdString();

    const QString folder = QFileInfo(program).path();
    const QString argument = QString::fromUtf8(ReadAll(folder + "/argument.txt"));
    EXPECT_TRUE(argument.startsWith("[Delete after work] = Y\r\n[Patient ID] = P1\r\n[Patient Name] = Test Patient\r\n"))
        << argument.toStdString();
    EXPECT_TRUE(argument.contains("[ImageCount] = 0002\r\n")) << argument.toStdString();
    for (int i = 0; i < 2; ++i) {
        const QString bmp = folder + "/" + QFileInfo(records[size_t(i)]->FILE_NAME).completeBaseName() + ".bmp";
        // The line break is part of the searched text, so the path must end there and not merely
        // begin the same way.
        EXPECT_TRUE(argument.contains(QStringLiteral("[Path_%1] = %2\r\n").arg(i, 4, 10, QLatin1Char('0')).arg(tz::ToWindowsPath(bmp))))
            << argument.toStdString();
        EXPECT_TRUE(RunTool("identify", {"-format", "%m", bmp}).out.trimmed().startsWith("BMP")) << bmp.toStdString();
    }
    EXPECT_TRUE(argument.endsWith(" \r\n[end of file]\r\n"));
    // Stays without a pid when no start is recorded. The wait is an EXPECT, so the test still
    // reaches the clean-up below.
    standins::Start started;
    EXPECT_TRUE(testwait::WaitUntil([&] {
        for (const standins::Start& s : standins::ReadStarts(qEnvironmentVariable("TZ_STANDIN_LOG")))
            if (s.name == "TeskCeph.exe")
                started = s;
        return started.pid > 0;
    }, 10000));
    if (started.pid > 0 && tz::IsProcessAlive(started.pid))
        tz::TerminateProcess(started.pid, 500);
}

} // namespace
