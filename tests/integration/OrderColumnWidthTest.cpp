// Orders whose values do not fit the program's columns, from a real HL7 sender (hl7_many.py) and a real worklist
// server (wlmscpfs), on a scratch database of a strict server: each value cut to its column's width and the cut
// logged, the order itself never lost; control characters in an HL7 patient's name and chart number left out.
#include "HL7Listening.h"

#include "LogFile.h"
#include "common/DayLog.h"
#include "common/WorklistPeer.h"

#include <QJsonObject>

namespace {

// length characters that differ along the whole length, so that a cut shows where it fell.
QString Long(const QString& stem, int length)
{
    QString s;
    for (int i = 0; s.size() < length; ++i)
        s += stem + QString::number(i % 10);
    return s.left(length);
}

QString Column(DeskOnDb& d, const char* column, const QString& where)
{
    return DeskOnDb::Value(d.main(), QStringLiteral("SELECT %1 FROM orderlist WHERE %2").arg(QLatin1String(column), where));
}

} // namespace

TEST(OrderColumnWidth, HL7ValuesLongerThanTheirColumnsAreCutAndLoggedAndControlCharactersLeftOut)
{
    struct Case {
        const char* name;
        QString pid;          // the PID segment as sent
        QString id, patient;  // as stored
        QString logged;       // a part of the listener's log
    };
    const QString longId = Long(QStringLiteral("ID"), 127);
    const QString longName = Long(QStringLiteral("NAME"), 300);
    const Case cases[] = {
        {"127-character chart number and a 300-character name",
         QStringLiteral("PID|1||%1^^^HOSP||%2^JOHN||19800101|M").arg(longId, longName), longId.left(64),
         longName.left(255),
         QStringLiteral("cut to the column width: PATIENT_ID (127 characters, kept 64), PATIENT_NAME (300 characters, "
                        "kept 255)")},
        // The name goes on into XML hand-offs and DICOM headers, where such characters break the format.
        {"control characters", QStringLiteral("PID|1||C\x07T1^^^HOSP||DO\x01\x1b" "E\x7f\t^JOHN||19800101|M"),
         QStringLiteral("CT1"), QStringLiteral("DOE"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListenerOnDb l(ListenerOnDb::OnFreePort());
        ASSERT_TRUE(l.started);
        const QJsonArray replies =
            l.Run({QStringLiteral("each"),
                   QStringLiteral("MSH|^~\\&|HIS|HOSP|RIS|CLINIC|20240615093000||ADT^A04|W1|P|2.5.1\n") + c.pid})
                .array();
        ASSERT_EQ(replies.size(), 1) << l.stderrText.toStdString();
        EXPECT_EQ(HL7Ack(replies[0].toObject().value(QStringLiteral("ack"))),
                  (QStringList{QStringLiteral("AA"), QStringLiteral("W1")}));
        DeskOnDb& d = l.d;

        EXPECT_EQ(Column(d, "PATIENT_ID", QStringLiteral("TRUE")), c.id);
        EXPECT_EQ(Column(d, "PATIENT_NAME", QStringLiteral("TRUE")), c.patient);
        EXPECT_EQ(Column(d, "PATIENT_BIRTH_DATE", QStringLiteral("TRUE")), "19800101");
        if (!c.logged.isEmpty()) {
            EXPECT_TRUE(l.LogText().contains(c.logged)) << l.LogText().toStdString();
        }
        EXPECT_TRUE(d.f.boxes.calls().empty());
    }
}

TEST(OrderColumnWidth, WorklistValuesLongerThanTheirColumnsAreCutAndLoggedAndTheStepIsStoredOnce)
{
    struct Case {
        const char* name;
        bool appointment;     // the appointment system's worklist (it stores the location)
        QString location;     // as stored
    };
    const Case cases[] = {
        {"modality worklist", false, QString()},
        {"appointment worklist", true, QStringLiteral("RADIOLOG")},
    };
    const QString longId = Long(QStringLiteral("PID"), 127);
    const QString longAccession = Long(QStringLiteral("ACC"), 127);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeskOnDb d;
        ASSERT_TRUE(d.ready);
        QFile::remove(DayLogPath());
        WorklistPeer peer;
        WorklistStep step;
        step.patientId = longId;
        step.accession = longAccession;
        step.name = QStringLiteral("Kim^Ward");
        step.location = QStringLiteral("RADIOLOGY WARD THREE");
        step.stationAe = QStringLiteral("TZSTATION");
        step.startDate = QStringLiteral("20240615");
        step.modality = QStringLiteral("PX");
        ASSERT_TRUE(peer.Add({step}));
        ASSERT_TRUE(peer.Start({QStringLiteral("-csk")}));
        WORKLIST_NODE node;
        node.host = QStringLiteral("127.0.0.1");
        node.port = peer.Port();
        node.serverAe = peer.AeTitle();
        node.myAe = QStringLiteral("TZSTATION");
        node.modality = QStringLiteral("PX");
        d.desk->SetWorklistNode(node);

        // Twice: the next poll knows the step by its cut order number.
        for (int poll = 0; poll < 2; ++poll)
            EXPECT_TRUE(c.appointment ? d.desk->QueryKivoWorklist() : d.desk->QueryModalityWorklist(QString()));

        EXPECT_TRUE(d.f.boxes.calls().empty()) << d.f.boxes.calls().front().text.toStdString();
        EXPECT_EQ(DeskOnDb::Count(d.main(), QStringLiteral("SELECT COUNT(*) FROM orderlist")), 1);
        const QString where = QStringLiteral("PATIENT_APPLYNO = '%1'").arg(longAccession.left(64));
        EXPECT_EQ(Column(d, "PATIENT_ID", where), longId.left(64));
        EXPECT_EQ(Column(d, "PATIENT_NAME", where), "Kim^Ward");
        EXPECT_EQ(Column(d, "COALESCE(PATIENT_IPDOPD, '')", where), c.location);
        const QString dayLog = ReadLog(DayLogPath());
        EXPECT_TRUE(dayLog.contains(QStringLiteral("PATIENT_APPLYNO (127 characters, kept 64)"))) << dayLog.toStdString();
        EXPECT_TRUE(dayLog.contains(QStringLiteral("PATIENT_ID (127 characters, kept 64)")));
        if (c.appointment) {
            EXPECT_TRUE(dayLog.contains(QStringLiteral("PATIENT_IPDOPD (20 characters, kept 8)")));
        }
    }
}
