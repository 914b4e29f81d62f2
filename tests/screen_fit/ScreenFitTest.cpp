// The main window as it opens at start-up on the screen this executable's offscreen platform gives it (see
// tests/CMakeLists.txt): it takes a screen smaller than its usual minimum, and every button of the search form, the
// patient panel and the tab row, and the grid's bottom row of panes, can be seen and clicked on the screen.
#include "viewer_e2e/ViewerE2ECommon.h"

#include "CPatSearchForm.h"
#include "CSWSearchWnd.h"
#include "DbCreate.h"
#include "OrderData.h"
#include "UiClock.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTreeWidget>
#include <QWindow>

#ifndef TZ_SCREEN_SUITE
#error "TZ_SCREEN_SUITE names the test suite of the screen configuration"
#endif

namespace {
using namespace e2e;

const QSize kExpectedScreen(TZ_SCREEN_WIDTH, TZ_SCREEN_HEIGHT);
const QSize kFrameMinimum(1020, 800);

struct Clock {
    explicit Clock(const QDateTime& now) { SetUiClock([now] { return now; }); }
    ~Clock() { SetUiClock({}); }
};

QRect GlobalRect(const QWidget* w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

// What of the widget shows on the screen: its rectangle cut by each ancestor's up to the window, and by the screen's
// free area.
QRect ShownPart(const QWidget* w)
{
    QRect r = GlobalRect(w);
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        r &= GlobalRect(p);
        if (p->isWindow())
            break;
    }
    const QScreen* screen = w->screen();
    return screen ? r & screen->availableGeometry() : QRect();
}

// The widget shows whole, and a pointer at its middle lands on it (nothing lies over it).
::testing::AssertionResult OnScreen(const QWidget* w, const QString& what)
{
    const QRect whole = GlobalRect(w);
    const QRect shown = ShownPart(w);
    if (shown != whole)
        return ::testing::AssertionFailure()
               << what.toStdString() << " at " << whole.x() << "," << whole.y() << " " << whole.width() << "x"
               << whole.height() << " shows only " << shown.x() << "," << shown.y() << " " << shown.width() << "x"
               << shown.height();
    const QWidget* under = QApplication::widgetAt(whole.center());
    if (under != w && !w->isAncestorOf(under))
        return ::testing::AssertionFailure()
               << what.toStdString() << ": the pointer at its middle is on "
               << (under ? under->metaObject()->className() + std::string(" ") + under->objectName().toStdString()
                         : std::string("nothing"));
    return ::testing::AssertionSuccess();
}

// A left click where the user's pointer is, on whatever widget lies there.
void ClickAt(const QPoint& global)
{
    QWidget* under = QApplication::widgetAt(global);
    ASSERT_NE(under, nullptr) << "nothing under " << global.x() << "," << global.y();
    QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFromGlobal(global));
    QCoreApplication::processEvents();
}

CPatSearchForm* SearchFormOf(const QWidget* w)
{
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (auto* form = qobject_cast<CPatSearchForm*>(p))
            return form;
    return nullptr;
}

// As the user reaches a control of the search form below (or above) its fold: clicks on the arrows of the form's
// scroll bar until the control shows whole.
void ScrollIntoView(QWidget* w)
{
    CPatSearchForm* form = SearchFormOf(w);
    if (!form)
        return;
    auto* bar = form->findChild<QScrollBar*>(QString(), Qt::FindDirectChildrenOnly);
    for (int step = 0; step < 40 && ShownPart(w) != GlobalRect(w); ++step) {
        ASSERT_TRUE(bar && bar->isVisible()) << "the form hides a control and shows no scroll bar";
        const bool below = w->mapTo(form, QPoint(0, 0)).y() > 0;
        const int before = bar->value();
        ClickAt(bar->mapToGlobal(QPoint(bar->width() / 2, below ? bar->height() - 4 : 3)));
        ASSERT_NE(bar->value(), before) << "the scroll bar's arrow did not move the form";
    }
}

// The two ways the user sees the window: as it opens, and restored and dragged as small as it goes into the screen's
// top left corner (where a window manager keeps the window no smaller than its minimum).
enum class Shown { AsOpened, Smallest };

void Show(CMainFrame* frame, Shown how)
{
    if (how == Shown::AsOpened)
        return;
    frame->showNormal();
    frame->resize(1, 1);
    frame->move(frame->screen()->availableGeometry().topLeft());
    QCoreApplication::processEvents();
}

const char* Name(Shown how)
{
    return how == Shown::AsOpened ? "as_opened" : "smallest";
}

struct Group {
    const char* name;
    QWidget* panel;
};

// The window as the program opens it, with the day's orders listed and patient P1's page open.
struct ScreenFit : ::testing::Test {
    Clock clock{QDateTime(QDate(2024, 6, 15), QTime(9, 30))};
    EndToEnd e;
    RecordBoxes boxes;
    CDBConnection reservation{DB_KIND_MYSQL};
    CPatSearchForm* search = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(e.bdb.ready);
        e.reservationDatabase = e.bdb.tdb.CreateDatabase();
        ASSERT_TRUE(e.bdb.tdb.Connect(reservation, e.reservationDatabase));
        ASSERT_TRUE(CreateReservationSchema(reservation));
        tz::IniFile::WriteString(GetMainIniPath(), "LOCAL", "OCS(PACS,KIVO,DB,INI)", "DB");
        e.startUpSize = true;
        ASSERT_TRUE(e.Build());
        ASSERT_TRUE(QTest::qWaitFor([this] { return e.frame->isMaximized(); }, 10000));
        QScreen* screen = e.frame->screen();
        ASSERT_NE(screen, nullptr);
        ASSERT_EQ(screen->geometry().size(), kExpectedScreen) << "the executable runs on another screen";
        search = qobject_cast<CSWSearchWnd*>(e.view->SearchWnd())->SearchForm();
        ASSERT_NE(search, nullptr);
        ASSERT_NE(e.OpenPatientPage("P1"), nullptr);
    }

    QString Shot(const char* what, Shown how) const
    {
        return ShotFolder() + QStringLiteral("/screen_fit_%1x%2_%3_%4.png")
                                  .arg(kExpectedScreen.width())
                                  .arg(kExpectedScreen.height())
                                  .arg(QLatin1String(what), QLatin1String(Name(how)));
    }
};

PATIENT_TABLE Order(const QString& applyNo, const QString& id, const QString& name)
{
    PATIENT_TABLE o;
    o.PATIENT_APPLYNO = applyNo;
    o.PATIENT_ID = id;
    o.PATIENT_NAME = name;
    o.PATIENT_SEX = "M";
    o.PATIENT_AGE = "40";
    o.PATIENT_EXAMNAME = "PANO";
    o.INPUT_DATE = "20240615";
    return o;
}

}  // namespace

// One suite name per screen, so that the executables of the screens list their tests apart.
class TZ_SCREEN_SUITE : public ScreenFit {};

// The frame takes the screen's free area; its minimum is the usual one where the screen has room for it, and the
// free area where it has not.
TEST_F(TZ_SCREEN_SUITE, TakesTheScreenWithTheMinimumItHasRoomFor)
{
    const QRect free = e.frame->screen()->availableGeometry();
    EXPECT_EQ(e.frame->frameGeometry(), free);
    const QSize frameMargins = e.frame->frameGeometry().size() - e.frame->geometry().size();
    const QSize room = free.size() - frameMargins;
    EXPECT_EQ(e.frame->minimumSize(), kFrameMinimum.boundedTo(room));
    if (room.width() >= kFrameMinimum.width() && room.height() >= kFrameMinimum.height())
        EXPECT_EQ(e.frame->minimumSize(), kFrameMinimum);
    else
        EXPECT_LE(e.frame->minimumSize().height(), room.height());

    // Made smaller than the minimum by the user, back from maximised: the minimum holds.
    e.frame->showNormal();
    e.frame->resize(600, 400);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !e.frame->isMaximized(); }, 5000));
    EXPECT_EQ(e.frame->size(), e.frame->minimumSize());
}

TEST_F(TZ_SCREEN_SUITE, EveryButtonOfTheSearchFormPatientPanelAndTabRowIsOnTheScreen)
{
    for (Shown how : {Shown::AsOpened, Shown::Smallest}) {
        SCOPED_TRACE(Name(how));
        Show(e.frame.get(), how);
        ASSERT_TRUE(e.frame->grab().save(Shot("patient_page", how)));
        const Group groups[] = {
            {"search form", e.view->SearchWnd()},
            {"patient panel", e.tabs->SelPatForm()},
            {"tab row", e.tabs},
        };
        for (const Group& g : groups) {
            int checked = 0;
            for (QAbstractButton* b : g.panel->findChildren<QAbstractButton*>()) {
                if (!b->isVisibleTo(e.frame.get()))
                    continue;
                // The tab row's own buttons only; the pages under it are the other groups.
                if (g.panel == e.tabs && b->parentWidget() != e.tabs)
                    continue;
                const QString what =
                    QStringLiteral("%1: %2 \"%3\"").arg(QLatin1String(g.name), b->objectName(), b->text());
                ScrollIntoView(b);
                EXPECT_TRUE(OnScreen(b, what));
                ++checked;
            }
            EXPECT_GT(checked, 1) << g.name << " shows no buttons";
        }
        // The patient panel's edit and delete, and the last tabs of the row, by name.
        EXPECT_TRUE(OnScreen(e.tabs->SelPatForm()->Control(1089), "patient panel: Edit"));
        EXPECT_TRUE(OnScreen(e.tabs->SelPatForm()->Control(1090), "patient panel: Delete"));
        for (int tab : {9, 10}) {
            QAbstractButton* b = e.tabs->TabButton(tab);
            ASSERT_NE(b, nullptr) << "tab " << tab;
            EXPECT_TRUE(OnScreen(b, QStringLiteral("tab %1 \"%2\"").arg(tab).arg(b->text())));
        }
    }
}

// A new order reaches the list by a click on "Find orders" where it shows on the screen.
TEST_F(TZ_SCREEN_SUITE, FindOrdersIsClickedOnTheScreen)
{
    QTreeWidget* list = search->ReserveList();
    const struct {
        Shown how;
        const char* applyNo;
        const char* name;
    } cases[] = {{Shown::AsOpened, "24061509", "Newcomer"}, {Shown::Smallest, "24061510", "Latecomer"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(Name(c.how));
        Show(e.frame.get(), c.how);
        const int listed = list->topLevelItemCount();
        ASSERT_TRUE(InsertOrderRecord(reservation, Order(c.applyNo, c.applyNo, c.name)));
        ASSERT_EQ(list->topLevelItemCount(), listed);

        QWidget* findOrders = search->Control(1015);
        ScrollIntoView(findOrders);
        ASSERT_TRUE(OnScreen(findOrders, "Find orders"));
        ASSERT_TRUE(e.frame->grab().save(Shot("find_orders", c.how)));
        ClickAt(GlobalRect(findOrders).center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->topLevelItemCount() == listed + 1; }, 20000));
        QStringList names;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            names << list->topLevelItem(i)->text(1);
        EXPECT_TRUE(names.contains(c.name)) << names.join(',').toStdString();
    }
    EXPECT_TRUE(boxes.calls().empty());
}

// The images tab, chosen with a click on the screen, shows the grid with its bottom row of panes on the screen.
TEST_F(TZ_SCREEN_SUITE, GridBottomRowIsOnTheScreen)
{
    QAbstractButton* imagesTab = e.tabs->TabButton(1);
    ASSERT_NE(imagesTab, nullptr);
    ClickAt(GlobalRect(imagesTab).center());
    ASSERT_EQ(e.tabs->CurrentTab(), 1);
    ASSERT_TRUE(Settled(e, e.tabs->SelPatForm()));
    for (Shown how : {Shown::AsOpened, Shown::Smallest}) {
        SCOPED_TRACE(Name(how));
        Show(e.frame.get(), how);
        ASSERT_TRUE(e.frame->grab().save(Shot("images_tab", how)));
        ASSERT_GT(e.grid->m_nRows, 0);
        ASSERT_GT(e.grid->m_nCols, 0);
        const int bottom = e.grid->m_nRows - 1;
        for (int c = 0; c < e.grid->m_nCols; ++c) {
            CImageWnd* pane = e.grid->Pane(bottom * e.grid->m_nCols + c);
            ASSERT_NE(pane, nullptr) << "column " << c;
            ASSERT_TRUE(pane->isVisible()) << "column " << c;
            EXPECT_TRUE(OnScreen(pane, QStringLiteral("bottom pane %1").arg(c)));
        }
    }
}
