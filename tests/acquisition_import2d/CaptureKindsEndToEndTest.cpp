// Camera, TMJ and intra-oral captures from the capture program to the store, the rows and the image list: the
// capture programs are stand-ins that make their capture in the incoming folder as the programs do and report it
// through the channel; the real main view imports it and answers.
#include "CaptureProgramFixture.h"

#include "CSelPatForm.h"
#include "CToolbarDlg.h"

#include <QToolButton>

#include <memory>
#include <set>

namespace {

// One image row, every column kept as text. NewRows fills the fields by position, so their order
// must stay the order of the columns in its SELECT.
struct Row {
    QString sop, study, series, sub, path, name, imageNum, projectIni, modality;
};

// Adds lookups of rows, stored files and the image list to the fixture. They read through the
// fixture's e, so Open has to succeed before they are used.
class CaptureKinds : public CaptureProgramFixture {
protected:
    // The image rows of P1 of a type that the fixture did not store, by image number.
    std::vector<Row> NewRows(const char* typeCode)
    {
        std::vector<Row> rows;
        // UIDs with the fixture's own prefix are left out, so what remains came from the capture
        // under test. IMAGE_NUM + 0 sorts by number, which puts 10 after 2, and the tests rely on
        // that order when they address rows by index.
        CDBQuery q(e.bdb.db);
        EXPECT_TRUE(q.Open("SELECT SOPINSTANCE_UID, STUDY_UID, SERIES_UID, TYPE_CODE_SUB, FILE_PATH, FILE_NAME, "
                           "IMAGE_NUM, PROJECTINI, MODALITY FROM image WHERE PATIENT_ID = 'P1' AND TYPE_CODE = ? "
                           "AND SOPINSTANCE_UID NOT LIKE '1.2.826.0.1.3680043.9.7777.%' ORDER BY IMAGE_NUM + 0",
                           {QString::fromLatin1(typeCode)}))
            << q.GetErrorMessage().toStdString();
        while (q.MoveNext())
            rows.push_back({q.GetFieldValue(0), q.GetFieldValue(1), q.GetFieldValue(2), q.GetFieldValue(3),
                            q.GetFieldValue(4), q.GetFieldValue(5), q.GetFieldValue(6), q.GetFieldValue(7),
                            q.GetFieldValue(8)});
        return rows;
    }
    // The rows of the type once the view's imports are over.
    std::vector<Row> RowsAfterImport(const char* typeCode)
    {
        // The import jobs run beside the test, so reading the table earlier could show only part
        // of the rows.
        WaitViewJobs(e.view);
        return NewRows(typeCode);
    }
    QString StoreFile(const Row& r, const QString& name) const
    {
        // The stored path uses backslashes and is joined to the name without a separator, so it
        // has to end in one. An empty name gives the folder itself, which the TMJ test uses to
        // list it.
        QString rel = r.path;
        rel.replace('\\', '/');
        return QDir(e.store.path()).filePath(rel + name);
    }
    bool Listed(const QString& uid) const
    {
        // Looks at the list as it stands at this moment. Callers poll it through WaitUntil,
        // because a row can be in the database before the list shows it.
        for (const IMAGE_TABLE& t : e.tabs->SelPatForm()->Images())
            if (t.SOPINSTANCE_UID == uid)
                return true;
        return false;
    }

};

// "Rows Columns Modality InstanceNumber" of each DICOM file, read by pydicom.
QStringList DicomSummaries(const QStringList& files)
{
    // Prints one line for each path in argument order, rows before columns: a first image 64 wide
    // and 48 high gives "48 64 IO 0".
    const ToolResult r = Python(QStringLiteral("import sys, pydicom\n"
                                               "for f in sys.argv[1:]:\n"
                                               "    d = pydicom.dcmread(f)\n"
                                               "    print(d.Rows, d.Columns, d.Modality, d.InstanceNumber)\n"),
                                files);
    // A failed run comes back as a single entry with the tool's output, so the caller's comparison
    // fails and shows the reason.
    if (r.code != 0)
        return {QStringLiteral("<unreadable> ") + r.out};
    return r.out.split('\n', Qt::SkipEmptyParts);
}

// Compared as a whole list, so a repeated, extra or swapped answer fails too.
const QStringList kAnswers{QStringLiteral("[IPC_TESK_RECV] Patient ID = P1"),
                           QStringLiteral("[IPC_TESK_END] Patient ID = P1")};

} // namespace

TEST_F(CaptureKinds, CameraButtonPhotosAreStoredReducedRowedListedAndTheBitmapsRemoved)
{
    // A failed ASSERT inside Open only leaves Open. The wrapper ends the test as well, so no later
    // step runs without a view.
    ASSERT_NO_FATAL_FAILURE(Open("TeskCamera.exe", {{"SUB_MODE(INTRA_ORAL,CAMERA)", "CAMERA"}}));
    // The options have to be written before Click, since the click starts the program they are
    // meant for.
    Option("Make", "camera");
    Option("CaptureTo", incoming);
    Option("Count", "2");
    Option("Send", "[IPC_MULTI_CAM_]");
    Option("AwaitMs", "120000");
    ASSERT_NO_FATAL_FAILURE(Click(kTbCamera));

    EXPECT_EQ(Answers(), kAnswers);
    const std::vector<Row> rows = RowsAfterImport("06");
    ASSERT_EQ(rows.size(), 2u);
    QStringList files;
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        // The position counts from 1 and the image number from 0: the first photo has sub "01" and
        // image number "0".
        EXPECT_EQ(rows[i].sub, QStringLiteral("0%1").arg(i + 1)) << "the photo's position";
        EXPECT_EQ(rows[i].imageNum, QString::number(i));
        EXPECT_EQ(rows[i].modality, "IO");
        files << StoreFile(rows[i], rows[i].name);
        EXPECT_TRUE(QFileInfo(files.last()).isFile()) << files.last().toStdString();
        EXPECT_TRUE(launch::WaitUntil([&] { return Listed(rows[i].sop); })) << "in the patient's image list";
    }
    EXPECT_NE(rows[0].sop, rows[1].sop);
    // 1600 x 1200 photos come down to the configured 800 x 600.
    EXPECT_EQ(DicomSummaries(files), (QStringList{"600 800 IO 0", "600 800 IO 1"}));

    const QStringList made = Logged("made");
    ASSERT_EQ(made.size(), 1);
    EXPECT_TRUE(made[0].startsWith(incoming + "/P1[")) << made[0].toStdString();
    EXPECT_EQ(QDir(made[0]).entryList({"*.bmp"}, QDir::Files), QStringList()) << "the bitmaps are gone";
}

TEST_F(CaptureKinds, TmjButtonCaptureBecomesOneCoverRowWithItsFramesProjectionsAndCaptureFileInTheStore)
{
    ASSERT_NO_FATAL_FAILURE(Open("TeskTmj.exe", {{QLatin1String(kModeKey), "TMJ"}}));
    Option("Make", "tmj");
    Option("CaptureTo", incoming);
    Option("ProjTo", projRoot);
    Option("Send", "[IPC_MULTI_TMJ2]");
    Option("AwaitMs", "0");
    ASSERT_NO_FATAL_FAILURE(Click(kTbTmj));

    // No text ends this import: its row tells it ran.
    launch::WaitUntil([&] { return !NewRows("09").empty(); }, 60000);
    // The wait above may end as soon as the row exists. This call also waits for the rest of the
    // import, so the file checks below see its finished result.
    const std::vector<Row> rows = RowsAfterImport("09");
    ASSERT_EQ(rows.size(), 1u);
    const Row& r = rows[0];
    ASSERT_TRUE(r.name.endsWith("_0000.dcm")) << r.name.toStdString();
    // Cuts the nine characters of "_0000.dcm", which the ASSERT above has shown to be there. The
    // stem left over is shared by all the stored names.
    const QString base = r.name.chopped(QStringLiteral("_0000.dcm").size());
    EXPECT_EQ(r.projectIni, base + "_CaptureInfo");
    EXPECT_EQ(r.sub, "00");
    EXPECT_EQ(r.modality, "DX");
    EXPECT_EQ(Logged("sent"), QStringList{"[IPC_MULTI_TMJ2]"});

    // Three frames a side (the stand-in's defaults), the cover, four projection frames and the capture file.
    std::set<QString> expected{base + "_0000.dcm", base + "_CaptureInfo.ini"};
    // Gives _0000A and _0000B up to _0002B, six frames in all.
    for (int k = 0; k < 3; ++k)
        for (const char* side : {"A", "B"})
            expected.insert(QStringLiteral("%1_%2%3.dcm").arg(base).arg(k, 4, 10, QLatin1Char('0')).arg(side));
    // Gives _0000.raw to _0003.raw. With the six frames, the cover and the capture file, the
    // folder must hold twelve files.
    for (int k = 0; k < 4; ++k)
        expected.insert(QStringLiteral("%1_%2.raw").arg(base).arg(k, 4, 10, QLatin1Char('0')));
    const QStringList stored = QDir(StoreFile(r, QString())).entryList(QDir::Files);
    // Compared as sets, so the listing order does not matter, but a missing file or an extra one
    // fails.
    EXPECT_EQ(std::set<QString>(stored.begin(), stored.end()), expected);
    // The default of -1 keeps a missing file or key apart from a real count.
    EXPECT_EQ(tz::IniFile::ReadInt(StoreFile(r, base + "_CaptureInfo.ini"), "2D setting", "ProjCountA", -1), 3);
    // The cover: both first frames (64 x 48) side by side over a caption band, 2 x 64 + 15 wide, which the raw
    // loader evens to 142, and 48 + 115 high.
    EXPECT_EQ(DicomSummaries({StoreFile(r, r.name), StoreFile(r, base + "_0002B.dcm")}),
              (QStringList{"163 142 DX 1", "48 64 DX 2"}));
    EXPECT_TRUE(launch::WaitUntil([&] { return Listed(r.sop); })) << "in the patient's image list";

    const QStringList made = Logged("made");
    ASSERT_EQ(made.size(), 1);
    // Without NoDotAndDotDot the entries "." and ".." would keep the list of an existing folder
    // from being empty.
    EXPECT_EQ(QDir(made[0]).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList()) << "emptied";
    // The projection frames lie under projRoot in a folder with the same name as the capture
    // folder.
    const QString projFolder = QDir(projRoot).filePath(QFileInfo(made[0]).fileName());
    EXPECT_EQ(QDir(projFolder).entryList(QDir::Files), QStringList()) << "the projection frames moved";
}

TEST_F(CaptureKinds, IntraOralCaptureBecomesOneStudyWithTheImagesPositions)
{
    ASSERT_NO_FATAL_FAILURE(Open("TeskIntra.exe", {}));
    Option("Make", "intra-raw");
    Option("CaptureTo", incoming);
    Option("Count", "2");
    Option("Positions", "14,25");
    Option("Send", "[IPC_MULTI_INTR]");
    Option("AwaitMs", "120000");
    // Started by the test and not by a button, so the test holds the pid and can check how the
    // program ends.
    const pid_t pid = tz::StartProcess(QDir(home).filePath(program), {}, home);
    ASSERT_GT(pid, 0);

    EXPECT_EQ(Answers(), kAnswers);
    // Starts at -1, so the 0 expected below has to come from the wait.
    int code = -1;
    EXPECT_EQ(tz::WaitForProcess(pid, 20000, &code), tz::WaitResult::Exited);
    EXPECT_EQ(code, 0);
    const std::vector<Row> rows = RowsAfterImport("05");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].sub, "14");
    EXPECT_EQ(rows[1].sub, "25");
    // Both images share one study and one series, whose UID is the study's with ".1" added; only
    // their SOP UIDs differ.
    EXPECT_EQ(rows[0].study, rows[1].study);
    EXPECT_EQ(rows[0].series, rows[1].series);
    EXPECT_EQ(rows[0].series, rows[0].study + ".1");
    EXPECT_NE(rows[0].sop, rows[1].sop);
    QStringList files;
    for (const Row& r : rows) {
        files << StoreFile(r, r.name);
        EXPECT_TRUE(launch::WaitUntil([&] { return Listed(r.sop); })) << "in the patient's image list";
    }
    EXPECT_EQ(DicomSummaries(files), (QStringList{"48 64 IO 0", "48 64 IO 1"}));

    const QStringList made = Logged("made");
    ASSERT_EQ(made.size(), 1);
    EXPECT_EQ(QDir(made[0]).entryList({"*.raw"}, QDir::Files), QStringList()) << "the raw files are gone";
}
