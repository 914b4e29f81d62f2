// The HL7 listener in the real main window: [HL7] IP 127.0.0.1 and a free Port; python3-hl7's MLLP client sends an
// ADT^A04 while the registration page is up; it is acknowledged AA, stored as an order, listed in the reservation
// list, and the search page comes forward.
#include "viewer_e2e/ViewerE2ECommon.h"

#include "CPatSearchForm.h"
#include "CSWSearchWnd.h"
#include "HL7Listener.h"
#include "Paths.h"
#include "UiClock.h"
#include "common/DicomPeer.h"
#include "common/RunTool.h"
#include "common/ShotPath.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTabBar>
#include <QTreeWidget>

namespace {
using namespace e2e;

// Pins the UI clock to one moment for as long as the object lives. The destructor hands over an
// empty function so that the fixed time does not outlast the test.
struct Clock {
    explicit Clock(const QDateTime& now) { SetUiClock([now] { return now; }); }
    ~Clock() { SetUiClock({}); }
};

TEST(HL7EndToEnd, AnAdmissionIsAcknowledgedStoredListedAndBringsTheSearchPageForward)
{
    // Declared before e and so destroyed after it: the window is gone before the clock is
    // released.
    Clock clock(QDateTime(QDate(2024, 6, 15), QTime(9, 30)));
    const int port = DicomPeer::FreePort();
    ASSERT_GT(port, 0);
    EndToEnd e;
    const QString ini = GetMainIniPath();
    // Both keys must be in the ini before Build(), because the listener is expected to exist as
    // soon as the window is built.
    tz::IniFile::WriteString(ini, "HL7", "IP", "127.0.0.1");
    tz::IniFile::WriteString(ini, "HL7", "Port", QString::number(port));
    ASSERT_TRUE(e.Build());
    RecordBoxes boxes;
    auto* search = qobject_cast<CSWSearchWnd*>(e.view->SearchWnd());
    ASSERT_NE(search, nullptr);
    ASSERT_TRUE(search->HasOrderListener());
    // The rule files were installed beside the program.
    EXPECT_TRUE(QFileInfo::exists(tz::JoinPath(tz::ProgramFolder(), "segDefs.251")));
    EXPECT_TRUE(QFileInfo::exists(tz::JoinPath(tz::ProgramFolder(), "msgRules.251")));
    // Starting on tab 1 means that the later change to tab 0 shows the message's effect.
    search->SelectSearchTab(1);
    ASSERT_EQ(search->TabCtrl()->currentIndex(), 1);

    const QString message = QStringLiteral(
        "MSH|^~\\&|HIS|HOSP|RIS|CLINIC|20240615092500||ADT^A04^ADT_A01|MSG00042|P|2.5.1\r"
        "EVN|A04|20240615092500\r"
        "PID|1||12345^^^HOSP^MR||DOE^JOHN||19800101|M|||12 High St^^Town\r"
        "PV1|1|O");
    QProcess sender;
    // The client blocks until its answer comes, so it runs as a process of its own while this one
    // goes on serving events. Its script strips the MLLP bytes and prints the code, the echoed
    // control id and the answer's sending application as JSON.
    sender.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, json, hl7, hl7.client\n"
                                 "with hl7.client.MLLPClient('127.0.0.1', int(sys.argv[1])) as c:\n"
                                 "    r = hl7.parse(c.send_message(sys.argv[2]).decode().strip('\\x0b\\x1c\\r'))\n"
                                 "print(json.dumps([str(r.segment('MSA')[1]), str(r.segment('MSA')[2]),"
                                 " str(r.segment('MSH')[3])]))\n"),
                  QString::number(port), message});
    // Started before the client's run is waited for, so the 60 seconds below cover both waits.
    QElapsedTimer t;
    t.start();
    WaitServingEvents(sender);
    const QByteArray out = sender.readAllStandardOutput();
    ASSERT_EQ(QJsonDocument::fromJson(out).array(), (QJsonArray{"AA", "MSG00042", "ViriVedoza"}))
        << out.toStdString() << sender.readAllStandardError().toStdString();

    QTreeWidget* list = search->SearchForm()->ReserveList();
    // The answer can reach the client before the list and the tab have changed. On timeout the
    // loop simply ends and the checks below fail.
    while ((list->topLevelItemCount() == 0 || search->TabCtrl()->currentIndex() != 0) && t.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    CDBQuery q(e.bdb.db);
    ASSERT_TRUE(q.Open(QStringLiteral("SELECT PATIENT_ID, PATIENT_NAME, PATIENT_APPLYNO FROM orderlist"), {}));
    ASSERT_TRUE(q.MoveNext());
    EXPECT_EQ(q.GetFieldValue(0), "12345");
    EXPECT_EQ(q.GetFieldValue(1), "DOE");
    const QString applyNo = q.GetFieldValue(2);
    // The pinned time as yyyyMMddHHmmsszzz is 20240615093000000; without its first digit it is
    // this 16-digit number.
    EXPECT_EQ(applyNo, "0240615093000000");
    EXPECT_FALSE(q.MoveNext());

    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(3), applyNo);
    EXPECT_EQ(search->TabCtrl()->currentIndex(), 0);
    EXPECT_TRUE(search->SearchForm()->isVisible());
    EXPECT_TRUE(search->TabButton(0)->isChecked());
    EXPECT_FALSE(search->TabButton(1)->isChecked());
    EXPECT_TRUE(boxes.calls().empty());
    e.frame->grab().save(TestShotPath("hl7_e2e.png"));
}

} // namespace
