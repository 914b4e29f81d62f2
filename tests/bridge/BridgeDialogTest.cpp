// The bridge's window: its note, the show flag of its settings, and the window a capture call leaves open.
#include "BridgeTestCommon.h"

#include "CChartcallDlg.h"
#include "IpcChannel.h"

#include <QLabel>
#include <QTest>

#include <atomic>
#include <cstdlib>

namespace {

// Drives the bridge's window directly in this process, with settings written into a temporary
// program home. The constructor makes sure an application object exists before the window is
// built, as Qt requires for widgets. The window is given a plain pointer to the channel, so the
// channel is declared before it and destroyed after it. Tests write their settings, call the
// window's methods, and look at the note label, the public state or the painted picture.
struct Dialog {
    ProgramHome home;
    tz::IpcChannel channel;
    std::unique_ptr<CChartcallDlg> dlg;
    explicit Dialog(const QStringList& args = {})
    {
        EnsureApp();
        dlg = std::make_unique<CChartcallDlg>(&channel, bridge::CommandLine(QStringLiteral("qmzbridge"), args));
    }
    // The label is found by its object name; the result is null when no such child exists, so
    // callers check it before use.
    QLabel* Note() const { return dlg->findChild<QLabel*>(QStringLiteral("1000")); }
};

} // namespace

TEST(BridgeDialog, TheNoteFollowsTheLanguageAndTheShowFlag)
{
    // A missing language means Korean and a missing flag means 1, while JAPAN gets the English
    // note. With the flag at 0 the note stays Korean even for USA.
    const struct {
        const char* language;  // "" none written
        const char* showMessage;
        const char* note;
        int show;
    } cases[] = {{"", "", "Tesk-Zirure에 정보를 전달하였습니다.", 1},
                 {"KOREA", "1", "Tesk-Zirure에 정보를 전달하였습니다.", 1},
                 {"USA", "1", "Sent information to Tesk-Zirure", 1},
                 {"USA", "0", "Tesk-Zirure에 정보를 전달하였습니다.", 0},
                 {"JAPAN", "", "Sent information to Tesk-Zirure", 1}};
    for (const auto& c : cases) {
        Dialog d;
        if (*c.language)
            d.home.Set(QStringLiteral("LOCAL"), QStringLiteral("LANGUAGE(KOREA,JAPAN,USA,RUSSIA)"), QLatin1String(c.language));
        const QString ini = d.home.filePath(QStringLiteral("QMZBridge.ini"));
        if (*c.showMessage)
            tz::IniFile::WriteString(ini, QStringLiteral("Chart"), QStringLiteral("ShowMessage"), QLatin1String(c.showMessage));
        ASSERT_NE(d.Note(), nullptr);
        // An empty text asks for the note in the configured language; the call further down passes
        // a text of its own, which is shown as it is.
        d.dlg->ShowStatusMessage(QString(), ini);
        EXPECT_EQ(d.Note()->text(), QString::fromUtf8(c.note)) << c.language << "/" << c.showMessage;
        EXPECT_EQ(d.dlg->m_state.show, c.show) << c.language << "/" << c.showMessage;
        d.dlg->ShowStatusMessage(QStringLiteral("Downloading Image..."), ini);
        EXPECT_EQ(d.dlg->StatusText(), QStringLiteral("Downloading Image..."));
    }
}

TEST(BridgeDialog, WithTheShowFlagClearedTheWindowHidesAtItsFirstPaint)
{
    for (int show : {1, 0}) {
        Dialog d;
        d.dlg->m_state.show = show;
        d.dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(d.dlg.get()));
        d.dlg->repaint();
        // For the cleared flag this waits until the window is gone. For the other case it is meant
        // to run out: the window has to stay visible for the whole half second, so the result is
        // not checked here.
        bt::WaitUntil([&] { return !d.dlg->isVisible(); }, 500);
        EXPECT_EQ(d.dlg->isVisible(), show == 1) << show;
        EXPECT_TRUE(d.dlg->windowFlags() & Qt::FramelessWindowHint);
    }
}

TEST(BridgeDialog, ACaptureCallWithoutItsProgramLeavesTheWindowShown)
{
    Dialog d({QStringLiteral("ceph"), QStringLiteral("pat.ini"), QStringLiteral("qmz_db")});
    d.home.Set(QStringLiteral("LOCAL"), QStringLiteral("LANGUAGE(KOREA,JAPAN,USA,RUSSIA)"), QStringLiteral("USA"));
    ASSERT_TRUE(bt::PutFile(d.home.filePath(QStringLiteral("pat.ini")), "[PatientInfo]\r\nPATIENT_ID=K1\r\n"));
    tz::SetMessageBoxRecording(true);
    EXPECT_EQ(d.dlg->OnInitDialog(), BridgeOutcome::KeepWindow);
    tz::SetMessageBoxRecording(false);
    d.dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d.dlg.get()));
    const QImage shot = d.dlg->grab().toImage();
    const QString png = QStringLiteral(TZ_BINARY_DIR) + QStringLiteral("/tests/bridge_window.png");
    ASSERT_TRUE(shot.save(png));
    EXPECT_TRUE(d.dlg->isVisible());
    EXPECT_EQ(shot.size(), d.dlg->size());
    // The note is drawn: the window is not one flat colour.
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            colours.insert(shot.pixel(x, y));
    // A flat window would give a single colour, so more than two shows that something was drawn on
    // the background.
    EXPECT_GT(colours.size(), 2);
    EXPECT_EQ(d.Note()->text(), QStringLiteral("Tesk-Zirure에 정보를 전달하였습니다."));
}

TEST(BridgeDialog, TheFallbackEndComesTwoSecondsAfterItsStart)
{
    Dialog d;
    std::atomic<int> ended{0};
    // The action replaces the real end of the process, which would take the whole test run with
    // it. The counter is atomic because the action may run on another thread.
    CChartcallDlg::SetExitAction([&ended] { ++ended; });
    QElapsedTimer t;
    t.start();
    d.dlg->StartExitThread();
    d.dlg->StartExitThread();  // one fallback, however often it is asked for
    EXPECT_TRUE(bt::WaitUntil([&] { return ended.load() > 0; }, 10000));
    // The limit is a little under two seconds so that timer rounding does not fail the test.
    EXPECT_GE(t.elapsed(), 1900);
    // A second fallback would come at nearly the same moment; the pause gives it time to be
    // counted.
    QThread::msleep(300);
    EXPECT_EQ(ended.load(), 1);
    // The replaced action refers to a local variable of this test, so it must not stay in place
    // after the test ends.
    CChartcallDlg::SetExitAction([] { std::_Exit(0); });
}
