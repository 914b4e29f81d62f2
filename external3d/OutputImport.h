#pragma once
// The 3D viewers' screenshots stored as 3D CT captures of the patient (image rows "07"/"00", "CT_CAPTURE"): a job of
// the main view watches the folders the viewers leave them in, from the end of its first update to shutdown.
#include "CONFIG_INFO.h"
#include "JobRunner.h"
#include "Viewer3DSession.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CJobSession;
class CViriVedozaView;

// The watcher's loop (the view's m_viewerOutputWatch): every 2 s, the imports of the configured viewer kinds, while
// the view's m_bViewerWatchRun is set and the job is not cancelled.
void Viewer3DOutputWatchThreadProc(CViriVedozaView* view, tz::JobContext& job);

// The folder InVivoDental leaves its screenshots in ("C:/Tesk-Zirure/Invivo/" below the program's drives folder).
QString InVivoCaptureFolder();

// The SOP Instance UID of a capture: the series UID, a dot, and the seconds and milliseconds ("%02d%03d") of the
// moment followed by the index, as one number (no leading zero). A new unique UID when that is no valid UID.
QString Capture3DSopUid(const QString& seriesUid, const QString& secondAndMs, int index);

// The watcher's state and its three imports. One object per watcher; its passes run on one thread at a time (the
// watcher's job, or a test's).
class Viewer3DOutputImport {
public:
    // A watched folder's listing as one pass saw it, remembered until the next pass.
    struct COUNT_STATE {
        int count = 0;                // files of the last counting step
        int prevCount = 0;            // the count remembered from the previous pass (0 after an import)
        QMap<QString, qint64> sizes;  // each of those files' size then
    };
    // What became of one capture.
    enum class Outcome {
        Stored,     // file, row and patient written; the screenshot is gone
        Discarded,  // no patient for it: the screenshot was deleted, nothing stored
        Retry,      // not stored (load or write failed); tried again in a later pass
        Held,       // not stored and not tried again until the file (or its patient source) changes
    };
    // Walks 2000 ms apart; an import pass looks at its folder on each walk.
    static constexpr int kWalkMs = 2000;
    static constexpr int kCycleSleepMs = 50;
    static constexpr int kPngPauseMs = 4000;

    explicit Viewer3DOutputImport(CViriVedozaView* view);
    ~Viewer3DOutputImport();

    // ---- what the watcher is given (a test sets its own) ----
    // True while the watcher is to go on; every loop checks it. Default: the view's m_bViewerWatchRun.
    std::function<bool()> m_keepRunning;
    // Waits ms milliseconds; false when the watcher is to stop meanwhile. Default: 50 ms steps checking the above.
    std::function<bool(int ms)> m_sleep;
    // Asks the GUI thread for a fresh copy of the configuration (it then calls SetConfig); empty: none is asked.
    std::function<void()> m_requestConfig;

    // The configuration the passes read (a copy of the view's), on the passes' thread. The watcher's GUI-thread
    // answer to m_requestConfig reaches the next walk without it.
    void SetConfig(const CONFIG_INFO& cfg);
    bool HasConfig() const;

    // ---- the loop ----
    // One cycle: elapsedMs since the previous one. Asks for the configuration every 2000 ms; once 2000 ms are
    // gathered, walks the five viewer entries. True when a walk ran an import.
    bool Cycle(qint64 elapsedMs);
    // The entries' kinds in order: 0, 1, 2 the bmp import; 3 the VURA import; 6 the InVivoDental import; 8 the bmp
    // and then the InVivoDental import. Each import runs once per walk however many entries name it (so that its
    // two counts are always a walk apart). True when an entry named one.
    bool Walk();
    // Cycles while KeepRunning, sleeping kCycleSleepMs between; clock gives milliseconds.
    void RunLoop(const std::function<qint64()>& clock);

    // ---- the passes (0 always) ----
    int ImportVuraCaptures();
    int ImportViewerBmpCaptures();
    int ImportInVivoCaptures();
    // Stores one capture: file is a full path, or a name in the viewers' output folder. True when its DICOM file was
    // written (m_strLastDicomPath names it).
    bool Save3DCaptureAsDicom(const QString& file, const QString& batchStamp, int seriesNumber, int index);
    Outcome StoreCapture(const QString& file, const QString& batchStamp, int seriesNumber, int index);

    bool KeepRunning() const;
    bool Sleep(int ms) const;

    // The DICOM file written last (native path).
    QString m_strLastDicomPath;
    // Each import keeps its own counts: two imports of one walk never reset each other's.
    COUNT_STATE m_vura, m_bmp, m_inVivo;

private:
    struct LISTED {
        QString path;
        QString name;
        qint64 size = 0;
    };
    struct HELD {
        qint64 size = -1;
        QDateTime modified;
        QString context;
    };
    struct BATCH {
        VIEWER3D_SESSION session;
        QString stamp;
        int seriesNumber = 1;
    };
    struct CONFIG_COPY {
        mutable std::mutex lock;
        CONFIG_INFO cfg;
        bool set = false;
    };

    std::vector<LISTED> ListCaptures(const QString& folder, const QString& pattern, bool skipThumbs);
    // Compares the listing with the remembered one; true when the pass is to import it.
    static bool Settled(COUNT_STATE& state, const std::vector<LISTED>& files);
    static void Remember(COUNT_STATE& state, const std::vector<LISTED>& files);
    bool TakeBusy();
    void ReleaseBusy();
    // The session (taken from the panel when it has no patient), the series number and the batch stamp; false when
    // the series number could not be read (the pass ends).
    bool BeginBatch(BATCH* batch);
    // Files to import, and the import free to look at them (else the remembered count is kept up to date).
    bool Waiting(COUNT_STATE& state, const std::vector<LISTED>& files);
    // The start of a pass over files that held still since the last look: the busy flag taken, the batch's series
    // number and stamp, the progress strip shown. False when the pass does not run now.
    bool BeginPass(COUNT_STATE& state, const std::vector<LISTED>& files, BATCH* batch);
    VIEWER3D_SESSION ResolveSession();
    bool StillTheSame(const LISTED& f) const;

    // Files held back after a failure that a retry would only repeat.
    QString HoldContext() const;
    bool IsHeld(const QString& path, const QFileInfo& info);
    void Hold(const QString& path);

    void Log(const QString& text) const;
    void SwitchToPatientTab();
    void ShowStored(const IMAGE_TABLE& record);
    QString OutputFolder() const;
    QString PatientInfoIni() const;
    QString ProgressLabel(int index, int count) const;

    // The job's session (its own connection, the log, the busy flags, the hand-outs), made on the first walk with
    // that walk's configuration; the view is left for what the watcher shows.
    const CJobSession& Job();
    CViriVedozaView* m_view = nullptr;
    std::unique_ptr<CJobSession> m_job;
    std::shared_ptr<CONFIG_COPY> m_config = std::make_shared<CONFIG_COPY>();
    CONFIG_INFO m_cfg;  // the copy the current walk reads
    qint64 m_acc = kWalkMs;
    qint64 m_sinceRequest = 0;
    bool m_requested = false;
    QHash<QString, HELD> m_held;
    // The study made for the captures of a batch whose 3D record has none.
    QString m_madeStudyFor;
    QString m_madeStudyUid;

    friend void Viewer3DOutputWatchThreadProc(CViriVedozaView* view, tz::JobContext& job);
};
