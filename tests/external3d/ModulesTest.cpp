// The VURA 3D module and InVivoDental launchers against real running instances (the stand-in copied under their
// names), the CT look-up of a saved VURA project on the test database, the slice path that must stay below
// TempDown, and the module watcher: its logic step by step and the real watcher job around a real module process.
#include "common/EnvVar.h"
#include "External3DTestCommon.h"

#include "common/ProgramSchema.h"
#include "common/StandIns.h"
#include "common/TestApp.h"
#include "common/TestDb.h"

#include "AppConfig.h"
#include "CDBConnection.h"
#include "ImageData.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "Modules3D.h"
#include "Process.h"
#include "SysUtil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <unistd.h>

namespace {

const QString kVuraPath = QStringLiteral("C:\\VURA\\VURA3DModule.exe");
const QString kInVivoPath = QStringLiteral("C:\\InVivo\\InVivoDental.exe");
const QString kRunningCaption = QStringLiteral("실행중");
const QString kRunningText = QStringLiteral("Kodak 뷰어가 실행되어 있습니다\r\n종료 후 다시 실행하시겠습니까?");
const QString kSaveCaption = QStringLiteral("저장");
const QString kSaveText = QStringLiteral("프로젝트를 저장 하시겠습니까?");

IMAGE_TABLE Record(const char* fileName, const char* filePath, const char* study, const char* series)
{
    IMAGE_TABLE r;
    r.PATIENT_ID = QStringLiteral("P1");
    r.TYPE_CODE = QStringLiteral("01");
    r.FILE_NAME = QLatin1String(fileName);
    r.FILE_PATH = QLatin1String(filePath);
    r.STUDY_UID = QLatin1String(study);
    r.SERIES_UID = QLatin1String(series);
    r.STORAGE_NUM = QStringLiteral("0");
    return r;
}

IMAGE_TABLE Ct() { return Record("CT_1", "P1\\20240105\\CT3D\\", "1.2.40.1", "1.2.40.1.1"); }

// The identity of a record as the tests compare them.
QString Id(const IMAGE_TABLE& r) { return r.FILE_PATH + r.FILE_NAME + QLatin1Char('|') + r.SERIES_UID; }

class ModulesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(home.isValid());
        job = e3d::MakeJob(home.path(), home.filePath(QStringLiteral("store")));
        e3d::SetViewers(job, {{kVuraPath, QString()}, {kInVivoPath, QString()}});
        ASSERT_EQ(job.cfg.m_nViewerKind[0], 3);
        ASSERT_EQ(job.cfg.m_nViewerKind[1], 6);
        job.image = Ct();
        tempDown = QDir::cleanPath(job.TempDown());
        logPath = home.filePath(QStringLiteral("standins.log"));
        iniPath = home.filePath(QStringLiteral("standin.ini"));
        logVar.Set(logPath);
        iniVar.Set(iniPath);
        // Only this test's stand-ins count: other suites may run modules of the same names meanwhile.
        AddScope(home.path());
        vura = standins::InstallStandIn(tz::DrivesRoot(), QStringLiteral("C/VURA/VURA3DModule.exe"));
        invivo = standins::InstallStandIn(tz::DrivesRoot(), QStringLiteral("C/InVivo/InVivoDental.exe"));
        ASSERT_FALSE(vura.isEmpty());
        ASSERT_FALSE(invivo.isEmpty());
        // The stand-ins live until they are ended.
        tz::IniFile::WriteString(iniPath, QStringLiteral("VURA3DModule"), QStringLiteral("LifeMs"),
                                 QStringLiteral("60000"));
        tz::IniFile::WriteString(iniPath, QStringLiteral("InVivoDental"), QStringLiteral("LifeMs"),
                                 QStringLiteral("60000"));
    }

    void TearDown() override
    {
        TheVuraModuleWatch().Stop();
        tz::SetMessageBoxRecording(false);
        tz::ClearRecordedMessageBoxes();
        for (pid_t pid : started)
            if (tz::IsProcessAlive(pid))
                tz::TerminateProcess(pid, 500);
        for (pid_t pid : started)
            tz::WaitForProcess(pid, 2000);
        SetProcessScope({});
    }

    void AddScope(const QString& folder)
    {
        scopes << QFileInfo(folder).canonicalFilePath() + QLatin1Char('/');
        const QStringList roots = scopes;
        SetProcessScope([roots](const tz::ProcessEntry& e) {
            return std::any_of(roots.begin(), roots.end(), [&](const QString& r) { return e.exePath.startsWith(r); });
        });
    }

    // Starts a module as the user would have it running, and waits until it runs as the stand-in.
    pid_t StartModule(const QString& program, const QStringList& args = {QStringLiteral("C:\\x_0000.dcm")})
    {
        QString error;
        const pid_t pid = tz::StartProcess(program, args, QFileInfo(program).absolutePath(), &error);
        EXPECT_GT(pid, 0) << error.toStdString();
        if (pid <= 0)
            return pid;
        started.push_back(pid);
        const bool up = e3d::WaitUntil([&] {
            for (const standins::Start& s : standins::ReadStarts(logPath))
                if (s.pid == pid && s.args.value(0) == QLatin1String("cwd"))
                    return true;
            return false;
        });
        EXPECT_TRUE(up) << e3d::FileBytes(logPath).toStdString();
        return pid;
    }

    QString Slice(const QString& relative) const { return tz::ToWindowsPath(tempDown + QLatin1Char('/') + relative); }

    ProgramHome home;
    EnvVar logVar{"TZ_STANDIN_LOG"};
    EnvVar iniVar{"TZ_STANDIN_INI"};
    JOB3D_CONTEXT job;
    QString tempDown, logPath, iniPath, vura, invivo;
    QStringList scopes;
    std::vector<pid_t> started;
};

// A running VURA module: each answer sequence and what becomes of the module, the new start and the watcher.
TEST_F(ModulesTest, RunningVuraModuleIsAskedAboutAndEndedOnlyOnYes)
{
    struct Case {
        const char* name;
        std::vector<int> answers;
        bool ended;
        bool registered;
    };
    const Case cases[] = {
        {"kept", {IDNO}, false, false},
        {"closed without saving", {IDYES, IDNO}, true, false},
        {"saved and closed", {IDYES, IDYES}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t running = StartModule(vura);
        ASSERT_GT(running, 0);
        e3d::RecordingHost host;
        host.m_answers = c.answers;
        const bool launched = LaunchVuraModule(job, host);

        std::vector<QString> asked;
        for (const e3d::Box& q : host.m_questions)
            asked.push_back(q.caption + QLatin1Char('|') + q.text);
        std::vector<QString> expected{kRunningCaption + QLatin1Char('|') + kRunningText};
        if (c.ended)
            expected.push_back(kSaveCaption + QLatin1Char('|') + kSaveText);
        EXPECT_EQ(asked, expected);
        EXPECT_TRUE(host.m_boxes.empty());
        EXPECT_EQ(launched, c.ended);
        EXPECT_EQ(!tz::IsProcessAlive(running), c.ended);
        ASSERT_EQ(host.m_registered.size(), c.registered ? 1u : 0u);
        if (c.registered) {
            EXPECT_EQ(Id(host.m_registered[0]), Id(job.image));
        }
        if (c.ended) {
            ASSERT_EQ(host.m_starts.size(), 1u);
            EXPECT_EQ(host.m_starts[0].program, vura);
            EXPECT_EQ(host.m_starts[0].args, QStringList{Slice(QStringLiteral("P1/20240105/CT3D/CT_1_0000.dcm"))});
            EXPECT_TRUE(host.m_starts[0].workDir.isEmpty());
            EXPECT_EQ(host.m_slept, 5000);
            ASSERT_EQ(host.m_watched.size(), 1u);
            EXPECT_EQ(Id(host.m_watched[0]), Id(job.image));
        } else {
            EXPECT_TRUE(host.m_starts.empty());
            EXPECT_EQ(host.m_slept, 0);
            EXPECT_TRUE(host.m_watched.empty());
            tz::TerminateProcess(running, 500);
        }
        tz::WaitForProcess(running, 2000);
    }
}

// No module running: no question, the module starts on the first slice below TempDown's CT3D folder, the pause,
// the watcher for the record.
TEST_F(ModulesTest, VuraModuleStartsWithoutQuestionWhenNoneRuns)
{
    // An InVivoDental instance is no VURA module.
    ASSERT_GT(StartModule(invivo), 0);
    e3d::RecordingHost host;
    ASSERT_TRUE(LaunchVuraModule(job, host));
    EXPECT_TRUE(host.m_questions.empty());
    ASSERT_EQ(host.m_starts.size(), 1u);
    EXPECT_EQ(host.m_starts[0].args, QStringList{Slice(QStringLiteral("P1/20240105/CT3D/CT_1_0000.dcm"))});
    EXPECT_EQ(host.m_slept, 5000);
    ASSERT_EQ(host.m_watched.size(), 1u);
    EXPECT_TRUE(host.m_registered.empty());
}

// The slice path from the row: a saved project's PRJ folder leads to the CT3D folder beside it; doubled
// separators are made single; a row that would lead out of TempDown is refused with a box and a log line.
TEST_F(ModulesTest, SlicePathStaysBelowTempDown)
{
    struct Case {
        int kind;
        const char* fileName;
        const char* filePath;
        const char* slice;  // below TempDown, or null: refused
    };
    const Case cases[] = {
        {3, "CT_1", "P1\\20240105\\CT3D\\", "P1/20240105/CT3D/CT_1_0000.dcm"},
        {3, "CT_1", "P1\\\\20240105\\\\PRJ\\", "P1/20240105/CT3D/CT_1_0000.dcm"},
        {3, "CT_1", "..\\..\\etc\\", nullptr},
        {3, "..\\..\\CT_1", "P1\\", nullptr},
        {3, "CT_1", "\\abs\\", nullptr},
        {3, "CT_1", "C:\\Other\\", nullptr},
        {6, "CT_1", "P1\\20240105\\PRJ\\", "P1/20240105/PRJ/CT_1_0000.dcm"},
        {6, "CT_1", "P1\\..\\..\\", nullptr},
        {6, "../CT_1", "P1\\", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2 %3").arg(c.kind).arg(QLatin1String(c.filePath), QLatin1String(c.fileName))
                         .toStdString());
        job.image = Record(c.fileName, c.filePath, "1.2.40.1", "1.2.40.1.1");
        e3d::RecordingHost host;
        const bool launched = c.kind == 3 ? LaunchVuraModule(job, host) : LaunchInVivoDental(job, host);
        EXPECT_EQ(launched, c.slice != nullptr);
        if (c.slice) {
            ASSERT_EQ(host.m_starts.size(), 1u);
            EXPECT_EQ(host.m_starts[0].program, c.kind == 3 ? vura : invivo);
            EXPECT_EQ(host.m_starts[0].args, QStringList{Slice(QLatin1String(c.slice))});
            EXPECT_TRUE(host.m_boxes.empty());
        } else {
            EXPECT_TRUE(host.m_starts.empty());
            ASSERT_EQ(host.m_boxes.size(), 1u);
            EXPECT_EQ(host.m_boxes[0].text, GetMultiString(19, 52));
            EXPECT_EQ(host.m_boxes[0].caption, GetMultiString(19, 43));
            ASSERT_FALSE(host.m_log.isEmpty());
            EXPECT_TRUE(host.m_log.last().startsWith(QLatin1String("1 "))) << host.m_log.join('\n').toStdString();
            EXPECT_TRUE(host.m_log.last().contains(QLatin1String("TempDown")));
            EXPECT_TRUE(host.m_watched.empty());
            EXPECT_EQ(host.m_slept, 0);
        }
    }
}

// A running InVivoDental: (23,66) in a box titled (20,3); Yes ends it and starts the new one, No keeps it. The
// VURA watcher is not restarted by it.
TEST_F(ModulesTest, RunningInVivoDentalIsEndedOnlyOnYes)
{
    for (const int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer);
        const pid_t running = StartModule(invivo);
        ASSERT_GT(running, 0);
        e3d::RecordingHost host;
        host.m_answers = {answer};
        const bool launched = LaunchInVivoDental(job, host);
        ASSERT_EQ(host.m_questions.size(), 1u);
        EXPECT_EQ(host.m_questions[0].text, GetMultiString(23, 66));
        EXPECT_EQ(host.m_questions[0].caption, GetMultiString(20, 3));
        EXPECT_TRUE(host.m_registered.empty());
        EXPECT_TRUE(host.m_watched.empty());
        if (answer == IDYES) {
            EXPECT_TRUE(launched);
            EXPECT_FALSE(tz::IsProcessAlive(running));
            ASSERT_EQ(host.m_starts.size(), 1u);
            EXPECT_EQ(host.m_starts[0].program, invivo);
            EXPECT_EQ(host.m_starts[0].args, QStringList{Slice(QStringLiteral("P1/20240105/CT3D/CT_1_0000.dcm"))});
            EXPECT_EQ(host.m_slept, 5000);
        } else {
            EXPECT_FALSE(launched);
            EXPECT_TRUE(tz::IsProcessAlive(running));
            EXPECT_TRUE(host.m_starts.empty());
            tz::TerminateProcess(running, 500);
        }
        tz::WaitForProcess(running, 2000);
    }

    // A VURA module is no InVivoDental instance, and an InVivoDental file name without its module is none either.
    const pid_t module = StartModule(vura);
    const QString renamed = standins::InstallStandIn(tz::DrivesRoot(), QStringLiteral("C/Other/InVivoDentalTool"));
    tz::IniFile::WriteString(iniPath, QStringLiteral("InVivoDentalTool"), QStringLiteral("LifeMs"),
                             QStringLiteral("60000"));
    const pid_t other = StartModule(renamed);
    ASSERT_GT(module, 0);
    ASSERT_GT(other, 0);
    e3d::RecordingHost host;
    ASSERT_TRUE(LaunchInVivoDental(job, host));
    EXPECT_TRUE(host.m_questions.empty());
    EXPECT_TRUE(tz::IsProcessAlive(module));
    EXPECT_TRUE(tz::IsProcessAlive(other));
}

// A module of another user is neither asked about nor ended.
TEST_F(ModulesTest, AnotherUsersModuleIsLeftAlone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs to start a process as another user";
    // A folder the other user may enter, with a log it may write.
    QTemporaryDir shared(QStringLiteral("/tmp/tz-e3d-other-XXXXXX"));
    ASSERT_TRUE(shared.isValid());
    QFile::setPermissions(shared.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                             | QFileDevice::ReadOther | QFileDevice::ExeOther);
    const QString program = standins::InstallStandIn(shared.path(), QStringLiteral("VURA3DModule.exe"));
    ASSERT_FALSE(program.isEmpty());
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                       | QFileDevice::ExeOther);
    const QString otherLog = shared.filePath(QStringLiteral("other.log"));
    const QString otherIni = shared.filePath(QStringLiteral("other.ini"));
    tz::IniFile::WriteString(otherIni, QStringLiteral("VURA3DModule"), QStringLiteral("LifeMs"),
                             QStringLiteral("60000"));
    ASSERT_TRUE(e3d::PutFile(otherLog, QByteArray()));
    for (const QString& f : {otherLog, otherIni})
        QFile::setPermissions(f, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther
                                     | QFileDevice::WriteOther);
    AddScope(shared.path());
    pid_t foreign = -1;
    {
        EnvVar log("TZ_STANDIN_LOG", otherLog);
        EnvVar ini("TZ_STANDIN_INI", otherIni);
        QString error;
        foreign = tz::StartProcess(QStringLiteral("setpriv"),
                                   {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                    QStringLiteral("--clear-groups"), program, QStringLiteral("C:\\x_0000.dcm")},
                                   shared.path(), &error);
        ASSERT_GT(foreign, 0) << error.toStdString();
        started.push_back(foreign);
    }
    ASSERT_TRUE(e3d::WaitUntil([&] {
        tz::ProcessEntry e;
        return tz::ReadProcessEntry(foreign, &e) && e.uid == 65534 && e.name == QLatin1String("VURA3DModule.exe")
               && !standins::ReadStarts(otherLog).empty();
    })) << e3d::FileBytes(otherLog).toStdString();

    bool ok = false;
    EXPECT_FALSE(IsVuraModuleRunning(&ok));
    EXPECT_TRUE(ok);
    e3d::RecordingHost host;
    host.m_answers = {IDYES, IDYES};
    ASSERT_TRUE(LaunchVuraModule(job, host));
    EXPECT_TRUE(host.m_questions.empty());
    EXPECT_TRUE(host.m_registered.empty());
    EXPECT_EQ(host.m_starts.size(), 1u);
    EXPECT_TRUE(tz::IsProcessAlive(foreign));
}

// The watcher's logic: the polls, the one question once the module is gone, an unreadable list, a stop.
TEST(VuraModuleWatchLogic, AsksOnceAfterTheModuleIsGone)
{
    enum Poll { Running, Gone, Unreadable };
    struct Case {
        const char* name;
        std::vector<Poll> polls;
        int stopAfterPolls;  // keepRunning turns false once this many polls were made; -1 never
        int answer;
        int expectPolls;
        int expectAsks;
        int expectRegistered;
    };
    const Case cases[] = {
        {"gone after two polls, Yes", {Running, Running, Gone}, -1, IDYES, 3, 1, 1},
        {"gone at once, No", {Gone}, -1, IDNO, 1, 1, 0},
        {"unreadable keeps it running", {Running, Unreadable, Unreadable, Gone}, -1, IDYES, 4, 1, 1},
        {"unreadable first is no answer", {Unreadable, Unreadable, Gone}, -1, IDYES, 3, 1, 1},
        {"unreadable after gone keeps gone", {Gone}, -1, IDYES, 1, 1, 1},
        {"stopped while running", {Running, Running, Running}, 2, IDYES, 2, 0, 0},
        {"stopped as it went", {Running, Gone}, 2, IDYES, 2, 0, 0},
        {"stopped before the first poll", {Gone}, 0, IDYES, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int polls = 0, asks = 0, registered = 0, slept = 0, sleeps = 0;
        bool pollAfterAsk = false;
        VURA_WATCH_IO io;
        io.keepRunning = [&] { return c.stopAfterPolls < 0 || polls < c.stopAfterPolls; };
        io.sleep = [&](int ms) {
            slept += ms;
            ++sleeps;
        };
        io.moduleRunning = [&](bool* running) {
            pollAfterAsk = pollAfterAsk || asks > 0;
            const Poll p = polls < int(c.polls.size()) ? c.polls[size_t(polls)] : Running;
            ++polls;
            if (p == Unreadable) {
                *running = false;  // must not be taken for an answer
                return false;
            }
            *running = p == Running;
            return true;
        };
        io.askSave = [&] {
            ++asks;
            return c.answer;
        };
        io.registerProjects = [&] { ++registered; };
        RunVuraModuleWatch(io);
        EXPECT_EQ(polls, c.expectPolls);
        EXPECT_EQ(asks, c.expectAsks);
        EXPECT_EQ(registered, c.expectRegistered);
        EXPECT_FALSE(pollAfterAsk);
        // One second before every look at the list.
        EXPECT_EQ(sleeps, polls);
        EXPECT_EQ(slept, 1000 * polls);
    }
}

// The real watcher job around a real module: the question once the module has gone (an application box), the
// registration of the record it was started for, a restart that stops the earlier watcher, a stop that asks
// nothing, a configuration without a VURA entry that starts none.
TEST_F(ModulesTest, WatcherJobAsksOnceTheModuleHasGone)
{
    std::mutex lock;
    std::vector<QString> registered;
    std::vector<bool> aliveAtQuestion;
    pid_t module = -1;
    tz::SetMessageBoxRecording(true, [&](const tz::MessageBoxCall&) {
        std::lock_guard<std::mutex> g(lock);
        aliveAtQuestion.push_back(tz::IsProcessAlive(module));
        return IDYES;
    });
    const auto recordRegistration = [&](const IMAGE_TABLE& r) {
        std::lock_guard<std::mutex> g(lock);
        registered.push_back(Id(r));
    };
    tz::IniFile::WriteString(iniPath, QStringLiteral("VURA3DModule"), QStringLiteral("LifeMs"),
                             QStringLiteral("4000"));
    module = StartModule(vura);
    ASSERT_GT(module, 0);
    bool ok = false;
    EXPECT_TRUE(IsVuraModuleRunning(&ok));
    EXPECT_TRUE(ok);

    const IMAGE_TABLE first = Record("CT_1", "P1\\20240105\\CT3D\\", "1.2.40.1", "1.2.40.1.1");
    const IMAGE_TABLE second = Record("CT_2", "P1\\20240106\\CT3D\\", "1.2.40.2", "1.2.40.2.1");
    VuraModuleWatch& watch = TheVuraModuleWatch();
    watch.Start(job.cfg, first, recordRegistration);
    EXPECT_TRUE(watch.IsRunning());
    // The later start replaces the earlier watcher, which asks nothing.
    watch.Start(job.cfg, second, recordRegistration);
    EXPECT_TRUE(watch.IsRunning());
    QThread::msleep(1200);
    ASSERT_TRUE(tz::IsProcessAlive(module));
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty()) << "asked while the module runs";

    ASSERT_TRUE(e3d::WaitUntil([&] {
        std::lock_guard<std::mutex> g(lock);
        return !registered.empty();
    }));
    ASSERT_TRUE(e3d::WaitUntil([&] { return !watch.IsRunning(); }));
    // Time for a second question, which must not come.
    e3d::WaitUntil([] { return false; }, 1500);
    const std::vector<tz::MessageBoxCall> boxes = tz::RecordedMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kSaveText);
    EXPECT_TRUE(boxes[0].caption.isEmpty());  // the application's title
    EXPECT_EQ(boxes[0].type & 0xF, MB_YESNO);
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(registered, std::vector<QString>{Id(second)});
    EXPECT_EQ(aliveAtQuestion, std::vector<bool>{false});
    EXPECT_FALSE(IsVuraModuleRunning(&ok));
}

TEST_F(ModulesTest, StoppedWatcherAsksNothing)
{
    tz::SetMessageBoxRecording(true, [](const tz::MessageBoxCall&) { return IDYES; });
    int registrations = 0;
    const pid_t module = StartModule(vura);
    ASSERT_GT(module, 0);
    VuraModuleWatch& watch = TheVuraModuleWatch();

    // Without a VURA entry no watcher starts.
    JOB3D_CONTEXT other = job;
    e3d::SetViewers(other, {{kInVivoPath, QString()}});
    watch.Start(other.cfg, Ct(), [&](const IMAGE_TABLE&) { ++registrations; });
    EXPECT_FALSE(watch.IsRunning());

    // A VURA entry past the configured count still starts one.
    other = job;
    other.cfg.m_nViewerCount = 0;
    watch.Start(other.cfg, Ct(), [&](const IMAGE_TABLE&) { ++registrations; });
    EXPECT_TRUE(watch.IsRunning());
    QElapsedTimer stopping;
    stopping.start();
    watch.Stop();
    EXPECT_LT(stopping.elapsed(), 2000);
    EXPECT_FALSE(watch.IsRunning());

    tz::TerminateProcess(module, 500);
    tz::WaitForProcess(module, 2000);
    e3d::WaitUntil([] { return false; }, 2000);
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
    EXPECT_EQ(registrations, 0);
}

// The launcher closes a module whose watcher runs: the watcher gives up its record (the one the module opened),
// which the Yes to saving registers, and asks nothing itself.
TEST_F(ModulesTest, LauncherTakesTheRunningWatchersRecord)
{
    tz::SetMessageBoxRecording(true, [](const tz::MessageBoxCall&) { return IDYES; });
    int watcherRegistrations = 0;
    const pid_t module = StartModule(vura);
    ASSERT_GT(module, 0);
    const IMAGE_TABLE opened = Record("CT_9", "P1\\20231201\\CT3D\\", "1.2.40.9", "1.2.40.9.1");
    TheVuraModuleWatch().Start(job.cfg, opened, [&](const IMAGE_TABLE&) { ++watcherRegistrations; });
    ASSERT_TRUE(TheVuraModuleWatch().IsRunning());

    e3d::RecordingHost host;
    host.m_answers = {IDYES, IDYES};
    ASSERT_TRUE(LaunchVuraModule(job, host));
    EXPECT_FALSE(TheVuraModuleWatch().IsRunning());
    EXPECT_FALSE(tz::IsProcessAlive(module));
    ASSERT_EQ(host.m_registered.size(), 1u);
    EXPECT_EQ(Id(host.m_registered[0]), Id(opened));
    ASSERT_EQ(host.m_watched.size(), 1u);
    EXPECT_EQ(Id(host.m_watched[0]), Id(job.image));
    e3d::WaitUntil([] { return false; }, 2000);
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
    EXPECT_EQ(watcherRegistrations, 0);

    IMAGE_TABLE none;
    EXPECT_FALSE(TheVuraModuleWatch().Release(&none));
    EXPECT_TRUE(none.FILE_NAME.isEmpty());
}

// No program configured for the kind: (20,108) in a box titled (20,3), nothing asked or started.
TEST_F(ModulesTest, NoProgramOfTheKindIsNotAvailable)
{
    ASSERT_GT(StartModule(vura), 0);
    for (int kind : {3, 6}) {
        SCOPED_TRACE(kind);
        JOB3D_CONTEXT other = job;
        e3d::SetViewers(other, {{kind == 3 ? kInVivoPath : kVuraPath, QString()}});
        e3d::RecordingHost host;
        EXPECT_FALSE(kind == 3 ? LaunchVuraModule(other, host) : LaunchInVivoDental(other, host));
        EXPECT_TRUE(host.m_questions.empty());
        EXPECT_TRUE(host.m_starts.empty());
        ASSERT_EQ(host.m_boxes.size(), 1u);
        EXPECT_EQ(host.m_boxes[0].text, GetMultiString(20, 108));
        EXPECT_EQ(host.m_boxes[0].caption, GetMultiString(20, 3));
    }
}

// A program that does not start: the same box, no pause and no watcher.
TEST_F(ModulesTest, ModuleThatDoesNotStartStartsNoWatcher)
{
    ASSERT_TRUE(QFile::remove(vura));
    ASSERT_TRUE(e3d::PutFile(vura, "not a program"));
    e3d::StartingHost host;
    EXPECT_FALSE(LaunchVuraModule(job, host));
    ASSERT_EQ(host.m_boxes.size(), 1u);
    EXPECT_EQ(host.m_boxes[0].text, GetMultiString(20, 108));
    EXPECT_EQ(host.m_slept, 0);
    EXPECT_TRUE(host.m_watched.empty());
}

// A saved VURA project opens the first slice of its study's CT volume, found on the database by STUDY_UID.
class VuraProjectTest : public ModulesTest {
protected:
    void SetUp() override
    {
        ModulesTest::SetUp();
        ASSERT_TRUE(tdb.ok()) << tdb.error.toStdString();
        ASSERT_TRUE(tdb.Connect(db));
        QString error;
        ASSERT_TRUE(CreateProgramSchema(db, tdb.database, &error)) << error.toStdString();
        struct Row {
            const char* uid;
            const char* study;
            const char* type;
            const char* name;
        };
        const Row rows[] = {
            {"1.9.1", "1.2.50.1", "02", "1.2.50.1.1.xml"},  // the project itself
            {"1.9.2", "1.2.50.1", "01", "CT_7"},            // its study's CT volume
            {"1.9.3", "1.2.50.2", "01", "CT_8"},            // another study's
            {"1.9.4", "1.2.50.3", "02", "1.2.50.3.1.xml"},  // a project whose study has no CT row
            {"1.9.5", "1.2.50.4", "01", "..\\..\\CT_9"},    // a CT name that would leave TempDown
        };
        for (const Row& r : rows) {
            IMAGE_TABLE row = Record(r.name, "P1\\20240105\\CT3D\\", r.study, "1.2.50.0.1");
            row.SOPINSTANCE_UID = QLatin1String(r.uid);
            row.TYPE_CODE = QLatin1String(r.type);
            row.TYPE_CODE_SUB = QStringLiteral("00");
            ASSERT_TRUE(InsertImage(db, row, &error)) << error.toStdString();
        }
    }

    TestDb tdb{false};
    CDBConnection db{DB_KIND_MYSQL};
};

TEST_F(VuraProjectTest, ProjectRecordOpensItsStudysCt)
{
    struct Case {
        const char* fileName;
        const char* study;
        bool withDb;
        const char* slice;  // null: the (19,52) box, nothing started
    };
    const Case cases[] = {
        {"1.2.50.1.1.xml", "1.2.50.1", true, "P1/20240105/CT3D/CT_7_0000.dcm"},
        {"1.2.50.1.1.XML", "1.2.50.1", true, "P1/20240105/CT3D/CT_7_0000.dcm"},
        {"1.2.50.3.1.xml", "1.2.50.3", true, nullptr},
        {"1.2.50.4.1.xml", "1.2.50.4", true, nullptr},
        {"1.2.50.1.1.xml", "1.2.50.1", false, nullptr},
        // A CT record is opened by its own name, without a look-up.
        {"CT_3", "1.2.50.3", false, "P1/20240105/CT3D/CT_3_0000.dcm"},
    };
    const pid_t running = StartModule(vura);
    ASSERT_GT(running, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(QLatin1String(c.fileName)).arg(c.withDb).toStdString());
        job.image = Record(c.fileName, "P1\\20240105\\PRJ\\", c.study, "1.2.50.0.1");
        e3d::RecordingHost host;
        host.m_db = c.withDb ? &db : nullptr;
        // A found CT goes on to the running module's question, kept here.
        host.m_answers = {IDNO};
        LaunchVuraModule(job, host);
        if (c.slice) {
            EXPECT_TRUE(host.m_boxes.empty());
            ASSERT_EQ(host.m_questions.size(), 1u);
            EXPECT_TRUE(host.m_starts.empty());
            ASSERT_TRUE(tz::IsProcessAlive(running));
        } else {
            EXPECT_TRUE(host.m_questions.empty()) << "the running module was asked about with no CT to open";
            ASSERT_EQ(host.m_boxes.size(), 1u);
            EXPECT_EQ(host.m_boxes[0].text, GetMultiString(19, 52));
            EXPECT_EQ(host.m_boxes[0].caption, GetMultiString(19, 43));
            EXPECT_TRUE(host.m_starts.empty());
        }
    }
    tz::TerminateProcess(running, 500);
    tz::WaitForProcess(running, 2000);
    for (const Case& c : cases) {
        if (!c.slice)
            continue;
        SCOPED_TRACE(c.fileName);
        job.image = Record(c.fileName, "P1\\20240105\\PRJ\\", c.study, "1.2.50.0.1");
        e3d::RecordingHost host;
        host.m_db = c.withDb ? &db : nullptr;
        ASSERT_TRUE(LaunchVuraModule(job, host));
        ASSERT_EQ(host.m_starts.size(), 1u);
        EXPECT_EQ(host.m_starts[0].args, QStringList{Slice(QLatin1String(c.slice))});
        ASSERT_EQ(host.m_watched.size(), 1u);
        EXPECT_EQ(host.m_watched[0].FILE_NAME, QLatin1String(c.fileName));
    }
}

// The look-up itself: the CT row of the study only, bound (a quote in the UID is a value, not SQL).
TEST_F(VuraProjectTest, StudyCtLookUp)
{
    struct Case {
        const char* study;
        int found;
        const char* name;
    };
    const Case cases[] = {
        {"1.2.50.1", DB_FOUND, "CT_7"},
        {"1.2.50.2", DB_FOUND, "CT_8"},
        {"1.2.50.3", DB_NOT_FOUND, ""},
        {"1.2.50.1' OR '1'='1", DB_NOT_FOUND, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.study);
        QString name, error;
        EXPECT_EQ(ReadStudyCtFileName(db, QLatin1String(c.study), &name, &error), c.found) << error.toStdString();
        EXPECT_EQ(name, QLatin1String(c.name));
    }
    ASSERT_TRUE(db.Execute(QStringLiteral("DROP TABLE image")));
    QString name, error;
    EXPECT_EQ(ReadStudyCtFileName(db, QStringLiteral("1.2.50.1"), &name, &error), DB_READ_ERROR);
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
