// The review dialog in engine mode against our 2D engine plugin (the recording build, which writes every call it
// gets): files added, the controls' calls, the orientation of each image, the failures, and the save as JPEG files
// read back by ImageMagick.
#include "ReviewTestCommon.h"

#include "Planaris2D.h"
#include "common/RunTool.h"

#include <QComboBox>
#include <QImage>
#include <QListWidget>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <unistd.h>

namespace {

// Fixture of the engine tests. Make() gives a dialog already in engine mode, and a test compares
// the recorded calls with the state of the records and controls. Each test installs the engine
// itself, so that one of them can run without it.
class ReviewEngine : public review::Home {
protected:
    void SetUp() override
    {
        review::Home::SetUp();
#ifndef TZ_P2D_RECORDING
        // A skip in SetUp() keeps the test body from running, so no test here meets an engine that
        // records nothing.
        GTEST_SKIP() << "built without the recording engine";
#endif
    }
    // A gray picture of width x height, bright in its top-left quarter, as a sensor program leaves it.
    QString Picture(const QString& name, int width, int height) const
    {
        // The dark part stays between 40 and 89 and the bright quarter is 230, so the limit of 150
        // used in the tests separates them clearly. With only one bright corner, each turn and
        // mirror can be told from where that corner ends up.
        QImage img(width, height, QImage::Format_Grayscale8);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                img.scanLine(y)[x] = uchar(x < width / 2 && y < height / 2 ? 230 : 40 + (x + y) % 50);
        const QString path = Path(name);
        img.save(path);
        return path;
    }
    std::unique_ptr<CTwainImageManagement> Make()
    {
        auto d = std::make_unique<CTwainImageManagement>(nullptr);
        d->SetLogPath(Path("review.log"));
        d->SetPatientInfo("E-5", "Lee", "M", "50", Path("work"));
        d->SetProcessingMode(1);
        return d;
    }
    // The calls since the last LoadImage.
    QStringList CallsOfLastLoad() const
    {
        // Searches from the end and returns the last load with everything after it, so earlier
        // passes over the same image are not counted. Without a load the list is empty.
        const QStringList all = Calls();
        for (int i = all.size() - 1; i >= 0; --i)
            if (all[i].startsWith("LoadImage "))
                return all.mid(i);
        return {};
    }
};

TEST_F(ReviewEngine, FileIsLoadedWithTheDialogsSettingsAndStartsAtGroupOne)
{
    ASSERT_TRUE(InstallRecordingEngine());
    auto d = Make();
    const QString file = Picture("a.png", 60, 40);
    d->RegisterImage(file);
    ASSERT_EQ(d->m_Records.size(), 1u);
    EXPECT_EQ(d->m_FilePaths, QStringList{file});
    ASSERT_TRUE(d->m_Records[0]->m_pSecond);
    EXPECT_EQ(d->m_Records[0]->m_pSecond->size(), QSize(60, 40));
    EXPECT_EQ(d->m_Records[0]->size(), QSize(60, 40));
    EXPECT_EQ(d->m_Records[0]->m_nGroup, 0);
    EXPECT_TRUE(d->m_ToothButtons[0]->m_bToggled);

    const QStringList calls = Calls();
    ASSERT_FALSE(calls.isEmpty());
    EXPECT_EQ(calls.first(), "Create");
    // Each entry is searched as part of a logged line, so "LoadImage" also matches when a file
    // name follows. The order of these calls is not checked, only that each was made.
    for (const char* expected : {"LoadImage", "EnableAlgo 1 10001 1", "SetAlgoParameter 1 10001 1", "EnableAlgo 2 20069 1",
                                 "SetAlgoParameter 2 20069 0", "EnableAlgo 3 20048 0", "EnableAlgo 3 20052 0",
                                 "EnableAlgo 3 20045 1", "SetAlgoParameter 3 20045 0", "SetAlgoParameter 3 20047 0",
                                 "GetProcessedHBITMAP"})
        EXPECT_TRUE(calls.filter(QLatin1String(expected)).size() >= 1) << expected;
    // Endo is the configured local filter: only its list stays enabled.
    EXPECT_TRUE(d->m_pLocal[1]->isChecked());
    EXPECT_FALSE(d->m_pLocal[0]->isChecked());
    EXPECT_FALSE(d->m_pLevel[0]->isEnabled());
    EXPECT_TRUE(d->m_pLevel[1]->isEnabled());
    EXPECT_FALSE(d->m_pLevel[2]->isEnabled());
    // The thumbnail is the engine's picture.
    EXPECT_GT(qGray(d->m_Thumbnails[0].pixel(10, 40)), 150);
}

TEST_F(ReviewEngine, FdiLayoutStartsAFileAtTooth18)
{
    Info("Setting", "FDI_UI", "1");
    ASSERT_TRUE(InstallRecordingEngine());
    auto d = Make();
    d->RegisterImage(Picture("a.png", 30, 20));
    ASSERT_EQ(d->m_Records.size(), 1u);
    // "0" is the index of tooth 18. A file starts with this tooth, whereas captures registered as
    // samples in GDI+ mode start with none.
    EXPECT_EQ(d->m_Records[0]->m_Teeth, QStringList{"0"});
    EXPECT_TRUE(d->m_ToothButtons[0]->m_bToggled);
}

TEST_F(ReviewEngine, ControlsSendTheirAlgorithms)
{
    ASSERT_TRUE(InstallRecordingEngine());
    auto d = Make();
    d->RegisterImage(Picture("a.png", 30, 20));
    const struct {
        int item;
        QStringList calls;
    } sharpen[] = {{0, {"EnableAlgo 1 10001 0"}},
                   {1, {"EnableAlgo 1 10001 1", "SetAlgoParameter 1 10001 0"}},
                   {6, {"EnableAlgo 1 10001 1", "SetAlgoParameter 1 10001 5"}}};
    // Item 0 switches the algorithm off and sends no parameter. Any other item n switches it on
    // with n - 1, so item 6 sends 5.
    for (const auto& s : sharpen) {
        ClearCalls();
        d->m_pSharpen->setCurrentIndex(s.item);
        // setCurrentIndex() does not emit activated(), the signal of a user's choice, so the
        // handler is called by hand.
        d->OnCbnSelchangeSharpen();
        const QStringList calls = Calls();
        ASSERT_GE(calls.size(), s.calls.size());
        // Only the leading calls are compared, because the calls that refresh the picture follow
        // them in the same log.
        EXPECT_EQ(calls.mid(0, int(s.calls.size())), s.calls) << s.item;
        EXPECT_TRUE(calls.contains("GetProcessedHBITMAP")) << "the picture is refreshed";
    }

    // Perio while Endo is chosen.
    ClearCalls();
    d->m_pLocal[0]->click();
    EXPECT_TRUE(d->m_pLocal[0]->isChecked());
    EXPECT_FALSE(d->m_pLocal[1]->isChecked());
    EXPECT_TRUE(d->m_pLevel[0]->isEnabled());
    EXPECT_FALSE(d->m_pLevel[1]->isEnabled());
    // value(0) gives an empty string when nothing was logged, so a missing call fails the
    // comparison and does not crash the test.
    EXPECT_EQ(Calls().value(0), "EnableAlgo 2 20068 1");
    // Clicking a checked button would normally release it. The dialog has to set it again, since
    // one local filter stays chosen.
    d->m_pLocal[0]->click();
    EXPECT_TRUE(d->m_pLocal[0]->isChecked()) << "the chosen filter stays chosen";
    ClearCalls();
    d->m_pLocal[2]->click();
    EXPECT_EQ(Calls().value(0), "EnableAlgo 2 20070 1");
    ClearCalls();
    d->m_pLevel[2]->setCurrentIndex(3);
    d->OnCbnSelchangeDej();
    // The third list belongs to algorithm 20070. Index 3 carries the text "-3", and that negative
    // number is what the engine gets.
    EXPECT_EQ(Calls().value(0), "SetAlgoParameter 2 20070 -3");

    // Colour buttons follow their state.
    ClearCalls();
    d->m_pColour[0]->click();
    EXPECT_EQ(Calls().value(0), "EnableAlgo 3 20048 1");
    ClearCalls();
    d->m_pColour[0]->click();
    EXPECT_EQ(Calls().value(0), "EnableAlgo 3 20048 0");
    ClearCalls();
    d->m_pColour[3]->click();
    EXPECT_EQ(Calls().value(0), "EnableAlgo 3 20051 1");

    // Scroll positions 255, 0 and 128 give 127, -128 and 0.
    for (const auto& [position, parameter] : {std::pair{255, 127}, std::pair{0, -128}, std::pair{128, 0}}) {
        // The parameter is the position minus 128: 255 gives 127 and 0 gives -128. The record
        // keeps the position itself, so the subtraction must happen only on the way to the engine.
        ClearCalls();
        d->m_pScroll[0]->setValue(position);
        const QStringList calls = Calls();
        EXPECT_TRUE(calls.contains(QStringLiteral("SetAlgoParameter 3 20045 %1").arg(parameter)))
            << position << ": " << calls.join('|').toStdString();
        EXPECT_EQ(d->m_Records[0]->m_nBrightness, position);
    }
}

TEST_F(ReviewEngine, EachImageIsReprocessedWithItsOrientation)
{
    ASSERT_TRUE(InstallRecordingEngine());
    auto d = Make();
    d->RegisterImage(Picture("a.png", 60, 40));
    d->OnBnClickedButtonCw();
    d->OnBnClickedButtonCw();
    d->OnBnClickedButtonCw();
    ClearCalls();
    // The log was cleared just before, so what it holds now comes from this call alone.
    // GetSelectedImage() loads the file again and applies the whole orientation anew, which is why
    // three turns appear as three calls.
    BitmapEx* r = d->GetSelectedImage();
    ASSERT_NE(r, nullptr);
    QStringList calls = CallsOfLastLoad();
    EXPECT_EQ(calls.filter("EnableAlgo 0 10010 1").size(), 3);
    // An odd number of quarter turns swaps the sides, so 60 x 40 becomes 40 x 60.
    EXPECT_EQ(r->m_pSecond->size(), QSize(40, 60)) << "three quarter turns";
    // Bright top-left quarter turned three times clockwise: bottom-left.
    EXPECT_GT(qGray(r->m_pSecond->pixel(5, 55)), 150);
    EXPECT_LT(qGray(r->m_pSecond->pixel(5, 5)), 150);

    d->OnBnClickedButtonCw(); // rotation 0
    d->OnBnClickedButtonCw();
    d->OnBnClickedButtonCw(); // rotation 2
    d->OnBnClickedButtonVFlip();
    ClearCalls();
    r = d->GetSelectedImage();
    calls = CallsOfLastLoad();
    // The half turn takes the bright corner from the top left to the bottom right, and the
    // top-bottom mirror then takes it to the top right. That is why (55, 5) is read below.
    EXPECT_EQ(calls.filter("EnableAlgo 0 10009 1").size(), 2);
    EXPECT_EQ(calls.filter("EnableAlgo 0 10008 1").size(), 1);
    // A half turn and a top-bottom mirror: left-right mirrored.
    EXPECT_GT(qGray(r->m_pSecond->pixel(55, 5)), 150);

    d->OnBnClickedButtonVFlip();
    d->OnBnClickedButtonCw();
    d->OnBnClickedButtonCw(); // rotation 0
    d->OnBnClickedButtonHFlip();
    ClearCalls();
    d->GetSelectedImage();
    calls = CallsOfLastLoad();
    // indexOf() gives -1 when the query is missing, and query + 1 would then be 0, a valid
    // position. The assertion rules that out before the next line checks that the mirror is
    // switched on directly after its state was asked.
    const int query = int(calls.indexOf("IsAlgoEnabled 0 10008"));
    ASSERT_GE(query, 0);
    EXPECT_EQ(calls.indexOf("EnableAlgo 0 10008 1"), query + 1);
}

TEST_F(ReviewEngine, WithoutTheEngineNothingIsAdded)
{
    auto d = Make(); // no planaris2D.so in the program folder
    d->RegisterImage(Picture("a.png", 30, 20));
    EXPECT_TRUE(d->m_Records.empty());
    const auto boxes = tz::RecordedMessageBoxes();
    // Two messages in this order: the missing engine is reported first, and the load that depends
    // on it then reports its own failure.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Failed to obtain a valid image processor instance!"));
    EXPECT_EQ(boxes[1].text, QStringLiteral("Failed to load input image into the image processor!"));
    EXPECT_EQ(d->m_pEngine, nullptr);
}

TEST_F(ReviewEngine, EngineInTheCurrentFolderIsNotLoaded)
{
    ASSERT_TRUE(InstallRecordingEngine());
    QTemporaryDir elsewhere;
    // Moves the working engine out of the program folder into the one that becomes current, and
    // the copy below adds it under a second file name. A search by bare name in the current folder
    // would find one of them and leave calls in the log.
    ASSERT_TRUE(QFile::rename(Path("planaris2D.so"), elsewhere.filePath("planaris2D.so")));
    QFile::copy(elsewhere.filePath("planaris2D.so"), elsewhere.filePath("planaris2D.dll"));
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(elsewhere.path().toLocal8Bit().constData()), 0);
    auto d = Make();
    d->RegisterImage(Picture("a.png", 30, 20));
    // The current folder belongs to the whole process, so it is restored before any check that
    // could end the test early.
    EXPECT_EQ(chdir(old), 0);
    EXPECT_TRUE(d->m_Records.empty());
    EXPECT_TRUE(Calls().isEmpty()) << "the planted engine got no call";
}

TEST_F(ReviewEngine, UnreadableFileIsReportedOnceAndTheEngineDropped)
{
    ASSERT_TRUE(InstallRecordingEngine());
    auto d = Make();
    QFile bad(Path("bad.png"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a picture");
    bad.close();
    d->RegisterImage(Path("bad.png"));
    EXPECT_TRUE(d->m_Records.empty());
    // One message here, against two without an engine: the instance was created and only the load
    // failed.
    ASSERT_EQ(tz::RecordedMessageBoxes().size(), 1u);
    EXPECT_EQ(tz::RecordedMessageBoxes()[0].text, QStringLiteral("Failed to load input image into the image processor!"));
    EXPECT_EQ(d->m_pEngine, nullptr);

    // A file that goes bad after it was added: the paints keep its last picture and do not ask again and again.
    const QString file = Picture("a.png", 30, 20);
    // The engine was dropped after the failure, so this registration has to create a new one
    // before it can load the file.
    d->RegisterImage(file);
    ASSERT_EQ(d->m_Records.size(), 1u);
    QFile::remove(file);
    tz::ClearRecordedMessageBoxes();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(d->GetSelectedImage(), d->m_Records[0].get());
    // Three requests for the same broken image give one message. The request still returns the
    // record, with the picture from the last good load.
    EXPECT_EQ(tz::RecordedMessageBoxes().size(), 1u);
    EXPECT_EQ(d->m_Records[0]->m_pSecond->size(), QSize(30, 20));
}

TEST_F(ReviewEngine, SaveWritesTheEnginesJpegsAndTheSettings)
{
    ASSERT_TRUE(InstallRecordingEngine());
    auto d = Make();
    d->RegisterImage(Picture("a.png", 60, 40));
    d->RegisterImage(Picture("b.png", 50, 30));
    // The image registered last is selected, so only the second one is turned: 50 x 30 is saved as
    // 30 x 50.
    d->OnBnClickedButtonCw();
    d->OnBnClickedButtonSave();
    // The folder's name is not known in advance, so it is read from disk; exactly one may exist
    // after one save.
    const QStringList folders = QDir(Path("work/slice")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(folders.size(), 1);
    const QString capture = Path("work/slice/" + folders[0]);
    const ToolResult first = RunTool("identify", {"-format", "%m %w %h", capture + "/Intra_oral_0000.jpg"});
    const ToolResult second = RunTool("identify", {"-format", "%m %w %h", capture + "/Intra_oral_0001.jpg"});
    EXPECT_EQ(first.out.trimmed(), "JPEG 60 40");
    EXPECT_EQ(second.out.trimmed(), "JPEG 30 50") << "saved turned";
    const QString ini = capture + "/CaptureInfo.ini";
    // The sections count the images from 00, so 01 is the second one. Width and height are those
    // after the turn and must agree with the JPEG file.
    EXPECT_EQ(GetPrivateProfileString("Image Info = 01", "Width", "?", ini), "30");
    EXPECT_EQ(GetPrivateProfileString("Image Info = 01", "Height", "?", ini), "50");
    EXPECT_TRUE(Calls().filter("SaveImage " + capture).size() == 2);
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());

    d->OnBnClickedSaveCaptureInfo();
    const QString info = Path("info_INTRA.ini");
    EXPECT_EQ(GetPrivateProfileString("Capture Info", "sharpen", "?", info), "2");
    EXPECT_EQ(GetPrivateProfileString("Capture Info", "endo", "?", info), "1");
    EXPECT_EQ(GetPrivateProfileString("Capture Info", "perio", "?", info), "0");
    EXPECT_EQ(GetPrivateProfileString("Capture Info", "invert", "?", info), "0");
    // The reverse of GDI+ mode: the engine's keys are written and the scroll bar's key stays out
    // of the file.
    EXPECT_EQ(GetPrivateProfileString("Capture Info", "brightness", "?", info), "?");

    d->m_checkJob.Wait(20000);
    // Escape hides the dialog and lets the engine go.
    d->show();
    // Cleared after show(), so the "Destroy" found below can only come from closing with Escape.
    ClearCalls();
    QTest::keyClick(d.get(), Qt::Key_Escape);
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(d->m_pEngine, nullptr);
    EXPECT_TRUE(Calls().contains("Destroy"));
}

TEST_F(ReviewEngine, FallbackFileIsWrittenInTheProgramFolder)
{
    ASSERT_TRUE(InstallRecordingEngine());
    auto d = Make();
    d->RegisterImage(Picture("a.png", 20, 20));
    QTemporaryDir cwd;
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    // Another current folder is set, so a fallback path left relative would put its file there.
    // The check on cwd at the end would then find it.
    ASSERT_EQ(chdir(cwd.path().toLocal8Bit().constData()), 0);
    // The capture folder's file cannot be written: a folder stands in its place for the next seconds' stamps.
    const QDateTime now = QDateTime::currentDateTime();
    // The folder name holds the time to the second, so the names for now and the next three
    // seconds are all prepared. Whichever of them the save uses, a folder already has the file's
    // name and the file cannot be created.
    for (int s = 0; s < 4; ++s)
        QDir().mkpath(Path("work/slice/E-5[" + now.addSecs(s).toString("yyyyMMdd_HHmmss") + "]/Intra_oral_0000.jpg"));
    d->OnBnClickedButtonSave();
    EXPECT_EQ(chdir(old), 0);
    const QStringList calls = Calls().filter("SaveImage ");
    // The first call is the failed attempt in the capture folder, the second the fallback with its
    // full path in the program folder.
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[1], "SaveImage " + Path("Temp/Intra_oral_0000.jpg"));
    EXPECT_TRUE(QFileInfo(Path("Temp/Intra_oral_0000.jpg")).isFile());
    EXPECT_FALSE(QFileInfo::exists(cwd.filePath("Temp/Intra_oral_0000.jpg")));
    QStringList texts;
    for (const auto& b : tz::RecordedMessageBoxes())
        texts << b.text;
    // The texts are collected first, so the check depends neither on their order nor on other
    // messages. Both failures are reported although the fallback file was written.
    EXPECT_TRUE(texts.contains("Failed to get & save the processed image from the image processor!"));
    EXPECT_TRUE(texts.contains("[RAW File] creation failed"));
}

} // namespace
