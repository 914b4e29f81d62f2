#pragma once
// What the panorama reconstruction tests share: a host that records what a job asks of the program, in order, a
// stored panorama capture (project INI and numbered raw projections) in an image store, and the job over it with the
// stand-in libraries and our Lustrafix32 copied into a program folder of its own.
#include "common/EnvVar.h"
#include "common/ProgramHome.h"

#include "AppConfig.h"
#include "IniFile.h"
#include "Paths.h"
#include "PanoRecon.h"
#include "ReconJob.h"
#include "ReconTestCommon.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <mutex>
#include <vector>

namespace panotest {

struct Box {
    QString text, caption;
    bool panel = false;
};

class PanoHost : public IReconHost {
public:
    void ShowStrip(bool show) override { Event(show ? "strip 1" : "strip 0"), strip = show; }
    void SetLabel(const QString& text) override
    {
        std::lock_guard<std::mutex> l(m);
        labels << text;
    }
    void SetRange(int upper) override
    {
        std::lock_guard<std::mutex> l(m);
        ranges.push_back(upper);
    }
    void Step(const QString& label) override
    {
        std::lock_guard<std::mutex> l(m);
        ++steps;
        stepLabels << label;
    }
    void PanelMessage(const QString& text, const QString& caption) override
    {
        Event("box");
        std::lock_guard<std::mutex> l(m);
        boxes.push_back({text, caption, true});
    }
    void AppMessage(const QString& text) override
    {
        Event("box");
        std::lock_guard<std::mutex> l(m);
        boxes.push_back({text, QString(), false});
    }
    void WriteLog(const QString& text, int level) override
    {
        std::lock_guard<std::mutex> l(m);
        log << QString::number(level) + QLatin1Char(' ') + text;
    }
    void SetCTReconBusy(bool on) override { ctBusy = on; }
    void SetPanoReconBusy(bool on) override { Event(on ? "busy 1" : "busy 0"), panoBusy = on; }
    void SetPanoReconRunning(bool on) override { Event(on ? "running 1" : "running 0"), running = on; }
    void SignalPanoReconDone() override { Event("done"), ++doneSignals; }
    void SharesConnected(const STORE_CONTEXT&) override {}

    QStringList BoxTexts() const
    {
        QStringList t;
        for (const Box& b : boxes)
            t << b.text;
        return t;
    }
    // The state a failed job leaves: strip hidden, both flags clear, the event signalled, all before the first box.
    bool EndedCleanly() const
    {
        const qsizetype box = events.indexOf(QStringLiteral("box"));
        const qsizetype hidden = events.lastIndexOf(QStringLiteral("strip 0"), box < 0 ? -1 : box);
        const qsizetype cleared = events.lastIndexOf(QStringLiteral("busy 0"), box < 0 ? -1 : box);
        return !strip && !panoBusy && !running && doneSignals > 0 && hidden >= 0 && cleared >= 0;
    }

    bool strip = false;
    bool ctBusy = false, panoBusy = false, running = false;
    int doneSignals = 0;
    int steps = 0;
    QStringList labels, stepLabels, log, events;
    std::vector<int> ranges;
    std::vector<Box> boxes;

private:
    void Event(const char* e)
    {
        std::lock_guard<std::mutex> l(m);
        events << QLatin1String(e);
    }
    std::mutex m;
};

inline bool PutBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline QByteArray Bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Projection n of a capture: its own bytes, so a copy in the wrong place shows.
inline QByteArray Projection(int n, int width = 4, int height = 8)
{
    QByteArray b(qsizetype(width) * height * 2, '\0');
    for (qsizetype i = 0; i < b.size(); ++i)
        b[i] = char((n * 7 + i) & 0xFF);
    return b;
}

// Copies the stand-in reconstruction libraries named (and Lustrafix32 when asked) into the program folder.
inline bool InstallLibraries(const QString& programFolder, const QStringList& standIns, bool lustrafix)
{
    for (const QString& name : standIns)
        if (!recontest::InstallStandInLibrary(programFolder, name, name + QStringLiteral(".so")))
            return false;
    if (lustrafix) {
        const QString to = QDir(programFolder).filePath(QStringLiteral("Lustrafix32.so"));
        QFile::remove(to);
        if (!QFile::copy(QStringLiteral(TZ_BINARY_DIR "/Lustrafix32.so"), to))
            return false;
    }
    return true;
}

// A stored panorama capture: storage "0" at store, FILE_PATH "P1\20240101\", PROJECTINI "<base>_CaptureInfo".
struct StoredCapture {
    QString base = QStringLiteral("20240101101010123");
    QString filePath = QStringLiteral("P1\\20240101\\");
    QString Folder(const QString& store) const { return QDir(store).filePath(QString(filePath).replace(QLatin1Char('\\'), QLatin1Char('/'))); }
    QString ProjectIni(const QString& store) const
    {
        return QDir(Folder(store)).filePath(base + QStringLiteral("_CaptureInfo.ini"));
    }
    QString Raw(const QString& store, int n) const
    {
        return QDir(Folder(store)).filePath(base + QString::asprintf("_%04d.raw", n));
    }
    // The project INI with the [2D setting] keys given (none: the section is left out) and count projections.
    bool Lay(const QString& store, int count, const std::vector<std::pair<QString, QString>>& twoD,
             int projectionBytes = 64) const
    {
        QDir().mkpath(Folder(store));
        if (!PutBytes(ProjectIni(store), "[Patient Info]\r\nChartNo=P1\r\n"))
            return false;
        for (const auto& kv : twoD)
            if (!tz::IniFile::WriteString(ProjectIni(store), QStringLiteral("2D setting"), kv.first, kv.second))
                return false;
        for (int n = 0; n < count; ++n)
            if (!PutBytes(Raw(store, n), Projection(n, projectionBytes / 2, 1)))
                return false;
        return true;
    }
    IMAGE_TABLE Record() const
    {
        IMAGE_TABLE r;
        r.PATIENT_ID = QStringLiteral("P1");
        r.TYPE_CODE = QStringLiteral("03");
        r.STORAGE_NUM = QStringLiteral("0");
        r.FILE_PATH = filePath;
        r.FILE_NAME = base + QStringLiteral(".dcm");
        r.PROJECTINI = base + QStringLiteral("_CaptureInfo");
        return r;
    }
};

// A job over a store and a work root (W = <work>/Temp), in the program folder, for a MODE text.
inline RECON_JOB MakeJob(const QString& store, const QString& work, const IMAGE_TABLE& record, const QString& mode,
                         int reconMode)
{
    RECON_JOB job;
    job.record = record;
    job.reconMode = reconMode;
    job.cfg.m_strImagePath = work;
    job.cfg.m_strNfsPath = store;
    job.cfg.m_nFileType = 0;
    job.store = STORE_CONTEXT::FromConfig(job.cfg, QString());
    job.store.mainRoot = store;
    job.modeText = mode;
    job.deviceMode = GetDeviceModeFor(mode);
    job.programFolder = tz::ProgramFolder();
    job.workFolder = recon::WorkFolder(job.cfg);
    return job;
}

// The stand-ins' record lines, one map per call.
using recontest::ReadCalls;

// 16-bit samples of a raw file.
inline std::vector<uint16_t> Samples(const QString& path)
{
    const QByteArray b = Bytes(path);
    std::vector<uint16_t> s(size_t(b.size() / 2));
    memcpy(s.data(), b.constData(), s.size() * 2);
    return s;
}

} // namespace panotest
