// Rows of statements with bound values, read as the server sends them, and patient records filled from them.
#include "DataTestCommon.h"

#include "PatientData.h"

#include <optional>
#include <vector>

namespace {

// Fills tables with values that can be worked out again from the row number, reads them back
// through bound statements and compares every cell. Cell makes a value, Param turns it into a
// parameter, and CDBQuery's Open, MoveNext and GetFieldValue bring it back in descending row
// order. Another test takes values out of a row instead of copying them. The last one stores
// patients built by a lambda and expects SearchPatients to return the same records, newest
// registration first.
class StreamedRows : public DataDb {};

// The value of row n in a column, or none for NULL: short and long texts (longer than a column's first read),
// Hangul and other multi-byte characters, empty texts and NULLs, in a pattern that changes from row to row.
std::optional<QString> Cell(int n, int column)
{
    // Adding the column shifts the pattern, so neighbouring cells take different branches: row 0
    // holds NULL, an empty text and the quoted Hangul one, row 5 holds 5, NULL and an empty text.
    switch ((n + column) % 6) {
    case 0: return std::nullopt;
    case 1: return QString();
    case 2: return QStringLiteral("김%1 'é' \\ ü €").arg(n);
    // Each Hangul character takes three bytes in UTF-8, so bytes and characters differ widely: row
    // 3 in column a has 253 of them and the digit 3, which is 254 characters but 760 bytes.
    case 3: return QString(250 + n % 17, QChar(u'가' + n % 50)) + QString::number(n);
    // The length swings from row to row: in column a, row 4 repeats x4 five times (10 characters)
    // and row 88 repeats x88 89 times (267 characters).
    case 4: return QStringLiteral("x%1").arg(n).repeated(1 + n % 90);
    default: return QString::number(n);
    }
}

// As a plain QString a missing value would look like an empty text, so NULL goes as DbNull() and
// an empty text goes as itself.
QString Param(const std::optional<QString>& cell) { return cell ? *cell : DbNull(); }

} // namespace

TEST_F(StreamedRows, EveryValueNullAndLongTextComesBackInOrder)
{
    Run("CREATE TABLE streamed (n INT PRIMARY KEY, a TEXT NULL, b VARCHAR(2000) NULL, c TEXT NULL) "
        "DEFAULT CHARSET=utf8mb4");
    // A multiple of six, so each of Cell's branches comes up equally often in a column; the NULL
    // count at the end relies on it.
    constexpr int kRows = 1500;
    for (int n = 0; n < kRows; ++n)
        Run("INSERT INTO streamed VALUES (?, ?, ?, ?)",
            {QString::number(n), Param(Cell(n, 0)), Param(Cell(n, 1)), Param(Cell(n, 2))});

    struct Case {
        const char* what;
        int from;
        int expected;
    };
    // Many rows, one row, and none; the bound value makes each a prepared statement.
    for (const Case& c : {Case{"all", -1, kRows}, Case{"last", kRows - 2, 1}, Case{"none", kRows, 0}}) {
        SCOPED_TRACE(c.what);
        CDBQuery q(db);
        ASSERT_TRUE(q.Open("SELECT n, a, b, c FROM streamed WHERE n > ? ORDER BY n DESC", {QString::number(c.from)}))
            << q.GetErrorMessage().toStdString();
        // Asked before the first MoveNext: the full count has to be known while no row has been
        // fetched by the caller yet.
        EXPECT_EQ(q.GetRecordCount(), quint32(c.expected));
        int read = 0;
        // Descending order puts the highest row first in every case that has rows: "last" asks for
        // n > 1498 and gets 1499 alone.
        int n = kRows - 1;
        while (q.MoveNext()) {
            // Stops at the first row out of place, since each one after it would fail as well.
            ASSERT_EQ(q.GetFieldValue(0), QString::number(n));
            for (int column = 0; column < 3; ++column) {
                const std::optional<QString> want = Cell(n, column);
                // NULL and the empty text both read as an empty string here, so this comparison
                // can't tell them apart; the IS NULL checks after the loop do.
                ASSERT_EQ(q.GetFieldValue(column + 1), want.value_or(QString())) << "row " << n << " column " << column;
            }
            ++read;
            --n;
        }
        EXPECT_EQ(read, c.expected);
        EXPECT_FALSE(q.MoveNext());
    }
    // The link is in step after the streams: the next statements answer.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM streamed WHERE a IS NULL AND n >= ?", {"0"}), QString::number(kRows / 6));
    EXPECT_TRUE(IsNull("SELECT a FROM streamed WHERE n = ?", {"0"}));
}

TEST_F(StreamedRows, TakenValueLeavesTheCellEmptyAndOthersIntact)
{
    CDBQuery q(db);
    ASSERT_TRUE(q.Open("SELECT ?, ?, NULL", {QStringLiteral("김철수"), QStringLiteral("keep")}))
        << q.GetErrorMessage().toStdString();
    ASSERT_TRUE(q.MoveNext());
    // Taking hands the text over and empties the cell, so a second take or a read of the same
    // column gives an empty string, while column 1 keeps its own.
    EXPECT_EQ(q.TakeFieldValue(0), QStringLiteral("김철수"));
    EXPECT_EQ(q.GetFieldValue(0), QString());
    EXPECT_EQ(q.TakeFieldValue(0), QString());
    EXPECT_EQ(q.GetFieldValue(1), QStringLiteral("keep"));
    EXPECT_EQ(q.TakeFieldValue(2), QString());
    // Only columns 0 to 2 exist; an index past them gives an empty string, as does a take after
    // the last row.
    EXPECT_EQ(q.TakeFieldValue(7), QString());
    EXPECT_FALSE(q.MoveNext());
    EXPECT_EQ(q.TakeFieldValue(1), QString());
}

// Every one of the twenty fields lands in its own member, for each of many patients in the search's order.
TEST_F(StreamedRows, SearchFillsEveryFieldOfEveryPatientInOrder)
{
    constexpr int kPatients = 700;
    // Called once to insert and again to compare, so it must depend on n alone. Prefixes and
    // letter pairs show a value that landed in the wrong member: patient 5 has A5, P5, D5 and X5.
    auto make = [](int n) {
        PATIENT_TABLE p;
        const QString s = QString::number(n);
        p.PATIENT_APPLYNO = "A" + s;
        p.PATIENT_ID = QStringLiteral("%1").arg(n, 8, 10, QLatin1Char('0'));
        p.PATIENT_NAME = (n % 3 ? QStringLiteral("Kim ") : QStringLiteral("김")) + s;
        p.PATIENT_ENAME = n % 4 ? "E" + s : QString();
        p.PATIENT_SEX = n % 2 ? "M" : "F";
        p.PATIENT_AGE = QString::number(n % 90);
        p.PATIENT_BIRTH_DATE = QStringLiteral("19%1%2").arg(10 + n % 90).arg("0101");
        p.PATIENT_ADDR = QString(n % 250, QChar(u'동')) + s;
        p.PATIENT_PID = "P" + s;
        p.PATIENT_IPDOPD = n % 2 ? "I" : "O";
        p.PATIENT_DOCTOR = "D" + s;
        p.PATIENT_PHON1 = "010-" + s;
        p.PATIENT_PHON2 = n % 5 ? "02-" + s : QString();
        p.PATIENT_EXAMNAME = "X" + s;
        p.PATIENT_MATCH = n % 2 ? "Y" : "N";
        p.LAST_STUDY_DATE = QStringLiteral("2024%1").arg(1001 + n % 28);
        p.INPUT_DATE = "20230101";
        p.MIGRATE_STATE = "S" + s;
        p.STUDY_INSTANCE_UID = "1.2." + s;
        p.PHYSICIAN_ID_SEQUENCE = "Q" + s;
        return p;
    };
    for (int n = 0; n < kPatients; ++n) {
        QString error;
        // Registered in order, so the newest registration first is the reverse order.
        const QString when = QStringLiteral("2024-01-01 %1:%2:%3")
                                 .arg(n / 3600, 2, 10, QLatin1Char('0'))
                                 .arg(n / 60 % 60, 2, 10, QLatin1Char('0'))
                                 .arg(n % 60, 2, 10, QLatin1Char('0'));
        ASSERT_TRUE(InsertPatient(db, make(n), when, &error)) << error.toStdString();
    }
    PATIENT_SEARCH search;
    search.order = PATIENT_SEARCH::InputNewestFirst;
    // The pattern % matches any ID, so all patients come back.
    search.conditions = {{PatientColumn::Id, QStringLiteral("%"), TextMatch::Pattern}};
    std::vector<PATIENT_TABLE> found;
    QString error;
    ASSERT_TRUE(SearchPatients(db, search, &found, &error)) << error.toStdString();
    // Must hold before the loop, which indexes found up to kPatients - 1.
    ASSERT_EQ(int(found.size()), kPatients);
    for (int i = 0; i < kPatients; ++i) {
        const PATIENT_TABLE want = make(kPatients - 1 - i);
        const PATIENT_TABLE& got = found[size_t(i)];
        SCOPED_TRACE(want.PATIENT_ID.toStdString());
        ASSERT_EQ(got.PATIENT_APPLYNO, want.PATIENT_APPLYNO);
        ASSERT_EQ(got.PATIENT_ID, want.PATIENT_ID);
        ASSERT_EQ(got.PATIENT_NAME, want.PATIENT_NAME);
        ASSERT_EQ(got.PATIENT_ENAME, want.PATIENT_ENAME);
        ASSERT_EQ(got.PATIENT_SEX, want.PATIENT_SEX);
        ASSERT_EQ(got.PATIENT_AGE, want.PATIENT_AGE);
        ASSERT_EQ(got.PATIENT_BIRTH_DATE, want.PATIENT_BIRTH_DATE);
        ASSERT_EQ(got.PATIENT_ADDR, want.PATIENT_ADDR);
        ASSERT_EQ(got.PATIENT_PID, want.PATIENT_PID);
        ASSERT_EQ(got.PATIENT_IPDOPD, want.PATIENT_IPDOPD);
        ASSERT_EQ(got.PATIENT_DOCTOR, want.PATIENT_DOCTOR);
        ASSERT_EQ(got.PATIENT_PHON1, want.PATIENT_PHON1);
        ASSERT_EQ(got.PATIENT_PHON2, want.PATIENT_PHON2);
        ASSERT_EQ(got.PATIENT_EXAMNAME, want.PATIENT_EXAMNAME);
        ASSERT_EQ(got.PATIENT_MATCH, want.PATIENT_MATCH);
        ASSERT_EQ(got.LAST_STUDY_DATE, want.LAST_STUDY_DATE);
        ASSERT_EQ(got.INPUT_DATE, want.INPUT_DATE);
        ASSERT_EQ(got.MIGRATE_STATE, want.MIGRATE_STATE);
        ASSERT_EQ(got.STUDY_INSTANCE_UID, want.STUDY_INSTANCE_UID);
        ASSERT_EQ(got.PHYSICIAN_ID_SEQUENCE, want.PHYSICIAN_ID_SEQUENCE);
    }
    // An empty result is an empty list, not a failure.
    search.conditions = {{PatientColumn::Name, QStringLiteral("nobody"), TextMatch::Equal}};
    // found still holds the 700 patients of the search before, so an empty list also shows that
    // old results are dropped.
    ASSERT_TRUE(SearchPatients(db, search, &found, &error)) << error.toStdString();
    EXPECT_TRUE(found.empty());
}
