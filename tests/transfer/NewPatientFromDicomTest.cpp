// The import with no patient selected: the patient row written from a DICOM file's header (once), the patient
// panel brought to that patient, the chosen files handed to the import dialog, and the dialog's take-over of them
// (a CT series into a time folder of its own and registered, other files as rows to type).
#include "ImportE2ECommon.h"
#include "ImportTestCommon.h"

#include "AppMessages.h"
#include "ImageManagement.h"
#include "NewPatientFromDicom.h"
#include "common/DcmDumpTags.h"

#include <QDate>
#include <QRegularExpression>
#include <QTimer>

namespace {

QString Today() { return QDate::currentDate().toString(QStringLiteral("yyyyMMdd")); }

const char* const kInsertedColumns[] = {
    "PATIENT_APPLYNO", "PATIENT_ID",     "PATIENT_NAME",     "PATIENT_ENAME", "PATIENT_SEX",    "PATIENT_AGE",
    "PATIENT_BIRTH_DATE", "PATIENT_ADDR", "PATIENT_PID",    "PATIENT_IPDOPD", "PATIENT_DOCTOR", "PATIENT_PHON1",
    "PATIENT_PHON2",   "PATIENT_EXAMNAME", "INPUT_DTTM",    "LAST_STUDY_DTTM", "INPUT_DATE",    "MIGRATE_STATE"};

// The eighteen written columns of a patient row, one text.
QString Inserted(SchemaDb& db, const QString& id)
{
    QStringList cols;
    for (const char* c : kInsertedColumns)
        cols << QStringLiteral("COALESCE(CAST(%1 AS CHAR), '<null>')").arg(QLatin1String(c));
    return db.Value(QStringLiteral("SELECT CONCAT_WS('|', %1) FROM patient WHERE PATIENT_ID = ?")
                        .arg(cols.join(QStringLiteral(", "))),
                    {id});
}

// A trigger of the scratch database that refuses rows of table on event, with message. Made over the native link:
// the ODBC driver would split the body at its semicolons.
::testing::AssertionResult Refuse(TestDb& tdb, const char* table, const char* message)
{
    CDBConnection native(DB_KIND_MYSQL);
    if (!tdb.Connect(native))
        return ::testing::AssertionFailure() << "no native link";
    if (!native.Execute(QStringLiteral("CREATE TRIGGER refuse_%1 BEFORE INSERT ON %1 FOR EACH ROW "
                                       "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = '%2'")
                            .arg(QLatin1String(table), QLatin1String(message))))
        return ::testing::AssertionFailure() << native.GetDBErrorText().toStdString();
    return ::testing::AssertionSuccess();
}

// The chooser stand-in hands over the given files; the import dialog, once open, is looked at and closed.
struct NoPatientImport {
    QStringList files;
    QStringList filters;
    int dialogs = 0;
    QString dialogPatient;
    QStringList handedFiles;
    QStringList rowTypes, rowStates;

    NoPatientImport()
    {
        SetImportFileChooser([this](QWidget*, const QString& filter) {
            filters << filter;
            return files;
        });
        ImageManagementHooks().beforeImportDialog = [this](CImportImgDlg& dlg) {
            ++dialogs;
            dialogPatient = dlg.m_patient.PATIENT_ID;
            if (dlg.m_pPendingDicomFiles)
                handedFiles = *dlg.m_pPendingDicomFiles;
            QTimer::singleShot(0, &dlg, [this, d = &dlg] {
                for (int r = 0; r < d->RowCount(); ++r) {
                    rowTypes << d->Text(r, CImportImgDlg::kColTypeName);
                    rowStates << d->Text(r, CImportImgDlg::kColState);
                }
                d->reject();
            });
        };
    }
    ~NoPatientImport()
    {
        ImageManagementHooks().beforeImportDialog = nullptr;
        SetImportFileChooser(nullptr);
    }
};

} // namespace

// The eighteen columns of a new patient from the record, the sex by its first letter, INPUT_DTTM and LAST_STUDY_DTTM
// the same moment; a second record of the same ID writes nothing.
TEST(NewPatientFromDicom, InsertPatientIfAbsentWritesTheRecordOnce)
{
    SchemaDb db;
    ASSERT_TRUE(db.ready) << db.tdb.error.toStdString();
    const QDateTime now(QDate(2025, 3, 4), QTime(5, 6, 7));
    struct Case {
        const char* id;
        const char* sex;
        const char* written;
    } cases[] = {{"N1", "Female", "F"}, {"N2", "", ""}, {"N3", "M", "M"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        PATIENT_TABLE p;
        p.PATIENT_APPLYNO = "A-7";
        p.PATIENT_ID = c.id;
        p.PATIENT_NAME = QString::fromUtf8("홍길동");
        p.PATIENT_ENAME = "HONG^GILDONG";
        p.PATIENT_SEX = c.sex;
        p.PATIENT_AGE = "34";
        p.PATIENT_BIRTH_DATE = "19910203";
        p.PATIENT_ADDR = "Seoul";
        p.PATIENT_PID = "910203-1";
        p.PATIENT_IPDOPD = "I";
        p.PATIENT_DOCTOR = "Dr. Lee";
        p.PATIENT_PHON1 = "010-1";
        p.PATIENT_PHON2 = "02-2";
        p.PATIENT_EXAMNAME = "pano";
        QString statement, error;
        ASSERT_EQ(InsertPatientIfAbsent(db.db, p, now, &statement, &error), PatientInsert::Inserted)
            << error.toStdString();
        const QString expected = QStringList{"A-7", c.id, QString::fromUtf8("홍길동"), "HONG^GILDONG", c.written, "34",
                                             "19910203", "Seoul", "910203-1", "I", "Dr. Lee", "010-1", "02-2", "pano",
                                             "2025-03-04 05:06:07", "2025-03-04 05:06:07", "20250304", "N"}
                                     .join('|');
        EXPECT_EQ(Inserted(db, c.id), expected);

        // The same ID again, from another file: the stored row stays as it was.
        p.PATIENT_NAME = "SOMEONE^ELSE";
        EXPECT_EQ(InsertPatientIfAbsent(db.db, p, now.addDays(1), &statement, &error), PatientInsert::Existed);
        EXPECT_EQ(db.Count("SELECT * FROM patient WHERE PATIENT_ID = ?", {c.id}), 1);
        EXPECT_EQ(Inserted(db, c.id), expected);
    }

    // A refused insert is a failure with the server's reason and the statement for the log.
    ASSERT_TRUE(Refuse(db.tdb, "patient", "no new patients"));
    PATIENT_TABLE p;
    p.PATIENT_ID = "N4";
    QString statement, error;
    EXPECT_EQ(InsertPatientIfAbsent(db.db, p, now, &statement, &error), PatientInsert::Failed);
    EXPECT_TRUE(error.contains("no new patients")) << error.toStdString();
    EXPECT_TRUE(statement.startsWith("INSERT INTO patient")) << statement.toStdString();
    EXPECT_EQ(db.Count("SELECT * FROM patient WHERE PATIENT_ID = 'N4'"), 0);
}

// The import with nobody selected in the real main view: three chosen files are all handed to the dialog and the
// patient comes from the third (stored, listed, selected); a chart number that exists keeps its row while the
// panel's row shows the file's record.
TEST(NewPatientFromDicom, TheImportWithNobodySelectedMakesThePatientOfTheLastChosenFile)
{
    struct Case {
        const char* name;
        const char* id;       // of the third file
        bool inserted;        // a new patient row
    } cases[] = {{"new chart number", "NEWP", true}, {"existing chart number", "P2", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::EndToEnd e;
        ASSERT_TRUE(e.Build());
        CSelPatForm* form = OpenWithSecondPatient(e);
        ASSERT_NE(form, nullptr);
        CListCtrlPat* list = form->PatientList();
        ASSERT_EQ(list->GetSelectedPatient(), 0);
        const QString storedP2 = e.bdb.Value("SELECT PATIENT_NAME FROM patient WHERE PATIENT_ID = 'P2'");

        QTemporaryDir src;
        NoPatientImport run;
        run.files = {src.filePath("a.dcm"), src.filePath("b.dcm"), src.filePath("c.dcm")};
        ASSERT_TRUE(MakeDicomSource(run.files[0], {"PatientID=OTHER1", "PatientName=FIRST^FILE"}));
        ASSERT_TRUE(MakeDicomSource(run.files[1], {"PatientID=OTHER2", "PatientName=SECOND^FILE"}));
        ASSERT_TRUE(MakeDicomSource(run.files[2], {QStringLiteral("PatientID=") + c.id, "PatientName=THIRD^FILE",
                                                   "PatientBirthDate=19800102", "PatientSex=F", "PatientAge=044Y"}));
        PATIENT_TABLE fromFile;
        ASSERT_TRUE(PatientFromDicomFile(run.files[2], &fromFile));
        EXPECT_EQ(fromFile.PATIENT_ID, c.id);
        EXPECT_TRUE(fromFile.PATIENT_NAME.contains("THIRD")) << fromFile.PATIENT_NAME.toStdString();
        EXPECT_EQ(fromFile.PATIENT_BIRTH_DATE, "19800102");
        EXPECT_EQ(fromFile.PATIENT_SEX, "F");

        RecordBoxes boxes;
        e.view->OnCommand(ID_IMAGE_IMPORT);
        EXPECT_TRUE(boxes.calls().empty()) << boxes.calls()[0].text.toStdString();
        EXPECT_EQ(run.filters, QStringList{"Dicom File (dcm)|*.dcm|"});
        EXPECT_EQ(e.view->m_arrPendingDicomFiles, run.files);
        ASSERT_EQ(run.dialogs, 1);
        EXPECT_EQ(run.dialogPatient, c.id);
        EXPECT_EQ(run.handedFiles, run.files);
        // Not a CT series: the dialog opened with the three files as rows to type.
        EXPECT_EQ(run.rowTypes.mid(run.rowTypes.size() - 3), QStringList(3, "Unknown"));
        EXPECT_EQ(run.rowStates.mid(run.rowStates.size() - 3), QStringList(3, "NEW"));

        EXPECT_EQ(e.bdb.Count("SELECT * FROM patient WHERE PATIENT_ID = ?", {c.id}), 1);
        if (c.inserted) {
            EXPECT_EQ(e.bdb.Value("SELECT PATIENT_NAME FROM patient WHERE PATIENT_ID = ?", {c.id}),
                      fromFile.PATIENT_NAME);
            EXPECT_EQ(e.bdb.Value("SELECT PATIENT_BIRTH_DATE FROM patient WHERE PATIENT_ID = ?", {c.id}), "19800102");
            EXPECT_EQ(e.bdb.Value("SELECT PATIENT_SEX FROM patient WHERE PATIENT_ID = ?", {c.id}), "F");
            EXPECT_EQ(e.bdb.Value("SELECT INPUT_DATE FROM patient WHERE PATIENT_ID = ?", {c.id}), Today());
        } else {
            EXPECT_EQ(e.bdb.Value("SELECT PATIENT_NAME FROM patient WHERE PATIENT_ID = 'P2'"), storedP2);
        }
        const int row = list->FindRow(c.id);
        ASSERT_GE(row, 0);
        EXPECT_EQ(list->GetSelectedPatient(), 1);
        EXPECT_TRUE(list->topLevelItem(row)->isSelected());
        ASSERT_NE(list->RecordOfRow(row), nullptr);
        EXPECT_EQ(list->RecordOfRow(row)->PATIENT_NAME, fromFile.PATIENT_NAME);
    }
}

// The last chosen file not loading, a file naming no Patient ID, or a patient row the database refuses: no patient
// is made, a message says why, and the import ends before its dialog.
TEST(NewPatientFromDicom, NoPatientAndNoDialogWhenTheLastFileCannotGiveOne)
{
    enum class Fault { NotLoading, NoPatientId, UnsafePatientId, InsertRefused };
    struct Case {
        const char* name;
        Fault fault;
    } cases[] = {{"last file not loading", Fault::NotLoading},
                 {"empty Patient ID", Fault::NoPatientId},
                 {"Patient ID that is no folder name", Fault::UnsafePatientId},
                 {"insert refused", Fault::InsertRefused}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::EndToEnd e;
        ASSERT_TRUE(e.Build());
        CSelPatForm* form = OpenWithSecondPatient(e);
        ASSERT_NE(form, nullptr);
        CListCtrlPat* list = form->PatientList();
        const int listed = list->topLevelItemCount();
        const int patients = e.bdb.Count("SELECT * FROM patient");

        QTemporaryDir src;
        NoPatientImport run;
        run.files = {src.filePath("first.dcm"), src.filePath("last.dcm")};
        ASSERT_TRUE(MakeDicomSource(run.files[0], {"PatientID=FIRSTONE"}));
        switch (c.fault) {
        case Fault::NotLoading:
            WriteFile(run.files[1], "no DICOM data here");
            break;
        case Fault::NoPatientId:
            ASSERT_TRUE(MakeDicomSource(run.files[1], {"PatientName=NO^ID"}));
            break;
        case Fault::UnsafePatientId:
            ASSERT_TRUE(MakeDicomSource(run.files[1], {"PatientID=../up"}));
            break;
        case Fault::InsertRefused:
            ASSERT_TRUE(MakeDicomSource(run.files[1], {"PatientID=REFUSED"}));
            ASSERT_TRUE(Refuse(e.bdb.tdb, "patient", "patients are closed"));
            break;
        }

        RecordBoxes boxes;
        e.view->OnCommand(ID_IMAGE_IMPORT);
        EXPECT_EQ(run.dialogs, 0);
        ASSERT_EQ(boxes.calls().size(), 1u);
        const tz::MessageBoxCall box = boxes.calls()[0];
        switch (c.fault) {
        case Fault::NotLoading:
            EXPECT_TRUE(box.text.contains(run.files[1])) << box.text.toStdString();
            break;
        case Fault::NoPatientId:
            EXPECT_EQ(box.text, GetMultiString(19, 19));
            EXPECT_EQ(box.caption, GetMultiString(19, 20));
            break;
        case Fault::UnsafePatientId:
            EXPECT_EQ(box.text, GetMultiString(19, 39) + "../up");
            EXPECT_EQ(box.caption, GetMultiString(19, 20));
            break;
        case Fault::InsertRefused:
            EXPECT_EQ(box.text, GetMultiString(20, 82) + "patients are closed");
            EXPECT_EQ(box.caption, GetMultiString(20, 22));
            break;
        }
        EXPECT_EQ(e.bdb.Count("SELECT * FROM patient"), patients);
        EXPECT_EQ(list->topLevelItemCount(), listed);
        EXPECT_EQ(list->GetSelectedPatient(), 0);
        EXPECT_EQ(list->FindRow("FIRSTONE"), -1);
    }
}

// The dialog takes over a chosen CT series: the slices of the first file's study (not those of another study in the
// same folder) are copied into <ID>/<date>/CT3D/<HHMMSS>/, numbered without gaps, and registered at once as one row
// numbered after the stored ones.
TEST(NewPatientFromDicom, TheDialogCopiesTheChosenCtStudyIntoATimeFolderAndRegistersIt)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    AuditInScratch audit(s);
    ASSERT_TRUE(s.Dicom(s.root, "P1/a.dcm"));
    ASSERT_TRUE(s.Add(ImportStore::Image("P1", "1.2.3.1", "P1\\", "a.dcm", "05", "00", "20240101")));

    const QString src = s.work.filePath("ct");
    const QStringList files = MakeCtSlices(src,
                                           {{"s01.dcm", "1.2.50.1"}, {"s02.dcm", "1.2.50.2"}, {"s03.dcm", "1.2.50.1"},
                                            {"s04.dcm", "1.2.50.2"}, {"s05.dcm", "1.2.50.1"}},
                                           {"PatientID=P1", "PatientName=HONG^GILDONG"});
    ASSERT_EQ(files.size(), 5);
    QStringList pending{files[0]};
    ImportDialog d(s);
    d.dlg.m_pPendingDicomFiles = &pending;
    RecordBoxes boxes;
    ASSERT_TRUE(d.Show());
    EXPECT_TRUE(boxes.calls().empty()) << boxes.calls()[0].text.toStdString();
    ASSERT_EQ(d.dlg.RowCount(), 2);
    EXPECT_EQ(d.dlg.Text(1, CImportImgDlg::kColNumber), "2");
    EXPECT_EQ(d.dlg.Text(1, CImportImgDlg::kColTypeName), "CT_3D");
    EXPECT_EQ(d.dlg.Text(1, CImportImgDlg::kColState), "CURRENT");
    EXPECT_EQ(d.dlg.Text(1, CImportImgDlg::kColImageNum), "3");
    const QString stamp = d.dlg.Text(1, CImportImgDlg::kColFileName);
    EXPECT_TRUE(stamp.startsWith(Today())) << stamp.toStdString();
    const QString folder = d.dlg.Text(1, CImportImgDlg::kColFolder);
    const QRegularExpressionMatch m =
        QRegularExpression("^P1\\\\" + Today() + "\\\\CT3D\\\\([0-2][0-9][0-5][0-9][0-5][0-9])\\\\$").match(folder);
    ASSERT_TRUE(m.hasMatch()) << folder.toStdString();
    const QString timeFolder = s.root + "/P1/" + Today() + "/CT3D/" + m.captured(1);
    EXPECT_EQ(QDir(timeFolder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{stamp + "_0000.dcm", stamp + "_0001.dcm", stamp + "_0002.dcm"}));
    EXPECT_EQ(QDir(s.root + "/P1/" + Today() + "/CT3D").entryList(QDir::Files), QStringList())
        << "nothing beside the time folder";
    EXPECT_EQ(QDir::cleanPath(d.dlg.m_strCT3DFolder), QDir::cleanPath(timeFolder));
    EXPECT_EQ(d.dlg.m_strImportStamp, stamp);
    for (int n = 0; n < 3; ++n) {
        const auto tags = DumpTags(timeFolder + QStringLiteral("/%1_%2.dcm").arg(stamp).arg(n, 4, 10, QChar('0')));
        ASSERT_TRUE(tags.count("(0020,000d)")) << n;
        EXPECT_TRUE(tags.at("(0020,000d)").contains("[1.2.50.1]")) << n;
    }
    EXPECT_EQ(s.sdb.Value("SELECT IMAGE_NUM FROM image WHERE FILE_NAME = ?", {stamp}), "3");
    EXPECT_EQ(s.sdb.Value("SELECT FILE_PATH FROM image WHERE FILE_NAME = ?", {stamp}), folder);
    EXPECT_EQ(s.sdb.Value("SELECT TYPE_CODE FROM image WHERE FILE_NAME = ?", {stamp}), "01");
    for (const QString& f : files)
        EXPECT_TRUE(QFileInfo::exists(f)) << "the chosen files stay: " << f.toStdString();
    EXPECT_TRUE(d.dlg.m_bImagesChanged);
}

// Modality "ct" in small letters is no CT series: each chosen file becomes a selected "Unknown" row after the stored
// ones, and the type combos are ready for the user's choice; nothing is copied or stored.
TEST(NewPatientFromDicom, ASmallLetterCtModalityGivesRowsToType)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    ASSERT_TRUE(s.Dicom(s.root, "P1/a.dcm"));
    ASSERT_TRUE(s.Add(ImportStore::Image("P1", "1.2.3.1", "P1\\", "a.dcm", "05", "00", "20240101")));
    const QStringList pending{s.work.filePath("x1.dcm"), s.work.filePath("x2.dcm")};
    ASSERT_TRUE(MakeDicomSource(pending[0], {"PatientID=P1", "Modality=ct", "StudyInstanceUID=1.2.60"}));
    ASSERT_TRUE(MakeDicomSource(pending[1], {"PatientID=P1", "Modality=CT", "StudyInstanceUID=1.2.60"}));
    QStringList handed = pending;
    ImportDialog d(s);
    d.dlg.m_pPendingDicomFiles = &handed;
    RecordBoxes boxes;
    ASSERT_TRUE(d.Show());
    EXPECT_TRUE(boxes.calls().empty());
    ASSERT_EQ(d.dlg.RowCount(), 3);
    const QString folder = QFileInfo(pending[0]).absolutePath();
    for (int i = 0; i < 2; ++i) {
        QStringList expected = ImportDialog::LoadedRow(folder, QFileInfo(pending[i]).fileName());
        expected[CImportImgDlg::kColNumber] = QString::number(i + 2);
        expected[CImportImgDlg::kColTypeIndex] = "0";
        EXPECT_EQ(d.RowTexts(i + 1), expected) << i;
        EXPECT_TRUE(d.dlg.List()->topLevelItem(i + 1)->isSelected()) << i;
    }
    EXPECT_FALSE(d.dlg.List()->topLevelItem(0)->isSelected());
    EXPECT_TRUE(d.dlg.TypeCombo()->isEnabled());
    EXPECT_EQ(ImportDialog::Items(d.dlg.TypeCombo()),
              (QStringList{"PANORAMA", "CEPHALO", "INTRA_ORAL", "CAMERA", "PANO_TMJ", "3D_FACE"}));
    EXPECT_EQ(handed, pending);
    EXPECT_FALSE(QFileInfo::exists(s.root + "/P1/" + Today()));
    EXPECT_EQ(s.sdb.Count("SELECT * FROM image"), 1);
}
