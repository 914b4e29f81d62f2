// Panoramic, cephalometric and TMJ captures through the 2D import into the store, the database and the panels,
// read back with DCMTK, pydicom, dciodvfy and ImageMagick.
#include "ImportTestCommon.h"

#include "CListCtrlImg.h"
#include "CSelPatForm.h"
#include "CaptureScan.h"
#include "DicomUid.h"
#include "ImageSettings.h"

#include <QDate>
#include <QDirIterator>
#include <QTemporaryDir>

using imp::CleanErrors;
using imp::Import;
using imp::PyDicom;

namespace {

// Takes the tag as "group,element" without parentheses, so a call reads Dump(file, "0020,0011").
QString Dump(const QString& file, const char* tag)
{
    return e2e::DumpValue(file, tag);
}

// Files only, sorted by name, so a result can be compared with a literal list. A folder that does
// not exist also gives an empty list, so an empty result does not tell an emptied folder from a
// removed one.
QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// One capture carries every optional part at once: a second exposure, a landmark file, a layer
// picture and projection frames. A single search run files them, and the checks then go from the
// image row to the store, the emptied source folders and the panel.
TEST_F(Import, PanoramaIsStoredWithItsFramesSideFilesRowAndPanels)
{
    // The width is odd on purpose: the stored image is expected 3000 columns wide, not 2999.
    // PInitValue, Traj_Mode, ImageCount, ProjWidth and AutoLandmark come back below, in that
    // order, as the private element "5/2/2800/48/1".
    const QString folder = Capture("P1[20261216101010]", {{"Patient Info/ChartNo", "P1"},
                                                          {"2D setting/Width", "2999"},
                                                          {"2D setting/Height", "64"},
                                                          {"2D setting/KVP", "70"},
                                                          {"2D setting/MA", "10"},
                                                          {"2D setting/DAP", "12.5"},
                                                          {"2D setting/Exposure_time", "12.3456789"},
                                                          {"2D setting/SpacingX", "0.1"},
                                                          {"2D setting/SpacingY", "0.12"},
                                                          {"2D setting/ImageCount", "2800"},
                                                          {"2D setting/PInitValue", "5"},
                                                          {"2D setting/Traj_Mode", "2"},
                                                          {"2D setting/ProjWidth", "48"},
                                                          {"2D setting/AutoLandmark", "1"}});
    imp::Write(QDir(folder).filePath("panorama.raw"), imp::RawImage(2999, 64));
    // This 0001.raw is the second exposure and ends up as a JPEG. It is not the frame of the same
    // name written under projRoot below.
    imp::Write(QDir(folder).filePath("0001.raw"), imp::RawImage(2999, 64, 5));
    imp::Write(QDir(folder).filePath("panorama.auto"), "landmarks");
    imp::Write(QDir(folder).filePath("0000_layer.raw"), imp::RawImage(16, 8));
    // The frames lie in a folder named like the capture folder but under projRoot; the shared name
    // is what ties the two together here.
    const QString frames = QDir(projRoot).filePath("P1[20261216101010]");
    // The number of frames agrees with ImageCount, and the four-digit names run from 0000 to 2799.
    // The first and the last are looked up in the store afterwards.
    for (int j = 0; j < 2800; ++j)
        imp::Write(QDir(frames).filePath(QString::asprintf("%04d.raw", j)), QByteArray(16, char(j)));

    ASSERT_EQ(SearchIncomeFolderForPanoCepIntraCamera(JobOf(e.view)), 0);

    // Exactly one captured row must exist, because the lookups that follow take its UID as the key
    // for everything else.
    ASSERT_EQ(Rows("SELECT * FROM image WHERE PATIENT_ID = 'P1' AND TYPE_CODE = '03' AND CAP_STATE = '1'"), 1);
    const QString uid = Db("SELECT SOPINSTANCE_UID FROM image WHERE PATIENT_ID = 'P1' AND CAP_STATE = '1'");
    const QString name = Db("SELECT FILE_NAME FROM image WHERE SOPINSTANCE_UID = ?", {uid});
    const QString path = Db("SELECT FILE_PATH FROM image WHERE SOPINSTANCE_UID = ?", {uid});
    // The first 17 characters are the stem shared by the stored image, its side files, the frames
    // and the capture file. What follows it in the image's name is "_0001.dcm".
    const QString base = name.left(17);
    EXPECT_TRUE(tz::IsValidUid(uid)) << uid.toStdString();
    EXPECT_EQ(name, base + "_0001.dcm");
    // The path is kept with backslashes and ends in one, so the file name can be appended to it as
    // it stands.
    EXPECT_TRUE(path.startsWith("P1\\") && path.endsWith("\\MULTI_2D\\")) << path.toStdString();
    EXPECT_EQ(Db("SELECT kVp FROM image WHERE SOPINSTANCE_UID = ?", {uid}), "70");
    // The column is cut after four decimals: 12.3456789 gives 12.3456, where rounding would give
    // 12.3457. The memo below rounds to two decimals instead and shows 12.35s.
    EXPECT_EQ(Db("SELECT exposure_time FROM image WHERE SOPINSTANCE_UID = ?", {uid}), "12.3456");
    EXPECT_EQ(Db("SELECT xray_dose FROM image WHERE SOPINSTANCE_UID = ?", {uid}), "12.5");
    EXPECT_EQ(Db("SELECT MEMO FROM image WHERE SOPINSTANCE_UID = ?", {uid}), "70kV, 10mA, 12.35s, DAP 12.50dGy*cm2 Multi-Layer");
    // The row names the stored capture file without its .ini extension; the file itself is read
    // further down.
    EXPECT_EQ(Db("SELECT PROJECTINI FROM image WHERE SOPINSTANCE_UID = ?", {uid}), base + "_CaptureInfo");
    EXPECT_EQ(Db("SELECT PATIENT_MATCH FROM patient WHERE PATIENT_ID = 'P1'"), "Y");

    const QString stored = StoreFile(path, name);
    ASSERT_TRUE(QFileInfo(stored).isFile()) << stored.toStdString();
    const QSet<QString> errors = CleanErrors(stored);
    EXPECT_TRUE(errors.isEmpty()) << QStringList(errors.values()).join('\n').toStdString();
    EXPECT_EQ(PyDicom(stored, "d.Columns, d.Rows"), "3000 64");
    EXPECT_EQ(Dump(stored, "8587,0001"), "5/2/2800/48/1");
    EXPECT_EQ(PyDicom(stored, "d.PatientID, str(d.PatientName), d.SOPInstanceUID, d.BitsAllocated"),
              QStringLiteral("P1 Test Patient %1 16").arg(uid));
    // Side files beside the stored file; the second exposure as a picture ImageMagick reads.
    EXPECT_TRUE(QFileInfo(StoreFile(path, base + "_0001.auto")).isFile());
    // The layer picture 0000_layer.raw is renamed on its way into the store.
    EXPECT_TRUE(QFileInfo(StoreFile(path, base + "_Multi-Layer.raw")).isFile());
    // The side picture keeps the captured width of 2999; the widening to 3000 applies to the DICOM
    // image.
    const ToolResult id = RunTool("identify", {"-format", "%w %h", StoreFile(path, base + "_0001_ori.jpg")});
    EXPECT_EQ(id.out.trimmed(), "2999 64");
    // Frames and the capture file went into the store for a later reconstruction; the widened width with them.
    EXPECT_TRUE(QFileInfo(StoreFile(path, base + "_0000.raw")).isFile());
    EXPECT_TRUE(QFileInfo(StoreFile(path, base + "_2799.raw")).isFile());
    // The frames are moved, not copied: none may stay behind in the project folder once they are
    // in the store.
    EXPECT_TRUE(Entries(frames).isEmpty());
    // The stored capture file must agree with the widened image, so its Width is rewritten from
    // 2999 to 3000.
    EXPECT_EQ(tz::IniFile::ReadString(StoreFile(path, base + "_CaptureInfo.ini"), "2D setting", "Width"), "3000");
    // The capture folder holds only the end mark.
    EXPECT_EQ(Entries(folder), QStringList{"success"});
    // The panel lists it with the other images of the patient.
    CSelPatForm* form = e.tabs->SelPatForm();
    bool listed = false;
    for (const IMAGE_TABLE& r : form->Images())
        listed = listed || r.SOPINSTANCE_UID == uid;
    EXPECT_TRUE(listed);
    // A successful import is silent; a recorded box would mean that some step complained although
    // the run returned 0.
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
}

TEST_F(Import, PanoramaWithoutWidthTakesItsSizeFromTheFileLength)
{
    // Both files hold 320 x 64 = 20480 pixels. With a projection height of 64 that gives 20480 /
    // 64 = 320 columns. 20480 / 24 leaves a remainder, so the height becomes 24 + 40 = 64 and the
    // width is 320 again.
    struct Case {
        int projHeight, width, height;
    } cases[] = {{64, 320, 64}, {24, 320, 64}};  // 24 does not divide: 24 + 40
    for (const Case& c : cases) {
        const QString folder = Capture(QStringLiteral("P1[size%1]").arg(c.projHeight),
                                       {{"Patient Info/ChartNo", "P1"},
                                        {"2D setting/ProjHeight", QString::number(c.projHeight)}});
        imp::Write(QDir(folder).filePath("panorama.raw"), imp::RawImage(c.width, c.height));
        const QString info = QDir(folder).filePath("CaptureInfo.ini");
        // Calls the storing step directly, without the folder search. It returns the path of the
        // stored file, and an empty string counts as failure.
        const QString stored = InputImageForPanoCepTMJ(JobOf(e.view), QDir(folder).filePath("panorama.raw"), "20261216101010123",
                                                       info, 1, kCapturePano);
        ASSERT_FALSE(stored.isEmpty()) << c.projHeight;
        EXPECT_EQ(PyDicom(stored, "d.Columns, d.Rows"), QStringLiteral("%1 %2").arg(c.width).arg(c.height)) << c.projHeight;
    }
}

TEST_F(Import, CephalometricViewsAreFiledByTheirImageType)
{
    const char* names[] = {"[LATERAL]", "[FRONTAL]", "[SMV]", "[CARPUS]", "[WATERS VIEW]"};
    // All five captures are staged before the one search below, so the run also has to work
    // through several waiting folders and keep their types apart.
    for (int t = 0; t < 5; ++t) {
        const QString folder = Capture(QStringLiteral("P1[ceph%1]").arg(t), {{"Patient Info/ChartNo", "P1"},
                                                                          {"2D setting/Width", "64"},
                                                                          {"2D setting/Height", "48"},
                                                                          {"2D setting/ImageType", QString::number(t)}});
        imp::Write(QDir(folder).filePath("cephalo.raw"), imp::RawImage(64, 48, t));
        imp::Write(QDir(folder).filePath("0001.raw"), imp::RawImage(64, 48, 9));
    }
    ASSERT_EQ(SearchIncomeFolderForPanoCepIntraCamera(JobOf(e.view)), 0);
    for (int t = 0; t < 5; ++t) {
        // The sub code is the image type in two digits: type 3 is filed as "03" and listed as
        // "[CARPUS]".
        const QString sub = QString::asprintf("%02d", t);
        EXPECT_EQ(Rows("SELECT * FROM image WHERE PATIENT_ID = 'P1' AND TYPE_CODE = '04' AND TYPE_CODE_SUB = ? "
                       "AND MODALITY = 'DX'", {sub}), 1) << t;
        bool shown = false;
        for (const IMAGE_TABLE& r : e.tabs->SelPatForm()->Images())
            shown = shown || (r.TYPE_CODE == "04" && r.TYPE_NAME_SUB == QLatin1String(names[t]));
        EXPECT_TRUE(shown) << names[t];
    }
    // The second exposure of a cephalogram is kept beside it.
    const QString path = Db("SELECT FILE_PATH FROM image WHERE TYPE_CODE = '04' AND TYPE_CODE_SUB = '04'");
    const QString name = Db("SELECT FILE_NAME FROM image WHERE TYPE_CODE = '04' AND TYPE_CODE_SUB = '04'");
    // Taking four characters off the name drops ".dcm"; the second exposure is kept under that
    // stem plus "_raw", with no extension of its own.
    EXPECT_TRUE(QFileInfo(StoreFile(path, name.left(name.size() - 4) + "_raw")).isFile());
}

// IsTMJ turns a panorama.raw into type 08 instead of 03, and IsChild sends the stored file through
// a second writing. Both marks are set on one capture, so the two paths are tested together.
TEST_F(Import, TmjMarkedChildPanoramaIsFiledAsTmjWithoutProject)
{
    const QString tmj = Capture("P1[tmj]", {{"Patient Info/ChartNo", "P1"}, {"2D setting/Width", "64"},
                                            {"2D setting/Height", "32"}, {"2D setting/IsTMJ", "1"},
                                            {"2D setting/IsChild", "1"}, {"2D setting/ImageCount", "3"}});
    imp::Write(QDir(tmj).filePath("panorama.raw"), imp::RawImage(64, 32));
    // Frames matching ImageCount are supplied so that the empty project entry checked below comes
    // from the TMJ mark and not from a lack of frames.
    const QString frames = QDir(projRoot).filePath("P1[tmj]");
    for (int j = 0; j < 3; ++j)
        imp::Write(QDir(frames).filePath(QString::asprintf("%04d.raw", j)), QByteArray(8, 'f'));
    ASSERT_EQ(SearchIncomeFolderForPanoCepIntraCamera(JobOf(e.view)), 0);
    const QString uid = Db("SELECT SOPINSTANCE_UID FROM image WHERE CAP_STATE = '1'");
    EXPECT_EQ(Db("SELECT TYPE_CODE FROM image WHERE SOPINSTANCE_UID = ?", {uid}), "08");
    // COALESCE makes NULL and an empty string count alike, as either means that no project is
    // linked.
    EXPECT_EQ(Db("SELECT COALESCE(PROJECTINI, '') FROM image WHERE SOPINSTANCE_UID = ?", {uid}), "");
    EXPECT_EQ(e.view->Session().m_strCaptureCountWord, "pano_tmj");
    const QString stored = StoreFile(Db("SELECT FILE_PATH FROM image WHERE SOPINSTANCE_UID = ?", {uid}),
                                     Db("SELECT FILE_NAME FROM image WHERE SOPINSTANCE_UID = ?", {uid}));
    // A child's image is written again with the child entry known to the toolkit; the copy it came from is gone.
    EXPECT_EQ(PyDicom(stored, "d.SOPInstanceUID"), uid);
    EXPECT_FALSE(QFileInfo::exists(stored.left(stored.size() - 4) + "_temp.dcm"));
    EXPECT_TRUE(CleanErrors(stored).isEmpty());
}

// No patient row has the chart number X9. The capture must keep its pictures, get no "success"
// mark, and have its capture file renamed with the prefix Error_, which sets it apart from a
// capture still waiting.
TEST_F(Import, UnknownPatientSetsTheCaptureAsideAndFails)
{
    const QString folder = Capture("X9[1]", {{"Patient Info/ChartNo", "X9"}, {"2D setting/Width", "64"},
                                             {"2D setting/Height", "32"}});
    imp::Write(QDir(folder).filePath("panorama.raw"), imp::RawImage(64, 32));
    EXPECT_EQ(SearchIncomeFolderForPanoCepIntraCamera(JobOf(e.view)), -1);
    EXPECT_EQ(Rows("SELECT * FROM image WHERE PATIENT_ID = 'X9'"), 0);
    EXPECT_TRUE(QFileInfo(QDir(folder).filePath("Error_CaptureInfo.ini")).isFile());
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath("CaptureInfo.ini")));
    EXPECT_TRUE(QFileInfo(QDir(folder).filePath("panorama.raw")).isFile());
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath("success")));
    bool told = false;
    // The expected text is taken from the same string table as the message, so the check does not
    // depend on the interface language.
    for (const auto& c : tz::RecordedMessageBoxes())
        told = told || c.text == GetMultiString(19, 45);
    EXPECT_TRUE(told);
    // The busy mark has to be cleared on the failing way out too, not just after a successful
    // import.
    EXPECT_EQ(e.view->Session().m_bImageImportBusy, 0);
}

TEST_F(Import, ChartNumbersThatAreNoFolderNeverReachTheStore)
{
    for (const char* chart : {"..", "a/b", "..\\x"}) {
        // The patient is put into the database first, so the refusal has to come from the form of
        // the chart number and not from an unknown patient.
        ASSERT_TRUE(e.bdb.Exec("INSERT INTO patient (PATIENT_ID, PATIENT_NAME) VALUES (?, 'Evil')", {chart}));
        // The hash gives each chart number its own capture folder without putting its dots or
        // slashes into the folder's name.
        const QString folder = Capture(QStringLiteral("evil%1").arg(qHash(QString(chart))),
                                       {{"Patient Info/ChartNo", chart}, {"2D setting/Width", "64"},
                                        {"2D setting/Height", "32"}});
        imp::Write(QDir(folder).filePath("panorama.raw"), imp::RawImage(64, 32));
        EXPECT_EQ(SearchIncomeFolderForPanoCepIntraCamera(JobOf(e.view)), -1) << chart;
        EXPECT_EQ(Rows("SELECT * FROM image WHERE PATIENT_ID = ?", {chart}), 0) << chart;
    }
    // Nothing was made beside the store either.
    const QString today = QDate::currentDate().toString("yyyyMMdd");
    // A chart number of ".." used as the patient folder would place the date folder next to the
    // store, which is where this looks.
    EXPECT_FALSE(QFileInfo::exists(QDir(e.store.path()).filePath("../" + today)));
    EXPECT_FALSE(QFileInfo::exists(QDir(e.store.path()).filePath("a/b")));
    // Stored images go into a MULTI_2D folder, so finding none at any depth shows that no folder
    // for them was made under another name either.
    QDirIterator it(e.store.path(), {"MULTI_2D"}, QDir::Dirs, QDirIterator::Subdirectories);
    EXPECT_FALSE(it.hasNext());
}

TEST_F(Import, AFailedRowPutsTheFramesAndTheCaptureFileBack)
{
    const QString folder = Capture("P1[row]", {{"Patient Info/ChartNo", "P1"}, {"2D setting/Width", "64"},
                                               {"2D setting/Height", "32"}, {"2D setting/ImageCount", "2"}});
    imp::Write(QDir(folder).filePath("panorama.raw"), imp::RawImage(64, 32));
    const QString frames = QDir(projRoot).filePath("P1[row]");
    for (int j = 0; j < 2; ++j)
        imp::Write(QDir(frames).filePath(QString::asprintf("%04d.raw", j)), QByteArray(8, 'f'));
    // With the table renamed, the image row cannot be written, so the import has to undo its file
    // work. The table is renamed back before the checks, as the second run needs it.
    ASSERT_TRUE(e.bdb.Exec("RENAME TABLE image TO image_away"));
    EXPECT_EQ(SearchIncomeFolderForPanoCepIntraCamera(JobOf(e.view)), -1);
    ASSERT_TRUE(e.bdb.Exec("RENAME TABLE image_away TO image"));
    EXPECT_EQ(Entries(frames), (QStringList{"0000.raw", "0001.raw"}));
    // Unlike with an unknown patient, the capture file keeps its own name here, which lets the
    // next search pick the capture up again.
    EXPECT_TRUE(QFileInfo(QDir(folder).filePath("CaptureInfo.ini")).isFile());
    EXPECT_TRUE(QFileInfo(QDir(folder).filePath("panorama.raw")).isFile());
    QDirIterator it(e.store.path(), {"*.dcm"}, QDir::Files, QDirIterator::Subdirectories);
    QStringList stored;
    while (it.hasNext()) {
        const QString f = it.next();
        // The search covers the whole store; the filter leaves out DICOM files that do not lie in
        // an import folder.
        if (f.contains("MULTI_2D"))
            stored << f;
    }
    EXPECT_TRUE(stored.isEmpty()) << stored.join('\n').toStdString();
    // The next run finds the capture as the capture program left it.
    tz::ClearRecordedMessageBoxes();
    EXPECT_EQ(SearchIncomeFolderForPanoCepIntraCamera(JobOf(e.view)), 0);
    // A filled PROJECTINI shows that the second run linked the project again, which needs the
    // frames and the capture file put back by the first.
    EXPECT_EQ(Rows("SELECT * FROM image WHERE CAP_STATE = '1' AND PROJECTINI IS NOT NULL AND PROJECTINI <> ''"), 1);
}

// The counter in the main ini goes on while the accession number equals last_asse and restarts at
// 1 when it differs. From 7 with "A1", P1's two captures get 8 and 9; P2 does not have that number
// and gets 1.
TEST_F(Import, SeriesNumbersFollowTheAccessionNumber)
{
    ASSERT_TRUE(e.bdb.Exec("UPDATE patient SET PATIENT_APPLYNO = 'A1' WHERE PATIENT_ID = 'P1'"));
    ASSERT_TRUE(InsertPatient(e.bdb.db, MakePatient("P2", "Other"), QString()));
    tz::IniFile::WriteString(mainIni, "PACS_SEND", "last_series_num", "7");
    tz::IniFile::WriteString(mainIni, "PACS_SEND", "last_asse", "A1");
    // The panel's record of P1 was read before the update: the list is asked first.
    e.tabs->SelPatForm()->PatientList()->Record(0)->PATIENT_APPLYNO = "A1";
    QStringList series;
    for (const char* chart : {"P1", "P1", "P2"}) {
        const QString folder = Capture(QStringLiteral("%1[%2]").arg(chart).arg(series.size()),
                                       {{"Patient Info/ChartNo", chart}, {"2D setting/Width", "64"},
                                        {"2D setting/Height", "32"}});
        imp::Write(QDir(folder).filePath("panorama.raw"), imp::RawImage(64, 32));
        const QString stored = InputImageForPanoCepTMJ(JobOf(e.view), QDir(folder).filePath("panorama.raw"),
                                                       QStringLiteral("2026121610101%1000").arg(series.size()),
                                                       QDir(folder).filePath("CaptureInfo.ini"), 1, kCapturePano);
        ASSERT_FALSE(stored.isEmpty());
        series << Dump(stored, "0020,0011");
    }
    EXPECT_EQ(series, (QStringList{"8", "9", "1"}));
    // The restarted number is written back as well, so the next capture counts on from 1 and not
    // from 9.
    EXPECT_EQ(tz::IniFile::ReadString(mainIni, "PACS_SEND", "last_series_num"), "1");
}

TEST_F(Import, SentCopyKeepsTheStoredPixelsAndBitDepth)
{
    QTemporaryDir received;
    DicomPeer peer;
    // The receiver is set up before the capture, because the import itself sets off the sending.
    ASSERT_TRUE(imp::SendPanoramasTo(e.view, peer, received.path()));
    // An interface in English: the copy's name goes as UTF-8.
    tz::IniFile::WriteString(mainIni, "LOCAL", "LANGUAGE(KOREA,JAPAN,USA,RUSSIA)", "USA");
    // Writing the ini is not enough by itself; the image settings have to be read again to take up
    // the new language.
    tz::ImageSettings::Reload();
    const QString folder = Capture("P1[send]", {{"Patient Info/ChartNo", "P1"}, {"2D setting/Width", "64"},
                                                {"2D setting/Height", "32"}});
    imp::Write(QDir(folder).filePath("panorama.raw"), imp::RawImage(64, 32));
    ASSERT_EQ(SearchIncomeFolderForPanoCepIntraCamera(JobOf(e.view)), 0);
    // The import's return does not mean that the copy has arrived. The received folder is read
    // after the peer reports the release of the association.
    ASSERT_TRUE(peer.WaitForOutput("Association Release")) << LogLines().join('\n').toStdString();
    const QStringList got = QDir(received.path()).entryList(QDir::Files);
    ASSERT_EQ(got.size(), 1);
    const QString sent = QDir(received.path()).filePath(got.first());
    const QString uid = Db("SELECT SOPINSTANCE_UID FROM image WHERE CAP_STATE = '1'");
    const QString stored = StoreFile(Db("SELECT FILE_PATH FROM image WHERE SOPINSTANCE_UID = ?", {uid}),
                                     Db("SELECT FILE_NAME FROM image WHERE SOPINSTANCE_UID = ?", {uid}));
    EXPECT_EQ(PyDicom(sent, "d.SOPInstanceUID, d.BitsAllocated, d.Rows, d.Columns"),
              QStringLiteral("%1 16 32 64").arg(uid));
    // The comparison runs inside Python on the decoded pixel arrays, so the two files may differ
    // in their header or encoding but not in a single pixel value.
    const QString same = PyDicom(sent, QStringLiteral("(d.pixel_array == pydicom.dcmread('%1').pixel_array).all()").arg(stored));
    EXPECT_EQ(same, "True");
    EXPECT_EQ(PyDicom(sent, "d.SpecificCharacterSet, str(d.PatientName)"), "ISO_IR 192 Test Patient");
}
