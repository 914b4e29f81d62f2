#include "IniFile.h"

#include "Encoding.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QFileInfo>
#include <QSaveFile>

#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

namespace tz::IniFile {
namespace {

struct Doc {
    QStringList lines;
    TextFileKind kind = TextFileKind::Ansi;
    QString eol = QStringLiteral("\r\n");
    bool finalEol = true;
    // An 8-bit file that is not in the locale's encoding (one written on another system) is edited byte for byte:
    // each line holds one character per byte, so lines we do not change are written back unchanged.
    bool raw = false;
};

// Text of the program -> text of the document, and back.
QString ToDoc(bool raw, const QString& s)
{
    return raw ? QString::fromLatin1(UnicodeToLocal(s)) : s;
}

QString FromDoc(bool raw, const QString& s)
{
    return raw ? LocalToUnicode(s.toLatin1()) : s;
}

QString ToDoc(const Doc& doc, const QString& s)
{
    return ToDoc(doc.raw, s);
}

QString FromDoc(const Doc& doc, const QString& s)
{
    return FromDoc(doc.raw, s);
}

std::atomic<std::uint64_t> g_fileReads{0};

bool LoadDoc(const QString& path, Doc& doc)
{
    ++g_fileReads;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = f.readAll();
    QString text = DecodeTextFile(bytes, &doc.kind);
    if (doc.kind == TextFileKind::Ansi && UnicodeToLocal(text) != bytes) {
        doc.raw = true;
        text = QString::fromLatin1(bytes);
    }
    doc.eol = text.contains(QLatin1String("\r\n")) || !text.contains(QLatin1Char('\n')) ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QString norm = text;
    norm.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    norm.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    doc.finalEol = norm.isEmpty() || norm.endsWith(QLatin1Char('\n'));
    if (norm.endsWith(QLatin1Char('\n')))
        norm.chop(1);
    doc.lines = norm.isEmpty() ? QStringList() : norm.split(QLatin1Char('\n'));
    return true;
}

// Section name of a "[name]" line, or a null string for other lines.
QString SectionOf(const QString& line)
{
    const QString t = line.trimmed();
    if (!t.startsWith(QLatin1Char('[')))
        return QString();
    const qsizetype close = t.indexOf(QLatin1Char(']'));
    QString name = close < 0 ? t.mid(1) : t.mid(1, close - 1);
    name = name.trimmed();
    if (name.isNull())
        name = QStringLiteral("");
    return name;
}

bool SplitKey(const QString& line, QString* key, QString* value)
{
    const QString t = line.trimmed();
    if (t.isEmpty() || t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('[')))
        return false;
    const qsizetype eq = t.indexOf(QLatin1Char('='));
    if (eq < 0)
        return false;
    if (key)
        *key = t.left(eq).trimmed();
    if (value)
        *value = t.mid(eq + 1).trimmed();
    return true;
}

bool SameName(const QString& a, const QString& b)
{
    return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

// Names equal under SameName fold to the same text (Qt folds one code point to one, as its comparison does).
QString FoldName(const QString& name)
{
    return name.trimmed().toCaseFolded();
}

// [begin, end) line range of the first matching section's body; begin is the header line index.
bool FindSection(const Doc& doc, const QString& section, qsizetype* header, qsizetype* end)
{
    for (qsizetype i = 0; i < doc.lines.size(); ++i) {
        const QString name = SectionOf(doc.lines[i]);
        if (name.isNull() || !SameName(name, ToDoc(doc, section)))
            continue;
        qsizetype j = i + 1;
        while (j < doc.lines.size() && SectionOf(doc.lines[j]).isNull())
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
        if (SplitKey(doc.lines[i], &k, nullptr) && SameName(k, ToDoc(doc, key)))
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

bool SaveDoc(const QString& path, const Doc& doc)
{
    QString text = doc.lines.join(doc.eol);
    if (doc.finalEol && !doc.lines.isEmpty())
        text += doc.eol;
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = doc.raw ? text.toLatin1() : EncodeTextFile(text, doc.kind);
    if (f.write(bytes) != bytes.size())
        return false;
    return f.commit();
}

// Runs an edit of the document under both locks; a missing file starts empty.
template <typename Edit>
bool Modify(const QString& path, Edit edit)
{
    if (path.isEmpty())
        return false;
    std::lock_guard<std::mutex> guard(WriteMutex());
    DirLock lock(path);
    Doc doc;
    if (QFileInfo::exists(path) && !LoadDoc(path, doc))
        return false;
    if (!edit(doc))
        return true;
    return SaveDoc(path, doc);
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
    // Windows returns the 32-bit pattern; a value beyond INT_MAX wraps as it does there.
    const auto u = static_cast<quint32>(n);
    return neg ? -static_cast<int>(u) : static_cast<int>(u);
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
    if (line < 0 || !SplitKey(doc.lines[line], nullptr, &v))
        return def;
    return FromDoc(doc, Unquote(v));
}

int ReadInt(const QString& path, const QString& section, const QString& key, int def)
{
    return ParseInt(ReadString(path, section, key, QString()), def);
}

bool WriteString(const QString& path, const QString& section, const QString& key, const QString& value)
{
    // A line break would end the entry early and turn the rest of the text into other keys or sections; a
    // reader gets only the first line anyway, so only that is written. Names with a line break are refused.
    static const QRegularExpression lineBreak(QStringLiteral("[\r\n]"));
    if (section.contains(lineBreak) || key.contains(lineBreak))
        return false;
    const qsizetype cut = value.indexOf(lineBreak);
    const QString oneLine = cut < 0 ? value : value.left(cut);
    return Modify(path, [&](Doc& doc) {
        const QString line = ToDoc(doc, key.trimmed()) + QLatin1Char('=') + ToDoc(doc, oneLine);
        qsizetype h = 0, e = 0;
        if (!FindSection(doc, section, &h, &e)) {
            doc.lines << QLatin1Char('[') + ToDoc(doc, section.trimmed()) + QLatin1Char(']') << line;
            doc.finalEol = true;
            return true;
        }
        qsizetype lastContent = h;
        for (qsizetype i = h + 1; i < e; ++i) {
            QString k;
            if (SplitKey(doc.lines[i], &k, nullptr) && SameName(k, ToDoc(doc, key))) {
                const QString oldLine = doc.lines[i];
                const qsizetype eq = oldLine.indexOf(QLatin1Char('='));
                doc.lines[i] = oldLine.left(eq).trimmed() + QLatin1Char('=') + ToDoc(doc, oneLine);
                return true;
            }
            if (!doc.lines[i].trimmed().isEmpty())
                lastContent = i;
        }
        doc.lines.insert(lastContent + 1, line);
        if (lastContent + 2 >= doc.lines.size())
            doc.finalEol = true;
        return true;
    });
}

bool DeleteKey(const QString& path, const QString& section, const QString& key)
{
    if (!QFileInfo::exists(path))
        return true;
    return Modify(path, [&](Doc& doc) {
        qsizetype h = 0, e = 0;
        if (!FindSection(doc, section, &h, &e))
            return false;
        const qsizetype line = FindKeyLine(doc, h, e, key);
        if (line >= 0)
            doc.lines.removeAt(line);
        return line >= 0;
    });
}

bool DeleteSection(const QString& path, const QString& section)
{
    if (!QFileInfo::exists(path))
        return true;
    return Modify(path, [&](Doc& doc) {
        qsizetype h = 0, e = 0;
        if (!FindSection(doc, section, &h, &e))
            return false;
        doc.lines.remove(h, e - h);
        return true;
    });
}

QStringList SectionNames(const QString& path)
{
    Doc doc;
    QStringList out;
    if (!LoadDoc(path, doc))
        return out;
    for (const QString& l : std::as_const(doc.lines)) {
        const QString name = SectionOf(l);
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
        if (SplitKey(doc.lines[i], &k, &v))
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
    Doc doc;
    if (!LoadDoc(path, doc))
        return false;
    m_raw = doc.raw;
    // Null before the first section and inside a repeated one; sections are added only at a header, where it is set
    // afresh, so the pointer never outlives an insertion.
    QHash<QString, QString>* current = nullptr;
    for (const QString& line : std::as_const(doc.lines)) {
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
    const auto s = m_sections.constFind(FoldName(ToDoc(m_raw, section)));
    if (s == m_sections.cend())
        return nullptr;
    const auto k = s->constFind(FoldName(ToDoc(m_raw, key)));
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
    return Modify(path, [&](Doc& doc) {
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
