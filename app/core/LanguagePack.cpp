/*
 * Keeps the interface texts of the selected language with the English ones as a fallback. Both
 * come from pack files in the program's resources, which Parse turns into a hash keyed by section
 * and index. The single instance loads English when it is first used; Select swaps in another
 * language, and Text looks there first and then in English. One mutex guards the selection and its
 * texts.
 */
#include "LanguagePack.h"

#include "AppConfig.h"

#include <QFile>
#include <QStringList>

// Q_INIT_RESOURCE must be expanded outside any namespace, hence this function at file scope. It
// registers resources that the linker could otherwise drop from a static library, so it has to run
// before the first LoadFile.
static void InitLangResources()
{
    Q_INIT_RESOURCE(lang);
}

namespace tz {

LanguagePack& LanguagePack::Instance()
{
    static LanguagePack pack;
    return pack;
}

LanguagePack::LanguagePack()
{
    InitLangResources();
    m_english = LoadFile(QStringLiteral("USA"));
}

QString LanguagePack::ResourcePath(const QString& languageName)
{
    return QStringLiteral(":/tz/lang/") + languageName + QStringLiteral(".lng");
}

// Both halves pass through quint32 so that a negative index is not sign-extended over the section.
// Section 2, index 5 gives 0x0000000200000005.
static quint64 KeyOf(int section, int index)
{
    return (static_cast<quint64>(static_cast<quint32>(section)) << 32) | static_cast<quint32>(index);
}

QHash<quint64, QString> LanguagePack::Parse(const QString& content)
{
    QHash<quint64, QString> out;
    bool haveSection = false;
    int section = 0;
    const QStringList lines = content.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString t = line.trimmed();
        if (t.isEmpty() || t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('#')))
            continue;
        if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) {
            // A header that is not a number clears haveSection, so the entries below it are
            // dropped until the next numeric header.
            section = t.mid(1, t.size() - 2).trimmed().toInt(&haveSection);
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        bool okIndex = false;
        // Only the first '=' separates, and the text keeps its blanks: "12 = a=b" is index 12 with
        // the text " a=b". A line that starts with '=' has no index and is skipped.
        const int index = eq > 0 ? line.left(eq).trimmed().toInt(&okIndex) : 0;
        if (!haveSection || !okIndex)
            continue;
        // Escapes: \n new line, \r carriage return, \t tab, \\ backslash; anything else stays as written.
        const QString raw = line.mid(eq + 1);
        QString text;
        text.reserve(raw.size());
        // Each escape consumes both characters, so a doubled backslash followed by n yields a
        // backslash and an n, not a new line. A lone backslash at the end of the line is kept.
        for (qsizetype i = 0; i < raw.size(); ++i) {
            if (raw[i] == QLatin1Char('\\') && i + 1 < raw.size()) {
                const QChar n = raw[i + 1];
                if (n == QLatin1Char('n')) { text += QLatin1Char('\n'); ++i; continue; }
                if (n == QLatin1Char('r')) { text += QLatin1Char('\r'); ++i; continue; }
                if (n == QLatin1Char('t')) { text += QLatin1Char('\t'); ++i; continue; }
                if (n == QLatin1Char('\\')) { text += QLatin1Char('\\'); ++i; continue; }
            }
            text += raw[i];
        }
        const quint64 key = KeyOf(section, index);
        // The first entry wins when a section and index occur twice.
        if (!out.contains(key))
            out.insert(key, text);
    }
    return out;
}

QHash<quint64, QString> LanguagePack::LoadFile(const QString& languageName)
{
    QFile f(ResourcePath(languageName));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return Parse(QString::fromUtf8(f.readAll()));
}

void LanguagePack::Select(int languageIndex)
{
    const QString name = GetLanguageName(languageIndex);
    // The file is read and parsed before the lock is taken, so calls to Text wait only for the
    // swap.
    QHash<quint64, QString> texts = name.isEmpty() ? QHash<quint64, QString>() : LoadFile(name);
    std::lock_guard<std::mutex> g(m_mutex);
    m_selected = name.isEmpty() ? m_selected : languageIndex;
    if (!name.isEmpty())
        m_texts = std::move(texts);
}

int LanguagePack::Selected() const
{
    std::lock_guard<std::mutex> g(m_mutex);
    return m_selected;
}

QString LanguagePack::Text(int section, int index) const
{
    const quint64 key = KeyOf(section, index);
    std::lock_guard<std::mutex> g(m_mutex);
    auto it = m_texts.constFind(key);
    // An entry that is present but empty counts as untranslated and falls through to English. A
    // key missing there too gives an empty string.
    if (it != m_texts.constEnd() && !it->isEmpty())
        return *it;
    return m_english.value(key);
}

} // namespace tz
