#include "Modules3D.h"

#include "ProjectRegister.h"

#include "AppConfig.h"
#include "CViriVedozaView.h"
#include "ImageData.h"
#include "ImageStore.h"
#include "MessageBox.h"
#include "Paths.h"
#include "Process.h"
#include "SysUtil.h"
#include "WindowMessage.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <vector>

namespace {

const QString kVuraModule = QStringLiteral("VURA3DModule.exe");
const QString kInVivoModule = QStringLiteral("InVivoDental.exe");
const QString kInVivoName = QStringLiteral("InVivoDental");

// The module's own questions, in the program's Korean wording.
QString VuraRunningCaption() { return QStringLiteral("실행중"); }
QString VuraRunningText()
{
    return QStringLiteral("Kodak 뷰어가 실행되어 있습니다\r\n종료 후 다시 실행하시겠습니까?");
}
QString SaveCaption() { return QStringLiteral("저장"); }
QString SaveText() { return QStringLiteral("프로젝트를 저장 하시겠습니까?"); }

// The start-up pause that keeps the job (and the busy flag) until the module's window is up.
constexpr int kStartPauseMs = 5000;
constexpr int kWatchPollMs = 1000;
constexpr int kWatchStopWaitMs = 2000;

// The program file's name of a process: as started, else the file it runs.
QStringList ProgramNames(const tz::ProcessEntry& e)
{
    QStringList names{e.name};
    const QString exe = QFileInfo(e.exePath).fileName();
    if (!exe.isEmpty() && exe != e.name)
        names << exe;
    return names;
}

// A module of exactly that name is mapped into the process; the programs here may run without the ".exe" of their
// Windows names, so that form counts too.
bool HasModule(pid_t pid, const QString& module)
{
    QStringList modules;
    if (!tz::ProcessModules(pid, &modules))
        return false;
    return modules.contains(module, Qt::CaseSensitive)
           || modules.contains(tz::StripExeSuffix(module), Qt::CaseSensitive);
}

bool IsVuraInstance(const tz::ProcessEntry& e)
{
    return HasModule(e.pid, kVuraModule);
}

bool IsInVivoInstance(const tz::ProcessEntry& e)
{
    const QStringList names = ProgramNames(e);
    const bool named = std::any_of(names.begin(), names.end(),
                                   [](const QString& n) { return n.contains(kInVivoName, Qt::CaseSensitive); });
    return named && HasModule(e.pid, kInVivoModule);
}

// The first of this user's processes that is an instance; false when none runs or the list cannot be read.
bool FindOwnInstance(const std::function<bool(const tz::ProcessEntry&)>& isInstance, tz::ProcessEntry* found)
{
    std::vector<tz::ProcessEntry> own;
    if (!ListOwnProcesses(&own))
        return false;
    for (const tz::ProcessEntry& e : own)
        if (isInstance(e)) {
            *found = e;
            return true;
        }
    return false;
}

void EndInstance(IJob3DHost& host, const QString& who, const tz::ProcessEntry& e)
{
    const bool ended = EndOwnProcess(e);
    host.WriteLog(QStringLiteral("%1: the running instance %2 (%3) %4")
                      .arg(who, QString::number(e.pid), e.name,
                           ended ? QStringLiteral("was ended") : QStringLiteral("did not end")),
                  ended ? 2 : 1);
}

// <TempDown>/<folder>/<name>_0000.dcm (native, doubled separators made single); empty when a part from the row
// would lead out of TempDown.
QString FirstSlicePath(const QString& tempDown, const QString& folder, const QString& name)
{
    return tz::store::StoredPath(tempDown, folder + QLatin1Char('/'), name, QStringLiteral("_0000.dcm"));
}

void ShowCtNotFound(IJob3DHost& host, const QString& reason)
{
    host.WriteLog(reason, 1);
    host.ShowMessage(GetMultiString(19, 52), GetMultiString(19, 43));
}

void ShowNotAvailable(IJob3DHost& host, const QString& reason)
{
    host.WriteLog(reason, 1);
    host.ShowMessage(GetMultiString(20, 108), GetMultiString(20, 3));
}

// The program of the first used entry of kind; empty (the stop shown) when there is none.
QString ProgramOf(const JOB3D_CONTEXT& job, IJob3DHost& host, int kind, const QString& who)
{
    const int entry = job.cfg.FindViewerIndex(kind);
    const QString program = entry >= 0 ? tz::ResolveProgramFile(job.cfg.m_strViewerPath[entry]) : QString();
    if (program.isEmpty())
        ShowNotAvailable(host, QStringLiteral("%1: no program of kind %2 is configured").arg(who).arg(kind));
    return program;
}

bool StartModule(IJob3DHost& host, const QString& who, const QString& program, const QString& slice)
{
    const QStringList args{tz::ToWindowsPath(slice)};
    QString error;
    if (!host.StartProgram(program, args, QString(), &error)) {
        ShowNotAvailable(host, QStringLiteral("%1: %2 did not start: %3").arg(who, program, error));
        return false;
    }
    host.WriteLog(QStringLiteral("%1 started: %2 %3").arg(who, program, args.front()), 2);
    return true;
}

} // namespace

bool LaunchVuraModule(JOB3D_CONTEXT& job, IJob3DHost& host)
{
    const QString who = QStringLiteral("LaunchVuraModule");
    const QString program = ProgramOf(job, host, 3, who);
    if (program.isEmpty())
        return false;

    // A saved project opens the first slice of its study's CT volume.
    QString volumeName = job.image.FILE_NAME;
    if (job.image.FILE_NAME.endsWith(QLatin1String("xml"), Qt::CaseInsensitive)) {
        CDBConnection* db = host.Database();
        QString error;
        const int found = db ? ReadStudyCtFileName(*db, job.image.STUDY_UID, &volumeName, &error) : DB_READ_ERROR;
        if (found != DB_FOUND) {
            ShowCtNotFound(host, QStringLiteral("%1: no CT volume of the study %2 (%3)")
                                     .arg(who, job.image.STUDY_UID,
                                          found == DB_NOT_FOUND ? QStringLiteral("no row")
                                          : db                  ? error
                                                                : QStringLiteral("no database connection")));
            return false;
        }
    }
    QString folder = job.image.FILE_PATH;
    folder.replace(QLatin1String("PRJ"), QLatin1String("CT3D"));
    const QString slice = FirstSlicePath(job.TempDown(), folder, volumeName);
    if (slice.isEmpty()) {
        ShowCtNotFound(host, QStringLiteral("%1: the slice \"%2\" of \"%3\" leads outside TempDown")
                                 .arg(who, volumeName, job.image.FILE_PATH));
        return false;
    }

    tz::ProcessEntry running;
    if (FindOwnInstance(IsVuraInstance, &running)) {
        if (host.AskMessage(VuraRunningText(), VuraRunningCaption(), MB_YESNO) != IDYES) {
            host.WriteLog(who + QStringLiteral(": the running module was kept"), 2);
            return false;
        }
        // The running module holds the work of the record its watcher was started for; once the module is ended
        // here, that watcher must not ask a second time.
        IMAGE_TABLE held = job.image;
        TheVuraModuleWatch().Release(&held);
        if (host.AskMessage(SaveText(), SaveCaption(), MB_YESNO) == IDYES)
            host.RegisterVuraProjects(held);
        EndInstance(host, who, running);
    }

    if (!StartModule(host, who, program, slice))
        return false;
    host.Sleep(kStartPauseMs);
    host.Start3DModuleWatch(job.image);
    return true;
}

bool LaunchInVivoDental(JOB3D_CONTEXT& job, IJob3DHost& host)
{
    const QString who = QStringLiteral("LaunchInVivoDental");
    const QString program = ProgramOf(job, host, 6, who);
    if (program.isEmpty())
        return false;
    const QString slice = FirstSlicePath(job.TempDown(), job.image.FILE_PATH, job.image.FILE_NAME);
    if (slice.isEmpty()) {
        ShowCtNotFound(host, QStringLiteral("%1: the slice \"%2\" of \"%3\" leads outside TempDown")
                                 .arg(who, job.image.FILE_NAME, job.image.FILE_PATH));
        return false;
    }

    tz::ProcessEntry running;
    if (FindOwnInstance(IsInVivoInstance, &running)) {
        if (host.AskMessage(GetMultiString(23, 66), GetMultiString(20, 3), MB_YESNO) != IDYES) {
            host.WriteLog(who + QStringLiteral(": the running instance was kept"), 2);
            return false;
        }
        EndInstance(host, who, running);
    }

    if (!StartModule(host, who, program, slice))
        return false;
    // The VURA watcher is left alone: it watches the VURA module for the record that module opened, and this
    // program saves no project it could ask about.
    host.Sleep(kStartPauseMs);
    return true;
}

void RunVuraModuleWatch(const VURA_WATCH_IO& io)
{
    const auto stopped = [&io] { return io.keepRunning && !io.keepRunning(); };
    // Until a list was read, the module counts as running: an unreadable list never brings the question early.
    bool running = true;
    while (running) {
        if (stopped())
            return;
        if (io.sleep)
            io.sleep(kWatchPollMs);
        if (stopped())
            return;
        bool now = false;
        if (io.moduleRunning && io.moduleRunning(&now))
            running = now;
    }
    if (stopped())
        return;
    if (io.askSave && io.askSave() == IDYES && io.registerProjects)
        io.registerProjects();
}

bool IsVuraModuleRunning(bool* ok)
{
    std::vector<tz::ProcessEntry> own;
    if (!ListOwnProcesses(&own)) {
        if (ok)
            *ok = false;
        return false;
    }
    if (ok)
        *ok = true;
    const QStringList wanted{QStringLiteral("VURA3DMODULE.EXE")};
    for (const tz::ProcessEntry& e : own)
        for (const QString& name : ProgramNames(e))
            if (ProcessNameHoldsAny(name, wanted))
                return true;
    return false;
}

void VuraModuleWatch::Start(const CONFIG_INFO& cfg, const IMAGE_TABLE& record, CViriVedozaView* view)
{
    QPointer<CViriVedozaView> guard(view);
    Start(cfg, record, [guard](const IMAGE_TABLE& r) {
        // The view outlives the watcher: shutdown stops the jobs before it goes.
        if (CViriVedozaView* v = guard.data())
            RegisterVuraProjects(v, r);
    });
}

void VuraModuleWatch::Start(const CONFIG_INFO& cfg, const IMAGE_TABLE& record, Register registerProjects)
{
    bool vura = false;
    for (int i = 0; i < kMaxViewers; ++i)
        vura = vura || cfg.m_nViewerKind[i] == 3;
    if (!vura)
        return;
    Stop();
    std::lock_guard<std::mutex> lock(m_lock);
    m_record = record;
    m_job = tz::JobRunner::Instance().Start(
        QStringLiteral("VuraModuleWatchThreadProc"), [record, registerProjects](tz::JobContext& ctx) {
            const tz::CancelToken token = ctx.Token();
            VURA_WATCH_IO io;
            io.keepRunning = [token] { return !token.IsCancelled(); };
            io.sleep = [token](int ms) { token.SleepFor(ms); };
            io.moduleRunning = [](bool* running) {
                bool ok = false;
                *running = IsVuraModuleRunning(&ok);
                return ok;
            };
            // Looked at again on the GUI thread, where Stop runs: a watcher stopped while its question was on the
            // way shows nothing.
            io.askSave = [token] {
                return tz::RunOnGuiThreadResult<int>([token] {
                    return token.IsCancelled() ? IDNO : ::MessageBox(nullptr, SaveText(), QString(), MB_YESNO);
                });
            };
            io.registerProjects = [record, registerProjects] {
                if (registerProjects)
                    registerProjects(record);
            };
            RunVuraModuleWatch(io);
            return QVariant();
        });
}

void VuraModuleWatch::Stop()
{
    tz::JobHandle job;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        job = m_job;
        m_job = tz::JobHandle();
    }
    if (!job.IsValid())
        return;
    job.Cancel();
    job.Wait(kWatchStopWaitMs);
}

bool VuraModuleWatch::IsRunning() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_job.IsValid() && !m_job.IsFinished();
}

bool VuraModuleWatch::Release(IMAGE_TABLE* record)
{
    IMAGE_TABLE watched;
    bool running = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        running = m_job.IsValid() && !m_job.IsFinished();
        watched = m_record;
    }
    Stop();
    if (running && record)
        *record = watched;
    return running;
}

VuraModuleWatch& TheVuraModuleWatch()
{
    static VuraModuleWatch watch;
    return watch;
}
