/*
 * Checks how window messages, message boxes, the per-user registry store and network share
 * connections behave. The message tests let a worker thread post, send or run a call while the
 * test thread, which is the GUI thread, pumps events and then compares what arrived. The message
 * box tests switch process-wide modes that decide whether a box is recorded, answered by itself or
 * really shown. The registry and share tests redirect their storage into a temporary directory
 * through environment variables and clear these at the end, so one test's settings do not carry
 * over into the next.
 */
#include "MessageBox.h"
#include "NetworkShare.h"
#include "Paths.h"
#include "Registry.h"
#include "WindowMessage.h"
#include "common/AsSoonAs.h"
#include "common/TestApp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <thread>

using namespace tz;

namespace {

QApplication& App()
{
    return TestApp();
}

// Records the window messages it gets and answers with wParam + lParam, so a sender can tell that
// its result came from this handler. The fields have no lock: they are written on the thread that
// runs customEvent, and handledOn keeps just the last one.
class Receiver : public QObject {
public:
    std::vector<std::tuple<UINT, WPARAM, LPARAM>> got;
    QThread* handledOn = nullptr;

protected:
    void customEvent(QEvent* e) override
    {
        // The type is compared before the static_cast because other custom events may arrive here
        // too, and the cast itself checks nothing.
        if (e->type() != WindowMessageEvent::EventType())
            return;
        auto* m = static_cast<WindowMessageEvent*>(e);
        got.emplace_back(m->message(), m->wParam(), m->lParam());
        handledOn = QThread::currentThread();
        m->SetResult(static_cast<LRESULT>(m->wParam() + m->lParam()));
    }
};

// Pumps events for up to 5000 rounds with a 1 ms sleep in each, so it gives up after five seconds
// at the earliest. It does not report a timeout; callers find out from their own checks.
void SpinUntil(const std::function<bool()>& cond)
{
    for (int i = 0; i < 5000 && !cond(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

} // namespace

TEST(WindowMessage, PostedAndSentFromAWorkerReachTheGuiThread)
{
    App();
    Receiver r;
    LRESULT sent = 0;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // The negative LPARAM shows that the sign survives the trip through the event queue.
        PostMessage(&r, WM_USER + 133, 5, -2);
        sent = SendMessage(&r, WM_USER + 200, 40, 2);
        done = true;
    });
    // The loop has to run before the join: the worker stays in SendMessage until this thread has
    // handled the message, so joining first would leave both waiting for each other.
    SpinUntil([&] { return done.load(); });
    worker.join();
    QCoreApplication::processEvents();
    ASSERT_EQ(r.got.size(), 2u);
    EXPECT_EQ(r.got[0], std::make_tuple(UINT(WM_USER + 133), WPARAM(5), LPARAM(-2)));
    EXPECT_EQ(r.got[1], std::make_tuple(UINT(WM_USER + 200), WPARAM(40), LPARAM(2)));
    EXPECT_EQ(sent, 42);
    EXPECT_EQ(r.handledOn, App().thread());
    // On the receiver's own thread a send is a direct call.
    EXPECT_EQ(SendMessage(&r, 1, 1, 1), 2);
    EXPECT_FALSE(PostMessage(nullptr, 1));
}

TEST(WindowMessage, RunOnGuiThreadWaitsForTheResult)
{
    App();
    QThread* ranOn = nullptr;
    int value = 0;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // The lambda may write to the test's locals by reference because the worker waits here
        // until it has run.
        value = RunOnGuiThreadResult<int>([&] {
            ranOn = QThread::currentThread();
            return 7;
        });
        done = true;
    });
    SpinUntil([&] { return done.load(); });
    worker.join();
    EXPECT_EQ(value, 7);
    EXPECT_EQ(ranOn, App().thread());
    EXPECT_TRUE(IsGuiThread());
}

TEST(MessageBox, RecordingModeRecordsAndAnswersFromAnyThread)
{
    App();
    // For "ask" the callback says IDNO although the default of a plain MB_YESNO is IDYES, so an
    // IDNO result proves that the callback was asked.
    SetMessageBoxRecording(true, [](const MessageBoxCall& c) { return c.text == "ask" ? IDNO : DefaultButtonId(c.type); });
    ClearRecordedMessageBoxes();
    int fromWorker = 0;
    std::thread worker([&] { fromWorker = MessageBox(nullptr, "ask", "Cap", MB_YESNO | MB_ICONQUESTION); });
    // Joined without pumping events, so in recording mode the answer must not depend on the GUI
    // thread.
    worker.join();
    EXPECT_EQ(fromWorker, IDNO);
    EXPECT_EQ(AfxMessageBox("note", MB_OKCANCEL), IDOK);
    const auto calls = RecordedMessageBoxes();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].text, "ask");
    EXPECT_EQ(calls[0].caption, "Cap");
    EXPECT_EQ(calls[0].type, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(calls[1].type, MB_OKCANCEL);
    SetMessageBoxRecording(false);
    struct Case {
        unsigned type;
        int id;
    } defaults[] = {{MB_OK, IDOK},         {MB_OKCANCEL, IDOK},  {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
                    {MB_YESNO, IDYES},     {MB_YESNO | MB_DEFBUTTON2, IDNO}, {MB_RETRYCANCEL, IDRETRY},
                    {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL}, {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE}};
    // MB_DEFBUTTONn picks the nth button of the set: MB_YESNOCANCEL with MB_DEFBUTTON3 gives
    // IDCANCEL, the third one.
    for (const Case& c : defaults)
        EXPECT_EQ(DefaultButtonId(c.type), c.id) << c.type;
}

TEST(MessageBox, OffscreenBoxWithoutRecordingNeverBlocks)
{
    App();
    SetMessageBoxRecording(false);
    ClearRecordedMessageBoxes();
    struct Case {
        unsigned type;
        int answer;
    } cases[] = {{MB_OK, IDOK}, {MB_OKCANCEL, IDCANCEL}, {MB_YESNO, IDNO}, {MB_YESNOCANCEL, IDCANCEL}, {MB_ABORTRETRYIGNORE, IDABORT}};
    // The automatic answer is not the default button: MB_OKCANCEL yields IDCANCEL here, while
    // DefaultButtonId gives IDOK for it.
    for (const Case& c : cases)
        EXPECT_EQ(MessageBox(nullptr, "unanswerable", "T", c.type), c.answer) << c.type;
    // The calls are listed even with recording switched off, one entry for each box.
    ASSERT_EQ(RecordedMessageBoxes().size(), std::size(cases));
    EXPECT_EQ(RecordedMessageBoxes()[0].text, "unanswerable");
}

TEST(MessageBox, RealBoxIsAnsweredByItsButton)
{
    App();
    SetMessageBoxRecording(false);
    SetOffscreenMessageBoxesShown(true);
    // Set up before the call because MessageBox returns only once a button is pressed. The
    // callback returns false until it finds a visible box.
    testwait::AsSoonAs([] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                EXPECT_EQ(box->text(), "Continue?");
                box->button(QMessageBox::No)->click();
                return true;
            }
        return false;
    });
    EXPECT_EQ(MessageBox(nullptr, "Continue?", "T", MB_YESNO), IDNO);
    SetOffscreenMessageBoxesShown(false);
}

TEST(Registry, ValuesAndProfileLiveInThePerUserStore)
{
    QTemporaryDir dir;
    // The "reg" folder does not exist yet, so the first write also has to cope with a missing
    // directory.
    qputenv("TESK_ZIRURE_REGISTRY", dir.filePath("reg/registry.ini").toUtf8());
    QString v;
    EXPECT_FALSE(RegReadString("HKEY_LOCAL_MACHINE\\SOFTWARE\\TeskCeph", "ExcutePath", &v));
    ASSERT_TRUE(RegWriteString("HKEY_LOCAL_MACHINE\\SOFTWARE\\TeskCeph", "ExcutePath", "C:\\Ceph\\ceph.exe"));
    // Key and value names are matched without regard to case.
    ASSERT_TRUE(RegReadString("hkey_local_machine\\software\\teskceph", "excutepath", &v));
    EXPECT_EQ(v, "C:\\Ceph\\ceph.exe");
    ASSERT_TRUE(RegWriteString("K", "empty", ""));
    // A stored empty string is still a value: the read succeeds and overwrites the path left in v.
    EXPECT_TRUE(RegReadString("K", "empty", &v));
    EXPECT_EQ(v, "");
    SetProfileRegistryKey("QMZTESK\\SOFTWARE\\TESK-ZIRURE", "ViriVedoza");
    EXPECT_EQ(ProfileKeyPath("Export"), "HKEY_CURRENT_USER\\Software\\QMZTESK\\SOFTWARE\\TESK-ZIRURE\\ViriVedoza\\Export");
    // The last argument is returned only while nothing is stored; after 12 is written, the same 5
    // is ignored.
    EXPECT_EQ(GetProfileInt("Export", "Count", 5), 5);
    ASSERT_TRUE(WriteProfileInt("Export", "Count", 12));
    EXPECT_EQ(GetProfileInt("Export", "Count", 5), 12);
    ASSERT_TRUE(WriteProfileString("Export", "Folder", "/tmp/x"));
    EXPECT_EQ(GetProfileString("Export", "Folder"), "/tmp/x");
    qunsetenv("TESK_ZIRURE_REGISTRY");
}

TEST(NetworkShare, AFolderCountsAsConnectedOnlyWhenReady)
{
    QTemporaryDir home;
    qputenv("TESK_ZIRURE_HOME", home.path().toUtf8());
    qputenv("TESK_ZIRURE_SHARES", home.filePath("mnt").toUtf8());
    // A share whose mount folder holds the storage.
    QDir().mkpath(home.filePath("mnt/nas/images/Image"));
    // The Image subfolder makes this folder ready; the empty one below is refused.
    EXPECT_TRUE(IsStorageFolderReady(home.filePath("mnt/nas/images")));
    EXPECT_EQ(ConnectShare("\\\\nas\\images", "user", "secret"), kShareOk);
    // An empty folder where a share should be mounted is not a connection.
    QDir().mkpath(home.filePath("mnt/invalid-host.invalid/empty"));
    EXPECT_FALSE(IsStorageFolderReady(home.filePath("mnt/invalid-host.invalid/empty")));
    QString detail;
    // The .invalid domain is reserved and never resolves, so no real host can answer this.
    EXPECT_NE(ConnectShare("\\\\invalid-host.invalid\\empty", "user", "secret", &detail), kShareOk);
    EXPECT_FALSE(detail.contains("secret"));
    // A plain folder: connected when it exists.
    EXPECT_EQ(ConnectShare(home.filePath("mnt"), "", ""), kShareOk);
    EXPECT_EQ(ConnectShare(home.filePath("missing"), "", ""), kShareBadNetPath);
    qunsetenv("TESK_ZIRURE_SHARES");
    qunsetenv("TESK_ZIRURE_HOME");
}

TEST(NetworkShare, ASharePathCannotLeaveTheMountRoot)
{
    QTemporaryDir home;
    qputenv("TESK_ZIRURE_HOME", home.path().toUtf8());
    qputenv("TESK_ZIRURE_SHARES", home.filePath("mnt").toUtf8());
    // Ready-looking folders beside and above the mount root: none of them may count as a connected share.
    QDir().mkpath(home.filePath("mnt/nas/images/Image"));
    QDir().mkpath(home.filePath("other/Image"));
    // Joined to the mount root, \\..\other would lead to the "other" folder beside it, which holds
    // an Image folder and looks ready. The remaining entries use dots as host or share, or lack a
    // share name.
    const char* bad[] = {"\\\\..\\other", "//../other", "\\\\..\\..", "\\\\nas\\..", "\\\\.\\nas",
                         "\\\\..\\", "\\\\nas", "\\\\", "//"};
    for (const char* p : bad) {
        QString detail;
        EXPECT_EQ(ConnectShare(QString::fromUtf8(p), "user", "secret", &detail), kShareBadNetPath) << p;
        EXPECT_FALSE(detail.isEmpty()) << p;
        EXPECT_FALSE(detail.contains("secret")) << p;
    }
    // Ordinary shares and folders are unchanged.
    EXPECT_EQ(ConnectShare("\\\\nas\\images", "user", "secret"), kShareOk);
    EXPECT_EQ(ConnectShare("//nas/images/", "user", "secret"), kShareOk);
    // A plain folder may lie outside the mount root; the restriction concerns share paths only.
    EXPECT_EQ(ConnectShare(home.filePath("other"), "", ""), kShareOk);
    qunsetenv("TESK_ZIRURE_SHARES");
    qunsetenv("TESK_ZIRURE_HOME");
}

TEST(NetworkShare, DisconnectLeavesSharesItDidNotMountAlone)
{
    QTemporaryDir home;
    qputenv("TESK_ZIRURE_HOME", home.path().toUtf8());
    qputenv("TESK_ZIRURE_SHARES", home.filePath("mnt").toUtf8());
    QDir().mkpath(home.filePath("mnt/nas/images/Image"));
    ASSERT_EQ(ConnectShare("\\\\nas\\images", "user", "secret"), kShareOk); // already there: not ours
    // Disconnecting succeeds even when there is nothing to unmount, for a share as well as for a
    // plain folder.
    EXPECT_EQ(DisconnectShare("\\\\nas\\images"), kShareOk);
    EXPECT_EQ(DisconnectShare(home.filePath("mnt")), kShareOk);
    EXPECT_TRUE(QDir(home.filePath("mnt/nas/images/Image")).exists());
    EXPECT_TRUE(IsStorageFolderReady(home.filePath("mnt/nas/images")));
    qunsetenv("TESK_ZIRURE_SHARES");
    qunsetenv("TESK_ZIRURE_HOME");
}

TEST(NetworkShare, AnAccountWithALineBreakIsRefusedBeforeAnyMount)
{
    QTemporaryDir home;
    qputenv("TESK_ZIRURE_HOME", home.path().toUtf8());
    qputenv("TESK_ZIRURE_SHARES", home.filePath("mnt").toUtf8());
    const struct { const char* user; const char* password; } cases[] = {
        {"user\nusername=other", "pw"}, {"user", "pw\r\ndomain=x"}, {"user", "\n"}};
    for (const auto& c : cases) {
        QString detail;
        EXPECT_EQ(ConnectShare("\\\\invalid-host.invalid\\empty", c.user, c.password, &detail), kShareBadNetPath);
        // The host could not be reached anyway, so the message text is what shows that the account
        // was the reason for the refusal.
        EXPECT_TRUE(detail.contains("line break")) << detail.toStdString();
        EXPECT_FALSE(detail.contains("pw"));
    }
    qunsetenv("TESK_ZIRURE_SHARES");
    qunsetenv("TESK_ZIRURE_HOME");
}
