// The side form around the grid: its controls and their start, the band's layout, the page label, the caption,
// the implant quick buttons, the size fields, the line colour picker and the keys, on a real grid with real images.
#include "RecordingBrowser.h"
#include "AppConfig.h"
#include "CColorPicker.h"
#include "CImageViewForm.h"
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "IAPController.h"
#include "IAPObjectKinds.h"
#include "ImageSettings.h"
#include "ImplantFile.h"
#include "IniFile.h"
#include "MessageBox.h"

#include "common/ProgramHome.h"
#include "common/TestApp.h"
#include "common/ShotPath.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The fixture builds the form on request, because a test must write its settings first. It owns
// the images that the grid and its panes only point to, so the order of teardown matters.
class SideForm : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(home.isValid());
        // Message boxes are recorded and answered with 1, so no test stops at a dialog waiting for
        // a user.
        tz::SetMessageBoxRecording(true, [](const tz::MessageBoxCall&) { return 1; });
        tz::ImageSettings::Reload();
    }
    void TearDown() override
    {
        if (form)
            form->Grid()->m_arrLoaded.clear();  // the test owns its images
        // The form goes before the images, since its panes still point to them.
        form.reset();
        images.clear();
        tz::SetMessageBoxRecording(false);
        tz::ImageSettings::Reload();
    }

    // The form reads its settings when it is built: write them first.
    CImageViewForm* MakeForm(int width = 1200, int height = 700)
    {
        // Reads the settings again so that values a test has just written with home.Set reach the
        // new form.
        tz::ImageSettings::Reload();
        form = std::make_unique<CImageViewForm>();
        form->Grid()->SetBrowser(&browser);
        form->resize(width, height);
        form->show();
        // Visibility and positions mean something only once the window is on screen. This is
        // EXPECT rather than ASSERT because a function that returns a value cannot use the latter.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        return form.get();
    }
    QWidget* Ctl(int id) const { return form->Control(id); }
    template <class T>
    T* Ctl(int id) const
    {
        // Gives null when the control is of another class than T, as well as when the form returns
        // none for the id.
        return qobject_cast<T*>(form->Control(id));
    }

    CMedImage* MakeImage(const QString& name)
    {
        // A small uniform grey picture, written to the program folder and loaded back through the
        // ordinary file path of CMedImage.
        QImage img(40, 30, QImage::Format_Grayscale8);
        img.fill(QColor(90, 90, 90));
        const QString path = home.filePath(name + QStringLiteral(".bmp"));
        EXPECT_TRUE(img.save(path));
        auto image = std::make_unique<CMedImage>();
        EXPECT_TRUE(image->LoadImageFile(path, QString())) << image->m_strMessage.toStdString();
        image->m_strFilePath = path;
        images.push_back(std::move(image));
        // The bare pointer stays valid when the vector grows, because only the owning pointers
        // move, not the images. It ends in TearDown.
        return images.back().get();
    }

    // A library picture of that name below the program folder's Implant/USER.
    QString MakeLibraryPicture(const QString& name)
    {
        EXPECT_TRUE(QDir(home.path()).mkpath(QStringLiteral("Implant/USER")));
        const QString path = home.filePath(QStringLiteral("Implant/USER/") + name);
        QImage pic(8, 8, QImage::Format_ARGB32);
        pic.fill(Qt::white);
        // The format is named outright, so it does not depend on the suffix of a name that is full
        // of dots.
        EXPECT_TRUE(pic.save(path, "PNG"));
        return path;
    }

    // Members are built in the order of their declaration and before SetUp runs, so this first one
    // makes sure the application exists before home, browser and form are constructed.
    struct AppFirst {
        AppFirst() { TestApp(); }
    } appFirst;
    ProgramHome home;
    RecordingBrowser browser;
    std::vector<std::unique_ptr<CMedImage>> images;  // declared before the form: freed after its panes
    std::unique_ptr<CImageViewForm> form;
};

} // namespace

TEST_F(SideForm, StartsWithItsTextsColourAndHiddenControls)
{
    home.Set("Overlay Line", "Red Color", "10");
    home.Set("Overlay Line", "Green Color", "20");
    home.Set("Overlay Line", "Blue Color", "300");  // only the low byte counts
    MakeForm();
    // Guards the next comparison, which would also hold if both texts were empty.
    ASSERT_FALSE(GetMultiString(20, 2).isEmpty());
    EXPECT_EQ(form->Caption(), GetMultiString(20, 2));
    EXPECT_EQ(form->PageLabel(), "0/0");
    // The stored blue of 300 comes out as 44, that is 300 - 256.
    EXPECT_EQ(form->PickerColour(), QColor(10, 20, 44));
    EXPECT_EQ(Ctl<QToolButton>(1373)->text(), GetMultiString(0, 3));
    EXPECT_FALSE(form->ColorPickerShown());
    EXPECT_FALSE(form->ImplantButtonsShown());
    EXPECT_FALSE(form->ObjectSizeShown());
    EXPECT_EQ(Ctl<QPushButton>(1451)->text(), "Implant");
    EXPECT_EQ(Ctl<QPushButton>(1452)->text(), "Crown");
    for (int id = 35047; id <= 35050; ++id)
        EXPECT_TRUE(Ctl(id)->isHidden()) << id;  // use_implantscroll defaults to 0
    // Ids are object names, and the page controls keep their template places.
    for (int id : {1073, 1000, 1074, 1093, 1373, 1451, 1452, 1467, 1468, 1008, 1009, 35047, 35048, 35049, 35050}) {
        // ASSERT ends the test here, since the next line would otherwise go through a null
        // pointer.
        ASSERT_NE(Ctl(id), nullptr) << id;
        EXPECT_EQ(Ctl(id)->objectName(), QString::number(id));
    }
    EXPECT_EQ(Ctl(1073)->geometry(), QRect(11, 7, 353, 21));
    EXPECT_EQ(Ctl(1000)->geometry(), QRect(371, 5, 38, 23));
    EXPECT_EQ(Ctl(1074)->geometry(), QRect(411, 5, 39, 21));
    // This button ends at 453 + 38 = 491, the edge that the narrow window test counts from.
    EXPECT_EQ(Ctl(1093)->geometry(), QRect(453, 5, 38, 23));
    EXPECT_EQ(Ctl(1451)->size(), QSize(78, 23));
}

TEST_F(SideForm, ImplantScrollSettingShowsTheOrientationButtons)
{
    // Has to be written before MakeForm, as the form takes the setting over when it is built. The
    // value 1 shows the four buttons that stay hidden by default.
    home.Set("Setting", "use_implantscroll", "1");
    MakeForm();
    for (int id = 35047; id <= 35050; ++id)
        EXPECT_TRUE(Ctl(id)->isVisible()) << id;
}

TEST_F(SideForm, PageLabelTable)
{
    MakeForm();
    // The rows run on one form, so the hidden row -1,-1 also proves that the following row brings
    // the controls back. Previous is off only on page 1, which is why 0,0 leaves it on; next is
    // off when the current page equals the total.
    struct Case {
        int current, total;
        bool shown;
        const char* text;
        bool prev, next;
    } cases[] = {
        {2, 3, true, "2 / 3", true, true},
        {-1, -1, false, nullptr, false, false},
        {1, 1, true, "1 / 1", false, false},
        {0, 0, true, "0 / 0", true, false},
        {1, 4, true, "1 / 4", false, true},
        {4, 4, true, "4 / 4", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.current << "," << c.total);
        form->SetPageLabel(c.current, c.total);
        EXPECT_EQ(form->PageControlsShown(), c.shown);
        for (int id : {1000, 1074, 1093})
            EXPECT_EQ(Ctl(id)->isVisible(), c.shown) << id;
        // While the controls are hidden, their text and enabled state are left open.
        if (!c.shown)
            continue;
        EXPECT_EQ(form->PageLabel(), QString::fromUtf8(c.text));
        EXPECT_EQ(Ctl(1000)->isEnabled(), c.prev);
        EXPECT_EQ(Ctl(1093)->isEnabled(), c.next);
    }
}

TEST_F(SideForm, PatientCaptionAndItsEmptying)
{
    MakeForm();
    PATIENT_TABLE p;
    p.PATIENT_ID = "P0042";
    p.PATIENT_NAME = "Hong Gildong";
    p.PATIENT_SEX = "M";
    p.PATIENT_AGE = "37";
    form->ShowPatientCaption(&p);
    EXPECT_EQ(form->Caption(), "P0042 / Hong Gildong / M / 37");
    // A null patient clears the caption instead of keeping the last one.
    form->ShowPatientCaption(nullptr);
    EXPECT_EQ(form->Caption(), "");
}

TEST_F(SideForm, ObjectSizeFieldsShowAndHide)
{
    MakeForm();
    // The texts are shown exactly as given, so "7.0" keeps its decimal.
    form->ShowObjectSize("12.5", "7.0");
    EXPECT_TRUE(form->ObjectSizeShown());
    // isVisible is true only if the form itself is on screen too, which MakeForm has waited for.
    for (int id : {1008, 1009, 1467, 1468})
        EXPECT_TRUE(Ctl(id)->isVisible()) << id;
    EXPECT_EQ(form->ObjectWidthText(), "12.5");
    EXPECT_EQ(form->ObjectHeightText(), "7.0");
    form->HideObjectSize();
    EXPECT_FALSE(form->ObjectSizeShown());
    for (int id : {1008, 1009, 1467, 1468})
        EXPECT_TRUE(Ctl(id)->isHidden()) << id;
    // Hiding also empties both fields, so no old size can turn up with the next selection.
    EXPECT_EQ(form->ObjectWidthText(), "");
    EXPECT_EQ(form->ObjectHeightText(), "");
}

TEST_F(SideForm, LayoutPlacesTheRowFromTheRightEdge)
{
    const int W = 1200, H = 700;
    MakeForm(W, H);
    EXPECT_EQ(form->BandRect(), QRect(0, 0, W, 30));
    // The band is 30 pixels high and the grid begins at 32, which leaves a gap of two and a grid
    // height of 700 - 32 = 668.
    EXPECT_EQ(form->GridRect(), QRect(0, 32, W, H - 32));
    EXPECT_EQ(form->Grid()->geometry(), QRect(0, 32, W, H - 32));

    // Without a colour tool: each control from the one before it.
    struct Place {
        int id, x, y;
    } places[] = {
        {1452, W - 100, 5}, {1451, W - 200, 5}, {1009, W - 250, 6}, {1468, W - 300, 9}, {1008, W - 350, 6},
        {1467, W - 400, 9}, {35047, W - 435, 6}, {35048, W - 470, 6}, {35049, W - 505, 6}, {35050, W - 540, 6},
    };
    for (const Place& p : places)
        EXPECT_EQ(Ctl(p.id)->pos(), QPoint(p.x, p.y)) << p.id;
    EXPECT_FALSE(form->ColorPickerShown());

    // A colour tool and a new size: the picker at the right, Crown and Implant left of it, the rest stays.
    form->Grid()->m_nDrawTool = kToolArrow;
    form->resize(W + 100, H);
    QApplication::processEvents();
    EXPECT_TRUE(form->ColorPickerShown());
    // The form is now 1300 wide, so the picker stands at 1300 - 100 = 1200. It takes up just the
    // 100 pixels that were added, and therefore the controls checked below keep their earlier x
    // positions.
    EXPECT_EQ(Ctl(1373)->pos(), QPoint(W, 5));
    EXPECT_EQ(Ctl(1452)->pos(), QPoint(W - 100, 5));
    EXPECT_EQ(Ctl(1451)->pos(), QPoint(W - 200, 5));
    EXPECT_EQ(Ctl(1009)->pos(), QPoint(W - 250, 6));
}

TEST_F(SideForm, ToolChangeMovesPickerCrownAndImplant)
{
    const int W = 1200;
    MakeForm(W, 700);
    const int bw = Ctl(1452)->width();
    // Here the tool change itself moves the controls, without any resize, and it uses gaps of 5
    // pixels instead of the fixed places of the resize layout.
    form->Grid()->SetDrawTool(kToolRect, false);
    EXPECT_TRUE(form->ColorPickerShown());
    EXPECT_EQ(Ctl(1373)->pos(), QPoint(W - 100, 5));
    // QRect::right() is the last pixel inside, hence the + 1. The picker starts at 1100, so Crown
    // has to end at 1095 and Implant 5 pixels before Crown.
    EXPECT_EQ(Ctl(1452)->geometry().right() + 1, W - 100 - 5);
    EXPECT_EQ(Ctl(1451)->geometry().right() + 1, Ctl(1452)->x() - 5);
    EXPECT_EQ(Ctl(1451)->width(), bw);

    form->Grid()->SetDrawTool(kToolText, false);
    EXPECT_FALSE(form->ColorPickerShown());
    // Without the picker it is Crown's left edge that lies at 1200 - 105 = 1095, and Implant ends
    // at 1090.
    EXPECT_EQ(Ctl(1452)->x(), W - 105);
    EXPECT_EQ(Ctl(1451)->geometry().right() + 1, W - 105 - 5);
}

TEST_F(SideForm, NarrowWindowKeepsThePickerHiddenWhateverTheTool)
{
    // The next-page button ends at 491: a form of 591 leaves it exactly 100 pixels, which is not enough.
    MakeForm(591, 400);
    for (int tool : {kToolArrow, kToolRect, kToolEllipse, kToolFreehand, kToolPolygon, kToolAngle, kToolLength,
                     kToolSelect, kToolImplant}) {
        SCOPED_TRACE(tool);
        form->Grid()->SetDrawTool(tool, false);
        EXPECT_FALSE(form->ColorPickerShown());
        // The height changes with the tool so that the resize is a real one and the layout runs
        // again. The picker must stay hidden by this way as well as by the tool change.
        form->resize(591, 420 + tool);
        QApplication::processEvents();
        EXPECT_FALSE(form->ColorPickerShown());
    }
    // One pixel more and the colour tools get it.
    form->resize(592, 400);
    // The loop ended with the implant tool, so a colour tool has to be chosen again. The width of
    // 592 leaves 592 - 491 = 101 pixels.
    form->Grid()->SetDrawTool(kToolArrow, false);
    EXPECT_TRUE(form->ColorPickerShown());
}

TEST_F(SideForm, ImplantNamesAreReadBySizeName)
{
    // A library name has eight parts joined by underscores: a number, the title, then width and
    // height of the whole, of the crown and of the implant. In the last row all eight parts are
    // there, but "x" is no number, so the whole name is rejected and the title stays empty.
    struct Case {
        const char* name;
        const char* title;
        float total[2], crown[2], implant[2];
    } cases[] = {
        {"0003_Implant_3.50_10.00_0.00_0.00_3.50_10.00.png", "Implant", {3.5f, 10.0f}, {0, 0}, {3.5f, 10.0f}},
        {"0008_Crown6_10.00_8.00_10.00_8.00_0.00_0.00.png", "Crown6", {10.0f, 8.0f}, {10.0f, 8.0f}, {0, 0}},
        // Without its extension the last number keeps its decimals.
        {"0001_Implant_4.50_8.50_0.00_0.00_4.50_8.50", "Implant", {4.5f, 8.5f}, {0, 0}, {4.5f, 8.5f}},
        // Not a library name: the default picture's sizes, never a zero-size item.
        {"photo.png", "", {7.0f, 14.5f}, {7.0f, 5.0f}, {5.0f, 10.0f}},
        {"0004_Implant_x_1_2_3_4_5.png", "", {7.0f, 14.5f}, {7.0f, 5.0f}, {5.0f, 10.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The path has backslashes on every platform, so the file name must be found behind the
        // last one even where they are no separators.
        const IMPLANT_ITEM item = ImplantItemFromPath(QStringLiteral("C:\\lib\\") + c.name);
        EXPECT_EQ(item.FilePath, QStringLiteral("C:\\lib\\") + c.name);
        EXPECT_EQ(item.Title, c.title);
        EXPECT_FLOAT_EQ(item.TotalWidth, c.total[0]);
        EXPECT_FLOAT_EQ(item.TotalHeight, c.total[1]);
        EXPECT_FLOAT_EQ(item.CrownWidth, c.crown[0]);
        EXPECT_FLOAT_EQ(item.CrownHeight, c.crown[1]);
        EXPECT_FLOAT_EQ(item.ImplantWidth, c.implant[0]);
        EXPECT_FLOAT_EQ(item.ImplantHeight, c.implant[1]);
    }
}

TEST_F(SideForm, QuickImplantItemResolvesInTheProgramFolder)
{
    // The picture has to exist on disk, because a missing file leads to the default item instead.
    const QString implant = MakeLibraryPicture("0003_Implant_3.50_10.00_0.00_0.00_3.50_10.00.png");
    home.Set("Implant", "LastImplantPath", ".\\Implant\\USER\\0003_Implant_3.50_10.00_0.00_0.00_3.50_10.00.png");
    // The key is set, so the fallback ".\nothing.png" must not be used.
    const IMPLANT_ITEM a = CImageViewForm::QuickImplantItem(home.ini(), "LastImplantPath", ".\\nothing.png");
    // Canonical paths remove the "." step and any links. For a missing file the result is empty,
    // so the comparison also proves that the file was found.
    EXPECT_EQ(QFileInfo(a.FilePath).canonicalFilePath(), QFileInfo(implant).canonicalFilePath());
    EXPECT_EQ(a.Title, "Implant");
    // The number stays 0 although the file name begins with 0003.
    EXPECT_EQ(a.Number, 0);
    EXPECT_FLOAT_EQ(a.TotalWidth, 3.5f);
    EXPECT_FLOAT_EQ(a.TotalHeight, 10.0f);
    EXPECT_FLOAT_EQ(a.CrownWidth, 0.0f);
    EXPECT_FLOAT_EQ(a.ImplantWidth, 3.5f);
    EXPECT_FLOAT_EQ(a.ImplantHeight, 10.0f);

    // The crown default, present in the library: a 10 x 8 mm item.
    const QString crown = MakeLibraryPicture("0008_Crown6_10.00_8.00_10.00_8.00_0.00_0.00.png");
    // LastCrownPath has not been stored yet, so this result comes from the default path handed in.
    const IMPLANT_ITEM c = CImageViewForm::QuickImplantItem(
        home.ini(), "LastCrownPath", ".\\Implant\\USER\\0008_Crown6_10.00_8.00_10.00_8.00_0.00_0.00.png");
    EXPECT_EQ(QFileInfo(c.FilePath).canonicalFilePath(), QFileInfo(crown).canonicalFilePath());
    EXPECT_FLOAT_EQ(c.TotalWidth, 10.0f);
    EXPECT_FLOAT_EQ(c.TotalHeight, 8.0f);

    // A drive path of the stored form maps below the program's drives folder.
    ASSERT_TRUE(QDir(home.path()).mkpath("drives/D/lib"));
    QFile::copy(crown, home.filePath("drives/D/lib/0009_Crown7_9.00_6.00_9.00_6.00_0.00_0.00.png"));
    home.Set("Implant", "LastCrownPath", "D:\\lib\\0009_Crown7_9.00_6.00_9.00_6.00_0.00_0.00.png");
    // With an empty default the item can only come from the stored path: D:\lib becomes
    // drives/D/lib below the program folder.
    const IMPLANT_ITEM d = CImageViewForm::QuickImplantItem(home.ini(), "LastCrownPath", QString());
    EXPECT_TRUE(QFileInfo(d.FilePath).isFile()) << d.FilePath.toStdString();
    EXPECT_FLOAT_EQ(d.TotalWidth, 9.0f);
}

TEST_F(SideForm, MissingImplantFileFallsBackToTheProgramFoldersDefault)
{
    // The name itself carries six readable numbers, 1 to 6. They must not be used, because the
    // file is gone, and the default sizes apply instead.
    home.Set("Implant", "LastImplantPath", "C:\\Tesk-Zirure\\Implant\\USER\\gone_Implant_1_2_3_4_5_6.png");
    const IMPLANT_ITEM item = CImageViewForm::QuickImplantItem(home.ini(), "LastImplantPath", QString());
    // Default.png is not created in this test, so the fallback path is returned whether or not
    // that file exists.
    EXPECT_EQ(QDir::cleanPath(item.FilePath), QDir::cleanPath(home.path() + "/Implant/USER/Default.png"));
    EXPECT_FALSE(item.FilePath.contains(':'));
    EXPECT_FLOAT_EQ(item.CrownWidth, 7.0f);
    EXPECT_FLOAT_EQ(item.CrownHeight, 5.0f);
    EXPECT_FLOAT_EQ(item.ImplantWidth, 5.0f);
    EXPECT_FLOAT_EQ(item.ImplantHeight, 10.0f);
    EXPECT_FLOAT_EQ(item.TotalWidth, 7.0f);
    EXPECT_FLOAT_EQ(item.TotalHeight, 14.5f);
    // The implant default names a file without extension that is not there either.
    const IMPLANT_ITEM def = CImageViewForm::QuickImplantItem(
        home.ini(), "NoSuchKey", ".\\Implant\\USER\\0001_Implant_4.50_8.50_0.00_0.00_4.50_8.50");
    EXPECT_EQ(QDir::cleanPath(def.FilePath), QDir::cleanPath(home.path() + "/Implant/USER/Default.png"));
}

TEST_F(SideForm, QuickButtonArmsTheImplantToolOnPanesWithImages)
{
    // No LastCrownPath is stored, so the click finds this picture through the form's own default
    // for the crown.
    MakeLibraryPicture("0008_Crown6_10.00_8.00_10.00_8.00_0.00_0.00.png");
    MakeForm();
    CImageViewWnd* grid = form->Grid();
    grid->SetLayout(2, 1, 0, 0);
    ASSERT_GE(grid->PaneCount(), 2);
    grid->m_nViewMode = kModeAll;
    grid->PlaceInPane(grid->Pane(0), MakeImage("a"));
    grid->PlaceInPane(grid->Pane(1), nullptr);
    // The tool and mouse modes set here differ from what the button sets, so a pane that changed
    // can be told from one that was left alone.
    grid->Pane(1)->m_nTool = kToolArrow;
    grid->Pane(1)->m_nMouseMode = kMousePan;
    grid->DynPane(0)->SetImage(MakeImage("dyn"), false, false);
    grid->DynPane(0)->m_nMouseMode = kMousePan;
    grid->Pane(0)->m_nMouseMode = kMousePan;
    const QString emptyPaneItem = grid->Pane(1)->m_ImplantItem.FilePath;
    const QString pairItem = grid->DynPane(0)->m_ImplantItem.FilePath;
    // Read after the set-up, so that only repaints caused by the click are counted.
    const int repaints = browser.m_repaints;

    form->ShowImplantButtons(true);
    QTest::mouseClick(Ctl<QPushButton>(1452), Qt::LeftButton);

    EXPECT_EQ(grid->Pane(0)->m_nTool, kToolImplant);
    EXPECT_EQ(grid->Pane(0)->m_nMouseMode, kMouseDraw);
    EXPECT_EQ(grid->Pane(0)->m_ImplantItem.Title, "Crown6");
    EXPECT_FLOAT_EQ(grid->Pane(0)->m_ImplantItem.TotalWidth, 10.0f);
    EXPECT_FLOAT_EQ(grid->Pane(0)->m_ImplantItem.TotalHeight, 8.0f);
    // The empty pane is left as it was.
    EXPECT_EQ(grid->Pane(1)->m_nTool, kToolArrow);
    EXPECT_EQ(grid->Pane(1)->m_nMouseMode, kMousePan);
    EXPECT_EQ(grid->Pane(1)->m_ImplantItem.FilePath, emptyPaneItem);
    // The pair pane with an image gets the tool without the item.
    EXPECT_EQ(grid->DynPane(0)->m_nTool, kToolImplant);
    EXPECT_EQ(grid->DynPane(0)->m_nMouseMode, kMouseDraw);
    EXPECT_EQ(grid->DynPane(0)->m_ImplantItem.FilePath, pairItem);
    // One repaint request covers the whole grid, however many panes were armed.
    EXPECT_EQ(browser.m_repaints, repaints + 1);
    // Takes the test's own image off the pair pane again before teardown.
    grid->DynPane(0)->SetImage(nullptr, false, false);
}

TEST_F(SideForm, ImplantButtonOnTheConsultationBoardDoesNothing)
{
    MakeForm();
    CImageViewWnd* grid = form->Grid();
    grid->SetLayout(1, 1, 0, 0);
    grid->PlaceInPane(grid->Pane(0), MakeImage("c"));
    grid->Pane(0)->m_nTool = kToolArrow;
    grid->Pane(0)->m_nMouseMode = kMousePan;
    // The mode is switched only after the pane has its image, tool and mouse mode, so the handlers
    // find a pane they could otherwise arm.
    grid->m_nViewMode = kModeConsult;
    const QString itemBefore = grid->Pane(0)->m_ImplantItem.FilePath;
    // The picture and its setting are valid, which leaves the view mode as the only reason for the
    // buttons to do nothing.
    MakeLibraryPicture("0003_Implant_3.50_10.00_0.00_0.00_3.50_10.00.png");
    home.Set("Implant", "LastImplantPath", ".\\Implant\\USER\\0003_Implant_3.50_10.00_0.00_0.00_3.50_10.00.png");
    const int repaints = browser.m_repaints;
    form->OnImplantButton();
    form->OnCrownButton();
    EXPECT_EQ(grid->Pane(0)->m_nTool, kToolArrow);
    EXPECT_EQ(grid->Pane(0)->m_nMouseMode, kMousePan);
    EXPECT_EQ(grid->Pane(0)->m_ImplantItem.FilePath, itemBefore);
    EXPECT_EQ(browser.m_repaints, repaints);
    // Out of the board the same button arms the pane.
    grid->m_nViewMode = kModeAll;
    // The counter-check: the same pane, image and setting work once the mode changes, so the
    // silence above was not due to the set-up.
    form->OnImplantButton();
    EXPECT_EQ(grid->Pane(0)->m_nTool, kToolImplant);
    EXPECT_EQ(grid->Pane(0)->m_ImplantItem.Title, "Implant");
}

TEST_F(SideForm, TypedSizeResizesTheSelectedImplantPicture)
{
    MakeForm();
    CImageViewWnd* grid = form->Grid();
    grid->SetLayout(1, 1, 0, 0);
    grid->m_nViewMode = kModeAll;
    CMedImage* image = MakeImage("s");
    grid->PlaceInPane(grid->Pane(0), image);
    // The size fields act on the active pane, so one has to be marked.
    grid->Pane(0)->m_bActive = true;
    IAPController* overlay = CImageViewWnd::PaneOverlay(grid->Pane(0));
    ASSERT_NE(overlay, nullptr);
    // Millimetres per pixel, different in x and y so that mixed-up axes would show: 12.5 / 0.1
    // gives a width of 125 pixels, and 3 / 0.2 a height of 15.
    overlay->m_fPixelSpacingX = 0.1f;
    overlay->m_fPixelSpacingY = 0.2f;
    IAPImage* implant = overlay->AddImage(MakeLibraryPicture("Default.png"), 0, 0);
    implant->m_bImplant = true;
    // The position is not zero, so the test can see that a new size leaves the upper left corner
    // where it was.
    implant->m_rect = RectF{3.0f, 4.0f, 50.0f, 60.0f};
    form->ShowObjectSize("5.0", "12.0");

    auto type = [&](int id, const QString& text) {
        auto* edit = Ctl<QLineEdit>(id);
        // Selecting everything makes the first key replace the old text instead of adding to it.
        // The keys arrive one by one, and the size is checked after the last.
        edit->selectAll();
        QTest::keyClicks(edit, text);
    };
    type(1008, "12.5");
    // Compared with a tolerance, since 0.1 has no exact binary value.
    EXPECT_NEAR(implant->m_rect.Width, 125.0f, 1e-3);
    EXPECT_FLOAT_EQ(implant->m_rect.Height, 60.0f);
    EXPECT_FLOAT_EQ(implant->m_rect.X, 3.0f);
    EXPECT_FLOAT_EQ(implant->m_rect.Y, 4.0f);
    type(1009, "3");
    EXPECT_NEAR(implant->m_rect.Height, 15.0f, 1e-3);
    EXPECT_NEAR(implant->m_rect.Width, 125.0f, 1e-3);

    // Nothing for an empty text, zero, or a picture that is no implant.
    for (const char* text : {"", "0", "-4"}) {
        Ctl<QLineEdit>(1008)->setText(text);
        // The handler is called directly, because a text put in with setText is not typed input
        // and is not meant to resize anything on its own.
        form->OnWidthChanged();
        EXPECT_NEAR(implant->m_rect.Width, 125.0f, 1e-3) << text;
    }
    // The flag alone decides: the same picture in the same pane no longer follows the field.
    implant->m_bImplant = false;
    type(1008, "1.0");
    EXPECT_NEAR(implant->m_rect.Width, 125.0f, 1e-3);
    // The texts the grid or the pane put in never resize it.
    implant->m_bImplant = true;
    form->ShowObjectSize("1.0", "1.0");
    EXPECT_NEAR(implant->m_rect.Width, 125.0f, 1e-3);
}

TEST_F(SideForm, ChosenColourGoesToTheSettingsAndThePanes)
{
    MakeForm();
    CImageViewWnd* grid = form->Grid();
    grid->SetLayout(1, 1, 0, 0);
    grid->m_nViewMode = kModeAll;
    auto* picker = Ctl<CColorPicker>(1373);
    ASSERT_NE(picker, nullptr);
    // The picker's own choice goes through the same handler.
    picker->SetColor(QColor(0, 0, 255));
    // Each channel is stored as decimal text under a key of its own.
    EXPECT_EQ(home.Get("Overlay Line", "Red Color"), "0");
    EXPECT_EQ(home.Get("Overlay Line", "Green Color"), "0");
    EXPECT_EQ(home.Get("Overlay Line", "Blue Color"), "255");
    EXPECT_EQ(form->PickerColour(), QColor(0, 0, 255));
    EXPECT_EQ(grid->Pane(0)->m_crLine, qRgb(0, 0, 255));

    // Three different values, so that channels swapped on the way to the settings or to the pane
    // would be noticed.
    form->OnColourChanged(QColor(12, 200, 7));
    EXPECT_EQ(home.Get("Overlay Line", "Red Color"), "12");
    EXPECT_EQ(home.Get("Overlay Line", "Green Color"), "200");
    EXPECT_EQ(home.Get("Overlay Line", "Blue Color"), "7");
    EXPECT_EQ(grid->Pane(0)->m_crLine, qRgb(12, 200, 7));
}

TEST_F(SideForm, KeysEnterIsSwallowedF11TogglesTheActivePane)
{
    MakeForm();
    CImageViewWnd* grid = form->Grid();
    grid->SetLayout(2, 1, 0, 0);
    grid->m_nViewMode = kModeAll;
    // The second pane is the active one, so the message sought below has to carry index 1 and not
    // a default of 0.
    grid->Pane(1)->m_bActive = true;
    std::vector<std::pair<UINT, LPARAM>> seen;
    // The callback holds a reference to the local list, so it must be removed before the test
    // ends; the grid lives on until TearDown.
    grid->m_onWindowProc = [&](UINT m, WPARAM, LPARAM l) { seen.emplace_back(m, l); };

    form->ShowObjectSize("1.0", "2.0");
    auto* edit = Ctl<QLineEdit>(1008);
    QSignalSpy returns(edit, &QLineEdit::returnPressed);
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClick(edit, Qt::Key_Enter);
    // The field never reports Return or Enter, so the form has taken both keys before the line
    // edit could act on them.
    EXPECT_EQ(returns.count(), 0);

    QTest::keyClick(grid, Qt::Key_F11);
    bool toggled = false;
    // Other messages may be recorded as well, so the list is searched for the one that matters.
    for (const auto& [m, l] : seen)
        toggled = toggled || (m == WM_PANE_SINGLE_VIEW && l == 1);
    EXPECT_TRUE(toggled);
    grid->m_onWindowProc = nullptr;
}

TEST_F(SideForm, OrientationButtonsAndPageButtonsReachTheGrid)
{
    home.Set("Setting", "use_implantscroll", "1");
    MakeForm();
    CImageViewWnd* grid = form->Grid();
    grid->SetLayout(1, 1, 0, 0);
    grid->m_nViewMode = kModeAll;
    std::vector<CMedImage*> all;
    for (int i = 0; i < 3; ++i)
        all.push_back(MakeImage(QStringLiteral("p%1").arg(i)));
    grid->m_arrAll = all;
    // Three images in a grid of one pane make three pages, and the rebuild passes the new count on
    // to the form's label.
    grid->RebuildCells(kModeAll, true);
    EXPECT_EQ(form->PageLabel(), "1 / 3");
    QTest::mouseClick(Ctl<QPushButton>(1093), Qt::LeftButton);
    // The grid's own page number and the form's label are checked together, so neither can move
    // without the other.
    EXPECT_EQ(grid->m_nCurPage, 2);
    EXPECT_EQ(form->PageLabel(), "2 / 3");
    QTest::mouseClick(Ctl<QPushButton>(1000), Qt::LeftButton);
    EXPECT_EQ(grid->m_nCurPage, 1);
    EXPECT_EQ(form->PageLabel(), "1 / 3");
    grid->RebuildCells(kModeOverview, true);
    // The bare pointers leave the list before TearDown frees the images behind them.
    grid->m_arrAll.clear();
}

TEST_F(SideForm, GrabShowsTheBandOverTheGrid)
{
    home.Set("Setting", "use_implantscroll", "1");
    MakeForm(1200, 300);
    PATIENT_TABLE p;
    p.PATIENT_ID = "P0042";
    p.PATIENT_NAME = "Hong Gildong";
    p.PATIENT_SEX = "M";
    p.PATIENT_AGE = "37";
    form->ShowPatientCaption(&p);
    form->SetPageLabel(2, 3);
    form->ShowImplantButtons(true);
    // An implant picture selected: the size fields, no picker.
    form->Grid()->SetDrawTool(kToolImplant, false);
    form->ShowObjectSize("12.5", "7.0");
    // Taken before the tool changes below; the pixel checks at the end refer to this first
    // picture.
    const QImage shot = form->grab().toImage();
    ASSERT_TRUE(shot.save(TestShotPath("tz_side_form.png")));
    // A colour tool: the picker at the right edge.
    form->HideObjectSize();
    form->Grid()->SetDrawTool(kToolArrow, false);
    ASSERT_TRUE(form->grab().save(TestShotPath("tz_side_form_picker.png")));
    // The band's background and the form's black frame.
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, 1), QColor(224, 224, 224));
    EXPECT_EQ(shot.pixelColor(0, 15), QColor(Qt::black));
    EXPECT_EQ(shot.pixelColor(shot.width() - 1, 15), QColor(Qt::black));
}
