// The multi CT capture import in the real main view on a scratch database: the study's identification, scouts,
// slices and volume row, model scan, camera pictures, face scan and projections, each failure with its mark, reply
// and set-aside, and the entry's scan, reconstruction case and capture count.
#include "CtTestCommon.h"
#include "acquisition_launch/LaunchTestCommon.h"

#include "CapCountData.h"
#include "CaptureCount.h"
#include "CaptureInfoFile.h"
#include "MultiCtImport.h"
#include "Paths.h"

#include <QDateTime>
#include <QImage>
#include <QThread>

#include <set>

namespace {

using KeyList = std::vector<std::pair<QString, QString>>;

// ---- pieces ----

TEST(MultiCtPieces, PatientIdOfAStudy)
{
    // For a refused row, id is only a placeholder: the test then expects the output string to keep
    // the value it had before the call.
    struct Case {
        const char* folder;
        bool recon;
        const char* chartNo;
        bool ok;
        const char* id;
    };
    // The ID is the text before the last bracket of the folder's own name, with blanks trimmed:
    // 12345[HONG][2] gives 12345[HONG]. A bracket in a parent folder does not count, and ".." is
    // refused because it would lead out of the patient's place in the store. In the reconstruction
    // case the folder name is ignored, so 99[x] with ChartNo P7 gives P7.
    const Case cases[] = {
        {"/w/Temp/slice/12345 [HONG]", false, "", true, "12345"},
        {"/w/Temp/slice/12345[HONG][2]", false, "", true, "12345[HONG]"},
        // No ID, or one that is no single folder of the store: refused.
        {"/w/Temp/slice/[HONG]", false, "", false, ""},
        {"/w/Temp/slice/   [HONG]", false, "", false, ""},
        {"/w/Temp/slice/HONG", false, "", false, ""},
        {"/w/Temp/sl[ice/HONG", false, "", false, ""},
        {"/w/Temp/slice/..[x]", false, "", false, ""},
        // The reconstruction's own output names its patient in ChartNo, blanks kept.
        {"/w/Temp/slice", true, " 123", true, " 123"},
        {"/w/Temp/slice/99[x]", true, "P7", true, "P7"},
        {"/w/Temp/slice", true, "", false, ""},
        {"/w/Temp/slice", true, "a\\b", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        // The starting value shows that a refusal leaves the caller's string alone; a function
        // that cleared it first would fail here.
        QString id = "unchanged";
        EXPECT_EQ(multict::StudyPatientId(c.folder, c.recon, c.chartNo, &id), c.ok);
        EXPECT_EQ(id, c.ok ? QString(c.id) : QString("unchanged"));
    }
}

// NewRecon chooses between two spellings of the section names. Only the text 1 selects the
// spelling without a blank; 10, true, 0 and a missing key all select the one with a blank, so a
// numeric or boolean reading of the key would break two of these rows.
TEST(MultiCtPieces, SectionNamesFollowNewReconExactly)
{
    QTemporaryDir dir;
    struct Case {
        const char* newRecon; // nullptr: no key
        const char* ct;
        const char* patient;
    };
    const Case cases[] = {
        {"1", "CTSettings", "PatientInfo"},
        {"10", "CT settings", "Patient Info"},
        {"true", "CT settings", "Patient Info"},
        {"0", "CT settings", "Patient Info"},
        {nullptr, "CT settings", "Patient Info"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.newRecon ? c.newRecon : "(none)");
        const QString file = dir.filePath("CaptureInfo.ini");
        QFile::remove(file);
        QByteArray text;
        if (c.newRecon)
            text += QByteArray("[Recon]\r\nNewRecon=") + c.newRecon + "\r\n";
        // The file holds just one spelling of each section. Reading the wrong one would find no
        // Scout, Width or Name at all, so the value checks below prove the choice as well as the
        // two section names do.
        text += QByteArray("[") + c.ct + "]\r\nScout=1\r\nImageType=3\r\nWidth=20\r\nHeight=10\r\nKVP=90\r\n";
        text += QByteArray("[") + c.patient + "]\r\nName=Hong\r\nChartNo= 55\r\n";
        text += "[ReconSettings]\r\nModelScan=1\r\n";
        imp::Write(file, text);
        const multict::STUDY_SETTINGS s = multict::ReadStudySettings(dir.path());
        // Case is ignored in this comparison, so a different capitalisation of the section name
        // passes while a missing or extra blank does not.
        EXPECT_EQ(s.ctSection.toLower(), QString(c.ct).toLower());
        EXPECT_EQ(s.patientSection.toLower(), QString(c.patient).toLower());
        EXPECT_EQ(s.scout, 1);
        EXPECT_EQ(s.imageType, 3);
        EXPECT_EQ(s.width, 20);
        EXPECT_EQ(s.height, 10);
        EXPECT_EQ(s.kvp, 90);
        EXPECT_EQ(s.name, "Hong");
        // The file has a blank before 55. Trimming here lets the test pass whether or not the ini
        // reader keeps that blank.
        EXPECT_EQ(s.chartNo.trimmed(), "55");
        EXPECT_EQ(s.modelScan, 1) << "ModelScan is always read from [ReconSettings]";
    }
}

// Checks the volume memo and the capture kind together because both rest on the same two lengths:
// volume size times voxel size, and slice count times voxel size. The kind does not depend on the
// show switch, while the memo is empty without it.
TEST(MultiCtPieces, MemoAndCaptureKind)
{
    struct Case {
        int volumeX;
        const char* voxel;
        int slices;
        const char* dap;
        const char* exposure;
        bool show;
        const char* memo;
        const char* code;
        const char* word;
    };
    // 400 x 0.25 is 100 wide and gives ct_fov for 75 as well as 225 high. At 800 x 0.2 = 160 wide
    // the height decides: 500 x 0.2 = 100 gives ct_stich, 450 x 0.2 = 90 gives plain ct. A width
    // of 0 or an empty voxel size yields no memo but still counts as ct_fov. The kV, mA, seconds
    // and dose appear only with a DAP value, and 12.345678 seconds is shown rounded as 12.35.
    const Case cases[] = {
        {400, "0.25", 300, "", "7.5", true, "FOV 100 x 75, Voxel 0.25mm", "02", "ct_fov"},
        {400, "0.25", 900, "", "7.5", true, "FOV 100 x 225, Voxel 0.25mm", "02", "ct_fov"},
        {800, "0.2", 500, "", "7.5", true, "FOV 160 x 100, Voxel 0.20mm", "03", "ct_stich"},
        {800, "0.2", 450, "", "7.5", true, "FOV 160 x 90, Voxel 0.20mm", "00", "ct"},
        {640, "0.2", 400, "123.4", "7.5", true, "FOV 128 x 80, Voxel 0.20mm, 90kV, 10mA, 7.50s, DAP 123.40dGy*cm2", "00",
         "ct"},
        {640, "0.2", 400, "1", "12.345678", true, "FOV 128 x 80, Voxel 0.20mm, 90kV, 10mA, 12.35s, DAP 1.00dGy*cm2",
         "00", "ct"},
        {640, "0.2", 400, "123.4", "7.5", false, "", "00", "ct"},
        {0, "0.2", 400, "", "7.5", true, "", "02", "ct_fov"},
        {640, "", 400, "", "7.5", true, "", "02", "ct_fov"},
        // A negative size is a huge one to the count.
        {800, "-0.2", 500, "", "7.5", true, "FOV -160 x -100, Voxel -0.20mm", "03", "ct_stich"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("%1 x %2 / %3 dap %4").arg(c.volumeX).arg(c.voxel).arg(c.slices).arg(c.dap).toStdString());
        multict::STUDY_SETTINGS s;
        s.volumeX = c.volumeX;
        s.voxelX = c.voxel;
        s.dap = c.dap;
        s.exposureTime = c.exposure;
        s.kvp = 90;
        s.ma = 10;
        EXPECT_EQ(multict::StudyMemo(s, c.show, c.slices), c.memo);
        const multict::CT_KIND kind = multict::CtKindOf(multict::FieldOfView(c.volumeX, c.voxel, c.slices));
        EXPECT_EQ(kind.code, c.code);
        EXPECT_EQ(kind.word, c.word);
    }
}

// ---- the import ----

// A 48 x 36 bitmap whose red value names it.
void WriteCameraBitmap(const QString& path, int red)
{
    // A bitmap is stored without loss, so the red value can be read back from the finished DICOM
    // file to tell which picture was taken. The numbers in use go up to 235 and so pass the modulo
    // unchanged.
    QImage picture(48, 36, QImage::Format_RGB888);
    picture.fill(QColor(red % 256, 40, 90));
    QDir().mkpath(QFileInfo(path).absolutePath());
    // A failed assertion here returns from this helper only; the calling test records the failure
    // and carries on.
    ASSERT_TRUE(picture.save(path, "BMP")) << path.toStdString();
}

struct Multi : ct::Fixture {
    QString program;

    void SetUp() override
    {
        ct::Fixture::SetUp();
        program = tz::ProgramFolder();
        // The entry test expects a count of exactly 1 for today, so counts left by earlier tests
        // must go first.
        e.bdb.db.Execute("DELETE FROM capcount");
    }
    void TearDown() override
    {
        // A trigger belongs to its table and outlives the test's rows. Dropping both here also
        // covers a test that stopped early at a failed assertion; otherwise the inserts of later
        // tests would be refused too. IF EXISTS makes it harmless for tests that created none.
        for (const char* t : {"tz_refuse_image", "tz_refuse_patient"})
            e.bdb.db.Execute(QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(QLatin1String(t)));
        ct::Fixture::TearDown();
    }

    // A study folder with DICOM slices "%04d.dcm" (16 x 12) and its CaptureInfo.ini, written last.
    QString Study(const QString& name, int slices, const KeyList& keys, const QString& under = QString())
    {
        const QString folder = QDir(under.isEmpty() ? incoming : under).filePath(name);
        QDir().mkpath(folder);
        if (slices > 0) {
            // EXPECT rather than ASSERT, because a fatal GoogleTest assertion can only be used in
            // a function that returns void.
            EXPECT_TRUE(ct::WriteDicomSlices(folder, slices, 16, 12));
            // What the CT unit's slices carry besides their pixels: one study and series of the patient.
            static int studies = 0;
            // The counter keeps the UIDs of two studies apart even when both are made within the
            // same millisecond. The series UID is this one with .1 appended.
            const QString uid = QString("1.3.6.1.4.1.58312.%1.%2").arg(QDateTime::currentMSecsSinceEpoch()).arg(++studies);
            // The option -nb stops dcmodify from leaving a backup copy beside each slice, which
            // would put extra files into the study folder. One call changes all slices, so they
            // share the study and series UIDs.
            QStringList args{"-nb", "-i", "(0020,000d)=" + uid, "-i", "(0020,000e)=" + uid + ".1",
                             "-i", "(0010,0020)=P1", "-i", "(0010,0010)=Hong^Gildong", "-i",
                             "(0008,0020)=20261201", "-i", "(0008,0030)=101500", "-i", "(0008,1030)=CBCT",
                             "-i", "(0018,0060)=90"};
            for (int i = 0; i < slices; ++i)
                args << QDir(folder).filePath(QString::asprintf("%04d.dcm", i));
            const ToolResult r = RunTool("dcmodify", args);
            EXPECT_EQ(r.code, 0) << r.out.toStdString();
        }
        // The defaults give a width of 640 x 0.2 = 128, which is the plain ct kind. There is no
        // DAP among them, so the memo leaves out the exposure values unless a test adds one.
        KeyList all{{"CT settings/KVP", "90"},
                    {"CT settings/MA", "10"},
                    {"CT settings/Exposure_time", "12.345678"},
                    {"Recon Settings/Volume_X", "640"},
                    {"Recon Settings/Voxel_X", "0.2"},
                    {"Patient Info/Name", "Hong Gildong"}};
        // The caller's keys come after the defaults, so a test that passes Volume_X 400 has it
        // written after the 640.
        all.insert(all.end(), keys.begin(), keys.end());
        Keys(folder, all);
        return folder;
    }
    static void Scouts(const QString& folder, int count, int width, int height)
    {
        // Each frame gets its own fill seed, 3, 14, 25 and so on, so the frames differ in content.
        // Width and height must match the study's Width and Height keys for the import to accept
        // the files.
        for (int i = 0; i < count; ++i)
            imp::Write(QDir(folder).filePath(QString::asprintf("%04d.raw", i)), imp::RawImage(width, height, 11 * i + 3));
    }
    static void FaceScan(const QString& folder)
    {
        imp::Write(QDir(folder).filePath("Face/0000.trd"), "face mesh");
        QImage picture(24, 16, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        EXPECT_TRUE(picture.save(QDir(folder).filePath("Face/0000.bmp"), "BMP"));
    }
    // The six bitmaps of the face camera in the projection twin, each with its number as red.
    static void Camera(const QString& twin)
    {
        // Two sets of three are mixed here: 16, 128 and 235 are expected with a face program of
        // version 11 or 12, and 4, 61 and 120 with version 10.9 or none. Offering all six makes a
        // wrong choice visible in the red values.
        for (int n : {4, 16, 61, 120, 128, 235})
            WriteCameraBitmap(QDir(twin).filePath(QString::asprintf("camera/CCW_%04d.bmp", n)), n);
    }
    // The face program's version text, as the version reader finds it in the program file.
    void FaceProgram(const char* version, const QString& reconPath = "V-LUMA/")
    {
        const QString exe = QDir(program).filePath(reconPath + "VLUMA_Face3D.exe");
        QDir().mkpath(QFileInfo(exe).absolutePath());
        // The file is a tiny script whose comment line carries the version, so no real program is
        // needed to test the version check.
        imp::Write(exe, QByteArray("#!/bin/sh\n# TZ-FILEVERSION=") + version + "\n");
    }
    // The stand-in STL converter in the program folder.
    void StlConverter(bool fails = false)
    {
        const QString exe = QDir(program).filePath("dcm2stl");
        // QFile::copy does not overwrite, so a converter left from an earlier call would make the
        // copy fail.
        QFile::remove(exe);
        ASSERT_TRUE(QFile::copy(QStringLiteral(TZ_STANDIN), exe));
        QFile::setPermissions(exe, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString ini = QDir(program).filePath("standin.ini");
        tz::IniFile::WriteString(ini, "dcm2stl", "Fail", fails ? "1" : "0");
        qputenv("TZ_STANDIN_INI", ini.toUtf8());
    }
    void Setting(const char* section, const char* key, const QString& value)
    {
        tz::IniFile::WriteString(mainIni, section, key, value);
    }
    // Image inserts of one type refused by the server, as a strict server refuses a bad row.
    void RefuseImageRows(const QString& typeCode)
    {
        // SQLSTATE 45000 is the general user-raised error, so the server rejects the INSERT itself
        // and the import runs through its real error path with the message text in the reply. Rows
        // of other types still go in, which lets a test fail one late step while the earlier ones
        // succeed. The trigger name is fixed, so it must be dropped before another type can be
        // refused.
        ASSERT_TRUE(e.bdb.db.Execute(QStringLiteral(
            "CREATE TRIGGER tz_refuse_image BEFORE INSERT ON image FOR EACH ROW BEGIN IF NEW.TYPE_CODE = '%1' THEN "
            "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by the test'; END IF; END").arg(typeCode)))
            << e.bdb.db.GetDBErrorText().toStdString();
    }
    void RefusePatientUpdates()
    {
        // This trigger refuses updates only. Patient rows can still be inserted and read, so an
        // import gets as far as its update of the patient.
        ASSERT_TRUE(e.bdb.db.Execute(
            "CREATE TRIGGER tz_refuse_patient BEFORE UPDATE ON patient FOR EACH ROW "
            "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by the test'"))
            << e.bdb.db.GetDBErrorText().toStdString();
    }
    // The backup root lies beside the work folder, not inside it.
    QString BackupRoot() const { return QDir(QFileInfo(work).absolutePath()).filePath("QMZTESK_Temp"); }
    int LogCount(const QString& text) const
    {
        // Counts lines, not occurrences. The log grows over a test, so a test with several cases
        // compares the count before and after each one.
        int n = 0;
        for (const QString& l : LogLines())
            n += l.contains(text) ? 1 : 0;
        return n;
    }
    QString ErrorKey(const QString& folder, const char* key) const
    {
        return capinfo::ReadText(QDir(folder).filePath("Error_CaptureInfo.ini"), "Error", key, "<none>", 4096);
    }
    // pydicom's reading of a stored file.
    static QString Read(const QString& file, const char* expr) { return imp::PyDicom(file, expr); }
};

QByteArray Bytes(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened and an empty file both give an empty result. The slice storage
    // test relies on this when it expects nothing at the destination.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The fullest path through one import: volume row, model, camera pictures, face scan and
// projections from a single call. It checks that every part hangs together by the volume's capture
// stamp, project stamp or folder.
TEST_F(Multi, StudyWithSlicesModelScanCameraFaceScanAndProjections)
{
    const QString name = "P1 [20261217_140000]";
    const QString f = Study(name, 3, {{"CT settings/DAP", "123.4"},
                                      {"ReconSettings/ModelScan", "1"},
                                      {"CT settings/ModelScanType", "1"}});
    QStringList originals;
    // The bytes are taken before the import because it moves the slices away. Base64 turns them
    // into text that can be compared and printed on a failure.
    for (int i = 0; i < 3; ++i)
        originals << QString::fromLatin1(Bytes(QDir(f).filePath(QString::asprintf("%04d.dcm", i))).toBase64());
    FaceScan(f);
    const QString twin = ProjTwin(name, 2, true);
    Camera(twin);
    Setting("SETTING", "FaceCameraSave", "1");
    Setting("SETTING", "ShowCTInfo", "1");
    FaceProgram("11.0.0.0");
    StlConverter();
    e.view->Session().m_bCTImportBusy = 0;

    ASSERT_EQ(InputImageForMultiCT(JobOf(e.view), f, twin), 1);
    WaitIdle();
    EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join('|').toStdString();
    EXPECT_EQ(e.view->Session().m_bCTImportBusy, 0);

    // The volume row names the first slice; the slices are the capture program's files, renamed.
    const auto volume = NewRows("P1", "01");
    ASSERT_EQ(volume.size(), 1u);
    const Row& v = volume[0];
    const QString folder = StoreFolder(v);
    // The capture stamp has 17 characters and its first 8 are the date, which also names the day
    // folder in the store.
    EXPECT_EQ(v.name.size(), 17);
    EXPECT_EQ(v.path, "P1\\" + v.name.left(8) + "\\CT3D\\");
    EXPECT_EQ(v.imageNum, "3");
    // 640 x 0.2 gives 128. Three slices of 0.2 make 0.6, which is cut to 0 rather than rounded to
    // 1. The exposure part appears because this study has a DAP value.
    EXPECT_EQ(v.memo, "FOV 128 x 0, Voxel 0.20mm, 90kV, 10mA, 12.35s, DAP 123.40dGy*cm2");
    EXPECT_EQ(v.projectIni.size(), 14);
    EXPECT_EQ(v.modality, "CT");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(QString::fromLatin1(Bytes(QDir(folder).filePath(v.name + QString::asprintf("_%04d.dcm", i))).toBase64()),
                  originals[i])
            << i;
    const QString first = QDir(folder).filePath(v.name + "_0000.dcm");
    // The row must carry the UIDs that are already in the first slice. The slices are not
    // rewritten, so newly made UIDs in the database would match no file.
    EXPECT_EQ(Read(first, "d.SOPInstanceUID, d.StudyInstanceUID, d.SeriesInstanceUID"),
              v.sop + " " + v.study + " " + v.series);
    // The column holds 12.3456, which is 12.345678 cut after four decimals, while the memo of the
    // same row shows 12.35.
    EXPECT_EQ(Db("SELECT CONCAT_WS('|', kVp, mA, exposure_time, xray_dose, CAP_STATE) FROM image WHERE "
                 "SOPINSTANCE_UID = ?",
                 {v.sop}),
              "90|10|12.3456|123.4|1");
    EXPECT_EQ(e.view->Session().m_strCaptureCountCode, "00");
    EXPECT_EQ(e.view->Session().m_strCaptureCountWord, "ct");

    // The model: the list of the stored slices and the converter's STL, a study of its own.
    const auto stl = NewRows("P1", "11");
    ASSERT_EQ(stl.size(), 1u);
    EXPECT_EQ(stl[0].name, v.name + ".stl");
    EXPECT_EQ(stl[0].memo, "STL");
    EXPECT_EQ(stl[0].imageNum, "3");
    // The model must not share the volume's study UID, but its series UID is still built from its
    // own study UID.
    EXPECT_NE(stl[0].study, v.study);
    EXPECT_TRUE(stl[0].series.startsWith(stl[0].study + "."));
    // The list names full store paths in slice order with CRLF line ends, one per slice. It must
    // use the stored names, since the incoming files no longer exist under their old ones.
    EXPECT_EQ(QString::fromUtf8(Bytes(QDir(folder).filePath(v.name + ".txt"))),
              QDir(folder).filePath(v.name + "_0000.dcm") + "\r\n" + QDir(folder).filePath(v.name + "_0001.dcm") + "\r\n"
                  + QDir(folder).filePath(v.name + "_0002.dcm") + "\r\n");
    EXPECT_TRUE(Bytes(QDir(folder).filePath(v.name + ".stl")).startsWith("solid"));

    // Three camera pictures of the version 11 set, each a study of its own.
    const auto camera = NewRows("P1", "06");
    // The rows are expected in picture order: sub code 01 to 03, and a name that ends in the index
    // followed by the same index in four digits, such as 1_0001.dcm.
    ASSERT_EQ(camera.size(), 3u);
    std::set<QString> studies;
    QStringList reds;
    for (int k = 0; k < 3; ++k) {
        const Row& c = camera[k];
        SCOPED_TRACE(k);
        EXPECT_EQ(c.sub, QString::asprintf("%02d", k + 1));
        EXPECT_EQ(c.path, "P1\\" + v.name.left(8) + "\\MULTI_2D\\");
        EXPECT_TRUE(c.name.endsWith(QString::asprintf("%d_%04d.dcm", k, k))) << c.name.toStdString();
        studies.insert(c.study);
        const QString file = StoreFolder(c) + c.name;
        EXPECT_EQ(Read(file, "d.SOPInstanceUID, d.StudyInstanceUID"), c.sop + " " + c.study);
        // Handles both a colour and a single-channel file, since indexing a third dimension would
        // fail on the latter.
        reds << Read(file, "d.pixel_array[0][0][0] if d.SamplesPerPixel == 3 else d.pixel_array[0][0]");
        EXPECT_EQ(imp::CleanErrors(file), QSet<QString>()) << file.toStdString();
    }
    EXPECT_EQ(studies.size(), 3u);
    EXPECT_EQ(reds, QStringList({"16", "128", "235"}));

    // The face scan beside the slices.
    const auto face = NewRows("P1", "10");
    ASSERT_EQ(face.size(), 1u);
    EXPECT_EQ(face[0].path, v.path);
    EXPECT_TRUE(QFileInfo(QDir(folder).filePath(face[0].name + ".trd")).isFile());
    EXPECT_TRUE(QFileInfo(QDir(folder).filePath(face[0].name + ".bmp")).isFile());
    // The base path has no extension, because the mesh and its texture share the name and differ
    // only in .trd and .bmp.
    EXPECT_EQ(e.tabs->SelPatForm()->ImageList()->m_strFaceBasePath, QDir(folder).filePath(face[0].name));

    // The projections and their project file under the project stamp.
    EXPECT_EQ(Bytes(QDir(folder).filePath(v.projectIni + "_0001.raw")), ct::Slice(8, 8, 101));
    EXPECT_TRUE(QFileInfo(QDir(folder).filePath(v.projectIni + ".ini")).isFile());

    // Camera pictures and a face scan keep the incoming folders; the slices and the capture file are gone.
    EXPECT_TRUE(QFileInfo(f).isDir());
    EXPECT_TRUE(QFileInfo(twin).isDir());
    EXPECT_TRUE(QDir(f).entryList({"*.dcm", "CaptureInfo.ini"}, QDir::Files).isEmpty());
    EXPECT_EQ(Db("SELECT PATIENT_MATCH FROM patient WHERE PATIENT_ID = 'P1'"), "Y");
    // The image list is filled after the import call has returned, so the test polls for the three
    // entries instead of checking once.
    EXPECT_TRUE(launch::WaitUntil([&] { return Listed(v.sop) && Listed(stl[0].sop) && Listed(face[0].sop); }));
    // The cephalograms of a later step see the volume's header.
    EXPECT_EQ(e.view->Session().m_CTHeader.PatientID, "P1");
    EXPECT_EQ(e.view->Session().m_CTHeader.KVP, "90");
    EXPECT_EQ(v.examName, "CBCT");
    EXPECT_EQ(v.study, Read(first, "d.StudyInstanceUID"));
}

// Three raw scouts and two slices in one study. The scouts become DICOM files with one common
// stamp and study, and the slices still get their own volume row.
TEST_F(Multi, ScoutsWithImageTypeThreeAndTheirSlices)
{
    const QString f = Study("P1[scouts]", 2, {{"CT settings/Scout", "1"},
                                              {"CT settings/ImageType", "3"},
                                              {"CT settings/Width", "20"},
                                              {"CT settings/Height", "10"}});
    Scouts(f, 3, 20, 10);
    // The unit's "no description".
    for (const char* n : {"0000.dcm", "0001.dcm"})
        ASSERT_EQ(RunTool("dcmodify", {"-nb", "-m", "(0008,1030)=0", QDir(f).filePath(n)}).code, 0);
    ASSERT_EQ(InputImageForMultiCT(JobOf(e.view), f, QString()), 1) << LogLines().filter("ERR").join('\n').toStdString() << Boxes().join('|').toStdString();
    WaitIdle();
    EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join('|').toStdString();
    const auto scouts = NewRows("P1", "04");
    ASSERT_EQ(scouts.size(), 3u);
    std::set<QString> sops;
    for (int i = 0; i < 3; ++i) {
        const Row& s = scouts[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(s.sub, "03");
        EXPECT_EQ(s.imageNum, QString::number(i + 1));
        // The 17 characters of the stamp are followed by 9 more, as in _0000.dcm.
        EXPECT_EQ(s.name.size(), 17 + 9);
        EXPECT_EQ(s.name.left(17), scouts[0].name.left(17)) << "one capture stamp";
        EXPECT_TRUE(s.name.endsWith(QString::asprintf("_%04d.dcm", i)));
        EXPECT_EQ(s.study, scouts[0].study);
        EXPECT_EQ(s.series, s.study + ".1");
        EXPECT_EQ(s.modality, "DX");
        EXPECT_EQ(s.projectIni, "");
        // Collected in a set, so that three scouts sharing a UID would show up as fewer than three
        // entries.
        sops.insert(s.sop);
        const QString file = StoreFolder(s) + s.name;
        // The file carries the row's UID and the scout's samples.
        EXPECT_EQ(Read(file, "d.SOPInstanceUID, d.Modality, d.Rows, d.Columns, d.PatientID, d.InstanceNumber"),
                  s.sop + QString(" DX 10 20 P1 %1").arg(i + 1));
    }
    EXPECT_EQ(sops.size(), 3u);
    // The capture program gives no pixel size for its scouts: that is all the validator may find.
    EXPECT_EQ(imp::CleanErrors(StoreFolder(scouts[0]) + scouts[0].name),
              QSet<QString>({"Error - Value is zero for value 1 of attribute <Pixel Spacing>",
                             "Error - Value is zero for value 2 of attribute <Pixel Spacing>"}));
    // Slices that reached the store have their volume row, also beside scouts.
    const auto volume = NewRows("P1", "01");
    ASSERT_EQ(volume.size(), 1u);
    EXPECT_EQ(volume[0].imageNum, "2");
    EXPECT_EQ(volume[0].examName, "");
    EXPECT_FALSE(QFileInfo::exists(f)) << "no camera or face scan: the slice folder goes";
}

TEST_F(Multi, IdentificationDecidesWhetherThereIsAStudy)
{
    // No patient ID in the folder name: nothing changes, not even the import flag.
    const QString noId = Study("[HONG]", 1, {});
    // 7 is a value the import would not set by itself, so finding it afterwards proves that the
    // refusal came before the flag was touched.
    e.view->Session().m_bCTImportBusy = 7;
    EXPECT_EQ(InputImageForMultiCT(JobOf(e.view), noId, QString()), 0);
    EXPECT_EQ(e.view->Session().m_bCTImportBusy, 7);
    EXPECT_TRUE(QFileInfo(QDir(noId).filePath("CaptureInfo.ini")).isFile());
    EXPECT_TRUE(QFileInfo(QDir(noId).filePath("0000.dcm")).isFile());
    e.view->Session().m_bCTImportBusy = 0;

    // Scout set with neither slices nor a face scan (a Face folder of sub-folders holds none).
    const QString scoutOnly = Study("P1[scoutonly]", 0, {{"CT settings/Scout", "1"}});
    // The mesh lies one level too deep. With the scout flag set and no slices, the import then
    // finds nothing to store, returns 0 and leaves the capture file where it was.
    imp::Write(QDir(scoutOnly).filePath("Face/old/0000.trd"), "not a scan of this study");
    EXPECT_EQ(InputImageForMultiCT(JobOf(e.view), scoutOnly, QString()), 0);
    EXPECT_EQ(e.view->Session().m_bCTImportBusy, 0);
    EXPECT_TRUE(QFileInfo(QDir(scoutOnly).filePath("CaptureInfo.ini")).isFile());

    // A study of nothing still goes through: its empty study folder, no rows, the incoming folder gone.
    const QString empty = Study("P1[empty]", 0, {});
    EXPECT_EQ(InputImageForMultiCT(JobOf(e.view), empty, QString()), 1);
    EXPECT_FALSE(QFileInfo::exists(empty));
    EXPECT_TRUE(QFileInfo(QDir(e.store.path()).filePath("P1/" + QDate::currentDate().toString("yyyyMMdd") + "/CT3D")).isDir());

    // A patient the list does not show: stored under the folder's ID, the study's own name, nothing marked.
    const QString unlisted = Study("U9[x]", 1, {});
    EXPECT_EQ(InputImageForMultiCT(JobOf(e.view), unlisted, QString()), 1);
    WaitIdle();
    const auto rows = NewRows("U9", "01");
    ASSERT_EQ(rows.size(), 1u);
    // Confirms that U9 really is absent from the patient list, so the stored row did not depend on
    // a selectable entry. The check on P1 rules out that the volume went to the listed patient
    // instead.
    EXPECT_EQ(e.tabs->SelPatForm()->PatientList()->FindRecord("U9"), -1);
    EXPECT_TRUE(NewRows("P1", "01").empty());
}

// Runs the camera import without any slices, so the choice of pictures is tested apart from the
// volume. A missing version counts as an old one and takes the 4, 61, 120 set.
TEST_F(Multi, FaceProgramVersionPicksTheCameraPictures)
{
    struct Case {
        const char* version; // nullptr: no version text
        const char* reconPath;
        QStringList reds;
    };
    const Case cases[] = {
        {"11.0.0.0", nullptr, {"16", "128", "235"}},
        {"10.9.0.0", nullptr, {"4", "61", "120"}},
        {"12.1.0.0", "Face3D/", {"16", "128", "235"}},
        {nullptr, nullptr, {"4", "61", "120"}},
    };
    Setting("SETTING", "FaceCameraSave", "1");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version ? c.version : "(none)");
        // Both possible program folders and the parameter file are removed before each case. A
        // leftover program or ReconPath would otherwise supply the version for a case that should
        // have none.
        QDir(QDir(program).filePath("V-LUMA")).removeRecursively();
        QDir(QDir(program).filePath("Face3D")).removeRecursively();
        QFile::remove(QDir(program).filePath("VLumaFaceParam.ini"));
        if (c.reconPath)
            tz::IniFile::WriteString(QDir(program).filePath("VLumaFaceParam.ini"), "Setting", "ReconPath", c.reconPath);
        if (c.version)
            FaceProgram(c.version, c.reconPath ? c.reconPath : "V-LUMA/");
        const QString name = QString("P1[cam%1]").arg(n++);
        const QString f = Study(name, 0, {});
        const QString twin = ProjTwin(name, 0, true);
        Camera(twin);
        ASSERT_EQ(InputImageForMultiCT(JobOf(e.view), f, twin), 1);
        const auto rows = NewRows("P1", "06");
        // n was already raised when the name was made, so it equals the number of cases run and
        // three rows per case are expected. The loop below looks at the last three only.
        ASSERT_EQ(int(rows.size()), 3 * n);
        QStringList reds;
        for (size_t k = rows.size() - 3; k < rows.size(); ++k)
            reds << Read(StoreFolder(rows[k]) + rows[k].name, "d.pixel_array[0][0][0]");
        EXPECT_EQ(reds, c.reds);
        EXPECT_TRUE(QFileInfo(f).isDir()) << "camera pictures keep the folders";
    }
    // A camera folder with FaceCameraSave 0: nothing copied, the folders not kept.
    Setting("SETTING", "FaceCameraSave", "0");
    const int before = int(NewRows("P1", "06").size());
    const QString f = Study("P1[camoff]", 0, {});
    const QString twin = ProjTwin("P1[camoff]", 0, true);
    Camera(twin);
    ASSERT_EQ(InputImageForMultiCT(JobOf(e.view), f, twin), 1);
    EXPECT_EQ(int(NewRows("P1", "06").size()), before);
    EXPECT_FALSE(QFileInfo::exists(f));
    EXPECT_FALSE(QFileInfo::exists(twin));
}

// Shows that projections are a side matter to the volume: the call returns 1 in each case, and
// what was or was not moved is seen in the files left behind.
TEST_F(Multi, ProjectionsByMoveProjectionAndImageCount)
{
    struct Case {
        const char* what;
        const char* moveProjection;
        int frames;
        int imageCount;
        int moved;         // frames in the store
        bool projectMoved; // the project file in the store
        bool twinLeft;     // the projection folder still there
        bool incomingLeft; // the study's incoming files kept (and marked)
    };
    // In the last case ImageCount claims four frames but there are two: 0000 and 0001 are moved,
    // and the move stops at 0002, the file the log names. The project file has still reached the
    // store by then. With no frames the project file is moved as well and the emptied folder goes.
    const Case cases[] = {
        {"moved", "1", 2, 2, 2, true, false, false},
        {"switched off", "0", 2, 2, 0, false, true, false},
        {"no frames", "1", 0, 0, 0, true, false, false},
        {"count too high", "1", 2, 4, 2, true, true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Setting("SETTING", "MoveProjection", c.moveProjection);
        // Project stamps are to the second: each case a second of its own.
        const QDateTime start = QDateTime::currentDateTime();
        // Without the wait, two quick cases could get the same project stamp, and the frames of
        // one would be counted in the other.
        while (QDateTime::currentDateTime().toSecsSinceEpoch() == start.toSecsSinceEpoch())
            QThread::msleep(20);
        const QString name = QString("P1[proj%1]").arg(n++);
        const QString f = Study(name, 1, {});
        const QString twin = ProjTwin(name, c.frames, true);
        // Replaces the image count in the projection folder's capture file, so that the count and
        // the real number of frames can differ.
        Keys(twin, {{"CT settings/ImageCount", QString::number(c.imageCount)}});
        ASSERT_EQ(InputImageForMultiCT(JobOf(e.view), f, twin), 1) << "unmoved projections do not fail the study";
        const auto rows = NewRows("P1", "01");
        ASSERT_FALSE(rows.empty());
        const Row& v = rows.back();
        EXPECT_EQ(v.projectIni.size(), 14) << "the row names the project stamp whatever was moved";
        const QString folder = StoreFolder(v);
        EXPECT_EQ(QDir(folder).entryList({v.projectIni + "_*.raw"}, QDir::Files).size(), c.moved);
        EXPECT_EQ(QFileInfo::exists(QDir(folder).filePath(v.projectIni + ".ini")), c.projectMoved);
        EXPECT_EQ(QFileInfo::exists(twin), c.twinLeft);
        if (c.incomingLeft) {
            // Marked, so that the next scan sets it aside rather than importing its rows a second time.
            EXPECT_TRUE(QFileInfo::exists(QDir(f).filePath("Error_CaptureInfo.ini")));
            EXPECT_EQ(ErrorKey(f, "Reason"), "Projection move failed");
            EXPECT_TRUE(LogHas("ct proj file move error,  proj : " + QDir(twin).filePath("0002.raw")));
        } else {
            EXPECT_FALSE(QFileInfo::exists(f));
        }
    }
    Setting("SETTING", "MoveProjection", "1");
}

// Walks through the four outcomes of storing one slice. The caller can tell from the result
// whether the source is still there: a move uses it up, while a copy, an existing destination and
// a failed copy leave it.
TEST_F(Multi, SliceIntoTheStoreMovedCopiedOrFound)
{
    QTemporaryDir store;
    // Another file system than the store: a rename cannot move across, a copy must.
    QTemporaryDir other(QStringLiteral("/dev/shm/tz-multict-XXXXXX"));
    ASSERT_TRUE(other.isValid());
    struct Case {
        const char* what;
        QString source;
        QString destination;
        bool existing;
        multict::SliceStored result;
        bool sourceLeft;
        QByteArray stored; // what the destination holds afterwards ("" none)
    };
    // An existing destination wins: the file keeps the bytes "earlier" and the source is not moved
    // over it. In the missing case sourceLeft is false simply because no source was ever written.
    const std::vector<Case> cases = {
        {"moved", QDir(incoming).filePath("s1.dcm"), store.filePath("d1.dcm"), false, multict::SliceStored::Moved,
         false, "slice"},
        {"copied across file systems", QDir(other.path()).filePath("s2.dcm"), store.filePath("d2.dcm"), false,
         multict::SliceStored::Copied, true, "slice"},
        {"left by an interrupted import", QDir(incoming).filePath("s3.dcm"), store.filePath("d3.dcm"), true,
         multict::SliceStored::AlreadyThere, true, "earlier"},
        {"missing", QDir(incoming).filePath("none.dcm"), store.filePath("d4.dcm"), false, multict::SliceStored::Failed,
         false, ""},
        {"copy failed", QDir(other.path()).filePath("s5.dcm"), store.filePath("no/such/folder/d5.dcm"), false,
         multict::SliceStored::Failed, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The source path is what singles out the missing case, so the file name none.dcm must be
        // kept for it to work.
        if (!c.source.contains("none"))
            imp::Write(c.source, "slice");
        if (c.existing)
            imp::Write(c.destination, "earlier");
        EXPECT_EQ(multict::StoreSlice(JobOf(e.view), c.source, c.destination), c.result);
        EXPECT_EQ(QFileInfo::exists(c.source), c.sourceLeft);
        EXPECT_EQ(Bytes(c.destination), c.stored);
        if (c.sourceLeft) {
            EXPECT_EQ(Bytes(c.source), "slice") << "a failed copy never costs the source";
        }
    }
}

// Uses a real storescp as the receiving node, so the mark in the memo is checked against files
// that did arrive.
TEST_F(Multi, TheVolumeIsMarkedSentOnlyWhenTheSeriesWentOut)
{
    QTemporaryDir received;
    DicomPeer peer;
    ASSERT_TRUE(peer.Start("storescp", {"-v", "-od", received.path()}));
    CONFIG_INFO& cfg = e.view->m_Cfg;
    cfg.m_bSendCTDicom = 1;
    cfg.m_strDicomServerIP[0] = "127.0.0.1";
    cfg.m_strDicomServerAE[0] = "STORESCP";
    cfg.m_strDicomMyAE[0] = "TESKCLIENT";
    struct Case {
        const char* what;
        int port;             // 0: the peer's
        const char* markSend; // [Dicom_Setting] markdicomsend
        bool marked;
    };
    // The key works the other way round from its name: with 0 the row is marked after a successful
    // send, with 1 it is not. In the third case nothing is expected to listen on port 1, so the
    // send fails and the mark is missing although marking is on. The import itself returns 1 in
    // all three.
    const Case cases[] = {
        {"sent", 0, "0", true},
        {"sent, marking off", 0, "1", false},
        {"no node listening", 1, "0", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cfg.m_nDicomServerPort[0] = c.port == 0 ? peer.Port() : c.port;
        Setting("Dicom_Setting", "markdicomsend", c.markSend);
        tz::ClearRecordedMessageBoxes();
        const QString f = Study(QString("P1[send%1]").arg(n++), 2, {});
        ASSERT_EQ(InputImageForMultiCT(JobOf(e.view), f, QString()), 1);
        WaitIdle();
        const auto rows = NewRows("P1", "01");
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.back().memo.endsWith(" [Dicom Send]"), c.marked) << rows.back().memo.toStdString();
        EXPECT_TRUE(rows.back().memo.startsWith("FOV 128 x 0, Voxel 0.20mm"));
    }
    // The studies have different UIDs, so the files of the second do not replace those of the
    // first. Two studies of two slices make four, and the unmarked study went out too.
    EXPECT_EQ(QDir(received.path()).entryList(QDir::Files).size(), 4) << "two studies of two slices went out";
}

// ---- failures ----

TEST_F(Multi, EachFailureMarksRepliesAndSetsAsideAsItShould)
{
    struct Case {
        const char* what;
        std::function<void(Multi&, const QString& folder)> prepare;
        int result;
        const char* reason;    // of the mark ("" none)
        bool failReply;        // "[IPC_TESK_FAIL]"
        bool setAside;         // the study's files under the backup root
        const char* box;       // a box that holds this text ("" none expected)
        const char* stillType; // rows of this type exist afterwards ("" none checked)
    };
    // Adds the scout keys to the capture file that Study has already written; the two slices stay,
    // so the study would be complete without the fault added afterwards.
    const auto withScouts = [](Multi& m, const QString& f) {
        m.Keys(f, {{"CT settings/Scout", "1"}, {"CT settings/Width", "20"}, {"CT settings/Height", "10"}});
        Scouts(f, 2, 20, 10);
    };
    // The fail reply is expected for a gap in the slices, an unreadable first slice and a refused
    // volume row, but not for scouts or for steps after the volume row. Setting aside happens for
    // the two file failures with "Dicom file save failed". A refused camera row is the exception:
    // the study still returns 1 and is not marked.
    const std::vector<Case> cases = {
        {"a scout cannot be written",
         [&](Multi& m, const QString& f) {
             withScouts(m, f);
             imp::Write(QDir(f).filePath("0001.raw"), "short");
         },
         0, "Dicom file save failed", false, true, "Image File Backup", "04"},
        {"a scout row is refused",
         [&](Multi& m, const QString& f) {
             withScouts(m, f);
             m.RefuseImageRows("04");
         },
         0, "Query Error", false, false, "refused by the test", ""},
        {"a slice is missing from the numbering",
         [](Multi&, const QString& f) { QFile::rename(QDir(f).filePath("0001.dcm"), QDir(f).filePath("0005.dcm")); },
         0, "Dicom file save failed", true, true, "Image File Backup", ""},
        {"the first slice cannot be loaded",
         [](Multi&, const QString& f) { imp::Write(QDir(f).filePath("0000.dcm"), "no DICOM"); }, 0,
         "CT file(0000.dcm) load fail", true, false, "", ""},
        {"the volume row is refused", [](Multi& m, const QString&) { m.RefuseImageRows("01"); }, 0, "Query Error",
         true, false, "refused by the test", ""},
        {"the patient update after the volume row fails", [](Multi& m, const QString&) { m.RefusePatientUpdates(); },
         0, "Patient Update Fail", false, false, "Patient Update Fail", "01"},
        {"the STL row is refused",
         [](Multi& m, const QString& f) {
             m.Keys(f, {{"ReconSettings/ModelScan", "1"}});
             m.StlConverter();
             m.RefuseImageRows("11");
         },
         0, "Query Error", false, false, "[ERR] : INSERT INTO image", "01"},
        {"a camera row is refused",
         [](Multi& m, const QString& f) {
             m.Setting("SETTING", "FaceCameraSave", "1");
             Camera(ProjTwinOf(f));
             m.RefuseImageRows("06");
         },
         1, "", false, false, "", "01"},
        {"the face row is refused",
         [](Multi& m, const QString& f) {
             FaceScan(f);
             m.RefuseImageRows("10");
         },
         0, "Query Error", false, false, "refused by the test", "01"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = QString("P1[fail%1]").arg(n++);
        const QString f = Study(name, 2, {});
        const QString twin = ProjTwin(name, 1, true);
        // Runs after both folders exist, because some cases change files in them or add pictures
        // to the projection folder.
        c.prepare(*this, f);
        tz::ClearRecordedMessageBoxes();
        const int failsBefore = LogCount("[IPC_TESK_FAIL]");
        // An empty type code means that the case checks no remaining rows. Earlier cases have left
        // rows for the same patient, so the later check looks for growth.
        const int typeRowsBefore = *c.stillType ? int(NewRows("P1", c.stillType).size()) : 0;

        EXPECT_EQ(InputImageForMultiCT(JobOf(e.view), f, twin), c.result);
        WaitIdle();
        // The busy flag must come back to 0 whichever step failed; a flag left set would make
        // later imports look as if one were still running.
        EXPECT_EQ(e.view->Session().m_bCTImportBusy, 0);
        EXPECT_EQ(LogCount("[IPC_TESK_FAIL]") - failsBefore, c.failReply ? 1 : 0);
        const QString aside = QDir(BackupRoot()).filePath(name);
        EXPECT_EQ(QFileInfo::exists(aside), c.setAside);
        // The mark travels with the study: after a set-aside it is found in the slice folder under
        // the backup root, not in the incoming folder.
        const QString markedIn = c.setAside ? QDir(aside).filePath("slice") : f;
        if (*c.reason) {
            EXPECT_EQ(ErrorKey(markedIn, "Reason"), c.reason);
            EXPECT_FALSE(QFileInfo::exists(QDir(f).filePath("CaptureInfo.ini")));
            if (!c.setAside) {
                // The projection folder must carry the mark as well, unless it is already gone.
                EXPECT_TRUE(QFileInfo::exists(QDir(twin).filePath("Error_CaptureInfo.ini")) || !QFileInfo::exists(twin));
            }
        } else {
            EXPECT_FALSE(QFileInfo::exists(QDir(f).filePath("Error_CaptureInfo.ini")));
        }
        if (QString(c.reason) == "Query Error") {
            // The refused statement is kept in the mark, so the cause can be found later without
            // the log.
            EXPECT_TRUE(ErrorKey(markedIn, "Query").startsWith("INSERT INTO image")) << ErrorKey(markedIn, "Query").toStdString();
        }
        if (*c.box) {
            EXPECT_TRUE(Boxes().join('|').contains(c.box)) << Boxes().join('|').toStdString();
        }
        if (*c.stillType) {
            EXPECT_GT(int(NewRows("P1", c.stillType).size()), typeRowsBefore);
        }
        // Without a volume row the slices are where the capture program left them (or set aside with the rest).
        if (c.result == 0 && !*c.stillType && !c.setAside && QString(c.what) != "a scout row is refused") {
            EXPECT_EQ(QDir(f).entryList({"*.dcm"}, QDir::Files).size(), 2);
        }
        if (c.setAside && QString(c.what).contains("slice")) {
            // Both files must be there, 0000.dcm and the renamed 0005.dcm, although the fault lies
            // in the numbering between them.
            EXPECT_EQ(QDir(QDir(aside).filePath("slice")).entryList({"*.dcm"}, QDir::Files).size(), 2)
                << "the whole study is set aside";
        }
        // The next case may create a trigger of the same name, which fails while the old one
        // exists, and its own steps would run into the old refusal.
        for (const char* t : {"tz_refuse_image", "tz_refuse_patient"})
            e.bdb.db.Execute(QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(QLatin1String(t)));
        Setting("SETTING", "FaceCameraSave", "0");
    }
    // The scout failure's volume check compares the volume with the slices found.
    EXPECT_TRUE(LogHas("image volume : 400 image count :2 error image num 1"));
}

// ---- the entry ----

TEST_F(Multi, EntryImportsEachStudySetsAsideFailedOnesAnswersAndCounts)
{
    Setting("Setting", "use_capture_count_record", "1");
    const QString failed = Study("P1[old]", 1, {});
    ProjTwin("P1[old]", 1, false);
    // The mark is placed in the projection folder only, which must be enough to have the slice
    // folder set aside with it instead of being imported.
    Keys(QDir(projRoot).filePath("P1[old]"), {{"Error/Reason", "x"}}, "Error_CaptureInfo.ini");
    Study("P1[a]", 2, {{"Recon Settings/Volume_X", "400"}, {"Recon Settings/Voxel_X", "0.25"}});
    ProjTwin("P1[a]", 1, true);
    Study("P1[b]", 1, {{"Recon Settings/Volume_X", "400"}, {"Recon Settings/Voxel_X", "0.25"}});
    e.view->Session().m_bImportBusy = 1;

    EXPECT_EQ(SearchIncomeFolderForMultiCT(JobOf(e.view), 1), 1);
    WaitIdle();
    EXPECT_EQ(e.view->Session().m_bImportBusy, 0);
    // Only P1[a] and P1[b] have become volumes; the marked study adds no row.
    EXPECT_EQ(NewRows("P1", "01").size(), 2u);
    EXPECT_TRUE(QFileInfo(QDir(BackupRoot()).filePath("P1[old]/slice/0000.dcm")).isFile());
    // QDir counts a folder that does not exist as empty too, so this holds whether the folder was
    // removed or just emptied.
    EXPECT_TRUE(QDir(failed).isEmpty());
    // The reply belongs to the scan, not to the study: two imported studies still give one end
    // message, and setting the old one aside gives no fail message.
    EXPECT_EQ(LogCount("[IPC_TESK_END]"), 1);
    EXPECT_EQ(LogCount("[IPC_TESK_FAIL]"), 0);
    // One count for the scan, of the kind of its last study (400 x 0.25: a small field of view).
    QString value;
    const QString today = QDate::currentDate().toString("yyyyMMdd");
    ASSERT_EQ(ReadCapCountValue(e.bdb.db, today, "ct_fov", &value), DB_FOUND);
    // The stored count is encrypted, so it has to be decrypted before it can be compared.
    EXPECT_EQ(DecryptText(value), "1");

    // The program's own reconstruction: the slice folder itself, its ChartNo, no reply, the folder kept.
    const QString slice = QDir(work).filePath("slice");
    // Old study folders must go first, because now the slice folder itself is the study and should
    // hold nothing but its own files.
    for (const QString& n : QDir(slice).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        QDir(QDir(slice).filePath(n)).removeRecursively();
    Study("slice", 2, {{"Patient Info/ChartNo", "P1"}}, work);
    imp::Write(QDir(work).filePath("proj/0000.raw"), "old frame");
    // This flag selects the reconstruction case, in which the patient comes from ChartNo because
    // the folder name holds none. The scan clears it when done and leaves the import flag alone,
    // the reverse of what the ordinary scan does with the import flag.
    e.view->Session().m_bCTReconBusy = 1;
    e.view->Session().m_bImportBusy = 1;
    EXPECT_EQ(SearchIncomeFolderForMultiCT(JobOf(e.view), 1), 1);
    WaitIdle();
    EXPECT_EQ(e.view->Session().m_bCTReconBusy, 0);
    EXPECT_EQ(e.view->Session().m_bImportBusy, 1) << "left as the dispatcher set it";
    EXPECT_EQ(NewRows("P1", "01").size(), 3u);
    // The old projection frame is cleared away, while the slice folder itself is kept without its
    // capture file.
    EXPECT_FALSE(QFileInfo::exists(QDir(work).filePath("proj/0000.raw")));
    EXPECT_TRUE(QFileInfo(slice).isDir());
    EXPECT_FALSE(QFileInfo::exists(QDir(slice).filePath("CaptureInfo.ini")));
    // Still the one end message of the first scan, so the reconstruction sent no reply of its own.
    EXPECT_EQ(LogCount("[IPC_TESK_END]"), 1);
    ASSERT_EQ(ReadCapCountValue(e.bdb.db, today, "ct_fov", &value), DB_FOUND);
    EXPECT_EQ(DecryptText(value), "1") << "the reconstruction case counts nothing";
}

} // namespace
