/*
 * Joins a study's separate date and time texts into one date-time text, checking the date strictly
 * and taking as many time digits as it can.
 */
#include "MssqlSchema.h"

namespace {
bool AllDigits(const QString& text)
{
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}
} // namespace

QString MssqlStudyDateTime(const QString& date, const QString& time)
{
    if (date.size() != 8 || !AllDigits(date))
        return date + time;
    QString digits;
    for (const QChar c : time) {
        if (c == QLatin1Char(':'))
            continue;
        if (c < QLatin1Char('0') || c > QLatin1Char('9') || digits.size() == 6)
            break;
        digits += c;
    }
    // A time of "0930" becomes "093000" and gives 09:30:00; an empty one gives 00:00:00.
    digits = digits.leftJustified(6, QLatin1Char('0'));
    return QStringLiteral("%1-%2-%3 %4:%5:%6")
        .arg(date.left(4), date.mid(4, 2), date.mid(6, 2), digits.left(2), digits.mid(2, 2), digits.mid(4, 2));
}
