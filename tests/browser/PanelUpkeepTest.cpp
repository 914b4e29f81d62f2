// The selected-patient panel's upkeep: the image menu from the patient list, the strip following the image list,
// the end of an image drag, the folder and project-file commands, opening a CT project by its file name, and a
// sort of the image list reaching the viewer only for the patient it shows.
#include "SelPatTestCommon.h"

#include "AppConfig.h"
#include "CImageViewWnd.h"
#include "CListCtrlImg.h"
#include "CListCtrlPat.h"
#include "CSWThumbWnd.h"
#include "CThumb.h"
#include "CViriVedozaView.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>

namespace {

// Popups, shortcuts and mapped coordinates depend on an active window of known size, so tests that
// need one call this first. The function returns void because a fatal ASSERT leaves its function
// by a plain return; it ends this helper, not the calling test.
void ShowPanel(CSelPatForm& form)
{
    form.resize(520, 540);
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
}

} // namespace

// The menu belongs to the view, not to the panel, so the test finds it among the view's children
// by object name.
TEST(PanelUpkeep, RightClickOnOneSelectedPatientShowsTheViewsImageMenuAndOnTwoNone)
{
    ProgramHome home;
    EnsureApp();
    CViriVedozaView view;
    CSelPatForm form;
    form.SetViewer(&view, nullptr);
    CListCtrlPat* list = form.PatientList();
    for (const char* id : {"R1", "R2", "R3"})
        list->AddPatient(MakePatient(id, "Name"), -1);
    ShowPanel(form);

    // The click lands on row 1 in each case, so with {0, 2} and with {} the clicked row itself is
    // not selected. What decides is how many rows are selected: one gives a menu, two or none give
    // nothing.
    struct Case {
        std::vector<int> selected;
        bool menu;
    } cases[] = {{{1}, true}, {{0, 2}, false}, {{}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selected.size());
        // The menu of the first case is still open when the second begins. Without hiding it, the
        // visibility check below would count it as newly shown.
        if (QMenu* old = view.findChild<QMenu*>("imageManagementMenu"))
            old->hide();
        list->clearSelection();
        for (int r : c.selected)
            list->topLevelItem(r)->setSelected(true);
        const QPoint local = list->visualItemRect(list->topLevelItem(1)).center();
        const QPoint global = list->viewport()->mapToGlobal(local);
        // Sent straight to the viewport with no mouse press before it, so the selection stays
        // exactly as the loop set it.
        QContextMenuEvent e(QContextMenuEvent::Mouse, local, global);
        QApplication::sendEvent(list->viewport(), &e);
        QMenu* menu = view.findChild<QMenu*>("imageManagementMenu");
        // A menu hidden earlier may still be found by name, so its existence proves nothing; it
        // must be visible too.
        EXPECT_EQ(menu && menu->isVisible(), c.menu);
        if (c.menu && menu) {
            EXPECT_EQ(menu->pos(), global);
            EXPECT_EQ(menu->actions().size(), 3);
        }
    }
    if (QMenu* menu = view.findChild<QMenu*>("imageManagementMenu"))
        menu->hide();
}

// List and strip are tied by the image's UID, not by position. The reversed order tells the two
// apart: row 17 has UID 5.17, which is thumbnail 19 - 17 = 2, and row 7 is thumbnail 12.
TEST(PanelUpkeep, TheStripFollowsTheImageListsSelection)
{
    ProgramHome home;
    EnsureApp();
    CSelPatForm form;
    CSWThumbWnd strip;
    form.SetThumbStrip(&strip);
    strip.resize(150, 620);
    std::vector<std::unique_ptr<CThumb>> thumbs;
    for (int i = 0; i < 20; ++i) {
        auto t = std::make_unique<CThumb>();
        t->m_bitmap = QImage(122, 80, QImage::Format_RGB32);
        // The red part runs from 0 to 190, within a colour's range, so the thumbnails can be told
        // apart in the saved picture.
        t->m_bitmap.fill(QColor(10 * i, 120, 60));
        t->m_nWidth = 122;
        t->m_nHeight = 80;
        t->m_strTypeCode = "03";
        // The strip shows the images in the reverse of the list's order.
        t->m_strSopInstanceUid = QStringLiteral("5.%1").arg(19 - i);
        // The strip gets a bare pointer while the vector keeps ownership. Moving the unique_ptr
        // afterwards does not move the thumb itself, so the pointer stays good.
        strip.AddThumb(t.get());
        thumbs.push_back(std::move(t));
        form.ImageList()->AddImage(MakeImageRow("S1", QStringLiteral("5.%1").arg(i), "f.dcm", "03", "00", "20240101"));
    }
    strip.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip));
    const int visible = strip.VisibleRows();
    // The cases rest on these bounds: from scroll 0, thumbnail 2 must already be in view and
    // thumbnail 12 must not be. Another strip height or row height could break that, and this
    // stops the test before it misleads.
    ASSERT_GE(visible, 5);
    ASSERT_LT(visible, 12);
    ASSERT_EQ(strip.ScrollY(), 0);

    struct Case {
        int row;        // of the image list
        int thumbnail;  // the strip's index of the same image
        bool scrolls;
    } cases[] = {{17, 2, false}, {7, 12, true}};
    // The order matters: the case that must not scroll runs first, while the strip is still at 0,
    // and the second then has to scroll down from there.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        const int before = strip.ScrollY();
        form.ImageList()->SelectOnlyRow(c.row);
        EXPECT_EQ(strip.CurrentIndex(), c.thumbnail);
        if (c.scrolls) {
            // Integer division gives the topmost row that is at least partly in view. With 6
            // visible rows, for example, thumbnail 12 passes for a top row from 7 to 12.
            const int top = strip.ScrollY() / CSWThumbWnd::kRowHeight;
            EXPECT_GT(strip.ScrollY(), before);
            EXPECT_LE(top, c.thumbnail);
            EXPECT_LT(c.thumbnail, top + visible);
        } else {
            EXPECT_EQ(strip.ScrollY(), before);
        }
    }
    // For looking at by eye; nothing checks the picture.
    strip.grab().save(QCoreApplication::applicationDirPath() + "/strip_follows_list.png");
}

TEST(PanelUpkeep, AnImageDragEndsWithALeftButtonOnThePanelOrWhenThePointerLeavesIt)
{
    ProgramHome home;
    EnsureApp();
    CSelPatForm form;
    ShowPanel(form);
    QWidget* listArea = form.ImageList()->viewport();
    // The panel less a margin of 10 pixels on each side. At 520 by 540 its corner is (10, 10), and
    // that point already ends the drag while (11, 11) does not: the border line counts as outside.
    const QRect inner = form.rect().adjusted(10, 10, -10, -10);
    struct Case {
        const char* what;
        QPoint panelPoint;  // where the pointer moves, in the panel's coordinates
        bool dragAfter;
    } cases[] = {
        {"well inside", form.rect().center(), true},
        {"just inside the margin", QPoint(11, 11), true},
        {"on the margin's edge", inner.topLeft(), false},
        {"in the margin", QPoint(form.width() - 5, 100), false},
        {"outside the panel", QPoint(-30, form.height() + 40), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set by hand in each round, because a case that ends the drag clears it for the next one.
        form.m_bImageDrag = true;
        // The image list holds the mouse during its drag: the moves arrive at its rows area.
        const QPoint global = form.mapToGlobal(c.panelPoint);
        // A move names no button of its own but reports the left one as held. Its local position
        // is in the rows area's coordinates, so the panel has to convert it before comparing it
        // with its own margin.
        QMouseEvent move(QEvent::MouseMove, listArea->mapFromGlobal(global), global, Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(listArea, &move);
        EXPECT_EQ(form.m_bImageDrag, c.dragAfter);
    }
    // A left press or release on the panel itself ends it; a right press does not.
    struct Button {
        QEvent::Type type;
        Qt::MouseButton button;
        bool dragAfter;
    } buttons[] = {{QEvent::MouseButtonPress, Qt::LeftButton, false},
                   {QEvent::MouseButtonRelease, Qt::LeftButton, false},
                   {QEvent::MouseButtonPress, Qt::RightButton, true}};
    for (const Button& b : buttons) {
        form.m_bImageDrag = true;
        // This point lies in the margin, where a move would end the drag. The right press leaves
        // the drag on even here, so for presses the button decides and not the place.
        const QPoint at(3, 3);
        // Qt reports the buttons held after the event: a press includes its own button, a release
        // no longer does.
        QMouseEvent e(b.type, at, form.mapToGlobal(at), b.button,
                      b.type == QEvent::MouseButtonPress ? b.button : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&form, &e);
        EXPECT_EQ(form.m_bImageDrag, b.dragAfter) << int(b.type) << " " << int(b.button);
    }
}

TEST(PanelUpkeep, FolderAndProjectFileCommandsOpenWhatTheSelectedRowHas)
{
    PanelOnDb fx;
    ASSERT_TRUE(fx.bdb.ready);
    ASSERT_TRUE(fx.AddImageType("01", "00", "CT"));
    ASSERT_TRUE(fx.AddImageType("03", "00", "PANORAMA"));
    IMAGE_TABLE ct = MakeImageRow("P1", "8.1", "ct.dcm", "01", "00", "20240102");
    // The project is stored without its extension; the file on disk and the path expected below
    // both carry ".ini".
    ct.PROJECTINI = "ctproj";
    IMAGE_TABLE pano = MakeImageRow("P1", "8.2", "pano.dcm", "03", "00", "20240101");
    IMAGE_TABLE gone = MakeImageRow("P1", "8.3", "gone.dcm", "03", "00", "20230101");
    // This folder is never created, so the row names a place that cannot be opened.
    gone.FILE_PATH = "P1\\missing\\";
    ASSERT_TRUE(fx.AddImage(ct) && fx.AddImage(pano) && fx.AddImage(gone));
    const QString folder = fx.cfg.m_strImagePath + "/P1";
    WriteFile(folder + "/ctproj.ini", "[Recon]\r\nNewRecon=1\r\n");
    ASSERT_TRUE(fx.form.LoadPatientImages(MakePatient("P1", "Owner")));
    // The cases address rows by number, so the order is fixed here: 0 is the CT, 1 the panorama, 2
    // the missing folder. The row added next becomes 3.
    ASSERT_EQ(fx.LoadedFiles(), (QStringList{"ct.dcm", "pano.dcm", "gone.dcm"}));
    // A row the load did not list a path for (added afterwards).
    fx.form.ImageList()->AddImage(MakeImageRow("P1", "8.4", "late.dcm", "03", "00", "20240103"));
    QStringList opened;
    // Paths are collected here instead of being handed to the system's shell, so no window opens
    // and the exact text can be compared.
    fx.form.m_fnShellOpen = [&opened](const QString& path) { opened << path; };
    ShowPanel(fx.form);
    fx.form.ImageList()->setFocus();

    // Paths are compared as text, so the ending counts: the folder found through a project file
    // has no closing slash, the one taken from the image's path has. An empty list means the hook
    // was not called at all.
    struct Case {
        int row;  // -1: none selected
        Qt::Key key;
        QStringList opened;
    } cases[] = {
        {0, Qt::Key_F, {folder}},                       // the project file's folder
        {0, Qt::Key_O, {folder + "/ctproj.ini"}},       // the project file itself
        {1, Qt::Key_F, {folder + "/"}},                 // the image's folder
        {1, Qt::Key_O, {}},                             // no project file
        {2, Qt::Key_F, {}},                             // a folder that is not there
        {3, Qt::Key_F, {fx.cfg.m_strImagePath}},        // past the loaded rows: the image root
        {3, Qt::Key_O, {}},
        {-1, Qt::Key_F, {}},
        {-1, Qt::Key_O, {}},
    };
    for (const Case& c : cases) {
        // The key codes of letters equal their character codes, so a failure names the key as F or
        // O.
        SCOPED_TRACE(QStringLiteral("row %1 key %2").arg(c.row).arg(QChar(c.key)).toStdString());
        opened.clear();
        // Clears the selection but not the current item, so the rows with -1 also show that a
        // merely current row is not used.
        fx.form.ImageList()->clearSelection();
        if (c.row >= 0)
            fx.form.ImageList()->topLevelItem(c.row)->setSelected(true);
        QTest::keyClick(fx.form.ImageList(), c.key, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(opened, c.opened);
    }
}

TEST(PanelUpkeep, ACtProjectOpensByItsFileNameWithTheViewersCurrentRecordsSet)
{
    PanelOnDb fx;
    ASSERT_TRUE(fx.bdb.ready);
    ASSERT_TRUE(fx.AddImageType("01", "00", "CT"));
    ASSERT_TRUE(fx.AddImage(MakeImageRow("P1", "9.1", "vol_a.dcm", "01", "00", "20240101")));
    ASSERT_TRUE(fx.AddImage(MakeImageRow("P1", "9.2", "vol_b.dcm", "01", "00", "20240102")));
    // Stands in for the 3D side and keeps each call as a line of text, which the checks below
    // compare.
    Recording3D rec;
    PATIENT_TABLE owner = MakePatient("P1", "Owner");
    fx.form.ShowPatientInfo(&owner);
    ASSERT_TRUE(fx.form.LoadPatientImages(owner));
    CImageViewWnd grid;
    fx.form.SetViewer(nullptr, &grid);
    fx.form.SetContext(&fx.bdb.db, &fx.cfg);

    // The second of two volumes is asked for, so taking simply the first CT row would fail.
    fx.form.OpenCTProjectByFileName("vol_b.dcm");
    EXPECT_EQ(rec.calls, QStringList{"open P1 vol_b.dcm 0 -1 0"});
    EXPECT_EQ(grid.m_CurPatient.PATIENT_ID, "P1");
    EXPECT_EQ(grid.m_CurImage.SOPINSTANCE_UID, "9.2");

    rec.calls.clear();
    // Emptied first; otherwise the record 9.2 of the call before would hide whether an unknown
    // name sets anything.
    grid.m_CurImage = IMAGE_TABLE();
    fx.form.OpenCTProjectByFileName("nobody.dcm");
    EXPECT_TRUE(rec.calls.isEmpty());
    EXPECT_TRUE(grid.m_CurImage.SOPINSTANCE_UID.isEmpty());

    // The hook, when set, replaces it.
    QStringList hooked;
    // The recorder was cleared above and must stay empty: with the hook set, the name goes there
    // and no project is opened.
    fx.form.m_fnOpenCTProjectByFileName = [&hooked](const QString& name) { hooked << name; };
    fx.form.OpenCTProjectByFileName("vol_a.dcm");
    EXPECT_EQ(hooked, QStringList{"vol_a.dcm"});
    EXPECT_TRUE(rec.calls.isEmpty());
}

TEST(PanelUpkeep, ASortReachesTheViewerOnlyForThePatientItShows)
{
    PanelOnDb fx;
    ASSERT_TRUE(fx.bdb.ready);
    ASSERT_TRUE(fx.AddImageType("03", "00", "PANORAMA"));
    ASSERT_TRUE(fx.AddImage(MakeImageRow("P1", "6.1", "b.dcm", "03", "00", "20240101")));
    ASSERT_TRUE(fx.AddImage(MakeImageRow("P1", "6.2", "a.dcm", "03", "00", "20240102")));
    // Makes P1 the patient shown. The cases then refill the list directly, without a new load, so
    // its rows can belong to someone else.
    ASSERT_TRUE(fx.form.LoadPatientImages(MakePatient("P1", "Shown")));
    CImageViewWnd grid;
    fx.form.SetViewer(nullptr, &grid);
    fx.form.SetContext(&fx.bdb.db, &fx.cfg);
    CListCtrlImg* list = fx.form.ImageList();

    struct Case {
        const char* owner;  // whose images the list shows
        bool follows;
    } cases[] = {{"P2", false}, {"P1", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.owner);
        list->RemoveAllImages();
        list->AddImage(MakeImageRow(c.owner, "6.1", "b.dcm", "03", "00", "20240101"));
        list->AddImage(MakeImageRow(c.owner, "6.2", "a.dcm", "03", "00", "20240102"));
        // What the viewer was given by the load.
        grid.m_LoadList = list->RecordCopies();
        const QStringList before = Uids(grid.m_LoadList);
        // The date column: ascending on the first click (the rows' own order), descending on the second.
        emit list->header()->sectionClicked(3);
        // After one click the order is still 6.1, 6.2, the same as loaded, and a viewer that
        // followed could not be told from one that did not. The second click turns it to 6.2, 6.1.
        emit list->header()->sectionClicked(3);
        const QStringList sorted = Uids(list->RecordCopies());
        // The list itself must be sorted in both cases, so that an unchanged viewer list for P2
        // cannot come from a sort that never ran.
        EXPECT_EQ(sorted, (QStringList{"6.2", "6.1"}));
        EXPECT_EQ(Uids(grid.m_LoadList), c.follows ? sorted : before);
    }
}
