// What the stand-in 3D programs leave behind by their options, started for real with the command lines the
// launchers give them: saved projects read back with pydicom against the CT slice they came from, screenshots read
// back as pictures, and their notices taken from the program's message socket and from the mailslot.
#include "common/EnvVar.h"
#include "External3DTestCommon.h"

#include "common/RunTool.h"
#include "common/StandIns.h"
#include "common/TestApp.h"
#include "CtSeries.h"

#include "ExternalMessages.h"
#include "IniFile.h"
#include "Mailslot.h"
#include "Paths.h"
#include "Process.h"

#include <QDir>
#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

#include <map>

namespace {

// The rule of 66 characters that opens, divides and closes both scripts built in ScriptArgs.
const QByteArray kSep(66, '#');
const QString kProjectSaved = QStringLiteral("Mereth.ProjectSaved.Notification");

// The fields of a DICOM file as pydicom reads them, and the pixel array's shape.
std::map<QString, QString> PydicomFields(const QString& path)
{
    // A missing element is printed as an empty value, so its key still exists in the map. Asking
    // for pixel_array makes pydicom decode the picture, so pixel data it cannot decode ends the
    // script with an error too.
    static const char* const kScript = R"(
import sys, pydicom
ds = pydicom.dcmread(sys.argv[1])
for key in ("PatientID", "PatientName", "StudyInstanceUID", "StudyDate", "SeriesInstanceUID", "SeriesNumber",
            "SOPInstanceUID", "Modality", "InstanceNumber"):
    print("%s=%s" % (key, ds.get(key, "")))
print("Shape=%s" % "x".join(str(n) for n in ds.pixel_array.shape))
)";
    // The path goes in as sys.argv[1] and not into the script text, so it needs no quoting.
    const ToolResult r = RunTool(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QLatin1String(kScript), path});
    std::map<QString, QString> out;
    // On failure the map holds a single "error" entry with the tool's output. Callers must look
    // for it before they use at(), which throws for a key that is not there.
    if (r.code != 0) {
        out[QStringLiteral("error")] = r.out;
        return out;
    }
    for (const QString& line : r.out.split(QLatin1Char('\n'))) {
        // The cut is at the first "=", so a value may contain more of them: "Shape=24x32" gives
        // the key "Shape" and the value "24x32". Lines without a key are passed over.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            out[line.left(eq)] = line.mid(eq + 1).trimmed();
    }
    return out;
}

// The picture format Qt finds in a file's bytes ("bmp", "jpeg", "png"), empty when it is none.
QString PictureFormat(const QString& path, QSize* size = nullptr)
{
    const QByteArray format = QImageReader::imageFormat(path);
    // Recognising the format is not enough: the picture must also load completely, otherwise the
    // result is empty and size stays as the caller left it.
    const QImage image(path, format.isEmpty() ? nullptr : format.constData());
    if (image.isNull())
        return QString();
    if (size)
        *size = image.size();
    return QString::fromLatin1(format);
}

struct ProgramRun {
    // Stays -1 when the program could not be started, which matches neither of the exit codes the
    // tests expect, 0 and 3.
    int code = -1;
    std::vector<standins::Start> lines;  // the log lines of this run's process
};

// Gives a test its own folder with TempDown, log file, options file and a small CT series. The
// started programs learn the log, the options and the socket from environment variables. A test
// sets options first, then calls Start, and judges the run by its exit code, its log lines and the
// files left behind.
class StandIn3DTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(home.isValid());
        tempDown = home.filePath(QStringLiteral("TempDown"));
        ASSERT_TRUE(QDir().mkpath(tempDown));
        logPath = home.filePath(QStringLiteral("standins.log"));
        iniPath = home.filePath(QStringLiteral("standin.ini"));
        logVar.Set(logPath);
        iniVar.Set(iniPath);
        // The process id in the name keeps test processes that run at the same time from receiving
        // each other's messages.
        socketName = QStringLiteral("tz-e3d-standin-%1").arg(QCoreApplication::applicationPid());
        socketVar.Set(socketName);

        volume.root = tempDown;
        // Written with Windows separators; ScriptArgs puts its scripts in the same folder, spelled
        // there with slashes, so the two have to change together.
        volume.filePath = QStringLiteral("P1\\20240301\\CT3D\\");
        volume.slices = 2;
        volume.size = 16;
        volume.patientId = QStringLiteral("P77");
        volume.studyUid = QStringLiteral("1.2.826.0.1.3680043.9.7777.46.1");
        volume.seriesUid = QStringLiteral("1.2.826.0.1.3680043.9.7777.46.1.4");
        const QString made = ctseries::Make(volume);
        ASSERT_TRUE(made.isEmpty()) << made.toStdString();
        slice = ctseries::SlicePath(volume, 0);
        // Gives the first slice a study date and the series number 3, which ExpectProjectOf later
        // expects in the project. The other slice is not changed. Without -nb dcmodify would leave
        // a backup file beside the slice.
        const ToolResult r = RunTool(QStringLiteral("dcmodify"),
                                     {QStringLiteral("-nb"), QStringLiteral("-i"), QStringLiteral("(0008,0020)=20240301"),
                                      QStringLiteral("-m"), QStringLiteral("(0020,0011)=3"), slice});
        ASSERT_EQ(r.code, 0) << r.out.toStdString();
    }

    // Must be called before Start for a run to see the value. The options stay in the file for the
    // rest of the test, so a later run of the same program finds them again.
    void Option(const QString& section, const char* key, const QString& value)
    {
        tz::IniFile::WriteString(iniPath, section, QLatin1String(key), value);
    }

    // The scripts a script-driven launcher writes: the reading script listing the slices, the output script naming
    // the output folder.
    QStringList ScriptArgs(bool withOutput = true)
    {
        // The image count is written out as 2 and must agree with volume.slices, which sets how
        // many paths the loop below lists.
        QByteArray reading = kSep + "\r\nCMV_ScriptReading_Type001\r\n" + kSep + "\r\nNUMIMAGES 2\r\n" + kSep +
                             "\r\nFilepath \r\n";
        for (int i = 0; i < volume.slices; ++i)
            reading += tz::ToWindowsPath(ctseries::SlicePath(volume, i)).toLocal8Bit() + "\r\n";
        reading += kSep;
        const QString readingPath = tempDown + QStringLiteral("/P1/20240301/CT3D/P1-120000.txt");
        EXPECT_TRUE(e3d::PutFile(readingPath, reading));
        // The reading script is the first argument; the project file test relies on that when it
        // replaces argument 0.
        QStringList args{QStringLiteral("/read:") + tz::ToWindowsPath(readingPath)};
        // Without output neither the script file nor the /out: argument exists, so the program has
        // no folder to save in.
        if (withOutput) {
            const QByteArray out = kSep + "\r\nCMV_ScriptOutput_Type002\r\n" + kSep + "\r\nBMP,PROJECT\r\nFOLDER\t\t'Console "
                                   "Application'\t" + tz::ToWindowsPath(tempDown).toLocal8Bit() + "\r\n" + kSep + "\r\n";
            const QString outPath = tempDown + QStringLiteral("/P1/20240301/CT3D/P1-120000_out.txt");
            EXPECT_TRUE(e3d::PutFile(outPath, out));
            args << QStringLiteral("/out:") + tz::ToWindowsPath(outPath);
        }
        return args << QStringLiteral("/module:MOD");
    }

    // Starts the program as the launchers do and runs the event loop (the message server's) until it has ended.
    ProgramRun Start(const QString& program, const QStringList& args)
    {
        ProgramRun run;
        QString error;
        // The program runs with its own folder as the current one, whatever the test's current
        // folder is.
        const pid_t pid = tz::StartProcess(program, args, QFileInfo(program).absolutePath(), &error);
        EXPECT_GT(pid, 0) << error.toStdString();
        if (pid <= 0)
            return run;
        // The wait time of 0 makes this a mere look at the process. A blocking wait would stop the
        // event loop, and the message server in this same process could not take the program's
        // notices.
        const bool ended = e3d::WaitUntil(
            [&] { return tz::WaitForProcess(pid, 0, &run.code) == tz::WaitResult::Exited; }, 60000);
        EXPECT_TRUE(ended);
        // A program that is still running after 60 seconds is ended, so that it does not go on
        // writing to the log and folders while the test continues.
        if (!ended)
            tz::TerminateProcess(pid, 500);
        // The runs of a test share one log file, so this run's lines are picked out by process id.
        for (const standins::Start& s : standins::ReadStarts(logPath))
            if (s.pid == pid)
                run.lines.push_back(s);
        return run;
    }

    // The log lines of a run whose first field is what (the start line, whose fields are the arguments, aside).
    static QStringList Said(const ProgramRun& run, const QString& what)
    {
        QStringList out;
        // Counting starts at 1 to pass over the start line; a run without lines gives an empty
        // list. A line with the fields "saved" and "/x/1.bmp" yields "/x/1.bmp" when asked for
        // "saved". value(0) returns an empty string for a line without fields.
        for (size_t i = 1; i < run.lines.size(); ++i)
            if (run.lines[i].args.value(0) == what)
                out << run.lines[i].args.mid(1).join(QLatin1Char('\t'));
        return out;
    }

    // The log lines that start with text.
    static QStringList SaidStarting(const ProgramRun& run, const QString& text)
    {
        QStringList out;
        // The first field is matched by its beginning and kept in the result, because failure
        // lines are sentences whose end varies, such as "not sent: cannot reach" and what follows.
        for (size_t i = 1; i < run.lines.size(); ++i)
            if (run.lines[i].args.value(0).startsWith(text))
                out << run.lines[i].args.join(QLatin1Char('\t'));
        return out;
    }

    // The project file read back against the slice it was taken from.
    void ExpectProjectOf(const QString& project)
    {
        const std::map<QString, QString> source = PydicomFields(slice);
        const std::map<QString, QString> saved = PydicomFields(project);
        // The streamed text is evaluated only when the assertion fails, so at("error") is not
        // reached while the key is missing. A failure here leaves this helper but not the test
        // that called it.
        ASSERT_FALSE(saved.count(QStringLiteral("error"))) << saved.at(QStringLiteral("error")).toStdString();
        ASSERT_FALSE(source.count(QStringLiteral("error")));
        for (const char* key : {"PatientID", "PatientName", "StudyInstanceUID", "StudyDate", "SeriesInstanceUID",
                                "SeriesNumber"}) {
            SCOPED_TRACE(key);
            // Two empty values would also be equal, so the slice must really have the field before
            // the comparison means anything.
            EXPECT_FALSE(source.at(QLatin1String(key)).isEmpty());
            EXPECT_EQ(saved.at(QLatin1String(key)), source.at(QLatin1String(key)));
        }
        // Equality alone does not show which values were copied, so they are also checked against
        // what SetUp put into the slice.
        EXPECT_EQ(saved.at(QStringLiteral("PatientID")), volume.patientId);
        EXPECT_EQ(saved.at(QStringLiteral("StudyInstanceUID")), volume.studyUid);
        EXPECT_EQ(saved.at(QStringLiteral("SeriesInstanceUID")), volume.seriesUid);
        EXPECT_EQ(saved.at(QStringLiteral("StudyDate")), QStringLiteral("20240301"));
        EXPECT_EQ(saved.at(QStringLiteral("SeriesNumber")), QStringLiteral("3"));
        EXPECT_FALSE(saved.at(QStringLiteral("SOPInstanceUID")).isEmpty());
        // The project is a DICOM object of its own: it belongs to the slice's study and series but
        // needs its own instance UID, or the two files would count as the same object.
        EXPECT_NE(saved.at(QStringLiteral("SOPInstanceUID")), source.at(QStringLiteral("SOPInstanceUID")));
        EXPECT_EQ(saved.at(QStringLiteral("Modality")), QStringLiteral("CT"));
        EXPECT_EQ(saved.at(QStringLiteral("InstanceNumber")), QStringLiteral("1"));
        // pydicom gives rows before columns, so this is a picture 32 wide and 24 high.
        EXPECT_EQ(saved.at(QStringLiteral("Shape")), QStringLiteral("24x32"));
    }

    // Nothing half-written is left: every file in the folder is one the run said it saved, or was there before.
    static void ExpectNoPassingFiles(const QString& folder)
    {
        // entryList leaves hidden files out unless asked, and an unfinished file with a hidden
        // name would then go unnoticed.
        const QStringList hidden = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        for (const QString& name : hidden)
            EXPECT_FALSE(name.endsWith(QLatin1String(".part"))) << name.toStdString();
    }

    // Declared first and so destroyed last: the log, the options file and TempDown all lie inside
    // it.
    ProgramHome home;
    EnvVar logVar{"TZ_STANDIN_LOG"};
    EnvVar iniVar{"TZ_STANDIN_INI"};
    EnvVar socketVar{"TESK_ZIRURE_SOCKET"};
    QString tempDown, logPath, iniPath, socketName, slice;
    ctseries::Volume volume;
};

// The scripted viewers: the project beside the screenshots in the output folder, and each one's notice.
TEST_F(StandIn3DTest, ScriptedViewersSaveProjectsAndScreenshots)
{
    struct Case {
        const char* program;   // installed name
        const char* section;   // its options
        bool siblings;         // ".jpg" and ".w3d" beside the project
        QStringList messages;  // registered messages on the socket, in order
        bool mailslot;         // "CMV OUTPUT DUMPED" to the mailslot
    };
    // The three programs differ in how they report: OnDemand3DApp sends one message, Tesk3D
    // announces itself before its saved project, and Xelis sends nothing to the socket but writes
    // to the mailslot.
    const Case cases[] = {
        {"OnDemand3DApp.exe", "OnDemand3DApp", false, {kProjectSaved}, false},
        {"Tesk3D.exe", "Tesk3D", true, {QStringLiteral("Tesk3DOpen"), kProjectSaved}, false},
        {"Xelis.exe", "Xelis", false, {}, true},
    };
    // Declared before the server, whose callback refers to it, so that it outlives the server.
    std::vector<ExternalMessage> received;
    ExternalMessageServer server([&](const ExternalMessage& m) {
        received.push_back(m);
        return 0L;
    });
    ASSERT_TRUE(server.Listen(socketName)) << server.LastError().toStdString();
    const QString slotName = QStringLiteral("TZE3D%1").arg(QCoreApplication::applicationPid());
    tz::Mailslot slot;
    // The mailslot has to be held before a program runs; with no holder Xelis ends with code 3, as
    // the failure test shows.
    ASSERT_TRUE(slot.Open(slotName));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        received.clear();
        const QString section = QLatin1String(c.section);
        const QString name = section + QStringLiteral("Project");
        // The name is made from the section, for example "XelisProject.dcm" and, for Tesk3D, also
        // "Tesk3DProject.jpg" and "Tesk3DProject.w3d". The screenshots are numbered from 1 and
        // have the same names for all three programs.
        Option(section, "SaveProject", QStringLiteral("1"));
        Option(section, "Screenshots", QStringLiteral("2"));
        Option(section, "ProjectName", name);
        const QString program = standins::InstallStandIn(home.filePath(QStringLiteral("Viewers")),
                                                         QLatin1String(c.program));
        ASSERT_FALSE(program.isEmpty());
        QStringList args = ScriptArgs();
        if (c.mailslot)
            args << QStringLiteral("/mailslot:") + slotName;
        const ProgramRun run = Start(program, args);
        EXPECT_EQ(run.code, 0) << e3d::FileBytes(logPath).toStdString();

        const QString dcm = QDir(tempDown).filePath(name + QStringLiteral(".dcm"));
        // Filled in the order in which the program logs its files, since the lists are compared
        // with their order: project, then picture and .w3d where there are any, then the
        // screenshots. For Tesk3D that makes five entries.
        QStringList expectSaved{dcm};
        ExpectProjectOf(dcm);
        const QString jpg = QDir(tempDown).filePath(name + QStringLiteral(".jpg"));
        const QString w3d = QDir(tempDown).filePath(name + QStringLiteral(".w3d"));
        if (c.siblings) {
            EXPECT_EQ(PictureFormat(jpg), QStringLiteral("jpeg"));
            EXPECT_FALSE(e3d::FileBytes(w3d).isEmpty());
            expectSaved << jpg << w3d;
        } else {
            EXPECT_FALSE(QFileInfo::exists(jpg));
            EXPECT_FALSE(QFileInfo::exists(w3d));
        }
        for (int n = 1; n <= 2; ++n) {
            const QString bmp = QDir(tempDown).filePath(QStringLiteral("%1.bmp").arg(n));
            QSize size;
            EXPECT_EQ(PictureFormat(bmp, &size), QStringLiteral("bmp")) << bmp.toStdString();
            EXPECT_EQ(size, QSize(48, 36));
            expectSaved << bmp;
        }
        EXPECT_EQ(Said(run, QStringLiteral("saved")), expectSaved);
        ExpectNoPassingFiles(tempDown);

        QStringList names;
        for (const ExternalMessage& m : received) {
            names << m.name;
            EXPECT_EQ(m.kind, ExternalMessage::Registered);
            // The message carries the sender's process id, which must be the one in the run's
            // start line. Both sides are widened to the same signed type for the comparison.
            EXPECT_EQ(qint64(m.wParam), qint64(run.lines.front().pid));
        }
        EXPECT_EQ(names, c.messages);
        QByteArray datagram;
        // The program has ended by now, so 200 ms is enough to see that nothing was sent; where a
        // datagram is due the wait may last 5 seconds.
        const auto got = slot.Receive(&datagram, c.mailslot ? 5000 : 200);
        if (c.mailslot) {
            ASSERT_EQ(got, tz::Mailslot::ReceiveResult::Message);
            EXPECT_EQ(datagram, QByteArray("CMV OUTPUT DUMPED"));
            EXPECT_EQ(Said(run, QStringLiteral("sent")), QStringList{QStringLiteral("CMV OUTPUT DUMPED")});
        } else {
            EXPECT_EQ(got, tz::Mailslot::ReceiveResult::Timeout);
            // The log names each message after sending it, so what the program claims and what the
            // server received are held against the same list.
            EXPECT_EQ(Said(run, QStringLiteral("sent")), c.messages);
        }
        // The next program writes 1.bmp and 2.bmp under the same names; files left here could pass
        // for its own.
        for (const QString& path : expectSaved)
            QFile::remove(path);
    }
}

// A project viewer started on a project file instead of a reading script takes the study from that file; without
// SaveProject and Screenshots nothing is left and nothing is sent.
TEST_F(StandIn3DTest, ProjectFileNamesTheStudyAndNoOptionsSaveNothing)
{
    std::vector<ExternalMessage> received;
    ExternalMessageServer server([&](const ExternalMessage& m) {
        received.push_back(m);
        return 0L;
    });
    ASSERT_TRUE(server.Listen(socketName)) << server.LastError().toStdString();
    const QString program = standins::InstallStandIn(home.filePath(QStringLiteral("Viewers")),
                                                     QStringLiteral("OnDemand3DApp.exe"));
    QStringList args = ScriptArgs();
    // Takes the place of the /read: argument. The output script stays, so the second run still
    // knows where to save.
    args.replace(0, QStringLiteral("/project:") + tz::ToWindowsPath(slice));

    ProgramRun run = Start(program, args);
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(Said(run, QStringLiteral("saved")).isEmpty());
    EXPECT_TRUE(received.empty());
    // The listing does not go into subfolders, so the CT slices under P1 do not count.
    EXPECT_TRUE(QDir(tempDown).entryList({QStringLiteral("*.dcm"), QStringLiteral("*.bmp")}, QDir::Files).isEmpty());

    Option(QStringLiteral("OnDemand3DApp"), "SaveProject", QStringLiteral("1"));
    run = Start(program, args);
    EXPECT_EQ(run.code, 0) << e3d::FileBytes(logPath).toStdString();
    // No ProjectName is set here, so the file is named after the process id, which is taken from
    // the second run's own start line.
    const QString dcm = QDir(tempDown).filePath(QStringLiteral("Project_%1.dcm").arg(run.lines.front().pid));
    EXPECT_EQ(Said(run, QStringLiteral("saved")), QStringList{dcm});
    ExpectProjectOf(dcm);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].name, kProjectSaved);
}

// The VURA module leaves its project beside the slice it was started on, named after the slice's series, and its
// screenshots there; InVivoDental its JPEG screenshots in its own folder.
TEST_F(StandIn3DTest, ModulesLeaveTheirFilesWhereTheProgramLooks)
{
    Option(QStringLiteral("VURA3DModule"), "SaveProject", QStringLiteral("1"));
    Option(QStringLiteral("VURA3DModule"), "Screenshots", QStringLiteral("2"));
    Option(QStringLiteral("VURA3DModule"), "Pngs", QStringLiteral("1"));
    const QString vura = standins::InstallStandIn(home.filePath(QStringLiteral("Viewers")),
                                                  QStringLiteral("VURA3DModule.exe"));
    // The module gets the slice as its sole argument and no scripts, so the slice's path is what
    // tells it where to save.
    ProgramRun run = Start(vura, {tz::ToWindowsPath(slice)});
    EXPECT_EQ(run.code, 0) << e3d::FileBytes(logPath).toStdString();
    const QDir folder = QFileInfo(slice).absoluteDir();
    const QString xml = folder.filePath(volume.seriesUid + QStringLiteral(".xml"));
    const QStringList tifs{folder.filePath(QStringLiteral("1.tif")), folder.filePath(QStringLiteral("2.tif"))};
    const QString png = folder.filePath(QStringLiteral("1.png"));
    // The order is that of the log: the project first, then both TIFF files, then the PNG.
    EXPECT_EQ(Said(run, QStringLiteral("saved")), QStringList{xml} + tifs + QStringList{png});
    EXPECT_TRUE(e3d::FileBytes(xml).contains(volume.seriesUid.toUtf8()));
    for (const QString& tif : tifs) {
        // identify reports format and size in one string, so "TIFF 48x36" checks both. Qt itself
        // reads TIFF only when an additional image plugin is installed.
        const ToolResult r = RunTool(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%m %wx%h"), tif});
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out.trimmed(), QStringLiteral("TIFF 48x36")) << tif.toStdString();
    }
    EXPECT_EQ(PictureFormat(png), QStringLiteral("png"));
    ExpectNoPassingFiles(folder.path());

    Option(QStringLiteral("InVivoDental"), "Screenshots", QStringLiteral("2"));
    const QString invivo = standins::InstallStandIn(home.filePath(QStringLiteral("Viewers")),
                                                    QStringLiteral("InVivoDental.exe"));
    run = Start(invivo, {tz::ToWindowsPath(slice)});
    EXPECT_EQ(run.code, 0) << e3d::FileBytes(logPath).toStdString();
    // The Windows path is turned into one below the test's drives root, and the next line makes
    // sure of that before files are looked for there.
    const QString shots = tz::ToNativePath(QStringLiteral("C:/Tesk-Zirure/Invivo/"));
    EXPECT_TRUE(shots.startsWith(tz::DrivesRoot()));
    QStringList jpgs;
    for (int n = 1; n <= 2; ++n) {
        const QString jpg = QDir(shots).filePath(QStringLiteral("%1.jpg").arg(n));
        EXPECT_EQ(PictureFormat(jpg), QStringLiteral("jpeg")) << jpg.toStdString();
        jpgs << jpg;
    }
    EXPECT_EQ(Said(run, QStringLiteral("saved")), jpgs);
}

// What cannot be saved or sent is said in the log and by the exit code 3.
TEST_F(StandIn3DTest, FailuresAreLoggedWithExitCode3)
{
    struct Case {
        const char* name;
        const char* program;
        const char* section;
        int args;               // 0: scripts with output, 1: scripts without output, 2: a slice that does not exist
        const char* mailslot;   // "/mailslot:" name, or null
        const char* saidStart;  // the log line's start
        bool projectSaved;
    };
    // Where the notice fails the project is still expected, because saving comes before sending: a
    // failed notice changes the exit code but does not take the file back. Where saving itself
    // fails there is no file.
    const Case cases[] = {
        {"no output script", "OnDemand3DApp.exe", "OnDemand3DApp", 1, nullptr, "not saved: no output script", false},
        {"nobody listens", "OnDemand3DApp.exe", "OnDemand3DApp", 0, nullptr, "not sent: cannot reach", true},
        {"no mailslot named", "Xelis.exe", "Xelis", 0, nullptr, "not sent: no /mailslot:", true},
        {"nobody holds the mailslot", "Xelis.exe", "Xelis", 0, "TZE3DNOBODY", "not sent: nobody holds", true},
        {"no slice", "VURA3DModule.exe", "VURA3DModule", 2, nullptr, "not saved: no slice file", false},
    };
    // Replaces the name from SetUp with one that no server in this test listens on, which brings
    // about the "cannot reach" case.
    socketVar.Set(QStringLiteral("tz-e3d-nobody-%1").arg(QCoreApplication::applicationPid()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Option(QLatin1String(c.section), "SaveProject", QStringLiteral("1"));
        Option(QLatin1String(c.section), "ProjectName", QStringLiteral("Failing"));
        const QString program =
            standins::InstallStandIn(home.filePath(QStringLiteral("Viewers")), QLatin1String(c.program));
        // The slice case gets one path that does not exist and no scripts; the other cases get the
        // scripts, with the output script unless args is 1.
        QStringList args = c.args == 2 ? QStringList{QStringLiteral("C:\\none\\CT_0000.dcm")} : ScriptArgs(c.args == 0);
        // A null name leaves the argument out altogether, which is a different failure from naming
        // a mailslot that nobody holds.
        if (c.mailslot)
            args << QStringLiteral("/mailslot:") + QLatin1String(c.mailslot);
        const ProgramRun run = Start(program, args);
        EXPECT_EQ(run.code, 3);
        const QStringList said = SaidStarting(run, QLatin1String(c.saidStart));
        // One line and no more: a failure must be logged, and logged once.
        EXPECT_EQ(said.size(), 1) << e3d::FileBytes(logPath).toStdString();
        const QString dcm = QDir(tempDown).filePath(QStringLiteral("Failing.dcm"));
        EXPECT_EQ(QFileInfo::exists(dcm), c.projectSaved);
        // All cases use the project name "Failing", so a file left by one that saves would make
        // the last case, which expects none, fail.
        QFile::remove(dcm);
    }
}

} // namespace
