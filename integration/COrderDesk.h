#pragma once
// The order desk of one patient search form: what the reservation list does with orders (fill, delete, show by
// number, rebuild from the reservation database), the order store that refreshes stored patients and writes the
// main database's orderlist, the chart programs' patient files, and the registration of orders as patients.
//
// Threads: the order store, the chart-file import and the automatic registration also run on workers (the order
// polling, the HL7 listener, the order-list clearing). Their message boxes go through the GUI-thread call of
// ::MessageBox; every change of the reservation list is one call run on the GUI thread, so two fills never
// interleave. Statements use the form's connections, whose statements run one at a time.
#include "JobRunner.h"
#include "OrderData.h"
#include "OrderDesk.h"
#include "PatientData.h"
#include "SharedRecords.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <vector>

class CDBConnection;
class CPatSearchForm;

// The worklist server and this station, as the queries use them.
struct WORKLIST_NODE {
    QString host;          // [Worklist] Server IP
    int port = 0;          // Server Port
    QString serverAe;      // Server AETitle (called)
    QString myAe;          // My AETitle (calling, and the station's AE title in the query)
    QString station;       // Station Name
    QString modality;      // Modality
};

// The order sources an intake run takes, in this order.
struct ORDER_SOURCES {
    bool pacs = false;     // the worklist query (one to three modalities)
    bool kivo = false;     // the appointment system's worklist
    bool db = false;       // the reservation database (only while it is connected)
    bool ini = false;      // the chart programs' patient files
};

// What a chart hand-off took its patient from, so that it is consumed once the patient is stored.
struct CHART_HANDOFF {
    QString file;          // the chart patient file to delete
    QString applyNo;       // the reservation order to delete
    bool IsEmpty() const { return file.isEmpty() && applyNo.isEmpty(); }
};

class COrderDesk : public QObject, public IOrderDesk {
    Q_OBJECT
public:
    explicit COrderDesk(CPatSearchForm* form);
    // Cancels the order-list clearing and waits for it (bounded), and cancels a pending top-most reset.
    ~COrderDesk() override;

    CPatSearchForm* Form() const { return m_pForm; }
    // The form's main connection, and its reservation connection while connected; null when none.
    CDBConnection* MainDatabase() const;
    CDBConnection* ReservationDatabase() const;

    // ---- reservation list (COrderDesk.cpp) ----
    bool SearchReserveList() override;
    void OnBnClickedReserveDelete() override;
    void ShowOrdersByApplyNo(const QString& applyNoList) override;
    // "[IPC_AWAITER_ORDERLIST]": empties the main orderlist, takes every order of the reservation database in
    // again and lists them all. A job of the job runner; invalid (nothing done) while the reservation database is
    // not connected or a clearing still runs.
    tz::JobHandle StartClearAwaiterOrderList();
    void ClearAwaiterOrderList() override { StartClearAwaiterOrderList(); }
    // The clearing's work, on the calling thread (the job runs this): true with the rows to list (all orders,
    // highest number first; none when their read failed), false when there was nothing to do or it was cancelled.
    // The job fills the list with them on the GUI thread.
    bool ClearAwaiterOrderListThreadProc(const tz::CancelToken& token, std::vector<ORDER_ROW>* rows);
    tz::JobHandle ClearingJob() const { return m_clearJob; }

    // ---- order store (OrderStore.cpp) ----
    // What became of one order.
    enum class OrderStored {
        Inserted,   // a new orderlist row
        Updated,    // the chart number's orderlist rows were brought up to date (their order numbers kept)
        Refused,    // refused by rule ([Worklist] UpdatePatientInfo 0 and another stored name); nothing written
        Failed,     // a statement failed (its message shown)
    };
    // The order refreshes a stored patient of its chart number and goes into the main orderlist. Values longer
    // than their columns are cut to them (logged). A failure is shown in message boxes; with failure given nothing
    // is shown and *failure says what went wrong (also a failed refresh of a patient whose order was stored).
    // With numberTaken given, an insert refused because the order number is in use sets it (its caller picks the
    // next number) and is not shown.
    OrderStored StoreOrder(PATIENT_TABLE order, QString* failure = nullptr, bool* numberTaken = nullptr);
    // True only when a new orderlist row was inserted.
    bool UpdatePatientInfo(PATIENT_TABLE order) { return StoreOrder(std::move(order)) == OrderStored::Inserted; }
    // Every order of the reservation database goes through StoreOrder; with deleteAfter the reservation rows read
    // and handled (stored, or refused by rule) are deleted by their order numbers. False when the read failed, the
    // table was empty or a delete failed.
    bool ImportOrderListToPatient(bool deleteAfter);
    // The newest order of the reservation database, or a cleared record. Without keep it is deleted at once;
    // with keep it stays, and keep says what ConsumeHandOff deletes.
    PATIENT_TABLE GetPatientInfoFromDB(CHART_HANDOFF* keep = nullptr);
    // Deletes what a kept hand-off was taken from.
    void ConsumeHandOff(const CHART_HANDOFF& handOff);

    // ---- chart patient files (ChartFiles.cpp) ----
    // Every complete patient of the chart files goes through StoreOrder; a file is deleted once each of its
    // sections was stored or refused by rule. False only when, in the single-file layout, neither the import file
    // nor the fallback exists.
    bool ImportChartArgumentFiles();
    // The patient the chart bridge left in its work folder, or a cleared record (empty PATIENT_ID). Without keep
    // its file is deleted at once; with keep it stays, and keep names it for ConsumeHandOff.
    PATIENT_TABLE GetPatientInfoFromINI(CHART_HANDOFF* keep = nullptr);

    // ---- worklist queries (WorklistQuery.cpp) ----
    // One C-FIND of today's scheduled steps of this station on the worklist server; each new order goes into the
    // main orderlist. True when the request was sent and the responses read (also when nothing was stored);
    // false, with its message shown, when no association could be made or the worklist model was refused.
    // They run on the caller's thread and block until the query ends.
    bool QueryModalityWorklist(const QString& modality);   // the PACS source; empty: [Worklist] Modality
    bool QueryKivoWorklist();                              // the appointment system
    // The view's copies of [Worklist], unless a node was set.
    WORKLIST_NODE WorklistNode() const;
    void SetWorklistNode(const WORKLIST_NODE& node) { m_worklistNode = node; m_bWorklistNodeSet = true; }

    // ---- order intake (OrderIntake.cpp) ----
    void OnBnClickedReserveSearch() override;
    void StartWorklistTimer(int seconds) override;
    void StopWorklistTimer() override;
    bool IsWorklistTimerActive() const override;
    int WorklistIntervalMs() const override { return m_nWorklistIntervalMs; }
    // The polling's work (the job runs this): waits, intake runs, until stopped or the setting is cleared.
    int WorklistTimerThreadProc(const tz::CancelToken& token);
    // The view's switches; without a view, [LOCAL] "OCS(PACS,KIVO,DB,INI)" and whether a reservation connection
    // is set.
    ORDER_SOURCES OrderSources() const;
    // Intake runs completed by this desk.
    int IntakeRuns() const { return m_nIntakeRuns.load(); }

    // ---- chart hand-off (ChartHandOff.cpp) ----
    bool SelectPatientFromChart() override;
    // Makes the main window top-most now and normal again after 5 s (a job of the job runner).
    void StartTopMostReset(QWidget* mainWindow);
    // The reset's work: false when cancelled before the 5 s were over.
    static bool TopMostResetThreadProc(const tz::CancelToken& token);
    tz::JobHandle TopMostJob() const { return m_topMostJob; }

    // ---- registration (OrderRegistration.cpp) ----
    void OnNMDblclkReserveList(int item) override;
    // Registers every listed order, top to bottom, then empties the list; a failed statement stops it with every
    // row kept.
    void RegisterListedOrders();
    enum class Registration { Registered, NoOrder, Failed };
    // The order of that number becomes a patient (inserted, or his stored row brought up to date), the order is
    // deleted and the patient put at the top of the selected-patient list. *wasShown: the list showed a patient
    // of that order number already (he was selected). A failed statement shows its message.
    Registration RegisterOrder(const QString& applyNo, const ORDER_REGISTRATION& how, bool* wasShown,
                               PATIENT_TABLE* registered);

    // ---- context (COrderDesk.cpp) ----
    // The network share path (CON_NFS_PATH, stored form) of the view's configuration, unless one was set.
    QString NetworkSharePath() const;
    void SetNetworkSharePath(const QString& path) { m_strSharePathOverride = path; }
    // Whether the interface language is Japanese (the per-order chart files).
    static bool IsJapaneseInterface();
    // The view's day log (level 0); nothing without a view.
    void WriteLog(const QString& text) const;
    // The form's window, owner of the message boxes (null when the form is gone).
    QWidget* BoxOwner() const;

private:
    CPatSearchForm* m_pForm;
    QString m_strSharePathOverride;
    tz::JobHandle m_clearJob;
    WORKLIST_NODE m_worklistNode;
    bool m_bWorklistNodeSet = false;
    // The polling job; its interval; whether it may go on.
    tz::JobHandle m_pollJob;
    std::atomic<int> m_nWorklistIntervalMs{0};
    std::atomic<bool> m_bWorklistTimerOn{false};
    std::atomic<int> m_nIntakeRuns{0};
    // The hand-off whose failure was shown already (its repeats stay silent), and a hand-off in progress.
    QString m_strFailedHandOff;
    bool m_bHandOffRunning = false;
    tz::JobHandle m_topMostJob;
    // The doctor columns were checked wide on this desk's connection.
    std::atomic<bool> m_bDoctorColumnsWide{false};
};

// Waits at most boundMs for the job's work to end while running the calls it queued to this (the GUI) thread, so
// that a job waiting on one of them (a message box, a list update) can end. True when it ended.
bool WaitServingGuiCalls(const tz::JobHandle& job, int boundMs);

// The desk of a form; null when it has none or one of another kind.
COrderDesk* OrderDeskOf(CPatSearchForm* form);
// Every search form made from now on gets a desk.
void InstallOrderDesk();

// ---- chart patient file sections (ChartFiles.cpp) ----
// The value after key + "=" at the start of a line of text (exact case), up to the line's CR LF or LF, or to the
// end of the text on a last line without a break; empty when the key is not there.
QString GetValueAfterKey(const QString& text, const QString& key);
// True when the text is not empty.
bool IsNonEmptyText(const QString& text);

// Section index ("[Patient Info = %02d]") of a chart patient file (UTF-16LE with its mark, else 8-bit text): the
// thirteen keys in a cleared record (a missing key gives an empty field). The section ends at the next
// "[Patient Info = " header of any number. A missing file or section gives the cleared record.
PATIENT_TABLE ReadPatientInfoSection(const QString& path, int index);
