// Loading the selected patient's images: the busy gates, the order of the rows by the two settings, the face
// count, each row's storage and project file, a failed query, and the grid's loader on real files.
#include "SelPatTestCommon.h"

#include "AppConfig.h"
#include "CImageViewWnd.h"
#include "CListCtrlImg.h"
#include "CViriVedozaView.h"
#include "viewer_e2e/ViewerE2ECommon.h"

#include "LogFile.h"
#include <QFile>
#include <QTest>

namespace {

// One patient with CT volumes (two of the same date and time), projections (one without an image_type pair),
// panoramas, intra-orals and two 3D faces.
struct SeededPatient : PanelOnDb {
    // Seeding happens in the constructor, so a test has to assert both bdb.ready and ok before it
    // relies on the rows. With no database the constructor returns early and ok stays false.
    SeededPatient()
    {
        if (!bdb.ready)
            return;
        // The && chain stops at the first insert that fails and leaves ok false. The pair 10/00 is
        // registered here for the faces; 02/77 is deliberately not, which makes proj_odd the row
        // without an image type.
        ok = AddImageType("10", "00", "3D_FACE")
             && AddImage(Row("1.1.1", "ct_old", "01", "00", "20230101"))
             && AddImage(Row("1.1.2", "ct_a", "01", "00", "20240101"))
             && AddImage(Row("1.1.3", "ct_b", "01", "00", "20240101"))
             && AddImage(Row("1.2.1", "proj_1", "02", "00", "20230601"))
             && AddImage(Row("1.2.2", "proj_odd", "02", "77", "20240201"))
             && AddImage(Row("1.3.1", "pano_1", "03", "00", "20230301"))
             && AddImage(Row("1.3.2", "pano_2", "03", "00", "20240301"))
             && AddImage(Row("1.5.1", "intra_1", "05", "01", "20240105"))
             && AddImage(Row("1.10.1", "face_1", "10", "00", "20230901"))
             && AddImage(Row("1.10.2", "face_2", "10", "00", "20240901"));
    }
    bool ok = false;
};

// Loads one patient repeatedly on the same form, changing the two settings in between, and
// compares the whole file list, so a wrong place, a missing row and an extra row all fail.
TEST(PatientImages, RowsComeInTheOrderOfTheTwoSettings)
{
    SeededPatient fx;
    ASSERT_TRUE(fx.bdb.ready);
    ASSERT_TRUE(fx.ok);
    // NORMAL groups by type code (01, 02, 03, 05, 10) and applies the date order inside a group;
    // DATE mixes the types. The last case uses values neither setting knows and expects the same
    // list as NORMAL with DESC.
    struct Case {
        const char* listOrder;
        const char* orderBy;
        QStringList files;
    } cases[] = {
        {"NORMAL", "DESC",
         {"ct_b", "ct_a", "ct_old", "proj_odd", "proj_1", "pano_2", "pano_1", "intra_1", "face_2", "face_1"}},
        // Equal CT dates still list the larger file name first.
        {"NORMAL", "ASC",
         {"ct_old", "ct_b", "ct_a", "proj_1", "proj_odd", "pano_1", "pano_2", "intra_1", "face_1", "face_2"}},
        // One date order; the projection without an image_type pair is left out.
        {"DATE", "DESC", {"face_2", "pano_2", "intra_1", "ct_b", "ct_a", "face_1", "proj_1", "pano_1", "ct_old"}},
        {"DATE", "ASC", {"ct_old", "pano_1", "proj_1", "face_1", "ct_a", "ct_b", "intra_1", "pano_2", "face_2"}},
        {"anything", "sideways",
         {"ct_b", "ct_a", "ct_old", "proj_odd", "proj_1", "pano_2", "pano_1", "intra_1", "face_2", "face_1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.listOrder, c.orderBy).toStdString());
        fx.Set("DISPLAY", "ImageListOrder(NORMAL,DATE)", c.listOrder);
        fx.Set("SETTING", "orderby", c.orderBy);
        ASSERT_TRUE(fx.form.LoadPatientImages(MakePatient("P1", "Seeded")));
        EXPECT_EQ(fx.LoadedFiles(), c.files);
        // The form is reused, so a count that was added to instead of restarted would reach 4 on
        // the second pass.
        EXPECT_EQ(fx.form.m_nFaceCount, 2);
        // One project entry per listed row: 10 under NORMAL, 9 under DATE, where proj_odd drops
        // out.
        EXPECT_EQ(fx.form.m_arrProjectIni.size(), c.files.size());
        EXPECT_FALSE(fx.form.m_bImagesLoading);
        EXPECT_EQ(fx.form.LoadPatient().PATIENT_ID, "P1");
    }
    // The projections read from image alone carry the fixed type texts.
    fx.Set("DISPLAY", "ImageListOrder(NORMAL,DATE)", "NORMAL");
    // orderby still holds "sideways" from the last case, which lists newest first. The three CT
    // rows take positions 0 to 2, and proj_odd (20240201) comes before proj_1 (20230601), hence
    // index 3 below.
    ASSERT_TRUE(fx.form.LoadPatientImages(MakePatient("P1", "Seeded")));
    const IMAGE_TABLE odd = fx.form.Images()[3];
    EXPECT_EQ(odd.FILE_NAME, "proj_odd");
    EXPECT_EQ(odd.TYPE_CODE, "02");
    // The row was stored with sub code 77; the loaded record shows the fixed 00 instead.
    EXPECT_EQ(odd.TYPE_CODE_SUB, "00");
    EXPECT_EQ(odd.TYPE_NAME, "CT_PROJECT");
}

// Raises one gate at a time and asks for another patient's images. Each refusal must show exactly
// one box and leave the list, the loading flag and the import flag as they were.
TEST(PatientImages, BusyGatesRefuseWithTheirTextAndChangeNothing)
{
    ProgramHome home;
    EnsureApp();
    Recording3D rec;
    CViriVedozaView view;
    CSelPatForm form;
    form.SetViewer(&view, nullptr);
    // A row and a shown patient are put in by hand, without a load, so that a refusal which
    // cleared the panel first would be noticed.
    const IMAGE_TABLE kept = MakeImageRow("K1", "1.1", "kept.dcm", "03", "00", "20240101");
    PATIENT_TABLE shown = MakePatient("K1", "Kept");
    form.ShowPatientInfo(&shown);
    form.ImageList()->AddImage(kept);
    RecordBoxes boxes;

    enum Gate { Loading, CtImport, CtRecon, PanoRecon, Import2D, Preparing3D };
    // text is the index within string group 20. Loading and Preparing3D share text 4, but the
    // caption is compared just for the self-closing Loading box.
    struct Case {
        Gate gate;
        int text;
        bool selfClosing;
    } cases[] = {{Loading, 4, true},  {CtImport, 5, false},  {CtRecon, 6, false},
                 {PanoRecon, 6, false}, {Import2D, 7, false}, {Preparing3D, 4, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gate);
        tz::ClearRecordedMessageBoxes();
        // Every flag is assigned from a comparison, so a pass raises its own gate and also lowers
        // the one left by the pass before. Two raised gates would make it unclear which text
        // should appear.
        form.m_bImagesLoading = c.gate == Loading;
        view.Session().m_bCTImportBusy = c.gate == CtImport;
        view.Session().m_bCTReconBusy = c.gate == CtRecon;
        view.Session().m_bPanoReconBusy = c.gate == PanoRecon;
        view.Session().m_bImageImportBusy = c.gate == Import2D;
        rec.preparing = c.gate == Preparing3D;
        EXPECT_FALSE(form.LoadPatientImages(MakePatient("N1", "New")));
        const auto calls = boxes.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].text, GetMultiString(20, c.text));
        if (c.selfClosing) {
            EXPECT_EQ(calls[0].caption, GetMultiString(20, 3));
        }
        EXPECT_EQ(form.ImageList()->RecordCount(), 1);
        EXPECT_EQ(form.ImageList()->Record(0)->FILE_NAME, "kept.dcm");
        // Showing a patient's details does not make it the loaded patient, and a refused request
        // must not be remembered as one either.
        EXPECT_FALSE(form.HasLoadPatient());
        EXPECT_EQ(form.m_bImagesLoading, c.gate == Loading);
        // The 2D import's flag belongs to the import: refusing leaves it set.
        EXPECT_EQ(view.Session().m_bImageImportBusy.load(), c.gate == Import2D ? 1 : 0);
    }
}

// A row's STORAGE_NUM is looked up among the configured storage numbers. A row whose number is not
// listed is dropped from the load and written to the log, without a message box.
TEST(PatientImages, UnknownStorageIsLoggedAndNotLoadedAndNumbersAreNotPositions)
{
    SeededPatient fx;
    ASSERT_TRUE(fx.bdb.ready);
    const QString second = fx.Path("second");
    QDir().mkpath(second + "/P1");
    // The storage lists run in parallel: index 0 is number 3 (Third), index 1 is number 4
    // (Second). An entry added to one list needs its partner in the others.
    fx.cfg.m_arrStorageNo = QStringList{"3", "4"};
    fx.cfg.m_arrStoragePath = QStringList{fx.Path("third"), second};
    fx.cfg.m_arrStorageNickname = QStringList{"Third", "Second"};
    fx.cfg.m_arrStorageLocalPath = fx.cfg.m_arrStoragePath;
    fx.cfg.m_arrStorageID = QStringList{"", ""};
    fx.cfg.m_arrStoragePwd = QStringList{"", ""};
    fx.cfg.m_arrStorageConnected = QStringList{"Y", "Y"};
    IMAGE_TABLE onSecond = MakeImageRow("P2", "2.1", "on_second", "03", "00", "20240101");
    onSecond.STORAGE_NUM = "4";
    // The record holds the bare name; the load is expected to turn it into the full path of
    // proj.ini in the patient's folder on storage 4.
    onSecond.PROJECTINI = "proj";
    // Constructing the QFile touches nothing on disk, so the folder can still be made before open.
    // The file stays empty, since the checks concern its path and not its content.
    QFile ini(second + "/P2/proj.ini");
    QDir().mkpath(second + "/P2");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.close();
    IMAGE_TABLE byPosition = MakeImageRow("P2", "2.2", "by_position", "03", "00", "20240102");
    byPosition.STORAGE_NUM = "1";  // position 1 of the table is storage "4": must not be taken for it
    IMAGE_TABLE main = MakeImageRow("P2", "2.3", "main", "03", "00", "20240103");
    ASSERT_TRUE(fx.AddImage(onSecond));
    ASSERT_TRUE(fx.AddImage(byPosition));
    ASSERT_TRUE(fx.AddImage(main));

    RecordBoxes boxes;
    ASSERT_TRUE(fx.form.LoadPatientImages(MakePatient("P2", "Stored")));
    // Newest first: main (0103), then on_second (0101). by_position (0102) would stand between
    // them if its number were taken as an index.
    EXPECT_EQ(fx.LoadedFiles(), (QStringList{"main", "on_second"}));
    EXPECT_TRUE(boxes.calls().empty());
    // The dropped row takes no slot, so project entries and loaded rows keep the same indexes. A
    // row without a project file gets the patient's folder with a closing slash.
    ASSERT_EQ(fx.form.m_arrProjectIni.size(), 2);
    EXPECT_EQ(fx.form.m_arrProjectIni[0], QDir::cleanPath(fx.cfg.m_strImagePath + "/P2") + "/");
    EXPECT_EQ(fx.form.m_arrProjectIni[1], second + "/P2/proj.ini");

    // The day log names the row and its storage number.
    QString log;
    QFile f(DayLogPath());
    if (f.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = f.readAll();
        // The log is read as UTF-16, two bytes to a character, hence half the byte count. If the
        // file cannot be opened, log stays empty and both checks below fail.
        log = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    }
    EXPECT_TRUE(log.contains("2.2")) << log.toStdString();
    EXPECT_TRUE(log.contains("storage 1")) << log.toStdString();
}

TEST(PatientImages, AQueryThatFailsSaysSoAndEndsTheLoad)
{
    SeededPatient fx;
    ASSERT_TRUE(fx.bdb.ready);
    // Dropping the table makes the image query itself fail, which must be told apart from a
    // patient who simply has no images.
    ASSERT_TRUE(fx.bdb.db.Execute("DROP TABLE image"));
    RecordBoxes boxes;
    EXPECT_FALSE(fx.form.LoadPatientImages(MakePatient("P1", "Broken")));
    // The flag has to come down on the failure path too, or the loading gate would refuse the next
    // request.
    EXPECT_FALSE(fx.form.m_bImagesLoading);
    const auto calls = boxes.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, GetMultiString(20, 10));
    EXPECT_EQ(calls[0].caption, GetMultiString(20, 9));
    EXPECT_TRUE(fx.form.Images().empty());
}

TEST(PatientImages, APatientWithoutImagesEndsTheLoadAtOnce)
{
    PanelOnDb fx;
    ASSERT_TRUE(fx.bdb.ready);
    CImageViewWnd grid;
    grid.SetDatabase(&fx.bdb.db);
    fx.form.SetViewer(nullptr, &grid);
    // No images is a success, not an error: the call returns true and hands the grid an empty load
    // list.
    ASSERT_TRUE(fx.form.LoadPatientImages(MakePatient("NONE", "Empty")));
    EXPECT_TRUE(fx.form.Images().empty());
    EXPECT_TRUE(grid.m_LoadList.empty());
    // Without a browser link the grid cannot clear the panel's flag; the link does that in the program.
    EXPECT_EQ(fx.form.m_nFaceCount, 0);
}

TEST(PatientImages, TheGridLoadsCopiesAndANewPatientStopsTheLoadFirst)
{
    PanelOnDb fx;
    ASSERT_TRUE(fx.bdb.ready);
    QTemporaryDir tmp;
    // The files go into a folder named after the patient ID under the image path, matching the
    // PATIENT_ID of the request below.
    const QString folder = fx.cfg.m_strImagePath + "/P1";
    QDir().mkpath(folder);
    for (int i = 0; i < 4; ++i) {
        QImage src(64, 48, QImage::Format_RGB32);
        src.fill(QColor(40 * i, 90, 160));
        const QString jpeg = tmp.filePath(QStringLiteral("s%1.jpg").arg(i));
        ASSERT_TRUE(src.save(jpeg, "JPG"));
        const QString uid = QStringLiteral("1.4.%1").arg(i);
        const QString file = QStringLiteral("img%1.dcm").arg(i);
        ASSERT_TRUE(e2e::MakeDicom(jpeg, folder + "/" + file, "P1", uid, "DX"));
        // Dates run from 20240101 to 20240104, so no two rows tie and their order does not depend
        // on a second sort key.
        ASSERT_TRUE(fx.AddImage(Row(uid, file, "03", "00", QStringLiteral("2024010%1").arg(i + 1))));
    }
    CImageViewWnd grid;
    grid.SetDatabase(&fx.bdb.db);
    // The grid has its own configuration object; it must point to the same image folder as the
    // panel's.
    grid.Config()->m_strImagePath = fx.cfg.m_strImagePath;
    fx.form.SetViewer(nullptr, &grid);
    ASSERT_TRUE(fx.form.LoadPatientImages(MakePatient("P1", "Files")));
    EXPECT_TRUE(fx.form.m_bImagesLoading);
    ASSERT_EQ(grid.m_LoadList.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(grid.m_LoadList[i].FILE_NAME, fx.form.Images()[i].FILE_NAME);

    // The panel's flag is the grid's to clear; here the test plays that part once the loader is done.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !grid.IsLoading(); }, 20000));
    EXPECT_EQ(grid.m_arrLoaded.size(), 4u);
    fx.form.m_bImagesLoading = false;

    // A reload while the loader runs: the loader is stopped before the records and images go.
    ASSERT_TRUE(fx.form.LoadPatientImages(MakePatient("P1", "Files")));
    fx.form.m_bImagesLoading = false;
    // Called right after the reload has begun, without waiting for it. Afterwards the records, the
    // loaded images and the load list must all be empty.
    fx.form.ClearImages();
    EXPECT_TRUE(fx.form.Images().empty());
    EXPECT_TRUE(grid.m_arrLoaded.empty());
    EXPECT_TRUE(grid.m_LoadList.empty());
    // Nothing of the stopped load arrives afterwards.
    QTest::qWait(300);
    EXPECT_FALSE(grid.IsLoading());
    EXPECT_TRUE(grid.m_arrLoaded.empty());
}

}  // namespace
