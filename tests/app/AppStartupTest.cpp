#include "CAboutDlg.h"
#include "CViriVedozaApp.h"

#include "AppConfig.h"
#include "AppInstance.h"
#include "CMainFrame.h"

#include "IniFile.h"
#include "InstanceLock.h"
#include "JobRunner.h"
#include "MessageBox.h"
#include "Process.h"
#include "Registry.h"

#include "common/ChannelPeer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

CViriVedozaApp& App()
{
    static int argc = 1;
    static char name[] = "tz_app_tests";
    static char* argv[] = {name, nullptr};
    static CViriVedozaApp* app = new CViriVedozaApp(argc, argv);
    return *app;
}

// Program folder, per-user runtime folder and capture channel of one test.
struct Home {
    QTemporaryDir dir;
    QTemporaryDir runtime;
    channel_peer::Namespace channels{"app"};
    Home()
    {
        qputenv("TESK_ZIRURE_HOME", dir.path().toUtf8());
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        qputenv("TESK_ZIRURE_REGISTRY", dir.filePath("registry.ini").toUtf8());
        tz::SetMessageBoxRecording(true);
        tz::ClearRecordedMessageBoxes();
    }
    ~Home()
    {
        CloseDuplicateMutex();
        tz::SetMessageBoxRecording(false);
        qunsetenv("TESK_ZIRURE_HOME");
        qunsetenv("XDG_RUNTIME_DIR");
        qunsetenv("TESK_ZIRURE_REGISTRY");
    }
    QString Ini() const { return GetMainIniPath(); }
    void Set(const char* s, const char* k, const QString& v) const { WritePrivateProfileString(s, k, v, Ini()); }
    QString Get(const char* s, const char* k) const { return GetPrivateProfileString(s, k, "<none>", Ini()); }
};

// Child mode: holds the single-instance lock under the name it was started with until it is ended. With
// TZ_HOLD_IGNORE_TERM it ignores SIGTERM; with TZ_HOLD_AS_UID it goes on as that user once it holds the lock.
struct LockHolderMode {
    LockHolderMode()
    {
        if (!std::getenv("TZ_HOLD_INSTANCE_LOCK"))
            return;
        if (std::getenv("TZ_HOLD_IGNORE_TERM"))
            std::signal(SIGTERM, SIG_IGN);
        if (AcquireDuplicateMutex())
            std::_Exit(3);
        if (const char* uid = std::getenv("TZ_HOLD_AS_UID")) {
            const int id = std::atoi(uid);
            if (::setresgid(id, id, id) != 0 || ::setresuid(id, id, id) != 0)
                std::_Exit(4);
        } else {
            QFile ready(QString::fromUtf8(std::getenv("TZ_HOLD_INSTANCE_LOCK")));
            ready.open(QIODevice::WriteOnly);
            ready.close();
        }
        // Held until the test ends it; the bound only keeps a holder whose test died from staying forever. It is
        // far above any test's run, so a slow run never sees the holder go by itself.
        for (int i = 0; i < 1200; ++i)
            QThread::msleep(500);
        std::_Exit(0);
    }
} g_lockHolderMode;

// A copy of this test program under a name of our choosing.
QString ProgramCopy(const QTemporaryDir& dir, const QString& name)
{
    const QString path = dir.filePath(name);
    QFile::copy(QFile::symLinkTarget("/proc/self/exe"), path);
    QFile::setPermissions(path, QFileDevice::ExeOwner | QFileDevice::ReadOwner);
    return path;
}

// Processes a test started, ended when it ends.
struct Children {
    std::vector<pid_t> pids;
    pid_t Add(pid_t pid)
    {
        pids.push_back(pid);
        return pid;
    }
    ~Children()
    {
        for (pid_t p : pids)
            if (tz::IsProcessAlive(p))
                tz::TerminateProcess(p, 500);
            else
                tz::WaitForProcess(p, 0);
    }
};

// Starts a copy of this program named name that holds the lock (modes as set in env), and waits until it does.
pid_t StartHolder(const QTemporaryDir& dir, const QString& name, Children& kids,
                  const std::vector<std::pair<const char*, QByteArray>>& env = {})
{
    const QString ready = dir.filePath(name + ".ready");
    qputenv("TZ_HOLD_INSTANCE_LOCK", ready.toUtf8());
    for (const auto& [k, v] : env)
        qputenv(k, v);
    const pid_t pid = kids.Add(tz::StartProcess(ProgramCopy(dir, name), {"--gtest_list_tests"}));
    qunsetenv("TZ_HOLD_INSTANCE_LOCK");
    for (const auto& [k, v] : env)
        qunsetenv(k);
    if (pid <= 0)
        return pid;
    // Starting a copy of this program can take long on a busy machine: a generous bound, never a count of polls.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 120000) {
        uid_t real = 0, effective = 0;
        const bool asUser = std::any_of(env.begin(), env.end(), [](const auto& e) { return e.first == std::string("TZ_HOLD_AS_UID"); });
        const bool settled = asUser ? tz::ProcessUserIds(pid, &real, &effective) && real != ::getuid() : QFile::exists(ready);
        if (settled && IsTeskZirureRunning())
            return pid;
        QThread::msleep(10);
    }
    return -1;
}

// Copies of /bin/sleep under the program's names: other programs that merely share a name. They run until the test
// ends them (the bound only for a test that died), so a slow run never sees them end by themselves.
pid_t StartNamedSleeper(const QTemporaryDir& dir, const QString& name, Children& kids)
{
    QDir().mkpath(dir.filePath("others"));
    const QString path = dir.filePath("others/" + name);
    QFile::copy("/bin/sleep", path);
    QFile::setPermissions(path, QFileDevice::ExeOwner | QFileDevice::ReadOwner);
    return kids.Add(tz::StartProcess(path, {"600"}));
}

} // namespace

TEST(AppStartup, LanguageSelectionAndKeyMigration)
{
    App();
    struct Case {
        const char* oldValue; // nullptr: key missing
        const char* newValue;
        const char* expectNew;
        int langId;
        int pack;
    } cases[] = {
        {"JAPAN", nullptr, "JAPAN", 0x11, 1},
        {nullptr, nullptr, "KOREA", 0x12, 0},
        {nullptr, "korea", "korea", 0, -2}, // no language selected
        {nullptr, "TAIWAN", "TAIWAN", 0x7C04, 6},
        {nullptr, "CHINA", "CHINA", 0x04, 4},
        {"JAPAN", "USA", "USA", 0x09, 2}, // the new key wins; the old one stays as it is
    };
    for (const Case& c : cases) {
        Home h;
        if (c.oldValue)
            h.Set("LOCAL", kLanguageKeyOld, c.oldValue);
        if (c.newValue)
            h.Set("LOCAL", kLanguageKey, c.newValue);
        InitLangKind(11);
        CViriVedozaApp& app = App();
        app.m_nLangId = 0;
        SetAppLangId(0);
        app.SelectLanguage();
        EXPECT_EQ(h.Get("LOCAL", kLanguageKey), c.expectNew);
        if (!c.newValue) {
            EXPECT_EQ(h.Get("LOCAL", kLanguageKeyOld), "");
        } else if (c.oldValue) {
            EXPECT_EQ(h.Get("LOCAL", kLanguageKeyOld), c.oldValue);
        }
        EXPECT_EQ(app.m_nLangId, c.langId) << c.expectNew;
        EXPECT_EQ(GetAppLangId(), c.langId) << c.expectNew;
        EXPECT_EQ(GetSelectedLanguagePack(), c.pack == -2 ? 11 : c.pack) << c.expectNew;
    }
    EXPECT_EQ(FindAppLanguage("TAIWAN")->threadLangId, 0x7C04);
    EXPECT_EQ(FindAppLanguage("Korea"), nullptr);
    ASSERT_TRUE(SetThreadUILanguageCompat(0x0412));
    EXPECT_EQ(QLocale().language(), QLocale::Korean);
    EXPECT_FALSE(SetThreadUILanguageCompat(0x1234));
    QLocale::setDefault(QLocale::c());
}

TEST(AppStartup, SingleInstanceCheckRunsUnlessBothSwitchesAreSet)
{
    App();
    struct Case {
        const char* useDuplicate;
        const char* fileType;
        bool checks;
    } cases[] = {{nullptr, nullptr, true}, {"1", "0", true}, {"0", "1", true}, {"1", "1", false}, {"2", "-1", false}};
    for (const Case& c : cases) {
        Home h;
        if (c.useDuplicate)
            h.Set("SETTING", "use_duplicate", c.useDuplicate);
        if (c.fileType)
            h.Set("LOCAL", "FILE_TYPE", c.fileType);
        App().m_hDuplicateMutex = false;
        EXPECT_TRUE(App().CheckSingleInstance());
        EXPECT_EQ(IsTeskZirureRunning(), c.checks) << (c.useDuplicate ? c.useDuplicate : "-") << (c.fileType ? c.fileType : "-");
        EXPECT_EQ(App().m_hDuplicateMutex, c.checks);
        EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
    }
}

TEST(AppStartup, RunningCopyCancelOrStartOver)
{
    App();
    Home h;
    InitLangKind(2);
    Children kids;
    // Other programs under the program's names start first, so they come before the running copy in the process
    // list; then another copy under the program's name takes the lock.
    std::vector<pid_t> others;
    for (const char* name : {"Tesk-Zirure", "tesk-zirure", "ViriVedoza.exe"})
        others.push_back(StartNamedSleeper(h.dir, name, kids));
    const pid_t other = StartHolder(h.dir, "Tesk-Zirure", kids);
    ASSERT_GT(other, 0);
    for (pid_t p : others)
        ASSERT_GT(p, 0);
    ASSERT_EQ(tz::InstanceLock::HolderPid(kDuplicateMutexName), other);

    // Cancel: start-up ends, the other copy goes on.
    tz::SetMessageBoxRecording(true, [](const tz::MessageBoxCall&) { return IDCANCEL; });
    EXPECT_FALSE(App().CheckSingleInstance());
    ASSERT_EQ(tz::RecordedMessageBoxes().size(), 1u);
    EXPECT_EQ(tz::RecordedMessageBoxes()[0].text, GetMultiString(20, 90));
    EXPECT_EQ(tz::RecordedMessageBoxes()[0].type & 0xF, MB_OKCANCEL);
    EXPECT_TRUE(tz::IsProcessAlive(other));
    EXPECT_FALSE(App().m_hDuplicateMutex);

    // Chinese with ZulmoraInfo: the fixed text.
    h.Set("LOCAL", kLanguageKey, "CHINA");
    h.Set("DISPLAY", "ZulmoraInfo", "1");
    tz::ClearRecordedMessageBoxes();
    EXPECT_FALSE(App().CheckSingleInstance());
    ASSERT_EQ(tz::RecordedMessageBoxes().size(), 1u);
    EXPECT_EQ(tz::RecordedMessageBoxes()[0].text, QStringLiteral("Zul-Zirure正在运行中，是否重新运行？"));

    // OK: exactly the running copy is ended and this one takes the lock; the programs that share its name run on.
    tz::ClearRecordedMessageBoxes();
    tz::SetMessageBoxRecording(true, [](const tz::MessageBoxCall&) { return IDOK; });
    EXPECT_TRUE(App().CheckSingleInstance());
    EXPECT_EQ(tz::RecordedMessageBoxes().size(), 1u);
    int code = 0;
    EXPECT_EQ(tz::WaitForProcess(other, 10000, &code), tz::WaitResult::Exited);
    EXPECT_EQ(code, 128 + SIGTERM);
    EXPECT_TRUE(App().m_hDuplicateMutex);
    EXPECT_TRUE(IsDuplicateMutexHeld());
    EXPECT_EQ(tz::InstanceLock::HolderPid(kDuplicateMutexName), ::getpid());
    EXPECT_TRUE(tz::IsProcessAlive(::getpid()));
    for (pid_t p : others)
        EXPECT_TRUE(tz::IsProcessAlive(p)) << p;
}

TEST(AppStartup, StartOverEndsOnlyThisUsersCopyOfTheProgram)
{
    App();
    // Holders the start-over may not end: another program holding the lock file, and a copy run by another user.
    // Nothing is signalled, start-up ends with a message, and the holder runs on.
    struct Case {
        const char* name;
        const char* asUid;
    } refused[] = {{"Other-Program", nullptr}, {"Tesk-Zirure", "65534"}};
    for (const Case& c : refused) {
        if (c.asUid && ::geteuid() != 0)
            continue;  // only root can start a process of another user
        Home h;
        Children kids;
        std::vector<std::pair<const char*, QByteArray>> env;
        if (c.asUid)
            env.emplace_back("TZ_HOLD_AS_UID", c.asUid);
        const pid_t holder = StartHolder(h.dir, c.name, kids, env);
        ASSERT_GT(holder, 0) << c.name;
        tz::SetMessageBoxRecording(true, [](const tz::MessageBoxCall&) { return IDOK; });
        EXPECT_FALSE(App().CheckSingleInstance()) << c.name;
        ASSERT_EQ(tz::RecordedMessageBoxes().size(), 2u) << c.name;
        EXPECT_TRUE(tz::RecordedMessageBoxes()[1].text.startsWith("The running copy could not be ended")) << c.name;
        EXPECT_FALSE(App().m_hDuplicateMutex);
        EXPECT_FALSE(IsDuplicateMutexHeld());
        QThread::msleep(200);
        EXPECT_TRUE(tz::IsProcessAlive(holder)) << c.name;
        EXPECT_TRUE(IsTeskZirureRunning()) << c.name;
    }

    // A copy under one of the program's names that ignores SIGTERM: after the grace time the same process is
    // killed; told not to kill, the start-over gives up and leaves it running.
    for (const char* name : {"ViriVedoza1.exe", "VIRIVEDOZA_DEBUG"}) {
        Home h;
        Children kids;
        const pid_t holder = StartHolder(h.dir, name, kids, {{"TZ_HOLD_IGNORE_TERM", "1"}});
        ASSERT_GT(holder, 0) << name;
        QString error;
        EXPECT_FALSE(StartOverRunningCopy(&error, 200, -1)) << name;
        EXPECT_TRUE(error.contains("did not end")) << error.toStdString();
        EXPECT_TRUE(tz::IsProcessAlive(holder)) << name;
        QElapsedTimer t;
        t.start();
        EXPECT_TRUE(StartOverRunningCopy(&error, 200, 5000)) << error.toStdString();
        EXPECT_LT(t.elapsed(), 5000);
        int code = 0;
        EXPECT_EQ(tz::WaitForProcess(holder, 5000, &code), tz::WaitResult::Exited);
        EXPECT_EQ(code, 128 + SIGKILL) << name;
        EXPECT_TRUE(IsDuplicateMutexHeld());
    }
}

// A key file that cannot be used is shown at start, naming it and the password left in clear; a missing or good one
// shows nothing.
TEST(AppStartup, UnusableKeyFileIsShownAtStart)
{
    App();
    struct Case {
        const char* name;
        bool present;
        QByteArray key;
        bool shown;
    } cases[] = {
        {"missing", false, QByteArray(), false},
        {"empty", true, QByteArray(), true},
        {"short", true, QByteArray(16, 'k'), true},
        {"good", true, QByteArray(32, 'k'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Home h;
        const QString keyPath = h.dir.filePath("ViriVedoza.key");
        if (c.present) {
            QFile f(keyPath);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.key);
        }
        h.Set("SERVER", "DBPASSWORD", "typed-by-hand");
        App().CheckSettingSecretKey();
        const auto boxes = tz::RecordedMessageBoxes();
        ASSERT_EQ(boxes.size(), c.shown ? 1u : 0u);
        if (c.shown) {
            EXPECT_TRUE(boxes[0].text.contains(keyPath)) << boxes[0].text.toStdString();
            EXPECT_TRUE(boxes[0].text.contains("DBPASSWORD")) << boxes[0].text.toStdString();
            EXPECT_FALSE(boxes[0].text.contains("typed-by-hand"));
            EXPECT_EQ(boxes[0].type & MB_ICONWARNING, MB_ICONWARNING);
        }
        if (c.present) {
            QFile f(keyPath);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), c.key);
        } else {
            EXPECT_FALSE(QFile::exists(keyPath));
        }
    }
}

TEST(AppStartup, CancelledLoginEndsStartUp)
{
    App();
    Home h;
    App().m_runLoginDialog = [] { return int(QDialog::Rejected); };
    EXPECT_FALSE(App().RunLogin());
    App().m_runLoginDialog = [] { return int(QDialog::Accepted); };
    EXPECT_TRUE(App().RunLogin());
    App().m_runLoginDialog = nullptr;
}

TEST(AppStartup, CommunicationProgramHandOver)
{
    App();
    struct Case {
        const char* db; // nullptr: key missing (MySQL)
        bool registry;
        bool moved;
    } cases[] = {{"MSSQL", true, true}, {"mssql2019", true, true}, {nullptr, true, false}, {"MSSQL", false, false}};
    for (const Case& c : cases) {
        Home h;
        const QString ceph = h.dir.filePath("ceph");
        QDir().mkpath(ceph);
        QFile src(h.dir.filePath("TeskCommunication.exe"));
        src.open(QIODevice::WriteOnly);
        src.write("new program");
        src.close();
        QFile old(ceph + "/TeskCommunication.exe");
        old.open(QIODevice::WriteOnly);
        old.write("old");
        old.close();
        if (c.db)
            h.Set("SETTING", "DB(MySQL,MSSQL)", c.db);
        if (c.registry)
            tz::RegWriteString("HKEY_LOCAL_MACHINE\\SOFTWARE\\TeskCeph", "ExcutePath", ceph + "/Ceph.exe");
        App().HandOverCommunicationProgram();
        QFile target(ceph + "/TeskCommunication.exe");
        target.open(QIODevice::ReadOnly);
        EXPECT_EQ(target.readAll(), c.moved ? QByteArray("new program") : QByteArray("old")) << (c.db ? c.db : "-");
        EXPECT_EQ(QFile::exists(h.dir.filePath("TeskCommunication.exe")), !c.moved);
    }
}

TEST(AppStartup, AboutBoxLayouts)
{
    App();
    Home h;
    {
        CAboutDlg dlg;
        h.Set("SETTING", "AutoUpdate", "1");
        dlg.OnInitDialog(1, 22, 2, 0);
        EXPECT_TRUE(dlg.IsFullLayout());
        EXPECT_EQ(dlg.findChild<QLabel*>("1272")->text(), "Version 1.22.2.0");
        EXPECT_TRUE(dlg.findChild<QPushButton*>("1484")->isHidden());
        EXPECT_TRUE(dlg.findChild<QRadioButton*>("1461")->isChecked());
        dlg.findChild<QRadioButton*>("1416")->click();
        EXPECT_EQ(h.Get("SETTING", "AutoUpdate"), "0");
        dlg.findChild<QRadioButton*>("1461")->click();
        EXPECT_EQ(h.Get("SETTING", "AutoUpdate"), "1");
        const QString shots = qEnvironmentVariable("TZ_SCREENSHOT_DIR");
        if (!shots.isEmpty()) {
            EXPECT_TRUE(dlg.grab().save(shots + QStringLiteral("/about_full.png")));
        }
    }
    struct Case {
        const char* lang;
        const char* zulmora;
        const char* product;
        const char* button;
    } cases[] = {
        {"CHINA", "1", "Zul-Zirure, Version 1.21.9.9", "确认"},
        {"KOREA", "1", "Tesk-Zirure, Version 1.21.9.9", "OK"},
        {"USA", "0", "Tesk-Zirure, Version 1.21.9.9", "OK"},
    };
    for (const Case& c : cases) {
        h.Set("SETTING", "Version", "1.21.9.9");
        h.Set("LOCAL", kLanguageKey, c.lang);
        h.Set("DISPLAY", "ZulmoraInfo", c.zulmora);
        CAboutDlg dlg;
        const int height = dlg.height();
        const QPoint product = dlg.findChild<QLabel*>("1271")->pos();
        dlg.OnInitDialog(1, 21, 3, 0);
        EXPECT_FALSE(dlg.IsFullLayout());
        EXPECT_EQ(dlg.m_strVersion, "1.21.9.9");
        EXPECT_EQ(dlg.findChild<QLabel*>("1271")->text(), QString::fromUtf8(c.product)) << c.lang;
        EXPECT_EQ(dlg.findChild<QPushButton*>("1")->text(), QString::fromUtf8(c.button)) << c.lang;
        EXPECT_TRUE(dlg.findChild<QLabel*>("1272")->isHidden());
        EXPECT_TRUE(dlg.findChild<QRadioButton*>("1461")->isHidden());
        EXPECT_EQ(dlg.height(), height - 100);
        EXPECT_EQ(dlg.findChild<QLabel*>("1271")->pos(), product + QPoint(-30, 10));
        // A picture of the box for a look by eye when asked for.
        const QString shots = qEnvironmentVariable("TZ_SCREENSHOT_DIR");
        if (!shots.isEmpty()) {
            EXPECT_TRUE(dlg.grab().save(shots + QStringLiteral("/about_%1.png").arg(c.lang)));
        }
    }
    // Without a Version key the default text.
    QFile::remove(h.Ini());
    CAboutDlg dlg;
    dlg.OnInitDialog(1, 20, 0, 0);
    EXPECT_EQ(dlg.m_strVersion, "1.16.0.1");
}

TEST(AppStartup, SettingsAcceleratorWaitsForTheTemperatureToolWithoutBlocking)
{
    App();
    Home h;
    h.Set("LOCAL", kLanguageKey, "CHINA");
    h.Set("LOCAL", kModeKey, "KALSEN-C");
    h.Set("LOCAL", "FILE_TYPE", "0");
    // The tool writes its reading into the main configuration file and ends.
    QFile tool(h.dir.filePath("Temperature"));
    tool.open(QIODevice::WriteOnly);
    tool.write("#!/bin/sh\n[ \"$1\" = 1 ] || exit 2\nsleep 0.3\nprintf '[Temperature]\\r\\nMax=57\\r\\n' >> ViriVedoza.ini\n");
    tool.close();
    tool.setPermissions(QFileDevice::ExeOwner | QFileDevice::ReadOwner);
    CViriVedozaApp& app = App();
    app.m_dlgSetting.SetLastMaxTemperature(-1);
    app.OnSettingsAccelerator();
    EXPECT_TRUE(app.IsWaitingForTemperature());
    EXPECT_FALSE(app.m_dlgSetting.isVisible()); // shown once the tool has ended; the event loop keeps running
    for (int i = 0; i < 2000 && app.IsWaitingForTemperature(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    ASSERT_FALSE(app.IsWaitingForTemperature());
    EXPECT_EQ(app.m_dlgSetting.GetLastMaxTemperature(), 57);
    EXPECT_TRUE(app.m_dlgSetting.isVisible());
    // Later uses reload and show it again, without the tool.
    app.m_dlgSetting.hide();
    app.OnSettingsAccelerator();
    EXPECT_FALSE(app.IsWaitingForTemperature());
    EXPECT_TRUE(app.m_dlgSetting.isVisible());
    app.m_dlgSetting.hide();
}

TEST(AppStartup, WholeStartUpOpensTheMainFrameMaximised)
{
    App();
    Home h;
    // A database address that refuses at once and is not this machine's (no local server is started).
    h.Set("SERVER", "IP", "0.0.0.0");
    h.Set("SERVER", "DBPORT", "1");
    h.Set("LOCAL", kLanguageKey, "USA");
    CViriVedozaApp& app = App();
    app.m_runLoginDialog = [] { return int(QDialog::Accepted); };
    ASSERT_TRUE(app.InitInstance());
    app.m_runLoginDialog = nullptr;
    ASSERT_NE(app.MainFrame(), nullptr);
    EXPECT_TRUE(app.MainFrame()->windowState() & Qt::WindowMaximized);
    EXPECT_TRUE(app.m_hAccelTable);
    EXPECT_TRUE(app.m_hDuplicateMutex);
    EXPECT_EQ(app.m_nLangId, 0x09);
    EXPECT_EQ(QDir::currentPath(), QDir(h.dir.path()).canonicalPath());
    // The main database is not reachable: the frame stays, and the user was told.
    bool told = false;
    for (const auto& c : tz::RecordedMessageBoxes())
        told = told || c.text == GetMultiString(19, 33);
    EXPECT_TRUE(told);
    app.MainFrame()->hide();
}

// At exit the background jobs get a bound in all: one that ends on its token is done at once, one stuck in a call
// is counted (and logged) and left running.
TEST(AppStartup, ExitStopsBackgroundJobsWithinABound)
{
    App();
    tz::CancelToken gate;  // cancelled by the test when the stuck job may go on
    const tz::JobHandle stuck = tz::JobRunner::Instance().Start(QStringLiteral("stuck"), [gate](tz::JobContext&) {
        while (!gate.IsCancelled())
            QThread::msleep(5);
        return QVariant();
    });
    const tz::JobHandle polite = tz::JobRunner::Instance().Start(QStringLiteral("polite"), [](tz::JobContext& job) {
        while (job.Token().SleepFor(60000)) {
        }
        return QVariant();
    });
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(App().ExitInstance(), 1);
    EXPECT_GE(t.elapsed(), 2900);
    EXPECT_LT(t.elapsed(), 10000);
    EXPECT_TRUE(polite.IsFinished());
    EXPECT_FALSE(stuck.IsFinished());
    gate.Cancel();
    EXPECT_TRUE(stuck.Wait(10000));
    EXPECT_EQ(App().ExitInstance(), 0);  // nothing left: no wait at all
    EXPECT_LT(t.elapsed(), 20000);
}
