// Registration in the real main view: the registration tab pressed, a new patient typed and registered, the order
// stored and listed on the search page; a chart number in use refused; the order listener stopped before the view
// closes its connection.
#include "ViewerE2ECommon.h"

#include "CPatInputForm.h"
#include "CPatSearchForm.h"
#include "CSWSearchWnd.h"
#include "OrderData.h"
#include "UiClock.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

namespace {

struct FixedClock {
    explicit FixedClock(const QDateTime& now) { SetUiClock([now] { return now; }); }
    ~FixedClock() { SetUiClock({}); }
};

CSWSearchWnd* SearchWnd(const e2e::EndToEnd& e)
{
    return qobject_cast<CSWSearchWnd*>(e.view->SearchWnd());
}

void Click(QWidget* w)
{
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    QCoreApplication::processEvents();
}

void TypeInto(QWidget* w, const QString& text)
{
    ASSERT_NE(w, nullptr);
    QWidget* target = w;
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        ASSERT_TRUE(combo->isEditable());
        target = combo->lineEdit();
    }
    target->setFocus();
    QTest::keyClicks(target, text);
    QCoreApplication::processEvents();
}

// The English layout: the name is the first name, a blank and the last name.
void UseEnglishLayout(const e2e::EndToEnd& e)
{
    ASSERT_TRUE(e.bdb.ready);
    tz::IniFile::WriteString(GetMainIniPath(), "LOCAL", "LANGUAGE(KOREA,JAPAN,USA,RUSSIA)", "USA");
}

// Types a new patient into the registration page (chart number, first and last name, birth date) and presses
// Register.
void RegisterPatient(CPatInputForm* input, const QString& chartNo)
{
    TypeInto(input->Control(1017), chartNo);
    TypeInto(input->Control(1008), "New");
    TypeInto(input->Control(1425), "Patient");
    TypeInto(input->Control(1082), "1985");
    TypeInto(input->Control(1083), "03");
    TypeInto(input->Control(1084), "07");
    Click(input->Control(1031));
}

}  // namespace

TEST(RegistrationEndToEnd, ARegisteredPatientIsStoredAsAnOrderAndListedOnTheSearchPage)
{
    // The order number is the clock's time without the first digit of the year.
    FixedClock clock(QDateTime(QDate(2024, 6, 15), QTime(9, 30, 5, 123)));
    const QString applyNo = "0240615093005123";
    e2e::EndToEnd e;
    UseEnglishLayout(e);
    ASSERT_TRUE(e.Build());
    RecordBoxes boxes;
    CSWSearchWnd* wnd = SearchWnd(e);
    ASSERT_NE(wnd, nullptr);
    CPatSearchForm* search = wnd->SearchForm();
    CPatInputForm* input = wnd->InputForm();
    QCoreApplication::processEvents();
    ASSERT_TRUE(search->isVisible());
    ASSERT_FALSE(input->isVisible());

    Click(wnd->TabButton(1));
    ASSERT_TRUE(input->isVisible());
    ASSERT_FALSE(search->isVisible());
    auto* doctor = qobject_cast<QComboBox*>(input->Control(1081));
    ASSERT_NE(doctor, nullptr);
    const QString doctorShown = doctor->currentText();
    e.frame->grab().save(e2e::ShotFolder() + "/registration_page.png");

    RegisterPatient(input, "R100");
    EXPECT_TRUE(boxes.calls().empty()) << boxes.calls().front().text.toStdString();

    // The order row, its columns from the fields.
    PATIENT_TABLE order;
    ASSERT_EQ(ReadOrder(e.bdb.db, applyNo, &order), DB_FOUND);
    EXPECT_EQ(order.PATIENT_APPLYNO, applyNo);
    EXPECT_EQ(order.PATIENT_ID, "R100");
    EXPECT_EQ(order.PATIENT_NAME, "New Patient");
    EXPECT_EQ(order.PATIENT_SEX, "M");
    EXPECT_EQ(order.PATIENT_BIRTH_DATE, "19850307");
    EXPECT_EQ(order.PATIENT_AGE, "39");
    EXPECT_EQ(order.PATIENT_IPDOPD, "O");
    EXPECT_EQ(order.PATIENT_DOCTOR, doctorShown);
    EXPECT_EQ(order.PATIENT_EXAMNAME, "");
    EXPECT_EQ(order.INPUT_DATE, "20240615");
    // Registration writes the order only: the patient row comes with the order intake.
    EXPECT_EQ(e.bdb.Count("SELECT PATIENT_ID FROM patient WHERE PATIENT_ID = 'R100'"), 0);

    // The result box names the patient; the form is empty again.
    auto* result = qobject_cast<QPlainTextEdit*>(input->Control(1007));
    ASSERT_NE(result, nullptr);
    QString expected = GetMultiString(19, 64) + "R100" + GetMultiString(19, 65) + "New Patient";
    expected.replace("\r\n", "\n");
    EXPECT_EQ(result->toPlainText(), expected);
    EXPECT_TRUE(qobject_cast<QLineEdit*>(input->Control(1017))->text().isEmpty());
    EXPECT_TRUE(qobject_cast<QLineEdit*>(input->Control(1008))->text().isEmpty());
    EXPECT_TRUE(qobject_cast<QLineEdit*>(input->Control(1425))->text().isEmpty());

    // Back on the search page, as its own tab button would have it.
    EXPECT_TRUE(search->isVisible());
    EXPECT_FALSE(input->isVisible());
    EXPECT_TRUE(wnd->TabButton(0)->isChecked());
    EXPECT_FALSE(wnd->TabButton(1)->isChecked());
    EXPECT_EQ(wnd->TabCtrl()->currentIndex(), 0);

    // The new-exam notice listed the order, and its row carries the patient.
    QTreeWidget* reserve = search->ReserveList();
    ASSERT_EQ(reserve->topLevelItemCount(), 1);
    const QTreeWidgetItem* row = reserve->topLevelItem(0);
    EXPECT_EQ(row->text(0), "R100");
    EXPECT_EQ(row->text(1), "New Patient");
    EXPECT_EQ(row->text(2), "");
    EXPECT_EQ(row->text(3), applyNo);
    EXPECT_EQ(tz::IniFile::ReadString(GetMainIniPath(), "New Exam", "ApplyNO"), applyNo);
    e.frame->grab().save(e2e::ShotFolder() + "/registration_done.png");
}

TEST(RegistrationEndToEnd, AChartNumberInUseIsRefusedAndThePageKeepsWhatWasTyped)
{
    FixedClock clock(QDateTime(QDate(2024, 6, 15), QTime(9, 30, 5, 123)));
    e2e::EndToEnd e;
    UseEnglishLayout(e);
    ASSERT_TRUE(e.Build());  // patient P1 exists
    RecordBoxes boxes;
    CSWSearchWnd* wnd = SearchWnd(e);
    ASSERT_NE(wnd, nullptr);
    CPatInputForm* input = wnd->InputForm();
    QCoreApplication::processEvents();
    Click(wnd->TabButton(1));
    ASSERT_TRUE(input->isVisible());

    RegisterPatient(input, "P1");
    const auto calls = boxes.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, GetMultiString(20, 95));
    EXPECT_EQ(calls[0].caption, GetMultiString(20, 3));
    EXPECT_EQ(e.bdb.Count("SELECT PATIENT_APPLYNO FROM orderlist"), 0);
    EXPECT_TRUE(input->isVisible());
    EXPECT_TRUE(wnd->TabButton(1)->isChecked());
    EXPECT_EQ(qobject_cast<QLineEdit*>(input->Control(1017))->text(), "P1");
    EXPECT_EQ(qobject_cast<QLineEdit*>(input->Control(1008))->text(), "New");
    EXPECT_EQ(wnd->SearchForm()->ReserveList()->topLevelItemCount(), 0);
}

TEST(RegistrationEndToEnd, TheOrderListenerStopsBeforeTheViewClosesItsConnection)
{
    struct Seen {
        int started = 0;
        int stopped = 0;
        bool connectedAtStop = false;
        bool windowAtStop = false;
    } seen;
    class Listener final : public IOrderListener {
    public:
        Listener(CSWSearchWnd* wnd, Seen* seen)
            : m_wnd(wnd), m_view(qobject_cast<CViriVedozaView*>(wnd->parentWidget())), m_seen(seen) {}
        ~Listener() override
        {
            ++m_seen->stopped;
            m_seen->windowAtStop = !m_wnd.isNull();
            m_seen->connectedAtStop = m_view && m_view->m_db.IsConnected();
        }

    private:
        QPointer<CSWSearchWnd> m_wnd;
        QPointer<CViriVedozaView> m_view;
        Seen* m_seen;
    };
    struct StarterGuard {
        ~StarterGuard() { SetOrderListenerStarter({}); }
    } guard;
    // After the program's own starter, which comes with the application object.
    EnsureApp();
    SetOrderListenerStarter([&seen](CSWSearchWnd* wnd) -> std::unique_ptr<IOrderListener> {
        ++seen.started;
        return std::make_unique<Listener>(wnd, &seen);
    });
    {
        e2e::EndToEnd e;
        ASSERT_TRUE(e.Build());
        ASSERT_EQ(seen.started, 1);
        ASSERT_TRUE(e.view->m_db.IsConnected());
        e.frame.reset();
    }
    EXPECT_EQ(seen.stopped, 1);
    EXPECT_TRUE(seen.windowAtStop);
    EXPECT_TRUE(seen.connectedAtStop);
}
