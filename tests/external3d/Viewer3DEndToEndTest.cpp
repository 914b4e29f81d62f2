// The outside 3D viewers from the real main view: a double click on the patient's CT row shows the loading window
// and starts the configured viewer (the stand-in) on the slices copied into TempDown; the chart bridge's
// "open3dviewer" opens the same CT; one job at a time; Cancel; the own viewer's "Tesk3DOpen".
#include "CtSeries.h"
#include "External3DTestCommon.h"
#include "common/EnvVar.h"
#include "common/StandIns.h"
#include "viewer_e2e/ViewerE2ECommon.h"

#include "AppInstance.h"
#include "AppMessages.h"
#include "ExternalMessages.h"
#include "CLoadingDlg.h"
#include "InstanceLock.h"
#include "Viewer3DJobs.h"

#include <QProcess>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

struct ViewerE2E : ::testing::Test {
    void SetUp() override
    {
        socket.Set(QStringLiteral("tz-e3d-%1").arg(QCoreApplication::applicationPid()));
        standinLog.Set(logs.filePath(QStringLiteral("standins.log")));
        ASSERT_TRUE(e.Build());
        InstallViewer3D();
        const QString made = ctseries::MakeStoredStudy(volume, e.store.path(), e.bdb.db);
        ASSERT_TRUE(made.isEmpty()) << made.toStdString();
        form = e.OpenPatientPage(QStringLiteral("P1"));
        ASSERT_NE(form, nullptr);
        tz::IniFile::WriteString(GetMainIniPath(), QStringLiteral("SETTING"), QStringLiteral("3DView"), QStringLiteral("0"));
    }
    // One viewer entry: the stand-in installed under name in the program folder's Viewers folder.
    QString UseViewer(const QString& name)
    {
        const QString path = standins::InstallStandIn(tz::ProgramFolder(), QStringLiteral("Viewers/") + name);
        CONFIG_INFO* cfg = e.grid->Config();
        cfg->m_nViewerCount = 1;
        for (int i = 0; i < kMaxViewers; ++i)
            cfg->m_nViewerKind[i] = -1;
        cfg->m_strViewerPath[0] = path;
        cfg->m_nViewerKind[0] = ClassifyViewerPath(path).kind;
        cfg->m_strViewerModule[0] = DefaultViewerModule(cfg->m_nViewerKind[0], 0);
        // As loading the list does for the own viewer.
        if (ClassifyViewerPath(path).registersTesk3DOpen)
            RegisterWindowMessage(QLatin1String(kMsgTesk3DOpenName));
        return path;
    }
    int CtRow() const
    {
        const auto rows = form->Images();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].TYPE_CODE == QLatin1String("01"))
                return int(i);
        return -1;
    }
    void DoubleClickCtRow()
    {
        QTreeWidget* list = form->ImageList();
        const int row = CtRow();
        ASSERT_GE(row, 0);
        QTreeWidgetItem* item = list->topLevelItem(row);
        list->scrollToItem(item);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
    }
    // The log lines of the stand-ins (the start line and the viewer role's lines).
    QStringList LogLines() const
    {
        QFile f(logs.filePath(QStringLiteral("standins.log")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QStringList LinesWith(const QString& word) const
    {
        QStringList out;
        for (const QString& l : LogLines())
            if (l.section(QLatin1Char('\t'), 2, 2) == word)
                out << l;
        return out;
    }
    bool WaitJobEnd() { return e3d::WaitUntil([&] { return !e.grid->Is3DBusy(); }, 60000); }

    QTemporaryDir logs;
    // The frame's socket of this test alone, and the stand-ins' log.
    EnvVar socket{"TESK_ZIRURE_SOCKET"};
    EnvVar standinLog{"TZ_STANDIN_LOG"};
    e2e::EndToEnd e;
    ctseries::Volume volume;
    CSelPatForm* form = nullptr;
    RecordBoxes boxes;
};

} // namespace

TEST_F(ViewerE2E, DoubleClickOnTheCTRowStartsTheViewerOnTheSlicesInTempDown)
{
    UseViewer(QStringLiteral("OnDemand3DApp"));
    DoubleClickCtRow();
    CLoadingDlg* dlg = e.grid->LoadingDlg();
    EXPECT_TRUE(e.grid->Is3DBusy());
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->Message(), GetMultiString(20, 0));
    dlg->grab().save(e2e::ShotFolder() + QStringLiteral("/external3d_loading.png"));
    ASSERT_TRUE(WaitJobEnd());
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->m_bCancel.load(), 0);
    ASSERT_TRUE(e3d::WaitUntil([&] { return !LinesWith(QStringLiteral("read")).isEmpty(); }, 20000))
        << LogLines().join('\n').toStdString();
    const QString tempDown = tz::JoinPath(tz::ProgramFolder(), QStringLiteral("TempDown/P1/20240105/CT3D"));
    for (int i = 0; i < volume.slices; ++i)
        EXPECT_TRUE(QFileInfo::exists(tempDown + QLatin1Char('/') + ctseries::SliceName(volume, i))) << i;
    // Every slice the reading script lists is there.
    const QStringList read = LinesWith(QStringLiteral("read"));
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(read[0].section(QLatin1Char('\t'), 3), QStringLiteral("%1\t0").arg(volume.slices));
    const auto starts = standins::ReadStarts(logs.filePath(QStringLiteral("standins.log")));
    ASSERT_FALSE(starts.empty());
    const QStringList args = starts.front().args;
    ASSERT_EQ(args.size(), 3) << args.join(' ').toStdString();
    EXPECT_TRUE(args[0].startsWith(QLatin1String("/read:"))) << args[0].toStdString();
    EXPECT_TRUE(args[1].startsWith(QLatin1String("/out:"))) << args[1].toStdString();
    EXPECT_EQ(args[2], QStringLiteral("/module:") + DefaultViewerModule(0, 0));
    EXPECT_TRUE(boxes.calls().empty()) << boxes.Texts().join('|').toStdString();
}

TEST_F(ViewerE2E, TheBridgesOpen3DViewerOpensTheSameCT)
{
    QTemporaryDir runtime;
    EnvVar runtimeDir("XDG_RUNTIME_DIR", runtime.path());
    tz::InstanceLock lock(QString::fromUtf8(kDuplicateMutexName));
    ASSERT_TRUE(lock.TryAcquire());
    UseViewer(QStringLiteral("OnDemand3DApp"));
    QProcess bridge;
    bridge.setProcessChannelMode(QProcess::MergedChannels);
    bridge.start(QStringLiteral(TZ_QMZBRIDGE), {QStringLiteral("open3dviewer"), QStringLiteral("P1"), volume.fileName});
    ASSERT_TRUE(e3d::WaitUntil([&] { return bridge.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(bridge.exitCode(), 0) << bridge.readAll().toStdString();
    // "CT_1" holds the request's separator: the split naming the CT row wins.
    ASSERT_TRUE(e3d::WaitUntil([&] { return !LinesWith(QStringLiteral("read")).isEmpty(); }, 30000))
        << LogLines().join('\n').toStdString();
    EXPECT_TRUE(WaitJobEnd());
    EXPECT_EQ(e.grid->m_3DImage.FILE_NAME, volume.fileName);
    EXPECT_EQ(LinesWith(QStringLiteral("read")).front().section(QLatin1Char('\t'), 3),
              QStringLiteral("%1\t0").arg(volume.slices));
    EXPECT_EQ(e.grid->m_bUse3DImageAsIs, 0);
    EXPECT_TRUE(boxes.calls().empty()) << boxes.Texts().join('|').toStdString();
}

TEST_F(ViewerE2E, OneJobAtATimeAndCancelStartsNothing)
{
    UseViewer(QStringLiteral("OnDemand3DApp"));
    const IMAGE_TABLE ct = form->Images()[size_t(CtRow())];
    IMAGE_TABLE other = ct;
    other.FILE_NAME = QStringLiteral("other");
    form->Open3DViewer(ct, true, -1);
    ASSERT_TRUE(e.grid->Is3DBusy());
    // The flags are cleared only on the GUI thread when the job ends: this request meets the running job.
    form->Open3DViewer(other, true, -1);
    EXPECT_EQ(e.grid->m_3DImage.FILE_NAME, ct.FILE_NAME);
    ASSERT_TRUE(WaitJobEnd());
    ASSERT_TRUE(e3d::WaitUntil([&] { return !LinesWith(QStringLiteral("read")).isEmpty(); }, 20000));
    // One viewer start: its role logs its folder once.
    const qsizetype startsBefore = LinesWith(QStringLiteral("cwd")).size();
    EXPECT_EQ(startsBefore, 1);

    // Cancel pressed while the job runs: no launch, no message, both flags clear, the window hidden. The slices
    // are small enough to be copied before a click on a busy machine, so another workstation holds the shared log
    // (the job's first write waits for it) until Cancel is pressed.
    const QString logPath = e.grid->View()->LogFilePath();
    ASSERT_FALSE(logPath.isEmpty());
    QProcess holder;
    // The time bound only keeps a broken run from hanging: closing the holder's input ends it.
    holder.start(QStringLiteral("timeout"), {QStringLiteral("120"), QStringLiteral("flock"), QStringLiteral("-x"), logPath,
                                             QStringLiteral("-c"), QStringLiteral("echo held; cat >/dev/null")});
    ASSERT_TRUE(holder.waitForStarted());
    ASSERT_TRUE(e3d::WaitUntil([&] { return holder.canReadLine() || holder.waitForReadyRead(100); }, 30000));
    ASSERT_EQ(holder.readLine().trimmed(), QByteArray("held"));
    form->Open3DViewer(ct, true, -1);
    CLoadingDlg* dlg = e.grid->LoadingDlg();
    auto* cancel = dlg->findChild<QPushButton*>(QStringLiteral("2"));
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_TRUE(e.grid->Is3DBusy());
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(30000));
    ASSERT_TRUE(WaitJobEnd());
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->m_bCancel.load(), 0);
    QTest::qWait(1500);
    EXPECT_EQ(LinesWith(QStringLiteral("cwd")).size(), startsBefore);
    EXPECT_TRUE(boxes.calls().empty()) << boxes.Texts().join('|').toStdString();
}

TEST_F(ViewerE2E, TheOwnViewersOpenNoticeEndsItsWaitingWindow)
{
    UseViewer(QStringLiteral("Tesk3D"));
    form->Open3DViewer(form->Images()[size_t(CtRow())], true, -1);
    ASSERT_TRUE(WaitJobEnd());
    ASSERT_TRUE(e3d::WaitUntil([&] { return !LinesWith(QStringLiteral("sent")).isEmpty(); }, 20000))
        << LogLines().join('\n').toStdString();
    CLoadingDlg* dlg = e.grid->LoadingDlg();
    // The waiting window ends on the notice, with its closing text, and the flag is taken.
    ASSERT_TRUE(e3d::WaitUntil([&] { return dlg->Message() == GetMultiString(20, 4); }, 30000))
        << dlg->Message().toStdString();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(e.frame->m_bTesk3DOpened.load(), 0);
    EXPECT_TRUE(boxes.calls().empty()) << boxes.Texts().join('|').toStdString();
}
