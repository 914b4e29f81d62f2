// "Save and Exit" in GDI+ mode: the capture folder's raw files and CaptureInfo.ini, the position checks, the
// missing-file box, the leftover sensor folder, and the confirmation wait.
#include "ReviewTestCommon.h"

#include "Paths.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QListWidget>
#include <QTest>

using review::Register;
using review::RegisterRamp;
using review::Samples;

namespace {

// Presses the review dialog's save button on made-up captures and checks what reaches the disk and
// how the dialog behaves afterwards. Make builds a dialog for one patient with its output under
// the temporary folder, and Register or RegisterRamp gives it images. A save writes its folders
// before the button call returns, then leaves a job waiting for a file named success in the
// capture folder. Tests that read the outcome call WaitForCheck first, because m_nSaving drops
// only when the job's posted calls run.
class ReviewSave : public review::Home {
protected:
    std::unique_ptr<CTwainImageManagement> Make(const QString& chart = QStringLiteral("C-77"))
    {
        auto d = std::make_unique<CTwainImageManagement>(nullptr);
        d->SetLogPath(Path("review.log"));
        d->SetPatientInfo(chart, QStringLiteral("Kim Minji"), QStringLiteral("F"), QStringLiteral("33"), Path("work"));
        return d;
    }
    // The capture folders the save made under work/slice.
    QStringList CaptureFolders() const
    {
        // entryList sorts by name by default and the names end in a time stamp, so for one chart
        // number index 0 is the oldest save.
        return QDir(Path("work/slice")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }
    QString Ini(const QString& folder) const { return Path("work/slice/" + folder + "/CaptureInfo.ini"); }
    static QString Read(const QString& ini, const QString& section, const char* key)
    {
        // A missing key reads as ?, which sets it apart from a key written with an empty value.
        return GetPrivateProfileString(section, QLatin1String(key), QStringLiteral("?"), ini);
    }
    static std::vector<uint16_t> ReadRaw(const QString& path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const QByteArray b = f.readAll();
        std::vector<uint16_t> s(size_t(b.size()) / 2);
        // Low byte first: the bytes 2C 01 give 0x012C = 300. The uchar casts matter where char is
        // signed, since a byte such as C8 would otherwise widen to a negative number.
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = uint16_t(uchar(b[int(2 * i)]) | (uchar(b[int(2 * i + 1)]) << 8));
        return s;
    }
    // Waits for the save's confirmation wait to end and its posted calls to arrive.
    static void WaitForCheck(CTwainImageManagement& d)
    {
        ASSERT_TRUE(d.m_checkJob.IsValid());
        ASSERT_TRUE(d.m_checkJob.Wait(20000));
        QElapsedTimer t;
        t.start();
        // The finished job has only posted its result to this thread. qWait runs the event loop
        // that delivers it; a plain sleep would leave m_nSaving set. Running out of the 5 s is no
        // failure here, so a caller that cares checks the flag itself.
        while (d.m_nSaving && t.elapsed() < 5000)
            QTest::qWait(5);
    }
};

TEST_F(ReviewSave, WritesProcessedAndUnprocessedRawFilesAndTheCaptureInfo)
{
    Info("Capture Info", "Rotate1", "1");
    tz::IniFile::WriteString(Path("ViriVedoza.ini"), "TWAIN", "Spacing", "0.125");
    auto d = Make();
    // Values stay at or below 199, so the brightness of 30 reaches 229 at most and no sample is
    // clamped at 255.
    const auto first = Samples(1004, 1000, [](int x, int y) { return (x + y) % 200; });
    Register(*d, first, 1004, 1000);
    d->OnBnClickedButtonCw();
    d->m_Records[0]->m_nBrightness = 30;
    Register(*d, Samples(1004, 1000, [](int x, int) { return x % 256; }), 1004, 1000);
    d->OnBnClickedCapturegroup(1429); // group 2, whose rotation is 1
    // Leaving group 2 has to take its quarter turn back: the second image is expected below at its
    // captured width of 1004, not 1000.
    d->OnBnClickedCapturegroup(1428); // back to group 1
    d->show();
    d->OnBnClickedButtonSave();
    EXPECT_EQ(d->m_nSaving, 1) << "the flag holds until the wait ends";

    const QStringList folders = CaptureFolders();
    ASSERT_EQ(folders.size(), 1);
    EXPECT_TRUE(folders[0].startsWith("C-77[")) << folders[0].toStdString();
    const QString capture = Path("work/slice/" + folders[0]);
    const QString unprocessed = Path("work/proj/" + folders[0]);
    EXPECT_EQ(d->m_strSlicePath, capture);
    EXPECT_EQ(QFileInfo(capture + "/Intra_oral_0000.raw").size(), 2008000);
    EXPECT_EQ(QFileInfo(unprocessed + "/Intra_oral_0000.raw").size(), 2008000);
    // The processed file is turned once (1000 x 1004) and brightened; the unprocessed one is as captured.
    const auto processed = ReadRaw(capture + "/Intra_oral_0000.raw");
    const auto raw = ReadRaw(unprocessed + "/Intra_oral_0000.raw");
    ASSERT_EQ(processed.size(), 1004000u);
    EXPECT_EQ(raw, first);
    // Turned clockwise: the new (x, y) shows the old (y, H - 1 - x) with H = 1000.
    for (const QPoint p : {QPoint(0, 0), QPoint(999, 0), QPoint(10, 700), QPoint(999, 1003)}) {
        // For (0, 0) the source is (0, 999), so 999 % 200 + 30 = 229; a turn the other way would
        // give 33. For (10, 700) it is (700, 989), so 1689 % 200 + 30 = 119.
        const int oldX = p.y(), oldY = 999 - p.x();
        EXPECT_EQ(processed[size_t(p.y()) * 1000 + size_t(p.x())], std::min(255, (oldX + oldY) % 200 + 30))
            << p.x() << "," << p.y();
    }

    const QString ini = Ini(folders[0]);
    EXPECT_EQ(Read(ini, "Patient Info", "ChartNo"), "C-77");
    EXPECT_EQ(Read(ini, "Patient Info", "Name"), "Kim Minji");
    EXPECT_EQ(Read(ini, "Patient Info", "Sex"), "F");
    EXPECT_EQ(Read(ini, "Patient Info", "Age"), "33");
    EXPECT_EQ(Read(ini, "Patient Info", "ImageCount"), "2");
    EXPECT_EQ(Read(ini, "Patient Info", "Capture_Time"),
              d->m_CaptureTime.toString(QStringLiteral("[yyyyMMddHHmmss]")));
    EXPECT_TRUE(folders[0].endsWith(d->m_CaptureTime.toString(QStringLiteral("[yyyyMMdd_HHmmss]"))));
    EXPECT_EQ(Read(ini, "Image Info = 00", "Width"), "1000");
    EXPECT_EQ(Read(ini, "Image Info = 00", "Height"), "1004");
    EXPECT_EQ(Read(ini, "Image Info = 00", "Position"), "01");
    EXPECT_EQ(Read(ini, "Image Info = 00", "SpacingX"), "0.125");
    EXPECT_EQ(Read(ini, "Image Info = 00", "SpacingY"), "0.125");
    EXPECT_EQ(Read(ini, "Image Info = 00", "StudyName"), "?") << "tooth groups name no teeth";
    EXPECT_EQ(Read(ini, "Image Info = 01", "Width"), "1004");
    EXPECT_EQ(Read(ini, "Image Info = 01", "Position"), "01");

    // Nobody imports it here: the wait gives up, the dialog stays with its images and may save again.
    WaitForCheck(*d);
    EXPECT_EQ(d->m_nSaving, 0);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->m_pList->count(), 2);
    // A new stamp: the clock's second has moved on since the first save.
    const QString second = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
    // Folder names are stamped to the second, so another save within the same one would get the
    // same name and the count of two folders would fail.
    QTest::qWaitFor([&] { return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss")) != second; },
                    5000);
    d->OnBnClickedButtonSave();
    ASSERT_EQ(CaptureFolders().size(), 2);
    const QString again = Path("work/slice/" + CaptureFolders()[1]);
    EXPECT_EQ(ReadRaw(again + "/Intra_oral_0000.raw"), processed) << "the same processed picture again";
    WaitForCheck(*d);
}

TEST_F(ReviewSave, FdiTeethGivePositionAndStudyName)
{
    Info("Setting", "FDI_UI", "1");
    auto d = Make();
    RegisterRamp(*d);
    RegisterRamp(*d);
    // The second ramp is current here, so these teeth go to image 01. Button 3 is tooth 15 and
    // button 0 is tooth 18; StudyName lists them in button order, not in the order pressed.
    d->OnBnClickedCapturegroup(1428 + 3);
    d->OnBnClickedCapturegroup(1428 + 0);
    d->m_pList->setCurrentRow(0);
    d->OnBnClickedCapturegroup(1428 + 24);
    d->OnBnClickedCapturegroup(1428 + 17);
    d->OnBnClickedButtonSave();
    ASSERT_EQ(CaptureFolders().size(), 1);
    const QString ini = Ini(CaptureFolders()[0]);
    EXPECT_EQ(Read(ini, "Image Info = 01", "Position"), "01");
    EXPECT_EQ(Read(ini, "Image Info = 01", "StudyName"), "18,15");
    EXPECT_EQ(Read(ini, "Image Info = 00", "Position"), "08");
    EXPECT_EQ(Read(ini, "Image Info = 00", "StudyName"), "47,31");
    WaitForCheck(*d);
}

TEST_F(ReviewSave, UnpositionedImagesStopTheSaveInTheLanguageOfTheProgram)
{
    const struct {
        const char* language;
        const char* message;
    } cases[] = {{"TAIWAN", "請選擇牙位"}, {"USA", "Unpositioned image has been found!"},
                 {"KOREA", "Unpositioned image has been found!"}};
    for (const auto& c : cases) {
        // Replaces the USA set by the fixture before the dialog is made. Of the three languages
        // tried only TAIWAN gets the Chinese text; KOREA gets the English one.
        tz::IniFile::WriteString(Path("ViriVedoza.ini"), "LOCAL", "LANGUAGE(KOREA,JAPAN,USA,RUSSIA)", c.language);
        tz::ClearRecordedMessageBoxes();
        auto d = Make();
        for (int i = 0; i < 3; ++i)
            RegisterRamp(*d);
        // The gap is in the middle image and row 0 is selected, so ending on index 2 shows that
        // the selection goes to the last item and not to the unpositioned one.
        d->m_Records[1]->m_nGroup = -1;
        d->m_pList->setCurrentRow(0);
        d->OnBnClickedButtonSave();
        const auto boxes = tz::RecordedMessageBoxes();
        ASSERT_EQ(boxes.size(), 1u) << c.language;
        EXPECT_EQ(boxes[0].text, QString::fromUtf8(c.message));
        EXPECT_EQ(d->SelectedIndex(), 2) << "the last item is selected";
        EXPECT_EQ(d->m_nSaving, 0);
        EXPECT_FALSE(d->m_checkJob.IsValid());
        EXPECT_TRUE(CaptureFolders().isEmpty()) << "nothing written";
    }
    // FDI layout: an image without teeth.
    Info("Setting", "FDI_UI", "1");
    // In the group layout RegisterRamp alone is enough for a save, as other tests here show; with
    // FDI_UI on, a new image starts with no teeth and stops it.
    tz::ClearRecordedMessageBoxes();
    auto d = Make();
    RegisterRamp(*d);
    d->OnBnClickedButtonSave();
    EXPECT_EQ(tz::RecordedMessageBoxes().size(), 1u);
    EXPECT_TRUE(CaptureFolders().isEmpty());
}

TEST_F(ReviewSave, MissingFileStopsBeforeTheAnnouncement)
{
    auto d = Make();
    RegisterRamp(*d);
    // The unprocessed file cannot be made: a folder stands where it goes.
    d->m_strSaveFolder = Path("work");
    QDir().mkpath(Path("work/proj"));
    // Any stamp of the next seconds gets a folder-shaped obstacle.
    const QDateTime now = QDateTime::currentDateTime();
    // The save takes its own time stamp, which may fall a little after now, so the names from now
    // to now + 3 s are all blocked. A folder called Intra_oral_0000.raw makes opening a file of
    // that name fail.
    for (int s = 0; s < 4; ++s)
        QDir().mkpath(Path("work/proj/C-77[" + now.addSecs(s).toString("yyyyMMdd_HHmmss") + "]/Intra_oral_0000.raw"));
    d->OnBnClickedButtonSave();
    const auto boxes = tz::RecordedMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("[RAW File] creation failed"));
    EXPECT_EQ(d->m_nSaving, 0);
    EXPECT_FALSE(d->m_checkJob.IsValid()) << "no announcement";
    ASSERT_EQ(CaptureFolders().size(), 1);
    EXPECT_TRUE(QFileInfo::exists(Ini(CaptureFolders()[0]))) << "what was written stays";
}

TEST_F(ReviewSave, ChartNumberThatIsNotOneFolderNameIsRefused)
{
    for (const char* chart : {"../x", "a/b", "..", "a\\b", ""}) {
        tz::ClearRecordedMessageBoxes();
        auto d = Make(QString::fromLatin1(chart));
        RegisterRamp(*d);
        d->OnBnClickedButtonSave();
        EXPECT_EQ(tz::RecordedMessageBoxes().size(), 1u) << chart;
        EXPECT_EQ(d->m_nSaving, 0);
        QDirIterator it(dir.path(), {"*.raw", "CaptureInfo.ini"}, QDir::Files, QDirIterator::Subdirectories);
        // The streamed text is evaluated only when the check fails, so it.next() runs only when
        // there is an entry to return.
        EXPECT_FALSE(it.hasNext()) << chart << " wrote " << it.next().toStdString();
    }
}

TEST_F(ReviewSave, LeftoverSensorFolderIsRemovedFromTheMappedDrive)
{
    const QString leftover = tz::ToNativePath("C:\\ZOR\\IORawImage\\VOR500IR");
    // The save is about to delete this folder, so the test first checks that the C: path maps into
    // the temporary folder and not to a real place on the machine.
    EXPECT_TRUE(leftover.startsWith(dir.path())) << leftover.toStdString();
    QDir().mkpath(leftover + "/sub");
    QFile f(leftover + "/sub/x.raw");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    auto d = Make();
    RegisterRamp(*d);
    d->OnBnClickedButtonSave();
    EXPECT_FALSE(QFileInfo::exists(leftover));
    EXPECT_TRUE(QFileInfo::exists(tz::ToNativePath("C:\\ZOR\\IORawImage")));
    WaitForCheck(*d);
}

TEST_F(ReviewSave, ConfirmedSaveClosesTheDialogAndRemovesTheMark)
{
    auto d = Make();
    RegisterRamp(*d);
    d->show();
    d->OnBnClickedButtonSave();
    d->OnBnClickedButtonSave(); // ignored while saving
    ASSERT_EQ(CaptureFolders().size(), 1);
    // The test plays the importer by making the file the job polls for. It has to appear within
    // roughly 300 steps of 1 ms, so nothing slow belongs between the save and this line.
    QFile mark(d->m_strSlicePath + "/success");
    ASSERT_TRUE(mark.open(QIODevice::WriteOnly));
    mark.close();
    WaitForCheck(*d);
    EXPECT_EQ(d->m_checkJob.Wait(0), true);
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(d->m_nSaving, 0);
    EXPECT_FALSE(QFileInfo::exists(d->m_strSlicePath + "/success"));
    EXPECT_EQ(d->m_pList->count(), 1) << "the images stay";
    EXPECT_EQ(CaptureFolders().size(), 1) << "a second press while saving wrote nothing";
}

TEST_F(ReviewSave, EmptyListWritesNothingAndTheWaitRunsOut)
{
    auto d = Make();
    // Even with no images the confirmation job is started, which is why WaitForCheck can ask for a
    // valid job.
    d->OnBnClickedButtonSave();
    EXPECT_TRUE(d->m_strSlicePath.isEmpty());
    WaitForCheck(*d);
    EXPECT_EQ(d->m_nSaving, 0);
    EXPECT_FALSE(QDir(Path("work")).exists()) << "no folder for an empty list";
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
}

TEST_F(ReviewSave, DeletingTheDialogStopsItsWait)
{
    auto d = Make();
    RegisterRamp(*d);
    // At the fixture's 1 ms step the job could end by itself before the dialog is deleted. SetUp
    // puts the value back for the next test.
    CTwainImageManagement::s_nCheckStepMs = 100; // a wait of about 30 s
    d->OnBnClickedButtonSave();
    const tz::JobHandle job = d->m_checkJob;
    ASSERT_TRUE(job.IsValid());
    EXPECT_FALSE(job.IsFinished());
    d.reset();
    EXPECT_TRUE(job.IsFinished()) << "joined by the dialog's end";
    QTest::qWait(50); // whatever it posted is dropped
}

// The confirmation loop alone: when it sends, when it gives up, what it leaves.
TEST(CheckSaveImageLoop, SendsAtOnceAndAtSteps0_100_200_300ThenGivesUp)
{
    QTemporaryDir dir;
    const QString success = dir.filePath("success");
    tz::CancelToken token;
    int timedOutSends = 0;
    EXPECT_EQ(CTwainImageManagement::CheckSaveImageLoop(success, [&] { ++timedOutSends; }, token, 1), 0);
    EXPECT_EQ(timedOutSends, 5);

    // Confirmed after the third send (about 10 s into a real wait): three sends, the mark deleted, result 1.
    int sends = 0;
    const int confirmed = CTwainImageManagement::CheckSaveImageLoop(
        success,
        [&] {
            // The third send is the one at step 100, after the entry send and step 0. The file
            // closes at the end of this block, so it is in place when the loop next looks.
            if (++sends == 3) {
                QFile f(success);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            }
        },
        token, 1);
    EXPECT_EQ(confirmed, 1);
    EXPECT_EQ(sends, 3);
    EXPECT_FALSE(QFileInfo::exists(success));

    // Already confirmed: one send.
    {
        QFile f(success);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    sends = 0;
    EXPECT_EQ(CTwainImageManagement::CheckSaveImageLoop(success, [&] { ++sends; }, token, 1), 1);
    EXPECT_EQ(sends, 1);

    // Cancelled: ends at once without a result.
    token.Cancel();
    sends = 0;
    // The entry send comes before the token takes effect, hence one send. A step of 100 ms would
    // stretch this call to about 30 s if the cancel went unnoticed.
    EXPECT_EQ(CTwainImageManagement::CheckSaveImageLoop(success, [&] { ++sends; }, token, 100), 0);
    EXPECT_EQ(sends, 1);
}

} // namespace
