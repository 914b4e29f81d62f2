// The HL7 listener with many senders at once (hl7_many.py: raw sockets, every answer parsed by python3-hl7) on a
// scratch database: connections served side by side, each order stored once in the order its connection sent it,
// no silent or idle connection holding a sender up, and failures answered at once without a window that waits for
// someone to click it.
#include "HL7Listening.h"

#include <QJsonObject>
#include <QMap>
#include <QMessageBox>

TEST(HL7SideBySide, TwentySendersAtOnceAreAllAnsweredAndEachOrderIsStoredOnceInItsConnectionsOrder)
{
    ListenerOnDb l(ListenerOnDb::OnFreePort());
    ASSERT_TRUE(l.started);
    constexpr int kSenders = 20;
    constexpr int kEach = 50;
    // Each sender keeps its connection open and sends its next message only once every sender has had its first
    // answer: served one connection at a time, the first answers of all never come.
    const QJsonArray senders =
        l.Run({QStringLiteral("parallel"), QString::number(kSenders), QString::number(kEach)}).array();
    ASSERT_EQ(senders.size(), kSenders) << l.stderrText.toStdString();
    for (const QJsonValue& v : senders) {
        const QJsonObject s = v.toObject();
        const int i = s.value(QStringLiteral("sender")).toInt();
        SCOPED_TRACE(i);
        EXPECT_EQ(s.value(QStringLiteral("error")).toString(), QString());
        const QJsonArray acks = s.value(QStringLiteral("acks")).toArray();
        ASSERT_EQ(acks.size(), kEach);
        for (int n = 0; n < kEach; ++n)
            EXPECT_EQ(HL7Ack(acks[n]), (QStringList{QStringLiteral("AA"), QStringLiteral("S%1-%2").arg(i).arg(n)}));
    }

    // Every order once; the order numbers count up in the order each connection sent its messages.
    CDBQuery q(l.d.main());
    ASSERT_TRUE(q.Open(QStringLiteral("SELECT PATIENT_ID, PATIENT_APPLYNO FROM orderlist")));
    QMap<QString, QStringList> numbersOf;   // chart number -> its order numbers
    int rows = 0;
    while (q.MoveNext()) {
        numbersOf[q.GetFieldValue(0)] << q.GetFieldValue(1);
        ++rows;
    }
    EXPECT_EQ(rows, kSenders * kEach);
    for (int i = 0; i < kSenders; ++i) {
        SCOPED_TRACE(i);
        QString previous;
        for (int n = 0; n < kEach; ++n) {
            const QStringList numbers = numbersOf.value(QStringLiteral("S%1-%2").arg(i).arg(n));
            ASSERT_EQ(numbers.size(), 1) << n;
            EXPECT_GT(numbers[0], previous) << n;
            previous = numbers[0];
        }
    }
    EXPECT_TRUE(l.d.f.boxes.calls().empty());
}

TEST(HL7SideBySide, ASilentHalfMessageAndTwoHundredIdleConnectionsDoNotHoldAnotherSenderUp)
{
    HL7_LISTEN_SETTINGS s = ListenerOnDb::OnFreePort();
    s.idleCloseMs = 5000;
    ListenerOnDb l(s);
    ASSERT_TRUE(l.started);
    const QJsonObject r = l.Run({QStringLiteral("crowd"), QStringLiteral("200")}).object();
    ASSERT_FALSE(r.isEmpty()) << l.stderrText.toStdString();
    EXPECT_EQ(r.value(QStringLiteral("idle")).toInt(), 200);
    EXPECT_EQ(HL7Ack(r.value(QStringLiteral("ack"))), (QStringList{QStringLiteral("AA"), QStringLiteral("LATE1")}))
        << r.value(QStringLiteral("error")).toString().toStdString();
    // Asked for within about a second; bounded generously (served one connection at a time it took a minute).
    ASSERT_TRUE(r.value(QStringLiteral("seconds")).isDouble());
    EXPECT_LT(r.value(QStringLiteral("seconds")).toDouble(), 5.0);
    // The sender left silent afterwards is closed once the idle time is over.
    EXPECT_TRUE(r.value(QStringLiteral("closed")).toBool());
    EXPECT_EQ(DeskOnDb::Value(l.d.main(), QStringLiteral("SELECT COUNT(*) FROM orderlist WHERE PATIENT_ID = 'LATE1'")),
              "1");
}

TEST(HL7SideBySide, FailuresAreAnsweredAtOnceAndShownInOneNonModalNoticePerKind)
{
    ListenerOnDb l(ListenerOnDb::OnFreePort());
    ASSERT_TRUE(l.started);
    // An older database whose name column is narrower than the program makes it: the patient cannot be stored.
    ASSERT_TRUE(l.d.main().Execute(QStringLiteral("ALTER TABLE orderlist MODIFY PATIENT_NAME varchar(20) NULL")));
    ASSERT_TRUE(l.d.main().Execute(QStringLiteral("SET SESSION sql_mode = 'STRICT_ALL_TABLES'")));
    const QString head = QStringLiteral("MSH|^~\\&|HIS|HOSP|RIS|CLINIC|20240615093000||ADT^A04|%1|P|2.5.1\n"
                                        "EVN|A04|20240615093000");
    QStringList messages{head.arg(QStringLiteral("LONG1")) + QStringLiteral("\nPID|1||L1^^^HOSP||")
                         + QString(300, QLatin1Char('N')) + QStringLiteral("^JOHN")};
    for (int n = 0; n < 20; ++n)
        messages << head.arg(QStringLiteral("NOPID%1").arg(n)) + QStringLiteral("\nPV1|1|O");
    messages << head.arg(QStringLiteral("FINE1")) + QStringLiteral("\nPID|1||F1^^^HOSP||ROE^ANN");

    const QJsonArray replies = l.Run(QStringList{QStringLiteral("each")} + messages).array();

    ASSERT_EQ(replies.size(), messages.size()) << l.stderrText.toStdString();
    for (int n = 0; n < replies.size(); ++n) {
        SCOPED_TRACE(n);
        const QJsonObject r = replies[n].toObject();
        const QString control = n == 0 ? QStringLiteral("LONG1")
                                : n <= 20 ? QStringLiteral("NOPID%1").arg(n - 1)
                                          : QStringLiteral("FINE1");
        EXPECT_EQ(HL7Ack(r.value(QStringLiteral("ack"))),
                  (QStringList{n <= 20 ? QStringLiteral("AE") : QStringLiteral("AA"), control}));
        // Asked for within a second each; bounded generously.
        ASSERT_TRUE(r.value(QStringLiteral("seconds")).isDouble());
        EXPECT_LT(r.value(QStringLiteral("seconds")).toDouble(), 5.0);
    }
    EXPECT_FALSE(l.modalSeen);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(l.d.f.boxes.calls().empty()) << l.d.f.boxes.calls().front().text.toStdString();
    EXPECT_TRUE(l.LogText().contains(QStringLiteral("message LONG1 answered AE: Patient not stored: INSERT INTO orderlist")))
        << l.LogText().toStdString();
    EXPECT_TRUE(l.LogText().contains(QStringLiteral("message NOPID19 answered AE: No PID segment")));
    EXPECT_EQ(DeskOnDb::Value(l.d.main(), QStringLiteral("SELECT GROUP_CONCAT(PATIENT_ID) FROM orderlist")), "F1");

    // One notice for the order not stored, one for the twenty messages without patient; neither modal.
    ASSERT_TRUE(testwait::WaitUntil([] { return ListenerOnDb::Notices().size() >= 2; }));
    QCoreApplication::processEvents();
    const QList<QWidget*> notices = ListenerOnDb::Notices();
    ASSERT_EQ(notices.size(), 2);
    QStringList texts;
    for (QWidget* w : notices) {
        EXPECT_FALSE(w->isModal());
        EXPECT_EQ(w->windowModality(), Qt::NonModal);
        if (auto* box = qobject_cast<QMessageBox*>(w))
            texts << box->text();
    }
    texts.sort();
    ASSERT_EQ(texts.size(), 2);
    EXPECT_TRUE(texts[0].contains(QStringLiteral("could not be stored"))) << texts[0].toStdString();
    EXPECT_EQ(texts[1], QStringLiteral("This message don't have patient info."));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}
