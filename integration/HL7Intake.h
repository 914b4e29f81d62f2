#pragma once
// What the HL7 listener does with one message, apart from the network: MLLP blocks, reading the message's MSH and
// PID with its own separators, the order number of a new order, and the acknowledgement built with the HL7
// message library (or by hand when its rule files are missing).
#include "SharedRecords.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>

struct HL7Flavor;
struct HL7Msg;

// ---- MLLP framing: 0x0B, the message, 0x1C 0x0D ----
QByteArray FrameMllp(const QByteArray& text);

// Cuts received bytes into messages. A connection is framed when its first byte (after blank bytes) is 0x0B; then
// each block ends at 0x1C 0x0D and blank bytes between blocks are skipped. Otherwise the bytes up to the sender's
// end (closed, or silent for a while) are one unframed message.
class MllpBlockReader {
public:
    explicit MllpBlockReader(int maxMessageBytes) : m_max(maxMessageBytes) {}
    void Append(const QByteArray& bytes) { m_buffer += bytes; }
    // The next complete framed block's message, taken out of the buffer; none once over the size.
    bool NextFramed(QByteArray* message);
    // A message longer than one may be came, or more bytes wait than one message may have.
    bool Overflow() const { return m_bOverflow || m_buffer.size() > m_max + 3; }
    // Bytes of an unframed message wait.
    bool HasUnframed() const;
    // Bytes of a framed block whose end has not come wait.
    bool HasPartialBlock() const;
    // At the sender's end: the unframed message, taken out (false when none waits or it is over the size).
    bool TakeUnframed(QByteArray* message);
    bool IsEmpty() const;

private:
    QByteArray m_buffer;
    int m_max;
    bool m_bOverflow = false;
};

// ---- the received message ----
struct HL7_RECEIVED {
    bool isHL7 = false;       // begins with an MSH segment with usable separators
    QString whyNot;           // why not, when not
    QString controlId;        // MSH-10
    QString messageType;      // MSH-9, as written
    bool hasPid = false;
    // PID-3 and PID-5 (first repetition, component and subcomponent), PID-7, PID-8, PID-11 (whole fields), each
    // without control characters.
    PATIENT_TABLE patient;
};

// The text of the message's bytes: the charset that MSH-18 names ("UNICODE UTF-8", "8859/1", "KS X 1001"), else
// UTF-8 when the bytes are valid UTF-8, else the locale's 8-bit encoding. Stops at a zero byte.
QString DecodeHL7Text(const QByteArray& bytes);
// Reads MSH and the first PID segment. Segments end at CR (LF and CR LF are taken too); fields, repetitions,
// components and subcomponents are cut with the separators of the message's own MSH, and PID fields are counted
// within the PID segment.
HL7_RECEIVED ReadHL7Message(const QByteArray& bytes);

// ---- order numbers ----
// The order number of an order received now: the local time as yyyyMMddhhmmsszzz without its first digit (16
// digits), moved past `last` (the number given before) so that two orders of one millisecond differ.
QString NextHL7ApplyNo(const QDateTime& now, const QString& last);

// ---- acknowledgement ----
enum class HL7AckCode { AA, AE, AR };
const char* HL7AckCodeText(HL7AckCode code);

// The sender of one acknowledgement: its own rules and who it says it is.
struct HL7AckInfo {
    HL7Flavor* rules = nullptr;            // owned
    QByteArray application = "ViriVedoza";
    QByteArray facility = "QMZTESK";
    // Loads folder + "segDefs" + extension and folder + "msgRules" + extension; rules stays null when they fail.
    HL7AckInfo(const QString& folder, const QString& extension);
    ~HL7AckInfo();
    HL7AckInfo(const HL7AckInfo&) = delete;
    HL7AckInfo& operator=(const HL7AckInfo&) = delete;
};

// The rules of HL7AckInfo kept between messages: loaded again only when a rule file was written, replaced, added or
// removed since (a stat of each per use), so an edit on disk serves the next message.
class HL7RuleCache {
public:
    HL7RuleCache(QString folder, QString extension);
    ~HL7RuleCache();
    HL7RuleCache(const HL7RuleCache&) = delete;
    HL7RuleCache& operator=(const HL7RuleCache&) = delete;
    // The rules as the files stand now (rules null when they fail to load, as HL7AckInfo).
    const HL7AckInfo& Current();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// A new message holding the acknowledgement of the received message: MSH (|, ^~\&, application, facility, ACK,
// the 12-digit local time, P, 2.3.1), MSA (code, the received MSH-10, text when not empty). Null without rules.
// The caller frees it with HL7FreeMsg.
HL7Msg* BuildHL7Ack(const HL7AckInfo& info, const HL7_RECEIVED& received, HL7AckCode code, const QString& text,
                    const QDateTime& now);
// The message's wire text (at most 16383 bytes). When it cannot be written: "Message not initialized" or the
// library's text for the failure, with *ok false.
QByteArray GetHL7WireText(HL7Msg* msg, bool* ok = nullptr);
// The same acknowledgement written without the library (its rule files are missing or could not write it).
QByteArray MinimalHL7Ack(const HL7_RECEIVED& received, HL7AckCode code, const QString& text, const QDateTime& now);
