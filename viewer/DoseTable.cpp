/*
 * Picks a dose text from an ini file: the type code names the section, ReadDoseTable fetches the
 * comma list, and DoseFromTableEntry selects the item by tube current.
 */
#include "DoseTable.h"

#include "IniFile.h"

#include <QRegularExpression>
#include <QStringList>

QString DoseTableSection(const QString& typeCode)
{
    if (typeCode == QLatin1String("03"))
        return QStringLiteral("Panorama");
    if (typeCode == QLatin1String("04"))
        return QStringLiteral("Cephalo_Normal");
    return {};
}

namespace {

// The leading integer of a text, as atoi reads it (0 when there is none).
int LeadingInt(const QString& text)
{
    // At most nine digits are captured, which keeps toInt within range.
    static const QRegularExpression re(QStringLiteral("^\\s*([+-]?\\d{1,9})"));
    const QRegularExpressionMatch m = re.match(text);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

}  // namespace

QString DoseFromTableEntry(const QString& entry, const QString& tubeCurrent)
{
    if (entry.contains(QLatin1Char('-')))
        return QStringLiteral("-");
    // "10" gives 6, the sixth item; text without a leading number gives -4 and so an empty result.
    const int n = LeadingInt(tubeCurrent) - 4;
    if (n < 1)
        return {};
    const QStringList items = entry.split(QLatin1Char(','));
    return n <= items.size() ? items[n - 1].trimmed() : QString();
}

QString ReadDoseTable(const QString& valueIniPath, const QString& section, const QString& key)
{
    return GetPrivateProfileString(section, key, QStringLiteral("-"), valueIniPath);
}
