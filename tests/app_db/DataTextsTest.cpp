// The texts the data-access functions make without a server: LIKE values and the study date-time.
#include "DataAccess.h"
#include "ImageData.h"

#include <gtest/gtest.h>

namespace {

TEST(LikeTexts, WildcardsOfTheTypedTextAreEscapedUnlessAPatternIsAskedFor)
{
    // In %a!_b% the typed underscore is escaped and the outer percent signs come from the mode, so
    // only those act as wildcards. Star turns each asterisk into % and still escapes the
    // underscore, while Pattern and Equal leave a_b% as typed.
    const struct {
        const char* text;
        TextMatch match;
        const char* value;
    } cases[] = {
        {"a_b", TextMatch::Contains, "%a!_b%"},
        {"50%", TextMatch::StartsWith, "50!%%"},
        {"[x]!", TextMatch::EndsWith, "%![x]!!"},
        {"12*4", TextMatch::Star, "12%4"},
        {"*_*", TextMatch::Star, "%!_%"},
        {"a_b%", TextMatch::Pattern, "a_b%"},
        {"a_b%", TextMatch::Equal, "a_b%"},
        {"", TextMatch::Contains, "%%"},
        {"김*", TextMatch::Star, "김%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(LikeValue(QString::fromUtf8(c.text), c.match), QString::fromUtf8(c.value));
    }
    // Equal has no wildcards and so no ESCAPE clause; the LIKE form must name '!', the character
    // LikeValue puts in.
    EXPECT_EQ(MatchOperator(TextMatch::Equal), " = ?");
    EXPECT_EQ(MatchOperator(TextMatch::Contains), " LIKE ? ESCAPE '!'");
}

TEST(StudyDateTime, TextForTheDateTimeColumn)
{
    EXPECT_EQ(StudyDateTimeText("20240301", "173000"), "2024-03-01 17:30:00");
    EXPECT_EQ(StudyDateTimeText("20240301", "0800"), "2024-03-01 08:00:00");
    EXPECT_EQ(StudyDateTimeText("20240301", "08:00:01.25"), "2024-03-01 08:00:01");
    EXPECT_EQ(StudyDateTimeText("20240301", ""), "2024-03-01 00:00:00");
    // Seven digits are refused, and so is 2024-3-1, which has eight characters but not eight
    // digits.
    EXPECT_EQ(StudyDateTimeText("2024031", "173000"), "");
    EXPECT_EQ(StudyDateTimeText("2024-3-1", "173000"), "");
}

} // namespace
