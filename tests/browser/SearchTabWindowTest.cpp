// The search tab window: its two tab buttons and the pages they switch, the automatic chart number on the
// registration page, the commands it answers, its layout and fonts, the reservation rows it rewrites, and the
// order listener it starts and stops.
#include "viewer_e2e/BrowserTestCommon.h"

#include "AppConfig.h"
#include "CPatInputForm.h"
#include "CPatSearchForm.h"
#include "CSWSearchWnd.h"
#include "WindowMessage.h"

#include <QAbstractButton>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QTabBar>
#include <QTest>
#include <QTreeWidget>

#include <optional>
#include <utility>

namespace {

// Tests call this after the fixture exists and before Make(), so that the value is already in the
// INI when the window is built.
void SetMainIni(const QString& section, const QString& key, const QString& value)
{
    tz::IniFile::WriteString(GetMainIniPath(), section, key, value);
}

// Clicks the middle of a tab button with a real mouse event and lets posted events run, so that
// the page switch is complete before the caller checks it. The ASSERT leaves only this helper: the
// test itself goes on after a missing button.
void Press(CSWSearchWnd& wnd, int tab)
{
    QAbstractButton* b = wnd.TabButton(tab);
    ASSERT_NE(b, nullptr) << tab;
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    QCoreApplication::processEvents();
}

// Gives null when control 1017 is missing or is no line edit, which is why the first test asserts
// the result before using it.
QLineEdit* ChartBox(const CSWSearchWnd& wnd)
{
    return qobject_cast<QLineEdit*>(wnd.InputForm()->Control(1017));
}

// Which page shows, which buttons are checked and where the hidden tab control stands agree with page `tab`.
void ExpectPage(const CSWSearchWnd& wnd, int tab)
{
    // isHidden() reads the page's own state, so the answer does not depend on whether the window
    // around it is on screen.
    EXPECT_EQ(wnd.SearchForm()->isHidden(), tab != 0);
    EXPECT_EQ(wnd.InputForm()->isHidden(), tab != 1);
    EXPECT_EQ(wnd.TabButton(0)->isChecked(), tab == 0);
    EXPECT_EQ(wnd.TabButton(1)->isChecked(), tab == 1);
    EXPECT_EQ(wnd.TabCtrl()->currentIndex(), tab);
}

// A window on the scratch database, shown at a size of its own.
struct WindowOnDb {
    // Declared before the window and therefore destroyed after it: the input form holds a pointer
    // to this database.
    SchemaDb bdb;
    RecordBoxes boxes;
    std::unique_ptr<CSWSearchWnd> wnd;
    // The old window, if one is still held, goes only after the new one has been built, because
    // the assignment comes last. Tests that count starts and stops reset wnd themselves first.
    void Make()
    {
        wnd = std::make_unique<CSWSearchWnd>();
        wnd->InputForm()->SetDatabase(&bdb.db);
        wnd->resize(420, 900);
        wnd->show();
        QCoreApplication::processEvents();
    }
    bool AddPatient(const QString& id) { return InsertPatient(bdb.db, MakePatient(id, "Patient " + id), QString()); }
};

// Records who it was started for and when it went; while it goes it looks at the window's forms.
struct ListenerLog {
    // One entry for each call of the starter, also for a call that returned no listener.
    std::vector<CSWSearchWnd*> startedFor;
    QStringList events;
    // Starts as false, so a listener that is not destroyed at all fails the check just like one
    // destroyed too late.
    bool formsAliveAtStop = false;
};

// Stands in for the real listener. It takes its view of the forms through QPointer, which turns
// null when a form is destroyed, so the destructor can tell whether it runs before or after them.
// The log is not owned and must outlive the listener.
class StandInListener final : public IOrderListener {
public:
    // Reads both forms at once, so the window must have created them by the time it calls the
    // starter.
    StandInListener(CSWSearchWnd* wnd, ListenerLog* log) : m_wnd(wnd), m_search(wnd->SearchForm()),
        m_input(wnd->InputForm()), m_log(log) {}
    // The late order is delivered before the stop is logged, so "listener stopped" stands for a
    // listener that has finished its last use of the window.
    ~StandInListener() override
    {
        m_log->formsAliveAtStop = m_search && m_input;
        // What a listener does with an order taken just before it stops: the form must still be there.
        if (m_search && m_input)
            m_wnd->UpdateReserveItem("P1", "Late Order", "Pano", "0000000000000001");
        m_log->events << "listener stopped";
    }

private:
    CSWSearchWnd* m_wnd;
    QPointer<CPatSearchForm> m_search;
    QPointer<CPatInputForm> m_input;
    ListenerLog* m_log;
};

// Installs a starter that makes stand-in listeners, and removes it afterwards.
struct StandInStarter {
    ListenerLog log;
    // With startsOne false the starter still logs the call but returns null, which plays a
    // listener that could not start.
    explicit StandInStarter(bool startsOne = true)
    {
        // The program's own starter is installed with the application object: this one goes after it.
        EnsureApp();
        // The lambda keeps `this`, so this object has to stay where it is for as long as the
        // starter is installed. Tests declare it before the window where the listener may live
        // until the end of the scope, since its destructor still writes to the log.
        SetOrderListenerStarter([this, startsOne](CSWSearchWnd* wnd) -> std::unique_ptr<IOrderListener> {
            log.startedFor.push_back(wnd);
            if (!startsOne)
                return nullptr;
            return std::make_unique<StandInListener>(wnd, &log);
        });
    }
    // Leaves no starter installed, so nothing can call the lambda once the log is gone. The one
    // installed earlier is not put back.
    ~StandInStarter() { SetOrderListenerStarter({}); }
};

// The proposal follows the highest stored number: with 00000001 and 00000002 in the database it is
// 00000003, padded to eight digits. Nothing is saved between the presses, so the second press
// proposes the same number.
TEST(SearchTabWindow, RegistrationButtonProposesTheNextChartNumberOnEveryPress)
{
    WindowOnDb w;
    ASSERT_TRUE(w.bdb.ready);
    ASSERT_TRUE(w.AddPatient("00000001"));
    ASSERT_TRUE(w.AddPatient("00000002"));
    SetMainIni("SETTING", "AutoInsertID", "1");
    w.Make();
    QLineEdit* chart = ChartBox(*w.wnd);
    ASSERT_NE(chart, nullptr);

    Press(*w.wnd, 1);
    ExpectPage(*w.wnd, 1);
    EXPECT_EQ(chart->text(), "00000003");

    // A second press on the page already shown proposes again, over what the box held.
    chart->setFocus();
    chart->clear();
    // Typed rather than set, so the box holds a user's entry. The ASSERT below makes sure that the
    // later 00000003 can only come from the second press.
    QTest::keyClicks(chart, "X");
    ASSERT_EQ(chart->text(), "X");
    Press(*w.wnd, 1);
    ExpectPage(*w.wnd, 1);
    EXPECT_EQ(chart->text(), "00000003");
}

TEST(SearchTabWindow, WithoutAutoInsertIdTheBoxKeepsItsText)
{
    // No value at all, then two values that do not switch the setting on. nullopt writes no key,
    // which is a different case from a key with some other text.
    const std::optional<QString> values[] = {std::nullopt, QStringLiteral("0"), QStringLiteral("no")};
    for (const auto& value : values) {
        SCOPED_TRACE(value.value_or("<absent>").toStdString());
        WindowOnDb w;
        ASSERT_TRUE(w.bdb.ready);
        ASSERT_TRUE(w.AddPatient("00000001"));
        if (value)
            SetMainIni("SETTING", "AutoInsertID", *value);
        w.Make();
        QLineEdit* chart = ChartBox(*w.wnd);
        // Set before the page is opened: a proposal made by the press would overwrite it, so an
        // unchanged K42 shows that none was made.
        chart->setText("K42");
        Press(*w.wnd, 1);
        ExpectPage(*w.wnd, 1);
        EXPECT_EQ(chart->text(), "K42");
    }
}

// Each button is pressed twice in a row. A plain checkable button would uncheck itself on the
// second click, leaving a page shown with no button checked.
TEST(SearchTabWindow, TheButtonsSwitchThePagesAndOnlyTheirSwitchChecksThem)
{
    WindowOnDb w;
    ASSERT_TRUE(w.bdb.ready);
    w.Make();
    ExpectPage(*w.wnd, 0);
    Press(*w.wnd, 1);
    ExpectPage(*w.wnd, 1);
    Press(*w.wnd, 1);  // the click does not toggle the button off
    ExpectPage(*w.wnd, 1);
    Press(*w.wnd, 0);
    ExpectPage(*w.wnd, 0);
    Press(*w.wnd, 0);
    ExpectPage(*w.wnd, 0);
}

// Notes the window messages that reach the default handling.
class ProbedSearchWnd final : public CSWSearchWnd {
public:
    std::vector<std::pair<UINT, WPARAM>> passedOn;

protected:
    // Notes the message first and then hands the event to the base class, so the window behaves as
    // it does without the probe. Commands the window answers itself are expected not to arrive
    // here.
    void customEvent(QEvent* e) override
    {
        if (e->type() == WindowMessageEvent::EventType()) {
            auto* m = static_cast<WindowMessageEvent*>(e);
            passedOn.emplace_back(m->message(), m->wParam());
        }
        CSWSearchWnd::customEvent(e);
    }
};

TEST(SearchTabWindow, TabCommandsSwitchAndOtherMessagesPassOn)
{
    // The database is set up by hand because WindowOnDb builds the plain window class, not the
    // probed one. It comes before the window so that it outlives it.
    SchemaDb bdb;
    ASSERT_TRUE(bdb.ready);
    ProbedSearchWnd wnd;
    wnd.InputForm()->SetDatabase(&bdb.db);
    wnd.resize(420, 900);
    wnd.show();
    struct Case {
        const char* what;
        UINT message;
        // For a command the id is the low 16 bits. (1 << 16) | 10001 is 75537, and its low word is
        // 10001 again, so the notification code does not stop the switch.
        WPARAM wParam;
        bool passedOn;
        // For 10002 the page stays at 0 although the message is not passed on: ids from 10000 up
        // are taken by the window even when no page belongs to them.
        int pageAfter;  // from page 0
    } cases[] = {
        {"registration tab", WM_COMMAND, 10001, false, 1},
        {"search tab", WM_COMMAND, 10000, false, 0},
        {"notification code in the high word", WM_COMMAND, (WPARAM(1) << 16) | 10001, false, 1},
        {"an id of 10000 or more that is no page", WM_COMMAND, 10002, false, 0},
        {"a command below 10000", WM_COMMAND, 9999, true, 0},
        {"a command of id 1", WM_COMMAND, 1, true, 0},
        {"another message with a tab id", WM_USER + 1, 10001, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Back to page 0 before the log is cleared, so that neither the last case's page nor
        // anything noted during the switch counts for this case.
        wnd.SelectSearchTab(0);
        wnd.passedOn.clear();
        // The checks follow without a turn of the event loop, so the message has to be handled
        // before the call returns.
        EXPECT_EQ(tz::SendMessage(&wnd, c.message, c.wParam, 0), 0);
        if (c.passedOn) {
            ASSERT_EQ(wnd.passedOn.size(), 1u);
            EXPECT_EQ(wnd.passedOn[0], std::make_pair(c.message, c.wParam));
        } else {
            EXPECT_TRUE(wnd.passedOn.empty());
        }
        ExpectPage(wnd, c.pageAfter);
        // The same message given straight to the window procedure must also answer 0. It may
        // switch the page or add to the log again, which the next round resets.
        EXPECT_EQ(wnd.WindowProc(c.message, c.wParam, 0), 0);
    }
}

TEST(SearchTabWindow, LayoutFollowsTheSize)
{
    WindowOnDb w;
    ASSERT_TRUE(w.bdb.ready);
    w.Make();
    CSWSearchWnd& wnd = *w.wnd;
    // The buttons touch: the first starts at 7 and is 100 wide, so the second starts at 107.
    EXPECT_EQ(wnd.TabButton(0)->geometry(), QRect(7, 7, 100, 27));
    EXPECT_EQ(wnd.TabButton(1)->geometry(), QRect(107, 7, 100, 27));
    EXPECT_EQ(wnd.TabButton(0)->objectName(), "10000");
    EXPECT_EQ(wnd.TabButton(1)->objectName(), "10001");
    EXPECT_EQ(wnd.TabButton(0)->text(), GetMultiString(15, 0));
    EXPECT_EQ(wnd.TabButton(1)->text(), GetMultiString(15, 1));
    // An index past either end gives null instead of a button, which is what Press() checks for.
    EXPECT_EQ(wnd.TabButton(2), nullptr);
    EXPECT_EQ(wnd.TabButton(-1), nullptr);
    QTabBar* bar = wnd.TabCtrl();
    EXPECT_EQ(bar->objectName(), "99");
    EXPECT_TRUE(bar->isHidden());
    ASSERT_EQ(bar->count(), 2);
    EXPECT_EQ(bar->tabText(0), GetMultiString(15, 0));
    EXPECT_EQ(bar->tabText(1), GetMultiString(15, 1));

    for (const QSize size : {QSize(420, 900), QSize(300, 500), QSize(641, 777)}) {
        SCOPED_TRACE(QString("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        wnd.resize(size);
        QCoreApplication::processEvents();
        // A margin of 7 on the left, right and bottom, below a tab row ending at 7 + 27 = 34. At
        // 420 x 900 the page is 406 x 859, so its lower edge is at 893, 7 above the window's.
        const QRect page(7, 34, size.width() - 14, size.height() - 41);
        EXPECT_EQ(wnd.SearchForm()->geometry(), page);
        EXPECT_EQ(wnd.InputForm()->geometry(), page);
        // The hidden tab control covers the whole window at each size, while the buttons keep
        // their place.
        EXPECT_EQ(bar->geometry(), QRect(QPoint(0, 0), size));
        EXPECT_EQ(wnd.TabButton(1)->geometry(), QRect(107, 7, 100, 27));
    }
}

TEST(SearchTabWindow, FontByInterfaceLanguage)
{
    struct Case {
        int language;
        const char* face;  // null: the default face and size
        int height;
    } cases[] = {
        {0, "Verdana", 12},   {1, "MS Gothic", 10}, {2, "Verdana", 14}, {3, "Verdana", 14},
        {4, "Verdana", 14},   {5, "Verdana", 14},   {6, nullptr, 0},    {7, nullptr, 0},
        {8, nullptr, 0},      {9, "Verdana", 17},   {10, "Verdana", 17}, {11, nullptr, 0},
        {-1, "Verdana", 14},  {12, "Verdana", 14},  // outside the table: as USA
    };
    // The application object has to exist before the plain font below is built, because a default
    // QFont takes its family and size from it.
    EnsureApp();
    const QFont plain;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        const QFont f = CSWSearchWnd::SearchTabFont(c.language);
        EXPECT_EQ(f.weight(), QFont::Normal);
        EXPECT_FALSE(f.italic());
        EXPECT_FALSE(f.underline());
        // A null face means that the function leaves the default font alone, so it is compared
        // with the plain font in points. The named faces are sized in pixels.
        if (c.face) {
            EXPECT_EQ(f.family(), c.face);
            EXPECT_EQ(f.pixelSize(), c.height);
        } else {
            EXPECT_EQ(f.family(), plain.family());
            EXPECT_EQ(f.pointSizeF(), plain.pointSizeF());
        }
    }
}

TEST(SearchTabWindow, ButtonsAndTabControlTakeTheFontOfTheLanguageAndBothPagesPaint)
{
    for (const int language : {0, 2}) {  // KOREA, USA
        SCOPED_TRACE(language);
        // Set before the window is made, so that its texts and fonts are created in this language.
        InitLangKind(language);
        WindowOnDb w;
        ASSERT_TRUE(w.bdb.ready);
        w.Make();
        CSWSearchWnd& wnd = *w.wnd;
        // The casts give the list one element type. Without them the braces would mix button and
        // tab bar pointers and the loop would not compile.
        for (QWidget* target : {static_cast<QWidget*>(wnd.TabButton(0)), static_cast<QWidget*>(wnd.TabButton(1)),
                                static_cast<QWidget*>(wnd.TabCtrl())}) {
            EXPECT_EQ(target->font().family(), "Verdana");
            EXPECT_EQ(target->font().pixelSize(), language == 0 ? 12 : 14);
            EXPECT_FALSE(target->font().bold());
        }
        EXPECT_EQ(wnd.TabButton(1)->text(), GetMultiString(15, 1));

        for (int page : {0, 1}) {
            SCOPED_TRACE(page);
            Press(wnd, page);
            const QImage shot = wnd.grab().toImage();
            ASSERT_TRUE(shot.save(QCoreApplication::applicationDirPath() +
                                  QStringLiteral("/search_tabs_%1_page%2.png").arg(GetLanguageName(language)).arg(page)));
            // The shared panel background: the two frame lines and the fill beside the page.
            EXPECT_EQ(QColor(shot.pixel(0, 0)), QColor(91, 86, 70));
            EXPECT_EQ(QColor(shot.pixel(1, 1)), QColor(196, 199, 184));
            // x = 3 lies in the margin left of the page, which starts at x = 7, and y = 300 is
            // well below the tab row, so this pixel belongs to the background.
            EXPECT_EQ(QColor(shot.pixel(3, 300)), QColor(165, 171, 153));
            // The checked button shows the pressed face, the other the plain one.
            const QPoint corner(3, 3);
            const QRgb checked = shot.pixel(wnd.TabButton(page)->geometry().topLeft() + corner);
            // Three pixels inside the corner, away from the centred text, so a difference comes
            // from the button face. Only the difference counts, not the colours themselves.
            const QRgb other = shot.pixel(wnd.TabButton(1 - page)->geometry().topLeft() + corner);
            EXPECT_NE(checked, other);
        }
    }
    // The language holds for the whole process, so it is put back to USA for the tests that
    // follow.
    InitLangKind(2);
}

TEST(SearchTabWindow, UpdateReserveItemRewritesTheFirstRowOfTheOrderNumber)
{
    WindowOnDb w;
    ASSERT_TRUE(w.bdb.ready);
    w.Make();
    CPatSearchForm* search = w.wnd->SearchForm();
    QTreeWidget* list = search->ReserveList();
    // Rows that carry only an order number, with the first and third sharing one. This shows
    // whether an update stops at the first match.
    search->FillReserveList({{"0240615093005123"}, {"0240615093005999"}, {"0240615093005123"}});
    ASSERT_EQ(list->topLevelItemCount(), 3);

    // Reads the first four columns afresh at each call: chart number, name, kind of picture and
    // order number.
    auto rows = [list] {
        std::vector<QStringList> out;
        for (int r = 0; r < list->topLevelItemCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < 4; ++c)
                cells << list->topLevelItem(r)->text(c);
            out.push_back(cells);
        }
        return out;
    };

    w.wnd->UpdateReserveItem("R100", "New Patient", "Pano", "0240615093005123");
    const std::vector<QStringList> expected = {
        {"R100", "New Patient", "Pano", "0240615093005123"},
        {"", "", "", "0240615093005999"},
        {"", "", "", "0240615093005123"},  // only the first row of the number
    };
    EXPECT_EQ(rows(), expected);

    // No row of that number: nothing changes and nothing is added.
    w.wnd->UpdateReserveItem("R200", "Other", "Ceph", "0240615093000000");
    EXPECT_EQ(rows(), expected);

    // The form's own entry does the same.
    search->UpdateReserveItem("R300", "Third", "", "0240615093005999");
    EXPECT_EQ(rows()[1], (QStringList{"R300", "Third", "", "0240615093005999"}));
}

TEST(SearchTabWindow, OrderListenerStartsByTheHl7Address)
{
    struct Case {
        const char* what;
        // Three states matter here: without the section the listener starts, with an empty address
        // it does not, and with an address it does. An absent entry is thus not the same as an
        // empty one.
        std::optional<QString> ip;  // none: no [HL7] section
        bool started;
    } cases[] = {
        {"section absent", std::nullopt, true},
        {"address present and empty", QString(""), false},
        {"address given", QString("10.0.0.5"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StandInStarter starter;
        WindowOnDb w;
        ASSERT_TRUE(w.bdb.ready);
        if (c.ip)
            SetMainIni("HL7", "IP", *c.ip);
        w.Make();
        if (c.started) {
            ASSERT_EQ(starter.log.startedFor.size(), 1u);
            EXPECT_EQ(starter.log.startedFor[0], w.wnd.get());
        } else {
            EXPECT_TRUE(starter.log.startedFor.empty());
        }
        EXPECT_EQ(w.wnd->HasOrderListener(), c.started);
        // The stop is logged by the listener's destructor, so the window has to go before the log
        // is compared.
        w.wnd.reset();
        EXPECT_EQ(starter.log.events, c.started ? QStringList{"listener stopped"} : QStringList{});
    }
}

TEST(SearchTabWindow, NoStarterOrAFailedStartLeavesNoListener)
{
    {
        // The application object installs the program's own starter, so it must exist before the
        // starter is removed. The other way round the real one would be back.
        EnsureApp();
        SetOrderListenerStarter({});
        WindowOnDb w;
        ASSERT_TRUE(w.bdb.ready);
        w.Make();
        EXPECT_FALSE(w.wnd->HasOrderListener());
    }
    {
        StandInStarter starter(false);
        WindowOnDb w;
        ASSERT_TRUE(w.bdb.ready);
        w.Make();
        // The starter was asked once and not again after it returned null.
        EXPECT_EQ(starter.log.startedFor.size(), 1u);
        EXPECT_FALSE(w.wnd->HasOrderListener());
    }
}

TEST(SearchTabWindow, TheListenerStopsBeforeTheFormsGo)
{
    StandInStarter starter;
    WindowOnDb w;
    ASSERT_TRUE(w.bdb.ready);
    w.Make();
    ASSERT_TRUE(w.wnd->HasOrderListener());
    // Both forms report to the same log as the listener, so the order of the entries is the order
    // of destruction. The listener must be first; which form goes first is left open.
    QObject::connect(w.wnd->SearchForm(), &QObject::destroyed, [&] { starter.log.events << "search form gone"; });
    QObject::connect(w.wnd->InputForm(), &QObject::destroyed, [&] { starter.log.events << "input form gone"; });
    w.wnd.reset();
    EXPECT_TRUE(starter.log.formsAliveAtStop);
    ASSERT_FALSE(starter.log.events.isEmpty());
    EXPECT_EQ(starter.log.events.front(), "listener stopped");
    EXPECT_TRUE(starter.log.events.contains("search form gone"));
    EXPECT_TRUE(starter.log.events.contains("input form gone"));

    // Stopped once: a stop asked for earlier (the view's) leaves nothing for the destructor.
    StandInStarter again;
    // `again` is declared after `w` and so goes before it. The window made here must be reset
    // within the test, while that log still exists.
    w.Make();
    w.wnd->StopOrderListener();
    EXPECT_EQ(again.log.events, QStringList{"listener stopped"});
    EXPECT_FALSE(w.wnd->HasOrderListener());
    w.wnd.reset();
    // Still a single entry: the window's destructor found no listener left to stop.
    EXPECT_EQ(again.log.events, QStringList{"listener stopped"});
}

}  // namespace
