// The import dialog's load and input buttons: the files a stand-in chooser hands over become list rows, another
// patient's DICOM file asks first, a CT folder is copied into the store and registered, and an input run writes its
// audit row.
#include "ImportTestCommon.h"

#include "AppConfig.h"
#include "AuditLog.h"
#include "IniFile.h"
#include "LoginSession.h"
#include "common/DcmDumpTags.h"

#include <QApplication>
#include <QDate>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

namespace {

// Clicks a button of the warning once it is up; the dialog ends on its own after a while whatever happens.
void AnswerWarning(bool add, bool* shown)
{
    QTimer::singleShot(0, [add, shown] {
        auto* w = qobject_cast<ImportCT3Dwarning*>(QApplication::activeModalWidget());
        if (!w)
            return;
        *shown = true;
        QTest::mouseClick(add ? w->OverwriteButton() : w->CancelButton(), Qt::LeftButton);
    });
}

// The audit database pointed at the scratch database while it lives.
struct ScratchAudit {
    explicit ScratchAudit(ImportStore& s)
    {
        SetAuditDatabase(s.sdb.tdb.database);
        SetLoginSession("doc", "N");
        WritePrivateProfileString("Login", "use_auto_logout", "0", GetMainIniPath());
    }
    ~ScratchAudit()
    {
        SetAuditDatabase("virivedoza");
        ClearLoginSession();
    }
};

QString Today() { return QDate::currentDate().toString(QStringLiteral("yyyyMMdd")); }

} // namespace

// Three pictures become three selected "Unknown" rows numbered after the last row; the type combo offers the 2D main
// types and the sub-type combo the entries of code "00".
TEST(ImportLoad, PicturesBecomeUnknownRowsAfterTheLast)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    ASSERT_TRUE(s.Dicom(s.root, "P1/a.dcm"));
    ASSERT_TRUE(s.Add(ImportStore::Image("P1", "1.2.3.1", "P1\\", "a.dcm", "03", "00", "20240101")));
    ImportDialog d(s);
    ASSERT_TRUE(d.Show());
    ASSERT_EQ(d.dlg.RowCount(), 1);
    Chooser chooser;
    for (const char* n : {"one.bmp", "two.jpg", "three.tif"}) {
        ASSERT_TRUE(MakePicture(s.work.filePath(n), 30, 20));
        chooser.files << s.work.filePath(n);
    }
    RecordBoxes boxes;
    d.dlg.Button(CImportImgDlg::IDC_BTN_LOAD)->click();
    EXPECT_TRUE(boxes.calls().empty());
    ASSERT_EQ(chooser.filters.size(), 1);
    EXPECT_TRUE(chooser.filters[0].contains("*.bmp;*.jpg")) << chooser.filters[0].toStdString();
    ASSERT_EQ(d.dlg.RowCount(), 4);
    const QString folder = QFileInfo(s.work.filePath("x")).absolutePath();
    const char* names[] = {"one.bmp", "two.jpg", "three.tif"};
    for (int i = 0; i < 3; ++i) {
        QStringList expected = ImportDialog::LoadedRow(folder, names[i]);
        expected[CImportImgDlg::kColNumber] = QString::number(i + 2);
        expected[CImportImgDlg::kColTypeIndex] = "0";
        EXPECT_EQ(d.RowTexts(i + 1), expected) << i;
        EXPECT_TRUE(d.dlg.List()->topLevelItem(i + 1)->isSelected());
    }
    EXPECT_FALSE(d.dlg.List()->topLevelItem(0)->isSelected());
    EXPECT_EQ(ImportDialog::Items(d.dlg.TypeCombo()),
              (QStringList{"PANORAMA", "CEPHALO", "INTRA_ORAL", "CAMERA", "PANO_TMJ", "3D_FACE"}));
    // The sub-types of code "00": the fixture has none, so nothing to choose there yet.
    EXPECT_EQ(ImportDialog::Items(d.dlg.SubTypeCombo()), QStringList());
    EXPECT_FALSE(d.dlg.SubTypeCombo()->isEnabled());
}

// A DICOM file of another patient asks first; "CLOSE" adds no row, "ADD" adds all chosen files.
TEST(ImportLoad, AnotherPatientsDicomFileAsksFirst)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    WritePrivateProfileString("LOCAL", "LANGUAGE(KOREA,JAPAN,USA,RUSSIA)", "USA", GetMainIniPath());
    ImportDialog d(s);
    ASSERT_TRUE(d.Show());
    Chooser chooser;
    ASSERT_TRUE(MakePicture(s.work.filePath("pic.bmp"), 20, 20));
    ASSERT_TRUE(MakeDicomSource(s.work.filePath("own.dcm"), {"PatientID=P1"}));
    ASSERT_TRUE(MakeDicomSource(s.work.filePath("other.dcm"), {"PatientID=SOMEONE"}));
    // The other patient's file is not the first: every DICOM file is checked.
    chooser.files = {s.work.filePath("pic.bmp"), s.work.filePath("other.dcm"), s.work.filePath("own.dcm")};
    RecordBoxes boxes;
    for (const bool add : {false, true}) {
        SCOPED_TRACE(add ? "ADD" : "CLOSE");
        bool shown = false;
        AnswerWarning(add, &shown);
        d.dlg.Button(CImportImgDlg::IDC_BTN_LOAD)->click();
        EXPECT_TRUE(shown);
        EXPECT_EQ(d.dlg.RowCount(), add ? 3 : 0);
    }
    EXPECT_TRUE(boxes.calls().empty());

    // Only own files: no question.
    chooser.files = {s.work.filePath("own.dcm")};
    bool shown = false;
    AnswerWarning(false, &shown);
    d.dlg.Button(CImportImgDlg::IDC_BTN_LOAD)->click();
    EXPECT_FALSE(shown);
    EXPECT_EQ(d.dlg.RowCount(), 4);
    QApplication::processEvents();
}

// With CT_3D chosen the chooser offers DICOM files only; a folder of two studies becomes one CT row of the reference
// study, copied without gaps and registered at once.
TEST(ImportLoad, ACtFolderBecomesOneRegisteredRowOfTheReferenceStudy)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    ScratchAudit audit(s);
    ImportDialog d(s);
    ASSERT_TRUE(d.Show());
    d.dlg.Radio(CImportImgDlg::IDC_RADIO_3D)->click();
    const int ct = d.dlg.TypeCombo()->findText("CT_3D");
    ASSERT_GE(ct, 0);
    d.dlg.TypeCombo()->setCurrentIndex(ct);

    const QStringList files = MakeCtSlices(s.work.filePath("ct"),
                                           {{"s01.dcm", "1.2.50.1"}, {"s02.dcm", "1.2.50.2"}, {"s03.dcm", "1.2.50.1"},
                                            {"s04.dcm", "1.2.50.2"}, {"s05.dcm", "1.2.50.1"}},
                                           {"PatientID=P1", "PatientName=HONG^GILDONG"});
    ASSERT_EQ(files.size(), 5);
    Chooser chooser;
    chooser.files = files;  // the last, s05, is of study .1
    RecordBoxes boxes;
    d.dlg.Button(CImportImgDlg::IDC_BTN_LOAD)->click();
    EXPECT_EQ(chooser.filters, QStringList{"Dicom File (dcm)|*.dcm|"});
    ASSERT_EQ(d.dlg.RowCount(), 1) << (boxes.calls().empty() ? "" : boxes.calls()[0].text.toStdString());
    EXPECT_EQ(d.dlg.Text(0, CImportImgDlg::kColState), "CURRENT");
    EXPECT_EQ(d.dlg.Text(0, CImportImgDlg::kColTypeName), "CT_3D");
    EXPECT_EQ(d.dlg.Text(0, CImportImgDlg::kColImageNum), "3");
    const QString stamp = d.dlg.Text(0, CImportImgDlg::kColFileName);
    const QString folder = s.root + "/P1/" + Today() + "/CT3D";
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{stamp + "_0000.dcm", stamp + "_0001.dcm", stamp + "_0002.dcm"}));
    for (int n = 0; n < 3; ++n) {
        const auto tags = DumpTags(folder + QStringLiteral("/%1_%2.dcm").arg(stamp).arg(n, 4, 10, QChar('0')));
        ASSERT_TRUE(tags.count("(0020,000d)"));
        EXPECT_TRUE(tags.at("(0020,000d)").contains("[1.2.50.1]")) << n;
    }
    EXPECT_EQ(s.sdb.Value("SELECT IMAGE_NUM FROM image WHERE FILE_NAME = ?", {stamp}), "3");
    EXPECT_EQ(s.sdb.Value("SELECT TYPE_CODE FROM image WHERE FILE_NAME = ?", {stamp}), "01");
    EXPECT_TRUE(boxes.calls().empty()) << boxes.calls()[0].text.toStdString();
}

// The input button registers the new rows and writes one audit row; "No" to the Unknown question stores nothing.
TEST(ImportLoad, InputWritesOneAuditRowAndNoToUnknownStoresNothing)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    ScratchAudit audit(s);
    ASSERT_TRUE(s.sdb.Exec("DELETE FROM log"));
    ImportDialog d(s);
    ASSERT_TRUE(d.Show());
    Chooser chooser;
    ASSERT_TRUE(MakePicture(s.work.filePath("p.bmp"), 20, 20));
    chooser.files = {s.work.filePath("p.bmp")};
    d.dlg.Button(CImportImgDlg::IDC_BTN_LOAD)->click();
    ASSERT_EQ(d.dlg.RowCount(), 1);

    {
        RecordBoxes no(IDNO);
        d.dlg.Button(CImportImgDlg::IDC_BTN_INPUT)->click();
        ASSERT_EQ(no.calls().size(), 1u);
        EXPECT_EQ(no.calls()[0].text, GetMultiString(19, 21));
    }
    EXPECT_EQ(d.dlg.Text(0, CImportImgDlg::kColState), "NEW");
    EXPECT_EQ(s.sdb.Count("SELECT * FROM image"), 0);
    EXPECT_FALSE(QDir(s.root + "/P1").exists());
    EXPECT_EQ(s.sdb.Count("SELECT * FROM log"), 0);

    RecordBoxes yes(IDYES);
    d.dlg.Button(CImportImgDlg::IDC_BTN_INPUT)->click();
    ASSERT_EQ(yes.calls().size(), 1u) << "only the question";
    EXPECT_EQ(d.dlg.Text(0, CImportImgDlg::kColState), "CURRENT");
    EXPECT_EQ(s.sdb.Count("SELECT * FROM image WHERE PATIENT_ID = 'P1'"), 1);
    EXPECT_EQ(d.dlg.m_arrImageRecords.size(), 1u);
    EXPECT_TRUE(d.dlg.m_bImagesChanged);
    EXPECT_EQ(d.dlg.m_patient.PATIENT_MATCH, "Y");
    ASSERT_EQ(s.sdb.Count("SELECT * FROM log"), 1);
    EXPECT_EQ(s.sdb.Value("SELECT action_type FROM log"), "17");
    EXPECT_TRUE(s.sdb.Value("SELECT contents FROM log").startsWith(QString::fromUtf8("영상 가져오기")))
        << s.sdb.Value("SELECT contents FROM log").toStdString();
}
