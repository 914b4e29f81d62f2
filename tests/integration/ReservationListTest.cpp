// The reservation list of the search form: the fill for a date range, the delete button, the look-up of a
// new-exam notice's order numbers and the order-list clearing, on scratch main and reservation databases.
#include "DeskTestCommon.h"

#include "CListCtrlPat.h"

#include <QPushButton>

namespace {

// Orders 100, 101 and 102 on 14 and 15 June, 099 on 13 June and 103 on 16 June.
bool SeedRange(DeskOnDb& d)
{
    const std::pair<const char*, const char*> orders[] = {
        {"099", "20240613"}, {"101", "20240615"}, {"100", "20240614"}, {"103", "20240616"}, {"102", "20240615"}};
    for (const auto& [no, day] : orders) {
        PATIENT_TABLE o = DeskOnDb::Order(no, QStringLiteral("C") + no, QStringLiteral("Name ") + no, day);
        o.PATIENT_EXAMNAME = QStringLiteral("Exam ") + no;
        if (!DeskOnDb::AddOrder(d.main(), o))
            return false;
    }
    return true;
}

TEST(ReservationList, FillsTheDateRangeInAscendingOrderTopDown)
{
    DeskOnDb d;
    ASSERT_TRUE(d.ready);
    ASSERT_TRUE(SeedRange(d));
    struct Case {
        QDate from, to;
        QStringList applyNos;
    } cases[] = {
        {{2024, 6, 14}, {2024, 6, 15}, {"100", "101", "102"}},
        {{2024, 6, 13}, {2024, 6, 16}, {"099", "100", "101", "102", "103"}},
        {{2024, 6, 16}, {2024, 6, 16}, {"103"}},
        {{2024, 6, 16}, {2024, 6, 14}, {}},  // from after to: nothing, the list emptied
        {{2024, 7, 1}, {2024, 7, 31}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from.toString(Qt::ISODate).toStdString());
        d.SetRange(c.from, c.to);
        EXPECT_TRUE(d.desk->SearchReserveList());
        EXPECT_EQ(d.ListColumn(3), c.applyNos);
    }
    d.SetRange({2024, 6, 14}, {2024, 6, 14});
    ASSERT_TRUE(d.desk->SearchReserveList());
    QTreeWidgetItem* row = d.List()->topLevelItem(0);
    EXPECT_EQ((QStringList{row->text(0), row->text(1), row->text(2), row->text(3)}),
              (QStringList{"C100", "Name 100", "Exam 100", "100"}));
    EXPECT_TRUE(d.f.boxes.calls().empty());
}

TEST(ReservationList, APickerChangeRefillsTheList)
{
    DeskOnDb d;
    ASSERT_TRUE(d.ready);
    ASSERT_TRUE(SeedRange(d));
    d.SetRange({2024, 6, 16}, {2024, 6, 16});
    ASSERT_TRUE(d.desk->SearchReserveList());
    ASSERT_EQ(d.ListColumn(3), QStringList{"103"});
    // The picker's own change signal runs the fill.
    d.f.Date(1013)->setDate(QDate(2024, 6, 15));
    EXPECT_EQ(d.ListColumn(3), (QStringList{"101", "102", "103"}));
    d.f.Date(1016)->setDate(QDate(2024, 6, 15));
    EXPECT_EQ(d.ListColumn(3), (QStringList{"101", "102"}));
}

TEST(ReservationList, AFailedFillKeepsTheRowsAndSaysWhy)
{
    DeskOnDb d;
    ASSERT_TRUE(d.ready);
    ASSERT_TRUE(SeedRange(d));
    d.SetRange({2024, 6, 14}, {2024, 6, 15});
    ASSERT_TRUE(d.desk->SearchReserveList());
    ASSERT_TRUE(d.main().Execute("RENAME TABLE orderlist TO orderlist_gone"));
    EXPECT_FALSE(d.desk->SearchReserveList());
    ASSERT_EQ(d.f.boxes.calls().size(), 1u);
    const tz::MessageBoxCall box = d.f.boxes.calls()[0];
    EXPECT_TRUE(box.text.startsWith(GetMultiString(20, 23))) << box.text.toStdString();
    EXPECT_GT(box.text.size(), GetMultiString(20, 23).size());  // the server's reason follows
    EXPECT_EQ(box.caption, GetMultiString(20, 22));
    EXPECT_EQ(d.ListColumn(3), (QStringList{"100", "101", "102"}));
}

// Three of five rows selected: each goes from both databases, from the list and from the selected-patient list.
TEST(ReservationList, DeleteRemovesTheSelectedOrdersEverywhere)
{
    DeskOnDb d;
    ASSERT_TRUE(d.ready);
    ASSERT_TRUE(SeedRange(d));
    for (const char* no : {"099", "100", "101", "102", "103"})
        ASSERT_TRUE(DeskOnDb::AddOrder(d.reservation(), DeskOnDb::Order(no, QStringLiteral("C") + no, "R")));
    // Two patients of those orders are listed on the patient page.
    for (const char* no : {"100", "103"}) {
        PATIENT_TABLE p = MakePatient(QStringLiteral("C") + no, QStringLiteral("Name ") + no);
        p.PATIENT_APPLYNO = no;
        d.f.panel.form.AddPatientAndSelect(p, false);
    }
    d.SetRange({2024, 6, 13}, {2024, 6, 16});
    ASSERT_TRUE(d.desk->SearchReserveList());
    ASSERT_EQ(d.List()->topLevelItemCount(), 5);
    for (int row : {1, 2, 4})  // 100, 101, 103
        d.List()->topLevelItem(row)->setSelected(true);

    QTest::mouseClick(qobject_cast<QPushButton*>(d.f.search->Control(1024)), Qt::LeftButton);

    EXPECT_TRUE(d.f.boxes.calls().empty());
    EXPECT_EQ(d.ListColumn(3), (QStringList{"099", "102"}));
    for (const char* no : {"100", "101", "103"}) {
        EXPECT_EQ(DeskOnDb::Count(d.main(), "SELECT COUNT(*) FROM orderlist WHERE PATIENT_APPLYNO = ?", {no}), 0) << no;
        EXPECT_EQ(DeskOnDb::Count(d.reservation(), "SELECT COUNT(*) FROM orderlist WHERE PATIENT_APPLYNO = ?", {no}), 0)
            << no;
    }
    EXPECT_EQ(DeskOnDb::Count(d.main(), "SELECT COUNT(*) FROM orderlist"), 2);
    EXPECT_EQ(DeskOnDb::Count(d.reservation(), "SELECT COUNT(*) FROM orderlist"), 2);
    EXPECT_EQ(d.f.Listed(), QStringList{});
}

TEST(ReservationList, DeleteWithNothingToDelete)
{
    DeskOnDb d;
    ASSERT_TRUE(d.ready);
    // An empty list: no message at all.
    d.desk->OnBnClickedReserveDelete();
    EXPECT_TRUE(d.f.boxes.calls().empty());

    ASSERT_TRUE(SeedRange(d));
    d.SetRange({2024, 6, 14}, {2024, 6, 15});
    ASSERT_TRUE(d.desk->SearchReserveList());
    d.desk->OnBnClickedReserveDelete();
    ASSERT_EQ(d.f.boxes.calls().size(), 1u);
    EXPECT_EQ(d.f.boxes.calls()[0].text, GetMultiString(20, 77));
    EXPECT_EQ(d.f.boxes.calls()[0].caption, GetMultiString(20, 76));
    EXPECT_EQ(d.List()->topLevelItemCount(), 3);
    EXPECT_EQ(DeskOnDb::Count(d.main(), "SELECT COUNT(*) FROM orderlist"), 5);
}

// The main database refuses the delete: the message comes at the first selected row from the bottom, and nothing
// is removed anywhere.
TEST(ReservationList, AFailedDeleteStopsAtTheFirstRow)
{
    DeskOnDb d;
    ASSERT_TRUE(d.ready);
    ASSERT_TRUE(SeedRange(d));
    ASSERT_TRUE(DeskOnDb::AddOrder(d.reservation(), DeskOnDb::Order("102", "C102", "R")));
    d.SetRange({2024, 6, 14}, {2024, 6, 15});
    ASSERT_TRUE(d.desk->SearchReserveList());
    d.List()->topLevelItem(0)->setSelected(true);
    d.List()->topLevelItem(2)->setSelected(true);
    ASSERT_TRUE(d.main().Execute("CREATE TRIGGER keep_orders BEFORE DELETE ON orderlist FOR EACH ROW "
                                 "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'orders are kept'"))
        << d.main().GetDBErrorText().toStdString();
    d.desk->OnBnClickedReserveDelete();
    ASSERT_EQ(d.f.boxes.calls().size(), 1u);
    EXPECT_EQ(d.f.boxes.calls()[0].text, GetMultiString(20, 78));
    EXPECT_EQ(d.f.boxes.calls()[0].caption, GetMultiString(20, 22));
    EXPECT_EQ(d.ListColumn(3), (QStringList{"100", "101", "102"}));
    EXPECT_EQ(DeskOnDb::Count(d.reservation(), "SELECT COUNT(*) FROM orderlist"), 1);
}

// The numbers of a new-exam notice, separated by ";": each found order is appended; the list is not emptied.
TEST(ReservationList, OrdersByNumberAreAppended)
{
    DeskOnDb d;
    ASSERT_TRUE(d.ready);
    ASSERT_TRUE(SeedRange(d));
    d.SetRange({2024, 6, 16}, {2024, 6, 16});
    ASSERT_TRUE(d.desk->SearchReserveList());
    struct Case {
        const char* list;
        QStringList appended;
    } cases[] = {
        {"101;099;", {"101", "099"}},  // the trailing part looks up an empty number and finds nothing
        {"", {}},
        {"777;102", {"102"}},          // an unknown number adds nothing
        {"103", {"103"}},              // listed already: shown twice
    };
    QStringList expected{"103"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        d.f.search->ShowOrdersByApplyNo(c.list);
        expected += c.appended;
        EXPECT_EQ(d.ListColumn(3), expected);
    }
    QTreeWidgetItem* row = d.List()->topLevelItem(1);
    EXPECT_EQ((QStringList{row->text(0), row->text(1), row->text(2)}), (QStringList{"C101", "Name 101", "Exam 101"}));
    EXPECT_TRUE(d.f.boxes.calls().empty());

    // A failed look-up shows the short database message and stops.
    ASSERT_TRUE(d.main().Execute("RENAME TABLE orderlist TO orderlist_gone"));
    d.f.search->ShowOrdersByApplyNo("101;102");
    ASSERT_EQ(d.f.boxes.calls().size(), 1u);
    EXPECT_EQ(d.f.boxes.calls()[0].text, GetMultiString(19, 72));
    EXPECT_EQ(d.f.boxes.calls()[0].caption, GetMultiString(20, 9));
    EXPECT_EQ(d.ListColumn(3), expected);
}

// The order-list clearing: the main table is rebuilt from the reservation database, every order listed.
TEST(ReservationList, ClearingRebuildsTheOrdersFromTheReservationDatabase)
{
    DeskOnDb d;
    ASSERT_TRUE(d.ready);
    ASSERT_TRUE(SeedRange(d));  // stale orders of the main database
    ASSERT_TRUE(DeskOnDb::AddOrder(d.reservation(), DeskOnDb::Order("201", "K1", "Kim", "20240101")));
    ASSERT_TRUE(DeskOnDb::AddOrder(d.reservation(), DeskOnDb::Order("200", "K2", "Lee", "20250101")));

    tz::JobHandle job = d.desk->StartClearAwaiterOrderList();
    ASSERT_TRUE(job.IsValid());
    // A second request while it runs starts nothing.
    EXPECT_FALSE(d.desk->StartClearAwaiterOrderList().IsValid());
    ASSERT_TRUE(QTest::qWaitFor([&] { return job.IsSettled(); }, 30000));
    QCoreApplication::processEvents();

    // Every order, whatever its date, in ascending order.
    EXPECT_EQ(d.ListColumn(3), (QStringList{"200", "201"}));
    EXPECT_EQ(DeskOnDb::Count(d.main(), "SELECT COUNT(*) FROM orderlist"), 2);
    EXPECT_EQ(DeskOnDb::Value(d.main(), "SELECT PATIENT_NAME FROM orderlist WHERE PATIENT_APPLYNO = '201'"), "Kim");
    // The reservation rows stay.
    EXPECT_EQ(DeskOnDb::Count(d.reservation(), "SELECT COUNT(*) FROM orderlist"), 2);
}

TEST(ReservationList, ClearingNeedsTheReservationDatabase)
{
    DeskOnDb d;
    ASSERT_TRUE(d.ready);
    ASSERT_TRUE(SeedRange(d));
    d.f.search->SetReservationDatabase(nullptr);
    EXPECT_FALSE(d.desk->StartClearAwaiterOrderList().IsValid());
    std::vector<ORDER_ROW> rows;
    EXPECT_FALSE(d.desk->ClearAwaiterOrderListThreadProc(tz::CancelToken(), &rows));
    // Nothing was emptied.
    EXPECT_EQ(DeskOnDb::Count(d.main(), "SELECT COUNT(*) FROM orderlist"), 5);
}

}  // namespace
