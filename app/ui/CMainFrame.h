#pragma once
// The single top-level window around the main view, and the registry through which the panels find each other.
#include <QByteArray>
#include <QMainWindow>
#include <QString>
#include <atomic>
#include <functional>

class CViriVedozaView;
class IImageGridPanel;
class IPatSearchPanel;
class IPatInputPanel;
class IToolbarPanel;
class QMenu;

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit CMainFrame(QWidget* parent = nullptr);
    ~CMainFrame() override;

    // Builds the frame, creates the view as its central widget and runs the view's first update.
    // False when the window could not be built.
    bool LoadFrame();
    // Shows the frame as at start-up: maximised, and over the screen's free area where no window manager
    // maximises it.
    void ShowAtStartUp();

    // The frame of the user-interface thread, or null.
    static CMainFrame* Instance();

    // Handlers of the outside messages (the local socket server routes them here).
    long OnProjectSavedNotification(quintptr wParam, qintptr lParam);
    long OnTesk3DOpen(quintptr wParam, qintptr lParam);
    bool OnCopyData(quintptr wParam, quint32 dwData, const QByteArray& data);
    // Routes a registered message by its name; unregistered names are ignored.
    long OnRegisteredMessage(const QString& name, quintptr wParam, qintptr lParam);

    // The frame's own handle as outside senders see it in wParam.
    quintptr FrameHandle() const;

    // Close handling: false when the user chose to stay.
    bool OnClose();

    // Menu texts by position (tests read them).
    QMenu* ProgramMenu() const { return m_menuProgram; }
    QMenu* ImageMenu() const { return m_menuImage; }
    QMenu* HelpMenu() const { return m_menuHelp; }

    // Called with the new view before its first update (tests point it at scratch databases).
    std::function<void(CViriVedozaView*)> m_prepareView;
    // Result of the view's first update.
    bool m_bViewReady = false;

    // Finds a running process that has the outside 3D module loaded. Replaceable by tests.
    std::function<bool()> m_findOutside3DModule;

    // Set by "Tesk3DOpen" on the GUI thread; the own viewer's waiting job reads and clears it.
    std::atomic<int> m_bTesk3DOpened{0};
    CViriVedozaView* m_pView = nullptr;
    QString m_strNewExamApplyNo;

    // The view's panels, through which the panels find each other; null until the view's first update made them.
    IImageGridPanel* ImageViewWnd() const;
    QWidget* ImageViewForm() const;
    QWidget* ImageWnd() const;  // the pane created last
    QWidget* ThumbWnd() const;
    QWidget* SelPatForm() const;
    IPatSearchPanel* PatSearchForm() const;
    IPatInputPanel* PatInputForm() const;
    IToolbarPanel* ToolbarDlg() const;

protected:
    void closeEvent(QCloseEvent* e) override;
    bool event(QEvent* e) override;

private:
    void PreCreateWindow();
    // The smallest frame is 1020 by 800, less where the screen's free area is smaller.
    void FitMinimumToScreen();
    bool OnCreate();
    void OnCommand(int id);

    CViriVedozaView* m_pOwnedView = nullptr;
    QMenu* m_menuProgram = nullptr;
    QMenu* m_menuImage = nullptr;
    QMenu* m_menuHelp = nullptr;
    bool m_bClosed = false;
    bool m_bWatchingScreen = false;
    class ExternalMessageServer* m_pMsgServer = nullptr;
};

// The frame of a panel's window, else the frame of the user-interface thread; null before the frame exists.
CMainFrame* FindMainFrame(QWidget* w);

// True when a running process has the outside 3D module ("VURA3DModule.exe") loaded and can be opened.
bool IsOutside3DModuleRunning();
