// CT captures from the capture program to the store, the rows and the image list: the CT button of the real main
// view starts a stand-in capture program, which makes its capture in the work folder as the program does and
// reports it through the channel; the view imports it, answers and counts it.
#include "CtTestCommon.h"
#include "acquisition_import2d/CaptureProgramFixture.h"

#include "CapCountData.h"
#include "CaptureCount.h"

#include <QDate>

namespace {

// Drives a whole capture through the CT button. Options are set before Click, since the click
// starts the program that reads them. After that the tests wait for the answers and the view's
// jobs before they read the rows and the store.
class CtCapture : public CaptureProgramFixture {
protected:
    // An ARC-Z device, whose CT button starts "ARCZ-Capture.exe".
    void Open() { CaptureProgramFixture::Open(QStringLiteral("ARCZ-Capture.exe"), {{QLatin1String(kModeKey), "ARC-Z"}}); }
    std::vector<ct::Row> NewRows(const char* type) { return ct::ReadNewRows(e.bdb.db, "P1", QLatin1String(type)); }
    QString Folder(const ct::Row& r) const { return ct::StoreFolderOf(e.store.path(), r); }
    bool Listed(const QString& uid) const { return ct::IsListed(e.tabs->SelPatForm(), uid); }
};

} // namespace

TEST_F(CtCapture, CtButtonCaptureWithFaceScanProjectionsAndCephalogramsIsStoredListedAndAnswered)
{
    // An ASSERT inside Open leaves only Open, so the macro is needed to end the test when the
    // set-up fails.
    ASSERT_NO_FATAL_FAILURE(Open());
    // The capture asks for the cephalograms of the CT.
    tz::IniFile::WriteString(QDir(home).filePath("ReconParamCT.ini"), "Imaging", "CephImage", "1");
    Option("Make", "ct");
    Option("CaptureTo", incoming);
    Option("ProjTo", projRoot);
    Option("Count", "4");
    Option("Width", "16");
    Option("Height", "12");
    Option("ProjFrames", "3");
    Option("Face", "1");
    Option("Send", "[IPC_MULTI_CT__]");
    Option("AwaitMs", "120000");
    ASSERT_NO_FATAL_FAILURE(Click(kTbCT));

    // The order counts: the receipt comes first and the end last. Work of the view may still be
    // running after the last answer, hence the wait that follows.
    EXPECT_EQ(Answers(120000), (QStringList{"[IPC_TESK_RECV] Patient ID = P1", "[IPC_TESK_END] Patient ID = P1"}));
    WaitViewJobs(e.view);
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());

    const auto ctRows = NewRows("01");
    const auto faceRows = NewRows("10");
    const auto cephRows = NewRows("04");
    ASSERT_EQ(ctRows.size(), 1u);
    ASSERT_EQ(faceRows.size(), 1u);
    const ct::Row& c = ctRows[0];
    EXPECT_EQ(c.imageNum, "4");
    EXPECT_EQ(c.modality, "CT");
    const QString folder = Folder(c);
    // Sorted by name, so that index 3 is the fourth slice, whose InstanceNumber is 4. If there
    // were fewer, value(3) would give an empty name instead of failing an index check.
    QStringList slices = QDir(folder).entryList({c.name + "_*.dcm"}, QDir::Files, QDir::Name);
    EXPECT_EQ(slices.size(), 4);
    // The transfer syntax is JPEG Lossless with first-order prediction, so the slices are stored
    // compressed. Height 12 and Width 16 come back as Rows and Columns.
    EXPECT_EQ(imp::PyDicom(QDir(folder).filePath(slices.value(3)),
                           "d.file_meta.TransferSyntaxUID, d.Rows, d.Columns, d.InstanceNumber, d.PatientID"),
              "1.2.840.10008.1.2.4.70 12 16 4 P1");
    EXPECT_TRUE(QFileInfo(QDir(folder).filePath(c.name + ".trd")).isFile());
    // The 14-character name in the CT row is what links it to its projections: the frames add
    // _0000 to _0002 to it and the settings file adds .ini.
    ASSERT_EQ(c.projectIni.size(), 14);
    for (int j = 0; j < 3; ++j)
        EXPECT_TRUE(QFileInfo(QDir(folder).filePath(QString::asprintf("%s_%04d.raw", qPrintable(c.projectIni), j))).isFile());
    EXPECT_TRUE(QFileInfo(QDir(folder).filePath(c.projectIni + ".ini")).isFile());
    // The cephalograms of the CT: lateral and frontal beside it.
    ASSERT_EQ(cephRows.size(), 2u);
    EXPECT_EQ(cephRows[0].sub, "00");
    EXPECT_EQ(cephRows[1].sub, "01");
    EXPECT_EQ(cephRows[0].modality, "DX");
    for (const ct::Row& r : cephRows)
        EXPECT_TRUE(QFileInfo(QDir(Folder(r)).filePath(r.name)).isFile()) << r.name.toStdString();

    EXPECT_EQ(e.bdb.Value("SELECT PATIENT_MATCH FROM patient WHERE PATIENT_ID = 'P1'"), "Y");
    // The list can be filled after the rows are written, so this waits instead of checking once.
    EXPECT_TRUE(launch::WaitUntil([&] { return Listed(c.sop) && Listed(faceRows[0].sop); }));
    // The capture's folders are gone from the work folder.
    const QStringList made = Logged("made");
    // The program logged the one folder it made. The second check looks for the same folder name
    // under the projection root, so neither half of the capture may stay behind.
    ASSERT_EQ(made.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(made[0]));
    EXPECT_FALSE(QFileInfo::exists(QDir(projRoot).filePath(QFileInfo(made[0]).fileName())));
}

// This text is taken without any reply, so the program is told not to wait and the test has to
// find the end of the import in another way.
TEST_F(CtCapture, FalmeroTextImportsASingleCtOfDicomSlices)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    Option("Make", "ct-dcm");
    Option("CaptureTo", incoming);
    Option("Count", "3");
    Option("Width", "16");
    Option("Height", "16");
    Option("Send", "[IPC_FALMERO]");
    Option("AwaitMs", "0");
    ASSERT_NO_FATAL_FAILURE(Click(kTbCT));

    // No text ends this import: its row tells it ran.
    launch::WaitUntil([&] { return !NewRows("01").empty(); }, 120000);
    WaitViewJobs(e.view);
    const auto rows = NewRows("01");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].imageNum, "3");
    // No projections were asked for, so the row names none.
    EXPECT_EQ(rows[0].projectIni, "");
    EXPECT_EQ(QDir(Folder(rows[0])).entryList({rows[0].name + "_*.dcm"}, QDir::Files).size(), 3);
    EXPECT_EQ(Logged("sent"), QStringList{"[IPC_FALMERO]"});
    // Back at 0 the view is free for the next import; a value left standing here would mean that
    // it still counts as busy.
    EXPECT_EQ(e.view->Session().m_bImportBusy, 0);
    EXPECT_TRUE(launch::WaitUntil([&] { return Listed(rows[0].sop); }));
}

namespace {

// A KALSEN-C unit, whose CT button starts "KALSEN-CAPTURE.exe", with the face program and the STL converter in the
// program folder and captures counted.
class MultiCtCapture : public CaptureProgramFixture {
protected:
    // Adds to the base set-up what a study of several parts needs, and the options its tests have
    // in common. Each test then sets the contents of its own capture before the click.
    void Open()
    {
        CaptureProgramFixture::Open(QStringLiteral("KALSEN-CAPTURE.exe"), {{QLatin1String(kModeKey), "KALSEN-C"}});
        ASSERT_FALSE(launch::InstallStandIn(home, QStringLiteral("dcm2stl")).isEmpty());
        const QString face = QDir(home).filePath("V-LUMA/VLUMA_Face3D.exe");
        QDir().mkpath(QFileInfo(face).absolutePath());
        imp::Write(face, "#!/bin/sh\n# TZ-FILEVERSION=11.0.0.0\n");
        const QString ini = QDir(home).filePath("ViriVedoza.ini");
        tz::IniFile::WriteString(ini, "SETTING", "FaceCameraSave", "1");
        tz::IniFile::WriteString(ini, "Setting", "use_capture_count_record", "1");
        // Starts the counts from nothing, so that a "1" later on comes from this test's capture
        // alone.
        e.bdb.db.Execute("DELETE FROM capcount");
        Option("Make", "ct-dcm");
        Option("CaptureTo", incoming);
        Option("Send", "[IPC_MULTI_CT_1]");
        Option("AwaitMs", "120000");
    }
    std::vector<ct::Row> NewRows(const char* type) { return ct::ReadNewRows(e.bdb.db, "P1", QLatin1String(type)); }
    QString Folder(const ct::Row& r) const { return ct::StoreFolderOf(e.store.path(), r); }
    bool Listed(const QString& uid) const { return ct::IsListed(e.tabs->SelPatForm(), uid); }
    // The day's count of a kind, as stored.
    QString Counted(const char* word)
    {
        QString value;
        if (ReadCapCountValue(e.bdb.db, QDate::currentDate().toString("yyyyMMdd"), word, &value) != DB_FOUND)
            return QStringLiteral("<none>");
        return DecryptText(value);
    }
};

} // namespace

// One capture brings all the kinds at once, and each is expected under its own type code. The
// model, the face scan and the projections are looked for in the folder of the CT volume, while
// the cephalograms are found through the folder of their own rows.
TEST_F(MultiCtCapture, StudyWithModelScanCameraFaceScanProjectionsAndCephalogramsIsStoredCountedAndAnswered)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    tz::IniFile::WriteString(QDir(home).filePath("ReconParamKalsenCT.ini"), "Imaging", "CephImage", "1");
    Option("ProjTo", projRoot);
    Option("Count", "3");
    Option("Width", "16");
    Option("Height", "12");
    Option("ProjFrames", "2");
    Option("Face", "1");
    Option("Camera", "1");
    Option("Ceph", "1");
    Option("ModelScan", "1");
    ASSERT_NO_FATAL_FAILURE(Click(kTbCT));

    EXPECT_EQ(Answers(120000), (QStringList{"[IPC_TESK_RECV] Patient ID = P1", "[IPC_TESK_END] Patient ID = P1"}));
    WaitViewJobs(e.view);
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());

    const auto volume = NewRows("01");
    ASSERT_EQ(volume.size(), 1u);
    const ct::Row& v = volume[0];
    EXPECT_EQ(v.imageNum, "3");
    const QString folder = Folder(v);
    EXPECT_EQ(QDir(folder).entryList({v.name + "_*.dcm"}, QDir::Files).size(), 3);
    // File numbers start at 0 and instance numbers at 1, so _0002 is the third slice. The class
    // UID is CT Image Storage.
    EXPECT_EQ(imp::PyDicom(QDir(folder).filePath(v.name + "_0002.dcm"), "d.SOPClassUID, d.PatientID, d.InstanceNumber"),
              "1.2.840.10008.5.1.4.1.1.2 P1 3");
    const auto stl = NewRows("11");
    ASSERT_EQ(stl.size(), 1u);
    EXPECT_TRUE(QFileInfo(QDir(folder).filePath(stl[0].name)).isFile());
    EXPECT_EQ(NewRows("06").size(), 3u);
    const auto face = NewRows("10");
    ASSERT_EQ(face.size(), 1u);
    EXPECT_TRUE(QFileInfo(QDir(folder).filePath(face[0].name + ".trd")).isFile());
    ASSERT_EQ(v.projectIni.size(), 14);
    // With two frames, _0001 is the last one.
    EXPECT_TRUE(QFileInfo(QDir(folder).filePath(v.projectIni + "_0001.raw")).isFile());
    EXPECT_TRUE(QFileInfo(QDir(folder).filePath(v.projectIni + ".ini")).isFile());
    // The cephalograms that came with the CT.
    const auto ceph = NewRows("04");
    ASSERT_EQ(ceph.size(), 2u);
    for (const ct::Row& r : ceph)
        EXPECT_TRUE(QFileInfo(QDir(Folder(r)).filePath(r.name)).isFile()) << r.name.toStdString();
    // 16 voxels of 0.25 mm: a small field of view, counted once.
    EXPECT_EQ(Counted("ct_fov"), "1");
    EXPECT_TRUE(launch::WaitUntil([&] { return Listed(v.sop) && Listed(stl[0].sop) && Listed(face[0].sop); }));
}

// A study without slices: no volume row may be made, yet the capture is answered in the same way
// and still counted once.
TEST_F(MultiCtCapture, StudyOfScoutsAndAFaceScan)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    Option("Count", "0");
    Option("Scout", "1");
    Option("Scouts", "3");
    Option("ImageType", "3");
    Option("Face", "1");
    ASSERT_NO_FATAL_FAILURE(Click(kTbCT));

    EXPECT_EQ(Answers(120000), (QStringList{"[IPC_TESK_RECV] Patient ID = P1", "[IPC_TESK_END] Patient ID = P1"}));
    WaitViewJobs(e.view);
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
    const auto scouts = NewRows("04");
    ASSERT_EQ(scouts.size(), 3u);
    for (const ct::Row& s : scouts) {
        // Scouts share type code 04 with the cephalograms of a CT and are told apart by sub code
        // 03, where those have 00 and 01.
        EXPECT_EQ(s.sub, "03");
        EXPECT_EQ(imp::PyDicom(QDir(Folder(s)).filePath(s.name), "d.Modality, d.Rows, d.Columns"), "DX 16 24");
    }
    EXPECT_EQ(NewRows("10").size(), 1u);
    EXPECT_TRUE(NewRows("01").empty());
    EXPECT_EQ(Counted("ct_fov"), "1");
}
