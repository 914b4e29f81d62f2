// The browser's panels on their own: the tab window's modes and refusals, the selected-patient form's load and
// busy flag on the test server (the thumbnail strip's own tests are in tests/browser).
#include "BrowserTestCommon.h"

#include "AppConfig.h"
#include "CImageViewForm.h"
#include "CImageViewWnd.h"
#include "CMedImage.h"
#include "Browser3D.h"
#include "CListCtrlImg.h"
#include "CListCtrlPat.h"
#include "CSWMainWnd.h"
#include "CSWThumbWnd.h"
#include "CSelPatForm.h"
#include "CThumb.h"
#include "CViriVedozaView.h"
#include "ImageSettings.h"
#include "ViewerBrowserLink.h"

#include <QImage>
#include <QScrollBar>
#include <QAbstractButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

namespace {

// Drives the browser's tab window, the selected-patient form and the link between viewer and
// browser. The tab tests switch by SelectTab or a mouse click, then compare the current tab, page,
// buttons and message boxes. The form tests fill a test database through FormFixture, load a
// patient and read the rows back from the form or through ViewerBrowserLink. A load leaves
// m_bImagesLoading set and a busy form refuses the next one, so the tests clear the flag by hand
// between loads.
bool TabShown(const CSWMainWnd& tabs, int tab)
{
    const QAbstractButton* b = tabs.TabButton(tab);
    // isHidden reports the button's own state. isVisible would be false for every button while the
    // tab window itself is not shown, as in VisibleTabsFollowTabMode. A missing button counts as
    // not shown.
    return b && !b->isHidden();
}

TEST(BrowserTabs, EachTabSelectsItsLayoutMode)
{
    // Pairs of tab and layout mode. The two numberings differ, so one can't stand in for the
    // other: tab 5 is mode 3, while mode 5 belongs to tab 8.
    const std::vector<std::pair<int, int>> table = {{0, 6}, {1, 0}, {2, 1},  {3, 2},  {4, 8},   {5, 3},
                                                    {6, 9}, {7, 4}, {8, 5},  {9, 10}, {10, 12}, {11, 11}};
    for (const auto& [tab, mode] : table)
        EXPECT_EQ(CSWMainWnd::TabMode(tab), mode) << tab;
    // The valid tabs are 0 to 11; an index on either side of that range gives -1 and not a mode.
    EXPECT_EQ(CSWMainWnd::TabMode(12), -1);
    EXPECT_EQ(CSWMainWnd::TabMode(-1), -1);
}

TEST(BrowserTabs, TabZeroShowsThePatientPanelTheOthersTheViewerForm)
{
    ProgramHome home;
    // Qt needs the application object before the first widget is built, so this comes ahead of the
    // tab window.
    EnsureApp();
    CSWMainWnd tabs;
    EXPECT_EQ(tabs.CurrentTab(), 0);
    EXPECT_EQ(tabs.CurrentPage(), tabs.SelPatForm());
    tabs.SelectTab(5, 0, 1);
    EXPECT_EQ(tabs.CurrentTab(), 5);
    EXPECT_EQ(tabs.CurrentPage(), tabs.ImageViewForm());
    EXPECT_TRUE(tabs.TabButton(5)->isChecked());
    EXPECT_FALSE(tabs.TabButton(0)->isChecked());
    // The last argument tells a switch made by the program (0) from one made by the user (1). Only
    // the mark on the grid differs; the page changes either way.
    tabs.SelectTab(2, 0, 0);
    EXPECT_TRUE(tabs.Grid()->m_bToggleInConsult);  // the return-to-consultation mark
    tabs.SelectTab(7, 0, 1);
    EXPECT_FALSE(tabs.Grid()->m_bToggleInConsult);  // a user's own choice clears it
    tabs.SelectTab(0, 0, 0);
    EXPECT_EQ(tabs.CurrentPage(), tabs.SelPatForm());
    // Tab 12 is past the last tab. The current tab stays 0, where the call before put it.
    tabs.SelectTab(12, 0, 0);
    EXPECT_EQ(tabs.CurrentTab(), 0);
}

TEST(BrowserTabs, ClickingATabButtonSwitchesThePage)
{
    ProgramHome home;
    EnsureApp();
    CSWMainWnd tabs;
    tabs.resize(900, 600);
    tabs.show();
    // The click below goes through real event delivery, so the window has to be on screen and laid
    // out first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tabs));
    QTest::mouseClick(tabs.TabButton(5), Qt::LeftButton, {}, tabs.TabButton(5)->rect().center());
    EXPECT_EQ(tabs.CurrentTab(), 5);
    EXPECT_EQ(tabs.CurrentPage(), tabs.ImageViewForm());
}

TEST(BrowserTabs, RefusedWhileTheGridLoadsOrAnImportOrReconstructionRuns)
{
    ProgramHome home;
    EnsureApp();
    CViriVedozaView view;
    CSWMainWnd tabs;
    // The import and reconstruction flags live in the view's session, so the tab window needs the
    // view to see them. The loader flag is on its own grid.
    tabs.SetView(&view);
    tabs.resize(900, 600);
    tabs.show();
    // Set up before the first refusal, so that the list of calls holds one entry for each refused
    // switch, in order.
    RecordBoxes boxes;

    tabs.Grid()->m_bLoaderRunning = true;
    tabs.SelectTab(5, 0, 1);
    EXPECT_EQ(tabs.CurrentTab(), 0);
    // The user's click on a tab button is refused the same way and leaves tab 0 pressed.
    QTest::mouseClick(tabs.TabButton(7), Qt::LeftButton, {}, tabs.TabButton(7)->rect().center());
    EXPECT_EQ(tabs.CurrentTab(), 0);
    // A checkable button could press itself on a click, so the pressed state is checked along with
    // the current tab: both must still name tab 0.
    EXPECT_TRUE(tabs.TabButton(0)->isChecked());
    EXPECT_FALSE(tabs.TabButton(7)->isChecked());
    EXPECT_EQ(tabs.CurrentPage(), tabs.SelPatForm());
    // Each flag is cleared before the next is set, so that every refusal has exactly one cause and
    // its message can be matched to it.
    tabs.Grid()->m_bLoaderRunning = false;

    view.Session().m_bCTImportBusy = 1;
    tabs.SelectTab(5, 0, 1);
    EXPECT_EQ(tabs.CurrentTab(), 0);
    view.Session().m_bCTImportBusy = 0;
    view.Session().m_bPanoReconBusy = 1;
    tabs.SelectTab(5, 0, 1);
    EXPECT_EQ(tabs.CurrentTab(), 0);
    view.Session().m_bPanoReconBusy = 0;
    view.Session().m_bCTReconBusy = 1;
    tabs.SelectTab(5, 0, 1);
    EXPECT_EQ(tabs.CurrentTab(), 0);
    view.Session().m_bCTReconBusy = 0;

    const auto calls = boxes.calls();
    // Five refusals: SelectTab and the click during the grid's load, then import, panorama
    // reconstruction and CT reconstruction. The two reconstructions share one text.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].text, GetMultiString(20, 4));
    EXPECT_EQ(calls[0].caption, GetMultiString(20, 3));
    EXPECT_EQ(calls[1].text, GetMultiString(20, 4));
    EXPECT_EQ(calls[2].text, GetMultiString(20, 5));
    EXPECT_EQ(calls[3].text, GetMultiString(20, 6));
    EXPECT_EQ(calls[4].text, GetMultiString(20, 6));

    // With all flags clear the same call succeeds and raises no sixth box, which shows that a
    // refusal leaves nothing behind.
    tabs.SelectTab(5, 0, 1);
    EXPECT_EQ(tabs.CurrentTab(), 5);
    EXPECT_EQ(boxes.calls().size(), 5u);
}

TEST(BrowserTabs, VisibleTabsFollowTabMode)
{
    ProgramHome home;
    EnsureApp();
    home.Set("LOCAL", "TABMODE", "8");  // panoramas only
    // The changed file has to be read again before the tab window is built, because the buttons it
    // starts with follow the settings of that moment.
    tz::ImageSettings::Reload();
    CSWMainWnd tabs;
    for (int t = 0; t < CSWMainWnd::kTabCount; ++t) {
        // Tab n from 2 up follows bit n - 2 of TABMODE, so 8 is bit 3 and shows tab 5. Tabs 0 and
        // 1 show whatever the bits are.
        const bool expected = t == 0 || t == 1 || t == 5;
        EXPECT_EQ(CSWMainWnd::IsTabVisible(t), expected) << t;
        EXPECT_EQ(TabShown(tabs, t), expected) << t;
    }
    EXPECT_FALSE(CSWMainWnd::IsTabVisible(-1));

    // A bit set after start-up adds no tab; a bit cleared hides its tab at the next layout.
    home.Set("LOCAL", "TABMODE", "1");
    tz::ImageSettings::Reload();
    // IsTabVisible looks at the current settings only, so it already allows tab 2. The window
    // below still lacks it, since its bit was clear at construction.
    EXPECT_TRUE(CSWMainWnd::IsTabVisible(2));
    tabs.LayoutTabs();
    EXPECT_FALSE(TabShown(tabs, 2));
    EXPECT_FALSE(TabShown(tabs, 5));
    EXPECT_TRUE(TabShown(tabs, 1));

    home.Set("LOCAL", "TABMODE", "1023");
    tz::ImageSettings::Reload();
    EXPECT_TRUE(CSWMainWnd::IsTabVisible(10));
    // 1023 sets bits 0 to 9, and bit 9 would be tab 11 by the same rule, yet that tab stays out.
    EXPECT_FALSE(CSWMainWnd::IsTabVisible(11));
}

// ---- selected-patient form on the test server ----

struct FormFixture {
    // Members are destroyed in reverse order, so the database, declared first, outlives the grid
    // and the form that work on it. Keep it first.
    SchemaDb bdb;
    CImageViewWnd grid;
    CSelPatForm form;
    FormFixture()
    {
        grid.SetDatabase(&bdb.db);
        form.SetViewer(nullptr, &grid);
    }
    // Image i gets file f<i>.dcm and date 2024010<i+1>, so the highest i is the newest and more
    // than nine images would break the date. The UID uses only the last character of the id, so
    // patients in one test must differ there. A failed ASSERT here leaves this helper, not the
    // calling test.
    void AddPatient(const QString& id, int images)
    {
        ASSERT_TRUE(InsertPatient(bdb.db, MakePatient(id, "Name " + id), QString()));
        for (int i = 0; i < images; ++i)
            ASSERT_TRUE(InsertImage(bdb.db, MakeImageRow(id, QStringLiteral("1.2.9.%1.%2").arg(id.right(1)).arg(i),
                                                         QStringLiteral("f%1.dcm").arg(i), "05",
                                                         QStringLiteral("%1").arg(i + 1, 2, 10, QLatin1Char('0')),
                                                         QStringLiteral("2024010%1").arg(i + 1))));
    }
};

TEST(SelPatForm, LoadQueuesThePatientsRowsAndRefusesWhileBusy)
{
    FormFixture fx;
    ASSERT_TRUE(fx.bdb.ready);
    fx.AddPatient("P1", 3);
    fx.AddPatient("P2", 2);
    RecordBoxes boxes;

    EXPECT_FALSE(fx.form.ResendCurrentPatient());  // nobody selected yet
    ASSERT_TRUE(fx.form.LoadPatientImages(MakePatient("P1", "Name P1")));
    EXPECT_TRUE(fx.form.m_bImagesLoading);
    ASSERT_EQ(fx.form.Images().size(), 3u);
    for (const IMAGE_TABLE& r : fx.form.Images())
        EXPECT_EQ(r.PATIENT_ID, "P1");
    // AddPatient inserted the rows oldest first, with dates 20240101 to 20240103, so the form's
    // order is not the order of insertion.
    EXPECT_EQ(fx.form.Images().front().STUDY_DATE, "20240103");  // newest first
    EXPECT_EQ(fx.form.Images().front().TYPE_NAME, "INTRA_ORAL");
    EXPECT_EQ(fx.form.LoadPatient().PATIENT_ID, "P1");

    // While the loader runs nobody else gets the grid.
    EXPECT_FALSE(fx.form.LoadPatientImages(MakePatient("P2", "Name P2")));
    // The refusal comes before anything is replaced: both the patient and his three rows are still
    // those of P1.
    EXPECT_EQ(fx.form.LoadPatient().PATIENT_ID, "P1");
    EXPECT_EQ(fx.form.Images().size(), 3u);
    EXPECT_TRUE(boxes.Shown(GetMultiString(20, 4)));

    fx.form.m_bImagesLoading = false;  // what the loader's end does
    ASSERT_TRUE(fx.form.LoadPatientImages(MakePatient("P2", "Name P2")));
    EXPECT_EQ(fx.form.Images().size(), 2u);

    // Sending the last clicked patient's selection again loads him anew (needs the patient list's records).
    fx.form.m_bImagesLoading = false;
    // Added behind the form's back, so only a fresh read of the database can bring the count from
    // 2 to 3. Its date is later than the others, which puts it at the front.
    ASSERT_TRUE(InsertImage(fx.bdb.db, MakeImageRow("P2", "1.2.9.2.77", "late.dcm", "03", "00", "20240301")));
    fx.form.PatientList()->AddPatient(MakePatient("P2", "Name P2"), -1);
    // ResendCurrentPatient takes its patient from this record of the list; with none clicked it
    // returned false at the start of the test.
    fx.form.PatientList()->m_nClickedRecord = 0;
    EXPECT_TRUE(fx.form.ResendCurrentPatient());
    EXPECT_EQ(fx.form.Images().size(), 3u);
    EXPECT_EQ(fx.form.Images().front().FILE_NAME, "late.dcm");
    EXPECT_TRUE(fx.form.m_bImagesLoading);
}

TEST(SelPatForm, UnreadableRowsLeaveEverythingAsItWas)
{
    FormFixture fx;
    ASSERT_TRUE(fx.bdb.ready);
    fx.AddPatient("P1", 1);
    ASSERT_TRUE(fx.form.LoadPatientImages(MakePatient("P1", "x")));
    // Without this the next load would be refused as busy and would never reach the missing table.
    fx.form.m_bImagesLoading = false;
    ASSERT_TRUE(fx.bdb.db.Execute("drop table image"));
    RecordBoxes boxes;
    EXPECT_FALSE(fx.form.LoadPatientImages(MakePatient("P1", "x")));
    // A failed read must not leave the form busy, or later loads would all be refused.
    EXPECT_FALSE(fx.form.m_bImagesLoading);
    EXPECT_TRUE(boxes.Shown(GetMultiString(20, 10)));

    CSelPatForm lonely;  // no grid and no database: nothing to load from
    EXPECT_FALSE(lonely.LoadPatientImages(MakePatient("P1", "x")));
}

TEST(SelPatForm, LinkCarriesTheBusyFlagAndTheScrollRequest)
{
    EnsureApp();
    CSelPatForm form;
    CSWThumbWnd strip;
    ViewerBrowserLink link(&form, nullptr, &strip);
    // The link keeps no busy state of its own here: what it sets shows up in the form's flag, and
    // the form's flag is what it reports.
    link.SetLoadingBusy(true);
    EXPECT_TRUE(form.m_bImagesLoading);
    EXPECT_TRUE(link.IsLoadingBusy());
    link.SetLoadingBusy(false);
    EXPECT_FALSE(form.m_bImagesLoading);
    EXPECT_FALSE(link.TakeScrollToCurrent());
    form.m_bScrollToCurrent = true;
    // Taking the request also clears it, so one request causes one scroll. A second caller gets
    // false until the flag is set again.
    EXPECT_TRUE(link.TakeScrollToCurrent());
    EXPECT_FALSE(form.m_bScrollToCurrent);
    EXPECT_FALSE(link.ResendCurrentPatient());
    EXPECT_EQ(link.CurrentTab(), 0);  // no tab window: the patient page
}

TEST(BrowserTabs, ImplantAndCrownButtonsBelongToThePanoramaTab)
{
    ProgramHome home;
    EnsureApp();
    CSWMainWnd tabs;
    tabs.resize(1200, 600);
    tabs.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tabs));
    CImageViewForm* form = tabs.ImageViewForm();
    EXPECT_FALSE(form->ImplantButtonsShown());
    // Tab 5 is entered three times and left for a different tab each time, so buttons that stay
    // behind or fail to come back are caught.
    for (int tab : {5, 1, 5, 3, 7, 5, 0}) {
        SCOPED_TRACE(tab);
        tabs.SelectTab(tab, 0, 1);
        ASSERT_EQ(tabs.CurrentTab(), tab);
        EXPECT_EQ(form->ImplantButtonsShown(), tab == 5);
        // isHidden again: on tab 0 the whole viewer form is off the page, and isVisible would be
        // false there whatever the form did to the button.
        EXPECT_EQ(form->Control(1451)->isHidden(), tab != 5);
        EXPECT_EQ(form->Control(1452)->isHidden(), tab != 5);
    }
}

TEST(SelPatForm, ImageListAnswersFollowTheListsRules)
{
    const auto row = [](const char* type, const char* file) {
        IMAGE_TABLE r;
        r.TYPE_CODE = type;
        r.FILE_NAME = file;
        return r;
    };
    const std::vector<IMAGE_TABLE> mixed = {row("03", "pano"), row("02", "proj"), row("05", "intra")};
    const std::vector<IMAGE_TABLE> flat = {row("03", "pano"), row("05", "intra")};
    // Holds three CT rows, codes 01 and 02 both counting as CT, with a panorama between them.
    // Selecting row 2 must give ct2, not the first CT row ct1.
    const std::vector<IMAGE_TABLE> cts = {row("01", "ct1"), row("03", "pano"), row("01", "ct2"), row("02", "proj")};
    struct Case {
        const char* what;
        const std::vector<IMAGE_TABLE>* rows;
        std::vector<int> selected;
        // An index of 0 or more picks that row and ignores type and selection; -1 goes by the
        // selection.
        int index;
        bool ct;
        // 1 means a record was delivered, 0 that there are no rows at all, -1 that no row fits the
        // index or type, -2 that no fitting row is selected, -3 that several are.
        int answer;
        const char* file;
    } cases[] = {
        {"no rows", nullptr, {}, -1, true, 0, nullptr},
        {"no rows, any", nullptr, {}, 2, false, 0, nullptr},
        {"a row by index whatever its type", &mixed, {}, 2, true, 1, "intra"},
        {"index past the rows", &mixed, {}, 3, false, -1, nullptr},
        {"no CT row", &flat, {0}, -1, true, -1, nullptr},
        {"CT rows, none selected", &mixed, {}, -1, true, -2, nullptr},
        {"a CT and a panorama selected: only CT rows count", &mixed, {0, 1}, -1, true, 1, "proj"},
        {"any: several selected", &mixed, {0, 1}, -1, false, -3, nullptr},
        {"one selected", &mixed, {1}, -1, true, 1, "proj"},
        {"no selected CT row", &mixed, {0, 2}, -1, true, -2, nullptr},
        {"two CT rows selected", &cts, {2, 3}, -1, true, -3, nullptr},
        {"the selected CT row, not the first", &cts, {1, 2}, -1, true, 1, "ct2"},
        {"any: none selected", &flat, {}, -1, false, -2, nullptr},
        {"any: one selected", &flat, {1}, -1, false, 1, "intra"},
    };
    const std::vector<IMAGE_TABLE> none;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IMAGE_TABLE out;
        // The type filter comes before the count. With rows 0 and 1 of mixed selected, the CT
        // question drops the panorama and answers 1 with proj, while the open question sees two
        // rows and answers -3.
        EXPECT_EQ(ImageListAnswer(c.rows ? *c.rows : none, c.selected, c.index, c.ct, &out), c.answer);
        if (c.file) {
            EXPECT_EQ(out.FILE_NAME, c.file);
        }
    }
}

// Records the panel's 3D requests.
struct Opened3D final : IBrowser3D {
    std::vector<QString> opened;
    // Registers itself for as long as it lives and deregisters in the destructor, so it must be in
    // scope while the link is asked to open something.
    Opened3D() { SetBrowser3D(this); }
    ~Opened3D() override { SetBrowser3D(nullptr); }
    void Open3DViewer(QWidget*, const PATIENT_TABLE&, const IMAGE_TABLE& rec, bool copy, int kind, int) override
    {
        // Written as type, kind and copy flag, for example 01/2/1; the flag prints as 1 or 0.
        opened.push_back(QStringLiteral("%1/%2/%3").arg(rec.TYPE_CODE).arg(kind).arg(copy));
    }
    void Open3DViewerDefault(QWidget*, const PATIENT_TABLE&, const IMAGE_TABLE&) override {}
    bool IsPreparing3D() const override { return false; }
    void Stop3DModuleWatch() override {}
    int RunCTReconDialog(QWidget*) override { return -1; }
    int RunPanoReconDialog(QWidget*) override { return -1; }
    void StartCTRecon(QWidget*, const CT_RECON_REQUEST&) override {}
    void StartPanoRecon(QWidget*, const IMAGE_TABLE&, int) override {}
    void StartFaceDownload(const IMAGE_TABLE&) override {}
};

TEST(SelPatForm, LinkAnswersFromThePanelsLists)
{
    // Needs the patient list's selection and the image list's answers.
    FormFixture fx;
    ASSERT_TRUE(fx.bdb.ready);
    ViewerBrowserLink link(&fx.form, nullptr, nullptr);
    PATIENT_TABLE p;
    EXPECT_EQ(link.SelectedPatientCount(&p), 0);
    IMAGE_TABLE r;
    EXPECT_EQ(link.GetImage(-1, &r), 0);  // no rows yet
    EXPECT_EQ(link.GetCTImage(-1, &r), 0);

    fx.AddPatient("P7", 2);  // two intra-oral rows
    fx.form.PatientList()->AddPatient(MakePatient("P7", "Name P7"), -1);
    fx.form.PatientList()->AddPatient(MakePatient("P8", "Name P8"), -1);
    fx.form.PatientList()->SelectOnlyRow(0);
    ASSERT_TRUE(fx.form.LoadPatientImages(MakePatient("P7", "Name P7")));
    // The load is stopped before the flag is cleared, so the answers below are read from a list at
    // rest.
    fx.grid.StopLoadingThread();
    fx.form.m_bImagesLoading = false;
    EXPECT_EQ(link.SelectedPatientCount(&p), 1);
    EXPECT_EQ(p.PATIENT_ID, "P7");
    // The record pointer is optional; null asks for the count alone.
    EXPECT_EQ(link.SelectedPatientCount(nullptr), 1);
    fx.form.PatientList()->topLevelItem(1)->setSelected(true);
    EXPECT_EQ(link.SelectedPatientCount(nullptr), 2);
    EXPECT_EQ(link.FirstSelectedImageRow(), -1);
    EXPECT_EQ(link.GetCTImage(-1, &r), -1);  // no CT row
    EXPECT_EQ(link.GetImage(-1, &r), -2);    // rows, none selected
    // The 1 returned is the answer code for a delivered record and only happens to equal the index
    // asked for.
    ASSERT_EQ(link.GetImage(1, &r), 1);
    EXPECT_EQ(r.FILE_NAME, fx.form.Images()[1].FILE_NAME);
    fx.form.ImageList()->SelectOnlyRow(1);
    EXPECT_EQ(link.FirstSelectedImageRow(), 1);
}

TEST(SelPatForm, LinkOpensThroughThePanel)
{
    FormFixture fx;
    ASSERT_TRUE(fx.bdb.ready);
    ViewerBrowserLink link(&fx.form, nullptr, nullptr);
    Opened3D viewers;
    IMAGE_TABLE r = MakeImageRow("P7", "1.2.9.7.1", "f1.dcm", "05", "01", "20240101");

    // A CT record goes to the 3D viewers, a 2D one to the grid; the launchers are the image list's commands.
    QString project;
    int dariv = 0, ceph = 0;
    int gridSelects = 0;
    // Counts the select messages that reach the grid, the sign that a record was opened as a 2D
    // image.
    fx.grid.m_onWindowProc = [&](UINT m, WPARAM, LPARAM) { gridSelects += m == WM_PANE_SELECT; };
    link.Open3DViewer(r, 3, true);  // a 2D record: the grid shows it
    EXPECT_EQ(gridSelects, 1);
    fx.form.m_fnOpenCTProjectByFileName = [&](const QString& f) { project = f; };
    fx.form.ImageList()->SetCommandHandler(kCmdImgLaunchDAriv, [&] { ++dariv; });
    fx.form.ImageList()->SetCommandHandler(kCmdImgLaunchTeskCeph, [&] { ++ceph; });
    IMAGE_TABLE ct;
    ct.TYPE_CODE = "01";
    link.Open3DViewer(ct, 2, true);
    ct.TYPE_CODE = "02";
    link.Open3DViewer(ct, 8, false);
    link.Open3DViewer(r, 3, true);
    // Type and kind arrive unchanged. The copy flag is 1 both times although the second call
    // passed false, so the link's last argument does not become that flag.
    EXPECT_EQ(viewers.opened, (std::vector<QString>{"01/2/1", "02/8/1"}));
    EXPECT_EQ(gridSelects, 2);  // only the 2D record reached the grid
    // The hook refers to gridSelects, which is destroyed before fx, so it is detached while both
    // still exist.
    fx.grid.m_onWindowProc = nullptr;
    link.OpenCTProjectByFileName("proj.dcm");
    link.LaunchDAriv();
    link.LaunchTeskCeph();
    // Called twice so that the two counters end on different values and a mix-up of the launchers
    // would show.
    link.LaunchTeskCeph();
    EXPECT_EQ(project, "proj.dcm");
    EXPECT_EQ(dariv, 1);
    EXPECT_EQ(ceph, 2);
}

}  // namespace
