#pragma once
// The patient and image browser's panels as the main view creates them.
#include <QWidget>

class QTabWidget;
class QTimer;
class QListWidget;
class QScrollArea;
class CImageViewForm;
class CDBConnection;

// Patient search form: worklist polling and the periodic patient-list refresh.
class CPatSearchForm : public QWidget {
    Q_OBJECT
public:
    explicit CPatSearchForm(QWidget* parent = nullptr);
    void StartWorklistTimer(int seconds);
    void StopWorklistTimer();
    void StartRefreshThread(int seconds);
    bool IsWorklistTimerActive() const;
    int WorklistIntervalMs() const;
    bool IsRefreshActive() const;
    // Lists the orders of the application numbers of a new-exam notice (comma separated).
    void ShowOrders(const QString& applyNumbers);
    QStringList ListedOrders() const;
    int RefreshIntervalMs() const;
    int WorklistPolls() const { return m_nWorklistPolls; }
    int RefreshCount() const { return m_nRefreshes; }
signals:
    void worklistPoll();
    void refreshList();
private:
    QTimer* m_worklistTimer = nullptr;
    QTimer* m_refreshTimer = nullptr;
    QListWidget* m_list = nullptr;
    int m_nWorklistPolls = 0;
    int m_nRefreshes = 0;
};

// Patient registration form.
class CPatInputForm : public QWidget {
    Q_OBJECT
public:
    explicit CPatInputForm(QWidget* parent = nullptr);
    // Fills the doctor list from the staff table.
    void LoadStaffList(CDBConnection& db);
    QStringList StaffList() const;
private:
    class QComboBox* m_staff = nullptr;
};

// Selected-patient panel; a right click in its image list asks the view for the image-management menu.
class CSelPatForm : public QWidget {
    Q_OBJECT
public:
    explicit CSelPatForm(QWidget* parent = nullptr);
protected:
    void contextMenuEvent(QContextMenuEvent* e) override;
};

// Search panel (left): the search and registration forms.
class CSWSearchWnd : public QWidget {
    Q_OBJECT
public:
    explicit CSWSearchWnd(QWidget* parent = nullptr);
};

// Thumbnail strip (right), with border and vertical scroll bar.
class CSWThumbWnd : public QWidget {
    Q_OBJECT
public:
    explicit CSWThumbWnd(QWidget* parent = nullptr);
private:
    QScrollArea* m_scroll = nullptr;
};

// Main tab window (centre): twelve tab pages.
class CSWMainWnd : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTabCount = 12;
    explicit CSWMainWnd(QWidget* parent = nullptr);
    void ShowTabs(bool show);
    void SelectTab(int index, int a, int b);
    void LayoutTabs();
    bool TabsVisible() const;

    int m_bSingleMode = 0;
    int m_nCurTab = 0;
protected:
    void resizeEvent(QResizeEvent* e) override;
private:
    QTabWidget* m_tabs = nullptr;
    CImageViewForm* m_viewForm = nullptr;
};
