#pragma once
// What the reconstruction tests share: a program folder with the stand-in reconstruction libraries copied in under
// the names the jobs load, a host that records what a job asks of the program in order, and the stand-in's record
// of its calls ($TZ_RECON_RECORD) read back as one map per call.
#include "common/EnvVar.h"
#include "common/ProgramHome.h"

#include "ReconJob.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <mutex>
#include <vector>

namespace recontest {

using Call = QMap<QString, QString>;

// The stand-in's calls, one map per line ("entry", "mode", "proj", ...).
inline std::vector<Call> ReadCalls(const QString& recordFile)
{
    std::vector<Call> calls;
    QFile f(recordFile);
    if (!f.open(QIODevice::ReadOnly))
        return calls;
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        Call c;
        for (const QString& field : line.split(QLatin1Char('\t')))
            c.insert(field.section(QLatin1Char('='), 0, 0), field.section(QLatin1Char('='), 1));
        calls.push_back(c);
    }
    return calls;
}

// Copies the stand-in built as `standIn` (e.g. "Voluma32") into folder as `asName` (e.g. "Voluma32.so").
inline bool InstallStandInLibrary(const QString& folder, const QString& standIn, const QString& asName)
{
    const QString from = QStringLiteral(TZ_RECON_STANDIN_DIR "/") + standIn + QStringLiteral(".so");
    const QString to = QDir(folder).filePath(asName);
    QFile::remove(to);
    return QFile::copy(from, to);
}

// A plain file standing for a reconstruction program, with its file version as the program reads it.
inline bool WriteProgramFile(const QString& path, const QString& version)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray bytes("MZ stand-in reconstruction program\n");
    if (!version.isEmpty())
        bytes += "TZ-FILEVERSION=" + version.toLatin1() + '\0';
    return f.write(bytes) == bytes.size();
}

// Whether this process has a file of that path mapped (a library still loaded).
inline bool IsMapped(const QString& path)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    const QString real = QFileInfo(path).canonicalFilePath();
    const QString text = QString::fromUtf8(maps.readAll());
    return !real.isEmpty() && text.contains(real);
}

// Records every request of a job, in order, as "kind:detail" events, and keeps the flags as the view would.
class RecordingReconHost : public IReconHost {
public:
    void ShowStrip(bool show) override
    {
        Add(show ? QStringLiteral("strip:show") : QStringLiteral("strip:hide"));
        stripShown = show;
    }
    void SetLabel(const QString& text) override { Add(QStringLiteral("label:") + text); }
    void SetRange(int upper) override
    {
        Add(QStringLiteral("range:%1").arg(upper));
        ranges.push_back(upper);
    }
    void Step(const QString& label) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++steps;
        lastStepLabel = label;
    }
    void PanelMessage(const QString& text, const QString& caption) override
    {
        Add(QStringLiteral("panelbox:") + text);
        panelCaptions << caption;
    }
    void AppMessage(const QString& text) override { Add(QStringLiteral("appbox:") + text); }
    void WriteLog(const QString& text, int level) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        log << QStringLiteral("%1 %2").arg(level).arg(text);
    }
    void SetCTReconBusy(bool on) override
    {
        Add(on ? QStringLiteral("ctbusy:1") : QStringLiteral("ctbusy:0"));
        ctBusy = on;
    }
    void SetPanoReconBusy(bool on) override
    {
        Add(on ? QStringLiteral("panobusy:1") : QStringLiteral("panobusy:0"));
        panoBusy = on;
    }
    void SetPanoReconRunning(bool on) override
    {
        Add(on ? QStringLiteral("panorunning:1") : QStringLiteral("panorunning:0"));
        panoRunning = on;
    }
    void SignalPanoReconDone() override { Add(QStringLiteral("panodone")); }
    void SharesConnected(const STORE_CONTEXT&) override {}

    // Events of one kind ("appbox", "panelbox", ...), their details in order.
    QStringList Of(const QString& kind) const
    {
        QStringList out;
        for (const QString& e : events)
            if (e.startsWith(kind + QLatin1Char(':')))
                out << e.mid(kind.size() + 1);
        return out;
    }
    int IndexOf(const QString& event) const { return int(events.indexOf(event)); }
    // The first event that starts with prefix; -1 when none.
    int IndexOfPrefix(const QString& prefix) const
    {
        for (int i = 0; i < events.size(); ++i)
            if (events[i].startsWith(prefix))
                return i;
        return -1;
    }
    QStringList LogAt(int level) const
    {
        QStringList out;
        const QString p = QString::number(level) + QLatin1Char(' ');
        for (const QString& l : log)
            if (l.startsWith(p))
                out << l.mid(p.size());
        return out;
    }

    QStringList events;
    QStringList log;
    QStringList panelCaptions;
    std::vector<int> ranges;
    int steps = 0;
    QString lastStepLabel;
    bool stripShown = false, ctBusy = false, panoBusy = false, panoRunning = false;

private:
    void Add(const QString& e)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        events << e;
    }
    std::mutex m_lock;
};

} // namespace recontest
