// The outside 3D programs as the launchers see them: started with a command line that names a reading script, they
// tell the log where they run and whether every file the script lists is there; the own viewer also says, as the
// real one does once its window is open, "Tesk3DOpen" to the program's message socket.
//
// What they leave behind, as the real ones do, by the options of their section (logging "pid<TAB>name<TAB>saved
// <TAB><path>" for each file once it is complete, and "not saved: <reason>" with exit 3 when it could not be made):
//   OnDemand3DApp, Tesk3D  SaveProject=1: a project "<ProjectName>.dcm" (default "Project_<pid>") directly in the
//                          output folder that the FOLDER line of the /out: script names: a small DICOM image made by
//                          dump2dcm whose Patient ID, Patient's Name, Study Instance UID, Study Date, Series
//                          Instance UID and Series Number come from the first file the /read: script lists (else the
//                          /project: file), read with dcmdump; a new SOP Instance UID, Modality CT, Instance
//                          Number 1. Tesk3D adds "<ProjectName>.jpg" (a JPEG) and "<ProjectName>.w3d". Then the
//                          registered message "Mereth.ProjectSaved.Notification" (wParam its pid) to the program's
//                          socket, logged "sent" once answered.
//   Xelis                  SaveProject=1: the project "<ProjectName>.dcm" as above, then the datagram "CMV OUTPUT
//                          DUMPED" to the mailslot of "/mailslot:<NAME>", logged "sent".
//   the three above        Screenshots=N: bitmaps "1.bmp" .. "N.bmp" in the output folder, after the project.
//   VURA (its module)      the first argument is the first slice's path (Windows form). SaveProject=1:
//                          "<Series Instance UID of the slice>.xml" in the slice's folder; Screenshots=N: TIFF files
//                          "1.tif" .. "N.tif" (ImageMagick's convert) there; Pngs=M: "1.png" .. "M.png" there.
//   InVivoDental           Screenshots=N: JPEG files "1.jpg" .. "N.jpg" in "C:/Tesk-Zirure/Invivo/".
// Each file is written under a passing name and then renamed, so that a watcher never takes half of one.
#include "StandInRoles.h"

#include "Encoding.h"
#include "Mailslot.h"
#include "Paths.h"
#include "Process.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLocalSocket>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <unistd.h>

namespace {

constexpr int kSocketWaitMs = 5000;
constexpr int kToolWaitMs = 120000;
const char* const kProjectSaved = "Mereth.ProjectSaved.Notification";
const char* const kOutputDumped = "CMV OUTPUT DUMPED";

QString Pid()
{
    return QString::number(::getpid());
}

bool IsSeparator(const QString& line)
{
    return !line.isEmpty() && std::all_of(line.begin(), line.end(), [](QChar c) { return c == QLatin1Char('#'); });
}

QStringList ScriptLines(const QString& script)
{
    QStringList lines = script.split(QLatin1Char('\n'));
    for (QString& line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    return lines;
}

// The lines between "Filepath " and the closing separator of a reading script.
QStringList ListedFiles(const QString& script)
{
    const QStringList lines = ScriptLines(script);
    QStringList out;
    const qsizetype start = lines.indexOf(QStringLiteral("Filepath "));
    if (start < 0)
        return out;
    for (qsizetype i = start + 1; i < lines.size() && !IsSeparator(lines.at(i)); ++i)
        if (!lines.at(i).isEmpty())
            out << lines.at(i);
    return out;
}

// The folder the FOLDER line of an output script names (native); empty when it names none.
QString OutputFolderOf(const QString& script)
{
    for (const QString& line : ScriptLines(script))
        if (line.startsWith(QLatin1String("FOLDER"))) {
            const QString folder = line.mid(line.lastIndexOf(QLatin1Char('\t')) + 1).trimmed();
            if (!folder.isEmpty())
                return tz::ToNativePath(folder);
        }
    return QString();
}

bool ReadText(const QString& path, QString* text)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *text = tz::LocalToUnicode(file.readAll());
    return true;
}

// One registered message to the program's socket, as its message server reads it; false with the reason.
bool SendRegistered(const QByteArray& message, QString* why)
{
    QString server = qEnvironmentVariable("TESK_ZIRURE_SOCKET");
    if (server.isEmpty())
        server = QStringLiteral("tesk-zirure-%1").arg(uint(::getuid()));
    QLocalSocket socket;
    socket.connectToServer(server);
    if (!socket.waitForConnected(kSocketWaitMs)) {
        *why = QStringLiteral("cannot reach %1: %2").arg(server, socket.errorString());
        return false;
    }
    socket.write("MSG " + message + ' ' + QByteArray::number(qlonglong(::getpid())) + " 0\n");
    if (!socket.waitForBytesWritten(kSocketWaitMs)) {
        *why = QStringLiteral("cannot write to %1: %2").arg(server, socket.errorString());
        return false;
    }
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(kSocketWaitMs)) {
            *why = QStringLiteral("no answer from ") + server;
            return false;
        }
    const QByteArray answer = socket.readLine().trimmed();
    if (!answer.startsWith("OK ")) {
        *why = QStringLiteral("%1 answered %2").arg(server, QString::fromUtf8(answer));
        return false;
    }
    return true;
}

// A tool from PATH run to its end; false with what it said when it failed.
bool RunTool(const QString& tool, const QStringList& args, QByteArray* output, QString* error)
{
    QProcess p;
    p.setProcessEnvironment(tz::ChildEnvironment());
    p.start(tool, args);
    if (!p.waitForStarted(20000)) {
        *error = QStringLiteral("%1 did not start: %2").arg(tool, p.errorString());
        return false;
    }
    const bool ended = p.waitForFinished(kToolWaitMs);
    if (output)
        *output = p.readAllStandardOutput();
    if (!ended || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QStringLiteral("%1 failed (%2): %3")
                     .arg(tool, ended ? QString::number(p.exitCode()) : QStringLiteral("no end"),
                          QString::fromLocal8Bit(p.readAllStandardError()).trimmed());
        if (!ended)
            p.kill();
        return false;
    }
    return true;
}

// The top-level elements of a DICOM file as dcmdump prints them: "gggg,eeee" (lower case) -> value.
bool ReadDicomTags(const QString& path, QMap<QString, QString>* tags, QString* error)
{
    QByteArray out;
    if (!RunTool(QStringLiteral("dcmdump"), {QStringLiteral("-q"), QStringLiteral("+L"), path}, &out, error))
        return false;
    for (const QByteArray& raw : out.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (!line.startsWith(QLatin1Char('(')) || line.size() < 11)
            continue;
        const QString tag = line.mid(1, 9).toLower();
        const qsizetype hash = line.lastIndexOf(QLatin1String(" #"));
        const QString body = hash > 0 ? line.left(hash) : line;
        const qsizetype open = body.indexOf(QLatin1Char('['));
        const qsizetype close = body.lastIndexOf(QLatin1Char(']'));
        tags->insert(tag, open > 0 && close > open ? body.mid(open + 1, close - open - 1) : QString());
    }
    return true;
}

// Moves a finished file under its name (replacing one there).
bool Publish(const QString& passing, const QString& path, QString* error)
{
    QFile::remove(path);
    if (QFile::rename(passing, path))
        return true;
    *error = QStringLiteral("cannot rename %1 to %2").arg(passing, path);
    QFile::remove(passing);
    return false;
}

QString Passing(const QString& path)
{
    const QFileInfo info(path);
    return info.absoluteDir().filePath(QStringLiteral(".%1.%2.part").arg(info.fileName(), Pid()));
}

// A small picture of its own per number.
QImage Picture(int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 5 + seed * 70) % 256, (y * 7 + seed * 40) % 256, (x + y + seed * 90) % 256));
    return image;
}

bool SaveImage(const QImage& image, const char* format, const QString& path, QString* error)
{
    const QString passing = Passing(path);
    if (!image.save(passing, format)) {
        *error = QStringLiteral("cannot write the %1 file %2").arg(QLatin1String(format), path);
        QFile::remove(passing);
        return false;
    }
    return Publish(passing, path, error);
}

// A TIFF picture by ImageMagick (the toolkit here has no TIFF writer).
bool SaveTiff(const QString& path, int seed, QString* error)
{
    static const char* const kGradients[] = {"red-blue", "green-yellow", "navy-white", "black-orange"};
    const QString passing = Passing(path);
    if (!RunTool(QStringLiteral("convert"),
                 {QStringLiteral("-size"), QStringLiteral("48x36"),
                  QStringLiteral("gradient:") + QLatin1String(kGradients[seed % 4]), QStringLiteral("TIFF:") + passing},
                 nullptr, error)) {
        QFile::remove(passing);
        return false;
    }
    return Publish(passing, path, error);
}

bool WriteBytes(const QString& path, const QByteArray& bytes, QString* error)
{
    const QString passing = Passing(path);
    if (!standin::WriteWhole(passing, bytes, error)) {
        QFile::remove(passing);
        return false;
    }
    return Publish(passing, path, error);
}

class Viewer {
public:
    Viewer(QString name, const QStringList& args) : m_name(std::move(name))
    {
        for (const QString& arg : args) {
            if (arg.startsWith(QLatin1String("/read:"), Qt::CaseInsensitive))
                m_reading = tz::ToNativePath(arg.mid(6));
            else if (arg.startsWith(QLatin1String("/out:"), Qt::CaseInsensitive))
                m_output = tz::ToNativePath(arg.mid(5));
            else if (arg.startsWith(QLatin1String("/project:"), Qt::CaseInsensitive))
                m_project = tz::ToNativePath(arg.mid(9));
            else if (arg.startsWith(QLatin1String("/mailslot:"), Qt::CaseInsensitive))
                m_mailslot = arg.mid(10);
        }
        // The modules get the slice's path alone; the scripted viewers only options.
        static const char* const kOptions[] = {"/read:", "/out:", "/project:", "/mailslot:", "/module:",
                                               "/noloadingdialog"};
        if (!args.isEmpty()
            && std::none_of(std::begin(kOptions), std::end(kOptions), [&](const char* o) {
                   return args.front().startsWith(QLatin1String(o), Qt::CaseInsensitive);
               }))
            m_slice = tz::ToNativePath(args.front());
    }

    bool Is(const char* role) const { return m_name.contains(QLatin1String(role), Qt::CaseInsensitive); }

    void Saved(const QString& path) { standin::Log({Pid(), m_name, QStringLiteral("saved"), path}); }
    int NotSaved(const QString& reason)
    {
        standin::Log({Pid(), m_name, QStringLiteral("not saved: ") + reason});
        return 3;
    }

    // The scripted viewers' project, notice and screenshots.
    int SaveScripted()
    {
        int code = 0;
        QString folder, error;
        const bool project = standin::Option(QStringLiteral("SaveProject"), 0) != 0;
        const int shots = std::max(0, standin::Option(QStringLiteral("Screenshots"), 0));
        if (!project && shots == 0)
            return 0;
        if (!OutputFolder(&folder, &error))
            return NotSaved(error);
        if (project)
            code = SaveScriptedProject(folder);
        for (int n = 1; n <= shots; ++n) {
            const QString path = QDir(folder).filePath(QStringLiteral("%1.bmp").arg(n));
            if (SaveImage(Picture(48, 36, n), "BMP", path, &error))
                Saved(path);
            else
                code = NotSaved(error);
        }
        return code;
    }

    int SaveVura()
    {
        int code = 0;
        QString error;
        const bool project = standin::Option(QStringLiteral("SaveProject"), 0) != 0;
        const int shots = std::max(0, standin::Option(QStringLiteral("Screenshots"), 0));
        const int pngs = std::max(0, standin::Option(QStringLiteral("Pngs"), 0));
        if (!project && shots == 0 && pngs == 0)
            return 0;
        if (m_slice.isEmpty() || !QFileInfo(m_slice).isFile())
            return NotSaved(QStringLiteral("no slice file: ") + m_slice);
        const QDir folder = QFileInfo(m_slice).absoluteDir();
        if (project) {
            QMap<QString, QString> tags;
            const QString series = ReadDicomTags(m_slice, &tags, &error) ? tags.value(QStringLiteral("0020,000e"))
                                                                          : QString();
            if (series.isEmpty()) {
                code = NotSaved(error.isEmpty() ? QStringLiteral("no Series Instance UID in ") + m_slice : error);
            } else {
                const QString path = folder.filePath(series + QStringLiteral(".xml"));
                const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VuraProject>\n  <Series>"
                                       + series.toUtf8() + "</Series>\n  <Saved>"
                                       + QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8()
                                       + "</Saved>\n</VuraProject>\n";
                if (WriteBytes(path, xml, &error))
                    Saved(path);
                else
                    code = NotSaved(error);
            }
        }
        for (int n = 1; n <= shots; ++n) {
            const QString path = folder.filePath(QStringLiteral("%1.tif").arg(n));
            if (SaveTiff(path, n, &error))
                Saved(path);
            else
                code = NotSaved(error);
        }
        for (int n = 1; n <= pngs; ++n) {
            const QString path = folder.filePath(QStringLiteral("%1.png").arg(n));
            if (SaveImage(Picture(48, 36, n), "PNG", path, &error))
                Saved(path);
            else
                code = NotSaved(error);
        }
        return code;
    }

    int SaveInVivo()
    {
        const int shots = std::max(0, standin::Option(QStringLiteral("Screenshots"), 0));
        if (shots == 0)
            return 0;
        const QString folder = tz::ToNativePath(QStringLiteral("C:/Tesk-Zirure/Invivo/"));
        if (!QDir().mkpath(folder))
            return NotSaved(QStringLiteral("cannot make ") + folder);
        int code = 0;
        QString error;
        for (int n = 1; n <= shots; ++n) {
            const QString path = QDir(folder).filePath(QStringLiteral("%1.jpg").arg(n));
            if (SaveImage(Picture(48, 36, n), "JPEG", path, &error))
                Saved(path);
            else
                code = NotSaved(error);
        }
        return code;
    }

private:
    bool OutputFolder(QString* folder, QString* error) const
    {
        QString script;
        if (m_output.isEmpty() || !ReadText(m_output, &script)) {
            *error = m_output.isEmpty() ? QStringLiteral("no output script") : QStringLiteral("unreadable ") + m_output;
            return false;
        }
        *folder = OutputFolderOf(script);
        if (folder->isEmpty() || !QFileInfo(*folder).isDir()) {
            *error = QStringLiteral("no output folder in ") + m_output;
            return false;
        }
        return true;
    }

    // The file whose study the project belongs to: the first one the reading script lists, else the project file.
    QString SourceFile() const
    {
        QString script;
        if (!m_reading.isEmpty() && ReadText(m_reading, &script)) {
            const QStringList listed = ListedFiles(script);
            if (!listed.isEmpty())
                return tz::ToNativePath(listed.front());
        }
        return m_project;
    }

    int SaveScriptedProject(const QString& folder)
    {
        const QString name = standin::OptionText(QStringLiteral("ProjectName"), QStringLiteral("Project_") + Pid());
        const QString dcm = QDir(folder).filePath(name + QStringLiteral(".dcm"));
        QString error;
        if (!MakeProjectFile(SourceFile(), dcm, &error))
            return NotSaved(error);
        Saved(dcm);
        if (Is("Tesk3D")) {
            const QString jpg = QDir(folder).filePath(name + QStringLiteral(".jpg"));
            const QString w3d = QDir(folder).filePath(name + QStringLiteral(".w3d"));
            if (!SaveImage(Picture(64, 48, 7), "JPEG", jpg, &error))
                return NotSaved(error);
            Saved(jpg);
            if (!WriteBytes(w3d, "W3D stand-in project " + name.toUtf8() + '\n', &error))
                return NotSaved(error);
            Saved(w3d);
        }
        if (Is("Xelis")) {
            if (m_mailslot.isEmpty())
                return Unsent(QStringLiteral("no /mailslot: on the command line"));
            if (!tz::Mailslot::Send(m_mailslot, QByteArray(kOutputDumped)))
                return Unsent(QStringLiteral("nobody holds the mailslot ") + m_mailslot);
            standin::Log({Pid(), m_name, QStringLiteral("sent"), QLatin1String(kOutputDumped)});
            return 0;
        }
        QString why;
        if (!SendRegistered(kProjectSaved, &why))
            return Unsent(why);
        standin::Log({Pid(), m_name, QStringLiteral("sent"), QLatin1String(kProjectSaved)});
        return 0;
    }

    int Unsent(const QString& why)
    {
        standin::Log({Pid(), m_name, QStringLiteral("not sent: ") + why});
        return 3;
    }

    // The project as a small DICOM image of the source file's patient, study and series.
    static bool MakeProjectFile(const QString& source, const QString& path, QString* error)
    {
        if (source.isEmpty() || !QFileInfo(source).isFile()) {
            *error = QStringLiteral("no file to take the study from: ") + source;
            return false;
        }
        QMap<QString, QString> tags;
        if (!ReadDicomTags(source, &tags, error))
            return false;
        const QString study = tags.value(QStringLiteral("0020,000d"));
        const QString series = tags.value(QStringLiteral("0020,000e"));
        if (study.isEmpty() || series.isEmpty()) {
            *error = QStringLiteral("no study or series UID in ") + source;
            return false;
        }
        const QString seriesNumber = tags.value(QStringLiteral("0020,0011"), QStringLiteral("1")).trimmed();
        constexpr int kWidth = 32, kHeight = 24;
        QByteArray d;
        d += "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]\n";
        d += "(0008,0018) UI [" + standin::NewUid().toLatin1() + "]\n";
        d += "(0008,0020) DA [" + standin::DumpText(tags.value(QStringLiteral("0008,0020"))) + "]\n";
        d += "(0008,0030) TM [" + QDateTime::currentDateTime().toString(QStringLiteral("hhmmss")).toLatin1() + "]\n";
        d += "(0008,0060) CS [CT]\n";
        d += "(0008,0064) CS [WSD]\n";
        d += "(0008,0070) LO [Stand-in 3D viewer]\n";
        d += "(0010,0010) PN [" + standin::DumpText(tags.value(QStringLiteral("0010,0010"))) + "]\n";
        d += "(0010,0020) LO [" + standin::DumpText(tags.value(QStringLiteral("0010,0020"))) + "]\n";
        d += "(0020,000d) UI [" + study.toLatin1() + "]\n";
        d += "(0020,000e) UI [" + series.toLatin1() + "]\n";
        d += "(0020,0011) IS [" + (seriesNumber.isEmpty() ? QByteArray("1") : seriesNumber.toLatin1()) + "]\n";
        d += "(0020,0013) IS [1]\n";
        d += "(0028,0002) US 1\n";
        d += "(0028,0004) CS [MONOCHROME2]\n";
        d += "(0028,0010) US " + QByteArray::number(kHeight) + "\n";
        d += "(0028,0011) US " + QByteArray::number(kWidth) + "\n";
        d += "(0028,0100) US 8\n(0028,0101) US 8\n(0028,0102) US 7\n(0028,0103) US 0\n";
        QByteArrayList samples;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                samples << QByteArray::number((x * 7 + y * 3) % 256, 16).rightJustified(2, '0');
        d += "(7fe0,0010) OB " + samples.join('\\') + "\n";

        QTemporaryDir work;
        if (!work.isValid()) {
            *error = QStringLiteral("no work folder");
            return false;
        }
        const QString dump = work.filePath(QStringLiteral("project.dump"));
        if (!standin::WriteWhole(dump, d, error))
            return false;
        const QString passing = Passing(path);
        if (!standin::RunDump2Dcm(dump, passing, error)) {
            QFile::remove(passing);
            return false;
        }
        return Publish(passing, path, error);
    }

    QString m_name;
    QString m_reading, m_output, m_project, m_mailslot, m_slice;
};

} // namespace

bool standin::IsViewer3DName(const QString& name)
{
    static const char* const kNames[] = {"OnDemand3DApp", "Tesk3D", "Xelis", "VURA", "MEGAGEN", "R2Gate",
                                         "InVivoDental"};
    return std::any_of(std::begin(kNames), std::end(kNames),
                       [&](const char* n) { return name.contains(QLatin1String(n), Qt::CaseInsensitive); });
}

int standin::RunViewer3D(const QString& name, const QStringList& args)
{
    // The socket wants an application object to wait in.
    int argc = 1;
    char arg0[] = "tz-standin";
    char* argv[] = {arg0, nullptr};
    QCoreApplication app(argc, argv);

    const QString pid = Pid();
    Log({pid, name, QStringLiteral("cwd"), QDir::currentPath()});
    int code = 0;
    for (const QString& arg : args) {
        if (!arg.startsWith(QLatin1String("/read:"), Qt::CaseInsensitive))
            continue;
        const QString script = tz::ToNativePath(arg.mid(6));
        QString text;
        if (!ReadText(script, &text)) {
            Log({pid, name, QStringLiteral("unreadable"), script});
            code = 3;
            continue;
        }
        const QStringList listed = ListedFiles(text);
        QStringList missing;
        for (const QString& path : listed)
            if (!QFileInfo(tz::ToNativePath(path)).isFile())
                missing << path;
        Log({pid, name, QStringLiteral("read"), QString::number(listed.size()), QString::number(missing.size())});
        for (const QString& path : missing)
            Log({pid, name, QStringLiteral("missing"), path});
    }
    QThread::msleep(static_cast<unsigned long>(std::max(0, Option(QStringLiteral("DelayMs"), 0))));
    Viewer viewer(name, args);
    if (viewer.Is("Tesk3D") && Option(QStringLiteral("Open"), 1) != 0) {
        QString why;
        if (SendRegistered("Tesk3DOpen", &why)) {
            Log({pid, name, QStringLiteral("sent"), QStringLiteral("Tesk3DOpen")});
        } else {
            Log({pid, name, QStringLiteral("not sent: ") + why});
            code = 3;
        }
    }
    int saved = 0;
    if (viewer.Is("OnDemand3DApp") || viewer.Is("Tesk3D") || viewer.Is("Xelis"))
        saved = viewer.SaveScripted();
    else if (viewer.Is("VURA"))
        saved = viewer.SaveVura();
    else if (viewer.Is("InVivoDental"))
        saved = viewer.SaveInVivo();
    if (saved != 0)
        code = saved;
    QThread::msleep(static_cast<unsigned long>(std::max(0, Option(QStringLiteral("LifeMs"), 0))));
    return code;
}
