// The image list's memo edits (all selected rows, one row, the strip's memo) against the test server, and the
// DICOM send hand-off of the selected rows to the viewer's sender.
#include "SelPatTestCommon.h"

#include "AppConfig.h"
#include "CDlgImageMemo.h"
#include "CImageViewWnd.h"
#include "CListCtrlImg.h"
#include "CSWThumbWnd.h"
#include "CThumb.h"
#include "DicomSendService.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// Three listed images of P1 whose memos are A, B and C, in rows 0..2 and in the database.
struct MemoPanel : PanelOnDb {
    std::vector<IMAGE_TABLE> rows;
    bool ok = false;
    // What the memo editor was opened with, and what it answers.
    QStringList opened;
    QString answer;
    bool confirm = true;

    MemoPanel()
    {
        if (!bdb.ready)
            return;
        const char* memos[] = {"A", "B", "C"};
        ok = true;
        for (int i = 0; i < 3; ++i) {
            IMAGE_TABLE r = Row(QStringLiteral("1.9.%1").arg(i + 1), QStringLiteral("img%1.dcm").arg(i), "03", "00",
                                "20240101");
            r.MEMO = memos[i];
            ok = ok && AddImage(r);
            rows.push_back(r);
            form.ImageList()->AddImage(r);
        }
        form.ImageList()->m_fnRunMemoDialog = [this](QWidget*, const QString& caption, QString* text) {
            EXPECT_EQ(caption, GetMultiString(19, 58));
            opened << *text;
            if (confirm)
                *text = answer;
            return confirm;
        };
    }
    void Select(std::initializer_list<int> which)
    {
        CListCtrlImg* list = form.ImageList();
        list->clearSelection();
        for (int r : which)
            list->topLevelItem(r)->setSelected(true);
    }
    QString Stored(int i) { return bdb.Value("SELECT MEMO FROM image WHERE SOPINSTANCE_UID = ?", {rows[i].SOPINSTANCE_UID}); }
    QString Cell(int i) const { return form.ImageList()->topLevelItem(i)->text(4); }
    QString Held(int i) const { return form.ImageList()->Record(i)->MEMO; }
};

// Records what reaches the viewer's sender.
struct RecordingSender final : IDicomSender {
    std::vector<std::vector<IMAGE_TABLE>> sends;
    RecordingSender() { SetDicomSender(this); }
    ~RecordingSender() override { SetDicomSender(nullptr); }
    void SendAll(QWidget*, const std::vector<IMAGE_TABLE>& records) override { sends.push_back(records); }
};

} // namespace

TEST(MemoEdit, OneTextForEverySelectedRowStartingFromTheLastSelectedMemo)
{
    MemoPanel fx;
    ASSERT_TRUE(fx.bdb.ready);
    ASSERT_TRUE(fx.ok);
    RecordBoxes boxes;
    struct Case {
        const char* answer;
        bool confirm;
        QStringList expected;  // memos of rows 0..2 afterwards
        const char* opened;
    } cases[] = {
        {"new memo", true, {"new memo", "new memo", "new memo"}, "C"},
        // Cancel changes nothing.
        {"ignored", false, {"new memo", "new memo", "new memo"}, "new memo"},
        // An empty text empties every selected memo.
        {"", true, {"", "", ""}, "new memo"},
    };
    fx.Select({0, 1, 2});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        fx.answer = c.answer;
        fx.confirm = c.confirm;
        fx.opened.clear();
        fx.form.ImageList()->OnCommand(kCmdImgEditMemo);
        EXPECT_EQ(fx.opened, QStringList{c.opened});
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(fx.Cell(i), c.expected[i]) << i;
            EXPECT_EQ(fx.Held(i), c.expected[i]) << i;
            EXPECT_EQ(fx.Stored(i), c.expected[i]) << i;
        }
    }
    EXPECT_TRUE(boxes.calls().empty());

    // Only the selected rows change; the dialog opens with the last selected one's memo.
    fx.Select({0, 2});
    fx.answer = "two";
    fx.confirm = true;
    fx.opened.clear();
    fx.form.ImageList()->OnCommand(kCmdImgEditMemo);
    EXPECT_EQ(fx.opened, QStringList{""});
    EXPECT_EQ(fx.Stored(0), "two");
    EXPECT_EQ(fx.Stored(1), "");
    EXPECT_EQ(fx.Stored(2), "two");

    // No selection: no dialog.
    fx.form.ImageList()->clearSelection();
    fx.opened.clear();
    fx.form.ImageList()->OnCommand(kCmdImgEditMemo);
    EXPECT_TRUE(fx.opened.isEmpty());
}

TEST(MemoEdit, AFailedUpdateKeepsThatRowsMemoShowsTheReasonAndTheOthersGoOn)
{
    MemoPanel fx;
    ASSERT_TRUE(fx.bdb.ready);
    ASSERT_TRUE(fx.ok);
    // The server refuses the middle image's update.
    ASSERT_TRUE(fx.bdb.Exec("CREATE TRIGGER keep_memo BEFORE UPDATE ON image FOR EACH ROW BEGIN "
                            "IF OLD.SOPINSTANCE_UID = '1.9.2' THEN SIGNAL SQLSTATE '45000' "
                            "SET MESSAGE_TEXT = 'memo refused'; END IF; END"))
        << fx.bdb.db.GetDBErrorText().toStdString();
    RecordBoxes boxes;
    fx.Select({0, 1, 2});
    fx.answer = "Z";
    fx.form.ImageList()->OnCommand(kCmdImgEditMemo);
    const QStringList expected = {"Z", "B", "Z"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(fx.Cell(i), expected[i]) << i;
        EXPECT_EQ(fx.Held(i), expected[i]) << i;
        EXPECT_EQ(fx.Stored(i), expected[i]) << i;
    }
    const auto calls = boxes.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].text.contains("memo refused")) << calls[0].text.toStdString();
    EXPECT_TRUE(calls[0].caption.isEmpty());  // the program's title

    // The one-row edit reports the same failure as false.
    tz::ClearRecordedMessageBoxes();
    fx.answer = "Y";
    EXPECT_FALSE(fx.form.ImageList()->EditMemoOfRow(1, QString()));
    EXPECT_EQ(fx.Held(1), "B");
    EXPECT_EQ(fx.Stored(1), "B");
    EXPECT_EQ(boxes.calls().size(), 1u);
}

TEST(MemoEdit, OneImageByRowOrByKey)
{
    MemoPanel fx;
    ASSERT_TRUE(fx.bdb.ready);
    ASSERT_TRUE(fx.ok);
    RecordBoxes boxes;
    CListCtrlImg* list = fx.form.ImageList();
    struct Case {
        int row;
        const char* uid;
        bool confirm;
        bool result;
        const char* opened;       // null: no dialog
        int changedRow;           // -1: nothing changes
    } cases[] = {
        {-1, "", true, false, nullptr, -1},
        {-1, "1.9.2", true, false, nullptr, -1},   // a row below 0 wins over a key
        {0, "9.9.9", true, true, nullptr, -1},     // a key nobody carries: done, nothing shown
        {1, "", false, false, "B", -1},            // cancelled
        {1, "", true, true, "B", 1},
        {0, "1.9.3", true, true, "C", 2},          // the key names the image whatever the row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2 %3").arg(c.row).arg(c.uid).arg(c.confirm).toStdString());
        fx.opened.clear();
        fx.confirm = c.confirm;
        fx.answer = QStringLiteral("edited %1").arg(c.changedRow);
        const QStringList before = {fx.Stored(0), fx.Stored(1), fx.Stored(2)};
        EXPECT_EQ(list->EditMemoOfRow(c.row, c.uid), c.result);
        EXPECT_EQ(fx.opened, c.opened ? QStringList{c.opened} : QStringList{});
        for (int i = 0; i < 3; ++i) {
            const QString want = i == c.changedRow ? fx.answer : before[i];
            EXPECT_EQ(fx.Stored(i), want) << i;
            EXPECT_EQ(fx.Cell(i), want) << i;
        }
    }
    EXPECT_TRUE(boxes.calls().empty());
}

TEST(MemoEdit, TheRealDialogAndTheStripsMemoReachTheRightImage)
{
    MemoPanel fx;
    ASSERT_TRUE(fx.bdb.ready);
    ASSERT_TRUE(fx.ok);
    CListCtrlImg* list = fx.form.ImageList();
    list->m_fnRunMemoDialog = nullptr;  // the program's own dialog
    fx.form.resize(500, 520);
    fx.form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fx.form));

    // The strip's thumbnails in another order than the list: the second thumbnail is row 2's image.
    CSWThumbWnd strip;
    strip.SetForm(&fx.form);
    strip.resize(150, 300);
    std::vector<std::unique_ptr<CThumb>> thumbs;
    for (int row : {0, 2, 1}) {
        auto t = std::make_unique<CThumb>();
        t->m_bitmap = QImage(122, 80, QImage::Format_RGB32);
        t->m_bitmap.fill(Qt::darkCyan);
        t->m_nWidth = 122;
        t->m_nHeight = 80;
        t->m_strTypeCode = "03";
        t->m_strFileName = fx.rows[size_t(row)].FILE_NAME;
        t->m_strSopInstanceUid = fx.rows[size_t(row)].SOPINSTANCE_UID;
        strip.AddThumb(t.get());
        thumbs.push_back(std::move(t));
    }
    strip.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip));

    // A right click on the second thumbnail makes it the strip's menu row; its memo command edits that image.
    QTest::mouseClick(&strip, Qt::RightButton, {}, QPoint(60, 20 + 100 + 40));
    ASSERT_EQ(strip.MenuRow(), 1);
    for (QMenu* menu : strip.findChildren<QMenu*>())
        menu->close();
    QString seenTitle, seenText;
    bool typed = false;
    // The dialog is answered from the event loop it runs.
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* dlg = qobject_cast<CDlgImageMemo*>(QApplication::activeModalWidget());
        if (!dlg || typed)
            return;
        seenTitle = dlg->windowTitle();
        seenText = dlg->Edit()->text();
        dlg->Edit()->setText(QStringLiteral("치아 메모"));
        dlg->grab().save(QCoreApplication::applicationDirPath() + "/memo_dialog.png");
        typed = true;
        QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
    });
    answer.start();
    strip.OnCommand(kCmdThumbMemo);
    answer.stop();
    ASSERT_TRUE(typed);
    EXPECT_EQ(seenTitle, GetMultiString(19, 58));
    EXPECT_EQ(seenText, "C");
    EXPECT_EQ(fx.Stored(2), QStringLiteral("치아 메모"));
    EXPECT_EQ(fx.Cell(2), QStringLiteral("치아 메모"));
    EXPECT_EQ(fx.Stored(0), "A");
    EXPECT_EQ(fx.Stored(1), "B");
    fx.form.grab().save(QCoreApplication::applicationDirPath() + "/memo_panel.png");
}

TEST(DicomSend, SelectedRowsInRowOrderReplaceTheSendListAndReachTheSender)
{
    MemoPanel fx;
    ASSERT_TRUE(fx.bdb.ready);
    RecordingSender sender;
    CImageViewWnd grid;
    fx.form.SetViewer(nullptr, &grid);
    fx.form.SetContext(&fx.bdb.db, &fx.cfg);
    CListCtrlImg* list = fx.form.ImageList();
    ASSERT_EQ(list->SendGrid(), &grid);

    struct Case {
        std::vector<int> selected;  // in the order they are clicked
        QStringList sent;           // empty: nothing sent
    } cases[] = {
        {{2, 0}, {"1.9.1", "1.9.3"}},
        {{1}, {"1.9.2"}},  // the second send replaces the first list
        {{}, {}},          // none: the list is emptied and nothing is sent
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent.join(' ').toStdString());
        list->clearSelection();
        for (int r : c.selected)
            list->topLevelItem(r)->setSelected(true);
        sender.sends.clear();
        list->OnCommand(kCmdImgSendDicom);
        EXPECT_EQ(Uids(grid.m_SendList), c.sent);
        if (c.sent.isEmpty()) {
            EXPECT_TRUE(sender.sends.empty());
        } else {
            ASSERT_EQ(sender.sends.size(), 1u);
            EXPECT_EQ(Uids(sender.sends[0]), c.sent);
            EXPECT_EQ(sender.sends[0][0].FILE_NAME, list->Record(c.selected.size() == 1 ? 1 : 0)->FILE_NAME);
        }
    }

    // Without a sender installed the viewer refuses with its message.
    SetDicomSender(nullptr);
    RecordBoxes boxes;
    list->topLevelItem(0)->setSelected(true);
    list->OnCommand(kCmdImgSendDicom);
    EXPECT_TRUE(boxes.Shown(GetMultiString(20, 102)));
    SetDicomSender(&sender);
}
