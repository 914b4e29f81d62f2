// The TMJ retake from the viewer's menu: the copy the capture program picks up, the refusals in their order, and the
// capture hand-off starting the stand-in launcher and TMJ program for the selected patient.
#include "acquisition_launch/LaunchTestCommon.h"
#include "common/RunTool.h"

#include "CImageWnd.h"
#include "CMedImage.h"
#include "CephLaunch.h"
#include "Retake.h"
#include "ViewerMessages.h"

#include <QTest>

namespace {

using launch::Start;

// A file that cannot be opened reads as empty bytes, so a comparison with "untouched" also fails
// when the file has gone.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Boxes() is compared with these texts whole: the first is for more than one selected pane, the
// second for a selected pane whose file is gone and for no selected pane.
const QString kOneImageOnly = QStringLiteral("재촬영 기능은 한장만 선택하실 수 있습니다.");
const QString kNotFound = QStringLiteral("해당하는 영상을 찾지 못하였습니다.");

class RetakeTest : public launch::Fixture {
protected:
    void SetUp() override
    {
        launch::Fixture::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone; without this check
        // the lines below would go on with a half-built fixture.
        if (HasFatalFailure())
            return;
        ListPatients({Patient()}, {0});
        grid->resize(900, 600);
        // Two panes, the least that lets a test select more than one image; the tests address them
        // as Pane(0) and Pane(1).
        grid->SetLayout(2, 1, 0, 0);
        InstallCephLaunch(grid, form.get());
        ASSERT_FALSE(Install(QStringLiteral("TeskIntro.exe")).isEmpty());
        ASSERT_FALSE(Install(QStringLiteral("TeskTmj.exe")).isEmpty());
        Option("TeskTmj", "LifeMs", QStringLiteral("0"));
    }
    void TearDown() override
    {
        // The panes were given raw pointers to the pictures in images, so they are unbound before
        // images is cleared. The grid can still be null when SetUp stopped early.
        if (grid)
            grid->UnbindAllPanes();
        images.clear();
        launch::Fixture::TearDown();
    }
    // A DICOM file of the store shown in pane i, the pane selected.
    QString Show(int pane, const QString& name)
    {
        const QString path = store.filePath(name);
        const QString jpg = path + ".jpg";
        // convert draws a 40x30 gradient and img2dcm wraps it as DICOM under the listed patient's
        // chart number; the JPEG in between is deleted so that the store keeps just the DICOM
        // file.
        EXPECT_EQ(RunTool("convert", {"-size", "40x30", "gradient:white-black", "-depth", "8", jpg}).code, 0);
        EXPECT_EQ(RunTool("img2dcm", {jpg, path, "-k", "PatientID=C-1001"}).code, 0);
        QFile::remove(jpg);
        auto image = std::make_unique<CMedImage>();
        image->m_strTypeCode = QStringLiteral("08");
        EXPECT_TRUE(image->LoadImageFile(path, QString()));
        // The pane gets a plain pointer and images keeps the ownership. Moving the unique_ptr into
        // the vector does not move the picture itself, so the pane's pointer stays good.
        grid->PlaceInPane(grid->Pane(pane), image.get());
        grid->Pane(pane)->m_bActive = true;
        images.push_back(std::move(image));
        return path;
    }
    // Worked out from home and not from RecapturePath(), so the first assertion of the copy test
    // compares two separate answers.
    QString Recapture() const { return QDir(home).filePath(QStringLiteral("Temp/Recapture.dcm")); }

    std::vector<std::unique_ptr<CMedImage>> images;
};

TEST_F(RetakeTest, OneSelectedImageIsCopiedAndTheTmjCaptureProgramIsStartedForThePatient)
{
    ASSERT_EQ(RecapturePath(), Recapture());
    ASSERT_FALSE(QFileInfo::exists(QDir(home).filePath("Temp/Recapture.dcm")));
    const QString file = Show(1, QStringLiteral("tmj.dcm"));
    // The copy replaces an earlier one; the program folder's Temp is meant, not the current folder's.
    const QString before = QDir::currentPath();
    // With the store as current folder, a path taken as relative would put the copy in the store's
    // Temp, which is checked to be absent below.
    QDir::setCurrent(store.path());
    EXPECT_TRUE(grid->OnCommand(kCmdRetake));
    QDir::setCurrent(before);
    EXPECT_TRUE(Boxes().empty()) << Boxes().front().toStdString();
    EXPECT_EQ(ReadAll(Recapture()), ReadAll(file));
    EXPECT_FALSE(QFileInfo::exists(store.filePath("Temp/Recapture.dcm")));
    EXPECT_EQ(Arg("Software Info", "NowCalled"), QStringLiteral("TeskTmj.exe"));
    EXPECT_EQ(Arg("Patient Info", "ChartNo"), QStringLiteral("C-1001"));
    Start launcher, tmj;
    // The programs log their own start some time after the command has returned, so the log is
    // polled until both names have turned up with a pid.
    ASSERT_TRUE(WaitFor([&] {
        for (const Start& s : Starts()) {
            if (s.name == "TeskIntro.exe")
                launcher = s;
            if (s.name == "TeskTmj.exe")
                tmj = s;
        }
        return launcher.pid > 0 && tmj.pid > 0;
    })) << StartedNames().join(' ').toStdString();
    // The command line holds no patient data, just "/" and the path of the ini.
    EXPECT_EQ(launcher.args, (QStringList{"/", ArgumentIni()}));

    // A second retake replaces the copy.
    WriteFile(Recapture(), "older");
    EXPECT_TRUE(grid->OnCommand(kCmdRetake));
    EXPECT_EQ(ReadAll(Recapture()), ReadAll(file));
}

TEST_F(RetakeTest, TwoImagesOrNoneOrAMissingFileAreRefusedAndNothingStarts)
{
    // Show selects the pane it fills, so after two calls two panes are selected.
    const QString first = Show(0, QStringLiteral("a.dcm"));
    Show(1, QStringLiteral("b.dcm"));
    // A known content in place of the copy shows whether a refused retake wrote to the file all
    // the same.
    WriteFile(Recapture(), "untouched");
    EXPECT_TRUE(grid->OnCommand(kCmdRetake));
    EXPECT_EQ(Boxes(), std::vector<QString>{kOneImageOnly});
    EXPECT_EQ(ReadAll(Recapture()), "untouched");

    // One pane whose file has gone.
    grid->Pane(1)->m_bActive = false;
    // The picture stays loaded in pane 0 while its file is deleted, so the refusal has to come
    // from the file on disk.
    ASSERT_TRUE(QFile::remove(first));
    tz::ClearRecordedMessageBoxes();
    EXPECT_TRUE(grid->OnCommand(kCmdRetake));
    EXPECT_EQ(Boxes(), std::vector<QString>{kNotFound});
    EXPECT_EQ(ReadAll(Recapture()), "untouched");

    // None selected: no image to copy is found either.
    grid->Pane(0)->m_bActive = false;
    tz::ClearRecordedMessageBoxes();
    EXPECT_TRUE(grid->OnCommand(kCmdRetake));
    EXPECT_EQ(Boxes(), std::vector<QString>{kNotFound});
    // That nothing starts cannot be waited for, so a wrongly started program gets half a second to
    // write its log line.
    QTest::qWait(500);
    EXPECT_TRUE(Starts().empty()) << StartedNames().join(' ').toStdString();
}

TEST_F(RetakeTest, ARunningJobOrNoImageStoreRefusesInOrderAfterTheCopy)
{
    const QString file = Show(0, QStringLiteral("c.dcm"));
    struct Case {
        const char* name;
        int ctImport, ctRecon, panoRecon, imageImport;
        bool noStore;
        std::pair<int, int> text;
    };
    // Overlapping conditions pin the order of the checks: CT import wins over CT reconstruction
    // (20, 5), reconstruction over image import (20, 6), and image import over the missing store
    // (20, 7).
    const Case cases[] = {
        {"CT import before reconstruction", 1, 1, 0, 0, false, {20, 5}},
        {"CT reconstruction", 0, 1, 0, 1, false, {20, 6}},
        {"panorama reconstruction", 0, 0, 1, 0, false, {20, 6}},
        {"image import", 0, 0, 0, 1, true, {20, 7}},
        {"no image store", 0, 0, 0, 0, true, {20, 87}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without the copy of the round before, the comparison at the end of the loop proves that
        // this round made its own.
        QFile::remove(Recapture());
        // All four flags and the store path are set anew in each round, so nothing carries over;
        // the image import flag of the second case, for example, is cleared for the third.
        view->Session().m_bCTImportBusy = c.ctImport;
        view->Session().m_bCTReconBusy = c.ctRecon;
        view->Session().m_bPanoReconBusy = c.panoRecon;
        view->Session().m_bImageImportBusy = c.imageImport;
        view->m_Cfg.m_strNfsPath = c.noStore ? QString() : store.path();
        tz::ClearRecordedMessageBoxes();
        EXPECT_TRUE(grid->OnCommand(kCmdRetake));
        // Exactly one box is expected, so the first condition that applies must end the command
        // even where a second one holds.
        EXPECT_EQ(Boxes(), std::vector<QString>{GetMultiString(c.text.first, c.text.second)});
        // The copy is made before the check and stays.
        EXPECT_EQ(ReadAll(Recapture()), ReadAll(file));
    }
    QTest::qWait(500);
    EXPECT_TRUE(Starts().empty()) << StartedNames().join(' ').toStdString();
}

} // namespace
