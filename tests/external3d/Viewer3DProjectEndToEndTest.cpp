// What the outside 3D viewers give back, from the real main view: the own viewer (the stand-in) saves a project and
// says so -> the box, a CT_PROJECT row in the patient's list and its files in the study's PRJ folder; a double click
// on its thumbnail reopens it with "/project:"; a screenshot it leaves becomes a "07" row in the list and the viewer.
#include "CtSeries.h"
#include "External3DTestCommon.h"
#include "common/DcmDumpTags.h"
#include "common/EnvVar.h"
#include "common/StandIns.h"
#include "viewer_e2e/ViewerE2ECommon.h"

#include "AppMessages.h"
#include "CSWThumbWnd.h"
#include "CThumb.h"
#include "ExternalMessages.h"
#include "ImageData.h"
#include "IniFile.h"
#include "Viewer3DJobs.h"

#include <gtest/gtest.h>

namespace {

struct ProjectE2E : ::testing::Test {
    void SetUp() override
    {
        socket.Set(QStringLiteral("tz-e3dp-%1").arg(QCoreApplication::applicationPid()));
        standinLog.Set(logs.filePath(QStringLiteral("standins.log")));
        ASSERT_TRUE(e.Build());
        InstallViewer3D();
        const QString made = ctseries::MakeStoredStudy(volume, e.store.path(), e.bdb.db);
        ASSERT_TRUE(made.isEmpty()) << made.toStdString();
        form = e.OpenPatientPage(QStringLiteral("P1"));
        ASSERT_NE(form, nullptr);
        tz::IniFile::WriteString(GetMainIniPath(), QStringLiteral("SETTING"), QStringLiteral("3DView"), QStringLiteral("0"));
        // The own viewer as the only entry.
        viewer = standins::InstallStandIn(tz::ProgramFolder(), QStringLiteral("Viewers/Tesk3D.exe"));
        ASSERT_FALSE(viewer.isEmpty());
        CONFIG_INFO* cfg = e.grid->Config();
        cfg->m_nViewerCount = 1;
        for (int i = 0; i < kMaxViewers; ++i)
            cfg->m_nViewerKind[i] = -1;
        cfg->m_strViewerPath[0] = viewer;
        cfg->m_nViewerKind[0] = ClassifyViewerPath(viewer).kind;
        ASSERT_EQ(cfg->m_nViewerKind[0], 8);
        cfg->m_strViewerModule[0] = DefaultViewerModule(8, 0);
        cfg->m_nCur3DViewer = 0;
        RegisterWindowMessage(QLatin1String(kMsgTesk3DOpenName));
        RegisterWindowMessage(QLatin1String(kMsgProjectSavedName));
    }
    void TearDown() override
    {
        // The stand-ins live a while after their work; none outlives the test.
        for (const standins::Start& s : standins::ReadStarts(logs.filePath(QStringLiteral("standins.log"))))
            if (s.pid > 0 && tz::IsProcessAlive(s.pid))
                tz::TerminateProcess(s.pid, 500);
    }
    // The stand-in's options ([Tesk3D] of standin.ini beside it).
    void Options(std::initializer_list<std::pair<const char*, const char*>> values)
    {
        const QString ini = QFileInfo(viewer).absoluteDir().filePath(QStringLiteral("standin.ini"));
        for (const auto& v : values)
            tz::IniFile::WriteString(ini, QStringLiteral("Tesk3D"), QLatin1String(v.first), QLatin1String(v.second));
    }
    int RowOf(const char* typeCode) const
    {
        const auto rows = form->Images();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].TYPE_CODE == QLatin1String(typeCode))
                return int(i);
        return -1;
    }
    QStringList LogLines() const
    {
        QFile f(logs.filePath(QStringLiteral("standins.log")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    bool WaitJobEnd() { return e3d::WaitUntil([&] { return !e.grid->Is3DBusy(); }, 60000); }
    bool Boxed(const QString& text) const
    {
        return boxes.Texts().contains(text);
    }

    QTemporaryDir logs;
    EnvVar socket{"TESK_ZIRURE_SOCKET"};
    EnvVar standinLog{"TZ_STANDIN_LOG"};
    e2e::EndToEnd e;
    ctseries::Volume volume;
    CSelPatForm* form = nullptr;
    QString viewer;
    RecordBoxes boxes;
};

} // namespace

TEST_F(ProjectE2E, TheOwnViewersProjectAndScreenshotBecomeImagesOfThePatientAndTheProjectReopens)
{
    Options({{"SaveProject", "1"}, {"Screenshots", "1"}, {"LifeMs", "8000"}});
    const int ct = RowOf("01");
    ASSERT_GE(ct, 0);
    form->Open3DViewer(form->Images()[size_t(ct)], true, -1);
    ASSERT_TRUE(WaitJobEnd());

    // The saved project: the box, then the row in the list, its file in the study's PRJ folder.
    ASSERT_TRUE(e3d::WaitUntil([&] { return Boxed(GetMultiString(18, 38)); }, 30000))
        << boxes.Texts().join('|').toStdString() << "\n" << LogLines().join('\n').toStdString();
    ASSERT_TRUE(e3d::WaitUntil([&] { return RowOf("02") >= 0; }, 10000));
    const IMAGE_TABLE project = form->Images()[size_t(RowOf("02"))];
    EXPECT_EQ(project.PATIENT_ID, QStringLiteral("P1"));
    EXPECT_EQ(project.STUDY_UID, volume.studyUid);
    // The project's folder takes the study date the viewer wrote into the project.
    const QString date = project.FILE_PATH.section(QLatin1Char('\\'), 1, 1);
    EXPECT_EQ(project.FILE_PATH, QStringLiteral("P1\\%1\\PRJ\\").arg(date));
    const QString prj = e.store.filePath(QStringLiteral("P1/%1/PRJ/").arg(date));
    EXPECT_EQ(DumpTags(prj + project.FILE_NAME)[QStringLiteral("(0008,0020)")].section(QLatin1Char('['), 1).section(QLatin1Char(']'), 0, 0),
              date);
    EXPECT_TRUE(QFileInfo::exists(prj + project.FILE_NAME)) << project.FILE_NAME.toStdString();
    const QString base = QFileInfo(project.FILE_NAME).completeBaseName();
    EXPECT_TRUE(QFileInfo::exists(prj + base + QStringLiteral(".w3d")));
    EXPECT_TRUE(QFileInfo::exists(prj + base + QStringLiteral(".jpg")));
    // Nothing of the project is left in the output folder.
    const QDir out(e.view->m_Cfg.m_str3DViewerOutput);
    EXPECT_TRUE(out.entryList({QStringLiteral("*.dcm"), QStringLiteral("*.w3d"), QStringLiteral("*.jpg")}, QDir::Files).isEmpty());
    {
        IMAGE_TABLE row;
        ASSERT_EQ(ReadImage(e.bdb.db, project.SOPINSTANCE_UID, &row), DB_FOUND);
        EXPECT_EQ(row.TYPE_CODE, QStringLiteral("02"));
        EXPECT_EQ(row.TYPE_CODE_SUB, QStringLiteral("00"));
    }

    // The screenshot: a "07" row of the same study, in the list and loaded into the viewer; the folder emptied.
    ASSERT_TRUE(e3d::WaitUntil([&] { return RowOf("07") >= 0; }, 30000)) << LogLines().join('\n').toStdString();
    const IMAGE_TABLE capture = form->Images()[size_t(RowOf("07"))];
    EXPECT_EQ(capture.STUDY_UID, volume.studyUid);
    EXPECT_EQ(capture.TYPE_NAME, QStringLiteral("CT_CAPTURE"));
    EXPECT_TRUE(QFileInfo::exists(e.store.filePath(tz::ToNativePath(capture.FILE_PATH) + capture.FILE_NAME)));
    EXPECT_TRUE(e3d::WaitUntil([&] {
        for (const IMAGE_TABLE& r : e.grid->m_LoadList)
            if (r.SOPINSTANCE_UID == capture.SOPINSTANCE_UID)
                return true;
        return false;
    }, 10000));
    EXPECT_TRUE(out.entryList({QStringLiteral("*.bmp")}, QDir::Files).isEmpty());
    QCoreApplication::processEvents();
    e.frame->grab().save(e2e::ShotFolder() + QStringLiteral("/external3d_capture.png"));

    // A double click on the project's thumbnail opens it again in the own viewer, with "/project:".
    Options({{"SaveProject", "0"}, {"Screenshots", "0"}, {"LifeMs", "0"}});
    const qsizetype startsBefore = standins::ReadStarts(logs.filePath(QStringLiteral("standins.log"))).size();
    int thumb = -1;
    for (int i = 0; i < e.strip->Count(); ++i)
        if (CThumb* t = e.strip->Thumb(i); t && t->m_strTypeCode == QLatin1String("02"))
            thumb = i;
    ASSERT_GE(thumb, 0);
    e.strip->SetTopRow(thumb);
    int y = -1;
    for (int py = 0; py < e.strip->height() && y < 0; ++py)
        if (CSWThumbWnd::RowOfY(py, e.strip->ScrollY()) == thumb)
            y = py + 10;
    ASSERT_GE(y, 0) << thumb << " of " << e.strip->Count() << ", scroll " << e.strip->ScrollY() << ", height "
                    << e.strip->height();
    QTest::mouseDClick(e.strip, Qt::LeftButton, {}, QPoint(60, y));
    ASSERT_TRUE(WaitJobEnd());
    // The log holds the starts' command lines and the stand-ins' own lines: the new start is the line with "/project:".
    standins::Start reopen;
    ASSERT_TRUE(e3d::WaitUntil([&] {
        const auto lines = standins::ReadStarts(logs.filePath(QStringLiteral("standins.log")));
        for (size_t i = size_t(startsBefore); i < lines.size(); ++i)
            if (!lines[i].args.isEmpty() && lines[i].args[0].startsWith(QLatin1String("/project:"))) {
                reopen = lines[i];
                return true;
            }
        return false;
    }, 20000)) << boxes.Texts().join('|').toStdString() << "\n" << LogLines().join('\n').toStdString();
    ASSERT_GE(reopen.args.size(), 3) << reopen.args.join(' ').toStdString();
    EXPECT_TRUE(reopen.args[1].startsWith(QLatin1String("/out:"))) << reopen.args.join(' ').toStdString();
    // The project data file of the study's CT, placed below TempDown by the download.
    EXPECT_TRUE(reopen.args[0].endsWith(QLatin1String("CT_1.w3d"))) << reopen.args[0].toStdString();
    EXPECT_TRUE(QFileInfo::exists(tz::ToNativePath(reopen.args[0].mid(9))));
}
