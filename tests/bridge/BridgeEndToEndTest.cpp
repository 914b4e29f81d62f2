// A chart program hands a patient over while the real main view runs: qmzbridge writes the hand-off and signals,
// the view stores the patient and shows him.
#include "BridgeTestCommon.h"
#include "viewer_e2e/ViewerE2ECommon.h"

#include "AppInstance.h"
#include "InstanceLock.h"

TEST(BridgeEndToEnd, InputInfoReachesTheRunningViewWhichStoresAndShowsThePatient)
{
    QTemporaryDir runtime;
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    e2e::EndToEnd e;
    ASSERT_TRUE(e.Build());
    // The view is this process: it holds Tesk-Zirure's lock as the running program does.
    tz::InstanceLock lock(QString::fromUtf8(kDuplicateMutexName));
    ASSERT_TRUE(lock.TryAcquire());
    const QString home = e.bdb.tdb.home();
    tz::IniFile::WriteString(home + QStringLiteral("/ViriVedoza.ini"), QStringLiteral("SETTING"),
                             QStringLiteral("DB(MySQL,MSSQL)"), QStringLiteral("MySQL"));
    tz::IniFile::WriteString(home + QStringLiteral("/ViriVedoza.ini"), QStringLiteral("Worklist"),
                             QStringLiteral("Image Thumbnail List"), QStringLiteral("1"));
    qputenv("TESK_ZIRURE_DATABASE", e.bdb.tdb.database.toUtf8());
    const QString chart = home + QStringLiteral("/chart.ini");
    ASSERT_TRUE(bt::PutFile(chart, QStringLiteral("[PatientInfo]\r\nPATIENT_ID=CH 900\r\nPATIENT_NAME=홍길동\r\n"
                                                  "PATIENT_SEX=F\r\nPATIENT_BIRTH_DATE=19800517\r\n"
                                                  "PATIENT_DOCTOR=Dr Kim\r\nPATIENT_EXAMNAME=Pano\r\n")
                                       .toUtf8()));

    QProcess bridge;
    bridge.setProcessChannelMode(QProcess::MergedChannels);
    bridge.start(QStringLiteral(TZ_QMZBRIDGE), {QStringLiteral("inputinfo"), chart});
    ASSERT_TRUE(bt::WaitUntil([&] { return bridge.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(bridge.exitCode(), 0) << bridge.readAll().toStdString();

    CSelPatForm* form = e.tabs->SelPatForm();
    ASSERT_TRUE(bt::WaitUntil([&] { return form->CurrentPatientId() == QLatin1String("CH_900"); }, 20000))
        << "shown: " << form->CurrentPatientId().toStdString();
    PATIENT_TABLE stored;
    ASSERT_EQ(ReadPatient(e.bdb.db, QStringLiteral("CH_900"), &stored), DB_FOUND);
    EXPECT_EQ(stored.PATIENT_NAME, QStringLiteral("홍길동"));
    EXPECT_EQ(stored.PATIENT_SEX, QStringLiteral("F"));
    EXPECT_EQ(stored.PATIENT_BIRTH_DATE, QStringLiteral("19800517"));
    EXPECT_EQ(form->CurrentPatient().PATIENT_NAME, QStringLiteral("홍길동"));
    // The view took the file: nothing is left to repeat the signal for.
    EXPECT_FALSE(QFileInfo::exists(e.store.filePath(QStringLiteral("Argument.ini"))));

    qunsetenv("TESK_ZIRURE_DATABASE");
    qputenv("XDG_RUNTIME_DIR", oldRuntime);
}
