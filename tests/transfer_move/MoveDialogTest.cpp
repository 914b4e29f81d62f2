// The move dialog over a scratch database and a store of img2dcm files: the chart-number look-ups and their
// colours and boxes, the order and columns of the image lists, the preview of each kind of row, and the keys.
#include "transfer_move/MoveTestCommon.h"

#include "MessageBox.h"
#include "common/ShotPath.h"

#include <QHeaderView>

namespace {

// The edit backgrounds, as the user sees them.
const QRgb kGreen = qRgb(181, 230, 29);
// Pink is also the colour of an edit for which no patient has been looked up, so the tests expect
// it on an untouched side.
const QRgb kPink = qRgb(255, 174, 201);

// Callers pass the text as the box shows it, with a typed star turned into a percent sign. The
// two-argument arg() fills both places in one pass, so a "%1" inside the typed text is not taken
// for a place marker.
QString NotFoundText(const QString& shown)
{
    return QStringLiteral("ID:[%1] %2").arg(shown, GetMultiString(20, 75));
}

// The texts of every box shown since the last call, and forgets them.
QStringList TakeBoxes()
{
    QStringList out;
    for (const tz::MessageBoxCall& c : tz::RecordedMessageBoxes())
        out << c.text;
    tz::ClearRecordedMessageBoxes();
    return out;
}

// On failure the reason lands in s.error, which the callers print.
bool AddPatient(ImportStore& s, const QString& id, const QString& name)
{
    return InsertPatient(s.sdb.db, MakePatient(id, name), QStringLiteral("20240101120000"), &s.error);
}

// A panorama of the patient on the main root, with its file.
bool AddPanorama(ImportStore& s, const QString& patient, const QString& uid, const QString& day,
                 const QString& name)
{
    // The row keeps the folder with backslashes and a closing one, while the file is written with
    // slashes. Both must name the same place, or the preview finds no file.
    return s.Add(ImportStore::Image(patient, uid, patient + "\\" + day + "\\", name, "03", "00", day)) &&
           s.Dicom(s.root, patient + "/" + day + "/" + name);
}

QStringList FileNames(const std::vector<IMAGE_TABLE>& records)
{
    QStringList out;
    for (const IMAGE_TABLE& r : records)
        out << r.FILE_NAME;
    return out;
}

std::vector<int> Selected(const MoveDialog& d, bool left)
{
    return d.dlg.SelectedRows(left);
}

}  // namespace

// One dialog serves the whole table for a side, so a case starts from what the case before it
// left. That is how the cases with -1 can show that the list was kept.
TEST(MoveDialog, TheLookUpTakesTheExactOrFirstStarMatchAndTypedPercentOrUnderscoreMatchOnlyThemselves)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    // Inserted out of their order; "P1_X" is the only chart number a literal "P1_" begins.
    for (const char* id : {"P12", "P10", "P1_X", "P11"})
        ASSERT_TRUE(AddPatient(s, id, QStringLiteral("NAME^") + id)) << s.error.toStdString();
    // The number of images helps to tell which patient was taken: two for P1, one each for P12 and
    // P1_X.
    ASSERT_TRUE(AddPanorama(s, "P1", "p1.a", "20240101", "a.dcm"));
    ASSERT_TRUE(AddPanorama(s, "P1", "p1.b", "20240102", "b.dcm"));
    ASSERT_TRUE(AddPanorama(s, "P12", "p12.a", "20240103", "c.dcm"));
    ASSERT_TRUE(AddPanorama(s, "P1_X", "p1x.a", "20240104", "d.dcm"));

    struct Case {
        const char* typed;
        const char* found;  // the patient taken; "" when none
        int rows;           // list rows afterwards (-1: as before)
        QString box;        // the box shown; empty: none
    };
    // "P1*" fits five chart numbers and takes P1, the first in order. The failing cases would
    // succeed if typed signs were wildcards: "P_2*" would find P12, "P1_" would find P10 and "%1*"
    // would find P1. The text with quotes has to stay a plain value in the query.
    const Case cases[] = {
        {"P1", "P1", 2, {}},
        {"P1*", "P1", 2, {}},
        {"P1*2", "P12", 1, {}},
        {"*2", "P12", 1, {}},  // P12 sorts before P2
        {"P1_*", "P1_X", 1, {}},
        {"", "", -1, GetMultiString(20, 31)},
        {"   ", "", -1, GetMultiString(20, 31)},
        {"P_2*", "", 0, NotFoundText("P_2%")},
        {"P1_", "", 0, NotFoundText("P1_")},
        {"P1", "P1", 2, {}},
        {"%1*", "", 0, NotFoundText("%1%")},
        {"X*9", "", 0, NotFoundText("X%9")},
        {"P1' OR '1'='1", "", 0, NotFoundText("P1' OR '1'='1")},
    };
    for (bool left : {true, false}) {
        // An empty preset leaves both sides blank, so the untouched side can be held to zero rows
        // and a pink edit.
        MoveDialog d(s, QString());
        RecordBoxes boxes;
        ASSERT_TRUE(d.Show());
        // Carries the row count from one case to the next. The two blank inputs follow "P1_*", so
        // the one row of P1_X must still be there after both.
        int rowsBefore = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(left ? "left " : "right ") + c.typed);
            d.LookUp(left, c.typed);
            const PATIENT_TABLE& patient = left ? d.dlg.m_patLeft : d.dlg.m_patRight;
            EXPECT_EQ(patient.PATIENT_ID, c.found);
            // A match puts the full chart number into the edit, so "P1*2" becomes "P12"; without a
            // match the text stays as typed.
            EXPECT_EQ(d.dlg.IdEdit(left)->text(), *c.found ? QString(c.found) : QString(c.typed));
            EXPECT_EQ(d.dlg.IdEdit(left)->BkColor(), *c.found ? kGreen : kPink);
            const int rows = c.rows < 0 ? rowsBefore : c.rows;
            EXPECT_EQ(d.dlg.RowCount(left), rows);
            EXPECT_EQ(int(d.dlg.Records(left).size()), rows);
            // TakeBoxes also empties the record, so a box from this case cannot count in the next.
            EXPECT_EQ(TakeBoxes(), c.box.isEmpty() ? QStringList() : QStringList{c.box});
            if (*c.found) {
                // The whole row of the patient found, not just the chart number.
                EXPECT_EQ(patient.PATIENT_NAME,
                          s.sdb.Value("SELECT PATIENT_NAME FROM patient WHERE PATIENT_ID = ?", {c.found}));
                EXPECT_EQ(patient.PATIENT_SEX,
                          s.sdb.Value("SELECT PATIENT_SEX FROM patient WHERE PATIENT_ID = ?", {c.found}));
                EXPECT_EQ(patient.PATIENT_BIRTH_DATE, "19800101");
            }
            rowsBefore = rows;
            // The other side is never touched.
            EXPECT_EQ(d.dlg.RowCount(!left), 0);
            EXPECT_EQ(d.dlg.IdEdit(!left)->BkColor(), kPink);
        }
    }
}

TEST(MoveDialog, AnEmptyOrFailedLookUpKeepsOrEmptiesTheListAndThePane)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    ASSERT_TRUE(AddPanorama(s, "P1", "p1.a", "20240101", "a.dcm"));
    ASSERT_TRUE(AddPanorama(s, "P1", "p1.b", "20240102", "b.dcm"));

    struct Case {
        const char* typed;
        bool kept;  // list, records and pane as they were
    };
    // A blank input is turned away before the list is touched, whereas a number that is not found
    // empties the list, the records and the pane.
    const Case cases[] = {{"", true}, {"X9", false}, {"P9*", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // A new dialog for each case, since the look-up under test may empty the state that the
        // next case needs.
        MoveDialog d(s);
        RecordBoxes boxes;
        ASSERT_TRUE(d.Show());
        d.LookUp(true, "P1");
        ASSERT_EQ(d.dlg.RowCount(true), 2);
        d.ClickRow(true, 1);
        ASSERT_EQ(d.loads, QStringList{s.root + "/P1/20240102/b.dcm"});
        // The pane holds a pointer to the picture the dialog owns. Comparing the two tells a
        // filled pane from an empty one, which holds null.
        ASSERT_EQ(d.dlg.Preview(true)->Image(), d.dlg.PreviewImage(true));

        d.LookUp(true, c.typed);
        EXPECT_EQ(boxes.calls().size(), 1u);
        EXPECT_EQ(d.dlg.m_patLeft.PATIENT_ID, "") << "the record is cleared whatever happens";
        EXPECT_EQ(d.dlg.m_patLeft.PATIENT_NAME, "");
        EXPECT_EQ(d.dlg.IdEdit(true)->BkColor(), kPink);
        EXPECT_EQ(d.dlg.RowCount(true), c.kept ? 2 : 0);
        EXPECT_EQ(FileNames(d.dlg.Records(true)), c.kept ? (QStringList{"a.dcm", "b.dcm"}) : QStringList());
        EXPECT_EQ(d.dlg.Preview(true)->Image(), c.kept ? d.dlg.PreviewImage(true) : nullptr);
        // The path has to go together with the picture: it tells which file is shown, and a stale
        // one would not match an empty pane.
        EXPECT_EQ(d.dlg.m_strPreviewPath, c.kept ? s.root + "/P1/20240102/b.dcm" : QString());
    }
}

TEST(MoveDialog, ThePatientShownOnTheOtherSideIsRefusedAndTheRightEditTurnsPink)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    ASSERT_TRUE(AddPanorama(s, "P1", "p1.a", "20240101", "a.dcm"));
    ASSERT_TRUE(AddPanorama(s, "P2", "p2.a", "20240102", "b.dcm"));
    ASSERT_TRUE(AddPanorama(s, "P2", "p2.b", "20240103", "c.dcm"));

    struct Case {
        bool left;          // the side that looks up
        const char* typed;
        const char* found;  // shown in its edit afterwards
    };
    // The refusal goes by the patient found, not by the typed text: "*2" leads to P2 and "P*" to
    // P1, the first in order, and both are already on the other side.
    const Case cases[] = {
        {true, "P2", "P2"},
        {false, "P1", "P1"},
        {true, "*2", "P2"},
        {false, "P*", "P1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        MoveDialog d(s);
        RecordBoxes boxes;
        ASSERT_TRUE(d.Show());
        d.LookUp(true, "P1");
        d.LookUp(false, "P2");
        ASSERT_EQ(d.dlg.RowCount(true), 1);
        ASSERT_EQ(d.dlg.RowCount(false), 2);
        ASSERT_TRUE(boxes.calls().empty());
        // Fills the pane first, so that the check for an empty pane after the refusal has
        // something to show.
        d.ClickRow(c.left, 0);
        ASSERT_EQ(d.loads.size(), 1);
        // After a successful look-up this is green. It is kept to show that a refusal on the left
        // does not recolour the left edit.
        const QRgb ownBefore = d.dlg.IdEdit(c.left)->BkColor();
        const int otherRows = d.dlg.RowCount(!c.left);

        d.LookUp(c.left, c.typed);
        EXPECT_EQ(TakeBoxes(), QStringList{GetMultiString(19, 95)});
        EXPECT_EQ(d.dlg.IdEdit(c.left)->text(), c.found);
        EXPECT_EQ((c.left ? d.dlg.m_patLeft : d.dlg.m_patRight).PATIENT_ID, c.found);
        EXPECT_EQ(d.dlg.RowCount(c.left), 0);
        EXPECT_TRUE(d.dlg.Records(c.left).empty());
        EXPECT_EQ(d.dlg.Preview(c.left)->Image(), nullptr);
        // The right edit turns pink whichever side looked up. With "P2" typed on the left, the
        // left side loses its rows but keeps its colour, while the right side keeps its two rows
        // and turns pink.
        EXPECT_EQ(d.dlg.IdEdit(false)->BkColor(), kPink);
        if (c.left) {
            EXPECT_EQ(d.dlg.IdEdit(true)->BkColor(), ownBefore);
        }
        // The refused side is emptied; the list that already showed the patient stays as it was.
        EXPECT_EQ(d.dlg.RowCount(!c.left), otherRows);
    }
}

TEST(MoveDialog, RowsListCtVolumesThenTheProjectionThenTheOthersWithTheirHiddenColumns)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    // The projection's own type row says something else: its name is fixed.
    ASSERT_TRUE(s.sdb.Exec("UPDATE image_type SET TYPE_NAME = 'PJ_RENAMED' WHERE TYPE_CODE = '02'"));
    struct Row {
        const char *uid, *name, *code, *sub, *date, *time, *storage, *exam, *memo, *ini;
    };
    // Inserted out of the listed order on purpose. ct.a and ct.b share date and time, and CT_A
    // must come first although CT_B was added earlier. cam.jpg is among the oldest and still comes
    // last, because the type code goes before the date.
    const Row rows[] = {
        {"o.cam", "cam.jpg", "06", "01", "20200101", "080000", "0", "smile", "m-cam", ""},
        {"ct.0", "CT_0", "01", "00", "20240102", "090000", "0", "ct late", "m-ct0", "ct0"},
        {"o.pan2", "pan2.dcm", "03", "00", "20240301", "080000", "2", "pano", "m-pan2", ""},
        {"pj", "PJ_1", "02", "00", "20200101", "070000", "0", "proj", "m-pj", "proj1"},
        {"ct.b", "CT_B", "01", "00", "20240102", "080000", "2", "ct b", "m-ctb", "ctb"},
        {"o.ceph", "ceph.dcm", "04", "01", "20220101", "080000", "0", "ceph", "", ""},
        {"ct.c", "CT_C", "01", "00", "20240101", "235959", "0", "ct c", "m-ctc", "ctc"},
        {"o.pan1", "pan1.dcm", "03", "00", "20240201", "080000", "0", "", "m-pan1", ""},
        {"ct.a", "CT_A", "01", "00", "20240102", "080000", "0", "ct a", "m-cta", "cta"},
    };
    for (const Row& r : rows) {
        IMAGE_TABLE image =
            ImportStore::Image("P1", r.uid, QStringLiteral("P1\\%1\\").arg(r.date), r.name, r.code, r.sub, r.date,
                               r.time, r.storage);
        image.EXAMNAME = r.exam;
        image.MEMO = r.memo;
        image.PROJECTINI = r.ini;
        ASSERT_TRUE(s.Add(image)) << s.error.toStdString();
    }

    MoveDialog d(s);
    ASSERT_TRUE(d.Show());
    // One line for each row in column order: number, type name, examination, date, memo, folder,
    // file name, type code and storage. Within the volumes date and time decide, so CT_C of the
    // first of January at 23:59:59 stands before the three of the next day.
    const QStringList expected[] = {
        {"0", "CT_3D", "ct c", "20240101", "m-ctc", "P1\\20240101\\", "CT_C", "01", "0"},
        {"1", "CT_3D", "ct a", "20240102", "m-cta", "P1\\20240102\\", "CT_A", "01", "0"},
        {"2", "CT_3D", "ct b", "20240102", "m-ctb", "P1\\20240102\\", "CT_B", "01", "2"},
        {"3", "CT_3D", "ct late", "20240102", "m-ct0", "P1\\20240102\\", "CT_0", "01", "0"},
        {"4", "CT_PROJECT", "proj", "20200101", "m-pj", "P1\\20200101\\", "PJ_1", "02", "0"},
        {"5", "PANORAMA", "", "20240201", "m-pan1", "P1\\20240201\\", "pan1.dcm", "03", "0"},
        {"6", "PANORAMA", "pano", "20240301", "m-pan2", "P1\\20240301\\", "pan2.dcm", "03", "2"},
        {"7", "CEPHALO", "ceph", "20220101", "", "P1\\20220101\\", "ceph.dcm", "04", "0"},
        {"8", "CAMERA", "smile", "20200101", "m-cam", "P1\\20200101\\", "cam.jpg", "06", "0"},
    };
    ASSERT_EQ(d.dlg.RowCount(true), int(std::size(expected)));
    ASSERT_EQ(d.dlg.Records(true).size(), std::size(expected));
    for (int r = 0; r < int(std::size(expected)); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(d.RowTexts(true, r), expected[r]);
        // The record of a row is that row's image.
        const IMAGE_TABLE& record = d.dlg.Records(true)[size_t(r)];
        EXPECT_EQ(record.FILE_NAME, expected[r][CImageMoveDlg::kColFileName]);
        EXPECT_EQ(record.TYPE_CODE, expected[r][CImageMoveDlg::kColTypeCode]);
        EXPECT_EQ(record.STORAGE_NUM, expected[r][CImageMoveDlg::kColStorageNum]);
    }
    // These fields appear in no column, so they are checked on the records themselves.
    const std::vector<IMAGE_TABLE>& records = d.dlg.Records(true);
    EXPECT_EQ(records[4].PROJECTINI, "") << "a projection set carries no project file of the volumes before it";
    EXPECT_EQ(records[4].TYPE_CODE_SUB, "00");
    EXPECT_EQ(records[4].SOPINSTANCE_UID, "pj");
    // The volumes on rows 1 and 3 still have their own project files, so the blank on row 4
    // belongs to the projection alone.
    EXPECT_EQ(records[1].PROJECTINI, "cta");
    EXPECT_EQ(records[3].PROJECTINI, "ct0");
    EXPECT_EQ(records[7].TYPE_CODE_SUB, "01");
    EXPECT_EQ(records[8].SOPINSTANCE_UID, "o.cam");

    // Five headings come from the text table and four are fixed words. Together they make the nine
    // columns in the order of the expected rows.
    QStringList headings;
    for (int c = 33; c <= 37; ++c)
        headings << GetMultiString(4, c);
    headings << "FilePath" << "FileName" << "Type" << "Storage";
    for (bool left : {true, false}) {
        SCOPED_TRACE(left ? "left" : "right");
        QTreeWidget* list = d.dlg.List(left);
        ASSERT_EQ(list->columnCount(), CImageMoveDlg::kColumns);
        for (int c = 0; c < CImageMoveDlg::kColumns; ++c) {
            EXPECT_EQ(list->headerItem()->text(c), headings[c]) << c;
            // The columns from the folder onwards are there for the code and not for the user, who
            // sees the first five.
            EXPECT_EQ(list->isColumnHidden(c), c >= CImageMoveDlg::kColFilePath) << c;
        }
    }
    EXPECT_EQ(d.dlg.RowCount(false), 0);
}

TEST(MoveDialog, ImagesWithoutATypeRowAreLeftOutButAProjectionSetNever)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    struct Row {
        const char *uid, *code, *sub, *date;
        const char* listedAs;  // TYPE_NAME of its row; nullptr: not listed
    };
    // The sub code "09" and the code "99" have no type row. Of the three images with sub code "09"
    // just the projection is listed, because its name does not come from that table.
    const Row rows[] = {
        {"ct.known", "01", "00", "20240101", "CT_3D"},
        {"ct.unknown", "01", "09", "20240102", nullptr},
        {"pj.unknown", "02", "09", "20240103", "CT_PROJECT"},
        {"pano.unknown", "03", "09", "20240104", nullptr},
        {"code.unknown", "99", "00", "20240105", nullptr},
        {"intra", "05", "01", "20240106", "INTRA_ORAL"},
    };
    QStringList names, files;
    for (const Row& r : rows) {
        ASSERT_TRUE(s.Add(ImportStore::Image("P2", r.uid, "P2\\", QString(r.uid) + ".dcm", r.code, r.sub, r.date)));
        if (r.listedAs) {
            names << r.listedAs;
            files << QString(r.uid) + ".dcm";
        }
    }
    MoveDialog d(s);
    RecordBoxes boxes;
    ASSERT_TRUE(d.Show());
    d.LookUp(false, "P2");
    EXPECT_EQ(d.Column(false, CImageMoveDlg::kColTypeName), names);
    EXPECT_EQ(d.Column(false, CImageMoveDlg::kColFileName), files);
    EXPECT_EQ(FileNames(d.dlg.Records(false)), files);
    // Numbers are given after the unknown types have dropped out: six images go in, three are
    // listed, and they count 0, 1, 2 without gaps.
    EXPECT_EQ(d.Column(false, CImageMoveDlg::kColNumber), (QStringList{"0", "1", "2"}));
    EXPECT_EQ(d.dlg.IdEdit(false)->BkColor(), kGreen);
    // Leaving an image out is silent; the user gets no box about it.
    EXPECT_TRUE(boxes.calls().empty());
}

TEST(MoveDialog, ThePresetChartNumberIsListedAtOnceWithoutALookUp)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    ASSERT_TRUE(AddPanorama(s, "P1", "p1.a", "20240101", "a.dcm"));
    ASSERT_TRUE(AddPanorama(s, "P1", "p1.b", "20240102", "b.dcm"));
    // Image rows whose patient row is gone.
    ASSERT_TRUE(AddPanorama(s, "ORPH", "o.a", "20240103", "o.dcm"));

    struct Case {
        const char* preset;
        int rows;
        QRgb colour;
    };
    // Green depends on the preset not being empty, not on a patient row: even NOPAT, which has
    // neither patient nor images, is green. ORPH still lists its one image, so the list is read
    // from the image rows.
    const Case cases[] = {
        {"P1", 2, kGreen},
        {"P2", 0, kGreen},
        {"NOPAT", 0, kGreen},  // no patient row, no images
        {"ORPH", 1, kGreen},
        {"", 0, kPink},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        MoveDialog d(s, c.preset);
        // Recording starts before Show, so a box raised while the dialog opens would be noticed.
        RecordBoxes boxes;
        ASSERT_TRUE(d.Show());
        EXPECT_EQ(d.dlg.IdEdit(true)->text(), c.preset);
        EXPECT_EQ(d.dlg.RowCount(true), c.rows);
        EXPECT_EQ(int(d.dlg.Records(true).size()), c.rows);
        EXPECT_EQ(d.dlg.IdEdit(true)->BkColor(), c.colour);
        EXPECT_EQ(d.dlg.IdEdit(false)->BkColor(), kPink);
        EXPECT_EQ(d.dlg.IdEdit(false)->text(), "");
        EXPECT_EQ(d.dlg.RowCount(false), 0);
        // Only the chart number is known until the side is looked up.
        EXPECT_EQ(d.dlg.m_patLeft.PATIENT_ID, c.preset);
        // The name stays blank even for P1, whose patient row exists, which shows that opening the
        // dialog reads no patient record.
        EXPECT_EQ(d.dlg.m_patLeft.PATIENT_NAME, "");
        EXPECT_TRUE(boxes.calls().empty());
    }
}

TEST(MoveDialog, EnterLooksUpOnlyTheFocusedEditAndEscapeNeverCloses)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    ASSERT_TRUE(AddPanorama(s, "P1", "p1.a", "20240101", "a.dcm"));
    ASSERT_TRUE(AddPanorama(s, "P2", "p2.a", "20240102", "b.dcm"));
    ASSERT_TRUE(AddPanorama(s, "P2", "p2.b", "20240103", "c.dcm"));
    MoveDialog d(s);
    RecordBoxes boxes;
    // Focus changes take effect only in an active window, and the focus flags of the dialog depend
    // on them.
    ASSERT_TRUE(d.ShowActive());
    CColorEdit* leftEdit = d.dlg.IdEdit(true);
    CColorEdit* rightEdit = d.dlg.IdEdit(false);

    // The right edit had the focus and lost it to the left one: only the left side is looked up (the right one's
    // "X9" would show a box).
    leftEdit->setText("P2");
    rightEdit->setText("X9");
    rightEdit->setFocus();
    // The flag is checked on both edits after the change of focus. If the right one stayed set,
    // Enter would look up "X9" as well.
    ASSERT_TRUE(d.dlg.m_bRightIdFocus);
    leftEdit->setFocus();
    ASSERT_TRUE(d.dlg.m_bLeftIdFocus);
    ASSERT_FALSE(d.dlg.m_bRightIdFocus);
    QTest::keyClick(leftEdit, Qt::Key_Return);
    EXPECT_EQ(d.dlg.m_patLeft.PATIENT_ID, "P2");
    EXPECT_EQ(d.dlg.RowCount(true), 2);
    EXPECT_EQ(d.dlg.m_patRight.PATIENT_ID, "");
    EXPECT_EQ(rightEdit->BkColor(), kPink);
    EXPECT_TRUE(boxes.calls().empty());
    EXPECT_TRUE(d.dlg.isVisible());

    // And the other way round, with the keypad's Enter.
    rightEdit->setText("P1");
    leftEdit->setText("X9");
    rightEdit->setFocus();
    // Qt reports the main key as Key_Return and the keypad's as Key_Enter, so a handler that knows
    // just one of them would fail here.
    QTest::keyClick(rightEdit, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(d.dlg.m_patRight.PATIENT_ID, "P1");
    EXPECT_EQ(d.dlg.RowCount(false), 1);
    EXPECT_EQ(d.dlg.m_patLeft.PATIENT_ID, "P2");
    EXPECT_EQ(d.dlg.RowCount(true), 2);
    EXPECT_TRUE(boxes.calls().empty());

    // No edit has the focus: Enter looks up nothing (either edit's text would now show a box or change a side).
    leftEdit->setText("X8");
    rightEdit->setText("P2");
    // Lists and buttons both take part, because a QDialog by default lets Enter press a button,
    // and on the arrow button that would start a move.
    for (QWidget* w : std::initializer_list<QWidget*>{
             d.dlg.List(true), d.dlg.List(false), d.dlg.Button(CImageMoveDlg::IDC_BTN_SEARCH_LEFT),
             d.dlg.Button(CImageMoveDlg::IDC_BTN_MOVE_TO_RIGHT)}) {
        SCOPED_TRACE(w->objectName().toStdString());
        w->setFocus();
        // Makes sure the focus really arrived; otherwise an edit could still hold it and the keys
        // would test something else.
        ASSERT_EQ(QApplication::focusWidget(), w);
        ASSERT_FALSE(d.dlg.m_bLeftIdFocus || d.dlg.m_bRightIdFocus);
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter})
            QTest::keyClick(w, key);
        EXPECT_EQ(d.dlg.m_patLeft.PATIENT_ID, "P2");
        EXPECT_EQ(d.dlg.m_patRight.PATIENT_ID, "P1");
        EXPECT_EQ(d.dlg.RowCount(true), 2);
        EXPECT_EQ(d.dlg.RowCount(false), 1);
        EXPECT_TRUE(d.dlg.isVisible());
        EXPECT_FALSE(d.dlg.IsBusy()) << "Enter on an arrow button starts no move";
    }
    EXPECT_TRUE(boxes.calls().empty());

    for (QWidget* w : std::initializer_list<QWidget*>{leftEdit, rightEdit, d.dlg.List(true), d.dlg.List(false),
                                                      d.dlg.Button(CImageMoveDlg::IDC_BTN_SEARCH_RIGHT)}) {
        SCOPED_TRACE(w->objectName().toStdString());
        w->setFocus();
        // QDialog's own answer to Escape is reject(), which would close the window, so the key has
        // to be caught wherever the focus is.
        QTest::keyClick(w, Qt::Key_Escape);
        EXPECT_TRUE(d.dlg.isVisible());
    }
    EXPECT_TRUE(boxes.calls().empty());
}

TEST(MoveDialog, TheWindowsCloseEndsTheIdleDialog)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    ASSERT_TRUE(AddPanorama(s, "P1", "p1.a", "20240101", "a.dcm"));
    // The window's close button and a direct reject() take different ways into the dialog, yet
    // both have to hide it with the result Rejected.
    const std::pair<const char*, std::function<void(CImageMoveDlg&)>> ways[] = {
        {"close", [](CImageMoveDlg& dlg) { dlg.close(); }},
        {"reject", [](CImageMoveDlg& dlg) { dlg.reject(); }},
    };
    for (const auto& [name, close] : ways) {
        SCOPED_TRACE(name);
        MoveDialog d(s);
        ASSERT_TRUE(d.Show());
        // Closes with a picture in the pane, so the end of the dialog is also tried while the pane
        // points to a loaded image.
        d.ClickRow(true, 0);
        ASSERT_EQ(d.dlg.Preview(true)->Image(), d.dlg.PreviewImage(true));
        close(d.dlg);
        EXPECT_FALSE(d.dlg.isVisible());
        EXPECT_EQ(d.dlg.result(), QDialog::Rejected);
    }
}

TEST(MoveDialog, EachKindOfRowPreviewsItsPictureOnceAndModifierClicksPreviewNothing)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    FaceToolStandIn tool(s.home);
    ASSERT_TRUE(tool.Install());
    struct Row {
        const char *uid, *path, *name, *code, *date, *storage;
    };
    // The table is in insertion order. The steps below use list rows instead, where the volume is
    // 0, the projection 1, the panoramas 2 to 4, the missing file 5 and the face scan 6.
    const Row rows[] = {
        {"ct", "P1\\20240101\\CT3D\\", "20240101101500123", "01", "20240101", "0"},
        {"pj", "P1\\20240105\\", "pj.dcm", "02", "20240105", "0"},
        {"o.root", "P1\\20240101\\", "pano.dcm", "03", "20240101", "0"},
        {"o.annex", "P1\\20240102\\", "pano2.dcm", "03", "20240102", "2"},
        {"o.gone", "P1\\20240103\\", "pano5.dcm", "03", "20240103", "5"},
        {"o.lost", "P1\\20240104\\", "lost.dcm", "04", "20240104", "0"},
        {"face", "P1\\face\\", "face1", "10", "20240106", "0"},
    };
    for (const Row& r : rows)
        ASSERT_TRUE(s.Add(ImportStore::Image("P1", r.uid, r.path, r.name, r.code, "00", r.date, "101500", r.storage)));
    ASSERT_TRUE(s.Dicom(s.root, "P1/20240105/pj.dcm"));
    ASSERT_TRUE(s.Dicom(s.root, "P1/20240101/pano.dcm"));
    ASSERT_TRUE(s.Dicom(s.annex, "P1/20240102/pano2.dcm"));
    ASSERT_TRUE(s.Dicom(s.root, "P1/20240102/pano2.dcm"));  // where storage 2 must not lead
    ASSERT_TRUE(s.Dicom(s.root, "P1/20240103/pano5.dcm"));  // nor storage 5
    // Just the model file is made. Its bitmap is missing, so the first click on the face scan has
    // to run the tool.
    ASSERT_TRUE(ImportStore::Bitmap(s.root + "/P1/face/face1.trd", Qt::gray));

    MoveDialog d(s);
    RecordBoxes boxes;
    ASSERT_TRUE(d.Show());
    ASSERT_EQ(d.Column(true, CImageMoveDlg::kColFileName),
              (QStringList{"20240101101500123", "pj.dcm", "pano.dcm", "pano2.dcm", "pano5.dcm", "lost.dcm", "face1"}));

    // A volume shows a fixed bitmap from the program folder, so no volume data is needed under the
    // path in its row.
    const QString ct = s.home + "/ThumbCT.bmp";
    const QString pano = s.root + "/P1/20240101/pano.dcm";
    const QString annex = s.annex + "/P1/20240102/pano2.dcm";
    const QString projection = s.root + "/P1/20240105/pj.dcm";
    const QString faceModel = s.root + "/P1/face/face1.trd";
    const QString faceBitmap = s.root + "/P1/face/face1.bmp";
    // The box names the share, the drive letter path and the storage's name, so the user can see
    // which connection failed.
    const QString nfs = GetMultiString(20, 97) + "\r\n[NFS] " + s.gone + "\r\n" + GetMultiString(20, 98) +
                        " F:\\gone\r\n" + GetMultiString(20, 99) + " Gone";
    struct Step {
        const char* what;
        int row;
        Qt::KeyboardModifiers modifiers;
        QString load;   // the file loaded; empty: none
        QString shown;  // m_strPreviewPath afterwards
        int width;      // of the picture in the pane; 0: the pane is empty
        bool nfsBox;
        QStringList tool;  // the face tool's arguments when this click runs it
    };
    // The order counts, because a step may expect the picture left by an earlier one. A storage
    // that cannot be connected keeps the picture of storage 2, while a missing file empties the
    // pane. The face step then fills it again, and the clicks with Shift or Ctrl must leave that
    // picture alone.
    const Step steps[] = {
        {"CT volume", 0, {}, ct, ct, 90, false, {}},
        {"the same row again", 0, {}, {}, ct, 90, false, {}},
        {"main root", 2, {}, pano, pano, 64, false, {}},
        {"connected storage 2", 3, {}, annex, annex, 64, false, {}},
        {"storage 5 cannot be connected", 4, {}, {}, annex, 64, true, {}},
        {"and says so at each try", 4, {}, {}, annex, 64, true, {}},
        {"projection set without a viewer of kind 3", 1, {}, projection, projection, 64, false, {}},
        {"a missing file", 5, {}, {}, {}, 0, false, {}},
        {"face scan without its bitmap", 6, {}, faceBitmap, faceBitmap, 122, false,
         {faceModel, faceBitmap, "122", "80"}},
        {"shift-click", 2, Qt::ShiftModifier, {}, faceBitmap, 122, false, {}},
        {"ctrl-click", 0, Qt::ControlModifier, {}, faceBitmap, 122, false, {}},
        {"the CT volume again", 0, {}, ct, ct, 90, false, {}},
    };
    // Counts the runs of the tool expected so far, so a step that should not start it is caught as
    // well.
    size_t toolRuns = 0;
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        d.loads.clear();
        d.ClickRow(true, st.row, st.modifiers);
        EXPECT_EQ(d.loads, st.load.isEmpty() ? QStringList() : QStringList{st.load});
        EXPECT_EQ(d.dlg.m_strPreviewPath, st.shown);
        if (st.width) {
            ASSERT_EQ(d.dlg.Preview(true)->Image(), d.dlg.PreviewImage(true));
            // The width tells the sources apart: 90 for the volume's bitmap, 64 for the stored
            // files and 122 for the face bitmap, which is the width handed to the tool.
            EXPECT_EQ(d.dlg.PreviewImage(true)->m_nWidth, st.width);
            // A thumbnail without the viewer's texts (the file's own patient would be written over it).
            EXPECT_FALSE(d.dlg.PreviewImage(true)->m_bShowInfoText);
        } else {
            EXPECT_EQ(d.dlg.Preview(true)->Image(), nullptr);
        }
        const std::vector<tz::MessageBoxCall> calls = boxes.calls();
        if (st.nfsBox) {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].text, nfs);
            EXPECT_EQ(calls[0].caption, GetMultiString(20, 3));
        } else {
            EXPECT_TRUE(calls.empty());
        }
        // Emptied at the end of a step, since storage 5 is tried twice and must bring exactly one
        // box at each try.
        tz::ClearRecordedMessageBoxes();
        if (!st.tool.isEmpty()) {
            ++toolRuns;
            ASSERT_EQ(tool.Calls().size(), toolRuns);
            EXPECT_EQ(tool.Calls().back(), st.tool);
        }
        EXPECT_EQ(tool.Calls().size(), toolRuns);
        EXPECT_EQ(d.dlg.Preview(false)->Image(), nullptr) << "the other pane stays empty";
    }
    // The outcome of the connections stays in the configuration: storage 2 is marked connected and
    // storage 5 is not, even after two tries.
    EXPECT_EQ(s.cfg.m_arrStorageConnected, (QStringList{"Y", "N"}));

    // A new look-up forgets what was shown: the row shown last loads again, and the face bitmap made before is used.
    d.LookUp(true, "P1");
    // Both were shown before the look-up. Row 0 was the last one, and without the reset a click on
    // it would load nothing, as the second step above shows.
    for (int row : {0, 6}) {
        d.loads.clear();
        d.ClickRow(true, row);
        EXPECT_EQ(d.loads, QStringList{row ? faceBitmap : ct});
    }
    // The bitmap written at the first preview is still beside the model, so the tool is not
    // started again.
    EXPECT_EQ(tool.Calls().size(), toolRuns);

    // A client machine reads a copy in TempDown and throws it away.
    s.cfg.m_nFileType = 1;
    d.loads.clear();
    d.ClickRow(true, 3);
    // The file loaded is the copy, but the path remembered is the stored one, since the copy is
    // gone right after loading.
    EXPECT_EQ(d.loads, QStringList{s.tempDown + "/pano2.dcm"});
    EXPECT_EQ(d.dlg.m_strPreviewPath, annex);
    EXPECT_EQ(d.dlg.PreviewImage(true)->m_nWidth, 64);
    EXPECT_FALSE(QFileInfo::exists(s.tempDown + "/pano2.dcm"));
    EXPECT_TRUE(QFileInfo::exists(annex));
    EXPECT_TRUE(boxes.calls().empty());
}

TEST(MoveDialog, AProjectionSetShowsTheProgramBitmapOnlyWithAViewerOfKindThreeInTheTable)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    ASSERT_TRUE(s.Add(ImportStore::Image("P1", "pj", "P1\\20240105\\", "pj.dcm", "02", "00", "20240105")));
    ASSERT_TRUE(s.Dicom(s.root, "P1/20240105/pj.dcm"));
    ASSERT_TRUE(AddPanorama(s, "P1", "p1.a", "20240106", "a.dcm"));
    const QString thumb = s.home + "/ThumbCTProj.bmp";
    const QString stored = s.root + "/P1/20240105/pj.dcm";

    struct Case {
        const char* what;
        int count;
        std::vector<int> kinds;
        QString load;
        int width;
    };
    // Only the entries within the count are looked at: with a count of 1 and the kinds 0 and 3,
    // the 3 lies outside and the stored picture is shown. With a count of 2 the same kinds lead to
    // the program's bitmap.
    const Case cases[] = {
        {"no viewer", 0, {}, stored, 64},
        {"the only viewer", 1, {3}, thumb, 91},
        {"the second of two", 2, {0, 3}, thumb, 91},
        {"beyond the entries in use", 1, {0, 3}, stored, 64},
        {"other kinds only", 3, {0, 2, 4}, stored, 64},
        {"the last of five", 5, {0, 1, 2, 4, 3}, thumb, 91},
    };
    MoveDialog d(s);
    ASSERT_TRUE(d.Show());
    ASSERT_EQ(d.Column(true, CImageMoveDlg::kColTypeCode), (QStringList{"02", "03"}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s.cfg.m_nViewerCount = c.count;
        // Unused places get -1, so a kind left over from the case before cannot decide this one.
        for (int i = 0; i < kMaxViewers; ++i)
            s.cfg.m_nViewerKind[i] = i < int(c.kinds.size()) ? c.kinds[size_t(i)] : -1;
        // The projection would not load again while it is still the one shown. Clicking the other
        // row first forces a load, and clearing the list then forgets that row's own load.
        d.ClickRow(true, 1);
        d.loads.clear();
        d.ClickRow(true, 0);
        EXPECT_EQ(d.loads, QStringList{c.load});
        EXPECT_EQ(d.dlg.m_strPreviewPath, c.load);
        ASSERT_EQ(d.dlg.Preview(true)->Image(), d.dlg.PreviewImage(true));
        // The stored file gives a picture 64 wide and the program's bitmap one 91 wide, so the
        // width confirms what the path says.
        EXPECT_EQ(d.dlg.PreviewImage(true)->m_nWidth, c.width);
    }
}

TEST(MoveDialog, ArrowKeysMoveTheSelectionAndPreviewTheOneSelectedRow)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    // The days rise with the index, so file l0 is on row 0, l1 on row 1 and l2 on row 2; the right
    // side follows the same pattern.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(AddPanorama(s, "P1", QStringLiteral("p1.%1").arg(i), QStringLiteral("2024010%1").arg(i + 1),
                                QStringLiteral("l%1.dcm").arg(i)));
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(AddPanorama(s, "P2", QStringLiteral("p2.%1").arg(i), QStringLiteral("2024020%1").arg(i + 1),
                                QStringLiteral("r%1.dcm").arg(i)));
    MoveDialog d(s);
    RecordBoxes boxes;
    ASSERT_TRUE(d.ShowActive());
    d.LookUp(false, "P2");
    ASSERT_EQ(d.dlg.RowCount(false), 2);
    // Builds the path expected for a row: left(1) is the file l1.dcm in the folder 20240102.
    auto left = [&s](int i) { return s.root + QStringLiteral("/P1/2024010%1/l%2.dcm").arg(i + 1).arg(i); };
    auto right = [&s](int i) { return s.root + QStringLiteral("/P2/2024020%1/r%2.dcm").arg(i + 1).arg(i); };

    d.ClickRow(true, 0);
    ASSERT_EQ(d.loads, QStringList{left(0)});
    struct Step {
        bool left;
        int click;  // a row clicked before the key; -1: none
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::vector<int> selected;
        QString load;  // empty: none
    };
    // The steps form one walk, and a step starts where the one before it ended. Shift and Down on
    // row 1 select rows 1 and 2 and load nothing, so row 1 stays in the pane. The plain Up after
    // it returns to row 1, which needs no new load.
    const Step steps[] = {
        {true, -1, Qt::Key_Down, {}, {1}, left(1)},
        {true, -1, Qt::Key_Down, {}, {2}, left(2)},
        {true, -1, Qt::Key_Down, {}, {2}, {}},  // the last row: nothing new to show
        {true, -1, Qt::Key_Up, {}, {1}, left(1)},
        {true, -1, Qt::Key_Down, Qt::ShiftModifier, {1, 2}, {}},  // two rows selected: no preview
        {true, -1, Qt::Key_Up, {}, {1}, {}},  // row 1 is still shown: not loaded again
        {false, 0, Qt::Key_Down, {}, {1}, right(1)},
        {false, -1, Qt::Key_Up, {}, {0}, right(0)},
        {true, -1, Qt::Key_Up, {}, {0}, left(0)},
    };
    int n = 0;
    for (const Step& st : steps) {
        SCOPED_TRACE(n++);
        QTreeWidget* list = d.dlg.List(st.left);
        if (st.click >= 0)
            d.ClickRow(st.left, st.click);
        // The last step goes back to the left list without a click, so the focus has to be moved
        // by hand there. A list that already has it is left alone.
        if (QApplication::focusWidget() != list) {
            list->setFocus();
            ASSERT_EQ(QApplication::focusWidget(), list);
        }
        // Cleared after the optional click, whose own load would otherwise be counted as the
        // key's.
        d.loads.clear();
        QTest::keyClick(list, st.key, st.modifiers);
        EXPECT_EQ(Selected(d, st.left), st.selected);
        EXPECT_EQ(d.loads, st.load.isEmpty() ? QStringList() : QStringList{st.load});
        // Holds for the steps without a load too: with two rows selected, the pane keeps its last
        // picture and is not emptied.
        ASSERT_EQ(d.dlg.Preview(st.left)->Image(), d.dlg.PreviewImage(st.left));
    }
    EXPECT_EQ(d.dlg.m_strPreviewPath, left(0));
    EXPECT_TRUE(boxes.calls().empty());
}

TEST(MoveDialog, BothSidesAreDrawnAfterTheirLookUps)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    ASSERT_TRUE(s.Add(ImportStore::Image("P1", "ct", "P1\\20240101\\CT3D\\", "20240101101500123", "01", "00",
                                         "20240101")));
    ASSERT_TRUE(AddPanorama(s, "P1", "p1.a", "20240102", "a.dcm"));
    ASSERT_TRUE(AddPanorama(s, "P2", "p2.a", "20240103", "b.dcm"));
    ASSERT_TRUE(AddPanorama(s, "P2", "p2.b", "20240104", "c.dcm"));
    MoveDialog d(s);
    RecordBoxes boxes;
    ASSERT_TRUE(d.Show());
    d.LookUp(true, "P1");
    d.LookUp(false, "P2");
    d.ClickRow(true, 0);
    d.ClickRow(false, 1);
    // Both loads are checked before drawing, so the picture is taken with both panes filled.
    ASSERT_EQ(d.loads, (QStringList{s.home + "/ThumbCT.bmp", s.root + "/P2/20240104/c.dcm"}));
    const QImage shot = d.dlg.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(TestShotPath("move_dialog.png")));
    // The grabbed picture is in device pixels and the dialog's size is not, so the size is scaled;
    // on a screen with ratio 2 the picture is twice as wide and high.
    EXPECT_EQ(shot.size(), d.dlg.size() * shot.devicePixelRatio());
    // The dialog's own background between its controls.
    const QPoint gap = d.dlg.Button(CImageMoveDlg::IDC_BTN_SEARCH_LEFT)->geometry().topRight() + QPoint(8, 4);
    EXPECT_EQ(shot.pixelColor(gap * shot.devicePixelRatio()), QColor(219, 224, 209));
    EXPECT_TRUE(boxes.calls().empty());
}
