#pragma once
// The main view: owns the panels, the main database connection, the configuration record and the
// long-running workers, and runs the program's first update and its orderly shutdown.
#include "CONFIG_INFO.h"
#include "ImageInfo.h"
#include "IpcChannel.h"
#include "JobRunner.h"
#include "Mailslot.h"
#include "ViewPanels.h"
#include "CDBConnection.h"

#include <QString>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class CMainFrame;
class QMenu;
class DcmFileFormat;

class CViriVedozaView : public QWidget {
    Q_OBJECT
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
    QString LogFilePath() const { return m_strLogPath; }

    // Channel with the capture programs.
    bool OpenSharedMemory();
    // Any thread. Leaves the marker file, adds the current patient to the capture replies, writes and logs the
    // text; false when nothing was written (no channel, lock not taken, text too long).
    bool SendIPCMessage(const QString& text);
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
    CONFIG_INFO m_Cfg;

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

    // Busy flags, written by import and reconstruction workers.
    std::atomic<int> m_bCTImportBusy{0};
    std::atomic<int> m_bCTReconBusy{0};
    std::atomic<int> m_bPanoReconBusy{0};
    std::atomic<int> m_bImageImportBusy{0};
    // Run flag of the 3D-viewer output watcher: set when it starts, cleared first at shutdown.
    std::atomic<int> m_bViewerWatchRun{0};
    // Set by the channel's dispatcher when it starts a capture import, so that it ignores the next capture texts;
    // cleared when the import's scan ends, and by a capture hand-off while no capture import job runs.
    std::atomic<int> m_bImportBusy{0};
    // Capture import jobs running now (the dispatcher counts them).
    std::atomic<int> m_nImportJobsRunning{0};
    // The capture import jobs the dispatcher started; cancelled and waited for at shutdown before the connections
    // close (GUI thread).
    QList<tz::JobHandle> m_importJobs;
    // Held by the capture import running now: one import of the view at a time, the others wait for it.
    std::shared_ptr<std::mutex> m_importRunLock = std::make_shared<std::mutex>();
    // Kind of the 2D capture last reported ("PANO", "CEP", "INTR", "CAM", "TMJ", "SIGN"); a running import keeps
    // the kind it started with (GUI thread).
    QString m_strCaptureKind;
    // The plain "[IPC_RECON:" progress texts belong to the panorama reconstruction (set when it starts).
    std::atomic<int> m_bReconProgressIsPano{0};
    // Set by the panorama reconstruction when it ends; the dispatcher waits for it at 100 %.
    tz::AutoResetEvent m_hPanoReconDone;
    // The signature values of the last "[IPC_MULTI_SIGN]", copied from the selected-patient panel (GUI thread).
    QString m_strSignFile;
    QString m_strSignText1;
    QString m_strSignText2;
    QString m_strSignPatientID;
    // Column word and capture code an import leaves for the capture count (the import's own thread).
    QString m_strCaptureCountWord;
    QString m_strCaptureCountCode;
    // The header of the first image of the latest intra-oral capture and that capture's file, whose later images
    // take its study and series (the import's own thread; one import runs at a time).
    IMAGE_INFO m_IntraCaptureHeader;
    QString m_strIntraCaptureFile;
    // ---- CT capture imports (their own thread; one import runs at a time) ----
    // The CT series writer's working DICOM object (made on its first use) and the lock its writer holds from the
    // series header to the last slice: one CT series at a time.
    std::shared_ptr<DcmFileFormat> m_dcmWorkFile;
    std::mutex m_dcmWorkLock;
    // The header of the last CT series stored, which the cephalograms of its capture read.
    IMAGE_INFO m_CTHeader;
    // The field-of-view class of that series ("00", "02", "03"), for the capture count.
    QString m_strFovClass;
    // The slices the last cephalometric projections were made of (0 when they have not run).
    int m_nCTSliceCount = 0;
    // Where the multi CT scan sets failed captures aside.
    QString m_strBackupRoot;
    // Text (section, index) of the refusal for the first busy flag set; {-1,-1} when none.
    std::pair<int, int> BusyRefusalText() const;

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
    QString m_strLogPath;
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

// The outside viewer's mailslot and the text in a message that says it has left its output.
inline constexpr const char* kXelisMailslotName = "XELIS";
inline constexpr const char* kXelisOutputNotice = "CMV OUTPUT DUMPED";
// True when a mailslot message holds that text (the message read as 8-bit text up to its first zero byte).
bool IsXelisOutputNotice(const QByteArray& datagram);

// Process checks of the view.
bool IsOnDemand3DRunning();
bool IsTesk3DViewerRunning();
