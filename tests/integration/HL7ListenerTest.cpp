// The HL7 listener against real senders (python3-hl7's MLLP client and raw sockets, every reply parsed by
// python3-hl7) on scratch databases: acknowledgements that tell what became of each message, the PID patient
// stored as an order, and the safety rules (loopback by default, listed peers only, size cap).
#include "HL7Listening.h"

#include "TcpSocket.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

namespace {

// An empty pid leaves the PID segment out altogether, so the message runs MSH, EVN, PV1. Any other
// pid goes in unchanged between EVN and PV1.
QString Adt(const QString& control, const QString& pid, const QString& type = QStringLiteral("ADT^A04"))
{
    // The two-argument arg() fills both places in one pass, and the PID text is appended
    // afterwards, so a percent sign in a control ID or a patient field is never taken for a place
    // marker.
    QString m = QStringLiteral("MSH|^~\\&|HIS|HOSP|RIS|CLINIC|20240615093000||%1|%2|P|2.5.1\n"
                               "EVN|A04|20240615093000")
                    .arg(type, control);
    if (!pid.isEmpty())
        m += QStringLiteral("\n") + pid;
    return m + QStringLiteral("\nPV1|1|O");
}

// An index past the end or a missing key gives an empty string rather than a crash, so a reply
// that never came fails the comparison in the calling test.
QString Field(const QJsonArray& replies, int n, const char* key)
{
    return replies.at(n).toObject().value(QLatin1String(key)).toString();
}

int OrderRows(DeskOnDb& d) { return DeskOnDb::Count(d.main(), QStringLiteral("SELECT COUNT(*) FROM orderlist")); }

QString OrderColumn(DeskOnDb& d, const QString& column, const QString& id)
{
    // A column name cannot be bound as a parameter, so it is written into the statement, while the
    // chart number is bound.
    return DeskOnDb::Value(d.main(), QStringLiteral("SELECT %1 FROM orderlist WHERE PATIENT_ID = ?").arg(column), {id});
}

// A non-loopback IPv4 address of this machine, empty when it has none.
QString LanAddress()
{
    const ToolResult r = RunTool(QStringLiteral("hostname"), {QStringLiteral("-I")});
    // Three dots keep IPv4 addresses and drop IPv6 ones such as fe80::1. The first that is not
    // loopback wins.
    for (const QString& a : r.out.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        if (a.count(QLatin1Char('.')) == 3 && !tz::IsLoopbackIPv4(a))
            return a;
    return {};
}

} // namespace

// Each way of sending gets its own listener and database, so the row counts at the end of a round
// belong to that mode alone.
TEST(HL7Listener, EverySenderIsAnsweredWithItsControlIdAndThePatientIsStored)
{
    struct Case {
        const char* mode;
        // How many messages are built for the mode, and so how many replies and stored orders are
        // expected.
        int messages;
    };
    const Case cases[] = {{"client", 2}, {"framed", 1}, {"two", 2}, {"pieces", 2}, {"unframed", 1},
                          {"unframed-wait", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ListenerOnDb l;
        ASSERT_TRUE(l.d.ready);
        ASSERT_EQ(l.listener->Address(), "127.0.0.1");
        QStringList messages;
        // For n = 0 this gives control ID CTRL1 and chart number 12345, for n = 1 CTRL2 and 12346.
        // The differing IDs show below that replies come back in sending order and that no patient
        // is stored under another's number.
        for (int n = 0; n < c.messages; ++n)
            messages << Adt(QStringLiteral("CTRL%1").arg(n + 1),
                            QStringLiteral("PID|1||%1^^^HOSP||DOE^JOHN^Q||19800101|M|||1 Main St^^Town")
                                .arg(12345 + n));

        const QJsonArray replies = l.Send(QLatin1String(c.mode), messages);

        ASSERT_EQ(replies.size(), c.messages) << l.lastError.toStdString();
        for (int n = 0; n < c.messages; ++n) {
            SCOPED_TRACE(n);
            EXPECT_EQ(Field(replies, n, "msh3"), "ViriVedoza");
            EXPECT_EQ(Field(replies, n, "msh4"), "QMZTESK");
            EXPECT_EQ(Field(replies, n, "msh9"), "ACK");
            // The answer carries its own HL7 version, not the 2.5.1 of the message it answers.
            EXPECT_EQ(Field(replies, n, "msh12"), "2.3.1");
            EXPECT_EQ(Field(replies, n, "msa1"), "AA");
            EXPECT_EQ(Field(replies, n, "msa2"), QStringLiteral("CTRL%1").arg(n + 1));
            const QString id = QString::number(12345 + n);
            // Only the first component of PID-5 becomes the name, so DOE^JOHN^Q is stored as DOE.
            // PID-11 below is kept whole, with its ^ separators.
            EXPECT_EQ(OrderColumn(l.d, "PATIENT_NAME", id), "DOE");
            EXPECT_EQ(OrderColumn(l.d, "PATIENT_SEX", id), "M");
            EXPECT_EQ(OrderColumn(l.d, "PATIENT_BIRTH_DATE", id), "19800101");
            EXPECT_EQ(OrderColumn(l.d, "PATIENT_ADDR", id), "1 Main St^^Town");
            EXPECT_EQ(OrderColumn(l.d, "INPUT_DATE", id), "20240615");
        }
        EXPECT_EQ(OrderRows(l.d), c.messages);
        // The reservation list was refilled with them (a burst is refilled once more after a short gap).
        QElapsedTimer t;
        t.start();
        // The list belongs to this thread, so it can fill only while events are processed here.
        // After 20 s the loop gives up and the check below reports the shortfall.
        while (l.d.ListColumn(1).size() < c.messages && t.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(l.d.ListColumn(1).size(), c.messages);
    }
}

// AR answers text that cannot be read as HL7, AE a readable message without a usable patient. In
// both cases nothing may be stored and the same listener must take the next message.
TEST(HL7Listener, TheAnswerSaysWhatBecameOfTheMessage)
{
    struct Case {
        const char* name;
        QString message;
        const char* code;
        const char* note;
        bool box;   // the "no patient info" notice
    };
    const Case cases[] = {
        {"not HL7", QStringLiteral("hello there"), "AR", "Not an HL7 message", false},
        {"MSH with a letter as separator", QStringLiteral("MSHA^~\\&A"), "AR", "Not an HL7 message", false},
        {"no PID", Adt(QStringLiteral("C9"), QString()), "AE", "No PID segment", true},
        {"no patient ID", Adt(QStringLiteral("C9"), QStringLiteral("PID|1||^^^HOSP||DOE^JOHN")), "AE",
         "PID-3 holds no patient ID", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListenerOnDb l;
        ASSERT_TRUE(l.d.ready);
        const QJsonArray replies = l.Send(QStringLiteral("framed"), {c.message});
        ASSERT_EQ(replies.size(), 1) << l.lastError.toStdString();
        EXPECT_EQ(Field(replies, 0, "msa1"), QLatin1String(c.code)) << Field(replies, 0, "raw").toStdString();
        EXPECT_TRUE(Field(replies, 0, "msa3").startsWith(QLatin1String(c.note)));
        // The control ID can be echoed only where an MSH segment could be read, so the AR cases
        // leave MSA-2 unchecked.
        if (QLatin1String(c.code) == QLatin1String("AE")) {
            EXPECT_EQ(Field(replies, 0, "msa2"), "C9");
        }
        EXPECT_EQ(OrderRows(l.d), 0);
        // Told in a notice that lets the user work on, never in a box that waits for a click.
        EXPECT_TRUE(l.d.f.boxes.calls().empty());
        bool notice = false;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("HL7Notice") && w->isVisible() && !w->isModal())
                notice = true;
        // Compared for equality, so the cases with box false also prove that no notice appears. A
        // PID without an ID is answered AE like a missing PID, yet shows none.
        EXPECT_EQ(notice, c.box);
        // The listener goes on: the next message is stored.
        const QJsonArray next = l.Send(QStringLiteral("framed"), {Adt(QStringLiteral("N1"), "PID|1||777||ROE")});
        EXPECT_EQ(Field(next, 0, "msa1"), "AA");
        EXPECT_EQ(OrderColumn(l.d, "PATIENT_NAME", "777"), "ROE");
    }
}

TEST(HL7Listener, PidFieldsAreCountedWithinThePidSegmentWithTheMessagesOwnSeparators)
{
    ListenerOnDb l;
    ASSERT_TRUE(l.d.ready);
    // A short PID: the fields it lacks stay empty, nothing comes from the PV1 after it.
    const QString shortPid = Adt(QStringLiteral("S1"), QStringLiteral("PID|1||555^^^HOSP||KIM^MIN"));
    // Other separators: # for fields, * for components, ! for repetitions.
    const QString ownSeparators =
        QStringLiteral("MSH#*!\\&#HIS#HOSP#RIS#CLINIC#20240615##ADT*A04#S2#P#2.5.1\n"
                       "PID#1##666*8*HOSP!999##LEE*SU##19700202#F###2 Side Rd\nPV1#1#O");
    // In the second message PID-3 is 666*8*HOSP!999. Split at ! and then at *, its first part is
    // 666, the chart number looked up below.
    const QJsonArray replies = l.Send(QStringLiteral("framed"), {shortPid, ownSeparators});
    ASSERT_EQ(replies.size(), 2);
    EXPECT_EQ(Field(replies, 0, "msa1"), "AA");
    EXPECT_EQ(Field(replies, 1, "msa1"), "AA");
    // S2 is MSH-10 only when the header itself is split at #, the character that follows MSH.
    EXPECT_EQ(Field(replies, 1, "msa2"), "S2");
    EXPECT_EQ(OrderColumn(l.d, "PATIENT_NAME", "555"), "KIM");
    // The short PID ends at PID-5, while sex is PID-8 and the address PID-11. Counting on into the
    // next segment would put PV1 text here.
    EXPECT_EQ(OrderColumn(l.d, "PATIENT_SEX", "555"), "");
    EXPECT_EQ(OrderColumn(l.d, "PATIENT_ADDR", "555"), "");
    EXPECT_EQ(OrderColumn(l.d, "PATIENT_NAME", "666"), "LEE");
    EXPECT_EQ(OrderColumn(l.d, "PATIENT_SEX", "666"), "F");
    EXPECT_EQ(OrderColumn(l.d, "PATIENT_BIRTH_DATE", "666"), "19700202");
    EXPECT_EQ(OrderColumn(l.d, "PATIENT_ADDR", "666"), "2 Side Rd");
}

TEST(HL7Listener, OrdersOfOneMillisecondGetTheirOwnNumbersNeverOneInUse)
{
    ListenerOnDb l;   // the fixture's clock stands still
    ASSERT_TRUE(l.d.ready);
    // An order number is the clock's 17-digit time to the millisecond without its first digit:
    // 20240615093000000 becomes 0240615093000000.
    const QString stamp = QStringLiteral("20240615093000000").mid(1);
    // The number the clock gives is taken by an order of the reservation list already.
    ASSERT_TRUE(DeskOnDb::AddOrder(l.d.main(), DeskOnDb::Order(stamp, QStringLiteral("OLD"), QStringLiteral("Old"))));
    const QJsonArray replies =
        l.Send(QStringLiteral("two"), {Adt("A", "PID|1||P1||ONE"), Adt("B", "PID|1||P2||TWO"), Adt("C", "PID|1||P3||THREE")});
    ASSERT_EQ(replies.size(), 3);
    QStringList numbers;
    for (const char* id : {"P1", "P2", "P3"})
        numbers << OrderColumn(l.d, "PATIENT_APPLYNO", QLatin1String(id));
    // With ...000 taken and the clock still, the numbers count up by one: 001 for P1, 002 for P2,
    // 003 for P3. They follow the order of sending as well.
    EXPECT_EQ(numbers, (QStringList{QStringLiteral("0240615093000001"), QStringLiteral("0240615093000002"),
                                    QStringLiteral("0240615093000003")}));
    EXPECT_EQ(OrderColumn(l.d, "PATIENT_NAME", "OLD"), "Old");
}

// The refusal comes from a chart number that already has a patient under another name while
// updating patient data is switched off. The sender must learn of it through AE, and no order may
// be left behind.
TEST(HL7Listener, APatientTheStoreRefusesIsAnsweredWithAnError)
{
    ListenerOnDb l;
    ASSERT_TRUE(l.d.ready);
    PATIENT_TABLE p = MakePatient(QStringLiteral("C1"), QStringLiteral("Kim"));
    ASSERT_TRUE(InsertPatient(l.d.main(), p, QStringLiteral("2020-01-01 10:00:00")));
    // Set after the fixture has started the listener, so the refusal depends on the setting being
    // read later than that.
    l.d.f.SetIni(QStringLiteral("Worklist"), QStringLiteral("UpdatePatientInfo"), QStringLiteral("0"));
    const QJsonArray replies = l.Send(QStringLiteral("client"), {Adt("R1", "PID|1||C1||Park")});
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(Field(replies, 0, "msa1"), "AE");
    EXPECT_EQ(Field(replies, 0, "msa2"), "R1");
    EXPECT_EQ(OrderRows(l.d), 0);
    EXPECT_TRUE(l.Logged(QStringLiteral("answered AE: Patient not stored")));
}

TEST(HL7Listener, WithoutRuleFilesAMinimalErrorAnswerGoesOutAndNothingIsStored)
{
    ListenerOnDb l;
    ASSERT_TRUE(l.d.ready);
    // The file is removed under a running listener. The ASSERT also shows that it was there, so
    // the error answer below comes from its absence.
    ASSERT_TRUE(QFile::remove(l.rules.filePath(QStringLiteral("msgRules.251"))));
    const QJsonArray replies = l.Send(QStringLiteral("client"), {Adt("M1", "PID|1||900||NOBODY")});
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(Field(replies, 0, "msh3"), "ViriVedoza");
    EXPECT_EQ(Field(replies, 0, "msa1"), "AE");
    EXPECT_EQ(Field(replies, 0, "msa2"), "M1");
    EXPECT_EQ(Field(replies, 0, "msa3"), "HL7 rule files missing");
    EXPECT_EQ(OrderRows(l.d), 0);
    // Put back (as at the next start), the rules serve again.
    ASSERT_TRUE(InstallHL7RuleFiles(l.rules.path()));
    // No restart lies between the two sends, so the rules must be looked for again after a
    // failure. The same chart number is accepted now.
    EXPECT_EQ(Field(l.Send(QStringLiteral("client"), {Adt("M2", "PID|1||900||NOBODY")}), 0, "msa1"), "AA");
}

TEST(HL7Listener, OversizedAndUnfinishedMessagesCloseTheConnectionUnanswered)
{
    HL7_LISTEN_SETTINGS s = ListenerOnDb::Settings();
    // The cap has to be set before the fixture is built, because its constructor starts the
    // listener with these settings.
    s.maxMessageBytes = 2000;
    ListenerOnDb l(s);
    ASSERT_TRUE(l.d.ready);
    // The name alone has 5000 characters, well over the cap of 2000 bytes.
    const QString big = Adt("B1", QStringLiteral("PID|1||1||") + QString(5000, QLatin1Char('X')));
    QJsonArray replies = l.Send(QStringLiteral("framed"), {big});
    ASSERT_EQ(replies.size(), 1);
    // A connection closed without an answer still yields one entry, marked "closed", which is why
    // the size check above expects 1.
    EXPECT_TRUE(replies.at(0).toObject().value("closed").toBool());
    EXPECT_TRUE(l.Logged(QStringLiteral("over 2000 bytes")));
    // This goes to the same listener, so it also shows that cutting off one sender leaves the port
    // open to the next.
    replies = l.Send(QStringLiteral("partial"), {Adt("P1", "PID|1||2||HALF")});
    ASSERT_EQ(replies.size(), 1);
    EXPECT_TRUE(replies.at(0).toObject().value("closed").toBool());
    EXPECT_TRUE(l.Logged(QStringLiteral("ended inside a message")));
    EXPECT_EQ(OrderRows(l.d), 0);
}

TEST(HL7Listener, TheDefaultAddressListensOnLoopbackAndALanAddressServesOnlyListedPeers)
{
    QString address;
    ASSERT_TRUE(HL7BindAddress(QStringLiteral("127.0.0.1"), &address, nullptr));
    EXPECT_EQ(address, "127.0.0.1");
    // Names under .invalid are reserved and never resolve, so this fails on any network.
    EXPECT_FALSE(HL7BindAddress(QStringLiteral("no-such-host.invalid"), &address, nullptr));

    const QString lan = LanAddress();
    // The checks of address resolution above have run by now; only the part that needs a real
    // network address is skipped.
    if (lan.isEmpty())
        GTEST_SKIP() << "this machine has no non-loopback IPv4 address";
    HL7_LISTEN_SETTINGS s = ListenerOnDb::Settings();
    s.ip = lan;
    ListenerOnDb l(s);
    ASSERT_TRUE(l.d.ready);
    ASSERT_EQ(l.listener->Address(), lan);
    // Nobody listed: closed unanswered, logged.
    QJsonArray replies = l.Send(QStringLiteral("framed"), {Adt("L1", "PID|1||31||LAN")}, lan);
    ASSERT_EQ(replies.size(), 1);
    EXPECT_TRUE(replies.at(0).toObject().value("closed").toBool());
    EXPECT_TRUE(l.Logged(QStringLiteral("connection from %1 refused").arg(lan)));
    EXPECT_EQ(OrderRows(l.d), 0);
    // Listed: served.
    s.allowedPeers = QStringList{QStringLiteral("10.0.0.9"), lan};
    // Start() replaces the listener but keeps the database, and the new one may get another port,
    // which Send() asks for afresh. Chart number 32 keeps this order apart from the refused 31.
    ASSERT_TRUE(l.Start(s));
    replies = l.Send(QStringLiteral("framed"), {Adt("L2", "PID|1||32||LAN")}, lan);
    EXPECT_EQ(Field(replies, 0, "msa1"), "AA");
    EXPECT_EQ(OrderColumn(l.d, "PATIENT_NAME", "32"), "LAN");
}

TEST(HL7Listener, StopsPromptlyWhileASenderHoldsItsConnectionOpen)
{
    ListenerOnDb l;
    ASSERT_TRUE(l.d.ready);
    QProcess sender;
    // The script opens an MLLP frame with 0x0B, sends part of an MSH segment and then sleeps for
    // 30 s without ending the frame, so the connection stays open in the middle of a message.
    sender.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import socket,sys,time; s=socket.create_connection(('127.0.0.1',%1)); "
                                 "s.sendall(b'\\x0bMSH|^~\\\\&'); print('sent',flush=True); time.sleep(30)")
                      .arg(l.listener->Port())});
    ASSERT_TRUE(sender.waitForReadyRead(20000));
    // The handle is taken first because the listener it comes from is gone after reset().
    const tz::JobHandle job = l.listener->Job();
    l.listener.reset();   // the window goes
    // Checked without any waiting, so destroying the listener must itself have brought its job to
    // an end, long before the sender wakes up.
    EXPECT_TRUE(job.IsFinished());
    sender.kill();
    sender.waitForFinished(5000);
}
