/*
 * Drives the access log dialog against a real MySQL-kind test database and compares its lists,
 * counts and workbooks with hand-worked figures. The fixtures create the tables anew and insert
 * rows, then a TestLogDlg on the same connection searches, checks or exports. Its overrides
 * replace the save prompt and the message box with recorded lists, so a test can tell whether a
 * file was asked for and what the user was told. Saved workbooks are read back through a Python
 * process rather than the program's own code. The last fixture runs its own database server, so
 * that it can be stopped and restarted in mid-test.
 */
#include "LogDlg.h"
#include "SettingsTestEnv.h"
#include "XlsxWorkbook.h"

#include "common/PrivateDbServer.h"
#include "common/TestDb.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>

namespace {

// Answers the save dialog with a fixed path and keeps the messages.
class TestLogDlg : public LogDlg
{
public:
    using LogDlg::LogDlg;
    // The answer to the next save prompt. It has to be set before the action that asks; an empty
    // string plays the user cancelling.
    QString savePath;
    QStringList proposed;
    // Adds up over the dialog's whole life and is not cleared between actions, so a later size
    // check also proves that the steps in between stayed silent.
    QStringList messages;

protected:
    // The proposal is recorded before the answer is given, so the size of the list counts the
    // prompts, cancelled ones included.
    QString AskSavePath(const QString& p) override
    {
        proposed << p;
        return savePath;
    }
    void ShowMessage(const QString& text) override { messages << text; }
};

// Every non-empty cell of the first sheet as "A1" -> text, read by openpyxl.
QJsonObject ReadXlsx(const QString& path)
{
    // Values go through str(), so a cell holding the number 1 and one holding the text "1" both
    // compare equal to "1". Cells without a value are left out of the object, which is what lets
    // Cell() tell them apart.
    const char* script =
        "import json,sys,openpyxl\n"
        "wb=openpyxl.load_workbook(sys.argv[1])\n"
        "ws=wb.worksheets[0]\n"
        "out={'__sheets__':len(wb.worksheets)}\n"
        "for row in ws.iter_rows():\n"
        "  for c in row:\n"
        "    if c.value is not None: out[c.coordinate]=str(c.value)\n"
        "print(json.dumps(out))\n";
    // The system interpreter carries the packaged openpyxl.
    const QString python = QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
    QProcess py;
    py.start(python, {QStringLiteral("-c"), QString::fromLatin1(script), path});
    // Waits up to 60 seconds. The function returns a value, so an ASSERT macro cannot be used
    // here; ADD_FAILURE marks the test failed and the empty object then makes each cell read as
    // "<empty>".
    if (!py.waitForFinished(60000) || py.exitCode() != 0) {
        ADD_FAILURE() << "openpyxl failed: " << py.readAllStandardError().toStdString();
        return {};
    }
    return QJsonDocument::fromJson(py.readAllStandardOutput()).object();
}

// Gives "<empty>" for a cell that is not in the object, so a missing cell cannot be mistaken for
// one holding an empty string.
QString Cell(const QJsonObject& o, const char* ref)
{
    return o.value(QLatin1String(ref)).toString(QStringLiteral("<empty>"));
}

// The access log as the program's first schema made it.
const QString kCreateLogTable = QStringLiteral(
    "CREATE TABLE log(user_id nvarchar(25) NULL, date nvarchar(25) NOT NULL DEFAULT '0', "
    "ip nvarchar(25) NOT NULL DEFAULT '0', action_type nvarchar(5) NOT NULL DEFAULT '0', "
    "contents nvarchar(255) NOT NULL DEFAULT '0')");
} // namespace

// Gives each test the log, staff and deletestaff tables without rows, and helpers to fill them. No
// dialog is made here, because the tests insert their rows first and then build one on m_db.
class LogDlgTest : public SettingsTest
{
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        ASSERT_TRUE(m_tdb.ok()) << m_tdb.error.toStdString();
        ASSERT_TRUE(m_tdb.Connect(m_db)) << m_db.GetDBErrorText().toStdString();
        ASSERT_TRUE(m_db.Execute(kCreateLogTable));
        ASSERT_TRUE(m_db.Execute(QStringLiteral(
            "CREATE TABLE staff(staff_id varchar(64) NOT NULL PRIMARY KEY, staff_pwd varchar(255) NOT NULL DEFAULT '', "
            "staff_authority varchar(16) NULL, staff_name varchar(255) NULL, staff_pw_date nvarchar(10) NOT NULL DEFAULT '0', "
            "staff_login_date nvarchar(20) NOT NULL DEFAULT '0')")));
        // LIKE copies the columns, defaults and keys of staff but no rows, so staff has to be
        // created first.
        ASSERT_TRUE(m_db.Execute(QStringLiteral("CREATE TABLE deletestaff LIKE staff")));
    }
    // Dates are stored as text, normally yyyyMMddHHmmss, and are not checked here, which lets
    // tests insert short or odd ones. A failed ASSERT leaves only this helper: the test is marked
    // failed but runs on.
    void Log(const QString& user, const QString& date, const QString& ip, int type, const QString& contents = QStringLiteral("x"))
    {
        ASSERT_TRUE(m_db.Execute(QStringLiteral("INSERT INTO log(user_id, date, ip, action_type, contents) VALUES(?,?,?,?,?)"),
                                 {user, date, ip, QString::number(type), contents}));
    }
    // Columns not named here take their table defaults: an empty password, '0' for the password
    // date and NULL for the name.
    void Staff(const QString& id, const QString& authority, const QString& loginDate)
    {
        ASSERT_TRUE(m_db.Execute(QStringLiteral("INSERT INTO staff(staff_id, staff_authority, staff_login_date) VALUES(?,?,?)"),
                                 {id, authority, loginDate}));
    }
    static void SetPeriod(LogDlg& dlg, const QDate& from, const QDate& to)
    {
        dlg.m_dateFrom->setDate(from);
        dlg.m_dateTo->setDate(to);
    }
    // The fixed width makes text order the same as time order, which comparisons on the text
    // column depend on.
    static QString Stamp(const QDateTime& t) { return t.toString(QStringLiteral("yyyyMMddHHmmss")); }

    // Declared before m_db, so it is constructed first and destroyed last; the connection object
    // is gone before the helper it was connected through.
    TestDb m_tdb{false};
    CDBConnection m_db{DB_KIND_MYSQL};
};

TEST_F(LogDlgTest, SearchFiltersByGroupNewestFirstUpToTheCount)
{
    // The dialog's initial period is left as it is in this test, so the rows carry today's date to
    // fall inside it.
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    // QString::arg reads up to two digits after the percent sign, so the marker here is %10 and
    // "00" follows it. Type 17 gives "10" + "17" + "00", that is 10:17:00. The type thus becomes
    // the minute, and a higher type is a newer row.
    for (int type : {1, 5, 6, 7, 15, 17})
        Log(QStringLiteral("u%1").arg(type), today + QStringLiteral("10%1000").arg(type, 2, 10, QLatin1Char('0')), QStringLiteral("10.0.0.1"), type);
    Log(QStringLiteral("old"), QStringLiteral("20000101120000"), QStringLiteral("10.0.0.1"), 1);
    TestLogDlg dlg(&m_db);
    // The dialog is not shown at this point, so isVisible() would be false for any child.
    // isVisibleTo() asks whether the group would appear once the dialog does.
    EXPECT_FALSE(dlg.findChild<QGroupBox*>(QStringLiteral("1483"))->isVisibleTo(&dlg));

    struct Case { bool account, privacy; const char* count; QStringList users; };
    // Types 1, 5 and 6 belong to the account box, types 7, 15 and 17 to the privacy box. With
    // neither box ticked the result is the same as with both. A count of "0" or one that is not a
    // number still lists one row, the newest.
    const Case cases[] = {
        {true, true, "30", {"u17", "u15", "u7", "u6", "u5", "u1"}},
        {false, false, "30", {"u17", "u15", "u7", "u6", "u5", "u1"}},
        {true, false, "30", {"u6", "u5", "u1"}},
        {false, true, "30", {"u15", "u7"}},
        {true, true, "2", {"u17", "u15"}},
        {true, true, "0", {"u17"}},
        {true, true, "abc", {"u17"}},
    };
    for (const Case& c : cases) {
        dlg.findChild<QCheckBox*>(QStringLiteral("1477"))->setChecked(c.account);
        dlg.findChild<QCheckBox*>(QStringLiteral("1478"))->setChecked(c.privacy);
        dlg.findChild<QLineEdit*>(QStringLiteral("1479"))->setText(QString::fromLatin1(c.count));
        dlg.findChild<QPushButton*>(QStringLiteral("1396"))->click();
        QStringList users;
        for (int i = 0; i < dlg.RowCount(); ++i)
            users << dlg.RowText(i, 0);
        EXPECT_EQ(users, c.users) << c.account << c.privacy << c.count;
    }
    // The last case left a single row, that of type 17. Its stamp is shown with dots after year,
    // month and day, and the time digits run together.
    EXPECT_EQ(dlg.RowText(0, 1), today.left(4) + QLatin1Char('.') + today.mid(4, 2) + QLatin1Char('.') + today.mid(6, 2) + QStringLiteral(".101700"));
    Grab(&dlg, QStringLiteral("LogDlg"));
}

// Uses a stamp of eight digits without a time. It has to be found on the last day of the period
// and be shown with the dot after the day but nothing behind it.
TEST_F(LogDlgTest, ShortDatesShowThePartsThatExistAndOldDaysNeedThePeriod)
{
    Log(QStringLiteral("a"), QStringLiteral("20240305"), QStringLiteral("1.1.1.1"), 1);
    TestLogDlg dlg(&m_db);
    SetPeriod(dlg, QDate(2024, 3, 4), QDate(2024, 3, 5));
    dlg.OnBnClickedSearch();
    ASSERT_EQ(dlg.RowCount(), 1);
    EXPECT_EQ(dlg.RowText(0, 1), QStringLiteral("2024.03.05."));
    // Starting the period one day later must drop the row, and the repeated search must replace
    // the old list instead of adding to it.
    SetPeriod(dlg, QDate(2024, 3, 6), QDate(2024, 3, 7));
    dlg.OnBnClickedSearch();
    EXPECT_EQ(dlg.RowCount(), 0);
}

TEST_F(LogDlgTest, ExcelExportIsReadBackByOpenpyxl)
{
    Log(QStringLiteral("doctor"), QStringLiteral("20240305093015"), QStringLiteral("192.168.0.7"), 7,
        QStringLiteral("영상 내보내기(object_id : 1.2.3)"));
    TestLogDlg dlg(&m_db);
    SetPeriod(dlg, QDate(2024, 3, 5), QDate(2024, 3, 5));
    dlg.savePath = Home() + QStringLiteral("/list.xlsx");
    dlg.OnBnClickedExcelSave(); // empty list: nothing happens
    EXPECT_TRUE(dlg.proposed.isEmpty());
    // The export takes the rows in the list, so a search has to come first; the row was already in
    // the database when the export above did nothing.
    dlg.OnBnClickedSearch();
    dlg.OnBnClickedExcelSave();
    ASSERT_EQ(dlg.proposed.size(), 1);
    EXPECT_TRUE(dlg.proposed[0].endsWith(QStringLiteral("리스트.xlsx")));
    const QJsonObject cells = ReadXlsx(dlg.savePath);
    EXPECT_EQ(Cell(cells, "A1"), QStringLiteral("ID"));
    EXPECT_EQ(Cell(cells, "B1"), QStringLiteral("일시"));
    EXPECT_EQ(Cell(cells, "C1"), QStringLiteral("접속 IP"));
    EXPECT_EQ(Cell(cells, "D1"), QStringLiteral("내역"));
    EXPECT_EQ(Cell(cells, "A2"), QStringLiteral("doctor"));
    EXPECT_EQ(Cell(cells, "B2"), QStringLiteral("2024.03.05.093015"));
    EXPECT_EQ(Cell(cells, "C2"), QStringLiteral("192.168.0.7"));
    EXPECT_EQ(Cell(cells, "D2"), QStringLiteral("영상 내보내기(object_id : 1.2.3)"));
    // Row 1 holds the headings and row 2 the only entry, so an empty A3 shows that nothing follows
    // it.
    EXPECT_EQ(Cell(cells, "A3"), QStringLiteral("<empty>"));

    // A cancelled save dialog writes nothing.
    dlg.savePath.clear();
    // The earlier export left this file behind; without removing it the check below could not tell
    // whether the cancelled export wrote one.
    QFile::remove(Home() + QStringLiteral("/list.xlsx"));
    dlg.OnBnClickedExcelSave();
    EXPECT_FALSE(QFile::exists(Home() + QStringLiteral("/list.xlsx")));
    // An unwritable place is reported.
    dlg.savePath = Home() + QStringLiteral("/missing/dir/list.xlsx");
    dlg.OnBnClickedExcelSave();
    // One message in total: the empty list, the successful export and the cancelled prompt above
    // said nothing either.
    EXPECT_EQ(dlg.messages.size(), 1);
}

// The expected text is 정상 for normal and 비정상(n회) for abnormal, n times, where n is the number of
// deletions beyond twenty in a run. 25 rows a minute apart give 5. Two bursts of 21 and 22 rows
// three hours apart give 1 + 2 = 3.
TEST_F(LogDlgTest, DeleteBurstsCountPastTwentyWithinAnHourOfTheRunStart)
{
    struct Case { const char* name; std::vector<QDateTime> times; const char* expected; };
    const QDateTime base(QDate(2024, 5, 7), QTime(10, 0));
    // Builds n stamps from start at equal steps. 30 steps of 600 seconds put at most seven stamps
    // in any hour, so that case stays normal although it has more than twenty rows. 22 steps of a
    // minute from 23:50 end at 00:11 the next day and must still be one run.
    auto series = [](QDateTime start, int n, int stepSecs) {
        std::vector<QDateTime> v;
        for (int i = 0; i < n; ++i)
            v.push_back(start.addSecs(qint64(i) * stepSecs));
        return v;
    };
    // Takes the first list by value, so it can be extended and returned without changing the
    // caller's. The 12 + 12 rows on two days exceed twenty only if the date is ignored.
    auto join = [](std::vector<QDateTime> a, const std::vector<QDateTime>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Case cases[] = {
        {"none", {}, "정상"},
        {"twenty in an hour", series(base, 20, 60), "정상"},
        {"twenty-one in an hour", series(base, 21, 60), "비정상(1회)"},
        {"twenty-five in an hour", series(base, 25, 60), "비정상(5회)"},
        {"thirty spread over five hours", series(base, 30, 600), "정상"},
        {"same clock time on two days", join(series(base, 12, 60), series(base.addDays(1), 12, 60)), "정상"},
        {"across midnight", series(QDateTime(QDate(2024, 5, 7), QTime(23, 50)), 22, 60), "비정상(2회)"},
        {"two bursts", join(series(base, 21, 60), series(base.addSecs(3 * 3600), 22, 60)), "비정상(3회)"},
    };
    for (const Case& c : cases) {
        // The cases share one table, so rows of the previous case would otherwise be counted
        // again.
        ASSERT_TRUE(m_db.Execute(QStringLiteral("DELETE FROM log")));
        for (const QDateTime& t : c.times)
            Log(QStringLiteral("u"), Stamp(t), QStringLiteral("1.1.1.1"), 15);
        Log(QStringLiteral("u"), Stamp(base), QStringLiteral("1.1.1.1"), 7); // other types do not count
        TestLogDlg dlg(&m_db);
        EXPECT_EQ(dlg.CheckDeleteBursts(), QString::fromUtf8(c.expected)) << c.name;
    }
}

TEST_F(LogDlgTest, LoginsFromSeveralAddressesWithinAnHour)
{
    struct Login { const char* user; const char* date; const char* ip; };
    struct Case { const char* name; std::vector<Login> logins; const char* expected; };
    // A user counts once when three different addresses log in within an hour. The near misses
    // each break one condition: 10:05 on the next day fits by clock time only, a third login
    // repeats the first address, and 10:00 to 11:01 is 61 minutes.
    const Case cases[] = {
        {"three addresses in one hour", {{"kim", "20240507100000", "10.0.0.1"}, {"kim", "20240507101000", "10.0.0.2"}, {"kim", "20240507103000", "10.0.0.3"}}, "비정상(1회)"},
        {"over two days", {{"kim", "20240507100000", "10.0.0.1"}, {"kim", "20240507101000", "10.0.0.2"}, {"kim", "20240508100500", "10.0.0.3"}}, "정상"},
        {"two addresses only", {{"kim", "20240507100000", "10.0.0.1"}, {"kim", "20240507101000", "10.0.0.2"}, {"kim", "20240507102000", "10.0.0.1"}}, "정상"},
        {"more than an hour", {{"kim", "20240507100000", "10.0.0.1"}, {"kim", "20240507103000", "10.0.0.2"}, {"kim", "20240507110100", "10.0.0.3"}}, "정상"},
        {"two users each", {{"kim", "20240507100000", "10.0.0.1"}, {"kim", "20240507101000", "10.0.0.2"}, {"kim", "20240507103000", "10.0.0.3"},
                            {"lee", "20240507100000", "10.0.1.1"}, {"lee", "20240507100100", "10.0.1.2"}, {"lee", "20240507100200", "10.0.1.3"}}, "비정상(2회)"},
        {"unknown user not counted", {{"ghost", "20240507100000", "10.0.0.1"}, {"ghost", "20240507101000", "10.0.0.2"}, {"ghost", "20240507103000", "10.0.0.3"}}, "정상"},
    };
    // Only users with a staff row are counted, which is why "ghost" has none. The rows are
    // inserted once, since the loop empties the log table alone.
    Staff(QStringLiteral("kim"), QStringLiteral("N"), QStringLiteral("0"));
    Staff(QStringLiteral("lee"), QStringLiteral("N"), QStringLiteral("0"));
    for (const Case& c : cases) {
        ASSERT_TRUE(m_db.Execute(QStringLiteral("DELETE FROM log")));
        for (const Login& l : c.logins)
            Log(QString::fromLatin1(l.user), QString::fromLatin1(l.date), QString::fromLatin1(l.ip), 1);
        TestLogDlg dlg(&m_db);
        EXPECT_EQ(dlg.CheckMultiIpLogins(false), QString::fromUtf8(c.expected)) << c.name;
    }
}

TEST_F(LogDlgTest, LoginHoursCountsAndThresholds)
{
    // 2024-05-04 is a Saturday, 2024-05-06 a Monday.
    const char* const logins[] = {"20240506083000", "20240506090000", "20240506133000", "20240506180000",
                                  "20240506045900", "20240504120000", "20240506", "19000230120000"};
    // All eight rows have type 1. Seven lie in May 2024, and "20240506" has no time and is taken
    // as hour 0.
    for (const char* d : logins)
        Log(QStringLiteral("kim"), QString::fromLatin1(d), QStringLiteral("1.1.1.1"), 1);
    TestLogDlg dlg(&m_db);
    SetPeriod(dlg, QDate(2024, 5, 1), QDate(2024, 5, 31));
    // The two dates become full stamps covering the first second of the first day to the last
    // second of the last day, so both days are included whole.
    const LogDlg::Period p = dlg.GetPeriod();
    EXPECT_EQ(p.from, QStringLiteral("20240501000000"));
    EXPECT_EQ(p.to, QStringLiteral("20240531235959"));
    struct Case { const char* a; const char* b; const char* number; const char* text; };
    // With only the first value, hours below it count; with only the second, hours from it on, so
    // 18:00 itself counts for "18". With both, the hours between them count, as 04:59 does for 4
    // to 6. With neither, weekend rows count.
    const Case cases[] = {
        {"9", "", "3", "비정상(3회)"},   // 08:30, 04:59, and the short date (hour 0)
        {"", "18", "1", "비정상(1회)"},  // 18:00
        {"4", "6", "1", "비정상(1회)"},  // 04:59
        {"", "", "1", "비정상(1회)"},    // Saturday
        {"13", "14", "1", "비정상(1회)"},
        {"22", "23", "0", "정상"},
    };
    // Each case is asked twice: the last argument true returns the bare number, false the worded
    // result.
    for (const Case& c : cases) {
        EXPECT_EQ(dlg.CheckLogHours(p, QString::fromLatin1(c.a), QString::fromLatin1(c.b), QStringLiteral("1"), true),
                  QString::fromLatin1(c.number)) << c.a << "/" << c.b;
        EXPECT_EQ(dlg.CheckLogHours(p, QString::fromLatin1(c.a), QString::fromLatin1(c.b), QStringLiteral("1"), false),
                  QString::fromUtf8(c.text)) << c.a << "/" << c.b;
    }
    // A count below the threshold is reported as 0. Once the threshold is reached the full count
    // is given, 7 here, and not the excess over it as with the delete bursts.
    EXPECT_EQ(dlg.CheckLogCount(p, 1, 8, true), QStringLiteral("0")); // 7 rows in the period (the 1900 one is outside)
    EXPECT_EQ(dlg.CheckLogCount(p, 1, 7, true), QStringLiteral("7"));
    EXPECT_EQ(dlg.CheckLogCount(p, 1, 7, false), QStringLiteral("비정상(7회)"));
    EXPECT_EQ(dlg.CheckLogCount(p, 1, 8, false), QStringLiteral("정상"));
    EXPECT_EQ(dlg.CheckLogCount(p, 21, 1, false), QStringLiteral("정상"));
}

TEST_F(LogDlgTest, DownloadLedgerListsEveryExportFromRowSix)
{
    // No period is set here, and rows from 2020 and 2024 are both expected, oldest first. The type
    // 17 row is not an export and must not appear.
    Log(QStringLiteral("kim"), QStringLiteral("20200101101010"), QStringLiteral("10.0.0.1"), 7, QStringLiteral("영상 내보내기(object_id : 1.2.840.1)"));
    Log(QStringLiteral("lee"), QStringLiteral("20240507111111"), QStringLiteral("10.0.0.2"), 7, QStringLiteral("영상 내보내기(object_id : IMG77)"));
    Log(QStringLiteral("lee"), QStringLiteral("20240507111112"), QStringLiteral("10.0.0.2"), 17, QStringLiteral("영상 가져오기"));
    TestLogDlg dlg(&m_db);
    dlg.savePath = Home() + QStringLiteral("/ledger.xlsx");
    dlg.OnBnClickedDownloadLedger();
    ASSERT_EQ(dlg.proposed.size(), 1);
    EXPECT_TRUE(dlg.proposed[0].endsWith(QStringLiteral("개인정보 다운로드 점검 대장.xlsx")));
    const QJsonObject cells = ReadXlsx(dlg.savePath);
    EXPECT_EQ(Cell(cells, "A1"), QStringLiteral("개인정보 다운로드 점검 대장"));
    EXPECT_EQ(Cell(cells, "A5"), QStringLiteral("번호"));
    EXPECT_EQ(Cell(cells, "A6"), QStringLiteral("1"));
    EXPECT_EQ(Cell(cells, "B6"), QStringLiteral("kim"));
    // The ledger keeps the stamp as stored, unlike the list export with its dotted date. The
    // contents are split: the id inside the parentheses goes to column E and the text before them
    // to column F.
    EXPECT_EQ(Cell(cells, "C6"), QStringLiteral("20200101101010"));
    EXPECT_EQ(Cell(cells, "D6"), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(Cell(cells, "E6"), QStringLiteral("1.2.840.1"));
    EXPECT_EQ(Cell(cells, "F6"), QStringLiteral("영상 내보내기"));
    EXPECT_EQ(Cell(cells, "G6"), QStringLiteral("1"));
    EXPECT_EQ(Cell(cells, "A7"), QStringLiteral("2"));
    EXPECT_EQ(Cell(cells, "E7"), QStringLiteral("IMG77"));
    EXPECT_EQ(Cell(cells, "A8"), QStringLiteral("<empty>"));
    EXPECT_EQ(LogDlg::ObjectIdOf(QStringLiteral("no object")), QString());
}

TEST_F(LogDlgTest, MonthlyReportFillsItsCells)
{
    // The time is passed in, so the ages in days below do not depend on the day the test runs.
    const QDateTime now(QDate(2024, 6, 30), QTime(12, 0));
    // An authority is judged by more than an exact match: "SBN" counts as the one in D8, and
    // "N(null)" is among the three in F8. The account with an empty authority is in neither, which
    // leaves 4 in A8.
    Staff(QStringLiteral("admin"), QStringLiteral("SBN"), QStringLiteral("20240629090000"));                      // S, recent
    Staff(QStringLiteral("b1"), QStringLiteral("B"), now.date().addDays(-100).toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("080000"));
    // Exactly 180 days before 30 June 2024 is 2 January 2024. This account sits on the border and
    // is counted in both A11 and E11, so the two cells add up to more than the three old accounts.
    Staff(QStringLiteral("n1"), QStringLiteral("N"), now.date().addDays(-180).toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("080000"));
    Staff(QStringLiteral("n2"), QStringLiteral("N(null)"), now.date().addDays(-400).toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("080000"));
    Staff(QStringLiteral("x"), QStringLiteral(""), QStringLiteral("0"));
    ASSERT_TRUE(m_db.Execute(QStringLiteral("INSERT INTO deletestaff(staff_id) VALUES('gone1'),('gone2')")));
    for (int i = 0; i < 3; ++i)
        Log(QStringLiteral("admin"), QStringLiteral("2024061%1100000").arg(i), QStringLiteral("1.1.1.1"), 21);
    // The time digits simply count up from 100000 to 100100, so some are not real clock times; all
    // 101 rows are still expected in the count.
    for (int i = 0; i < 101; ++i)
        Log(QStringLiteral("b1"), QStringLiteral("20240612%1").arg(100000 + i), QStringLiteral("1.1.1.1"), 7);
    Log(QStringLiteral("b1"), QStringLiteral("20240612200000"), QStringLiteral("1.1.1.1"), 10);
    TestLogDlg dlg(&m_db);
    SetPeriod(dlg, QDate(2024, 6, 1), QDate(2024, 6, 30));
    XlsxWorkbook book;
    // Filling only writes into the workbook and asks for no path, so the test saves the file
    // itself before reading it back.
    dlg.FillMonthlyReport(book, now);
    const QString path = Home() + QStringLiteral("/monthly.xlsx");
    ASSERT_TRUE(book.SaveAs(path)) << book.LastError().toStdString();
    const QJsonObject cells = ReadXlsx(path);
    EXPECT_EQ(Cell(cells, "A8"), QStringLiteral("4 건"));
    EXPECT_EQ(Cell(cells, "D8"), QStringLiteral("1 건"));
    EXPECT_EQ(Cell(cells, "F8"), QStringLiteral("3 건"));
    EXPECT_EQ(Cell(cells, "A11"), QStringLiteral("2 건")); // 100 and exactly 180 days
    EXPECT_EQ(Cell(cells, "E11"), QStringLiteral("2 건")); // exactly 180 and 400 days
    EXPECT_EQ(Cell(cells, "D14"), QStringLiteral("2 건"));
    EXPECT_EQ(Cell(cells, "F19"), QStringLiteral("3건"));
    EXPECT_EQ(Cell(cells, "F20"), QStringLiteral("101건"));
    EXPECT_EQ(Cell(cells, "F21"), QStringLiteral("101건")); // type 10 below its threshold adds 0
    EXPECT_EQ(Cell(cells, "F22"), QStringLiteral("0건"));
    EXPECT_EQ(Cell(cells, "B34"), QStringLiteral("101건"));
    EXPECT_EQ(Cell(cells, "D34"), QStringLiteral("101건"));
    EXPECT_EQ(Cell(cells, "A7"), QStringLiteral("전체 계정"));
}

TEST_F(LogDlgTest, AccessCheckRunsOnceAtATimeAndWritesColumnFour)
{
    Staff(QStringLiteral("kim"), QStringLiteral("N"), QStringLiteral("0"));
    Log(QStringLiteral("kim"), QStringLiteral("20240506083000"), QStringLiteral("1.1.1.1"), 1);
    // This single row meets two conditions, the early hours and the weekend, and D41 adds them up
    // to 2.
    Log(QStringLiteral("kim"), QStringLiteral("20240504050000"), QStringLiteral("1.1.1.1"), 15); // Saturday, 05:00
    TestLogDlg dlg(&m_db);
    SetPeriod(dlg, QDate(2024, 5, 1), QDate(2024, 5, 31));
    dlg.savePath = Home() + QStringLiteral("/check.xlsx");
    auto* button = dlg.findChild<QPushButton*>(QStringLiteral("1482"));
    button->click();
    button->click(); // the first run has not come back yet
    ASSERT_EQ(dlg.messages, QStringList{QStringLiteral("이미 저장 중입니다.")});
    // The click returns before the report is finished, so the file may be read only after this
    // wait.
    dlg.WaitForAccessCheck();
    EXPECT_FALSE(dlg.IsAccessCheckRunning());
    ASSERT_EQ(dlg.proposed.size(), 1);
    const QJsonObject cells = ReadXlsx(dlg.savePath);
    EXPECT_EQ(Cell(cells, "D12"), QStringLiteral("결과"));
    EXPECT_EQ(Cell(cells, "D13"), QStringLiteral("비정상(1회)"));
    EXPECT_EQ(Cell(cells, "D14"), QStringLiteral("정상"));
    EXPECT_EQ(Cell(cells, "D16"), QStringLiteral("정상"));
    EXPECT_EQ(Cell(cells, "D20"), QStringLiteral("정상"));
    EXPECT_EQ(Cell(cells, "D30"), QStringLiteral("정상"));
    EXPECT_EQ(Cell(cells, "D40"), QStringLiteral("정상"));
    EXPECT_EQ(Cell(cells, "D41"), QStringLiteral("비정상(2회)")); // 04-06 o'clock and weekend both count
    // A second run is allowed once the first has ended.
    button->click();
    dlg.WaitForAccessCheck();
    EXPECT_EQ(dlg.proposed.size(), 2);
    // Still only the message from the refused click; the second run started without complaint.
    EXPECT_EQ(dlg.messages.size(), 1);
}

// The report covers the dates shown when the button was pressed, even when the user changes them while it runs.
TEST_F(LogDlgTest, AccessCheckKeepsThePeriodOfThePress)
{
    Staff(QStringLiteral("kim"), QStringLiteral("N"), QStringLiteral("0"));
    Log(QStringLiteral("kim"), QStringLiteral("20240506083000"), QStringLiteral("1.1.1.1"), 1);
    Log(QStringLiteral("kim"), QStringLiteral("20240507070000"), QStringLiteral("1.1.1.1"), 1);
    TestLogDlg dlg(&m_db);
    SetPeriod(dlg, QDate(2024, 5, 1), QDate(2024, 5, 31));
    dlg.savePath = Home() + QStringLiteral("/kept.xlsx");
    dlg.findChild<QPushButton*>(QStringLiteral("1482"))->click();
    // Has to stand between the click and the wait. If the report read the date fields while
    // running, it would find no rows and D13 would say 정상 instead of two early logins, 08:30 and
    // 07:00.
    SetPeriod(dlg, QDate(2030, 1, 1), QDate(2030, 1, 2)); // a period without any row
    dlg.WaitForAccessCheck();
    ASSERT_EQ(dlg.proposed.size(), 1);
    const QJsonObject cells = ReadXlsx(dlg.savePath);
    EXPECT_EQ(Cell(cells, "D13"), QStringLiteral("비정상(2회)"));
    EXPECT_EQ(Cell(cells, "D17"), QStringLiteral("정상"));
}

// The viewer on a connection whose server goes away (a private server of the test, killed and started again): while
// it is away every search and report tells the database's reason instead of showing an empty list or a report of
// zeros; once it is back the same dialog lists the rows again.
class LogDlgOutageTest : public SettingsTest
{
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        ASSERT_TRUE(m_server.ok()) << m_server.error.toStdString();
        ASSERT_TRUE(m_tdb.ok()) << m_tdb.error.toStdString();
        ASSERT_TRUE(m_tdb.Connect(m_db)) << m_db.GetDBErrorText().toStdString();
        ASSERT_TRUE(m_db.Execute(kCreateLogTable));
        ASSERT_TRUE(m_db.Execute(QStringLiteral("CREATE TABLE staff(staff_id varchar(64) NOT NULL PRIMARY KEY)")));
        // Dated today so that a search finds it without a period being set, and of type 7 so that
        // the download ledger has a row to list too.
        ASSERT_TRUE(m_db.Execute(QStringLiteral("INSERT INTO log(user_id, date, ip, action_type, contents) VALUES(?,?,?,?,?)"),
                                 {QStringLiteral("kim"), QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("101500"),
                                  QStringLiteral("10.0.0.9"), QStringLiteral("7"), QStringLiteral("export")}));
    }

    // The order of these members matters: m_tdb takes its connection facts from m_server while
    // being constructed, so the server has to exist first. Destruction runs the other way round,
    // and the server goes last.
    PrivateDbServer m_server;
    TestDb m_tdb{false, m_server.FactsPath()};
    CDBConnection m_db{DB_KIND_MYSQL};
};

TEST_F(LogDlgOutageTest, ServerAwayIsToldAndTheListComesBackWithIt)
{
    TestLogDlg dlg(&m_db);
    dlg.savePath = Home() + QStringLiteral("/report.xlsx");
    // Lists one row while the server is up, so the zero rows after the kill show that a failed
    // search clears the old list.
    dlg.OnBnClickedSearch();
    ASSERT_EQ(dlg.RowCount(), 1);
    ASSERT_TRUE(m_server.Kill());

    dlg.OnBnClickedSearch();
    EXPECT_EQ(dlg.RowCount(), 0);
    ASSERT_EQ(dlg.messages.size(), 1);
    EXPECT_TRUE(dlg.messages[0].contains(QStringLiteral("connect"), Qt::CaseInsensitive)) << dlg.messages[0].toStdString();
    EXPECT_NE(dlg.messages[0].indexOf(QLatin1Char('\n')), -1); // a line of its own, then the reason

    // Reports: told, and no file asked for.
    dlg.OnBnClickedDownloadLedger();
    dlg.OnBnClickedMonthlyReport();
    dlg.findChild<QPushButton*>(QStringLiteral("1482"))->click();
    dlg.WaitForAccessCheck();
    // The failed search gave the first message, and the ledger, the monthly report and the access
    // check add one each.
    EXPECT_EQ(dlg.messages.size(), 4);
    EXPECT_TRUE(dlg.proposed.isEmpty());
    EXPECT_FALSE(QFile::exists(dlg.savePath));
    // The checks stop at the first failure and count nothing.
    QString error;
    // On failure the return value still reads as normal, so a caller has to look at the error text
    // before using the result.
    EXPECT_EQ(dlg.CheckDeleteBursts(&error), QStringLiteral("정상"));
    EXPECT_FALSE(error.isEmpty());

    // The test does not connect m_db again itself; the next search on the same dialog has to work
    // once the server answers.
    ASSERT_TRUE(m_server.Start()) << m_server.error.toStdString();
    dlg.OnBnClickedSearch();
    ASSERT_EQ(dlg.RowCount(), 1);
    EXPECT_EQ(dlg.RowText(0, 0), QStringLiteral("kim"));
    // Unchanged since the outage, so the successful search reported nothing.
    EXPECT_EQ(dlg.messages.size(), 4);
    dlg.OnBnClickedDownloadLedger();
    EXPECT_EQ(dlg.proposed.size(), 1);
    EXPECT_TRUE(QFile::exists(dlg.savePath));
}
