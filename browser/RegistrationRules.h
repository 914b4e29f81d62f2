#pragma once
// The registration form's rules on typed values, free of widgets and of the database: order numbers, chart
// numbers, birth dates, phones, addresses and the resident registration number.
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace reg {

// The order number of a registration at local time t: "%04d%02d%02d%02d%02d%02d%03d" without its first digit
// (16 digits; 2026-12-13 22:40:05.123 gives "0261213224005123").
QString MakeOrderNumber(const QDateTime& t);

// The chart number left-padded with '0' up to digits characters when on; a longer number, and any number when
// off, stays as it is.
QString ZeroFillChartNumber(const QString& chartNo, bool on, int digits);

// Year, month and day box texts joined, a month or day of one character given a leading "0".
QString JoinBirthDate(const QString& year, const QString& month, const QString& day);
// The joined birth date is eight digits of a real calendar date (month 1-12, a day the month has) whose year
// does not read as 0.
bool IsAcceptableBirthDate(const QString& birthDate);

// The address as stored: in one left-to-right pass each, every apostrophe becomes a backtick, every CR LF pair a
// blank, every pair of blanks one blank (so three blanks leave two).
QString NormalizeAddress(const QString& address);

// The home phone of the Korean layout: area, then "-" and the middle part when that is not empty, then "-" and
// the last part when that is not empty ("02", "", "5678" gives "02-5678"; "", "1234", "" gives "-1234").
QString JoinHomePhone(const QString& area, const QString& middle, const QString& last);
// The mobile phone of the Korean layout: as the home phone, but empty when the last part is empty.
QString JoinMobilePhone(const QString& prefix, const QString& middle, const QString& last);
// A stored phone of exactly three '-'-separated parts as its three parts; three empty texts otherwise.
QStringList SplitPhone(const QString& phone);

// The characters a chart number may not hold, in the order they are tested: \ / : * ? " < > | and the blank.
QString ForbiddenChartCharacters();
// The first forbidden character (in the order above) present in text; a null QChar when none is.
QChar FirstForbiddenChartCharacter(const QString& text);
// The ERR-103 message: the Korean text when the interface language value is exactly "KOREA", else the English.
QString ForbiddenCharacterMessage(const QString& languageValue);

// The resident registration number check: 13 characters whose last is the check digit of the other twelve
// (a non-digit counts as 0); a foreign resident's number (seventh digit 5 to 8) needs an even eighth-and-ninth
// pair and its own check digit.
bool IsValidResidentNumber(const QString& number);

// The lowest free chart number among the eight-character ones that read as a non-zero integer, as "%08d".
// Numbers that read alike (00000001 and 0000001A) count once; a number already in ids is never returned.
QString NextFreeChartNumber(const QStringList& ids);

// Whole years from an eight-character birth date to today, never below 0, as decimal text; empty when the date
// is not eight characters long.
QString AgeOnDay(const QString& birthDate, const QDate& today);

// The year entry a resident number's first two characters select among the year box's entries (newest first,
// only the first 100 looked at): YY of 30 or more the newest entry ending in YY, less "20" + YY. -1 when none.
int YearEntryForResidentNumber(const QStringList& yearEntries, const QString& firstPart);
// The sex entry of the second part's first character: 0 for 1, 3, 5, 7; 1 for 2, 4, 6, 8; -1 otherwise.
int SexEntryForResidentNumber(const QString& secondPart);

// A month or day box text as stored on leaving the box: "%02d" of a chosen entry (index >= 0) plus 1, else the
// typed text with a "0" put in front when it is one character long.
QString TwoDigitBoxText(int selectedIndex, const QString& typed);

}  // namespace reg
