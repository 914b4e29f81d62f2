/*
 * Exercises the main frame and its view with real widgets: panel geometry, the two display modes,
 * menus, messages from other programs and closing. Most tests build a PanelFrame, which links
 * frame and view by hand, and replace checks on outside programs with function members. Outside
 * messages come in by two routes: a local socket whose requests end in the frame's handlers, and a
 * shared-memory channel whose texts end in the view. The test thread has to keep processing events
 * while it waits for either. Each test makes its TempHome before the frame, so the settings
 * outlive the widgets that use them.
 */
#include "UiTestCommon.h"

#include "AppMessages.h"
#include "CImageViewWnd.h"
#include "CSWMainWnd.h"
#include "CMainFrame.h"
#include "CPatSearchForm.h"
#include "CViriVedozaView.h"
#include "ExternalMessages.h"
#include "IpcChannel.h"
#include "CToolbarDlg.h"

#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QUuid>

namespace {
// A frame with a view whose panels exist, without a database.
struct PanelFrame {
    CMainFrame frame;
    // Not owned here: the frame is the view's parent and deletes it.
    CViriVedozaView* view = nullptr;
    PanelFrame(const QString& toolbarPos = "LEFT")
    {
        // Answers that no outside 3D module runs, so closing the frame raises no question. A test
        // that wants the question replaces this function.
        frame.m_findOutside3DModule = [] { return false; };
        view = new CViriVedozaView(&frame);
        frame.setCentralWidget(view);
        // The links go both ways: the frame finds the panels through m_pView, and the view gets
        // its frame through m_pFrame.
        frame.m_pView = view;
        view->m_pFrame = &frame;
        // Position and search width have to be set before OnSize, which computes the geometry from
        // them. A width of 245 gives a search panel 240 wide at x 5.
        view->m_Cfg.m_strFullScreenToolbarPos = toolbarPos;
        view->m_nSearchTabWidth = 245;
        view->CreatePanels();
        view->resize(1200, 900);
        view->ToolbarDlg()->Widget()->resize(1040, 60);
        // Called by hand because Qt holds back the resize events of a widget that is not shown
        // yet.
        view->OnSize();
    }
};

QString UniqueSocket()
{
    // A fresh name for each call keeps test runs on the same machine from answering each other's
    // messages.
    return "tz-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
}
}  // namespace

TEST(ViewLayout, OnSizeGeometryTable)
{
    TempHome home;
    // Worked for the first row: the thumbnails take 150 and a margin of 5 at the right, so they
    // start at 1200 - 155 = 1045. The tabs start at 250, after the search panel and a gap of 5,
    // and end at 1040, which leaves 790. Their height is 900 - 65 - 5 = 830. In single image mode
    // with the toolbar at the left, the tabs run from 65 to 1195, which is 1130 wide. An empty
    // thumb rectangle means that the row makes no claim about that panel.
    struct Case { const char* pos; int single; int viewerOnly; QRect toolbar, tabs; QRect thumb; };
    // W 1200, H 900, toolbar height T 60 (60 by 60 in the modes), search width S 245.
    const Case cases[] = {
        {"LEFT", 0, 0, {0, 0, 1040, 60}, {250, 65, 790, 830}, {1045, 5, 150, 890}},
        {"LEFT", 1, 0, {0, 0, 60, 900}, {65, 0, 1130, 900}, QRect()},
        {"TOP", 1, 0, {0, 0, 1050, 60}, {0, 60, 1050, 840}, QRect()},
        {"LEFT", 0, 1, {0, 0, 60, 900}, {65, 0, 985, 900}, {1045, 5, 150, 890}},
        {"TOP", 0, 1, {0, 0, 1050, 60}, {0, 60, 1050, 840}, {1045, 5, 150, 890}},
    };
    for (const Case& c : cases) {
        PanelFrame pf(c.pos);
        // No OnSize call follows the mode change, so the setter has to lay out the panels again by
        // itself.
        if (c.single)
            pf.view->SetSingleImageMode(1);
        if (c.viewerOnly)
            pf.view->SetViewerOnlyMode(1);
        EXPECT_EQ(pf.view->ToolbarDlg()->Widget()->geometry(), c.toolbar) << c.pos << c.single << c.viewerOnly;
        EXPECT_EQ(pf.view->MainWnd()->Widget()->geometry(), c.tabs) << c.pos << c.single << c.viewerOnly;
        if (!c.thumb.isNull()) {
            EXPECT_EQ(pf.view->ThumbWnd()->geometry(), c.thumb) << c.pos << c.single << c.viewerOnly;
        }
        if (!c.single && !c.viewerOnly) {
            EXPECT_EQ(pf.view->SearchWnd()->geometry(), QRect(5, 65, 240, 830));
        }
    }
}

TEST(ViewLayout, ModesHideAndRestorePanels)
{
    TempHome home;
    PanelFrame pf;
    // isVisible is false for every child of a hidden window, so the visibility checks below mean
    // something only once the frame is shown.
    pf.frame.show();
    auto* grid = dynamic_cast<CImageViewWnd*>(pf.frame.ImageViewWnd());
    ASSERT_NE(grid, nullptr);
    auto* toolbar = dynamic_cast<CToolbarDlg*>(pf.view->ToolbarDlg());
    ASSERT_NE(toolbar, nullptr);
    grid->SetLayout(3, 2, 0, 0);
    // The remembered 2 by 2 differs from the 3 by 2 set just before, so the column count after
    // leaving the mode tells which of the two came back.
    grid->m_nRememberCols = 2;
    grid->m_nRememberRows = 2;
    pf.view->SetSingleImageMode(1);
    EXPECT_FALSE(pf.view->SearchWnd()->isVisible());
    EXPECT_FALSE(pf.view->ThumbWnd()->isVisible());
    EXPECT_EQ(grid->m_nCols, 1);
    EXPECT_TRUE(toolbar->IsCompact());
    EXPECT_FALSE(pf.view->MainWnd()->TabsVisible());
    EXPECT_EQ(pf.view->MainWnd()->SingleMode(), 1);
    pf.view->SetSingleImageMode(0);
    EXPECT_TRUE(pf.view->SearchWnd()->isVisible());
    EXPECT_TRUE(pf.view->ThumbWnd()->isVisible());
    EXPECT_EQ(grid->m_nCols, 2);  // the remembered layout
    EXPECT_TRUE(pf.view->MainWnd()->TabsVisible());
    EXPECT_FALSE(toolbar->IsCompact());

    // Viewer-only mode restores differently: it saves the tab and grid it replaces and brings back
    // exactly those, here tab 3 and 4 by 3. While it is on, it selects tab 11 and lays the grid
    // out from m_nCompCols and m_nCompRows.
    pf.view->MainWnd()->SelectTab(3, 0, 0);
    grid->SetLayout(4, 3, 0, 0);
    grid->m_nCompCols = 2;
    grid->m_nCompRows = 1;
    pf.view->SetViewerOnlyMode(1);
    EXPECT_FALSE(pf.view->SearchWnd()->isVisible());
    EXPECT_TRUE(pf.view->ThumbWnd()->isVisible());
    EXPECT_EQ(pf.view->MainWnd()->CurrentTab(), 11);
    EXPECT_EQ(grid->m_nCols, 2);
    EXPECT_EQ(pf.view->m_nSavedLayoutX, 4);
    pf.view->SetViewerOnlyMode(0);
    EXPECT_EQ(pf.view->MainWnd()->CurrentTab(), 3);
    EXPECT_EQ(grid->m_nCols, 4);
    EXPECT_EQ(grid->m_nRows, 3);
    EXPECT_TRUE(pf.view->SearchWnd()->isVisible());
}

TEST(View, WithoutPanelFactoryTheViewStaysEmptyAndItsModesDoNothing)
{
    TempHome home;
    // The factory is shared by the whole process, so it must be put back before the test ends or
    // later tests would get no panels. The checks in between are EXPECTs, which do not leave the
    // test early.
    const ViewPanelFactory saved = GetViewPanelFactory();
    SetViewPanelFactory(nullptr);
    CMainFrame frame;
    auto* view = new CViriVedozaView(&frame);
    frame.setCentralWidget(view);
    frame.m_pView = view;
    EXPECT_FALSE(view->CreatePanels());
    // These calls have nothing to work on and must simply return.
    view->SetSingleImageMode(1);
    view->SetViewerOnlyMode(1);
    view->OnSize();
    EXPECT_EQ(view->MainWnd(), nullptr);
    EXPECT_EQ(frame.ImageViewWnd(), nullptr);
    EXPECT_EQ(frame.ImageWnd(), nullptr);
    // A factory that leaves a panel out counts as none.
    SetViewPanelFactory([](CViriVedozaView* v) {
        ViewPanels p;
        // The view is the parent, so this widget is cleaned up with it even though CreatePanels
        // refuses the incomplete set and SearchWnd stays null.
        p.searchWnd = new QWidget(v);
        return p;
    });
    EXPECT_FALSE(view->CreatePanels());
    EXPECT_EQ(view->SearchWnd(), nullptr);
    SetViewPanelFactory(saved);
    // Failed attempts leave nothing behind that blocks a later one on the same view.
    EXPECT_TRUE(view->CreatePanels());
    EXPECT_NE(frame.ImageWnd(), nullptr);
}

TEST(View, ProgramMenuCommandsOpenTheirDialogs)
{
    TempHome home;
    RecordBoxes boxes;
    PanelFrame pf;
    struct Case { int command; const char* dialog; };
    const Case cases[] = {{ID_PROGRAM_SETTINGS, "CConfigDlg"}, {ID_PROGRAM_HISTORY, "LogDlg"}};
    for (const Case& c : cases) {
        QString shown;
        // OnCommand does not return while its dialog is open, so the closing step is queued first
        // and runs inside the dialog's event loop. If no modal window is up at that moment, the
        // name stays empty and the check below fails.
        QTimer::singleShot(0, [&] {
            if (QWidget* w = QApplication::activeModalWidget()) {
                shown = QString::fromLatin1(w->metaObject()->className());
                w->close();
            }
        });
        pf.view->OnCommand(c.command);
        EXPECT_EQ(shown, QString::fromLatin1(c.dialog)) << c.command;
    }
}

TEST(Frame, MenusFollowTheLanguage)
{
    TempHome home;
    home.Set("LOCAL", "LANGUAGE(KOREA,JAPAN,USA,RUSSIA)", "KOREA");
    {
        CMainFrame frame;
        // LoadFrame makes the view itself, so this hook is how the test gets at it to set the
        // database name.
        frame.m_prepareView = [](CViriVedozaView* v) { v->m_strMainDatabase = "none"; };
        RecordBoxes boxes;
        home.Set("SERVER", "DBPORT", "1");
        frame.LoadFrame();
        const QList<QAction*> items = frame.ProgramMenu()->actions();
        ASSERT_EQ(items.size(), 3);
        EXPECT_EQ(items[0]->data().toInt(), ID_PROGRAM_SETTINGS);
        EXPECT_EQ(items[1]->text(), QStringLiteral("기록"));
        EXPECT_EQ(items[1]->data().toInt(), ID_PROGRAM_HISTORY);
        EXPECT_EQ(items[2]->data().toInt(), ID_APP_EXIT_CMD);
        EXPECT_EQ(frame.windowTitle(), "Tesk-Zirure");
        // The default offscreen screen (800 by 600) is smaller than the usual minimum, which then yields to it.
        EXPECT_EQ(frame.minimumSize(), QSize(1020, 800).boundedTo(frame.screen()->availableGeometry().size()));
        EXPECT_EQ(frame.ImageMenu()->actions()[2]->text(), GetMultiString(14, 8));
    }
    home.Set("LOCAL", "LANGUAGE(KOREA,JAPAN,USA,RUSSIA)", "JAPAN");
    CMainFrame frame;
    RecordBoxes boxes;
    frame.LoadFrame();
    // The Japanese menu also has three entries, but they are settings, exit and a separator, with
    // no history command. The size alone would not tell the two menus apart.
    const QList<QAction*> items = frame.ProgramMenu()->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->text(), GetMultiString(14, 3));
    EXPECT_EQ(items[1]->data().toInt(), ID_APP_EXIT_CMD);
    EXPECT_EQ(items[1]->text(), GetMultiString(14, 4));
    EXPECT_TRUE(items[2]->isSeparator());
    home.Set("LOCAL", "LANGUAGE(KOREA,JAPAN,USA,RUSSIA)", "CHINA");
    home.Set("DISPLAY", "ZulmoraInfo", "1");
    CMainFrame zul;
    zul.LoadFrame();
    EXPECT_EQ(zul.windowTitle(), "Zul-Zirure");
    EXPECT_EQ(zul.HelpMenu()->actions()[0]->text(), QStringLiteral("Zul-Zirure 信息"));
}

TEST(Frame, OutsideMessagesOverTheLocalSocket)
{
    TempHome home;
    const QString socket = UniqueSocket();
    qputenv("TESK_ZIRURE_SOCKET", socket.toUtf8());
    PanelFrame pf;
    // The server starts with the frame's creation; this frame was built by hand, so start one the same way.
    ExternalMessageServer server([&](const ExternalMessage& m) -> long {
        // A copy-data request is answered with 1 or 0 from the handler's bool, a registered
        // message with the handler's own number.
        if (m.kind == ExternalMessage::CopyData)
            return pf.frame.OnCopyData(m.wParam, m.dwData, m.data) ? 1 : 0;
        return pf.frame.OnRegisteredMessage(m.name, m.wParam, m.lParam);
    });
    ASSERT_TRUE(server.Listen(socket)) << server.LastError().toStdString();
    pf.view->m_Cfg.m_strIniPath = home.ini();
    home.Set("New Exam", "ApplyNO", "A1,A2");
    // The lists the new-exam notices hand to the search form's order desk.
    struct RecordingDesk : IOrderDesk {
        // Points to a list in the test. The search form takes ownership of the desk, so the
        // results are kept where the test can read them without holding the desk.
        QStringList* lists;
        explicit RecordingDesk(QStringList* l) : lists(l) {}
        bool SearchReserveList() override { return true; }
        void OnBnClickedReserveDelete() override {}
        void OnNMDblclkReserveList(int) override {}
        void ShowOrdersByApplyNo(const QString& list) override { *lists << list; }
        void OnBnClickedReserveSearch() override {}
        void StartWorklistTimer(int) override {}
        void StopWorklistTimer() override {}
        bool IsWorklistTimerActive() const override { return false; }
        int WorklistIntervalMs() const override { return 0; }
        bool SelectPatientFromChart() override { return false; }
        void ClearAwaiterOrderList() override {}
    };
    QStringList newExamLists;
    auto* searchForm = dynamic_cast<CPatSearchForm*>(pf.frame.PatSearchForm());
    ASSERT_NE(searchForm, nullptr);
    searchForm->SetOrderDesk(std::make_unique<RecordingDesk>(&newExamLists));

    // The sender runs in another thread, as another program would, and waits for the answer.
    auto send = [&](const ExternalMessage& m) {
        bool ok = false;
        long result = -1;
        // Sending from this thread would block it while the server needs the same thread's event
        // loop to answer. The worker sends and waits, and the loop below keeps events moving until
        // it is done. The captured references stay valid because the thread has ended before this
        // lambda returns.
        QThread* t = QThread::create([&] { ok = SendExternalMessage(socket, m, &result); });
        t->start();
        while (!t->isFinished())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Deleting a QThread that is still running aborts the program, so its end is awaited
        // first.
        t->wait();
        delete t;
        return ok;
    };
    ExternalMessage open;
    open.name = "Tesk3DOpen";
    // wParam carries the sender's window handle, and 4242 plays another program. The name is
    // registered only after the first send, so the three sends cover an unknown name, the frame's
    // own handle and a foreign one, and only the last sets the flag.
    open.wParam = 4242;
    ASSERT_TRUE(send(open));
    EXPECT_EQ(pf.frame.m_bTesk3DOpened.load(), 0);  // not registered: never reached
    RegisterWindowMessage("Tesk3DOpen");
    open.wParam = pf.frame.FrameHandle();
    ASSERT_TRUE(send(open));
    EXPECT_EQ(pf.frame.m_bTesk3DOpened.load(), 0);  // its own broadcast
    open.wParam = 4242;
    ASSERT_TRUE(send(open));
    EXPECT_EQ(pf.frame.m_bTesk3DOpened.load(), 1);

    ExternalMessage copy;
    copy.kind = ExternalMessage::CopyData;
    // Any code other than COPYDATA_NEW_EXAM must leave the apply number untouched.
    copy.dwData = 99;
    ASSERT_TRUE(send(copy));
    EXPECT_TRUE(pf.frame.m_strNewExamApplyNo.isEmpty());
    copy.dwData = COPYDATA_NEW_EXAM;
    // The notice is only a signal: the numbers come from the ApplyNO key in the ini file, not from
    // this data.
    copy.data = "ignored";
    ASSERT_TRUE(send(copy));
    EXPECT_EQ(pf.frame.m_strNewExamApplyNo, "A1,A2");
    // The view hands the notice's numbers, as read, to the search form's order desk.
    EXPECT_EQ(newExamLists, (QStringList{"A1,A2"}));
    // An emptied key replaces the earlier "A1,A2"; the old value must not linger.
    home.Set("New Exam", "ApplyNO", "");
    ASSERT_TRUE(send(copy));
    EXPECT_EQ(pf.frame.m_strNewExamApplyNo, "");

    // Project saved: the view registers through the viewer that runs and confirms.
    int ownViewer = 0, outside = 0;
    // The counters show which registration was chosen. First only the outside viewer runs, and its
    // registration fails, so no box may appear. Later both run, and the view's own viewer is used
    // although the OnDemand check still says yes.
    pf.view->m_isTesk3DViewerRunning = [] { return false; };
    pf.view->m_isOnDemand3DRunning = [] { return true; };
    pf.view->m_registerTesk3DProject = [&] { ++ownViewer; return true; };
    pf.view->m_registerOnDemandProject = [&] { ++outside; return false; };
    RegisterWindowMessage("Mereth.ProjectSaved.Notification");
    RecordBoxes boxes;
    ExternalMessage saved;
    saved.name = "Mereth.ProjectSaved.Notification";
    saved.wParam = 7;
    ASSERT_TRUE(send(saved));
    EXPECT_EQ(outside, 1);
    EXPECT_EQ(ownViewer, 0);
    EXPECT_TRUE(boxes.calls().empty());  // no registration, no box
    pf.view->m_isTesk3DViewerRunning = [] { return true; };
    ASSERT_TRUE(send(saved));
    EXPECT_EQ(ownViewer, 1);
    EXPECT_TRUE(boxes.Shown(GetMultiString(18, 38)));

    // Malformed requests get an error answer and change nothing.
    EXPECT_FALSE(SendExternalMessage(socket, ExternalMessage{ExternalMessage::Registered, "", 0, 0, 0, {}}, nullptr, 500));
    ExternalMessage parsed;
    EXPECT_FALSE(ParseExternalMessage("MSG onlyname\n", &parsed));
    EXPECT_FALSE(ParseExternalMessage("COPYDATA 1 2 !!!\n", &parsed));
    // Formatting and parsing must stay in step: what one writes, the other has to read back with
    // the same data.
    EXPECT_TRUE(ParseExternalMessage(FormatExternalMessage(copy), &parsed));
    EXPECT_EQ(parsed.data, "ignored");
}

TEST(Frame, CloseAsksAboutTheOutsideModuleAndTellsCapturePrograms)
{
    TempHome home;
    PanelFrame pf;
    tz::IpcChannel listener;
    ASSERT_TRUE(listener.Open("IPC_TEST_SHARED_MEMORY"));
    // The generation marks where listening starts, so Wait reports only what is sent after this
    // point.
    uint64_t gen = listener.Generation();
    pf.frame.m_findOutside3DModule = [] { return true; };
    {
        // Each box is answered with No here, which must stop the close before the view is
        // destroyed or anything is sent. The scope ends this recorder before the one that answers
        // Yes begins.
        RecordBoxes no(IDNO);
        EXPECT_FALSE(pf.frame.close());
        ASSERT_EQ(no.calls().size(), 1u);
        EXPECT_EQ(no.calls()[0].caption, QStringLiteral("실행중"));
        EXPECT_FALSE(pf.view->IsDestroyed());
        QString text;
        EXPECT_FALSE(listener.Wait(&gen, &text, 50));  // nothing sent
    }
    RecordBoxes yes(IDYES);
    // With Yes, the close sends its text to the channel and destroys the view.
    EXPECT_TRUE(pf.frame.close());
    QString text;
    ASSERT_TRUE(listener.Wait(&gen, &text, 2000));
    EXPECT_EQ(text, "[IPC_CHDB_CLOSE]");
    EXPECT_TRUE(pf.view->IsDestroyed());
}

TEST(View, ChannelTextsReachTheView)
{
    TempHome home;
    PanelFrame pf;
    QStringList got;
    pf.view->m_ipcTextHandler = [&](const QString& t) { got << t; };
    tz::IpcChannel capture;
    ASSERT_TRUE(capture.Open("IPC_TEST_SHARED_MEMORY"));
    // Taken before the threads start, so that the view's greeting counts as new and cannot be
    // missed.
    uint64_t gen = capture.Generation();
    pf.view->StartIPCThreads();
    QString hello;
    ASSERT_TRUE(capture.Wait(&gen, &hello, 2000));
    EXPECT_EQ(hello, "[IPC_MULTI_INTR]");
    ASSERT_TRUE(capture.Send("[IPC_MULTI_SIGN]"));
    // The handler gets its texts while this thread processes events, so a plain sleep would wait
    // in vain. The loop gives up after about 30 seconds (3000 times 10 ms).
    for (int i = 0; i < 3000 && got.size() < 2; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    // The view's own greeting is handed to it as well, ahead of what came after it.
    EXPECT_EQ(got, (QStringList{"[IPC_MULTI_INTR]", "[IPC_MULTI_SIGN]"}));
    // Busy flags refuse in table order.
    EXPECT_EQ(pf.view->Session().BusyRefusalText(), std::make_pair(-1, -1));
    // With two flags set, the image import's text (20, 6) wins. Adding the CT import changes the
    // answer to (20, 5), though it was set last, so the table decides and not the order of
    // setting.
    pf.view->Session().m_bImageImportBusy = 1;
    pf.view->Session().m_bPanoReconBusy = 1;
    EXPECT_EQ(pf.view->Session().BusyRefusalText(), std::make_pair(20, 6));
    pf.view->Session().m_bCTImportBusy = 1;
    EXPECT_EQ(pf.view->Session().BusyRefusalText(), std::make_pair(20, 5));
    // Both jobs must already be finished when OnDestroy returns, with none left on the unfinished
    // list. A worker that outlived the view would go on using a deleted object.
    pf.view->OnDestroy();
    EXPECT_TRUE(pf.view->m_viewerWatchJob.IsValid());
    EXPECT_TRUE(pf.view->m_viewerWatchJob.IsFinished());
    EXPECT_TRUE(pf.view->m_receiveJob.IsFinished());
    EXPECT_TRUE(pf.view->m_unfinishedJobs.isEmpty());
}
