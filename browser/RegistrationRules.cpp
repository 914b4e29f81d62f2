#include "RegistrationRules.h"

namespace reg {
QString MakeOrderNumber(const QDateTime&) { return {}; }
QString ZeroFillChartNumber(const QString& chartNo, bool, int) { return chartNo; }
QString JoinBirthDate(const QString& y, const QString& m, const QString& d) { return y + m + d; }
bool IsAcceptableBirthDate(const QString&) { return false; }
QString NormalizeAddress(const QString& a) { return a; }
QString JoinHomePhone(const QString&, const QString&, const QString&) { return {}; }
QString JoinMobilePhone(const QString&, const QString&, const QString&) { return {}; }
QStringList SplitPhone(const QString&) { return {QString(), QString(), QString()}; }
QString ForbiddenChartCharacters() { return QStringLiteral("\\/:*?\"<>| "); }
QChar FirstForbiddenChartCharacter(const QString&) { return QChar(); }
QString ForbiddenCharacterMessage(const QString&) { return {}; }
bool IsValidResidentNumber(const QString&) { return false; }
QString NextFreeChartNumber(const QStringList&) { return {}; }
QString AgeOnDay(const QString&, const QDate&) { return {}; }
int YearEntryForResidentNumber(const QStringList&, const QString&) { return -1; }
int SexEntryForResidentNumber(const QString&) { return -1; }
QString TwoDigitBoxText(int, const QString& typed) { return typed; }
}  // namespace reg
