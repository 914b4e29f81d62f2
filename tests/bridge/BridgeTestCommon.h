#pragma once
// The chart bridge's surroundings in a test: a program folder with its settings files, a scratch database with the
// program's schema named to the bridge, an image store, a runtime folder of its own (Tesk-Zirure's single-instance
// lock) and a channel of this test's own; the real qmzbridge program, the channel peer and the stand-in programs.
#include "common/WaitUntil.h"
#include "app_ui/UiTestCommon.h"
#include "common/RunTool.h"
#include "common/StandIns.h"

#include "AppInstance.h"
#include "BridgeState.h"
#include "Encoding.h"
#include "IniFile.h"
#include "InstanceLock.h"
#include "Process.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>

namespace bt {

using testwait::WaitUntil;

// Reads one INI value with python's configparser, as a chart program written in another language would.
inline QString PyIni(const QString& file, const QString& section, const QString& key)
{
    static const char* script =
        "import configparser,sys\n"
        "c=configparser.ConfigParser(interpolation=None,strict=False)\n"
        "c.optionxform=str\n"
        "c.read(sys.argv[1],encoding='utf-8')\n"
        "print(c.get(sys.argv[2],sys.argv[3],fallback='<none>'),end='')\n";
    // Python hands what follows the script to it as sys.argv, from index 1 on, in this order.
    const ToolResult r = RunTool(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QLatin1String(script), file,
                                                                      section, key});
    // A failed run gives a text that no expected value equals, and the failed check then prints
    // the reason.
    return r.code == 0 ? r.out : QStringLiteral("<error %1>").arg(r.out);
}

// Sections in file order, read by configparser.
inline QStringList PySections(const QString& file)
{
    const ToolResult r = RunTool(QStringLiteral("/usr/bin/python3"),
                                 {QStringLiteral("-c"),
                                  QStringLiteral("import configparser,sys\nc=configparser.ConfigParser(interpolation=None,"
                                                 "strict=False)\nc.optionxform=str\nc.read(sys.argv[1],encoding='utf-8')\n"
                                                 "print('\\n'.join(c.sections()),end='')\n"),
                                  file});
    // Splitting an empty text would give a list with one empty name, so no output is turned into
    // an empty list. A failed run looks the same to the caller.
    return r.code == 0 && !r.out.isEmpty() ? r.out.split(QLatin1Char('\n')) : QStringList();
}

// Keys of a section in file order.
inline QStringList PyKeys(const QString& file, const QString& section)
{
    // The section is asked for first, as c[name] raises an error for one that isn't there. A
    // missing file, a missing section and an empty one all give an empty list.
    const ToolResult r = RunTool(QStringLiteral("/usr/bin/python3"),
                                 {QStringLiteral("-c"),
                                  QStringLiteral("import configparser,sys\nc=configparser.ConfigParser(interpolation=None,"
                                                 "strict=False)\nc.optionxform=str\nc.read(sys.argv[1],encoding='utf-8')\n"
                                                 "print('\\n'.join(c[sys.argv[2]].keys()) if c.has_section(sys.argv[2]) "
                                                 "else '',end='')\n"),
                                  file, section});
    return r.code == 0 && !r.out.isEmpty() ? r.out.split(QLatin1Char('\n')) : QStringList();
}

inline bool PutFile(const QString& path, const QByteArray& bytes)
{
    // Missing folders are made on the way, so tests can name paths in folders that don't exist
    // yet. An existing file is replaced, and a short write counts as a failure.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

using standins::ReadStarts;
using standins::Start;

// gtest builds a new object for each test, so folders, database, lock and processes are never
// shared between two tests.
class Fixture : public ::testing::Test {
protected:
    SchemaDb bdb;
    QTemporaryDir runtime;
    QTemporaryDir store;
    // The environment belongs to the whole test process, so the old value is kept here for
    // TearDown to put back.
    QByteArray oldRuntime;
    // Owns the peers as well as the bridges of StartBridge. Its size also numbers the peers'
    // files, so entries stay in it until TearDown.
    std::vector<QProcess*> peers;

    void SetUp() override
    {
        ASSERT_TRUE(bdb.ready) << bdb.tdb.error.toStdString();
        ASSERT_TRUE(runtime.isValid() && store.isValid());
        oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        // The runtime folder is where the single-instance lock lives. With its own folder a test
        // neither sees nor blocks a Tesk-Zirure or another test on the same machine, and it must
        // be set before a lock is taken or a process started.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        qputenv("TESK_ZIRURE_DATABASE", bdb.tdb.database.toUtf8());
        qputenv("TZ_STANDIN_LOG", QFile::encodeName(Home("standins.log")));
        SetMain(QStringLiteral("SETTING"), QStringLiteral("DB(MySQL,MSSQL)"), QStringLiteral("MySQL"));
        // The bridge takes the place of the store from this row, which is why images and the
        // hand-off are looked for below store.
        ASSERT_TRUE(bdb.Exec(QStringLiteral("UPDATE setting SET IMAGE_PATH=? WHERE SET_ID='0'"), {store.path()}));
        // This covers message boxes in the test process only. Those of the bridge appear in its
        // output.
        tz::SetMessageBoxRecording(true);
        tz::ClearRecordedMessageBoxes();
    }

    void TearDown() override
    {
        for (QProcess* p : peers) {
            if (p->state() != QProcess::NotRunning) {
                // A peer may still listen long after its test is done, so it is killed and not
                // asked. The wait lets it end before the object is deleted.
                p->kill();
                p->waitForFinished(5000);
            }
            delete p;
        }
        for (const Start& s : Starts())
            if (tz::IsProcessAlive(s.pid))
                tz::TerminateProcess(s.pid, 500);
        m_lock.reset();
        tz::SetMessageBoxRecording(false);
        qputenv("XDG_RUNTIME_DIR", oldRuntime);
        qunsetenv("TESK_ZIRURE_DATABASE");
        qunsetenv("TZ_STANDIN_LOG");
    }

    // Without a name this is the program folder itself, otherwise a path below it, which need not
    // exist.
    QString Home(const QString& name = QString()) const
    {
        return name.isEmpty() ? bdb.tdb.home() : QDir(bdb.tdb.home()).filePath(name);
    }
    void SetMain(const QString& section, const QString& key, const QString& value)
    {
        // The bridge is a new process in each run, so a setting changed between two runs counts
        // for the next one.
        tz::IniFile::WriteString(Home(QStringLiteral("ViriVedoza.ini")), section, key, value);
    }
    void SetBridge(const QString& section, const QString& key, const QString& value)
    {
        tz::IniFile::WriteString(Home(QStringLiteral("QMZBridge.ini")), section, key, value);
    }
    void SetChartcall(const QString& key, const QString& value)
    {
        // The section is fixed. It is the same one into which InstallTeskZirure writes the
        // program's path.
        tz::IniFile::WriteString(Home(QStringLiteral("Chartcall.ini")), QStringLiteral("Chart"), key, value);
    }

    // Tesk-Zirure's single-instance lock, held by this process as a running Tesk-Zirure holds it.
    bool HoldTeskZirureLock()
    {
        // The object has to live as long as the lock is wanted, so it is kept in the fixture. A
        // second call destroys the earlier one before it tries again. The caller should assert the
        // result, since without the lock the bridge sees no running Tesk-Zirure.
        m_lock = std::make_unique<tz::InstanceLock>(QString::fromUtf8(kDuplicateMutexName));
        return m_lock->TryAcquire();
    }
    void ReleaseTeskZirureLock() { m_lock.reset(); }

    // Runs the bridge to its end; the exit code (-1 when it did not end in time) and its output.
    ToolResult Bridge(const QStringList& args, int timeoutMs = 60000)
    {
        // This blocks until the bridge ends or the time is up, so a peer that is to hear the run
        // must be listening already.
        return RunTool(QStringLiteral(TZ_QMZBRIDGE), args, {}, timeoutMs);
    }
    // Starts the bridge without waiting for it.
    QProcess* StartBridge(const QStringList& args)
    {
        // The fixture keeps the process, so a test may use the pointer to its end but must not
        // delete it.
        auto* p = new QProcess;
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(QStringLiteral(TZ_QMZBRIDGE), args);
        peers.push_back(p);
        return p;
    }

    // The channel peer listening on this test's channel; its texts go to the file, one a line.
    QString Listen(const QStringList& extra = {}, int timeoutMs = 60000)
    {
        // The number is taken before the peer joins the list, so each call gets a file of its own:
        // peer0.txt first, then peer1.txt. A bridge from StartBridge uses up a number too.
        const QString out = Home(QStringLiteral("peer%1.txt").arg(peers.size()));
        auto* p = new QProcess;
        // The extra arguments go last. With --remove, a file, --after and 3 the peer deletes that
        // file once it has received three texts.
        p->start(QStringLiteral(TZ_IPC_PEER), QStringList{QStringLiteral("--out"), out, QStringLiteral("listen"),
                                                          QStringLiteral("--timeout-ms"), QString::number(timeoutMs)} +
                                                  extra);
        peers.push_back(p);
        // The peer writes "ready" once it listens. A text sent before that could be lost, so the
        // call waits for this line.
        WaitUntil([&] { return ReadText(out).startsWith(QLatin1String("ready")); });
        return out;
    }
    // The texts the peer received.
    static QStringList Heard(const QString& out)
    {
        // The file is read anew on each call, so this can be polled while the peer still writes.
        // Only a first line "ready" is the peer's own and dropped.
        QStringList lines = ReadText(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (!lines.isEmpty() && lines.first() == QLatin1String("ready"))
            lines.removeFirst();
        return lines;
    }
    static QString ReadText(const QString& path)
    {
        // A file that isn't there yet reads as empty, which lets Listen poll before the peer has
        // made it.
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // The bridge's log of today, decoded.
    QString Log() const
    {
        QFile f(BridgeLogPath(QDate::currentDate()));
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        const QByteArray bytes = f.readAll();
        // The log is UTF-16 in little-endian order with the mark FF FE in front, which is cut off
        // before decoding. A log without the mark reads as empty and so fails the checks that look
        // for a text.
        return bytes.startsWith("\xFF\xFE") ? tz::FromUtf16LeBytes(bytes.mid(2)) : QString();
    }

    // A copy of the stand-in program under name in the program folder (or at a path below it).
    QString InstallStandIn(const QString& relativePath, const QString& options = QString())
    {
        const QString path = standins::InstallStandIn(Home(), relativePath);
        if (!path.isEmpty() && !options.isEmpty()) {
            const QString section = tz::StripExeSuffix(QFileInfo(path).fileName());
            // "LifeMs=20000;Lock=x" becomes two entries. Each pair is cut at its first equals
            // sign, so a value may hold more of them, but no semicolon.
            for (const QString& pair : options.split(QLatin1Char(';'), Qt::SkipEmptyParts))
                tz::IniFile::WriteString(QDir(QFileInfo(path).absolutePath()).filePath(QStringLiteral("standin.ini")),
                                         section, pair.section(QLatin1Char('='), 0, 0),
                                         pair.section(QLatin1Char('='), 1));
        }
        return path;
    }
    std::vector<Start> Starts() const { return ReadStarts(Home(QStringLiteral("standins.log"))); }
    std::vector<Start> StartsOf(const QString& name) const
    {
        std::vector<Start> out;
        for (const Start& s : Starts())
            if (s.name == name)
                out.push_back(s);
        return out;
    }

    // A chart patient file of the plain form.
    QString ChartFile(const QString& path, const QString& id, const QString& name, const QString& birth = QStringLiteral("19800517"),
                      const QString& sex = QStringLiteral("M"))
    {
        // The placeholders are filled in one pass, so a percent sign in a name or id does no harm.
        // Mind the order: the sex comes before the birth date here, but after it in the
        // parameters.
        const QString text = QStringLiteral("[PatientInfo]\r\nPATIENT_ID=%1\r\nPATIENT_NAME=%2\r\nPATIENT_SEX=%3\r\n"
                                            "PATIENT_BIRTH_DATE=%4\r\nPATIENT_ADDR=1 Main St\r\nPATIENT_DOCTOR=Dr. Who\r\n"
                                            "PATIENT_PHON1=555-0100\r\nPATIENT_EXAMNAME=Panorama\r\n")
                                 .arg(id, name, sex, birth);
        // A failed write gives an empty path, and the run that uses it then fails its checks.
        return PutFile(path, text.toUtf8()) ? path : QString();
    }

private:
    std::unique_ptr<tz::InstanceLock> m_lock;
};

} // namespace bt

namespace bt {

// A 16-bit grey DICOM image written by pydicom: a ramp with a bright square, so a shifted window shows.
// center/width 0: no window in the header; intercept/slope as stored ("" for none).
inline ::testing::AssertionResult MakeGray16(const QString& path, int width, int height, int center, int windowWidth,
                                            const QString& intercept = QString(), const QString& slope = QString(),
                                            const QString& patientId = QStringLiteral("P1"))
{
    // The folder may be missing, as for a patient without images so far, and pydicom wouldn't make
    // it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The ramp runs from 0 in the first column to 4000 in the last, which fits the 12 bits stored;
    // at 300 columns, column 150 holds 150 * 4000 // 299 = 2006. The square of 3500 covers the
    // second quarter in both directions, for 300x150 the columns 75 to 149 and the rows 37 to 74.
    // max(w - 1, 1) keeps a width of 1 from dividing by zero. One non-zero window value is enough
    // for both window tags to be written.
    static const char* script = R"(
import sys, numpy as np, pydicom
from pydicom.dataset import Dataset, FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
path, w, h, c, ww, icpt, slope, pid = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6], sys.argv[7], sys.argv[8]
meta = FileMetaDataset()
meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.1.1'
meta.MediaStorageSOPInstanceUID = generate_uid()
meta.TransferSyntaxUID = ExplicitVRLittleEndian
ds = FileDataset(path, {}, file_meta=meta, preamble=b'\0' * 128)
ds.SOPClassUID = meta.MediaStorageSOPClassUID
ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
ds.StudyInstanceUID = generate_uid(); ds.SeriesInstanceUID = generate_uid()
ds.PatientID = pid; ds.PatientName = 'Test^Patient'; ds.Modality = 'DX'
ds.StudyDate = '20240105'; ds.StudyTime = '101500'
ds.Rows, ds.Columns = h, w
ds.SamplesPerPixel = 1; ds.PhotometricInterpretation = 'MONOCHROME2'
ds.BitsAllocated = 16; ds.BitsStored = 12; ds.HighBit = 11; ds.PixelRepresentation = 0
ds.PixelSpacing = ['0.1', '0.1']
if c or ww:
    ds.WindowCenter = str(c); ds.WindowWidth = str(ww)
if icpt:
    ds.RescaleIntercept = icpt
if slope:
    ds.RescaleSlope = slope
y, x = np.mgrid[0:h, 0:w]
px = (x * 4000 // max(w - 1, 1)).astype(np.uint16)
px[h // 4:h // 2, w // 4:w // 2] = 3500
ds.PixelData = px.tobytes()
ds.save_as(path, write_like_original=False)
)";
    const ToolResult r = RunTool(QStringLiteral("/usr/bin/python3"),
                                 {QStringLiteral("-c"), QLatin1String(script), path, QString::number(width),
                                  QString::number(height), QString::number(center), QString::number(windowWidth),
                                  intercept, slope, patientId});
    // The output of the script goes into the failure text, so a missing Python package shows up in
    // the test's report.
    if (r.code != 0)
        return ::testing::AssertionFailure() << "pydicom: " << r.out.toStdString();
    return ::testing::AssertionSuccess();
}

// "WIDTHxHEIGHT TYPE DEPTH" of a picture file as ImageMagick's identify reads it.
inline QString Identify(const QString& path)
{
    // The type and depth are those ImageMagick finds in the file, for example "300x150 Grayscale
    // 8". If it can't read the file, the text returned says so and matches no expected value.
    const ToolResult r = RunTool(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%wx%h %[type] %z"), path});
    return r.code == 0 ? r.out.trimmed() : QStringLiteral("<identify failed: %1>").arg(r.out);
}

} // namespace bt
