// The capture count record against the test server: counting switched off, the first and later captures of a day,
// a new day, the profile totals, the column words, the session's safe-update mode, the turn of an older table into
// the current layout (and one that fails midway), the stored text's cipher; and in the real main view its log lines
// and the patient panel's reload after a count, counted or not, from an import's worker thread.
#include "viewer_e2e/ViewerE2ECommon.h"

#include "CaptureCount.h"
#include "CapCountData.h"
#include "DbSettings.h"
#include "JobRunner.h"
#include "Registry.h"
#include "UiClock.h"

#include "common/DayLog.h"
#include "common/ViewJobs.h"

#include <algorithm>
#include <array>
#include <atomic>

namespace {

// The profile values go into a registry file of the test's own.
class PrivateRegistry {
public:
    PrivateRegistry()
        : m_had(qEnvironmentVariableIsSet("TESK_ZIRURE_REGISTRY")), m_old(qgetenv("TESK_ZIRURE_REGISTRY"))
    {
        qputenv("TESK_ZIRURE_REGISTRY", QFile::encodeName(m_dir.filePath(QStringLiteral("registry.ini"))));
    }
    ~PrivateRegistry()
    {
        if (m_had)
            qputenv("TESK_ZIRURE_REGISTRY", m_old);
        else
            qunsetenv("TESK_ZIRURE_REGISTRY");
    }

private:
    QTemporaryDir m_dir;
    bool m_had;
    QByteArray m_old;
};

// The program's clock stands on one day.
class FixedDay {
public:
    explicit FixedDay(const QDate& day) { Set(day); }
    ~FixedDay() { SetUiClock({}); }
    void Set(const QDate& day)
    {
        SetUiClock([day] { return QDateTime(day, QTime(10, 30)); });
    }
};

QString Profile(const QString& key)
{
    return tz::GetProfileString(QStringLiteral("CC"), key, QStringLiteral("<none>"));
}

void SetCounting(const QString& value)
{
    // A null value removes the key.
    WritePrivateProfileString(QStringLiteral("Setting"), QStringLiteral("use_capture_count_record"), value,
                              GetMainIniPath());
}

const QStringList kCountColumns = {"ct", "pano", "ceph", "ct_fov", "ct_stich", "pano_tmj"};

// One row of capcount: the day and the six stored texts in the order of kCountColumns.
struct DayRow {
    QString date;
    QStringList stored;
    QStringList Opened() const
    {
        QStringList out;
        for (const QString& s : stored)
            out << DecryptText(s);
        return out;
    }
    QString Stored(const QString& column) const { return stored.value(int(kCountColumns.indexOf(column))); }
    QString Opened(const QString& column) const { return DecryptText(Stored(column)); }
    bool operator==(const DayRow&) const = default;
};

// Values too long for their column fail on the connection, as on a server in strict mode. A failed statement
// would reconnect (and the session lose the mode) but for the retry count 0.
bool StrictSession(CDBConnection& db)
{
    db.SetRetryCount(0);
    return db.Execute("SET SESSION sql_mode = TRIM(BOTH ',' FROM CONCAT(@@SESSION.sql_mode, ',STRICT_ALL_TABLES'))");
}

// The server's id of the connection's session: a reconnect changes it.
QString SessionId(CDBConnection& db)
{
    CDBQuery q(db);
    return q.Open("SELECT CONNECTION_ID()") && q.MoveNext() ? q.GetFieldValue(0) : QStringLiteral("<none>");
}

// Rows of the older layout: study_date, ct, pano, ceph, typemode.
using OldRow = std::array<QString, 5>;

class CaptureCountTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bdb.ready) << bdb.tdb.error.toStdString();
        view = std::make_unique<CViriVedozaView>();
        view->m_strMainDatabase = bdb.tdb.database;
        view->m_strSecondDatabase = bdb.tdb.database;
        ASSERT_TRUE(bdb.tdb.Connect(view->m_db));
        // The count runs on its job's own connection, made as the view's.
        js = std::make_unique<CJobSession>(view->SessionPtr());
        SetCounting(QStringLiteral("1"));
    }

    // Every capcount row, by day and then by stored texts.
    std::vector<DayRow> Rows()
    {
        std::vector<DayRow> rows;
        CDBQuery q(bdb.db);
        EXPECT_TRUE(q.Open("SELECT study_date, ct, pano, ceph, ct_fov, ct_stich, pano_tmj FROM capcount "
                           "ORDER BY study_date, ct, pano, ceph, ct_fov, ct_stich, pano_tmj"))
            << q.GetErrorMessage().toStdString();
        while (q.MoveNext()) {
            DayRow r;
            r.date = q.GetFieldValue(0);
            for (int c = 1; c <= 6; ++c)
                r.stored << q.GetFieldValue(c);
            rows.push_back(r);
        }
        return rows;
    }

    // Replaces capcount by a table of the older layout holding rows, in this order.
    void MakeOlderTable(const std::vector<OldRow>& rows, const QString& dateType = QStringLiteral("nvarchar(25)"),
                        const QString& countType = QStringLiteral("nvarchar(25)"))
    {
        ASSERT_TRUE(bdb.Exec("DROP TABLE capcount"));
        ASSERT_TRUE(bdb.Exec(QStringLiteral("CREATE TABLE capcount(study_date %1 NULL, ct %2 NOT NULL DEFAULT '0', "
                                            "pano %2 NOT NULL DEFAULT '0', ceph %2 NOT NULL DEFAULT '0', "
                                            "typemode int NOT NULL DEFAULT 0)")
                                 .arg(dateType, countType)));
        for (const OldRow& r : rows)
            ASSERT_TRUE(bdb.Exec("INSERT INTO capcount (study_date, ct, pano, ceph, typemode) VALUES (?, ?, ?, ?, ?)",
                                 {r[0], r[1], r[2], r[3], r[4]}))
                << bdb.db.GetDBErrorText().toStdString();
    }

    // The older table's rows as they stand, in table order.
    std::vector<OldRow> OlderRows()
    {
        std::vector<OldRow> rows;
        CDBQuery q(bdb.db);
        EXPECT_TRUE(q.Open("SELECT study_date, ct, pano, ceph, typemode FROM capcount"));
        while (q.MoveNext())
            rows.push_back({q.GetFieldValue(0), q.GetFieldValue(1), q.GetFieldValue(2), q.GetFieldValue(3),
                            q.GetFieldValue(4)});
        return rows;
    }

    // The tables of the scratch database whose names begin with capcount.
    QStringList CapCountTables()
    {
        QStringList names;
        CDBQuery q(bdb.db);
        EXPECT_TRUE(q.Open("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? "
                           "AND TABLE_NAME LIKE 'capcount%' ORDER BY TABLE_NAME",
                           {bdb.tdb.database}));
        while (q.MoveNext())
            names << q.GetFieldValue(0);
        return names;
    }

    QStringList Columns()
    {
        QStringList names;
        CDBQuery q(bdb.db);
        EXPECT_TRUE(q.Open("SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = ? AND "
                           "TABLE_NAME = 'capcount' ORDER BY ORDINAL_POSITION",
                           {bdb.tdb.database}));
        while (q.MoveNext())
            names << q.GetFieldValue(0);
        return names;
    }

    SchemaDb bdb;
    PrivateRegistry registry;
    RecordBoxes boxes{IDOK};
    FixedDay clock{QDate(2024, 3, 5)};
    const QString today = QStringLiteral("20240305");
    std::unique_ptr<CViriVedozaView> view;
    std::unique_ptr<CJobSession> js;
};

TEST_F(CaptureCountTest, SwitchedOffCountsNothingAndLeavesAnOlderTable)
{
    MakeOlderTable({{"20240301", "5", "0", "0", "0"}});
    const std::vector<OldRow> before = OlderRows();
    for (const QString& setting : {QString(), QStringLiteral("0")}) {
        SCOPED_TRACE(setting.isNull() ? "key absent" : "0");
        SetCounting(setting);
        EXPECT_EQ(CaptureCount(*js, "pano", "10"), -1);
        EXPECT_EQ(CaptureCount(*js, "ct", ""), -1);
        EXPECT_EQ(OlderRows(), before);
        EXPECT_EQ(CapCountTables(), QStringList{"capcount"});
        for (const char* key : {"TC", "TD", "TDC", "10C", "00C"})
            EXPECT_EQ(Profile(key), "<none>") << key;
    }
    EXPECT_TRUE(boxes.calls().empty());
}

TEST_F(CaptureCountTest, FirstCaptureOfADayMakesItsRowLaterOnesUpdateIt)
{
    const QString session = SessionId(js->Db());
    EXPECT_EQ(CaptureCount(*js, "pano", "10"), 1);
    std::vector<DayRow> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].date, today);
    const QString first = rows[0].Stored("pano");
    EXPECT_NE(first, "1");  // enciphered, not plain
    EXPECT_LE(first.size(), 25);
    EXPECT_EQ(rows[0].Opened("pano"), "1");
    // Columns nobody counted keep the plain default.
    for (const char* column : {"ct", "ceph", "ct_fov", "ct_stich", "pano_tmj"})
        EXPECT_EQ(rows[0].Stored(column), "0") << column;
    EXPECT_EQ(Profile("TC"), "1");
    EXPECT_EQ(Profile("TD"), today);
    EXPECT_EQ(Profile("TDC"), "1");
    EXPECT_EQ(Profile("10C"), "1");

    EXPECT_EQ(CaptureCount(*js, "pano", "10"), 2);
    rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0].Stored("pano"), first);
    EXPECT_LE(rows[0].Stored("pano").size(), 25);
    EXPECT_EQ(rows[0].Opened("pano"), "2");
    EXPECT_EQ(Profile("TC"), "2");
    EXPECT_EQ(Profile("TDC"), "2");
    EXPECT_EQ(Profile("10C"), "2");

    // Another kind the same day: its own column of the same row, the day's totals go on.
    EXPECT_EQ(CaptureCount(*js, "ct_fov", "02"), 1);
    rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Opened(), (QStringList{"", "2", "", "1", "", ""}));
    EXPECT_EQ(rows[0].Stored("ct"), "0");
    EXPECT_EQ(Profile("TC"), "3");
    EXPECT_EQ(Profile("TDC"), "3");
    EXPECT_EQ(Profile("02C"), "1");
    EXPECT_EQ(Profile("10C"), "2");
    EXPECT_TRUE(boxes.calls().empty());
    // No statement failed on the job's connection (a failure reconnects it).
    EXPECT_EQ(SessionId(js->Db()), session);
}

TEST_F(CaptureCountTest, ANewDayGetsItsOwnRowAndDayCount)
{
    clock.Set(QDate(2024, 3, 4));
    EXPECT_EQ(CaptureCount(*js, "ceph", "20"), 1);
    EXPECT_EQ(CaptureCount(*js, "ceph", "20"), 2);
    EXPECT_EQ(Profile("TD"), "20240304");
    EXPECT_EQ(Profile("TDC"), "2");

    clock.Set(QDate(2024, 3, 5));
    EXPECT_EQ(CaptureCount(*js, "ceph", "20"), 1);
    EXPECT_EQ(Profile("TD"), today);
    EXPECT_EQ(Profile("TDC"), "1");
    EXPECT_EQ(Profile("TC"), "3");
    EXPECT_EQ(Profile("20C"), "3");
    const std::vector<DayRow> rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].date, "20240304");
    EXPECT_EQ(rows[0].Opened("ceph"), "2");
    EXPECT_EQ(rows[1].date, today);
    EXPECT_EQ(rows[1].Opened("ceph"), "1");
}

TEST_F(CaptureCountTest, DayCountFollowsTheProfilesDay)
{
    struct Case {
        const char* name;
        const char* tc;
        const char* td;
        const char* tdc;
        const char* wantTdc;
        const char* wantTc;
    };
    const Case cases[] = {
        {"same day", "4", "20240305", "4", "5", "5"},
        {"earlier day", "10", "20240301", "7", "1", "11"},
        {"day never written", "6", nullptr, "3", "1", "7"},
        // Without a total the day is taken as today's, and the day count left there goes on.
        {"no total yet", nullptr, "20240301", "9", "10", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(tz::RegistryFilePath());
        if (c.tc)
            tz::WriteProfileString("CC", "TC", c.tc);
        if (c.td)
            tz::WriteProfileString("CC", "TD", c.td);
        tz::WriteProfileString("CC", "TDC", c.tdc);
        CaptureCount(*js, "pano", "10");
        EXPECT_EQ(Profile("TD"), today);
        EXPECT_EQ(Profile("TDC"), c.wantTdc);
        EXPECT_EQ(Profile("TC"), c.wantTc);
    }
}

TEST_F(CaptureCountTest, AnEmptyCodeIsTakenFromTheWord)
{
    struct Case {
        const char* word;
        const char* key;  // the profile key counted
    };
    const Case cases[] = {{"ct", "00C"}, {"pano", "10C"}, {"ceph", "20C"}, {"ct_fov", "C"}, {"pano_tmj", "C"},
                          {"ct_stich", "C"}};
    int total = 0;
    int plainC = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(CaptureCount(*js, c.word, ""), 1);
        ++total;
        const bool own = QLatin1String(c.key) != QLatin1String("C");
        EXPECT_EQ(Profile(c.key), QString::number(own ? 1 : ++plainC));
        EXPECT_EQ(Profile("TC"), QString::number(total));
        const std::vector<DayRow> rows = Rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].Opened(c.word), "1");
    }
    for (const char* key : {"00C", "10C", "20C"})
        EXPECT_EQ(Profile(key), "1");
    EXPECT_EQ(Profile("C"), "3");
}

TEST_F(CaptureCountTest, AWordOutsideTheSixColumnsReachesNoStatement)
{
    ASSERT_EQ(CaptureCount(*js, "pano", "10"), 1);
    const std::vector<DayRow> before = Rows();
    int counted = 1;
    for (const char* word : {"foo", "typemode", "pano = 'x', ct", "ct; DROP TABLE capcount", "pano "}) {
        SCOPED_TRACE(word);
        // Nothing read gives nothing to continue from; the profile still counts it.
        EXPECT_EQ(CaptureCount(*js, word, ""), 1);
        ++counted;
        EXPECT_EQ(Rows(), before);
        EXPECT_EQ(Profile("TC"), QString::number(counted));
        EXPECT_EQ(Profile("C"), QString::number(counted - 1));
    }
    EXPECT_EQ(CapCountTables(), QStringList{"capcount"});
    EXPECT_EQ(CapCountColumn("pano_tmj"), "pano_tmj");
    EXPECT_EQ(CapCountColumn("PANO"), "");
}

TEST_F(CaptureCountTest, SafeUpdateModeIsTurnedOffForMySql)
{
    // In safe-update mode the server refuses an update keyed by capcount's unindexed day column. Without retries the
    // session keeps the mode, as every session would on a server set so.
    tz::IniFile::WriteString(GetMainIniPath(), "SETTING", "DB(MySQL,MSSQL)", "MySQL");
    js->Db().SetRetryCount(0);
    ASSERT_TRUE(js->Db().Execute("SET SQL_SAFE_UPDATES = 1"));
    EXPECT_EQ(CaptureCount(*js, "ct", "00"), 1);
    ASSERT_TRUE(js->Db().Execute("SET SQL_SAFE_UPDATES = 1"));
    EXPECT_EQ(CaptureCount(*js, "ct", "00"), 2);
    const std::vector<DayRow> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Opened("ct"), "2");
}

TEST_F(CaptureCountTest, AnOlderTableBecomesOneRowPerDay)
{
    // Day A: CT 5 and panorama 2; day B: ceph 1; day A again, not next to its other rows: ceph 3; day C: small-field
    // CT 4, stitched CT 6 and TMJ panorama 8; day D: a code of no column.
    MakeOlderTable({{"20240101", "5", "0", "0", "0"},
                    {"20240101", "0", "2", "0", "10"},
                    {"20240102", "0", "0", "1", "20"},
                    {"20240101", "0", "0", "3", "20"},
                    {"20240103", "4", "0", "0", "2"},
                    {"20240103", "6", "0", "0", "3"},
                    {"20240103", "0", "8", "0", "11"},
                    {"20240104", "7", "7", "7", "7"}});
    EXPECT_EQ(ConvertCapCountTable(*js), 1);
    EXPECT_TRUE(boxes.calls().empty());
    EXPECT_EQ(CapCountTables(), QStringList{"capcount"});
    EXPECT_EQ(Columns(), (QStringList{"study_date", "ct", "pano", "ceph", "ct_fov", "ct_stich", "pano_tmj"}));
    EXPECT_FALSE(CapCountHasTypeMode(js->Db()));

    std::vector<std::pair<QString, QStringList>> opened;
    for (const DayRow& r : Rows()) {
        opened.emplace_back(r.date, r.Opened());
        for (const QString& s : r.stored) {
            EXPECT_FALSE(s.isEmpty() || s == "0") << r.date.toStdString();  // an empty value is enciphered too
            EXPECT_LE(s.size(), 25);
        }
    }
    std::sort(opened.begin(), opened.end());
    const std::vector<std::pair<QString, QStringList>> want = {
        {"20240101", {"", "", "3", "", "", ""}},
        {"20240101", {"5", "2", "", "", "", ""}},
        {"20240102", {"", "", "1", "", "", ""}},
        {"20240103", {"", "", "", "4", "6", "8"}},
        {"20240104", {"", "", "", "", "", ""}},
    };
    EXPECT_EQ(opened, want);
}

TEST_F(CaptureCountTest, ACountConvertsAnOlderTableFirst)
{
    MakeOlderTable({{today, "5", "0", "0", "0"}, {today, "0", "2", "0", "10"}});
    EXPECT_EQ(CaptureCount(*js, "ct", "00"), 6);
    EXPECT_EQ(CaptureCount(*js, "pano", "10"), 3);
    const std::vector<DayRow> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Opened(), (QStringList{"6", "3", "", "", "", ""}));
    EXPECT_EQ(Profile("TC"), "2");
    EXPECT_EQ(CapCountTables(), QStringList{"capcount"});
}

TEST_F(CaptureCountTest, AConversionThatFailsMidwayKeepsTheOlderTable)
{
    struct Case {
        const char* name;
        OldRow bad;
        const char* dateType;
        const char* countType;
    };
    const Case cases[] = {
        {"day too long", {"20240102-and-far-too-long-for-it", "1", "0", "0", "0"}, "nvarchar(40)", "nvarchar(25)"},
        // Eleven digits: the enciphered text no longer fits.
        {"count too long", {"20240102", "12345678901", "0", "0", "0"}, "nvarchar(25)", "nvarchar(40)"},
    };
    ASSERT_TRUE(StrictSession(js->Db()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tz::ClearRecordedMessageBoxes();
        MakeOlderTable({{"20240101", "5", "0", "0", "0"}, c.bad, {"20240103", "0", "0", "2", "20"}}, c.dateType,
                       c.countType);
        const std::vector<OldRow> before = OlderRows();

        EXPECT_EQ(ConvertCapCountTable(*js), 0);
        ASSERT_EQ(boxes.calls().size(), 1u);
        EXPECT_TRUE(boxes.calls()[0].text.startsWith("Query open fail : INSERT INTO capcount_new"))
            << boxes.calls()[0].text.toStdString();
        EXPECT_EQ(OlderRows(), before);
        EXPECT_TRUE(CapCountHasTypeMode(js->Db()));
        EXPECT_EQ(CapCountTables(), QStringList{"capcount"});

        // The count stops there, and tries again next time.
        EXPECT_EQ(CaptureCount(*js, "ct", "00"), -1);
        EXPECT_EQ(boxes.calls().size(), 2u);
        EXPECT_EQ(OlderRows(), before);
        EXPECT_EQ(Profile("TC"), "<none>");
        EXPECT_EQ(Profile("00C"), "<none>");

        ASSERT_TRUE(bdb.Exec("DELETE FROM capcount WHERE study_date = ?", {c.bad[0]}));
        EXPECT_EQ(CaptureCount(*js, "ct", "00"), 1);
        EXPECT_FALSE(CapCountHasTypeMode(js->Db()));
        const std::vector<DayRow> rows = Rows();
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0].Opened(), (QStringList{"5", "", "", "", "", ""}));
        EXPECT_EQ(rows[1].Opened(), (QStringList{"", "", "2", "", "", ""}));
        EXPECT_EQ(rows[2].date, today);
        EXPECT_EQ(rows[2].Opened("ct"), "1");
        EXPECT_EQ(boxes.calls().size(), 2u);
        QFile::remove(tz::RegistryFilePath());
    }
}

TEST_F(CaptureCountTest, StoredTextOpensOnlyToWhatWasSealed)
{
    for (const QString& text : {QString(), QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("42"),
                                QStringLiteral("9999999999"), QStringLiteral("0123456789")}) {
        SCOPED_TRACE(text.toStdString());
        const QString sealed = EncryptText(text);
        ASSERT_FALSE(sealed.isEmpty());
        EXPECT_LE(sealed.size(), 25);
        EXPECT_FALSE(sealed.contains(QLatin1Char('=')));
        EXPECT_EQ(DecryptText(sealed), text);
        // Sealed again, the same text reads differently.
        EXPECT_NE(EncryptText(text), sealed);
        // Any one character changed: refused.
        static const QString alphabet =
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
        for (qsizetype i = 0; i < sealed.size(); ++i) {
            QString changed = sealed;
            changed[i] = alphabet[(alphabet.indexOf(sealed[i]) + 1 + int(i)) % alphabet.size()];
            EXPECT_EQ(DecryptText(changed), "") << "position " << i;
        }
        // Cut short, or with padding: refused.
        EXPECT_EQ(DecryptText(sealed.left(sealed.size() - 1)), "");
        EXPECT_EQ(DecryptText(sealed + "="), "");
    }
    for (const char* stranger : {"", "0", "1", "12", "abc", "AAAAAAAAAAA", "AAAAAAAAAAAAAAAAAAAAAAAA", "hello world!!",
                                 "not base64 at all ~~~~~~~~"}) {
        SCOPED_TRACE(stranger);
        EXPECT_EQ(DecryptText(stranger), "");
    }
}

TEST_F(CaptureCountTest, AnotherInstallationsKeyOpensNothing)
{
    const QString here = EncryptText(QStringLiteral("17"));
    ASSERT_EQ(DecryptText(here), "17");
    {
        ProgramHome elsewhere;  // a program folder without this one's key file
        ASSERT_FALSE(QFile::exists(SettingSecretKeyPath()));
        EXPECT_EQ(DecryptText(here), "");
        const QString there = EncryptText(QStringLiteral("17"));
        ASSERT_TRUE(QFile::exists(SettingSecretKeyPath()));
        EXPECT_EQ(DecryptText(there), "17");
        EXPECT_EQ(DecryptText(here), "");
    }
    EXPECT_EQ(DecryptText(here), "17");
}

// ---- in the real main view ----

// The counting lines of the day log, in order.
QStringList CountLines(const QString& logPath)
{
    QStringList out;
    for (const QString& line : ReadLogLines(logPath))
        if (line.startsWith(QLatin1String("CaptureCount ")))
            out << line;
    return out;
}

TEST(CaptureCountInTheView, TheShownPatientPageReloadsAfterEveryCount)
{
    e2e::EndToEnd e;
    e.images = {{"pano1.dcm", "03", "00", {640, 320}}};
    ASSERT_TRUE(e.Build());
    PrivateRegistry registry;
    RecordBoxes boxes(IDOK);
    FixedDay clock(QDate(2024, 3, 5));
    e.view->m_Cfg.m_nAuthority = 1;
    CSelPatForm* form = e.tabs->SelPatForm();
    PATIENT_TABLE p1;
    ASSERT_EQ(ReadPatient(e.bdb.db, "P1", &p1), DB_FOUND);
    form->FillPatientList({p1});
    e2e::ClickRow(form->PatientList(), 0);
    ASSERT_TRUE(e2e::Settled(e, form));
    ASSERT_EQ(form->Images().size(), 1u);
    ASSERT_EQ(e.view->MainWnd()->CurrentTab(), 0);

    // A capture stored since the page was shown.
    int stored = 0;
    auto storeCapture = [&]() -> QString {
        const QString name = QStringLiteral("late%1.dcm").arg(++stored);
        const QString jpeg = e.store.filePath(QStringLiteral("late%1.jpg").arg(stored));
        EXPECT_TRUE(e2e::Pattern({400, 200}, stored).save(jpeg, "JPG", 95));
        const QString uid = QStringLiteral("1.2.826.0.1.3680043.9.7778.%1").arg(stored);
        EXPECT_TRUE(e2e::MakeDicom(jpeg, e.store.filePath("P1/" + name), "P1", uid, "DX"));
        EXPECT_TRUE(InsertImage(e.bdb.db, MakeImageRow("P1", uid, name, "03", "00", "20240305")));
        return name;
    };
    auto listed = [&](const QString& name) {
        for (const IMAGE_TABLE& r : form->Images())
            if (r.FILE_NAME == name)
                return true;
        return false;
    };
    // The count as an import's worker makes it.
    CViriVedozaView* view = e.view;
    const CJobSession js = JobOf(view);
    auto countOnWorker = [&](const QString& word, const QString& code) {
        std::atomic<int> result{-100};
        tz::JobHandle job =
            tz::JobRunner::Instance().Start(QStringLiteral("capture count"), [&, word, code](tz::JobContext&) {
                result = CaptureCount(js, word, code);
                return QVariant();
            });
        EXPECT_TRUE(QTest::qWaitFor([&] { return job.IsFinished(); }, 30000));
        EXPECT_TRUE(e2e::Settled(e, form));
        return result.load();
    };

    // Counting off: nothing counted, the page shows the new capture all the same.
    SetCounting(QString());
    QString name = storeCapture();
    EXPECT_EQ(countOnWorker("pano", "10"), -1);
    EXPECT_TRUE(listed(name));
    EXPECT_EQ(form->Images().size(), 2u);
    EXPECT_EQ(e.bdb.Count("SELECT * FROM capcount"), 0);
    EXPECT_EQ(CountLines(view->LogFilePath()), QStringList{});

    // Counting on: counted, logged, and shown.
    SetCounting("1");
    name = storeCapture();
    EXPECT_EQ(countOnWorker("pano", "10"), 1);
    EXPECT_TRUE(listed(name));
    EXPECT_EQ(e.bdb.Count("SELECT * FROM capcount"), 1);
    EXPECT_EQ(CountLines(view->LogFilePath()),
              (QStringList{"CaptureCount 2", "CaptureCount 7", "CaptureCount 8", "CaptureCount 9", "CaptureCount 10",
                           "CaptureCount 11"}));

    // Another page shown: counted, the patient page left alone.
    e.tabs->SelectTab(5, 0, 1);
    name = storeCapture();
    EXPECT_EQ(countOnWorker("pano", "10"), 2);
    EXPECT_FALSE(listed(name));
    EXPECT_EQ(form->Images().size(), 3u);
    e.tabs->SelectTab(0, 0, 0);
    ASSERT_TRUE(e2e::Settled(e, form));

    // An older table that cannot be converted: no count, no reload, its message.
    ASSERT_TRUE(StrictSession(js.Db()));
    ASSERT_TRUE(e.bdb.Exec("DROP TABLE capcount"));
    ASSERT_TRUE(e.bdb.Exec("CREATE TABLE capcount(study_date nvarchar(40) NULL, ct nvarchar(25) NOT NULL DEFAULT '0', "
                           "pano nvarchar(25) NOT NULL DEFAULT '0', ceph nvarchar(25) NOT NULL DEFAULT '0', "
                           "typemode int)"));
    ASSERT_TRUE(e.bdb.Exec("INSERT INTO capcount VALUES ('a day far too long for the new table', '1', '0', '0', 0)"));
    const int before = int(form->Images().size());
    name = storeCapture();
    EXPECT_EQ(countOnWorker("pano", "10"), -1);
    EXPECT_FALSE(listed(name));
    EXPECT_EQ(int(form->Images().size()), before);
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_TRUE(boxes.calls()[0].text.startsWith("Query open fail : "));
    EXPECT_EQ(Profile("TC"), "2");
}

} // namespace
