// The order-intake run and the order polling, against scratch databases and chart files made here (the worklist
// source against wlmscpfs is in OrderIntakeWorklistTest.cpp).
#include "DeskTestCommon.h"

#include "AppConfig.h"
#include "MessageBox.h"
#include "Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QThread>

namespace {

// The single chart file with one complete patient.
bool PutChartFile(const QString& path, const QString& applyNo, const QString& id, const QString& name)
{
    // The record goes into section 0 with sex, age and birth date filled in, so a test picks just
    // the order number, chart number and name. The result is false when the file could not be
    // written, which callers assert before they start a run.
    return Put(path, Section(0, {{"PATIENT_APPLYNO", applyNo}, {"PATIENT_ID", id}, {"PATIENT_NAME", name},
                                 {"PATIENT_SEX", "F"}, {"PATIENT_AGE", "52"}, {"PATIENT_BIRTH_DATE", "19720101"}}));
}

// A desk whose intake is switched off in every respect: no source words, no automatic
// registration, no timer. A test then turns on just the settings it is about, so an unexpected
// order or run can be traced to that test's own setup.
struct IntakeDesk : DeskOnDb {
    QString share = tz::ProgramFolder() + QStringLiteral("/share");
    IntakeDesk()
    {
        QDir().mkpath(share);
        desk->SetNetworkSharePath(share);
        SetOcs(QString());
        f.SetIni("Worklist", "Auto Insert", "0");
        f.SetIni("Worklist", "Use Timer", "0");
    }
    // This body runs before the members and the base are destroyed, so polling ends while the desk
    // and its forms still exist. It also covers a test that leaves early through a failed ASSERT
    // after starting the timer.
    ~IntakeDesk() { desk->StopWorklistTimer(); }
    static void SetOcs(const QString& value) { SearchFormOnDb::SetIni("LOCAL", "OCS(PACS,KIVO,DB,INI)", value); }
    QString ChartFile() const { return share + QStringLiteral("/Argument.ini"); }
    // The cast gives null when control 1015 is not a push button, and the tests use the result
    // without checking it.
    QPushButton* SearchButton() const { return qobject_cast<QPushButton*>(f.search->Control(1015)); }
    QString OrderPatient(const QString& applyNo)
    {
        // Tests with two sources give each source its own chart number, so the PATIENT_ID found
        // under an order number tells which source's order was kept.
        return Value(main(), QStringLiteral("SELECT PATIENT_ID FROM orderlist WHERE PATIENT_APPLYNO = ?"), {applyNo});
    }
    int Orders(CDBConnection& db) { return Count(db, QStringLiteral("SELECT COUNT(*) FROM orderlist")); }
};

} // namespace

// A source flag follows from its word in the setting; the reservation database also needs a
// connection, so "DB" without one yields no source at all. The four values in each expected set
// stand for pacs, kivo, db and ini, in the order in which the checks below read them.
TEST(OrderIntake, SourcesFollowTheOcsWordsAndTheReservationConnection)
{
    IntakeDesk d;
    ASSERT_TRUE(d.ready);
    struct Case {
        const char* ocs;
        bool reservationConnected;
        ORDER_SOURCES want;
    } cases[] = {
        {"", true, {false, false, false, false}},
        {"PACS", true, {true, false, false, false}},
        {"PACS,DB", true, {true, false, true, false}},
        {"DB", false, {false, false, false, false}},
        {"INI", true, {false, false, false, true}},
        {"KIVO", true, {false, true, false, false}},
        {"PACS,KIVO,DB,INI", true, {true, true, true, true}},
        {"pacs,ini", true, {false, false, false, false}},   // case as written
    };
    // One desk serves all cases, with the setting and the connection replaced on each pass.
    // OrderSources therefore has to read both at every call; a value kept from the first call
    // would fail the later cases.
    for (const Case& c : cases) {
        IntakeDesk::SetOcs(QString::fromLatin1(c.ocs));
        d.f.search->SetReservationDatabase(c.reservationConnected ? &d.reservation() : nullptr);
        const ORDER_SOURCES got = d.desk->OrderSources();
        EXPECT_EQ(got.pacs, c.want.pacs) << c.ocs;
        EXPECT_EQ(got.kivo, c.want.kivo) << c.ocs;
        EXPECT_EQ(got.db, c.want.db) << c.ocs << " connected " << c.reservationConnected;
        EXPECT_EQ(got.ini, c.want.ini) << c.ocs;
    }
}

TEST(OrderIntake, ARunTakesTheReservationOrdersAndTheChartFileAndListsThem)
{
    IntakeDesk d;
    ASSERT_TRUE(d.ready);
    IntakeDesk::SetOcs("DB,INI");
    ASSERT_TRUE(DeskOnDb::AddOrder(d.reservation(), DeskOnDb::Order("R1", "P-DB", "Kim")));
    ASSERT_TRUE(PutChartFile(d.ChartFile(), "A1", "P-INI", "Lee"));

    // The checks follow at once, without waiting for events, so the whole run, including the list
    // refresh, has to be complete when this handler returns.
    d.f.search->OnBnClickedReserveSearch();

    EXPECT_EQ(d.OrderPatient("R1"), "P-DB");
    EXPECT_EQ(d.OrderPatient("A1"), "P-INI");
    EXPECT_EQ(d.Orders(d.reservation()), 0);      // emptied after the import
    EXPECT_FALSE(QFileInfo::exists(d.ChartFile()));
    // Sorted first because this test does not fix the order of the rows; column 3 of the list
    // holds the order numbers.
    QStringList listed = d.ListColumn(3);
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"A1", "R1"}));
    // The run has to undo what it did at its start: the button is enabled again and the searching
    // flag cleared, otherwise the user could not start a second run.
    EXPECT_TRUE(d.SearchButton()->isEnabled());
    EXPECT_EQ(d.f.search->m_bReserveSearching, 0);
    EXPECT_EQ(d.desk->IntakeRuns(), 1);
    EXPECT_TRUE(d.f.boxes.calls().empty());
}

TEST(OrderIntake, TheReservationDatabaseGoesBeforeTheChartFile)
{
    // One order number from both sources: the first source's order is the one kept.
    IntakeDesk d;
    ASSERT_TRUE(d.ready);
    IntakeDesk::SetOcs("INI,DB");   // the order of the words does not matter
    ASSERT_TRUE(DeskOnDb::AddOrder(d.reservation(), DeskOnDb::Order("X1", "P-DB", "Kim")));
    // Same order number, other chart number. If the file were read first, X1 would belong to P-INI
    // and the check below would fail.
    ASSERT_TRUE(PutChartFile(d.ChartFile(), "X1", "P-INI", "Lee"));
    d.f.search->OnBnClickedReserveSearch();
    EXPECT_EQ(d.OrderPatient("X1"), "P-DB");
}

TEST(OrderIntake, WithoutSourcesARunOnlyRefreshesTheList)
{
    // The setting stays empty as the fixture left it. M1 already sits in the main database and
    // must be listed, while the reservation order and the chart file, both ready to be taken, must
    // stay where they are.
    IntakeDesk d;
    ASSERT_TRUE(d.ready);
    ASSERT_TRUE(DeskOnDb::AddOrder(d.main(), DeskOnDb::Order("M1", "P1", "Park")));
    ASSERT_TRUE(DeskOnDb::AddOrder(d.reservation(), DeskOnDb::Order("R1", "P-DB", "Kim")));
    ASSERT_TRUE(PutChartFile(d.ChartFile(), "A1", "P-INI", "Lee"));
    d.f.search->OnBnClickedReserveSearch();
    EXPECT_EQ(d.ListColumn(3), QStringList{"M1"});
    EXPECT_EQ(d.Orders(d.reservation()), 1);
    EXPECT_TRUE(QFileInfo::exists(d.ChartFile()));
}

TEST(OrderIntake, TheReservationSourceNeedsItsConnection)
{
    IntakeDesk d;
    ASSERT_TRUE(d.ready);
    IntakeDesk::SetOcs("DB");
    ASSERT_TRUE(DeskOnDb::AddOrder(d.reservation(), DeskOnDb::Order("R1", "P-DB", "Kim")));
    // This takes the connection away from the form only; d.reservation() still works and is used
    // below to show that R1 was not removed.
    d.f.search->SetReservationDatabase(nullptr);
    d.f.search->OnBnClickedReserveSearch();
    EXPECT_EQ(d.Orders(d.reservation()), 1);
    EXPECT_EQ(d.Orders(d.main()), 0);
    EXPECT_TRUE(d.ListColumn(3).isEmpty());
}

TEST(OrderIntake, AutoInsertRegistersEveryListedOrder)
{
    IntakeDesk d;
    ASSERT_TRUE(d.ready);
    IntakeDesk::SetOcs("DB");
    d.f.SetIni("Worklist", "Auto Insert", "1");
    ASSERT_TRUE(DeskOnDb::AddOrder(d.reservation(), DeskOnDb::Order("R1", "P1", "Kim")));
    ASSERT_TRUE(DeskOnDb::AddOrder(d.reservation(), DeskOnDb::Order("R2", "P2", "Lee")));
    d.f.search->OnBnClickedReserveSearch();
    // Both orders pass through the main orderlist on their way: imported, listed, registered as
    // patients and then deleted there. That is why two patients and no orders are left, and why
    // the list ends up empty.
    EXPECT_EQ(DeskOnDb::Count(d.main(), "SELECT COUNT(*) FROM patient WHERE PATIENT_ID IN ('P1', 'P2')"), 2);
    EXPECT_EQ(d.Orders(d.main()), 0);
    EXPECT_TRUE(d.ListColumn(3).isEmpty());
}

TEST(OrderIntake, TheButtonPressedDuringARunStaysDisabledAndDoesNothing)
{
    IntakeDesk d;
    ASSERT_TRUE(d.ready);
    ASSERT_TRUE(DeskOnDb::AddOrder(d.main(), DeskOnDb::Order("M1", "P1", "Park")));
    // A polling run holds the running flag.
    ASSERT_TRUE(d.f.search->TryBeginReserveRun());
    // The flag is not counted: a second attempt fails even on the same thread, and one
    // EndReserveRun releases it.
    EXPECT_FALSE(d.f.search->TryBeginReserveRun());
    d.SearchButton()->click();
    // The refused click leaves the button disabled and does not refresh the list, so M1 stays
    // unlisted although it is in the database.
    EXPECT_FALSE(d.SearchButton()->isEnabled());
    EXPECT_TRUE(d.ListColumn(3).isEmpty());
    EXPECT_EQ(d.desk->IntakeRuns(), 0);
    d.f.search->EndReserveRun();

    // Ending the run by hand releases the flag but does not enable the button. Qt ignores click()
    // on a disabled button, so without this line the second click would do nothing.
    d.SearchButton()->setEnabled(true);
    d.SearchButton()->click();
    EXPECT_TRUE(d.SearchButton()->isEnabled());
    EXPECT_EQ(d.ListColumn(3), QStringList{"M1"});
    EXPECT_EQ(d.desk->IntakeRuns(), 1);
}

TEST(OrderIntake, PollingWithoutAUsableIntervalDoesNotStart)
{
    IntakeDesk d;
    ASSERT_TRUE(d.ready);
    // Zero and a negative number are both refused, and both the desk and the search form have to
    // report the timer as inactive.
    for (int seconds : {0, -1}) {
        d.desk->StartWorklistTimer(seconds);
        EXPECT_FALSE(d.desk->IsWorklistTimerActive()) << seconds;
        EXPECT_FALSE(d.f.search->IsWorklistTimerActive()) << seconds;
    }
}

TEST(OrderIntake, PollingRunsUntilStoppedAndWaitsForARunningIntake)
{
    IntakeDesk d;
    ASSERT_TRUE(d.ready);
    d.f.SetIni("Worklist", "Use Timer", "1");
    ASSERT_TRUE(DeskOnDb::AddOrder(d.main(), DeskOnDb::Order("M1", "P1", "Park")));
    // A run in progress keeps the polling from starting another.
    ASSERT_TRUE(d.f.search->TryBeginReserveRun());
    d.f.search->StartWorklistTimer(1);
    EXPECT_TRUE(d.f.search->IsWorklistTimerActive());
    EXPECT_EQ(d.f.search->WorklistIntervalMs(), 1000);
    // The wait is more than six times the one-second interval, so a polling that ignored the held
    // flag would have counted a run by now.
    QTest::qWait(6500);
    EXPECT_EQ(d.desk->IntakeRuns(), 0);
    d.f.search->EndReserveRun();

    // At least two runs are awaited because a single one would not show that the polling repeats.
    // The macro keeps processing events, so calls the run sends to this thread are served
    // meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(d.desk->IntakeRuns() >= 2, 20000);
    EXPECT_EQ(d.ListColumn(3), QStringList{"M1"});
    d.f.search->StopWorklistTimer();
    EXPECT_FALSE(d.f.search->IsWorklistTimerActive());
    // The count is read after the stop, and the wait that follows is longer than one interval, so
    // a timer still alive would raise it.
    const int runs = d.desk->IntakeRuns();
    QTest::qWait(1500);
    EXPECT_EQ(d.desk->IntakeRuns(), runs);
}

TEST(OrderIntake, PollingEndsAfterARunOnceUseTimerIsCleared)
{
    IntakeDesk d;
    ASSERT_TRUE(d.ready);
    d.f.SetIni("Worklist", "Use Timer", "0");
    // "Use Timer" is 0 already at the start, yet the start is not refused: the setting is looked
    // at after a run. Hence exactly one run is counted before the timer goes inactive.
    d.desk->StartWorklistTimer(1);
    QTRY_VERIFY_WITH_TIMEOUT(!d.desk->IsWorklistTimerActive(), 20000);
    EXPECT_EQ(d.desk->IntakeRuns(), 1);
}

TEST(OrderIntake, StoppingServesTheRunsCallsOnThisThreadInsteadOfDeadlocking)
{
    // The run shows a message box and updates the form through calls queued to this thread, which is blocked in
    // the stop: the stop must serve them.
    IntakeDesk d;
    ASSERT_TRUE(d.ready);
    IntakeDesk::SetOcs("INI");
    d.f.SetIni("Worklist", "Use Timer", "1");
    {
        // The inner block closes the file before polling starts, so its text is on disk when the
        // run reads it. The record has an order number and a chart number but no name, which leads
        // to the message checked at the end.
        QFile incomplete(d.ChartFile());
        ASSERT_TRUE(incomplete.open(QIODevice::WriteOnly));
        incomplete.write("[Patient Info = 00]\r\nPATIENT_APPLYNO=A9\r\nPATIENT_ID=P9\r\n");
    }
    // The loop below sleeps 80 times 100 ms, eight seconds in all, long enough for the first run
    // to begin and reach its first call to this thread.
    d.desk->StartWorklistTimer(1);
    // Without serving events, so the run's first call to this thread waits.
    for (int i = 0; i < 80; ++i)
        QThread::msleep(100);
    // The run is now waiting for this thread while this thread waits for the run. The stop has to
    // answer the queued calls until the run has ended, which the checks show: one run counted, its
    // box shown and the button enabled again.
    d.desk->StopWorklistTimer();
    EXPECT_FALSE(d.desk->IsWorklistTimerActive());
    EXPECT_EQ(d.desk->IntakeRuns(), 1);
    EXPECT_TRUE(d.f.boxes.Shown(GetMultiString(18, 69)));
    EXPECT_TRUE(d.SearchButton()->isEnabled());
}
