/*
 * Turns the values typed at registration into the texts to store, and checks them, with functions
 * that keep no state between calls. The joining functions do not judge their input: a birth date
 * is first joined and then tested, and the test refuses what came out short. The mobile phone is
 * built by the home phone's rule, and the search for a forbidden character walks the same list
 * that ForbiddenChartCharacters gives out. Failure is told by the returned value alone: false, -1,
 * a null QChar or an empty text.
 */
#include "RegistrationRules.h"

#include "DbBackend.h"
#include "FileUtil.h"

#include <algorithm>
#include <set>

namespace reg {

QString MakeOrderNumber(const QDateTime& t)
{
    const QDate d = t.date();
    const QTime h = t.time();
    const QString full = QString::asprintf("%04d%02d%02d%02d%02d%02d%03d", d.year(), d.month(), d.day(), h.hour(),
                                           h.minute(), h.second(), h.msec());
    // The mask gives 4 + 5 * 2 + 3 = 17 digits for a four-digit year, so 16 from the right drop
    // just the first. The time is the only source: two calls within one millisecond give the same
    // number.
    return full.right(16);
}

QString ZeroFillChartNumber(const QString& chartNo, bool on, int digits)
{
    // The size test also keeps the repeat count below positive: with digits 8, "123" gets 8 - 3 =
    // 5 zeros.
    if (!on || chartNo.size() >= digits)
        return chartNo;
    return QString(digits - chartNo.size(), QLatin1Char('0')) + chartNo;
}

QString JoinBirthDate(const QString& year, const QString& month, const QString& day)
{
    // An empty part stays empty, so "1990", "3", "" gives "199003", which is too short for
    // IsAcceptableBirthDate.
    auto pad = [](const QString& s) { return s.size() == 1 ? QLatin1Char('0') + s : s; };
    return year + pad(month) + pad(day);
}

bool IsAcceptableBirthDate(const QString& birthDate)
{
    // The length is settled first because the slices below take fixed places: four for the year,
    // two each for month and day.
    if (birthDate.size() != 8 || ParseLeadingInt(birthDate) == 0)
        return false;
    // isDigit also accepts the digits of other scripts, which lie above '9'; the second test
    // leaves only 0 to 9.
    for (QChar c : birthDate)
        if (!c.isDigit() || c.unicode() > '9')
            return false;
    // A date the calendar does not have (month 13, 31 February) would be stored and shown as typed.
    return QDate(birthDate.left(4).toInt(), birthDate.mid(4, 2).toInt(), birthDate.right(2).toInt()).isValid();
}

QString NormalizeAddress(const QString& address)
{
    QString s = address;
    s.replace(QLatin1Char('\''), QLatin1Char('`'));
    // Line breaks go before the double blanks, so a blank made from a break merges with a typed
    // one beside it: "A \r\nB" becomes "A  B" and then "A B".
    s.replace(QLatin1String("\r\n"), QLatin1String(" "));
    s.replace(QLatin1String("  "), QLatin1String(" "));
    return s;
}

QString JoinHomePhone(const QString& area, const QString& middle, const QString& last)
{
    QString s = area;
    if (!middle.isEmpty())
        s += QLatin1Char('-') + middle;
    if (!last.isEmpty())
        s += QLatin1Char('-') + last;
    return s;
}

QString JoinMobilePhone(const QString& prefix, const QString& middle, const QString& last)
{
    // The home rule would turn "010", "1234", "" into "010-1234"; a mobile number without its end
    // is dropped whole.
    if (last.isEmpty())
        return QString();
    return JoinHomePhone(prefix, middle, last);
}

QStringList SplitPhone(const QString& phone)
{
    const QStringList parts = phone.split(QLatin1Char('-'));
    // Either way the result has three entries, so a caller may index them without asking for the
    // size.
    if (parts.size() == 3)
        return parts;
    return {QString(), QString(), QString()};
}

QString ForbiddenChartCharacters()
{
    return QStringLiteral("\\/:*?\"<>| ");
}

QChar FirstForbiddenChartCharacter(const QString& text)
{
    // The outer loop runs over the forbidden characters, not the text, so "a b/c" reports the
    // slash although the blank stands earlier.
    for (QChar c : ForbiddenChartCharacters())
        if (text.contains(c))
            return c;
    return QChar();
}

QString ForbiddenCharacterMessage(const QString& languageValue)
{
    const bool korea = languageValue == QLatin1String("KOREA");
    const QString first = korea ? QStringLiteral("[ERR-103] 차트번호에는 다음 문자를 사용할 수 없습니다.")
                                : QStringLiteral("[ERR-103] The following characters can not be used for the Chart number.");
    return first + QStringLiteral("\r\n \\ / : * ? \" < > | ") + (korea ? QStringLiteral("공백") : QStringLiteral("space"));
}

bool IsValidResidentNumber(const QString& number)
{
    if (number.size() != 13)
        return false;
    int d[13];
    for (int i = 0; i < 13; ++i) {
        const QChar c = number[i];
        d[i] = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ? c.unicode() - '0' : 0;
    }
    static const int kWeights[12] = {2, 3, 4, 5, 6, 7, 8, 9, 2, 3, 4, 5};
    int sum = 0;
    for (int i = 0; i < 12; ++i)
        sum += d[i] * kWeights[i];
    // The % 10 keeps the check digit to one place: remainder 0 gives 11 % 10 = 1, remainder 1
    // gives 10 % 10 = 0. Thirteen zeros therefore fail, as sum 0 expects 1.
    int expected;
    if (d[6] >= 5 && d[6] <= 8) {
        if ((d[7] * 10 + d[8]) % 2 != 0)
            return false;
        // Two is added after the first % 10, so a second one is needed: remainder 2 gives 9, then
        // 11, then 1.
        expected = ((11 - sum % 11) % 10 + 2) % 10;
    } else {
        expected = (11 - sum % 11) % 10;
    }
    return d[12] == expected;
}

QString NextFreeChartNumber(const QStringList& ids)
{
    // Every number that reads alike counts once, so the walk below meets each value a single time and the gap it
    // finds is really free.
    std::set<long long> used;
    for (const QString& id : ids) {
        if (id.size() != 8)
            continue;
        const long long n = ParseLeadingInt(id);
        if (n > 0)
            used.insert(n);
    }
    long long next = 1;
    // The set is sorted, so the first value unlike next marks the gap. With 1 and 3 in use, 1
    // moves next to 2 and 3 ends the walk: "00000002". Without usable ids the result is
    // "00000001".
    for (long long n : used) {
        if (n != next)
            break;
        ++next;
    }
    return QString::asprintf("%08lld", next);
}

QString AgeOnDay(const QString& birthDate, const QDate& today)
{
    return birthDate.size() == 8 ? GetAgeFromBirthDate(birthDate, today) : QString();
}

int YearEntryForResidentNumber(const QStringList& yearEntries, const QString& firstPart)
{
    if (firstPart.size() < 2)
        return -1;
    const QString yy = firstPart.left(2);
    const int limit = std::min<int>(100, int(yearEntries.size()));
    // From 30 up the ending alone decides and the first match wins; below 30 the century is fixed,
    // so "05" finds "2005" but not "1905".
    if (ParseLeadingInt(yy) >= 30) {
        for (int i = 0; i < limit; ++i)
            if (yearEntries[i].right(2) == yy)
                return i;
        return -1;
    }
    const QString year = QStringLiteral("20") + yy;
    for (int i = 0; i < limit; ++i)
        if (yearEntries[i] == year)
            return i;
    return -1;
}

int SexEntryForResidentNumber(const QString& secondPart)
{
    if (secondPart.isEmpty())
        return -1;
    // Only the first character counts, so the entry can be chosen before the rest is typed.
    switch (secondPart[0].unicode()) {
    case '1': case '3': case '5': case '7':
        return 0;
    case '2': case '4': case '6': case '8':
        return 1;
    default:
        return -1;
    }
}

QString TwoDigitBoxText(int selectedIndex, const QString& typed)
{
    if (selectedIndex >= 0)
        return QString::asprintf("%02d", selectedIndex + 1);
    return typed.size() == 1 ? QLatin1Char('0') + typed : typed;
}

}  // namespace reg
