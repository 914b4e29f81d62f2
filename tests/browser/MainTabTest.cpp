// The main tab window: which buttons exist and where, the switch and its refusals, the command ids it takes, the
// re-layout after a category is switched off, the viewer-fill mode and its painting.
#include "viewer_e2e/ViewerE2ECommon.h"

#include "AppConfig.h"
#include "CImageViewForm.h"
#include "CImageViewWnd.h"
#include "CSWMainWnd.h"
#include "CSelPatForm.h"
#include "CViriVedozaView.h"
#include "ImageSettings.h"
#include "ViewerMessages.h"

#include <QAbstractButton>
#include <QPainter>
#include <QTest>
#include <map>
#include <optional>

namespace {

// A program folder whose TABMODE is `tabMode` (none: no key), the snapshot reloaded.
struct TabHome {
    ProgramHome home;
    explicit TabHome(std::optional<QString> tabMode = std::nullopt)
    {
        EnsureApp();
        if (tabMode)
            home.Set("LOCAL", "TABMODE", *tabMode);
        // The key is written before this reload because the checks read the settings snapshot, not
        // the file. With no argument nothing is written, which is how the missing-key case is
        // made.
        tz::ImageSettings::Reload();
    }
    ~TabHome() { tz::ImageSettings::Reload(); }
    // Changes the key for a window that already exists. Its buttons don't follow until LayoutTabs
    // runs, while IsTabVisible answers from the new value at once.
    void Set(const QString& tabMode)
    {
        home.Set("LOCAL", "TABMODE", tabMode);
        tz::ImageSettings::Reload();
    }
};

// The buttons that exist and the left edge of each.
std::map<int, int> ButtonSlots(const CSWMainWnd& tabs)
{
    std::map<int, int> out;
    // Runs one index past both ends, -1 and kTabCount, so a button handed out for an invalid index
    // would show up as an extra entry and fail the map comparison.
    for (int n = -1; n <= CSWMainWnd::kTabCount; ++n)
        if (const QAbstractButton* b = tabs.TabButton(n))
            out[n] = b->geometry().x();
    return out;
}

// The ASSERT leaves only this helper, not the calling test, so callers check CurrentTab afterwards
// to learn whether the click had any effect.
void Click(CSWMainWnd& tabs, int tab)
{
    QAbstractButton* b = tabs.TabButton(tab);
    ASSERT_NE(b, nullptr) << tab;
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
}

// Numbers come out in ascending order. Comparing with a one-element vector proves both that this
// button is checked and that no other is.
std::vector<int> CheckedButtons(const CSWMainWnd& tabs)
{
    std::vector<int> out;
    for (int n = 0; n < CSWMainWnd::kTabCount; ++n)
        if (const QAbstractButton* b = tabs.TabButton(n); b && b->isChecked())
            out.push_back(n);
    return out;
}

TEST(MainTab, ButtonsAndSlotsFollowTabModeAtCreation)
{
    const std::map<int, int> all = {{0, 7},   {1, 107}, {2, 207}, {3, 307}, {4, 407},   {5, 507},
                                    {6, 607}, {7, 707}, {8, 807}, {9, 907}, {10, 1007}, {11, 1107}};
    // Tabs 0, 1 and 11 get a button under every mode, and bit n decides tab n + 2. So 8 (bit 3)
    // adds tab 5, 24 (bits 3 and 4) adds tabs 5 and 6, and 511 (bits 0 to 8) adds tabs 2 to 10.
    // Slots are 100 wide from x = 7 and leave no gap for a missing button.
    struct Case {
        std::optional<QString> tabMode;
        std::map<int, int> places;
    } cases[] = {
        {QStringLiteral("0"), {{0, 7}, {1, 107}, {11, 207}}},
        {QStringLiteral("8"), {{0, 7}, {1, 107}, {5, 207}, {11, 307}}},  // the panorama right of tab 1
        {QStringLiteral("24"), {{0, 7}, {1, 107}, {5, 207}, {6, 307}, {11, 407}}},
        {QStringLiteral("511"), all},
        {std::nullopt, all},  // a missing key counts as 1023
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tabMode.value_or("<missing>").toStdString());
        TabHome home(c.tabMode);
        CSWMainWnd tabs;
        tabs.resize(1300, 700);
        tabs.show();  // a hidden window gets its size only when shown
        EXPECT_EQ(ButtonSlots(tabs), c.places);
        for (const auto& [n, x] : c.places) {
            SCOPED_TRACE(n);
            QAbstractButton* b = tabs.TabButton(n);
            EXPECT_EQ(b->geometry(), QRect(x, 7, 100, 27));
            // Tab 11 is given a slot and a geometry like the rest but stays hidden, so it counts
            // in the places map without being seen.
            EXPECT_EQ(b->isHidden(), n == 11);
            // The name carries the same number as the button's WM_COMMAND id, 10000 plus the tab.
            EXPECT_EQ(b->objectName(), QString::number(10000 + n));
            EXPECT_TRUE(b->isCheckable());
            EXPECT_EQ(b->isChecked(), n == 0);
            EXPECT_TRUE(b->font().bold());
            const QString label = n <= 9 ? GetMultiString(16, n) : n == 10 ? QStringLiteral("DYNAMIC-TMJ") : QString();
            EXPECT_EQ(b->text(), label);
            EXPECT_TRUE(tabs.TabExists(n));
        }
        EXPECT_EQ(tabs.CurrentTab(), 0);
        EXPECT_EQ(tabs.CurrentPage(), tabs.SelPatForm());
        // The page starts right under the buttons, 7 + 27 = 34, and keeps a margin of 7 on the
        // other sides. 41 is that 34 plus the bottom 7, which gives 1286 x 659 here.
        EXPECT_EQ(tabs.SelPatForm()->geometry(), QRect(7, 34, 1300 - 14, 700 - 41));
        // The page not in front is laid out too, so a later switch finds it at the right size.
        EXPECT_EQ(tabs.ImageViewForm()->geometry(), QRect(7, 34, 1300 - 14, 700 - 41));
        EXPECT_TRUE(tabs.ImageViewForm()->isHidden());
    }
}

TEST(MainTab, IsTabVisibleByBit)
{
    // Bit tab - 2 decides for tabs 2 to 10: 256 is bit 8, hence tab 10, and 255 lacks it. Tab 11
    // stays invisible even with its bit set, and indices outside the range are refused even for
    // -1, which has all bits set. 65544 is 65536 + 8, so the high bit does not disturb tab 5. Text
    // that is no number shows no tab 5.
    struct Case {
        QString tabMode;
        int tab;
        bool visible;
    } cases[] = {
        {"0", 0, true},      {"0", 1, true},       {"0", 2, false},    {"1", 2, true},    {"8", 5, true},
        {"8", 4, false},     {"256", 10, true},    {"255", 10, false}, {"1023", 11, false}, {"65535", 11, false},
        {"1023", -1, false}, {"1023", 12, false},  {"65544", 5, true}, {"65544", 2, false}, {"abc", 5, false},
        {"-1", 10, true},    {"-1", 12, false},
    };
    TabHome home;
    for (const Case& c : cases) {
        home.Set(c.tabMode);
        EXPECT_EQ(CSWMainWnd::IsTabVisible(c.tab), c.visible) << c.tabMode.toStdString() << " tab " << c.tab;
    }
}

TEST(MainTab, RefusalsLeaveTheOldTabChecked)
{
    TabHome home;
    CViriVedozaView view;
    CSWMainWnd tabs;
    tabs.SetView(&view);
    tabs.resize(1300, 700);
    tabs.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tabs));
    Click(tabs, 5);
    ASSERT_EQ(tabs.CurrentTab(), 5);
    CImageViewWnd* grid = tabs.Grid();
    // Tab 5 puts the grid in mode 3 and tab 7 in mode 4, so the mode shows whether a refused
    // switch got as far as the grid.
    ASSERT_EQ(grid->m_nViewMode, 3);

    struct Case {
        const char* what;
        // Raises or lowers exactly one busy flag, so each case proves that this flag alone is
        // enough to refuse.
        std::function<void(bool)> busy;
        QString text, caption;
    } cases[] = {
        {"loading", [&](bool on) { grid->m_bLoaderRunning = on; }, GetMultiString(20, 4), GetMultiString(20, 3)},
        {"CT import", [&](bool on) { view.Session().m_bCTImportBusy = on; }, GetMultiString(20, 5), QString()},
        {"CT reconstruction", [&](bool on) { view.Session().m_bCTReconBusy = on; }, GetMultiString(20, 6), QString()},
        {"panorama reconstruction", [&](bool on) { view.Session().m_bPanoReconBusy = on; }, GetMultiString(20, 6), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordBoxes boxes;
        c.busy(true);
        grid->m_bToggleInConsult = true;
        // Tab 7 would need another view mode and tab 0 another page. Neither may change anything.
        for (int tab : {7, 0}) {
            Click(tabs, tab);
            EXPECT_EQ(tabs.CurrentTab(), 5);
            // The buttons are checkable, so Qt has already moved the check by the time the click
            // is handled. A refusal has to give it back to tab 5.
            EXPECT_EQ(CheckedButtons(tabs), std::vector<int>{5});
            EXPECT_EQ(tabs.CurrentPage(), tabs.ImageViewForm());
            EXPECT_EQ(grid->m_nViewMode, 3);
        }
        EXPECT_TRUE(grid->m_bToggleInConsult);  // refused before the user's choice clears the mark
        const auto calls = boxes.calls();
        // One box for each of the two refused clicks.
        ASSERT_EQ(calls.size(), 2u);
        for (const auto& call : calls) {
            EXPECT_EQ(call.text, c.text);
            EXPECT_EQ(call.caption, c.caption);
        }
        // Lowered again before the next case, otherwise that one could be refused for this case's
        // reason.
        c.busy(false);
    }
    RecordBoxes boxes;
    // The same click that was refused above now goes through, so the flags were the only obstacle.
    Click(tabs, 7);
    EXPECT_EQ(tabs.CurrentTab(), 7);
    EXPECT_EQ(CheckedButtons(tabs), std::vector<int>{7});
    EXPECT_EQ(grid->m_nViewMode, 4);
    EXPECT_FALSE(grid->m_bToggleInConsult);
    EXPECT_TRUE(boxes.calls().empty());
}

TEST(MainTab, RefusedWhileARealLoadRunsThenSwitches)
{
    TabHome home;
    SchemaDb bdb;
    ASSERT_TRUE(bdb.ready);
    QTemporaryDir store;
    ASSERT_TRUE(InsertPatient(bdb.db, MakePatient("P1", "Load Patient"), QString()));
    QDir().mkpath(store.filePath("P1"));
    for (int i = 0; i < 3; ++i) {
        const QString jpeg = store.filePath(QStringLiteral("src%1.jpg").arg(i));
        ASSERT_TRUE(e2e::Pattern(QSize(320, 160), i).save(jpeg, "JPG", 95));
        const QString uid = QStringLiteral("1.2.826.0.1.3680043.9.7778.%1").arg(i + 1);
        const QString file = QStringLiteral("pano%1.dcm").arg(i);
        ASSERT_TRUE(e2e::MakeDicom(jpeg, store.filePath("P1/" + file), "P1", uid, "DX"));
        ASSERT_TRUE(InsertImage(bdb.db, MakeImageRow("P1", uid, file, "03", "00", QStringLiteral("2024010%1").arg(i + 1))));
    }

    CSWMainWnd tabs;
    tabs.resize(1300, 700);
    tabs.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tabs));
    CImageViewWnd* grid = tabs.Grid();
    // The grid is handed a pointer to the database. bdb and store are declared before tabs and
    // therefore outlive the window that uses them.
    grid->SetDatabase(&bdb.db);
    grid->Config()->m_strImagePath = store.path();
    grid->Config()->m_strAppPath = home.home.path();
    tabs.SelPatForm()->SetViewer(nullptr, grid);
    RecordBoxes boxes;
    ASSERT_TRUE(tabs.SelPatForm()->LoadPatientImages(MakePatient("P1", "Load Patient")));
    ASSERT_TRUE(grid->IsLoading());  // nothing has run the loader's results yet

    Click(tabs, 5);
    EXPECT_EQ(tabs.CurrentTab(), 0);
    EXPECT_EQ(CheckedButtons(tabs), std::vector<int>{0});
    EXPECT_EQ(tabs.CurrentPage(), tabs.SelPatForm());
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, GetMultiString(20, 4));
    EXPECT_EQ(boxes.calls()[0].caption, GetMultiString(20, 3));

    // Waiting this way keeps the event loop running, which the loader needs to deliver its
    // results.
    QTRY_VERIFY_WITH_TIMEOUT(!grid->IsLoading(), 30000);
    // The form has a loading flag of its own beside the grid's. It is lowered by hand before the
    // second click.
    tabs.SelPatForm()->m_bImagesLoading = false;
    Click(tabs, 5);
    EXPECT_EQ(tabs.CurrentTab(), 5);
    EXPECT_EQ(CheckedButtons(tabs), std::vector<int>{5});
    EXPECT_EQ(grid->m_arrPano.size(), 3u);
    ASSERT_NE(grid->Pane(0), nullptr);
    EXPECT_NE(grid->Pane(0)->Image(), nullptr);  // the panorama page shows the loaded images
    // Still the one box from the refused click; the successful switch adds none.
    EXPECT_EQ(boxes.calls().size(), 1u);
}

TEST(MainTab, ClickOnTheCurrentTabDoesNothing)
{
    TabHome home;
    CSWMainWnd tabs;
    tabs.resize(1300, 700);
    tabs.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tabs));
    Click(tabs, 5);
    ASSERT_EQ(tabs.CurrentTab(), 5);
    // Anything the switch would touch: a message for the loading grid, the mark a user's choice clears, the mode.
    RecordBoxes boxes;
    tabs.Grid()->m_bLoaderRunning = true;
    tabs.Grid()->m_bToggleInConsult = true;
    // Tab 5 belongs to mode 3, so a switch that ran again would betray itself by putting 3 back.
    tabs.Grid()->m_nViewMode = 4;
    Click(tabs, 5);
    tabs.SelectTab(5, 0, 1);
    EXPECT_TRUE(boxes.calls().empty());
    EXPECT_TRUE(tabs.Grid()->m_bToggleInConsult);
    EXPECT_EQ(tabs.Grid()->m_nViewMode, 4);
    // Clicking a checked checkable button can uncheck it in Qt, so the current tab must be seen to
    // keep its check.
    EXPECT_EQ(CheckedButtons(tabs), std::vector<int>{5});
    tabs.Grid()->m_bLoaderRunning = false;
}

TEST(MainTab, OnlyTheTabCommandIdsSwitch)
{
    TabHome home;
    CSWMainWnd tabs;
    // The cases share one window and build on each other: tab is the state left by all messages so
    // far. The first five change nothing, among them a valid id under another message. Then 5, 2
    // and 11 follow, 10012 is ignored and leaves 11, and 0x10000 + 10000 has the low word 10000,
    // which selects tab 0. Tab 11 can be reached by command although its button is hidden.
    struct Case {
        UINT message;
        WPARAM wParam;
        int tab;  // the current tab afterwards
    } cases[] = {
        {WM_COMMAND, 10012, 0}, {WM_COMMAND, 9999, 0},   {WM_COMMAND, 0xFFFF, 0}, {WM_COMMAND, 1, 0},
        {WM_USER + 100, 10005, 0}, {WM_COMMAND, 10005, 5}, {WM_COMMAND, 10002, 2}, {WM_COMMAND, 10011, 11},
        {WM_COMMAND, 10012, 11},  {WM_COMMAND, 0x10000 + 10000, 0},  // the low word carries the id
    };
    for (const Case& c : cases) {
        // The answer is 0 whether the id was taken or not, so only the current tab tells the two
        // apart.
        EXPECT_EQ(tz::SendMessage(&tabs, c.message, c.wParam, 0), 0);
        EXPECT_EQ(tabs.CurrentTab(), c.tab) << c.message << " " << c.wParam;
        EXPECT_EQ(CheckedButtons(tabs), std::vector<int>{c.tab}) << c.wParam;
    }
    // A button's command is the user's choice: it clears the return-to-consultation mark tab 2 set.
    tz::SendMessage(&tabs, WM_COMMAND, 10002, 0);
    EXPECT_TRUE(tabs.Grid()->m_bToggleInConsult);
    tz::SendMessage(&tabs, WM_COMMAND, 10007, 0);
    EXPECT_FALSE(tabs.Grid()->m_bToggleInConsult);
}

TEST(MainTab, LayoutTabsAfterABitIsCleared)
{
    TabHome home(QStringLiteral("511"));
    CSWMainWnd tabs;
    tabs.resize(1300, 700);
    // Consultation (bit 0) and panorama (bit 3) switched off in the settings: the gaps close.
    home.Set(QString::number(511 & ~1 & ~8));
    tabs.LayoutTabs();
    // 511 without 1 and 8 is 502. Tabs 2 and 5 drop out and every later one moves left: tab 3 from
    // 307 to 207, tab 6 from 607 to 407, tab 10 from 1007 to 807.
    const std::map<int, int> packed = {{0, 7},   {1, 107}, {3, 207}, {4, 307}, {6, 407},
                                       {7, 507}, {8, 607}, {9, 707}, {10, 807}};
    for (int n = 0; n < CSWMainWnd::kTabCount; ++n) {
        SCOPED_TRACE(n);
        QAbstractButton* b = tabs.TabButton(n);
        // Switching a category off hides its button but does not delete it, so TabButton still
        // returns it.
        ASSERT_NE(b, nullptr);
        const auto it = packed.find(n);
        // isHidden reports the button's own state. The window is never shown in this test, so
        // isVisible would be false for all of them.
        EXPECT_EQ(b->isHidden(), it == packed.end());
        if (it != packed.end()) {
            EXPECT_EQ(b->geometry(), QRect(it->second, 7, 100, 27));
        }
    }

    // Made with panoramas only; switching everything on later adds no button.
    TabHome narrow(QStringLiteral("8"));
    CSWMainWnd few;
    few.resize(1300, 700);
    narrow.Set("1023");
    // LayoutTabs only arranges the buttons made in the constructor, so tab 2 still has none
    // although its bit is now set.
    few.LayoutTabs();
    EXPECT_EQ(ButtonSlots(few), (std::map<int, int>{{0, 7}, {1, 107}, {5, 207}, {11, 307}}));
    EXPECT_FALSE(few.TabButton(5)->isHidden());
    EXPECT_TRUE(few.TabButton(11)->isHidden());
    EXPECT_EQ(few.TabButton(2), nullptr);
}

TEST(MainTab, ViewerFillAndTheTabRow)
{
    TabHome home(QStringLiteral("8"));
    CSWMainWnd tabs;
    tabs.resize(1000, 600);
    tabs.show();
    tabs.SelectTab(5, 0, 0);
    // As the view enters its single-image mode.
    tabs.LayoutTabs();
    tabs.ShowTabs(false);
    tabs.SetSingleMode(1);
    // The tab row and the single mode are set first, and this call then applies both to the
    // geometry.
    tabs.LayoutTabs();
    EXPECT_EQ(tabs.SingleMode(), 1);
    EXPECT_FALSE(tabs.TabsVisible());
    for (int n : {0, 1, 5, 11})
        EXPECT_TRUE(tabs.TabButton(n)->isHidden()) << n;
    // In single mode the page covers the whole window, with no margin and no room kept for the
    // tabs.
    EXPECT_EQ(tabs.ImageViewForm()->geometry(), QRect(0, 0, 1000, 600));
    // A resize must keep the fill rather than fall back to the framed layout.
    tabs.resize(900, 500);
    EXPECT_EQ(tabs.ImageViewForm()->geometry(), QRect(0, 0, 900, 500));
    // And leaves it.
    tabs.ShowTabs(true);
    tabs.SetSingleMode(0);
    tabs.LayoutTabs();
    EXPECT_TRUE(tabs.TabsVisible());
    for (int n : {0, 1, 5})
        EXPECT_FALSE(tabs.TabButton(n)->isHidden()) << n;
    EXPECT_TRUE(tabs.TabButton(11)->isHidden());  // never shown
    EXPECT_EQ(tabs.ImageViewForm()->geometry(), QRect(7, 34, 900 - 14, 500 - 41));
}

TEST(MainTab, WheelPagesTheGrid)
{
    TabHome home;
    CSWMainWnd tabs;
    tabs.resize(1000, 600);
    CImageViewWnd* grid = tabs.Grid();
    tabs.SelectTab(7, 0, 0);
    // No images are loaded, so the page numbers are set by hand.
    grid->m_nPageCount = 3;
    grid->m_nCurPage = 2;
    // The wheel event goes to the tab window, not the grid. A positive delta turns one page back,
    // a negative one turns forward, and 0 turns none.
    e2e::WheelOn(&tabs, 120);
    EXPECT_EQ(grid->m_nCurPage, 1);
    e2e::WheelOn(&tabs, 0);
    EXPECT_EQ(grid->m_nCurPage, 1);
    grid->m_nPageCount = 3;
    e2e::WheelOn(&tabs, -120);
    EXPECT_EQ(grid->m_nCurPage, 2);
}

TEST(MainTab, PaintsTheBackgroundAndTheTabFaces)
{
    for (const int language : {0, 2}) {  // KOREA, USA
        SCOPED_TRACE(language);
        // Set before the window is made, because its labels and font sizes depend on the language.
        // Tab 10 uses a font one pixel smaller than the others.
        InitLangKind(language);
        TabHome home;
        CSWMainWnd tabs;
        tabs.resize(1230, 300);
        tabs.SelectTab(3, 0, 0);
        const QFont font = tabs.TabButton(1)->font();
        const QFont small = tabs.TabButton(10)->font();
        EXPECT_EQ(font.family(), "Verdana");
        EXPECT_EQ(font.pixelSize(), language == 0 ? 12 : 14);
        EXPECT_EQ(small.pixelSize(), language == 0 ? 11 : 13);
        EXPECT_TRUE(small.bold());
        EXPECT_EQ(tabs.TabButton(1)->text(), GetMultiString(16, 1));

        const QImage shot = tabs.grab(QRect(0, 0, 1230, 60)).toImage();
        ASSERT_TRUE(shot.save(QCoreApplication::applicationDirPath() +
                              QStringLiteral("/main_tabs_%1.png").arg(GetLanguageName(language))));
        const QImage full = tabs.grab().toImage();
        // From the edge inwards: the outer line at 0, the inner line at 1, then the background. x
        // = 3 lies in the 7 pixel margin beside the page, and 1229 is the last column of the 1230
        // wide window.
        EXPECT_EQ(QColor(full.pixel(0, 0)), QColor(91, 86, 70));
        EXPECT_EQ(QColor(full.pixel(1, 1)), QColor(196, 199, 184));
        EXPECT_EQ(QColor(full.pixel(1229, 100)), QColor(196, 199, 184));  // the inner line closes the right side
        EXPECT_EQ(QColor(full.pixel(3, 100)), QColor(165, 171, 153));
        // The checked tab wears the pressed face, the others the plain one.
        const QImage pressed(QStringLiteral(":/tz/browser/tab_174.png"));
        const QImage plain(QStringLiteral(":/tz/browser/tab_175.png"));
        ASSERT_FALSE(pressed.isNull());
        const QPoint corner(2, 2);
        // Widget coordinates are used directly as image pixels, which holds at a device pixel
        // ratio of 1.
        EXPECT_EQ(shot.pixel(tabs.TabButton(3)->geometry().topLeft() + corner), pressed.pixel(corner));
        EXPECT_EQ(shot.pixel(tabs.TabButton(4)->geometry().topLeft() + corner), plain.pixel(corner));
        // Guards the two checks above: if both faces had the same colour at this point, they could
        // not tell pressed from plain.
        EXPECT_NE(pressed.pixel(corner), plain.pixel(corner));
    }
    // The language outlives the test's windows, so it is put back to 2 for the tests that follow.
    InitLangKind(2);
}

}  // namespace
