#include "IniFile.h"

#include "Encoding.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

namespace tz::IniFile {
namespace {

// Blanks around names and values go, as QString::trimmed() takes them, except U+0085 and U+00A0: in a document
// held byte for byte those are the bytes 0x85 and 0xA0, which end many UTF-8 and CP949 characters (the last
// byte of "à" is 0xA0), and a trim would cut such a character in half.
QString Trim(const QString& s)
{
    auto blank = [](QChar c) { return c.isSpace() && c.unicode() != 0x85 && c.unicode() != 0xA0; };
    qsizetype begin = 0, end = s.size();
    while (begin < end && blank(s.at(begin)))
        ++begin;
    while (end > begin && blank(s.at(end - 1)))
        --end;
    return begin == 0 && end == s.size() ? s : s.mid(begin, end - begin);
}

// One line of a file and the break that ends it ("\r\n", "\n", a lone "\r", or none on a last line without one).
struct Line {
    QString text;
    QString eol;
};

struct Doc {
    QList<Line> lines;
    TextFileKind kind = TextFileKind::Ansi;
    // An 8-bit or UTF-8 file whose bytes are not valid in that encoding (one written on another system) is edited
    // byte for byte: each line holds one character per byte, so lines we do not change are written back unchanged.
    bool raw = false;

    // The break most lines end with; CR LF when none does (or on a tie with it).
    QString DominantEol() const
    {
        int crlf = 0, lf = 0, cr = 0;
        for (const Line& l : lines) {
            crlf += l.eol == QLatin1String("\r\n");
            lf += l.eol == QLatin1String("\n");
            cr += l.eol == QLatin1String("\r");
        }
        if (crlf >= lf && crlf >= cr)
            return QStringLiteral("\r\n");
        return lf >= cr ? QStringLiteral("\n") : QStringLiteral("\r");
    }

    // Lines are added after a line that ends the file without a break: it gets one first.
    void EndLastLine()
    {
        if (!lines.isEmpty() && lines.back().eol.isEmpty())
            lines.back().eol = DominantEol();
    }
};

// Text of the program -> text of the document, and back. A raw document holds one character per byte of the
// file's own encoding.
QString ToDoc(bool raw, TextFileKind kind, const QString& s)
{
    if (!raw)
        return s;
    return QString::fromLatin1(kind == TextFileKind::Utf8Bom ? s.toUtf8() : UnicodeToLocal(s));
}

QString FromDoc(bool raw, TextFileKind kind, const QString& s)
{
    if (!raw)
        return s;
    // A value may begin with U+FEFF, which the plain decoders take for a byte-order mark and drop.
    if (kind == TextFileKind::Utf8Bom || LocaleCharset() == "UTF-8")
        return QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom)(s.toLatin1());
    return LocalToUnicode(s.toLatin1());
}

QString ToDoc(const Doc& doc, const QString& s)
{
    return ToDoc(doc.raw, doc.kind, s);
}

QString FromDoc(const Doc& doc, const QString& s)
{
    return FromDoc(doc.raw, doc.kind, s);
}

std::atomic<std::uint64_t> g_fileReads{0};
thread_local QString t_lastWriteError;

void SetError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// Reads a file into lines. A file that is no text (see DetectTextFileKind) is not read at all, by reads and
// writes alike, so a write never mixes another form into it.
bool LoadDoc(const QString& path, Doc& doc, QString* error = nullptr)
{
    ++g_fileReads;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        SetError(error, QStringLiteral("cannot read %1: %2").arg(path, f.errorString()));
        return false;
    }
    const QByteArray bytes = f.readAll();
    QString why;
    if (!DetectTextFileKind(bytes, &doc.kind, &why)) {
        SetError(error, QStringLiteral("%1 is not a text file (%2); it is left unchanged").arg(path, why));
        return false;
    }
    QString text = DecodeTextFile(bytes, &doc.kind);
    if ((doc.kind == TextFileKind::Ansi || doc.kind == TextFileKind::Utf8Bom) && EncodeTextFile(text, doc.kind) != bytes) {
        doc.raw = true;
        text = QString::fromLatin1(bytes.mid(TextFileMark(doc.kind).size()));
    }
    doc.lines.clear();
    qsizetype begin = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        const qsizetype breakLength = c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n') ? 2 : 1;
        doc.lines.append(Line{text.mid(begin, i - begin), text.mid(i, breakLength)});
        i += breakLength - 1;
        begin = i + 1;
    }
    if (begin < text.size())
        doc.lines.append(Line{text.mid(begin), QString()});
    return true;
}

// Section name of a "[name]" line, or a null string for other lines.
QString SectionOf(const QString& line)
{
    const QString t = Trim(line);
    if (!t.startsWith(QLatin1Char('[')))
        return QString();
    const qsizetype close = t.indexOf(QLatin1Char(']'));
    QString name = close < 0 ? t.mid(1) : t.mid(1, close - 1);
    name = Trim(name);
    if (name.isNull())
        name = QStringLiteral("");
    return name;
}

bool SplitKey(const QString& line, QString* key, QString* value)
{
    const QString t = Trim(line);
    if (t.isEmpty() || t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('[')))
        return false;
    const qsizetype eq = t.indexOf(QLatin1Char('='));
    if (eq < 0)
        return false;
    if (key)
        *key = Trim(t.left(eq));
    if (value)
        *value = Trim(t.mid(eq + 1));
    return true;
}

bool SameName(const QString& a, const QString& b)
{
    return Trim(a).compare(Trim(b), Qt::CaseInsensitive) == 0;
}

// Names equal under SameName fold to the same text (Qt folds one code point to one, as its comparison does).
QString FoldName(const QString& name)
{
    return Trim(name).toCaseFolded();
}

// [begin, end) line range of the first matching section's body; begin is the header line index.
bool FindSection(const Doc& doc, const QString& section, qsizetype* header, qsizetype* end)
{
    for (qsizetype i = 0; i < doc.lines.size(); ++i) {
        const QString name = SectionOf(doc.lines[i].text);
        if (name.isNull() || !SameName(name, ToDoc(doc, section)))
            continue;
        qsizetype j = i + 1;
        while (j < doc.lines.size() && SectionOf(doc.lines[j].text).isNull())
            ++j;
        *header = i;
        *end = j;
        return true;
    }
    return false;
}

// Line index of the first matching key inside the body [header + 1, end), or -1.
qsizetype FindKeyLine(const Doc& doc, qsizetype header, qsizetype end, const QString& key)
{
    for (qsizetype i = header + 1; i < end; ++i) {
        QString k;
        if (SplitKey(doc.lines[i].text, &k, nullptr) && SameName(k, ToDoc(doc, key)))
            return i;
    }
    return -1;
}

QString Unquote(const QString& v)
{
    if (v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\'')) && v.back() == v.front())
        return v.mid(1, v.size() - 2);
    return v;
}

// Serialises writers of this process; the directory lock below serialises other processes.
std::mutex& WriteMutex()
{
    static std::mutex m;
    return m;
}

class DirLock {
public:
    explicit DirLock(const QString& path)
    {
        const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
        m_fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_EX);
    }
    ~DirLock()
    {
        if (m_fd >= 0) {
            ::flock(m_fd, LOCK_UN);
            ::close(m_fd);
        }
    }
    DirLock(const DirLock&) = delete;
    DirLock& operator=(const DirLock&) = delete;

private:
    int m_fd = -1;
};

bool SaveDoc(const QString& path, const Doc& doc, QString* error)
{
    QString text;
    for (const Line& l : doc.lines)
        text += l.text + l.eol;
    QByteArray bytes = doc.raw ? TextFileMark(doc.kind) + text.toLatin1() : EncodeTextFile(text, doc.kind);
    // The next read must find the form this one found: UTF-16 without a mark is known only by how its text looks,
    // which a written value can change (a control character, more zero bytes on the other side), so it gets its
    // mark then. A form that cannot keep the text (a NUL in an 8-bit file) is not written at all.
    TextFileKind readBack = doc.kind;
    if (!DetectTextFileKind(bytes, &readBack) || readBack != doc.kind) {
        const TextFileKind marked = doc.kind == TextFileKind::Utf16Le   ? TextFileKind::Utf16LeBom
                                    : doc.kind == TextFileKind::Utf16Be ? TextFileKind::Utf16BeBom
                                                                        : doc.kind;
        bytes = EncodeTextFile(text, marked);
        if (marked == doc.kind || !DetectTextFileKind(bytes, &readBack) || readBack != marked) {
            SetError(error, QStringLiteral("%1 is left unchanged: the value would make it unreadable as text").arg(path));
            return false;
        }
    }
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        SetError(error, QStringLiteral("cannot write %1: %2").arg(path, f.errorString()));
        return false;
    }
    if (f.write(bytes) != bytes.size() || !f.commit()) {
        SetError(error, QStringLiteral("cannot write %1: %2").arg(path, f.errorString()));
        return false;
    }
    return true;
}

// Runs an edit of the document under both locks; a missing file starts empty. The reason of a failure goes to
// *error and to LastWriteError().
template <typename Edit>
bool Modify(const QString& path, QString* error, Edit edit)
{
    QString why;
    const bool ok = [&] {
        if (path.isEmpty()) {
            why = QStringLiteral("no file named");
            return false;
        }
        std::lock_guard<std::mutex> guard(WriteMutex());
        DirLock lock(path);
        Doc doc;
        if (QFileInfo::exists(path) && !LoadDoc(path, doc, &why))
            return false;
        if (!edit(doc))
            return true;
        return SaveDoc(path, doc, &why);
    }();
    t_lastWriteError = ok ? QString() : why;
    SetError(error, ok ? QString() : why);
    return ok;
}

// Leading sign and digits of a value, as GetPrivateProfileInt reads them.
int ParseInt(const QString& v, int def)
{
    if (v.isEmpty())
        return def;
    qsizetype i = 0;
    bool neg = false;
    if (v[i] == QLatin1Char('-') || v[i] == QLatin1Char('+')) {
        neg = v[i] == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (i + 1 < v.size() && v[i] == QLatin1Char('0') && (v[i + 1] == QLatin1Char('x') || v[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    qint64 n = 0;
    for (; i < v.size(); ++i) {
        const int d = v[i].isDigit() ? v[i].digitValue()
                      : (base == 16 && QStringLiteral("abcdefABCDEF").contains(v[i])) ? v[i].toLower().unicode() - 'a' + 10
                                                                                        : -1;
        if (d < 0)
            break;
        n = n * base + d;
        if (n > 0xFFFFFFFFLL)
            n = 0xFFFFFFFFLL;
    }
    // Windows returns the 32-bit pattern; a value beyond INT_MAX wraps as it does there. The sign is applied to
    // the pattern, so "-2147483648" is INT_MIN without negating it.
    const auto u = static_cast<quint32>(n);
    return static_cast<int>(neg ? 0u - u : u);
}

} // namespace

QString ReadString(const QString& path, const QString& section, const QString& key, const QString& def)
{
    Doc doc;
    qsizetype h = 0, e = 0;
    if (!LoadDoc(path, doc) || !FindSection(doc, section, &h, &e))
        return def;
    const qsizetype line = FindKeyLine(doc, h, e, key);
    QString v;
    if (line < 0 || !SplitKey(doc.lines[line].text, nullptr, &v))
        return def;
    return FromDoc(doc, Unquote(v));
}

int ReadInt(const QString& path, const QString& section, const QString& key, int def)
{
    return ParseInt(ReadString(path, section, key, QString()), def);
}

bool WriteString(const QString& path, const QString& section, const QString& key, const QString& value, QString* error)
{
    // A line break would end the entry early and turn the rest of the text into other keys or sections; a
    // reader gets only the first line anyway, so only that is written. Names with a line break are refused.
    static const QRegularExpression lineBreak(QStringLiteral("[\r\n]"));
    if (section.contains(lineBreak) || key.contains(lineBreak)) {
        t_lastWriteError = QStringLiteral("a section or key name holds a line break");
        SetError(error, t_lastWriteError);
        return false;
    }
    const qsizetype cut = value.indexOf(lineBreak);
    const QString oneLine = cut < 0 ? value : value.left(cut);
    return Modify(path, error, [&](Doc& doc) {
        // Only the line written (and a line that gains a break because one is added after it) changes; it ends as
        // most lines of the file do.
        const QString eol = doc.DominantEol();
        const Line line{ToDoc(doc, Trim(key)) + QLatin1Char('=') + ToDoc(doc, oneLine), eol};
        qsizetype h = 0, e = 0;
        if (!FindSection(doc, section, &h, &e)) {
            doc.EndLastLine();
            doc.lines << Line{QLatin1Char('[') + ToDoc(doc, Trim(section)) + QLatin1Char(']'), eol} << line;
            return true;
        }
        qsizetype lastContent = h;
        for (qsizetype i = h + 1; i < e; ++i) {
            QString k;
            Line& current = doc.lines[i];
            if (SplitKey(current.text, &k, nullptr) && SameName(k, ToDoc(doc, key))) {
                const qsizetype eq = current.text.indexOf(QLatin1Char('='));
                current.text = Trim(current.text.left(eq)) + QLatin1Char('=') + ToDoc(doc, oneLine);
                if (!current.eol.isEmpty())
                    current.eol = eol;
                return true;
            }
            if (!Trim(current.text).isEmpty())
                lastContent = i;
        }
        if (doc.lines[lastContent].eol.isEmpty())
            doc.lines[lastContent].eol = eol;
        doc.lines.insert(lastContent + 1, line);
        return true;
    });
}

bool DeleteKey(const QString& path, const QString& section, const QString& key, QString* error)
{
    if (!QFileInfo::exists(path)) {
        t_lastWriteError.clear();
        SetError(error, QString());
        return true;
    }
    return Modify(path, error, [&](Doc& doc) {
        qsizetype h = 0, e = 0;
        if (!FindSection(doc, section, &h, &e))
            return false;
        const qsizetype line = FindKeyLine(doc, h, e, key);
        if (line >= 0)
            doc.lines.removeAt(line);
        return line >= 0;
    });
}

bool DeleteSection(const QString& path, const QString& section, QString* error)
{
    if (!QFileInfo::exists(path)) {
        t_lastWriteError.clear();
        SetError(error, QString());
        return true;
    }
    return Modify(path, error, [&](Doc& doc) {
        qsizetype h = 0, e = 0;
        if (!FindSection(doc, section, &h, &e))
            return false;
        doc.lines.remove(h, e - h);
        return true;
    });
}

QString LastWriteError()
{
    return t_lastWriteError;
}

QStringList SectionNames(const QString& path)
{
    Doc doc;
    QStringList out;
    if (!LoadDoc(path, doc))
        return out;
    for (const Line& l : std::as_const(doc.lines)) {
        const QString name = SectionOf(l.text);
        if (!name.isNull())
            out << FromDoc(doc, name);
    }
    return out;
}

QStringList SectionLines(const QString& path, const QString& section)
{
    Doc doc;
    qsizetype h = 0, e = 0;
    QStringList out;
    if (!LoadDoc(path, doc) || !FindSection(doc, section, &h, &e))
        return out;
    for (qsizetype i = h + 1; i < e; ++i) {
        QString k, v;
        if (SplitKey(doc.lines[i].text, &k, &v))
            out << FromDoc(doc, k + QLatin1Char('=') + v);
    }
    return out;
}

QStringList KeyNames(const QString& path, const QString& section)
{
    QStringList out;
    for (const QString& l : SectionLines(path, section))
        out << l.left(l.indexOf(QLatin1Char('=')));
    return out;
}

bool Contents::Load(const QString& path)
{
    m_sections.clear();
    m_raw = false;
    m_kind = TextFileKind::Ansi;
    Doc doc;
    if (!LoadDoc(path, doc))
        return false;
    m_raw = doc.raw;
    m_kind = doc.kind;
    // Null before the first section and inside a repeated one; sections are added only at a header, where it is set
    // afresh, so the pointer never outlives an insertion.
    QHash<QString, QString>* current = nullptr;
    for (const Line& l : std::as_const(doc.lines)) {
        const QString& line = l.text;
        const QString name = SectionOf(line);
        if (!name.isNull()) {
            const QString folded = FoldName(name);
            current = m_sections.contains(folded) ? nullptr : &m_sections[folded];
            continue;
        }
        QString k, v;
        if (!current || !SplitKey(line, &k, &v))
            continue;
        const QString folded = FoldName(k);
        if (!current->contains(folded))
            current->insert(folded, FromDoc(doc, Unquote(v)));
    }
    return true;
}

const QString* Contents::Find(const QString& section, const QString& key) const
{
    const auto s = m_sections.constFind(FoldName(ToDoc(m_raw, m_kind, section)));
    if (s == m_sections.cend())
        return nullptr;
    const auto k = s->constFind(FoldName(ToDoc(m_raw, m_kind, key)));
    return k == s->cend() ? nullptr : &*k;
}

bool Contents::Contains(const QString& section, const QString& key) const
{
    return Find(section, key) != nullptr;
}

QString Contents::String(const QString& section, const QString& key, const QString& def) const
{
    const QString* v = Find(section, key);
    return v ? *v : def;
}

int Contents::Int(const QString& section, const QString& key, int def) const
{
    const QString* v = Find(section, key);
    return ParseInt(v ? *v : QString(), def);
}

std::uint64_t FileReads()
{
    return g_fileReads.load();
}

Contents ReadAll(const QString& path)
{
    Contents c;
    c.Load(path);
    return c;
}

bool CreateUnicodeFile(const QString& path)
{
    return Modify(path, nullptr, [&](Doc& doc) {
        if (QFileInfo::exists(path))
            return false;
        doc.kind = TextFileKind::Utf16LeBom;
        return true;
    });
}

} // namespace tz::IniFile

QString GetPrivateProfileString(const QString& section, const QString& key, const QString& def, const QString& path)
{
    return tz::IniFile::ReadString(path, section, key, def.trimmed());
}

int GetPrivateProfileInt(const QString& section, const QString& key, int def, const QString& path)
{
    return tz::IniFile::ReadInt(path, section, key, def);
}

bool WritePrivateProfileString(const QString& section, const QString& key, const QString& value, const QString& path)
{
    if (key.isNull())
        return tz::IniFile::DeleteSection(path, section);
    if (value.isNull())
        return tz::IniFile::DeleteKey(path, section, key);
    return tz::IniFile::WriteString(path, section, key, value);
}
