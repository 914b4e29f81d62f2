#pragma once
// What the main view and the frame ask of the image viewer's and the patient browser's panels. The panels
// live in the higher libraries viewer/ and browser/; the program registers a factory that makes them, and the
// view holds them only through these interfaces.
#include <QPoint>
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;
class CViriVedozaView;

// The viewer toolbar.
class IToolbarPanel {
public:
    virtual ~IToolbarPanel() = default;
    virtual QWidget* Widget() = 0;
    // The normal row (full 1), or the compact layout of the full-screen view (0,0,1) and the compare view (0,1,0);
    // the view calls (1,0,0) or (1,1,0) when it leaves them.
    virtual void UpdateButtonsForView(int full, int showLayoutButton, int showExitButton) = 0;
};

// The grid of image panes.
class IImageGridPanel {
public:
    virtual ~IImageGridPanel() = default;
    virtual QWidget* Widget() = 0;
    virtual void SetLayout(int cols, int rows, int flag1, int flag2) = 0;
    virtual int Columns() const = 0;
    virtual int Rows() const = 0;
    // The remembered layout, (-1, -1) when none.
    virtual QPoint RememberedLayout() const = 0;
    // The layout kept for tab page 11.
    virtual QPoint Tab11Layout() const = 0;
    // Set when the main tab window selected tab 2.
    virtual bool Tab2Selected() const = 0;
    // The pane created last, null before any.
    virtual QWidget* LastCreatedPane() const = 0;
};

// The main tab window (centre).
class IMainTabPanel {
public:
    virtual ~IMainTabPanel() = default;
    virtual QWidget* Widget() = 0;
    virtual void ShowTabs(bool show) = 0;
    virtual bool TabsVisible() const = 0;
    // Switches the visible page (0 to 11); the view passes 0, 0.
    virtual void SelectTab(int index, int a, int b) = 0;
    virtual void LayoutTabs() = 0;
    virtual int CurrentTab() const = 0;
    // Set while a view mode hides the tabs.
    virtual int SingleMode() const = 0;
    virtual void SetSingleMode(int on) = 0;
};

// The patient search form: worklist polling, the periodic list refresh and the new-exam list.
class IPatSearchPanel {
public:
    virtual ~IPatSearchPanel() = default;
    virtual QWidget* Widget() = 0;
    // Interval in seconds; no polling without a positive interval.
    virtual void StartWorklistTimer(int seconds) = 0;
    virtual void StopWorklistTimer() = 0;
    virtual bool IsWorklistTimerActive() const = 0;
    virtual int WorklistIntervalMs() const = 0;
    virtual void StartRefreshThread(int seconds) = 0;
    // Ends the refresh and waits (bounded) for a pass's statement on the main connection.
    virtual void StopRefreshThread() = 0;
    virtual bool IsRefreshActive() const = 0;
    virtual int RefreshIntervalMs() const = 0;
    // Drops a patient search still running and waits (bounded) for its statement on the main connection.
    virtual void StopSearch() = 0;
    // Appends the orders of the order numbers of a new-exam notice (separated by ";") to the reservation list.
    virtual void ShowOrdersByApplyNo(const QString& applyNoList) = 0;
    virtual QStringList ListedOrders() const = 0;
};

// The patient registration form.
class IPatInputPanel {
public:
    virtual ~IPatInputPanel() = default;
    virtual QWidget* Widget() = 0;
    // Fills the doctor box from the staff table over the view's main connection (once the view's start-up is done).
    virtual void LoadStaffList() = 0;
    // The doctor box's entries.
    virtual QStringList StaffList() const = 0;
};

// The panels of one main view. The four top-level ones are children of the view; the others lie inside them.
struct ViewPanels {
    QWidget* searchWnd = nullptr;         // left: search and registration forms
    QWidget* thumbWnd = nullptr;          // right: thumbnail strip
    IMainTabPanel* mainWnd = nullptr;     // centre: tab pages with the selected patient and the viewer form
    IToolbarPanel* toolbar = nullptr;     // top or left: the viewer toolbar
    IImageGridPanel* imageGrid = nullptr;
    QWidget* imageViewForm = nullptr;
    QWidget* selPatForm = nullptr;
    IPatSearchPanel* patSearch = nullptr;
    IPatInputPanel* patInput = nullptr;
    // Stops the order listener the search window runs; the view calls it before it closes its connections.
    std::function<void()> stopOrderListener;
    // The chart number of the selected-patient panel's current patient, empty when none (GUI thread).
    std::function<QString()> currentPatientId;

    bool IsComplete() const
    {
        return searchWnd && thumbWnd && mainWnd && toolbar && imageGrid && imageViewForm && selPatForm && patSearch
               && patInput;
    }
};

// Makes the panels as children of the view. The program registers it at start-up.
using ViewPanelFactory = std::function<ViewPanels(CViriVedozaView* view)>;
void SetViewPanelFactory(ViewPanelFactory factory);
const ViewPanelFactory& GetViewPanelFactory();
