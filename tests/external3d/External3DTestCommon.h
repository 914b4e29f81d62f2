#pragma once
// What the 3D-viewer tests share: a program folder with a main settings file, a job context built like the
// starters build it, and a host that records what a job asks of the program (boxes, log lines, program starts,
// chooser answers) and starts programs for real when told to.
#include "common/WaitUntil.h"
#include "common/ProgramHome.h"

#include "Job3D.h"
#include "SharedRecords.h"
#include "Paths.h"
#include "Process.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QThread>
#include <QStringList>

#include <atomic>
#include <mutex>
#include <vector>

namespace e3d {

using testwait::WaitUntil;

struct Box {
    QString text, caption;
};
struct ProgramStart {
    QString program;
    QStringList args;
    QString workDir;
};

class RecordingHost : public IJob3DHost {
public:
    bool IsCancelled() const override { return m_cancel.load() != 0; }
    void SetProgressRange(int count) override { m_range = count; }
    void SetProgressPos(int pos) override
    {
        m_pos = pos;
        ++m_posCalls;
        if (m_cancelAtPos >= 0 && pos >= m_cancelAtPos)
            m_cancel = 1;
    }
    void ShowMessage(const QString& text, const QString& caption) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_boxes.push_back({text, caption});
    }
    void WriteLog(const QString& text, int level) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.push_back(QString::number(level) + QLatin1Char(' ') + text);
    }
    bool StartProgram(const QString& program, const QStringList& args, const QString& workDir,
                      QString* error) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_starts.push_back({program, args, workDir});
        }
        if (!m_reallyStart)
            return true;
        const pid_t pid = tz::StartProcess(program, args, workDir, error);
        if (pid < 0)
            return false;
        m_pids.push_back(pid);
        return true;
    }
    int ChooseR2GateProject(const QString& caseFolder, QString* choice) override
    {
        m_chooserFolders.push_back(caseFolder);
        if (choice)
            *choice = m_chooserChoice;
        return m_chooserResult;
    }
    void StartTesk3DWait() override { ++m_waits; }
    int AskMessage(const QString& text, const QString& caption, unsigned type) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_questions.push_back({text, caption});
        const int answer = m_answers.empty() ? (type & 0xF) == 0x4 ? 7 : 1 : m_answers.front();  // MB_YESNO: IDNO
        if (!m_answers.empty())
            m_answers.erase(m_answers.begin());
        return answer;
    }
    void Sleep(int ms) override { m_slept += ms; }
    CDBConnection* Database() override { return m_db; }
    void RegisterVuraProjects(const IMAGE_TABLE& record) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_registered.push_back(record);
    }
    void Start3DModuleWatch(const IMAGE_TABLE& record) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_watched.push_back(record);
    }

    // Waits for the programs this host started (tests that start stand-ins).
    void WaitForStarted(int timeoutMs = 20000)
    {
        for (pid_t pid : m_pids)
            tz::WaitForProcess(pid, timeoutMs);
        m_pids.clear();
    }

    std::atomic<int> m_cancel{0};
    int m_cancelAtPos = -1;  // the cancel flag is set once the progress reaches this position
    int m_range = -1;
    int m_pos = -1;
    int m_posCalls = 0;
    std::vector<Box> m_boxes;
    QStringList m_log;
    std::vector<ProgramStart> m_starts;
    bool m_reallyStart = false;
    std::vector<pid_t> m_pids;
    QStringList m_chooserFolders;
    int m_chooserResult = 2;  // IDCANCEL
    QString m_chooserChoice;
    int m_waits = 0;
    std::vector<Box> m_questions;       // AskMessage calls, in order
    std::vector<int> m_answers;         // their answers in order (none left: No for Yes/No boxes, else OK)
    int m_slept = 0;                    // ms asked of Sleep
    CDBConnection* m_db = nullptr;
    std::vector<IMAGE_TABLE> m_registered;  // RegisterVuraProjects calls
    std::vector<IMAGE_TABLE> m_watched;     // Start3DModuleWatch calls

private:
    std::mutex m_mutex;
};

// A job context over a program folder and an image store root (both native), with storage "0" at the store and
// the viewer entries given as (kind, path, module) triples.
struct ViewerEntry {
    QString path;
    QString module;
};
inline JOB3D_CONTEXT MakeJob(const QString& programFolder, const QString& storeRoot, int fileType = 0)
{
    JOB3D_CONTEXT job;
    job.cfg.m_strAppPath = programFolder;
    job.cfg.m_strLocalTempDownPath = QDir(programFolder).filePath(QStringLiteral("TempDown"));
    job.cfg.m_str3DViewerOutput = job.cfg.m_strLocalTempDownPath;
    job.cfg.m_strTempDownPath = fileType == 1 ? job.cfg.m_strLocalTempDownPath
                                              : QDir(storeRoot).filePath(QStringLiteral("TempDown"));
    job.cfg.m_strImagePath = storeRoot;
    job.cfg.m_strNfsPath = storeRoot;
    job.cfg.m_nFileType = fileType;
    job.cfg.m_strIniPath = QDir(programFolder).filePath(QStringLiteral("ViriVedoza.ini"));
    job.iniPath = job.cfg.m_strIniPath;
    job.store = STORE_CONTEXT::FromConfig(job.cfg, QString());
    return job;
}

// Sets the viewer list of the job (kinds by ClassifyViewerPath of each path; empty modules get the defaults).
inline void SetViewers(JOB3D_CONTEXT& job, const std::vector<ViewerEntry>& entries)
{
    job.cfg.m_nViewerCount = int(entries.size());
    for (int i = 0; i < kMaxViewers; ++i) {
        job.cfg.m_nViewerKind[i] = -1;
        job.cfg.m_strViewerPath[i].clear();
        job.cfg.m_strViewerModule[i].clear();
    }
    for (size_t i = 0; i < entries.size() && i < size_t(kMaxViewers); ++i) {
        job.cfg.m_strViewerPath[i] = entries[i].path;
        job.cfg.m_nViewerKind[i] = ClassifyViewerPath(entries[i].path).kind;
        job.cfg.m_strViewerModule[i] = entries[i].module.isEmpty()
                                           ? DefaultViewerModule(job.cfg.m_nViewerKind[i], 0)
                                           : entries[i].module;
    }
}

// A recording host that really starts the programs, in their own folder when no folder is named, as the program's
// host does.
class StartingHost : public RecordingHost {
public:
    StartingHost() { m_reallyStart = true; }
    bool StartProgram(const QString& program, const QStringList& args, const QString& workDir,
                      QString* error) override
    {
        const QString folder = workDir.isEmpty() ? QFileInfo(program).absolutePath() : workDir;
        return RecordingHost::StartProgram(program, args, folder, error);
    }
};

// The whole content of a file; empty when it cannot be read.
inline QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Explicit VR Little Endian: what a download writes a decoded slice in.
inline const QString kExplicitLittle = QStringLiteral("1.2.840.10008.1.2.1");

// The names of the files directly in folder, sorted.
inline QStringList FilesIn(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    names.sort();
    return names;
}

// The error lines (level 1) of a recording host's log.
inline QStringList LevelOneLines(const QStringList& log)
{
    QStringList out;
    for (const QString& line : log)
        if (line.startsWith(QLatin1String("1 ")))
            out << line;
    return out;
}

// Writes bytes as the whole file (its folder made); false when it could not.
inline bool PutFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace e3d
