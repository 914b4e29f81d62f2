// Deleting images through the selected-patient panel's image list: the popup command on the selection, the strip's
// delete of one row whatever the selection, the refusals, one deletion at a time, and the panel shown again.
#include "SelPatTestCommon.h"

#include "AppConfig.h"
#include "CDBConnection.h"
#include "CListCtrlImg.h"
#include "LogFile.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTest>

namespace {

// Drives image deletion through a selected-patient panel over a scratch database and store, with
// the message boxes recorded and answered by the test. DeletePanel builds patient P1, its rows and
// files, then loads the panel, so a test checks ok before using the list. A confirmed request
// starts m_deleteJob and returns at once; the panel lists what is left some time later. The tests
// therefore poll ListedUids before they look at rows and files, and a refusal shows as a job that
// stays invalid.
struct DeletePanel : PanelOnDb {
    QStringList uids;
    bool ok = false;
    // Patient P1 with n intra-oral images, each a stored file and its JPEG copy in the main store.
    explicit DeletePanel(int n)
    {
        if (!bdb.ready)
            return;
        if (!InsertPatient(bdb.db, MakePatient("P1", "Listed"), "20240101120000"))
            return;
        for (int i = 0; i < n; ++i) {
            // Image i gets UID 9.i, file imgi.dcm and a date built from i + 1: i = 1 gives 9.1,
            // img1.dcm and 20240102. The date takes the number as it is, so n above 9 would make a
            // date of nine characters.
            const QString uid = QStringLiteral("9.%1").arg(i);
            IMAGE_TABLE r = Row(uid, QStringLiteral("img%1.dcm").arg(i), "05", "01",
                                QStringLiteral("2024010%1").arg(i + 1));
            if (!AddImage(r))
                return;
            WriteFile(StoreFile(r.FILE_NAME));
            WriteFile(StoreFile(QStringLiteral("img%1.jpg").arg(i)));
            uids << uid;
        }
        form.resize(760, 600);
        form.show();
        // The count is compared as well, so a load that succeeds but lists fewer than n rows
        // leaves ok false, just as the early returns above do.
        ok = form.LoadPatientImages(MakePatient("P1", "Listed")) && List()->RecordCount() == n;
    }
    CListCtrlImg* List() const { return form.ImageList(); }
    QString StoreFile(const QString& name) const { return cfg.m_strImagePath + "/P1/" + name; }
    QStringList ListedUids() const
    {
        QStringList out;
        for (const IMAGE_TABLE& r : form.Images())
            out << r.SOPINSTANCE_UID;
        return out;
    }
    int Rows(const char* table, const QString& uid)
    {
        return bdb.Count(QStringLiteral("SELECT * FROM %1 WHERE SOPINSTANCE_UID = ?").arg(QLatin1String(table)), {uid});
    }
};

// Reads the log as UTF-16 in the machine's byte order; halving the byte count gives the number of
// code units. A log that cannot be opened gives an empty string, so a search in it fails as an
// ordinary expectation.
QString ReadLog(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray b = f.readAll();
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(b.constData()), b.size() / 2);
}

TEST(ImageDeleteWidget, PopupCommandDeletesTheSelectedRowsAndThePanelListsTheRest)
{
    DeletePanel fx(3);
    ASSERT_TRUE(fx.ok) << fx.bdb.tdb.error.toStdString();
    CListCtrlImg* list = fx.List();
    list->topLevelItem(0)->setSelected(true);
    list->topLevelItem(2)->setSelected(true);
    // The UIDs are noted before the command, because the list is filled again after the deletion
    // and row numbers then mean other images.
    const QString first = list->Record(0)->SOPINSTANCE_UID;
    const QString middle = list->Record(1)->SOPINSTANCE_UID;
    const QString last = list->Record(2)->SOPINSTANCE_UID;

    RecordBoxes boxes(IDYES);
    list->OnCommand(kCmdImgDelete);
    EXPECT_TRUE(list->m_deleteJob.IsValid());
    // The end of the job and the panel's new listing are separate events, so both are waited for;
    // checking the list as soon as the job ends could still find three rows.
    QTRY_VERIFY_WITH_TIMEOUT(!list->IsDeleting(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(fx.ListedUids(), QStringList({middle}), 20000);
    // A wait cursor left on the application's stack would show here.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, GetMultiString(20, 33));
    EXPECT_EQ(boxes.calls()[0].caption, GetMultiString(20, 3));
    EXPECT_EQ(boxes.calls()[0].type, MB_YESNO);
    for (const QString& uid : {first, last}) {
        EXPECT_EQ(fx.Rows("image", uid), 0) << uid.toStdString();
        EXPECT_EQ(fx.Rows("deleteimage", uid), 1) << uid.toStdString();
    }
    EXPECT_EQ(fx.Rows("image", middle), 1);
    QStringList left;
    for (int i = 0; i < 3; ++i)
        for (const QString& name : {QStringLiteral("img%1.dcm").arg(i), QStringLiteral("img%1.jpg").arg(i)})
            if (QFile::exists(fx.StoreFile(name)))
                left << name;
    // The order of the list need not follow i, so the surviving file name comes from the panel. If
    // the middle row was 9.1, img1.dcm and img1.jpg must be what is left.
    const QString m = fx.form.Images()[0].FILE_NAME;
    EXPECT_EQ(left, QStringList({m, QString(m).replace(".dcm", ".jpg")}));
    EXPECT_EQ(fx.form.CurrentPatient().PATIENT_NAME, "Listed");
    EXPECT_TRUE(fx.form.grab().save(QCoreApplication::applicationDirPath() + "/image_delete_panel.png"));
}

TEST(ImageDeleteWidget, StripDeleteNeedsNoSelectionAndTakesItsOwnRow)
{
    DeletePanel fx(2);
    ASSERT_TRUE(fx.ok) << fx.bdb.tdb.error.toStdString();
    CListCtrlImg* list = fx.List();
    list->clearSelection();
    // With the selection cleared, the row number alone names the image. It is looked up by UID
    // because the list's order is not assumed.
    const int row = list->FindRowByUid("9.1");
    ASSERT_GE(row, 0);

    // The view makes its day log's folder before anything is written there.
    QDir().mkpath(QFileInfo(DayLogPath()).path());
    RecordBoxes boxes(IDYES);
    list->DeleteImageAtRow(row);
    QTRY_COMPARE_WITH_TIMEOUT(fx.ListedUids(), QStringList({"9.0"}), 20000);
    EXPECT_EQ(fx.Rows("image", "9.1"), 0);
    EXPECT_EQ(fx.Rows("deleteimage", "9.1"), 1);
    EXPECT_FALSE(QFile::exists(fx.StoreFile("img1.dcm")));
    EXPECT_FALSE(QFile::exists(fx.StoreFile("img1.jpg")));
    EXPECT_TRUE(QFile::exists(fx.StoreFile("img0.dcm")));
    EXPECT_EQ(boxes.calls().size(), 1u);
    // The Thumbnail wording sets the strip's deletion apart from one made with the popup command.
    EXPECT_TRUE(ReadLog(DayLogPath()).contains("[DELETED_SERVER In Thumbnail]" + fx.StoreFile("img1.dcm")));
}

TEST(ImageDeleteWidget, RefusalsAndTheNoAnswerChangeNothing)
{
    DeletePanel fx(2);
    ASSERT_TRUE(fx.ok) << fx.bdb.tdb.error.toStdString();
    CListCtrlImg* list = fx.List();
    // Authority 2 and 0 are both turned away with the same text, whatever the answer would be.
    // With authority 1 the confirmation appears and No ends it, while an empty selection ends the
    // command without a box.
    struct Case {
        const char* name;
        int authority;
        bool select;
        int answer;
        QString box; // the one box shown; empty: none
    } cases[] = {
        {"restricted user", 2, true, IDYES, GetMultiString(20, 25)},
        {"no rights", 0, true, IDYES, GetMultiString(20, 25)},
        {"answered No", 1, true, IDNO, GetMultiString(20, 33)},
        {"nothing selected", 1, false, IDYES, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fx.cfg.m_nAuthority = c.authority;
        list->clearSelection();
        if (c.select)
            list->topLevelItem(0)->setSelected(true);
        // Made anew for each case, so the count of calls below starts from zero.
        RecordBoxes boxes(c.answer);
        list->OnCommand(kCmdImgDelete);
        EXPECT_FALSE(list->m_deleteJob.IsValid());
        // Lets queued events run, so that a deletion started by mistake would have a chance to
        // show in the list and the tables.
        QTest::qWait(20);
        EXPECT_EQ(fx.ListedUids().size(), 2);
        EXPECT_EQ(fx.Rows("image", "9.0") + fx.Rows("image", "9.1"), 2);
        EXPECT_TRUE(QFile::exists(fx.StoreFile("img0.dcm")));
        ASSERT_EQ(boxes.calls().size(), c.box.isEmpty() ? 0u : 1u);
        if (!c.box.isEmpty()) {
            EXPECT_EQ(boxes.calls()[0].text, c.box);
        }
    }
    // The strip's delete is refused the same way.
    fx.cfg.m_nAuthority = 2;
    RecordBoxes boxes(IDYES);
    list->DeleteImageAtRow(1);
    EXPECT_FALSE(list->m_deleteJob.IsValid());
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].caption, GetMultiString(20, 24));
}

TEST(ImageDeleteWidget, ASecondRequestWhileOneRunsIsToldAndStartsNothing)
{
    DeletePanel fx(2);
    ASSERT_TRUE(fx.ok) << fx.bdb.tdb.error.toStdString();
    CListCtrlImg* list = fx.List();
    RecordBoxes boxes(IDYES);
    {
        // Holding the connection keeps the first deletion waiting at its first statement.
        CDBTransaction hold(fx.bdb.db);
        ASSERT_TRUE(hold.IsOpen());
        list->DeleteImageAtRow(list->FindRowByUid("9.0"));
        ASSERT_TRUE(list->IsDeleting());
        list->DeleteImageAtRow(list->FindRowByUid("9.1"));
        // The first box is the confirmation for 9.0 and the second is the notice about the running
        // deletion; 9.1 is turned away before it is asked about.
        ASSERT_EQ(boxes.calls().size(), 2u);
        EXPECT_EQ(boxes.calls()[1].text, GetMultiString(20, 100));
        EXPECT_TRUE(list->IsDeleting());
        EXPECT_EQ(fx.Rows("image", "9.0"), 1);
    }
    // The wait has to come after the block: the first deletion cannot go on until hold is
    // destroyed, so waiting inside would run into the timeout.
    QTRY_COMPARE_WITH_TIMEOUT(fx.ListedUids(), QStringList({"9.1"}), 20000);
    EXPECT_EQ(fx.Rows("image", "9.1"), 1);
    EXPECT_TRUE(QFile::exists(fx.StoreFile("img1.dcm")));
}

} // namespace
