/*
 * Checks audit logging and the staff password dialog against a schema database, with clock,
 * relogin answer and message boxes under test control. AuditFixture installs these test values and
 * takes them out again on destruction. The idle tests set the stored acttime and g_now, call
 * WriteAuditLog, then compare its result, the boxes, the log rows and the new acttime. The
 * password tests drive CChangePwdDlg through its edits and its OK handler. The last two tests
 * check when the day log is written and what a failed row leaves in it.
 */
#include "UiTestCommon.h"

#include "SysUtil.h"
#include "StaffPassword.h"
#include "AuditLog.h"
#include "CChangePwdDlg.h"
#include "CMainFrame.h"
#include "LoginSession.h"
#include "UiClock.h"
#include "LogFile.h"
#include "Paths.h"

#include <QLineEdit>
#include <QTemporaryDir>

namespace {
// The clock lambda reads this global at each call, so a test moves time simply by assigning g_now.
QDateTime g_now;
// The fixture resets the call counter but not this answer, so a test that expects a relogin sets
// it first.
int g_reloginResult = QDialog::Accepted;
int g_reloginCalls = 0;
int Relogin()
{
    ++g_reloginCalls;
    return g_reloginResult;
}

// Declare it first in a test: the hooks then stay in place until all later locals, such as dialogs
// and queries, are gone.
struct AuditFixture {
    SchemaDb sdb;
    AuditFixture()
    {
        g_now = QDateTime(QDate(2025, 6, 2), QTime(11, 10, 0));
        SetUiClock([] { return g_now; });
        SetAuditReloginHook(&Relogin);
        g_reloginCalls = 0;
        // Without a ready schema the audit database name stays unchanged, which is why the tests
        // assert sdb.ready before they log anything.
        if (sdb.ready)
            SetAuditDatabase(sdb.tdb.database);
        SetLoginSession("doc", "N");
    }
    // The body runs before the member sdb is destroyed, so the audit code no longer names the test
    // database when that goes away.
    ~AuditFixture()
    {
        SetUiClock({});
        SetAuditReloginHook(nullptr);
        SetAuditDatabase("virivedoza");
        ClearLoginSession();
    }
    void Ini(const QString& k, const QString& v) { WritePrivateProfileString("Login", k, v, GetMainIniPath()); }
    QString Ini(const QString& k) { return GetPrivateProfileString("Login", k, "<none>", GetMainIniPath()); }
};
}  // namespace

TEST(Audit, IdleMinutesTable)
{
    // An idle value of -1 means no usable pause: 23:50 to 00:30 is 40 minutes but crosses
    // midnight, and a stored "-1" is no time at all. A clock set back within the day gives a plain
    // negative number instead, 11:15 to 11:10 being -5.
    struct Case { const char* last; const char* now; int idle; };
    const Case cases[] = {
        {"20250602105000", "20250602111000", 20},
        {"20250602105000", "20250602131000", 140},
        {"20250602235000", "20250603003000", -1},   // another day
        {"20250602104000", "20250602111000", 30},
        {"20250602103900", "20250602111000", 31},
        {"20250602111500", "20250602111000", -5},   // clock went back
        {"-1", "20250602111000", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AuditIdleMinutes(c.last, c.now), c.idle) << c.last << " " << c.now;
    // An empty object id adds no suffix. Otherwise the id is appended as it is, so the blank in
    // the second result comes from the action text.
    EXPECT_EQ(AuditContents("영상 내보내기", ""), "영상 내보내기");
    EXPECT_EQ(AuditContents("영상 삭제 ", "P1"), "영상 삭제 (object_id : P1)");
}

TEST(Audit, RowsAndActionTimeWithoutLogout)
{
    AuditFixture fx;
    ASSERT_TRUE(fx.sdb.ready) << fx.sdb.tdb.error.toStdString();
    RecordBoxes boxes;
    WritePrivateProfileString("Login", "ID", "someone-else", GetMainIniPath());  // the session decides
    fx.Ini("acttime", "-1");
    fx.Ini("use_auto_logout", "1");
    EXPECT_TRUE(WriteAuditLog(fx.sdb.db, "영상 내보내기", 7, "P100"));  // first action after login
    EXPECT_EQ(fx.Ini("acttime"), "20250602111000");
    // The limit itself still passes: 11:10 to 11:40 is 30 minutes, and only 31 or more asks for a
    // login.
    g_now = g_now.addSecs(30 * 60);  // exactly 30 minutes: no logout
    EXPECT_TRUE(WriteAuditLog(fx.sdb.db, "영상 가져오기", 17, ""));
    EXPECT_TRUE(boxes.calls().empty());
    EXPECT_EQ(g_reloginCalls, 0);
    CDBQuery q(fx.sdb.db);
    ASSERT_TRUE(q.Open("select user_id, date, ip, action_type, contents from log order by date"));
    ASSERT_TRUE(q.MoveNext());
    EXPECT_EQ(q.GetFieldValue(0), "doc");
    EXPECT_EQ(q.GetFieldValue(1), "20250602111000");
    EXPECT_EQ(q.GetFieldValue(2), GetLocalIPAddress());
    EXPECT_EQ(q.GetFieldValue(3), "7");
    EXPECT_EQ(q.GetFieldValue(4), "영상 내보내기(object_id : P100)");
    ASSERT_TRUE(q.MoveNext());
    EXPECT_EQ(q.GetFieldValue(3), "17");
    EXPECT_EQ(q.GetFieldValue(4), "영상 가져오기");
}

// Covers both relogin answers and the switch. A refused login must return false before a row or a
// new acttime is written; an accepted one lets the same action go on.
TEST(Audit, IdleLogoutAsksForLoginAndCancelAbortsTheAction)
{
    AuditFixture fx;
    ASSERT_TRUE(fx.sdb.ready);
    RecordBoxes boxes;
    fx.Ini("use_auto_logout", "1");
    fx.Ini("acttime", "20250602103900");  // 31 minutes before
    g_reloginResult = QDialog::Rejected;
    // The last argument replaces the default idle message; the second call below leaves it out and
    // gets text 23/84.
    EXPECT_FALSE(WriteAuditLog(fx.sdb.db, "영상 삭제 ", 15, "X", AuditIdleTextImport()));
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, AuditIdleTextImport());
    EXPECT_EQ(g_reloginCalls, 1);
    EXPECT_EQ(fx.sdb.Count("select * from log"), 0);  // the aborted action leaves no row
    EXPECT_EQ(fx.Ini("acttime"), "20250602103900");

    // The aborted call left acttime at 10:39, so this call is 31 minutes idle again and asks once
    // more.
    g_reloginResult = QDialog::Accepted;
    EXPECT_TRUE(WriteAuditLog(fx.sdb.db, "영상 삭제 ", 15, "X"));
    EXPECT_TRUE(boxes.Shown(GetMultiString(23, 84)));
    EXPECT_EQ(fx.sdb.Count("select * from log"), 1);

    // Switched off: no message however long the pause.
    tz::ClearRecordedMessageBoxes();
    fx.Ini("use_auto_logout", "0");
    // Midnight to 11:10 is 670 minutes, far beyond the limit. The action time is still renewed
    // while the switch is off.
    fx.Ini("acttime", "20250602000000");
    EXPECT_TRUE(WriteAuditLog(fx.sdb.db, "영상 삭제 ", 15, "Y"));
    EXPECT_TRUE(boxes.calls().empty());
    EXPECT_EQ(fx.Ini("acttime"), "20250602111000");
}

TEST(ChangePassword, RuleTable)
{
    TempHome home;
    RecordBoxes boxes;
    CChangePwdDlg dlg;
    EXPECT_TRUE(dlg.CheckPasswordRule("a"));  // rule off
    // The dialog already exists here, so the check has to read the setting at each call and not
    // once at construction.
    home.Set("Login", "use_check_pw", "1");
    struct Case { const char* pw; bool ok; int text; };
    const Case cases[] = {
        {"abcdefghij", false, 82},   // ten letters, one class
        {"abcdefghi1", true, 0},
        {"abcdefgh1", false, 81},    // nine characters
        {"1234567890", false, 82},
        {"12345678(!", true, 0},     // digits and specials
        {"abcdefgh-_", false, 82},   // '-' and '_' are no special characters
    };
    for (const Case& c : cases) {
        // Each case expects exactly one box, so those of the case before must go first.
        tz::ClearRecordedMessageBoxes();
        EXPECT_EQ(dlg.CheckPasswordRule(QString::fromLatin1(c.pw)), c.ok) << c.pw;
        if (!c.ok) {
            ASSERT_EQ(boxes.calls().size(), 1u) << c.pw;
            EXPECT_EQ(boxes.calls()[0].text, GetMultiString(23, c.text)) << c.pw;
        }
    }
    // A letter, a digit and a special character together give 7, the sum of three separate bits (1
    // + 2 + 4).
    EXPECT_EQ(PasswordClasses("a1!"), 7);
}

TEST(ChangePassword, RefusalsAndStoredHashWithAuditRow)
{
    AuditFixture fx;
    ASSERT_TRUE(fx.sdb.ready);
    // The old date makes the later change to 20250602 visible, and the hash of "same1" lets the
    // last refusal meet the current password again.
    fx.sdb.Exec("insert into staff (staff_id, staff_pwd, staff_pw_date) values ('nurse', ?, '20200101')",
                {HashStaffPassword("same1")});
    RecordBoxes boxes;
    CChangePwdDlg dlg;
    dlg.SetStaffID("nurse", &fx.sdb.db);
    struct Case { const char* pw; const char* confirm; int section; int index; };
    // Each pair trips one check: empty password, empty confirmation, mismatch, and a new password
    // equal to the stored one.
    const Case refusals[] = {{"", "x", 20, 39}, {"x", "", 20, 40}, {"abc", "abd", 20, 37}, {"same1", "same1", 23, 83}};
    for (const Case& c : refusals) {
        tz::ClearRecordedMessageBoxes();
        dlg.NewEdit()->setText(c.pw);
        dlg.ConfirmEdit()->setText(c.confirm);
        dlg.OnBnClickedOk();
        ASSERT_FALSE(boxes.calls().empty()) << c.pw;
        EXPECT_EQ(boxes.calls()[0].text, GetMultiString(c.section, c.index)) << c.pw;
        EXPECT_NE(dlg.result(), QDialog::Accepted);
    }
    tz::ClearRecordedMessageBoxes();
    dlg.NewEdit()->setText("fresh2");
    dlg.ConfirmEdit()->setText("fresh2");
    dlg.OnBnClickedOk();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(boxes.Shown(GetMultiString(20, 43)));
    const QString stored = fx.sdb.Value("select staff_pwd from staff where staff_id='nurse'");
    EXPECT_TRUE(VerifyStaffPassword(stored, "fresh2"));
    // The column must hold a hash that verifies, not the typed text.
    EXPECT_NE(stored, "fresh2");
    EXPECT_EQ(fx.sdb.Value("select staff_pw_date from staff where staff_id='nurse'"), "20250602");
    EXPECT_EQ(fx.sdb.Value("select contents from log where action_type='5'"), "사용자 비밀번호 변경(object_id : nurse)");
    EXPECT_EQ(dlg.GetNewPassword(), "fresh2");
}

TEST(Audit, CancelledReloginClosesTheProgram)
{
    AuditFixture fx;
    ASSERT_TRUE(fx.sdb.ready);
    RecordBoxes boxes;
    CMainFrame frame;
    frame.m_findOutside3DModule = [] { return false; };
    frame.show();
    fx.Ini("use_auto_logout", "1");
    // From 09:00 to 11:10 is 130 minutes, so the relogin is asked for and refused.
    fx.Ini("acttime", "20250602090000");
    g_reloginResult = QDialog::Rejected;
    EXPECT_FALSE(WriteAuditLog(fx.sdb.db, "영상 내보내기", 7, ""));
    EXPECT_TRUE(frame.isVisible());  // the exit request is posted, not run inside the action
    // The posted exit request is handled only when events are processed; without this call the
    // frame would stay visible.
    QCoreApplication::processEvents();
    EXPECT_FALSE(frame.isVisible());
}

namespace {
// Returns an empty string if the file is missing, too short or lacks the FF FE mark of
// little-endian UTF-16, so a wrong encoding fails the text checks too. The two mark bytes are
// skipped and the remaining bytes halved to count code units.
QString ReadDayLog(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray bytes = f.readAll();
    if (bytes.size() < 2 || !bytes.startsWith("\xFF\xFE"))
        return QString();
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
}

// A failed ASSERT leaves the test early; the destructor still clears the path, so later tests
// don't log into a removed temporary folder.
struct DayLogReset {
    ~DayLogReset() { SetDayLogPath(QString()); }
};
} // namespace

TEST(Audit, LongAndFourByteStaffIdsAreWrittenOnANewSchema)
{
    AuditFixture fx;
    ASSERT_TRUE(fx.sdb.ready);
    DayLogReset reset;
    QTemporaryDir logs;
    const QString dayLog = logs.filePath("Log/day.txt");
    SetDayLogPath(dayLog);
    const QString longId = QStringLiteral("staff_member_with_a_30_char_id");
    // The emoji takes four bytes in UTF-8 and two code units in QString. The escape \x80 ends
    // before "kim" because k is no hex digit.
    const QString emojiId = QString::fromUtf8("dr\xF0\x9F\x98\x80kim");
    for (const QString& id : {longId, emojiId}) {
        SetLoginSession(id, "N");
        WriteAuditLogNoIdle(fx.sdb.db, "사용자 비밀번호 변경", 5, id);
        // The date column counts whole seconds and the query sorts by it, so one second apart
        // keeps the rows in loop order.
        g_now = g_now.addSecs(1);
    }
    CDBQuery q(fx.sdb.db);
    ASSERT_TRUE(q.Open("select user_id, contents from log order by date"));
    ASSERT_EQ(q.GetRecordCount(), 2u);
    for (const QString& id : {longId, emojiId}) {
        ASSERT_TRUE(q.MoveNext());
        EXPECT_EQ(q.GetFieldValue(0), id);
        EXPECT_EQ(q.GetFieldValue(1), "사용자 비밀번호 변경(object_id : " + id + ")");
    }
    EXPECT_FALSE(QFile::exists(dayLog));  // nothing went wrong, nothing to report
}

TEST(Audit, FailedRowIsReportedInTheDayLog)
{
    AuditFixture fx;
    ASSERT_TRUE(fx.sdb.ready);
    DayLogReset reset;
    RecordBoxes boxes;
    // With the table gone each insert fails on the server, which gives a real error text to look
    // for.
    ASSERT_TRUE(fx.sdb.Exec("DROP TABLE log"));

    // Before the view knows the main storage: today's log in the program folder.
    SetDayLogPath(QString());
    // The fallback file is named after the system date, while the message inside carries the time
    // of the test clock.
    const QDate today = QDate::currentDate();
    const QString early = BuildDayLogPath(tz::ProgramFolder(), today.year(), today.month(), today.day(), GetLocalIPAddress());
    WriteAuditLogNoIdle(fx.sdb.db, "사용자 비밀번호 변경", 5, "nurse");
    const QString earlyText = ReadDayLog(early);
    EXPECT_TRUE(earlyText.contains("[ERR]")) << earlyText.toStdString();
    EXPECT_TRUE(earlyText.contains("audit row not written (user doc, action 5, 20250602111000)")) << earlyText.toStdString();
    EXPECT_TRUE(earlyText.contains("doesn't exist")) << earlyText.toStdString();  // the server's own reason
    // The report quotes the server's error but must never carry the database password.
    EXPECT_FALSE(earlyText.contains(fx.sdb.tdb.password)) << earlyText.toStdString();

    // Once the view has named the day log, the full form reports there; the action itself goes on.
    QTemporaryDir store;
    const QString dayLog = store.filePath("Log/[2025_06_02][10.0.0.9].txt");
    SetDayLogPath(dayLog);
    // A stored "-1" gives no idle time, so the call goes straight to the failing insert. It still
    // returns true and renews acttime.
    fx.Ini("acttime", "-1");
    EXPECT_TRUE(WriteAuditLog(fx.sdb.db, "영상 내보내기", 7, "P100"));
    EXPECT_EQ(fx.Ini("acttime"), "20250602111000");
    const QString text = ReadDayLog(dayLog);
    const QStringList lines = text.split("\r\n", Qt::SkipEmptyParts);
    // One failed row makes exactly one line; the earlier report went to the other file.
    ASSERT_EQ(lines.size(), 1) << text.toStdString();
    EXPECT_TRUE(lines[0].startsWith("[ERR][")) << text.toStdString();
    EXPECT_TRUE(lines[0].contains("action 7")) << text.toStdString();
    EXPECT_TRUE(lines[0].contains("doesn't exist")) << text.toStdString();
    EXPECT_TRUE(boxes.calls().empty());
}
