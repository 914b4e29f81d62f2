/*
 * Builds the program's schema in a scratch MySQL database, upgrades it and reads the result back
 * from information_schema. CheckSchema returns the index of the first missing change, or -1 when
 * there is none, and RunUpgrade starts at that index and runs the scripts through to the last,
 * reporting to an IDbProgress. CheckSchema therefore has to come before RunUpgrade. The fixture
 * begins with the base schema, so a test that needs the current one upgrades first and then
 * damages it on purpose. Copying deleted rows, the upgrade window and the audit log are tested on
 * the same fixture.
 */
#include "common/TestDb.h"

#include "AppConfig.h"
#include "AuditData.h"
#include "CDBManagerDlg.h"
#include "CDBSchemaUpdater.h"
#include "DbCreate.h"
#include "DeletedRows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QProgressBar>
#include <QTimer>
#include <map>
#include <set>

namespace {
using Schema = std::map<QString, std::set<QString>>;

// Tables and columns the program reads and writes, once every upgrade has run.
Schema ExpectedSchema()
{
    // Makes a set of upper-case names from a space-separated list. Schemas::Actual upper-cases the
    // column names as well, so "kVp" and "KVP" compare equal, and a set leaves the column order
    // out of the comparison.
    auto cols = [](const char* list) {
        std::set<QString> s;
        for (const QString& c : QString::fromLatin1(list).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            s.insert(c.toUpper());
        return s;
    };
    // Used for patient and for deletepatient, so a column added to one of the two tables alone
    // fails the comparison.
    const auto patient = cols("PATIENT_APPLYNO PATIENT_ID PATIENT_NAME PATIENT_ENAME PATIENT_SEX PATIENT_AGE "
                              "PATIENT_BIRTH_DATE PATIENT_ADDR PATIENT_PID PATIENT_IPDOPD PATIENT_DOCTOR PATIENT_PHON1 "
                              "PATIENT_PHON2 PATIENT_EXAMNAME PATIENT_MATCH LAST_STUDY_DATE LAST_STUDY_DTTM INPUT_DATE "
                              "INPUT_DTTM MIGRATE_STATE STUDY_INSTANCE_UID PHYSICIAN_ID_SEQUENCE PATIENT_SIGN");
    const auto image = cols("SOPINSTANCE_UID STUDY_UID SERIES_UID PATIENT_ID SERIES_NUM IMAGE_NUM FILE_NAME FILE_PATH "
                            "STORAGE_NUM TYPE_CODE TYPE_CODE_SUB STUDY_DATE STUDY_TIME MODALITY EXAMNAME MEMO PROJECTINI "
                            "PIXELSPACING_X PIXELSPACING_Y BACKUP_STATE cap_state DELETE_DATE kVp mA exposure_time "
                            "xray_dose");
    const auto staff = cols("staff_id staff_pwd staff_authority staff_name staff_pw_date staff_login_date");
    return {
        {"patient", patient},
        {"deletepatient", patient},
        {"image", image},
        {"deleteimage", image},
        {"image_type", cols("TYPE_CODE TYPE_CODE_SUB TYPE_NAME TYPE_NAME_SUB TYPE_POS1 TYPE_POS2")},
        {"orderlist", cols("PATIENT_APPLYNO PATIENT_ID PATIENT_NAME PATIENT_ENAME PATIENT_SEX PATIENT_AGE "
                           "PATIENT_BIRTH_DATE PATIENT_ADDR PATIENT_PID PATIENT_IPDOPD PATIENT_DOCTOR PATIENT_PHON1 "
                           "PATIENT_PHON2 PATIENT_EXAMNAME INPUT_DATE STUDY_INSTANCE_UID PHYSICIAN_ID_SEQUENCE")},
        {"staff", staff},
        {"deletestaff", staff},
        {"setting", cols("SET_ID HOSPITAL_NAME CON_NFS_PATH CON_NFS_ID CON_NFS_PASS IMAGE_PATH INSURANCE")},
        {"storagemgr", cols("STORAGE_NO STORAGE_NICKNAME STORAGE_PATH STORAGE_ID STORAGE_PWD STORAGE_LOCALPATH")},
        {"log", cols("user_id date ip action_type contents")},
        {"capcount", cols("study_date ct pano ceph ct_fov ct_stich pano_tmj")},
        {"staffdesk", cols("local_ip")},
    };
}

// Notes what an upgrade reports in place of a progress bar. Every SetRange is kept, so the number
// of ranges tells how many phases ran: one for the scripts and a second when the study dates are
// refreshed. The position starts at -1 to differ from one that was set to 0.
class Recorder : public IDbProgress {
public:
    void SetRange(int lower, int upper) override { ranges.push_back({lower, upper}); }
    void SetPos(int p) override { pos = p; }
    void SetStep(int s) override { step = s; }
    void StepIt() override { pos += step; ++steps; }
    std::vector<std::pair<int, int>> ranges;
    int pos = -1;
    int step = 0;
    int steps = 0;
};

// Gives each test a scratch database that holds the base schema without the upgrades. A fatal
// failure in SetUp keeps the test body from running, so the tests can rely on an open connection.
class Schemas : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tdb.ok()) << tdb.error.toStdString();
        ASSERT_TRUE(tdb.Connect(db)) << db.GetDBErrorText().toStdString();
        QString error;
        ASSERT_TRUE(CreateBaseSchema(db, &error)) << error.toStdString();
    }

    // Table names are kept as the server spells them and have to match the keys of ExpectedSchema
    // exactly; column names are upper-cased.
    Schema Actual()
    {
        Schema s;
        CDBQuery q(db);
        EXPECT_TRUE(q.Open("SELECT table_name, column_name FROM information_schema.columns WHERE table_schema = ?",
                           {tdb.database}));
        while (q.MoveNext())
            s[q.GetFieldValue(0)].insert(q.GetFieldValue(1).toUpper());
        return s;
    }

    // Describes the column definitions and the image_type rows as ordered lines, so that two
    // snapshots can be compared as lists. Indexes and the rows of other tables are not included,
    // and a test that depends on them has to query them separately.
    QStringList Snapshot()
    {
        QStringList out;
        CDBQuery q(db);
        EXPECT_TRUE(q.Open("SELECT table_name, column_name, column_type, column_default, is_nullable FROM "
                           "information_schema.columns WHERE table_schema = ? ORDER BY table_name, ordinal_position",
                           {tdb.database}));
        while (q.MoveNext())
            out << QStringList{q.GetFieldValue(0), q.GetFieldValue(1), q.GetFieldValue(2), q.GetFieldValue(3),
                               q.GetFieldValue(4)}
                       .join('|');
        EXPECT_TRUE(q.Open("SELECT TYPE_CODE, TYPE_CODE_SUB, TYPE_NAME, TYPE_NAME_SUB FROM image_type ORDER BY 1, 2"));
        while (q.MoveNext())
            out << QStringList{q.GetFieldValue(0), q.GetFieldValue(1), q.GetFieldValue(2), q.GetFieldValue(3)}.join('|');
        return out;
    }

    // Returns what CheckSchema found before the upgrade: 0 for the base schema, or -1 when nothing
    // was missing and nothing was run. Callers assert 0 to be sure that they started from the base
    // schema.
    int UpgradeFully()
    {
        CDBSchemaUpdater updater(&db, tdb.database);
        updater.m_nRefreshDelayMs = 0;
        const int first = updater.CheckSchema();
        if (first >= 0) {
            Recorder r;
            EXPECT_TRUE(updater.RunUpgrade(&r));
        }
        return first;
    }

    // The text is read as UTF-8 because some statements hold Korean values. A failure is recorded
    // without ending the test, so later checks still run.
    bool Run(const char* sql)
    {
        const bool ok = db.Execute(QString::fromUtf8(sql));
        EXPECT_TRUE(ok) << sql << ": " << db.GetDBErrorText().toStdString();
        return ok;
    }

    // Declared before the connection and so destroyed after it: the connection is gone by the time
    // the TestDb is torn down.
    TestDb tdb;
    CDBConnection db{DB_KIND_MYSQL};
};

// Expected tables must exist with exactly the listed columns, while additional tables go
// unnoticed. The ASSERT leaves just this function when a table is missing; the calling test
// continues.
void ExpectSchema(const Schema& actual)
{
    for (const auto& [table, columns] : ExpectedSchema()) {
        const auto it = actual.find(table);
        ASSERT_NE(it, actual.end()) << "missing table " << table.toStdString();
        EXPECT_EQ(it->second, columns) << "columns of " << table.toStdString();
    }
}
} // namespace

TEST_F(Schemas, FreshDatabaseIsUpgradedOnceAndThenLeftAlone)
{
    EXPECT_EQ(UpgradeFully(), 0);
    ExpectSchema(Actual());
    const QStringList first = Snapshot();

    // Next start: every probe passes although deleteimage, capcount, log ... are empty.
    CDBSchemaUpdater next(&db, tdb.database);
    EXPECT_EQ(next.CheckSchema(), -1);
    Recorder unused;
    // With nothing missing, RunUpgrade returns false and does not touch the progress object. False
    // here means that no upgrade ran, not that a script failed.
    EXPECT_FALSE(next.RunUpgrade(&unused));
    EXPECT_TRUE(unused.ranges.empty());
    EXPECT_EQ(Snapshot(), first);

    // Running every script again changes nothing and doubles no image_type row.
    next.m_nFirstMissing = 0;
    next.m_nRefreshDelayMs = 0;
    Recorder again;
    EXPECT_TRUE(next.RunUpgrade(&again));
    EXPECT_EQ(Snapshot(), first);
    // One step for each script and none for the refresh, which steps once per image row and finds
    // the table empty here.
    EXPECT_EQ(again.steps, CDBSchemaUpdater::kProbeCount);

    CDBQuery q(db);
    ASSERT_TRUE(q.Open("SELECT TYPE_NAME, TYPE_NAME_SUB FROM image_type WHERE TYPE_CODE = '04' AND TYPE_CODE_SUB = '04'"));
    ASSERT_TRUE(q.MoveNext());
    EXPECT_EQ(q.GetFieldValue(0), "CEPHALO");
    EXPECT_EQ(q.GetFieldValue(1), "[WATERS VIEW]");
    // A count of exactly 1 fails both when a script did not add its row and when the second run
    // added it again.
    for (const char* code : {"09", "10", "11", "12"}) {
        ASSERT_TRUE(q.Open("SELECT COUNT(*) FROM image_type WHERE TYPE_CODE = ? AND TYPE_CODE_SUB = '00'",
                           {QString::fromLatin1(code)}));
        ASSERT_TRUE(q.MoveNext());
        EXPECT_EQ(q.GetIntValue(), 1) << code;
    }
}

TEST_F(Schemas, NoConnectionMeansNoCheck)
{
    CDBSchemaUpdater none(nullptr);
    // Without a connection the answer is the same -1 as for a current schema, so it does not prove
    // that the schema was checked.
    EXPECT_EQ(none.CheckSchema(), -1);
    Recorder r;
    EXPECT_FALSE(none.RunUpgrade(&r));
    CDBSchemaUpdater updater(&db, tdb.database);
    EXPECT_EQ(updater.CheckSchema(), 0);
    // Changes are missing here, yet a null progress object makes RunUpgrade refuse.
    EXPECT_FALSE(updater.RunUpgrade(nullptr));
}

// Undoes the change that probe N looks for.
const char* const kUndo[CDBSchemaUpdater::kProbeCount] = {
    "ALTER TABLE image DROP PIXELSPACING_X, DROP PIXELSPACING_Y",
    "ALTER TABLE setting DROP INSURANCE",
    "DELETE FROM image_type WHERE TYPE_CODE = '09' AND TYPE_CODE_SUB = '00'",
    "ALTER TABLE image DROP BACKUP_STATE",
    "ALTER TABLE patient DROP LAST_STUDY_DTTM",
    "ALTER TABLE orderlist DROP STUDY_INSTANCE_UID, DROP PHYSICIAN_ID_SEQUENCE;"
    "ALTER TABLE patient DROP STUDY_INSTANCE_UID, DROP PHYSICIAN_ID_SEQUENCE",
    "DROP TABLE capcount",
    "DROP TABLE deleteimage;ALTER TABLE image DROP cap_state",
    "DELETE FROM image_type WHERE TYPE_CODE = '10' AND TYPE_CODE_SUB = '00'",
    "DELETE FROM image_type WHERE TYPE_CODE = '04' AND TYPE_CODE_SUB = '04'",
    "ALTER TABLE patient DROP PATIENT_SIGN",
    "ALTER TABLE image DROP DELETE_DATE;ALTER TABLE deleteimage DROP DELETE_DATE, DROP cap_state",
    "DROP TABLE deletepatient",
    "DELETE FROM image_type WHERE TYPE_CODE = '11' AND TYPE_CODE_SUB = '00'",
    "DROP TABLE log;ALTER TABLE staff DROP staff_pw_date, DROP staff_login_date;DROP TABLE deletestaff;"
    "DROP TABLE staffdesk",
    "DELETE FROM image_type WHERE TYPE_CODE = '12' AND TYPE_CODE_SUB = '00'",
    "ALTER TABLE image DROP kVp, DROP mA, DROP exposure_time, DROP xray_dose;"
    "ALTER TABLE deleteimage DROP kVp, DROP mA, DROP exposure_time, DROP xray_dose",
    "ALTER TABLE log MODIFY user_id nvarchar(25) NULL, MODIFY contents nvarchar(255) NOT NULL DEFAULT '0'",
    "DROP INDEX ix_image_date_type ON image",
    "DELETE FROM image_type WHERE TYPE_CODE = '00' AND TYPE_CODE_SUB = '00'",
};

// Runs once for each probe on a fresh database. The parameter is both the index into kUndo and the
// result expected from CheckSchema, so the entries must stand in the order of the probes. A new
// probe needs its entry at the same position, because an array with too few entries is filled up
// with null pointers.
class MissingChange : public Schemas, public ::testing::WithParamInterface<int> {};

TEST_P(MissingChange, IsFoundByItsProbeAndUpgradedToTheCurrentSchema)
{
    const int index = GetParam();
    ASSERT_EQ(UpgradeFully(), 0);
    // Rows in the tables, so that probes see data where data exists.
    Run("INSERT INTO patient (PATIENT_ID, PATIENT_NAME) VALUES ('P1', '김')");
    Run("INSERT INTO image (SOPINSTANCE_UID, PATIENT_ID, STUDY_DATE, STUDY_TIME) VALUES ('1.2', 'P1', '20240101', '101010')");
    // An entry may hold several statements separated by semicolons, which are run one at a time.
    // It must not end in a semicolon, since the split would then yield an empty statement.
    for (const QString& undo : QString::fromLatin1(kUndo[index]).split(';'))
        ASSERT_TRUE(db.Execute(undo)) << undo.toStdString() << ": " << db.GetDBErrorText().toStdString();

    CDBSchemaUpdater updater(&db, tdb.database);
    updater.m_nRefreshDelayMs = 0;
    // The probes before this index must still pass: an undo that also broke an earlier change
    // would return a lower number.
    ASSERT_EQ(updater.CheckSchema(), index);
    Recorder r;
    ASSERT_TRUE(updater.RunUpgrade(&r));
    ASSERT_FALSE(r.ranges.empty());
    EXPECT_EQ(r.ranges.front(), std::make_pair(0, CDBSchemaUpdater::kProbeCount - index));
    // One step per script from the index on, plus one for the single image row when the run
    // includes script 4, which the refresh follows. With 20 probes, as many as kUndo has entries,
    // index 3 gives 17 + 1 = 18 steps and index 5 gives 15.
    EXPECT_EQ(r.steps, CDBSchemaUpdater::kProbeCount - index + (index <= 4 ? 1 : 0));
    EXPECT_EQ(updater.CheckSchema(), -1);
    ExpectSchema(Actual());
}

// Range leaves out its upper bound, so the indexes run from 0 to kProbeCount - 1.
INSTANTIATE_TEST_SUITE_P(EachProbe, MissingChange, ::testing::Range(0, CDBSchemaUpdater::kProbeCount));

TEST_F(Schemas, OnlyKvpMissingRunsItsScriptAndTheOnesAfterIt)
{
    ASSERT_EQ(UpgradeFully(), 0);
    // The script's other columns are still there, so it has to add the missing one without failing
    // on those that exist.
    Run("ALTER TABLE image DROP kVp");
    CDBSchemaUpdater updater(&db, tdb.database);
    ASSERT_EQ(updater.CheckSchema(), 16);
    Recorder r;
    ASSERT_TRUE(updater.RunUpgrade(&r));
    ASSERT_EQ(r.ranges.size(), 1u);
    EXPECT_EQ(r.ranges[0], std::make_pair(0, CDBSchemaUpdater::kProbeCount - 16));
    // The position ends at the top of the range, so a progress bar would stand at its full width.
    EXPECT_EQ(r.pos, CDBSchemaUpdater::kProbeCount - 16);
    EXPECT_EQ(updater.CheckSchema(), -1);
}

// A database made before the image index of the kind search: the upgrade adds it over the rows already there,
// columns in the order the search reads them, and changes nothing else.
TEST_F(Schemas, ImageIndexOfTheKindSearchIsAddedToAnOlderDatabase)
{
    ASSERT_EQ(UpgradeFully(), 0);
    Run("INSERT INTO image (SOPINSTANCE_UID, PATIENT_ID, TYPE_CODE, STUDY_DATE) VALUES "
        "('1.1', 'P1', '01', '20240301'), ('1.2', 'P2', '03', '20240315'), ('1.3', 'P2', '05', '20240316')");
    Run("DROP INDEX ix_image_date_type ON image");
    // Taken after the index is dropped. A snapshot does not contain indexes, so it must be the
    // same after the upgrade, and the index is looked up separately below.
    const QStringList before = Snapshot();

    CDBSchemaUpdater updater(&db, tdb.database);
    ASSERT_EQ(updater.CheckSchema(), 18);
    Recorder r;
    ASSERT_TRUE(updater.RunUpgrade(&r));
    EXPECT_EQ(updater.CheckSchema(), -1);
    EXPECT_EQ(Snapshot(), before);

    CDBQuery q(db);
    ASSERT_TRUE(q.Open("SELECT COLUMN_NAME FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = ? AND "
                       "TABLE_NAME = 'image' AND INDEX_NAME = 'ix_image_date_type' ORDER BY SEQ_IN_INDEX",
                       {tdb.database}));
    QStringList columns;
    while (q.MoveNext())
        columns << q.GetFieldValue(0).toUpper();
    EXPECT_EQ(columns, QStringList({"STUDY_DATE", "TYPE_CODE", "PATIENT_ID"}));
    ASSERT_TRUE(q.Open("SELECT COUNT(*) FROM image"));
    ASSERT_TRUE(q.MoveNext());
    EXPECT_EQ(q.GetIntValue(), 3);
}

TEST_F(Schemas, RefreshFollowsScriptFourWithTheNewestStudyOfEachPatient)
{
    // Makes the changes of probes 0 and 1 by hand. The check then stops at 2, which still leaves
    // script 4 and its refresh ahead.
    Run("ALTER TABLE image ADD PIXELSPACING_X varchar(16) default 0, ADD PIXELSPACING_Y varchar(16) default 0");
    Run("ALTER TABLE setting ADD INSURANCE varchar(16) default '00'");
    Run("INSERT INTO patient (PATIENT_ID) VALUES ('A'), ('B'), ('C')");
    // Patient A has two studies on the same latest day, so the time has to decide: 101112 wins
    // over 080000, although its row comes first. B has one study and C has none.
    Run("INSERT INTO image (SOPINSTANCE_UID, PATIENT_ID, STUDY_DATE, STUDY_TIME) VALUES "
        "('1', 'A', '20230101', '090000'), ('2', 'A', '20240505', '101112'), ('3', 'A', '20240505', '080000'), "
        "('4', 'B', '20220202', '235959')");
    CDBSchemaUpdater updater(&db, tdb.database);
    updater.m_nRefreshDelayMs = 0;
    ASSERT_EQ(updater.CheckSchema(), 2);
    Recorder r;
    ASSERT_TRUE(updater.RunUpgrade(&r));
    // The upgrade's range, then the refresh's range over its 4 rows.
    ASSERT_EQ(r.ranges.size(), 2u);
    EXPECT_EQ(r.ranges[0], std::make_pair(0, CDBSchemaUpdater::kProbeCount - 2));
    EXPECT_EQ(r.ranges[1], std::make_pair(0, 4));

    CDBQuery q(db);
    ASSERT_TRUE(q.Open("SELECT PATIENT_ID, LAST_STUDY_DATE, LAST_STUDY_DTTM FROM patient ORDER BY PATIENT_ID"));
    ASSERT_EQ(q.GetRecordCount(), 3u);
    ASSERT_TRUE(q.MoveNext());
    EXPECT_EQ(q.GetFieldValue(1), "20240505");
    EXPECT_EQ(q.GetFieldValue(2), "2024-05-05 10:11:12");
    ASSERT_TRUE(q.MoveNext());
    EXPECT_EQ(q.GetFieldValue(1), "20220202");
    EXPECT_EQ(q.GetFieldValue(2), "2022-02-02 23:59:59");
    ASSERT_TRUE(q.MoveNext());
    // C has no image to take a date from, so the refresh leaves both values empty.
    EXPECT_EQ(q.GetFieldValue(1), "");
    EXPECT_EQ(q.GetFieldValue(2), "");
    // Ordered newest first, patients without a value last.
    ASSERT_TRUE(q.Open("SELECT PATIENT_ID FROM patient ORDER BY LAST_STUDY_DTTM DESC"));
    QStringList order;
    while (q.MoveNext())
        order << q.GetFieldValue(0);
    EXPECT_EQ(order, QStringList({"A", "B", "C"}));
}

TEST_F(Schemas, NoRefreshWhenTheUpgradeStartsAfterScriptFour)
{
    ASSERT_EQ(UpgradeFully(), 0);
    Run("INSERT INTO patient (PATIENT_ID) VALUES ('A')");
    Run("INSERT INTO image (SOPINSTANCE_UID, PATIENT_ID, STUDY_DATE, STUDY_TIME) VALUES ('1', 'A', '20240101', '000000')");
    // The first missing change is now number 5, just past script 4, so the run must not include
    // the refresh.
    Run("ALTER TABLE patient DROP STUDY_INSTANCE_UID");
    CDBSchemaUpdater updater(&db, tdb.database);
    ASSERT_EQ(updater.CheckSchema(), 5);
    Recorder r;
    ASSERT_TRUE(updater.RunUpgrade(&r));
    EXPECT_EQ(r.ranges.size(), 1u);
    CDBQuery q(db);
    ASSERT_TRUE(q.Open("SELECT LAST_STUDY_DTTM FROM patient WHERE PATIENT_ID = 'A'"));
    ASSERT_TRUE(q.MoveNext());
    // The image row was inserted directly, and the refresh is what would have filled this value.
    // It stays empty, which shows together with the single range that the refresh did not run.
    EXPECT_EQ(q.GetFieldValue(0), "");
}

TEST_F(Schemas, DeletedImageCopyNamesItsColumnsAndReportsFailure)
{
    // Before the upgrade there is no deleteimage: the copy fails and says so.
    QString error;
    // Inserted while the base schema is still in place, so the failure below comes from the
    // missing deleteimage table and not from a missing image.
    Run("INSERT INTO image (SOPINSTANCE_UID, PATIENT_ID, FILE_NAME) VALUES ('9.9', 'P', 'a.dcm')");
    EXPECT_FALSE(CopyImageToDeleteImage(db, "9.9", 1, &error));
    EXPECT_FALSE(error.isEmpty());

    ASSERT_EQ(UpgradeFully(), 0);
    Run("UPDATE image SET FILE_PATH = 'P\\\\2024\\\\', STORAGE_NUM = '1', PROJECTINI = '20240101120000.ini', "
        "TYPE_CODE = '03', kVp = '70', cap_state = '2' WHERE SOPINSTANCE_UID = '9.9'");
    ASSERT_TRUE(CopyImageToDeleteImage(db, "9.9", 30, &error)) << error.toStdString();
    CDBQuery q(db);
    ASSERT_TRUE(q.Open("SELECT FILE_NAME, FILE_PATH, STORAGE_NUM, PROJECTINI, TYPE_CODE, DELETE_DATE, cap_state, kVp "
                       "FROM deleteimage WHERE SOPINSTANCE_UID = ?",
                       {"9.9"}));
    ASSERT_TRUE(q.MoveNext());
    EXPECT_EQ(q.GetFieldValue(0), "a.dcm");
    EXPECT_EQ(q.GetFieldValue(1), "P\\2024\\");
    EXPECT_EQ(q.GetFieldValue(2), "1");
    EXPECT_EQ(q.GetFieldValue(3), "20240101120000.ini");
    EXPECT_EQ(q.GetFieldValue(4), "03");
    // A deleteDay of 30 stores the day of the deletion, not the day 30 days later.
    EXPECT_EQ(q.GetFieldValue(5), QDate::currentDate().toString("yyyyMMdd"));
    EXPECT_EQ(q.GetFieldValue(6), "2");
    EXPECT_EQ(q.GetFieldValue(7), "");  // not among the copied columns

    // A second deletion of the same image replaces the kept copy; deleteDay 0 leaves no date.
    ASSERT_TRUE(CopyImageToDeleteImage(db, "9.9", 0, &error)) << error.toStdString();
    ASSERT_TRUE(q.Open("SELECT COUNT(*), MAX(DELETE_DATE) FROM deleteimage WHERE SOPINSTANCE_UID = '9.9'"));
    ASSERT_TRUE(q.MoveNext());
    EXPECT_EQ(q.GetIntValue(), 1);
    EXPECT_EQ(q.GetFieldValue(1), "");

    // No such image: nothing to keep, the caller must stop.
    EXPECT_FALSE(CopyImageToDeleteImage(db, "no-such", 1, &error));
}

TEST_F(Schemas, DeletedPatientKeepsEveryColumn)
{
    ASSERT_EQ(UpgradeFully(), 0);
    Run("INSERT INTO patient (PATIENT_APPLYNO, PATIENT_ID, PATIENT_NAME, PATIENT_ENAME, PATIENT_SEX, PATIENT_AGE, "
        "PATIENT_BIRTH_DATE, PATIENT_ADDR, PATIENT_PID, PATIENT_IPDOPD, PATIENT_DOCTOR, PATIENT_PHON1, PATIENT_PHON2, "
        "PATIENT_EXAMNAME, PATIENT_MATCH, LAST_STUDY_DATE, LAST_STUDY_DTTM, INPUT_DATE, INPUT_DTTM, MIGRATE_STATE, "
        "STUDY_INSTANCE_UID, PHYSICIAN_ID_SEQUENCE, PATIENT_SIGN) VALUES ('A1', 'P7', '이순신', 'Yi', 'M', '50', "
        "'19740101', '서울', '740101', 'I', 'Dr', '010', '011', 'Pano', 'Y', '20240101', '2024-01-01 10:00:00', "
        "'20200101', '2020-01-01 09:00:00', '1', '1.2.3', 'PH1', '1')");
    QString error;
    ASSERT_TRUE(CopyPatientToDeletePatient(db, "P7", &error)) << error.toStdString();
    CDBQuery a(db), b(db);
    // Both selects use the tables' own column order, and the loop compares by position. The two
    // tables must therefore agree in the order of their columns as well as in names and values.
    ASSERT_TRUE(a.Open("SELECT * FROM patient WHERE PATIENT_ID = 'P7'"));
    ASSERT_TRUE(b.Open("SELECT * FROM deletepatient WHERE PATIENT_ID = 'P7'"));
    ASSERT_TRUE(a.MoveNext());
    ASSERT_TRUE(b.MoveNext());
    // 23 is the number of patient columns in ExpectedSchema. A column added to the table needs a
    // higher bound here, or it goes unchecked.
    for (int c = 0; c < 23; ++c) {
        EXPECT_EQ(a.GetFieldName(c), b.GetFieldName(c));
        EXPECT_EQ(a.GetFieldValue(c), b.GetFieldValue(c)) << a.GetFieldName(c).toStdString();
    }
    EXPECT_EQ(b.GetFieldValue(2), "이순신");
}

TEST_F(Schemas, UpgradeWindowRunsTheWorkerAndClosesItself)
{
    ASSERT_EQ(UpgradeFully(), 0);
    Run("ALTER TABLE image DROP kVp, DROP mA");
    int argc = 1;
    char name[] = "tz_app_db_tests";
    char* argv[] = {name, nullptr};
    // Widgets need a QApplication before they are created. It keeps references to argc and argv,
    // which must therefore outlive it.
    QApplication app(argc, argv);
    CDBSchemaUpdater updater(&db, tdb.database);
    ASSERT_EQ(updater.CheckSchema(), 16);
    CDBManagerDlg dlg;
    // The window works on an updater that has already run CheckSchema. The updater is declared
    // before the window so that it is destroyed after it.
    dlg.m_pUpdater = &updater;
    bool timedOut = false;
    // exec() blocks until the window closes itself. If that does not happen within 60 seconds, the
    // timer rejects the dialog, and the test fails instead of hanging.
    QTimer::singleShot(60000, &dlg, [&] {
        timedOut = true;
        dlg.done(QDialog::Rejected);
    });
    EXPECT_EQ(dlg.exec(), QDialog::Accepted);
    EXPECT_FALSE(timedOut);
    // Delivers events that were still queued when exec() returned, before the progress bar is
    // read.
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg.m_ctrlProgress->maximum(), CDBSchemaUpdater::kProbeCount - 16);
    EXPECT_EQ(dlg.m_ctrlProgress->value(), CDBSchemaUpdater::kProbeCount - 16);
    EXPECT_EQ(dlg.windowTitle(), GetMultiString(18, 86));
    EXPECT_EQ(updater.CheckSchema(), -1);
}

TEST_F(Schemas, OldAuditTableIsWidenedAndKeepsItsRows)
{
    ASSERT_EQ(UpgradeFully(), 0);
    // The log table as the earlier upgrade made it (user_id 25 characters of utf8mb3), holding rows.
    Run("DROP TABLE log");
    Run("CREATE TABLE log(user_id nvarchar(25) NULL, date nvarchar(25) NOT NULL DEFAULT '0', "
        "ip nvarchar(25) NOT NULL DEFAULT '0', action_type nvarchar(5) NOT NULL DEFAULT '0', "
        "contents nvarchar(255) NOT NULL DEFAULT '0')");
    // The second ID has exactly 25 characters, the full width of the old column, so the widening
    // is tested with a value at the limit.
    const std::vector<LOG_ROW> kept = {
        {"administrator", "20240101090000", "10.0.0.1", "1", "로그인"},
        {"abcdefghij_klmnopqrst_uvw", "20240102100000", "10.0.0.2", "5",
         "사용자 비밀번호 변경(object_id : abcdefghij_klmnopqrst_uvw)"},
        {"이순신", "20240103110000", "10.0.0.3", "7", "영상 내보내기(object_id : P1)"},
    };
    QString error;
    for (const LOG_ROW& row : kept)
        ASSERT_TRUE(InsertLogRow(db, tdb.database, row, &error)) << row.user_id.toStdString() << ": " << error.toStdString();

    // The two IDs fail in the old table for different reasons: this one has 30 characters where 25
    // fit, and the next contains a character of four UTF-8 bytes, while utf8mb3 stores at most
    // three.
    const QString longId = QStringLiteral("staff_member_with_a_30_char_id");
    const QString emojiId = QString::fromUtf8("dr\xF0\x9F\x98\x80kim");
    ASSERT_EQ(longId.size(), 30);
    const LOG_ROW fresh[] = {
        {longId, "20240201120000", "10.0.0.4", "5", QStringLiteral("사용자 비밀번호 변경(object_id : %1)").arg(longId)},
        {emojiId, "20240201120001", "10.0.0.5", "5", QStringLiteral("사용자 비밀번호 변경(object_id : %1)").arg(emojiId)},
    };
    // What the old layout does to such IDs: the rows are refused.
    for (const LOG_ROW& row : fresh)
        EXPECT_FALSE(InsertLogRow(db, tdb.database, row, &error)) << row.user_id.toStdString();

    CDBSchemaUpdater updater(&db, tdb.database);
    ASSERT_EQ(updater.CheckSchema(), 17);
    Recorder r;
    ASSERT_TRUE(updater.RunUpgrade(&r));
    ASSERT_EQ(r.ranges.size(), 1u);
    EXPECT_EQ(r.ranges[0], std::make_pair(0, CDBSchemaUpdater::kProbeCount - 17));  // its script and those after it
    EXPECT_EQ(updater.CheckSchema(), -1);

    // As wide as staff_id, in its character set and collation.
    CDBQuery q(db);
    // Joins the description of log.user_id to that of staff.staff_id in one row, so the two
    // columns are compared with each other. Changing the width or collation of staff_id alone
    // would fail here.
    ASSERT_TRUE(q.Open("SELECT l.COLUMN_TYPE, l.CHARACTER_SET_NAME, l.COLLATION_NAME, s.COLUMN_TYPE, "
                       "s.CHARACTER_SET_NAME, s.COLLATION_NAME FROM information_schema.COLUMNS l JOIN "
                       "information_schema.COLUMNS s ON s.TABLE_SCHEMA = l.TABLE_SCHEMA AND s.TABLE_NAME = 'staff' "
                       "AND s.COLUMN_NAME = 'staff_id' WHERE l.TABLE_SCHEMA = ? AND l.TABLE_NAME = 'log' AND "
                       "l.COLUMN_NAME = 'user_id'",
                       {tdb.database}));
    ASSERT_TRUE(q.MoveNext());
    EXPECT_EQ(q.GetFieldValue(0), "varchar(64)");
    EXPECT_EQ(q.GetFieldValue(1), "utf8mb4");
    EXPECT_EQ(q.GetFieldValue(0), q.GetFieldValue(3));
    EXPECT_EQ(q.GetFieldValue(1), q.GetFieldValue(4));
    EXPECT_EQ(q.GetFieldValue(2), q.GetFieldValue(5));

    for (const LOG_ROW& row : fresh)
        ASSERT_TRUE(InsertLogRow(db, tdb.database, row, &error)) << row.user_id.toStdString() << ": " << error.toStdString();
    std::vector<LOG_ROW> rows;
    LOG_FILTER all;
    // Reading oldest first makes the result line up with the kept rows followed by the new ones,
    // whose dates are later. The two refused inserts must have left nothing behind, or the row
    // count would be higher.
    all.order = LOG_FILTER::OldestFirst;
    ASSERT_TRUE(ReadLogRows(db, all, &rows, &error)) << error.toStdString();
    std::vector<LOG_ROW> expected = kept;
    expected.insert(expected.end(), std::begin(fresh), std::end(fresh));
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].user_id, expected[i].user_id) << i;
        EXPECT_EQ(rows[i].date, expected[i].date) << i;
        EXPECT_EQ(rows[i].ip, expected[i].ip) << i;
        EXPECT_EQ(rows[i].action_type, expected[i].action_type) << i;
        EXPECT_EQ(rows[i].contents, expected[i].contents) << i;
    }
    // Found again by the viewer's user filter.
    LOG_FILTER byEmoji;
    byEmoji.userId = emojiId;
    // The emoji has to survive both the storing and the comparison in the filter, and it must
    // match just its own row.
    EXPECT_EQ(CountLogRows(db, byEmoji, &error), 1) << error.toStdString();
}
