/*
 * Builds the main window around one central view and routes commands and outside messages to it.
 * LoadFrame sets the title, then the menus and the message server, then the view. Menu actions and
 * WM_COMMAND events meet in OnCommand, while messages from other programs enter through the
 * server's callback. Most of this is passed on through m_pView, which can still be null, so each
 * use tests it first. Closing asks OnClose for consent before the view is shut down.
 */
#include "CMainFrame.h"
#include "AppMessages.h"
#include "CViriVedozaView.h"
#include "ExternalMessages.h"
#include "AppConfig.h"
#include "SysUtil.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "Process.h"
#include "WindowMessage.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QWindow>

namespace {
// A QPointer turns null by itself when the frame is destroyed, so Instance() does not return a
// dangling pointer. A frame constructed later replaces the earlier one.
QPointer<CMainFrame> g_frame;
constexpr QSize kMinimumFrame(1020, 800);

// Reads the INI on each call. A missing entry counts as KOREA, so such an installation gets the
// Korean menu layout.
QString Lang()
{
    return GetPrivateProfileString(QStringLiteral("LOCAL"), QLatin1String(kLanguageKey), QStringLiteral("KOREA"),
                                   GetMainIniPath());
}

bool ZulmoraChina()
{
    return Lang() == QLatin1String("CHINA") &&
           GetPrivateProfileInt(QStringLiteral("DISPLAY"), QStringLiteral("ZulmoraInfo"), 0, GetMainIniPath()) != 0;
}
}  // namespace

CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent)
{
    setObjectName("MainFrame");
    g_frame = this;
    // The check is replaceable, and may be emptied: OnClose tests it before calling.
    m_findOutside3DModule = &IsOutside3DModuleRunning;
}

// The view is still alive here, as Qt deletes child widgets only after this body. After a normal
// close, closeEvent has already called OnDestroy, so that method has to accept a second call.
CMainFrame::~CMainFrame()
{
    if (auto* view = qobject_cast<CViriVedozaView*>(centralWidget()))
        view->OnDestroy();
}

CMainFrame* CMainFrame::Instance()
{
    return g_frame.data();
}

// A dialog is its own top-level window, so the cast fails for widgets inside one and the global
// frame is used, as it is for a null widget. The result is null when no frame exists.
CMainFrame* FindMainFrame(QWidget* w)
{
    if (w) {
        if (auto* f = qobject_cast<CMainFrame*>(w->window()))
            return f;
    }
    return CMainFrame::Instance();
}

// This and the accessors below return null until m_pView is set, so callers must test the result.
IImageGridPanel* CMainFrame::ImageViewWnd() const { return m_pView ? m_pView->Panels().imageGrid : nullptr; }
QWidget* CMainFrame::ImageViewForm() const { return m_pView ? m_pView->Panels().imageViewForm : nullptr; }
QWidget* CMainFrame::ThumbWnd() const { return m_pView ? m_pView->Panels().thumbWnd : nullptr; }
QWidget* CMainFrame::SelPatForm() const { return m_pView ? m_pView->Panels().selPatForm : nullptr; }
IPatSearchPanel* CMainFrame::PatSearchForm() const { return m_pView ? m_pView->Panels().patSearch : nullptr; }
IPatInputPanel* CMainFrame::PatInputForm() const { return m_pView ? m_pView->Panels().patInput : nullptr; }
IToolbarPanel* CMainFrame::ToolbarDlg() const { return m_pView ? m_pView->Panels().toolbar : nullptr; }

QWidget* CMainFrame::ImageWnd() const
{
    IImageGridPanel* grid = ImageViewWnd();
    return grid ? grid->LastCreatedPane() : nullptr;
}

// Returns true even when the view's first update fails; that outcome is kept in m_bViewReady. The
// m_prepareView hook runs when the view is in place but not yet updated, the last point to adjust
// it before OnInitialUpdate.
bool CMainFrame::LoadFrame()
{
    PreCreateWindow();
    if (!OnCreate())
        return false;
    m_pOwnedView = new CViriVedozaView(this);
    setCentralWidget(m_pOwnedView);
    if (m_prepareView)
        m_prepareView(m_pOwnedView);
    m_bViewReady = m_pOwnedView->OnInitialUpdate();
    return true;
}

void CMainFrame::PreCreateWindow()
{
    setWindowTitle(ZulmoraChina() ? QStringLiteral("Zul-Zirure") : QStringLiteral("Tesk-Zirure"));
    FitMinimumToScreen();
}

void CMainFrame::FitMinimumToScreen()
{
    const QScreen* s = screen();
    if (!s) {
        setMinimumSize(kMinimumFrame);
        return;
    }
    // On a smaller screen (1366 by 768 is common) a larger minimum would push the lower panels off the screen.
    // The title bar and borders need their room too; they are known once the window is framed.
    const QSize frame = frameGeometry().size() - geometry().size();
    // boundedTo takes the smaller width and height separately. With a free area of 1366 by 728 and
    // a frame of 10 by 40, 1356 by 688 remains and the minimum becomes 1020 by 688.
    setMinimumSize(kMinimumFrame.boundedTo(s->availableGeometry().size() - frame));
}

void CMainFrame::ShowAtStartUp()
{
    FitMinimumToScreen();
    // Without a window manager nothing maximises the window: it takes the screen's free area itself.
    if (const QScreen* s = screen())
        setGeometry(s->availableGeometry());
    showMaximized();
}

bool CMainFrame::OnCreate()
{
    const bool korean = (Lang() == QLatin1String("KOREA"));
    QMenuBar* bar = menuBar();
    m_menuProgram = bar->addMenu(GetMultiString(14, 0));
    m_menuImage = bar->addMenu(GetMultiString(14, 1));
    m_menuHelp = bar->addMenu(GetMultiString(14, 2));
    m_menuProgram->setObjectName("menuProgram");
    m_menuImage->setObjectName("menuImage");
    m_menuHelp->setObjectName("menuHelp");

    // Ties each entry to its command id, so a new menu entry needs only an id that OnCommand or
    // the view handles.
    auto add = [this](QMenu* menu, int id, const QString& text) {
        QAction* a = menu->addAction(text);
        a->setData(id);
        connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
        return a;
    };
    add(m_menuProgram, ID_PROGRAM_SETTINGS, GetMultiString(14, 3));
    if (korean) {
        add(m_menuProgram, ID_PROGRAM_HISTORY, QStringLiteral("기록"));
        add(m_menuProgram, ID_APP_EXIT_CMD, GetMultiString(14, 4));
    } else {
        add(m_menuProgram, ID_APP_EXIT_CMD, GetMultiString(14, 4));
        m_menuProgram->addSeparator();
    }
    add(m_menuImage, ID_IMAGE_IMPORT, GetMultiString(14, 5));
    add(m_menuImage, ID_IMAGE_EXPORT, GetMultiString(14, 6));
    add(m_menuImage, ID_IMAGE_MOVE, GetMultiString(14, 8));
    add(m_menuHelp, ID_APP_ABOUT_CMD, ZulmoraChina() ? QStringLiteral("Zul-Zirure 信息") : GetMultiString(14, 7));

    // The callback's result is the reply value: 1 or 0 for copied data, the handler's own result
    // for a registered message. The frame is the server's parent and deletes it.
    m_pMsgServer = new ExternalMessageServer([this](const ExternalMessage& m) -> long {
        if (m.kind == ExternalMessage::CopyData)
            return OnCopyData(m.wParam, m.dwData, m.data) ? 1 : 0;
        return OnRegisteredMessage(m.name, m.wParam, m.lParam);
    }, this);
    // Outside programs cannot reach a second instance; the program still runs without the socket.
    m_pMsgServer->Listen(ExternalMessageSocketName());
    return true;
}

void CMainFrame::OnCommand(int id)
{
    switch (id) {
    case ID_APP_EXIT_CMD:
        close();
        return;
    case ID_APP_ABOUT_CMD:
        // Called by name, so the application's class need not be known here; OnAppAbout must be a
        // slot or otherwise invokable.
        QMetaObject::invokeMethod(qApp, "OnAppAbout");
        return;
    default:
        // Other ids belong to the view and are dropped while it is not registered.
        if (m_pView)
            m_pView->OnCommand(id);
        return;
    }
}

quintptr CMainFrame::FrameHandle() const
{
    return quintptr(const_cast<CMainFrame*>(this)->winId());
}

// Compares the numbers behind the names. The test for 0 must come first: a known name that is not
// registered also gives 0, and an unknown message would then match it.
long CMainFrame::OnRegisteredMessage(const QString& name, quintptr wParam, qintptr lParam)
{
    const unsigned number = LookupRegisteredMessage(name);
    if (number == 0)
        return 0;  // not registered by the configured viewers
    if (number == LookupRegisteredMessage(QLatin1String(kMsgProjectSavedName)))
        return OnProjectSavedNotification(wParam, lParam);
    if (number == LookupRegisteredMessage(QLatin1String(kMsgTesk3DOpenName)))
        return OnTesk3DOpen(wParam, lParam);
    return 0;
}

// wParam carries the sender's window handle. A notice with this frame's own handle is ignored,
// here and in OnTesk3DOpen, so the program does not react to itself.
long CMainFrame::OnProjectSavedNotification(quintptr wParam, qintptr)
{
    if (wParam != FrameHandle() && m_pView)
        m_pView->SendViewMessage(WM_PROJECT_SAVED, 0, 0);
    return 0;
}

long CMainFrame::OnTesk3DOpen(quintptr wParam, qintptr)
{
    if (wParam != FrameHandle())
        m_bTesk3DOpened = 1;
    return 0;
}

bool CMainFrame::OnCopyData(quintptr, quint32 dwData, const QByteArray&)
{
    if (dwData != COPYDATA_NEW_EXAM)
        return false;
    // The numbers travel through the configuration file, which the sender writes first; before the view
    // registered there is no record to read the path from, so the notice is dropped.
    if (!m_pView)
        return false;
    // Stored before the message is sent, so the number is ready when the view handles WM_NEW_EXAM.
    m_strNewExamApplyNo = GetPrivateProfileString(QStringLiteral("New Exam"), QStringLiteral("ApplyNO"), QString(),
                                                  m_pView->m_Cfg.m_strIniPath).left(1024);
    m_pView->SendViewMessage(WM_NEW_EXAM, 0, 0);
    return true;
}

// Returns false only when the user answers No to the question about the running viewer. The close
// notice goes out after that, so a refused close announces nothing.
bool CMainFrame::OnClose()
{
    if (m_findOutside3DModule && m_findOutside3DModule()) {
        const int r = MessageBox(this,
            QStringLiteral("KODAK 뷰어가 실행되어 있습니다\r\nTesk-zirure가 종료되면 뷰어에서는 캡쳐기능을 사용할 수 없습니다.\n종료하시겠습니가?"),
            QStringLiteral("실행중"), MB_YESNO);
        if (r == IDNO)
            return false;
    }
    if (m_pView)
        m_pView->SendIPCMessage(QStringLiteral("[IPC_CHDB_CLOSE]"));
    return true;
}

bool CMainFrame::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::Show:
        // windowHandle() is null until the native window exists. The flag keeps a later Show from
        // connecting screenChanged a second time.
        if (!m_bWatchingScreen && windowHandle()) {
            m_bWatchingScreen = true;
            const auto follow = [this](QScreen* s) {
                // Moving back to an earlier screen runs this again; the unique connection keeps
                // one call per change.
                connect(s, &QScreen::availableGeometryChanged, this, &CMainFrame::FitMinimumToScreen,
                        Qt::UniqueConnection);
                FitMinimumToScreen();
            };
            connect(windowHandle(), &QWindow::screenChanged, this, follow);
            // screenChanged reports only later moves, so the current screen is hooked up by hand.
            follow(windowHandle()->screen());
        }
        break;
    case QEvent::Move:
        // The window manager's frame arrives after the window is shown.
        FitMinimumToScreen();
        break;
    default:
        break;
    }
    if (e->type() == WindowMessageEvent::EventType()) {
        auto* m = static_cast<WindowMessageEvent*>(e);
        // The command id is in the low 16 bits: 0x10003 gives 3. Other window messages are
        // consumed here without action.
        if (m->message() == WM_COMMAND)
            OnCommand(int(m->wParam() & 0xFFFF));
        return true;
    }
    return QMainWindow::event(e);
}

void CMainFrame::closeEvent(QCloseEvent* e)
{
    // Once a close has been accepted, a further one passes without a second question or another
    // OnDestroy from here.
    if (m_bClosed) {
        e->accept();
        return;
    }
    if (!OnClose()) {
        e->ignore();
        return;
    }
    m_bClosed = true;
    // The view is destroyed with the frame whether or not its first update registered it.
    if (auto* view = qobject_cast<CViriVedozaView*>(centralWidget()))
        view->OnDestroy();
    e->accept();
}

// Looks through the processes for one with the module loaded and stops at the first match. If the
// list cannot be read it reports false, and the frame closes without asking.
bool IsOutside3DModuleRunning()
{
    std::vector<tz::ProcessEntry> procs;
    if (!tz::ListProcesses(&procs))
        return false;
    for (const auto& p : procs)
        if (IsModuleLoadedInProcess(p.pid, QStringLiteral("VURA3DModule.exe")))
            return true;
    return false;
}
