// The saved-project launchers: the output and reading scripts byte for byte, the command line as an argument
// vector, the log line, the stops, and the whole project job with the stand-in viewer started for real.
#include "CtSeries.h"
#include "External3DTestCommon.h"
#include "ScriptTexts.h"

#include "common/EnvVar.h"
#include "common/StandIns.h"
#include "common/TestApp.h"

#include "AppConfig.h"
#include "MessageBox.h"
#include "ProjectLaunch.h"
#include "Viewer3DJobs.h"

#include <QRegularExpression>
#include <QTime>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace {

using namespace scripts;

const QString kOnDemand = QStringLiteral("C:\\OnDemand3D\\OnDemand3DApp.exe");
const QString kProjectViewer = QStringLiteral("C:\\OnDemand3D\\OnDemand3DApp ProjectViewer.exe");
const QString kXelis = QStringLiteral("C:\\Xelis\\Xelis.exe");
const QString kTesk3D = QStringLiteral("C:\\Tesk3D\\Tesk3D.exe");

IMAGE_TABLE Prj() { return Record("02", "1.2.3", "PRJ_1.dcm", "P1\\20240102\\PRJ\\", "1"); }

class ProjectLaunchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(home.isValid());
        tz::SetMessageBoxRecording(true);
        job = e3d::MakeJob(home.path(), home.filePath(QStringLiteral("store")));
        tempDown = home.filePath(QStringLiteral("drives/C/TZ/TempDown"));
        job.cfg.m_strLocalTempDownPath = tempDown;
        job.cfg.m_str3DViewerOutput = tempDown;
        // Entries: 0 Xelis, 1 OnDemand3D, 2 own viewer, 3 OnDemand3D project viewer.
        e3d::SetViewers(job, {{kXelis, QString()},
                              {kOnDemand, kOnDemandModule},
                              {kTesk3D, kTeskModule},
                              {kProjectViewer, QStringLiteral("PVMOD")}});
        job.image = Prj();
        // Another study's CT first: the project's is the first of its own study.
        job.imageList = {Record("01", "9.9.9", "CT_9", "P1\\20230101\\CT\\", "7"), job.image, Ct(),
                         Record("01", "1.2.3", "CT_2", "P1\\20240102\\CT2\\", "5")};
        host = std::make_unique<e3d::RecordingHost>();
    }
    void TearDown() override { tz::SetMessageBoxRecording(false); }

    void Reset()
    {
        QDir(tempDown).removeRecursively();
        SetUp();
    }

    // Every file below TempDown, relative.
    QStringList TempDownFiles() const
    {
        QStringList out;
        const QDir base(tempDown);
        std::function<void(const QString&)> walk = [&](const QString& dir) {
            for (const QFileInfo& fi : QDir(dir).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
                if (fi.isDir())
                    walk(fi.filePath());
                else
                    out << base.relativeFilePath(fi.filePath());
            }
        };
        walk(tempDown);
        return out;
    }

    QStringList LevelZero() const
    {
        QStringList out;
        for (const QString& line : host->m_log)
            if (line.startsWith(QLatin1String("0 ")))
                out << line.mid(2);
        return out;
    }

public:
    // The table cases of the stops change these.
    ProgramHome home;
    JOB3D_CONTEXT job;
    std::unique_ptr<e3d::RecordingHost> host;
    QString tempDown;
};

} // namespace

// OnDemand3D (kinds 0 and 1) and the own viewer (kind 8): "/project:" names the file the project download left,
// ".w3d" for the own viewer, ".dcm" otherwise; the output script "ProjectOut-<hour minute second>.txt" asks for
// screenshots and projects; "/noloadingdialog" only when the key says 0; the command line alone in the day log.
TEST_F(ProjectLaunchTest, ProjectViewerScriptAndCommandLine)
{
    struct Case {
        int kind;
        int entry;  // m_nCur3DViewer
        bool loadingDialogOff;
        QString program;
        QString project;
        QString module;
        bool waits;
    };
    const QString dcm = QString::fromLatin1(kCt) + QStringLiteral("CT_1.dcm");
    const QString w3d = QString::fromLatin1(kCt) + QStringLiteral("CT_1.w3d");
    const Case cases[] = {
        {0, 1, false, kOnDemand, dcm, kOnDemandModule, false},
        {0, 1, true, kOnDemand, dcm, kOnDemandModule, false},
        {1, 3, false, kProjectViewer, dcm, QStringLiteral("PVMOD"), false},
        {1, 3, true, kProjectViewer, dcm, QStringLiteral("PVMOD"), false},
        {8, 2, false, kTesk3D, w3d, kTeskModule, true},
        {8, 2, true, kTesk3D, w3d, kTeskModule, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("kind %1, loading dialog off %2").arg(c.kind).arg(c.loadingDialogOff).toStdString());
        Reset();
        home.Set(QStringLiteral("3D"), QStringLiteral("OndemandLoadingDialog"),
                 c.loadingDialogOff ? QStringLiteral("0") : QStringLiteral("1"));
        job.cfg.m_nCur3DViewer = c.entry;
        const QTime before = QTime::currentTime();
        ASSERT_TRUE(LaunchProjectViewer(job, *host, c.kind)) << host->m_log.join('\n').toStdString();
        const QTime after = QTime::currentTime();
        EXPECT_TRUE(host->m_boxes.empty());
        ASSERT_EQ(host->m_starts.size(), 1u);
        const e3d::ProgramStart& start = host->m_starts[0];
        EXPECT_EQ(start.program, tz::ToNativePath(c.program));
        EXPECT_TRUE(start.workDir.isEmpty());
        ASSERT_GE(start.args.size(), 2);

        // O: the folder, "ProjectOut-", hour, minute and second, ".txt".
        const QRegularExpression pattern(QStringLiteral("^/out:") +
                                         QRegularExpression::escape(QString::fromLatin1(kCt)) +
                                         QStringLiteral("ProjectOut-(\\d\\d)(\\d\\d)(\\d\\d)\\.txt$"));
        const QRegularExpressionMatch m = pattern.match(start.args[1]);
        ASSERT_TRUE(m.hasMatch()) << start.args[1].toStdString();
        if (before.hour() == after.hour() && before.minute() == after.minute()) {
            EXPECT_EQ(m.captured(1).toInt(), before.hour());
            EXPECT_EQ(m.captured(2).toInt(), before.minute());
        }
        if (before.second() == after.second()) {
            EXPECT_EQ(m.captured(3).toInt(), before.second());
        }
        const QString output = start.args[1].mid(5);
        QStringList expected{QStringLiteral("/project:") + c.project, start.args[1]};
        if (c.loadingDialogOff)
            expected << QStringLiteral("/noloadingdialog");
        expected << QStringLiteral("/module:") + c.module;
        EXPECT_EQ(start.args, expected);

        EXPECT_EQ(e3d::FileBytes(tz::ToNativePath(output)), Output("BMP,PROJECT"));
        EXPECT_EQ(TempDownFiles(), QStringList{QDir(tempDown).relativeFilePath(tz::ToNativePath(output))});
        EXPECT_EQ(LevelZero(), QStringList{expected.join(QLatin1Char(' '))});
        EXPECT_EQ(host->m_waits, c.waits ? 1 : 0);
    }
}

// Two entries of one kind: the program is the chosen entry's, the module the first entry's of that kind.
TEST_F(ProjectLaunchTest, ChosenEntryGivesTheProgramFirstOfTheKindTheModule)
{
    const QString second = QStringLiteral("C:\\Other\\OnDemand3DApp.exe");
    e3d::SetViewers(job, {{kOnDemand, QStringLiteral("FIRSTMOD")}, {kXelis, QString()},
                          {second, QStringLiteral("SECONDMOD")}});
    job.cfg.m_nCur3DViewer = 2;
    ASSERT_TRUE(LaunchProjectViewer(job, *host, 0));
    ASSERT_EQ(host->m_starts.size(), 1u);
    EXPECT_EQ(host->m_starts[0].program, tz::ToNativePath(second));
    EXPECT_EQ(host->m_starts[0].args.last(), QStringLiteral("/module:FIRSTMOD"));
}

// Xelis: the reading script lists the project first under "#Filepath " and counts it with the slices (N + 1); the
// output script asks for screenshots only; the scripts are named with hour, second, minute; the mailslot is named.
TEST_F(ProjectLaunchTest, XelisReadingScriptListsTheProjectFirst)
{
    struct Case {
        const char* count;
        QByteArray countLine;
        int slices;
    };
    const Case cases[] = {{"3", "4", 3}, {"0", "1", 0}, {"abc", "1", 0}, {"-2", "1", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        Reset();
        job.imageList[2].IMAGE_NUM = QLatin1String(c.count);
        home.Set(QStringLiteral("3D"), QStringLiteral("OndemandLoadingDialog"), QStringLiteral("0"));
        const QTime before = QTime::currentTime();
        ASSERT_TRUE(LaunchXelisProjectViewer(job, *host)) << host->m_log.join('\n').toStdString();
        const QTime after = QTime::currentTime();
        EXPECT_TRUE(host->m_boxes.empty());
        ASSERT_EQ(host->m_starts.size(), 1u);
        const e3d::ProgramStart& start = host->m_starts[0];
        EXPECT_EQ(start.program, tz::ToNativePath(kXelis));
        ASSERT_EQ(start.args.size(), 4);
        const QRegularExpression read(QStringLiteral("^/read:") + QRegularExpression::escape(QLatin1String(kCt)) +
                                      QStringLiteral("P1-(\\d\\d)(\\d\\d)(\\d\\d)\\.txt$"));
        const QRegularExpressionMatch m = read.match(start.args[0]);
        ASSERT_TRUE(m.hasMatch()) << start.args[0].toStdString();
        if (before.hour() == after.hour() && before.minute() == after.minute()) {
            EXPECT_EQ(m.captured(1).toInt(), before.hour());
            EXPECT_EQ(m.captured(3).toInt(), before.minute());
        }
        const QString stamp = m.captured(1) + m.captured(2) + m.captured(3);
        EXPECT_EQ(start.args, (QStringList{start.args[0],
                                           QStringLiteral("/out:") + QLatin1String(kCt) + QStringLiteral("ProjectOut-") +
                                               stamp + QStringLiteral(".txt"),
                                           QStringLiteral("/module:") + kXelisModule,
                                           QStringLiteral("/mailslot:XELIS")}));

        QByteArray files = kCt + "CT_1.dcm\r\n";
        for (int i = 0; i < c.slices; ++i)
            files += kCt + QStringLiteral("CT_1_%1.dcm\r\n").arg(i, 4, 10, QLatin1Char('0')).toLatin1();
        const QByteArray reading = Lines({kSep, "CMV_ScriptReading_Type001", kSep, c.countLine, kSep, "#Filepath "}) +
                                   files + kSep;
        EXPECT_EQ(e3d::FileBytes(tz::ToNativePath(start.args[0].mid(6))), reading);
        EXPECT_EQ(e3d::FileBytes(tz::ToNativePath(start.args[1].mid(5))), Output("BMP"));
        EXPECT_EQ(TempDownFiles().size(), 2);
        EXPECT_TRUE(LevelZero().isEmpty());
    }
}

// The stops: no CT row of the study (19,0)/(19,1); a chosen entry that is not a used one, or no entry of the kind,
// (20,108)/(20,3); a folder leading out or a script folder that cannot be written (19,3)/(19,2). Nothing is
// started, and the box's reason is in the day log.
TEST_F(ProjectLaunchTest, StopsWithTheirBoxAndStartNothing)
{
    enum class Which { Project0, Project8, Xelis };
    struct Case {
        const char* name;
        Which which;
        std::function<void(ProjectLaunchTest&)> setup;
        int section, index, captionSection, captionIndex;
        const char* logged;
    };
    const auto noCt = [](ProjectLaunchTest& t) {
        t.job.imageList = {Record("01", "9.9.9", "CT_9", "P1\\20230101\\CT\\", "7"), t.job.image};
    };
    // A file where the script folder's first level should be.
    const auto blocked = [](ProjectLaunchTest& t) {
        ASSERT_TRUE(e3d::PutFile(t.tempDown + QStringLiteral("/P1"), "not a folder"));
    };
    const Case cases[] = {
        {"no CT row, kind 0", Which::Project0, noCt, 19, 0, 19, 1, "no CT volume"},
        {"no CT row, kind 8", Which::Project8, noCt, 19, 0, 19, 1, "no CT volume"},
        {"no CT row, Xelis", Which::Xelis, noCt, 19, 0, 19, 1, "no CT volume"},
        {"chosen entry past the list", Which::Project0,
         [](ProjectLaunchTest& t) { t.job.cfg.m_nCur3DViewer = 4; }, 20, 108, 20, 3, "entry 4 is not configured"},
        {"chosen entry negative", Which::Project0,
         [](ProjectLaunchTest& t) { t.job.cfg.m_nCur3DViewer = -1; }, 20, 108, 20, 3, "entry -1 is not configured"},
        {"no own viewer entry for the module", Which::Project8,
         [](ProjectLaunchTest& t) {
             e3d::SetViewers(t.job, {{kOnDemand, QString()}});
             t.job.cfg.m_nCur3DViewer = 0;
         },
         20, 108, 20, 3, "no 3D viewer of kind 8"},
        {"no Xelis entry", Which::Xelis,
         [](ProjectLaunchTest& t) { e3d::SetViewers(t.job, {{kOnDemand, QString()}, {kTesk3D, QString()}}); }, 20,
         108, 20, 3, "no 3D viewer of kind 2"},
        {"CT folder leading out", Which::Project0,
         [](ProjectLaunchTest& t) { t.job.imageList[2].FILE_PATH = QStringLiteral("..\\..\\elsewhere\\"); }, 19, 3,
         19, 2, "outside TempDown"},
        {"CT name with a folder, Xelis", Which::Xelis,
         [](ProjectLaunchTest& t) { t.job.imageList[2].FILE_NAME = QStringLiteral("..\\CT_1"); }, 19, 0, 19, 1,
         "no single name"},
        {"script folder blocked, kind 0", Which::Project0, blocked, 19, 3, 19, 2, "output script"},
        {"script folder blocked, kind 8", Which::Project8, blocked, 19, 3, 19, 2, "output script"},
        {"script folder blocked, Xelis", Which::Xelis, blocked, 19, 3, 19, 2, "reading script"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        job.cfg.m_nCur3DViewer = c.which == Which::Project8 ? 2 : 1;
        c.setup(*this);
        bool started = true;
        switch (c.which) {
        case Which::Project0: started = LaunchProjectViewer(job, *host, 0); break;
        case Which::Project8: started = LaunchProjectViewer(job, *host, 8); break;
        case Which::Xelis: started = LaunchXelisProjectViewer(job, *host); break;
        }
        EXPECT_FALSE(started);
        EXPECT_TRUE(host->m_starts.empty());
        EXPECT_EQ(host->m_waits, 0);
        ASSERT_EQ(host->m_boxes.size(), 1u);
        EXPECT_EQ(host->m_boxes[0].text, GetMultiString(c.section, c.index));
        EXPECT_EQ(host->m_boxes[0].caption, GetMultiString(c.captionSection, c.captionIndex));
        ASSERT_FALSE(host->m_log.isEmpty());
        EXPECT_TRUE(host->m_log.last().startsWith(QLatin1String("1 "))) << host->m_log.last().toStdString();
        EXPECT_TRUE(host->m_log.last().contains(QLatin1String(c.logged))) << host->m_log.last().toStdString();
        EXPECT_TRUE(LevelZero().isEmpty());
        QStringList files = TempDownFiles();
        files.removeAll(QStringLiteral("P1"));
        EXPECT_TRUE(files.isEmpty()) << files.join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(QDir(home.filePath(QStringLiteral("drives/C/elsewhere"))).exists());
    }
}

// A viewer that does not start is told with (20,108); the output script stays, and no waiting window is opened.
TEST_F(ProjectLaunchTest, ViewerThatDoesNotStartIsReported)
{
    host->m_reallyStart = true;  // nothing is installed at the configured path
    job.cfg.m_nCur3DViewer = 2;
    EXPECT_FALSE(LaunchProjectViewer(job, *host, 8));
    ASSERT_EQ(host->m_boxes.size(), 1u);
    EXPECT_EQ(host->m_boxes[0].text, GetMultiString(20, 108));
    EXPECT_EQ(host->m_boxes[0].caption, GetMultiString(20, 3));
    EXPECT_TRUE(host->m_log.last().contains(QLatin1String("did not start")));
    EXPECT_EQ(host->m_waits, 0);
    const QStringList files = TempDownFiles();
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].startsWith(QLatin1String("P1/20240102/CT/ProjectOut-")));
}

// The whole project job: the project download fills TempDown, then the stand-in OnDemand3D starts with "/project:"
// naming the placed project file, the output script and the module.
TEST_F(ProjectLaunchTest, ProjectJobDownloadsThenStartsTheViewer)
{
    InitLangKind(2);
    const QString log = home.filePath(QStringLiteral("standins.log"));
    EnvVar logVar("TZ_STANDIN_LOG", log);
    EnvVar iniVar("TZ_STANDIN_INI", home.filePath(QStringLiteral("standin.ini")));
    const QString program = standins::InstallStandIn(home.filePath(QStringLiteral("drives/C/OnDemand3D")),
                                                     QStringLiteral("OnDemand3DApp.exe"));
    ASSERT_FALSE(program.isEmpty());

    ctseries::Volume s;
    s.root = home.filePath(QStringLiteral("store"));
    s.filePath = QStringLiteral("P1\\20240102\\CT\\");
    s.studyUid = QStringLiteral("1.2.3");
    s.slices = 3;
    ASSERT_EQ(ctseries::Make(s), QString());
    ASSERT_TRUE(e3d::PutFile(s.root + QStringLiteral("/P1/20240102/PRJ/PRJ_1.dcm"), "saved project"));
    // The program folder is there; its TempDown is made by the download.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(tempDown).path()));
    job.cfg.m_nFileType = 1;
    job.cfg.m_strTempDownPath = tempDown;
    job.imageList[2] = ctseries::Row(s);
    job.cfg.m_nCur3DViewer = 1;
    Viewer3DHooks() = DefaultViewer3DHooks();

    e3d::StartingHost starter;
    RunProject3DJob(job, starter);
    starter.WaitForStarted();
    EXPECT_TRUE(starter.m_boxes.empty()) << (starter.m_boxes.empty() ? "" : starter.m_boxes[0].text.toStdString());
    ASSERT_EQ(starter.m_starts.size(), 1u) << starter.m_log.join('\n').toStdString();
    EXPECT_EQ(starter.m_starts[0].program, program);
    const QStringList& args = starter.m_starts[0].args;
    ASSERT_EQ(args.size(), 3);
    EXPECT_EQ(args[0], QStringLiteral("/project:") + QLatin1String(kCt) + QStringLiteral("CT_1.dcm"));
    EXPECT_TRUE(args[1].startsWith(QStringLiteral("/out:") + QLatin1String(kCt) + QStringLiteral("ProjectOut-")));
    EXPECT_EQ(args[2], QStringLiteral("/module:") + kOnDemandModule);
    // What the viewer was pointed at is there.
    EXPECT_EQ(e3d::FileBytes(tz::ToNativePath(args[0].mid(9))), QByteArray("saved project"));
    for (int i = 0; i < s.slices; ++i)
        EXPECT_EQ(e3d::FileBytes(tempDown + QStringLiteral("/P1/20240102/CT/") + ctseries::SliceName(s, i)),
                  ctseries::Bytes(ctseries::SlicePath(s, i)));
    EXPECT_EQ(e3d::FileBytes(tz::ToNativePath(args[1].mid(5))), Output("BMP,PROJECT"));

    // The stand-in saw the same argument vector, in its own folder.
    const std::vector<standins::Start> lines = standins::ReadStarts(log);
    ASSERT_GE(lines.size(), 2u) << e3d::FileBytes(log).toStdString();
    EXPECT_EQ(lines[0].name, QStringLiteral("OnDemand3DApp.exe"));
    EXPECT_EQ(lines[0].args, args);
    EXPECT_EQ(lines[1].args, (QStringList{QStringLiteral("cwd"), QFileInfo(program).canonicalPath()}));
}
