// The CT entries and the single CT and face scan with 3D CT imports in the real main view: the series in the store
// (checked by dciodvfy and pydicom), the rows, the projections and project file, the face scan, the panels, the
// clean-up of the work folder, the captures set aside, and the failures.
#include "CtTestCommon.h"
#include "acquisition_launch/LaunchTestCommon.h"

#include "Paths.h"

#include "CListCtrlPat.h"
#include "CSelPatForm.h"
#include "CaptureInfoFile.h"
#include "ImageData.h"

#include <QDirIterator>
#include <QImage>

#include <set>

namespace {

using ct::Fixture;

// The slice files of a stored series, in order.
QStringList SeriesFiles(const QString& folder, const QString& stamp)
{
    // The underscore and the extension keep out the face scan's <stamp>.trd and <stamp>.bmp, which
    // lie in the same folder under the same stamp. QDir::Name sorts as text, so this is slice
    // order only while the number after the stamp has a fixed width.
    QStringList files;
    for (const QString& n : QDir(folder).entryList({stamp + "_*.dcm"}, QDir::Files, QDir::Name))
        files << QDir(folder).filePath(n);
    return files;
}

// "<transfer syntax> <rows> <columns> <instance> <pixels equal to the slice's samples>" of each file, read by pydicom.
QStringList Summaries(const QStringList& files, int width, int height)
{
    // pydicom here has no JPEG-lossless decoder: DCMTK's decoder gives it the pixels.
    QStringList args{QString::number(width), QString::number(height)};
    // Each file adds two arguments, the stored file and its decoded copy, which is why the script
    // reads pairs at 3 + 2 * i and 4 + 2 * i after the width and height.
    for (const QString& f : files) {
        // The copy ends in ".dcm.plain", so it lies beside the stored slice without matching the
        // "*.dcm" filter of SeriesFiles.
        const QString plain = f + QStringLiteral(".plain");
        const ToolResult d = RunTool("dcmdjpeg", {f, plain});
        // A failing tool gives a one-line list holding its output; the comparison with Expected
        // then fails and prints the cause.
        if (d.code != 0)
            return {QStringLiteral("<not decoded> ") + d.out};
        args << f << plain;
    }
    // The script recomputes the samples instead of reading them from a file, so its 37 * i + 5 has
    // to stay in step with ct::Slice. For slice 2 of a 16 x 12 volume the last sample is (105 +
    // 143 + 79) % 4000 + 100 = 427, stored low byte first as 171, 1. Two bytes per sample keep the
    // length even, so no DICOM padding byte can upset the comparison.
    const ToolResult r = Python(QStringLiteral(R"(import sys, pydicom
w, h = int(sys.argv[1]), int(sys.argv[2])
for i in range((len(sys.argv) - 3) // 2):
    d = pydicom.dcmread(sys.argv[3 + 2 * i])
    plain = pydicom.dcmread(sys.argv[4 + 2 * i])
    exp = bytearray()
    for y in range(h):
        for x in range(w):
            v = (x * 7 + y * 13 + 37 * i + 5) % 4000 + 100
            exp += bytes((v & 255, v >> 8))
    print(d.file_meta.TransferSyntaxUID, d.Rows, d.Columns, d.InstanceNumber, plain.PixelData == bytes(exp))
)"),
                                args);
    if (r.code != 0)
        return {QStringLiteral("<unreadable> ") + r.out};
    return r.out.split('\n', Qt::SkipEmptyParts);
}

// The lines Summaries gives for a good series: JPEG-lossless syntax, rows before columns, instance
// numbers from 1. Expected(3, 16, 12) starts with "1.2.840.10008.1.2.4.70 12 16 1 True".
QStringList Expected(int count, int width, int height)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << QStringLiteral("1.2.840.10008.1.2.4.70 %1 %2 %3 True").arg(height).arg(width).arg(i + 1);
    return out;
}

} // namespace

// Three captures of one patient differ only in what lies beside their slices, so one scan shows
// the twin taken, the twin ignored and the capture skipped. The slice counts 3 and 2 tell the two
// imported rows apart.
TEST_F(Fixture, SingleCtEntryImportsEachCaptureWithItsOwnTwinOrNone)
{
    // A: DICOM slices with a projection twin that holds its capture file.
    const QString a = QDir(incoming).filePath("P1[20261217_100000]");
    ASSERT_TRUE(ct::WriteDicomSlices(a, 3, 16, 12));
    Keys(a, Volume(16, 12, 3));
    // Adds a key to the capture file the line above wrote; this dose value is what the memo of A's
    // row is checked for.
    Keys(a, {{"CT settings/DAP", "12.5"}});
    ProjTwin("P1[20261217_100000]", 3, true);
    // B: a twin without its capture file is no twin.
    const QString b = QDir(incoming).filePath("P1[20261217_110000]");
    ASSERT_TRUE(ct::WriteDicomSlices(b, 2, 16, 12));
    Keys(b, Volume(16, 12, 2));
    const QString bTwin = ProjTwin("P1[20261217_110000]", 2, false);
    // C: no capture file: not finished, left alone.
    const QString c = QDir(incoming).filePath("P1[20261217_120000]");
    ASSERT_TRUE(ct::WriteDicomSlices(c, 1, 16, 12));
    // Raised by hand so that the 0 checked after the scan shows the entry itself lowers it.
    e.view->Session().m_bImportBusy = 1;

    EXPECT_EQ(SearchIncomeFolderForCT(JobOf(e.view)), 0);
    WaitIdle();
    EXPECT_EQ(e.view->Session().m_bImportBusy, 0);
    EXPECT_EQ(e.view->Session().m_bCTImportBusy, 0);
    EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join('|').toStdString();

    // NewRows sorts by FILE_NAME, so A comes first only because its stamp sorts before B's. The
    // assertion on the size must stay fatal, since both elements are referenced next.
    const auto rows = NewRows("P1", "01");
    ASSERT_EQ(rows.size(), 2u);
    const Row& ra = rows[0];
    const Row& rb = rows[1];
    EXPECT_EQ(ra.imageNum, "3");
    EXPECT_EQ(rb.imageNum, "2");
    EXPECT_EQ(ra.memo, "ImageAndFluoroscopyAreaDoseProduct : 12.5");
    EXPECT_EQ(ra.modality, "CT");
    EXPECT_EQ(ra.sub, "00");
    EXPECT_EQ(ra.sop, ra.series + ".3") << "the volume's key is the series and its slice count";
    EXPECT_NE(ra.series, rb.series);
    EXPECT_NE(ra.study, rb.study);
    // The database path uses backslashes and is relative to the store; StoreFolder turns them into
    // slashes before joining it to the store's root.
    EXPECT_TRUE(ra.path.startsWith("P1\\") && ra.path.endsWith("\\CT3D\\")) << ra.path.toStdString();
    const QString folder = StoreFolder(ra);
    const QStringList files = SeriesFiles(folder, ra.name);
    EXPECT_EQ(Summaries(files, 16, 12), Expected(3, 16, 12));
    for (const QString& f : files)
        EXPECT_EQ(imp::CleanErrors(f), QSet<QString>()) << f.toStdString();
    EXPECT_EQ(SeriesFiles(StoreFolder(rb), rb.name).size(), 2);

    // A's projections and project file beside its series; B has none and its twin is left as it was.
    ASSERT_FALSE(ra.projectIni.isEmpty());
    // PROJECTINI holds the bare name without an extension: the frames add "_0000.raw" and so on,
    // the project file adds ".ini".
    EXPECT_EQ(ra.projectIni.size(), 14);
    for (int j = 0; j < 3; ++j)
        EXPECT_TRUE(QFileInfo(QDir(folder).filePath(QString::asprintf("%s_%04d.raw", qPrintable(ra.projectIni), j))).isFile());
    // The count comes from the twin's CaptureInfo.ini, where ProjTwin wrote its three frames, so
    // this shows that the project file carries the twin's settings.
    EXPECT_EQ(tz::IniFile::ReadInt(QDir(folder).filePath(ra.projectIni + ".ini"), "CT settings", "ImageCount", 0), 3);
    EXPECT_EQ(rb.projectIni, "");
    EXPECT_EQ(QDir(bTwin).entryList(QDir::Files).size(), 2);
    // The imported folders stay, empty; the unfinished one is untouched.
    EXPECT_TRUE(QDir(a).isEmpty());
    EXPECT_TRUE(QDir(b).isEmpty());
    EXPECT_TRUE(QDir(QDir(projRoot).filePath("P1[20261217_100000]")).isEmpty());
    EXPECT_TRUE(QFileInfo(QDir(c).filePath("0000.dcm")).isFile());

    // The patient is examined and the panel lists the volumes.
    EXPECT_EQ(Db("SELECT PATIENT_MATCH FROM patient WHERE PATIENT_ID = 'P1'"), "Y");
    // The row's file name begins with the date, so its first eight characters must equal the
    // patient's last study date.
    EXPECT_EQ(Db("SELECT LAST_STUDY_DATE FROM patient WHERE PATIENT_ID = 'P1'"), ra.name.left(8));
    EXPECT_TRUE(launch::WaitUntil([&] { return Listed(ra.sop) && Listed(rb.sop); }));
}

// Here the slices lie directly in the incoming folder, not in a "<chart>[<time>]" subfolder, so no
// chart number can be read from a folder name.
TEST_F(Fixture, SingleCtReconstructionCaseImportsTheSliceFolderItselfAndKeepsIt)
{
    const QString slice = incoming;
    ASSERT_TRUE(ct::WriteDicomSlices(slice, 2, 16, 12));
    Keys(slice, Volume(16, 12, 2));
    // Names the patient in place of the bracketed folder name; the row is looked up under this
    // chart number.
    Keys(slice, {{"Patient Info/ChartNo", "P1"}});
    imp::Write(QDir(slice).filePath("recon.log"), "kept");
    // A loose frame without a capture file: the import deletes it from the projection root, yet
    // the row gets no project name.
    imp::Write(QDir(projRoot).filePath("0000.raw"), "p");
    QDir().mkpath(QDir(projRoot).filePath("sub"));
    // Has to be raised before the scan to set up the reconstruction case; the scan is expected to
    // lower it again.
    e.view->Session().m_bCTReconBusy = 1;

    SearchIncomeFolderForCT(JobOf(e.view));
    WaitIdle();
    EXPECT_EQ(e.view->Session().m_bCTReconBusy, 0);
    const auto rows = NewRows("P1", "01");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].imageNum, "2");
    EXPECT_EQ(rows[0].projectIni, "");
    // Only the slices and the capture file go: the reconstruction's folder keeps the rest.
    EXPECT_EQ(QDir(slice).entryList(QDir::Files), QStringList{"recon.log"});
    EXPECT_EQ(QDir(projRoot).entryList(QDir::Files), QStringList());
    EXPECT_TRUE(QFileInfo(QDir(projRoot).filePath("sub")).isDir()) << "files only are deleted";
}

TEST_F(Fixture, AnOrderStudyIsReusedButEveryCaptureHasItsOwnSeriesAndKey)
{
    {
        CListCtrlPat* list = e.tabs->SelPatForm()->PatientList();
        const int i = list->FindRecord("P1");
        ASSERT_GE(i, 0);
        // The study UID is put into the patient list's record in memory, not into the database,
        // and the import must pick it up from there.
        list->Record(i)->STUDY_INSTANCE_UID = "1.2.410.200.7.1";
    }
    for (const char* name : {"P1[a]", "P1[b]"}) {
        const QString f = QDir(incoming).filePath(name);
        ASSERT_TRUE(ct::WriteDicomSlices(f, 1, 8, 8));
        Keys(f, Volume(8, 8, 1));
    }
    SearchIncomeFolderForCT(JobOf(e.view));
    WaitIdle();
    const auto rows = NewRows("P1", "01");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].study, "1.2.410.200.7.1");
    EXPECT_EQ(rows[1].study, "1.2.410.200.7.1");
    EXPECT_NE(rows[0].series, rows[1].series);
    EXPECT_NE(rows[0].sop, rows[1].sop);
    // The trailing dot matters: it catches a series UID made by appending a part to the order's
    // study UID.
    EXPECT_FALSE(rows[0].series.startsWith("1.2.410.200.7.1.")) << "the series is the capture's own";
    // The slice file is checked as well as the row, since the two could disagree. value(0) gives
    // an empty path if no slice was stored, so the test fails instead of crashing.
    EXPECT_EQ(imp::PyDicom(SeriesFiles(StoreFolder(rows[0]), rows[0].name).value(0), "d.StudyInstanceUID"),
              "1.2.410.200.7.1");
}

TEST_F(Fixture, ASliceThatCannotBeStoredSetsTheCaptureAsideAndLeavesNothingInTheStore)
{
    // Three slices counted, the third one short of its samples.
    const QString f = QDir(incoming).filePath("P1[short]");
    ASSERT_TRUE(ct::WriteDicomSlices(f, 2, 16, 12));
    // A 16 x 12 slice needs 384 bytes of samples and this file has 200 bytes in total. With it the
    // folder holds the three slices the capture file announces, so the failure comes from the bad
    // slice and not from a wrong count.
    imp::Write(QDir(f).filePath("0002.dcm"), QByteArray(200, 'x'));
    Keys(f, Volume(16, 12, 3));
    const QString twin = ProjTwin("P1[short]", 2, true);

    SearchIncomeFolderForCT(JobOf(e.view));
    WaitIdle();
    EXPECT_TRUE(NewRows("P1", "01").empty());
    const QString errorFile = QDir(f).filePath("Error_CaptureInfo.ini");
    ASSERT_TRUE(QFileInfo(errorFile).isFile());
    EXPECT_EQ(tz::IniFile::ReadString(errorFile, "Error", "Reason"), "Dicom file save failed");
    // The twin is marked along with the slice folder, so both halves of the capture show the
    // failure.
    EXPECT_TRUE(QFileInfo(QDir(twin).filePath("Error_CaptureInfo.ini")).isFile());
    EXPECT_TRUE(Boxes().contains(GetMultiString(19, 48))) << Boxes().join('|').toStdString();
    EXPECT_EQ(e.view->Session().m_bCTImportBusy, 0);
    // Nothing of the capture is in the store, and the capture is whole where the program left it.
    QStringList stored;
    QDirIterator it(e.store.path(), {"*.dcm"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        // CT series are stored below a CT3D folder, so other DICOM files in the store do not
        // count.
        if (p.contains("/CT3D/"))
            stored << p;
    }
    EXPECT_EQ(stored, QStringList());
    EXPECT_EQ(QDir(f).entryList({"*.dcm"}, QDir::Files).size(), 3);
}

TEST_F(Fixture, AnUnknownPatientOrAFolderWithoutChartNumberImportsNothing)
{
    const QString unknown = RawCapture("NOBODY[1]", 8, 8, 1);
    const QString noBracket = RawCapture("P1", 8, 8, 1);
    // This call must come before the one with the unknown patient: it fails without a message box,
    // which can only be seen while no other box has been recorded.
    ASSERT_TRUE(InputImageForFaceCT(JobOf(e.view), noBracket, QString()) == false);
    EXPECT_TRUE(Boxes().isEmpty());
    EXPECT_FALSE(InputImageForFaceCT(JobOf(e.view), unknown, QString()));
    EXPECT_TRUE(Boxes().contains(GetMultiString(19, 45)));
    EXPECT_EQ(e.view->Session().m_bCTImportBusy, 0);
    EXPECT_TRUE(QFileInfo(QDir(unknown).filePath("CaptureInfo.ini")).isFile()) << "tried again by a later scan";
    EXPECT_TRUE(NewRows("NOBODY", "01").empty());
}

TEST_F(Fixture, FaceCtImportStoresTheSeriesTheFaceScanAndTheProjections)
{
    const QString name = "P1[20261217_130000]";
    // RawCapture writes these keys after the volume's own, so this exposure time replaces 14.5.
    // The value lies just above the half and must reach the DICOM file as the whole number 15.
    const QString f = RawCapture(name, 16, 12, 3,
                                 {{"CT settings/Exposure_time", "14.50000001"},
                                  {"Patient Info/PhysicianName", "Dr^Who"},
                                  {"PatientInfo/Hospital", "Seoul Clinic"}});
    imp::Write(QDir(f).filePath("Face/0000.trd"), "face mesh");
    QImage picture(24, 16, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(QDir(f).filePath("Face/0000.bmp"), "BMP"));
    const QString twin = ProjTwin(name, 2, true);
    // With this setting on and no dose value in the capture file, the memo gives the field of view
    // instead of the dose.
    tz::IniFile::WriteString(mainIni, "SETTING", "ShowCTInfo", "1");

    ASSERT_TRUE(InputImageForFaceCT(JobOf(e.view), f, twin));
    WaitIdle();
    EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join('|').toStdString();
    const auto ctRows = NewRows("P1", "01");
    const auto faceRows = NewRows("P1", "10");
    ASSERT_EQ(ctRows.size(), 1u);
    ASSERT_EQ(faceRows.size(), 1u);
    const Row& c = ctRows[0];
    const Row& face = faceRows[0];
    EXPECT_EQ(c.imageNum, "3");
    // 16 columns x 0.25 mm give 4; 3 slices x 0.25 mm give 0.75, which is cut to 0 and not rounded
    // to 1.
    EXPECT_EQ(c.memo, "FOV 4 x 0, Voxel 0.25mm");
    EXPECT_EQ(c.projectIni.size(), 14);
    EXPECT_EQ(face.name, c.name);
    EXPECT_EQ(face.path, c.path);
    EXPECT_EQ(face.imageNum, "1");
    EXPECT_EQ(face.study, "") << "the face row carries no study";
    // The face row's key is built on the CT series UID but must differ from the volume's key, as
    // both rows are stored for the same capture.
    EXPECT_TRUE(face.sop.startsWith(c.series + ".")) << face.sop.toStdString();
    EXPECT_NE(face.sop, c.sop);
    EXPECT_EQ(e.view->Session().m_strFovClass, "02");

    const QString folder = StoreFolder(c);
    const QStringList files = SeriesFiles(folder, c.name);
    EXPECT_EQ(Summaries(files, 16, 12), Expected(3, 16, 12));
    EXPECT_EQ(imp::CleanErrors(files.value(0)), QSet<QString>());
    EXPECT_EQ(imp::PyDicom(files.value(0), "d.ReferringPhysicianName, d.ExposureTime, d.InstitutionName"),
              "Dr^Who 15 Seoul Clinic");
    EXPECT_TRUE(QFileInfo(QDir(folder).filePath(c.name + ".trd")).isFile());
    EXPECT_TRUE(QFileInfo(QDir(folder).filePath(c.name + ".bmp")).isFile());
    // The twin has two frames numbered from 0, so _0001 is the last one.
    EXPECT_TRUE(QFileInfo(QDir(folder).filePath(c.projectIni + "_0001.raw")).isFile());
    EXPECT_TRUE(QFileInfo(QDir(folder).filePath(c.projectIni + ".ini")).isFile());
    // The capture's folders are gone; the current CT header is this series'.
    EXPECT_FALSE(QFileInfo::exists(f));
    EXPECT_FALSE(QFileInfo::exists(twin));
    EXPECT_EQ(e.view->Session().m_CTHeader.SeriesInstanceUID, c.series);
    // Characters 8 to 13 of the file name are the time, after the eight of the date, so the header
    // and the name must come from the same moment.
    EXPECT_EQ(e.view->Session().m_CTHeader.StudyTime, c.name.mid(8, 6));
    EXPECT_EQ(e.tabs->SelPatForm()->ImageList()->m_strFaceBasePath, QDir(folder).filePath(c.name));
    EXPECT_TRUE(launch::WaitUntil([&] { return Listed(c.sop) && Listed(face.sop); }));
    EXPECT_EQ(Db("SELECT PATIENT_MATCH FROM patient WHERE PATIENT_ID = 'P1'"), "Y");
}

TEST_F(Fixture, FaceScanWithoutSlicesGivesOnlyTheFaceRow)
{
    // Puts known old values in place, so that an unwanted patient update would show as a changed
    // date.
    ASSERT_TRUE(e.bdb.db.Execute("UPDATE patient SET PATIENT_MATCH = 'N', LAST_STUDY_DATE = '20000101' WHERE PATIENT_ID = 'P1'"));
    const QString name = "P1[faceonly]";
    const QString f = RawCapture(name, 8, 8, 0);
    imp::Write(QDir(f).filePath("Face/0000.trd"), "face mesh");  // no picture: still stored
    const QString twin = ProjTwin(name, 2, true);
    ASSERT_TRUE(InputImageForFaceCT(JobOf(e.view), f, twin));
    WaitIdle();
    EXPECT_TRUE(NewRows("P1", "01").empty());
    const auto face = NewRows("P1", "10");
    ASSERT_EQ(face.size(), 1u);
    EXPECT_EQ(Db("SELECT LAST_STUDY_DATE FROM patient WHERE PATIENT_ID = 'P1'"), "20000101") << "no patient update";
    // Two frames and the capture file: the twin is complete.
    EXPECT_EQ(QDir(twin).entryList(QDir::Files).size(), 3) << "no projection moved";
    EXPECT_TRUE(launch::WaitUntil([&] { return Listed(face[0].sop); }));
    for (const IMAGE_TABLE& t : e.tabs->SelPatForm()->Images())
        if (t.SOPINSTANCE_UID == face[0].sop) {
            // The image number is 0 here, against 1 in the test above, where the scan came with a
            // picture.
            EXPECT_EQ(t.IMAGE_NUM, "0");
            EXPECT_EQ(t.TYPE_NAME, "3D-FACE");
        }
}

TEST_F(Fixture, MultiCtEntrySetsAsideFailedCapturesAndAnswersOnce)
{
    // A failed one, marked in its projection twin although its slice folder still has its capture file.
    const QString failedA = RawCapture("P1[fa]", 8, 8, 1);
    // The twin gets no capture file, only the error file written next, so the mark there is the
    // sole sign of failure.
    ProjTwin("P1[fa]", 1, false);
    Keys(QDir(projRoot).filePath("P1[fa]"), {{"Error/Reason", "x"}}, "Error_CaptureInfo.ini");
    // A failed one marked in the slice folder (the face scan import marks only there).
    const QString failedB = QDir(incoming).filePath("P1[fb]");
    imp::Write(QDir(failedB).filePath("0000.raw"), ct::Slice(8, 8, 0));
    Keys(failedB, {{"Error/Reason", "Dicom save failed"}}, "Error_CaptureInfo.ini");
    // A good one.
    RawCapture("P1[good]", 8, 8, 2);
    e.view->Session().m_bImportBusy = 1;

    EXPECT_EQ(SearchIncomeFolderForMultiCT(JobOf(e.view), 0), 1);
    WaitIdle();
    EXPECT_EQ(e.view->Session().m_bImportBusy, 0);
    // The backup root lies beside the work folder, not in it: for /data/store/Temp it is
    // /data/store/QMZTESK_Temp. Each capture keeps its slice and proj parts apart below it.
    const QString root = QDir(QFileInfo(work).absolutePath()).filePath("QMZTESK_Temp");
    EXPECT_EQ(e.view->Session().m_strBackupRoot, root);
    EXPECT_TRUE(QFileInfo(QDir(root).filePath("P1[fa]/slice/0000.raw")).isFile());
    EXPECT_TRUE(QFileInfo(QDir(root).filePath("P1[fa]/slice/CaptureInfo.ini")).isFile());
    EXPECT_TRUE(QFileInfo(QDir(root).filePath("P1[fa]/proj/Error_CaptureInfo.ini")).isFile());
    EXPECT_TRUE(QFileInfo(QDir(root).filePath("P1[fb]/slice/Error_CaptureInfo.ini")).isFile());
    EXPECT_TRUE(QDir(failedA).isEmpty()) << "the emptied folder stays";
    ASSERT_EQ(NewRows("P1", "01").size(), 1u) << "only the good capture is imported";
    EXPECT_TRUE(LogHas("[IPC_TESK_END]"));
    EXPECT_FALSE(LogHas("[IPC_TESK_FAIL]"));

    // A scan with a study that fails answers "[IPC_TESK_FAIL]" once, whatever else went in.
    RawCapture("NOBODY[x]", 8, 8, 1);
    RawCapture("P1[good2]", 8, 8, 1);
    EXPECT_EQ(SearchIncomeFolderForMultiCT(JobOf(e.view), 0), 1) << "the last import's result";
    WaitIdle();
    int fails = 0;
    // The log still holds the first scan's lines, but that scan was shown to write no failure, so
    // the one counted here belongs to the second scan.
    for (const QString& l : LogLines())
        fails += l.contains("[IPC_TESK_FAIL]") ? 1 : 0;
    EXPECT_EQ(fails, 1);
    EXPECT_EQ(NewRows("P1", "01").size(), 2u);
}

TEST_F(Fixture, MultiCtEntryScansTheProgramFolderWorkFolderWithFileTypeOne)
{
    e.view->m_Cfg.m_nFileType = 1;
    e.view->m_Cfg.m_strNfsPath = e.view->m_Cfg.m_strImagePath;
    const QString programWork = QDir(tz::ProgramFolder()).filePath("Temp");
    const QString slice = QDir(programWork).filePath("slice/P1[ft1]");
    for (int i = 0; i < 2; ++i)
        imp::Write(QDir(slice).filePath(QString::asprintf("%04d.raw", i)), ct::Slice(8, 8, i));
    Keys(slice, Volume(8, 8, 2));
    // The single entry keeps to the store's work folder.
    SearchIncomeFolderForCT(JobOf(e.view));
    EXPECT_TRUE(QFileInfo(QDir(slice).filePath("CaptureInfo.ini")).isFile());
    SearchIncomeFolderForMultiCT(JobOf(e.view), 0);
    WaitIdle();
    e.view->m_Cfg.m_nFileType = 0;
    EXPECT_FALSE(QFileInfo::exists(slice));
    EXPECT_EQ(NewRows("P1", "01").size(), 1u);
    // This folder lies in the program's folder, outside the scratch store, so the test has to
    // remove it itself. The checks above are non-fatal, so a failed one does not skip this step.
    QDir(programWork).removeRecursively();
}

TEST_F(Fixture, WithSendCtDicomEveryStoredSliceGoesToTheFirstNodeUnderThePatientsName)
{
    QTemporaryDir received;
    DicomPeer peer;
    // The slices go as they are stored, JPEG-lossless.
    ASSERT_TRUE(peer.Start("storescp", {"-v", "+xa", "-od", received.path()}));
    CONFIG_INFO& cfg = e.view->m_Cfg;
    cfg.m_bSendCTDicom = 1;
    cfg.m_strDicomServerIP[0] = "127.0.0.1";
    cfg.m_nDicomServerPort[0] = peer.Port();
    cfg.m_strDicomServerAE[0] = "STORESCP";
    cfg.m_strDicomMyAE[0] = "TESKCLIENT";
    const QString f = RawCapture("P1[send]", 16, 12, 3);

    ASSERT_TRUE(InputImageForFaceCT(JobOf(e.view), f, QString()));
    WaitIdle();
    const auto rows = NewRows("P1", "01");
    ASSERT_EQ(rows.size(), 1u);
    QStringList got;
    // The wait refills got on each try, so a timeout prints the files that did arrive.
    ASSERT_TRUE(launch::WaitUntil([&] {
        got = QDir(received.path()).entryList(QDir::Files, QDir::Name);
        return got.size() == 3;
    })) << got.join(' ').toStdString();
    QStringList summary;
    for (const QString& g : got)
        summary << imp::PyDicom(QDir(received.path()).filePath(g), "d.PatientName, d.SeriesInstanceUID, d.InstanceNumber");
    // The order of the received file names need not be the slice order, so the summaries are
    // sorted. The lines differ only in the instance number, and sorting as text matches number
    // order only below ten slices.
    summary.sort();
    QStringList expected;
    for (int i = 1; i <= 3; ++i)
        expected << QStringLiteral("Test Patient %1 %2").arg(rows[0].series).arg(i);
    EXPECT_EQ(summary, expected);
    EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join('|').toStdString();
}
