// The import dialog on a real database and store: the patient's stored images in their three groups, the patient
// line, the type combos in both modes and in line with a previewed row, types applied to the selection, the close
// results, the preview of every kind of row, the list's pop-up, the question about another patient's DICOM files,
// and the layout in Korean and English.
#include "ImportTestCommon.h"

#include "AppConfig.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "SysUtil.h"
#include "common/ShotPath.h"

#include <QAction>
#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTimer>

namespace {

// The patient's stored images of every group, with rows the list must leave out.
bool SeedListRows(ImportStore& s)
{
    // Every field is text, as it goes into the image table. The last two, count and project, are
    // not parameters of the Image helper and are set on the record afterwards.
    struct Row {
        const char *patient, *uid, *path, *name, *code, *sub, *date, *time, *storage, *count, *project;
    };
    // Rows are added out of list order on purpose, so a list that merely kept insertion order
    // would fail. ct.2 goes in before ct.1 with the same date and time, and the camera image goes
    // in before the panoramas although its type code is higher. Three rows must not show up for
    // patient P1: ct.x and o.io9, whose code and sub-type pairs 01/05 and 05/09 are not in the
    // type table, and p2.pan, which belongs to P2. pj.1 also has an odd sub-type, 07, but as a
    // projection it stays in.
    const Row rows[] = {
        {"P1", "ct.2", "P1\\20240101\\CT3D\\", "CT_B", "01", "00", "20240101", "100000", "0", "320", "CT_B_proj"},
        {"P1", "ct.1", "P1\\20240101\\CT3D\\", "CT_A", "01", "00", "20240101", "100000", "2", "300", "CT_A_proj"},
        {"P1", "ct.3", "P1\\20231231\\CT3D\\", "CT_Z", "01", "00", "20231231", "235959", "0", "280", ""},
        {"P1", "ct.x", "P1\\20200101\\CT3D\\", "CT_NOPAIR", "01", "05", "20200101", "000000", "0", "100", ""},
        {"P1", "pj.2", "P1\\20240105\\", "PJ_2", "02", "00", "20240105", "080000", "0", "1", "pj_ini"},
        {"P1", "pj.1", "P1\\20240105\\", "PJ_1", "02", "07", "20240105", "080000", "0", "1", ""},
        {"P1", "o.cam", "P1\\20200101\\", "cam.jpg", "06", "01", "20200101", "090000", "0", "1", ""},
        {"P1", "o.pan2", "P1\\20240301\\", "pan2.dcm", "03", "00", "20240301", "090000", "2", "1", ""},
        {"P1", "o.pan1", "P1\\20240201\\", "pan1.dcm", "03", "00", "20240201", "090000", "0", "1", "pan1_CaptureInfo"},
        {"P1", "o.ceph", "P1\\20220101\\", "ceph.dcm", "04", "01", "20220101", "090000", "0", "1", ""},
        {"P1", "o.io9", "P1\\20220101\\", "io9.dcm", "05", "09", "20220101", "090000", "0", "1", ""},
        {"P1", "o.face", "P1\\20190101\\", "face1", "10", "00", "20190101", "090000", "0", "1", ""},
        {"P2", "p2.pan", "P2\\20240101\\", "other.dcm", "03", "00", "20240101", "090000", "0", "1", ""},
    };
    // Stops at the first row the database refuses. The callers print s.error, so the reason for a
    // failed seeding shows up in the test output.
    for (const Row& r : rows) {
        IMAGE_TABLE image =
            ImportStore::Image(r.patient, r.uid, r.path, r.name, r.code, r.sub, r.date, r.time, r.storage);
        image.IMAGE_NUM = r.count;
        image.PROJECTINI = r.project;
        if (!s.Add(image))
            return false;
    }
    return true;
}

// Rows of every preview kind, with their files. Row order in the list:
// 0 CT volume, 1 CT projection (its own DICOM file), 2..6 panoramas (main root, storage 2, an unknown storage,
// a folder climbing out of the root, the storage that cannot be connected), 7..9 face scans (with a bitmap, without
// one on the main root, without one on storage 2).
bool SeedPreviewRows(ImportStore& s)
{
    struct Row {
        const char *uid, *path, *name, *code, *date, *storage;
    };
    // Within type 03 and within type 10 the dates rise row by row, which fixes the order given
    // above. The tests click rows by number, so a new entry has to keep the dates in step or the
    // numbers in the tests move.
    const Row rows[] = {
        {"c.1", "P1\\20240101\\CT3D\\", "20240101101500123", "01", "20240101", "0"},
        {"j.1", "P1\\20240102\\", "PJ_1.dcm", "02", "20240102", "0"},
        {"o.root", "P1\\20240103\\", "pano.dcm", "03", "20240103", "0"},
        {"o.annex", "P1\\20240104\\", "pano2.dcm", "03", "20240104", "2"},
        {"o.unknown", "P1\\20240105\\", "pano9.dcm", "03", "20240105", "9"},
        {"o.dots", "P1\\..\\..\\", "outside.dcm", "03", "20240106", "0"},
        {"o.gone", "P1\\20240107\\", "pano5.dcm", "03", "20240107", "5"},
        {"f.bmp", "P1\\face\\", "face_b", "10", "20240108", "0"},
        {"f.new", "P1\\face\\", "face_n", "10", "20240109", "0"},
        {"f.annex", "P1\\face\\", "face_a", "10", "20240110", "2"},
    };
    // Type 10 rows are stored under a name without an extension: the database says face_b, while
    // the files on disk are face_b.trd and, for one scan, face_b.bmp.
    for (const Row& r : rows)
        if (!s.Add(ImportStore::Image("P1", r.uid, r.path, r.name, r.code, "00", r.date, "101500", r.storage)))
            return false;
    // No file is made for o.gone, because its storage is never reached. The ready-made bitmap of
    // face_b is 100 wide, while one made by the face tool is 122 wide, so the width alone tells a
    // test which of the two was shown.
    return s.Dicom(s.root, "P1/20240102/PJ_1.dcm") && s.Dicom(s.root, "P1/20240103/pano.dcm") &&
           s.Dicom(s.annex, "P1/20240104/pano2.dcm") &&
           // Where the unknown storage and the climbing folder would lead if they were followed.
           s.Dicom(s.root, "P1/20240105/pano9.dcm") && s.Dicom(s.home, "outside.dcm") &&
           ImportStore::Bitmap(s.root + "/P1/face/face_b.trd", Qt::gray) &&
           ImportStore::Bitmap(s.root + "/P1/face/face_b.bmp", Qt::blue, 100, 80) &&
           ImportStore::Bitmap(s.root + "/P1/face/face_n.trd", Qt::gray) &&
           ImportStore::Bitmap(s.annex + "/P1/face/face_a.trd", Qt::gray);
}

// The order matters as much as the names: tests below choose a type by its position here, such as
// 1 for CEPHALO, 3 for CAMERA and 4 for PANO_TMJ. The two CT types are absent, since 2D mode does
// not offer them.
const QStringList kMainTypes2D{"PANORAMA", "CEPHALO", "INTRA_ORAL", "CAMERA", "PANO_TMJ", "3D_FACE"};

}  // namespace

// Drives OnInitDialog without showing the window and compares the list column by column, so a
// failure names the column that went wrong. The expected lists are all in the same row order, so
// the entries at one position describe one image.
TEST(ImportDialog, ListsCtVolumesThenProjectionsThenTheOthersWithRunningNumbers)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    ASSERT_TRUE(SeedListRows(s)) << s.error.toStdString();
    ImportDialog d(s);
    RecordBoxes boxes;
    ASSERT_TRUE(d.dlg.OnInitDialog());
    EXPECT_TRUE(boxes.calls().empty());

    // Column 10 holds the image's UID and so proves the order. CT volumes and projections go by
    // date and time, with ties settled as ct.1 before ct.2. The others go by type code first and
    // by date after that: the face scan of 2019 is the oldest image of all and still comes last,
    // because its code is 10.
    EXPECT_EQ(d.Column(10), (QStringList{"ct.3", "ct.1", "ct.2", "pj.1", "pj.2", "o.pan1", "o.pan2", "o.ceph", "o.cam",
                                         "o.face"}));
    // The numbers run on through the three groups and do not start again at 1 with the first
    // projection or panorama.
    EXPECT_EQ(d.Column(0), (QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
    EXPECT_EQ(d.Column(1), (QStringList{"P1\\20231231\\CT3D\\", "P1\\20240101\\CT3D\\", "P1\\20240101\\CT3D\\",
                                        "P1\\20240105\\", "P1\\20240105\\", "P1\\20240201\\", "P1\\20240301\\",
                                        "P1\\20220101\\", "P1\\20200101\\", "P1\\20190101\\"}));
    EXPECT_EQ(d.Column(2), (QStringList{"CT_Z", "CT_A", "CT_B", "PJ_1", "PJ_2", "pan1.dcm", "pan2.dcm", "ceph.dcm",
                                        "cam.jpg", "face1"}));
    EXPECT_EQ(d.Column(3), (QStringList{"01", "01", "01", "02", "02", "03", "03", "04", "06", "10"}));
    // The stored rows hold just the codes. The names here, like the sub-type names and positions
    // in the next columns, are looked up in the type table.
    EXPECT_EQ(d.Column(4), (QStringList{"CT_3D", "CT_3D", "CT_3D", "CT_PROJECT", "CT_PROJECT", "PANORAMA", "PANORAMA",
                                        "CEPHALO", "CAMERA", "3D_FACE"}));
    // A projection takes "00" whatever its own sub-type, and none of its type's names or positions.
    EXPECT_EQ(d.Column(5), (QStringList{"00", "00", "00", "00", "00", "00", "00", "01", "01", "00"}));
    EXPECT_EQ(d.Column(6), (QStringList{"", "", "", "", "", "", "", "[FRONTAL]", "SMILE", ""}));
    EXPECT_EQ(d.Column(7), (QStringList{"CTP", "CTP", "CTP", "", "", "PX", "PX", "C2", "S1", ""}));
    EXPECT_EQ(d.Column(8), (QStringList{"", "", "", "", "", "PY", "PY", "", "", ""}));
    EXPECT_EQ(d.Column(9), QStringList(10, ""));
    // CURRENT marks a row that came from the database. Rows loaded from files carry NEW in this
    // column, and the results on closing depend on the difference.
    EXPECT_EQ(d.Column(11), QStringList(10, "CURRENT"));
    EXPECT_EQ(d.Column(12), (QStringList{"280", "300", "320", "1", "1", "1", "1", "1", "1", "1"}));
    // The storage number is shown as stored, and being listed does not depend on it: ct.1 and
    // o.pan2 lie on storage 2 and appear among the rest.
    EXPECT_EQ(d.Column(13), (QStringList{"0", "2", "0", "0", "0", "0", "2", "0", "0", "0"}));
    // Only CT volumes carry their project name.
    EXPECT_EQ(d.Column(14), (QStringList{"", "CT_A_proj", "CT_B_proj", "", "", "", "", "", "", ""}));
    EXPECT_EQ(d.Column(15), QStringList(10, "EXIST"));

    QTreeWidget* list = d.dlg.List();
    ASSERT_EQ(list->columnCount(), CImportImgDlg::kColumns);
    // Maps each visible column to its width in pixels. Columns missing from the map, such as 10
    // with the UID, still exist and carry data for the dialog, but must be hidden.
    const std::map<int, int> shown{{0, 40}, {2, 180}, {4, 80}, {6, 80}, {7, 50}, {8, 50}, {11, 50}, {13, 50}};
    for (int i = 0; i < CImportImgDlg::kColumns; ++i) {
        // Captions come from string group 4 and start at entry 6, so column 0 takes entry 6 and
        // column 14 takes entry 20. Inserting a column means shifting the strings along with it.
        EXPECT_EQ(list->headerItem()->text(i), GetMultiString(4, 6 + i)) << i;
        EXPECT_EQ(list->isColumnHidden(i), !shown.count(i)) << i;
        if (shown.count(i)) {
            EXPECT_EQ(list->columnWidth(i), shown.at(i)) << i;
        }
    }

    // Another start lists afresh, not twice; another patient sees only his own row.
    d.dlg.OnInitDialog();
    EXPECT_EQ(d.dlg.RowCount(), 10);
    // Built while the first dialog still exists, on the same store, so the two must not share
    // their rows.
    ImportDialog other(s, s.patient2);
    other.dlg.OnInitDialog();
    EXPECT_EQ(other.Column(10), QStringList{"p2.pan"});
    EXPECT_EQ(other.Column(0), QStringList{"1"});
}

// Two failures are told apart here: a query that the server refuses is reported to the user, while
// a missing connection passes in silence. In both cases OnInitDialog returns true, so the dialog
// opens with an empty list.
TEST(ImportDialog, AFailingSelectionSaysSoAndTheDialogStillOpens)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    ASSERT_TRUE(SeedListRows(s)) << s.error.toStdString();
    // Dropping just this table makes the image query fail while the connection and the type table
    // go on working.
    ASSERT_TRUE(s.sdb.Exec("DROP TABLE image"));
    {
        ImportDialog d(s);
        RecordBoxes boxes;
        EXPECT_TRUE(d.dlg.OnInitDialog());
        EXPECT_EQ(d.dlg.RowCount(), 0);
        ASSERT_EQ(boxes.calls().size(), 1u);
        const QString text = boxes.calls()[0].text;
        // The message is a fixed text with the server's own words appended. The server's wording
        // is not compared, since it can differ between servers; the test asks only that something
        // follows the fixed part.
        EXPECT_TRUE(text.startsWith(GetMultiString(20, 23))) << text.toStdString();
        EXPECT_GT(text.size(), GetMultiString(20, 23).size());  // the server's error follows
        EXPECT_EQ(boxes.calls()[0].caption, GetMultiString(20, 22));
        // The types come from their own table.
        EXPECT_EQ(ImportDialog::Items(d.dlg.TypeCombo()), kMainTypes2D);
    }
    {
        // Without a connection: no types, no rows, no message.
        ImportDialog d(s);
        // The pointer is cleared after construction but before OnInitDialog, which is the first
        // call here to need the connection.
        d.dlg.m_pDB = nullptr;
        RecordBoxes boxes;
        EXPECT_TRUE(d.dlg.OnInitDialog());
        EXPECT_EQ(d.dlg.RowCount(), 0);
        EXPECT_TRUE(boxes.calls().empty());
        EXPECT_EQ(d.dlg.TypeCombo()->count(), 0);
        EXPECT_EQ(d.dlg.SubTypeCombo()->count(), 0);
        EXPECT_TRUE(d.dlg.m_arrImageTypes.empty());
    }
}

// The line is put together from name, sex and age with " / " between them, and the parts that are
// missing or unknown get a placeholder.
TEST(ImportDialog, ThePatientLineShowsNameSexAndAge)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    struct Case {
        const char *name, *sex, *age, *line;
    };
    const Case cases[] = {
        {"HONG^GILDONG", "M", "34", "HONG^GILDONG / M / 34"},
        {"KIM", "F", "", "KIM / F / ??"},
        {"LEE", "O", "7", "LEE / ETC / 7"},
        {"PARK", "", "", "PARK / ETC / ??"},
        {"CHOI", "m", "41", "CHOI / ETC / 41"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A copy of the seeded patient with three fields replaced. The id stays P1, which is why
        // GetPatientId gives the same answer in each case.
        PATIENT_TABLE p = s.patient1;
        p.PATIENT_NAME = c.name;
        p.PATIENT_SEX = c.sex;
        p.PATIENT_AGE = c.age;
        ImportDialog d(s, p);
        d.dlg.OnInitDialog();
        EXPECT_EQ(d.dlg.PatientEdit()->text(), QString::fromUtf8(c.line));
        EXPECT_TRUE(d.dlg.PatientEdit()->isReadOnly());
        EXPECT_EQ(d.dlg.GetPatientId(), "P1");
    }
}

// Walks from the opening state to 3D and back to 2D. The way back matters: the 3D filling replaces
// the type list and disables controls, and a click on 2D has to undo all of that.
TEST(ImportDialog, TheModeRadiosFillTheTypeCombos)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    ImportDialog d(s);
    ASSERT_TRUE(d.Show());
    QComboBox* main = d.dlg.TypeCombo();
    QComboBox* sub = d.dlg.SubTypeCombo();
    QPushButton* input = d.dlg.Button(CImportImgDlg::IDC_BTN_INPUT);

    // Checks the state shared by the opening and a later click on the 2D radio. The one difference
    // is m_nImageMode, hence the parameter: it is 0 until the user clicks a radio and holds that
    // radio's id afterwards.
    auto expect2D = [&](int mode) {
        EXPECT_EQ(ImportDialog::Items(main), kMainTypes2D);
        EXPECT_EQ(main->currentIndex(), 0);
        EXPECT_TRUE(main->isEnabled());
        // This entry is the bare type name. Entries made from real sub-types have a space after
        // the type name, so "PANORAMA" here and "PANORAMA " in later tests are different texts
        // with different meanings.
        EXPECT_EQ(ImportDialog::Items(sub), QStringList{"PANORAMA"});
        EXPECT_EQ(sub->currentIndex(), 0);
        EXPECT_FALSE(sub->isEnabled());
        EXPECT_TRUE(input->isEnabled());
        EXPECT_EQ(d.dlg.m_nImageMode, mode);
    };
    // At the start the 2D radio is set, though the user has not clicked it yet.
    EXPECT_TRUE(d.dlg.Radio(CImportImgDlg::IDC_RADIO_2D)->isChecked());
    expect2D(0);

    QTest::mouseClick(d.dlg.Radio(CImportImgDlg::IDC_RADIO_3D), Qt::LeftButton);
    EXPECT_EQ(ImportDialog::Items(main),
              (QStringList{"CT_3D", "CT_PROJECT", "PANORAMA", "CEPHALO", "INTRA_ORAL", "CAMERA", "PANO_TMJ",
                           "3D_FACE"}));
    EXPECT_EQ(main->currentText(), "CT_3D") << "the type the load button copies as a series";
    // In 3D mode the type is fixed to CT_3D, so the user can neither pick another one nor open the
    // sub-type list, which is empty.
    EXPECT_FALSE(main->isEnabled());
    EXPECT_EQ(sub->count(), 0);
    EXPECT_FALSE(sub->isEnabled());
    EXPECT_FALSE(input->isEnabled());
    EXPECT_EQ(d.dlg.m_nImageMode, int(CImportImgDlg::IDC_RADIO_3D));

    QTest::mouseClick(d.dlg.Radio(CImportImgDlg::IDC_RADIO_2D), Qt::LeftButton);
    expect2D(CImportImgDlg::IDC_RADIO_2D);
    d.dlg.reject();
}

// Previewing a row sets both combos to that row's type. The table covers stored kinds, names that
// match loosely and names that match nothing.
TEST(ImportDialog, APreviewedRowBringsTheTypeCombosInLine)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    ImportDialog d(s);
    ASSERT_TRUE(d.Show());
    // main and sub are the combo positions expected after the preview, with -1 for no selection.
    // subs is the complete content expected in the sub-type combo.
    struct Case {
        const char *what, *code, *name, *subName;
        int main;
        QStringList subs;
        int sub;
        bool mainEnabled, subEnabled;
    };
    // Sub-type entries read as type name, space, sub-type name. A type whose sub-type has no name
    // therefore ends in a space, as in "PANORAMA ".
    const QStringList ceph{"CEPHALO [LATERAL]", "CEPHALO [FRONTAL]"};
    const QStringList camera{"CAMERA FACE", "CAMERA SMILE", "CAMERA SIDE"};
    // The CT types are not among the 2D types, so the main combo ends at -1 and is disabled, yet
    // the sub-type combo still names the type. A sub-type that is not found falls back to entry 0.
    // The sub-type combo is enabled only where there are at least two entries to choose from.
    const Case cases[] = {
        {"CT volume", "01", "CT_3D", "", -1, {"CT_3D "}, 0, false, false},
        {"CT projection", "02", "CT_PROJECT", "", -1, {"CT_PROJECT "}, 0, false, false},
        {"no type name", "05", "", "", -1, {}, -1, true, false},
        {"a loaded file", "00", "Unknown", "", -1, {}, -1, true, false},
        {"sub-type found whatever its case", "04", "CEPHALO", "[frontal]", 1, ceph, 1, true, true},
        {"sub-type not found", "04", "CEPHALO", "[OBLIQUE]", 1, ceph, 0, true, true},
        {"one sub-type", "03", "PANORAMA", "", 0, {"PANORAMA "}, 0, true, false},
        {"name in lower case", "06", "camera", "side", 3, camera, 2, true, true},
        // The search begins at the second entry: the later type whose name begins the same way wins.
        {"a name two types begin with", "03", "PANO", "", 4, {"PANORAMA "}, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A file of its own name for each row, so that each preview is a new one.
        QStringList texts =
            ImportDialog::LoadedRow(s.work.filePath("missing"), QString(c.what) + ".dcm", c.code, c.name);
        // LoadedRow has no parameter for the sub-type name, so it is written into the row's texts
        // before the row is added.
        texts[CImportImgDlg::kColTypeNameSub] = c.subName;
        const int row = d.dlg.AppendRow(texts);
        // Qt::NoModifier stands for a plain click; with Ctrl or Shift held there would be no
        // preview.
        d.dlg.ShowPreview(row, Qt::NoModifier);
        EXPECT_EQ(d.dlg.TypeCombo()->currentIndex(), c.main);
        // The type list itself must stay the 2D one after each row, CT rows included: a preview
        // moves the selection and does not refill this combo.
        EXPECT_EQ(ImportDialog::Items(d.dlg.TypeCombo()), kMainTypes2D);
        EXPECT_EQ(ImportDialog::Items(d.dlg.SubTypeCombo()), c.subs);
        EXPECT_EQ(d.dlg.SubTypeCombo()->currentIndex(), c.sub);
        EXPECT_EQ(d.dlg.TypeCombo()->isEnabled(), c.mainEnabled);
        EXPECT_EQ(d.dlg.SubTypeCombo()->isEnabled(), c.subEnabled);
    }
    EXPECT_TRUE(d.loads.isEmpty());  // none of the files exists
    d.dlg.reject();
}

// Applies types to a selection made of one stored and one loaded row, with a third row left
// unselected as a control. All rows must end with the same type columns when selected, and the
// third must not change at all.
TEST(ImportDialog, ChoosingATypeWritesItIntoTheSelectedRows)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    ASSERT_TRUE(s.Add(ImportStore::Image("P1", "o.pan", "P1\\20240103\\", "pano.dcm", "03", "00", "20240103")));
    ImportDialog d(s);
    ASSERT_TRUE(d.Show());
    ASSERT_EQ(d.dlg.RowCount(), 1);
    // The test puts no files here. The rows are only texts in the list, and choosing a type does
    // not need the files behind them.
    const QString folder = s.work.filePath("in");
    d.dlg.AppendRow(ImportDialog::LoadedRow(folder, "a.dcm"));
    d.dlg.AppendRow(ImportDialog::LoadedRow(folder, "b.dcm"));
    const QStringList untouched = d.RowTexts(2);
    d.Select({0, 1});
    // Collects the seven neighbouring columns from type code to type index, in the order code,
    // name, sub-type, sub-type name, two positions and index. A change in the order of these
    // column constants breaks the expectations below.
    const auto typeColumns = [&](int row) {
        QStringList out;
        for (int c = CImportImgDlg::kColTypeCode; c <= CImportImgDlg::kColTypeIndex; ++c)
            out << d.dlg.Text(row, c);
        return out;
    };

    // The 2D filling's lone sub-type entry stands for no type: nothing is written.
    d.dlg.ApplyTypeToSelection();
    // The stored row keeps an empty type index, as the database rows are listed without one, while
    // the loaded row starts with 0.
    EXPECT_EQ(typeColumns(0), (QStringList{"03", "PANORAMA", "00", "", "PX", "PY", ""}));
    EXPECT_EQ(typeColumns(1), (QStringList{"00", "Unknown", "00", "", "", "", "0"}));

    struct Step {
        int main;
        QStringList subs;
        int sub;
        QStringList written;
    };
    // The last value is the type's place in the type table, counted from 0. Panorama is 2 and
    // intra-oral upper is 5; the three camera entries take 7, 8 and 9, so CAMERA with its second
    // sub-type SMILE gives 8. The positions are replaced as well: panorama writes PX and PY, and
    // the step before it leaves them empty, so old values must not linger.
    const Step steps[] = {
        {2, {"INTRA_ORAL UPPER", "INTRA_ORAL LOWER"}, 0, {"05", "INTRA_ORAL", "00", "UPPER", "11", "18", "5"}},
        // The fourth main type starts at its second sub-type.
        {3, {"CAMERA FACE", "CAMERA SMILE", "CAMERA SIDE"}, 1, {"06", "CAMERA", "01", "SMILE", "S1", "", "8"}},
        // The fifth would too, but it has one sub-type only: that one is taken.
        {4, {"PANO_TMJ "}, 0, {"08", "PANO_TMJ", "00", "", "", "", "10"}},
        {0, {"PANORAMA "}, 0, {"03", "PANORAMA", "00", "", "PX", "PY", "2"}},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.main);
        // QComboBox::setCurrentIndex does not emit activated, the signal for a choice made by the
        // user, so the test calls the handler itself.
        d.dlg.TypeCombo()->setCurrentIndex(st.main);
        d.dlg.OnCbnSelchangeMainType();
        EXPECT_EQ(ImportDialog::Items(d.dlg.SubTypeCombo()), st.subs);
        EXPECT_EQ(d.dlg.SubTypeCombo()->currentIndex(), st.sub);
        EXPECT_EQ(d.dlg.SubTypeCombo()->isEnabled(), st.subs.size() > 1);
        EXPECT_EQ(typeColumns(0), st.written);
        EXPECT_EQ(typeColumns(1), st.written);
        // A stored row is to be written back; a loaded one is still to be registered.
        EXPECT_EQ(d.dlg.Text(0, CImportImgDlg::kColState), "CURRENT");
        EXPECT_EQ(d.dlg.Text(1, CImportImgDlg::kColState), "NEW");
        EXPECT_EQ(d.RowTexts(2), untouched);
    }

    // The user's own choice in the sub-type combo applies too.
    d.dlg.TypeCombo()->setCurrentIndex(3);
    d.dlg.OnCbnSelchangeMainType();
    d.dlg.SubTypeCombo()->setFocus();
    // A real key press on the focused combo, unlike the calls above, so this also checks that the
    // combo is connected to the code that writes the type.
    QTest::keyClick(d.dlg.SubTypeCombo(), Qt::Key_Down);
    EXPECT_EQ(d.dlg.SubTypeCombo()->currentIndex(), 2);
    EXPECT_EQ(typeColumns(1), (QStringList{"06", "CAMERA", "02", "SIDE", "S2", "", "9"}));
    d.dlg.reject();
}

// The index found here is the one written into the type index column, so it has to agree with the
// order of the loaded type table.
TEST(ImportDialog, FindImageTypeIndexGivesTheFirstExactPairOrZero)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    ImportDialog d(s);
    d.dlg.OnInitDialog();
    ASSERT_EQ(d.dlg.m_arrImageTypes.size(), ImportTypes().size());
    // Looking up each entry by its own pair must lead back to its own position. That also requires
    // the pairs to be unique, because the first match wins.
    for (size_t i = 0; i < ImportTypes().size(); ++i)
        EXPECT_EQ(d.dlg.FindImageTypeIndex(ImportTypes()[i].code, ImportTypes()[i].sub), int(i)) << i;
    struct Case {
        const char *code, *sub;
    };
    // Near misses are not forgiven: a missing leading zero in "4" or "1" or a trailing space in
    // "04 " counts as not found. The answer is then 0, which is also the position of the first
    // type, so a caller cannot tell the two apart by the number.
    for (const Case& c : {Case{"05", "09"}, Case{"", ""}, Case{"4", "01"}, Case{"04", "1"}, Case{"04 ", "01"}})
        EXPECT_EQ(d.dlg.FindImageTypeIndex(c.code, c.sub), 0) << c.code << "/" << c.sub;
}

// Runs each list content through each way of closing. Only the return value may depend on the way;
// the count, the migration state and the changed flag must be worked out for Escape and the close
// box just as for the button.
TEST(ImportDialog, EveryWayOfClosingSetsTheResults)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    using Rows = std::vector<QStringList>;
    // A row from a file that has not been registered. It sets the changed flag but is left out of
    // both the count and the migration state.
    const QStringList loaded = ImportDialog::LoadedRow(s.work.filePath("in"), "new.dcm");
    // Registered while the dialog was open: stored now, but added in this run.
    const QStringList registered = ImportDialog::StoredRow("0", "CURRENT", "NEW");
    const auto stored = [](const char* storage) { return ImportDialog::StoredRow(storage); };
    struct Case {
        const char* what;
        Rows rows;
        int count;
        const char* migrate;
        bool changed;
    };
    // The migration state looks at stored rows only: N when none lies outside storage 0, F when
    // all do, P when some do. Storages 0, 0 and 2 give a count of 3 and P. Storage 2 with a loaded
    // row gives 1 and F, since the loaded row does not turn "all" into "some". An empty list gives
    // N.
    const Case cases[] = {
        {"empty list", {}, 0, "N", false},
        {"stored 0 0 2", {stored("0"), stored("0"), stored("2")}, 3, "P", false},
        {"all on storage 0", {stored("0"), stored("0"), stored("0")}, 3, "N", false},
        {"all elsewhere", {stored("2"), stored("5")}, 2, "F", false},
        {"a loaded row only", {loaded}, 0, "N", true},
        {"elsewhere and a loaded row", {stored("2"), loaded}, 1, "F", true},
        {"0, 2 and a loaded row", {stored("0"), stored("2"), loaded}, 2, "P", true},
        {"registered in this run", {registered}, 1, "N", true},
    };
    enum Way { CloseButton, Escape, CloseBox };
    // The close button returns IDOK, and the other two ways return IDCANCEL although they leave
    // the same results behind.
    const struct {
        Way way;
        const char* name;
        int result;
    } ways[] = {{CloseButton, "close button", IDOK}, {Escape, "Escape", IDCANCEL}, {CloseBox, "close box", IDCANCEL}};

    for (const auto& w : ways) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(w.name) + ": " + c.what);
            ImportDialog d(s);
            // DoModal blocks, so the rows are added and the dialog is closed from a timer that
            // fires once its event loop runs. The store has no images in this test, which leaves
            // just the rows of the case in the list. Using the dialog as the timer's context drops
            // a pending call when the dialog is destroyed.
            QTimer::singleShot(0, &d.dlg, [&] {
                for (const QStringList& r : c.rows)
                    d.dlg.AppendRow(r);
                switch (w.way) {
                case CloseButton: QTest::mouseClick(d.dlg.Button(CImportImgDlg::IDC_BTN_CLOSE), Qt::LeftButton); break;
                case Escape: QTest::keyClick(d.dlg.List(), Qt::Key_Escape); break;
                case CloseBox: d.dlg.close(); break;
                }
            });
            // Should a way fail to end the dialog, the test goes on (and fails) instead of waiting for ever.
            QTimer::singleShot(20000, &d.dlg, [&] { d.dlg.done(-99); });
            // The lambdas capture by reference, which holds because this call does not return
            // before the dialog has ended.
            EXPECT_EQ(d.dlg.DoModal(), w.result);
            EXPECT_EQ(d.dlg.m_nListCount, c.count);
            EXPECT_EQ(d.dlg.m_strMigrateState, c.migrate);
            EXPECT_EQ(d.dlg.GetMigrateState(), c.migrate);
            EXPECT_EQ(d.dlg.m_bImagesChanged, c.changed);
            EXPECT_FALSE(d.dlg.isVisible());
        }
    }
}

// Clicks through the kinds of stored rows and follows four things at each step: which file was
// loaded, which path is remembered, what the pane shows and whether the face tool was run.
TEST(ImportDialog, EachKindOfStoredRowPreviewsItsOwnPicture)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    ASSERT_TRUE(SeedPreviewRows(s)) << s.error.toStdString();
    // Takes the place of the face tool in the program folder and records the arguments of each
    // run, so the test can check the command without the real program.
    FaceToolStandIn tool(s.home);
    ASSERT_TRUE(tool.Install());
    ImportDialog d(s);
    RecordBoxes boxes;
    ASSERT_TRUE(d.Show());
    // The steps address rows by number, so the order is asserted first. A wrong order ends the
    // test here and does not surface as a string of confusing mismatches later.
    ASSERT_EQ(d.Column(10), (QStringList{"c.1", "j.1", "o.root", "o.annex", "o.unknown", "o.dots", "o.gone", "f.bmp",
                                         "f.new", "f.annex"}));

    const QString panoRoot = s.root + "/P1/20240103/pano.dcm";
    const QString faceB = s.root + "/P1/face/face_b.bmp";
    const QString panoAnnex = s.annex + "/P1/20240104/pano2.dcm";
    const QString faceA = s.annex + "/P1/face/face_a.bmp";
    const QStringList none;
    struct Step {
        const char* what;
        int row;
        QString load;     // the file loaded by this click; empty: none
        QString shown;    // m_strPreviewPath afterwards
        int width;        // width of the picture in the pane; 0: the pane shows none
        QStringList tool; // arguments of a face tool run by this click
    };
    // The steps build on each other and cannot be reordered freely. "The same row again" loads
    // nothing because the path is already the one shown. "Main root again" does load, because the
    // row with the unknown storage in between has emptied the pane and the remembered path. The
    // widths identify the picture: 90 for the CT thumbnail, 64 for the DICOM files, 100 for the
    // ready bitmap and 122 for one made by the tool.
    const Step steps[] = {
        {"CT volume", 0, s.home + "/ThumbCT.bmp", s.home + "/ThumbCT.bmp", 90, none},
        {"projection, no viewer of kind 3", 1, s.root + "/P1/20240102/PJ_1.dcm",
         s.root + "/P1/20240102/PJ_1.dcm", 64, none},
        {"main root", 2, panoRoot, panoRoot, 64, none},
        {"the same row again", 2, "", panoRoot, 64, none},
        {"storage 2", 3, panoAnnex, panoAnnex, 64, none},
        {"a storage no entry names", 4, "", "", 0, none},
        {"main root again", 2, panoRoot, panoRoot, 64, none},
        {"a folder climbing out of the root", 5, "", "", 0, none},
        {"face with its bitmap", 7, faceB, faceB, 100, none},
        {"face without bitmap", 8, s.root + "/P1/face/face_n.bmp", s.root + "/P1/face/face_n.bmp", 122,
         {s.root + "/P1/face/face_n.trd", s.root + "/P1/face/face_n.bmp", "122", "80"}},
        {"face on storage 2", 9, faceA, faceA, 122,
         {s.annex + "/P1/face/face_a.trd", faceA, "122", "80"}},
    };
    // Number of tool runs expected so far. It rises only in steps that name arguments, so a run in
    // any other step shows up as a mismatch.
    size_t toolRuns = 0;
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        const QStringList before = d.loads;
        d.ClickRow(st.row);
        // The complete list of loads is compared, not just its last entry, so a second or needless
        // load in a step is noticed as well.
        QStringList expected = before;
        if (!st.load.isEmpty())
            expected << st.load;
        EXPECT_EQ(d.loads, expected);
        EXPECT_EQ(d.dlg.m_strPreviewPath, st.shown);
        if (st.width) {
            // The pane shows the very image object the dialog holds, not a copy. That is why
            // closing the dialog has to clear the pane too, as checked at the end.
            ASSERT_EQ(d.dlg.Preview()->Image(), d.dlg.PreviewImage());
            EXPECT_EQ(d.dlg.PreviewImage()->m_nWidth, st.width);
        } else {
            EXPECT_EQ(d.dlg.Preview()->Image(), nullptr);
        }
        // The arguments are the scan, the bitmap to write, and the size 122 by 80.
        if (!st.tool.isEmpty()) {
            ++toolRuns;
            ASSERT_EQ(tool.Calls().size(), toolRuns);
            EXPECT_EQ(tool.Calls().back(), st.tool);
        }
        EXPECT_EQ(tool.Calls().size(), toolRuns);
    }
    EXPECT_TRUE(boxes.calls().empty());

    // A storage that cannot be connected says so and leaves the preview as it was.
    const QStringList before = d.loads;
    // Row 6 is kept out of the steps because it brings up a message, and the check just above
    // wants none until here. It differs from the unknown storage: there the pane is emptied, while
    // here the picture of the face scan from the last step stays.
    d.ClickRow(6);
    EXPECT_EQ(d.loads, before);
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, StorageFailureText(s.gone, "F:\\gone", "Gone"));
    EXPECT_EQ(boxes.calls()[0].caption, GetMultiString(20, 3));
    EXPECT_EQ(d.dlg.m_strPreviewPath, faceA);
    EXPECT_NE(d.dlg.Preview()->Image(), nullptr);
    // The failure is also noted in the configuration, by the position of the storage entry and not
    // by its number 5.
    EXPECT_EQ(s.cfg.m_arrStorageConnected.value(1), "N");

    // With a 3D viewer of kind 3 a projection shows the shipped picture.
    s.cfg.m_nViewerCount = 1;
    s.cfg.m_nViewerKind[0] = 3;
    EXPECT_EQ(d.dlg.PreviewPathOf(1), s.home + "/ThumbCTProj.bmp");
    d.ClickRow(1);
    EXPECT_EQ(d.loads.back(), s.home + "/ThumbCTProj.bmp");
    EXPECT_EQ(d.dlg.PreviewImage()->m_nWidth, 91);
    // A viewer of another kind, or one past the configured count, does not.
    s.cfg.m_nViewerKind[0] = 2;
    s.cfg.m_nViewerKind[1] = 3;
    EXPECT_EQ(d.dlg.PreviewPathOf(1), s.root + "/P1/20240102/PJ_1.dcm");
    d.dlg.Preview()->grab().save(TestShotPath("import_dlg_preview.png"));
    d.dlg.reject();
    // Closing lets the pane go of the picture.
    EXPECT_EQ(d.dlg.Preview()->Image(), nullptr);
}

// Only a plain click previews. Extending a selection must not load a picture per click, and the
// pane keeps showing the row clicked first.
TEST(ImportDialog, CtrlAndShiftClicksExtendTheSelectionWithoutAPreview)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    ASSERT_TRUE(SeedPreviewRows(s)) << s.error.toStdString();
    ImportDialog d(s);
    ASSERT_TRUE(d.Show());
    d.ClickRow(2);
    ASSERT_EQ(d.loads.size(), 1);
    d.ClickRow(3, Qt::ControlModifier);
    EXPECT_EQ(d.dlg.SelectedRows(), (std::vector<int>{2, 3}));
    // The range starts at row 3, the last one clicked, and runs to 5. Row 2 was selected before
    // and stays, so the result is 2 to 5.
    d.ClickRow(5, Qt::ShiftModifier);
    EXPECT_EQ(d.dlg.SelectedRows(), (std::vector<int>{2, 3, 4, 5}));
    EXPECT_EQ(d.loads.size(), 1);
    EXPECT_EQ(d.dlg.m_strPreviewPath, s.root + "/P1/20240103/pano.dcm");
    // A click beside the rows previews nothing either.
    QTest::mouseClick(d.dlg.List()->viewport(), Qt::LeftButton, {}, QPoint(5, d.dlg.List()->viewport()->height() - 3));
    EXPECT_EQ(d.loads.size(), 1);
    d.dlg.reject();
}

// Moving with the keys must do the same as a plain click on the row reached.
TEST(ImportDialog, ArrowKeysPreviewTheRowTheyMoveTo)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    ASSERT_TRUE(SeedPreviewRows(s)) << s.error.toStdString();
    ImportDialog d(s);
    // Shown and activated explicitly, because keyboard focus requires an active window. The
    // assertion ends the test early if the window system does not grant it.
    d.dlg.show();
    d.dlg.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d.dlg));
    d.dlg.List()->setFocus();
    d.ClickRow(2);
    ASSERT_EQ(d.loads, QStringList{s.root + "/P1/20240103/pano.dcm"});
    QTest::keyClick(d.dlg.List(), Qt::Key_Down);
    EXPECT_EQ(d.dlg.SelectedRows(), std::vector<int>{3});
    EXPECT_EQ(d.loads.back(), s.annex + "/P1/20240104/pano2.dcm");
    QTest::keyClick(d.dlg.List(), Qt::Key_Up);
    EXPECT_EQ(d.loads.back(), s.root + "/P1/20240103/pano.dcm");
    // Three loads in all, one for the click and one per key. Coming back to row 2 loads its file
    // again, since only the path shown last is remembered.
    EXPECT_EQ(d.loads.size(), 3);
    d.dlg.reject();
}

// Covers rows that came from files and are not stored yet. Their folder is a full path of its own,
// so no storage is involved in finding the file.
TEST(ImportDialog, LoadedFilesPreviewThemselvesTheStlPictureOrAFaceThumbnail)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    FaceToolStandIn tool(s.home);
    ASSERT_TRUE(tool.Install());
    // The blanks in the folder and file names are deliberate: the tool must receive each path as
    // one argument and not split at the blank.
    const QString folder = s.work.filePath("my files");
    ASSERT_TRUE(s.Dicom(folder, "loaded.dcm"));
    ASSERT_TRUE(ImportStore::Bitmap(folder + "/face scan.trd", Qt::gray));
    ASSERT_TRUE(ImportStore::Bitmap(folder + "/other face.trd", Qt::gray));
    ImportDialog d(s);
    ASSERT_TRUE(d.Show());
    const QString stored = folder;
    struct Step {
        const char* what;
        QStringList row;
        QString load;
        int width;
        QStringList tool;
    };
    // Neither STL row has a file on disk, and both still show the shipped picture, because the
    // name or the type decides without looking at the file. The extension is recognised in
    // capitals too. The missing DICOM file sits between them so that it has a picture to clear,
    // and the second STL row then has to load the same picture anew.
    const Step steps[] = {
        {"a DICOM file", ImportDialog::LoadedRow(stored, "loaded.dcm"), folder + "/loaded.dcm", 64, {}},
        {"an STL file by its name", ImportDialog::LoadedRow(stored, "jaw.STL"), s.home + "/STL.bmp", 92, {}},
        {"a missing file", ImportDialog::LoadedRow(stored, "gone.dcm"), "", 0, {}},
        {"an STL file by its type", ImportDialog::LoadedRow(stored, "jaw.obj", "11", "STL"), s.home + "/STL.bmp", 92,
         {}},
        {"a face scan", ImportDialog::LoadedRow(stored, "face scan.trd"), folder + "/face scan.bmp", 122,
         {folder + "/face scan.trd", folder + "/face scan.bmp", "122", "80"}},
        // Named otherwise, a face scan's bitmap is added beside it rather than cut into its name.
        {"a face scan by its type", ImportDialog::LoadedRow(stored, "head", "10", "3D_FACE"), folder + "/head.bmp",
         122, {folder + "/head", folder + "/head.bmp", "122", "80"}},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        const QStringList before = d.loads;
        const size_t runs = tool.Calls().size();
        // Each step appends its own row and previews that one, using the row number AppendRow
        // returns.
        d.dlg.ShowPreview(d.dlg.AppendRow(st.row), Qt::NoModifier);
        EXPECT_EQ(d.loads, st.load.isEmpty() ? before : before + QStringList{st.load});
        if (st.width) {
            ASSERT_NE(d.dlg.Preview()->Image(), nullptr);
            EXPECT_EQ(d.dlg.PreviewImage()->m_nWidth, st.width);
        } else {
            EXPECT_EQ(d.dlg.Preview()->Image(), nullptr);
            EXPECT_TRUE(d.dlg.m_strPreviewPath.isEmpty());
        }
        EXPECT_EQ(tool.Calls().size(), runs + (st.tool.isEmpty() ? 0 : 1));
        // The size check above does not stop the test, so back() is guarded against an empty list
        // of calls.
        if (!st.tool.isEmpty() && !tool.Calls().empty()) {
            EXPECT_EQ(tool.Calls().back(), st.tool);
        }
    }

    // Without the tool a face scan has no picture: the pane is emptied.
    ASSERT_TRUE(QFile::remove(tool.Script()));
    const QStringList before = d.loads;
    d.dlg.ShowPreview(d.dlg.AppendRow(ImportDialog::LoadedRow(stored, "other face.trd")), Qt::NoModifier);
    EXPECT_EQ(d.loads, before);
    EXPECT_FALSE(QFile::exists(folder + "/other face.bmp"));
    EXPECT_EQ(d.dlg.Preview()->Image(), nullptr);
    EXPECT_TRUE(d.dlg.m_strPreviewPath.isEmpty());
    d.dlg.reject();
}

// On a client machine the file is first copied to TempDown, loaded from there and deleted again.
// The test watches the moment of loading as well as the state afterwards, since a look at the
// folder after the click could not prove that a copy was ever used.
TEST(ImportDialog, OnClientMachinesThePreviewReadsACopyInTempDownAndRemovesIt)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    ASSERT_TRUE(SeedPreviewRows(s)) << s.error.toStdString();
    s.cfg.m_nFileType = 1;
    s.cfg.m_strNfsPath = s.root;  // the share holds storage "0" on a client machine
    // Points to a folder that holds none of the images, so a preview that still read storage 0
    // from here would find nothing.
    s.cfg.m_strImagePath = s.home + "/not-the-store";
    // A stale file of the same name is replaced, not shown.
    WriteFile(s.tempDown + "/pano.dcm", "stale");
    ImportDialog d(s);
    QStringList present;
    // Called when a preview is about to be loaded, while the copy has to exist. It notes both the
    // path and whether the file is there, and keeps filling d.loads for the comparisons below.
    d.dlg.m_fnOnPreviewLoad = [&](const QString& path) {
        d.loads << path;
        present << (QFile::exists(path) ? "there" : "missing");
    };
    ASSERT_TRUE(d.Show());

    const QString source = s.root + "/P1/20240103/pano.dcm";
    d.ClickRow(2);
    EXPECT_EQ(d.loads, QStringList{s.tempDown + "/pano.dcm"});
    EXPECT_EQ(present, QStringList{"there"});
    // The remembered path is the source in the store, not the copy, which no longer exists at this
    // point.
    EXPECT_EQ(d.dlg.m_strPreviewPath, source);
    ASSERT_NE(d.dlg.Preview()->Image(), nullptr);
    // A width of 64 shows that the picture comes from the DICOM file and not from the stale text
    // that had the same name in TempDown.
    EXPECT_EQ(d.dlg.PreviewImage()->m_nWidth, 64);
    // Hidden and system files are included in the search, so nothing at all may remain. The source
    // must survive, since only the copy is removed.
    EXPECT_TRUE(QDir(s.tempDown).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty());
    EXPECT_TRUE(QFileInfo(source).isFile());

    // A second storage goes the same way.
    d.ClickRow(3);
    EXPECT_EQ(d.loads.back(), s.tempDown + "/pano2.dcm");
    EXPECT_EQ(present.back(), "there");
    EXPECT_FALSE(QFile::exists(s.tempDown + "/pano2.dcm"));
    EXPECT_TRUE(QFileInfo(s.annex + "/P1/20240104/pano2.dcm").isFile());

    // A file loaded from TempDown itself is read where it is and stays.
    ASSERT_TRUE(s.Dicom(s.tempDown, "own.dcm"));
    d.dlg.ShowPreview(d.dlg.AppendRow(ImportDialog::LoadedRow(s.tempDown, "own.dcm")), Qt::NoModifier);
    EXPECT_EQ(d.loads.back(), s.tempDown + "/own.dcm");
    ASSERT_NE(d.dlg.Preview()->Image(), nullptr);
    EXPECT_TRUE(QFileInfo(s.tempDown + "/own.dcm").isFile());
    d.dlg.reject();
}

TEST(ImportDialog, TheListsPopUpOffersDeleteOnlyWithASelection)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    ASSERT_TRUE(SeedPreviewRows(s)) << s.error.toStdString();
    ImportDialog d(s);
    ASSERT_TRUE(d.Show());
    QTreeWidget* list = d.dlg.List();
    // Sends the context menu event straight to the list and looks for the menu by its object name.
    // Since sendEvent returns only after the event is handled, the menu has to open without
    // blocking, or the checks on it would never be reached.
    const auto rightClick = [&] {
        const QPoint at = list->visualItemRect(list->topLevelItem(1)).center();
        QContextMenuEvent e(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &e);
        return d.dlg.findChild<QMenu*>("importListMenu");
    };

    // The right click lands on row 1 but does not select it, so without an earlier selection no
    // menu is made. Calling the handler directly has to give the same answer.
    list->clearSelection();
    EXPECT_EQ(rightClick(), nullptr);
    d.dlg.OnNMRClickImportList(QPoint(50, 50));
    EXPECT_EQ(d.dlg.findChild<QMenu*>("importListMenu"), nullptr);

    d.Select({1});
    QMenu* menu = rightClick();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), GetMultiString(14, 11));
    // The command id travels in the action's data, so the entry is identified without relying on
    // its translated text.
    EXPECT_EQ(menu->actions()[0]->data().toInt(), int(CImportImgDlg::ID_IMPORT_DELETE));
    menu->close();
    d.dlg.reject();
}

// The question text comes from the string table, while the two button texts depend on the language
// key in the settings file alone.
TEST(ImportCT3Dwarning, ButtonTextsFollowTheLanguageKey)
{
    EnsureApp();
    struct Case {
        const char* what;
        const char* language;  // null: no key
        const char *overwrite, *cancel;
    };
    // Korean is both the choice for KOREA and the default when the key is absent. Any other
    // language here, Japanese included, gets the English texts.
    const Case cases[] = {
        {"Korean", "KOREA", "덮어쓰기", "취소"},
        {"English", "USA", "ADD", "CLOSE"},
        {"Japanese", "JAPAN", "ADD", "CLOSE"},
        {"no key", nullptr, "덮어쓰기", "취소"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh program folder for each case, so that a key written by one case is not read by
        // the next. The last case depends on this, as it wants no key at all.
        ProgramHome home;
        if (c.language)
            home.Set("LOCAL", kLanguageKey, c.language);
        ImportCT3Dwarning w;
        EXPECT_TRUE(w.OnInitDialog());
        EXPECT_EQ(w.Text()->text(), GetMultiString(23, 1));
        EXPECT_EQ(w.OverwriteButton()->text(), QString::fromUtf8(c.overwrite));
        EXPECT_EQ(w.CancelButton()->text(), QString::fromUtf8(c.cancel));
    }
}

// The two buttons end the dialog with their own ids, whereas Escape and the close box give
// IDCANCEL, so the caller can tell the Cancel button from a dismissed window.
TEST(ImportCT3Dwarning, EndsWithTheButtonOrCancelOtherwise)
{
    EnsureApp();
    ProgramHome home;
    home.Set("LOCAL", kLanguageKey, "USA");
    enum Way { Overwrite, Cancel, Escape, CloseBox };
    const struct {
        Way way;
        const char* what;
        int result;
    } cases[] = {{Overwrite, "1401", ImportCT3Dwarning::IDC_OVERWRITE},
                 {Cancel, "1403", ImportCT3Dwarning::IDC_CANCEL},
                 {Escape, "Escape", IDCANCEL},
                 {CloseBox, "close box", IDCANCEL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ImportCT3Dwarning w;
        // Queued before DoModal, because that call blocks; the action runs once the dialog's event
        // loop has started.
        QTimer::singleShot(0, &w, [&] {
            switch (c.way) {
            case Overwrite: QTest::mouseClick(w.OverwriteButton(), Qt::LeftButton); break;
            case Cancel: QTest::mouseClick(w.CancelButton(), Qt::LeftButton); break;
            case Escape: QTest::keyClick(&w, Qt::Key_Escape); break;
            case CloseBox: w.close(); break;
            }
        });
        // Ends a dialog that did not react after 20 seconds with -99, a value no case expects, so
        // the test fails and does not hang.
        QTimer::singleShot(20000, &w, [&] { w.done(-99); });
        EXPECT_EQ(w.DoModal(), c.result);
        // The test does not call OnInitDialog here, so the English text shows that DoModal alone
        // sets up the buttons.
        EXPECT_EQ(w.OverwriteButton()->text(), "ADD");
    }
}

// The dialog and the question in Korean and English, grabbed to /tmp/import_dlg_*.png: every text fits its
// control and no two controls overlap.
TEST(ImportDialog, TextsFitTheirControlsInKoreanAndEnglish)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    ASSERT_TRUE(SeedPreviewRows(s)) << s.error.toStdString();
    // The language pack is global to the process, so the current choice is kept and put back at
    // the end for the tests that follow.
    const int before = GetSelectedLanguagePack();
    struct Lang {
        int index;
        const char* name;
        const char* ini;
    };
    for (const Lang& lang : {Lang{0, "korea", "KOREA"}, Lang{2, "usa", "USA"}}) {
        SCOPED_TRACE(lang.name);
        // Two settings have to change together: the pack supplies the strings of the dialog, and
        // the key in the settings file decides the button texts of the question.
        InitLangKind(lang.index);
        tz::IniFile::WriteString(GetMainIniPath(), "LOCAL", kLanguageKey, lang.ini);
        ImportDialog d(s);
        d.dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d.dlg));
        // A picture is loaded first so that the pane is measured and grabbed as it looks in use.
        d.ClickRow(2);
        ASSERT_NE(d.dlg.Preview()->Image(), nullptr);
        EXPECT_EQ(d.dlg.windowTitle(), GetMultiString(4, 0));
        d.dlg.grab().save(TestShotPath(QStringLiteral("import_dlg_%1.png").arg(lang.name)));

        std::vector<QWidget*> controls;
        // Only direct children are compared, because the inner parts of a list or combo naturally
        // lie on top of their parent. Group boxes are left out since they enclose other controls
        // and would count as overlapping them.
        for (QWidget* w : d.dlg.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (w->isVisible() && !qobject_cast<QGroupBox*>(w))
                controls.push_back(w);
        for (QWidget* w : controls) {
            SCOPED_TRACE(w->objectName().toStdString());
            // Labels are checked for width only, while buttons must also be high enough for their
            // text.
            if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w)) {
                EXPECT_LE(w->sizeHint().width(), w->width());
            }
            if (qobject_cast<QAbstractButton*>(w)) {
                EXPECT_LE(w->sizeHint().height(), w->height());
            }
            EXPECT_TRUE(d.dlg.rect().contains(w->geometry()));
            // Each pair is compared from both sides, so an overlap is reported once under each of
            // the two control names.
            for (QWidget* other : controls) {
                if (other != w) {
                    EXPECT_FALSE(w->geometry().intersects(other->geometry())) << other->objectName().toStdString();
                }
            }
        }
        // Every shown column is in sight, even beside a vertical scroll bar.
        QTreeWidget* list = d.dlg.List();
        // Adds up the widths of the visible columns, which come to 580 with the widths set at the
        // start: 40 + 180 + 80 + 80 and four times 50.
        int columns = 0;
        for (int c = 0; c < CImportImgDlg::kColumns; ++c)
            columns += list->isColumnHidden(c) ? 0 : list->columnWidth(c);
        const int scrollBar = list->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        // What is left of the list's width after the frame on both sides and a scroll bar. The
        // scroll bar is subtracted even if none is showing, because a longer list would bring one
        // up.
        EXPECT_LE(columns, list->width() - 2 * list->frameWidth() - scrollBar);
        const QString line = d.dlg.PatientEdit()->text();
        // The 8 pixels leave room for the margins inside the edit field, so the patient line is
        // not cut off at its end.
        EXPECT_LE(d.dlg.PatientEdit()->fontMetrics().horizontalAdvance(line) + 8, d.dlg.PatientEdit()->width());
        d.dlg.reject();

        ImportCT3Dwarning w;
        w.show();
        // Called by hand because the window is shown with show() and not through DoModal. The
        // texts must be in place before anything is measured.
        w.OnInitDialog();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        w.grab().save(TestShotPath(QStringLiteral("import_dlg_question_%1.png").arg(lang.name)));
        // The question wraps over several lines, so its width says little; what counts is the
        // height it needs at the width it has.
        EXPECT_LE(w.Text()->heightForWidth(w.Text()->width()), w.Text()->height());
        for (QPushButton* b : {w.OverwriteButton(), w.CancelButton()})
            EXPECT_LE(b->sizeHint().width(), b->width()) << b->text().toStdString();
        EXPECT_FALSE(w.Text()->geometry().intersects(w.OverwriteButton()->geometry()));
        w.reject();
    }
    // A negative value stands for no pack chosen before. Pack 2, the English one used above, is
    // then selected instead.
    InitLangKind(before >= 0 ? before : 2);
}
