#pragma once
// What the program's work shares, apart from any window: the configuration record, the database the program is
// connected to (each job opens a connection of its own to it), the busy flags, what one capture import leaves for
// the next, the day log, and the links to the capture programs' channel and to the screen. The main view owns one;
// imports and other jobs take it through a CJobSession instead of the view.
#include "CONFIG_INFO.h"
#include "ImageInfo.h"
#include "JobRunner.h"
#include "SharedRecords.h"

#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

class CDBConnection;
class CJobSession;
class CMedImage;
class DcmFileFormat;

// What work asks of the patient panels and the toolbar's progress bar. Callable from any thread: the screen runs
// what touches a window on the GUI thread.
class ISessionScreen {
public:
    virtual ~ISessionScreen() = default;
    // The selected-patient panel's listed record of a chart number, copied; false when it is not listed. Waits for
    // the GUI thread.
    virtual bool FindListedPatient(const QString& chartNo, PATIENT_TABLE* patient) = 0;
    // The listed patient gets the match "Y" and "CURRENT" (the ticked icon with tickIcon); the panel's image list
    // and the viewer take the record when they show that patient.
    virtual void ShowStoredImage(const IMAGE_TABLE& record, bool tickIcon) = 0;
    // Only the listed patient's marking of ShowStoredImage.
    virtual void MarkListedCurrent(const QString& chartNo, bool tickIcon) = 0;
    // The selected-patient panel loads its current patient's images again when its page is shown (with
    // onlyFirstImage, only when its image list holds one image).
    virtual void ResendCurrentPatient(bool onlyFirstImage) = 0;
    // The patient whose images the viewer shows (empty when none). Waits for the GUI thread.
    virtual PATIENT_TABLE LoadedPatient() = 0;
    // The viewer's cine controls (a dynamic TMJ capture turns them off before it loads).
    virtual void EnableCineControls(bool on) = 0;
    // The image list's 3D-face folder, for its upload.
    virtual void SetFaceBasePath(const QString& path) = 0;
    virtual void BeginProgress(int total) = 0;
    virtual void SetProgressText(const QString& text) = 0;
    virtual void StepProgress(const QString& text) = 0;
    virtual void HideProgress() = 0;
    // A step of work that counts its own steps: position 0 begins a bar of range steps, a later one sets it.
    virtual void ShowProgress(int position, int range, const QString& caption) = 0;
    // A message of the work for the user (type: the message box's buttons and icon), answered before it returns.
    virtual int ShowMessage(const QString& text, const QString& caption, unsigned type) = 0;
};

// A screen without panels: it finds nothing and shows nothing (answering 0); a view's screens build on it.
class CQuietScreen : public ISessionScreen {
public:
    bool FindListedPatient(const QString&, PATIENT_TABLE*) override { return false; }
    void ShowStoredImage(const IMAGE_TABLE&, bool) override {}
    void MarkListedCurrent(const QString&, bool) override {}
    void ResendCurrentPatient(bool) override {}
    PATIENT_TABLE LoadedPatient() override { return PATIENT_TABLE(); }
    void EnableCineControls(bool) override {}
    void SetFaceBasePath(const QString&) override {}
    void BeginProgress(int) override {}
    void SetProgressText(const QString&) override {}
    void StepProgress(const QString&) override {}
    void HideProgress() override {}
    void ShowProgress(int, int, const QString&) override {}
    int ShowMessage(const QString&, const QString&, unsigned) override { return 0; }
};

// The channel with the capture programs (any thread).
class ICaptureChannel {
public:
    virtual ~ICaptureChannel() = default;
    // False when nothing was written.
    virtual bool SendIPCMessage(const QString& text) = 0;
};

// What a capture import hands out once it has stored an image: the DICOM sends, the chart programs' copies and the
// 3D-face upload. The program's panels provide it; a session without it hands out nothing.
class ICaptureHandOuts {
public:
    virtual ~ICaptureHandOuts() = default;
    // A DICOM file sent to a storage node; true when sent.
    virtual bool SendStoredFile(const CJobSession& job, const QString& path, int node) = 0;
    // The row of a sent image marked as sent.
    virtual void MarkSent(const CJobSession& job, const QString& sopInstanceUid) = 0;
    // The chart programs' copies of a stored 2D image, and of a CT's first slice.
    virtual void ExportToCharts(const CJobSession& job, CMedImage* image, IMAGE_INFO* info, const QString& kind,
                                int number) = 0;
    virtual void ExportCTToCharts(const CJobSession& job, CMedImage* image, IMAGE_INFO* info, const QString& kind,
                                  const QString& extra) = 0;
    // A stored CT slice sent to the first storage node (enabled: "Send CTDicom"); true when sent or not enabled.
    virtual bool SaveImportedDicom(const CJobSession& job, const QString& storedFile, const QString& namePrefix,
                                   int number, bool enabled, const QString& patientName) = 0;
    // The 3D-face upload of a stored face scan.
    virtual void StartFaceUpload(const CJobSession& job, const QString& patientId, const QString& name,
                                 const QString& sex, const QString& birth, const QString& phone, const QString& date,
                                 const QString& time, const QString& faceBasePath) = 0;
};

class CSession {
public:
    // mainDb: the connection whose server, database and account the jobs' own connections copy (it outlives the
    // session's jobs).
    explicit CSession(const CDBConnection* mainDb = nullptr);
    CSession(const CSession&) = delete;
    CSession& operator=(const CSession&) = delete;

    // The configuration record: loaded and changed on the GUI thread only; a job reads the copy its CJobSession
    // took when it was made.
    CONFIG_INFO m_Cfg;
    const CDBConnection* MainDb() const { return m_pMainDb; }

    // ---- day log ----
    void SetLogPath(const QString& path);
    QString LogFilePath() const;
    // One line of the day log at a level (nothing while no log is set). Any thread.
    void WriteLog(const QString& text, int level) const;

    // ---- links (set once when the program's panels and channel are made; cleared before they go) ----
    void SetScreen(std::shared_ptr<ISessionScreen> screen);
    void SetChannel(ICaptureChannel* channel);
    void SetHandOuts(std::shared_ptr<ICaptureHandOuts> handOuts);
    // Null while none is set.
    std::shared_ptr<ICaptureHandOuts> HandOuts() const;
    // The screen, or one that finds nothing and shows nothing while none is set.
    std::shared_ptr<ISessionScreen> Screen() const;
    bool SendIPCMessage(const QString& text) const;

    // Set first at shutdown: work stops at its next step.
    std::atomic<bool> m_bClosing{false};

    // ---- busy flags, written by import and reconstruction work ----
    std::atomic<int> m_bCTImportBusy{0};
    std::atomic<int> m_bCTReconBusy{0};
    std::atomic<int> m_bPanoReconBusy{0};
    std::atomic<int> m_bImageImportBusy{0};
    // Set by the channel's dispatcher when it starts a capture import, so that it ignores the next capture texts;
    // cleared when the import's scan ends, and by a capture hand-off while no capture import job runs.
    std::atomic<int> m_bImportBusy{0};
    // Text (section, index) of the refusal for the first busy flag set; {-1,-1} when none.
    std::pair<int, int> BusyRefusalText() const;

    // ---- capture import jobs ----
    // Running now (the dispatcher counts them).
    std::atomic<int> m_nImportJobsRunning{0};
    // The jobs the dispatcher started; cancelled and waited for at shutdown before the connections close (GUI
    // thread).
    QList<tz::JobHandle> m_importJobs;
    // Held by the capture import running now: one import at a time, the others wait for it.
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

    // ---- what one capture import leaves for the next (the import's own thread; one import runs at a time) ----
    // Column word and capture code for the capture count.
    QString m_strCaptureCountWord;
    QString m_strCaptureCountCode;
    // The header of the first image of the latest intra-oral capture and that capture's file, whose later images
    // take its study and series.
    IMAGE_INFO m_IntraCaptureHeader;
    QString m_strIntraCaptureFile;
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

private:
    const CDBConnection* m_pMainDb;
    mutable std::mutex m_lock;  // the log path and the links
    QString m_strLogPath;
    std::shared_ptr<ISessionScreen> m_screen;
    std::shared_ptr<ICaptureHandOuts> m_handOuts;
    ICaptureChannel* m_pChannel = nullptr;
};

// One job's hold on the session: the configuration as it was when the job was made (make it on the GUI thread),
// and a connection of the job's own, opened on its first use and closed with the job.
class CJobSession {
public:
    explicit CJobSession(std::shared_ptr<CSession> session);
    // With a configuration of the job's own (a long-running job keeps a copy it renews).
    CJobSession(std::shared_ptr<CSession> session, const CONFIG_INFO& cfg);
    ~CJobSession();
    CJobSession(CJobSession&&) noexcept;
    CJobSession(const CJobSession&) = delete;
    CJobSession& operator=(const CJobSession&) = delete;

    CSession& Session() const { return *m_session; }
    const std::shared_ptr<CSession>& SessionPtr() const { return m_session; }
    const CONFIG_INFO& Cfg() const { return *m_cfg; }
    // A newer copy, for the job's next step (its owner's thread, between steps).
    void SetConfig(const CONFIG_INFO& cfg) { m_cfg = std::make_shared<const CONFIG_INFO>(cfg); }
    // The job's connection to the session's database. One that could not be opened answers every statement with
    // its error.
    CDBConnection& Db() const;

    void WriteLog(const QString& text, int level) const { m_session->WriteLog(text, level); }
    QString LogFilePath() const { return m_session->LogFilePath(); }
    bool IsClosing() const { return m_session->m_bClosing; }
    bool SendIPCMessage(const QString& text) const { return m_session->SendIPCMessage(text); }
    std::shared_ptr<ISessionScreen> Screen() const { return m_session->Screen(); }
    std::shared_ptr<ICaptureHandOuts> HandOuts() const { return m_session->HandOuts(); }

private:
    std::shared_ptr<CSession> m_session;
    std::shared_ptr<const CONFIG_INFO> m_cfg;
    mutable std::unique_ptr<CDBConnection> m_db;
};
