// The export dialog over a scratch database and a store of img2dcm files: the patient look-up and its list, the
// format controls, the checks before a run, the keys, a run started from the dialog (buttons, final box, cancel,
// an aborted run, the audit row) and the preview of each kind of row.
#include "transfer/ImportTestCommon.h"

#include "CExportImgDlg.h"
#include "CImageWnd.h"
#include "CLoadingDlg.h"
#include "CMedImage.h"
#include "SysUtil.h"
#include "common/ShotPath.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include <atomic>
#include <set>

namespace {

// AuditRows compares the contents column with this text for equality, so a run for another
// patient, or a changed wording, counts as no row.
const QString kAudit = QStringLiteral("영상 내보내기(object_id : P1)");

// The fixture's types with the two kinds that are copied as they are.
bool SeedCopiedTypes(ImportStore& s)
{
    // The list test expects OTHER in the type column for its row of code 12, and that name is the
    // one inserted here.
    return s.sdb.Exec("INSERT INTO image_type (TYPE_CODE, TYPE_CODE_SUB, TYPE_NAME, TYPE_NAME_SUB, TYPE_POS1, "
                      "TYPE_POS2) VALUES ('11', '00', 'STL', '', '', ''), ('12', '00', 'OTHER', '', '', '')");
}

// The export dialog over the store with a preset chart number, recording what its preview loads.
struct ExportDialog {
    CExportImgDlg dlg;
    QStringList loads;

    // The dialog borrows the store's connection and configuration by pointer, so the store must be
    // declared before this object and outlive it. The constructor has to finish before Show,
    // because showing the dialog already lists the preset patient.
    explicit ExportDialog(ImportStore& s, const QString& preset = QStringLiteral("P1"))
    {
        dlg.m_pConnection = &s.sdb.db;
        // The dialog sees the store's own configuration object, not a copy. A test can therefore
        // change s.cfg while the dialog is open and the next click follows it, as the end of the
        // preview test does.
        dlg.m_pConfig = &s.cfg;
        dlg.SetPatientId(preset);
        // The hook captures this, so an ExportDialog must stay where it was built; a copied or
        // moved one would still record into the old object.
        dlg.m_fnOnPreviewLoad = [this](const QString& path) { loads << path; };
    }
    bool Show() { return ShowStarted(dlg); }
    bool ShowActive() { return ShowStartedActive(dlg); }
    // Reads the column from the top row down, so comparing the result with a list checks the order
    // of the rows as well as their texts.
    QStringList Column(int column) const
    {
        QStringList out;
        for (int r = 0; r < dlg.RowCount(); ++r)
            out << dlg.Text(r, column);
        return out;
    }
    // Sends a real mouse click, so selection, modifiers and preview take the path a user's click
    // takes. The rectangle is in viewport coordinates, which is why the viewport and not the list
    // gets the event. The row must exist and the dialog must be shown.
    void ClickRow(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTreeWidget* list = dlg.List();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers,
                          list->visualItemRect(list->topLevelItem(row)).center());
    }
    // The folder typed in, JPG chosen and the rows selected: ready for the export button.
    void ChooseJpegRun(const QString& folder, std::initializer_list<int> rows)
    {
        dlg.FolderEdit()->setText(folder);
        // A click emits the button's clicked signal, which setChecked would not, so handlers
        // connected to either signal run.
        QTest::mouseClick(dlg.Radio(CExportImgDlg::IDC_RADIO_JPG), Qt::LeftButton);
        Select(rows);
    }
    void Select(std::initializer_list<int> rows)
    {
        // Clearing first makes the selection exactly the given rows instead of adding to the
        // previous one. The items are marked directly, so no mouse event is sent, unlike ClickRow.
        dlg.List()->clearSelection();
        for (int r : rows)
            dlg.List()->topLevelItem(r)->setSelected(true);
    }
    // Gives the state of the look-up, browse, export and close buttons in that order. Tests
    // compare it with four equal values, because a run switches the four together.
    std::vector<bool> ButtonsEnabled() const
    {
        std::vector<bool> out;
        for (int id : {CExportImgDlg::IDC_BTN_SELECT_PATIENT, CExportImgDlg::IDC_BTN_BROWSE,
                       CExportImgDlg::IDC_BTN_EXPORT, CExportImgDlg::IDC_BTN_CLOSE})
            out.push_back(dlg.Button(id)->isEnabled());
        return out;
    }
    // Export pressed; true when the run it started has ended within a minute.
    bool ExportAndWait()
    {
        // click() runs the handler before it returns, so a started run is already busy when the
        // wait begins. A refused export is not busy and also gives true at once, so callers must
        // check files, boxes or audit rows to know that a run took place. The wait processes
        // events, which the end of a run needs to reach the dialog.
        dlg.Button(CExportImgDlg::IDC_BTN_EXPORT)->click();
        return QTest::qWaitFor([this] { return !dlg.IsBusy(); }, 60000);
    }
    // A failed ASSERT leaves its test in the middle of a run. Waiting here lets the worker finish
    // before the dialog, and after it the store, is destroyed. ADD_FAILURE is used because the
    // ASSERT macros return from the function and cannot be used in a destructor.
    ~ExportDialog()
    {
        if (dlg.IsBusy() && !QTest::qWaitFor([this] { return !dlg.IsBusy(); }, 60000))
            ADD_FAILURE() << "the run did not end";
    }
};

// Five panoramas of P1 on the main root, one per day from 2024-01-01, with their files.
bool SeedPanoramas(ImportStore& s, int count = 5)
{
    // The day has one digit to fill, so count may be at most 9: i = 0 gives 20240101 and i = 8
    // gives 20240109, but i = 9 would give the nine-digit 202401010.
    for (int i = 0; i < count; ++i) {
        const QString day = QStringLiteral("2024010%1").arg(i + 1);
        const QString name = QStringLiteral("pano%1.dcm").arg(i);
        if (!s.Add(ImportStore::Image("P1", QStringLiteral("p.%1").arg(i), "P1\\" + day + "\\", name, "03", "00", day)) ||
            !s.Dicom(s.root, "P1/" + day + "/" + name))
            return false;
    }
    return true;
}

QStringList FilesIn(const QString& folder)
{
    // Sorted by name and without subfolders, so the result can be compared directly with a
    // written-out list.
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// The name a JPG export gives the picture that SeedPanoramas made for the same i: chart number,
// patient name, day and type name. PanoName(0) is P1_HONG^GILDONG_20240101_PANORAMA.jpg. A second
// export to the same folder gets a numbered name instead, which this does not produce.
QString PanoName(int i)
{
    return QStringLiteral("P1_HONG^GILDONG_2024010%1_PANORAMA.jpg").arg(i + 1);
}

int AuditRows(ImportStore& s)
{
    return s.sdb.Value("SELECT COUNT(*) FROM log WHERE action_type = '7' AND contents = ?", {kAudit}).toInt();
}

}  // namespace

// One dialog goes through the cases in turn, so each case starts from the list the one before it
// left. Reordering the cases changes the expected row counts.
TEST(ExportDialog, TheLookUpFillsThePatientLineOrSaysWhyNot)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    ASSERT_TRUE(SeedPanoramas(s, 2)) << s.error.toStdString();
    ExportDialog d(s);
    RecordBoxes boxes;
    ASSERT_TRUE(d.Show());
    ASSERT_EQ(d.dlg.RowCount(), 2) << "the preset chart number lists at once";
    EXPECT_EQ(d.dlg.PatientIdEdit()->text(), "P1");

    struct Case {
        const char* typed;
        QString line;
        int rows;           // list rows afterwards
        const char* patient; // m_patient.PATIENT_ID afterwards
    };
    // The empty and the blank number still show 2 rows because P1 was listed just before them. An
    // unknown number such as X9 does clear the list. P2 is a known patient without images here, so
    // the line is filled while the list has 0 rows.
    const Case cases[] = {
        {"P1", "HONG^GILDONG / M / 34", 2, "P1"},
        // An empty chart number leaves the list as it was; only the patient is forgotten.
        {"", GetMultiString(20, 31), 2, ""},
        {"  ", GetMultiString(20, 31), 2, ""},
        {"X9", "ID:[X9] " + GetMultiString(20, 75), 0, ""},
        {"P1", "HONG^GILDONG / M / 34", 2, "P1"},
        {"P2", "KIM^OTHER / F / " + s.sdb.Value("SELECT PATIENT_AGE FROM patient WHERE PATIENT_ID = 'P2'"), 0, "P2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        d.dlg.PatientIdEdit()->setText(c.typed);
        d.dlg.Button(CExportImgDlg::IDC_BTN_SELECT_PATIENT)->click();
        EXPECT_EQ(d.dlg.PatientInfoEdit()->text(), c.line);
        EXPECT_EQ(d.dlg.RowCount(), c.rows);
        EXPECT_EQ(d.dlg.m_patient.PATIENT_ID, c.patient);
    }
    // The reasons for a failed look-up appear in the patient line alone; a message box in any of
    // these cases would fail here.
    EXPECT_TRUE(boxes.calls().empty());
    d.dlg.OnBnClickedClose();

    // No preset: the line and the list stay empty.
    ExportDialog empty(s, QString());
    ASSERT_TRUE(empty.Show());
    EXPECT_EQ(empty.dlg.RowCount(), 0);
    EXPECT_EQ(empty.dlg.PatientInfoEdit()->text(), "");
    EXPECT_EQ(empty.dlg.PatientIdEdit()->text(), "");
    empty.dlg.OnBnClickedClose();
}

// The records are added out of the expected order, and the dates of the non-CT types mostly run
// against their type codes. A list in insertion order or sorted by date alone would therefore not
// match.
TEST(ExportDialog, CtSeriesComeFirstThenTheOthersByTypeAndProjectionsNever)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    ASSERT_TRUE(SeedCopiedTypes(s));
    struct Row {
        const char *patient, *uid, *name, *code, *sub, *date, *storage, *count;
    };
    // Code 01 is a CT series and 02 a projection, which must not be listed. The two CT rows and
    // the two panoramas are each given with the later date first, so sorting by date within a type
    // is checked too.
    const Row rows[] = {
        {"P1", "ct.b", "CT_B", "01", "00", "20240102", "0", "320"},
        {"P1", "ct.a", "CT_A", "01", "00", "20240101", "2", "300"},
        {"P1", "pj", "PJ_1", "02", "00", "20240105", "0", "1"},
        {"P1", "o.cam", "cam.jpg", "06", "01", "20200101", "0", "1"},
        {"P1", "o.pan2", "pan2.dcm", "03", "00", "20240301", "0", "1"},
        {"P1", "o.pan1", "pan1.dcm", "03", "00", "20240201", "2", "1"},
        {"P1", "o.ceph", "ceph.dcm", "04", "01", "20220101", "0", "1"},
        {"P1", "o.face", "face1", "10", "00", "20190101", "0", "1"},
        {"P1", "o.other", "scan.ply", "12", "00", "20180101", "0", "1"},
        {"P2", "p2.pj", "PJ_9", "02", "00", "20240101", "0", "1"},
    };
    for (const Row& r : rows) {
        IMAGE_TABLE image = ImportStore::Image(r.patient, r.uid, QStringLiteral("%1\\%2\\").arg(r.patient, r.date),
                                               r.name, r.code, r.sub, r.date, "101500", r.storage);
        // The count is 320 for ct.b and 300 for ct.a, so a number shown on the wrong row is
        // noticed.
        image.IMAGE_NUM = r.count;
        image.MEMO = QStringLiteral("memo ") + r.uid;
        ASSERT_TRUE(s.Add(image)) << s.error.toStdString();
    }
    ExportDialog d(s);
    ASSERT_TRUE(d.Show());

    // The CT series come by date, ct.a of 20240101 before ct.b of 20240102. The rest go by type
    // code 03, 04, 06, 10, 12 and by date within a code, so the panorama of 20240201 precedes the
    // camera picture of 20200101.
    EXPECT_EQ(d.Column(CExportImgDlg::kColSopInstanceUid),
              (QStringList{"ct.a", "ct.b", "o.pan1", "o.pan2", "o.ceph", "o.cam", "o.face", "o.other"}));
    EXPECT_EQ(d.Column(CExportImgDlg::kColNumber), (QStringList{"1", "2", "3", "4", "5", "6", "7", "8"}));
    EXPECT_EQ(d.Column(CExportImgDlg::kColTypeName),
              (QStringList{"CT_3D", "CT_3D", "PANORAMA", "PANORAMA", "CEPHALO", "CAMERA", "3D_FACE", "OTHER"}));
    // The sub-name belongs to the code and sub-code together: 04 with 01 gives [FRONTAL] and 06
    // with 01 gives SMILE, while the rows with sub-code 00 have none.
    EXPECT_EQ(d.Column(CExportImgDlg::kColTypeNameSub),
              (QStringList{"", "", "", "", "[FRONTAL]", "SMILE", "", ""}));
    EXPECT_EQ(d.Column(CExportImgDlg::kColState), QStringList(8, "CURRENT"));
    EXPECT_EQ(d.Column(CExportImgDlg::kColImageNum), (QStringList{"300", "320", "1", "1", "1", "1", "1", "1"}));
    EXPECT_EQ(d.Column(CExportImgDlg::kColStorageNum), (QStringList{"2", "0", "2", "0", "0", "0", "0", "0"}));
    EXPECT_EQ(d.Column(CExportImgDlg::kColStudyDate),
              (QStringList{"20240101", "20240102", "20240201", "20240301", "20220101", "20200101", "20190101",
                           "20180101"}));
    EXPECT_EQ(d.Column(CExportImgDlg::kColFilePath).first(), "P1\\20240101\\");
    EXPECT_EQ(d.Column(CExportImgDlg::kColMemo).first(), "memo ct.a");
    EXPECT_EQ(d.Column(CExportImgDlg::kColEmpty), QStringList(8, ""));

    // Five columns show; the others carry what the worker reads.
    QTreeWidget* list = d.dlg.List();
    ASSERT_EQ(list->columnCount(), CExportImgDlg::kColumns);
    const std::set<int> shown{0, 2, 4, 6, 15};
    for (int c = 0; c < CExportImgDlg::kColumns; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(list->isColumnHidden(c), !shown.count(c));
        // Columns 14 and 15 have headings of their own; the others take text 8 + c of group 3, so
        // column 6 uses text 14. Hidden columns are checked as well.
        const QString heading = c == 14 ? "Date" : c == 15 ? GetMultiString(4, 37) : GetMultiString(3, 8 + c);
        EXPECT_EQ(list->headerItem()->text(c), heading);
    }

    // A patient with nothing but CT projections: his line, an empty list.
    d.dlg.PatientIdEdit()->setText("P2");
    d.dlg.OnSelectPatient();
    EXPECT_TRUE(d.dlg.PatientInfoEdit()->text().startsWith("KIM^OTHER / ")) << d.dlg.PatientInfoEdit()->text().toStdString();
    EXPECT_EQ(d.dlg.RowCount(), 0);
    d.dlg.OnBnClickedClose();
}

// The format controls follow the row last previewed, not the selection. A face row disables them
// when clicked alone, but not when it is added to a selection.
TEST(ExportDialog, AFaceRowDisablesTheFormatChoiceAndACtrlClickPreviewsNothing)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    ASSERT_TRUE(SeedPanoramas(s, 2)) << s.error.toStdString();
    ASSERT_TRUE(s.Add(ImportStore::Image("P1", "f", "P1\\face\\", "face_b", "10", "00", "20190101")));
    ASSERT_TRUE(ImportStore::Bitmap(s.root + "/P1/face/face_b.trd", Qt::gray));
    // The bitmap already lies beside the model, so the click has a picture to load and the
    // expected path is the .bmp, not the .trd.
    ASSERT_TRUE(ImportStore::Bitmap(s.root + "/P1/face/face_b.bmp", Qt::blue, 100, 80));
    ExportDialog d(s);
    ASSERT_TRUE(d.Show());
    ASSERT_EQ(d.Column(CExportImgDlg::kColSopInstanceUid), (QStringList{"p.0", "p.1", "f"}));

    // Walks the radio ids from DICOM to TIF as consecutive numbers, which gives four flags, and
    // adds the hide box as the fifth. Ids that are no longer consecutive would break this loop and
    // the one in noFormat.
    auto controlsEnabled = [&d] {
        std::vector<bool> out;
        for (int id = CExportImgDlg::IDC_RADIO_DICOM; id <= CExportImgDlg::IDC_RADIO_TIF; ++id)
            out.push_back(d.dlg.Radio(id)->isEnabled());
        out.push_back(d.dlg.HideBox()->isEnabled());
        return out;
    };
    const std::vector<bool> all(5, true), none(5, false);
    EXPECT_EQ(controlsEnabled(), all);
    d.ClickRow(2);
    EXPECT_EQ(controlsEnabled(), none);
    EXPECT_TRUE(d.dlg.m_bFacePreviewed);
    EXPECT_EQ(d.loads, QStringList{s.root + "/P1/face/face_b.bmp"});
    d.ClickRow(0);
    EXPECT_EQ(controlsEnabled(), all);
    EXPECT_FALSE(d.dlg.m_bFacePreviewed);
    // Fixes the count that the extended selections below must leave unchanged.
    ASSERT_EQ(d.loads.size(), 2);

    // Extending the selection previews nothing and leaves the controls as they are.
    d.ClickRow(2, Qt::ControlModifier);
    // The face row is now part of the selection, yet the controls stay enabled because row 0 is
    // still the one previewed.
    EXPECT_EQ(d.dlg.SelectedRows(), (std::vector<int>{0, 2}));
    EXPECT_EQ(d.loads.size(), 2);
    EXPECT_EQ(controlsEnabled(), all);
    d.ClickRow(1, Qt::ShiftModifier);
    EXPECT_EQ(d.loads.size(), 2);
    EXPECT_EQ(d.dlg.m_strPreviewPath, s.root + "/P1/20240101/pano0.dcm");
    d.dlg.OnBnClickedClose();
}

// Of the values tried, just "0" takes the multi-frame box away; a missing key and "2" count as
// allowed.
TEST(ExportDialog, TheMultiFrameBoxShowsForDicomOnlyWhenTheSettingAllowsIt)
{
    struct Case {
        const char* setting;  // [SETTING] use_mutli_frame_export; null: not written
        bool offered;
    };
    const Case cases[] = {{"0", false}, {"1", true}, {nullptr, true}, {"2", true}};
    for (const Case& c : cases) {
        // The missing setting is a null pointer, so a word is put in its place for the trace text.
        SCOPED_TRACE(c.setting ? c.setting : "missing");
        ImportStore s;
        ASSERT_TRUE(s.ready) << s.error.toStdString();
        if (c.setting)
            ASSERT_TRUE(WritePrivateProfileString("SETTING", "use_mutli_frame_export", c.setting, GetMainIniPath()));
        else
            tz::IniFile::DeleteKey(GetMainIniPath(), "SETTING", "use_mutli_frame_export");
        // The key is written or deleted before the dialog exists, since the expected values are
        // checked as soon as it is shown.
        ExportDialog d(s);
        ASSERT_TRUE(d.Show());
        EXPECT_EQ(d.dlg.m_bMultiFrameEnabled, c.offered);
        ASSERT_TRUE(d.dlg.Radio(CExportImgDlg::IDC_RADIO_DICOM)->isChecked());
        EXPECT_EQ(d.dlg.MultiFrameBox()->isVisible(), c.offered);
        EXPECT_TRUE(d.dlg.HideBox()->isVisible());
        // Both boxes are ticked by code, which works on a hidden box too. With the setting "0"
        // this leaves the multi-frame box ticked but not offered, the state the request below has
        // to cope with.
        d.dlg.HideBox()->setChecked(true);
        d.dlg.MultiFrameBox()->setChecked(true);

        for (int raster : {CExportImgDlg::IDC_RADIO_BMP, CExportImgDlg::IDC_RADIO_JPG, CExportImgDlg::IDC_RADIO_TIF}) {
            SCOPED_TRACE(raster);
            QTest::mouseClick(d.dlg.Radio(raster), Qt::LeftButton);
            ASSERT_TRUE(d.dlg.Radio(raster)->isChecked());
            EXPECT_FALSE(d.dlg.HideBox()->isVisible());
            EXPECT_FALSE(d.dlg.MultiFrameBox()->isVisible());
        }
        QTest::mouseClick(d.dlg.Radio(CExportImgDlg::IDC_RADIO_DICOM), Qt::LeftButton);
        EXPECT_TRUE(d.dlg.HideBox()->isVisible());
        EXPECT_EQ(d.dlg.MultiFrameBox()->isVisible(), c.offered);
        // Hiding keeps what was ticked.
        EXPECT_TRUE(d.dlg.HideBox()->isChecked());
        EXPECT_TRUE(d.dlg.MultiFrameBox()->isChecked());
        // A box the setting does not offer never asks for a multi-frame file.
        d.dlg.m_nFormat = kExportDicom;
        // With the setting "0" the box is ticked and the format is DICOM, and still the request
        // must not ask for multi-frame.
        EXPECT_EQ(d.dlg.MakeRequest().multiFrame, c.offered);
        d.dlg.OnBnClickedClose();
    }
}

// The checks run in the order format, folder, selected row, and the first that fails gives the one
// box. Each case meets the conditions before the one it aims at, so the text shown tells which
// check stopped the export.
TEST(ExportDialog, ExportRefusesWithoutFormatFolderOrSelectedRow)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    ASSERT_TRUE(SeedPanoramas(s, 2)) << s.error.toStdString();
    AuditInScratch audit(s);
    QTemporaryDir out;
    // An exclusive group ignores unchecking its checked button. Exclusivity is switched off while
    // the buttons are cleared and then restored, so the dialog is left as usual but with no format
    // chosen.
    auto noFormat = [](CExportImgDlg& dlg) {
        QButtonGroup* group = dlg.Radio(CExportImgDlg::IDC_RADIO_DICOM)->group();
        group->setExclusive(false);
        for (int id = CExportImgDlg::IDC_RADIO_DICOM; id <= CExportImgDlg::IDC_RADIO_TIF; ++id)
            dlg.Radio(id)->setChecked(false);
        group->setExclusive(true);
    };
    struct Case {
        const char* what;
        QString folder;
        bool selectRow;
        bool format;
        // Numbers within text group 20 for the body and the caption of the expected box.
        int text, caption;
    };
    const Case cases[] = {
        {"no format", out.path(), true, false, 55, 54},
        {"empty folder", "", true, true, 56, 58},
        {"blank folder", "   ", true, true, 56, 58},
        {"folder that does not exist", s.home + "/no/such/folder", true, true, 57, 58},
        // A drive root is taken as it is: the next check speaks.
        {"drive root", "C:", false, true, 60, 59},
        {"drive root with separator", "C:\\", false, true, 60, 59},
        {"no row", out.path(), false, true, 60, 59},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExportDialog d(s);
        ASSERT_TRUE(d.Show());
        if (!c.format)
            noFormat(d.dlg);
        d.dlg.FolderEdit()->setText(c.folder);
        if (c.selectRow)
            d.Select({0});
        // Created anew in each case after the set-up, so the count of 1 covers this export click
        // alone.
        RecordBoxes boxes;
        d.dlg.Button(CExportImgDlg::IDC_BTN_EXPORT)->click();
        ASSERT_EQ(boxes.calls().size(), 1u);
        EXPECT_EQ(boxes.calls()[0].text, GetMultiString(20, c.text));
        EXPECT_EQ(boxes.calls()[0].caption, GetMultiString(20, c.caption));
        EXPECT_FALSE(d.dlg.IsBusy());
        EXPECT_FALSE(d.dlg.LoadingDlg()->isVisible());
        // A refusal comes before anything is switched off, so the dialog can be used again at
        // once.
        EXPECT_EQ(d.ButtonsEnabled(), std::vector<bool>(4, true));
        d.dlg.OnBnClickedClose();
    }
    // Checked after the last case, so a file or audit row left by any of the refused exports would
    // show here.
    EXPECT_TRUE(FilesIn(out.path()).isEmpty());
    EXPECT_EQ(AuditRows(s), 0);
}

TEST(ExportDialog, EscapeKeepsTheDialogOpenAndEnterLooksUpFromAnyControl)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    ASSERT_TRUE(SeedPanoramas(s, 2)) << s.error.toStdString();
    ExportDialog d(s);
    RecordBoxes boxes;
    // The window must be active, because otherwise setFocus does not make the control the
    // application's focus widget and the checks on keys would not hold.
    ASSERT_TRUE(d.ShowActive());

    // The element type is written out because the list mixes different widget pointers, from which
    // the compiler could not deduce a common one.
    for (QWidget* w : std::initializer_list<QWidget*>{d.dlg.List(), d.dlg.PatientIdEdit(), d.dlg.FolderEdit()}) {
        w->setFocus();
        QTest::keyClick(w, Qt::Key_Escape);
        EXPECT_TRUE(d.dlg.isVisible()) << w->objectName().toStdString();
    }
    // The window manager's close does not end it either; the close button does.
    d.dlg.close();
    EXPECT_TRUE(d.dlg.isVisible());

    // The numbers alternate so that each look-up has to change the patient; with the same number
    // twice, a key press that did nothing would go unnoticed.
    const char* ids[] = {"P2", "P1"};
    int turn = 0;
    for (QWidget* w : std::initializer_list<QWidget*>{
             d.dlg.PatientIdEdit(), d.dlg.FolderEdit(), d.dlg.List(), d.dlg.HideBox(),
             d.dlg.Radio(CExportImgDlg::IDC_RADIO_JPG), d.dlg.Button(CExportImgDlg::IDC_BTN_EXPORT)}) {
        SCOPED_TRACE(w->objectName().toStdString());
        const QString id = ids[turn++ % 2];
        d.dlg.PatientIdEdit()->setText(id);
        w->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), w);
        // turn was already raised above, so the first control looks up P2 with Return, the second
        // P1 with Enter, and so on in turns.
        QTest::keyClick(w, turn % 2 ? Qt::Key_Return : Qt::Key_Enter);
        EXPECT_EQ(d.dlg.m_patient.PATIENT_ID, id);
        EXPECT_EQ(d.dlg.RowCount(), id == QLatin1String("P1") ? 2 : 0);
        EXPECT_TRUE(d.dlg.isVisible());
    }
    // Enter on the export button looked up and exported nothing.
    EXPECT_TRUE(boxes.calls().empty());
    d.dlg.Button(CExportImgDlg::IDC_BTN_CLOSE)->click();
    EXPECT_FALSE(d.dlg.isVisible());
    EXPECT_EQ(d.dlg.result(), IDOK);
}

// From the export click to the wait below the test processes no events. The dialog therefore stays
// busy for these checks however quickly the worker finishes.
TEST(ExportDialog, ARunDisablesTheButtonsAndRefusesCloseAndLookUpUntilItEnds)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    ASSERT_TRUE(SeedPanoramas(s, 2)) << s.error.toStdString();
    AuditInScratch audit(s);
    QTemporaryDir out;
    ExportDialog d(s);
    RecordBoxes boxes;
    ASSERT_TRUE(d.Show());
    d.ChooseJpegRun(out.path(), {0, 1});

    d.dlg.Button(CExportImgDlg::IDC_BTN_EXPORT)->click();
    // The run's end reaches the dialog through its event loop: until then it is running.
    ASSERT_TRUE(d.dlg.IsBusy());
    EXPECT_EQ(d.ButtonsEnabled(), std::vector<bool>(4, false));
    EXPECT_TRUE(d.dlg.LoadingDlg()->isVisible());
    EXPECT_EQ(d.dlg.LoadingDlg()->windowTitle(), "Save");
    EXPECT_EQ(d.dlg.LoadingDlg()->Message(), "Saving...");
    // The progress counts the selected rows, two here.
    EXPECT_EQ(d.dlg.LoadingDlg()->ProgressMaximum(), 2);
    // The handler is called directly because the close button is disabled, and a click on a
    // disabled button does nothing. The refusal has to come from the handler itself.
    d.dlg.OnBnClickedClose();
    EXPECT_TRUE(d.dlg.isVisible()) << "no close while the worker runs";
    d.dlg.PatientIdEdit()->setText("P2");
    d.dlg.OnSelectPatient();
    // P2 has no images, so a look-up that went through would show 0 rows. The list, the patient
    // and the line must still be those of P1 while his rows are being written, although P2 stands
    // in the edit field.
    EXPECT_EQ(d.dlg.RowCount(), 2);
    EXPECT_EQ(d.dlg.m_patient.PATIENT_ID, "P1");
    EXPECT_EQ(d.dlg.PatientInfoEdit()->text(), "HONG^GILDONG / M / 34");

    ASSERT_TRUE(QTest::qWaitFor([&] { return !d.dlg.IsBusy(); }, 60000));
    EXPECT_EQ(d.ButtonsEnabled(), std::vector<bool>(4, true));
    EXPECT_FALSE(d.dlg.LoadingDlg()->isVisible());
    EXPECT_FALSE(d.dlg.CtProgress()->isVisible());
    EXPECT_TRUE(d.dlg.PatientInfoEdit()->isVisible());
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, GetMultiString(20, 62));
    EXPECT_EQ(boxes.calls()[0].caption, GetMultiString(20, 61));

    EXPECT_EQ(FilesIn(out.path()), (QStringList{PanoName(0), PanoName(1)}));
    for (int i = 0; i < 2; ++i) {
        // identify prints format, width and height from the file's content, so this shows a real
        // JPEG of 64 by 48 and not just a .jpg name.
        const ToolResult id = RunTool("identify", {"-format", "%m %w %h", out.filePath(PanoName(i))});
        EXPECT_EQ(id.out.trimmed(), "JPEG 64 48") << PanoName(i).toStdString();
    }
    // The audit has one row per run, not per picture: two files give one row, and the second run
    // below brings it to two.
    EXPECT_EQ(AuditRows(s), 1);

    // Another run of the same rows numbers the names rather than overwrite them.
    ASSERT_TRUE(d.ExportAndWait());
    EXPECT_EQ(FilesIn(out.path()).size(), 4);
    EXPECT_TRUE(QFileInfo::exists(out.filePath("P1_HONG^GILDONG_20240101_PANORAMA_1.jpg")));
    EXPECT_EQ(AuditRows(s), 2);
    d.dlg.grab().save(TestShotPath("export_dlg_after_run.png"));
    d.dlg.OnBnClickedClose();
    EXPECT_FALSE(d.dlg.isVisible());
}

TEST(ExportDialog, ARowThatFailsEndsWithTheFailureBoxNamingIt)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    ASSERT_TRUE(SeedPanoramas(s, 3)) << s.error.toStdString();
    // The database row stays, so the second of the three rows is listed and can be selected but
    // its file cannot be read.
    ASSERT_TRUE(QFile::remove(s.root + "/P1/20240102/pano1.dcm"));
    AuditInScratch audit(s);
    QTemporaryDir out;
    ExportDialog d(s);
    RecordBoxes boxes;
    ASSERT_TRUE(d.Show());
    d.ChooseJpegRun(out.path(), {0, 1, 2});
    ASSERT_TRUE(d.ExportAndWait());

    // The rows after the failing one are still written, and a later success does not hide the failure.
    EXPECT_EQ(FilesIn(out.path()), (QStringList{PanoName(0), PanoName(2)}));
    // The image object says at once that the file does not load; the run's own box comes last.
    ASSERT_FALSE(boxes.calls().empty());
    // The failure text starts with the general message and names the file, so the user can tell
    // which of the selected rows is missing from the folder.
    const tz::MessageBoxCall last = boxes.calls().back();
    EXPECT_EQ(last.caption, GetMultiString(20, 63));
    EXPECT_TRUE(last.text.startsWith(GetMultiString(20, 64))) << last.text.toStdString();
    EXPECT_TRUE(last.text.contains("pano1.dcm")) << last.text.toStdString();
    // At most one box may come before the final one, and the loop checks that it speaks of the
    // removed file. The condition i + 1 < size leaves the last box out without subtracting from an
    // unsigned size.
    EXPECT_LE(boxes.calls().size(), 2u);
    for (size_t i = 0; i + 1 < boxes.calls().size(); ++i)
        EXPECT_TRUE(boxes.calls()[i].text.contains(s.root + "/P1/20240102/pano1.dcm"))
            << boxes.calls()[i].text.toStdString();
    EXPECT_FALSE(d.dlg.m_lastResult.ok);
    // A run with a failed row is still recorded, unlike the aborted run in the storage test.
    EXPECT_EQ(AuditRows(s), 1);
    EXPECT_EQ(d.ButtonsEnabled(), std::vector<bool>(4, true));
    d.dlg.OnBnClickedClose();
}

TEST(ExportDialog, CancelInTheLoadingWindowStopsAfterTheRowItInterrupted)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    ASSERT_TRUE(SeedPanoramas(s, 5)) << s.error.toStdString();
    AuditInScratch audit(s);
    QTemporaryDir out;
    ExportDialog d(s);
    RecordBoxes boxes;
    ASSERT_TRUE(d.Show());
    d.ChooseJpegRun(out.path(), {0, 1, 2, 3, 4});

    // The user presses Cancel while the second row is being written.
    std::atomic<int> started{0};
    d.dlg.m_fnOnRowStarted = [&](int row) {
        ++started;
        if (row != 1)
            return;
        // The click has to run on the dialog's thread, and the blocking connection holds the
        // worker until it has been handled. The cancel is thus known before row 1 goes on, which
        // makes the result repeatable. It works because the wait in ExportAndWait processes
        // events; called from the dialog's own thread it would deadlock.
        QMetaObject::invokeMethod(
            d.dlg.LoadingDlg(),
            [&] { d.dlg.LoadingDlg()->findChild<QPushButton*>(QStringLiteral("2"))->click(); },
            Qt::BlockingQueuedConnection);
    };
    ASSERT_TRUE(d.ExportAndWait());

    // Rows 0 and 1 were started and row 2 was not. The interrupted row is still finished, so two
    // files are expected.
    EXPECT_EQ(started.load(), 2);
    EXPECT_EQ(FilesIn(out.path()), (QStringList{PanoName(0), PanoName(1)}));
    EXPECT_TRUE(d.dlg.m_lastResult.cancelled);
    // A cancelled run ends without the final box; the loop prints the text of any box that did
    // appear.
    for (const auto& call : boxes.calls())
        ADD_FAILURE() << "unexpected box: " << call.text.toStdString();
    EXPECT_FALSE(d.dlg.LoadingDlg()->isVisible());
    EXPECT_EQ(d.ButtonsEnabled(), std::vector<bool>(4, true));
    EXPECT_EQ(AuditRows(s), 1) << "a cancelled run is still recorded";

    // The next run is not cancelled by the last one's flag.
    d.dlg.m_fnOnRowStarted = nullptr;
    QTemporaryDir again;
    d.dlg.FolderEdit()->setText(again.path());
    ASSERT_TRUE(d.ExportAndWait());
    EXPECT_EQ(FilesIn(again.path()).size(), 5);
    EXPECT_EQ(AuditRows(s), 2);
    d.dlg.OnBnClickedClose();
}

// An unreachable storage is not treated like an unreadable file: it ends the whole run, with the
// storage's own box in place of the final one.
TEST(ExportDialog, AStorageThatCannotBeConnectedEndsTheRunWithoutAuditRow)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    ASSERT_TRUE(SeedPanoramas(s, 1)) << s.error.toStdString();
    // Between the main root's panorama and a later one: a panorama on the storage whose share fails.
    ASSERT_TRUE(s.Add(ImportStore::Image("P1", "g", "P1\\20240107\\", "pano5.dcm", "03", "00", "20240107", "101500",
                                         "5")));
    ASSERT_TRUE(s.Add(ImportStore::Image("P1", "p.9", "P1\\20240109\\", "pano9.dcm", "03", "00", "20240109")));
    // The last row's file is really there, so its absence from the folder shows that the run
    // stopped at the storage and not that the picture could not be read.
    ASSERT_TRUE(s.Dicom(s.root, "P1/20240109/pano9.dcm"));
    AuditInScratch audit(s);
    QTemporaryDir out;
    ExportDialog d(s);
    RecordBoxes boxes;
    ASSERT_TRUE(d.Show());
    // The dates 20240101, 20240107 and 20240109 place the failing storage in the middle, so there
    // is one row before it to be written and one after it to be left out.
    ASSERT_EQ(d.Column(CExportImgDlg::kColSopInstanceUid), (QStringList{"p.0", "g", "p.9"}));
    d.dlg.FolderEdit()->setText(out.path());
    QTest::mouseClick(d.dlg.Radio(CExportImgDlg::IDC_RADIO_BMP), Qt::LeftButton);
    d.Select({0, 1, 2});
    ASSERT_TRUE(d.ExportAndWait());

    EXPECT_TRUE(d.dlg.m_lastResult.aborted);
    EXPECT_EQ(FilesIn(out.path()), QStringList{"P1_HONG^GILDONG_20240101_PANORAMA.bmp"}) << "what was written stays";
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, StorageFailureText(s.gone, "F:\\gone", "Gone"));
    EXPECT_EQ(boxes.calls()[0].caption, GetMultiString(20, 3));
    // Neither the success nor the audit row is due here, although one file was written; the
    // cancelled and the partly failed runs do leave a row.
    EXPECT_EQ(AuditRows(s), 0);
    // The failed connection is also noted in the configuration shared with the store.
    EXPECT_EQ(s.cfg.m_arrStorageConnected.value(1), "N");
    EXPECT_EQ(d.ButtonsEnabled(), std::vector<bool>(4, true));
    EXPECT_FALSE(d.dlg.LoadingDlg()->isVisible());
    d.dlg.OnBnClickedClose();
}

TEST(ExportDialog, EachKindOfRowPreviewsItsOwnPicture)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    ASSERT_TRUE(SeedCopiedTypes(s));
    // Takes the place of the face tool and records the arguments of each call, so the test can
    // tell both how and how often it was run.
    FaceToolStandIn tool(s.home);
    ASSERT_TRUE(tool.Install());
    struct Row {
        const char *uid, *path, *name, *code, *date, *storage;
    };
    // The rows are given in the order the dialog lists them, by type and then date, so a position
    // here is also the row number used in the steps.
    const Row rows[] = {
        {"c", "P1\\20240101\\CT3D\\", "20240101101500123", "01", "20240101", "0"},
        {"o.root", "P1\\20240103\\", "pano.dcm", "03", "20240103", "0"},
        {"o.annex", "P1\\20240104\\", "pano2.dcm", "03", "20240104", "2"},
        {"o.unknown", "P1\\20240105\\", "pano9.dcm", "03", "20240105", "9"},
        // A face scan whose folder and name carry "trd" and upper case, on storage 2; one with its bitmap made.
        {"f.annex", "P1\\TrdScans\\", "Face_Trd", "10", "20240108", "2"},
        {"f.root", "P1\\face\\", "face_b", "10", "20240109", "0"},
        // A scan kept as it came, with its picture beside it; the folder's name carries the extension too.
        {"x", "P1\\plyfiles\\", "scan.ply", "12", "20240110", "0"},
    };
    for (const Row& r : rows)
        ASSERT_TRUE(s.Add(ImportStore::Image("P1", r.uid, r.path, r.name, r.code, "00", r.date, "101500", r.storage)));
    ASSERT_TRUE(s.Dicom(s.root, "P1/20240103/pano.dcm"));
    ASSERT_TRUE(s.Dicom(s.annex, "P1/20240104/pano2.dcm"));
    // The record names storage 9, but the file lies on the main root. A preview that fell back to
    // the main root would find it and fail the step that expects an empty pane.
    ASSERT_TRUE(s.Dicom(s.root, "P1/20240105/pano9.dcm"));  // where an unknown storage must not lead
    ASSERT_TRUE(ImportStore::Bitmap(s.annex + "/P1/TrdScans/Face_Trd.trd", Qt::gray));
    // The same scan on the main root: a model looked up there would be the wrong one.
    ASSERT_TRUE(ImportStore::Bitmap(s.root + "/P1/TrdScans/Face_Trd.trd", Qt::gray));
    ASSERT_TRUE(ImportStore::Bitmap(s.root + "/P1/face/face_b.trd", Qt::gray));
    ASSERT_TRUE(ImportStore::Bitmap(s.root + "/P1/face/face_b.bmp", Qt::blue, 100, 80));
    // The scan has no picture of its own format to show; the preview is expected to be the .jpg of
    // the same name, 110 wide.
    WriteFile(s.root + "/P1/plyfiles/scan.ply", "ply\nformat ascii 1.0\nend_header\n");
    ASSERT_TRUE(MakePicture(s.root + "/P1/plyfiles/scan.jpg", 110, 70));

    ExportDialog d(s);
    RecordBoxes boxes;
    ASSERT_TRUE(d.Show());
    ASSERT_EQ(d.Column(CExportImgDlg::kColSopInstanceUid),
              (QStringList{"c", "o.root", "o.annex", "o.unknown", "f.annex", "f.root", "x"}));

    const QString faceModel = s.annex + "/P1/TrdScans/Face_Trd.trd";
    // The bitmap belongs beside its model, with just the ending changed. Replacing "trd" anywhere
    // in the path, or ignoring case, would damage the folder TrdScans or the name Face_Trd.
    const QString faceBitmap = s.annex + "/P1/TrdScans/Face_Trd.bmp";
    struct Step {
        const char* what;
        int row;
        QString load;      // the file loaded; empty: none
        int width;         // of the picture shown; 0: the pane is empty
        QString label;     // the extension over the picture
        QStringList tool;  // the face tool's arguments when this click runs it
    };
    // The widths differ between the kinds of picture, 64 for the panoramas and 90, 100, 110 and
    // 122 for the others, so showing the previous picture by mistake is noticed. The order
    // matters: the first click on the face scan has to make the bitmap that the second one finds,
    // and the last step needs the label from the one before.
    const Step steps[] = {
        {"CT series", 0, s.home + "/ThumbCT.bmp", 90, "", {}},
        {"main root", 1, s.root + "/P1/20240103/pano.dcm", 64, "", {}},
        {"storage 2", 2, s.annex + "/P1/20240104/pano2.dcm", 64, "", {}},
        {"a storage no entry names", 3, "", 0, "", {}},
        {"face scan on storage 2", 4, faceBitmap, 122, "", {faceModel, faceBitmap, "600", "480"}},
        {"the same face again: its bitmap is there now", 4, faceBitmap, 122, "", {}},
        {"face scan with its bitmap", 5, s.root + "/P1/face/face_b.bmp", 100, "", {}},
        {"other file", 6, s.root + "/P1/plyfiles/scan.jpg", 110, "ply", {}},
        {"a panorama after it takes the label away", 1, s.root + "/P1/20240103/pano.dcm", 64, "", {}},
    };
    // Counts the tool runs expected so far. The total is compared after each step, so a run on a
    // click that should not need one fails too: it becomes 1 at the first face click and stays 1.
    size_t toolRuns = 0;
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        d.loads.clear();
        d.ClickRow(st.row);
        EXPECT_EQ(d.loads, st.load.isEmpty() ? QStringList() : QStringList{st.load});
        EXPECT_EQ(d.dlg.m_strPreviewPath, st.load);
        // Width 0 stands for a cleared pane: the unknown storage follows a panorama, whose picture
        // must not stay on show.
        if (st.width) {
            ASSERT_EQ(d.dlg.Preview()->Image(), d.dlg.PreviewImage());
            EXPECT_EQ(d.dlg.PreviewImage()->m_nWidth, st.width);
        } else {
            EXPECT_EQ(d.dlg.Preview()->Image(), nullptr);
        }
        EXPECT_EQ(d.dlg.ExtensionLabel()->isVisible(), !st.label.isEmpty());
        if (!st.label.isEmpty()) {
            EXPECT_EQ(d.dlg.ExtensionLabel()->text(), st.label);
        }
        if (!st.tool.isEmpty()) {
            ++toolRuns;
            // Has to be an ASSERT before back(), which must not be called on an empty list.
            ASSERT_EQ(tool.Calls().size(), toolRuns);
            EXPECT_EQ(tool.Calls().back(), st.tool);
        }
        EXPECT_EQ(tool.Calls().size(), toolRuns);
        if (st.row == 6)
            d.dlg.grab().save(TestShotPath("export_dlg_preview.png"));
    }
    // The scan of the same name on the main root was left alone; its bitmap would lie here if the
    // tool had been given the wrong model.
    EXPECT_FALSE(QFileInfo::exists(s.root + "/P1/TrdScans/Face_Trd.bmp"));
    EXPECT_TRUE(boxes.calls().empty());

    // A client machine reads a copy in TempDown and throws it away.
    s.cfg.m_nFileType = 1;
    d.loads.clear();
    d.ClickRow(2);
    EXPECT_EQ(d.loads, QStringList{s.tempDown + "/pano2.dcm"});
    // The remembered path is still the original on the storage, although the picture was loaded
    // from the copy.
    EXPECT_EQ(d.dlg.m_strPreviewPath, s.annex + "/P1/20240104/pano2.dcm");
    // The picture stays in memory after its file is gone, so the copy can be deleted as soon as it
    // is loaded; the original has to remain.
    EXPECT_EQ(d.dlg.PreviewImage()->m_nWidth, 64);
    EXPECT_FALSE(QFileInfo::exists(s.tempDown + "/pano2.dcm"));
    EXPECT_TRUE(QFileInfo::exists(s.annex + "/P1/20240104/pano2.dcm"));
    d.dlg.OnBnClickedClose();
}
