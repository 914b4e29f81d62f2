// The import dialog's input button clicked by the user: the audit row only for a run that went through its rows,
// stored DICOM files that carry the study date, time and age their rows and the standard say, and pictures filed
// under the run's own study whatever DICOM file came before them. Stored files are read back by dcmdump.
#include "ImportTestCommon.h"

#include "DicomUid.h"
#include "common/DcmDumpTags.h"

#include <QApplication>
#include <QDate>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTimer>

#include <functional>

namespace {

QString Today() { return QDate::currentDate().toString(QStringLiteral("yyyyMMdd")); }

void Click(QAbstractButton* button)
{
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

// The chooser hands over files and the load button is clicked.
void LoadFiles(ImportDialog& d, const QStringList& files)
{
    Chooser chooser;
    chooser.files = files;
    Click(d.dlg.Button(CImportImgDlg::IDC_BTN_LOAD));
}

// The files loaded as new rows, then the input button clicked; the run has ended when it returns.
void LoadAndInput(ImportDialog& d, const QStringList& files)
{
    LoadFiles(d, files);
    ASSERT_EQ(d.dlg.RowCount(), files.size());
    Click(d.dlg.Button(CImportImgDlg::IDC_BTN_INPUT));
}

// The dialog of P1 on screen, its boxes answered Yes, and one input run over the files.
struct InputRun {
    ImportDialog d;
    RecordBoxes boxes{IDYES};
    explicit InputRun(ImportStore& s) : d(s) {}
    bool Go(const QStringList& files)
    {
        if (!d.Show())
            return false;
        LoadAndInput(d, files);
        return !::testing::Test::HasFatalFailure();
    }
};

// The value dcmdump shows for a tag: the bracketed text, "<absent>" without the element, "" when it is empty.
QString DumpValue(const std::map<QString, QString>& tags, const QString& tag)
{
    const auto it = tags.find(tag);
    if (it == tags.end())
        return QStringLiteral("<absent>");
    static const QRegularExpression bracketed(QStringLiteral("\\[([^\\]]*)\\]"));
    const QRegularExpressionMatch m = bracketed.match(it->second.section(QLatin1Char('\n'), 0, 0));
    return m.hasMatch() ? m.captured(1) : QString();
}

// A registered list row: its stored file read back and its image row.
struct StoredRow {
    QString path;
    std::map<QString, QString> tags;
    QString sop;
    QString tag(const char* t) const { return DumpValue(tags, QLatin1String(t)); }
};

StoredRow Stored(ImportStore& s, const ImportDialog& d, int row)
{
    StoredRow out;
    QString rel = d.dlg.Text(row, CImportImgDlg::kColFolder);
    rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    out.path = s.root + QLatin1Char('/') + rel + d.dlg.Text(row, CImportImgDlg::kColFileName);
    out.tags = DumpTags(out.path);
    out.sop = d.dlg.Text(row, CImportImgDlg::kColSopInstanceUid);
    return out;
}

QString RowValue(ImportStore& s, const QString& column, const QString& sop)
{
    return s.sdb.Value(QStringLiteral("SELECT COALESCE(%1, '<null>') FROM image WHERE SOPINSTANCE_UID = ?").arg(column),
                       {sop});
}

// The listed elements erased from the file by dcmodify (absent ones are no error).
bool Erase(const QString& path, const QStringList& tags)
{
    for (const QString& tag : tags)
        if (RunTool(QStringLiteral("dcmodify"), {QStringLiteral("-nb"), QStringLiteral("-imt"), QStringLiteral("-ea"), tag, path})
                .code != 0)
            return false;
    return true;
}

// A DICOM file of P1 by img2dcm with the given keys, without the elements listed in erase.
bool MakeDicom(const QString& path, const QStringList& keys, const QStringList& erase)
{
    return MakeDicomSource(path, QStringList{QStringLiteral("PatientID=P1"), QStringLiteral("PatientName=HONG^GILDONG")} +
                                     keys) &&
           Erase(path, erase);
}

// A gray DICOM file (one sample, MONOCHROME2) of P1, made from a gray picture by img2dcm.
bool MakeGrayDicom(const QString& path, const QStringList& keys, const QStringList& erase)
{
    const QString jpeg = path + QStringLiteral(".gray.jpg");
    if (RunTool(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("64x48"),
                                             QStringLiteral("gradient:black-white"), QStringLiteral("-colorspace"),
                                             QStringLiteral("Gray"), QStringLiteral("-type"),
                                             QStringLiteral("Grayscale"), jpeg})
            .code != 0)
        return false;
    QStringList args{jpeg, path, QStringLiteral("-k"), QStringLiteral("PatientID=P1")};
    for (const QString& k : keys)
        args << QStringLiteral("-k") << k;
    if (RunTool(QStringLiteral("img2dcm"), args).code != 0 || !Erase(path, erase))
        return false;
    return DumpValue(DumpTags(path), QStringLiteral("(0028,0004)")) == QLatin1String("MONOCHROME2");
}

} // namespace

// Only a run that went through all its rows is recorded in the audit log and marks the patient: one that a refused
// CT row ended keeps the picture it stored before, but writes neither.
TEST(ImportInputRun, OnlyACompletedRunWritesTheAuditRowAndMarksThePatient)
{
    struct Case {
        const char* name;
        bool completes;
        // Loads the files and clicks what the user clicks; the run has ended when it returns.
        std::function<void(ImportStore&, ImportDialog&)> drive;
    };
    const std::vector<Case> cases = {
        {"nothing to store", true,
         [](ImportStore&, ImportDialog& d) { Click(d.dlg.Button(CImportImgDlg::IDC_BTN_INPUT)); }},
        {"a picture", true,
         [](ImportStore& s, ImportDialog& d) {
             ASSERT_TRUE(MakePicture(s.work.filePath("p.bmp"), 20, 20));
             LoadAndInput(d, {s.work.filePath("p.bmp")});
         }},
        // The CT series' Study Date is written with points: ten characters, which the image table refuses. Its
        // load starts the run itself, after the picture loaded before.
        {"a picture, then a CT series the database refuses", false,
         [](ImportStore& s, ImportDialog& d) {
             ASSERT_TRUE(MakePicture(s.work.filePath("p.bmp"), 20, 20));
             LoadFiles(d, {s.work.filePath("p.bmp")});
             const QStringList slices =
                 MakeCtSlices(s.work.filePath("ct"), {{"s01.dcm", "1.2.60.1"}, {"s02.dcm", "1.2.60.1"}},
                              {"PatientID=P1", "PatientName=HONG^GILDONG", "StudyDate=2024.01.02", "StudyTime=101010"});
             ASSERT_EQ(slices.size(), 2);
             Click(d.dlg.Radio(CImportImgDlg::IDC_RADIO_3D));
             ASSERT_EQ(d.dlg.TypeCombo()->currentText(), "CT_3D");
             LoadFiles(d, slices);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImportStore s;
        ASSERT_TRUE(s.ready) << s.error.toStdString();
        AuditInScratch audit(s);
        ASSERT_TRUE(s.sdb.Exec("DELETE FROM log"));
        ASSERT_TRUE(s.sdb.Exec("UPDATE patient SET PATIENT_MATCH = 'N', LAST_STUDY_DATE = '20000101' "
                               "WHERE PATIENT_ID = 'P1'"));
        ImportDialog d(s);
        ASSERT_TRUE(d.Show());
        RecordBoxes boxes(IDYES);
        c.drive(s, d);
        if (HasFatalFailure())
            return;

        QStringList texts;
        for (const auto& call : boxes.calls())
            texts << call.text;
        const QString picture = d.dlg.RowCount() > 0 ? d.dlg.Text(0, CImportImgDlg::kColSopInstanceUid) : QString();
        if (d.dlg.RowCount() > 0) {
            EXPECT_EQ(d.dlg.Text(0, CImportImgDlg::kColState), "CURRENT") << "the picture stays stored";
            EXPECT_EQ(RowValue(s, "PATIENT_ID", picture), "P1");
            EXPECT_TRUE(QFileInfo::exists(Stored(s, d, 0).path));
        }
        if (c.completes) {
            ASSERT_EQ(s.sdb.Count("SELECT * FROM log"), 1) << texts.join(" // ").toStdString();
            EXPECT_EQ(s.sdb.Value("SELECT action_type FROM log"), "17");
            EXPECT_TRUE(s.sdb.Value("SELECT contents FROM log").startsWith(QString::fromUtf8("영상 가져오기")));
        } else {
            EXPECT_TRUE(texts.contains(GetMultiString(23, 28))) << texts.join(" // ").toStdString();
            EXPECT_EQ(s.sdb.Count("SELECT * FROM image WHERE TYPE_CODE = '01'"), 0);
            EXPECT_EQ(s.sdb.Count("SELECT * FROM log"), 0) << "no import is recorded that did not happen";
        }
        const bool marked = c.completes && d.dlg.RowCount() > 0;
        EXPECT_EQ(s.sdb.Value("SELECT PATIENT_MATCH FROM patient WHERE PATIENT_ID = 'P1'"), marked ? "Y" : "N");
        EXPECT_EQ(s.sdb.Value("SELECT LAST_STUDY_DATE FROM patient WHERE PATIENT_ID = 'P1'"),
                  marked ? Today() : QStringLiteral("20000101"));
        EXPECT_EQ(d.dlg.m_patient.PATIENT_MATCH == "Y", marked);
        d.dlg.reject();
    }
}

// A stored DICOM file and its row carry the same Study Date and Time, also when the source had none, and every
// stored file's Patient's Age is an age string.
TEST(ImportInputRun, StoredFilesAndTheirRowsAgreeOnStudyTimeAndAge)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    struct Source {
        const char* name;
        bool gray;
        QStringList keys;
        QStringList erase;
        const char* age;  // the file's Patient's Age after the import; "" for an age worked out from the birth date
    };
    const QStringList noStudy{"(0008,0020)", "(0008,0030)", "(0010,1010)"};
    const std::vector<Source> sources = {
        {"colour.dcm", false, {"Modality=DX", "PatientBirthDate=19800101"}, noStudy, ""},
        {"gray.dcm", true, {"Modality=PX", "PatientBirthDate=19800101"}, noStudy, ""},
        {"ct.dcm", true, {"Modality=CT", "PatientBirthDate=19800101"}, noStudy, ""},
        {"bare.dcm", false, {"Modality=DX", "PatientAge=46"}, {"(0008,0020)", "(0008,0030)"}, "046Y"},
        {"months.dcm", false, {"Modality=DX", "PatientAge=010M", "StudyDate=20230405", "StudyTime=111213"}, {}, "010M"},
    };
    QStringList files;
    for (const Source& src : sources) {
        const QString path = s.work.filePath(QLatin1String(src.name));
        ASSERT_TRUE(src.gray ? MakeGrayDicom(path, src.keys, src.erase) : MakeDicom(path, src.keys, src.erase))
            << src.name;
        files << path;
    }
    ASSERT_TRUE(MakePicture(s.work.filePath("photo.jpg"), 40, 30));
    files << s.work.filePath("photo.jpg");

    InputRun run(s);
    ASSERT_TRUE(run.Go(files));
    const ImportDialog& d = run.d;

    static const QRegularExpression ageString(QStringLiteral("^\\d{3}[DWMY]$"));
    for (int row = 0; row < files.size(); ++row) {
        SCOPED_TRACE(QFileInfo(files[row]).fileName().toStdString());
        ASSERT_EQ(d.dlg.Text(row, CImportImgDlg::kColState), "CURRENT");
        const StoredRow f = Stored(s, d, row);
        const QString date = RowValue(s, "STUDY_DATE", f.sop);
        const QString time = RowValue(s, "STUDY_TIME", f.sop);
        EXPECT_EQ(date.toStdString(), f.tag("(0008,0020)").toStdString());
        EXPECT_EQ(time.toStdString(), f.tag("(0008,0030)").toStdString());
        EXPECT_EQ(date.size(), 8) << date.toStdString();
        EXPECT_EQ(time.size(), 6) << time.toStdString();
        const QString age = f.tag("(0010,1010)");
        EXPECT_TRUE(ageString.match(age).hasMatch()) << age.toStdString();
        if (row < int(sources.size()) && *sources[size_t(row)].age)
            EXPECT_EQ(age.toStdString(), sources[size_t(row)].age);
    }
    // The file with its own study keeps it.
    EXPECT_EQ(RowValue(s, "STUDY_DATE", d.dlg.Text(4, CImportImgDlg::kColSopInstanceUid)), "20230405");
    EXPECT_EQ(RowValue(s, "STUDY_TIME", d.dlg.Text(4, CImportImgDlg::kColSopInstanceUid)), "111213");
    EXPECT_EQ(Stored(s, d, 5).tag("(0010,1010)"), "034Y") << "the patient's age";
}

// A picture is filed under the run's own study, whether a DICOM file came before it or after; the DICOM file keeps
// its own study, accession number and time.
TEST(ImportInputRun, APictureTakesTheRunsStudyNotTheDicomFilesBeforeIt)
{
    const QString dicomStudy = QStringLiteral("1.2.826.0.1.3680043.2.1143.777.1");
    const QStringList dicomKeys{"Modality=DX", "StudyInstanceUID=" + dicomStudy, "AccessionNumber=ACC42",
                                "StudyDate=20200101", "StudyTime=010203", "SeriesNumber=7"};
    struct Case {
        const char* name;
        QStringList files;  // "d", "e": DICOM files of one study, "p", "q": pictures
    };
    const std::vector<Case> cases = {
        {"DICOM, then a photo", {"d", "p"}},
        {"a photo, then DICOM", {"p", "d"}},
        {"DICOM, photo, DICOM, photo", {"d", "p", "e", "q"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImportStore s;
        ASSERT_TRUE(s.ready) << s.error.toStdString();
        ASSERT_TRUE(MakeDicom(s.work.filePath("d.dcm"), dicomKeys, {}));
        ASSERT_TRUE(MakeDicom(s.work.filePath("e.dcm"), dicomKeys, {}));
        ASSERT_TRUE(MakePicture(s.work.filePath("p.jpg"), 40, 30));
        ASSERT_TRUE(MakePicture(s.work.filePath("q.jpg"), 30, 40));
        QStringList files;
        for (const QString& f : c.files)
            files << s.work.filePath(f + (f == "d" || f == "e" ? ".dcm" : ".jpg"));

        InputRun run(s);
        ASSERT_TRUE(run.Go(files));
        const ImportDialog& d = run.d;

        QStringList pictureStudies;
        for (int row = 0; row < files.size(); ++row) {
            SCOPED_TRACE(row);
            ASSERT_EQ(d.dlg.Text(row, CImportImgDlg::kColState), "CURRENT");
            const StoredRow f = Stored(s, d, row);
            const QString study = RowValue(s, "STUDY_UID", f.sop);
            EXPECT_EQ(study.toStdString(), f.tag("(0020,000d)").toStdString());
            EXPECT_EQ(RowValue(s, "STUDY_TIME", f.sop).toStdString(), f.tag("(0008,0030)").toStdString());
            if (c.files[row] == "d" || c.files[row] == "e") {
                EXPECT_EQ(study, dicomStudy);
                EXPECT_EQ(f.tag("(0008,0050)"), "ACC42");
                EXPECT_EQ(f.tag("(0008,0030)"), "010203");
                continue;
            }
            pictureStudies << study;
            EXPECT_NE(study.toStdString(), dicomStudy.toStdString());
            EXPECT_TRUE(study.startsWith(tz::UidRoot() + ".")) << study.toStdString();
            EXPECT_EQ(RowValue(s, "STUDY_DATE", f.sop), Today());
            EXPECT_NE(f.tag("(0008,0030)").toStdString(), "010203");
            EXPECT_NE(f.tag("(0008,0050)").toStdString(), "ACC42");
            EXPECT_TRUE(QRegularExpression("^\\d{16}$").match(f.tag("(0008,0050)")).hasMatch())
                << f.tag("(0008,0050)").toStdString();
            EXPECT_EQ(f.tag("(0020,0011)"), "1");
            EXPECT_EQ(RowValue(s, "SERIES_NUM", f.sop), "1");
        }
        pictureStudies.removeDuplicates();
        EXPECT_EQ(pictureStudies.size(), 1) << "the pictures of one run share its study";
        run.d.dlg.reject();
    }
}

// A file of another patient is stored as the dialog's patient's, whatever kind of image it holds: a gray CT image
// made from a JPEG (marked lossy, so saved from its own dataset) as much as a colour or a gray X-ray.
TEST(ImportInputRun, AnotherPatientsFileIsStoredAsTheDialogsPatient)
{
    ImportStore s;
    ASSERT_TRUE(s.ready) << s.error.toStdString();
    const QStringList other{"PatientID=OTHER9", "PatientName=KIM^OTHER", "PatientSex=F"};
    struct Source {
        const char* name;
        bool gray;
        const char* modality;
    };
    const std::vector<Source> sources = {{"colour.dcm", false, "Modality=DX"},
                                         {"gray.dcm", true, "Modality=PX"},
                                         {"ct.dcm", true, "Modality=CT"}};
    QStringList files;
    for (const Source& src : sources) {
        const QString path = s.work.filePath(QLatin1String(src.name));
        const QStringList keys = other + QStringList{QLatin1String(src.modality)};
        ASSERT_TRUE(src.gray ? MakeGrayDicom(path, keys, {}) : MakeDicom(path, keys, {})) << src.name;
        ASSERT_EQ(DumpValue(DumpTags(path), "(0010,0020)"), "OTHER9") << src.name;
        files << path;
    }

    // The question about another patient's files is answered by adding them.
    bool asked = false;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* w = qobject_cast<ImportCT3Dwarning*>(QApplication::activeModalWidget())) {
            asked = true;
            answer.stop();
            QTest::mouseClick(w->OverwriteButton(), Qt::LeftButton);
        }
    });
    answer.start(20);
    InputRun run(s);
    ASSERT_TRUE(run.Go(files));
    EXPECT_TRUE(asked);
    for (int row = 0; row < files.size(); ++row) {
        SCOPED_TRACE(sources[size_t(row)].name);
        ASSERT_EQ(run.d.dlg.Text(row, CImportImgDlg::kColState), "CURRENT");
        const StoredRow f = Stored(s, run.d, row);
        EXPECT_EQ(f.tag("(0010,0020)").toStdString(), "P1");
        EXPECT_EQ(f.tag("(0010,0010)").toStdString(), "HONG^GILDONG");
        EXPECT_EQ(RowValue(s, "PATIENT_ID", f.sop).toStdString(), "P1");
    }
}
