// The panes' context menus built from the settings file and the grid's state (entries kept or removed by INI keys,
// texts, pictures, check marks, greyed colouring, the implant list made of the user pictures), the consultation and
// zoom-area menus, when no menu is shown at all, and the undo of a right double click in the clicked pane only.
#include "AppConfig.h"
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "CONFIG_INFO.h"
#include "CToolbarDlg.h"
#include "GridPanes.h"
#include "ImageSettings.h"
#include "MessageBox.h"
#include "PaneMenus.h"
#include "RecordingBrowser.h"

#include "common/ProgramHome.h"
#include "common/RunTool.h"
#include "common/TestApp.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Every action of a menu and its submenus, depth first, separators and submenu entries left out.
std::vector<QAction*> CommandActions(const QMenu* menu)
{
    // Entries come out in display order: where a submenu stands, its own commands are inserted in
    // its place. The separator test comes first, so a separator never reaches the submenu test or
    // the output.
    std::vector<QAction*> out;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator())
            continue;
        if (a->menu()) {
            const auto sub = CommandActions(a->menu());
            out.insert(out.end(), sub.begin(), sub.end());
        } else {
            out.push_back(a);
        }
    }
    return out;
}
// An entry that carries no integer in its data comes out as 0, because toInt() falls back to 0.
// The ids keep the order of CommandActions, submenus included.
std::vector<int> Commands(const QMenu* menu)
{
    std::vector<int> ids;
    for (QAction* a : CommandActions(menu))
        ids.push_back(a->data().toInt());
    return ids;
}
// Gives the first match in menu order, at any depth, or null. The action belongs to the menu, so
// the pointer is dead once that menu is destroyed or rebuilt. Many callers use the result
// directly, so an entry that disappears stops the test program instead of failing one check.
QAction* Find(const QMenu* menu, int command)
{
    for (QAction* a : CommandActions(menu))
        if (a->data().toInt() == command)
            return a;
    return nullptr;
}
// Looks at the top level alone and compares the title exactly; a nested submenu is reached by
// calling it again on the result. The menu passed in must not be null, since its actions are read
// at once.
QMenu* Submenu(const QMenu* menu, const QString& title)
{
    for (QAction* a : menu->actions())
        if (a->menu() && a->text() == title)
            return a->menu();
    return nullptr;
}
// The menu's own entries: command ids, 0 for a separator, -1 for a submenu.
std::vector<int> Shape(const QMenu* menu)
{
    // Unlike Commands, this does not go into submenus, so one -1 stands for a whole submenu
    // whatever it holds. The separator test must come before the data is read, as 0 is the mark
    // for a separator.
    std::vector<int> out;
    for (QAction* a : menu->actions())
        out.push_back(a->isSeparator() ? 0 : a->menu() ? -1 : a->data().toInt());
    return out;
}
bool Has(const std::vector<int>& ids, int id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

class PaneMenus : public ::testing::Test {
protected:
    // The settings file is emptied and reloaded before the grid is created, so nothing from an
    // earlier test is in force. A failed ASSERT here skips the test body, but TearDown still runs,
    // possibly without a grid.
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // The handler answers 1 to a message box, so no test has to wait for a user. The calls are
        // kept and read back with RecordedMessageBoxes; the list is cleared here because it is
        // shared by the whole program.
        tz::SetMessageBoxRecording(true, [](const tz::MessageBoxCall&) { return 1; });
        tz::ClearRecordedMessageBoxes();
        WriteIni({});
        grid = std::make_unique<CImageViewWnd>();
        grid->resize(800, 600);
        grid->SetBrowser(&browser);
        grid->SetToolbar(&toolbar);
        grid->m_nViewMode = kModeAll;
        AddGridPanes(grid.get(), 2, 1);
        // Two panes side by side in the 800 wide grid: pane 0 covers x 0 to 397 and pane 1 covers
        // 400 to 797, which leaves a gap of two pixels between them.
        for (int i = 0; i < 2; ++i)
            grid->Pane(i)->setGeometry(i * 400, 0, 398, 600);
        // One selected patient is the starting state; the consultation menu test changes it to see
        // the menu refused.
        browser.m_selectedPatients = 1;
    }
    // The order matters: the panes hold plain pointers to the images, so they are unbound and the
    // grid is destroyed before the images are freed. The grid is null here when SetUp stopped
    // before creating it.
    void TearDown() override
    {
        if (grid)
            grid->UnbindAllPanes();
        grid.reset();
        images.clear();
        tz::SetMessageBoxRecording(false);
    }

    // The reload makes the new text count for menus built afterwards. A failed write ends this
    // helper alone: the reload is skipped, the test is marked as failed, and the caller still
    // carries on.
    void WriteIni(const QString& text)
    {
        ASSERT_TRUE(home.WriteIni(text));
        tz::ImageSettings::Reload();
    }

    // A real image from a small bitmap: grey levels, or a colour picture.
    CMedImage* MakeImage(const QString& name, bool colour = false)
    {
        // The values stay inside 0 to 255: in colour, green reaches 39 * 5 = 195 and blue 29 * 7 =
        // 203; in grey, the levels run from 60 to 99.
        QImage img(40, 30, colour ? QImage::Format_RGB32 : QImage::Format_Grayscale8);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                img.setPixelColor(x, y, colour ? QColor(200, x * 5, y * 7) : QColor(60 + x, 60 + x, 60 + x));
        const QString path = home.filePath(name + QStringLiteral(".bmp"));
        // EXPECT is used here and below because ASSERT returns without a value, which a function
        // returning a pointer cannot do. The name becomes the file name, so two images in one test
        // need different names.
        EXPECT_TRUE(img.save(path));
        auto image = std::make_unique<CMedImage>();
        EXPECT_TRUE(image->LoadImageFile(path, QString())) << image->m_strMessage.toStdString();
        image->m_strFilePath = path;
        // The fixture owns the image and the caller gets a plain pointer, valid until TearDown.
        // Later calls may make the vector grow, but that moves the unique_ptrs and not the images
        // they point to.
        images.push_back(std::move(image));
        return images.back().get();
    }
    // A null image is allowed and is how a test makes a pane empty.
    static void Show(CImageWnd* pane, CMedImage* image) { pane->SetImage(image, true, false); }

    // Two overlay marks on the image, recorded as the pane records what it draws.
    static void Annotate(CMedImage* image, int count)
    {
        // Each mark gets one entry in the id list ("0-", "1-" and so on), so marks and ids are
        // equal in number. An undo has to shorten both lists together. The rectangles are shifted
        // by one pixel each, so no two are the same.
        for (int i = 0; i < count; ++i) {
            image->m_Overlay.AddRect(QRect(2 + i, 2, 10, 10), 0xFF00FF00u, 0.0f);
            image->m_AnnotationIds.append(QString::asprintf("%d-", i));
        }
    }
    static int Marks(CMedImage* image) { return int(image->m_Overlay.m_objects.size()); }

    // A PNG made by ImageMagick.
    static bool MakePng(const QString& path, const QString& colour)
    {
        // Creates the missing folders on the way, so the first picture a test makes also brings
        // the implant folder into being. The result needs both a zero exit code and the file on
        // disk, and callers wrap it in ASSERT_TRUE.
        QDir().mkpath(QFileInfo(path).absolutePath());
        const ToolResult r = RunTool(QStringLiteral("convert"),
                                     {QStringLiteral("-size"), QStringLiteral("60x90"), QStringLiteral("xc:") + colour,
                                      QStringLiteral("PNG32:") + path});
        return r.code == 0 && QFileInfo::exists(path);
    }
    QString UserFolder() const { return home.filePath(QStringLiteral("Implant/USER")); }

    std::unique_ptr<QMenu> PaneMenu()
    {
        // Without an active pane BuildPaneMenu gives null, so pane 0 is made active first, and it
        // stays active after the call. The menu returned is owned by the caller.
        grid->Pane(0)->m_bActive = true;
        return std::unique_ptr<QMenu>(grid->BuildPaneMenu());
    }

    // Members are constructed in the order they are declared, so this one starts the Qt
    // application before the members below and before the grid made in SetUp. Qt widgets cannot be
    // created without the application object, so it has to stay first.
    struct AppFirst {
        AppFirst() { TestApp(); }
    } appFirst;
    ProgramHome home;
    RecordingBrowser browser;
    CToolbarDlg toolbar;
    std::vector<std::unique_ptr<CMedImage>> images;
    // Declared last and therefore destroyed first: the grid was given pointers to the browser and
    // the toolbar, and shows images held in the vector above, so all of these must outlive it.
    std::unique_ptr<CImageViewWnd> grid;
};

}  // namespace

TEST_F(PaneMenus, ImageMenuEntriesFollowTheSettingsKeys)
{
    // Store kind 1 is the local store and 2 the network store. The retake entry needs two things
    // at once: the mode must be exactly TMJ in capitals, and the store must be local. The
    // multi-layer key counts as on for 2 as well as for 1.
    struct Case {
        const char* name;
        QString ini;
        int storeKind;
        std::vector<int> present, absent;
    } cases[] = {
        {"defaults", {}, 1, {kCmdRunTeskCeph},
         {kCmdPanoMultiLayer, kCmdRunDAriv, kCmdRetake, kCmdEditMemo, kCmdSplit, kCmdFmxMouseSeries}},
        {"multi-layer", "[LOCAL]\nPANO_MULTI_LAYER=1\n", 1, {kCmdPanoMultiLayer}, {kCmdSplit}},
        {"linked programs swapped", "[3D]\nShow DAriv Menu=1\nShow TeskCeph Menu=0\n", 1, {kCmdRunDAriv},
         {kCmdRunTeskCeph}},
        {"memo", "[SETTING]\nShowPopupMemo=1\n", 1, {kCmdEditMemo}, {kCmdSplit}},
        {"crop", "[SETTING]\nShowCrop=1\n", 1, {kCmdFmxMouseSeries}, {kCmdSplit}},
        {"TMJ, local store", "[LOCAL]\nMODE(FALMERO,KALSEN-C,KALSEN,BREVON-C,BREVON,TMJ)=TMJ\n", 1, {kCmdRetake}, {}},
        {"TMJ, network store", "[LOCAL]\nMODE(FALMERO,KALSEN-C,KALSEN,BREVON-C,BREVON,TMJ)=TMJ\n", 2, {},
         {kCmdRetake}},
        {"tmj in small letters", "[LOCAL]\nMODE(FALMERO,KALSEN-C,KALSEN,BREVON-C,BREVON,TMJ)=tmj\n", 1, {},
         {kCmdRetake}},
        {"another mode", "[LOCAL]\nMODE(FALMERO,KALSEN-C,KALSEN,BREVON-C,BREVON,TMJ)=BREVON\n", 1, {}, {kCmdRetake}},
        {"everything on", "[LOCAL]\nPANO_MULTI_LAYER=2\n[3D]\nShow DAriv Menu=1\n[SETTING]\nShowPopupMemo=1\nShowCrop=1\n",
         1, {kCmdPanoMultiLayer, kCmdRunDAriv, kCmdRunTeskCeph, kCmdEditMemo, kCmdFmxMouseSeries}, {kCmdSplit}},
    };
    for (const Case& c : cases) {
        // Settings and store kind are both put in place before the menu is built, because the
        // entries are chosen during the build. A fresh menu is made for every case.
        WriteIni(c.ini);
        grid->Config()->m_nStoreKind = c.storeKind;
        auto menu = PaneMenu();
        ASSERT_NE(menu, nullptr) << c.name;
        const std::vector<int> ids = Commands(menu.get());
        for (int id : c.present)
            EXPECT_TRUE(Has(ids, id)) << c.name << ": " << id;
        for (int id : c.absent)
            EXPECT_FALSE(Has(ids, id)) << c.name << ": " << id;
        // No combination of keys in the table brings this entry into the menu.
        EXPECT_FALSE(Has(ids, kCmdIntraOralCapture)) << c.name;
    }
}

TEST_F(PaneMenus, ImageMenuShapeTextsAndPictures)
{
    // These two keys add the optional entries that the expected shape counts on: the multi-layer
    // entry after the second submenu, and the FMX entry at the very end.
    WriteIni("[LOCAL]\nPANO_MULTI_LAYER=1\n[SETTING]\nShowCrop=1\n");
    auto menu = PaneMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), GetMultiString(14, 40));
    EXPECT_EQ(menu->title(), QStringLiteral("Image"));
    // The two -1 values are the implant submenu and the processing submenu. Their contents are
    // checked by command below, as Shape does not look inside them.
    const std::vector<int> shape = {kCmdMenuSelect, 0, kCmdMenuFreehand, -1, kCmdMenuLength, kCmdMenuCalibration,
                                    kCmdMenuZoom, kCmdMenuMove, -1, kCmdPanoMultiLayer, 0, kCmdMenuDeleteSelected,
                                    kCmdMenuDeleteAll, 0, kCmdSaveImage, kCmdExportImage, kCmdPrintImage, 0,
                                    kCmdDicomPrinter, kCmdDicomSend, 0, kCmdRunTeskCeph, kCmdFmxMouseSeries};
    EXPECT_EQ(Shape(menu.get()), shape);
    // The last entry keeps its resource label.
    EXPECT_EQ(menu->actions().back()->text(), QStringLiteral("FMX Mouse Series"));
    EXPECT_EQ(Find(menu.get(), kCmdPanoMultiLayer)->text(), QStringLiteral("Pano Multi-Layer"));

    // Group and index are the arguments for GetMultiString. Entries of the main menu and of its
    // submenus can share one table because Find searches all depths.
    struct Text {
        int command, group, index;
    } texts[] = {{kCmdMenuSelect, 14, 85},   {kCmdMenuFreehand, 14, 34},    {kCmdImplantAdd, 14, 45},
                 {kCmdImplantList, 14, 46},  {kCmdMenuLength, 14, 21},      {kCmdMenuCalibration, 18, 75},
                 {kCmdMenuZoom, 14, 86},     {kCmdMenuMove, 14, 87},        {kCmdSharpen, 14, 75},
                 {kCmdSmooth, 14, 76},       {kCmdInvert, 14, 77},          {kCmdMultiColoring, 14, 88},
                 {kCmdFilmColoring, 14, 89}, {kCmdAdjustImage, 13, 6},      {kCmdRotateCw, 14, 71},
                 {kCmdRotateCcw, 14, 72},    {kCmdFlipHorz, 14, 74},        {kCmdFlipVert, 14, 73},
                 {kCmdMenuGrid, 14, 81},     {kCmdMenuDeleteSelected, 14, 83}, {kCmdMenuDeleteAll, 14, 84},
                 {kCmdSaveImage, 14, 41},    {kCmdExportImage, 14, 42},     {kCmdPrintImage, 14, 43},
                 {kCmdDicomPrinter, 14, 79}, {kCmdDicomSend, 14, 47},       {kCmdRunTeskCeph, 14, 90}};
    for (const Text& t : texts) {
        QAction* a = Find(menu.get(), t.command);
        ASSERT_NE(a, nullptr) << t.command;
        EXPECT_EQ(a->text(), GetMultiString(t.group, t.index)) << t.command;
        // Needed beside the comparison above: if a text were missing from the table, both sides
        // could be empty and still compare equal.
        EXPECT_FALSE(a->text().isEmpty()) << t.command;
    }
    // One text is compared with a literal, so the text table itself is checked too and not merely
    // compared with itself.
    EXPECT_EQ(Find(menu.get(), kCmdRotateCw)->text(), QStringLiteral("Rotate Clockwise"));

    // Pictures: the entries the table gives one have it, the processing entries have none.
    for (int id : std::initializer_list<int>{kCmdMenuSelect, kCmdMenuFreehand, kCmdImplantAdd, kCmdImplantList, kCmdMenuLength, kCmdSaveImage,
                   kCmdDicomSend, kCmdRunTeskCeph, kCmdAdjustImage, kCmdRotateCw, kCmdMenuGrid, kCmdInvert})
        EXPECT_FALSE(Find(menu.get(), id)->icon().isNull()) << id;
    for (int id : std::initializer_list<int>{kCmdSharpen, kCmdSmooth, kCmdMultiColoring, kCmdFilmColoring, kCmdPanoMultiLayer})
        EXPECT_TRUE(Find(menu.get(), id)->icon().isNull()) << id;
    // Each of the 24 pictures is in the program and 16 by 16.
    for (int i = 0; i < 24; ++i) {
        const QIcon icon = PaneMenuPicture(i);
        ASSERT_FALSE(icon.isNull()) << i;
        EXPECT_EQ(icon.availableSizes().value(0), QSize(16, 16)) << i;
    }
    // Valid picture indexes run from 0 to 23; the first index past the end gives a null icon.
    EXPECT_TRUE(PaneMenuPicture(24).isNull());
    // The bitmap number does not simply rise with the picture index: index 13 gives 266, while the
    // higher index 15 gives 257.
    EXPECT_EQ(PaneMenuBitmapNumber(13), 266);
    EXPECT_EQ(PaneMenuBitmapNumber(15), 257);

    // Grabbed for a look: the menu and its processing submenu.
    const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/viewer_shots");
    QDir().mkpath(shots);
    menu->popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu.get()));
    EXPECT_TRUE(menu->grab().save(shots + QStringLiteral("/pane_menu.png")));
    QMenu* processing = Submenu(menu.get(), GetMultiString(14, 78));
    ASSERT_NE(processing, nullptr);
    // The state is read when the menu is built, so the flag is set first and the menu is then made
    // again. The old processing pointer dies with the old menu and has to be looked up anew before
    // use.
    grid->m_bInverted = true;
    menu.reset();
    menu = PaneMenu();
    processing = Submenu(menu.get(), GetMultiString(14, 78));
    processing->popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(processing));
    EXPECT_TRUE(processing->grab().save(shots + QStringLiteral("/pane_menu_processing.png")));
    processing->hide();
}

TEST_F(PaneMenus, InvertAndGridEntriesShowTheGridsState)
{
    for (bool on : {false, true}) {
        grid->m_bInverted = on;
        // The two flags are kept opposite, so an entry tied to the wrong one fails. With on false,
        // invert is unchecked and shows its picture, while the grid entry is checked and has none.
        grid->m_bGrid = !on;
        auto menu = PaneMenu();
        ASSERT_NE(menu, nullptr);
        QAction* invert = Find(menu.get(), kCmdInvert);
        QAction* lines = Find(menu.get(), kCmdMenuGrid);
        EXPECT_TRUE(invert->isCheckable());
        EXPECT_EQ(invert->isChecked(), on);
        // Checked: the standard check mark instead of the picture.
        EXPECT_EQ(invert->icon().isNull(), on);
        EXPECT_TRUE(lines->isCheckable());
        EXPECT_EQ(lines->isChecked(), !on);
        EXPECT_EQ(lines->icon().isNull(), !on);
    }
}

TEST_F(PaneMenus, ColouringIsGreyedUnlessTheFirstPaneShowsAGreyImage)
{
    CMedImage* grey = MakeImage(QStringLiteral("grey"));
    CMedImage* colour = MakeImage(QStringLiteral("colour"), true);
    // The cases below depend on the two bitmaps being loaded as one grey and one colour image, so
    // this is settled first.
    ASSERT_TRUE(grey->IsGrayscale());
    ASSERT_FALSE(colour->IsGrayscale());
    // The second pane holds the other kind of image, so a decision taken from the wrong pane shows
    // up. With colour first and grey second, the colouring entries must still be greyed.
    struct Case {
        const char* name;
        CMedImage* first;
        CMedImage* second;
        bool enabled;
    } cases[] = {
        {"grey first", grey, colour, true},
        {"colour first", colour, grey, false},
        {"empty first pane", nullptr, grey, false},
    };
    for (const Case& c : cases) {
        Show(grid->Pane(0), c.first);
        Show(grid->Pane(1), c.second);
        auto menu = PaneMenu();
        ASSERT_NE(menu, nullptr) << c.name;
        EXPECT_EQ(Find(menu.get(), kCmdMultiColoring)->isEnabled(), c.enabled) << c.name;
        EXPECT_EQ(Find(menu.get(), kCmdFilmColoring)->isEnabled(), c.enabled) << c.name;
        // The sharpen entry does not follow this rule: it stays enabled even when the first pane
        // is empty.
        EXPECT_TRUE(Find(menu.get(), kCmdSharpen)->isEnabled()) << c.name;
    }
}

TEST_F(PaneMenus, ImplantListHoldsTheUserPicturesAndEntryNArmsPictureN)
{
    // Made out of order: the list and the library's entry selection both go by the sorted listing.
    ASSERT_TRUE(MakePng(UserFolder() + QStringLiteral("/0003_Gamma_7.00_14.50_7.00_5.00_5.00_10.00.png"), "blue"));
    ASSERT_TRUE(MakePng(UserFolder() + QStringLiteral("/0001_Alpha_7.00_14.50_7.00_5.00_5.00_10.00.png"), "red"));
    ASSERT_TRUE(MakePng(UserFolder() + QStringLiteral("/Default.png"), "white"));
    ASSERT_TRUE(MakePng(UserFolder() + QStringLiteral("/0002_Beta_6.00_12.00_6.00_4.00_4.00_9.00.png"), "green"));
    Show(grid->Pane(0), MakeImage(QStringLiteral("p0")));

    auto menu = PaneMenu();
    ASSERT_NE(menu, nullptr);
    QMenu* implant = Submenu(menu.get(), GetMultiString(14, 44));
    ASSERT_NE(implant, nullptr);
    QMenu* list = Submenu(implant, GetMultiString(14, 56));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Shape(implant), (std::vector<int>{kCmdImplantAdd, -1, kCmdImplantList}));
    // The id is 34935 plus the position in the sorted listing: Alpha 34935, Beta 34936, Gamma
    // 34937. Default.png lies in the same folder but gets no entry.
    EXPECT_EQ(Shape(list), (std::vector<int>{34935, 34936, 34937}));
    QStringList titles;
    for (QAction* a : list->actions()) {
        titles << a->text();
        EXPECT_EQ(a->icon().availableSizes().value(0), QSize(45, 45)) << a->text().toStdString();
    }
    // The title is the part of the file name between the first and second underscore:
    // 0002_Beta_6.00_... gives Beta.
    EXPECT_EQ(titles, (QStringList{"Alpha", "Beta", "Gamma"}));
    list->popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
    const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/viewer_shots");
    QDir().mkpath(shots);
    EXPECT_TRUE(list->grab().save(shots + QStringLiteral("/implant_list.png")));
    // Measured after the popup is on screen, when the menu has been laid out: a row must be tall
    // enough for the picture.
    EXPECT_GE(list->actionGeometry(list->actions().front()).height(), kImplantMenuPictureSize);
    list->hide();

    // Entry 2 arms the second picture of the same listing in the panes.
    list->actions().at(1)->trigger();
    EXPECT_EQ(QFileInfo(grid->Pane(0)->ImplantItem().FilePath).fileName(),
              QStringLiteral("0002_Beta_6.00_12.00_6.00_4.00_4.00_9.00.png"));
    // The height comes from the file name, not from the 60 by 90 picture: in
    // 0002_Beta_6.00_12.00_... it is the second number after the title.
    EXPECT_FLOAT_EQ(grid->Pane(0)->ImplantItem().TotalHeight, 12.0f);
    EXPECT_EQ(grid->Pane(0)->m_nTool, int(kToolImplant));

    // A picture that cannot be read gives no entry; the others still arm their own picture.
    QFile broken(UserFolder() + QStringLiteral("/0001_Broken_1.00_1.00_1.00_1.00_1.00_1.00.png"));
    // The name sorts between 0001_Alpha and 0002_Beta, so the broken file takes the second place
    // in the listing and moves Beta and Gamma one place on.
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a picture");
    // Closing writes the buffered text to disk before the menu is built again and the folder is
    // read.
    broken.close();
    menu.reset();
    menu = PaneMenu();
    list = Submenu(Submenu(menu.get(), GetMultiString(14, 44)), GetMultiString(14, 56));
    ASSERT_NE(list, nullptr);
    // The unreadable file still uses up its number: 34936 is missing, Beta becomes 34937 and Gamma
    // 34938. If the entries were numbered without the gap, a command would arm the picture before
    // the one it shows.
    EXPECT_EQ(Shape(list), (std::vector<int>{34935, 34937, 34938}));
    // Gamma is the third entry of the list but the fourth picture of the listing, so this trigger
    // tells the two ways of counting apart.
    QAction* gamma = list->actions().at(2);
    EXPECT_EQ(gamma->text(), QStringLiteral("Gamma"));
    gamma->trigger();
    EXPECT_EQ(QFileInfo(grid->Pane(0)->ImplantItem().FilePath).fileName(),
              QStringLiteral("0003_Gamma_7.00_14.50_7.00_5.00_5.00_10.00.png"));
}

TEST_F(PaneMenus, ImplantListIsEmptyWithOnlyTheDefaultPictureOrNoFolder)
{
    // Gives null when either submenu is missing, which keeps a missing list apart from one that is
    // present but empty.
    auto listOf = [&](QMenu* menu) {
        QMenu* implant = Submenu(menu, GetMultiString(14, 44));
        return implant ? Submenu(implant, GetMultiString(14, 56)) : nullptr;
    };
    // Built before any picture is made, since MakePng would create the folder.
    auto menu = PaneMenu();
    ASSERT_NE(listOf(menu.get()), nullptr);
    EXPECT_TRUE(listOf(menu.get())->actions().isEmpty()) << "no folder";
    ASSERT_TRUE(MakePng(UserFolder() + QStringLiteral("/Default.png"), "white"));
    menu = PaneMenu();
    EXPECT_TRUE(listOf(menu.get())->actions().isEmpty()) << "only the default picture";
}

TEST_F(PaneMenus, ImplantListStopsAtFortyEntries)
{
    // The number is padded to four digits, so sorting by name is also sorting by number: 0002_T2
    // comes before 0010_T10. Two more pictures are made than the list can hold.
    for (int i = 1; i <= 42; ++i)
        ASSERT_TRUE(MakePng(UserFolder() + QStringLiteral("/%1_T%2_1_1_1_1_1_1.png").arg(i, 4, 10, QLatin1Char('0')).arg(i),
                            "gray"));
    auto menu = PaneMenu();
    QMenu* list = Submenu(Submenu(menu.get(), GetMultiString(14, 44)), GetMultiString(14, 56));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->actions().size(), kImplantMenuEntries);
    EXPECT_EQ(list->actions().front()->data().toInt(), 34935);
    // The fortieth entry has id 34935 + 39 = 34974 and shows T40; pictures 41 and 42 are left out.
    EXPECT_EQ(list->actions().back()->data().toInt(), 34935 + 39);
    EXPECT_EQ(list->actions().back()->text(), QStringLiteral("T40"));
}

TEST_F(PaneMenus, NoImageMenuWhereNoneIsShown)
{
    // In the dynamic pair mode the pair's panes decide and an active grid pane does not count; in
    // the other modes that show a menu it is the other way round. The CT projection and
    // consultation modes give no menu even with an active grid pane.
    struct Case {
        const char* name;
        int mode;
        bool paneActive, dynActive;
        bool shown;
    } cases[] = {
        {"grid pane active", kModeAll, true, false, true},
        {"no active pane", kModeAll, false, false, false},
        {"only a pair pane active outside mode 12", kModePano, false, true, false},
        {"CT projections", kModeCtProjection, true, false, false},
        {"consultation board", kModeConsult, true, false, false},
        {"dynamic pair, pane active", kModeDynamicTmj, false, true, true},
        {"dynamic pair, only a grid pane active", kModeDynamicTmj, true, false, false},
    };
    for (const Case& c : cases) {
        grid->m_nViewMode = c.mode;
        // Both flags are set in every round, so nothing carries over from the case before.
        // BuildPaneMenu is called directly, because the PaneMenu helper would make pane 0 active
        // and spoil the cases that expect no menu.
        grid->Pane(1)->m_bActive = c.paneActive;
        grid->DynPane(0)->m_bActive = c.dynActive;
        std::unique_ptr<QMenu> menu(grid->BuildPaneMenu());
        EXPECT_EQ(menu != nullptr, c.shown) << c.name;
    }
}

TEST_F(PaneMenus, RightClickPopsTheMenuUpExceptInZoomMode)
{
    grid->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(grid.get()));
    grid->Pane(0)->m_bActive = true;
    // Zoom comes first, while no popup has been opened yet, so a null popup there really means
    // that the click showed nothing.
    for (int mode : {kMouseZoom, kMouseDraw}) {
        grid->m_nMouseMode = mode;
        tz::SendMessage(grid.get(), WM_PANE_RCLICK, 0, 0);
        QMenu* shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (mode == kMouseZoom) {
            EXPECT_EQ(shown, nullptr);
            continue;
        }
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->title(), GetMultiString(14, 40));
        // Choosing an entry runs its command; the menu stays until the next one is shown, since a command may run
        // a modal dialog whose event loop would otherwise free the menu while it is still activating the entry.
        QAction* lines = Find(shown, kCmdMenuGrid);
        ASSERT_NE(lines, nullptr);
        // A QPointer turns null when its object is deleted, so the checks below can ask whether
        // the menu still exists without touching freed memory.
        QPointer<QMenu> alive(shown);
        shown->hide();
        lines->trigger();
        EXPECT_TRUE(grid->m_bGrid);
        // Carries out deletions that are waiting in the event queue. Without this step, a menu
        // already marked for deletion would still look alive in the next check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(alive.isNull()) << "the menu is still there after its command";
        tz::SendMessage(grid.get(), WM_PANE_RCLICK, 0, 0);
        QMenu* next = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(next, nullptr);
        EXPECT_NE(next, alive.data());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(alive.isNull()) << "the earlier menu goes when the next one is shown";
        // Closes the last popup, so that none is left open when the grid is destroyed.
        next->hide();
    }
}

TEST_F(PaneMenus, ImageMenuEntriesRunTheGridsCommands)
{
    auto menu = PaneMenu();
    ASSERT_NE(menu, nullptr);
    Find(menu.get(), kCmdRunTeskCeph)->trigger();
    EXPECT_EQ(browser.m_teskCephLaunches, 1);
    int exports = 0;
    // The handler is set after the menu was built and still runs, so the command looks it up when
    // it is triggered and not during the build.
    grid->m_fnExportImages = [&] { ++exports; };
    Find(menu.get(), kCmdExportImage)->trigger();
    EXPECT_EQ(exports, 1);
    Find(menu.get(), kCmdMenuZoom)->trigger();
    EXPECT_EQ(grid->m_nMouseMode, int(kMouseZoom));
    EXPECT_EQ(toolbar.PressedModeButton(), int(kTbZoom));
}

TEST_F(PaneMenus, ConsultationMenuNeedsOnePatientAndAnActiveCell)
{
    grid->m_nViewMode = kModeConsult;
    grid->ConsultCell(4)->m_bActive = true;
    // No patient and several patients are refused alike: a null menu and one message. The cell is
    // active in both rounds, so the number of patients is the sole reason.
    for (int patients : {0, 2}) {
        browser.m_selectedPatients = patients;
        tz::ClearRecordedMessageBoxes();
        std::unique_ptr<QMenu> menu(grid->BuildConsultCellMenu());
        EXPECT_EQ(menu, nullptr) << patients;
        const auto boxes = tz::RecordedMessageBoxes();
        // Stops the test when the count is wrong, so boxes[0] below is never read from an empty
        // list.
        ASSERT_EQ(boxes.size(), 1u) << patients;
        EXPECT_EQ(boxes[0].text, QStringLiteral("Please select the patient first"));
    }

    browser.m_selectedPatients = 1;
    tz::ClearRecordedMessageBoxes();
    std::unique_ptr<QMenu> menu(grid->BuildConsultCellMenu());
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
    EXPECT_EQ(menu->title(), GetMultiString(14, 70));
    EXPECT_EQ(Shape(menu.get()), (std::vector<int>{kCmdPopupRotateCw, kCmdPopupRotateCcw, kCmdPopupFlipVert,
                                                   kCmdPopupFlipHorz, kCmdDentalFormula}));
    QStringList texts;
    for (QAction* a : menu->actions())
        texts << a->text();
    EXPECT_EQ(texts, (QStringList{GetMultiString(14, 71), GetMultiString(14, 72), GetMultiString(14, 73),
                                  GetMultiString(14, 74), QStringLiteral("Insert dental formula")}));

    // Without an active cell the menu is refused silently, unlike the patient case, which shows a
    // message. The record was last cleared before the successful build, so it must still be empty.
    grid->ConsultCell(4)->m_bActive = false;
    menu.reset(grid->BuildConsultCellMenu());
    EXPECT_EQ(menu, nullptr);
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
}

TEST_F(PaneMenus, ZoomAreaMenuPrintsTheZoomArea)
{
    std::unique_ptr<QMenu> menu(grid->BuildZoomAreaMenu());
    ASSERT_NE(menu, nullptr);
    // The title and the single entry share the same text, so both are compared with the same table
    // position.
    EXPECT_EQ(menu->title(), GetMultiString(14, 79));
    ASSERT_EQ(Shape(menu.get()), std::vector<int>{kCmdZoomAreaPrint});
    QAction* print = menu->actions().front();
    EXPECT_EQ(print->text(), GetMultiString(14, 79));
    EXPECT_FALSE(print->icon().isNull());
    int printed = 0;
    grid->m_fnZoomAreaPrint = [&] { ++printed; };
    print->trigger();
    EXPECT_EQ(printed, 1);
}

TEST_F(PaneMenus, RightDoubleClickUndoesInTheClickedPaneOnly)
{
    grid->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(grid.get()));
    CMedImage* left = MakeImage(QStringLiteral("left"));
    CMedImage* right = MakeImage(QStringLiteral("right"));
    Show(grid->Pane(0), left);
    Show(grid->Pane(1), right);
    Annotate(left, 2);
    Annotate(right, 2);

    // A real right double click on the second pane.
    QTest::mouseDClick(grid->Pane(1), Qt::RightButton, {}, QPoint(100, 100));
    EXPECT_EQ(Marks(right), 1);
    // The undo takes the id away together with the mark, so the two lists stay equal in length.
    EXPECT_EQ(right->m_AnnotationIds.size(), 1);
    EXPECT_EQ(Marks(left), 2) << "the other pane keeps its marks";
    tz::SendMessage(grid.get(), WM_PANE_RDBLCLK, 0, 0);
    EXPECT_EQ(Marks(left), 1);
    EXPECT_EQ(Marks(right), 1);
    // A pane index outside the layout changes nothing.
    tz::SendMessage(grid.get(), WM_PANE_RDBLCLK, 5, 0);
    // Index 5 does not exist in a layout of two panes, so each image keeps its one remaining mark,
    // 1 + 1 = 2.
    EXPECT_EQ(Marks(left) + Marks(right), 2);
}

TEST_F(PaneMenus, UndoOnTheBoardAndThePairTakesThePaneOfTheMode)
{
    CMedImage* a = MakeImage(QStringLiteral("a"));
    CMedImage* b = MakeImage(QStringLiteral("b"));
    CMedImage* c = MakeImage(QStringLiteral("c"));
    CMedImage* d = MakeImage(QStringLiteral("d"));
    Show(grid->Pane(1), a);          // grid pane 1
    Show(grid->ConsultCell(1), b);   // consultation cell 1: the same index
    Show(grid->DynPane(0), c);       // pair pane, index 19
    Show(grid->DynPane(1), d);       // pair pane, index 20
    // All four images start with three marks, so each check below reads as the list 3, 3, 3, 3
    // with the undone panes lowered by one.
    for (CMedImage* image : {a, b, c, d})
        Annotate(image, 3);

    grid->m_nViewMode = kModeConsult;
    tz::SendMessage(grid.get(), WM_PANE_RDBLCLK, 1, 0);
    // In consultation mode index 1 means cell 1, so b drops to 2 while a, in the grid pane with
    // the same index, keeps 3.
    EXPECT_EQ(std::vector<int>({Marks(a), Marks(b), Marks(c), Marks(d)}), std::vector<int>({3, 2, 3, 3}));

    grid->m_nViewMode = kModeDynamicTmj;
    tz::SendMessage(grid.get(), WM_PANE_RDBLCLK, 20, 0);
    // Index 20 is the second pane of the pair, so d drops to 2. Its neighbour c at index 19 is not
    // touched in any step.
    EXPECT_EQ(std::vector<int>({Marks(a), Marks(b), Marks(c), Marks(d)}), std::vector<int>({3, 2, 3, 2}));

    grid->m_nViewMode = kModeAll;
    tz::SendMessage(grid.get(), WM_PANE_RDBLCLK, 1, 0);
    // The same index 1 as in the first step now reaches grid pane 1, because the mode has changed:
    // a drops to 2 and b stays at 2.
    EXPECT_EQ(std::vector<int>({Marks(a), Marks(b), Marks(c), Marks(d)}), std::vector<int>({2, 2, 3, 2}));
}

TEST_F(PaneMenus, RightDoubleClickInZoomModeReturnsToTheSelectTool)
{
    CMedImage* image = MakeImage(QStringLiteral("z"));
    Show(grid->Pane(0), image);
    Annotate(image, 2);
    grid->OnMouseZoom();
    // The zoom mode must have reached the grid, the pane and the toolbar before the double click;
    // otherwise finding the select tool afterwards would show nothing.
    ASSERT_EQ(grid->m_nMouseMode, int(kMouseZoom));
    ASSERT_EQ(grid->Pane(0)->m_nMouseMode, int(kMouseZoom));
    ASSERT_EQ(toolbar.PressedModeButton(), int(kTbZoom));

    tz::SendMessage(grid.get(), WM_PANE_RDBLCLK, 0, 0);
    // In zoom mode the double click is used up by leaving the mode, so both marks stay. Grid, pane
    // and toolbar have to change together, which is why all three are checked.
    EXPECT_EQ(Marks(image), 2) << "nothing undone";
    EXPECT_EQ(grid->m_nMouseMode, int(kMouseDraw));
    EXPECT_EQ(grid->m_nDrawTool, int(kToolSelect));
    EXPECT_EQ(grid->Pane(0)->m_nMouseMode, int(kMouseDraw));
    EXPECT_EQ(grid->Pane(0)->m_nTool, int(kToolSelect));
    EXPECT_EQ(toolbar.PressedModeButton(), int(kTbSelect));
}
