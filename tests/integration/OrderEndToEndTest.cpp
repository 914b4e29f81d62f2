// The reservation list in the real main window, over the main and the reservation database: orders of the day
// listed at start-up, one registered by a double click, another deleted with the button.
#include "viewer_e2e/ViewerE2ECommon.h"

#include "CListCtrlPat.h"
#include "CPatSearchForm.h"
#include "CSelPatForm.h"
#include "DbCreate.h"
#include "OrderData.h"
#include "UiClock.h"

#include <QDateEdit>
#include <QPushButton>
#include <QTreeWidget>

namespace {
using namespace e2e;

struct Clock {
    explicit Clock(const QDateTime& now) { SetUiClock([now] { return now; }); }
    ~Clock() { SetUiClock({}); }
};

PATIENT_TABLE Order(const QString& applyNo, const QString& id, const QString& name, const QString& day)
{
    PATIENT_TABLE o;
    o.PATIENT_APPLYNO = applyNo;
    o.PATIENT_ID = id;
    o.PATIENT_NAME = name;
    o.PATIENT_SEX = "M";
    o.PATIENT_AGE = "40";
    o.PATIENT_EXAMNAME = "CT";
    o.INPUT_DATE = day;
    return o;
}

int Count(CDBConnection& db, const QString& sql, const QStringList& params = {})
{
    CDBQuery q(db);
    return q.Open(sql, params) && q.MoveNext() ? q.GetFieldValue(0).toInt() : -1;
}

TEST(OrderEndToEnd, ListRegisterAndDeleteInTheMainWindow)
{
    Clock clock(QDateTime(QDate(2024, 6, 15), QTime(9, 30)));
    EndToEnd e;
    ASSERT_TRUE(e.bdb.ready);
    RecordBoxes boxes;
    CDBConnection reservation(DB_KIND_MYSQL);
    e.reservationDatabase = e.bdb.tdb.CreateDatabase();
    ASSERT_TRUE(e.bdb.tdb.Connect(reservation, e.reservationDatabase));
    ASSERT_TRUE(CreateReservationSchema(reservation));
    tz::IniFile::WriteString(GetMainIniPath(), "LOCAL", "OCS(PACS,KIVO,DB,INI)", "DB");
    // Two orders of the day (known to the outside system too) and one of another day.
    for (const PATIENT_TABLE& o : {Order("24061501", "N1", QString::fromUtf8("김민수"), "20240615"),
                                   Order("24061502", "N2", "Park", "20240615"),
                                   Order("24061401", "N3", "Yesterday", "20240614")}) {
        ASSERT_TRUE(InsertOrderRecord(e.bdb.db, o));
        ASSERT_TRUE(InsertOrderRecord(reservation, o));
    }
    ASSERT_TRUE(e.Build());
    ASSERT_EQ(e.view->m_bOcsDb, 1);
    auto* search = dynamic_cast<CPatSearchForm*>(e.view->Panels().patSearch);
    ASSERT_NE(search, nullptr);
    QTreeWidget* list = search->ReserveList();
    // The form's start-up step lists the day's orders.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->topLevelItemCount() == 2; }, 20000));
    EXPECT_EQ(list->topLevelItem(0)->text(3), "24061501");
    EXPECT_EQ(list->topLevelItem(0)->text(1), QString::fromUtf8("김민수"));

    // The other day by the pickers, and back.
    qobject_cast<QDateEdit*>(search->Control(1013))->setDate(QDate(2024, 6, 14));
    EXPECT_EQ(list->topLevelItemCount(), 3);
    qobject_cast<QDateEdit*>(search->Control(1013))->setDate(QDate(2024, 6, 15));
    ASSERT_EQ(list->topLevelItemCount(), 2);

    // A double click registers the first order: a patient row, listed and selected on the patient page.
    list->scrollToItem(list->topLevelItem(0));
    // The row is wider than the narrow list: its first column is what shows.
    const QPoint at(10, list->visualItemRect(list->topLevelItem(0)).center().y());
    // As the mouse does it: the first click, then the second one that makes it a double click.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    PATIENT_TABLE stored;
    ASSERT_EQ(ReadPatient(e.bdb.db, "N1", &stored), DB_FOUND);
    EXPECT_EQ(stored.PATIENT_NAME, QString::fromUtf8("김민수"));
    EXPECT_EQ(stored.PATIENT_APPLYNO, "24061501");
    EXPECT_EQ(stored.LAST_STUDY_DATE, "20240615");
    EXPECT_EQ(Count(e.bdb.db, "SELECT COUNT(*) FROM orderlist WHERE PATIENT_APPLYNO = '24061501'"), 0);
    EXPECT_EQ(list->topLevelItemCount(), 1);
    CListCtrlPat* patients = e.tabs->SelPatForm()->PatientList();
    PATIENT_TABLE selected;
    ASSERT_EQ(patients->GetSelectedPatient(&selected), 1);
    EXPECT_EQ(selected.PATIENT_ID, "N1");
    EXPECT_EQ(e.tabs->CurrentTab(), 0);

    // The delete button takes the remaining order out of both databases.
    list->topLevelItem(0)->setSelected(true);
    QTest::mouseClick(qobject_cast<QPushButton*>(search->Control(1024)), Qt::LeftButton);
    EXPECT_EQ(list->topLevelItemCount(), 0);
    EXPECT_EQ(Count(e.bdb.db, "SELECT COUNT(*) FROM orderlist WHERE PATIENT_APPLYNO = '24061502'"), 0);
    EXPECT_EQ(Count(reservation, "SELECT COUNT(*) FROM orderlist WHERE PATIENT_APPLYNO = '24061502'"), 0);
    EXPECT_EQ(Count(reservation, "SELECT COUNT(*) FROM orderlist"), 2);
    EXPECT_TRUE(boxes.calls().empty());
    ASSERT_TRUE(e.frame->grab().save(ShotFolder() + "/order_desk_main_window.png"));
}

}  // namespace
