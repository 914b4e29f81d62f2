// Feeds arbitrary bytes to the HL7 intake as they come off a connection: cut into MLLP blocks, each read as a
// message (MSH and PID with the message's own separators) and answered with an acknowledgement built by the HL7
// message library on the program's rule files, and by hand.
#include "HL7.h"
#include "HL7Intake.h"

#include <QByteArray>
#include <QDateTime>

#include <cstddef>
#include <cstdint>

namespace {

void Answer(const HL7AckInfo& info, const QByteArray& message)
{
    const HL7_RECEIVED received = ReadHL7Message(message);
    const QDateTime now(QDate(2024, 5, 6), QTime(7, 8, 9));
    MinimalHL7Ack(received, HL7AckCode::AE, received.whyNot, now);
    HL7Msg* ack = BuildHL7Ack(info, received, received.isHL7 ? HL7AckCode::AA : HL7AckCode::AR, received.whyNot, now);
    bool ok = false;
    GetHL7WireText(ack, &ok);
    HL7FreeMsg(ack);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static HL7AckInfo* info = new HL7AckInfo(QStringLiteral(TZ_HL7_RULES), QStringLiteral(".251"));
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    MllpBlockReader reader(1 << 16);
    // Two pieces, as a sender's bytes may come.
    reader.Append(bytes.left(bytes.size() / 2));
    QByteArray message;
    while (reader.NextFramed(&message))
        Answer(*info, message);
    reader.Append(bytes.mid(bytes.size() / 2));
    while (reader.NextFramed(&message))
        Answer(*info, message);
    reader.Overflow();
    reader.HasPartialBlock();
    if (reader.HasUnframed() && reader.TakeUnframed(&message))
        Answer(*info, message);
    DecodeHL7Text(bytes);
    return 0;
}
