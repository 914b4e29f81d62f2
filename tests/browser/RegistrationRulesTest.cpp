// The registration form's rules on typed values, checked without a widget or a database.
#include "RegistrationRules.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <gtest/gtest.h>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

QString U(const char* s)
{
    return QString::fromUtf8(s);
}

TEST(RegistrationRules, OrderNumberIsTheLocalTimeWithoutTheFirstDigitOfTheYear)
{
    const struct {
        QDate date;
        QTime time;
        const char* expected;
    } cases[] = {
        {QDate(2026, 12, 13), QTime(22, 40, 5, 123), "0261213224005123"},
        {QDate(2026, 1, 1), QTime(0, 0, 0, 0), "0260101000000000"},        // midnight
        {QDate(2026, 12, 13), QTime(22, 40, 5, 0), "0261213224005000"},    // ms 0 still three digits
        {QDate(2026, 3, 4), QTime(5, 6, 7, 8), "0260304050607008"},        // every field padded
        {QDate(2100, 2, 28), QTime(12, 0, 0, 7), "1000228120000007"},      // the dropped digit is the 2 of 2100
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        const QString got = reg::MakeOrderNumber(QDateTime(c.date, c.time));
        EXPECT_EQ(got, QLatin1String(c.expected));
        EXPECT_EQ(got.size(), 16);
    }
}

TEST(RegistrationRules, ZeroFillPadsOnlyWhenOnAndShorter)
{
    const struct {
        const char* chartNo;
        bool on;
        int digits;
        const char* expected;
    } cases[] = {
        {"123", true, 8, "00000123"},
        {"123456789", true, 8, "123456789"}, // longer stays
        {"12345678", true, 8, "12345678"},   // exactly as long
        {"123", false, 8, "123"},            // off
        {"", false, 8, ""},
        {"123", true, 10, "0000000123"},
        {"", true, 8, "00000000"},           // filled before the empty test
        {"A1", true, 4, "00A1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.chartNo) + (c.on ? " on " : " off ") + std::to_string(c.digits));
        EXPECT_EQ(reg::ZeroFillChartNumber(QLatin1String(c.chartNo), c.on, c.digits), QLatin1String(c.expected));
    }
}

TEST(RegistrationRules, BirthDateIsJoinedWithOneDigitMonthAndDayPadded)
{
    const struct {
        const char* year;
        const char* month;
        const char* day;
        const char* joined;
        bool acceptable;
    } cases[] = {
        {"1987", "5", "3", "19870503", true},
        {"1987", "05", "03", "19870503", true},
        {"1987", "12", "31", "19871231", true},
        {"87", "5", "3", "870503", false},     // two-digit year: six characters
        {"1987", "5", "", "198705", false},    // no day
        {"", "", "", "", false},
        {"0000", "12", "31", "00001231", false}, // reads as 0
        {"1987", "13", "01", "19871301", false}, // month 13
        {"1987", "00", "10", "19870010", false}, // month 0
        {"1987", "2", "31", "19870231", false},  // 31 February
        {"1987", "4", "31", "19870431", false},  // 31 April
        {"1987", "1", "0", "19870100", false},   // day 0
        {"2023", "2", "29", "20230229", false},  // not a leap year
        {"2024", "2", "29", "20240229", true},   // leap year
        {"2000", "2", "29", "20000229", true},   // divisible by 400
        {"1900", "2", "29", "19000229", false},  // divisible by 100 only
        {"1987", "O5", "03", "1987O503", false}, // a letter O for a zero
        {"198x", "5", "3", "198x0503", false},
        {"1987", "5", "3a", "198705" "3a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.joined);
        const QString joined = reg::JoinBirthDate(QLatin1String(c.year), QLatin1String(c.month), QLatin1String(c.day));
        EXPECT_EQ(joined, QLatin1String(c.joined));
        EXPECT_EQ(reg::IsAcceptableBirthDate(joined), c.acceptable);
    }
    // Digits of other scripts are not the digits a birth date is stored with.
    EXPECT_FALSE(reg::IsAcceptableBirthDate(U("１９８７０５０３")));
    EXPECT_FALSE(reg::IsAcceptableBirthDate(U("١٩٨٧٠٥٠٣")));
}

TEST(RegistrationRules, AddressIsNormalisedInOnePassPerRule)
{
    const struct {
        const char* typed;
        const char* stored;
    } cases[] = {
        {"Main St\r\n12", "Main St 12"},
        {"a   b", "a  b"},                       // three blanks leave two
        {"a    b", "a  b"},                      // four leave two
        {"a     b", "a   b"},                    // five leave three
        {"O'Neil Road", "O`Neil Road"},
        {"''", "``"},
        {"12 \r\n Main", "12  Main"},            // the line break becomes a blank before the pairs are merged
        {"a\nb", "a\nb"},                        // a lone line feed stays
        {"a\r\n\r\nb", "a b"},                   // two line breaks make a pair of blanks, then one blank
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(reg::NormalizeAddress(QLatin1String(c.typed)), QLatin1String(c.stored));
    }
    EXPECT_EQ(reg::NormalizeAddress(U("서울시 강남구\r\n'테헤란로'")), U("서울시 강남구 `테헤란로`"));
}

TEST(RegistrationRules, PhonesAreJoinedFromTheirParts)
{
    const struct {
        const char* first;
        const char* middle;
        const char* last;
        const char* home;
        const char* mobile;
    } cases[] = {
        {"02", "1234", "5678", "02-1234-5678", "02-1234-5678"},
        {"02", "", "5678", "02-5678", "02-5678"},
        {"", "1234", "", "-1234", ""},
        {"010", "1234", "", "010-1234", ""}, // a mobile without its last part is no number
        {"010", "", "", "010", ""},
        {"", "", "5678", "-5678", "-5678"},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + "|" + c.middle + "|" + c.last);
        EXPECT_EQ(reg::JoinHomePhone(QLatin1String(c.first), QLatin1String(c.middle), QLatin1String(c.last)),
                  QLatin1String(c.home));
        EXPECT_EQ(reg::JoinMobilePhone(QLatin1String(c.first), QLatin1String(c.middle), QLatin1String(c.last)),
                  QLatin1String(c.mobile));
    }
}

TEST(RegistrationRules, AStoredPhoneSplitsOnlyWhenItHasThreeParts)
{
    const struct {
        const char* phone;
        QStringList parts;
    } cases[] = {
        {"02-1234-5678", {"02", "1234", "5678"}},
        {"--", {"", "", ""}},
        {"-1234-", {"", "1234", ""}},
        {"02-5678", {"", "", ""}},
        {"010-1234-5678-9", {"", "", ""}},
        {"0212345678", {"", "", ""}},
        {"", {"", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phone);
        EXPECT_EQ(reg::SplitPhone(QLatin1String(c.phone)), c.parts);
    }
}

TEST(RegistrationRules, ForbiddenChartCharactersAreFoundInTheirTestedOrder)
{
    const QString all = reg::ForbiddenChartCharacters();
    EXPECT_EQ(all, QStringLiteral("\\/:*?\"<>| "));
    for (QChar c : all) {
        SCOPED_TRACE(QString(c).toStdString());
        EXPECT_EQ(reg::FirstForbiddenChartCharacter(QStringLiteral("AB") + c + QStringLiteral("12")), c);
        EXPECT_EQ(reg::FirstForbiddenChartCharacter(QString(c)), c);
    }
    const struct {
        const char* text;
        QChar first;
    } cases[] = {
        {"A|B\\C", QLatin1Char('\\')}, // the backslash is tested first, wherever it stands
        {"a b:c", QLatin1Char(':')},   // the blank is tested last
        {"x>y<z", QLatin1Char('<')},
        {"?*", QLatin1Char('*')},
        {"\"/", QLatin1Char('/')},
        {"AB-12_x.#", QChar()},
        {"", QChar()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(reg::FirstForbiddenChartCharacter(QLatin1String(c.text)), c.first);
    }
    EXPECT_TRUE(reg::FirstForbiddenChartCharacter(U("홍길동-001")).isNull());
}

TEST(RegistrationRules, ForbiddenCharacterMessageIsKoreanOnlyForExactlyKorea)
{
    const QString korean = U("[ERR-103] 차트번호에는 다음 문자를 사용할 수 없습니다.\r\n \\ / : * ? \" < > | 공백");
    const QString english = QStringLiteral(
        "[ERR-103] The following characters can not be used for the Chart number.\r\n \\ / : * ? \" < > | space");
    EXPECT_EQ(reg::ForbiddenCharacterMessage(QStringLiteral("KOREA")), korean);
    for (const char* value : {"KOREA2", "USA", "korea", " KOREA", "JAPAN", ""}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(reg::ForbiddenCharacterMessage(QLatin1String(value)), english);
    }
}

TEST(RegistrationRules, ResidentNumberCheckDigit)
{
    // Weights 2 3 4 5 6 7 8 9 2 3 4 5 over the first twelve digits, S their weighted sum.
    const struct {
        const char* number;
        bool valid;
    } cases[] = {
        // 8 5 0 1 0 1 1 2 3 4 5 6: 16+15+0+5+0+7+8+18+6+12+20+30 = 137; 137 mod 11 = 5; (11-5) mod 10 = 6.
        {"8501011234566", true},
        {"8501011234567", false}, // wrong check digit
        {"8501011234565", false},
        // All zero: S = 0; (11-0) mod 10 = 1.
        {"0000000000001", true},
        {"0000000000000", false},
        // 6 then zeros: S = 12; 12 mod 11 = 1; (11-1) mod 10 = 0.
        {"6000000000000", true},
        // A non-digit counts as 0: 85A1011234566 sums as 8501011234566.
        {"85A1011234566", true},
        {"85*1011234566", true},
        {"600000000000A", true},  // check character A reads 0, the expected digit
        {"000000000000A", false}, // reads 0, 1 expected
        // Foreign resident, d7 = 5, d8d9 = 12 (even): 9 0 0 1 0 1 5 1 2 3 4 5:
        // 18+0+0+5+0+7+40+9+4+9+16+25 = 133; 133 mod 11 = 1; ((11-1) mod 10 + 2) mod 10 = 2.
        {"9001015123452", true},
        {"9001015123450", false}, // the domestic check digit (0) does not hold for a foreign number
        // d7 = 6, 7, 8 change S by 8 each: S = 141, 149, 157; mod 11 = 9, 6, 3; ((11-r) mod 10 + 2) mod 10 = 4, 7, 0.
        {"9001016123454", true},
        {"9001017123457", true},
        {"9001018123450", true},
        // Foreign with d8d9 = 13 (odd): S = 135; 135 mod 11 = 3; ((11-3) mod 10 + 2) mod 10 = 0; refused anyway.
        {"9001015133450", false},
        // d7 = 9 is not foreign, so an odd d8d9 = 13 is allowed: S = 133 + 4*8 + 1*2 = 167; 167 mod 11 = 2;
        // (11-2) mod 10 = 9 (the foreign rule would want 1).
        {"9001019133459", true},
        {"9001019133451", false},
        {"850101123456", false},   // 12 characters
        {"85010112345660", false}, // 14 characters
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(reg::IsValidResidentNumber(QLatin1String(c.number)), c.valid);
    }
}

TEST(RegistrationRules, NextFreeChartNumberFillsTheLowestGapAmongEightCharacterNumbers)
{
    const struct {
        QStringList ids;
        const char* expected;
    } cases[] = {
        {{"00000001", "00000002", "00000004"}, "00000003"},
        {{"00000001", "00000002", "00000003"}, "00000004"},
        {{"00000003", "00000001", "00000002"}, "00000004"}, // unsorted input
        {{}, "00000001"},
        {{"00000002", "00000003"}, "00000001"},
        {{"123", "A0000001"}, "00000001"},                  // other length; reads as 0
        {{"00000001", "123", "A0000001", "00000002"}, "00000003"},
        {{"00000001", "0000001A"}, "00000002"},             // both read 1: counted once
        {{"00000001", "00000001"}, "00000002"},             // a repeated number counted once
        {{"00000001", "00000001", "00000002", "00000004"}, "00000003"},
        {{"00000000", "-0000001"}, "00000001"},             // zero and below are not numbers
        {{"99999999"}, "00000001"},
        {{"0000001", "000000001"}, "00000001"},             // seven and nine characters
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ids.join(QLatin1Char(',')).toStdString());
        const QString got = reg::NextFreeChartNumber(c.ids);
        EXPECT_EQ(got, QLatin1String(c.expected));
        EXPECT_FALSE(c.ids.contains(got));
    }
}

TEST(RegistrationRules, AgeInWholeYearsOnTheDay)
{
    const struct {
        const char* birth;
        QDate today;
        const char* age;
    } cases[] = {
        {"19900615", QDate(2026, 6, 14), "35"}, // the day before the birthday
        {"19900615", QDate(2026, 6, 15), "36"}, // the birthday
        {"19900615", QDate(2026, 12, 31), "36"},
        {"19901231", QDate(2026, 1, 1), "35"},
        {"20260615", QDate(2026, 6, 15), "0"},
        {"20270101", QDate(2026, 6, 15), "0"},  // born after today
        {"20261231", QDate(2026, 6, 15), "0"},  // later this year: never below 0
        {"1990061", QDate(2026, 6, 15), ""},    // seven characters
        {"199006150", QDate(2026, 6, 15), ""},
        {"", QDate(2026, 6, 15), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.birth) + " on " + c.today.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(reg::AgeOnDay(QLatin1String(c.birth), c.today), QLatin1String(c.age));
    }
}

QStringList YearEntries(int newest, int count)
{
    QStringList years;
    for (int i = 0; i < count; ++i)
        years << QString::asprintf("%04d", newest - i);
    return years;
}

TEST(RegistrationRules, ResidentNumberYearSelectsAnEntryOfTheYearBox)
{
    const QStringList years = YearEntries(2026, 101); // 2026 .. 1926, newest first
    const struct {
        const char* firstPart;
        int entry;
    } cases[] = {
        {"850101", 41},  // 1985
        {"85", 41},
        {"05", 21},      // below 30: 2005
        {"001231", 26},  // 2000
        {"26", 0},       // 2026, not 1926
        {"30", 96},      // 1930, the newest ending in 30
        {"99", 27},      // 1999
        {"29", -1},      // 2029 is not in the box
        {"27", -1},
        {"8", -1},       // one character
        {"", -1},
        {"ab", -1},      // reads 0: "20ab" is no entry
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firstPart);
        EXPECT_EQ(reg::YearEntryForResidentNumber(years, QLatin1String(c.firstPart)), c.entry);
    }
    // The newest entry ending in the digits wins, whatever its century; only the first 100 entries count.
    QStringList padded = YearEntries(2126, 100); // 2126 .. 2027
    padded << QStringLiteral("1985") << QStringLiteral("2005");
    EXPECT_EQ(reg::YearEntryForResidentNumber(padded, QStringLiteral("85")), 41); // 2085
    EXPECT_EQ(reg::YearEntryForResidentNumber(padded, QStringLiteral("05")), -1); // 2005 is entry 101
    QStringList late(100, QStringLiteral("2000"));
    late << QStringLiteral("1985") << QStringLiteral("2005");
    EXPECT_EQ(reg::YearEntryForResidentNumber(late, QStringLiteral("85")), -1);
    EXPECT_EQ(reg::YearEntryForResidentNumber(late, QStringLiteral("05")), -1);
    late[99] = QStringLiteral("1985");
    EXPECT_EQ(reg::YearEntryForResidentNumber(late, QStringLiteral("85")), 99);
    EXPECT_EQ(reg::YearEntryForResidentNumber({}, QStringLiteral("85")), -1);
}

TEST(RegistrationRules, ResidentNumberSecondPartSelectsTheSex)
{
    const struct {
        const char* secondPart;
        int entry;
    } cases[] = {
        {"1", 0}, {"2", 1}, {"3", 0}, {"4", 1}, {"5", 0}, {"6", 1}, {"7", 0}, {"8", 1},
        {"0", -1}, {"9", -1}, {"", -1}, {"A", -1}, {"2345678", 1}, {"1234567", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secondPart);
        EXPECT_EQ(reg::SexEntryForResidentNumber(QLatin1String(c.secondPart)), c.entry);
    }
}

TEST(RegistrationRules, MonthAndDayBoxTextOnLeaving)
{
    const struct {
        int selected;
        const char* typed;
        const char* stored;
    } cases[] = {
        {4, "", "05"},    // the fifth entry
        {0, "", "01"},
        {11, "", "12"},
        {30, "", "31"},
        {2, "7", "03"},   // a chosen entry wins over typed text
        {-1, "3", "03"},
        {-1, "12", "12"},
        {-1, "", ""},
        {-1, "123", "123"},
        {-1, "x", "0x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.selected) + " " + c.typed);
        EXPECT_EQ(reg::TwoDigitBoxText(c.selected, QLatin1String(c.typed)), QLatin1String(c.stored));
    }
}

} // namespace
