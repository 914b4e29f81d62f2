/*
 * Runs the retention clean-up against a scratch database, with two temporary folders standing as
 * storages and the day fixed at 31 March 2024. Each database test inserts rows, writes the files
 * those rows lead to, makes a pass, then checks files and rows separately, because a row can be
 * released while its file stays, or the reverse. RunProjectCleanup works on the project named in
 * PROJECTINI; RunImageRetention works on deleted images by days or on live images by years. The
 * expected results all hang on the cut-off day, which itself stays.
 */
#include "UiTestCommon.h"

#include "Retention.h"

namespace {
// Storage number 0 resolves to `store` through nfsPath, and number 1 to `second` through the
// storage lists. Tests check `sdb.ready` first, since nothing works without the schema.
struct RetentionFixture {
    SchemaDb sdb;
    QTemporaryDir store;
    QTemporaryDir second;
    RetentionContext ctx;
    RetentionFixture()
    {
        ctx.nfsPath = store.path();
        // The storage lists run in parallel: entry 0 of each describes the same storage, so they
        // must keep equal lengths.
        ctx.storageNo = {"1"};
        ctx.storagePath = {second.path()};
        ctx.storageID = {""};
        ctx.storagePwd = {""};
        ctx.storageConnected = {"Y"};
        // A fixed day keeps the cut-offs below constant: 30 days back is 1 March, 7 days back is
        // 24 March.
        ctx.today = QDate(2024, 3, 31);
    }
    QString F(const QString& rel) const { return store.path() + "/" + rel; }
    void Image(const QString& uid, const QString& name, const QString& path, const QString& storage,
               const QString& project, const QString& type, const QString& date, const QString& table = "image")
    {
        // Rows of `deleteimage` age by the day they were deleted, live rows by the study day, so
        // `date` goes into a different column for each table.
        const QString dateCol = table == "image" ? "STUDY_DATE" : "DELETE_DATE";
        // Only the table and column names are put into the text; the values are bound. An empty
        // project is stored as NULL, the same state that a released row has.
        EXPECT_TRUE(sdb.Exec(QString("insert into %1 (SOPINSTANCE_UID, FILE_NAME, FILE_PATH, STORAGE_NUM, PROJECTINI, TYPE_CODE, %2) values (?,?,?,?,?,?,?)")
                                 .arg(table, dateCol),
                             {uid, name, path, storage, project.isEmpty() ? DbNull() : project, type, date}))
            << sdb.db.GetDBErrorText().toStdString();
    }
    void ProjectIni(const QString& path, const char* section, int count, bool newRecon = false)
    {
        WriteFile(path, QString("[Recon]\r\nNewRecon=%1\r\n[%2]\r\nImageCount=%3\r\n")
                            .arg(newRecon ? 1 : 0).arg(section).arg(count).toUtf8());
    }
};
}  // namespace

TEST(Retention, CutoffDates)
{
    // With the last argument true the result has 14 digits, to match the time stamp that starts a
    // PROJECTINI value; with false it is the 8-digit form of the date columns.
    EXPECT_EQ(RetentionCutoff(QDate(2024, 3, 31), 30, true), "20240301000000");
    // 29 February 2024 lies within these 365 days, so the result is 1 April 2023 and not 31 March.
    EXPECT_EQ(RetentionCutoff(QDate(2024, 3, 31), 365, false), "20230401");  // leap year
    EXPECT_EQ(RetentionCutoff(QDate(2025, 3, 31), 365, false), "20240331");
    EXPECT_EQ(RetentionCutoff(QDate(2024, 3, 31), 0, false), "20240331");
    // Across the spring clock change the date moves by whole calendar days.
    EXPECT_EQ(RetentionCutoff(QDate(2024, 4, 1), 1, false), "20240331");
}

TEST(Retention, ProjectWorkerDeletesRawFilesOfOldCaptures)
{
    RetentionFixture fx;
    ASSERT_TRUE(fx.sdb.ready) << fx.sdb.tdb.error.toStdString();
    // On the cut-off itself: stays.
    fx.Image("A", "a.dcm", "P1\\", "0", "20240301000000_CaptureInfo", "03", "20240301");
    fx.ProjectIni(fx.F("P1/20240301000000_CaptureInfo.ini"), "2D setting", 1);
    WriteFile(fx.F("P1/20240301000000_0000.raw"));
    // CT project one second before the cut-off day: three projections and the INI go.
    fx.Image("B", "b.dcm", "P2\\", "0", "20240229235959_CT", "01", "20240229");
    // The count is 3 while four raw files are written below, so numbers 0000 to 0002 must go and
    // 0003 must survive. This shows that the INI's ImageCount sets the limit, not a search of the
    // folder.
    fx.ProjectIni(fx.F("P2/20240229235959_CT.ini"), "CTsettings", 3, true);
    for (int i = 0; i < 4; ++i)
        WriteFile(fx.F(QString("P2/20240229235959_CT_%1.raw").arg(i, 4, 10, QChar('0'))));
    // 2D capture: the raw images of the stem go, the INI stays.
    fx.Image("C", "c.dcm", "P3\\", "0", "20240229120000_CaptureInfo", "03", "20240229");
    // Raw names of a 2D capture drop the "_CaptureInfo" ending of the project name:
    // 20240229120000_0000.raw, not 20240229120000_CaptureInfo_0000.raw.
    fx.ProjectIni(fx.F("P3/20240229120000_CaptureInfo.ini"), "2D setting", 2);
    WriteFile(fx.F("P3/20240229120000_0000.raw"));
    WriteFile(fx.F("P3/20240229120000_0001.raw"));

    std::vector<int> pauses;
    // Answers "running" twice and "not running" from then on, so the waiting comes to an end.
    int busy = 2;
    fx.ctx.captureRunning = [&] { return busy-- > 0; };
    // Records the requested waits instead of sleeping, which keeps a one-minute wait out of the
    // test's run time.
    fx.ctx.pause = [&](int ms) { pauses.push_back(ms); };
    tz::CancelToken run;
    fx.ctx.token = run;
    ASSERT_TRUE(RunProjectCleanup(fx.sdb.db, fx.ctx, 30, false));
    EXPECT_TRUE(QFile::exists(fx.F("P1/20240301000000_0000.raw")));
    EXPECT_FALSE(QFile::exists(fx.F("P2/20240229235959_CT_0000.raw")));
    EXPECT_FALSE(QFile::exists(fx.F("P2/20240229235959_CT_0002.raw")));
    EXPECT_TRUE(QFile::exists(fx.F("P2/20240229235959_CT_0003.raw")));
    EXPECT_FALSE(QFile::exists(fx.F("P2/20240229235959_CT.ini")));
    EXPECT_FALSE(QFile::exists(fx.F("P3/20240229120000_0000.raw")));
    EXPECT_FALSE(QFile::exists(fx.F("P3/20240229120000_0001.raw")));
    EXPECT_TRUE(QFile::exists(fx.F("P3/20240229120000_CaptureInfo.ini")));
    // The first wait while a capture program runs is the long one, then one second.
    ASSERT_GE(pauses.size(), 3u);
    // These entries may be read because the size check above is fatal when there are fewer than
    // three.
    EXPECT_EQ(pauses[0], 2000);
    EXPECT_TRUE(pauses[1] == 60000 || pauses[1] == 1000);  // the CT row waits a minute first, a 2D row a second
    EXPECT_EQ(pauses[2], 1000);
    // Only panoramic rows are released by the worker.
    EXPECT_EQ(fx.sdb.Value("select PROJECTINI from image where SOPINSTANCE_UID='B'"), "20240229235959_CT");
    EXPECT_EQ(fx.sdb.Value("select count(*) from image where SOPINSTANCE_UID='C' and PROJECTINI is null"), "1");

    // The exit pass releases every older row and keeps the one on the cut-off.
    RetentionContext exitCtx = fx.ctx;
    exitCtx.token = tz::CancelToken();
    EXPECT_TRUE(RunProjectCleanup(fx.sdb.db, exitCtx, 30, true));
    // The two are C, released by the worker pass, and B, released only now by the exit pass.
    EXPECT_EQ(fx.sdb.Value("select count(*) from image where PROJECTINI is null"), "2");
    EXPECT_EQ(fx.sdb.Value("select PROJECTINI from image where SOPINSTANCE_UID='A'"), "20240301000000_CaptureInfo");
    // Nothing left to do: FALSE, so the day is not marked done.
    fx.sdb.Exec("update image set PROJECTINI=NULL");
    EXPECT_FALSE(RunProjectCleanup(fx.sdb.db, exitCtx, 30, true));
}

TEST(Retention, CancelledTokenStopsBeforeTheNextRow)
{
    RetentionFixture fx;
    ASSERT_TRUE(fx.sdb.ready);
    // January is well before the 1 March cut-off, so nothing but the cancelled token can keep this
    // row and its file.
    fx.Image("B", "b.dcm", "P2\\", "0", "20240101000000_X", "03", "20240101");
    fx.ProjectIni(fx.F("P2/20240101000000_X.ini"), "2D setting", 1);
    WriteFile(fx.F("P2/20240101000000_X_0000.raw"));
    tz::CancelToken run;
    // Cancelled before the call, so the pass must return false without touching a single row.
    run.Cancel();
    fx.ctx.token = run;
    EXPECT_FALSE(RunProjectCleanup(fx.sdb.db, fx.ctx, 30, false));
    EXPECT_TRUE(QFile::exists(fx.F("P2/20240101000000_X_0000.raw")));
    EXPECT_EQ(fx.sdb.Value("select PROJECTINI from image"), "20240101000000_X");
}

TEST(Retention, DaysWorkerDeletesFilesOfDeletedImages)
{
    RetentionFixture fx;
    ASSERT_TRUE(fx.sdb.ready);
    // deleteday 7 on 31 March: rows deleted before 24 March go.
    const char* faceFiles[] = {"face.dcm", "face.jpg", "face_ori.jpg", "face_ori.jpg.trd", "face_ori.jpg.bmp"};
    // One row of type 10 accounts for all five files: the picture, its JPEG, and three names built
    // on "face_ori.jpg".
    fx.Image("D1", "face.dcm", "F\\", "0", "", "10", "20240320", "deleteimage");
    for (const char* f : faceFiles)
        WriteFile(fx.F(QString("F/") + f));
    // As text "2024" sorts before "20240324", so a plain comparison would take this row as old.
    // Its file and date must both stay.
    fx.Image("D2", "bad.dcm", "F\\", "0", "", "03", "2024", "deleteimage");  // damaged date
    WriteFile(fx.F("F/bad.dcm"));
    // D3 and L3 name the same file. The file must stay for the live row, yet D3 still counts as
    // handled and loses its date.
    fx.Image("D3", "live.dcm", "F\\", "0", "", "03", "20240301", "deleteimage");  // named by a live row again
    fx.Image("L3", "live.dcm", "F\\", "0", "", "03", "20240301");
    WriteFile(fx.F("F/live.dcm"));
    fx.Image("D4", "lost.dcm", "F\\", "9", "", "03", "20240301", "deleteimage");  // no storage 9
    // The path climbs two folders above the store. Such a row is not carried out and keeps its
    // date.
    fx.Image("D5", "evil.dcm", "..\\..\\", "0", "", "03", "20240301", "deleteimage");
    // 23 March is the last day before the cut-off. The storage number 1 must be looked up in the
    // lists, as the file lies in the second folder.
    fx.Image("D6", "other.dcm", "S\\", "1", "", "03", "20240323", "deleteimage");
    WriteFile(fx.second.path() + "/S/other.dcm");
    fx.Image("D7", "recent.dcm", "F\\", "0", "", "03", "20240325", "deleteimage");
    WriteFile(fx.F("F/recent.dcm"));

    tz::CancelToken run;
    fx.ctx.token = run;
    // The last argument false selects `deleteimage` with the limit in days; true selects the live
    // images with the limit in years.
    ASSERT_TRUE(RunImageRetention(fx.sdb.db, fx.ctx, 7, false));
    for (const char* f : faceFiles)
        EXPECT_FALSE(QFile::exists(fx.F(QString("F/") + f))) << f;
    EXPECT_TRUE(QFile::exists(fx.F("F/bad.dcm")));
    EXPECT_TRUE(QFile::exists(fx.F("F/live.dcm")));
    EXPECT_FALSE(QFile::exists(fx.second.path() + "/S/other.dcm"));
    EXPECT_TRUE(QFile::exists(fx.F("F/recent.dcm")));
    // Turns SQL NULL into the word "NULL", so that a cleared date can be told from an empty one. A
    // cleared date marks the row as handled, a remaining one leaves it for another run.
    auto date = [&](const char* uid) {
        return fx.sdb.Value("select coalesce(DELETE_DATE,'NULL') from deleteimage where SOPINSTANCE_UID=?", {uid});
    };
    EXPECT_EQ(date("D1"), "NULL");
    EXPECT_EQ(date("D2"), "2024");
    EXPECT_EQ(date("D3"), "NULL");
    EXPECT_EQ(date("D4"), "20240301");  // kept for a later run
    EXPECT_EQ(date("D5"), "20240301");
    EXPECT_EQ(date("D6"), "NULL");
    EXPECT_EQ(date("D7"), "20240325");
    EXPECT_EQ(fx.sdb.Count("select * from deleteimage"), 7);  // the rows stay as the record
}

TEST(Retention, YearsWorkerDeletesOldImagesAndTheirRows)
{
    RetentionFixture fx;
    ASSERT_TRUE(fx.sdb.ready);
    // deleteyear 1 on 31 March 2024 (a leap year): before 1 April 2023.
    fx.Image("OLD", "old.dcm", "Y\\", "0", "", "03", "20230331");
    WriteFile(fx.F("Y/old.dcm"));
    WriteFile(fx.F("Y/old.jpg"));
    // The file name of a CT row is a base: with an image count of 2 it stands for ct_0000.dcm,
    // ct_0001.dcm and ct.jpg, beside the raw files named after the project.
    fx.Image("CT", "ct", "C\\", "0", "20230101000000_CT", "01", "20230101");
    // The section is written with a space here and without one in the project worker's test; the
    // files of both must be found.
    fx.ProjectIni(fx.F("C/20230101000000_CT.ini"), "CT settings", 2);
    for (const char* f : {"20230101000000_CT_0000.raw", "20230101000000_CT_0001.raw", "ct_0000.dcm", "ct_0001.dcm", "ct.jpg"})
        WriteFile(fx.F(QString("C/") + f));
    WriteFile(fx.F("C/ct"));  // the CT row's own name is not deleted
    fx.Image("NEW", "new.dcm", "Y\\", "0", "", "03", "20230401");
    WriteFile(fx.F("Y/new.dcm"));
    tz::CancelToken run;
    fx.ctx.token = run;
    ASSERT_TRUE(RunImageRetention(fx.sdb.db, fx.ctx, 1, true));
    EXPECT_FALSE(QFile::exists(fx.F("Y/old.dcm")));
    EXPECT_FALSE(QFile::exists(fx.F("Y/old.jpg")));
    EXPECT_TRUE(QFile::exists(fx.F("Y/new.dcm")));
    for (const char* f : {"20230101000000_CT_0000.raw", "20230101000000_CT_0001.raw", "ct_0000.dcm", "ct_0001.dcm", "ct.jpg",
                          "20230101000000_CT.ini"})
        EXPECT_FALSE(QFile::exists(fx.F(QString("C/") + f))) << f;
    EXPECT_TRUE(QFile::exists(fx.F("C/ct")));
    // Joining all remaining keys checks two things at once: OLD and CT are gone, and NEW is the
    // only row left. Unlike `deleteimage`, this table keeps no record of what was removed.
    EXPECT_EQ(fx.sdb.Value("select group_concat(SOPINSTANCE_UID) from image"), "NEW");
}
