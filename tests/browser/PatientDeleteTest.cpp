// Deleting whole patients: rows archived and removed together, log lines, and the files and folders of each image
// at its own storage, never the storage itself or another patient's folder.
#include "SelPatTestCommon.h"

#include "PatientDelete.h"
#include "common/RunTool.h"

#include <QDate>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

namespace {

class PatientDelete : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bdb.ready);
        ASSERT_TRUE(dir.isValid());
        root = dir.path() + "/store";
        other = dir.path() + "/second";
        QDir().mkpath(root);
        QDir().mkpath(other);
        // One real DICOM file, copied wherever a stored file lies.
        dicom = dir.path() + "/master.dcm";
        QFile dump(dir.path() + "/master.txt");
        ASSERT_TRUE(dump.open(QIODevice::WriteOnly));
        dump.write("(0008,0016) UI =SecondaryCaptureImageStorage\n(0008,0018) UI [1.2.3.4.5]\n"
                   "(0010,0010) PN [Test^Patient]\n(0010,0020) LO [P1]\n");
        dump.close();
        const ToolResult made = RunTool("dump2dcm", {dump.fileName(), dicom});
        ASSERT_EQ(made.code, 0) << made.out.toStdString();

        store.mainRoot = root;
        store.logPath = dir.path() + "/day.txt";
        store.storageNo = {"1", "2"};
        store.storageNickname = {"second", "gone"};
        store.storagePath = {other, dir.path() + "/no-such-share"};
        store.storageID = {"", ""};
        store.storagePwd = {"", ""};
        store.storageLocalPath = {"", ""};
        store.storageConnected = {"N", "N"};

        for (const char* id : {"P1", "P2", "P3"})
            ASSERT_TRUE(InsertPatient(bdb.db, MakePatient(id, QStringLiteral("Name ") + id), "20240101120000"));
    }

    void Dicom(const QString& path)
    {
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(QFile::copy(dicom, path)) << path.toStdString();
    }
    void Image(const QString& patient, const QString& uid, const QString& file, const QString& path,
               const QString& type = "04", const QString& num = "1", const QString& project = "",
               const QString& storage = "0")
    {
        IMAGE_TABLE r = MakeImageRow(patient, uid, file, type, "01", "20240101");
        r.FILE_PATH = path;
        r.IMAGE_NUM = num;
        r.PROJECTINI = project;
        r.STORAGE_NUM = storage;
        QString error;
        ASSERT_TRUE(InsertImage(bdb.db, r, &error)) << error.toStdString();
    }

    // P1: a CT volume with slices, raws and project, a cephalometric image with its copy (read-only), a row without
    // a folder, a row in P2's folder, an image on the second storage and one on a share that cannot be reached.
    // P2 keeps a folder and rows of his own; the store root holds a file of nobody's.
    void Populate()
    {
        const QString p1 = root + "/P1/20240101/";
        for (int i = 0; i < 3; ++i)
            Dicom(p1 + QString::asprintf("CtVol_%04d.dcm", i));
        WriteFile(p1 + "CtVol.jpg");
        WriteFile(p1 + "proj.ini", "[CT settings]\nImageCount=2\n");
        WriteFile(p1 + "proj_0000.raw");
        WriteFile(p1 + "proj_0001.raw");
        Image("P1", "1.1", "CtVol", "P1\\20240101\\", "01", "3", "proj");
        Dicom(root + "/P1/20240102/Ceph.dcm");
        WriteFile(root + "/P1/20240102/Ceph.jpg");
        QFile::setPermissions(root + "/P1/20240102/Ceph.dcm", QFileDevice::ReadOwner);
        Image("P1", "1.2", "Ceph.dcm", "P1\\20240102\\");
        WriteFile(root + "/P1/notes.txt");
        Dicom(root + "/loose.dcm");
        Image("P1", "1.3", "loose.dcm", "");
        Dicom(root + "/P2/x/stray.dcm");
        Image("P1", "1.4", "stray.dcm", "P2\\x\\");
        Dicom(other + "/P1/d/far.dcm");
        Image("P1", "1.5", "far.dcm", "P1\\d\\", "04", "1", "", "1");
        Image("P1", "1.6", "unreached.dcm", "P1\\e\\", "04", "1", "", "2");

        Dicom(root + "/P2/20240101/own.dcm");
        Image("P2", "2.1", "own.dcm", "P2\\20240101\\");
        WriteFile(root + "/keep.txt");
    }

    PATIENT_DELETE_REQUEST Request(const QStringList& ids, int deleteDay)
    {
        PATIENT_DELETE_REQUEST r;
        for (const QString& id : ids)
            r.patients.push_back(MakePatient(id, "x"));
        r.deleteDay = deleteDay;
        r.store = store;
        r.onPatientDeleted = [this](const PATIENT_TABLE& p) {
            gone << p.PATIENT_ID;
            // Posted before the files go: the rows are already archived by then.
            rowsWhenPosted << bdb.Value("SELECT COUNT(*) FROM image WHERE PATIENT_ID = ?", {p.PATIENT_ID});
        };
        return r;
    }

    QString Count(const char* table, const QString& id)
    {
        return bdb.Value(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE PATIENT_ID = ?").arg(table), {id});
    }

    QString Log() const
    {
        QFile f(store.logPath);
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        const QByteArray b = f.readAll().mid(2);
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(b.constData()), b.size() / 2);
    }

    // Every file below folder, relative to it.
    static QStringList Tree(const QString& folder)
    {
        QStringList files;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next().mid(folder.size() + 1);
        files.sort();
        return files;
    }

    SchemaDb bdb;
    QTemporaryDir dir;
    QString root, other, dicom;
    STORE_CONTEXT store;
    QStringList gone, rowsWhenPosted;
};

TEST_F(PatientDelete, FilesGoAtOnceButNeitherTheRootNorAnotherPatientsFolder)
{
    Populate();
    PATIENT_DELETE_REQUEST request = Request({"P1"}, 0);
    const PATIENT_DELETE_RESULT r = RunPatientDelete(bdb.db, request);

    EXPECT_TRUE(r.dbError.isEmpty()) << r.dbError.toStdString();
    EXPECT_EQ(r.deletedIds, QStringList{"P1"});
    EXPECT_EQ(gone, QStringList{"P1"});
    EXPECT_EQ(rowsWhenPosted, QStringList{"0"});
    EXPECT_EQ(Count("patient", "P1"), "0");
    EXPECT_EQ(Count("image", "P1"), "0");
    EXPECT_EQ(Count("deletepatient", "P1"), "1");
    EXPECT_EQ(Count("deleteimage", "P1"), "6");
    EXPECT_EQ(bdb.Value("SELECT COUNT(*) FROM deleteimage WHERE PATIENT_ID = ? AND DELETE_DATE IS NOT NULL "
                        "AND DELETE_DATE <> ''", {"P1"}),
              "0");
    EXPECT_EQ(Count("patient", "P2"), "1");
    EXPECT_EQ(Count("image", "P2"), "1");

    // P1's folder went with everything in it; the row without a folder and the row in P2's folder lost their own
    // files only; the store root, its loose file and P2's folders stay.
    EXPECT_FALSE(QFileInfo::exists(root + "/P1"));
    EXPECT_TRUE(QFileInfo(root).isDir());
    EXPECT_EQ(Tree(root), QStringList({"P2/20240101/own.dcm", "keep.txt"}));
    EXPECT_TRUE(QFileInfo(root + "/P2/x").isDir());
    // The second storage: the image's file and P1's folder there, the storage itself stays.
    EXPECT_FALSE(QFileInfo::exists(other + "/P1"));
    EXPECT_TRUE(QFileInfo(other).isDir());
    // The share that could not be reached is reported once; the one reached is marked connected.
    EXPECT_EQ(r.shareFailures, std::vector<int>{1});
    EXPECT_EQ(request.store.storageConnected, QStringList({"Y", "N"}));
    EXPECT_TRUE(r.filesLeft.isEmpty()) << r.filesLeft.join(' ').toStdString();

    const QString log = Log();
    EXPECT_EQ(log.count("[DELETE_FILE_SERVER In Patient Delete]"), 6) << log.toStdString();
    EXPECT_TRUE(log.contains("[DELETE_FILE_SERVER In Patient Delete]" + root + "/P1/20240102/Ceph.dcm"))
        << log.toStdString();
    EXPECT_TRUE(log.contains("[DELETE_FILE_SERVER In Patient Delete]" + other + "/P1/d/far.dcm")) << log.toStdString();
    EXPECT_FALSE(log.contains("CLIENT"));
}

TEST_F(PatientDelete, KeptDaysLeaveEveryFileAndDateOnlyThisDeletesRows)
{
    Populate();
    const QStringList before = Tree(root) + Tree(other);
    // An image of P1 deleted long ago keeps its own date.
    Image("P1", "0.9", "old.dcm", "P1\\old\\");
    ASSERT_EQ(DeleteImageRow(bdb.db, "0.9", 3), DB_FOUND);
    ASSERT_TRUE(bdb.Exec("UPDATE deleteimage SET DELETE_DATE = '20200101' WHERE SOPINSTANCE_UID = '0.9'"));
    store.fileType = 1;
    PATIENT_DELETE_REQUEST request = Request({"P1"}, 7);
    const PATIENT_DELETE_RESULT r = RunPatientDelete(bdb.db, request);

    EXPECT_TRUE(r.dbError.isEmpty()) << r.dbError.toStdString();
    EXPECT_EQ(r.deletedIds, QStringList{"P1"});
    EXPECT_EQ(Tree(root) + Tree(other), before);
    EXPECT_TRUE(r.shareFailures.empty());
    EXPECT_EQ(Count("patient", "P1"), "0");
    EXPECT_EQ(Count("image", "P1"), "0");
    const QString today = QDate::currentDate().toString("yyyyMMdd");
    EXPECT_EQ(bdb.Value("SELECT COUNT(*) FROM deleteimage WHERE PATIENT_ID = ? AND DELETE_DATE = ?", {"P1", today}),
              "6");
    EXPECT_EQ(bdb.Value("SELECT DELETE_DATE FROM deleteimage WHERE SOPINSTANCE_UID = '0.9'"), "20200101");
    // No share is connected when no file is touched, and the log lines are written all the same.
    EXPECT_EQ(request.store.storageConnected, QStringList({"N", "N"}));
    const QString log = Log();
    EXPECT_EQ(log.count("[DELETE_FILE_CLIENT In Patient Delete]"), 6) << log.toStdString();
    EXPECT_TRUE(log.contains("[DELETE_FILE_CLIENT In Patient Delete]" + root + "/P1/20240101/CtVol"))
        << log.toStdString();
}

TEST_F(PatientDelete, DatabaseFailureEndsTheRunAndLeavesThatPatientWhole)
{
    Populate();
    Dicom(root + "/P3/a/three.dcm");
    Image("P3", "3.1", "three.dcm", "P3\\a\\");
    const QStringList p1Files = Tree(root + "/P1");
    CDBConnection native(DB_KIND_MYSQL);
    ASSERT_TRUE(bdb.tdb.Connect(native));
    ASSERT_TRUE(native.Execute("CREATE TRIGGER keep_ceph BEFORE DELETE ON image FOR EACH ROW BEGIN "
                               "IF OLD.SOPINSTANCE_UID = '1.2' THEN SIGNAL SQLSTATE '45000' "
                               "SET MESSAGE_TEXT = 'kept by test'; END IF; END"))
        << native.GetDBErrorText().toStdString();

    // P3 goes first and stays deleted; P1 fails; P2 after him is never reached.
    PATIENT_DELETE_REQUEST request = Request({"P3", "P1", "P2"}, 0);
    const PATIENT_DELETE_RESULT r = RunPatientDelete(bdb.db, request);

    EXPECT_TRUE(r.dbError.contains("kept by test")) << r.dbError.toStdString();
    EXPECT_EQ(r.failedPatientId, "P1");
    EXPECT_EQ(r.deletedIds, QStringList{"P3"});
    EXPECT_EQ(gone, QStringList{"P3"});
    EXPECT_EQ(Count("patient", "P3"), "0");
    EXPECT_FALSE(QFileInfo::exists(root + "/P3"));
    EXPECT_EQ(Count("patient", "P1"), "1");
    EXPECT_EQ(Count("image", "P1"), "6");
    EXPECT_EQ(Count("deletepatient", "P1"), "0");
    EXPECT_EQ(Count("deleteimage", "P1"), "0");
    EXPECT_EQ(Tree(root + "/P1"), p1Files);
    EXPECT_TRUE(QFileInfo::exists(root + "/loose.dcm"));
    EXPECT_TRUE(QFileInfo::exists(root + "/P2/x/stray.dcm"));
    EXPECT_EQ(Count("patient", "P2"), "1");
    EXPECT_FALSE(Log().contains("Ceph.dcm"));
    native.Execute("DROP TRIGGER keep_ceph");
}

TEST_F(PatientDelete, PatientWithoutImagesOrAlreadyGone)
{
    PATIENT_DELETE_REQUEST request = Request({"P3", "P9"}, 0);
    WriteFile(root + "/P3/left.txt");
    const PATIENT_DELETE_RESULT r = RunPatientDelete(bdb.db, request);
    EXPECT_TRUE(r.dbError.isEmpty()) << r.dbError.toStdString();
    EXPECT_EQ(r.deletedIds, QStringList{"P3"});
    // Both leave the list; only P3 was deleted here.
    EXPECT_EQ(gone, QStringList({"P3", "P9"}));
    EXPECT_EQ(Count("patient", "P3"), "0");
    EXPECT_EQ(Count("deletepatient", "P3"), "1");
    EXPECT_EQ(Count("deletepatient", "P9"), "0");
    // Without image rows nothing tells where his files are: no folder is touched.
    EXPECT_TRUE(QFileInfo::exists(root + "/P3/left.txt"));
    EXPECT_FALSE(Log().contains("In Patient Delete"));
}

TEST_F(PatientDelete, RowsNamingNoSafeFolderNeverRemoveTheRootOrAnotherFolder)
{
    // An unsafe chart number or a row outside the patient's folder: the files the row names go (when they lie
    // inside the storage), never a folder.
    ASSERT_TRUE(InsertPatient(bdb.db, MakePatient("..", "Dots"), "20240101120000"));
    struct Case {
        const char* patient;
        const char* uid;
        const char* file;
        const char* path;
        const char* lies;  // where the file lies, relative to the root
    } cases[] = {
        {"..", "9.1", "a.dcm", "..\\", nullptr},
        {"P2", "9.2", "b.dcm", "", "b.dcm"},
        {"P3", "9.3", "c.dcm", "P1\\", "P1/c.dcm"},
    };
    // Files in the folders named after these patients: a row outside his folder does not lead to it either.
    const QStringList kept = {"keep.txt", "P1/other.txt", "P2/own.txt", "P3/own.txt"};
    for (const QString& k : kept)
        WriteFile(root + "/" + k);
    WriteFile(dir.path() + "/a.dcm");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uid);
        if (c.lies)
            Dicom(root + "/" + c.lies);
        Image(c.patient, c.uid, c.file, c.path);
        PATIENT_DELETE_REQUEST request = Request({c.patient}, 0);
        const PATIENT_DELETE_RESULT r = RunPatientDelete(bdb.db, request);
        EXPECT_EQ(r.deletedIds, QStringList{c.patient});
        if (c.lies) {
            EXPECT_FALSE(QFileInfo::exists(root + "/" + c.lies));
        }
        EXPECT_TRUE(QFileInfo(root).isDir());
        for (const QString& k : kept)
            EXPECT_TRUE(QFileInfo::exists(root + "/" + k)) << k.toStdString();
        EXPECT_TRUE(QFileInfo::exists(dir.path() + "/a.dcm"));
    }
}

} // namespace
