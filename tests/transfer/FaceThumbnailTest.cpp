// The face thumbnail tool's launch: its place below the program folder, its argument vector, and the ways it can
// fail (absent, not startable, failing, hanging past the wait).
#include "FaceThumbnail.h"

#include "ImportTestCommon.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>

namespace {

// TESK_ZIRURE_HOME names a folder of the test's choice while the object lives.
class HomeAt {
public:
    explicit HomeAt(const QString& folder)
        : m_old(qgetenv("TESK_ZIRURE_HOME")), m_had(qEnvironmentVariableIsSet("TESK_ZIRURE_HOME"))
    {
        qputenv("TESK_ZIRURE_HOME", QFile::encodeName(folder));
    }
    ~HomeAt()
    {
        if (m_had)
            qputenv("TESK_ZIRURE_HOME", m_old);
        else
            qunsetenv("TESK_ZIRURE_HOME");
    }

private:
    QByteArray m_old;
    bool m_had;
};

QString ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
}

}  // namespace

TEST(FaceThumbnail, PathsWithBlanksAndShellCharactersReachTheToolAsFourArgumentsInOrder)
{
    EnsureApp();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The program folder itself holds a blank.
    const QString program = dir.filePath(QStringLiteral("Program Files/Tesk Zirure"));
    ASSERT_TRUE(QDir().mkpath(program));
    HomeAt home(program);
    EXPECT_EQ(FaceThumbnailTool(), program + QStringLiteral("/Glimpra_util/Glimpra"));
    FaceToolStandIn tool(program);
    ASSERT_TRUE(tool.Install());

    const QString folder = dir.filePath(QStringLiteral("P1 scans/20240101"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // A shell would make this file in the current folder.
    const QString marker = QDir::current().filePath(QStringLiteral("TZ_FACE_TOOL_SHELL_RAN"));
    QFile::remove(marker);
    struct Case {
        QString source, target;
    };
    const Case cases[] = {
        {folder + QStringLiteral("/face1.trd"), folder + QStringLiteral("/face1.bmp")},
        {folder + QStringLiteral("/face \"2\" $(touch TZ_FACE_TOOL_SHELL_RAN);x.trd"),
         folder + QStringLiteral("/face \"2\" $(touch TZ_FACE_TOOL_SHELL_RAN);x.bmp")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        ASSERT_TRUE(ImportStore::Bitmap(c.source, Qt::gray));  // any content: the stand-in does not read it
        EXPECT_TRUE(CreateFaceThumbnail(c.source, c.target, 20000));
        ASSERT_FALSE(tool.Calls().empty());
        EXPECT_EQ(tool.Calls().back(), (QStringList{c.source, c.target, QStringLiteral("122"), QStringLiteral("80")}));
        EXPECT_TRUE(QFileInfo(c.target).isFile());
    }
    EXPECT_EQ(tool.Calls().size(), 2u);
    // No text of the paths was ever run by a shell.
    EXPECT_FALSE(QFile::exists(marker));
}

TEST(FaceThumbnail, AToolThatCannotRunOrFailsLeavesNoBitmap)
{
    EnsureApp();
    struct Case {
        const char* name;
        bool install;
        bool executable;
        const char* body;
        bool result;
    };
    const Case cases[] = {
        {"absent", false, true, "", false},
        {"not executable", true, false, "cp \"$(dirname \"$0\")/face.bmp\" \"$2\"\n", false},
        {"ends with an error", true, true, "echo broken >&2\nexit 3\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramHome home;
        FaceToolStandIn tool(home.path());
        if (c.install) {
            ASSERT_TRUE(tool.Install(QString::fromUtf8(c.body), c.executable));
        }
        const QString source = home.filePath(QStringLiteral("face.trd"));
        const QString target = home.filePath(QStringLiteral("face.bmp"));
        ASSERT_TRUE(ImportStore::Bitmap(source, Qt::gray));
        EXPECT_EQ(CreateFaceThumbnail(source, target, 20000), c.result);
        EXPECT_FALSE(QFile::exists(target));
    }
}

TEST(FaceThumbnail, AToolStillRunningAfterTheWaitIsEndedAndNothingIsReported)
{
    EnsureApp();
    ProgramHome home;
    FaceToolStandIn tool(home.path());
    // It tells its process id and would write the bitmap only well after the wait.
    ASSERT_TRUE(tool.Install(QStringLiteral("here=$(dirname \"$0\")\n"
                                            "echo $$ > \"$here/pid\"\n"
                                            "sleep 6 </dev/null >/dev/null 2>&1\n"
                                            "cp \"$here/face.bmp\" \"$2\"\n")));
    const QString source = home.filePath(QStringLiteral("face.trd"));
    const QString target = home.filePath(QStringLiteral("face.bmp"));
    ASSERT_TRUE(ImportStore::Bitmap(source, Qt::gray));

    EXPECT_FALSE(CreateFaceThumbnail(source, target, 1500));
    EXPECT_FALSE(QFile::exists(target));
    const QString pidText = ReadAll(tool.Folder() + QStringLiteral("/pid"));
    ASSERT_FALSE(pidText.isEmpty()) << "the stand-in did not start within the wait";
    const pid_t pid = pid_t(pidText.toInt());
    ASSERT_GT(pid, 0);
    // Ended and reaped: no process of that id is left.
    errno = 0;
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}
