// The programs around a hand-off: stale capture programs ended or kept, a running copy of the program handed over,
// the service starter and the device self-check, all as real processes of the stand-in.
#include "LaunchTestCommon.h"

using launch::Fixture;

namespace {

// Which of the processes are still there a while after the hand-off: an ended process may take a moment to go, a
// kept one is still there after it. One while for all of them, not one each.
std::vector<bool> AliveAfterAWhile(const std::vector<pid_t>& pids)
{
    const auto anyAlive = [&] {
        for (pid_t pid : pids)
            if (tz::IsProcessAlive(pid))
                return true;
        return false;
    };
    for (int i = 0; i < 50 && anyAlive(); ++i)
        QThread::msleep(20);
    std::vector<bool> alive;
    for (pid_t pid : pids)
        alive.push_back(tz::IsProcessAlive(pid));
    return alive;
}

bool AliveAfterAWhile(pid_t pid)
{
    return AliveAfterAWhile(std::vector<pid_t>{pid}).front();
}

} // namespace

TEST_F(Fixture, OnlyAnEndGroupProgramListedFirstIsEnded)
{
    ListPatients({Patient()}, {0});
    const struct {
        std::vector<const char*> running;  // started in this order, so listed in this order
        std::vector<bool> alive;           // afterwards
    } cases[] = {
        {{"TeskPano.exe"}, {false}},
        {{"Tesk-Pano_KSN.exe"}, {false}},
        {{"TeskPano.exe", "TeskCep.exe"}, {false, true}},
        {{"TeskTmj.exe", "TeskPano.exe"}, {true, true}},
        {{"Viewer.exe", "KALSEN-CAPTURE.exe", "TeskCapture.exe"}, {true, true, true}},
        {{"Viewer.exe", "Zul-Capture.exe"}, {true, false}},
    };
    for (const auto& c : cases) {
        std::vector<pid_t> pids;
        for (const char* name : c.running) {
            Option(QString::fromLatin1(name).chopped(4).toLatin1().constData(), "LifeMs", "60000");
            pids.push_back(RunIdle(QString::fromLatin1(name)));
            ASSERT_GT(pids.back(), 0) << name;
        }
        QFile::remove(ArgumentIni());
        // The flag stops the hand-off right after this step: nothing written, nothing started.
        EXPECT_TRUE(form->CallCaptureSW("TeskPano.exe", 1));
        EXPECT_FALSE(QFile::exists(ArgumentIni()));
        const std::vector<bool> alive = AliveAfterAWhile(pids);
        for (size_t i = 0; i < pids.size(); ++i)
            EXPECT_EQ(alive[i], c.alive[i]) << c.running[i] << " of case " << c.running.front();
        for (pid_t pid : pids)
            tz::TerminateProcess(pid, 1000);
    }
}

TEST_F(Fixture, ARunningCopyOfTheDeviceProgramIsEndedFirst)
{
    Install("TeskIntro.exe");
    ListPatients({Patient()}, {0});
    for (const char* name : {"KALSEN-CAPTURE.exe", "VLuma-Capture.exe", "ArcZ-Capture.exe"}) {
        Option(QString::fromLatin1(name).chopped(4).toLatin1().constData(), "LifeMs", "60000");
        const pid_t old = RunIdle(QString::fromLatin1(name));
        ASSERT_GT(old, 0);
        const pid_t other = RunIdle("TeskTmj.exe");
        // Handed over under another name, the program keeps running (it is of the keep group).
        EXPECT_TRUE(form->CallCaptureSW("TeskTmj.exe", 0));
        EXPECT_TRUE(AliveAfterAWhile(old)) << name;
        EXPECT_TRUE(form->CallCaptureSW(QString::fromLatin1(name).toLower(), 0));
        EXPECT_FALSE(AliveAfterAWhile(old)) << name;
        EXPECT_TRUE(tz::IsProcessAlive(other));
        tz::TerminateProcess(other, 1000);
    }
}

TEST_F(Fixture, TheServiceStarterRunsToItsEndBeforeTheHandOff)
{
    Install("TeskIntro.exe");
    Install("StartService.exe");
    Option("StartService", "LifeMs", "700");
    ListPatients({Patient()}, {0});
    ASSERT_TRUE(form->CallCaptureSW("TeskPano.exe", 0));
    ASSERT_TRUE(WaitFor([&] { return Starts().size() >= 2; }));
    const std::vector<launch::Start> starts = Starts();
    ASSERT_GE(starts.size(), 2u);
    EXPECT_EQ(starts[0].name, "StartService.exe");
    EXPECT_TRUE(starts[0].args.isEmpty());
    EXPECT_FALSE(tz::IsProcessAlive(starts[0].pid));  // waited for
    EXPECT_EQ(starts[1].name, "TeskIntro.exe");
}

TEST_F(Fixture, TheSelfCheckRunsOnChineseKalsenInstallationsWithALocalStore)
{
    Install("TeskIntro.exe");
    const QString ini = File("ViriVedoza.ini");
    tz::IniFile::WriteString(ini, "LOCAL", QLatin1String(kLanguageKey), "CHINA");
    tz::IniFile::WriteString(ini, "LOCAL", QLatin1String(kModeKey), "KALSEN");
    ListPatients({Patient()}, {0});
    const QString selfCheck = QStringLiteral("设备自检中，请您耐心等待。等弹出窗消失后再进行拍摄");

    // Already checking: the built-in text, no hand-off.
    Option("Temperature", "LifeMs", "60000");
    const pid_t running = RunIdle("Temperature.exe");
    ASSERT_GT(running, 0);
    EXPECT_FALSE(form->CallCaptureSW("TeskCapture.exe", 0));
    EXPECT_EQ(Boxes(), (std::vector<QString>{selfCheck}));
    EXPECT_FALSE(QFile::exists(ArgumentIni()));
    tz::TerminateProcess(running, 1000);
    ASSERT_FALSE(AliveAfterAWhile(running));

    const struct {
        const char* writeRun;  // what the self-check program writes ("" nothing)
        const char* lifeMs;
        bool result;
        const char* runAfter;
    } cases[] = {{"1", "3000", false, "1"}, {"", "300", true, "0"}, {"0", "300", true, "0"}};
    for (const auto& c : cases) {
        tz::ClearRecordedMessageBoxes();
        QFile::remove(ArgumentIni());
        tz::IniFile::WriteString(ini, "Temperature", "Run", "7");  // reset before the program starts
        Option("Temperature", "WriteRun", QString::fromLatin1(c.writeRun));
        Option("Temperature", "DelayMs", "200");
        Option("Temperature", "LifeMs", QString::fromLatin1(c.lifeMs));
        EXPECT_EQ(form->CallCaptureSW("TeskCapture.exe", 0), c.result) << c.writeRun;
        EXPECT_TRUE(Boxes().empty()) << c.writeRun;
        EXPECT_EQ(tz::IniFile::ReadString(ini, "Temperature", "Run"), QString::fromLatin1(c.runAfter));
        EXPECT_EQ(QFile::exists(ArgumentIni()), c.result);
        // A self-check left running would refuse the next case.
        KillProcessByName("Temperature.exe");
        ASSERT_TRUE(WaitFor([] { return !IsProcessRunning("Temperature.exe"); }));
    }
    // Not on a share-based store, nor on another language or device.
    const struct {
        const char* language;
        const char* mode;
        int fileType;
    } skipped[] = {{"CHINA", "KALSEN", 1}, {"USA", "KALSEN", 0}, {"CHINA", "BREVON", 0}};
    for (const auto& s : skipped) {
        tz::IniFile::WriteString(ini, "LOCAL", QLatin1String(kLanguageKey), s.language);
        tz::IniFile::WriteString(ini, "LOCAL", QLatin1String(kModeKey), s.mode);
        view->m_Cfg.m_nFileType = s.fileType;
        const size_t before = Starts().size();
        tz::IniFile::WriteString(ini, "Temperature", "Run", "7");
        EXPECT_TRUE(form->CallCaptureSW("TeskCapture.exe", 0)) << s.language << s.mode;
        EXPECT_EQ(tz::IniFile::ReadString(ini, "Temperature", "Run"), "7");
        WaitFor([&] { return Starts().size() > before; });
        for (size_t i = before; i < Starts().size(); ++i)
            EXPECT_NE(Starts()[i].name, "Temperature.exe");
    }
}
