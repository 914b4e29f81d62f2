#pragma once
// The main view: owns the panels, the main database connection, the configuration record and the
// long-running workers, and runs the program's first update and its orderly shutdown.
#include "CONFIG_INFO.h"

#include <QString>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <memory>
#include <thread>

class CMainFrame;
class CSWSearchWnd;
class CSWThumbWnd;
class CSWMainWnd;
class CToolbarDlg;
class QMenu;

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

    // Window procedure for the view's own messages; other ids return 0 and do nothing.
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

    // Panels (null before the first update created them).
    CSWSearchWnd* SearchWnd() const { return m_pSearchWnd; }
    CSWThumbWnd* ThumbWnd() const { return m_pThumbWnd; }
    CSWMainWnd* MainWnd() const { return m_pMainWnd; }
    CToolbarDlg* ToolbarDlg() const { return m_pToolbarDlg; }

    CMainFrame* m_pFrame = nullptr;
    CONFIG_INFO m_Cfg;

    int m_bDBConnected = 0;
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
    // Text (section, index) of the refusal for the first busy flag set; {-1,-1} when none.
    std::pair<int, int> BusyRefusalText() const;

    // Retention run flags, cleared first at shutdown.
    std::atomic<int> m_bProjectCleanupRun{0};
    std::atomic<int> m_bDeleteByDaysRun{0};
    std::atomic<int> m_bDeleteByYearsRun{0};
    std::atomic<int> m_bViewerWatchRun{0};

    int m_bSingleImageMode = 0;
    int m_bViewerOnlyMode = 0;
    int m_nSavedLayoutX = 0;
    int m_nSavedLayoutY = 0;
    int m_nSavedTab = 0;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    bool event(QEvent* e) override;

private:
    void CreatePanels();

    CSWSearchWnd* m_pSearchWnd = nullptr;
    CSWThumbWnd* m_pThumbWnd = nullptr;
    CSWMainWnd* m_pMainWnd = nullptr;
    CToolbarDlg* m_pToolbarDlg = nullptr;
    int m_nProjectSavedTimer = 0;
    bool m_bDestroyed = false;
};
