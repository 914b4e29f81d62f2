// What the HL7 listener keeps between messages: its rule files (an edit on disk serves the next message), the order
// numbers known to be taken (another program's orders inserted between two messages are still never reused) and
// its database statements (a message after the server dropped the link is stored).
#include "HL7Listening.h"

#include <QFile>
#include <QTcpSocket>

#include <functional>
#include <vector>

namespace {

QByteArray StateAdt(const QByteArray& control, const QByteArray& chart)
{
    return "\x0bMSH|^~\\&|HIS|HOSP|RIS|CLINIC|20240615093000||ADT^A04|" + control + "|P|2.5.1\rEVN|A04|20240615093000\r"
           "PID|1||" + chart + "^^^HOSP||DOE^" + chart + "||19800101|M\rPV1|1|O\r\x1c\x0d";
}

// A sender on one connection that waits for each answer before the next message, as a hospital system does.
struct StateSender {
    QTcpSocket socket;
    bool Open(int port)
    {
        socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        return socket.waitForConnected(15000);
    }
    // The answer's MSA fields (code, control id, text); empty when none came.
    QStringList Send(const QByteArray& control, const QByteArray& chart)
    {
        socket.write(StateAdt(control, chart));
        QByteArray answer;
        while (!answer.endsWith("\x1c\x0d")) {
            if (!socket.waitForReadyRead(30000))
                return {};
            answer += socket.readAll();
        }
        for (const QByteArray& segment : answer.split('\r'))
            if (segment.startsWith("MSA|")) {
                QStringList fields = QString::fromUtf8(segment).split(QLatin1Char('|')).mid(1);
                while (fields.size() < 3)
                    fields << QString();
                return fields.mid(0, 3);
            }
        return {};
    }
};

QString StateApplyNoOf(DeskOnDb& d, const QString& chart)
{
    return DeskOnDb::Value(d.main(), QStringLiteral("SELECT PATIENT_APPLYNO FROM orderlist WHERE PATIENT_ID = ?"),
                           {chart});
}

int StateOrdersOf(DeskOnDb& d, const QString& chart)
{
    return DeskOnDb::Count(d.main(), QStringLiteral("SELECT COUNT(*) FROM orderlist WHERE PATIENT_ID = ?"), {chart});
}

bool RewriteRuleFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A second connection to the listener's database, as another program would have.
struct StateOtherProgram {
    CDBConnection db{DB_KIND_MYSQL};
    bool ready = false;
    explicit StateOtherProgram(DeskOnDb& d) { ready = d.f.panel.bdb.tdb.Connect(db, d.main().GetDatabase()); }
};

} // namespace

TEST(HL7ListenerState, ARuleFileChangedOnDiskServesTheNextMessage)
{
    ListenerOnDb l;
    ASSERT_TRUE(l.started);
    const QString rules = l.rules.filePath(QStringLiteral("msgRules.251"));
    QFile shipped(rules);
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    const QByteArray good = shipped.readAll();
    shipped.close();
    ASSERT_TRUE(good.contains("ACK:MSH MSA [ERR]"));
    QByteArray noMsa = good;
    // The same size, written in place: only the file's times tell the change.
    noMsa.replace("ACK:MSH MSA [ERR]", "ACK:MSH ERR [ERR]");
    ASSERT_EQ(noMsa.size(), good.size());
    const QString cannotWrite = QStringLiteral("the acknowledgement could not be written with the rule files");

    StateSender s;
    ASSERT_TRUE(s.Open(l.listener->Port()));
    struct Step {
        const char* what;
        std::function<bool()> change;
        QStringList answer;
        bool stored;
        bool writeFailureLogged;
    };
    const std::vector<Step> steps = {
        {"as shipped", [] { return true; }, {"AA", "C1", ""}, true, false},
        {"ACK without MSA, in place", [&] { return RewriteRuleFile(rules, noMsa); }, {"AA", "C2", ""}, true, true},
        {"as shipped again", [&] { return RewriteRuleFile(rules, good); }, {"AA", "C3", ""}, true, false},
        // Its lines are passed over: no rule for the acknowledgement, which then goes out written by hand.
        {"not rules at all", [&] { return RewriteRuleFile(rules, "\x01\x02 nothing of the kind\n"); },
         {"AA", "C4", ""}, true, true},
        {"removed", [&] { return QFile::remove(rules); }, {"AE", "C5", "HL7 rule files missing"}, false, false},
        {"put back by another file", [&] { return RewriteRuleFile(rules + QStringLiteral(".new"), good)
                                                  && QFile::rename(rules + QStringLiteral(".new"), rules); },
         {"AA", "C6", ""}, true, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const int logged = int(l.Log().size());
        ASSERT_TRUE(step.change());
        const QByteArray control = step.answer.at(1).toLatin1();
        EXPECT_EQ(s.Send(control, "P" + control), step.answer);
        EXPECT_EQ(StateOrdersOf(l.d, QStringLiteral("P") + QString::fromLatin1(control)), step.stored ? 1 : 0);
        bool failureLogged = false;
        for (const QString& line : l.Log().mid(logged))
            failureLogged = failureLogged || line.contains(cannotWrite);
        EXPECT_EQ(failureLogged, step.writeFailureLogged);
    }
}

TEST(HL7ListenerState, OrdersAnotherProgramInsertsBetweenMessagesAreSkippedNeverReused)
{
    ListenerOnDb l;   // the fixture's clock stands still: every message gets the same stamp
    ASSERT_TRUE(l.started);
    const qlonglong stamp = QStringLiteral("20240615093000000").mid(1).toLongLong();
    const auto number = [stamp](int past) { return QStringLiteral("%1").arg(stamp + past, 16, 10, QLatin1Char('0')); };
    StateOtherProgram other(l.d);
    ASSERT_TRUE(other.ready);
    // Taken before the first message: by an order, and by a registered patient.
    ASSERT_TRUE(DeskOnDb::AddOrder(other.db, DeskOnDb::Order(number(0), QStringLiteral("OLD0"), QStringLiteral("Old"))));
    PATIENT_TABLE registered = MakePatient(QStringLiteral("REG"), QStringLiteral("Reg"));
    registered.PATIENT_APPLYNO = number(1);
    ASSERT_TRUE(InsertPatient(other.db, registered, QStringLiteral("2020-01-01 10:00:00")));

    StateSender s;
    ASSERT_TRUE(s.Open(l.listener->Port()));
    ASSERT_EQ(s.Send("A", "PA"), (QStringList{"AA", "A", ""}));
    EXPECT_EQ(StateApplyNoOf(l.d, QStringLiteral("PA")), number(2));

    // Right after the answer, before the next message: the other program takes the next two numbers.
    ASSERT_TRUE(DeskOnDb::AddOrder(other.db, DeskOnDb::Order(number(3), QStringLiteral("OLD3"), QStringLiteral("Three"))));
    ASSERT_TRUE(DeskOnDb::AddOrder(other.db, DeskOnDb::Order(number(4), QStringLiteral("OLD4"), QStringLiteral("Four"))));
    ASSERT_EQ(s.Send("B", "PB"), (QStringList{"AA", "B", ""}));
    ASSERT_EQ(s.Send("C", "PC"), (QStringList{"AA", "C", ""}));
    // And one more, numbered past the listener's last one.
    ASSERT_TRUE(DeskOnDb::AddOrder(other.db, DeskOnDb::Order(number(7), QStringLiteral("OLD7"), QStringLiteral("Seven"))));
    ASSERT_EQ(s.Send("D", "PD"), (QStringList{"AA", "D", ""}));

    // A patient registered with the next number right after the answer: the patient table has no key on it.
    PATIENT_TABLE late = MakePatient(QStringLiteral("REG9"), QStringLiteral("Late"));
    late.PATIENT_APPLYNO = number(9);
    ASSERT_TRUE(InsertPatient(other.db, late, QStringLiteral("2020-01-01 10:00:00")));
    ASSERT_EQ(s.Send("E", "PE"), (QStringList{"AA", "E", ""}));

    EXPECT_EQ(StateApplyNoOf(l.d, QStringLiteral("PE")), number(10));
    EXPECT_EQ(StateApplyNoOf(l.d, QStringLiteral("PB")), number(5));
    EXPECT_EQ(StateApplyNoOf(l.d, QStringLiteral("PC")), number(6));
    EXPECT_EQ(StateApplyNoOf(l.d, QStringLiteral("PD")), number(8));
    // The other program's orders are as it wrote them.
    for (const auto& [id, name] : {std::pair{"OLD0", "Old"}, {"OLD3", "Three"}, {"OLD4", "Four"}, {"OLD7", "Seven"}})
        EXPECT_EQ(DeskOnDb::Value(l.d.main(), QStringLiteral("SELECT PATIENT_NAME FROM orderlist WHERE PATIENT_ID = ?"),
                                  {QLatin1String(id)}),
                  QLatin1String(name));
    EXPECT_EQ(DeskOnDb::Count(l.d.main(), QStringLiteral("SELECT COUNT(*) FROM orderlist")), 9);
    EXPECT_FALSE(l.Logged(QStringLiteral("answered AE")));
}

TEST(HL7ListenerState, AMessageAfterTheServerDroppedTheLinkIsStored)
{
    ListenerOnDb l;
    ASSERT_TRUE(l.started);
    StateOtherProgram other(l.d);
    ASSERT_TRUE(other.ready);
    StateSender s;
    ASSERT_TRUE(s.Open(l.listener->Port()));
    ASSERT_EQ(s.Send("K1", "PK1"), (QStringList{"AA", "K1", ""}));
    for (int round = 2; round <= 3; ++round) {
        SCOPED_TRACE(round);
        // The server ends the listener's session (a restart, an administrator): its prepared statements go with it.
        const QString session = DeskOnDb::Value(l.d.main(), QStringLiteral("SELECT CONNECTION_ID()"));
        ASSERT_TRUE(other.db.Execute(QStringLiteral("KILL CONNECTION ") + session)) << qPrintable(other.db.GetDBErrorText());
        ASSERT_TRUE(testwait::WaitUntil([&] {
            return DeskOnDb::Count(other.db, QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST "
                                                            "WHERE ID = ?"),
                                   {session})
                   == 0;
        }));
        const QByteArray control = "K" + QByteArray::number(round);
        EXPECT_EQ(s.Send(control, "P" + control), (QStringList{"AA", QString::fromLatin1(control), ""}));
        EXPECT_EQ(StateOrdersOf(l.d, QStringLiteral("P") + QString::fromLatin1(control)), 1);
        EXPECT_EQ(DeskOnDb::Value(l.d.main(), QStringLiteral("SELECT PATIENT_NAME FROM orderlist WHERE PATIENT_ID = ?"),
                                  {QStringLiteral("P") + QString::fromLatin1(control)}),
                  QStringLiteral("DOE"));
    }
    EXPECT_FALSE(l.Logged(QStringLiteral("answered AE")));
}
