/*
 * Takes HL7 messages from raw received bytes to a filled HL7_RECEIVED and builds the reply to send
 * back. Bytes gathered in MllpBlockReader come out as whole messages. ReadHL7Message decodes one
 * to text, turns it back into UTF-8 and cuts it with the separators its MSH declares. The result
 * feeds either BuildHL7Ack with GetHL7WireText, which need loaded rules, or MinimalHL7Ack, which
 * needs none; FrameMllp wraps the wire text. State lives in the reader's buffer and overflow flag
 * and in HL7RuleCache, while the parsing functions keep nothing between calls.
 */
#include "HL7Intake.h"

#include "Encoding.h"
#include "FileStamp.h"
#include "FileUtil.h"
#include "HL7.h"
#include "Paths.h"

#include <QStringDecoder>

#include <vector>

namespace {

constexpr char kStartBlock = 0x0B;
constexpr char kEndBlock = 0x1C;
constexpr char kCarriageReturn = 0x0D;

// CR counts as blank, so stray line ends before or between blocks do not make a framed connection
// look unframed.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Returns b.size() when all bytes are blank or there are none, so callers must compare with the
// size before indexing.
qsizetype FirstNonBlank(const QByteArray& b)
{
    qsizetype i = 0;
    while (i < b.size() && IsBlank(b[i]))
        ++i;
    return i;
}

} // namespace

QByteArray FrameMllp(const QByteArray& text)
{
    QByteArray frame;
    // The 3 covers the start byte and the two end bytes. The text goes in unescaped, so it must
    // not contain 0x1C 0x0D itself: a reader such as NextFramed would end the block there.
    frame.reserve(text.size() + 3);
    frame += kStartBlock;
    frame += text;
    frame += kEndBlock;
    frame += kCarriageReturn;
    return frame;
}

bool MllpBlockReader::IsEmpty() const { return FirstNonBlank(m_buffer) == m_buffer.size(); }

bool MllpBlockReader::HasUnframed() const
{
    const qsizetype i = FirstNonBlank(m_buffer);
    return i < m_buffer.size() && m_buffer[i] != kStartBlock;
}

bool MllpBlockReader::HasPartialBlock() const
{
    const qsizetype i = FirstNonBlank(m_buffer);
    return i < m_buffer.size() && m_buffer[i] == kStartBlock;
}

// Call repeatedly until it returns false, since one Append may bring several blocks. False leaves
// the buffer and *message untouched, so an incomplete block simply waits for more bytes.
bool MllpBlockReader::NextFramed(QByteArray* message)
{
    const qsizetype start = FirstNonBlank(m_buffer);
    if (start >= m_buffer.size() || m_buffer[start] != kStartBlock)
        return false;
    const qsizetype end = m_buffer.indexOf(QByteArrayLiteral("\x1c\x0d"), start + 1);
    if (end < 0 || m_bOverflow)
        return false;
    // The length leaves out the framing: for 0x0B 'A' 'B' 0x1C 0x0D, start is 0 and end is 3,
    // giving 2 bytes of message and 5 removed. Once m_bOverflow is set nothing here clears it, so
    // this reader gives out no further message.
    if (end - start - 1 > m_max) {
        m_bOverflow = true;
        return false;
    }
    *message = m_buffer.mid(start + 1, end - start - 1);
    m_buffer.remove(0, end + 2);
    return true;
}

// The buffer alone cannot show that an unframed message is complete, so the caller decides when
// the sender has ended; calling earlier would hand out a truncated message. Leading blanks are
// dropped and do not count towards the limit, trailing ones stay and do.
bool MllpBlockReader::TakeUnframed(QByteArray* message)
{
    if (!HasUnframed() || m_bOverflow)
        return false;
    if (m_buffer.size() - FirstNonBlank(m_buffer) > m_max) {
        m_bOverflow = true;
        return false;
    }
    *message = m_buffer.mid(FirstNonBlank(m_buffer));
    m_buffer.clear();
    return true;
}

// ---- reading a message ----

namespace {

// The bytes up to the first zero byte.
QByteArray UpToZero(const QByteArray& bytes)
{
    const qsizetype zero = bytes.indexOf('\0');
    return zero < 0 ? bytes : bytes.left(zero);
}

// Segments of wire text: CR ends one; LF and CR LF (senders that write lines) too; empty ones are dropped.
std::vector<QByteArray> SplitSegments(const QByteArray& text)
{
    std::vector<QByteArray> segments;
    QByteArray cur;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            // Dropping empty pieces is what makes CR LF act as one segment end: the CR closes the
            // segment and the LF finds nothing collected.
            if (!cur.isEmpty())
                segments.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.isEmpty())
        segments.push_back(cur);
    return segments;
}

// The defaults stand for encoding characters that a short MSH-2 leaves out.
struct Separators {
    char field = '|';
    char component = '^';
    char repetition = '~';
    char escape = '\\';
    char subcomponent = '&';
};

// The separators of an MSH segment; false when it is no usable MSH.
bool ReadSeparators(const QByteArray& msh, Separators* s, QString* why)
{
    if (!msh.startsWith("MSH") || msh.size() < 4) {
        *why = QStringLiteral("the message does not begin with an MSH segment");
        return false;
    }
    const char f = msh[3];
    const auto usable = [](char c) {
        // Accepts printable ASCII punctuation only. Bytes of 128 and above fail whether char is
        // signed (negative) or unsigned (above 126).
        return c > ' ' && c < 127 && !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
    };
    if (!usable(f)) {
        *why = QStringLiteral("MSH has no usable field separator");
        return false;
    }
    // The search starts after the separator at index 3. In "MSH|^~\&|APP" it finds index 8, so
    // MSH-2 is the 4 bytes from index 4; with no further separator the rest of the segment is
    // taken.
    const qsizetype end = msh.indexOf(f, 4);
    const QByteArray enc = msh.mid(4, end < 0 ? -1 : end - 4);
    if (enc.isEmpty() || enc.size() > 4) {
        *why = QStringLiteral("MSH-2 does not hold the encoding characters");
        return false;
    }
    for (char c : enc) {
        if (!usable(c) || c == f) {
            *why = QStringLiteral("MSH-2 does not hold the encoding characters");
            return false;
        }
    }
    // *s is written only after every check has passed, so a false return leaves the caller's
    // separators as they were.
    s->field = f;
    s->component = enc[0];
    if (enc.size() > 1)
        s->repetition = enc[1];
    if (enc.size() > 2)
        s->escape = enc[2];
    if (enc.size() > 3)
        s->subcomponent = enc[3];
    return true;
}

// Field n of a segment (MSH counts its field separator as field 1).
QByteArray FieldOf(const QByteArray& segment, int n, const Separators& s)
{
    const QList<QByteArray> parts = segment.split(s.field);
    const bool msh = segment.startsWith("MSH");
    if (msh && n == 1)
        return QByteArray(1, s.field);
    // Splitting "MSH|^~\&|APP" puts MSH-2 at index 1, hence n - 1; in "PID|1||123" PID-3 is at
    // index 3, hence n. A field past the segment's end reads as empty.
    const int index = msh ? n - 1 : n;
    return index >= 0 && index < parts.size() ? parts[index] : QByteArray();
}

// The first repetition's first component's first subcomponent.
QByteArray FirstPiece(const QByteArray& field, const Separators& s)
{
    // "123^^^H~456" gives "123". split returns at least one piece even for an empty field, so
    // first() has an element to return.
    return field.split(s.repetition).first().split(s.component).first().split(s.subcomponent).first();
}

// The value's text without control characters (a tab, an escape, a bell): names and chart numbers go on into
// files, hand-offs and DICOM headers where such a character breaks the format.
QString WithoutControls(const QByteArray& utf8)
{
    QString text = QString::fromUtf8(utf8);
    text.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    return text;
}

} // namespace

QString DecodeHL7Text(const QByteArray& raw)
{
    const QByteArray bytes = UpToZero(raw);
    // MSH-18 is ASCII in every charset it may name.
    Separators s;
    QString why;
    QByteArray charset;
    const std::vector<QByteArray> segments = SplitSegments(bytes);
    // The charset has to be found in the undecoded bytes, because it decides how they are decoded.
    // Without a usable MSH it stays empty and the UTF-8 attempt below applies.
    if (!segments.empty() && ReadSeparators(segments.front(), &s, &why))
        charset = FieldOf(segments.front(), 18, s).split(s.repetition).first().trimmed().toUpper();
    const char* iconvName = nullptr;
    if (charset == "UNICODE UTF-8")
        iconvName = "UTF-8";
    else if (charset == "8859/1")
        iconvName = "ISO-8859-1";
    else if (charset == "KS X 1001")
        iconvName = "EUC-KR";
    if (iconvName) {
        bool ok = false;
        const QString text = tz::ConvertFromCharset(bytes, iconvName, &ok);
        // A failed conversion falls through to the attempts below, so a wrongly declared charset
        // does not lose the message.
        if (ok)
            return text;
    }
    // Stateless makes a multi-byte character cut off at the end count as an error instead of being
    // held back for a next call, so hasError judges the whole input.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    return tz::LocalToUnicode(bytes);
}

HL7_RECEIVED ReadHL7Message(const QByteArray& bytes)
{
    HL7_RECEIVED r;
    // Cut on the text, so that a separator byte inside a multi-byte character cannot split a field.
    const QString text = DecodeHL7Text(bytes);
    const QByteArray utf8 = text.toUtf8();
    const std::vector<QByteArray> segments = SplitSegments(utf8);
    Separators s;
    if (segments.empty()) {
        r.whyNot = QStringLiteral("the message is empty");
        return r;
    }
    // On failure whyNot holds the reason and isHL7 stays false; controlId stays empty, so an
    // acknowledgement built from this result has an empty MSA-2.
    if (!ReadSeparators(segments.front(), &s, &r.whyNot))
        return r;
    r.isHL7 = true;
    const QByteArray& msh = segments.front();
    r.controlId = QString::fromUtf8(FieldOf(msh, 10, s));
    r.messageType = QString::fromUtf8(FieldOf(msh, 9, s));
    for (const QByteArray& seg : segments) {
        // The character after "PID" must be the field separator, or the segment must end there, so
        // a longer name such as "PIDX" does not match.
        if (!(seg.startsWith("PID") && (seg.size() == 3 || seg[3] == s.field)))
            continue;
        r.hasPid = true;
        r.patient.PATIENT_ID = WithoutControls(FirstPiece(FieldOf(seg, 3, s), s)).trimmed();
        r.patient.PATIENT_NAME = WithoutControls(FirstPiece(FieldOf(seg, 5, s), s)).trimmed();
        r.patient.PATIENT_BIRTH_DATE = WithoutControls(FieldOf(seg, 7, s));
        r.patient.PATIENT_SEX = WithoutControls(FieldOf(seg, 8, s));
        r.patient.PATIENT_ADDR = WithoutControls(FieldOf(seg, 11, s));
        break;
    }
    return r;
}

// ---- order numbers ----

QString NextHL7ApplyNo(const QDateTime& now, const QString& last)
{
    const QString stamp = GetDateTimeString(2, now).mid(1);
    bool ok = false;
    const qlonglong previous = last.toLongLong(&ok);
    // The stamp is used as it is when last is not a number, has another length or lies earlier. An
    // equal or later last, as after the clock was set back, leads to previous + 1.
    if (!ok || last.size() != stamp.size() || stamp.toLongLong() > previous)
        return stamp;
    // Padding restores the leading zero the number lost: last "0250304101112345" within the same
    // millisecond gives "0250304101112346", still 16 digits.
    return QStringLiteral("%1").arg(previous + 1, int(stamp.size()), 10, QLatin1Char('0'));
}

// ---- acknowledgement ----

const char* HL7AckCodeText(HL7AckCode code)
{
    switch (code) {
    case HL7AckCode::AA:
        return "AA";
    case HL7AckCode::AE:
        return "AE";
    case HL7AckCode::AR:
        return "AR";
    }
    // Reached only by a value outside the enumerators, for instance from a cast.
    return "AE";
}

HL7AckInfo::HL7AckInfo(const QString& folder, const QString& extension)
{
    // The folder gets a closing slash because the rule file names are appended to it directly; an
    // empty folder stays empty and so means the current directory.
    QString dir = folder;
    if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    rules = HL7Init(dir.toLocal8Bit().constData(), extension.toLocal8Bit().constData());
}

HL7AckInfo::~HL7AckInfo() { HL7FreeFlavor(rules); }

// What the loaded rules were built from: stamps[i] belongs to paths[i] and is the file's state as
// seen at the last Current().
struct HL7RuleCache::State {
    QString folder;
    QString extension;
    QString paths[2];
    tz::FileStamp stamps[2];
    std::unique_ptr<HL7AckInfo> info;
};

HL7RuleCache::HL7RuleCache(QString folder, QString extension) : m_state(std::make_unique<State>())
{
    State& s = *m_state;
    // The paths are built before the strings are moved into the state, as a moved-from string no
    // longer holds its value. They must name the same two files HL7AckInfo loads, or edits go
    // unnoticed.
    s.paths[0] = tz::JoinPath(folder, QStringLiteral("segDefs") + extension);
    s.paths[1] = tz::JoinPath(folder, QStringLiteral("msgRules") + extension);
    s.folder = std::move(folder);
    s.extension = std::move(extension);
}

HL7RuleCache::~HL7RuleCache() = default;

const HL7AckInfo& HL7RuleCache::Current()
{
    State& s = *m_state;
    bool same = bool(s.info);
    // Both stamps are refreshed even after the first one differs. They are taken before loading,
    // so a file written during the load differs at the next call and is loaded again. A failed
    // load is kept too, with null rules, until a stamp changes.
    for (int i = 0; i < 2; ++i) {
        const tz::FileStamp now = tz::FileStamp::Of(s.paths[i]);
        same = same && now == s.stamps[i];
        s.stamps[i] = now;
    }
    if (!same) {
        // This destroys the previous HL7AckInfo, so a reference from an earlier Current() must not
        // be used after a later call.
        s.info.reset();
        s.info = std::make_unique<HL7AckInfo>(s.folder, s.extension);
    }
    return *s.info;
}

namespace {

// A value as our acknowledgement may carry it: none of its separators, no segment end.
QByteArray AckValue(const QString& value)
{
    QByteArray v = value.toUtf8();
    // Replacing single bytes is fine in UTF-8, where bytes of multi-byte characters are all 128 or
    // above. "a|b" becomes "a b", with the length unchanged.
    for (char& c : v)
        if (c == '|' || c == '^' || c == '~' || c == '\\' || c == '&' || c == '\r' || c == '\n')
            c = ' ';
    return v;
}

QByteArray AckTimeStamp(const QDateTime& now) { return GetDateTimeString(8, now).toLatin1(); }

} // namespace

HL7Msg* BuildHL7Ack(const HL7AckInfo& info, const HL7_RECEIVED& received, HL7AckCode code, const QString& text,
                    const QDateTime& now)
{
    if (!info.rules)
        return nullptr;
    HL7Msg* msg = HL7Alloc(info.rules);
    if (!msg)
        return nullptr;
    const QByteArray stamp = AckTimeStamp(now);
    const QByteArray controlId = AckValue(received.controlId);
    const QByteArray note = AckValue(text);
    // Fields go into the segment inserted last, so each HL7InsertSeg must come before its own
    // fields; MSA-1 would otherwise land in MSH.
    HL7InsertSeg(msg, "MSH");
    HL7PutField(msg, "|", 1, 0);
    HL7PutField(msg, "^~\\&", 2, 0);
    HL7PutField(msg, info.application.constData(), 3, 0);
    HL7PutField(msg, info.facility.constData(), 4, 0);
    HL7AddComponent(msg, "ACK", 9, 0);
    // The time stamp stands in MSH-10, the field ReadHL7Message reads as controlId.
    HL7PutField(msg, stamp.constData(), 10, 0);
    HL7PutField(msg, "P", 11, 0);
    HL7PutField(msg, "2.3.1", 12, 0);
    HL7InsertSeg(msg, "MSA");
    HL7PutField(msg, HL7AckCodeText(code), 1, 0);
    HL7PutField(msg, controlId.constData(), 2, 0);
    if (!note.isEmpty())
        HL7PutField(msg, note.constData(), 3, 0);
    return msg;
}

QByteArray GetHL7WireText(HL7Msg* msg, bool* ok)
{
    // *ok starts false because failure texts come back through the same return value as wire text;
    // callers need ok to tell them apart before sending.
    if (ok)
        *ok = false;
    if (!msg || !*HL7CurrentSegName(msg))
        return QByteArrayLiteral("Message not initialized");
    QByteArray wire(16384, '\0');
    int length = 0;
    const int code = HL7ToWire(msg, wire.data(), int(wire.size()), &length);
    if (code != 0)
        return QByteArray(HL7ErrorText(msg, code));
    if (ok)
        *ok = true;
    wire.truncate(length);
    return wire;
}

QByteArray MinimalHL7Ack(const HL7_RECEIVED& received, HL7AckCode code, const QString& text, const QDateTime& now)
{
    // The five separators before ACK leave MSH-5 to MSH-8 empty and put it in MSH-9, as in
    // BuildHL7Ack. Names and version are written out here, so a change to either function or to
    // HL7AckInfo's defaults has to be made in both places.
    QByteArray wire = "MSH|^~\\&|ViriVedoza|QMZTESK|||||ACK|" + AckTimeStamp(now) + "|P|2.3.1\r";
    wire += "MSA|" + QByteArray(HL7AckCodeText(code)) + '|' + AckValue(received.controlId);
    const QByteArray note = AckValue(text);
    if (!note.isEmpty())
        wire += '|' + note;
    wire += '\r';
    return wire;
}
