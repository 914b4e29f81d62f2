/*
 * Runs the login dialog against a test database with a fixed clock and recorded message boxes, and
 * checks what a login leaves in the ini file, the staff table and the session. Because exec()
 * blocks, the typing is handed to a timer that fires inside the dialog's event loop, and windows
 * opened from there need a timer of their own. The clock hook, the session and the audit database
 * name are shared by the whole process, so they are set before a dialog runs. Most tests use
 * LoginFixture, while the last one builds a bare new installation by itself.
 */
#include "UiTestCommon.h"

#include "AuditLog.h"
#include "CDBSchemaUpdater.h"
#include "DbCreate.h"

#include "DbSettings.h"
#include "StaffPassword.h"
#include "CChangePwdDlg.h"
#include "CLoginDlg.h"
#include "LoginSession.h"
#include "UiClock.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace {
// Global so that the clock hook, a lambda without captures, can read it. Changing it moves the
// dialog's time at once.
QDateTime g_now;

struct LoginFixture {
    SchemaDb sdb;
    LoginFixture()
    {
        // Five minutes before the full hour, so that a ten-minute lock-out crosses it: 10:55 plus
        // 10 minutes is 11:05. Code that compared only the minute of the hour would fail.
        g_now = QDateTime(QDate(2025, 3, 31), QTime(10, 55, 0));
        SetUiClock([] { return g_now; });
        ClearLoginSession();
        // A constructor cannot end the test, so it only skips the insert here, and each test
        // asserts ready itself. The password date is today, which keeps the password-age question
        // away from "doc".
        if (sdb.ready)
            AddStaff("doc", "pw1", "S", g_now.date().toString("yyyyMMdd"));
    }
    // Removes the hook, so that later tests do not run on this fixture's clock.
    ~LoginFixture() { SetUiClock({}); }
    // Passing false for hashed stores the password as clear text, the way a legacy row holds it.
    void AddStaff(const QString& id, const QString& pw, const QString& authority, const QString& pwDate, bool hashed = true)
    {
        sdb.Exec("insert into staff (staff_id, staff_pwd, staff_authority, staff_pw_date) values (?,?,?,?)",
                 {id, hashed ? HashStaffPassword(pw) : pw, authority, pwDate});
    }
    void Ini(const QString& key, const QString& value) { WritePrivateProfileString("Login", key, value, GetMainIniPath()); }
    QString Ini(const QString& key) { return GetPrivateProfileString("Login", key, "<none>", GetMainIniPath()); }
    void Prepare(CLoginDlg& dlg) { dlg.m_strMainDatabase = sdb.tdb.database; dlg.m_strSecondDatabase = sdb.tdb.database; }
};

// Runs the dialog; `act` runs inside its modal loop. A dialog still open afterwards is cancelled.
int RunLogin(CLoginDlg& dlg, std::function<void()> act, bool* stayedOpen = nullptr)
{
    // Becomes null if the dialog is destroyed, so the check after act never touches a dead object.
    QPointer<CLoginDlg> p(&dlg);
    QTimer::singleShot(0, &dlg, [act, p, stayedOpen] {
        if (act)
            act();
        // After a successful login the dialog is hidden and nothing more happens. Otherwise it is
        // cancelled, since exec would never return. stayedOpen is only ever set to true, so the
        // caller must start it at false.
        if (p && p->isVisible()) {
            if (stayedOpen)
                *stayedOpen = true;
            p->OnCancel();
        }
    });
    return dlg.exec();
}

void TypeAndLogin(CLoginDlg& dlg, const QString& id, const QString& pw)
{
    dlg.IdEdit()->setText(id);
    dlg.PasswordEdit()->setText(pw);
    dlg.OnBnClickedBtnLogin();
}

bool WaitForFile(const QString& path)
{
    // The program runs on its own, so its marker file is polled for, up to about 30 seconds.
    for (int i = 0; i < 3000 && !QFile::exists(path); ++i)
        QThread::msleep(10);
    return QFile::exists(path);
}

// Puts a small shell script in place of a helper program. When started, it writes its arguments to
// its own path plus ".ran", so "Swapbase.exe" leaves "Swapbase.exe.ran". Without the execute
// permission it could not be started.
void WriteStandIn(const QString& folder, const QString& name)
{
    const QString path = folder + "/" + name;
    WriteFile(path, "#!/bin/sh\necho \"started $*\" > \"$0.ran\"\n");
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
}
}  // namespace

TEST(Login, SuccessWritesTheUserAndSession)
{
    LoginFixture fx;
    ASSERT_TRUE(fx.sdb.ready) << fx.sdb.tdb.error.toStdString();
    RecordBoxes boxes;
    CLoginDlg dlg;
    fx.Prepare(dlg);
    const int r = RunLogin(dlg, [&] { TypeAndLogin(dlg, "doc", "pw1"); });
    EXPECT_EQ(r, QDialog::Accepted);
    EXPECT_TRUE(boxes.calls().empty());
    EXPECT_EQ(fx.Ini("ID"), "doc");
    EXPECT_EQ(fx.Ini("Authority"), "S");
    EXPECT_EQ(fx.Ini("acttime"), "-1");
    EXPECT_EQ(fx.Ini("Save Password"), "0");
    EXPECT_EQ(fx.Ini("Password"), "");
    EXPECT_EQ(fx.Ini("AutoLogin"), "0");
    // The stamp is the fixed clock written as year to second without separators: 10:55:00 on 31
    // March 2025.
    EXPECT_EQ(fx.sdb.Value("select staff_login_date from staff where staff_id='doc'"), "20250331105500");
    EXPECT_TRUE(CurrentLoginSession().valid);
    EXPECT_EQ(CurrentLoginSession().id, "doc");
    EXPECT_EQ(CurrentLoginSession().authority, "S");
    EXPECT_FALSE(dlg.IsConnected());  // the dialog's own connection is closed
}

TEST(Login, WrongPasswordAndEmptyId)
{
    LoginFixture fx;
    ASSERT_TRUE(fx.sdb.ready);
    RecordBoxes boxes;
    CLoginDlg dlg;
    fx.Prepare(dlg);
    bool open = false;
    RunLogin(dlg, [&] {
        TypeAndLogin(dlg, "doc", "wrong");
        EXPECT_EQ(dlg.FailureCount(), 1);
        TypeAndLogin(dlg, "", "pw1");
        EXPECT_EQ(dlg.FailureCount(), 1);  // an empty ID is not a failed attempt
        // An unknown ID counts as a failure and gets the same text as a wrong password, so the
        // answer does not reveal which IDs exist.
        TypeAndLogin(dlg, "nobody", "pw1");
        EXPECT_EQ(dlg.FailureCount(), 2);
    }, &open);
    EXPECT_TRUE(open);
    const auto calls = boxes.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].text, GetMultiString(20, 70));
    EXPECT_EQ(calls[0].caption, GetMultiString(20, 68));
    EXPECT_EQ(calls[1].text, GetMultiString(20, 66));
    EXPECT_EQ(calls[1].caption, GetMultiString(20, 28));
    EXPECT_EQ(calls[2].text, GetMultiString(20, 70));
    EXPECT_FALSE(CurrentLoginSession().valid);
}

TEST(Login, LockOutAfterFiveFailuresAndItsExpiry)
{
    LoginFixture fx;
    ASSERT_TRUE(fx.sdb.ready);
    RecordBoxes boxes;
    CLoginDlg dlg;
    fx.Prepare(dlg);
    const int r = RunLogin(dlg, [&] {
        // Four failures must not lock yet; the fifth shows the lock-out message and writes its
        // start time to failtime.
        for (int i = 0; i < 4; ++i)
            TypeAndLogin(dlg, "doc", "bad");
        EXPECT_FALSE(boxes.Shown(GetMultiString(23, 80)));
        TypeAndLogin(dlg, "doc", "bad");
        EXPECT_TRUE(boxes.Shown(GetMultiString(23, 80)));
        EXPECT_EQ(fx.Ini("failtime"), "20250331105500");
        // Blocked: even the right password does nothing, without a message.
        const size_t before = boxes.calls().size();
        // The clock now reads 11:04:59, which is 9 full minutes after the start and still blocked.
        // One more second makes it 10.
        g_now = g_now.addSecs(9 * 60 + 59);
        TypeAndLogin(dlg, "doc", "pw1");
        EXPECT_EQ(boxes.calls().size(), before);
        EXPECT_TRUE(dlg.isVisible());
        // Ten minutes later (across the hour) the lock-out is over.
        g_now = g_now.addSecs(1);
        TypeAndLogin(dlg, "doc", "pw1");
    });
    EXPECT_EQ(r, QDialog::Accepted);
    // A successful login clears the lock-out by writing -1.
    EXPECT_EQ(fx.Ini("failtime"), "-1");
}

TEST(Login, LockOutNeverReturnsAnHourLaterAndOldValuesDoNotBlock)
{
    LoginFixture fx;
    ASSERT_TRUE(fx.sdb.ready);
    RecordBoxes boxes;
    // A lock-out that began 62 minutes ago: the minute of the hour is within ten minutes, yet it is over.
    fx.Ini("failtime", LockoutStamp(g_now.addSecs(-62 * 60)));
    CLoginDlg dlg;
    fx.Prepare(dlg);
    EXPECT_EQ(RunLogin(dlg, [&] { TypeAndLogin(dlg, "doc", "pw1"); }), QDialog::Accepted);
    // A minute-of-hour value from older data cannot be dated and does not block.
    fx.Ini("failtime", "53");
    CLoginDlg dlg2;
    fx.Prepare(dlg2);
    EXPECT_EQ(RunLogin(dlg2, [&] { TypeAndLogin(dlg2, "doc", "pw1"); }), QDialog::Accepted);
    // Only full minutes count, so 9 minutes 59 seconds gives 9. A value that is not a full time
    // stamp gives -1.
    EXPECT_EQ(LockoutElapsedMinutes("20250331100000", QDateTime(QDate(2025, 3, 31), QTime(10, 9, 59))), 9);
    EXPECT_EQ(LockoutElapsedMinutes("53", g_now), -1);
}

TEST(Login, PasswordAgeAnsweredNoResetsTheDate)
{
    LoginFixture fx;
    ASSERT_TRUE(fx.sdb.ready);
    fx.AddStaff("old", "pw2", "N", "20240901");  // 211 days before
    // A date of "0" stands for a password date that was not set.
    fx.AddStaff("zero", "pw3", "N", "0");
    RecordBoxes boxes(IDNO);
    CLoginDlg dlg;
    fx.Prepare(dlg);
    // Answering No lets the login go on and moves the password date to today, so the question does
    // not come back at the next login.
    EXPECT_EQ(RunLogin(dlg, [&] { TypeAndLogin(dlg, "old", "pw2"); }), QDialog::Accepted);
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, GetMultiString(23, 85) + "2024.09.01");
    // The low four bits of a message box type hold its button set; the mask drops icon and other
    // flags.
    EXPECT_EQ(boxes.calls()[0].type & 0xF, MB_YESNO);
    EXPECT_EQ(fx.sdb.Value("select staff_pw_date from staff where staff_id='old'"), "20250331");
    // Not set: never asked.
    tz::ClearRecordedMessageBoxes();
    CLoginDlg dlg2;
    fx.Prepare(dlg2);
    EXPECT_EQ(RunLogin(dlg2, [&] { TypeAndLogin(dlg2, "zero", "pw3"); }), QDialog::Accepted);
    EXPECT_TRUE(boxes.calls().empty());
}

TEST(Login, PasswordAgeAnsweredYesChangesThePassword)
{
    LoginFixture fx;
    ASSERT_TRUE(fx.sdb.ready);
    fx.AddStaff("old", "pw2", "N", "20240101");
    RecordBoxes boxes(IDYES);
    CLoginDlg dlg;
    fx.Prepare(dlg);
    // Cancelling the change leaves the login open; the user keys are already written.
    bool open = false;
    RunLogin(dlg, [&] {
        // The password dialog opens inside the login call and blocks it, so the step that answers
        // it must be queued before TypeAndLogin.
        QTimer::singleShot(0, [] {
            if (auto* c = qobject_cast<CChangePwdDlg*>(QApplication::activeModalWidget()))
                c->reject();
        });
        TypeAndLogin(dlg, "old", "pw2");
    }, &open);
    EXPECT_TRUE(open);
    EXPECT_EQ(fx.Ini("ID"), "old");
    // The session becomes valid only when a login completes, so an ID in the ini file does not
    // prove that somebody is logged in.
    EXPECT_FALSE(CurrentLoginSession().valid);

    // The cancelled change stored nothing: the old password still works and the old date brings
    // the question up again.
    CLoginDlg dlg2;
    fx.Prepare(dlg2);
    const int r = RunLogin(dlg2, [&] {
        QTimer::singleShot(0, [] {
            auto* c = qobject_cast<CChangePwdDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(c, nullptr);
            c->NewEdit()->setText("newpass9");
            c->ConfirmEdit()->setText("newpass9");
            c->OnBnClickedOk();
        });
        TypeAndLogin(dlg2, "old", "pw2");
    });
    EXPECT_EQ(r, QDialog::Accepted);
    // The new password is put into the login's own edit, so the login continues with it and not
    // with the replaced one.
    EXPECT_EQ(dlg2.PasswordEdit()->text(), "newpass9");
    const QString stored = fx.sdb.Value("select staff_pwd from staff where staff_id='old'");
    EXPECT_TRUE(IsStaffPasswordHash(stored));
    EXPECT_TRUE(VerifyStaffPassword(stored, "newpass9"));
    EXPECT_EQ(fx.sdb.Value("select staff_pw_date from staff where staff_id='old'"), "20250331");
}

TEST(Login, RememberedPasswordIsEncryptedAndAutoLoginUsesIt)
{
    LoginFixture fx;
    ASSERT_TRUE(fx.sdb.ready);
    RecordBoxes boxes;
    {
        CLoginDlg dlg;
        fx.Prepare(dlg);
        const int r = RunLogin(dlg, [&] {
            // Both boxes are ticked before the login, because a successful login is what writes
            // these settings.
            dlg.SavePasswordBox()->setChecked(true);
            dlg.AutoLoginBox()->setChecked(true);
            TypeAndLogin(dlg, "doc", "pw1");
        });
        ASSERT_EQ(r, QDialog::Accepted);
    }
    const QString stored = fx.Ini("Password");
    EXPECT_FALSE(stored.isEmpty());
    EXPECT_FALSE(stored.contains("pw1"));
    EXPECT_EQ(DecryptSettingSecret(stored), "pw1");
    EXPECT_EQ(fx.Ini("Save Password"), "1");
    EXPECT_EQ(fx.Ini("AutoLogin"), "1");
    const QFileInfo key(SettingSecretKeyPath());
    // Neither the group nor others may read the key file, since whoever has the key can decrypt
    // the remembered password.
    EXPECT_EQ(key.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());

    // Next start: logged in at once, without the user.
    ClearLoginSession();
    CLoginDlg auto1;
    fx.Prepare(auto1);
    // Called without RunLogin, so nothing cancels the dialog: it returns only because the
    // automatic login succeeds by itself.
    EXPECT_EQ(auto1.exec(), QDialog::Accepted);
    EXPECT_EQ(CurrentLoginSession().id, "doc");

    // A wrong remembered password shows the no-match message at once and the dialog stays.
    fx.Ini("Password", EncryptSettingSecret("stale"));
    CLoginDlg auto2;
    fx.Prepare(auto2);
    bool open = false;
    // With no act, RunLogin only notes that the dialog is still open and cancels it.
    RunLogin(auto2, nullptr, &open);
    EXPECT_TRUE(open);
    EXPECT_TRUE(boxes.Shown(GetMultiString(20, 70)));

    // With automatic login switched off the remembered password is not filled in.
    fx.Ini("enable_autologin", "0");
    CLoginDlg off;
    fx.Prepare(off);
    RunLogin(off, [&] {
        // Checked while the dialog is up, because a child of a hidden dialog reports itself as not
        // visible in any case.
        EXPECT_TRUE(off.PasswordEdit()->text().isEmpty());
        EXPECT_FALSE(off.AutoLoginBox()->isVisible());
    });
}

TEST(Login, ClearLegacyPasswordBecomesAHash)
{
    LoginFixture fx;
    ASSERT_TRUE(fx.sdb.ready);
    fx.AddStaff("legacy", "plain7", "(null)", "0", false);
    RecordBoxes boxes;
    CLoginDlg dlg;
    fx.Prepare(dlg);
    // The clear text is accepted once, and the same login replaces it with a hash.
    EXPECT_EQ(RunLogin(dlg, [&] { TypeAndLogin(dlg, "legacy", "plain7"); }), QDialog::Accepted);
    const QString stored = fx.sdb.Value("select staff_pwd from staff where staff_id='legacy'");
    EXPECT_TRUE(IsStaffPasswordHash(stored));
    EXPECT_TRUE(VerifyStaffPassword(stored, "plain7"));
    EXPECT_EQ(fx.Ini("Authority"), "");  // "(null)" is removed
}

TEST(Login, NoServerAndUnreachableServer)
{
    LoginFixture fx;
    ASSERT_TRUE(fx.sdb.ready);
    RecordBoxes boxes;
    // Done after the fixture is ready, because the fixture needs the database for its own staff
    // row.
    WritePrivateProfileString("SERVER", "IP", "", GetMainIniPath());
    {
        CLoginDlg dlg;
        int asked = 0;
        // Stands in for the settings dialog. Without a server address it is asked for once, and
        // rejecting it ends exec before the login is ever shown.
        dlg.m_runConfigDialog = [&] { ++asked; return int(QDialog::Rejected); };
        EXPECT_EQ(dlg.exec(), QDialog::Rejected);
        EXPECT_EQ(asked, 1);
        EXPECT_FALSE(dlg.isVisible());
    }
    // Reachable address but nothing on the port: message, remote support, settings again, message, cancel.
    WriteStandIn(fx.sdb.tdb.home(), "TeamViewerQS.exe");
    WritePrivateProfileString("SERVER", "IP", "127.0.0.1", GetMainIniPath());
    WritePrivateProfileString("SERVER", "DBPORT", "1", GetMainIniPath());
    CLoginDlg dlg;
    fx.Prepare(dlg);
    int asked = 0;
    // Accepts without changing anything, so the second attempt fails too. The dialog must then
    // give up with a second message instead of asking for settings again, which is why asked stays
    // at 1.
    dlg.m_runConfigDialog = [&] { ++asked; return int(QDialog::Accepted); };
    EXPECT_EQ(dlg.exec(), QDialog::Rejected);
    EXPECT_EQ(asked, 1);
    const auto calls = boxes.calls();
    ASSERT_EQ(calls.size(), 2u);
    // Only the start is compared, so further text may follow the message.
    EXPECT_TRUE(calls[0].text.startsWith(GetMultiString(20, 23)));
    EXPECT_EQ(calls[1].caption, GetMultiString(20, 22));
    EXPECT_TRUE(WaitForFile(fx.sdb.tdb.home() + "/TeamViewerQS.exe.ran"));
}

TEST(Login, UserAdministrationAndDatabaseSwitchPrograms)
{
    LoginFixture fx;
    ASSERT_TRUE(fx.sdb.ready);
    WriteStandIn(fx.sdb.tdb.home(), "Staffdesk");  // found without its ".exe"
    WriteStandIn(fx.sdb.tdb.home(), "Swapbase.exe");
    RecordBoxes boxes;
    CLoginDlg dlg;
    fx.Prepare(dlg);
    RunLogin(dlg, [&] { dlg.OnBnClickedUserAdmin(); });
    EXPECT_TRUE(WaitForFile(fx.sdb.tdb.home() + "/Staffdesk.ran"));
    // Opening the user administration must not start the database switch, which needs the Swapbase
    // key set below.
    EXPECT_FALSE(QFile::exists(fx.sdb.tdb.home() + "/Swapbase.exe.ran"));
    fx.Ini("Swapbase", "1");
    CLoginDlg dlg2;
    fx.Prepare(dlg2);
    // No button is pressed here: with the key at 1, showing the dialog is enough to start the
    // program.
    RunLogin(dlg2, nullptr);
    EXPECT_TRUE(WaitForFile(fx.sdb.tdb.home() + "/Swapbase.exe.ran"));
}

namespace {
// Runs act once the login window itself is up, after any window it opened before (the schema upgrade); a login
// still open afterwards is cancelled.
void WhenLoginShown(CLoginDlg& dlg, std::function<void()> act)
{
    // Polls every 10 ms, where RunLogin fires once, because a single shot could go off inside an
    // earlier window's loop. The dialog owns the timer, so it cannot outlive it.
    auto* timer = new QTimer(&dlg);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, &dlg, [timer, &dlg, act] {
        if (!dlg.isVisible() || QApplication::activeModalWidget() != &dlg)
            return;
        // Stopped before act runs, because act may open another modal loop in which a running
        // timer would keep firing.
        timer->stop();
        act();
        if (dlg.isVisible())
            dlg.OnCancel();
    });
    timer->start();
}
} // namespace

TEST(Login, FirstPasswordChangeOnANewInstallationStoresDateAndLogRowWithOneMessage)
{
    // The database as a new installation makes it: the creation script and the first staff account, no upgrade.
    TestDb tdb;
    ASSERT_TRUE(tdb.ok()) << tdb.error.toStdString();
    EnsureApp();
    CDBConnection db(DB_KIND_MYSQL);
    ASSERT_TRUE(tdb.Connect(db));
    QString error;
    ASSERT_TRUE(CreateBaseSchema(db, &error)) << error.toStdString();
    // No password date is given, as on a new installation, and the login that follows the change
    // must still not ask about the password's age.
    ASSERT_TRUE(db.Execute("INSERT INTO staff (staff_id, staff_pwd, staff_authority, staff_name) VALUES (?, ?, ?, ?)",
                           {"administrator", HashStaffPassword("First-Pass1"), "S", "administrator"}));
    // The dialog takes the ID from here, so the test types only the password.
    WritePrivateProfileString("Login", "ID", "administrator", GetMainIniPath());
    g_now = QDateTime(QDate(2025, 3, 31), QTime(10, 55, 0));
    SetUiClock([] { return g_now; });
    ClearLoginSession();
    // The log row has to land in the test database, where it is counted below. The usual name is
    // put back after the dialog.
    SetAuditDatabase(tdb.database);
    RecordBoxes boxes;

    CLoginDlg dlg;
    dlg.m_strMainDatabase = tdb.database;
    dlg.m_strSecondDatabase = tdb.database;
    bool changed = false;
    WhenLoginShown(dlg, [&] {
        // Queued before the change button's handler is called, since that handler blocks while its
        // dialog is open.
        QTimer::singleShot(0, [&changed] {
            auto* c = qobject_cast<CChangePwdDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(c, nullptr);
            c->NewEdit()->setText("Second-Pass2");
            c->ConfirmEdit()->setText("Second-Pass2");
            c->OnBnClickedOk();
            changed = c->result() == QDialog::Accepted;
            if (!changed)
                c->reject();  // a refused change leaves its dialog open
        });
        dlg.PasswordEdit()->setText("First-Pass1");
        dlg.OnBnClickedChangePassword();
        // The login goes on with the new password the change put into its edit.
        EXPECT_EQ(dlg.PasswordEdit()->text(), "Second-Pass2");
        dlg.OnBnClickedBtnLogin();
    });
    const int result = dlg.exec();
    // Clock and audit name are reset before the checks, because a failing ASSERT leaves the test
    // at once and would skip a later reset.
    SetUiClock({});
    SetAuditDatabase("virivedoza");
    EXPECT_TRUE(changed);
    EXPECT_EQ(result, QDialog::Accepted);

    // One message: the change succeeded. No failure after it, no password-age question at the login.
    const auto calls = boxes.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, GetMultiString(20, 43));
    EXPECT_EQ(calls[0].caption, GetMultiString(20, 42));

    // The login brought the database up to date before using it.
    CDBSchemaUpdater updater(&db, tdb.database);
    // The result -1 means that no upgrade is pending.
    EXPECT_EQ(updater.CheckSchema(), -1);
    CDBQuery q(db);
    ASSERT_TRUE(q.Open("SELECT staff_pwd, staff_pw_date, staff_login_date FROM staff WHERE staff_id = 'administrator'"));
    ASSERT_TRUE(q.MoveNext());
    EXPECT_TRUE(VerifyStaffPassword(q.GetFieldValue(0), "Second-Pass2"));
    EXPECT_EQ(q.GetFieldValue(1), "20250331");
    EXPECT_EQ(q.GetFieldValue(2), "20250331105500");
    ASSERT_TRUE(q.Open("SELECT user_id, date, action_type, contents FROM log"));
    // Exactly one row: the password change is logged, and the login after it adds none.
    ASSERT_EQ(q.GetRecordCount(), 1u);
    ASSERT_TRUE(q.MoveNext());
    EXPECT_EQ(q.GetFieldValue(0), "administrator");
    EXPECT_EQ(q.GetFieldValue(1), "20250331105500");
    EXPECT_EQ(q.GetFieldValue(2), "5");
    EXPECT_EQ(q.GetFieldValue(3), "사용자 비밀번호 변경(object_id : administrator)");
}
