// The next series number of a study on the main view's connection: the largest SERIES_NUM of the study's rows
// plus 1, read as a number; a failed statement gives -1 after its two boxes.
#include "viewer_e2e/BrowserTestCommon.h"

#include "AppConfig.h"
#include "CViriVedozaView.h"
#include "ImageData.h"
#include "MessageBox.h"

#include <gtest/gtest.h>

namespace {

struct SeriesNumber : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(bdb.ready);
        ASSERT_TRUE(bdb.tdb.Connect(view.m_db));
    }
    // A row of the study with that series number (empty: NULL).
    void AddRow(const QString& study, const QString& seriesNumber)
    {
        ++rows;
        IMAGE_TABLE r = MakeImageRow(QStringLiteral("P1"), QStringLiteral("1.2.826.0.1.3680043.9.7777.60.%1").arg(rows),
                                     QStringLiteral("f%1.dcm").arg(rows), QStringLiteral("07"), QStringLiteral("00"),
                                     QStringLiteral("20240105"));
        r.STUDY_UID = study;
        r.SERIES_NUM = seriesNumber;
        ASSERT_TRUE(InsertImage(bdb.db, r));
    }

    SchemaDb bdb;
    CViriVedozaView view;
    RecordBoxes boxes;
    int rows = 0;
};

} // namespace

TEST_F(SeriesNumber, TheLargestNumberOfTheStudyPlusOne)
{
    struct Case {
        const char* name;
        std::vector<const char*> numbers;  // the study's rows
        int expected;
    };
    const Case cases[] = {
        {"no rows", {}, 1},
        {"one series 7", {"7"}, 8},
        {"compared as numbers, not as text", {"9", "10"}, 11},
        {"unordered with a gap", {"3", "12", "1"}, 13},
        {"rows without a number", {"", ""}, 1},
        {"rows with and without", {"", "4"}, 5},
    };
    // Another study's larger numbers never count.
    AddRow(QStringLiteral("1.2.99"), QStringLiteral("40"));
    int k = 0;
    for (const Case& c : cases) {
        const QString study = QStringLiteral("1.2.5.%1").arg(++k);
        for (const char* n : c.numbers)
            AddRow(study, QLatin1String(n));
        EXPECT_EQ(GetNextSeriesNum(&view, study), c.expected) << c.name;
    }
    EXPECT_TRUE(boxes.calls().empty()) << boxes.Texts().join('|').toStdString();
}

TEST_F(SeriesNumber, TheStudyUidIsAValueNotPartOfTheStatement)
{
    AddRow(QStringLiteral("1.2.7"), QStringLiteral("3"));
    // A quote or a pattern in the UID neither breaks the statement nor widens it to other studies.
    EXPECT_EQ(GetNextSeriesNum(&view, QStringLiteral("1.2.7' OR '1'='1")), 1);
    EXPECT_EQ(GetNextSeriesNum(&view, QStringLiteral("1.2.%")), 1);
    EXPECT_EQ(GetNextSeriesNum(&view, QStringLiteral("1.2.7")), 4);
    EXPECT_TRUE(boxes.calls().empty()) << boxes.Texts().join('|').toStdString();
}

TEST_F(SeriesNumber, AFailedStatementGivesMinusOneAfterTwoBoxes)
{
    AddRow(QStringLiteral("1.2.8"), QStringLiteral("2"));
    ASSERT_TRUE(bdb.Exec(QStringLiteral("RENAME TABLE image TO image_moved")));
    const int next = GetNextSeriesNum(&view, QStringLiteral("1.2.8"));
    ASSERT_TRUE(bdb.Exec(QStringLiteral("RENAME TABLE image_moved TO image")));
    EXPECT_EQ(next, -1);
    const auto calls = boxes.calls();
    ASSERT_EQ(calls.size(), 2u) << boxes.Texts().join('|').toStdString();
    EXPECT_TRUE(calls[0].text.startsWith(GetMultiString(19, 24))) << calls[0].text.toStdString();
    // The server's reason follows the text: the missing table is named.
    EXPECT_TRUE(calls[0].text.contains(QLatin1String("image"), Qt::CaseInsensitive)) << calls[0].text.toStdString();
    EXPECT_GT(calls[0].text.size(), GetMultiString(19, 24).size());
    EXPECT_EQ(calls[0].caption, QStringLiteral("DB Error"));
    EXPECT_EQ(calls[1].text, NextSeriesNumSql());
    EXPECT_TRUE(calls[1].caption.isEmpty()) << calls[1].caption.toStdString();
    // Once the table is back the number is read again.
    EXPECT_EQ(GetNextSeriesNum(&view, QStringLiteral("1.2.8")), 3);
}

TEST_F(SeriesNumber, WithoutAConnectionItIsAFailureToo)
{
    CViriVedozaView unconnected;
    EXPECT_EQ(GetNextSeriesNum(&unconnected, QStringLiteral("1.2.9")), -1);
    EXPECT_EQ(boxes.calls().size(), 2u) << boxes.Texts().join('|').toStdString();
    EXPECT_EQ(GetNextSeriesNum(nullptr, QStringLiteral("1.2.9")), -1);
}
