// The order intake in the real main window: button 1015 takes the worklist server's steps (wlmscpfs), the
// reservation database's orders and the chart file of the share, lists them and, with Auto Insert, registers them;
// a busy capture import refuses it; then a chart program hands a stored patient over through the bridge's file and
// he is stored, listed and selected with his images.
#include "viewer_e2e/ViewerE2ECommon.h"

#include "CListCtrlPat.h"
#include "CPatSearchForm.h"
#include "CSelPatForm.h"
#include "DbCreate.h"
#include "OrderData.h"
#include "Paths.h"
#include "UiClock.h"
#include "common/WorklistPeer.h"

#include <QFile>
#include <QPushButton>
#include <QTreeWidget>

namespace {
using namespace e2e;

struct Clock {
    explicit Clock(const QDateTime& now) { SetUiClock([now] { return now; }); }
    ~Clock() { SetUiClock({}); }
};

int Count(CDBConnection& db, const QString& sql, const QStringList& params = {})
{
    CDBQuery q(db);
    return q.Open(sql, params) && q.MoveNext() ? q.GetFieldValue(0).toInt() : -1;
}

bool PutText(const QString& path, const QString& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    const QByteArray bytes = text.toUtf8();
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QString ChartSection(const QString& applyNo, const QString& id, const QString& name, const QString& age)
{
    return QStringLiteral("[Patient Info = 00]\r\nPATIENT_APPLYNO=%1\r\nPATIENT_ID=%2\r\nPATIENT_NAME=%3\r\n"
                          "PATIENT_SEX=F\r\nPATIENT_AGE=%4\r\nPATIENT_PHON1=010-1234-5678\r\n")
        .arg(applyNo, id, name, age);
}

TEST(OrderIntakeEndToEnd, TheSearchButtonTakesEveryOrderAndTheBridgeHandsAPatientOver)
{
    Clock clock(QDateTime(QDate(2024, 6, 15), QTime(9, 30)));
    EndToEnd e;
    ASSERT_TRUE(e.bdb.ready);
    RecordBoxes boxes;

    // The worklist server with two of today's steps for this station.
    WorklistPeer peer;
    WorklistStep step;
    step.stationAe = QStringLiteral("TZSTATION");
    step.startDate = QStringLiteral("20240615");
    step.modality = QStringLiteral("PX");
    step.sex = QStringLiteral("M");
    step.birthDate = QStringLiteral("19890101");   // the server leaves the age key out: 35 from the birth date
    step.charset = QStringLiteral("\\ISO 2022 IR 149");
    step.patientId = QStringLiteral("W1");
    step.name = QString::fromUtf8("홍길동");
    step.accession = QStringLiteral("WL0001");
    WorklistStep second = step;
    second.charset = QStringLiteral("ISO_IR 192");
    second.patientId = QStringLiteral("W2");
    second.name = QString::fromUtf8("Müller^Anna");
    second.accession = QStringLiteral("WL0002");
    ASSERT_TRUE(peer.Add({step, second}));
    ASSERT_TRUE(peer.Start());
    const QString ini = GetMainIniPath();
    tz::IniFile::WriteString(ini, "Worklist", "Server IP", "127.0.0.1");
    tz::IniFile::WriteString(ini, "Worklist", "Server Port", QString::number(peer.Port()));
    tz::IniFile::WriteString(ini, "Worklist", "Server AETitle", peer.AeTitle());
    tz::IniFile::WriteString(ini, "Worklist", "My AETitle", "TZSTATION");
    tz::IniFile::WriteString(ini, "Worklist", "Modality", "PX");
    tz::IniFile::WriteString(ini, "Worklist", "Auto Insert", "0");
    tz::IniFile::WriteString(ini, "LOCAL", "OCS(PACS,KIVO,DB,INI)", "PACS,DB,INI");

    // The reservation database with one order of the day.
    CDBConnection reservation(DB_KIND_MYSQL);
    e.reservationDatabase = e.bdb.tdb.CreateDatabase();
    ASSERT_TRUE(e.bdb.tdb.Connect(reservation, e.reservationDatabase));
    ASSERT_TRUE(CreateReservationSchema(reservation));
    PATIENT_TABLE booked;
    booked.PATIENT_APPLYNO = "R0001";
    booked.PATIENT_ID = "R1";
    booked.PATIENT_NAME = "Reserved";
    booked.PATIENT_SEX = "F";
    booked.PATIENT_AGE = "50";
    booked.INPUT_DATE = "20240615";
    ASSERT_TRUE(InsertOrderRecord(reservation, booked));

    ASSERT_TRUE(e.Build());
    auto* search = dynamic_cast<CPatSearchForm*>(e.view->Panels().patSearch);
    ASSERT_NE(search, nullptr);
    // The chart file of the share (the view's network share path).
    const QString share = tz::ToNativePath(e.view->m_Cfg.m_strNfsPath);
    ASSERT_FALSE(share.isEmpty());
    ASSERT_TRUE(PutText(share + "/Argument.ini", ChartSection("C0001", "C1", "Charted", "61")));

    // A capture import keeps the intake out.
    e.view->Session().m_bCTImportBusy = 1;
    auto* button = qobject_cast<QPushButton*>(search->Control(1015));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(boxes.Shown(GetMultiString(20, 5)));
    EXPECT_EQ(Count(e.bdb.db, "SELECT COUNT(*) FROM orderlist"), 0);
    e.view->Session().m_bCTImportBusy = 0;
    tz::ClearRecordedMessageBoxes();

    // One click: every source, listed.
    QTest::mouseClick(button, Qt::LeftButton);
    QTreeWidget* list = search->ReserveList();
    QStringList listed;
    for (int r = 0; r < list->topLevelItemCount(); ++r)
        listed << list->topLevelItem(r)->text(3);
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"C0001", "R0001", "WL0001", "WL0002"}));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(boxes.calls().empty()) << boxes.calls().front().text.toStdString();
    CDBQuery names(e.bdb.db);
    ASSERT_TRUE(names.Open("SELECT PATIENT_NAME, PATIENT_AGE FROM orderlist WHERE PATIENT_APPLYNO = 'WL0001'"));
    ASSERT_TRUE(names.MoveNext());
    EXPECT_EQ(names.GetFieldValue(0), QString::fromUtf8("홍길동"));
    EXPECT_EQ(names.GetFieldValue(1), "35");
    EXPECT_EQ(Count(reservation, "SELECT COUNT(*) FROM orderlist"), 0);
    EXPECT_FALSE(QFileInfo::exists(share + "/Argument.ini"));

    // With Auto Insert the next run registers what is listed.
    e.view->m_Cfg.m_bWorklistAutoInsert = 1;
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(list->topLevelItemCount(), 0);
    EXPECT_EQ(Count(e.bdb.db, "SELECT COUNT(*) FROM patient WHERE PATIENT_ID IN ('W1', 'W2', 'R1', 'C1')"), 4);
    EXPECT_EQ(Count(e.bdb.db, "SELECT COUNT(*) FROM patient WHERE PATIENT_NAME = ?", {QString::fromUtf8("Müller^Anna")}),
              1);
    EXPECT_EQ(Count(e.bdb.db, "SELECT COUNT(*) FROM orderlist"), 0);

    // The chart bridge hands over the stored patient P1 (who has images): stored, listed, selected, images loading.
    tz::IniFile::WriteString(ini, "LOCAL", "OCS(PACS,KIVO,DB,INI)", "INI");
    const QString work = e.store.filePath("bridge");
    tz::IniFile::WriteString(tz::ProgramFolder() + "/Chartcall.ini", "Chart", "WorkFolder", work);
    ASSERT_TRUE(PutText(work + "/Argument.ini", ChartSection("H0001", "P1", "Test Patient", "0")));
    ASSERT_NE(e.tabs->SelPatForm()->CurrentPatientId(), "P1");
    ASSERT_TRUE(search->SelectPatientFromChart());
    EXPECT_FALSE(QFileInfo::exists(work + "/Argument.ini"));
    PATIENT_TABLE stored;
    ASSERT_EQ(ReadPatient(e.bdb.db, "P1", &stored), DB_FOUND);
    EXPECT_EQ(stored.PATIENT_APPLYNO, "H0001");
    EXPECT_EQ(stored.PATIENT_PHON2, "010-1234-5678");   // the chart programs write the phones the other way round
    PATIENT_TABLE selected;
    ASSERT_EQ(e.tabs->SelPatForm()->PatientList()->GetSelectedPatient(&selected), 1);
    EXPECT_EQ(selected.PATIENT_ID, "P1");
    EXPECT_EQ(e.tabs->CurrentTab(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return e.strip->Count() == int(e.images.size()); }, 20000));
    EXPECT_TRUE(boxes.calls().empty());
    ASSERT_TRUE(e.frame->grab().save(ShotFolder() + "/order_intake_main_window.png"));
}

}  // namespace
