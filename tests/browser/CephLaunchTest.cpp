// The cephalometric hand-off from the panel: the stored pixel spacing, the hand-off files against fixtures, the
// exported images read back by independent readers, and stand-in programs that record how they were started.
#include "CImageViewWnd.h"
#include "CListCtrlImg.h"
#include "CMedImage.h"
#include "CSelPatForm.h"
#include "ImageMoveTestCommon.h"

#include <QTest>

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so an empty result
// alone does not prove that the file is there.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Joins a temporary store and database with a patient panel, so a test can add images and call the
// launch methods on the panel's own list. Images have to be added after construction, since
// filling the patient list empties the image list.
struct CephPanel : MoveStore {
    CSelPatForm form;
    PATIENT_TABLE patient = MakePatient(QStringLiteral("P1"), QStringLiteral("KIM^MINA"));
    CephPanel()
    {
        patient.PATIENT_SEX = QStringLiteral("O");
        patient.PATIENT_BIRTH_DATE = QStringLiteral("19800102");
        patient.INPUT_DATE = QStringLiteral("20240315");
        cfg.m_strLocalTempDownPath = bdb.tdb.home() + QStringLiteral("/TempDown");
        form.SetContext(&bdb.db, &cfg);
        form.resize(900, 600);
        // The panel empties its image list when it fills its patient list.
        form.FillPatientList({patient});
    }
    CListCtrlImg* List() { return form.ImageList(); }
    IMAGE_TABLE Image(const QString& uid, const QString& name, const QString& type, const QString& sub)
    {
        IMAGE_TABLE r = StoredImage(uid, name, type);
        r.TYPE_CODE_SUB = sub;
        r.STUDY_DATE = QStringLiteral("20240315");
        return r;
    }
    // Puts one image in the three places a launch may look: the file in the store, the row in the
    // database and the item in the list. It stops at the first step that fails, so a false return
    // means that nothing was added to the list. List rows follow the order of the calls.
    bool Add(const IMAGE_TABLE& r, const QString& spacing)
    {
        // The file carries the row's SOP instance UID, as a stored image does.
        const QString file = Path(QStringLiteral("P1/20240101/") + r.FILE_NAME);
        // The -nb option keeps dcmodify from leaving a backup copy beside the stored file.
        if (!MakeDicom(QStringLiteral("P1/20240101/") + r.FILE_NAME) ||
            RunTool("dcmodify", {"-nb", "-m", "(0008,0018)=" + r.SOPINSTANCE_UID, file}).code != 0 ||
            !InsertImage(bdb.db, r))
            return false;
        // The spacing is split at the backslash, so "0\0.2" stores X as 0 and Y as 0.2. An empty
        // spacing skips the update and leaves the columns as the insert made them.
        if (!spacing.isEmpty())
            bdb.Exec(QStringLiteral("UPDATE image SET PIXELSPACING_X = ?, PIXELSPACING_Y = ? WHERE SOPINSTANCE_UID = ?"),
                     {spacing.section('\\', 0, 0), spacing.section('\\', 1, 1), r.SOPINSTANCE_UID});
        List()->AddImage(r);
        return true;
    }
    // A stand-in program in its own folder: records its arguments, working folder and the hand-off file.
    QString StandIn(const QString& folder, const QString& name, const QString& handOff)
    {
        const QString dir = bdb.tdb.home() + QLatin1Char('/') + folder;
        QDir().mkpath(dir);
        const QString path = dir + QLatin1Char('/') + name;
        // %1 becomes the hand-off file's name. argv.rec is emptied first, so a start without
        // arguments still leaves an empty record. done.rec is touched last: once it exists, the
        // other records are complete, which is why the tests wait for that file alone.
        WriteFile(path, QStringLiteral("#!/bin/sh\nd=\"$(dirname \"$0\")\"\n: > \"$d/argv.rec\"\n"
                                       "for a in \"$@\"; do echo \"$a\" >> \"$d/argv.rec\"; done\n"
                                       "pwd > \"$d/cwd.rec\"\ncp \"$d/%1\" \"$d/handoff.rec\"\ntouch \"$d/done.rec\"\n")
                            .arg(handOff)
                            .toUtf8());
        // The script needs the execute right, or it could not be started as a program.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    // The fixtures hold <HOME> where a path depends on the temporary folder, which differs between
    // runs. It is replaced by that folder in Windows form, the form the hand-off files use.
    QByteArray WithHome(const QByteArray& fixture) const
    {
        QByteArray out = fixture;
        return out.replace("<HOME>", tz::ToWindowsPath(bdb.tdb.home()).toLocal8Bit());
    }
};

// Every recorded box text, for failure messages.
std::string Texts(const RecordBoxes& boxes)
{
    QStringList out;
    for (const auto& c : boxes.calls())
        out << c.text;
    return out.join(" | ").toStdString();
}

// Matches only the beginning, for messages whose remaining lines depend on the run.
bool ShownStarting(const RecordBoxes& boxes, const QString& head)
{
    for (const auto& c : boxes.calls())
        if (c.text.startsWith(head))
            return true;
    return false;
}

// TZ_SOURCE_DIR is joined to the path at compile time, so the fixtures are read from the source
// tree and need no copying to the build folder.
QByteArray Fixture(const char* name) { return ReadAll(QStringLiteral(TZ_SOURCE_DIR "/tests/fixtures/ceph/") + name); }

TEST(CephLaunch, PixelSpacingAsStoredScaledOrZero)
{
    CephPanel p;
    ASSERT_TRUE(p.ready());
    ASSERT_TRUE(p.Add(p.Image("1.2.70", "a.dcm", "03", "00"), QStringLiteral("0.1\\0.2")));
    ASSERT_TRUE(p.Add(p.Image("1.2.71", "b.dcm", "03", "00"), QStringLiteral("0\\0.2")));
    ASSERT_TRUE(p.Add(p.Image("1.2.72", "c.dcm", "03", "00"), QStringLiteral("0.3\\0")));
    EXPECT_EQ(p.List()->DownloadQueryImageInfo("1.2.70", false), "0.1\\0.2");
    // The scaled form is a tenth of the stored one, written with six decimals: 0.1 becomes
    // 0.010000 and 0.2 becomes 0.020000.
    EXPECT_EQ(p.List()->DownloadQueryImageInfo("1.2.70", true), "0.010000\\0.020000");
    // A zero on either axis makes the whole answer "0", not a pair with one usable half. 1.2.99
    // was never added and stands for an image without a row.
    for (const char* uid : {"1.2.71", "1.2.72", "1.2.99"}) {
        EXPECT_EQ(p.List()->DownloadQueryImageInfo(uid, false), "0") << uid;
        EXPECT_EQ(p.List()->DownloadQueryImageInfo(uid, true), "0") << uid;
    }
    // Two failures in turn: first the query fails on a missing table, then the database is closed.
    // The order matters, as dropping the table needs the open connection.
    ASSERT_TRUE(p.bdb.Exec(QStringLiteral("DROP TABLE image")));
    EXPECT_EQ(p.List()->DownloadQueryImageInfo("1.2.70", false), "0");
    p.bdb.db.Close();
    EXPECT_EQ(p.List()->DownloadQueryImageInfo("1.2.70", false), "0");
}

TEST(CephLaunch, TeskCephHandsOverThreeSelectedRowsAndStartsTheProgram)
{
    CephPanel p;
    ASSERT_TRUE(p.ready());
    const IMAGE_TABLE a = p.Image("1.2.80", "Ceph_A.DCM", "04", "03");
    ASSERT_TRUE(p.Add(a, QStringLiteral("0.1\\0.2")));
    ASSERT_TRUE(p.Add(p.Image("1.2.81", "b.dcm", "01", "00"), QString()));
    ASSERT_TRUE(p.Add(p.Image("1.2.82", "c.dcm", "06", "01"), QStringLiteral("0.3\\0.3")));
    // The companions are found by the stored picture's name without its ending. Ceph_A.DCM has
    // capitals in both parts, so this also covers matching the ending regardless of case.
    p.Write(QStringLiteral("P1/20240101/Ceph_A_raw"), "raw");
    p.Write(QStringLiteral("P1/20240101/Ceph_A.auto"), "auto");
    ASSERT_EQ(p.List()->topLevelItemCount(), 3);
    for (int row = 0; row < 3; ++row)
        p.List()->topLevelItem(row)->setSelected(true);
    const QString program = p.StandIn(QStringLiteral("TeskCeph"), QStringLiteral("TeskCeph.exe"), QStringLiteral("argument.txt"));
    // The program's path reaches LaunchTeskCeph through the viewer entry of kind 7, unlike
    // DAriv's, which comes from the ini file.
    p.cfg.m_nViewerCount = 1;
    p.cfg.m_nViewerKind[0] = 7;
    p.cfg.m_strViewerPath[0] = program;
    // Has to exist before the launch, so that a message box is recorded and answered instead of
    // waiting for a user.
    RecordBoxes boxes(IDOK);
    p.List()->LaunchTeskCeph();
    EXPECT_TRUE(boxes.calls().empty()) << Texts(boxes);
    const QString dir = QFileInfo(program).path();
    // The program runs on its own after the launch returns, so its records may come later; the
    // wait ends after 10 seconds at most.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(dir + "/done.rec"), 10000);
    // No arguments are passed: the program is expected to find argument.txt in its own folder.
    EXPECT_EQ(ReadAll(dir + "/argv.rec"), QByteArray());
    EXPECT_EQ(ReadAll(dir + "/handoff.rec").toStdString(), p.WithHome(Fixture("teskceph_argument.txt")).toStdString());
    // The exported pictures are bitmaps; the companions sit beside them under the picture's name.
    const ToolResult id = RunTool("identify", {"-format", "%m %w %h", dir + "/Ceph_A.bmp"});
    // ImageMagick may report a bitmap with a version, such as BMP3, so only the start of the name
    // and the size at the end are compared.
    EXPECT_TRUE(id.out.trimmed().startsWith("BMP")) << id.out.toStdString();
    EXPECT_TRUE(id.out.trimmed().endsWith(" 64 48")) << id.out.toStdString();
    EXPECT_EQ(ReadAll(dir + "/Ceph_A_raw"), "raw");
    EXPECT_EQ(ReadAll(dir + "/Ceph_A.auto"), "auto");
    EXPECT_TRUE(QFileInfo::exists(dir + "/b.bmp"));
    // The launch must take back any wait cursor it set, or the whole application would keep it.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(CephLaunch, DarivExportsThePaneImageWithItsSpacingAndStartsInItsFolder)
{
    CephPanel p;
    ASSERT_TRUE(p.ready());
    const IMAGE_TABLE r = p.Image("1.2.90", "ceph1.dcm", "03", "00");
    ASSERT_TRUE(p.Add(r, QStringLiteral("0.25\\0.5")));
    CImageViewWnd grid;
    grid.SetDatabase(&p.bdb.db);
    // Gives the panel the grid, through which the list reaches the image in the pane. LaunchDAriv
    // works from that image, not from selected rows, so no row is selected here.
    p.form.SetViewer(nullptr, &grid);
    grid.resize(400, 300);
    grid.SetLayout(1, 1, 0, 0);
    auto image = std::make_unique<CMedImage>();
    image->m_strTypeCode = r.TYPE_CODE;
    image->m_strTypeCodeSub = r.TYPE_CODE_SUB;
    ASSERT_TRUE(image->LoadImageFile(p.Path("P1/20240101/ceph1.dcm"), QString()));
    ASSERT_NE(grid.Pane(0), nullptr);
    grid.PlaceInPane(grid.Pane(0), image.get());

    const QString program = p.StandIn(QStringLiteral("DAriv"), QStringLiteral("DAriv.exe"), QStringLiteral("test.txt"));
    WriteFile(p.cfg.m_strIniPath, QStringLiteral("[3D]\r\nDARIV_PATH=%1\r\n").arg(tz::ToWindowsPath(program)).toUtf8());
    RecordBoxes boxes(IDOK);
    p.List()->LaunchDAriv();
    EXPECT_TRUE(boxes.calls().empty()) << Texts(boxes);
    const QString dir = QFileInfo(program).path();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(dir + "/done.rec"), 10000);
    // The only argument is a bare file name. It resolves only if the working folder is the
    // program's own, which the next check confirms.
    EXPECT_EQ(ReadAll(dir + "/argv.rec"), "test.txt\n");
    // Both sides are made canonical because pwd may spell the same folder differently, for example
    // through a symbolic link.
    EXPECT_EQ(QFileInfo(QString::fromLocal8Bit(ReadAll(dir + "/cwd.rec").trimmed())).canonicalFilePath(),
              QFileInfo(dir).canonicalFilePath());
    EXPECT_EQ(ReadAll(dir + "/handoff.rec").toStdString(), p.WithHome(Fixture("dariv_test.txt")).toStdString());
    // Add puts the spacing into the image's database row, not into its file, so finding 0.25\0.5
    // in the exported copy shows that the export wrote it there.
    const auto tags = DumpTags(p.cfg.m_strLocalTempDownPath + "/ceph1.dcm");
    // Has to stop the test on failure, since at() below throws when the tag is missing.
    ASSERT_EQ(tags.count("(0028,0030)"), 1u);
    EXPECT_TRUE(tags.at("(0028,0030)").contains("[0.25\\0.5]")) << tags.at("(0028,0030)").toStdString();
    // The test owns the image, and it is destroyed before the grid because it was declared later.
    // Emptying the pane first keeps the grid from holding a pointer to a deleted image.
    grid.PlaceInPane(grid.Pane(0), nullptr);
}

TEST(CephLaunch, NoStartWithoutTheHandOffFileAndAMissingDarivIsSaid)
{
    CephPanel p;
    ASSERT_TRUE(p.ready());
    ASSERT_TRUE(p.Add(p.Image("1.2.95", "t.dcm", "03", "00"), QString()));
    p.List()->SelectOnlyRow(0);
    int starts = 0;
    // Takes the place of the real program start and counts the calls, so a start can be ruled out
    // at once without waiting for a process that should not appear.
    p.List()->m_fnExecuteProgram = [&starts](const QString&, const QStringList&, const QString&) { return ++starts, 0; };
    // The program's folder holds a folder where the hand-off file should go.
    const QString program = p.StandIn(QStringLiteral("TeskCeph"), QStringLiteral("TeskCeph.exe"), QStringLiteral("argument.txt"));
    // The inner folder x keeps argument.txt from being empty, so it can neither be opened as a
    // file nor removed by a plain delete.
    QDir().mkpath(QFileInfo(program).path() + "/argument.txt/x");
    p.cfg.m_nViewerCount = 1;
    p.cfg.m_nViewerKind[0] = 7;
    p.cfg.m_strViewerPath[0] = program;
    {
        // Each launch has its own recorder in its own block, so a box from one launch cannot
        // satisfy the check of the next.
        RecordBoxes boxes(IDOK);
        p.List()->LaunchTeskCeph();
        EXPECT_TRUE(ShownStarting(boxes, GetMultiString(19, 61) + "\r\n")) << Texts(boxes);
        EXPECT_EQ(starts, 0);
    }
    // DAriv configured at a path where no program is: its file is written, then the missing program is told.
    CImageViewWnd grid;
    p.form.SetViewer(nullptr, &grid);
    grid.resize(400, 300);
    grid.SetLayout(1, 1, 0, 0);
    auto image = std::make_unique<CMedImage>();
    image->m_strTypeCode = QStringLiteral("03");
    ASSERT_TRUE(image->LoadImageFile(p.Path("P1/20240101/t.dcm"), QString()));
    grid.PlaceInPane(grid.Pane(0), image.get());
    const QString darivDir = p.bdb.tdb.home() + "/NoDAriv";
    QDir().mkpath(darivDir);
    WriteFile(p.cfg.m_strIniPath, QStringLiteral("[3D]\r\nDARIV_PATH=%1/DAriv.exe\r\n").arg(darivDir).toUtf8());
    {
        RecordBoxes boxes(IDOK);
        p.List()->LaunchDAriv();
        EXPECT_TRUE(boxes.Shown(QStringLiteral("DAriv is not founded"))) << Texts(boxes);
        EXPECT_EQ(starts, 0);
        EXPECT_TRUE(QFileInfo::exists(darivDir + "/test.txt"));
    }
    // Nobody to hand over: the list's message, nothing written.
    grid.PlaceInPane(grid.Pane(0), nullptr);
    // Removes the file left by the launch above; otherwise the last check would find it and fail.
    QFile::remove(darivDir + "/test.txt");
    {
        RecordBoxes boxes(IDOK);
        p.List()->LaunchDAriv();
        EXPECT_TRUE(boxes.Shown(GetMultiString(19, 60))) << Texts(boxes);
        EXPECT_FALSE(QFileInfo::exists(darivDir + "/test.txt"));
    }
}

} // namespace
