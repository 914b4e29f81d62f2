#include "UiTestCommon.h"
#include "ViewFixture.h"

#include "LogFile.h"
#include "CMainFrame.h"
#include "CViriVedozaView.h"

#include "CImageViewForm.h"
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CPatInputForm.h"
#include "CPatSearchForm.h"
#include <QImage>
#include "CSWThumbWnd.h"
#include "CSelPatForm.h"
#include "CToolbarDlg.h"

#include "IpcChannel.h"
#include "Process.h"

#include "common/ChannelPeer.h"
#include "common/PrivateDbServer.h"

#include "LogDlg.h"
#include "DbBackup.h"
#include "SettingData.h"

#include <QImage>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QThread>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// A per-user runtime folder of the test's own: the mailslot's socket goes there, apart from parallel tests.
struct OwnRuntimeFolder {
    QTemporaryDir dir;
    QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    OwnRuntimeFolder() { qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path())); }
    ~OwnRuntimeFolder() { qputenv("XDG_RUNTIME_DIR", saved); }
};

}  // namespace

TEST(ViewLifecycle, SwapbaseOtherThanZeroOrOneMakesNoConnection)
{
    ViewFixture fx;
    ASSERT_TRUE(fx.sdb.ready) << fx.sdb.tdb.error.toStdString();
    fx.Set("Login", "Swapbase", "2");
    RecordBoxes boxes;
    CViriVedozaView* view = fx.Load();
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(fx.frame->m_bViewReady);
    EXPECT_EQ(view->m_bDBConnected, 0);
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, GetMultiString(19, 33));
    EXPECT_EQ(boxes.calls()[0].caption, GetMultiString(20, 22));
    EXPECT_EQ(fx.frame->m_pView, nullptr);   // the view never registered
    EXPECT_EQ(view->MainWnd(), nullptr);     // no panels
    EXPECT_EQ(view->m_db.GetRetryCount(), 1);
}

TEST(ViewLifecycle, UnreachableServerEndsTheFirstUpdate)
{
    ViewFixture fx;
    ASSERT_TRUE(fx.sdb.ready);
    fx.Set("SERVER", "DBPORT", "1");  // nothing listens there
    RecordBoxes boxes;
    CViriVedozaView* view = fx.Load();
    EXPECT_FALSE(fx.frame->m_bViewReady);
    EXPECT_TRUE(boxes.Shown(GetMultiString(19, 33)));
    EXPECT_EQ(view->MainWnd(), nullptr);
    // Closing before the view registered sends nothing and shuts down cleanly.
    fx.frame->close();
    EXPECT_TRUE(view->IsDestroyed());
}

TEST(ViewLifecycle, MissingSettingRowAndWorkFolder)
{
    ViewFixture fx;
    ASSERT_TRUE(fx.sdb.ready);
    fx.sdb.Exec("delete from setting");
    RecordBoxes boxes;
    CViriVedozaView* view = fx.Load();
    EXPECT_FALSE(fx.frame->m_bViewReady);
    ASSERT_EQ(boxes.calls().size(), 2u);
    EXPECT_EQ(boxes.calls()[0].text, GetMultiString(19, 42));
    EXPECT_EQ(boxes.calls()[1].text, GetMultiString(19, 36));
    EXPECT_EQ(boxes.calls()[1].caption, GetMultiString(19, 37));
    EXPECT_EQ(view->m_bDBConnected, 1);
    EXPECT_EQ(fx.frame->m_pView, view);  // registered before the store check
    EXPECT_EQ(view->MainWnd(), nullptr);
}

TEST(ViewLifecycle, ReservationFailureTurnsOffTheIntakesThatReadIt)
{
    ViewFixture fx;
    ASSERT_TRUE(fx.sdb.ready);
    fx.Set("LOCAL", "OCS(PACS,KIVO,DB,INI)", "KIVO,DB");
    RecordBoxes boxes;
    CViriVedozaView* view = fx.Load();
    EXPECT_TRUE(fx.frame->m_bViewReady);
    EXPECT_TRUE(boxes.Shown(GetMultiString(19, 33)));
    EXPECT_EQ(view->m_bDBConnected, 1);
    EXPECT_TRUE(view->m_db.IsConnected());
    EXPECT_EQ(view->m_bOcsKivo, 0);
    EXPECT_EQ(view->m_bOcsDb, 0);
    EXPECT_NE(view->MainWnd(), nullptr);
}

TEST(ViewLifecycle, ReservationIsConnectedOnlyForKivoAndDb)
{
    ViewFixture fx;
    ASSERT_TRUE(fx.sdb.ready);
    const QString reservation = fx.sdb.tdb.CreateDatabase();
    for (const char* mode : {"KIVO", "DB"}) {
        SCOPED_TRACE(mode);
        fx.Set("LOCAL", "OCS(PACS,KIVO,DB,INI)", mode);
        {
            RecordBoxes boxes;
            CViriVedozaView* view = fx.Load(reservation);
            EXPECT_TRUE(boxes.calls().empty());
            EXPECT_EQ(view->m_bOcsKivo, QByteArray(mode) == "KIVO" ? 1 : 0);
            EXPECT_EQ(view->m_bOcsDb, QByteArray(mode) == "DB" ? 1 : 0);
            EXPECT_TRUE(view->m_dbReservation.IsConnected());
        }
        fx.frame.reset();
    }
    fx.Set("LOCAL", "OCS(PACS,KIVO,DB,INI)", "PACS");
    RecordBoxes boxes;
    CViriVedozaView* view = fx.Load(reservation);
    EXPECT_FALSE(view->m_dbReservation.IsConnected());
    EXPECT_EQ(view->m_bOcsPacs, 1);
    EXPECT_EQ(view->m_bOcsKivo, 0);
}

TEST(ViewLifecycle, CompleteFirstUpdateAndOrderlyShutdown)
{
    ViewFixture fx;
    ASSERT_TRUE(fx.sdb.ready);
    fx.Set("LOCAL", "OCS(PACS,DB,INI)", "DB,INI");
    fx.Set("Worklist", "Use Timer", "1");
    fx.Set("Worklist", "Timer Interval", "30");
    fx.Set("SETTING", "Use Refresh", "1");
    fx.Set("SETTING", "Refresh Interval", "7");
    fx.Set("DISPLAY", "SearchTabWidth", "300");
    fx.sdb.Exec("insert into storagemgr (STORAGE_NO,STORAGE_NICKNAME,STORAGE_PATH,STORAGE_ID,STORAGE_PWD,STORAGE_LOCALPATH) values ('1','A','\\\\nas\\img','u','p','')");
    fx.sdb.Exec("insert into staff (staff_id, staff_pwd, staff_name) values ('doc1','x','Dr. One'), ('administrator','y','Admin')");
    RecordBoxes boxes;
    CViriVedozaView* view = fx.Load();
    ASSERT_TRUE(fx.frame->m_bViewReady);
    EXPECT_TRUE(boxes.calls().empty());
    // migration of the older intake key
    EXPECT_EQ(fx.Get("LOCAL", "OCS(PACS,DB,INI)"), "");
    EXPECT_EQ(fx.Get("LOCAL", "OCS(PACS,KIVO,DB,INI)"), "PACS");
    EXPECT_EQ(view->m_bOcsPacs, 1);
    EXPECT_EQ(view->m_nSearchTabWidth, 300);
    // rows and registry
    EXPECT_EQ(view->m_Cfg.m_strHospitalName, "Clinic");
    EXPECT_EQ(view->m_Cfg.m_strNfsPath, fx.store.path());
    EXPECT_EQ(view->m_Cfg.m_arrStorageNo, QStringList{"1"});
    EXPECT_EQ(fx.frame->m_pView, view);
    // the panels are the viewer's and the browser's own classes, reached through the frame
    EXPECT_NE(dynamic_cast<CPatSearchForm*>(fx.frame->PatSearchForm()), nullptr);
    EXPECT_NE(dynamic_cast<CPatInputForm*>(fx.frame->PatInputForm()), nullptr);
    EXPECT_NE(qobject_cast<CSWThumbWnd*>(fx.frame->ThumbWnd()), nullptr);
    EXPECT_NE(dynamic_cast<CToolbarDlg*>(fx.frame->ToolbarDlg()), nullptr);
    EXPECT_NE(dynamic_cast<CImageViewWnd*>(fx.frame->ImageViewWnd()), nullptr);
    EXPECT_NE(qobject_cast<CSelPatForm*>(fx.frame->SelPatForm()), nullptr);
    EXPECT_NE(qobject_cast<CImageViewForm*>(fx.frame->ImageViewForm()), nullptr);
    ASSERT_NE(qobject_cast<CImageWnd*>(fx.frame->ImageWnd()), nullptr);
    EXPECT_TRUE(fx.frame->ImageViewWnd()->Widget()->isAncestorOf(fx.frame->ImageWnd()));
    EXPECT_TRUE(view->isAncestorOf(fx.frame->ImageViewForm()));
    // timers of the search form
    EXPECT_EQ(view->m_bWorklistTimerOn, 1);
    EXPECT_EQ(fx.frame->PatSearchForm()->WorklistIntervalMs(), 30000);
    EXPECT_EQ(fx.frame->PatSearchForm()->RefreshIntervalMs(), 7000);
    EXPECT_EQ(view->m_nSavedTab, -1);
    // day log under the main storage folder
    EXPECT_TRUE(view->LogFilePath().startsWith(fx.store.path() + "/Log/"));
    EXPECT_TRUE(ReadLog(view->LogFilePath()).contains("Start APP"));
    EXPECT_TRUE(ReadLog(view->LogFilePath()).contains("Version : 1.8.0.1.60 / 1.10.0.1.44 / 12.0.0.36"));
    EXPECT_EQ(DayLogPath(), view->LogFilePath());  // the audit writer reports there too
    // the shipped pictures of images without one of their own, readable as bitmaps of 122 x 80
    for (const char* name : {"STL.bmp", "ThumbCT.bmp", "ThumbCTProj.bmp", "Other.bmp"})
        EXPECT_EQ(QImage(fx.home() + "/" + name).size(), QSize(122, 80)) << name;
    // WM_VIEW_INIT_DONE starts the channel threads and loads the staff list
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->m_viewerWatchJob.IsValid());
    EXPECT_FALSE(view->m_viewerWatchJob.IsFinished());
    EXPECT_EQ(fx.frame->PatInputForm()->StaffList(), QStringList{"Dr. One"});

    WriteFile(view->m_Cfg.m_strTempDownPath + "/left.tmp");
    WriteFile(view->m_Cfg.m_strTempPath + "/proj/p.raw");
    const QString logPath = view->LogFilePath();
    fx.frame->close();
    ASSERT_TRUE(view->IsDestroyed());
    const QStringList trace = view->m_shutdownTrace;
    EXPECT_LT(trace.indexOf("threads"), trace.indexOf("backup"));
    EXPECT_LT(trace.indexOf("backup"), trace.indexOf("close"));
    EXPECT_NE(trace.indexOf("close"), -1);
    EXPECT_FALSE(view->m_db.IsConnected());
    EXPECT_TRUE(view->m_viewerWatchJob.IsFinished());
    EXPECT_TRUE(view->m_unfinishedJobs.isEmpty());
    QDirIterator dumps(fx.store.path() + "/DB_Backup", QDir::Files, QDirIterator::Subdirectories);
    EXPECT_TRUE(dumps.hasNext()) << "no backup written";
    EXPECT_FALSE(QFile::exists(view->m_Cfg.m_strTempDownPath + "/left.tmp"));
    EXPECT_TRUE(QFileInfo(view->m_Cfg.m_strTempDownPath).isDir());
    EXPECT_FALSE(QFile::exists(view->m_Cfg.m_strTempPath + "/proj/p.raw"));
    EXPECT_TRUE(ReadLog(logPath).contains("Close APP"));
}

// A capture program killed while it waited on the channel stops neither the view's first update nor its close:
// a capture program that listens gets the greeting and the closing text, and the close still writes its backup
// and its log.
TEST(ViewLifecycle, CaptureProgramKilledWhileWaitingOnTheChannel)
{
    ViewFixture fx;
    ASSERT_TRUE(fx.sdb.ready);
    const QString name = QStringLiteral("IPC_TEST_SHARED_MEMORY");
    QTemporaryDir peers;
    {
        channel_peer::Peer victim("listen", name, peers.filePath("victim"));
        ASSERT_TRUE(victim.WaitReady(10000));
        tz::IpcChannel capture;
        ASSERT_TRUE(capture.Open(name));
        ASSERT_TRUE(capture.Send(QStringLiteral("[IPC_MULTI_SIGN]")));
        ASSERT_TRUE(victim.WaitForLine(QStringLiteral("[IPC_MULTI_SIGN]"), 10000));
        QThread::msleep(300); // back in its wait
        victim.Kill();
    }
    channel_peer::Peer listener("listen", name, peers.filePath("listener"));
    ASSERT_TRUE(listener.WaitReady(10000));

    QElapsedTimer t;
    t.start();
    RecordBoxes boxes;
    CViriVedozaView* view = fx.Load();
    ASSERT_TRUE(fx.frame->m_bViewReady);
    QCoreApplication::processEvents(); // WM_VIEW_INIT_DONE greets the capture programs
    EXPECT_TRUE(listener.WaitForLine(QStringLiteral("[IPC_MULTI_INTR]"), 10000));
    const QString logPath = view->LogFilePath();
    fx.frame->close();
    ASSERT_TRUE(view->IsDestroyed());
    EXPECT_TRUE(listener.WaitForLine(QStringLiteral("[IPC_CHDB_CLOSE]"), 10000));
    EXPECT_TRUE(view->m_unfinishedJobs.isEmpty()) << view->m_unfinishedJobs.join(", ").toStdString();
    QDirIterator dumps(fx.store.path() + "/DB_Backup", QDir::Files, QDirIterator::Subdirectories);
    EXPECT_TRUE(dumps.hasNext()) << "no backup written";
    EXPECT_TRUE(ReadLog(logPath).contains("Close APP"));
    EXPECT_LT(t.elapsed(), 60000);
}

// The view's server (a private one of the test) is killed while the view runs and comes back: while it is away the
// access-log viewer on the view's connection tells the reason, and once it is back the same connection serves
// statements again (no restart of the program), and the exit backup is written.
TEST(ViewLifecycle, ServerKilledAndRestartedWhileTheViewRuns)
{
    PrivateDbServer server;
    ASSERT_TRUE(server.ok()) << server.error.toStdString();
    ViewFixture fx(server.FactsPath());
    ASSERT_TRUE(fx.sdb.ready) << fx.sdb.tdb.error.toStdString();
    const QString today = QDate::currentDate().toString("yyyyMMdd");
    ASSERT_TRUE(fx.sdb.Exec("insert into log (user_id, date, ip, action_type, contents) values (?, ?, ?, ?, ?)",
                            {"kim", today + "101500", "10.0.0.9", "7", "outage-marker"}));
    RecordBoxes boxes;
    CViriVedozaView* view = fx.Load();
    ASSERT_TRUE(fx.frame->m_bViewReady);
    QCoreApplication::processEvents();
    ASSERT_TRUE(boxes.calls().empty());

    ASSERT_TRUE(server.Kill());
    {
        LogDlg dlg(&view->m_db, view);
        dlg.OnBnClickedSearch();
        EXPECT_EQ(dlg.RowCount(), 0);
        ASSERT_EQ(boxes.calls().size(), 1u);
        EXPECT_TRUE(boxes.calls()[0].text.contains("connect", Qt::CaseInsensitive)) << boxes.calls()[0].text.toStdString();
        SETTING_ROW row;
        EXPECT_EQ(ReadSettingRow(view->m_db, &row), DB_READ_ERROR);

        ASSERT_TRUE(server.Start()) << server.error.toStdString();
        dlg.OnBnClickedSearch();
        ASSERT_GE(dlg.RowCount(), 1);
        EXPECT_EQ(dlg.RowText(dlg.RowCount() - 1, 3), "outage-marker");
        EXPECT_EQ(ReadSettingRow(view->m_db, &row), DB_FOUND);
    }
    // Away once more, and a statement failed on it (the handle is gone), then back just before the exit.
    ASSERT_TRUE(server.Kill());
    SETTING_ROW row;
    EXPECT_EQ(ReadSettingRow(view->m_db, &row), DB_READ_ERROR);
    EXPECT_FALSE(view->m_db.IsConnected());
    ASSERT_TRUE(server.Start()) << server.error.toStdString();
    ASSERT_TRUE(fx.sdb.Exec("insert into log (user_id, date, ip, action_type, contents) values (?, ?, ?, ?, ?)",
                            {"kim", today + "101600", "10.0.0.9", "7", "after-restart-marker"}));

    const QString logPath = view->LogFilePath();
    fx.frame->close();
    ASSERT_TRUE(view->IsDestroyed());
    EXPECT_EQ(boxes.calls().size(), 1u);
    const QString dumpPath = fx.store.path() + "/DB_Backup/" + BackupFileName(QDate::currentDate(), DB_KIND_MYSQL);
    QFile dump(dumpPath);
    ASSERT_TRUE(dump.open(QIODevice::ReadOnly)) << "no backup written";
    EXPECT_TRUE(dump.readAll().contains("after-restart-marker"));
    EXPECT_FALSE(ReadLog(logPath).contains("backup not made"));
}

// An exit backup that cannot be made (the server is away) is written to the day log and told to the user.
TEST(ViewLifecycle, ExitBackupWithTheServerAwayIsLoggedAndTold)
{
    PrivateDbServer server;
    ASSERT_TRUE(server.ok()) << server.error.toStdString();
    ViewFixture fx(server.FactsPath());
    ASSERT_TRUE(fx.sdb.ready) << fx.sdb.tdb.error.toStdString();
    RecordBoxes boxes;
    CViriVedozaView* view = fx.Load();
    ASSERT_TRUE(fx.frame->m_bViewReady);
    QCoreApplication::processEvents();
    ASSERT_TRUE(boxes.calls().empty());
    ASSERT_TRUE(server.Kill());

    const QString logPath = view->LogFilePath();
    fx.frame->close();
    ASSERT_TRUE(view->IsDestroyed());
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].caption, GetMultiString(20, 9));
    EXPECT_TRUE(boxes.calls()[0].text.contains("connect", Qt::CaseInsensitive)) << boxes.calls()[0].text.toStdString();
    const QString log = ReadLog(logPath);
    EXPECT_TRUE(log.contains("database backup not made")) << log.toStdString();
    EXPECT_TRUE(log.contains("Close APP"));
    EXPECT_FALSE(QFile::exists(fx.store.path() + "/DB_Backup/" + BackupFileName(QDate::currentDate(), DB_KIND_MYSQL)));
}

TEST(ViewLifecycle, SettingTableRowsAndReload)
{
    ViewFixture fx;
    ASSERT_TRUE(fx.sdb.ready);
    fx.sdb.Exec("update setting set CON_NFS_PATH='' where SET_ID='0'");
    RecordBoxes boxes;
    CViriVedozaView view;
    view.LoadConfig();
    ASSERT_TRUE(fx.sdb.tdb.Connect(view.m_db));
    EXPECT_TRUE(view.LoadSettingTable());  // FILE_TYPE 0: the image path stands in for the share path
    EXPECT_TRUE(boxes.calls().empty());
    EXPECT_EQ(view.m_Cfg.m_strNfsPath, fx.store.path());
    EXPECT_TRUE(view.m_Cfg.m_arrStorageNo.isEmpty());  // no storage rows: still TRUE
    EXPECT_EQ(view.m_Cfg.m_strTempDownPath, fx.store.path() + "/TempDown");
    EXPECT_TRUE(QFileInfo(fx.store.path() + "/Temp/slice").isDir());
    fx.sdb.Exec("insert into storagemgr (STORAGE_NO,STORAGE_NICKNAME,STORAGE_PATH,STORAGE_ID,STORAGE_PWD,STORAGE_LOCALPATH) values ('2','B','/b','','',''),('1','A','/a','','','')");
    EXPECT_TRUE(view.LoadSettingTable());
    EXPECT_TRUE(view.LoadSettingTable());
    EXPECT_EQ(view.m_Cfg.m_arrStorageNo, (QStringList{"1", "2"}));
    EXPECT_EQ(view.m_Cfg.m_arrStorageConnected, (QStringList{"N", "N"}));
    // FILE_TYPE 1 with an empty share path: the message of the missing share path
    WritePrivateProfileString("LOCAL", "FILE_TYPE", "1", GetMainIniPath());
    view.LoadConfig();
    EXPECT_FALSE(view.LoadSettingTable());
    EXPECT_TRUE(boxes.Shown(GetMultiString(19, 44)));
    EXPECT_EQ(view.m_Cfg.m_strTempDownPath, fx.home() + "/TempDown");
    view.m_db.Close();
    EXPECT_FALSE(view.LoadSettingTable());
}

TEST(ViewLifecycle, ExitProjectCleanupRunsOncePerDay)
{
    ViewFixture fx;
    ASSERT_TRUE(fx.sdb.ready);
    fx.Set("Project", "Delete", "1");
    fx.Set("Project", "Preserve day", "30");
    const QString old = QDate::currentDate().addDays(-40).toString("yyyyMMdd") + "101010_CT";
    auto addRow = [&](const QString& uid) {
        fx.sdb.Exec("insert into image (SOPINSTANCE_UID, FILE_NAME, FILE_PATH, STORAGE_NUM, PROJECTINI, TYPE_CODE) values (?, 'a.dcm', 'P\\\\', '0', ?, '01')",
                    {uid, old});
    };
    addRow("first");
    WriteFile(fx.store.path() + "/P/" + old + ".ini", "[CT settings]\r\nImageCount=1\r\n");
    WriteFile(fx.store.path() + "/P/" + old + "_0000.raw");
    RecordBoxes boxes;
    fx.Load();
    ASSERT_TRUE(fx.frame->m_bViewReady);
    fx.frame->close();
    const QString today = QDate::currentDate().toString("yyyyMMdd");
    EXPECT_EQ(fx.Get("Project", "Last process"), today);
    EXPECT_FALSE(QFile::exists(fx.store.path() + "/P/" + old + "_0000.raw"));
    EXPECT_EQ(fx.sdb.Value("select coalesce(PROJECTINI,'NULL') from image where SOPINSTANCE_UID='first'"), "NULL");
    // A second close the same day leaves a new old row alone.
    addRow("second");
    fx.frame.reset();
    fx.Load();
    fx.frame->close();
    EXPECT_EQ(fx.sdb.Value("select PROJECTINI from image where SOPINSTANCE_UID='second'"), old);
}

TEST(ViewLifecycle, SettingsCommandReconnectsAndReloadsRows)
{
    ViewFixture fx;
    ASSERT_TRUE(fx.sdb.ready);
    fx.sdb.Exec("insert into storagemgr (STORAGE_NO,STORAGE_NICKNAME,STORAGE_PATH,STORAGE_ID,STORAGE_PWD,STORAGE_LOCALPATH) values ('1','A','/a','','','')");
    fx.Set("Worklist", "Use Timer", "1");
    fx.Set("Worklist", "Timer Interval", "20");
    RecordBoxes boxes;
    CViriVedozaView* view = fx.Load();
    ASSERT_TRUE(fx.frame->m_bViewReady);
    fx.Set("Worklist", "Timer Interval", "45");
    view->ApplyProgramSettings();  // nothing else changed: still reconnects and re-reads
    EXPECT_TRUE(boxes.calls().empty());
    EXPECT_EQ(view->m_bDBConnected, 1);
    EXPECT_EQ(view->m_Cfg.m_arrStorageNo, QStringList{"1"});  // not appended twice
    EXPECT_EQ(fx.frame->PatSearchForm()->WorklistIntervalMs(), 45000);
    EXPECT_EQ(view->m_bWorklistTimerOn, 1);
    // The server moved to an address where nothing answers: the message, nothing else reloaded.
    fx.Set("SERVER", "IP", "127.0.0.2");
    fx.Set("SERVER", "DBPORT", "1");
    view->ApplyProgramSettings();
    EXPECT_EQ(view->m_bDBConnected, 0);
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, GetMultiString(19, 33));
    EXPECT_EQ(boxes.calls()[0].caption, GetMultiString(20, 9));
    fx.frame->close();
}

TEST(ViewLifecycle, OutsideViewerMailslotAnnouncesSavedProjects)
{
    OwnRuntimeFolder runtime;
    ViewFixture fx;
    ASSERT_TRUE(fx.sdb.ready);
    fx.Set("3D", "VIEWER_COUNT", "1");
    fx.Set("3D", "0)3DVIEWER_PATH", "C:\\Xelis\\Dental.exe");
    RecordBoxes boxes;
    CViriVedozaView* view = fx.Load();
    ASSERT_TRUE(fx.frame->m_bViewReady);
    ASSERT_TRUE(view->m_mailslot && view->m_mailslot->IsOpen());
    EXPECT_FALSE(view->m_mailslotJob.IsFinished());
    int registered = 0;
    view->m_isTesk3DViewerRunning = [] { return false; };
    view->m_isOnDemand3DRunning = [] { return false; };
    view->m_registerOnDemandProject = [&] { ++registered; return false; };
    sockaddr_un self {};
    socklen_t len = sizeof(self);
    ASSERT_EQ(getsockname(view->m_mailslot->Handle(), reinterpret_cast<sockaddr*>(&self), &len), 0);
    auto send = [&](const QByteArray& datagram) {
        const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        if (fd < 0)
            return false;
        const bool sent = sendto(fd, datagram.constData(), size_t(datagram.size()), 0,
                                 reinterpret_cast<sockaddr*>(&self), len) == datagram.size();
        close(fd);
        return sent;
    };
    auto waitFor = [&](int count) {
        for (int i = 0; i < 500 && registered < count; ++i) {
            QCoreApplication::processEvents();
            QThread::msleep(10);
        }
        // A little longer, so that one registration too many would show.
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
            QThread::msleep(10);
        }
        return registered;
    };
    const QByteArray trigger = kXelisOutputNotice;
    struct Case {
        const char* what;
        QByteArray datagram;
        int registrations;
    };
    const Case cases[] = {
        {"the notice", trigger, 1},
        {"the same notice again", trigger, 1},
        {"the notice inside other text", "job 7: " + trigger + " to C:\\out", 1},
        {"another text", "saved", 0},
        {"the notice after a zero byte", QByteArray("x\0", 2) + trigger, 0},
        {"the notice in lower case", trigger.toLower(), 0},
        {"an empty message", QByteArray(), 0},
        {"the notice at the end of a message of 600 bytes", QByteArray(600 - trigger.size(), 'a') + trigger, 1},
    };
    for (const Case& c : cases) {
        const int before = registered;
        ASSERT_TRUE(send(c.datagram)) << c.what;
        EXPECT_EQ(waitFor(before + c.registrations) - before, c.registrations) << c.what;
    }
    // Loading the display settings again replaces the mailslot and its reader: one listener, which still hears.
    const tz::JobHandle first = view->m_mailslotJob;
    view->LoadDisplayConfig();
    view->LoadDisplayConfig();
    EXPECT_TRUE(first.IsFinished());
    ASSERT_TRUE(view->m_mailslot && view->m_mailslot->IsOpen());
    ASSERT_EQ(getsockname(view->m_mailslot->Handle(), reinterpret_cast<sockaddr*>(&self), &len), 0);
    EXPECT_EQ(QString::fromLocal8Bit(self.sun_path), tz::Mailslot::SocketPath(kXelisMailslotName));
    EXPECT_EQ(QFileInfo(view->m_mailslot->Path()).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());
    const int before = registered;
    ASSERT_TRUE(tz::Mailslot::Send(kXelisMailslotName, trigger));
    EXPECT_EQ(waitFor(before + 1) - before, 1);
    const tz::JobHandle reader = view->m_mailslotJob;
    const QString socketFile = view->m_mailslot->Path();
    EXPECT_TRUE(socketFile.startsWith(runtime.dir.path()));
    fx.frame->close();  // the shutdown ends the reader and closes the mailslot
    EXPECT_TRUE(reader.IsFinished());
    EXPECT_FALSE(QFile::exists(socketFile));
    fx.frame.reset();
}

namespace {
// A TCP port that takes connections but never answers: a database server that hangs. Closing it resets the
// connections it holds.
struct SilentServer {
    int fd = -1;
    int port = 0;
    SilentServer()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, 4) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port = ntohs(a.sin_port);
    }
    ~SilentServer() { Close(); }
    // True once a client waits in the queue (nobody accepts it).
    bool ClientWaiting(int ms) const
    {
        pollfd p {fd, POLLIN, 0};
        return ::poll(&p, 1, ms) == 1;
    }
    void Close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

// A stand-in capture program: a copy of sleep under a capture program's name.
struct CaptureProgram {
    QTemporaryDir dir;
    pid_t pid = -1;
    CaptureProgram()
    {
        const QString path = dir.filePath(QStringLiteral("TeskCapture%1").arg(::getpid()));
        QFile::copy(QStringLiteral("/bin/sleep"), path);
        QFile::setPermissions(path, QFileDevice::ExeOwner | QFileDevice::ReadOwner);
        pid = tz::StartProcess(path, {QStringLiteral("120")});
    }
    ~CaptureProgram() { tz::TerminateProcess(pid, 1000); }
};
}  // namespace

// Every long job of the view is running when it closes: the project clean-up held back by a running capture
// program, the image retention, the output watcher, the channel's receive loop and the mailslot reader. Each
// ends on its token, so the close does not wait out any bound.
TEST(ViewLifecycle, CloseEndsRunningJobsAtOnce)
{
    OwnRuntimeFolder runtime;
    ViewFixture fx;
    ASSERT_TRUE(fx.sdb.ready);
    fx.Set("Project", "Delete", "1");
    fx.Set("Project", "Last process", QDate::currentDate().toString("yyyyMMdd"));  // no exit pass today
    fx.Set("SETTING", "deleteday", "7");
    fx.Set("3D", "VIEWER_COUNT", "1");
    fx.Set("3D", "0)3DVIEWER_PATH", "C:\\Xelis\\Dental.exe");
    const QString stem = QDate::currentDate().addDays(-40).toString("yyyyMMdd") + "101010";
    fx.sdb.Exec("insert into image (SOPINSTANCE_UID, FILE_NAME, FILE_PATH, STORAGE_NUM, PROJECTINI, TYPE_CODE) values ('p', 'a.dcm', 'P\\\\', '0', ?, '03')",
                {stem + "_CaptureInfo"});
    WriteFile(fx.store.path() + "/P/" + stem + "_CaptureInfo.ini", "[2D setting]\r\nImageCount=1\r\n");
    const QString raw = fx.store.path() + "/P/" + stem + "_0000.raw";
    WriteFile(raw);
    CaptureProgram capture;
    ASSERT_GT(capture.pid, 0);
    RecordBoxes boxes;
    CViriVedozaView* view = fx.Load();
    ASSERT_TRUE(fx.frame->m_bViewReady);
    QStringList seen;
    std::mutex seenLock;
    const QString outFolder = view->m_Cfg.m_str3DViewerOutput;
    // A watcher that reports what it finds and runs until shutdown clears the run flag.
    view->m_viewerOutputWatch = [&, outFolder, view](tz::JobContext& job) {
        while (view->m_bViewerWatchRun && job.Token().SleepFor(20)) {
            const QStringList files = QDir(outFolder).entryList({"*.bmp"}, QDir::Files);
            std::lock_guard<std::mutex> lock(seenLock);
            seen.clear();
            for (const QString& f : files)
                seen << outFolder + "/" + f;
        }
    };
    WriteFile(view->m_Cfg.m_str3DViewerOutput + "/out.bmp");
    QCoreApplication::processEvents();  // WM_VIEW_INIT_DONE starts the watcher and the receive loop
    auto seenNow = [&] {
        std::lock_guard<std::mutex> lock(seenLock);
        return seen;
    };
    for (int i = 0; i < 500 && seenNow().isEmpty(); ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    ASSERT_EQ(seenNow(), QStringList{view->m_Cfg.m_str3DViewerOutput + "/out.bmp"});
    const tz::JobHandle jobs[] = {view->m_projectCleanupJob, view->m_deleteByDaysJob, view->m_viewerWatchJob,
                                  view->m_receiveJob, view->m_mailslotJob};
    for (const tz::JobHandle& job : jobs)
        ASSERT_TRUE(job.IsValid());
    QThread::msleep(300);
    EXPECT_FALSE(view->m_projectCleanupJob.IsFinished());  // waiting for the capture program to end
    EXPECT_FALSE(view->m_viewerWatchJob.IsFinished());
    EXPECT_FALSE(view->m_receiveJob.IsFinished());
    EXPECT_FALSE(view->m_mailslotJob.IsFinished());

    QElapsedTimer t;
    t.start();
    fx.frame->close();
    const qint64 took = t.elapsed();
    ASSERT_TRUE(view->IsDestroyed());
    for (const tz::JobHandle& job : jobs)
        EXPECT_TRUE(job.IsFinished()) << job.Name().toStdString();
    EXPECT_TRUE(view->m_unfinishedJobs.isEmpty()) << view->m_unfinishedJobs.join(", ").toStdString();
    // Far below the project clean-up's one-second bound and the capture wait it was in; the rest of the
    // shutdown (backup, folders) takes its own time.
    EXPECT_LT(took, 8000);
    EXPECT_TRUE(QFile::exists(raw));  // the clean-up stopped before it
    fx.frame.reset();
}

// A job stuck in a call to a server that does not answer: the close waits for it only its bound, reports it,
// and the job ends later without the view, on its own copies.
TEST(ViewLifecycle, JobStuckInACallIsReportedAndOutlivesTheView)
{
    ViewFixture fx;
    ASSERT_TRUE(fx.sdb.ready);
    RecordBoxes boxes;
    CViriVedozaView* view = fx.Load();
    ASSERT_TRUE(fx.frame->m_bViewReady);
    QCoreApplication::processEvents();
    SilentServer silent;
    ASSERT_GT(silent.port, 0);
    fx.Set("SETTING", "deleteday", "7");
    const CONFIG_INFO saved = view->m_Cfg;
    view->m_Cfg.m_strServerIP = "127.0.0.1";
    view->m_Cfg.m_nDBPort = silent.port;
    view->m_deleteByDaysJob = view->AutoDeleteImagesByDays();
    view->m_Cfg = saved;
    const tz::JobHandle stuck = view->m_deleteByDaysJob;
    ASSERT_TRUE(silent.ClientWaiting(10000));  // its connection waits for a greeting that never comes
    const QString logPath = view->LogFilePath();

    QElapsedTimer t;
    t.start();
    fx.frame->close();
    const qint64 took = t.elapsed();
    ASSERT_TRUE(view->IsDestroyed());
    EXPECT_EQ(view->m_unfinishedJobs, QStringList{"image retention by days"});
    EXPECT_TRUE(ReadLog(logPath).contains("job did not stop : image retention by days"));
    EXPECT_GE(took, 2900);   // its three-second share of the bound
    EXPECT_LT(took, 15000);  // the sum of the bounds, with room for the rest of the shutdown
    EXPECT_TRUE(view->m_viewerWatchJob.IsFinished());
    EXPECT_TRUE(view->m_receiveJob.IsFinished());
    EXPECT_FALSE(stuck.IsFinished());

    fx.frame.reset();  // the view is gone while the job still runs
    silent.Close();    // the server answers at last (with a reset)
    ASSERT_TRUE(stuck.Wait(60000));
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
}
