/*
 * Turns the program's arguments back into one line and reads parts of it by blank-separated field,
 * by key or by position. Searches run in a lower-cased copy while results are cut from the
 * original, so both must have the same length.
 */
#include "CommandLine.h"

namespace bridge {

// Each pair of blanks becomes one, not each run: three blanks leave two and four also leave two.
QString ReduceBlankPairs(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == QLatin1Char(' ') && i + 1 < text.size() && text[i + 1] == QLatin1Char(' '))
            ++i;
    }
    return out;
}

CommandLine::CommandLine(const QString& program, const QStringList& arguments)
    : m_program(program), m_arguments(arguments)
{
    // The blank after the program takes part in the pairing, as it does in a line written out whole.
    const QString reduced = ReduceBlankPairs(QStringLiteral("X ") + arguments.join(QLatin1Char(' ')));
    m_line = reduced.mid(2);
    m_lower = m_line.toLower();
    if (m_lower.size() != m_line.size())
        m_lower = m_line;  // a case mapping that changes lengths would break the positions
    m_fields = m_line.split(QLatin1Char(' '));
}

QString CommandLine::Whole() const
{
    return m_arguments.isEmpty() ? m_program : m_program + QLatin1Char(' ') + m_arguments.join(QLatin1Char(' '));
}

QString CommandLine::Field(int n) const
{
    if (n == 0)
        return m_program;
    // Fields count from 1; one beyond the end is empty.
    return n - 1 < m_fields.size() ? m_fields[n - 1] : QString();
}

QString CommandLine::TextAfter(const QString& lowerPrefix) const
{
    const qsizetype at = m_lower.indexOf(lowerPrefix);
    return at < 0 ? QString() : m_line.mid(at + lowerPrefix.size());
}

QString CommandLine::TextBetween(const QString& lowerPrefix, const QString& lowerEnd) const
{
    const qsizetype at = m_lower.indexOf(lowerPrefix);
    if (at < 0)
        return QString();
    const qsizetype from = at + lowerPrefix.size();
    const qsizetype end = m_lower.indexOf(lowerEnd, from);
    // Without the end text the value runs to the end of the line.
    return end < 0 ? m_line.mid(from) : m_line.mid(from, end - from);
}

QString CommandLine::SearchResultFile() const
{
    const QString word = Word();
    const qsizetype at = m_lower.indexOf(word);
    if (word.isEmpty() || at < 0)
        return QString();
    return m_line.mid(at + word.size() + 1 + Argument().size() + 1);
}

void CommandLine::DownloadTarget(QString* folder, QString* fileName) const
{
    const QString word = Word();
    const qsizetype at = m_lower.indexOf(word);
    // With a 4-character word at the start and a 3-character argument, from is 9: "word arg /out
    // dir x.jpg" gives the folder "/out dir" and the file "x.jpg".
    const qsizetype from = at < 0 ? m_line.size() : at + word.size() + 1 + Argument().size() + 1;
    const qsizetype lastBlank = m_line.lastIndexOf(QLatin1Char(' '));
    *folder = lastBlank > from ? m_line.mid(from, lastBlank - from) : QString();
    *fileName = lastBlank < 0 ? QString() : m_line.mid(lastBlank + 1);
}

QString CommandLine::ColonField(int n) const
{
    if (n <= 0)
        return QString();
    const QStringList parts = m_line.split(QLatin1Char(':'));
    return n - 1 < parts.size() ? parts[n - 1] : QString();
}

QString SlashDateToYmd(const QString& date)
{
    // Month comes first: "3/7/1985" gives "19850307". Without a year, "3/7" gives "0307".
    const QStringList parts = date.split(QLatin1Char('/'));
    const auto two = [](const QString& s) { return QStringLiteral("%1").arg(s.trimmed().toInt(), 2, 10, QLatin1Char('0')); };
    return parts.value(2) + two(parts.value(0)) + two(parts.value(1));
}

} // namespace bridge
