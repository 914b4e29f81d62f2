// Loading image records into the grid: the store rules, the background loader (one job of the job runner), its
// faults and its stops. The store is a temporary folder of DICOM files made with img2dcm/dcmodify and pictures
// written by Qt; the patient name comes from a row of the test server.
#include "RecordingBrowser.h"
#include "CDBConnection.h"
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "CONFIG_INFO.h"
#include "LogFile.h"
#include "MessageBox.h"
#include "common/ProgramSchema.h"
#include "common/RunTool.h"
#include "common/TestApp.h"
#include "common/TestDb.h"

#include <QBuffer>
#include <QThread>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <utility>

namespace {


// Gives each test its own database with one patient row, a temporary app folder, a temporary image
// store, and a grid wired to both and to a recording browser. A test puts files in the store,
// builds rows with Record, then either calls LoadImageRecord directly or queues them with
// AddLoadRecord and runs StartLoadingThread. The results are read from the grid's image arrays,
// the browser's recorded state, the day log and the recorded message boxes.
struct Load : ::testing::Test {
    void SetUp() override {
        TestApp();
        tz::SetMessageBoxRecording(true);
        // Clears the boxes recorded so far, so that an exact count, as in
        // FailedShareIsReportedOncePerLoad, covers this test alone.
        tz::ClearRecordedMessageBoxes();
        ASSERT_TRUE(tdb.ok()) << tdb.error.toStdString();
        ASSERT_TRUE(tdb.Connect(db));
        QString err;
        ASSERT_TRUE(CreateProgramSchema(db, tdb.database, &err)) << err.toStdString();
        // Record puts PATIENT_ID P1 on its rows but no name, so a name found on a loaded image
        // must have come from this row.
        ASSERT_TRUE(db.Execute(QStringLiteral(
            "INSERT INTO patient (PATIENT_ID, PATIENT_NAME) VALUES ('P1', 'Hong^Gildong')")));
        ASSERT_TRUE(app.isValid() && store.isValid());
        logPath = app.filePath(QStringLiteral("day.txt"));
        SetDayLogPath(logPath);
        grid = std::make_unique<CImageViewWnd>();
        grid->SetDatabase(&db);
        grid->SetBrowser(&browser);
        CONFIG_INFO* cfg = grid->Config();
        ASSERT_NE(cfg, nullptr);
        cfg->m_strAppPath = app.path();
        cfg->m_strImagePath = store.path();
        for (const char* name : {"ThumbCT.bmp", "ThumbCTProj.bmp", "STL.bmp"}) Picture(app.filePath(name), 40);
    }
    void TearDown() override {
        // gtest runs TearDown even when an ASSERT in SetUp failed, so the grid may not exist yet.
        // The loader is stopped before the grid is destroyed, and message boxes stay recorded
        // until the grid is gone.
        if (grid) {
            grid->StopLoadingThread();
        }
        grid.reset();
        tz::SetMessageBoxRecording(false);
    }

    // Also creates the parent folder, which later steps rely on when they write into P1. A failed
    // ASSERT leaves only this function; the calling test runs on with the failure recorded.
    static void Picture(const QString& path, int shade) {
        QDir().mkpath(QFileInfo(path).path());
        QImage q(48, 32, QImage::Format_RGB32);
        q.fill(qRgb(shade, shade, shade));
        ASSERT_TRUE(q.save(path));
    }
    // A DICOM file at the store path, from a picture through img2dcm, with dcmodify edits.
    QString Dicom(const QString& rel, const QStringList& modify = {}) {
        const QString path = store.filePath(rel);
        // The source bitmap sits beside the target, so Picture creates the folder img2dcm writes
        // into. It is removed after the conversion and leaves only the DICOM file in the store.
        const QString bmp = path + QStringLiteral(".src.bmp");
        Picture(bmp, 90);
        ToolResult r = RunTool(QStringLiteral("img2dcm"), {QStringLiteral("-i"), QStringLiteral("BMP"), bmp, path});
        EXPECT_EQ(r.code, 0) << r.out.toStdString();
        QFile::remove(bmp);
        if (!modify.isEmpty()) {
            // -nb stops dcmodify from leaving a backup copy of the file in the store.
            QStringList args{QStringLiteral("-nb")};
            args += modify;
            args << path;
            r = RunTool(QStringLiteral("dcmodify"), args);
            EXPECT_EQ(r.code, 0) << r.out.toStdString();
        }
        return path;
    }
    // Builds a row the way the database would hand it over: the folder ends in a backslash and the
    // storage number is text. The code decides which rule loads the record and which array
    // receives it; for example "05" ends up in m_arrIntra and "03" in m_arrPano.
    static IMAGE_TABLE Record(const QString& uid, const QString& code, const QString& file,
                              const QString& folder = QStringLiteral("P1\\"), const QString& storage = QStringLiteral("0")) {
        IMAGE_TABLE r;
        r.SOPINSTANCE_UID = uid;
        r.PATIENT_ID = QStringLiteral("P1");
        r.TYPE_CODE = code;
        r.TYPE_CODE_SUB = QStringLiteral("00");
        r.FILE_NAME = file;
        r.FILE_PATH = folder;
        r.STORAGE_NUM = storage;
        r.STUDY_DATE = QStringLiteral("20240102");
        r.STUDY_TIME = QStringLiteral("101500");
        return r;
    }
    // Turns the event loop while it waits, so that work queued for this thread can run; a plain
    // sleep would hold it up. Returns false if the load is still running after ms. The extra
    // processEvents picks up what was queued as the load ended.
    bool WaitIdle(int ms = 30000) {
        QElapsedTimer t;
        t.start();
        while (grid->IsLoading() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::processEvents();
        return !grid->IsLoading();
    }
    QString LogText() const {
        QFile f(logPath);
        if (!f.open(QIODevice::ReadOnly)) return QString();
        const QByteArray b = f.readAll();
        // Decodes the same bytes as UTF-8 and as UTF-16 and joins both, so a search finds ASCII
        // text whichever encoding the log uses. The wrong decoding only adds unreadable
        // characters. The size is halved because fromUtf16 counts 16-bit units.
        return QString::fromUtf8(b) + QString::fromUtf16(reinterpret_cast<const char16_t*>(b.constData()), b.size() / 2);
    }

    TestDb tdb;
    CDBConnection db{DB_KIND_MYSQL};
    QTemporaryDir app, store;
    QString logPath;
    RecordingBrowser browser;
    // Declared last so that it is destroyed first: the grid holds pointers to db and browser.
    std::unique_ptr<CImageViewWnd> grid;
};

} // namespace

TEST_F(Load, StoreRulesByRecordKind) {
    QDir().mkpath(store.filePath(QStringLiteral("P1")));
    grid->Config()->m_nViewerCount = 1;
    grid->Config()->m_nViewerKind[0] = 3;
    // The record for CT1 has IMAGE_NUM 7, and 7 / 2 = 3 in whole numbers, so slice 0003 is the
    // middle one. No CT1.jpg exists yet, so the load has to make it from this slice.
    Dicom(QStringLiteral("P1/CT1_0003.dcm"));
    // Writes a pixel spacing into the header. The record's own spacing is "0", which must not
    // replace it.
    Dicom(QStringLiteral("P1/dyn.dcm"), {QStringLiteral("-i"), QStringLiteral("(0028,0030)=0.25\\0.25")});
    Picture(store.filePath(QStringLiteral("P1/face.bmp")), 120);
    Dicom(QStringLiteral("P1/pano.dcm"));

    struct Case {
        IMAGE_TABLE rec;
        QString loadedFrom;  // the file the image holds
        QString project;     // the thumbnail's project file name
    };
    IMAGE_TABLE ct = Record("u1", "01", "CT1");
    ct.IMAGE_NUM = QStringLiteral("7");
    // CT9 has neither a thumbnail nor slices in the store, so the load still succeeds but falls
    // back to ThumbCT.bmp.
    IMAGE_TABLE ctMissing = Record("u2", "01", "CT9");
    ctMissing.IMAGE_NUM = QStringLiteral("7");
    IMAGE_TABLE dyn = Record("u6", "09", "dyn.dcm");
    dyn.PIXELSPACING_X = QStringLiteral("0");
    // The order matters for the CT rows: the checks after the loop take m_arrCtVolume.at(0) to be
    // u1. The row for u7 names "face" without an extension and must still find face.bmp.
    const std::vector<Case> cases = {
        {ct, store.filePath(QStringLiteral("P1/CT1.jpg")), {}},
        {ctMissing, app.filePath(QStringLiteral("ThumbCT.bmp")), {}},
        {Record("u3", "02", "proj.dcm"), app.filePath(QStringLiteral("ThumbCTProj.bmp")), QStringLiteral("proj.dcm")},
        {Record("u4", "11", "plan.xml"), app.filePath(QStringLiteral("ThumbCTProj.bmp")), QStringLiteral("plan.xml")},
        {Record("u5", "11", "jaw.stl"), app.filePath(QStringLiteral("STL.bmp")), {}},
        {dyn, store.filePath(QStringLiteral("P1/dyn.dcm")), {}},
        {Record("u7", "10", "face"), store.filePath(QStringLiteral("P1/face.bmp")), {}},
        {Record("u8", "03", "pano.dcm"), store.filePath(QStringLiteral("P1/pano.dcm")), {}},  // shown from its JPEG copy
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rec.SOPINSTANCE_UID.toStdString());
        ASSERT_TRUE(grid->LoadImageRecord(c.rec, false));
        // A successful load appends its image, so the newest one is at the back.
        CMedImage* image = grid->m_arrLoaded.back();
        EXPECT_EQ(QDir::cleanPath(image->m_strFilePath), QDir::cleanPath(c.loadedFrom));
        EXPECT_EQ(image->m_Info.SOPInstanceUID, c.rec.SOPINSTANCE_UID);
        EXPECT_EQ(image->m_Info.PatientName, QStringLiteral("Hong^Gildong"));
        EXPECT_EQ(image->m_Info.StudyDate, QStringLiteral("20240102"));
        // Asks count first, because indexing would add an entry for an image without a project. A
        // missing entry compares as an empty name.
        EXPECT_EQ(browser.m_project.count(image) ? browser.m_project[image] : QString(), c.project);
    }
    CMedImage* ctImage = grid->m_arrCtVolume.at(0);
    EXPECT_EQ(ctImage->m_nImageNum, 7);
    EXPECT_EQ(ctImage->m_nImageNumHalf, 3);
    EXPECT_TRUE(QFile::exists(store.filePath(QStringLiteral("P1/CT1.jpg"))));  // made from slice 3
    CMedImage* dynImage = grid->m_arrDynTmj.at(0);
    EXPECT_EQ(dynImage->m_nPixelSpacingX, dynImage->m_nDicomPixelSpacingRow);  // "0" keeps the header's
    EXPECT_TRUE(QFile::exists(store.filePath(QStringLiteral("P1/pano.jpg"))));  // the JPEG side copy
    // Every record but the CT projection reaches the strip in layout mode 6.
    EXPECT_EQ(browser.m_thumbs.size(), cases.size());
}

TEST_F(Load, CtThumbnailIsRenewedFromTheMiddleSliceOrKeptWhenItCannotBeRead) {
    // CT2: an old thumbnail and a readable middle slice; CT3: an old thumbnail and a damaged middle slice.
    Picture(store.filePath(QStringLiteral("P1/CT2.jpg")), 30);
    // The old thumbnails use shade 30 while Dicom draws with shade 90, so a thumbnail made from a
    // slice cannot match the old bytes.
    Picture(store.filePath(QStringLiteral("P1/CT3.jpg")), 30);
    Dicom(QStringLiteral("P1/CT2_0002.dcm"));
    QFile damaged(store.filePath(QStringLiteral("P1/CT3_0002.dcm")));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // A 128-byte preamble and the DICM mark make the file look like DICOM, but the bytes after
    // them are no usable data set. The failure therefore comes from reading the content, not from
    // a missing file.
    damaged.write(QByteArray(128, 'x') + "DICM" + QByteArray(64, '\xff'));
    damaged.close();
    const auto bytes = [&](const char* name) {
        QFile f(store.filePath(QString::fromLatin1(name)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray old2 = bytes("P1/CT2.jpg"), old3 = bytes("P1/CT3.jpg");
    // bytes returns an empty array for a missing file. Without this check, the later comparison of
    // CT3 would also pass if the thumbnail had never existed.
    ASSERT_FALSE(old3.isEmpty());

    IMAGE_TABLE renewed = Record("c2", "01", "CT2");
    // 5 / 2 = 2 in whole numbers, which selects CT2_0002.dcm; the CT3 row selects its damaged
    // slice in the same way.
    renewed.IMAGE_NUM = QStringLiteral("5");  // middle slice 2
    IMAGE_TABLE kept = Record("c3", "01", "CT3");
    kept.IMAGE_NUM = QStringLiteral("5");
    ASSERT_TRUE(grid->LoadImageRecord(renewed, false));
    ASSERT_TRUE(grid->LoadImageRecord(kept, false));

    EXPECT_NE(bytes("P1/CT2.jpg"), old2);  // made again from the slice
    // A deleted thumbnail would also differ from the old one, so the new one must have content
    // too.
    EXPECT_FALSE(bytes("P1/CT2.jpg").isEmpty());
    EXPECT_EQ(bytes("P1/CT3.jpg"), old3);  // the unreadable slice left the old one in place
    EXPECT_EQ(grid->m_arrCtVolume.size(), 2u);
    // No half-made replacement may stay beside the thumbnail that was kept.
    EXPECT_FALSE(QFile::exists(store.filePath(QStringLiteral("P1/CT3.jpg.new.jpg"))));
}

TEST_F(Load, AFinishedLoadShowsTheFirstPageOfTheTabInView) {
    Dicom(QStringLiteral("P1/i1.dcm"));
    Dicom(QStringLiteral("P1/i2.dcm"));
    Dicom(QStringLiteral("P1/p1.dcm"));
    grid->m_nViewMode = kModeIntra;
    // Two panes for two intraoral images, which gives the single page checked below.
    grid->SetLayout(2, 1, 0, 0);
    grid->AddLoadRecord(Record("i1", "05", "i1.dcm"));
    // Queued between the two intraoral records, so the panes show that the tab's images keep their
    // list order while the panorama goes to its own array.
    grid->AddLoadRecord(Record("p1", "03", "p1.dcm"));
    grid->AddLoadRecord(Record("i2", "05", "i2.dcm"));
    grid->StartLoadingThread();
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(grid->m_arrIntra.size(), 2u);
    ASSERT_NE(grid->Pane(1), nullptr);
    EXPECT_EQ(grid->Pane(0)->Image(), grid->m_arrIntra[0]);
    EXPECT_EQ(grid->Pane(1)->Image(), grid->m_arrIntra[1]);
    EXPECT_EQ(grid->m_nPageCount, 1);
    // The page in view holds its pixels again; the panorama, not in view, does not.
    EXPECT_TRUE(ik::ImageIsValid(grid->m_arrIntra[0]->m_hImage));
    EXPECT_FALSE(ik::ImageIsValid(grid->m_arrPano[0]->m_hImage));
    EXPECT_EQ(browser.m_thumbs.size(), 2u);  // the strip lists the tab's images
}

TEST_F(Load, RecordSpacingAndStripByMode) {
    Dicom(QStringLiteral("P1/a.dcm"));
    Dicom(QStringLiteral("P1/b.dcm"));
    grid->m_nViewMode = kModeAll;
    IMAGE_TABLE a = Record("a", "02", "a.dcm");
    a.PIXELSPACING_X = QStringLiteral("0.1");
    a.PIXELSPACING_Y = QStringLiteral("0.2");
    ASSERT_TRUE(grid->LoadImageRecord(a, false));
    // The spacing is kept as a whole number scaled by 100000: 0.1 becomes 10000 and 0.2 becomes
    // 20000. Different values for X and Y would reveal a swap.
    EXPECT_EQ(grid->m_arrLoaded.back()->m_nPixelSpacingX, 10000);
    EXPECT_EQ(grid->m_arrLoaded.back()->m_nPixelSpacingY, 20000);
    EXPECT_TRUE(grid->m_arrLoaded.back()->m_bHasPixelSpacing);
    EXPECT_TRUE(browser.m_thumbs.empty());  // mode 0 shows no CT projection in the strip
    ASSERT_TRUE(grid->LoadImageRecord(Record("b", "05", "b.dcm"), false));
    EXPECT_EQ(browser.m_thumbs.size(), 1u);
    grid->m_nViewMode = kModePano;
    // The record still loads, but an intraoral image does not belong to the panorama tab, so the
    // strip stays at one entry.
    ASSERT_TRUE(grid->LoadImageRecord(Record("c", "05", "b.dcm"), false));
    EXPECT_EQ(browser.m_thumbs.size(), 1u);
}

TEST_F(Load, NetworkFileTypeCopiesIntoTempDown) {
    grid->Config()->m_nFileType = 1;
    Dicom(QStringLiteral("P1/s.dcm"));
    ASSERT_TRUE(grid->LoadImageRecord(Record("s", "05", "s.dcm"), false));
    // With this file type the JPEG copy is made in TempDown under the app path, keeping the stem
    // of the stored file: s.dcm gives s.jpg.
    EXPECT_TRUE(QFile::exists(app.filePath(QStringLiteral("TempDown/s.jpg"))));
}

TEST_F(Load, RecordsThatLeaveTheirStorageFail) {
    // A file reachable from the store root by "..": the record must not load it.
    Picture(QFileInfo(store.path()).dir().filePath(QStringLiteral("outside.bmp")), 10);
    // This file really exists, so x1, x4 and x5 must fail because of their storage number or
    // folder and not because the file is missing. In x2 the step upwards is in the folder, in x3
    // in the file name.
    Dicom(QStringLiteral("P1/ok.dcm"));
    const std::vector<IMAGE_TABLE> bad = {
        Record("x1", "05", "ok.dcm", QStringLiteral("P1\\"), QStringLiteral("7")),  // unknown storage
        Record("x2", "10", "outside", QStringLiteral("..\\")),
        Record("x3", "05", "..\\outside.bmp", QString()),
        Record("x4", "05", "ok.dcm", QStringLiteral("\\etc\\")),
        Record("x5", "05", "ok.dcm", QStringLiteral("C:\\P1\\")),
    };
    for (const IMAGE_TABLE& r : bad) {
        SCOPED_TRACE(r.SOPINSTANCE_UID.toStdString());
        EXPECT_FALSE(grid->LoadImageRecord(r, false));
    }
    // A refused record leaves no image behind, not even an empty one.
    EXPECT_TRUE(grid->m_arrLoaded.empty());
    EXPECT_TRUE(LogText().contains(QStringLiteral("x1")));
}

TEST_F(Load, EmptyListClearsBusyAtOnce) {
    // Set by hand, as if a load had been announced. With nothing queued, StartLoadingThread itself
    // must clear it, so the checks follow without waiting or turning the event loop.
    browser.m_busy = true;
    grid->StartLoadingThread();
    EXPECT_FALSE(browser.m_busy);
    EXPECT_FALSE(grid->IsLoading());
    EXPECT_FALSE(grid->m_LoaderJob.IsValid());
}

TEST_F(Load, BadMiddleRecordIsSkippedAndTheLoadEnds) {
    Dicom(QStringLiteral("P1/1.dcm"));
    Dicom(QStringLiteral("P1/3.dcm"));
    grid->AddLoadRecord(Record("r1", "05", "1.dcm"));
    grid->AddLoadRecord(Record("r2", "05", "missing.dcm"));
    grid->AddLoadRecord(Record("r3", "03", "3.dcm"));
    browser.m_busy = true;
    // Tool and mouse mode are moved away from their start values, so that the checks after the
    // load can tell a reset from no change.
    grid->SetDrawTool(kToolFreehand, false);
    grid->SetMouseMode(kMouseZoom);
    grid->StartLoadingThread();
    EXPECT_TRUE(grid->IsLoading());
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(grid->m_nDrawTool, kToolSelect);  // the tools are back to their start
    EXPECT_EQ(grid->m_nMouseMode, kMouseDraw);
    ASSERT_EQ(grid->m_arrLoaded.size(), 2u);
    EXPECT_EQ(grid->m_arrLoaded[0]->m_Info.SOPInstanceUID, QStringLiteral("r1"));
    // r3 follows r1 directly: the failed record leaves no gap in the array.
    EXPECT_EQ(grid->m_arrLoaded[1]->m_Info.SOPInstanceUID, QStringLiteral("r3"));
    EXPECT_FALSE(browser.m_busy);
    for (CMedImage* image : grid->m_arrLoaded) EXPECT_FALSE(ik::ImageIsValid(image->m_hImage));  // pixels freed
    // The thumbnails outlast the freed pixels, so the strip does not depend on the images staying
    // in memory.
    EXPECT_EQ(browser.m_thumbs.size(), 2u);
    EXPECT_TRUE(LogText().contains(QStringLiteral("r2")));
    EXPECT_EQ(grid->m_LoadList.size(), 3u);  // the list keeps its copies after a load
}

TEST_F(Load, FailedShareIsReportedOncePerLoad) {
    CONFIG_INFO* cfg = grid->Config();
    // The storage settings are parallel lists joined by index. Entry 0 describes storage "5", the
    // number the queued records carry, and "N" marks its share as not connected yet.
    cfg->m_arrStorageNo = {QStringLiteral("5")};
    cfg->m_arrStorageNickname = {QStringLiteral("NAS")};
    cfg->m_arrStoragePath = {QStringLiteral("\\\\127.0.0.1\\nosuchshare")};
    cfg->m_arrStorageID = {QStringLiteral("user")};
    cfg->m_arrStoragePwd = {QStringLiteral("s3cr3t-pw")};
    cfg->m_arrStorageLocalPath = {QStringLiteral("D:\\NAS")};
    cfg->m_arrStorageConnected = {QStringLiteral("N")};
    // Three records need the same share, so a report for each record would give three boxes
    // instead of one.
    for (int i = 0; i < 3; ++i)
        grid->AddLoadRecord(Record(QStringLiteral("n%1").arg(i), "05", "a.dcm", "P1\\", "5"));
    grid->StartLoadingThread();
    ASSERT_TRUE(WaitIdle());
    const auto boxes = tz::RecordedMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("nosuchshare")));
    // The message names the share but must not show its password, and neither may the log. LogText
    // covers both encodings, so the log check holds for either.
    EXPECT_FALSE(boxes[0].text.contains(QStringLiteral("s3cr3t-pw")));
    EXPECT_FALSE(LogText().contains(QStringLiteral("s3cr3t-pw")));
    EXPECT_EQ(cfg->m_arrStorageConnected[0], QStringLiteral("N"));
    EXPECT_TRUE(grid->m_arrLoaded.empty());
    EXPECT_FALSE(browser.m_busy);
}

TEST_F(Load, StopDuringALoad) {
    Dicom(QStringLiteral("P1/s.dcm"));
    // Many records share one file under different UIDs, which keeps the job busy long enough for a
    // stop to arrive early.
    for (int i = 0; i < 40; ++i) grid->AddLoadRecord(Record(QStringLiteral("s%1").arg(i), "05", "s.dcm"));
    grid->StartLoadingThread();
    QElapsedTimer t;
    t.start();
    grid->StopLoadingThread();
    EXPECT_LT(t.elapsed(), 10000);
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(browser.m_busy);
    // How far the job gets before the stop depends on timing, so any number up to 40 is right.
    // What was delivered must still be complete, which the type codes check.
    EXPECT_LE(grid->m_arrLoaded.size(), 40u);
    for (CMedImage* image : grid->m_arrLoaded) EXPECT_EQ(image->m_strTypeCode, QStringLiteral("05"));
}

TEST_F(Load, BlockedLoaderIsGivenUpAndItsLateResultsDropped) {
    // A FIFO in place of a stored picture blocks the decoder in open() until a writer comes.
    QDir().mkpath(store.filePath(QStringLiteral("P1")));
    const QString fifo = store.filePath(QStringLiteral("P1/slow.jpg"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    grid->AddLoadRecord(Record("slow", "05", "slow.jpg"));
    grid->StartLoadingThread();
    // The test keeps its own copy of the handle, because it must wait for this job after the grid
    // has given it up.
    const tz::JobHandle job = grid->m_LoaderJob;
    const unsigned generation = grid->m_nLoadGeneration;
    // The job has reached the record and blocks in it before the stop is asked for.
    const auto blockedInTheFifo = [] {
        // Looks through the threads of this process for one asleep in wait_for_partner, the Linux
        // kernel function in which opening a FIFO waits for its other end. This works only where
        // /proc shows wait channels.
        for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile wchan(QStringLiteral("/proc/self/task/%1/wchan").arg(task));
            if (wchan.open(QIODevice::ReadOnly) && wchan.readAll().trimmed() == "wait_for_partner")
                return true;
        }
        return false;
    };
    // Polls for up to 3000 x 10 ms, about 30 seconds. The check after the loop tells a real block
    // from a timeout.
    for (int i = 0; i < 3000 && !blockedInTheFifo(); ++i)
        QThread::msleep(10);
    EXPECT_TRUE(blockedInTheFifo());
    QElapsedTimer t;
    t.start();
    grid->StopLoadingThread();
    const qint64 waited = t.elapsed();
    // The lower bound shows that the stop gave the job about two seconds to end by itself, the
    // upper one that it then gave up instead of hanging on the blocked open.
    EXPECT_GE(waited, 1900);
    EXPECT_LT(waited, 6000);
    EXPECT_FALSE(grid->IsLoading());
    EXPECT_FALSE(browser.m_busy);
    // The number changes when a load is given up, so results that carry the old one can be told
    // apart from those of a current load.
    EXPECT_NE(grid->m_nLoadGeneration, generation);

    // Unblock it with a real picture; what it delivers now belongs to a given-up load.
    QImage q(48, 32, QImage::Format_RGB32);
    q.fill(Qt::gray);
    QByteArray bytes;
    {
        // The JPEG is encoded in memory first, so that each reader of the FIFO can be given the
        // same complete bytes.
        QBuffer buf(&bytes);
        buf.open(QIODevice::WriteOnly);
        q.save(&buf, "JPG");
    }
    // The decoder may open the file more than once: feed every reader that comes, and keep the GUI loop
    // turning, for the job may ask the GUI thread something (a message box) on its way out.
    QElapsedTimer w;
    w.start();
    while (!job.Wait(20) && w.elapsed() < 20000) {
        // With O_NONBLOCK, opening a FIFO for writing fails at once when nobody is reading,
        // instead of blocking this thread. The loop then simply tries again on its next turn.
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            // The small one-colour picture fits into the pipe's buffer, so a single write takes it
            // whole. Closing the descriptor afterwards gives the reader its end of file.
            EXPECT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
            ::close(fd);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_TRUE(job.IsFinished());
    // Lets everything the finished job queued for this thread arrive. Without it, the empty arrays
    // would only show that the results had not been delivered yet.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(grid->m_arrLoaded.empty());
    EXPECT_TRUE(browser.m_thumbs.empty());
}
