// The 3D-face chooser on a real database: the patient's face scans in order, the bitmap preview, the three ends.
#include "SelectTrd.h"

#include "CDBConnection.h"
#include "CImageWnd.h"
#include "CONFIG_INFO.h"
#include "CSelPatForm.h"
#include "viewer_e2e/BrowserTestCommon.h"
#include "common/ShotPath.h"

#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

namespace {

// A scratch database with a matching configuration and two image folders under its home. bdb comes
// first because the constructor builds the folder paths from it. Constructing inserts no rows; a
// test calls Seed() and must check its result.
struct FaceDb {
    SchemaDb bdb;
    CONFIG_INFO cfg;
    QString root, annex;

    FaceDb()
    {
        root = bdb.tdb.home() + "/store";
        annex = bdb.tdb.home() + "/annex";
        QDir().mkpath(root);
        QDir().mkpath(annex);
        cfg.m_strImagePath = root;
        // Storage "2" sits at position 0 of the table, storage "5" at position 1.
        cfg.m_arrStorageNo = QStringList{"2", "5"};
        // The storage lists run in parallel: an entry's position in m_arrStorageNo picks its path
        // here. Storage "5" gives a folder that is not created, so it serves only for comparing
        // the path.
        cfg.m_arrStoragePath = QStringList{annex, bdb.tdb.home() + "/elsewhere"};
        cfg.m_arrStorageConnected = QStringList{"Y", "Y"};
    }
    bool Seed()
    {
        // Removing type '10' first leaves one row for that code, so the texts 3D_FACE and SCAN
        // that the tests expect can come only from this insert.
        if (!bdb.ready || !bdb.Exec("DELETE FROM image_type WHERE TYPE_CODE = '10'") ||
            !bdb.Exec("INSERT INTO image_type (TYPE_CODE, TYPE_CODE_SUB, TYPE_NAME, TYPE_NAME_SUB, TYPE_POS1, TYPE_POS2) "
                      "VALUES ('10', '00', '3D_FACE', 'SCAN', 'F1', 'F2')"))
            return false;
        struct Row { const char* uid; const char* patient; const char* name; const char* type; const char* date;
                     const char* time; const char* storage; };
        // Inserted out of order on purpose. By date, then time, then name the P1 faces come out as
        // face_c (08:00), face_a, face_b (both 10:15) and face_d (March). face_a has the higher
        // UID and the later insert, so neither of those could put it before face_b. The last two
        // rows must be filtered out, one by type and one by patient.
        const Row rows[] = {
            {"9.4", "P1", "face_d", "10", "20240301", "090000", "0"},
            {"9.1", "P1", "face_b", "10", "20240101", "101500", "0"},
            {"9.2", "P1", "face_a", "10", "20240101", "101500", "2"},
            {"9.3", "P1", "face_c", "10", "20240101", "080000", "1"},
            {"9.5", "P1", "ct", "01", "20231201", "080000", "0"},
            {"9.6", "P2", "other_face", "10", "20240101", "080000", "0"},
        };
        for (const Row& r : rows) {
            IMAGE_TABLE image = MakeImageRow(r.patient, r.uid, r.name, r.type, "00", r.date);
            image.STUDY_TIME = r.time;
            image.STORAGE_NUM = r.storage;
            // The row keeps backslashes and a trailing separator, while Bitmap() writes to
            // "/P1/face/". A preview therefore appears only if the dialog converts the path.
            image.FILE_PATH = QStringLiteral("%1\\face\\").arg(r.patient);
            if (!InsertImage(bdb.db, image))
                return false;
        }
        // face_a is saved in the annex alone, so loading it proves that the storage number was
        // followed.
        return Bitmap(root, "face_b", Qt::red) && Bitmap(root, "face_d", Qt::green) && Bitmap(annex, "face_a", Qt::blue) &&
               Bitmap(root, "face_c", Qt::yellow);  // on the main root, but its row names storage "1": none
    }
    // The folder is fixed to P1's faces. A failed mkpath is not checked here, but it makes the
    // save, and so Seed(), return false.
    static bool Bitmap(const QString& base, const QString& name, Qt::GlobalColor colour)
    {
        QDir().mkpath(base + "/P1/face");
        QImage img(96, 80, QImage::Format_RGB32);
        img.fill(colour);
        return img.save(base + "/P1/face/" + name + ".bmp", "BMP");
    }
};

// A dialog wired to a FaceDb by pointer, so the FaceDb must be declared before it and outlive it.
// The preview hook appends each loaded path to loads, which lets a test tell a repeated load from
// a skipped one.
struct Chooser {
    SelectTrd dlg;
    QStringList loads;
    Chooser(FaceDb& db, const QString& patientId)
    {
        dlg.m_pDB = &db.bdb.db;
        dlg.m_pConfig = &db.cfg;
        dlg.m_Patient = MakePatient(patientId, "FACE^PAT");
        dlg.m_fnOnPreviewLoad = [this](const QString& path) { loads << path; };
    }
    QStringList Column(int c) const
    {
        QStringList out;
        for (int r = 0; r < dlg.List()->topLevelItemCount(); ++r)
            out << dlg.List()->topLevelItem(r)->text(c);
        return out;
    }
    // Sends a real mouse click to the viewport, whose coordinates visualItemRect uses. The row
    // must exist, as topLevelItem gives null past the end.
    void ClickRow(int row)
    {
        QTreeWidget* list = dlg.List();
        const QRect rect = list->visualItemRect(list->topLevelItem(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }
};

}  // namespace

TEST(SelectTrd, ListsThePatientsFaceScansByDateTimeAndName)
{
    FaceDb db;
    ASSERT_TRUE(db.Seed());
    Chooser c(db, "P1");
    c.dlg.OnInitDialog();
    EXPECT_EQ(c.dlg.windowTitle(), "3D-Face Select");
    EXPECT_EQ(c.Column(2), (QStringList{"face_c", "face_a", "face_b", "face_d"}));
    EXPECT_EQ(c.Column(0), (QStringList{"1", "2", "3", "4"}));
    EXPECT_EQ(c.Column(1), QStringList(4, "P1\\face\\"));
    EXPECT_EQ(c.Column(4), QStringList(4, "3D_FACE"));
    EXPECT_EQ(c.Column(6), QStringList(4, "SCAN"));
    EXPECT_EQ(c.Column(10), (QStringList{"9.3", "9.2", "9.1", "9.4"}));
    EXPECT_EQ(c.Column(11), QStringList(4, "CURRENT"));
    EXPECT_EQ(c.Column(13), (QStringList{"1", "2", "0", "0"}));
    // face_c reads EXIST as well, though its storage number leads to no bitmap, so this text says
    // nothing about the preview.
    EXPECT_EQ(c.Column(15), QStringList(4, "EXIST"));
    QTreeWidget* list = c.dlg.List();
    ASSERT_EQ(list->columnCount(), SelectTrd::kColumns);
    for (int i = 0; i < SelectTrd::kColumns; ++i)
        EXPECT_EQ(list->headerItem()->text(i), GetMultiString(4, 6 + i)) << i;
    // The other columns are hidden but still filled: the path in column 1 and the UID in column 10
    // were read above.
    const std::vector<int> shown{0, 2, 4, 6, 7, 8, 11, 13};
    for (int i = 0; i < SelectTrd::kColumns; ++i)
        EXPECT_EQ(list->isColumnHidden(i), std::find(shown.begin(), shown.end(), i) == shown.end()) << i;
    EXPECT_EQ(list->columnWidth(2), 180);

    // Another run of the same dialog lists afresh, not twice.
    c.dlg.OnInitDialog();
    EXPECT_EQ(c.Column(2).size(), 4);
}

TEST(SelectTrd, ARowClickedTwiceLoadsItsBitmapOnceAndOkHandsItOver)
{
    FaceDb db;
    ASSERT_TRUE(db.Seed());
    Chooser c(db, "P1");
    c.dlg.show();
    // The list needs its real size before the next click, which is placed from the viewport's
    // height.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&c.dlg));
    EXPECT_FALSE(c.dlg.OkButton()->isEnabled());
    // A click beside the rows changes nothing.
    QTest::mouseClick(c.dlg.List()->viewport(), Qt::LeftButton, {}, QPoint(5, c.dlg.List()->viewport()->height() - 3));
    EXPECT_FALSE(c.dlg.OkButton()->isEnabled());

    // Row 2 is face_b, counting from 0. The second click finds its bitmap already loaded and adds
    // nothing to loads.
    c.ClickRow(2);
    c.ClickRow(2);
    const QString bmpB = db.root + "/P1/face/face_b.bmp";
    EXPECT_EQ(c.loads, QStringList{bmpB});
    EXPECT_TRUE(c.dlg.OkButton()->isEnabled());
    EXPECT_EQ(c.dlg.m_strPreviewFile, bmpB);
    ASSERT_NE(c.dlg.Preview()->Image(), nullptr);

    // Storage "2" is found by its number: the annex, not the table's third place.
    c.ClickRow(1);
    EXPECT_EQ(c.loads, (QStringList{bmpB, db.annex + "/P1/face/face_a.bmp"}));
    c.dlg.Preview()->grab().save(TestShotPath("selecttrd_preview.png"));
    c.dlg.grab().save(TestShotPath("selecttrd_dialog.png"));

    // Ending the dialog releases the preview file and image but keeps the name, path and storage
    // folder, which are what the caller reads.
    QTest::mouseClick(c.dlg.OkButton(), Qt::LeftButton);
    EXPECT_FALSE(c.dlg.isVisible());
    EXPECT_EQ(c.dlg.result(), IDOK);
    EXPECT_EQ(c.dlg.m_strFileName, "face_a");
    EXPECT_EQ(c.dlg.m_strFilePath, "P1\\face\\");
    EXPECT_EQ(c.dlg.m_strStoragePath, db.annex);
    EXPECT_TRUE(c.dlg.m_strPreviewFile.isEmpty());
    EXPECT_EQ(c.dlg.Preview()->Image(), nullptr);

    // The choice stays for the next run until a row is clicked; the button starts disabled again.
    c.dlg.show();
    EXPECT_FALSE(c.dlg.OkButton()->isEnabled());
    EXPECT_EQ(c.dlg.m_strFileName, "face_a");
    c.ClickRow(1);  // the same bitmap as last run: it is loaded again, the preview having been let go
    EXPECT_EQ(c.loads.size(), 3);
    c.dlg.reject();
}

TEST(SelectTrd, AStorageNumberTheTableLacksGivesNoFolderAndNoPreview)
{
    FaceDb db;
    ASSERT_TRUE(db.Seed());
    Chooser c(db, "P1");
    c.dlg.OnInitDialog();
    c.dlg.OnNMClickList(0);  // face_c, storage "1": the table has a place 1 but no storage numbered 1
    // A row without a preview can still be chosen: OK is enabled by the row, not by the bitmap, so
    // a caller may get IDOK with an empty storage folder.
    EXPECT_TRUE(c.dlg.OkButton()->isEnabled());
    EXPECT_EQ(c.dlg.m_strFileName, "face_c");
    EXPECT_TRUE(c.dlg.m_strStoragePath.isEmpty());
    EXPECT_TRUE(c.dlg.m_strPreviewFile.isEmpty());
    EXPECT_TRUE(c.loads.isEmpty());
    EXPECT_EQ(c.dlg.Preview()->Image(), nullptr);
    // Four rows make 0 to 3 the valid range; an index on either side of it leaves the earlier
    // choice in place.
    c.dlg.OnNMClickList(4);  // past the rows
    c.dlg.OnNMClickList(-1);
    EXPECT_EQ(c.dlg.m_strFileName, "face_c");
    c.dlg.OnBnClickedOk();
    EXPECT_EQ(c.dlg.result(), IDOK);
    // "0" stands for the configuration's image root and is not in the storage table. Other numbers
    // are looked up there, and a null configuration gives an empty folder.
    EXPECT_EQ(SelectTrd::StorageFolderOf(&db.cfg, "0"), db.root);
    EXPECT_EQ(SelectTrd::StorageFolderOf(&db.cfg, "5"), db.bdb.tdb.home() + "/elsewhere");
    EXPECT_TRUE(SelectTrd::StorageFolderOf(nullptr, "0").isEmpty());
}

TEST(SelectTrd, EachButtonEndsWithItsResult)
{
    FaceDb db;
    ASSERT_TRUE(db.Seed());
    struct Case { const char* button; int result; };
    // The buttons are found by object name; "close" is no button but closes the window, which must
    // count as a cancel.
    for (const Case& k : {Case{"1", IDOK}, Case{"1000", IDYES}, Case{"2", IDCANCEL}, Case{"close", IDCANCEL}}) {
        SCOPED_TRACE(k.button);
        Chooser c(db, "P1");
        // A name left from before shows that the click on row 3 overwrites it.
        c.dlg.m_strFileName = "earlier";
        c.dlg.show();
        c.ClickRow(3);
        ASSERT_EQ(c.loads.size(), 1);
        if (QString(k.button) == "close")
            c.dlg.close();
        else
            QTest::mouseClick(c.dlg.findChild<QPushButton*>(k.button), Qt::LeftButton);
        EXPECT_FALSE(c.dlg.isVisible());
        // A cancelled run also leaves face_d in m_strFileName, so a caller has to check the result
        // before using the name.
        EXPECT_EQ(c.dlg.result(), k.result);
        EXPECT_EQ(c.dlg.m_strFileName, "face_d");  // the click chose it; the ending never resets it
        EXPECT_TRUE(c.dlg.m_strPreviewFile.isEmpty());
        EXPECT_EQ(c.dlg.Preview()->Image(), nullptr);
    }
}

TEST(SelectTrd, APatientWithoutScansCanOnlyTakeTheCtOrCancel)
{
    FaceDb db;
    ASSERT_TRUE(db.Seed());
    // Seed() adds no rows for P3, so the list is empty and no click can enable OK. The CT button
    // needs no row and ends with IDYES.
    Chooser c(db, "P3");
    c.dlg.show();
    EXPECT_EQ(c.dlg.List()->topLevelItemCount(), 0);
    EXPECT_FALSE(c.dlg.OkButton()->isEnabled());
    EXPECT_TRUE(c.dlg.CtButton()->isEnabled());
    QTest::mouseClick(c.dlg.List()->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(c.dlg.OkButton()->isEnabled());
    QTest::mouseClick(c.dlg.CtButton(), Qt::LeftButton);
    EXPECT_EQ(c.dlg.result(), IDYES);
}

TEST(SelectTrd, AFailedReadSaysSoAndLeavesTheListEmpty)
{
    FaceDb db;
    ASSERT_TRUE(db.Seed());
    // This connection is never opened, so the dialog's query fails while the seeded database stays
    // intact.
    CDBConnection closed(DB_KIND_MYSQL);
    Chooser c(db, "P1");
    c.dlg.m_pDB = &closed;
    // Must exist before OnInitDialog, which is when the error box comes up.
    RecordBoxes boxes;
    c.dlg.OnInitDialog();
    EXPECT_EQ(c.dlg.List()->topLevelItemCount(), 0);
    ASSERT_EQ(boxes.calls().size(), 1u);
    // Only the start is compared, since more text may follow the fixed message; the caption must
    // match in full.
    EXPECT_TRUE(boxes.calls()[0].text.startsWith(GetMultiString(20, 23)));
    EXPECT_EQ(boxes.calls()[0].caption, GetMultiString(20, 22));
}

TEST(SelectTrd, ThePanelKeepsOneChooser)
{
    // No SchemaDb is made in this test, and widgets need the application object first.
    EnsureApp();
    CSelPatForm form;
    SelectTrd* first = form.FaceChooser();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(form.FaceChooser(), first);
    // As a child of the form the chooser is deleted with it, so callers must not delete the
    // pointer.
    EXPECT_EQ(first->parent(), &form);
}
