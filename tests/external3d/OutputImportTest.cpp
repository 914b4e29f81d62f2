// The outside 3D viewers' screenshots stored as 3D CT captures, in the real main view on a scratch database with the
// patient shown: the three folder imports, what a capture becomes (file, row, patient, list, viewer), the waits of a
// file still being written, every failure the store can meet, and the watcher's loop and its end.
#include "CtSeries.h"
#include "External3DTestCommon.h"
#include "common/DayLog.h"
#include "common/DicomPeer.h"
#include "common/RunTool.h"
#include "viewer_e2e/ViewerE2ECommon.h"

#include "AppConfig.h"
#include "CToolbarDlg.h"
#include "DicomUid.h"
#include "JobRunner.h"
#include "OutputImport.h"
#include "PatientData.h"
#include "Viewer3DSession.h"

#include <QLabel>
#include <QMap>

#include <algorithm>

#include <gtest/gtest.h>

#include <optional>

namespace {

// A screenshot: colours that change over the whole picture.
QImage Shot(QSize size, int seed)
{
    // The red, green and blue steps of 5, 7 and 1 per pixel wrap at 256, and the seed shifts all
    // three channels: the corner pixel is (60, 30, 90) for seed 1 and (120, 60, 180) for seed 2.
    // Different seeds give different bytes even at equal size, while the tests tell the stored
    // pictures apart by their width.
    QImage img(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            img.setPixel(x, y, qRgb((x * 5 + seed * 60) % 256, (y * 7 + seed * 30) % 256, (x + y + seed * 90) % 256));
    return img;
}

::testing::AssertionResult SaveShot(const QString& path, QSize size, int seed, const char* format = "BMP")
{
    // The folder is made here because the InVivo and Vura folders need not exist when a test
    // starts. The result of mkpath is not looked at, since a folder that could not be made shows
    // up as a failed save just below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!Shot(size, seed).save(path, format))
        return ::testing::AssertionFailure() << "cannot write " << path.toStdString();
    return ::testing::AssertionSuccess();
}

// The elements a capture's file holds, as pydicom reads them.
QMap<QString, QString> ReadDataset(const QString& file)
{
    // The reading is left to pydicom so that the check does not lean on the program's own DICOM
    // code. The script prints one key=value line per element, with an empty value for an absent
    // one. If the read fails the keys are missing, value() gives an empty string and the
    // comparison in the test fails.
    const ToolResult r = Python(QStringLiteral(
        "import sys, pydicom\n"
        "d = pydicom.dcmread(sys.argv[1])\n"
        "for k in ['StudyInstanceUID', 'SeriesInstanceUID', 'SOPInstanceUID', 'SeriesNumber', 'InstanceNumber',\n"
        "          'Modality', 'PatientID', 'PatientName', 'StudyDescription', 'StudyDate', 'Rows', 'Columns']:\n"
        "    print(k + '=' + str(d.get(k, '')))\n"), {file});
    QMap<QString, QString> values;
    // The first = splits a line, so a value may hold one itself: a=b=c gives the key a and the
    // value b=c. Lines without a =, or with nothing before it, are passed over.
    for (const QString& line : r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (const qsizetype eq = line.indexOf(QLatin1Char('=')); eq > 0)
            values.insert(line.left(eq), line.mid(eq + 1).trimmed());
    return values;
}

// Hidden and system files are listed too, so a leftover of an import shows up in the tests that
// expect an empty folder. Subfolders are not entered, and a folder that does not exist gives an
// empty list just like an empty one.
QStringList FilesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Drives an import object by hand, pass by pass on the test's thread, with the sleeps replaced by
// a record of them. A test that changes cfg has to build imp again with MakeImport or call
// SetConfig, because the configuration is handed over at that point. Results are read back from
// the database, the store on disk, the log, the recorded message boxes and the open patient page.
struct OutputImport : ::testing::Test {
    // The order matters: the rows and files of the study go in before the patient page opens,
    // because the CT volume is then looked up in form->Images(). The session needs that volume,
    // and the import is made last, once cfg is complete.
    void SetUp() override
    {
        ASSERT_TRUE(e.Build());
        if (stopViewWatcher) {
            // The passes run on this thread: the view's own watcher ends first, and at once.
            e.view->m_bViewerWatchRun = 0;
            e.view->m_viewerWatchJob.Cancel();
            // The end of the job is asserted, not assumed: a watcher still running could take the
            // same screenshots and add rows, log lines and boxes that the tests count exactly.
            ASSERT_TRUE(e.view->m_viewerWatchJob.Wait(3000));
        }
        // MakeStoredStudy answers with an error text, so an empty string means success.
        const QString made = ctseries::MakeStoredStudy(volume, e.store.path(), e.bdb.db);
        ASSERT_TRUE(made.isEmpty()) << made.toStdString();
        // The study's highest series so far is 4: the captures' series is 5.
        IMAGE_TABLE other = MakeImageRow(QStringLiteral("P1"), QStringLiteral("1.2.826.0.1.3680043.9.7777.50"),
                                         QStringLiteral("other.dcm"), QStringLiteral("12"), QStringLiteral("00"),
                                         QStringLiteral("20240105"));
        other.STUDY_UID = volume.studyUid;
        other.SERIES_NUM = QStringLiteral("4");
        ASSERT_TRUE(InsertImage(e.bdb.db, other));
        // The extra row names other.dcm, so the store gets a file of that name as well and the
        // patient page does not meet a row without its picture.
        ASSERT_TRUE(QFile::copy(e.store.filePath(QStringLiteral("P1/pano1.dcm")), e.store.filePath(QStringLiteral("P1/other.dcm"))));
        ASSERT_TRUE(InsertPatient(e.bdb.db, MakePatient(QStringLiteral("P2"), QStringLiteral("Second Patient")), QString()));
        form = e.OpenPatientPage(QStringLiteral("P1"));
        ASSERT_NE(form, nullptr);
        ASSERT_EQ(ReadPatient(e.bdb.db, QStringLiteral("P1"), &patient), DB_FOUND);
        // The last row of type 01 wins. The check after the loop makes sure that it is the volume
        // made above and not a blank row before it goes into the session.
        for (const IMAGE_TABLE& r : form->Images())
            if (r.TYPE_CODE == QLatin1String("01"))
                ct = r;
        ASSERT_EQ(ct.FILE_NAME, volume.fileName);
        SetCurrent3DSession({ct, patient});

        out = tz::JoinPath(tz::ProgramFolder(), QStringLiteral("TempDown"));
        QDir().mkpath(out);
        inVivo = InVivoCaptureFolder();
        vura = QDir::cleanPath(out + QStringLiteral("/P1/20240105/CT3D"));
        cfg = e.view->m_Cfg;
        cfg.m_str3DViewerOutput = out;
        cfg.m_strLocalTempDownPath = out;
        // The view's configuration may name viewers of its own. Setting the entries to -1 gives
        // the tests one known start, and those that use Walk or the watcher fill in the entries
        // they need.
        for (int& kind : cfg.m_nViewerKind)
            kind = -1;
        // StoredFile and StoredCaptureFiles look below e.store. If the import's configuration
        // pointed to another root, the captures would land elsewhere and the tests would search in
        // the wrong place.
        ASSERT_EQ(tz::ToNativePath(cfg.MainImageRoot()), e.store.path());
        imp = MakeImport(e.view);
    }
    void TearDown() override
    {
        // The session and the two folders live outside the fixture object and would reach the next
        // test: a leftover screenshot would be counted by its first look, and a session still set
        // would lend its patient to a capture. The Vura folder lies below out and goes with it.
        SetCurrent3DSession(VIEWER3D_SESSION());
        QDir(inVivo).removeRecursively();
        QDir(out).removeRecursively();
    }

    // The returned import starts without any memory of earlier looks, which some tests rely on
    // when they build a second one. Its sleep notes the milliseconds in slept and returns at once,
    // so the long pause before a png costs no time. Both callbacks hold this, so the import must
    // not outlive the fixture.
    std::unique_ptr<Viewer3DOutputImport> MakeImport(CViriVedozaView* view)
    {
        auto i = std::make_unique<Viewer3DOutputImport>(view);
        i->m_keepRunning = [this] { return running; };
        i->m_sleep = [this](int ms) {
            slept.push_back(ms);
            return running;
        };
        i->SetConfig(cfg);
        return i;
    }
    // The patient's capture rows, by instance number.
    std::vector<IMAGE_TABLE> Captures(const QString& patientId = QStringLiteral("P1"))
    {
        // The rows come from the database and not from the page, so a capture counts here even if
        // no list shows it. The numbers are compared as integers, which puts 2 before 10. Two
        // batches can share a number, and then the file name decides, which begins with the
        // batch's time stamp.
        std::vector<IMAGE_TABLE> rows, captures;
        ReadPatientImageRows(e.bdb.db, patientId, &rows);
        for (const IMAGE_TABLE& r : rows)
            if (r.TYPE_CODE == QLatin1String("07"))
                captures.push_back(r);
        std::sort(captures.begin(), captures.end(), [](const IMAGE_TABLE& a, const IMAGE_TABLE& b) {
            return a.IMAGE_NUM.toInt() < b.IMAGE_NUM.toInt() || (a.IMAGE_NUM == b.IMAGE_NUM && a.FILE_NAME < b.FILE_NAME);
        });
        return captures;
    }
    QString StoredFile(const IMAGE_TABLE& r) const
    {
        QString rel = r.FILE_PATH;
        rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
        return QDir::cleanPath(e.store.path() + QLatin1Char('/') + rel + QLatin1Char('/') + r.FILE_NAME);
    }
    // Every DICOM file below the patient's capture folders of the store (the viewer adds its own pictures beside).
    QStringList StoredCaptureFiles(const QString& patientId = QStringLiteral("P1")) const
    {
        // This looks at the disk alone, through the CT folder of each day, so it also finds a
        // capture file whose row was refused. An entry reads day/name, such as 20240105/x.dcm.
        QStringList files;
        const QString root = e.store.path() + QLatin1Char('/') + patientId;
        for (const QString& day : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QString& f : FilesIn(root + QLatin1Char('/') + day + QStringLiteral("/CT")))
                if (f.endsWith(QLatin1String(".dcm")))
                    files << day + QLatin1Char('/') + f;
        return files;
    }
    QStringList Log() const { return ReadLogLines(e.view->LogFilePath()); }
    // The text may stand anywhere in a line and its case counts. The log grows through the whole
    // test, so the expected numbers add up over its stages.
    QStringList LogWith(const QString& text) const { return Log().filter(text); }
    QString ProgressLabel()
    {
        // Waiting events are run first, so a label change still in the queue is seen. A missing
        // toolbar gives a text of its own, which fails the comparison with a readable message
        // instead of a crash.
        QCoreApplication::processEvents();
        auto* toolbar = dynamic_cast<CToolbarDlg*>(e.view->ToolbarDlg());
        return toolbar && toolbar->ProgressText() ? toolbar->ProgressText()->text() : QStringLiteral("<no toolbar>");
    }
    // Two passes are the least that stores a fresh screenshot: the first look records what is
    // there, the second finds it unchanged and stores it. Higher numbers are for showing that
    // nothing more happens.
    void BmpPasses(int n)
    {
        for (int i = 0; i < n; ++i)
            imp->ImportViewerBmpCaptures();
    }
    QString Label(int index, int count) const
    {
        return QStringLiteral("%1 ( %2 / %3 )").arg(GetMultiString(19, 88)).arg(index).arg(count);
    }
    // The name Ini^Name differs from the one P2 has in the database, so a test can see which
    // source a capture's patient name came from. The ini file lies in out beside the screenshots,
    // which is why tests that leave it there filter FilesIn(out) by .bmp instead of expecting an
    // empty folder.
    void WritePatientInfo(const QString& id)
    {
        const QString ini = tz::JoinPath(out, QStringLiteral("PatientInfo.ini"));
        const QString section = QStringLiteral("Patient Information");
        tz::IniFile::WriteString(ini, section, QStringLiteral("Patient ID"), id);
        tz::IniFile::WriteString(ini, section, QStringLiteral("Patient Name"), QStringLiteral("Ini^Name"));
        tz::IniFile::WriteString(ini, section, QStringLiteral("Patient Birth of Date"), QStringLiteral("19700203"));
        tz::IniFile::WriteString(ini, section, QStringLiteral("Patient Sex"), QStringLiteral("M"));
    }

    // SetUp reads this flag, so a derived fixture has to change it in its constructor. Setting it
    // in the test body would be too late.
    bool stopViewWatcher = true;
    e2e::EndToEnd e;
    RecordBoxes boxes;
    ctseries::Volume volume;
    CSelPatForm* form = nullptr;
    PATIENT_TABLE patient;
    IMAGE_TABLE ct;
    CONFIG_INFO cfg;
    // The folders read by the bmp, InVivo and Vura imports. The one for Vura is a subfolder of
    // out, so its files do not appear in FilesIn(out).
    QString out, inVivo, vura;
    bool running = true;
    std::vector<int> slept;
    // As the last member it is destroyed first, while the running flag and the slept list its
    // callbacks use, and the view inside e, still exist.
    std::unique_ptr<Viewer3DOutputImport> imp;
};

} // namespace

// Follows one batch through everything it changes: files, rows, patient, list, grid, progress
// label and log. The three captures share one time stamp and one series, and differ in instance
// number and SOP UID.
TEST_F(OutputImport, ThreeScreenshotsBecomeOneSeriesOfTheViewersStudy)
{
    for (int k = 1; k <= 3; ++k)
        ASSERT_TRUE(SaveShot(out + QStringLiteral("/shot%1.bmp").arg(k), QSize(96 + 8 * k, 72), k));
    // The first look only counts them.
    imp->ImportViewerBmpCaptures();
    EXPECT_TRUE(Captures().empty());
    EXPECT_EQ(FilesIn(out).size(), 3);

    imp->ImportViewerBmpCaptures();
    const std::vector<IMAGE_TABLE> caps = Captures();
    ASSERT_EQ(caps.size(), 3u) << boxes.Texts().join('|').toStdString();
    EXPECT_TRUE(FilesIn(out).isEmpty()) << FilesIn(out).join(' ').toStdString();
    // A capture's file name is a stamp of 17 characters, then _001 and so on, then .dcm. The first
    // 8 characters of the stamp are the study date, and the log names the batch by the same stamp,
    // so it is taken from one row and compared with the others.
    const QString stamp = caps[0].FILE_NAME.left(17);
    // The series UID is the study UID with the series number added as one more part. Here that is
    // .5, since 4 was the highest number in use.
    const QString seriesUid = volume.studyUid + QStringLiteral(".5");
    QSet<QString> sops;
    for (int i = 0; i < 3; ++i) {
        const IMAGE_TABLE& r = caps[size_t(i)];
        SCOPED_TRACE(r.FILE_NAME.toStdString());
        EXPECT_EQ(r.FILE_NAME, stamp + QStringLiteral("_%1.dcm").arg(i + 1, 3, 10, QLatin1Char('0')));
        EXPECT_EQ(r.IMAGE_NUM, QString::number(i + 1));
        EXPECT_EQ(r.SERIES_NUM, QStringLiteral("5"));
        EXPECT_EQ(r.STUDY_UID, volume.studyUid);
        EXPECT_EQ(r.SERIES_UID, seriesUid);
        EXPECT_TRUE(r.SOPINSTANCE_UID.startsWith(seriesUid + QLatin1Char('.'))) << r.SOPINSTANCE_UID.toStdString();
        EXPECT_TRUE(tz::IsValidUid(r.SOPINSTANCE_UID)) << r.SOPINSTANCE_UID.toStdString();
        sops.insert(r.SOPINSTANCE_UID);
        EXPECT_EQ(r.TYPE_CODE_SUB, QStringLiteral("00"));
        EXPECT_EQ(r.TYPE_NAME, QStringLiteral("CT_CAPTURE"));
        EXPECT_EQ(r.MODALITY, QStringLiteral("CT"));
        EXPECT_EQ(r.STORAGE_NUM, QStringLiteral("0"));
        EXPECT_EQ(r.FILE_PATH, QStringLiteral("P1\\%1\\CT\\").arg(r.STUDY_DATE));
        EXPECT_EQ(r.STUDY_DATE, stamp.left(8));

        const QString file = StoredFile(r);
        ASSERT_TRUE(QFileInfo(file).isFile()) << file.toStdString();
        // An outside validator must find no error in the file. The second call builds the failure
        // message and runs only when the check fails.
        EXPECT_TRUE(DciodvfyErrors(file).isEmpty()) << QStringList(DciodvfyErrors(file).values()).join('\n').toStdString();
        const QMap<QString, QString> d = ReadDataset(file);
        EXPECT_EQ(d.value("StudyInstanceUID"), volume.studyUid);
        EXPECT_EQ(d.value("SeriesInstanceUID"), seriesUid);
        EXPECT_EQ(d.value("SOPInstanceUID"), r.SOPINSTANCE_UID);
        EXPECT_EQ(d.value("SeriesNumber"), QStringLiteral("5"));
        EXPECT_EQ(d.value("InstanceNumber"), QString::number(i + 1));
        EXPECT_EQ(d.value("PatientID"), QStringLiteral("P1"));
        EXPECT_EQ(d.value("StudyDescription"), QStringLiteral("3D CT Capture"));
        EXPECT_EQ(d.value("StudyDate"), r.STUDY_DATE);
        // shot1 .. shot3 in name order: 104, 112 and 120 wide.
        EXPECT_EQ(d.value("Columns"), QString::number(96 + 8 * (i + 1)));
        EXPECT_EQ(d.value("Rows"), QStringLiteral("72"));
        EXPECT_EQ(LogWith(QStringLiteral("Ondemand input: %1\\shot%2.bmp").arg(stamp).arg(i + 1)).size(), 1);
    }
    // Equal SOP UIDs would collapse in the set, so a size of 3 proves that the three captures have
    // three different ones.
    EXPECT_EQ(sops.size(), 3);

    // The patient's last study, the list and the viewer.
    EXPECT_EQ(e.bdb.Value(QStringLiteral("SELECT LAST_STUDY_DATE FROM patient WHERE PATIENT_ID='P1'")), caps[0].STUDY_DATE);
    const QDate day = QDate::fromString(caps[0].STUDY_DATE, QStringLiteral("yyyyMMdd"));
    EXPECT_TRUE(e.bdb.Value(QStringLiteral("SELECT LAST_STUDY_DTTM FROM patient WHERE PATIENT_ID='P1'"))
                    .startsWith(day.toString(QStringLiteral("yyyy-MM-dd"))));
    // The page was opened before the import ran and is not opened again, so the rows found here
    // and in the grid's load list were brought in by the import itself.
    int listed = 0;
    for (const IMAGE_TABLE& r : form->Images())
        if (r.TYPE_NAME == QLatin1String("CT_CAPTURE") && r.TYPE_CODE == QLatin1String("07"))
            ++listed;
    EXPECT_EQ(listed, 3);
    for (const IMAGE_TABLE& r : caps)
        EXPECT_TRUE(std::any_of(e.grid->m_LoadList.begin(), e.grid->m_LoadList.end(),
                                [&](const IMAGE_TABLE& l) { return l.FILE_NAME == r.FILE_NAME; }))
            << r.FILE_NAME.toStdString();
    EXPECT_EQ(ProgressLabel(), Label(3, 3));
    // The pass sets this flag while it works, so it must be back at 0 afterwards or the session
    // would look as if an import were still under way.
    EXPECT_EQ(e.view->Session().m_bImageImportBusy.load(), 0);
    EXPECT_TRUE(boxes.calls().empty()) << boxes.Texts().join('|').toStdString();

    // Nothing is left to store twice.
    BmpPasses(3);
    EXPECT_EQ(Captures().size(), 3u);
}

TEST_F(OutputImport, AScreenshotStillBeingWrittenWaitsForTwoEqualLooks)
{
    struct Case {
        const char* name;
        bool grows;  // the file grows; otherwise another file arrives
    };
    // The two cases need different comparisons. A growing file leaves the number of files at 1 and
    // changes only its content, while an arriving file leaves the first one as it was and raises
    // the number to 2. Either change has to start the wait again.
    const Case cases[] = {{"a file grows", true}, {"another file arrives", false}};
    // The rows of the first case stay in the database for the second, so this total runs on: 0,
    // then 1, then 3.
    size_t stored = 0;
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new import for each case, so the second one does not begin with looks remembered from
        // the first.
        imp = MakeImport(e.view);
        const QString first = out + QStringLiteral("/grow%1.bmp").arg(++k);
        ASSERT_TRUE(SaveShot(first, QSize(120, 80), k));
        if (c.grows) {
            // Half of it written so far.
            const QByteArray whole = e3d::FileBytes(first);
            ASSERT_TRUE(e3d::PutFile(first, whole.left(whole.size() / 2)));
            // The look at half a file is the first of three. The second sees the whole file and
            // finds a difference, and the third sees no change and stores it.
            imp->ImportViewerBmpCaptures();
            ASSERT_TRUE(e3d::PutFile(first, whole));
        } else {
            imp->ImportViewerBmpCaptures();
            ASSERT_TRUE(SaveShot(out + QStringLiteral("/grow%1b.bmp").arg(k), QSize(120, 80), k + 5));
        }
        // The same number of files but not the same files: no store yet.
        imp->ImportViewerBmpCaptures();
        EXPECT_EQ(Captures().size(), stored);
        imp->ImportViewerBmpCaptures();
        stored += c.grows ? 1 : 2;
        const std::vector<IMAGE_TABLE> caps = Captures();
        ASSERT_EQ(caps.size(), stored);
        EXPECT_EQ(ReadDataset(StoredFile(caps.back())).value("Columns"), QStringLiteral("120"));
        EXPECT_TRUE(FilesIn(out).isEmpty());
    }
    EXPECT_TRUE(boxes.calls().empty()) << boxes.Texts().join('|').toStdString();
}

// The thumbnail takes part in neither the numbering nor the total: z.bmp becomes _002 and not
// _003, and the label ends at 2 of 2. It also stays on disk, so the folder is not empty after the
// pass, and later passes must not take it for work.
TEST_F(OutputImport, AThumbnailIsPassedOverAndThePassGoesOn)
{
    ASSERT_TRUE(SaveShot(out + QStringLiteral("/a.bmp"), QSize(64, 48), 1));
    ASSERT_TRUE(SaveShot(out + QStringLiteral("/ThumbCT_0001.bmp"), QSize(32, 24), 2));
    ASSERT_TRUE(SaveShot(out + QStringLiteral("/z.bmp"), QSize(80, 48), 3));
    BmpPasses(2);
    const std::vector<IMAGE_TABLE> caps = Captures();
    ASSERT_EQ(caps.size(), 2u);
    EXPECT_TRUE(caps[0].FILE_NAME.endsWith(QLatin1String("_001.dcm")));
    EXPECT_TRUE(caps[1].FILE_NAME.endsWith(QLatin1String("_002.dcm")));
    EXPECT_EQ(ReadDataset(StoredFile(caps[1])).value("Columns"), QStringLiteral("80"));
    EXPECT_EQ(FilesIn(out), QStringList{QStringLiteral("ThumbCT_0001.bmp")});
    EXPECT_EQ(ProgressLabel(), Label(2, 2));
    // The thumbnail alone never starts a pass.
    BmpPasses(3);
    EXPECT_EQ(Captures().size(), 2u);
    EXPECT_EQ(FilesIn(out), QStringList{QStringLiteral("ThumbCT_0001.bmp")});
}

// The widths tell the pictures apart: 90 and 100 for the tifs, 70 for the png. Unlike the bmp and
// InVivo captures, the tif batch counts its instances from 0. The png waits for a batch of its
// own, with another stamp and the next series number.
TEST_F(OutputImport, VuraTifsFirstAndItsPngsInALaterPassAfterAPause)
{
    for (int k = 0; k < 2; ++k) {
        // The convert tool does not make the folder of its output file, and SaveShot, which would,
        // is called only after the loop.
        QDir().mkpath(vura);
        const ToolResult r = RunTool(QStringLiteral("convert"),
                                     {QStringLiteral("-size"), QStringLiteral("%1x64").arg(90 + 10 * k),
                                      QStringLiteral("gradient:navy-orange"), vura + QStringLiteral("/cap%1.tif").arg(k)});
        ASSERT_EQ(r.code, 0) << r.out.toStdString();
    }
    ASSERT_TRUE(SaveShot(vura + QStringLiteral("/late.png"), QSize(70, 50), 4, "PNG"));

    imp->ImportVuraCaptures();
    EXPECT_TRUE(Captures().empty());
    imp->ImportVuraCaptures();
    std::vector<IMAGE_TABLE> caps = Captures();
    ASSERT_EQ(caps.size(), 2u) << boxes.Texts().join('|').toStdString();
    EXPECT_TRUE(caps[0].FILE_NAME.endsWith(QLatin1String("_000.dcm"))) << caps[0].FILE_NAME.toStdString();
    EXPECT_TRUE(caps[1].FILE_NAME.endsWith(QLatin1String("_001.dcm"))) << caps[1].FILE_NAME.toStdString();
    EXPECT_EQ(caps[0].IMAGE_NUM, QStringLiteral("0"));
    EXPECT_EQ(caps[1].IMAGE_NUM, QStringLiteral("1"));
    EXPECT_EQ(caps[0].SERIES_NUM, QStringLiteral("5"));
    const QString tifStamp = caps[0].FILE_NAME.left(17);
    EXPECT_EQ(caps[1].FILE_NAME.left(17), tifStamp);
    EXPECT_EQ(ReadDataset(StoredFile(caps[1])).value("Columns"), QStringLiteral("100"));
    EXPECT_TRUE(DciodvfyErrors(StoredFile(caps[0])).isEmpty());
    EXPECT_EQ(FilesIn(vura).filter(QStringLiteral(".tif")), QStringList());
    EXPECT_TRUE(FilesIn(vura).contains(QStringLiteral("late.png")));
    // The png was left alone in the tif pass, so its pause must not have been spent either.
    EXPECT_EQ(std::count(slept.begin(), slept.end(), Viewer3DOutputImport::kPngPauseMs), 0);

    // The wait starts again after the tif pass: this look only records the png and the next one
    // stores it.
    imp->ImportVuraCaptures();
    EXPECT_EQ(Captures().size(), 2u);
    imp->ImportVuraCaptures();
    caps = Captures();
    ASSERT_EQ(caps.size(), 3u);
    // The png is found by its stamp and not by its place, because the rows are sorted by instance
    // number across both batches and its place among the tifs says nothing.
    const auto png = std::find_if(caps.begin(), caps.end(),
                                  [&](const IMAGE_TABLE& r) { return r.FILE_NAME.left(17) != tifStamp; });
    ASSERT_NE(png, caps.end());
    // The tif batch has taken 5, so the highest number in use is now 5 and the png's series gets
    // 6.
    EXPECT_EQ(png->SERIES_NUM, QStringLiteral("6"));
    EXPECT_EQ(ReadDataset(StoredFile(*png)).value("Columns"), QStringLiteral("70"));
    // One png was stored, so there was one pause. It was only noted in slept, not waited for.
    EXPECT_EQ(std::count(slept.begin(), slept.end(), Viewer3DOutputImport::kPngPauseMs), 1);
    EXPECT_TRUE(FilesIn(vura).filter(QRegularExpression(QStringLiteral("\\.(tif|png)$"))).isEmpty());
    EXPECT_TRUE(boxes.calls().empty()) << boxes.Texts().join('|').toStdString();
}

// The name goes in as SHOT1.JPG and must reach the log as shot1.bmp. The log filter minds the
// case, so this proves the lower-case name. The JPEG and its bmp copy must both be gone
// afterwards, as a copy left in out would be found by the bmp import and stored a second time.
TEST_F(OutputImport, AnInVivoJpegIsStoredThroughALowerCaseBmpAndGoesOnceStored)
{
    cfg.m_nViewerKind[0] = 6;
    imp = MakeImport(e.view);
    ASSERT_TRUE(SaveShot(inVivo + QStringLiteral("/SHOT1.JPG"), QSize(88, 66), 1, "JPG"));
    imp->ImportInVivoCaptures();
    EXPECT_TRUE(Captures().empty());
    EXPECT_EQ(FilesIn(inVivo), QStringList{QStringLiteral("SHOT1.JPG")});
    imp->ImportInVivoCaptures();
    const std::vector<IMAGE_TABLE> caps = Captures();
    ASSERT_EQ(caps.size(), 1u) << boxes.Texts().join('|').toStdString();
    const QString stamp = caps[0].FILE_NAME.left(17);
    EXPECT_EQ(caps[0].FILE_NAME, stamp + QStringLiteral("_001.dcm"));
    EXPECT_EQ(LogWith(QStringLiteral("InVivo input: %1\\shot1.bmp").arg(stamp)).size(), 1) << Log().join('\n').toStdString();
    const QMap<QString, QString> d = ReadDataset(StoredFile(caps[0]));
    EXPECT_EQ(d.value("Columns"), QStringLiteral("88"));
    EXPECT_EQ(d.value("Rows"), QStringLiteral("66"));
    EXPECT_TRUE(FilesIn(inVivo).isEmpty());
    EXPECT_TRUE(FilesIn(out).isEmpty()) << FilesIn(out).join(' ').toStdString();
    EXPECT_TRUE(boxes.calls().empty()) << boxes.Texts().join('|').toStdString();
}

// Shot1.jpg turns into shot1.bmp, which is exactly the name of the 40 wide screenshot waiting in
// out. The capture must be the 88 wide JPEG, and the waiting file must keep its bytes. It is not
// stored here because only the InVivo import is run.
TEST_F(OutputImport, AnInVivoCopyNeverOverwritesAScreenshotWaitingUnderItsName)
{
    ASSERT_TRUE(SaveShot(out + QStringLiteral("/shot1.bmp"), QSize(40, 30), 7));
    const QByteArray waiting = e3d::FileBytes(out + QStringLiteral("/shot1.bmp"));
    ASSERT_TRUE(SaveShot(inVivo + QStringLiteral("/Shot1.jpg"), QSize(88, 66), 1, "JPG"));
    imp->ImportInVivoCaptures();
    imp->ImportInVivoCaptures();
    ASSERT_EQ(Captures().size(), 1u);
    EXPECT_EQ(ReadDataset(StoredFile(Captures()[0])).value("Columns"), QStringLiteral("88"));
    EXPECT_EQ(FilesIn(out), QStringList{QStringLiteral("shot1.bmp")});
    EXPECT_EQ(e3d::FileBytes(out + QStringLiteral("/shot1.bmp")), waiting);
}

TEST_F(OutputImport, TheOwnViewerRunsBothImportsEachWithItsOwnCount)
{
    cfg.m_nViewerKind[0] = 8;
    imp = MakeImport(e.view);
    // One bmp and two JPEGs: one shared count would differ on every look and store nothing.
    ASSERT_TRUE(SaveShot(out + QStringLiteral("/own.bmp"), QSize(64, 40), 1));
    ASSERT_TRUE(SaveShot(inVivo + QStringLiteral("/a.jpg"), QSize(50, 40), 2, "JPG"));
    ASSERT_TRUE(SaveShot(inVivo + QStringLiteral("/b.jpg"), QSize(52, 40), 3, "JPG"));
    EXPECT_TRUE(imp->Walk());
    EXPECT_TRUE(Captures().empty());
    EXPECT_TRUE(imp->Walk());
    const std::vector<IMAGE_TABLE> caps = Captures();
    ASSERT_EQ(caps.size(), 3u) << boxes.Texts().join('|').toStdString();
    EXPECT_TRUE(FilesIn(out).isEmpty());
    EXPECT_TRUE(FilesIn(inVivo).isEmpty());
    // A batch is recognised by its stamp together with its series number, so three captures fold
    // into two keys: one for the bmp and one that the two JPEGs share.
    QSet<QString> batches;
    for (const IMAGE_TABLE& r : caps)
        batches.insert(r.FILE_NAME.left(17) + r.SERIES_NUM);
    EXPECT_EQ(batches.size(), 2) << "the bmp and the JPEGs are two batches";
}

TEST_F(OutputImport, AnImportNamedByTwoEntriesLooksOncePerWalk)
{
    // Kinds 0 and 2 both lead to the bmp import. If it ran once per entry, the first walk would
    // already make the two equal looks and store the file, so the empty result after that walk
    // proves a single look.
    cfg.m_nViewerKind[0] = 0;
    cfg.m_nViewerKind[3] = 2;
    imp = MakeImport(e.view);
    ASSERT_TRUE(SaveShot(out + QStringLiteral("/twice.bmp"), QSize(64, 40), 1));
    // Two looks within one walk would see no time pass for a file being written.
    EXPECT_TRUE(imp->Walk());
    EXPECT_TRUE(Captures().empty());
    EXPECT_TRUE(imp->Walk());
    EXPECT_EQ(Captures().size(), 1u);

    // Kinds without an import name none.
    for (int& kind : cfg.m_nViewerKind)
        kind = 4;
    cfg.m_nViewerKind[1] = 7;
    imp = MakeImport(e.view);
    ASSERT_TRUE(SaveShot(out + QStringLiteral("/never.bmp"), QSize(64, 40), 1));
    // Walk reports whether an entry names an import, not whether something was stored: it was true
    // above on a walk that stored nothing, and it is false here although a screenshot is waiting.
    EXPECT_FALSE(imp->Walk());
    EXPECT_FALSE(imp->Walk());
    EXPECT_EQ(Captures().size(), 1u);
}

TEST_F(OutputImport, TheLoopWalksEveryTwoSecondsOnceTheConfigurationHasCome)
{
    cfg.m_nViewerKind[2] = 0;
    ASSERT_TRUE(SaveShot(out + QStringLiteral("/loop.bmp"), QSize(64, 40), 1));
    // Built directly and not by MakeImport, because it has to start without a configuration. The
    // fake sleep moves the clock forward, so nine seconds of the loop take no real waiting.
    Viewer3DOutputImport loop(e.view);
    qint64 now = 0;
    qint64 storedAt = -1;
    int requests = 0;
    // The end at 9000 ms lies between the request at 8000 and the one that would follow at 10000,
    // which fixes the number of requests at five.
    loop.m_keepRunning = [&] { return now < 9000; };
    // The GUI thread answers the second request only.
    loop.m_requestConfig = [&] {
        if (++requests == 2)
            loop.SetConfig(cfg);
    };
    loop.m_sleep = [&](int ms) {
        // The clock moves before the look at the file, and the store shows only by the screenshot
        // being gone. So it is noticed in the first sleep after the walk at 4000 ms, which
        // explains the one kCycleSleepMs added to the expected time.
        now += ms;
        if (storedAt < 0 && !QFileInfo::exists(out + QStringLiteral("/loop.bmp")))
            storedAt = now;
        return now < 9000;
    };
    loop.RunLoop([&] { return now; });
    EXPECT_EQ(requests, 5);  // 0, 2000, 4000, 6000 and 8000 ms
    // The first walk at 2000 ms counts, the one at 4000 ms stores.
    EXPECT_EQ(storedAt, 4000 + Viewer3DOutputImport::kCycleSleepMs);
    EXPECT_EQ(Captures().size(), 1u);
}

TEST_F(OutputImport, WithoutAViewerPatientTheScreenshotFindsOneOrIsDropped)
{
    // 1. No 3D session: the panel's first CT volume and the patient it shows.
    SetCurrent3DSession(VIEWER3D_SESSION());
    ASSERT_TRUE(SaveShot(out + QStringLiteral("/p.bmp"), QSize(64, 40), 1));
    BmpPasses(2);
    std::vector<IMAGE_TABLE> caps = Captures();
    ASSERT_EQ(caps.size(), 1u);
    EXPECT_EQ(caps[0].STUDY_UID, volume.studyUid);
    EXPECT_EQ(caps[0].SERIES_NUM, QStringLiteral("5"));
    // The import does not merely use the volume and patient it finds, it also puts them into the
    // session.
    EXPECT_EQ(Current3DSession().image.FILE_NAME, ct.FILE_NAME);
    EXPECT_EQ(Current3DSession().patient.PATIENT_ID, QStringLiteral("P1"));

    // 2. No session and no patient shown: PatientInfo.ini names one; the capture gets a study of its own.
    SetCurrent3DSession(VIEWER3D_SESSION());
    form->ShowPatientInfo(nullptr);
    ASSERT_FALSE(form->HasCurrentPatient());
    WritePatientInfo(QStringLiteral("P2"));
    ASSERT_TRUE(SaveShot(out + QStringLiteral("/q.bmp"), QSize(72, 40), 2));
    BmpPasses(2);
    const std::vector<IMAGE_TABLE> second = Captures(QStringLiteral("P2"));
    ASSERT_EQ(second.size(), 1u) << boxes.Texts().join('|').toStdString();
    const IMAGE_TABLE& r = second[0];
    // The ini file names a patient but no study, so the capture cannot join one. It gets a new
    // study UID that begins with the program's root and the study date, and its series starts at
    // 1.
    EXPECT_TRUE(r.STUDY_UID.startsWith(tz::UidRoot() + QLatin1Char('.') + r.STUDY_DATE)) << r.STUDY_UID.toStdString();
    EXPECT_TRUE(tz::IsValidUid(r.STUDY_UID)) << r.STUDY_UID.toStdString();
    EXPECT_EQ(r.SERIES_NUM, QStringLiteral("1"));
    EXPECT_EQ(r.SERIES_UID, r.STUDY_UID + QStringLiteral(".1"));
    EXPECT_TRUE(r.FILE_PATH.startsWith(QLatin1String("P2\\")));
    const QMap<QString, QString> d = ReadDataset(StoredFile(r));
    EXPECT_EQ(d.value("PatientName"), QStringLiteral("Ini^Name"));
    EXPECT_EQ(d.value("PatientID"), QStringLiteral("P2"));
    EXPECT_EQ(d.value("StudyDescription"), QStringLiteral("3D CT Capture"));
    EXPECT_EQ(d.value("SeriesNumber"), QStringLiteral("1"));
    EXPECT_EQ(e.bdb.Value(QStringLiteral("SELECT LAST_STUDY_DATE FROM patient WHERE PATIENT_ID='P2'")), r.STUDY_DATE);
    // The first stage wrote no such line, because the panel supplied a patient. The line appears
    // when neither the session nor the panel has one, so the third stage brings the total to two.
    EXPECT_EQ(LogWith(QStringLiteral("ondemand input patid empty : ")).size(), 1);

    // 3. Nobody at all: the screenshot is deleted and nothing stored.
    QFile::remove(tz::JoinPath(out, QStringLiteral("PatientInfo.ini")));
    ASSERT_TRUE(SaveShot(out + QStringLiteral("/r.bmp"), QSize(64, 40), 3));
    BmpPasses(2);
    EXPECT_TRUE(FilesIn(out).isEmpty()) << FilesIn(out).join(' ').toStdString();
    // Still one capture each from the first two stages. The session was not cleared again before
    // the third, so the patient read from the ini file has not stayed in it.
    EXPECT_EQ(Captures().size() + Captures(QStringLiteral("P2")).size(), 2u);
    EXPECT_EQ(LogWith(QStringLiteral("ondemand input patid empty : ")).size(), 2);
    EXPECT_TRUE(boxes.calls().empty()) << boxes.Texts().join('|').toStdString();
}

// An ini file with an unusable ID is a different case from no patient at all: there the screenshot
// is dropped, here it is kept, since a corrected ID can still save it.
TEST_F(OutputImport, APatientIdThatCannotBeAFolderKeepsTheScreenshotUntilTheIniChanges)
{
    SetCurrent3DSession(VIEWER3D_SESSION());
    form->ShowPatientInfo(nullptr);
    // The patient ID is the first folder below the store. With ../evil or .. the path would climb
    // out of the store, a\b would make two levels because stored paths use backslashes, and an
    // empty ID would put the day folder straight below the root.
    const QStringList unsafe = {QStringLiteral("../evil"), QStringLiteral(".."), QStringLiteral("a\\b"),
                                QStringLiteral("")};
    ASSERT_TRUE(SaveShot(out + QStringLiteral("/held.bmp"), QSize(64, 40), 1));
    // The log lines add up to 1, 2, 3 and 4 over sixteen passes. A new ID in the ini file is tried
    // and told again although the screenshot is the same, but the same ID is told once.
    int lines = 0;
    for (const QString& id : unsafe) {
        SCOPED_TRACE(id.toStdString());
        WritePatientInfo(id);
        BmpPasses(4);
        EXPECT_TRUE(FilesIn(out).contains(QStringLiteral("held.bmp")));
        // Told once, not on every pass.
        EXPECT_EQ(LogWith(QStringLiteral("cannot name a folder")).size(), ++lines);
    }
    EXPECT_FALSE(QFileInfo::exists(e.store.path() + QStringLiteral("/../evil")));
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/../evil")));
    EXPECT_TRUE(StoredCaptureFiles(QStringLiteral("P2")).isEmpty());
    // A usable ID in the file: stored at last.
    WritePatientInfo(QStringLiteral("P2"));
    BmpPasses(2);
    EXPECT_EQ(Captures(QStringLiteral("P2")).size(), 1u);
    EXPECT_TRUE(FilesIn(out).filter(QStringLiteral(".bmp")).isEmpty());
}

TEST_F(OutputImport, WithoutAPanelTheCaptureIsStoredAllTheSame)
{
    // This view is made on its own and has no patient page or list. It only gets a database
    // connection, so the store has to do without everything it would normally refresh.
    CViriVedozaView bare;
    ASSERT_TRUE(e.bdb.tdb.Connect(bare.m_db));
    SetCurrent3DSession(VIEWER3D_SESSION());
    WritePatientInfo(QStringLiteral("P2"));
    // Declared after the view, so it is destroyed before the view it works with.
    auto lone = MakeImport(&bare);
    ASSERT_TRUE(SaveShot(out + QStringLiteral("/lone.bmp"), QSize(64, 40), 1));
    lone->ImportViewerBmpCaptures();
    lone->ImportViewerBmpCaptures();
    EXPECT_EQ(Captures(QStringLiteral("P2")).size(), 1u);
    EXPECT_TRUE(FilesIn(out).filter(QStringLiteral(".bmp")).isEmpty());
    EXPECT_EQ(bare.Session().m_bImageImportBusy.load(), 0);
    EXPECT_TRUE(boxes.calls().empty()) << boxes.Texts().join('|').toStdString();
}

TEST_F(OutputImport, ARefusedRowLeavesNoFileAndIsToldOnceUntilTheScreenshotChanges)
{
    // The trigger makes the database refuse the row while everything else works. A file without a
    // row would not appear in any list, so the test looks at the disk as well as at the table.
    ASSERT_TRUE(e.bdb.Exec(QStringLiteral("CREATE TRIGGER no_captures BEFORE INSERT ON image FOR EACH ROW "
                                          "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'captures refused'")));
    ASSERT_TRUE(SaveShot(out + QStringLiteral("/refused.bmp"), QSize(64, 40), 1));
    BmpPasses(2);
    EXPECT_TRUE(Captures().empty());
    EXPECT_TRUE(StoredCaptureFiles().isEmpty()) << StoredCaptureFiles().join(' ').toStdString();
    EXPECT_EQ(FilesIn(out), QStringList{QStringLiteral("refused.bmp")});
    auto calls = boxes.calls();
    // One failure shows two boxes: the message with the database's own reason, then the SQL
    // statement that failed.
    ASSERT_EQ(calls.size(), 2u) << boxes.Texts().join('|').toStdString();
    EXPECT_TRUE(calls[0].text.startsWith(GetMultiString(19, 24)));
    EXPECT_TRUE(calls[0].text.contains(QLatin1String("captures refused"))) << calls[0].text.toStdString();
    EXPECT_EQ(calls[0].caption, GetMultiString(19, 41));
    EXPECT_TRUE(calls[1].text.startsWith(QLatin1String("INSERT INTO image"))) << calls[1].text.toStdString();
    EXPECT_TRUE(calls[1].text.contains(QLatin1String("'07'")));
    EXPECT_EQ(LogWith(QStringLiteral("INSERT INTO image")).size(), 1);

    // The same screenshot is not tried again, even once the rows are allowed.
    BmpPasses(4);
    ASSERT_TRUE(e.bdb.Exec(QStringLiteral("DROP TRIGGER no_captures")));
    BmpPasses(4);
    EXPECT_EQ(boxes.calls().size(), 2u);
    EXPECT_TRUE(Captures().empty());
    // Written again, it is.
    ASSERT_TRUE(SaveShot(out + QStringLiteral("/refused.bmp"), QSize(80, 40), 2));
    BmpPasses(2);
    ASSERT_EQ(Captures().size(), 1u);
    // The picture written second is 80 wide and the refused one was 64, so the capture was made
    // from the new content.
    EXPECT_EQ(ReadDataset(StoredFile(Captures()[0])).value("Columns"), QStringLiteral("80"));
    EXPECT_TRUE(FilesIn(out).isEmpty());
}

// The JPEG may go only after its capture has been stored. Until then it is the one lasting copy of
// the picture, because the bmp made from it is removed on failure too.
TEST_F(OutputImport, AnInVivoJpegStaysWhenItsCaptureIsNotStored)
{
    ASSERT_TRUE(e.bdb.Exec(QStringLiteral("CREATE TRIGGER no_captures BEFORE INSERT ON image FOR EACH ROW "
                                          "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'captures refused'")));
    ASSERT_TRUE(SaveShot(inVivo + QStringLiteral("/KEEP.JPG"), QSize(64, 40), 1, "JPG"));
    imp->ImportInVivoCaptures();
    imp->ImportInVivoCaptures();
    EXPECT_EQ(FilesIn(inVivo), QStringList{QStringLiteral("KEEP.JPG")});
    // Its copy is not left for the bmp import to take.
    EXPECT_TRUE(FilesIn(out).isEmpty()) << FilesIn(out).join(' ').toStdString();
    EXPECT_TRUE(Captures().empty());
    EXPECT_EQ(boxes.calls().size(), 2u);
    imp->ImportInVivoCaptures();
    imp->ImportInVivoCaptures();
    EXPECT_EQ(boxes.calls().size(), 2u) << "told once";
    ASSERT_TRUE(e.bdb.Exec(QStringLiteral("DROP TRIGGER no_captures")));
    // The new picture changes the file, and only that ends the refusal the import remembers.
    // Dropping the trigger alone would not.
    ASSERT_TRUE(SaveShot(inVivo + QStringLiteral("/KEEP.JPG"), QSize(66, 40), 2, "JPG"));
    imp->ImportInVivoCaptures();
    imp->ImportInVivoCaptures();
    EXPECT_EQ(Captures().size(), 1u);
    EXPECT_TRUE(FilesIn(inVivo).isEmpty());
}

// This update comes after the row and the file are in place, so its failure must not undo them.
// The screenshot has to go as well: if it stayed, the next pass would store the same picture
// again.
TEST_F(OutputImport, ARefusedPatientUpdateKeepsTheCaptureAndNeverStoresItTwice)
{
    ASSERT_TRUE(e.bdb.Exec(QStringLiteral("CREATE TRIGGER no_updates BEFORE UPDATE ON patient FOR EACH ROW "
                                          "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'patients locked'")));
    ASSERT_TRUE(SaveShot(out + QStringLiteral("/once.bmp"), QSize(64, 40), 1));
    BmpPasses(2);
    const std::vector<IMAGE_TABLE> caps = Captures();
    ASSERT_EQ(caps.size(), 1u);
    EXPECT_TRUE(QFileInfo(StoredFile(caps[0])).isFile());
    EXPECT_TRUE(FilesIn(out).isEmpty());
    const auto calls = boxes.calls();
    ASSERT_EQ(calls.size(), 2u) << boxes.Texts().join('|').toStdString();
    EXPECT_TRUE(calls[0].text.startsWith(QLatin1String("Patient Update Fail\r\n")));
    EXPECT_TRUE(calls[0].text.contains(QLatin1String("patients locked")));
    EXPECT_EQ(calls[0].caption, QStringLiteral("DB Error"));
    EXPECT_TRUE(calls[1].text.startsWith(QLatin1String("UPDATE patient"))) << calls[1].text.toStdString();
    BmpPasses(4);
    EXPECT_EQ(Captures().size(), 1u);
    // Counted on disk too, because a second store could leave another file even if its row were
    // missing.
    EXPECT_EQ(StoredCaptureFiles().size(), 1) << StoredCaptureFiles().join(" ").toStdString();
    // Shown in the list like any capture.
    const std::vector<IMAGE_TABLE> listed = form->Images();
    EXPECT_TRUE(std::any_of(listed.begin(), listed.end(),
                            [&](const IMAGE_TABLE& r) { return r.FILE_NAME == caps[0].FILE_NAME; }));
    ASSERT_TRUE(e.bdb.Exec(QStringLiteral("DROP TRIGGER no_updates")));
}

TEST_F(OutputImport, AStoreThatCannotBeWrittenKeepsTheScreenshotForALaterPass)
{
    // The image store's root is a file: no folder can be made below it.
    const QString blocked = e.store.filePath(QStringLiteral("not-a-folder"));
    ASSERT_TRUE(e3d::PutFile(blocked, "x"));
    // A copy of the working configuration, taken before both image paths are pointed at the
    // blocking file, so that the store can be brought back later.
    CONFIG_INFO good = cfg;
    cfg.m_strImagePath = blocked;
    cfg.m_strNfsPath = blocked;
    imp = MakeImport(e.view);
    ASSERT_TRUE(SaveShot(out + QStringLiteral("/later.bmp"), QSize(64, 40), 1));
    BmpPasses(2);
    EXPECT_TRUE(Captures().empty());
    EXPECT_EQ(FilesIn(out), QStringList{QStringLiteral("later.bmp")});
    // One pass makes two tries, each with its own log line, and sleeps once for 100 ms. A single
    // line of each kind means that the pass gave up after the second try.
    EXPECT_EQ(LogWith(QStringLiteral("SaveDicomFile fail_1 : ") + blocked).size(), 1) << Log().join('\n').toStdString();
    EXPECT_EQ(LogWith(QStringLiteral("SaveDicomFile fail_2 : ") + blocked).size(), 1);
    EXPECT_EQ(std::count(slept.begin(), slept.end(), 100), 1);
    // Once the store is back the same screenshot is stored.
    imp->SetConfig(good);
    // The same import goes on with a working configuration. Unlike a refused row or an unreadable
    // picture, a store that cannot be written does not mark the screenshot as done with, so it is
    // tried again without having changed.
    BmpPasses(2);
    EXPECT_EQ(Captures().size(), 1u);
    EXPECT_TRUE(FilesIn(out).isEmpty());
}

TEST_F(OutputImport, NoSeriesNumberEndsThePassWithTheScreenshotsKept)
{
    ASSERT_TRUE(SaveShot(out + QStringLiteral("/s1.bmp"), QSize(64, 40), 1));
    ASSERT_TRUE(SaveShot(out + QStringLiteral("/s2.bmp"), QSize(64, 40), 2));
    imp->ImportViewerBmpCaptures();
    // The table is moved away after the first look, so the failure hits the second one, which
    // would store. It is moved back before Captures() reads it.
    ASSERT_TRUE(e.bdb.Exec(QStringLiteral("RENAME TABLE image TO image_moved")));
    imp->ImportViewerBmpCaptures();
    ASSERT_TRUE(e.bdb.Exec(QStringLiteral("RENAME TABLE image_moved TO image")));
    const auto calls = boxes.calls();
    // Two boxes, the error and its SQL, although two screenshots are waiting: the pass ends at the
    // missing series number and does not fail again for the second file.
    ASSERT_EQ(calls.size(), 2u) << boxes.Texts().join('|').toStdString();
    EXPECT_EQ(calls[0].caption, QStringLiteral("DB Error"));
    EXPECT_EQ(calls[1].text, NextSeriesNumSql());
    EXPECT_TRUE(Captures().empty());
    EXPECT_TRUE(StoredCaptureFiles().isEmpty());
    EXPECT_EQ(FilesIn(out).size(), 2);
    EXPECT_EQ(e.view->Session().m_bImageImportBusy.load(), 0);
    // The failed pass used up no number and left no mark on the files, so both are stored
    // unchanged and in series 5.
    BmpPasses(2);
    EXPECT_EQ(Captures().size(), 2u);
    for (const IMAGE_TABLE& r : Captures())
        EXPECT_TRUE(r.SERIES_UID.endsWith(QLatin1String(".5"))) << r.SERIES_UID.toStdString();
}

TEST_F(OutputImport, AnUnreadableScreenshotIsReadAgainOnlyOnceItChanges)
{
    // The content begins with the BM signature of a bitmap but holds no picture, so the file
    // passes as a bmp by its name and first bytes and fails only when it is loaded.
    ASSERT_TRUE(e3d::PutFile(out + QStringLiteral("/broken.bmp"), QByteArray("BM not a picture at all")));
    BmpPasses(2);
    EXPECT_TRUE(Captures().empty());
    EXPECT_EQ(FilesIn(out), QStringList{QStringLiteral("broken.bmp")});
    const qsizetype told = LogWith(QStringLiteral("Image Load fail : ")).size();
    EXPECT_EQ(told, 1) << Log().join('\n').toStdString();
    // How many boxes a failed load shows is not fixed here. What matters is that four more passes
    // add none.
    const size_t shown = boxes.calls().size();
    BmpPasses(4);
    EXPECT_EQ(LogWith(QStringLiteral("Image Load fail : ")).size(), told);
    EXPECT_EQ(boxes.calls().size(), shown);
    ASSERT_TRUE(SaveShot(out + QStringLiteral("/broken.bmp"), QSize(64, 40), 1));
    BmpPasses(2);
    EXPECT_EQ(Captures().size(), 1u);
}

TEST_F(OutputImport, ExaminationNameAndConfigurationReachTheFile)
{
    // With an examination name in the session, the study description is that name instead of 3D CT
    // Capture.
    VIEWER3D_SESSION s = Current3DSession();
    s.patient.PATIENT_EXAMNAME = QStringLiteral("Implant check");
    SetCurrent3DSession(s);
    cfg.m_strHospitalName = QStringLiteral("North Clinic");
    cfg.m_strMode = QStringLiteral("KALSEN-C");
    imp = MakeImport(e.view);
    ASSERT_TRUE(SaveShot(out + QStringLiteral("/named.bmp"), QSize(64, 40), 1));
    BmpPasses(2);
    ASSERT_EQ(Captures().size(), 1u);
    const QString file = StoredFile(Captures()[0]);
    EXPECT_EQ(ReadDataset(file).value("StudyDescription"), QStringLiteral("Implant check"));
    // These two elements, the institution name and the model name, are not in ReadDataset's list,
    // so they are read by their tags.
    EXPECT_EQ(e2e::DumpValue(file, "0008,0080"), QStringLiteral("North Clinic"));
    EXPECT_EQ(e2e::DumpValue(file, "0008,1090"), QStringLiteral("KALSEN-C"));
}

TEST_F(OutputImport, SendDicomSendsEveryStoredCapture)
{
    QTemporaryDir received;
    DicomPeer peer;
    ASSERT_TRUE(peer.Start(QStringLiteral("storescp"), {QStringLiteral("-od"), received.path()}));
    // The switch for sending is set in the import's configuration, while the server's address,
    // port and titles are set in the view's. Both are needed before the captures are sent.
    CONFIG_INFO& viewCfg = e.view->m_Cfg;
    viewCfg.m_strDicomServerIP[0] = QStringLiteral("127.0.0.1");
    viewCfg.m_nDicomServerPort[0] = peer.Port();
    viewCfg.m_strDicomServerAE[0] = QStringLiteral("STORESCP");
    viewCfg.m_strDicomMyAE[0] = QStringLiteral("TESKCLIENT");
    cfg.m_bSendDicom = 1;
    imp = MakeImport(e.view);
    for (int k = 1; k <= 2; ++k)
        ASSERT_TRUE(SaveShot(out + QStringLiteral("/send%1.bmp").arg(k), QSize(64, 40), k));
    BmpPasses(2);
    const std::vector<IMAGE_TABLE> caps = Captures();
    ASSERT_EQ(caps.size(), 2u);
    // The peer writes its files in a process of its own, so they are waited for instead of being
    // expected when the pass returns.
    ASSERT_TRUE(e3d::WaitUntil([&] { return FilesIn(received.path()).size() >= 2; }, 20000))
        << FilesIn(received.path()).join(' ').toStdString();
    QSet<QString> sent;
    // The receiver chooses its own file names, so the captures are matched by SOP UID. Comparing
    // whole sets also catches a capture sent under a wrong UID.
    for (const QString& f : FilesIn(received.path()))
        sent.insert(ReadDataset(received.filePath(f)).value("SOPInstanceUID"));
    EXPECT_EQ(sent, QSet<QString>({caps[0].SOPINSTANCE_UID, caps[1].SOPINSTANCE_UID}));
}

// A part of a UID may not begin with 0 unless it is 0 itself. Seconds, milliseconds and index are
// joined and the zeros in front dropped: 05123 and 7 give 51237, and 00000 and 10 give 10, while
// 00000 and 0 must keep a single 0.
TEST(OutputImportUid, TheSopUidPartHasNoLeadingZero)
{
    struct Case {
        const char* series;
        const char* secondAndMs;
        int index;
        const char* expected;
    };
    const Case cases[] = {
        {"1.2.3", "05123", 7, "1.2.3.51237"},
        {"1.2.3", "00012", 3, "1.2.3.123"},
        {"1.2.3", "00000", 0, "1.2.3.0"},
        {"1.2.3", "00000", 10, "1.2.3.10"},
        {"1.2.3", "59999", 12, "1.2.3.5999912"},
    };
    for (const Case& c : cases) {
        const QString uid = Capture3DSopUid(QLatin1String(c.series), QLatin1String(c.secondAndMs), c.index);
        EXPECT_EQ(uid, QLatin1String(c.expected)) << c.secondAndMs << " " << c.index;
        EXPECT_TRUE(tz::IsValidUid(uid));
    }
    // Too long to be one UID: a new one.
    const QString longSeries = QStringLiteral("1.2.") + QString(58, QLatin1Char('7'));
    // The series has 62 characters, and a dot with 123451 would bring it to 69, over the 64 a UID
    // may have. Cutting it could give two captures the same UID, so the result has to be a new one
    // that does not begin with the series.
    const QString made = Capture3DSopUid(longSeries, QStringLiteral("12345"), 1);
    EXPECT_TRUE(tz::IsValidUid(made)) << made.toStdString();
    EXPECT_FALSE(made.startsWith(longSeries));
}

namespace {
// The watcher as the program runs it: the view's own job.
struct OutputWatcher : OutputImport {
    // The constructor runs before SetUp, so the view's job is left running. The fixture still
    // builds imp, but these tests never call it, and what gets stored is the watcher's work.
    OutputWatcher() { stopViewWatcher = false; }
};
} // namespace

TEST_F(OutputWatcher, TheViewsWatcherStoresScreenshotsAndEndsWithTheView)
{
    ASSERT_TRUE(e.view->m_viewerWatchJob.IsValid());
    ASSERT_FALSE(e.view->m_viewerWatchJob.IsFinished());
    // The watcher takes the view's configuration on its next walk.
    e.view->m_Cfg.m_str3DViewerOutput = out;
    e.view->m_Cfg.m_nViewerKind[1] = 0;
    for (int k = 1; k <= 2; ++k)
        ASSERT_TRUE(SaveShot(out + QStringLiteral("/live%1.bmp").arg(k), QSize(64, 40), k));
    // Both conditions are needed: a screenshot is removed only after its row is in, so for a
    // moment the rows can be complete while a file is still there.
    ASSERT_TRUE(e3d::WaitUntil([&] { return Captures().size() == 2 && FilesIn(out).isEmpty(); }, 30000))
        << Captures().size() << " " << FilesIn(out).join(' ').toStdString();
    // The page belongs to the GUI thread and can follow later than the rows written by the
    // watcher, so it gets a wait of its own.
    EXPECT_TRUE(e3d::WaitUntil([&] {
        const std::vector<IMAGE_TABLE> listed = form->Images();
        return std::count_if(listed.begin(), listed.end(),
                             [](const IMAGE_TABLE& r) { return r.TYPE_CODE == QLatin1String("07"); }) == 2;
    }, 10000));
    // Destroying the view has to end the job as well. A job that did not finish in time would
    // leave its name in m_unfinishedJobs.
    e.view->OnDestroy();
    EXPECT_TRUE(e.view->m_viewerWatchJob.IsFinished());
    EXPECT_FALSE(e.view->m_unfinishedJobs.contains(QStringLiteral("Viewer3DOutputWatchThreadProc")))
        << e.view->m_unfinishedJobs.join(' ').toStdString();
    EXPECT_TRUE(boxes.calls().empty()) << boxes.Texts().join('|').toStdString();
}

// The watcher stores on a connection of its own: screenshots still become captures while a transaction of the GUI
// thread holds the screen's connection.
TEST_F(OutputWatcher, TheWatcherStoresWhileTheScreensConnectionIsHeld)
{
    ASSERT_TRUE(e.view->m_viewerWatchJob.IsValid());
    e.view->m_Cfg.m_str3DViewerOutput = out;
    e.view->m_Cfg.m_nViewerKind[1] = 0;
    // The optional lets the transaction end at a chosen point. It stays open during the whole
    // wait, so a watcher that needed the view's connection could not store in time, and reset()
    // closes it before the view is taken down.
    std::optional<CDBTransaction> held(std::in_place, e.view->m_db);
    ASSERT_TRUE(held->IsOpen()) << held->Error().toStdString();
    for (int k = 1; k <= 2; ++k)
        ASSERT_TRUE(SaveShot(out + QStringLiteral("/held%1.bmp").arg(k), QSize(64, 40), k));
    EXPECT_TRUE(e3d::WaitUntil([&] { return Captures().size() == 2 && FilesIn(out).isEmpty(); }, 30000))
        << Captures().size() << " " << FilesIn(out).join(' ').toStdString();
    held.reset();
    e.view->OnDestroy();
    EXPECT_TRUE(e.view->m_viewerWatchJob.IsFinished());
    EXPECT_TRUE(boxes.calls().empty()) << boxes.Texts().join('|').toStdString();
}

TEST_F(OutputImport, TheWatcherEndsDuringThePngPauseWhenToldTo)
{
    struct Case {
        const char* name;
        bool byCancel;  // the job is cancelled; otherwise the view's run flag is cleared
    };
    for (const Case c : {Case{"run flag", false}, Case{"cancel", true}}) {
        SCOPED_TRACE(c.name);
        for (int k = 0; k < 2; ++k)
            ASSERT_TRUE(SaveShot(vura + QStringLiteral("/wait%1.png").arg(k), QSize(64, 40), k, "PNG"));
        e.view->m_Cfg.m_strLocalTempDownPath = out;
        e.view->m_Cfg.m_nViewerKind[0] = 3;
        // SetUp cleared this flag when it stopped the view's own watcher, and each round clears it
        // again, so it has to be set before a new watcher starts or that one would end at once.
        e.view->m_bViewerWatchRun = 1;
        CViriVedozaView* view = e.view;
        tz::JobHandle job = tz::JobRunner::Instance().Start(
            QStringLiteral("watch"), [view](tz::JobContext& j) {
                Viewer3DOutputWatchThreadProc(view, j);
                return QVariant();
            },
            e.view);
        ASSERT_TRUE(job.IsValid());
        // Its import pass has begun: the first png's pause is under way.
        ASSERT_TRUE(e3d::WaitUntil([&] { return e.view->Session().m_bImageImportBusy.load() != 0; }, 20000));
        if (c.byCancel)
            job.Cancel();
        else
            e.view->m_bViewerWatchRun = 0;
        // Two pauses of 4 s lay ahead.
        EXPECT_TRUE(e3d::WaitUntil([&] { return job.IsFinished(); }, 2500));
        // If the check above failed, the job gets more time here, so that the next round and the
        // teardown do not meet a watcher still at work.
        job.Wait(10000);
        // Leaving in the middle of a pass must still reset the busy flag. Nothing has been stored
        // yet and both pngs are kept, so a later watcher can take them.
        EXPECT_EQ(e.view->Session().m_bImageImportBusy.load(), 0);
        EXPECT_TRUE(Captures().empty());
        EXPECT_EQ(FilesIn(vura).size(), 2);
        e.view->m_bViewerWatchRun = 0;
    }
}
