// CT captures from the capture program to the store, the rows and the image list: the CT button of the real main
// view starts a stand-in capture program, which makes its capture in the work folder as the program does and
// reports it through the channel; the view imports it and answers.
#include "acquisition_import2d/ImportTestCommon.h"
#include "acquisition_launch/LaunchTestCommon.h"

#include "CSelPatForm.h"
#include "CToolbarDlg.h"
#include "CaptureImport.h"

#include <QToolButton>

#include <memory>

namespace {

class CtCapture : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (e.view)
            WaitViewJobs(e.view);
    }
    void Open()
    {
        home = e.bdb.tdb.home();
        standIns = std::make_unique<launch::StandInHome>(home, program);
        ASSERT_TRUE(standIns->ok);
        tz::IniFile::WriteString(QDir(home).filePath("ViriVedoza.ini"), "LOCAL", QLatin1String(kModeKey), "ARC-Z");
        ASSERT_TRUE(e.Build());
        ASSERT_NE(e.OpenPatientPage("P1"), nullptr);
        EXPECT_TRUE(WaitForGreetingImport(e.view));
        const capimport::CAPTURE_FOLDERS f = capimport::CaptureFolders(e.view->m_Cfg);
        incoming = f.incoming;
        projRoot = f.projRoot;
    }
    void Option(const char* key, const QString& value) const
    {
        tz::IniFile::WriteString(QDir(home).filePath("standin.ini"), tz::StripExeSuffix(program), key, value);
    }
    void ClickCT()
    {
        auto* toolbar = dynamic_cast<CToolbarDlg*>(e.view->ToolbarDlg());
        ASSERT_NE(toolbar, nullptr);
        QToolButton* button = toolbar->Button(kTbCT);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }
    QStringList Logged(const char* word) const
    {
        QStringList out;
        for (const launch::Start& s : launch::ReadStarts(standIns->log))
            if (s.name == program && s.args.value(0) == QLatin1String(word))
                out << s.args.value(1);
        return out;
    }
    QStringList Answers()
    {
        launch::WaitUntil(
            [&] {
                const QString all = Logged("recv").join('|');
                return all.contains("[IPC_TESK_END]") || all.contains("[IPC_TESK_FAIL]");
            },
            120000);
        return Logged("recv");
    }
    struct Row {
        QString sop, sub, path, name, imageNum, projectIni, modality;
    };
    std::vector<Row> NewRows(const char* type)
    {
        std::vector<Row> rows;
        CDBQuery q(e.bdb.db);
        EXPECT_TRUE(q.Open("SELECT SOPINSTANCE_UID, TYPE_CODE_SUB, FILE_PATH, FILE_NAME, IMAGE_NUM, PROJECTINI, "
                           "MODALITY FROM image WHERE PATIENT_ID = 'P1' AND TYPE_CODE = ? AND SOPINSTANCE_UID NOT "
                           "LIKE '1.2.826.0.1.3680043.9.7777.%' ORDER BY TYPE_CODE_SUB",
                           {QString::fromLatin1(type)}));
        while (q.MoveNext())
            rows.push_back({q.GetFieldValue(0), q.GetFieldValue(1), q.GetFieldValue(2), q.GetFieldValue(3),
                            q.GetFieldValue(4), q.GetFieldValue(5), q.GetFieldValue(6)});
        return rows;
    }
    QString Folder(const Row& r) const
    {
        QString rel = r.path;
        rel.replace('\\', '/');
        return QDir(e.store.path()).filePath(rel);
    }
    bool Listed(const QString& uid) const
    {
        for (const IMAGE_TABLE& t : e.tabs->SelPatForm()->Images())
            if (t.SOPINSTANCE_UID == uid)
                return true;
        return false;
    }

    e2e::EndToEnd e;
    std::unique_ptr<launch::StandInHome> standIns;
    const QString program = QStringLiteral("ARCZ-Capture.exe");
    QString home, incoming, projRoot;
};

} // namespace

TEST_F(CtCapture, CtButtonCaptureWithFaceScanProjectionsAndCephalogramsIsStoredListedAndAnswered)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    // The capture asks for the cephalograms of the CT.
    tz::IniFile::WriteString(QDir(home).filePath("ReconParamCT.ini"), "Imaging", "CephImage", "1");
    Option("Make", "ct");
    Option("CaptureTo", incoming);
    Option("ProjTo", projRoot);
    Option("Count", "4");
    Option("Width", "16");
    Option("Height", "12");
    Option("ProjFrames", "3");
    Option("Face", "1");
    Option("Send", "[IPC_MULTI_CT__]");
    Option("AwaitMs", "120000");
    ASSERT_NO_FATAL_FAILURE(ClickCT());

    EXPECT_EQ(Answers(), (QStringList{"[IPC_TESK_RECV] Patient ID = P1", "[IPC_TESK_END] Patient ID = P1"}));
    WaitViewJobs(e.view);
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());

    const auto ctRows = NewRows("01");
    const auto faceRows = NewRows("10");
    const auto cephRows = NewRows("04");
    ASSERT_EQ(ctRows.size(), 1u);
    ASSERT_EQ(faceRows.size(), 1u);
    const Row& c = ctRows[0];
    EXPECT_EQ(c.imageNum, "4");
    EXPECT_EQ(c.modality, "CT");
    const QString folder = Folder(c);
    QStringList slices = QDir(folder).entryList({c.name + "_*.dcm"}, QDir::Files, QDir::Name);
    EXPECT_EQ(slices.size(), 4);
    EXPECT_EQ(imp::PyDicom(QDir(folder).filePath(slices.value(3)),
                           "d.file_meta.TransferSyntaxUID, d.Rows, d.Columns, d.InstanceNumber, d.PatientID"),
              "1.2.840.10008.1.2.4.70 12 16 4 P1");
    EXPECT_TRUE(QFileInfo(QDir(folder).filePath(c.name + ".trd")).isFile());
    ASSERT_EQ(c.projectIni.size(), 14);
    for (int j = 0; j < 3; ++j)
        EXPECT_TRUE(QFileInfo(QDir(folder).filePath(QString::asprintf("%s_%04d.raw", qPrintable(c.projectIni), j))).isFile());
    EXPECT_TRUE(QFileInfo(QDir(folder).filePath(c.projectIni + ".ini")).isFile());
    // The cephalograms of the CT: lateral and frontal beside it.
    ASSERT_EQ(cephRows.size(), 2u);
    EXPECT_EQ(cephRows[0].sub, "00");
    EXPECT_EQ(cephRows[1].sub, "01");
    EXPECT_EQ(cephRows[0].modality, "DX");
    for (const Row& r : cephRows)
        EXPECT_TRUE(QFileInfo(QDir(Folder(r)).filePath(r.name)).isFile()) << r.name.toStdString();

    EXPECT_EQ(e.bdb.Value("SELECT PATIENT_MATCH FROM patient WHERE PATIENT_ID = 'P1'"), "Y");
    EXPECT_TRUE(launch::WaitUntil([&] { return Listed(c.sop) && Listed(faceRows[0].sop); }));
    // The capture's folders are gone from the work folder.
    const QStringList made = Logged("made");
    ASSERT_EQ(made.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(made[0]));
    EXPECT_FALSE(QFileInfo::exists(QDir(projRoot).filePath(QFileInfo(made[0]).fileName())));
}

TEST_F(CtCapture, FalmeroTextImportsASingleCtOfDicomSlices)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    Option("Make", "ct-dcm");
    Option("CaptureTo", incoming);
    Option("Count", "3");
    Option("Width", "16");
    Option("Height", "16");
    Option("Send", "[IPC_FALMERO]");
    Option("AwaitMs", "0");
    ASSERT_NO_FATAL_FAILURE(ClickCT());

    // No text ends this import: its row tells it ran.
    launch::WaitUntil([&] { return !NewRows("01").empty(); }, 120000);
    WaitViewJobs(e.view);
    const auto rows = NewRows("01");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].imageNum, "3");
    EXPECT_EQ(rows[0].projectIni, "");
    EXPECT_EQ(QDir(Folder(rows[0])).entryList({rows[0].name + "_*.dcm"}, QDir::Files).size(), 3);
    EXPECT_EQ(Logged("sent"), QStringList{"[IPC_FALMERO]"});
    EXPECT_EQ(e.view->m_bImportBusy, 0);
    EXPECT_TRUE(launch::WaitUntil([&] { return Listed(rows[0].sop); }));
}
