// What the HL7 listener does with bytes, apart from the network: MLLP blocks, MSH and PID read with the message's
// own separators and charset, order numbers, and the acknowledgement written with the shipped rule files (and by hand
// without them).
#include "HL7.h"
#include "HL7Intake.h"
#include "HL7Listener.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

// MLLP framing: one start byte before the message, and two end bytes, 0x1c and CR, after it.
const QByteArray SB("\x0b"), EB("\x1c\x0d");

// Takes the next framed message out of the reader. The marker text keeps "no complete block" apart
// from a block that is empty.
QByteArray Taken(MllpBlockReader& r)
{
    QByteArray m;
    return r.NextFramed(&m) ? m : QByteArray("<none>");
}

} // namespace

TEST(MllpBlocks, FramedBlocksAreCutAtTheirEndWhateverPiecesTheyCameIn)
{
    const QByteArray one = "MSH|^~\\&|A\rPID|1";
    const QByteArray two = "MSH|^~\\&|B";
    // The CR LF between the blocks belongs to neither message; the reader has to drop it without
    // reporting unframed input. The stream is 34 bytes long, and in pieces of 3 both end pairs are
    // split: bytes 15 to 17 finish on 0x1c and the CR opens the next piece.
    const QByteArray stream = SB + one + EB + "\r\n" + SB + two + EB;
    // Byte by byte, and all at once: the same two messages.
    for (int piece : {1, 3, int(stream.size())}) {
        SCOPED_TRACE(piece);
        MllpBlockReader r(1000);
        QList<QByteArray> got;
        for (int i = 0; i < stream.size(); i += piece) {
            r.Append(stream.mid(i, piece));
            QByteArray m;
            // Drained in a loop because one piece can complete more than one message, as the
            // 34-byte piece does.
            while (r.NextFramed(&m))
                got << m;
            EXPECT_FALSE(r.HasUnframed());
        }
        EXPECT_EQ(got, (QList<QByteArray>{one, two}));
        EXPECT_TRUE(r.IsEmpty());
    }
}

TEST(MllpBlocks, UnframedPartialAndOversizedInput)
{
    MllpBlockReader unframed(1000);
    // Text without a start byte is not given out as a framed message. TakeUnframed() hands it over
    // on request, without the leading line ends, and leaves the reader empty.
    unframed.Append("\r\nMSH|^~\\&|X\rPID|1");
    EXPECT_EQ(Taken(unframed), "<none>");
    EXPECT_TRUE(unframed.HasUnframed());
    QByteArray m;
    ASSERT_TRUE(unframed.TakeUnframed(&m));
    EXPECT_EQ(m, "MSH|^~\\&|X\rPID|1");
    EXPECT_TRUE(unframed.IsEmpty());

    MllpBlockReader partial(1000);
    partial.Append(SB + "MSH|^~\\&|X" + "\x1c");   // end byte without its CR yet
    EXPECT_EQ(Taken(partial), "<none>");
    EXPECT_TRUE(partial.HasPartialBlock());
    // A block that has begun is not unframed text. Refusing it here keeps its bytes in place, so
    // the CR that follows can still complete it.
    EXPECT_FALSE(partial.TakeUnframed(&m));
    partial.Append("\r");
    EXPECT_EQ(Taken(partial), "MSH|^~\\&|X");

    MllpBlockReader big(10);
    // Twelve bytes after the start byte are as many as a 10-byte message and its two end bytes, so
    // this is not yet too much; fourteen are.
    big.Append(SB + QByteArray(12, 'x'));
    EXPECT_FALSE(big.Overflow());
    big.Append(QByteArray(2, 'x'));
    EXPECT_TRUE(big.Overflow());
    // A whole block over the size, in one piece, is not taken either.
    MllpBlockReader whole(10);
    // The small block behind the oversized one is not given out either: the reader reports the
    // overflow instead of skipping ahead.
    whole.Append(SB + QByteArray(11, 'x') + EB + SB + "ok" + EB);
    EXPECT_EQ(Taken(whole), "<none>");
    EXPECT_TRUE(whole.Overflow());
    MllpBlockReader exact(10);
    // The limit counts the message without its framing and is inclusive: 10 bytes pass, 11 do not.
    exact.Append(SB + QByteArray(10, 'x') + EB);
    EXPECT_EQ(Taken(exact), QByteArray(10, 'x'));
    MllpBlockReader unframedBig(10);
    unframedBig.Append(QByteArray(11, 'x'));
    EXPECT_FALSE(unframedBig.TakeUnframed(&m));
    EXPECT_TRUE(unframedBig.Overflow());

    EXPECT_EQ(FrameMllp("AB"), SB + "AB" + EB);
}

TEST(HL7Read, MshAndPidWithTheMessagesOwnSeparators)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        bool isHL7;
        const char* control;
        const char* id;
        const char* patientName;
        const char* birth;
        const char* sex;   // a message without PID keeps the cleared record's "O"
        const char* addr;
    };
    // Id, name, birth date and sex come from PID-3, 5, 7 and 8, reduced to the first part: "11~22"
    // gives 11 and "VAN&DER&X^Y" gives VAN. The address in PID-11 keeps its separators. A PID that
    // ends early gives empty fields, not values from the PV1 after it.
    const Case cases[] = {
        {"standard", "MSH|^~\\&|HIS|H|||20240101||ADT^A04|C1|P|2.5.1\rPID|1||12345^^^HOSP||DOE^JOHN||19800101|M|||"
                     "1 Main^^Town\rPV1|1|O",
         true, "C1", "12345", "DOE", "19800101", "M", "1 Main^^Town"},
        {"lines end with LF", "MSH|^~\\&|HIS|H|||x||ADT^A04|C2|P|2.5.1\nPID|1||7||ROE\n", true, "C2", "7", "ROE", "",
         "", ""},
        {"short PID stays within itself", "MSH|^~\\&|HIS|H|||x||ADT^A04|C3|P|2.5\rPID|1||8\rPV1|1|O|W^1^2||||D|E|F",
         true, "C3", "8", "", "", "", ""},
        {"repetitions and subcomponents", "MSH|^~\\&|HIS|H|||x||ADT^A04|C4|P|2.5\rPID|1||11~22||VAN&DER&X^Y", true,
         "C4", "11", "VAN", "", "", ""},
        {"own separators", "MSH#*!\\&#HIS#H###x##ADT*A04#C5#P#2.5\rPID#1##9*0*H!1##LEE*SU##19700202#F",
         true, "C5", "9", "LEE", "19700202", "F", ""},
        {"no PID", "MSH|^~\\&|HIS|H|||x||ADT^A04|C6|P|2.5\rEVN|A04", true, "C6", "", "", "", "O", ""},
        {"PIDX is no PID", "MSH|^~\\&|HIS|H|||x||ADT^A04|C7|P|2.5\rPIDX|1||99||NO", true, "C7", "", "", "", "O", ""},
        {"not HL7", "hello", false, "", "", "", "", "O", ""},
        {"letter as separator", "MSHA^~\\&A", false, "", "", "", "", "O", ""},
        {"no encoding characters", "MSH||x", false, "", "", "", "", "O", ""},
        {"empty", "", false, "", "", "", "", "O", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HL7_RECEIVED r = ReadHL7Message(c.bytes);
        EXPECT_EQ(r.isHL7, c.isHL7) << r.whyNot.toStdString();
        // The reason is filled in exactly when the message is refused.
        EXPECT_EQ(r.isHL7, r.whyNot.isEmpty());
        EXPECT_EQ(r.controlId, QLatin1String(c.control));
        // The expected id doubles as the expected presence of PID, so a row whose PID has an empty
        // id cannot be written in this table.
        EXPECT_EQ(r.hasPid, *c.id != 0);
        EXPECT_EQ(r.patient.PATIENT_ID, QLatin1String(c.id));
        EXPECT_EQ(r.patient.PATIENT_NAME, QLatin1String(c.patientName));
        EXPECT_EQ(r.patient.PATIENT_BIRTH_DATE, QLatin1String(c.birth));
        EXPECT_EQ(r.patient.PATIENT_SEX, QLatin1String(c.sex));
        EXPECT_EQ(r.patient.PATIENT_ADDR, QLatin1String(c.addr));
    }
}

TEST(HL7Read, TheCharsetOfMsh18OrUtf8)
{
    const QString name = QString::fromUtf8("홍길동");
    const QString latin = QString::fromUtf8("Müller");
    struct Case {
        const char* name;
        QByteArray bytes;
        QString expected;
    };
    // Ends inside MSH-17, so one more separator opens MSH-18, where the charset is named. Without
    // it the message ends its MSH there and is read as UTF-8.
    const QByteArray head = "MSH|^~\\&|HIS|H|||x||ADT^A04|C|P|2.5.1|||||";
    const Case cases[] = {
        {"UTF-8 named", head + "|UNICODE UTF-8\rPID|1||1||" + name.toUtf8(), name},
        {"UTF-8 unnamed", head + "\rPID|1||1||" + name.toUtf8(), name},
        {"KS X 1001", head + "|KS X 1001\rPID|1||1||" + QByteArray("\xc8\xab\xb1\xe6\xb5\xbf"), name},
        {"8859/1", head + "|8859/1\rPID|1||1||" + latin.toLatin1(), latin},
        {"stops at a zero byte", head + "\rPID|1||1||AB" + QByteArray("\0CD", 3), QStringLiteral("AB")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadHL7Message(c.bytes).patient.PATIENT_NAME, c.expected);
    }
}

TEST(HL7Read, OrderNumbersMoveOnWithinOneMillisecond)
{
    const QDateTime now(QDate(2024, 6, 15), QTime(9, 30, 5, 7));
    struct Case {
        const char* last;
        const char* next;
    };
    // The clock's number is used unless the last one is equal or higher; then it is the last plus
    // one. The addition is plain decimal and carries: 5999 at the end becomes 6000. A last number
    // that is empty or not a number does not count.
    const Case cases[] = {
        {"", "0240615093005007"},
        {"0240615093005006", "0240615093005007"},   // an earlier number: the clock's
        {"0240615093005007", "0240615093005008"},   // the same millisecond
        {"0240615093005999", "0240615093006000"},   // the clock went back
        {"abc", "0240615093005007"},
        {"123", "0240615093005007"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last);
        EXPECT_EQ(NextHL7ApplyNo(now, QLatin1String(c.last)), QLatin1String(c.next));
    }
}

TEST(HL7Ack, WrittenWithTheShippedRulesOrByHandAlike)
{
    QTemporaryDir dir;
    ASSERT_TRUE(InstallHL7RuleFiles(dir.path()));
    HL7AckInfo info(dir.path(), QStringLiteral(".251"));
    ASSERT_NE(info.rules, nullptr);
    // The acknowledgement's time has no seconds, and they are cut, not rounded: 09:30:59 is
    // written as 0930.
    const QDateTime now(QDate(2024, 6, 15), QTime(9, 30, 59));
    HL7_RECEIVED received = ReadHL7Message("MSH|^~\\&|HIS|H|||x||ADT^A04|MSG7|P|2.5.1\rPID|1||1");
    struct Case {
        HL7AckCode code;
        QString note;
        QByteArray msa;
        QByteArray msaByHand;   // without the trailing empty fields
    };
    const Case cases[] = {
        {HL7AckCode::AA, QString(), "MSA|AA|MSG7||||", "MSA|AA|MSG7"},
        {HL7AckCode::AE, QStringLiteral("No PID segment"), "MSA|AE|MSG7|No PID segment|||",
         "MSA|AE|MSG7|No PID segment"},
        // Our texts never carry a separator into the answer.
        {HL7AckCode::AR, QStringLiteral("Not|HL7^x"), "MSA|AR|MSG7|Not HL7 x|||", "MSA|AR|MSG7|Not HL7 x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.msa.constData());
        HL7Msg* ack = BuildHL7Ack(info, received, c.code, c.note, now);
        ASSERT_NE(ack, nullptr);
        bool ok = false;
        const QByteArray wire = GetHL7WireText(ack, &ok);
        // The text is already copied into wire, so the message is freed before the check that
        // could leave the test early.
        HL7FreeMsg(ack);
        ASSERT_TRUE(ok) << wire.constData();
        // MSH has 21 fields, MSA 6: the empty ones still give their separators.
        const QByteArray msh = "MSH|^~\\&|ViriVedoza|QMZTESK|||||ACK|202406150930|P|2.3.1" + QByteArray(9, '|');
        // The nine extra separators stand for the empty MSH-13 to MSH-21. The handwritten answer
        // below leaves such trailing fields out but otherwise has the same content.
        EXPECT_EQ(wire, msh + "\r" + c.msa + "\r");
        EXPECT_EQ(MinimalHL7Ack(received, c.code, c.note, now),
                  "MSH|^~\\&|ViriVedoza|QMZTESK|||||ACK|202406150930|P|2.3.1\r" + c.msaByHand + "\r");
    }
    EXPECT_EQ(GetHL7WireText(nullptr), "Message not initialized");
    // A folder without rule files gives null rules, and then no message is built. Callers have to
    // check for null and use the handwritten answer.
    HL7AckInfo none(dir.path() + QStringLiteral("/missing"), QStringLiteral(".251"));
    EXPECT_EQ(none.rules, nullptr);
    EXPECT_EQ(BuildHL7Ack(none, received, HL7AckCode::AA, QString(), now), nullptr);
}
