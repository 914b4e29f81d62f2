/*
 * Starts the program up, lays out its panels, and takes everything down in order at the end.
 * OnInitialUpdate runs one numbered sequence in which configuration and database come before the
 * panels, and the panels before the timers that call into them; it then posts WM_VIEW_INIT_DONE,
 * and the handler in WindowProc calls StartIPCThreads. OnDestroy goes the other way: jobs are
 * cancelled and waited for first, then come the backup, the closing of the connections and the
 * emptying of work folders. Channel texts wait in m_ipcPending until WindowProc drains it. The
 * session is shared with jobs and can outlive the view, so the destructor detaches the view from
 * it.
 */
#include "CViriVedozaView.h"
#include "ViewScreen.h"
#include "AppMessages.h"
#include "CMainFrame.h"
#include "UiClock.h"
#include "AppConfig.h"
#include "AppInstance.h"
#include "FileUtil.h"
#include "LogFile.h"
#include "SysUtil.h"
#include "CDBManagerDlg.h"
#include "IniFile.h"
#include "ImageData.h"
#include "MessageBox.h"
#include "NetworkShare.h"
#include "Paths.h"
#include "Process.h"
#include "WindowMessage.h"
#include "WaitCursor.h"

#include <QApplication>
#include <QDate>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QTimerEvent>
#include <QElapsedTimer>

namespace {
// Only the process name is put in upper case, so the needles must be upper case already. They
// match anywhere in the name: "TESK3D" finds "Tesk3DViewer.exe". A process list that cannot be
// read counts as not running.
bool AnyProcessNameContains(std::initializer_list<const char*> needles)
{
    std::vector<tz::ProcessEntry> procs;
    if (!tz::ListProcesses(&procs))
        return false;
    for (const auto& p : procs) {
        const QString upper = p.name.toUpper();
        for (const char* n : needles)
            if (upper.contains(QLatin1String(n)))
                return true;
    }
    return false;
}

// How long shutdown waits for each job after cancelling it. Jobs check their token between rows and wake from
// their pauses at once, so these bounds only matter for one stuck in a call (a server that does not answer);
// such a job is reported and left to end on its own.
constexpr int kReceiveJobWaitMs = 1000;
constexpr int kViewerWatchJobWaitMs = 2000;
constexpr int kProjectCleanupJobWaitMs = 1000;
constexpr int kOtherJobsWaitMs = 3000;  // the image-retention workers and the mailslot reader together
constexpr int kImportJobsWaitMs = 20000; // capture imports together: the image being stored is finished
}  // namespace

bool IsOnDemand3DRunning()
{
    return AnyProcessNameContains({"ONDEMAND3DAPP.EXE", "OD3D.EXE", "ONDEMAND3DAPP", "OD3D"});
}

bool IsTesk3DViewerRunning()
{
    return AnyProcessNameContains({"TESK3D"});
}

// m_session is declared ahead of m_db, so the session is given the address of a connection that is
// not constructed yet; the CSession constructor may keep the pointer but must not use it.
CViriVedozaView::CViriVedozaView(QWidget* parent)
    : QWidget(parent)
    , m_session(std::make_shared<CSession>(&m_db))
    , m_Cfg(m_session->m_Cfg)
{
    m_session->SetChannel(this);
    m_session->SetScreen(std::make_shared<CViewScreen>());
    setObjectName("ViriVedozaView");
    m_isOnDemand3DRunning = &IsOnDemand3DRunning;
    m_isTesk3DViewerRunning = &IsTesk3DViewerRunning;
    OpenSharedMemory();
}

CViriVedozaView::~CViriVedozaView()
{
    // Does nothing when the frame's close already ran it. It has to come before the channel and
    // screen are detached, since jobs may use both through the session until they end.
    OnDestroy();
    m_session->SetChannel(nullptr);
    m_session->SetScreen(nullptr);
    // Writers that outlive the view no longer write into its storage's log.
    const QString log = LogFilePath();
    // The day-log path is cleared only while it is still this view's; a path set by someone else
    // since then stays.
    if (!log.isEmpty() && DayLogPath() == log)
        SetDayLogPath(QString());
}

QString CViriVedozaView::Ini(const QString& section, const QString& key, const QString& def) const
{
    // The configuration's own ini file is used once its path is known, the main one before that.
    // IniInt and IniWrite choose the same way, so a value is read back from the file it was
    // written to.
    return GetPrivateProfileString(section, key, def, m_Cfg.m_strIniPath.isEmpty() ? GetMainIniPath() : m_Cfg.m_strIniPath);
}

int CViriVedozaView::IniInt(const QString& section, const QString& key, int def) const
{
    return GetPrivateProfileInt(section, key, def, m_Cfg.m_strIniPath.isEmpty() ? GetMainIniPath() : m_Cfg.m_strIniPath);
}

bool CViriVedozaView::IniWrite(const QString& section, const QString& key, const QString& value) const
{
    return WriteIniString(section, key, value, m_Cfg.m_strIniPath.isEmpty() ? GetMainIniPath() : m_Cfg.m_strIniPath);
}

// Returns early when the main database cannot be reached or the work folder is missing. Neither
// case gets as far as the panels, the timers, the retention workers or the WM_VIEW_INIT_DONE
// message.
bool CViriVedozaView::OnInitialUpdate()
{
    // 1. configuration
    m_Cfg.Clear();
    LoadConfig();

    // 2-4. main database
    m_bDBConnected = 0;
    m_bStoreReady = 0;
    m_db.SetRetryCount(0);
    {
        // The inner block limits the wait cursor to the connection attempt, so it has ended before
        // the failure box opens.
        CWaitCursor wait;
        m_strSwapbase = Ini(QStringLiteral("Login"), QStringLiteral("Swapbase"), QStringLiteral("0"));
        // Any value but "0" and "1" connects to nothing; m_bDBConnected stays 0 and the update
        // ends with the failure box below.
        if (m_strSwapbase == QLatin1String("0"))
            m_bDBConnected = m_db.Connect(m_Cfg.m_strServerIP, m_strMainDatabase, m_Cfg.m_nDBPort);
        else if (m_strSwapbase == QLatin1String("1"))
            m_bDBConnected = m_db.Connect(m_Cfg.m_strServerIP, m_strSecondDatabase, m_Cfg.m_nDBPort);
        qDebug().noquote() << QStringLiteral("ServerIP : %1").arg(m_Cfg.m_strServerIP);
        qDebug().noquote() << QStringLiteral("ServerPort : %1").arg(m_Cfg.m_nDBPort);
        qDebug().noquote() << QStringLiteral("Return Value : %1").arg(m_bDBConnected);
    }
    if (!m_bDBConnected) {
        MessageBox(this, GetMultiString(19, 33), GetMultiString(20, 22));
        m_db.SetRetryCount(1);
        return false;
    }

    // 5. schema of the main database
    if (m_strSwapbase == QLatin1String("0"))
        BringSchemaUpToDate(&m_db, m_strMainDatabase, this);

    // 6. rows
    m_strConnectedHost = m_Cfg.m_strServerIP;
    m_nConnectedPort = m_Cfg.m_nDBPort;
    LoadSettingTable();

    // 7. registry
    m_pFrame = FindMainFrame(this);
    if (m_pFrame)
        m_pFrame->m_pView = this;

    // 8. image store
    if (m_Cfg.m_nFileType == 1) {
        // File type 1 is taken as ready without a look at the disk. The other types need
        // m_strLocalTempDownPath to exist already; it is not created here.
        m_bStoreReady = 1;
    } else if (!QFileInfo::exists(m_Cfg.m_strLocalTempDownPath)) {
        MessageBox(this, GetMultiString(19, 36), GetMultiString(19, 37));
        return false;
    } else {
        m_bStoreReady = 1;
    }

    // 9.
    m_db.SetRetryCount(1);

    // 10. order-intake mode, migrating the older key
    const QString oldOcs = Ini(QStringLiteral("LOCAL"), QStringLiteral("OCS(PACS,DB,INI)"), QString()).left(128);
    // Runs once: the old key is emptied, so the next start skips this block. Only an exact "DB" or
    // "INI" is carried over. An old value of "DB" stays "DB", while "PACS,DB" becomes "PACS".
    if (!oldOcs.isEmpty()) {
        IniWrite(QStringLiteral("LOCAL"), QStringLiteral("OCS(PACS,DB,INI)"), QStringLiteral(""));
        const QString mode = (oldOcs == QLatin1String("DB") || oldOcs == QLatin1String("INI")) ? oldOcs
                                                                                                 : QStringLiteral("PACS");
        IniWrite(QStringLiteral("LOCAL"), QStringLiteral("OCS(PACS,KIVO,DB,INI)"), mode);
    }
    m_strOcsMode = Ini(QStringLiteral("LOCAL"), QStringLiteral("OCS(PACS,KIVO,DB,INI)"), QString()).left(128);

    // 11.
    m_nSearchTabWidth = IniInt(QStringLiteral("DISPLAY"), QStringLiteral("SearchTabWidth"), 245);

    // 12. The reservation database serves the KIVO and DB intakes (and the chart hand-off in DB mode); it is
    // connected only for those modes, and its failure turns them off without touching the main database's state.
    const bool wantKivo = m_strOcsMode.contains(QLatin1String("KIVO"));
    const bool wantDb = m_strOcsMode.contains(QLatin1String("DB"));
    if (wantKivo || wantDb) {
        m_dbReservation.SetRetryCount(0);
        {
            CWaitCursor wait;
            m_bReservationConnected = m_dbReservation.Connect(m_Cfg.m_strServerIP, m_strReservationDatabase,
                                                              m_Cfg.m_nDBPort);
        }
        if (!m_bReservationConnected) {
            MessageBox(this, GetMultiString(19, 33), GetMultiString(20, 22));
            m_dbReservation.SetRetryCount(1);
        }
    }

    // 13. intake flags
    m_bOcsDb = (m_bDBConnected && wantDb && m_bReservationConnected) ? 1 : 0;
    // The mode is searched for each name, so one value can switch on several intakes: "PACS,KIVO"
    // sets both flags. PACS and INI do not depend on the reservation database, which is why its
    // failure leaves them on.
    m_bOcsPacs = m_strOcsMode.contains(QLatin1String("PACS")) ? 1 : 0;
    m_bOcsKivo = (wantKivo && m_bReservationConnected) ? 1 : 0;
    m_bOcsIni = m_strOcsMode.contains(QLatin1String("INI")) ? 1 : 0;

    // 14. panels
    CreatePanels();

    // 15-16. timers of the search form
    if (m_Cfg.m_bWorklistTimer && m_pFrame && m_panels.patSearch) {
        // The result of CreatePanels is not looked at above; the test for patSearch stands in for
        // it. Without panels or a frame the update goes on, only without this timer and the
        // refresh thread.
        m_panels.patSearch->StartWorklistTimer(m_Cfg.m_nWorklistInterval);
        m_bWorklistTimerOn = 1;
    }
    if (IniInt(QStringLiteral("SETTING"), QStringLiteral("Use Refresh"), 0) != 0 && m_pFrame && m_panels.patSearch)
        m_panels.patSearch->StartRefreshThread(IniInt(QStringLiteral("SETTING"), QStringLiteral("Refresh Interval"), 5));

    // 17. retention workers
    StartRetentionWorkers();

    // 18. day log
    const QDate today = UiNow().date();
    const QString log = BuildDayLogPath(tz::ToNativePath(m_Cfg.m_strNfsPath), today.year(), today.month(), today.day(),
                                        GetLocalIPAddress());
    QDir().mkpath(QFileInfo(log).absolutePath());
    // The session and the day log get the same path on purpose: the destructor compares the two to
    // see whether the day log still belongs to this view.
    m_session->SetLogPath(log);
    SetDayLogPath(log);
    WriteLog(QStringLiteral("[INF]%1 Start APP").arg(GetViewLogTimeStamp()), 0);
    WriteLog(QStringLiteral("[INF]%1 Version : 1.8.0.1.%2 / 1.10.0.1.%3 / 12.0.0.%4")
                 .arg(GetViewLogTimeStamp()).arg(60).arg(44).arg(36), 0);

    // 19.
    PostViewMessage(WM_VIEW_INIT_DONE, 0, 0);
    m_nSavedTab = -1;

    // 20.
    SavePlaceholderPictures();
    return true;
}

// Q_INIT_RESOURCE declares an external function and does not work inside a namespace, so this
// wrapper stands outside the unnamed one above.
static void InitProgramFiles() { Q_INIT_RESOURCE(program_files); }

void CViriVedozaView::SavePlaceholderPictures()
{
    // The pictures that stand for images without a picture of their own ship with the program; a copy the
    // clinic put in the program folder stays.
    InitProgramFiles();
    for (const char* name : {"STL.bmp", "ThumbCT.bmp", "ThumbCTProj.bmp", "Other.bmp"}) {
        const QString path = tz::JoinPath(tz::ProgramFolder(), QLatin1String(name));
        if (QFileInfo::exists(path))
            continue;
        // Qt gives a file copied out of the resources their read-only permissions. Owner write is
        // set so that the picture can be replaced later.
        if (QFile::copy(QStringLiteral(":/tz/program/") + QLatin1String(name), path))
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
}

bool CViriVedozaView::CreatePanels()
{
    // A second call keeps the existing panels and reports success, so no second set is made.
    if (m_panels.mainWnd)
        return true;
    const ViewPanelFactory& factory = GetViewPanelFactory();
    ViewPanels panels = factory ? factory(this) : ViewPanels();
    // m_panels is assigned only from a complete set. It is therefore either empty or complete, and
    // the other methods rely on that when they test a single pointer.
    if (!panels.IsComplete()) {
        WriteLog(QStringLiteral("[ERR]%1 the viewer and browser panels could not be made").arg(GetViewLogTimeStamp()), 0);
        return false;
    }
    m_panels = panels;
    // These sizes are only a start; OnSize below sets the real layout. It returns at once while
    // m_panels is empty, so the assignment has to come first.
    m_panels.searchWnd->setGeometry(1, 1, 200, 600);
    m_panels.mainWnd->Widget()->setGeometry(205, 1, 400, 600);
    m_panels.thumbWnd->setGeometry(608, 1, 150, 600);
    m_panels.searchWnd->show();
    m_panels.mainWnd->Widget()->show();
    m_panels.thumbWnd->show();
    ToolbarWidget()->show();
    OnSize();
    return true;
}

void CViriVedozaView::OnDestroy()
{
    // The flag is set before any work, so a second call, even one made while the first is still
    // waiting, returns here.
    if (m_bDestroyed)
        return;
    m_bDestroyed = true;
    m_session->m_bClosing = true;
    auto trace = [this](const char* step) { m_shutdownTrace << QLatin1String(step); };

    // 1. every job stops at its next check
    m_bViewerWatchRun = 0;
    tz::JobHandle* const jobs[] = {&m_projectCleanupJob, &m_deleteByDaysJob, &m_deleteByYearsJob, &m_receiveJob,
                                   &m_viewerWatchJob, &m_mailslotJob};
    // Cancelling only asks a job to stop. All are asked before the first wait, so they wind down
    // side by side and the bounded waits overlap instead of adding up in full.
    for (tz::JobHandle* job : jobs)
        job->Cancel();
    for (const tz::JobHandle& job : m_session->m_importJobs)
        job.Cancel();
    // The search panel's refresh, search and order polling use the connections, which close below.
    if (m_panels.patSearch) {
        m_panels.patSearch->StopRefreshThread();
        m_panels.patSearch->StopSearch();
        m_panels.patSearch->StopWorklistTimer();
        m_bWorklistTimerOn = 0;
    }
    // The order listener hands what it takes to the search window and may use the connections too.
    if (m_panels.stopOrderListener)
        m_panels.stopOrderListener();
    trace("flags");
    // Bounded waits only: the window must not hang on a job stuck in a call.
    auto waitFor = [this](const tz::JobHandle& job, int ms) {
        // A job that ends in time leaves no trace. One that does not is named in m_unfinishedJobs
        // and in the log, and shutdown carries on without it.
        if (job.Wait(ms))
            return;
        m_unfinishedJobs << job.Name();
        WriteLog(QStringLiteral("[ERR]%1 job did not stop : %2").arg(GetViewLogTimeStamp(), job.Name()), 0);
    };
    // 2-3. channel: the view lets go of the mapping; a receive job still running keeps it until it ends
    waitFor(m_receiveJob, kReceiveJobWaitMs);
    // An empty channel takes the old one's place rather than null, so a sender that comes late
    // still finds an object.
    SetChannel(std::make_shared<tz::IpcChannel>());
    trace("channel");
    // Every worker ends before the connections close (the watcher imports through the main connection).
    waitFor(m_viewerWatchJob, kViewerWatchJobWaitMs);
    waitFor(m_projectCleanupJob, kProjectCleanupJobWaitMs);
    // One clock serves the three jobs, so the bound holds for them together. If the first takes
    // 2000 ms of the 3000, the next gets at most 1000; qMax keeps the rest from going below 0.
    QElapsedTimer others;
    others.start();
    for (const tz::JobHandle* job : {&m_deleteByDaysJob, &m_deleteByYearsJob, &m_mailslotJob})
        waitFor(*job, int(qMax<qint64>(0, kOtherJobsWaitMs - others.elapsed())));
    // A capture import stops between images; the one it is storing needs the main connection to the end.
    QElapsedTimer imports;
    // The clock starts anew here, so time spent on the jobs above does not shorten the 20000 ms
    // for imports. An import that uses 15000 leaves 5000 for those after it.
    imports.start();
    for (const tz::JobHandle& job : m_session->m_importJobs)
        waitFor(job, int(qMax<qint64>(0, kImportJobsWaitMs - imports.elapsed())));
    m_session->m_importJobs.clear();
    m_mailslot.reset();
    trace("threads");

    // 4. backup while the connection is open. A link lost during the session is made again by the backup; a
    // backup that is not made is logged and told, so the user does not take the last dump for today's.
    if (m_Cfg.m_nFileType == 0 && m_bDBConnected) {
        // Only file type 0 makes a backup at exit. It has to come before m_db.Close further down,
        // and after the waits, when the jobs that ended in time have finished their writes.
        m_db.BackupDatabaseOf(tz::ToNativePath(m_Cfg.m_strImagePath), m_strMainDatabase);
        trace("backup");
        if (!m_db.GetBackupErrorText().isEmpty())
            ReportMissedBackup(m_db.GetBackupErrorText(), true);
    } else if (m_Cfg.m_nFileType == 0) {
        ReportMissedBackup(GetMultiString(19, 84), false);
    }
    // 5. I-Pro folder
    if (m_Cfg.m_bIPro) {
        const QString drive = Ini(QStringLiteral("Dicom_Setting"), QStringLiteral("I-Pro SaveDriver"), QStringLiteral("D:"));
        DeleteFolderByPattern(tz::ToNativePath(drive + QStringLiteral("\\DICOM\\I-Pro")) + QStringLiteral("/*.*"));
    }
    // 6. daily project clean-up
    if (IniInt(QStringLiteral("Project"), QStringLiteral("Delete"), 0) != 0) {
        // The clean-up runs at the first exit of a day. The date is written only after it
        // succeeded, so a failed run is tried again at the next exit, even on the same day.
        const QString last = Ini(QStringLiteral("Project"), QStringLiteral("Last process"), QString()).left(16);
        const QString today = UiNow().date().toString(QStringLiteral("yyyyMMdd"));
        if (last != today && DeleteOldProjectsOnExit())
            IniWrite(QStringLiteral("Project"), QStringLiteral("Last process"), today);
        trace("projects");
    }
    // 7. single-instance lock
    CloseDuplicateMutex();
    // 8. database
    if (m_bDBConnected) {
        m_db.Close();
        trace("close");
    }
    m_dbReservation.Close();
    // 9. storage share: only a mount this program made itself is cancelled.
    if (m_bStoreReady && m_Cfg.m_nFileType == 1) {
        QString detail;
        if (tz::DisconnectShare(m_Cfg.m_strNfsPath, &detail) != tz::kShareOk)
            WriteLog(QStringLiteral("[ERR]%1 ").arg(GetViewLogTimeStamp()) + detail, 0);
    }
    // 12. viewer output folder
    if (!m_Cfg.m_str3DViewerOutput.isEmpty()) {
        const QString out = tz::ToNativePath(m_Cfg.m_str3DViewerOutput);
        WriteLog(QStringLiteral("folder delete : ") + m_Cfg.m_str3DViewerOutput, 0);
        for (const char* pat : {"/*.bmp", "/*.dcm", "/*.txt", "/*.ini"})
            DeleteFilesByPattern(out + QLatin1String(pat));
        // Takes what the four patterns left behind, sub-folders included.
        DeleteFolderContents(out);
    }
    // 13. work folders
    if (m_Cfg.m_nFileType == 1) {
        // Both paths must be set, because "Temp/proj" joined to an empty base would name some
        // other folder. Under the program's path only Temp/proj and Temp/slice are emptied, while
        // the download folder is emptied whole.
        if (!m_Cfg.m_strAppPath.isEmpty() && !m_Cfg.m_strTempDownPath.isEmpty()) {
            WriteLog(QStringLiteral("folder delete : ") + m_Cfg.m_strAppPath, 0);
            WriteLog(QStringLiteral("folder delete : ") + m_Cfg.m_strTempDownPath, 0);
            DeleteFolderContents(tz::JoinPath(m_Cfg.m_strAppPath, QStringLiteral("Temp/proj")));
            DeleteFolderContents(tz::JoinPath(m_Cfg.m_strAppPath, QStringLiteral("Temp/slice")));
            DeleteFolderContents(tz::ToNativePath(m_Cfg.m_strTempDownPath));
        }
    } else if (!m_Cfg.m_strTempPath.isEmpty() && !m_Cfg.m_strTempDownPath.isEmpty()) {
        WriteLog(QStringLiteral("folder delete : ") + m_Cfg.m_strTempPath, 0);
        WriteLog(QStringLiteral("folder delete : ") + m_Cfg.m_strTempDownPath, 0);
        DeleteFolderContents(tz::JoinPath(tz::ToNativePath(m_Cfg.m_strTempPath), QStringLiteral("proj")));
        DeleteFolderContents(tz::JoinPath(tz::ToNativePath(m_Cfg.m_strTempPath), QStringLiteral("slice")));
        DeleteFolderContents(tz::ToNativePath(m_Cfg.m_strTempDownPath));
    }
    trace("folders");
    // 14-15. log
    WriteLog(QStringLiteral("[INF]%1 Close APP").arg(GetViewLogTimeStamp()), 0);
    // Without the key, 30 days are kept. A value of 0 or less switches the deletion off and keeps
    // every log.
    const int days = IniInt(QStringLiteral("SETTING"), QStringLiteral("logsavedays"), 30);
    if (days > 0)
        DeleteOldLogFiles(days);
    trace("log");
}

void CViriVedozaView::DeleteFolderContents(const QString& folder)
{
    QString path = tz::ToNativePath(folder);
    // "/a/b//" becomes "/a/b". The size test leaves a lone "/" as it is, for the recursive version
    // to refuse, instead of turning it into an empty path.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    DeleteFolderContentsRecursive(path);
}

void CViriVedozaView::DeleteFolderContentsRecursive(const QString& folder)
{
    DeleteFolderContentsRecursive(folder, QStringList());
}

void CViriVedozaView::DeleteFolderContentsRecursive(const QString& folder, const QStringList& keep)
{
    const QString native = tz::ToNativePath(folder);
    const QString clean = QDir::cleanPath(native);
    // The test for "/" uses the cleaned path, so a roundabout form such as "/tmp/.." is refused as
    // well.
    if (native.trimmed().isEmpty() || clean == QLatin1String("/") || !QFileInfo(clean).isDir())
        return;
    // The kept names get the same absolute, cleaned form as the entries below, since the two are
    // compared as plain strings: "/w/a/../b.txt" protects "/w/b.txt".
    QStringList kept;
    for (const QString& k : keep)
        kept << QDir::cleanPath(QFileInfo(tz::ToNativePath(k)).absoluteFilePath());
    const QDir dir(clean);
    // Hidden brings in dot files, and System brings in broken links and special files. If either
    // were left out, such entries would stay behind and their folder could not be removed.
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& e : entries) {
        const QString path = QDir::cleanPath(e.absoluteFilePath());
        if (e.isDir() && !e.isSymLink()) {
            // Like a cleared read-only attribute: the folder's own mode must not keep its contents.
            QFile::setPermissions(path, e.permissions() | QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                            | QFileDevice::ExeOwner);
            DeleteFolderContentsRecursive(path, keep);
            // rmdir removes empty folders only, so a folder that holds a kept file stays without a
            // check of its own. The keep list is compared with files and links; a folder named in
            // it is still emptied.
            QDir().rmdir(path);
        } else if (!kept.contains(path)) {
            // Unlinking needs no right on the file itself; a link goes as a link.
            QFile::remove(path);
        }
    }
}

void CViriVedozaView::ReportMissedBackup(const QString& reason, bool tellUser)
{
    WriteLog(QStringLiteral("[ERR]%1 database backup not made : %2").arg(GetViewLogTimeStamp(), reason), 0);
    if (!tellUser)
        return;
    const bool korean = IsKoreanLanguage(m_Cfg.m_strIniPath.isEmpty() ? GetMainIniPath() : m_Cfg.m_strIniPath);
    const QString text = korean ? QStringLiteral("데이터베이스 백업을 만들지 못했습니다.\n")
                                : QStringLiteral("The database backup was not made.\n");
    MessageBox(this, text + reason, GetMultiString(20, 9), MB_OK | MB_ICONWARNING);
}

void CViriVedozaView::WriteLog(const QString& text, int level)
{
    m_session->WriteLog(text, level);
}

void CViriVedozaView::DeleteOldLogFiles(int days)
{
    // The folder comes from the current log's path, so without a log nothing is deleted.
    const QString log = LogFilePath();
    if (log.isEmpty())
        return;
    DeleteOldLogFilesInFolder(QFileInfo(log).absolutePath(), days);
}

long CViriVedozaView::WindowProc(unsigned msg, quintptr wParam, qintptr lParam)
{
    switch (msg) {
    case WM_VIEW_INIT_DONE:
        // The message is posted at the end of OnInitialUpdate, so this runs from the event loop,
        // after the panels and the log have been set up.
        StartIPCThreads();
        return 0;
    case WM_SHOW_IMAGE_MENU:
        TrackImageManagementMenu(int(wParam), int(lParam));
        return 0;
    case WM_PROJECT_SAVED:
        OnProjectSaved();
        return 0;
    case WM_NEW_EXAM:
        OnNewExam();
        return 0;
    case WM_IPC_RECEIVED:
        // A notice that comes after the close reads nothing.
        if (m_bDestroyed)
            m_ipcPending.clear();
        // One message drains the whole list, oldest first; later messages may then find it empty.
        // Each text leaves the list before it is handled, so a handler that opens a box and lets
        // this message in again does not get the same text twice.
        while (!m_ipcPending.isEmpty())
            OnIPCReceive(m_ipcPending.takeFirst());
        return 0;
    default:
        return 0;
    }
}

long CViriVedozaView::SendViewMessage(unsigned msg, quintptr wParam, qintptr lParam)
{
    return long(tz::SendMessage(this, msg, wParam, lParam));
}

void CViriVedozaView::PostViewMessage(unsigned msg, quintptr wParam, qintptr lParam)
{
    tz::PostMessage(this, msg, wParam, lParam);
}

bool CViriVedozaView::event(QEvent* e)
{
    if (e->type() == WindowMessageEvent::EventType()) {
        auto* m = static_cast<WindowMessageEvent*>(e);
        // The result is stored in the event object, where the sending side can pick it up once
        // event() has returned.
        m->SetResult(WindowProc(m->message(), m->wParam(), m->lParam()));
        return true;
    }
    return QWidget::event(e);
}

void CViriVedozaView::OnProjectSaved()
{
    // The process is looked up at each call, so the two log lines show its state before and after
    // the registration.
    auto runningText = [this](const char* prefix) {
        const bool on = m_isOnDemand3DRunning && m_isOnDemand3DRunning();
        return QStringLiteral("[INF]%1 %2 process OnDemand is %3")
            .arg(GetViewLogTimeStamp(), QLatin1String(prefix), on ? QStringLiteral("Running") : QStringLiteral("not Running"));
    };
    WriteLog(runningText("Before"), 0);
    bool ok = false;
    // A running Tesk3D viewer takes precedence over OnDemand. A handler that is not installed
    // counts as a failed registration: no timer, no box, only the two log lines.
    if (m_isTesk3DViewerRunning && m_isTesk3DViewerRunning())
        ok = m_registerTesk3DProject && m_registerTesk3DProject();
    else
        ok = m_registerOnDemandProject && m_registerOnDemandProject();
    if (ok) {
        // A further save before the timer is stopped replaces it, so there is one timer at most
        // and its second starts again.
        if (m_nProjectSavedTimer)
            killTimer(m_nProjectSavedTimer);
        m_nProjectSavedTimer = startTimer(1000);
        MessageBox(this, GetMultiString(18, 38), GetMultiString(20, 3));
    }
    WriteLog(runningText("after"), 0);
}

void CViriVedozaView::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    OnSize();
}

void CViriVedozaView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(224, 224, 224));
}

void CViriVedozaView::OnSize()
{
    // Resize events can arrive before the panels exist. One pointer is enough to test, as
    // CreatePanels stores complete sets only.
    if (!m_panels.mainWnd)
        return;
    QWidget* toolbar = ToolbarWidget();
    QWidget* tabs = m_panels.mainWnd->Widget();
    const int W = width();
    const int H = height();
    const int T = toolbar->height();
    const int S = m_nSearchTabWidth;
    if (!m_bSingleImageMode && !m_bViewerOnlyMode) {
        // With W 1000, H 800, T 60 and S 245 the search window spans x 5 to 245, the tabs 250 to
        // 840 and the thumbnails 845 to 995, which leaves gaps of 5. The toolbar stops at 840,
        // clear of the thumbnails.
        toolbar->setGeometry(0, 0, W - 160, T);
        m_panels.searchWnd->setGeometry(5, T + 5, S - 5, H - T - 10);
        m_panels.thumbWnd->setGeometry(W - 155, 5, 150, H - 10);
        tabs->setGeometry(S + 5, T + 5, W - S - 165, H - T - 10);
        return;
    }
    // The search window is not placed in either full-screen mode, nor are the thumbnails in
    // single-image mode; they keep their last geometry. The toolbar becomes a column for "LEFT"
    // and a row across the top for any other value.
    const bool left = (m_Cfg.m_strFullScreenToolbarPos == QLatin1String("LEFT"));
    const int TW = toolbar->width();
    if (left)
        toolbar->setGeometry(0, 0, TW, H);
    else
        toolbar->setGeometry(0, 0, W - 150, T);
    // R is the x at which the tabs end. In single-image mode with W 1000 and a left toolbar 80
    // wide, R is 995 and the tabs start at 85 with a width of 910; with the toolbar on top, R is
    // 850.
    int R;
    if (m_bViewerOnlyMode) {
        m_panels.thumbWnd->setGeometry(W - 155, 5, 150, H - 10);
        R = W - 150;
    } else {
        R = left ? W - 5 : W - 150;
    }
    if (left)
        tabs->setGeometry(TW + 5, 0, R - (TW + 5), H);
    else
        tabs->setGeometry(0, T, R, H - T);
}

int GetNextSeriesNum(CViriVedozaView* view, const QString& studyUid)
{
    // The null test comes first because m_db is a member of the view.
    return view ? GetNextSeriesNum(view, view->m_db, studyUid) : -1;
}

int GetNextSeriesNum(CViriVedozaView* view, CDBConnection& db, const QString& studyUid)
{
    if (!view)
        return -1;
    QString error;
    const int next = ReadNextSeriesNum(db, studyUid, &error);
    // The negative number is still returned after the boxes, so a caller has to test for it before
    // using the result as a series number.
    if (next < 0) {
        MessageBox(view, GetMultiString(19, 24) + error, QStringLiteral("DB Error"));
        MessageBox(view, NextSeriesNumSql());
    }
    return next;
}
