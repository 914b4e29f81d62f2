// The bridge reaches the program's database as the program left its settings: after the program set up its own
// server, after the settings were saved in the running program; and a server that never answers is given up after
// the program's connect timeout instead of holding the chart program.
#include "BridgeTestCommon.h"
#include "viewer_e2e/ViewerE2ECommon.h"

#include "AppInstance.h"
#include "CConfigDlg.h"
#include "DbSettings.h"
#include "InstanceLock.h"
#include "LocalDbServer.h"
#include "common/FreePort.h"
#include "common/ProgramHome.h"

#include <QMenuBar>
#include <QPushButton>
#include <QTcpServer>
#include <QTimer>

namespace {

const QString kSelect = QStringLiteral("[IPC_SELECT_PATIENT_CHART]");
const QString kDbKey = QStringLiteral("DB(MySQL,MSSQL)");

QString ChartPatient(const QString& path, const QString& id, const QString& name)
{
    return bt::PutFile(path, QStringLiteral("[PatientInfo]\r\nPATIENT_ID=%1\r\nPATIENT_NAME=%2\r\nPATIENT_SEX=F\r\n"
                                            "PATIENT_BIRTH_DATE=19800517\r\nPATIENT_DOCTOR=Dr Kim\r\n")
                                 .arg(id, name)
                                 .toUtf8())
               ? path
               : QString();
}

// This test's own runtime folder (Tesk-Zirure's lock) while it lives.
struct OwnRuntime {
    QTemporaryDir dir;
    QByteArray old = qgetenv("XDG_RUNTIME_DIR");
    OwnRuntime() { qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path())); }
    ~OwnRuntime() { qputenv("XDG_RUNTIME_DIR", old); }
};

struct LocalServerStop {
    ~LocalServerStop() { StopLocalDatabaseServer(); }
};

QString ReadText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

int FreePort()
{
    return testnet::FreeLoopbackPort();
}

}  // namespace

TEST(BridgeDbReach, AfterTheProgramSetUpItsOwnServerTheBridgeHandsThePatientOver)
{
    OwnRuntime runtime;
    ProgramHome home;
    ASSERT_TRUE(home.isValid());
    qputenv("TESK_ZIRURE_ADMIN_PASSWORD", "First-Pass'1");
    home.Set(QStringLiteral("SERVER"), QStringLiteral("DBPORT"), QString::number(FreePort()));
    LocalServerStop stop;
    QString error;
    // The first start's set-up, as the program runs it before its login.
    ASSERT_TRUE(EnsureLocalDatabaseServer(&error)) << error.toStdString();
    qunsetenv("TESK_ZIRURE_ADMIN_PASSWORD");

    tz::InstanceLock lock(QString::fromUtf8(kDuplicateMutexName));
    ASSERT_TRUE(lock.TryAcquire());
    home.Set(QStringLiteral("Worklist"), QStringLiteral("Image Thumbnail List"), QStringLiteral("1"));
    const QString heardFile = home.filePath(QStringLiteral("peer.txt"));
    QProcess peer;
    peer.start(QStringLiteral(TZ_IPC_PEER), {QStringLiteral("--out"), heardFile, QStringLiteral("listen"),
                                             QStringLiteral("--timeout-ms"), QStringLiteral("90000")});
    ASSERT_TRUE(bt::WaitUntil([&] { return ReadText(heardFile).startsWith(QLatin1String("ready")); }));

    const QString chart = ChartPatient(home.filePath(QStringLiteral("chart.ini")), QStringLiteral("L 100"),
                                       QStringLiteral("Yoon Ara"));
    const ToolResult r = RunTool(QStringLiteral(TZ_QMZBRIDGE), {QStringLiteral("inputinfo"), chart}, {}, 120000);
    EXPECT_EQ(r.code, 0) << r.out.toStdString();
    // The hand-off lies in the image store the set-up gave the new installation.
    const QString handOff = home.filePath(QStringLiteral("drives/E/DICOM/Argument.ini"));
    EXPECT_EQ(bt::PyIni(handOff, QStringLiteral("Patient Info = 00"), QStringLiteral("PATIENT_ID")), QStringLiteral("L_100"))
        << r.out.toStdString();
    EXPECT_EQ(bt::PyIni(handOff, QStringLiteral("Patient Info = 00"), QStringLiteral("PATIENT_NAME")),
              QStringLiteral("Yoon Ara"));
    EXPECT_TRUE(bt::WaitUntil([&] { return ReadText(heardFile).contains(kSelect); }, 10000))
        << ReadText(heardFile).toStdString();
    peer.kill();
    peer.waitForFinished(5000);
}

TEST(BridgeDbReach, AfterTheSettingsAreSavedInTheRunningProgramTheBridgesPatientIsStoredAndShown)
{
    OwnRuntime runtime;
    e2e::EndToEnd e;
    ASSERT_TRUE(e.Build());
    tz::InstanceLock lock(QString::fromUtf8(kDuplicateMutexName));
    ASSERT_TRUE(lock.TryAcquire());
    const QString home = e.bdb.tdb.home();
    const QString ini = home + QStringLiteral("/ViriVedoza.ini");
    tz::IniFile::WriteString(ini, QStringLiteral("Worklist"), QStringLiteral("Image Thumbnail List"), QStringLiteral("1"));
    qputenv("TESK_ZIRURE_DATABASE", e.bdb.tdb.database.toUtf8());

    // Program > settings, then OK: the server as it stands. The dialog is modal: a poll presses its OK.
    bool saved = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dlg = qobject_cast<CConfigDlg*>(QApplication::activeModalWidget());
        if (!dlg || !dlg->isVisible())
            return;
        poll.stop();
        QPushButton* ok = dlg->findChild<QPushButton*>(QStringLiteral("1"));
        ASSERT_NE(ok, nullptr);
        QTest::mouseClick(ok, Qt::LeftButton, {}, ok->rect().center());
        saved = !dlg->isVisible() && dlg->result() == QDialog::Accepted;
    });
    poll.start();
    QMenuBar* bar = e.frame->menuBar();
    QMenu* program = e.frame->findChild<QMenu*>(QStringLiteral("menuProgram"));
    ASSERT_NE(program, nullptr);
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(program->menuAction()).center());
    ASSERT_TRUE(bt::WaitUntil([&] { return program->isVisible(); }));
    QAction* settings = program->actions().value(0);
    ASSERT_NE(settings, nullptr);
    QTest::mouseClick(program, Qt::LeftButton, {}, program->actionGeometry(settings).center());
    ASSERT_TRUE(bt::WaitUntil([&] { return saved; }));

    const QString chart = ChartPatient(home + QStringLiteral("/chart.ini"), QStringLiteral("S 200"),
                                       QStringLiteral("한지민"));
    QProcess bridge;
    bridge.setProcessChannelMode(QProcess::MergedChannels);
    bridge.start(QStringLiteral(TZ_QMZBRIDGE), {QStringLiteral("inputinfo"), chart});
    ASSERT_TRUE(bt::WaitUntil([&] { return bridge.state() == QProcess::NotRunning; }, 120000));
    const QString output = QString::fromLocal8Bit(bridge.readAll());
    EXPECT_EQ(bridge.exitCode(), 0) << output.toStdString();

    CSelPatForm* form = e.tabs->SelPatForm();
    EXPECT_TRUE(bt::WaitUntil([&] { return form->CurrentPatientId() == QLatin1String("S_200"); }, 20000))
        << "shown: " << form->CurrentPatientId().toStdString() << "\n" << output.toStdString();
    PATIENT_TABLE stored;
    EXPECT_EQ(ReadPatient(e.bdb.db, QStringLiteral("S_200"), &stored), DB_FOUND);
    EXPECT_EQ(stored.PATIENT_NAME, QStringLiteral("한지민"));
    qunsetenv("TESK_ZIRURE_DATABASE");
}

class BridgeDbGiveUp : public bt::Fixture {};

// The connect timeout is set to 2 seconds; the bound below lies far under what the bridge's three connects take with
// the usual 10 seconds (or the driver's own 16 second instance look-up), and far over what they take with 2.
TEST_F(BridgeDbGiveUp, AServerThatNeverAnswersIsGivenUpAfterTheConnectTimeout)
{
    QTcpServer silent;  // takes connections and never says a word
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const struct {
        const char* kind;  // nullptr: the key absent, the bridge's default (SQL Server)
        int port;
    } rows[] = {
        {"MySQL", silent.serverPort()},
        {nullptr, silent.serverPort()},  // no SQL Server instance answers on this machine
    };
    SetMain(QStringLiteral("SERVER"), QStringLiteral("DBCONNECTTIMEOUT"), QStringLiteral("2"));
    SetMain(QStringLiteral("SERVER"), QStringLiteral("IP"), QStringLiteral("127.0.0.1"));
    SetMain(QStringLiteral("Worklist"), QStringLiteral("Image Thumbnail List"), QStringLiteral("1"));
    ASSERT_TRUE(HoldTeskZirureLock());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind ? row.kind : "no kind");
        if (row.kind)
            SetMain(QStringLiteral("SETTING"), kDbKey, QLatin1String(row.kind));
        else
            ASSERT_TRUE(tz::IniFile::DeleteKey(Home(QStringLiteral("ViriVedoza.ini")), QStringLiteral("SETTING"), kDbKey));
        SetMain(QStringLiteral("SERVER"), QStringLiteral("DBPORT"), QString::number(row.port));
        QFile::remove(BridgeLogPath(QDate::currentDate()));
        const QString chart = ChartFile(Home(QStringLiteral("chart.ini")), QStringLiteral("G1"), QStringLiteral("Gone"));
        QProcess* bridge = StartBridge({QStringLiteral("inputinfo"), chart});
        ASSERT_TRUE(bt::WaitUntil([&] { return bridge->state() == QProcess::NotRunning; }, 20000))
            << "the bridge still waits for the server";
        const QString output = QString::fromLocal8Bit(bridge->readAll());
        EXPECT_EQ(bridge->exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("Can not connect to database."))) << output.toStdString();
        EXPECT_TRUE(Log().contains(QStringLiteral("Query error : "))) << Log().toStdString();
        EXPECT_FALSE(QFileInfo::exists(store.filePath(QStringLiteral("Argument.ini"))));
    }
}
