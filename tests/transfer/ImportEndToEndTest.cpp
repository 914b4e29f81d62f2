// The import from the patient list's image-management menu in the real main view: the menu, the dialog listing the
// selected patient's stored images, a row's preview, a type change, and the patient panel brought up to date after
// a close with new images.
#include "ImportE2ECommon.h"
#include "ImportTestCommon.h"

#include "AppMessages.h"
#include "AuditLog.h"
#include "CImportImgDlg.h"
#include "ImageManagement.h"
#include "common/ShotPath.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

namespace {
using namespace e2e;

// Runs `drive` on the import dialog once it is shown (its start may run loops of its own before); the hook is gone
// again with the guard.
struct DriveImport {
    bool ran = false;
    std::function<void(CImportImgDlg&)> drive;
    explicit DriveImport(std::function<void(CImportImgDlg&)> d) : drive(std::move(d))
    {
        ImageManagementHooks().beforeImportDialog = [this](CImportImgDlg& dlg) { WhenShown(&dlg); };
    }
    void WhenShown(CImportImgDlg* d)
    {
        QTimer::singleShot(0, d, [this, d] {
            if (!d->isVisible()) {
                WhenShown(d);
                return;
            }
            ran = true;
            drive(*d);
            // Whatever the checks did, the dialog ends.
            if (d->isVisible())
                d->reject();
        });
    }
    ~DriveImport() { ImageManagementHooks().beforeImportDialog = nullptr; }
};

QStringList Column(const CImportImgDlg& dlg, int c)
{
    QStringList out;
    for (int r = 0; r < dlg.RowCount(); ++r)
        out << dlg.Text(r, c);
    return out;
}

void ClickRow(CImportImgDlg& dlg, int row)
{
    QTreeWidget* list = dlg.List();
    const QRect rect = list->visualItemRect(list->topLevelItem(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
}

// A row the input button registered in this run: added while the dialog was open, now stored.
QStringList RegisteredRow(const QString& storage, const QString& state)
{
    QStringList texts(CImportImgDlg::kColumns, QString());
    texts[CImportImgDlg::kColFileName] = QStringLiteral("new.dcm");
    texts[CImportImgDlg::kColState] = state;
    texts[CImportImgDlg::kColStorageNum] = storage;
    texts[CImportImgDlg::kColOrigin] = QStringLiteral("NEW");
    return texts;
}

// Distinct grey levels in the pane: a blank pane has one or two.
int GreyLevels(QWidget* pane)
{
    const QImage shot = pane->grab().toImage().convertToFormat(QImage::Format_Grayscale8);
    QSet<int> levels;
    for (int y = 0; y < shot.height(); y += 3)
        for (int x = 0; x < shot.width(); x += 3)
            levels.insert(qGray(shot.pixel(x, y)));
    return int(levels.size());
}

}  // namespace

TEST(ImportEndToEnd, TheMenusImportListsPreviewsAndRetypesTheSelectedPatientsImages)
{
    EndToEnd e;
    ASSERT_TRUE(e.Build());
    CSelPatForm* form = e.OpenPatientPage("P1");
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(e.bdb.Exec("update patient set PATIENT_MATCH='N' where PATIENT_ID='P1'"));
    RecordBoxes boxes;

    CListCtrlPat* patients = form->PatientList();
    const QPoint local = patients->visualItemRect(patients->topLevelItem(0)).center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, local, patients->viewport()->mapToGlobal(local));
    QApplication::sendEvent(patients->viewport(), &click);
    QMenu* menu = VisibleMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 3);
    EXPECT_EQ(menu->actions()[0]->text(), GetMultiString(14, 5));
    EXPECT_EQ(menu->actions()[1]->text(), GetMultiString(14, 6));
    EXPECT_EQ(menu->actions()[2]->text(), GetMultiString(14, 8));

    const QString pano2 = QDir(e.store.path()).filePath("P1/pano2.dcm");
    DriveImport drive([&](CImportImgDlg& dlg) {
        EXPECT_EQ(dlg.windowTitle(), GetMultiString(4, 0));
        EXPECT_EQ(dlg.GetPatientId(), "P1");
        // The list's record of the row, as the list shows it.
        const PATIENT_TABLE* listed = patients->RecordOfRow(0);
        ASSERT_NE(listed, nullptr);
        ASSERT_FALSE(listed->PATIENT_AGE.isEmpty());
        EXPECT_EQ(dlg.PatientEdit()->text(), "Test Patient / F / " + listed->PATIENT_AGE);
        // The patient's images by type, then date: the panoramas, the intra-oral shots, the camera picture.
        EXPECT_EQ(Column(dlg, CImportImgDlg::kColFileName),
                  (QStringList{"pano1.dcm", "pano2.dcm", "pano3.dcm", "io1.dcm", "io2.dcm", "io3.dcm", "io4.dcm",
                               "io5.dcm", "cam1.dcm"}));
        EXPECT_EQ(Column(dlg, CImportImgDlg::kColNumber),
                  (QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "9"}));
        EXPECT_EQ(Column(dlg, CImportImgDlg::kColState), QStringList(9, "CURRENT"));

        ClickRow(dlg, 1);
        EXPECT_EQ(dlg.m_strPreviewPath, pano2);
        ASSERT_NE(dlg.Preview()->Image(), nullptr);
        EXPECT_GT(GreyLevels(dlg.Preview()), 8) << "the preview pane shows the panorama";
        dlg.grab().save(TestShotPath("import_e2e.png"));

        // Another main type for the clicked row: the user's choice in the first combo.
        QComboBox* types = dlg.TypeCombo();
        int other = -1;
        for (int i = 0; i < types->count() && other < 0; ++i)
            if (const IMAGE_TYPE* t = dlg.TypeOf(types, i); t && t->TYPE_CODE != "03")
                other = i;
        ASSERT_GE(other, 0);
        types->setCurrentIndex(other);
        emit types->activated(other);
        const IMAGE_TYPE* chosen = dlg.TypeOf(dlg.SubTypeCombo(), dlg.SubTypeCombo()->currentIndex());
        ASSERT_NE(chosen, nullptr);
        EXPECT_EQ(dlg.Text(1, CImportImgDlg::kColTypeCode), chosen->TYPE_CODE);
        EXPECT_EQ(dlg.Text(1, CImportImgDlg::kColTypeName), chosen->TYPE_NAME);
        EXPECT_EQ(dlg.Text(1, CImportImgDlg::kColState), "CURRENT");
        EXPECT_EQ(dlg.Text(0, CImportImgDlg::kColTypeCode), "03") << "rows not selected keep their type";

        dlg.Button(CImportImgDlg::IDC_BTN_CLOSE)->click();
    });
    menu->hide();
    menu->actions()[0]->trigger();
    EXPECT_TRUE(drive.ran);
    EXPECT_TRUE(boxes.calls().empty());
    // Nothing was added: the panel and the patient row are left alone.
    EXPECT_EQ(e.bdb.Value("select PATIENT_MATCH from patient where PATIENT_ID='P1'"), "N");
}

TEST(ImportEndToEnd, AfterNewImagesOfThePatientShownHisPageComesBackWithHisRowCurrent)
{
    EndToEnd e;
    ASSERT_TRUE(e.Build());
    CSelPatForm* form = e.OpenPatientPage("P1");
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(e.bdb.Exec("update patient set PATIENT_MATCH='N', MIGRATE_STATE='' where PATIENT_ID='P1'"));
    e.ClickTab(5);
    ASSERT_EQ(e.tabs->CurrentTab(), 5);

    // The dialog is left with Escape: the results are set all the same.
    DriveImport drive([](CImportImgDlg& dlg) {
        dlg.AppendRow(RegisteredRow("2", "CURRENT"));
        QTest::keyClick(dlg.List(), Qt::Key_Escape);
    });
    e.view->OnCommand(ID_IMAGE_IMPORT);
    ASSERT_TRUE(drive.ran);
    ASSERT_TRUE(Settled(e, form));
    EXPECT_EQ(e.tabs->CurrentTab(), 0);
    EXPECT_EQ(e.bdb.Value("select PATIENT_MATCH from patient where PATIENT_ID='P1'"), "Y");
    // Nine images in storage "0" and one elsewhere.
    EXPECT_EQ(e.bdb.Value("select MIGRATE_STATE from patient where PATIENT_ID='P1'"), "P");
    EXPECT_EQ(form->PatientList()->topLevelItem(0)->text(6), "CURRENT");
    EXPECT_TRUE(form->PatientList()->RowShowsMatch(0));
}

TEST(ImportEndToEnd, AnotherSelectedPatientGetsTheMatchOfHisStoredImagesOnly)
{
    struct Case {
        const char* state;    // of the row added while the dialog was open
        const char* match;    // PATIENT_MATCH written
        const char* migrate;  // MIGRATE_STATE written
        const char* shown;    // column 6 of his row
        bool ticked;
    } cases[] = {
        {"CURRENT", "Y", "F", "CURRENT", true},  // registered in storage "2"
        {"NEW", "N", "N", "EXIST", false},       // loaded, never registered: not his image
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        EndToEnd e;
        ASSERT_TRUE(e.Build());
        CSelPatForm* form = OpenWithSecondPatient(e);
        ASSERT_NE(form, nullptr);
        ASSERT_TRUE(e.bdb.Exec("update patient set PATIENT_MATCH=? where PATIENT_ID='P2'",
                               {c.ticked ? "N" : "Y"}));
        form->RefreshPatientMatchStates();
        const int row2 = form->PatientList()->FindRow("P2");
        ASSERT_GE(row2, 0);
        ASSERT_EQ(form->PatientList()->RowShowsMatch(row2), !c.ticked);
        // P2 selected in the list while P1 is the patient shown.
        form->ShowPatientInfo(form->PatientList()->RecordOfRow(form->PatientList()->FindRow("P1")));
        form->PatientList()->SelectOnlyRow(row2);
        ASSERT_EQ(form->CurrentPatientId(), "P1");

        DriveImport drive([&](CImportImgDlg& dlg) {
            EXPECT_EQ(dlg.GetPatientId(), "P2");
            EXPECT_EQ(dlg.RowCount(), 0);
            dlg.AppendRow(RegisteredRow("2", c.state));
            dlg.Button(CImportImgDlg::IDC_BTN_CLOSE)->click();
        });
        e.view->OnCommand(ID_IMAGE_IMPORT);
        ASSERT_TRUE(drive.ran);
        ASSERT_TRUE(Settled(e, form));
        EXPECT_EQ(e.bdb.Value("select PATIENT_MATCH from patient where PATIENT_ID='P2'"), c.match);
        EXPECT_EQ(e.bdb.Value("select MIGRATE_STATE from patient where PATIENT_ID='P2'"), c.migrate);
        const int row = form->PatientList()->FindRow("P2");
        EXPECT_EQ(form->PatientList()->topLevelItem(row)->text(6), c.shown);
        EXPECT_EQ(form->PatientList()->RowShowsMatch(row), c.ticked);
        EXPECT_EQ(form->CurrentPatientId(), "P2") << "the imported patient is shown";
    }
}

// The whole import of new files for the second patient: the menu's command, two pictures chosen, PANORAMA chosen in
// the type combo, Input. The rows are stored (files in the patient's 2D folder, image rows, an audit row) and after
// the close his row in the patient list reads "CURRENT".
TEST(ImportEndToEnd, ChosenPicturesAreTypedRegisteredAndShownAsCurrent)
{
    EndToEnd e;
    ASSERT_TRUE(e.Build());
    CSelPatForm* form = OpenWithSecondPatient(e);
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(e.bdb.Exec("update patient set PATIENT_MATCH='N' where PATIENT_ID='P2'"));
    form->RefreshPatientMatchStates();
    const int row2 = form->PatientList()->FindRow("P2");
    ASSERT_GE(row2, 0);
    form->PatientList()->SelectOnlyRow(row2);
    SetAuditDatabase(e.bdb.tdb.database);
    struct AuditBack {
        ~AuditBack() { SetAuditDatabase(QStringLiteral("virivedoza")); }
    } auditBack;

    QTemporaryDir pictures;
    QStringList chosen;
    for (int i = 0; i < 2; ++i) {
        QImage image(120 + 10 * i, 90, QImage::Format_RGB32);
        image.fill(QColor(30 + 60 * i, 90, 150));
        const QString path = pictures.filePath(QStringLiteral("shot%1.jpg").arg(i));
        ASSERT_TRUE(image.save(path, "JPG"));
        chosen << path;
    }
    Chooser chooser;
    chooser.files = chosen;
    RecordBoxes boxes;

    QStringList states, folders, names;
    DriveImport drive([&](CImportImgDlg& dlg) {
        ASSERT_EQ(dlg.GetPatientId(), "P2");
        ASSERT_EQ(dlg.RowCount(), 0);
        dlg.Button(CImportImgDlg::IDC_BTN_LOAD)->click();
        ASSERT_EQ(dlg.RowCount(), 2);
        EXPECT_EQ(Column(dlg, CImportImgDlg::kColTypeName), (QStringList{"Unknown", "Unknown"}));
        EXPECT_EQ(dlg.SelectedRows(), (std::vector<int>{0, 1}));
        QComboBox* types = dlg.TypeCombo();
        const int pano = types->findText("PANORAMA");
        ASSERT_GE(pano, 0);
        types->setCurrentIndex(pano);
        emit types->activated(pano);
        EXPECT_EQ(Column(dlg, CImportImgDlg::kColTypeName), (QStringList{"PANORAMA", "PANORAMA"}));
        dlg.Button(CImportImgDlg::IDC_BTN_INPUT)->click();
        states = Column(dlg, CImportImgDlg::kColState);
        folders = Column(dlg, CImportImgDlg::kColFolder);
        names = Column(dlg, CImportImgDlg::kColFileName);
        EXPECT_EQ(dlg.m_arrImageRecords.size(), 2u);
        dlg.Button(CImportImgDlg::IDC_BTN_CLOSE)->click();
    });
    e.view->OnCommand(ID_IMAGE_IMPORT);
    ASSERT_TRUE(drive.ran);
    ASSERT_TRUE(Settled(e, form));
    for (const auto& call : boxes.calls())
        ADD_FAILURE() << "unexpected box: " << call.text.toStdString();
    ASSERT_EQ(chooser.filters.size(), 1);
    EXPECT_TRUE(chooser.filters[0].startsWith("Image File (bmp,jpg,tif,gif)|")) << chooser.filters[0].toStdString();

    EXPECT_EQ(states, (QStringList{"CURRENT", "CURRENT"}));
    const QString today = QDate::currentDate().toString("yyyyMMdd");
    ASSERT_EQ(folders.size(), 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(folders[i], "P2\\" + today + "\\MULTI_2D\\");
        EXPECT_TRUE(QFileInfo(QDir(e.store.path()).filePath("P2/" + today + "/MULTI_2D/" + names[i])).isFile());
        EXPECT_EQ(e.bdb.Value("select concat(TYPE_CODE, '/', MODALITY, '/', FILE_PATH) from image where FILE_NAME=?",
                              {names[i]}),
                  "03/PX/" + folders[i]);
    }
    EXPECT_EQ(e.bdb.Value("select count(*) from image where PATIENT_ID='P2'"), "2");
    EXPECT_EQ(e.bdb.Value("select PATIENT_MATCH from patient where PATIENT_ID='P2'"), "Y");
    EXPECT_EQ(e.bdb.Value("select count(*) from log where action_type='17' and contents like '%(object_id : P2)'"),
              "1");
    const int row = form->PatientList()->FindRow("P2");
    ASSERT_GE(row, 0);
    EXPECT_EQ(form->PatientList()->topLevelItem(row)->text(6), "CURRENT");
}

// The import with nobody selected in the patient list: CT slices chosen in the open dialog make their patient, who
// is stored, listed and selected; the dialog opens with the series copied into a CT3D folder of its own and
// registered. Deleting it there (the Delete key, Yes) archives its row and removes its slices.
TEST(ImportEndToEnd, CtSlicesOfAnUnknownPatientMakeHimAndAreImportedThenDeletedFromTheDialog)
{
    EndToEnd e;
    ASSERT_TRUE(e.Build());
    CSelPatForm* form = OpenWithSecondPatient(e);
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(form->PatientList()->selectedItems().isEmpty());
    SetAuditDatabase(e.bdb.tdb.database);
    struct AuditBack {
        ~AuditBack() { SetAuditDatabase(QStringLiteral("virivedoza")); }
    } auditBack;

    QTemporaryDir source;
    const QStringList made = MakeCtSlices(
        source.path(), {{"a1.dcm", "1.2.60.1"}, {"a2.dcm", "1.2.60.1"}, {"b1.dcm", "1.2.60.9"}, {"a3.dcm", "1.2.60.1"}},
        {"PatientID=N77", "PatientName=KIM^NEWCOMER", "PatientSex=F", "PatientBirthDate=19800214"});
    ASSERT_EQ(made.size(), 4);
    // The other study's slice lies in the folder, not chosen.
    const QStringList chosen{made[0], made[1], made[3]};
    Chooser chooser;
    chooser.files = chosen;
    RecordBoxes boxes(IDYES);

    const QString today = QDate::currentDate().toString("yyyyMMdd");
    QString stamp, folder, uid;
    QStringList slicesStored;
    int rowsAfterDelete = -1;
    DriveImport drive([&](CImportImgDlg& dlg) {
        ASSERT_EQ(dlg.GetPatientId(), "N77");
        ASSERT_EQ(dlg.RowCount(), 1);
        EXPECT_EQ(dlg.Text(0, CImportImgDlg::kColState), "CURRENT");
        EXPECT_EQ(dlg.Text(0, CImportImgDlg::kColTypeName), "CT_3D");
        EXPECT_EQ(dlg.Text(0, CImportImgDlg::kColImageNum), "3");
        stamp = dlg.Text(0, CImportImgDlg::kColFileName);
        folder = dlg.Text(0, CImportImgDlg::kColFolder);
        uid = dlg.Text(0, CImportImgDlg::kColSopInstanceUid);
        EXPECT_TRUE(QRegularExpression("^N77\\\\" + today + "\\\\CT3D\\\\[0-9]{6}\\\\$").match(folder).hasMatch())
            << folder.toStdString();
        const QString local = QDir(e.store.path()).filePath(QString(folder).replace('\\', '/'));
        slicesStored = QDir(local).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        for (QString& s : slicesStored)
            s = local + s;

        dlg.grab().save(TestShotPath("import_new_patient_ct.png"));
        dlg.List()->setFocus();
        dlg.List()->topLevelItem(0)->setSelected(true);
        QTest::keyClick(dlg.List(), Qt::Key_Delete);
        rowsAfterDelete = dlg.RowCount();
        dlg.Button(CImportImgDlg::IDC_BTN_CLOSE)->click();
    });
    e.view->OnCommand(ID_IMAGE_IMPORT);
    ASSERT_TRUE(drive.ran);
    ASSERT_TRUE(Settled(e, form));
    EXPECT_EQ(chooser.filters, QStringList{"Dicom File (dcm)|*.dcm|"});
    EXPECT_EQ(e.view->m_arrPendingDicomFiles, chosen);

    // The patient, stored once from the last file's header.
    EXPECT_EQ(e.bdb.Value("select concat(PATIENT_NAME, '/', PATIENT_SEX, '/', PATIENT_BIRTH_DATE, '/', MIGRATE_STATE) "
                          "from patient where PATIENT_ID='N77'"),
              "KIM^NEWCOMER/F/19800214/N");
    EXPECT_EQ(e.bdb.Value("select INPUT_DATE from patient where PATIENT_ID='N77'"), today);
    CListCtrlPat* list = form->PatientList();
    const int row = list->FindRow("N77");
    ASSERT_GE(row, 0);
    EXPECT_TRUE(list->topLevelItem(row)->isSelected());

    // Imported: the reference study only, three slices; then deleted from the dialog.
    ASSERT_FALSE(stamp.isEmpty());
    EXPECT_EQ(slicesStored.size(), 3);
    EXPECT_EQ(rowsAfterDelete, 0);
    for (const QString& s : slicesStored)
        EXPECT_FALSE(QFileInfo::exists(s)) << s.toStdString();
    EXPECT_EQ(e.bdb.Value("select count(*) from image where PATIENT_ID='N77'"), "0");
    EXPECT_EQ(e.bdb.Value("select concat(FILE_NAME, '/', IMAGE_NUM, '/', TYPE_CODE) from deleteimage "
                          "where SOPINSTANCE_UID=?",
                          {uid}),
              stamp + "/3/01");
    EXPECT_EQ(e.bdb.Value("select count(*) from log where action_type='15' and contents like '%(object_id : N77)'"),
              "1");
    // The one question asked: whether to delete the CT.
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, GetMultiString(20, 33));
}
