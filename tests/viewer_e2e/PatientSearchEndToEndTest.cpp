// The search form in the real main view: a chart number typed and the search button clicked fill the patient list,
// a click on the found patient loads his images; a busy view refuses the search.
#include "SearchFormE2E.h"

#include "CListCtrlImg.h"
#include "CListCtrlPat.h"

#include <QLineEdit>
#include <QPushButton>

using e2e::Click;
using e2e::FixedClock;
using e2e::SearchForm;

// Runs two searches in one window: the first by chart number, with a click on the row it lists,
// the second by name. The second depends on the first having emptied its fields.
TEST(PatientSearchEndToEnd, TypedChartNumberFindsThePatientAndAClickLoadsHisImages)
{
    // Declared before the window, so it is destroyed after it: the fixed day holds until the view
    // is gone.
    FixedClock clock(QDateTime(QDate(2024, 6, 15), QTime(9, 0)));
    e2e::EndToEnd e;
    ASSERT_TRUE(e.Build());
    // A second patient beside P1, so that a single listed row proves the search filtered.
    ASSERT_TRUE(InsertPatient(e.bdb.db, MakePatient("Q7", "Other Patient"), QString()));
    CPatSearchForm* search = SearchForm(e);
    ASSERT_NE(search, nullptr);
    ASSERT_TRUE(search->isVisible());
    QCoreApplication::processEvents();  // the form's start-up step
    CSelPatForm* form = e.tabs->SelPatForm();
    CListCtrlPat* patients = form->PatientList();

    auto* chart = qobject_cast<QLineEdit*>(search->Control(1017));
    ASSERT_NE(chart, nullptr);
    chart->setFocus();
    QTest::keyClicks(chart, "P1");
    Click(search->Control(1018));
    // The click only starts the search; its rows arrive through the event loop, so the list is
    // read once the search has ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !search->IsSearchRunning(); }, 60000));
    ASSERT_EQ(patients->topLevelItemCount(), 1);
    EXPECT_EQ(patients->topLevelItem(0)->text(0), "P1");
    // The name search below needs this: a chart number left here would be combined with the name,
    // and P1 with "Other" matches nobody.
    EXPECT_TRUE(chart->text().isEmpty());
    // The age the clock gives went to the row and the table.
    EXPECT_EQ(patients->RecordOfRow(0)->PATIENT_AGE, "44");
    EXPECT_EQ(e.bdb.Value("SELECT PATIENT_AGE FROM patient WHERE PATIENT_ID = 'P1'"), "44");

    QTreeWidgetItem* item = patients->topLevelItem(0);
    // The click position is taken in viewport coordinates, so the row has to be scrolled into view
    // first.
    patients->scrollToItem(item);
    QTest::mouseClick(patients->viewport(), Qt::LeftButton, {}, patients->visualItemRect(item).center());
    QCoreApplication::processEvents();
    // Waits for the image rows before the loading flags: flags still false because loading has not
    // begun would end the next wait too early.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->ImageList()->topLevelItemCount() == int(e.images.size()); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->m_bImagesLoading && !e.grid->IsLoading(); }, 60000));
    // Every image reached the strip.
    EXPECT_EQ(e.strip->Count(), int(e.images.size()));
    e.frame->grab().save(e2e::ShotFolder() + "/patient_search_found.png");

    // A name typed with the empty chart number finds the other patient; the first one's images are dropped.
    QTest::keyClicks(qobject_cast<QLineEdit*>(search->Control(1008)), "Other");
    Click(search->Control(1018));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !search->IsSearchRunning(); }, 60000));
    ASSERT_EQ(patients->topLevelItemCount(), 1);
    EXPECT_EQ(patients->topLevelItem(0)->text(0), "Q7");
}

TEST(PatientSearchEndToEnd, TodayListsThePatientWithAnImageOfToday)
{
    FixedClock clock(QDateTime(QDate(2024, 6, 15), QTime(9, 0)));
    e2e::EndToEnd e;
    ASSERT_TRUE(e.Build());
    ASSERT_TRUE(InsertPatient(e.bdb.db, MakePatient("T1", "Today Patient"), QString()));
    // The image's study date, 20240615, is the fixed clock's day; the patient himself is stored
    // without a last study.
    ASSERT_TRUE(InsertImage(e.bdb.db, MakeImageRow("T1", "1.2.3.99", "t.dcm", "03", "00", "20240615")));
    CPatSearchForm* search = SearchForm(e);
    ASSERT_NE(search, nullptr);
    QCoreApplication::processEvents();
    Click(search->Control(1003));
    CListCtrlPat* patients = e.tabs->SelPatForm()->PatientList();
    // Read without waiting for a search to end: the row has to be there when Click returns from
    // processing events.
    ASSERT_EQ(patients->topLevelItemCount(), 1);
    EXPECT_EQ(patients->topLevelItem(0)->text(0), "T1");
}

TEST(PatientSearchEndToEnd, BusyViewRefusesTheSearch)
{
    e2e::EndToEnd e;
    ASSERT_TRUE(e.Build());
    CPatSearchForm* search = SearchForm(e);
    ASSERT_NE(search, nullptr);
    QCoreApplication::processEvents();
    RecordBoxes boxes;
    CListCtrlPat* patients = e.tabs->SelPatForm()->PatientList();
    const struct {
        const char* what;
        // A pointer to member, so one loop can raise a different busy flag of the session in each
        // round.
        std::atomic<int> CSession::*flag;
        // Number of the expected message in text group 20; both reconstructions share 6.
        int text;
    } cases[] = {
        {"capture import of a CT", &CSession::m_bCTImportBusy, 5},
        {"CT reconstruction", &CSession::m_bCTReconBusy, 6},
        {"panorama reconstruction", &CSession::m_bPanoReconBusy, 6},
        {"import", &CSession::m_bImageImportBusy, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(e.SelectPatient("P1"));
        // Drops boxes recorded in earlier rounds, so the count of one below belongs to this click
        // alone.
        tz::ClearRecordedMessageBoxes();
        (e.view->Session().*c.flag) = 1;
        auto* chart = qobject_cast<QLineEdit*>(search->Control(1017));
        // Matches no patient: a search that ran after all would empty both the list and this
        // field, and the checks below would show it.
        chart->setText("nobody");
        Click(search->Control(1018));
        (e.view->Session().*c.flag) = 0;
        // Read after the flag is lowered again, so a failed assertion cannot leave the view busy
        // while it closes.
        const auto calls = boxes.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].text, GetMultiString(20, c.text));
        // Nothing searched: the list and the fields stay.
        ASSERT_EQ(patients->topLevelItemCount(), 1);
        EXPECT_EQ(patients->topLevelItem(0)->text(0), "P1");
        EXPECT_EQ(chart->text(), "nobody");
        // Lets the images of this round's selection finish loading before the next round selects
        // P1 again or the window closes.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !e.tabs->SelPatForm()->m_bImagesLoading && !e.grid->IsLoading(); },
                                    60000));
    }
}
