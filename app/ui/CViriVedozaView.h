#pragma once
// The main view: owns the panels, the screen's database connection, the session (the configuration record, busy
// flags and capture state its work shares) and the long-running workers, and runs the program's first update and
// its orderly shutdown.
#include "CONFIG_INFO.h"
#include "ImageInfo.h"
#include "IpcChannel.h"
#include "JobRunner.h"
#include "Mailslot.h"
#include "ViewPanels.h"
#include "CDBConnection.h"
#include "Session.h"

#include <QString>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class CMainFrame;
class QMenu;

class CViriVedozaView : public QWidget, public ICaptureChannel {
    Q_OBJECT
    // Made before the other members: m_Cfg refers into it.
    std::shared_ptr<CSession> m_session;

public:
    explicit CViriVedozaView(QWidget* parent = nullptr);
    ~CViriVedozaView() override;

    // First update: configuration, databases, schema, rows, store, panels, timers, workers, log.
    // False when it ended early (the frame stays with an empty view).
    bool OnInitialUpdate();
    // Shutdown sequence; runs once (the frame's close and the destructor both call it).
    void OnDestroy();
    bool IsDestroyed() const { return m_bDestroyed; }

    // Window procedure of the view's own messages.
    long WindowProc(unsigned msg, quintptr wParam, qintptr lParam);
    long SendViewMessage(unsigned msg, quintptr wParam, qintptr lParam);
    void PostViewMessage(unsigned msg, quintptr wParam, qintptr lParam);

    void OnSize();
    void OnTimer(int id);
    void SetSingleImageMode(int flag);
    void SetViewerOnlyMode(int flag);

    // Menu commands.
    void OnCommand(int id);
    void OnProgramSettings();
    void OnProgramHistory();
    // What the settings command does once its dialog was confirmed: reload, reconnect, re-read the rows,
    // check the store, restart the worklist timer, lay out again.
    void ApplyProgramSettings();

    // Configuration (CONFIG_INFO loaders).
    void LoadConfig();
    void LoadDisplayConfig();
    void LoadDisplayValues();  // compression, camera and the five display zoom values
    void LoadDicomNodes();
    void LoadModalityDicomNodes();
    bool LoadSettingTable();

    // Logging.
    void WriteLog(const QString& text, int level);
    // An exit backup that was not made: a day-log line, and with tellUser a message box.
    void ReportMissedBackup(const QString& reason, bool tellUser);
    void DeleteOldLogFiles(int days);
    QString LogFilePath() const { return m_session->LogFilePath(); }

    // Channel with the capture programs.
    bool OpenSharedMemory();
    // Any thread. Leaves the marker file, adds the current patient to the capture replies, writes and logs the
    // text; false when nothing was written (no channel, lock not taken, text too long).
    bool SendIPCMessage(const QString& text) override;
    void StartIPCThreads();
    // One text read from the channel: logged (but the replies and progress texts) and handed to the handler.
    void OnIPCReceive(const QString& text);
    std::shared_ptr<tz::IpcChannel> Channel() const;
    bool ConnectImageStorage();
    void TrackImageManagementMenu(int x, int y);
    void OnNewExam();
    void CreateXelisMailslot();
    // Empty a folder, which itself stays: every file and sub-folder in it is deleted, whatever its permissions; links
    // are removed, never followed. DeleteFolderContents takes the folder with its closing separator,
    // DeleteFolderContentsRecursive without (either form is taken as that folder, never as a name prefix). A missing
    // folder, an empty path and "/" do nothing; what cannot be deleted stays and the walk goes on.
    static void DeleteFolderContents(const QString& folder);
    static void DeleteFolderContentsRecursive(const QString& folder);
    // The same, but the files named in keep (paths) stay, and so do the sub-folders holding one of them.
    static void DeleteFolderContentsRecursive(const QString& folder, const QStringList& keep);

    // Data retention: each starts its worker as a job, with copies of the configuration it needs.
    tz::JobHandle AutoDeleteOldProjects();
    tz::JobHandle AutoDeleteImagesByDays();
    tz::JobHandle AutoDeleteImagesByYears();
    bool DeleteOldProjectsOnExit();

    // Panels (null before the first update created them).
    const ViewPanels& Panels() const { return m_panels; }
    QWidget* SearchWnd() const { return m_panels.searchWnd; }
    QWidget* ThumbWnd() const { return m_panels.thumbWnd; }
    IMainTabPanel* MainWnd() const { return m_panels.mainWnd; }
    IToolbarPanel* ToolbarDlg() const { return m_panels.toolbar; }
    QMenu* ImageMenu() const { return m_pImageMenu; }

    // Handlers that other subsystems install: project registration after a viewer save, the image
    // management commands and the channel texts. Unset handlers do nothing.
    std::function<bool()> m_registerTesk3DProject;
    std::function<bool()> m_registerOnDemandProject;
    std::function<void(int)> m_imageCommandHandler;
    std::function<void(const QString&)> m_ipcTextHandler;
    // The 3D-viewer output watcher's loop, installed by the 3D work: a job from the end of the first update to
    // shutdown. It runs while m_bViewerWatchRun is set (and its job is not cancelled); unset, the job only waits.
    std::function<void(tz::JobContext&)> m_viewerOutputWatch;
    // Processes the view looks for (replaceable by tests).
    std::function<bool()> m_isOnDemand3DRunning;
    std::function<bool()> m_isTesk3DViewerRunning;

    // Database names on the server (tests use scratch databases).
    QString m_strMainDatabase = QStringLiteral("virivedoza");
    QString m_strSecondDatabase = QStringLiteral("virivedoza01");
    QString m_strReservationDatabase = QStringLiteral("reservation");

    CMainFrame* m_pFrame = nullptr;
    CDBConnection m_db;
    CDBConnection m_dbReservation;

    // What the program's work shares with the view; jobs take it instead of the view.
    CSession& Session() const { return *m_session; }
    const std::shared_ptr<CSession>& SessionPtr() const { return m_session; }
    // The session's configuration record (GUI thread).
    CONFIG_INFO& m_Cfg;

    int m_bDBConnected = 0;
    int m_bReservationConnected = 0;
    int m_bStoreReady = 0;
    QString m_strConnectedHost;
    int m_nConnectedPort = 0;
    QString m_strSwapbase;

    QString m_strOcsMode;
    int m_bOcsPacs = 0;
    int m_bOcsKivo = 0;
    int m_bOcsDb = 0;
    int m_bOcsIni = 0;
    int m_nSearchTabWidth = 245;
    int m_bDirectFullScreen = 0;
    int m_bWorklistTimerOn = 0;

    // Run flag of the 3D-viewer output watcher: set when it starts, cleared first at shutdown.
    std::atomic<int> m_bViewerWatchRun{0};

    // ---- background jobs (platform job runner) ----
    // Cancelled first at shutdown, then waited for with a bound. A job holds copies and shares what it reads
    // (the channel, the mailslot); it reaches the view only through JobContext::Post, with the view as context.
    tz::JobHandle m_viewerWatchJob;
    tz::JobHandle m_receiveJob;
    tz::JobHandle m_mailslotJob;
    tz::JobHandle m_projectCleanupJob;
    tz::JobHandle m_deleteByDaysJob;
    tz::JobHandle m_deleteByYearsJob;
    std::shared_ptr<tz::Mailslot> m_mailslot;  // the outside viewer's; null while none is open
    // Jobs that had not stopped when shutdown's wait for them ended (also written to the day log).
    QStringList m_unfinishedJobs;
    // ---- end of background jobs ----

    // While set, the viewer's dental-formula command does not select the current patient again.
    int m_bPatientSelectBlocked = 0;
    int m_bSingleImageMode = 0;
    int m_bViewerOnlyMode = 0;
    int m_nSavedLayoutX = 0;
    int m_nSavedLayoutY = 0;
    int m_nSavedTab = 0;

    // Working members kept for the import and export code.
    // The DICOM files chosen for a patient made from them; emptied at the start of every import.
    QStringList m_arrPendingDicomFiles;
    QString m_strWorkPath[4];
    QStringList m_arrWorkList;

    // Shutdown steps that ran, in order (for diagnostics and tests).
    QStringList m_shutdownTrace;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    bool event(QEvent* e) override;

public:
    // Creates the panels as child windows through the registered factory (the first update's step; tests call
    // it directly). False when no factory is registered or it made an incomplete set.
    bool CreatePanels();

private:
    tz::JobHandle StartImageRetention(bool byYears);
    void OnProjectSaved();
    void StartRetentionWorkers();
    void SavePlaceholderPictures();
    QString Ini(const QString& section, const QString& key, const QString& def) const;
    int IniInt(const QString& section, const QString& key, int def) const;
    bool IniWrite(const QString& section, const QString& key, const QString& value) const;

    QWidget* ToolbarWidget() const { return m_panels.toolbar ? m_panels.toolbar->Widget() : nullptr; }
    ViewPanels m_panels;
    QMenu* m_pImageMenu = nullptr;
    QStringList m_ipcPending;  // channel texts not yet handled (WM_IPC_RECEIVED)
    // Senders on worker threads take the channel while shutdown replaces it.
    mutable std::mutex m_channelLock;
    std::shared_ptr<tz::IpcChannel> m_channel = std::make_shared<tz::IpcChannel>();
    void SetChannel(std::shared_ptr<tz::IpcChannel> channel);
    QString ChannelPatientId();
    int m_nProjectSavedTimer = 0;
    bool m_bDestroyed = false;
};

// The next series number of a study on the view's connection (the largest SERIES_NUM of its rows plus 1, 1 when it
// has none). -1 when the statement failed, after two boxes owned by the view: (19,24) with the error titled
// "DB Error", then the statement. Any thread.
int GetNextSeriesNum(CViriVedozaView* view, const QString& studyUid);
// The same on another connection (a job's own); the boxes are still the view's.
int GetNextSeriesNum(CViriVedozaView* view, CDBConnection& db, const QString& studyUid);

// The outside viewer's mailslot and the text in a message that says it has left its output.
inline constexpr const char* kXelisMailslotName = "XELIS";
inline constexpr const char* kXelisOutputNotice = "CMV OUTPUT DUMPED";
// True when a mailslot message holds that text (the message read as 8-bit text up to its first zero byte).
bool IsXelisOutputNotice(const QByteArray& datagram);

// Process checks of the view.
bool IsOnDemand3DRunning();
bool IsTesk3DViewerRunning();
