// The image list: row numbers and texts, the column sort, the selection answers, the cephalometric tracing icon,
// the popup menu and its commands, the messages to the owner and the column widths in [LAYOUT].
#include "common/ProgramHome.h"
#include "common/TestApp.h"
#include "viewer_e2e/BrowserTestCommon.h"

#include "AppConfig.h"
#include "BrowserMessages.h"
#include "CListCtrlImg.h"
#include "CONFIG_INFO.h"
#include "ImageSettings.h"
#include "IniFile.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The list's owner: records every window message with a copy of the record it carries.
class Owner : public QWidget {
public:
    // The message carries a pointer to a record, so the record is copied here; the list may be
    // sorted or emptied before the test looks at it. hasRecord tells a null pointer from an empty
    // record.
    struct Got {
        UINT message;
        bool hasRecord;
        IMAGE_TABLE record;
    };
    std::vector<Got> got;
    // The codes in order of arrival, so a test can compare a whole sequence, such as a drag's
    // begin and end.
    std::vector<UINT> Messages() const
    {
        std::vector<UINT> out;
        for (const Got& g : got)
            out.push_back(g.message);
        return out;
    }

protected:
    // Window messages arrive as Qt events of their own type. Other events go on to QWidget, or the
    // widget would not be shown and laid out as usual.
    bool event(QEvent* e) override
    {
        if (e->type() != WindowMessageEvent::EventType())
            return QWidget::event(e);
        auto* m = static_cast<WindowMessageEvent*>(e);
        const auto* r = reinterpret_cast<const IMAGE_TABLE*>(m->wParam());
        got.push_back({m->message(), r != nullptr, r ? *r : IMAGE_TABLE()});
        return true;
    }
};

// The UID is a fixed prefix and the file name: f12.dcm gives 1.2.9.f12.dcm. Rows that must be told
// apart by UID therefore need different file names.
IMAGE_TABLE Row(const QString& type, const QString& file, const QString& exam = QString(),
                const QString& date = QStringLiteral("20240105"))
{
    IMAGE_TABLE r = MakeImageRow(QStringLiteral("P1"), QStringLiteral("1.2.9.") + file, file, type, QString(), date);
    r.TYPE_NAME = QStringLiteral("Type") + type;
    r.TYPE_NAME_SUB = QStringLiteral("-sub");
    r.EXAMNAME = exam;
    r.MEMO = QStringLiteral("memo ") + file;
    return r;
}

// The application object before any widget member is made.
struct AppFirst {
    AppFirst() { TestApp(); }
};

// An owner with the list inside it, and a program home and configuration of its own. Members are
// constructed in the order they are declared, so app must stay ahead of owner: a QWidget cannot be
// made before the application object.
struct ListFixture {
    AppFirst app;
    ProgramHome home;
    Owner owner;
    CListCtrlImg* list = nullptr;
    CONFIG_INFO config;

    ListFixture()
    {
        // The settings are held between reads, so they are loaded again now that this test's home
        // is in place; otherwise values from an earlier test could remain.
        tz::ImageSettings::Reload();
        owner.resize(760, 300);
        // The owner is the parent and deletes the list, so the fixture keeps a plain pointer.
        list = new CListCtrlImg(&owner);
        list->setGeometry(0, 0, 760, 300);
        list->SetContext(nullptr, &config);
        list->InitColumns(home.ini(), &owner);
    }
    // Emptying the list also forgets the sort column and directions, so a refilled list starts
    // unsorted.
    void Fill(const std::vector<IMAGE_TABLE>& rows)
    {
        list->RemoveAllImages();
        for (const IMAGE_TABLE& r : rows)
            list->AddImage(r);
    }
    // Replaces the selection; an empty vector leaves nothing selected.
    void Select(const std::vector<int>& rows)
    {
        list->clearSelection();
        for (int r : rows)
            list->topLevelItem(r)->setSelected(true);
    }
    // Texts from top to bottom as displayed, so it shows the order after a sort.
    QStringList Column(int c) const
    {
        QStringList out;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            out << list->topLevelItem(i)->text(c);
        return out;
    }
    QPoint RowCentre(int row) const { return list->visualItemRect(list->topLevelItem(row)).center(); }
    // Clicks the middle of the section, away from the dividers, where a press would begin a resize
    // instead of a sort. The event goes to the header's viewport, which is the widget that takes
    // the mouse.
    void ClickHeader(int column)
    {
        QHeaderView* h = list->header();
        const QPoint at(h->sectionViewportPosition(column) + h->sectionSize(column) / 2, h->height() / 2);
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, at);
    }
};

QString ShotFolder()
{
    const QString dir = QCoreApplication::applicationDirPath() + "/browser_shots";
    QDir().mkpath(dir);
    return dir;
}

// Turns a menu into numbers that can be compared: 0 for a separator, the command for an entry that
// carries one, and -1 for an entry without data, such as the title.
QList<int> Commands(const QMenu* menu)
{
    QList<int> out;
    for (QAction* a : menu->actions())
        out << (a->isSeparator() ? 0 : a->data().isValid() ? a->data().toInt() : -1);
    return out;
}

}  // namespace

TEST(ImageList, RowsShowNumbersTextsIconsAndTheirIndex)
{
    ListFixture fx;
    std::vector<IMAGE_TABLE> rows;
    for (int i = 0; i < 1001; ++i)
        rows.push_back(Row(QStringLiteral("05"), QStringLiteral("f%1.dcm").arg(i), QStringLiteral("exam")));
    rows[1].PROJECTINI = QStringLiteral("proj");
    fx.Fill(rows);
    ASSERT_EQ(fx.list->topLevelItemCount(), 1001);
    ASSERT_EQ(fx.list->RecordCount(), 1001);

    // Rows count from 0 and the shown numbers from 1, so row 9 shows 10. The index kept in
    // UserRole stays zero-based.
    const struct {
        int row;
        const char* number;
    } numbers[] = {{0, "   1"}, {1, "   2"}, {9, "  10"}, {99, "  100"}, {100, " 101"}, {999, " 1000"}, {1000, "1001"}};
    for (const auto& n : numbers) {
        SCOPED_TRACE(n.row);
        EXPECT_EQ(fx.list->topLevelItem(n.row)->text(0), n.number);
        EXPECT_EQ(CListCtrlImg::NumberText(n.row), n.number);
        EXPECT_EQ(fx.list->topLevelItem(n.row)->data(0, Qt::UserRole).toInt(), n.row);
    }
    const QTreeWidgetItem* first = fx.list->topLevelItem(0);
    EXPECT_EQ(first->text(1), "Type05-sub");
    EXPECT_EQ(first->text(2), "exam");
    EXPECT_EQ(first->text(3), "2024-01-05 10:15:00");
    EXPECT_EQ(first->text(4), "memo f0.dcm");
    EXPECT_EQ(fx.list->columnCount(), CListCtrlImg::kColumns);
    EXPECT_EQ(fx.list->headerItem()->text(0), GetMultiString(12, 0));
    EXPECT_EQ(fx.list->headerItem()->text(4), GetMultiString(12, 4));
    // A row with a project shows icon 1, the others icon 0.
    EXPECT_EQ(fx.list->topLevelItem(1)->icon(0).pixmap(18, 18).toImage(),
              QIcon(QPixmap(":/tz/browser/list_203.png").copy(18, 0, 18, 18)).pixmap(18, 18).toImage());
    EXPECT_NE(fx.list->topLevelItem(0)->icon(0).pixmap(18, 18).toImage(),
              fx.list->topLevelItem(1)->icon(0).pixmap(18, 18).toImage());

    // Compares pointers: the search must return the list's own record and not a copy.
    EXPECT_EQ(fx.list->FindImageByFileName("f700.dcm"), fx.list->Record(700));
    EXPECT_EQ(fx.list->FindImageByFileName("F700.dcm"), nullptr);  // exact
    EXPECT_EQ(fx.list->FindRowByUid("1.2.9.f12.dcm"), 12);
    EXPECT_EQ(fx.list->FindRowByUid("nope"), -1);
    fx.list->SelectOnlyRow(3);
    // The second call must drop row 3, or two rows would be reported as selected.
    fx.list->SelectOnlyRow(950);
    EXPECT_EQ(fx.list->SelectedRows(), std::vector<int>{950});
    EXPECT_EQ(fx.list->currentItem(), fx.list->topLevelItem(950));

    fx.list->RemoveAllImages();
    EXPECT_EQ(fx.list->topLevelItemCount(), 0);
    EXPECT_EQ(fx.list->RecordCount(), 0);
}

TEST(ImageList, ColumnSortRenumbersKeepsRowsAndRecordsTogetherAndTellsTheOwner)
{
    ListFixture fx;
    fx.owner.show();
    fx.Fill({Row("05", "b.dcm", "Bravo", "20240102"), Row("03", "a.dcm", "alpha", "20240103"),
             Row("05", "c.dcm", "Charlie", "20240101")});
    fx.Select({1});  // a.dcm

    // A click on the number column is remembered but neither reorders the rows nor sends a
    // message.
    fx.ClickHeader(0);
    EXPECT_EQ(fx.list->m_nSortColumn, 0);
    EXPECT_TRUE(fx.owner.got.empty());
    EXPECT_EQ(fx.Column(2), (QStringList{"Bravo", "alpha", "Charlie"}));

    // The clicks follow one another on the same list, so each row depends on the one before: a new
    // column starts ascending and a second click on it reverses. Ignoring case puts alpha first,
    // where a plain character comparison would give Bravo, Charlie, alpha. By date, Charlie of 1
    // January precedes Bravo and alpha.
    const struct {
        int column;
        QStringList exams;
        const char* first;
    } clicks[] = {
        {2, {"alpha", "Bravo", "Charlie"}, "a.dcm"},   // ascending, case-blind
        {2, {"Charlie", "Bravo", "alpha"}, "c.dcm"},   // then descending
        {3, {"Charlie", "Bravo", "alpha"}, "c.dcm"},   // the date column in time order
        {3, {"alpha", "Bravo", "Charlie"}, "a.dcm"},
    };
    for (const auto& c : clicks) {
        SCOPED_TRACE(c.first);
        fx.owner.got.clear();
        fx.ClickHeader(c.column);
        EXPECT_EQ(fx.list->m_nSortColumn, c.column);
        EXPECT_EQ(fx.Column(2), c.exams);
        EXPECT_EQ(fx.Column(0), (QStringList{"   1", "   2", "   3"}));
        for (int i = 0; i < 3; ++i) {
            // The index in the item is what leads to its record, so it has to be renewed when the
            // rows change places. The checks after it show that item and record moved together.
            EXPECT_EQ(fx.list->topLevelItem(i)->data(0, Qt::UserRole).toInt(), i);
            IMAGE_TABLE r;
            ASSERT_EQ(fx.list->GetImage(i, &r), 1);
            EXPECT_EQ(r.EXAMNAME, fx.list->topLevelItem(i)->text(2));
            EXPECT_EQ(fx.list->Record(i)->EXAMNAME, c.exams[i]);
        }
        // One message per click, carrying the record that is now in the first row.
        ASSERT_EQ(fx.owner.got.size(), 1u);
        EXPECT_EQ(fx.owner.got[0].message, WM_IMAGELIST_SORTED);
        EXPECT_EQ(fx.owner.got[0].record.FILE_NAME, c.first);
        // The selection stays with its image.
        IMAGE_TABLE sel;
        // Index -1 asks for the selected row. That image changes its position from click to click,
        // but the answer must remain a.dcm.
        ASSERT_EQ(fx.list->GetImage(-1, &sel), 1);
        EXPECT_EQ(sel.FILE_NAME, "a.dcm");
    }

    fx.list->RemoveAllImages();
    EXPECT_EQ(fx.list->m_nSortColumn, -1);
    for (bool asc : fx.list->m_bSortAsc)
        EXPECT_FALSE(asc);
    fx.owner.got.clear();
    fx.ClickHeader(2);  // empty list: remembered, nothing sent
    EXPECT_EQ(fx.list->m_nSortColumn, 2);
    EXPECT_FALSE(fx.list->m_bSortAsc[2]);
    EXPECT_TRUE(fx.owner.got.empty());
}

TEST(ImageList, AnswersForTheSelectionTakeOnlyTheSelectedCtRow)
{
    ListFixture fx;
    const std::vector<IMAGE_TABLE> mixed = {Row("01", "ct1"), Row("03", "pano"), Row("02", "proj"), Row("01", "ct2")};
    const std::vector<IMAGE_TABLE> flat = {Row("03", "pano"), Row("05", "intra")};
    // Both functions return 1 for success, 0 for an empty list, -2 when nothing suitable is
    // selected and -3 when there are several candidates. An index past the rows gives -1, which
    // GetCTImage also uses for a list without CT rows. An index of 0 or more overrides the
    // selection, and type 02 counts as CT: with a panorama and a projection selected, GetCTImage
    // finds the projection while GetImage answers -3.
    const struct Case {
        const char* what;
        const std::vector<IMAGE_TABLE>* rows;
        std::vector<int> selected;
        int index;
        int image;
        const char* imageFile;
        int ct;
        const char* ctFile;
    } cases[] = {
        {"no rows", nullptr, {}, -1, 0, nullptr, 0, nullptr},
        {"no rows, by index", nullptr, {}, 1, 0, nullptr, 0, nullptr},
        {"none selected", &mixed, {}, -1, -2, nullptr, -2, nullptr},
        {"two selected", &flat, {0, 1}, -1, -3, nullptr, -1, nullptr},
        {"one selected, no CT in the list", &flat, {1}, -1, 1, "intra", -1, nullptr},
        {"a panorama only", &mixed, {1}, -1, 1, "pano", -2, nullptr},
        {"CT with a panorama selected", &mixed, {1, 2}, -1, -3, nullptr, 1, "proj"},
        {"two CT selected", &mixed, {0, 3}, -1, -3, nullptr, -3, nullptr},
        {"the selected CT, not the first", &mixed, {3}, -1, 1, "ct2", 1, "ct2"},
        {"a row by index whatever its type", &mixed, {3}, 1, 1, "pano", 1, "pano"},
        {"an index past the rows", &mixed, {}, 4, -1, nullptr, -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fx.Fill(c.rows ? *c.rows : std::vector<IMAGE_TABLE>{});
        fx.Select(c.selected);
        IMAGE_TABLE image, ct;
        EXPECT_EQ(fx.list->GetImage(c.index, &image), c.image);
        EXPECT_EQ(fx.list->GetCTImage(c.index, &ct), c.ct);
        if (c.imageFile) {
            EXPECT_EQ(image.FILE_NAME, c.imageFile);
        }
        if (c.ctFile) {
            EXPECT_EQ(ct.FILE_NAME, c.ctFile);
        }
    }
}

TEST(ImageList, TracingFileIsSoughtUnderTheRecordsOwnStorage)
{
    ListFixture fx;
    QTemporaryDir stores;
    ASSERT_TRUE(stores.isValid());
    // main serves storage 0 and second serves storage 3. The files placed under one root alone
    // show which root was searched.
    const QString main = stores.filePath("main"), second = stores.filePath("second");
    fx.config.m_strImagePath = main;
    // The storage lists run in parallel: entry 0 of each one describes storage 3, so they must
    // have the same length.
    fx.config.m_arrStorageNo = QStringList{"3"};
    fx.config.m_arrStorageNickname = QStringList{"second"};
    fx.config.m_arrStoragePath = QStringList{second};
    fx.config.m_arrStorageID = QStringList{""};
    fx.config.m_arrStoragePwd = QStringList{""};
    fx.config.m_arrStorageLocalPath = QStringList{second};
    fx.config.m_arrStorageConnected = QStringList{"Y"};
    // Makes the folder, then reports true when the seven bytes of the text were written.
    const auto touch = [](const QString& path) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write("tracing") == 7;
    };
    ASSERT_TRUE(touch(main + "/P1/ceph.auto"));
    ASSERT_TRUE(touch(main + "/P1/dcm_01.auto"));
    ASSERT_TRUE(touch(second + "/P1/far.auto"));
    ASSERT_TRUE(touch(main + "/P1/onlymain.auto"));
    QDir().mkpath(main + "/P1/folder.auto");  // a folder counts too

    const struct Case {
        const char* file;
        const char* storage;
        const char* type;
        int icon;
        QString project;
    } cases[] = {
        {"ceph.dcm", "0", "04", 3, main + "/P1/ceph.auto"},
        {"dcm_01.dcm", "0", "04", 3, main + "/P1/dcm_01.auto"},
        {"folder.dcm", "0", "04", 3, main + "/P1/folder.auto"},
        {"far.dcm", "3", "04", 3, second + "/P1/far.auto"},
        {"far.dcm", "0", "04", 0, ""},        // not under the main root
        {"onlymain.dcm", "3", "04", 0, ""},   // the main root is not the record's storage
        {"missing.dcm", "0", "04", 0, ""},
        {"ceph.dcm", "9", "04", 0, ""},       // a storage nobody lists
        {"ceph.dcm", "0", "05", 0, ""},       // only cephalometric rows
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.storage + " " + c.type);
        IMAGE_TABLE r = Row(c.type, c.file);
        // The storage must be set before Fill, since the search for the tracing file happens when
        // the row is added.
        r.STORAGE_NUM = c.storage;
        fx.Fill({r});
        // The images are strips of tiles 18 pixels wide. A traced row shows the tile at x = 18 of
        // the one strip, a plain row the tile at x = 0 of the other.
        EXPECT_EQ(fx.list->topLevelItem(0)->icon(0).pixmap(18, 18).toImage(),
                  QIcon(QPixmap(c.icon == 3 ? ":/tz/browser/list_35039.png" : ":/tz/browser/list_203.png")
                            .copy(c.icon == 3 ? 18 : 0, 0, 18, 18))
                      .pixmap(18, 18)
                      .toImage());
        // The path that was found is kept in PROJECTINI of the list's own record, and the field
        // stays empty where there is none. Both sides are normalised, so a doubled separator makes
        // no difference.
        EXPECT_EQ(QDir::cleanPath(fx.list->Record(0)->PROJECTINI), QDir::cleanPath(c.project));
    }

    // The path itself: the record's folder under the root, only the extension changed.
    IMAGE_TABLE r = Row("04", "dcm_01.DCM");
    // The stored path uses backslashes; they become slashes under the root. The extension is
    // matched without regard to case, so .DCM turns into .auto too.
    r.FILE_PATH = "P1\\2024\\";
    EXPECT_EQ(CListCtrlImg::TracingPath("/store", r), "/store/P1/2024/dcm_01.auto");
    // Without a closing backslash, a separator must still come between the folder and the name.
    r.FILE_PATH = "P1";
    EXPECT_EQ(CListCtrlImg::TracingPath("/store", r), "/store/P1/dcm_01.auto");
    r.FILE_NAME = "ceph.jpg";
    // A name that does not end in .dcm has no tracing file, and the answer is an empty path.
    EXPECT_EQ(CListCtrlImg::TracingPath("/store", r), "");
    r.FILE_NAME = "ceph.dcm";
    r.FILE_PATH = "..\\other\\";
    EXPECT_EQ(CListCtrlImg::TracingPath("/store", r), "");  // never outside the store
}

TEST(ImageList, PopupEntriesFollowTheSelectionTheViewerAndTheFaceSetting)
{
    ListFixture fx;
    const int memo = kCmdImgEditMemo, date = kCmdImgEditStudyDate, exam = kCmdImgEditExamName,
              recon = kCmdImgReconstruct, cd = kCmdImgCDRecording, cd2 = kCmdImg2DCDRecording,
              send = kCmdImgSendDicom, del = kCmdImgDelete, face = kCmdImgSend3DFace;
    // Reconstruction is offered for one selected row with a project, not for two. Viewer kind 0
    // brings the other recording command for a CT alone, but a CT together with a 2D row goes back
    // to the 2D one, while a projection with a 2D row does not. A selected projection also takes
    // away the study date and exam name entries. The face entry needs both a face row and setting
    // 1.
    const struct Case {
        const char* what;
        QStringList types;      // one selected row each
        bool project;           // the rows carry a project (icon 1)
        int viewerKind;         // -1: no viewer configured
        int faceSetting;
        QList<int> entries;     // after the title row; 0 a separator
        int reconRow;
    } cases[] = {
        {"one 2D row", {"05"}, false, -1, 0, {memo, date, exam, 0, cd2, send, 0, del}, -1},
        {"one 2D row with a project", {"03"}, true, -1, 0, {memo, date, exam, 0, recon, cd2, send, 0, del}, 0},
        {"two rows with projects", {"03", "03"}, true, -1, 0, {memo, date, exam, 0, cd2, send, 0, del}, -1},
        {"a CT, viewer kind 0", {"01"}, false, 0, 0, {memo, date, exam, 0, cd, send, 0, del}, -1},
        {"a CT, another viewer", {"01"}, false, 2, 0, {memo, date, exam, 0, cd2, send, 0, del}, -1},
        {"CT and 2D, viewer kind 0", {"01", "05"}, false, 0, 0, {memo, date, exam, 0, cd2, send, 0, del}, -1},
        {"a projection, viewer kind 0", {"02", "05"}, false, 0, 0, {memo, 0, cd, send, 0, del}, -1},
        {"a projection, no viewer", {"02"}, false, -1, 0, {memo, 0, cd2, send, 0, del}, -1},
        {"a face, setting 1", {"10"}, false, -1, 1, {memo, date, exam, 0, cd2, send, 0, del, face}, -1},
        {"a face, setting 2", {"10"}, false, -1, 2, {memo, date, exam, 0, cd2, send, 0, del}, -1},
        {"no face, setting 1", {"05"}, false, -1, 1, {memo, date, exam, 0, cd2, send, 0, del}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written to the ini first and reloaded after it; in the other order the menu would follow
        // the previous case's setting.
        fx.home.Set("FaceSendSet", "TrdSendPopupMenu", QString::number(c.faceSetting));
        tz::ImageSettings::Reload();
        // A count of 0 is what means no viewer; the kind is then -1, which matches none of the
        // kinds used here.
        fx.config.m_nViewerCount = c.viewerKind < 0 ? 0 : 1;
        fx.config.m_nViewerKind[0] = c.viewerKind;
        // Row 0 stays unselected, so the selected rows begin at 1. A menu built from the first
        // row, or a position in the selection mistaken for a row number, would then show.
        std::vector<IMAGE_TABLE> rows = {Row("05", "unselected")};
        std::vector<int> selected;
        for (const QString& t : c.types) {
            // The number of rows so far becomes part of the name: two rows of type 03 are called
            // 031 and 032 and so get different UIDs.
            IMAGE_TABLE r = Row(t, t + QString::number(rows.size()));
            if (c.project)
                r.PROJECTINI = "proj";
            selected.push_back(int(rows.size()));
            rows.push_back(r);
        }
        fx.Fill(rows);
        fx.Select(selected);
        // The menu is built without a parent, so the test owns it and frees it at the end of the
        // case.
        std::unique_ptr<QMenu> menu(fx.list->BuildPopupMenu(nullptr));
        ASSERT_TRUE(menu);
        // The title comes first and carries no command, hence the -1 ahead of the expected
        // entries.
        QList<int> want = {-1};
        want += c.entries;
        EXPECT_EQ(Commands(menu.get()), want);
        EXPECT_EQ(menu->actions().front()->text(), GetMultiString(14, 60));
        EXPECT_FALSE(menu->actions().front()->isEnabled());
        // reconRow is a position in selected, while m_nReconRow is a row of the list: position 0
        // stands for row 1 here.
        EXPECT_EQ(fx.list->m_nReconRow, c.reconRow < 0 ? -1 : selected[size_t(c.reconRow)]);
        for (QAction* a : menu->actions()) {
            const int id = a->data().toInt();
            if (id == memo || id == send || id == del || id == date || id == cd) {
                EXPECT_FALSE(a->icon().isNull()) << id;
            }
            if (id == memo) {
                EXPECT_EQ(a->text(), GetMultiString(14, 61));
            }
        }
    }

    fx.Select({});
    EXPECT_EQ(fx.list->BuildPopupMenu(nullptr), nullptr);  // nothing selected: no menu
}

TEST(ImageList, RightClickShowsTheMenuOnlyOnARowAndItsChoiceRunsTheCommand)
{
    ListFixture fx;
    fx.owner.show();
    // Row positions are needed for the clicks below, so the window must be on screen and laid out
    // first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fx.owner));
    IMAGE_TABLE withProject = Row("01", "ct.dcm", "CT exam", "20231224");
    withProject.PROJECTINI = "ct_project";
    fx.Fill({Row("05", "a.dcm", "Intra-oral"), Row("03", "b.dcm", "Panorama"), withProject});
    fx.Select({0});
    int memos = 0;
    fx.list->SetCommandHandler(kCmdImgEditMemo, [&] { ++memos; });

    // Sends the event to the viewport, with the point in its own coordinates and on the screen.
    // The call returns while the menu is still open, and the active popup is the result, or null
    // when no menu came up.
    const auto rightClick = [&](const QPoint& at) {
        QContextMenuEvent e(QContextMenuEvent::Mouse, at, fx.list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(fx.list->viewport(), &e);
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    };
    EXPECT_EQ(rightClick(QPoint(20, fx.list->viewport()->height() - 5)), nullptr);  // below the last row
    // The event alone does not select the row under it, so the click below lands on a row and
    // still finds an empty selection.
    fx.Select({});
    EXPECT_EQ(rightClick(fx.RowCentre(1)), nullptr);  // nothing selected
    fx.Select({1});
    QMenu* menu = rightClick(fx.RowCentre(1));
    ASSERT_NE(menu, nullptr);
    menu->grab().save(ShotFolder() + "/image_list_menu.png");
    fx.list->grab().save(ShotFolder() + "/image_list.png");
    // The entry is found by its command number and not by its text, which depends on the language
    // in use.
    for (QAction* a : menu->actions())
        if (a->data().toInt() == kCmdImgEditMemo)
            a->trigger();
    // An open popup would go on taking the mouse and keyboard, so it is closed before the test
    // ends.
    menu->close();
    EXPECT_EQ(memos, 1);
}

TEST(ImageList, CommandsSendTheirRequestsToTheOwner)
{
    ListFixture fx;
    IMAGE_TABLE ct = Row("01", "ct.dcm"), pano = Row("03", "pano.dcm"), intra = Row("05", "intra.dcm");
    ct.PROJECTINI = pano.PROJECTINI = intra.PROJECTINI = "proj";
    // What a reconstruction sends depends on the type of the row: 01 asks for the CT one, 03 for
    // the panorama one, and 05 sends nothing even though it has a project. CD recording takes the
    // topmost of several selected rows, and a command without a handler is silently dropped.
    const struct Case {
        const char* what;
        int command;
        std::vector<int> selected;  // of ct, pano, intra; the popup is built on it
        UINT message;               // 0: nothing sent
        const char* file;
    } cases[] = {
        {"reconstruct a CT", kCmdImgReconstruct, {0}, WM_IMAGELIST_CTRECON, "ct.dcm"},
        {"reconstruct a panorama", kCmdImgReconstruct, {1}, WM_IMAGELIST_PANORECON, "pano.dcm"},
        {"reconstruct another kind", kCmdImgReconstruct, {2}, 0, nullptr},
        {"reconstruct two rows", kCmdImgReconstruct, {0, 1}, 0, nullptr},
        {"CD recording: the first selected", kCmdImgCDRecording, {1, 2}, WM_IMAGELIST_CDREC, "pano.dcm"},
        {"CD recording, none selected", kCmdImgCDRecording, {}, 0, nullptr},
        {"no handler installed", kCmdImgSendDicom, {0}, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fx.Fill({ct, pano, intra});
        fx.Select(c.selected);
        // The menu itself is not used. Building it sets m_nReconRow, which the reconstruct command
        // relies on; with two rows selected it is -1 and there is nothing to send.
        std::unique_ptr<QMenu> menu(fx.list->BuildPopupMenu(nullptr));
        // Cleared right before the command, so that the messages counted below come from OnCommand
        // alone.
        fx.owner.got.clear();
        fx.list->OnCommand(c.command);
        if (c.message == 0) {
            EXPECT_TRUE(fx.owner.got.empty());
            continue;
        }
        ASSERT_EQ(fx.owner.got.size(), 1u);
        EXPECT_EQ(fx.owner.got[0].message, c.message);
        EXPECT_EQ(fx.owner.got[0].record.FILE_NAME, c.file);
    }

    // An installed handler runs for its command; the list was emptied after the menu: no stale row is used.
    int deletes = 0;
    fx.list->SetCommandHandler(kCmdImgDelete, [&] { ++deletes; });
    fx.list->OnCommand(kCmdImgDelete);
    EXPECT_EQ(deletes, 1);
    // Row 0 is a CT with a project, so building the menu remembers it for reconstruction. The list
    // is then emptied, and the remembered row must not be used any more.
    fx.Select({0});
    std::unique_ptr<QMenu> menu(fx.list->BuildPopupMenu(nullptr));
    fx.list->RemoveAllImages();
    fx.owner.got.clear();
    fx.list->OnCommand(kCmdImgReconstruct);
    EXPECT_TRUE(fx.owner.got.empty());

    // The memo and delete hooks of the strip.
    QString memoCall;
    fx.list->m_fnEditMemoOfImage = [&](int row, const QString& uid) { memoCall = QString::number(row) + uid; };
    fx.list->m_fnDeleteImageAtRow = [&](int row) { deletes += row; };
    fx.list->EditMemoOfImage(2, "1.2");
    fx.list->DeleteImageAtRow(5);
    // The row 2 and the UID 1.2 joined together, which shows that both arguments arrive as given.
    EXPECT_EQ(memoCall, "21.2");
    // One deletion from the command handler and the 5 that the hook added as its row number.
    EXPECT_EQ(deletes, 6);
}

TEST(ImageList, MouseTellsTheOwnerOfDoubleClicksAndDrags)
{
    ListFixture fx;
    fx.owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fx.owner));
    fx.Fill({Row("05", "a.dcm"), Row("03", "b.dcm")});
    std::vector<QPoint> releases;
    // The handler runs between the two messages: the begin has arrived and the end has not. The
    // owner would lose track of what is being dropped if the end came first.
    fx.list->m_fnDragReleasedAt = [&](const QPoint& global) {
        releases.push_back(global);
        // The panel still knows of the drag when the drop is handed on.
        EXPECT_EQ(fx.owner.Messages(), std::vector<UINT>{WM_IMAGEDRAG_BEGIN});
    };
    QWidget* vp = fx.list->viewport();

    QTest::mousePress(vp, Qt::LeftButton, {}, fx.RowCentre(1));
    // Released 200 pixels below the row. The drop is still reported, with the point in screen
    // coordinates, so the receiver can look for whatever lies under it.
    QTest::mouseRelease(vp, Qt::LeftButton, {}, fx.RowCentre(1) + QPoint(0, 200));
    EXPECT_EQ(fx.owner.Messages(), (std::vector<UINT>{WM_IMAGEDRAG_BEGIN, WM_IMAGEDRAG_END}));
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0], vp->mapToGlobal(fx.RowCentre(1) + QPoint(0, 200)));

    fx.owner.got.clear();
    // Five pixels above the lower edge of the list, well below its two rows.
    const QPoint empty(20, vp->height() - 5);
    QTest::mousePress(vp, Qt::LeftButton, {}, empty);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, empty);
    EXPECT_EQ(fx.owner.Messages(), std::vector<UINT>{WM_IMAGEDRAG_END});  // no drag began: no drop
    EXPECT_EQ(releases.size(), 1u);

    fx.owner.got.clear();
    QTest::mouseDClick(vp, Qt::LeftButton, {}, fx.RowCentre(1));
    EXPECT_EQ(fx.list->m_nDblClickRow, 1);
    std::vector<Owner::Got> dbl;
    // A double click may come with other messages from its press and release, so the one of
    // interest is picked out and must occur exactly once.
    for (const auto& g : fx.owner.got)
        if (g.message == WM_IMAGELIST_DBLCLK)
            dbl.push_back(g);
    ASSERT_EQ(dbl.size(), 1u);
    EXPECT_EQ(dbl[0].record.FILE_NAME, "b.dcm");

    fx.owner.got.clear();
    QTest::mouseDClick(vp, Qt::LeftButton, {}, empty);
    // The row from the earlier double click must not linger, or an action on it could open b.dcm
    // again.
    EXPECT_EQ(fx.list->m_nDblClickRow, -1);
    for (const auto& g : fx.owner.got)
        EXPECT_NE(g.message, WM_IMAGELIST_DBLCLK);
}

TEST(ImageList, WidthsComeFromLayoutAndAUserDragWritesThem)
{
    // ListFixture is not used here: it sets up the columns in its constructor, before the widths
    // below could be written. The order is the application, the ini values, the reload, and then
    // the list.
    TestApp();
    ProgramHome home;
    home.Set("LAYOUT", "image_type_w", "90");
    home.Set("LAYOUT", "image_memo_w", "150");
    tz::ImageSettings::Reload();
    Owner owner;
    owner.resize(760, 300);
    auto* list = new CListCtrlImg(&owner);
    list->setGeometry(0, 0, 760, 300);
    list->InitColumns(home.ini(), &owner);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    QHeaderView* h = list->header();
    // Columns 0, 2 and 3 have no entry in the ini and get the built-in widths 50, 120 and 130. The
    // other two show the values written above.
    EXPECT_EQ(h->sectionSize(0), 50);
    EXPECT_EQ(h->sectionSize(1), 90);
    EXPECT_EQ(h->sectionSize(2), 120);
    EXPECT_EQ(h->sectionSize(3), 130);
    EXPECT_EQ(h->sectionSize(4), 150);

    h->resizeSection(2, 77);  // not the user's drag: nothing written
    EXPECT_EQ(home.Get("LAYOUT", "image_study_w"), "");

    // Drag the divider at the right edge of column 1 forty pixels to the right.
    const int edge = h->sectionViewportPosition(1) + h->sectionSize(1) - 1;
    const int y = h->height() / 2;
    // A press on the divider, two moves and a release imitate a real drag. The width follows the
    // distance from the press, so column 1 grows from 90 by 40 to 130.
    QTest::mousePress(h->viewport(), Qt::LeftButton, {}, QPoint(edge, y));
    QTest::mouseMove(h->viewport(), QPoint(edge + 20, y));
    QTest::mouseMove(h->viewport(), QPoint(edge + 40, y));
    QTest::mouseRelease(h->viewport(), Qt::LeftButton, {}, QPoint(edge + 40, y));
    EXPECT_EQ(h->sectionSize(1), 130);
    EXPECT_EQ(home.Get("LAYOUT", "image_num_w"), "50");
    EXPECT_EQ(home.Get("LAYOUT", "image_type_w"), "130");
    // One drag writes the widths of the whole row of columns, so the 77 set by code earlier is
    // saved now as well.
    EXPECT_EQ(home.Get("LAYOUT", "image_study_w"), "77");
    EXPECT_EQ(home.Get("LAYOUT", "image_date_w"), "130");
    EXPECT_EQ(home.Get("LAYOUT", "image_memo_w"), "150");

    // The next list reads them back; with SendFlag the "Send PACS" column follows.
    home.Set("Dicom_Setting", "SendFlag", "1");
    tz::ImageSettings::Reload();
    CListCtrlImg again;
    again.InitColumns(home.ini(), &owner);
    EXPECT_EQ(again.header()->sectionSize(1), 130);
    EXPECT_EQ(again.header()->sectionSize(2), 77);
    // The extra column comes after the regular ones, at index 5, so the saved widths keep their
    // columns.
    ASSERT_EQ(again.columnCount(), CListCtrlImg::kColumns + 1);
    EXPECT_EQ(again.headerItem()->text(5), "Send PACS");
    EXPECT_EQ(again.header()->sectionSize(5), 10);
    // Turns the flag off and reloads, so that lists made by later tests do not get the additional
    // column from the held settings.
    home.Set("Dicom_Setting", "SendFlag", "0");
    tz::ImageSettings::Reload();
}
