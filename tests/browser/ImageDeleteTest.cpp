// Deleting images without a widget: rows archived and removed before any file goes, each kind's files found and
// removed (or kept for the retention worker), a share that cannot be reached, an archive that fails.
#include "viewer_e2e/BrowserTestCommon.h"

#include "ImageDelete.h"
#include "Retention.h"
#include "common/RunTool.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

namespace {

QString Today() { return QDate::currentDate().toString(QStringLiteral("yyyyMMdd")); }

IMAGE_TABLE Rec(const QString& uid, const QString& name, const QString& path, const QString& code,
                const QString& typeName, const QString& imageNum = QStringLiteral("1"), const QString& project = {})
{
    IMAGE_TABLE r = MakeImageRow(QStringLiteral("P1"), uid, name, code, QStringLiteral("00"), QStringLiteral("20240101"));
    r.FILE_PATH = path;
    r.TYPE_NAME = typeName;
    r.IMAGE_NUM = imageNum;
    r.PROJECTINI = project;
    return r;
}

// A scratch database with patient P1 and a store holding one real DICOM file (img2dcm) to copy where images lie.
struct DeleteStore {
    SchemaDb sdb;
    QTemporaryDir store;
    QTemporaryDir work;
    QString dicom;
    bool ready = false;

    DeleteStore()
    {
        if (!sdb.ready)
            return;
        QString error;
        if (!InsertPatient(sdb.db, MakePatient(QStringLiteral("P1"), QStringLiteral("Kept Patient")),
                           QStringLiteral("20240101120000"), &error))
            return;
        // The view makes the day log's folder; the deletion appends to it.
        QDir().mkpath(work.filePath(QStringLiteral("Log")));
        QImage img(32, 24, QImage::Format_RGB32);
        img.fill(QColor(90, 90, 90));
        const QString jpeg = work.filePath(QStringLiteral("src.jpg"));
        dicom = work.filePath(QStringLiteral("src.dcm"));
        ready = img.save(jpeg, "JPG") && RunTool(QStringLiteral("img2dcm"), {jpeg, dicom}).code == 0;
    }
    QString F(const QString& rel) const { return store.path() + QLatin1Char('/') + rel; }
    void Dicom(const QString& rel) const
    {
        QDir().mkpath(QFileInfo(F(rel)).path());
        QFile::remove(F(rel));
        ASSERT_TRUE(QFile::copy(dicom, F(rel))) << rel.toStdString();
    }
    void Add(const IMAGE_TABLE& r)
    {
        QString error;
        ASSERT_TRUE(InsertImage(sdb.db, r, &error)) << error.toStdString();
    }
    STORE_CONTEXT Context() const
    {
        STORE_CONTEXT c;
        c.mainRoot = store.path();
        c.logPath = work.filePath(QStringLiteral("Log/day.txt"));
        c.authority = 1;
        return c;
    }
    QString Log() const
    {
        QFile f(Context().logPath);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const QByteArray b = f.readAll();
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(b.constData()), b.size() / 2);
    }
    int Rows(const char* table, const QString& uid)
    {
        return sdb.Count(QStringLiteral("SELECT * FROM %1 WHERE SOPINSTANCE_UID = ?").arg(QLatin1String(table)), {uid});
    }
    QString DeleteDate(const QString& uid)
    {
        return sdb.Value(QStringLiteral("SELECT COALESCE(DELETE_DATE, 'NULL') FROM deleteimage WHERE SOPINSTANCE_UID = ?"),
                         {uid});
    }
};

QStringList Numbered(const QString& base, int count, const char* format)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << base + QString::asprintf(format, i);
    return out;
}

TEST(ImageDelete, LogTextsByOriginAndMachine)
{
    struct Case {
        ImageDeleteSource source;
        int fileType;
        const char* text;
    } cases[] = {
        {ImageDeleteSource::ImageList, 0, "[DeleteFile_Server In Image List]/s/a.dcm"},
        {ImageDeleteSource::ImageList, 1, "[DeleteFile_Client In Image List]/s/a.dcm"},
        {ImageDeleteSource::ImageList, 2, "[DeleteFile_Client In Image List]/s/a.dcm"},
        {ImageDeleteSource::Thumbnail, 0, "[DELETED_SERVER In Thumbnail]/s/a.dcm"},
        {ImageDeleteSource::Thumbnail, 1, "[DELETED_CLIENT In Thumbnail]/s/a.dcm"},
        {ImageDeleteSource::ImportDialog, 0, "[DeleteFile_Server In ImportDlg]/s/a.dcm"},
        {ImageDeleteSource::ImportDialog, 1, "[DeleteFile_Client In ImportDlg]/s/a.dcm"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImageDeleteLogText(c.source, c.fileType, "/s/a.dcm"), QString::fromLatin1(c.text));
}

TEST(ImageDelete, DeleteDayZeroRemovesEveryFileOfEachKindAfterItsRows)
{
    DeleteStore fx;
    ASSERT_TRUE(fx.ready) << fx.sdb.tdb.error.toStdString();

    struct Case {
        IMAGE_TABLE record;
        QStringList files;   // made, and gone afterwards
        QStringList strange; // made, and still there afterwards
        bool folderGoes;
    };
    std::vector<Case> cases;
    // CT volumes: 120 slices, the JPEG preview, 600 raws counted from the section NewRecon picks (the other section
    // names a smaller count), the project file last; a raw past the count is not the image's.
    for (const char* newRecon : {"1", "0"}) {
        const QString dir = QStringLiteral("P1/ct%1/").arg(newRecon);
        Case c{Rec(QStringLiteral("ct.%1").arg(newRecon), "CtVol", "P1\\ct" + QString(newRecon) + "\\", "01", "CT_3D",
                   "120", "20240101_CT"),
               {}, {dir + "20240101_CT_0600.raw"}, false};
        c.files << Numbered(dir + "CtVol", 120, "_%04d.dcm") << dir + "CtVol.jpg"
                << Numbered(dir + "20240101_CT", 600, "_%04d.raw") << dir + "20240101_CT.ini";
        cases.push_back(c);
    }
    // A panorama with its capture leftovers beside it; another image's file in the folder stays, and so the folder.
    {
        Case c{Rec("pano", "x_pano.dcm", "P1\\pano\\", "03", "PANORAMA"), {}, {"P1/pano/y_pano.dcm"}, false};
        c.files << "P1/pano/x_pano.dcm" << "P1/pano/x_pano.jpg" << "P1/pano/x_pano_ori.jpg"
                << Numbered("P1/pano/x_", 4, "%04d.raw") << "P1/pano/x_CaptureInfo.ini";
        cases.push_back(c);
    }
    // A face scan with its .trd and .bmp; an image whose name is upper case keeps its case in the copies' names.
    cases.push_back({Rec("face", "face.dcm", "P1\\face\\", "10", "3D_FACE"),
                     {"P1/face/face.dcm", "P1/face/face.jpg", "P1/face/face.dcm.trd", "P1/face/face.dcm.bmp"},
                     {},
                     true});
    cases.push_back({Rec("upper", "IMG.DCM", "P1\\up\\", "05", "INTRA_ORAL"),
                     {"P1/up/IMG.DCM", "P1/up/IMG.jpg", "P1/up/IMG_ori.jpg", "P1/up/IMG_copy.dcm", "P1/up/IMG.w3d"},
                     {},
                     true});

    IMAGE_DELETE_REQUEST request;
    request.store = fx.Context();
    request.deleteDay = 0;
    for (const Case& c : cases) {
        for (const QString& f : c.files + c.strange)
            if (f.endsWith(".dcm", Qt::CaseInsensitive))
                fx.Dicom(f);
            else
                WriteFile(fx.F(f));
        fx.Add(c.record);
        request.records.push_back(c.record);
    }
    WriteFile(fx.F("P1/ct1/20240101_CT.ini"), "[Recon]\r\nNewRecon=1\r\n[CTsettings]\r\nImageCount=600\r\n"
                                              "[CT settings]\r\nImageCount=3\r\n");
    WriteFile(fx.F("P1/ct0/20240101_CT.ini"), "[Recon]\r\nNewRecon=0\r\n[CT settings]\r\nImageCount=600\r\n"
                                              "[CTsettings]\r\nImageCount=3\r\n");
    WriteFile(fx.F("P1/pano/x_CaptureInfo.ini"), "[2D setting]\r\nImageCount=4\r\n");
    // A stored file the owner may not write still goes.
    QFile::setPermissions(fx.F("P1/up/IMG.DCM"), QFileDevice::ReadOwner);

    const IMAGE_DELETE_RESULT result = RunImageDelete(fx.sdb.db, request);
    EXPECT_TRUE(result.rowFailures.empty());
    EXPECT_EQ(result.shareFailedIndex, -1);
    EXPECT_TRUE(result.filesLeft.isEmpty()) << result.filesLeft.join(' ').toStdString();
    EXPECT_EQ(result.readBack, DB_FOUND);
    EXPECT_EQ(result.patient.PATIENT_NAME, "Kept Patient");
    const QString log = fx.Log();
    for (const Case& c : cases) {
        const QString uid = c.record.SOPINSTANCE_UID;
        SCOPED_TRACE(uid.toStdString());
        EXPECT_EQ(fx.Rows("image", uid), 0);
        EXPECT_EQ(fx.Rows("deleteimage", uid), 1);
        EXPECT_EQ(fx.DeleteDate(uid), "NULL");  // files went at once: nothing for the retention worker
        EXPECT_TRUE(result.deletedUids.contains(uid));
        for (const QString& f : c.files)
            EXPECT_FALSE(QFileInfo::exists(fx.F(f))) << f.toStdString();
        for (const QString& f : c.strange)
            EXPECT_TRUE(QFileInfo::exists(fx.F(f))) << f.toStdString();
        const QString folder = QFileInfo(fx.F(c.files.first())).path();
        EXPECT_EQ(QFileInfo::exists(folder), !c.folderGoes) << folder.toStdString();
        const QString stored = c.record.TYPE_CODE == "01" ? folder + "/CtVol" : fx.F(c.files.first());
        EXPECT_TRUE(log.contains("[DeleteFile_Server In Image List]" + stored)) << log.toStdString();
    }
    // The patient's folder still holds other folders; the store's root is never removed.
    EXPECT_TRUE(QFileInfo::exists(fx.F("P1")));
}

TEST(ImageDelete, DeleteDayKeepsFilesForTheRetentionWorkerWhichRemovesThemLater)
{
    DeleteStore fx;
    ASSERT_TRUE(fx.ready) << fx.sdb.tdb.error.toStdString();
    const IMAGE_TABLE kept = Rec("keep", "keep.dcm", "P1\\20240102\\", "05", "INTRA_ORAL");
    fx.Dicom("P1/20240102/keep.dcm");
    WriteFile(fx.F("P1/20240102/keep.jpg"));
    QFile::setPermissions(fx.F("P1/20240102/keep.dcm"), QFileDevice::ReadOwner | QFileDevice::ReadGroup);
    fx.Add(kept);
    // A panorama whose stored file is already gone: archived without a date.
    const IMAGE_TABLE gone = Rec("gone", "gone_pano.dcm", "P1\\20240102\\", "03", "PANORAMA");
    fx.Add(gone);
    // Deleted long ago by someone else: its date is not this deletion's to stamp.
    ASSERT_TRUE(fx.sdb.Exec("INSERT INTO deleteimage (SOPINSTANCE_UID, PATIENT_ID, FILE_NAME, FILE_PATH, STORAGE_NUM, "
                            "TYPE_CODE, DELETE_DATE) VALUES (?, ?, ?, ?, ?, ?, ?)",
                            {"old", "P1", "old.dcm", "P1\\old\\", "0", "05", "20200101"}));

    IMAGE_DELETE_REQUEST request;
    request.store = fx.Context();
    request.store.fileType = 1;
    request.source = ImageDeleteSource::Thumbnail;
    request.deleteDay = 3;
    request.records = {kept, gone};
    const IMAGE_DELETE_RESULT result = RunImageDelete(fx.sdb.db, request);
    EXPECT_EQ(result.deletedUids, QStringList({"keep", "gone"}));
    EXPECT_TRUE(result.removedFiles.isEmpty());
    EXPECT_EQ(fx.Rows("image", "keep"), 0);
    EXPECT_EQ(fx.Rows("image", "gone"), 0);
    EXPECT_EQ(fx.DeleteDate("keep"), Today());
    EXPECT_EQ(fx.DeleteDate("gone"), "NULL");
    EXPECT_EQ(fx.DeleteDate("old"), "20200101");
    EXPECT_TRUE(QFileInfo::exists(fx.F("P1/20240102/keep.dcm")));
    EXPECT_TRUE(QFileInfo::exists(fx.F("P1/20240102/keep.jpg")));
    EXPECT_TRUE(QFile::permissions(fx.F("P1/20240102/keep.dcm")) & QFileDevice::WriteOwner);
    EXPECT_TRUE(fx.Log().contains("[DELETED_CLIENT In Thumbnail]" + fx.F("P1/20240102/keep.dcm"))) << fx.Log().toStdString();

    // Four days on, the retention worker's pass over three days removes what this deletion left.
    RetentionContext ctx;
    ctx.nfsPath = fx.store.path();
    ctx.today = QDate::currentDate().addDays(4);
    ASSERT_TRUE(RunImageRetention(fx.sdb.db, ctx, 3, false));
    EXPECT_FALSE(QFileInfo::exists(fx.F("P1/20240102/keep.dcm")));
    EXPECT_FALSE(QFileInfo::exists(fx.F("P1/20240102/keep.jpg")));
    EXPECT_EQ(fx.DeleteDate("keep"), "NULL");
}

TEST(ImageDelete, EachImageUsesItsOwnStorageAndAnUnreachableShareStopsTheRun)
{
    DeleteStore fx;
    ASSERT_TRUE(fx.ready) << fx.sdb.tdb.error.toStdString();
    QTemporaryDir second;
    IMAGE_DELETE_REQUEST request;
    request.store = fx.Context();
    request.store.storageNo = {"5", "1"};
    request.store.storagePath = {"\\\\nas.invalid\\img", second.path()};
    request.store.storageNickname = {"Away", "Second"};
    request.store.storageLocalPath = {"D:\\away", "D:\\second"};
    request.store.storageID = {"", ""};
    request.store.storagePwd = {"", ""};
    request.store.storageConnected = {"N", "Y"};

    // The same relative file on the main store and on storage 1: only the record's own storage loses it.
    const IMAGE_TABLE onSecond = [] {
        IMAGE_TABLE r = Rec("s1", "same.dcm", "P1\\d\\", "05", "INTRA_ORAL");
        r.STORAGE_NUM = "1";
        return r;
    }();
    const IMAGE_TABLE unknown = [] {
        IMAGE_TABLE r = Rec("u9", "lost.dcm", "P1\\d\\", "05", "INTRA_ORAL");
        r.STORAGE_NUM = "9";
        return r;
    }();
    const IMAGE_TABLE away = [] {
        IMAGE_TABLE r = Rec("a5", "away.dcm", "P1\\d\\", "05", "INTRA_ORAL");
        r.STORAGE_NUM = "5";
        return r;
    }();
    const IMAGE_TABLE after = Rec("m0", "after.dcm", "P1\\d\\", "05", "INTRA_ORAL");
    fx.Dicom("P1/d/same.dcm");
    fx.Dicom("P1/d/lost.dcm");
    fx.Dicom("P1/d/after.dcm");
    QDir().mkpath(second.path() + "/P1/d");
    ASSERT_TRUE(QFile::copy(fx.dicom, second.path() + "/P1/d/same.dcm"));
    for (const IMAGE_TABLE& r : {onSecond, unknown, away, after})
        fx.Add(r);
    request.records = {onSecond, unknown, away, after};

    const IMAGE_DELETE_RESULT result = RunImageDelete(fx.sdb.db, request);
    EXPECT_EQ(result.shareFailedIndex, 0);
    EXPECT_EQ(result.stoppedAt, 2);
    EXPECT_EQ(result.deletedUids, QStringList({"s1", "u9"}));
    EXPECT_EQ(result.filesNotResolved, QStringList({"u9"}));
    EXPECT_FALSE(QFileInfo::exists(second.path() + "/P1/d/same.dcm"));
    EXPECT_TRUE(QFileInfo::exists(fx.F("P1/d/same.dcm")));
    // An unknown storage: the rows go, the files are not touched.
    EXPECT_EQ(fx.Rows("image", "u9"), 0);
    EXPECT_EQ(fx.Rows("deleteimage", "u9"), 1);
    EXPECT_TRUE(QFileInfo::exists(fx.F("P1/d/lost.dcm")));
    // The run stopped at the share: that record and the next keep rows and files.
    for (const char* uid : {"a5", "m0"}) {
        EXPECT_EQ(fx.Rows("image", uid), 1) << uid;
        EXPECT_EQ(fx.Rows("deleteimage", uid), 0) << uid;
    }
    EXPECT_TRUE(QFileInfo::exists(fx.F("P1/d/after.dcm")));
    EXPECT_EQ(request.store.storageConnected, QStringList({"N", "Y"}));
    // The patient is still read back, so the panel can show what is left.
    EXPECT_EQ(result.readBack, DB_FOUND);
    EXPECT_EQ(result.patientId, "P1");
}

TEST(ImageDelete, AnArchiveThatFailsKeepsThatImagesRowAndFiles)
{
    DeleteStore fx;
    ASSERT_TRUE(fx.ready) << fx.sdb.tdb.error.toStdString();
    const IMAGE_TABLE first = Rec("t1", "t1.dcm", "P1\\t\\", "05", "INTRA_ORAL");
    const IMAGE_TABLE refused = Rec("t2", "t2.dcm", "P1\\t\\", "05", "INTRA_ORAL");
    for (const IMAGE_TABLE& r : {first, refused}) {
        fx.Add(r);
        fx.Dicom("P1/t/" + r.FILE_NAME);
        WriteFile(fx.F("P1/t/" + r.SOPINSTANCE_UID + ".jpg"));
    }
    // Made over the native link: the ODBC driver would split the body at its semicolons.
    CDBConnection native(DB_KIND_MYSQL);
    ASSERT_TRUE(fx.sdb.tdb.Connect(native));
    ASSERT_TRUE(native.Execute("CREATE TRIGGER keep_t2 BEFORE DELETE ON image FOR EACH ROW BEGIN "
                               "IF OLD.SOPINSTANCE_UID = 't2' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'kept'; "
                               "END IF; END"))
        << native.GetDBErrorText().toStdString();

    IMAGE_DELETE_REQUEST request;
    request.store = fx.Context();
    request.records = {first, refused};
    const IMAGE_DELETE_RESULT result = RunImageDelete(fx.sdb.db, request);
    EXPECT_EQ(result.deletedUids, QStringList({"t1"}));
    ASSERT_EQ(result.rowFailures.size(), 1u);
    EXPECT_EQ(result.rowFailures[0].uid, "t2");
    EXPECT_TRUE(result.rowFailures[0].error.contains("kept")) << result.rowFailures[0].error.toStdString();
    EXPECT_FALSE(result.rowFailures[0].statement.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(fx.F("P1/t/t1.dcm")));
    EXPECT_FALSE(QFileInfo::exists(fx.F("P1/t/t1.jpg")));
    EXPECT_EQ(fx.Rows("image", "t2"), 1);
    EXPECT_EQ(fx.Rows("deleteimage", "t2"), 0);
    EXPECT_TRUE(QFileInfo::exists(fx.F("P1/t/t2.dcm")));
    EXPECT_TRUE(QFileInfo::exists(fx.F("P1/t/t2.jpg")));
    EXPECT_EQ(result.readBack, DB_FOUND);
}

} // namespace
