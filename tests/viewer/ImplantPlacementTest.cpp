// Library pictures placed in true size on a pane, the library run for a pane, and the grid's library commands,
// on real panes, images loaded from small files and library pictures made with ImageMagick.
#include "RecordingBrowser.h"
#include "AppConfig.h"
#include "CImageViewForm.h"
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CImplantDlg.h"
#include "CMedImage.h"
#include "CToolbarDlg.h"
#include "IAPController.h"
#include "ImageSettings.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "Paths.h"

#include "common/ProgramHome.h"
#include "common/RunTool.h"
#include "common/TestApp.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The picture is transparent with a filled white rectangle one pixel in from each edge: at 40 by
// 100 it runs from 1,1 to 38,98. The result is true only if the tool exits with 0 and the file is
// really there.
bool MakePng(const QString& path, int w, int h)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The PNG32: prefix makes ImageMagick write RGBA, so the transparent border survives as an
    // alpha channel instead of being reduced to a palette or grey file.
    const ToolResult r = RunTool(QStringLiteral("convert"),
                                 {QStringLiteral("-size"), QStringLiteral("%1x%2").arg(w).arg(h),
                                  QStringLiteral("xc:none"), QStringLiteral("-fill"), QStringLiteral("white"),
                                  QStringLiteral("-draw"), QStringLiteral("rectangle 1,1,%1,%2").arg(w - 2).arg(h - 2),
                                  QStringLiteral("PNG32:") + path});
    return r.code == 0 && QFileInfo::exists(path);
}

// Total and implant sizes are set alike, in millimetres, so a test that checks one of them cannot
// tell which of the two was used.
IMPLANT_ITEM Item(const QString& path, float totalW, float totalH)
{
    IMPLANT_ITEM item;
    item.FilePath = path;
    item.Title = QStringLiteral("T");
    item.TotalWidth = totalW;
    item.TotalHeight = totalH;
    item.ImplantWidth = totalW;
    item.ImplantHeight = totalH;
    return item;
}

// Answers the next library dialog with Done once it runs.
void AnswerLibraryWithDone(bool* answered)
{
    // A zero timer fires only once an event loop runs, which here is the modal dialog's own. So
    // this must be called before the call that opens the dialog, and the flag must outlive the
    // timer.
    QTimer::singleShot(0, [answered] {
        auto* dlg = qobject_cast<CImplantDlg*>(QApplication::activeModalWidget());
        // Without a library dialog on top the flag stays false, and the caller's check of it fails
        // instead of the test passing unnoticed.
        if (!dlg)
            return;
        *answered = true;
        dlg->OnDone();
    });
}

// Each test starts with two panes side by side, the first showing a calibrated image, and one
// picture in the user's library folder. The fixture owns the images; the grid and its panes work
// with plain pointers to them.
class ImplantPlacement : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // Every message box is answered with 1 at once and recorded, so no test blocks on one. The
        // record grows through a test, which is why the tests below compare running counts.
        tz::SetMessageBoxRecording(true, [](const tz::MessageBoxCall&) { return 1; });
        tz::ImageSettings::Reload();
        form = std::make_unique<CImageViewForm>();
        form->resize(900, 700);
        grid = form->Grid();
        grid->SetBrowser(&browser);
        grid->SetToolbar(&toolbar);
        grid->SetLayout(2, 1, 0, 0);
        // Tops the grid up to two panes whatever SetLayout created, and numbers only the ones
        // added here.
        for (int i = grid->PaneCount(); i < 2; ++i) {
            auto* pane = new CImageWnd(grid);
            pane->m_nIndex = i;
            grid->m_pPanes.push_back(pane);
        }
        // Each pane is exactly as large as the 400 by 300 test image, with a gap of 10 pixels
        // between the two.
        for (int i = 0; i < 2; ++i)
            grid->Pane(i)->setGeometry(i * 410, 0, 400, 300);
        form->show();
        pane = grid->Pane(0);
        image = MakeImage(QStringLiteral("a"));
        pane->SetImage(image, true, false);
        // 10000 stands for 0.1 mm per pixel, so an item of 4 by 10 mm covers 40 by 100 pixels, the
        // same as the picture file made below.
        Calibrate(image, 10000, 10000);
        picture = home.filePath(QStringLiteral("Implant/USER/0001_Fix_4.00_10.00_0.00_0.00_4.00_10.00.png"));
        ASSERT_TRUE(MakePng(picture, 40, 100));
    }
    void TearDown() override
    {
        // The panes let go of their images first, then the form is destroyed, and only then are
        // the images freed. In another order a pane could still hold a pointer to a deleted image.
        for (int i = 0; i < grid->PaneCount(); ++i)
            grid->Pane(i)->SetImage(nullptr, false, false);
        form.reset();
        images.clear();
        tz::SetMessageBoxRecording(false);
    }
    // The returned pointer stays valid until TearDown clears the list: when the vector grows it
    // moves the owning pointers, not the images themselves.
    CMedImage* MakeImage(const QString& name)
    {
        QImage img(400, 300, QImage::Format_Grayscale8);
        img.fill(QColor(90, 90, 90));
        const QString path = home.filePath(name + QStringLiteral(".bmp"));
        EXPECT_TRUE(img.save(path));
        auto made = std::make_unique<CMedImage>();
        EXPECT_TRUE(made->LoadImageFile(path, QString())) << made->m_strMessage.toStdString();
        made->m_strFilePath = path;
        images.push_back(std::move(made));
        return images.back().get();
    }
    // Spacings in 1/100000 mm, in the image and in its overlay as the loader leaves them.
    static void Calibrate(CMedImage* image, int x, int y)
    {
        // The image keeps whole numbers and the overlay keeps millimetres: 12000 becomes 0.12. A
        // zero on either axis already makes the image count as uncalibrated.
        image->m_nPixelSpacingX = x;
        image->m_nPixelSpacingY = y;
        image->m_bHasPixelSpacing = x != 0 && y != 0;
        image->m_Overlay.m_fPixelSpacingX = float(x / 100000.0);
        image->m_Overlay.m_fPixelSpacingY = float(y / 100000.0);
    }
    static IAPImage* LastPicture(CMedImage* image)
    {
        // Looks only at the newest object, so the result is null for an empty overlay and also
        // when something other than a picture was added last.
        const auto& objects = image->m_Overlay.m_objects;
        return objects.empty() ? nullptr : dynamic_cast<IAPImage*>(objects.back());
    }

    // Members are built in the order they are declared, so TestApp() runs before the toolbar and
    // the other members. Keep this one first.
    struct AppFirst {
        AppFirst() { TestApp(); }
    } appFirst;
    ProgramHome home;
    RecordingBrowser browser;
    CToolbarDlg toolbar;
    // Declared before the form so that, even without TearDown, the form would be destroyed before
    // the images.
    std::vector<std::unique_ptr<CMedImage>> images;
    std::unique_ptr<CImageViewForm> form;
    CImageViewWnd* grid = nullptr;
    CImageWnd* pane = nullptr;
    CMedImage* image = nullptr;
    QString picture;
};

TEST_F(ImplantPlacement, TrueSizeUsesEachAxisOwnSpacing)
{
    // The wanted pixels are millimetres divided by the spacing of that axis: 10 mm at 0.2 gives
    // 50, and 4.5 mm at 0.25 gives 18. The unequal pairs fail if one spacing is used for both
    // axes.
    const struct {
        int spacingX, spacingY;
        float w, h;
        int wantW, wantH;
    } cases[] = {
        {10000, 10000, 4.0f, 10.0f, 40, 100},
        {10000, 20000, 4.0f, 10.0f, 40, 50},
        {25000, 10000, 4.5f, 8.5f, 18, 85},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spacingY);
        Calibrate(image, c.spacingX, c.spacingY);
        pane->PlaceImplant(Item(picture, c.w, c.h), 20, 30);
        IAPImage* placed = LastPicture(image);
        ASSERT_NE(placed, nullptr);
        EXPECT_FLOAT_EQ(placed->m_rect.Width, float(c.wantW));
        EXPECT_FLOAT_EQ(placed->m_rect.Height, float(c.wantH));
        EXPECT_TRUE(placed->m_bImplant);
        EXPECT_EQ(image->m_Overlay.m_pCurrentObject, placed);
        // The client point is converted through the overlay and then cut to whole pixels, so the
        // picture's corner lies on a whole world coordinate.
        const PointF at = image->m_Overlay.ClientToWorld(20, 30);
        EXPECT_FLOAT_EQ(placed->m_rect.X, float(int(at.X)));
        EXPECT_FLOAT_EQ(placed->m_rect.Y, float(int(at.Y)));
        EXPECT_FALSE(placed->m_pPicture.isNull());
        // The overlay keeps the image's millimetres per pixel.
        EXPECT_FLOAT_EQ(image->m_Overlay.m_fPixelSpacingX, float(c.spacingX / 100000.0));
        EXPECT_FLOAT_EQ(image->m_Overlay.m_fPixelSpacingY, float(c.spacingY / 100000.0));
    }
}

TEST_F(ImplantPlacement, RulerDrawnBeforeReadsTheSameAfter)
{
    // The spacings differ and the ruler runs across both axes, 12 mm by 4.5 mm, so that a
    // placement which equalised or replaced a spacing would have something to disturb.
    Calibrate(image, 12000, 9000);
    IAPRulerLabel* ruler = image->m_Overlay.AddRulerLabel(10, 10);
    ruler->m_ptStart = {0.0f, 0.0f};
    ruler->m_ptEnd = {100.0f, 50.0f};
    const double before = ruler->LengthMm();
    const QString caption = ruler->Caption();
    // Guards the comparison below, which would also hold if both lengths were zero.
    ASSERT_GT(before, 0.0);
    pane->PlaceImplant(Item(picture, 4.0f, 10.0f), 50, 50);
    ASSERT_NE(LastPicture(image), nullptr);
    EXPECT_DOUBLE_EQ(ruler->LengthMm(), before);
    EXPECT_EQ(ruler->Caption(), caption);
}

TEST_F(ImplantPlacement, NothingPlacedWithoutSizeCalibrationOrImage)
{
    const size_t objects = image->m_Overlay.m_objects.size();
    // One missing dimension is enough to refuse, and so is a default item. Both refusals are
    // silent, unlike the missing calibration below.
    pane->PlaceImplant(Item(picture, 0.0f, 10.0f), 5, 5);
    pane->PlaceImplant(IMPLANT_ITEM(), 5, 5);
    EXPECT_EQ(image->m_Overlay.m_objects.size(), objects);
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());

    // Only the X spacing is missing and the item itself is valid, so the message can come only
    // from the calibration check.
    Calibrate(image, 0, 10000);
    pane->PlaceImplant(Item(picture, 4.0f, 10.0f), 5, 5);
    EXPECT_EQ(image->m_Overlay.m_objects.size(), objects);
    ASSERT_EQ(tz::RecordedMessageBoxes().size(), 1u);
    EXPECT_EQ(tz::RecordedMessageBoxes()[0].text, GetMultiString(20, 65));

    CImageWnd empty(grid);
    empty.PlaceImplant(Item(picture, 4.0f, 10.0f), 5, 5);  // no image: nothing, no message
    EXPECT_EQ(tz::RecordedMessageBoxes().size(), 1u);
}

TEST_F(ImplantPlacement, ReleaseWithTheImplantToolRemembersThePictureByKind)
{
    // The word "crown" in the file name or in the folder, in any letter case, selects the crown
    // key; other pictures go to the implant key. The second row has it only in its folder, the
    // third in mixed case.
    const struct {
        const char* file;
        const char* key;
    } cases[] = {
        {"Implant/USER/0008_Crown6_10.00_8.00_10.00_8.00_0.00_0.00.png", "LastCrownPath"},
        {"Implant/CROWNS/0002_Wide_4.00_10.00_0.00_0.00_4.00_10.00.png", "LastCrownPath"},
        {"Implant/USER/0009_myCrOwN_4.00_10.00_0.00_0.00_4.00_10.00.png", "LastCrownPath"},
        {"Implant/USER/0003_Fixture_4.00_10.00_0.00_0.00_4.00_10.00.png", "LastImplantPath"},
    };
    // Each placement ends the implant tool (ContinuousImplant is 0), so every click arms it again.
    const auto arm = [this] {
        pane->SetTool(kToolImplant, true);
        pane->SetMouseMode(kMouseDraw);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        arm();
        const QString path = home.filePath(c.file);
        ASSERT_TRUE(MakePng(path, 40, 100));
        // Both keys are emptied for each case, so a path left by the previous one can neither
        // satisfy the check nor spoil the test that the other key stays empty.
        home.Set("Implant", "LastCrownPath", "");
        home.Set("Implant", "LastImplantPath", "");
        pane->SetImplantItem(Item(path, 4.0f, 10.0f));
        // The counter's value goes into the undo entry, so 7 must come back as the id "7-".
        pane->m_nMarkCounter = 7;
        const qsizetype ids = image->m_AnnotationIds.size();
        QTest::mouseClick(pane, Qt::LeftButton, {}, QPoint(60, 70));
        const QString other = QString::fromUtf8(c.key) == "LastCrownPath" ? "LastImplantPath" : "LastCrownPath";
        EXPECT_EQ(tz::ToNativePath(home.Get("Implant", c.key)), path);
        EXPECT_TRUE(home.Get("Implant", other).isEmpty());
        ASSERT_EQ(image->m_AnnotationIds.size(), ids + 1);
        EXPECT_EQ(image->m_AnnotationIds.back(), "7-");
        IAPImage* placed = LastPicture(image);
        ASSERT_NE(placed, nullptr);
        EXPECT_EQ(placed->m_rect.Width, 40.0f);
    }
    // A refused placement leaves no undo entry behind.
    arm();
    pane->SetImplantItem(IMPLANT_ITEM());
    const qsizetype ids = image->m_AnnotationIds.size();
    QTest::mouseClick(pane, Qt::LeftButton, {}, QPoint(60, 70));
    EXPECT_EQ(image->m_AnnotationIds.size(), ids);
}

TEST_F(ImplantPlacement, ResizableByTheSetting)
{
    const struct {
        const char* value;
        bool resizable;
    } cases[] = {{"0", false}, {"1", true}, {"", true}};
    for (const auto& c : cases) {
        // The empty value means no settings file at all, which must give the resizable default. It
        // comes last because removing the file drops the other settings too.
        if (*c.value)
            home.Set("Implant", "EnableSize", c.value);
        else
            QFile::remove(home.ini());
        pane->PlaceImplant(Item(picture, 4.0f, 10.0f), 5, 5);
        ASSERT_NE(LastPicture(image), nullptr);
        EXPECT_EQ(LastPicture(image)->m_bResizable, c.resizable) << c.value;
    }
}

TEST_F(ImplantPlacement, ChooseImplantNeedsAnImageAndACalibration)
{
    // A pane without an image gets its own message, not the one about calibration.
    CImageWnd empty(grid);
    EXPECT_TRUE(empty.ChooseImplant().FilePath.isEmpty());
    ASSERT_EQ(tz::RecordedMessageBoxes().size(), 1u);
    EXPECT_EQ(tz::RecordedMessageBoxes()[0].text, GetMultiString(19, 94));

    Calibrate(image, 10000, 0);
    EXPECT_TRUE(pane->ChooseImplant().FilePath.isEmpty());
    ASSERT_EQ(tz::RecordedMessageBoxes().size(), 2u);
    EXPECT_EQ(tz::RecordedMessageBoxes()[1].text, GetMultiString(20, 65));

    Calibrate(image, 20000, 20000);
    bool answered = false;
    // Must be armed before ChooseImplant, which does not return until its dialog closes.
    AnswerLibraryWithDone(&answered);
    const IMPLANT_ITEM chosen = pane->ChooseImplant();
    EXPECT_TRUE(answered);
    // The test picks nothing in the dialog, so Done returns the only picture in the library. Its
    // height stays 10 although the spacing is now 0.2, because item sizes are millimetres and not
    // pixels.
    EXPECT_EQ(chosen.FilePath, picture);
    EXPECT_FLOAT_EQ(chosen.TotalHeight, 10.0f);
}

TEST_F(ImplantPlacement, ImplantListGivesTheActivePanesTheChosenItem)
{
    CImageWnd* second = grid->Pane(1);
    second->SetImage(MakeImage("b"), true, false);
    // Only the first pane is active: it alone receives the item, while the tool and the mouse mode
    // are expected on both.
    pane->m_bActive = true;
    second->m_bActive = false;
    const int repaints = browser.m_repaints;
    bool answered = false;
    AnswerLibraryWithDone(&answered);
    grid->OnCommand(kCmdImplantList);
    EXPECT_TRUE(answered);
    EXPECT_EQ(grid->m_PaneImplant.FilePath, picture);
    EXPECT_EQ(pane->ImplantItem().FilePath, picture);
    EXPECT_NE(second->ImplantItem().FilePath, picture);
    for (CImageWnd* p : {pane, second}) {
        EXPECT_EQ(p->m_nTool, int(kToolImplant));
        EXPECT_EQ(p->m_nMouseMode, int(kMouseDraw));
    }
    EXPECT_EQ(toolbar.PressedModeButton(), int(kTbDraw));
    EXPECT_GT(browser.m_repaints, repaints);

    // The library cancelled: the grid's default item.
    grid->m_LastImplant = Item(home.filePath("Implant/USER/Default.png"), 7.0f, 14.5f);
    // Cancelling leaves nothing chosen, so the active pane must get m_LastImplant. Only its path
    // is compared, and the file need not exist.
    QTimer::singleShot(0, [] {
        if (auto* dlg = qobject_cast<CImplantDlg*>(QApplication::activeModalWidget()))
            dlg->reject();
    });
    grid->OnImplantList();
    EXPECT_EQ(pane->ImplantItem().FilePath, grid->m_LastImplant.FilePath);
}

TEST_F(ImplantPlacement, LibraryEntriesBeyondTheUserPicturesGiveEmptyItems)
{
    ASSERT_TRUE(MakePng(home.filePath("Implant/USER/0002_Second_5.00_11.00_0.00_0.00_5.00_11.00.png"), 50, 110));
    ASSERT_TRUE(MakePng(home.filePath("Implant/USER/Default.png"), 70, 145));
    // Commands count from the first entry. Default.png lies in the same folder but is no entry, so
    // the third command already gives an empty item, as does the last one of the range.
    const struct {
        int command;
        const char* want;  // file name, or empty
        float height;
    } cases[] = {
        {kCmdImplantEntryFirst, "0001_Fix_4.00_10.00_0.00_0.00_4.00_10.00.png", 10.0f},
        {kCmdImplantEntryFirst + 1, "0002_Second_5.00_11.00_0.00_0.00_5.00_11.00.png", 11.0f},
        {kCmdImplantEntryFirst + 2, "", 0.0f},
        {kCmdImplantEntryLast, "", 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // Both panes start with a non-empty item, so an empty result proves that the command
        // replaced it rather than doing nothing.
        pane->SetImplantItem(Item(picture, 1, 1));
        grid->Pane(1)->SetImplantItem(Item(picture, 1, 1));
        EXPECT_TRUE(grid->OnCommand(c.command));
        for (int i = 0; i < 2; ++i) {
            const IMPLANT_ITEM& got = grid->Pane(i)->ImplantItem();
            EXPECT_EQ(QFileInfo(got.FilePath).fileName(), QString::fromUtf8(c.want));
            EXPECT_FLOAT_EQ(got.TotalHeight, c.height);
            EXPECT_EQ(got.Number, 0);
        }
    }
    EXPECT_EQ(pane->m_nTool, int(kToolImplant));

    // The consultation board changes nothing.
    grid->m_nViewMode = kModeConsult;
    // The height of 1 marks the item as untouched, since either numbered library picture would
    // bring 10 or 11.
    pane->SetImplantItem(Item(picture, 1, 1));
    grid->SelectLibraryEntry(1);
    EXPECT_FLOAT_EQ(pane->ImplantItem().TotalHeight, 1.0f);
    grid->m_nViewMode = kModeOverview;
}

}  // namespace
