// HL7 patients whose name or address holds quotes and SQL, sent through the listener by python3-hl7's MLLP client:
// answered AA, stored as sent byte for byte, the other orders and patients left as they were.
#include "HL7Listening.h"

#include "PatientData.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

// Serves as PID-5 and as PID-11. As a name only O'BRIEN before the ^ is stored, as an address the
// whole text.
const QString kQuoted = QStringLiteral("O'BRIEN^SEAN");
// Pasted into an INSERT, the quote and bracket would end the value list and the rest would empty
// orderlist. It holds neither | nor ^, so as a name it is one component and must be stored whole.
const QString kStatement = QStringLiteral("x'); DELETE FROM orderlist;--");

QString Adt(const QString& control, const QString& id, const QString& pid5, const QString& pid11)
{
    // All four places are filled in one pass, so nothing inside a name or address is taken for a
    // place marker.
    return QStringLiteral("MSH|^~\\&|HIS|HOSP|RIS|CLINIC|20240615093000||ADT^A04|%1|P|2.5.1\n"
                          "EVN|A04|20240615093000\n"
                          "PID|1||%2^^^HOSP||%3||19800101|M|||%4\n"
                          "PV1|1|O")
        .arg(control, id, pid5, pid11);
}

// The rows of a table but the given chart number's, with the columns an order sets, in one text.
QString OtherRows(CDBConnection& db, const QString& table, const QString& id)
{
    CDBQuery q(db);
    // CONCAT_WS skips NULL columns, where CONCAT would turn the whole row into NULL. The fixed
    // sort order lets a text taken before the message be compared with one taken after it.
    if (!q.Open(QStringLiteral("SELECT CONCAT_WS('|', PATIENT_APPLYNO, PATIENT_ID, PATIENT_NAME, PATIENT_SEX, "
                               "PATIENT_AGE, PATIENT_BIRTH_DATE, PATIENT_ADDR, PATIENT_EXAMNAME) FROM %1 "
                               "WHERE PATIENT_ID <> ? ORDER BY PATIENT_ID")
                    .arg(table),
                {id}))
        return QStringLiteral("<error>");
    QStringList rows;
    while (q.MoveNext())
        rows << q.GetFieldValue(0);
    return rows.join(QLatin1Char('\n'));
}

// The stored bytes of a column, as hexadecimal digits the server gives.
QString Hex(CDBConnection& db, const QString& table, const QString& column, const QString& id)
{
    // Comparing digits made by the server rules out that decoding on the way back hides a changed
    // byte.
    return DeskOnDb::Value(db, QStringLiteral("SELECT HEX(%1) FROM %2 WHERE PATIENT_ID = ?").arg(column, table), {id});
}

// HEX() gives capital digits and toHex() small ones, hence toUpper(). The text O' becomes 4F27.
QString HexOf(const QString& text) { return QString::fromLatin1(text.toUtf8().toHex().toUpper()); }

} // namespace

// The hostile-looking text is tried in both fields and on both paths, a new order and an existing
// one. Each case checks the stored bytes, the row counts and the rows of the other patients.
TEST(HL7QuotedValues, NamesAndAddressesWithQuotesAndStatementsAreStoredAsSentAndTouchNoOtherRow)
{
    struct Case {
        const char* name;
        QString pid5, pid11;
        QString storedName;   // PID-5's family name
        bool known;           // the chart number has a patient and an order already
    };
    const Case cases[] = {
        {"quote in the name, statement in the address", kQuoted, kStatement, QStringLiteral("O'BRIEN"), false},
        {"statement in the name, quote in the address", kStatement, kQuoted, kStatement, false},
        {"both into a stored patient and its order", kQuoted, kStatement, QStringLiteral("O'BRIEN"), true},
    };
    const QString id = QStringLiteral("H100");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListenerOnDb l;
        ASSERT_TRUE(l.started);
        // Rows of other patients, and of this one in the stored case.
        for (const auto& [other, name] : {std::pair{"H001", "HARA"}, std::pair{"H002", "KIM"}}) {
            // The other patients get an order and a patient row each, so damage to either table
            // would show.
            ASSERT_TRUE(DeskOnDb::AddOrder(l.d.main(), DeskOnDb::Order(QStringLiteral("A%1").arg(other),
                                                                       QLatin1String(other), QLatin1String(name))));
            ASSERT_TRUE(InsertPatient(l.d.main(), MakePatient(QLatin1String(other), QLatin1String(name)),
                                      QStringLiteral("2020-01-01 10:00:00")));
        }
        if (c.known) {
            ASSERT_TRUE(DeskOnDb::AddOrder(l.d.main(), DeskOnDb::Order(QStringLiteral("A100"), id,
                                                                       QStringLiteral("STORED"))));
            ASSERT_TRUE(InsertPatient(l.d.main(), MakePatient(id, QStringLiteral("STORED")),
                                      QStringLiteral("2020-01-01 10:00:00")));
        }
        // Taken after the setup and before the message, so any later difference was caused by the
        // message.
        const QString ordersBefore = OtherRows(l.d.main(), QStringLiteral("orderlist"), id);
        const QString patientsBefore = OtherRows(l.d.main(), QStringLiteral("patient"), id);
        // Guards the comparison at the end: two empty texts, or two "<error>" results, would be
        // equal and prove nothing.
        ASSERT_TRUE(ordersBefore.contains(QStringLiteral("HARA"))) << ordersBefore.toStdString();
        ASSERT_TRUE(patientsBefore.contains(QStringLiteral("KIM"))) << patientsBefore.toStdString();
        const int orderRows = DeskOnDb::Count(l.d.main(), QStringLiteral("SELECT COUNT(*) FROM orderlist"));

        const QJsonArray replies =
            l.Send(QStringLiteral("client"), {Adt(QStringLiteral("Q1"), id, c.pid5, c.pid11)});

        ASSERT_EQ(replies.size(), 1) << l.lastError.toStdString();
        const QJsonObject reply = replies.at(0).toObject();
        EXPECT_EQ(reply.value(QStringLiteral("msa1")).toString(), "AA")
            << reply.value(QStringLiteral("raw")).toString().toStdString() << "\n" << l.LogText().toStdString();
        EXPECT_EQ(reply.value(QStringLiteral("msa2")).toString(), "Q1");
        // In the stored case this also shows that the name STORED was replaced.
        EXPECT_EQ(Hex(l.d.main(), QStringLiteral("orderlist"), QStringLiteral("PATIENT_NAME"), id), HexOf(c.storedName));
        EXPECT_EQ(Hex(l.d.main(), QStringLiteral("orderlist"), QStringLiteral("PATIENT_ADDR"), id), HexOf(c.pid11));
        // The patient table is read only here, since a new chart number gets an order but no
        // patient row, as the last count confirms.
        if (c.known) {
            EXPECT_EQ(Hex(l.d.main(), QStringLiteral("patient"), QStringLiteral("PATIENT_NAME"), id),
                      HexOf(c.storedName));
            EXPECT_EQ(Hex(l.d.main(), QStringLiteral("patient"), QStringLiteral("PATIENT_ADDR"), id), HexOf(c.pid11));
        }
        // A known chart number has its order updated, so the count stays at 3. An unknown one adds
        // an order, from 2 to 3.
        EXPECT_EQ(DeskOnDb::Count(l.d.main(), QStringLiteral("SELECT COUNT(*) FROM orderlist")),
                  orderRows + (c.known ? 0 : 1));
        EXPECT_EQ(OtherRows(l.d.main(), QStringLiteral("orderlist"), id), ordersBefore);
        EXPECT_EQ(OtherRows(l.d.main(), QStringLiteral("patient"), id), patientsBefore);
        // Two other patients, plus H100 where it was stored beforehand. The message itself adds
        // none.
        EXPECT_EQ(DeskOnDb::Count(l.d.main(), QStringLiteral("SELECT COUNT(*) FROM patient")), c.known ? 3 : 2);
    }
}
