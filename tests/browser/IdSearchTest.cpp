// The reservation search by chart number: the orders of the date range whose chart number contains the typed text,
// the smallest order number on top; a failure or an empty range leaves the list as it was.
#include "SearchFormTestCommon.h"

namespace {

// Runs the search on a form over a real database with four orders, three of them in June 2024, the
// range SetUp leaves in the pickers.
class IdSearch : public ::testing::Test {
protected:
    SearchFormOnDb f;
    void SetUp() override
    {
        ASSERT_TRUE(f.panel.bdb.ready);
        // Inserted out of order (1, 3, 2), so a sorted list cannot come from insertion order. The
        // May order 1299 contains "12" and would show up if the date range were ignored.
        const struct {
            const char *apply, *id, *name, *exam, *date;
        } orders[] = {
            {"2024061000000001", "0012", "Kim", "PANO", "20240610"},
            {"2024061000000003", "1234", "Lee", "CEPH", "20240610"},
            {"2024061000000002", "5678", "Park", "CT", "20240611"},
            {"2024050100000001", "1299", "Old", "PANO", "20240501"},
        };
        for (const auto& o : orders) {
            ASSERT_TRUE(f.panel.bdb.Exec("INSERT INTO orderlist (PATIENT_APPLYNO, PATIENT_ID, PATIENT_NAME, "
                                         "PATIENT_EXAMNAME, INPUT_DATE) VALUES (?, ?, ?, ?, ?)",
                                         {o.apply, o.id, o.name, o.exam, o.date}));
        }
        SetRange(QDate(2024, 6, 1), QDate(2024, 6, 30));
    }
    // The pickers' own refill of the list (the order desk's) is kept out: these tests are the ID search's.
    void SetRange(QDate from, QDate to)
    {
        QSignalBlocker a(f.Date(1013)), b(f.Date(1016));
        f.Date(1013)->setDate(from);
        f.Date(1016)->setDate(to);
    }
    // The list from top to bottom, each row as "chart number|name|exam|order number", so one
    // comparison covers both content and order.
    QStringList Rows() const
    {
        QStringList out;
        QTreeWidget* list = f.search->ReserveList();
        for (int r = 0; r < list->topLevelItemCount(); ++r) {
            QTreeWidgetItem* it = list->topLevelItem(r);
            out << QStringList{it->text(0), it->text(1), it->text(2), it->text(3)}.join('|');
        }
        return out;
    }
};

TEST_F(IdSearch, ListsTheMatchingOrdersOfTheRange)
{
    // The cases share one list, so each search must replace the rows of the one before. "12"
    // matches at the start of 1234 and at the end of 0012; "9" occurs only in 1299, which lies
    // outside the range.
    const struct {
        const char* text;
        QStringList rows;
    } cases[] = {
        {"12", {"0012|Kim|PANO|2024061000000001", "1234|Lee|CEPH|2024061000000003"}},
        {"", {"0012|Kim|PANO|2024061000000001", "5678|Park|CT|2024061000000002", "1234|Lee|CEPH|2024061000000003"}},
        {"5678", {"5678|Park|CT|2024061000000002"}},
        // Case counts, and a text found in no order empties the list (the range had rows).
        {"9", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        f.Edit(1397)->setText(c.text);
        f.search->OnBnClickedIdSearch();
        EXPECT_EQ(Rows(), c.rows);
    }
    EXPECT_TRUE(f.boxes.calls().empty());
}

TEST_F(IdSearch, RangeWithoutOrdersKeepsTheList)
{
    f.Edit(1397)->setText("12");
    f.search->SearchReserveById();
    const QStringList before = Rows();
    // Two rows have to be there first; otherwise an unchanged list would prove nothing.
    ASSERT_EQ(before.size(), 2);
    const struct {
        const char* what;
        QDate from, to;
    } cases[] = {
        {"reversed dates", QDate(2024, 6, 30), QDate(2024, 6, 1)},
        {"a range without orders", QDate(2023, 1, 1), QDate(2023, 12, 31)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetRange(c.from, c.to);
        // Empty text matches any chart number, so only the dates can be the reason that nothing is
        // found.
        f.Edit(1397)->setText("");
        f.search->SearchReserveById();
        EXPECT_EQ(Rows(), before);
    }
    // Bounds are included.
    SetRange(QDate(2024, 5, 1), QDate(2024, 6, 10));
    // 1299 lies on the first day and 0012 and 1234 on the last, so both ends count. 5678, one day
    // later on June 11, stays out.
    f.search->SearchReserveById();
    EXPECT_EQ(Rows(), (QStringList{"1299|Old|PANO|2024050100000001", "0012|Kim|PANO|2024061000000001",
                                   "1234|Lee|CEPH|2024061000000003"}));
}

TEST_F(IdSearch, FailureShowsItsBoxAndKeepsTheList)
{
    // Nothing has been typed, so all three June orders are listed before the table is dropped.
    f.search->SearchReserveById();
    const QStringList before = Rows();
    ASSERT_EQ(before.size(), 3);
    ASSERT_TRUE(f.panel.bdb.Exec("DROP TABLE orderlist"));
    f.search->SearchReserveById();
    const auto calls = f.boxes.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].caption, GetMultiString(20, 22));
    EXPECT_TRUE(calls[0].text.startsWith(GetMultiString(20, 23)));
    // Longer than the fixed text it starts with, so the box must add something of its own after
    // it.
    EXPECT_GT(calls[0].text.size(), GetMultiString(20, 23).size());
    EXPECT_EQ(Rows(), before);
}

TEST_F(IdSearch, TheButtonRunsIt)
{
    // The setting goes into the ini before Make, and the range is set again after it. "34" is
    // contained in 1234 alone.
    f.SetIni("Worklist", "IDSearch", "1");
    f.Make();
    SetRange(QDate(2024, 6, 1), QDate(2024, 6, 30));
    f.Edit(1397)->setText("34");
    QTest::mouseClick(qobject_cast<QPushButton*>(f.search->Control(1396)), Qt::LeftButton);
    EXPECT_EQ(Rows(), QStringList{"1234|Lee|CEPH|2024061000000003"});
}

}  // namespace
