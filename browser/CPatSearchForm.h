#pragma once
// Patient search form (dialog 101), a page of the search window: search criteria and the free search, the today
// and week lists, the background refresh that adds patients registered or captured elsewhere, the reservation
// (order) area with its search by chart number, and the on-screen keypad and keyboard program of touch screens.
// Every list it fills is the selected-patient panel's patient list.
#include "JobRunner.h"
#include "OrderData.h"
#include "OrderDesk.h"
#include "PatientData.h"
#include "SearchKinds.h"
#include "SharedRecords.h"
#include "ViewPanels.h"

#include <QDate>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

class CDBConnection;
class CImageViewWnd;
class CKeyPadDlg;
class CSelPatForm;
class CSWMainWnd;
class CViriVedozaView;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;
class QTreeWidget;

class CPatSearchForm : public QWidget, public IPatSearchPanel {
    Q_OBJECT
public:
    explicit CPatSearchForm(QWidget* parent = nullptr);
    ~CPatSearchForm() override;

    // ---- IPatSearchPanel ----
    QWidget* Widget() override { return this; }
    // The order polling belongs to the order desk (nothing without one).
    void StartWorklistTimer(int seconds) override;
    void StopWorklistTimer() override;
    bool IsWorklistTimerActive() const override;
    int WorklistIntervalMs() const override;
    // Starts the background refresh: a pass every `seconds` (the first after 5 s).
    void StartRefreshThread(int seconds) override;
    bool IsRefreshActive() const override;
    int RefreshIntervalMs() const override;
    // Appends the orders of a list of order numbers separated by ";" (a new-exam notice) to the reservation list.
    void ShowOrdersByApplyNo(const QString& applyNoList) override;
    // The order numbers (column 3) of the reservation list, top to bottom.
    QStringList ListedOrders() const override;

    // ---- reservation list: the order desk's commands (nothing without a desk) ----
    // Refills the list for the date range of pickers 1013 and 1016; false when it could not.
    bool SearchReserveList();
    void OnBnClickedReserveDelete();                 // button 1024
    void OnNMDblclkReserveList(int item);            // double click on row item
    void OnBnClickedReserveSearch();                 // button 1015, "[IPC_ORDERLIST]"
    bool SelectPatientFromChart();                   // "[IPC_SELECT_PATIENT_CHART]"
    // Takes the running flag of an order-intake run: false when a run holds it already. One atomic step, since
    // runs start on the GUI thread and on the polling job.
    bool TryBeginReserveRun();
    void EndReserveRun();
    IOrderDesk* OrderDesk() const { return m_pOrderDesk.get(); }
    void SetOrderDesk(std::unique_ptr<IOrderDesk> desk);
    // Empties the list and inserts each row at the top, so rows read highest order number first end in ascending
    // order from the top.
    void FillReserveList(const std::vector<ORDER_ROW>& rows);

    // ---- reservation rows ----
    // The first reservation-list row (from the top) whose order number (column 3) is applyNo gets the four
    // texts in columns 0..3; without such a row the list stays as it is.
    void UpdateReserveItem(const QString& id, const QString& name, const QString& examName, const QString& applyNo);

    // ---- wiring (the program's panel factory; tests set what they need) ----
    void SetView(CViriVedozaView* view) { m_pView = view; }
    void SetSelPatForm(CSelPatForm* form) { m_pSelPat = form; }
    void SetTabs(CSWMainWnd* tabs) { m_pTabs = tabs; }
    void SetGrid(CImageViewWnd* grid) { m_pGrid = grid; }
    // Without a view (tests): the connection to use.
    void SetDatabase(CDBConnection* db) { m_pDB = db; }
    // The view's main connection, else the one set; null when neither.
    CDBConnection* Database() const;
    // The view's connection to the reservation database while it is connected, else the one set; null when neither.
    CDBConnection* ReservationDatabase() const;
    void SetReservationDatabase(CDBConnection* db) { m_pReservationDB = db; }
    CViriVedozaView* View() const { return m_pView; }
    CSWMainWnd* Tabs() const { return m_pTabs; }
    CSelPatForm* SelPatForm() const { return m_pSelPat; }
    // Controls by their template ids (dialog 101); null for others.
    QWidget* Control(int id) const;
    QTreeWidget* ReserveList() const { return m_listReserve; }
    CKeyPadDlg* KeyPad() const { return m_pKeyPad; }

    // ---- window (CPatSearchForm.cpp) ----
    // The start-up step posted by the constructor: today's list with the study-date box ticked for it.
    void OnInitDone();
    void OnBnClickedUseStudyDate();
    void OnBnClickedDetail();
    void OnDtnDatetimechangeBirthDate();
    // Writes the reservation list's four column widths to [LAYOUT].
    void SaveReserveColumnWidths();

    // ---- free search (CPatSearchForm_Search.cpp) ----
    // Starts the search of the form's fields; its query runs as a job and its rows fill the patient list when it
    // ends. A search started while another runs replaces it: only the newest one's outcome is shown.
    void OnBnClickedSearch();
    // A search started here has not shown its outcome yet.
    bool IsSearchRunning() const { return m_searchJob.IsValid(); }
    void StopSearch() override;
    void OnBnClickedExtendedSearch();
    // m_bAllImage and the nine kind flags from [ExtendedSearch]; button 1022 shows the filter's mark.
    void LoadExtendedSearchFilter();
    // The TYPE_CODEs of the kinds the filter selects; empty when every image counts (All Image, or no kind set).
    QStringList ImageTypeCodes() const;
    // The study-date range of pickers 1010 and 1012 (the earlier one first, "yyyyMMdd") when box 1011 is ticked;
    // false (both empty) when it is not.
    bool StudyDateRange(QString* from, QString* to) const;
    void ClearSearchFields();

    // ---- today, week and refresh (CPatSearchForm_Lists.cpp) ----
    void OnBnClickedToday();
    void OnBnClickedWeek();
    // Ends the refresh: wakes it from its wait, lets a pass in progress end, waits for it (bounded).
    void StopRefreshThread() override;
    // One refresh pass run here and now (the background refresh runs the same steps, its query off this thread).
    void RefreshTodayList();

    // ---- reservation search by chart number (CPatSearchForm_Search.cpp) ----
    void OnBnClickedIdSearch();
    void SearchReserveById();

    // ---- field input and on-screen keyboards (CPatSearchForm_Input.cpp) ----
    void OnBnClickedChartNoKeyboard();
    void OnBnClickedNameKeyboard();
    void OnBnClickedPhoneKeyboard();
    // Double click or middle click: the field's keyboard program or keypad on or off.
    void ToggleOnScreenInput(QLineEdit* field);

    // ---- shared steps (CPatSearchForm.cpp) ----
    // The view's busy flags: false, with its message shown, when a capture import or reconstruction runs.
    bool PassBusyGate();
    // The age from the record's birth date; when it differs, the record and its patient row take it. Birth dates
    // that are not eight digits of a real date are left alone. today: the caller's, read once per list (the clock's
    // local date costs more than the rest of a row).
    void WriteBackAge(PATIENT_TABLE& record, const QDate& today);
    void WriteBackAge(PATIENT_TABLE& record) { WriteBackAge(record, Today()); }
    // The panel reconnects and drops its images (a search found nobody or failed).
    void ResetPatientPanel();
    // The main tab window's first page.
    void ShowPatientPage();
    // Today as the program's clock gives it.
    static QDate Today();

    // ---- state ----
    int m_bSearching = 0;
    // An order-intake run is running (read by the today list and the refresh too).
    int m_bReserveSearching = 0;
    int m_bBirthDateChanged = 0;
    int m_bDetailShown = 1;
    int m_bClosing = 0;
    int m_bRefreshRunning = 0;
    int m_nRefreshIntervalMs = 0;
    int m_bAllImage = 0;
    int m_nKindFlags[kSearchKindCount] = {};
    int m_nEnterTarget = 0;
    int m_nScrollLine = 95;
    int m_nScrollPos = 0;
    int m_nScrollPage = 0;
    int m_nScrollRange = 0;

signals:
    // The current search's outcome is on screen (its rows, nobody found, or its error), or a today or week list
    // or a stop dropped it. A search replaced by a newer one ends without it.
    void SearchFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;   // CPatSearchForm_Input.cpp
    void timerEvent(QTimerEvent* e) override;                 // CPatSearchForm_Input.cpp
    void resizeEvent(QResizeEvent* e) override;               // CPatSearchForm.cpp
    void paintEvent(QPaintEvent* e) override;                 // CPatSearchForm.cpp

private:
    void BuildControls();          // CPatSearchForm.cpp
    void LayoutControls();         // CPatSearchForm.cpp
    void InstallInputHandlers();   // CPatSearchForm_Input.cpp, called at the end of the constructor
    void ScheduleRefreshPass(int delayMs); // CPatSearchForm_Lists.cpp

    // ---- window layout and scrolling (CPatSearchForm.cpp) ----
    int ContentHeight() const;     // H: the bottom of button 1015, unscrolled
    void UpdateScrollRange();      // the bar's range and page from H and the client height
    void ScrollTo(int pos);        // moves the controls to scroll position pos
    // ---- free search (CPatSearchForm_Search.cpp) ----
    // The search of the form's fields as one patient search; clears m_bBirthDateChanged once used.
    PATIENT_SEARCH BuildPatientSearch();
    // A finished search's rows, or its failure, on screen as the form shows them.
    void ShowSearchOutcome(bool ok, const QString& error, std::vector<PATIENT_TABLE>& rows);
    // Ends the searching state; a job still running keeps going, its outcome is dropped.
    void EndSearch();
    // A today or week list replaces a search still running.
    void DropSearch();
    tz::JobHandle m_searchJob;
    // Every search job whose statement may still run (the replaced ones too).
    std::vector<tz::JobHandle> m_searchJobs;
    // Raised by every search and every drop, so only the newest search's outcome is shown.
    int m_nSearchGeneration = 0;

    CViriVedozaView* m_pView = nullptr;
    CSelPatForm* m_pSelPat = nullptr;
    CSWMainWnd* m_pTabs = nullptr;
    CImageViewWnd* m_pGrid = nullptr;
    CDBConnection* m_pDB = nullptr;
    CDBConnection* m_pReservationDB = nullptr;
    std::unique_ptr<IOrderDesk> m_pOrderDesk;

    // Controls, by template id.
    QTreeWidget* m_listReserve = nullptr;   // 1014
    QLineEdit* m_editChartNo = nullptr;     // 1017
    QLineEdit* m_editName = nullptr;        // 1008
    QLineEdit* m_editPhone = nullptr;       // 1009
    QLineEdit* m_editResidentNo = nullptr;  // 1020
    QLineEdit* m_editDoctor = nullptr;      // 1021
    QLineEdit* m_editAge = nullptr;         // 1023
    QLineEdit* m_editIdSearch = nullptr;    // 1397
    QDateEdit* m_dateBirth = nullptr;       // 1467
    QDateEdit* m_dateStudyFrom = nullptr;   // 1010
    QDateEdit* m_dateStudyTo = nullptr;     // 1012
    QDateEdit* m_dateReserveFrom = nullptr; // 1013
    QDateEdit* m_dateReserveTo = nullptr;   // 1016
    QCheckBox* m_checkStudyDate = nullptr;  // 1011
    QComboBox* m_comboSex = nullptr;        // 1002
    QScrollBar* m_scrollBar = nullptr;
    std::map<int, QWidget*> m_controls;     // every control, by id (labels and groups included)

    CKeyPadDlg* m_pKeyPad = nullptr;        // made hidden on first need

    // The background refresh: a single-shot timer waits between passes; each pass's query is a job of the job
    // runner whose rows come back to this thread.
    class QTimer* m_refreshTimer = nullptr;
    tz::JobHandle m_refreshJob;

    // ---- today, week and refresh (CPatSearchForm_Lists.cpp) ----
    // The rows of a today or week list that pass the kind filter, each with its age written back and, with
    // repairMatch, its match flag mended. False when a per-patient query failed (panel reset, message shown).
    bool PassingRows(std::vector<PATIENT_TABLE>& rows, bool repairMatch, std::vector<PATIENT_TABLE>* passing);
    // The end of a today or week list: its failure message, or the rows that pass (PassingRows) on the patient
    // page, the panel reset when none does. False when it ended before the patient list was filled.
    bool ShowQuickList(bool ok, const QString& error, std::vector<PATIENT_TABLE>& rows, bool repairMatch,
                       bool filtered);
    void OnRefreshTimer();
    // Something a pass must not run beside: a search, a capture program, an image load, a busy view.
    bool RefreshMustWait() const;
    // A refresh pass's rows into the patient list: the ones not listed yet, at its end, the selection kept.
    void AppendRefreshRows(std::vector<PATIENT_TABLE>& rows);
    // After a background pass: the refresh ends, or the next pass is scheduled.
    void ContinueRefresh();
    bool m_bFirstRefreshWait = false;
    bool m_bRefreshPassRunning = false;
    // Raised by every stop, so the rows of a pass started before it are dropped.
    int m_nRefreshGeneration = 0;
    QMetaObject::Connection m_refreshTick;
    // ---- field input and on-screen keyboards (CPatSearchForm_Input.cpp) ----
public:
    // When set, Enter runs this with m_nEnterTarget instead of the search (1017) or the ID search (1397).
    std::function<void(int target)> m_fnEnterAction;

private:
    // The three fields with an on-screen input, and their key in Keyboard.ini; null for any other widget.
    const char* KeyboardKeyOf(const QWidget* field) const;
    // The field's key is not 0: the keyboard program serves it; else the keypad.
    bool UsesKeyboardProgram(const QLineEdit* field) const;
    // The keyboard buttons' variant of the toggle: a running program is left alone, the name edit is not focused first.
    void OnKeyboardButton(QLineEdit* field);
    void StartKeyboardProgram(QLineEdit* field, bool focusFirst);
    void ToggleKeyPad(QLineEdit* field);
    bool HandleInputKey(class QKeyEvent* key);
    bool HandleInputMouse(QWidget* watched, class QMouseEvent* mouse);
    void OnFieldFocusIn(QWidget* control);
    std::map<int, int> m_focusTimers;  // the running focus timers: own id -> QObject timer id
public:
    // A focus timer is still waiting to move the focus (tests wait for none before their next step).
    bool HasFocusTimers() const { return !m_focusTimers.empty(); }
private:
    // ---- end field input ----
};
